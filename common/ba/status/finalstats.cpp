/*
 * Closes an operation by turning the totals in its status block into message texts, sent as events
 * and, depending on the kind of operation and the settings, also written as an HTML page and as
 * trace lines. ccFinalStats drives this: under the mutex it updates the totals and tells the
 * output object, then it formats one set of figures that the event and trace helpers share. The
 * block's funcType decides the label of the completed count and which lines appear. Events go out
 * under the session lock when the session is usable, and without the server class bits otherwise.
 * The page formats its own texts from the same block.
 */
#include "common/ba/status/finalstats.h"

#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ba/status/statusblock.h"
#include "common/ba/status/statusoutput.h"
#include "common/ba/status/taskstatus.h"
#include "common/com/session.h"
#include "common/cu/cuevent.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/instr.h"
#include "common/thrd/psthread.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/errlog.h"
#include "common/ut/nfdate.h"
#include "common/ut/numfmt.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Session types (the session's attribute SESS_SESSION_TYPE).
constexpr unsigned char kSessTypeClient = 4;
constexpr unsigned char kSessTypeScheduled = 5;
// The server function that lets a scheduled session be put back.
constexpr unsigned kFuncSchedSession = 29;

// Size of the buffers for single figures and the limit handed to the formatters. The largest
// 32-bit count has ten digits, so it fits even with separators and the terminator.
constexpr unsigned char kFieldWidth = 20;
constexpr int kRateSize = 40;

// A catalogue text formatted with its inserts; empty when it cannot be made.
class Text {
 public:
  // nlsprintf allocates the text and stores it in text_. If it cannot, the pointer stays null and
  // c_str gives an empty string, so callers can print the result unchecked.
  template <class... A>
  explicit Text(int msgNum, A... args) {
    nlsprintf(text_, msgNum, args...);
  }
  ~Text() {
    if (text_ != nullptr) rvqFree(text_, trSrcFile, __LINE__);
  }
  // A copy would hold the same buffer and free it a second time, so copying is ruled out.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // The pointer is good for as long as this object lives; copy the characters if they are needed
  // longer.
  const char* c_str() const { return text_ != nullptr ? text_ : ""; }

 private:
  char* text_ = nullptr;
};

// The texts a summary line shows, each in the caller's buffer.
struct Figures {
  char examined[kFieldWidth], assigned[kFieldWidth], completed[kFieldWidth];
  char updated[kFieldWidth], rebound[kFieldWidth], deleted[kFieldWidth];
  char expired[kFieldWidth], failed[kFieldWidth], subfile[kFieldWidth];
  char journal[kFieldWidth];
  char bytes[kFieldWidth], agentBytes[kFieldWidth], srvfreeBytes[kFieldWidth];
  char preBytes[kFieldWidth], postBytes[kFieldWidth], avgSize[kFieldWidth];
  char xferTime[kFieldWidth], compress[kFieldWidth], subfileRatio[kFieldWidth];
  char netRate[kRateSize], aggrRate[kRateSize];
  char elapsed[TIME24_TEXT_SIZE];
  // What the lines print: the pointer the formatter returned, or an empty literal when it failed.
  // Since they may point into the buffers above, a copied Figures would still refer to the
  // original; pass it by reference.
  const char *pExamined, *pAssigned, *pCompleted, *pUpdated, *pRebound, *pDeleted, *pExpired,
      *pFailed, *pSubfile, *pJournal, *pBytes, *pAgentBytes, *pSrvfreeBytes, *pPreBytes,
      *pPostBytes, *pAvgSize, *pXferTime, *pCompress, *pSubfileRatio;
};

// Replaces a null result with an empty string, because the pointer later travels through variable
// arguments to a string insert. The two helpers below do the same.
const char* count(uint32_t v, char* out) {
  const char* p = numFormatUint32ToString(v, out, kFieldWidth, 0);
  return p != nullptr ? p : "";
}

const char* bytes(uint64_t v, char* out) {
  const char* p = numFormatUint64ToMegKB(v, out, kFieldWidth);
  return p != nullptr ? p : "";
}

// The value is an integer already scaled by the wanted decimals: a transfer of 1234567
// microseconds arrives as 123 hundredths and, with 2 decimals, reads as 1.23.
const char* signedValue(int v, unsigned char decimals, char* out) {
  const char* p = numFormatInt32ToString(v, out, kFieldWidth, decimals);
  return p != nullptr ? p : "";
}

void formatFigures(const DccStatusBlock* b, uint64_t agentBytes, Figures& f) {
  f.pExamined = count(b->objectsExamined, f.examined);
  f.pAssigned = count(b->objectsAssigned, f.assigned);
  f.pCompleted = count(b->objectsCompleted, f.completed);
  f.pUpdated = count(b->objectsUpdated, f.updated);
  f.pRebound = count(b->objectsRebound, f.rebound);
  f.pDeleted = count(b->objectsDeleted, f.deleted);
  f.pExpired = count(b->objectsExpired, f.expired);
  f.pFailed = count(b->objectsFailed, f.failed);
  f.pSubfile = count(b->objectsSubfile, f.subfile);
  f.pJournal = count(b->journalObjects, f.journal);
  f.pBytes = bytes(b->totalBytes, f.bytes);
  f.pAgentBytes = bytes(agentBytes, f.agentBytes);
  f.pSrvfreeBytes = bytes(b->srvfreeBytes, f.srvfreeBytes);
  f.pPreBytes = bytes(b->preCompressBytes, f.preBytes);
  f.pPostBytes = bytes(b->postCompressBytes, f.postBytes);
  // Average size before compression, in whole bytes: 10000 bytes over 4 completed objects give
  // 2500. The test avoids a division by zero when nothing completed.
  f.pAvgSize = bytes(b->objectsCompleted != 0 ? b->preCompressBytes / b->objectsCompleted : 0,
                     f.avgSize);
  // Hundredths of a second, shown as seconds with two decimals.
  f.pXferTime = signedValue(static_cast<int>(std::lround(b->dataXferUsec / 10000.0)), 2,
                            f.xferTime);
  f.pCompress = signedValue(b->compressRatio, 0, f.compress);
  f.pSubfileRatio = signedValue(b->subfileRatio, 0, f.subfileRatio);
  // Both rates divide the same byte total, the first by the time spent transferring data and the
  // second by the elapsed time of the run, so waiting and scanning lower just the second.
  numCalcXferRate(b->totalBytes, b->dataXferUsec, f.netRate, kRateSize);
  numCalcXferRate(b->totalBytes, b->elapsedUsec, f.aggrRate, kRateSize);
  dateNfTimeToString(&b->elapTime, f.elapsed);
}

// The label of the completed count and the storage-agent bytes by operation.
struct Label {
  int msgNum;
  uint64_t agentBytes;
  bool backupKind;  // one of the kinds that may write the report page
};

// Kinds that bring data back take the agent bytes received, deletions take 0 and the others the
// bytes sent. A kind not listed, 35 for example, falls through to the archive label, so a new kind
// needs a case here unless that label suits it.
Label labelFor(const DccStatusBlock* b) {
  switch (b->funcType) {
    case 0: case 1: case 2: case 14: case 15: case 21:
      return {FS_MSG_BACKED_UP, b->VsAgntDataBytesSent, true};
    // A mail-server backup (37) stores backup versions: they are backed up.
    case 16: case 17: case 23: case 24: case 25: case 26: case 27: case 29: case 37: case 39:
    case 42:
      return {FS_MSG_BACKED_UP, b->VsAgntDataBytesSent, false};
    case 4: case 36: case 41:
      return {FS_MSG_DELETED, 0, false};
    case 5: case 20: case 22: case 28: case 40:
      return {FS_MSG_RESTORED, b->VsAgntDataBytesRecv, false};
    case 6:
      return {FS_MSG_RETRIEVED, b->VsAgntDataBytesRecv, false};
    default:
      return {FS_MSG_ARCHIVED, b->VsAgntDataBytesSent, false};
  }
}

// The page needs options, the reduced client view and no suppression. Just the exact value "1"
// suppresses it: an unset variable, or one set to "0", leaves the page on.
bool reportPageWanted(const clientOptions* opts) {
  if (opts == nullptr || opts->opt.CLIENTVIEW != FS_CLIENTVIEW_REDUCED) return false;
  const char* v = getenv(FS_REPORT_SUPPRESS_ENV);
  return v == nullptr || strcmp(v, "1") != 0;
}

bool isOneOf(int v, std::initializer_list<int> set) {
  for (int x : set)
    if (v == x) return true;
  return false;
}

// The count lines of the operation's kind.
void logCounts(unsigned char cls, Sess_o* sess, const DccStatusBlock* b, int label,
               const Figures& f) {
  const int t = b->funcType;
  // These kinds show completed and failed counts without an examined count; 35 adds the rebound
  // count.
  if (isOneOf(t, {4, 5, 6, 22, 35, 36, 40, 41})) {
    cuLogEvent(cls, sess, label, f.pCompleted);
    cuLogEvent(cls, sess, FS_MSG_FAILED, f.pFailed);
    if (t == 35) cuLogEvent(cls, sess, FS_MSG_REBOUND, f.pRebound);
  } else if (t == 28) {
    // A single outcome line replaces the counts, and one failed object is enough to make it the
    // failure message.
    cuLogEvent(cls, sess, b->objectsFailed == 0 ? FS_MSG_OP_OK : FS_MSG_OP_FAILED);
  } else if (t == 17 || t == 20) {
    cuLogEvent(cls, sess, label, f.pCompleted);
    cuLogEvent(cls, sess, FS_MSG_FAILED, f.pFailed);
  } else if (t == 39) {
    cuLogEvent(cls, sess, FS_MSG_EXAMINED, f.pExamined);
    cuLogEvent(cls, sess, label, f.pCompleted);
    cuLogEvent(cls, sess, FS_MSG_FAILED, f.pFailed);
  } else {
    // The full set for the remaining kinds. Kind 0 gets seven lines, from examined to failed; 24
    // and 26 get an eighth for assigned objects, and subfile support adds one more.
    cuLogEvent(cls, sess, FS_MSG_EXAMINED, f.pExamined);
    if (t == 24 || t == 26) cuLogEvent(cls, sess, FS_MSG_ASSIGNED, f.pAssigned);
    cuLogEvent(cls, sess, label, f.pCompleted);
    cuLogEvent(cls, sess, FS_MSG_UPDATED, f.pUpdated);
    cuLogEvent(cls, sess, FS_MSG_REBOUND, f.pRebound);
    cuLogEvent(cls, sess, FS_MSG_DELETED, f.pDeleted);
    cuLogEvent(cls, sess, FS_MSG_EXPIRED, f.pExpired);
    cuLogEvent(cls, sess, FS_MSG_FAILED, f.pFailed);
    if (b->subfileSupported == 1) cuLogEvent(cls, sess, FS_MSG_SUBFILE, f.pSubfile);
  }
}

void logBytesAndTimes(unsigned char cls, Sess_o* sess, const DccStatusBlock* b, const Figures& f) {
  const int t = b->funcType;
  cuLogEvent(cls, sess, FS_MSG_BYTES, f.pBytes);
  // The three kinds left out are the deletions, for which labelFor sets the agent bytes to 0.
  if (b->lanfreeEnabled && !isOneOf(t, {4, 36, 41}))
    cuLogEvent(cls, sess, FS_MSG_LANFREE_BYTES, f.pAgentBytes);
  if (b->srvfreeEnabled) cuLogEvent(cls, sess, FS_MSG_SRVFREE_BYTES, f.pSrvfreeBytes);
  cuLogEvent(cls, sess, FS_MSG_XFER_TIME, f.pXferTime);
  cuLogEvent(cls, sess, FS_MSG_NET_RATE, f.netRate);
  cuLogEvent(cls, sess, FS_MSG_AGGR_RATE, f.aggrRate);
  if (!isOneOf(t, {5, 6, 22})) cuLogEvent(cls, sess, FS_MSG_COMPRESS, f.pCompress);
  if (b->subfileSupported == 1) cuLogEvent(cls, sess, FS_MSG_SUBFILE_RATIO, f.pSubfileRatio);
  cuLogEvent(cls, sess, FS_MSG_ELAPSED, f.elapsed);
}

// One line of the statistics trace, also kept for the instrumentation report.
void statLine(const char* line) {
  // The line is passed as an argument rather than as the format, so a percent sign in a formatted
  // message is not read as a conversion.
  TRACE(TR_STATS, "%s", line);
  if (TEST_INSTRUMENT.set && TEST_INSTRUMENT.value != 0) instrObj.addMiscData(const_cast<char*>(line));
}

template <class... A>
void statMsg(int msgNum, A... args) {
  Text t(msgNum, args...);
  statLine(t.c_str());
}

// The format must hold exactly one string conversion. A result longer than 127 characters is cut.
void statPlain(const char* fmt, const char* value) {
  char line[128];
  snprintf(line, sizeof line, fmt, value);
  statLine(line);
}

// Unlike logCounts, this does not choose lines by kind of operation: a trace of a restore also
// shows updated and expired counts. The subfile lines still depend on subfile support, and the
// average needs at least one completed object.
void traceStats(const DccStatusBlock* b, int label, const Figures& f) {
  statMsg(FS_MSG_EXAMINED, f.pExamined);
  statMsg(label, f.pCompleted);
  statMsg(FS_MSG_UPDATED, f.pUpdated);
  statPlain("Total number of journal objects:   %8s\n", f.pJournal);
  statMsg(FS_MSG_REBOUND, f.pRebound);
  statMsg(FS_MSG_DELETED, f.pDeleted);
  statMsg(FS_MSG_EXPIRED, f.pExpired);
  statMsg(FS_MSG_FAILED, f.pFailed);
  statMsg(FS_MSG_BYTES, f.pBytes);
  statMsg(FS_MSG_LANFREE_BYTES, f.pAgentBytes);
  statMsg(FS_MSG_SRVFREE_BYTES, f.pSrvfreeBytes);
  statMsg(FS_MSG_XFER_TIME, f.pXferTime);
  statMsg(FS_MSG_NET_RATE, f.netRate);
  statMsg(FS_MSG_AGGR_RATE, f.aggrRate);
  statPlain("Total number of bytes pre-compress:  %8s\n", f.pPreBytes);
  statPlain("Total number of bytes post-compress: %8s\n", f.pPostBytes);
  statMsg(FS_MSG_COMPRESS, f.pCompress);
  if (b->subfileSupported == 1) {
    statMsg(FS_MSG_SUBFILE, f.pSubfile);
    statMsg(FS_MSG_SUBFILE_RATIO, f.pSubfileRatio);
  }
  statMsg(FS_MSG_ELAPSED, f.elapsed);
  if (b->objectsCompleted != 0) statMsg(FS_MSG_AVG_SIZE, f.pAvgSize);
}

// Without a formatted text nothing is logged. The text belongs to this function, which frees it
// after the log call.
void schedLog(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  if (text == nullptr) return;
  LogSchedMsg(text);
  rvqFree(text, trSrcFile, __LINE__);
}

// Text as HTML character data or attribute value: the names and messages of
// failed objects come from any local user and must not become markup.
std::string htmlEscaped(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  // Goes through the source once and appends to a separate string, so the ampersand of a
  // replacement is not itself escaped again. A null text gives an empty string.
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p; break;
    }
  }
  return out;
}

// The page's name: the error log's directory (up to and including its last
// "/"), or the whole value when it names no directory.
std::string reportPath(const char* errorLogName) {
  std::string dir(errorLogName != nullptr ? errorLogName : "");
  const size_t slash = dir.rfind('/');
  // Keeps the slash, so the page name can be appended directly: "/var/log/err.log" becomes
  // "/var/log/" plus the page name. A null log name leaves the page name alone.
  if (slash != std::string::npos) dir.erase(slash + 1);
  return dir + FS_REPORT_PAGE_NAME;
}

}  // namespace

void DccTaskStatus::ccFinalStats() {
  clientOptions* opts = sess != nullptr ? sessGetOptions(sess) : optionsP;
  if (scheduleLogFlag == 1) schedLog(FS_MSG_SCHED_BEGIN);
  if (statBlock == nullptr) return;
  {
    // Held for the update, the derived values and the output object's call, so ccActionComplete
    // runs with this mutex taken. It is released before the session lock is requested, which keeps
    // the two from nesting here.
    pkMutexGuard guard(mutex);
    ccUpdateStats();
    statBlock->ccCalcGeneralStats();
    if (outputObject) outputObject->ccActionComplete(statBlock);
  }
  DccStatusBlock* b = statBlock;
  // With nothing examined and no earlier request to show statistics, the summary ends here; the
  // output object has been told by then.
  if (b->objectsExamined == 0 && b->statsShown == 0) return;

  unsigned char cls = consoleFlag == 1 ? FS_EVENT_SERVER_CONSOLE : FS_EVENT_SERVER;
  bool restoreSched = false;
  if (sess != nullptr && sessGetUint8(sess, SESS_SESSION_TYPE) == kSessTypeScheduled &&
      !IsConnected(sess)) {
    // A scheduled session that is not connected works as a client session while the summary is
    // sent. restoreSched remembers to undo this at the end.
    sessSetUint8(sess, SESS_SESSION_TYPE, kSessTypeClient);
    restoreSched = true;
  }
  bool held = false;
  // held becomes true when the lock was obtained and the session check passed. If the check fails
  // the lock is given back at once, so the later release must depend on held.
  if (sess != nullptr && sessLock(sess, GETLOCK) == 0) {
    if (CheckSession(sess, SESS_CHECK_ONLY) == 0) {
      held = true;
    } else {
      sessLock(sess, FREELOCK);
    }
  }
  // Without a usable session the server bits are taken out of the class, and whatever other bits
  // it has stay.
  if (!held) cls = static_cast<unsigned char>(cls & ~FS_EVENT_SERVER);
  if (consoleFlag == 1) fputs("\n", stdout);

  const Label label = labelFor(b);
  const bool page = label.backupKind && reportPageWanted(opts);
  Figures f{};
  formatFigures(b, label.agentBytes, f);

  logCounts(cls, sess, b, label.msgNum, f);
  if (!isOneOf(b->funcType, {17, 20, 28})) logBytesAndTimes(cls, sess, b, f);
  // Released before the page and the trace are written, so other users of the session do not wait
  // for file output.
  if (held) sessLock(sess, FREELOCK);
  if (page) ccLastBackupReport();
  if (TR_STATS || (TEST_INSTRUMENT.set && TEST_INSTRUMENT.value != 0))
    traceStats(b, label.msgNum, f);
  if (held) sess->sessFlushVerb(sess);
  if (scheduleLogFlag == 1) schedLog(FS_MSG_SCHED_END);
  psLogFinalStats();

  // The type is put back just when it is still the client type set above, so a change made in
  // between is respected. A session that signed on meanwhile is closed first, and one whose
  // function map lacks the scheduling function stays a client session.
  if (restoreSched && sessGetUint8(sess, SESS_SESSION_TYPE) == kSessTypeClient) {
    if (sess->sessIsSignedOn(sess)) sess->sessClose(sess);
    if (sess->sessTestFuncMap(sess, kFuncSchedSession)) {
      TRACE(TR_GENERAL, "ccFinalStats: Restoring to SESS_NODE_SCHED\n");
      sessSetUint8(sess, SESS_SESSION_TYPE, kSessTypeScheduled);
    }
  }
}

// Writes the page anew on each call, since the file is opened with truncation. It needs options
// and a status block; without them, or if the file cannot be opened, it returns without reporting
// an error.
void DccTaskStatus::ccLastBackupReport() {
  clientOptions* opts = sess != nullptr ? sessGetOptions(sess) : optionsP;
  if (opts == nullptr || statBlock == nullptr) return;
  const std::string path = reportPath(opts->opt.ERRORLOGNAME);
  // The page sits in the log directory, where others may write: nothing
  // planted at its name is written through or waited on.
  FILE* fp = psOpenOwnStream(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, "w", 0600);
  if (fp == nullptr) return;
  const DccStatusBlock* b = statBlock;

  nfDate now{};
  dateLocal(&now);
  // The first line holds the run's figures as plain numbers: year, month, day, hour, minute,
  // second and completed objects. The year is stored as two bytes, high byte first: 7 and 232 give
  // 1792 + 232 = 2024.
  fprintf(fp, "<!-- %d %d %d %d %d %d %d -->\n", (now.year[0] << 8) | now.year[1], now.mon,
          now.day, now.hour, now.min, now.sec, static_cast<int>(b->objectsCompleted));

  char bytesText[kFieldWidth];
  char rate[kRateSize];
  numCalcXferRate(b->totalBytes, b->elapsedUsec, rate, kRateSize);
  // The fraction is dropped, and the message below splits the rest: 125.9 seconds become 125,
  // shown as 2 minutes and 5 seconds.
  const int seconds = static_cast<int>(b->elapsedUsec / 1000000.0);
  const int failed = static_cast<int>(b->objectsFailed);
  const int completed = static_cast<int>(b->objectsCompleted);

  // The byte and rate lines are formatted right here, so the rate buffer has to be filled before
  // this point.
  Text title(FS_MSG_PAGE_TITLE), heading(FS_MSG_PAGE_HEADING), intro(FS_MSG_PAGE_INTRO),
      runHeading(FS_MSG_PAGE_RUN_HEADING), xferHeading(FS_MSG_PAGE_XFER_HEADING),
      bytesLine(FS_MSG_PAGE_BYTES, bytes(b->totalBytes, bytesText)),
      rateLine(FS_MSG_PAGE_RATE, static_cast<const char*>(rate));
  std::string run;
  // A scheduled run uses a message that also takes the schedule's name, ahead of the same four
  // numbers. The text is copied into run because t frees its buffer at the end of its branch.
  if (b->scheduleName != nullptr) {
    Text t(FS_MSG_PAGE_RUN_SCHED, b->scheduleName, failed, seconds / 60, seconds % 60, completed);
    run = t.c_str();
  } else {
    Text t(FS_MSG_PAGE_RUN, failed, seconds / 60, seconds % 60, completed);
    run = t.c_str();
  }

  fputs("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
        "\"http://www.w3.org/TR/html4/loose.dtd\">\n",
        fp);
  fputs("<html>\n<head>\n", fp);
  fputs("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf8\">\n", fp);
  fprintf(fp, "<title>%s</title>\n", title.c_str());
  fputs("<style type=\"text/css\">\n", fp);
  fputs("h2 {color: #17497C;}\nh3 {color: #17497C;}\n", fp);
  fputs("body {font-family: Arial; font-size: 14px;}\n</style>\n", fp);
  fputs("</head>\n<body bgcolor=#FFFFFF text=#000000>\n", fp);
  fprintf(fp, "<h2><u>%s</u></h2>\n", heading.c_str());
  fprintf(fp, "%s\n", intro.c_str());
  fprintf(fp, "<h3>%s</h3>\n", runHeading.c_str());
  fprintf(fp, "%s<br>\n", run.c_str());
  fprintf(fp, "<h3>%s</h3>\n", xferHeading.c_str());
  fprintf(fp, "%s<br>\n", bytesLine.c_str());
  fprintf(fp, "%s\n", rateLine.c_str());

  DFcgLinkedList* list = statBlock->failedObjects();
  DFcgLinkedListIterator it(list);
  it.First();
  // The heading, the table and the link to the error log appear just when at least one object
  // failed; otherwise the page ends after the rate.
  if (!it.IsDone()) {
    Text failedHeading(FS_MSG_PAGE_FAILED_HEADING), colObject(FS_MSG_PAGE_COL_OBJECT),
        colMessage(FS_MSG_PAGE_COL_MESSAGE), link(FS_MSG_PAGE_LINK);
    fprintf(fp, "<h3>%s</h3>\n", failedHeading.c_str());
    fprintf(fp, "<table width=75%% border=1 cellspacing=0 cellpadding=2>\n");
    fputs("<tr>\n", fp);
    fprintf(fp, "  <td bgcolor=#A5C3D1>%s</td>\n", colObject.c_str());
    fprintf(fp, "  <td bgcolor=#A5C3D1>%s</td>\n", colMessage.c_str());
    fputs("</tr>\n", fp);
    for (; !it.IsDone(); it.Next()) {
      // The list hands out untyped items, so this cast relies on failedObjects holding nothing but
      // DccFailedObj entries.
      const auto* fo = static_cast<const DccFailedObj*>(it.GetCurrentDataItem());
      fputs("<tr>\n", fp);
      // The escaped string is a temporary that lives until fprintf returns, so its pointer is
      // valid for this call but must not be kept.
      fprintf(fp, "   <td>%s</td>\n", htmlEscaped(fo->objName).c_str());
      fprintf(fp, "   <td>%s</td>\n", htmlEscaped(fo->msgText).c_str());
      fputs("</tr>\n", fp);
    }
    fputs("</table>\n<br>\n", fp);
    fprintf(fp, "<A HREF=\"%s\">%s</a>\n", FS_REPORT_ERROR_LOG_LINK, link.c_str());
  }
  fputs("</body>\n</html>\n", fp);
  fclose(fp);
}
