#include <unordered_map>

#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvinvverbs.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvnqr.h"

namespace {

// The inventory as the restore stream reads it: every backup version of the
// qualifier's names, or with a point-in-time date those active at it.
class InvSource : public SrvRestoreSource {
 public:
  InvSource(SrvInventory& inv, const nfDate& pit, bool byDate)
      : inv_(inv), pit_(pit), byDate_(byDate) {}

  int versions(const std::string& node, unsigned fsID, const std::string& hl,
               const std::string& ll, std::vector<SrvRestoreVersion>* out) override {
    SrvVersionQuery q;
    q.node = node;
    q.fsID = fsID;
    q.hl = hl;
    q.ll = ll;
    q.pit = byDate_;
    q.pitDate = pit_;
    std::vector<SrvVersion> found;
    int rc = inv_.findVersions(q, &found);
    if (rc != RC_OK) return rc;
    out->reserve(out->size() + found.size());
    refs_.reserve(refs_.size() + found.size());
    for (SrvVersion& v : found) {
      SrvRestoreVersion r;
      r.id = v.objId;
      r.hl = std::move(v.hl);
      r.ll = std::move(v.ll);
      r.owner = std::move(v.owner);
      r.mgmtClass = std::move(v.mgmtClass);
      r.objInfo = std::move(v.objInfo);
      r.objType = v.objType;
      r.state = v.state;
      r.insDate = v.insDate;
      r.size = v.data.length;
      refs_[r.id] = v.data;
      out->push_back(std::move(r));
    }
    return RC_OK;
  }

  int read(uint64_t id, uint64_t offset, unsigned char* buf, unsigned len,
           unsigned* got) override {
    *got = 0;
    auto it = refs_.find(id);
    if (it == refs_.end() || it->second.pack.empty() || offset >= it->second.length)
      return RC_OK;
    size_t n = 0;
    int rc = inv_.readData(it->second, offset, buf, len, &n);
    *got = static_cast<unsigned>(n);
    return rc;
  }

 private:
  SrvInventory& inv_;
  nfDate pit_;
  bool byDate_;
  std::unordered_map<uint64_t, SrvDataRef> refs_;  // where each listed version's bytes lie
};

}  // namespace

bool srvRestoreHandles(unsigned code) { return srvNqrHandles(code); }

int srvRestoreVerb(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why) {
  if (ctx.inv == nullptr) {
    *why = "the server keeps no inventory";
    return RC_SESSION_FAILURE;
  }
  SrvNqrRequest req;
  nfDate pit;
  dateSetMinusInfinite(&pit);
  if (srvParseNqrRequest(verb, &req)) pit = req.pitDate;
  nfDate minus;
  dateSetMinusInfinite(&minus);
  InvSource source(*ctx.inv, pit, dateCmp(&pit, &minus) > 0);
  SrvRestoreLink none;
  const SrvRestoreLink& link = ctx.restore != nullptr ? *ctx.restore : none;
  // The restartable restores live in the inventory, shared by every
  // connection and kept across runs.
  SrvRestartBook book(ctx.inv->store());
  SrvRestoreCtx rc{ctx.node,   link.sessionNum, source, book, link.io, link.reader, ctx.out,
                   &ctx.profile.faults, ctx.profile.counts.get()};
  rc.shares = ctx.profile.nqrShares.get();
  rc.sessions = ctx.profile.restoreSessions;
  rc.joinWait = ctx.profile.restoreJoinWait;
  switch (verb.code) {
    case VB_RestoreQry:
      return srvRestoreQry(verb, rc, why);
    case VB_CancelRestore:
      // Its EndTxn closes the client's transaction.
      ctx.txnClosed = true;
      return srvCancelRestore(verb, rc, why);
    default: {
      const int r = srvNoQueryRestore(verb, rc, why);
      if (rc.shared)
        ctx.log.line("connection %u: %s no-query restore, %u units sent", ctx.connection,
                     rc.joined ? "joined a shared" : "opened a shared", rc.units);
      return r;
    }
  }
}
