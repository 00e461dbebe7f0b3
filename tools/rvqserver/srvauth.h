// The stand-in server's sign-on: the nodes' keys and the answers to SignOn,
// SignOnEnhanced(2), SignOnAuth and SignOnAuthEx as the client's readers read
// them. Called by the connection loop while the connection is identified, one
// object per connection; the key table takes the store's lock.
//
// A node keeps the DES key derived (utEncKey) from its upper-cased password
// in the server's character set, never the password. The challenge and
// response run with the client's own cipher object:
//   client  E_P(S | X)          P the key of the password, S session key, X nonce
//   server  E_S(X | Y)          Y the server's nonce
//   client  E_S(Y)              the server checks it, then sends the result verb
// With the extended exchange (capability 10 and session type 4 or 5) each of
// node and user sends and checks its own message; AuthResultEx answers both.
//
// Sign-on exchange, by what the client sends:
//   SignOn                      node sign-on to a server with capability 6:
//                               wait for SignOnEnhanced(2); else SignOnResp
//   SignOnEnhanced(2)           SignOnEResp, then SignOnResp
//   after SignOnResp            authentication off: the result verb at once;
//                               a registration session (type 2): signed on,
//                               no result verb (the node has no key yet)
// An administrator (id type 1) signs on with session type 6, 7, 8 or 10 and
// the key that --add-admin stored; any other session type is an unknown id.
// The user id of a node's extended exchange is checked with an
// administrator's key when it names one, else with the node key of that name.
// SignOnResp's result: 3 for an id without a key (or a registration while
// the profile keeps it closed); 19 while the profile expires the password,
// and the sign-on goes on. The authenticated party's session key stays until
// reset, for the verifiers of a password change (srvpswd.h).
//   SignOnAuth(Ex) twice        the server's answer, then the result verb
#pragma once

#include <cstdio>
#include <string>

#include "tools/rvqserver/srvnodes.h"

class Crypto;
class SrvReply;
class SrvStore;
struct SrvProfile;
struct SrvVerb;

// What the sign-on units share: a name in upper case; a DES cipher object
// for the scope (c is null when none could be made); a built reply finished
// and sent: 0 or the failure.
std::string srvUpper(std::string s);
struct SrvDes {
  Crypto* c;
  SrvDes();
  ~SrvDes();
  SrvDes(const SrvDes&) = delete;
  SrvDes& operator=(const SrvDes&) = delete;
};
int srvSendBuilt(const SrvAnswer& out, SrvReply& r, unsigned code);
// The challenge's answer: msg (16 bytes) is opened under key, its first half
// kept in s; the client's nonce and a new nonce of the server's (kept in y)
// sealed under s go into *answer. Every clear copy is wiped; key is the
// caller's to wipe.
int srvAnswerChallenge(SrvDes& des, const unsigned char* key, const std::string& msg,
                       unsigned char* s, unsigned char* y, std::string* answer);

constexpr unsigned SRV_KEY_LEN = 8;  // the DES-56 key a node keeps

// Stores the key of password for node name (both upper-cased; the password
// converted to charSet first). 0; RC_INVALID_PARM for a name or password
// outside 1 to 64 bytes; RC_UNKNOWN_ERROR when the inventory refuses it.
int srvAddNodeKey(SrvStore& store, const std::string& name, const std::string& password,
                  unsigned char charSet);
// The key of password (1 to 64 bytes, upper-cased, then converted to
// charSet) into key[SRV_KEY_LEN]. 0; RC_INVALID_PARM for a bad length.
int srvPasswordKey(const std::string& password, unsigned char charSet, unsigned char* key);
// Stores key[SRV_KEY_LEN] as the node's (name upper-cased); as srvAddNodeKey.
int srvPutNodeKey(SrvStore& store, const std::string& name, const unsigned char* key);
// Text in the server's character set as ASCII.
std::string srvFromServerSet(std::string s, unsigned char charSet);
// The node's key into key[SRV_KEY_LEN]: true when the node has one.
bool srvNodeKey(SrvStore& store, const std::string& name, unsigned char* key);
// "rvqserver --data DIR --add-node NAME": the password is the first line of
// in. 0, or 1 with the reason written to log.
int srvAddNodeFromStream(const std::string& dataDir, const std::string& name,
                         const std::string& profilePath, FILE* in, FILE* log);
// An administrator's key, kept apart from the nodes' (as srvAddNodeKey and
// srvNodeKey); "--add-admin NAME" as "--add-node NAME".
int srvAddAdminKey(SrvStore& store, const std::string& name, const std::string& password,
                   unsigned char charSet);
bool srvAdminKey(SrvStore& store, const std::string& name, unsigned char* key);
int srvPutAdminKey(SrvStore& store, const std::string& name, const unsigned char* key);
int srvAddAdminFromStream(const std::string& dataDir, const std::string& name,
                          const std::string& profilePath, FILE* in, FILE* log);

class SrvSignOn {
 public:
  SrvSignOn(SrvStore* store, const SrvProfile& profile);
  ~SrvSignOn();
  SrvSignOn(const SrvSignOn&) = delete;
  SrvSignOn& operator=(const SrvSignOn&) = delete;

  static bool handles(unsigned code);
  void reset();
  // Answers one sign-on verb. 0 to go on (*signedOn true once the node is
  // in); RC_SESSION_FAILURE with the reason in *why for a verb out of order
  // or of a bad layout; a send failure's code.
  int handle(const SrvVerb& verb, const SrvAnswer& out, bool* signedOn, std::string* why);
  const std::string& node() const { return node_; }
  unsigned char sessionType() const { return sessType_; }
  // Whether the id signed on as an administrator (id type 1).
  bool administrator() const;
  // Whether verbs above 32,768 bytes may go to the client: its SignOn map
  // keeps mask 0x01 of byte 0 and the profile offers capability 5.
  bool largeVerbs() const;
  // The session key into key[SRV_KEY_LEN] once the session authenticated:
  // true then, false on a session that did not.
  bool sessionKey(unsigned char* key) const;

 private:
  enum class Step { signOn, enhanced, challenge, response, over };
  // SignOnResp's result: the profile's, else 3 for an id without a key
  // (or a registration while it is closed), 19 for an expired password.
  unsigned char signOnResult() const;
  int answerSignOn(const SrvAnswer& out, bool* signedOn);
  int sendSignOnEResp(const SrvAnswer& out);
  int nodeResultAfterExpiry(int nodeResult) const;
  int sendResult(const SrvAnswer& out, int nodeResult, int userResult);
  int challenge(const SrvVerb& verb, const SrvAnswer& out, std::string* why);
  int response(const SrvVerb& verb, const SrvAnswer& out, bool* signedOn, std::string* why);
  bool extended() const;
  // The key of who from the table of the session's id type.
  bool partyKey(const std::string& who, unsigned char* key) const;

  // One party of the challenge: its session key and the server's nonce.
  struct Party {
    bool active = false;
    unsigned char s[SRV_KEY_LEN] = {};
    unsigned char y[SRV_KEY_LEN] = {};
  };
  // Deciphers the party's challenge under its key and lays out the answer.
  int open(const std::string& who, const std::string& msg, Party* p, std::string* answer);
  int check(const std::string& msg, const Party& p) const;
  void wipe();

  SrvStore* store_;
  const SrvProfile& profile_;
  Step step_ = Step::signOn;
  std::string node_;
  std::string user_;
  unsigned char sessType_ = 0;
  unsigned char idType_ = 0;
  unsigned char clientMap0_ = 0;  // byte 0 of the client's SignOn map
  Party nodeParty_, userParty_;
  Party sessKey_;  // the authenticated party's key, kept until reset
};
