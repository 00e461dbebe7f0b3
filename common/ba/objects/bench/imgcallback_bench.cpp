// The image callback under the plug-in's threads: 1,000,000 progress reports
// with counters (kind 5) from 4 threads into one image object, beside the
// yardstick of the same threads adding the same counters to atomics alone
// (the goal: at most 5 times the yardstick).
//   RVQ_BENCH_IMG_REPORTS  reports in all (default 1,000,000)
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/ba/objects/imgobj.h"
#include "common/ba/status/txnblock.h"

namespace {

constexpr int kThreads = 4;

unsigned reports() {
  const char* v = getenv("RVQ_BENCH_IMG_REPORTS");
  const unsigned long n = v != nullptr && *v != '\0' ? strtoul(v, nullptr, 10) : 1000000;
  return n > 0 ? static_cast<unsigned>(n) : 1000000;
}

// The status callback of a consumer that only goes on.
int goOn(int, TxnBlock*, void*) { return 140; }

template <typename Fn>
void onThreads(unsigned each, Fn fn) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (unsigned i = 0; i < each; ++i) fn();
    });
  for (auto& t : threads) t.join();
}

void BM_ImageCallbackReports(benchmark::State& state) {
  const unsigned each = reports() / kThreads;
  imageObject_t img;
  TxnBlock item{};
  img.item = &item;
  imgSetCallback(&img, goOn);
  piImgCallBackIn in{};
  in.stVersion = 1;
  in.cbType = PI_IMG_CB_STATS;
  in.cbKind = PI_IMG_CBKIND_SEND;
  in.imgObj = &img;
  in.msgNum = 1112;
  in.bytesSinceLast = {0, 4096};
  in.totalToApi = {0, 4096};
  in.totalCompressed = {0, 2048};
  for (auto _ : state) {
    onThreads(each, [&] {
      piImgCallBackIn mine = in;
      piImgCallBackOut out{};
      ImageCallback(&mine, &out);
      benchmark::DoNotOptimize(out.verdict);
    });
  }
  state.SetItemsProcessed(state.iterations() * each * kThreads);
}
BENCHMARK(BM_ImageCallbackReports)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: the counters added to atomics by the same threads.
void BM_ImageCallbackYardstick(benchmark::State& state) {
  const unsigned each = reports() / kThreads;
  std::atomic<uint64_t> first{0}, second{0};
  for (auto _ : state) {
    onThreads(each, [&] {
      first.fetch_add(4096, std::memory_order_relaxed);
      second.fetch_add(2048, std::memory_order_relaxed);
    });
  }
  benchmark::DoNotOptimize(first.load() + second.load());
  state.SetItemsProcessed(state.iterations() * each * kThreads);
}
BENCHMARK(BM_ImageCallbackYardstick)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
