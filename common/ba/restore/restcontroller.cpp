/*
 * Queues restore requests for consumer threads, tracks how many of those threads live, and keeps
 * the single result code of the operation. A threaded init starts a monitor and a first consumer,
 * which share two queues, the task status and the finished flag; an unthreaded init makes one
 * tasklet and restore object for the calling thread instead. Requests enter through addRequest,
 * and the caller then repeats waitTillComplete until the monitor has reported its end and all
 * requests are marked as queued. Counters are guarded by numLockP, flags are atomic, and the
 * destructor waits for the monitor's last post before it frees what the threads use.
 */
#include "common/ba/restore/restcontroller.h"

#include <strings.h>

#include <new>

#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restthreads.h"
#include "common/ba/restore/restwrite.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/basnap.h"
#include "common/com/session.h"
#include "common/dc/dclist.h"
#include "common/enc/keyring.h"
#include "common/filem/corrtabc.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/fio/hlopen.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/clhooks.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/dfcglist.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = __FILE__;

// A marker compared by address, not a heap block, so code that empties a queue must leave it out
// when freeing.
void* const rest_deadb = REST_DEATH_TOKEN;
nqrSessionLoss_t nqrSessionLoss = {0, 0};

namespace {

constexpr unsigned kFuncMapMultiSession = 23;  // server level 5.1: several restore sessions
constexpr int kThrottleMs = 1000;
constexpr int kDestroyPollMs = 1000;
constexpr unsigned short kAnyFsType = 0xFFFF;

// Operation kinds of the statistics block by request operation.
cliFuncState_t funcStateOf(unsigned char func) {
  // Operations not listed count as kind 33. updateType writes the result into the status block.
  switch (func) {
    case FUNC_RESTORE:
    case FUNC_BACKUPSET:
    case FUNC_LIST_RESTORE:
    case FUNC_NAS_RESTORE:
    case FUNC_NAS_RESTORE2:
    case FUNC_MAILSERVER:
    case FUNC_DATABASE: return 5;
    case FUNC_RETRIEVE: return 6;
    case FUNC_ARCH_DELETE: return 4;
    case FUNC_IMAGE_RESTORE: return 22;
    case FUNC_RETENTION_EVENT: return 35;
    case FUNC_BACKUP_DELETE: return 36;
    case FUNC_IMAGE_DELETE: return 41;
    default: return 33;
  }
}

// The option counts in units of 1024 bytes: a value of 512 gives 524288. Without the option the
// result is 0, the same size init passes for the monitor.
unsigned stackSizeOption() {
  return TEST_THREADSTACKSIZE.set ? TEST_THREADSTACKSIZE.value * 1024u : 0u;
}

// Frees the queue entry alone; a request that it points to is left to its owner. The death token
// was not allocated, so passing it to dsFree would corrupt the heap.
void freeEntry(void* e) {
  if (e == nullptr || e == REST_DEATH_TOKEN) return;
  dsFree(e);
}

void drainQueue(fifoObject* q) {
  if (q == nullptr) return;
  void* e = nullptr;
  while (q->fifoQFlushing(q, &e) == 0 && e != nullptr) freeEntry(e);
}

}  // namespace

// Takes the smaller of the two limits, with at least one session. Utilization 10 with 4 mount
// points gives 4; utilization 0 with 4 mount points gives 0, which is raised to 1. Zero mount
// points means no limit from that side, so RC_NO_MOUNT_LIMIT takes its place.
int rcMaxSessions(bool funcMap23, int resourceUtil, int mountPoints) {
  if (!funcMap23) return 1;
  const int limit = mountPoints == 0 ? RC_NO_MOUNT_LIMIT : mountPoints;
  const int n = resourceUtil < limit ? resourceUtil : limit;
  return n == 0 ? 1 : n;
}

DccRestoreGlobalData::DccRestoreGlobalData()
    : lock_(pkCreateMutex()),
      replaceFile_(RR_REPLACE_PROMPT),
      replaceMode_(RR_MODE_ASK),
      mountWait(1) {}

DccRestoreGlobalData::~DccRestoreGlobalData() { pkDestroyMutex(lock_); }

// File choice and mode change under one lock, so getReplace cannot return the new choice with the
// old mode. Values other than YES and ALL put the mode back to asking.
void DccRestoreGlobalData::setReplace(int replaceFile) {
  pkMutexGuard g(lock_);
  replaceFile_ = replaceFile;
  replaceMode_ = replaceFile == RR_REPLACE_YES   ? RR_MODE_CHECKED
                 : replaceFile == RR_REPLACE_ALL ? RR_MODE_AT_ONCE
                                                 : RR_MODE_ASK;
}

// Either pointer may be null when the caller needs just the other value.
void DccRestoreGlobalData::getReplace(int* replaceFile, int* replaceMode) {
  pkMutexGuard g(lock_);
  if (replaceFile != nullptr) *replaceFile = replaceFile_;
  if (replaceMode != nullptr) *replaceMode = replaceMode_;
}

// Makes the locks and wake-up blocks, but no queues or task status: those come with init, which
// also checks that numLockP and both blocks were created. Until init is given a flag by its
// caller, the finished flag is the controller's own member.
DccRestoreController::DccRestoreController()
    : threadMgrP(nullptr),
      mainSessP(nullptr),
      workSessP(nullptr),
      vsSessP(nullptr),
      cloneDataP(nullptr),
      rpType(RP_BACKUP),
      conQueueP(nullptr),
      monQueueP(nullptr),
      taskStatus(nullptr),
      retCode(0),
      rebootMsg(0),
      restartMsg(0),
      errorFileSpecP(nullptr),
      bAbort(0),
      bAllRequestsQueued(0),
      bMonitorStarted(0),
      bConsumerStarted(0),
      bMonitorBegun(0),
      isRestCFinishedP(&ownFinished),
      numLockP(pkCreateMutex()),
      numOfConsumers(0),
      numOfRequests(0),
      numMatched(0),
      numUnmatched(0),
      jnlConnP(nullptr),
      restGlobalDataP(nullptr),
      maxSessions(1),
      snapState(0),
      sessP(nullptr),
      parentAttrListP(nullptr),
      parentAttrLockP(nullptr),
      reqListObjP(nullptr),
      keyRingP(nullptr),
      idObjP(nullptr),
      dcListP(nullptr),
      corrCTableP(nullptr),
      sysObjListP(nullptr),
      dcSubPath{},
      restObjP(nullptr),
      taskletP(nullptr),
      monWakeCb{},
      doneCb{},
      ownFinished(0) {
  pkInitCb(&monWakeCb, 0);
  pkInitCb(&doneCb, 0);
  volumeListLockP = pkCreateMutex();
  // One operation must not start with another's session-loss counts.
  getNumLock();
  nqrSessionLoss = nqrSessionLoss_t{0, 0};
  freeNumLock();
}

// May run while the threads still work: it asks the consumers to end, wakes the monitor, and waits
// for the monitor's final post before anything is freed.
DccRestoreController::~DccRestoreController() {
  if (__atomic_load_n(isRestCFinishedP, __ATOMIC_ACQUIRE) == 0) {
    bAllRequestsQueued = 1;
    // A delta of 0 reads the count under the lock without changing it.
    const int consumers = changeReturnNum(RC_NUM_CONSUMERS, 0);
    // Pushed at the head: the consumers end before the requests still queued.
    if (conQueueP != nullptr)
      for (int i = 0; i < consumers; ++i) {
        TRACE(TR_THREAD, "Placing death token on Consumer Q.\n");
        // One token for each live consumer: with 3 consumers, 3 tokens are pushed.
        conQueueP->fifoQpush(conQueueP, REST_DEATH_TOKEN, 1);
      }
    // Lets a waiting monitor look at the new state now instead of sleeping out its interval.
    wakeMonitor();
  }
  // The monitor ends only when no consumer lives, and its post is its last
  // act on the controller; until then the threads use the queues, the lock
  // and the task status freed below.
  if (bMonitorBegun && doneCb.mutex != nullptr && pkAcquireMutex(doneCb.mutex) == 0) {
    while (!doneCb.posted) pkTimedWaitCb(&doneCb, kDestroyPollMs);
    pkReleaseMutex(doneCb.mutex);
  }
  // Has to come before the locks are destroyed, because dropVolumeList still takes
  // volumeListLockP.
  ReleaseResources();
  // The copies are freed here and not in ReleaseResources, so those handed to keepSubRequest stay
  // valid across reInit, for the life of the controller.
  for (RestoreSpec_t* s : subRequestCopies) delete_RestoreSpec(s);
  subRequestCopies.clear();
  pkDeleteCb(&monWakeCb);
  pkDeleteCb(&doneCb);
  pkDestroyMutex(numLockP);
  numLockP = nullptr;
  pkDestroyMutex(volumeListLockP);
}

// Shared by the destructor, reInit and a failed init. Pointers are set to null after release, so a
// second call finds nothing to free twice. No thread may still be using the queues or the task
// status when it runs.
void DccRestoreController::ReleaseResources() {
  // The restore object goes first, since attachServices gave it pointers to the lists, queues and
  // tables freed below.
  if (restObjP != nullptr) {
    // This pair of calls reads the installed operations: the first returns them, the second sets
    // the same ones again.
    rcRequestOps_t ops = rcSetRequestOps(nullptr);
    rcSetRequestOps(&ops);
    if (ops.deleteRestoreObj != nullptr) ops.deleteRestoreObj(restObjP);
    restObjP = nullptr;
  }
  // The tasklet is deleted through the task status that made it, so this must precede the delete
  // of taskStatus.
  if (taskletP != nullptr && taskStatus != nullptr) taskStatus->ccDeleteTasklet(taskletP);
  taskletP = nullptr;
  delete taskStatus;
  taskStatus = nullptr;
  // Queues are emptied before they are deleted, because their entries are separate heap blocks
  // made by queueSpec and queueDoneToken.
  drainQueue(conQueueP);
  drainQueue(monQueueP);
  deletefifoObject(conQueueP);
  conQueueP = nullptr;
  deletefifoObject(monQueueP);
  monQueueP = nullptr;
  delete restGlobalDataP;
  restGlobalDataP = nullptr;
  fmDeleteFileSpec(errorFileSpecP);
  errorFileSpecP = nullptr;
  if (cloneDataP != nullptr) {
    // Works on the clone data block, so it has to run before the block is freed.
    sessClearCloneDataPwd(cloneDataP);
    dsFree(cloneDataP);
    cloneDataP = nullptr;
  }
  delete_idObject(idObjP);
  idObjP = nullptr;
  delete_dcListObj(dcListP);
  dcListP = nullptr;
  delete_keyRingObject(keyRingP);
  keyRingP = nullptr;
  delete_RequestListObj(reqListObjP);
  reqListObjP = nullptr;
  // Deleting the list also frees the entries still in it, through rcFreeParentAttr; its lock goes
  // afterwards.
  delete parentAttrListP;
  parentAttrListP = nullptr;
  pkDestroyMutex(parentAttrLockP);
  parentAttrLockP = nullptr;
  delete_CorrCTable(corrCTableP);
  corrCTableP = nullptr;
  // The buffer is a member whose address the restore object was given, so it is emptied rather
  // than freed.
  dcSubPath[0] = '\0';
  dropVolumeList();
}

// Creates the helper objects that attachServices later hands out. On failure it leaves the ones
// already made in their members, and init cleans them up with ReleaseResources.
int DccRestoreController::initServices(Sess_o* sess) {
  // The session's options when it has them, else this thread's.
  clientOptions* opts = sess != nullptr && sess->sessGetOptions != nullptr
                            ? sess->sessGetOptions(sess)
                            : nullptr;
  if (opts == nullptr) opts = optGetThreadOptionP();
  // Every front end's restore starts from the REPLACE option, which a
  // command line's -replace= has set by now.
  if (opts != nullptr) restGlobalDataP->setReplace(static_cast<int>(opts->opt.REPLACE));
  // Entries left when the list goes (or deleted from it) are freed by the list.
  parentAttrListP = new (std::nothrow) DFcgLinkedList(rcFreeParentAttr);
  parentAttrLockP = pkCreateMutex();
  reqListObjP = new_RequestListObj();
  int krc = 0;
  keyRingP = new_keyRingObject(sess, opts != nullptr ? opts->opt.ENCRYPTKEY : 0,
                               opts != nullptr ? opts->opt.RUNASSERVICE : 0, &krc);
  idObjP = new_idObject();
  dcListP = new_dcListObj();
  corrCTableP = new_CorrCTable();
  if (parentAttrListP == nullptr || parentAttrLockP == nullptr || reqListObjP == nullptr ||
      keyRingP == nullptr || idObjP == nullptr || dcListP == nullptr || corrCTableP == nullptr)
    return RC_NO_MEMORY;
  // Destinations are checked against every file system mounted here.
  const int rc = corrCTableP->ctGetTable(corrCTableP, kAnyFsType, nullptr, nullptr, nullptr);
  // Running out of memory is the one table result that stops the start; other codes are let
  // through as success.
  return rc == RC_NO_MEMORY ? RC_NO_MEMORY : RC_OK;
}

// Lends the controller's objects to a restore object. Ownership stays here, so the restore object
// must be gone before ReleaseResources frees them.
void DccRestoreController::attachServices(void* rObj) {
  if (rObj == nullptr) return;
  rmSetIdObj(rObj, idObjP);
  rmSetDcListObj(rObj, dcListP);
  rmSetDcSubPath(rObj, dcSubPath);
  rmSetKeyRingObj(rObj, keyRingP);
  rmSetSystemObj(rObj, sysObjListP);
  rmSetParentAttr(rObj, parentAttrListP, parentAttrLockP);
  rmSetMonQueue(rObj, monQueueP);
  rmSetRestGlobalData(rObj, restGlobalDataP);
  rmSetRestCont(rObj, this);
  rmSetReqListObj(rObj, reqListObjP);
}

// Reuses the controller for another operation, with the same finished flag as before. The previous
// threads must have ended already: unlike the destructor, this does not wait for them before
// releasing the queues.
int DccRestoreController::reInit(Sess_o* sess, Sess_o* workSess, Thread_o* threadMgr,
                                 int bThreaded, cliFuncState_t funcState, rpType_t type,
                                 corrSTable_t* fsTable) {
  ReleaseResources();
  // The next operation starts as a new controller's would: nothing aborted,
  // nothing queued, no code, and no monitor end seen yet.
  retCode = 0;
  bAbort = 0;
  bAllRequestsQueued = 0;
  bMonitorStarted = 0;
  bConsumerStarted = 0;
  // If this stayed set and the next operation were unthreaded, the destructor would wait for a
  // monitor that was not started.
  bMonitorBegun = 0;
  numMatched = 0;
  numUnmatched = 0;
  // A wake-up left from the last operation would end the new monitor's first wait at once.
  monWakeCb.posted = 0;
  // With the old post still standing, the destructor would take the new monitor for finished and
  // free objects in use.
  doneCb.posted = 0;
  return init(sess, workSess, threadMgr, bThreaded, isRestCFinishedP, funcState, type, fsTable);
}

// Does nothing when there is no status block yet, and returns 0 either way.
int DccRestoreController::updateType(unsigned char func) {
  if (taskStatus != nullptr && taskStatus->ccGetStatusBlock() != nullptr)
    taskStatus->ccGetStatusBlock()->funcType = funcStateOf(func);
  return 0;
}

int DccRestoreController::checkDestinationFS(fileSpec_t* dest, int flag) {
  return fsCheckAvailability(dest, corrCTableP, kAnyFsType, flag);
}

// Options and mount points are read only when the server offers several restore sessions. Without
// options the utilization stays 0, which rcMaxSessions turns into one session.
int DccRestoreController::maxSessionsFor(Sess_o* sess) {
  const bool map23 = sess != nullptr && sess->sessTestFuncMap != nullptr &&
                     sess->sessTestFuncMap(sess, kFuncMapMultiSession) != 0;
  int resourceUtil = 0;
  int mountPoints = 0;
  if (map23) {
    clientOptions* opts = sess->sessGetOptions ? sess->sessGetOptions(sess) : nullptr;
    if (opts != nullptr) resourceUtil = opts->opt.RESOURCEUTILIZATION;
    if (sess->sessGetUint16 != nullptr)
      mountPoints = sess->sessGetUint16(sess, SESS_MAX_MOUNT_POINTS);
  }
  return rcMaxSessions(map23, resourceUtil, mountPoints);
}

// Sets up one operation. If an object cannot be made, everything is released and RC_NO_MEMORY
// returned; later failures leave the objects in place for the destructor or reInit.
int DccRestoreController::init(Sess_o* sess, Sess_o* workSess, Thread_o* threadMgr, int bThreaded,
                               int* finishedFlag, cliFuncState_t funcState, rpType_t type,
                               corrSTable_t* fsTable) {
  // Before anything is written: a link on a restore path that changed from
  // now on may be this operation's own, and is not followed.
  hlBeginRestoreOperation();
  mainSessP = sess;
  workSessP = workSess;
  sessP = workSess;
  if (sess != nullptr && sess->sessExtractCloneData != nullptr)
    cloneDataP = sess->sessExtractCloneData(sess);
  threadMgrP = threadMgr;
  // Without a thread manager from the caller, the one registered in the process anchor is used. If
  // that is missing too, startThread returns -1.
  if (threadMgrP == nullptr && GAnchorP != nullptr)
    threadMgrP = static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR));
  if (finishedFlag != nullptr) {
    *finishedFlag = 0;
    // The caller's flag replaces the controller's own and is written by the monitor's thread, so
    // it must stay valid until the operation has ended.
    isRestCFinishedP = finishedFlag;
  }
  rpType = type;
  // No journal daemon on this platform: jnlConnP stays null and every
  // journal path is skipped.
  conQueueP = newfifoObject();
  monQueueP = newfifoObject();
  taskStatus = new (std::nothrow) DccTaskStatus(sess, bThreaded);
  restGlobalDataP = new (std::nothrow) DccRestoreGlobalData();
  if (conQueueP == nullptr || monQueueP == nullptr || taskStatus == nullptr ||
      restGlobalDataP == nullptr || numLockP == nullptr || monWakeCb.mutex == nullptr ||
      doneCb.mutex == nullptr || initServices(sess) != RC_OK) {
    ReleaseResources();
    return RC_NO_MEMORY;
  }
  // In threaded mode a nonzero code here does not keep the threads from starting; it is returned
  // at the end of init.
  int rc = taskStatus->ccInitTaskStatus(funcState, fsTable, nullptr);
  maxSessions = maxSessionsFor(sess);
  TRACE(TR_THREAD, "Max number of restore sessions set to: %d\n", maxSessions.load());

  if (!bThreaded) {
    if (rc != 0) return rc;
    taskletP = taskStatus->ccAddTasklet(sessP, 1);
    if (taskletP == nullptr) return RC_NO_MEMORY;
    rcRequestOps_t ops = rcSetRequestOps(nullptr);
    rcSetRequestOps(&ops);
    // When no operations are installed, restObjP stays null and init still succeeds.
    if (ops.newRestoreObj != nullptr) {
      restObjP = ops.newRestoreObj(sessP, rpType, taskletP);
      if (restObjP == nullptr) return RC_NO_MEMORY;
      // The installed operations decide whether the new object is given the controller's services.
      if (ops.attachServices) attachServices(restObjP);
    }
    return 0;
  }
  // The first consumer counts before the monitor runs: the monitor ends when
  // it sees no consumer, and the first one may start long after it.
  changeReturnNum(RC_NUM_CONSUMERS, 1);
  char mname[] = "Restore Monitor";
  int trc = startThread(callStartRestoreMonitor, mname, workSess, 0);
  if (trc != 0) {
    // Takes back the place held for the first consumer, as no monitor will read it.
    changeReturnNum(RC_NUM_CONSUMERS, -1);
    return trc;
  }
  // Set only once the monitor thread has started, because the destructor waits for a post that
  // only a started monitor can give.
  bMonitorBegun = 1;
  char cname[] = "1st Restore Consumer";
  // The count is 1 from the held place, 2 once startThread has counted the consumer, and 1 again
  // after the place is given up. If the start fails, startThread undoes its own step and the count
  // ends at 0.
  trc = startThread(callStartRestoreConsumer, cname, workSess, stackSizeOption());
  // startThread counted the consumer itself when it began.
  changeReturnNum(RC_NUM_CONSUMERS, -1);
  if (trc != 0) {
    // The monitor waits for a consumer or an abort; without either it
    // would never end.
    setRetCode(trc);
    abortProcessing();
    return trc;
  }
  return rc;
}

// A null spec with bDone 1 queues just the end mark; a null spec with another bDone is refused
// with RC_NO_MEMORY.
int DccRestoreController::addRequest(RestoreSpec_t* spec, int bDone) {
  if (spec == nullptr) return bDone == 1 ? queueDoneToken() : RC_NO_MEMORY;
  // While the queue is at its limit, the caller sleeps a second at a time and keeps the message
  // loop running through waitTillComplete. A nonzero code from there ends the wait, but the
  // request is still queued.
  while (conQueueP != nullptr && conQueueP->fifoQreturnNumEntries(conQueueP) >= RC_CONQ_THROTTLE) {
    psThreadDelay(kThrottleMs);
    if (waitTillComplete() != 0) break;
  }
  return queueSpec(spec, bDone);
}

// Wraps the request in a heap entry that passes to the queue on success and is freed here when the
// insert fails. The request itself is not freed in either case.
int DccRestoreController::queueSpec(RestoreSpec_t* spec, int bDone) {
  if (conQueueP == nullptr) return RC_NO_MEMORY;
  auto* e = static_cast<restConQData_t*>(dsMalloc(sizeof(restConQData_t)));
  if (e == nullptr) return RC_NO_MEMORY;
  *e = restConQData_t{rcListTypeOf(spec->func), rpType, spec, bDone, 0, 0, 0};
  int rc = conQueueP->fifoQinsert(conQueueP, e);
  if (rc != 0) dsFree(e);
  return rc;
}

// The end mark is a real heap entry with a null spec and its done field set to 1, so drainQueue
// frees it like a request, unlike the death token.
int DccRestoreController::queueDoneToken() {
  if (conQueueP == nullptr) return RC_NO_MEMORY;
  auto* e = static_cast<restConQData_t*>(dsMalloc(sizeof(restConQData_t)));
  if (e == nullptr) return RC_NO_MEMORY;
  *e = restConQData_t{0, rpType, nullptr, 1, 0, 0, 0};
  int rc = conQueueP->fifoQinsert(conQueueP, e);
  if (rc != 0) dsFree(e);
  return rc;
}

// Uses fifoQinsert rather than the push to the head that the destructor uses, so requests already
// queued are not overtaken.
int DccRestoreController::queueDeathToken(void* token) {
  if (conQueueP == nullptr) return RC_NO_MEMORY;
  return conQueueP->fifoQinsert(conQueueP, token);
}

// Runs one round of the message loop and tells how the operation stands. A result of 0 can mean
// finished without error or still running, so callers need the finished flag to tell the two
// apart.
int DccRestoreController::waitTillComplete() {
  if (taskStatus == nullptr) return RC_NO_MEMORY;
  int rc = taskStatus->ccMsgLoop(isRestCFinishedP, bAllRequestsQueued.load());
  if (rc == RC_NO_MEMORY) return rc;
  // The acquire load pairs with the release store in monitorFinished: whoever sees 1 also sees
  // what the monitor's thread wrote before it.
  if (__atomic_load_n(isRestCFinishedP, __ATOMIC_ACQUIRE) == 1 && bAllRequestsQueued == 1) {
    // Repeated calls after the end show the final statistics once.
    if (!finalStatsShown) {
      finalStatsShown = true;
      taskStatus->ccFinalStats();
    }
    SwitchProcess(1);
    // Reported only when no other error stands and not one request matched: 3 unmatched and 0
    // matched give RC_SRV_NO_MATCH, while 3 unmatched and 1 matched give 0.
    if (retCode == 0 && numUnmatched > 0 && numMatched == 0) return RC_SRV_NO_MATCH;
    return retCode;
  }
  // RC_CONTINUE from the loop is no error, so it becomes 0; a code already recorded in retCode
  // takes precedence over the loop's.
  if (rc == RC_CONTINUE) rc = 0;
  return retCode != 0 ? retCode.load() : rc;
}

// One entry point for setting and reading the flags; a selector without a case of its own reads
// bAllRequestsQueued.
int DccRestoreController::boolRequest(rCtype_t which) {
  switch (which) {
    case RC_SET_CONSUMER_STARTED: return bConsumerStarted = 1;
    case RC_GET_CONSUMER_STARTED: return bConsumerStarted;
    case RC_SET_MONITOR_STARTED: return bMonitorStarted = 1;
    case RC_GET_MONITOR_STARTED: return bMonitorStarted;
    // Returns a constant because the controller may already be destroyed once monitorFinished has
    // posted; no member may be read after that call.
    case RC_SET_FINISHED: monitorFinished(); return 1;
    case RC_GET_FINISHED: return __atomic_load_n(isRestCFinishedP, __ATOMIC_ACQUIRE);
    // Sets the flag alone. abortProcessing also informs the task status and wakes the monitor.
    case RC_SET_ABORT: return bAbort = 1;
    case RC_GET_ABORT: return bAbort;
    case RC_SET_ALL_QUEUED:
      // The flag is set before the wake-up, so the monitor's next look finds it.
      bAllRequestsQueued = 1;
      wakeMonitor();
      return 1;
    default: return bAllRequestsQueued;
  }
}

// Returns the count after the change, or -1 for a selector that names neither counter.
int DccRestoreController::changeReturnNum(rCtype_t which, int delta) {
  pkMutexGuard g(numLockP);
  switch (which) {
    case RC_NUM_CONSUMERS: return numOfConsumers += delta;
    case RC_NUM_REQUESTS: return numOfRequests += delta;
    default: return -1;
  }
}

// Lets a caller hold the counter lock over several steps; each call needs its matching
// freeNumLock.
void DccRestoreController::getNumLock() { pkAcquireMutexNested(numLockP); }
void DccRestoreController::freeNumLock() { pkReleaseMutexNested(numLockP); }

// A result of 1 means the request kind was recognized, not that a thread is running: if the start
// fails, startThread takes its count back. The new consumer gets no session from here.
int DccRestoreController::newCPRequest(rCtype_t which) {
  if (which != RC_NEW_CONSUMER) return 0;
  char name[] = "Res/Ret Consumer";
  startThread(callStartRestoreConsumer, name, nullptr, stackSizeOption());
  return 1;
}

// Hands the thread a heap block of arguments, which is freed here only if the thread did not
// start. The block holds the session limit as it is now, not a reference to it.
int DccRestoreController::startThread(int (*start)(void*), const char* name, Sess_o* threadSess,
                                      unsigned stackSize) {
  if (threadMgrP == nullptr) return -1;
  auto* a = static_cast<restThreadArg_t*>(dsMalloc(sizeof(restThreadArg_t)));
  if (a == nullptr) return RC_NO_MEMORY;
  *a = restThreadArg_t{this,      threadMgrP, mainSessP,        threadSess, cloneDataP,
                       conQueueP, monQueueP,  isRestCFinishedP, jnlConnP,   maxSessions.load()};
  // A consumer counts from here on, so the monitor cannot end (and let the
  // controller go) while one is starting.
  if (start == callStartRestoreConsumer) changeReturnNum(RC_NUM_CONSUMERS, 1);
  int rc = threadMgrP->BeginNamedThread(threadMgrP, start, a, nullptr, const_cast<char*>(name),
                                        stackSize);
  if (rc != 0) {
    if (start == callStartRestoreConsumer) changeReturnNum(RC_NUM_CONSUMERS, -1);
    dsFree(a);
  }
  return rc;
}

// The first error wins: after 0, a call with 4 stores 4, and a later call with 12 leaves 4 in
// place. A zero is ignored.
void DccRestoreController::setRetCode(int rc) {
  int expected = 0;
  if (rc != 0) retCode.compare_exchange_strong(expected, rc);
}

// The file spec is stored only when this call's code became the result, so the two belong
// together. Once stored it is owned by the controller and freed in ReleaseResources.
void DccRestoreController::setRetCode(int rc, fileSpec_t* fs) {
  int expected = 0;
  if (rc == 0 || !retCode.compare_exchange_strong(expected, rc)) return;
  pkMutexGuard g(numLockP);
  errorFileSpecP = fs;
}

// Overwrites whatever code stands, and with 0 clears it.
void DccRestoreController::forceRetCode(int rc) { retCode = rc; }

// Without a recorded file an empty spec is made and kept, so later calls return the same one. The
// controller keeps ownership; callers must not free it.
fileSpec_t* DccRestoreController::getErrorFileSpec() {
  pkMutexGuard g(numLockP);
  if (errorFileSpecP == nullptr) errorFileSpecP = fmNewFileSpec("", "", "");
  return errorFileSpecP;
}

// The exchange lets one caller alone inform the task status, even when several threads abort
// together. The monitor is woken on every call.
void DccRestoreController::abortProcessing() {
  int expected = 0;
  if (bAbort.compare_exchange_strong(expected, 1) && taskStatus != nullptr)
    taskStatus->ccSetAbortFlag(1);
  wakeMonitor();
}

// Clears the abort state but leaves retCode, so an error already recorded is still returned.
void DccRestoreController::resetAbortProcessing() {
  if (taskStatus != nullptr) taskStatus->ccSetAbortFlag(0);
  bAbort = 0;
}

// These counts feed the no-match decision in waitTillComplete.
void DccRestoreController::noteRequestMatched(bool matched) {
  if (matched)
    ++numMatched;
  else
    ++numUnmatched;
}

void DccRestoreController::setOutputObject(DccStatusOutput* out, int a, int b, int c) {
  if (taskStatus != nullptr) taskStatus->ccSetOutputObject(out, a, b, c);
}

void DccRestoreController::setQuietMode(int quiet) {
  if (taskStatus != nullptr) taskStatus->ccSetQuietMode(quiet);
}

int DccRestoreController::getQuietMode() {
  return taskStatus != nullptr ? taskStatus->ccGetQuietMode() : 0;
}

void DccRestoreController::wakeMonitor() {
  if (monWakeCb.mutex != nullptr) pkPostCb(&monWakeCb);
}

// On 0 the controller owns the copy and frees it in its destructor; on RC_NO_MEMORY it was not
// stored and remains the caller's.
int DccRestoreController::keepSubRequest(RestoreSpec_t* copy) {
  pkMutexGuard g(numLockP);
  try {
    subRequestCopies.push_back(copy);
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  return 0;
}

// Count and wake-up change under one lock, so a monitor reading the count through changeReturnNum
// cannot see the last consumer gone before the wake-up was posted.
void DccRestoreController::consumerEnded() {
  pkMutexGuard g(numLockP);
  --numOfConsumers;
  wakeMonitor();
}

// Waits up to ms milliseconds and returns true when a wake-up was posted. Without a usable mutex
// it sleeps the whole time and returns false.
bool DccRestoreController::waitMonitorPass(int ms) {
  if (monWakeCb.mutex == nullptr || pkAcquireMutex(monWakeCb.mutex) != 0) {
    psThreadDelay(ms);
    return false;
  }
  // Checking the flag first catches a post made before the wait began, which would otherwise cost
  // a full interval.
  if (!monWakeCb.posted) pkTimedWaitCb(&monWakeCb, ms);
  const bool woken = monWakeCb.posted != 0;
  // Uses up the wake-up; several posts made before this point count as one, so the monitor must
  // look at all its conditions on each pass.
  monWakeCb.posted = 0;
  pkReleaseMutex(monWakeCb.mutex);
  return woken;
}

void DccRestoreController::monitorFinished() {
  TRACE(TR_THREAD, "Setting isRestCFinishedP to true\n");
  // Stored before ccWakeLoop, so that the awakened message loop already finds the flag set.
  __atomic_store_n(isRestCFinishedP, 1, __ATOMIC_RELEASE);
  if (taskStatus != nullptr) taskStatus->ccWakeLoop();
  // The last touch of the controller: the destructor waits for this post.
  if (doneCb.mutex != nullptr) pkPostCb(&doneCb);
}

void DccRestoreController::Cleanup(void* controller) {
  delete static_cast<DccRestoreController*>(controller);
}

// ---- the snapshot volume list ----

namespace {

// Volume names compare without regard to case: less 2, greater 1, equal 0.
dsCompare_t SearchOnVolumeEntry(void* itemData, void* key) {
  // A missing name compares as an empty string. "vol1" against the key "VOL2" gives a negative
  // result and so 2; against "VOL1" it gives 0.
  const char* a = static_cast<snapVolEntry_t*>(itemData)->volumeName;
  const char* b = static_cast<const char*>(key);
  const int c = strcasecmp(a != nullptr ? a : "", b != nullptr ? b : "");
  return static_cast<dsCompare_t>(c < 0 ? 2 : (c > 0 ? 1 : 0));
}

}  // namespace

// Adds a volume once: a name already listed, in whatever case, returns 0 and the new entry is not
// stored. A stored entry must stay valid until dropVolumeList, as the list keeps only its pointer.
int DccRestoreController::addVolumeListEntry(snapVolEntry_t* entry) {
  if (entry == nullptr) return RC_INVALID_PARM;
  if (volumeListLockP == nullptr) return RC_NO_MEMORY;
  pkMutexGuard g(volumeListLockP);
  // The search and the insert need the same hold of the lock, or two threads could both add one
  // volume.
  if (!g.held()) return RC_NO_MEMORY;
  if (volumeListP == nullptr) {
    // The entries belong to their requests: the list frees none of them.
    volumeListP = new_LinkedList(nullptr, 0);
    if (volumeListP == nullptr) return RC_NO_MEMORY;
  }
  if (volumeListP->llFindItem(volumeListP, entry->volumeName, SearchOnVolumeEntry) != nullptr)
    return 0;
  return volumeListP->llInsertAtBottom(volumeListP, entry) != nullptr ? 0 : RC_NO_MEMORY;
}

// Before the first entry there is no list, which counts as 0.
unsigned DccRestoreController::getVolumeListCount() {
  if (volumeListLockP == nullptr) return 0;
  pkMutexGuard g(volumeListLockP);
  return volumeListP != nullptr ? volumeListP->llGetNumItems(volumeListP) : 0;
}

void DccRestoreController::dropVolumeList() {
  // The entries are the requests' of the operation that ends: none may be
  // looked at by the next one.
  if (volumeListLockP == nullptr) return;
  // The lock outlives the list, so the next addVolumeListEntry can create a new list under it.
  pkMutexGuard g(volumeListLockP);
  delete_LinkedList(volumeListP);
  volumeListP = nullptr;
}
