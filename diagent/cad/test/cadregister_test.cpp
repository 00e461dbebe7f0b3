// The daemon's registration with the server at start-up, against the
// stand-in server: stored when the server offers the function, refusals
// and failures shown with their messages, nothing at all without it.
#include <gtest/gtest.h>

#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvsession.h"
#include "diagent/cad/test/cadrun.h"

namespace {

using cadtest::CadRun;

struct Server {
  std::unique_ptr<testsupport::ServerProcess> proc;
  std::string data;
};

// The stand-in server with node CADNODE and the profile; null port when it
// did not start.
Server startServer(const CadRun& run, const std::string& profile) {
  Server s;
  s.data = run.dir.file("srv");
  EXPECT_EQ(testsupport::addServerNode(RVQSERVER_PATH, s.data, "CADNODE", "cadpw1"), 0);
  run.dir.write("profile", profile);
  for (int attempt = 0; attempt < 5 && (!s.proc || s.proc->port() <= 0); ++attempt)
    s.proc = std::make_unique<testsupport::ServerProcess>(
        RVQSERVER_PATH, run.dir,
        std::vector<std::string>{"--port", std::to_string(testsupport::freeOptionPort()),
                                 "--address", "127.0.0.1", "--profile", run.dir.file("profile")});
  return s;
}

// rvqserver --prompt CADNODE: 0 when the node registered a reachable address.
int prompt(const CadRun& run, const Server& s) {
  std::string out;
  return testsupport::runProgram(RVQSERVER_PATH,
                                 {"--data", s.data, "--prompt", "CADNODE", "--profile",
                                  run.dir.file("profile")},
                                 {}, run.dir.path(), &out);
}

TEST(CadRegistration, MessagesAndWhatTheServerKeeps) {
  struct Case {
    std::string profile;
    std::vector<std::string> messages;  // in this order
    bool stored;
  };
  const std::string bit33 = "funcmap " + testsupport::funcMapHex({33}) + "\n";
  const Case cases[] = {
      {bit33, {}, true},
      {bit33 + "registercad 500\n", {"QBS1568E", "QBS1570E"}, false},
      {bit33 + "registercad 501\n", {"QBS1569E", "QBS1570E"}, false},
      {bit33 + "registercad 7\n", {"QBS1570E"}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
    Server s = startServer(run, c.profile);
    ASSERT_GT(s.proc->port(), 0);
    run.sys("PASSWORD cadpw1\n", s.proc->port());
    run.options("TESTFLAGS NODETACH\n");
    ASSERT_TRUE(run.start());
    const int port = run.port("TCP/IP");
    ASSERT_GT(port, 0) << run.output();
    // The registration comes before the wait; the scheduler-free daemon
    // prints nothing after it.
    ASSERT_TRUE(run.waitFor("Managed services")) << run.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string out = run.output();
    size_t at = 0;
    for (const std::string& m : c.messages) {
      at = out.find(m, at);
      EXPECT_NE(at, std::string::npos) << m << " in\n" << out << s.proc->log();
    }
    if (c.messages.empty())
      for (const char* m : {"QBS1568E", "QBS1569E", "QBS1570E"})
        EXPECT_EQ(out.find(m), std::string::npos) << out;
    // A loaded machine may take longer to register than the pause above:
    // what should be stored is asked for again until it is (bounded).
    int prompted = prompt(run, s);
    for (int i = 0; c.stored && prompted != 0 && i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      prompted = prompt(run, s);
    }
    EXPECT_EQ(prompted, c.stored ? 0 : 1) << c.profile;
    EXPECT_EQ(run.stop(), 0);
  }
}

// A sign-on the server refuses is shown by the message its code maps to. The
// refusal reason 69 maps to a message that names an object, which the
// registration has none of: its inserts are shown empty.
TEST(CadRegistration, ARefusedSignOnIsShownByItsMappedMessageWithItsInsertsEmpty) {
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  Server s = startServer(run, "signonresult 69\n");
  ASSERT_GT(s.proc->port(), 0);
  run.sys("PASSWORD cadpw1\n", s.proc->port());
  run.options("TESTFLAGS NODETACH\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitFor("QBS1570E")) << run.output();
  EXPECT_NE(run.output().find("QBS4018E The name '' is too long; the object is skipped.\n"
                              "QBS1570E The acceptor could not register its address with the "
                              "server.\n"),
            std::string::npos)
      << run.output();
  EXPECT_EQ(run.stop(), 0);
}

TEST(CadRegistration, AServerThatCannotBeReachedIsReportedAndTheDaemonRuns) {
  CadRun run(RVQCAD_PATH, RVQ_TEST_NLS_DIR);
  run.sys("PASSWORD cadpw1\n", testsupport::freeOptionPort());
  run.options("TESTFLAGS NODETACH\n");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.waitFor("QBS1570E")) << run.output();
  const int port = run.port("TCP/IP");
  EXPECT_EQ(cadtest::exchange(port, cadtest::connectionRequest()).size(), 44u);
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
