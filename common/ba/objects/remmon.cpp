/*
 * Follows an operation that the server runs remotely by polling it until it ends, and separately
 * keeps a list of such operations. monitorProcess picks a backup or a restore reporter and hands
 * it to one shared loop, which sleeps, asks the server, works out the bytes moved since the last
 * answer and lets the reporter turn the status into callbacks. The reporter decides whether the
 * loop goes on and, if not, what it returns. The second half builds the process list, whose
 * entries live in a pool owned by the list, and fills it from a server query.
 */
#include "common/ba/objects/remmon.h"

#include <cassert>
#include <cstring>
#include <new>

#include "common/ba/status/rcbdata.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/cu/cutxn.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Backup status callback codes.
constexpr int kBackCommitted = 65;
constexpr int kBackFailed = 66;
constexpr int kBackTimer = 67;
constexpr int kBackProcessed = 68;
constexpr int kBackSent = 69;
constexpr int kBackWait = 70;
constexpr int kBackStatus = 83;
// Restore status callback codes.
constexpr int kRestRestored = 3;
constexpr int kRestFailed = 4;
constexpr int kRestFinished = 9;
constexpr int kRestWait = 15;
constexpr int kRestWakeup = 48;
constexpr int kRestSrvFree = 89;
// Status kinds of the status record a backup reports.
constexpr uint32_t kKindRunning4 = 10;
constexpr uint32_t kKindPhase9 = 12;
constexpr uint32_t kKindPhase10 = 13;

void sleepSeconds(unsigned seconds) { psThreadDelay(static_cast<int>(seconds * 1000)); }
// The loop's wait goes through this pointer, so remSetDelay can replace the real sleep for every
// monitor in the process.
remDelay_t gDelay = sleepSeconds;

// One poll: the answer, or the exchange's code. The lock is released
// whatever happened.
int poll(Sess_o* sess, const unsigned char* handle, RemoteOpProgressRec* rec) {
  // Query and answer are exchanged under one hold of the session lock, so that the answer read
  // belongs to the query just sent. The lock is not held while the loop sleeps.
  sessLock(sess, GETLOCK);
  int rc = cuSendRemoteOpProgress(sess, handle);
  if (rc == 0) rc = cuGetRemoteOpProgressResp(sess, rec);
  sessLock(sess, FREELOCK);
  return rc;
}

// The backup side of one answer: true when the loop goes on; *result the
// loop's result otherwise.
class BackupReport {
 public:
  explicit BackupReport(monProcSpec_t* s) : s_(s) {
    status_.fileSpec = s->procRec != nullptr ? s->procRec->fileSpec : nullptr;
  }
  // The timer record carries only the bytes since the last answer, and repeats them as
  // srvfreeBytes when the mover is server-free. An RC_ABORT from a callback can stop the loop only
  // while the operation is still under way; in the completed, cancelled and failed cases the loop
  // ends anyway and the callbacks' answers are ignored.
  bool onAnswer(const RemoteOpProgressRec& a, uint64_t delta, int* result) {
    TxnTimerRec timer{};
    timer.timerKind = TXN_TIMER_PERCENT;
    timer.bytes = delta;
    timer.srvfreeBytes = mover() == REMOP_MOVER_SERVER_FREE ? delta : 0;
    timer.percent = a.percentComplete;
    TxnBlock* item = s_->txnItem;
    fileSpec_t* fs = status_.fileSpec;
    switch (a.status) {
      case REMOP_RUNNING:
        if (call(kBackStatus, asItem(&status_)) == RC_ABORT) return aborted(result);
        if (call(kBackTimer, asItem(&timer)) == RC_ABORT) return aborted(result);
        return true;
      case REMOP_COMPLETED:
        call(kBackTimer, asItem(&timer));
        // The item is filled before the three calls below because they hand it to the callback.
        // Its sizes take the total bytesMoved, not the delta. Without an item the calls are still
        // made, with a null pointer.
        if (item != nullptr) {
          item->itemRc = 0;
          item->fileSpec = fs;
          item->attr.size = a.bytesMoved;
          item->preCompressBytes = item->postCompressBytes = a.bytesMoved;
        }
        for (int code : {kBackProcessed, kBackSent, kBackCommitted}) call(code, item);
        *result = 0;
        return false;
      case REMOP_CANCELLED:
        call(kBackTimer, asItem(&timer));
        failItem(RC_ABORT);
        *result = RC_ABORT;
        return false;
      case REMOP_RUNNING_4:
        status_.statusKind = kKindRunning4;
        if (call(kBackStatus, asItem(&status_)) == RC_ABORT) return aborted(result);
        return true;
      case REMOP_WAITING:
        // itemRc doubles as the marker that the wait was already reported, so a second waiting
        // answer finds 1 and makes no call.
        if (item == nullptr || item->itemRc == 1) return true;
        item->itemRc = 1;  // the wait is reported once
        if (call(kBackWait, item) == RC_ABORT) return aborted(result);
        return true;
      case REMOP_FAILED_6:
      case REMOP_FAILED_7:
      case REMOP_FAILED_8:
        call(kBackTimer, asItem(&timer));
        // A failed backup makes monitorProcess return 0, so its caller has to look at itemRc for
        // the reason. The restore side differs and returns the reason itself.
        failItem(a.abortReasonCode);
        *result = 0;  // the failure is in the item
        return false;
      case REMOP_PHASE_9:
        // status_ outlives the single answer, so its kind remembers what was last reported. Three
        // phase-9 answers in a row give one status call but three timer calls.
        if (status_.statusKind != kKindPhase9) {
          status_.statusKind = kKindPhase9;
          call(kBackStatus, asItem(&status_));
        }
        if (call(kBackTimer, asItem(&timer)) == RC_ABORT) return aborted(result);
        return true;
      case REMOP_PHASE_10:
        if (status_.statusKind != kKindPhase10) {
          status_.statusKind = kKindPhase10;
          if (call(kBackStatus, asItem(&status_)) == RC_ABORT) return aborted(result);
        }
        return true;
      default: return true;
    }
  }

 private:
  template <typename R>
  static TxnBlock* asItem(R* rec) {
    // The callback has a single pointer type for everything, and the code passed with it tells
    // what is really behind it: a TxnTimerRec for kBackTimer, a TxnStatusRec for kBackStatus,
    // otherwise the transaction item. A receiver must look at the code before it reads the record.
    return reinterpret_cast<TxnBlock*>(rec);
  }
  uint8_t mover() const { return s_->procRec != nullptr ? s_->procRec->specByte : 0; }
  int call(int code, TxnBlock* item) {
    // Without a backup callback each report counts as accepted, and the operation is still
    // followed to its end.
    if (s_->backCallback == nullptr) return 0;
    return s_->backCallback(code, item, s_->cbData);
  }
  static bool aborted(int* result) {
    *result = RC_ABORT;
    return false;
  }
  // Puts the failure into the item first, then reports it as processed and as failed, in that
  // order. Both calls are made even when there is no item.
  void failItem(int rc) {
    TxnBlock* item = s_->txnItem;
    if (item != nullptr) {
      item->itemRc = rc;
      item->postCompressBytes = reinterpret_cast<uintptr_t>(s_->procRec);
      item->fileSpec = status_.fileSpec;
    }
    call(kBackProcessed, item);
    call(kBackFailed, item);
  }

  monProcSpec_t* s_;
  TxnStatusRec status_{};
};

// The restore side of one answer, as BackupReport.
class RestoreReport {
 public:
  explicit RestoreReport(monProcSpec_t* s) : s_(s) {}
  bool onAnswer(const RemoteOpProgressRec& a, uint64_t delta, int* result) {
    rCallBackData* rec = s_->restRec;
    const uint8_t st = a.status;
    // Both tests rely on the numeric order of the REMOP_ codes: a new code placed inside either
    // range would be reported here as well.
    const bool reported = (st >= REMOP_RUNNING && st <= REMOP_RUNNING_4) ||
                          (st >= REMOP_FAILED_6 && st <= REMOP_FAILED_8);
    if (reported) {
      // The record is filled before the wake-up call, which passes it on. Process number and time
      // are written only for the two running statuses; other statuses leave the earlier values in
      // place.
      if (rec != nullptr) {
        rec->remoteOp.opBytes = delta;
        rec->remoteOp.wakeupFlag = a.percentComplete;
        rec->remoteOp.opFlag1 = st;
        rec->remoteOp.opFlag2 = a.abortReasonCode;
        if (st == REMOP_RUNNING || st == REMOP_RUNNING_4) {
          rec->remoteOp.opNumber = a.processID;
          rec->remoteOp.opStart = a.procEndTime;
        }
      }
      // An abort counts only while the operation runs. For the other statuses reported here the
      // switch below sets the result.
      if (call(kRestWakeup, 0, delta) == RC_ABORT && (st == REMOP_RUNNING || st == REMOP_RUNNING_4))
        return aborted(result);
      if (s_->procRec != nullptr && s_->procRec->specByte == REMOP_MOVER_SERVER_FREE) {
        if (rec != nullptr) rec->srvFreeBytes = delta;
        call(kRestSrvFree, 0, delta);
      }
    }
    switch (st) {
      case REMOP_RUNNING:
      case REMOP_RUNNING_4: return true;
      case REMOP_COMPLETED:
        call(kRestRestored, RC_FINISHED, a.bytesMoved);
        call(kRestFinished, 0, 0);
        *result = 0;
        return false;
      case REMOP_CANCELLED:
        call(kRestFailed, RC_ABORT, 0);
        *result = RC_ABORT;
        return false;
      case REMOP_WAITING:
        // The flag is never cleared, so a restore reports waiting once even if it runs in between
        // and then waits again.
        if (waited_) return true;
        waited_ = true;
        if (rec != nullptr) rec->remoteOp.opFlag1 = REMOP_WAITING;
        if (call(kRestWait, 0, 0) == RC_ABORT) return aborted(result);
        return true;
      case REMOP_FAILED_6:
      case REMOP_FAILED_7:
      case REMOP_FAILED_8:
        call(kRestFailed, a.abortReasonCode, 0);
        *result = a.abortReasonCode;  // 0 when the server gave none: reported all the same
        return false;
      default: return true;
    }
  }

 private:
  int call(int code, int rc, uint64_t bytes) {
    // The pointer is not tested here because monitorProcess makes a RestoreReport only when
    // restCallback is set.
    return s_->restCallback(code, s_->restRec, s_->cbData, rc, bytes, 0.0, 1);
  }
  static bool aborted(int* result) {
    *result = RC_ABORT;
    return false;
  }

  monProcSpec_t* s_;
  bool waited_ = false;
};

// The two reporters share no base class; a Report only needs an onAnswer that takes the answer,
// the delta and a result pointer, and returns true to go on. The first exchange that fails ends
// the loop with its code, without a retry and without a callback.
template <typename Report>
int pollLoop(monProcSpec_t* s, Report& report) {
  const unsigned char* handle = s->procRec->specBlock;
  unsigned delay = REMOP_FIRST_DELAY;
  uint64_t previous = 0;
  for (;;) {
    // The wait comes before the query, the first time for REMOP_FIRST_DELAY and afterwards for as
    // long as the last answer asked.
    gDelay(delay);
    RemoteOpProgressRec answer{};
    const int rc = poll(s->sess, handle, &answer);
    if (rc != 0) return rc;
    delay = answer.statusQryDelay;
    // The server reports running totals. Totals of 100, 250 and 250 reach the reporter as deltas
    // of 100, 150 and 0.
    const uint64_t delta = answer.bytesMoved - previous;
    previous = answer.bytesMoved;
    TRACE(TR_NAS_DETAIL, "monitorProcess: status %u, total %llu, reason %u\n", answer.status,
          static_cast<unsigned long long>(answer.bytesMoved), answer.abortReasonCode);
    int result = 0;
    if (!report.onAnswer(answer, delta, &result)) return result;
  }
}

}  // namespace

// Returns the delay that was in force, so a caller can put it back later; null selects the real
// sleep again.
remDelay_t remSetDelay(remDelay_t delay) {
  remDelay_t prev = gDelay;
  gDelay = delay != nullptr ? delay : sleepSeconds;
  return prev;
}

int monitorProcess(monProcSpec_t* spec) {
  if (spec == nullptr || spec->sess == nullptr || spec->procRec == nullptr) return RC_INVALID_PARM;
  TRACE(TR_NAS, "monitorProcess: %s mode\n", spec->restCallback != nullptr ? "restore" : "backup");
  // The restore callback decides the mode: when it is set, the backup callback is not used.
  if (spec->restCallback != nullptr) {
    RestoreReport r(spec);
    return pollLoop(spec, r);
  }
  BackupReport b(spec);
  return pollLoop(spec, b);
}

// ---- The list of remote operations ----

namespace {

unsigned short listCount(ProcessList_t* l) { return pmGetNumEntries(l); }
ProcessEntry_t* listItemAt(ProcessList_t* l, unsigned i) { return pmGetItemAt(l, i); }
ProcessEntry_t* listAdd(ProcessList_t* l, ProcessInfo_t* info) { return pmAddProcessItem(l, info); }

}  // namespace

ProcessList_t* new_ProcessList() {
  auto* list = static_cast<ProcessList_t*>(dsCalloc(1, sizeof(ProcessList_t)));
  auto* priv = static_cast<ProcessListPriv_t*>(dsCalloc(1, sizeof(ProcessListPriv_t)));
  // Each step runs only if the one before it succeeded, so the single test of table covers every
  // failure. A pool of -1 means none was created, and the clean-up releases just what was
  // obtained.
  const int pool = list != nullptr && priv != nullptr ? rvqpCreate(8, __FILE__, __LINE__) : -1;
  LinkedList_t* table = pool >= 0 ? new_LinkedList(nullptr, 0) : nullptr;
  if (table == nullptr) {
    if (pool >= 0) rvqpDestroy(pool, __FILE__, __LINE__);
    if (priv != nullptr) dsFree(priv);
    if (list != nullptr) dsFree(list);
    return nullptr;
  }
  priv->table = table;
  priv->pool = pool;
  list->priv = priv;
  list->pmGetNumEntries = listCount;
  list->pmGetItemAt = listItemAt;
  list->pmAddProcessItem = listAdd;
  return list;
}

void delete_ProcessList(ProcessList_t* list) {
  assert(list != nullptr && list->priv != nullptr);
  if (list == nullptr || list->priv == nullptr) return;
  // The order matters: the table points at entries that lie in the pool, so it is emptied and
  // deleted before the pool goes. Entry pointers obtained from the list are invalid afterwards.
  pmRemTable(list);
  delete_LinkedList(list->priv->table);
  rvqpDestroy(list->priv->pool, __FILE__, __LINE__);
  dsFree(list->priv);
  dsFree(list);
}

int pmRemTable(ProcessList_t* list) {
  if (list == nullptr || list->priv == nullptr) return RC_INVALID_PARM;
  // Table and pool stay in place, so entries can be added again afterwards.
  list->priv->table->llDeleteAllItems(list->priv->table);
  return 0;
}

ProcessEntry_t* pmCreateProcessEntry(ProcessList_t* list, ProcessInfo_t* info) {
  if (list == nullptr || list->priv == nullptr || info == nullptr) return nullptr;
  void* mem = mpAlloc(list->priv->pool, sizeof(ProcessEntry_t));
  if (mem == nullptr) return nullptr;
  // The pool gives raw memory, so the entry is constructed in place with its own fields zeroed,
  // and then the ProcessInfo_t part is copied in. Because of the copy the caller may reuse info,
  // as pmGetProcessList does for each answer.
  auto* e = new (mem) ProcessEntry_t{};
  static_cast<ProcessInfo_t&>(*e) = *info;
  return e;
}

ProcessEntry_t* pmAddProcessItem(ProcessList_t* list, ProcessInfo_t* info) {
  ProcessEntry_t* e = pmCreateProcessEntry(list, info);
  if (e == nullptr) return nullptr;
  e->node = list->priv->table->llInsertAtBottom(list->priv->table, e);
  return e->node != nullptr ? e : nullptr;
}

unsigned short pmGetNumEntries(ProcessList_t* list) {
  if (list == nullptr || list->priv == nullptr) return 0;
  return static_cast<unsigned short>(list->priv->table->llGetNumItems(list->priv->table));
}

ProcessEntry_t* pmGetItemAt(ProcessList_t* list, unsigned index) {
  if (list == nullptr || list->priv == nullptr) return nullptr;
  LinkedList_t* t = list->priv->table;
  llNode_t* n = t->llGetItemAt(t, index);
  return n != nullptr ? static_cast<ProcessEntry_t*>(t->llGetData(t, n)) : nullptr;
}

int pmGetProcessList(Sess_o* sess, ProcessList_t* list) {
  auto* info = static_cast<ProcessInfo_t*>(dsCalloc(1, sizeof(ProcessInfo_t)));
  if (info == nullptr) return RC_NO_MEMORY;
  // Every node and every mover: the filters stay empty.
  int rc = cuBeginTxn(sess);
  // The zeroed info serves twice: as the empty filters of the query, then as the buffer that each
  // answer is read into.
  if (rc == 0) rc = cuSendRemoteOpQry(sess, info->nodeName, info->remoteMoverType);
  if (rc != 0) {
    dsFree(info);
    return rc;
  }
  unsigned added = 0;
  while ((rc = cuGetRemoteOpQryResp(sess, info)) == 0) {
    // Entries added before a failure stay in the list, and the list is not emptied at the start
    // either, so new entries go behind those already there.
    if (pmAddProcessItem(list, info) == nullptr) {
      dsFree(info);
      return -1;
    }
    ++added;
  }
  TRACE(TR_NAS, "pmGetProcessList: %u entries, end %d\n", added, rc);
  dsFree(info);
  // The count covers this call only: three answers give 0, none gives REMOP_NONE even if the list
  // already held entries.
  return added > 0 ? 0 : REMOP_NONE;
}
