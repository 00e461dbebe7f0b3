// Stat calls per second through rvqNFSsyscalls: in the caller's thread
// (NFSTIMEOUT 0) and handed to the stat thread (NFSTIMEOUT 5), on a local
// path, so the figure is the cost of the road, not of a network file system.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/thrd/psthread.h"
#include "common/unxsvc/nfsstat.h"

namespace {

void BM_NfsStat(benchmark::State& state) {
  virtStatSetNfsTimeout(static_cast<unsigned>(state.range(0)));
  char tmpl[] = "/tmp/rvqnfsbench.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) {
    state.SkipWithError("cannot create a file to stat");
    return;
  }
  close(fd);
  struct stat st;
  int err = 0;
  for (auto _ : state) {
    int rc = rvqNFSsyscalls(tmpl, 0, &st, NFS_OP_STAT, err);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(st);
  }
  state.SetItemsProcessed(state.iterations());
  unlink(tmpl);
  virtStatSetNfsTimeout(0);
  virtStatCleanUp();
}
// The hand-off to the stat thread is guarded only in multi-thread mode, which
// the client's programs set at start-up.
void threaded(const benchmark::State&) { psSetThreadMode(1); }
void unthreaded(const benchmark::State&) { psSetThreadMode(0); }

BENCHMARK(BM_NfsStat)->ArgName("nfstimeout")->Arg(0)->Arg(5)->Setup(threaded)->Teardown(unthreaded);

// Several callers at once: in time-out mode they queue for the one stat thread.
void BM_NfsStatThreads(benchmark::State& state) {
  static char path[] = "/tmp";
  if (state.thread_index() == 0) virtStatSetNfsTimeout(static_cast<unsigned>(state.range(0)));
  struct stat st;
  int err = 0;
  for (auto _ : state) {
    int rc = rvqNFSsyscalls(path, 0, &st, NFS_OP_STAT, err);
    benchmark::DoNotOptimize(rc);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    virtStatSetNfsTimeout(0);
    virtStatCleanUp();
  }
}
BENCHMARK(BM_NfsStatThreads)
    ->ArgName("nfstimeout")
    ->Arg(0)
    ->Arg(5)
    ->Setup(threaded)
    ->Teardown(unthreaded)
    ->Threads(4)
    ->UseRealTime();

}  // namespace
