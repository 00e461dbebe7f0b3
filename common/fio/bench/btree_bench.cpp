// Operations per second of the on-disk B-tree and of the cache database
// object over it, with 10^5 and 10^6 keys (the argument), and the size of
// the file they make (counter file_bytes). Keys are 20-30 bytes with 32-byte
// data records, in random order; the files live in a temporary directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/fio/btree.h"
#include "common/fio/cacheobj.h"
#include "common/testsupport/tempdir.h"

namespace {

constexpr uint16_t kData = 32;
constexpr uint16_t kMaxKey = 64;

class QuietTree : public bTree {
 public:
  QuietTree() : bTree(kData, kMaxKey) {}
  int walkCallback(void*, void*) override {
    ++visited;
    return 0;
  }
  long visited = 0;
};

std::vector<std::string> makeKeys(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> keys(n);
  for (size_t i = 0; i < n; ++i) {
    char buf[48];
    snprintf(buf, sizeof buf, "/fs/dir%03u/file%016llx", static_cast<unsigned>(rng() % 1000),
             static_cast<unsigned long long>(rng()));
    keys[i] = buf;
  }
  return keys;
}

const std::string kRecord(kData, 'r');

// A filled tree per key count, built once and kept open.
struct Filled {
  testsupport::TempDir dir;
  QuietTree tree;
  std::vector<std::string> keys;
  explicit Filled(size_t n) : keys(makeKeys(n, 7)) {
    tree.openBtDb(dir.file("tree.db").c_str(), 1);
    for (const std::string& k : keys) tree.Insert(k.c_str(), kRecord.data());
    tree.FlushMemNodes();
  }
};

Filled& filled(size_t n) {
  static std::map<size_t, std::unique_ptr<Filled>> trees;
  auto& p = trees[n];
  if (!p) p = std::make_unique<Filled>(n);
  return *p;
}

void BM_BTreeInsert(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<std::string> keys = makeKeys(n, 1);
  uint64_t size = 0;
  for (auto _ : state) {
    testsupport::TempDir dir;
    QuietTree t;
    t.openBtDb(dir.file("tree.db").c_str(), 1);
    for (const std::string& k : keys) t.Insert(k.c_str(), kRecord.data());
    t.closeBtDb();
    size = t.dbSize();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
  state.counters["file_bytes"] = static_cast<double>(size);
}

void BM_BTreeSearch(benchmark::State& state) {
  Filled& f = filled(static_cast<size_t>(state.range(0)));
  std::mt19937 rng(3);
  for (auto _ : state)
    benchmark::DoNotOptimize(f.tree.Search(f.keys[rng() % f.keys.size()].c_str()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["file_bytes"] = static_cast<double>(f.tree.dbSize());
}

void BM_BTreeWalk(benchmark::State& state) {
  Filled& f = filled(static_cast<size_t>(state.range(0)));
  for (auto _ : state) f.tree.WalkTree();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.keys.size()));
}

// One update, one query and one delete of a key new to a database of n keys.
void BM_CacheUpdQueryDel(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  testsupport::TempDir dir;
  cacheObject db(kData, kMaxKey, 1, nullptr, 0);
  db.dbOpen(dir.file("cache.db").c_str(), 1);
  for (const std::string& k : makeKeys(n, 11)) db.dbUpdEntry(k.c_str(), kRecord.data());
  const std::vector<std::string> extra = makeKeys(4096, 12);
  size_t i = 0;
  for (auto _ : state) {
    const char* k = extra[i++ % extra.size()].c_str();
    db.dbUpdEntry(k, kRecord.data());
    benchmark::DoNotOptimize(db.dbQueryEntry(k));
    db.dbDelEntry(k);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 3));
  state.counters["file_bytes"] = static_cast<double>(db.dbGetDBSize());
}

BENCHMARK(BM_BTreeInsert)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BTreeSearch)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_BTreeWalk)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheUpdQueryDel)->Arg(100000)->Arg(1000000);

}  // namespace
