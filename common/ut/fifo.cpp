/*
 * Builds a blocking queue between threads from a ring of pointers, two condition bundles and a
 * table of operations copied into each new queue. An insert appends under the producer lock,
 * releases it and posts the consumer bundle. A consumer waits on that bundle, keeps the consumer
 * lock while it takes the head entry, then releases it and posts the producer bundle, where
 * inserts wait when the ring is over its limit. A successful wait must therefore be followed by a
 * take or an unlock. Both sides book their blocked time in one shared balance.
 */
#include "common/ut/fifo.h"

#include <cstring>
#include <new>

#include "common/mem/rvqmem.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unx/unicode.h"

static const char trSrcFile[] = "fifo.cpp";

namespace {

// The record and its private part are one allocation.
struct fifoBlock {
  // Must stay the first member: deletefifoObject casts the record's address back to the block.
  fifoObject obj;
  fifoPrivate priv;
};

// Elapsed milliseconds between two times of day, truncated toward zero.
int elapsedMs(long s0, long us0, long s1, long us1) {
  // The microsecond part may be negative: from 1 s 900000 us to 3 s 100000 us gives 2000 - 800 =
  // 1200.
  return static_cast<int>((s1 - s0) * 1000 + (us1 - us0) / 1000);
}

int32_t loadMax(fifoObject* q) { return __atomic_load_n(&q->priv->maxSize, __ATOMIC_RELAXED); }

// The ring's limit for an append: a negative maximum admits one entry, as 0 does.
unsigned ringLimit(fifoObject* q) {
  int32_t m = loadMax(q);
  // Without the clamp a maximum of -5 would convert to 4294967291 and practically lift the limit.
  return m < 0 ? 0u : static_cast<unsigned>(m);
}

int fifoQreturnWaitTime(fifoObject* q) {
  return __atomic_load_n(&q->priv->waitBalance, __ATOMIC_RELAXED);
}

// Called with the producer or the consumer lock held, so waitLock is always the inner one. The
// lock makes the read and the store one step; the atomic store serves the readers that take no
// lock.
void fifoQchangeWaitTime(fifoObject* q, int change) {
  fifoPrivate* p = q->priv;
  psMutexLock(&p->waitLock);
  int32_t old = p->waitBalance;
  TRACE(TR_FIFO, "fifoQchangeWaitTime(%p): wait time %d, change %d\n", static_cast<void*>(q), old,
        change);
  // Wraps instead of overflowing over a very long life.
  __atomic_store_n(&p->waitBalance,
                   static_cast<int32_t>(static_cast<uint32_t>(old) + static_cast<uint32_t>(change)),
                   __ATOMIC_RELAXED);
  psMutexUnlock(&p->waitLock);
}

int fifoQreturnMaxQSize(fifoObject* q) { return loadMax(q); }

// Wakes nobody: an insert already blocked sees a raised maximum only after its next wake-up.
void fifoQchangeMaxQSize(fifoObject* q, int change) {
  __atomic_fetch_add(&q->priv->maxSize, change, __ATOMIC_RELAXED);
}

int fifoQinsert(fifoObject* q, void* entry) {
  fifoPrivate* p = q->priv;
  if (pkAcquireMutex(p->producer.mutex) != 0) return 1;
  int rc = p->ring->circQInsert(entry, ringLimit(q));
  while (rc == RC_INDEX_LIMIT) {
    // Cleared before the wait so that an earlier post does not count as new room.
    p->producer.posted = 0;
    TRACE(TR_FIFO, "fifoQinsert(%p): Producer is waiting on consumer\n", static_cast<void*>(q));
    TRACE(TR_JBBFIFO, "fifoQinsert() Thread %lu waiting on queue %p .\n",
          static_cast<unsigned long>(psThreadSelf()), static_cast<void*>(q));
    long s0, us0, s1, us1;
    psGetTimeOfDay(&s0, &us0);
    rc = pkWaitCb(&p->producer);
    if (rc != 0) {
      pkReleaseMutex(p->producer.mutex);
      return rc;
    }
    psGetTimeOfDay(&s1, &us1);
    // Each round is booked separately and negated: a producer blocked for 250 ms takes a balance
    // of 40 to -210.
    fifoQchangeWaitTime(q, -elapsedMs(s0, us0, s1, us1));
    // Waking is no promise of room, so the insert is tried again, with the maximum read afresh.
    rc = p->ring->circQInsert(entry, ringLimit(q));
  }
  pkReleaseMutex(p->producer.mutex);
  // The producer lock is already released here, which keeps the two locks from being held
  // together. A nonzero code from the post comes back with the entry already queued.
  return rc == 0 ? pkPostCb(&p->consumer) : rc;
}

int fifoQinsertB4DT(fifoObject* q, void* entry) {
  fifoPrivate* p = q->priv;
  if (pkAcquireMutex(p->producer.mutex) != 0) return 1;
  int rc = p->ring->circQInsertB4DT(entry);
  pkReleaseMutex(p->producer.mutex);
  return rc == 0 ? pkPostCb(&p->consumer) : rc;
}

int fifoQpush(fifoObject* q, void* entry, int takeLock) {
  fifoPrivate* p = q->priv;
  if (takeLock && pkAcquireMutex(p->producer.mutex) != 0) return 1;
  int rc = p->ring->circQPush(entry);
  if (takeLock) pkReleaseMutex(p->producer.mutex);
  return rc == 0 ? pkPostCb(&p->consumer) : rc;
}

int fifoQgetNextWaitNoTS(fifoObject* q, int returnOnAnyPost) {
  fifoPrivate* p = q->priv;
  int rc = pkAcquireMutex(p->consumer.mutex);
  if (rc != 0) {
    TRACE(TR_FIFO, "fifoQgetNextWaitNoTS(%p): Error %d acquiring mutex.\n", static_cast<void*>(q),
          rc);
    if (pkDoIhaveMutex(p->consumer.mutex)) pkReleaseMutex(p->consumer.mutex);
    return rc;
  }
  // A post left over from before ends the loop at once, without a look at the ring, so even with
  // returnOnAnyPost 0 the take may find nothing.
  while (!p->consumer.posted) {
    rc = pkWaitCb(&p->consumer);
    if (rc != 0) {
      pkReleaseMutex(p->consumer.mutex);
      return rc;
    }
    // A wake-up with an empty ring must clear posted, or the loop would end with no entry to take.
    if (!returnOnAnyPost && p->ring->circQReturnCount() == 0) {
      p->consumer.posted = 0;
      TRACE(TR_FIFO,
            "fifoQgetNextWaitNoTS(%p): Returned from wait but no entries in table; continue to "
            "wait.\n",
            static_cast<void*>(q));
    }
  }
  return RC_OK;
}

int fifoQgetNextWait(fifoObject* q, int returnOnAnyPost) {
  long s0, us0, s1, us1;
  psGetTimeOfDay(&s0, &us0);
  int rc = fifoQgetNextWaitNoTS(q, returnOnAnyPost);
  // The time includes getting the consumer lock; a failed wait is not booked.
  if (rc == 0) {
    psGetTimeOfDay(&s1, &us1);
    fifoQchangeWaitTime(q, elapsedMs(s0, us0, s1, us1));
  }
  return rc;
}

int fifoQgetNextUnlock(fifoObject* q) { return pkReleaseMutex(q->priv->consumer.mutex); }

int fifoQgetNext(fifoObject* q, void** entry) {
  fifoPrivate* p = q->priv;
  int rc = p->ring->circQPop(entry);
  if (rc != 0) {
    pkReleaseMutex(p->consumer.mutex);
    return rc;
  }
  // While entries remain, posted stays set: after one of three is taken, the next consumer goes on
  // without waiting. Clearing it on the last one makes the next consumer block.
  if (p->ring->circQReturnCount() == 0) p->consumer.posted = 0;
  pkReleaseMutex(p->consumer.mutex);
  return pkPostCb(&p->producer);
}

int fifoQget(fifoObject* q, void** entry) {
  for (;;) {
    int rc = fifoQgetNextWait(q, 0);
    if (rc != 0) return rc;
    rc = fifoQgetNext(q, entry);
    if (rc != 0) return rc;
    // A bare consumer post can end the wait on an empty queue; the take then stores null and
    // clears posted, and the loop waits again.
    if (*entry != nullptr) return RC_OK;
  }
}

int fifoQFlushing(fifoObject* q, void** entry) { return q->priv->ring->circQPop(entry); }

// Takes no queue lock, so another consumer may remove the entry before the caller uses it.
void* fifoQreturnIndex0(fifoObject* q) {
  void* top = nullptr;
  return q->priv->ring->circQReturnTop(&top) == 0 ? top : nullptr;
}

void fifoQdump(fifoObject* q) { q->priv->ring->circQDump(); }

int fifoQreturnNumEntries(fifoObject* q) { return q->priv->ring->circQReturnCount(); }

int fifoQpostProducer(fifoObject* q) { return pkPostCb(&q->priv->producer); }

int fifoQpostConsumer(fifoObject* q) { return pkPostCb(&q->priv->consumer); }

const fifoObject kOperations = {
    .fifoQreturnWaitTime = fifoQreturnWaitTime,
    .fifoQchangeWaitTime = fifoQchangeWaitTime,
    .fifoQreturnMaxQSize = fifoQreturnMaxQSize,
    .fifoQchangeMaxQSize = fifoQchangeMaxQSize,
    .fifoQinsert = fifoQinsert,
    .fifoQinsertB4DT = fifoQinsertB4DT,
    .fifoQpush = fifoQpush,
    .fifoQget = fifoQget,
    .fifoQgetNextWait = fifoQgetNextWait,
    .fifoQgetNextWaitNoTS = fifoQgetNextWaitNoTS,
    .fifoQgetNextUnlock = fifoQgetNextUnlock,
    .fifoQgetNext = fifoQgetNext,
    .fifoQFlushing = fifoQFlushing,
    .fifoQreturnIndex0 = fifoQreturnIndex0,
    .fifoQdump = fifoQdump,
    .fifoQreturnNumEntries = fifoQreturnNumEntries,
    .fifoQpostProducer = fifoQpostProducer,
    .fifoQpostConsumer = fifoQpostConsumer,
    .priv = nullptr,
};

// What newfifoObject has built so far, for undoing a partial build.
enum class Built { nothing, waitLock, producer, consumer, ring };

// Undoes the build in reverse; the comparisons rely on Built listing the steps in build order.
// With Built::producer, the producer bundle and waitLock go, then the block.
void destroy(fifoBlock* b, Built built) {
  fifoPrivate* p = &b->priv;
  if (built >= Built::ring) {
    // The ring was constructed in rvqMalloc memory, so its destructor is called by hand before the
    // free.
    p->ring->~circQ();
    rvqFree(p->ring, trSrcFile, __LINE__);
  }
  if (built >= Built::consumer) pkDeleteCb(&p->consumer);
  if (built >= Built::producer) pkDeleteCb(&p->producer);
  if (built >= Built::waitLock) psMutexDestroy(&p->waitLock);
  rvqFree(b, trSrcFile, __LINE__);
}

}  // namespace

fifoObject* newfifoObject() {
  fifoBlock* b = static_cast<fifoBlock*>(rvqMalloc(sizeof(fifoBlock), trSrcFile, __LINE__));
  if (b == nullptr) return nullptr;
  b->obj = kOperations;
  b->obj.priv = &b->priv;
  memset(&b->priv, 0, sizeof b->priv);
  fifoPrivate* p = &b->priv;
  p->maxSize = FIFO_DEFAULT_MAX;
  if (psMutexInit(&p->waitLock, nullptr) != 0) return destroy(b, Built::nothing), nullptr;
  if (pkInitCb(&p->producer, 0) != 0) return destroy(b, Built::waitLock), nullptr;
  if (pkInitCb(&p->consumer, 0) != 0) return destroy(b, Built::producer), nullptr;
  void* mem = rvqMalloc(sizeof(circQ), trSrcFile, __LINE__);
  if (mem == nullptr) return destroy(b, Built::consumer), nullptr;
  p->ring = new (mem) circQ();
  // The constructor has run even when circQInit fails, so the ring counts as built and is
  // destroyed too.
  if (p->ring->circQInit(FIFO_RING_SLOTS) != 0) return destroy(b, Built::ring), nullptr;
  return &b->obj;
}

void deletefifoObject(fifoObject* q) {
  if (q == nullptr) return;
  // Takes only a record that newfifoObject returned, not a copy of one, and no thread may still be
  // using the queue.
  destroy(reinterpret_cast<fifoBlock*>(q), Built::ring);
}
