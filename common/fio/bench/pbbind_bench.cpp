// Binding as the directory scan does it for every entry: a list of N
// include/exclude statements and a loaded policy set, each path bound under a
// backup operation. Reports objects bound per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/fio/bench/iechain.h"
#include "common/fio/pbbind.h"
#include "common/pol/inclexcl.h"
#include "common/pol/mxpattern.h"
#include "common/pol/policy.h"
#include "common/testsupport/pathgen.h"
#include "common/testsupport/policyfake.h"

namespace {

const char* const kParts[] = {"home", "usr",   "lib",   "src", ".cache", "build",
                              "docs", "share", "local", "tmp", "var",    "log"};
const char* const kLeaves[] = {"main.o", "libz.so.1", "README", "notes.txt", "core", "app.log"};

std::string pattern(int i) {
  const std::string k = std::to_string(i);
  switch (i % 4) {
    case 0: return "/home/user" + k + "/.../*.o";
    case 1: return "/usr/lib" + k + "/*";
    case 2: return "/tmp/.../*.tmp" + k;
    default: return "/var/log/[a-c]*" + k + ".log";
  }
}

void BM_FileBind(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  specialchars set{};
  mxSetSpecialChars(12, &set);
  fiobench::IEChain chain;
  for (int i = 0; i < count; ++i) {
    // Every third statement includes: with 10 statements, i = 0, 3, 6 and 9 include and the other
    // six exclude. Since add() puts each one first, the chain runs from i = count - 1 down to 0.
    if (!chain.add(i % 3 ? IE_MODE_EXCLUDE : IE_MODE_INCLUDE, pattern(i), set)) {
      state.SkipWithError("pattern does not compile");
      return;
    }
  }

  testsupport::PolicyResponder r;
  r.areas = {testsupport::psCat(
      {testsupport::psHeader("STD"),
       testsupport::psClass("STD", 1, {testsupport::psBcg(11, 30), testsupport::psAcg(12, 5)})})};
  policyObject_t* pol = new_PolicyObject(nullptr);
  // Takes the address of head, which is still null when count is 0. The entries belong to chain, a
  // local declared before pol, so they outlive the delete below.
  pol->psqSetInclExcl(pol, PSQ_LIST_MAIN, &chain.head);
  if (pol->psqSendQuery(pol, r.session(), nullptr) != 0) {
    state.SkipWithError("policy set does not load");
    delete_PolicyObject(pol);
    return;
  }
  std::vector<std::string> paths = testsupport::makePaths(kParts, kLeaves);
  Attrib a{};
  size_t bound = 0;
  for (auto _ : state) {
    for (std::string& p : paths) {
      // The bind call gets a pointer into the string's own buffer, hence the non-const loop
      // variable. One Attrib serves all paths and is not cleared in between.
      pbFileBind(pol, &p[0], &a, PB_OP_BACKUP, PB_OBJ_FILE);
      benchmark::DoNotOptimize(a.stateFlags);
    }
    bound += paths.size();
  }
  // kIsRate divides the total by the measured time: 2000 binds in 0.5 s show as 4000.
  state.counters["objects/s"] =
      benchmark::Counter(static_cast<double>(bound), benchmark::Counter::kIsRate);
  pol->psqSetInclExcl(pol, PSQ_LIST_MAIN, nullptr);
  delete_PolicyObject(pol);
}
BENCHMARK(BM_FileBind)->Arg(0)->Arg(10)->Arg(100);

}  // namespace
