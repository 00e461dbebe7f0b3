/*
 * Sends volume data or OBF data as an object whose bytes the server moves from the disks itself,
 * so none of them pass through this process. SfSendDataObj agrees the extents with kvrRemoteInit,
 * creates the object in a transaction that carries only a reference to them, commits, starts the
 * remote operation and follows it to its end. Reporter sends texts to the error log and, for
 * volume data, also to the host. The control object supplies the library handle and the group
 * leader, and takes over the running operation's state and token.
 */
#include "plugin/image/common/imgsfsend.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgcons.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imglbsend.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgsnap.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/imgutil.h"
#include "shared/diskmap/diskmapper.h"

// The mapper's disks and extents are handed to the library as they are: the
// two layouts are one.
static_assert(offsetof(DmDiskList, diskName2) == offsetof(kvrRemoteDisk, serial));
static_assert(offsetof(DmDiskList, diskValue) == offsetof(kvrRemoteDisk, lun));
static_assert(offsetof(DmDiskList, diskId) == offsetof(kvrRemoteDisk, serverHandle));
// The node pointers must line up too, as the library walks the mapper's own chains through them.
static_assert(offsetof(DmDiskList, next) == offsetof(kvrRemoteDisk, next));
static_assert(sizeof(DmDiskList) == sizeof(kvrRemoteDisk));
static_assert(offsetof(DmExtentMapList, diskStart) == offsetof(kvrRemoteExtent, offset));
static_assert(offsetof(DmExtentMapList, length) == offsetof(kvrRemoteExtent, length));
static_assert(offsetof(DmExtentMapList, disk) == offsetof(kvrRemoteExtent, disk));
static_assert(offsetof(DmExtentMapList, next) == offsetof(kvrRemoteExtent, next));
static_assert(sizeof(DmExtentMapList) == sizeof(kvrRemoteExtent));

namespace {

constexpr int kApiEndTxnRefused = 2302;
constexpr int kUserAborted = 101;
constexpr int kHostAborted = 4147;
constexpr uint16_t kNoSfPath = 238;
constexpr int kMsgUpdateFailed = 1064;
constexpr int kMsgCallFailed = 1418;
constexpr int kMsgOpFailed = 1419;
constexpr int kMsgNoSfPath = 1420;

SharedUtil* host() { return piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr; }

// One send's reporting: the library's texts always go to the error log, and
// for the volume's data also to the host.
struct Reporter {
  piImgSendIn* in;
  piImgCallBack_t cb;
  CtrlObject* c;
  // True only for volume data; it holds back host messages even where toHost is set.
  bool show;

  void apiText(int rc) const {
    char text[1024] = "";
    kvrRCMsg(c->kvrHandle, int16_t(rc), text);
    if (SharedUtil* su = host()) su->suLogMsg(text);
    if (show)
      piImgUIMessage(cb, c->imgHandle, piImgCBType_t(PI_IMG_CBKIND_SEND), in->imgObj, text, 0,
                     int16_t(IMG_NO_MESSAGE));
  }
  // A catalogue message, logged; shown only when asked.
  void message(int num, bool toHost, const char* insert, const char* insert2 = nullptr) const {
    char text[1024] = "";
    if (SharedUtil* su = host()) su->suNlsprintf(text, num, insert, insert2);
    if (toHost && show)
      piImgUIMessage(cb, c->imgHandle, piImgCBType_t(PI_IMG_CBKIND_SEND), in->imgObj, text, 0,
                     int16_t(num));
  }
  // Passes rc through so that a caller can log and return in one expression; the failed call's
  // name goes to the log only.
  int callFailed(int rc, const char* call) const {
    apiText(rc);
    message(kMsgCallFailed, false, call);
    return rc;
  }
};

// reason gets the library's value whatever the outcome, while the return value swaps a refused end
// for that reason: a refusal with reason 11 comes back as 11.
int endTxn(uint32_t h, uint8_t vote, int* reason) {
  kvrEndTxnExIn_t in{};
  kvrEndTxnExOut_t out{};
  in.stVersion = 1;
  in.rvqHandle = h;
  in.vote = vote;
  out.stVersion = 1;
  int rc = kvrEndTxnEx(&in, &out);
  if (reason) *reason = out.reason;
  if (rc == kApiEndTxnRefused) rc = out.reason;
  return rc;
}

// Copies bytes instead of storing through a cast pointer, so an offset need not be aligned for a
// 32-bit number.
void put32(piImgSendOut* out, unsigned at, uint32_t v) {
  memcpy(reinterpret_cast<uint8_t*>(out) + at, &v, sizeof v);
}

}  // namespace

// Needs the group leader in c->leaderId and the volume or snapshot state already set. The cleanup
// depends on the stage: no transaction to undo before kvrBeginTxn, an abort vote inside it,
// closeSend while the object is open, and a cancel when the host stops the running operation.
int16_t SfSendDataObj(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb, CtrlObject* c,
                      unsigned extentCount, DmExtentMapList* extents, kvrObjAttr* attr,
                      uint8_t objType) {
  if (!in || !out || !c || !attr || (objType != IMG_OBJ_VOL_DATA && objType != IMG_OBJ_OBF_DATA))
    return IMG_RC_INTERNAL;
  imgTraceLine(c->kvrHandle, "SfSendDataObj entered.");
  checkTerminate(c);
  const Reporter rep{in, cb, c, objType == IMG_OBJ_VOL_DATA};

  DmVolInfo* vol = nullptr;
  // The other kind takes its disks from the snapshot state; without one vol stays null and the
  // disk list is empty.
  if (objType == IMG_OBJ_VOL_DATA) {
    vol = c->volInfo;
  } else if (ImgSnapState* s = imgSnapStateOf(c)) {
    vol = s->obdVolInfo;
  }
  kvrRemoteDiskExtentList_t disks{};
  disks.stVersion = 1;
  if (vol) {
    disks.disks = reinterpret_cast<kvrRemoteDisk*>(vol->disks);
    for (DmDiskList* d = vol->disks; d; d = d->next) ++disks.numDisks;
  }
  // The disks were counted above, but extentCount is passed on as given and has to match the chain
  // in extents.
  disks.numExtents = extentCount;
  disks.extents = reinterpret_cast<kvrRemoteExtent*>(extents);

  kvrRemoteInitIn init{};
  kvrRemoteInitOut initOut{};
  init.stVersion = 3;
  init.remoteMoverType = KVR_REMOTE_EXTENTS;
  init.operation = 1;
  init.mountWait = 1;
  snprintf(init.destinationPool, sizeof init.destinationPool, "%s", in->copyDest);
  snprintf(init.nodeName, sizeof init.nodeName, "%s", in->fromNode);
  // disks is lent here and again to kvrRemoteRef, so it and both chains must stay unchanged until
  // the reference has been sent.
  init.diskList = &disks;
  initOut.stVersion = 2;
  int rc = kvrRemoteInit(c->kvrHandle, &init, &initOut);
  if (rc) return int16_t(rep.callFailed(rc, "kvrRemoteInit()"));
  // A zero rc only says the call worked; the answer is in resultCode, which is returned as the
  // failure code. Code 238 has its own message.
  if (initOut.resultCode != 0) {
    if (initOut.resultCode == kNoSfPath) {
      imgTraceLine(c->kvrHandle, "SfSendDataObj(): No serverfree path to disk.");
      rep.message(kMsgNoSfPath, true, in->volName);
    } else {
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SfSendDataObj(): resultCode from kvrRemoteInit: %d",
                initOut.resultCode);
      rep.apiText(initOut.resultCode);
    }
    return int16_t(initOut.resultCode);
  }

  if ((rc = kvrBeginTxn(c->kvrHandle)) != 0) return int16_t(rep.callFailed(rc, "kvrBeginTxn()"));
  kvrObjName name{};
  if ((rc = imgFillObjName(in->virtFsName, in->virtPathName, in->volName, objType, &name)) != 0) {
    endTxn(c->kvrHandle, KVR_VOTE_ABORT, nullptr);
    return int16_t(rc);
  }
  // The object joins the group of c->leaderId within the same transaction, so an abort drops the
  // membership along with the object.
  kvrGroupHandlerIn_t g{};
  kvrGroupHandlerOut_t go{};
  g.stVersion = 1;
  g.rvqHandle = c->kvrHandle;
  g.groupType = 2;
  g.actionType = 4;
  g.memberType = 2;
  g.leaderObjId = c->leaderId;
  go.stVersion = 1;
  if ((rc = kvrGroupHandler(&g, &go)) != 0) {
    rep.callFailed(rc, "kvrGroupHandler()");
    endTxn(c->kvrHandle, KVR_VOTE_ABORT, nullptr);
    return int16_t(rc);
  }
  kvrBindMCOut_t bound{};
  bound.stVersion = 1;
  if ((rc = kvrBindMC(c->kvrHandle, &name, stBackup, &bound)) != 0) {
    rep.callFailed(rc, "kvrBindMC()");
    endTxn(c->kvrHandle, KVR_VOTE_ABORT, nullptr);
    return int16_t(rc);
  }
  if ((rc = kvrSendObj(c->kvrHandle, stBackup, nullptr, &name, attr, nullptr)) != 0) {
    rep.callFailed(rc, "kvrSendObj()");
    endTxn(c->kvrHandle, KVR_VOTE_ABORT, nullptr);
    return int16_t(rc);
  }
  imgTraceLine(c->kvrHandle, "SfSendDataObj: Sending RemoteDataRef verb...");
  kvrRemoteRefIn ref{};
  ref.stVersion = 1;
  ref.remoteMoverType = KVR_REMOTE_EXTENTS;
  ref.operation = 1;
  ref.ref.diskList = &disks;
  // This call stands where the data would otherwise be sent, between kvrSendObj and kvrEndSendObj.
  // The object is still open if it fails, hence closeSend rather than endTxn.
  if ((rc = kvrRemoteRef(c->kvrHandle, &ref)) != 0) {
    rep.callFailed(rc, "kvrRemoteRef()");
    closeSend(c->kvrHandle, KVR_VOTE_ABORT, "SfSendDataObj", nullptr);
    return int16_t(rc);
  }
  if ((rc = kvrEndSendObj(c->kvrHandle)) != 0) {
    rep.callFailed(rc, "kvrEndSendObj()");
    endTxn(c->kvrHandle, KVR_VOTE_ABORT, nullptr);
    return int16_t(rc);
  }
  int reason = 0;
  // The commit comes before kvrRemoteBegin, so a later failure leaves no transaction to abort.
  if ((rc = endTxn(c->kvrHandle, KVR_VOTE_COMMIT, &reason)) != 0) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SfSendDataObj(): kvrEndTxnEx failed. rc = %d, reason=%d",
              rc, reason);
    rep.apiText(rc);
    return int16_t(rc);
  }

  checkTerminate(c);
  kvrRemoteBeginIn begin{};
  kvrRemoteBeginOut began{};
  begin.stVersion = 1;
  snprintf(begin.nodeName, sizeof begin.nodeName, "%s", in->fromNode);
  began.stVersion = 2;
  if ((rc = kvrRemoteBegin(c->kvrHandle, &begin, &began)) != 0)
    return int16_t(rep.callFailed(rc, "kvrRemoteBegin()"));

  // out is filled before the status is judged, so the caller can read the status and reason of a
  // refused start as well.
  out->stVersion = 2;
  auto* o = reinterpret_cast<uint8_t*>(out);
  put32(out, PI_IMG_SOUT_PID, began.processID);
  static_assert(sizeof began.procStartTime == 8);
  memcpy(o + PI_IMG_SOUT_START, &began.procStartTime, 8);
  memcpy(o + PI_IMG_SOUT_TOKEN, began.procToken, sizeof began.procToken);
  o[PI_IMG_SOUT_MOVER] = began.remoteMoverType;
  o[PI_IMG_SOUT_OPTYPE] = began.operationType;
  put32(out, PI_IMG_SOUT_BYTES_HI, began.totalBytesInOp.hi);
  put32(out, PI_IMG_SOUT_BYTES_LO, began.totalBytesInOp.lo);
  memcpy(o + PI_IMG_SOUT_NODE, began.nodeName, sizeof began.nodeName);
  o[PI_IMG_SOUT_STATUS] = began.status;
  o[PI_IMG_SOUT_REASON] = began.abortReasonCode;
  imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SfSendDataObj: RemoteOp started, process id=<%ld>.",
            long(began.processID));

  if (cb && objType == IMG_OBJ_VOL_DATA) {
    // The host's record has no room for the names: it reads the numbers.
    piImgRemoteOp op{};
    op.opNumber = began.processID;
    memcpy(&op.opStart, &began.procStartTime, sizeof op.opStart);
    op.opByte1 = began.remoteMoverType;
    op.opByte2 = 1;
    op.opBytes = began.totalBytesInOp;
    op.opByte3 = began.status;
    op.opByte4 = began.abortReasonCode;
    piImgCallBackIn r{};
    piImgCallBackOut ro{};
    r.stVersion = 1;
    r.imgHandle = c->imgHandle;
    r.cbType = PI_IMG_CB_REMOTE_BEGUN;
    r.cbData = &op;
    r.cbKind = piImgCBType_t(PI_IMG_CBKIND_SEND);
    r.imgObj = in->imgObj;
    r.msgNum = IMG_NO_MESSAGE;
    ro.stVersion = 1;
    cb(&r, &ro);
  }

  // These five values end the send: the message carries the status and the caller gets the reason
  // code. A status of 2 or 5 falls through to the monitor.
  switch (began.status) {
    case 3:
    case 4:
    case 6:
    case 7:
    case 8: {
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SfSendDataObj(): RemoteOpBegin returned status = %d.",
                began.status);
      char status[16];
      snprintf(status, sizeof status, "%u", began.status);
      rep.message(kMsgOpFailed, false, in->volName, status);
      return int16_t(began.abortReasonCode);
    }
    default: break;
  }

  // The running operation is the object's from now on; its session stays.
  CtrlObject copy;
  initUpdateCopy(&copy);
  copy.state = IMG_STATE_SF_SEND;
  // queryType and respIndex are taken from c, so the update carries the values they already have
  // instead of those initUpdateCopy left.
  copy.queryType = c->queryType;
  copy.respIndex = c->respIndex;
  memcpy(copy.remoteOpName, began.procToken, sizeof copy.remoteOpName);
  if ((rc = piUpdateImgCtrlObj(&copy, c)) != 0) {
    char text[256];
    imgRCMsg(uint16_t(rc), text);
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SfSendDataObj(): piUpdateImgCtrlObj() failed. %s", text);
    rep.message(kMsgUpdateFailed, false, in->volName);
    return int16_t(rc);
  }

  checkTerminate(c);
  piImgCallBackIn mon{};
  mon.stVersion = 1;
  mon.imgHandle = c->imgHandle;
  mon.cbData = in->cbData;
  mon.cbKind = piImgCBType_t(PI_IMG_CBKIND_SEND);
  mon.imgObj = in->imgObj;
  mon.msgNum = IMG_NO_MESSAGE;
  rc = piImgMonitorProgress(c, cb, &mon, 0);
  // IMG_RC_NO_MORE counts as a normal end, just as 0 does.
  if (rc == 0 || rc == IMG_RC_NO_MORE) {
    imgTraceLine(c->kvrHandle, "SfSendDataObj: Exiting...");
    return 0;
  }
  char text[256];
  imgRCMsg(uint16_t(rc), text);
  imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "SfSendDataObj(): piImgMonitorProgress() failed. %s", text);
  char code[16];
  snprintf(code, sizeof code, "%d", rc);
  rep.message(kMsgOpFailed, false, in->volName, code);
  // A host stop does not by itself end the operation at the server, so it is cancelled first; 4147
  // then leaves as 101.
  if (rc == kHostAborted) {
    piImgRemoteOpCancel(c);
    return kUserAborted;
  }
  return int16_t(rc);
}
