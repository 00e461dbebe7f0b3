// An incremental's query of one directory against an inventory of many: the
// time of one query should follow the directory's rows, not the inventory's.
// RVQ_BENCH_DIRS directories of RVQ_BENCH_FILES_PER_DIR files each (defaults
// 1041 and 20, the bench tree of scripts/bench-engines.sh), committed in
// transactions of 256 objects, each row with the owner, class, attribute
// bytes and pack reference a client's backup leaves. Queries walk the
// directories in turn, so that each reads rows the one before did not.
//
// BM_QueryOneDirectory times the inventory's lookup alone; BM_AnswerOneDirectory
// the whole exchange a connection serves: BeginTxn and BackQry in, the
// BackQryResp verbs and the closing EndTxn out, in memory instead of a socket.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvconn.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/srvverb.h"

namespace {

constexpr const char* kNode = "BENCH";
constexpr unsigned kObjFile = 1;
// The attribute bytes a client sends with a file: 136 of them on this
// platform.
constexpr size_t kObjInfoLen = 136;

unsigned envOr(const char* name, unsigned dflt) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? static_cast<unsigned>(strtoul(v, nullptr, 10)) : dflt;
}

std::string dirName(unsigned d) { return "/bench/tree/d" + std::to_string(d) + "/"; }

// A store of dirs directories of perDir files; null (reason in *why) when it
// cannot be made.
struct Inventory {
  unsigned dirs = envOr("RVQ_BENCH_DIRS", 1041);
  unsigned perDir = envOr("RVQ_BENCH_FILES_PER_DIR", 20);
  testsupport::TempDir tmp;
  std::unique_ptr<SrvStore> store;
  std::unique_ptr<SrvInventory> inv;

  bool fill(std::string* why) {
    if (SrvStore::open(tmp.file("srv"), &store, why) != RC_OK ||
        SrvInventory::open(store.get(), &inv, why) != RC_OK)
      return false;
    nfDate now;
    dateLocal(&now);
    std::unique_ptr<SrvTxn> txn = inv->begin();
    unsigned inTxn = 0, txns = 1;
    for (unsigned d = 0; d < dirs; ++d) {
      for (unsigned f = 0; f < perDir; ++f) {
        SrvVersion v;
        v.node = kNode;
        v.fsID = 1;
        v.hl = dirName(d);
        v.ll = "f" + std::to_string(d * perDir + f);
        v.objType = kObjFile;
        v.mgmtClass = "1";
        v.owner = "root";
        v.objInfo.assign(kObjInfoLen, static_cast<char>('a' + f % 26));
        v.insDate = now;
        v.data.pack = "1766890000-4242-" + std::to_string(txns) + ".pack";
        v.data.offset = static_cast<uint64_t>(inTxn) * 4096;
        v.data.length = 4096;
        uint64_t id = 0;
        if (inv->addVersion(*txn, v, &id) != RC_OK) {
          *why = "an insert failed";
          return false;
        }
        if (++inTxn == 256) {
          if (txn->commit() != RC_OK) {
            *why = "a commit failed";
            return false;
          }
          txn = inv->begin();
          inTxn = 0;
          ++txns;
        }
      }
    }
    if (txn->commit() != RC_OK) {
      *why = "a commit failed";
      return false;
    }
    return true;
  }
};

// Made once for every run of both benchmarks, as a server's inventory
// outlives its queries: a run times the queries alone.
Inventory* sharedInventory(std::string* why) {
  static Inventory db;
  static bool ok = db.fill(why);
  return ok ? &db : nullptr;
}

// The shared inventory, or null with the benchmark skipped.
Inventory* inventoryOrSkip(benchmark::State& state) {
  std::string why = "the inventory could not be made";
  Inventory* inv = sharedInventory(&why);
  if (inv == nullptr) state.SkipWithError(why.c_str());
  return inv;
}

void BM_QueryOneDirectory(benchmark::State& state) {
  Inventory* inv = inventoryOrSkip(state);
  if (inv == nullptr) return;
  Inventory& db = *inv;
  SrvVersionQuery q;
  q.node = kNode;
  q.fsID = 1;
  q.ll = std::string(1, static_cast<char>(SRV_MATCH_ANY));
  q.objType = kObjFile;
  q.state = SRV_STATE_ACTIVE;
  unsigned d = 0;
  std::vector<SrvVersion> found;
  for (auto _ : state) {
    q.hl = dirName(d);
    d = (d + 1) % db.dirs;
    if (db.inv->findVersions(q, &found) != RC_OK || found.size() != db.perDir) {
      state.SkipWithError("a directory's query did not answer its files");
      return;
    }
  }
  state.counters["rows"] = static_cast<double>(db.dirs) * db.perDir;
}
BENCHMARK(BM_QueryOneDirectory)->Unit(benchmark::kMicrosecond);

// BeginTxn and the BackQry of directory d as the client sends them: active
// files of any owner, names under the any-run wildcard, no point in time.
std::vector<unsigned char> queryVerbs(unsigned d, unsigned code = VB_BackQry) {
  std::vector<unsigned char> buf(SRV_VERB_LIMIT);
  std::vector<unsigned char> in;
  SrvReply r(buf.data(), static_cast<unsigned>(buf.size()));
  r.begin(VB_BeginTxn);
  r.finish(SRV_VERB_LIMIT);
  in.insert(in.end(), r.data(), r.data() + r.length());
  const std::string hl = dirName(d), any(1, static_cast<char>(SRV_MATCH_ANY));
  r.begin(code);
  r.addContent("node", kNode, 5);
  r.setNumber("fsID", 1);
  r.setNumber("objType", kObjFile);
  r.addContent("hl", hl.data(), static_cast<unsigned>(hl.size()));
  r.addContent("ll", any.data(), 1);
  r.addContent("owner", any.data(), 1);
  r.setNumber("objState", SRV_STATE_ACTIVE);
  r.setNumber("ordering", 2);
  r.finish(SRV_VERB_LIMIT);
  in.insert(in.end(), r.data(), r.data() + r.length());
  return in;
}

// The connection's byte stream in memory: one exchange in, its answers out.
class ExchangeIo : public SrvConnIo {
 public:
  const std::vector<unsigned char>* in = nullptr;
  size_t pos = 0;
  std::vector<unsigned char> out;

  int readFull(unsigned char* buf, size_t len) override {
    if (pos == in->size()) return 1;
    if (in->size() - pos < len) return -1;
    memcpy(buf, in->data() + pos, len);
    pos += len;
    return 0;
  }
  int writeAll(const unsigned char* data, size_t len) override {
    out.insert(out.end(), data, data + len);
    return 0;
  }
};

// code: BackQry, or BackQryEnhanced3, whose answers also name each
// version's groups.
void answerOneDirectory(benchmark::State& state, unsigned code) {
  Inventory* inv = inventoryOrSkip(state);
  if (inv == nullptr) return;
  Inventory& db = *inv;
  std::vector<std::vector<unsigned char>> exchanges;
  for (unsigned d = 0; d < db.dirs; ++d) exchanges.push_back(queryVerbs(d, code));
  SrvProfile profile;
  SrvLog quiet(nullptr);
  SrvConn conn(1, profile, db.store.get(), quiet, nullptr);
  conn.assumeSignedOn(kNode);
  ExchangeIo io;
  unsigned d = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    io.in = &exchanges[d];
    io.pos = 0;
    io.out.clear();
    d = (d + 1) % db.dirs;
    // The last verb is the EndTxn (six bytes) that votes to commit: files
    // were found.
    if (conn.run(io) != SrvConnEnd::peerEnded || io.out.size() < 6 ||
        io.out[io.out.size() - 4] != VB_EndTxn || io.out[io.out.size() - 2] != 1) {
      state.SkipWithError("a directory's query was not answered");
      return;
    }
    bytes += io.out.size();
  }
  state.counters["rows"] = static_cast<double>(db.dirs) * db.perDir;
  state.counters["answerBytes"] =
      state.iterations() ? static_cast<double>(bytes) / static_cast<double>(state.iterations()) : 0;
}
void BM_AnswerOneDirectory(benchmark::State& state) { answerOneDirectory(state, VB_BackQry); }
BENCHMARK(BM_AnswerOneDirectory)->Unit(benchmark::kMicrosecond);
void BM_AnswerOneDirectoryEnhanced(benchmark::State& state) {
  answerOneDirectory(state, VB_BackQryEnhanced3);
}
BENCHMARK(BM_AnswerOneDirectoryEnhanced)->Unit(benchmark::kMicrosecond);

// A classic restore's retrieve: ObjRtrv verbs of 256 version ids each (the
// client's lot) against RVQ_BENCH_RTRV_OBJS objects of 4 KiB with their bytes
// in packs, answered with BeginObjData, Data and EndObjData per object and
// the closing EndTxn, in memory instead of a socket. Lots take the objects
// in turn. The figure is the server's own per-object cost of the stream.
constexpr unsigned kRtrvLot = 256;
constexpr size_t kRtrvObjectSize = 4096;

struct RetrieveInventory {
  unsigned objects = envOr("RVQ_BENCH_RTRV_OBJS", 20480);
  testsupport::TempDir tmp;
  std::unique_ptr<SrvStore> store;
  std::unique_ptr<SrvInventory> inv;
  std::vector<uint64_t> ids;

  bool fill(std::string* why) {
    if (SrvStore::open(tmp.file("srv"), &store, why) != RC_OK ||
        SrvInventory::open(store.get(), &inv, why) != RC_OK)
      return false;
    nfDate now;
    dateLocal(&now);
    const std::string bytes(kRtrvObjectSize, 'r');
    std::unique_ptr<SrvTxn> txn = inv->begin();
    for (unsigned i = 0; i < objects; ++i) {
      SrvVersion v;
      v.node = kNode;
      v.fsID = 1;
      v.hl = dirName(i / 20);
      v.ll = "f" + std::to_string(i);
      v.objType = kObjFile;
      v.objInfo.assign(kObjInfoLen, 'i');
      v.insDate = now;
      uint64_t id = 0;
      if (inv->appendData(*txn, bytes.data(), bytes.size(), &v.data) != RC_OK ||
          inv->addVersion(*txn, v, &id) != RC_OK) {
        *why = "an insert failed";
        return false;
      }
      ids.push_back(id);
      if ((i + 1) % kRtrvLot == 0 || i + 1 == objects) {
        if (txn->commit() != RC_OK) {
          *why = "a commit failed";
          return false;
        }
        txn = inv->begin();
      }
    }
    return true;
  }
};

// BeginTxn and the ObjRtrv of ids[from..from+kRtrvLot) as the client sends them.
std::vector<unsigned char> retrieveVerbs(const std::vector<uint64_t>& ids, size_t from) {
  std::vector<unsigned char> buf(SRV_VERB_LIMIT);
  std::vector<unsigned char> in;
  SrvReply r(buf.data(), static_cast<unsigned>(buf.size()));
  r.begin(VB_BeginTxn);
  r.finish(SRV_VERB_LIMIT);
  in.insert(in.end(), r.data(), r.data() + r.length());
  std::vector<unsigned char> list;
  for (size_t i = from; i < from + kRtrvLot && i < ids.size(); ++i) {
    unsigned char e[8];
    SetFour(e, static_cast<uint32_t>(ids[i] >> 32));
    SetFour(e + 4, static_cast<uint32_t>(ids[i]));
    list.insert(list.end(), e, e + sizeof e);
  }
  r.begin(VB_ObjRtrv);
  r.addContent("versIdList", list.data(), static_cast<unsigned>(list.size()));
  r.finish(SRV_VERB_LIMIT);
  in.insert(in.end(), r.data(), r.data() + r.length());
  return in;
}

void BM_RetrieveOneLot(benchmark::State& state) {
  static RetrieveInventory db;
  static std::string why = "the inventory could not be made";
  static bool ok = db.fill(&why);
  if (!ok) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<std::vector<unsigned char>> exchanges;
  for (size_t from = 0; from < db.ids.size(); from += kRtrvLot)
    exchanges.push_back(retrieveVerbs(db.ids, from));
  SrvProfile profile;
  SrvLog quiet(nullptr);
  SrvConn conn(1, profile, db.store.get(), quiet, nullptr);
  conn.assumeSignedOn(kNode);
  ExchangeIo io;
  size_t lot = 0;
  const size_t want = kRtrvLot * (kRtrvObjectSize + 4 + 2 * 32);
  for (auto _ : state) {
    io.in = &exchanges[lot];
    io.pos = 0;
    io.out.clear();
    lot = (lot + 1) % exchanges.size();
    if (conn.run(io) != SrvConnEnd::peerEnded || io.out.size() < kRtrvLot * kRtrvObjectSize ||
        io.out.size() > want || io.out[io.out.size() - 4] != VB_EndTxn) {
      state.SkipWithError("a lot was not streamed back");
      return;
    }
  }
  state.counters["objects"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRtrvLot,
                                                 benchmark::Counter::kIsRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_RetrieveOneLot)->Unit(benchmark::kMicrosecond);

}  // namespace
