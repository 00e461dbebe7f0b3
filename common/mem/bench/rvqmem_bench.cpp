// The tagged allocator against the C library's malloc/free: a window of live
// blocks per thread, each step freeing the oldest and allocating a new one,
// sizes mixed from small (8-256 bytes) and middle (256-8192 bytes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/thrd/psthread.h"

namespace {

constexpr size_t kWindow = 512;
constexpr size_t kSizes = 4096;

std::vector<size_t> mixedSizes(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<size_t> v(kSizes);
  for (size_t& n : v) n = rng() % 4 ? 8 + rng() % 249 : 256 + rng() % 7937;
  return v;
}

struct TaggedAlloc {
  static void* get(size_t n) { return rvqMalloc(n, "bench", 1); }
  static void put(void* p) { rvqFree(p, "bench", 2); }
};
struct SystemAlloc {
  static void* get(size_t n) { return malloc(n); }
  static void put(void* p) { free(p); }
};

template <class A>
void BM_Mixed(benchmark::State& state) {
  if (state.thread_index() == 0) psSetThreadMode(1);
  std::vector<size_t> sizes = mixedSizes(77 + static_cast<unsigned>(state.thread_index()));
  std::vector<void*> live(kWindow, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    void*& slot = live[i % kWindow];
    if (slot) A::put(slot);
    slot = A::get(sizes[i % kSizes]);
    static_cast<char*>(slot)[0] = 1;
    benchmark::DoNotOptimize(slot);
    i++;
  }
  for (void* p : live)
    if (p) A::put(p);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_Mixed, TaggedAlloc)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Mixed, SystemAlloc)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Many free blocks of one size kept apart by live ones (as a restore's list
// leaves them), then blocks of that size taken and given back: each take
// should cost the same however many free blocks the size has.
template <class A>
void BM_ManyFreeOfOneSize(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<void*> blocks(2 * n);
  for (void*& p : blocks) p = A::get(400);
  for (size_t i = 0; i < blocks.size(); i += 2) A::put(blocks[i]);
  std::vector<void*> taken(64);
  for (auto _ : state) {
    for (void*& p : taken) p = A::get(400);
    benchmark::DoNotOptimize(taken.data());
    for (void* p : taken) A::put(p);
  }
  for (size_t i = 1; i < blocks.size(); i += 2) A::put(blocks[i]);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(taken.size()));
}

BENCHMARK_TEMPLATE(BM_ManyFreeOfOneSize, TaggedAlloc)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_ManyFreeOfOneSize, SystemAlloc)->Arg(1000)->Arg(100000);

}  // namespace
