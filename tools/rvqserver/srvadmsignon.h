// The stand-in server's administrator sign-on on a signed-on node session:
// a web client agent names its browser user with SignOnAsAdmin inside a
// transaction it opened, then relays the browser's challenge exchange. One
// object per connection, used by its thread; the key tables take the store's
// lock.
//
//   BeginTxn, SignOnAsAdmin    SignOnAsAdminResp: the administrator's
//                              authority (--authority, default 2), the
//                              profile's authentication, result 0; 3 for an
//                              unknown administrator or a token (this server
//                              takes none)
//   SignOnAuth twice           the administrator's challenge (the node's when
//                              the administrator is unknown: the browser user
//                              is the node itself), then AuthResult
//   SignOnAuthEx twice         with capability 10 and a node session of type
//                              4 or 5: the node's and the administrator's
//                              challenges, then AuthResultEx carrying the
//                              browser's session key under the node session's
//   then EndTxn (vote 1)       closes the transaction when the administrator
//                              was accepted, or the node was and no password
//                              of the administrator has expired; otherwise
//                              the server drops it unanswered (the agent reads
//                              nothing more), and an administrator whose
//                              password expired may change it next: BeginTxn,
//                              VerUpd under the browser's key, EndTxn
// The challenge is that of srvauth.h; the profile's adminauthresult overrides
// its results.
#pragma once

#include <cstdio>
#include <string>

#include "tools/rvqserver/srvauth.h"

class SrvStore;
struct SrvAnswer;
struct SrvProfile;
struct SrvVerb;

constexpr unsigned short SRV_ADMIN_AUTHORITY_DEFAULT = 2;

// Stores the administrator's authority (name upper-cased): 0; RC_INVALID_PARM
// for a bad name; RC_UNKNOWN_ERROR when the inventory refuses it.
int srvSetAdminAuthority(SrvStore& store, const std::string& name, unsigned short authority);
// The stored authority, SRV_ADMIN_AUTHORITY_DEFAULT when none was stored.
unsigned short srvAdminAuthority(SrvStore& store, const std::string& name);
// "--authority N": 0 to 65535 into *out; false otherwise.
bool srvParseAuthority(const std::string& text, unsigned short* out);
// "--add-admin NAME --authority N" after the key is stored: 0, or 1 with the
// reason written to log.
int srvStoreAdminAuthority(const std::string& dataDir, const std::string& name,
                           const std::string& authority, FILE* log);

class SrvAdminSignOn {
 public:
  SrvAdminSignOn(SrvStore* store, const SrvProfile& profile) : store_(store), profile_(profile) {}
  ~SrvAdminSignOn() {
    reset();
    dropPendingChange();
  }
  SrvAdminSignOn(const SrvAdminSignOn&) = delete;
  SrvAdminSignOn& operator=(const SrvAdminSignOn&) = delete;

  // SignOnAsAdmin always; the challenge verbs once SignOnAsAdmin was answered.
  bool handles(unsigned code) const;
  // Answers one verb of the node session signOn. 0 (*txnClosed when the
  // closing EndTxn went out); RC_SESSION_FAILURE with *why for a verb out of
  // order or of a bad layout; a send failure's code.
  int handle(const SrvVerb& verb, const SrvAnswer& out, const SrvSignOn& signOn, bool* txnClosed,
             std::string* why);
  void reset();
  // The administrator whose password the relay found expired, and the
  // browser's key for the change; false when there is none.
  bool pendingChange(std::string* admin, unsigned char* key) const;
  void dropPendingChange();

 private:
  struct Party {
    bool active = false;
    unsigned char s[SRV_KEY_LEN] = {};
    unsigned char y[SRV_KEY_LEN] = {};
  };
  enum class Step { none, challenge, response };
  int signOnAsAdmin(const SrvVerb& verb, const SrvAnswer& out);
  int challenge(const SrvVerb& verb, const SrvAnswer& out, bool extended, std::string* why);
  int response(const SrvVerb& verb, const SrvAnswer& out, bool extended, const SrvSignOn& signOn,
               bool* txnClosed);
  // Deciphers a challenge under the key of who (an administrator or the
  // node) and lays out the answer.
  int open(const std::string& who, bool admin, const std::string& msg, Party* p,
           std::string* answer);
  int check(const std::string& msg, const Party& p) const;

  SrvStore* store_;
  const SrvProfile& profile_;
  Step step_ = Step::none;
  std::string node_;   // the node session's node
  std::string admin_;  // the administrator named, empty when unknown
  Party nodeParty_, adminParty_;
  std::string changeAdmin_;  // pendingChange()
  unsigned char changeKey_[SRV_KEY_LEN] = {};
};
