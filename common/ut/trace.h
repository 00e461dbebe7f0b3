// Tracing: the trace class flags, the trace-macro object and the printing
// functions every unit calls. A unit declares `static const char trSrcFile[] = __FILE__;`
// (or its own short name) and traces with TRACE(TR_X, fmt, ...).
// Trace functions never change errno as their callers see it.
#pragma once

#include <cstdarg>

// One flag byte per trace class: 1 on, 0 off. Code tests the byte before
// building a line.
#define TR_CLASS(name, var, comm) extern unsigned char var;
#include "common/ut/trclasses.def"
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
#define TRACE(flag, ...)                                                   \
  do {                                                                     \
    if (flag) TRACE_Fkt(trSrcFile, __LINE__)((flag), __VA_ARGS__);         \
  } while (0)

// One trace line: source prefix (while PREFIX is on) and text. Returns the
// number of characters of the formatted text, or 0 when nothing can be written.
int trPrintf(const char* file, unsigned line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int trVPrintf(const char* file, unsigned line, const char* fmt, va_list args);

// A line to the error log, always, and to the trace when ERROR or flag is on.
int trLogPrintf(const char* file, unsigned line, unsigned char flag, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int trVLogPrintf(const char* file, unsigned line, unsigned char flag, const char* fmt,
                 va_list args);

// The logging trace call at the call site: TRLOG(TR_X, fmt, ...).
#define TRLOG(flag, ...) trLogPrintf(trSrcFile, __LINE__, (flag), __VA_ARGS__)
