// The bound on what peers that are no clients yet can write to the error
// log. A listener holds one LogBound; each of its session threads enters it
// while its peer is no client (common/com/acceptor.h), and the lines that
// thread logs as a peer's (TRLOGPEER of trace.h, or any log call while a
// LogPeerLine lives) go through it in the log writer: a few a window, each cut to
// LOG_PEER_LINE_CHARS characters, and then one line with the count of those
// left out. Every other line, and every line of a thread that entered no
// bound, is logged as ever; the trace keeps them all. A bound takes its own
// lock for its counts, never while a line is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// Peer lines one bound lets into the log a window, the window, and the
// characters of each that are kept.
constexpr int LOG_PEER_LINES = 5;
constexpr int LOG_PEER_WINDOW_MS = 60000;
constexpr size_t LOG_PEER_LINE_CHARS = 256;

class LogBound {
 public:
  // Steady milliseconds; tests give their own.
  using Clock = int64_t (*)();
  explicit LogBound(int lines = LOG_PEER_LINES, int windowMs = LOG_PEER_WINDOW_MS,
                    Clock clock = nullptr);
  LogBound(const LogBound&) = delete;
  LogBound& operator=(const LogBound&) = delete;

  // One more line: true when it is logged. A line after its window's end
  // opens the next one and puts in *leftOut the lines the one before left
  // out, to be said first; else *leftOut is 0.
  bool admit(unsigned* leftOut);
  // The lines left out and not said yet, which are then said: for the
  // bound's end.
  unsigned takeLeftOut();

 private:
  std::mutex mu_;
  const int lines_;
  const int windowMs_;
  const Clock clock_;
  // Guarded by mu_: the window's start (valid with opened_), the lines it
  // logged and those it left out.
  bool opened_ = false;
  int64_t windowStart_ = 0;
  int logged_ = 0;
  unsigned leftOut_ = 0;
};

// The calling thread's peer lines go through bound from now on (null: none),
// until logBoundLeave; the bound outlives the thread's stay in it.
void logBoundEnter(LogBound* bound);
void logBoundLeave();

// While one lives, what the calling thread logs is a peer's line.
class LogPeerLine {
 public:
  LogPeerLine();
  ~LogPeerLine();
  LogPeerLine(const LogPeerLine&) = delete;
  LogPeerLine& operator=(const LogPeerLine&) = delete;
};

// The bound a line the calling thread logs now goes through: null unless it
// is a peer's line and the thread entered a bound.
LogBound* logBoundOfLine();
