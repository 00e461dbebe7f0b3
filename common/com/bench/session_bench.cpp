// Sessions created and deleted per second, with none and with 30,000 other
// sessions live in the registry.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/com/session.h"
#include "common/thrd/psthread.h"

namespace {

// Builds the background population before the clock starts, then times one create and one delete
// per iteration, so the number of live sessions stays level throughout. Global init and destroy
// bracket each run.
void BM_SessionCreateDelete(benchmark::State& state) {
  psSetThreadMode(1);
  sessGlobalInit();
  const int live = static_cast<int>(state.range(0));
  std::vector<Sess_o*> others;
  others.reserve(live);
  for (int i = 0; i < live; ++i) {
    Sess_o* s = new_SessionObject(nullptr, 1);
    if (s == nullptr) {
      // The break leaves just the fill loop; after the skip the timed loop does no iterations, and
      // sessions already made are still deleted.
      state.SkipWithError("no session");
      break;
    }
    others.push_back(s);
  }
  for (auto _ : state) {
    Sess_o* s = new_SessionObject(nullptr, 1);
    if (s == nullptr) {
      state.SkipWithError("no session");
      break;
    }
    benchmark::DoNotOptimize(s);
    delete_SessionObject(s);
  }
  state.SetItemsProcessed(state.iterations());
  for (Sess_o*& s : others) delete_SessionObject(s);
  sessGlobalDestroy();
}
BENCHMARK(BM_SessionCreateDelete)->Arg(0)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace
