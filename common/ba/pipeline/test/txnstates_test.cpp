/*
 * Checks how a consumer chooses what happens to an item after a send or an aborted pass.
 * findNextState goes by the item's own result code, findAbortState by the abort reason and the
 * number of items in the pass, and DetermineAbortMetric by a storage refusal and the item's size.
 * Each returns the next state and writes a code through its last argument. They may also change
 * the item, its file specification or the private consumer data, and that data remembers earlier
 * refusals, so tests use a fresh one unless they test this memory.
 */
#include "common/ba/pipeline/txnconsumer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/dc/ccentry.h"
#include "common/dc/dcobject.h"
#include "common/filem/fmname.h"
#include "common/unx/rcodes.h"

namespace {

// The default size suits tests in which size plays no part; the storage tests pass their own.
TxnBlock itemOf(uint32_t kind, uint64_t size = 1000) {
  TxnBlock b{};
  b.itemKind = kind;
  b.attr.size = size;
  b.state = TXN_ST_SEND;
  return b;
}

TEST(TxnItemStates, NextStateByTheSendsCode) {
  struct Case {
    int rc;
    int want;
    int wantCode;
  };
  // Only the fatal rows hand a code back, such as -50 for -50; failed and resent items give 0, so
  // the flush is not ended for one item.
  const Case kCases[] = {
      {-50, TXN_ST_FATAL, -50},          {RC_ABORT, TXN_ST_FATAL, RC_ABORT},
      {RC_NO_MEMORY, TXN_ST_FATAL, 102}, {136, TXN_ST_FATAL, 136},
      {104, TXN_ST_FAILED, 0},           {159, TXN_ST_FAILED, 0},
      {RC_CONFIRM_REFUSED, TXN_ST_SEND, 0}, {RC_FILE_CHANGING, TXN_ST_RESEND_HEAD, 0},
      {152, TXN_ST_RESEND_HEAD, 0},      {7, TXN_ST_RESEND_HEAD, 0},
  };
  txnPrivConsumer_t priv{};
  for (const Case& c : kCases) {
    TxnBlock b = itemOf(TXN_ITEM_FILE);
    b.itemRc = c.rc;
    // No row wants 12345, so a path that forgets to write the code is caught.
    int code = 12345;
    EXPECT_EQ(findNextState(&priv, &b, &code), c.want) << c.rc;
    EXPECT_EQ(code, c.wantCode) << c.rc;
  }
}

TEST(TxnItemStates, GrownCompressedDataIsResentUncompressed) {
  txnPrivConsumer_t priv{};
  TxnBlock b = itemOf(TXN_ITEM_FILE);
  b.compress = 1;
  b.itemRc = RC_COMPRESS_GREW;
  int code = -1;
  EXPECT_EQ(findNextState(&priv, &b, &code), TXN_ST_RESEND_HEAD);
  EXPECT_EQ(code, 0);
  // The flag has to be cleared along with the resend, or the item would be compressed again and
  // could grow again.
  EXPECT_EQ(b.compress, 0);
}

TEST(TxnItemStates, AbortStateByReasonAndPassSize) {
  struct Case {
    unsigned short reason;
    int sent;
    int want;
    int wantCode;
    int wantItemRc;  // -1: unchanged (0)
  };
  // Pass size matters for some reasons only: 13 sends again after a one-item pass but isolates the
  // items of a larger one, keeping 13 in the item both times. Reason 41 hands back the
  // storage-full code although the state is not fatal, and 44 resends alone even after a one-item
  // pass.
  const Case kCases[] = {
      {2, 3, TXN_ST_RESEND_ALONE, 0, 0},  // several items: each goes again alone
      {2, 1, TXN_ST_FAILED, 0, 2},        // alone already: the item fails with the reason
      {4, 2, TXN_ST_RESEND_ALONE, 0, 0},  {4, 1, TXN_ST_FAILED, 0, 4},
      {13, 1, TXN_ST_SEND, 0, 13},        {13, 2, TXN_ST_RESEND_ALONE, 0, 13},
      {41, 3, TXN_ST_SEND, RC_SRV_STORAGE_FULL, 0},
      {44, 1, TXN_ST_RESEND_ALONE, 0, 44}, {0, 5, TXN_ST_SEND, 0, 0},
      {24, 1, TXN_ST_FATAL, 24, 0},       {99, 2, TXN_ST_FATAL, 99, 0},
      {12, 3, TXN_ST_RESEND_ALONE, 0, 0},
  };
  for (const Case& c : kCases) {
    // New for each row, so that refusals counted in one cannot change the answer of the next.
    txnPrivConsumer_t priv{};
    priv.verbose = 4;
    TxnBlock b = itemOf(TXN_ITEM_FILE);
    int code = 12345;
    EXPECT_EQ(findAbortState(&priv, &b, c.reason, c.sent, &code), c.want) << c.reason;
    EXPECT_EQ(code, c.wantCode) << c.reason;
    EXPECT_EQ(b.itemRc, c.wantItemRc) << c.reason;
  }
}

// One-item passes refused for storage, with no commit in between.
std::vector<int> storageFullAborts(int verbose, uint64_t size, int aborts, int* lastCode) {
  // One object serves all the aborts because the count of refusals lives in it. The items are new
  // each time, so nothing else carries over.
  txnPrivConsumer_t priv{};
  priv.verbose = verbose;
  std::vector<int> answers;
  for (int i = 0; i < aborts; ++i) {
    TxnBlock b = itemOf(TXN_ITEM_FILE, size);
    answers.push_back(findAbortState(&priv, &b, 11, 1, lastCode));
  }
  return answers;
}

// Both limits of the verbose mode are passed here, with a 100-byte object and six refusals, and
// still each item just fails.
TEST(TxnItemStates, QuietStorageFullNeverStops) {
  int code = -1;
  const std::vector<int> got = storageFullAborts(0, 100, 6, &code);
  EXPECT_EQ(got, std::vector<int>(6, TXN_ST_FAILED));
  EXPECT_EQ(code, 0);
}

TEST(TxnItemStates, VerboseFourthStorageFullWithoutCommitStops) {
  int code = -1;
  // 400 KiB is large enough not to stop the flush at the first refusal, so the stop at the fourth
  // comes from the count alone.
  const std::vector<int> got = storageFullAborts(4, 400 * 1024, 4, &code);
  EXPECT_EQ(got, (std::vector<int>{TXN_ST_FAILED, TXN_ST_FAILED, TXN_ST_FAILED, TXN_ST_FATAL}));
  EXPECT_EQ(code, 11);
}

TEST(TxnItemStates, VerboseSmallObjectRefusedMeansStorageIsFull) {
  struct Case {
    uint64_t size;
    int want;
  };
  // The limit for a small object lies between these sizes: 200 KiB stops at the first refusal,
  // while 400 KiB only fails the item.
  for (const Case& c : {Case{200 * 1024, TXN_ST_FATAL}, Case{400 * 1024, TXN_ST_FAILED}}) {
    txnPrivConsumer_t priv{};
    priv.verbose = 4;
    TxnBlock b = itemOf(TXN_ITEM_FILE, c.size);
    int code = -1;
    EXPECT_EQ(DetermineAbortMetric(&priv, &b, 11, &code), c.want) << c.size;
    // The reason is recorded only when the flush goes on; a fatal answer leaves it at 0.
    EXPECT_EQ(priv.noSpaceReason, c.want == TXN_ST_FAILED ? RC_TXN_OBJECT_NO_SPACE : 0);
  }
}

// A duplicate refused in a one-item pass: an item with a rename target is
// resent renaming what the server holds; one without is resent as it is;
// a kind the server cannot replace stops the flush with the reason.
TEST(TxnItemStates, DuplicateObjectIsResentAndRenamesWhenItHasATarget) {
  struct Case {
    uint32_t kind;
    const char* renameTo;  // null: no rename target
    int want;
    int wantCode;
    int wantRenameAlways;
  };
  // The link row has a target as well, so its flag staying 0 shows that a refused kind leaves the
  // specification untouched.
  const Case kCases[] = {
      {TXN_ITEM_FILE, nullptr, TXN_ST_SEND, 0, 0},
      {TXN_ITEM_FILE, "/g", TXN_ST_SEND, 0, 1},
      {TXN_ITEM_DIR, "/g", TXN_ST_SEND, 0, 1},
      {TXN_ITEM_LINK, "/g", TXN_ST_FATAL, 32, 0},
  };
  for (const Case& c : kCases) {
    txnPrivConsumer_t priv{};
    // Made anew for each case, because doRenameAlways stays set on the specification once a case
    // turns it on.
    fileSpec_t* spec = fmNewFileSpec("/fs", "/d", "/f");
    ASSERT_NE(spec, nullptr);
    if (c.renameTo != nullptr) ASSERT_EQ(fmSetNewFileName(spec, c.renameTo), 0);
    TxnBlock b = itemOf(c.kind);
    b.fileSpec = spec;
    int code = -1;
    EXPECT_EQ(findAbortState(&priv, &b, 32, 1, &code), c.want) << c.kind;
    EXPECT_EQ(code, c.wantCode) << c.kind;
    EXPECT_EQ(spec->doRenameAlways, c.wantRenameAlways) << c.kind;
    fmDeleteFileSpec(spec);
  }
}


// A delta cache that knows one name and records the marks its entry gets.
struct MarkingCache {
  // Must stay the first member: of() casts a pointer to it back to the whole cache, which works
  // only while both share one address.
  dcObject dc{};
  std::vector<unsigned char> marks;
  static MarkingCache* of(dcObject* dc) { return reinterpret_cast<MarkingCache*>(dc); }
  MarkingCache() {
    // The known name is the three parts of a file specification joined, "/fs", "/d" and "/f"; any
    // other name gives 0, meaning no entry.
    dc.ccFindKey = [](dcObject*, const char* name, int* key) {
      if (std::string(name) != "/fs/d/f") return 0;
      *key = 7;
      return RC_DC_KEY_FOUND;
    };
    dc.ccMarkEntry = [](dcObject* d, int key, unsigned char mark) {
      if (key == 7) of(d)->marks.push_back(mark);
      return 0;
    };
  }
};

// A refused sub-file token: the base entry is marked bad and released, so
// that the item's resend goes whole; an item without an entry is only resent.
TEST(TxnItemStates, InvalidSubfileTokenMarksTheBaseBad) {
  struct Case {
    const char* ll;
    std::vector<unsigned char> wantMarks;
  };
  // The vectors compare in order, so the entry must be marked dirty before it is released; the
  // reverse order fails. "/g" is not in the cache and must get no mark.
  const Case kCases[] = {
      {"/f", {CC_MARK_DIRTY, CC_MARK_NOT_BUSY}},
      {"/g", {}},
  };
  for (const Case& c : kCases) {
    MarkingCache cache;
    txnPrivConsumer_t priv{};
    priv.dcObj = &cache.dc;
    TxnBlock b = itemOf(TXN_ITEM_FILE);
    b.fileSpec = fmNewFileSpec("/fs", "/d", c.ll);
    int code = -1;
    EXPECT_EQ(findAbortState(&priv, &b, 44, 2, &code), TXN_ST_RESEND_ALONE) << c.ll;
    EXPECT_EQ(code, 0) << c.ll;
    EXPECT_EQ(b.itemRc, 44) << c.ll;
    EXPECT_EQ(cache.marks, c.wantMarks) << c.ll;
    fmDeleteFileSpec(b.fileSpec);
  }
}

}  // namespace
