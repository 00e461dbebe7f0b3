/*
 * Holds at most one password request per transaction and settles it when the transaction ends.
 * take or takeForAdmin checks the request at once and leaves the outcome in reason_ and the new
 * key in newKey_; endTxn then stores that key if the client votes commit, answers, and clears the
 * state through forget. A refused request is therefore not an error of the session: it stays
 * pending and the client learns the reason from the EndTxn answer. Stored keys are also noted in
 * the changed_keys table, which srvPswdExpired reads.
 */
#include "tools/rvqserver/srvpswd.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "common/enc/crypto.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvrules.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/srvverb.h"

namespace {

// The nodes whose key a password change or a registration stored.
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS changed_keys(name TEXT PRIMARY KEY);";

constexpr unsigned kPswdMax = 64;
constexpr unsigned char kTypeOpenReg = 2;
constexpr unsigned char kVoteCommit = 1, kVoteAbort = 2;
// The abort reason of a wrong old verifier: the client's "password wrong".
constexpr unsigned kReasonWrongPassword = RC_AUTH_FAILURE;

// Overwrites the characters but keeps the length; an empty string is fine.
void wipeText(std::string* s) { std::fill(s->begin(), s->end(), '\0'); }

// The table is created on first use, and OR IGNORE lets a second change by the same name succeed
// without a duplicate row.
int markChanged(SrvStore& store, const std::string& name) {
  return store.withInventory([&](sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO changed_keys(name) VALUES(?1)", -1,
                                 &st, nullptr) == SQLITE_OK &&
              sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_DONE;
    // Reached on failure too: finalizing a null statement does nothing, so st needs no check.
    sqlite3_finalize(st);
    return ok ? RC_OK : RC_UNKNOWN_ERROR;
  });
}

}  // namespace

// The lambda gives 0 when a row for the node exists and 1 otherwise, so a failing statement also
// reads as expired.
bool srvPswdExpired(SrvStore& store, const std::string& node) {
  return store.withInventory([&](sqlite3* db) {
           sqlite3_stmt* st = nullptr;
           bool changed =
               sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "SELECT 1 FROM changed_keys WHERE name = ?1", -1, &st,
                                  nullptr) == SQLITE_OK &&
               sqlite3_bind_text(st, 1, node.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
               sqlite3_step(st) == SQLITE_ROW;
           sqlite3_finalize(st);
           return changed ? 0 : 1;
         }) == 1;
}

bool SrvPswd::handles(unsigned code) { return code == VB_VerUpd || code == VB_OpenReg; }

// Returns to the state before any request. It also runs from the destructor, so a key still
// waiting for its commit does not stay in memory.
void SrvPswd::forget() {
  pending_ = false;
  reason_ = 0;
  admin_ = false;
  name_.clear();
  memset(newKey_, 0, sizeof newKey_);
}

// RC_OK means only that the request was taken, not that it was accepted; the verdict is in
// reason_. A second request is turned away before it can alter the first one's name or key.
int SrvPswd::take(const SrvVerb& verb, const SrvSignOn& session, std::string* why) {
  if (pending_) {
    *why = "a second password request in one transaction";
    return RC_SESSION_FAILURE;
  }
  pending_ = true;
  name_ = session.node();
  admin_ = session.administrator();
  unsigned char sessKey[SRV_KEY_LEN];
  const bool authenticated = session.sessionKey(sessKey);
  // A null key tells verUpd that the session did not authenticate, and that the verifiers are
  // plain text.
  reason_ = verb.code == VB_VerUpd ? verUpd(verb, authenticated ? sessKey : nullptr)
                                   : openReg(verb, session);
  memset(sessKey, 0, sizeof sessKey);
  // A refused request must leave no usable key behind, even if one was partly derived.
  if (reason_ != 0) memset(newKey_, 0, sizeof newKey_);
  return RC_OK;
}

// No SrvSignOn is at hand here, so the name and key come from the caller, and admin_ is set so
// that the key is looked up and stored among the administrators'.
int SrvPswd::takeForAdmin(const SrvVerb& verb, const std::string& admin,
                          const unsigned char* key, std::string* why) {
  if (pending_ || verb.code != VB_VerUpd) {
    *why = pending_ ? "a second password request in one transaction"
                    : "only a password change follows a relayed sign-on";
    return RC_SESSION_FAILURE;
  }
  pending_ = true;
  name_ = admin;
  admin_ = true;
  reason_ = verUpd(verb, key);
  if (reason_ != 0) memset(newKey_, 0, sizeof newKey_);
  return RC_OK;
}

bool SrvPswd::verifierText(const std::string& sent, const unsigned char* key,
                           std::string* text) const {
  // Accepts 1 to 64 bytes as sent; outside that range *text is left as it was.
  if (sent.empty() || sent.size() > kPswdMax) return false;
  text->assign(sent.size(), '\0');
  if (key != nullptr) {
    int rc = 0;
    Crypto* c = new_Crypto(CRYPT_TYPE_DES, &rc);
    if (c == nullptr) return false;
    // The cipher is handed a local copy of the key, which is wiped as soon as the call returns.
    unsigned char k[SRV_KEY_LEN];
    memcpy(k, key, sizeof k);
    uint32_t n = 0;
    rc = c->cipherData(CRYPT_DECRYPT, k, reinterpret_cast<uint8_t*>(const_cast<char*>(sent.data())),
                       static_cast<uint32_t>(sent.size()),
                       reinterpret_cast<uint8_t*>(&(*text)[0]), &n);
    memset(k, 0, sizeof k);
    delete_Crypto(c);
    // The deciphered text must be exactly as long as what was sent; anything else counts as a
    // failure, and the partial text is wiped.
    if (rc != RC_OK || n != sent.size()) {
      wipeText(text);
      return false;
    }
  } else {
    memcpy(&(*text)[0], sent.data(), sent.size());
  }
  *text = srvFromServerSet(*text, profile_.charSet);
  return true;
}

// Returns 0 with newKey_ filled, or the reason for refusal. The old verifier is judged first, and
// the new one is looked at only if that passed.
int SrvPswd::verUpd(const SrvVerb& verb, const unsigned char* key) {
  if (store_ == nullptr) return SRV_REASON_FAILED;
  const bool authenticated = key != nullptr;
  std::string oldSent = srvBytesOf(verb, "oldVerifier");
  std::string newSent = srvBytesOf(verb, "newVerifier");
  std::string text;
  unsigned reason = 0;
  // Without the old verifier only an authenticated session may set one.
  if (oldSent.empty()) {
    // A profile with authentication 0 lets even an unauthenticated session set a password without
    // the old one.
    if (!authenticated && profile_.authentication != 0) reason = kReasonWrongPassword;
  } else {
    unsigned char stored[SRV_KEY_LEN], given[SRV_KEY_LEN];
    const bool have = admin_ ? srvAdminKey(*store_, name_, stored)
                             : srvNodeKey(*store_, name_, stored);
    // The checks run in this order so that stored and given are compared only once both have been
    // filled.
    if (!have || !verifierText(oldSent, key, &text) ||
        srvPasswordKey(text, profile_.charSet, given) != RC_OK ||
        memcmp(stored, given, SRV_KEY_LEN) != 0)
      reason = kReasonWrongPassword;
    memset(stored, 0, sizeof stored);
    memset(given, 0, sizeof given);
    wipeText(&text);
  }
  if (reason == 0 && (!verifierText(newSent, key, &text) ||
                      srvPasswordKey(text, profile_.charSet, newKey_) != RC_OK))
    reason = SRV_REASON_FAILED;
  wipeText(&text);
  wipeText(&oldSent);
  wipeText(&newSent);
  return reason;
}

int SrvPswd::openReg(const SrvVerb& verb, const SrvSignOn& session) {
  if (store_ == nullptr || !profile_.openRegistration || session.sessionType() != kTypeOpenReg)
    return SRV_REASON_FAILED;
  unsigned char have[SRV_KEY_LEN];
  // Only whether a key exists matters here, so the key itself is wiped straight away. A known node
  // must change its password through VerUpd instead.
  const bool known = srvNodeKey(*store_, name_, have);
  memset(have, 0, sizeof have);
  if (known) return SRV_REASON_FAILED;
  // The registration carries the password as text by its layout.
  std::string sent = srvBytesOf(verb, "verifier");
  std::string text;
  unsigned reason = verifierText(sent, nullptr, &text) &&
                            srvPasswordKey(text, profile_.charSet, newKey_) == RC_OK
                        ? 0
                        : SRV_REASON_FAILED;
  wipeText(&text);
  wipeText(&sent);
  return reason;
}

int SrvPswd::endTxn(const SrvVerb& verb, const SrvAnswer& out) {
  // On a commit vote the reason is the one kept from the request; on any other vote the client's
  // own abort reason is echoed back.
  unsigned reason = srvU8Of(verb, "vote") == kVoteCommit ? reason_
                                                         : srvU8Of(verb, "abortReasonCode");
  if (srvU8Of(verb, "vote") == kVoteCommit && reason == 0 &&
      ((admin_ ? srvPutAdminKey(*store_, name_, newKey_) : srvPutNodeKey(*store_, name_, newKey_)) !=
           RC_OK ||
       markChanged(*store_, name_) != RC_OK))
    reason = SRV_REASON_FAILED;
  const bool committed = srvU8Of(verb, "vote") == kVoteCommit && reason == 0;
  // The state is cleared before the answer is built, so a failing send cannot leave the request
  // pending for the next transaction.
  forget();
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_EndTxn);
  if (rc == RC_OK) rc = r.setNumber("vote", committed ? kVoteCommit : kVoteAbort);
  if (rc == RC_OK) rc = r.setNumber("abortReasonCode", committed ? 0 : reason);
  if (rc == RC_OK) rc = r.finish(out.limit);
  return rc == RC_OK ? out.send(VB_EndTxn, r.length()) : rc;
}
