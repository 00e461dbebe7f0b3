// Records what a unit writes through the trace seam (lines, log lines, byte
// strings and catalogue message numbers) for the life of the object, and puts
// the trace unit's writers back afterwards. The recording takes its own lock:
// the unit under test may write from another thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/unx/trseam.h"
#include "common/ut/trace.h"

namespace testsupport {

class TraceCapture {
 public:
  struct Nls {
    unsigned msgNum;
    int first;  // the first integer insert
  };

  TraceCapture() {
    self() = this;
    trSetLineWriter(onLine);
    trSetLogWriter(onLog);
    trSetStrWriter(onStr);
    trSetNlsWriter(onNls);
  }
  ~TraceCapture() {
    trSetLineWriter(trVPrintf);
    trSetLogWriter(trVLogPrintf);
    trSetStrWriter(trPrintStr);
    trSetNlsWriter(trVNlsPrintf);
    self() = nullptr;
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  bool traced(const std::string& part) { return has(lines_, part); }
  bool logged(const std::string& part) { return has(logs_, part); }
  // Every line traced so far, in order.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
  }
  size_t logCount() {
    std::lock_guard<std::mutex> g(lock_);
    return logs_.size();
  }
  std::vector<int> strLengths() {
    std::lock_guard<std::mutex> g(lock_);
    return strs_;
  }
  std::vector<Nls> nls() {
    std::lock_guard<std::mutex> g(lock_);
    return nls_;
  }

 private:
  static TraceCapture*& self() {
    static TraceCapture* current = nullptr;
    return current;
  }
  static std::string format(const char* fmt, va_list args) {
    char buf[2048];
    vsnprintf(buf, sizeof buf, fmt, args);
    return buf;
  }
  bool has(const std::vector<std::string>& v, const std::string& part) {
    std::lock_guard<std::mutex> g(lock_);
    for (const std::string& s : v)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
  static int onLine(const char*, unsigned, const char* fmt, va_list args) {
    std::string s = format(fmt, args);
    std::lock_guard<std::mutex> g(self()->lock_);
    self()->lines_.push_back(s);
    return static_cast<int>(s.size());
  }
  static int onLog(const char*, unsigned, unsigned char, const char* fmt, va_list args) {
    std::string s = format(fmt, args);
    std::lock_guard<std::mutex> g(self()->lock_);
    self()->logs_.push_back(s);
    return static_cast<int>(s.size());
  }
  static void onStr(unsigned char*, int len, int) {
    std::lock_guard<std::mutex> g(self()->lock_);
    self()->strs_.push_back(len);
  }
  static int onNls(const char*, unsigned, unsigned msgNum, va_list args) {
    int first = va_arg(args, int);
    std::lock_guard<std::mutex> g(self()->lock_);
    self()->nls_.push_back({msgNum, first});
    return 0;
  }

  std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<std::string> logs_;
  std::vector<int> strs_;
  std::vector<Nls> nls_;
};

}  // namespace testsupport
