// Backups from the browser through the agent program as a local program
// starts it, against the stand-in server: the backup defaults, an operation
// over several requests, a backup checked by restoring the tree with
// enginecheck, the browser's kill between two requests, and the
// application-server group and mail-server databases through the test
// plug-ins in the installation's plug-in directory.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/cu/cuverb.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/policyfake.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "diagent/test/dibrowser.h"
#include "common/ut/verbcodes.h"
#include "diagent/test/diclient.h"

namespace {

using ditest::AgentRun;
using ditest::Client;
using ditest::Received;
using ditest::splitAtMount;
using ditest::Verb;

// The same name and password go into the server's registration, the agent's system options, each
// backup request and the lookups of stored objects, so they must agree in all of these places.
constexpr char kNode[] = "BACKNODE";
constexpr char kNodePw[] = "backpw1";
constexpr unsigned kEndTxn = 0x10c00;
constexpr unsigned kStatsNew = 0x13a00;
constexpr unsigned kBackupResp = 0x12600;
// In this answer the strings lie behind a fixed part of kBeginBackupRespVar bytes. A string field
// holds a 16-bit offset counted from there, followed by a 16-bit length.
constexpr unsigned kBeginBackupResp = 0x12400;
constexpr unsigned kBeginBackupRespVar = 52;

// One backup request. The tests fill it by position, so {2, fs, hl, "/a.txt", 0, 0} means type 2,
// the three name parts, finished 0 and subdirs 0; a member put in between would shift the values
// without a compile error wherever the types still fit. The types sent here are 0 incremental, 2
// selective, 4 archive, 29 and 30 application-server group, and 34 mail-server database.
struct Object {
  unsigned type = 2;  // selective
  std::string fs, hl, ll;
  // 0 leaves the operation open for further requests, and 1 makes the agent run everything
  // gathered so far.
  unsigned finished = 1;
  unsigned subdirs = 1;
  unsigned compression = 0;
  // Empty leaves the choice of class to the policy, which in the archive test gives the default
  // class.
  std::string archMC;
};

// The fields of the application-server and mail-server kinds.
struct AppFields {
  // These stay zero and empty for file requests; backupVerb writes them all the same, so every
  // request has the same fields set.
  unsigned zelType = 0;
  std::string zelInstance;
  unsigned actionType = 0;
};

// Takes the offset from the verb's field table by name, for the fields that backupVerb does not
// place with a literal offset.
unsigned field(const char* name) { return cuFieldOff(VB_diBackup, name); }

// Builds the whole diBackup verb from the two structs, with the node name fixed to kNode. A test
// that needs another field changed must add it to Object or AppFields, or set it on the Verb this
// returns.
Verb backupVerb(const Object& o, const AppFields& a = AppFields()) {
  return Verb(0x12500, 173)
      .u16(12, 1)
      .u16(14, 0)
      .ucs(16, kNode)
      .ucs(20, o.fs)
      .ucs(24, o.hl)
      .ucs(28, o.ll)
      .u8(32, o.type)
      .u8(33, 1)
      .u8(34, 1)
      .u8(35, o.subdirs)
      .u8(48, o.compression)
      .ucs(54, o.archMC)
      .u32(63, 0)
      .u8(69, o.finished)
      .u32(field("zelType"), a.zelType)
      .ucs(field("zelInstanceName"), a.zelInstance)
      .u32(field("actionType"), a.actionType)
      .ucs(field("mvxCfgPath"), "");
}

// SetUp prepares the server but does not start the agent. A test calls startAgent itself, after it
// has written options, plug-ins and agentEnv. A derived fixture must set profile and policySet
// before it calls this SetUp, and whatever needs run->dir after it. Some tests call TearDown and
// SetUp in mid-test to get a fresh server and agent for their next case.
class AgentBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything below lives in the directory that run owns, so run has to exist first.
    run = std::make_unique<AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
    // The node is registered in the server's directory before the server process starts.
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run->dir.file("srv"), kNode, kNodePw), 0);
    run->dir.write("profile", profile.empty() ? "funcmap " + testsupport::funcMapHex({6, 7}) + "\n"
                                              : profile);
    // Written only when a derived fixture supplied a policy, and before the start below; otherwise
    // the server keeps its own.
    if (!policySet.empty())
      run->dir.write("srv/policyset", std::string(policySet.begin(), policySet.end()));
    server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run->dir);
    ASSERT_GT(server->port(), 0);
    // The port is known only once the server is up, and the agent needs it to reach the server, so
    // this comes before startAgent.
    run->serverPort = server->port();
    run->sys(std::string("PASSWORD ") + kNodePw + "\nNODENAME " + kNode + "\n");
  }
  // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore wrap
  // the call in ASSERT_NO_FATAL_FAILURE, or they would go on without a connection.
  void startAgent() {
    std::string token;
    const int port = run->startLibraryForBrowser(run->dir.file("lib.tmp"), &token, agentEnv);
    ASSERT_GT(port, 0) << run->err();
    // An empty string means that the browser is connected and signed on with the token the agent
    // gave out; anything else says what failed.
    const std::string why = ditest::connectAndSignOn(browser, port, token);
    ASSERT_TRUE(why.empty()) << why << diagnose();
  }
  // The agent is stopped before its error output is searched, because some sanitizer reports, such
  // as those for leaks, are written only when a process exits. The agent goes before the server it
  // talks to. A test may have closed the browser or stopped the agent already, so both calls can
  // come a second time.
  void TearDown() override {
    browser.close();
    // The agent's threads under the sanitizers: nothing reported.
    run->stop();
    EXPECT_EQ(run->err().find("Sanitizer"), std::string::npos) << run->err();
    run.reset();
    server.reset();
  }
  // Used in failure messages, also those from before the server exists, hence the test for null.
  std::string diagnose() const {
    return "agent: " + run->err() + run->webLog() + "\nserver: " + (server ? server->log() : "");
  }
  // diBeginTxn, one diBackup, and every verb up to its diEndTxn.
  std::vector<Received> backup(const Object& o, const AppFields& a = AppFields()) {
    // The last entry returned is the diEndTxn: byte 14 is 1 when the request went through and 2
    // when it was ended, and the 16-bit value at 15 is the reason. A single entry means that the
    // agent answered without sending any other verb first.
    return ditest::askInTransaction(browser, backupVerb(o, a).bytes(), 60000);
  }
  // enginecheck in the agent's installation: its exit code, output in *out.
  int engine(const std::vector<std::string>& args, std::string* out) {
    // The environment is built from nothing, and points the engine at the agent's own installation
    // and option file. It thus works as the same node with the same server as the agent under
    // test.
    std::vector<std::string> env = {"RVQ_DIR=" + run->dir.file("inst"),
                                    "RVQ_CONFIG=" + run->dir.file("rvq.opt"),
                                    "RVQ_LOG=" + run->dir.file("log"), "LANG=C",
                                    "PWD=" + run->dir.path()};
    // Only variables that are set are passed on; getenv gives null for the others, which must not
    // reach the string concatenation.
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    testsupport::RunHow how;
    how.nullStdin = true;
    return testsupport::runProgram(ENGINECHECK_PATH, args, env, run->dir.path(), out, how);
  }
  // The names and class numbers of the archive copies on the server, in the
  // order they were stored.
  std::vector<std::pair<std::string, std::string>> archived() const {
    // Reads the server's database directly and read-only while the server runs. Rows of kind 1 are
    // the archive copies. If the database cannot be opened or the query prepared, the list comes
    // back empty.
    std::vector<std::pair<std::string, std::string>> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(run->dir.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT ll, mgmtClass FROM versions WHERE kind = 1 ORDER BY objId",
                             -1, &st, nullptr) == SQLITE_OK) {
        // SQLite gives a null pointer for an empty or NULL value, and the length is then taken as
        // 0. An integer read this way comes out as its decimal digits, so class 3 is the string
        // "3".
        auto text = [st](int col) {
          const void* b = sqlite3_column_blob(st, col);
          return std::string(static_cast<const char*>(b), b ? sqlite3_column_bytes(st, col) : 0);
        };
        while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(text(0), text(1));
      }
      // Finalizing a null statement does nothing, so this also holds after a failed prepare.
      sqlite3_finalize(st);
    }
    // SQLite wants the handle closed even when opening it failed, so this stands outside the
    // condition.
    sqlite3_close(db);
    return out;
  }
  // A small tree: two files at the top, one in a subdirectory.
  std::string makeTree() {
    // The three files differ in content, so a restore that mixed them up would show. With 70000
    // bytes b.txt is longer than a 16-bit length can express (65535).
    const std::string tree = run->dir.file("tree");
    std::filesystem::create_directories(tree + "/sub");
    run->dir.write("tree/a.txt", "alpha\n");
    run->dir.write("tree/b.txt", std::string(70000, 'b'));
    run->dir.write("tree/sub/c.txt", "gamma\n");
    return tree;
  }
  // A test plug-in put into the installation's plug-in directory as name.
  void plugin(const std::string& from, const std::string& name) {
    // Call this after SetUp, which creates run, and before startAgent, as the tests here do.
    std::filesystem::create_directories(run->dir.file("inst/plugins"));
    const std::string to = run->dir.file("inst/plugins/" + name);
    // copy_file throws when the target exists, so a name can be installed once per installation.
    // The tests with several cases get a new one from SetUp first.
    std::filesystem::copy_file(from, to);
    chmod(to.c_str(), 0755);
  }
  // This and policySet belong to the fixture object and outlast a TearDown and SetUp called in
  // mid-test.
  std::string profile;                // the server's, when not the default
  testsupport::Bytes policySet;       // the server's policy items, when not its own
  std::vector<std::string> agentEnv;  // the agent's environment besides the fixture's
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<AgentRun> run;
  Client browser;
};

TEST_F(AgentBackup, BeginBackupAnswersTheDefaultsWithAnEmptyDomain) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  ASSERT_TRUE(browser.send(Verb(0x12300, 18).u16(12, 1)));
  Received r;
  ASSERT_EQ(browser.recv(&r), 1);
  ASSERT_EQ(r.code, kBeginBackupResp) << diagnose();
  EXPECT_EQ(r.u16(12), 1u);
  // The field starts at 21 with its offset, so its length is the 16-bit value at 23.
  EXPECT_EQ(r.u16(21 + 2), 0u);  // domainList: no bytes
  EXPECT_EQ(r.u16(33), 0u);      // archDescription at variable offset 0
  EXPECT_FALSE(r.ucs(33, kBeginBackupRespVar).empty());
  // The length at 35 belongs to the archive description. Fixed part plus that length is the whole
  // verb, so no other string takes up room in it.
  EXPECT_EQ(r.bytes.size(), kBeginBackupRespVar + r.u16(35));
  EXPECT_EQ(r.u8(18), 1u);  // incrSpeed without MEMORYEFFICIENTBACKUP
  EXPECT_EQ(r.u8(37), 1u);  // archSymLink
  // Still in the ready state.
  ASSERT_TRUE(browser.send(ditest::pingVerb()));
  ASSERT_EQ(browser.recv(&r), 1);
  EXPECT_EQ(r.code, 0x10a00u);
}

// Two requests with finished 0 only add to the operation, and the third, for the subdirectory with
// finished 1, runs it. All three files must then come back from the server.
TEST_F(AgentBackup, SelectiveOverThreeRequestsComesBackByRestore) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string tree = makeTree();
  std::string fs, hl;
  splitAtMount(tree, &fs, &hl);
  // The first two requests are answered at once; the last one runs the lot.
  std::vector<Received> got = backup({2, fs, hl, "/a.txt", 0, 0});
  // Just the diEndTxn: no statistics or other progress yet, since nothing has run.
  ASSERT_EQ(got.size(), 1u) << diagnose();
  EXPECT_EQ(got[0].u8(14), 1u);
  EXPECT_EQ(got[0].u16(15), 0u);
  got = backup({2, fs, hl, "/b.txt", 0, 0});
  ASSERT_EQ(got.size(), 1u) << diagnose();
  EXPECT_EQ(got[0].u8(14), 1u);
  EXPECT_EQ(got[0].u16(15), 0u);
  got = backup({2, fs, hl + "/sub", "/*", 1, 1});
  // The finished request brings at least one verb of progress before its diEndTxn.
  ASSERT_GE(got.size(), 2u) << diagnose();
  EXPECT_EQ(got.back().code, kEndTxn);
  EXPECT_EQ(got.back().u8(14), 1u) << diagnose();
  EXPECT_EQ(got.back().u16(15), 0u) << diagnose();
  bool stats = false;
  for (const Received& r : got) {
    stats = stats || r.code == kStatsNew;
    // A run without failures must not contain this verb. If one comes, its three strings are
    // printed; their offsets count from byte 54.
    EXPECT_NE(r.code, kBackupResp) << r.ucs(14, 54) << r.ucs(18, 54) << r.ucs(22, 54);
  }
  EXPECT_TRUE(stats);

  // A new, empty directory, so the files compared below can only come from the server.
  const std::string dest = run->dir.file("back");
  std::filesystem::create_directories(dest);
  std::string out;
  ASSERT_EQ(engine({"restore", tree + "/*", dest + "/", "-subdir=yes"}, &out), 0) << out;
  // The partial path keeps the tree's own name below the destination.
  EXPECT_EQ(testsupport::readFile(dest + "/tree/a.txt"), "alpha\n");
  EXPECT_EQ(testsupport::readFile(dest + "/tree/b.txt"), std::string(70000, 'b'));
  EXPECT_EQ(testsupport::readFile(dest + "/tree/sub/c.txt"), "gamma\n");
}

// Both requests carry finished 1, so each is an operation of its own on the same connection. The
// restore then has to bring back a file from the first and the file added before the second.
TEST_F(AgentBackup, IncrementalOfANamedPathSendsOnlyWhatChanged) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string tree = makeTree();
  std::string fs, hl;
  splitAtMount(tree, &fs, &hl);
  std::vector<Received> got = backup({0, fs, hl, "/*", 1, 1});
  ASSERT_FALSE(got.empty()) << diagnose();
  EXPECT_EQ(got.back().u8(14), 1u) << diagnose();
  EXPECT_EQ(got.back().u16(15), 0u) << diagnose();
  // A new file, then the next incremental: a restore brings both back.
  run->dir.write("tree/sub/d.txt", "delta\n");
  got = backup({0, fs, hl, "/*", 1, 1});
  ASSERT_FALSE(got.empty()) << diagnose();
  EXPECT_EQ(got.back().u16(15), 0u) << diagnose();

  const std::string dest = run->dir.file("back");
  std::filesystem::create_directories(dest);
  std::string out;
  ASSERT_EQ(engine({"restore", tree + "/*", dest + "/", "-subdir=yes"}, &out), 0) << out;
  EXPECT_EQ(testsupport::readFile(dest + "/tree/sub/c.txt"), "gamma\n");
  EXPECT_EQ(testsupport::readFile(dest + "/tree/sub/d.txt"), "delta\n");
}

TEST_F(AgentBackup, KillBetweenRequestsEndsTheOperationAndTheConnection) {
  // The kill's code ends the operation; a kill without one ends it as the
  // user would (101).
  struct Case {
    unsigned abortCode, reason;
  };
  for (const Case& c : {Case{7, 7}, Case{0, 101}}) {
    SCOPED_TRACE(c.abortCode);
    // The first case ended with its connection closed, so the second gets a new server and agent.
    // It is recognised by its abort code 0.
    if (c.abortCode == 0) {
      TearDown();
      SetUp();
    }
    ASSERT_NO_FATAL_FAILURE(startAgent());
    const std::string tree = makeTree();
    std::string fs, hl;
    splitAtMount(tree, &fs, &hl);
    // Finished 0 leaves the operation open, so the kill below arrives between two requests.
    std::vector<Received> got = backup({2, fs, hl, "/a.txt", 0, 0});
    ASSERT_EQ(got.size(), 1u) << diagnose();
    EXPECT_EQ(got[0].u8(14), 1u);
    ASSERT_TRUE(browser.send(Verb(0x10e00, 20).u16(12, 1).u16(14, c.abortCode)));
    Received r;
    // The kill itself is answered with a diEndTxn carrying 2 and the reason: code 7 comes back as
    // 7, code 0 as 101. After that the connection must close without another verb.
    ASSERT_EQ(browser.recv(&r), 1) << diagnose();
    EXPECT_EQ(r.code, kEndTxn);
    EXPECT_EQ(r.u8(14), 2u);
    EXPECT_EQ(r.u16(15), c.reason);
    EXPECT_TRUE(browser.closesSilently(30000)) << diagnose();
  }
}

TEST_F(AgentBackup, KillInTheReadyStateAfterAFinishedOperationDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string tree = makeTree();
  std::string fs, hl;
  splitAtMount(tree, &fs, &hl);
  std::vector<Received> got = backup({2, fs, hl, "/a.txt", 1, 0});
  ASSERT_FALSE(got.empty()) << diagnose();
  EXPECT_EQ(got.back().u8(14), 1u);
  // A kill that had an effect would be answered before the ping. The first verb received must be
  // the ping's answer, which shows that the kill sent nothing and left the connection open.
  ASSERT_TRUE(browser.send(Verb(0x10e00, 20).u16(12, 1).u16(14, 7)));
  Received r;
  ASSERT_TRUE(browser.send(ditest::pingVerb()));
  ASSERT_EQ(browser.recv(&r), 1) << diagnose();
  EXPECT_EQ(r.code, 0x10a00u);
}

TEST_F(AgentBackup, ADisconnectBetweenRequestsEndsTheOperationItLeft) {
  // The options have to be in place before the agent starts. The trace is how this test sees the
  // clean-up, as no browser is left to be told.
  run->options("TRACEFLAGS GENERAL\nTRACEFILE " + run->dir.file("trace.txt") + "\n");
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string tree = makeTree();
  std::string fs, hl;
  splitAtMount(tree, &fs, &hl);
  std::vector<Received> got = backup({2, fs, hl, "/a.txt", 0, 0});
  ASSERT_EQ(got.size(), 1u) << diagnose();
  browser.close();
  // The session thread's clean-up ends the controller and its threads; the
  // agent then ends on request with the sanitizers quiet.
  std::string trace;
  // The clean-up runs in the agent after the close, so the file is read again until the message
  // appears, for 250 rounds of 20 ms, about 5 seconds.
  for (int i = 0; i < 250 && trace.find("Ending the backup the browser left") == std::string::npos;
       ++i, usleep(20000))
    trace = testsupport::readFile(run->dir.file("trace.txt"));
  EXPECT_NE(trace.find("Ending the backup the browser left"), std::string::npos);
  EXPECT_NE(run->stop(), -1) << diagnose();
  EXPECT_EQ(run->err().find("Sanitizer"), std::string::npos) << run->err();
  // UndefinedBehaviorSanitizer words its findings as "runtime error", which a search for
  // "Sanitizer" alone can miss.
  EXPECT_EQ(run->err().find("runtime error"), std::string::npos) << run->err();
}

// The option file says COMPRESSION YES and the request carries compression 0. The defaults are
// asked for afterwards on the same connection, where a setting changed by the request would still
// show.
TEST_F(AgentBackup, ARequestCannotSwitchCompressionOff) {
  run->sys(std::string("PASSWORD ") + kNodePw + "\nNODENAME " + kNode + "\nCOMPRESSION YES\n");
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string tree = makeTree();
  std::string fs, hl;
  splitAtMount(tree, &fs, &hl);
  std::vector<Received> got = backup({2, fs, hl, "/a.txt", 1, 0, 0});
  ASSERT_FALSE(got.empty()) << diagnose();
  EXPECT_EQ(got.back().u8(14), 1u) << diagnose();
  ASSERT_TRUE(browser.send(Verb(0x12300, 18).u16(12, 1)));
  Received r;
  ASSERT_EQ(browser.recv(&r), 1);
  ASSERT_EQ(r.code, kBeginBackupResp);
  // In this answer byte 14 is the compression setting, not the outcome it holds in a diEndTxn.
  EXPECT_EQ(r.u8(14), 1u);
}

TEST_F(AgentBackup, AFailedRequestEndsItsOperationAndTheNextStartsAnew) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string tree = makeTree();
  std::string fs, hl;
  splitAtMount(tree, &fs, &hl);
  // This request is accepted and left open, so a.txt is waiting when the next one fails.
  std::vector<Received> got = backup({2, fs, hl, "/a.txt", 0, 0});
  ASSERT_EQ(got.size(), 1u) << diagnose();
  // A name longer than the agent takes is refused, never cut to another.
  got = backup({2, fs, hl, "/" + std::string(300, 'x'), 0, 0});
  ASSERT_EQ(got.size(), 1u) << diagnose();
  EXPECT_EQ(got[0].u8(14), 2u);
  EXPECT_EQ(got[0].u16(15), 136u);
  // The operation went with it: the finished request backs up its own object.
  got = backup({2, fs, hl, "/b.txt", 1, 0});
  ASSERT_FALSE(got.empty()) << diagnose();
  EXPECT_EQ(got.back().u8(14), 1u) << diagnose();
  EXPECT_EQ(got.back().u16(15), 0u) << diagnose();
  const std::string dest = run->dir.file("back");
  std::filesystem::create_directories(dest);
  std::string out;
  ASSERT_EQ(engine({"restore", tree + "/*", dest + "/", "-subdir=yes"}, &out), 0) << out;
  // Only b.txt may exist on the server: a.txt was dropped together with the failed operation,
  // although its own request had been accepted.
  EXPECT_TRUE(std::filesystem::exists(dest + "/tree/b.txt"));
  EXPECT_FALSE(std::filesystem::exists(dest + "/tree/a.txt"));
}

// 200 files of 20000 bytes, 4 MB together, give the operation enough work to be still running when
// the browser goes. The verbs are sent by hand because backup() would wait for the end.
TEST_F(AgentBackup, ADisconnectDuringTheOperationEndsItQuietly) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string tree = makeTree();
  for (int i = 0; i < 200; ++i)
    run->dir.write("tree/sub/f" + std::to_string(i), std::string(20000, 'x'));
  std::string fs, hl;
  splitAtMount(tree, &fs, &hl);
  ASSERT_TRUE(browser.send(Verb(0x10b00, 18).u16(12, 1)));
  ASSERT_TRUE(browser.send(backupVerb({2, fs, hl, "/*", 1, 1})));
  Received r;
  ASSERT_EQ(browser.recv(&r, 30000), 1) << diagnose();  // the operation is under way
  browser.close();
  // The agent goes on serving: its session thread ended the operation. The
  // fixture's end checks that the sanitizers saw nothing.
  usleep(1000000);
  // -1 means that the agent has not exited within the wait, which is the result wanted here.
  EXPECT_EQ(run->wait(100), -1) << diagnose();
}

// A policy set whose only class has no archive copy group: an archive is
// refused before anything is queued, a selective backup of the same file
// goes on.
class AgentBackupWithoutArchiveGroup : public AgentBackup {
 protected:
  void SetUp() override {
    using namespace testsupport;
    // Set before the base SetUp, which writes the policy file and then starts the server. The one
    // class is given a backup copy group and nothing else.
    policySet = psCat({psHeader("STANDARD", 1), psClass("STANDARD", 1, {psBcg(1, 30)})});
    AgentBackup::SetUp();
  }
};

TEST_F(AgentBackupWithoutArchiveGroup, AnArchiveIsRefusedWith3001) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string tree = makeTree();
  std::string fs, hl;
  splitAtMount(tree, &fs, &hl);
  // The refusal must not depend on finished: the open request is turned down at once, not when a
  // later one would run the operation.
  for (unsigned finished : {0u, 1u}) {
    SCOPED_TRACE(finished);
    const std::vector<Received> got = backup({4, fs, hl, "/a.txt", finished, 0});
    ASSERT_EQ(got.size(), 1u) << diagnose();
    EXPECT_EQ(got[0].u8(14), 2u);
    EXPECT_EQ(got[0].u16(15), 3001u);
  }
  EXPECT_TRUE(archived().empty());
  // Same connection, same file, other type: the refused archives have left nothing behind that
  // stops a backup.
  const std::vector<Received> got = backup({2, fs, hl, "/a.txt", 1, 0});
  ASSERT_FALSE(got.empty()) << diagnose();
  EXPECT_EQ(got.back().u8(14), 1u) << diagnose();
}

// Two classes, each with both copy groups: STANDARD, the default (number 1),
// and OTHER (number 3).
class AgentArchiveClasses : public AgentBackup {
 protected:
  void SetUp() override {
    using namespace testsupport;
    // The class numbers 1 and 3 are what the archive test later reads back from the server's
    // database.
    policySet = psCat({psHeader("STANDARD", 1),
                       psClass("STANDARD", 1, {psBcg(1, 30), psAcg(2, 365)}),
                       psClass("OTHER", 3, {psBcg(3, 30), psAcg(4, 365)})});
    AgentBackup::SetUp();
  }
};

// A class named on an archive binds that request only, and the engine's
// threads read it while the operation runs; "DEFAULT" binds to the default
// class. Seen here on the file each archive sends and on the directories
// (the tree's own directory once per request), with the sanitizers quiet.
TEST_F(AgentArchiveClasses, ANamedClassHoldsForItsRequestOnly) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const std::string tree = makeTree();
  std::string fs, hl;
  splitAtMount(tree, &fs, &hl);
  struct Step {
    std::string below, ll, archMC;
  } const kSteps[] = {
      {"", "/a.txt", "OTHER"},
      {"", "/b.txt", ""},
      {"", "/a.txt", "DEFAULT"},
      {"/sub", "/c.txt", ""},
  };
  // Each step carries finished 1 and is an operation of its own, so a class that outlived its
  // request would show in the step after it.
  for (const Step& st : kSteps) {
    SCOPED_TRACE(st.ll + " " + st.archMC);
    Object o{4, fs, hl + st.below, st.ll, 1, 0};
    o.archMC = st.archMC;
    const std::vector<Received> got = backup(o);
    ASSERT_FALSE(got.empty()) << diagnose();
    EXPECT_EQ(got.back().u8(14), 1u) << diagnose();
  }
  std::vector<std::string> treeClasses;
  std::vector<std::pair<std::string, std::string>> files;
  // The list also holds directories that are neither the tree nor one of its files, such as those
  // above it; they are passed over.
  for (const auto& [name, cls] : archived()) {
    if (name == "tree") treeClasses.push_back(cls);
    // The size is tested first because size() - 4 would wrap around for a shorter name, and
    // compare throws on a position past the end.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
      files.emplace_back(name, cls);
  }
  // Step by step: OTHER gives 3, no name gives 1, "DEFAULT" gives 1, and the request below /sub,
  // again without a name, gives 1.
  EXPECT_EQ(treeClasses, (std::vector<std::string>{"3", "1", "1", "1"}));
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{
                       {"a.txt", "3"}, {"b.txt", "1"}, {"a.txt", "1"}, {"c.txt", "1"}}));
}

// The application-server group: the test plug-in names a location whose
// files go into a group led by "ZELGROUP" in the node's virtual file space.
class AgentAppBackup : public AgentBackup {
 protected:
  void SetUp() override {
    // Set before the base SetUp writes the server's profile; the group requests run with more
    // functions in the map than the 6 and 7 of the default.
    profile = "funcmap " + testsupport::funcMapHex({6, 7, 15, 18, 23, 29}) + "\n";
    AgentBackup::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here before run->dir is used.
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(run->dir.file("zel/config"));
    run->dir.write("zel/config/cell.xml", "<cell/>\n");
    run->dir.write("zel/config/node.xml", "<node/>\n");
    // Assigned, not appended, so that a SetUp called between two cases also drops the settings of
    // the case before.
    agentEnv = {"FAKE_ZEL_DIR=" + run->dir.file("zel/config"),
                "FAKE_ZEL_LOG=" + run->dir.file("zel.log")};
  }
  std::vector<testsupport::StoredObject> leaders() {
    std::vector<testsupport::StoredObject> out;
    for (const testsupport::StoredObject& o : testsupport::storedObjectsIn(run->dir.file("srv"), kNode))
      if (o.ll == "ZELGROUP" && o.state == 1) out.push_back(o);
    return out;
  }
  bool stored(const std::string& ll) {
    for (const testsupport::StoredObject& o : testsupport::storedObjectsIn(run->dir.file("srv"), kNode))
      if (o.ll == ll && o.state == 1) return true;
    return false;
  }
  std::string calls() { return testsupport::readFile(run->dir.file("zel.log")); }
  // Type 29 asks for a full group and 30 for a differential one. The instance "n1" comes back in
  // the plug-in's log as node=n1.
  std::vector<Received> backupGroup(unsigned type, unsigned finished = 1) {
    Object o;
    o.type = type;
    o.finished = finished;
    AppFields a;
    a.zelType = 1;
    a.zelInstance = "n1";
    return backup(o, a);
  }
};

TEST_F(AgentAppBackup, TheGroupOfTheLocationIsBackedUpAndClosed) {
  // A full group, and a differential one without a full group to differ
  // from, which becomes full.
  for (unsigned type : {29u, 30u}) {
    SCOPED_TRACE(type);
    // The full group of the first round would give the differential one something to differ from,
    // so the second round starts with a new server.
    if (type == 30) {
      TearDown();
      SetUp();
    }
    plugin(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakepi_zel.so", "libPlugZel.so");
    ASSERT_NO_FATAL_FAILURE(startAgent());
    std::vector<Received> got = backupGroup(type);
    ASSERT_FALSE(got.empty()) << diagnose();
    EXPECT_EQ(got.back().code, kEndTxn);
    EXPECT_EQ(got.back().u8(14), 1u) << diagnose();
    EXPECT_EQ(got.back().u16(15), 0u) << diagnose() << calls();
    const std::vector<testsupport::StoredObject> l = leaders();
    ASSERT_EQ(l.size(), 1u) << diagnose();
    // Both rounds expect the same leader type, which is how the differential request is seen to
    // have become a full group.
    EXPECT_EQ(l[0].objType, 20u);
    EXPECT_TRUE(stored("cell.xml") && stored("node.xml")) << diagnose();
    const std::string seen = calls();
    // The log must show the preparation, a call with offline=1 that makes the file list, the end
    // of the send and the close. The searches check that each is there, not their order.
    EXPECT_NE(seen.find("PrepSend kind=2 node=n1 force=0 offline=0"), std::string::npos) << seen;
    EXPECT_NE(seen.find("offline=1"), std::string::npos) << "the file list is generated\n" << seen;
    EXPECT_NE(seen.find("EndSend offline=0 handle=77"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Close handle=77"), std::string::npos) << seen;
  }
}

TEST_F(AgentAppBackup, AFailingStepEndsTheRequestAndLeavesNoGroup) {
  // The codes 71, 72 and 73 are given to the plug-in through FAKE_ZEL_FAIL and must reach the
  // browser unchanged as the reason; 4004 and 3009 come from the agent's side. A session that was
  // opened must be closed again, so the failures after Open look for a later call in the log.
  struct Case {
    const char* what;
    std::vector<std::string> env;
    bool installed;
    unsigned reason;
    const char* call;  // a plug-in call that must have happened, or ""
    size_t leaders;    // a group closed before the plug-in's end failed stays
  } const kCases[] = {
      {"no plug-in", {}, false, 4004, "", 0},
      {"the plug-in's session refused", {"FAKE_ZEL_FAIL=Open:71"}, true, 71, "", 0},
      {"the preparation failing", {"FAKE_ZEL_FAIL=PrepSend:72"}, true, 72, "Close handle=77", 0},
      {"a location naming a file space alone", {"FAKE_ZEL_DIR=/proc"}, true, 3009, "EndSend", 0},
      {"the plug-in's end failing", {"FAKE_ZEL_FAIL=EndSend:73"}, true, 73, "Close handle=77", 1},
  };
  bool first = true;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    for (const std::string& e : c.env) {
      // The name is kept with its "=", so for "FAKE_ZEL_DIR=/proc" the entry that SetUp made is
      // taken out before the new one goes in, and the agent sees one value only.
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(agentEnv, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
      agentEnv.push_back(e);
    }
    if (c.installed) plugin(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakepi_zel.so", "libPlugZel.so");
    ASSERT_NO_FATAL_FAILURE(startAgent());
    std::vector<Received> got = backupGroup(29);
    ASSERT_FALSE(got.empty()) << diagnose();
    EXPECT_EQ(got.back().code, kEndTxn);
    EXPECT_EQ(got.back().u8(14), 2u) << diagnose();
    EXPECT_EQ(got.back().u16(15), c.reason) << diagnose() << calls();
    if (c.call[0] != '\0') {
      EXPECT_NE(calls().find(c.call), std::string::npos) << calls();
    }
    EXPECT_EQ(leaders().size(), c.leaders) << diagnose();
    // The agent goes on: the next request starts a new operation.
    ASSERT_TRUE(browser.send(ditest::pingVerb()));
    Received r;
    ASSERT_EQ(browser.recv(&r), 1) << diagnose();
    EXPECT_EQ(r.code, 0x10a00u);
  }
}

TEST_F(AgentAppBackup, AFileChangedDuringTheBackupRemovesTheGroup) {
  // Gives the plug-in a file of the location to change while the backup is running.
  agentEnv.push_back("FAKE_ZEL_TOUCH=" + run->dir.file("zel/config/node.xml"));
  plugin(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakepi_zel.so", "libPlugZel.so");
  ASSERT_NO_FATAL_FAILURE(startAgent());
  std::vector<Received> got = backupGroup(29);
  ASSERT_FALSE(got.empty()) << diagnose();
  EXPECT_EQ(got.back().u8(14), 1u) << diagnose();
  // The outcome is 1 here although the group is gone; only the reason 991 tells the browser that
  // nothing usable was kept.
  EXPECT_EQ(got.back().u16(15), 991u) << diagnose();
  EXPECT_TRUE(leaders().empty()) << diagnose();
  EXPECT_NE(calls().find("EndSend"), std::string::npos) << calls();
}

TEST_F(AgentAppBackup, AGroupLeftByTheBrowserIsRemoved) {
  plugin(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakepi_zel.so", "libPlugZel.so");
  ASSERT_NO_FATAL_FAILURE(startAgent());
  // The group is prepared and the request answered, but with finished 0 the operation stays open
  // until the browser leaves.
  std::vector<Received> got = backupGroup(29, 0);
  ASSERT_EQ(got.size(), 1u) << diagnose();
  EXPECT_EQ(got[0].u8(14), 1u) << diagnose();
  EXPECT_EQ(got[0].u16(15), 0u) << diagnose();
  browser.close();
  std::string seen;
  // The agent cleans up on its own after the close, so the log is polled for about 5 seconds. The
  // plug-in's Close is the call waited for, and the leaders are looked at only after it.
  for (int i = 0; i < 250 && seen.find("Close handle=77") == std::string::npos; ++i, usleep(20000))
    seen = calls();
  EXPECT_NE(seen.find("EndSend"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Close handle=77"), std::string::npos) << seen;
  EXPECT_TRUE(leaders().empty()) << diagnose();
}

TEST_F(AgentAppBackup, ASecondGroupInOneOperationIsRefusedAndTheFirstRemoved) {
  plugin(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakepi_zel.so", "libPlugZel.so");
  ASSERT_NO_FATAL_FAILURE(startAgent());
  std::vector<Received> got = backupGroup(29, 0);
  ASSERT_EQ(got.size(), 1u) << diagnose();
  EXPECT_EQ(got[0].u8(14), 1u) << diagnose();
  // The first group is still open in the same operation. The refusal with 906 ends that operation
  // as a whole, so the first group must be gone and its plug-in session closed.
  got = backupGroup(30, 1);
  ASSERT_FALSE(got.empty()) << diagnose();
  EXPECT_EQ(got.back().u8(14), 2u) << diagnose();
  EXPECT_EQ(got.back().u16(15), 906u) << diagnose();
  EXPECT_TRUE(leaders().empty()) << diagnose();
  EXPECT_NE(calls().find("Close handle=77"), std::string::npos) << calls();
}

// Mail-server databases: the test plug-in dumps every call; each request
// names one database and the finished one sends them all.
class AgentMailBackup : public AgentBackup {
 protected:
  void SetUp() override {
    AgentBackup::SetUp();
    if (HasFatalFailure()) return;
    // Needs the installation directory of the base SetUp, and must be done before a test starts
    // the agent.
    plugin(RVQ_FAKE_MVX_PLUGIN, "libPlugMvx.so");
    // An empty script changes nothing in the plug-in's behaviour; a test overwrites it to make a
    // call fail.
    run->dir.write("mvx.script", "");
    agentEnv = {"FAKEMVX_SCRIPT=" + run->dir.file("mvx.script"),
                "FAKEMVX_DUMP=" + run->dir.file("mvx.dump")};
  }
  // The database name is split over hl and ll like a file's path, below the file space "/".
  static Object db(const std::string& hl, const std::string& ll, unsigned finished) {
    Object o;
    o.type = 34;
    o.fs = "/";
    o.hl = hl;
    o.ll = ll;
    o.finished = finished;
    return o;
  }
  std::vector<Received> backupDb(const Object& o) {
    AppFields a;
    // Shows up in the plug-in's dump as selector=5.
    a.actionType = 5;
    return backup(o, a);
  }
  // Keeps only the dump lines that begin with "send", in their order, so that the other calls in
  // the dump do not disturb a comparison of the whole text.
  std::string sends() {
    std::istringstream in(testsupport::readFile(run->dir.file("mvx.dump")));
    std::string all;
    for (std::string l; std::getline(in, l);)
      if (l.rfind("send", 0) == 0) all += l + "\n";
    return all;
  }
};

TEST_F(AgentMailBackup, ThreeRequestsSendThreeDatabasesInOneOperation) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  for (const Object& o : {db("", "DB1", 0), db("/grp", "/db2", 0)}) {
    std::vector<Received> got = backupDb(o);
    ASSERT_EQ(got.size(), 1u) << diagnose();
    EXPECT_EQ(got[0].u8(14), 1u);
    EXPECT_EQ(got[0].u16(15), 0u) << diagnose();
  }
  EXPECT_EQ(sends(), "") << "nothing is sent before the finished request";
  std::vector<Received> got = backupDb(db("/grp", "db3", 1));
  ASSERT_FALSE(got.empty()) << diagnose();
  EXPECT_EQ(got.back().code, kEndTxn);
  EXPECT_EQ(got.back().u8(14), 1u) << diagnose();
  EXPECT_EQ(got.back().u16(15), 0u) << diagnose();
  // The databases are sent in the order of the requests, and only the final one carries last=1.
  // "/db2" and "db3" both end up below /grp with a single slash, while DB1 with its empty hl gets
  // none.
  EXPECT_EQ(sends(),
            "send selector=5 db=DB1 last=0\n"
            "send selector=5 db=/grp/db2 last=0\n"
            "send selector=5 db=/grp/db3 last=1\n")
      << testsupport::readFile(run->dir.file("mvx.dump"));
}

TEST_F(AgentMailBackup, AMailServerThatCannotBeOpenedEndsTheRequest) {
  // Makes the plug-in's open call return 2302, which must come back as the reason in a single
  // diEndTxn, with no database sent.
  run->dir.write("mvx.script", "rc open 2302\n");
  ASSERT_NO_FATAL_FAILURE(startAgent());
  std::vector<Received> got = backupDb(db("", "DB1", 1));
  ASSERT_EQ(got.size(), 1u) << diagnose();
  EXPECT_EQ(got[0].u8(14), 2u);
  EXPECT_EQ(got[0].u16(15), 2302u) << diagnose();
  EXPECT_EQ(sends(), "");
}

}  // namespace
