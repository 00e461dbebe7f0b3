// Pieces the archive, file-space and object-update answers share: 64-bit
// ids from their Hi/Lo fields, the node a query names, the server's own time
// stamp, and the EndTxn that closes a query's answers. Called on the
// connection's thread; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/ut/nfdate.h"
#include "tools/rvqserver/srvinvverbs.h"

// The 64-bit value of a verb's hi and lo u32 fields.
uint64_t srvU64Of(const SrvVerb& v, const char* hi, const char* lo);
// The node a request names in field: the signed-on node when the field is
// empty or names it; empty (no node, nothing found) when it names another.
std::string srvNodeOf(const SrvVerb& v, const char* field, const SrvInvCtx& ctx);
// Now, as the server stamps insert and backup dates.
nfDate srvNow();
// Whether date lies in [lower, upper]; a zero bound is no bound.
bool srvDateIn(const nfDate& date, const nfDate& lower, const nfDate& upper);
// Sends the EndTxn that ends a query's answers: vote 1 when any answer went
// out, else vote 2 with reason 2 (nothing matched); the transaction is then
// closed (ctx.txnClosed).
int srvCloseQuery(SrvInvCtx& ctx, bool answered);
// The update verbs act when the client commits: queues step on the open
// transaction. RC_SESSION_FAILURE (reason in *why) outside a transaction.
int srvOnCommit(SrvInvCtx& ctx, std::function<int()> step, std::string* why);
// RC_SESSION_FAILURE with the reason when the verb arrived outside a
// transaction or the server keeps no inventory.
int srvNeedTxn(const SrvInvCtx& ctx, std::string* why);
