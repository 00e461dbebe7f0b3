// Trace printing: the trace-macro object, the line, raw, dump, log and
// catalogue-message forms, and the reports of the trace state. Every form ends
// in the line writer of the trace object.
#include "common/ut/trace.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/string/pkfile.h"
#include "common/unx/rcodes.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/logbound.h"
#include "common/ut/trobject.h"

// Formats trace, log and catalogue text into fixed stack buffers and hands the lines to the trace
// writer or the error log. Narrow and wide entry points meet in the templates traceLine,
// logFormatted and diagFormatted, which let formatLine build prefix and text and pass the result
// to trOutTSTrMessage, logLine or diagLine. trCanOutPut gates the trace side; an error log line
// does not depend on it. The state shared with other units is the trace object, the class flags
// and gRC.
static const char trSrcFile[] = "trace.cpp";

namespace {

constexpr size_t kLineBuf = TR_LINE_MAX + 1;

// Clamps a snprintf result to what a buffer of cap bytes holds.
size_t stored(int n, size_t cap) {
  // snprintf returns the length it wanted, not what it wrote: n = 10 with cap = 8 means 7
  // characters and the terminator were stored. A negative n is a formatting error and counts as
  // nothing stored.
  if (n < 0) return 0;
  return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

// A line that had to be cut still ends its line.
void endCutLine(char* buf, int wanted, size_t cap) {
  // With cap = 8 and a wanted length of 10, characters 0 to 6 are kept and the terminator is at 7,
  // so the newline replaces character 6.
  if (wanted >= 0 && static_cast<size_t>(wanted) >= cap) buf[cap - 2] = '\n';
}

// The source prefix while PREFIX is on; returns its length.
size_t putPrefix(char* buf, size_t cap, const char* file, unsigned line) {
  // buf is terminated even while PREFIX is off, so a caller that then adds no text still has a
  // valid, empty line.
  if (!TR_PREFIX) {
    buf[0] = '\0';
    return 0;
  }
  // A file name of up to 20 characters and a line number of up to 4 digits give a prefix of 28
  // characters, so the texts line up; longer ones push the text to the right.
  return stored(snprintf(buf, cap, "%-20s(%4u): ", file ? file : "", line), cap);
}

// Prefix and formatted text into buf (kLineBuf bytes); the number of text
// characters stored, *total the whole line's length.
int formatLine(char* buf, const char* file, unsigned line, const char* fmt, va_list args,
               size_t* total) {
  size_t p = putPrefix(buf, kLineBuf, file, line);
  int n = vsnprintf(buf + p, kLineBuf - p, fmt ? fmt : "", args);
  size_t t = stored(n, kLineBuf - p);
  endCutLine(buf + p, n, kLineBuf - p);
  if (total) *total = p + t;
  return static_cast<int>(t);
}

// Prefix and a wide format's text, converted, into buf (kLineBuf bytes).
int formatLine(char* buf, const char* file, unsigned line, const wchar_t* fmt, va_list args,
               size_t* total) {
  size_t p = putPrefix(buf, kLineBuf, file, line);
  // Where wchar_t has 4 bytes this array takes 19,444 bytes of stack, on top of the caller's line
  // buffer of 4,861.
  wchar_t wide[kLineBuf];
  wide[0] = L'\0';
  va_list copy;
  va_copy(copy, args);
  pkVsprintf(kLineBuf, wide, fmt ? fmt : L"", copy);
  va_end(copy);
  // One wide character can become several bytes, so a text that fitted into wide can still be cut
  // here.
  size_t t = trWideToLocal(buf + p, kLineBuf - p, wide);
  if (total) *total = p + t;
  return static_cast<int>(t);
}

// A logged line also goes to the trace when error tracing or the caller's flag asks.
int echoLine(const char* buf, size_t total, unsigned char flag) {
  // 0 says only that the trace cannot be written; logLine has passed the line to the error log
  // before this call. Otherwise the result is the whole line's length, whether or not it was
  // echoed.
  if (!trCanOutPut()) return 0;
  if (TR_ERROR || flag) trOutTSTrMessage(buf);
  return static_cast<int>(total);
}

int logLine(char* buf, size_t total, unsigned char flag) {
  LogMsg(buf);
  return echoLine(buf, total, flag);
}

// The diagnostic form: message 361 and the line to the error log.
int diagLine(const char* buf, size_t total, unsigned char flag) {
  if (!TEST_DISABLE_DIAG_LOGMSGS.set) {
    char* head = nullptr;
    // The text left in head belongs to this function and is freed on both ways out. Without it the
    // line is logged alone.
    nlsprintf(head, 361);
    size_t hl = head ? strlen(head) : 0;
    size_t need = hl + strlen(buf) + 1;
    char* both = static_cast<char*>(rvqMalloc(need, trSrcFile, __LINE__));
    if (!both) {
      if (head) rvqFree(head, trSrcFile, __LINE__);
      return RC_NO_MEMORY;
    }
    if (hl) memcpy(both, head, hl);
    // The + 1 carries the terminator along, which need has already counted.
    memcpy(both + hl, buf, strlen(buf) + 1);
    LogMsg(both);
    rvqFree(both, trSrcFile, __LINE__);
    if (head) rvqFree(head, trSrcFile, __LINE__);
  }
  return echoLine(buf, total, flag);
}

// The bodies shared by the narrow and the wide format entry points.
template <class Ch>
int traceLine(const char* file, unsigned line, const Ch* fmt, va_list args) {
  // Declared first so that it is destroyed last and covers whatever the formatting and writing
  // below do to errno.
  trErrnoGuard keep;
  if (!trCanOutPut()) return 0;
  char buf[kLineBuf];
  int n = formatLine(buf, file, line, fmt, args, nullptr);
  trOutTSTrMessage(buf);
  return n;
}

template <class Ch>
int logFormatted(const char* file, unsigned line, unsigned char flag, const Ch* fmt, va_list args) {
  // There is no trCanOutPut test here, because the error log gets the line even when the trace
  // cannot be written.
  trErrnoGuard keep;
  char buf[kLineBuf];
  size_t total = 0;
  formatLine(buf, file, line, fmt, args, &total);
  return logLine(buf, total, flag);
}

template <class Ch>
int diagFormatted(const char* file, unsigned line, unsigned char flag, const Ch* fmt,
                  va_list args) {
  trErrnoGuard keep;
  // Leaves early only when both destinations are out: the error log through the test flag, the
  // trace through trCanOutPut.
  if (TEST_DISABLE_DIAG_LOGMSGS.set && !trCanOutPut()) return 0;
  char buf[kLineBuf];
  size_t total = 0;
  formatLine(buf, file, line, fmt, args, &total);
  return diagLine(buf, total, flag);
}

// Appends formatted text to a report buffer (TR_STATUS_BUF_LEN bytes).
void appendf(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(char* buf, const char* fmt, ...) {
  // The end of the text is searched for on each call, so buf must be terminated before the first
  // one. Once 8,191 characters are used, further text is dropped without notice.
  size_t used = strlen(buf);
  if (used + 1 >= static_cast<size_t>(TR_STATUS_BUF_LEN)) return;
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf + used, TR_STATUS_BUF_LEN - used, fmt, args);
  va_end(args);
}

// A catalogue message printed, or appended to buf.
void reportMessage(char* buf, int msgNum) {
  if (!buf) {
    nlprintf(msgNum);
    return;
  }
  char* text = nullptr;
  if (nlsprintf(text, msgNum) > 0 && text) appendf(buf, "%s", text);
  if (text) rvqFree(text, trSrcFile, __LINE__);
}

// The seam's log writer is this unit's from the start, trace object or not:
// the error log is written before start-up makes one and after it is gone.
struct LogWriterInstaller {
  LogWriterInstaller() { trSetLogWriter(trVLogPrintf); }
} installLogWriter;

}  // namespace

size_t trWideToLocal(char* out, size_t cap, const wchar_t* in) {
  if (out == nullptr || cap == 0) return 0;
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t used = 0;
  char mb[MB_LEN_MAX];
  for (; *in; ++in) {
    size_t n = wcrtomb(mb, *in, &st);
    if (n == static_cast<size_t>(-1)) {
      // After a failed wcrtomb the conversion state is unspecified, so it is reset before the next
      // character is converted.
      memset(&st, 0, sizeof st);
      mb[0] = '?';
      n = 1;
    }
    // A character goes in whole or not at all, and >= keeps one byte for the terminator. With cap
    // = 4 and two-byte characters the first is stored and the second ends the loop, since 2 + 2 >=
    // 4.
    if (used + n >= cap) break;
    memcpy(out + used, mb, n);
    used += n;
  }
  out[used] = '\0';
  return used;
}

int trVPrintf(const char* file, unsigned line, const char* fmt, va_list args) {
  return traceLine(file, line, fmt, args);
}

int trPrintf(const char* file, unsigned line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = trVPrintf(file, line, fmt, args);
  va_end(args);
  return n;
}

int trVPrintf(const char* file, unsigned line, const wchar_t* fmt, va_list args) {
  return traceLine(file, line, fmt, args);
}

int trPrintf(const char* file, unsigned line, const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = trVPrintf(file, line, fmt, args);
  va_end(args);
  return n;
}

void trPrint(const char* fmt, ...) {
  trErrnoGuard keep;
  if (!trCanOutPut()) return;
  char buf[kLineBuf];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt ? fmt : "", args);
  va_end(args);
  if (n < 0) return;
  trOutTrMessage(buf);
}

void trPrint(const wchar_t* fmt, ...) {
  trErrnoGuard keep;
  if (!trCanOutPut()) return;
  wchar_t wide[kLineBuf];
  wide[0] = L'\0';
  va_list args;
  va_start(args, fmt);
  pkVsprintf(kLineBuf, wide, fmt ? fmt : L"", args);
  va_end(args);
  char buf[kLineBuf];
  trWideToLocal(buf, sizeof buf, wide);
  trOutTrMessage(buf);
}

// With len = 20 and width = 16 the loop writes a full row at i = 15, and the tail handles the
// other 4 bytes, padding 12 cells of three blanks so that the character column stays aligned. The
// second address in the heading is one past the last byte. A len of 0 gives the heading and no
// rows.
void trPrintFormattedDump(void* addr, unsigned len, unsigned char width) {
  trErrnoGuard keep;
  if (!trCanOutPut()) return;
  // inRow is at least 1 when it is compared, so a width of 0 would never complete a row and row
  // would fill up.
  if (width == 0) width = 16;
  const unsigned char* p = static_cast<const unsigned char*>(addr);
  trPrint("\nDumping Memory Range %p - %p (%d Bytes)\n\n", addr, static_cast<const void*>(p + len),
          static_cast<int>(len));
  trPrint("\n\n%p: ", addr);
  // One row is built whole, then written: hex (3 a byte), padding, characters.
  char row[4 * 256 + 64];
  // At the largest width, 255, a row takes 765 characters of hex, 4 of gap and 255 of text, 1,024
  // in all, which leaves 64 bytes for the newline and the next address.
  size_t used = 0;
  unsigned inRow = 0;
  for (unsigned i = 0; i < len; ++i) {
    used += snprintf(row + used, sizeof row - used, "%02X ", p[i]);
    ++inRow;
    if (inRow == width) {
      used += snprintf(row + used, sizeof row - used, "    ");
      for (unsigned k = i + 1 - width; k <= i; ++k)
        row[used++] = (p[k] >= 0x20 && p[k] < 0x7F) ? static_cast<char>(p[k]) : '.';
      row[used] = '\0';
      // The next row's address is added to the end of this one, and only while bytes remain, so
      // the dump does not end in a lone address.
      if (i + 1 < len)
        snprintf(row + used, sizeof row - used, "\n%p: ", static_cast<const void*>(p + i + 1));
      trPrint("%s", row);
      used = 0;
      inRow = 0;
      row[0] = '\0';
    }
  }
  if (inRow) {
    for (unsigned k = inRow; k < width; ++k) used += snprintf(row + used, sizeof row - used, "   ");
    used += snprintf(row + used, sizeof row - used, "    ");
    for (unsigned k = len - inRow; k < len; ++k)
      row[used++] = (p[k] >= 0x20 && p[k] < 0x7F) ? static_cast<char>(p[k]) : '.';
    row[used] = '\0';
    trPrint("%s", row);
  }
  trPrint("\n\n");
}

int trVLogPrintf(const char* file, unsigned line, unsigned char flag, const char* fmt,
                 va_list args) {
  return logFormatted(file, line, flag, fmt, args);
}

int trLogPrintf(const char* file, unsigned line, unsigned char flag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = trVLogPrintf(file, line, flag, fmt, args);
  va_end(args);
  return n;
}

int trLogPeerPrintf(const char* file, unsigned line, unsigned char flag, const char* fmt, ...) {
  // Not used by name, but it must live until the log call below has returned: the line is logged
  // under the listener's bound while it exists.
  LogPeerLine peer;
  va_list args;
  va_start(args, fmt);
  int n = trVLogPrintf(file, line, flag, fmt, args);
  va_end(args);
  return n;
}

int trLogPrintf(const char* file, unsigned line, unsigned char flag, const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Calls logFormatted directly because trVLogPrintf takes narrow formats only.
  int n = logFormatted(file, line, flag, fmt, args);
  va_end(args);
  return n;
}

int trLogDiagMsg(const char* file, unsigned line, unsigned char flag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = diagFormatted(file, line, flag, fmt, args);
  va_end(args);
  return n;
}

int trLogDiagMsg(const char* file, unsigned line, unsigned char flag, const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = diagFormatted(file, line, flag, fmt, args);
  va_end(args);
  return n;
}

int trNlsPrintf(const char* file, unsigned line, unsigned msgNum, ...) {
  va_list args;
  va_start(args, msgNum);
  int n = trVNlsPrintf(file, line, msgNum, args);
  va_end(args);
  return n;
}

int trVNlsPrintf(const char* file, unsigned line, unsigned msgNum, va_list args) {
  trErrnoGuard keep;
  if (!trCanOutPut()) return 0;
  // Here gRC is raised only when the trace can be written; trNlsLogPrintf raises it before any
  // such test.
  if (gRC) gRC->set(static_cast<int>(msgNum));
  char buf[kLineBuf];
  size_t p = putPrefix(buf, sizeof buf, file, line);
  char* text = nullptr;
  nlLogvsprintf(text, static_cast<int>(msgNum), args);
  if (text) {
    snprintf(buf + p, sizeof buf - p, "%s", text);
    rvqFree(text, trSrcFile, __LINE__);
  }
  return trOutTSTrMessage(buf);
}

int trNlsLogPrintf(const char* file, unsigned line, unsigned char flag, unsigned msgNum, ...) {
  trErrnoGuard keep;
  if (gRC) gRC->set(static_cast<int>(msgNum));
  char* text = nullptr;
  va_list args;
  va_start(args, msgNum);
  int rc;
  // Numbers below 10000 are formatted by nlLogvsprintf, with no LogMsg call here, and are the ones
  // copied to errCopyStream. From 10000 on, nlvsprintf formats the text, and this function adds
  // the prefix and calls LogMsg itself.
  if (msgNum < 10000) {
    rc = nlLogvsprintf(text, static_cast<int>(msgNum), args);
    va_end(args);
    if (text) {
      if (TR_ERROR || flag) trPrintf(file, line, "%s", text);
      if (traceObj && traceObj->errCopyStream) fputs(text, traceObj->errCopyStream);
      rvqFree(text, trSrcFile, __LINE__);
    }
    return rc;
  }
  rc = nlvsprintf(text, static_cast<int>(msgNum), args);
  va_end(args);
  char buf[kLineBuf];
  size_t p = putPrefix(buf, sizeof buf, file, line);
  snprintf(buf + p, sizeof buf - p, "%s", text ? text : "");
  if (text) rvqFree(text, trSrcFile, __LINE__);
  LogMsg(buf);
  // The error log has the line by now, so this 0 concerns the trace alone.
  if (!trCanOutPut()) return 0;
  if (TR_ERROR || flag) trOutTSTrMessage(buf);
  return rc;
}

void trRouteErrToFile(FILE* stream) {
  // The stream is not closed here and must stay open while it is set, since trNlsLogPrintf writes
  // to it. Without a trace object the call has no effect.
  if (traceObj) traceObj->errCopyStream = stream;
}

int trStatus(char what, char* buf) {
  trErrnoGuard keep;
  TraceObject* t = traceObj;
  // Without a trace object buf is left untouched, not even emptied.
  if (!t) return 0;
  if (!buf) {
    if (!trCanOutPut()) return 0;
    printf("  TRACEFILE:    %s\n", t->baseFileName);
    printf("  TRACEMAX :    %lu\n", static_cast<unsigned long>(t->traceMax));
    printf("  TRACESEGSIZE: %lu\n", static_cast<unsigned long>(t->traceSegSize));
    printf("  TRACE STATUS: %s\n\n", trIsStarted() ? "Enabled" : "Disabled");
  } else {
    // appendf writes at the terminator it finds, so old content has to go first.
    buf[0] = '\0';
    appendf(buf, "  TRACEFILE:    %s\n", t->baseFileName);
    appendf(buf, "  TRACEMAX :    %lu\n", static_cast<unsigned long>(t->traceMax));
    appendf(buf, "  TRACESEGSIZE: %lu\n", static_cast<unsigned long>(t->traceSegSize));
    appendf(buf, "  TRACE STATUS: %s\n\n", trIsStarted() ? "Enabled" : "Disabled");
  }
  auto out = [buf](const char* fmt, const char* name) {
    if (buf)
      appendf(buf, fmt, name);
    else
      printf(fmt, name);
  };
  switch (what) {
    case 'e':
      reportMessage(buf, 11230);
      for (const TrClass* c = ClassTable; c->name; ++c)
        if (*c->flag) out("  %s\n", c->name);
      break;
    case 'f':
      reportMessage(buf, 11231);
      for (const TrClass* c = ClassTable; c->name; ++c)
        if (!*c->flag) out("  %s\n", c->name);
      break;
    case 'g': {
      reportMessage(buf, 11232);
      int i = 0;
      for (const TrClass* c = ClassTable; c->name; ++c, ++i) {
        char cell[64];
        // ON is followed by a blank to match the width of OFF: both cells take 28 characters for
        // names of up to 23.
        snprintf(cell, sizeof cell, *c->flag ? "  %-23sON " : "  %-23sOFF", c->name);
        out("%s", cell);
        // Two classes share a line: an even i is followed by a gap, an odd one by a newline.
        out("%s", (i % 2 == 0) ? "     " : "\n");
      }
      out("%s", "\n");
      break;
    }
    default: break;
  }
  return 0;
}

int trQuery() {
  trErrnoGuard keep;
  if (!trCanOutPut()) return 0;
  TraceObject* t = traceObj;
  trOutTSTrMessage("Current trace classes enabled: ");
  bool any = false;
  char piece[64];
  for (const TrClass* c = ClassTable; c->name; ++c) {
    if (*c->flag != 1) continue;
    // The first name opens a new line and later ones follow a comma, giving "\n A, B".
    snprintf(piece, sizeof piece, any ? ", %s" : "\n %s", c->name);
    trOutTrMessage(piece);
    any = true;
  }
  if (!any) {
    trOutTrMessage("\nNone\n\nTracing not active.\n");
    return 0;
  }
  trOutTrMessage("\n");
  trOutTrMessage("\n");
  // The destination is told from the stream pointer itself; a stream that is neither of the
  // standard ones is reported by the trace object's file name.
  if (t->outStream == stderr) {
    trOutTrMessage("Tracing is active to standard error.\n");
  } else if (t->outStream == stdout) {
    trOutTrMessage("Tracing is active to standard output.\n");
  } else {
    char line[TR_FILENAME_LEN + 64];
    snprintf(line, sizeof line, "Tracing is active to file '%s'.\n", t->fileName);
    trOutTrMessage(line);
  }
  return 0;
}

int trQueryTraceFlags() {
  trErrnoGuard keep;
  printf("Trace Class Table:\n");
  for (const TrClass* c = ClassTable; c->name; ++c)
    printf("%s%s", c == ClassTable ? "" : ", ", c->name);
  printf("\n\n");
  printf("Trace Aggregate Table:\n");
  for (const TrAggrClass* a = AggrTable; a->name; ++a) printf("%s = %s\n", a->name, a->members);
  return 0;
}
