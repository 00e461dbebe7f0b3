/*
 * Turns passwords into DES keys, keeps them in the inventory, and uses them to sign a session on.
 * putKey and getKey serve two tables, one for nodes and one for administrators. SrvSignOn advances
 * step_ through SignOn, an optional enhanced sign-on, a challenge and a response, and refuses a
 * verb that does not fit the step. The challenge leaves a client key and a server nonce in a
 * Party; the response is checked against them, and a proven party's key becomes the session key.
 * Profile settings can replace the results sent to the client.
 */
#include "tools/rvqserver/srvauth.h"
#include "tools/rvqserver/srvevents.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/enc/crypto.h"
#include "common/string/cvtcharset.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvpswd.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/srvverb.h"

namespace {

// Run before every read and write of a key; IF NOT EXISTS makes the repetition harmless, so a new
// inventory needs no separate setup.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS node_keys(name TEXT PRIMARY KEY, key BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS admin_keys(name TEXT PRIMARY KEY, key BLOB NOT NULL);";

// Limits names in bytes, and passwords as well.
constexpr unsigned kNameMax = 64;
constexpr unsigned kPlatformMax = 16;
constexpr unsigned char kCharSetEbcdic = 22;
constexpr unsigned kAuthorityFull = 2;
constexpr unsigned kAutoFsRenameNo = 2;
constexpr unsigned kRegOpen = 1, kRegClosed = 2;

// These are capability numbers for srvHasCap, a different range from the session types and id
// types below.
constexpr unsigned kCapSignOnEnhanced = 6;
constexpr unsigned kCapUserid = 10;
constexpr unsigned kCapLargeVerbs = 5;
constexpr unsigned char kClientLargeVerbs = 0x01;  // byte 0 of the client's SignOn map
constexpr unsigned char kIdTypeAdmin = 1, kIdTypeNode = 2;
constexpr unsigned char kTypeOpenReg = 2, kTypeNodeVerifier = 3, kTypeClient = 4,
                        kTypeScheduled = 5, kTypeAdminConsole = 6, kTypeAdminGeneral = 7,
                        kTypeAdminVerifier = 8, kTypeAdminMount = 10;

// The session types an administrator signs on with.
bool isAdminType(unsigned char t) {
  return t == kTypeAdminConsole || t == kTypeAdminGeneral || t == kTypeAdminVerifier ||
         t == kTypeAdminMount;
}

// The two key tables: a node's and an administrator's keys are kept apart,
// so that one name may be both. Constant SQL text, never built from input.
struct KeyTable {
  // Parameter ?1 is the name in both statements; ?2 is the key.
  const char* insert;
  const char* select;
};
// OR REPLACE lets a second insert for the same name change its key instead of failing.
constexpr KeyTable kNodeKeys = {"INSERT OR REPLACE INTO node_keys(name, key) VALUES(?1, ?2)",
                                "SELECT key FROM node_keys WHERE name = ?1"};
constexpr KeyTable kAdminKeys = {"INSERT OR REPLACE INTO admin_keys(name, key) VALUES(?1, ?2)",
                                 "SELECT key FROM admin_keys WHERE name = ?1"};

// SignOnResp results: the id is unknown; the password has expired.
constexpr unsigned char kSignOnUnknown = 3;
constexpr unsigned char kSignOnExpired = 19;

// Result bytes of AuthResult and AuthResultEx.
constexpr int kResultOk = 1;
constexpr int kResultFailed = 2;
constexpr int kResultExpired = 3;

}  // namespace

// Folds only ASCII a to z, whatever the locale. EBCDIC text must be translated first, because its
// letters lie outside that range ('a' is 0x81).
std::string srvUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The result code is dropped: a null c is the sign of failure, and users of this class test it
// before the first call.
SrvDes::SrvDes() {
  int rc = 0;
  c = new_Crypto(CRYPT_TYPE_DES, &rc);
}

SrvDes::~SrvDes() { delete_Crypto(c); }

// A verb that cannot be finished within the session's limit is not sent, and the caller gets the
// code of finish() instead.
int srvSendBuilt(const SrvAnswer& out, SrvReply& r, unsigned code) {
  int rc = r.finish(out.limit);
  return rc == RC_OK ? out.send(code, r.length()) : rc;
}

// The message, deciphered under the password key, holds the client's key s and then its nonce. The
// answer is that nonce followed by a new y, enciphered under s. Only a server with the same
// password key can find s, so the returned nonce proves the server to the client, and y is what
// the client must return.
int srvAnswerChallenge(SrvDes& des, const unsigned char* key, const std::string& msg,
                       unsigned char* s, unsigned char* y, std::string* answer) {
  unsigned char plain[2 * SRV_KEY_LEN] = {};
  uint32_t n = 0;
  // The buffer holds exactly two keys, so a message of any other length, an empty one included, is
  // refused before the cipher runs.
  int rc = msg.size() == sizeof plain
               ? des.c->cipherData(CRYPT_DECRYPT, const_cast<unsigned char*>(key),
                                   reinterpret_cast<uint8_t*>(const_cast<char*>(msg.data())),
                                   sizeof plain, plain, &n)
               : RC_INVALID_PARM;
  if (rc != RC_OK) return rc;
  // s must be saved before the move below, which overwrites the first half of the buffer with the
  // nonce.
  memcpy(s, plain, SRV_KEY_LEN);
  // The answer carries the client's nonce back, then the server's own.
  memmove(plain, plain + SRV_KEY_LEN, SRV_KEY_LEN);
  // A new y for each challenge means that a response recorded from an earlier sign-on does not
  // match this one.
  des.c->utRandKey(y);
  memcpy(plain + SRV_KEY_LEN, y, SRV_KEY_LEN);
  unsigned char sealed[2 * SRV_KEY_LEN];
  rc = des.c->cipherData(CRYPT_ENCRYPT, s, plain, sizeof plain, sealed, &n);
  memset(plain, 0, sizeof plain);
  if (rc == RC_OK) answer->assign(reinterpret_cast<const char*>(sealed), n);
  memset(sealed, 0, sizeof sealed);
  return rc;
}

// Translates byte for byte, so the length stays the same; text in any other character set is
// returned unchanged.
std::string srvFromServerSet(std::string s, unsigned char charSet) {
  if (charSet == kCharSetEbcdic)
    for (char& c : s) c = static_cast<char>(ebcdictoascii[static_cast<unsigned char>(c)]);
  return s;
}

// The password is upper-cased while still ASCII and only then translated, because srvUpper knows
// ASCII letters alone. "secret" and "SECRET" therefore give the same key.
int srvPasswordKey(const std::string& password, unsigned char charSet, unsigned char* key) {
  if (password.empty() || password.size() > kNameMax) return RC_INVALID_PARM;
  std::string text = srvUpper(password);
  if (charSet == kCharSetEbcdic)
    for (char& c : text) c = static_cast<char>(asciitoebcdic[static_cast<unsigned char>(c)]);
  SrvDes des;
  if (des.c == nullptr) return RC_UNKNOWN_ERROR;
  // The derived key lands in a larger scratch buffer, of which the first SRV_KEY_LEN bytes are
  // kept. On failure the caller's key is not touched.
  unsigned char full[16] = {};
  int rc = des.c->utEncKey(reinterpret_cast<uint8_t*>(&text[0]),
                           static_cast<uint32_t>(text.size()), full);
  std::fill(text.begin(), text.end(), '\0');
  if (rc == RC_OK) memcpy(key, full, SRV_KEY_LEN);
  memset(full, 0, sizeof full);
  // Cipher errors are folded into one code, so RC_INVALID_PARM from here means a password of a bad
  // length; addFromStream words its message by that.
  return rc == RC_OK ? RC_OK : RC_UNKNOWN_ERROR;
}

// charSet must be the one the server runs with: the key is derived from the translated bytes, so
// the same password gives another key under another set.
int srvAddNodeKey(SrvStore& store, const std::string& name, const std::string& password,
                  unsigned char charSet) {
  if (name.empty() || name.size() > kNameMax || password.empty() || password.size() > kNameMax)
    return RC_INVALID_PARM;
  unsigned char key[SRV_KEY_LEN] = {};
  int rc = srvPasswordKey(password, charSet, key);
  if (rc == RC_OK) rc = srvPutNodeKey(store, name, key);
  memset(key, 0, sizeof key);
  return rc;
}

namespace {

// Stores under the upper-cased name, whereas getKey searches for the name exactly as given.
// Whoever looks up a key must upper-case first, as SrvSignOn does with its node and user ids.
int putKey(SrvStore& store, const KeyTable& table, const std::string& name,
           const unsigned char* key) {
  if (name.empty() || name.size() > kNameMax) return RC_INVALID_PARM;
  SrvNode node;
  node.name = srvUpper(name);
  int rc = store.withInventory([&](sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, table.insert, -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_bind_text(st, 1, node.name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
              sqlite3_bind_blob(st, 2, key, SRV_KEY_LEN, SQLITE_TRANSIENT) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_DONE;
    // Reached on success and failure alike; when the statement was not prepared st is null, which
    // SQLite accepts here.
    sqlite3_finalize(st);
    return ok ? RC_OK : RC_UNKNOWN_ERROR;
  });
  // The table is recognised by its address, so callers must pass kAdminKeys itself and not a copy.
  // An administrator gets no entry in the node table.
  if (rc != RC_OK || &table == &kAdminKeys) return rc;
  // The node is known to the node query as well.
  std::vector<SrvNode> have;
  // An existing entry is left alone, so giving a node a new key does not reset what else is
  // recorded about it.
  if (SrvNodeTable::find(store, node.name, 0, &have) == RC_OK && !have.empty()) return RC_OK;
  return SrvNodeTable::put(store, node);
}

// True only for a stored key of exactly SRV_KEY_LEN bytes. Otherwise key keeps its previous
// content, so the result must be tested before the key is used.
bool getKey(SrvStore& store, const KeyTable& table, const std::string& name, unsigned char* key) {
  return store.withInventory([&](sqlite3* db) {
           sqlite3_stmt* st = nullptr;
           bool found =
               sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, table.select, -1, &st, nullptr) == SQLITE_OK &&
               sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
               sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) == SRV_KEY_LEN;
           // The blob belongs to the statement, so it has to be copied before the finalize below.
           if (found) memcpy(key, sqlite3_column_blob(st, 0), SRV_KEY_LEN);
           sqlite3_finalize(st);
           // Found is 1 rather than a return code, so any other value from withInventory reads as
           // no key.
           return found ? 1 : 0;
         }) == 1;
}

}  // namespace

int srvPutNodeKey(SrvStore& store, const std::string& name, const unsigned char* key) {
  return putKey(store, kNodeKeys, name, key);
}

bool srvNodeKey(SrvStore& store, const std::string& name, unsigned char* key) {
  return getKey(store, kNodeKeys, name, key);
}

bool srvAdminKey(SrvStore& store, const std::string& name, unsigned char* key) {
  return getKey(store, kAdminKeys, name, key);
}

int srvPutAdminKey(SrvStore& store, const std::string& name, const unsigned char* key) {
  return putKey(store, kAdminKeys, name, key);
}

int srvAddAdminKey(SrvStore& store, const std::string& name, const std::string& password,
                   unsigned char charSet) {
  if (name.empty() || name.size() > kNameMax || password.empty() || password.size() > kNameMax)
    return RC_INVALID_PARM;
  unsigned char key[SRV_KEY_LEN] = {};
  int rc = srvPasswordKey(password, charSet, key);
  if (rc == RC_OK) rc = putKey(store, kAdminKeys, name, key);
  memset(key, 0, sizeof key);
  return rc;
}

namespace {

// Returns 0 or 1 in the manner of an exit status, with the reason in the log. The profile matters
// only for its character set; without a path the default profile's is used.
int addFromStream(const std::string& dataDir, const std::string& name,
                  const std::string& profilePath, FILE* in, FILE* log, bool admin) {
  const char* what = admin ? "--add-admin" : "--add-node";
  SrvLog out(log);
  std::string why;
  SrvProfile profile;
  if (!profilePath.empty() && srvLoadProfile(profilePath.c_str(), &profile, &why) != RC_OK) {
    out.line("profile %s: %s", profilePath.c_str(), why.c_str());
    return 1;
  }
  // Room for 64 bytes, CR, LF and the terminating zero. fgets then takes up to 66 bytes, so an
  // overlong password still has more than 64 after trimming and is refused, not cut to a valid
  // length.
  char line[kNameMax + 3] = {};
  if (fgets(line, sizeof line, in) == nullptr) {
    out.line("%s %s: no password on standard input", what, name.c_str());
    return 1;
  }
  std::string password(line);
  memset(line, 0, sizeof line);
  // Only line ends are removed; trailing blanks belong to the password. A bare newline leaves an
  // empty password, which the key functions refuse.
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
    password.pop_back();
  std::unique_ptr<SrvStore> store;
  int rc = SrvStore::open(dataDir, &store, &why);
  if (rc == RC_OK) {
    rc = admin ? srvAddAdminKey(*store, name, password, profile.charSet)
               : srvAddNodeKey(*store, name, password, profile.charSet);
    if (rc == RC_INVALID_PARM)
      why = admin ? "administrator name and password must have 1 to 64 bytes"
                  : "node name and password must have 1 to 64 bytes";
    else if (rc != RC_OK)
      why = "the inventory refused the node";
  }
  std::fill(password.begin(), password.end(), '\0');
  if (rc != RC_OK) {
    out.line("%s %s: %s", what, name.c_str(), why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int srvAddNodeFromStream(const std::string& dataDir, const std::string& name,
                         const std::string& profilePath, FILE* in, FILE* log) {
  return addFromStream(dataDir, name, profilePath, in, log, false);
}

int srvAddAdminFromStream(const std::string& dataDir, const std::string& name,
                          const std::string& profilePath, FILE* in, FILE* log) {
  return addFromStream(dataDir, name, profilePath, in, log, true);
}

// The store may be null. SignOn then accepts any id unless the profile sets a result, but no key
// is found, so a challenge cannot be answered in a way the client would accept.
SrvSignOn::SrvSignOn(SrvStore* store, const SrvProfile& profile)
    : store_(store), profile_(profile) {}

SrvSignOn::~SrvSignOn() {
  wipe();
  sessKey_ = Party();
}

bool SrvSignOn::handles(unsigned code) {
  return code == VB_SignOn || code == VB_SignOnEnhanced || code == VB_SignOnEnhanced2 ||
         code == VB_SignOnAuth || code == VB_SignOnAuthEx;
}

// Forgets the keys and nonces of the exchange but leaves sessKey_, which outlives it.
void SrvSignOn::wipe() {
  nodeParty_ = Party();
  userParty_ = Party();
}

// There is a key only after a party has proved itself. A session signed on without authentication
// has none, so callers must handle false.
bool SrvSignOn::sessionKey(unsigned char* key) const {
  if (!sessKey_.active) return false;
  memcpy(key, sessKey_.s, SRV_KEY_LEN);
  return true;
}

// Needs both sides: the client's bit in its SignOn map and the server profile's capability.
bool SrvSignOn::largeVerbs() const {
  return (clientMap0_ & kClientLargeVerbs) != 0 && srvHasCap(profile_, kCapLargeVerbs);
}

// Returns to the state before SignOn. Once step_ is over, handle() refuses every verb until this
// is called.
void SrvSignOn::reset() {
  wipe();
  sessKey_ = Party();
  step_ = Step::signOn;
  node_.clear();
  user_.clear();
  sessType_ = idType_ = 0;
  clientMap0_ = 0;
}

bool SrvSignOn::partyKey(const std::string& who, unsigned char* key) const {
  if (store_ == nullptr) return false;
  // An administrator's id is looked up among administrators only, so a node's key of the same name
  // is not used for it.
  if (idType_ == kIdTypeAdmin) return srvAdminKey(*store_, who, key);
  // A user id beside a node that is not the node itself is an
  // administrator's when one has that name (a node's owner signs on so).
  if (who != node_ && srvAdminKey(*store_, who, key)) return true;
  return srvNodeKey(*store_, who, key);
}

bool SrvSignOn::administrator() const { return idType_ == kIdTypeAdmin; }

// Decides the form of the whole exchange: which challenge verb handle() admits and which result
// verb sendResult() builds. It depends on sessType_, so it has meaning only after SignOn was read.
bool SrvSignOn::extended() const {
  return srvHasCap(profile_, kCapUserid) && (sessType_ == kTypeClient || sessType_ == kTypeScheduled);
}

// A case that breaks out of the switch falls to the common out-of-order error at the end; accepted
// verbs return from inside. RC_OK says only that the verb was dealt with, and *signedOn tells
// whether the session is now signed on.
int SrvSignOn::handle(const SrvVerb& verb, const SrvAnswer& out, bool* signedOn,
                      std::string* why) {
  *signedOn = false;
  switch (verb.code) {
    case VB_SignOn:
      if (step_ != Step::signOn) break;
      sessType_ = static_cast<unsigned char>(srvU8Of(verb, "sessType"));
      idType_ = static_cast<unsigned char>(srvU8Of(verb, "idType"));
      {
        // A verb too short to contain the map counts as a map of zero, which means no large verbs.
        const int map = srvFieldOffset(VB_SignOn, "funcMap");
        clientMap0_ = map >= 0 && static_cast<unsigned>(map) < verb.length ? verb.data[map] : 0;
      }
      // Translation comes before upper-casing, as srvUpper works on ASCII. The keys are stored
      // under upper-cased names, so both steps are needed to find them.
      node_ = srvUpper(srvFromServerSet(srvBytesOf(verb, "id"), profile_.charSet));
      if (node_.size() > kNameMax) {
        *why = "the node name is longer than 64 bytes";
        return RC_SESSION_FAILURE;
      }
      // Nothing is sent yet in this case: the SignOn answer is held back until the enhanced verb
      // has brought the user id.
      if (idType_ == kIdTypeNode && srvHasCap(profile_, kCapSignOnEnhanced)) {
        step_ = Step::enhanced;
        return RC_OK;
      }
      return answerSignOn(out, signedOn);
    case VB_SignOnEnhanced:
    case VB_SignOnEnhanced2: {
      if (step_ != Step::enhanced) break;
      user_ = srvUpper(srvFromServerSet(srvBytesOf(verb, "userid"), profile_.charSet));
      if (user_.size() > kNameMax) {
        *why = "the user id is longer than 64 bytes";
        return RC_SESSION_FAILURE;
      }
      // One verb from the client gets two answers, SignOnEResp first and then the held-back
      // SignOnResp.
      int rc = sendSignOnEResp(out);
      return rc == RC_OK ? answerSignOn(out, signedOn) : rc;
    }
    case VB_SignOnAuth:
    case VB_SignOnAuthEx:
      // The plain verb is refused in an extended session and the extended verb in a plain one.
      if ((verb.code == VB_SignOnAuthEx) != extended()) break;
      // Challenge and response arrive under the same verb code; only step_ tells them apart.
      if (step_ == Step::challenge) return challenge(verb, out, why);
      if (step_ == Step::response) return response(verb, out, signedOn, why);
      break;
    default:
      break;
  }
  *why = "not accepted at this step of the sign-on";
  return RC_SESSION_FAILURE;
}

// Mixes profile settings with fixed values. The event vector is sent at its full fixed length,
// filled from the profile's events.
int SrvSignOn::sendSignOnEResp(const SrvAnswer& out) {
  unsigned char events[SRV_EVENT_VECTOR_LEN];
  srvFillEventVector(events, profile_.events);
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_SignOnEResp);
  if (rc == RC_OK) rc = r.setNumber("resultCode", 0);
  if (rc == RC_OK) rc = r.addContent("eventVector", events, sizeof events);
  if (rc == RC_OK) rc = r.setNumber("commTimeout", profile_.commTimeout);
  if (rc == RC_OK) rc = r.setNumber("useridAuths", kAuthorityFull);
  if (rc == RC_OK) rc = r.setNumber("serverAffinityID", 0);
  if (rc == RC_OK) rc = r.setNumber("subfileBackup", profile_.subfileBackup);
  if (rc == RC_OK) rc = r.setNumber("autofsrename", kAutoFsRenameNo);
  if (rc == RC_OK) rc = r.setNumber("protocol", 0);
  if (rc == RC_OK) rc = r.setNumber("maxNumMP", profile_.maxMountPoints);
  return rc == RC_OK ? srvSendBuilt(out, r, VB_SignOnEResp) : rc;
}

// The order decides: a result set in the profile beats everything, and open registration is
// settled before the key lookup because a registering node has no key yet.
unsigned char SrvSignOn::signOnResult() const {
  if (profile_.signOnResult != 0) return profile_.signOnResult;
  // Without records nothing tells a known id from an unknown one.
  if (store_ == nullptr) return 0;
  if (sessType_ == kTypeOpenReg) return profile_.openRegistration ? 0 : kSignOnUnknown;
  // An administrator signs on only with an administrator's session type.
  if (idType_ == kIdTypeAdmin && !isAdminType(sessType_)) return kSignOnUnknown;
  unsigned char key[SRV_KEY_LEN];
  // The key is fetched only to learn whether the id has one; its value is not used.
  const bool known = partyKey(node_, key);
  memset(key, 0, sizeof key);
  if (!known) return kSignOnUnknown;
  // Expiry is reported at this point only in the signOn mode; the auth mode reports it with the
  // authentication result, in nodeResultAfterExpiry().
  if (profile_.expiry == SrvExpiry::signOn && srvPswdExpired(*store_, node_))
    return kSignOnExpired;
  return 0;
}

// Sends SignOnResp and then picks the next step from the result, the session type and the profile.
// The step changes only after the answer was sent.
int SrvSignOn::answerSignOn(const SrvAnswer& out, bool* signedOn) {
  SrvReply r(out.buf, out.capacity);
  const std::string platform = profile_.type.substr(0, kPlatformMax);
  const unsigned char result = signOnResult();
  int rc = r.begin(VB_SignOnResp);
  if (rc == RC_OK) rc = r.addContent("platform", platform.data(), platform.size());
  if (rc == RC_OK) rc = r.setNumber("resultCode", result);
  if (rc == RC_OK)
    rc = r.setNumber("regMethod", profile_.openRegistration ? kRegOpen : kRegClosed);
  if (rc == RC_OK) rc = r.setNumber("compression", profile_.compression);
  if (rc == RC_OK) rc = r.setNumber("archDel", profile_.archDel);
  if (rc == RC_OK) rc = r.setNumber("backDel", profile_.backDel);
  if (rc == RC_OK) rc = r.setNumber("authentication", profile_.authentication);
  if (rc == RC_OK) rc = r.setNumber("txnGroupLimit", profile_.txnGroupLimit);
  if (rc == RC_OK) rc = srvSendBuilt(out, r, VB_SignOnResp);
  if (rc != RC_OK) return rc;
  // An expired password still signs on, so that the client can replace it.
  if (result != 0 && result != kSignOnExpired) {
    // A refused id still returns RC_OK, with *signedOn left false, because the exchange itself
    // went as it should.
    step_ = Step::over;  // the client logs off
    return RC_OK;
  }
  // A registering node has no password yet: it neither proves one nor reads
  // a result verb.
  if (sessType_ == kTypeOpenReg) {
    step_ = Step::over;
    *signedOn = true;
    return RC_OK;
  }
  if (profile_.authentication != 0) {
    step_ = Step::challenge;
    return RC_OK;
  }
  // Without authentication the result verb follows at once.
  step_ = Step::over;
  // With nothing to prove, the node counts as accepted unless its password has expired. The user
  // result is a success only when a user id was named.
  const int nodeResult = nodeResultAfterExpiry(kResultOk);
  rc = sendResult(out, nodeResult, user_.empty() ? kResultFailed : kResultOk);
  if (rc == RC_OK) *signedOn = nodeResult != kResultExpired;
  return rc;
}

// An expired password refuses client sessions; the sessions that change
// passwords go on.
int SrvSignOn::nodeResultAfterExpiry(int nodeResult) const {
  // Only a success can turn into expired. A failed proof stays failed, so a client with a wrong
  // password is not told about the expiry.
  if (nodeResult == kResultOk && profile_.expiry == SrvExpiry::auth && store_ != nullptr &&
      sessType_ != kTypeNodeVerifier && sessType_ != kTypeAdminVerifier &&
      srvPswdExpired(*store_, node_))
    return kResultExpired;
  return nodeResult;
}

// The profile's overrides change only the local copies sent here; a negative value means no
// override. response() works them out again for *signedOn, so a change to the rule must be made in
// both places.
int SrvSignOn::sendResult(const SrvAnswer& out, int nodeResult, int userResult) {
  nfDate now;
  dateLocal(&now);
  SrvReply r(out.buf, out.capacity);
  int rc;
  if (extended()) {
    if (profile_.authResultNode >= 0) nodeResult = profile_.authResultNode;
    if (profile_.authResultUser >= 0) userResult = profile_.authResultUser;
    rc = r.begin(VB_AuthResultEx);
    if (rc == RC_OK) rc = r.setDate("lastAccessNode", now);
    if (rc == RC_OK) rc = r.setDate("lastAccessUserid", now);
    if (rc == RC_OK) rc = r.setNumber("resultCodeNode", static_cast<unsigned>(nodeResult));
    if (rc == RC_OK) rc = r.setNumber("resultCodeUserid", static_cast<unsigned>(userResult));
    return rc == RC_OK ? srvSendBuilt(out, r, VB_AuthResultEx) : rc;
  }
  // The plain form has room for one result, so userResult is not sent.
  if (profile_.authResult >= 0) nodeResult = profile_.authResult;
  rc = r.begin(VB_AuthResult);
  if (rc == RC_OK) rc = r.setDate("lastAccess", now);
  if (rc == RC_OK) rc = r.setNumber("resultCode", static_cast<unsigned>(nodeResult));
  return rc == RC_OK ? srvSendBuilt(out, r, VB_AuthResult) : rc;
}

int SrvSignOn::open(const std::string& who, const std::string& msg, Party* p,
                    std::string* answer) {
  SrvDes des;
  if (des.c == nullptr) return RC_UNKNOWN_ERROR;
  unsigned char key[16] = {};
  // A party without a key cannot answer: a key of its own that no client
  // holds makes the client see a wrong answer.
  if (!partyKey(who, key)) des.c->utRandKey(key);
  const int rc = srvAnswerChallenge(des, key, msg, p->s, p->y, answer);
  memset(key, 0, sizeof key);
  if (rc != RC_OK) return rc;
  // Set last, so a party whose challenge did not open stays inactive and check() refuses it.
  p->active = true;
  return RC_OK;
}

// The client must return y enciphered under s. It can know s only if it put it into the challenge
// under the right password key, so a match proves the password. A missing cipher or a wrong length
// counts as a failed proof.
int SrvSignOn::check(const std::string& msg, const Party& p) const {
  if (!p.active) return kResultFailed;
  if (msg.size() != SRV_KEY_LEN) return kResultFailed;
  SrvDes des;
  if (des.c == nullptr) return kResultFailed;
  unsigned char y[SRV_KEY_LEN];
  uint32_t n = 0;
  unsigned char key[SRV_KEY_LEN];
  // cipherData takes a writable key while the party is const here, so it works on a copy.
  memcpy(key, p.s, sizeof key);
  int rc = des.c->cipherData(CRYPT_DECRYPT, key,
                             reinterpret_cast<uint8_t*>(const_cast<char*>(msg.data())),
                             SRV_KEY_LEN, y, &n);
  memset(key, 0, sizeof key);
  return rc == RC_OK && memcmp(y, p.y, SRV_KEY_LEN) == 0 ? kResultOk : kResultFailed;
}

int SrvSignOn::challenge(const SrvVerb& verb, const SrvAnswer& out, std::string* why) {
  SrvReply r(out.buf, out.capacity);
  if (verb.code == VB_SignOnAuth) {
    std::string answer;
    if (open(node_, srvBytesOf(verb, "authMsg"), &nodeParty_, &answer) != RC_OK) {
      *why = "the challenge is not two keys long";
      return RC_SESSION_FAILURE;
    }
    int rc = r.begin(VB_SignOnAuth);
    if (rc == RC_OK) rc = r.addContent("authMsg", answer.data(), answer.size());
    if (rc != RC_OK) return rc;
    // From here on the next message is taken as the response; a second challenge is not possible
    // without reset().
    step_ = Step::response;
    return srvSendBuilt(out, r, VB_SignOnAuth);
  }
  const std::string nodeMsg = srvBytesOf(verb, "authMsgNode");
  const std::string userMsg = srvBytesOf(verb, "authMsgUserid");
  std::string nodeAnswer, userAnswer;
  // Either message may be missing, but not both. A missing one is answered with an empty field and
  // leaves its party inactive, so that party fails in the response step.
  if ((!nodeMsg.empty() && open(node_, nodeMsg, &nodeParty_, &nodeAnswer) != RC_OK) ||
      (!userMsg.empty() && open(user_, userMsg, &userParty_, &userAnswer) != RC_OK) ||
      (nodeMsg.empty() && userMsg.empty())) {
    *why = "a challenge is not two keys long";
    return RC_SESSION_FAILURE;
  }
  int rc = r.begin(VB_SignOnAuthEx);
  if (rc == RC_OK) rc = r.addContent("authMsgNode", nodeAnswer.data(), nodeAnswer.size());
  if (rc == RC_OK) rc = r.addContent("authMsgUserid", userAnswer.data(), userAnswer.size());
  if (rc != RC_OK) return rc;
  step_ = Step::response;
  return srvSendBuilt(out, r, VB_SignOnAuthEx);
}

int SrvSignOn::response(const SrvVerb& verb, const SrvAnswer& out, bool* signedOn,
                        std::string*) {
  int nodeResult, userResult;
  if (verb.code == VB_SignOnAuth) {
    nodeResult = check(srvBytesOf(verb, "authMsg"), nodeParty_);
    // The plain verb carries no proof for a user, so the user result is a failure from the start.
    userResult = kResultFailed;
  } else {
    nodeResult = check(srvBytesOf(verb, "authMsgNode"), nodeParty_);
    userResult = check(srvBytesOf(verb, "authMsgUserid"), userParty_);
  }
  // Must come before the choice of session key. When the node's password has expired, the user's
  // key is taken if the user proved itself; otherwise sessKey_ stays as it was.
  nodeResult = nodeResultAfterExpiry(nodeResult);
  // The session key stays for the verifiers of a password change.
  if (nodeResult == kResultOk)
    sessKey_ = nodeParty_;
  else if (userResult == kResultOk)
    sessKey_ = userParty_;
  // Runs after the session key was copied out, since it clears both parties.
  wipe();
  // There is one attempt per sign-on: the step is over whether or not the proof held.
  step_ = Step::over;
  int rc = sendResult(out, nodeResult, userResult);
  if (rc != RC_OK) return rc;
  // In the extended form one success is enough: node 2 and user 1 signs on. Overrides count as
  // well, so authResult 1 signs on a plain session whose proof gave 2, and sessionKey() then has
  // no key to give.
  const bool in = extended() ? (profile_.authResultNode >= 0 ? profile_.authResultNode
                                                              : nodeResult) == kResultOk ||
                                   (profile_.authResultUser >= 0 ? profile_.authResultUser
                                                                 : userResult) == kResultOk
                             : (profile_.authResult >= 0 ? profile_.authResult : nodeResult) ==
                                   kResultOk;
  *signedOn = in;
  return RC_OK;
}
