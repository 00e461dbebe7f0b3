// The message units' seam to the logs and the return code.
#include "common/nls/nlsseam.h"

#include <atomic>

namespace {

std::atomic<const NlsLogSink*> logSink{nullptr};
std::atomic<const NlsRcSink*> rcSink{nullptr};

const NlsLogSink* logs() { return logSink.load(std::memory_order_acquire); }
const NlsRcSink* rcs() { return rcSink.load(std::memory_order_acquire); }

}  // namespace

void nlSetLogSink(const NlsLogSink* sink) { logSink.store(sink, std::memory_order_release); }

void nlSetRcSink(const NlsRcSink* sink) { rcSink.store(sink, std::memory_order_release); }

int nlSeamLogMsg(const char* text) {
  const NlsLogSink* s = logs();
  return s != nullptr ? s->logMsg(text) : 0;
}

int nlSeamLogSchedMsg(char* text) {
  const NlsLogSink* s = logs();
  return s != nullptr ? s->logSchedMsg(text) : 0;
}

void nlSeamResetErrorLogName(char* name) {
  if (const NlsLogSink* s = logs()) s->resetErrorLogName(name);
}

void nlSeamLogInit() {
  if (const NlsLogSink* s = logs()) s->logInit();
}

void nlSeamLogTerm() {
  if (const NlsLogSink* s = logs()) s->logTerm();
}

void nlSeamRaiseProgramRc(int msgNum) {
  if (const NlsRcSink* s = rcs()) s->raiseProgramRc(msgNum);
}

void nlSeamRaiseInstanceRc(int msgNum) {
  if (const NlsRcSink* s = rcs()) s->raiseInstanceRc(msgNum);
}
