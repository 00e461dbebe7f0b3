// Backup object updates of the stand-in server: BackUpd, BackRebind,
// BackRename(Enhanced), BackDel, ObjectDel, ObjectSignal and GroupHandler.
// Each arrives inside a transaction and acts when the client commits; a
// failing step aborts the transaction with its code. BackDel inactivates the
// active version and keeps every version. GroupHandler records a group's
// members under its leader: ASSIGNTO and ADD name them with the leader; after
// OPEN the next inserted version is a member, after a bare ADD every version
// the transaction inserts from then on. BEGIN or CLOSE
// makes the next inserted version the leader, whose id (or the leader id
// ADD or ASSIGNTO names) EndTxnEnhanced carries back.
#include "common/cu/cuarch.h"
#include "common/cu/cubackup.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvinvreply.h"
#include "tools/rvqserver/srvinvverbs.h"

namespace {

// BackUpd's action vector.
constexpr unsigned kUpdOwner = 0x0001;
constexpr unsigned kUpdObjInfo = 0x0002;
// Repository byte of ObjectDel.
constexpr unsigned char kRepoArchive = 0x0A;

// The versions a request names by file space, type and names; state is
// SRV_STATE_ACTIVE or SRV_STATE_ANY.
int versionsNamed(SrvInventory& inv, const std::string& node, const SrvVerb& v, unsigned char state,
                  std::vector<SrvVersion>* out) {
  SrvVersionQuery q;
  q.node = node;
  q.fsID = srvU32Of(v, "fsID");
  q.objType = static_cast<unsigned char>(srvU8Of(v, "objType"));
  q.hl = srvBytesOf(v, "hl");
  q.ll = srvBytesOf(v, "ll");
  q.state = state;
  if (q.fsID == 0 || (q.hl.empty() && q.ll.empty())) return RC_INVALID_PARM;
  int rc = inv.findVersions(q, out);
  if (rc == RC_OK && out->empty()) rc = RC_SRV_NO_MATCH;
  return rc;
}

// The steps below need the request after the verb buffer moves on: they
// keep its bytes.
struct Kept {
  std::string bytes;
  unsigned code;
  SrvVerb verb() const {
    return SrvVerb{reinterpret_cast<const unsigned char*>(bytes.data()), code,
                   static_cast<unsigned>(bytes.size()), static_cast<unsigned>(bytes.size())};
  }
};

Kept keep(const SrvVerb& v) {
  return Kept{std::string(reinterpret_cast<const char*>(v.data), v.length), v.code};
}

int backUpd(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  const unsigned action = srvU16Of(v, "actionVector");
  const std::string owner = srvBytesOf(v, "owner"), objInfo = srvBytesOf(v, "objInfo");
  SrvInventory* inv = ctx.inv;
  const std::string node = ctx.node;
  const Kept k = keep(v);
  return srvOnCommit(
      ctx,
      [inv, node, k, action, owner, objInfo] {
        std::vector<SrvVersion> found;
        int rc = versionsNamed(*inv, node, k.verb(), SRV_STATE_ACTIVE, &found);
        for (size_t i = 0; rc == RC_OK && i < found.size(); ++i)
          rc = inv->updateVersion(found[i].objId, (action & kUpdOwner) ? &owner : nullptr,
                                  (action & kUpdObjInfo) ? &objInfo : nullptr);
        return rc;
      },
      why);
}

int backDel(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  SrvInventory* inv = ctx.inv;
  const std::string node = ctx.node;
  const Kept k = keep(v);
  return srvOnCommit(
      ctx,
      [inv, node, k] {
        std::vector<SrvVersion> found;
        int rc = versionsNamed(*inv, node, k.verb(), SRV_STATE_ACTIVE, &found);
        const nfDate now = srvNow();
        for (size_t i = 0; rc == RC_OK && i < found.size(); ++i)
          rc = inv->inactivate(found[i].objId, now);
        return rc;
      },
      why);
}

int backRebind(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  SrvInventory* inv = ctx.inv;
  const std::string node = ctx.node;
  const Kept k = keep(v);
  const std::string mgmtClass = std::to_string(srvU32Of(v, "newMgmtClass"));
  return srvOnCommit(
      ctx,
      [inv, node, k, mgmtClass] {
        std::vector<SrvVersion> found;
        int rc = versionsNamed(*inv, node, k.verb(), SRV_STATE_ANY, &found);
        for (size_t i = 0; rc == RC_OK && i < found.size(); ++i)
          rc = inv->rebind(found[i].objId, mgmtClass);
        return rc;
      },
      why);
}

// Inactivates the active versions stored under exactly hl and ll, in the
// file space and of the type of the versions about to take those names.
int mergeInto(SrvInventory& inv, const std::vector<SrvVersion>& renamed, const std::string& hl,
              const std::string& ll) {
  if (renamed.empty()) return RC_OK;
  SrvVersionQuery q;
  q.node = renamed[0].node;
  q.fsID = renamed[0].fsID;
  q.objType = renamed[0].objType;
  q.hl = hl;
  q.ll = ll;
  q.state = SRV_STATE_ACTIVE;
  std::vector<SrvVersion> there;
  int rc = inv.findVersions(q, &there);
  const nfDate now = srvNow();
  for (size_t i = 0; rc == RC_OK && i < there.size(); ++i) {
    const SrvVersion& t = there[i];
    if (t.hl != hl || t.ll != ll) continue;
    bool moving = false;
    for (const SrvVersion& r : renamed) moving = moving || r.objId == t.objId;
    if (!moving) rc = inv.inactivate(t.objId, now);
  }
  return rc;
}

// BackRename and BackRenameEnhanced: every version of the matching objects
// takes the new names; a new name not sent keeps the old one. With merge the
// renamed versions join those already under the new names: the names are
// taken as sent (an empty path is a path), and what was active there becomes
// inactive, so the renamed active version is the one active version.
int backRename(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  SrvInventory* inv = ctx.inv;
  const std::string node = ctx.node;
  const Kept k = keep(v);
  const std::string newHl = srvBytesOf(v, "newhl"), newLl = srvBytesOf(v, "newll");
  const bool merge = v.code == VB_BackRenameEnhanced && srvU8Of(v, "merge") != 0;
  return srvOnCommit(
      ctx,
      [inv, node, k, newHl, newLl, merge] {
        std::vector<SrvVersion> found;
        int rc = versionsNamed(*inv, node, k.verb(), SRV_STATE_ANY, &found);
        if (rc == RC_OK && merge) rc = mergeInto(*inv, found, newHl, newLl);
        for (size_t i = 0; rc == RC_OK && i < found.size(); ++i)
          rc = inv->rename(found[i].objId, newHl.empty() && !merge ? found[i].hl : newHl,
                           newLl.empty() && !merge ? found[i].ll : newLl);
        return rc;
      },
      why);
}

int objectDel(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  SrvInventory* inv = ctx.inv;
  const uint64_t id = srvU64Of(v, "versIdHi", "versIdLo");
  const bool archive = srvU8Of(v, "repository") == kRepoArchive;
  return srvOnCommit(
      ctx, [inv, id, archive] { return archive ? inv->deleteArchive(id) : inv->deleteVersion(id); },
      why);
}

// The 8-byte ids of a list field, high word first.
std::vector<uint64_t> idsOf(const std::string& list) {
  std::vector<uint64_t> ids;
  for (size_t at = 0; at + 8 <= list.size(); at += 8) {
    uint64_t id = 0;
    for (size_t i = 0; i < 8; ++i) id = (id << 8) | static_cast<unsigned char>(list[at + i]);
    ids.push_back(id);
  }
  return ids;
}

int objectSignal(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  const unsigned type = srvU8Of(v, "signalType");
  const std::string list = srvBytesOf(v, "versIdList");
  if (type < SIGNAL_EVENT || type > SIGNAL_RELEASE || list.size() % 8 != 0) {
    *why = "ObjectSignal of an unknown type or a broken id list";
    return RC_SESSION_FAILURE;
  }
  SrvInventory* inv = ctx.inv;
  const std::vector<uint64_t> ids = idsOf(list);
  // Every id must name a stored archive copy or version.
  return srvOnCommit(
      ctx,
      [inv, ids] {
        for (uint64_t id : ids) {
          SrvVersionQuery q;
          q.objId = id;
          std::vector<SrvVersion> found;
          int rc = inv->findArchives(q, std::string(), &found);
          if (rc != RC_OK) return rc;
          SrvVersion one;
          if (found.empty() && inv->versionById(id, &one) != RC_OK) return RC_SRV_NO_MATCH;
        }
        return RC_OK;
      },
      why);
}

int groupHandler(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  int rc = srvNeedTxn(ctx, why);
  if (rc != RC_OK) return rc;
  const unsigned action = srvU16Of(v, "action");
  const uint64_t leader = srvU64Of(v, "leaderIdHi", "leaderIdLo");
  const std::string list = srvBytesOf(v, "objList");
  const unsigned count = srvU32Of(v, "objCount");
  if (list.size() != 8ull * count) {
    *why = "GroupHandler whose objCount differs from its objList";
    return RC_SESSION_FAILURE;
  }
  const std::vector<uint64_t> members = idsOf(list);
  SrvInventory* inv = ctx.inv;
  SrvInvTxn* txn = ctx.txn;
  if (!txn->membersQueued && (action == GROUP_ACTION_OPEN || action == GROUP_ACTION_ADD)) {
    txn->membersQueued = true;
    // Once per transaction: the members inserted after OPEN or ADD join
    // their leader, for OPEN the one this transaction inserted.
    txn->beforeCommit.push_back([inv, txn](const SrvVerb&) {
      int rc = RC_OK;
      for (size_t i = 0; rc == RC_OK && i < txn->members.size(); ++i) {
        const uint64_t leader = txn->members[i].first ? txn->members[i].first : txn->groupLeader;
        rc = leader == 0 ? RC_INVALID_PARM : inv->addGroupMembers(leader, {txn->members[i].second});
      }
      return rc;
    });
  }
  switch (action) {
    case GROUP_ACTION_BEGIN:
    case GROUP_ACTION_CLOSE:
      // The next insert is the group's leader (CLOSE: the one that closes it).
      txn->groupBegun = true;
      return RC_OK;
    case GROUP_ACTION_OPEN:
      txn->memberNext = true;
      txn->memberOf = 0;
      return RC_OK;
    case GROUP_ACTION_ADD:
    case GROUP_ACTION_ASSIGNTO:
      if (leader == 0) {
        *why = "GroupHandler ADD or ASSIGNTO without a leader id";
        return RC_SESSION_FAILURE;
      }
      if (txn->groupLeader == 0) txn->groupLeader = leader;
      if (action == GROUP_ACTION_ADD && members.empty()) {
        txn->memberNext = true;
        txn->memberOf = leader;
        return RC_OK;
      }
      txn->beforeCommit.push_back(
          [inv, leader, members](const SrvVerb&) { return inv->addGroupMembers(leader, members); });
      return RC_OK;
    case GROUP_ACTION_REMOVE:
      txn->beforeCommit.push_back([inv, leader, members](const SrvVerb&) {
        return inv->removeGroupMembers(leader, members);
      });
      return RC_OK;
    default: *why = "GroupHandler of an unknown action"; return RC_SESSION_FAILURE;
  }
}

}  // namespace

bool srvObjUpdHandles(unsigned code) {
  return code == VB_BackUpd || code == VB_BackRebind || code == VB_BackRename ||
         code == VB_BackRenameEnhanced || code == VB_BackDel || code == VB_ObjectDel ||
         code == VB_ObjectSignal || code == VB_GroupHandler;
}

int srvObjUpdVerb(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why) {
  if (verb.code == VB_BackDel || verb.code == VB_ObjectDel) {
    int rc = verb.code == VB_BackDel ? backDel(verb, ctx, why) : objectDel(verb, ctx, why);
    if (rc == RC_OK && ctx.txn != nullptr) ctx.txn->deletes = true;
    return rc;
  }
  switch (verb.code) {
    case VB_ObjectSignal: return objectSignal(verb, ctx, why);
    case VB_BackUpd: return backUpd(verb, ctx, why);
    case VB_BackRebind: return backRebind(verb, ctx, why);
    case VB_BackRename:
    case VB_BackRenameEnhanced: return backRename(verb, ctx, why);
    default: return groupHandler(verb, ctx, why);
  }
}
