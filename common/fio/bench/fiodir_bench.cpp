// Directory scan rate: fioGetDirEntries2 over one directory of 100,000 empty
// files (made once in a temporary directory under TMPDIR), collected into the
// object list and sorted, reported as entries per second. Without binding:
// no policy layer is installed, so each entry is read, filtered and listed
// only; the variant with the policy layer's binding joins when that layer
// installs its calls into fioSetDirCalls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/filem/fmname.h"
#include "common/fio/fiodir.h"
#include "common/fio/test/fiotestutil.h"
#include "common/mem/mempool.h"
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

void BM_DirScanWithoutBinding(benchmark::State& state) {
  BigDir& d = bigDir();
  fiotest::PublishedOptions opts;
  fioSetDirCalls(nullptr);
  int64_t listed = 0;
  for (auto _ : state) {
    int pool = rvqpCreate(256, __FILE__, __LINE__);
    fileSpec_t* spec = fmNewFileSpec(d.dir.path().c_str(), "", "");
    S_DirEntNode* dirs = nullptr;
    S_DirEntNode* objs = nullptr;
    int rc = fioGetDirEntries2(nullptr, pool, pool, spec, &dirs, &objs, 0, 1, nullptr, 1, 1, 0, 0,
                               nullptr, ctCLBackup, nullptr);
    if (rc != 0) state.SkipWithError("scan failed");
    for (S_DirEntNode* n = objs; n; n = n->next) ++listed;
    fmDeleteFileSpec(spec);
    rvqpDestroy(pool, __FILE__, __LINE__);
  }
  state.SetItemsProcessed(listed);
  state.counters["entries"] = static_cast<double>(listed / state.iterations());
}
BENCHMARK(BM_DirScanWithoutBinding)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
