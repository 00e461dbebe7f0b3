// Restartable restores from the browser: the listing of a node without one,
// and an entry sent back with neither mark.
#include "diagent/agent/direstart.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ba/restore/restlist.h"
#include "common/com/sesscntl.h"
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/opt/clientopt.h"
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

}  // namespace
