// The file-space and backup object queries through the agent program as a
// local program starts it: the browser signs on by the agent's token, opens
// a transaction and asks; the stand-in server answers behind the agent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"

namespace {

using ditest::AgentRun;
using ditest::Client;
using ditest::Received;
using ditest::Verb;

constexpr char kNode[] = "QRYNODE";
constexpr char kNodePw[] = "qrypw1";
constexpr unsigned kEndTxn = 0x10c00;

class AgentQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    run = std::make_unique<AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run->dir.file("srv"), kNode, kNodePw), 0);
    run->dir.write("profile", "funcmap " + testsupport::funcMapHex({6, 7}) + "\n");
    server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run->dir);
    ASSERT_GT(server->port(), 0);
    run->serverPort = server->port();
    run->sys(std::string("PASSWORD ") + kNodePw + "\nNODENAME " + kNode + "\n");
    std::string token;
    const int port = run->startLibraryForBrowser(run->dir.file("lib.tmp"), &token);
    ASSERT_GT(port, 0) << run->err();
    const std::string why = ditest::connectAndSignOn(browser, port, token);
    ASSERT_TRUE(why.empty()) << why << diagnose();
  }
  void TearDown() override {
    browser.close();
    run.reset();
    server.reset();
  }
  std::string diagnose() const {
    return "agent: " + run->err() + run->webLog() + "\nserver: " + (server ? server->log() : "");
  }
  // diBeginTxn, the request, and every verb up to the closing diEndTxn.
  std::vector<Received> ask(const Verb& request) {
    return ditest::askInTransaction(browser, request.bytes());
  }
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<AgentRun> run;
  Client browser;
};

TEST_F(AgentQueries, EachQueryEndsItsTransactionAndTheNextOneFollows) {
  // The node has no file space yet: the server's "no match" comes back.
  std::vector<Received> got =
      ask(Verb(0x11500, 35).ucs(14, "*").u16(18, 1).u8(22, 0).ucs(23, kNode));
  ASSERT_FALSE(got.empty()) << diagnose();
  EXPECT_EQ(got.back().code, kEndTxn);
  EXPECT_EQ(got.back().u8(14), 2u);
  EXPECT_EQ(got.back().u16(15), 2u);

  // This machine's file systems: at least the root, and a committing end.
  got = ask(Verb(0x11500, 35).ucs(14, "*").u16(18, 1).u8(22, 1).ucs(23, kNode));
  ASSERT_GE(got.size(), 2u) << diagnose();
  EXPECT_EQ(got.back().u8(14), 1u);
  bool root = false;
  for (const Received& r : got) root = root || (r.code == 0x11600 && r.ucs(18, 129) == "/");
  EXPECT_TRUE(root);

  // A backup query of a file space the node lacks.
  got = ask(Verb(0x11300, 107)
                .u16(12, 1)
                .ucs(16, kNode)
                .ucs(20, "/")
                .u32(24, 77)
                .u8(28, 255)
                .ucs(29, "/x")
                .ucs(33, "/*")
                .u8(49, 1));
  ASSERT_EQ(got.size(), 1u) << diagnose();
  EXPECT_EQ(got[0].u8(14), 2u);
  EXPECT_EQ(got[0].u16(15), 124u);
  // Back in the ready state.
  Received r;
  ASSERT_TRUE(browser.send(ditest::pingVerb()));
  ASSERT_EQ(browser.recv(&r), 1);
  EXPECT_EQ(r.code, 0x10a00u);
}

}  // namespace
