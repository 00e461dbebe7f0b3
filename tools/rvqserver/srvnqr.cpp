#include "tools/rvqserver/srvnqr.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvconn.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvstmt.h"
#include "tools/rvqserver/srvstore.h"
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

// a1 + a2 against b1 + b2, byte by byte as std::string compares, without
// joining either: <0, 0 or >0.
int compareJoined(std::string_view a1, std::string_view a2, std::string_view b1,
                  std::string_view b2) {
  for (;;) {
    if (a1.empty()) {
      if (a2.empty()) return b1.empty() && b2.empty() ? 0 : -1;
      a1 = a2;
      a2 = {};
      continue;
    }
    if (b1.empty()) {
      if (b2.empty()) return 1;
      b1 = b2;
      b2 = {};
      continue;
    }
    const size_t n = std::min(a1.size(), b1.size());
    if (const int c = memcmp(a1.data(), b1.data(), n); c != 0) return c;
    a1.remove_prefix(n);
    b1.remove_prefix(n);
  }
}

int compareNames(const SrvRestoreVersion& a, const SrvRestoreVersion& b) {
  return compareJoined(a.hl, a.ll, b.hl, b.ll);
}

// Whether x (date, then id) is newer than y.
bool newer(const SrvRestoreVersion& x, const SrvRestoreVersion& y) {
  const int byIns = dateCmp(&x.insDate, &y.insDate);
  return byIns > 0 || (byIns == 0 && x.id > y.id);
}

constexpr unsigned kObjTypeDelta = 9;
constexpr unsigned kObjTypeBase = 10;

// Moves all[plan[k]] to all[k] for every k, then drops what no plan entry
// took: plan holds each index of all at most once.
void keepInPlace(SrvRestoreList& all, const std::vector<uint32_t>& plan) {
  // plan made a whole permutation by the indices it leaves out, then
  // applied cycle by cycle: every version moves once.
  std::vector<uint32_t> from(plan);
  std::vector<bool> used(all.size(), false), done(all.size(), false);
  for (uint32_t i : plan) used[i] = true;
  for (size_t i = 0; i < all.size(); ++i)
    if (!used[i]) from.push_back(static_cast<uint32_t>(i));
  for (size_t k = 0; k < all.size(); ++k) {
    if (done[k]) continue;
    SrvRestoreVersion first = std::move(all[k]);
    for (size_t at = k;;) {
      done[at] = true;
      const size_t src = from[at];
      if (src == k) {
        all[at] = std::move(first);
        break;
      }
      all[at] = std::move(all[src]);
      at = src;
    }
  }
  all.resize(plan.size());
}

// Leaves in all, per name, the version the request wants: the active one,
// or the newest stored at or before the point-in-time date; in name order.
// The base of each chosen sub-file delta goes in front of it: the newest
// version of the delta's name that is not a delta and was stored before it.
//
// The listing is ordered by name once (one that came in name order is only
// checked), keeping the order its versions came in among equal names: the
// first active one of a name is the one chosen. Only positions are sorted
// and the versions kept move in place: a restore of a whole file system
// lists every object it holds.
void choose(SrvRestoreList& all, const nfDate& pit) {
  const bool byDate = !isMinusInfinite(pit);
  std::vector<uint32_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  const auto before = [&](uint32_t x, uint32_t y) { return compareNames(all[x], all[y]) < 0; };
  if (!std::is_sorted(order.begin(), order.end(), before)) {
    // Sorted by whole names laid end to end in one block, for the while of
    // the sort: a comparison reads two runs of that block rather than the
    // scattered versions.
    struct Key {
      uint64_t at;
      uint32_t len, index;
    };
    size_t bytes = 0;
    for (const SrvRestoreVersion& v : all) bytes += v.hl.size() + v.ll.size();
    std::string names;
    names.reserve(bytes);
    std::vector<Key> keys(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      const SrvRestoreVersion& v = all[i];
      keys[i] = Key{names.size(),
                    static_cast<uint32_t>(v.hl.size() + v.ll.size()), static_cast<uint32_t>(i)};
      names.append(v.hl).append(v.ll);
    }
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
      return std::string_view(names.data() + x.at, x.len) <
             std::string_view(names.data() + y.at, y.len);
    });
    for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  }
  // The kept versions' indices in their order; a base's is marked.
  std::vector<uint32_t> plan;
  std::vector<size_t> bases;  // the plan entries that are bases
  for (size_t at = 0; at < order.size();) {
    size_t next = at + 1;
    while (next < order.size() && compareNames(all[order[at]], all[order[next]]) == 0) ++next;
    // The first of the name's versions that qualifies, or by date the
    // newest (the higher id between two of one date).
    int64_t best = -1;
    for (size_t k = at; k < next; ++k) {
      const SrvRestoreVersion& v = all[order[k]];
      if (byDate ? dateCmp(&v.insDate, &pit) > 0 : v.state != 1) continue;
      if (best < 0) {
        best = order[k];
        if (!byDate) break;
      } else if (newer(v, all[best])) {
        best = order[k];
      }
    }
    if (best >= 0 && all[best].objType == kObjTypeDelta) {
      int64_t base = -1;
      for (size_t k = at; k < next; ++k) {
        const SrvRestoreVersion& b = all[order[k]];
        if (b.objType == kObjTypeDelta || newer(b, all[best])) continue;
        if (base < 0 || newer(b, all[base])) base = order[k];
      }
      // Of a name only the delta is chosen: its base is never kept twice.
      if (base >= 0) {
        bases.push_back(plan.size());
        plan.push_back(static_cast<uint32_t>(base));
      }
    }
    if (best >= 0) plan.push_back(static_cast<uint32_t>(best));
    at = next;
  }
  order = {};
  keepInPlace(all, plan);
  for (size_t k : bases) {
    SrvRestoreVersion& b = all[k];
    b.objType = kObjTypeBase;
    b.groupObjId = b.id;
    all[k + 1].groupObjId = b.id;
  }
}

// The options block's subdirectory byte, and its value that keeps a restore
// to the named directory level.
constexpr size_t kOptProcSubDirs = 2;
constexpr char kSubDirsNo = 2;

// The names a request selects, as pairs of wire patterns: the qualifier's
// directory and, unless the options block says no subdirectories, every
// level below it. A directory that ends in the match-all already names
// every level below it. With the subdirectories the client adds "/*" to
// its name, so that a name of its own match-all ("*/*") is every object at
// each of those levels.
std::vector<std::pair<std::string, std::string>> namePatterns(const SrvNqrRequest& req) {
  const std::string any(1, '\x18');
  const std::string tail = "/" + any + "/";
  std::string hl = req.hl, ll = req.ll;
  const bool below = hl.size() >= tail.size() &&
                     hl.compare(hl.size() - tail.size(), tail.size(), tail) == 0;
  const bool subDirs =
      !(req.options.size() > kOptProcSubDirs && req.options[kOptProcSubDirs] == kSubDirsNo);
  if (!below && !subDirs) return {{hl, ll}};
  if (below) hl.resize(hl.size() - tail.size() + 1);
  if (!hl.empty() && hl.back() != '/') hl += '/';
  if (ll == any + "/" + any) ll = any;
  return {{hl, ll}, {hl + any + "/", ll}};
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
  if (rc == RC_OK && v.groupObjId != 0) {
    rc = r.setNumber("groupObjIdHi", static_cast<unsigned>(v.groupObjId >> 32));
    if (rc == RC_OK) rc = r.setNumber("groupObjIdLo", static_cast<unsigned>(v.groupObjId));
  }
  if (rc == RC_OK && !v.encrKey.empty())
    rc = r.addContent("clientEncrKey", v.encrKey.data(), v.encrKey.size());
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

// Whether the data verb just sent is the one after which the profile drops
// the connection.
bool dropAfterData(const SrvRestoreCtx& ctx) {
  return ctx.faults != nullptr &&
         srvFaultHits(ctx.faults->dropDataAfter, ++ctx.counts->dataVerbs);
}

// The object's bytes in Data verbs, or ExtData verbs when the client takes
// verbs above 32,768; the header is written in front of each part in place.
// *sent tells whether any byte went.
int sendData(const SrvRestoreCtx& ctx, SrvRestoreSource& src, uint64_t id, bool* sent,
             std::string* why) {
  const SrvAnswer& out = ctx.out;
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
    if (dropAfterData(ctx)) {
      *why = "dropped after a data verb by the profile";
      return RC_SESSION_FAILURE;
    }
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

int sendObjectInfo(const SrvAnswer& out, unsigned lanPaths, const nfDate& stamp) {
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_RestoreObjectInfo);
  if (rc == RC_OK) rc = r.setNumber("version", kHeaderVersion);
  if (rc == RC_OK) rc = r.setNumber("lanFreePath", 0);
  if (rc == RC_OK) rc = r.setNumber("lanPath", lanPaths);
  if (rc == RC_OK) rc = r.setDate("timeStamp", stamp);
  return rc == RC_OK ? sendBuilt(out, r, VB_RestoreObjectInfo) : rc;
}

// After each object: the profile's RestoreObjectInfo, or its cut of the
// stream (RC_SESSION_FAILURE with *why: the connection closes).
int afterObject(const SrvRestoreCtx& ctx, std::string* why) {
  if (ctx.faults == nullptr) return RC_OK;
  const unsigned n = ++ctx.counts->nqrObjs;
  if (srvFaultHits(ctx.faults->lanPathsAfter, n)) {
    nfDate now;
    dateLocal(&now);
    int rc = sendObjectInfo(ctx.out, ctx.faults->lanPaths, now);
    if (rc != RC_OK) return rc;
  }
  if (srvFaultHits(ctx.faults->nqrCutAfter, n)) {
    *why = "the restore stream cut by the profile";
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}

// One object: its header, the client's answer to its Confirm when the
// request asks for them, its data and its end. *ended when the client's
// answer stopped the restore (its EndNoQueryRestore sent); *acked gets the
// name when the client answered the Confirm.
int sendObject(SrvRestoreCtx& ctx, const SrvNqrRequest& req, const SrvRestoreVersion& v,
               std::string* acked, bool* ended, std::string* why) {
  *ended = false;
  int rc = sendHeader(ctx.out, v);
  if (rc != RC_OK) return rc;
  if (req.confirmsRequested != 0 && ctx.io != nullptr && ctx.reader != nullptr) {
    unsigned answer = 0;
    if ((rc = confirm(ctx, &answer, why)) != RC_OK) return rc;
    acked->assign(v.hl).append(v.ll);
    if (answer == SRV_CONFIRM_NO) {
      *ended = true;
      return sendEndNqr(ctx.out, 0);
    }
    if (answer == SRV_CONFIRM_SKIP) {
      if ((rc = sendEndObjData(ctx.out, v.id, SRV_REASON_DATA_SKIPPED)) != RC_OK) return rc;
      return afterObject(ctx, why);
    }
  }
  bool sent = false;
  if ((rc = sendData(ctx, ctx.source, v.id, &sent, why)) != RC_OK) return rc;
  if ((rc = sendEndObjData(ctx.out, v.id, sent ? 0 : SRV_REASON_NO_DATA)) != RC_OK) return rc;
  return afterObject(ctx, why);
}

// The versions the request selects, in name order, with the bases of its
// sub-file deltas.
int selected(SrvRestoreCtx& ctx, const SrvNqrRequest& req, SrvRestoreList* out) {
  SrvRestoreList& all = *out;
  all.clear();
  // A request for another node's objects finds nothing: access rules are
  // not for this server to grant.
  if (req.node.empty() || req.node == ctx.node) {
    for (const auto& [hl, ll] : namePatterns(req)) {
      const int rc = ctx.source.versions(ctx.node, req.fsID, req.owner, hl, ll, &all);
      if (rc != RC_OK) return rc;
    }
  }
  choose(all, req.pitDate);
  return RC_OK;
}

std::vector<std::string> components(const std::string& name) {
  std::vector<std::string> out;
  for (size_t at = 0; at < name.size();) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    if (end > at) out.push_back(name.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Splits the selected versions (name order) into those at or above the
// deepest directory that holds every name, which the opening session sends
// first, and the units below it: one per name directly below that
// directory, with everything below it in name order, so that a directory
// and its contents travel on one session.
void shareOut(const SrvRestoreList& chosen, std::vector<SrvRestoreVersion>* front,
              std::vector<std::vector<SrvRestoreVersion>>* units) {
  std::vector<std::vector<std::string>> parts;
  parts.reserve(chosen.size());
  size_t common = 0;
  for (const SrvRestoreVersion& v : chosen) {
    parts.push_back(components(fullName(v)));
    if (parts.size() == 1) {
      common = parts[0].size();
      continue;
    }
    size_t k = 0;
    while (k < common && k < parts.back().size() && parts.back()[k] == parts[0][k]) ++k;
    common = k;
  }
  std::map<std::string, size_t> unitOf;
  for (size_t i = 0; i < chosen.size(); ++i) {
    if (parts[i].size() <= common) {
      front->push_back(chosen[i]);
      continue;
    }
    auto it = unitOf.emplace(parts[i][common], units->size()).first;
    if (it->second == units->size()) units->emplace_back();
    (*units)[it->second].push_back(chosen[i]);
  }
}

// Streams the units the session takes from run until none is left, then
// ends the stream.
int streamUnits(SrvRestoreCtx& ctx, SrvNqrShares::Run& run, std::string* acked,
                std::string* why) {
  std::vector<SrvRestoreVersion> unit;
  ctx.shared = true;
  while (SrvNqrShares::take(run, &unit)) {
    ++ctx.units;
    for (const SrvRestoreVersion& v : unit) {
      bool ended = false;
      const int rc = sendObject(ctx, run.request, v, acked, &ended, why);
      if (rc != RC_OK || ended) return rc;
    }
  }
  ctx.sentToEnd = true;
  return sendEndNqr(ctx.out, 0);
}

// A new restore over several sessions: what lies above the units, the offer
// of the further sessions, then the units this session takes. *acked moves
// only while no other session has joined: names taken by several sessions
// are no point to resume from.
int streamShared(SrvRestoreCtx& ctx, const SrvNqrRequest& req,
                 const SrvRestoreList& chosen, std::string* acked, std::string* why) {
  std::vector<SrvRestoreVersion> front;
  std::vector<std::vector<SrvRestoreVersion>> units;
  shareOut(chosen, &front, &units);
  const std::shared_ptr<SrvNqrShares::Run> run = ctx.shares->open(req, std::move(units));
  std::string mine;
  bool ended = false;
  int rc = sendObjectInfo(ctx.out, 0, run->stamp);
  for (size_t i = 0; rc == RC_OK && !ended && i < front.size(); ++i)
    rc = sendObject(ctx, req, front[i], &mine, &ended, why);
  if (rc == RC_OK && !ended) rc = sendObjectInfo(ctx.out, ctx.sessions - 1, run->stamp);
  if (rc == RC_OK && !ended && ctx.joinWait != 0) {
    std::unique_lock<std::mutex> g(run->lock);
    run->joinedCv.wait_for(g, std::chrono::seconds(ctx.joinWait),
                           [&] { return run->joined != 0; });
  }
  if (rc == RC_OK && !ended) rc = streamUnits(ctx, *run, &mine, why);
  {
    std::lock_guard<std::mutex> g(run->lock);
    if (run->joined == 0) *acked = mine;
  }
  ctx.shares->leave(run);
  return rc;
}

// The stream of the selected versions from the restart point; 0 when it
// ended with EndNoQueryRestore. *acked gets the name of the last header whose
// Confirm the client answered: the client has handled every object before
// it. A header merely sent proves nothing: the client may die with it and
// the objects before it still unread in the connection.
int streamObjects(SrvRestoreCtx& ctx, const SrvNqrRequest& req, const std::string& from,
                  std::string* acked, std::string* why) {
  SrvRestoreList chosen;
  int rc = selected(ctx, req, &chosen);
  if (rc != RC_OK) return rc;
  if (ctx.shares != nullptr && ctx.sessions > 1 && req.restart == 0)
    return streamShared(ctx, req, chosen, acked, why);
  for (const SrvRestoreVersion& v : chosen) {
    if (!from.empty() && compareJoined(v.hl, v.ll, from, {}) < 0) continue;
    bool ended = false;
    if ((rc = sendObject(ctx, req, v, acked, &ended, why)) != RC_OK || ended) return rc;
  }
  ctx.sentToEnd = true;
  return sendEndNqr(ctx.out, 0);
}

// A session that joins the running restore its request's time stamp names:
// the same versions listed on this session, so that its source can read
// their bytes, then the units it takes. Nothing it sends moves the restart
// point.
int streamJoined(SrvRestoreCtx& ctx, const SrvNqrRequest& req, std::string* why) {
  const std::shared_ptr<SrvNqrShares::Run> run =
      ctx.shares == nullptr ? nullptr : ctx.shares->join(ctx.node, req.fsID, req.timeStamp);
  if (!run) return sendEndNqr(ctx.out, 0);
  ctx.joined = true;
  SrvRestoreList listed;
  int rc = selected(ctx, run->request, &listed);
  std::string ignored;
  if (rc == RC_OK) rc = streamUnits(ctx, *run, &ignored, why);
  ctx.shares->leave(run);
  return rc;
}

// The restart point is written once, when the stream ends whichever way:
// a cut stream resumes at the last header the client confirmed, or where it
// began when it confirmed none.
int stream(SrvRestoreCtx& ctx, const SrvNqrRequest& req, const std::string& from,
           std::string* why) {
  std::string acked;
  const int rc = streamObjects(ctx, req, from, &acked, why);
  // A client that sends no end signal is done once its stream has been sent
  // to its end: only a stream cut or stopped short leaves a restore to
  // restart.
  if (rc == RC_OK && ctx.sentToEnd && !ctx.endSignal)
    ctx.book.drop(ctx.node, req.fsID);
  else if (!acked.empty())
    ctx.book.setRestartName(ctx.node, req.fsID, acked);
  return rc;
}

constexpr const char* kRestartSchema =
    "CREATE TABLE IF NOT EXISTS restarts(node TEXT NOT NULL, fsID INTEGER NOT NULL,"
    " sessionNum INTEGER, start BLOB, restartName BLOB, owner BLOB, objType INTEGER,"
    " confirms INTEGER, acl INTEGER, mountWait INTEGER, topDir INTEGER, migr INTEGER,"
    " maxTxn INTEGER, minSize INTEGER, pit BLOB, hl BLOB, ll BLOB, options BLOB,"
    " PRIMARY KEY(node, fsID));";
constexpr const char* kRestartColumns =
    "node, fsID, sessionNum, start, restartName, owner, objType, confirms, acl, mountWait,"
    " topDir, migr, maxTxn, minSize, pit, hl, ll, options";

std::string dateBytes(const nfDate& d) {
  return std::string(reinterpret_cast<const char*>(&d), sizeof d);
}
nfDate dateFrom(const std::string& b) {
  nfDate d{};
  if (b.size() == sizeof d) memcpy(&d, b.data(), sizeof d);
  return d;
}

// Runs sql on the restarts table under the store's lock; bind fills the
// statement, row takes each result row. 0 or RC_UNKNOWN_ERROR.
int onRestarts(SrvStore& store, const char* sql, const std::function<void(Stmt&)>& bind,
               const std::function<void(Stmt&)>& row = nullptr) {
  return store.withInventory([&](sqlite3* db) {
    if (sqlite3_exec(db, kRestartSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
      return RC_UNKNOWN_ERROR;
    Stmt st(db, sql);
    if (!st.ok()) return RC_UNKNOWN_ERROR;
    bind(st);
    int r;
    while ((r = st.step()) == SQLITE_ROW)
      if (row) row(st);
    return r == SQLITE_DONE ? RC_OK : RC_UNKNOWN_ERROR;
  });
}

SrvRestartBook::Entry entryOf(Stmt& st) {
  SrvRestartBook::Entry e;
  SrvNqrRequest& q = e.request;
  q.node = st.bytes(0);
  q.fsID = static_cast<unsigned>(st.number(1));
  e.sessionNum = static_cast<unsigned>(st.number(2));
  e.start = dateFrom(st.bytes(3));
  e.restartName = st.bytes(4);
  q.owner = st.bytes(5);
  q.objType = static_cast<unsigned>(st.number(6));
  q.confirmsRequested = static_cast<unsigned>(st.number(7));
  q.aclInfoRequested = static_cast<unsigned>(st.number(8));
  q.mountWait = static_cast<unsigned>(st.number(9));
  q.includeTopDir = static_cast<unsigned>(st.number(10));
  q.requestMigrInfo = static_cast<unsigned>(st.number(11));
  q.maxTxnByteLimit = static_cast<uint32_t>(st.number(12));
  q.minFileSize = static_cast<uint32_t>(st.number(13));
  q.pitDate = dateFrom(st.bytes(14));
  q.hl = st.bytes(15);
  q.ll = st.bytes(16);
  q.options = st.bytes(17);
  return e;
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
  dateSetMinusInfinite(&out->timeStamp);
  const int stamp = srvFieldOffset(v.code, "timeStamp");
  if (stamp >= 0 && static_cast<size_t>(stamp) + sizeof out->timeStamp <= v.length)
    memcpy(&out->timeStamp, v.data + stamp, sizeof out->timeStamp);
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
  if (store_ != nullptr) {
    const std::string sql = std::string("INSERT OR REPLACE INTO restarts(") + kRestartColumns +
                            ") VALUES(?1, ?2, ?3, ?4, x'', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12,"
                            " ?13, ?14, ?15, ?16, ?17)";
    onRestarts(*store_, sql.c_str(), [&](Stmt& st) {
      const SrvNqrRequest& q = request;
      st.text(1, q.node);
      st.number(2, q.fsID);
      st.number(3, sessionNum);
      st.blob(4, dateBytes(start));
      st.blob(5, q.owner);
      st.number(6, q.objType);
      st.number(7, q.confirmsRequested);
      st.number(8, q.aclInfoRequested);
      st.number(9, q.mountWait);
      st.number(10, q.includeTopDir);
      st.number(11, q.requestMigrInfo);
      st.number(12, q.maxTxnByteLimit);
      st.number(13, q.minFileSize);
      st.blob(14, dateBytes(q.pitDate));
      st.blob(15, q.hl);
      st.blob(16, q.ll);
      st.blob(17, q.options);
    });
    return;
  }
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
  if (store_ != nullptr) {
    bool found = false;
    const std::string sql =
        std::string("SELECT ") + kRestartColumns + " FROM restarts WHERE node = ?1 AND fsID = ?2";
    onRestarts(
        *store_, sql.c_str(),
        [&](Stmt& st) {
          st.text(1, node);
          st.number(2, fsID);
        },
        [&](Stmt& st) {
          *out = entryOf(st);
          found = true;
        });
    return found;
  }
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
  if (store_ != nullptr) {
    onRestarts(*store_, "UPDATE restarts SET restartName = ?3 WHERE node = ?1 AND fsID = ?2",
               [&](Stmt& st) {
                 st.text(1, node);
                 st.number(2, fsID);
                 st.blob(3, name);
               });
    return;
  }
  std::lock_guard<std::mutex> g(lock_);
  for (Entry& e : entries_)
    if (e.request.node == node && e.request.fsID == fsID) e.restartName = name;
}

void SrvRestartBook::drop(const std::string& node, unsigned fsID) {
  if (store_ != nullptr) {
    onRestarts(*store_, "DELETE FROM restarts WHERE node = ?1 AND fsID = ?2", [&](Stmt& st) {
      st.text(1, node);
      st.number(2, fsID);
    });
    return;
  }
  std::lock_guard<std::mutex> g(lock_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) {
                                  return e.request.node == node && e.request.fsID == fsID;
                                }),
                 entries_.end());
}

bool SrvRestartBook::cancel(const std::string& node, unsigned sessionNum, const nfDate& start) {
  if (store_ != nullptr) {
    bool gone = false;
    // One statement: the row that matches is the row deleted.
    onRestarts(
        *store_,
        "DELETE FROM restarts WHERE node = ?1 AND sessionNum = ?2 AND start = ?3 RETURNING fsID",
        [&](Stmt& st) {
          st.text(1, node);
          st.number(2, sessionNum);
          st.blob(3, dateBytes(start));
        },
        [&](Stmt&) { gone = true; });
    return gone;
  }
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
  std::vector<Entry> out;
  if (store_ != nullptr) {
    const std::string sql =
        std::string("SELECT ") + kRestartColumns + " FROM restarts WHERE node = ?1 ORDER BY fsID";
    onRestarts(
        *store_, sql.c_str(), [&](Stmt& st) { st.text(1, node); },
        [&](Stmt& st) { out.push_back(entryOf(st)); });
    return out;
  }
  std::lock_guard<std::mutex> g(lock_);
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
  // A session joining a restore already running neither begins one nor
  // touches its record.
  if (req.restart == 0 && !isMinusInfinite(req.timeStamp)) return streamJoined(ctx, req, why);
  std::string from;
  if (req.restart == 1) {
    SrvRestartBook::Entry e;
    if ((ctx.faults != nullptr && ctx.faults->restartRefuse) ||
        !ctx.book.find(ctx.node, req.fsID, &e))
      return sendEndNqr(ctx.out, SRV_REASON_NO_RESTART);
    from = e.restartName;
  } else {
    nfDate now;
    srvServerNow(ctx.faults, &now);
    ctx.book.begin(req, ctx.sessionNum, now);
  }
  return stream(ctx, req, from, why);
}

int srvRestoreQry(const SrvVerb& verb, SrvRestoreCtx& ctx, std::string* why) {
  (void)why;
  const std::string node = srvBytesOf(verb, "node");
  const std::string owner = srvBytesOf(verb, "owner");
  if (node.empty() || node == ctx.node) {
    for (const SrvRestartBook::Entry& e : ctx.book.ofNode(ctx.node)) {
      const SrvNqrRequest& q = e.request;
      // Another owner's restore is none of the asker's: resumed, it would
      // ask for that owner's objects.
      if (!srvOwnerAdmits(owner, q.owner)) continue;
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

std::shared_ptr<SrvNqrShares::Run> SrvNqrShares::open(
    const SrvNqrRequest& request, std::vector<std::vector<SrvRestoreVersion>> units) {
  auto run = std::make_shared<Run>();
  run->node = request.node;
  run->fsID = request.fsID;
  run->request = request;
  run->units = std::move(units);
  run->streaming = 1;
  nfDate stamp;
  dateLocal(&stamp);
  std::lock_guard<std::mutex> g(lock_);
  // The stamp is the restore's identity: a second restore of the file space
  // within the same second takes the next free one.
  for (bool taken = true; taken;) {
    taken = false;
    for (const std::shared_ptr<Run>& r : runs_)
      if (r->node == run->node && r->fsID == run->fsID && dateCmp(&r->stamp, &stamp) == 0)
        taken = true;
    if (taken) {
      std::tm tm = dateNFDate2Tm(&stamp);
      ++tm.tm_sec;
      tm.tm_isdst = -1;
      std::mktime(&tm);
      dateConvert(&tm, &stamp);
    }
  }
  run->stamp = stamp;
  runs_.push_back(run);
  return run;
}

std::shared_ptr<SrvNqrShares::Run> SrvNqrShares::join(const std::string& node, unsigned fsID,
                                                      const nfDate& stamp) {
  std::lock_guard<std::mutex> g(lock_);
  for (const std::shared_ptr<Run>& r : runs_)
    if (r->node == node && r->fsID == fsID && dateCmp(&r->stamp, &stamp) == 0) {
      std::lock_guard<std::mutex> rg(r->lock);
      ++r->streaming;
      ++r->joined;
      r->joinedCv.notify_all();
      return r;
    }
  return nullptr;
}

bool SrvNqrShares::take(Run& run, std::vector<SrvRestoreVersion>* out) {
  std::lock_guard<std::mutex> g(run.lock);
  if (run.next == run.units.size()) return false;
  *out = std::move(run.units[run.next++]);
  return true;
}

void SrvNqrShares::leave(const std::shared_ptr<Run>& run) {
  std::lock_guard<std::mutex> g(lock_);
  bool last;
  {
    std::lock_guard<std::mutex> rg(run->lock);
    last = --run->streaming == 0;
  }
  if (last) runs_.erase(std::remove(runs_.begin(), runs_.end(), run), runs_.end());
}
