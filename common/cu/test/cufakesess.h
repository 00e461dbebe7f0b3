// A session object with only the slots the verb layer calls, for the verb
// layer's tests and benchmarks: a send buffer, the attributes the text
// conversion reads, the verbs sent, and one verb to hand to the next receive.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/unx/rcodes.h"

namespace cutest {

struct FakeSess {
  Sess_o sess{};
  std::vector<unsigned char> buffer = std::vector<unsigned char>(SESS_BUFFER_SIZE);
  bool noBuffer = false;
  unsigned char serverCS = 21;
  bool asNodeActive = false;
  bool largeBuffers = false;  // the peer takes verbs of up to 1 MiB, not 32 KiB
  unsigned char idType = 0;
  cliType_t clientType = ctCLBackup;
  std::vector<std::string> sent;  // each verb sent, its total length of bytes
  std::vector<unsigned char> toRecv;
  int recvRc = RC_OK;

  FakeSess() {
    sess.priv = reinterpret_cast<sessObjPriv*>(this);
    sess.sessGetBufferP = [](Sess_o* s) { return self(s).noBuffer ? nullptr : self(s).buffer.data(); };
    sess.sessSendVerb = [](Sess_o* s, unsigned char* verb) {
      unsigned len = verb[2] == 8 ? (unsigned(verb[8]) << 24 | unsigned(verb[9]) << 16 |
                                     unsigned(verb[10]) << 8 | verb[11])
                                  : (unsigned(verb[0]) << 8 | verb[1]);
      self(s).sent.emplace_back(reinterpret_cast<char*>(verb), len);
      return RC_OK;
    };
    sess.sessRecvVerb = [](Sess_o* s, unsigned char** verb) {
      if (self(s).recvRc != RC_OK) return self(s).recvRc;
      *verb = self(s).toRecv.data();
      return RC_OK;
    };
    sess.sessGetUint8 = [](Sess_o* s, unsigned char id) -> unsigned char {
      if (id == SESS_SERVER_CHARSET) return self(s).serverCS;
      if (id == SESS_ID_TYPE) return self(s).idType;
      return 0;
    };
    sess.sessGetBool = [](Sess_o* s, unsigned char id) -> int {
      if (id == SESS_LARGE_BUFFERS) return self(s).largeBuffers ? 1 : 0;
      return id == SESS_ASNODE_ACTIVE && self(s).asNodeActive;
    };
    sess.sessGetClientType = [](Sess_o* s) { return self(s).clientType; };
  }
  FakeSess(const FakeSess&) = delete;
  FakeSess& operator=(const FakeSess&) = delete;

  Sess_o* s() { return &sess; }
  static FakeSess& self(Sess_o* s) { return *reinterpret_cast<FakeSess*>(s->priv); }
};

inline std::string bytes(std::initializer_list<unsigned char> b) {
  return std::string(b.begin(), b.end());
}

}  // namespace cutest
