// Status messages per second through the task status from 1, 4 and 16
// workers into an output object that shows nothing, beside bare fifoObject
// inserts and takes of as many entries; and the round trip of one prompt from
// a worker through the message loop and back.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/ba/status/statusoutput.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/ba/status/taskstatus.h"
#include "common/thrd/psthread.h"
#include "common/ut/fifo.h"

namespace {

constexpr int kPerWorker = 2000;

// Answers every prompt with 1 and shows nothing.
class NullOutput : public DccStatusOutput {
 public:
  int ccStatusOutput(DccStatusBlock*, DccTaskletMsg* msg) override {
    if (auto* p = dynamic_cast<DccTaskletMsgPrompt*>(msg)) p->reply = 1;
    return 140;
  }
};

void BM_TaskStatusNotices(benchmark::State& state) {
  psSetThreadMode(1);
  const int workers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    DccTaskStatus ts(nullptr, 1);
    NullOutput out;
    ts.ccInitTaskStatus(0, nullptr, nullptr);
    ts.ccSetOutputObject(&out, 1, 0, 0);
    int done = 0;
    std::atomic<int> left{workers};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 0);
        t->ccLock();
        for (int i = 0; i < kPerWorker; ++i) ts.ccAddToMsgQueue(new DccTaskletMsg(t, TM_BACKUP_START));
        t->ccUnlock();
        ts.ccDeleteTasklet(t);
        if (left.fetch_sub(1) == 1) {
          __atomic_store_n(&done, 1, __ATOMIC_RELEASE);
          ts.ccWakeLoop();
        }
      });
    }
    ts.ccMsgLoop(&done, 1);
    for (std::thread& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * workers * kPerWorker);
}
BENCHMARK(BM_TaskStatusNotices)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

void BM_BareFifoInserts(benchmark::State& state) {
  psSetThreadMode(1);
  const int workers = static_cast<int>(state.range(0));
  static int token;
  for (auto _ : state) {
    fifoObject* q = newfifoObject();
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
      threads.emplace_back([&] {
        for (int i = 0; i < kPerWorker; ++i) q->fifoQinsert(q, &token);
      });
    for (int n = workers * kPerWorker; n > 0; --n) {
      void* e = nullptr;
      q->fifoQget(q, &e);
    }
    for (std::thread& t : threads) t.join();
    deletefifoObject(q);
  }
  state.SetItemsProcessed(state.iterations() * workers * kPerWorker);
}
BENCHMARK(BM_BareFifoInserts)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

// One prompt per iteration: queue, wake the loop, wait for the reply.
void BM_PromptRoundTrip(benchmark::State& state) {
  psSetThreadMode(1);
  DccTaskStatus ts(nullptr, 1);
  NullOutput out;
  ts.ccInitTaskStatus(0, nullptr, nullptr);
  ts.ccSetOutputObject(&out, 1, 0, 0);
  int done = 0;
  std::thread loop([&] { ts.ccMsgLoop(&done, 1); });
  DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 0);
  t->ccLock();
  for (auto _ : state) {
    auto* p = new DccTaskletMsgPrompt(t, TM_YES_NO_PROMPT);
    p->waitForReply = 1;
    ts.ccAddToMsgQueue(p);
    t->ccProcessTaskletMsgNow(p);
    benchmark::DoNotOptimize(p->reply);
    delete p;
  }
  t->ccUnlock();
  ts.ccDeleteTasklet(t);
  __atomic_store_n(&done, 1, __ATOMIC_RELEASE);
  ts.ccWakeLoop();
  loop.join();
}
BENCHMARK(BM_PromptRoundTrip)->UseRealTime();

// A loop asleep in its wait, ended the way a backup's monitor ends it: the
// time from the finish to the loop's return (a whole wait of the loop when
// the finish and the flag came apart).
void BM_LoopEndsOnFinish(benchmark::State& state) {
  psSetThreadMode(1);
  for (auto _ : state) {
    DccTaskStatus ts(nullptr, 1);
    NullOutput out;
    ts.ccInitTaskStatus(0, nullptr, nullptr);
    ts.ccSetOutputObject(&out, 1, 0, 0);
    int done = 0;
    std::thread loop([&] { ts.ccMsgLoop(&done, 1); });
    ts.ccFinishLoop(&done);
    loop.join();
  }
}
BENCHMARK(BM_LoopEndsOnFinish)->UseRealTime();

}  // namespace
