// The stand-in server's password changes and open registration: VerUpd and
// OpenReg inside a server transaction, answered by the EndTxn that closes it.
// Owned by its connection and used by its thread; the key table takes the
// store's lock.
//
//   BeginTxn, VerUpd, EndTxn   the old verifier (when sent) must give the
//                              stored key; the new key is stored at commit
//   BeginTxn, OpenReg, EndTxn  a registration session (type 2) of an unknown
//                              node, registration open: its key is stored
// A refused request ends with EndTxn vote 2 and the reason: 137 for a wrong
// old verifier, 1 otherwise. Verifiers are deciphered under the session key
// when the session authenticated, else taken as server-character-set text;
// only keys are kept, the texts are wiped at once and never logged.
#pragma once

#include <string>

#include "tools/rvqserver/srvauth.h"

class SrvStore;
struct SrvProfile;
struct SrvVerb;

// Whether the node's password still is the one it was added with: no
// VerUpd or OpenReg has stored a key for it since.
bool srvPswdExpired(SrvStore& store, const std::string& node);

class SrvPswd {
 public:
  SrvPswd(SrvStore* store, const SrvProfile& profile) : store_(store), profile_(profile) {}
  ~SrvPswd() { forget(); }
  SrvPswd(const SrvPswd&) = delete;
  SrvPswd& operator=(const SrvPswd&) = delete;

  static bool handles(unsigned code);
  // Takes VerUpd or OpenReg of the signed-on session; the outcome waits for
  // the EndTxn. RC_SESSION_FAILURE with *why for a second request in one
  // transaction.
  int take(const SrvVerb& verb, const SrvSignOn& session, std::string* why);
  // Takes VerUpd for an administrator that a web agent's relay signed on on
  // another session, its verifiers under key[SRV_KEY_LEN].
  int takeForAdmin(const SrvVerb& verb, const std::string& admin, const unsigned char* key,
                   std::string* why);
  // Answers the closing EndTxn: stores the key when the client voted commit
  // and the request was sound. 0, or a send failure's code.
  int endTxn(const SrvVerb& verb, const SrvAnswer& out);
  // Drops a request whose transaction did not end (the connection closed).
  void forget();
  bool pending() const { return pending_; }

 private:
  // key: the session key the verifiers are under, null when none.
  int verUpd(const SrvVerb& verb, const unsigned char* key);
  int openReg(const SrvVerb& verb, const SrvSignOn& session);
  // A verifier's text (deciphered when key is set) into *text.
  bool verifierText(const std::string& sent, const unsigned char* key, std::string* text) const;

  SrvStore* store_;
  const SrvProfile& profile_;
  bool pending_ = false;
  unsigned reason_ = 0;  // 0: newKey_ goes to name_ at commit
  std::string name_;
  bool admin_ = false;  // name_ is an administrator's: the key is kept with theirs
  unsigned char newKey_[SRV_KEY_LEN] = {};
};
