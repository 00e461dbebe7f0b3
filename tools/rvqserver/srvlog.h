// The stand-in server's two outputs: the log (one line per event, to a
// stream, stderr in the program) and the transcript, which, when asked for,
// records every verb in and out in hex to a file of mode 0600. Shared by all
// connection threads; each takes its own lock for one whole line.
//
// Transcript line: "<connection> <in|out> <code as %#x> <length>: <hex bytes>\n"
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class SrvLog {
 public:
  // stream may be null: lines are dropped.
  explicit SrvLog(FILE* stream) : stream_(stream) {}
  void line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::mutex lock_;
  FILE* stream_;
};

class SrvTranscript {
 public:
  SrvTranscript() = default;
  ~SrvTranscript();
  SrvTranscript(const SrvTranscript&) = delete;
  SrvTranscript& operator=(const SrvTranscript&) = delete;

  // Creates or appends to path (no link followed), mode 0600. 0 or -1 with errno.
  int open(const char* path);
  bool on() const { return fd_ >= 0; }
  // Records one verb; nothing while off.
  void verb(unsigned connection, bool in, unsigned code, const unsigned char* data, unsigned len);

 private:
  std::mutex lock_;
  int fd_ = -1;
};
