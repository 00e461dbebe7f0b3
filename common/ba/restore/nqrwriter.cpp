#include "common/ba/restore/nqrwriter.h"

#include <pthread.h>

#include <cstring>

#include "common/filem/fmname.h"
#include "common/fio/hlopen.h"
#include "common/thrd/psjoin.h"
#include "common/unx/psfile.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

NqwDir::~NqwDir() {
  if (fd >= 0) psClose(fd);
}

NqwJob::~NqwJob() { fmDeleteFileSpec(dest); }

NqrWriter::NqrWriter(int64_t restoreStartNsec) : restoreStartNsec_(restoreStartNsec) {}

NqrWriter::~NqrWriter() {
  {
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
  }
  work_.notify_one();
  if (started_) psThreadJoin(tid_, nullptr);
}

bool NqrWriter::full(size_t bytes) const {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size() >= NQW_MAX_JOBS || (!queue_.empty() && bytes_ + bytes > NQW_MAX_BYTES);
}

int NqrWriter::hand(std::unique_ptr<NqwJob>& job) {
  if (!started_) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    ThreadCreate tc;
    tc.threadId = &tid_;
    tc.attr = &attr;
    tc.startFunc = run;
    tc.arg = this;
    const int rc = psThreadCreate(&tc);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      TRACE(TR_RESTORE, "NqrWriter: writer thread not started: %d\n", rc);
      return rc;
    }
    started_ = true;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    bytes_ += job->data.size();
    queue_.push_back(std::move(job));
    wake = writerIdle_;
  }
  if (wake) work_.notify_one();
  return 0;
}

size_t NqrWriter::pending() const {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size();
}

void NqrWriter::waitDone(size_t want) {
  std::unique_lock<std::mutex> g(lock_);
  want_ = want;
  loopWaiting_ = true;
  done_.wait(g, [this] { return enoughDone(); });
  loopWaiting_ = false;
}

std::unique_ptr<NqwJob> NqrWriter::next() {
  std::lock_guard<std::mutex> g(lock_);
  if (doneCount_ == 0) return nullptr;
  std::unique_ptr<NqwJob> job = std::move(queue_.front());
  queue_.pop_front();
  --doneCount_;
  bytes_ -= job->data.size();
  return job;
}

bool NqrWriter::enoughDone() const {
  return doneCount_ >= want_ || doneCount_ == queue_.size() || (held_ && !busy_);
}

void NqrWriter::resume() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    held_ = false;
    wake = writerIdle_;
  }
  if (wake) work_.notify_one();
}

void NqrWriter::discard() {
  std::unique_lock<std::mutex> g(lock_);
  held_ = true;
  // The job being written, if any, is let finish: the rest are not begun.
  want_ = 0;
  loopWaiting_ = true;
  done_.wait(g, [this] { return !busy_; });
  loopWaiting_ = false;
  while (queue_.size() > doneCount_) {
    bytes_ -= queue_.back()->data.size();
    queue_.pop_back();
  }
}

void* NqrWriter::run(void* arg) {
  static_cast<NqrWriter*>(arg)->loop();
  return nullptr;
}

void NqrWriter::loop() {
  // The writer's own restore data: its opens keep their own directories and
  // their own record of the directories cleared, and touch no status record.
  RestoreData_t wrd{};
  wrd.restoreStartNsec = restoreStartNsec_;
  // The writer's files are opened and closed under the same ids: asked once.
  psEffectiveIdsHold ids;
  std::shared_ptr<const NqwDir> pinned;
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    writerIdle_ = true;
    work_.wait(g, [this] { return quit_ || (!held_ && doneCount_ < queue_.size()); });
    writerIdle_ = false;
    if (quit_) break;
    NqwJob* job = queue_[doneCount_].get();
    busy_ = true;
    g.unlock();
    rcSetupRestData(nullptr, nullptr, &wrd);
    wrd.destSpec = job->dest;
    wrd.objAttrib = job->attr;
    wrd.bNoQuery = 1;
    wrd.replaceMode = job->replaceMode;
    if (job->dir != pinned) {
      pinned = job->dir;
      // Unpinned, the opens walk to the directory themselves as ever.
      const int rc = hlPinRestoreParent(job->dest, pinned->fd);
      if (rc != 0) TRACE(TR_RESTORE, "NqrWriter: '%s' not handed over: %d\n", pinned->name.c_str(), rc);
    }
    job->rc = rcWriteWholeFile(&wrd, job->data.data(), static_cast<uint32_t>(job->data.size()),
                               &job->stage);
    wrd.destSpec = nullptr;
    g.lock();
    busy_ = false;
    ++doneCount_;
    if (job->rc != 0) held_ = true;
    if (loopWaiting_ && enoughDone()) done_.notify_one();
  }
  g.unlock();
  rcDestroyRestData(&wrd);
  pinned.reset();
}
