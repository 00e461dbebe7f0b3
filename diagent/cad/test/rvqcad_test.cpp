// rvqcad as the superuser runs it: start-up and its listeners, the connection
// requests of the browser applet and the agent they start, stopping on a
// signal, and the failures that end start-up. Each daemon runs in a
// temporary installation directory with stand-in agent and scheduler scripts.
#include <gtest/gtest.h>
#include <pwd.h>

#include <atomic>
#include <thread>

#include "common/testsupport/enginerun.h"
#include "diagent/cad/test/cadrun.h"

namespace {

using cadtest::CadRun;
using Bytes = std::vector<unsigned char>;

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
      // A port of its own: another test's daemon may hold 1581 for IPv4 alone.
      {"COMMMETHOD V6TCPIP\nHTTPPORT " + std::to_string(testsupport::freeOptionPort()) + "\n",
       {}, {"TCP/IP v6", "TCP/IP", "HTTP v6", "HTTP"}, {}, "  Webclient"},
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

bool gone(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(CadStartUp, DetachedDaemonServesFromRootWithItsOutputOnTheConsole) {
  CadRun run = newRun();
  const int port = testsupport::freeOptionPort();
  ASSERT_GT(port, 0);
  run.options("TESTFLAGS DISABLECADREGISTRATION\n");
  run.sys("WEBPORTS " + std::to_string(port) + " 0\n");
  ASSERT_TRUE(run.start());
  EXPECT_EQ(run.wait(), 0) << run.output();  // the first parent
  // The listeners' lines go to the detached daemon's console.
  EXPECT_EQ(run.output().find("communications are ready"), std::string::npos) << run.output();
  Bytes answer;
  for (int i = 0; i < 250 && answer.empty(); ++i) {
    answer = cadtest::exchange(port, cadtest::connectionRequest());
    if (answer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(answer.size(), 44u) << run.errorLog();
  const pid_t daemon = std::stoi(testsupport::readFile(run.dir.file("agent.ppid")));
  const std::string proc = "/proc/" + std::to_string(daemon);
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), "/");
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/0"), "/dev/null");
  const std::string out = std::filesystem::read_symlink(proc + "/fd/1");
  if (std::filesystem::exists("/dev/console")) {
    EXPECT_TRUE(out == "/dev/console" || out.rfind("/dev/", 0) == 0) << out;
  } else {
    // No console here: the line is logged and the output goes nowhere.
    EXPECT_EQ(out, "/dev/null");
    EXPECT_NE(run.errorLog().find("Cannot open /dev/console: "), std::string::npos)
        << run.errorLog();
  }
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/2"), out);
  const pid_t agent = std::stoi(testsupport::readFile(run.dir.file("agent.pids")));
  ASSERT_EQ(kill(daemon, SIGTERM), 0);
  EXPECT_TRUE(gone(daemon, 20000));
  // The agent sees the daemon go and ends with it.
  EXPECT_TRUE(gone(agent, 20000));
}

}  // namespace
