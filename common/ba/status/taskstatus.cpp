/*
 * Runs the message traffic between an operation's worker threads and the front end's output
 * object. Workers hand messages to ccAddToMsgQueue; the thread in ccMsgLoop takes them off in
 * order, passes each through ccProcessMsg and then ReleaseMessage, which destroys a notice or
 * wakes the worker waiting on a prompt. Each pass of the loop starts by folding the tasklets'
 * counts into the statistics block. Until ccInitTaskStatus has succeeded there is no queue, and a
 * message is processed on the thread that brings it. An abort outlives the pass that saw it
 * through abortFlag, and "for all" answers are kept in members so that later prompts can be
 * settled from them.
 */
#include "common/ba/status/taskstatus.h"

#include <new>

#include "common/ba/status/conslock.h"
#include "common/ba/status/ministat.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/statusoutput.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/com/session.h"
#include "common/thrd/psthread.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/dfcglist.h"
#include "common/ut/perfcnt.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// The reply field of a prompt, whatever its class; null for a message that
// carries none.
int32_t* replyOf(DccTaskletMsg* msg) {
  // The prompt classes have no common reply member, so the class is found by cast. A prompt class
  // without a line here would read as reply 0, and setReply would silently drop its answer,
  // including the RC_ABORT given when the loop stops.
  if (auto* m = dynamic_cast<DccTaskletMsgWait*>(msg)) return &m->reply;
  if (auto* m = dynamic_cast<DccTaskletMsgNamePrompt*>(msg)) return &m->reply;
  if (auto* m = dynamic_cast<DccTaskletMsgFileError*>(msg)) return &m->reply;
  if (auto* m = dynamic_cast<DccTaskletMsgKey*>(msg)) return &m->reply;
  if (auto* m = dynamic_cast<DccTaskletMsgFailedPrompt*>(msg)) return &m->reply;
  if (auto* m = dynamic_cast<DccTaskletMsgPrompt*>(msg)) return &m->reply;
  return nullptr;
}

// 0 stands both for "no reply yet" and for a message that has no reply field.
int getReply(DccTaskletMsg* msg) {
  int32_t* r = replyOf(msg);
  return r ? *r : 0;
}

void setReply(DccTaskletMsg* msg, int value) {
  if (int32_t* r = replyOf(msg)) *r = value;
}

// Asked only for ids that have no case of their own in ccProcessMsg. An id that is refused here is
// traced and never reaches the output object.
bool isForwardOnly(uint16_t id) {
  switch (id) {
    case 1: case 4: case 5: case 8:
      return true;
    default:
      break;
  }
  return (id >= 10 && id <= 17) || (id >= 22 && id <= 28) || (id >= 30 && id <= 32) ||
         (id >= 34 && id <= 47) || (id >= 50 && id <= 53) || id == 56;
}

// Reopen phases of messages 7 and 33: phase 1 starts a reopen, 2 and 4 end one.
constexpr uint16_t kReopenStart = 1;
constexpr uint16_t kReopenDone = 2;
constexpr uint16_t kReopenFailed = 4;

// The status code of a status message after which the final statistics are
// printed even when no object was examined.
constexpr uint16_t kStatusShowStats = 14;

}  // namespace

// Acquires nothing that can fail; that is left to ccInitTaskStatus. With queueMade false,
// ccAddToMsgQueue already works but processes each message in place.
DccTaskStatus::DccTaskStatus(Sess_o* session, int multi)
    : statBlock(nullptr),
      msgCb{},
      msgCbMade(false),
      fsTable(nullptr),
      eventClass(TS_EVENT_CLASS),
      multiThreaded(multi),
      outputObject(nullptr),
      tasklets(nullptr),
      nextTaskletID(1),
      consoleFlag(1),
      quietFlag(0),
      scheduleLogFlag(0),
      perfCountersOn(0),
      perfData(nullptr),
      sess(session),
      mutex(nullptr),
      queueWaiters(0),
      queueMade(false),
      queueGate(nullptr),
      loopStopped(0),
      abortFlag(0),
      mountReplyForAll(0),
      renameReplyForAll(0),
      reopenCount(0),
      diskFullSeen(0),
      accessDeniedSkipAll(0),
      accessDeniedAllVariant1(0),
      fileExistsReplaceAll(0),
      fileExistsSkipAll(0),
      keyReplyForAll(0) {}

DccTaskStatus::~DccTaskStatus() { CleanupTaskStatus(); }

// Returns 0 with the queue in use, or RC_NO_MEMORY after releasing whatever was made. The
// allocations are tried together and checked once below, since CleanupTaskStatus copes with a
// partly built object.
int DccTaskStatus::ccInitTaskStatus(int funcState, corrSTable_t* table, char* statArg) {
  fsTable = table;
  nextTaskletID = 1;
  consoleFlag = 1;
  quietFlag = 0;
  outputObject = nullptr;
  perfCountersOn = 0;
  abortFlag = 0;
  mountReplyForAll = 0;
  renameReplyForAll = 0;
  diskFullSeen = 0;
  accessDeniedSkipAll = 0;
  accessDeniedAllVariant1 = 0;
  fileExistsReplaceAll = 0;
  fileExistsSkipAll = 0;
  keyReplyForAll = 0;

  // A failure here is not fatal: msgCbMade stays false and ccMsgLoop sleeps for fixed intervals
  // instead of waiting on the condition.
  msgCbMade = pkInitCb(&msgCb, 0) == 0;
  tasklets = new (std::nothrow) DFcgLinkedList(TaskletDestructor);
  mutex = pkCreateMutex();
  queueGate = pkCreateMutex();
  statBlock = new (std::nothrow) DccStatusBlock(funcState, statArg);

  // A LAN-free (storage agent) session. Server-free data movement is not
  // offered by the options of this client, so srvfreeEnabled stays 0.
  if (statBlock && sess && sessGetUint8(sess, SESS_DESTINATION) == 1) statBlock->lanfreeEnabled = 1;

  if (!tasklets || !mutex || !queueGate || !statBlock) {
    CleanupTaskStatus();
    return RC_NO_MEMORY;
  }
  // Set last, once everything the queue path uses exists. From here on a prompt needs a thread in
  // ccMsgLoop to answer it.
  queueMade = true;

  if (TEST_PERFMON.set) {
    // Performance counters are optional: when they cannot be made, perfCountersOn stays 0 and the
    // operation runs without them.
    perfData = new (std::nothrow) PerformanceCounterData_t{};
    if (perfData && initPerformanceCounterData(perfData) == 1) perfCountersOn = 1;
  }
  return 0;
}

// Runs from the destructor and from a failed ccInitTaskStatus. Pointers are nulled and flags
// cleared as things are released, so a second run does not release them again.
void DccTaskStatus::CleanupTaskStatus() {
  delete tasklets;
  tasklets = nullptr;
  if (perfData) {
    cleanupPerformanceCounterData(perfData);
    delete perfData;
    perfData = nullptr;
  }
  perfCountersOn = 0;
  pkDestroyMutex(mutex);
  mutex = nullptr;
  delete statBlock;
  statBlock = nullptr;
  if (msgCbMade) {
    // A finisher still inside ccFinishLoop's post is let out first.
    if (pkAcquireMutex(msgCb.mutex) == 0) pkReleaseMutex(msgCb.mutex);
    pkDeleteCb(&msgCb);
  }
  msgCbMade = false;
  if (queueMade) {
    // Whatever is still queued goes with the queue: prompts are released to
    // their workers, notices destroyed.
    AbandonMessages();
    queueMade = false;
  }
  pkDestroyMutex(queueGate);
  queueGate = nullptr;
}

void DccTaskStatus::TaskletDestructor(void* item) { delete static_cast<DccTaskletStatus*>(item); }

// The new tasklet and its mini statistics record share one id. The id advances only after the
// tasklet is in the list, so a failed attempt uses none up, and each failure path undoes what was
// made before it.
DccTaskletStatus* DccTaskStatus::ccAddTasklet(Sess_o* session, int withMiniStat) {
  pkMutexGuard guard(mutex);
  auto* t = new (std::nothrow) DccTaskletStatus(this, session);
  if (t == nullptr) return nullptr;
  if (withMiniStat == 1) {
    DccMiniStat* ms = statBlock ? statBlock->ccAddMiniStat() : nullptr;
    if (ms == nullptr) {
      delete t;
      return nullptr;
    }
    ms->taskletID = nextTaskletID;
    t->miniStatP = ms;
  }
  t->ccSetID(nextTaskletID);
  if (tasklets == nullptr || tasklets->InsertAtBottom(t) == nullptr) {
    if (t->miniStatP) statBlock->ccDeleteMiniStat(t->miniStatP);
    delete t;
    return nullptr;
  }
  ++nextTaskletID;
  return t;
}

void DccTaskStatus::ccFillStatusBlock(void (*fill)(DccStatusBlock*, void*), void* data) {
  if (fill == nullptr || statBlock == nullptr) return;
  pkMutexGuard guard(mutex);
  fill(statBlock, data);
}

// The fold must come before the removal, or whatever the worker counted since the last pass would
// be lost with it. It covers every tasklet in the list, not just this one.
void DccTaskStatus::ccDeleteTasklet(DccTaskletStatus* tasklet) {
  if (tasklet == nullptr) return;
  pkMutexGuard guard(mutex);
  ccUpdateStats();
  if (tasklet->miniStatP) {
    if (statBlock) statBlock->ccDeleteMiniStat(tasklet->miniStatP);
    tasklet->miniStatP = nullptr;
  }
  if (tasklets == nullptr) return;
  // Finds the list entry that holds this very tasklet; the list's item destructor then destroys
  // the tasklet along with the entry.
  DFccAbstractCompare identity;
  tasklets->Lock();
  DFcgAbstractListItem* item = tasklets->FindItem(tasklet, &identity);
  tasklets->Unlock();
  if (item) tasklets->DeleteItem(item);
}

// Takes no lock of its own: the callers here hold the mutex, which keeps the tasklet list and the
// block still during the walk. Without a tasklet list the general figures are still recalculated,
// but the result is RC_NO_MEMORY.
int DccTaskStatus::ccUpdateStats() {
  int rc = RC_CONTINUE;
  if (statBlock == nullptr) return RC_NO_MEMORY;
  if (tasklets == nullptr) {
    rc = RC_NO_MEMORY;
  } else {
    DFcgLinkedListIterator it(tasklets);
    for (it.First(); !it.IsDone(); it.Next())
      statBlock->ccAddDeltaStats(static_cast<DccTaskletStatus*>(it.GetCurrentDataItem()));
  }
  statBlock->ccCalcGeneralStats();
  if (perfCountersOn && perfData) {
    perfData->bytes = statBlock->totalBytes;
    perfData->preCompressBytes = statBlock->preCompressBytes;
    perfData->objects = statBlock->objectsCompleted;
  }
  return rc;
}

// The console lock is taken inside the mutex, in keeping with the class's lock order. The output
// object is called only after a fold that succeeded, and its result then becomes the result of the
// pass.
int DccTaskStatus::ccPeriodicUpdates() {
  pkMutexGuard guard(mutex);
  int rc = ccUpdateStats();
  if (perfCountersOn && perfData) reportPerformanceCounterData(perfData);
  if (outputObject && rc == RC_CONTINUE) {
    pkMutexNestedGuard console(baConsoleLock());
    rc = outputObject->ccPeriodicUpdate(statBlock);
  }
  return rc;
}

void DccTaskStatus::ccSetOutputObject(DccStatusOutput* out, int console, int quiet,
                                      int scheduleLog) {
  outputObject = out;
  consoleFlag = console;
  quietFlag = quiet;
  scheduleLogFlag = scheduleLog;
  if (out) out->ccSetQuietMode(quiet);
  eventClass = console == 1 ? TS_EVENT_CLASS_CONSOLE : TS_EVENT_CLASS;
}

void DccTaskStatus::ccSetQuietMode(int quiet) {
  if (outputObject) outputObject->ccSetQuietMode(quiet);
}

int DccTaskStatus::ccGetQuietMode() { return outputObject ? outputObject->ccGetQuietMode() : 0; }

void DccTaskStatus::ccWakeLoop() {
  if (msgCbMade) pkPostCb(&msgCb);
}

void DccTaskStatus::ccFinishLoop(int* done) {
  // The flag and the post change under one hold of the lock, and the loop tests both under that
  // lock, so it cannot miss the finish and sleep out its interval.
  if (!msgCbMade || pkAcquireMutex(msgCb.mutex) != 0) {
    // A loop without the condition polls the flag on its own.
    __atomic_store_n(done, 1, __ATOMIC_RELEASE);
    return;
  }
  __atomic_store_n(done, 1, __ATOMIC_RELEASE);
  msgCb.posted = 1;
  psSignalCondition(&msgCb.cond);
  pkReleaseMutex(msgCb.mutex);
}

// The queued path returns 0 whatever becomes of the message; only the path without a queue returns
// the result of ccProcessMsg.
int DccTaskStatus::ccAddToMsgQueue(DccTaskletMsg* msg) {
  if (!queueMade) {
    int rc = ccProcessMsg(msg);
    if (msg->waitForReply) {
      msg->waitForReply = 0;  // answered here: its worker must not wait for a loop
    } else {
      delete msg;
    }
    return rc;
  }
  DccTaskletStatus* t = msg->taskletP;
  // QueueMessage may block until the loop makes room, and the tasklet must not stay locked
  // meanwhile, as the loop's side may need that lock. It is taken again before returning because
  // the caller expects to hold it still.
  if (t) t->ccUnlock();
  if (msg->waitForReply == 1) {
    pkMutexGuard gate(queueGate);
    // Tested inside the gate, so StopLoop cannot make its last sweep between this test and the
    // insert. A prompt refused here reads as answered with RC_ABORT and its worker does not wait.
    if (loopStopped.load()) {
      setReply(msg, RC_ABORT);
      msg->waitForReply = 0;
    } else {
      QueueMessage(msg);
    }
  } else if (loopStopped.load()) {
    delete msg;
  } else {
    QueueMessage(msg);
  }
  if (t) t->ccLock();
  return 0;
}

void DccTaskStatus::QueueMessage(DccTaskletMsg* msg) {
  std::unique_lock<std::mutex> g(queueLock);
  // The size is tested again after every wake-up, because all waiters are woken together. With two
  // waiting at 100000, one take leaves 99999; the first waiter fills the queue again and the
  // second goes back to waiting.
  while (msgQueue.size() >= TS_QUEUE_MAX) {
    ++queueWaiters;
    queueRoom.wait(g);
    --queueWaiters;
  }
  msgQueue.push_back(msg);
}

// Never blocks; null ends the callers' drain loops.
DccTaskletMsg* DccTaskStatus::TakeMessage() {
  std::lock_guard<std::mutex> g(queueLock);
  if (msgQueue.empty()) return nullptr;
  DccTaskletMsg* msg = msgQueue.front();
  msgQueue.pop_front();
  if (queueWaiters > 0) queueRoom.notify_all();
  return msg;
}

// Must follow the writing of the reply, since clearing waitForReply is what lets the worker read
// it. A notice is destroyed here, while a prompt remains the worker's to destroy.
void DccTaskStatus::ReleaseMessage(DccTaskletMsg* msg) {
  if (msg->waitForReply != 1) {
    delete msg;
    return;
  }
  DccTaskletStatus* t = msg->taskletP;
  if (t == nullptr || t->replyCb.mutex == nullptr) {
    // There is no condition to post, so the flag is cleared with a release store, which makes the
    // reply written earlier visible to a thread that loads the flag with acquire.
    __atomic_store_n(&msg->waitForReply, 0, __ATOMIC_RELEASE);
    return;
  }
  // Clear and post under the bundle's mutex: the worker reads the flag only
  // under it, and may destroy the message and its tasklet as soon as it sees
  // the flag clear, so nothing of either is touched after the release.
  conditionBundle* cb = &t->replyCb;
  if (pkAcquireMutex(cb->mutex) != 0) {
    __atomic_store_n(&msg->waitForReply, 0, __ATOMIC_RELEASE);
    return;
  }
  msg->waitForReply = 0;
  cb->posted = 1;
  psSignalCondition(&cb->cond);
  pkReleaseMutex(cb->mutex);
}

void DccTaskStatus::AbandonMessages() {
  if (!queueMade) return;
  // Bounded by what is queued now; a worker woken here cannot queue again
  // before it has read its reply.
  size_t n;
  {
    std::lock_guard<std::mutex> g(queueLock);
    n = msgQueue.size();
  }
  for (; n > 0; --n) {
    DccTaskletMsg* msg = TakeMessage();
    if (msg == nullptr) break;
    TRACE(TR_GENERAL, "DccTaskletMsg.msgID ==> %d abandoned\n", msg->msgID);
    if (msg->waitForReply == 1) setReply(msg, RC_ABORT);
    ReleaseMessage(msg);
  }
}

void DccTaskStatus::StopLoop() {
  // Set before the first sweep, so that workers arriving during it are turned away instead of
  // filling the queue again.
  loopStopped.store(1);
  // A worker may be inside the gate, blocked on a full queue: make room
  // first, then take the gate so that its prompt is in the queue or was
  // answered at the gate, and take what is left.
  AbandonMessages();
  pkMutexGuard gate(queueGate);
  AbandonMessages();
}

// Gives the result of the last message, or of the periodic update when the queue was empty. An
// abort is kept in abortFlag because a later message overwrites rc: results 101 then 140 return
// 140, yet ccMsgLoop still ends with RC_ABORT.
int DccTaskStatus::HandleMessages() {
  int rc = ccPeriodicUpdates();
  if (rc == RC_ABORT) abortFlag = 1;
  if (!queueMade) return rc;
  while (DccTaskletMsg* msg = TakeMessage()) {
    {
      // The output reads the block's totals and ccProcessMsg adds to them,
      // while an ending worker folds its counts in under the same mutex.
      pkMutexGuard guard(mutex);
      rc = ccProcessMsg(msg);
    }
    // Done after the mutex is given back, so a worker that wakes and goes on to end does not run
    // into it still held by this pass.
    ReleaseMessage(msg);
    if (rc == RC_ABORT) abortFlag = 1;
  }
  return rc;
}

namespace {

// The caller's done flag, set by another thread: read as an atomic so that
// the worker's writes before it are seen with it.
bool isDone(volatile int* done) {
  return __atomic_load_n(const_cast<int*>(done), __ATOMIC_ACQUIRE) != 0;
}

}  // namespace

// With done already set on entry, only the closing drain runs; with wait 0, one pass and then that
// drain.
int DccTaskStatus::ccMsgLoop(volatile int* done, const int wait) {
  int rc = 0;
  // Lets prompts be queued again after an earlier loop ended on RC_NO_MEMORY.
  loopStopped.store(0);
  if (!isDone(done)) {
    rc = HandleMessages();
    if (wait != 0) {
      for (;;) {
        if (rc == RC_NO_MEMORY) {
          // No drain that shows messages now; still no worker may be left
          // waiting on a prompt nobody will answer.
          StopLoop();
          return RC_NO_MEMORY;
        }
        bool finished;
        if (msgCbMade && pkAcquireMutex(msgCb.mutex) == 0) {
          // Skips the wait when a post or the finish came in during the last pass. The timeout
          // matters too: notices wake nobody, so they are shown after at most about
          // TS_LOOP_WAIT_MS of idling.
          if (!msgCb.posted && !isDone(done)) pkTimedWaitCb(&msgCb, TS_LOOP_WAIT_MS);
          msgCb.posted = 0;
          finished = isDone(done);
          pkReleaseMutex(msgCb.mutex);
        } else {
          psThreadDelay(TS_LOOP_WAIT_MS);
          finished = isDone(done);
        }
        if (finished) break;
        rc = HandleMessages();
      }
    }
  }
  if (outputObject) outputObject->ccEraseProgressInd(1);
  // Picks up what workers queued between the last pass and the setting of done. An abort found
  // here still counts, as abortFlag is tested afterwards.
  HandleMessages();
  if (abortFlag == 1) return RC_ABORT;
  return rc;
}

// Without an output object the message passes as RC_CONTINUE and its reply field is left as it
// was.
int DccTaskStatus::Forward(DccTaskletMsg* msg) {
  if (outputObject == nullptr) return RC_CONTINUE;
  pkMutexNestedGuard console(baConsoleLock());
  return outputObject->ccStatusOutput(statBlock, msg);
}

// Serves both mount waits and file space renames; the address of replyForAll tells which replies
// count as "for all". After a mount reply of 909, later mount prompts get 909 without being shown,
// while 908 is not remembered and the next one asks again.
int DccTaskStatus::HandleMountMsg(DccTaskletMsg* msg, int& replyForAll) {
  int rc = RC_CONTINUE;
  if (replyForAll != 0) {
    setReply(msg, replyForAll);
  } else {
    rc = Forward(msg);
    int reply = getReply(msg);
    bool forAll = &replyForAll == &mountReplyForAll
                      ? reply == TS_MOUNT_WAIT_NO_ASK || reply == TS_MOUNT_SKIP_ALL
                      : reply == TS_RENAME_ALL || reply == TS_RENAME_NONE;
    if (forAll || reply == RC_ABORT) replyForAll = reply;
  }
  // A remembered abort makes every later prompt of the same kind return RC_ABORT as well.
  if (replyForAll == RC_ABORT) rc = RC_ABORT;
  return rc;
}

int DccTaskStatus::HandleFileExistsMsg(DccTaskletMsg* msg) {
  auto* m = dynamic_cast<DccTaskletMsgFileError*>(msg);
  if (outputObject == nullptr || m == nullptr) return RC_CONTINUE;
  // Unlike a remembered mount reply, this does not bypass the output object: it still gets every
  // message, with replaceMode already set. Skip wins if both flags are set.
  if (fileExistsSkipAll)
    m->replaceMode = TM_REPLACE_SKIP;
  else if (fileExistsReplaceAll)
    m->replaceMode = TM_REPLACE_ALL;
  int rc = Forward(msg);
  if (m->reply == TS_REPLY_ALL_NO) fileExistsSkipAll = 1;
  if (m->reply == TS_REPLY_ALL_YES) fileExistsReplaceAll = 1;
  return rc;
}

int DccTaskStatus::HandleAccessDeniedMsg(DccTaskletMsg* msg) {
  auto* m = dynamic_cast<DccTaskletMsgFileError*>(msg);
  if (m == nullptr) return Forward(msg);
  if (ScheduleMode && m->replaceMode == TM_REPLACE_ALL) {
    m->reply = TS_REPLY_ALL_NO;
    return RC_CONTINUE;
  }
  // "Yes to all" is kept for variant 1 only and answered without the output object. It is tested
  // before the skip flag and so wins over it; a remembered skip only sets noAsk, and the message
  // is still forwarded.
  if (m->variant == 1 && accessDeniedAllVariant1) {
    m->reply = TS_REPLY_ALL_YES;
    return RC_CONTINUE;
  }
  if (outputObject == nullptr) return RC_CONTINUE;
  if (accessDeniedSkipAll) m->noAsk = 1;
  int rc = Forward(msg);
  if (m->reply == TS_REPLY_ALL_NO) accessDeniedSkipAll = 1;
  if (m->reply == TS_REPLY_ALL_YES && m->variant == 1) accessDeniedAllVariant1 = 1;
  return rc;
}

// Translates the output's reply into what the worker reads: 962 becomes RC_KEY_FOR_ALL and is
// remembered, 0 becomes RC_CONTINUE, and other values pass unchanged. Later key prompts are then
// answered without the output object.
int DccTaskStatus::HandleKeyMsg(DccTaskletMsg* msg) {
  auto* m = dynamic_cast<DccTaskletMsgKey*>(msg);
  if (m == nullptr) return Forward(msg);
  if (keyReplyForAll) {
    m->reply = RC_KEY_FOR_ALL;
    return RC_CONTINUE;
  }
  if (outputObject == nullptr) return RC_CONTINUE;
  int rc = Forward(msg);
  if (m->reply == TS_KEY_USE_FOR_ALL) {
    m->reply = RC_KEY_FOR_ALL;
    keyReplyForAll = 1;
  } else if (m->reply == 0) {
    m->reply = RC_CONTINUE;
  }
  return rc;
}

int DccTaskStatus::ccProcessMsg(DccTaskletMsg* msg) {
  int rc = RC_CONTINUE;
  const uint16_t id = msg->msgID;
  TRACE(TR_GENERAL, "DccTaskletMsg.msgID ==> %d\n", id);
  // Only the low byte is kept, so an id of 300 would be recorded as 44.
  if (statBlock) statBlock->lastMsgID = static_cast<uint8_t>(id & 0xFF);

  switch (id) {
    case TM_SENT:
    case TM_STATUS:
      if (msg->statusCode == kStatusShowStats && statBlock) statBlock->statsShown = 1;
      rc = Forward(msg);
      break;
    case TM_BACKUP_WAIT:
    case TM_RESTORE_WAIT:
      rc = HandleMountMsg(msg, mountReplyForAll);
      break;
    case TM_BACKUP_REOPEN:
    case TM_RESTORE_REOPEN:
      // Starts and ends must balance, because ccNewThreadsOK allows new threads only at 0. Two
      // starts and one end leave 1, which still holds them back; other phases do not change the
      // count.
      if (msg->subID == kReopenStart)
        ++reopenCount;
      else if (msg->subID == kReopenDone || msg->subID == kReopenFailed)
        --reopenCount;
      rc = Forward(msg);
      break;
    case TM_FS_RENAME_PROMPT:
      rc = HandleMountMsg(msg, renameReplyForAll);
      break;
    case TM_FILE_EXISTS:
      rc = HandleFileExistsMsg(msg);
      break;
    case TM_DISK_FULL:
      diskFullSeen = 1;
      rc = Forward(msg);
      break;
    case TM_ACCESS_DENIED:
      rc = HandleAccessDeniedMsg(msg);
      break;
    case TM_RESTORE_KEY:
      rc = HandleKeyMsg(msg);
      break;
    case TM_LANFREE_STATS:
      // The figures are added before forwarding, so the output object sees totals that include
      // this message. The loop holds the mutex here, which keeps the additions apart from a
      // worker's closing fold.
      if (auto* m = dynamic_cast<DccTaskletMsgLanFreeStats*>(msg); m && statBlock) {
        statBlock->VsAgntBytesSent += m->bytesSent;
        statBlock->VsAgntBytesRecv += m->bytesRecv;
        statBlock->VsAgntDataBytesSent += m->dataBytesSent;
        statBlock->VsAgntDataBytesRecv += m->dataBytesRecv;
      }
      rc = Forward(msg);
      break;
    case TM_SRVFREE_STATS:
      if (auto* m = dynamic_cast<DccTaskletMsgSrvFreeStats*>(msg); m && statBlock)
        statBlock->srvfreeBytes += m->srvfreeBytes;
      rc = Forward(msg);
      break;
    default:
      if (isForwardOnly(id))
        rc = Forward(msg);
      else
        TRACE(TR_GENERAL, "Invalid DccTaskletMsg.msgID ==> %d\n", id);
      break;
  }
  return rc;
}
