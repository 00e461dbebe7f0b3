// An incremental backup from the browser through a library-mode agent
// beside enginecheck's incremental of the same tree (the same engines
// without the browser's status output), into the stand-in server over
// TCP/IP: the full incremental into an empty node and the unchanged one
// after it. Wall-clock time from the request to the agent's diEndTxn, and
// of the enginecheck run; the goal is at most 1.1 times the engine's time
// (what the status output costs). The agent and enginecheck take turns at
// going first, each into a node of its own.
// The tree is the engines' bench tree (scripts/bench-engines.sh, seed 42):
// files of long-tailed sizes in 40 x 25 directories, a third of them text.
//   RVQ_BENCH_FILES  its files (default 2,000; 20,000 for the full tree)
//   RVQ_BENCH_BYTES  its bytes in all (default 85,000,000; 850,000,000)
// Never run by the test command.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/cu/cuverb.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/verbcodes.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"

namespace {

using Clock = std::chrono::steady_clock;
using ditest::splitAtMount;

constexpr char kPassword[] = "bench1";
constexpr unsigned kEndTxn = 0x10c00;
constexpr int kNodes = 16;  // of each side: enough for every iteration below
constexpr double kGoal = 1.1;

size_t envSize(const char* name, size_t dflt) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? strtoull(v, nullptr, 10) : dflt;
}

// The bench tree: sizes from a Pareto distribution scaled to the total, a
// third of the files text that compresses well, the rest incompressible.
void makeTree(const std::string& top, size_t files, size_t bytes) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  std::vector<double> raw(files);
  double sum = 0;
  for (double& r : raw) sum += r = std::pow(1.0 - uni(rng), -1.0 / 1.3);
  const double scale = static_cast<double>(bytes) / sum;
  std::string block(1 << 20, '\0');
  for (char& c : block) c = static_cast<char>(rng());
  for (size_t i = 0; i < files; ++i) {
    char d[32], f[32];
    snprintf(d, sizeof d, "/d%02zu/s%02zu", i % 40, i / 40 % 25);
    snprintf(f, sizeof f, "/f%05zu", i);
    std::filesystem::create_directories(top + d);
    std::ofstream out(top + d + f, std::ios::binary);
    size_t left = static_cast<size_t>(raw[i] * scale);
    if (i % 3 == 0) {
      const std::string line = "line " + std::to_string(i) + " of a text file\n";
      for (; left > 0; left -= std::min(left, line.size())) out.write(line.data(), std::min(left, line.size()));
    } else {
      for (size_t off = rng() % block.size(); left > 0; off = 0) {
        const size_t n = std::min(left, block.size() - off);
        out.write(block.data() + off, static_cast<std::streamsize>(n));
        left -= n;
      }
    }
  }
}

// The tree, and one server holding a node for every run of either side.
struct Fixture {
  Fixture() {
    tree = dir.file("tree");
    makeTree(tree, envSize("RVQ_BENCH_FILES", 2000), envSize("RVQ_BENCH_BYTES", 85000000));
    for (int i = 1; i <= kNodes; ++i)
      for (const char* side : {"AGENT", "PEER"})
        if (testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"),
                                       (side + std::to_string(i)).c_str(), kPassword) != 0)
          return;
    dir.write("profile", "funcmap " + testsupport::funcMapHex({6, 7}) + "\n");
    server = std::make_unique<testsupport::ServerProcess>(
        RVQSERVER_PATH, dir,
        std::vector<std::string>{"--port", std::to_string(testsupport::freeOptionPort()),
                                 "--address", "127.0.0.1", "--profile", dir.file("profile")});
    ok = server->port() > 0;
  }
  std::string node(const char* side) { return side + std::to_string(++used[side[0] == 'A']); }
  // Whether node holds an active version of every file of the tree.
  bool holdsTree(const std::string& node) {
    size_t files = 0;
    for (const testsupport::StoredObject& o : testsupport::storedObjectsIn(dir.file("srv"), node.c_str()))
      files += o.objType == 1 && o.state == 1;
    return files >= envSize("RVQ_BENCH_FILES", 2000);
  }

  testsupport::TempDir dir;
  std::string tree;
  std::unique_ptr<testsupport::ServerProcess> server;
  int used[2] = {0, 0};
  bool ok = false;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A library-mode agent for node, its browser signed on.
struct Agent {
  Agent(Fixture& fx, const std::string& node) : run(RVQAGENT_PATH, RVQ_TEST_NLS_DIR) {
    run.serverPort = fx.server->port();
    run.sys(std::string("PASSWORD ") + kPassword + "\nNODENAME " + node + "\n");
    const std::string file = run.dir.file("lib.tmp");
    if (!run.startLibrary({"0", "0", "", "a", file})) return;
    const int port = run.resultPort(file);
    for (int i = 0; i < 500 && run.out().find('\n') == std::string::npos; ++i) usleep(20000);
    const std::string token = run.out().substr(0, run.out().find('\n'));
    ditest::Received r;
    ok = port > 0 && browser.connect(port) && browser.send(ditest::identifyVerb(false)) &&
         browser.recv(&r) == 1 && browser.send(ditest::signOnVerb("anyone", token)) &&
         browser.recv(&r) == 1 && r.u16(ditest::kSignOnRespResult) == 0;
  }
  // One incremental of the tree, finished at once: the seconds to the
  // diEndTxn, or -1 when it did not end with vote 1 and reason 0.
  double incremental(const std::string& tree) {
    std::string fs, hl;
    splitAtMount(tree, &fs, &hl);
    const ditest::Verb v = ditest::Verb(0x12500, 173)
                               .u16(12, 1)
                               .ucs(16, "")
                               .ucs(20, fs)
                               .ucs(24, hl)
                               .ucs(28, "/*")
                               .u8(32, 0)
                               .u8(33, 1)
                               .u8(34, 1)
                               .u8(35, 1)
                               .u8(69, 1)
                               .ucs(cuFieldOff(VB_diBackup, "zelInstanceName"), "")
                               .ucs(cuFieldOff(VB_diBackup, "mvxCfgPath"), "");
    sync();
    const Clock::time_point t0 = Clock::now();
    if (!browser.send(ditest::Verb(0x10b00, 18).u16(12, 1)) || !browser.send(v)) return -1;
    for (;;) {
      ditest::Received r;
      if (browser.recv(&r, 600000) != 1) return -1;
      if (r.code != kEndTxn) continue;
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      return r.u8(14) == 1 && r.u16(15) == 0 ? s : -1;
    }
  }
  ditest::AgentRun run;
  ditest::Client browser;
  bool ok = false;
};

// enginecheck's incremental of the tree for node: the seconds, or -1.
struct Peer {
  Peer(Fixture& fx, const std::string& node) : run(RVQAGENT_PATH, RVQ_TEST_NLS_DIR) {
    run.serverPort = fx.server->port();
    run.sys(std::string("PASSWORD ") + kPassword + "\nNODENAME " + node + "\n");
  }
  double incremental(const std::string& tree) {
    std::vector<std::string> env = {"RVQ_DIR=" + run.dir.file("inst"),
                                    "RVQ_CONFIG=" + run.dir.file("rvq.opt"),
                                    "RVQ_LOG=" + run.dir.file("log"), "LANG=C",
                                    "PWD=" + run.dir.path()};
    if (const char* p = getenv("PATH")) env.push_back(std::string("PATH=") + p);
    testsupport::RunHow how;
    how.nullStdin = true;
    std::string out;
    sync();
    const Clock::time_point t0 = Clock::now();
    const int rc = testsupport::runProgram(ENGINECHECK_PATH, {"incremental", tree + "/", "-subdir=yes"},
                                           env, run.dir.path(), &out, how);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return rc == 0 ? s : -1;
  }
  ditest::AgentRun run;
};

// Argument 0: the full incremental; 1: the unchanged one after it.
void BM_IncrementalThroughTheAgent(benchmark::State& state) {
  Fixture& fx = fixture();
  if (!fx.ok) {
    state.SkipWithError("the server did not start");
    return;
  }
  const bool unchanged = state.range(0) == 1;
  double agentSum = 0, engineSum = 0;
  int turn = 0;
  for (auto _ : state) {
    const std::string agentNode = fx.node("AGENT"), peerNode = fx.node("PEER");
    Agent agent(fx, agentNode);
    Peer peer(fx, peerNode);
    if (!agent.ok) {
      state.SkipWithError(("the agent did not start: " + agent.run.err()).c_str());
      return;
    }
    double a = 0, e = 0;
    if (unchanged && (agent.incremental(fx.tree) < 0 || peer.incremental(fx.tree) < 0)) {
      state.SkipWithError("the first incremental failed");
      return;
    }
    // Each goes first in every other iteration.
    if (turn++ % 2 == 0) {
      a = agent.incremental(fx.tree);
      e = peer.incremental(fx.tree);
    } else {
      e = peer.incremental(fx.tree);
      a = agent.incremental(fx.tree);
    }
    if (a < 0 || e < 0) {
      state.SkipWithError(a < 0 ? "the agent's incremental failed" : "enginecheck's incremental failed");
      return;
    }
    if (!fx.holdsTree(agentNode) || !fx.holdsTree(peerNode)) {
      state.SkipWithError("a node does not hold the whole tree");
      return;
    }
    state.SetIterationTime(a);
    agentSum += a;
    engineSum += e;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["agent_s"] = agentSum / n;
  state.counters["enginecheck_s"] = engineSum / n;
  state.counters["ratio"] = agentSum / engineSum;
  state.counters["goal"] = kGoal;
}
BENCHMARK(BM_IncrementalThroughTheAgent)
    ->ArgName("unchanged")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
