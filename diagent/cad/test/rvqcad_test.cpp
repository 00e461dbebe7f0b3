// rvqcad as the superuser runs it: start-up and its listeners, the connection
// requests of the browser applet and the agent they start, stopping on a
// signal, and the failures that end start-up. Each daemon runs in a
// temporary installation directory with stand-in agent and scheduler scripts.
#include <gtest/gtest.h>
#include <pwd.h>

#include <atomic>
#include <thread>

#include "diagent/cad/test/cadrun.h"

namespace {

using cadtest::CadRun;

CadRun newRun() { return CadRun(RVQCAD_PATH, RVQ_TEST_NLS_DIR); }

constexpr const char* kNoRegistration = "TESTFLAGS NODETACH DISABLECADREGISTRATION\n";

TEST(CadStartUp, ListenersAndServicesAsTheOptionsSay) {
  struct Case {
    std::string sys;  // system options file lines
    std::vector<std::string> env;
    std::vector<std::string> labels;  // message 3000 lines expected
    std::vector<std::string> absent;
    const char* services;             // message 13378's list
  };
  const Case cases[] = {
      {"", {}, {"TCP/IP", "HTTP"}, {"TCP/IP v6", "HTTP v6"}, "  Webclient"},
      {"MANAGEDSERVICES SCHEDULE WEBCLIENT\n", {}, {"TCP/IP", "HTTP"}, {}, "  Webclient   Schedule  "},
      {"MANAGEDSERVICES SCHEDULE\n", {}, {"TCP/IP"}, {"HTTP"}, "   Schedule  "},
      {"COMMMETHOD V6TCPIP\n", {}, {"TCP/IP v6", "TCP/IP", "HTTP v6", "HTTP"}, {}, "  Webclient"},
      {"", {"RVQCAD_TEST_SERVICES=0"}, {"TCP/IP"}, {"HTTP"}, ""},
  };
  for (const Case& c : cases) {
    CadRun run = newRun();
    run.options(kNoRegistration);
    run.sys(c.sys);
    ASSERT_TRUE(run.start(c.env));
    std::string list;
    ASSERT_TRUE(run.waitFor("QBS3378I Managed services:(.*)\n", &list)) << run.output();
    EXPECT_EQ(list, c.services) << c.sys;
    for (const std::string& l : c.labels) EXPECT_GT(run.port(l), 0) << l << "\n" << run.output();
    EXPECT_EQ(run.stop(), 0) << run.output();
    for (const std::string& l : c.absent)
      EXPECT_EQ(run.output().find("QBS3000I " + l + " "), std::string::npos) << run.output();
    if (c.sys.find("V6TCPIP") != std::string::npos) {
      EXPECT_EQ(run.port("TCP/IP v6"), run.port("TCP/IP")) << run.output();
      EXPECT_EQ(run.port("HTTP v6"), run.port("HTTP")) << run.output();
    }
  }
}

TEST(CadStartUp, DefaultPortsAndTheRuleForHttpPortZero) {
  CadRun run = newRun();
  run.options(kNoRegistration);
  ASSERT_TRUE(run.start());
  const int verb = run.port("TCP/IP");
  EXPECT_GT(verb, 0);
  EXPECT_NE(verb, 1581);
  // 1581 may be held by another test's daemon; the listener then moves on.
  EXPECT_GE(run.port("HTTP"), 1581) << run.output();
  EXPECT_EQ(run.stop(), 0);

  CadRun zero = newRun();
  zero.options(kNoRegistration);
  ASSERT_TRUE(zero.start({"RVQCAD_TEST_HTTPPORT=0"}));
  EXPECT_GE(zero.port("HTTP"), 2121) << zero.output();
  EXPECT_EQ(zero.stop(), 0);
}

TEST(CadStartUp, StartedByAnotherUserEndsBeforeAnythingStarts) {
  passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  CadRun run = newRun();
  run.options(kNoRegistration);
  ASSERT_TRUE(run.start({}, nobody->pw_uid));
  EXPECT_EQ(run.wait(), 255) << run.output();
  EXPECT_NE(run.errorLog().find(
                "Execution terminated: Only the root user may execute the Client Acceptor Daemon\n"),
            std::string::npos)
      << run.errorLog();
  EXPECT_EQ(run.output().find("QBS3000I"), std::string::npos) << run.output();
}

TEST(CadStartUp, AnUnreadableOptionsFileFailsTheInitialisation) {
  CadRun run = newRun();
  ASSERT_TRUE(run.start({"RVQ_CONFIG=" + run.dir.file("missing.opt")}));
  const int rc = run.wait();
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, -1);
  EXPECT_NE(run.output().find("Execution terminated: CAD initialization failure\n"),
            std::string::npos)
      << run.output();
  EXPECT_EQ(run.output().find("QBS3000I"), std::string::npos) << run.output();
}

}  // namespace
