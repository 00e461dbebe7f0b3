// The trace seam: the flag bytes and the entries into the installed line and
// log writers.
#include "common/unx/trseam.h"

#include <atomic>

#define TR_CLASS(name, var, comm) TrFlag var{0};
#include "common/unx/trclasses.def"
#undef TR_CLASS

namespace {
// Set once the trace object exists; read by every tracing thread.
std::atomic<TrLineWriter> lineWriter{nullptr};
// Set while the program's static objects are made, when the log unit is linked;
// constant-initialised, so a line logged before that finds it null, not unset.
std::atomic<TrLogWriter> logWriter{nullptr};
// Set with the line writer, when the trace object exists.
std::atomic<TrStrWriter> strWriter{nullptr};
std::atomic<TrNlsWriter> nlsWriter{nullptr};
}  // namespace

void trSetLineWriter(TrLineWriter writer) { lineWriter.store(writer, std::memory_order_release); }

void trSetLogWriter(TrLogWriter writer) { logWriter.store(writer, std::memory_order_release); }

void trSetStrWriter(TrStrWriter writer) { strWriter.store(writer, std::memory_order_release); }

void trSetNlsWriter(TrNlsWriter writer) { nlsWriter.store(writer, std::memory_order_release); }

void trSeamPrintStr(unsigned char* bytes, int len, int form) {
  TrStrWriter writer = strWriter.load(std::memory_order_acquire);
  if (writer) writer(bytes, len, form);
}

int trSeamNlsPrintf(const char* file, unsigned line, unsigned msgNum, ...) {
  TrNlsWriter writer = nlsWriter.load(std::memory_order_acquire);
  if (!writer) return 0;
  va_list args;
  va_start(args, msgNum);
  int n = writer(file, line, msgNum, args);
  va_end(args);
  return n;
}

int trSeamPrintf(const char* file, unsigned line, const char* fmt, ...) {
  TrLineWriter writer = lineWriter.load(std::memory_order_acquire);
  if (!writer) return 0;
  va_list args;
  va_start(args, fmt);
  int n = writer(file, line, fmt, args);
  va_end(args);
  return n;
}

int trSeamLogPrintf(const char* file, unsigned line, unsigned char flag, const char* fmt, ...) {
  TrLogWriter writer = logWriter.load(std::memory_order_acquire);
  if (!writer) return 0;
  va_list args;
  va_start(args, fmt);
  int n = writer(file, line, flag, fmt, args);
  va_end(args);
  return n;
}

void TRACE_Fkt::operator()(unsigned char flag, const char* fmt, ...) const {
  if (!flag) return;
  TrLineWriter writer = lineWriter.load(std::memory_order_acquire);
  if (!writer) return;
  va_list args;
  va_start(args, fmt);
  writer(file, line, fmt, args);
  va_end(args);
}
