#include "common/ut/dstimer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unx/rcodes.h"

namespace {

// The timers read this clock while a test runs, so no test waits for real time.
long fakeNow = 1000;
long fakeClock() { return fakeNow; }

struct DsTimer : ::testing::Test {
  void SetUp() override {
    fakeNow = 1000;
    dsTimerSetClock(fakeClock);
  }
  void TearDown() override { dsTimerSetClock(nullptr); }
};

TEST_F(DsTimer, PopsEveryIntervalAndRestarts) {
  void* t = dsCreateTimer();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(dsHasTimerPopped(t), 0);  // not started
  EXPECT_EQ(dsTimeRemaining(t), 0);
  dsStartTimer(t, 5);
  fakeNow += 4;
  EXPECT_EQ(dsHasTimerPopped(t), 0);
  EXPECT_EQ(dsElapsedTime(t), 4);
  EXPECT_EQ(dsTimeRemaining(t), 1);
  fakeNow += 1;
  EXPECT_EQ(dsHasTimerPopped(t), 1);
  EXPECT_EQ(dsHasTimerPopped(t), 0);  // the period began again at the pop
  fakeNow += 4;
  EXPECT_EQ(dsHasTimerPopped(t), 0);
  fakeNow += 1;
  EXPECT_EQ(dsHasTimerPopped(t), 1);
  fakeNow += 50;
  EXPECT_EQ(dsTimeRemaining(t), 0);  // never below 0
  dsStopTimer(t);
  EXPECT_EQ(dsHasTimerPopped(t), 0);
  EXPECT_EQ(dsTimeRemaining(t), 0);
  dsDestroyTimer(t);
}

TEST_F(DsTimer, ZeroIntervalNeverPops) {
  void* t = dsCreateTimer();
  dsStartTimer(t, 0);
  fakeNow += 100000;
  EXPECT_EQ(dsHasTimerPopped(t), 0);
  EXPECT_EQ(dsTimeRemaining(t), 0);
  // Shortened below zero: 0, and never pops.
  dsStartTimer(t, 30);
  dsAdjustTime(t, -100);
  fakeNow += 100;
  EXPECT_EQ(dsHasTimerPopped(t), 0);
  dsAdjustTime(t, 10);
  EXPECT_EQ(dsTimeRemaining(t), 0);  // 10 s interval, 100 s gone
  EXPECT_EQ(dsHasTimerPopped(t), 1);
  dsDestroyTimer(t);
  // Null is no timer.
  EXPECT_EQ(dsHasTimerPopped(nullptr), 0);
  EXPECT_EQ(dsElapsedTime(nullptr), 0);
  EXPECT_EQ(dsTimeRemaining(nullptr), 0);
  dsDestroyTimer(nullptr);
}

TEST(DsTimerFormat, Cases) {
  struct Case {
    double seconds;
    unsigned h, m, s;
  } kCases[] = {
      {3725.9, 1, 2, 5}, {0, 0, 0, 0}, {59.99, 0, 0, 59}, {86399, 23, 59, 59}, {360000, 100, 0, 0}};
  for (const Case& c : kCases) {
    unsigned h = 9, m = 9, s = 9;
    dsFormatTime(c.seconds, &h, &m, &s);
    EXPECT_EQ(h, c.h) << c.seconds;
    EXPECT_EQ(m, c.m) << c.seconds;
    EXPECT_EQ(s, c.s) << c.seconds;
  }
}

TEST(DsTimerTod, SubTodAcrossSecondsAndMidnight) {
  timeval later{10, 250}, earlier{9, 999750};
  EXPECT_EQ(SubTod(&later, &earlier), 500);
  timeval afterMidnight{1, 0}, beforeMidnight{86399, 500000};
  EXPECT_EQ(SubTod(&afterMidnight, &beforeMidnight), 1500000);
  EXPECT_EQ(afterMidnight.tv_sec, 86401);  // the day is added in place

  timeval now{}, start{};
  GetTod(&start);
  start.tv_sec -= 3725;
  nfDate d{};
  d.day = 17;
  dsTimerCalcElapsedTime(&d, &now, &start);
  EXPECT_GE(now.tv_sec, start.tv_sec + 3725);
  EXPECT_EQ(d.hour, 1);
  EXPECT_EQ(d.min, 2);
  EXPECT_LE(d.sec, 6);  // 5, or one more when the second turned meanwhile
  EXPECT_EQ(d.day, 17);
}

// Records the phases of one sleep; advances the clock a second per pause and
// answers 101 at the poll numbered abortAt (0: never).
struct SleepLog {
  std::vector<int> phases;
  int polls = 0;
  int abortAt = 0;
  int pausesLeft = 1000;  // bounds a sleep that would not end
};

int recordPhase(unsigned char phase, void*, void* ctx) {
  SleepLog* log = static_cast<SleepLog*>(ctx);
  log->phases.push_back(phase);
  if (phase == RVQSLEEP_POLL && ++log->polls == log->abortAt) return RC_ABORT;
  if (phase == RVQSLEEP_PAUSE) {
    ++fakeNow;
    if (--log->pausesLeft == 0) log->abortAt = log->polls + 1;
  }
  return 0;
}

TEST_F(DsTimer, SleepPhases) {
  {
    SleepLog log;
    log.abortAt = 1;
    EXPECT_EQ(rvqSleep(10, recordPhase, &log), 0);
    EXPECT_EQ(log.phases, (std::vector<int>{0, 1, 3}));
  }
  {
    SleepLog log;
    EXPECT_EQ(rvqSleep(2, recordPhase, &log), 1);
    EXPECT_EQ(log.phases, (std::vector<int>{0, 1, 2, 5, 1, 2, 5, 2, 4}));
  }
  {
    // A 0-second sleep ends only when the callback stops it.
    SleepLog log;
    log.abortAt = 4;
    EXPECT_EQ(rvqSleep(0, recordPhase, &log), 0);
    EXPECT_EQ(log.polls, 4);
    EXPECT_EQ(log.phases.back(), RVQSLEEP_ABANDONED);
  }
}

}  // namespace
