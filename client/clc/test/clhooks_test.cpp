// The command-line client's hooks: the option-error message map, the
// out-of-memory exit, the login message, the console's terminal mode and the
// common start-up run with these hooks.
#include "client/clc/clhooks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/nls/test/nlstestutil.h"
#include "common/opt/optmgr.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/pseudoterm.h"
#include "common/testsupport/tempdir.h"
#include "common/unxsvc/fssubsys.h"
#include "common/ut/loginrec.h"

namespace {

// Calls the client's hooks directly and compares the messages they produce. This fixture starts
// the message system on the built catalogue before a case and stops it afterwards; the hooks'
// messages collect in nlstest::printed(), which the cases read. Console cases need a controlling
// terminal of their own, or none, and so run in a child process. The start-up case runs the
// separate program dsinitcheck and searches its output, and the out-of-memory case is a death test
// because the hook ends the process.
struct ClientHooks : ::testing::Test {
  void SetUp() override { ASSERT_EQ(nlstest::startMessages(nlstest::builtInstallDir()), 0); }
  void TearDown() override { nlstest::stopMessages(); }

  static optError* record(int rc) {
    optError* err = new_optError();
    err->rc = rc;
    strcpy(err->fileName, "/etc/rvq/rvq.opt");
    strcpy(err->keyword, "TCPPORT");
    strcpy(err->line, "TCPPORT 99999");
    err->lineNumber = 7;
    return err;
  }

  // The identifiers of the messages printed, in order ("QBS1036E QBS1038E").
  static std::string identifiers() {
    std::string ids;
    for (const auto& p : nlstest::printed()) {
      if (!ids.empty()) ids += ' ';
      // The first eight characters of a message are its identifier, as in "QBS1036E".
      ids += p.second.substr(0, 8);
    }
    return ids;
  }
};

TEST_F(ClientHooks, EachCodePrintsItsMessages) {
  struct Case {
    int rc;
    const char* want;
  };
  // Some codes have one message of their own. Others print the general QBS1036E, which names the
  // option and line, followed by a second message with the reason. Codes 403 and 4607 stop after
  // the general one.
  const Case cases[] = {
      {102, "QBS1098E"},          {162, "QBS1251E"},          {401, "QBS0990E"},
      {405, "QBS1218E"},          {406, "QBS1035E"},          {409, "QBS1217E"},
      {421, "QBS1156E"},          {424, "QBS1465E"},          {425, "QBS1466E"},
      {600, "QBS1131E"},          {601, "QBS1130E"},          {4600, "QBS1476E"},
      {4603, "QBS1479E"},         {4606, "QBS1482E"},         {148, "QBS1036E QBS1041E"},
      {149, "QBS1036E QBS1042E"}, {400, "QBS1036E QBS1038E"}, {402, "QBS1036E QBS1043E"},
      {408, "QBS1036E QBS1219E"}, {410, "QBS1036E QBS1037E"}, {411, "QBS1036E QBS1039E"},
      {412, "QBS1036E QBS1040E"}, {420, "QBS1036E QBS0297E"}, {403, "QBS1036E"},
      {4607, "QBS1036E"},
  };
  for (const Case& c : cases) {
    // The list keeps growing during a test, so it is emptied before the next code is reported.
    nlstest::printed().clear();
    optError* err = record(c.rc);
    clReportOptionError(err);
    delete_optError(err);
    EXPECT_EQ(identifiers(), c.want) << c.rc;
  }
}

TEST_F(ClientHooks, InsertsNameTheFileTheLineAndTheServer) {
  // One record is reported three times with different codes. Code 400 prints two messages (entries
  // 0 and 1), 401 one (entry 2) and 409 one (entry 3), which gives the four expected below.
  optError* err = record(400);
  clReportOptionError(err);
  err->rc = 401;
  clReportOptionError(err);
  err->rc = 409;
  // For code 409 the keyword field carries the server name that the message quotes.
  strcpy(err->keyword, "BACKUP1");
  clReportOptionError(err);
  delete_optError(err);
  const auto& out = nlstest::printed();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].second,
            "QBS1036E The option TCPPORT on line 7 of the options file /etc/rvq/rvq.opt is not "
            "valid: TCPPORT 99999\n");
  EXPECT_NE(out[2].second.find("'/etc/rvq/rvq.opt'"), std::string::npos) << out[2].second;
  EXPECT_NE(out[3].second.find("'BACKUP1'"), std::string::npos) << out[3].second;
}

TEST_F(ClientHooks, ClusterMismatchShowsTheClusterReturnCode) {
  fileSybsystemInfo_t* fsub = getFileSubsystemInfoHandle();
  const int32_t saved = fsub->clusterRC;
  fsub->clusterRC = 7;
  optError* err = record(4606);
  clReportOptionError(err);
  delete_optError(err);
  // Put back before the first ASSERT, which would leave the function on failure and skip the
  // reset.
  fsub->clusterRC = saved;
  const auto& out = nlstest::printed();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].second,
            "QBS1482E The cluster options conflict: the cluster option values do not match "
            "(cluster return code 7).\n");
}

TEST_F(ClientHooks, NullRecordPrintsNothing) {
  clReportOptionError(nullptr);
  EXPECT_TRUE(nlstest::printed().empty());
}

// The password clean-up reports a password file it cannot write through the
// login hook; the client names the file on standard error. No other login
// message or type prints anything yet, and none asks for an answer.
TEST_F(ClientHooks, UnwritablePasswordFileIsNamedOnStandardError) {
  struct Case {
    unsigned short type, reason;
    const char* want;  // standard error
  };
  // Type and reason must both match for the file to be named; a different reason or a different
  // type stays silent. The answer is 0 in all three cases.
  const Case cases[] = {
      {LOGIN_TYPE_MESSAGE, LOGIN_MSG_PSWD_FILE_UNWRITABLE,
       "QBS1834E Unable to write to '/etc/rvq/pwd/RvqPwd' for storing the password.\n"},
      {LOGIN_TYPE_MESSAGE, 3, ""},
      {0, LOGIN_MSG_PSWD_FILE_UNWRITABLE, ""},
  };
  for (const Case& c : cases) {
    loginStruct_t login;
    memset(&login, 0, sizeof login);
    login.msg.reason = c.reason;
    login.msg.value = "/etc/rvq/pwd/RvqPwd";
    testing::internal::CaptureStderr();
    int rc = gsLoginCallback(c.type, &login);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want) << c.type << "/" << c.reason;
    EXPECT_EQ(rc, 0);
  }
  EXPECT_EQ(gsLoginCallback(LOGIN_TYPE_MESSAGE, nullptr), 0);
  // The text caught above went straight to standard error, so the message system's list stays
  // empty.
  EXPECT_TRUE(nlstest::printed().empty());
}

// Asks the controlling terminal through /dev/tty, whatever the standard streams point to. Without
// a terminal the answer is false, the same as for echo switched off.
bool terminalEchoes() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  termios t{};
  bool echo = fd >= 0 && tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
  if (fd >= 0) close(fd);
  return echo;
}

void setEcho(bool on) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  termios t{};
  if (fd < 0 || tcgetattr(fd, &t) != 0) return;
  if (on)
    t.c_lflag |= ECHO;
  else
    t.c_lflag &= ~ECHO;
  // TCSANOW applies the mode at once, without waiting for pending output.
  tcsetattr(fd, TCSANOW, &t);
  close(fd);
}

// A prompt that switched echo off and was interrupted leaves the terminal so;
// the console's end sets the mode of the start back.
TEST(ClientConsole, EndRestoresTheTerminalModeOfTheStart) {
  int rc = testsupport::inChild([] {
    // 77 tells the parent that no pseudo-terminal could be had, which skips the case instead of
    // failing it.
    if (testsupport::takePseudoTerminal() < 0) return 77;
    if (!terminalEchoes()) return 2;
    if (clConsoleInit(nullptr) != 0) return 3;
    setEcho(false);
    // Proves that echo really went off; otherwise the last check would pass even if nothing had
    // been restored.
    if (terminalEchoes()) return 4;
    clConsoleTerm();
    return terminalEchoes() ? 0 : 5;
  });
  if (rc == 77) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(rc, 0);
}

TEST(ClientConsole, WithoutATerminalNothingIsSavedOrSet) {
  int rc = testsupport::inChild([] {
    // setsid fails for a process group leader, which a freshly forked child is not.
    if (setsid() < 0) return 2;  // no controlling terminal from here on
    if (clConsoleInit(nullptr) != 0) return 3;
    clConsoleTerm();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// The command-line client's start-up, run by dsinitcheck with this program's
// hooks, against a temporary installation directory.
TEST(ClientStartUp, MissingDefaultOptionsFileIsReportedAs401AndStartUpGoesOn) {
  const char* build = getenv("RVQ_TEST_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  const std::string inst = dir.file("inst");
  fs::create_directories(inst);
  fs::create_directories(dir.file("log"));
  fs::create_directory_symlink(std::string(build) + "/common/nls/en_US", inst + "/en_US");
  // The directory gets a system options file but no rvq.opt, which is the situation under test.
  // The link above gives the program its message catalogue.
  dir.write("inst/rvq.sys", "SERVERNAME srv1\n");
  // The program gets just this list as its environment, so settings of the calling shell cannot
  // point it to another installation. The variables added below are the search path and the
  // sanitizers' options.
  std::vector<std::string> env = {"RVQ_DIR=" + inst, "RVQ_LOG=" + dir.file("log"),
                                  "PWD=" + dir.path(),
                                  "DSINITCHECK_GUID_FILE=" + dir.file("QLMGUID")};
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  std::string out;
  int rc = testsupport::runProgram(std::string(build) + "/tools/dsinitcheck/dsinitcheck", {"0"},
                                   env, dir.path(), &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("result=0\n"), std::string::npos) << out;
  const std::string key = "optFileName=";
  size_t at = out.find(key);
  ASSERT_NE(at, std::string::npos) << out;
  // Cuts out the text between "optFileName=" and the end of its line, so the message can be
  // checked against the name the program itself settled on.
  const std::string name = out.substr(at + key.size(), out.find('\n', at) - at - key.size());
  // An empty name would make the search below look for a message about no file at all.
  ASSERT_FALSE(name.empty()) << out;
  EXPECT_NE(out.find("QBS0990E The options file '" + name + "' could not be found.\n"),
            std::string::npos)
      << out;
  // These are the client's hooks, not the recording ones.
  EXPECT_EQ(out.find("hooks="), std::string::npos) << out;
}

TEST(ClientHooksPlain, SimpleHooks) {
  EXPECT_EQ(clConsoleReset(nullptr), 0);
  EXPECT_EQ(clBetweenFiles(0, nullptr), 0);
  EXPECT_EQ(clNoMemAlertHandler(), 1);
  EXPECT_EQ(clNoMemAbortHandler(), 102);
  // The client starts outside the scheduler; the prompts ask questions in that state.
  EXPECT_EQ(ScheduleMode, 0);
}

TEST(ClientHooksDeathTest, OutOfMemoryExitsWith12) {
  // The death test runs the call in a process of its own. The empty pattern accepts whatever is
  // written to standard error, so the exit code 12 alone decides.
  EXPECT_EXIT(clOutOfMemory(1146), ::testing::ExitedWithCode(12), "");
}

}  // namespace
