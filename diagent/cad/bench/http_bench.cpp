// A 1 MB applet archive fetched from a running daemon's web port by 1, 16
// and 64 clients at once: requests per second and the 99th percentile of a
// fetch, each beside the one-client figures as a ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/enginerun.h"
#include "diagent/cad/test/cadrun.h"
#include "diagent/cad/test/htfixture.h"

namespace {

constexpr size_t kJarBytes = 1000000;

struct WebDaemon {
  cadtest::CadRun run{RVQCAD_PATH, RVQ_TEST_NLS_DIR};
  int port = 0;
  size_t answerBytes = 0;
  WebDaemon() {
    run.options("TESTFLAGS NODETACH DISABLECADREGISTRATION\n");
    httest::servePages(run, RVQ_TEST_NLS_DIR);
    run.dir.write("inst/rvq.jar", std::string(kJarBytes, 'j'));
    run.sys("HTTPPORT " + std::to_string(testsupport::freeOptionPort()) + "\n");
    if (run.start()) port = run.port("HTTP");
  }
};

WebDaemon& daemon() {
  static WebDaemon d;
  return d;
}

// Seconds of one whole fetch, or -1 when the answer was short.
double fetchOnce(int port) {
  static const std::string request = "GET /rvq.jar HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  const std::vector<unsigned char> got =
      cadtest::exchange(port, std::vector<unsigned char>(request.begin(), request.end()));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return got.size() > kJarBytes ? s : -1;
}

double baseRate = 0, baseP99 = 0;

void BM_JarFetchedByClients(benchmark::State& state) {
  WebDaemon& d = daemon();
  if (d.port <= 0) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  std::vector<double> latencies;
  std::mutex lock;
  bool failed = false;
  double busy = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&] {
        const double s = fetchOnce(d.port);
        std::lock_guard<std::mutex> hold(lock);
        if (s < 0) failed = true;
        latencies.push_back(s);
      });
    for (std::thread& t : threads) t.join();
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) {
      state.SkipWithError("a fetch was answered short");
      return;
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  const double rate = static_cast<double>(latencies.size()) / busy;
  if (clients == 1) {
    baseRate = rate;
    baseP99 = p99;
  }
  state.counters["requests_per_s"] = rate;
  state.counters["p99_ms"] = p99 * 1000;
  if (baseRate > 0) {
    state.counters["rate_to_1"] = rate / baseRate;
    state.counters["p99_to_1"] = p99 / baseP99;
  }
}
BENCHMARK(BM_JarFetchedByClients)->Arg(1)->Arg(16)->Arg(64)->UseRealTime()->Iterations(20);

}  // namespace
