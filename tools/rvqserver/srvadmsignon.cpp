/*
 * Signs an administrator on over a node's session, and keeps the administrators' authority levels
 * in a table of the inventory database. SrvAdminSignOn::handle takes the verbs in a fixed order
 * held in step_: the sign-on names the administrator, challenge answers the browser's challenge
 * and stores what it expects back, and response checks the proof, reports the result and forgets
 * the exchange. Between the verbs the two Party records carry that state, one for the node and one
 * for the administrator. An expired password leaves a pending change, which outlives the exchange
 * until it is dropped or a new sign-on starts.
 */
#include "tools/rvqserver/srvadmsignon.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/enc/crypto.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvauth.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvpswd.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/srvverb.h"

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS admin_authority(name TEXT PRIMARY KEY, level INTEGER NOT NULL);";
constexpr unsigned kNameMax = 64;
constexpr unsigned kCapUserid = 10;
constexpr unsigned char kTypeClient = 4, kTypeScheduled = 5;

// SignOnAsAdminResp results.
constexpr unsigned kAdminOk = 0, kAdminUnknown = 3;
// AuthResult(Ex) results.
constexpr int kResultOk = 1, kResultFailed = 2, kResultExpired = 3;
constexpr unsigned kVoteCommit = 1;

}  // namespace

// Stores the name in upper case, as srvAdminAuthority looks it up, so "Bob" and "BOB" share one
// row. Setting a level again replaces the old one.
int srvSetAdminAuthority(SrvStore& store, const std::string& name, unsigned short authority) {
  if (name.empty() || name.size() > kNameMax) return RC_INVALID_PARM;
  const std::string key = srvUpper(name);
  return store.withInventory([&](sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    // Each step runs only if the one before it worked, and creating the table here lets both
    // functions work on an inventory that has none yet.
    bool ok = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db,
                                 "INSERT OR REPLACE INTO admin_authority(name, level) "
                                 "VALUES(?1, ?2)",
                                 -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
              sqlite3_bind_int(st, 2, authority) == SQLITE_OK && sqlite3_step(st) == SQLITE_DONE;
    // Reached on every path; finalizing a null statement does nothing.
    sqlite3_finalize(st);
    return ok ? RC_OK : RC_UNKNOWN_ERROR;
  });
}

// A missing row and a failed statement both leave -1, which gives the default. A stored 0 is a
// level of its own and is returned as 0.
unsigned short srvAdminAuthority(SrvStore& store, const std::string& name) {
  const std::string key = srvUpper(name);
  const int level = store.withInventory([&](sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    int found = -1;
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT level FROM admin_authority WHERE name = ?1", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      found = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return found;
  });
  return level >= 0 && level <= 0xFFFF ? static_cast<unsigned short>(level)
                                       : SRV_ADMIN_AUTHORITY_DEFAULT;
}

bool srvParseAuthority(const std::string& text, unsigned short* out) {
  char* end = nullptr;
  const long n = strtol(text.c_str(), &end, 10);
  // strtol reads an empty text as 0, hence the separate test. "12a" stops at the a and is refused,
  // and "70000" is out of range; a number too large for long comes back as its limit and is
  // refused with it.
  if (text.empty() || *end != '\0' || n < 0 || n > 0xFFFF) return false;
  *out = static_cast<unsigned short>(n);
  return true;
}

int srvStoreAdminAuthority(const std::string& dataDir, const std::string& name,
                           const std::string& authority, FILE* log) {
  SrvLog out(log);
  unsigned short level = 0;
  // Checked before the store is opened, so a bad value does not touch the data directory.
  if (!srvParseAuthority(authority, &level)) {
    out.line("--authority %s: not 0 to 65535", authority.c_str());
    return 1;
  }
  std::unique_ptr<SrvStore> store;
  std::string why;
  int rc = SrvStore::open(dataDir, &store, &why);
  if (rc == RC_OK) rc = srvSetAdminAuthority(*store, name, level);
  if (rc != RC_OK) {
    out.line("--add-admin %s: the authority was not stored%s%s", name.c_str(),
             why.empty() ? "" : ": ", why.c_str());
    return 1;
  }
  return 0;
}

// The two authentication verbs belong here only while an exchange is under way. At other times the
// answer is false and the caller is free to pass them elsewhere.
bool SrvAdminSignOn::handles(unsigned code) const {
  if (code == VB_SignOnAsAdmin) return true;
  return step_ != Step::none && (code == VB_SignOnAuth || code == VB_SignOnAuthEx);
}

// Leaves both outputs alone when no change is pending. key must have room for SRV_KEY_LEN bytes.
bool SrvAdminSignOn::pendingChange(std::string* admin, unsigned char* key) const {
  if (changeAdmin_.empty()) return false;
  *admin = changeAdmin_;
  memcpy(key, changeKey_, SRV_KEY_LEN);
  return true;
}

void SrvAdminSignOn::dropPendingChange() {
  changeAdmin_.clear();
  memset(changeKey_, 0, sizeof changeKey_);
}

// Ends the exchange but keeps the pending change, because response() records that just before it
// calls this.
void SrvAdminSignOn::reset() {
  step_ = Step::none;
  admin_.clear();
  node_.clear();
  nodeParty_ = Party();
  adminParty_ = Party();
}

// The caller asks handles() first, so an authentication verb arrives here only with a step set.
// *txnClosed becomes true only in response(), once the result has been sent.
int SrvAdminSignOn::handle(const SrvVerb& verb, const SrvAnswer& out, const SrvSignOn& signOn,
                           bool* txnClosed, std::string* why) {
  *txnClosed = false;
  const bool extended = srvHasCap(profile_, kCapUserid) &&
                        (signOn.sessionType() == kTypeClient ||
                         signOn.sessionType() == kTypeScheduled);
  if (verb.code == VB_SignOnAsAdmin) {
    // A new sign-on may come at any step and starts afresh. reset() clears node_, so the node's
    // name has to be set after it.
    reset();
    dropPendingChange();
    node_ = signOn.node();
    return signOnAsAdmin(verb, out);
  }
  // The two-party form is required when the profile has the capability and the session is of type
  // 4 or 5, and refused otherwise.
  if ((verb.code == VB_SignOnAuthEx) != extended) {
    *why = "not the challenge form of this session";
    return RC_SESSION_FAILURE;
  }
  if (step_ == Step::challenge) return challenge(verb, out, extended, why);
  return response(verb, out, extended, signOn, txnClosed);
}

// An unknown administrator gets result 3 and authority 0, but the exchange goes on: admin_ stays
// empty, and the challenge is then the node's to answer.
int SrvAdminSignOn::signOnAsAdmin(const SrvVerb& verb, const SrvAnswer& out) {
  const std::string name = srvUpper(srvFromServerSet(srvBytesOf(verb, "adminName"), profile_.charSet));
  unsigned char key[SRV_KEY_LEN];
  // The key is fetched only to learn whether the administrator exists. known also implies a store,
  // which the authority lookup below relies on.
  const bool known = store_ != nullptr && !name.empty() && name.size() <= kNameMax &&
                     srvAdminKey(*store_, name, key);
  memset(key, 0, sizeof key);
  unsigned result = kAdminOk;
  // A token would sign the administrator on without the challenge: this
  // server takes none.
  if (!known || !srvBytesOf(verb, "adminToken").empty()) result = kAdminUnknown;
  admin_ = result == kAdminUnknown ? "" : name;
  const unsigned short authority =
      result == kAdminUnknown ? 0 : srvAdminAuthority(*store_, name);
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_SignOnAsAdminResp);
  if (rc == RC_OK) rc = r.setNumber("authority", authority);
  if (rc == RC_OK) rc = r.setNumber("authentication", profile_.authentication);
  if (rc == RC_OK) rc = r.setNumber("resultCode", result);
  if (rc == RC_OK) rc = srvSendBuilt(out, r, VB_SignOnAsAdminResp);
  // The browser user proves a password next: the administrator's, or the
  // node's when it is the node itself.
  if (rc == RC_OK) step_ = Step::challenge;
  return rc;
}

// Answers one party's challenge under its stored key. p->s and p->y keep the session key and the
// value that check() compares with the browser's next message; active is set only when that
// worked.
int SrvAdminSignOn::open(const std::string& who, bool admin, const std::string& msg, Party* p,
                         std::string* answer) {
  SrvDes des;
  if (des.c == nullptr) return RC_UNKNOWN_ERROR;
  unsigned char key[16] = {};
  const bool have = store_ != nullptr && !who.empty() &&
                    (admin ? srvAdminKey(*store_, who, key) : srvNodeKey(*store_, who, key));
  // A party without a key gets one no browser holds: its answer is wrong.
  if (!have) des.c->utRandKey(key);
  const int rc = srvAnswerChallenge(des, key, msg, p->s, p->y, answer);
  memset(key, 0, sizeof key);
  if (rc != RC_OK) return rc;
  p->active = true;
  return RC_OK;
}

// The proof holds when the message, deciphered under the party's session key, equals the stored y.
// A party that was never opened fails, as does a message of any other length.
int SrvAdminSignOn::check(const std::string& msg, const Party& p) const {
  if (!p.active || msg.size() != SRV_KEY_LEN) return kResultFailed;
  SrvDes des;
  if (des.c == nullptr) return kResultFailed;
  unsigned char key[SRV_KEY_LEN], y[SRV_KEY_LEN];
  memcpy(key, p.s, sizeof key);
  uint32_t n = 0;
  int rc = des.c->cipherData(CRYPT_DECRYPT, key,
                             reinterpret_cast<uint8_t*>(const_cast<char*>(msg.data())),
                             SRV_KEY_LEN, y, &n);
  memset(key, 0, sizeof key);
  const bool ok = rc == RC_OK && memcmp(y, p.y, SRV_KEY_LEN) == 0;
  memset(y, 0, sizeof y);
  return ok ? kResultOk : kResultFailed;
}

// Moves to the response step only when the answer has been built; a refused challenge leaves the
// step as it was.
int SrvAdminSignOn::challenge(const SrvVerb& verb, const SrvAnswer& out, bool extended,
                              std::string* why) {
  SrvReply r(out.buf, out.capacity);
  if (!extended) {
    std::string answer;
    // The single form has one party: the administrator if the sign-on accepted one, else the node.
    const bool asAdmin = !admin_.empty();
    if (open(asAdmin ? admin_ : node_, asAdmin, srvBytesOf(verb, "authMsg"),
             asAdmin ? &adminParty_ : &nodeParty_, &answer) != RC_OK) {
      *why = "the challenge is not two keys long";
      return RC_SESSION_FAILURE;
    }
    int rc = r.begin(VB_SignOnAuth);
    if (rc == RC_OK) rc = r.addContent("authMsg", answer.data(), answer.size());
    if (rc != RC_OK) return rc;
    step_ = Step::response;
    return srvSendBuilt(out, r, VB_SignOnAuth);
  }
  const std::string nodeMsg = srvBytesOf(verb, "authMsgNode");
  const std::string userMsg = srvBytesOf(verb, "authMsgUserid");
  std::string nodeAnswer, userAnswer;
  // Either message may be empty, but not both. The party of an empty one stays inactive, so its
  // result in response() is a failure unless the profile sets another.
  if ((!nodeMsg.empty() && open(node_, false, nodeMsg, &nodeParty_, &nodeAnswer) != RC_OK) ||
      (!userMsg.empty() && open(admin_, true, userMsg, &adminParty_, &userAnswer) != RC_OK) ||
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

int SrvAdminSignOn::response(const SrvVerb& verb, const SrvAnswer& out, bool extended,
                             const SrvSignOn& signOn, bool* txnClosed) {
  // Turns only a success into "expired": a wrong password is reported as failed even if it is also
  // out of date.
  const auto expiredAfter = [&](int result, const std::string& who) {
    return result == kResultOk && profile_.expiry == SrvExpiry::auth && store_ != nullptr &&
                   !who.empty() && srvPswdExpired(*store_, who)
               ? kResultExpired
               : result;
  };
  nfDate now;
  dateLocal(&now);
  SrvReply r(out.buf, out.capacity);
  int nodeResult, userResult, rc;
  if (!extended) {
    const bool asAdmin = !admin_.empty();
    int result = check(srvBytesOf(verb, "authMsg"), asAdmin ? adminParty_ : nodeParty_);
    result = expiredAfter(result, asAdmin ? admin_ : node_);
    // A value of 0 or more in the profile replaces the outcome, expiry included: 2 makes a right
    // password fail. A negative value leaves it alone.
    if (profile_.adminAuthUser >= 0) result = profile_.adminAuthUser;
    // The single form proves one party: the browser user.
    nodeResult = kResultFailed;
    userResult = result;
    rc = r.begin(VB_AuthResult);
    if (rc == RC_OK) rc = r.setDate("lastAccess", now);
    if (rc == RC_OK) rc = r.setNumber("resultCode", static_cast<unsigned>(result));
  } else {
    nodeResult = expiredAfter(check(srvBytesOf(verb, "authMsgNode"), nodeParty_), node_);
    userResult = expiredAfter(check(srvBytesOf(verb, "authMsgUserid"), adminParty_), admin_);
    if (profile_.adminAuthNode >= 0) nodeResult = profile_.adminAuthNode;
    if (profile_.adminAuthUser >= 0) userResult = profile_.adminAuthUser;
    // The browser's session key of the party it proved, sealed under the
    // node session's own key.
    std::string sealedKey;
    unsigned char sessKey[SRV_KEY_LEN];
    // The administrator comes first, and counts when expired too, since the password change that
    // follows uses the same key. A node counts only on full success.
    const Party* party = userResult == kResultOk || userResult == kResultExpired ? &adminParty_
                         : nodeResult == kResultOk                                ? &nodeParty_
                                                                                  : nullptr;
    // A result forced by the profile can select a party that was never opened; the active test
    // then keeps its empty key out of the reply. Without a sealed key the reply is sent with that
    // field left out.
    if (party != nullptr && party->active && signOn.sessionKey(sessKey)) {
      SrvDes des;
      unsigned char plain[SRV_KEY_LEN], sealed[SRV_KEY_LEN];
      memcpy(plain, party->s, sizeof plain);
      uint32_t n = 0;
      if (des.c != nullptr &&
          des.c->cipherData(CRYPT_ENCRYPT, sessKey, plain, sizeof plain, sealed, &n) == RC_OK)
        sealedKey.assign(reinterpret_cast<const char*>(sealed), n);
      memset(plain, 0, sizeof plain);
      memset(sealed, 0, sizeof sealed);
    }
    memset(sessKey, 0, sizeof sessKey);
    rc = r.begin(VB_AuthResultEx);
    if (rc == RC_OK) rc = r.setDate("lastAccessNode", now);
    if (rc == RC_OK) rc = r.setDate("lastAccessUserid", now);
    if (rc == RC_OK) rc = r.setNumber("resultCodeNode", static_cast<unsigned>(nodeResult));
    if (rc == RC_OK) rc = r.setNumber("resultCodeUserid", static_cast<unsigned>(userResult));
    if (rc == RC_OK && !sealedKey.empty())
      rc = r.addContent("remoteClientSessKey", sealedKey.data(), sealedKey.size());
    std::fill(sealedKey.begin(), sealedKey.end(), '\0');
  }
  // Must come before reset(), which clears both the name and the key. An expired node in the
  // single form records nothing, because the administrator's party is inactive then.
  if (userResult == kResultExpired && adminParty_.active) {
    changeAdmin_ = admin_;
    memcpy(changeKey_, adminParty_.s, SRV_KEY_LEN);
  }
  // Done whether or not the reply was built, so a failure below cannot leave a half-finished
  // exchange.
  reset();
  if (rc == RC_OK) rc = srvSendBuilt(out, r, extended ? VB_AuthResultEx : VB_AuthResult);
  if (rc != RC_OK) return rc;
  // The sign-on's transaction ends answered once the browser user is in and
  // no password change is to follow; else unanswered.
  const bool close =
      userResult == kResultOk || (nodeResult == kResultOk && userResult != kResultExpired);
  *txnClosed = true;
  // With user 2 and node 1 the transaction is closed by a verb; with user 3 and node 1, or both 2,
  // it ends without one. *txnClosed is true either way.
  if (!close) return RC_OK;
  // Builds in the same buffer as the result verb, which therefore has to be sent by now.
  rc = r.begin(VB_EndTxn);
  if (rc == RC_OK) rc = r.setNumber("vote", kVoteCommit);
  return rc == RC_OK ? srvSendBuilt(out, r, VB_EndTxn) : rc;
}
