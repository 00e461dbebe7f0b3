// The trace seam: the class flag bytes, the TRACE macro and its call-site
// object, and the line writer they end in. Every layer traces through this
// header; the trace unit (common/ut/trace.h) installs the writer when it makes
// its trace object, so the platform layer traces without depending on it.
// Takes no lock; the writer takes what it needs.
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
#define TRACE(flag, ...)                                                   \
  do {                                                                     \
    if (flag) TRACE_Fkt(trSrcFile, __LINE__)((flag), __VA_ARGS__);         \
  } while (0)

// Writes one trace line (source prefix and formatted text); returns the
// characters of the text written. Until a writer is installed, traces go
// nowhere, as they do while no trace output is open.
using TrLineWriter = int (*)(const char* file, unsigned line, const char* fmt, va_list args);
void trSetLineWriter(TrLineWriter writer);
