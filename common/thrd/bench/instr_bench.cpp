// The cost of one begin/end pair of instrumentation events: with
// instrumentation off (a flag test each) and on, with 1 and 4 threads marking
// activities at once (one lock and one time-of-day call each).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/thrd/instr.h"
#include "common/thrd/psthread.h"

namespace {

instrObject gOff;
instrObject* gOn = nullptr;

void BM_InstrEventsOff(benchmark::State& state) {
  for (auto _ : state) {
    gOff.beginCategory(instrCompression);
    gOff.endCategory(instrCompression);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_InstrEventsOff);

void BM_InstrEventsOn(benchmark::State& state) {
  if (state.thread_index() == 0 && gOn == nullptr) {
    static std::string dir;
    char tmpl[] = "/tmp/rvqinstrbench.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir = tmpl;
    std::string log = dir + "/errors.log";
    gOn = new instrObject;
    gOn->instrInit(log.data(), instrClassDetail, 0);
    gOn->instrStart(instrClassDetail);
  }
  for (auto _ : state) {
    gOn->beginCategory(instrCompression);
    gOn->endCategory(instrCompression);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
// The object's lock is real only in multi-thread mode, which the client's
// programs set at start-up.
BENCHMARK(BM_InstrEventsOn)
    ->Setup([](const benchmark::State&) { psSetThreadMode(1); })
    ->Teardown([](const benchmark::State&) { psSetThreadMode(0); })
    ->Threads(1)
    ->Threads(4);

}  // namespace
