// Requests queued and dispatched per second through the restore controller
// with processing that does nothing, on 1 and 8 consumers, and the time to
// set a threaded controller up and tear it down with no request.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restthreads.h"
#include "common/com/session.h"
#include "common/testsupport/benchmgr.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"

namespace {

using testsupport::benchThreadMgr;

int noOp(void*, RestoreSpec_t*) { return 0; }

// Runs one operation of n requests to its end; false when init failed.
bool runOperation(Thread_o* mgr, Sess_o* vs, std::vector<RestoreSpec_t>& specs, int consumers) {
  int finished = 0;
  DccRestoreController c;
  // Every consumer reads through the one stand-in session: no sign-on.
  c.setVSSessP(vs);
  if (c.init(vs, vs, mgr, 1, &finished, 0, RP_BACKUP, nullptr) != 0) return false;
  for (int i = 1; i < consumers; ++i) c.newCPRequest(RC_NEW_CONSUMER);
  for (RestoreSpec_t& s : specs) c.addRequest(&s, 1);
  c.boolRequest(RC_SET_ALL_QUEUED);
  while (!__atomic_load_n(&finished, __ATOMIC_ACQUIRE)) c.waitTillComplete();
  return true;
}

void BM_RestoreRequestsDispatched(benchmark::State& state) {
  Thread_o* mgr = benchThreadMgr();
  if (mgr == nullptr) {
    state.SkipWithError("no thread manager");
    return;
  }
  rcRequestOps_t ops{};
  ops.doIt = noOp;
  rcRequestOps_t prev = rcSetRequestOps(&ops);
  Sess_o vs{};
  std::vector<RestoreSpec_t> specs(RC_CONQ_THROTTLE - 1);
  for (RestoreSpec_t& s : specs) {
    s = RestoreSpec_t{};
    s.func = FUNC_RESTORE;
    s.numListEntries = 1;
  }
  for (auto _ : state)
    if (!runOperation(mgr, &vs, specs, static_cast<int>(state.range(0)))) {
      state.SkipWithError("init failed");
      break;
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(specs.size()));
  rcSetRequestOps(&prev);
}
BENCHMARK(BM_RestoreRequestsDispatched)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_RestoreControllerSetUpTearDown(benchmark::State& state) {
  Thread_o* mgr = benchThreadMgr();
  if (mgr == nullptr) {
    state.SkipWithError("no thread manager");
    return;
  }
  Sess_o vs{};
  std::vector<RestoreSpec_t> none;
  for (auto _ : state)
    if (!runOperation(mgr, &vs, none, 1)) {
      state.SkipWithError("init failed");
      break;
    }
}
BENCHMARK(BM_RestoreControllerSetUpTearDown)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
