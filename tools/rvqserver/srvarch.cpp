// Archive verbs of the stand-in server. ArchIns and ArchInsNorm (short form
// version 0, long form with clientEncrKey) insert an archive copy inside the
// open transaction; its data follows in the transaction's data verbs, as for
// a backup insert. ArchQry and ArchDescQry answer one ArchQryRespEnhanced2 per
// copy, one ArchDescQryResp per description and file space, and close the
// transaction with EndTxn. ArchUpd, ArchRename and ArchDel act when the
// client commits.
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvconn.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvinvreply.h"
#include "tools/rvqserver/srvinvverbs.h"
#include "tools/rvqserver/srvnqr.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvreply.h"

namespace {

// Starts a copy without storing it: the attributes are parked in ctx.txn->archive, and the data
// verbs that follow belong to that copy. The insert that comes next in the transaction is what
// hands it to the inventory here.
int archIns(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  int rc = srvNeedTxn(ctx, why);
  if (rc != RC_OK) return rc;
  if (!ctx.txn->store) {
    *why = "the transaction keeps no data";
    return RC_SESSION_FAILURE;
  }
  SrvVersion a;
  a.node = ctx.node;
  a.objType = static_cast<unsigned char>(srvU8Of(v, "objType"));
  a.hl = srvBytesOf(v, "hl");
  a.ll = srvBytesOf(v, "ll");
  a.owner = srvBytesOf(v, "owner");
  a.description = srvBytesOf(v, "descr");
  a.objInfo = srvBytesOf(v, "objInfo");
  // The insertion date is taken from the server, and the expiration below counts from it: with
  // archRetainDays 30 the copy expires 30 days after insDate.
  a.insDate = srvNow();
  // The copy expires once the profile's retention has passed, or never.
  if (ctx.profile.archRetainDays >= SRV_ARCH_RETAIN_NOLIMIT)
    dateSetPlusInfinite(&a.expDate);
  else
    dateIncr(&a.insDate, static_cast<int>(ctx.profile.archRetainDays), &a.expDate);
  // The short form carries the management class as a number, kept as decimal text (3 becomes "3")
  // so that sendCopy can turn it back into a number. The long form carries a class name.
  if (v.code == VB_ArchIns) {
    a.fsID = srvU32Of(v, "fsID");
    a.mgmtClass = std::to_string(srvU32Of(v, "mgmtClass"));
  } else {
    // The normalised form names its file space; the node has registered it.
    const std::string fsName = srvBytesOf(v, "fsName");
    std::vector<SrvFileSpace> all;
    if ((rc = ctx.inv->listFileSpaces(ctx.node, std::string(), &all)) != RC_OK) return rc;
    // The name must match byte for byte. Without a match no number is set here, and the zero test
    // below catches it along with a zero sent in the short form.
    for (const SrvFileSpace& fs : all)
      if (fs.name == fsName) a.fsID = fs.fsID;
    a.mgmtClass = srvBytesOf(v, "mgmtClassName");
  }
  if (a.fsID == 0) {
    // Refused at the commit: the copy belongs to no file space of the node.
    ctx.txn->beforeCommit.push_back([](const SrvVerb&) { return RC_FS_UNKNOWN_TO_SERVER; });
    // The verb itself succeeds, so the session goes on and the refusal comes up only when the hook
    // runs for the commit.
    return RC_OK;
  }
  // The copy before this one has all its data.
  if (ctx.txn->archive) {
    // Moving the pointer out empties ctx.txn->archive first, so a copy the inventory refuses is
    // not left pending for a second attempt.
    std::unique_ptr<SrvVersion> done = std::move(ctx.txn->archive);
    uint64_t id = 0;
    if ((rc = ctx.inv->addArchive(*ctx.txn->store, std::move(*done), &id)) != RC_OK) {
      *why = "the inventory refused the archive copy";
      return rc;
    }
  }
  // Only now does the new copy become the pending one; the previous copy had to be added first,
  // because this reset would otherwise discard it.
  ctx.txn->archive.reset(new SrvVersion(std::move(a)));
  return RC_OK;
}

// Builds one answer in the session's shared buffer and sends it. Each step runs only while rc is
// RC_OK, so the first failure skips the rest and a half-built verb is not sent.
int sendCopy(const SrvVersion& a, SrvInvCtx& ctx) {
  constexpr unsigned code = VB_ArchQryRespEnhanced2;
  SrvReply r(ctx.out.buf, ctx.out.capacity);
  unsigned mgmtClass = 0;
  // Only text made of digits is converted, since stoul throws on a name. "12" goes out as 12,
  // while a class stored by name goes out as 0.
  if (!a.mgmtClass.empty() && a.mgmtClass.find_first_not_of("0123456789") == std::string::npos)
    mgmtClass = static_cast<unsigned>(std::stoul(a.mgmtClass));
  auto text = [&r](const char* field, const std::string& s) {
    return r.addContent(field, s.data(), static_cast<unsigned>(s.size()));
  };
  int rc = r.begin(code);
  if (rc == RC_OK) rc = r.setNumber("fsID", a.fsID);
  if (rc == RC_OK) rc = r.setNumber("objType", a.objType);
  if (rc == RC_OK) rc = text("hl", a.hl);
  if (rc == RC_OK) rc = text("ll", a.ll);
  if (rc == RC_OK) rc = r.setNumber("mgmtClass", mgmtClass);
  if (rc == RC_OK) rc = text("owner", a.owner);
  // The 64-bit id travels as two 32-bit halves: 0x100000002 is sent as versIdHi 1 and versIdLo 2.
  // The update, rename and delete verbs bring it back in the same two halves.
  if (rc == RC_OK) rc = r.setNumber("versIdHi", static_cast<unsigned>(a.objId >> 32));
  if (rc == RC_OK) rc = r.setNumber("versIdLo", static_cast<unsigned>(a.objId));
  unsigned order[5];
  srvRestoreOrder(a.data, order);
  static const char* const kWords[5] = {"restoreOrder1", "restoreOrder2", "restoreOrder3",
                                        "restoreOrder4", "restoreOrder5"};
  for (unsigned i = 0; rc == RC_OK && i < 5; ++i) rc = r.setNumber(kWords[i], order[i]);
  if (rc == RC_OK) rc = r.setDate("insDate", a.insDate);
  if (rc == RC_OK) rc = r.setDate("expDate", a.expDate);
  if (rc == RC_OK) rc = text("descr", a.description);
  if (rc == RC_OK) rc = text("objInfo", a.objInfo);
  if (rc == RC_OK) rc = r.finish(ctx.out.limit);
  if (rc == RC_OK && ctx.out.send(code, r.length()) != 0) rc = RC_SESSION_FAILURE;
  return rc;
}

// A verb code without the field yields an all-zero date. The bytes are copied because the field
// may lie at an offset not aligned for nfDate.
nfDate dateOf(const SrvVerb& v, const char* field) {
  nfDate d{};
  const int off = srvFieldOffset(v.code, field);
  if (off >= 0) memcpy(&d, v.data + off, sizeof d);
  return d;
}

// Filters in two stages: the inventory narrows by node, file space, type, names and description,
// then owner and both date ranges are tested here on each copy found.
int archQry(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  int rc = srvNeedTxn(ctx, why);
  if (rc != RC_OK) return rc;
  SrvVersionQuery q;
  q.node = srvNodeOf(v, "node", ctx);
  q.fsID = srvU32Of(v, "fsID");
  q.objType = srvQueryObjType(static_cast<unsigned char>(srvU8Of(v, "objType")));
  q.hl = srvBytesOf(v, "hl");
  q.ll = srvBytesOf(v, "ll");
  const std::string owner = srvBytesOf(v, "owner");
  const nfDate insLo = dateOf(v, "insDateLowerBound"), insHi = dateOf(v, "insDateUpperBound");
  const nfDate expLo = dateOf(v, "expDateLowerBound"), expHi = dateOf(v, "expDateUpperBound");
  std::vector<SrvVersion> found;
  if ((rc = ctx.inv->findArchives(q, srvBytesOf(v, "descr"), &found)) != RC_OK) {
    *why = "the inventory could not list the archive copies";
    return rc;
  }
  bool any = false;
  // The full list is in memory before the first answer leaves, so a failing inventory is reported
  // before any copy is sent.
  for (const SrvVersion& a : found) {
    if (!srvOwnerAdmits(owner, a.owner)) continue;
    if (!srvDateIn(a.insDate, insLo, insHi) || !srvDateIn(a.expDate, expLo, expHi)) continue;
    if ((rc = sendCopy(a, ctx)) != RC_OK) return rc;
    // Counts copies sent, not copies found: when ten are found and the owner or dates rule out all
    // ten, the query closes as one without a match.
    any = true;
  }
  return srvCloseQuery(ctx, any);
}

// A Confirm inside an answer stream and the client's ConfirmResp: *goOn
// false when it answered 2.
int askConfirm(SrvInvCtx& ctx, bool* goOn, std::string* why) {
  // Without a connection to read from no Confirm is sent and *goOn stays as the caller set it, so
  // the caller must start it at true.
  if (ctx.restore == nullptr || ctx.restore->io == nullptr) return RC_OK;
  SrvReply r(ctx.out.buf, ctx.out.capacity);
  int rc = r.begin(VB_Confirm);
  if (rc == RC_OK) rc = r.finish(ctx.out.limit);
  if (rc == RC_OK && ctx.out.send(VB_Confirm, r.length()) != 0) rc = RC_SESSION_FAILURE;
  if (rc != RC_OK) {
    *why = "a Confirm could not be sent";
    return rc;
  }
  SrvVerb v;
  // Reads the client's next verb here, in the middle of an answer, instead of returning to the
  // caller for it. The Confirm must be out before this, or both sides would wait.
  const SrvVerbStatus st = ctx.restore->reader->next(*ctx.restore->io, &v);
  if (st != SrvVerbStatus::ok) {
    *why = st == SrvVerbStatus::ended ? "the client ended inside a description query"
                                      : srvVerbStatusText(st);
    return RC_SESSION_FAILURE;
  }
  if (v.code != VB_ConfirmResp) {
    *why = "a description query's Confirm not answered by ConfirmResp";
    return RC_SESSION_FAILURE;
  }
  *goOn = srvU8Of(v, "resp") != SRV_CONFIRM_NO;
  return RC_OK;
}

// Many copies may share a description, so each pair of description and file space is answered
// once. Three copies "Q1" in file space 1 and one in 2 give two answers; owner and insDate are
// those of the first admitted copy of the pair.
int archDescQry(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  int rc = srvNeedTxn(ctx, why);
  if (rc != RC_OK) return rc;
  SrvVersionQuery q;
  q.node = srvNodeOf(v, "node", ctx);
  const std::string owner = srvBytesOf(v, "owner");
  const nfDate insLo = dateOf(v, "insDateLowerBound"), insHi = dateOf(v, "insDateUpperBound");
  std::vector<SrvVersion> found;
  if ((rc = ctx.inv->findArchives(q, srvBytesOf(v, "descr"), &found)) != RC_OK) {
    *why = "the inventory could not list the archive copies";
    return rc;
  }
  // Holds the pairs already answered; its size doubles as the count of answers for the Confirm
  // test below.
  std::set<std::pair<std::string, unsigned>> sent;
  const unsigned confirmAfter = ctx.profile.faults.descConfirmAfter;
  for (const SrvVersion& a : found) {
    if (!srvOwnerAdmits(owner, a.owner)) continue;
    if (!srvDateIn(a.insDate, insLo, insHi)) continue;
    if (sent.count({a.description, a.fsID}) != 0) continue;
    // With confirmAfter 2 the Confirm goes out before the third distinct pair. The size then grows
    // past 2, so it is asked once, and not at all when only two pairs exist.
    if (confirmAfter != 0 && sent.size() == confirmAfter) {
      bool goOn = true;
      if ((rc = askConfirm(ctx, &goOn, why)) != RC_OK) return rc;
      // The query closes as one with matches, which holds because a nonzero confirmAfter means at
      // least one answer was sent already.
      if (!goOn) return srvCloseQuery(ctx, true);
    }
    sent.insert({a.description, a.fsID});
    SrvFileSpace fs;
    // A file space that cannot be read does not end the query: a fresh object replaces whatever
    // the lookup left, and its default name and code page are sent.
    if (ctx.inv->fileSpaceById(a.node, a.fsID, &fs) != RC_OK) fs = SrvFileSpace();
    constexpr unsigned code = VB_ArchDescQryResp;
    SrvReply r(ctx.out.buf, ctx.out.capacity);
    rc = r.begin(code);
    if (rc == RC_OK)
      rc = r.addContent("descr", a.description.data(), static_cast<unsigned>(a.description.size()));
    if (rc == RC_OK)
      rc = r.addContent("fsName", fs.name.data(), static_cast<unsigned>(fs.name.size()));
    if (rc == RC_OK) rc = r.setNumber("fsId", a.fsID);
    if (rc == RC_OK)
      rc = r.addContent("owner", a.owner.data(), static_cast<unsigned>(a.owner.size()));
    if (rc == RC_OK) rc = r.setDate("insDate", a.insDate);
    if (rc == RC_OK) rc = r.setNumber("codePage", fs.codePage);
    if (rc == RC_OK) rc = r.finish(ctx.out.limit);
    if (rc == RC_OK && ctx.out.send(code, r.length()) != 0) rc = RC_SESSION_FAILURE;
    if (rc != RC_OK) return rc;
  }
  return srvCloseQuery(ctx, !sent.empty());
}

int archUpd(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  const uint64_t id = srvU64Of(v, "versIdHi", "versIdLo");
  // The fields sent are the ones to apply; the description is the only one
  // the server answers queries with.
  const std::string descr = srvBytesOf(v, "descr");
  SrvInventory* inv = ctx.inv;
  // The action runs at the commit, after this function has returned, so it captures the id and the
  // text by value. The inventory pointer must stay valid until then.
  return srvOnCommit(
      ctx,
      [inv, id, descr] {
        // An empty description counts as not sent and is passed as null, not as an empty text.
        return inv->updateArchive(id, descr.empty() ? nullptr : &descr, nullptr);
      },
      why);
}

// Renames the node's archive copy of the id in its file space; an empty new
// name keeps that part.
int archRename(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  SrvVersionQuery q;
  q.objId = srvU64Of(v, "versIdHi", "versIdLo");
  // The session's node is part of the lookup along with the id, so an id alone does not select the
  // copy.
  q.node = ctx.node;
  const uint32_t fsID = srvU32Of(v, "fsID");
  const std::string newHl = srvBytesOf(v, "newhl"), newLl = srvBytesOf(v, "newll");
  SrvInventory* inv = ctx.inv;
  return srvOnCommit(
      ctx,
      [inv, q, fsID, newHl, newLl] {
        // The copy is looked up at the commit, not when the verb arrives, so the parts that are
        // kept come from its names at that moment.
        std::vector<SrvVersion> found;
        int rc = inv->findArchives(q, std::string(), &found);
        if (rc != RC_OK) return rc;
        if (found.size() != 1 || found[0].fsID != fsID) return RC_SRV_NO_MATCH;
        // A copy named "/a" and "/b" with an empty newhl and newll "/c" becomes "/a" and "/c".
        return inv->rename(q.objId, newHl.empty() ? found[0].hl : newHl,
                           newLl.empty() ? found[0].ll : newLl);
      },
      why);
}

// Success here means only that the deletion was accepted for the commit; nothing has been removed
// yet.
int archDel(const SrvVerb& v, SrvInvCtx& ctx, std::string* why) {
  const uint64_t id = srvU64Of(v, "versIdHi", "versIdLo");
  SrvInventory* inv = ctx.inv;
  return srvOnCommit(
      ctx, [inv, id] { return inv->deleteArchive(id); }, why);
}

}  // namespace

// Callers must ask this first, since srvArchVerb treats any code it has no case for as ArchDel. A
// code added to this list needs a case there too.
bool srvArchHandles(unsigned code) {
  return code == VB_ArchIns || code == VB_ArchInsNorm || code == VB_ArchQry ||
         code == VB_ArchDescQry || code == VB_ArchUpd || code == VB_ArchDel ||
         code == VB_ArchRename;
}

int srvArchVerb(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why) {
  switch (verb.code) {
    case VB_ArchIns:
    case VB_ArchInsNorm: return archIns(verb, ctx, why);
    case VB_ArchQry: return archQry(verb, ctx, why);
    case VB_ArchDescQry: return archDescQry(verb, ctx, why);
    case VB_ArchUpd: return archUpd(verb, ctx, why);
    case VB_ArchRename: return archRename(verb, ctx, why);
    default: {
      const int rc = archDel(verb, ctx, why);
      // The transaction is marked as deleting only once the deletion has been queued.
      if (rc == RC_OK && ctx.txn != nullptr) ctx.txn->deletes = true;
      return rc;
    }
  }
}
