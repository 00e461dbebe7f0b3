// Verb round trips per second on one client-to-client handle: diEndTxn sent
// to the stand-in agent and its diEndTxn answer received through the worker.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <clocale>
#include <string>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/iccutxn.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/opt/optset.h"
#include "common/signon/client2client.h"
#include "common/testsupport/c2cpeer.h"
#include "common/thrd/psthread.h"
#include "common/unx/unicode.h"

namespace {

void BM_C2CVerbRoundTrip(benchmark::State& state) {
  psSetThreadMode(1);
  signal(SIGPIPE, SIG_IGN);
  setlocale(LC_ALL, "C");
  psNlsInit();
  commMutexInit();
  commInitGlobalFuncTable();
  sessGlobalInit();
  clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  opts.opt.COMMMETHOD = 1;
  testsupport::C2CPeer peer("SECRET");
  if (!peer.start()) {
    state.SkipWithError("no loopback listener");
    return;
  }
  {
    C2C c2c(0);
    c2c.C2CSetKeepAliveInterval(0);
    c2c.C2CSetAdminCredentials("ADMIN", "SECRET");
    std::string port = std::to_string(peer.daemonPort());
    char local[] = "LOCAL", multi[] = "", remote[] = "REMOTE", addr[] = "127.0.0.1";
    short handle = 0;
    if (c2c.C2CInitSession(&handle, local, multi, remote, addr, &port[0], &opts, nullptr) != 0) {
      state.SkipWithError("handle did not start");
      return;
    }
    for (auto _ : state) {
      icEndTxnC2C(&c2c, handle, 1, 0);
      c2c.C2CPutSessInRecvState(handle);
      benchmark::DoNotOptimize(c2c.C2CRecvVerbBuffer(handle));
    }
    state.SetItemsProcessed(state.iterations());
    c2c.C2CEndSession(handle);
  }
  sessGlobalDestroy();
}
BENCHMARK(BM_C2CVerbRoundTrip)->UseRealTime();

}  // namespace
