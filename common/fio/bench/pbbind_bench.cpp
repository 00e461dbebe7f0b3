// Binding as the directory scan does it for every entry: a list of N
// include/exclude statements and a loaded policy set, each path bound under a
// backup operation. Reports objects bound per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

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
  std::vector<std::unique_ptr<mxInclExcl>> entries;
  mxInclExcl* head = nullptr;
  for (int i = 0; i < count; ++i) {
    auto e = std::make_unique<mxInclExcl>();
    e->mode = i % 3 ? IE_MODE_EXCLUDE : IE_MODE_INCLUDE;
    e->function = FUNC_IE_ALL;
    e->pattern = pattern(i);
    e->compiled.resize(IE_COMPILED_MAX / 4);
    int len = 0;
    if (mxCompile(e->pattern.c_str(), e->compiled.data(), IE_COMPILED_MAX, &len, set, 0) != 0) {
      state.SkipWithError("pattern does not compile");
      return;
    }
    e->next = head;
    head = e.get();
    entries.push_back(std::move(e));
  }

  testsupport::PolicyResponder r;
  r.areas = {testsupport::psCat(
      {testsupport::psHeader("STD"),
       testsupport::psClass("STD", 1, {testsupport::psBcg(11, 30), testsupport::psAcg(12, 5)})})};
  policyObject_t* pol = new_PolicyObject(nullptr);
  pol->psqSetInclExcl(pol, PSQ_LIST_MAIN, &head);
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
      pbFileBind(pol, &p[0], &a, PB_OP_BACKUP, PB_OBJ_FILE);
      benchmark::DoNotOptimize(a.stateFlags);
    }
    bound += paths.size();
  }
  state.counters["objects/s"] =
      benchmark::Counter(static_cast<double>(bound), benchmark::Counter::kIsRate);
  pol->psqSetInclExcl(pol, PSQ_LIST_MAIN, nullptr);
  delete_PolicyObject(pol);
}
BENCHMARK(BM_FileBind)->Arg(0)->Arg(10)->Arg(100);

}  // namespace
