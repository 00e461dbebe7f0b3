/*
 * Runs the two kinds of worker threads between the backup request queue and the server. A producer
 * takes specs from the controller's queue and has the walk turn them into transactions on a
 * transaction queue; a consumer takes those, sends them and settles them by their results. Both
 * sign on or share a session, count themselves with the controller and undo that in their
 * destructors. A death token in a queue tells its reader to end. When storage runs full, a
 * consumer passes its transaction to another consumer or queue, or leaves it parked for one that
 * finishes later.
 */
#include "common/ba/pipeline/txnthreads.h"

#include <new>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/pipeline/jnlclient.h"
#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/pipeline/txnspecial.h"
#include "common/ba/status/taskletstatus.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/badispatch.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned char SESS_BOOL_WORKER = 58;  // a worker thread's own session
constexpr int NEW_QUEUE_SIZE_CUT = 100000;       // an insert waits while one transaction is queued
constexpr unsigned LARGE_BUFF_DISKBUFFSIZE = 31;  // above: large communication buffers

// The walk's backup object and request dispatch, and the consumer's real
// transaction object and flush.
const txnPipelineCalls_t kDefaultCalls = {
    .baNewBackupObj = baNewBackupObj,
    .baSetTxnQ =
        [](backupPrivObject_t* bo, fifoObject* txnQ, idObject_t* idObj, DccPISnapshot*) {
          if (bo == nullptr || bo->producer == nullptr) return;
          tlSetTxnQ(bo->producer, txnQ);
          // The walk tells a file's owner through the producer's name cache.
          if (idObj != nullptr) tlSetIdObject(bo->producer, idObj);
        },
    .baDeleteBackupObj = baDeleteBackupObj,
    .baRequestHandler = baRequestHandler,
    .tlNewConsumerTxn = tlNewConsumerTxn,
    .tlDeleteConsumerTxn = tlDeleteConsumerTxn,
    .tlSend = tlSend,
    .tlPostProcessTxnSpec = [](txnConsumerObject_t* ctxn, txnSpec_t* txn, int rc,
                               DccBackupController* baCP) {
      tlPostProcessTxnSpec(ctxn, txn, rc, baCP);
    },
    .tlReportFailedObjects = tlReportFailedObjects,
    .tlIsErrorNoSpace = tlIsErrorNoSpace,
};

txnPipelineCalls_t calls = kDefaultCalls;

constexpr int kTxnTypeMonitor = 12;
constexpr int32_t kBackTypeMailServer = 34;
constexpr int32_t kBackTypeDatabase = 35;
constexpr cliFuncState_t kFuncDbBackup = 39;
constexpr cliFuncState_t kFuncDbRestore = 40;
constexpr cliFuncState_t kFuncShadowCopyBackup = 42;

// The consumer's own senders unless a test installs others: a front end
// needs no set-up to run image, NAS, mail-server, database or monitor work.
txnSpecialSenders_t senders = *txnSpecialSenders();

// A marker address, not a transaction: compare it, never follow it.
txnSpec_t* const DEATH = static_cast<txnSpec_t*>(BAC_DEATH_TOKEN);

bool isImageWork(const txnSpec_t* t) {
  return t->funcSpec != nullptr && t->funcSpec->imageFlag != 0 && t->funcSpec->type1Flag == 0;
}

// Frees what a producer took from the backup spec queue; the controller keeps the
// file specification when it took it with the failure.
void freeSpec(backupSpec* spec, bool fileSpecTaken) {
  if (fileSpecTaken) spec->fileSpec = nullptr;
  bacFreeSpec(spec);
}

// How a thread's own session signs on. One made from the front end's sign-on
// data shares the front end's policy object and options, loaded before the
// operation began: it only logs on, for a reload would replace the classes
// the other threads are binding against. One without that data has a policy
// object of its own and loads it.
sessLoadPolicy_t workerSignOn(const bacThreadArg& a) {
  return a.cloneData != nullptr ? SESS_CHECK_ONLY : SESS_LOAD_POLICY;
}

Sess_o* newWorkerSession(const bacThreadArg& a) {
  Sess_o* front = a.frontSess != nullptr ? a.frontSess : a.shareSess;
  clientOptions* opts = front != nullptr ? sessGetOptions(front) : nullptr;
  if (opts == nullptr) return nullptr;
  Sess_o* s = new_SessionObject(opts, 1);
  if (s == nullptr) return nullptr;
  if (a.cloneData != nullptr) sessCopyCloneData(s, a.cloneData);
  sessSetBool(s, SESS_BOOL_WORKER, 1);
  return s;
}

void callPCleanup2(void* obj) { delete static_cast<DccTxnProducer*>(obj); }
void callCCleanup2(void* obj) { delete static_cast<DccTxnConsumer*>(obj); }

// Runs a thread object; the thread manager deletes it when the thread ends,
// a thread started without one deletes it here.
template <typename T>
int runThread(void* arg, void (*cleanup)(void*)) {
  bacThreadArg* a = static_cast<bacThreadArg*>(arg);
  T* obj = new (std::nothrow) T();
  // Run frees the thread argument itself; without an object Run never starts, so it has to be
  // freed here.
  if (obj == nullptr) {
    if (a != nullptr) {
      a->baCP->bacAbortProcessing();
      dsFree(a);
    }
    return RC_NO_MEMORY;
  }
  Thread_o* mgr = a->threadMgr;
  // Registered before Run, so the object is also deleted when the thread ends inside it. The
  // destructor carries the closing counts, so it has to run once per object, by one of the two
  // ways.
  if (mgr != nullptr) mgr->RegisterCleanUp(mgr, cleanup, obj);
  int rc = obj->Run(arg);
  if (mgr == nullptr) cleanup(obj);
  return rc;
}

}  // namespace

void txnSetPipelineCalls(const txnPipelineCalls_t* c) {
  calls = c != nullptr ? *c : kDefaultCalls;
  if (c == nullptr) {
    bacSetPostProcess(nullptr);
    return;
  }
  // The controller settles specs through the installed table too. It has no consumer transaction,
  // hence the null; the lambda reads calls when it runs, not a copy from now.
  bacSetPostProcess([](void* txn, int rc, DccBackupController* baCP) {
    calls.tlPostProcessTxnSpec(nullptr, static_cast<txnSpec_t*>(txn), rc, baCP);
  });
}
const txnPipelineCalls_t* txnGetPipelineCalls() { return &calls; }

void txnSetSpecialSenders(const txnSpecialSenders_t* s) {
  senders = s != nullptr ? *s : *txnSpecialSenders();
}

int callDoPThread2(void* arg) { return runThread<DccTxnProducer>(arg, callPCleanup2); }
int callDoCThread2(void* arg) { return runThread<DccTxnConsumer>(arg, callCCleanup2); }

// ---- producer ----

int DccTxnProducer::Run(void* arg) {
  bacThreadArg* a = static_cast<bacThreadArg*>(arg);
  baCP = a->baCP;
  baSpecQ = a->baSpecQ;
  idObj = a->idObj;
  jnlSessPipe = a->journalP;
  snapObjP = a->snapObjP;
  // n counts this producer too. The first, n = 1, must end up with a session and falls back to the
  // front end's; with n = 2 a failed sign-on just ends this thread and leaves the work to the
  // other.
  const int n = baCP->bacChangeReturnNum(BAC_NUM_PRODUCERS, 1, nullptr);
  baCP->bacBoolRequest(BAC_SET_PRODUCER_STARTED);

  if (a->sess == nullptr) {
    Sess_o* own = newWorkerSession(*a);
    if (own == nullptr) {
      baCP->bacAbortProcessing();
      dsFree(a);
      return -1;
    }
    int rc = CheckSession(own, workerSignOn(*a));
    if (rc == 0) {
      sessP = own;
      baCP->bacChangeReturnNum(BAC_NUM_OWN_SESS_PRODUCERS, 1, nullptr);
    } else if (n > 1) {
      delete_SessionObject(own);
      dsFree(a);
      return rc;
    } else {
      delete_SessionObject(own);
      // The share has to be requested before sessP is set, because the destructor calls
      // delete_SessionObject on a shared session as on an own one.
      if (a->frontSess == nullptr || sessRequestToShare(a->frontSess) != 0) {
        baCP->bacAbortProcessing();
        dsFree(a);
        return -1;
      }
      sessP = a->frontSess;
      baCP->bacChangeReturnNum(BAC_NUM_PRODUCER_SESSIONS, -baCP->bacGetNumProducerSessions(),
                               nullptr);
    }
  } else {
    if (sessRequestToShare(a->sess) != 0) {
      baCP->bacAbortProcessing();
      dsFree(a);
      return -1;
    }
    sessP = a->sess;
  }

  // Without a response pipe of its own the producer works without the journal.
  if (jnlSessPipe != nullptr) jnlRespPipe = jnlInitInbound(nullptr);

  DccTaskStatus* task = baCP->bacGetTaskObject();
  tasklet = task != nullptr ? task->ccAddTasklet(sessP, IsDisplayable(baCP->funcState)) : nullptr;
  if (tasklet == nullptr) {
    baCP->bacAbortProcessing();
    dsFree(a);
    return RC_NO_MEMORY;
  }
  backupObj = calls.baNewBackupObj(sessP, DccTaskletStatus::ccBackStatusCallbackInterface,
                                   tasklet, jnlSessPipe, jnlRespPipe);

  bool newQueue = false;
  if (baCP->numTxnQsUsed < baCP->numTxnQs) {
    fifoObject* q = newfifoObject();
    if (q == nullptr) {
      dsFree(a);
      return -1;
    }
    q->fifoQchangeMaxQSize(q, -NEW_QUEUE_SIZE_CUT);
    if (baCP->bacTxnQRequest(&q, BAC_Q_REGISTER, 0, this, nullptr) < 1) {
      deletefifoObject(q);
      dsFree(a);
      return -1;
    }
    txnQ = q;
    newQueue = true;
  } else {
    fifoObject* q = nullptr;
    if (baCP->bacTxnQRequest(&q, BAC_Q_FIND_OTHER, 0, this, nullptr) < 1 || q == nullptr) {
      TRACE(TR_THREAD, "Sharing txnQ failed\n");
      dsFree(a);
      return -1;
    }
    txnQ = q;
  }
  // The producer is counted on the queue before the walk can insert into it; the destructor lowers
  // the count again for whatever queue txnQ names then.
  baCP->bacTxnQRequest(&txnQ, BAC_Q_PRODUCERS, 1, this, nullptr);
  baCP->bacTxnQRequest(&txnQ, BAC_Q_PRODUCER_LIST, 1, this, nullptr);
  calls.baSetTxnQ(backupObj, txnQ, idObj, snapObjP);

  if (newQueue) {
    // Raised before the thread starts, and lowered by the consumer's Run when it is ready, so that
    // the queue shows a consumer on its way in between.
    baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMER_IN_TRANSIT, 1, this, nullptr);
    const bool ownSess = (a->bacInitFlag & BAC_INIT_OWN_CONSUMER_SESS) != 0 &&
                         baCP->bacGetSessThreshold() >= 2;
    char name[] = "B/A Txn Consumer";
    baCP->bacStartThread(callDoCThread2, name, ownSess ? nullptr : sessP, sessP, txnQ, 0);
  }
  dsFree(a);
  baCP->bacBoolRequest(BAC_CLEAR_PRODUCER_IN_TRANSIT);
  int rc = HandleQueue();
  if (task != nullptr) task->ccDeleteTasklet(tasklet);
  tasklet = nullptr;
  return rc;
}

int DccTxnProducer::IsDisplayable(cliFuncState_t funcState) {
  return TR_THREAD || funcState == kFuncDbBackup || funcState == kFuncDbRestore ||
                 funcState == kFuncShadowCopyBackup
             ? 1
             : 0;
}

// The walk is redirected first, then the producer's own pointer, which the destructor uses to
// lower the queue's counts. The counts themselves are not moved here.
void DccTxnProducer::switchTxnQ(fifoObject* newQ) {
  calls.baSetTxnQ(backupObj, newQ, idObj, snapObjP);
  txnQ = newQ;
}

namespace {

// Asks the journal daemon whether the backup specification's file space may be backed up from
// its journal; the backup specification keeps its journal fields only as far as it may.
void contactJournal(Comm_p* sess, Comm_p* resp, const char* server, const char* node,
                    backupSpec* spec) {
  const int entireFs = spec->backType < 2 ? spec->journalQuery : 0;
  jnlFlag state = FSNotJournaled;
  int rc = jnlContact(sess, resp, server, node, spec->fileSpec, entireFs, state);
  // With journalValid both fields stay; with journalInvalidActive isJournalObj stays and journaled
  // is cleared; a failed call or another state clears both.
  const bool clearAll = rc != 0 || (state != journalValid && state != journalInvalidActive);
  if (clearAll && spec->fileSpec != nullptr) spec->fileSpec->isJournalObj = 0;
  if (clearAll || state == journalInvalidActive) spec->journaled = 0;
}

}  // namespace

// Ends on a queue error, on the death token with 0, or on the first request that fails. A failed
// request stops the whole operation, and its code goes to the controller before the abort.
int DccTxnProducer::HandleQueue() {
  const char* server = sessP != nullptr ? sessGetString(sessP, SESS_SERVER_NAME) : nullptr;
  const char* node = sessP != nullptr ? sessGetString(sessP, SESS_FROM_NODE) : nullptr;
  bool prioritySeen = false;
  int putBack = 0;
  for (;;) {
    // Nothing left to take and nothing more to come: the monitor, which ends
    // the producers, is woken now rather than at its next tick.
    if (baSpecQ->fifoQreturnNumEntries(baSpecQ) == 0 &&
        baCP->bacBoolRequest(BAC_GET_ALL_REQUESTS_IN) != 0)
      baCP->bacPostDone();
    int rc = baSpecQ->fifoQgetNextWait(baSpecQ, 1);
    if (rc != 0) return rc;
    void* e = nullptr;
    rc = baSpecQ->fifoQgetNext(baSpecQ, &e);
    if (rc != 0) return rc;
    if (e == nullptr) continue;
    if (e == BAC_DEATH_TOKEN) {
      curSpec = static_cast<backupSpec*>(e);
      return 0;
    }
    backupSpec* spec = static_cast<backupSpec*>(e);
    if ((baCP->bacGetInitFlag() & BAC_INIT_WAIT_ALL_REQUESTS) != 0 &&
        baCP->bacBoolRequest(BAC_GET_ALL_REQUESTS_IN) == 0) {
      rc = baSpecQ->fifoQinsert(baSpecQ, spec);
      if (rc != 0) {
        TRACE(TR_THREAD, "Producer: putting the backup spec back failed, rc %d\n", rc);
        return rc;
      }
      // It is taken again once the last request is in, or after a second.
      baCP->bacWaitAllRequestsIn(1000);
      continue;
    }
    if (spec->priority != 0) prioritySeen = true;
    // Specs without priority go back until one with priority turns up or all have had their turn.
    // With A and B at 0 and C at 1: A goes back (0 < 2), B goes back (1 < 2), C is handled, and
    // from then on A and B are taken as they come. If all three are at 0, C ends the round (2 < 2
    // fails), so it cannot go on without end.
    if (spec->priority == 0 && !prioritySeen &&
        putBack < baSpecQ->fifoQreturnNumEntries(baSpecQ)) {
      ++putBack;
      rc = baSpecQ->fifoQinsert(baSpecQ, spec);
      if (rc != 0) return rc;
      continue;
    }
    curSpec = spec;
    if (jnlSessPipe == nullptr) {
      if (spec->fileSpec != nullptr) spec->fileSpec->isJournalObj = 0;
      spec->journaled = 0;
    } else {
      contactJournal(jnlSessPipe, jnlRespPipe, server ? server : "", node ? node : "", spec);
    }
    rc = calls.baRequestHandler(backupObj, spec);
    bool taken = false;
    if (rc != 0) {
      TRACE(TR_THREAD, "Leaving Producer with rc: %d\n", rc);
      taken = baCP->bacSetRc(rc, spec->fileSpec) != 0;
      baCP->bacAbortProcessing();
      if (spec->vssObj != nullptr) baCP->bacPostVssInProgressCondition();
    }
    curSpec = nullptr;
    freeSpec(spec, taken);
    if (rc != 0) return rc;
  }
}

DccTxnProducer::~DccTxnProducer() {
  // The backup object was made on the session and the journal pipe, so it goes before both.
  if (backupObj != nullptr) calls.baDeleteBackupObj(backupObj);
  if (sessP != nullptr) delete_SessionObject(sessP);
  if (jnlRespPipe != nullptr) jnlClose(jnlSessPipe, jnlRespPipe);
  jnlRespPipe = nullptr;
  if (baCP == nullptr) return;
  // Raised before BAC_NUM_PRODUCERS falls, so this producer shows in one of the two counts until
  // it has left its queue.
  baCP->bacChangeReturnNum(BAC_NUM_PRODUCERS_ENDING, 1, nullptr);
  baCP->bacChangeReturnNum(BAC_NUM_PRODUCERS, -1, nullptr);
  if (txnQ != nullptr) {
    baCP->bacTxnQRequest(&txnQ, BAC_Q_PRODUCERS, -1, this, nullptr);
    baCP->bacTxnQRequest(&txnQ, BAC_Q_PRODUCER_LIST, 0, this, nullptr);
  }
  // The last use of baCP: it wakes the waiter, which may then take this producer as gone.
  baCP->bacChangeNumAndPostDone(BAC_NUM_PRODUCERS_ENDING, -1);
}

// ---- consumer ----

void DccTxnConsumer::freeLock() {
  if (holdsLock && sessP != nullptr) sessLock(sessP, FREELOCK);
  holdsLock = false;
}

// Gets its session much as the producer does, but n counts the consumers of this queue: a later
// one that cannot sign on quits, the only one must share.
int DccTxnConsumer::Run(void* arg) {
  bacThreadArg* a = static_cast<bacThreadArg*>(arg);
  baCP = a->baCP;
  txnQ = a->txnQ;
  idObj = a->idObj;
  journalP = a->journalP;
  snapObjP = a->snapObjP;
  baCP->bacChangeReturnNum(BAC_NUM_CONSUMERS, 1, nullptr);
  const int n = baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMERS, 1, nullptr, nullptr);
  baCP->bacBoolRequest(BAC_SET_CONSUMER_STARTED);

  // A queue that is already ending needs no session.
  int rc = txnQ->fifoQgetNextWaitNoTS(txnQ, 0);
  if (rc != 0) {
    dsFree(a);
    return rc;
  }
  txnQ->fifoQgetNextUnlock(txnQ);
  if (txnQ->fifoQreturnIndex0(txnQ) == BAC_DEATH_TOKEN) {
    dsFree(a);
    return 0;
  }

  if (a->sess == nullptr) {
    Sess_o* own = newWorkerSession(*a);
    if (own == nullptr) {
      dsFree(a);
      return -1;
    }
    clientOptions* o = sessGetOptions(own);
    // Set before CheckSession signs on. A DISKBUFFSIZE of 32 turns the large buffers on, 31 does
    // not.
    if (o != nullptr && o->opt.DISKBUFFSIZE > LARGE_BUFF_DISKBUFFSIZE) o->opt.LARGECOMMBUFFERS = 1;
    rc = CheckSession(own, workerSignOn(*a));
    if (rc == 0) {
      sessP = own;
    } else if (n > 1) {
      delete_SessionObject(own);
      dsFree(a);
      return rc;
    } else {
      delete_SessionObject(own);
      if (a->shareSess == nullptr || sessRequestToShare(a->shareSess) != 0) {
        dsFree(a);
        return -1;
      }
      sessP = a->shareSess;
    }
  } else {
    if (sessRequestToShare(a->sess) != 0) {
      dsFree(a);
      return -1;
    }
    sessP = a->sess;
  }
  dsFree(a);

  DccTaskStatus* task = baCP->bacGetTaskObject();
  tasklet = task != nullptr ? task->ccAddTasklet(sessP, 1) : nullptr;
  if (tasklet == nullptr) return RC_NO_MEMORY;
  consumerTxn = calls.tlNewConsumerTxn(sessP, DccTaskletStatus::ccBackStatusCallbackInterface,
                                       tasklet, idObj, journalP, dcObj);
  baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMER_IN_TRANSIT, -1, nullptr, nullptr);
  baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMERS_CREATED, 1, nullptr, nullptr);
  rc = HandleQueue();
  return HandleQueueEnd(rc);
}

// Each round waits for an entry, gets the session lock, takes the entry and settles it, then frees
// the lock so a producer on the same session can work. It leaves on the death token, a failed
// wait, lock or sign-on, or a result that ends this consumer; HandleQueueEnd then does the closing
// work.
int DccTxnConsumer::HandleQueue() {
  int prev = RC_CONTINUE;
  int rc = 0;
  curTxn = nullptr;
  for (;;) {
    rc = txnQ->fifoQgetNextWait(txnQ, 1);
    if (rc != 0) break;
    if (sessP != nullptr) {
      // Tried, not waited for: the queue's take lock is held here and a wait would hold up its
      // other consumers.
      int lrc = sessLock(sessP, TRYLOCK);
      if (lrc == RC_MUTEX_BUSY) {
        // The producer on this session holds it: let another consumer in
        // and wait for the lock outside the queue's take lock.
        txnQ->fifoQgetNextUnlock(txnQ);
        txnQ->fifoQpostConsumer(txnQ);
        if ((rc = sessLock(sessP, GETLOCK)) != 0) break;
        // Just awaited and released: the entry may have gone to another consumer meanwhile, so the
        // round starts again from the queue.
        sessLock(sessP, FREELOCK);
        continue;
      }
      if (lrc == 0) {
        holdsLock = true;
        lrc = CheckSession(sessP, SESS_CHECK_ONLY);
      }
      if (lrc != 0) {
        txnQ->fifoQgetNextUnlock(txnQ);
        baCP->bacBoolRequest(BAC_SET_CONSUMER_IN_ERROR);
        baCP->bacSetRc(lrc, nullptr);
        rc = lrc;
        break;
      }
    }
    void* e = nullptr;
    if ((rc = txnQ->fifoQgetNext(txnQ, &e)) != 0) break;
    curTxn = static_cast<txnSpec_t*>(e);
    if (curTxn == DEATH) {
      // A consumer that left by itself after storage full never took its token. SELF_REMOVALS
      // counts those, and the else branch uses such a token up without ending the loop.
      if (baCP->bacTxnQRequest(&txnQ, BAC_Q_SELF_REMOVALS, 0, nullptr, nullptr) == 0) {
        if (baCP->bacTxnQRequest(&txnQ, BAC_Q_PENDING_REMOVALS, 0, nullptr, nullptr) > 0)
          baCP->bacTxnQRequest(&txnQ, BAC_Q_PENDING_REMOVALS, -1, nullptr, nullptr);
        // While other queues still forward here, this consumer must stay; the token is used up and
        // the loop goes on.
        if (baCP->bacTxnQRequest(&txnQ, BAC_Q_SHARING, 0, nullptr, nullptr) == 0) {
          rc = 0;
          if (heldTxn != nullptr) {
            txnSpec_t* held = heldTxn;
            calls.tlSend(consumerTxn, nullptr, held);
            heldTxn = nullptr;
            rc = HandleRcPrivFlush(held);
            if (rc == RC_TXN_HOLD) {
              // Nothing follows to send it with: it ends unsent.
              heldTxn = held;
              rc = 0;
            }
          }
          break;
        }
        baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMERS_DEATHTOKEN, -1, nullptr, nullptr);
      } else {
        baCP->bacTxnQRequest(&txnQ, BAC_Q_SELF_REMOVALS, -1, nullptr, nullptr);
        baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMERS_DEATHTOKEN, -1, nullptr, nullptr);
        baCP->bacTxnQRequest(&txnQ, BAC_Q_PENDING_REMOVALS, -1, nullptr, nullptr);
      }
    } else if (curTxn != nullptr) {
      TRACE(TR_THREAD, "Consumer txn entry is: %p\n", static_cast<void*>(curTxn));
      // After a storage-full handover this consumer has no session and only passes its queue's
      // transactions on to otherQ.
      if (otherQ != nullptr &&
          baCP->bacTxnQRequest(&txnQ, BAC_Q_PROXY, 0, nullptr, nullptr) != 0) {
        otherQ->fifoQinsertB4DT(otherQ, curTxn);
        TRACE(TR_THREAD, "Consumer forwarded txn %p\n", static_cast<void*>(curTxn));
      } else if (int special = SendSpecial(curTxn); special != kNotSpecial) {
        if (special != 0 && special != RC_CONTINUE) {
          rc = special;
          curTxn = nullptr;  // settled by its sender or its result handling
          break;
        }
      } else {
        txnSpec_t* txn = curTxn;
        txnSpec_t* held = heldTxn;
        // The held transaction goes out with the new one and is settled first, being older. A new
        // one that must hold in turn becomes heldTxn, so at most one is held.
        calls.tlSend(consumerTxn, txn, held);
        if (held != nullptr) {
          heldTxn = nullptr;
          // Kept apart from rc, so that a held transaction that fails ends the loop even when the
          // new one went well.
          prev = HandleRcPrivFlush(held);
        }
        rc = HandleRcPrivFlush(txn);
        if (rc == RC_TXN_HOLD) {
          heldTxn = txn;
        } else if (!(rc == RC_CONTINUE && prev == RC_CONTINUE)) {
          curTxn = nullptr;  // settled by its result handling
          break;
        }
      }
    }
    freeLock();
    curTxn = nullptr;
  }
  // Leaving without a token adds one to the count of tokens, since the one meant for this consumer
  // is still to come; curTxn keeps DEATH up to here for this test.
  if (curTxn != DEATH) baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMERS_DEATHTOKEN, 1, nullptr, nullptr);
  curTxn = nullptr;
  freeLock();
  return rc;
}

// Picks the sender by the function spec, the image test first, and answers kNotSpecial for work
// that tlSend carries. BAC_NUM_BA_SPECS falls by one before the send, except for the database
// item, whose sender gets baCP for its completion.
int DccTxnConsumer::SendSpecial(txnSpec_t* txn) {
  const funcSpecInfo_t* f = txn->funcSpec;
  int rc;
  if (f != nullptr && f->imageFlag != 0 && f->type1Flag == 0) {
    baCP->bacChangeReturnNum(BAC_NUM_BA_SPECS, -1, nullptr);
    rc = senders.tlImageSend(consumerTxn, txn);
    if (rc == RC_SRV_STORAGE_FULL) {
      // Storage full is a flush result: another consumer or queue may take it.
      return HandleRcPrivFlush(txn);
    }
  } else if (f != nullptr && f->nasOpType != 0) {
    baCP->bacChangeReturnNum(BAC_NUM_BA_SPECS, -1, nullptr);
    rc = senders.tlNasSend(consumerTxn, txn);
  } else if (f != nullptr && f->backType == kBackTypeMailServer) {
    baCP->bacChangeReturnNum(BAC_NUM_BA_SPECS, -1, nullptr);
    rc = senders.tlMvxSend(consumerTxn, txn);
  } else if (f != nullptr && f->backType == kBackTypeDatabase) {
    rc = senders.tlQd9Send(consumerTxn, txn, baCP);
  } else if (txn->txnType == kTxnTypeMonitor) {
    baCP->bacChangeReturnNum(BAC_NUM_BA_SPECS, -1, nullptr);
    rc = senders.tlMonProcSend(consumerTxn, txn);
  } else {
    return kNotSpecial;
  }
  if (rc != 0 && rc != RC_CONTINUE) {
    baCP->bacBoolRequest(BAC_SET_CONSUMER_IN_ERROR);
    baCP->bacSetRc(rc, nullptr);
    baCP->bacAbortProcessing();
  }
  return rc;
}

// Settles a sent transaction by txn->rc and tells the loop what to do: RC_CONTINUE goes on,
// RC_TXN_HOLD keeps the transaction for the next send, another code ends the consumer. With
// storage full the order is: fail it if no other consumer runs, leave it to another consumer of
// this queue, move it to another queue unless the work is collocated, and otherwise park it.
int DccTxnConsumer::HandleRcPrivFlush(txnSpec_t* txn) {
  const int rc = txn->rc;
  if (rc == 0 || rc == RC_CONTINUE) {
    if (txn->voteResult == TXN_VOTE_HOLD) return RC_TXN_HOLD;
    calls.tlPostProcessTxnSpec(consumerTxn, txn, rc, baCP);
    return RC_CONTINUE;
  }
  if (rc == RC_SRV_STORAGE_FULL) {
    baCP->bacBoolRequest(BAC_SET_CONSUMER_IN_ERROR);
    // A change of 0 just reads the count. With this consumer alone nobody else can store the
    // transaction, so its objects fail now and the loop goes on.
    if (baCP->bacChangeReturnNum(BAC_NUM_CONSUMERS, 0, nullptr) < 2) {
      calls.tlReportFailedObjects(consumerTxn, txn);
      if (isImageWork(txn)) baCP->bacSetRc(RC_TXN_IMAGE_NO_SPACE, nullptr);
      calls.tlPostProcessTxnSpec(consumerTxn, txn, rc, baCP);
      return RC_CONTINUE;
    }
    if (baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMERS, 0, nullptr, nullptr) >= 2) {
      // Another consumer of this queue takes the same transaction next.
      txnQ->fifoQpush(txnQ, txn, 1);
      // Recorded because this consumer leaves without its death token, which HandleQueue then uses
      // up in another consumer.
      baCP->bacTxnQRequest(&txnQ, BAC_Q_SELF_REMOVALS, 1, nullptr, nullptr);
      return rc;
    }
    auto deferHere = [&]() {
      // The count must be up before HandleQueueEnd runs, which empties the queue as litter only
      // when it is 0. The parked queue is found there by a consumer that has finished its own.
      baCP->bacTxnQRequest(&txnQ, BAC_Q_DEFERRED_COUNT, 1, nullptr, nullptr);
      txnQ->fifoQpush(txnQ, txn, 1);
      if (baCP->bacTxnQRequest(&txnQ, BAC_Q_DEFERRED, 1, nullptr, nullptr) < 1 &&
          rc == txn->reasonResult) {
        calls.tlReportFailedObjects(consumerTxn, txn);
        if (isImageWork(txn)) baCP->bacSetRc(RC_TXN_IMAGE_NO_SPACE, nullptr);
      }
      return rc;
    };
    if ((baCP->bacGetInitFlag() & BAC_INIT_COLLOCATE) != 0) return deferHere();
    fifoObject* q = txnQ;
    const int found = baCP->bacTxnQRequest(&q, BAC_Q_FIND_OTHER, 1, nullptr, nullptr);
    if (found < 1 || q == nullptr) {
      if (rc == txn->reasonResult || q == nullptr) {
        calls.tlReportFailedObjects(consumerTxn, txn);
        if (isImageWork(txn)) baCP->bacSetRc(RC_TXN_IMAGE_NO_SPACE, nullptr);
      }
      return deferHere();
    }
    otherQ = q;
    baCP->bacTxnQRequest(&txnQ, BAC_Q_PROXY, 1, nullptr, nullptr);
    otherQ->fifoQinsertB4DT(otherQ, txn);
    // The lock goes before the session it belongs to. A null sessP makes HandleQueue skip locking
    // and sign-on, and the consumer stays on as forwarder for its old queue.
    freeLock();
    delete_SessionObject(sessP);
    sessP = nullptr;
    return RC_CONTINUE;
  }
  baCP->bacClearNumBaSpecs();
  TRACE(TR_THREAD, "Handling a rc %d\n", rc);
  // The transaction was not stored: the server voted against it, or the
  // connection was lost for good (a communication code, below 0). Each of
  // its objects not yet done counts as failed.
  if (rc == txn->reasonResult || rc == RC_TXN_IMAGE_NO_SPACE || rc < 0)
    calls.tlReportFailedObjects(consumerTxn, txn);
  baCP->bacBoolRequest(BAC_SET_CONSUMER_IN_ERROR);
  baCP->bacSetRc(rc, nullptr);
  calls.tlPostProcessTxnSpec(consumerTxn, txn, rc, baCP);
  baCP->bacAbortProcessing();
  return rc;
}

// Cleans out the queue if this was its last consumer, settles what is still held and, after a
// clean end without a handover, moves to a parked queue and works that. It returns when none is
// left to take over, or after an error or a handover.
int DccTxnConsumer::HandleQueueEnd(int rc) {
  for (;;) {
    if (baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMERS, 0, nullptr, nullptr) < 2) {
      baCP->bacTxnQRequest(&txnQ, BAC_Q_PROXY, 1, nullptr, nullptr);
      if (baCP->bacTxnQRequest(&txnQ, BAC_Q_DEFERRED_COUNT, 0, nullptr, nullptr) == 0) {
        void* e = nullptr;
        // Everything up to the death token is settled as not sent, or those transactions would
        // never be completed; the token itself stays.
        while ((e = txnQ->fifoQreturnIndex0(txnQ)) != nullptr && e != BAC_DEATH_TOKEN) {
          if (txnQ->fifoQFlushing(txnQ, &e) != 0 || e == nullptr) break;
          TRACE(TR_THREAD, "Cleaning txnQ %p litter %p.\n", static_cast<void*>(txnQ), e);
          calls.tlPostProcessTxnSpec(consumerTxn, static_cast<txnSpec_t*>(e), RC_TXN_NOT_SENT,
                                     baCP);
        }
      }
    }
    // Tells the other queue that one forwarder less remains; its consumers stay past their token
    // while this count is above zero.
    if (otherQ != nullptr) baCP->bacTxnQRequest(&otherQ, BAC_Q_SHARING, -1, nullptr, nullptr);
    if (curTxn != nullptr && curTxn != DEATH) {
      calls.tlPostProcessTxnSpec(consumerTxn, curTxn, RC_TXN_NOT_SENT, baCP);
      baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMERS_DEATHTOKEN, 1, nullptr, nullptr);
      curTxn = nullptr;
    }
    if (heldTxn != nullptr) {
      calls.tlPostProcessTxnSpec(consumerTxn, heldTxn, RC_TXN_NOT_SENT, baCP);
      heldTxn = nullptr;
    }
    if (consumerTxn != nullptr && calls.tlIsErrorNoSpace(consumerTxn))
      baCP->bacSetRc(RC_TXN_OBJECT_NO_SPACE, nullptr);
    if (!((rc == 0 || rc == RC_CONTINUE) && otherQ == nullptr)) break;
    fifoObject* parked = txnQ;
    if (baCP->bacTxnQRequest(&parked, BAC_Q_DEFERRED, 0, nullptr, nullptr) < 1 ||
        parked == txnQ)
      break;
    // Left before txnQ changes, and joined again below: the consumer is counted on exactly the
    // queue txnQ names, which the destructor relies on.
    if (baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMERS, -1, nullptr, nullptr) < 1)
      baCP->bacTxnQRequest(&txnQ, BAC_Q_PRODUCER_LIST, 0, nullptr, parked);
    txnQ = parked;
    baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMERS, 1, nullptr, nullptr);
    rc = HandleQueue();
  }
  DccTaskStatus* task = baCP->bacGetTaskObject();
  if (task != nullptr && tasklet != nullptr) task->ccDeleteTasklet(tasklet);
  tasklet = nullptr;
  return rc;
}

// The lock is returned while the session still exists, and the queue's count falls before
// BAC_NUM_CONSUMERS, whose change wakes the waiter.
DccTxnConsumer::~DccTxnConsumer() {
  if (consumerTxn != nullptr) calls.tlDeleteConsumerTxn(consumerTxn);
  freeLock();
  if (sessP != nullptr) delete_SessionObject(sessP);
  if (baCP == nullptr) return;
  if (txnQ != nullptr) baCP->bacTxnQRequest(&txnQ, BAC_Q_CONSUMERS, -1, nullptr, nullptr);
  baCP->bacChangeNumAndPostDone(BAC_NUM_CONSUMERS, -1);
}
