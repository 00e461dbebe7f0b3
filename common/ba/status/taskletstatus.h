// DccTaskletStatus: one worker thread's share of an operation's status: its
// counts since the last fold into the status block, its current status and
// the wait by which a worker stops at a prompt until the message loop answers.
// Made and destroyed by DccTaskStatus; the callbacks hold taskletMutex for the
// whole callback and drop it to queue a message or wait for a reply.
#pragma once

#include <cstdint>
#include <string>

#include "common/ba/status/tristate.h"
#include "common/thrd/condbundle.h"

class DccTaskStatus;
class DccTaskletMsg;
class DccMiniStat;
struct Sess_o;
struct TxnBlock;
struct rCallBackData;

// Status ids of SetStatusMsg that carry a text or print a line.
constexpr uint16_t TS_STATUS_NONE = 0;
constexpr uint16_t TS_STATUS_SYSOBJ = 7;  // prints 11568 and the system-object line

// The object size from which the mini statistics show a per cent done.
constexpr uint64_t TS_PROGRESS_THRESHOLD = 32767;

// Disk-cache progress states (addingToCache, examiningFromCache).
constexpr dsTriState_t TS_CACHE_DONE = dsTriFirst;
constexpr dsTriState_t TS_CACHE_NOT_STARTED = dsTriBoth;
constexpr dsTriState_t TS_CACHE_RUNNING = dsTriSecond;

class DccTaskletStatus {
 public:
  DccTaskletStatus(DccTaskStatus* taskStatus, Sess_o* sess);
  virtual ~DccTaskletStatus();
  DccTaskletStatus(const DccTaskletStatus&) = delete;
  DccTaskletStatus& operator=(const DccTaskletStatus&) = delete;

  void ccLock();
  void ccUnlock();
  uint16_t ccGetID() { return taskletID; }
  void ccSetID(uint16_t id) { taskletID = id; }

  // Zeroes every delta counter and puts both cache states back to
  // TS_CACHE_NOT_STARTED; the current status, object progress, id and
  // pointers stay.
  void ccClearDeltas();

  // Sets curStatus and, with a mini statistics record, its status text (or,
  // for TS_STATUS_SYSOBJ, prints two lines under the console lock).
  void SetStatusMsg(uint16_t status, uint32_t value, uint32_t sub);

  // After a handler queued msg (tasklet locked on entry and on return): wakes
  // the message loop, waits while msg->waitForReply is set with the tasklet
  // unlocked, then adds msg->replyTime to promptWaitTime. A waiting msg is
  // still the caller's to destroy.
  void ccProcessTaskletMsgNow(DccTaskletMsg* msg);

  // Runs the task status's message handling on this thread, tasklet
  // unlocked meanwhile (single-threaded operations).
  void ccHandleMessages();

  // The callbacks the backup pipeline and the restore engine are given, with
  // the tasklet as their context pointer.
  static int ccBackStatusCallbackInterface(int code, TxnBlock* item, void* tasklet);
  static int ccRestStatusCallbackInterface(int code, rCallBackData* rCBData, void* tasklet,
                                           int rpRC, uint64_t byteCount, double elapsedUsec,
                                           int countKind);

  // The routines behind the interfaces: backup codes 64-102 and restore codes.
  // Defined by the units of the backup and restore status messages.
  int ccBackStatusCallbackRoutine(uint16_t code, TxnBlock* item);
  int ccRestStatusCallbackRoutine(uint16_t code, rCallBackData* rCBData, int rpRC,
                                  uint64_t byteCount, double elapsedUsec, int countKind);

  // Whether this tasklet's task status runs its workers on the loop thread.
  bool ccSingleThreaded();

  // The handlers of ccBackStatusCallbackRoutine, one per code family
  // (backstatus.cpp); each runs with the tasklet locked and gives the
  // callback's result.
  int ccMsgStart(uint16_t code, TxnBlock* item);
  int ccMsgCommitted(uint16_t code, TxnBlock* item);
  int ccMsgFailed(uint16_t code, TxnBlock* item);
  int ccMsgTimer(uint16_t code, TxnBlock* item);
  int ccMsgProcessed(uint16_t code, TxnBlock* item);
  int ccMsgSent(uint16_t code, TxnBlock* item);
  int ccMsgWait(uint16_t code, TxnBlock* item);
  int ccMsgReopen(uint16_t code, TxnBlock* item);
  int ccMsgStatus(uint16_t code, TxnBlock* item);
  int ccMsgKey(uint16_t code, TxnBlock* item);
  int ccMsgCreateDRCD(uint16_t code, TxnBlock* item);
  int ccMsgFsRenamePrompt(uint16_t code, TxnBlock* item);
  int ccMsgRemoteOperation(uint16_t code, TxnBlock* item);
  int ccMsgJournal(uint16_t code, TxnBlock* item);
  int ccMsgAssign(uint16_t code, TxnBlock* item);
  int ccMsgCache(uint16_t code, TxnBlock* item);
  int ccMsgRemoved(uint16_t code, TxnBlock* item);
  int ccMsgProcessedGroup(uint16_t code, TxnBlock* item);
  // The handlers of ccRestStatusCallbackRoutine (reststatus.cpp): notices
  // and prompts of the restore, retrieve and delete codes, argument list as
  // the routine's; each gives the callback's result.
#define TS_REST_HANDLER(name) \
  int name(uint16_t code, rCallBackData* rec, int rpRC, uint64_t byteCount, double elapsedUsec, \
           int countKind);
#include "common/ba/status/reststatus.def"
#undef TS_REST_HANDLER
  // Hands a notice to the message loop (the queue owns it from here), or
  // queues a prompt and waits until it is answered (it stays the caller's).
  int ccQueueNotice(DccTaskletMsg* msg);
  void ccQueuePromptAndWait(DccTaskletMsg* msg);
  // Their shared steps: the current object's progress by bytes; a Sent
  // message of kind and rc for item (0 or 102); a completed object's counts.
  void ccObjectProgress(uint64_t bytes);
  int ccSendSentMsg(TxnBlock* item, int32_t kind, int32_t rc);
  void ccCountCompleted(TxnBlock* item);

  // Members, guarded by taskletMutex. "delta": counted since the last fold
  // into the status block (DccStatusBlock::ccAddDeltaStats), reset by
  // ccClearDeltas.
  int32_t objectsExamined;   // delta
  int32_t objectsCompleted;  // delta: sent, archived, deleted, expired and the like
  int32_t objectsSubfile;    // delta: committed as sub-file deltas
  int32_t objectsFailed;     // delta
  int32_t sysStateFailed;    // delta: failed, given as a system-state operand
  int32_t objectsDeleted;    // delta
  int32_t journalObjects;    // delta
  double dataXferTime;       // delta, microseconds
  uint64_t totalBytes;       // delta
  uint16_t curStatus;        // last SetStatusMsg status
  uint32_t curStatusValue;
  DccMiniStat* miniStatP;  // this worker's record in the status block, or null
  double promptWaitTime;   // delta, microseconds the display spent on this worker's messages
  uint64_t vsAgntBytesSent;      // delta
  uint64_t vsAgntBytesRecv;      // delta
  uint64_t vsAgntDataBytesSent;  // delta
  uint64_t vsAgntDataBytesRecv;  // delta
  uint64_t srvfreeBytes;         // delta
  uint64_t assignedBytes;        // delta
  MutexDesc* taskletMutex;  // null when it could not be made: ccLock then does nothing
  conditionBundle replyCb;  // posted by the message loop when a prompt of this worker is answered
  int32_t objectsAssigned;  // delta
  int32_t objectsExpired;   // delta
  int32_t objectsRebound;   // delta
  int32_t objectsUpdated;   // delta
  uint64_t postCompressBytes;  // delta
  uint64_t preCompressBytes;   // delta
  uint64_t subfileBaseBytes;   // delta: what the committed objects would have sent whole
  uint16_t retryOrdinal;       // send attempt of the current object
  int32_t objectsAddedToCache;       // delta
  int32_t objectsExaminedFromCache;  // delta
  dsTriState_t addingToCache;       // TS_CACHE_*: a state, copied rather than summed
  dsTriState_t examiningFromCache;  // TS_CACHE_*
  int32_t waitingForMedia;   // 1 after a media-wait notice until a callback ends it
  uint64_t curObjectBytes;   // bytes sent so far of the current object
  uint64_t progressThreshold;
  uint16_t taskletID;
  Sess_o* sessP;
  DccTaskStatus* taskStatusP;
  // A failure's server event, sent once the tasklet lock is given back: the
  // event takes the session, which the walk holds around its reports.
  struct PendingEvent {
    bool due = false;
    uint32_t msgNo = 0;
    int rc = 0;
    std::string fs, hl, ll;
  } pendingEvent;
  void ccSendPendingEvent();
};

// The journal daemon's notice that an object was restored (the journal
// client's deleteRestoreEntry notice, which lies above the status): the
// restore handlers send it for each restored object and its directory.
// Installed by the journal client (jnlInstallRestoreNotice) at start-up;
// without it no notice is sent. 0, or the send's code.
struct Comm_p;
using ccJournalRestored_t = int (*)(Comm_p* conn, const char* server, const char* node,
                                    const char* object, long objectTime,
                                    unsigned short objectType);
void ccSetJournalRestored(ccJournalRestored_t notice);
