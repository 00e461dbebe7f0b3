// Building a classic restore list: the entries a restore of many small
// files adds from the server's answers (files spread over directories, a
// directory every 200 entries), the list discarded after each round. Beside
// the time, the heap bytes the built list holds per entry (the goal: the
// whole classic restore at most twice the no-query restore's peak size).
// The entry count comes from RVQ_BENCH_RESTLIST_ENTRIES (default 200,000).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/cu/cuqrepos.h"

namespace {

size_t entryCount() {
  const char* v = getenv("RVQ_BENCH_RESTLIST_ENTRIES");
  long n = v ? atol(v) : 200000;
  return n > 0 ? static_cast<size_t>(n) : 200000;
}

// The attributes of the i-th answer, as a backup of a generated tree gives them.
Attrib answerAttrib(size_t i) {
  Attrib a{};
  const bool dir = i % 200 == 0;
  a.os = 12;
  a.client = 1;
  a.type = dir ? ATTRIB_KIND_DIR : ATTRIB_KIND_FILE;
  a.size = dir ? 0 : 1024 + i % 3072;
  a.mcNum = 1;
  a.cgNum = 1;
  a.stateFlags = 3u << 24;
  a.flags = 1u << 3;
  a.build = 38;
  a.insDate.day = 29;
  a.dep.depType = 8;
  a.dep.inode = static_cast<uint32_t>(100000 + i);
  a.dep.mode = dir ? 040755 : 0100644;
  a.dep.mtime = 1767000000 + static_cast<uint32_t>(i / 10000);
  a.dep.ctime = a.dep.mtime;
  a.dep.atime = a.dep.mtime;
  return a;
}

void BM_BuildRestList(benchmark::State& state) {
  const size_t n = entryCount();
  std::vector<std::string> dirs, names;
  for (int d = 0; d < 1000; ++d) dirs.push_back("/bench/d" + std::to_string(d));
  for (size_t i = 0; i < n; ++i) names.push_back("/f" + std::to_string(i));
  void* ro = new_RestoreObj(nullptr, RP_BACKUP, nullptr, nullptr);
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ServerAttrib srv{};
  double perEntry = 0;
  for (auto _ : state) {
    const size_t before = mallinfo2().uordblks;
    for (size_t i = 0; i < n; ++i) {
      Attrib a = answerAttrib(i);
      srv.objId = i + 1;
      if (rpAdd(ro, spec, 1, "/bench", dirs[i % dirs.size()].c_str(), names[i].c_str(), nullptr, 0,
                0, "/bench", nullptr, nullptr, &a, &srv, 0) != 0) {
        state.SkipWithError("rpAdd failed");
        break;
      }
    }
    state.PauseTiming();
    perEntry = static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(n);
    state.ResumeTiming();
    rpAbort(ro, spec);
  }
  state.counters["entries"] = static_cast<double>(n);
  state.counters["heap_bytes_per_entry"] = perEntry;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  delete_RestoreSpec(spec);
  delete_RestoreObj(ro);
}
BENCHMARK(BM_BuildRestList)->Unit(benchmark::kMillisecond);

}  // namespace
