// A journal-daemon session connection for tests: it takes every verb the
// client writes and reads nothing back.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/ba/pipeline/jnlproto.h"
#include "common/unxsvc/pscomm.h"

namespace txntest {

struct JournalRecorder {
  Comm_p comm{};
  std::vector<std::vector<unsigned char>> verbs;

  JournalRecorder() {
    JournalRecorder* self = this;
    memcpy(comm.methodPriv, &self, sizeof self);
    comm.methods.write = [](Comm_p* c, unsigned char* verb, unsigned len) {
      JournalRecorder* p;
      memcpy(&p, c->methodPriv, sizeof p);
      p->verbs.emplace_back(verb, verb + len);
      return 0;
    };
  }
  JournalRecorder(const JournalRecorder&) = delete;
  JournalRecorder& operator=(const JournalRecorder&) = delete;

  // The event type of every Notify, in order.
  std::vector<uint32_t> events() const {
    std::vector<uint32_t> out;
    for (const auto& v : verbs)
      if (isNotify(v)) out.push_back(word(v, 8));
    return out;
  }
  // "event name" of every Notify, in order.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& v : verbs) {
      if (!isNotify(v)) continue;
      uint16_t len;
      memcpy(&len, &v[32], sizeof len);
      out.push_back(std::to_string(word(v, 8)) + " " +
                    std::string(reinterpret_cast<const char*>(&v[38]), len));
    }
    return out;
  }
  // How many verbs of the kind were written.
  size_t count(unsigned char verb) const {
    size_t n = 0;
    for (const auto& v : verbs) n += v.size() > JNL_OFF_VERB && v[JNL_OFF_VERB] == verb;
    return n;
  }

 private:
  static bool isNotify(const std::vector<unsigned char>& v) {
    return v.size() >= JNL_LEN_NOTIFY && v[JNL_OFF_VERB] == JNL_VERB_NOTIFY;
  }
  static uint32_t word(const std::vector<unsigned char>& v, size_t off) {
    uint32_t x;
    memcpy(&x, &v[off], sizeof x);
    return x;
  }
};

}  // namespace txntest
