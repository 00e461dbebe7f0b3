// The scheduler object without a server: its sleep states driven through
// DoState on the timers' test clock, the sleep messages, and the timer file
// readers and writer.
#include "client/clc/schedobj.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/clc/test/consolechild.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/dstimer.h"

namespace {

long testNow = 1000000;
long testClock() { return testNow; }

// The sleep callback of a test: each pause moves the clock one minute on.
int passMinutes(long code, void*, void*) {
  if (code == RVQSLEEP_PAUSE) testNow += 60;
  return 140;
}

struct ObjGuard {
  SchedObj_t* obj;
  explicit ObjGuard(SchedObj_t* o) : obj(o) {}
  ~ObjGuard() { delete_SchedObj(obj); }
};

// Runs fn in a child with messages on the built catalogue and standard
// output in a file; the child's exit code, the output in *out.
template <typename Fn>
int withOutput(Fn fn, std::string* out) {
  testsupport::TempDir dir;
  const std::string path = dir.file("out");
  const int rc = testsupport::inChild([&] {
    if (!clctest::startChildMessages()) return 90;
    if (freopen(path.c_str(), "w", stdout) == nullptr) return 91;
    dsTimerSetClock(testClock);
    const int r = fn();
    fflush(stdout);
    return r;
  });
  *out = testsupport::readFile(path);
  return rc;
}

TEST(SchedSleep, LengthsAreToldInMinutesAndHours) {
  struct Case {
    unsigned minutes;
    std::vector<std::string> want;
  } const kCases[] = {
      {1, {"QBS1244I"}},
      {59, {"QBS1245I Sleeping for 59 minutes.\n"}},
      {60, {"QBS1268I Sleeping for 1 hour\n", "QBS1272I"}},
      {61, {"QBS1268I", "QBS1270I"}},
      {121, {"QBS1269I Sleeping for 2 hours\n", "QBS1270I   and 1 minute.\n"}},
      {125, {"QBS1269I", "QBS1271I   and 5 minutes.\n"}},
  };
  for (const Case& c : kCases) {
    std::string out;
    const int rc = withOutput(
        [&] {
          ObjGuard g(new_SchedObj(nullptr, nullptr, nullptr, passMinutes, nullptr));
          privSched_tag* priv = g.obj->privData;
          priv->state = schedSleepRetry;
          priv->sleepMinutes = c.minutes;
          const long before = testNow;
          g.obj->DoState(g.obj);
          // The whole sleep passed in the one state, and the query follows.
          if (testNow - before < static_cast<long>(c.minutes) * 60) return 1;
          if (g.obj->GetScheduleState(g.obj) != schedQuery) return 2;
          return priv->continueSched == 1 ? 0 : 3;
        },
        &out);
    EXPECT_EQ(rc, 0) << c.minutes << "\n" << out;
    EXPECT_TRUE(out.find("QBS1236I") != std::string::npos) << out;
    size_t at = 0;
    for (const std::string& w : c.want) {
      at = out.find(w, at);
      EXPECT_NE(at, std::string::npos) << c.minutes << ": " << w << "\n" << out;
    }
  }
}

// A sleep the callback stops ends the scheduler.
TEST(SchedSleep, AStoppedSleepEndsScheduling) {
  std::string out;
  const int rc = withOutput(
      [] {
        auto stop = [](long code, void*, void*) { return code == RVQSLEEP_POLL ? 101 : 140; };
        ObjGuard g(new_SchedObj(nullptr, nullptr, nullptr, stop, nullptr));
        g.obj->privData->state = schedSleepRefresh;
        g.obj->privData->sleepMinutes = 720;
        g.obj->DoState(g.obj);
        return g.obj->privData->continueSched == 0 ? 0 : 1;
      },
      &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(out.find("QBS1239I") != std::string::npos) << out;
  EXPECT_TRUE(out.find("QBS1269I Sleeping for 12 hours") != std::string::npos) << out;
}

// An outside driver sees the sleep state until its time is up; a sleep for
// an event then executes it while its window is open and queries again once
// the window has passed.
TEST(SchedSleep, DrivenSleepsEndByTheClock) {
  struct Case {
    schedState_t state;
    unsigned sleep, window;
    schedState_t after;
  } const kCases[] = {
      {schedSleepExecute, 30, 90, schedExecute},
      {schedSleepExecute, 30, 30, schedQuery},
      {schedSleepRefresh, 5, 0, schedQuery},
      {schedSleepRetry, 20, 0, schedQuery},
  };
  for (const Case& c : kCases) {
    std::string out;
    const int rc = withOutput(
        [&] {
          ObjGuard g(new_SchedObj(nullptr, nullptr, nullptr, passMinutes, nullptr));
          g.obj->UseImmediateSleeps(g.obj, 0);
          privSched_tag* priv = g.obj->privData;
          priv->state = c.state;
          priv->sleepMinutes = c.sleep;
          priv->windowMinutes = c.window;
          g.obj->DoState(g.obj);
          if (g.obj->GetScheduleState(g.obj) != c.state) return 1;
          testNow += static_cast<long>(c.sleep) * 60 - 1;
          g.obj->DoState(g.obj);
          if (g.obj->GetScheduleState(g.obj) != c.state) return 2;
          testNow += 1;
          g.obj->DoState(g.obj);
          if (g.obj->GetScheduleState(g.obj) != c.after) return 3;
          return priv->sleepTimer == nullptr && priv->windowTimer == nullptr ? 0 : 4;
        },
        &out);
    EXPECT_EQ(rc, 0) << c.state << " " << c.sleep << "/" << c.window << "\n" << out;
    // Nothing is slept at once: the length is not told.
    EXPECT_EQ(out.find("QBS1245I"), std::string::npos) << out;
  }
}

// A command that cannot be started must not pass for one that succeeded.
TEST(SchedCommand, OneThatCannotStartIsNotASuccess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to a user with no processes left";
  std::string out;
  const int rc = withOutput(
      [] {
        // No process may be made: the shell cannot be started.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 80;
        rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) return 81;
        ObjGuard g(new_SchedObj(nullptr, nullptr, nullptr, nullptr, nullptr));
        return osCmdExecute(g.obj->privData, "exit 0", 1) == 901 ? 0 : 1;
      },
      &out);
  EXPECT_EQ(rc, 0) << out;
}

class TimerFile : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string path = dir.file("timer");

  int use(const std::string& text, int* executeNow) {
    dir.write("timer", text);
    ObjGuard g(new_SchedObj(nullptr, nullptr, nullptr, nullptr, nullptr));
    std::string name = path;
    const int rc = g.obj->UseExternalTimer(g.obj, name.data());
    *executeNow = g.obj->privData->executeNow;
    return rc;
  }
};

TEST_F(TimerFile, DaemonFormIsRead) {
  struct Case {
    const char* text;
    int useRc, executeNow, socketRc;
    const char *port, *address;
  } const kCases[] = {
      {"PROMPTED 1501 127.0.0.1", 0, 0, 0, "1501", "127.0.0.1"},
      {"EXECUTE PROMPTED 1502 host.example", 0, 1, 0, "1502", "host.example"},
      // Upper-cased for the execute flag, compared exactly for the addresses.
      {"execute PROMPTED 1501 127.0.0.1", 0, 1, -1, "", ""},
      // A longer first token is never EXECUTE.
      {"EXECUTEXY PROMPTED 1501 127.0.0.1", 0, 0, -1, "", ""},
      {"POLLING 1501 127.0.0.1", 0, 0, -1, "", ""},
      {"", -1, 0, -1, "", ""},
  };
  for (const Case& c : kCases) {
    int executeNow = -1;
    EXPECT_EQ(use(c.text, &executeNow), c.useRc) << c.text;
    EXPECT_EQ(executeNow, c.executeNow) << c.text;
    char hl[SCHED_HL_ADDRESS_SIZE] = "", ll[SCHED_LL_ADDRESS_SIZE] = "";
    EXPECT_EQ(ReadSocketDetails(path.c_str(), hl, ll), c.socketRc) << c.text;
    EXPECT_STREQ(ll, c.port) << c.text;
    EXPECT_STREQ(hl, c.address) << c.text;
  }
}

TEST_F(TimerFile, OverlongAddressesAreCutToTheirFields) {
  const std::string port(40, '7'), address(80, 'a');
  dir.write("timer", "PROMPTED " + port + " " + address);
  char hl[SCHED_HL_ADDRESS_SIZE], ll[SCHED_LL_ADDRESS_SIZE];
  ASSERT_EQ(ReadSocketDetails(path.c_str(), hl, ll), 0);
  EXPECT_EQ(std::string(ll), port.substr(0, SCHED_LL_ADDRESS_SIZE - 1));
  EXPECT_EQ(std::string(hl), address.substr(0, SCHED_HL_ADDRESS_SIZE - 1));
}

// The file lies where others may write: a link, a file of another kind or
// another owner is neither read nor written through.
TEST_F(TimerFile, OnlyTheSchedulersOwnRegularFileIsUsed) {
  dir.write("target", "EXECUTE PROMPTED 1501 127.0.0.1");
  ASSERT_EQ(symlink(dir.file("target").c_str(), path.c_str()), 0);
  int executeNow = -1;
  ObjGuard g(new_SchedObj(nullptr, nullptr, nullptr, nullptr, nullptr));
  std::string name = path;
  EXPECT_EQ(g.obj->UseExternalTimer(g.obj, name.data()), -1);
  char hl[SCHED_HL_ADDRESS_SIZE] = "", ll[SCHED_LL_ADDRESS_SIZE] = "";
  EXPECT_EQ(ReadSocketDetails(path.c_str(), hl, ll), -1);
  schedState_t next = schedQuery;
  HandleWriteSleep(g.obj->privData, &next);
  EXPECT_EQ(next, schedStop);
  EXPECT_EQ(testsupport::readFile(dir.file("target")), "EXECUTE PROMPTED 1501 127.0.0.1");

  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(ReadSocketDetails(path.c_str(), hl, ll), -1);
  unlink(path.c_str());

  if (geteuid() == 0) {
    dir.write("timer", "EXECUTE PROMPTED 1501 127.0.0.1");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(g.obj->UseExternalTimer(g.obj, name.data()), -1);
    EXPECT_EQ(g.obj->privData->executeNow, 0);
    HandleWriteSleep(g.obj->privData, &next);
    EXPECT_EQ(testsupport::readFile(path), "EXECUTE PROMPTED 1501 127.0.0.1");
  }
}

TEST_F(TimerFile, SchedulerFormHasSevenLines) {
  struct Case {
    unsigned short agreed;
    unsigned sleep;
    int executeNow;
    const char* line2;
  } const kCases[] = {
      {SCHED_MODE_POLLING, 30, 1, "30 EXECUTE"},
      {SCHED_MODE_POLLING, 720, 0, "720"},
      {SCHED_MODE_POLLING, 0, 0, "0"},
      {SCHED_MODE_PROMPTED, 0, 1, "PROMPTED  EXECUTE"},
  };
  for (const Case& c : kCases) {
    dir.write("timer", "PROMPTED 1501 127.0.0.1");
    ObjGuard g(new_SchedObj(nullptr, nullptr, nullptr, nullptr, nullptr));
    std::string name = path;
    ASSERT_EQ(g.obj->UseExternalTimer(g.obj, name.data()), 0);
    privSched_tag* priv = g.obj->privData;
    priv->agreedMode = c.agreed;
    priv->sleepMinutes = c.sleep;
    priv->executeNow = c.executeNow;
    schedState_t next = schedQuery;
    HandleWriteSleep(priv, &next);
    EXPECT_EQ(next, schedStop);
    const std::string text = testsupport::readFile(path);
    // No event: the event lines are empty.
    EXPECT_EQ(text.rfind(std::string("VALID\n") + c.line2 + "\n\n\n\n\n", 0), 0u) << text;
    size_t n = 0;
    for (char ch : text) n += ch == '\n';
    EXPECT_EQ(n, 7u) << text;
  }
}

}  // namespace
