#include "common/signon/ictest.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "common/com/commobj.h"
#include "common/com/commtcp.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/opt/optset.h"
#include "common/testsupport/c2cpeer.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/unicode.h"
#include "common/ut/testflags.h"
#include "common/ut/verbcodes.h"

namespace {

using testsupport::C2CPeer;

constexpr char kPassword[] = "SECRET";

class IcTestShowCmdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    setlocale(LC_ALL, "C");
    dir_.setEnv("LANG", "C");
    psEnvInit(0);
    psNlsTerm();
    ASSERT_EQ(psNlsInit(), 0);
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    opts_.opt.COMMMETHOD = 1;
    snprintf(opts_.opt.NODENAME, sizeof opts_.opt.NODENAME, "%s", "LOCAL");
    savedOptions_ = optionsP;
    optionsP = &opts_;
    char flags[] = "PROXYADMINAUTH:\"ADMIN/SECRET\"";
    ASSERT_EQ(trProcTestFlags(flags), 0);
  }
  void TearDown() override {
    trClearTestFlags();
    optionsP = savedOptions_;
    sessGlobalDestroy();
    psNlsTerm();
  }
  // Runs the driver with the answers as its console input; rc is its result.
  std::string run(const std::string& answers, int* rc) {
    std::string in = dir_.write("answers", answers);
    FILE* f = fopen(in.c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return "";
    testing::internal::CaptureStdout();
    *rc = icTestShowCmd(nullptr, f);
    std::string out = testing::internal::GetCapturedStdout();
    fclose(f);
    return out;
  }
  static std::string transcript(const std::string& remote, const std::string& multi,
                                const std::string& port) {
    return "Inter-client communication test driver.\n\n"
           "Enter remote node name     : "
           "Enter multi-node name      : "
           "Enter remote TCP/IP address: "
           "Enter remote TCP/IP port   : "
           "\nEstablishing communication with file system agent: \n"
           "   local node     : LOCAL\n"
           "   remote node    : " + remote + "\n"
           "   multi-node     : " + multi + "\n"
           "   TCP/IP address : 127.0.0.1\n"
           "   TCP/IP port    : " + port + "\n";
  }

  testsupport::TempDir dir_;
  clientOptions opts_{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  clientOptions* savedOptions_ = nullptr;
};

TEST_F(IcTestShowCmdTest, OpensAHandleToTheAgentAndEndsIt) {
  C2CPeer peer(kPassword);
  ASSERT_TRUE(peer.start());
  const std::string port = std::to_string(peer.daemonPort());
  int rc = -1;
  std::string out = run("REMOTE\nMULTI\n127.0.0.1\n" + port + "\n", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, transcript("REMOTE", "MULTI", port) +
                     "Session has been established with remote node!\n\n"
                     "Terminate test driver.\n");
  EXPECT_TRUE(peer.waitFor(
      [](const std::vector<unsigned>& r) { return C2CPeer::count(r, VB_diDisconnect) == 1; }, 10));
}

TEST_F(IcTestShowCmdTest, FailedStartIsReportedWithItsCode) {
  std::string port;
  {
    C2CPeer gone(kPassword);
    ASSERT_TRUE(gone.start());
    port = std::to_string(gone.daemonPort());
  }  // nothing listens on the port any more
  int rc = 0;
  std::string out = run("REMOTE\n\n127.0.0.1\n" + port + "\n", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(out, transcript("REMOTE", "", port) + "C2CInitSession() returned rc " +
                     std::to_string(rc) + "\n");
}

// An answer longer than its 63 characters is cut there, and the rest of its
// line is not taken as the next answer.
TEST_F(IcTestShowCmdTest, OverlongAnswerIsCutAndItsRestDropped) {
  C2CPeer peer(kPassword);
  ASSERT_TRUE(peer.start());
  const std::string port = std::to_string(peer.daemonPort());
  const std::string longName(100, 'N');
  const std::string exact(63, 'M');
  int rc = -1;
  std::string out = run(longName + "\n" + exact + "\n127.0.0.1\n" + port + "\n", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, transcript(longName.substr(0, 63), exact, port) +
                     "Session has been established with remote node!\n\n"
                     "Terminate test driver.\n");
}

// A last answer without a line end keeps its last character; input that ends
// early leaves the remaining answers empty.
TEST_F(IcTestShowCmdTest, AnswersWithoutALineEndAreKeptWhole) {
  struct Case {
    const char* in;
    const char* remote;
    const char* multi;
  };
  const Case kCases[] = {
      {"REMOTE\nMULTI", "REMOTE", "MULTI"},
      {"REMOTE", "REMOTE", ""},
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    int rc = 0;
    std::string out = run(c.in, &rc);
    EXPECT_NE(out.find(std::string("   remote node    : ") + c.remote + "\n"), std::string::npos)
        << c.in << "\n" << out;
    EXPECT_NE(out.find(std::string("   multi-node     : ") + c.multi + "\n"), std::string::npos)
        << c.in << "\n" << out;
    EXPECT_NE(out.find("C2CInitSession() returned rc "), std::string::npos) << c.in;
  }
}

}  // namespace
