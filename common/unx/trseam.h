// The trace seam: the class flag bytes, the TRACE and TRLOG macros, and the
// line and log writers they end in. Every layer traces and logs through this
// header; the trace unit (common/ut/trace.h) installs the writers, so the
// platform layer traces and logs without depending on it. Takes no lock; the
// writers take what they need.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdarg>

// Keeps errno as the caller saw it for the life of a trace or log call:
// those functions never change it.
struct trErrnoGuard {
  int saved = errno;
  ~trErrnoGuard() { errno = saved; }
};

// One flag byte per trace class: 1 on, 0 off. Code tests the byte before
// building a line. Any thread tests a byte while trace control switches it, so
// each is atomic: on the machines we build for its load is the plain byte load,
// and it converts to unsigned char wherever a flag is passed on.
using TrFlag = std::atomic<unsigned char>;
static_assert(sizeof(TrFlag) == 1 && TrFlag::is_always_lock_free);
#define TR_CLASS(name, var, comm) extern TrFlag var;
#include "common/unx/trclasses.def"
#undef TR_CLASS

// Built at the call site from the unit's trSrcFile and the line number; traces
// only when the flag byte is non-zero.
struct TRACE_Fkt {
  const char* file;
  unsigned line;
  TRACE_Fkt(const char* f, unsigned l) : file(f), line(l) {}
  void operator()(unsigned char flag, const char* fmt, ...) const
      __attribute__((format(printf, 3, 4)));
};

// A disabled trace costs one byte test: the arguments are not evaluated.
#define TRACE(flag, ...)                                           \
  do {                                                             \
    if (flag) TRACE_Fkt(trSrcFile, __LINE__)((flag), __VA_ARGS__); \
  } while (0)

// Writes one trace line (source prefix and formatted text); returns the
// characters of the text written. Until a writer is installed, traces go
// nowhere, as they do while no trace output is open.
using TrLineWriter = int (*)(const char* file, unsigned line, const char* fmt, va_list args);
void trSetLineWriter(TrLineWriter writer);

// One trace line whatever the flags, through the installed line writer: what
// trPrintf (common/ut/trace.h) is to the layers above. The characters of the
// text written; 0 while no writer is installed.
int trSeamPrintf(const char* file, unsigned line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Writes one line to the error log, and to the trace when ERROR or flag is on;
// returns what the trace took of it. The log unit installs it when it is
// linked; until then (a program without the log unit) log lines go nowhere.
using TrLogWriter = int (*)(const char* file, unsigned line, unsigned char flag, const char* fmt,
                            va_list args);
void trSetLogWriter(TrLogWriter writer);

// One line to the error log through the installed log writer: what trLogPrintf
// (common/ut/trace.h) is to the layers above. 0 while no writer is installed.
int trSeamLogPrintf(const char* file, unsigned line, unsigned char flag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The logging trace call at the call site: TRLOG(TR_X, fmt, ...).
#define TRLOG(flag, ...) trSeamLogPrintf(trSrcFile, __LINE__, (flag), __VA_ARGS__)

// Bytes in one of the trace's printable forms (CharForm of
// common/string/match.h) and catalogue messages to the trace, through the
// writers the trace unit installs: what trPrintStr and trNlsPrintf
// (common/ut/trace.h) are to the layers above. Nothing until installed.
using TrStrWriter = void (*)(unsigned char* bytes, int len, int form);
void trSetStrWriter(TrStrWriter writer);
void trSeamPrintStr(unsigned char* bytes, int len, int form);
using TrNlsWriter = int (*)(const char* file, unsigned line, unsigned msgNum, va_list args);
void trSetNlsWriter(TrNlsWriter writer);
int trSeamNlsPrintf(const char* file, unsigned line, unsigned msgNum, ...);
