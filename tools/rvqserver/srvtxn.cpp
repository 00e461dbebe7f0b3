/*
 * Answers the transaction verbs of one connection. answer() switches on the verb's code, checks it
 * against the transaction state, builds each reply in the caller's buffer and hands it to send
 * before the next one overwrites it. inTxn_ records that the client has a transaction open, and
 * txn_ holds its store part, which stays null without a store. A query is answered by sendItems()
 * and then closeQuery(), which ends the transaction too, so the client needs a new BeginTxn before
 * its next query.
 */
#include "tools/rvqserver/srvtxn.h"

#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvpolicy.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvstore.h"

namespace {

// The same two values are read as the client's vote and written as the server's.
constexpr unsigned char kCommit = 1;
constexpr unsigned char kAbort = 2;
constexpr unsigned char kNoOptionSet = 2;  // abort reason: nothing matched
constexpr unsigned kEndTxnEnhancedVersion = 1;

// Fixed fields of the verbs read here (offsets from the first header byte).
constexpr unsigned kEtVote = 4;
constexpr unsigned kEtReason = 5;
constexpr unsigned kEteVote = 4;
constexpr unsigned kEteReason = 5;
constexpr unsigned kElEventNum = 4;
constexpr unsigned kElSeverity = 6;
constexpr unsigned kElMsgText = 14;
constexpr unsigned kElVar = 30;

// The reason byte a failed commit is reported with.
unsigned char commitReason(int rc) {
  // The code is narrowed to one byte, so anything outside 1 to 255 is replaced first: 300 would
  // otherwise be cut to 44, a different reason.
  return rc > 0 && rc <= 255 ? static_cast<unsigned char>(rc)
                             : static_cast<unsigned char>(RC_UNKNOWN_ERROR);
}

}  // namespace

SrvTxnVerbs::SrvTxnVerbs(SrvStore* store, const SrvPolicySet& policy, unsigned char confirmResp)
    : store_(store), policy_(policy), confirmResp_(confirmResp) {}

// Defined here because the header only declares SrvTxn, and the unique_ptr needs the complete type
// to delete it.
SrvTxnVerbs::~SrvTxnVerbs() = default;

// The list matches the cases of answer(); a code accepted here without a case there would end in
// RC_SESSION_FAILURE.
bool SrvTxnVerbs::handles(unsigned code) {
  switch (code) {
    case VB_BeginTxn:
    case VB_BeginTxnEnhanced:
    case VB_EndTxn:
    case VB_EndTxnEnhanced:
    case VB_Confirm:
    case VB_PSQry:
    case VB_PSQryEnhanced:
    case VB_OptQry:
    case VB_EventLog:
      return true;
    default:
      return false;
  }
}

void SrvTxnVerbs::end() {
  // Dropping a transaction that was not committed is the rollback. inTxn_ is cleared separately
  // because txn_ is null when there is no store.
  txn_.reset();
  inTxn_ = false;
}

// The server's EndTxn that closes a query: the transaction ends with it.
int SrvTxnVerbs::closeQuery(unsigned char* out, unsigned limit, const Send& send,
                            unsigned char vote, unsigned char reason) {
  // Ends first, so the transaction is closed even when the reply cannot be built or sent.
  end();
  SrvReply r(out, SRV_VERB_LARGE_LIMIT);
  int rc = r.begin(VB_EndTxn);
  if (rc == RC_OK) rc = r.setNumber("vote", vote);
  if (rc == RC_OK) rc = r.setNumber("abortReasonCode", reason);
  if (rc == RC_OK) rc = r.finish(limit);
  if (rc == RC_OK && send(VB_EndTxn, r.length()) != 0) rc = RC_SESSION_FAILURE;
  return rc;
}

int SrvTxnVerbs::sendItems(unsigned code, const char* field,
                           const std::vector<unsigned char>& items, unsigned char* out,
                           unsigned limit, const Send& send, std::string* why) {
  const verbEntry_t* entry = verbFindEntry(code);
  std::vector<std::pair<size_t, size_t>> areas;
  // The order matters: limit must exceed varOffset before the unsigned subtraction, or 100 - 104
  // would wrap to a huge area. All items are split before the first send, so one that is too large
  // fails with nothing sent.
  if (entry == nullptr || limit <= entry->varOffset ||
      !srvSplitItems(items, limit - entry->varOffset, &areas)) {
    *why = "an item does not fit in one verb within the client's limit";
    return RC_INVALID_PARM;
  }
  // Each pair is an offset into items and a length. With no pairs nothing is sent and the result
  // is RC_OK.
  for (const auto& a : areas) {
    SrvReply r(out, SRV_VERB_LARGE_LIMIT);
    int rc = r.begin(code);
    if (rc == RC_OK) rc = r.addContent(field, items.data() + a.first, static_cast<unsigned>(a.second));
    if (rc == RC_OK) rc = r.finish(limit);
    if (rc == RC_OK && send(code, r.length()) != 0) rc = RC_SESSION_FAILURE;
    if (rc != RC_OK) {
      *why = "a query answer could not be sent";
      return rc;
    }
  }
  return RC_OK;
}

int SrvTxnVerbs::answer(unsigned connection, const SrvVerb& verb, unsigned char* out,
                        unsigned limit, const Send& send, std::string* why) {
  const unsigned char* v = verb.data;
  switch (verb.code) {
    case VB_BeginTxn:
    case VB_BeginTxnEnhanced:
      if (inTxn_) {
        *why = "a transaction is open already";
        return RC_SESSION_FAILURE;
      }
      // Set even without a store, so the order of verbs is enforced in that case too.
      inTxn_ = true;
      if (store_ != nullptr) txn_ = store_->begin();
      return RC_OK;

    case VB_EndTxn:
    case VB_EndTxnEnhanced: {
      if (!inTxn_) {
        *why = "no transaction is open";
        return RC_SESSION_FAILURE;
      }
      const bool enhanced = verb.code == VB_EndTxnEnhanced;
      // Both forms keep the vote at byte 4; the reason at byte 5 is one byte in EndTxn and two in
      // EndTxnEnhanced.
      const unsigned char clientVote = v[enhanced ? kEteVote : kEtVote];
      unsigned reason = enhanced ? GetTwo(v + kEteReason) : v[kEtReason];
      // Starts as abort, so only a commit that succeeded can turn it into 1. A client vote of 2
      // with reason 7 is answered with 2 and 7, and commit() is not called.
      unsigned char vote = kAbort;
      const unsigned char forced = forcedReason_;
      forcedReason_ = 0;
      if (clientVote == kCommit && forced != 0) {
        reason = forced;
      } else if (clientVote == kCommit) {
        // Without a store there is nothing to commit, which counts as success.
        const int rc = txn_ ? txn_->commit() : RC_OK;
        vote = rc == RC_OK ? kCommit : kAbort;
        reason = rc == RC_OK ? 0 : commitReason(rc);
      }
      // After commit() and before the reply: a failed send leaves no transaction open.
      end();
      SrvReply r(out, SRV_VERB_LARGE_LIMIT);
      int rc = r.begin(verb.code);
      if (rc == RC_OK) rc = r.setNumber("vote", vote);
      if (rc == RC_OK) rc = r.setNumber("abortReasonCode", reason);
      if (rc == RC_OK && enhanced) rc = r.setNumber("version", kEndTxnEnhancedVersion);
      if (rc == RC_OK) rc = r.finish(limit);
      if (rc == RC_OK && send(verb.code, r.length()) != 0) rc = RC_SESSION_FAILURE;
      if (rc != RC_OK) *why = "the EndTxn answer could not be sent";
      return rc;
    }

    case VB_Confirm: {
      SrvReply r(out, SRV_VERB_LARGE_LIMIT);
      int rc = r.begin(VB_ConfirmResp);
      const unsigned char resp = refuseConfirm_ ? SRV_CONFIRM_NO : confirmResp_;
      refuseConfirm_ = false;
      if (rc == RC_OK) rc = r.setNumber("resp", resp);
      if (rc == RC_OK) rc = r.finish(limit);
      if (rc == RC_OK && send(VB_ConfirmResp, r.length()) != 0) rc = RC_SESSION_FAILURE;
      if (rc != RC_OK) *why = "the ConfirmResp could not be sent";
      return rc;
    }

    case VB_PSQry:
    case VB_PSQryEnhanced:
    case VB_OptQry: {
      if (!inTxn_) {
        *why = "a query outside a transaction";
        return RC_SESSION_FAILURE;
      }
      // Without an option set the whole answer is one EndTxn with vote 2 and reason 2; no
      // OptQryResp precedes it.
      if (verb.code == VB_OptQry && !policy_.hasOptions)
        return closeQuery(out, limit, send, kAbort, kNoOptionSet);
      const bool ps = verb.code != VB_OptQry;
      // A query naming a storage agent gets the set with its LAN-free class.
      const bool viaAgent = verb.code == VB_PSQryEnhanced && !policy_.lanFree.empty();
      int rc = sendItems(ps ? VB_PSQryResp : VB_OptQryResp, ps ? "psData" : "optData",
                         !ps ? policy_.options : viaAgent ? policy_.lanFree : policy_.policy, out,
                         limit, send, why);
      if (rc != RC_OK) {
        // closeQuery() is not reached on this path, so the transaction is ended here and no EndTxn
        // is sent.
        end();
        return rc;
      }
      rc = closeQuery(out, limit, send, kCommit, 0);
      if (rc != RC_OK) *why = "the closing EndTxn could not be sent";
      return rc;
    }

    case VB_EventLog: {
      // Without a store the event is accepted and dropped. EventLog gets no reply in either case.
      if (store_ == nullptr) return RC_OK;
      // The reader checked every descriptor against the verb's length.
      const unsigned off = GetTwo(v + kElMsgText);
      const unsigned len = GetTwo(v + kElMsgText + 2);
      std::string text(reinterpret_cast<const char*>(v + kElVar + off), len);
      // A store transaction of its own, committed at once, apart from any that the client has open
      // in txn_.
      std::unique_ptr<SrvTxn> t = store_->begin();
      t->noteEvent(connection, GetTwo(v + kElEventNum), v[kElSeverity], text);
      const int rc = t->commit();
      if (rc != RC_OK) *why = "the events table refused the event";
      return rc;
    }
  }
  *why = "not a transaction verb";
  return RC_SESSION_FAILURE;
}
