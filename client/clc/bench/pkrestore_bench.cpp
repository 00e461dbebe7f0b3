// The restore pick's lines for a large restore: pkInitEntries over 100,000
// objects of three versions each (300,000 entries in the order the server
// answered), beside a plain std::sort of the same entries in the list's
// uniqueness order. The goal: the pick at most 3 times the sort.
//   RVQ_BENCH_PICK_OBJECTS  objects (default 100,000)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/clc/pkrestore.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restorder.h"

namespace {

constexpr unsigned kVersions = 3;

unsigned objectCount() {
  const char* v = getenv("RVQ_BENCH_PICK_OBJECTS");
  const unsigned long n = v != nullptr && *v != '\0' ? strtoul(v, nullptr, 10) : 100000;
  return n > 0 ? static_cast<unsigned>(n) : 100000;
}

// The entries of a restore of every version: names spread over directories,
// each name's versions a day apart, shuffled as a server's answer may be.
struct Entries {
  Entries() {
    const unsigned objects = objectCount();
    names.reserve(objects * 2);
    store.resize(static_cast<size_t>(objects) * kVersions);
    places.resize(objects);
    for (unsigned i = 0; i < objects; ++i) {
      names.push_back("/home/user" + std::to_string(i % 97) + "/dir" + std::to_string(i % 1009) +
                      "/");
      names.push_back("/file" + std::to_string(i) + ".dat");
    }
    for (unsigned i = 0; i < objects; ++i)
      for (unsigned v = 0; v < kVersions; ++v) {
        RestEntry_t& e = store[static_cast<size_t>(i) * kVersions + v];
        places[i].fs = const_cast<char*>("/home");
        places[i].hl = names[2 * i].data();
        e.place = &places[i];
        e.ll = names[2 * i + 1].data();
        e.isActive = v == 0;
        e.objType = RL_SRV_FILE;
        e.size = 4096 + i;
        const unsigned year = 2026 - v;
        e.insDate.year[0] = static_cast<uint8_t>(year >> 8);
        e.insDate.year[1] = static_cast<uint8_t>(year & 0xFF);
        e.insDate.mon = 1 + static_cast<uint8_t>(i % 12);
        e.insDate.day = 1 + static_cast<uint8_t>(i % 28);
      }
    answered.reserve(store.size());
    for (RestEntry_t& e : store) answered.push_back(&e);
    std::shuffle(answered.begin(), answered.end(), std::mt19937(42));
  }
  std::vector<std::string> names;
  std::vector<RestEntry_t> store;
  std::vector<RestPlace_t> places;
  std::vector<RestEntry_t*> answered;
};

Entries& entries() {
  static Entries e;
  return e;
}

void BM_PickInitEntries(benchmark::State& state) {
  Entries& all = entries();
  std::vector<RestEntry_t*> list;
  for (auto _ : state) {
    state.PauseTiming();
    list = all.answered;
    RestorePrivObject_t ro{};
    ro.memPool = -1;
    ro.listP = list.data();
    ro.listCount = static_cast<uint32_t>(list.size());
    pickTextEntry* lines = nullptr;
    pickHeader header{};
    state.ResumeTiming();
    const int n = pkInitEntries(&ro, PK_KIND_RESTORE, nullptr, &lines, &header);
    state.PauseTiming();
    if (n != static_cast<int>(list.size())) state.SkipWithError("not every entry has a line");
    DeletePickArray(lines, n);
    delete[] static_cast<RestEntry_t**>(ro.listP);
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(all.answered.size());
}

void BM_SortEntries(benchmark::State& state) {
  Entries& all = entries();
  std::vector<RestEntry_t*> list;
  for (auto _ : state) {
    state.PauseTiming();
    list = all.answered;
    state.ResumeTiming();
    std::sort(list.begin(), list.end(), [](RestEntry_t* const& a, RestEntry_t* const& b) {
      return SortCmpUnique(&a, &b) < 0;
    });
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["entries"] = static_cast<double>(all.answered.size());
}

BENCHMARK(BM_PickInitEntries)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortEntries)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
