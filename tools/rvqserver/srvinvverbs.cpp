#include "tools/rvqserver/srvinvverbs.h"

#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvstore.h"

struct SrvInvVerbs::Insert {};

SrvInvVerbs::SrvInvVerbs(SrvInventory* inv) : inv_(inv) {}

SrvInvVerbs::~SrvInvVerbs() = default;

bool SrvInvVerbs::handles(unsigned code) {
  return srvArchHandles(code) || srvFsHandles(code) || srvObjUpdHandles(code) ||
         srvRestoreHandles(code);
}

void SrvInvVerbs::end() {
  insert_.reset();
  txn_.reset();
}

int SrvInvVerbs::answerOwn(const SrvVerb&, SrvInvCtx&, std::string* why) {
  *why = "not an inventory verb";
  return RC_SESSION_FAILURE;
}

int SrvInvVerbs::answer(const SrvVerb& verb, bool inTxn, SrvInvCtx& ctx, std::string* why) {
  if (inTxn && !txn_) {
    txn_.reset(new SrvInvTxn);
  }
  ctx.txn = txn_.get();
  if (srvArchHandles(verb.code)) return srvArchVerb(verb, ctx, why);
  if (srvFsHandles(verb.code)) return srvFsVerb(verb, ctx, why);
  if (srvObjUpdHandles(verb.code)) return srvObjUpdVerb(verb, ctx, why);
  if (srvRestoreHandles(verb.code)) return srvRestoreVerb(verb, ctx, why);
  return answerOwn(verb, ctx, why);
}

int SrvInvVerbs::endTxn(const SrvVerb&, SrvInvCtx&, std::string* why) {
  end();
  *why = "no inventory transaction";
  return RC_SESSION_FAILURE;
}
