// Messages formatted per second through the catalogue cache, on one thread and
// on eight threads sharing nls_mutex.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/thrd/psthread.h"

namespace {

void quiet(char*) {}

void setUpOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    psSetThreadMode(1);
    std::string dir = RVQ_NLS_DIR;
    if (const char* b = getenv("RVQ_TEST_BUILD_DIR")) dir = std::string(b) + "/common/nls";
    nlsOutFunc_t outs[NLS_SEV_COUNT] = {quiet, quiet, quiet, quiet, quiet,
                                        quiet, quiet, quiet, quiet};
    newNlsGlobalObject(outs, 0);
    if (nlsGlobalObject.initMsgSys(nullptr, nullptr, ctCLBackup, 10, dir.c_str(), nullptr) != 0)
      abort();
  });
}

// A printf-form message with one insert.
void BM_nlMessagePrintf(benchmark::State& state) {
  setUpOnce();
  for (auto _ : state) {
    char* text = nullptr;
    nlMessage(text, 1107, "NODENAME");
    benchmark::DoNotOptimize(text);
    rvqFree(text, __FILE__, __LINE__);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_nlMessagePrintf)->Threads(1)->Threads(8)->UseRealTime();

// An ordered-form message whose four inserts the text reorders.
void BM_nlMessageOrdered(benchmark::State& state) {
  setUpOnce();
  for (auto _ : state) {
    char* text = nullptr;
    nlMessage(text, 1036, "/opt/quelm/kvr/client/ba/bin/rvq.opt", 42, "NODENAME", "NODENAME a b");
    benchmark::DoNotOptimize(text);
    rvqFree(text, __FILE__, __LINE__);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_nlMessageOrdered)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
