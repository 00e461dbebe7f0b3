// The trace seam: the flag bytes and the call-site object's entry into the
// installed line writer.
#include "common/unx/trseam.h"

#include <atomic>

#define TR_CLASS(name, var, comm) TrFlag var{0};
#include "common/unx/trclasses.def"
#undef TR_CLASS

namespace {
// Set once the trace object exists; read by every tracing thread.
std::atomic<TrLineWriter> lineWriter{nullptr};
}  // namespace

void trSetLineWriter(TrLineWriter writer) { lineWriter.store(writer, std::memory_order_release); }

void TRACE_Fkt::operator()(unsigned char flag, const char* fmt, ...) const {
  if (!flag) return;
  TrLineWriter writer = lineWriter.load(std::memory_order_acquire);
  if (!writer) return;
  va_list args;
  va_start(args, fmt);
  writer(file, line, fmt, args);
  va_end(args);
}
