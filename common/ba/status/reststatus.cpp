// The restore status callback routine of DccTaskletStatus and its handlers:
// each restore, retrieve, delete and expire code becomes tasklet statistics,
// the worker's mini statistics and current status and, mostly, one tasklet
// message; prompts wait for the front end's answer and return it. Runs on the
// reporting worker's thread with the tasklet locked for the whole callback;
// queuing and waiting drop the lock (taskletstatus.h).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/ba/status/dccrclog.h"
#include "common/ba/status/dccrcmap.h"
#include "common/ba/status/ministat.h"
#include "common/ba/status/rcbdata.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/ba/status/taskstatus.h"
#include "common/com/session.h"
#include "common/cu/cuevent.h"
#include "common/filem/corrstable.h"
#include "common/fio/fioattrib.h"
#include "common/nls/nlprint.h"
#include "common/string/strutils.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/globalrc.h"
#include "common/ut/trace.h"

// Routes a numbered restore event through one table to a member handler and returns the handler's
// result to the engine as its instruction. Handlers share helpers: names taken from the record, a
// message factory that yields null when memory runs out, and two ways to send. A notice belongs to
// the message loop once queued and may not be touched again; a prompt stays with the handler,
// which reads the reply and deletes it. Counters and curObjectBytes live in the tasklet between
// events, so a restoring event has to precede the progress events measured against it.
static const char trSrcFile[] = __FILE__;

namespace {

// Status ids the handlers set.
constexpr uint16_t kStatusRunning = 1;
constexpr uint16_t kStatusWaitMedia = 2;
constexpr uint16_t kStatusReopen = 4;
constexpr uint16_t kStatusStarted = 5;
constexpr uint16_t kStatusWaitFiles = 6;

// Mini statistics change bits.
constexpr uint32_t kFlagsNewObject = 0x13C0;
// Shares no bit with kFlagsNewObject (bits 6 to 9 and 12), so a reader can tell a new percentage
// from a new object.
constexpr uint32_t kFlagsPercent = 0x2000;
constexpr uint32_t kFlagsWaitFiles = 0x10000;
// Equals the 1024 bytes of hlName less the terminator, so this cap and the size limit inside
// copyName cut at the same place.
constexpr size_t kRestoringPathMax = 1023;

// Operation kinds of the status block with a restored line of their own.
constexpr int kFuncRestore = 5;
constexpr int kFuncRetrieve = 6;
constexpr int kAuditRestored = 1655;
constexpr int kAuditRetrieved = 1656;

// Server events.
constexpr int kEventAccessDenied = 14007;
constexpr int kEventDiskFull = 14009;
constexpr int kEventQuota = 14997;
constexpr int kEventSizeExceeded = 14025;
constexpr int kEventDataUnavailable = 14035;
constexpr int kEventDataSkipped = 14988;
// Printed before a failure's own message on the console event class.
constexpr uint8_t kConsoleEventClass = 31;
constexpr int kMsgFailedHeading = 11122;

// Codes of the shared numbering the handlers test or report.
constexpr int kRcNothingMatched = 2;
// Stands in for code 2 when a failed object is mapped and logged; the failure notice itself still
// carries 2.
constexpr int kRcMapNothingMatched = 960;
constexpr int kRcDataUnavailable = 14;
constexpr int kRcDataSkipped = 40;
constexpr int kRcEncrypted = 167;
// Replaces 167 in the msgRc of failure notices; the message map and the log are still given 167.
constexpr int kRcEncryptedShown = 951;
// A failure with one of these codes is logged and reported under the object's source name instead
// of its destination.
constexpr int kRcSrcNamed[] = {RC_UNKNOWN_ATTRIB_FORMAT, 287, RC_STREAM_INVALID};
// Answers for the engine, returned where RC_CONTINUE would otherwise be. A prompt's reply field
// uses the same numbers, so replies go back unconverted.
constexpr int kReplyReplace = 141;
constexpr int kReplySkip = 142;
constexpr int kReplyRetry = 143;
constexpr int kReplySkipDenied = 144;

const char* orEmpty(const char* s) { return s ? s : ""; }
// Serves interfaces that take char* without const. Null becomes a string literal, so nothing may
// be written through the result.
char* mut(const char* s) { return const_cast<char*>(orEmpty(s)); }

// The source or destination of the record: names as they are, and the file
// space root-checked against the path for display.
struct Names {
  char* fs;
  char* hl;
  char* ll;
  // The form for traces, mini statistics and server events; several notices carry the plain fs
  // instead, so choose with care which one to pass.
  char* shownFs;
  // Borrows the record's strings, so a Names must not outlive the record's use. Null parts become
  // "" and a null from strCheckRoot falls back to fs, which leaves none of the four pointers null.
  Names(char* f, char* h, char* l) : fs(mut(f)), hl(mut(h)), ll(mut(l)) {
    char* checked = strCheckRoot(fs, hl);
    shownFs = checked ? checked : fs;
  }
};
Names dest(const rCallBackData* r) { return Names(r->fs, r->hl, r->ll); }
Names source(const rCallBackData* r) { return Names(r->srcFs, r->srcHl, r->srcLl); }

// A record without attributes counts as size 0, so code that divides by the size has to allow for
// 0.
uint64_t objSize(const rCallBackData* r) { return r->attrP ? r->attrP->size : 0; }
uint16_t typeBits(const rCallBackData* r) { return r->attrP ? r->attrP->type : 0; }

// src (empty when null) into dst of size bytes: at most max of its bytes,
// cut to fit. A copy per restored object: no formatting.
void copyName(char* dst, size_t size, const char* src, size_t max = SIZE_MAX) {
  // With size 0 there is no room even for the terminator, and size - 1 below would wrap round to a
  // huge limit.
  if (size == 0) return;
  const char* from = orEmpty(src);
  // A 300-character name into the 257-byte llName gives n = 256: 256 bytes are copied and the
  // terminator lands in the last byte. strnlen also stops the scan there, so the rest of a long
  // source is not read.
  const size_t n = strnlen(from, max < size - 1 ? max : size - 1);
  memcpy(dst, from, n);
  dst[n] = '\0';
}

// Drops the change bits of the previous event, so that a reader does not take them for news
// belonging to this one. A tasklet without mini statistics is passed over.
void clearFlags(DccTaskletStatus* t) {
  if (DccMiniStat* ms = t->miniStatP) {
    std::lock_guard<std::mutex> g(ms->lock);
    ms->objFlags = 0;
  }
}

// The mini statistics of a new object (deletes, expirations, events).
void newObject(DccTaskletStatus* t, const rCallBackData* r) {
  DccMiniStat* ms = t->miniStatP;
  if (ms == nullptr) return;
  // Built before the lock is taken, because strCheckRoot must not run while the mini statistics
  // are held; their lock is meant to cover the copying alone.
  Names n = dest(r);
  std::lock_guard<std::mutex> g(ms->lock);
  // The restore phase and the large-object mark are left as they were; ccMsgRestoring is the place
  // that sets them.
  ms->objFlags = 0;
  copyName(ms->fsName, sizeof ms->fsName, n.shownFs);
  copyName(ms->hlName, sizeof ms->hlName, n.hl);
  copyName(ms->llName, sizeof ms->llName, n.ll);
  ms->objSize = objSize(r);
  ms->percent = 0;
  ms->objFlags |= kFlagsNewObject;
}

// Logs the plain destination names, not the display form, with the record's own audit setting as
// the first argument.
void auditLine(const rCallBackData* r, int msgNo) {
  Names n = dest(r);
  LogMessageToAuditLog(r->auditLogging, RCLOG_AUDIT_MIN_LEVEL, msgNo, n.fs, n.hl, n.ll);
}

void serverEvent(DccTaskletStatus* t, const rCallBackData* r, int msgNo, const Names& n) {
  // Without a task status the event goes out with class 0 instead of being dropped.
  uint8_t cls = t->taskStatusP ? t->taskStatusP->ccGetEventClass() : 0;
  cuLogEvent(cls, r->cbSessP, msgNo, n.shownFs, n.hl, n.ll);
}

corrSTable_t* fsTable(DccTaskletStatus* t) {
  return t->taskStatusP ? t->taskStatusP->ccGetFsTable() : nullptr;
}

// The server's file-space name (or access name) of the record's file-space
// id; null without a table or an entry.
const char* serverFsName(DccTaskletStatus* t, const rCallBackData* r, bool access) {
  corrSTable_t* tbl = fsTable(t);
  if (tbl == nullptr) return nullptr;
  _CorrSInfo* e = tbl->ctFindItem(tbl, r->fsID, nullptr);
  if (e == nullptr) return nullptr;
  return access ? tbl->ctGetFsAccess(tbl, e) : tbl->ctGetFilespaceName(tbl, e);
}

template <class Msg>
Msg* make(DccTaskletStatus* t, uint16_t id) {
  // Running out of memory has to come back as null, which handlers turn into RC_NO_MEMORY. An
  // exception from here would leave the callback routine past its ccUnlock, with the tasklet still
  // locked.
  return new (std::nothrow) Msg(t, id);
}

// A notice whose fields could all be set; 102 (message destroyed) when a
// text copy failed.
int queueIfSet(DccTaskletStatus* t, DccTaskletMsg* m, int setRc, int result) {
  if (setRc != 0) {
    // The message was not queued, so it still belongs to this thread and has to be destroyed here.
    delete m;
    return RC_NO_MEMORY;
  }
  // From here on the message loop owns m. The result was chosen by the caller beforehand, so
  // nothing has to be read from the message after queuing.
  t->ccQueueNotice(m);
  return result;
}

// A failure notice of class DccTaskletMsgFailed.
int failedNotice(DccTaskletStatus* t, uint16_t id, int msgRc, const char* text,
                 const char* failName, const Names* names, uint16_t failCode, int result) {
  // Fills the message step by step; the first copy that fails skips the remaining ones and
  // queueIfSet destroys the half-filled message. A null names leaves the full name unset, for
  // failures that are not tied to a file name.
  auto* m = make<DccTaskletMsgFailed>(t, id);
  if (m == nullptr) return RC_NO_MEMORY;
  m->msgRc = msgRc;
  m->failCode = failCode;
  int rc = ccSetString(text, &m->failText);
  if (rc == 0) rc = ccSetString(failName, &m->failName);
  if (rc == 0 && names) rc = m->ccSetFullName(names->fs, names->hl, names->ll);
  return queueIfSet(t, m, rc, result);
}

// A name-and-size notice (deletes, expirations, events).
int namePromptNotice(DccTaskletStatus* t, uint16_t id, const rCallBackData* r) {
  // The same class serves fsPrompt as a real prompt. Here it goes out as a notice: nobody waits,
  // no reply is read and the engine is told to continue.
  auto* m = make<DccTaskletMsgNamePrompt>(t, id);
  if (m == nullptr) return RC_NO_MEMORY;
  m->objSize = objSize(r);
  Names n = dest(r);
  return queueIfSet(t, m, m->ccSetFullName(n.fs, n.hl, n.ll), RC_CONTINUE);
}

// With shown set the notice carries the display form of the file space, as the encryption notices
// do; directory and symbolic-link notices pass false and carry the stored form.
int nameNotice(DccTaskletStatus* t, uint16_t id, int msgRc, const Names& n, bool shown) {
  auto* m = make<DccTaskletMsgName>(t, id);
  if (m == nullptr) return RC_NO_MEMORY;
  m->msgRc = msgRc;
  int rc = m->ccSetFullName(shown ? n.shownFs : n.fs, n.hl, n.ll);
  return queueIfSet(t, m, rc, RC_CONTINUE);
}

// A prompt that carries nothing but its id: its reply.
int simplePrompt(DccTaskletStatus* t, uint16_t id) {
  auto* m = make<DccTaskletMsgPrompt>(t, id);
  if (m == nullptr) return RC_NO_MEMORY;
  // The tasklet lock is dropped while this waits, so tasklet fields read before the call may have
  // changed after it.
  t->ccQueuePromptAndWait(m);
  // The reply lives inside the message and has to be copied out before the delete.
  int reply = m->reply;
  delete m;
  return reply;
}

// A name prompt over the destination file space alone.
int fsPrompt(DccTaskletStatus* t, uint16_t id, const rCallBackData* r, uint64_t size) {
  auto* m = make<DccTaskletMsgNamePrompt>(t, id);
  if (m == nullptr) return RC_NO_MEMORY;
  // For TM_DEST_LARGER this is the event's byte count; TM_FBF_REST_WARNING passes 0.
  m->objSize = size;
  if (m->ccSetFullName(mut(r->fs), "", "") != 0) {
    delete m;
    return RC_NO_MEMORY;
  }
  t->ccQueuePromptAndWait(m);
  int reply = m->reply;
  delete m;
  return reply;
}

// The local-file data of a file-error prompt. slashRoot: a file-space name
// "/" gives way to the source path instead of being followed by it.
int fillLocalData(DccTaskletStatus* t, const rCallBackData* r, DccTaskletMsgFileError* m,
                  bool slashRoot) {
  if (r->attrP) fioAttrToNfdate(r->attrP, &m->srvDate, FIO_DATE_MTIME, 0);
  m->srvSize = objSize(r);
  Attrib local{};
  // The local file is looked up through the destination spec; a result of 0 means its attributes
  // were read.
  if (r->destSpecP != nullptr && fioGetAttrib(r->destSpecP, &local, 0) == 0) {
    fioAttrToNfdate(&local, &m->localDate, FIO_DATE_MTIME, 0);
    m->localSize = local.size;
  } else {
    // No destination spec, or attributes that cannot be read, does not stop the prompt: it goes
    // out with the minus-infinite date and size 0 for the local side.
    dateSetMinusInfinite(&m->localDate);
    m->localSize = 0;
  }
  // The name is built from the server's file-space name and the source path, without srcLl. With
  // slashRoot set, file space "/" and path "/home" give "/home" rather than "//home". If the
  // file-space id has no entry, the path stands alone.
  const char* fs = serverFsName(t, r, false);
  const char* path = orEmpty(r->srcHl);
  // Holds 2047 characters and the terminator; snprintf cuts a longer pair.
  char buf[MS_FS_NAME_SIZE + MS_HL_NAME_SIZE];
  if (fs == nullptr)
    snprintf(buf, sizeof buf, "%s", path);
  else if (slashRoot && strcmp(fs, "/") == 0 && *path != '\0')
    snprintf(buf, sizeof buf, "%s", path);
  else
    snprintf(buf, sizeof buf, "%s%s", fs, path);
  return ccSetString(buf, &m->localName);
}

// The media-mount prompt's names: with the thread trace class on, the
// thread's id and name stand for the object.
int setMountNames(DccTaskletMsgName* m, const Names& n) {
  if (TR_THREAD) {
    // Either the anchor or the thread manager may be absent. The text then falls back to a form
    // such as "(TID:42) unknown", and the prompt still goes out.
    Thread_o* mgr = GAnchorP ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
    char text[MS_FS_NAME_SIZE];
    snprintf(text, sizeof text, "(TID:%lu) %s", static_cast<unsigned long>(psThreadSelf()),
             mgr ? mgr->returnThreadName(mgr) : "unknown");
    return m->ccSetFullName(text, "", "");
  }
  return m->ccSetFullName(n.fs, n.hl, n.ll);
}

// N is deduced from the array, so a code added to kRcSrcNamed is tested without a separate count
// to keep in step.
template <size_t N>
bool oneOf(const int (&list)[N], int v) {
  for (int x : list)
    if (x == v) return true;
  return false;
}

using Handler = int (DccTaskletStatus::*)(uint16_t, rCallBackData*, int, uint64_t, double, int);
// One signature for every handler is what lets the table hold them all; a handler leaves the
// parameters it has no use for unnamed. A new code needs a row in kHandlers, or the callback
// merely traces it.
struct HandlerRow {
  uint16_t code;
  Handler handler;
};

}  // namespace

// ---- Dispatch ----

static const HandlerRow kHandlers[] = {
    {1, &DccTaskletStatus::ccMsgStartRs},
    {2, &DccTaskletStatus::ccMsgRestoring},
    {3, &DccTaskletStatus::ccMsgRestored},
    {4, &DccTaskletStatus::ccMsgFailedRs},
    {5, &DccTaskletStatus::ccMsgFileExists},
    {6, &DccTaskletStatus::ccMsgDiskFull},
    {7, &DccTaskletStatus::ccMsgAccessDenied},
    {8, &DccTaskletStatus::ccMsgWaitRs},
    {9, &DccTaskletStatus::ccMsgFinished},
    {10, &DccTaskletStatus::ccMsgWakeup},
    {11, &DccTaskletStatus::ccMsgDataUnavailable},
    {12, &DccTaskletStatus::ccMsgFileReadonly},
    {13, &DccTaskletStatus::ccMsgDirRest},
    {14, &DccTaskletStatus::ccMsgSizeExceeded},
    {15, &DccTaskletStatus::ccMsgWaitMsg},
    {16, &DccTaskletStatus::ccMsgWaitForFiles},
    {17, &DccTaskletStatus::ccMsgRestartNotPossible},
    {18, &DccTaskletStatus::ccMsgFilesProcessed},
    {19, &DccTaskletStatus::ccMsgNullSymlink},
    {20, &DccTaskletStatus::ccMsgReopenRs},
    {21, &DccTaskletStatus::ccMsgReopenRs},
    {22, &DccTaskletStatus::ccMsgReopenRs},
    {23, &DccTaskletStatus::ccMsgReopenRs},
    {24, &DccTaskletStatus::ccMsgReopenRs},
    {26, &DccTaskletStatus::ccMsgRestartRsm},
    {27, &DccTaskletStatus::ccMsgRestartRsm},
    {28, &DccTaskletStatus::ccMsgRestartRsm},
    {30, &DccTaskletStatus::ccMsgBackupSetGetVolume},
    {35, &DccTaskletStatus::ccMsgArchiveDelete},
    {36, &DccTaskletStatus::ccMsgDataSkipped},
    {37, &DccTaskletStatus::ccMsgDestLarger},
    {39, &DccTaskletStatus::ccMsgFBFRestWarning},
    {40, &DccTaskletStatus::ccMsgRebootWarning},
    {41, &DccTaskletStatus::ccMsgMissingComponent},
    {44, &DccTaskletStatus::ccMsgObjFailed},
    {45, &DccTaskletStatus::ccMsgBackupExpire},
    {46, &DccTaskletStatus::ccMsgArchiveDeleteConfirm},
    {47, &DccTaskletStatus::ccMsgRemoteOperationRs},
    {48, &DccTaskletStatus::ccMsgWakeup},
    {49, &DccTaskletStatus::ccMsgDeleteGroup},
    {50, &DccTaskletStatus::ccMsgRetentionEvent},
    {83, &DccTaskletStatus::ccMsgEncWrongKey},
    {84, &DccTaskletStatus::ccMsgKeyRs},
    {85, &DccTaskletStatus::ccMsgEncNotAuthorized},
    {86, &DccTaskletStatus::ccMsgEncSkipChecksum},
    {87, &DccTaskletStatus::ccMsgLanFreeStats},
    {88, &DccTaskletStatus::ccMsgStatusMessage},
    {89, &DccTaskletStatus::ccMsgSrvFreeStats},
    {90, &DccTaskletStatus::ccMsgBackupDeleteConfirm},
    {91, &DccTaskletStatus::ccMsgBackupDelete},
    {92, &DccTaskletStatus::ccMsgBackupDeleteConfirm},
    {93, &DccTaskletStatus::ccMsgBackupDelete},
    {94, &DccTaskletStatus::ccMsgYesNoResponse},
};

// Code 2 belongs to the object being waited for: it keeps the media wait.
constexpr uint16_t kCodeRestoring = 2;

int DccTaskletStatus::ccRestStatusCallbackRoutine(uint16_t code, rCallBackData* rec, int rpRC,
                                                  uint64_t byteCount, double elapsedUsec,
                                                  int countKind) {
  ccLock();
  // Code 15 sets the flag. A following code 2 leaves it alone, so the object being waited for
  // still shows the media wait; the next event with another code, say 3, ends the wait and puts
  // the status back to running before its handler runs.
  if (waitingForMedia && code != kCodeRestoring) {
    waitingForMedia = 0;
    SetStatusMsg(kStatusRunning, 0, 0);
  }
  int rc = RC_CONTINUE;
  // The codes have gaps, for example 25, 29 and 31 to 34, so the table is searched and not
  // indexed. Each code appears once; with a duplicate the later row would win, because the loop
  // does not stop at a match.
  Handler h = nullptr;
  for (const HandlerRow& r : kHandlers)
    if (r.code == code) h = r.handler;
  // Handlers use the record without testing it, so a known code with a null record runs no handler
  // and returns RC_CONTINUE. A code without a row also continues, but is traced.
  if (h != nullptr && rec != nullptr)
    rc = (this->*h)(code, rec, rpRC, byteCount, elapsedUsec, countKind);
  else if (h == nullptr)
    TRACE(TR_GENERAL, "Invalid msg type %d\n", code);

  // In single-threaded operation the messages just queued are handled here, on the reporting
  // thread, before the engine goes on.
  if (ccSingleThreaded()) ccHandleMessages();
  // Tested last, so that an abort raised during the handler's wait or the message handling above
  // still counts. It overrides whatever the handler returned, including a prompt's answer or
  // RC_NO_MEMORY.
  if (taskStatusP && taskStatusP->ccDidUserAbort()) rc = RC_ABORT;
  ccUnlock();
  return rc;
}

// ---- Progress ----

int DccTaskletStatus::ccMsgStartRs(uint16_t, rCallBackData*, int, uint64_t, double, int) {
  clearFlags(this);
  SetStatusMsg(kStatusStarted, 0, 0);
  auto* m = make<DccTaskletMsg>(this, TM_RESTORE_START);
  if (m == nullptr) return RC_NO_MEMORY;
  // There is no text to copy and so nothing that queueIfSet would have to check; the code of
  // ccQueueNotice itself goes back to the engine.
  return ccQueueNotice(m);
}

int DccTaskletStatus::ccMsgRestoring(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  Names n = dest(r);
  TRACE(TR_AUDIT, "Restoring ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
  if (DccMiniStat* ms = miniStatP) {
    // The lock covers the whole update, so a reader cannot see the new name next to the old size
    // or percentage.
    std::lock_guard<std::mutex> g(ms->lock);
    ms->objFlags = 0;
    copyName(ms->fsName, sizeof ms->fsName, n.shownFs);
    copyName(ms->hlName, sizeof ms->hlName, n.hl, kRestoringPathMax);
    copyName(ms->llName, sizeof ms->llName, n.ll);
    ms->objSize = objSize(r);
    ms->percent = 0;
    // Phases 0 to 3 are kept and anything else is stored as 0: a msgExtra of 2 stays 2, while 5 or
    // -1 becomes 0.
    ms->restPhase = r->msgExtra >= 0 && r->msgExtra <= 3 ? static_cast<uint32_t>(r->msgExtra) : 0;
    // An object exactly at the threshold already counts as large. ccMsgWakeup works out a
    // percentage for large objects alone, so this mark decides whether progress is shown at all.
    ms->largeObject = objSize(r) >= progressThreshold ? 1 : 0;
    ms->objFlags |= kFlagsNewObject;
  }
  // Progress of the new object starts from nothing; without the reset its percentage would include
  // the bytes of the one before.
  curObjectBytes = 0;
  // Code 2 does not end a media wait in the dispatcher, so the flag can still be set here.
  // Otherwise the running status is posted just when it is not yet current, which spares a status
  // message for each object.
  if (waitingForMedia)
    SetStatusMsg(kStatusWaitMedia, 0, 0);
  else if (curStatus != kStatusRunning)
    SetStatusMsg(kStatusRunning, 0, 0);
  return RC_CONTINUE;
}

int DccTaskletStatus::ccMsgWakeup(uint16_t code, rCallBackData* r, int, uint64_t byteCount,
                                  double elapsedUsec, int countKind) {
  // countKind says which sums the bytes belong to: 1 adds to the tasklet total and to the current
  // object, 2 to the current object alone, 3 to the total alone. The total is brought up to date
  // before the early returns below, so it is right for small objects and without mini statistics
  // too.
  if (countKind == 1 || countKind == 3) {
    totalBytes += byteCount;
    dataXferTime += elapsedUsec;
  }
  DccMiniStat* ms = miniStatP;
  if (ms == nullptr) return RC_CONTINUE;
  std::lock_guard<std::mutex> g(ms->lock);
  ms->objFlags = 0;
  // A small object gets no percentage, and curObjectBytes stays at 0 for it.
  if (ms->largeObject == 0) return RC_CONTINUE;
  if (countKind == 1 || countKind == 2) {
    // Reports are increments: 300 bytes and then 200 make 500, and the percentage is worked out
    // from that sum, not from the last report.
    curObjectBytes += byteCount;
    // An object of size 0, or one whose record had no attributes, shows 0 per cent instead of a
    // ratio to nothing.
    ms->percent = ms->objSize == 0 ? 0 : Percent64(curObjectBytes, ms->objSize);
    ms->objFlags |= kFlagsPercent;
  } else if (code == 48) {
    // A remote operation reports a running total.
    totalBytes = byteCount;
    // Assigned, not added: reports of 100 and then 250 leave 250. The percentage comes ready-made
    // from the record, because the engine supplies it for a remote operation.
    curObjectBytes = byteCount;
    ms->percent = r->remoteOp.wakeupFlag;
  }
  return RC_CONTINUE;
}

int DccTaskletStatus::ccMsgFinished(uint16_t, rCallBackData*, int rpRC, uint64_t, double, int) {
  auto* m = make<DccTaskletMsg>(this, TM_RESTORE_FINISHED);
  if (m == nullptr) return RC_NO_MEMORY;
  m->msgRc = rpRC;
  return ccQueueNotice(m);
}

int DccTaskletStatus::ccMsgWaitMsg(uint16_t, rCallBackData*, int, uint64_t, double, int) {
  // Set after the dispatcher has made its own test for this callback, so the flag survives until
  // the next event. A second code 15 in a row clears it there and sets it again here.
  waitingForMedia = 1;
  auto* m = make<DccTaskletMsg>(this, TM_WAITING);
  if (m == nullptr) return RC_NO_MEMORY;
  return ccQueueNotice(m);
}

int DccTaskletStatus::ccMsgWaitForFiles(uint16_t, rCallBackData*, int, uint64_t, double, int) {
  SetStatusMsg(kStatusWaitFiles, 0, 0);
  TRACE(TR_GENERAL, "Waiting for restore files from the server...\n");
  if (DccMiniStat* ms = miniStatP) {
    std::lock_guard<std::mutex> g(ms->lock);
    // Replaces the whole set of bits, so that nothing left from the last object is reported along
    // with the wait.
    ms->objFlags = kFlagsWaitFiles;
  }
  auto* m = make<DccTaskletMsg>(this, TM_WAIT_FOR_FILES);
  if (m == nullptr) return RC_NO_MEMORY;
  return ccQueueNotice(m);
}

int DccTaskletStatus::ccMsgFilesProcessed(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  auto* m = make<DccTaskletMsgFilesProcessed>(this, TM_FILES_PROCESSED);
  if (m == nullptr) return RC_NO_MEMORY;
  m->filesProcessed = r->filesProcessed;
  return ccQueueNotice(m);
}

int DccTaskletStatus::ccMsgReopenRs(uint16_t code, rCallBackData* r, int, uint64_t, double, int) {
  // Phase of each reopen code, 20 to 24.
  static const uint16_t kPhases[] = {1, 5, 3, 2, 4};
  clearFlags(this);
  SetStatusMsg(kStatusReopen, 0, 0);
  auto* m = make<DccTaskletMsgReopen>(this, TM_RESTORE_REOPEN);
  if (m == nullptr) return RC_NO_MEMORY;
  // Codes 20 to 24 become index 0 to 4, so code 21 gives phase 5 and code 22 gives phase 3. There
  // is no range check: only those five codes are routed here, and another reopen code would need
  // an entry in kPhases as well as a table row.
  uint16_t phase = kPhases[code - 20];
  m->subID = phase;
  SetStatusMsg(kStatusReopen, 0, phase);
  // Code 21 alone copies the record's reopen name into the message; the other phases go out
  // without it.
  int rc = code == 21 ? ccSetString(r->reopenName, &m->reopenText) : 0;
  return queueIfSet(this, m, rc, RC_CONTINUE);
}

// ---- Objects ----

namespace {

constexpr unsigned char kSessServerName = 34;
constexpr unsigned char kSessFromNode = 38;

// Set once by the start-up, before any restore runs.
ccJournalRestored_t journalRestored = nullptr;

// Tells the journal daemon that the restored object and its directory
// changed, so that the next journal-based backup does not take them for
// changes of the user. A failed notice ends the record's notices.
void notifyJournalRestored(rCallBackData* r) {
  // Copied once, so the test for null and both calls below use the same pointer.
  const ccJournalRestored_t notice = journalRestored;
  // Needs all three: the record marked active, a journal connection that has not failed yet and an
  // installed notice function. Otherwise the restore goes on without telling the daemon.
  if (r->bActive != 1 || r->jnlConnP == nullptr || notice == nullptr) return;
  Sess_o* s = r->cbSessP;
  const char* server = s != nullptr ? sessGetString(s, kSessServerName) : nullptr;
  const char* node = s != nullptr ? sessGetString(s, kSessFromNode) : nullptr;
  if (server == nullptr) server = "";
  if (node == nullptr) node = "";
  // For "/data", "/docs" and "/a.txt" the first notice names "/data/docs/a.txt" and the second
  // "/data/docs". Null parts count as empty, since a std::string cannot be built from null.
  std::string full = std::string(r->fs ? r->fs : "") + (r->hl ? r->hl : "") + (r->ll ? r->ll : "");
  std::string dir = std::string(r->fs ? r->fs : "") + (r->hl ? r->hl : "");
  const long word = r->attrP != nullptr ? static_cast<long>(r->attrP->dep.mtime) : 0;
  const unsigned short type =
      r->attrP != nullptr ? static_cast<unsigned short>(r->attrP->type & ATTRIB_KIND_MASK) : 0;
  // The object goes first with its time word and kind, then the directory with zeros for both. If
  // the first notice fails the second is not sent, and either failure clears the connection, so
  // later calls for this record return at the test above.
  if (notice(r->jnlConnP, server, node, full.c_str(), word, type) != 0 ||
      notice(r->jnlConnP, server, node, dir.c_str(), 0, 0) != 0)
    r->jnlConnP = nullptr;
}

}  // namespace

// Stores the pointer without a lock, which is why it has to be called before any worker can report
// a restored object. Null switches the notices off.
void ccSetJournalRestored(ccJournalRestored_t notice) { journalRestored = notice; }

int DccTaskletStatus::ccMsgRestored(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  DccStatusBlock* sb = taskStatusP ? taskStatusP->ccGetStatusBlock() : nullptr;
  int func = sb ? sb->funcType : 0;
  // Restore and retrieve each have an audit line of their own; any other operation kind, or a
  // missing status block, writes none.
  if (func == kFuncRestore) auditLine(r, kAuditRestored);
  if (func == kFuncRetrieve) auditLine(r, kAuditRetrieved);
  Names n = dest(r);
  TRACE(TR_AUDIT, "Restored ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
  notifyJournalRestored(r);
  // Counted before the message is allocated, so the statistics include the object even when its
  // notice cannot be made.
  ++objectsCompleted;
  ++objectsExamined;

  auto* m = make<DccTaskletMsgRestored>(this, TM_RESTORED);
  if (m == nullptr) {
    // The temporary name belongs to this one object. It is cleared on this path and after queuing,
    // or the next object of the record would report it as its own.
    r->tempName[0] = '\0';
    return RC_NO_MEMORY;
  }
  // A record without a source file space falls back on the access name that the server's table
  // holds for its file-space id; if that is missing too, mut turns the null into "".
  const char* srcFs = r->srcFs && *r->srcFs ? r->srcFs : serverFsName(this, r, true);
  char* fsText = mut(srcFs);
  char* checked = strCheckRoot(fsText, mut(r->srcHl));
  if (checked && strcmp(checked, fsText) != 0) fsText = checked;
  m->objSize = objSize(r);
  // The message holds one byte, so just the low eight bits of the attribute type are passed on.
  m->objType = r->attrP ? static_cast<uint8_t>(r->attrP->type & 0xFF) : 0;
  m->restArg1 = r->msgExtra;
  m->restArg2 = r->bHasDest;
  int rc = m->ccSetSrcFullName(fsText, mut(r->srcHl), mut(r->srcLl));
  if (rc == 0) rc = m->ccSetFullName(n.fs, n.hl, n.ll);
  // Extra text is attached when the object was written under a temporary name; an empty tempName
  // leaves the field unset.
  if (rc == 0 && r->tempName[0] != '\0') rc = ccSetString(r->tempName, &m->extraText);
  rc = queueIfSet(this, m, rc, RC_CONTINUE);
  r->tempName[0] = '\0';
  return rc;
}

int DccTaskletStatus::ccMsgFailedRs(uint16_t, rCallBackData* r, int rpRC, uint64_t, double, int) {
  Names n = dest(r);
  char* failFs = n.shownFs;
  clearFlags(this);
  ++objectsExamined;
  // There are three outcomes. RC_KEY_FOR_ALL and RC_SKIP_OBJECT are traced as skipped and excluded
  // and raise the examined count alone; everything else is a failure that is counted, mapped and
  // logged. All three send the failure notice at the end, with rpRC telling them apart.
  if (rpRC == RC_KEY_FOR_ALL) {
    TRACE(TR_AUDIT, "Skipped ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
  } else if (rpRC == RC_SKIP_OBJECT) {
    TRACE(TR_AUDIT, "Excluded ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
  } else {
    TRACE(TR_AUDIT, "Failed ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
    if (oneOf(kRcSrcNamed, rpRC)) {
      Names s = source(r);
      if (*s.fs == '\0') {
        // The record may lack a source file space; the server's name for the id is used then, and
        // the destination's display name if the table has no entry either.
        const char* srv = serverFsName(this, r, false);
        s.shownFs = srv ? mut(srv) : n.shownFs;
      }
      // Building a new Names works out shownFs afresh from s.fs, which would lose the fallback
      // chosen above; the next line puts it back.
      n = Names(s.fs, s.hl, s.ll);
      n.shownFs = s.shownFs;
      failFs = s.shownFs;
    }
    ++objectsFailed;
    uint8_t cls = taskStatusP ? taskStatusP->ccGetEventClass() : 0;
    if (cls == kConsoleEventClass) nlprintf(kMsgFailedHeading);
    int rcForMap = rpRC == kRcNothingMatched ? kRcMapNothingMatched : rpRC;
    unsigned msgNo = DccRCMap::ccMap(rcForMap);
    // Records the mapped message number, not the raw code, as this failure's contribution to the
    // process-wide result.
    GlobalRC::Instance()->set(msgNo);
    DccRCLog::ccLog(sessP, cls, msgNo, rcForMap, n.shownFs, n.hl, n.ll, 1, __LINE__);
  }
  n.fs = n.shownFs;  // the notice names the object by its display names
  return failedNotice(this, TM_RESTORE_FAILED, rpRC == kRcEncrypted ? kRcEncryptedShown : rpRC,
                      r->msgText, failFs, &n, 0, RC_CONTINUE);
}

// Here srcFs is the object's whole name, so the log gets empty path parts and the notice no full
// name. RC_KEY_FOR_ALL is the one code that is not counted as failed.
int DccTaskletStatus::ccMsgObjFailed(uint16_t, rCallBackData* r, int rpRC, uint64_t, double, int) {
  clearFlags(this);
  ++objectsExamined;
  char* name = mut(r->srcFs);
  if (rpRC == RC_KEY_FOR_ALL) {
    TRACE(TR_AUDIT, "Skipped ==> %s\n", name);
  } else {
    TRACE(TR_AUDIT, "Failed ==> %s\n", name);
    ++objectsFailed;
    unsigned msgNo = DccRCMap::ccMap(rpRC);
    GlobalRC::Instance()->set(msgNo);
    uint8_t cls = taskStatusP ? taskStatusP->ccGetEventClass() : 0;
    DccRCLog::ccLog(sessP, cls, msgNo, rpRC, name, mut(""), mut(""), 1, __LINE__);
  }
  return failedNotice(this, TM_OBJ_FAILED, rpRC == kRcEncrypted ? kRcEncryptedShown : rpRC, nullptr,
                      name, nullptr, 0, RC_CONTINUE);
}

int DccTaskletStatus::ccMsgDataUnavailable(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  clearFlags(this);
  ++objectsFailed;
  Names s = source(r);
  serverEvent(this, r, kEventDataUnavailable, s);
  // The helper's result is dropped: if the notice cannot be built for lack of memory, the failure
  // is already counted and sent to the server, and the restore goes on.
  failedNotice(this, TM_DATA_UNAVAILABLE, kRcDataUnavailable, r->msgText, s.fs, &s, 0, RC_CONTINUE);
  return RC_CONTINUE;
}

int DccTaskletStatus::ccMsgDataSkipped(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  clearFlags(this);
  ++objectsFailed;
  Names s = source(r);
  serverEvent(this, r, kEventDataSkipped, s);
  // As with unavailable data, a notice that cannot be built does not stop the restore.
  failedNotice(this, TM_DATA_SKIPPED, kRcDataSkipped, r->msgText, s.fs, &s, 0, RC_CONTINUE);
  return RC_CONTINUE;
}

int DccTaskletStatus::ccMsgFileReadonly(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  clearFlags(this);
  ++objectsFailed;
  ++objectsExamined;
  Names n = dest(r);
  serverEvent(this, r, kEventAccessDenied, n);
  // Tells the engine to skip the object without asking. The notice names the destination in full,
  // carries the source file space as failName and takes the object's type bits in failCode.
  // Without memory the engine gets RC_NO_MEMORY instead.
  return failedNotice(this, TM_FILE_READONLY, RC_ACCESS_DENIED, r->msgText, mut(r->srcFs), &n,
                      typeBits(r), kReplySkip);
}

int DccTaskletStatus::ccMsgSizeExceeded(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  clearFlags(this);
  ++objectsFailed;
  ++objectsExamined;
  Names n = dest(r);
  serverEvent(this, r, kEventSizeExceeded, n);
  return failedNotice(this, TM_SIZE_EXCEEDED, RC_FILE_TOO_BIG, r->msgText, mut(r->srcFs), &n, 0,
                      RC_CONTINUE);
}

int DccTaskletStatus::ccMsgMissingComponent(uint16_t, rCallBackData* r, int rpRC, uint64_t, double,
                                            int) {
  clearFlags(this);
  ++objectsFailed;
  ++objectsExamined;
  // Reports the code and the engine's text alone; no object names are attached.
  return failedNotice(this, TM_MISSING_COMPONENT, rpRC, r->msgText, nullptr, nullptr, 0,
                      RC_CONTINUE);
}

int DccTaskletStatus::ccMsgDirRest(uint16_t, rCallBackData* r, int rpRC, uint64_t, double, int) {
  return nameNotice(this, TM_DIR_RESTORED, rpRC, dest(r), false);
}

int DccTaskletStatus::ccMsgNullSymlink(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  // There is no error behind this notice, so its code is 0 whatever the engine passed.
  return nameNotice(this, TM_NULL_SYMLINK, 0, dest(r), false);
}

int DccTaskletStatus::ccMsgEncWrongKey(uint16_t, rCallBackData* r, int rpRC, uint64_t, double,
                                       int) {
  return nameNotice(this, TM_ENC_WRONG_KEY, rpRC, dest(r), true);
}

int DccTaskletStatus::ccMsgEncSkipChecksum(uint16_t, rCallBackData* r, int rpRC, uint64_t, double,
                                           int) {
  return nameNotice(this, TM_ENC_SKIP_CHECKSUM, rpRC, dest(r), true);
}

// ---- Deletes, expirations, events ----

int DccTaskletStatus::ccMsgArchiveDelete(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  ++objectsCompleted;
  ++objectsExamined;
  ++objectsDeleted;
  // Shows the deleted object in the mini statistics in the same way as a restored one. Unlike a
  // backup delete, an archive delete writes no audit line.
  newObject(this, r);
  return namePromptNotice(this, TM_ARCHIVE_DELETE, r);
}

int DccTaskletStatus::ccMsgBackupDelete(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  ++objectsCompleted;
  ++objectsExamined;
  ++objectsDeleted;
  auditLine(r, RCLOG_AUDIT_DELETED);
  newObject(this, r);
  return namePromptNotice(this, TM_BACKUP_DELETE, r);
}

int DccTaskletStatus::ccMsgBackupExpire(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  // An expired object is counted as examined and expired but not as completed, so completed totals
  // do not include expirations.
  ++objectsExamined;
  ++objectsExpired;
  auditLine(r, RCLOG_AUDIT_EXPIRED);
  newObject(this, r);
  return namePromptNotice(this, TM_BACKUP_EXPIRE, r);
}

int DccTaskletStatus::ccMsgDeleteGroup(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  ++objectsExamined;
  ++objectsDeleted;
  newObject(this, r);
  return namePromptNotice(this, TM_DELETE_GROUP, r);
}

int DccTaskletStatus::ccMsgRetentionEvent(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  ++objectsExamined;
  // Retention events share the rebound counter; there is no counter of their own.
  ++objectsRebound;
  newObject(this, r);
  return namePromptNotice(this, TM_RETENTION_EVENT, r);
}

// ---- Statistics and status texts ----

int DccTaskletStatus::ccMsgLanFreeStats(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  auto* m = make<DccTaskletMsgLanFreeStats>(this, TM_LANFREE_STATS);
  if (m == nullptr) return RC_NO_MEMORY;
  // The order in the record is fixed: bytes sent, bytes received, then the data part of each. The
  // engine has to fill the array in the same order.
  m->bytesSent = r->lanFreeStats[0];
  m->bytesRecv = r->lanFreeStats[1];
  m->dataBytesSent = r->lanFreeStats[2];
  m->dataBytesRecv = r->lanFreeStats[3];
  // Goes straight to the task's message queue, not through ccQueueNotice. Without a task status
  // there is no queue, so the message is destroyed and 0 returned.
  return taskStatusP ? taskStatusP->ccAddToMsgQueue(m) : (delete m, 0);
}

int DccTaskletStatus::ccMsgSrvFreeStats(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  auto* m = make<DccTaskletMsgSrvFreeStats>(this, TM_SRVFREE_STATS);
  if (m == nullptr) return RC_NO_MEMORY;
  m->srvfreeBytes = r->srvFreeBytes;
  return taskStatusP ? taskStatusP->ccAddToMsgQueue(m) : (delete m, 0);
}

int DccTaskletStatus::ccMsgStatusMessage(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  DccMiniStat* ms = miniStatP;
  // The text is shown from the mini statistics, so a tasklet without them cannot serve this event.
  if (ms == nullptr) return RC_UNEXPECTED;
  {
    // The block ends the lock before the message is made and queued; the mini statistics must not
    // stay locked while the queue is used.
    std::lock_guard<std::mutex> g(ms->lock);
    ms->objFlags = 0;
    // Text longer than 2302 characters is cut here; the message below is given the text
    // separately, from the record and not from this copy.
    copyName(ms->statusText, sizeof ms->statusText, r->msgText);
  }
  auto* m = make<DccTaskletMsgStatus>(this, TM_STATUS);
  if (m == nullptr) return RC_NO_MEMORY;
  m->statusCode = 16;
  return queueIfSet(this, m, ccSetString(r->msgText, &m->statusText3), RC_CONTINUE);
}

int DccTaskletStatus::ccMsgRemoteOperationRs(uint16_t, rCallBackData* r, int, uint64_t, double,
                                             int) {
  const rcbRemoteOp& op = r->remoteOp;
  auto* m = make<DccTaskletMsgRemoteOperation>(this, TM_REMOTE_OPERATION);
  if (m == nullptr) return RC_NO_MEMORY;
  m->subID = TM_SUB_REMOTE_RESTORE;
  m->opNumber = op.opNumber;
  m->opKind = op.opKind;
  m->opState = op.opState;
  m->opFlag1 = op.opFlag1;
  m->opFlag2 = op.opFlag2;
  m->opFlags = op.opFlags;
  m->opBytes = op.opBytes;
  m->opStart = op.opStart;
  Names s = source(r);
  Names d = dest(r);
  // Nine possible copies run in a chain: the first failure skips the rest, and queueIfSet then
  // destroys the partly filled message and returns 102.
  int rc = ccSetString(op.opText1, &m->opText1);
  if (rc == 0) rc = ccSetString(op.opText2, &m->opText2);
  // The id block is optional; null leaves it out of the message without being an error.
  if (rc == 0 && op.opIdBlock) rc = m->ccSetIdBlock(op.opIdBlock);
  if (rc == 0) rc = ccSetString(s.fs, &m->srcFsName);
  if (rc == 0) rc = ccSetString(s.hl, &m->srcHlName);
  if (rc == 0) rc = ccSetString(s.ll, &m->srcLlName);
  if (rc == 0) rc = ccSetString(d.fs, &m->dstFsName);
  if (rc == 0) rc = ccSetString(d.hl, &m->dstHlName);
  if (rc == 0) rc = ccSetString(d.ll, &m->dstLlName);
  return queueIfSet(this, m, rc, RC_CONTINUE);
}

// ---- Prompts ----

int DccTaskletStatus::ccMsgFileExists(uint16_t, rCallBackData* r, int rpRC, uint64_t, double, int) {
  Names n = dest(r);
  TRACE(TR_AUDIT, "File Exists ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
  auto* m = make<DccTaskletMsgFileError>(this, TM_FILE_EXISTS);
  if (m == nullptr) {
    ++objectsExamined;
    return RC_NO_MEMORY;
  }
  m->replaceMode = static_cast<uint8_t>(r->replaceFile);
  m->variant = r->bInUse;
  m->noAsk = r->existsFlag;
  m->objTypeBits = typeBits(r);
  m->msgRc = rpRC;
  int rc = m->ccSetFullName(n.fs, n.hl, n.ll);
  // Anything but the prompting value settles the matter here. With a value that means no, the
  // notice is queued, the skip is written to the audit log, the object is counted as examined and
  // 142 goes back to the engine.
  if (r->replaceFile != TM_REPLACE_ASK) {
    // Decided without asking: a notice the message loop owns once queued.
    if (rc != 0) {
      delete m;
      ++objectsExamined;
      return RC_NO_MEMORY;
    }
    ccQueueNotice(m);
    // A replaced object is not counted here; ccMsgRestored or ccMsgFailedRs counts it as examined
    // once its outcome is known, and counting now would count it twice.
    if (r->replaceFile == TM_REPLACE_ALL || r->replaceFile == TM_REPLACE_ALL_NEWER)
      return kReplyReplace;
    auditLine(r, RCLOG_AUDIT_SKIPPED);
    ++objectsExamined;
    return kReplySkip;
  }
  m->waitForReply = 1;
  // Looking up the local file is needed only for the question put to the user, so the paths
  // decided without asking never get here.
  if (rc == 0) rc = fillLocalData(this, r, m, true);
  if (rc != 0) {
    delete m;
    ++objectsExamined;
    return RC_NO_MEMORY;
  }
  ccQueuePromptAndWait(m);
  int reply = m->reply;
  delete m;
  if (reply == kReplyReplace || reply == TS_REPLY_ALL_YES) return reply;
  // The audit log gets a skip line just for the two replies that mean no. Another reply, such as
  // an abort, is counted as examined without one.
  if (reply == kReplySkip || reply == TS_REPLY_ALL_NO) auditLine(r, RCLOG_AUDIT_SKIPPED);
  ++objectsExamined;
  return reply;
}

int DccTaskletStatus::ccMsgAccessDenied(uint16_t, rCallBackData* r, int rpRC, uint64_t, double,
                                        int) {
  clearFlags(this);
  Names n = dest(r);
  TRACE(TR_AUDIT, "Access Denied ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
  // The answer when existsFlag is 1: no prompt appears, but the object is still counted and its
  // server event sent below.
  int result = kReplySkipDenied;
  if (r->existsFlag != 1) {
    auto* m = make<DccTaskletMsgFileError>(this, TM_ACCESS_DENIED);
    if (m == nullptr) {
      result = RC_NO_MEMORY;
    } else {
      m->replaceMode = static_cast<uint8_t>(r->replaceFile);
      m->variant = r->bInUse;
      m->noAsk = r->existsFlag;
      m->msgRc = rpRC;
      m->waitForReply = 1;
      int rc = fillLocalData(this, r, m, false);
      if (rc == 0) rc = m->ccSetFullName(n.fs, n.hl, n.ll);
      if (rc != 0) {
        // A prompt that cannot be built is not queued, and the code then falls through to the
        // count and the server event like any other denial.
        result = RC_NO_MEMORY;
      } else {
        ccQueuePromptAndWait(m);
        result = m->reply;
      }
      delete m;
      // Retried by the engine: neither counted nor logged.
      if (result == kReplyRetry || result == TS_REPLY_ALL_YES) return result;
    }
  }
  ++objectsExamined;
  serverEvent(this, r, kEventAccessDenied, n);
  return result;
}

int DccTaskletStatus::ccMsgDiskFull(uint16_t, rCallBackData* r, int rpRC, uint64_t, double, int) {
  clearFlags(this);
  Names n = dest(r);
  bool quota = rpRC == RC_QUOTA_EXCEEDED;
  TRACE(TR_AUDIT, "%s ==> %s%s%s\n", quota ? "Quota reached" : "Disk Full", n.shownFs, n.hl, n.ll);
  // Sent before the user is asked, so the server learns of the condition whatever the answer turns
  // out to be.
  serverEvent(this, r, quota ? kEventQuota : kEventDiskFull, n);
  auto* m = make<DccTaskletMsgFailedPrompt>(this, TM_DISK_FULL);
  if (m == nullptr) return RC_NO_MEMORY;
  m->msgRc = rpRC;
  m->waitForReply = 1;
  int rc = ccSetString(r->msgText, &m->failText);
  if (rc == 0) rc = ccSetString(r->srcFs, &m->failName);
  if (rc == 0) rc = m->ccSetFullName(n.fs, n.hl, n.ll);
  // Stands unless the prompt was fully built and answered.
  int result = RC_NO_MEMORY;
  if (rc == 0) {
    ccQueuePromptAndWait(m);
    result = m->reply;
  }
  // Read after the wait, so whoever handles the prompt can set it to 1 and keep the object out of
  // both counts. It lives in the message, so the test has to come before the delete.
  if (m->notCounted != 1) {
    ++objectsFailed;
    ++objectsExamined;
  }
  delete m;
  return result;
}

int DccTaskletStatus::ccMsgWaitRs(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  Names n = dest(r);
  TRACE(TR_AUDIT, "Wait for Tape ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
  auto* m = make<DccTaskletMsgWait>(this, TM_RESTORE_WAIT);
  if (m == nullptr) return RC_NO_MEMORY;
  m->mountArg1 = 1;
  // Tells the front end whether it may offer to skip the volume; that choice comes back as reply
  // 911.
  m->mountArg2 = r->bOfferVolumeSkip;
  int rc = setMountNames(m, n);
  if (rc == 0) rc = ccSetString(r->volName, &m->volumeName);
  if (rc == 0) rc = ccSetString(r->devClassName, &m->deviceName);
  int result = RC_NO_MEMORY;
  if (rc == 0) {
    ccQueuePromptAndWait(m);
    result = m->reply;
  }
  delete m;
  return result;
}

int DccTaskletStatus::ccMsgRestartNotPossible(uint16_t, rCallBackData*, int, uint64_t, double,
                                              int) {
  return simplePrompt(this, TM_RESTART_NOT_POSSIBLE);
}

int DccTaskletStatus::ccMsgRestartRsm(uint16_t code, rCallBackData*, int, uint64_t, double, int) {
  // The final branch takes whatever is not 26 or 27, which the table limits to 28.
  uint16_t id = code == 26   ? TM_RESTART_RSM_PROMPT
                : code == 27 ? TM_RESTART_RSM_FAILED
                             : TM_RESTART_RSM_COMPLETE;
  return simplePrompt(this, id);
}

int DccTaskletStatus::ccMsgRebootWarning(uint16_t, rCallBackData*, int, uint64_t, double, int) {
  return simplePrompt(this, TM_REBOOT_WARNING);
}

int DccTaskletStatus::ccMsgArchiveDeleteConfirm(uint16_t, rCallBackData*, int, uint64_t, double,
                                                int) {
  return simplePrompt(this, TM_ARCHIVE_DELETE_CONFIRM);
}

int DccTaskletStatus::ccMsgBackupDeleteConfirm(uint16_t, rCallBackData*, int, uint64_t, double,
                                               int) {
  return simplePrompt(this, TM_BACKUP_DELETE_CONFIRM);
}

int DccTaskletStatus::ccMsgDestLarger(uint16_t, rCallBackData* r, int, uint64_t byteCount, double,
                                      int) {
  // For this event byteCount is the size to show in the question and is not added to any total.
  return fsPrompt(this, TM_DEST_LARGER, r, byteCount);
}

int DccTaskletStatus::ccMsgFBFRestWarning(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  return fsPrompt(this, TM_FBF_REST_WARNING, r, 0);
}

int DccTaskletStatus::ccMsgYesNoResponse(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  DccMiniStat* ms = miniStatP;
  if (ms == nullptr) return RC_UNEXPECTED;
  // The question's text reaches the front end through the mini statistics, since the prompt itself
  // carries just an id. An empty text leaves the previous one in place. The lock ends with this
  // block, before the wait, so the text can be read while the user decides.
  if (r->msgText != nullptr && *r->msgText != '\0') {
    std::lock_guard<std::mutex> g(ms->lock);
    ms->objFlags = 0;
    copyName(ms->statusText, sizeof ms->statusText, r->msgText);
  }
  return simplePrompt(this, TM_YES_NO_PROMPT);
}

int DccTaskletStatus::ccMsgBackupSetGetVolume(uint16_t, rCallBackData* r, int, uint64_t, double,
                                              int) {
  auto* m = make<DccTaskletMsgBackupset>(this, TM_BACKUPSET_GET_VOLUME);
  if (m == nullptr) return RC_NO_MEMORY;
  tmVolRequest* v = m->volRequest;
  if (v == nullptr) {
    delete m;
    return RC_NO_MEMORY;
  }
  // Emptied first, so that a request that comes back untouched is recognised below as no volume
  // given.
  v->volumeName[0] = '\0';
  // The same two values travel both ways: the engine's order and number go out with the request,
  // and those in the answer are written back to the record.
  v->value1 = r->bsVolOrder;
  v->value2 = r->bsVolNumber;
  ccQueuePromptAndWait(m);
  int result;
  // No volume name ends the operation. The record's fields are cleared as well, so the engine does
  // not find an earlier answer in them.
  if (v->volumeName[0] == '\0') {
    r->bsVolumeName[0] = '\0';
    r->bsVolOrder = 0;
    r->bsVolNumber = 0;
    result = RC_ABORT;
  } else {
    r->bsVolType = static_cast<int32_t>(v->kind);
    // v belongs to the message, so everything the engine needs is copied into the record before
    // the delete. A name longer than 1279 characters is cut.
    snprintf(r->bsVolumeName, sizeof r->bsVolumeName, "%s", v->volumeName);
    r->bsVolOrder = v->value1;
    r->bsVolNumber = v->value2;
    result = RC_CONTINUE;
  }
  delete m;
  return result;
}

int DccTaskletStatus::ccMsgKeyRs(uint16_t, rCallBackData* r, int, uint64_t, double, int) {
  Names n = dest(r);
  TRACE(TR_AUDIT, "Wait for Key ==> %s%s%s\n", n.shownFs, n.hl, n.ll);
  auto* m = make<DccTaskletMsgKey>(this, TM_RESTORE_KEY);
  if (m == nullptr) return RC_NO_MEMORY;
  // The message borrows the key and name pointers instead of copying them. That holds because this
  // thread waits for the reply before it returns the record to the engine; sent as a notice, the
  // message could outlive them.
  m->keyRecord = r->encrKey;
  m->keyFsName = n.fs;
  m->keyHlName = n.hl;
  m->keyLlName = n.ll;
  ccQueuePromptAndWait(m);
  int reply = m->reply;
  delete m;
  return reply;
}

int DccTaskletStatus::ccMsgEncNotAuthorized(uint16_t, rCallBackData* r, int, uint64_t, double,
                                            int) {
  // Moves the object from completed to failed and leaves the examined count as it is.
  ++objectsFailed;
  --objectsCompleted;
  Names s = source(r);
  TRACE(TR_AUDIT, "Not Authorized to use encryption ==> %s%s%s\n", s.shownFs, s.hl, s.ll);
  auto* m = make<DccTaskletMsgEncNotAuthorized>(this, TM_ENC_NOT_AUTHORIZED);
  if (m == nullptr) return RC_NO_MEMORY;
  m->srcFsName = s.fs;
  m->srcHlName = s.hl;
  m->srcLlName = s.ll;
  // The reply is not used. The wait is still needed, because the message borrows the record's
  // source names and they have to stay valid until it has been handled.
  ccQueuePromptAndWait(m);
  delete m;
  return RC_CONTINUE;
}
