// An incremental's query of one directory against an inventory of many: the
// time of one query should follow the directory's rows, not the inventory's.
// RVQ_BENCH_DIRS directories of RVQ_BENCH_FILES_PER_DIR files each (defaults
// 1000 and 20), committed in transactions of 256 objects.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvinv.h"
#include "tools/rvqserver/srvstore.h"

namespace {

unsigned envOr(const char* name, unsigned dflt) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? static_cast<unsigned>(strtoul(v, nullptr, 10)) : dflt;
}

std::string dirName(unsigned d) { return "/tree/d" + std::to_string(d) + "/"; }

void BM_QueryOneDirectory(benchmark::State& state) {
  const unsigned dirs = envOr("RVQ_BENCH_DIRS", 1000);
  const unsigned perDir = envOr("RVQ_BENCH_FILES_PER_DIR", 20);
  testsupport::TempDir tmp;
  std::unique_ptr<SrvStore> store;
  std::unique_ptr<SrvInventory> inv;
  std::string why;
  if (SrvStore::open(tmp.file("srv"), &store, &why) != RC_OK ||
      SrvInventory::open(store.get(), &inv, &why) != RC_OK) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::unique_ptr<SrvTxn> txn = inv->begin();
  unsigned inTxn = 0;
  for (unsigned d = 0; d < dirs; ++d) {
    for (unsigned f = 0; f < perDir; ++f) {
      SrvVersion v;
      v.node = "BENCH";
      v.fsID = 1;
      v.hl = dirName(d);
      v.ll = "f" + std::to_string(f);
      v.objType = 1;
      uint64_t id = 0;
      inv->addVersion(*txn, v, &id);
      if (++inTxn == 256) {
        txn->commit();
        txn = inv->begin();
        inTxn = 0;
      }
    }
  }
  txn->commit();

  SrvVersionQuery q;
  q.node = "BENCH";
  q.fsID = 1;
  q.ll = std::string(1, static_cast<char>(SRV_MATCH_ANY));
  q.state = SRV_STATE_ACTIVE;
  unsigned d = 0;
  std::vector<SrvVersion> found;
  for (auto _ : state) {
    q.hl = dirName(d);
    d = (d + 1) % dirs;
    if (inv->findVersions(q, &found) != RC_OK || found.size() != perDir) {
      state.SkipWithError("a directory's query did not answer its files");
      return;
    }
  }
  state.counters["rows"] = static_cast<double>(dirs) * perDir;
}
BENCHMARK(BM_QueryOneDirectory)->Unit(benchmark::kMicrosecond);

}  // namespace
