/*
 * Runs the single-item senders and the choice made by image date against a producer whose fifo
 * belongs to the fixture, so that queued work can be read back directly. SetUp ties producer, fifo
 * and file specification together, a driver puts a transaction on the fifo, and drain() empties it
 * into plain rows for comparison. For the date tests, lambdas take the place of the image date
 * calls and report chosen dates. Those call tables are installed through free functions and not
 * held by the fixture, so TearDown passes null to both setters.
 */
#include "common/ba/walk/basenders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/pipeline/txnitemops.h"
#include "common/ba/pipeline/txnproducer.h"
#include "common/ba/pipeline/txnthreads.h"
#include "common/ba/status/txnblock.h"
#include "common/filem/fmname.h"
#include "common/unx/rcodes.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"

namespace {

int noStatus(int, TxnBlock*, void*) { return 140; }

// Values copied out of a transaction before it is released, so rows can be compared after the
// memory is gone. The plug-in pointer is only compared, not followed.
struct Queued {
  int itemKind;
  int txnType;
  void* pluginObj;
};

class BaSendersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from a copy of the current table, so the one entry replaced below is the only
    // difference.
    txnPipelineCalls_t c = *txnGetPipelineCalls();
    c.tlPostProcessTxnSpec = [](txnConsumerObject_t*, txnSpec_t* t, int, DccBackupController*) {
      tlReleaseTxnSpec(t);
    };
    txnSetPipelineCalls(&c);
    q = newfifoObject();
    ASSERT_NE(q, nullptr);
    bo.producer = tlNewProducerTxn(nullptr, noStatus, 0, nullptr);
    ASSERT_NE(bo.producer, nullptr);
    tlSetTxnQ(bo.producer, q);
    tlInitialzeEx(bo.producer, 1000, 10, 0);
    bo.callback = noStatus;
    spec.fileSpec = fmNewFileSpec("/img", "/dir", "/name");
    ASSERT_NE(spec.fileSpec, nullptr);
  }
  // Deletes the producer while its fifo still exists, then releases transactions a test left
  // undrained before the fifo itself goes.
  void TearDown() override {
    tlDeleteProducerTxn(bo.producer);
    void* e = nullptr;
    while (q->fifoQFlushing(q, &e) == 0 && e != nullptr)
      tlReleaseTxnSpec(static_cast<txnSpec_t*>(e));
    deletefifoObject(q);
    fmDeleteFileSpec(spec.fileSpec);
    txnSetPipelineCalls(nullptr);
    baSetImageDateCalls(nullptr);
  }
  // Gives one row per item, not per transaction: two items in one transaction would give two rows
  // with the same type and plug-in. Expecting a size of 1 therefore also rules out a second item
  // in the same transaction.
  std::vector<Queued> drain() {
    std::vector<Queued> out;
    void* e = nullptr;
    while (q->fifoQFlushing(q, &e) == 0 && e != nullptr) {
      auto* t = static_cast<txnSpec_t*>(e);
      for (llNode_t* n = t->txnList->llGetNextItem(t->txnList, nullptr); n;
           n = t->txnList->llGetNextItem(t->txnList, n))
        out.push_back({static_cast<int>(static_cast<TxnBlock*>(n->data)->itemKind), t->txnType,
                       t->pluginObj});
      tlReleaseTxnSpec(t);
    }
    return out;
  }

  fifoObject* q = nullptr;
  backupPrivObject_t bo{};
  backupSpec spec{};
};

TEST_F(BaSendersTest, EachDriverQueuesOneItemOfItsKind) {
  int plugin = 0;
  struct Case {
    const char* name;
    int (*driver)(backupPrivObject_t*, backupSpec*);
    dsBackType_t backType;
    int wantItem;
    int wantTxnType;
    bool wantPlugin;
    int wantProcessed;
  };
  const Case kCases[] = {
      {"image", baImgSelective, BACKTYPE_IMAGE, BA_ITEM_IMAGE, BA_TXNTYPE_IMAGE, false, 1},
      // Full and differential NAS images differ only in the backup specification's function
      // information: both queue the NAS item.
      {"nas full", baNasSelective, BACKTYPE_NAS_FULL, BA_ITEM_NAS, BA_TXNTYPE_NAS, true, 1},
      {"nas diff", baNasSelective, BACKTYPE_NAS_DIFF, BA_ITEM_NAS, BA_TXNTYPE_NAS, true, 1},
      {"monitor", baProcMonitor, BACKTYPE_MONITOR, 37, BA_TXNTYPE_MONITOR, false, 0},
      {"mail", baMvxSend, BACKTYPE_MAIL, BA_ITEM_MAIL, BA_TXNTYPE_MAIL, true, 1},
      {"database", baQd9Send, BACKTYPE_DATABASE, BA_ITEM_DATABASE, 1, false, 0},
  };
  for (const Case& c : kCases) {
    spec.backType = c.backType;
    spec.processed = 0;
    spec.pluginObject = &plugin;
    // The rows share one producer, so type and plug-in are put back before each driver. Otherwise
    // the plug-in from the mail row would still be there for the database row, which expects null.
    // The type 1 expected for the database row is the value set here.
    tlSetTxnType(bo.producer, 1);
    tlSetPluginObjP(bo.producer, nullptr);
    EXPECT_EQ(c.driver(&bo, &spec), 0) << c.name;
    std::vector<Queued> got = drain();
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].itemKind, c.wantItem) << c.name;
    EXPECT_EQ(got[0].txnType, c.wantTxnType) << c.name;
    EXPECT_EQ(got[0].pluginObj, c.wantPlugin ? &plugin : nullptr) << c.name;
    EXPECT_EQ(spec.processed, c.wantProcessed) << c.name;
  }
}

struct DateCase {
  const char* name;
  bool hasImage;
  bool hasFileLevel;
  int wantRc;
  int wantPartIncr;  // calls of the incremental by date
  size_t wantQueued;
};

// The replacement calls are lambdas without captures, so the current row and the results pass
// through these variables.
DateCase current{};
int partCalls = 0;
dsBackType_t partType = 0;

TEST_F(BaSendersTest, IncrementalByImageDateChoosesByTheServersDates) {
  const DateCase kCases[] = {
      {"never imaged: full image", false, false, 0, 0, 1},
      {"imaged: incremental by date", true, false, 0, 1, 0},
      {"file-level backup completed", true, true, RC_IMAGE_AFTER_FILE_LEVEL, 0, 0},
      {"file-level backup, no image", false, true, RC_IMAGE_AFTER_FILE_LEVEL, 0, 0},
  };
  baImageDateCalls_t calls{};
  calls.fsDates = [](backupPrivObject_t*, backupSpec*, nfDate* image, nfDate* complete) {
    // A date counts as present once it is set; a date the row does not ask for is left as the
    // caller passed it.
    if (current.hasImage) dateSetPlusInfinite(image);
    if (current.hasFileLevel) dateSetPlusInfinite(complete);
    return 0;
  };
  calls.partIncremental = [](backupPrivObject_t*, backupSpec* s, nfDate*) {
    ++partCalls;
    partType = s->backType;
    return 0;
  };
  baSetImageDateCalls(&calls);
  for (const DateCase& c : kCases) {
    current = c;
    partCalls = 0;
    // Type and file name are set afresh for each row: the full image path empties the name, which
    // would otherwise carry over into the next row.
    spec.backType = BACKTYPE_INCR_BY_IMAGE_DATE;
    fmSetFileName(spec.fileSpec, "/name");
    EXPECT_EQ(baIncrByImageDate(&bo, &spec), c.wantRc) << c.name;
    EXPECT_EQ(partCalls, c.wantPartIncr) << c.name;
    // Checked only where a call is expected, since partType otherwise still holds the value from
    // an earlier row.
    if (c.wantPartIncr) EXPECT_EQ(partType, BACKTYPE_INCR_BY_DATE) << c.name;
    EXPECT_EQ(drain().size(), c.wantQueued) << c.name;
  }
}

TEST_F(BaSendersTest, FullImageByDateEmptiesTheFileName) {
  baImageDateCalls_t calls{};
  // Success with both dates untouched is the never-imaged case, which leads to the full image.
  calls.fsDates = [](backupPrivObject_t*, backupSpec*, nfDate*, nfDate*) { return 0; };
  baSetImageDateCalls(&calls);
  spec.backType = BACKTYPE_INCR_BY_IMAGE_DATE;
  ASSERT_EQ(baIncrByImageDate(&bo, &spec), 0);
  EXPECT_STREQ(spec.fileSpec->ll, "");
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(BaSendersTest, TableFailureIsReturned) {
  baImageDateCalls_t calls{};
  // The error must come back unchanged and before anything is queued.
  calls.fsDates = [](backupPrivObject_t*, backupSpec*, nfDate*, nfDate*) { return RC_NO_MEMORY; };
  baSetImageDateCalls(&calls);
  EXPECT_EQ(baIncrByImageDate(&bo, &spec), RC_NO_MEMORY);
  EXPECT_TRUE(drain().empty());
}

}  // namespace
