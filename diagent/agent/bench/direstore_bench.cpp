// The browser's restore through the agent's handler beside the engines'
// restore (enginecheck restore) of the same tree into an empty directory,
// against rvqserver: classic (the server offers no restore without a query)
// and no-query. The tree is backed up once per server by enginecheck; each
// round restores it whole into a fresh directory. The browser session keeps
// what the agent sends. The goal is at most 1.1 times the engine's time.
//   RVQ_BENCH_RESTORE_FILES  files in the tree (default 2,000; the bench tree
//                            of scripts/bench-engines.sh has 20,000)
//   RVQ_BENCH_RESTORE_MB     the tree's size in MB (default 85; 850)
// RVQSERVER and ENGINECHECK name the programs (default: the ones built beside).
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/ba/restore/restlist.h"
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/enginerun.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"
#include "diagent/agent/direstore.h"
#include "diagent/test/difakesess.h"

namespace {

constexpr unsigned kRestoreFixed = 296 - 12;
constexpr unsigned kEndTxn = 0x10c00;
constexpr unsigned kKindRestore = 1, kKindNoQuery = 2;

// An unset or empty variable gives the default; text that does not start with a number gives 0, as
// strtoull does.
uint64_t envNumber(const char* name, uint64_t dflt) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? strtoull(v, nullptr, 10) : dflt;
}
uint64_t fileCount() { return envNumber("RVQ_BENCH_RESTORE_FILES", 2000); }
// A megabyte is 1,000,000 bytes here, so the default tree has 85,000,000.
uint64_t treeBytes() { return envNumber("RVQ_BENCH_RESTORE_MB", 85) * 1000000; }

std::string program(const char* env, const char* dflt) {
  const char* p = getenv(env);
  return p != nullptr && *p != '\0' ? p : dflt;
}
const std::string ENGINECHECK = program("ENGINECHECK", ENGINECHECK_PATH);
const std::string RVQSERVER = program("RVQSERVER", RVQSERVER_PATH);
constexpr const char* kNode = "RESTBENCH";
constexpr const char* kPassword = "restpw1";

// Files of long-tailed sizes in 40 directories of 25 each; a third
// compress well, the rest do not.
bool makeTree(const std::string& top) {
  // The fixed seed gives the classic and the no-query server the same tree, so their times can be
  // compared.
  std::mt19937_64 rng(42);
  const uint64_t n = fileCount();
  std::vector<double> raw(n);
  double sum = 0;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Turns a uniform number into a Pareto one of shape 1.3: u = 0 gives 1, u = 0.9 gives about 5.9.
  // As u stays below 1, the division is never by zero.
  for (double& r : raw) sum += (r = 1.0 / std::pow(1.0 - u(rng), 1.0 / 1.3));
  const double scale = static_cast<double>(treeBytes()) / sum;
  std::string block(1 << 20, '\0');
  for (char& c : block) c = static_cast<char>(rng());
  if (mkdir(top.c_str(), 0755) != 0) return false;
  for (uint64_t i = 0; i < n; ++i) {
    char d1[8], d2[8], name[16];
    // File 1234 goes to /d34/s05/f01234: 1234 % 40 is 34, and 1234 / 40 is 30, which leaves 5 of
    // 25. The pattern repeats after 1,000 files, so the default 2,000 put two in each directory.
    snprintf(d1, sizeof d1, "/d%02u", static_cast<unsigned>(i % 40));
    snprintf(d2, sizeof d2, "/s%02u", static_cast<unsigned>(i / 40 % 25));
    snprintf(name, sizeof name, "/f%05u", static_cast<unsigned>(i));
    const std::string dir = top + d1 + d2;
    // The results are ignored because the directories often exist already from an earlier file; if
    // one is really missing, the fopen below fails.
    mkdir((top + d1).c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    FILE* f = fopen((dir + name).c_str(), "wb");
    if (f == nullptr) return false;
    // Rounding down loses less than a byte per file, so the tree can come out slightly smaller
    // than treeBytes().
    size_t left = static_cast<size_t>(raw[i] * scale);
    if (i % 3 == 0) {
      const std::string line = "line " + std::to_string(i) + " of a text file\n";
      for (; left > 0; left -= std::min(left, line.size()))
        fwrite(line.data(), 1, std::min(left, line.size()), f);
    } else {
      // Each file starts at its own place in the shared random block and wraps to its beginning:
      // file 200 starts at 1,583,800 % 1,048,576 = 535,224. Neighbouring files therefore do not
      // open with the same bytes.
      for (size_t at = i * 7919 % block.size(); left > 0; at = 0) {
        const size_t k = std::min(left, block.size() - at);
        fwrite(block.data() + at, 1, k, f);
        left -= k;
      }
    }
    fclose(f);
  }
  return true;
}

int removeOne(const char* path, const struct stat*, int, FTW*) { return remove(path); }
void removeTree(const std::string& path) {
  // FTW_DEPTH hands over a directory after its contents, which remove() needs because it only
  // takes empty directories. FTW_PHYS keeps the walk from following symbolic links out of the
  // tree.
  nftw(path.c_str(), removeOne, 64, FTW_DEPTH | FTW_PHYS);
}

size_t countFiles(const std::string& path) {
  // nftw takes a plain function pointer, so the lambda cannot capture; a static carries the count
  // and is reset for each call. Two threads must not count at once.
  static size_t n;
  n = 0;
  nftw(
      path.c_str(),
      [](const char*, const struct stat* st, int, FTW*) {
        if (S_ISREG(st->st_mode)) ++n;
        return 0;
      },
      64, FTW_PHYS);
  return n;
}

// One server (classic or no-query) holding the tree, with the options files
// enginecheck runs with and a signed-on session of the same node for the
// handler.
struct Setting {
  // Each step needs the one before it: server, tree, backup, session, file space. A step that
  // fails leaves ok false and its reason in why, which the benchmarks report when they skip.
  explicit Setting(bool noQuery) : run(ENGINECHECK, RVQSERVER, RVQ_NLS_DIR) {
    const std::string profile =
        noQuery ? "funcmap " + testsupport::funcMapHex({6}) + "\n" : std::string();
    if (!run.start(profile, kNode, kPassword)) {
      why = "no server: " + run.serverLog();
      return;
    }
    tree = run.dir.file("tree");
    if (!makeTree(tree)) {
      why = "no tree";
      return;
    }
    // Return codes up to 4 count as success, as in BM_EngineRestore.
    if (const int rc = engine({"incremental", tree + "/", "-subdir=yes"}); rc > 4) {
      why = "backup " + std::to_string(rc) + ": " + out;
      return;
    }
    psSetThreadMode(1);
    // With SIGPIPE ignored, a write to a connection the server has closed returns an error instead
    // of ending the benchmark.
    signal(SIGPIPE, SIG_IGN);
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    testsupport::installSessionSeams();
    cuInstallFsSeams();
    opts = testsupport::tcpClientOptions(run.server->port(), kNode);
    // The password has to be in the options before the session object is made from them.
    snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", kPassword);
    sess = new_SessionObject(opts.get(), 1);
    if (sess == nullptr || CheckSession(sess, SESS_LOAD_POLICY) != RC_OK) {
      why = "no session";
      return;
    }
    int prc = 0;
    std::string operand = tree + "/";
    fileSpec_t* local = parseBackOperand(operand.data(), &prc, 0);
    if (local == nullptr) {
      why = "no file space of the tree";
      return;
    }
    // The strings are copied here because the file spec is deleted two lines down.
    fsName = local->fs;
    hl = local->hl;
    fmDeleteFileSpec(local);
    fsID = fileSpaceId();
    ok = fsID != 0;
    if (!ok) why = "the file space " + fsName + " is not on the server";
  }
  // Returns 0 when the file space is not found, which the constructor takes as failure. The loop
  // reads on after a match until the call stops returning RC_OK, so that no answer is left unread
  // on the session the restores use next.
  uint32_t fileSpaceId() {
    if (cuFSQry(sess, nullptr, fsName.c_str(), 0) != RC_OK) return 0;
    uint32_t found = 0;
    for (;;) {
      char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
      unsigned char info[CU_FS_INFO_RESULT];
      uint16_t infoLen = 0;
      uint32_t id = 0;
      char delim = 0;
      if (cuGetFSQryResp(sess, name, &id, type, info, &infoLen, &delim, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr) != RC_OK)
        return found;
      if (fsName == name) found = id;
    }
  }
  // The body runs before the members are destroyed, so the session goes while its options and the
  // server still exist.
  ~Setting() {
    if (sess != nullptr) delete_SessionObject(sess);
  }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;
  // Each call replaces the output of the one before in out.
  int engine(const std::vector<std::string>& args) {
    out.clear();
    return run.run(args, &out);
  }
  testsupport::EngineRun run;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  std::string tree, fsName, hl, out, why;
  uint32_t fsID = 0;
  bool ok = false;
};

// Made on first use; gone with the program, server and directory with it.
Setting& setting(bool noQuery) {
  static std::unique_ptr<Setting> s[2];
  // The flag is the index, 0 for classic and 1 for no-query, so a server is started and filled
  // only when a benchmark asks for it. A failed Setting is kept too and is not tried again.
  if (!s[noQuery]) {
    psNlsInit();
    s[noQuery] = std::make_unique<Setting>(noQuery);
  }
  return *s[noQuery];
}

unsigned off(const char* field) { return cuFieldOff(VB_diRestore, field); }

// The whole tree below its directory into dest, as the browser asks.
ditest::Verb request(const Setting& s, bool noQuery, const std::string& dest) {
  ditest::Verb v(VB_diRestore, kRestoreFixed);
  v.u16(off("verbVersion"), 1)
      .ucs(off("node"), kNode)
      .ucs(off("fsName"), s.fsName)
      .ucs(off("hl"), s.hl)
      .ucs(off("ll"), "/*")
      .ucs(off("destination"), dest + "/")
      .u8(off("restoreType"), noQuery ? kKindNoQuery : kKindRestore)
      .u8(off("finished"), 1)
      .u32(off("fsID"), s.fsID)
      .u8(off("objState"), 1)
      .u8(off("wildcarded"), 1)
      .u8(off("procSubDirs"), 1)
      .u8(off("replaceFile"), 2)
      .u8(off("preservePath"), RL_PRESERVE_PARTIAL);
  // A no-query request differs from a classic one in two fields: this flag and the restore type
  // above.
  if (noQuery) v.u8(off("fullyWildcarded"), 1);
  return v;
}

void BM_AgentRestore(benchmark::State& state) {
  const bool noQuery = state.range(0) != 0;
  Setting& s = setting(noQuery);
  if (!s.ok) {
    state.SkipWithError(s.why.c_str());
    return;
  }
  // The handler runs inside this process, so the global options must point to those of the server
  // chosen by this argument; the two settings have their own.
  optionsP = s.opts.get();
  if (pkTSDinit() != 0) return state.SkipWithError("no thread keys");
  ctInstallFsTableHooks();
  // This function is entered more than once, so the anchor and the statics below are made the
  // first time and kept until the program ends.
  if (GAnchorP == nullptr) GAnchorP = new DccAnchor;
  static thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
  static Thread_o* mgr = new_ThreadMgrObject(cleanUps, nullptr);
  GAnchorP->store(ANCHOR_THREAD_MGR, mgr);
  const std::string dest = s.run.dir.file("agent-restored");
  for (auto _ : state) {
    // Emptying the destination is not timed. It has to happen each round, or files left from the
    // last one would satisfy the count below.
    state.PauseTiming();
    removeTree(dest);
    mkdir(dest.c_str(), 0755);
    ditest::FakeSess browser;
    browser.options = s.opts.get();
    browser.place(request(s, noQuery, dest));
    void* word = nullptr;
    state.ResumeTiming();
    diRestore(s.sess, &browser.sess, &word);
    state.PauseTiming();
    // The last verb sent to the browser must be the end of the transaction with vote 1.
    const bool done = browser.last().code == kEndTxn && browser.last().u8(14) == 1;
    const size_t n = countFiles(dest);
    state.ResumeTiming();
    // Both checks are needed: a restore that stopped early would otherwise pass as a fast one.
    if (!done || n != fileCount()) {
      state.SkipWithError(("restored " + std::to_string(n) + " files").c_str());
      break;
    }
  }
  removeTree(dest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * treeBytes()));
}
BENCHMARK(BM_AgentRestore)
    ->ArgName("noquery")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_EngineRestore(benchmark::State& state) {
  const bool noQuery = state.range(0) != 0;
  Setting& s = setting(noQuery);
  if (!s.ok) {
    state.SkipWithError(s.why.c_str());
    return;
  }
  const std::string dest = s.run.dir.file("engine-restored");
  for (auto _ : state) {
    state.PauseTiming();
    removeTree(dest);
    mkdir(dest.c_str(), 0755);
    state.ResumeTiming();
    const int rc = s.engine({"restore", s.tree + "/*", dest + "/", "-subdir=yes"});
    state.PauseTiming();
    const size_t n = countFiles(dest);
    state.ResumeTiming();
    if (rc > 4 || n != fileCount()) {
      state.SkipWithError(("rc " + std::to_string(rc) + ", restored " + std::to_string(n)).c_str());
      break;
    }
  }
  removeTree(dest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * treeBytes()));
}
BENCHMARK(BM_EngineRestore)
    ->ArgName("noquery")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
