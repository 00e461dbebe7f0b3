// The MORVEX commands as a user runs them: rvqc against the stand-in server
// with the test mail-server plug-in, which answers from a script and dumps
// what it was handed.
#include "client/clc/rqcmvx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/clc/test/consoleprompt.h"
#include "client/clc/test/rqclisting.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvsession.h"

namespace {

using clctest::count;
using clctest::has;

constexpr const char* kNode = "MVXNODE";
constexpr const char* kPassword = "mvxpw1";
constexpr int kRefused = 255;  // -1's low byte

// A test calls start first, then morvex as often as it needs, then calls to read what the plug-in
// dumped; morvex and calls dereference runP, so they depend on start. Calling start again inside a
// loop gives the next case its own directory, server and dump, which is why a case can compare the
// whole dump.
class MvxCommands : public ::testing::Test {
 protected:
  // A new server offering the functions, the plug-in (when asked for) with its script.
  void start(const std::string& script, bool plugin = true,
             std::initializer_list<unsigned> bits = {6}) {
    // The new run is constructed before the assignment destroys the old one, so the runs of two
    // cases overlap for a moment.
    runP = std::make_unique<testsupport::EngineRun>(RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR);
    testsupport::EngineRun& run = *runP;
    // ASSERT macros need a function that returns void, and a failure here leaves only start, not
    // the test that called it.
    ASSERT_TRUE(run.start("funcmap " + testsupport::funcMapHex(bits) + "\n", kNode, kPassword))
        << run.serverLog();
    std::filesystem::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                              run.dir.file("inst/vyr"));
    // The write replaces the whole file, so the options already there are read back and the new
    // line is appended to them.
    run.dir.write("inst/rvq.sys",
                  clctest::slurpFile(run.dir.file("inst/rvq.sys")) + "TESTFLAGS LOCALVYR\n");
    // The directory exists even when no plug-in is wanted, so those cases differ only by the
    // missing library.
    std::filesystem::create_directories(run.dir.file("inst/plugins"));
    if (plugin) {
      const std::string to = run.dir.file("inst/plugins/libPlugMvx.so");
      std::filesystem::copy_file(RVQ_FAKE_MVX_PLUGIN, to);
      chmod(to.c_str(), 0755);
    }
    run.dir.write("mvx.script", script);
  }
  // The command's own result and its output (standard output and error);
  // with processRc the exit code the process return code makes.
  int morvex(std::vector<std::string> args, std::string* out, bool processRc = false) {
    testsupport::EngineRun& run = *runP;
    // With sh -c the first argument after the command text becomes $0, here rvqc, and the rest
    // become "$@". Because of exec the exit code is that of rvqc itself. Any question the command
    // asks meets the end of file at once instead of waiting.
    std::vector<std::string> shArgs{"-c", "exec \"$0\" \"$@\" 2>&1 < /dev/null", RVQC_PATH,
                                    "morvex"};
    shArgs.insert(shArgs.end(), args.begin(), args.end());
    shArgs.push_back("-password=" + std::string(kPassword));
    // Without this flag the exit code is the process return code's level, such as 12; with it, the
    // low byte of the command's own result.
    if (!processRc) shArgs.push_back("-testflags=DISABLECONSISTENTRC");
    std::vector<std::string> env = run.env();
    // The plug-in learns of its script and dump through the environment. If it is never loaded
    // there is no dump, slurpFile returns an empty text and calls() returns "".
    env.push_back("FAKEMVX_SCRIPT=" + run.dir.file("mvx.script"));
    env.push_back("FAKEMVX_DUMP=" + run.dir.file("mvx.dump"));
    out->clear();
    return testsupport::runProgram("/bin/sh", shArgs, env, run.dir.path(), out);
  }
  // The plug-in's calls, one a line, without init and term.
  std::string calls() {
    std::istringstream in(clctest::slurpFile(runP->dir.file("mvx.dump")));
    std::string all;
    // rfind with position 0 matches only at the start of a line, so a later "init" or "term"
    // within a line does not drop it.
    for (std::string l; std::getline(in, l);)
      if (l.rfind("init", 0) != 0 && l.rfind("term", 0) != 0) all += l + "\n";
    return all;
  }

  std::unique_ptr<testsupport::EngineRun> runP;
};

constexpr const char* kServer = "server MAIL1|7.1.2\n";

// The expected calls are compared whole, so an extra or missing call fails the case. In these rows
// the capacity equals the number of names, "*" counting as one: no name gives 0, two names give 2
// in both queries, which share one open session. A refused open or begin is still followed by
// close.
TEST_F(MvxCommands, Queries) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string script;
    // The full result code; the comparison below cuts it to what an exit status can carry.
    int want;
    std::vector<const char*> wantOut;  // in this order
    std::string wantCalls;
    std::initializer_list<unsigned> bits = {6};
  } const kCases[] = {
      {"QMVX without names", {"qmvx"}, std::string(kServer) + "db DB1|first store\ndb DB2|second\n", 0,
       {"This is just a morvex server query\n", "name MAIL1\n build 7.1.2\n", "DB1\nfirst store\n"},
       "open context=4711\n"
       "begin type=1 sels=1,0,0,1,1 names=(none) capacity=0 date=0.0.0.0.0 flag=0\n"
       "next type=1\nend type=1\nclose\n"},
      {"QMVX of two names: every entry, no line after the end",
       {"qmvx", "DB1", "DB2"},
       std::string(kServer) + "db DB1|first store\n",
       0,
       {"name MAIL1\n build 7.1.2\nDB1\nfirst store\nDB1\nfirst store\n"},
       "open context=4711\n"
       "begin type=1 sels=1,0,0,1,1 names=DB1 capacity=2 date=0.0.0.0.0 flag=0\n"
       "next type=1\nnext type=1\nend type=1\n"
       "begin type=1 sels=1,0,0,1,1 names=DB2 capacity=2 date=0.0.0.0.0 flag=0\n"
       "next type=1\nnext type=1\nend type=1\nclose\n"},
      {"QDBB without names asks about every database",
       {"qdbb"},
       std::string(kServer) + "db DB1|first store\n",
       0,
       {"This is just a generic query dbb command\n"},
       "open context=4711\n"
       "begin type=3 sels=1,0,1,1,1 names=* capacity=1 date=0.0.2.5.20 flag=0\n"
       "next type=3\nend type=3\nclose\n"},
      {"the plug-in's session refused",
       {"qmvx"},
       std::string(kServer) + "rc open 2302\n",
       2302,
       {"QBS1608E The mail-server plug-in reported: the fake server is down"},
       "open context=4711\nclose\n"},
      {"a query the plug-in cannot begin", {"qmvx", "DB1"}, std::string(kServer) + "rc begin 2300\n", 2300,
       {}, "open context=4711\nbegin type=1 sels=1,0,0,1,1 names=DB1 capacity=1 date=0.0.0.0.0 flag=0\nclose\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    start(c.script, true, c.bits);
    std::string out;
    // An exit status keeps eight bits: 2302 arrives as 254 and 2300 as 252.
    EXPECT_EQ(morvex(c.args, &out), c.want & 0xff) << out;
    size_t at = 0;
    for (const char* w : c.wantOut) {
      const size_t found = out.find(w, at);
      EXPECT_NE(found, std::string::npos) << w << "\n" << out;
      // The search goes on from where the text was found, not behind it, so neighbouring texts may
      // overlap. After a miss the position stays, and the remaining texts are still checked.
      if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(calls(), c.wantCalls) << out;
  }
}

// Without the plug-in the query, restore and activation commands say 1168,
// which raises the process return code to its error level; the backup signs
// on and learns of it from the mail-server object, whose code names the
// missing plug-in too.
TEST_F(MvxCommands, WithoutThePlugin) {
  const char* const kNoPlugin = "QBS1168E The plug-in this command needs is not available.\n";
  const char* const kNoObject = "QBS9054E The plug-in this operation needs is not available.\n";
  struct Case {
    const char* sub;
    const char* want;
  } const kCases[] = {
      {"qmvx", kNoPlugin},     {"qdbb", kNoPlugin},        {"restore", kNoPlugin},
      {"activate", kNoPlugin}, {"incremental", kNoObject}, {"selective", kNoObject},
  };
  // Each command runs twice in the same installation: first for the exit code a user sees, 12 in
  // all six rows, then for its own result.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sub);
    start("", false);
    std::string out;
    EXPECT_EQ(morvex({c.sub, "DB1"}, &out, true), 12) << out;
    EXPECT_EQ(count(out, c.want), 1) << out;
    for (const char* other : {"image", "snapshot", "QBS1610"}) EXPECT_FALSE(has(out, other)) << out;
    // The comparison is of pointers, not of text, and works because the rows hold the very
    // pointers declared above. The mask applies to 4004 alone and gives 164.
    EXPECT_EQ(morvex({c.sub, "DB1"}, &out), c.want == kNoPlugin ? kRefused : 4004 & 0xff) << out;
  }
}

// With an operand the command answers that it is back level, without one it reports QBS1079E, and
// both end in -1. The empty call list shows that the plug-in was not even opened; calls() leaves
// out init and term, so those may still happen.
TEST_F(MvxCommands, RestoreAndActivateAreBackLevel) {
  struct Case {
    std::vector<std::string> args;
    const char* wantOut;
  } const kCases[] = {
      {{"restore", "DB1"}, "RqcRestoreMvx is back level\n"},
      {{"restore"}, "QBS1079E"},
      {{"activate", "DB1"}, "RqcActMvx is back level\n"},
      {{"activate"}, "QBS1079E"},
  };
  for (const Case& c : kCases) {
    // The number of arguments tells the rows of one command apart, "restore 2" from "restore 1".
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
    start(kServer);
    std::string out;
    EXPECT_EQ(morvex(c.args, &out), kRefused) << out;
    EXPECT_TRUE(has(out, c.wantOut)) << out;
    EXPECT_EQ(calls(), "") << out;
  }
}

// The first row names DB1 and DB2 but expects one send, for DB1 and already marked last=1. A send
// that fails with 2301 ends the command with 4, while a refused open passes its 2302 through.
TEST_F(MvxCommands, BackupSendsTheFirstOperand) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* script;
    int want;
    const char* wantSend;  // null: nothing sent
    const char* wantOut;
  } const kCases[] = {
      {"incremental of two", {"incremental", "DB1", "DB2"}, "", 0, "send selector=5 db=DB1 last=1", ""},
      {"selective", {"selective", "DB2"}, "", 0, "send selector=9 db=DB2 last=1", ""},
      {"the send failing", {"incremental", "DB1"}, "rc send 2301\n", 4, "send selector=5 db=DB1 last=1",
       ""},
      {"no operand", {"incremental"}, "", kRefused, nullptr, "QBS1079E"},
      {"the plug-in's session refused", {"incremental", "DB1"}, "rc open 2302\n", 2302, nullptr,
       "QBS1608E"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    start(c.script);
    std::string out;
    EXPECT_EQ(morvex(c.args, &out), c.want & 0xff) << out;
    const std::string got = calls();
    // The count rules out a second send, which the search for the expected text would not notice.
    EXPECT_EQ(count(got, "send "), c.wantSend != nullptr ? 1 : 0) << got;
    if (c.wantSend != nullptr) EXPECT_TRUE(has(got, c.wantSend)) << got;
    if (c.wantOut[0] != '\0') EXPECT_TRUE(has(out, c.wantOut)) << out;
  }
}


// The plug-in's reports during a send reach the run's status: the database
// is counted and its bytes summed; one that ends failing with a text is
// counted as failed, the text shown.
TEST_F(MvxCommands, BackupCountsWhatThePluginReports) {
  struct Case {
    const char* what;
    const char* script;
    int want;
    std::vector<const char*> wantOut;
  } const kCases[] = {
      {"a database sent",
       "report 3 /mail/DB1 4096 0\nreport 0 /mail/DB1 4096 0\nreport 6 /mail/DB1 4096 0\n"
       "report 1 /mail/DB1 1 0\n",
       0, {"4,096 MORVEX/DB1 [Sent]", "Bytes transferred:                4.00 KB",
           "Objects backed up:"}},
      {"a database that fails",
       "report 3 /mail/DB1 4096 0\nreport 6 /mail/DB1 0 2310 the database is locked\n"
       "report 1 /mail/DB1 1 0\n",
       4, {"QBS1608E The mail-server plug-in reported: the database is locked",
           "QBS1228W Object 'MORVEX/DB1' was not backed up.", "Objects failed:                   1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    start(c.script);
    std::string out;
    // No mask is needed here, since 0 and 4 fit in an exit status.
    EXPECT_EQ(morvex({"incremental", "DB1"}, &out), c.want) << out;
    // In the first row three reports carry 4096 bytes for the same database, yet the total must be
    // 4.00 KB and not 12: the bytes count once for each database. The path /mail/DB1 is shown as
    // MORVEX/DB1.
    for (const char* w : c.wantOut) EXPECT_TRUE(has(out, w)) << w << "\n" << out;
    EXPECT_FALSE(has(out, "Objects archived")) << out;
    // Both counts agree only if every decision the plug-in dumped was 0, however many reports the
    // script holds.
    EXPECT_EQ(count(calls(), "decision=0"), count(calls(), "decision=")) << calls();
  }
}

}  // namespace
