// The writer thread of a no-query restore: takes over the file-system work
// of small new regular files whose data is whole in memory (open without a
// name, write, attributes, link, close) while the verb loop (nqrloop.cpp)
// goes on receiving the next objects, and hands each outcome back in the
// order the files came. Made and used by one verb loop; its own mutex is
// held only to move jobs, never across file-system work or a report.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ba/restore/restwrite.h"
#include "common/thrd/psthread.h"

struct fileSpec_t;

// Most jobs and bytes of data queued at once.
constexpr size_t NQW_MAX_JOBS = 64;
constexpr size_t NQW_MAX_BYTES = 4u << 20;

// A directory files are handed into: its full name and a descriptor of the
// very directory the verb loop's walk reached, for the writer to work in.
struct NqwDir {
  std::string name;
  int fd = -1;
  NqwDir(std::string n, int f) : name(std::move(n)), fd(f) {}
  NqwDir(const NqwDir&) = delete;
  NqwDir& operator=(const NqwDir&) = delete;
  ~NqwDir();
};

// One handed file. The verb loop's record of it derives from this.
struct NqwJob {
  fileSpec_t* dest = nullptr;  // owned
  Attrib attr{};
  uint8_t replaceMode = 0;
  std::shared_ptr<const NqwDir> dir;
  std::vector<uint8_t> data;
  // Set by the writer before it hands the job back.
  int rc = 0;
  int stage = RC_WHOLE_OPEN;

  NqwJob() = default;
  NqwJob(const NqwJob&) = delete;
  NqwJob& operator=(const NqwJob&) = delete;
  virtual ~NqwJob();
};

class NqrWriter {
 public:
  // restoreStartNsec: when the verb loop began (RestoreData_t's), which
  // tells the writer's opens the directories made since.
  explicit NqrWriter(int64_t restoreStartNsec);
  NqrWriter(const NqrWriter&) = delete;
  NqrWriter& operator=(const NqrWriter&) = delete;
  // Drops what is queued and not begun (nothing of it is made) and joins
  // the thread.
  ~NqrWriter();

  // Whether one more job of bytes bytes would pass the queue's bounds.
  bool full(size_t bytes) const;
  // Queues job, starting the thread with the first: 0, with job taken;
  // else the thread's start failure, job left with the caller.
  int hand(std::unique_ptr<NqwJob>& job);
  // Jobs handed and not yet taken back.
  size_t pending() const;
  // Waits until the writer is done with the oldest want jobs (all of them
  // when fewer are pending), or holds back after a failed one.
  void waitDone(size_t want);
  // The oldest job handed, once the writer is done with it; else null.
  std::unique_ptr<NqwJob> next();
  // After a job that failed the writer holds back from the next one until
  // told: go on with the queue, or drop the rest of it.
  void resume();
  void discard();

 private:
  static void* run(void* arg);
  bool enoughDone() const;  // with lock_ held
  void loop();

  mutable std::mutex lock_;
  std::condition_variable work_;  // the writer waits for a job or the end
  std::condition_variable done_;  // the verb loop waits for an outcome
  // queue_[0, done_count_) are done; queue_[done_count_] is being written
  // unless held_; the rest wait.
  std::deque<std::unique_ptr<NqwJob>> queue_;
  size_t doneCount_ = 0;
  size_t bytes_ = 0;
  bool held_ = false;         // a failed job stops the writer until resume()
  bool busy_ = false;         // the writer works on queue_[doneCount_]
  bool quit_ = false;
  bool writerIdle_ = false;   // the writer waits on work_
  bool loopWaiting_ = false;  // the verb loop waits on done_ for want_ jobs
  size_t want_ = 0;
  bool started_ = false;
  psThreadId_t tid_{};
  int64_t restoreStartNsec_;
};
