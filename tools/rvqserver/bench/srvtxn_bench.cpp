// The store's side of a backup transaction: 256 small objects (their rows
// and 2.5 KB of data each) noted and committed in one transaction, as a
// full incremental of small files sends them. With the disk's syncs, and
// with syncs of the pack and the data directory that return at once (the
// inventory's own sync of its log stays), which leaves mostly the server's
// own work per object. The transaction's time per object is the counter
// "per_object".
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvstore.h"

namespace {

constexpr int kObjects = 256;
constexpr size_t kObjectBytes = 2560;

int noSync(int) { return 0; }

void commitSmallObjects(benchmark::State& state, bool sync) {
  testsupport::TempDir tmp;
  std::unique_ptr<SrvStore> store;
  std::unique_ptr<SrvInventory> inv;
  std::string why;
  if (SrvStore::open(tmp.file("srv"), &store, &why) != RC_OK ||
      SrvInventory::open(store.get(), &inv, &why) != RC_OK) {
    state.SkipWithError(why.c_str());
    return;
  }
  srvSetSyncCall(sync ? nullptr : noSync);
  const std::string data(kObjectBytes, 'd');
  int txnNo = 0;
  for (auto _ : state) {
    std::unique_ptr<SrvTxn> txn = inv->begin();
    for (int i = 0; i < kObjects; ++i) {
      SrvVersion v;
      v.node = "BENCH";
      v.fsID = 1;
      v.hl = "/bench/d" + std::to_string(txnNo) + "/";
      v.ll = "f" + std::to_string(i);
      v.objType = 1;
      v.owner = "root";
      v.objInfo.assign(60, 'i');
      v.mgmtClass = "1";
      if (inv->appendData(*txn, data.data(), data.size(), &v.data) != RC_OK) {
        state.SkipWithError("append failed");
        break;
      }
      uint64_t id = 0;
      inv->addVersion(*txn, std::move(v), &id);
    }
    if (txn->commit() != RC_OK) state.SkipWithError("commit failed");
    ++txnNo;
  }
  srvSetSyncCall(nullptr);
  state.counters["per_object"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kObjects,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CommitSmallObjectsSynced(benchmark::State& state) { commitSmallObjects(state, true); }
void BM_CommitSmallObjectsNoSync(benchmark::State& state) { commitSmallObjects(state, false); }

}  // namespace

BENCHMARK(BM_CommitSmallObjectsSynced)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitSmallObjectsNoSync)->UseRealTime()->Unit(benchmark::kMillisecond);
