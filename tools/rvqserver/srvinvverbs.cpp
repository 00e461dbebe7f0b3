#include "tools/rvqserver/srvinvverbs.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "common/unx/byteorder.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvconn.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvnqr.h"
#include "tools/rvqserver/srvreply.h"

namespace {

constexpr unsigned char kCommit = 1;
constexpr unsigned char kAbort = 2;
constexpr unsigned kEndTxnEnhancedVersion = 1;
constexpr unsigned kObjRtrvIdLen = 8;  // versIdList: high word, low word per id
// ObjRtrvPartial's versIdList: per id high, low, then the range's offset
// high, low and length high, low (u32 each); an all-zero range is the whole
// object.
constexpr unsigned kObjRtrvPartialIdLen = 24;
constexpr unsigned kCapPartialRetrieve = 3;
constexpr unsigned kCapGroups = 29;
constexpr unsigned kCapEncrKey = 33;  // inserts carry the client's key, restores return it
constexpr unsigned kObjRtrvEnhVar = 40;
constexpr unsigned char kRtrvNotFound = 2;  // EndObjData's reason: no such version
constexpr unsigned char kRtrvNoData = 5;    // EndTxn's reason: the object is done
// PITReconQry's action: list what the point in time no longer has (1), or
// what it has, to restore (2).
constexpr unsigned char kReconDelete = 1;
// The most versions a connection keeps from one query to the next for their
// buffers.
constexpr size_t kKeptVersions = 1024;
// A block of a listing's encoded answers; one is kept between queries.
constexpr size_t kAnswerBlock = 1024 * 1024;

// Fixed fields of the EndTxn forms read here (offsets from the first byte).
constexpr unsigned kEtVote = 4;
constexpr unsigned kEtReason = 5;

// The reason byte a failed commit is reported with.
unsigned char commitReason(int rc) {
  return rc > 0 && rc <= 255 ? static_cast<unsigned char>(rc)
                             : static_cast<unsigned char>(RC_UNKNOWN_ERROR);
}

bool isInsert(unsigned code) {
  return code == VB_BackIns || code == VB_BackInsNorm || code == VB_BackInsEnhanced ||
         code == VB_BackInsNormEnhanced;
}
bool isData(unsigned code) { return code == VB_Data || code == VB_ExtData; }
bool isQuery(unsigned code) {
  return code == VB_BackQry || code == VB_BackQryEnhanced3 || code == VB_BackActiveQry ||
         code == VB_PITReconQry || code == VB_BackQryGroups;
}
bool isRetrieve(unsigned code) {
  return code == VB_ObjRtrv || code == VB_ObjRtrvEnhanced || code == VB_ObjRtrvPartial;
}

nfDate dateOf(const SrvVerb& v, const char* field) {
  nfDate d{};
  int off = srvFieldOffset(v.code, field);
  if (off >= 0 && static_cast<unsigned>(off) + sizeof d <= v.length)
    memcpy(&d, v.data + off, sizeof d);
  return d;
}

bool isZero(const nfDate& d) {
  static const nfDate kZero{};
  return memcmp(&d, &kZero, sizeof d) == 0;
}
bool isPlusInfinite(const nfDate& d) { return d.year[0] == 0xFF && d.year[1] == 0xFF; }

int sendEndTxn(const SrvAnswer& out, unsigned code, unsigned char vote, unsigned reason,
               uint64_t groupLeader = 0) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(code);
  if (rc == RC_OK) rc = r.setNumber("vote", vote);
  if (rc == RC_OK) rc = r.setNumber("abortReasonCode", reason);
  if (rc == RC_OK && code == VB_EndTxnEnhanced) rc = r.setNumber("version", kEndTxnEnhancedVersion);
  if (rc == RC_OK && code == VB_EndTxnEnhanced) {
    rc = r.setNumber("grpLeaderHi", static_cast<unsigned>(groupLeader >> 32));
    if (rc == RC_OK) rc = r.setNumber("grpLeaderLo", static_cast<unsigned>(groupLeader));
  }
  if (rc == RC_OK) rc = r.finish(out.limit);
  if (rc == RC_OK && out.send(code, r.length()) != 0) rc = RC_SESSION_FAILURE;
  return rc;
}

// The numeric management class of a version; 1 (the default) for a name.
unsigned classNumber(const std::string& mgmtClass) {
  if (mgmtClass.empty() || mgmtClass.size() > 9) return 1;
  unsigned n = 0;
  for (char c : mgmtClass) {
    if (c < '0' || c > '9') return 1;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

int putId(SrvReply& r, const char* hi, const char* lo, uint64_t id) {
  int rc = r.setNumber(hi, static_cast<unsigned>(id >> 32));
  return rc == RC_OK ? r.setNumber(lo, static_cast<unsigned>(id & 0xFFFFFFFFu)) : rc;
}

constexpr unsigned char kObjTypeDelta = 9;
constexpr unsigned char kObjTypeFile = 1, kObjTypeDir = 2;
// The group type of an enhanced answer that names a delta's base.
constexpr unsigned kGroupTypeDeltaBase = 1;
constexpr unsigned char kGroupTypePeer = 2;
constexpr size_t kGroupInfoEntry = 9;  // type byte, id high word first
constexpr size_t kGroupInfoMax = 0xFFFF;

// The base of the sub-file delta v: the newest version of its name that is
// not a delta and was stored before it. false when there is none.
bool deltaBase(SrvInventory& inv, const SrvVersion& v, SrvVersion* out) {
  SrvVersionQuery q;
  q.node = v.node;
  q.fsID = v.fsID;
  q.hl = v.hl;
  q.ll = v.ll;
  std::vector<SrvVersion> all;
  if (inv.findVersions(q, &all) != RC_OK) return false;
  const SrvVersion* best = nullptr;
  for (const SrvVersion& b : all) {
    if (b.objType == kObjTypeDelta || b.hl != v.hl || b.ll != v.ll) continue;
    const int byDate = dateCmp(&b.insDate, &v.insDate);
    if (byDate > 0 || (byDate == 0 && b.objId > v.objId)) continue;
    if (best == nullptr || dateCmp(&b.insDate, &best->insDate) > 0 ||
        (dateCmp(&b.insDate, &best->insDate) == 0 && b.objId > best->objId))
      best = &b;
  }
  if (best == nullptr) return false;
  *out = *best;
  return true;
}

// One query answer of code for v; action is PITReconQryResp's.
// base: a sub-file delta's base, named in the enhanced answer as its group.
// groups: the leaders v hangs under, named in the enhanced answer's group
// information (one entry of type and id each).
int sendVersion(const SrvAnswer& out, unsigned code, const SrvVersion& v,
                unsigned char action = 0, bool leadsGroup = false,
                const SrvVersion* base = nullptr, const std::vector<uint64_t>* groups = nullptr) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(code);
  const bool active = code == VB_BackActiveQryResp;
  const bool pit = code == VB_PITReconQryResp;
  if (rc == RC_OK && !active && !pit) rc = r.setNumber("fsID", v.fsID);
  if (rc == RC_OK && !active && !pit) rc = r.setNumber("objType", v.objType);
  if (rc == RC_OK) rc = r.addContent("hl", v.hl.data(), static_cast<unsigned>(v.hl.size()));
  if (rc == RC_OK) rc = r.addContent("ll", v.ll.data(), static_cast<unsigned>(v.ll.size()));
  if (pit) {
    if (rc == RC_OK) rc = r.setNumber("action", action);
    if (rc == RC_OK) rc = putId(r, "objIdHi", "objIdLo", v.objId);
  } else {
    if (rc == RC_OK) rc = r.setNumber("copyGroup", 1);
    if (rc == RC_OK) rc = r.setNumber("mgmtClass", classNumber(v.mgmtClass));
    if (rc == RC_OK)
      rc = r.addContent("owner", v.owner.data(), static_cast<unsigned>(v.owner.size()));
    if (rc == RC_OK) rc = r.setDate("insDate", v.insDate);
  }
  unsigned order[5];
  srvRestoreOrder(v.data, order);
  if (code == VB_BackQryResp) {
    // The 64-bit form: the pack's transaction and the offset's low word.
    if (rc == RC_OK) rc = r.setNumber("restoreOrderHi", order[2]);
    if (rc == RC_OK) rc = r.setNumber("restoreOrderLo", order[4]);
  } else if (!active) {
    static const char* const kWords[5] = {"restoreOrder1", "restoreOrder2", "restoreOrder3",
                                          "restoreOrder4", "restoreOrder5"};
    for (unsigned i = 0; rc == RC_OK && i < 5; ++i) rc = r.setNumber(kWords[i], order[i]);
  }
  if (!active && !pit) {
    if (rc == RC_OK) rc = putId(r, "versIdHi", "versIdLo", v.objId);
    if (rc == RC_OK) rc = r.setNumber("objState", v.state);
    if (rc == RC_OK && code == VB_BackQryRespEnhanced3 && base != nullptr) {
      unsigned baseOrder[5];
      srvRestoreOrder(base->data, baseOrder);
      static const char* const kBaseWords[5] = {"baseRestoreOrder1", "baseRestoreOrder2",
                                                "baseRestoreOrder3", "baseRestoreOrder4",
                                                "baseRestoreOrder5"};
      rc = r.setNumber("groupType", kGroupTypeDeltaBase);
      if (rc == RC_OK) rc = putId(r, "groupObjIdHi", "groupObjIdLo", base->objId);
      for (unsigned i = 0; rc == RC_OK && i < 5; ++i) rc = r.setNumber(kBaseWords[i], baseOrder[i]);
      if (rc == RC_OK)
        rc = r.addContent("baseObjInfo", base->objInfo.data(),
                          static_cast<unsigned>(base->objInfo.size()));
    } else if (rc == RC_OK && code == VB_BackQryRespEnhanced3 && v.groupLeader != 0) {
      rc = putId(r, "groupObjIdHi", "groupObjIdLo", v.groupLeader);
    }
    if (rc == RC_OK && code == VB_BackQryRespEnhanced3 && leadsGroup)
      rc = r.setNumber("isGroupLeader", 1);
    if (rc == RC_OK && code == VB_BackQryRespEnhanced3 && groups != nullptr && !groups->empty()) {
      std::string info;
      for (uint64_t id : *groups) {
        if (info.size() + kGroupInfoEntry > kGroupInfoMax) break;
        unsigned char e[kGroupInfoEntry] = {kGroupTypePeer};
        SetFour(e + 1, static_cast<uint32_t>(id >> 32));
        SetFour(e + 5, static_cast<uint32_t>(id));
        info.append(reinterpret_cast<const char*>(e), sizeof e);
      }
      rc = r.addContent("groupInfo", info.data(), static_cast<unsigned>(info.size()));
    }
  }
  if (rc == RC_OK)
    rc = r.addContent("objInfo", v.objInfo.data(), static_cast<unsigned>(v.objInfo.size()));
  if (rc == RC_OK) rc = r.finish(out.limit);
  if (rc == RC_OK && out.send(code, r.length()) != 0) rc = RC_SESSION_FAILURE;
  return rc;
}

// The reconcile's selection at a date: the versions active then, or the
// active ones now when the date is zero or plus infinity.
void atDate(SrvVersionQuery* q, const nfDate& date) {
  q->pit = !isZero(date) && !isPlusInfinite(date);
  q->pitDate = date;
  if (!q->pit) q->state = SRV_STATE_ACTIVE;
}

// A reconcile's "to delete" answers: of the names that had a version at
// the from-date, those without one at the point in time (*found holds the
// versions at the point in time on entry, the answers on return).
int goneSince(SrvInventory& inv, const SrvVerb& verb, const SrvVersionQuery& atPit,
              std::vector<SrvVersion>* found) {
  SrvVersionQuery then = atPit;
  atDate(&then, dateOf(verb, "fromDate"));
  std::vector<SrvVersion> before;
  int rc = inv.findVersions(then, &before);
  if (rc != RC_OK) return rc;
  std::set<std::pair<std::string, std::string>> kept;
  for (const SrvVersion& v : *found) kept.insert({v.hl, v.ll});
  std::vector<SrvVersion> gone;
  for (SrvVersion& v : before)
    if (kept.count({v.hl, v.ll}) == 0) gone.push_back(std::move(v));
  found->swap(gone);
  return RC_OK;
}

// Asks the client a Confirm inside a retrieve stream and reads its answer,
// whatever it says: the stream goes on.
int askConfirm(SrvInvCtx& ctx, std::string* why) {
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
  const SrvVerbStatus st = ctx.restore->reader->next(*ctx.restore->io, &v);
  if (st != SrvVerbStatus::ok) {
    *why = st == SrvVerbStatus::ended ? "the client ended inside a retrieve"
                                      : srvVerbStatusText(st);
    return RC_SESSION_FAILURE;
  }
  if (v.code != VB_ConfirmResp && v.code != VB_ConfirmRespNum) {
    *why = "a retrieve's Confirm not answered by ConfirmResp";
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}

}  // namespace

// The backup object whose data is arriving: its row waits for the next
// insert or the EndTxn, when its data is complete.
struct SrvInvVerbs::Insert {
  SrvVersion v;
};

SrvInvVerbs::SrvInvVerbs(SrvInventory* inv) : inv_(inv) {}

SrvInvVerbs::~SrvInvVerbs() = default;

bool SrvInvVerbs::handles(unsigned code) {
  return isInsert(code) || isData(code) || isQuery(code) || isRetrieve(code) ||
         srvArchHandles(code) || srvFsHandles(code) || srvObjUpdHandles(code) ||
         srvRestoreHandles(code);
}

bool SrvInvVerbs::answersQuery(unsigned code) { return isQuery(code); }

bool SrvInvVerbs::streamsObjects(unsigned code) {
  return isRetrieve(code) || srvRestoreHandles(code);
}

void SrvInvVerbs::end() {
  insert_.reset();
  txn_.reset();
  failed_ = RC_OK;
}

int SrvInvVerbs::finishInsert() {
  uint64_t id = 0;
  if (txn_ && txn_->archive) {
    std::unique_ptr<SrvVersion> a = std::move(txn_->archive);
    int rc = inv_->addArchive(*txn_->store, std::move(*a), &id);
    if (rc != RC_OK) return rc;
  }
  if (!insert_) return RC_OK;
  std::unique_ptr<Insert> ins = std::move(insert_);
  return inv_->addVersion(*txn_->store, std::move(ins->v), &id);
}

int SrvInvVerbs::startInsert(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why) {
  int rc = finishInsert();
  if (rc != RC_OK) return rc;
  txn_->onData = nullptr;
  std::unique_ptr<Insert> ins(new Insert);
  SrvVersion& v = ins->v;
  v.node = ctx.node;
  const bool norm = verb.code == VB_BackInsNorm || verb.code == VB_BackInsNormEnhanced;
  if (norm) {
    // The normalised forms name the file space; a name the node has not
    // added yet becomes a file space of its own.
    SrvFileSpace fs;
    fs.node = ctx.node;
    fs.name = srvBytesOf(verb, "fsName");
    if (fs.name.empty()) {
      *why = "an insert without a file-space name";
      return RC_SESSION_FAILURE;
    }
    std::vector<SrvFileSpace> known;
    rc = inv_->listFileSpaces(ctx.node, "", &known);
    if (rc != RC_OK) return rc;
    for (const SrvFileSpace& k : known)
      if (k.name == fs.name) v.fsID = k.fsID;
    if (v.fsID == 0 && (rc = inv_->addFileSpace(fs, &v.fsID)) != RC_OK) return rc;
    v.mgmtClass = srvBytesOf(verb, "mgmtClassName");
  } else {
    v.fsID = srvU32Of(verb, "fsID");
    v.mgmtClass = std::to_string(srvU32Of(verb, "mgmtClass"));
  }
  v.objType = static_cast<unsigned char>(srvU8Of(verb, "objType"));
  v.hl = srvBytesOf(verb, "hl");
  v.ll = srvBytesOf(verb, "ll");
  v.owner = srvBytesOf(verb, "owner");
  v.objInfo = srvBytesOf(verb, "objInfo");
  if (verb.code == VB_BackInsNormEnhanced) {
    v.groupLeader = static_cast<uint64_t>(srvU32Of(verb, "groupObjIdHi")) << 32 |
                    srvU32Of(verb, "groupObjIdLo");
    // Kept as it came: the client deciphers it from the restore header.
    if (srvHasCap(ctx.profile, kCapEncrKey)) v.encrKey = srvBytesOf(verb, "clientEncrKey");
  }
  // The stream header an image data insert carries instead of its stream is
  // kept as the version's attribute block and sent ahead of its data.
  if ((verb.code == VB_BackInsNormEnhanced || verb.code == VB_BackInsEnhanced) &&
      srvU8Of(verb, "sendClientHdr") != 0)
    v.attrib = srvBytesOf(verb, "clientDataHdr");
  // The local date of this second, converted once a second rather than
  // once an object.
  const long now = static_cast<long>(time(nullptr));
  if (now != dateSecond_) {
    std::tm tm;
    psLocalTime(&now, tm);
    dateConvert(&tm, &date_);
    dateSecond_ = now;
  }
  v.insDate = date_;
  v.state = SRV_STATE_ACTIVE;
  v.objId = inv_->newObjId();
  if (txn_->groupBegun) {
    // The insert that follows GroupHandler BEGIN is the new group's leader.
    txn_->groupBegun = false;
    txn_->groupLeader = v.objId;
  } else if (txn_->memberNext) {
    // After OPEN the next insert is the member; after a bare ADD every
    // insert of the transaction joins the group ADD named (the client sends
    // one ADD for the whole transaction).
    if (txn_->memberOf == 0) txn_->memberNext = false;
    v.groupLeader = txn_->memberOf;
    txn_->members.push_back({txn_->memberOf, v.objId});
  }
  insert_ = std::move(ins);
  return RC_OK;
}

int SrvInvVerbs::takeData(const SrvVerb& verb) {
  const unsigned hdr = verb.code == VB_ExtData ? SRV_VERB_EXT_HDR : SRV_VERB_HDR;
  if (verb.length <= hdr) return RC_OK;
  SrvDataRef* ref = txn_->archive ? &txn_->archive->data : &insert_->v.data;
  return inv_->appendData(*txn_->store, verb.data + hdr, verb.length - hdr, ref);
}

int SrvInvVerbs::endTxn(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why) {
  const bool enhanced = verb.code == VB_EndTxnEnhanced;
  const unsigned char clientVote = verb.data[kEtVote];
  unsigned reason = enhanced ? GetTwo(verb.data + kEtReason) : verb.data[kEtReason];
  unsigned char vote = kAbort;
  const uint64_t leader = txn_ ? txn_->groupLeader : 0;
  const SrvFaults& faults = ctx.profile.faults;
  if (clientVote == kCommit && ctx.abortReason == 0 && txn_ && txn_->deletes &&
      srvFaultRunHits(faults.deleteAbortAt, faults.deleteAbortCount,
                      ++ctx.profile.counts->deletes))
    ctx.abortReason = faults.deleteAbortReason;
  if (clientVote == kCommit && ctx.abortReason == 0 && txn_ && txn_->carriesFaultVerb &&
      srvFaultRunHits(faults.verbAbortAt, faults.verbAbortCount, ++ctx.profile.counts->verbTxns))
    ctx.abortReason = faults.verbAbortReason;
  if (clientVote == kCommit && ctx.abortReason != 0) {
    reason = ctx.abortReason;
    ctx.log.line("connection %u: EndTxn voted 2 with reason %u by the profile", ctx.connection,
                 reason);
  } else if (clientVote == kCommit) {
    int rc = failed_;
    if (rc == RC_OK) rc = finishInsert();
    if (rc == RC_OK && txn_ && txn_->store) {
      // The updates go into the same SQLite transaction as the inserted
      // versions: the client's commit stores all of it or none.
      for (auto& step : txn_->beforeCommit)
        txn_->store->atCommit([&step, &verb](sqlite3*) { return step(verb); });
      rc = txn_->store->commit();
    } else {
      for (size_t i = 0; rc == RC_OK && txn_ && i < txn_->beforeCommit.size(); ++i)
        rc = txn_->beforeCommit[i](verb);
    }
    vote = rc == RC_OK ? kCommit : kAbort;
    reason = rc == RC_OK ? 0 : commitReason(rc);
  }
  end();
  failed_ = RC_OK;
  int rc = sendEndTxn(ctx.out, verb.code, vote, reason, vote == kCommit ? leader : 0);
  if (rc != RC_OK) *why = "the EndTxn answer could not be sent";
  return rc;
}

// ---- Group queries ----
namespace {

// Object types of a group query: any object, or the group leaders only
// (251 leaders of either kind, 11 the leaders of a file space).
constexpr unsigned char kGroupQryAnyType = 0xFF;
constexpr unsigned char kGroupQryAllMembers = 0xFE;  // every member, leaders and files alike
constexpr unsigned char kGroupQryLeaders = 251;
constexpr unsigned char kGroupQryFsLeaders = 11;
// Object types of top-level group leaders: a full and a differential group.
constexpr unsigned char kObjGroupBase = 20;
constexpr unsigned char kObjGroupDiff = 21;
constexpr unsigned char kObjImage = 6;  // the image of a volume, or its group's leader

bool asksLeaders(unsigned char objType) {
  return objType == kGroupQryLeaders || objType == kGroupQryFsLeaders;
}
// Versions stored as group leaders: top-level ones and the system-object
// group leaders (type 11).
bool isTopLeader(const SrvVersion& v) {
  return v.objType == kObjGroupBase || v.objType == kObjGroupDiff ||
         v.objType == kGroupQryFsLeaders;
}

bool groupStateMatches(unsigned char want, const SrvVersion& v) {
  return (want != SRV_STATE_ACTIVE && want != SRV_STATE_INACTIVE) || v.state == want;
}

// Keeps of found the versions a group query's object type selects; *leads
// gets, per kept version, whether a group hangs under it.
int selectGroupAnswers(SrvInventory& inv, unsigned char objType, std::vector<SrvVersion>* found,
                       std::vector<bool>* leads) {
  std::vector<SrvVersion> kept;
  leads->clear();
  for (SrvVersion& v : *found) {
    // A top-level leader leads its group from its insert on, members or not.
    bool isLeader = isTopLeader(v);
    const int rc = isLeader ? RC_OK : inv.leadsGroup(v.objId, &isLeader);
    if (rc != RC_OK) return rc;
    if (asksLeaders(objType) ? !isLeader
                                    : objType != kGroupQryAnyType && objType != kGroupQryAllMembers &&
                                          objType != 0 && v.objType != objType)
      continue;
    leads->push_back(isLeader);
    kept.push_back(std::move(v));
  }
  *found = std::move(kept);
  return RC_OK;
}

// A query of top-level leaders (251) is answered with the full and the
// differential group leaders alone: the leader of a member file space's
// subgroup (a directory) is reached through the group it belongs to.
void keepTopLeaders(std::vector<SrvVersion>* found, std::vector<bool>* leads) {
  std::vector<SrvVersion> kept;
  std::vector<bool> keptLeads;
  for (size_t i = 0; i < found->size(); ++i) {
    const SrvVersion& v = (*found)[i];
    if (v.objType != kObjGroupBase && v.objType != kObjGroupDiff) continue;
    kept.push_back(std::move((*found)[i]));
    keptLeads.push_back((*leads)[i]);
  }
  *found = std::move(kept);
  *leads = std::move(keptLeads);
}

// BackQryGroups: the members of the named leader of this node that the
// object type, state, file space and path select, as Enhanced3 answers that
// carry the group-leader mark of a member that leads a group itself; no
// member ends with abort reason 2, as every query does.
int answerGroupQuery(SrvInventory* inv, const SrvVerb& verb, SrvInvCtx& ctx, std::string* why) {
  const uint64_t leader =
      static_cast<uint64_t>(srvU32Of(verb, "grpLeaderHi")) << 32 | srvU32Of(verb, "grpLeaderLo");
  const unsigned fsID = srvU32Of(verb, "fsID");
  const unsigned char objType = static_cast<unsigned char>(srvU8Of(verb, "objType"));
  const unsigned char state = static_cast<unsigned char>(srvU8Of(verb, "objState"));
  const std::string path = srvBytesOf(verb, "hl");
  std::vector<SrvVersion> all, found;
  int rc = inv ? inv->groupVersions(leader, &all) : RC_OK;
  for (SrvVersion& v : all) {
    if (v.node != ctx.node || (fsID != 0 && v.fsID != fsID) || !groupStateMatches(state, v))
      continue;
    if (!path.empty() && v.hl.compare(0, path.size(), path) != 0) continue;
    found.push_back(std::move(v));
  }
  std::vector<bool> leads;
  if (rc == RC_OK && inv) rc = selectGroupAnswers(*inv, objType, &found, &leads);
  if (rc != RC_OK) {
    ctx.log.line("connection %u: the group query failed (%d)", ctx.connection, rc);
    return sendEndTxn(ctx.out, VB_EndTxn, kAbort, commitReason(rc));
  }
  std::vector<uint64_t> groups;
  for (size_t i = 0; i < found.size(); ++i) {
    if (inv == nullptr || inv->groupsOf(found[i].objId, &groups) != RC_OK) groups.clear();
    rc = sendVersion(ctx.out, VB_BackQryRespEnhanced3, found[i], 0, leads[i], nullptr, &groups);
    if (rc != RC_OK) {
      *why = "a group query answer could not be sent";
      return rc;
    }
  }
  rc = found.empty() ? sendEndTxn(ctx.out, VB_EndTxn, kAbort, RC_SRV_NO_MATCH)
                     : sendEndTxn(ctx.out, VB_EndTxn, kCommit, 0);
  if (rc != RC_OK) *why = "the closing EndTxn could not be sent";
  return rc;
}
}  // namespace
// ---- end of group queries ----

int SrvInvVerbs::answerQuery(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why) {
  if (verb.code == VB_BackQryGroups) return answerGroupQuery(inv_, verb, ctx, why);
  SrvVersionQuery q;
  q.node = ctx.node;
  q.fsID = srvU32Of(verb, "fsID");
  const unsigned char askedType = static_cast<unsigned char>(srvU8Of(verb, "objType"));
  // Object types 251 and 11 ask for the group leaders among the named
  // objects; the enhanced answers to a query of top-level leaders say which
  // of them lead.
  const bool leadersOnly = (verb.code == VB_BackQry || verb.code == VB_BackQryEnhanced3) &&
                           asksLeaders(askedType);
  // So do those to a query of volume images: an image is kept either as one
  // object or as the leader of a group of its pieces.
  const bool markLeaders = verb.code == VB_BackQryEnhanced3 &&
                           (askedType == kObjGroupBase || askedType == kObjGroupDiff ||
                            askedType == kObjImage);
  q.objType = leadersOnly ? 0 : srvQueryObjType(askedType);
  unsigned respCode = VB_BackQryResp;
  unsigned char action = 0;
  switch (verb.code) {
    case VB_BackQry:
    case VB_BackQryEnhanced3: {
      q.hl = srvBytesOf(verb, "hl");
      q.ll = srvBytesOf(verb, "ll");
      q.owner = srvBytesOf(verb, "owner");
      const unsigned char state = static_cast<unsigned char>(srvU8Of(verb, "objState"));
      q.state = state == SRV_STATE_ACTIVE || state == SRV_STATE_INACTIVE ? state : SRV_STATE_ANY;
      const nfDate pit = dateOf(verb, "pitRestDate");
      if (!isZero(pit) && !isPlusInfinite(pit)) {
        q.pit = true;
        q.pitDate = pit;
      }
      if (verb.code == VB_BackQryEnhanced3) {
        respCode = VB_BackQryRespEnhanced3;
        q.objId =
            static_cast<uint64_t>(srvU32Of(verb, "versIdHi")) << 32 | srvU32Of(verb, "versIdLo");
      }
      break;
    }
    case VB_BackActiveQry:
      q.state = SRV_STATE_ACTIVE;
      respCode = VB_BackActiveQryResp;
      break;
    case VB_PITReconQry:
      atDate(&q, dateOf(verb, "toDate"));
      action = static_cast<unsigned char>(srvU8Of(verb, "action"));
      respCode = VB_PITReconQryResp;
      break;
  }
  // An answer that needs nothing of the inventory beyond its row is encoded
  // as its row is read, and only the encoded answers are kept until they are
  // sent (never while the inventory is locked): a restore's query of a
  // whole tree holds its answers' bytes, not a version per row.
  const bool groupsKept = respCode == VB_BackQryResp && srvHasCap(ctx.profile, kCapGroups);
  const bool rowAlone = respCode != VB_BackQryRespEnhanced3 && !leadersOnly && !markLeaders &&
                        !(respCode == VB_PITReconQryResp && action == kReconDelete) &&
                        !(groupsKept && (askedType == kObjTypeFile || askedType == kObjTypeDir));
  if (rowAlone && inv_) return answerRowByRow(q, respCode, action, ctx, why);
  std::vector<SrvVersion>& found = found_;
  // A listing larger than a directory keeps none of its versions past its
  // answers.
  struct Trim {
    std::vector<SrvVersion>& kept;
    ~Trim() {
      if (kept.capacity() > kKeptVersions) std::vector<SrvVersion>().swap(kept);
    }
  } trim{found};
  int rc = RC_OK;
  if (inv_)
    rc = inv_->findVersions(q, &found);
  else
    found.clear();
  if (rc == RC_OK && respCode == VB_PITReconQryResp && action == kReconDelete)
    rc = goneSince(*inv_, verb, q, &found);
  std::vector<bool> leads;
  if (rc == RC_OK && (leadersOnly || markLeaders) && inv_)
    rc = selectGroupAnswers(*inv_, leadersOnly ? kGroupQryLeaders : kGroupQryAnyType, &found,
                            &leads);
  if (rc == RC_OK && leadersOnly && askedType == kGroupQryLeaders) keepTopLeaders(&found, &leads);
  if (rc != RC_OK) {
    ctx.log.line("connection %u: the inventory query failed (%d)", ctx.connection, rc);
    return sendEndTxn(ctx.out, VB_EndTxn, kAbort, commitReason(rc));
  }
  std::vector<uint64_t> groups;
  for (size_t i = 0; i < found.size(); ++i) {
    const SrvVersion& v = found[i];
    SrvVersion base;
    const bool hasBase = respCode == VB_BackQryRespEnhanced3 && v.objType == kObjTypeDelta &&
                         inv_ != nullptr && deltaBase(*inv_, v, &base);
    // The enhanced answer names the groups the version belongs to; on a
    // server that keeps groups a plain query of files or directories takes
    // that form for a version in a group, so that a group backup learns
    // what its base holds. When the profile asks for it, every answer to a
    // plain query of group leaders takes that form too, marking the leader.
    const bool enhancedLeader = groupsKept && leadersOnly && ctx.profile.enhancedLeaderAnswers;
    const bool mayName = respCode == VB_BackQryRespEnhanced3 || enhancedLeader ||
                         (groupsKept && (askedType == kObjTypeFile || askedType == kObjTypeDir));
    if (!mayName || inv_ == nullptr || inv_->groupsOf(v.objId, &groups) != RC_OK) groups.clear();
    const unsigned code = respCode == VB_BackQryResp && (!groups.empty() || enhancedLeader)
                              ? VB_BackQryRespEnhanced3
                              : respCode;
    rc = sendVersion(ctx.out, code, v, action, i < leads.size() && leads[i],
                     hasBase ? &base : nullptr, &groups);
    if (rc != RC_OK) {
      *why = "a query answer could not be sent";
      return rc;
    }
  }
  rc = found.empty() ? sendEndTxn(ctx.out, VB_EndTxn, kAbort, RC_SRV_NO_MATCH)
                     : sendEndTxn(ctx.out, VB_EndTxn, kCommit, 0);
  if (rc != RC_OK) *why = "the closing EndTxn could not be sent";
  return rc;
}

int SrvInvVerbs::answerRowByRow(const SrvVersionQuery& q, unsigned respCode, unsigned char action,
                                SrvInvCtx& ctx, std::string* why) {
  // The answers' bytes go into blocks of kAnswerBlock bytes (a verb never
  // spans two), so that a long listing grows by blocks rather than by
  // copying all it holds into a buffer twice the size.
  std::vector<std::string>& held = heldAnswers_;
  std::vector<std::pair<unsigned, unsigned>>& verbs = heldVerbs_;  // code, length
  size_t blocks = 0;
  verbs.clear();
  struct Trim {
    std::vector<std::string>& held;
    std::vector<std::pair<unsigned, unsigned>>& verbs;
    ~Trim() {
      if (held.size() > 1) held.resize(1);
      if (verbs.capacity() > kKeptVersions) std::vector<std::pair<unsigned, unsigned>>().swap(verbs);
    }
  } trim{held, verbs};
  const SrvAnswer& out = ctx.out;
  SrvAnswer into{out.buf, out.capacity, out.limit, [&](unsigned code, unsigned length) {
                   if (blocks == 0 || held[blocks - 1].size() + length > kAnswerBlock) {
                     if (held.size() == blocks) held.emplace_back();
                     held[blocks].clear();
                     held[blocks].reserve(std::max<size_t>(kAnswerBlock, length));
                     ++blocks;
                   }
                   held[blocks - 1].append(reinterpret_cast<const char*>(out.buf), length);
                   verbs.emplace_back(code, length);
                   return 0;
                 }};
  // An answer that cannot be made ends the walk; those before it still go.
  int failed = RC_OK;
  int rc = inv_->eachVersion(q, [&](const SrvVersion& v) {
    failed = sendVersion(into, respCode, v, action);
    return failed;
  });
  if (rc != RC_OK && rc != failed) {
    ctx.log.line("connection %u: the inventory query failed (%d)", ctx.connection, rc);
    return sendEndTxn(out, VB_EndTxn, kAbort, commitReason(rc));
  }
  size_t block = 0, at = 0;
  for (const auto& [code, length] : verbs) {
    if (at + length > held[block].size()) {
      ++block;
      at = 0;
    }
    memcpy(out.buf, held[block].data() + at, length);
    at += length;
    if (out.send(code, length) != 0) {
      *why = "a query answer could not be sent";
      return RC_SESSION_FAILURE;
    }
  }
  if (failed != RC_OK) {
    *why = "a query answer could not be sent";
    return failed;
  }
  rc = verbs.empty() ? sendEndTxn(out, VB_EndTxn, kAbort, RC_SRV_NO_MATCH)
                     : sendEndTxn(out, VB_EndTxn, kCommit, 0);
  if (rc != RC_OK) *why = "the closing EndTxn could not be sent";
  return rc;
}

// Each id gets BeginObjData, its data in Data verbs (ExtData above 32,768
// bytes when the client takes larger verbs) within the client's limit and
// EndObjData; the closing EndTxn follows the last. ObjRtrvPartial's ranges
// send the stored bytes of the range in PartialObjData verbs instead.
int SrvInvVerbs::answerRetrieve(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why) {
  const bool enhanced = verb.code == VB_ObjRtrvEnhanced;
  const unsigned char* list = nullptr;
  unsigned listLen = 0;
  std::string ids;
  if (enhanced) {
    list = verb.data + kObjRtrvEnhVar;
    listLen = verb.length > kObjRtrvEnhVar ? verb.length - kObjRtrvEnhVar : 0;
  } else {
    ids = srvBytesOf(verb, "versIdList");
    list = reinterpret_cast<const unsigned char*>(ids.data());
    listLen = static_cast<unsigned>(ids.size());
  }
  const bool partial = verb.code == VB_ObjRtrvPartial;
  if (partial && !srvHasCap(ctx.profile, kCapPartialRetrieve)) {
    *why = "ObjRtrvPartial, but partial retrieval is not in this server's function map";
    return RC_SESSION_FAILURE;
  }
  const unsigned entry = partial ? kObjRtrvPartialIdLen : kObjRtrvIdLen;
  if (listLen % entry != 0) {
    *why = "a version-id list that is not whole ids";
    return RC_SESSION_FAILURE;
  }
  // The list may lie in the buffer the replies are built in: copy it out.
  std::vector<uint64_t> wanted;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // offset, length; 0, 0: whole
  for (unsigned i = 0; i < listLen; i += entry) {
    wanted.push_back(static_cast<uint64_t>(GetFour(list + i)) << 32 | GetFour(list + i + 4));
    if (partial)
      ranges.emplace_back(static_cast<uint64_t>(GetFour(list + i + 8)) << 32 | GetFour(list + i + 12),
                          static_cast<uint64_t>(GetFour(list + i + 16)) << 32 | GetFour(list + i + 20));
  }

  const SrvAnswer& out = ctx.out;
  const bool large = out.limit > SRV_VERB_LIMIT;
  const unsigned dataCode = large ? VB_ExtData : VB_Data;
  const unsigned hdr = large ? SRV_VERB_EXT_HDR : SRV_VERB_HDR;
  const unsigned piece = (large ? out.limit : SRV_VERB_LIMIT) - hdr;
  const SrvFaults& faults = ctx.profile.faults;
  SrvFaultCounts& counts = *ctx.profile.counts;
  // The versions are looked up kRefsAhead at a time, each lot in one visit
  // to the inventory, rather than one visit per object.
  constexpr size_t kRefsAhead = 256;
  std::vector<SrvStreamRef> refs;
  size_t refsFrom = 0;
  for (size_t index = 0; index < wanted.size(); ++index) {
    const uint64_t id = wanted[index];
    const unsigned objNo = ++counts.rtrvObjs;
    if (index == refsFrom + refs.size()) {
      refsFrom = index;
      const size_t n = std::min(kRefsAhead, wanted.size() - index);
      if (inv_ == nullptr || inv_->streamRefs(wanted.data() + index, n, &refs) != RC_OK)
        refs.assign(n, SrvStreamRef{});
    }
    const SrvStreamRef& v = refs[index - refsFrom];
    const int found = v.found ? RC_OK : RC_NOT_FOUND;
    SrvReply r(out.buf, out.capacity);
    int rc = r.begin(VB_BeginObjData);
    if (rc == RC_OK) rc = putId(r, "versIdHi", "versIdLo", id);
    if (rc == RC_OK) rc = r.finish(out.limit);
    if (rc == RC_OK && out.send(VB_BeginObjData, r.length()) != 0) rc = RC_SESSION_FAILURE;
    unsigned char endReason = found == RC_OK ? 0 : kRtrvNotFound;
    // A range sends those stored bytes in PartialObjData verbs.
    const bool ranged =
        partial && (ranges[index].first != 0 || ranges[index].second != 0);
    // A stream whose header came in its insert gets it back ahead of the data.
    if (rc == RC_OK && found == RC_OK && !ranged && !v.attrib.empty()) {
      SrvReply h(out.buf, out.capacity);
      rc = h.begin(VB_BackInsNormEnhanced);
      if (rc == RC_OK) rc = h.setNumber("objType", v.objType);
      if (rc == RC_OK) rc = h.setNumber("sendClientHdr", 1);
      if (rc == RC_OK) rc = h.addContent("clientDataHdr", v.attrib.data(), v.attrib.size());
      if (rc == RC_OK) rc = h.finish(out.limit);
      if (rc == RC_OK && out.send(VB_BackInsNormEnhanced, h.length()) != 0) rc = RC_SESSION_FAILURE;
    }
    uint64_t from = 0, to = found == RC_OK ? v.data.length : 0;
    if (ranged) {
      from = ranges[index].first < to ? ranges[index].first : to;
      to = ranges[index].second < to - from ? from + ranges[index].second : to;
    }
    const unsigned verbCode = ranged ? VB_PartialObjData : dataCode;
    const unsigned verbHdr = ranged ? SRV_VERB_HDR : hdr;
    const unsigned verbPiece = ranged ? SRV_VERB_LIMIT - SRV_VERB_HDR : piece;
    for (uint64_t at = from; rc == RC_OK && found == RC_OK && at < to;) {
      size_t got = 0;
      const unsigned want =
          to - at < verbPiece ? static_cast<unsigned>(to - at) : verbPiece;
      int rr = inv_->readData(v.data, at, out.buf + verbHdr, want, &got);
      if (rr != RC_OK || got == 0) {
        ctx.log.line("connection %u: the data of version %llu cannot be read (%d)", ctx.connection,
                     static_cast<unsigned long long>(id), rr);
        endReason = commitReason(rr == RC_OK ? RC_UNKNOWN_ERROR : rr);
        break;
      }
      const unsigned total = verbHdr + static_cast<unsigned>(got);
      if (ranged) {
        SetTwo(out.buf, static_cast<unsigned short>(total));
        out.buf[2] = static_cast<unsigned char>(VB_PartialObjData);
      } else if (large) {
        SetTwo(out.buf, 0);
        out.buf[2] = SRV_VERB_EXT_MARK;
        SetFour(out.buf + 4, VB_ExtData);
        SetFour(out.buf + 8, total);
      } else {
        SetTwo(out.buf, static_cast<unsigned short>(total));
        out.buf[2] = static_cast<unsigned char>(VB_Data);
      }
      out.buf[3] = SRV_VERB_MAGIC;
      if (out.send(verbCode, total) != 0) rc = RC_SESSION_FAILURE;
      at += got;
      if (rc == RC_OK && srvFaultHits(faults.dropDataAfter, ++counts.dataVerbs)) {
        *why = "dropped after a data verb by the profile";
        return RC_SESSION_FAILURE;
      }
    }
    if (rc == RC_OK && srvFaultHits(faults.rtrvReason5At, objNo)) {
      // The object is over for the client, and the stream with it.
      ctx.log.line("connection %u: version %llu ends the stream with reason 5 by the profile",
                   ctx.connection, static_cast<unsigned long long>(id));
      rc = sendEndTxn(out, VB_EndTxn, kAbort, kRtrvNoData);
      if (rc != RC_OK) *why = "the closing EndTxn could not be sent";
      return rc;
    }
    if (rc == RC_OK) rc = r.begin(VB_EndObjData);
    if (rc == RC_OK) rc = putId(r, "versIdHi", "versIdLo", id);
    if (rc == RC_OK) rc = r.setNumber("abortReasonCode", endReason);
    if (rc == RC_OK) rc = r.finish(out.limit);
    if (rc == RC_OK && out.send(VB_EndObjData, r.length()) != 0) rc = RC_SESSION_FAILURE;
    if (rc != RC_OK) {
      *why = "a retrieve answer could not be sent";
      return rc;
    }
    if (index + 1 < wanted.size() && srvFaultHits(faults.rtrvConfirmAfter, objNo)) {
      rc = askConfirm(ctx, why);
      if (rc != RC_OK) return rc;
    }
  }
  int rc = sendEndTxn(out, VB_EndTxn, kCommit, 0);
  if (rc != RC_OK) *why = "the closing EndTxn could not be sent";
  return rc;
}

int SrvInvVerbs::answerOwn(const SrvVerb& verb, SrvInvCtx& ctx, std::string* why) {
  if (isQuery(verb.code) || isRetrieve(verb.code)) {
    // A query or a retrieve ends the transaction it was sent in, if any.
    ctx.txnClosed = true;
    end();
    return isQuery(verb.code) ? answerQuery(verb, ctx, why) : answerRetrieve(verb, ctx, why);
  }
  if (!txn_) {
    *why =
        isData(verb.code) ? "object data outside a transaction" : "an insert outside a transaction";
    return RC_SESSION_FAILURE;
  }
  if (isInsert(verb.code)) {
    if (inv_ == nullptr) {
      *why = "this server keeps no inventory";
      return RC_SESSION_FAILURE;
    }
    int rc = startInsert(verb, ctx, why);
    if (rc == RC_SESSION_FAILURE) return rc;
    // A failure of the store aborts the transaction at its EndTxn.
    if (rc != RC_OK && failed_ == RC_OK) failed_ = rc;
    return RC_OK;
  }
  if (!insert_ && txn_->onData && failed_ == RC_OK) {
    const unsigned hdr = verb.code == VB_ExtData ? SRV_VERB_EXT_HDR : SRV_VERB_HDR;
    const int rc = verb.length > hdr ? txn_->onData(verb.data + hdr, verb.length - hdr) : RC_OK;
    if (rc != RC_OK) failed_ = rc;
    return RC_OK;
  }
  // After a failed insert its data is dropped: the EndTxn reports the failure.
  if (!insert_ && !txn_->archive && failed_ == RC_OK) {
    *why = "object data without an insert";
    return RC_SESSION_FAILURE;
  }
  int rc = failed_ == RC_OK && (insert_ || txn_->archive) ? takeData(verb) : RC_OK;
  if (rc != RC_OK) failed_ = rc;
  return RC_OK;
}

int SrvInvVerbs::answer(const SrvVerb& verb, bool inTxn, SrvInvCtx& ctx, std::string* why) {
  if (inTxn && !txn_ && !isQuery(verb.code) && !isRetrieve(verb.code)) {
    txn_.reset(new SrvInvTxn);
    if (inv_ != nullptr) txn_->store = inv_->begin();
  }
  ctx.txn = txn_.get();
  ctx.txnClosed = false;
  if (txn_ && ctx.profile.faults.verbAbortCode != 0 &&
      verb.code == ctx.profile.faults.verbAbortCode)
    txn_->carriesFaultVerb = true;
  const bool others = srvArchHandles(verb.code) || srvFsHandles(verb.code) ||
                      srvObjUpdHandles(verb.code) || srvRestoreHandles(verb.code);
  if (others && txn_) {
    // The pending backup insert's data is complete; the verb's own data,
    // if any, goes where its handler points onData.
    const int rc = failed_ == RC_OK ? finishInsert() : RC_OK;
    if (rc != RC_OK) failed_ = rc;
    insert_.reset();
    txn_->onData = nullptr;
  }
  int rc;
  if (srvArchHandles(verb.code))
    rc = srvArchVerb(verb, ctx, why);
  else if (srvFsHandles(verb.code))
    rc = srvFsVerb(verb, ctx, why);
  else if (srvObjUpdHandles(verb.code))
    rc = srvObjUpdVerb(verb, ctx, why);
  else if (srvRestoreHandles(verb.code))
    rc = srvRestoreVerb(verb, ctx, why);
  else
    return answerOwn(verb, ctx, why);
  // A unit's query closed the transaction with its answers: nothing of it stays.
  if (ctx.txnClosed) end();
  return rc;
}
