// The preview of a backup from the browser: where the preview file goes (a
// daemon-mode agent takes only a base name in its log directory), and the
// preview through the agent program against the stand-in server: the file's
// headings, requests that append, a type the preview does not take, and a
// daemon-mode agent refusing a name outside its log directory.
#include "diagent/agent/dipreview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/startup/dscommon.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/planted.h"
#include "common/ut/dspswd.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"

namespace {

using ditest::AgentRun;
using ditest::Client;
using ditest::Received;
using ditest::Verb;

TEST(PreviewFileName, LibraryAndDaemonRules) {
  struct Case {
    const char* requested;
    const char* logDir;
    bool library;
    int want;
    const char* name;
  };
  const Case cases[] = {
      {"", "/var/log/rvq", true, 0, "/var/log/rvq/rvqprev.txt"},
      {"", "", true, 0, "rvqprev.txt"},
      {"mine.txt", "/var/log/rvq", true, 0, "/var/log/rvq/mine.txt"},
      {"mine.txt", "", true, 0, "mine.txt"},
      {"/tmp/p/mine.txt", "/var/log/rvq", true, 0, "/tmp/p/mine.txt"},
      // Daemon mode: a base name in the log directory, nothing else.
      {"", "/var/log/rvq", false, 0, "/var/log/rvq/rvqprev.txt"},
      {"mine.txt", "/var/log/rvq", false, 0, "/var/log/rvq/mine.txt"},
      {"/etc/x", "/var/log/rvq", false, 164, ""},
      {"../x", "/var/log/rvq", false, 164, ""},
      {"..", "/var/log/rvq", false, 164, ""},
      {"mine.txt", "", false, 164, ""},
  };
  for (const Case& c : cases) {
    char out[1025] = "junk";
    EXPECT_EQ(diPreviewFileName(c.requested, c.logDir, c.library, out, sizeof out), c.want)
        << c.requested << " " << c.library;
    EXPECT_STREQ(out, c.name) << c.requested << " " << c.library;
  }
}

TEST(PreviewFileName, AJoinedNameBeyondItsBufferIsRefusedNotCut) {
  const std::string dir = "/" + std::string(1000, 'd');
  char out[1025];
  EXPECT_EQ(diPreviewFileName(std::string(22, 'n').c_str(), dir.c_str(), true, out, sizeof out), 0);
  EXPECT_EQ(strlen(out), 1024u);
  EXPECT_EQ(diPreviewFileName(std::string(23, 'n').c_str(), dir.c_str(), true, out, sizeof out),
            164);
  EXPECT_STREQ(out, "");
}

constexpr char kNode[] = "PREVNODE";
constexpr char kNodePw[] = "prevpw1";
constexpr unsigned kResponse = 0x12000;
constexpr char kHeadings[] = "Name\tSize\tType\tStatus\tPattern\tSource\tManagement class";

class AgentPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    run = std::make_unique<AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run->dir.file("srv"), kNode, kNodePw), 0);
    run->dir.write("profile", profile);
    server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run->dir);
    ASSERT_GT(server->port(), 0);
    run->serverPort = server->port();
    ASSERT_NO_FATAL_FAILURE(startAgent());
    tree = run->dir.file("tree");
    std::filesystem::create_directories(tree + "/sub");
    run->dir.write("tree/a.txt", "alpha\n");
    run->dir.write("tree/sub/c.txt", "gamma\n");
  }
  // The agent in library mode, as a local program starts it; the browser
  // signed on with its token.
  virtual void startAgent() {
    run->sys(std::string("PASSWORD ") + kNodePw + "\nNODENAME " + kNode + "\n");
    std::string token;
    const int port = run->startLibraryForBrowser(run->dir.file("lib.tmp"), &token);
    ASSERT_GT(port, 0) << run->err();
    const std::string why = ditest::connectAndSignOn(browser, port, token);
    ASSERT_TRUE(why.empty()) << why << run->err();
  }
  void TearDown() override {
    browser.close();
    // The agent's threads under the sanitizers: nothing reported.
    run->stop();
    EXPECT_EQ(run->err().find("Sanitizer"), std::string::npos) << run->err();
    run.reset();
    server.reset();
  }
  std::string diagnose() const {
    return "agent: " + run->err() + run->webLog() + "\nserver: " + (server ? server->log() : "");
  }
  // One diPreview and its answer.
  Received preview(unsigned type, const std::string& ll, unsigned isFirst, unsigned finished,
                   const std::string& name = "") {
    EXPECT_TRUE(browser.send(Verb(0x14a00, 57)
                                 .u16(12, 1)
                                 .ucs(14, kNode)
                                 .ucs(18, "/")
                                 .ucs(22, tree.substr(1).insert(0, "/"))
                                 .ucs(26, ll)
                                 .u8(30, type)
                                 .u8(42, finished)
                                 .u8(48, isFirst)
                                 .ucs(49, name)));
    Received r;
    EXPECT_EQ(browser.recv(&r, 30000), 1) << diagnose();
    return r;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::string profile = "funcmap " + testsupport::funcMapHex({6, 7}) + "\n";
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<AgentRun> run;
  Client browser;
  std::string tree;
};

TEST_F(AgentPreview, RequestsWriteOneFileInTheLogDirectory) {
  Received r = preview(2, "/a.txt", 1, 0);
  ASSERT_EQ(r.code, kResponse) << diagnose();
  EXPECT_EQ(r.u16(14), 0u) << diagnose();
  r = preview(2, "/sub/c.txt", 0, 1);
  ASSERT_EQ(r.code, kResponse) << diagnose();
  EXPECT_EQ(r.u16(14), 0u) << diagnose();
  const std::string text = testsupport::readFile(run->dir.file("log/rvqprev.txt"));
  EXPECT_EQ(count(text, kHeadings), 1u) << text;
  EXPECT_EQ(count(text, "Preview of "), 1u) << text;
  EXPECT_NE(text.find("a.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("c.txt"), std::string::npos) << text;
}

TEST_F(AgentPreview, ANameWithoutSlashGoesIntoTheLogDirectory) {
  Received r = preview(4, "/a.txt", 1, 1, "mine.txt");
  ASSERT_EQ(r.code, kResponse) << diagnose();
  EXPECT_EQ(r.u16(14), 0u) << diagnose();
  EXPECT_NE(testsupport::readFile(run->dir.file("log/mine.txt")).find("a.txt"), std::string::npos);
}

TEST_F(AgentPreview, ATypeOtherThanSelectiveOrArchiveIsAnswered4321AndEndsThePreview) {
  Received r = preview(0, "/a.txt", 1, 0);
  ASSERT_EQ(r.code, kResponse) << diagnose();
  EXPECT_EQ(r.u16(14), 4321u);
  // Its message takes inserts the preview has none of: they are shown empty.
  EXPECT_NE(testsupport::readFile(run->dir.file("log/rvqerror.log"))
                .find(" QBS1184E This platform does not support the request:  .\n"),
            std::string::npos)
      << diagnose();
  // The record went with it: a new preview starts with its own headings.
  r = preview(2, "/a.txt", 1, 1);
  EXPECT_EQ(r.u16(14), 0u) << diagnose();
  EXPECT_EQ(count(testsupport::readFile(run->dir.file("log/rvqprev.txt")), kHeadings), 1u);
}

// The agent as the daemon starts it, as root for any browser user: the
// browser signs on as the node with its password.
class DaemonPreview : public AgentPreview {
 protected:
  // A server without user ids: the node signs on with one message.
  DaemonPreview() { profile = "funcmap " + testsupport::funcMapHex({6}) + "\n"; }
  static void SetUpTestSuite() { dsInstallPswdServices(); }
  void startAgent() override {
    mkdir(run->dir.file("pw").c_str(), 0700);
    std::string file = run->dir.file("pw/KVR.PWD");
    pswdFileInfo fi{};
    fi.fileName = &file[0];
    ASSERT_EQ(dsSetPassword(&fi, PSWD_TYPE_SERVER, file.c_str(), "", kNodePw, kNode, "LOCAL"), 0);
    run->sys("NODENAME " + std::string(kNode) + "\nPASSWORDDIR " + run->dir.file("pw") + "/\n");
    ASSERT_TRUE(run->startDaemon());
    std::smatch m;
    const std::string text = run->pipeText();
    ASSERT_TRUE(std::regex_match(text, m, std::regex("5540 \n([0-9]+)\n"))) << text << run->err();
    ASSERT_TRUE(browser.connect(std::stoi(m[1].str())));
    Received r;
    ASSERT_TRUE(browser.send(ditest::identifyVerb(false)));
    ASSERT_EQ(browser.recv(&r), 1);
    ASSERT_TRUE(browser.send(ditest::signOnVerb(kNode)));
    ASSERT_EQ(browser.recv(&r), 1);
    ASSERT_EQ(r.code, 0x10700u) << diagnose();
    ASSERT_EQ(r.u16(ditest::kSignOnRespResult), 0u) << diagnose();
    ditest::Challenge ch;
    ASSERT_TRUE(browser.send(ditest::signOnAuthVerb(ch.first(kNodePw))));
    ASSERT_EQ(browser.recv(&r), 1) << diagnose();
    ASSERT_TRUE(browser.send(ditest::signOnAuthVerb(ch.third(ditest::authMessage(r)))));
    ASSERT_EQ(browser.recv(&r), 1) << diagnose();
    ASSERT_EQ(r.code, 0x10900u) << diagnose();
    ASSERT_EQ(r.u8(ditest::kAuthResultResult), 0u) << diagnose();
  }
};

TEST_F(DaemonPreview, ANameOutsideTheLogDirectoryIsRefusedAndNothingMade) {
  // A refused name ends the connection after its answer: one agent each.
  bool first = true;
  // "" stands for an absolute name in the run's directory, made per run.
  for (const char* name : {"", "../x"}) {
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    const std::string requested = name[0] != '\0' ? name : run->dir.file("x");
    SCOPED_TRACE(requested);
    Received r = preview(2, "/a.txt", 1, 1, requested);
    ASSERT_EQ(r.code, 0x10c00u) << diagnose();
    EXPECT_EQ(r.u8(14), 2u);
    EXPECT_EQ(r.u16(15), 164u) << diagnose();
    EXPECT_FALSE(std::filesystem::exists(run->dir.file("x")));
  }
  // A base name goes into the log directory.
  TearDown();
  SetUp();
  Received r = preview(2, "/a.txt", 1, 1, "mine.txt");
  ASSERT_EQ(r.code, kResponse) << diagnose();
  EXPECT_EQ(r.u16(14), 0u) << diagnose();
  EXPECT_NE(testsupport::readFile(run->dir.file("log/mine.txt")).find("a.txt"), std::string::npos);
}

TEST_F(AgentPreview, ALinkAtTheFileIsNotWrittenThrough) {
  const std::string target = run->dir.file("elsewhere.txt");
  run->dir.write("elsewhere.txt", "keep\n");
  ASSERT_EQ(symlink(target.c_str(), run->dir.file("log/rvqprev.txt").c_str()), 0);
  Received r = preview(2, "/a.txt", 1, 1);
  ASSERT_EQ(r.code, 0x10c00u) << diagnose();
  EXPECT_EQ(r.u8(14), 2u);
  EXPECT_EQ(r.u16(15), 164u);
  EXPECT_EQ(testsupport::readFile(target), "keep\n");
}

// The log directory may be writable by others: a FIFO or another user's file
// at the preview name is refused at once with the preview message, on the
// first request and on a later one that appends, and is never written. A
// refusal ends the browser's session: each case has an agent of its own.
struct Planted {
  bool fifo;   // else another user's file
  bool later;  // planted after a first request made the file
};

class AgentPreviewPlanted : public AgentPreview, public ::testing::WithParamInterface<Planted> {};

TEST_P(AgentPreviewPlanted, IsRefusedPromptly) {
  const Planted c = GetParam();
  const std::string name = run->dir.file("log/rvqprev.txt");
  chmod(run->dir.path().c_str(), 0755);
  if (c.later) {
    Received first = preview(2, "/a.txt", 1, 0);
    ASSERT_EQ(first.code, kResponse) << diagnose();
  }
  unlink(name.c_str());
  if (c.fifo)
    ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
  else if (!testsupport::plantAsOtherUser(name, "planted\n"))
    GTEST_SKIP() << "needs root";
  const auto began = std::chrono::steady_clock::now();
  Received r = preview(2, "/sub/c.txt", c.later ? 0 : 1, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  ASSERT_EQ(r.code, 0x10c00u) << diagnose();
  EXPECT_EQ(r.u8(14), 2u);
  EXPECT_EQ(r.u16(15), 164u);
  if (!c.fifo) EXPECT_EQ(testsupport::readFile(name), "planted\n");
  run->stop();
  EXPECT_EQ(count(run->out() + run->webLog(),
                  "QBS9100E The preview file '" + name + "' could not be opened."),
            1u)
      << diagnose() << run->out();
  unlink(name.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, AgentPreviewPlanted,
                         ::testing::Values(Planted{true, false}, Planted{true, true},
                                           Planted{false, false}, Planted{false, true}),
                         [](const ::testing::TestParamInfo<Planted>& i) {
                           return std::string(i.param.fifo ? "Fifo" : "OtherUsersFile") +
                                  (i.param.later ? "Appended" : "First");
                         });

}  // namespace
