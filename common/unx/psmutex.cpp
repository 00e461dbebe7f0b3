// The process-wide lock primitives: thread identity, the thread mode's flags,
// the POSIX mutex wrappers.
#include "common/unx/psmutex.h"

#include <errno.h>
#include <sched.h>

#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "psmutex.cpp";

std::atomic<unsigned> bIsSingleThread{1};
std::atomic<int> bInSignalExit{0};

namespace {

// Set by the signal-waiting thread when the shutdown signal arrives.
std::atomic<int> shutdownSignalled{0};

// The lock wrappers are real only in multi-thread mode before the shutdown signal.
bool locksSkipped() { return bIsSingleThread.load() != 0 || bInSignalExit.load() != 0; }

}  // namespace

// ---- The shutdown signal ----

int getGlobalInSignal() { return (shutdownSignalled.load() || bInSignalExit.load()) ? 1 : 0; }

void psNoteShutdownSignal() { shutdownSignalled.store(1); }

void psSetGlobalInSignal(int on) {
  shutdownSignalled.store(on ? 1 : 0);
  bInSignalExit.store(on ? 1 : 0);
}

// ---- Thread identity ----

psThreadId_t psThreadSelf() { return pthread_self(); }

int psThreadEqual(psThreadId_t t1, psThreadId_t t2) { return pthread_equal(t1, t2); }

void psThreadYield() { sched_yield(); }

// ---- POSIX mutex wrappers ----

// Initialised in either mode: a mutex made before the switch to multi-thread
// mode must be a valid lock afterwards, and a condition wait in single-thread
// mode uses it too.
int psMutexInit(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) {
  return pthread_mutex_init(mutex, attr);
}

int psMutexDestroy(pthread_mutex_t* mutex) {
  if (locksSkipped()) return 0;
  return pthread_mutex_destroy(mutex);
}

int psMutexLock(pthread_mutex_t* mutex) {
  if (locksSkipped()) return 0;
  int rc = pthread_mutex_lock(mutex);
  if (rc == 0) return 0;
  if (rc == EDEADLK) {
    TRLOG(TR_THREAD, "psMutexLock: Deadlock condition\n");
    return RC_DEADLOCK;
  }
  TRLOG(TR_THREAD, "psMutexLock: rc = %d Out of memory\n", rc);
  return RC_NO_MEMORY;
}

int psMutexUnlock(pthread_mutex_t* mutex) {
  if (locksSkipped()) return 0;
  return pthread_mutex_unlock(mutex);
}

int psMutexTryLock(pthread_mutex_t* mutex) {
  if (locksSkipped()) return 0;
  int rc = pthread_mutex_trylock(mutex);
  if (rc == 0) return 0;
  if (rc == EBUSY) return RC_MUTEX_BUSY;
  return -1;
}

void psDestroyAllMutex() {}
