// The incremental walk of one directory of many files against the server's
// inventory held in the directory tree: every file unchanged, 1% changed,
// all new; beside `find DIR -ls` of the same directory. Files: the
// environment's RVQ_BENCH_INCR_FILES (default 2,000; 100,000 for the figure
// the walk is measured by). Objects per second count the local files merged.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/ba/walk/dirtree.h"
#include "common/ba/walk/incrwalk.h"
#include "common/fio/pbbind.h"
#include "common/filem/fmname.h"
#include "common/fio/fiodir.h"
#include "common/mem/mempool.h"
#include "common/testsupport/incrwalkfake.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"

namespace {

unsigned fileCount() {
  const char* e = getenv("RVQ_BENCH_INCR_FILES");
  return e != nullptr && atoi(e) > 0 ? static_cast<unsigned>(atoi(e)) : 2000u;
}

struct BigDir {
  testsupport::TempDir tmp;
  std::string dir;
  unsigned files;
  BigDir() : dir(tmp.file("d")), files(fileCount()) {
    mkdir(dir.c_str(), 0755);
    for (unsigned i = 0; i < files; ++i) {
      std::string p = dir + "/f" + std::to_string(i);
      int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) {
        (void)!write(fd, "x", 1);
        close(fd);
      }
    }
  }
};

BigDir& bigDir() {
  static BigDir* d = new BigDir();
  return *d;
}

// changedEvery: 0 every file new on the server's side (no inventory), 1 none
// changed, n one in n changed.
void BM_IncrMergeCompare(benchmark::State& state) {
  psSetThreadMode(1);
  BigDir& d = bigDir();
  testsupport::FakeWalk w;
  w.defBcg.frequency = 0;
  fileSpec_t* fs = fmNewFileSpec(d.tmp.path().c_str(), "/d", "/*");
  fs->bIsFSCaseSensitive = 1;
  backupSpec bs = baInitDefaultSpec(fs, BACKTYPE_INCREMENTAL);
  bs.journaled = 0;
  bs.isEntireFilespace = 1;
  bs.isSubdirsIncluded = 1;
  bs.isWildcarded = 1;
  bs.inventoryMode = 1;
  bs.diskCacheMethod = 0;

  // The server holds what the local read finds, so that unchanged means equal.
  const int changedEvery = static_cast<int>(state.range(0));
  w.bo.dirTree = dtCreate(1, nullptr);
  Attrib dirAttr{};
  dirAttr.type = ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY | ATTRIB_TYPE_BIT6;
  dtInsDir(w.bo.dirTree, "/d", &dirAttr, nullptr, 1);
  if (changedEvery != 0) {
    int pd = rvqpCreate(0, __FILE__, __LINE__), po = rvqpCreate(0, __FILE__, __LINE__);
    S_DirEntNode* dirs = nullptr;
    S_DirEntNode* files = nullptr;
    fmSetFileName(fs, "");
    w.ops.readDir(&w.bo, &bs, pd, po, fs, &dirs, &files, 1, PB_OP_BACKUP_1);
    fmSetFileName(fs, "/*");
    unsigned i = 0;
    for (S_DirEntNode* e = files; e != nullptr; e = e->next, ++i) {
      Attrib a = e->attrib;
      if (changedEvery > 1 && i % changedEvery == 0) a.size += 1;
      dtInsFile(w.bo.dirTree, "/d", e->name, &a, i + 2);
    }
    rvqpDestroy(pd, __FILE__, __LINE__);
    rvqpDestroy(po, __FILE__, __LINE__);
  }
  for (auto _ : state) {
    w.items.clear();
    w.reports.clear();
    int rc = PrivIncrFileSpace(&w.bo, &bs, nullptr);
    if (rc != 0) state.SkipWithError("walk failed");
  }
  state.counters["objects/s"] =
      benchmark::Counter(static_cast<double>(d.files), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["sent"] = static_cast<double>(w.itemNames().size());
  fmDeleteFileSpec(fs);
}
BENCHMARK(BM_IncrMergeCompare)->Arg(1)->Arg(100)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FindLs(benchmark::State& state) {
  BigDir& d = bigDir();
  const std::string cmd = "find '" + d.dir + "' -ls > /dev/null";
  for (auto _ : state)
    if (system(cmd.c_str()) != 0) state.SkipWithError("find failed");
  state.counters["objects/s"] =
      benchmark::Counter(static_cast<double>(d.files), benchmark::Counter::kIsIterationInvariantRate);
}
// Real time: the work is done by the child process.
BENCHMARK(BM_FindLs)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
