// What one notice costs its sender and the message loop apart from the queue:
// build a sent-object message with its three names, dispatch it into an
// output object that overrides nothing, destroy it.
#include <benchmark/benchmark.h>

#include "common/ba/status/bstatusoutput.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"

namespace {

void BM_NoticeBuildDispatchDestroy(benchmark::State& state) {
  DccBStatusOutput out;
  DccStatusBlock block(1, nullptr);
  for (auto _ : state) {
    auto* msg = new DccTaskletMsgSent(nullptr, TM_SENT);
    msg->ccSetFullName("/home", "/user/docs", "/report.txt");
    msg->objSize = 4096;
    benchmark::DoNotOptimize(out.ccStatusOutput(&block, msg));
    delete msg;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoticeBuildDispatchDestroy);

}  // namespace
