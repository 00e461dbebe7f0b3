// Instrumentation: per thread, the wall-clock time spent in each activity
// category, reported when a class of measurement stops. Called by the thread
// layer (thread start, exit, waits and sleeps), the start-up and the engines.
// Costs one flag test when instrumentation is off; otherwise takes the
// object's own lock for each event.
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

struct MutexDesc;

// Activity categories; ids are fixed and label the report.
enum categories {
  instrOther = 0,
  instrQueryServerDirs = 1,
  instrQueryServerFiles = 2,
  instrProcessDirs = 3,
  instrCacheExamine = 4,
  instrSolveTree = 5,
  instrCompute = 6,
  instrBeginTxnVerb = 7,
  instrTransaction = 8,
  instrFileIO = 9,
  instrCompression = 10,
  instrEncryption = 11,
  instrCRC = 12,
  instrDelta = 13,
  instrDataVerb = 14,
  instrConfirmVerb = 15,
  instrEndTxnVerb = 16,
  instrSleep = 17,
  instrThreadWait = 18,
  instrDBQuery = 19,
  instrDBInsUpdate = 20,
  instrDBDelete = 21,
  instrDBTreewalkCallback = 22,
  instrDBTreewalk = 23,
  instrWaitingOnApp = 24,
  instrAPISendData = 25,
  instrAPIQuery = 26,
  instrAPIGetData = 27,
  instrAPIEndTxn = 28,
  instrAPIMisc = 29,
};
constexpr unsigned INSTR_CATEGORIES = 30;

// Classes of measurement: bits of the INSTRUMENT test flag, each owning a
// fixed range of categories.
enum iClass : uint16_t {
  instrClassDetail = 0x1,  // categories 1-18
  instrClassAPI = 0x2,     // categories 24-29
  instrClassDBOps = 0x4,   // categories 19-23
};

// Completion states shown by every report after the engine suspended itself.
enum instrError : uint16_t {
  instrErrNone = 0,
  instrErrStackOverflow = 1,
  instrErrInvalidEnd = 2,
};

// One per thread and class. Times are microseconds.
struct threadList {
  threadList* next;
  pthread_t tid;
  uint16_t iclass;  // 0 while unassigned
  timeval start;    // zero once the thread ended
  double elapsed;   // set when the thread ends or its class stops
  double catTime[INSTR_CATEGORIES];
  unsigned catUses[INSTR_CATEGORIES];
  uint16_t depth;  // stack[0, depth) in use; stack[0] is category 0
  struct {
    categories cat;
    timeval since;  // zero: its clock is stopped (not on top)
  } stack[INSTR_CATEGORIES];
};

class instrObject {
 public:
  instrObject() = default;
  // Closes the report and frees what the object holds.
  ~instrObject();
  instrObject(const instrObject&) = delete;
  instrObject& operator=(const instrObject&) = delete;

  // Opens the report "rvqinstr.report.p<pid>" in the directory of the error
  // log and enables the classes; logChanges writes a line per category change.
  // 0, or the errno of the failed open: instrumentation then stays off and the
  // caller reports the file (reportName()).
  int instrInit(char* errorLogName, int classes, unsigned char logChanges);
  const char* reportName() const { return reportName_; }

  void instrStart(iClass c);
  // Stops the class and writes its report.
  void instrStop(iClass c);
  void newThread(pthread_t tid);
  void endThread(pthread_t tid);
  void beginCategory(categories c);
  void endCategory(categories c);
  void chgCategory(categories c);
  // Keeps a copy of the line for the end of the report while the INSTRUMENT
  // test flag is set non-zero; a failed allocation drops it.
  void addMiscData(char* line);
  // Writes text straight into the report when instrumentation is enabled.
  void writeToReport(char* text);

  // Replaces the time-of-day source (tests); null restores gettimeofday.
  void setClock(void (*now)(timeval*)) { clock_ = now; }

 private:
  enum changeKind { changeBegin = 1, changeEnd = 2, changeReplace = 3 };

  bool eventAllowed(categories c) const;
  void takeTime();
  threadList* entryFor(pthread_t tid, uint16_t cls);
  threadList* newEntry(pthread_t tid);
  void enter(threadList* t, categories c);
  void leave(threadList* t, categories c);
  void stopTop(threadList* t);
  void logChange(changeKind kind, threadList* t, categories a, categories b);
  void suspend(instrError kind);
  void reportEntry(threadList* t);
  void removeEntry(threadList* t);

  // Tested without the lock by every event; written under it.
  std::atomic<uint16_t> enabled_{0};  // 0: instrumentation is off
  std::atomic<uint16_t> active_{0};   // classes started and not yet stopped
  std::atomic<int> suspended_{0};
  unsigned char logChanges_ = 0;
  MutexDesc* lock_ = nullptr;  // guards everything below
  timeval now_{};
  timeval reportStart_{};
  threadList* threads_ = nullptr;
  threadList* current_ = nullptr;
  FILE* report_ = nullptr;
  char reportName_[1280 + 32] = {};
  char** misc_ = nullptr;  // misc_[0, miscCount_) are owned copies
  uint16_t miscCapacity_ = 0;
  uint16_t miscCount_ = 0;
  uint16_t error_ = instrErrNone;
  uint16_t catClass_[INSTR_CATEGORIES] = {};  // 0 for category 0
  void (*clock_)(timeval*) = nullptr;
};

extern instrObject instrObj;
