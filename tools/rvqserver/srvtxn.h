// The verbs a signed-on connection of the stand-in server answers inside and
// around server transactions: BeginTxn and BeginTxnEnhanced open one (one
// store transaction, one commit), EndTxn and EndTxnEnhanced close it with the
// server's vote; PSQry, PSQryEnhanced and OptQry, inside a transaction,
// get the policy set (the LAN-free set for PSQryEnhanced) or the option set
// as PSQryResp or OptQryResp blocks split within the client's limit, and the
// closing EndTxn; Confirm gets ConfirmResp yes, or no when the
// profile says so; EventLog goes into the events table. Owned by its
// connection and used by its thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvverb.h"

class SrvStore;
class SrvTxn;
struct SrvPolicySet;

class SrvTxnVerbs {
 public:
  // Writes the reply of code and length that lies in the connection's
  // reply buffer: 0, or -1 on failure.
  using Send = std::function<int(unsigned code, unsigned length)>;

  // store may be null (nothing recorded); policy outlives the object;
  // confirmResp is ConfirmResp's resp (SRV_CONFIRM_YES or SRV_CONFIRM_NO).
  SrvTxnVerbs(SrvStore* store, const SrvPolicySet& policy,
              unsigned char confirmResp = SRV_CONFIRM_YES);
  ~SrvTxnVerbs();
  SrvTxnVerbs(const SrvTxnVerbs&) = delete;
  SrvTxnVerbs& operator=(const SrvTxnVerbs&) = delete;

  static bool handles(unsigned code);
  // Answers one verb of a code handles() accepts, building replies in
  // out (SRV_VERB_LARGE_LIMIT bytes) within clientLimit. 0 when answered;
  // RC_SESSION_FAILURE when the verb does not belong here (reason in *why);
  // another code when a reply could not be built or sent (reason in *why).
  int answer(unsigned connection, const SrvVerb& verb, unsigned char* out, unsigned clientLimit,
             const Send& send, std::string* why);
  // Rolls back an open transaction (the connection ended).
  void end();
  bool inTxn() const { return inTxn_; }
  // The next EndTxn the client votes 1 is voted 2 with reason, storing
  // nothing; the next Confirm gets ConfirmResp 2. Each acts once.
  void voteNextEndTxn(unsigned char reason) { forcedReason_ = reason; }
  void refuseNextConfirm() { refuseConfirm_ = true; }

 private:
  int closeQuery(unsigned char* out, unsigned limit, const Send& send, unsigned char vote,
                 unsigned char reason);
  int sendItems(unsigned code, const char* field, const std::vector<unsigned char>& items,
                unsigned char* out, unsigned limit, const Send& send, std::string* why);

  SrvStore* store_;
  const SrvPolicySet& policy_;
  const unsigned char confirmResp_;
  bool inTxn_ = false;
  unsigned char forcedReason_ = 0;
  bool refuseConfirm_ = false;
  std::unique_ptr<SrvTxn> txn_;  // the open transaction's store part, with a store
};
