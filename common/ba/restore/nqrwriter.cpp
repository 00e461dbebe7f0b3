#include "common/ba/restore/nqrwriter.h"

#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/ba/restore/restobj.h"
#include "common/ba/restore/resttransform.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/fio/hlopen.h"
#include "common/thrd/psjoin.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

NqwDir::~NqwDir() {
  if (fd >= 0) psClose(fd);
}

NqwJob::~NqwJob() { fmDeleteFileSpec(dest); }

void nqwTakeVerb(RestoreData_t& rd, NqwVerb& v) {
  rd.verbCode = v.code;
  rd.verbP = v.bytes.data();
  rd.verbLen = static_cast<uint32_t>(v.bytes.size());
  rd.bExtVerb = v.ext;
  rd.verbHdrLen = v.ext ? CU_EXTENDED_HDR_LEN : CU_SHORT_HDR_LEN;
}

NqwVerb nqwKeepVerb(const RestoreData_t& rd, double elapsedUsec) {
  NqwVerb v;
  v.code = rd.verbCode;
  v.ext = rd.bExtVerb;
  v.bytes.assign(rd.verbP, rd.verbP + rd.verbLen);
  v.elapsedUsec = elapsedUsec;
  return v;
}

void nqwRestartTransformer(RestoreData_t& rd, const RestoreData_t& header) {
  rd.fdb = nullptr;
  rd.fdbStore = header.fdbStore;
  memcpy(rd.fdbRaw, header.fdbRaw, sizeof rd.fdbRaw);
  rd.fdbHave = header.fdbHave;
  rd.bFdbPending = header.bFdbPending;
  rd.dataHdrLen = header.dataHdrLen;
  rd.bCompressed = header.bCompressed;
  rd.bExpandPending = header.bExpandPending;
}

RestoreData_t nqwHeaderCopy(const RestoreData_t& rd) {
  RestoreData_t h = rd;
  h.verbP = h.dataP = nullptr;
  h.ioHandle = nullptr;
  h.destSpec = h.tempSpec = h.parentSpec = nullptr;
  h.bUnnamed = 0;
  h.unnamed = HlUnnamed{false, -1, nullptr};
  h.attribOnClose = HlAttribOnClose{};
  h.fdb = nullptr;
  h.cipher = nullptr;
  h.parentKey = nullptr;
  h.parentObj = nullptr;
  h.subFileEntry = nullptr;
  h.pendBuf = nullptr;
  h.pendLen = 0;
  h.bDirGather = 0;
  h.dirStream = nullptr;
  h.dirStreamLen = h.dirStreamCap = 0;
  h.sweptDir = nullptr;
  h.bSweptDirFresh = 0;
  explicit_bzero(h.transparentKey, sizeof h.transparentKey);
  return h;
}

bool nqwStartGathering(RestoreData_t& rd, RestorePrivObject_t* ro,
                       std::shared_ptr<const NqwDir>* dir, RestoreData_t* header) {
  if (!rcPlainData(rd.dataP, rd.dataLen) || rcCheckDestName(rd.destSpec) != 0) return false;
  const char* name = fmGetFullName(rd.destSpec);
  int dirFd = -1;
  const char* leaf = nullptr;
  if (name == nullptr || hlRestoreParent(rd.destSpec, name, &dirFd, &leaf) != 0 ||
      !rcHandNameFree(&rd))
    return false;
  const std::string dirName(name, static_cast<size_t>(leaf - name));
  if (*dir == nullptr || (*dir)->name != dirName) {
    const int fd = psOpenAt(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    *dir = std::make_shared<const NqwDir>(dirName, fd);
  }
  *header = nqwHeaderCopy(rd);
  if (rcInitDataTransformer(&rd, ro, ro->keyRingP) != 0 || rd.bFdbPending || rd.bCompressed ||
      rd.cipher != nullptr) {
    nqwRestartTransformer(rd, *header);
    return false;
  }
  return true;
}

NqwVerbKeep::NqwVerbKeep(RestoreData_t& rd)
    : rd_(rd),
      code_(rd.verbCode),
      len_(rd.verbLen),
      hdrLen_(rd.verbHdrLen),
      verb_(rd.verbP),
      ext_(rd.bExtVerb) {}

NqwVerbKeep::~NqwVerbKeep() {
  rd_.verbCode = code_;
  rd_.verbP = verb_;
  rd_.verbLen = len_;
  rd_.bExtVerb = ext_;
  rd_.verbHdrLen = hdrLen_;
}

int nqwReportWritten(RestorePrivObject_t* ro, const std::vector<NqwVerb>& verbs) {
  if (ro->callback == nullptr) return RC_CONTINUE;
  int answer = ro->callback(RCB_WAKEUP, ro->cbDataP, ro->cbUserDataP, 0, 0, 0.0, 0);
  if (answer == RC_CONTINUE)
    answer = ro->callback(RCB_RESTORING, ro->cbDataP, ro->cbUserDataP, 0, 0, 0.0, 0);
  for (const NqwVerb& v : verbs) {
    if (answer != RC_CONTINUE) break;
    answer =
        ro->callback(RCB_WAKEUP, ro->cbDataP, ro->cbUserDataP, 0, v.bytes.size(), v.elapsedUsec, 1);
  }
  return answer;
}

NqrWriter::NqrWriter(int64_t restoreStartNsec, size_t writers, size_t wakeBatch)
    : maxWriters_(std::clamp<size_t>(writers, 1, NQW_MAX_WRITERS)),
      wakeBatch_(std::clamp<size_t>(wakeBatch, 1, NQW_MAX_JOBS)),
      restoreStartNsec_(restoreStartNsec) {}

NqrWriter::~NqrWriter() {
  {
    std::lock_guard<std::mutex> g(lock_);
    quit_ = true;
    wakeAllTurns();
  }
  work_.notify_all();
  for (psThreadId_t& tid : tids_) psThreadJoin(tid, nullptr);
}

bool NqrWriter::full(size_t bytes) const {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size() >= NQW_MAX_JOBS || (!queue_.empty() && bytes_ + bytes > NQW_MAX_BYTES);
}

int NqrWriter::startThread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  psThreadId_t tid{};
  ThreadCreate tc;
  tc.threadId = &tid;
  tc.attr = &attr;
  tc.startFunc = run;
  tc.arg = this;
  const int rc = psThreadCreate(&tc);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    TRACE(TR_RESTORE, "NqrWriter: writer thread not started: %d\n", rc);
    return rc;
  }
  tids_.push_back(tid);
  return 0;
}

int NqrWriter::hand(std::unique_ptr<NqwJob>& job) {
  if (tids_.empty()) {
    const int rc = startThread();
    if (rc != 0) return rc;
  }
  bool wake = false, more = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    job->seq = frontSeq_ + queue_.size();
    bytes_ += job->data.size();
    queue_.push_back(std::move(job));
    // A writer busy with a job takes the next itself once done: another
    // one is woken, or started, only for many more jobs than the busy ones
    // will soon take.
    const bool want = wantsWriter(wakeBatch_);
    wake = want && idle_ > 0;
    more = want && idle_ == 0 && tids_.size() < maxWriters_;
  }
  if (wake) work_.notify_one();
  // Without it the threads there take the job in their turn.
  if (more) startThread();
  return 0;
}

size_t NqrWriter::pending() const {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size();
}

void NqrWriter::waitDone(size_t want) {
  std::unique_lock<std::mutex> g(lock_);
  // A job that no busy writer will take is taken now (hand() wakes no
  // writer where its thread could not start).
  if (busy_ == 0 && wantsWriter(1)) {
    if (idle_ > 0) {
      work_.notify_one();
    } else if (tids_.size() < maxWriters_) {
      g.unlock();
      startThread();
      g.lock();
    }
  }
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
  ++frontSeq_;
  --doneCount_;
  bytes_ -= job->data.size();
  return job;
}

// A job is done once its file passed its turn, so the done ones are the
// oldest. Held, no file behind the failed one is named or taken: the
// failed one is the last done.
bool NqrWriter::enoughDone() const {
  return doneCount_ >= want_ || doneCount_ == queue_.size() || held_;
}

bool NqrWriter::wantsWriter(size_t batch) const {
  return !held_ && frontSeq_ + queue_.size() - claimSeq_ > batch * busy_;
}

void NqrWriter::resume() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    held_ = false;
    wakeTurn();
    wake = wantsWriter(1) && idle_ > 0;
  }
  if (wake) work_.notify_all();
}

void NqrWriter::discard() {
  std::unique_lock<std::mutex> g(lock_);
  held_ = true;
  // A file already let take its name is let finish; every other one taken
  // goes unnamed, and the rest are not begun.
  dropping_ = true;
  wakeAllTurns();
  want_ = 0;
  loopWaiting_ = true;
  done_.wait(g, [this] { return busy_ == 0; });
  loopWaiting_ = false;
  dropping_ = false;
  while (queue_.size() > doneCount_) {
    bytes_ -= queue_.back()->data.size();
    queue_.pop_back();
  }
  claimSeq_ = turnSeq_ = frontSeq_ + queue_.size();
  turnSeen_.store(turnSeq_, std::memory_order_release);
}

void NqrWriter::clear() {
  discard();
  std::lock_guard<std::mutex> g(lock_);
  frontSeq_ += queue_.size();
  queue_.clear();
  doneCount_ = 0;
  bytes_ = 0;
  claimSeq_ = turnSeq_ = frontSeq_;
  turnSeen_.store(turnSeq_, std::memory_order_release);
  held_ = false;
}

bool NqrWriter::awaitTurn(std::unique_lock<std::mutex>& g, uint64_t seq,
                          std::condition_variable& cv) {
  const auto ready = [this, seq] { return quit_ || dropping_ || (turnSeq_ == seq && !held_); };
  // The file just before is being named: the turn comes within that step.
  bool spun = false;
  const auto near = [this, seq, &spun] { return !spun && !held_ && namingSeq_ + 1 == seq; };
  while (!ready()) {
    if (near()) {
      spun = true;
      g.unlock();
      spinForTurn(seq);
      g.lock();
      continue;
    }
    turnWaiters_.push_back(Waiter{seq, &cv});
    cv.wait(g, [&] { return ready() || near(); });
    for (auto it = turnWaiters_.begin(); it != turnWaiters_.end(); ++it)
      if (it->cv == &cv) {
        turnWaiters_.erase(it);
        break;
      }
  }
  return !quit_ && !dropping_;
}

std::condition_variable* NqrWriter::waiterOf(uint64_t seq) const {
  for (const Waiter& w : turnWaiters_)
    if (w.seq == seq) return w.cv;
  return nullptr;
}

std::condition_variable* NqrWriter::turnToWake() const {
  return held_ ? nullptr : waiterOf(turnSeq_);
}

void NqrWriter::wakeTurn() {
  if (std::condition_variable* cv = turnToWake()) cv->notify_one();
}

void NqrWriter::wakeAllTurns() {
  for (const Waiter& w : turnWaiters_) w.cv->notify_one();
}

void NqrWriter::spinForTurn(uint64_t seq) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::nanoseconds(kTurnSpinNsec);
  for (;;) {
    // The clock is read once every few pauses, which take tens of
    // nanoseconds each.
    for (int i = 0; i < 16; ++i) {
      if (turnSeen_.load(std::memory_order_acquire) >= seq) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (Clock::now() >= until) return;
  }
}

int NqrWriter::beforeName(void* arg) {
  Turn* turn = static_cast<Turn*>(arg);
  NqrWriter* w = turn->writer;
  std::unique_lock<std::mutex> g(w->lock_);
  turn->asked = true;
  turn->dropped = !w->awaitTurn(g, turn->seq, *turn->cv);
  if (turn->dropped) return RC_ABORT;
  // The writer of the next file, asleep, gets up now to be ready for its
  // turn as this one passes it: it waits out this name's few system calls
  // awake, not the whole of this file's writing.
  w->namingSeq_ = turn->seq;
  std::condition_variable* next = w->waiterOf(turn->seq + 1);
  g.unlock();
  if (next != nullptr) next->notify_one();
  return 0;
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
  std::condition_variable& myTurn = turnCv_[nextCv_++];
  for (;;) {
    ++idle_;
    work_.wait(g, [this] { return quit_ || (!held_ && claimSeq_ < frontSeq_ + queue_.size()); });
    --idle_;
    if (quit_) break;
    const uint64_t seq = claimSeq_++;
    NqwJob* job = queue_[seq - frontSeq_].get();
    ++busy_;
    const bool more = idle_ > 0 && wantsWriter(wakeBatch_);
    g.unlock();
    if (more) work_.notify_one();
    rcSetupRestData(nullptr, nullptr, &wrd);
    wrd.destSpec = job->dest;
    wrd.objAttrib = job->attr;
    wrd.bNoQuery = 1;
    wrd.replaceMode = job->replaceMode;
    // The file is written beside the others' and named in its turn.
    Turn turn{this, seq, &myTurn, false, false};
    wrd.beforeName = beforeName;
    wrd.beforeNameArg = &turn;
    if (job->dir != pinned) {
      pinned = job->dir;
      // Unpinned, the opens walk to the directory themselves as ever.
      const int rc = hlPinRestoreParent(job->dest, pinned->fd);
      if (rc != 0) TRACE(TR_RESTORE, "NqrWriter: '%s' not handed over: %d\n", pinned->name.c_str(), rc);
    }
    job->rc = rcWriteWholeFile(&wrd, job->data.data(), static_cast<uint32_t>(job->data.size()),
                               &job->stage);
    wrd.destSpec = nullptr;
    wrd.beforeName = nullptr;
    wrd.beforeNameArg = nullptr;
    g.lock();
    // A job that failed before its close asked takes its turn too, so that
    // it holds back the files behind it.
    const bool passed = turn.asked ? !turn.dropped : awaitTurn(g, seq, myTurn);
    std::condition_variable* nextTurn = nullptr;
    if (passed) {
      turnSeen_.store(++turnSeq_, std::memory_order_release);
      ++doneCount_;
      if (job->rc != 0) held_ = true;
      nextTurn = turnToWake();
    }
    --busy_;
    // Woken with the lock let go, so that they need not wait for it.
    const bool tellLoop = loopWaiting_ && enoughDone();
    g.unlock();
    if (nextTurn != nullptr) nextTurn->notify_one();
    if (tellLoop) done_.notify_one();
    g.lock();
  }
  g.unlock();
  rcDestroyRestData(&wrd);
  pinned.reset();
}
