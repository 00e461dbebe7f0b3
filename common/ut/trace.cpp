// Least trace sink: lines go to standard error. The trace object replaces this
// sink in place; the call sites do not change.
#include "common/ut/trace.h"

#include <cerrno>
#include <cstdio>

#define TR_CLASS(name, var, comm) unsigned char var = 0;
#include "common/ut/trclasses.def"
#undef TR_CLASS

namespace {

// Keeps errno as the caller saw it for the life of a trace call.
struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

int writeLine(const char* file, unsigned line, const char* fmt, va_list args) {
  char text[4861];
  int n = vsnprintf(text, sizeof text, fmt, args);
  if (n < 0) return 0;
  if (TR_PREFIX)
    fprintf(stderr, "%-20s(%4u): %s", file ? file : "", line, text);
  else
    fputs(text, stderr);
  return n;
}

}  // namespace

void TRACE_Fkt::operator()(unsigned char flag, const char* fmt, ...) const {
  if (!flag) return;
  ErrnoKeeper keep;
  va_list args;
  va_start(args, fmt);
  writeLine(file, line, fmt, args);
  va_end(args);
}

int trVPrintf(const char* file, unsigned line, const char* fmt, va_list args) {
  ErrnoKeeper keep;
  return writeLine(file, line, fmt, args);
}

int trPrintf(const char* file, unsigned line, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = trVPrintf(file, line, fmt, args);
  va_end(args);
  return n;
}

int trVLogPrintf(const char* file, unsigned line, unsigned char, const char* fmt, va_list args) {
  ErrnoKeeper keep;
  return writeLine(file, line, fmt, args);
}

int trLogPrintf(const char* file, unsigned line, unsigned char flag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = trVLogPrintf(file, line, flag, fmt, args);
  va_end(args);
  return n;
}
