// A session for the consumer's tests that records the verbs sent and answers
// each receive with the verb sent last, so an EndTxn comes back as the client
// voted it unless a server vote is scripted for it.
#pragma once

#include <utility>
#include <vector>

#include "common/com/session.h"
#include "common/cu/cutxn.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace txntest {

// A session that records the verbs sent and answers each receive with the
// verb sent last: an EndTxn comes back as the client voted it (commit).
struct EchoSess {
  Sess_o sess{};
  std::vector<unsigned char> buffer = std::vector<unsigned char>(SESS_BUFFER_SIZE);
  std::vector<unsigned char> last;
  std::vector<unsigned> types;  // verb type of each verb sent
  // The server's vote and reason for successive EndTxns; commit after them.
  std::vector<std::pair<unsigned char, unsigned char>> endVotes;
  size_t endsAnswered = 0;
  unsigned short groupLimit = 10;

  EchoSess() {
    sess.priv = reinterpret_cast<sessObjPriv*>(this);
    sess.sessGetBufferP = [](Sess_o* s) { return self(s).buffer.data(); };
    sess.sessSendVerb = [](Sess_o* s, unsigned char* verb) {
      const bool ext = verb[2] == 8;
      const unsigned len = ext ? (unsigned(verb[8]) << 24 | unsigned(verb[9]) << 16 |
                                  unsigned(verb[10]) << 8 | verb[11])
                               : (unsigned(verb[0]) << 8 | verb[1]);
      const unsigned type = ext ? (unsigned(verb[4]) << 24 | unsigned(verb[5]) << 16 |
                                   unsigned(verb[6]) << 8 | verb[7])
                                : verb[2];
      self(s).types.push_back(type);
      self(s).last.assign(verb, verb + len);
      return RC_OK;
    };
    sess.sessRecvVerb = [](Sess_o* s, unsigned char** verb) {
      EchoSess& e = self(s);
      if (!e.types.empty() && e.types.back() == VB_EndTxn && e.endsAnswered < e.endVotes.size()) {
        e.last[CU_ET_VOTE] = e.endVotes[e.endsAnswered].first;
        e.last[CU_ET_REASON] = e.endVotes[e.endsAnswered].second;
        ++e.endsAnswered;
      }
      *verb = e.last.data();
      return RC_OK;
    };
    sess.sessGetUint8 = [](Sess_o*, unsigned char id) -> unsigned char {
      return id == SESS_SERVER_CHARSET ? 21 : 0;
    };
    sess.sessGetUint16 = [](Sess_o* s, unsigned char id) -> unsigned short {
      return id == SESS_TXN_GROUP_LIMIT ? self(s).groupLimit : 0;
    };
    sess.sessTestFuncMap = [](Sess_o*, unsigned) { return 1; };
    sess.sessGetBool = [](Sess_o*, unsigned char) { return 0; };
    sess.sessGetClientType = [](Sess_o*) { return ctCLBackup; };
    sess.sessGetOptions = [](Sess_o*) -> clientOptions* { return nullptr; };
  }
  static EchoSess& self(Sess_o* s) { return *reinterpret_cast<EchoSess*>(s->priv); }
  int count(unsigned type) const {
    int n = 0;
    for (unsigned t : types) n += t == type;
    return n;
  }
};

}  // namespace txntest
