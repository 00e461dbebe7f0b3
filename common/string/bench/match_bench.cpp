// Wildcard matching on include/exclude style patterns against path names of
// depth 3 to 15: matches per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/string/match.h"
#include "common/testsupport/pathgen.h"

namespace {

// Directory names and leaves of the benchmark's path names.
const char* const kParts[] = {"home", "usr",   "lib",   "src", ".cache", "build",
                              "docs", "share", "local", "tmp", "x86_64"};
const char* const kLeaves[] = {"main.o", "libz.so", "README", "notes.txt", "index.html", "core"};

std::vector<std::string> makePaths() { return testsupport::makePaths(kParts, kLeaves); }

void BM_MatchPattern(benchmark::State& state, const char* pattern, int ignoreCase) {
  const std::vector<std::string> paths = makePaths();
  const std::string pat = pattern;
  long matched = 0;
  for (auto _ : state) {
    for (const std::string& p : paths)
      matched += Match(p.c_str(), static_cast<unsigned>(p.size()), pat.c_str(),
                       static_cast<unsigned>(pat.size()), '*', '?', ignoreCase);
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(state.iterations() * static_cast<long>(paths.size()));
  state.counters["matches/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * paths.size()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_MatchPattern, home_cache, "/home/*/.cache/*", 0);
BENCHMARK_CAPTURE(BM_MatchPattern, objects, "*.o", 0);
BENCHMARK_CAPTURE(BM_MatchPattern, usr_so, "/usr/*/*.so", 0);
BENCHMARK_CAPTURE(BM_MatchPattern, one_char, "/*/???/*/core", 0);
BENCHMARK_CAPTURE(BM_MatchPattern, many_stars, "*/*/*/*/*/*/*/*.txt", 0);
BENCHMARK_CAPTURE(BM_MatchPattern, ignore_case, "/HOME/*/.CACHE/*", 1);

}  // namespace
