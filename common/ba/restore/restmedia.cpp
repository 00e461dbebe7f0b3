/*
 * Decides what happens when a restore meets media that is not mounted, and keeps the decision in
 * the restore object's waitMsgMode so that later mounts can be settled without asking. Two
 * overloads share that state: one answers the server's MediaMount verb while data is streaming,
 * the other tells a classic caller whether to retry or skip after its transaction ended. Questions
 * go to the front end through the object's callback and status record, which the verb overload
 * borrows and puts back before it returns. The rest fills that record from a list entry, relays
 * the backup-set volume question and filters reboot messages.
 */
#include "common/ba/restore/restmedia.h"

#include <cstring>
#include <vector>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/restwrite.h"
#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuobjset.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"

namespace {

RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

// Without a callback the answer is RP_ANSWER_CONTINUE, which is none of the media-wait states, so
// both media-wait switches then take their default branch and the mode becomes RM_WAIT_PROMPT.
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

// The names a MediaMount carries, as the verb loop keeps them.
struct MountNames {
  std::vector<char> hl = std::vector<char>(FM_MAX_NAME_LEN + 1);
  std::vector<char> ll = std::vector<char>(FM_MAX_NAME_LEN + 2);  // room for the moved delimiter
  char devClass[RM_DEVCLASS_LEN] = {};
  char volume[RM_VOLNAME_LEN] = {};
};

// Device class and volume are read for every mount, the object's path and name only when
// withObject is set. Otherwise hl and ll keep their initial empty strings. The first failing read
// ends the function with its code.
int readMountNames(Sess_o* sess, unsigned char* verb, bool withObject, MountNames* n) {
  static const unsigned oDevClass = cuFieldOff(VB_MediaMount, "devClassName");
  static const unsigned oVolume = cuFieldOff(VB_MediaMount, "volumeName");
  static const unsigned oHl = cuFieldOff(VB_MediaMount, "hl");
  static const unsigned oLl = cuFieldOff(VB_MediaMount, "ll");
  int rc = cuGetText(sess, verb, oDevClass, CU_KIND_OTHER, n->devClass, sizeof n->devClass);
  if (rc == 0) rc = cuGetText(sess, verb, oVolume, CU_KIND_OTHER, n->volume, sizeof n->volume);
  if (rc != 0 || !withObject) return rc;
  rc = cuGetText(sess, verb, oHl, CU_KIND_HL, n->hl.data(), n->hl.size());
  // One byte less than the buffer is offered, because the delimiter is put in front of the name
  // afterwards: path "/a/b/" with name "c" becomes "/a/b" and "/c". A name that filled the whole
  // buffer would overflow at that step.
  if (rc == 0) rc = cuGetText(sess, verb, oLl, CU_KIND_LL, n->ll.data(), n->ll.size() - 1);
  if (rc != 0) return rc;
  // The delimiter moves from the end of the path to the head of the name;
  // the names are the client's, whose delimiter is "/".
  if (n->hl[0] != '\0') cuExtractSlashHack(n->hl.data(), n->ll.data(), '/', cuGetClientType(sess));
  return 0;
}

// The state after the prompt step: 911 for the remembered volume stays
// unasked, for another volume it is asked as 908 is.
int mountState(RestorePrivObject_t* ro, const MountNames& n, bool answersExpected) {
  int state = ro->waitMsgMode;
  const bool sameVolume =
      strcmp(ro->deviceClass, n.devClass) == 0 && strcmp(ro->volumeName, n.volume) == 0;
  if (state == RM_WAIT_SKIP_VOLUME && !sameVolume) state = RM_WAIT_PROMPT;
  if ((state == RM_WAIT_PROMPT || state == RM_WAIT_SKIP) && answersExpected) {
    rCallBackData* cb = ro->cbDataP;
    char* keptDev = cb != nullptr ? cb->devClassName : nullptr;
    char* keptVol = cb != nullptr ? cb->volName : nullptr;
    // The callback gets pointers to a copy, so anything it writes there cannot alter the names
    // that are remembered below. The copy dies with this block, hence the record's former pointers
    // are put back right after the call.
    MountNames shown = n;
    if (cb != nullptr) {
      cb->devClassName = shown.devClass;
      cb->volName = shown.volume;
    }
    state = report(ro, RCB_MEDIA_WAIT, 0);
    if (cb != nullptr) {
      cb->devClassName = keptDev;
      cb->volName = keptVol;
    }
    // Only this answer stores a volume. The next mount compares both device class and volume name
    // with the stored pair, so the same volume name under another device class is asked about
    // again.
    if (state == RM_WAIT_SKIP_VOLUME) {
      snprintf(ro->deviceClass, sizeof ro->deviceClass, "%s", n.devClass);
      snprintf(ro->volumeName, sizeof ro->volumeName, "%s", n.volume);
    }
  }
  return state;
}

// Sends nothing and reports success when the server expects no answer, so callers can use it
// unconditionally.
int sendMountResp(RestorePrivObject_t* ro, bool answersExpected, uint8_t resp) {
  if (!answersExpected) return 0;
  const int rc = cuMediaMountResp(ro->sessP, resp);
  if (rc != 0) TRACE(TR_RESTORE, "RestoreFiles: cuMediaMountResp failed.  RC = %d\n", rc);
  return rc;
}

}  // namespace

// Does nothing without a status record or an entry. The names are stored as pointers into the
// entry and its place, not copied, so the record is good only as long as they are. attrP refers to
// the object's single unpacked copy, which the next entry overwrites, and is null when memory is
// short.
void SetupCallback(void* rObj, RestoreSpec_t* spec, RestEntry_t* entry) {
  RestorePrivObject_t* ro = obj(rObj);
  rCallBackData* cb = ro != nullptr ? ro->cbDataP : nullptr;
  if (cb == nullptr || entry == nullptr) return;
  cb->fsID = entry->place->fsID;
  cb->srcHl = entry->place->hl;
  cb->srcLl = entry->ll;
  cb->hl = entry->place->destHl;
  cb->ll = entry->destLl;
  cb->attrP = rlRecordAttrib(ro, entry);
  fileSpec_t* src = spec != nullptr ? spec->srcFileSpec : nullptr;
  // For a directory-services tree both file space names come from the request's source
  // specification instead of the entry's place.
  if (entry->place->tsaType == 6 && src != nullptr) {
    cb->srcFs = cb->fs = fmGetActualFileSpace(src);
  } else {
    cb->srcFs = entry->place->fs;
    cb->fs = entry->place->destFs;
  }
  cb->replaceFile = static_cast<uint32_t>(rcGetReplaceFile(ro, nullptr));
  cb->cbSessP = ro->sessP;
  cb->bActive = entry->isActive;
  cb->jnlConnP = spec != nullptr ? spec->jnlConnP : nullptr;
  // The cast through unsigned char prevents sign extension: where char is signed, a byte of 0xC0
  // would otherwise become 0xFFFFFFC0 instead of 0xC0.
  cb->driveLetter =
      src != nullptr ? static_cast<uint32_t>(static_cast<unsigned char>(src->driveLetter)) : 0;
  cb->bHasDest = entry->place->hasDest;
  cb->destSpecP = spec != nullptr ? spec->destFileSpec : nullptr;
  cb->msgText = nullptr;
  cb->msgExtra = 0;
  clientOptions* opts = ro->sessP != nullptr ? sessGetOptions(ro->sessP) : nullptr;
  cb->auditLogging = opts != nullptr ? opts->opt.AUDITLOGGING : 0;
  cb->bOfferVolumeSkip = 0;
  cb->bPromptMark = 1;
}

int HandleMediaWaitCallBack(void* rObj, RestoreSpec_t* spec, RestoreData_t* rd,
                            const rmNoQryMediaOps_t* ops) {
  RestorePrivObject_t* ro = obj(rObj);
  if (ro == nullptr || rd == nullptr || rd->verbP == nullptr) return RC_INVALID_PARM;
  const rmNoQryMediaOps_t none{};
  if (ops == nullptr) ops = &none;
  const bool answersExpected = ro->sessP != nullptr && sessGetBool(ro->sessP, SESS_RESTORE_ACTIVE);
  // While data is being written the mount concerns the current object, so the verb's path and name
  // are not read and setDestination gets null names.
  const bool named = rd->bWriteData == 0;
  MountNames names;
  int rc = readMountNames(ro->sessP, rd->verbP, named, &names);
  if (rc != 0) return rc;

  // The object being written keeps its destination; the question is about
  // the one built here, freed again below.
  fileSpec_t* keptDest = rd->destSpec;
  rd->destSpec = nullptr;
  if (ops->setDestination != nullptr) {
    rc = ops->setDestination(rObj, spec, rd, named ? names.hl.data() : nullptr,
                             named ? names.ll.data() : nullptr);
    if (rc != 0) {
      fmDeleteFileSpec(rd->destSpec);
      rd->destSpec = keptDest;
      return rc;
    }
  }
  // The whole record is saved by value before setupCallBack rewrites it for the question. This
  // must come first, since restore() copies it back on every later return and so also drops the
  // pointers into the local names.
  rCallBackData saved{};
  if (ro->cbDataP != nullptr) saved = *ro->cbDataP;
  if (ops->setupCallBack != nullptr) ops->setupCallBack(rObj, spec, rd);
  if (ro->cbDataP != nullptr) {
    ro->cbDataP->devClassName = names.devClass;
    ro->cbDataP->volName = names.volume;
  }
  auto restore = [&] {
    fmDeleteFileSpec(rd->destSpec);
    rd->destSpec = keptDest;
    if (ro->cbDataP != nullptr) *ro->cbDataP = saved;
  };

  // This return leaves waitMsgMode untouched and does not abandon the object being written; only
  // the question's destination is freed.
  if (rd->bRestart && ops->isRestartItem != nullptr && !ops->isRestartItem(rObj, spec, rd)) {
    // Before the object a restarted restore resumes from: skipped unasked.
    rc = sendMountResp(ro, answersExpected, RM_MOUNT_RESP_SKIP);
    restore();
    return rc;
  }

  int state = mountState(ro, names, answersExpected);
  int result = 0;
  switch (state) {
    case RP_ANSWER_ABORT:
      // The send's result is dropped on purpose of precedence: the caller gets the abort code even
      // when the answer could not be sent.
      sendMountResp(ro, answersExpected, RM_MOUNT_RESP_ABORT);
      result = RP_ANSWER_ABORT;
      break;
    case RM_WAIT_PROMPT:
    case RM_WAIT_QUIET: {
      rc = sendMountResp(ro, answersExpected,
                         state == RM_WAIT_PROMPT ? RM_MOUNT_RESP_WAIT : RM_MOUNT_RESP_WAIT_ALL);
      // Once every mount is waited for, the server stops asking.
      if (state == RM_WAIT_QUIET && answersExpected) sessSetBool(ro->sessP, SESS_RESTORE_ACTIVE, 0);
      TRACE(TR_RESTORE, "RestoreFiles: Waiting for tape to be mounted\n");
      result = rc != 0 ? rc : report(ro, RCB_WAIT_MSG, 0);
      break;
    }
    case RM_WAIT_SKIP:
    case RM_WAIT_SKIP_VOLUME:
    case RM_WAIT_SKIP_ALL: {
      rc = sendMountResp(ro, answersExpected, RM_MOUNT_RESP_SKIP);
      report(ro, RCB_FAILED, RM_MEDIA_NOT_MOUNTED);
      if (ro->callback != nullptr)
        ro->callback(RCB_WAKEUP, ro->cbDataP, ro->cbUserDataP, 3, 0, 0.0, 0);
      result = rc;
      break;
    }
    default: state = RM_WAIT_PROMPT; break;
  }
  if (state == RP_ANSWER_ABORT || state == RM_WAIT_SKIP || state == RM_WAIT_SKIP_VOLUME ||
      state == RM_WAIT_SKIP_ALL) {
    // The object is not restored: its temporary goes, the destination stays
    // as it was.
    if (rd->ioHandle != nullptr) rcAbandonRestoreFile(rd);
    fmDeleteFileSpec(keptDest);
    // Cleared because restore() assigns keptDest to rd->destSpec, which would otherwise point to
    // the specification just freed.
    keptDest = nullptr;
  }
  ro->waitMsgMode = state;
  restore();
  return result == RP_ANSWER_CONTINUE ? 0 : result;
}

// Asks only in the states RM_WAIT_PROMPT and RM_WAIT_SKIP; the "all" choices are applied unasked.
// The wait or failure is then reported, and any answer but RP_ANSWER_CONTINUE replaces the retry
// or skip result. For example, a stored 912 reports failure 159 and, if told to continue, returns
// 144.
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

// The response is sent even when the callback answers something other than continue, but that
// answer outranks the send's code. An order of 0 is shown as 2. The name and type are cleared
// before asking, so an earlier answer is not sent again.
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
  // Words whose test flag is not set go out as zero.
  VolRecSpecs specs{};
  const TestFlag* flags[4] = {&TEST_PVR_BLOCKSIZET, &TEST_PVR_BLOCKSIZED, &TEST_PVR_NUMBUFFST,
                              &TEST_PVR_NUMBUFFSD};
  for (int i = 0; i < 4; ++i)
    if (flags[i]->set) specs.word[i] = flags[i]->value;
  int rc = cuSendGetVolumeInfoResp(ro->sessP, cb->bsVolType == 1 ? 2 : 1, cb->bsVolumeName, &specs,
                                   sizeof specs);
  return answer != RP_ANSWER_CONTINUE ? answer : rc;
}

// The strong message needs no specification and is passed on at once. The weak one depends on the
// object type: 0x80 records it regardless, while 0x20 does so only when sysObjMsgWord is nonzero.
// Other message values are ignored.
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
