/*
 * Checks the backup object and the request structure that goes with it. The object tests run over
 * a session whose server side is scripted, and cover the keep-alive ping and the producer hooks.
 * The backupSpec tests need no session: they check the defaults per backup type, the forms for
 * system objects and the driver chosen for a request. Those that change the global options pointer
 * put it back themselves.
 */
#include "common/ba/walk/baobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/status/txnblock.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

int noStatus(int, TxnBlock*, void*) { return RC_CONTINUE; }

class BackupObjTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before the session is used.
    if (HasFatalFailure()) return;
    bo = baNewBackupObj(sess, noStatus, nullptr, nullptr, nullptr);
    ASSERT_NE(bo, nullptr);
  }
  void TearDown() override {
    // The object was made with the session, so it goes before the base class takes the session
    // down.
    baDeleteBackupObj(bo);
    CuSessionTest::TearDown();
  }
  backupPrivObject_t* bo = nullptr;
};

// The keep-alive pings at the 501st entry, not before, and counts afresh.
TEST_F(BackupObjTest, PingAfterFiveHundredEntries) {
  for (int i = 0; i < 500; ++i) ASSERT_EQ(FilesProcessedCheck(bo), 0) << i;
  EXPECT_TRUE(nothingSent());
  // The reply is queued before the call, because this one thread plays both sides and could not
  // answer while the call waits for it.
  serverSends(cutest::shortVerb(VB_Ping));
  EXPECT_EQ(FilesProcessedCheck(bo), 0);
  Bytes ping = clientSent();
  ASSERT_GE(ping.size(), 4u);
  // Byte 2 of a short verb's header holds its code.
  EXPECT_EQ(ping[2], VB_Ping);
  EXPECT_EQ(bo->filesProcessed, 0);
  // Another 500 silent calls show that the count restarted at 0 and did not carry on from 501.
  for (int i = 0; i < 500; ++i) ASSERT_EQ(FilesProcessedCheck(bo), 0);
  EXPECT_TRUE(nothingSent());
}

// A backup object has the real producer by default, and the reopen feedback
// of its hooks reaches the producer's status callback with the phase's code
// and text although it is handed the producer object.
int seenCode = 0;
std::string seenText;
// Copies the text, so the test does not depend on how long the item lives. A null item or text is
// recorded as an empty string.
int recordStatus(int code, TxnBlock* item, void*) {
  seenCode = code;
  seenText = item != nullptr && item->reopenText != nullptr ? item->reopenText : "";
  return RC_CONTINUE;
}

TEST_F(BackupObjTest, HasTheRealProducerAndItsReopenFeedback) {
  ASSERT_NE(bo->producer, nullptr);
  // The fixture's object reports to noStatus, so it is replaced by one that records. TearDown
  // deletes the new one through the same member.
  baDeleteBackupObj(bo);
  bo = baNewBackupObj(sess, recordStatus, nullptr, nullptr, nullptr);
  ASSERT_NE(bo, nullptr);
  ASSERT_NE(bo->producer, nullptr);
  const baProducerHooks* h = baGetProducerHooks();
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->reopenFeedback, nullptr);
  char text[] = "reopening";
  seenCode = 0;
  // Phase 1 has to arrive as TXN_CB_REOPEN1, and the callback's own answer has to come back as the
  // hook's result.
  EXPECT_EQ(h->reopenFeedback(sess, 1, bo->producer, text), RC_CONTINUE);
  EXPECT_EQ(seenCode, TXN_CB_REOPEN1);
  EXPECT_EQ(seenText, "reopening");
}

TEST(BackupSpec, DefaultsAndTheDiskCacheOfIncrementals) {
  // The defaults are read from the global options, so a local set is swapped in. The old pointer
  // must return before the local set goes out of scope.
  clientOptions* saved = optionsP;
  clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  optionsP = &opts;
  opts.ctl.memEffDiskCache = 1;
  snprintf(opts.opt.DISKCACHELOCATION, sizeof opts.opt.DISKCACHELOCATION, "%s", "/var/tmp");
  fileSpec_t* fs = fmNewFileSpec("/home", "/home", "/*");
  backupSpec inc = baInitDefaultSpec(fs, BACKTYPE_INCREMENTAL);
  EXPECT_EQ(inc.fileSpec, fs);
  EXPECT_EQ(inc.objectType, BAOBJ_FILE);
  EXPECT_EQ(inc.journaled, 1);
  EXPECT_EQ(inc.fsIntegral, 1);
  EXPECT_EQ(inc.journalState, 2);
  EXPECT_EQ(inc.sparseTree, 1);
  EXPECT_EQ(inc.inventoryMode, 2);
  EXPECT_EQ(inc.imageMode, 2);
  EXPECT_EQ(inc.funcFlag2, 0xFF);
  EXPECT_EQ(inc.diskCacheMethod, 1);
  EXPECT_STREQ(inc.diskCacheLocation, "/var/tmp");
  // With the same options in force, a selective request gets neither the disk cache method nor its
  // location.
  backupSpec sel = baInitDefaultSpec(fs, BACKTYPE_SELECTIVE);
  EXPECT_EQ(sel.diskCacheMethod, 0);
  EXPECT_STREQ(sel.diskCacheLocation, "");
  // Both specs borrow this one file spec, so it is freed once, here.
  fmDeleteFileSpec(fs);
  optionsP = saved;
}

TEST(BackupSpec, SystemObjectForms) {
  backupSpec s = baInitDefaultSpec(nullptr, BACKTYPE_INCREMENTAL);
  EXPECT_EQ(baInitSysObjSpec(nullptr, 0x1000), RC_INVALID_PARM);
  // The type is matched as a whole value and not bit by bit: 0x1000 is accepted in the table below
  // while 0x1001 is refused. A refused type leaves the backup type as it was.
  for (uint32_t bad : {0u, 1u, 0x1001u, 0x400u}) {
    EXPECT_EQ(baInitSysObjSpec(&s, bad), RC_TYPE_NOT_SUPPORTED_HERE) << bad;
    EXPECT_EQ(s.backType, BACKTYPE_INCREMENTAL) << bad;
  }
  struct Case {
    uint32_t type;
    dsBackType_t wantType;
    int wantFilesOnly, wantSparse, wantWild;
  };
  const Case kCases[] = {
      {0x1000, BACKTYPE_SYSOBJ_ENUM, 1, 0, 0}, {0x200, BACKTYPE_SYSOBJ_FULL, 1, 1, 0},
      {0x20, BACKTYPE_SELECTIVE, 1, 1, 0},     {0x100, BACKTYPE_SELECTIVE, 0, 0, 1},
      {0x80, BACKTYPE_SELECTIVE, 0, 0, 0},     {0x8000, BACKTYPE_SELECTIVE, 1, 0, 0},
  };
  for (const Case& c : kCases) {
    // Each case starts as an incremental request, so a wanted type of BACKTYPE_SELECTIVE shows
    // that the call really changed it.
    backupSpec t = baInitDefaultSpec(nullptr, BACKTYPE_INCREMENTAL);
    ASSERT_EQ(baInitSysObjSpec(&t, c.type), 0) << c.type;
    EXPECT_EQ(t.backType, c.wantType) << c.type;
    EXPECT_EQ(t.objectType, c.type);
    EXPECT_EQ(t.filesOnly, c.wantFilesOnly) << c.type;
    EXPECT_EQ(t.sparseTree, c.wantSparse) << c.type;
    EXPECT_EQ(t.isWildcarded, c.wantWild) << c.type;
    EXPECT_EQ(t.inventoryMode, 2);
    EXPECT_EQ(t.sendStartDate, 1);
    EXPECT_EQ(t.compressAlways, 1);
    ASSERT_NE(t.groupLeader, nullptr);
    ASSERT_NE(t.groupLeaderAttrib, nullptr);
    // A successful call allocates the group leader and its attributes and leaves both to the
    // caller, who releases each in its own way.
    fmDeleteFileSpec(t.groupLeader);
    delete t.groupLeaderAttrib;
  }
}

TEST(BackupSpec, DriverOfEachBackupType) {
  struct Case {
    dsBackType_t type;
    int fileList, journaled;
    baDriver_t want;
  };
  // A file list wins over the journal: an incremental with both set gets
  // BA_DRV_FILELIST_INCREMENTAL. Without a list the journaled flag decides between
  // BA_DRV_JOURNALED and BA_DRV_INCREMENTAL, while by-date requests ignore it. Types without a
  // driver, such as 5 and 99, give BA_DRV_NONE.
  const Case kCases[] = {
      {BACKTYPE_INCREMENTAL, 0, 1, BA_DRV_JOURNALED},
      {BACKTYPE_INCREMENTAL, 0, 0, BA_DRV_INCREMENTAL},
      {BACKTYPE_INCREMENTAL, 1, 1, BA_DRV_FILELIST_INCREMENTAL},
      {BACKTYPE_INCR_BY_DATE, 0, 1, BA_DRV_PART_INCREMENTAL},
      {BACKTYPE_INCR_BY_DATE, 1, 1, BA_DRV_FILELIST_INCREMENTAL},
      {BACKTYPE_SELECTIVE, 1, 1, BA_DRV_FILELIST_SELECTIVE},
      {BACKTYPE_ARCHIVE, 0, 1, BA_DRV_SELECTIVE},
      {BACKTYPE_APP_CHANGED, 0, 0, BA_DRV_INCREMENTAL},
      {BACKTYPE_GROUP_DIFF, 0, 1, BA_DRV_JOURNALED},
      {BACKTYPE_GROUP_MARK, 0, 1, BA_DRV_SELECTIVE},
      {BACKTYPE_IMAGE2, 0, 1, BA_DRV_IMG_SELECTIVE},
      {BACKTYPE_NAS_FULL, 0, 1, BA_DRV_NAS_SELECTIVE},
      {BACKTYPE_OBJ_ENUM, 0, 1, BA_DRV_OBJ_ENUM},
      {5, 0, 1, BA_DRV_NONE},
      {99, 0, 1, BA_DRV_NONE},
  };
  for (const Case& c : kCases) {
    backupSpec s = baInitDefaultSpec(nullptr, c.type);
    // Set after the defaults, which turn journaling on for an incremental request.
    s.isFileList = c.fileList;
    s.journaled = c.journaled;
    EXPECT_EQ(baDriverFor(&s), c.want) << c.type << " list " << c.fileList;
  }
}

}  // namespace
