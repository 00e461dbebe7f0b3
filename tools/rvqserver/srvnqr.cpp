#include "tools/rvqserver/srvnqr.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvconn.h"
#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvverb.h"

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr unsigned kHeaderVersion = 1;

bool isMinusInfinite(const nfDate& d) {
  nfDate minus;
  dateSetMinusInfinite(&minus);
  return dateCmp(&d, &minus) <= 0;
}

// A name's sort and restart key: both names as they travel.
std::string fullName(const SrvRestoreVersion& v) { return v.hl + v.ll; }

// Per name the version the request wants: the active one, or the newest
// stored at or before the point-in-time date.
std::vector<SrvRestoreVersion> select(std::vector<SrvRestoreVersion> all, const nfDate& pit) {
  const bool byDate = !isMinusInfinite(pit);
  std::map<std::string, SrvRestoreVersion> chosen;
  for (SrvRestoreVersion& v : all) {
    if (byDate ? dateCmp(&v.insDate, &pit) > 0 : v.state != 1) continue;
    auto it = chosen.find(fullName(v));
    if (it == chosen.end())
      chosen.emplace(fullName(v), std::move(v));
    else if (byDate && (dateCmp(&v.insDate, &it->second.insDate) > 0 ||
                        (dateCmp(&v.insDate, &it->second.insDate) == 0 && v.id > it->second.id)))
      it->second = std::move(v);
  }
  std::vector<SrvRestoreVersion> out;
  out.reserve(chosen.size());
  for (auto& kv : chosen) out.push_back(std::move(kv.second));
  return out;
}

// The options block's subdirectory byte, and its value that keeps a restore
// to the named directory level.
constexpr size_t kOptProcSubDirs = 2;
constexpr char kSubDirsNo = 2;

// The high-level pattern of the request: the qualifier's directory and every
// level below it, unless the options block says no subdirectories.
std::string highPattern(const SrvNqrRequest& req) {
  const std::string tail = std::string("/") + '\x18' + "/";
  std::string hl = req.hl;
  if (req.options.size() > kOptProcSubDirs && req.options[kOptProcSubDirs] == kSubDirsNo)
    return hl;
  if (hl.size() >= tail.size() && hl.compare(hl.size() - tail.size(), tail.size(), tail) == 0)
    return hl;
  if (!hl.empty() && hl.back() == '/') return hl + tail.substr(1);
  return hl + tail;
}

// Sends the reply built in out.buf.
int sendBuilt(const SrvAnswer& out, SrvReply& r, unsigned code) {
  int rc = r.finish(out.limit);
  if (rc != RC_OK) return rc;
  return out.send(code, r.length());
}

int sendEndNqr(const SrvAnswer& out, unsigned char reason) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_EndNoQueryRestore);
  if (rc == RC_OK) rc = r.setNumber("abortReasonCode", reason);
  return rc == RC_OK ? sendBuilt(out, r, VB_EndNoQueryRestore) : rc;
}

int sendEndTxn(const SrvAnswer& out, unsigned char vote, unsigned char reason) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_EndTxn);
  if (rc == RC_OK) rc = r.setNumber("vote", vote);
  if (rc == RC_OK) rc = r.setNumber("abortReasonCode", reason);
  return rc == RC_OK ? sendBuilt(out, r, VB_EndTxn) : rc;
}

int sendHeader(const SrvAnswer& out, const SrvRestoreVersion& v) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_BackInsNormEnhanced);
  if (rc == RC_OK) rc = r.setNumber("version", kHeaderVersion);
  if (rc == RC_OK) rc = r.setNumber("objType", v.objType);
  if (rc == RC_OK) rc = r.addContent("hl", v.hl.data(), v.hl.size());
  if (rc == RC_OK) rc = r.addContent("ll", v.ll.data(), v.ll.size());
  if (rc == RC_OK) rc = r.addContent("mgmtClassName", v.mgmtClass.data(), v.mgmtClass.size());
  if (rc == RC_OK) rc = r.addContent("owner", v.owner.data(), v.owner.size());
  if (rc == RC_OK) rc = r.addContent("objInfo", v.objInfo.data(), v.objInfo.size());
  if (rc == RC_OK) rc = r.setNumber("sizeEstimateHi", static_cast<unsigned>(v.size >> 32));
  if (rc == RC_OK) rc = r.setNumber("sizeEstimateLo", static_cast<unsigned>(v.size));
  if (rc == RC_OK) rc = r.setDate("backupDate", v.insDate);
  if (rc == RC_OK) rc = r.setNumber("objBackState", v.state);
  return rc == RC_OK ? sendBuilt(out, r, VB_BackInsNormEnhanced) : rc;
}

int sendEndObjData(const SrvAnswer& out, uint64_t id, unsigned char reason) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_EndObjData);
  if (rc == RC_OK) rc = r.setNumber("versIdHi", static_cast<unsigned>(id >> 32));
  if (rc == RC_OK) rc = r.setNumber("versIdLo", static_cast<unsigned>(id));
  if (rc == RC_OK) rc = r.setNumber("abortReasonCode", reason);
  return rc == RC_OK ? sendBuilt(out, r, VB_EndObjData) : rc;
}

// The object's bytes in Data verbs, or ExtData verbs when the client takes
// verbs above 32,768; the header is written in front of each part in place.
// *sent tells whether any byte went.
int sendData(const SrvAnswer& out, SrvRestoreSource& src, uint64_t id, bool* sent) {
  const bool ext = out.limit > SRV_VERB_LIMIT;
  const unsigned hdr = ext ? SRV_VERB_EXT_HDR : SRV_VERB_HDR;
  const unsigned limit = std::min(out.limit, out.capacity);
  if (limit <= hdr) return RC_SESSION_FAILURE;
  const unsigned room = limit - hdr;
  *sent = false;
  for (uint64_t offset = 0;;) {
    unsigned got = 0;
    int rc = src.read(id, offset, out.buf + hdr, room, &got);
    if (rc != RC_OK) return rc;
    if (got == 0) return RC_OK;
    const unsigned total = hdr + got;
    if (ext) {
      SetTwo(out.buf, 0);
      out.buf[2] = SRV_VERB_EXT_MARK;
      SetFour(out.buf + 4, VB_ExtData);
      SetFour(out.buf + 8, total);
    } else {
      SetTwo(out.buf, static_cast<unsigned short>(total));
      out.buf[2] = static_cast<unsigned char>(VB_Data);
    }
    out.buf[3] = SRV_VERB_MAGIC;
    rc = out.send(ext ? VB_ExtData : VB_Data, total);
    if (rc != RC_OK) return rc;
    *sent = true;
    offset += got;
  }
}

// Sends Confirm and reads the client's ConfirmRespNum answer into *answer.
int confirm(SrvRestoreCtx& ctx, unsigned* answer, std::string* why) {
  SrvReply r(ctx.out.buf, ctx.out.capacity);
  int rc = r.begin(VB_Confirm);
  if (rc == RC_OK) rc = sendBuilt(ctx.out, r, VB_Confirm);
  if (rc != RC_OK) return rc;
  SrvVerb v;
  SrvVerbStatus st = ctx.reader->next(*ctx.io, &v);
  if (st != SrvVerbStatus::ok) {
    *why = st == SrvVerbStatus::ended ? "the client ended inside a restore"
                                      : srvVerbStatusText(st);
    return RC_SESSION_FAILURE;
  }
  if (v.code != VB_ConfirmRespNum && v.code != VB_ConfirmResp) {
    *why = "a restore's Confirm not answered by ConfirmRespNum";
    return RC_SESSION_FAILURE;
  }
  *answer = srvU8Of(v, "resp");
  return RC_OK;
}

// The stream of the selected versions from the restart point; 0 when it
// ended with EndNoQueryRestore.
int stream(SrvRestoreCtx& ctx, const SrvNqrRequest& req, const std::string& from,
           std::string* why) {
  std::vector<SrvRestoreVersion> all;
  int rc = RC_OK;
  // A request for another node's objects finds nothing: access rules are
  // not for this server to grant.
  if (req.node.empty() || req.node == ctx.node)
    rc = ctx.source.versions(ctx.node, req.fsID, highPattern(req), req.ll, &all);
  if (rc != RC_OK) return rc;
  const std::vector<SrvRestoreVersion> chosen = select(std::move(all), req.pitDate);
  for (const SrvRestoreVersion& v : chosen) {
    const std::string name = fullName(v);
    if (!from.empty() && name < from) continue;
    if ((rc = sendHeader(ctx.out, v)) != RC_OK) return rc;
    ctx.book.setRestartName(ctx.node, req.fsID, name);
    if (req.confirmsRequested != 0 && ctx.io != nullptr && ctx.reader != nullptr) {
      unsigned answer = 0;
      if ((rc = confirm(ctx, &answer, why)) != RC_OK) return rc;
      if (answer == SRV_CONFIRM_NO) return sendEndNqr(ctx.out, 0);
      if (answer == SRV_CONFIRM_SKIP) {
        if ((rc = sendEndObjData(ctx.out, v.id, SRV_REASON_DATA_SKIPPED)) != RC_OK) return rc;
        continue;
      }
    }
    bool sent = false;
    if ((rc = sendData(ctx.out, ctx.source, v.id, &sent)) != RC_OK) return rc;
    if ((rc = sendEndObjData(ctx.out, v.id, sent ? 0 : SRV_REASON_NO_DATA)) != RC_OK) return rc;
  }
  return sendEndNqr(ctx.out, 0);
}

}  // namespace

bool srvNqrHandles(unsigned code) {
  return code == VB_NoQueryRestore || code == VB_NoQueryRestoreEnh || code == VB_RestoreQry ||
         code == VB_CancelRestore;
}

bool srvParseNqrRequest(const SrvVerb& v, SrvNqrRequest* out) {
  const verbEntry_t* entry = verbFindEntry(v.code);
  if (entry == nullptr || (v.code != VB_NoQueryRestore && v.code != VB_NoQueryRestoreEnh))
    return false;
  out->node = srvBytesOf(v, "node");
  out->owner = srvBytesOf(v, "owner");
  out->fsID = srvU32Of(v, "fsID");
  out->objType = srvU8Of(v, "objType");
  out->confirmsRequested = srvU8Of(v, "confirmsRequested");
  out->aclInfoRequested = srvU8Of(v, "aclInfoRequested");
  out->mountWait = srvU8Of(v, "mountWait");
  out->includeTopDir = srvU8Of(v, "includeTopDir");
  out->requestMigrInfo = srvU8Of(v, "requestMigrInfo");
  out->restart = srvU8Of(v, "restart");
  out->maxTxnByteLimit = srvU32Of(v, "maxTxnByteLimit");
  out->minFileSize = srvU32Of(v, "minFileSize");
  out->options = srvBytesOf(v, "options");
  dateSetMinusInfinite(&out->pitDate);
  const int pit = srvFieldOffset(v.code, "pitRestDate");
  if (pit >= 0) memcpy(&out->pitDate, v.data + pit, sizeof out->pitDate);
  // The end signal carries the request again; only its file space counts.
  if (out->restart == 2) return true;
  if (srvU16Of(v, "qualifierCount") < 1) return false;
  // Both names with their u16 lengths must lie inside the verb.
  size_t at = entry->varOffset + size_t{srvU16Of(v, "qualifierStart")};
  for (std::string* name : {&out->hl, &out->ll}) {
    if (at + 2 > v.length) return false;
    const size_t n = GetTwo(v.data + at);
    at += 2;
    if (at + n > v.length) return false;
    name->assign(reinterpret_cast<const char*>(v.data + at), n);
    at += n;
  }
  return true;
}

void SrvRestartBook::begin(const SrvNqrRequest& request, unsigned sessionNum,
                           const nfDate& start) {
  std::lock_guard<std::mutex> g(lock_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) {
                                  return e.request.node == request.node &&
                                         e.request.fsID == request.fsID;
                                }),
                 entries_.end());
  entries_.push_back(Entry{request, sessionNum, start, {}});
}

bool SrvRestartBook::find(const std::string& node, unsigned fsID, Entry* out) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const Entry& e : entries_)
    if (e.request.node == node && e.request.fsID == fsID) {
      *out = e;
      return true;
    }
  return false;
}

void SrvRestartBook::setRestartName(const std::string& node, unsigned fsID,
                                    const std::string& name) {
  std::lock_guard<std::mutex> g(lock_);
  for (Entry& e : entries_)
    if (e.request.node == node && e.request.fsID == fsID) e.restartName = name;
}

void SrvRestartBook::drop(const std::string& node, unsigned fsID) {
  std::lock_guard<std::mutex> g(lock_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) {
                                  return e.request.node == node && e.request.fsID == fsID;
                                }),
                 entries_.end());
}

bool SrvRestartBook::cancel(const std::string& node, unsigned sessionNum, const nfDate& start) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->request.node == node && it->sessionNum == sessionNum &&
        dateCmp(&it->start, &start) == 0) {
      entries_.erase(it);
      return true;
    }
  return false;
}

std::vector<SrvRestartBook::Entry> SrvRestartBook::ofNode(const std::string& node) const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<Entry> out;
  for (const Entry& e : entries_)
    if (e.request.node == node) out.push_back(e);
  return out;
}

int srvNoQueryRestore(const SrvVerb& verb, SrvRestoreCtx& ctx, std::string* why) {
  SrvNqrRequest req;
  if (!srvParseNqrRequest(verb, &req)) {
    *why = "its qualifier lies outside the verb";
    return RC_SESSION_FAILURE;
  }
  // The record is the signed-on node's whatever the request names.
  req.node = ctx.node;
  if (req.restart == 2) {
    ctx.book.drop(ctx.node, req.fsID);
    return sendEndNqr(ctx.out, 0);
  }
  std::string from;
  if (req.restart == 1) {
    SrvRestartBook::Entry e;
    if (!ctx.book.find(ctx.node, req.fsID, &e)) return sendEndNqr(ctx.out, SRV_REASON_NO_RESTART);
    from = e.restartName;
  } else {
    nfDate now;
    dateLocal(&now);
    ctx.book.begin(req, ctx.sessionNum, now);
  }
  return stream(ctx, req, from, why);
}

int srvRestoreQry(const SrvVerb& verb, SrvRestoreCtx& ctx, std::string* why) {
  (void)why;
  const std::string node = srvBytesOf(verb, "node");
  if (node.empty() || node == ctx.node) {
    for (const SrvRestartBook::Entry& e : ctx.book.ofNode(ctx.node)) {
      const SrvNqrRequest& q = e.request;
      SrvReply r(ctx.out.buf, ctx.out.capacity);
      int rc = r.begin(VB_RestoreQryResp);
      if (rc == RC_OK) rc = r.addContent("node", ctx.node.data(), ctx.node.size());
      if (rc == RC_OK) rc = r.setNumber("fsID", q.fsID);
      if (rc == RC_OK) rc = r.setNumber("objType", q.objType);
      if (rc == RC_OK) rc = r.addContent("owner", q.owner.data(), q.owner.size());
      if (rc == RC_OK) rc = r.setDate("restStartTime", e.start);
      if (rc == RC_OK) rc = r.setDate("pitRestDate", q.pitDate);
      if (rc == RC_OK) rc = r.setNumber("requestMigrInfo", q.requestMigrInfo);
      if (rc == RC_OK) rc = r.setNumber("confirmsRequested", q.confirmsRequested);
      if (rc == RC_OK) rc = r.setNumber("aclInfoRequested", q.aclInfoRequested);
      if (rc == RC_OK) rc = r.setNumber("mountWait", q.mountWait);
      if (rc == RC_OK) rc = r.setNumber("includeTopDir", q.includeTopDir);
      if (rc == RC_OK) rc = r.setNumber("restart", 1);
      if (rc == RC_OK) rc = r.setNumber("maxTxnByteLimit", q.maxTxnByteLimit);
      if (rc == RC_OK) rc = r.setNumber("minFileSize", q.minFileSize);
      if (rc == RC_OK) rc = r.addContent("options", q.options.data(), q.options.size());
      if (rc == RC_OK) rc = r.setNumber("sessionNum", e.sessionNum);
      if (rc == RC_OK) rc = sendBuilt(ctx.out, r, VB_RestoreQryResp);
      if (rc != RC_OK) return rc;
    }
  }
  return sendEndTxn(ctx.out, kVoteCommit, 0);
}

int srvCancelRestore(const SrvVerb& verb, SrvRestoreCtx& ctx, std::string* why) {
  (void)why;
  nfDate start{};
  const int at = srvFieldOffset(VB_CancelRestore, "restStartTime");
  if (at >= 0) memcpy(&start, verb.data + at, sizeof start);
  if (ctx.book.cancel(ctx.node, srvU32Of(verb, "sessionNum"), start))
    return sendEndTxn(ctx.out, kVoteCommit, 0);
  return sendEndTxn(ctx.out, kVoteAbort, SRV_REASON_NO_RESTART);
}
