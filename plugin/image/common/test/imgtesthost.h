// The host service object the image tests hand to the plug-in: the client's
// own, recording the catalogue messages formatted through it and the blocks
// allocated through it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/startup/clientutil.h"

namespace imgtest {

class RecordingUtil : public ClientUtil {
 public:
  using ClientUtil::suNlsprintf;
  int suNlsprintf(char* out, int msgNum, ...) override {
    std::lock_guard<std::mutex> g(m_);
    numbers.push_back(msgNum);
    va_list ap;
    va_start(ap, msgNum);
    const char* first = va_arg(ap, const char*);
    va_end(ap);
    inserts.push_back(first ? first : "");
    if (out) snprintf(out, 256, "message %d: %s", msgNum, first ? first : "");
    return 0;
  }
  void* suMemAlloc(int size) override {
    void* p = ClientUtil::suMemAlloc(size);
    std::lock_guard<std::mutex> g(m_);
    if (p) live.insert(p);
    ++allocations;
    return p;
  }
  void suMemFree(void* p) override {
    {
      std::lock_guard<std::mutex> g(m_);
      live.erase(p);
    }
    ClientUtil::suMemFree(p);
  }
  std::vector<int> numbers;
  std::vector<std::string> inserts;  // the first insert of each message
  std::set<void*> live;
  int allocations = 0;

 private:
  std::mutex m_;
};

}  // namespace imgtest
