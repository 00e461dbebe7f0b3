// Include/exclude matching as a list user does it: N compiled statements, each
// path name matched against them in list order until the first match.
// Reports compiled-pattern matches per second and names decided per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/pol/mxpattern.h"
#include "common/testsupport/pathgen.h"

namespace {

// Directory names and leaves of the benchmark's path names.
const char* const kParts[] = {"home",  "usr",   "lib", "src",    ".cache", "build", "docs",
                              "share", "local", "tmp", "x86_64", "var",    "log"};
const char* const kLeaves[] = {"main.o",     "libz.so.1", "README",  "notes.txt",
                               "index.html", "core",      "app.log", "data.bak"};

std::vector<std::string> makePaths() { return testsupport::makePaths(kParts, kLeaves); }

// Typical statements, numbered so that the list holds distinct patterns.
std::string statement(int i) {
  const std::string k = std::to_string(i);
  switch (i % 8) {
    case 0: return "/home/user" + k + "/.../*.o";
    case 1: return "/usr/lib" + k + "/*";
    case 2: return "core" + k;
    case 3: return "/tmp/.../*.tmp" + k;
    case 4: return "*.bak" + k;
    case 5: return "/var/log/[a-c]*" + k + ".log";
    case 6: return "/home/.../.cache" + k + "/.../*";
    default: return "/opt/app" + k + "/.../*.so.?";
  }
}

void BM_MatchList(benchmark::State& state) {
  specialchars set{};
  mxSetSpecialChars(12, &set);
  const int count = static_cast<int>(state.range(0));
  std::vector<std::vector<unsigned char>> list;
  for (int i = 0; i < count; ++i) {
    std::vector<unsigned char> prog(2046);
    int len = 0;
    if (mxCompile(statement(i).c_str(), prog.data(), 2046, &len, set, 0) != 0) {
      state.SkipWithError("statement does not compile");
      return;
    }
    list.push_back(std::move(prog));
  }
  // The last statements catch everything, as a list ending in a broad include.
  for (const char* tail : {"/.../*.log", "/.../*"}) {
    std::vector<unsigned char> prog(2046);
    int len = 0;
    mxCompile(tail, prog.data(), 2046, &len, set, 0);
    list.push_back(std::move(prog));
  }
  const std::vector<std::string> paths = makePaths();
  long calls = 0;
  long decided = 0;
  for (auto _ : state) {
    for (const std::string& p : paths) {
      for (const auto& prog : list) {
        ++calls;
        if (mxMatch(prog.data(), p.c_str(), set, 1)) {
          ++decided;
          break;
        }
      }
    }
  }
  benchmark::DoNotOptimize(decided);
  state.SetItemsProcessed(decided);
  state.counters["matches/s"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MatchList)->Arg(10)->Arg(100)->Arg(1000);

// A hostile statement against a long name: the work stays linear in the name.
void BM_MatchHostile(benchmark::State& state) {
  specialchars set{};
  mxSetSpecialChars(12, &set);
  std::string pat = "/x";
  for (int i = 0; i < 100; ++i) pat += "/...";
  pat += "/y";
  std::vector<unsigned char> prog(1 << 16);
  int len = 0;
  mxCompile(pat.c_str(), prog.data(), 1 << 16, &len, set, 0);
  std::string name = "/x";
  while (name.size() < static_cast<size_t>(state.range(0))) name += "/a";
  name += "/z";
  for (auto _ : state) benchmark::DoNotOptimize(mxMatch(prog.data(), name.c_str(), set, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchHostile)->Arg(256)->Arg(4096);

}  // namespace
