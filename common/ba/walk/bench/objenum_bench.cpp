// Enumeration entries handed out per second: one entry listing
// RVQ_BENCH_ENUM_ENTRIES plain names (default 2,000; raise it for a full run), mapped into snapshot
// volumes by the longest matching volume.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ba/walk/basnap.h"
#include "common/ba/walk/objenum.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

// Unset, non-numeric, zero or negative values all give 2,000, because atoi returns 0 for text that
// does not start with a number.
unsigned entryCount() {
  const char* e = getenv("RVQ_BENCH_ENUM_ENTRIES");
  return e != nullptr && atoi(e) > 0 ? static_cast<unsigned>(atoi(e)) : 2000u;
}

char* text(const std::string& s) {
  char* p = static_cast<char*>(dsMalloc(s.size() + 1));
  memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

void BM_ObjEnumScan(benchmark::State& state) {
  const unsigned n = entryCount();
  auto* e = static_cast<objEnum_t*>(dsCalloc(1, sizeof(objEnum_t)));
  e->files = new_LinkedList(nullptr, 0);
  for (unsigned i = 0; i < n; ++i) {
    auto* f = static_cast<objEnumFile_t*>(dsCalloc(1, sizeof(objEnumFile_t)));
    // The names spread over 100 directories: i = 250 gives the path /export/home/u50 and the name
    // file250.
    f->path = text("/export/home/u" + std::to_string(i % 100));
    f->name = text("file" + std::to_string(i));
    e->files->llInsertAtBottom(e->files, f);
  }
  e->useSnapVolumes = 1;
  e->plainPaths = 1;
  LinkedList_t* vols = new_LinkedList(baDeleteSnapVolEntry, 0);
  // Each path lies under both / and /export, so the longest match has a real choice to make and
  // /export should win. /var matches none of the paths and is only a candidate to reject.
  for (const char* v : {"/", "/export", "/var"}) {
    snapVolEntry_t* s = baNewSnapVolEntry(v);
    s->snapVolumeName = text(std::string("/snap") + v);
    vols->llInsertAtBottom(vols, s);
  }
  char name[OBJENUM_NAME_LEN];
  char vol[OBJENUM_VOL_LEN];
  uint64_t total = 0;
  for (auto _ : state) {
    // A fresh handle per iteration starts the scan at the first name again, while total runs on
    // across iterations, as SetItemsProcessed expects the sum over the whole run.
    objEnumScanHandle_t* h = nullptr;
    objEnumScanBegin(&h, vols);
    while (objEnumGetNextObj(h, e, name, vol, static_cast<uint8_t*>(nullptr)) == 0) ++total;
    objEnumScanEnd(h);
  }
  state.SetItemsProcessed(static_cast<int64_t>(total));
  objEnumDeleteEnumEntry(e);
  delete_LinkedList(vols);
}
BENCHMARK(BM_ObjEnumScan)->Unit(benchmark::kMillisecond);

}  // namespace
