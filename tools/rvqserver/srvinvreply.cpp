/*
 * Helpers that verb handlers call with the request and the connection's SrvInvCtx. Updates go
 * through srvOnCommit, which queues work on ctx.txn, while queries finish with srvCloseQuery,
 * which sends the EndTxn and marks the transaction closed. SrvInvVerbs::answer reads that mark
 * after the handler returns and drops the transaction.
 */
#include "tools/rvqserver/srvinvreply.h"

#include <cstring>

#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvauth.h"
#include "tools/rvqserver/srvreply.h"

namespace {
constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
}  // namespace

uint64_t srvU64Of(const SrvVerb& v, const char* hi, const char* lo) {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined; hi 1 and lo 2 give
  // 0x100000002.
  return (static_cast<uint64_t>(srvU32Of(v, hi)) << 32) | srvU32Of(v, lo);
}

std::string srvNodeOf(const SrvVerb& v, const char* field, const SrvInvCtx& ctx) {
  const std::string sent = srvBytesOf(v, field);
  if (sent.empty()) return ctx.node;
  // This server grants no access rules: a query naming another node is
  // answered for no node at all, so it finds nothing of that node's.
  std::string named = srvFromServerSet(sent, ctx.profile.charSet);
  // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
  auto upper = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  return upper(named) == upper(ctx.node) ? ctx.node : std::string();
}

nfDate srvNow() {
  nfDate d;
  dateLocal(&d);
  return d;
}

bool srvDateIn(const nfDate& date, const nfDate& lower, const nfDate& upper) {
  // A bound counts as absent only when all its bytes are zero; both bounds are inclusive.
  static const nfDate kNone{};
  if (memcmp(&lower, &kNone, sizeof kNone) != 0 && dateCmp(&date, &lower) < 0) return false;
  if (memcmp(&upper, &kNone, sizeof kNone) != 0 && dateCmp(&date, &upper) > 0) return false;
  return true;
}

int srvCloseQuery(SrvInvCtx& ctx, bool answered) {
  // Set before anything can fail, so the transaction is dropped even when the EndTxn cannot be
  // sent.
  ctx.txnClosed = true;
  SrvReply r(ctx.out.buf, ctx.out.capacity);
  int rc = r.begin(VB_EndTxn);
  if (rc == RC_OK) rc = r.setNumber("vote", answered ? kVoteCommit : kVoteAbort);
  if (rc == RC_OK) rc = r.setNumber("abortReasonCode", answered ? 0 : RC_SRV_NO_MATCH);
  if (rc == RC_OK) rc = r.finish(ctx.out.limit);
  if (rc == RC_OK && ctx.out.send(VB_EndTxn, r.length()) != 0) rc = RC_SESSION_FAILURE;
  return rc;
}

int srvNeedTxn(const SrvInvCtx& ctx, std::string* why) {
  if (ctx.txn == nullptr) {
    *why = "no transaction is open";
    return RC_SESSION_FAILURE;
  }
  if (ctx.inv == nullptr) {
    *why = "the server keeps no inventory";
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}

int srvOnCommit(SrvInvCtx& ctx, std::function<int()> step, std::string* why) {
  const int rc = srvNeedTxn(ctx, why);
  if (rc != RC_OK) return rc;
  // The step is copied because it runs at the client's EndTxn, after the handler has returned;
  // whatever it captures by reference must live until then.
  ctx.txn->beforeCommit.push_back([step](const SrvVerb&) { return step(); });
  return RC_OK;
}
