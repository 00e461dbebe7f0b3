// Start-to-end time of an empty backup operation (no spec) with 1, 4 and 8
// consumers on the producer's queue, through the stand-in pipeline: the
// controller's start, the monitor's detection of the end and its clean-up.
#include <benchmark/benchmark.h>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/testsupport/benchmgr.h"
#include "common/testsupport/fakepipeline.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"

namespace {

using testsupport::benchThreadMgr;

void BM_EmptyBackupOperation(benchmark::State& state) {
  Thread_o* mgr = benchThreadMgr();
  if (mgr == nullptr) {
    state.SkipWithError("no thread manager");
    return;
  }
  testsupport::FakePipeline p;
  p.consumersPerQueue = static_cast<int>(state.range(0));
  p.install();
  for (auto _ : state) {
    int finished = 0;
    DccBackupController c;
    if (c.bacInit(mgr, &finished, nullptr, nullptr, 1, 10, 0, 0) != 0) {
      state.SkipWithError("bacInit failed");
      break;
    }
    c.bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
    benchmark::DoNotOptimize(c.bacWaitTillComplete(0));
  }
  p.uninstall();
}
BENCHMARK(BM_EmptyBackupOperation)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
