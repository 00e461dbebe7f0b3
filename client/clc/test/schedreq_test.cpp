// The scheduler's session requestor without a server: its monitor's end, a
// wait the user stops at the console, and the calls that find no main
// session open.
#include "client/clc/schedreq.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/com/commload.h"
#include "common/com/commtcp.h"
#include "common/com/session.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvsession.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

class SchedReq : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    opts = testsupport::tcpClientOptions(1500, "REQNODE");
    opts->opt.TCPCLIENTPORT = testsupport::freeOptionPort();
    ASSERT_GT(opts->opt.TCPCLIENTPORT, 0);
  }
  void TearDown() override {
    tcpSetKeyReader(nullptr);
    sessGlobalDestroy();
  }
  std::unique_ptr<clientOptions> opts;
};

// The monitor sleeps between pings; a requestor deleted meanwhile waits for
// it to let go, so that no monitor wakes on a requestor that is gone (the
// sanitizers see one that does).
TEST_F(SchedReq, TheMonitorEndsBeforeItsRequestorGoes) {
  for (int i = 0; i < 5; ++i) {
    auto* r = new DccSessionRequestor(opts.get(), 1, 1);
    ASSERT_EQ(r->srInit(), 0);
    ASSERT_EQ(r->startMonitorThread(), 0);
    delete r;
  }
  // Longer than one monitor period: a monitor left running would have woken.
  std::this_thread::sleep_for(std::chrono::milliseconds(SR_MONITOR_PERIOD_MS * 3 / 2));
}

// Without a kept main session there is nothing to end or ping, and nothing
// is sent.
TEST_F(SchedReq, NoMainSessionOpenMeansNothingToEndOrPing) {
  for (int persistent : {0, 1}) {
    DccSessionRequestor r(opts.get(), persistent, 1);
    ASSERT_EQ(r.srInit(), 0);
    EXPECT_EQ(r.isPersistent(), persistent);
    EXPECT_EQ(r.isMainOpen(), 0);
    EXPECT_EQ(r.closeMainSession(), 0);
    EXPECT_EQ(r.pingMainSession(), 0);
    char port[65] = "";
    EXPECT_NE(r.acceptorGetValue(2, port), 0);
    EXPECT_EQ(atoi(port), static_cast<int>(opts->opt.TCPCLIENTPORT));
  }
}

// Q, confirmed with Q, at the console ends the wait for the server with 101,
// which stops the scheduler.
TEST_F(SchedReq, QuitAtTheConsoleEndsTheWait) {
  tcpSetKeyReader([] { return static_cast<int>('q'); });
  DccSessionRequestor r(opts.get(), 0, 1);
  ASSERT_EQ(r.srInit(), 0);
  EXPECT_EQ(r.waitForServerTap(), RC_ABORT);
  EXPECT_EQ(r.isMainOpen(), 0);
}

}  // namespace
