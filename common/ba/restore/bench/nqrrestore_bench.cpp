// nqrNoQryRestore against rvqserver over TCP/IP: a stored directory of
// files restored into a fresh empty directory per iteration. Backing the
// files up and making the directory are not timed; the wall time includes
// the server's reads of its pack files, the CPU time is this process's, all
// its threads (the verb loop, the writers, the stream's receiver).
//   RVQ_BENCH_NQR_FILES  files in the stored directory (default 200)
//   RVQ_BENCH_NQR_BYTES  bytes per file (default 4096)
//   RVQ_BENCH_NQR_SMALL_FILES  files of the many-small-files directory
//                              (default 20000, of 512 bytes each)
// The argument says whether the loop hands the small files to its writer
// threads (1, as restores run) or writes every object itself (0). A restore
// whose CPU time stays near its wall time waits without burning cores.
// RVQSERVER names the server program (default: rvqserver beside this program).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ba/restore/nqrloop.h"
#include "common/ba/restore/nqrrequest.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/status/rcbdata.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cufs.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"

namespace {

unsigned envCount(const char* name, unsigned dflt) {
  const char* v = getenv(name);
  const unsigned long n = v != nullptr && *v != '\0' ? strtoul(v, nullptr, 10) : dflt;
  return n > 0 ? static_cast<unsigned>(n) : dflt;
}

int goOn(int, rCallBackData*, void*, int, uint64_t, double, int) { return RC_CONTINUE; }

// The server with two generated directories of files stored through the
// object sender, as a backup would have sent them: src (the everyday
// shape) and small (many small files), both in one file space.
struct Bench {
  Bench() : fx(testsupport::serverProgramBesideSelf(), "", false) {
    if (!fx.ok()) return;
    base = fx.dir().file("fs");
    if (mkdir(base.c_str(), 0755) != 0) return;
    if (!makeFiles("src", envCount("RVQ_BENCH_NQR_FILES", 200),
                   envCount("RVQ_BENCH_NQR_BYTES", 4096)) ||
        !makeFiles("small", envCount("RVQ_BENCH_NQR_SMALL_FILES", 20000), 512))
      return;
    if (fx.storeTree(base + "/src", base) != 0 || fx.storeTree(base + "/small", base) != 0) return;
    fsID = fx.addFileSpace(base);
    ok = fsID != 0;
  }
  bool makeFiles(const char* dir, unsigned n, unsigned bytes) const {
    const std::string at = base + "/" + dir;
    if (mkdir(at.c_str(), 0755) != 0) return false;
    const std::string body(bytes, 'x');
    for (unsigned i = 0; i < n; ++i) {
      FILE* f = fopen((at + "/f" + std::to_string(i)).c_str(), "wb");
      if (f == nullptr) return false;
      fwrite(body.data(), 1, body.size(), f);
      fclose(f);
    }
    return true;
  }
  testsupport::EngineFixture fx;
  std::string base;
  uint32_t fsID = 0;
  bool ok = false;
};

// Restores base/dir, with or without the writer threads, into a fresh
// directory each iteration.
void restoreDirectory(benchmark::State& state, const char* dir, unsigned files) {
  static Bench b;
  if (!b.ok) {
    state.SkipWithError("no server or the files could not be stored");
    return;
  }
  static unsigned runs = 0;
  nqrSetWriter(state.range(0) != 0);
  DccRestoreGlobalData gd;
  gd.setReplace(2);
  const std::string src = std::string("/") + dir;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh empty directory each time: the temporary directory goes at exit.
    const std::string out = b.fx.dir().file("out" + std::to_string(++runs));
    mkdir(out.c_str(), 0700);
    void* ro = new_RestoreObj(b.fx.session(), RP_BACKUP, goOn, nullptr);
    rmSetRestGlobalData(ro, &gd);
    RestoreSpec_t* rs = new_RestoreSpec(-1);
    rs->func = FUNC_RESTORE;
    rs->noQryRestore = 1;
    rs->procSubDirs = 1;
    rs->preservePath = RL_PRESERVE_NOBASE;
    rs->srcFileSpec = fmNewFileSpec(b.base.c_str(), src.c_str(), "");
    rs->srcFileSpec->fsID = b.fsID;
    rs->srcFileSpec->bIsFSCaseSensitive = 1;
    rs->destFileSpec = fmNewFileSpec(out.c_str(), "", "");
    state.ResumeTiming();
    const int rc = nqrNoQryRestore(ro, rs);
    state.PauseTiming();
    struct stat st{};
    const bool restored = rc == 0 && stat((out + "/f0").c_str(), &st) == 0 && st.st_size != 0;
    fmDeleteFileSpec(rs->srcFileSpec);
    fmDeleteFileSpec(rs->destFileSpec);
    rs->srcFileSpec = rs->destFileSpec = nullptr;
    delete_RestoreSpec(rs);
    delete_RestoreObj(ro);
    if (!restored) {
      // A skipped run's timing is not resumed.
      state.SkipWithError("restore failed");
      break;
    }
    state.ResumeTiming();
  }
  nqrSetWriter(true);
  state.SetItemsProcessed(state.iterations() * files);
}

void BM_NoQueryRestore(benchmark::State& state) {
  restoreDirectory(state, "src", envCount("RVQ_BENCH_NQR_FILES", 200));
}
void BM_NoQueryRestoreManySmallFiles(benchmark::State& state) {
  restoreDirectory(state, "small", envCount("RVQ_BENCH_NQR_SMALL_FILES", 20000));
}
// The work spreads over threads: wall time is what counts, and the CPU time
// of them all is what the restore costs the machine.
BENCHMARK(BM_NoQueryRestore)
    ->ArgName("writer")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoQueryRestoreManySmallFiles)
    ->ArgName("writer")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
