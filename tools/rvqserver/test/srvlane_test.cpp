#include "tools/rvqserver/srvlane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Jobs from several threads run one at a time, each thread's in the order
// it posted them; drain returns only once every job posted before it ran,
// a slow one too.
TEST(SrvLane, RunsPostedJobsInOrderAndDrainWaitsForThem) {
  SrvLane lane;
  std::vector<int> ran[2];
  std::atomic<int> running{0};
  bool overlapped = false;
  std::thread posters[2];
  for (int t = 0; t < 2; ++t)
    posters[t] = std::thread([&, t] {
      for (int i = 0; i < 200; ++i)
        lane.post([&, t, i] {
          if (running.fetch_add(1) != 0) overlapped = true;
          ran[t].push_back(i);
          running.fetch_sub(1);
        });
    });
  for (std::thread& p : posters) p.join();
  lane.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  bool slowDone = false;
  lane.post([&] { slowDone = true; });
  lane.drain();
  EXPECT_TRUE(slowDone);
  EXPECT_FALSE(overlapped);
  for (const std::vector<int>& r : ran) {
    ASSERT_EQ(r.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(r[i], i);
  }
  lane.drain();  // nothing posted since: returns at once
}

// A lane that ends with jobs still queued runs them first; one never posted
// to ends without a thread.
TEST(SrvLane, EndsOnlyOnceItsJobsHaveRun) {
  std::atomic<int> ran{0};
  {
    SrvLane lane;
    lane.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    for (int i = 0; i < 10; ++i) lane.post([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 10);
  SrvLane idle;
}

}  // namespace
