#include "common/ba/restmedia.h"

#include <cstring>

#include "common/ba/restobj.h"
#include "common/ba/restprompt.h"
#include "common/ba/restspec.h"
#include "common/cu/cuobjset.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"

namespace {

RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

int report(RestorePrivObject_t* ro, int type, int value) {
  if (!ro->callback) return RP_ANSWER_CONTINUE;
  return ro->callback(type, ro->cbDataP, ro->cbUserDataP, value, 0, 0.0, 0);
}

// Object types restored in place only at the next boot.
constexpr uint32_t kBootObjTypes[] = {0x80, 0x200, 0x4000, 0x10000};
// Object types that need a reboot only when the request's activation word asks.
constexpr uint32_t kActivatedObjTypes[] = {0x20, 0x20000};

bool oneOf(uint32_t v, const uint32_t* list, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (list[i] == v) return true;
  return false;
}

// Record specifications of the volume answer: four words in this machine's
// order, each from its test flag when that is set.
struct VolRecSpecs {
  uint32_t word[4];
};

}  // namespace

int HandleMediaWaitCallBack(void* rObj, int rc) {
  RestorePrivObject_t* ro = obj(rObj);
  int state = ro->waitMsgMode;
  if (state == RM_WAIT_PROMPT || state == RM_WAIT_SKIP) state = report(ro, RCB_MEDIA_WAIT, rc);
  int result;
  switch (state) {
    case RP_ANSWER_ABORT: result = RP_ANSWER_ABORT; break;
    case RM_WAIT_PROMPT:
    case RM_WAIT_QUIET: {
      int answer = report(ro, RCB_WAIT_MSG, rc);
      result = answer == RP_ANSWER_CONTINUE ? RM_MEDIA_RETRY : answer;
      break;
    }
    case RM_WAIT_SKIP:
    case RM_WAIT_SKIP_ALL: {
      int answer = report(ro, RCB_FAILED, RM_MEDIA_NOT_MOUNTED);
      result = answer == RP_ANSWER_CONTINUE ? RM_MEDIA_SKIPPED : answer;
      break;
    }
    default:
      // Includes 911, which this road never offers: wait, and ask next time.
      state = RM_WAIT_PROMPT;
      result = RM_MEDIA_RETRY;
      break;
  }
  ro->waitMsgMode = state;
  return result;
}

int HandleGetVolumeCallBack(void* rObj, RestoreSpec_t*, RestoreData_t*, uint8_t volumeOrder,
                            uint8_t volumeNumber) {
  RestorePrivObject_t* ro = obj(rObj);
  rCallBackData* cb = ro->cbDataP;
  if (!cb) return RC_INVALID_PARM;
  cb->bsVolOrder = volumeOrder == 1 || volumeOrder == 3 ? volumeOrder : 2;
  cb->bsVolNumber = volumeNumber;
  cb->bsVolType = 0;
  cb->bsVolumeName[0] = '\0';
  int answer = report(ro, RCB_BACKUPSET_GET_VOLUME, 0);
  // The front end's text is bounded before it goes on the wire.
  cb->bsVolumeName[RCB_VOLUME_NAME_SIZE - 1] = '\0';
  VolRecSpecs specs{};
  const TestFlag* flags[4] = {&TEST_PVR_BLOCKSIZET, &TEST_PVR_BLOCKSIZED, &TEST_PVR_NUMBUFFST,
                              &TEST_PVR_NUMBUFFSD};
  for (int i = 0; i < 4; ++i)
    if (flags[i]->set) specs.word[i] = flags[i]->value;
  int rc = cuSendGetVolumeInfoResp(ro->sessP, cb->bsVolType == 1 ? 2 : 1, cb->bsVolumeName, &specs,
                                   sizeof specs);
  return answer != RP_ANSWER_CONTINUE ? answer : rc;
}

void SetRebootMsg(void* rObj, RestoreSpec_t* spec, int msg) {
  if (msg == RM_REBOOT_MSG_STRONG) {
    rmSetRebootMsg(rObj, msg);
    return;
  }
  if (msg != RM_REBOOT_MSG_WEAK || !spec) return;
  if (oneOf(spec->objType, kBootObjTypes, sizeof kBootObjTypes / sizeof kBootObjTypes[0]) ||
      (oneOf(spec->objType, kActivatedObjTypes,
             sizeof kActivatedObjTypes / sizeof kActivatedObjTypes[0]) &&
       spec->sysObjMsgWord != 0))
    rmSetRebootMsg(rObj, msg);
}

void SetRestartMsg(void*, RestoreSpec_t*) {}
