/*
 * Sends one image object to the server inside a transaction of its own, with at most one retry.
 * LbSendDataObj opens the transaction, names and binds the object, starts the send and hands over
 * to transfer, which runs a producer and a consumer thread around one queue. The threads leave
 * their codes in the control object. LbSendDataObj reads them after both are joined, picks the
 * vote, and closes object and transaction through closeSend. Queue, timer and done flags also hang
 * on the control object, so one control object can carry only one transfer at a time.
 */
#include "plugin/image/common/imglbsend.h"

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgcons.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgprod.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/imgutil.h"

namespace {

// With this code the real cause is in the reason field of the end's output, so endTxn and
// closeSend return that instead.
constexpr int kApiEndTxnRefused = 2302;
constexpr int kApiObjGrew = 155;    // the object grew while it was compressed
constexpr int kApiEndByServer = 157;  // the server ends the transaction as it announced
constexpr int kMsgRetrying = 1424;
constexpr int kMsgNoRetry = 1425;
constexpr uint32_t kNoCompression = 2;

// Null while the global image object is not set; callers then go on with an empty text.
SharedUtil* host() { return piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr; }

// Ends a transaction in which no object is open, which is the case for failures before or in
// kvrSendObj. Once data may have been sent, closeSend is needed, because the object must be ended
// first.
int endTxn(uint32_t h, uint8_t vote) {
  kvrEndTxnExIn_t in{};
  kvrEndTxnExOut_t out{};
  in.stVersion = 1;
  in.rvqHandle = h;
  in.vote = vote;
  out.stVersion = 1;
  int rc = kvrEndTxnEx(&in, &out);
  if (rc == kApiEndTxnRefused) rc = out.reason;
  return rc;
}

void message(piImgCallBack_t cb, CtrlObject* c, piImgSendIn* in, int num, const char* insert) {
  char text[1024] = "";
  if (SharedUtil* su = host()) su->suNlsprintf(text, num, insert);
  piImgUIMessage(cb, c->imgHandle, piImgCBType_t(PI_IMG_CBKIND_SEND), in->imgObj, text, 0,
                 int16_t(num));
}

// Hands the host the LAN-free byte count from the end of the object. The host's answer is ignored,
// so it cannot stop the send here.
void lanFreeReport(piImgCallBack_t cb, piImgSendIn* in, const kvrEndSendObjExOut_t& end) {
  if (!cb) return;
  piImgCallBackIn r{};
  piImgCallBackOut o{};
  r.stVersion = 1;
  r.imgHandle = in->imgHandle;
  r.cbType = PI_IMG_CB_REMOTE_END;
  r.lanFreeBytes = end.totalLFBytesSent;
  r.imgObj = in->imgObj;
  r.msgNum = IMG_NO_MESSAGE;
  o.stVersion = 1;
  cb(&r, &o);
}

// The ring, timer and thread data of one attempt, and both threads' run.
// 0, or the code that ends the call at once.
int transfer(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb, CtrlObject* c,
             ImgFileHandle* fh, lvAttrib* lv, uint8_t objType) {
  auto* prod = new (std::nothrow) ImgProducerThrdData{in->imgHandle, fh, lv};
  auto* cons = new (std::nothrow) ImgConsumerThrdData{in, out, cb, fh, lv};
  auto* timer = new (std::nothrow) DFcgTimer();
  auto* queue = new (std::nothrow) DFcgQueue();
  // The control object may already carry a timer of its own; it is kept here and put back by
  // release, which deletes only the one made for this attempt.
  DFcgTimer* ownTimer = c->timerObjP;
  auto release = [&] {
    c->queueObjP = nullptr;
    c->timerObjP = ownTimer;
    delete queue;
    delete timer;
    delete prod;
    delete cons;
  };
  // The four allocations are tested together; release copes with a partial set, since deleting a
  // null pointer does nothing. The object is already open on the server, so each early exit of
  // this function closes it with an abort vote.
  if (!prod || !cons || !timer || !queue) {
    closeSend(c->kvrHandle, KVR_VOTE_ABORT, "LbSendDataObj", nullptr);
    release();
    return IMG_RC_NO_MEMORY;
  }
  c->timerObjP = timer;
  c->queueObjP = queue;
  const int q = queue->InitializeQueue(int(in->readSize));
  if (q != 0) {
    queue->CleanUpQueue();
    closeSend(c->kvrHandle, KVR_VOTE_ABORT, "LbSendDataObj", nullptr);
    release();
    return q == -1 ? IMG_RC_NO_MEMORY : IMG_RC_OS_CALL;
  }
  // A retry reuses the control object, so codes and flags of the first attempt must be cleared
  // before either thread starts. A stale done flag of 1 would end the waits below too early.
  c->prodRc.store(0);
  c->conRc.store(0);
  c->prodDone.store(0);
  c->conDone.store(0);
  // Both threads are joined once they are done: they touch the control
  // object up to their last instruction, and it may be closed right after
  // this call returns.
  pthread_t prodTid, conTid;
  if (psImgThreadCreate(&prodTid, 0, objType == IMG_OBJ_OBF_DATA ? ProduceDataFromOBD : ProduceDataFromDev,
                        prod)) {
    // No thread exists that could set the flags, so both are set here.
    c->prodDone.store(1);
    c->conDone.store(1);
    queue->CleanUpQueue();
    imgTraceLine(c->kvrHandle, "LbSendDataObj(): pthread_create() for producerThrd failed.");
    closeSend(c->kvrHandle, KVR_VOTE_ABORT, "LbSendDataObj", nullptr);
    release();
    return IMG_RC_OS_CALL;
  }
  if (psImgThreadCreate(&conTid, 0, ConsumeDataToXolt, cons)) {
    // The consumer will never run, so it is marked done and the producer is posted in case it is
    // waiting. The queue and the producer's data stay in place until that thread is joined.
    c->conDone.store(1);
    imgPostToProdThread(c);
    while (c->prodDone.load() != 1) sched_yield();
    pthread_join(prodTid, nullptr);
    queue->CleanUpQueue();
    imgTraceLine(c->kvrHandle, "LbSendDataObj(): pthread_create() for consumerThrd failed.");
    closeSend(c->kvrHandle, KVR_VOTE_ABORT, "LbSendDataObj", nullptr);
    release();
    return IMG_RC_OS_CALL;
  }
  // Sleeping on the condition is used only when all three bundles exist; otherwise the yield loop
  // below does the whole wait. That loop also covers a producer that finishes after the consumer.
  if (c->bUseCondition == 1 && c->waitThreadCb && c->conThreadCb && c->prodThreadCb) {
    const int rc = imgAcquireMutex(c->waitThreadCb->desc);
    if (rc == 0) {
      // The consumer posts the bundle as it ends; the done flags decide.
      while (c->conDone.load() != 1) imgTimedWaitCb(c->waitThreadCb, IMG_THREAD_WAIT_MS);
      imgReleaseMutex(c->waitThreadCb->desc);
    } else {
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "LbSendDataObj(): Unable to acquire waitThread mutex; rc = %d", rc);
      imgTraceLine(c->kvrHandle, "LbSendDataObj(): Continuing with image thread yields.");
      // Stays cleared in the control object, so a later attempt does not try the mutex again.
      c->bUseCondition = 0;
    }
  }
  while (c->prodDone.load() != 1 || c->conDone.load() != 1) sched_yield();
  pthread_join(prodTid, nullptr);
  pthread_join(conTid, nullptr);
  checkTerminate(c);
  queue->CleanUpQueue();
  release();
  imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "LbSendDataObj(): Producer rc = %d.  Consumer rc = %d",
            c->prodRc.load(), c->conRc.load());
  return 0;
}

}  // namespace

// Ends the object, then the transaction, in that order. A failed object end is only traced and the
// transaction is still ended; the returned code is the transaction's, with 2302 replaced by its
// reason.
int closeSend(uint32_t h, uint8_t vote, const char* caller, kvrEndSendObjExOut_t* endOut) {
  imgTracef(h, PI_IMG_TR_APPL, "closeSend():  called by %s", caller ? caller : "");
  kvrEndSendObjExIn_t in{};
  kvrEndSendObjExOut_t out{};
  in.stVersion = 1;
  in.rvqHandle = h;
  out.stVersion = kvrEndSendObjExOutVersion;
  int rc = kvrEndSendObjEx(&in, &out);
  if (rc) {
    char text[256];
    imgRCMsg(4127, text);
    imgTracef(h, PI_IMG_TR_APPL, "closeSend(): %s  rc = %d", text, rc);
  }
  if (endOut) *endOut = out;
  kvrEndTxnExIn_t tin{};
  kvrEndTxnExOut_t tout{};
  tin.stVersion = 1;
  tin.rvqHandle = h;
  tin.vote = vote;
  tout.stVersion = 1;
  rc = kvrEndTxnEx(&tin, &tout);
  if (rc) {
    imgTracef(h, PI_IMG_TR_APPL, "closeSend(): kvrEndTxnEx failed. rc = %d, reason=%d", rc, tout.reason);
    if (rc == kApiEndTxnRefused) rc = tout.reason;
  }
  return rc;
}

int16_t LbSendDataObj(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb, CtrlObject* c,
                      ImgFileHandle* fh, lvAttrib* lv, kvrObjAttr* attr, uint8_t objType) {
  if (!in || !c || !attr) return IMG_RC_INTERNAL;
  int result = 0;
  int attempt = 0;
  // A failed step uses continue to reach the second pass, with its code in result. That pass first
  // asks retryPossible about the code, and gives up with it when the answer is no.
  for (; attempt <= 1; ++attempt) {
    if (attempt == 1) {
      checkTerminate(c);
      if (!retryPossible(int16_t(result))) {
        imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "LbSendDataObj(): Severe error, rc = %d; retry not possible",
                  result);
        if (result != 41 && result != 3) {
          char text[1024] = "";
          if (SharedUtil* su = host()) su->suNlsprintf(text, kMsgNoRetry, in->volName);
        }
        return int16_t(result);
      }
      char text[1024] = "";
      kvrRCMsg(c->kvrHandle, int16_t(result), text);
      if (SharedUtil* su = host()) su->suLogMsg(text);
      piImgUIMessage(cb, c->imgHandle, piImgCBType_t(PI_IMG_CBKIND_SEND), in->imgObj, text, 0,
                     int16_t(IMG_NO_MESSAGE));
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL,
                "LbSendDataObj(): Retrying previous operation, retry = %d, recovering from rc = %d",
                attempt, result);
      message(cb, c, in, kMsgRetrying, in->volName);
      // The attributes belong to the caller, so the change outlasts this call. Example: the
      // consumer ends with 155, result becomes 155, and a permitted second pass sends with
      // compressOw set to 2.
      if (result == kApiObjGrew) attr->compressOw = kNoCompression;
    }
    if ((result = kvrBeginTxn(c->kvrHandle)) != 0) continue;
    kvrObjName name{};
    if ((result = imgFillObjName(in->virtFsName, in->virtPathName, in->volName, objType, &name)) != 0) {
      endTxn(c->kvrHandle, KVR_VOTE_ABORT);
      continue;
    }
    // Joins the object to the group of leaderId; this is done inside the open transaction and
    // before the object is sent.
    if (c->groupCapable == 1) {
      kvrGroupHandlerIn_t g{};
      kvrGroupHandlerOut_t go{};
      g.stVersion = 1;
      g.rvqHandle = c->kvrHandle;
      g.groupType = 2;
      g.actionType = 4;
      g.memberType = 2;
      g.leaderObjId = c->leaderId;
      go.stVersion = 1;
      if ((result = kvrGroupHandler(&g, &go)) != 0) {
        imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "LbSendDataObj(): kvrGroupHandler failed. rc = %d", result);
        endTxn(c->kvrHandle, KVR_VOTE_ABORT);
        continue;
      }
    }
    kvrBindMCOut_t bound{};
    bound.stVersion = 1;
    if ((result = kvrBindMC(c->kvrHandle, &name, stBackup, &bound)) != 0) {
      endTxn(c->kvrHandle, KVR_VOTE_ABORT);
      continue;
    }
    if ((result = kvrSendObj(c->kvrHandle, stBackup, nullptr, &name, attr, nullptr)) != 0) {
      // For 157 the transaction is committed and its end decides the result. For other codes it is
      // aborted and the code of kvrSendObj is kept, whatever the abort returns.
      result = result == kApiEndByServer ? endTxn(c->kvrHandle, KVR_VOTE_COMMIT)
                                          : (endTxn(c->kvrHandle, KVR_VOTE_ABORT), result);
      continue;
    }
    // A code from transfer means that it has already closed object and transaction, so there is no
    // second close and no retry. Zero says only that both threads ran; their own codes are looked
    // at next.
    if (int rc = transfer(in, out, cb, c, fh, lv, objType)) return int16_t(rc);

    const int prodRc = c->prodRc.load(), conRc = c->conRc.load();
    kvrEndSendObjExOut_t end{};
    int closeRc = 0;
    bool report = true;
    // A producer error outranks the consumer's code and suppresses the LAN-free report.
    if (prodRc != 0) {
      closeSend(c->kvrHandle, KVR_VOTE_ABORT, "LbSendDataObj", &end);
      result = prodRc;
      report = false;
    } else if (conRc == kApiEndByServer) {
      result = closeRc = closeSend(c->kvrHandle, KVR_VOTE_COMMIT, "LbSendDataObj", &end);
    } else if (conRc == IMG_RC_USER_ABORT || conRc == kApiObjGrew) {
      closeRc = closeSend(c->kvrHandle, KVR_VOTE_ABORT, "LbSendDataObj", &end);
      result = conRc;
      // The close code is dropped so that the consumer's code stays the result and the report
      // still goes out.
      closeRc = 0;
    } else if (conRc != 0) {
      closeRc = closeSend(c->kvrHandle, KVR_VOTE_ABORT, "LbSendDataObj", &end);
      // Here a failing close replaces the consumer's code, and it also holds back the report.
      result = closeRc ? closeRc : conRc;
    } else {
      result = closeRc = closeSend(c->kvrHandle, KVR_VOTE_COMMIT, "LbSendDataObj", &end);
    }
    if (report && closeRc == 0) lanFreeReport(cb, in, end);
    if (result == 0) {
      imgTraceLine(c->kvrHandle, "LbSendDataObj(): Exiting Okay...");
      return 0;
    }
    // A stop by the user is returned under the host's code at once, never retried.
    if (result == IMG_RC_USER_ABORT) return IMG_RC_HOST_ABORT;
  }
  // Reached when the second pass failed too; attempt is then 2, so the trace shows 1 retry.
  imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "LbSendDataObj(): Exiting with rc = %d, after retries=%d.", result,
            attempt - 1);
  return int16_t(result);
}
