// The browser and the command-line client over one stand-in server: what
// rvqc backed up is listed and restored through the agent's verbs, and what
// the agent backed up is listed and restored by rvqc, each equal to the
// tree that was backed up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/ba/restore/restlist.h"
#include "common/cu/cuverb.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/ut/verbcodes.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"

namespace {

using ditest::AgentRun;
using ditest::Client;
using ditest::Received;
using ditest::splitAtMount;
using ditest::Verb;

constexpr char kNode[] = "BOTHNODE";
constexpr char kNodePw[] = "bothpw1";
constexpr unsigned kEndTxn = 0x10c00;
constexpr unsigned kBackQryResp = 0x11400, kBackQryRespVar = 209;
constexpr unsigned kRestoreFixed = 296 - 12;
constexpr unsigned kKindRestore = 1, kKindNoQuery = 2;

// Each path below root with its kind, mode and (a file's) bytes or (a
// link's) target.
std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) what += testsupport::readFile(e.path().string());
    if (S_ISREG(st.st_mode)) what += ":" + std::to_string(st.st_mtime);
    out[e.path().string().substr(root.size())] = what;
  }
  return out;
}

class BothClients : public ::testing::Test {
 protected:
  void SetUp() override {
    run = std::make_unique<AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run->dir.file("srv"), kNode, kNodePw), 0);
    run->dir.write("profile", testsupport::noQueryProfile());
    server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run->dir);
    ASSERT_GT(server->port(), 0);
    run->serverPort = server->port();
    // rvqc's start-up loads the crypto library: the build tree's stands in
    // for the installed one.
    std::filesystem::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                              run->dir.file("inst/vyr"));
    run->sys(std::string("PASSWORD ") + kNodePw + "\nNODENAME " + kNode + "\nTESTFLAGS LOCALVYR\n");
    tree = run->dir.file("tree");
    std::filesystem::create_directories(tree + "/sub/deeper");
    run->dir.write("tree/a.txt", "alpha\n");
    run->dir.write("tree/b.txt", std::string(70000, 'b'));
    run->dir.write("tree/sub/c.txt", "gamma\n");
    run->dir.write("tree/sub/deeper/d.txt", "delta\n");
    splitAtMount(tree, &fs, &hl);
  }
  void startAgent() {
    std::string token;
    const int port = run->startLibraryForBrowser(run->dir.file("lib.tmp"), &token);
    ASSERT_GT(port, 0) << run->err();
    const std::string why = ditest::connectAndSignOn(browser, port, token);
    ASSERT_TRUE(why.empty()) << why << diagnose();
  }
  void TearDown() override {
    browser.close();
    if (run) run->stop();
    run.reset();
    server.reset();
  }
  std::string diagnose() const {
    return "agent: " + run->err() + run->webLog() + "\nserver: " + (server ? server->log() : "");
  }
  // diBeginTxn, the request, and every verb up to the closing diEndTxn.
  std::vector<Received> ask(const Verb& request) {
    return ditest::askInTransaction(browser, request.bytes(), 60000);
  }
  // rvqc in the agent's installation: its exit code, output in *out.
  int rvqc(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> env = {
        "RVQ_DIR=" + run->dir.file("inst"), "RVQ_CONFIG=" + run->dir.file("rvq.opt"),
        "RVQ_LOG=" + run->dir.file("log"), "LANG=C", "PWD=" + run->dir.path()};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    testsupport::RunHow how;
    how.nullStdin = true;
    return testsupport::runProgram(RVQC_PATH, args, env, run->dir.path(), out, how);
  }
  // The server's id of the tree's file space, by the browser's file-space
  // query, and whether the answer marks the file space case-sensitive.
  unsigned fsIdOf() {
    static const unsigned name = cuFieldOff(VB_diCorrTableEntry, "fsName"),
                          id = cuFieldOff(VB_diCorrTableEntry, "fsID"),
                          sens = cuFieldOff(VB_diCorrTableEntry, "bIsFSCaseSensitive"),
                          var = cuVarOff(VB_diCorrTableEntry);
    for (const Received& r :
         ask(Verb(0x11500, 35).ucs(14, "*").u16(18, 1).u8(22, 0).ucs(23, kNode)))
      if (r.code == VB_diCorrTableEntry && r.ucs(name, var) == fs) {
        caseSensitive = r.u8(sens);
        return r.u32(id);
      }
    return 0;
  }
  unsigned caseSensitive = 0;
  // The browser's restore tree of one directory: each answer's path + name,
  // and the closing vote and reason.
  std::set<std::string> listed(unsigned fsID, const std::string& dir, unsigned* vote,
                               unsigned* reason) {
    const std::vector<Received> got = ask(Verb(0x11300, 107)
                                              .u16(12, 1)
                                              .ucs(16, kNode)
                                              .ucs(20, fs)
                                              .u32(24, fsID)
                                              .u8(28, 255)
                                              .ucs(29, dir)
                                              .ucs(33, "/*")
                                              .u8(49, 1)
                                              .u8(51, 2)
                                              .u8(101, caseSensitive));
    std::set<std::string> names;
    *vote = *reason = 0;
    for (const Received& r : got) {
      if (r.code == kBackQryResp)
        names.insert(r.ucs(28, kBackQryRespVar) + r.ucs(32, kBackQryRespVar));
      if (r.code == kEndTxn) *vote = r.u8(14), *reason = r.u16(15);
    }
    return names;
  }
  static unsigned off(const char* field) { return cuFieldOff(VB_diRestore, field); }
  // One finished diRestore of everything below the tree into dest, its
  // directory levels kept below dest.
  Verb restoreVerb(unsigned fsID, const std::string& dest, unsigned kind,
                   unsigned fullyWildcarded) const {
    return Verb(VB_diRestore, kRestoreFixed)
        .u16(off("verbVersion"), 1)
        .ucs(off("node"), kNode)
        .ucs(off("fsName"), fs)
        .ucs(off("hl"), hl)
        .ucs(off("ll"), "/*")
        .ucs(off("destination"), dest + "/")
        .u8(off("restoreType"), kind)
        .u8(off("finished"), 1)
        .u32(off("fsID"), fsID)
        .u8(off("objState"), 1)
        .u8(off("wildcarded"), 1)
        .u8(off("fullyWildcarded"), fullyWildcarded)
        .u8(off("procSubDirs"), 1)
        .u8(off("replaceFile"), 2)
        .u8(off("preservePath"), RL_PRESERVE_NOBASE);
  }

  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<AgentRun> run;
  Client browser;
  std::string tree, fs, hl;
};

TEST_F(BothClients, WhatRvqcBackedUpTheBrowserListsAndRestores) {
  std::string out;
  ASSERT_EQ(rvqc({"incremental", tree + "/", "-subdir=yes"}, &out), 0) << out;
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const unsigned fsID = fsIdOf();
  ASSERT_NE(fsID, 0u) << diagnose();
  // The browser asks with the mark the table gave: names of a case-sensitive
  // file space go to the server as they stand.
  EXPECT_EQ(caseSensitive, 1u);

  // The browser opens the tree's directory and then one below it.
  unsigned vote = 0, reason = 0;
  EXPECT_EQ(listed(fsID, hl, &vote, &reason),
            (std::set<std::string>{hl + "/a.txt", hl + "/b.txt", hl + "/sub"}))
      << diagnose();
  EXPECT_EQ(vote, 1u);
  EXPECT_EQ(reason, 121u);
  EXPECT_EQ(listed(fsID, hl + "/sub", &vote, &reason),
            (std::set<std::string>{hl + "/sub/c.txt", hl + "/sub/deeper"}));

  // Restored with every level below it, by each road the browser can ask
  // for, the name "/*" marked as matching all or not.
  struct Road {
    const char* what;
    unsigned kind, fullyWildcarded;
  } const kRoads[] = {
      {"without a query, all marked", kKindNoQuery, 1},
      {"without a query, a wildcard name", kKindNoQuery, 0},
      {"with a query", kKindRestore, 0},
  };
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.what);
    const std::string dest = run->dir.file(std::string("back") + std::to_string(&road - kRoads));
    std::filesystem::create_directories(dest);
    const std::vector<Received> got = ask(restoreVerb(fsID, dest, road.kind, road.fullyWildcarded));
    ASSERT_FALSE(got.empty()) << diagnose();
    EXPECT_EQ(got.back().code, kEndTxn);
    EXPECT_EQ(got.back().u8(14), 1u) << diagnose();
    EXPECT_EQ(treeOf(dest), treeOf(tree));
  }
}

// The browser restores files it picked one by one: one request per file,
// the last one marked finished, each carrying the attributes its listing
// gave. The requests gather into one operation that brings every file back,
// as the one request for the whole directory does, on both roads.
TEST_F(BothClients, FilesPickedOneByOneComeBackInOneOperation) {
  run->dir.write("tree/e.txt", "epsilon\n");
  std::string out;
  ASSERT_EQ(rvqc({"incremental", tree + "/", "-subdir=yes"}, &out), 0) << out;
  ASSERT_NO_FATAL_FAILURE(startAgent());
  const unsigned fsID = fsIdOf();
  ASSERT_NE(fsID, 0u) << diagnose();
  // The listing of the directory: each file's attributes as the browser
  // keeps them for its restore request.
  static const unsigned infoAt = cuFieldOff(VB_diBackQryResp, "objInfo");
  std::map<std::string, std::string> objInfo;
  for (const Received& r : ask(Verb(0x11300, 107)
                                   .u16(12, 1)
                                   .ucs(16, kNode)
                                   .ucs(20, fs)
                                   .u32(24, fsID)
                                   .u8(28, 255)
                                   .ucs(29, hl)
                                   .ucs(33, "/*")
                                   .u8(49, 1)
                                   .u8(51, 2)
                                   .u8(101, caseSensitive)))
    if (r.code == kBackQryResp)
      objInfo[r.ucs(32, kBackQryRespVar)] =
          r.bytes.substr(kBackQryRespVar + r.u16(infoAt), r.u16(infoAt + 2));
  const std::vector<std::string> files = {"/a.txt", "/b.txt", "/e.txt"};
  for (const std::string& f : files) ASSERT_FALSE(objInfo[f].empty()) << f << diagnose();

  const struct Road {
    const char* what;
    unsigned kind;
  } kRoads[] = {{"without a query", kKindNoQuery}, {"with a query", kKindRestore}};
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.what);
    const std::string dest = run->dir.file(std::string("picked") + std::to_string(&road - kRoads));
    std::filesystem::create_directories(dest);
    std::string list;
    for (size_t i = 0; i < files.size(); ++i)
      list += restoreVerb(fsID, dest, road.kind, 0)
                  .ucs(off("ll"), files[i])
                  .u8(off("wildcarded"), 0)
                  .u8(off("procSubDirs"), 0)
                  .u8(off("finished"), i + 1 == files.size() ? 1 : 0)
                  .bin(off("objInfo"), objInfo[files[i]])
                  .bytes();
    const std::vector<Received> got = ditest::askInTransaction(browser, list, 60000);
    ASSERT_FALSE(got.empty()) << diagnose();
    unsigned ends = 0;
    for (const Received& r : got) ends += r.code == kEndTxn ? 1 : 0;
    EXPECT_EQ(ends, 1u);
    EXPECT_EQ(got.back().code, kEndTxn);
    EXPECT_EQ(got.back().u8(14), 1u) << got.back().u16(15) << diagnose();
    const std::map<std::string, std::string> all = treeOf(tree), back = treeOf(dest);
    std::set<std::string> names;
    for (const auto& [name, what] : back) names.insert(name);
    EXPECT_EQ(names, std::set<std::string>(files.begin(), files.end()));
    for (const std::string& f : files)
      EXPECT_TRUE(back.count(f) != 0 && back.at(f) == all.at(f)) << f << " is not as it was";
  }
}

TEST_F(BothClients, WhatTheBrowserBackedUpRvqcListsAndRestores) {
  ASSERT_NO_FATAL_FAILURE(startAgent());
  // An incremental of the tree and everything below it.
  auto field = [](const char* name) { return cuFieldOff(VB_diBackup, name); };
  const std::vector<Received> got = ask(Verb(VB_diBackup, 173)
                                            .u16(12, 1)
                                            .ucs(16, kNode)
                                            .ucs(20, fs)
                                            .ucs(24, hl)
                                            .ucs(28, "/*")
                                            .u8(32, 0)
                                            .u8(33, 1)
                                            .u8(34, 1)
                                            .u8(35, 1)
                                            .ucs(54, "")
                                            .u8(69, 1)
                                            .ucs(field("zelInstanceName"), "")
                                            .ucs(field("mvxCfgPath"), ""));
  ASSERT_FALSE(got.empty()) << diagnose();
  EXPECT_EQ(got.back().code, kEndTxn);
  EXPECT_EQ(got.back().u8(14), 1u) << diagnose();
  EXPECT_EQ(got.back().u16(15), 0u) << diagnose();
  browser.close();
  run->stop();

  // Each version listed once, under the name the tree has.
  std::string out;
  ASSERT_EQ(rvqc({"query", "backup", tree + "/*", "-subdir=yes"}, &out), 0) << out;
  for (const char* name :
       {"/a.txt", "/b.txt", "/sub", "/sub/c.txt", "/sub/deeper", "/sub/deeper/d.txt"}) {
    size_t n = 0;
    for (size_t at = 0; (at = out.find(tree + name + "\n", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 1u) << name << "\n" << out;
  }
  const std::string dest = run->dir.file("back");
  std::filesystem::create_directories(dest);
  ASSERT_EQ(rvqc({"restore", tree + "/*", dest + "/", "-subdir=yes", "-preservepath=nobase"}, &out),
            0)
      << out;
  EXPECT_EQ(treeOf(dest), treeOf(tree));
}

}  // namespace
