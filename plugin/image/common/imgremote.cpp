// What an image operation asks of the server besides its data: deleting the
// leader of a group an interrupted backup left open, following a
// server-driven operation until it ends, and cancelling one.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "api/common/rvqapi.h"
#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/imgutil.h"

namespace {

// A transaction end that answers 2302 gives its cause in a separate reason code, which
// deleteOpenGroup() then returns in place of 2302.
constexpr int kApiEndTxnRefused = 2302;
constexpr int kApiNoSpace = 27;
constexpr int kMsgGroupDeleteFailed = 1414;
constexpr int kMsgCancelFailed = 1409;
constexpr int kUserAborted = 101;
// Number of a text, not a result: a stop by the user and one by the host are both traced with it,
// while the code returned stays 101 or 4147.
constexpr uint16_t kMsgUserAborted = 4151;
constexpr int kHostAborted = 4147;
constexpr unsigned kFirstBlock = 512;

std::atomic<unsigned> pollDelayMs{3000};

enum RemoteStatus : uint8_t {
  kRunning = 1,
  kCompleted = 2,
  kCancelled = 3,
  kCancelPending = 4,
  kStateOnly = 5,
};

SharedUtil* host() { return piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr; }

// The library's text of rc into the host's error log.
void logApiText(unsigned kvrHandle, int rc) {
  char text[1024] = "";
  kvrRCMsg(kvrHandle, int16_t(rc), text);
  if (SharedUtil* su = host()) su->suLogMsg(text);
}

// The high word becomes the upper 32 bits: hi 1 and lo 5 give 4294967301. d64() splits such a
// number again, so a difference can be taken in 64 bits and handed back in two words.
uint64_t u64(const dsStruct64_t& v) { return uint64_t(v.hi) << 32 | v.lo; }
dsStruct64_t d64(uint64_t v) { return {uint32_t(v >> 32), uint32_t(v)}; }

// Waits one polling interval in short steps, so a terminating plug-in parks
// the thread soon.
void pollPause(CtrlObject* c) {
  // The delay is read once per pause, so a change takes effect at the next one. A delay of 250 ms
  // is slept as 100, 100 and 50, with a termination check after each step; a delay of 0 leaves
  // just the check at the end.
  unsigned left = pollDelayMs.load();
  while (left > 0) {
    const unsigned step = left < 100 ? left : 100;
    usleep(step * 1000);
    left -= step;
    checkTerminate(c);
  }
  checkTerminate(c);
}

bool call(piImgCallBack_t cb, piImgCallBackIn* in, piImgCallBackOut* out) {
  if (!cb) return false;
  // The answer structure is reused from call to call, so the verdict is cleared first; otherwise a
  // callback that leaves it alone would seem to repeat its last answer. Without a callback the
  // result is false, which means go on.
  out->verdict = 0;
  cb(in, out);
  return out->verdict == 1;
}

}  // namespace

void imgSetRemotePollDelay(unsigned ms) { pollDelayMs = ms; }

// Runs the deletion as a transaction of its own and returns the first code that is not 0. The end
// of the transaction can still refuse a deletion that kvrDeleteObj() accepted, so success is known
// only after kvrEndTxn().
int deleteOpenGroup(CtrlObject* c, dsStruct64_t leaderId) {
  if (!c) return IMG_RC_INTERNAL;
  int rc = kvrBeginTxn(c->kvrHandle);
  if (rc) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "deleteOpenGroup(): rvqBeginTxn() failed, rc = %d", rc);
    return rc;
  }
  kvrDelObjInfo del{};
  del.id.stVersion = 1;
  del.id.objId = leaderId;
  rc = kvrDeleteObj(c->kvrHandle, dtBackupID, del);
  if (rc) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "deleteOpenGroup(): rvqDeleteObj() failed, rc = %d", rc);
    return rc;
  }
  uint16_t reason = 0;
  rc = kvrEndTxn(c->kvrHandle, 1, &reason);
  if (rc == kApiEndTxnRefused) rc = reason;
  if (rc) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "deleteOpenGroup(): rvqEndTxn() failed, rc = %d", rc);
    if (rc == kApiNoSpace) {
      if (SharedUtil* su = host()) {
        // The message names the group by its tag, so it must be built before the tag is cleared
        // below.
        char msg[1024] = "";
        su->suNlsprintf(msg, kMsgGroupDeleteFailed, c->groupTag);
      }
    }
  }
  // Reached after a refused end as well as after success; a failed begin or delete has returned
  // earlier with the tag still set.
  c->groupTag[0] = '\0';
  return rc;
}

int piImgRemoteOpCancel(CtrlObject* c) {
  if (!c) return IMG_RC_INTERNAL;
  kvrRemoteCancelIn in{};
  in.stVersion = 1;
  memcpy(in.procToken, c->remoteOpName, sizeof in.procToken);
  const int rc = kvrRemoteCancel(c->kvrHandle, &in);
  if (rc == 0) return 0;
  imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "piImgRemoteOpCancel(): kvrRemoteCancel() failed, rc = %d",
            rc);
  logApiText(c->kvrHandle, rc);
  if (SharedUtil* su = host()) {
    // The name is the server's token: its length, then its bytes.
    char name[sizeof c->remoteOpName] = "";
    // The length byte is read as unsigned and must leave room for the terminator. A length equal
    // to the size of the buffer or above it gives an empty name instead of a copy past the end.
    const size_t n = size_t(uint8_t(c->remoteOpName[0])) < sizeof name ? uint8_t(c->remoteOpName[0]) : 0;
    memcpy(name, c->remoteOpName + 1, n);
    name[n] = '\0';
    char msg[1024] = "";
    su->suNlsprintf(msg, kMsgCancelFailed, name);
  }
  return rc;
}

// Polls the server once per pause and turns each answer into callbacks, using the caller's cbIn
// for all of them. The loop runs while rc is 0, so every way to end it, completion included, sets
// a code that is not 0.
int piImgMonitorProgress(CtrlObject* c, piImgCallBack_t callback, piImgCallBackIn* cbIn,
                         int hideFirstBlock) {
  if (!c || !cbIn) return IMG_RC_INTERNAL;
  kvrRemoteProgressIn in{};
  in.stVersion = 1;
  memcpy(in.procToken, c->remoteOpName, sizeof in.procToken);
  piImgCallBackOut cbOut{};
  cbOut.stVersion = 1;
  uint64_t last = 0, moved = 0;
  bool hidden = false;
  char firstBlock[kFirstBlock] = {};
  int rc = 0;
  while (rc == 0) {
    pollPause(c);
    if (c->snapStatus && c->snapStatus->status != 0) {
      int carryOn = 1;
      uint16_t snapRc = 0;
      const int hrc = imgHandleSnapshotStatus(c, &carryOn, &snapRc);
      if (hrc) return hrc;
      if (!carryOn) return snapRc;
    }
    kvrRemoteProgressOut out{};
    out.stVersion = 1;
    rc = kvrRemoteProgress(c->kvrHandle, &in, &out);
    imgTracef(c->kvrHandle, PI_IMG_TR_IMAGE,
              "piImgMonitorProgress(): rc = %d, status = %u, abort reason = %u", rc, out.status,
              out.abortReasonCode);
    if (rc) break;
    moved = u64(out.bytesMoved);
    cbIn->cbType = PI_IMG_CB_PROGRESS;
    // The server reports a running total, the callback gets the growth: totals of 1000 and then
    // 1500 are passed on as 1000 and 500.
    cbIn->bytesSinceLast = d64(moved - last);
    cbIn->remoteBytes = d64(moved - last);
    last = moved;
    switch (out.status) {
      case kRunning:
        if (call(callback, cbIn, &cbOut)) rc = kHostAborted;
        // The block is hidden once, and not before the server has moved data. If the overwrite
        // fails, hidden stays false and the next running answer tries again.
        if (hideFirstBlock && !hidden && moved > 0)
          hidden = OverWriteFirstBlock(&c->fh, firstBlock, kFirstBlock, 0) == 0;
        break;
      case kCompleted:
        call(callback, cbIn, &cbOut);
        rc = IMG_RC_NO_MORE;
        break;
      case kCancelled:
        call(callback, cbIn, &cbOut);
        rc = kUserAborted;
        break;
      case kCancelPending:
        call(callback, cbIn, &cbOut);
        // The host gets a second call of another type for the same answer. Only a verdict of 1 to
        // this one stops the polling; the type is set back to progress in the next round.
        cbIn->cbType = PI_IMG_CB_CANCEL_PENDING;
        if (call(callback, cbIn, &cbOut)) rc = kUserAborted;
        break;
      case kStateOnly:
        cbIn->cbType = PI_IMG_CB_REMOTE_STATE;
        cbIn->bytesSinceLast = d64(0);
        cbIn->remoteBytes = d64(0);
        if (call(callback, cbIn, &cbOut)) rc = kHostAborted;
        break;
      default:  // 0, or failed: the abort reason decides; none keeps polling
        call(callback, cbIn, &cbOut);
        rc = out.abortReasonCode;
        break;
    }
  }
  // The closing report carries the whole amount moved and clears the totals that do not apply
  // here. Its verdict is ignored, as the outcome is already settled.
  cbIn->cbType = PI_IMG_CB_REMOTE_END;
  cbIn->remoteBytes = d64(moved);
  cbIn->totalToApi = d64(0);
  cbIn->totalCompressed = d64(0);
  cbIn->lanFreeBytes = d64(0);
  call(callback, cbIn, &cbOut);
  if (rc == kHostAborted || rc == kUserAborted) {
    char text[128] = "";
    imgRCMsg(kMsgUserAborted, text);
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "piImgMonitorProgress(): %s", text);
  } else if (rc != IMG_RC_NO_MORE) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL,
              "piImgMonitorProgress(): kvrRemoteProgress() failed, rc = %d", rc);
    logApiText(c->kvrHandle, rc);
  }
  // The hidden block goes back in every case; its result stands only for an
  // operation that completed, never for one that failed or was stopped.
  if (hidden) {
    const int put = OverWriteFirstBlock(&c->fh, firstBlock, kFirstBlock, 1);
    // A completed operation thus returns 4122 if no block was hidden, and 0 if one was hidden and
    // put back without error.
    if (rc == 0 || rc == IMG_RC_NO_MORE) rc = put;
  }
  return rc;
}
