// Directory scan rate: fioGetDirEntries2 over one directory of 100,000 empty
// files (made once in a temporary directory under TMPDIR), collected into the
// object list and sorted, reported as entries per second. Without binding no
// policy object is given, so each entry is read, filtered and listed only;
// with binding a loaded policy set and a few include/exclude statements bind
// every entry to its class.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/filem/fmname.h"
#include "common/fio/bench/iechain.h"
#include "common/fio/fiodir.h"
#include "common/fio/pbbind.h"
#include "common/fio/test/fiotestutil.h"
#include "common/mem/mempool.h"
#include "common/pol/inclexcl.h"
#include "common/pol/mxpattern.h"
#include "common/pol/policy.h"
#include "common/testsupport/policyfake.h"
#include "common/testsupport/tempdir.h"

namespace {

constexpr int kEntries = 100000;

struct BigDir {
  testsupport::TempDir dir;
  BigDir() {
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = dir.file("f" + std::to_string(i * 7919 % kEntries));
      int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) close(fd);
    }
  }
};

BigDir& bigDir() {
  static BigDir d;
  return d;
}

// One read of the whole directory: the entries listed.
int64_t scanOnce(benchmark::State& state, policyObject_t* pol) {
  BigDir& d = bigDir();
  int pool = rvqpCreate(256, __FILE__, __LINE__);
  fileSpec_t* spec = fmNewFileSpec(d.dir.path().c_str(), "", "");
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* objs = nullptr;
  int rc = fioGetDirEntries2(pol, pool, pool, spec, &dirs, &objs, PB_OP_BACKUP, 1, nullptr, 1, 1, 0,
                             0, nullptr, ctCLBackup, nullptr);
  if (rc != 0) state.SkipWithError("scan failed");
  int64_t listed = 0;
  for (S_DirEntNode* n = objs; n; n = n->next) ++listed;
  fmDeleteFileSpec(spec);
  rvqpDestroy(pool, __FILE__, __LINE__);
  return listed;
}

void report(benchmark::State& state, int64_t listed) {
  state.SetItemsProcessed(listed);
  state.counters["entries"] = static_cast<double>(listed / state.iterations());
}

void BM_DirScanWithoutBinding(benchmark::State& state) {
  fiotest::PublishedOptions opts;
  bigDir();  // made before the timing starts
  int64_t listed = 0;
  for (auto _ : state) listed += scanOnce(state, nullptr);
  report(state, listed);
}
BENCHMARK(BM_DirScanWithoutBinding)->Unit(benchmark::kMillisecond)->UseRealTime();

// A few statements of the kinds a node's options hold; the first concerns
// part of the directory's entries (the directory is made before the timing).
void BM_DirScanWithBinding(benchmark::State& state) {
  fiotest::PublishedOptions opts;
  BigDir& d = bigDir();
  specialchars set{};
  mxSetSpecialChars(12, &set);
  const struct {
    unsigned short mode;
    std::string pattern;
  } kStatements[] = {
      {IE_MODE_INCLUDE, d.dir.path() + "/f1*"},
      {IE_MODE_EXCLUDE, "/.../*.tmp"},
      {IE_MODE_EXCLUDE, "/.../core"},
      {IE_MODE_INCLUDE, "/home/.../*.doc"},
  };
  fiobench::IEChain chain;
  for (const auto& s : kStatements) {
    if (!chain.add(s.mode, s.pattern, set)) {
      state.SkipWithError("pattern does not compile");
      return;
    }
  }
  using namespace testsupport;
  PolicyResponder r;
  r.areas = {psCat({psHeader("STD", 1), psClass("STD", 1, {psBcg(11, 30), psAcg(12, 5)}),
                    psClass("GOLD", 2, {psBcg(21, 60), psAcg(22, 5)})})};
  policyObject_t* pol = new_PolicyObject(nullptr);
  pol->psqSetInclExcl(pol, PSQ_LIST_MAIN, &chain.head);
  if (pol->psqSendQuery(pol, r.session(), nullptr) != 0) {
    state.SkipWithError("policy set does not load");
  } else {
    int64_t listed = 0;
    for (auto _ : state) listed += scanOnce(state, pol);
    report(state, listed);
  }
  pol->psqSetInclExcl(pol, PSQ_LIST_MAIN, nullptr);
  delete_PolicyObject(pol);
}
BENCHMARK(BM_DirScanWithBinding)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
