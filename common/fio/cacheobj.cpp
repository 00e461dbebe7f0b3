/*
 * Wraps one bTree file with locking, key-length limits, error codes, timing and a small control
 * record of its own. Opening, closing, querying, updating, deleting and walking run under
 * opMutex_, which lockOp takes and an OpGuard gives back on whatever return path follows. Inside
 * the lock an entry operation checks open_, calls the tree and turns its dbErrno into cacheErrno_,
 * the code that callers read. Control record writes take ctrlMutex_ as well, after opMutex_ when
 * both are needed. The file name outlives a close, so that a closed object can still delete or
 * restart its file.
 */
#include "common/fio/cacheobj.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/thrd/instr.h"
#include "common/thrd/psthread.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "cacheobj.cpp";

namespace {

// Wait before dbDelete tries a second time to remove the file; TEST_CACHEDELETEREPEATTIME replaces
// it when set.
constexpr int kDeleteRetryMs = 5000;

// Either flag turns on the clock readings and the operation counters; with both off, elapsedText_
// is left untouched.
bool timing() { return TR_DBPERF || TR_DBSTATS; }

// The result of dbQueryEntry lives per thread, so one thread's query never
// overwrites what another is still reading.
thread_local std::vector<unsigned char> queryResult;

// Releases the operation mutex when the scope ends.
class OpGuard {
 public:
  // Takes over a mutex that is already locked and does not lock it itself, so construct it only
  // after the lock call has succeeded.
  explicit OpGuard(pthread_mutex_t* m) : m_(m) {}
  ~OpGuard() { psMutexUnlock(m_); }
  OpGuard(const OpGuard&) = delete;
  OpGuard& operator=(const OpGuard&) = delete;

 private:
  pthread_mutex_t* m_;
};

// An instrumentation category for the life of a scope.
class InstrScope {
 public:
  // Tying the end of the category to the destructor keeps begin and end paired when a function
  // returns early.
  explicit InstrScope(categories c) : c_(c) { instrObj.beginCategory(c_); }
  ~InstrScope() { instrObj.endCategory(c_); }
  InstrScope(const InstrScope&) = delete;
  InstrScope& operator=(const InstrScope&) = delete;

 private:
  categories c_;
};

// An error-checking mutex: a callback that calls back into its own object
// gets a refusal (936) instead of hanging on the lock its walk holds.
int initMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  const int rc = psMutexInit(m, &attr);
  // POSIX lets the attribute object go once the mutex has been initialised from it.
  pthread_mutexattr_destroy(&attr);
  return rc;
}

}  // namespace

// buf must hold at least 20 bytes, the limit given to snprintf. A count of 0 gives "< 1 ms", a
// negative one gives 00:00:000.
char* formatElapsedTime(char* buf, int ticks) {
  if (ticks == 0) {
    strcpy(buf, "< 1 ms");
    return buf;
  }
  int minutes = 0, seconds = 0, rest = 0;
  if (ticks < 0) {
    // a clock that wrapped: nothing sensible to show
  } else if (ticks < 1000) {
    rest = ticks;
  } else {
    seconds = ticks / 1000000;
    rest = ticks % 1000000;
    minutes = seconds / 60;
    seconds %= 60;
  }
  snprintf(buf, 20, "%02d:%02d:%03d", minutes, seconds, rest);
  return buf;
}

// The kind is stored with CACHE_KIND_BASE added, and dbOpen uses that base to recognise a record
// that was not filled in. A constructor cannot return a failure, so a mutex that could not be made
// shows up in cacheErrno_ and in the refusal of each later lockOp.
cacheObject::cacheObject(uint16_t dataSize, uint16_t keySize, uint8_t kind, const void* ctrlData,
                         uint16_t ctrlSize)
    : bTree(dataSize, keySize),
      kind_(static_cast<uint8_t>(kind + CACHE_KIND_BASE)),
      dataSize_(dataSize),
      keySize_(keySize) {
  // Control data that is null, empty or larger than CACHE_CTRL_DATA_MAX is not taken over, and
  // ctrlSize_ keeps its default.
  if (ctrlData && ctrlSize > 0 && ctrlSize <= CACHE_CTRL_DATA_MAX) ctrlSize_ = ctrlSize;
  int rc = initMutex(&opMutex_);
  if (rc == 0) {
    rc = initMutex(&ctrlMutex_);
    // The destructor skips both mutexes when mutexesOk_ is false, so the one that did succeed has
    // to be destroyed here.
    if (rc != 0) psMutexDestroy(&opMutex_);
  }
  mutexesOk_ = rc == 0;
  if (!mutexesOk_) {
    TRLOG(TR_CACHEDB, "cacheObject(): psMutexInit() returned %d .\n", rc);
    cacheErrno_ = CACHE_ERR_LOCK;
  }
  initCtrlRec(ctrlData);
  instrObj.instrStart(instrClassDBOps);
}

cacheObject::~cacheObject() {
  // Closing comes first because dbClose still locks opMutex_, which is destroyed further down.
  if (open_) dbClose();
  instrObj.instrStop(instrClassDBOps);
  if (mutexesOk_) {
    psMutexDestroy(&opMutex_);
    psMutexDestroy(&ctrlMutex_);
  }
  if (timing()) printStats();
}

// True means the caller now holds opMutex_ and must hand it to an OpGuard at once. False means
// nothing is held and cacheErrno_ is CACHE_ERR_LOCK, as when a walk callback calls back into the
// object on the same thread.
bool cacheObject::lockOp(const char* what) {
  const int rc = mutexesOk_ ? psMutexLock(&opMutex_) : CACHE_ERR_LOCK;
  if (rc != 0) {
    TRLOG(TR_CACHEDB, "%s(): psMutexLock() returned %d.\n", what, rc);
    cacheErrno_ = CACHE_ERR_LOCK;
    return false;
  }
  return true;
}

void cacheObject::startClock() {
  if (timing()) start_ = clock();
}

// The ticks since startClock, formatted into elapsedText_.
unsigned cacheObject::stopClock() {
  if (!timing()) return 0;
  // On POSIX systems clock() counts the processor time of the whole process, so time spent waiting
  // for the disk hardly shows, while work in other threads does.
  end_ = clock();
  const int ticks = static_cast<int>(end_ - start_);
  formatElapsedTime(elapsedText_, ticks);
  return ticks > 0 ? static_cast<unsigned>(ticks) : 0;
}

// Returns 1 when the file is open and 0 on failure. If the object is already open, the call
// succeeds without looking at name or bNew.
int cacheObject::dbOpen(const char* name, int bNew) {
  if (!lockOp("dbOpen")) return 0;
  OpGuard guard(&opMutex_);
  cacheErrno_ = 0;
  if (open_) return 1;
  if (!name || strlen(name) > CACHE_NAME_MAX) {
    cacheErrno_ = RC_FILE_NAME_TOO_LONG;
    return 0;
  }
  startClock();
  if (openBtDb(name, bNew) != 0) {
    cacheErrno_ = GetDbErrno();
    TRLOG(TR_CACHEDB, "dbOpen(): openBtDb(): errno = %d, \"%s\"\n", cacheErrno_,
          strerror(cacheErrno_));
    return 0;
  }
  open_ = 1;
  // Kept after a close, since dbDelete and dbRestart find their file through it.
  dbName_ = name;
  // A reset keeps 224 visible to the caller, as the tree reports it.
  cacheErrno_ = GetDbErrno();
  const unsigned char* rec = cacheRec();
  const uint16_t marker =
      static_cast<uint16_t>(rec[CACHE_REC_OFF_MARKER] | rec[CACHE_REC_OFF_MARKER + 1] << 8);
  // The record is written for a new file, and also when the kind or the marker read back does not
  // look like one laid out by initCtrlRec.
  if (bNew == 1 || rec[CACHE_REC_OFF_KIND] < CACHE_KIND_BASE || marker != CACHE_REC_MARKER) {
    const int saved = cacheErrno_;
    if (int rc = dbWriteCtrlRec()) {
      TRLOG(TR_CACHEDB, "dbOpen(): dbWriteCtrlRec(): rc=%d .\n", rc);
      return 0;
    }
    cacheErrno_ = saved;
  }
  stopClock();
  TRACE(TR_DBPERF, "dbOpen(): DB Open Operation - Elapsed time %s \n", elapsedText_);
  return 1;
}

int cacheObject::dbClose() {
  if (!open_) {
    TRACE(TR_CACHEDB, "dbClose(): db is not open.\n");
    return 0;
  }
  if (!lockOp("dbClose")) return CACHE_ERR_LOCK;
  OpGuard guard(&opMutex_);
  cacheErrno_ = 0;
  startClock();
  const int rc = closeBtDb();
  // Cleared even when closeBtDb failed, so the object counts as closed and a later dbOpen starts
  // afresh.
  open_ = 0;
  if (rc != 0) {
    // Falls back on the return code when the tree left no errno, so a failed close does not leave
    // cacheErrno_ at 0.
    cacheErrno_ = GetDbErrno() ? GetDbErrno() : rc;
    TRLOG(TR_CACHEDB, "dbClose(): closeBtDb(): rc = %d, errno = %d.\n", rc, cacheErrno_);
  }
  stopClock();
  TRACE(TR_DBPERF, "dbClose(): DB Close Operation - Elapsed time %s \n", elapsedText_);
  return rc;
}

// Has no return value: cacheErrno_ is 0 on success, otherwise the reason. The result of the close
// is ignored, as the file is about to go.
void cacheObject::dbDelete() {
  if (!lockOp("dbDelete")) return;
  OpGuard guard(&opMutex_);
  cacheErrno_ = 0;
  if (open_) {
    closeBtDb();
    open_ = 0;
  }
  std::vector<char> name(dbName_.begin(), dbName_.end());
  name.push_back('\0');
  unsigned long long size = 0;
  // A failed removal matters only if the file is still there, so deleting a file that is already
  // gone succeeds.
  if (!dbName_.empty() && psFileRemove(name.data(), &size) != 0 && psFileExists(name.data())) {
    TRACE(TR_CACHEDB, "dbDelete(): remove('%s') failed; trying again.\n", dbName_.c_str());
    // The delay runs with opMutex_ held, so operations of other threads on this object wait it out
    // too. A flag value of 2 gives 2000 in place of the default 5000.
    psThreadDelay(TEST_CACHEDELETEREPEATTIME.set
                      ? static_cast<int>(TEST_CACHEDELETEREPEATTIME.value) * 1000
                      : kDeleteRetryMs);
    // Cleared so that the value read below cannot be left over from the first attempt.
    errno = 0;
    if (psUnlink(name.data()) != 0) {
      const int err = errno;
      TRLOG(TR_CACHEDB, "dbDelete(): remove('%s'): errno %d: \"%s\".\n", dbName_.c_str(), err,
            strerror(err));
      cacheErrno_ = err;
      SetDbErrno(err);
    }
  }
  // The control record is wiped in memory as well; a caller that wants it back must save it
  // beforehand, as dbRestart does.
  memset(ctrlImage() + BT_OFF_USER, 0, CACHE_REC_SIZE);
}

// Recreates the file empty but with the same control record. It must not hold opMutex_ itself,
// because dbDelete and dbOpen each lock it and an error-checking mutex refuses a second lock by
// its owner.
int cacheObject::dbRestart() {
  unsigned char saved[CACHE_REC_SIZE];
  memcpy(saved, cacheRec(), CACHE_REC_SIZE);
  dbDelete();
  if (cacheErrno_) {
    TRLOG(TR_CACHEDB, "dbRestart(): dbDelete '%s': result=%d .\n", dbName_.c_str(), cacheErrno_);
    return 0;
  }
  // A separate copy, so that dbOpen is not given a pointer into the dbName_ it assigns to.
  const std::string name = dbName_;
  int ok = dbOpen(name.c_str(), 1);
  if (!ok) {
    cacheErrno_ = GetDbErrno();
    TRLOG(TR_CACHEDB, "dbRestart(): dbOpen('%s', bTrue): returned bFalse .\n", name.c_str());
  }
  // dbOpen has just written the record as dbDelete left it, wiped, so the saved bytes are put back
  // and written a second time.
  memcpy(ctrlImage() + BT_OFF_USER, saved, CACHE_REC_SIZE);
  if (int rc = dbWriteCtrlRec()) {
    TRLOG(TR_CACHEDB, "dbRestart(): dbWriteCtrlRec() returned %d .\n", rc);
    return 0;
  }
  return ok;
}

// Returns 0 for a deleted key and also for one that was not there, since only -1 from Delete
// counts as failure.
int cacheObject::dbDelEntry(const char* key) {
  if (!lockOp("dbDelEntry")) return -1;
  OpGuard guard(&opMutex_);
  if (!open_) {
    TRLOG(TR_ERROR, "dbDelEntry(): db file '%s' hasn't been opened.\n", dbName_.c_str());
    // The same code as for a refused lock, so cacheErrno_ alone does not tell a closed database
    // from a locking failure.
    cacheErrno_ = CACHE_ERR_LOCK;
    return -1;
  }
  const size_t len = key ? strlen(key) : 0;
  if (len > keySize_) {
    TRLOG(TR_CACHEDB, "dbDelEntry(): Size %d of key '%s' exceeds DB maximum key size %d .\n",
          static_cast<int>(len), key, keySize_);
    cacheErrno_ = RC_FILE_NAME_TOO_LONG;
    return RC_FILE_NAME_TOO_LONG;
  }
  InstrScope scope(instrDBDelete);
  startClock();
  const int rc = Delete(key);
  if (timing()) {
    const unsigned t = stopClock();
    TRACE(TR_DBPERF, "dbDelEntry(): DB Del Entry Operation - Elapsed time %s \n", elapsedText_);
    ++deletes_;
    deleteTime_ += t;
  }
  if (rc == -1) {
    cacheErrno_ = GetDbErrno();
    TRLOG(TR_CACHEDB, "dbDelEntry(): Delete(): errno %d: \"%s\"\n", cacheErrno_,
          strerror(cacheErrno_));
    return -1;
  }
  cacheErrno_ = 0;
  return 0;
}

// Inserts the key or replaces its data. Keys must be shorter than keySize_: with a limit of 256,
// 255 characters pass and 256 give RC_FILE_NAME_TOO_LONG.
int cacheObject::dbUpdEntry(const char* key, const void* data) {
  if (!lockOp("dbUpdEntry")) return -1;
  OpGuard guard(&opMutex_);
  if (!open_) {
    TRLOG(TR_ERROR, "dbUpdEntry(): db hasn't been opened.\n");
    cacheErrno_ = CACHE_ERR_LOCK;
    return -1;
  }
  const size_t len = key ? strlen(key) : 0;
  if (len >= keySize_) {
    TRLOG(TR_CACHEDB,
          "dbUpdEntry(): Size %d of key '%s' equals or exceeds DB maximum key size %d .\n",
          static_cast<int>(len), key, keySize_);
    cacheErrno_ = RC_FILE_NAME_TOO_LONG;
    return RC_FILE_NAME_TOO_LONG;
  }
  // Noted before the insert, and by queries too, so the statistic covers keys that were tried, not
  // just those stored.
  if (len > longestKey_) longestKey_ = static_cast<uint32_t>(len);
  InstrScope scope(instrDBInsUpdate);
  startClock();
  const int rc = Insert(key, data);
  if (timing()) {
    const unsigned t = stopClock();
    TRACE(TR_DBPERF, "dbUpdEntry(): DB Insert/Update Entry Operation - Elapsed time %s \n",
          elapsedText_);
    // Counted before the result is examined, so failed operations are included in the totals.
    ++updates_;
    updateTime_ += t;
  }
  if (rc != 0) {
    cacheErrno_ = GetDbErrno();
    TRLOG(TR_CACHEDB, "dbUpdEntry(): Insert(): errno = %d, \"%s\"\n", cacheErrno_,
          strerror(cacheErrno_));
    return -1;
  }
  cacheErrno_ = 0;
  return 0;
}

// Has three outcomes: a pointer to the data, null with RC_NOT_FOUND, or CACHE_QUERY_FAILED, which
// callers must test for before using the pointer. The data stays valid until the same thread's
// next successful query on any cacheObject, because the buffer belongs to the thread and not to
// the object.
void* cacheObject::dbQueryEntry(const char* key) {
  if (!lockOp("dbQueryEntry")) return CACHE_QUERY_FAILED;
  OpGuard guard(&opMutex_);
  if (!open_) {
    TRLOG(TR_ERROR, "dbQueryEntry(): db hasn't been opened.\n");
    cacheErrno_ = CACHE_ERR_LOCK;
    return CACHE_QUERY_FAILED;
  }
  const size_t len = key ? strlen(key) : 0;
  // dbUpdEntry refuses keys of this length, so one is reported as not found rather than as an
  // error.
  if (len >= keySize_) {
    TRACE(TR_CACHEDB, "dbQueryEntry(): key of %d bytes is too long.\n", static_cast<int>(len));
    cacheErrno_ = RC_NOT_FOUND;
    return nullptr;
  }
  if (len > longestKey_) longestKey_ = static_cast<uint32_t>(len);
  InstrScope scope(instrDBQuery);
  startClock();
  // A search starts from a clean slate, so a code an earlier operation left
  // (224 after a reset) is not taken for this search's failure.
  dbErrno = 0;
  void* found = Search(key);
  if (timing()) {
    const unsigned t = stopClock();
    TRACE(TR_DBPERF, "dbQueryEntry(): DB Query Entry Operation - Elapsed time %s \n", elapsedText_);
    ++queries_;
    queryTime_ += t;
  }
  if (found) {
    // Copied while opMutex_ is held, because the next search, perhaps from another thread, reuses
    // the tree's own buffer.
    queryResult.assign(static_cast<unsigned char*>(found),
                       static_cast<unsigned char*>(found) + dataSize_);
    cacheErrno_ = 0;
    return queryResult.data();
  }
  // Search returns null both for an absent key and for a failure; only dbErrno, cleared above,
  // separates the two.
  if (GetDbErrno() == 0) {
    cacheErrno_ = RC_NOT_FOUND;
    return nullptr;
  }
  cacheErrno_ = GetDbErrno();
  TRLOG(TR_CACHEDB, "dbQueryEntry(): Search(): errno = %d, \"%s\"\n", cacheErrno_,
        strerror(cacheErrno_));
  return CACHE_QUERY_FAILED;
}

void cacheObject::dbInstallWalkCallback(cacheWalkCallback cb, void* arg) {
  callback_ = cb;
  callbackArg_ = arg;
}

// Called by the tree for each entry of a walk, with opMutex_ held by dbQuery. The pointers lead
// into a tree node, so a callback must copy whatever it wants to keep.
int cacheObject::walkCallback(void* key, void* data) {
  InstrScope scope(instrDBTreewalkCallback);
  return callback_ ? callback_(key, data, callbackArg_) : RC_FINISHED;
}

int cacheObject::dbQuery(cacheWalkCallback cb, const char* startKey, void* arg) {
  if (!lockOp("dbQuery")) return -1;
  OpGuard guard(&opMutex_);
  if (!open_) {
    cacheErrno_ = CACHE_ERR_LOCK;
    TRLOG(TR_CACHEDB, "dbStartQuery(): db hassn't been opened.\n");
    return -1;
  }
  // Installed under the lock, which is held until the walk ends, so another thread's dbQuery
  // cannot swap the callback midway.
  dbInstallWalkCallback(cb, arg);
  cacheErrno_ = 0;
  const bool entire = !startKey || !*startKey;
  int rc;
  {
    InstrScope scope(instrDBTreewalk);
    startClock();
    rc = entire ? WalkTree() : WalkSubtree(startKey);
    if (timing()) {
      stopClock();
      TRACE(TR_DBPERF, "dbQuery(): DB Walk %s DB Operation - Elapsed time %s \n",
            entire ? "Entire" : "Partial", elapsedText_);
    }
  }
  // A non-zero result need not be a failure: the callback's own stop value arrives here too and is
  // returned unchanged.
  if (rc != 0) {
    TRLOG(TR_CACHEDB, "dbStartQuery(): WalkTree(): rc = %d.\n", rc);
    cacheErrno_ = GetDbErrno();
  }
  return rc;
}

// Rebuilds the whole record in the tree's control image, copying ctrlSize_ bytes of data, so
// ctrlSize_ must be set first. While the file is closed only memory changes; when it is open the
// record is also written, and a failure is logged but not returned.
void cacheObject::initCtrlRec(const void* data) {
  unsigned char* rec = ctrlImage() + BT_OFF_USER;
  memset(rec, 0, CACHE_REC_SIZE);
  rec[CACHE_REC_OFF_KIND] = kind_;
  // Stored low byte first whatever the machine's byte order, matching how dbOpen puts the marker
  // together.
  rec[CACHE_REC_OFF_MARKER] = static_cast<unsigned char>(CACHE_REC_MARKER & 0xFF);
  rec[CACHE_REC_OFF_MARKER + 1] = static_cast<unsigned char>(CACHE_REC_MARKER >> 8);
  rec[CACHE_REC_OFF_FLAG] = 1;
  if (data && ctrlSize_) memcpy(rec + CACHE_REC_OFF_DATA, data, ctrlSize_);
  if (open_) {
    if (int rc = dbWriteCtrlRec()) TRLOG(TR_CACHEDB, "dbOpen(): initCtrlRec(): rc=%d .\n", rc);
  }
}

void cacheObject::dbSetCtrlRec(const void* data, uint16_t size) {
  // An unusable size becomes 0, which rebuilds the record without control data instead of refusing
  // the call.
  ctrlSize_ = data && size > 0 && size <= CACHE_CTRL_DATA_MAX ? size : 0;
  initCtrlRec(data);
}

// Uses a mutex of its own because dbOpen calls it with opMutex_ already held, and locking that one
// again would be refused.
int cacheObject::dbWriteCtrlRec() {
  const int lrc = mutexesOk_ ? psMutexLock(&ctrlMutex_) : CACHE_ERR_LOCK;
  if (lrc != 0) {
    TRLOG(TR_CACHEDB, "dbWriteCtrlRec(): psMuxtexLock() returned %d .\n", lrc);
    cacheErrno_ = CACHE_ERR_LOCK;
    return -1;
  }
  OpGuard guard(&ctrlMutex_);
  if (!open_) {
    cacheErrno_ = CACHE_ERR_LOCK;
    TRLOG(TR_CACHEDB, "dbWriteCtrlRec(): db hassn't been opened.\n");
    return -1;
  }
  if (WriteCtrlRec() != 0) {
    cacheErrno_ = GetDbErrno();
    TRLOG(TR_CACHEDB, "dbWriteCntrlRec(): WriteCtrlRec(): errno = %d, \"%s\"\n", cacheErrno_,
          strerror(cacheErrno_));
    return -1;
  }
  return 0;
}

// buf needs room for the name and its NUL, up to CACHE_NAME_MAX + 1 bytes.
char* cacheObject::dbGetDBName(char* buf) {
  memcpy(buf, dbName_.c_str(), dbName_.size() + 1);
  return buf;
}

void cacheObject::printStats() {
  // One buffer for each time shown, because all of them are formatted before trPrintf runs and a
  // shared one would repeat a single value.
  char qt[20], qa[20], ut[20], ua[20], dt[20], da[20];
  auto avg = [](char* b, uint32_t total, uint32_t count) {
    // Avoids a division by zero. Otherwise the average is cut to whole ticks: 3000 ticks over 4
    // operations give 750, while 3 over 4 give 0 and print as "< 1 ms".
    if (count == 0) return strcpy(b, "N/A");
    return formatElapsedTime(b, static_cast<int>(total / count));
  };
  trPrintf(trSrcFile, __LINE__,
           "\n---------Cumulative DB Statistics---------\n"
           "    Total Query Operations         : %u\n"
           "    Total Query Time               : %s\n"
           "    Avg   Query Time               : %s\n"
           "    Total Insert/Update Operations : %u\n"
           "    Total Insert Time              : %s\n"
           "    Avg   Insert/Update Time       : %s\n"
           "    Total Delete Operations        : %u\n"
           "    Total Delete Time              : %s\n"
           "    Avg   Delete Time              : %s\n"
           "    Max   Key Length  (characters) : %d\n"
           "----------------------------------------------\n\n",
           queries_, formatElapsedTime(qt, static_cast<int>(queryTime_)),
           avg(qa, queryTime_, queries_), updates_,
           formatElapsedTime(ut, static_cast<int>(updateTime_)), avg(ua, updateTime_, updates_),
           deletes_, formatElapsedTime(dt, static_cast<int>(deleteTime_)),
           avg(da, deleteTime_, deletes_), static_cast<int>(longestKey_));
}
