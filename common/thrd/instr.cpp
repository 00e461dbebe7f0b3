// Instrumentation engine: the per-thread category stacks, their clocks and the
// report. Every event after the flag tests runs under lock_.
#include "common/thrd/instr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "common/mem/rvqmem.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/testflagrec.h"

// The destructor of this one object runs at normal program exit; it closes the report without
// printing entries that no instrStop has reported.
instrObject instrObj;

namespace {

struct ClassRow {
  uint16_t bit;
  const char* name;
  unsigned first, last;  // categories [first, last]
};
// The ranges do not overlap and together cover 1 to 29. Category 0 is in none of them, so it has
// no class and no caller can begin or end it.
const ClassRow kClasses[] = {
    {instrClassDetail, "Client detail", 1, 18},
    {instrClassAPI, "API", 24, 29},
    {instrClassDBOps, "DB Operations", 19, 23},
};

// Report labels by category id, padded to 21 characters.
const char* const kLabels[INSTR_CATEGORIES] = {
    "Other                ", "Query Server Dirs    ", "Query Server Files   ",
    "Process Dirs         ", "Cache Examine        ", "Solve Tree           ",
    "Compute              ", "BeginTxn Verb        ", "Transaction          ",
    "File I/O             ", "Compression          ", "Encryption           ",
    "CRC                  ", "Delta                ", "Data Verb            ",
    "Confirm Verb         ", "EndTxn Verb          ", "Sleep                ",
    "Thread Wait          ", "DB Query             ", "DB Ins/Update        ",
    "DB Delete            ", "DB Treewalk Callback ", "DB Treewalk          ",
    "Waiting on App       ", "API Send Data        ", "API Query            ",
    "API Get Data         ", "API End Txn          ", "API Misc             ",
};

const char kDivider[] = "\n------------------------------------------------------------------\n";
const char kCommence[] =
    "=======================> C O M M E N C E  N E W  R E P O R T <=======================\n";
constexpr uint16_t kMiscGrowth = 100;

const char* label(unsigned c) { return c < INSTR_CATEGORIES ? kLabels[c] : "<unknown>"; }

// A zero timeval serves as a marker: in a stack slot it means the clock is stopped, in an entry's
// start it means the thread has ended.
bool isSet(const timeval& t) { return t.tv_sec != 0 || t.tv_usec != 0; }

// The microsecond difference may be negative and still adds up: from 10 s 900000 to 12 s 100000
// gives 2000000 - 800000 = 1200000.
double usecBetween(const timeval& from, const timeval& to) {
  return (static_cast<double>(to.tv_sec) - static_cast<double>(from.tv_sec)) * 1e6 +
         (static_cast<double>(to.tv_usec) - static_cast<double>(from.tv_usec));
}

unsigned long tidNumber(pthread_t tid) { return static_cast<unsigned long>(tid); }

const char* completionText(uint16_t error) {
  switch (error) {
    case instrErrNone: return "Success";
    case instrErrStackOverflow: return "Stack overflow";
    case instrErrInvalidEnd: return "Invalid category end call";
    default: return "Unknown error";
  }
}

const char* className(uint16_t bit) {
  for (const ClassRow& r : kClasses)
    if (r.bit == bit) return r.name;
  return "<unknown>";
}

}  // namespace

// Members that instrInit did not reach are still null and are skipped. The lock goes last, after
// everything it guards.
instrObject::~instrObject() {
  // Events that still arrive at program end find instrumentation off.
  enabled_.store(0, std::memory_order_relaxed);
  while (threads_ != nullptr) removeEntry(threads_);
  for (uint16_t i = 0; i < miscCount_; i++) dsFree(misc_[i]);
  if (misc_ != nullptr) dsFree(misc_);
  if (report_ != nullptr) fclose(report_);
  if (lock_ != nullptr) pkDestroyMutex(lock_);
}

int instrObject::instrInit(char* errorLogName, int classes, unsigned char logChanges) {
  const char* log = errorLogName != nullptr ? errorLogName : "";
  const char* slash = strrchr(log, '/');
  // Keeps the slash: "/var/log/err.log" gives 9, so the report goes to "/var/log/". A name without
  // a slash gives 0 and the report lands in the working directory.
  int dirLen = slash != nullptr ? static_cast<int>(slash - log + 1) : 0;
  // The array has 32 bytes beyond the directory; the fixed part takes 17, a pid of ten digits 10
  // and the terminator 1.
  if (dirLen > 1280) dirLen = 1280;  // keeps the name within reportName_
  snprintf(reportName_, sizeof reportName_, "%.*srvqinstr.report.p%d", dirLen, log,
           static_cast<int>(getpid()));

  // Beside the error log, where others may write: nothing planted at the
  // name is written through or waited on.
  FILE* f = psOpenOwnStream(reportName_, O_WRONLY | O_CREAT | O_APPEND, "a", 0600);
  // Zero means success to the caller, so a failure that left errno at 0 is returned as EIO.
  if (f == nullptr) return errno != 0 ? errno : EIO;
  MutexDesc* md = pkCreateMutex();
  if (md == nullptr) {
    fclose(f);
    return ENOMEM;
  }
  // Unbuffered, so lines of different events reach the file in event order.
  setvbuf(f, nullptr, _IONBF, 0);
  // The members are set only once both the stream and the mutex exist. A failed call therefore
  // leaves enabled_ at 0 and changes nothing but reportName_, which the caller needs for its
  // message.
  report_ = f;
  lock_ = md;
  logChanges_ = logChanges;

  for (unsigned c = 0; c < INSTR_CATEGORIES; c++) catClass_[c] = 0;
  for (const ClassRow& r : kClasses)
    for (unsigned c = r.first; c <= r.last; c++) catClass_[c] = r.bit;
  // Comes last: a non-zero enabled_ tells the other methods that lock_ and report_ exist, and they
  // use both without a null test.
  enabled_.store(static_cast<uint16_t>(classes), std::memory_order_release);
  return 0;
}

// Sets the one timestamp an event uses for all its arithmetic, so the clock that stops and the
// clock that starts share the same instant. Call it under the lock and before entryFor, newEntry,
// stopTop, enter or leave, which all read now_.
void instrObject::takeTime() {
  if (clock_ != nullptr)
    clock_(&now_);
  else
    gettimeofday(&now_, nullptr);
}

// Runs before the lock is taken, so a refused event costs only a few loads. The range test must
// come before catClass_ is indexed; the cast turns a negative id into a large one, which fails it
// too.
bool instrObject::eventAllowed(categories c) const {
  if (suspended_.load(std::memory_order_relaxed) != 0) return false;
  // Acquire: catClass_ is filled before the classes are enabled.
  if (enabled_.load(std::memory_order_acquire) == 0) return false;
  if (static_cast<unsigned>(c) >= INSTR_CATEGORIES) return false;
  uint16_t cls = catClass_[c];
  return cls != 0 && (active_.load(std::memory_order_relaxed) & cls) != 0;
}

// The entry starts with category 0 running, so time outside any named category is counted as well.
// The zeroed memory supplies empty totals and iclass 0, meaning unassigned.
threadList* instrObject::newEntry(pthread_t tid) {
  auto* t = static_cast<threadList*>(dsCalloc(1, sizeof(threadList)));
  if (t == nullptr) return nullptr;
  t->tid = tid;
  t->start = now_;
  t->depth = 1;
  t->stack[0].cat = instrOther;
  t->stack[0].since = now_;
  t->next = threads_;
  threads_ = t;
  return t;
}

// A thread has a separate entry, with its own stack, for each class it uses. An exact class match
// wins; otherwise the entry made by newThread is claimed and keeps its earlier start, and only
// then is a new one made. Returns null when allocation fails.
threadList* instrObject::entryFor(pthread_t tid, uint16_t cls) {
  threadList* unassigned = nullptr;
  for (threadList* t = threads_; t != nullptr; t = t->next) {
    // An ended entry (start cleared) belongs to a thread that is gone; the
    // system hands its id to later threads, which get entries of their own.
    if (!pthread_equal(t->tid, tid) || !isSet(t->start)) continue;
    if (t->iclass == cls) return t;
    if (t->iclass == 0 && unassigned == nullptr) unassigned = t;
  }
  threadList* t = unassigned != nullptr ? unassigned : newEntry(tid);
  if (t != nullptr) t->iclass = cls;
  return t;
}

void instrObject::removeEntry(threadList* t) {
  // Walks the links rather than the entries, so removing the head needs no special case.
  for (threadList** p = &threads_; *p != nullptr; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      break;
    }
  }
  if (current_ == t) current_ = nullptr;
  dsFree(t);
}

// No method clears this flag again: category events are refused from here on, while instrStop
// still prints the totals gathered so far, with this error as the completion status.
void instrObject::suspend(instrError kind) {
  error_ = kind;
  suspended_.store(1, std::memory_order_relaxed);
}

// Adds the running time of the top category to its total and stops its clock.
void instrObject::stopTop(threadList* t) {
  if (t->depth == 0) return;
  auto& top = t->stack[t->depth - 1];
  // A stopped clock adds nothing, so a second call for the same top is harmless.
  if (isSet(top.since)) t->catTime[top.cat] += usecBetween(top.since, now_);
  top.since = timeval{};
}

void instrObject::enter(threadList* t, categories c) {
  // Refuses at depth 29, since 29 + 1 >= 30; the deepest stack therefore holds 29 slots, category
  // 0 included.
  if (t->depth + 1u >= INSTR_CATEGORIES) {
    suspend(instrErrStackOverflow);
    fprintf(report_,
            "ERROR: Stack overflow detected, Thread: %lu, category being entered: %s\n"
            "Instrumentation engine suspends operation.\n",
            tidNumber(t->tid), label(c));
    return;
  }
  stopTop(t);
  t->stack[t->depth].cat = c;
  t->stack[t->depth].since = now_;
  t->depth++;
  t->catUses[c]++;
}

// The caller must have checked that depth is not 0. Only the top category may be left; any other
// suspends the engine and leaves the stack as it was.
void instrObject::leave(threadList* t, categories c) {
  auto& top = t->stack[t->depth - 1];
  if (top.cat != c) {
    suspend(instrErrInvalidEnd);
    fprintf(report_,
            "ERROR: Invalid category detected, Thread: %lu, category being ended: %s\n"
            "Current category is: %s\nInstrumentation engine suspends operation.\n",
            tidNumber(t->tid), label(c), label(top.cat));
    return;
  }
  stopTop(t);
  t->depth--;
  // Restarting the uncovered category gives each one only its own time. If Compute runs from 0 s
  // to 6 s with File I/O inside it from 2 s to 5 s, both are credited with 3 s.
  if (t->depth > 0) t->stack[t->depth - 1].since = now_;
}

// For begin and end, a is the category named by the call and b the one paused or resumed; for
// replace, a goes out and b comes in. The three formats take the same arguments in the same order.
void instrObject::logChange(changeKind kind, threadList* t, categories a, categories b) {
  if (!logChanges_) return;
  time_t secs = now_.tv_sec;
  struct tm tmv {};
  localtime_r(&secs, &tmv);
  char date[16], tod[16];
  strftime(date, sizeof date, "%m/%d/%Y", &tmv);
  strftime(tod, sizeof tod, "%H:%M:%S", &tmv);
  unsigned long ms = static_cast<unsigned long>(now_.tv_usec / 1000);
  const char* fmt = kind == changeBegin ? "%s %s.%03lu TID: %lu, Begin: %s, Suspend: %s\n"
                    : kind == changeEnd ? "%s %s.%03lu TID: %lu, End: %s, Resume: %s\n"
                                        : "%s %s.%03lu TID: %lu, Replace: %s, With: %s\n";
  fprintf(report_, fmt, date, tod, ms, tidNumber(t->tid), label(a), label(b));
}

void instrObject::instrStart(iClass c) {
  if ((enabled_.load(std::memory_order_relaxed) & c) == 0) return;
  pkMutexGuard g(lock_);
  // Only the first class to start while none is active writes the heading and sets the start time;
  // classes started later share both.
  if (active_.load(std::memory_order_relaxed) == 0) {
    takeTime();
    reportStart_ = now_;
    fprintf(report_, "\n\n%s%s\n", kCommence, kCommence);
  }
  active_.fetch_or(c, std::memory_order_relaxed);
  takeTime();
  // Makes or claims the entry now, so the calling thread's time counts from the start of the class
  // and not from its first category.
  current_ = entryFor(pthread_self(), c);
}

void instrObject::beginCategory(categories c) {
  if (!eventAllowed(c)) return;
  pkMutexGuard g(lock_);
  takeTime();
  threadList* t = current_ = entryFor(pthread_self(), catClass_[c]);
  if (t == nullptr) return;
  categories top = t->depth > 0 ? t->stack[t->depth - 1].cat : instrOther;
  logChange(changeBegin, t, c, top);
  enter(t, c);
}

void instrObject::endCategory(categories c) {
  if (!eventAllowed(c)) return;
  pkMutexGuard g(lock_);
  takeTime();
  threadList* t = current_ = entryFor(pthread_self(), catClass_[c]);
  if (t == nullptr) return;
  if (t->depth > 0) leave(t, c);
  // After a mismatched end nothing was resumed, so no change line is written.
  if (suspended_.load(std::memory_order_relaxed)) return;
  categories top = t->depth > 0 ? t->stack[t->depth - 1].cat : instrOther;
  logChange(changeEnd, t, c, top);
}

void instrObject::chgCategory(categories c) {
  if (!eventAllowed(c)) return;
  pkMutexGuard g(lock_);
  takeTime();
  threadList* t = current_ = entryFor(pthread_self(), catClass_[c]);
  if (t == nullptr) return;
  categories top = t->depth > 0 ? t->stack[t->depth - 1].cat : instrOther;
  logChange(changeReplace, t, top, c);
  // Leaving the current top cannot mismatch, and it frees a slot first: a replace at depth 29 fits
  // where a begin would overflow.
  if (t->depth > 0) leave(t, top);
  if (!suspended_.load(std::memory_order_relaxed)) enter(t, c);
}

void instrObject::newThread(pthread_t tid) {
  if (enabled_.load(std::memory_order_relaxed) == 0) return;
  pkMutexGuard g(lock_);
  takeTime();
  // The class is not known yet; the thread's first category event or instrStart assigns it through
  // entryFor.
  newEntry(tid);
}

void instrObject::endThread(pthread_t tid) {
  if (enabled_.load(std::memory_order_relaxed) == 0) return;
  pkMutexGuard g(lock_);
  takeTime();
  for (threadList* t = threads_; t != nullptr; t = t->next) {
    if (!pthread_equal(t->tid, tid) || !isSet(t->start)) continue;
    stopTop(t);
    if (isSet(t->start)) t->elapsed = usecBetween(t->start, now_);
    // Marks the entry as ended but leaves it listed, so its totals still reach the report. With
    // start at zero, instrStop keeps the elapsed time set here, and entryFor passes the entry over
    // if the id is reused.
    t->start = timeval{};
    t->depth = 0;
    return;
  }
}

void instrObject::reportEntry(threadList* t) {
  fputs(kDivider, report_);
  double sum = 0;
  bool worked = false;
  for (unsigned c = 0; c < INSTR_CATEGORIES; c++) {
    sum += t->catTime[c];
    // A thread that only slept, waited or stayed in category 0 gets the one-line note instead of a
    // table.
    if (c != instrOther && c != instrSleep && c != instrThreadWait && t->catUses[c] != 0)
      worked = true;
  }
  // The negated test also catches a negative sum, which can arise when the wall clock is set back.
  if (!(sum > DBL_EPSILON) || !worked) {
    fprintf(report_, "No instrumented activity reported for thread %lu\n", tidNumber(t->tid));
    return;
  }
  fprintf(report_,
          "\nDetailed Instrumentation statistics for\n\nThread: %lu  Elapsed time = %9.3f sec\n",
          tidNumber(t->tid), t->elapsed / 1e6);
  fputs("\nSection                  Actual(sec)\t\tAverage(msec)\tFrequency used", report_);
  fputs(kDivider, report_);
  auto line = [&](unsigned c) {
    // Times are in microseconds: 1500000 over 3 uses prints as 1.500 sec and an average of 500.0
    // msec. Category 0 is never counted in catUses, so its average shows as 0.0.
    double avg = t->catUses[c] != 0 ? t->catTime[c] / 1e3 / t->catUses[c] : 0.0;
    fprintf(report_, "%-25s%9.3f\t%9.1f\t\t\t%9u\n", kLabels[c], t->catTime[c] / 1e6, avg,
            t->catUses[c]);
  };
  for (unsigned c = 1; c < INSTR_CATEGORIES; c++)
    if (catClass_[c] == t->iclass) line(c);
  line(instrOther);
}

void instrObject::instrStop(iClass c) {
  if ((enabled_.load(std::memory_order_relaxed) & c) == 0) return;
  if ((active_.load(std::memory_order_relaxed) & c) == 0) return;
  pkMutexGuard g(lock_);
  // Clearing the bit first makes eventAllowed turn away new events of this class while its report
  // is being written.
  active_.fetch_and(static_cast<uint16_t>(~c), std::memory_order_relaxed);
  takeTime();
  for (threadList* t = threads_; t != nullptr; t = t->next) {
    if (t->iclass != c) continue;
    stopTop(t);
    // Threads still running are measured up to this moment; ended ones keep the value from
    // endThread.
    if (isSet(t->start)) t->elapsed = usecBetween(t->start, now_);
  }

  char started[32] = "";
  time_t secs = reportStart_.tv_sec;
  ctime_r(&secs, started);  // ends in a newline of its own
  fputs(kDivider, report_);
  fprintf(report_, "KVR Client final instrumentation statistics: %s\nInstrumentation class: %s\n",
          started, className(c));
  fprintf(report_, "Completion status: %s\n", completionText(error_));
  fputs(kDivider, report_);

  for (threadList* t = threads_; t != nullptr;) {
    // Read before removeEntry frees t.
    threadList* next = t->next;
    if (t->iclass == c) {
      reportEntry(t);
      removeEntry(t);
    }
    t = next;
  }
  fputs(kDivider, report_);

  // Unassigned entries and the kept lines wait for the last active class to stop, because another
  // class may still claim such an entry.
  if (active_.load(std::memory_order_relaxed) != 0) return;
  while (threads_ != nullptr) {
    fprintf(report_, "No instrumented class associated with thread %lu\n",
            tidNumber(threads_->tid));
    removeEntry(threads_);
  }
  for (uint16_t i = 0; i < miscCount_; i++) {
    fputs(misc_[i], report_);
    dsFree(misc_[i]);
  }
  // The pointer array and its capacity are kept for the next report.
  miscCount_ = 0;
}

void instrObject::addMiscData(char* line) {
  if (!(TEST_INSTRUMENT.set && TEST_INSTRUMENT.value != 0) || line == nullptr) return;
  if (lock_ == nullptr) return;  // never opened: nothing would print it
  pkMutexGuard g(lock_);
  if (miscCount_ == miscCapacity_) {
    // Keeps the 16-bit capacity from wrapping. It grows in steps of 100 up to 65500; once that is
    // full, further lines are dropped.
    if (miscCapacity_ > UINT16_MAX - kMiscGrowth) return;
    uint16_t cap = static_cast<uint16_t>(miscCapacity_ + kMiscGrowth);
    auto* grown = static_cast<char**>(dsRealloc(misc_, cap * sizeof(char*)));
    if (grown == nullptr) return;
    // Assigned only on success, so a failed growth does not lose the pointer to the lines already
    // held.
    misc_ = grown;
    miscCapacity_ = cap;
  }
  size_t n = strlen(line) + 1;
  auto* copy = static_cast<char*>(dsMalloc(n));
  if (copy == nullptr) return;
  memcpy(copy, line, n);
  misc_[miscCount_++] = copy;
}

// Not tied to an active class or to suspension, so text is still written after the engine has
// suspended itself. It goes out as given, with no newline added.
void instrObject::writeToReport(char* text) {
  if (enabled_.load(std::memory_order_relaxed) == 0 || text == nullptr) return;
  pkMutexGuard g(lock_);
  fputs(text, report_);
}
