// Restartable restores from the browser: the listing of a node without one,
// and an entry sent back with neither mark.
#include "diagent/agent/direstart.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ba/restore/restlist.h"
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/backuprun.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvsession.h"
#include "common/thrd/pktsd.h"
#include "common/unx/anchor.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"
#include "diagent/agent/direstore.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::Verb;
using testsupport::EngineFixture;

constexpr unsigned kEndTxn = 0x10c00;

unsigned eoff(const char* f) { return cuFieldOff(VB_diRestartEntry, f); }

bool emptyDir(const std::string& d) {
  DIR* dir = opendir(d.c_str());
  if (dir == nullptr) return true;
  int n = 0;
  while (dirent* e = readdir(dir)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
  closedir(dir);
  return n == 0;
}

class BrowserRestart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void start(const std::string& profile) {
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, profile);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    tree = fx->makeTree("tree");
    ASSERT_EQ(fx->storeTree(tree, "/"), 0) << fx->serverLog();
    fsID = fx->addFileSpace("/");
    saved = optionsP;
    optionsP = fx->options();
    fake.options = fx->options();
    ASSERT_EQ(pkTSDinit(), 0);
    ctInstallFsTableHooks();
    if (GAnchorP == nullptr) GAnchorP = new DccAnchor;
    GAnchorP->store(ANCHOR_THREAD_MGR, testsupport::engineThreadManager());
    dest = fx->dir().file("restored");
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (fx) optionsP = saved;
    fx.reset();
  }
  std::vector<Received> list(const std::string& owner) {
    fake.sent.clear();
    Verb v(VB_diGetRestartList, cuVarOff(VB_diGetRestartList) - 12);
    v.u16(12, 1).ucs(14, EngineFixture::kNode).ucs(18, owner);
    fake.place(v);
    void* word = nullptr;
    EXPECT_EQ(diGetRestartList(fx->session(), &fake.sess, &word), 0);
    std::vector<Received> out;
    for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
    return out;
  }
  std::unique_ptr<EngineFixture> fx;
  FakeSess fake;
  clientOptions* saved = nullptr;
  std::string tree, dest;
  unsigned fsID = 0;
};

TEST_F(BrowserRestart, NothingToRestartAnswersTwo) {
  start(testsupport::noQueryProfile());
  const std::vector<Received> got = list("root");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, kEndTxn);
  EXPECT_EQ(got[0].u8(14), 2u);
  EXPECT_EQ(got[0].u16(15), 2u);
}

// An entry sent back with neither mark: nothing is done; one of another
// version is refused.
TEST_F(BrowserRestart, AnEntryWithoutMarksDoesNothing) {
  start(testsupport::noQueryProfile());
  struct Case {
    unsigned version, vote, reason;
  };
  for (const Case& c : {Case{1, 1, 0}, Case{2, 2, 113}}) {
    SCOPED_TRACE(c.version);
    Verb v(VB_diRestartEntry, cuVarOff(VB_diRestartEntry) - 12);
    v.u16(12, c.version)
        .ucs(eoff("node"), EngineFixture::kNode)
        .ucs(eoff("owner"), "")
        .u32(eoff("sessionNum"), 7)
        .ucs(eoff("source"), tree + "/*")
        .ucs(eoff("destination"), "");
    fake.sent.clear();
    fake.place(v);
    void* word = nullptr;
    EXPECT_EQ(diProcessRestart(fx->session(), &fake.sess, &word), 0);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.last().u8(14), c.vote);
    EXPECT_EQ(fake.last().u16(15), c.reason);
  }
  EXPECT_TRUE(emptyDir(dest));
}

// Backs up count directories of four files, each on a file system of its
// own (the first the temporary directory's, the others small ones mounted
// here: a private mount namespace is needed beyond one), and has the server
// cut a restore of each, the engines not reopening it. Then runs then with a
// session of the same node, the options and the directories.
using CutThen = std::function<void(Sess_o*, clientOptions*, const std::vector<std::string>&)>;
void withCutRestores(int count, const CutThen& then) {
  psNlsInit();
  testsupport::EngineRun run(ENGINECHECK_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR);
  ASSERT_TRUE(run.start("funcmap " + testsupport::funcMapHex({6, 16, 21}) + "\nnqrcut 2\n",
                        EngineFixture::kNode, EngineFixture::kPassword))
      << run.serverLog();
  const std::string sys = testsupport::readFile(run.dir.file("inst/rvq.sys"));
  run.dir.write("inst/rvq.sys", sys + "COMMRESTARTDURATION 0\n");
  // The mounts go before the temporary directory does.
  struct Unmount {
    std::vector<std::string> paths;
    ~Unmount() {
      for (const std::string& p : paths) umount2(p.c_str(), MNT_DETACH);
    }
  } mounts;
  const char* names[] = {"a", "b", "c", "d"};
  std::vector<std::string> dirs;
  for (int i = 0; i < count; ++i) {
    const std::string top = run.dir.file("m" + std::to_string(i));
    ASSERT_TRUE(i == 0 ? mkdir(top.c_str(), 0755) == 0 : testsupport::mountSmallTmpfs(top));
    if (i > 0) mounts.paths.push_back(top);
    dirs.push_back(top + "/r");
    ASSERT_EQ(mkdir(dirs.back().c_str(), 0755), 0);
    for (const char* n : names) run.dir.write("m" + std::to_string(i) + "/r/" + n, n);
  }
  std::string out;
  std::vector<std::string> backup{"selective"};
  for (const std::string& d : dirs) backup.push_back(d + "/*");
  ASSERT_EQ(run.run(backup, &out), 0) << out;
  // The server cuts one restore a run: it is started again for each, on the
  // same port, its inventory kept.
  const int port = run.server->port();
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      run.server.reset();
      run.server = std::make_unique<testsupport::ServerProcess>(
          RVQSERVER_PATH, run.dir,
          std::vector<std::string>{"--port", std::to_string(port), "--address", "127.0.0.1",
                                   "--profile", run.dir.file("profile")});
      ASSERT_EQ(run.server->port(), port) << run.serverLog();
    }
    for (const char* n : names) unlink((dirs[i] + "/" + n).c_str());
    run.run({"restore", dirs[i] + "/*"}, &out);
    ASSERT_NE(access((dirs[i] + "/d").c_str(), F_OK), 0) << i << out;
  }

  // The browser's connection: a session of the same node.
  psSetThreadMode(1);
  signal(SIGPIPE, SIG_IGN);
  commMutexInit();
  commInitGlobalFuncTable();
  sessGlobalInit();
  testsupport::installSessionSeams();
  cuInstallFsSeams();
  std::unique_ptr<clientOptions> opts =
      testsupport::tcpClientOptions(run.server->port(), EngineFixture::kNode);
  snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", EngineFixture::kPassword);
  Sess_o* sess = new_SessionObject(opts.get(), 1);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(CheckSession(sess, SESS_LOAD_POLICY), 0) << run.serverLog();
  then(sess, opts.get(), dirs);
  delete_SessionObject(sess);
  cuRemoveFsSeams();
  testsupport::removeSessionSeams();
  sessGlobalDestroy();
}

// The browser's restartable-restore listing with the owner "root": every
// verb the agent sent.
std::vector<Received> listRestarts(Sess_o* sess, clientOptions* opts) {
  FakeSess fake;
  fake.options = opts;
  Verb v(VB_diGetRestartList, cuVarOff(VB_diGetRestartList) - 12);
  v.u16(12, 1).ucs(14, EngineFixture::kNode).ucs(18, "root");
  fake.place(v);
  void* word = nullptr;
  EXPECT_EQ(diGetRestartList(sess, &fake.sess, &word), 0);
  std::vector<Received> out;
  for (size_t i = 0; i < fake.sent.size(); ++i) out.push_back(fake.at(i));
  return out;
}


// Three restores the server cut, each by a run of the engines on its own
// session that does not reopen it: each is listed once, and the listing
// commits. The browser's owner "root" asks for every owner's. The server
// keeps one restartable restore a file space, so the three lie on three:
// the temporary directory's and two small file systems mounted in a child's
// private mount namespace, where the whole exchange runs.
TEST(BrowserRestartList, ThreeCutRestoresAreListed) {
  const int child = testsupport::inChild([] {
    if (!testsupport::privateMountNamespace()) return 77;
    withCutRestores(3, [](Sess_o* sess, clientOptions* opts, const std::vector<std::string>& dirs) {
      const std::vector<Received> got = listRestarts(sess, opts);
      ASSERT_EQ(got.size(), 4u);
      std::set<std::string> sources;
      for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(got[i].code, unsigned(VB_diRestartEntry));
        sources.insert(got[i].ucs(eoff("source"), cuVarOff(VB_diRestartEntry)));
      }
      EXPECT_EQ(sources, (std::set<std::string>{dirs[0] + "/*", dirs[1] + "/*", dirs[2] + "/*"}));
      EXPECT_EQ(got[3].code, kEndTxn);
      EXPECT_EQ(got[3].u8(14), 1u);
      EXPECT_EQ(got[3].u16(15), 0u);
    });
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  if (child == 77) GTEST_SKIP() << testsupport::kNoMountNamespace;
  EXPECT_EQ(child, 0);
}

// An entry sent back with both marks: the restore runs to its end, bringing
// back what the cut left, and then the cancel is asked of a server that
// dropped the finished restore: its refusal is what the browser is told.
TEST(BrowserRestartList, RestartThenCancel) {
  withCutRestores(1, [](Sess_o* sess, clientOptions* opts, const std::vector<std::string>& dirs) {
    clientOptions* saved = optionsP;
    optionsP = opts;
    ASSERT_EQ(pkTSDinit(), 0);
    ctInstallFsTableHooks();
    if (GAnchorP == nullptr) GAnchorP = new DccAnchor;
    GAnchorP->store(ANCHOR_THREAD_MGR, testsupport::engineThreadManager());
    std::vector<Received> got = listRestarts(sess, opts);
    ASSERT_EQ(got.size(), 2u);
    std::string entry = got[0].bytes;
    entry[eoff("cancel")] = 1;
    entry[eoff("restart")] = 1;
    FakeSess fake;
    fake.options = opts;
    fake.place(entry);
    // The files the cut restore brought back are there: the user replaces
    // them all.
    fake.toRecv = {ditest::responseVerb(904)};
    void* word = nullptr;
    EXPECT_EQ(diProcessRestart(sess, &fake.sess, &word), 0);
    for (const char* n : {"a", "b", "c", "d"})
      EXPECT_EQ(testsupport::readFile(dirs[0] + "/" + n), n) << n;
    std::vector<Received> ends;
    for (size_t i = 0; i < fake.sent.size(); ++i)
      if (fake.at(i).code == kEndTxn) ends.push_back(fake.at(i));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].u8(14), 2u);
    EXPECT_EQ(ends[0].u16(15), 37u);  // the server's "nothing recorded to resume"
    // Nothing is left to restart.
    got = listRestarts(sess, opts);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].u8(14), 2u);
    EXPECT_EQ(got[0].u16(15), 2u);
    optionsP = saved;
  });
}

}  // namespace
