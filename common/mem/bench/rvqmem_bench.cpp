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

}  // namespace
