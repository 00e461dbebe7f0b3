// The memory an idle browser connection costs the agent: a library-mode
// agent, then 50 connections that send nothing; the growth of the agent's
// resident set per connection beside its goal of 1.2 times the three
// session buffers (browser, server and virtual-server session, 32 KiB each).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "diagent/test/diclient.h"

namespace {

constexpr int kConnections = 50;
// Three buffers of 32,768 bytes make 98,304, so with kGoalFactor the goal is 117,964.8 bytes per
// connection.
constexpr double kSessionBuffers = 3 * 32768.0;
constexpr double kGoalFactor = 1.2;

// The kernel gives the figure in kB: from "VmRSS:   5120 kB" atol skips the blanks, stops at the
// unit and yields 5120, which becomes 5,242,880 bytes. A status file that cannot be opened, as
// when the process is gone, gives -1.
long rssBytes(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, "VmRSS:", 6) == 0) kb = atol(line + 6);
  fclose(f);
  return kb * 1024;
}

// The thread count tells the benchmark when the agent has taken up its connections and when it has
// let them go.
int threadsOf(pid_t pid) {
  int n = 0;
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, "Threads:", 8) == 0) n = atoi(line + 8);
  fclose(f);
  return n;
}

void BM_IdleConnectionResidentSet(benchmark::State& state) {
  ditest::AgentRun run(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
  const std::string file = run.dir.file("bench.tmp");
  if (!run.startLibrary({"0", "0", "", "-", file})) {
    state.SkipWithError("the agent did not start");
    return;
  }
  const int port = run.resultPort(file);
  if (port <= 0) {
    state.SkipWithError("the agent gave no port");
    return;
  }
  double perConnection = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int baseThreads = threadsOf(run.pid());
    const long before = rssBytes(run.pid());
    std::vector<std::unique_ptr<ditest::Client>> clients;
    for (int i = 0; i < kConnections; ++i) {
      clients.push_back(std::make_unique<ditest::Client>());
      clients.back()->connect(port);
    }
    // Expects one more thread per connection: with 8 threads before, it waits for 58. After about
    // 10 seconds of sleeps it stops waiting and measures what is there.
    for (int waited = 0; threadsOf(run.pid()) < baseThreads + kConnections && waited < 10000;
         waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long after = rssBytes(run.pid());
    // Overwritten by each iteration, so the counters below show the last one.
    perConnection = static_cast<double>(after - before) / kConnections;
    clients.clear();
    // The next iteration takes its baseline from this same process, so threads of these
    // connections must be gone first or they would count in it.
    for (int waited = 0; threadsOf(run.pid()) > baseThreads && waited < 10000; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  state.counters["rss_per_connection"] = perConnection;
  state.counters["goal"] = kGoalFactor * kSessionBuffers;
  state.counters["goal_met"] = perConnection <= kGoalFactor * kSessionBuffers ? 1 : 0;
}
BENCHMARK(BM_IdleConnectionResidentSet)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
