/*
 * Runs a restore operation as one monitor thread and a varying number of consumer threads that
 * share a DccRestoreController and its two queues. A consumer takes requests from the consumer
 * queue, opens its session and restore object at the first one, gathers the requests in a list per
 * type and runs each operation through the table gOps. When a no-query request ends, the consumer
 * reports it on the monitor queue; the monitor counts these ends, starts consumers for further
 * sub-requests and passes on one closing end request. A consumer has to be counted before its
 * thread runs and uncounted as its last step, because the monitor ends when the count is 0, after
 * which the controller may go.
 */
#include "common/ba/restore/restthreads.h"

#include <new>
#include <utility>

#include <cstdio>

#include "common/ba/restore/nqrrequest.h"
#include "common/ba/restore/restbatch.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprep.h"
#include "common/ba/restore/rpdelete.h"
#include "common/ba/restore/rpfilecopy.h"
#include "common/ba/restore/rpimage.h"
#include "common/ba/status/rcbdata.h"
#include "common/ba/status/taskletstatus.h"
#include "common/ba/status/taskstatus.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/errlog.h"
#include "common/ut/fifo.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Pause between two monitor passes, also used while waiting for consumers to start or to end.
constexpr int kMonitorPassMs = 1000;
constexpr int kNoQryFinishedEarly = 5;  // a no-query restore that ended early counts as done

// Status lines of a restore from local snapshots.
constexpr int kMsgSnapHeading = 13058;
constexpr int kMsgSnapColumns = 13060;
constexpr int kMsgSnapCopying = 13061;
constexpr int kMsgSnapVolumes = 13062;
constexpr int kMsgSnapFailedVolumes = 13063;
constexpr int kMsgSnapCopyFailed = 5266;
constexpr uint8_t kSnapShowing = 2;  // the operation's first list: its snapshot lines are shown
// System-object flags of a request.
constexpr int32_t kSysObjNoReboot = 0x10 | 0x20 | 0x40;

// Fits new_RestoreObj to the signature of the operation table: the status callback is fixed here,
// and the tasklet travels as its argument.
void* newClassicRestoreObj(Sess_o* sess, rpType_t type, void* tasklet) {
  return new_RestoreObj(sess, type, DccTaskletStatus::ccRestStatusCallbackInterface, tasklet);
}

// No database restore on this platform: a request for one ends with 906
// instead of 0 with nothing restored.
int notSupportedHere(void*, RestoreSpec_t*) { return RC_NOT_SUPPORTED; }

// What a classic restore or retrieve needs; the other operations are
// installed by their units' front ends until they are built here.
const rcRequestOps_t kDefaultOps = {
    .newRestoreObj = newClassicRestoreObj,
    .deleteRestoreObj = delete_RestoreObj,
    .setupRestSpec = rpSetupRestSpec,
    .preRestoreProcessing = rpPreRestoreProcessing,
    .doIt = rpDoIt,
    .noQryRestore = nullptr,
    .notifyEndNoQry = nullptr,
    .backupSetRestore = nullptr,
    .arDel = nullptr,
    .imageRestore = DoImageRestore,
    .backExpire = nullptr,
    .nasRestore = DoNasRestore,
    .deleteGroup = nullptr,
    .retentionEvent = nullptr,
    .backDel = nullptr,
    .mvxRestore = DoMvxRestore,
    .imageDelete = DoImageDelete,
    .qd9Restore = notSupportedHere,
    .doFileCopy = rpDoFileCopy,
    .setRebootMsg = nullptr,
    .attachServices = 1,
};

// One table for the whole process, read by the consumers without a lock, so replace it while no
// consumer is running.
rcRequestOps_t gOps = kDefaultOps;

// The no-query restore a consumer with a restore object runs when none is
// installed; without a restore object there is nothing to run it on.
int (*noQryRestoreOp(void* rObj))(void*, RestoreSpec_t*) {
  if (gOps.noQryRestore != nullptr) return gOps.noQryRestore;
  return rObj != nullptr ? nqrNoQryRestore : nullptr;
}

// A null operation counts as success: the request then ends with 0 and nothing is done for it.
int callOp(int (*op)(void*, RestoreSpec_t*), void* rObj, RestoreSpec_t* spec) {
  return op != nullptr ? op(rObj, spec) : RC_OK;
}

// The deletes, the expiry and the retention event run on the restore
// object's list unless the operation table names its own.
using RequestOp = int (*)(void*, RestoreSpec_t*);
RequestOp orDefault(RequestOp op, RequestOp builtIn) { return op != nullptr ? op : builtIn; }

// Asks the user to confirm a delete request through the consumer's status
// callback: 0 to go on, else the answer, which ends the request.
int confirmDelete(DccTaskletStatus* tasklet, RestoreSpec_t* spec, int code) {
  // When no prompt is asked for, or there is no tasklet to ask through, the request counts as
  // confirmed.
  if (spec->bPromptDelete != 1 || tasklet == nullptr) return RC_OK;
  rCallBackData rec{};
  const int answer =
      DccTaskletStatus::ccRestStatusCallbackInterface(code, &rec, tasklet, 0, 0, 0, 0);
  // Both RC_OK and RC_CONTINUE mean yes and become 0, so that callers can treat a non-zero value
  // as a refusal.
  return answer == RC_OK || answer == RC_CONTINUE ? RC_OK : answer;
}

// Runs op after a yes. A refusal is returned like a failure of op itself, so HandleQueue of the
// consumer ends the operation with that answer.
int confirmedOp(int (*op)(void*, RestoreSpec_t*), DccTaskletStatus* tasklet, void* rObj,
                RestoreSpec_t* spec, int code) {
  const int rc = confirmDelete(tasklet, spec, code);
  return rc != RC_OK ? rc : callOp(op, rObj, spec);
}

// Holds a session's sharing lock for a scope; a null session or slot holds nothing.
class SessLockGuard {
 public:
  // s_ stays null when there is nothing to lock, so the destructor frees exactly what was taken
  // here.
  explicit SessLockGuard(Sess_o* s) : s_(s != nullptr && s->sessLock != nullptr ? s : nullptr) {
    if (s_ != nullptr) s_->sessLock(s_, GETLOCK);
  }
  ~SessLockGuard() {
    if (s_ != nullptr) s_->sessLock(s_, FREELOCK);
  }
  // A copy would free the lock a second time.
  SessLockGuard(const SessLockGuard&) = delete;
  SessLockGuard& operator=(const SessLockGuard&) = delete;

 private:
  Sess_o* s_;
};

}  // namespace

// Returns the table that was in force so that the caller can put it back. Null installs an empty
// table: no restore object is made and operations without an entry end with 0, but those reached
// through orDefault still run their built-in version.
rcRequestOps_t rcSetRequestOps(const rcRequestOps_t* ops) {
  rcRequestOps_t prev = gOps;
  gOps = ops != nullptr ? *ops : rcRequestOps_t{};
  return prev;
}

rcRequestOps_t rcDefaultRequestOps() { return kDefaultOps; }

// Picks the list in which a consumer collects a request. Deletes, expiry, retention events and
// FUNC_LIST_RESTORE have no list of their own and share RL_DEFAULT with the plain restore and
// retrieve.
REQUEST_LIST_TYPE rcListTypeOf(func_t func) {
  switch (func) {
    case FUNC_IMAGE_RESTORE:
    case FUNC_IMAGE_NOPROC:
    case FUNC_IMAGE_DELETE: return RL_IMAGE;
    case FUNC_BACKUPSET: return RL_BACKUPSET;
    case FUNC_SYSTEM_OBJECT: return RL_SYSTEM_OBJECT;
    case FUNC_RESTORE_OWNLIST: return RL_OWNLIST;
    case FUNC_NAS_RESTORE:
    case FUNC_NAS_RESTORE2: return RL_NAS;
    case FUNC_MAILSERVER: return RL_MAILSERVER;
    case FUNC_DATABASE: return RL_DATABASE;
    default: return RL_DEFAULT;
  }
}

int callStartRestoreMonitor(void* arg) { return DccRestoreMonitor::DoThread(arg); }
int callStartRestoreConsumer(void* arg) { return DccRestoreConsumer::DoThread(arg); }

// ---- monitor ----

DccRestoreMonitor::DccRestoreMonitor(DccRestoreController* rc, int maxSess)
    : rCP(rc),
      monQueueP(rc != nullptr ? rc->getMonQueue() : nullptr),
      conQueueP(rc != nullptr ? rc->getConQueue() : nullptr),
      numOfRequests(1),
      bNeedRequest(0),
      finishRc(0),
      maxSessions(maxSess),
      pendingLan(0),
      pendingLanFree(0),
      bFirstSubRequest(1),
      bSetFinished(false) {}

// Both ways out of Run, the thread manager's cleanup and the direct delete, come through here, so
// the finished flag is set in one place. bSetFinished is set by DoThread; a monitor made in
// another way reports nothing.
DccRestoreMonitor::~DccRestoreMonitor() {
  if (bSetFinished && rCP != nullptr) rCP->monitorFinished();
}

int DccRestoreMonitor::DoThread(void* arg) {
  auto* a = static_cast<restThreadArg_t*>(arg);
  DccRestoreMonitor* m = new (std::nothrow) DccRestoreMonitor(a->rCP, a->maxSessions);
  if (m == nullptr) {
    // The operation must still end: the finished flag is what lets it go.
    DccRestoreController* rc = a->rCP;
    // The controller pointer was taken out first, because the argument block ends here.
    dsFree(a);
    rc->setRetCode(RC_NO_MEMORY);
    rc->abortProcessing();
    // The finished flag lets the controller go: not while a consumer lives.
    while (rc->changeReturnNum(RC_NUM_CONSUMERS, 0) > 0) rc->waitMonitorPass(kMonitorPassMs);
    rc->monitorFinished();
    return RC_NO_MEMORY;
  }
  // Has to be set before Run, which may delete the monitor; for the same reason m is not touched
  // after the call.
  m->bSetFinished = true;
  return m->Run(a);
}

void DccRestoreMonitor::Cleanup(void* monitor) { delete static_cast<DccRestoreMonitor*>(monitor); }

// Owns arg and frees it. Waits for a consumer to report its start, then runs the monitor loop.
int DccRestoreMonitor::Run(restThreadArg_t* arg) {
  Thread_o* mgr = arg->threadMgr;
  dsFree(arg);
  if (mgr != nullptr) mgr->RegisterCleanUp(mgr, Cleanup, this);
  // The wait also ends on an abort or when no counted consumer is left, since then no start report
  // need come. Changing a count by 0 just reads it.
  while (!rCP->boolRequest(RC_GET_CONSUMER_STARTED) && !rCP->boolRequest(RC_GET_ABORT) &&
         rCP->changeReturnNum(RC_NUM_CONSUMERS, 0) > 0)
    rCP->waitMonitorPass(kMonitorPassMs);
  rCP->boolRequest(RC_SET_MONITOR_STARTED);
  int rc = Monitor();
  // With a thread manager the registered Cleanup deletes the object; deleting it here as well
  // would free it twice.
  if (mgr == nullptr) delete this;
  return rc;
}

// Repeats Pass until it asks to stop. The result is 0 in every case: errors reach the operation
// through setRetCode in Pass.
int DccRestoreMonitor::Monitor() {
  int counter = 0;
  for (;;) {
    // Entries queued together (a stream's sub-requests) are taken one a
    // pass without a pause between them; the pause waits for the next.
    const bool more = bTookEntry && monQueueP != nullptr &&
                      monQueueP->fifoQreturnNumEntries(monQueueP) > 0;
    // Cleared before the pass, so that only an entry taken in that very pass can suppress the next
    // pause.
    bTookEntry = false;
    if (!more) rCP->waitMonitorPass(kMonitorPassMs);
    ++counter;
    if (Pass(&counter)) return 0;
  }
}

// One round of the monitor: take at most one entry, release waiting consumers once everything is
// queued, then decide whether to go on. Returns 1 to end the monitor, 0 for another round.
int DccRestoreMonitor::Pass(int* secondsSinceAdd) {
  int rc = 0;
  const int queued = HandleQueue(&rc, secondsSinceAdd);
  if (rc != 0) {
    rCP->setRetCode(rc);
    rCP->abortProcessing();
  }
  // Something was just queued for a consumer. Sending death tokens or checking for the end is left
  // to a later pass, so the entry gets its chance to be taken.
  if (queued) return 0;
  const int allQueued = rCP->boolRequest(RC_GET_ALL_QUEUED);
  // RC_NUM_REQUESTS is raised by a consumer just before it waits on its queue and lowered just
  // after, so it is the number of idle consumers. Each gets one token: with 3 waiting, 3 tokens
  // are queued, and a consumer that takes one leaves its loop.
  const int waiting = rCP->changeReturnNum(RC_NUM_REQUESTS, 0);
  if (allQueued)
    for (int i = 0; i < waiting; ++i) rCP->queueDeathToken(REST_DEATH_TOKEN);
  // The monitor outlives the consumers: while one is counted it may still send an end request.
  if (rCP->changeReturnNum(RC_NUM_CONSUMERS, 0) != 0) return 0;
  // The end needs both queues empty. An entry left on either one still needs a consumer, or a
  // further pass of the monitor.
  if (conQueueP->fifoQreturnNumEntries(conQueueP) == 0 &&
      monQueueP->fifoQreturnNumEntries(monQueueP) == 0) {
    TRACE(TR_THREAD,
          "DccRestoreMonitor::Monitor: breaking out of monitor because no consumers left.\n");
    return 1;
  }
  if (rCP->boolRequest(RC_GET_ABORT)) {
    // Nobody is left to take what an aborted operation queued.
    return 1;
  }
  TRACE(TR_THREAD,
        "DccRestoreMonitor::Monitor: processing an entry on queue after all consumers are gone;\n");
  // No consumer, no abort, but work left: one new consumer is asked for and the next pass looks
  // again.
  rCP->newCPRequest(RC_NEW_CONSUMER);
  return 0;
}

// Takes one entry from the monitor queue. Returns 1 when it handed something to the consumers and
// 0 otherwise; a failure is reported through *rc, which Pass turns into an abort.
int DccRestoreMonitor::HandleQueue(int* rc, int* secondsSinceAdd) {
  *rc = 0;
  if (monQueueP == nullptr || monQueueP->fifoQreturnNumEntries(monQueueP) == 0) return 0;
  void* raw = nullptr;
  int qrc = monQueueP->fifoQget(monQueueP, &raw);
  if (qrc != 0) {
    *rc = qrc;
    return 0;
  }
  bTookEntry = true;
  if (raw == nullptr || raw == REST_DEATH_TOKEN) return 0;
  auto* e = static_cast<restMonQData_t*>(raw);
  const int consumers = rCP->changeReturnNum(RC_NUM_CONSUMERS, 0);
  // The paths offered by each entry add up across calls. Those that find no room under
  // maxSessions, and those of a first sub-request that is not queued, stay counted and can be used
  // when a later sub-request arrives.
  pendingLan += e->lanPath;
  pendingLanFree += e->lanFreePath;
  int result = 0;
  if (e->bEndRequest != 1) {
    if (!bFirstSubRequest) {
      // numOfRequests starts at 1 for the original request, so maxSessions limits that request and
      // its sub-requests together.
      if (consumers < 0 || numOfRequests >= maxSessions) {
        TRACE(TR_THREAD, "HandleQueue: NOT adding RestObjInfo Spec into ConQueue: %d\n", consumers);
      } else {
        // One consumer and one queue entry for each pending path, LAN-free paths first. With
        // maxSessions 3, numOfRequests 1, pendingLanFree 1 and pendingLan 2, two consumers are
        // added: pendingLanFree drops to 0, pendingLan to 1, and numOfRequests reaches 3, which
        // stops the loop with one path still pending.
        while ((pendingLanFree != 0 || pendingLan != 0) && numOfRequests < maxSessions) {
          rCP->newCPRequest(RC_NEW_CONSUMER);
          *secondsSinceAdd = 0;
          result = QueueEntry(rc, e);
          ++numOfRequests;
          if (pendingLanFree != 0)
            --pendingLanFree;
          else
            --pendingLan;
        }
      }
    } else {
      // The first sub-request normally starts no consumer. With bVirtServSess it does, and
      // maxSessions grows along with numOfRequests, so the room for later sub-requests stays the
      // same: 1 of 4 becomes 2 of 5, with 3 left either way.
      if (e->bVirtServSess == 1) {
        rCP->newCPRequest(RC_NEW_CONSUMER);
        *secondsSinceAdd = 0;
        result = QueueEntry(rc, e);
        ++numOfRequests;
        ++maxSessions;
      } else {
        TRACE(TR_THREAD,
              "DccRestoreMonitor::HandleQueue: Not queueing this RestObjectInfo verb because "
              "it's the first one we've received\n");
      }
      bFirstSubRequest = 0;
    }
  } else {
    // A consumer reported the end of a no-query request, which frees a place under maxSessions.
    --numOfRequests;
    if (e->spec != nullptr && e->spec->noQryRestore == 1) bNeedRequest = 1;
    // The first positive code sticks, while 0 or a negative one is replaced by the next. Ends with
    // -1, 0, 4, 0 leave finishRc at -1, 0, 4, 4. A negative code also makes the next sub-request
    // count as a first one again.
    if (finishRc <= 0) {
      finishRc = e->retCode;
      if (e->retCode < 0) bFirstSubRequest = 1;
    }
    // Only the end that brings the count below 1 is passed on. With three requests running, the
    // first two ends are merely counted and the third is queued, carrying the collected finishRc.
    if (bNeedRequest && numOfRequests < 1) {
      // The consumer that reported the end may be gone already; somebody has to take the closing
      // entry.
      if (consumers == 0) rCP->newCPRequest(RC_NEW_CONSUMER);
      TRACE(TR_THREAD, "HandleQueue: numOfConsumers %d\n", consumers);
      TRACE(TR_THREAD, "HandleQueue: Queuing an EndRequest\n");
      result = QueueEntry(rc, e);
    } else {
      TRACE(TR_THREAD, "HandleQueue: NOT adding this EndRequest into ConQueue: %d %d %d %d\n",
            bNeedRequest, numOfRequests, e->retCode, finishRc);
    }
  }
  // The entry belongs to the monitor once it is off the queue. QueueEntry copied what it needs,
  // and the request itself is not freed.
  dsFree(e);
  return result;
}

// Wraps the request of a monitor entry for the consumer queue. Returns 1 when it was queued, else
// 0 with the reason in *rc. The entry stays with the caller.
int DccRestoreMonitor::QueueEntry(int* rc, restMonQData_t* entry) {
  auto* c = static_cast<restConQData_t*>(dsMalloc(sizeof(restConQData_t)));
  if (c == nullptr) {
    *rc = RC_NO_MEMORY;
    return 0;
  }
  // An entry that names a restore object carries its own rpType; otherwise the operation's type is
  // used. The new queue entry has SSpec and bDone both set, so the consumer works on a copy of the
  // request and processes it at once.
  const int32_t rpt = entry->rObjP != nullptr ? entry->rpType : rCP->getRpType();
  *c = restConQData_t{entry->spec != nullptr ? rcListTypeOf(entry->spec->func) : RL_DEFAULT,
                      rpt,
                      entry->spec,
                      1,
                      1,
                      entry->bEndRequest,
                      finishRc};
  TRACE(TR_THREAD,
        entry->bEndRequest
            ? "HandleQueue: Adding EndRequest (%p) into ConQueue: finishRc %d\n"
            : "HandleQueue: Adding RestObjInfo Spec (%p) into ConQueue: finishRc %d\n",
        static_cast<void*>(entry->spec), finishRc);
  int qrc = conQueueP->fifoQinsert(conQueueP, c);
  if (qrc != 0) {
    // The queue did not take the entry, so it still has to be freed here.
    dsFree(c);
    *rc = qrc;
    return 0;
  }
  conQueueP->fifoQpostConsumer(conQueueP);
  return 1;
}

// ---- consumer ----

DccRestoreConsumer::DccRestoreConsumer(DccRestoreController* rc)
    : rCP(rc),
      sessP(nullptr),
      mainSessP(nullptr),
      cloneDataP(nullptr),
      conQueueP(nullptr),
      monQueueP(nullptr),
      taskletP(nullptr),
      jnlConnP(nullptr),
      rObjP(nullptr),
      bCleanSession(0),
      rpType(0),
      rlType(0),
      bCounted(false),
      bSessionSetUp(false),
      reqListP(nullptr) {}

// Takes things down in reverse order of their set-up: the restore object first, since it was made
// on the session, and the session after it. The request lists go without the requests, which they
// do not own.
DccRestoreConsumer::~DccRestoreConsumer() {
  if (rObjP != nullptr && gOps.deleteRestoreObj != nullptr) gOps.deleteRestoreObj(rObjP);
  rObjP = nullptr;
  delete reqListP;
  reqListP = nullptr;
  TRACE(TR_THREAD, "~DccRestoreConsumer: bCleanSession == %s\n",
        bCleanSession ? "bTrue" : "bFalse");
  // A session borrowed from the controller has bCleanSession 0 and is left alone.
  if (bCleanSession == 1 && sessP != nullptr) delete_SessionObject(sessP);
  // The last touch of the controller: once uncounted, the monitor may end
  // and the controller go.
  if (bCounted) rCP->consumerEnded();
}

int DccRestoreConsumer::DoThread(void* arg) {
  auto* a = static_cast<restThreadArg_t*>(arg);
  DccRestoreConsumer* c = new (std::nothrow) DccRestoreConsumer(a->rCP);
  if (c == nullptr) {
    DccRestoreController* rc = a->rCP;
    dsFree(a);
    rc->abortProcessing();
    // This consumer was counted before its thread ran, and no destructor exists to uncount it;
    // without this call the monitor would wait for it without end. It comes last because the
    // controller may go afterwards.
    rc->consumerEnded();
    return RC_NO_MEMORY;
  }
  return c->Run(a);
}

void DccRestoreConsumer::Cleanup(void* consumer) {
  delete static_cast<DccRestoreConsumer*>(consumer);
}

// Takes over the contents of arg and frees it, reports the start, serves the queue and cleans up.
// The sessions are just noted here; SetupSession decides at the first entry which one is used.
int DccRestoreConsumer::Run(restThreadArg_t* arg) {
  mainSessP = arg->mainSess;
  sessP = arg->threadSess;
  cloneDataP = arg->cloneData;
  conQueueP = arg->conQueue;
  monQueueP = arg->monQueue;
  jnlConnP = arg->jnlConn;
  Thread_o* mgr = arg->threadMgr;
  // startThread counted this consumer already.
  bCounted = true;
  dsFree(arg);
  if (mgr != nullptr) mgr->RegisterCleanUp(mgr, Cleanup, this);
  // The monitor's Run waits for this mark. The wake-up after it saves the rest of the pause.
  rCP->boolRequest(RC_SET_CONSUMER_STARTED);
  rCP->wakeMonitor();
  reqListP = new (std::nothrow) DccRestoreReqList();
  int rc = reqListP != nullptr ? reqListP->init() : RC_NO_MEMORY;
  if (rc != 0) {
    rCP->setRetCode(rc);
    rCP->abortProcessing();
  } else {
    TRACE(TR_THREAD, "Run: Consumer (%p) started: going to listen to queue.\n",
          static_cast<void*>(this));
    rc = HandleQueue();
  }
  // Has to happen before the destructor runs: that one uncounts the consumer, after which the
  // controller and its task object may be gone.
  if (taskletP != nullptr && rCP->getTaskObject() != nullptr)
    rCP->getTaskObject()->ccDeleteTasklet(taskletP);
  taskletP = nullptr;
  // Otherwise the registered Cleanup deletes the consumer.
  if (mgr == nullptr) delete this;
  return rc;
}

// Serves the consumer queue until a death token (0), a queue error or a failed request. The
// session and restore object made for the first entry are reused for the later ones. count is the
// number of entries that brought a request, and inHand the request being worked on.
int DccRestoreConsumer::HandleQueue() {
  int count = 0;
  RestoreSpec_t* inHand = nullptr;
  for (;;) {
    // Counted as idle just around the wait. The monitor sends one death token per idle consumer,
    // so a busy one must not be in this number.
    rCP->changeReturnNum(RC_NUM_REQUESTS, 1);
    rCP->wakeMonitor();
    void* raw = nullptr;
    int qrc = conQueueP->fifoQget(conQueueP, &raw);
    rCP->changeReturnNum(RC_NUM_REQUESTS, -1);
    if (qrc != 0) return qrc;
    if (raw == REST_DEATH_TOKEN) {
      TRACE(TR_THREAD, "HandleQueue: Consumer (%p) recvd DEATHTOKEN - thrd signaled to shutdown.\n",
            static_cast<void*>(this));
      return 0;
    }
    if (raw == nullptr) continue;
    auto* e = static_cast<restConQData_t*>(raw);
    int rc = 0;
    // An entry without a request refers to those gathered so far and takes the latest: with 3 in
    // the list, index 2. With an empty list there is none, and the entry has nothing to process.
    if (e->spec == nullptr) {
      const REQUEST_LIST_TYPE t = static_cast<REQUEST_LIST_TYPE>(rlType);
      const unsigned n = reqListP->getNumRequestItems(t);
      inHand = n == 0 ? nullptr : reqListP->getRequestItem(n - 1, t);
    } else {
      inHand = e->spec;
      if (e->SSpec == 1) {
        // The received request belongs to the consumer that took the
        // RestoreObjectInfo verb: the copy lives in a pool of its own so
        // that no two threads allocate from one pool.
        RestoreSpec_t* copy = new_RestoreSpec(-1);
        rc = copy == nullptr ? RC_NO_MEMORY : CopyRestSpec(copy, e->spec);
        if (rc == 0) {
          copy->bSubRequest = 1;
          copy->ProcessLAN = 0;
          rc = rCP->keepSubRequest(copy);
        }
        // Once keepSubRequest has taken the copy, this consumer no longer frees it. On a failure
        // the copy is deleted and inHand stays on the received request, so its end can still be
        // signalled below.
        if (rc == 0)
          inHand = copy;
        else if (copy != nullptr)
          delete_RestoreSpec(copy);
      }
      rpType = e->rpType;
      // The value later selects a list, so one outside 0 to 7 falls back to RL_DEFAULT. It is kept
      // in the object because a later entry without a request uses it again.
      rlType = e->rlType >= 0 && e->rlType < RL_NUM_TYPES ? e->rlType : RL_DEFAULT;
    }
    // Done at the first real entry rather than at the start, so a consumer that receives just a
    // death token opens no session.
    if (rc == 0 && !bSessionSetUp) {
      bSessionSetUp = true;
      rc = SetupSession();
    }
    if (rc == 0 && rObjP == nullptr) rc = SetupRestObj();
    // The limits depend on the session and are kept in the request, so they are filled for each
    // entry, after the session exists and before the request is set up.
    if (rc == 0 && inHand != nullptr) SetNameLimits(sessP, inHand);
    if (rc == 0 && e->spec != nullptr) {
      inHand->jnlConnP = jnlConnP;
      {
        // The session may be shared with other threads. The lock is let go before the request
        // joins the list and is taken anew for the preparation.
        SessLockGuard g(sessP);
        rc = callOp(gOps.setupRestSpec, rObjP, inHand);
      }
      if (rc == 0) rc = reqListP->addRequestItem(inHand, static_cast<REQUEST_LIST_TYPE>(rlType));
      if (rc == 0) {
        // Only these types are prepared on the restore object here. Image, backup-set, NAS,
        // mail-server and database requests are left to their own operation in ProcessRequest.
        if (rlType == RL_DEFAULT || rlType == RL_SYSTEM_OBJECT || rlType == RL_OWNLIST) {
          SessLockGuard g(sessP);
          rc = callOp(gOps.preRestoreProcessing, rObjP, inHand);
        }
      }
    }
    // A no-query request that fails before it runs still has to report its end, or the monitor
    // would go on counting it. The real code goes to the controller before the abort.
    if (rc != 0) {
      HandleEndRequest(rObjP, inHand, RC_NO_MEMORY, e->bEndRequest);
      dsFree(e);
      rCP->setRetCode(rc);
      rCP->abortProcessing();
      return rc;
    }
    if (e->spec != nullptr) ++count;
    // bDone marks the entry that starts the work; without it a request is only gathered. With A
    // and B queued without bDone, followed by an entry with bDone and no request, B is processed
    // with count 2 while the list holds both.
    if (e->bDone == 1 && inHand != nullptr && (e->spec != nullptr || count >= 1)) {
      if (rCP->getSnapState() == 1) rCP->setSnapState(2);
      {
        SessLockGuard g(sessP);
        rc = ProcessRequest(rObjP, inHand, e->bEndRequest, e->finishRc, count);
      }
      // Changed before the end is signalled, so that the monitor collects 0 and not 5 as the
      // finishing code.
      if (inHand->noQryRestore == 1 && rc == kNoQryFinishedEarly) {
        TRACE(TR_THREAD, "HandleQueue: changing rc from %d to RC_OK\n", rc);
        rc = 0;
      }
      HandleEndRequest(rObjP, inHand, rc, e->bEndRequest);
    }
    dsFree(e);
    // A failed request ends this consumer and aborts the whole operation; requests that should not
    // have this effect return 0 from ProcessRequest.
    if (rc != 0) {
      TRACE(TR_THREAD, "HandleQueue: Leaving Consumer with rc: %d\n", rc);
      rCP->setRetCode(rc);
      rCP->abortProcessing();
      return rc;
    }
  }
}

// Settles which session this consumer works on: the controller's own when it has one, else a share
// of the session handed to the thread, else a new one. Then adds the tasklet for status messages.
// A non-zero result ends the consumer.
int DccRestoreConsumer::SetupSession() {
  const int consumers = rCP->changeReturnNum(RC_NUM_CONSUMERS, 0);
  if (rCP->getVSSessP() != nullptr) {
    sessP = rCP->getVSSessP();
    bCleanSession = 0;
    TRACE(TR_THREAD, "SetupSession: Session is VirtServ Session. Setup complete.\n");
  } else if (sessP == nullptr) {
    sessP = new_SessionObject(optGetThreadOptionP(), 1);
    if (sessP == nullptr) {
      bCleanSession = 0;
      TRACE(TR_THREAD, "SetupSession: Unable to create new session - RC_NO_MEMORY.\n");
      return RC_NO_MEMORY;
    }
    bCleanSession = 1;
    // The clone data and the worker mark have to be on the session before CheckSession looks at
    // it.
    if (cloneDataP != nullptr) sessCopyCloneData(sessP, cloneDataP);
    sessSetBool(sessP, SESS_WORKER_SESSION, 1);
    int rc = CheckSession(sessP, static_cast<sessLoadPolicy_t>(0));
    if (rc != 0) {
      // The count includes this consumer, so more than 1 means that another is there to carry on.
      // Only a sole consumer falls back to the main session.
      if (consumers > 1) {
        TRACE(TR_THREAD, "SetupSession: Other consumer(s) living - this thread is exiting.\n");
        return rc;
      }
      // The share is obtained before the new session is given up. When it is refused, sessP still
      // holds the new session and the destructor deletes it.
      if (mainSessP == nullptr || sessRequestToShare(mainSessP) != 0) {
        TRACE(TR_THREAD, "SetupSession: Request to share failed.\n");
        return -1;
      }
      delete_SessionObject(sessP);
      // bCleanSession stays 1, so the destructor passes the shared session to delete_SessionObject
      // just as it would a session of its own.
      sessP = mainSessP;
      TRACE(TR_THREAD, "SetupSession: Request to share was successful. Setup complete.\n");
    }
  } else {
    if (sessRequestToShare(sessP) != 0) {
      // The session was not obtained, so the pointer is dropped and the destructor leaves it
      // alone.
      sessP = nullptr;
      bCleanSession = 0;
      TRACE(TR_THREAD, "SetupSession: Request to share parent session failed.\n");
      return -1;
    }
    bCleanSession = 1;
  }
  // Comes last because the tasklet is tied to the session chosen above. Without a task object
  // taskletP stays null; messages are then skipped and deletes run without a question.
  if (rCP->getTaskObject() != nullptr) {
    taskletP = rCP->getTaskObject()->ccAddTasklet(sessP, 1);
    if (taskletP == nullptr) return RC_NO_MEMORY;
  }
  return 0;
}

int DccRestoreConsumer::SetupRestObj() {
  // With no entry in the table the consumer runs without a restore object. The operations then
  // receive null, which is why several methods below test rObj.
  if (gOps.newRestoreObj == nullptr) return 0;
  rObjP = gOps.newRestoreObj(sessP, static_cast<rpType_t>(rpType), taskletP);
  if (rObjP == nullptr) return RC_NO_MEMORY;
  if (gOps.attachServices) rCP->attachServices(rObjP);
  return 0;
}

int DccRestoreConsumer::CopyRestSpec(RestoreSpec_t* to, RestoreSpec_t* from) {
  // to comes from new_RestoreSpec: its copy operation keeps its own pool.
  if (to == nullptr || from == nullptr || to->copySpec == nullptr) return RC_NO_MEMORY;
  to->copySpec(to, from);
  // What the original owns stays with it: delete_RestoreSpec on the copy
  // must not free it.
  to->vssListP = nullptr;
  // Cleared before the file specifications are copied: if that fails, HandleQueue calls
  // delete_RestoreSpec on the copy.
  to->extraListP = nullptr;
  to->snapshotSourceName = nullptr;
  to->heapBufP = nullptr;
  // The file specifications go with the copy's pool.
  to->srcFileSpec = from->srcFileSpec != nullptr ? fmMPCopyFileSpec(to->memPool, from->srcFileSpec)
                                                 : nullptr;
  to->destFileSpec = from->destFileSpec != nullptr
                         ? fmMPCopyFileSpec(to->memPool, from->destFileSpec)
                         : nullptr;
  // The source is required, so a request without one is refused as well. A missing destination is
  // allowed and means the objects go back to where they came from.
  if (to->srcFileSpec == nullptr || (from->destFileSpec != nullptr && to->destFileSpec == nullptr))
    return RC_NO_MEMORY;
  return 0;
}

// Chooses the operation by func. A result of 0 lets the consumer take its next entry; another
// value ends the consumer and aborts the operation.
int DccRestoreConsumer::ProcessRequest(void* rObj, RestoreSpec_t* spec, int bEndRequest,
                                       int finishRc, int count) {
  switch (spec->func) {
    case FUNC_RESTORE:
    case FUNC_RETRIEVE:
    case FUNC_SYSTEM_OBJECT:
    case FUNC_RESTORE_OWNLIST:
    case FUNC_LIST_RESTORE: return RestoreRequest(rObj, spec, bEndRequest, finishRc, count);
    case FUNC_ARCH_DELETE:
      return ListedDelete(orDefault(gOps.arDel, rpArDelRequest), rObj, spec,
                          RCB_ARCHIVE_DELETE_CONFIRM);
    case FUNC_IMAGE_RESTORE: {
      int rc = callOp(gOps.imageRestore, rObj, spec);
      // Runs only after the image itself was restored; a failure in either step is handled alike.
      if (rc == 0) rc = FinishImageRestore(rObj, spec);
      if (rc != 0) {
        rCP->setRetCode(rc);
        TRACE(TR_THREAD,
              "Image restore failed with rc %d. Resetting rc so any other requests can continue.\n",
              rc);
      }
      return 0;
    }
    case FUNC_BACKUPSET: return BackupSetRestore(rObj, spec);
    case FUNC_EXPIRE: return callOp(orDefault(gOps.backExpire, rpBackExpireRequest), rObj, spec);
    case FUNC_NAS_RESTORE:
    case FUNC_NAS_RESTORE2: return callOp(gOps.nasRestore, rObj, spec);
    case FUNC_GROUP_DELETE:
      return callOp(orDefault(gOps.deleteGroup, rpDeleteGroupRequest), rObj, spec);
    case FUNC_RETENTION_EVENT:
      // Code 0 skips the question, so a retention event is not confirmed even with bPromptDelete
      // set.
      return ListedDelete(orDefault(gOps.retentionEvent, rpRetentionEventRequest), rObj, spec, 0);
    case FUNC_BACKUP_DELETE:
      return ListedDelete(orDefault(gOps.backDel, rpBackDelRequest), rObj, spec,
                          RCB_BACKUP_DELETE_CONFIRM);
    case FUNC_MAILSERVER: return callOp(gOps.mvxRestore, rObj, spec);
    case FUNC_IMAGE_DELETE: {
      // The images the request names join the restore list; the backup
      // delete then removes them (asked once, here).
      const int rc =
          confirmedOp(gOps.imageDelete, taskletP, rObj, spec, RCB_BACKUP_DELETE_CONFIRM_2);
      if (rc != 0) return rc;
      return ListedDelete(orDefault(gOps.backDel, rpBackDelRequest), rObj, spec, 0);
    }
    case FUNC_DATABASE: return callOp(gOps.qd9Restore, rObj, spec);
    default: return RC_REST_UNKNOWN_OPERATION;
  }
}

// Tells the monitor that a request is over, if the monitor counts it: a no-query request outside
// the image, backup-set, system-object and NAS lists.
int DccRestoreConsumer::HandleEndRequest(void* rObj, RestoreSpec_t* spec, int rc, int bEndRequest) {
  if (spec == nullptr || bEndRequest == 1) {
    // The closing entry came from the monitor itself. Signalling its end would send another end
    // round the same way.
    TRACE(TR_THREAD, "HandleEndRequest: Not sending end signal.\n");
    return 0;
  }
  if (rlType == RL_IMAGE || rlType == RL_BACKUPSET || rlType == RL_SYSTEM_OBJECT ||
      rlType == RL_NAS) {
    TRACE(TR_THREAD, "HandleEndRequest: Operation (%d) does not require it.\n", rlType);
    return 0;
  }
  if (spec->noQryRestore != 1) {
    TRACE(TR_THREAD, "HandleEndRequest: noQryRestore == bFalse\n");
    return 0;
  }
  return SignalEndRequest(rObj, spec, rc);
}

int DccRestoreConsumer::SignalEndRequest(void* rObj, RestoreSpec_t* spec, int rc) {
  (void)rObj;
  if (monQueueP == nullptr) {
    TRACE(TR_THREAD, "SignalEndRequest: Restore Error: rObjP->restMonQueueP == NULL.\n");
    return RC_NO_MEMORY;
  }
  auto* m = static_cast<restMonQData_t*>(dsMalloc(sizeof(restMonQData_t)));
  if (m == nullptr) return RC_NO_MEMORY;
  *m = restMonQData_t{spec, rObj, 0, 0, rc, 1, 0, rpType};
  // The entry has no paths in it, so the monitor's pending counts do not change. Once inserted it
  // belongs to the monitor, which frees it.
  if (monQueueP->fifoQinsert(monQueueP, m) != 0) {
    dsFree(m);
    return RC_NO_MEMORY;
  }
  TRACE(TR_THREAD, "SignalEndRequest: Consumer (%p) added EndRequest to MonQueue\n",
        static_cast<void*>(this));
  rCP->wakeMonitor();
  SwitchProcess(1);
  return 0;
}

// Runs a restore or retrieve by one of three roads: a no-query stream, copies from local
// snapshots, or the restore object's own list. On the no-query road an end request does not
// restore anything but closes the operation with the finishRc the monitor collected.
int DccRestoreConsumer::RestoreRequest(void* rObj, RestoreSpec_t* spec, int bEndRequest,
                                       int finishRc, int count) {
  int rc = 0;
  if (spec->noQryRestore == 1) {
    if (bEndRequest == 1) {
      if (gOps.notifyEndNoQry != nullptr) return gOps.notifyEndNoQry(rObj, spec, finishRc);
      return rObj != nullptr ? nqrNotifyEndOfNoQryRestore(rObj, spec, finishRc, 1) : 0;
    }
    if (spec->objClass == 7) return BackupSetRestore(rObj, spec);
    rc = callOp(noQryRestoreOp(rObj), rObj, spec);
    // A stream that ended without one object is a request that matched
    // nothing, reported as on the classic road; a restart's or a further
    // session's stream may rightly bring nothing.
    if (rc == 0 && spec->numListEntries == 0 && spec->bRestartSpec != 1 && !spec->bSubRequest &&
        rObj != nullptr)
      return NothingMatched(spec);
  } else if (spec->localCopyMode == 1) {
    rc = LocalCopy(rObj);
  } else if (spec->numListEntries == 0 && count < 2) {
    // The test on count matters because numListEntries belongs to this request alone. With count 1
    // and 0 entries there is nothing to restore; with count 2 the earlier request may have put
    // objects on the list, so doIt still has to run.
    return NothingMatched(spec);
  } else {
    rCP->noteRequestMatched(true);
    rc = callOp(gOps.doIt, rObj, spec);
  }
  return AfterRestore(rObj, spec, rc);
}

int DccRestoreConsumer::NothingMatched(RestoreSpec_t* spec) {
  // Reported, and the operation goes on with its next request; it ends
  // with 2 only when no request matched anything.
  TRACE(TR_THREAD, "ProcessRequest: request %p matched nothing\n", static_cast<void*>(spec));
  rCP->noteRequestMatched(false);
  // A file-list entry was reported by its preparation already.
  fileSpec_t* src = spec->srcFileSpec;
  if (taskletP != nullptr && (src == nullptr || !src->isFileListObj)) {
    rCallBackData rec{};
    // The record borrows the request's strings for the length of the call. Without a source
    // specification the names stay empty.
    if (src != nullptr) {
      rec.fs = rec.srcFs = rec.msgText = src->fs;
      rec.hl = src->hl;
      rec.ll = src->ll;
    }
    DccTaskletStatus::ccRestStatusCallbackInterface(RCB_FAILED, &rec, taskletP, RC_SRV_NO_MATCH, 0,
                                                    0, 0);
  }
  return 0;
}

int DccRestoreConsumer::ListedDelete(int (*op)(void*, RestoreSpec_t*), void* rObj,
                                     RestoreSpec_t* spec, int confirmCode) {
  // Only a real restore object has a list to look at; a delete over an
  // empty list neither asks nor deletes.
  if (gOps.attachServices && rObj != nullptr && rmGetListSize(rObj) == 0)
    return NothingMatched(spec);
  // Noted before the question is put, so a delete the user refuses still counts as a match.
  rCP->noteRequestMatched(true);
  // Code 0 means that no question is due here: the caller has asked already, or the operation does
  // not ask.
  if (confirmCode == 0) return callOp(op, rObj, spec);
  return confirmedOp(op, taskletP, rObj, spec, confirmCode);
}

// Does nothing without a tasklet or a text. The callers free or reuse the text right after the
// call, so it is valid for the callback's duration only.
void DccRestoreConsumer::ShowStatusText(const char* text) {
  if (taskletP == nullptr || text == nullptr) return;
  rCallBackData rec{};
  rec.msgText = const_cast<char*>(text);
  DccTaskletStatus::ccRestStatusCallbackInterface(RCB_STATUS_MESSAGE, &rec, taskletP, 0, 0, 0, 0);
}

// Copies the listed requests that have a local snapshot copy, with status lines around the work.
// The list of the current type is walked in full, not just the request in hand. Returns 0 or the
// first failure.
int DccRestoreConsumer::LocalCopy(void* rObj) {
  const REQUEST_LIST_TYPE t = static_cast<REQUEST_LIST_TYPE>(rlType);
  const uint8_t snap = rCP->getSnapState();
  if (snap == kSnapShowing) {
    char* text = nullptr;
    for (int msg : {kMsgSnapHeading, kMsgSnapColumns}) {
      nlMessage(text, msg);
      ShowStatusText(text);
      dsFree(text);
      text = nullptr;
    }
    const struct {
      int msg;
      unsigned count;
    } counts[] = {{kMsgSnapVolumes, rCP->getVolumeListCount()}, {kMsgSnapFailedVolumes, 0}};
    for (const auto& c : counts) {
      nlMessage(text, c.msg);
      char line[1024];
      // A text too long for the line is cut at 1023 characters. The count is right-aligned to five
      // places, so 12 is shown as three blanks and 12.
      snprintf(line, sizeof line, "%s \t\t%5u\n", text != nullptr ? text : "", c.count);
      ShowStatusText(line);
      dsFree(text);
      text = nullptr;
    }
  }
  int first = 0;
  bool shownCopying = false;
  const unsigned n = reqListP != nullptr ? reqListP->getNumRequestItems(t) : 0;
  for (unsigned i = 0; i < n; ++i) {
    RestoreSpec_t* r = reqListP->getRequestItem(i, t);
    if (r == nullptr || r->bHasLocalCopy == 0) continue;
    // Shown once, ahead of the first request that really has a copy, and left out when the
    // snapshot state is 0.
    if (!shownCopying && snap != 0) {
      char* text = nullptr;
      nlMessage(text, kMsgSnapCopying);
      ShowStatusText(text);
      dsFree(text);
      shownCopying = true;
    }
    const int rc = callOp(orDefault(gOps.doFileCopy, rpDoFileCopy), rObj, r);
    if (rc == 0) continue;
    const char* src = r->snapshotSourceName != nullptr ? r->snapshotSourceName : "";
    char* text = nullptr;
    nlLogsprintf(text, kMsgSnapCopyFailed, src, rc);
    ShowStatusText(text);
    dsFree(text);
    // Every copy is tried; the first failure is the request's result.
    if (first == 0) first = rc;
  }
  return first;
}

// Asks the server for the objects of every listed request first and then receives them all in one
// go with the request in hand. An installed operation replaces all of this.
int DccRestoreConsumer::BackupSetRestore(void* rObj, RestoreSpec_t* spec) {
  if (gOps.backupSetRestore != nullptr) return gOps.backupSetRestore(rObj, spec);
  if (rObj == nullptr) return RC_OK;  // nothing to run it on
  const REQUEST_LIST_TYPE t = static_cast<REQUEST_LIST_TYPE>(rlType);
  const unsigned n = reqListP != nullptr ? reqListP->getNumRequestItems(t) : 0;
  unsigned sent = 0;
  for (unsigned i = 0; i < n; ++i) {
    RestoreSpec_t* r = reqListP->getRequestItem(i, t);
    if (r == nullptr) continue;
    r->objClass = 7;
    const uint32_t token = r->fsTableP != nullptr ? r->fsTableP->ctGetTocSetToken(r->fsTableP) : 0;
    // The last request closes the batch. With three requests, a failure of the second is passed
    // over and the other two go on, but a failure of the third is returned, as the closing mark
    // did not go out.
    const bool last = i + 1 == n;
    const int rc = nqrSendObjectNQRRequest(rObj, r, last ? 1 : 0, token);
    if (rc != 0 && last) return rc;
    if (rc == 0) ++sent;
  }
  // The server streams only what was asked for; with nothing asked there
  // is no stream to wait for.
  if (sent == 0) return RC_OK;
  const int rc = nqrPerformObjectNQR(rObj, spec);
  // Taken over whatever the result. RestoreRequest returns straight from here, so AfterRestore
  // does not do it for this road.
  rCP->setRebootMsg(rmGetRebootMsg(rObj));
  rCP->setRestartMsg(rmGetReStartMsg(rObj));
  return rc;
}

// Finishes a restore: collects the reboot and restart messages after a success, and for local
// copies reports the end. rc is passed through unchanged.
int DccRestoreConsumer::AfterRestore(void* rObj, RestoreSpec_t* spec, int rc) {
  const REQUEST_LIST_TYPE t = static_cast<REQUEST_LIST_TYPE>(rlType);
  if (rc == 0) {
    const unsigned n = reqListP != nullptr ? reqListP->getNumRequestItems(t) : 0;
    for (unsigned i = 0; i < n; ++i) {
      RestoreSpec_t* r = reqListP->getRequestItem(i, t);
      if (r == nullptr) continue;
      // One of the three bits is enough to leave a request out: flags 0x20 masked with 0x70 give
      // 0x20 and it is skipped, while flags 0x04 give 0 and it is passed on.
      if ((r->sysObjFlags & kSysObjNoReboot) == 0 && gOps.setRebootMsg != nullptr)
        gOps.setRebootMsg(rObj, r);
    }
    if (gOps.attachServices && rObj != nullptr) {
      rCP->setRebootMsg(rmGetRebootMsg(rObj));
      rCP->setRestartMsg(rmGetReStartMsg(rObj));
    }
  }
  // Sent after a failure too; the callback receives rc with it.
  if (spec->localCopyMode == 1 && taskletP != nullptr) {
    rCallBackData rec{};
    DccTaskletStatus::ccRestStatusCallbackInterface(RCB_FINISHED, &rec, taskletP, rc, 0, 0, 0);
    TRACE(TR_THREAD, " Restore Processing finished.\n");
  }
  return rc;
}

// Prepares every listed request that has a system-object specification, using that as its source,
// and then runs doIt once with the last of them. The first failure in the preparation stops the
// rest, and doIt is not reached.
int DccRestoreConsumer::ProcessSysObjRequest(void* rObj, RestoreSpec_t* spec) {
  (void)spec;
  const REQUEST_LIST_TYPE t = static_cast<REQUEST_LIST_TYPE>(rlType);
  const unsigned n = reqListP != nullptr ? reqListP->getNumRequestItems(t) : 0;
  RestoreSpec_t* last = nullptr;
  for (unsigned i = 0; i < n; ++i) {
    RestoreSpec_t* r = reqListP->getRequestItem(i, t);
    // A request without a system-object specification has nothing of the
    // kind to restore: none has one on this platform.
    if (r == nullptr || r->sysObjFileSpec == nullptr) continue;
    // Swapped, not copied: each specification keeps one owner.
    std::swap(r->srcFileSpec, r->sysObjFileSpec);
    int rc;
    {
      SessLockGuard g(sessP);
      rc = callOp(gOps.preRestoreProcessing, rObj, r);
    }
    if (rc != 0) {
      rCP->setRetCode(rc);
      TRACE(TR_THREAD, "Restoring system object '%s' failed with rc=%d. Processing stop.\n",
            r->srcFileSpec->ll != nullptr ? r->srcFileSpec->ll : "", rc);
      return rc;
    }
    last = r;
  }
  // One run for all the requests prepared above, on the same restore object; 0 when there were
  // none.
  return last != nullptr ? callOp(gOps.doIt, rObj, last) : 0;
}
