// Ordering of a classic restore list: SortRestList followed by MakeUnique
// over every kind, on a list of files spread over directories in a shuffled
// restore order. The entry count comes from RVQ_BENCH_RESTORDER_ENTRIES
// (default 100,000; the full-size run uses 1,000,000).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restorder.h"

namespace {

size_t entryCount() {
  const char* v = getenv("RVQ_BENCH_RESTORDER_ENTRIES");
  long n = v ? atol(v) : 100000;
  return n > 0 ? static_cast<size_t>(n) : 100000;
}

struct BenchList {
  std::deque<std::string> names;
  std::vector<RestPlace_t> places;
  std::vector<RestEntry_t> entries;
  std::vector<RestEntry_t*> shuffled;

  BenchList() {
    const size_t n = entryCount();
    entries.resize(n);
    std::mt19937 rng(7);
    // Paths are interned in a real list: 1,000 directories shared by all.
    std::vector<char*> dirs;
    for (int d = 0; d < 1000; ++d) {
      names.push_back("/bench/dir" + std::to_string(d));
      dirs.push_back(&names.back()[0]);
    }
    places.resize(dirs.size());
    for (size_t d = 0; d < dirs.size(); ++d) {
      places[d].hl = places[d].destHl = dirs[d];
      places[d].fsID = 1;
    }
    for (size_t i = 0; i < n; ++i) {
      RestEntry_t& e = entries[i];
      memset(&e, 0, sizeof e);
      names.push_back("/f" + std::to_string(i));
      e.place = &places[i % dirs.size()];
      e.ll = e.destLl = &names.back()[0];
      e.type = i % 50 == 0 ? ATTRIB_KIND_DIR : ATTRIB_KIND_FILE;
      e.restoreOrder[3] = static_cast<uint32_t>(rng() % 64);  // pack file
      e.restoreOrder[4] = static_cast<uint32_t>(rng());       // offset
      shuffled.push_back(&e);
    }
  }
};

BenchList& benchList() {
  static BenchList l;
  return l;
}

void BM_SortRestListMakeUnique(benchmark::State& state) {
  BenchList& l = benchList();
  std::vector<RestEntry_t*> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = l.shuffled;
    for (RestEntry_t* e : work) e->done = 0;
    state.ResumeTiming();
    SortRestList(work.data(), static_cast<uint32_t>(work.size()));
    MakeUnique(work.data(), static_cast<uint32_t>(work.size()), RO_UNIQUE_ALL);
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["entries"] = static_cast<double>(work.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(work.size()));
}
BENCHMARK(BM_SortRestListMakeUnique)->Unit(benchmark::kMillisecond);

}  // namespace
