// Tracing: the printing functions every unit calls, over the trace seam
// (common/unx/trseam.h: the class flags and the TRACE and TRLOG macros; this
// unit installs the seam's log writer whenever it is linked). A unit declares
// `static const char trSrcFile[] = __FILE__;` (or its own short name) and
// traces with TRACE(TR_X, fmt, ...).
// Trace functions never change errno as their callers see it. They take no lock
// of their own; the line writer (trobject.h) takes the output lock, and the
// wrap lock for a wrapping file.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "common/string/match.h"
#include "common/unx/trseam.h"
#include "common/ut/testflags.h"

// A trace line holds at most this many characters (source prefix and text);
// longer lines are cut.
constexpr int TR_LINE_MAX = 4860;

// One trace line: source prefix (while PREFIX is on) and text. Returns the
// number of characters of the formatted text, or 0 when nothing can be written.
int trPrintf(const char* file, unsigned line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int trVPrintf(const char* file, unsigned line, const char* fmt, va_list args);
// Wide formats are formatted wide, then converted to the local code set.
int trPrintf(const char* file, unsigned line, const wchar_t* fmt, ...);
int trVPrintf(const char* file, unsigned line, const wchar_t* fmt, va_list args);

// Formatted text to the trace unchanged: no prefix, no line fields.
void trPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trPrint(const wchar_t* fmt, ...);

// A byte string in a printable form (CF_CHAR, CF_HEX, CF_HEXDUMP, ... of
// common/string/match.h).
void trPrintStr(unsigned char* bytes, int len, CharForm form);

// Wide text in the local code set into out (cap bytes, always terminated),
// cut where the next character no longer fits; a character without a local
// form shows as '?'. The bytes written, terminator not counted.
size_t trWideToLocal(char* out, size_t cap, const wchar_t* in);

// Hexadecimal and character dump of len bytes at addr, width bytes a row.
void trPrintFormattedDump(void* addr, unsigned len, unsigned char width);

// A line to the error log, always, and to the trace when ERROR or flag is on.
int trLogPrintf(const char* file, unsigned line, unsigned char flag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int trVLogPrintf(const char* file, unsigned line, unsigned char flag, const char* fmt,
                 va_list args);
int trLogPrintf(const char* file, unsigned line, unsigned char flag, const wchar_t* fmt, ...);

// The same for a line a peer caused by what it sent or how it went: a
// thread whose peer is no client yet logs it within its listener's bound
// (logbound.h); the trace gets it whole all the same.
int trLogPeerPrintf(const char* file, unsigned line, unsigned char flag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
#define TRLOGPEER(flag, ...) trLogPeerPrintf(trSrcFile, __LINE__, (flag), __VA_ARGS__)

// A diagnostic line to the error log behind catalogue message 361 (not while
// the test flag DISABLEDIAGLOGMSGS is on), and to the trace when ERROR or flag
// is on. 102 when the line buffer cannot be had.
int trLogDiagMsg(const char* file, unsigned line, unsigned char flag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int trLogDiagMsg(const char* file, unsigned line, unsigned char flag, const wchar_t* fmt, ...);

// Catalogue message msgNum with its inserts to the trace.
int trNlsPrintf(const char* file, unsigned line, unsigned msgNum, ...);
int trVNlsPrintf(const char* file, unsigned line, unsigned msgNum, va_list args);
// Catalogue message to the error log and, when ERROR or flag is on, to the trace.
int trNlsLogPrintf(const char* file, unsigned line, unsigned char flag, unsigned msgNum, ...);
// trNlsLogPrintf also copies catalogue messages to this stream (null: none).
void trRouteErrToFile(FILE* stream);

// Reports. trStatus prints the trace settings and, by what ('e' enabled
// classes, 'f' disabled ones, 'g' all with ON/OFF), the class states on
// standard output, or appends them to buf (which must hold TR_STATUS_BUF_LEN).
constexpr int TR_STATUS_BUF_LEN = 8192;
int trStatus(char what, char* buf);
int trQuery();                  // enabled classes and destination, to the trace
int trQueryTraceFlags();        // the class and aggregate tables, on standard output
int trQueryTestFlags();         // the test flag names, on standard output
int trPrintEnabledTestFlags();  // the flags that are on, to the trace
