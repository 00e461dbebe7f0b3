#include "common/ut/logbound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int64_t> fakeNow{0};
int64_t fakeClock() { return fakeNow.load(); }

TEST(LogBound, AFewLinesAWindowThenTheCountOfThoseLeftOut) {
  struct Step {
    int64_t at;
    bool logged;
    unsigned leftOutBefore;
  };
  // Three lines a window of 100 ms.
  const Step kSteps[] = {
      {5, true, 0},    {5, true, 0},   {50, true, 0},   {60, false, 0},
      {104, false, 0}, {105, true, 2},  // the next window opens at its first line
      {106, true, 0},  {300, true, 0},  // a window with nothing left out says nothing
      {301, true, 0},  {302, true, 0}, {303, false, 0}, {400, true, 1},
  };
  LogBound bound(3, 100, fakeClock);
  for (const Step& s : kSteps) {
    fakeNow = s.at;
    unsigned leftOut = 99;
    EXPECT_EQ(bound.admit(&leftOut), s.logged) << s.at;
    EXPECT_EQ(leftOut, s.leftOutBefore) << s.at;
  }
  EXPECT_EQ(bound.takeLeftOut(), 0u);
  for (int i = 0; i < 4; ++i) {
    unsigned leftOut = 0;
    bound.admit(&leftOut);
  }
  EXPECT_EQ(bound.takeLeftOut(), 2u);
  EXPECT_EQ(bound.takeLeftOut(), 0u);
}

// The session threads of one listener share its bound: within one window
// it lets through its lines and counts every other.
TEST(LogBound, ThreadsShareOneBound) {
  fakeNow = 1000;
  LogBound bound(5, 60000, fakeClock);
  std::atomic<int> logged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      logBoundEnter(&bound);
      LogPeerLine peer;
      for (int i = 0; i < 100; ++i) {
        unsigned leftOut = 0;
        if (logBoundOfLine()->admit(&leftOut)) ++logged;
        EXPECT_EQ(leftOut, 0u);
      }
      logBoundLeave();
      EXPECT_EQ(logBoundOfLine(), nullptr);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(logged.load(), 5);
  EXPECT_EQ(bound.takeLeftOut(), 795u);
  // A thread's own stay: none here, and outside a peer's line none either.
  EXPECT_EQ(logBoundOfLine(), nullptr);
  logBoundEnter(&bound);
  EXPECT_EQ(logBoundOfLine(), nullptr);
  {
    LogPeerLine peer;
    EXPECT_EQ(logBoundOfLine(), &bound);
  }
  logBoundLeave();
}

}  // namespace
