// Throughput of the bounded queue with N producers and N consumers: entries
// per second passing from producers to consumers, each consumer ending on
// its death token.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "common/thrd/psthread.h"
#include "common/ut/fifo.h"

namespace {

constexpr int kPerProducer = 20000;

void BM_FifoProducersConsumers(benchmark::State& state) {
  psSetThreadMode(1);
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    fifoObject* q = newfifoObject();
    if (q == nullptr) {
      state.SkipWithError("no queue");
      return;
    }
    std::vector<std::thread> threads;
    for (int c = 0; c < n; ++c)
      threads.emplace_back([q] {
        void* e = nullptr;
        while (q->fifoQget(q, &e) == 0 && e != FIFO_DEATH_TOKEN) benchmark::DoNotOptimize(e);
      });
    std::vector<std::thread> producers;
    for (int p = 0; p < n; ++p)
      producers.emplace_back([q] {
        for (uintptr_t i = 1; i <= kPerProducer; ++i) q->fifoQinsert(q, reinterpret_cast<void*>(i));
      });
    for (std::thread& t : producers) t.join();
    for (int c = 0; c < n; ++c) q->fifoQinsert(q, FIFO_DEATH_TOKEN);
    for (std::thread& t : threads) t.join();
    deletefifoObject(q);
  }
  state.SetItemsProcessed(state.iterations() * n * kPerProducer);
}
BENCHMARK(BM_FifoProducersConsumers)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
