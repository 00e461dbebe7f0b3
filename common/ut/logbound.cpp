// The bound on the error-log lines of peers that are no clients yet.
#include "common/ut/logbound.h"

#include <chrono>

namespace {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The bound the calling thread entered, and how many LogPeerLine it is in.
thread_local LogBound* enteredBound = nullptr;
thread_local int peerLineDepth = 0;

}  // namespace

LogBound::LogBound(int lines, int windowMs, Clock clock)
    : lines_(lines), windowMs_(windowMs), clock_(clock != nullptr ? clock : steadyMs) {}

bool LogBound::admit(unsigned* leftOut) {
  const int64_t now = clock_();
  std::lock_guard<std::mutex> hold(mu_);
  *leftOut = 0;
  if (!opened_ || now - windowStart_ >= windowMs_) {
    *leftOut = leftOut_;
    opened_ = true;
    windowStart_ = now;
    logged_ = 0;
    leftOut_ = 0;
  }
  if (logged_ < lines_) {
    ++logged_;
    return true;
  }
  ++leftOut_;
  return false;
}

unsigned LogBound::takeLeftOut() {
  std::lock_guard<std::mutex> hold(mu_);
  const unsigned n = leftOut_;
  leftOut_ = 0;
  return n;
}

void logBoundEnter(LogBound* bound) { enteredBound = bound; }

void logBoundLeave() { enteredBound = nullptr; }

LogPeerLine::LogPeerLine() { ++peerLineDepth; }

LogPeerLine::~LogPeerLine() { --peerLineDepth; }

LogBound* logBoundOfLine() { return peerLineDepth > 0 ? enteredBound : nullptr; }
