// The backup status callback routine of DccTaskletStatus and its handlers:
// each backup callback code (64-102) becomes tasklet statistics, the worker's
// current status and, where the front end must see something, a tasklet
// message. Runs on the reporting worker's thread with the tasklet locked for
// the whole callback; queuing and waiting drop the lock (taskletstatus.h).
#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/ba/status/dccrclog.h"
#include "common/ba/status/dccrcmap.h"
#include "common/ba/status/ministat.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/status/txnblock.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/string/strutils.h"
#include "common/thrd/psthread.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/clntmisc.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/trace.h"

// Looks up a handler for each callback code in a table built at compile time and runs it between
// ccLock and ccUnlock. The handlers raise the tasklet's counters, copy names and progress into the
// mini statistics under that record's own lock, and queue messages. A notice is handed over and
// left alone, while a prompt holds the worker until its reply can become the return code. A start
// has to come before an object's progress and sent callbacks, because it sets the byte count and
// retry ordinal they use. A failure is only noted in pendingEvent under the lock and goes to the
// event log after the unlock. A user abort replaces whatever the handler returned.
static const char trSrcFile[] = __FILE__;

namespace {

// Status ids the handlers set.
constexpr uint16_t kStatusRunning = 1;
constexpr uint16_t kStatusWaitMedia = 2;
constexpr uint16_t kStatusProcessing = 3;
constexpr uint16_t kStatusReopen = 4;
constexpr uint16_t kStatusDrcd = 13;

// The object-type word: object kind in the low three bits; the top four
// bits 2 mark an object examined elsewhere (not counted by code 68).
constexpr uint16_t kTypeTopShift = 12;
// Compared after the shift: a type word of 0x2001 gives 0x2001 >> 12 = 2, so that object is left
// out of the examined count.
constexpr uint16_t kTypeTopNotCounted = 2;

// A system-object type whose name the file specification carries itself.
constexpr uint32_t kSysObjOwnName = 0x4000000;
// The server-event class of a failed object.
constexpr uint8_t kFailedEventClass = 13;
// The rename prompt's answer when no prompt could be shown: no rename.
constexpr int kRenameNoPrompt = 954;
// The status-kind-8 sub-codes passed on as statusArg1.
constexpr uint32_t kPassedSubCodes[] = {1, 3, 12, 16, 17, 18, 24, 25, 29, 30, 38, 125, 241};
constexpr int kStatusArgNotFound = 104;
constexpr int kStatusArgSysState = 265;

// Failed: return codes traced only, not counted as failures.
constexpr int kFailedTraceOnly[] = {650, 651, 652, 657, 659, 662, 663, 668, 671, 672, 673};
// Traced as warnings and not counted in objectsFailed, though the failed message is still queued
// for them.
constexpr int kWarningRcs[] = {702, 703};
// 159: the object was skipped (the code a key prompt's skip answer becomes).
constexpr int kRcSkipped = RC_KEY_FOR_ALL;

const char* orEmpty(const char* s) { return s ? s : ""; }

uint16_t objKind(const TxnBlock* item) { return item->attr.type & ATTRIB_KIND_MASK; }

bool isJournalObj(const TxnBlock* item) {
  return item->fileSpec != nullptr && item->fileSpec->isJournalObj != 0;
}

template <size_t N>
bool oneOf(const int (&list)[N], int v) {
  for (int x : list)
    if (x == v) return true;
  return false;
}

// The object's name as the handlers show and trace it: the actual file
// space (root-checked for display), path and name; empty texts without a
// file specification.
struct ObjName {
  // The const_cast only fits the char* parameters of the name functions. These defaults are string
  // literals, so nothing may write through the members.
  char* fs = const_cast<char*>("");
  char* shownFs = const_cast<char*>("");
  char* hl = const_cast<char*>("");
  char* ll = const_cast<char*>("");
  explicit ObjName(fileSpec_t* spec) {
    if (spec == nullptr) return;
    // The pointers are borrowed from the file specification or from the file-space functions and
    // are not freed here, so an ObjName must not outlive its item. A null part keeps its empty
    // text, which lets the callers format every name without checks.
    char* actual = fmGetActualFileSpace(spec);
    if (actual) fs = actual;
    if (spec->hl) hl = spec->hl;
    if (spec->ll) ll = spec->ll;
    char* checked = strCheckRoot(fs, hl);
    if (checked) shownFs = checked;
  }
};

// The name cut to the field and terminated, every object's start: copied
// rather than formatted.
void copyName(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  // At most size - 1 characters are taken, which leaves room for the terminator: with size 8, a
  // name of 10 characters gives 7 characters and dst[7] = 0. Bytes behind the terminator keep
  // their old content.
  const size_t n = strnlen(orEmpty(src), size - 1);
  memcpy(dst, orEmpty(src), n);
  dst[n] = '\0';
}

// The caller must already hold ms->lock, because the three names have to change together for a
// reader of the record.
void namesIntoMiniStat(DccMiniStat* ms, const ObjName& n) {
  copyName(ms->fsName, sizeof ms->fsName, n.shownFs);
  copyName(ms->hlName, sizeof ms->hlName, n.hl);
  copyName(ms->llName, sizeof ms->llName, n.ll);
}

// The names of a prompt: with the thread trace class on, the file space
// becomes the thread's id and name and path and name stay empty.
int setPromptNames(DccTaskletMsgName* m, const ObjName& n) {
  if (TR_THREAD) {
    char text[MS_FS_NAME_SIZE];
    // snprintf cuts the text to the buffer, so a long file space loses its end rather than
    // overrunning it.
    snprintf(text, sizeof text, "(TID:%lu) %s", static_cast<unsigned long>(psThreadSelf()),
             n.shownFs);
    return m->ccSetFullName(text, "", "");
  }
  return m->ccSetFullName(n.fs, n.hl, n.ll);
}

// Restores the calling thread's error-log mode on leaving the scope.
class ThreadLoggingOff {
 public:
  // The previous mode is saved before it is set to 0, so nested uses unwind correctly, and every
  // return path of the enclosing scope restores it. Copying is deleted because a second destructor
  // would restore the mode again at the wrong time.
  ThreadLoggingOff() : saved_(GetThreadMsgLoggingMode()) { SetThreadMsgLoggingMode(0); }
  ~ThreadLoggingOff() { SetThreadMsgLoggingMode(saved_); }
  ThreadLoggingOff(const ThreadLoggingOff&) = delete;
  ThreadLoggingOff& operator=(const ThreadLoggingOff&) = delete;

 private:
  int saved_;
};

using Handler = int (DccTaskletStatus::*)(uint16_t, TxnBlock*);
struct HandlerRow {
  uint16_t code;
  Handler handler;
};

}  // namespace

// ---- Dispatch ----

constexpr HandlerRow kHandlers[] = {
    {64, &DccTaskletStatus::ccMsgStart},
    {65, &DccTaskletStatus::ccMsgCommitted},
    {66, &DccTaskletStatus::ccMsgFailed},
    {67, &DccTaskletStatus::ccMsgTimer},
    {68, &DccTaskletStatus::ccMsgProcessed},
    {69, &DccTaskletStatus::ccMsgSent},
    {70, &DccTaskletStatus::ccMsgWait},
    {72, &DccTaskletStatus::ccMsgReopen},
    {73, &DccTaskletStatus::ccMsgReopen},
    {80, &DccTaskletStatus::ccMsgReopen},
    {81, &DccTaskletStatus::ccMsgReopen},
    {82, &DccTaskletStatus::ccMsgReopen},
    {83, &DccTaskletStatus::ccMsgStatus},
    {84, &DccTaskletStatus::ccMsgKey},
    {85, &DccTaskletStatus::ccMsgCreateDRCD},
    {86, &DccTaskletStatus::ccMsgFsRenamePrompt},
    {87, &DccTaskletStatus::ccMsgRemoteOperation},
    {89, &DccTaskletStatus::ccMsgJournal},
    {96, &DccTaskletStatus::ccMsgAssign},
    {97, &DccTaskletStatus::ccMsgCache},
    {98, &DccTaskletStatus::ccMsgCache},
    {99, &DccTaskletStatus::ccMsgCache},
    {100, &DccTaskletStatus::ccMsgCache},
    {101, &DccTaskletStatus::ccMsgRemoved},
    {102, &DccTaskletStatus::ccMsgProcessedGroup},
};

// Code 71 is known and does nothing.
constexpr uint16_t kCodeNoOp = 71;

// The handlers by code, looked up once per callback without a search.
constexpr uint16_t kFirstHandled = 64;
// The table has 102 - 64 + 1 = 39 slots. A handler for a code outside this range needs the bounds
// moved as well.
constexpr uint16_t kLastHandled = 102;
using HandlerTable = std::array<Handler, kLastHandled - kFirstHandled + 1>;

// Codes without a row keep a null slot, for example 71, 74 to 79 and 88. As the table is evaluated
// at compile time, a row whose code lies outside the bounds fails to compile instead of writing
// past the array.
constexpr HandlerTable makeHandlerTable() {
  HandlerTable table{};
  for (const HandlerRow& r : kHandlers) table[r.code - kFirstHandled] = r.handler;
  return table;
}

constexpr HandlerTable kHandlerTable = makeHandlerTable();

int DccTaskletStatus::ccBackStatusCallbackRoutine(uint16_t code, TxnBlock* item) {
  ccLock();
  // The media wait ends with any callback but those that belong to the
  // object being waited for.
  if (waitingForMedia == 1 && code != 64 && code != 69 && code != 67 && code != 85) {
    // Cleared before the handler runs, so that a new wait notice (code 70) can set the flag again
    // and any status set by the handler comes after this one.
    waitingForMedia = 0;
    SetStatusMsg(kStatusRunning, 0, 0);
  }
  if (DccMiniStat* ms = miniStatP) {
    // The guard ends with this block. Handlers lock the same std::mutex, which is not recursive,
    // so holding it across the handler call would deadlock.
    std::lock_guard<std::mutex> g(ms->lock);
    ms->lastCode = static_cast<uint8_t>(code & 0xFF);
  }

  // Stays the result for a null item, for code 71 and for unknown codes; only the abort check
  // below can still change it.
  int rc = RC_CONTINUE;
  const Handler h =
      code >= kFirstHandled && code <= kLastHandled ? kHandlerTable[code - kFirstHandled] : nullptr;
  if (h != nullptr) {
    // A code that has a handler but comes with no item is passed over without a trace line, since
    // the handlers read the item without checking it.
    if (item != nullptr) rc = (this->*h)(code, item);
  } else if (code != kCodeNoOp) {
    TRACE(TR_GENERAL, "Invalid msg type %d\n", code);
  }

  // With a single thread the queued messages are worked off here, still under the lock and ahead
  // of the abort check, so an abort recorded during that work already counts for this callback.
  if (ccSingleThreaded()) ccHandleMessages();
  // An abort wins over every handler result, including the reply to a prompt.
  if (taskStatusP && taskStatusP->ccDidUserAbort()) rc = RC_ABORT;
  ccUnlock();
  ccSendPendingEvent();
  return rc;
}

void DccTaskletStatus::ccSendPendingEvent() {
  // Only a failure counted by ccMsgFailed sets due, so for other callbacks this costs one test.
  if (!pendingEvent.due) return;
  ThreadLoggingOff quiet;  // as while the failure was reported
  // The slot is emptied before the log call. Moving leaves due set and the other members
  // unspecified, so without the reset the next callback would send the event again.
  PendingEvent e = std::move(pendingEvent);
  pendingEvent = PendingEvent{};
  DccRCLog::ccLog(sessP, kFailedEventClass, e.msgNo, e.rc, e.fs.data(), e.hl.data(), e.ll.data(), 0,
                  __LINE__);
}

namespace {

// After this call the handlers neither read nor delete the message; they delete it themselves only
// when filling it in failed beforehand.
int queueNotice(DccTaskletStatus* t, DccTaskletMsg* msg) { return t->ccQueueNotice(msg); }
// Unlike with a notice, the handler still owns the message afterwards: it reads the reply and then
// deletes it.
void queuePromptAndWait(DccTaskletStatus* t, DccTaskletMsg* msg) { t->ccQueuePromptAndWait(msg); }

// The test avoids setting the same status again for each object of a long run of examined ones.
void statusProcessing(DccTaskletStatus* t) {
  if (t->curStatus != kStatusProcessing) t->SetStatusMsg(kStatusProcessing, 0, 0);
}

}  // namespace

// ---- Object progress ----

int DccTaskletStatus::ccMsgStart(uint16_t, TxnBlock* item) {
  // ccObjectProgress adds up from here. Without the reset, the bytes of the previous object would
  // count towards the percentage of this one.
  curObjectBytes = 0;
  // Kept for ccSendSentMsg, which reports it as the retry count: 1 in itemRetries and 2 in
  // itemRetries2 give 3.
  retryOrdinal = static_cast<uint16_t>(item->itemRetries + item->itemRetries2);
  ObjName n(item->fileSpec);
  if (DccMiniStat* ms = miniStatP) {
    std::lock_guard<std::mutex> g(ms->lock);
    namesIntoMiniStat(ms, n);
    ms->objSize = item->attr.size;
    ms->percent = 0;
    ms->drcdFlag = 0;
    // Decides whether ccObjectProgress does anything for this object. Directories never qualify,
    // and a file whose size equals progressThreshold does.
    ms->largeObject =
        objKind(item) != ATTRIB_KIND_DIR && item->attr.size >= progressThreshold ? 1 : 0;
  }
  if (waitingForMedia == 1)
    SetStatusMsg(kStatusWaitMedia, 0, 0);
  else if (curStatus != kStatusRunning)
    SetStatusMsg(kStatusRunning, 0, 0);
  auto* m = new (std::nothrow) DccTaskletMsg(this, TM_BACKUP_START);
  if (m == nullptr) return RC_NO_MEMORY;
  return queueNotice(this, m);
}

int DccTaskletStatus::ccMsgTimer(uint16_t, TxnBlock* item) {
  // For code 67 the pointer does not address a TxnBlock but a timer record passed through the
  // common handler signature. Reading it as an item would give meaningless fields.
  const auto* t = reinterpret_cast<const TxnTimerRec*>(item);
  switch (t->timerKind) {
    case TXN_TIMER_DATA:
      totalBytes += t->bytes;
      dataXferTime += t->elapsedUsec;
      srvfreeBytes += t->srvfreeBytes;
      // The totals take in every data record, but the percentage moves only when the bytes belong
      // to the object now shown.
      if (t->currentObject == 1) ccObjectProgress(t->bytes);
      break;
    case TXN_TIMER_PERCENT:
      totalBytes += t->bytes;
      if (DccMiniStat* ms = miniStatP) {
        std::lock_guard<std::mutex> g(ms->lock);
        // The sender has already worked out the percentage, so it is stored as it is, without the
        // large-object test of ccObjectProgress.
        ms->percent = t->percent;
      }
      break;
    // Moves the percentage only; totalBytes stays as it is, unlike for the two kinds above.
    case TXN_TIMER_PROGRESS: ccObjectProgress(t->bytes); break;
    default: break;
  }
  return RC_CONTINUE;
}

void DccTaskletStatus::ccObjectProgress(uint64_t bytes) {
  DccMiniStat* ms = miniStatP;
  // Without mini statistics nothing is added up either, as curObjectBytes serves only this
  // percentage.
  if (ms == nullptr) return;
  std::lock_guard<std::mutex> g(ms->lock);
  // drcdFlag is set by ccMsgCreateDRCD and cleared by the next start, so progress of this object
  // stands still from then on.
  if (ms->largeObject != 1 || ms->drcdFlag != 0) return;
  curObjectBytes += bytes;
  // The zero test avoids a division by zero. With objSize 200, a sum of 50 bytes gives 25 and a
  // sum of 300 gives 150, which is stored as 99; exactly 200 gives 100.
  uint64_t pct = ms->objSize == 0 ? 0 : curObjectBytes * 100 / ms->objSize;
  // More than the size announced (the object grew): still running, not done.
  ms->percent = pct > 100 ? 99 : static_cast<uint32_t>(pct);
}

int DccTaskletStatus::ccMsgCreateDRCD(uint16_t, TxnBlock* item) {
  if (DccMiniStat* ms = miniStatP) {
    const ObjName n(item->fileSpec);
    std::lock_guard<std::mutex> g(ms->lock);
    namesIntoMiniStat(ms, n);
    ms->drcdFlag = 1;
  }
  SetStatusMsg(kStatusDrcd, 0, 0);
  return RC_CONTINUE;
}

// ---- Examined counts ----

int DccTaskletStatus::ccMsgProcessed(uint16_t, TxnBlock* item) {
  if (!isJournalObj(item) && (item->attr.type >> kTypeTopShift) != kTypeTopNotCounted)
    ++objectsExamined;
  ObjName n(item->fileSpec);
  // One line per object: the audit class gets the worded form, and only when it is off can the
  // list class write the bare quoted name.
  if (TR_AUDIT)
    TRACE(TR_AUDIT, "Processed %s%s%s\n", n.shownFs, n.hl, n.ll);
  else
    TRACE(TR_AUDIT_LIST, "\"%s%s%s\"\n", n.shownFs, n.hl, n.ll);
  statusProcessing(this);
  return RC_CONTINUE;
}

int DccTaskletStatus::ccMsgRemoved(uint16_t, TxnBlock* item) {
  // Takes back one examined object. Journal objects are skipped because ccMsgProcessed does not
  // count them either.
  if (!isJournalObj(item)) --objectsExamined;
  ObjName n(item->fileSpec);
  TRACE(TR_AUDIT, "Removed %s%s%s\n", n.shownFs, n.hl, n.ll);
  return RC_CONTINUE;
}

int DccTaskletStatus::ccMsgJournal(uint16_t, TxnBlock* item) {
  ++journalObjects;
  // Journal responses enter the examined count here, which is why ccMsgProcessed leaves journal
  // objects out.
  ++objectsExamined;
  ObjName n(item->fileSpec);
  TRACE(TR_AUDIT, "Journal response %s%s%s\n", n.shownFs, n.hl, n.ll);
  return RC_CONTINUE;
}

int DccTaskletStatus::ccMsgProcessedGroup(uint16_t, TxnBlock* item) {
  // For this code postCompressBytes carries a number of objects, not bytes: a value of 500 adds
  // 500 examined objects in one callback.
  if (!isJournalObj(item)) objectsExamined += static_cast<int32_t>(item->postCompressBytes);
  statusProcessing(this);
  return RC_CONTINUE;
}

int DccTaskletStatus::ccMsgCache(uint16_t code, TxnBlock* item) {
  ObjName n(item->fileSpec);
  switch (code) {
    case 97:
      ++objectsAddedToCache;
      addingToCache = TS_CACHE_RUNNING;
      if (TR_AUDIT)
        TRACE(TR_AUDIT, "Added to Cache %s%s%s\n", n.shownFs, n.hl, n.ll);
      else
        TRACE(TR_AUDIT_LIST, "\"%s%s%s\"\n", n.shownFs, n.hl, n.ll);
      break;
    case 98:
      ++objectsExaminedFromCache;
      examiningFromCache = TS_CACHE_RUNNING;
      if (TR_AUDIT)
        TRACE(TR_AUDIT, "Examined from Cache %s%s%s\n", n.shownFs, n.hl, n.ll);
      else
        TRACE(TR_AUDIT_LIST, "\"%s%s%s\"\n", n.shownFs, n.hl, n.ll);
      break;
    case 99: addingToCache = TS_CACHE_DONE; break;
    // Only code 100 gets here, since the handler table sends just 97 to 100 to this method. Codes
    // 97 and 98 come per object, while 99 and 100 mark the end of their phase.
    default: examiningFromCache = TS_CACHE_DONE; break;
  }
  statusProcessing(this);
  return RC_CONTINUE;
}

// ---- Sent and assigned ----

int DccTaskletStatus::ccSendSentMsg(TxnBlock* item, int32_t kind, int32_t rc) {
  auto* m = new (std::nothrow) DccTaskletMsgSent(this, TM_SENT);
  if (m == nullptr) return RC_NO_MEMORY;
  ObjName n(item->fileSpec);
  // Comes from the last ccMsgStart, not from the item passed in.
  m->retryCount = retryOrdinal;
  m->objKind = kind;
  m->objFlags = item->attr.type;
  m->objSize = item->attr.size;
  m->objTypeFlag4 = objKind(item) == ATTRIB_KIND_SPECIAL ? 1 : 0;
  m->objTypeFlag2 = objKind(item) == ATTRIB_KIND_DIR ? 1 : 0;
  m->msgRc = rc;
  m->sentMark = TM_SENT_MARK_SENT;
  // Until it is queued the message belongs to this method, so a failed name has to delete it here.
  if (m->ccSetFullName(n.fs, n.hl, n.ll) != 0) {
    delete m;
    return RC_NO_MEMORY;
  }
  return queueNotice(this, m);
}

int DccTaskletStatus::ccMsgSent(uint16_t, TxnBlock* item) {
  // A sent object that has a group id adds its size to assignedBytes, the same total that
  // ccMsgAssign raises.
  if (item->fileSpec != nullptr && item->fileSpec->groupObjId != 0)
    assignedBytes += item->attr.size;
  int32_t kind = static_cast<int32_t>(item->itemKind);
  // A subfile delta replaces the item's own kind, so the message tells that only a delta was sent.
  if (item->fileSpec != nullptr && item->fileSpec->isSubfileDelta) kind = TXN_ITEM_SUBFILE_DELTA;
  return ccSendSentMsg(item, kind, item->itemRc);
}

int DccTaskletStatus::ccMsgAssign(uint16_t, TxnBlock* item) {
  ++objectsAssigned;
  assignedBytes += item->attr.size;
  ObjName n(item->fileSpec);
  TRACE(TR_AUDIT, "Assign %s%s%s\n", n.shownFs, n.hl, n.ll);
  // The counters and status change before the message is allocated, so the object stays counted
  // even if memory runs out.
  statusProcessing(this);
  auto* m = new (std::nothrow) DccTaskletMsgSent(this, TM_SENT);
  if (m == nullptr) return RC_NO_MEMORY;
  m->retryCount = 0;
  m->objKind = item->attr.type == ATTRIB_KIND_DIR ? 2 : 1;
  m->objFlags = item->attr.type;
  m->objSize = item->attr.size;
  m->objTypeFlag4 = objKind(item) == ATTRIB_KIND_SPECIAL ? 1 : 0;
  m->objTypeFlag2 = objKind(item) == ATTRIB_KIND_DIR ? 1 : 0;
  m->msgRc = 0;
  m->sentMark = TM_SENT_MARK_ASSIGNED;
  // The file space is left empty on purpose of the call; only path and name travel with an
  // assigned object.
  if (m->ccSetFullName("", n.hl, n.ll) != 0) {
    delete m;
    return RC_NO_MEMORY;
  }
  return queueNotice(this, m);
}

// ---- Committed ----

void DccTaskletStatus::ccCountCompleted(TxnBlock* item) {
  ++objectsCompleted;
  preCompressBytes += item->preCompressBytes;
  postCompressBytes += item->postCompressBytes;
  vsAgntBytesSent += item->vsAgntBytesSent;
  vsAgntBytesRecv += item->vsAgntBytesRecv;
  vsAgntDataBytesSent += item->vsAgntDataBytesSent;
  vsAgntDataBytesRecv += item->vsAgntDataBytesRecv;
  // Adds the item's own bytes first; for a delta the block below exchanges the delta's size for
  // that of the whole object. With 10 bytes sent, a delta size of 10 and an object of 100, the sum
  // grows by 10 - 10 + 100 = 100.
  subfileBaseBytes += item->preCompressBytes;
  if (item->fileSpec != nullptr && item->fileSpec->isSubfileDelta) {
    ++objectsSubfile;
    subfileBaseBytes -= item->fileSpec->subfileDeltaSize;
    subfileBaseBytes += item->attr.size;
  }
}

namespace {

// Groups the item kinds under one audit message each. A kind that is not listed writes no audit
// line at all.
void auditCommitted(TxnBlock* item, const ObjName& n) {
  int msgNo = 0;
  switch (item->itemKind) {
    case 1:
    case 2:
    case 4:
    case 23: msgNo = RCLOG_AUDIT_BACKED_UP; break;
    case 5: msgNo = RCLOG_AUDIT_EXPIRED; break;
    case 6:
    case 24:
    case 25:
    case 28:
    case 29:
    case 31:
    case 32: msgNo = RCLOG_AUDIT_ARCHIVED; break;
    case 7:
    case 38: msgNo = RCLOG_AUDIT_DELETED; break;
    case 9:
    case 27: msgNo = RCLOG_AUDIT_UPDATED; break;
    default: return;
  }
  // With the test flag on, directories get a trace line instead of an audit log line; other
  // objects are logged as usual.
  if (TEST_SMWINAUDITNODIR.set && objKind(item) == ATTRIB_KIND_DIR) {
    TRACE(TR_AUDIT,
          "TEST_SMWINAUDITNODIR enabled to suppress output of directories in AUDITLOG. Thus "
          "not adding line for %s%s%s\n",
          n.shownFs, n.hl, n.ll);
    return;
  }
  LogMessageToAuditLog(item->auditLevel, RCLOG_AUDIT_MIN_LEVEL, msgNo, n.fs, n.hl, n.ll);
}

}  // namespace

// Counts by item kind, and a kind without a case changes no counter. Expired, deleted, rebound and
// updated items do not pass through ccCountCompleted, so they add neither completed objects nor
// bytes.
int DccTaskletStatus::ccMsgCommitted(uint16_t, TxnBlock* item) {
  switch (item->itemKind) {
    case TXN_ITEM_EXPIRE: ++objectsExpired; break;
    case TXN_ITEM_DELETE:
    case TXN_ITEM_DELETE2: ++objectsDeleted; break;
    case TXN_ITEM_REBIND: ++objectsRebound; break;
    case TXN_ITEM_UPDATE:
    case TXN_ITEM_UPDATE2: ++objectsUpdated; break;
    case TXN_ITEM_ARCHIVE_DEL:
    case TXN_ITEM_ARCHIVE_DEL2:
    case TXN_ITEM_ARCHIVE_DEL3:
      // The local object goes only while it is what was archived: an edit
      // made after the send would otherwise be lost (153, kept).
      item->itemRc =
          item->fileSpec ? fioDeleteIfUnchanged(item->fileSpec, &item->attr) : RC_INVALID_PARM;
      // Sent after the local delete so that it can carry that result. Its own return code is
      // ignored: a missing message must not undo a commit that has already happened.
      ccSendSentMsg(item, TXN_ITEM_DELETED_LOCAL, item->itemRc);
      // The two counts are separate: the archive is committed and counts as completed even when
      // the local object was kept, while objectsDeleted needs a successful delete.
      if (item->itemRc == 0) ++objectsDeleted;
      ccCountCompleted(item);
      break;
    case TXN_ITEM_FILE:
    case TXN_ITEM_DIR:
    case TXN_ITEM_LINK:
    case TXN_ITEM_MOUNT_LINK:
    case TXN_ITEM_ARCHIVE:
    case 21:
    case 23:
    case 24:
    case 29:
    case 31: ccCountCompleted(item); break;
    case 33:
      // Counted by hand instead of through ccCountCompleted, so this kind adds no subfile bytes
      // and, of the vsAgnt totals, only the data bytes sent.
      ++objectsCompleted;
      preCompressBytes += item->preCompressBytes;
      postCompressBytes += item->postCompressBytes;
      vsAgntDataBytesSent += item->vsAgntDataBytesSent;
      break;
    case 34:
    case 37:
    case 40: ++objectsCompleted; break;
    // For this kind itemRetries carries a number of examined objects rather than retries.
    case TXN_ITEM_EXAMINED: objectsExamined += static_cast<int32_t>(item->itemRetries); break;
    default: break;
  }
  // The name only for the audit trace and log: most objects need neither.
  if (TR_AUDIT || item->auditLevel > 0) {
    ObjName n(item->fileSpec);
    TRACE(TR_AUDIT, "Committed %s%s%s\n", n.shownFs, n.hl, n.ll);
    if (item->auditLevel > 0) auditCommitted(item, n);
  }
  return RC_CONTINUE;
}

// ---- Failed ----

int DccTaskletStatus::ccMsgFailed(uint16_t, TxnBlock* item) {
  // This worker's own error-log lines only: other workers keep reporting,
  // and the mode this thread had is the one it gets back.
  ThreadLoggingOff quiet;
  ObjName n(item->fileSpec);
  // The chain below only decides what is traced, logged and counted. Whatever the code, the failed
  // message is queued at the end.
  const int rc = item->itemRc;
  if (rc == RC_EXCLUDED_DIR) {
    TRACE((TR_AUDIT || TR_INCLEXCL), "Excluded %s%s%s\n", n.shownFs, n.hl, n.ll);
  } else if (rc == kRcSkipped) {
    TRACE(TR_AUDIT, "Skipped ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
    LogMessageToAuditLog(item->auditLevel, RCLOG_AUDIT_MIN_LEVEL, RCLOG_AUDIT_SKIPPED, n.fs, n.hl,
                         n.ll);
  } else if (oneOf(kFailedTraceOnly, rc)) {
    TRACE(TR_AUDIT, "Failed %s%s%s\n", n.shownFs, n.hl, n.ll);
  } else if (oneOf(kWarningRcs, rc)) {
    TRACE(TR_AUDIT, "Warning %s%s%s\n", n.shownFs, n.hl, n.ll);
  } else {
    TRACE(TR_AUDIT, "Failed %s%s%s\n", n.shownFs, n.hl, n.ll);
    TRACE(TR_GENERAL, "     Failed rc = %d\n", rc);
    LogMessageToAuditLog(item->auditLevel, RCLOG_AUDIT_MIN_LEVEL, RCLOG_AUDIT_FAILED, n.fs, n.hl,
                         n.ll);
    // Only codes that none of the branches above caught raise this count and the global return
    // code.
    ++objectsFailed;
    if (item->fileSpec != nullptr) {
      if (item->fileSpec->isSysStateOperand) ++sysStateFailed;
      // File-list objects that fail are added to the examined count here, in addition to the
      // failed count.
      if (item->fileSpec->isFileListObj) ++objectsExamined;
    }
    if (TxnGroupRec* g = item->groupRec) {
      // The group record has a mutex of its own, because the tasklet lock does not cover a record
      // that lies outside the tasklet.
      pkMutexGuard lock(g->mutex);
      ++g->failCount;
    }
    unsigned short msgNo = DccRCMap::ccMap(rc);
    GlobalRC::Instance()->set(msgNo);
    // Only noted here, as the tasklet is still locked. ccSendPendingEvent writes the event at the
    // end of the callback, after the unlock.
    pendingEvent.due = true;
    pendingEvent.msgNo = msgNo;
    pendingEvent.rc = rc;
    pendingEvent.fs = n.fs != nullptr ? n.fs : "";
    pendingEvent.hl = n.hl != nullptr ? n.hl : "";
    pendingEvent.ll = n.ll != nullptr ? n.ll : "";
  }

  auto* m = new (std::nothrow) DccTaskletMsgFailed(this, TM_BACKUP_FAILED);
  if (m == nullptr) return RC_NO_MEMORY;
  m->msgRc = rc;
  m->failArg = rc;
  // Records what the worker was doing when the object failed, so this must be read before anything
  // sets a new status.
  m->statusCode = curStatus;
  m->failArg2 = static_cast<int32_t>(curStatusValue);
  // An item without a file specification still gives a message, just without a name; that is not
  // an error.
  if (item->fileSpec != nullptr && m->ccSetFullName(n.fs, n.hl, n.ll) != 0) {
    delete m;
    return RC_NO_MEMORY;
  }
  return queueNotice(this, m);
}

// ---- Prompts: media wait, encryption key, file-space rename ----

int DccTaskletStatus::ccMsgWait(uint16_t, TxnBlock* item) {
  auto* m = new (std::nothrow) DccTaskletMsgWait(this, TM_BACKUP_WAIT);
  // A missing message is no reason to stop the backup here, so the worker carries on instead of
  // reporting a lack of memory.
  if (m == nullptr) return RC_CONTINUE;
  ObjName n(item->fileSpec);
  // itemRc selects the form: 0 asks a question whose reply is returned, anything else only
  // announces the wait and returns RC_CONTINUE.
  const bool prompt = item->itemRc == 0;
  int rc;
  if (prompt) {
    rc = setPromptNames(m, n);
  } else {
    m->subID = TM_SUB_WAIT_NOTICE;
    // Stays set until a callback other than 64, 67, 69 or 85 arrives, so a start in between still
    // shows the media wait.
    waitingForMedia = 1;
    SetStatusMsg(kStatusWaitMedia, 0, 0);
    rc = m->ccSetFullName(n.fs, n.hl, n.ll);
  }
  if (rc != 0) {
    delete m;
    return RC_CONTINUE;
  }
  TRACE(TR_AUDIT, "Wait for Tape ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
  queuePromptAndWait(this, m);
  // Has to be read before the delete below. In the notice form the reply is not looked at.
  int result = prompt ? m->reply : RC_CONTINUE;
  delete m;
  return result;
}

int DccTaskletStatus::ccMsgKey(uint16_t, TxnBlock* item) {
  auto* m = new (std::nothrow) DccTaskletMsgKey(this, TM_BACKUP_KEY);
  if (m == nullptr) return 0;
  ObjName n(item->fileSpec);
  m->keyRecord = item->keyRecord;
  if (setPromptNames(m, n) != 0) {
    delete m;
    return RC_NO_MEMORY;
  }
  // The item's own texts: valid while this worker waits.
  m->keyFsName = n.fs;
  m->keyHlName = n.hl;
  m->keyLlName = n.ll;
  TRACE(TR_AUDIT, "Wait for Key ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
  queuePromptAndWait(this, m);
  int result = m->reply;
  delete m;
  return result;
}

int DccTaskletStatus::ccMsgFsRenamePrompt(uint16_t, TxnBlock* item) {
  ObjName n(item->fileSpec);
  TRACE((TR_AUDIT || TR_UNICODE), "Wait for FS Rename Prompt ==> %s\n", n.fs);
  // Remains the answer when the message cannot be allocated or named, so a lack of memory never
  // leads to a rename.
  int result = kRenameNoPrompt;
  auto* m = new (std::nothrow) DccTaskletMsgNamePrompt(this, TM_FS_RENAME_PROMPT);
  if (m != nullptr && m->ccSetFullName(n.fs, n.hl, n.ll) == 0) {
    queuePromptAndWait(this, m);
    result = m->reply;
  }
  // Covers both paths: after a failed allocation m is null, and deleting null does nothing.
  delete m;
  TRACE(TR_UNICODE, "ccMsgFsRenamePrompt: rc = %d\n", result);
  return result;
}

// ---- Reopen, status and remote-operation notices ----

int DccTaskletStatus::ccMsgReopen(uint16_t code, TxnBlock* item) {
  struct Sub {
    uint16_t code;
    uint16_t sub;
  };
  // Lists the same five codes that kHandlers sends here. A further reopen code needs an entry in
  // both tables, or it would be reported with sub-code 0.
  static constexpr Sub kSubs[] = {{72, 1}, {73, 5}, {80, 3}, {81, 2}, {82, 4}};
  uint16_t sub = 0;
  for (const Sub& s : kSubs)
    if (s.code == code) sub = s.sub;
  SetStatusMsg(kStatusReopen, 0, 0);
  SetStatusMsg(kStatusReopen, 0, sub);
  auto* m = new (std::nothrow) DccTaskletMsgReopen(this, TM_BACKUP_REOPEN);
  if (m == nullptr) return RC_NO_MEMORY;
  m->subID = sub;
  // Only code 73 carries a text; for the others the field is left alone.
  if (code == 73 && ccSetString(item->reopenText, &m->reopenText) != 0) {
    delete m;
    return RC_NO_MEMORY;
  }
  return queueNotice(this, m);
}

namespace {

// What one status kind of code 83 does. curStatus 0: left unchanged.
struct StatusRow {
  uint32_t kind;
  uint16_t status;
  bool withValue;  // curStatusValue = the record's value
  bool shown;      // through SetStatusMsg, else curStatus alone
  bool named;      // the message carries the record's names
  bool lastText;   // statusText3 = the record's last text
};
// For example, kind 9 stores the value, sets status 14 through SetStatusMsg and adds the names,
// while kind 11 only writes 16 to curStatus and passes on the last text. Kinds 8 and 38 have no
// row because ccMsgStatus handles them before it searches here.
constexpr StatusRow kStatusRows[] = {
    {6, 7, true, true, false, false},     {7, 7, true, true, false, false},
    {9, 14, true, true, true, false},     {10, 15, false, true, false, false},
    {11, 16, false, false, false, true},  {12, 17, false, true, false, false},
    {13, 18, false, true, false, false},  {14, 19, true, true, true, false},
    {15, 20, true, true, true, false},    {16, 21, true, true, true, false},
    {17, 23, true, true, true, false},    {18, 24, true, true, true, false},
    {32, 22, false, false, true, false},  {33, 25, true, true, false, false},
    {34, 26, false, false, false, false}, {35, 27, false, false, false, true},
    {36, 28, false, false, false, true},  {37, 29, false, false, false, true},
    {39, 35, true, true, true, false},    {40, 36, false, false, false, false},
};
constexpr uint32_t kStatusKindWarning = 8;
constexpr uint32_t kStatusKindPhase = 38;  // sub-codes 1-5 give statuses 30-34
constexpr uint32_t kStatusKindSysState = 6;
constexpr uint32_t kStatusKindSched = 11;

bool passedSubCode(uint32_t sub) {
  for (uint32_t c : kPassedSubCodes)
    if (c == sub) return true;
  return false;
}

}  // namespace

int DccTaskletStatus::ccMsgStatus(uint16_t, TxnBlock* item) {
  // For code 83 the pointer addresses a status record, not a TxnBlock.
  const auto* r = reinterpret_cast<const TxnStatusRec*>(item);
  auto* m = new (std::nothrow) DccTaskletMsgStatus(this, TM_STATUS);
  if (m == nullptr) return RC_NO_MEMORY;
  bool named = false;
  int rc = 0;
  if (r->statusKind == kStatusKindWarning) {
    curStatus = 12;
    curStatusValue = r->flag1;
    int32_t arg1 = 0;
    // The three tests run from weakest to strongest, each overwriting the one before. With flag1 =
    // 1, flag2 = 0 and sub-code 12 the result is 12; with sub-code 2 it is 104; with sub-code 2
    // and flag2 = 1 it is -1.
    if (r->flag1 != 0) arg1 = -1;
    if (r->flag2 == 0) arg1 = kStatusArgNotFound;
    if (passedSubCode(r->subCode)) arg1 = static_cast<int32_t>(r->subCode);
    m->statusArg1 = arg1;
    m->statusArg4 = static_cast<int32_t>(r->number);
    rc = ccSetString(r->text1, &m->statusText1);
    if (rc == 0) rc = ccSetString(r->text2, &m->statusText2);
    named = true;
  } else if (r->statusKind == kStatusKindPhase) {
    // Sub-code 3 gives 29 + 3 = 32. Outside 1 to 5 the status stays as it was, but the message is
    // still queued with it.
    if (r->subCode >= 1 && r->subCode <= 5) {
      curStatusValue = r->value;
      SetStatusMsg(static_cast<uint16_t>(29 + r->subCode), r->value, 0);
    }
    named = true;
  } else {
    for (const StatusRow& row : kStatusRows) {
      // A kind that matches no row leaves the status alone, and the message then reports the
      // current one.
      if (row.kind != r->statusKind) continue;
      if (row.withValue) curStatusValue = r->value;
      if (row.shown)
        SetStatusMsg(row.status, r->value, 0);
      else
        curStatus = row.status;
      if (row.kind == kStatusKindSysState) m->statusArg1 = kStatusArgSysState;
      if (row.kind == 16) m->statusArg3 = static_cast<int32_t>(r->value2);
      if (row.kind == kStatusKindSched && miniStatP) {
        std::lock_guard<std::mutex> g(miniStatP->lock);
        // The text is cut to the field and written under the record's lock; a null text becomes an
        // empty one.
        copyName(miniStatP->statusText, sizeof miniStatP->statusText, r->text3);
      }
      if (row.lastText) rc = ccSetString(r->text3, &m->statusText3);
      named = row.named;
    }
  }
  // Read only after the branches above, so that the message carries the status just set.
  m->statusCode = curStatus;
  m->statusArg2 = static_cast<int32_t>(curStatusValue);
  fileSpec_t* spec = named ? r->fileSpec : nullptr;
  if (rc == 0 && spec != nullptr) {
    ObjName n(spec);
    rc = m->ccSetFullName(n.fs, n.hl, n.ll);
    if (rc == 0 && spec->systemObjectType != 0) {
      // Replaces the status value stored above: for a system object this argument holds the
      // object's type instead.
      m->statusArg2 = static_cast<int32_t>(spec->systemObjectType);
      if (spec->systemObjectType == kSysObjOwnName) {
        rc = ccSetString(spec->systemObjectName, &m->sysObjName);
      } else {
        char name[MS_LL_NAME_SIZE];
        // Other types carry no name in the specification, so it is looked up by type.
        clmGetSystemObjectName(name, spec->systemObjectType, sizeof name);
        rc = ccSetString(name, &m->sysObjName);
      }
    }
  }
  if (rc != 0) {
    delete m;
    return RC_NO_MEMORY;
  }
  return queueNotice(this, m);
}

int DccTaskletStatus::ccMsgRemoteOperation(uint16_t, TxnBlock* item) {
  // For code 87 the pointer addresses a remote-operation record, not a TxnBlock.
  const auto* r = reinterpret_cast<const TxnRemoteOpRec*>(item);
  auto* m = new (std::nothrow) DccTaskletMsgRemoteOperation(this, TM_REMOTE_OPERATION);
  if (m == nullptr) return RC_NO_MEMORY;
  m->subID = TM_SUB_REMOTE_RESTORE;
  m->opNumber = r->opNumber;
  m->opStart = r->opStart;
  m->opKind = r->opKind;
  m->opState = r->opState;
  m->opBytes = r->opBytes;
  m->opFlag1 = r->opFlag1;
  m->opFlag2 = r->opFlag2;
  m->opFlags = r->opFlags;
  int rc = m->ccSetIdBlock(r->opIdBlock);
  // The two lists are matched by position, so a text added to or moved in one must be added or
  // moved in the other at the same place.
  char* const* from[] = {&r->srcFsName, &r->srcHlName, &r->srcLlName, &r->dstFsName,
                         &r->dstHlName, &r->dstLlName, &r->opText1,   &r->opText2};
  char** to[] = {&m->srcFsName, &m->srcHlName, &m->srcLlName, &m->dstFsName,
                 &m->dstHlName, &m->dstLlName, &m->opText1,   &m->opText2};
  // Stops at the first failure and does not start if the id block failed; the partly filled
  // message is then deleted below.
  for (size_t i = 0; rc == 0 && i < sizeof to / sizeof to[0]; ++i)
    rc = ccSetString(*from[i], to[i]);
  if (rc != 0) {
    delete m;
    return RC_NO_MEMORY;
  }
  return queueNotice(this, m);
}
