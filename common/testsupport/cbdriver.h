// A scripted callback driver for tests of the status callbacks and of the
// engines that report through them: each scripted worker runs on its own
// thread with its own tasklet, making its steps (status callbacks, or any
// call a test scripts) in order, while the calling thread runs the task
// status's message loop until every worker has ended. A single-threaded task
// status runs the workers one after another on the calling thread instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "common/ba/status/taskletstatus.h"
#include "common/ba/status/taskstatus.h"
#include "common/thrd/psthread.h"

namespace testsupport {

class ScriptedCallbackDriver {
 public:
  // One step of a worker: called on the worker's thread with its tasklet
  // (unlocked, as an engine calls a status callback); its result is recorded.
  using Step = std::function<int(DccTaskletStatus*)>;

  // A backup status callback with this code and item.
  static Step back(int code, TxnBlock* item) {
    return [code, item](DccTaskletStatus* t) {
      return DccTaskletStatus::ccBackStatusCallbackInterface(code, item, t);
    };
  }
  // A restore status callback with these arguments.
  static Step rest(int code, rCallBackData* data, int rpRC = 0, uint64_t bytes = 0,
                   double usec = 0, int countKind = 0) {
    return [=](DccTaskletStatus* t) {
      return DccTaskletStatus::ccRestStatusCallbackInterface(code, data, t, rpRC, bytes, usec,
                                                             countKind);
    };
  }

  // ts: initialised, with its output object set.
  explicit ScriptedCallbackDriver(DccTaskStatus* ts) : ts_(ts) {}

  // Adds a worker; its index is the order of adding.
  void addWorker(std::vector<Step> script, int withMiniStat = 1) {
    workers_.push_back(Worker{std::move(script), withMiniStat, {}, false});
  }

  // Runs every worker and the message loop; the loop's result (ccMsgLoop).
  // A worker whose tasklet cannot be made runs no step (registered() false).
  int run() {
    if (ts_->ccIsMultiThreaded() == 0) {
      for (Worker& w : workers_) runWorker(w);
      int done = 1;
      return ts_->ccMsgLoop(&done, 1);
    }
    psSetThreadMode(1);  // the locks are real only in multi-thread mode
    int done = 0;
    std::atomic<size_t> left{workers_.size()};
    std::vector<std::thread> threads;
    for (Worker& w : workers_) {
      threads.emplace_back([this, &w, &left, &done] {
        runWorker(w);
        if (left.fetch_sub(1) == 1) {
          __atomic_store_n(&done, 1, __ATOMIC_RELEASE);
          ts_->ccWakeLoop();
        }
      });
    }
    if (workers_.empty()) done = 1;
    int rc = ts_->ccMsgLoop(&done, 1);
    for (std::thread& t : threads) t.join();
    return rc;
  }

  // Each step's result, in order, for the worker of that index.
  const std::vector<int>& results(size_t worker) const { return workers_[worker].results; }
  bool registered(size_t worker) const { return workers_[worker].registered; }

 private:
  struct Worker {
    std::vector<Step> script;
    int withMiniStat;
    std::vector<int> results;
    bool registered;
  };

  void runWorker(Worker& w) {
    DccTaskletStatus* t = ts_->ccAddTasklet(nullptr, w.withMiniStat);
    if (t == nullptr) return;
    w.registered = true;
    for (Step& s : w.script) w.results.push_back(s(t));
    ts_->ccDeleteTasklet(t);
  }

  DccTaskStatus* ts_;
  std::vector<Worker> workers_;
};

}  // namespace testsupport
