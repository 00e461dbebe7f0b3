/*
 * Runs one backup operation as threads joined by queues. bacInit fixes the thread and session
 * limits and starts the first producer and the monitor; bacRequestHandler then copies requested
 * specifications into baSpecQ, and transactions wait for consumers in the queues of txnQTable.
 * Counters and table entries change under bacMutex, while several state flags are read and set
 * without it. Death tokens put into the queues tell the threads to end. The front end waits in
 * bacWaitTillComplete, and the destructor stops what still runs, drains both kinds of queue and
 * frees what the controller owns.
 */
#include "common/ba/pipeline/backupcontroller.h"

#include <chrono>
#include <cstring>
#include <new>

#include "common/ba/pipeline/txnthreads.h"
#include "common/ba/pipeline/walkcalls.h"
#include "common/ba/status/taskletstatus.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/walk/basnap.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/filem/fsstats.h"
#include "common/mem/rvqmem.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/errlog.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = __FILE__;

namespace {

// RESOURCEUTILIZATION 0-10: session threshold, producers, waitSecs.
constexpr bacResourceRow kResourceTable[] = {
    {2, 1, 45}, {1, 0, 45}, {2, 1, 45}, {3, 1, 45}, {3, 1, 30}, {4, 2, 30},
    {4, 2, 20}, {5, 2, 20}, {6, 3, 20}, {7, 3, 20}, {8, 4, 10},
};
constexpr int kResourceRows = sizeof kResourceTable / sizeof kResourceTable[0];
constexpr int kLargeWaitSecs = 10;

constexpr unsigned kFuncMapResourceUtil = 10;  // RESOURCEUTILIZATION above 2
constexpr int kFuncStateImage = 14;
constexpr int kFuncStateNas = 17;
constexpr int kDestroyGraceMs = 2000;
constexpr int kMonitorPollMs = 1000;

bacPostProcessFn gPostProcess = nullptr;
int (*gProducerEntry)(void*) = nullptr;
int (*gConsumerEntry)(void*) = nullptr;

// A null pointer selects the built-in entry, so bacSetThreadEntries(nullptr, nullptr) restores
// both defaults. The pointers are process-wide and read without a lock at each thread start, so a
// change reaches only threads started after it.
int (*producerEntry())(void*) { return gProducerEntry ? gProducerEntry : callDoPThread2; }
int (*consumerEntry())(void*) { return gConsumerEntry ? gConsumerEntry : callDoCThread2; }

// The option counts in units of 1024 bytes: a value of 256 gives 262144. Unset gives 0, the same
// value bacInit passes for the monitor thread.
unsigned stackSizeOption() {
  return TEST_THREADSTACKSIZE.set ? TEST_THREADSTACKSIZE.value * 1024u : 0u;
}

// Reads a counter that bacMutex guards from a path that may not take it
// (the quiesce wait holds the queue's own lock instead).
int32_t loadShared(const int32_t& v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }

}  // namespace

// Without the server function, values above 2 fall back to row 0, as negative ones do with or
// without it. With it, 5 gives a threshold of 4, 2 producers and 30 seconds. Past the table the
// value itself becomes the threshold and half of it the producers: 12 gives 12, 6 and 10 seconds.
bacResourceRow bacResourceUtilRow(int resourceUtil, bool funcMap10) {
  if (!funcMap10 && resourceUtil > 2) resourceUtil = 0;
  if (resourceUtil < 0) resourceUtil = 0;
  if (resourceUtil < kResourceRows) return kResourceTable[resourceUtil];
  return {resourceUtil, resourceUtil / 2, kLargeWaitSecs};
}

// Frees the specification together with everything it points to, so it suits only one whose
// pointers nobody else still uses. The death token is a marker in the queue and not an allocation,
// hence the early return.
void bacFreeSpec(backupSpec* spec) {
  if (spec == nullptr || spec == BAC_DEATH_TOKEN) return;
  if (spec->fileSpec != nullptr) fmDeleteFileSpec(spec->fileSpec);
  for (void* b : spec->buffers)
    if (b != nullptr) dsFree(b);
  if (spec->list != nullptr) delete_LinkedList(spec->list);
  delete spec->fsStats;
  dsFree(spec);
}

void bacSetPostProcess(bacPostProcessFn fn) { gPostProcess = fn; }

// A handler set with bacSetPostProcess replaces the pipeline's own post-processing entirely. The
// default call passes a null first argument, since no session is at hand while a queue is being
// drained.
void bacPostProcessDrained(void* txn, int rc, DccBackupController* baCP) {
  if (gPostProcess != nullptr) {
    gPostProcess(txn, rc, baCP);
    return;
  }
  txnGetPipelineCalls()->tlPostProcessTxnSpec(nullptr, static_cast<txnSpec_t*>(txn), rc, baCP);
}

void bacSetThreadEntries(int (*producer)(void*), int (*consumer)(void*)) {
  gProducerEntry = producer;
  gConsumerEntry = consumer;
}

DccBackupController::DccBackupController()
    : numTxnQs(BAC_MAX_TXNQS),
      numTxnQsUsed(0),
      bacDoneCb{},
      journalP(nullptr),
      taskStatus(nullptr),
      bacRc(0),
      errFileSpec(nullptr),
      sharedSessP(nullptr),
      sessP(nullptr),
      bacMutex(nullptr),
      numProducers(0),
      maxProducerThreads(0),
      numOwnSessProducers(0),
      numProducerSessions(0),
      numConsumers(0),
      waitSecs(0),
      numBaSpecs(0),
      numProducersEnding(0),
      jbbSpecList(nullptr),
      bacInitFlag(0),
      isBaCFinishedP(&ownFinished),
      threadMgr(nullptr),
      txnQTable{},
      deferredTxnQ{},
      baSpecQ(nullptr),
      cloneData(nullptr),
      allRequestsIn(0),
      consumerStarted(0),
      producerStarted(0),
      monitorRunning(0),
      consumerInError(0),
      producerInTransit(0),
      abortProcessing(0),
      countAllSpecs(0),
      idObj(nullptr),
      snapObjP(nullptr),
      vssInProgressCb(nullptr),
      vssSnapshot(nullptr),
      funcState(0),
      vssAuditDir(nullptr),
      sessThreshold(0),
      ownFinished(0) {
  // The walks this controller's producers run reach the pipeline through
  // these calls.
  txnInstallWalkCalls();
  // Only a positive test value counts, and it is capped at BAC_MAX_TXNQS because txnQTable has a
  // fixed number of slots.
  if (TEST_NUMBERTXNQS.set && TEST_NUMBERTXNQS.value > 0)
    numTxnQs = TEST_NUMBERTXNQS.value < BAC_MAX_TXNQS ? static_cast<int32_t>(TEST_NUMBERTXNQS.value)
                                                      : BAC_MAX_TXNQS;
  jbbSpecList = new_LinkedList(
      [](void* e) { DccBackupController::jbbSpecDeleteEntry(static_cast<jbbSpec*>(e)); }, 0);
  pkInitCb(&bacDoneCb, 0);
  bacDoneCb.posted = 1;
  // The mutex exists from construction on, so the requests are safe even on
  // a controller whose bacInit failed early.
  bacMutex = pkCreateMutex();
}

DccBackupController::~DccBackupController() {
  // A thread object still inside bacChangeNumAndPostDone is let out first.
  if (bacDoneCb.mutex != nullptr && pkAcquireMutex(bacDoneCb.mutex) == 0)
    pkReleaseMutex(bacDoneCb.mutex);
  // A controller whose bacInit never got as far as the caller's flag still points at ownFinished,
  // which is 0, so it takes this branch too. Its counts are all 0 then, and nothing is waited for.
  if (__atomic_load_n(isBaCFinishedP, __ATOMIC_ACQUIRE) == 0) {
    // Comes before the tokens, so that a producer sleeping in bacWaitAllRequestsIn wakes up and
    // can go on to its queue.
    markAllRequestsIn();
    int producers = 0;
    int consumers = 0;
    {
      pkMutexGuard g(bacMutex);
      producers = numProducers;
      consumers = numConsumers;
    }
    // The queues are pushed under their own lock: producers and consumers
    // may still be inserting and taking.
    if (baSpecQ != nullptr)
      for (int i = 0; i < producers; ++i) baSpecQ->fifoQpush(baSpecQ, BAC_DEATH_TOKEN, 1);
    {
      pkMutexGuard g(bacMutex);
      for (txnQEntry& e : txnQTable)
        if (e.txnQ != nullptr)
          for (int i = 0; i < e.numQConsumers; ++i) e.txnQ->fifoQpush(e.txnQ, BAC_DEATH_TOKEN, 1);
    }
    TRACE(TR_THREAD, "~DccBackupController(): producers %d, consumers %d, specs queued %d\n",
          producers, consumers, baSpecQ ? baSpecQ->fifoQreturnNumEntries(baSpecQ) : 0);
    if (producers > 0 || consumers > 0 || monitorRunning) psThreadDelay(kDestroyGraceMs);
    // Bounded by the monitor's clean-up, which always sets the flag.
    while (monitorRunning && __atomic_load_n(isBaCFinishedP, __ATOMIC_ACQUIRE) == 0) psThreadDelay(kMonitorPollMs);
  }
  // Whatever the producers left behind is still owned by the queue and is freed here. Tokens among
  // the entries are passed over by bacFreeSpec.
  if (baSpecQ != nullptr) {
    void* e = nullptr;
    while (baSpecQ->fifoQFlushing(baSpecQ, &e) == 0 && e != nullptr)
      bacFreeSpec(static_cast<backupSpec*>(e));
  }
  // Must run while the queues, the mutexes and the task status still exist, because the
  // post-processing of each drained transaction is handed this controller.
  drainQueues();
  journalP = nullptr;
  deletefifoObject(baSpecQ);
  for (txnQEntry& e : txnQTable) {
    if (e.txnQ == nullptr) continue;
    deletefifoObject(e.txnQ);
    if (e.queueCb.mutex != nullptr) pkDeleteCb(&e.queueCb);
    e.txnQ = nullptr;
  }
  fmDeleteFileSpec(errFileSpec);
  if (cloneData != nullptr) {
    sessClearCloneDataPwd(cloneData);
    dsFree(cloneData);
    cloneData = nullptr;
  }
  pkDestroyMutex(bacMutex);
  if (vssInProgressCb != nullptr) {
    pkDeleteCb(vssInProgressCb);
    delete vssInProgressCb;
  }
  delete_LinkedList(jbbSpecList);
  pkDeleteCb(&bacDoneCb);
  if (vssAuditDir != nullptr) dsFree(vssAuditDir);
  // The wrapper stops what snapshots are left and hands its tasklet back to
  // the task status, so it goes first.
  if (const baSnapshotCalls_t* sc = baGetSnapshotCalls(); sc != nullptr && snapObjP != nullptr)
    sc->destroy(snapObjP);
  snapObjP = nullptr;
  delete taskStatus;
  delete_idObject(idObj);
}

// Empties the registered transaction queues and reports every transaction found there as
// RC_TXN_NOT_SENT. Tokens are skipped, since they carry no transaction to post-process.
void DccBackupController::drainQueues() {
  for (txnQEntry& e : txnQTable) {
    if (e.txnQ == nullptr) continue;
    void* t = nullptr;
    while (e.txnQ->fifoQFlushing(e.txnQ, &t) == 0 && t != nullptr)
      if (t != BAC_DEATH_TOKEN) bacPostProcessDrained(t, RC_TXN_NOT_SENT, this);
  }
}

// The first nonzero code wins and stays: after 12, a later 4 changes nothing and returns 0. On a
// return of 1 the controller has taken over the specification and frees it in its destructor; on 0
// it has not kept the pointer, so the specification remains the caller's concern.
int DccBackupController::bacSetRc(int rc, fileSpec_t* spec) {
  int expected = 0;
  if (rc == 0 || !bacRc.compare_exchange_strong(expected, rc)) return 0;
  // Only the thread whose code won stores its specification.
  pkMutexGuard g(bacMutex);
  errFileSpec = spec;
  return 1;
}

int DccBackupController::bacGetRc() { return bacRc; }

// Creates an empty specification when no error has stored one, so callers need no separate case
// for it. The result belongs to the controller and must not be freed by the caller.
fileSpec_t* DccBackupController::bacGetErrorFileSpec() {
  pkMutexGuard g(bacMutex);
  if (errFileSpec == nullptr) errFileSpec = fmNewFileSpec("", "", "");
  return errFileSpec;
}

int DccBackupController::jbbSpecDeleteEntry(jbbSpec* entry) {
  if (entry == nullptr) return 0;
  dsFree(entry->fsName);
  dsFree(entry);
  return 0;
}

void DccBackupController::bacClearNumBaSpecs() {
  pkMutexGuard g(bacMutex);
  numBaSpecs = 0;
  TRACE(TR_THREAD, "bacClearNumBaSpecs(): numBaSpecs 0\n");
}

// Adds the change under bacMutex and returns the new value, so a change of 0 is a plain read.
// Because it takes bacMutex itself, it is called from places that do not hold that mutex. An
// unknown counter gives -1.
int DccBackupController::bacChangeReturnNum(baCtype_t which, int change, char* fsName) {
  pkMutexGuard g(bacMutex);
  switch (which) {
    case BAC_NUM_PRODUCERS: return numProducers += change;
    case BAC_NUM_OWN_SESS_PRODUCERS: return numOwnSessProducers += change;
    case BAC_NUM_PRODUCER_SESSIONS: return numProducerSessions += change;
    case BAC_NUM_CONSUMERS: return numConsumers += change;
    case BAC_NUM_BA_SPECS:
      numBaSpecs += change;
      TRACE(TR_THREAD, "bacChangeReturnNum(): numBaSpecs %d\n", numBaSpecs);
      return numBaSpecs;
    case BAC_NUM_PRODUCERS_ENDING: return numProducersEnding += change;
    case BAC_JBB_SPEC_COUNT: {
      if (fsName == nullptr) {
        TRACE(TR_GENERAL, "bacChangeReturnNum(): Filespace pointer is NULL\n");
        LogInternalFailure("bacChangeReturnNum()", "Filespace pointer is NULL", RC_INVALID_PARM);
        return -1;
      }
      if (jbbSpecList == nullptr) return -1;
      // The replacement entry is built completely before the list is touched, so a failed
      // allocation leaves the old count in place.
      jbbSpec* e = static_cast<jbbSpec*>(dsMalloc(sizeof(jbbSpec)));
      size_t n = strlen(fsName) + 1;
      char* name = e ? static_cast<char*>(dsMalloc(n)) : nullptr;
      if (name == nullptr) {
        dsFree(e);
        return -1;
      }
      memcpy(name, fsName, n);
      e->fsName = name;
      e->count = change;
      // Names are kept once: an existing entry is removed and its count carried over, so a stored
      // 3 with a change of 1 gives a new entry of 4 at the bottom. A name not seen before starts
      // at the change itself.
      for (llNode_t* nd = jbbSpecList->head; nd != nullptr; nd = nd->next) {
        jbbSpec* old = static_cast<jbbSpec*>(nd->data);
        if (strcmp(old->fsName, fsName) == 0) {
          e->count = old->count + change;
          jbbSpecList->llDeleteItem(jbbSpecList, nd);
          break;
        }
      }
      if (jbbSpecList->llInsertAtBottom(jbbSpecList, e) == nullptr) {
        jbbSpecDeleteEntry(e);
        return -1;
      }
      return e->count;
    }
    default: return -1;
  }
}

// The caller holds bacMutex. The null test matters because free slots also hold a null queue, and
// a null argument would otherwise match the first of them.
txnQEntry* DccBackupController::findEntry(fifoObject* q) {
  if (q == nullptr) return nullptr;
  for (txnQEntry& e : txnQTable)
    if (e.txnQ == q) return &e;
  return nullptr;
}

// One entry point for everything that reads or changes the queue table, so that each request is a
// single step under bacMutex. Counter requests add value and return the result, which makes a
// value of 0 a read. A queue not in the table gives -1 for them. Requests that search the table
// write their find through q.
int DccBackupController::bacTxnQRequest(fifoObject** q, baCtype_t which, int value,
                                        DccTxnProducer* producer, fifoObject* newQ) {
  (void)newQ;
  bool quiesce = false;
  conditionBundle* postCb = nullptr;
  int result = -1;
  {
    pkMutexGuard g(bacMutex);
    txnQEntry* e = findEntry(q ? *q : nullptr);
    switch (which) {
      // With value 0 this only looks: it yields the first other queue that is no proxy, and its
      // producer count. With a nonzero value it also claims the queue by raising queueSharing from
      // 0 to 1, so two callers cannot claim the same one. The claim is given back through
      // BAC_Q_SHARING with a negative value. Here q must not be null.
      case BAC_Q_FIND_OTHER:
        for (txnQEntry& o : txnQTable) {
          if (o.txnQ == nullptr || o.txnQ == *q || o.proxyFlag != 0) continue;
          if (value == 0) {
            *q = o.txnQ;
            return o.numQProducers;
          }
          if (o.queueSharing != 0) continue;
          ++o.queueSharing;
          *q = o.txnQ;
          return 1;
        }
        *q = nullptr;
        return -1;
      // Returns the index of the next used slot from value on, so a caller walks the table by
      // passing the last result plus 1. At the end it returns -1 and leaves *q as it was.
      case BAC_Q_ITERATE:
        for (int i = value < 0 ? 0 : value; i < BAC_MAX_TXNQS; ++i)
          if (txnQTable[i].txnQ != nullptr) {
            *q = txnQTable[i].txnQ;
            return i;
          }
        return -1;
      case BAC_Q_REGISTER:
        for (txnQEntry& o : txnQTable) {
          if (o.txnQ != nullptr) continue;
          o = txnQEntry{};
          // The queue pointer is stored only after the bundle has been set up, so a failure here
          // leaves the slot free for a later registration.
          if (pkInitCb(&o.queueCb, 0) != 0) return -1;
          o.txnQ = *q;
          ++numTxnQsUsed;
          return 1;
        }
        return -1;
      // Value 0 takes a parked queue other than *q out of the list; any other value parks *q.
      // Parking is refused with one consumer or none, and also when the list is full.
      case BAC_Q_DEFERRED:
        if (value == 0) {
          for (fifoObject*& d : deferredTxnQ)
            if (d != nullptr && d != *q) {
              *q = d;
              d = nullptr;
              return 1;
            }
          return -1;
        }
        if (numConsumers <= 1) return -1;
        for (fifoObject*& d : deferredTxnQ)
          if (d == nullptr) {
            d = *q;
            return 1;
          }
        return -1;
      // Works on the first table entry alone and answers -1 on every path, so the result says
      // nothing about success. With a producer given, value 0 removes it from the first list place
      // if it stands there, and another value enters it if that place is empty.
      case BAC_Q_PRODUCER_LIST: {
        txnQEntry& first = txnQTable[0];
        if (q == nullptr || first.txnQ == nullptr || *q != first.txnQ) return -1;
        if (producer == nullptr) {
          // The queue lost its last consumer: its producers fill newQ.
          if (newQ != nullptr)
            for (DccTxnProducer* p : first.producerList)
              if (p != nullptr) p->switchTxnQ(newQ);
          return -1;
        }
        if (value == 0) {
          if (first.producerList[0] == producer) first.producerList[0] = nullptr;
        } else if (first.producerList[0] == nullptr) {
          first.producerList[0] = producer;
        }
        return -1;
      }
      default: break;
    }
    if (e == nullptr) return -1;
    switch (which) {
      case BAC_Q_CONSUMERS: return e->numQConsumers += value;
      case BAC_Q_PRODUCERS:
        e->numQProducers += value;
        // Only a decrease that leaves no producer starts the quiesce: going from 1 to 0 does,
        // reading a count that is already 0 does not. The call itself waits until the guard is
        // gone, because quiesceQueue takes bacMutex and may sleep.
        quiesce = value < 0 && e->numQProducers <= 0;
        result = e->numQProducers;
        break;
      case BAC_Q_CONSUMERS_CREATED: return e->numConsumersCreated += value;
      case BAC_Q_CONSUMERS_DEATHTOKEN: return e->numConsumersDeathtoken += value;
      case BAC_Q_CONSUMER_IN_TRANSIT: return e->consumerInTransit += value;
      case BAC_Q_QUIESCED: return e->quiesced += value;
      case BAC_Q_PROXY: return e->proxyFlag += value;
      case BAC_Q_DEFERRED_COUNT: return e->deferredCount += value;
      case BAC_Q_SHARING:
        // Atomic although bacMutex is held, since quiesceQueue reads this count without that
        // mutex.
        __atomic_add_fetch(&e->queueSharing, value, __ATOMIC_RELEASE);
        result = e->queueSharing;
        if (value < 0) {
          if (e->queueCb.mutex != nullptr) postCb = &e->queueCb;
          // The queue's producers are already gone, so each of its consumers gets a token to end
          // on, and the token count is kept in step.
          if (e->quiesced) {
            for (int i = 0; i < e->numQConsumers; ++i)
              e->txnQ->fifoQinsertB4DT(e->txnQ, BAC_DEATH_TOKEN);
            e->numConsumersDeathtoken += e->numQConsumers;
          }
          // Posted under bacMutex: the queue's lock comes after bacMutex, and
          // the quiesce path never holds the queue's lock while it takes
          // bacMutex. Holding bacMutex also keeps the bundle from being
          // deleted meanwhile.
          if (postCb != nullptr) pkPostCb(postCb);
        }
        return result;
      case BAC_Q_PENDING_REMOVALS: return e->pendingRemovals += value;
      // Keeps selfRemovals between 0 and pendingRemovals for steps of 1. With 2 pending and 2
      // already counted, another +1 leaves 2; at 0, a -1 leaves 0.
      case BAC_Q_SELF_REMOVALS:
        if (value > 0 && e->selfRemovals < e->pendingRemovals) e->selfRemovals += value;
        if (value < 0 && e->selfRemovals >= 1) e->selfRemovals += value;
        return e->selfRemovals;
      default: return -1;
    }
  }
  if (quiesce) quiesceQueue(*q);
  return result;
}

// Ends a queue that has lost its last producer: mark it, wait for consumers still forwarding into
// it, then insert the tokens. The entry pointer stays good between the two locked parts because
// entries live in the controller's own array and are released only by the destructor.
void DccBackupController::quiesceQueue(fifoObject* q) {
  txnQEntry* e = nullptr;
  int32_t deferred = 0;
  {
    pkMutexGuard g(bacMutex);
    e = findEntry(q);
    if (e == nullptr) return;
    e->quiesced = 1;
    deferred = e->deferredCount;
    TRACE(TR_THREAD, "quiesce txnQ %p: %d consumers\n", static_cast<void*>(q), e->numQConsumers);
  }
  if (deferred == 0 && e->queueCb.mutex != nullptr) {
    // Wait under the queue's own lock for the consumers forwarding into this
    // queue, then let it go before bacMutex is taken.
    conditionBundle* cb = &e->queueCb;
    if (pkAcquireMutex(cb->mutex) == 0) {
      // bacMutex must not be held in this wait, because the BAC_Q_SHARING request that lowers the
      // count needs it. The count is tested again after every wake-up, so an early or stale post
      // does no more than repeat the loop.
      while (loadShared(e->queueSharing) > 0) {
        if (!cb->posted) pkWaitCb(cb);
        cb->posted = 0;
      }
      pkReleaseMutex(cb->mutex);
    }
  }
  pkMutexGuard g(bacMutex);
  int tokens = 1;
  // A consumer still being started needs a token as well: 3 consumers and one in transit make 4.
  // With deferred work outstanding, a single token is inserted.
  if (deferred == 0) tokens = e->numQConsumers + (e->consumerInTransit != 0 ? 1 : 0);
  e->numConsumersDeathtoken += tokens;
  for (int i = 0; i < tokens; ++i) q->fifoQinsertB4DT(q, BAC_DEATH_TOKEN);
  if (e->queueCb.mutex != nullptr) pkDeleteCb(&e->queueCb);
}

void DccBackupController::markAllRequestsIn() {
  {
    // The flag changes under the lock, so a waiter cannot test it, miss the notification and then
    // sleep through its full time.
    std::lock_guard<std::mutex> g(allInLock);
    allRequestsIn = 1;
  }
  allInCv.notify_all();
}

// Returns 1 at once when the requests are already in, and 0 only when the time runs out with the
// flag still clear.
int DccBackupController::bacWaitAllRequestsIn(int ms) {
  std::unique_lock<std::mutex> g(allInLock);
  return allInCv.wait_for(g, std::chrono::milliseconds(ms), [this] { return allRequestsIn != 0; })
             ? 1
             : 0;
}

// Getters return the flag and setters 1, while the clear request returns 0. Any code not listed
// reads allRequestsIn. None of this takes bacMutex.
int DccBackupController::bacBoolRequest(baCtype_t which) {
  switch (which) {
    case BAC_SET_ALL_REQUESTS_IN: markAllRequestsIn(); return 1;
    case BAC_GET_CONSUMER_STARTED: return consumerStarted;
    case BAC_SET_CONSUMER_STARTED: consumerStarted = 1; return 1;
    case BAC_GET_PRODUCER_STARTED: return producerStarted;
    case BAC_SET_PRODUCER_STARTED: producerStarted = 1; return 1;
    case BAC_GET_MONITOR_RUNNING: return monitorRunning;
    case BAC_SET_MONITOR_RUNNING: monitorRunning = 1; return 1;
    case BAC_CLEAR_PRODUCER_IN_TRANSIT: producerInTransit = 0; return 0;
    case BAC_SET_CONSUMER_IN_ERROR: consumerInError = 1; return 1;
    case BAC_SET_ABORT_PROCESSING: abortProcessing = 1; return 1;
    case BAC_GET_ABORT_PROCESSING: return abortProcessing;
    case BAC_GET_FINISHED: return __atomic_load_n(isBaCFinishedP, __ATOMIC_ACQUIRE);
    case BAC_GET_COLLOCATE: return (bacInitFlag & BAC_INIT_COLLOCATE) ? 1 : 0;
    case BAC_GET_WAIT_ALL_REQUESTS: return (bacInitFlag & BAC_INIT_WAIT_ALL_REQUESTS) ? 1 : 0;
    default: return allRequestsIn;
  }
}

// Asks for one more thread and returns 1 if it was started. A 0 covers refusal by a limit as well
// as a failed start.
int DccBackupController::bacNewCPRequest(baCtype_t which, fifoObject* q) {
  if (abortProcessing) return 0;
  const bool threadsOK = taskStatus == nullptr || taskStatus->ccNewThreadsOK();
  if (which == BAC_NEW_PRODUCER) {
    Sess_o* sess = nullptr;
    {
      pkMutexGuard g(bacMutex);
      if (numProducers >= maxProducerThreads || producerInTransit ||
          (bacInitFlag & BAC_INIT_NO_MORE_PRODUCERS) || !threadsOK || consumerInError)
        return 0;
      if (sharedSessP == nullptr && getnumServerSessions() >= sessThreshold) return 0;
      // Set in the same locked step as the checks, so two callers cannot both pass them. It blocks
      // further producers until BAC_CLEAR_PRODUCER_IN_TRANSIT or a failed start resets it.
      producerInTransit = 1;
      // A null session goes to the thread while producers with their own session are fewer than
      // allowed; after that the shared session is used. With 2 allowed, the choice is null at a
      // count of 1 and shared at 2.
      sess = numOwnSessProducers < numProducerSessions ? nullptr : sharedSessP;
    }
    char name[] = "B/A Txn Producer";
    if (bacStartThread(producerEntry(), name, sess, nullptr, nullptr, stackSizeOption()) != 0) {
      producerInTransit = 0;
      return 0;
    }
    return 1;
  }
  if (which != BAC_NEW_CONSUMER) return 0;
  {
    pkMutexGuard g(bacMutex);
    txnQEntry* e = findEntry(q);
    const int open = getnumServerSessions();
    TRACE(TR_THREAD, "bacNewCPRequest(): sessions %d, threshold %d, in transit %d, in error %d\n",
          open, sessThreshold, e ? e->consumerInTransit : 0, consumerInError.load());
    // The transit count limits each queue to one consumer being started at a time. Sessions are
    // compared with the threshold directly: with a threshold of 4 and 4 open, no consumer is
    // added.
    if (e == nullptr || open >= sessThreshold || e->consumerInTransit != 0 || consumerInError ||
        (bacInitFlag & BAC_INIT_COLLOCATE) || !threadsOK)
      return 0;
    ++e->consumerInTransit;
  }
  char name[] = "B/A Txn Consumer";
  if (bacStartThread(consumerEntry(), name, nullptr, nullptr, q, stackSizeOption()) != 0) {
    pkMutexGuard g(bacMutex);
    // The lock was released for the start, so the entry is looked up again before its transit
    // count is taken back.
    if (txnQEntry* e = findEntry(q)) --e->consumerInTransit;
    return 0;
  }
  return 1;
}

// The argument block copies the controller's present settings, so the queue, flags, session data
// and snapshot object must be in place before a start; later changes do not reach that thread's
// block. It is freed here only when the start fails, otherwise it is left to the thread. Without a
// thread manager the result is -1.
int DccBackupController::bacStartThread(int (*entry)(void*), char* name, Sess_o* sess,
                                        Sess_o* shareSess, fifoObject* q, unsigned stackSize) {
  if (threadMgr == nullptr) return -1;
  bacThreadArg* a = static_cast<bacThreadArg*>(dsMalloc(sizeof(bacThreadArg)));
  if (a == nullptr) return RC_NO_MEMORY;
  *a = bacThreadArg{this,    threadMgr,  sess,          sessP,       shareSess,
                    cloneData, q,        baSpecQ,       isBaCFinishedP, waitSecs,
                    bacInitFlag, idObj,  journalP,      snapObjP};
  int rc = threadMgr->BeginNamedThread(threadMgr, entry, a, nullptr, name, stackSize);
  if (rc != 0) dsFree(a);
  return rc;
}

void DccBackupController::bacSetOutputObject(DccStatusOutput* out, int a, int b, int c) {
  if (taskStatus != nullptr) taskStatus->ccSetOutputObject(out, a, b, c);
}

// Call once, before any request is queued. The caller's finishedFlag is set to 0 and used from
// then on, also by the destructor, so it must outlive the controller. After a failure the members
// created so far stay for the destructor to release.
int DccBackupController::bacInit(Thread_o* mgr, int* finishedFlag, Sess_o* sess,
                                 Sess_o* sharedSess, int initFlag, int resourceUtil,
                                 cliFuncState_t state, int countAll) {
  bacInitFlag = static_cast<unsigned>(initFlag);
  // A threshold below 2 leaves room for one session only: a single producer is allowed, on the
  // shared session or, if none was given, on the front end's.
  if (getsessionThreshold() < 2) {
    bacInitFlag &= ~BAC_INIT_OWN_CONSUMER_SESS;
    if (sharedSess == nullptr) sharedSess = sess;
    maxProducerThreads = 1;
    numProducerSessions = 1;
    waitSecs = BAC_SINGLE_SESS_WAIT;
    sessThreshold = getsessionThreshold();
  } else {
    const bool map10 =
        sess != nullptr && sess->sessTestFuncMap != nullptr &&
        sess->sessTestFuncMap(sess, kFuncMapResourceUtil) != 0;
    const bacResourceRow row = bacResourceUtilRow(resourceUtil, map10);
    setsessionThreshold(row.sessThreshold);
    sessThreshold = row.sessThreshold;
    maxProducerThreads = numProducerSessions = row.producers;
    waitSecs = row.waitSecs;
    // Caps the threads but leaves numProducerSessions at the table's value. The test settings
    // below come later and therefore override both the cap and the table.
    if (state == kFuncStateImage || state == kFuncStateNas) maxProducerThreads = 1;
    if (TEST_SESSTHRESHOLD.set && TEST_SESSTHRESHOLD.value) {
      sessThreshold = static_cast<int32_t>(TEST_SESSTHRESHOLD.value);
      setsessionThreshold(sessThreshold);
    }
    if (TEST_TIMEOUT.set && TEST_TIMEOUT.value) waitSecs = static_cast<int32_t>(TEST_TIMEOUT.value);
    if (TEST_MAXPRODUCERS.set && TEST_MAXPRODUCERS.value)
      maxProducerThreads = static_cast<int32_t>(TEST_MAXPRODUCERS.value);
  }
  sharedSessP = sharedSess;
  sessP = sess;
  // The sessions the threads make for themselves take over the front end's
  // sign-on data: its credentials, its policy and its generated encryption
  // key, so that every object of the operation is enciphered with the key
  // its insert carries.
  if (cloneData == nullptr && sess != nullptr && sess->sessExtractCloneData != nullptr)
    cloneData = sess->sessExtractCloneData(sess);
  *finishedFlag = 0;
  isBaCFinishedP = finishedFlag;
  // The user and group name cache every thread of the operation shares; the
  // walk needs it to tell a file's owner.
  if (idObj == nullptr) idObj = new_idObject();
  threadMgr = mgr;
  countAllSpecs = countAll;
  // No journal daemon on this platform: journalP stays null and every
  // journal path is skipped.
  vssInProgressCb = new (std::nothrow) conditionBundle{};
  if (vssInProgressCb != nullptr && pkInitCb(vssInProgressCb, 0) == 0) vssInProgressCb->posted = 1;
  baSpecQ = newfifoObject();
  taskStatus = new (std::nothrow) DccTaskStatus(sess, 1);
  funcState = state;
  if (baSpecQ == nullptr || taskStatus == nullptr || bacMutex == nullptr ||
      vssInProgressCb == nullptr || vssInProgressCb->mutex == nullptr)
    return RC_NO_MEMORY;
  if (TEST_PRODNOWAITFORALLREQ.set)
    TRACE(TR_THREAD, "bacInit(): producers do not wait for all requests\n");
  else
    bacInitFlag |= BAC_INIT_WAIT_ALL_REQUESTS;
  int rc = taskStatus->ccInitTaskStatus(funcState, nullptr, nullptr);
  if (rc != 0) return rc;
  // One snapshot wrapper per operation; its plug-in reports go to this
  // operation's status. Producers that wait for every request take the
  // snapshots as one coordinated set.
  // Without the snapshot calls installed there is no wrapper.
  if (const baSnapshotCalls_t* sc = baGetSnapshotCalls(); sc != nullptr && snapObjP == nullptr) {
    snapObjP = sc->create(taskStatus, DccTaskletStatus::ccBackStatusCallbackInterface,
                          (bacInitFlag & BAC_INIT_WAIT_ALL_REQUESTS) ? 1 : 0);
    if (snapObjP == nullptr) return RC_NO_MEMORY;
  }
  // Set before the start, so bacNewCPRequest adds no second producer while the first is coming up.
  // This start skips the limits: even a table row with 0 producers, as for a value of 1, gets this
  // one.
  producerInTransit = 1;
  char pname[] = "B/A Txn Producer";
  if (bacStartThread(producerEntry(), pname, sharedSess, nullptr, nullptr, stackSizeOption()) != 0)
    return RC_NO_MEMORY;
  char mname[] = "B/A Performance";
  if (bacStartThread(callDoMThread2, mname, sharedSess, nullptr, nullptr, 0) != 0)
    return RC_NO_MEMORY;
  return 0;
}

// Queues a copy of the structure, but the pointers in it are shared with the caller's, not
// duplicated. If the insert fails, only the copied structure is freed and what it points to is
// untouched.
int DccBackupController::bacRequestHandler(Sess_o* sess, backupSpec* spec) {
  (void)sess;
  if (spec == nullptr || baSpecQ == nullptr) return RC_INVALID_PARM;
  backupSpec* copy = static_cast<backupSpec*>(dsMalloc(sizeof(backupSpec)));
  if (copy == nullptr) return RC_NO_MEMORY;
  *copy = *spec;
  // The count, the controller pointer and the snapshot step all come before the insert, because a
  // producer may take the copy as soon as it is queued.
  if (journalP != nullptr || spec->groupLeader != nullptr || countAllSpecs != 0) {
    copy->controller = this;
    bacChangeReturnNum(BAC_NUM_BA_SPECS, 1, nullptr);
  }
  int rc = 0;
  if (bacInitFlag & BAC_INIT_WAIT_ALL_REQUESTS) {
    rc = BacHandleSnapshotPreProcess(copy);
    TRACE(TR_THREAD, "bacRequestHandler(): snapshot pre-processing %d\n", rc);
  }
  int qrc = baSpecQ->fifoQinsert(baSpecQ, copy);
  if (qrc != 0) {
    dsFree(copy);
    return qrc;
  }
  // The specification is queued whatever the snapshot step returned, and that step's code is what
  // the caller receives.
  return rc;
}

int DccBackupController::BacHandleSnapshotPreProcess(backupSpec* spec) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Snapshot pre-processing: only a controller that holds a snapshot object
  // and a session, whose options decide, prepares the volumes of what it queues.
  if (snapObjP == nullptr || sessP == nullptr) return 0;
  return baHandleSnapshotPreProcess(snapObjP, spec, sessP);
}

int DccBackupController::bacWaitTillComplete(int printFinalStats) {
  if (taskStatus == nullptr) return RC_NO_MEMORY;
  // Read before the message loop, so the result depends on whether all requests were in when the
  // call began. If they were not, the loop's code is returned, with RC_CONTINUE turned into 0, and
  // neither the final statistics nor bacRc are given.
  const int allIn = allRequestsIn;
  int rc = taskStatus->ccMsgLoop(isBaCFinishedP, 1);
  if (rc == RC_ABORT) bacSetRc(RC_ABORT, nullptr);
  if (rc == RC_NO_MEMORY) return rc;
  if (vssAuditDir != nullptr && vssAuditDir[0] != '\0')
    TRACE(TR_THREAD, "bacWaitTillComplete(): audit directory %s left\n", vssAuditDir);
  if (__atomic_load_n(isBaCFinishedP, __ATOMIC_ACQUIRE) == 0 || allIn == 0)
    return rc == RC_CONTINUE ? 0 : rc;
  if (printFinalStats) taskStatus->ccFinalStats();
  return bacRc;
}

void DccBackupController::bacAbortProcessing() {
  int expected = 0;
  // The exchange lets just one caller pass the abort on to the task status, however many threads
  // ask for it.
  if (abortProcessing.compare_exchange_strong(expected, 1) && taskStatus != nullptr)
    taskStatus->ccSetAbortFlag(1);
}

int DccBackupController::bacAcquireVssInProgressMutex() {
  return vssInProgressCb ? pkAcquireMutex(vssInProgressCb->mutex) : -1;
}

void DccBackupController::bacReleaseVssInProgressMutex() {
  if (vssInProgressCb) pkReleaseMutex(vssInProgressCb->mutex);
}

// The bundle starts out posted, so the first waiter passes at once and clears the mark; the next
// one sleeps until a post. Callers take the mutex with bacAcquireVssInProgressMutex first.
int DccBackupController::bacWaitVssInProgressCondition() {
  int rc = 0;
  while (vssInProgressCb && !vssInProgressCb->posted) rc = pkWaitCb(vssInProgressCb);
  if (vssInProgressCb) vssInProgressCb->posted = 0;
  return rc;
}

int DccBackupController::bacPostVssInProgressCondition() {
  return vssInProgressCb ? pkPostCb(vssInProgressCb) : -1;
}

void DccBackupController::setVssAuditDirectory(char* dir) {
  if (dir == nullptr || dir[0] == '\0') return;
  size_t n = strlen(dir) + 1;
  // Copied before the old text is freed, so a failed allocation keeps the earlier directory. An
  // empty or null argument does not clear it.
  char* copy = static_cast<char*>(dsMalloc(n));
  if (copy == nullptr) return;
  memcpy(copy, dir, n);
  if (vssAuditDir != nullptr) dsFree(vssAuditDir);
  vssAuditDir = copy;
}

void DccBackupController::bacPostDone() { pkPostCb(&bacDoneCb); }

// Changes the count and posts under one hold of the bundle's mutex, so a thread woken by the post
// finds the new count. It also lets the destructor wait for a thread still in here. The mutex is
// taken before bacMutex, so nobody may call this while holding bacMutex.
void DccBackupController::bacChangeNumAndPostDone(baCtype_t which, int change) {
  if (pkAcquireMutex(bacDoneCb.mutex) != 0) {
    bacPostDone();
    bacChangeReturnNum(which, change, nullptr);
    return;
  }
  bacChangeReturnNum(which, change, nullptr);
  bacDoneCb.posted = 1;
  psSignalCondition(&bacDoneCb.cond);
  pkReleaseMutex(bacDoneCb.mutex);
}

void DccBackupController::Cleanup(void* controller) {
  delete static_cast<DccBackupController*>(controller);
}
