// The session monitor on a clock of the test's own: browser sessions are
// fake slots with an idle timer and a user id; every poll the test runs is
// what the monitor's thread does after its sleep.
#include "diagent/agent/dismon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/ut/testflags.h"

namespace {

struct FakeSession {
  std::string user;
  bool running = true;
  unsigned start = 0;
  bool shutDown = false;
};

struct World {
  time_t now = 100000;
  std::map<int, FakeSession> slots;
  int kill = 0;
  int signals = 0;
  std::vector<std::pair<int, std::string>> messages;  // number, text
  std::vector<int> minutes;
};
World* w = nullptr;

Sess_o* asSess(int slot) { return reinterpret_cast<Sess_o*>(static_cast<long>(slot) + 1); }
int slotOf(Sess_o* s) { return static_cast<int>(reinterpret_cast<long>(s)) - 1; }

dismEnv_t fakeEnv() {
  dismEnv_t e{};
  e.now = [] { return w->now; };
  e.sleepSeconds = [](int) {};
  e.slotSession = [](int slot) -> Sess_o* {
    auto it = w->slots.find(slot);
    return it != w->slots.end() ? asSess(slot) : nullptr;
  };
  e.shutDownSlot = [](int slot) {
    auto it = w->slots.find(slot);
    if (it != w->slots.end()) it->second.shutDown = true;
  };
  e.userId = [](Sess_o* s) {
    const std::string& u = w->slots[slotOf(s)].user;
    char* copy = static_cast<char*>(rvqMalloc(u.size() + 1, "dismon_test", __LINE__));
    memcpy(copy, u.c_str(), u.size() + 1);
    return copy;
  };
  e.timerRunning = [](Sess_o* s) { return w->slots[slotOf(s)].running ? 1 : 0; };
  e.timerStart = [](Sess_o* s) { return w->slots[slotOf(s)].start; };
  e.mustEndFlag = [] { return 0; };
  e.killAgent = [] { return w->kill; };
  e.stopVirtualServer = [] {};
  e.signalMain = [] { ++w->signals; };
  e.issue = [](int n, const char* text, int minutes) {
    w->messages.emplace_back(n, text);
    w->minutes.push_back(minutes);
  };
  return e;
}

class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    w = &world;
    TEST_AGENTTIMEOUT.set = 0;
  }
  void TearDown() override {
    TEST_AGENTTIMEOUT.set = 0;
    TEST_AGENTTIMEOUT.value = 0;
    w = nullptr;
  }
  // Polls every period from the start until the agent is told to end (or
  // maxSeconds pass); the seconds since the start at that poll, -1 if never.
  int pollUntilEnd(dismState_t& st, int maxSeconds) {
    const time_t start = world.now;
    while (world.now - start < maxSeconds) {
      world.now += st.period;
      if (dismPoll(&st, env)) return static_cast<int>(world.now - start);
    }
    return -1;
  }
  int count(int msg) const {
    int n = 0;
    for (auto& m : world.messages) n += m.first == msg;
    return n;
  }
  World world;
  dismEnv_t env = fakeEnv();
};

TEST_F(Monitor, NoBrowserEndsAtThePollAfter1205Seconds) {
  dismState_t st;
  dismStart(&st, env, 0);
  EXPECT_EQ(st.period, 5);
  EXPECT_EQ(st.limit, 1200);
  EXPECT_EQ(pollUntilEnd(st, 5000), 1205);
  EXPECT_EQ(count(3007), 1);
  EXPECT_EQ(world.minutes.back(), 20);
  // Later polls signal again without a second message.
  world.now += st.period;
  EXPECT_EQ(dismPoll(&st, env), 1);
  EXPECT_EQ(world.signals, 2);
  EXPECT_EQ(count(3007), 1);
}

TEST_F(Monitor, AgentTimeoutFlagSetsLimitAndPeriod) {
  TEST_AGENTTIMEOUT.set = 1;
  TEST_AGENTTIMEOUT.value = 1;
  dismState_t st;
  dismStart(&st, env, 0);
  EXPECT_EQ(st.limit, 60);
  EXPECT_EQ(st.period, 12);
  EXPECT_EQ(pollUntilEnd(st, 1000), 72);
}

TEST_F(Monitor, IdleSessionTimesOutAfterLimitPlusTwo) {
  dismState_t st;
  dismStart(&st, env, 0);
  world.slots[7] = {"alice", true, static_cast<unsigned>(world.now), false};
  world.slots[9] = {"", true, static_cast<unsigned>(world.now), false};
  world.now += 1201;
  dismPoll(&st, env);
  EXPECT_FALSE(world.slots[7].shutDown);
  world.now += 1;
  EXPECT_EQ(dismPoll(&st, env), 0);
  EXPECT_TRUE(world.slots[7].shutDown);
  EXPECT_TRUE(world.slots[9].shutDown);
  // Only the signed-on user is told; the minutes are whole ones.
  ASSERT_EQ(count(3005), 1);
  EXPECT_EQ(world.messages[0].second, "alice");
  EXPECT_EQ(world.minutes[0], 20);
}

TEST_F(Monitor, StoppedTimerNeverTimesOutAndKeepsTheAgent) {
  dismState_t st;
  dismStart(&st, env, 0);
  world.slots[3] = {"bob", false, 1, false};
  EXPECT_EQ(pollUntilEnd(st, 10000), -1);
  EXPECT_FALSE(world.slots[3].shutDown);
  EXPECT_EQ(world.signals, 0);
}

TEST_F(Monitor, DaemonGoneTimesOutEverySessionThenEnds) {
  dismState_t st;
  dismStart(&st, env, 0);
  world.slots[1] = {"carol", true, static_cast<unsigned>(world.now), false};
  world.slots[2] = {"dave", false, 0, false};
  world.slots[4] = {"", true, static_cast<unsigned>(world.now), false};
  world.kill = 1;
  world.now += 5;
  EXPECT_EQ(dismPoll(&st, env), 0);
  for (int slot : {1, 2, 4}) EXPECT_TRUE(world.slots[slot].shutDown) << slot;
  EXPECT_EQ(count(3005), 2);
  // The sessions are gone at the next poll: the agent ends at once.
  world.slots.clear();
  world.now += 5;
  EXPECT_EQ(dismPoll(&st, env), 1);
  EXPECT_EQ(count(3007), 1);
}

TEST_F(Monitor, LibraryModeNeverEnds) {
  dismState_t st;
  dismStart(&st, env, 1);
  world.slots[5] = {"erin", true, 1, false};
  world.kill = 1;
  EXPECT_EQ(pollUntilEnd(st, 10000), -1);
  world.slots.clear();
  EXPECT_EQ(pollUntilEnd(st, 10000), -1);
  EXPECT_FALSE(world.slots.count(5));
  EXPECT_EQ(world.signals, 0);
  EXPECT_TRUE(world.messages.empty());
}

}  // namespace
