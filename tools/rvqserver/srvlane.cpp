#include "tools/rvqserver/srvlane.h"

SrvLane::~SrvLane() {
  {
    std::lock_guard<std::mutex> g(lock_);
    ending_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SrvLane::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(lock_);
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  work_.notify_one();
}

void SrvLane::drain() {
  std::unique_lock<std::mutex> lk(lock_);
  idle_.wait(lk, [this] { return jobs_.empty() && !running_; });
}

void SrvLane::run() {
  std::unique_lock<std::mutex> lk(lock_);
  for (;;) {
    work_.wait(lk, [this] { return ending_ || !jobs_.empty(); });
    // The lane ends only once what was posted has run.
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lk.unlock();
    job();
    // The job's own state goes before the drainer is told it ran.
    job = nullptr;
    lk.lock();
    running_ = false;
    if (jobs_.empty()) idle_.notify_all();
  }
}
