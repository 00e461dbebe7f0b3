/*
 * Fills the ring of transfer buffers from the raw device or from the snapshot's original-block
 * file, one thread body per source. Both loops take the same path: beforeBuffer waits for room and
 * looks for reasons to stop, the buffer is filled under its own mutex, and publish raises the
 * shared count of filled buffers. Failures inside a loop do not return from the thread; they leave
 * the loop with a code, so that finish can hand the result to the consumer. The control object
 * carries the flags and codes both threads look at.
 */
#include "plugin/image/common/imgprod.h"

#include <atomic>
#include <cstdint>

#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgsnap.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/psimage.h"
#include "shared/diskmap/diskmapper.h"

namespace {

constexpr int kFull = DFcgQueue::kBuffers;

// Atomic because a test may set it while a producer thread runs; each read loads it anew, so a
// change takes effect at the next read.
std::atomic<imgProducerRead_t> readSeam{nullptr};

int readInto(int snapshot, const char* name, ImgFileHandle* fh, void* buf, unsigned* len) {
  imgProducerRead_t f = readSeam.load();
  return f ? f(snapshot, name, fh, buf, len) : psGetBuffer(snapshot, name, fh, buf, len);
}

// Joins the two 32-bit halves; hi = 1 and lo = 512 give 4294967808. The cast comes before the
// shift, which would otherwise lose the high half.
uint64_t u64(const dsStruct64_t& v) { return uint64_t(v.hi) << 32 | v.lo; }

// The count is a snapshot: it may fall as soon as the mutex is released, but only the producer
// raises it, so room seen here stays room.
int filledBuffers(DFcgQueue* q, int* count) {
  if (q->AcquireNumMutex()) return IMG_RC_OS_CALL;
  *count = q->GetNumAvailable();
  return q->ReleaseNumMutex() ? IMG_RC_OS_CALL : 0;
}

// Called only after the buffer's length is recorded and its mutex released. It does not wake the
// consumer; the next beforeBuffer call or finish does that.
int publish(DFcgQueue* q) {
  if (q->AcquireNumMutex()) return IMG_RC_OS_CALL;
  q->UpdNumAvailable(0);
  return q->ReleaseNumMutex() ? IMG_RC_OS_CALL : 0;
}

// The order matters: a consumer that sees the done flag must find the final code already stored,
// and the wake-up comes last so that it finds both.
void finish(CtrlObject* c, int rc, unsigned long produced, const char* who) {
  imgTracef(c->kvrHandle, PI_IMG_TR_THREAD, "%s(): ending with rc = %d after %lu buffers", who, rc,
            produced);
  c->prodRc.store(int16_t(rc));
  c->prodDone.store(1);
  imgPostToConThread(c);
}

// Waits for a free buffer and checks what may end the run before the next
// one: -1 when terminating, the wait's code, a failed snapshot's code; 1 when
// the consumer is done (the run ends with 0); 0 to go on.
int beforeBuffer(CtrlObject* c, DFcgQueue* q, bool first) {
  // Nothing has been published before the first buffer, so there is no reason to wake a waiting
  // consumer yet.
  if (!first && c->conWaiting.load() == 1) imgPostToConThread(c);
  // The wait is timed and may end without a free buffer, so the termination flag, the count and
  // the consumer's flag are read again on each round.
  while (c->conDone.load() != 1) {
    if (imgTerminating.load()) return -1;
    int count = 0;
    if (int rc = filledBuffers(q, &count)) return rc;
    if (count != kFull) break;
    if (int rc = imgProdThreadWait(c)) return rc;
  }
  if (imgTerminating.load()) return -1;
  // The status is written by another party while this thread runs; the acquire load makes what was
  // written before it visible here.
  if (c->snapStatus && __atomic_load_n(&c->snapStatus->status, __ATOMIC_ACQUIRE) != 0) {
    int carryOn = 1;
    uint16_t snapRc = 0;
    if (int rc = imgHandleSnapshotStatus(c, &carryOn, &snapRc)) return rc;
    // A snapshot that forbids going on without giving a reason still needs a nonzero code, or the
    // run would look like a normal end.
    if (!carryOn) return snapRc ? snapRc : IMG_RC_SNAP_UNMAPPED;
  }
  // Tested after the snapshot, so a snapshot failure is reported even when the consumer has
  // finished too.
  if (c->conDone.load() == 1) return 1;
  return 0;
}

}  // namespace

void imgSetProducerRead(imgProducerRead_t f) { readSeam = f; }

void* ProduceDataFromDev(void* arg) {
  auto* t = static_cast<ImgProducerThrdData*>(arg);
  CtrlObject* c = t ? imgCtrlOf(t->imgHandle) : nullptr;
  // Without a control object there is nowhere to store a code or a done flag.
  if (!c) return nullptr;
  DFcgQueue* q = c->queueObjP;
  ImgFileHandle* fh = t->fHandleP;
  const uint64_t volSize = t->lvAttribP ? u64(t->lvAttribP->size) : 0;
  const char* dev = t->lvAttribP ? t->lvAttribP->devName : "";
  DmUsedBlkList* range = c->lv.usedBlocks;

  // Where the next read starts: no read goes past the end of the volume,
  // whatever the used ranges say.
  uint64_t pos = range ? range->start * IMG_SECTOR : 0;
  uint64_t rangeLeft = range ? range->length * IMG_SECTOR : volSize;
  psSetFilePtr(fh, int64_t(pos), IMG_SEEK_SET);

  const int bufSize = q ? q->GetBufSize() : 0;
  if (bufSize <= 0) {
    c->prodRc.store(IMG_RC_BAD_HANDLE);
    c->prodDone.store(1);
    return nullptr;
  }
  c->prodRc.store(0);
  c->prodDone.store(0);
  uint64_t volLeft = volSize;
  // The failure count belongs to the whole run, not to one buffer: after five retries spread over
  // the volume, the next failed read ends the run.
  int index = 0, failures = 0;
  unsigned long produced = 0;
  const int snapshot = c->snapProvider != IMG_SNAP_NONE ? 1 : 0;
  int rc = 0;

  for (bool first = true;; first = false) {
    rc = beforeBuffer(c, q, first);
    if (rc == 1) {
      imgTraceLine(c->kvrHandle, "ProduceDataFromDev(): stopping, the consumer is done.",
                   PI_IMG_TR_THREAD);
      rc = 0;
      break;
    }
    if (rc) break;
    index = (index + 1) % kFull;
    if (q->AcquireBufMutex(index)) {
      rc = IMG_RC_OS_CALL;
      break;
    }
    char* buf = q->GetBufPtr(index);
    if (!buf) {
      q->ReleaseBufMutex(index);
      rc = IMG_RC_BAD_HANDLE;
      break;
    }
    unsigned len = 0;
    int rr;
    bool last = false;
    for (;;) {
      // The smallest limit wins. With a buffer of 262144 bytes and a range of 300 sectors, the
      // first read asks for 153600 bytes. Once everything is read the request is 0 bytes; the loop
      // has no end test of its own and relies on the read answering end of data.
      uint64_t want = uint64_t(bufSize);
      if (want > volLeft) want = volLeft;
      if (rangeLeft < want) want = rangeLeft;
      // A position past the end counts as 0 left; the plain unsigned subtraction would wrap to a
      // huge number.
      const uint64_t toEnd = pos < volSize ? volSize - pos : 0;
      if (toEnd < want) want = toEnd;
      len = unsigned(want);
      rr = readInto(snapshot, dev, fh, buf, &len);
      if (rr != IMG_RC_READ) break;
      len = 0;  // nothing of a failed read counts
      if (failures < IMG_READ_RETRIES) {
        ++failures;
        imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "ProduceDataFromDev(): read failed, retry %d", failures);
        continue;
      }
      rc = IMG_RC_READ;
      last = true;
      break;
    }
    if (rr == IMG_RC_MORE) {
      q->UpdBufLen(int(len), index);
      volLeft -= len;
    }
    if (rr == IMG_RC_MORE || rr == IMG_RC_READ) {
      // The range and the volume fall by what was read, so a short read is
      // continued from where it stopped.
      rangeLeft -= len;
      pos += len;
      // After the last range the pointer becomes null and rangeLeft stays 0, so the following
      // requests are for 0 bytes.
      if (rangeLeft == 0 && range && (range = range->next) != nullptr) {
        imgTracef(c->kvrHandle, PI_IMG_TR_DETAIL,
                  "ProduceDataFromDev(): calling psSetFilePointer() s<%lu><%lu> l<%lu><%lu>",
                  (unsigned long)(range->start >> 32), (unsigned long)(range->start & 0xffffffffu),
                  (unsigned long)(range->length >> 32), (unsigned long)(range->length & 0xffffffffu));
        pos = range->start * IMG_SECTOR;
        psSetFilePtr(fh, int64_t(pos), IMG_SEEK_SET);
        rangeLeft = range->length * IMG_SECTOR;
      }
    }
    // This buffer is not published, so the consumer never counts it; the end is told through
    // finish.
    if (rr == IMG_RC_END_OF_DATA) {
      q->UpdBuffer("", index);
      q->ReleaseBufMutex(index);
      imgTraceLine(c->kvrHandle, "ProduceDataFromDev(): Reading from the device done.",
                   PI_IMG_TR_THREAD);
      rc = 0;
      break;
    }
    if (q->ReleaseBufMutex(index)) {
      rc = IMG_RC_OS_CALL;
      break;
    }
    if (rr == IMG_RC_MORE) {
      if (int p = publish(q)) {
        rc = p;
        break;
      }
    } else if (!last) {
      // Codes other than a read failure are not retried and become the result of the run
      // unchanged.
      rc = rr;
      break;
    }
    ++produced;
    if (last) break;
  }
  finish(c, rc, produced, "ProduceDataFromDev");
  return nullptr;
}

void* ProduceDataFromOBD(void* arg) {
  auto* t = static_cast<ImgProducerThrdData*>(arg);
  CtrlObject* c = t ? imgCtrlOf(t->imgHandle) : nullptr;
  if (!c) return nullptr;
  DFcgQueue* q = c->queueObjP;
  ImgSnapState* s = c->snap;
  const int bufSize = q ? q->GetBufSize() : 0;
  // For failures before the loop starts: the code is stored before the flag, as in finish.
  auto early = [&](int rc) {
    c->prodRc.store(int16_t(rc));
    c->prodDone.store(1);
    return nullptr;
  };
  if (bufSize <= 0) return early(IMG_RC_BAD_HANDLE);
  if (!s || !s->obdName[0]) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "%s:  ProduceDataFromOBD() empty OBD name.", __FILE__);
    return early(IMG_RC_AGAIN);
  }
  if (u64(s->obdSize) == 0) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "%s(%d): ProduceDataFromOBD(): Zero length OBD file(%s).",
              __FILE__, __LINE__, s->obdName);
    return early(IMG_RC_AGAIN);
  }
  ImgFileHandle fh{};
  fh.flags = IMG_OPEN_READ;
  if (int rc = psOpen(s->obdName, &fh, 0, 0)) return early(rc);

  c->prodRc.store(0);
  c->prodDone.store(0);
  uint64_t left = u64(s->obdSize);
  int index = 0;
  unsigned long produced = 0;
  int rc = 0;
  for (bool first = true;; first = false) {
    rc = beforeBuffer(c, q, first);
    if (rc == 1) {
      rc = 0;
      break;
    }
    if (rc) break;
    index = (index + 1) % kFull;
    if (q->AcquireBufMutex(index)) {
      rc = IMG_RC_OS_CALL;
      break;
    }
    char* buf = q->GetBufPtr(index);
    if (!buf) {
      q->ReleaseBufMutex(index);
      rc = IMG_RC_BAD_HANDLE;
      break;
    }
    // With 300000 bytes left and a buffer of 262144, the first read asks for 262144 bytes and the
    // second for 37856.
    unsigned len = uint64_t(bufSize) > left ? unsigned(left) : unsigned(bufSize);
    const int rr = readInto(0, nullptr, &fh, buf, &len);
    if (rr == IMG_RC_MORE) {
      q->UpdBufLen(int(len), index);
      left -= len;
      if (q->ReleaseBufMutex(index)) {
        rc = IMG_RC_OS_CALL;
        break;
      }
      if ((rc = publish(q)) != 0) break;
      ++produced;
      continue;
    }
    if (rr == IMG_RC_END_OF_DATA) {
      q->UpdBuffer("", index);
      q->ReleaseBufMutex(index);
      imgTraceLine(c->kvrHandle, "ProduceDataFromOBD(): Reading from the OBD done.", PI_IMG_TR_THREAD);
      rc = 0;
      break;
    }
    q->ReleaseBufMutex(index);
    rc = rr;  // a failed read ends the run at once
    break;
  }
  // Every way out of the loop passes here, so the file opened above is closed before the consumer
  // is told that the run is over.
  psClose(&fh);
  finish(c, rc, produced, "ProduceDataFromOBD");
  return nullptr;
}
