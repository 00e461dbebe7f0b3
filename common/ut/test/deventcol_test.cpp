#include "common/ut/deventcol.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

// The fake session layer: every call it gets, in order, as one line.
std::vector<std::string> calls;
int lockResult = 0;
DEventCollector* addDuringReport = nullptr;
std::thread adder;
std::atomic<bool> adderStarted{false};

std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

int fakeLock(Sess_o* session, int type) {
  calls.push_back((type == EVC_SESS_GETLOCK    ? "get "
                   : type == EVC_SESS_FREELOCK ? "free "
                                               : "? ") +
                  std::to_string(reinterpret_cast<uintptr_t>(session)));
  return type == EVC_SESS_GETLOCK ? lockResult : 0;
}

int fakeLog(unsigned char flags, Sess_o* session, int msgNum, int inserts, const char* i1,
            const char* i2, const char* i3) {
  std::string line = "log " + std::to_string(flags) + " " +
                     std::to_string(reinterpret_cast<uintptr_t>(session)) + " " +
                     std::to_string(msgNum) + " " + std::to_string(inserts) + " " + text(i1);
  if (inserts == 3) line += " " + text(i2) + " " + text(i3);
  calls.push_back(line);
  if (addDuringReport != nullptr) {
    DEventCollector* c = addDuringReport;
    addDuringReport = nullptr;
    // Blocks on the event list until the report's walk has released it.
    adderStarted = false;
    adder = std::thread([c] {
      adderStarted = true;
      c->AddEvent(14999, const_cast<char*>("late"));
    });
    // The adder is then on its way to the list lock the walk holds; whether it
    // gets it before or after the walk's deletions, its event must survive.
    for (int i = 0; i < 1000000 && !adderStarted; ++i) std::this_thread::yield();
  }
  return 616;  // a failing log call changes nothing for the collector
}

Sess_o* const kSess = reinterpret_cast<Sess_o*>(0x40);

struct EventCollector : ::testing::Test {
  void SetUp() override {
    calls.clear();
    lockResult = 0;
    evcSetSessionCalls(fakeLock, fakeLog);
  }
  void TearDown() override { evcSetSessionCalls(nullptr, nullptr); }
};

TEST_F(EventCollector, ReportsEachEventUnderTheSessionLockThenEmpties) {
  DEventCollector c(kSess);
  char path[] = "/home/a";
  ASSERT_EQ(c.AddEvent(14018, const_cast<char*>("/fs"), path, const_cast<char*>("f")), 0);
  strcpy(path, "/xxxx/x");  // the collector holds its own copies
  ASSERT_EQ(c.AddEvent(0, const_cast<char*>("dropped")), 0);
  ASSERT_EQ(c.AddEvent(14045, const_cast<char*>("one")), 0);
  ASSERT_EQ(c.AddEvent(14084, nullptr, nullptr, const_cast<char*>("third")), 0);
  ASSERT_EQ(c.AddEvent(14085, nullptr), 0);

  EXPECT_EQ(c.HandleEvents(15), 0);
  const std::vector<std::string> want = {
      "get 64",
      "log 15 64 14018 3 /fs /home/a f",
      "free 64",
      "get 64",
      "log 15 64 14045 1 one",
      "free 64",
      "get 64",
      "log 15 64 14084 3 (null) (null) third",
      "free 64",
      "get 64",
      "log 15 64 14085 1 (null)",
      "free 64",
  };
  EXPECT_EQ(calls, want);

  calls.clear();
  EXPECT_EQ(c.HandleEvents(15), 0);  // reported events are gone
  EXPECT_TRUE(calls.empty());
}

TEST_F(EventCollector, WithoutASessionLogsWithoutLocking) {
  DEventCollector c(nullptr);
  ASSERT_EQ(c.AddEvent(14045, const_cast<char*>("x")), 0);
  EXPECT_EQ(c.HandleEvents(8), 0);
  EXPECT_EQ(calls, std::vector<std::string>{"log 8 0 14045 1 x"});
}

// A report without the session's lock could interleave with another thread's
// verbs, and freeing a lock not taken would corrupt it.
TEST_F(EventCollector, ASessionLockNotTakenSendsNothing) {
  DEventCollector c(kSess);
  ASSERT_EQ(c.AddEvent(14045, const_cast<char*>("x")), 0);
  lockResult = 102;
  EXPECT_EQ(c.HandleEvents(15), 0);
  EXPECT_EQ(calls, std::vector<std::string>{"get 64"});
}

TEST_F(EventCollector, EmptyCollectorSendsNothing) {
  DEventCollector c(kSess);
  EXPECT_EQ(c.HandleEvents(15), 0);
  EXPECT_TRUE(calls.empty());
}

// Without the session layer the events cannot go anywhere: they are dropped
// rather than kept growing for a report that never comes.
TEST_F(EventCollector, WithoutSessionCallsEventsAreDiscarded) {
  DEventCollector c(kSess);
  ASSERT_EQ(c.AddEvent(14045, const_cast<char*>("x")), 0);
  evcSetSessionCalls(fakeLock, nullptr);  // half a pair is none
  EXPECT_EQ(c.HandleEvents(15), 0);
  evcSetSessionCalls(fakeLock, fakeLog);
  EXPECT_EQ(c.HandleEvents(15), 0);
  EXPECT_TRUE(calls.empty());
}

// An event another thread adds while a report runs is not deleted unreported
// with the events that were walked: it is sent by the next report.
TEST_F(EventCollector, EventAddedDuringAReportWaitsForTheNext) {
  psSetThreadMode(1);  // the list lock is real only while the process runs threads
  DEventCollector c(kSess);
  ASSERT_EQ(c.AddEvent(14045, const_cast<char*>("first")), 0);
  ASSERT_EQ(c.AddEvent(14046, const_cast<char*>("second")), 0);
  addDuringReport = &c;
  EXPECT_EQ(c.HandleEvents(15), 0);
  adder.join();
  calls.clear();
  EXPECT_EQ(c.HandleEvents(15), 0);
  const std::vector<std::string> want = {"get 64", "log 15 64 14999 1 late", "free 64"};
  EXPECT_EQ(calls, want);
  psSetThreadMode(0);
}

}  // namespace
