#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvinvverbs.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvnqr.h"

namespace {

// Capability 21: the client ends a no-query restore with the end signal.
constexpr unsigned kCapNqrEndSignal = 21;

// The inventory as the restore stream reads it: every backup version of the
// qualifier's names, or with a point-in-time date those active at it.
class InvSource : public SrvRestoreSource {
 public:
  InvSource(SrvInventory& inv, const nfDate& pit, bool byDate)
      : inv_(inv), pit_(pit), byDate_(byDate) {}

  int versions(const std::string& node, unsigned fsID, const std::string& owner,
               const std::string& hl, const std::string& ll, SrvRestoreList* out) override {
    SrvVersionQuery q;
    q.node = node;
    q.fsID = fsID;
    q.owner = owner;
    q.hl = hl;
    q.ll = ll;
    q.pit = byDate_;
    q.pitDate = pit_;
    // Each row is copied out as it is read, with only what the stream
    // sends of it; where its bytes lie is kept beside, its pack file's name
    // once per pack.
    const size_t first = refs_.size();
    int rc = inv_.eachVersion(q, [&](const SrvVersion& v) {
      SrvRestoreVersion& r = out->emplace_back();
      r.id = v.objId;
      r.hl = v.hl;
      r.ll = v.ll;
      r.owner = v.owner;
      r.mgmtClass = v.mgmtClass;
      r.objInfo = v.objInfo;
      r.objType = v.objType;
      r.state = v.state;
      r.insDate = v.insDate;
      r.size = v.data.length;
      r.encrKey = v.encrKey;
      refs_.push_back(Ref{v.objId, packOf(v.data.pack), v.data.offset, v.data.length});
      return RC_OK;
    });
    if (rc != RC_OK) return rc;
    // Sorted by id for read's lookups; a listing comes in name order.
    std::sort(refs_.begin() + static_cast<std::ptrdiff_t>(first), refs_.end(), byId);
    std::inplace_merge(refs_.begin(), refs_.begin() + static_cast<std::ptrdiff_t>(first),
                       refs_.end(), byId);
    return RC_OK;
  }

  int read(uint64_t id, uint64_t offset, unsigned char* buf, unsigned len,
           unsigned* got) override {
    *got = 0;
    auto it = std::lower_bound(refs_.begin(), refs_.end(), Ref{id, 0, 0, 0}, byId);
    if (it == refs_.end() || it->id != id || it->pack == kNoPack || offset >= it->length)
      return RC_OK;
    at_.pack = packs_[it->pack];
    at_.offset = it->offset;
    at_.length = it->length;
    size_t n = 0;
    int rc = inv_.readData(at_, offset, buf, len, &n);
    *got = static_cast<unsigned>(n);
    return rc;
  }

 private:
  static constexpr uint32_t kNoPack = UINT32_MAX;
  // Where a listed version's bytes lie: its pack as an index in packs_.
  struct Ref {
    uint64_t id;
    uint32_t pack;
    uint64_t offset, length;
  };
  static bool byId(const Ref& x, const Ref& y) { return x.id < y.id; }

  uint32_t packOf(const std::string& pack) {
    if (pack.empty()) return kNoPack;
    // A transaction's objects share its pack and come together.
    if (!packs_.empty() && packs_[lastPack_] == pack) return lastPack_;
    auto it = packIndex_.find(pack);
    if (it == packIndex_.end()) {
      it = packIndex_.emplace(pack, static_cast<uint32_t>(packs_.size())).first;
      packs_.push_back(pack);
    }
    lastPack_ = it->second;
    return lastPack_;
  }

  SrvInventory& inv_;
  nfDate pit_;
  bool byDate_;
  std::vector<Ref> refs_;  // in id order
  std::vector<std::string> packs_;
  std::unordered_map<std::string, uint32_t> packIndex_;
  uint32_t lastPack_ = 0;
  SrvDataRef at_;  // the range read last, its buffers reused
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
  rc.endSignal = srvHasCap(ctx.profile, kCapNqrEndSignal);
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
