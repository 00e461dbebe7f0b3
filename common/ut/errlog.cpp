// Error, schedule and audit logs.
#include "common/ut/errlog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/nls/nlscat.h"
#include "common/nls/nlsfmt.h"
#include "common/nls/nlsseam.h"
#include "common/unx/clhooks.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/envtable.h"
#include "common/ut/globalrc.h"
#include "common/ut/logbound.h"
#include "common/ut/nfdate.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "errlog.cpp";

DLogFile errorLogFile;
DLogFile schedLogFile;
DLogFile webLogFile;
DLogFile auditLogFile;

// One mutex serialises the line writes of the error, schedule and audit logs, so a line and the
// ring bookkeeping around it are never mixed with another thread's.
MutexDesc* logMutex = nullptr;

namespace {

// The severity code from which a message is copied to the error log (W).
constexpr unsigned kLogSeverity = 5;
// The console's status message while a session is reopened: never a schedule-log line.
constexpr unsigned short kReopenStatusMsg = 11025;
// 1 while the calling thread has its error- and schedule-log lines switched off.
thread_local int threadLoggingOff = 0;

// The clock is read once, on construction, so the length handed to utCheckWrap belongs to the same
// date and time that are then printed.
struct Stamp {
  char date[DATE_TEXT_SIZE];
  char time[TIME_TEXT_SIZE];
  Stamp() {
    nfDate now;
    dateLocal(&now);
    dateFmt(&now, date, time);
  }
  size_t length() const { return strlen(date) + strlen(time); }
};

bool endsWithNewline(const char* text, size_t n) { return n > 0 && text[n - 1] == '\n'; }

// A wide text in the local code set, into a new allocation of 4 bytes per
// character plus 4; a character without a local form becomes '?'.
char* toLocal(const wchar_t* text) {
  // Room for the longest local form of each character and the terminator: 10 characters get 44
  // bytes. The caller frees the result with rvqFree.
  size_t room = wcslen(text) * 4 + 4;
  char* out = static_cast<char*>(rvqMalloc(room, trSrcFile, __LINE__));
  if (out != nullptr) trWideToLocal(out, room, text);
  return out;
}

// The cache's head entry can be evicted and freed by another thread's lookup:
// read it under the message lock (the message functions never hold it while
// they log, so this order cannot deadlock).
bool lastFetchedIs(unsigned short msgNum) {
  const nlsObject_t* o = getNlsGlobalObjectHandle();
  if (o == nullptr) return false;
  pkAcquireMutexNested(nls_mutex);
  bool is = o->localCache != nullptr && o->localCache->msgNum == msgNum;
  pkReleaseMutexNested(nls_mutex);
  return is;
}

}  // namespace

void logMutexInit() {
  if (logMutex == nullptr) logMutex = pkCreateMutex();
}

void logMutexDestroy() {
  MutexDesc* md = logMutex;
  // The global becomes null before the mutex goes, so a later LogMsg returns RC_INVALID_PARM
  // instead of locking a destroyed mutex. A thread already inside a log write is not covered, so
  // logging must have ended by now.
  logMutex = nullptr;
  pkDestroyMutex(md);
}

void LogInternalFailure(const char* routine, const char* what, int rc) {
  char* text = nullptr;
  nlMessage(text, 5250, routine, what, rc);
  if (text == nullptr) return;
  // Logged directly, so the line does not depend on the severity test that nlLogMessage applies.
  LogMsg(text);
  dsFree(text);
}

namespace {

// One dated line into the error log, its text as given: the characters
// written, or 621 when the write failed.
int writeErrorLine(const std::string& text) {
  pkMutexNestedGuard lock(logMutex);
  DLogFile& log = errorLogFile;
  // errorLogOpen looked at the stream without the lock, so it is tested again here, where it is
  // held.
  if (log.stream == nullptr) return 0;
  Stamp s;
  const size_t n = text.size();
  // The ring must be turned before the write, because this call may move the stream's position;
  // utSetNextWrite then records where the line ended. Swapping or dropping either would put the
  // next line in the wrong place.
  log.utCheckWrap(static_cast<int>(s.length() + n + 2));
  int rc = fprintf(log.stream, "%s %s %s", s.date, s.time, text.c_str());
  if (rc < 0) {
    // errno is stored at once, before the flush below can change it.
    log.lastErrno = errno;
    rc = RC_LOG_WRITE_FAILED;
  } else if (!endsWithNewline(text.c_str(), n)) {
    fputc('\n', log.stream);
  }
  fflush(log.stream);
  log.utSetNextWrite();
  return rc;
}

void writeLeftOut(unsigned count) {
  char text[160];
  snprintf(text, sizeof text,
           "Lines left out of this log that peers not signed on caused: %u (the trace holds "
           "them).\n",
           count);
  // Goes around LogMsg, so the report itself is neither counted nor held back by a bound.
  writeErrorLine(text);
}

// A peer's line as a bound logs it: its first LOG_PEER_LINE_CHARS characters
// (never half of one) and its line end.
std::string peerLineCut(const std::string& shown) {
  std::string text = shown;
  // The line end is taken off before measuring and put back at the end, so it uses none of the
  // allowance and the result has exactly one at its end.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.size() > LOG_PEER_LINE_CHARS) {
    // The limit counts bytes. text[at] is the first byte to be dropped; while it is a continuation
    // byte (10xxxxxx) the cut would split a character, so it moves back to that character's first
    // byte and drops it whole.
    size_t at = LOG_PEER_LINE_CHARS;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    text.resize(at);
  }
  return text + "\n";
}

// The bytes of the UTF-8 sequence at s (n bytes left), 2 to 4; 0 when s
// starts none (a lone byte of a single-byte code set).
size_t utf8Length(const unsigned char* s, size_t n) {
  const unsigned char c = s[0];
  size_t len;
  // The second byte's range is narrowed for four lead bytes: E0 80 80 and F0 80 80 80 are overlong
  // forms, ED A0 80 is a surrogate, and F4 90 80 80 lies above U+10FFFF. All four give 0. The
  // leads C0, C1 and F5 upwards fall through to 0 as well.
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off by the end of the text never leads to a
  // read past it.
  if (n < len || s[1] < low || s[1] > high) return 0;
  for (size_t k = 2; k < len; ++k)
    if ((s[k] & 0xC0) != 0x80) return 0;
  return len;
}

bool errorLogOpen() {
  return !threadLoggingOff && errorLogFile.enabled && errorLogFile.stream != nullptr;
}

}  // namespace

// Runs the text through logShownText, then through the calling line's bound if there is one.
// Without a bound the line is logged at full length. A line that is switched off or held back
// gives 0, the same as no failure.
int LogMsg(const char* text) {
  if (getNlsGlobalObjectHandle() == nullptr) return RC_INVALID_PARM;
  if (!errorLogOpen()) return 0;
  if (logMutex == nullptr) return RC_INVALID_PARM;
  trErrnoGuard keep;
  const std::string shown = logShownText(text != nullptr ? text : "");
  LogBound* bound = logBoundOfLine();
  if (bound == nullptr) return writeErrorLine(shown);
  unsigned leftOut = 0;
  const bool logged = bound->admit(&leftOut);
  // admit can hand back a count whether or not it lets this line through. The count is written
  // first, so it stands in the log ahead of the line that follows the gap.
  if (leftOut > 0) writeLeftOut(leftOut);
  return logged ? writeErrorLine(peerLineCut(shown)) : 0;
}

void LogLeftOut(LogBound& bound) {
  if (getNlsGlobalObjectHandle() == nullptr || !errorLogOpen() || logMutex == nullptr) return;
  trErrnoGuard keep;
  // Taken only after the tests above, so a count is not fetched when there is no open log to write
  // it to.
  const unsigned leftOut = bound.takeLeftOut();
  if (leftOut > 0) writeLeftOut(leftOut);
}

// Makes control characters visible and keeps the rest byte for byte. ESC becomes the four
// characters \x1b, while newline and tab stay. The bytes C2 9B (U+009B) become \xc2\x9b and a lone
// 9B becomes \x9b, but C3 A9 and a lone E9 pass unchanged. A null text gives an empty string.
std::string logShownText(const char* text) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  const size_t n = strlen(reinterpret_cast<const char*>(s));
  out.reserve(n);
  auto escape = [&out](unsigned char c) {
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  };
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
        escape(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t len = utf8Length(s + i, n - i);
    // A byte that starts no valid sequence is stepped over alone, so the loop always advances and
    // picks up again at the next byte.
    const size_t step = len == 0 ? 1 : len;
    // A code point of C1 (U+0080 to U+009F), and a lone byte of that range
    // that a terminal in a single-byte code set takes as C1.
    const bool c1 = len == 2 ? c == 0xC2 && s[i + 1] <= 0x9F : len == 0 && c <= 0x9F;
    if (c1) {
      for (size_t k = 0; k < step; ++k) escape(s[i + k]);
    } else {
      out.append(reinterpret_cast<const char*>(s + i), step);
    }
    i += step;
  }
  return out;
}

int LogMsg(const wchar_t* text) {
  // Null is passed on rather than refused: the narrow overload logs it as an empty line.
  if (text == nullptr) return LogMsg(static_cast<const char*>(nullptr));
  char* local = toLocal(text);
  if (local == nullptr) return RC_NO_MEMORY;
  int rc = LogMsg(local);
  rvqFree(local, trSrcFile, __LINE__);
  return rc;
}

int LogSchedMsg(char* text) {
  DLogFile& log = schedLogFile;
  if (threadLoggingOff || !log.enabled || log.stream == nullptr || text == nullptr) return 0;
  // The text is not examined; the message is recognised by being the last one fetched. The
  // question is asked before logMutex is taken, so nls_mutex is not waited for here with logMutex
  // held.
  if (lastFetchedIs(kReopenStatusMsg)) return 0;
  trErrnoGuard keep;
  pkMutexNestedGuard lock(logMutex);
  if (log.stream == nullptr) return 0;
  nlsObject_t* o = getNlsGlobalObjectHandle();
  Stamp s;
  size_t n = strlen(text);
  log.utCheckWrap(static_cast<int>(s.length() + n + 2));
  // A line may arrive in pieces, and schedLineStart remembers whether the last piece ended one.
  // "Total: " followed by "5\n" gives one line with one stamp: the first piece sets the flag to 0,
  // the second is written bare and sets it back to 1. Without a message object each piece gets a
  // stamp.
  int rc = (o == nullptr || o->schedLineStart)
               ? fprintf(log.stream, "%s %s %s", s.date, s.time, text)
               : fprintf(log.stream, "%s", text);
  if (rc < 0) log.lastErrno = errno;
  if (o != nullptr) o->schedLineStart = endsWithNewline(text, n) ? 1 : 0;
  fflush(log.stream);
  log.utSetNextWrite();
  return 0;
}

int LogSchedMsg(wchar_t* text) {
  if (text == nullptr) return 0;
  char* local = toLocal(text);
  if (local == nullptr) return 0;
  LogSchedMsg(local);
  rvqFree(local, trSrcFile, __LINE__);
  return 0;
}

namespace {

// A failed audit write ends audit logging for the process; the report goes to
// the error log after logMutex is released.
void auditWriteFailed(int err) {
  auditLogFile.lastErrno = err;
  auditLogFile.enabled = 0;
  char* text = nullptr;
  // This reaches the error log through nlLogMessage, so it appears there only if message 2046 has
  // severity 5 or higher. The formatted text itself is not needed and is freed.
  nlLogMessage(text, 2046, strerror(err), err, auditLogFile.logFileName);
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
}

}  // namespace

int LogAuditMsg(char* text) {
  DLogFile& log = auditLogFile;
  if (!log.enabled || log.stream == nullptr || text == nullptr) return 0;
  trErrnoGuard keep;
  // Carries the error number out of the locked block, so that the failure is reported after the
  // guard has released logMutex.
  int failed = 0;
  {
    pkMutexNestedGuard lock(logMutex);
    if (log.stream == nullptr) return 0;
    Stamp s;
    size_t n = strlen(text);
    log.utCheckWrap(static_cast<int>(s.length() + n + 2));
    // A newline at the end of the text is left out because the format adds its own: "a" and "a\n"
    // both print one character and one line end.
    int len = static_cast<int>(endsWithNewline(text, n) ? n - 1 : n);
    if (fprintf(log.stream, "%s %s %.*s\n", s.date, s.time, len, text) < 0) {
      failed = errno;
    } else {
      fflush(log.stream);
      log.utSetNextWrite();
    }
  }
  if (failed) auditWriteFailed(failed);
  return 0;
}

int LogAuditMsg(wchar_t* text) {
  DLogFile& log = auditLogFile;
  if (text == nullptr) return 0;
  // A log of narrow text gets the converted line through the narrow overload; the code below
  // writes wchar_t units straight into the file.
  if (!log.wideText) {
    char* local = toLocal(text);
    if (local == nullptr) return 0;
    LogAuditMsg(local);
    rvqFree(local, trSrcFile, __LINE__);
    return 0;
  }
  if (!log.enabled || log.stream == nullptr) return 0;
  trErrnoGuard keep;
  int failed = 0;
  {
    pkMutexNestedGuard lock(logMutex);
    if (log.stream == nullptr) return 0;
    Stamp s;
    size_t n = wcslen(text);
    if (n > 0 && text[n - 1] == L'\n') --n;
    log.utCheckWrap(static_cast<int>(s.length() + n + 1 + 4));
    // The 4 covers two blanks, the newline and the terminator. swprintf fails when the room is too
    // small, so a longer format needs a larger number here.
    size_t room = s.length() + n + 4;
    wchar_t* line = static_cast<wchar_t*>(rvqMalloc(room * sizeof(wchar_t), trSrcFile, __LINE__));
    if (line == nullptr) return 1;
    int chars =
        swprintf(line, room, L"%s %s %.*ls%ls", s.date, s.time, static_cast<int>(n), text, L"\n");
    // The terminator is not counted and so does not reach the file. A failed swprintf gives 0
    // bytes, and then nothing is written.
    size_t bytes = chars > 0 ? static_cast<size_t>(chars) * sizeof(wchar_t) : 0;
    if (bytes > 0 && fwrite(line, 1, bytes, log.stream) != bytes) {
      // A short write need not set errno. EIO stands in, because 0 would read as success at the
      // test below and the failure would go unreported.
      failed = errno != 0 ? errno : EIO;
    } else {
      fflush(log.stream);
      log.utSetNextWrite();
    }
    rvqFree(line, trSrcFile, __LINE__);
  }
  if (failed) auditWriteFailed(failed);
  return 0;
}

namespace {

// The error-log copy of a formatted text of severity sev; its length.
int logFormatted(const char* text, unsigned char sev) {
  // The length comes back whether or not the text was logged; 0 means no text or an empty one.
  if (!text) return 0;
  if (sev >= kLogSeverity && errorLogFile.stream != nullptr) LogMsg(text);
  return static_cast<int>(strlen(text));
}

}  // namespace

// Formats the message into a new allocation that the caller frees, and copies it to the error log
// from severity 5 upwards. out is null if formatting fails, yet the message number has been set in
// gRC by then.
int nlLogvsprintf(char*& out, int msgNum, va_list args) {
  out = nullptr;
  if (gRC) gRC->set(msgNum);
  unsigned char sev = 0;
  nlVmessage(msgNum, out, args, &sev);
  return logFormatted(out, sev);
}

int nlLogsprintfNoInserts(char*& out, int msgNum) {
  out = nullptr;
  if (gRC) gRC->set(msgNum);
  unsigned char sev = 0;
  nlVmessageNoInserts(msgNum, out, &sev);
  return logFormatted(out, sev);
}

int nlLogvsprintf(wchar_t*& out, int msgNum, va_list args) {
  out = nullptr;
  if (gRC) gRC->set(msgNum);
  unsigned char sev = 0;
  nlVmessage(msgNum, out, args, &sev);
  if (!out) return 0;
  // LogMsg converts the wide text to the local code set, while the returned length counts wide
  // characters.
  if (sev >= kLogSeverity && errorLogFile.stream != nullptr) LogMsg(out);
  return static_cast<int>(wcslen(out));
}

int nlLogsprintf(char*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int n = nlLogvsprintf(out, msgNum, ap);
  va_end(ap);
  return n;
}

int nlLogsprintf(wchar_t*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int n = nlLogvsprintf(out, msgNum, ap);
  va_end(ap);
  return n;
}

char* nlLogMessage(char*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  nlLogvsprintf(out, msgNum, ap);
  va_end(ap);
  return out;
}

wchar_t* nlLogMessage(wchar_t*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  nlLogvsprintf(out, msgNum, ap);
  va_end(ap);
  return out;
}

// Fills buffer with an optional event prefix and the message text, and sends the text alone to the
// places the flags name. The buffer gets no terminator from the final copy, so the caller must go
// by the returned length. 0 means nothing usable was stored, even though part of the buffer may
// have been written.
unsigned short nlLogPrintf(eventLog_t* ev, char* buffer, unsigned short available, va_list args) {
  if (ev == nullptr || buffer == nullptr) return 0;
  TRACE(TR_EVENT, "nlLogPrintf(): message %d\n", ev->msgNum);
  unsigned prefix = 0;
  if (ev->flags & EVLOG_EVENT_PREFIX) {
    char* cursor = buffer;
    va_list items;
    // The arguments are read twice, for the prefix and for the text. Each reading needs its own
    // copy, since a va_list that has been walked cannot be used again.
    va_copy(items, args);
    int ok = nlEventMessage(ev, cursor, items, available);
    va_end(items);
    if (!ok) return 0;
    prefix = static_cast<unsigned>(cursor - buffer);
    if (prefix > available) {
      TRACE(TR_ERROR, "nlLogPrintf(): msgSize(%d) greater than avail(%d); returning.\n", prefix,
            available);
      return 0;
    }
  }
  char* text = nullptr;
  unsigned char sev = 0;
  va_list fmtArgs;
  va_copy(fmtArgs, args);
  nlVmessage(ev->msgNum, text, fmtArgs, &sev);
  va_end(fmtArgs);
  if (gRC) gRC->set(ev->msgNum);
  if (text == nullptr) {
    TRACE(TR_ERROR, "nlLogPrintf(): No memory to generate %d message; returning.\n", ev->msgNum);
    return 0;
  }
  size_t len = strlen(text);
  // Counts the text without prefix and newline, and is already set when the size test below fails.
  ev->msgLen = static_cast<unsigned short>(len);
  // With 100 bytes available and a prefix of 30, a text of 70 fits and one of 71 is refused. The
  // sum never exceeds available, so the cast of the return value loses nothing.
  if (prefix + len > available) {
    TRACE(TR_ERROR, "nlLogPrintf(): msgSize(%d) greater than avail(%d); returning.\n",
          static_cast<int>(prefix + len), available);
    rvqFree(text, trSrcFile, __LINE__);
    return 0;
  }
  memcpy(buffer + prefix, text, len);

  char* copy = text;
  if (ev->flags & EVLOG_ADD_NEWLINE) {
    // Two bytes more, for the newline and the terminator. The newline goes only to the outputs
    // below, not into buffer; if memory is short they get the text without it.
    copy = static_cast<char*>(rvqMalloc(len + 2, trSrcFile, __LINE__));
    if (copy != nullptr) {
      memcpy(copy, text, len);
      copy[len] = '\n';
      copy[len + 1] = '\0';
    } else {
      copy = text;
    }
  }
  if (ev->flags & EVLOG_TO_STDOUT) {
    if (TEST_CLC_TIMESTAMP.set) {
      Stamp s;
      printf("%s %s ", s.date, s.time);
    }
    fputs(copy, stdout);
  }
  // The flag alone decides here; unlike in nlLogvsprintf, severity plays no part.
  if (ev->flags & EVLOG_TO_ERRORLOG) LogMsg(copy);
  if (ScheduleMode == 1) LogSchedMsg(copy);
  if (ev->flags & EVLOG_TO_MSGOUT) msgOut(sev, copy);
  // copy may be text itself, which would otherwise be freed twice.
  if (copy != text) rvqFree(copy, trSrcFile, __LINE__);
  rvqFree(text, trSrcFile, __LINE__);
  return static_cast<unsigned short>(prefix + len);
}

int psLogNlsMsg(int msgNum, short kind, int send, ...) {
  if (gRC) gRC->set(msgNum);
  // With send 0 the call only records the message number in gRC; no text is made or logged.
  if (send == 0) return -1;
  char* text = nullptr;
  va_list args;
  va_start(args, send);
  // This may already put a copy in the error log, depending on severity, before psLogMsg gets the
  // text.
  int n = nlLogvsprintf(text, msgNum, args);
  va_end(args);
  if (n <= 0 || text == nullptr) {
    if (text) rvqFree(text, trSrcFile, __LINE__);
    return -1;
  }
  psLogMsg(kind, text, send);
  rvqFree(text, trSrcFile, __LINE__);
  return 0;
}

void nlResetErrorLogName(char* name) {
  // The name can change only while the error log is closed.
  if (name == nullptr || errorLogFile.stream != nullptr) return;
  nlsObject_t* o = getNlsGlobalObjectHandle();
  if (o == nullptr) return;
  size_t n = strlen(name) + 1;
  // The copy is complete before the old name is freed, so name may point to the old one, and a
  // failed allocation leaves it in force.
  char* c = static_cast<char*>(rvqMalloc(n, trSrcFile, __LINE__));
  if (c == nullptr) return;
  memcpy(c, name, n);
  if (o->errorLogName != nullptr) rvqFree(o->errorLogName, trSrcFile, __LINE__);
  o->errorLogName = c;
}

void nlResetErrorLogName(wchar_t* name) {
  if (name == nullptr || errorLogFile.stream != nullptr) return;
  char* local = toLocal(name);
  if (local == nullptr) return;
  nlResetErrorLogName(local);
  rvqFree(local, trSrcFile, __LINE__);
}

// The audit log is left alone, and a log without a stream stays silent even when switched on.
void SetMsgLoggingMode(int on) {
  errorLogFile.enabled = on;
  schedLogFile.enabled = on;
}

// Stored inverted, so that a new thread's zero means logging is on.
void SetThreadMsgLoggingMode(int on) { threadLoggingOff = on ? 0 : 1; }

int GetThreadMsgLoggingMode() { return threadLoggingOff ? 0 : 1; }

int utDefaultLogPath(const char* fileName, char* out, size_t outSize) {
  if (fileName == nullptr || out == nullptr || outSize == 0) return RC_INVALID_PARM;
  int n;
  if (strchr(fileName, '/') != nullptr) {
    n = snprintf(out, outSize, "%s", fileName);
  } else {
    const char* dir = envRVQ_LOG;
    // The directory is RVQ_LOG, else PWD, else the working directory; an empty value counts as
    // unset. dir is therefore not empty below, which dir[dl - 1] relies on.
    if (dir == nullptr || dir[0] == '\0') dir = getenv("PWD");
    char cwd[DLOG_PATH_SIZE];
    if (dir == nullptr || dir[0] == '\0') {
      if (getcwd(cwd, sizeof cwd) == nullptr) return RC_INVALID_PARM;
      dir = cwd;
    }
    size_t dl = strlen(dir);
    // "/logs" and "/logs/" both give "/logs/x.log" for the file name "x.log".
    n = snprintf(out, outSize, "%s%s%s", dir, dir[dl - 1] == '/' ? "" : "/", fileName);
  }
  if (n < 0 || static_cast<size_t>(n) >= outSize) {
    // A path that was cut short could name a different file, so it is emptied rather than
    // returned.
    out[0] = '\0';
    return RC_INVALID_PARM;
  }
  return 0;
}

namespace {
// The message units leave their log copies through this unit.
const NlsLogSink kNlsLogSink = {
    [](const char* text) { return LogMsg(text); },
    [](char* text) { return LogSchedMsg(text); },
    [](char* name) { nlResetErrorLogName(name); },
    logMutexInit,
    logMutexDestroy,
};
// The constructor runs during static initialisation and registers the sink's address; the sink is
// itself static, so the pointer stays valid while the program runs.
struct NlsLogInstaller {
  NlsLogInstaller() { nlSetLogSink(&kNlsLogSink); }
} installNlsLog;
}  // namespace
