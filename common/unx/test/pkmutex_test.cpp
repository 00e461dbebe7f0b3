/*
 * Exercises the owner-tracking mutex, its nested variant and the scope guards, mostly by asking
 * from a second thread whether the lock is really free. The fixture gives each test a new mutex in
 * multi-thread mode and puts the process-wide mode and signal flags back afterwards. Return codes
 * alone are not enough, because several calls answer 0 without changing anything, so the tests
 * also look at the recorded owner, the nesting count or the underlying POSIX mutex.
 */
#include "common/unx/pkmutex.h"

#include <errno.h>

#include <thread>

#include <gtest/gtest.h>

#include "common/testsupport/sanitizers.h"
#include "common/testsupport/threadutil.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::onOtherThread;

// Another thread's try: 0 means it got the lock (and gave it back).
int otherTry(MutexDesc* md) {
  return onOtherThread([md] {
    // Try and release have to run in the same thread, since a release by a thread that is not the
    // owner leaves the lock taken.
    int rc = pkTryMutex(md);
    if (rc == 0) pkReleaseMutex(md);
    return rc;
  });
}

// Multi-thread mode for each test, restored afterwards.
class MutexDescTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both flags are global to the process, so they are saved before the mode is changed;
    // otherwise one test's mode would leak into the next.
    savedSingle_ = bIsSingleThread.load();
    savedSignal_ = bInSignalExit.load();
    psSetThreadMode(1);
    md_ = pkCreateMutex();
    ASSERT_NE(md_, nullptr);
  }
  void TearDown() override {
    // The flags are cleared before the cleanup because a test may have left single-thread or
    // shutdown mode on, in which the mutex calls do not touch the real lock. The saved values go
    // back only after the destroy.
    bInSignalExit.store(0);
    bIsSingleThread.store(0);
    // Leave the lock free whatever the test did (taken here if it was free),
    // then destroy it for real.
    pthread_mutex_trylock(&md_->mutex);
    pthread_mutex_unlock(&md_->mutex);
    EXPECT_EQ(pkDestroyMutex(md_), 0);
    bIsSingleThread.store(savedSingle_);
    bInSignalExit.store(savedSignal_);
  }
  MutexDesc* md_ = nullptr;
  unsigned savedSingle_ = 1;
  int savedSignal_ = 0;
};

TEST_F(MutexDescTest, CreatedFree) {
  EXPECT_EQ(md_->owner, psThreadId_t(0));
  EXPECT_EQ(md_->nestCount, 0u);
  EXPECT_EQ(pkDoIhaveMutex(md_), 0);
}

TEST_F(MutexDescTest, NullDescriptor) {
  // Acquire alone reports a missing descriptor; the other three answer 0, as if there were nothing
  // to do.
  EXPECT_EQ(pkAcquireMutex(nullptr), -1);
  EXPECT_EQ(pkDestroyMutex(nullptr), 0);
  EXPECT_EQ(pkReleaseMutex(nullptr), 0);
  EXPECT_EQ(pkDoIhaveMutex(nullptr), 0);
}

TEST_F(MutexDescTest, AcquireRecordsOwnerAndTryByOtherIsBusy) {
  ASSERT_EQ(pkAcquireMutex(md_), 0);
  EXPECT_TRUE(pthread_equal(md_->owner, pthread_self()));
  EXPECT_EQ(pkDoIhaveMutex(md_), 1);
  EXPECT_EQ(onOtherThread([this] { return pkDoIhaveMutex(md_); }), 0);
  EXPECT_EQ(otherTry(md_), RC_MUTEX_BUSY);
  // The nested try must fail for a stranger as well: nesting counts holds of the owning thread
  // only.
  EXPECT_EQ(onOtherThread([this] { return pkTryMutexNested(md_); }), RC_MUTEX_BUSY);
  EXPECT_TRUE(pthread_equal(md_->owner, pthread_self())) << "a failed try changed the owner";
  EXPECT_EQ(pkReleaseMutex(md_), 0);
  EXPECT_EQ(md_->owner, psThreadId_t(0));
  EXPECT_EQ(otherTry(md_), 0);
}

TEST_F(MutexDescTest, TryOnFreeMutexTakesIt) {
  ASSERT_EQ(pkTryMutex(md_), 0);
  EXPECT_EQ(pkDoIhaveMutex(md_), 1);
  EXPECT_EQ(otherTry(md_), RC_MUTEX_BUSY);
  EXPECT_EQ(pkReleaseMutex(md_), 0);
}

TEST_F(MutexDescTest, ReleaseByNonOwnerChangesNothing) {
  ASSERT_EQ(pkAcquireMutex(md_), 0);
  // A refused release still returns 0, so the refusal has to be read from the unchanged owner and
  // from another thread's busy try.
  EXPECT_EQ(onOtherThread([this] { return pkReleaseMutex(md_); }), 0);
  EXPECT_EQ(onOtherThread([this] { return pkReleaseMutexNested(md_); }), 0);
  EXPECT_TRUE(pthread_equal(md_->owner, pthread_self()));
  EXPECT_EQ(otherTry(md_), RC_MUTEX_BUSY);
  EXPECT_EQ(pkReleaseMutex(md_), 0);
  // Releasing a free mutex is a non-owner release too.
  EXPECT_EQ(pkReleaseMutex(md_), 0);
  EXPECT_EQ(otherTry(md_), 0);
}

TEST_F(MutexDescTest, NestedHoldsNeedAsManyReleases) {
  using Acquire = int (*)(MutexDesc*);
  // Both ways of taking a nested hold go through the same steps. The second round depends on the
  // first having left the mutex free with a count of 0.
  for (Acquire acquire : {Acquire(pkAcquireMutexNested), Acquire(pkTryMutexNested)}) {
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(acquire(md_), 0);
      EXPECT_EQ(md_->nestCount, unsigned(i));
    }
    // Three holds need three releases: the first two leave counts of 2 and 1 with the lock still
    // taken, and the one after the loop frees it.
    for (int left = 2; left >= 1; --left) {
      EXPECT_EQ(pkReleaseMutexNested(md_), 0);
      EXPECT_EQ(md_->nestCount, unsigned(left));
      EXPECT_EQ(otherTry(md_), RC_MUTEX_BUSY) << "released after " << 3 - left;
    }
    EXPECT_EQ(pkReleaseMutexNested(md_), 0);
    EXPECT_EQ(md_->owner, psThreadId_t(0));
    EXPECT_EQ(md_->nestCount, 0u);
    EXPECT_EQ(otherTry(md_), 0);
  }
}

TEST_F(MutexDescTest, NestedReleaseOfPlainHoldUnlocks) {
  // A count of 0 must not wrap around and keep the lock for ever.
  ASSERT_EQ(pkAcquireMutex(md_), 0);
  EXPECT_EQ(pkReleaseMutexNested(md_), 0);
  EXPECT_EQ(md_->owner, psThreadId_t(0));
  EXPECT_EQ(otherTry(md_), 0);
}

TEST_F(MutexDescTest, OwnerTakingPlainLockAgainIsDeadlock) {
  ASSERT_EQ(pkAcquireMutex(md_), 0);
  // A plain second acquire by the owner returns an error instead of blocking for ever. It adds no
  // hold, so the single release below is enough to free the lock.
  EXPECT_EQ(pkAcquireMutex(md_), RC_DEADLOCK);
  // A plain try answers busy even to the owner; only the nested calls let it in again.
  EXPECT_EQ(pkTryMutex(md_), RC_MUTEX_BUSY);
  EXPECT_TRUE(pthread_equal(md_->owner, pthread_self()));
  EXPECT_EQ(pkReleaseMutex(md_), 0);
  EXPECT_EQ(otherTry(md_), 0);
}

TEST_F(MutexDescTest, OtherThreadWaitsForRelease) {
  ASSERT_EQ(pkAcquireMutex(md_), 0);
  // Atomic because the waiting thread writes it while this one reads it before the join.
  std::atomic<bool> got{false};
  std::thread t([&] {
    EXPECT_EQ(pkAcquireMutex(md_), 0);
    got = true;
    EXPECT_EQ(pkReleaseMutex(md_), 0);
  });
  // The pause gives the other thread time to reach the lock. If it starts late, the check below
  // still passes, so a slow machine cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  EXPECT_EQ(pkReleaseMutex(md_), 0);
  t.join();
  EXPECT_TRUE(got.load());
}

TEST_F(MutexDescTest, SingleThreadModeNeverTouchesTheLock) {
  psSetThreadMode(0);
  EXPECT_EQ(pkAcquireMutex(md_), 0);
  EXPECT_EQ(pkAcquireMutex(md_), 0);
  EXPECT_EQ(pkTryMutex(md_), 0);
  // Two acquires and a try came before this one; had any of them taken the lock, another thread
  // would get busy here.
  EXPECT_EQ(onOtherThread([this] { return pkTryMutex(md_); }), 0);
  // Going straight to the POSIX mutex bypasses the mode check and shows its true state.
  EXPECT_EQ(pthread_mutex_trylock(&md_->mutex), 0) << "the lock was taken for real";
  pthread_mutex_unlock(&md_->mutex);
}

TEST_F(MutexDescTest, AfterShutdownSignalHeldLockDoesNotBlock) {
  SKIP_UNDER_THREAD_CHECKER("it misuses a lock on purpose, which the checker reports");
  ASSERT_EQ(onOtherThread([this] { return pkAcquireMutex(md_); }), 0);  // never released
  psSetGlobalInSignal();
  // After the signal, acquire reports success without owning the lock, so 0 no longer means
  // exclusive access; the EBUSY below shows that the first thread's hold is still there.
  EXPECT_EQ(pkAcquireMutex(md_), 0);
  EXPECT_EQ(pkReleaseMutex(md_), 0);
  EXPECT_EQ(pthread_mutex_trylock(&md_->mutex), EBUSY) << "still held underneath";
}

TEST_F(MutexDescTest, CreatedInSingleThreadModeWorksInMultiThreadMode) {
  // The POSIX mutex must be initialised even while locking is switched off, because a descriptor
  // made early is used for real once the mode changes.
  psSetThreadMode(0);
  MutexDesc* early = pkCreateMutex();
  ASSERT_NE(early, nullptr);
  psSetThreadMode(1);
  ASSERT_EQ(pkAcquireMutex(early), 0);
  EXPECT_EQ(otherTry(early), RC_MUTEX_BUSY);
  EXPECT_EQ(pkReleaseMutex(early), 0);
  EXPECT_EQ(pkDestroyMutex(early), 0);
}

TEST_F(MutexDescTest, DestroyHeldMutexReportsAndFrees) {
  SKIP_UNDER_THREAD_CHECKER("it misuses a lock on purpose, which the checker reports");
  MutexDesc* held = pkCreateMutex();
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(pkAcquireMutex(held), 0);
  // The descriptor is gone despite the non-zero result, so it must not be used or destroyed again.
  // The fixture's own mutex is a different one and is not affected.
  EXPECT_EQ(pkDestroyMutex(held), EBUSY);  // freed anyway: the leak checker tells otherwise
}

// ---- Guards ----

int fnLocks = 0;
int fnUnlocks = 0;
// Refuses with a code a guard must take as "not held", and counts the call so that the test can
// tell one attempt from none.
int failingLock() {
  ++fnLocks;
  return RC_DEADLOCK;
}
int countingUnlock() {
  ++fnUnlocks;
  return 0;
}

// A guard whose acquire fails (the caller holds the lock already) releases
// nothing: the outer hold stays, so another thread still finds it busy.
TEST_F(MutexDescTest, GuardWhoseAcquireFailsLeavesTheOuterHold) {
  ASSERT_EQ(pkAcquireMutex(md_), 0);
  {
    pkMutexGuard inner(md_);
    EXPECT_EQ(inner.rc(), RC_DEADLOCK);
    EXPECT_FALSE(inner.held());
  }
  EXPECT_EQ(pkDoIhaveMutex(md_), 1);
  EXPECT_EQ(otherTry(md_), RC_MUTEX_BUSY);
  EXPECT_EQ(pkReleaseMutex(md_), 0);

  // A POSIX mutex that reports the second lock as a deadlock.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t m;
  ASSERT_EQ(psMutexInit(&m, &attr), 0);
  pthread_mutexattr_destroy(&attr);
  ASSERT_EQ(psMutexLock(&m), 0);
  {
    // An error-checking mutex answers a second lock by its owner with EDEADLK, which reaches the
    // guard as RC_DEADLOCK.
    pkMutexGuard inner(&m);
    EXPECT_EQ(inner.rc(), RC_DEADLOCK);
  }
  // Had the inner guard unlocked on its way out, this try would succeed.
  EXPECT_EQ(onOtherThread([&] { return psMutexTryLock(&m); }), RC_MUTEX_BUSY);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexDestroy(&m), 0);

  fnLocks = fnUnlocks = 0;
  { pkMutexGuard inner(failingLock, countingUnlock); }
  EXPECT_EQ(fnLocks, 1);
  EXPECT_EQ(fnUnlocks, 0);
}

TEST_F(MutexDescTest, GuardsReleaseWhatTheyTook) {
  {
    pkMutexGuard g(md_);
    EXPECT_TRUE(g.held());
    EXPECT_EQ(otherTry(md_), RC_MUTEX_BUSY);
    // An early release frees the lock at once, not at the end of the scope, as the other thread's
    // try shows.
    g.release();
    EXPECT_EQ(otherTry(md_), 0);
  }
  EXPECT_EQ(pkDoIhaveMutex(md_), 0);
  {
    // The nesting count goes from 1 to 2 with the inner guard, back to 1 when that ends, and to 0
    // with the outer one.
    pkMutexNestedGuard outer(md_);
    {
      pkMutexNestedGuard inner(md_);
      EXPECT_TRUE(inner.held());
    }
    EXPECT_EQ(pkDoIhaveMutex(md_), 1);  // the inner guard gave back only its own hold
  }
  EXPECT_EQ(otherTry(md_), 0);
  pkMutexNestedGuard none(nullptr);
  EXPECT_FALSE(none.held());
  // The cast selects the descriptor constructor; a bare nullptr would fit the pthread_mutex_t one
  // equally well.
  pkMutexGuard plainNone(static_cast<MutexDesc*>(nullptr));
  EXPECT_FALSE(plainNone.held());
}

}  // namespace
