// The backup disk cache per 1,000,000 keys (paths of 1,000 directories of
// 1,000 files, in a temporary directory under TMPDIR): adding every key,
// inspecting every other one, and the expiry pass over the rest, with the
// database size at the end.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "common/ba/walk/bacache.h"
#include "common/testsupport/tempdir.h"

namespace {

constexpr int kKeys = 1000000;

void keyOf(int i, char* out, size_t size) { snprintf(out, size, "/fs/d%04d/file%07d", i / 1000, i); }

int countExpired(const char*, baCacheRecord*, void* ctx) {
  ++*static_cast<int64_t*>(ctx);
  return 0;
}

void BM_DiskCache(benchmark::State& state) {
  const int phase = static_cast<int>(state.range(0));  // 0 add, 1 inspect, 2 expire
  char key[64];
  uint64_t dbSize = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::TempDir tmp;
    auto* c = new baCache(baCacheKeySize(0, 0), BACACHE_DATA_SIZE);
    if (c->baCacheInit("/fs", tmp.path().c_str(), 0) != 0) {
      state.SkipWithError("cache init failed");
      delete c;
      break;
    }
    Attrib a{};
    if (phase == 0) state.ResumeTiming();
    for (int i = 0; i < kKeys; ++i) {
      keyOf(i, key, sizeof key);
      c->baCacheAddEntry(key, &a, static_cast<uint64_t>(i), 0);
    }
    if (phase == 0) state.PauseTiming();
    if (phase == 1) state.ResumeTiming();
    baCacheRecord r{};
    for (int i = 0; i < kKeys; i += 2) {
      keyOf(i, key, sizeof key);
      c->baCacheInspectEntry(key, &r);
    }
    if (phase == 1) state.PauseTiming();
    if (phase == 2) state.ResumeTiming();
    int64_t expired = 0;
    c->baCacheQuery(countExpired, &expired, 0, nullptr);
    if (phase == 2) state.PauseTiming();
    benchmark::DoNotOptimize(expired);
    dbSize = baCacheFinish(c);
    state.ResumeTiming();
  }
  state.counters["keys"] = kKeys;
  state.counters["dbBytes"] = static_cast<double>(dbSize);
}
BENCHMARK(BM_DiskCache)->Arg(0)->Arg(1)->Arg(2)->ArgName("add_inspect_expire")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
