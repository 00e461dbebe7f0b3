// Pools against one tagged allocation per piece: many small strings built and
// thrown away whole, as a file specification or a query's result set does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/thrd/psthread.h"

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

// The same with the locks real and several threads each filling pools of
// their own, as a backup's walk and sender do: the pools should not meet.
void BM_PoolStringsThreaded(benchmark::State& state) {
  for (auto _ : state) {
    int h = rvqpCreate(8, __FILE__, __LINE__);
    for (int i = 0; i < kPieces; i++) benchmark::DoNotOptimize(mpStrDup(h, kText));
    rvqpDestroy(h, __FILE__, __LINE__);
  }
  state.SetItemsProcessed(state.iterations() * kPieces);
}
BENCHMARK(BM_PoolStringsThreaded)
    ->Setup([](const benchmark::State&) { psSetThreadMode(1); })
    ->Teardown([](const benchmark::State&) { psSetThreadMode(0); })
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->UseRealTime();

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

// A restore list's directory names: a thousand paths of one length that
// differ in a few digits, so that many of them share a bucket. With 0 each
// is asked for once a round; with n as a restore list asks for them: per
// entry its file space and directory, n entries to a directory.
void BM_HashDirectoryNames(benchmark::State& state) {
  const int perDirectory = static_cast<int>(state.range(0));
  int strings = rvqpCreate(8, __FILE__, __LINE__);
  void* t = hsCreateHashTable(4096);
  std::vector<std::string> names;
  for (int d = 0; d < 40; d++)
    for (int s = 0; s < 25; s++)
      names.push_back("/home/user/tree/d" + std::to_string(10 + d) + "/s" + std::to_string(10 + s));
  int added;
  int64_t asked = 0;
  for (auto _ : state)
    for (auto& n : names) {
      if (perDirectory == 0) {
        benchmark::DoNotOptimize(hsHashName(t, strings, n.c_str(), &added));
        asked++;
      }
      for (int entry = 0; entry < perDirectory; entry++) {
        benchmark::DoNotOptimize(hsHashName(t, strings, "/home", &added));
        benchmark::DoNotOptimize(hsHashName(t, strings, n.c_str(), &added));
        asked += 2;
      }
    }
  hsDestroyTable(t);
  rvqpDestroy(strings, __FILE__, __LINE__);
  state.SetItemsProcessed(asked);
}
BENCHMARK(BM_HashDirectoryNames)->Arg(0)->Arg(20);

}  // namespace
