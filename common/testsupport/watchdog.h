// A watchdog for a test that talks to a peer: when the test has not
// finished within the limit, the watchdog runs its action, which must wake
// whatever the test waits in (remove a queue, shut a socket down, kill the
// peer), so that the test fails instead of hanging. The test asserts that the
// watchdog did not fire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport {

class Watchdog {
 public:
  Watchdog(int ms, std::function<void()> action) : action_(std::move(action)) {
    thread_ = std::thread([this, ms] {
      std::unique_lock<std::mutex> g(lock_);
      if (cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return done_; })) return;
      fired_ = true;
      g.unlock();
      action_();
    });
  }
  ~Watchdog() { finish(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Stops the watch; whether it had fired.
  bool finish() {
    {
      std::lock_guard<std::mutex> g(lock_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }
  bool fired() {
    std::lock_guard<std::mutex> g(lock_);
    return fired_;
  }

 private:
  std::function<void()> action_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace testsupport
