#include "common/ut/perfcnt.h"

#include <cstring>

#include <gtest/gtest.h>

#include "common/ut/dstimer.h"

namespace {

long fakeNow = 1000;
long fakeClock() { return fakeNow; }

struct PerfCounters : ::testing::Test {
  void SetUp() override {
    fakeNow = 1000;
    dsTimerSetClock(fakeClock);
  }
  void TearDown() override { dsTimerSetClock(nullptr); }
};

// This platform counts nothing: the record is cleared and stays inactive, and
// neither report nor clean-up touches it.
TEST_F(PerfCounters, StaysInactiveOnThisPlatform) {
  PerformanceCounterData_t d;
  memset(&d, 0x5a, sizeof d);
  EXPECT_EQ(initPerformanceCounterData(&d), 0);
  EXPECT_EQ(d.active, 0);
  EXPECT_EQ(d.timer, nullptr);
  EXPECT_EQ(d.bytes, 0u);
  EXPECT_EQ(d.rates[5], 0.0);

  d.bytes = 100;
  fakeNow = 1010;
  reportPerformanceCounterData(&d);
  EXPECT_EQ(d.rates[0], 0.0);
  cleanupPerformanceCounterData(&d);
  EXPECT_EQ(d.bytes, 100u);

  initPerformanceCounterData(nullptr);
  reportPerformanceCounterData(nullptr);
  cleanupPerformanceCounterData(nullptr);
}

// An active record (as a platform with counters makes it): rates are per whole
// second of the timer, none before the first second, and clean-up ends it.
TEST_F(PerfCounters, ActiveRecordReportsRatesPerSecond) {
  PerformanceCounterData_t d = {};
  d.timer = dsCreateTimer();
  ASSERT_NE(d.timer, nullptr);
  d.active = 1;
  d.bytes = 4000;
  d.preCompressBytes = 8000;
  d.objects = 2;
  d.count32 = 6;
  d.count64[0] = 40;
  d.count64[1] = 1;

  reportPerformanceCounterData(&d);  // no whole second yet: no division
  for (double r : d.rates) EXPECT_EQ(r, 0.0);

  fakeNow = 1004;
  reportPerformanceCounterData(&d);
  const double want[PERFCNT_RATES] = {1000, 2000, 0.5, 1.5, 10, 0.25};
  for (unsigned i = 0; i < PERFCNT_RATES; ++i) EXPECT_DOUBLE_EQ(d.rates[i], want[i]) << i;

  cleanupPerformanceCounterData(&d);
  EXPECT_EQ(d.active, 0);
  EXPECT_EQ(d.timer, nullptr);
  cleanupPerformanceCounterData(&d);  // a second clean-up does nothing
}

}  // namespace
