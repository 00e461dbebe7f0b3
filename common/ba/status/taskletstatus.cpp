/*
 * Carries a worker's reports to the task status: it keeps the worker's current status and
 * counters, writes the short status text, and passes messages on as notices or prompts. Backup and
 * restore callbacks enter through static functions that forward to the tasklet object they are
 * given. A notice is handed over and forgotten, while a prompt holds the worker until waitForReply
 * is cleared. In a single-threaded task the worker runs the message handling itself; otherwise it
 * wakes the loop and waits on replyCb. The tasklet mutex must be held on entry to the waiting
 * functions, which release it meanwhile and take it again before they return.
 */
#include "common/ba/status/taskletstatus.h"

#include <cstdio>

#include "common/ba/status/conslock.h"
#include "common/ba/status/ministat.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskstatus.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Status texts by status id; 0 means the status leaves the text alone.
struct StatusText {
  // The search key; in kReopenTexts it holds the reopen phase instead of a status id.
  uint16_t status;
  int msgNum;  // -1: the empty text
};
constexpr StatusText kStatusTexts[] = {
    {0, -1},     {1, 11576},  {2, 11577},  {3, 11578},  {5, 11579},  {6, 11580},
    {13, 15298}, {14, 1180},  {15, 1182},  {17, 24016}, {18, 310},   {30, 1756},
    {31, 1757},  {32, 1758},  {33, 1759},
};

// Status 4: the reopen phase in sub selects the text.
constexpr StatusText kReopenTexts[] = {
    {1, 11584}, {2, -1}, {3, 11586}, {4, 11587}, {5, 11585},
};

// Status 7: the system-object bit in value selects the object's name.
struct SysObjText {
  // Compared for equality, not tested as a mask: 0x40 gives 13004, but 0x60, two bits at once,
  // matches no row and gives kSysObjUnknown.
  uint32_t bit;
  int msgNum;
};
constexpr SysObjText kSysObjTexts[] = {
    {0x20, 13008},    {0x20000, 13008}, {0x40, 13004},   {0x40000, 13004},  {0x80, 13009},
    {0x100, 13010},   {0x200, 13006},   {0x1000, 13005}, {0x2000, 13007},   {0x4000, 13012},
    {0x8000, 13011},  {0x10000, 13003}, {0x200000, 13014},
};
constexpr int kSysObjUnknown = 13013;
constexpr int kSysObjHeading = 11568;

// 0 when the id has no text of its own (the text stays), -1 for the empty
// text, else the message number.
template <size_t N>
int lookupText(const StatusText (&table)[N], uint32_t key) {
  for (const StatusText& t : table)
    if (t.status == key) return t.msgNum;
  return 0;
}

// The message is fetched before the lock is taken, so readers of the status text wait only for the
// copy, not for the catalogue.
void setText(DccMiniStat* ms, int msgNum) {
  if (msgNum == -1) {
    std::lock_guard<std::mutex> g(ms->lock);
    ms->statusText[0] = '\0';
    return;
  }
  char* text = nullptr;
  nlMessage(text, msgNum);
  if (text == nullptr) return;  // no catalogue or no memory: the text stays
  {
    std::lock_guard<std::mutex> g(ms->lock);
    // The copy is cut to the size of the buffer and always terminated. Passing the text through
    // "%s" keeps percent signs in a message from being read as formats.
    snprintf(ms->statusText, sizeof ms->statusText, "%s", text);
  }
  dsFree(text);
}

int sysObjMessage(uint32_t value) {
  for (const SysObjText& t : kSysObjTexts)
    if (t.bit == value) return t.msgNum;
  return kSysObjUnknown;
}

}  // namespace

DccTaskletStatus::DccTaskletStatus(DccTaskStatus* taskStatus, Sess_o* sess)
    : curStatus(TS_STATUS_NONE),
      curStatusValue(0),
      miniStatP(nullptr),
      taskletMutex(pkCreateMutex()),
      retryOrdinal(0),
      waitingForMedia(0),
      curObjectBytes(0),
      progressThreshold(TS_PROGRESS_THRESHOLD),
      taskletID(0),
      sessP(sess),
      taskStatusP(taskStatus) {
  // Gives the counters their first values; the initialiser list above covers only the fields that
  // ccClearDeltas leaves alone.
  ccClearDeltas();
  pkInitCb(&replyCb, 0);
}

// Releases only what the constructor made. The session, the task status and the mini status are
// plain pointers and are left untouched.
DccTaskletStatus::~DccTaskletStatus() {
  pkDeleteCb(&replyCb);
  pkDestroyMutex(taskletMutex);
}

void DccTaskletStatus::ccLock() {
  // Without a mutex, when its creation failed, locking and unlocking both do nothing.
  if (taskletMutex) pkAcquireMutex(taskletMutex);
}

void DccTaskletStatus::ccUnlock() {
  if (taskletMutex) pkReleaseMutex(taskletMutex);
}

// Resets the counters but not the current status, the retry ordinal or the bytes of the current
// object. It takes no lock itself, so a caller with other threads about must hold the tasklet
// mutex. A new counter has to be added here, or it starts undefined.
void DccTaskletStatus::ccClearDeltas() {
  objectsExamined = 0;
  objectsCompleted = 0;
  objectsSubfile = 0;
  objectsFailed = 0;
  sysStateFailed = 0;
  objectsDeleted = 0;
  journalObjects = 0;
  dataXferTime = 0;
  totalBytes = 0;
  promptWaitTime = 0;
  vsAgntBytesSent = 0;
  vsAgntBytesRecv = 0;
  vsAgntDataBytesSent = 0;
  vsAgntDataBytesRecv = 0;
  srvfreeBytes = 0;
  assignedBytes = 0;
  objectsAssigned = 0;
  objectsExpired = 0;
  objectsRebound = 0;
  objectsUpdated = 0;
  postCompressBytes = 0;
  preCompressBytes = 0;
  subfileBaseBytes = 0;
  objectsAddedToCache = 0;
  objectsExaminedFromCache = 0;
  addingToCache = TS_CACHE_NOT_STARTED;
  examiningFromCache = TS_CACHE_NOT_STARTED;
}

void DccTaskletStatus::SetStatusMsg(uint16_t status, uint32_t value, uint32_t sub) {
  // Stored before the test below, so the status is kept even when no mini status is attached to
  // show it.
  curStatus = status;
  DccMiniStat* ms = miniStatP;
  if (ms == nullptr) return;

  // With thread tracing on, thread id and name take the place of every status text, and the
  // system-object lines are not printed either.
  if (TR_THREAD) {
    Thread_o* mgr =
        GAnchorP ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
    const char* name = mgr ? mgr->returnThreadName(mgr) : "unknown";
    std::lock_guard<std::mutex> g(ms->lock);
    snprintf(ms->statusText, sizeof ms->statusText, " (TID:%lu) %s",
             static_cast<unsigned long>(psThreadSelf()), name);
    return;
  }

  if (status == TS_STATUS_SYSOBJ) {
    // Both lines under the console lock, so that the loop's lines cannot
    // come between them or into them.
    pkMutexNestedGuard console(baConsoleLock());
    nlprintf(kSysObjHeading);
    nlprintf(sysObjMessage(value));
    return;
  }

  // Status 4 with sub 3 shows message 11586, and with sub 2 it empties the text. An unlisted phase
  // or status yields 0, and the previous text stays.
  int msgNum = status == 4 ? lookupText(kReopenTexts, sub) : lookupText(kStatusTexts, status);
  if (msgNum != 0) setText(ms, msgNum);
}

bool DccTaskletStatus::ccSingleThreaded() {
  // False without a task status too, so a caller that gets false cannot conclude that a loop
  // thread exists.
  return taskStatusP != nullptr && taskStatusP->ccIsMultiThreaded() == 0;
}

void DccTaskletStatus::ccProcessTaskletMsgNow(DccTaskletMsg* msg) {
  if (ccSingleThreaded()) {
    // No other thread would answer here, so the worker handles the queue itself, its own prompt
    // included.
    ccHandleMessages();
  } else {
    // The answer may take as long as a user needs; holding the mutex that long would block whoever
    // else wants this tasklet.
    ccUnlock();
    if (taskStatusP) taskStatusP->ccWakeLoop();
    // The loop clears waitForReply under replyCb's mutex before it posts, so
    // the flag read here under that mutex is never a torn or stale view; the
    // timed wait makes a lost post cost at most one pass.
    for (;;) {
      if (replyCb.mutex == nullptr || pkAcquireMutex(replyCb.mutex) != 0) {
        // Fallback without the condition's mutex: poll the flag. The acquire load keeps later
        // reads of the reply from moving ahead of it.
        bool waiting = __atomic_load_n(&msg->waitForReply, __ATOMIC_ACQUIRE) == 1;
        if (!waiting) break;
        psThreadDelay(TS_LOOP_WAIT_MS);
        continue;
      }
      bool waiting = msg->waitForReply == 1;
      // A post that came before the worker got here is seen in posted, and the wait is skipped.
      if (waiting && !replyCb.posted) pkTimedWaitCb(&replyCb, TS_LOOP_WAIT_MS);
      // Consumes the post, so that it cannot cut short the wait for the next prompt.
      replyCb.posted = 0;
      // Read again because the wait also ends on a timeout or an old post; only the flag says that
      // the answer is there.
      waiting = msg->waitForReply == 1;
      pkReleaseMutex(replyCb.mutex);
      if (!waiting) break;
    }
    ccLock();
  }
  // Added after the mutex is held again, on both paths. The time is in microseconds: a prompt
  // answered after 2.5 seconds adds 2500000.
  promptWaitTime += msg->replyTime;
}

// Takes over the message in both cases, deleting it when there is no task status to queue it on.
// The caller must not touch it afterwards.
int DccTaskletStatus::ccQueueNotice(DccTaskletMsg* msg) {
  if (taskStatusP == nullptr) {
    delete msg;
    return RC_CONTINUE;
  }
  taskStatusP->ccAddToMsgQueue(msg);
  return RC_CONTINUE;
}

void DccTaskletStatus::ccQueuePromptAndWait(DccTaskletMsg* msg) {
  // Set before queueing: the loop may see the message at once, and with 0 it would count as a
  // notice, which no longer belongs to the worker.
  msg->waitForReply = 1;
  if (taskStatusP == nullptr) {
    // Nobody can answer, so the call returns at once with the reply as the caller left it. The
    // message stays the caller's, as after a normal prompt.
    msg->waitForReply = 0;
    return;
  }
  taskStatusP->ccAddToMsgQueue(msg);
  ccProcessTaskletMsgNow(msg);
}

void DccTaskletStatus::ccHandleMessages() {
  ccUnlock();
  if (taskStatusP) taskStatusP->HandleMessages();
  ccLock();
}

int DccTaskletStatus::ccBackStatusCallbackInterface(int code, TxnBlock* item, void* tasklet) {
  TRACE(TR_ENTER, "=========> Entering ccBackStatusCallbackInterface() code %d\n", code);
  // The void pointer must be the DccTaskletStatus registered with the callback; it is used without
  // a null test. The code is narrowed to 16 bits, so callback codes must stay below 65536.
  int rc = static_cast<DccTaskletStatus*>(tasklet)->ccBackStatusCallbackRoutine(
      static_cast<uint16_t>(code), item);
  TRACE(TR_ENTER, "<========= Exiting ccBackStatusCallbackInterface() rc %d\n", rc);
  return rc;
}

int DccTaskletStatus::ccRestStatusCallbackInterface(int code, rCallBackData* rCBData,
                                                     void* tasklet, int rpRC,
                                                     uint64_t byteCount, double elapsedUsec,
                                                     int countKind) {
  TRACE(TR_ENTER, "=========> Entering ccRestStatusCallbackInterface() code %d\n", code);
  int rc = static_cast<DccTaskletStatus*>(tasklet)->ccRestStatusCallbackRoutine(
      static_cast<uint16_t>(code), rCBData, rpRC, byteCount, elapsedUsec, countKind);
  TRACE(TR_ENTER, "<========= Exiting ccRestStatusCallbackInterface() rc %d\n", rc);
  return rc;
}
