// Incremental backups of real trees through the backup controller into the
// stand-in server, and the engines fixture they stand on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/ba/backupcontroller.h"
#include "common/ba/baobject.h"
#include "common/ba/statusblock.h"
#include "common/ba/taskstatus.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/fio/corrstable.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/recordingoutput.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/thrdmgr.h"

namespace {

using testsupport::EngineFixture;
using testsupport::StoredObject;

// hl + ll of every active version, with its stored bytes.
std::map<std::string, StoredObject> activeByName(const EngineFixture& f) {
  std::map<std::string, StoredObject> m;
  for (const StoredObject& o : f.storedObjects())
    if (o.state == 1) m[o.hl + o.ll] = o;
  return m;
}

// A stored data stream ends with the file's bytes (after its prefix).
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(EngineFixtureTest, StoresEveryObjectOfTheSampleTreeOnceWithItsBytes) {
  EngineFixture f(RVQSERVER_PATH);
  ASSERT_TRUE(f.ok()) << f.serverLog();
  const std::string root = f.makeTree("tree");
  ASSERT_FALSE(root.empty());
  size_t sent = 0;
  ASSERT_EQ(f.storeTree(root, "/", &sent), 0) << f.serverLog();
  EXPECT_EQ(sent, 1 + testsupport::sampleTreeEntries().size());
  // The server file-space table loads through the calls the start-up installs.
  corrSTable_t* t =
      new_CorrSTable(const_cast<char*>(EngineFixture::kNode), nullptr, 0, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->ctGetTable(f.session(), t), 0);
  EXPECT_NE(t->ctFindItem(t, 0, const_cast<char*>("/")), nullptr);
  delete_CorrSTable(t);
  const std::map<std::string, StoredObject> m = activeByName(f);
  EXPECT_EQ(m.size(), sent);
  EXPECT_EQ(f.storedObjects().size(), sent);
  for (const testsupport::TreeEntry& e : testsupport::sampleTreeEntries()) {
    auto it = m.find(root + "/" + e.path);
    ASSERT_NE(it, m.end()) << e.path;
    const unsigned wantType = e.kind == testsupport::TreeEntry::Dir       ? 2u
                              : e.kind == testsupport::TreeEntry::Symlink ? 4u
                                                                          : 1u;
    EXPECT_EQ(it->second.objType, wantType) << e.path;
    if (e.kind == testsupport::TreeEntry::Symlink)
      EXPECT_TRUE(endsWith(it->second.data, e.target)) << e.path;
    if (e.kind == testsupport::TreeEntry::File && e.size > 0)
      EXPECT_TRUE(endsWith(it->second.data, testsupport::sampleContent(e.path, e.size)))
          << e.path;
  }
}

// ---- Incremental backups through the controller ----

// What one incremental run shows: its code, the summary counts and every
// message the output object saw.
struct RunResult {
  int rc = -1;
  uint32_t examined = 0, completed = 0, failed = 0, expired = 0, updated = 0, rebound = 0;
  std::vector<testsupport::RecordingOutput::Seen> seen;
};

class BackupE2eTest : public ::testing::Test {
 protected:
  // The stand-in server's profile for the test.
  virtual std::string profile() const { return ""; }
  void SetUp() override {
    f = std::make_unique<EngineFixture>(RVQSERVER_PATH, profile());
    ASSERT_TRUE(f->ok()) << f->serverLog();
    root = f->makeTree("tree");
    ASSERT_FALSE(root.empty());
    savedOptions = optionsP;
    optionsP = f->options();
    ASSERT_EQ(pkTSDinit(), 0);
  }
  void TearDown() override {
    optionsP = savedOptions;
    f.reset();
  }

  // An incremental of root and everything below it, as a front end runs it.
  RunResult incremental() {
    RunResult r;
    // One thread manager for the process, as a front end has.
    static thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
    static Thread_o* mgr = new_ThreadMgrObject(cleanUps, nullptr);
    if (mgr == nullptr) return r;
    // The front end's tables: every local file system, the node's file spaces.
    corrCTable_t* local = new_CorrCTable();
    corrSTable_t* server = new_CorrSTable(const_cast<char*>(EngineFixture::kNode), nullptr, 0, 0,
                                          nullptr, 0);
    if (local == nullptr || server == nullptr ||
        local->ctGetTable(local, 0xFFFF, nullptr, nullptr, nullptr) != 0 ||
        server->ctGetTable(f->session(), server) != 0)
      r.rc = -2;
    if (r.rc != -2) {
      testsupport::RecordingOutput out;
      DccBackupController c;
      int finished = 0;
      Sess_o* sess = f->session();
      r.rc = c.bacInit(mgr, &finished, sess, sess, 1, 0, 0, 0);
      if (r.rc == 0) {
        c.bacSetOutputObject(&out, 1, 0, 0);
        std::string operand = root + "/";
        int prc = 0;
        fileSpec_t* fs = parseBackOperand(operand.data(), &prc, 0);
        if (fs == nullptr) {
          r.rc = prc;
        } else {
          backupSpec bs = baInitDefaultSpec(fs, BACKTYPE_INCREMENTAL);
          bs.isSubdirsIncluded = 1;
          bs.isWildcarded = 1;
          bs.isFullyWildcarded = 1;
          bs.corrCTable = local;
          bs.corrSTable = server;
          r.rc = c.bacRequestHandler(sess, &bs);
        }
        c.bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
        const int wrc = c.bacWaitTillComplete(1);
        if (r.rc == 0) r.rc = wrc;
        if (DccTaskStatus* ts = c.bacGetTaskObject()) {
          DccStatusBlock* b = ts->ccGetStatusBlock();
          r.examined = b->objectsExamined;
          r.completed = b->objectsCompleted;
          r.failed = b->objectsFailed;
          r.expired = b->objectsExpired;
          r.updated = b->objectsUpdated;
          r.rebound = b->objectsRebound;
        }
      }
      r.seen = out.seen();
    }
    delete_CorrSTable(server);
    delete_CorrCTable(local);
    return r;
  }

  std::unique_ptr<EngineFixture> f;
  std::string root;
  clientOptions* savedOptions = nullptr;
};

// Every object of the tree once, active, with its bytes; the summary counts
// each of them as backed up.
TEST_F(BackupE2eTest, FirstIncrementalSendsEveryObjectOnce) {
  const RunResult r = incremental();
  EXPECT_EQ(r.rc, 0) << f->serverLog();
  const std::map<std::string, StoredObject> m = activeByName(*f);
  for (const testsupport::TreeEntry& e : testsupport::sampleTreeEntries()) {
    auto it = m.find(root + "/" + e.path);
    ASSERT_NE(it, m.end()) << e.path;
    if (e.kind == testsupport::TreeEntry::File && e.size > 0)
      EXPECT_TRUE(endsWith(it->second.data, testsupport::sampleContent(e.path, e.size)))
          << e.path;
  }
  EXPECT_TRUE(m.count(root)) << "the tree's root directory";
  EXPECT_EQ(f->storedObjects().size(), m.size());
  EXPECT_EQ(r.completed, testsupport::sampleTreeEntries().size() + 1);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(r.expired, 0u);
}

// A second run of the unchanged tree stores nothing new and counts nothing
// backed up; after one file grows only that file goes again; after a file is
// removed its version is expired and nothing is sent. The tree is taken
// without its symbolic link: an unchanged link is still sent again by every
// run.
TEST_F(BackupE2eTest, LaterIncrementalsSendOnlyWhatChanged) {
  ASSERT_EQ(unlink((root + "/link").c_str()), 0);
  ASSERT_EQ(incremental().rc, 0) << f->serverLog();
  const size_t first = f->storedObjects().size();

  RunResult r = incremental();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(f->storedObjects().size(), first);
  EXPECT_EQ(r.completed, 0u);
  EXPECT_EQ(r.expired, 0u);

  const std::string grown = root + "/sub/medium";
  f->dir().write("tree/sub/medium", testsupport::sampleContent("sub/medium", 5000) + "more");
  r = incremental();
  EXPECT_EQ(r.rc, 0);
  std::vector<StoredObject> all = f->storedObjects();
  ASSERT_EQ(all.size(), first + 1);
  EXPECT_EQ(all.back().hl + all.back().ll, grown);
  EXPECT_TRUE(endsWith(all.back().data, testsupport::sampleContent("sub/medium", 5000) + "more"));
  EXPECT_EQ(r.completed, 1u);

  ASSERT_EQ(unlink((root + "/small").c_str()), 0);
  r = incremental();
  EXPECT_EQ(r.rc, 0);
  all = f->storedObjects();
  EXPECT_EQ(all.size(), first + 1);
  EXPECT_EQ(activeByName(*f).count(root + "/small"), 0u);
  EXPECT_EQ(r.expired, 1u);
  EXPECT_EQ(r.completed, 0u);
}

// The server drops the consumer's connection in the middle of its
// transaction (the walk's queries on the other session are over by then,
// the data verbs of the tree's files follow): the consumer reopens its
// session and resends what the server had not committed, so the backup
// ends well with every object held once.
class BackupDroppedE2eTest : public BackupE2eTest {
 protected:
  std::string profile() const override { return "dropverb 45\n"; }
};

TEST_F(BackupDroppedE2eTest, ADroppedConnectionEndsWithEveryObjectStoredOnce) {
  f->options()->opt.COMMRESTARTINTERVAL = 0;  // reopen at once
  const RunResult r = incremental();
  EXPECT_EQ(r.rc, 0) << f->serverLog();
  EXPECT_NE(f->serverLog().find("dropped after verb"), std::string::npos) << f->serverLog();
  const std::map<std::string, StoredObject> m = activeByName(*f);
  EXPECT_EQ(m.size(), testsupport::sampleTreeEntries().size() + 1);
  EXPECT_EQ(f->storedObjects().size(), m.size());
  EXPECT_EQ(r.completed, testsupport::sampleTreeEntries().size() + 1);
  EXPECT_EQ(r.failed, 0u);
}

}  // namespace
