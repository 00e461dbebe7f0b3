// DccTaskStatus: the status of one operation (backup, archive, restore,
// retrieve, delete, query): its tasklets, statistics block, message queue and
// the message loop that hands each worker's messages to the front end's output
// object on the thread that started the operation, answering "for all" replies
// itself. Its mutex guards the tasklet list, the statistics block, the
// output's periodic calls and each message the loop processes (the output
// reads the block's totals); lock order: this mutex, then a tasklet's mutex
// or the console lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "common/thrd/condbundle.h"

class DccTaskletStatus;
class DccTaskletMsg;
class DccStatusBlock;
class DccStatusOutput;
class DFcgLinkedList;
struct Sess_o;
struct corrSTable_t;
struct PerformanceCounterData_t;

// Event classes of per-object server events: without and with the local
// display bits.
constexpr uint8_t TS_EVENT_CLASS = 28;
constexpr uint8_t TS_EVENT_CLASS_CONSOLE = 31;

// Prompt replies the task status reads and remembers "for all".
constexpr int TS_REPLY_ALL_YES = 904;           // replace or retry this and every later one
constexpr int TS_REPLY_ALL_NO = 905;            // skip this and every later one
constexpr int TS_MOUNT_WAIT = 908;              // wait for this mount, ask again next time
constexpr int TS_MOUNT_WAIT_NO_ASK = 909;       // wait without further questions
constexpr int TS_MOUNT_SKIP_ALL = 912;          // skip every object that needs a mount
constexpr int TS_RENAME_ALL = 953;              // rename every file space
constexpr int TS_RENAME_NONE = 955;             // rename no file space
constexpr int TS_KEY_USE_FOR_ALL = 962;         // the key entered serves every later object (then RC_KEY_FOR_ALL)

// The message loop's longest wait between two passes, in milliseconds.
constexpr int TS_LOOP_WAIT_MS = 1000;

// Messages queued for the loop beyond which a worker waits for room.
constexpr size_t TS_QUEUE_MAX = 100000;

class DccTaskStatus {
 public:
  DccTaskStatus(Sess_o* sess, int multiThreaded);
  virtual ~DccTaskStatus();
  DccTaskStatus(const DccTaskStatus&) = delete;
  DccTaskStatus& operator=(const DccTaskStatus&) = delete;

  // Processes one message on the message-loop thread: counts, "for all"
  // replies, then the output object. The output's result, or 140. The loop
  // calls it holding this object's mutex.
  virtual int ccProcessMsg(DccTaskletMsg* msg);
  // A new registered worker (with a mini statistics record when withMiniStat
  // is 1), or null when it cannot be made.
  virtual DccTaskletStatus* ccAddTasklet(Sess_o* session, int withMiniStat);
  // Folds the worker's counts into the block and destroys it.
  virtual void ccDeleteTasklet(DccTaskletStatus* tasklet);
  // Hands msg to the message loop; the caller holds msg's tasklet lock, which
  // is dropped for the insert. The queue owns a notice from here on.
  virtual int ccAddToMsgQueue(DccTaskletMsg* msg);
  virtual void ccSetOutputObject(DccStatusOutput* out, int console, int quiet, int scheduleLog);
  virtual void ccSetQuietMode(int quiet);
  virtual int ccGetQuietMode();
  // 140, or 102 when the tasklets could not be visited.
  virtual int ccUpdateStats();
  // Once, after the message loop returned: folds the tasklets a last time and
  // writes the summary lines (finalstats.h). Without a session the lines are
  // only shown locally.
  virtual void ccFinalStats();
  // Writes the last-backup report page beside the error log; a page that
  // cannot be opened is skipped silently.
  virtual void ccLastBackupReport();

  // 0, or 102 with everything made so far released.
  int ccInitTaskStatus(int funcState, corrSTable_t* fsTable, char* statArg);
  // Runs until *done is set (or once more when wait is 0); always drains
  // before it returns and never leaves a worker waiting on a prompt. The last
  // pass's result, 101 when the abort flag is set, or 102.
  int ccMsgLoop(volatile int* done, const int wait);
  int ccPeriodicUpdates();
  int ccDidUserAbort() { return abortFlag.load(); }
  void ccSetAbortFlag(int value) { abortFlag.store(value); }
  // 0 while a session reopen is in progress.
  int ccNewThreadsOK() { return reopenCount.load() == 0 ? 1 : 0; }

  // Posts the loop's wake-up condition (a worker has queued a prompt).
  void ccWakeLoop();
  // Sets *done and posts the wake-up in one step under the loop's lock, which
  // the loop also holds when it reads *done after a wait: the loop can neither
  // take the wake-up and sleep again before the flag is set, nor return (and
  // let its owner destroy this object) before this call has let go of it.
  void ccFinishLoop(int* done);
  int ccIsMultiThreaded() { return multiThreaded; }
  uint8_t ccGetEventClass() { return eventClass; }
  DccStatusBlock* ccGetStatusBlock() { return statBlock; }
  // Runs fill over the statistics block while holding this object's mutex,
  // for figures that arrive from outside a tasklet (a remote client's).
  void ccFillStatusBlock(void (*fill)(DccStatusBlock* block, void* data), void* data);
  DccStatusOutput* ccGetOutputObject() { return outputObject; }
  corrSTable_t* ccGetFsTable() { return fsTable; }
  Sess_o* ccGetSession() { return sess; }

 private:
  friend class DccTaskletStatus;

  // Periodic update, then every queued message in order.
  int HandleMessages();
  // Answers every queued prompt with 101 and wakes its worker; destroys the
  // notices unseen. For an exit that cannot show them.
  void AbandonMessages();
  // The loop ends on 102: marks it stopped and abandons what is queued.
  void StopLoop();
  // Releases the waiting worker of a processed msg, or destroys a notice.
  void ReleaseMessage(DccTaskletMsg* msg);
  // Appends msg at the queue's tail, waiting while the queue is full.
  void QueueMessage(DccTaskletMsg* msg);
  // The message at the queue's head, taken off it; null when it is empty.
  DccTaskletMsg* TakeMessage();
  void CleanupTaskStatus();
  static void TaskletDestructor(void* item);

  int HandleMountMsg(DccTaskletMsg* msg, int& replyForAll);
  int HandleFileExistsMsg(DccTaskletMsg* msg);
  int HandleAccessDeniedMsg(DccTaskletMsg* msg);
  int HandleKeyMsg(DccTaskletMsg* msg);
  int Forward(DccTaskletMsg* msg);

  DccStatusBlock* statBlock;  // owned
  conditionBundle msgCb;      // posted by a worker that waits on a queued prompt
  bool msgCbMade;
  corrSTable_t* fsTable;  // not owned
  uint8_t eventClass;
  int multiThreaded;
  DccStatusOutput* outputObject;  // not owned, may be null
  DFcgLinkedList* tasklets;       // owned, item destructor TaskletDestructor
  uint16_t nextTaskletID;
  int consoleFlag;
  int quietFlag;
  int scheduleLogFlag;
  int perfCountersOn;
  PerformanceCounterData_t* perfData;  // owned, only under TEST_PERFMON
  Sess_o* sess;                        // not owned
  MutexDesc* mutex;                    // owned
  // The messages on their way to the loop, in the order they were queued.
  // A worker's insert and the loop's take each hold queueLock for a few
  // instructions only and wake nobody: the loop finds notices on its next
  // pass, and a worker that waits on a prompt posts msgCb itself.
  std::mutex queueLock;
  std::condition_variable queueRoom;  // signalled when a full queue gets room
  std::deque<DccTaskletMsg*> msgQueue;
  int queueWaiters;  // workers waiting for room; guarded by queueLock
  bool queueMade;    // the loop's queue is in use (ccInitTaskStatus succeeded)
  // Held by a worker around its check of loopStopped and the insert of a
  // prompt, and by the loop when it stops, so no prompt is queued unseen
  // after the loop's last look at the queue.
  MutexDesc* queueGate;  // owned
  // 1 from a loop that ended on 102 until a loop runs again: a prompt is then
  // answered 101 at once and a notice dropped, for no thread takes the queue.
  std::atomic<int> loopStopped;
  std::atomic<int> abortFlag;  // read by workers, set by the loop and the controllers
  // Replies remembered "for all" (0: none).
  int mountReplyForAll;   // 909, 912 or 101
  int renameReplyForAll;  // 953, 955 or 101
  std::atomic<int> reopenCount;  // sessions being reopened; read by the controller
  int diskFullSeen;
  int accessDeniedSkipAll;
  int accessDeniedAllVariant1;
  int fileExistsReplaceAll;
  int fileExistsSkipAll;
  int keyReplyForAll;
};
