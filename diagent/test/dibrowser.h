// The browser's side of the sign-on for the agent's tests: the challenge it
// computes (DES-56, as the stand-in server's sessions use) and the verbs of
// each sign-on step, sent and read over a test client connection. Not a
// deliverable.
#pragma once

#include <string>
#include <vector>

#include "diagent/test/diclient.h"

namespace ditest {

// One party's challenge: first() is E_P(S | V) with P the key of the
// upper-cased password, third() checks that the answer deciphers under S to
// V | Y and gives E_S(Y); seal() enciphers a verifier under S.
class Challenge {
 public:
  std::string first(const std::string& password);
  std::string third(const std::string& answer);
  std::string seal(const std::string& text) const;
  // Whether the last answer carried V back.
  bool answerOk() const { return answerOk_; }

 private:
  unsigned char s_[8] = {}, v_[8] = {};
  bool answerOk_ = false;
};

// The browser's verbs.
std::string identifyVerb(bool standAlone);
std::string signOnVerb(const std::string& id, const std::string& token = "",
                       const std::string& cert = "");
std::string signOnAuthVerb(const std::string& msg);
std::string signOnAuthExVerb(const std::string& nodeMsg, const std::string& userMsg);
std::string beginVerUpdVerb();
std::string verUpdVerb(const std::string& oldVer, const std::string& newVer);
std::string pingVerb();

// Connects c to the agent's port, identifies (standAlone as identifyVerb
// takes it) and signs on as id by the token: empty when every step went
// through, else the step that failed.
std::string connectAndSignOn(Client& c, int port, const std::string& token,
                             bool standAlone = false, const std::string& id = "anyone");

// Sends diBeginTxn and the request, then reads every verb up to the closing
// diEndTxn (or until a read waits ms in vain).
std::vector<Received> askInTransaction(Client& c, const std::string& request, int ms = 10000);

// Fields of the agent's answers.
constexpr unsigned kIdentifyRespResult = 117;  // u16
constexpr unsigned kSignOnRespResult = 18;     // u16
constexpr unsigned kSignOnRespAuthority = 26;  // u16
constexpr unsigned kAuthResultResult = 21;     // u8
constexpr unsigned kAuthResultExNode = 28;     // u8
constexpr unsigned kAuthResultExUser = 29;     // u8
constexpr unsigned kVerUpdRespResult = 14;     // u16
// An authentication message of the agent's diSignOnAuth (Ex: which one).
std::string authMessage(const Received& r, unsigned which = 0);

}  // namespace ditest
