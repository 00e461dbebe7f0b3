// Inventory loading into the directory tree: 1,000,000 files in 1,000
// directories inserted in name order (as the server sends them sorted) or
// shuffled (as it sends them unordered), then every directory examined once,
// which sorts what arrived unordered. Reports the time and the heap the tree
// holds afterwards (its peak: loading frees nothing).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/ba/walk/dirtree.h"
#include "common/fio/fioattrib.h"

namespace {

constexpr int kDirs = 1000;
constexpr int kFilesPerDir = 1000;

struct Arrival {
  uint32_t dir, file;
};

const std::vector<Arrival>& arrivals(bool shuffled) {
  static std::vector<Arrival> sorted, mixed;
  if (sorted.empty()) {
    for (uint32_t d = 0; d < kDirs; ++d)
      for (uint32_t f = 0; f < kFilesPerDir; ++f) sorted.push_back({d, f});
    mixed = sorted;
    std::shuffle(mixed.begin(), mixed.end(), std::mt19937(42));
  }
  return shuffled ? mixed : sorted;
}

void BM_DirTreeLoad(benchmark::State& state) {
  const std::vector<Arrival>& in = arrivals(state.range(0) != 0);
  Attrib a{};
  a.type = ATTRIB_KIND_FILE;
  char dir[32], file[32];
  size_t held = 0;
  for (auto _ : state) {
    size_t before = mallinfo2().uordblks;
    treeHandle t = dtCreate(1, nullptr);
    for (const Arrival& x : in) {
      snprintf(dir, sizeof dir, "/fs/d%06u", x.dir);
      snprintf(file, sizeof file, "/file%07u", x.file);
      dtInsFile(t, dir, file, &a, x.file);
    }
    for (uint32_t d = 0; d < kDirs; ++d) {
      snprintf(dir, sizeof dir, "/fs/d%06u", d);
      dtStrtExam(t, dir, 1);
      benchmark::DoNotOptimize(dtGetNext(t, DT_NEXT_FILE, &a, nullptr));
    }
    held = mallinfo2().uordblks - before;
    dtDestroy(t);
  }
  state.counters["entries"] = static_cast<double>(in.size());
  state.counters["heapBytes"] = static_cast<double>(held);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_DirTreeLoad)->Arg(0)->Arg(1)->ArgName("shuffled")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
