// The writer threads of a restore's verb loop (the no-query stream's,
// nqrloop.cpp, or a classic batch's, restbatch.cpp): take over the
// file-system work of small new regular files whose data is whole in memory
// (open without a name, write, attributes, link, close) while the verb loop
// goes on receiving the next objects, and hand each outcome back in the
// order the files came. Several files are written at once, each by one
// thread, but they get their names one at a time and in their order: a file
// is named only once every file before it is done, and none after a failed
// one until the verb loop says go on. So what the loop and its reports see
// is what one writer would give. Made and used by one verb loop; the mutex
// is held only to move jobs and turns, never across file-system work or a
// report.
#pragma once

#include <atomic>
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

struct RestorePrivObject_t;
struct fileSpec_t;

// New regular files smaller than this may be handed to the writer threads
// whole.
constexpr uint64_t NQW_HAND_MAX = 64u << 10;

// Most jobs and bytes of data queued at once, and most writer threads.
constexpr size_t NQW_MAX_JOBS = 64;
constexpr size_t NQW_MAX_WRITERS = 3;
// More jobs than this for each busy writer wake or start another one: the
// writers only go side by side when the verb loop hands files faster than
// they are written, as each pair of them passes the turn to name a file
// for nearly every file. A job with no writer busy wakes one.
constexpr size_t NQW_WAKE_BATCH = 20;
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
  // The writer's own: the job's place in the order handed.
  uint64_t seq = 0;

  NqwJob() = default;
  NqwJob(const NqwJob&) = delete;
  NqwJob& operator=(const NqwJob&) = delete;
  virtual ~NqwJob();
};

// A data or end verb of a handed file, kept as it came: for its reports,
// and for the verb loop to write the file itself after all.
struct NqwVerb {
  uint32_t code = 0;
  int32_t ext = 0;
  std::vector<uint8_t> bytes;
  double elapsedUsec = 0.0;  // what its data report gives
};

// The verb fields of rd set to v's, and v kept from rd's.
void nqwTakeVerb(RestoreData_t& rd, NqwVerb& v);
NqwVerb nqwKeepVerb(const RestoreData_t& rd, double elapsedUsec);
// A copy of the object's restore data that owns nothing of the verb loop's.
RestoreData_t nqwHeaderCopy(const RestoreData_t& rd);
// rd's data prefix as header (a copy taken at the object's first data
// verb) had it.
void nqwRestartTransformer(RestoreData_t& rd, const RestoreData_t& header);
// At an object's first data verb (located in rd): whether the writers may
// take it as far as its data and its name tell. Plain data, a destination
// name the writer takes, in a directory the verb loop's walk reaches, under
// a name found free (rcHandNameFree), so that no question can come up. Its
// data prefix is then read (nothing is asked or prepared), *header holds
// rd as it was before, and *dir the directory (kept when it is the one
// already there). Else rd's data prefix is as it was (the look at the name
// may have cleared the directory of killed writers' temporaries, as an
// open does).
bool nqwStartGathering(RestoreData_t& rd, RestorePrivObject_t* ro,
                       std::shared_ptr<const NqwDir>* dir, RestoreData_t* header);
// The verb being handled, put back as it was when this goes.
class NqwVerbKeep {
 public:
  explicit NqwVerbKeep(RestoreData_t& rd);
  ~NqwVerbKeep();
  NqwVerbKeep(const NqwVerbKeep&) = delete;
  NqwVerbKeep& operator=(const NqwVerbKeep&) = delete;

 private:
  RestoreData_t& rd_;
  uint32_t code_, len_, hdrLen_;
  uint8_t* verb_;
  int32_t ext_;
};
// The reports the verb loop's own writing makes of a file up to its close,
// with ro's status record naming it: the open's, then each data verb's.
// RC_CONTINUE, or the first other answer.
int nqwReportWritten(RestorePrivObject_t* ro, const std::vector<NqwVerb>& verbs);

class NqrWriter {
 public:
  // restoreStartNsec: when the verb loop began (RestoreData_t's), which
  // tells the writers' opens the directories made since. writers: how many
  // threads may write at once (1 to NQW_MAX_WRITERS); wakeBatch: the jobs
  // queued for each busy writer beyond which another one is woken.
  explicit NqrWriter(int64_t restoreStartNsec, size_t writers = NQW_MAX_WRITERS,
                     size_t wakeBatch = NQW_WAKE_BATCH);
  NqrWriter(const NqrWriter&) = delete;
  NqrWriter& operator=(const NqrWriter&) = delete;
  // Drops what is queued and not named (nothing of it is made) and joins
  // the threads.
  ~NqrWriter();

  // Whether one more job of bytes bytes would pass the queue's bounds.
  bool full(size_t bytes) const;
  // Queues job, starting the first thread with the first: 0, with job
  // taken; else the thread's start failure, job left with the caller.
  int hand(std::unique_ptr<NqwJob>& job);
  // Jobs handed and not yet taken back.
  size_t pending() const;
  // Waits until the writers are done with the oldest want jobs (all of them
  // when fewer are pending), or hold back after a failed one.
  void waitDone(size_t want);
  // The oldest job handed, once the writers are done with it; else null.
  std::unique_ptr<NqwJob> next();
  // After a job that failed no file behind it is named until told: go on
  // with the queue, or drop the rest of it.
  void resume();
  void discard();
  // Drops every job left, done or not (nothing not named is made), and
  // takes jobs again: for writers kept past a batch that ended at a file.
  void clear();

 private:
  struct Turn {
    NqrWriter* writer;
    uint64_t seq;
    std::condition_variable* cv;  // its writer's own (turnCv_), to be woken alone
    bool asked;                   // the close asked for the turn
    bool dropped;                 // and was told to leave the file unnamed
  };
  struct Waiter {
    uint64_t seq;
    std::condition_variable* cv;
  };
  static void* run(void* arg);
  static int beforeName(void* arg);  // RestoreData_t::beforeName
  // Waits without the lock, at most kTurnSpinNsec, for seq's turn while
  // the file before it is being named: the turn then comes within the few
  // system calls of that name, and a writer that need not sleep is not
  // woken either. A writer whose turn is farther off sleeps at once.
  void spinForTurn(uint64_t seq) const;
  static constexpr int64_t kTurnSpinNsec = 50000;
  // With lock_ held: waits until seq may name its file, spinning once the
  // file before is being named; false when it is to be dropped instead.
  bool awaitTurn(std::unique_lock<std::mutex>& g, uint64_t seq, std::condition_variable& cv);
  // With lock_ held: the waiting writer of seq's file; else null.
  std::condition_variable* waiterOf(uint64_t seq) const;
  // With lock_ held: wakes the writer whose file's turn it is, if it
  // waits; wakes every waiting writer.
  void wakeTurn();
  void wakeAllTurns();
  // With lock_ held: the waiting writer whose file's turn it is; else null.
  std::condition_variable* turnToWake() const;
  // With lock_ held: whether more than batch jobs not taken wait for each
  // busy writer (any, when none is busy).
  bool wantsWriter(size_t batch) const;
  bool enoughDone() const;  // with lock_ held
  int startThread();
  void loop();

  mutable std::mutex lock_;
  std::condition_variable work_;  // a writer waits for a job or the end
  std::condition_variable done_;  // the verb loop waits for an outcome
  // queue_[0, doneCount_) are done; queue_[i] is job frontSeq_ + i. Jobs
  // before claimSeq_ are taken by a writer; the files of those before
  // turnSeq_ have passed their turn to be named.
  std::deque<std::unique_ptr<NqwJob>> queue_;
  size_t doneCount_ = 0;
  size_t bytes_ = 0;
  uint64_t frontSeq_ = 0;
  uint64_t claimSeq_ = 0;
  uint64_t turnSeq_ = 0;
  std::atomic<uint64_t> turnSeen_{0};  // turnSeq_, read without the lock
  // The file that took its turn last and is being named (or was): its
  // successor's writer spins for the turn rather than sleeping. None at
  // first: one before the first file.
  uint64_t namingSeq_ = UINT64_MAX;
  bool held_ = false;      // after a failed job: nothing named, nothing taken
  bool dropping_ = false;  // discard(): files waiting for their turn go unnamed
  std::vector<Waiter> turnWaiters_;  // writers waiting for their file's turn
  // Each writer's own, to wait for its file's turn on; they last as long as
  // the writer, so that one is woken with the lock let go.
  std::condition_variable turnCv_[NQW_MAX_WRITERS];
  size_t nextCv_ = 0;
  size_t busy_ = 0;        // writers with a job taken and not yet done
  size_t idle_ = 0;        // writers waiting on work_
  bool quit_ = false;
  bool loopWaiting_ = false;  // the verb loop waits on done_
  size_t want_ = 0;
  size_t maxWriters_;
  size_t wakeBatch_;
  std::vector<psThreadId_t> tids_;
  int64_t restoreStartNsec_;
};
