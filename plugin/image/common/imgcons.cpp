/*
 * Runs the consuming half of a LAN image send: ConsumeDataToXolt takes filled buffers from the
 * control object's ring in slot order, passes them to the interface library and hands the slots
 * back. It shares the control object with the producer and the waiting thread: it polls prodDone,
 * prodRc and the snapshot status, and publishes conRc and conDone. Once the loop has begun,
 * errors, aborts and the end of data lead to the same closing steps, which report totals and wake
 * both other threads.
 */
#include "plugin/image/common/imgcons.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"

namespace {

constexpr int kFull = DFcgQueue::kBuffers;
constexpr double kProgressInterval = 1.0;  // seconds between two progress reports

std::atomic<imgSendData_t> sendSeam{nullptr};

// Loads the pointer once, so the null test and the call use the same value even if imgSetSendData
// changes it in between.
kvrRC sendBuffer(uint32_t handle, DataBlk* blk) {
  imgSendData_t f = sendSeam.load();
  return f ? f(handle, blk) : kvrSendData(handle, blk);
}

dsStruct64_t d64(uint64_t v) { return {uint32_t(v >> 32), uint32_t(v)}; }

void fillReport(piImgCallBackIn* cb, const CtrlObject* c, const piImgSendIn* in, uint32_t type) {
  memset(cb, 0, sizeof *cb);
  cb->stVersion = 1;
  cb->imgHandle = c->imgHandle;
  cb->cbType = type;
  cb->cbData = in->cbData;
  // Every report of a send is of the send kind: the block's word after the
  // callback data is the host's callback block version, not a kind.
  cb->cbKind = piImgCBType_t(PI_IMG_CBKIND_SEND);
  cb->imgObj = in->imgObj;
  cb->rc = 0;
  cb->msgNum = IMG_NO_MESSAGE;
}

}  // namespace

void imgSetSendData(imgSendData_t f) { sendSeam = f; }
kvrRC imgSendData(uint32_t handle, DataBlk* blk) { return sendBuffer(handle, blk); }

void imgToUpper(char* text) {
  for (char* p = text; p && *p; ++p) *p = char(toupper(static_cast<unsigned char>(*p)));
}

// Writes only the entries it has a value for, so the caller must pass a zeroed matrix. An unset
// variable leaves entry 3 alone; "progress1:last" on a zeroed matrix gives 0, 1, 0, 1.
int imgFillProgMatrix(uint32_t* m) {
  const char* v = getenv("RVQ_IMAGE_STATUS");
  if (!v) {
    m[0] = m[1] = m[2] = 1;
    return 0;
  }
  char* copy = static_cast<char*>(malloc(100));
  if (!copy) {
    imgTracef(0, PI_IMG_TR_APPL, "%s: malloc fialed. ", "imgFillProgMatrix");
    return IMG_RC_NO_TABLE;
  }
  // strtok_r writes into its input and getenv's string belongs to the environment, so a copy is
  // split; text past 99 characters is dropped.
  snprintf(copy, 100, "%.99s", v);
  char* save = nullptr;
  for (char* t = strtok_r(copy, ":", &save); t; t = strtok_r(nullptr, ":", &save)) {
    imgToUpper(t);
    if (!strcmp(t, "NONE")) {
      m[0] = m[1] = m[2] = m[3] = 0;
      break;
    }
    if (!strcmp(t, "PROGRESS1")) m[1] = 1;
    else if (!strcmp(t, "PROGRESS2")) m[2] = 1;
    else if (!strcmp(t, "LAST")) m[3] = 1;
  }
  free(copy);
  return 0;
}

void* ConsumeDataToXolt(void* arg) {
  auto* t = static_cast<ImgConsumerThrdData*>(arg);
  piImgSendIn* in = t ? t->in : nullptr;
  CtrlObject* c = in ? imgCtrlOf(in->imgHandle) : nullptr;
  if (!c) return nullptr;
  piImgCallBack_t cb = t->piImgCallBackFunc;
  DFcgQueue* q = c->queueObjP;

  // For failures before the loop: the code is stored before the done flag, and the waiting thread
  // is woken after both.
  auto early = [&](int rc) {
    c->conRc.store(int16_t(rc));
    c->conDone.store(1);
    imgPostToWaitThread(c);
    return nullptr;
  };
  uint32_t prog[IMG_PROG_ENTRIES] = {};
  if (imgFillProgMatrix(prog)) return early(IMG_RC_NO_MEMORY);
  if (!q || q->GetBufSize() <= 0) return early(IMG_RC_BAD_HANDLE);
  auto* cbIn = static_cast<piImgCallBackIn*>(calloc(1, sizeof(piImgCallBackIn)));
  auto* cbOut = static_cast<piImgCallBackOut*>(calloc(1, sizeof(piImgCallBackOut)));
  if (!cbIn || !cbOut) {
    free(cbIn);
    free(cbOut);
    return early(IMG_RC_NO_MEMORY);
  }

  c->conRc.store(0);
  c->conDone.store(0);
  if (c->timerObjP) c->timerObjP->dsStartTimer(kProgressInterval);
  uint64_t buffers = 0, handed = 0, compressed = 0, sinceLast = 0;
  int index = 0, held = -1;
  int rc = 0;
  DataBlk blk{};
  blk.stVersion = DataBlkVersion;

  for (;;) {
    if (c->prodWaiting.load() == 1) imgPostToProdThread(c);
    int count = 0;
    bool stop = false;
    for (;;) {
      if (q->AcquireNumMutex()) {
        rc = IMG_RC_OS_CALL;
        stop = true;
        break;
      }
      count = q->GetNumAvailable();
      q->ReleaseNumMutex();
      if (c->prodDone.load() == 1) break;
      if (imgTerminating.load()) {
        rc = -1;
        stop = true;
        break;
      }
      if (count != 0) break;
      // A timeout also comes back as 0, so the loop reads the count and the flags again after each
      // wake-up.
      if (int w = imgConThreadWait(c)) {
        rc = w;
        stop = true;
        break;
      }
    }
    if (stop) break;
    if (imgTerminating.load()) {
      rc = -1;
      break;
    }
    if (c->prodDone.load() == 1) {
      const int prodRc = c->prodRc.load();
      if (prodRc != 0) {
        // rc stays 0 here: the failure is the producer's and is found in prodRc, not in conRc.
        imgTracef(c->kvrHandle, PI_IMG_TR_APPL,
                  "ConsumeDataToXolt(): Consumer stopped due to prod error: Producer rc = %d", prodRc);
        break;
      }
      if (count == 0) break;
    }
    if (c->snapStatus && __atomic_load_n(&c->snapStatus->status, __ATOMIC_ACQUIRE) != 0) {
      int carryOn = 1;
      uint16_t snapRc = 0;
      // Status 2 lets the send go on; another non-zero status stops it with the mapped snapshot
      // code, or with IMG_RC_SNAP_UNMAPPED when that code is 0.
      if ((rc = imgHandleSnapshotStatus(c, &carryOn, &snapRc)) != 0) break;
      if (!carryOn) {
        rc = snapRc ? snapRc : IMG_RC_SNAP_UNMAPPED;
        break;
      }
    }
    // The step comes before the use, so slot 1 is taken first; a ring of 4 would go 1, 2, 3, 0.
    // The producer has to fill in the same order.
    index = (index + 1) % kFull;
    if (q->AcquireBufMutex(index)) {
      rc = IMG_RC_OS_CALL;
      break;
    }
    // From here until both releases below have been tried, a break leaves held set and the closing
    // code unlocks this buffer.
    held = index;
    blk.bufferPtr = q->GetBufPtr(index);
    blk.bufferLen = uint32_t(q->GetBufLen(index));
    blk.numBytes = blk.numBytesCompressed = 0;
    if ((rc = sendBuffer(c->kvrHandle, &blk)) != 0) {
      imgTraceLine(c->kvrHandle, "ConsumeDataToXolt(): kvrSendData() failed.");
      break;
    }
    ++buffers;
    handed += blk.numBytes;
    // Zero compressed bytes counts as sent uncompressed: 1000 bytes with 400 compressed adds 400,
    // with 0 it adds 1000.
    const uint32_t after = blk.numBytesCompressed ? blk.numBytesCompressed : blk.numBytes;
    compressed += after;
    sinceLast += after;
    if (prog[1] && c->timerObjP && c->timerObjP->dsHasTimerPopped()) {
      if (!in->cbData || !in->imgObj || !cb) {
        rc = IMG_RC_BAD_HANDLE;
        break;
      }
      fillReport(cbIn, c, in, PI_IMG_CB_PROGRESS);
      cbIn->bytesSinceLast = d64(sinceLast);
      memset(cbOut, 0, sizeof *cbOut);
      cb(cbIn, cbOut);
      if (cbOut->stVersion > 1) {
        char text[256];
        imgRCMsg(uint16_t(IMG_RC_STRUCT_VERSION), text);
        imgTraceLine(c->kvrHandle, text);
      }
      if (cbOut->verdict == 1) {
        rc = IMG_RC_USER_ABORT;
        break;
      }
      sinceLast = 0;
    }
    q->UpdBuffer("", index);
    if (q->AcquireNumMutex()) {
      rc = IMG_RC_OS_CALL;
      break;
    }
    q->UpdNumAvailable(1);
    const int r1 = q->ReleaseNumMutex();
    const int r2 = q->ReleaseBufMutex(index);
    held = -1;
    if (r1 || r2) {
      rc = IMG_RC_OS_CALL;
      break;
    }
  }

  if (held >= 0) q->ReleaseBufMutex(held);
  // Sent after an error or abort too; the verdict is not read, as nothing is left to stop.
  if (prog[2] && cb) {
    fillReport(cbIn, c, in, PI_IMG_CB_STATS);
    cbIn->bytesSinceLast = d64(sinceLast);
    cbIn->totalToApi = d64(handed);
    cbIn->totalCompressed = d64(compressed);
    memset(cbOut, 0, sizeof *cbOut);
    cb(cbIn, cbOut);
  }
  imgTracef(c->kvrHandle, PI_IMG_TR_THREAD, "ConsumeDataToXolt(): ending with rc = %d after %lu buffers",
            rc, (unsigned long)buffers);
  if (c->timerObjP) c->timerObjP->dsStopTimer();
  free(cbIn);
  free(cbOut);
  // Code, flag, then posts: a thread that sees conDone 1 can read conRc, and one that is woken
  // finds the flag set.
  c->conRc.store(int16_t(rc));
  c->conDone.store(1);
  imgPostToProdThread(c);
  imgPostToWaitThread(c);
  return nullptr;
}
