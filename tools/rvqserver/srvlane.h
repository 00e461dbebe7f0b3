// A worker thread of the stand-in server's store, kept for the store's life
// and handed work: the jobs posted to it run one after the other in the
// order posted. The thread starts at the first post and ends with the lane,
// once every job posted has run. Posting and draining are safe from any
// thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SrvLane {
 public:
  SrvLane() = default;
  ~SrvLane();
  SrvLane(const SrvLane&) = delete;
  SrvLane& operator=(const SrvLane&) = delete;

  // Queues job behind those posted before it.
  void post(std::function<void()> job);
  // Waits until every job posted so far has run.
  void drain();

 private:
  void run();

  std::mutex lock_;
  std::condition_variable work_;  // a job was posted, or the lane ends
  std::condition_variable idle_;  // a job ended
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;  // the thread is at a job it took off jobs_
  bool ending_ = false;
  std::thread thread_;
};
