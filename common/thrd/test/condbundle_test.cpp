/*
 * Checks the condition bundle: a mutex, a condition and a posted flag that are used together. The
 * fixture builds a fresh bundle in multi-thread mode for each test and puts the process-wide mode
 * flags back afterwards. Most tests follow the protocol a caller must keep: acquire the mutex,
 * wait, find the mutex still owned, release it. Timed waits are checked only against a lower
 * bound, so a slow machine cannot fail them.
 */
#include "common/thrd/condbundle.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/testsupport/threadutil.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::Clock;
using testsupport::msSince;

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSingle_ = bIsSingleThread.load();
    savedSignal_ = bInSignalExit.load();
    psSetThreadMode(1);
    ASSERT_EQ(pkInitCb(&cb_, 0), 0);
  }
  // psDestroyCondition destroys nothing while bInSignalExit is set, and SingleThreadModeTimedWait
  // leaves single-thread mode on. Both flags are therefore cleared before the delete, and the
  // saved values return only after it.
  void TearDown() override {
    bInSignalExit.store(0);
    bIsSingleThread.store(0);
    EXPECT_EQ(pkDeleteCb(&cb_), 0);
    bIsSingleThread.store(savedSingle_);
    bInSignalExit.store(savedSignal_);
  }
  conditionBundle cb_;
  unsigned savedSingle_ = 1;
  int savedSignal_ = 0;
};

TEST_F(BundleTest, InitialisedUnposted) {
  EXPECT_EQ(cb_.posted, 0);
  ASSERT_NE(cb_.mutex, nullptr);
  EXPECT_EQ(cb_.mutex->owner, psThreadId_t(0));
  EXPECT_EQ(pkDeleteCb(nullptr), 0);
}

// A post that comes before the wait is not lost: the flag stays 1, and both waits return with the
// mutex still owned.
TEST_F(BundleTest, PostedBundleReturnsAtOnce) {
  ASSERT_EQ(pkPostCb(&cb_), 0);
  EXPECT_EQ(cb_.posted, 1);
  EXPECT_EQ(cb_.mutex->owner, psThreadId_t(0)) << "post must release the mutex";
  ASSERT_EQ(pkAcquireMutex(cb_.mutex), 0);
  EXPECT_EQ(pkWaitCb(&cb_), 0);
  // A long deadline: only returning at once lets the test finish.
  EXPECT_EQ(pkTimedWaitCb(&cb_, 600000), 0);
  EXPECT_EQ(pkDoIhaveMutex(cb_.mutex), 1);
  EXPECT_EQ(pkReleaseMutex(cb_.mutex), 0);
}

TEST_F(BundleTest, UnpostedTimedWaitExpiresAtDeadline) {
  // 0 gives a deadline that has already passed. In deadlineAfter, 1250 splits into 1 s and 250 ms,
  // while 999 nearly always carries: 500,000,000 ns plus 999,000,000 ns becomes one more second
  // and 499,000,000 ns.
  for (int ms : {0, 10, 999, 1250}) {
    ASSERT_EQ(pkAcquireMutex(cb_.mutex), 0);
    auto t0 = Clock::now();
    EXPECT_EQ(pkTimedWaitCb(&cb_, ms), RC_TIMED_OUT) << ms;
    EXPECT_GE(msSince(t0), ms);
    EXPECT_EQ(pkDoIhaveMutex(cb_.mutex), 1) << "owner again after the wait";
    EXPECT_EQ(pkReleaseMutex(cb_.mutex), 0);
  }
}

TEST_F(BundleTest, WaitWithoutHoldingMutexFails) {
  EXPECT_EQ(pkWaitCb(&cb_), -1);
  EXPECT_EQ(pkTimedWaitCb(&cb_, 10), -1);
  ASSERT_EQ(pkAcquireMutex(cb_.mutex), 0);
  // The mutex is held now, but by the main thread; a wait must check the owner, not merely that
  // somebody holds it.
  std::thread([this] {
    EXPECT_EQ(pkWaitCb(&cb_), -1);
    EXPECT_EQ(pkTimedWaitCb(&cb_, 10), -1);
  }).join();
  EXPECT_EQ(pkReleaseMutex(cb_.mutex), 0);
}

// A waiter wakes for the post of another thread, which can take the bundle's
// mutex while the waiter sleeps.
TEST_F(BundleTest, PostFromOtherThreadWakesWaiter) {
  using Wait = int (*)(conditionBundle*);
  const Wait waits[] = {pkWaitCb, [](conditionBundle* cb) { return pkTimedWaitCb(cb, 600000); }};
  for (Wait wait : waits) {
    // The post of the first round leaves the flag at 1, which would end the second wait without
    // any wake-up.
    cb_.posted = 0;
    ASSERT_EQ(pkAcquireMutex(cb_.mutex), 0);
    std::thread poster([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(pkPostCb(&cb_), 0);
    });
    EXPECT_EQ(wait(&cb_), 0);
    EXPECT_EQ(cb_.posted, 1);
    EXPECT_EQ(pkDoIhaveMutex(cb_.mutex), 1);
    EXPECT_EQ(pkReleaseMutex(cb_.mutex), 0);
    poster.join();
  }
}

// Signals that come without a post (as spurious wake-ups do) never end a wait.
TEST_F(BundleTest, WakeWithoutPostKeepsWaiting) {
  // Signals about every 5 ms until stopped, so the 300 ms wait below is woken many times and must
  // keep its first deadline.
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    while (!stop) {
      if (pkAcquireMutex(cb_.mutex) == 0) {
        psSignalCondition(&cb_.cond);
        pkReleaseMutex(cb_.mutex);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_EQ(pkAcquireMutex(cb_.mutex), 0);
  auto t0 = Clock::now();
  EXPECT_EQ(pkTimedWaitCb(&cb_, 300), RC_TIMED_OUT);
  EXPECT_GE(msSince(t0), 300);
  EXPECT_EQ(pkReleaseMutex(cb_.mutex), 0);

  std::thread poster([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pkPostCb(&cb_);
  });
  ASSERT_EQ(pkAcquireMutex(cb_.mutex), 0);
  EXPECT_EQ(pkWaitCb(&cb_), 0);
  EXPECT_EQ(cb_.posted, 1) << "the untimed wait ended before the post";
  EXPECT_EQ(pkReleaseMutex(cb_.mutex), 0);
  poster.join();
  stop = true;
  waker.join();
}

// The wait has to give back both levels of the hold and restore the count of 2, or the two
// releases would not balance.
TEST_F(BundleTest, NestedHoldSurvivesWait) {
  ASSERT_EQ(pkAcquireMutexNested(cb_.mutex), 0);
  ASSERT_EQ(pkAcquireMutexNested(cb_.mutex), 0);
  EXPECT_EQ(pkTimedWaitCb(&cb_, 5), RC_TIMED_OUT);
  EXPECT_EQ(cb_.mutex->nestCount, 2u);
  EXPECT_EQ(pkReleaseMutexNested(cb_.mutex), 0);
  EXPECT_EQ(pkReleaseMutexNested(cb_.mutex), 0);
  EXPECT_EQ(cb_.mutex->owner, psThreadId_t(0));
}

TEST_F(BundleTest, SingleThreadModeTimedWait) {
  psSetThreadMode(0);
  ASSERT_EQ(pkAcquireMutex(cb_.mutex), 0);
  auto t0 = Clock::now();
  EXPECT_EQ(pkTimedWaitCb(&cb_, 20), RC_TIMED_OUT);
  EXPECT_GE(msSince(t0), 20);
  EXPECT_EQ(pkReleaseMutex(cb_.mutex), 0);
  EXPECT_EQ(pkPostCb(&cb_), 0);
  ASSERT_EQ(pkAcquireMutex(cb_.mutex), 0);
  EXPECT_EQ(pkWaitCb(&cb_), 0);
  EXPECT_EQ(pkReleaseMutex(cb_.mutex), 0);
}

}  // namespace
