// MutexDesc: an owner-aware mutex over the POSIX wrappers.
#include "common/unx/pkmutex.h"

#include <cstdlib>

#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "pkmutex.cpp";

namespace {

// Other threads read the owner without the lock, only to compare it with
// their own id; relaxed atomic access keeps those reads well defined.
psThreadId_t ownerOf(const MutexDesc* md) { return __atomic_load_n(&md->owner, __ATOMIC_RELAXED); }
void setOwner(MutexDesc* md, psThreadId_t t) { __atomic_store_n(&md->owner, t, __ATOMIC_RELAXED); }
bool callerOwns(const MutexDesc* md) {
  psThreadId_t o = ownerOf(md);
  return o != 0 && pthread_equal(o, pthread_self());
}

}  // namespace

MutexDesc* pkCreateMutex() {
  // Zero-filled: owner 0, count 0. The descriptor comes from the C heap, not
  // the tagged allocator, because the allocator itself locks through this layer.
  MutexDesc* md = static_cast<MutexDesc*>(calloc(1, sizeof(MutexDesc)));
  if (md == nullptr) return nullptr;
  int rc = psMutexInit(&md->mutex, nullptr);
  if (rc != 0) {
    TRLOG(TR_GENERAL, "Create Mutex failed: %d.\n", rc);
    free(md);
    return nullptr;
  }
  return md;
}

int pkAcquireMutex(MutexDesc* md) {
  if (md == nullptr) return -1;
  // The plain lock is not re-entrant: the owner taking it again would wait on
  // itself for ever, so that is reported as the deadlock it is. Only while
  // the locks are real; otherwise the lock does nothing and cannot hang.
  int rc = (!bIsSingleThread && !bInSignalExit && callerOwns(md)) ? RC_DEADLOCK
                                                                  : psMutexLock(&md->mutex);
  if (rc != 0) {
    TRLOG(TR_GENERAL, "Acquire Mutex failed: invalid mutex.\n");
    return rc;
  }
  setOwner(md, pthread_self());
  return 0;
}

int pkAcquireMutexNested(MutexDesc* md) {
  if (md == nullptr) return -1;
  if (callerOwns(md)) {
    md->nestCount++;
    return 0;
  }
  int rc = psMutexLock(&md->mutex);
  if (rc != 0) {
    TRLOG(TR_GENERAL, "Acquire Mutex failed.\n");
    return rc;
  }
  md->nestCount = 1;
  setOwner(md, pthread_self());
  return 0;
}

int pkTryMutex(MutexDesc* md) {
  if (md == nullptr) return -1;
  int rc = psMutexTryLock(&md->mutex);
  if (rc == 0)
    setOwner(md, pthread_self());
  else if (rc == -1)
    TRLOG(TR_GENERAL, "Acquire Mutex failed: .\n");
  return rc;
}

int pkTryMutexNested(MutexDesc* md) {
  if (md == nullptr) return -1;
  if (callerOwns(md)) {
    md->nestCount++;
    return 0;
  }
  int rc = psMutexTryLock(&md->mutex);
  if (rc == 0) {
    md->nestCount = 1;
    setOwner(md, pthread_self());
  } else if (rc == -1) {
    TRLOG(TR_GENERAL, "Try Mutex failed: .\n");
  }
  return rc;
}

int pkReleaseMutex(MutexDesc* md) {
  if (md == nullptr || !callerOwns(md)) return 0;
  md->nestCount = 0;
  setOwner(md, 0);
  int rc = psMutexUnlock(&md->mutex);
  if (rc != 0) TRLOG(TR_GENERAL, "Release Mutex failed: %d.\n", rc);
  return rc;
}

int pkReleaseMutexNested(MutexDesc* md) {
  if (md == nullptr || !callerOwns(md)) return 0;
  // A count of 0 means the owner took it through pkAcquireMutex or
  // pkTryMutex: that single hold ends here too instead of wrapping the count.
  if (md->nestCount > 1) {
    md->nestCount--;
    return 0;
  }
  return pkReleaseMutex(md);
}

int pkDoIhaveMutex(MutexDesc* md) {
  if (md == nullptr) return 0;
  if (callerOwns(md)) return 1;
  if (TR_THREAD) {
    psThreadId_t o = ownerOf(md);
    if (o != 0)
      TRACE(TR_THREAD, "Mutex held by thread %lu (%lx)\n", static_cast<unsigned long>(o),
            static_cast<unsigned long>(o));
    else
      TRACE(TR_THREAD, "Mutex held by no thread.\n");
  }
  return 0;
}

int pkDestroyMutex(MutexDesc* md) {
  if (md == nullptr) return 0;
  int rc = psMutexDestroy(&md->mutex);
  if (rc != 0) TRLOG(TR_GENERAL, "Destroy Mutex failed: %d.\n", rc);
  free(md);
  return rc;
}

void pkDestroyAllMutex() { psDestroyAllMutex(); }

// ---- Guards ----

pkMutexGuard::pkMutexGuard(MutexDesc* md) : md_(md), rc_(pkAcquireMutex(md)), held_(rc_ == 0) {}

pkMutexGuard::pkMutexGuard(pthread_mutex_t* m)
    : posix_(m), rc_(m ? psMutexLock(m) : -1), held_(rc_ == 0) {}

pkMutexGuard::pkMutexGuard(int (*lock)(), int (*unlock)())
    : unlock_(unlock), rc_(lock ? lock() : -1), held_(rc_ == 0) {}

void pkMutexGuard::release() {
  if (!held_) return;
  held_ = false;
  if (md_ != nullptr)
    pkReleaseMutex(md_);
  else if (posix_ != nullptr)
    psMutexUnlock(posix_);
  else if (unlock_ != nullptr)
    unlock_();
}
