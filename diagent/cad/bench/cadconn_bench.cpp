// Connection requests answered per second by a running daemon whose agent is
// already up (each: connect, diRequestConnection, the response, the
// daemon's close), beside a bare connect and close to the same verb port.
// The daemon runs from a temporary installation directory with the
// stand-in agent, as in its tests.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>

#include "diagent/cad/test/cadrun.h"

namespace {

struct Daemon {
  cadtest::CadRun run{RVQCAD_PATH, RVQ_TEST_NLS_DIR};
  int port = 0;
  Daemon() {
    run.options("TESTFLAGS NODETACH DISABLECADREGISTRATION\n");
    if (run.start()) port = run.port("TCP/IP");
    // The agent is started by the first request; the runs measure the rest.
    if (port > 0) cadtest::exchange(port, cadtest::connectionRequest());
  }
};

Daemon& daemon() {
  static Daemon d;
  return d;
}

void BM_ConnectionRequestWithAgentRunning(benchmark::State& state) {
  Daemon& d = daemon();
  if (d.port <= 0) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  const std::vector<unsigned char> request = cadtest::connectionRequest();
  for (auto _ : state) {
    std::vector<unsigned char> answer = cadtest::exchange(d.port, request);
    if (answer.size() != 44) {
      state.SkipWithError("no response");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectionRequestWithAgentRunning)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareConnectAndClose(benchmark::State& state) {
  Daemon& d = daemon();
  if (d.port <= 0) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  for (auto _ : state) {
    int fd = cadtest::connectTo(d.port);
    if (fd < 0) {
      state.SkipWithError("no connection");
      break;
    }
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareConnectAndClose)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
