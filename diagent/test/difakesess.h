// A stand-in browser (or server) session for the agent's codec and status
// output tests: verbs sent are kept, verbs to receive are queued, attributes
// are remembered, and a failure can be asked of the next send, flush or
// receive. One fake per test; not thread-safe. Not a deliverable.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "diagent/test/diclient.h"

namespace ditest {

class FakeSess {
 public:
  FakeSess() {
    current() = this;
    sess.sessGetBufferP = [](Sess_o*) { return current()->buf.data(); };
    sess.sessSendVerb = [](Sess_o*, unsigned char* v) {
      FakeSess* f = current();
      const unsigned len =
          v[2] == 8 ? (v[8] << 24 | v[9] << 16 | v[10] << 8 | v[11]) : (v[0] << 8 | v[1]);
      if (f->sendRc != 0) return f->sendRc;
      f->sent.emplace_back(reinterpret_cast<char*>(v), len);
      return 0;
    };
    sess.sessFlushVerb = [](Sess_o*) {
      ++current()->flushes;
      return current()->flushRc;
    };
    sess.sessRecvVerb = [](Sess_o*, unsigned char** verb) {
      FakeSess* f = current();
      if (f->recvRc != 0) return f->recvRc;
      if (f->toRecv.empty()) return -50;
      const std::string v = f->toRecv.front();
      f->toRecv.pop_front();
      memcpy(f->buf.data(), v.data(), v.size());
      *verb = f->buf.data();
      return 0;
    };
    sess.sessGetOptions = [](Sess_o*) { return current()->options; };
    sess.sessGetUint8 = [](Sess_o*, unsigned char id) {
      return static_cast<unsigned char>(current()->u8[id]);
    };
    sess.sessSetUint8 = [](Sess_o*, unsigned char id, unsigned char v) { current()->u8[id] = v; };
    sess.sessGetBool = [](Sess_o*, unsigned char id) { return current()->flags[id]; };
    sess.sessSetBool = [](Sess_o*, unsigned char id, int v) {
      current()->flags[id] = v;
      current()->flagLog.push_back(std::to_string(id) + "=" + std::to_string(v));
    };
    sess.sessGetSessKeyNew = [](Sess_o*) { return current()->sessKey; };
  }
  ~FakeSess() { current() = nullptr; }
  FakeSess(const FakeSess&) = delete;
  FakeSess& operator=(const FakeSess&) = delete;

  // A verb placed in the buffer as the state machine leaves a received one.
  void place(const std::string& bytes) { memcpy(buf.data(), bytes.data(), bytes.size()); }
  void place(const Verb& v) { place(v.bytes()); }
  Received last() const { return at(sent.size() - 1); }
  Received at(size_t i) const {
    Received r;
    r.bytes = sent.at(i);
    r.code = r.bytes[2] == 8 ? r.u32(4) : static_cast<unsigned char>(r.bytes[2]);
    return r;
  }

  Sess_o sess{};
  std::vector<unsigned char> buf = std::vector<unsigned char>(1 << 17, 0);
  std::vector<std::string> sent;
  std::deque<std::string> toRecv;
  std::map<int, int> u8, flags;
  std::vector<std::string> flagLog;
  clientOptions* options = nullptr;
  unsigned char* sessKey = nullptr;
  int sendRc = 0, flushRc = 0, recvRc = 0, flushes = 0;

 private:
  static FakeSess*& current() {
    static FakeSess* f = nullptr;
    return f;
  }
};

// diResponse of version 1 with an answer.
inline std::string responseVerb(unsigned answer, unsigned version = 1) {
  return Verb(0x12000, 20).u16(12, version).u16(14, answer).bytes();
}

}  // namespace ditest
