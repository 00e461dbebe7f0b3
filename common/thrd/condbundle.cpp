// conditionBundle: a condition variable with its own MutexDesc and posted flag.
#include "common/thrd/condbundle.h"

#include "common/unx/trseam.h"

static const char trSrcFile[] = "condbundle.cpp";

namespace {

bool callerOwns(const MutexDesc* md) {
  psThreadId_t o = __atomic_load_n(&md->owner, __ATOMIC_RELAXED);
  return o != 0 && pthread_equal(o, pthread_self());
}

}  // namespace

int pkInitCb(conditionBundle* cb, int) {
  if (cb == nullptr) return -1;
  cb->posted = 0;
  cb->mutex = nullptr;
  if (psCreateCondition(&cb->cond) != 0) return 1;
  cb->mutex = pkCreateMutex();
  if (cb->mutex == nullptr) {
    psDestroyCondition(&cb->cond);
    return -1;
  }
  return 0;
}

int pkDeleteCb(conditionBundle* cb) {
  if (cb == nullptr) return 0;
  int rc = pkDestroyMutex(cb->mutex);
  cb->mutex = nullptr;
  rc |= psDestroyCondition(&cb->cond);
  return rc;
}

int pkPostCb(conditionBundle* cb) {
  if (cb == nullptr) return -1;
  int rc = pkAcquireMutex(cb->mutex);
  if (rc != 0) return rc;
  cb->posted = 1;
  rc = psSignalCondition(&cb->cond);
  pkReleaseMutex(cb->mutex);
  return rc;
}

namespace {

// The wait releases and retakes the POSIX mutex underneath the descriptor:
// while it sleeps the descriptor names no owner, and on return the caller is
// the owner again with its nesting count.
template <class Wait>
int waitOwned(conditionBundle* cb, Wait wait) {
  if (cb == nullptr || cb->mutex == nullptr || !callerOwns(cb->mutex)) {
    TRLOG(TR_GENERAL, "Mutex not held on condition wait.\n");
    return -1;
  }
  MutexDesc* md = cb->mutex;
  unsigned count = md->nestCount;
  __atomic_store_n(&md->owner, psThreadId_t(0), __ATOMIC_RELAXED);
  int rc = wait();
  md->nestCount = count;
  __atomic_store_n(&md->owner, pthread_self(), __ATOMIC_RELAXED);
  return rc;
}

}  // namespace

int pkWaitCb(conditionBundle* cb) {
  return waitOwned(cb, [cb] {
    int rc = 0;
    while (!cb->posted && rc == 0) rc = psWaitCondition(&cb->cond, &cb->mutex->mutex);
    return rc;
  });
}

int pkTimedWaitCb(conditionBundle* cb, int ms) {
  return waitOwned(
      cb, [cb, ms] { return psTimedWaitCondition(&cb->cond, &cb->mutex->mutex, ms, &cb->posted); });
}
