#include "plugin/image/common/imgthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "plugin/image/common/imgint64.h"

namespace {

TEST(ImgMutex, ALockHeldTwiceIsADeadlock) {
  pthread_mutex_t m;
  ASSERT_EQ(psImgMutexInit(&m), 0);
  EXPECT_EQ(psImgMutexLock(&m), 0);
  EXPECT_EQ(psImgMutexLock(&m), 4156);
  psImgMutexUnlock(&m);
  psImgMutexDestroy(&m);

  ImgMutexDesc* d = imgCreateMutex();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(imgAcquireMutex(d), 0);
  EXPECT_EQ(imgAcquireMutex(d), 4156);
  EXPECT_EQ(imgReleaseMutex(d), 0);
  imgDestroyMutex(d);

  MutexObj g;
  EXPECT_EQ(g.psMutexLock(), 0);
  EXPECT_EQ(g.psMutexLock(), 936);
  g.psMutexUnlock();
}

TEST(ImgMutex, OnlyTheOwnerReleases) {
  ImgMutexDesc* d = imgCreateMutex();
  ASSERT_EQ(imgAcquireMutex(d), 0);
  std::thread other([&] { EXPECT_EQ(imgReleaseMutex(d), 0); });
  other.join();
  EXPECT_TRUE(imgOwnsMutex(d));  // the other thread's release did nothing
  EXPECT_EQ(imgReleaseMutex(d), 0);
  EXPECT_FALSE(imgOwnsMutex(d));
  imgDestroyMutex(d);
}

class Bundle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(imgInitCb(&b_), 0); }
  void TearDown() override { imgDeleteCb(&b_); }
  imgConditionBundle b_{};
};

TEST_F(Bundle, APostBeforeTheTimedWaitIsNotLost) {
  ASSERT_EQ(imgPostCb(&b_), 0);
  ASSERT_EQ(imgAcquireMutex(b_.desc), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(imgTimedWaitCb(&b_, 5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // The post was taken: the next wait waits.
  EXPECT_EQ(imgTimedWaitCb(&b_, 50), 4155);
  EXPECT_TRUE(imgOwnsMutex(b_.desc));
  imgReleaseMutex(b_.desc);
}

TEST_F(Bundle, APostWakesAWaiter) {
  ASSERT_EQ(imgAcquireMutex(b_.desc), 0);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    imgPostCb(&b_);
  });
  EXPECT_EQ(imgTimedWaitCb(&b_, 10000), 0);
  imgReleaseMutex(b_.desc);
  poster.join();
  ASSERT_EQ(imgAcquireMutex(b_.desc), 0);
  b_.posted = 1;
  EXPECT_EQ(imgWaitCb(&b_), 0);  // an untimed wait keeps the post
  EXPECT_EQ(b_.posted, 1);
  imgReleaseMutex(b_.desc);
}

TEST_F(Bundle, WaitsWithoutTheMutexAreRefused) {
  EXPECT_EQ(imgTimedWaitCb(&b_, 10), -1);
  EXPECT_EQ(imgWaitCb(&b_), -1);
}

TEST(DFcgQueue, InitialisedOnceAndCountsNeverBelowZero) {
  DFcgQueue q;
  EXPECT_EQ(q.GetBufSize(), 0);
  ASSERT_EQ(q.InitializeQueue(4096), 0);
  char* first = q.GetBufPtr(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(q.InitializeQueue(8192), 0);
  EXPECT_EQ(q.GetBufSize(), 4096);
  EXPECT_EQ(q.GetBufPtr(0), first);
  EXPECT_TRUE(q.isQueueEmpty());
  q.UpdNumAvailable(1);
  EXPECT_EQ(q.GetNumAvailable(), 0);
  q.UpdNumAvailable(0);
  q.UpdNumAvailable(0);
  q.UpdNumAvailable(1);
  EXPECT_EQ(q.GetNumAvailable(), 1);
  q.UpdBuffer("", 9);
  q.UpdBufLen(17, 9);
  EXPECT_EQ(q.GetBufLen(9), 17);
  EXPECT_EQ(q.GetBufPtr(10), nullptr);
  EXPECT_EQ(q.AcquireBufMutex(2), 0);
  EXPECT_EQ(q.AcquireBufMutex(2), 4156);
  EXPECT_EQ(q.ReleaseBufMutex(2), 0);
}

TEST(DFcgTimer, PopsOncePerIntervalAndNeverWithoutOne) {
  DFcgTimer t;
  EXPECT_FALSE(t.dsHasTimerPopped());  // not running
  t.dsStartTimer(0);
  EXPECT_FALSE(t.dsHasTimerPopped());
  t.dsStartTimer(3600);
  EXPECT_FALSE(t.dsHasTimerPopped());
  EXPECT_GT(t.dsTimeRemaining(), 3500);
  t.dsStopTimer();
  EXPECT_EQ(t.dsTimeRemaining(), 0);
  long h, m, s;
  DFcgTimer::dsFormatTime(3725, &h, &m, &s);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(s, 5);
}

TEST(ImgInt64, ArithmeticAndText) {
  char text[32];
  EXPECT_STREQ(dI64toCh({1, 0}, text, 10), "4294967296");
  EXPECT_STREQ(dI64toCh({0, 0}, text, 10), "0");
  EXPECT_STREQ(dI64toCh({0xffffffffu, 0xffffffffu}, text, 10), "18446744073709551615");
  EXPECT_EQ(dI64toCh({0, 1}, text, 16), nullptr);
  struct {
    const char* text;
    int base;
    uint64_t v;
  } reads[] = {{"12x4", 10, 0}, {"4294967296", 10, 4294967296ull}, {"ff", 16, 255}, {"", 10, 0}};
  for (const auto& r : reads) EXPECT_EQ(dTo64(dChtoI64(r.text, r.base)), r.v) << r.text;

  EXPECT_EQ(dTo64(dIncr64({0, 0xffffffffu}, 1)), 0x100000000ull);
  EXPECT_EQ(dTo64(dDecr64({1, 0}, 1)), 0xffffffffull);
  dsStruct64_t x = dMake64(1);
  dShiftL64(&x, 40);
  EXPECT_EQ(dTo64(x), 1ull << 40);
  dShiftR64(&x, 8);
  EXPECT_EQ(dTo64(x), 1ull << 32);
  int over = -1;
  EXPECT_EQ(dTo64(dMul64(dFrom64(1ull << 31), dFrom64(6), &over)), 6ull << 31);
  EXPECT_EQ(over, 0);
  dMul64(dFrom64(1ull << 63), dFrom64(2), &over);
  EXPECT_EQ(over, 1);
  dsStruct64_t rem;
  EXPECT_EQ(dTo64(dDiv64(dFrom64(1000000000007ull), dFrom64(1000), &rem)), 1000000000ull);
  EXPECT_EQ(dTo64(rem), 7u);
}

}  // namespace
