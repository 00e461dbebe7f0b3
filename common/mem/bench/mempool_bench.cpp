// Pools against one tagged allocation per piece: many small strings built and
// thrown away whole, as a file specification or a query's result set does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"

namespace {

constexpr int kPieces = 1000;
const char kText[] = "/home/user/projects/some/path/name.txt";

void BM_PoolStrings(benchmark::State& state) {
  for (auto _ : state) {
    int h = rvqpCreate(8, __FILE__, __LINE__);
    for (int i = 0; i < kPieces; i++) benchmark::DoNotOptimize(mpStrDup(h, kText));
    rvqpDestroy(h, __FILE__, __LINE__);
  }
  state.SetItemsProcessed(state.iterations() * kPieces);
}
BENCHMARK(BM_PoolStrings);

void BM_TaggedStrings(benchmark::State& state) {
  std::vector<char*> v(kPieces);
  for (auto _ : state) {
    for (int i = 0; i < kPieces; i++) {
      v[i] = static_cast<char*>(rvqMalloc(sizeof kText, __FILE__, __LINE__));
      memcpy(v[i], kText, sizeof kText);
    }
    for (char* p : v) rvqFree(p, __FILE__, __LINE__);
  }
  state.SetItemsProcessed(state.iterations() * kPieces);
}
BENCHMARK(BM_TaggedStrings);

void BM_HashName(benchmark::State& state) {
  int strings = rvqpCreate(8, __FILE__, __LINE__);
  void* t = hsCreateHashTable(0);
  char names[64][16];
  for (int i = 0; i < 64; i++) snprintf(names[i], sizeof names[i], "dir%02d", i);
  int added;
  for (auto _ : state)
    for (auto& n : names) benchmark::DoNotOptimize(hsHashName(t, strings, n, &added));
  hsDestroyTable(t);
  rvqpDestroy(strings, __FILE__, __LINE__);
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_HashName);

}  // namespace
