// Objects per second through the sparse tree's check of their directory,
// once the walk has dealt with it: the cost added to every object of an
// incremental backup, in a directory a few levels down.
#include <benchmark/benchmark.h>

#include "common/ba/pipeline/sparsetree.h"
#include "common/filem/fmname.h"

namespace {

void BM_SparseTreeKnownDirectory(benchmark::State& state) {
  spTreeState_t st{};
  st.sparseTree = 1;
  fileSpec_t* dir = fmNewFileSpec("/home", "/user/projects/tree/d07", "/s13");
  fileSpec_t* obj = fmNewFileSpec("/home", "/user/projects/tree/d07/s13", "/f01234");
  if (dir == nullptr || obj == nullptr || tlAddToSparseTree(&st, dir, nullptr) != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Never called: every level is known, so nothing is queried or added.
  spTreeOps_t ops{};
  for (auto _ : state)
    benchmark::DoNotOptimize(tlSolveSparseTree(&st, &ops, obj, SP_OP_BACKUP, nullptr));
  state.SetItemsProcessed(state.iterations());
  SpTrDestroy(&st);
  fmDeleteFileSpec(obj);
  fmDeleteFileSpec(dir);
}
BENCHMARK(BM_SparseTreeKnownDirectory);

}  // namespace
