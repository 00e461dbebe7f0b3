/*
 * Runs the thread that watches a backup operation from start to end and adjusts its number of
 * threads. It first waits until a consumer and a producer have started or the operation is
 * aborted, then loops, waking at each tick or when another thread's end is posted. Each pass looks
 * for the end of the work or the loss of the consumers and wakes the queues' waiters; after enough
 * ticks it also compares wait times and queue heads to add or retire threads. The clean-up routine
 * registered at the start frees the monitor and sets the finished flag as its last step.
 */
#include "common/ba/pipeline/baperformancemonitor.h"

#include <new>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/status/taskstatus.h"
#include "common/mem/rvqmem.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/fifo.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr int kTickMs = 1000;
constexpr int kEvalDivisor = 5;
constexpr int kQueueSizeStep = 3;
constexpr int kCleanupRounds = 5;
constexpr int kWaitTimeShare = 8;  // share of a wait time an evaluation takes off

// The head entry as remembered between evaluations: none for an empty queue
// or a death token.
void* rememberedHead(fifoObject* q) {
  // The pointer is only compared at the next evaluation, never followed, so it does not matter if
  // the entry has been taken and freed by then.
  void* h = q->fifoQreturnIndex0(q);
  return h == BAC_DEATH_TOKEN ? nullptr : h;
}

// One tick, or less when a thread object's end posts done first.
void waitTick(conditionBundle* done) {
  if (pkAcquireMutex(done->mutex) == 0) {
    // Testing posted under the mutex catches a post made before this wait; clearing it afterwards
    // lets the next tick sleep again.
    if (!done->posted) pkTimedWaitCb(done, kTickMs);
    done->posted = 0;
    pkReleaseMutex(done->mutex);
  } else {
    psThreadDelay(kTickMs);
  }
}

}  // namespace

// Integer division: 60 gives 12 ticks, while 4 gives 0 and is raised to 1.
int32_t bapmEvalTicks(int32_t waitSecs) {
  int32_t t = waitSecs / kEvalDivisor;
  return t < 1 ? 1 : t;
}

int callDoMThread2(void* arg) { return DccBaPerformanceMonitor::DoThread(arg); }

void callMCleanup2(void* monitor) { DccBaPerformanceMonitor::Cleanup(monitor); }

int DccBaPerformanceMonitor::DoThread(void* arg) {
  DccBaPerformanceMonitor* m = new (std::nothrow) DccBaPerformanceMonitor;
  if (m == nullptr) {
    // Run normally frees the argument, so it must be freed here when no monitor exists to do so.
    dsFree(arg);
    return RC_NO_MEMORY;
  }
  return m->Run(arg);
}

int DccBaPerformanceMonitor::Run(void* arg) {
  bacThreadArg* a = static_cast<bacThreadArg*>(arg);
  baCP = a->baCP;
  // Wait times are signed milliseconds: a waitSecs of 60 gives the limits 60000 and -60000.
  consumerThreshold = a->waitSecs * 1000;
  producerThreshold = -a->waitSecs * 1000;
  evalTicks = bapmEvalTicks(a->waitSecs);
  isBaCFinishedP = a->isBaCFinishedP;
  threadMgr = a->threadMgr;
  baSpecQ = a->baSpecQ;
  dsFree(a);
  // From here on Cleanup deletes this object, so neither Run nor Monitor may do it.
  threadMgr->RegisterCleanUp(threadMgr, callMCleanup2, this);
  for (;;) {
    if ((baCP->bacBoolRequest(BAC_GET_CONSUMER_STARTED) &&
         baCP->bacBoolRequest(BAC_GET_PRODUCER_STARTED)) ||
        baCP->bacBoolRequest(BAC_GET_ABORT_PROCESSING)) {
      baCP->bacBoolRequest(BAC_SET_MONITOR_RUNNING);
      return Monitor();
    }
    // Woken early by any thread object's end.
    waitTick(baCP->bacGetDoneCb());
  }
}

bool DccBaPerformanceMonitor::consumersGone(DccBackupController* baCP, int numConsumers,
                                            int numProducers) {
  if (numConsumers > 0 || numProducers <= 0) return false;
  // A consumer started but not yet counted is on its way: the operation
  // still has one.
  fifoObject* q = nullptr;
  // The iterate request puts the queue into q and returns its index, or a negative number after
  // the last one; the index can skip free slots.
  for (int i = 0; (i = baCP->bacTxnQRequest(&q, BAC_Q_ITERATE, i, nullptr, nullptr)) >= 0; ++i)
    if (baCP->bacTxnQRequest(&q, BAC_Q_CONSUMER_IN_TRANSIT, 0, nullptr, nullptr) > 0) return false;
  return true;
}

// Empties each transaction queue after an abort, handing what is left to post-processing as not
// sent; death tokens are dropped because they are not transactions.
void DccBaPerformanceMonitor::purgeTxnQueues() {
  fifoObject* q = nullptr;
  for (int i = 0; (i = baCP->bacTxnQRequest(&q, BAC_Q_ITERATE, i, nullptr, nullptr)) >= 0; ++i) {
    TRACE(TR_THREAD, "Purging txnQ %p.\n", static_cast<void*>(q));
    void* t = nullptr;
    // Flushing, not fifoQget: a get would wait on an empty queue.
    while (q->fifoQFlushing(q, &t) == 0 && t != nullptr)
      if (t != BAC_DEATH_TOKEN) bacPostProcessDrained(t, RC_TXN_NOT_SENT, baCP);
  }
}

void DccBaPerformanceMonitor::wakeAll() {
  baSpecQ->fifoQpostConsumer(baSpecQ);
  fifoObject* q = nullptr;
  for (int i = 0; (i = baCP->bacTxnQRequest(&q, BAC_Q_ITERATE, i, nullptr, nullptr)) >= 0; ++i) {
    q->fifoQpostProducer(q);
    if (baCP->bacTxnQRequest(&q, BAC_Q_CONSUMER_IN_TRANSIT, 0, nullptr, nullptr) == 0)
      q->fifoQpostConsumer(q);
  }
}

// Judges each transaction queue, then the spec queue. Wait far below zero, or a head unchanged
// since the last evaluation, asks for another thread; wait far above zero retires one.
void DccBaPerformanceMonitor::evaluate(void* lastHead[], void*& lastSpecHead, bool specQWasEmpty) {
  fifoObject* q = nullptr;
  for (int i = 0; (i = baCP->bacTxnQRequest(&q, BAC_Q_ITERATE, i, nullptr, nullptr)) >= 0; ++i) {
    void* head = q->fifoQreturnIndex0(q);
    const int wait = q->fifoQreturnWaitTime(q);
    TRACE(TR_PFM_DETAIL, "txnQ %p: head %p, wait %d\n", static_cast<void*>(q), head, wait);
    // Without a change of threads an eighth is taken off, so old waiting fades: 8000 becomes 7000.
    int takeOff = wait / kWaitTimeShare;
    if (wait < producerThreshold || (head != nullptr && head == lastHead[i])) {
      if (baCP->bacNewCPRequest(BAC_NEW_CONSUMER, q) == 1) {
        q->fifoQchangeMaxQSize(q, kQueueSizeStep);
        // With no producer left on the queue, the added consumer gets its own death token to end
        // it.
        if (baCP->bacTxnQRequest(&q, BAC_Q_PRODUCERS, 0, nullptr, nullptr) < 1) {
          q->fifoQinsert(q, BAC_DEATH_TOKEN);
          baCP->bacTxnQRequest(&q, BAC_Q_CONSUMERS_DEATHTOKEN, 1, nullptr, nullptr);
        }
      }
      takeOff = wait;
    } else if (wait > consumerThreshold &&
               baCP->bacTxnQRequest(&q, BAC_Q_PRODUCERS, 0, nullptr, nullptr) > 0 &&
               baCP->bacTxnQRequest(&q, BAC_Q_CONSUMERS_DEATHTOKEN, 0, nullptr, nullptr) + 1 <
                   baCP->bacTxnQRequest(&q, BAC_Q_CONSUMERS_CREATED, 0, nullptr, nullptr)) {
      q->fifoQchangeMaxQSize(q, -kQueueSizeStep);
      // Counted before the token goes in, so a consumer that takes it at once finds the removal
      // already pending.
      baCP->bacTxnQRequest(&q, BAC_Q_PENDING_REMOVALS, 1, nullptr, nullptr);
      q->fifoQinsert(q, BAC_DEATH_TOKEN);
      const int dt = baCP->bacTxnQRequest(&q, BAC_Q_CONSUMERS_DEATHTOKEN, 1, nullptr, nullptr);
      // Makes adding a consumer harder after a removal, for all queues: with 12 ticks, -60000
      // becomes -72000.
      producerThreshold -= evalTicks * 1000;
      TRACE(TR_THREAD, "numConsumersCreated is %d, numConsumersDeathtoken is %d\n",
            baCP->bacTxnQRequest(&q, BAC_Q_CONSUMERS_CREATED, 0, nullptr, nullptr), dt);
      takeOff = wait;
    }
    q->fifoQchangeWaitTime(q, -takeOff);
    lastHead[i] = rememberedHead(q);
  }
  const int wait = baSpecQ->fifoQreturnWaitTime(baSpecQ);
  if (specQWasEmpty) {
    // More than one producer must be running, so that one remains for later specs.
    if (wait > consumerThreshold && baCP->bacChangeReturnNum(BAC_NUM_PRODUCERS, 0, nullptr) > 1) {
      baSpecQ->fifoQinsert(baSpecQ, BAC_DEATH_TOKEN);
      baSpecQ->fifoQchangeWaitTime(baSpecQ, -wait);
    } else {
      baSpecQ->fifoQchangeWaitTime(baSpecQ, -(wait / kWaitTimeShare));
    }
    lastSpecHead = nullptr;
    return;
  }
  void* head = baSpecQ->fifoQreturnIndex0(baSpecQ);
  // The same spec at the head twice running means no producer has taken it in between.
  if (head != nullptr && head == lastSpecHead) baCP->bacNewCPRequest(BAC_NEW_PRODUCER, nullptr);
  lastSpecHead = head == BAC_DEATH_TOKEN ? nullptr : head;
  baSpecQ->fifoQchangeWaitTime(baSpecQ, -wait);
}

int DccBaPerformanceMonitor::Monitor() {
  void* lastHead[BAPM_MAX_TXNQS] = {};
  void* lastSpecHead = nullptr;
  int ticks = 0;
  bool specQWasEmpty = false;
  // The first pass looks at once without counting a tick: a post made while
  // the monitor was starting was taken by the start-up wait in Run.
  bool first = true;
  for (;;) {
    if (!first) {
      waitTick(baCP->bacGetDoneCb());
      ++ticks;
    }
    first = false;
    const int consumers = baCP->bacChangeReturnNum(BAC_NUM_CONSUMERS, 0, nullptr);
    const int producers = baCP->bacChangeReturnNum(BAC_NUM_PRODUCERS, 0, nullptr);
    void* specHead = baSpecQ->fifoQreturnIndex0(baSpecQ);
    specQWasEmpty = specHead == nullptr;
    TRACE(TR_PFM_DETAIL, "Monitor(): consumers %d, producers %d, spec head %p\n", consumers,
          producers, specHead);
    // One token per producer. While a token is still at the head the queue is not empty, so the
    // next pass adds no second set.
    if (specHead == nullptr && baCP->bacBoolRequest(BAC_GET_ALL_REQUESTS_IN) &&
        baCP->bacChangeReturnNum(BAC_NUM_BA_SPECS, 0, nullptr) < 1 && producers > 0) {
      for (int i = 0; i < producers; ++i) {
        baSpecQ->fifoQinsert(baSpecQ, BAC_DEATH_TOKEN);
        baSpecQ->fifoQpostConsumer(baSpecQ);
      }
    }
    if (consumers == 0) {
      if (producers > 0) {
        if (consumersGone(baCP, consumers, producers)) {
          baCP->bacAbortProcessing();
          purgeTxnQueues();
        }
      } else if (baCP->bacChangeReturnNum(BAC_NUM_PRODUCERS_ENDING, 0, nullptr) > 0) {
        // Producers no longer counted are still ending, so it is too early to check for remaining
        // threads.
        continue;
      } else {
        // The normal way out: no counted threads and no children. Otherwise tokens go into the
        // empty queues to end any thread still waiting there.
        if (threadMgr->AnyChildren(threadMgr) == 0) return 0;
        TRACE(TR_THREAD, "ERROR - lost track of number of threads.\n");
        fifoObject* q = nullptr;
        for (int i = 0; (i = baCP->bacTxnQRequest(&q, BAC_Q_ITERATE, i, nullptr, nullptr)) >= 0;
             ++i)
          if (q->fifoQreturnNumEntries(q) == 0) q->fifoQinsert(q, BAC_DEATH_TOKEN);
        if (baSpecQ->fifoQreturnNumEntries(baSpecQ) == 0)
          baSpecQ->fifoQinsert(baSpecQ, BAC_DEATH_TOKEN);
      }
    }
    wakeAll();
    // Ticks count wake-ups, not seconds, so early posts bring the evaluation forward.
    if (ticks < evalTicks) continue;
    evaluate(lastHead, lastSpecHead, specQWasEmpty);
    ticks = 0;
  }
}

void DccBaPerformanceMonitor::Cleanup(void* monitor) {
  DccBaPerformanceMonitor* m = static_cast<DccBaPerformanceMonitor*>(monitor);
  if (m == nullptr) return;
  // Gives the threads about five seconds to leave, then goes on even if some are still counted.
  for (int i = 0; i < kCleanupRounds; ++i) {
    const int c = m->baCP->bacChangeReturnNum(BAC_NUM_CONSUMERS, 0, nullptr);
    const int p = m->baCP->bacChangeReturnNum(BAC_NUM_PRODUCERS, 0, nullptr);
    if (c == 0 && p == 0) break;
    TRACE(TR_THREAD, "consumers: %d, producers: %d, iteration %d.\n", c, p, i);
    psThreadDelay(kTickMs);
  }
  TRACE(TR_THREAD, "Setting isBaCFinishedP to true\n");
  // Once the flag is set the front end may destroy the controller and its
  // task status at any moment: the flag is set and the loop woken in one
  // step that the loop waits out before it returns, the last touch of either.
  DccTaskStatus* ts = m->baCP->bacGetTaskObject();
  // Copied out because the monitor is deleted before the flag is set.
  int* finished = m->isBaCFinishedP;
  delete m;
  if (ts != nullptr)
    ts->ccFinishLoop(finished);
  else
    __atomic_store_n(finished, 1, __ATOMIC_RELEASE);
}
