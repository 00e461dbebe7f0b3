// Portable thread layer over POSIX threads.
#include "common/thrd/psthread.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "common/thrd/instr.h"
#include "common/thrd/pktsd.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "psthread.cpp";

namespace {

// Set by the end signal's handler in the thread it ends; read by that thread.
thread_local volatile sig_atomic_t tEndRequested = 0;

// Written once by psSetThreadMode before other threads run; read by any thread.
std::atomic<psThreadId_t> mainThread{0};
std::atomic<pid_t> mainProcess{0};

// The record psAPIthreadCreate hands to the new thread; the thread frees it.
struct ApiStart {
  void* (*startFunc)(void*);
  void* arg;
};

// The thread may run, end and free the record before psThreadCreate returns:
// the record is the thread's from then on.
void apiStartFunc2(ApiStart* rec) {
  void* (*fn)(void*) = rec->startFunc;
  void* arg = rec->arg;
  free(rec);
  fn(arg);
}

void* apiStartFunc(void* p) {
  apiStartFunc2(static_cast<ApiStart*>(p));
  return nullptr;
}

timespec monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

// now + ms, with tv_nsec kept in [0, 1e9).
timespec deadlineAfter(int ms) {
  if (ms < 0) ms = 0;
  timespec ts = monotonicNow();
  long long nsec = ts.tv_nsec + static_cast<long long>(ms % 1000) * 1000000LL;
  ts.tv_sec += ms / 1000 + nsec / 1000000000LL;
  ts.tv_nsec = static_cast<long>(nsec % 1000000000LL);
  return ts;
}

// Sleeps to a monotonic deadline: a signal that interrupts the sleep does not
// shorten it, and a clock change does not stretch it. An end request cuts it
// short. The end signal is blocked while the request is tested and let in
// only for the wait itself (ppoll), so one that arrives between the test
// and the wait still ends the wait.
void sleepUntil(const timespec& until) {
  sigset_t endSignal, waitMask;
  sigemptyset(&endSignal);
  sigaddset(&endSignal, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &endSignal, &waitMask);
  for (;;) {
    if (tEndRequested) break;
    const timespec now = monotonicNow();
    if (now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec))
      break;
    timespec left;
    left.tv_sec = until.tv_sec - now.tv_sec;
    left.tv_nsec = until.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1000000000L;
    }
    ppoll(nullptr, 0, &left, &waitMask);
  }
  pthread_sigmask(SIG_SETMASK, &waitMask, nullptr);
}

}  // namespace

// ---- Thread mode ----

int psSetThreadMode(int multiThread) {
  if (multiThread) {
    mainThread.store(pthread_self());
    mainProcess.store(getpid());
    bIsSingleThread.store(0);
  } else {
    bIsSingleThread.store(1);
  }
  return 0;
}

int psIsMainThread() {
  if (bIsSingleThread.load()) return 1;
  return pthread_equal(pthread_self(), mainThread.load()) ? 1 : 0;
}

pid_t psGetMainPID() {
  if (bIsSingleThread.load()) return getpid();
  return mainProcess.load();
}

namespace {

// The process id, read once: the C library asks the kernel on every
// getpid(), and a restore names a temporary after it for every file. A
// forked child starts with it cleared and reads its own.
std::atomic<pid_t> cachedPid{0};

void forgetPidInChild() { cachedPid.store(0, std::memory_order_relaxed); }

}  // namespace

pid_t psGetPID() {
  // Registered before the first value is kept, so that no child can
  // inherit a kept value without the handler that clears it.
  static const bool registered = (pthread_atfork(nullptr, nullptr, forgetPidInChild), true);
  (void)registered;
  pid_t p = cachedPid.load(std::memory_order_relaxed);
  if (p == 0) {
    p = getpid();
    cachedPid.store(p, std::memory_order_relaxed);
  }
  return p;
}

pid_t psGetThreadTid() { return gettid(); }

uid_t psGetEffUid() { return geteuid(); }

int psProcessExists(pid_t pid) {
  if (pid <= 0) return 0;
  // Signal 0 checks for the process without sending anything; EPERM means
  // it exists but belongs to someone else.
  return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}

// ---- Thread creation ----

int psSetThreadStackSize(pthread_attr_t* attr, unsigned stackSize) {
  if (attr == nullptr) return RC_INVALID_PARM;
  int rc = pthread_attr_setstacksize(attr, stackSize);
  if (rc == 0)
    TRACE(TR_THREAD, "pthread_attr_setstacksize: new stacksize=%u\n", stackSize);
  else
    TRACE(TR_THREAD, "pthread_attr_setstacksize failed: errno=%d\n", rc);
  return rc;
}

int psSetThreadAttribs(pthread_attr_t*) { return 0; }

int psThread_attr_getdetachstate(const pthread_attr_t* attr, int* detachState) {
  return pthread_attr_getdetachstate(attr, detachState);
}

int psThreadCreate(ThreadCreate* tc) {
  if (tc == nullptr || tc->startFunc == nullptr) return RC_INVALID_PARM;

  // pthread_create needs somewhere to write the id even when the caller does
  // not want it.
  psThreadId_t localId = 0;
  psThreadId_t* idOut = tc->threadId ? tc->threadId : &localId;
  int rc;

  if (tc->attr != nullptr) {
    int state = 0;
    if (pthread_attr_getdetachstate(tc->attr, &state) == 0 && state == PTHREAD_CREATE_JOINABLE &&
        tc->detached != nullptr)
      *tc->detached = 0;
    psSetThreadAttribs(tc->attr);
    rc = pthread_create(idOut, tc->attr, tc->startFunc, tc->arg);
  } else {
    pthread_attr_t attr;
    rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (tc->stackSize != 0) psSetThreadStackSize(&attr, tc->stackSize);
    psSetThreadAttribs(&attr);
    rc = pthread_create(idOut, &attr, tc->startFunc, tc->arg);
    pthread_attr_destroy(&attr);
  }

  if (rc == 0) instrObj.newThread(*idOut);
  return rc;
}

int psAPIthreadCreate(ThreadCreate* tc, const char* threadName) {
  TRACE(TR_THREAD, "Starting thread %s\n", threadName ? threadName : "");
  if (tc == nullptr || tc->startFunc == nullptr) return RC_INVALID_PARM;

  // The request goes back to the caller as it came, from these copies: once
  // the thread is created the record is its own and may be gone already.
  void* (*const callerStart)(void*) = tc->startFunc;
  void* const callerArg = tc->arg;
  ApiStart* rec = static_cast<ApiStart*>(malloc(sizeof(ApiStart)));
  if (rec == nullptr) return -1;
  rec->startFunc = callerStart;
  rec->arg = callerArg;

  tc->startFunc = apiStartFunc;
  tc->arg = rec;
  int rc = psThreadCreate(tc);
  tc->startFunc = callerStart;
  tc->arg = callerArg;
  if (rc != 0) free(rec);
  return rc;
}

// ---- Thread operations ----

int psThreadHandleSelf(unsigned*) { return 0; }

void psThreadExit(void* result, unsigned) {
  TRACE(TR_THREAD, "Thread %lu exit called.\n", static_cast<unsigned long>(pthread_self()));
  instrObj.endThread(pthread_self());
  pkTSD_callCleanUps();
  pthread_exit(result);
}

int psThreadKill(psThreadId_t tid, unsigned) {
  // Id 0 names no thread; pthread_kill would dereference it.
  int rc = tid == 0 ? ESRCH : pthread_kill(tid, SIGUSR1);
  if (rc != 0)
    TRACE(TR_THREAD, "pthread_kill returned: %d, tid = %lu, (errno %d: reason %s)\n", rc,
          static_cast<unsigned long>(tid), rc, strerror(rc));
  return rc;
}

void psThreadNoteEndRequest() { tEndRequested = 1; }

int psThreadEndRequested() { return tEndRequested ? 1 : 0; }

void psSignalProcess(int request) {
  if (request == 1) {
    // psGetMainPID never gives 0, which kill would take as the whole group.
    kill(psGetMainPID(), SIGTERM);
  } else {
    TRACE(TR_THREAD, "Called with invalid signal (%d).\n", request);
  }
}

void psThreadDelay(int ms) {
  if (ms < 0) ms = 0;
  const bool traced = TR_THREAD_STATUS && ms >= 1000;
  if (traced)
    TRACE(TR_THREAD_STATUS, "Thread %lu delaying for %d milliseconds.\n",
          static_cast<unsigned long>(pthread_self()), ms);
  instrObj.beginCategory(instrSleep);
  sleepUntil(deadlineAfter(ms));
  instrObj.endCategory(instrSleep);
  if (traced)
    TRACE(TR_THREAD_STATUS, "Thread %lu awakened.\n", static_cast<unsigned long>(pthread_self()));
}

// ---- POSIX condition wrappers ----

namespace {

// In single-thread mode the lock wrappers leave the mutex untouched, but a
// condition wait needs the mutex held; the wait takes it for its own span.
struct SingleModeHold {
  pthread_mutex_t* held = nullptr;
  explicit SingleModeHold(pthread_mutex_t* m) {
    if (bIsSingleThread.load() && pthread_mutex_lock(m) == 0) held = m;
  }
  ~SingleModeHold() {
    if (held) pthread_mutex_unlock(held);
  }
};

}  // namespace

int psCreateCondition(pthread_cond_t* cond) {
  int rc = pthread_cond_init(cond, nullptr);
  if (rc != 0) TRLOG(TR_THREAD, "Create condition failed: %d.\n", rc);
  return rc;
}

int psWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  SingleModeHold hold(mutex);
  instrObj.beginCategory(instrThreadWait);
  int rc;
  do {
    rc = pthread_cond_wait(cond, mutex);
  } while (rc == EINTR);
  instrObj.endCategory(instrThreadWait);
  if (rc != 0) {
    TRLOG(TR_THREAD, "Condition wait failed: error %d\n", rc);
    return RC_UNEXPECTED;
  }
  return 0;
}

int psTimedWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex, int ms, volatile int* flag) {
  if (flag != nullptr && *flag) return 0;  // posted already: nothing to wait for
  SingleModeHold hold(mutex);
  // pthread_cond_clockwait measures against the clock it is given, whatever
  // clock the condition was created with.
  const timespec until = deadlineAfter(ms);
  int rc;
  for (;;) {
    rc = pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &until);
    if (rc == 0) {
      if (flag == nullptr || *flag) return 0;
      continue;  // woken without a post: wait again for the same deadline
    }
    if (rc == EINTR) continue;
    if (rc == ETIMEDOUT) return (flag != nullptr && *flag) ? 0 : RC_TIMED_OUT;
    return rc;
  }
}

int psSignalCondition(pthread_cond_t* cond) {
  int rc = pthread_cond_signal(cond);
  if (rc != 0) TRLOG(TR_THREAD, "Signal condition failed: %d.\n", rc);
  return rc;
}

int psDestroyCondition(pthread_cond_t* cond) {
  if (bInSignalExit.load()) return 0;
  int rc = pthread_cond_destroy(cond);
  while (rc == EBUSY) {
    pthread_cond_broadcast(cond);
    sched_yield();
    rc = pthread_cond_destroy(cond);
  }
  if (rc != 0) TRLOG(TR_THREAD, "Destroy condition failed: %d.\n", rc);
  return rc;
}
