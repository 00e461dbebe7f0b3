/*
 * Runs a transaction producer against a real queue and checks when it closes a transaction, what
 * it puts on the queue, and who owns the result. The fixture swaps the consumer-side
 * post-processing for a recorder, so no consumer is needed and the tests take the queued
 * transactions off themselves. A transaction lives in a memory pool of its own and counts against
 * the shared backup specification block, so a test must release what it drains. Tests that need a
 * session create one, lend it to a producer and take it back or delete that producer before the
 * session is deleted.
 */
#include "common/ba/pipeline/txnproducer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/pipeline/encneeds.h"
#include "common/ba/pipeline/txnthreads.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/enc/keyring.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/pol/inclexcl.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"

namespace {

// One call of the replaced post-processing. The transaction has been released by the time a test
// looks, so the pointer may be compared but not followed.
struct Posted {
  txnSpec_t* txn;
  int rc;
};
std::vector<Posted> posted;
std::vector<std::pair<int, int>> statusCalls;  // code, third word of errReport for 71

// The item is read as an error report only for TXN_CB_PRODUCER_FAILED; for other codes it is left
// alone and the word stays 0.
int recordStatus(int code, TxnBlock* item, void*) {
  int word = code == TXN_CB_PRODUCER_FAILED ? reinterpret_cast<txnErrReport_t*>(item)->rc : 0;
  statusCalls.push_back({code, word});
  return 140;
}

class TxnProducerTest : public ::testing::Test {
 protected:
  // Leaves an open, empty transaction with limits of 1000 bytes and 10 items and the value 7,
  // which the tests' expected numbers build on.
  void SetUp() override {
    posted.clear();
    statusCalls.clear();
    // Starting from a copy of the current table keeps the other pipeline calls real; only the
    // post-processing is replaced.
    txnPipelineCalls_t c = *txnGetPipelineCalls();
    c.tlPostProcessTxnSpec = [](txnConsumerObject_t*, txnSpec_t* t, int rc, DccBackupController*) {
      posted.push_back({t, rc});
      // The real post-processing ends the transaction's life, so the recorder has to release it
      // too or its pool would leak.
      tlReleaseTxnSpec(t);
    };
    txnSetPipelineCalls(&c);
    q = newfifoObject();
    ASSERT_NE(q, nullptr);
    prod = tlNewProducerTxn(nullptr, recordStatus, 0, nullptr);
    ASSERT_NE(prod, nullptr);
    tlSetTxnQ(prod, q);
    tlInitialzeEx(prod, 1000, 10, 0);
    ASSERT_EQ(tlInit(prod, 7), 0);
    spec = fmNewFileSpec("/fs", "/dir", "/f");
    ASSERT_NE(spec, nullptr);
  }
  // The order matters: deleting the producer can still post-process an unsent transaction, so the
  // recorder stays installed until the end, and the queue must outlive both the producer and the
  // drain.
  void TearDown() override {
    tlDeleteProducerTxn(prod);
    for (txnSpec_t* t : drain()) tlReleaseTxnSpec(t);
    deletefifoObject(q);
    fmDeleteFileSpec(spec);
    txnSetPipelineCalls(nullptr);
  }
  // Empties the queue in insertion order and hands ownership to the caller, who must pass each
  // transaction to tlReleaseTxnSpec. It stops on a nonzero return or a null entry.
  std::vector<txnSpec_t*> drain() {
    std::vector<txnSpec_t*> out;
    void* e = nullptr;
    while (q->fifoQFlushing(q, &e) == 0 && e != nullptr) out.push_back(static_cast<txnSpec_t*>(e));
    return out;
  }
  // What an item operation does for one object: close the open transaction
  // when the object does not fit, then add it.
  void addObject(uint64_t size) {
    txnPrivProducer_t* p = prod->priv;
    // The size check is skipped while the transaction is empty. Otherwise an object larger than
    // the whole limit would close an empty transaction and still not fit.
    if (p->txnListCount > 0 && CheckTxnListSize(p, size) == 0)
      ASSERT_EQ(QueueTransaction(prod, 0), 0);
    Attrib a{};
    TxnBlock* item = nullptr;
    // The current count is the index of the next free place in the list. InitializeTxnItem only
    // fills the item; the count and byte total below are the caller's to advance, and the next
    // size check relies on them.
    ASSERT_EQ(InitializeTxnItem(p, p->txnListCount, TXN_ITEM_FILE, spec, &a, nullptr, 0, 0, 0,
                                nullptr, size, &item),
              0);
    ++p->txnListCount;
    p->txnBytes += size;
  }
  // Gives the producer a specification block, which the transactions it queues afterwards point
  // to. The failure check is an EXPECT because gtest's ASSERT macros cannot be used in a function
  // that returns a value, so callers test the pointer where they need it.
  funcSpecInfo_t* makeFuncSpec() {
    txnFuncSpec_t b;
    tlInitFuncSpecInfo(&b);
    b.producer = prod;
    b.fileSpec = spec;
    b.specName = "home";
    EXPECT_EQ(tlCreateFuncSpecInfo(&b), 0);
    return tlGetInfoP(prod);
  }

  fifoObject* q = nullptr;
  txnProducerObject_t* prod = nullptr;
  fileSpec_t* spec = nullptr;
};

TEST_F(TxnProducerTest, ByteLimitClosesTransactions) {
  struct Case {
    const char* what;
    std::vector<uint64_t> sizes;
    std::vector<uint64_t> txnBytes;  // of the transactions queued, then of the open one
  };
  const Case kCases[] = {
      {"600 and 500 do not fit together", {600, 500}, {600, 500}},
      {"exactly the limit fits", {400, 600}, {1000}},
      {"an object above the limit travels alone", {100, 1500, 100}, {100, 1500, 100}},
  };
  // With 600 and 500 the sum is 1100, over 1000, so the 600 is queued and the 500 stays open. With
  // 400 and 600 the sum is exactly 1000 and nothing is queued. With 100, 1500, 100 each object
  // closes the one before it.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (uint64_t s : c.sizes) ASSERT_NO_FATAL_FAILURE(addObject(s));
    std::vector<uint64_t> got;
    for (txnSpec_t* t : drain()) {
      got.push_back(t->txnBytes);
      EXPECT_EQ(t->txnListCount, 1u + (t->txnBytes == 1000 ? 1u : 0u));
      EXPECT_EQ(t->voteResult, 1);
      EXPECT_EQ(t->txnValue, 7);
      tlReleaseTxnSpec(t);
    }
    // The last transaction is never queued here, so its size is read from the producer to complete
    // the list.
    got.push_back(prod->priv->txnBytes);
    EXPECT_EQ(got, c.txnBytes);
    // Drops the open transaction with its pool and starts a new one, so that the bytes left by one
    // case do not count in the next.
    tlDestroyMP(prod);
    ASSERT_EQ(tlInit(prod, 7), 0);
  }
}

// Both limits are first shown to refuse: 900 + 200 is over 1000 bytes, and 10 items is the count
// limit. Setting groupLeaderSet alone then turns both answers to 1.
TEST_F(TxnProducerTest, GroupTransactionsAreNeverSplit) {
  txnPrivProducer_t* p = prod->priv;
  p->txnBytes = 900;
  p->txnListCount = 10;
  EXPECT_EQ(CheckTxnListSize(p, 200), 0);
  EXPECT_EQ(CheckTxnListCount(p, 0), 0);
  p->groupLeaderSet = 1;
  EXPECT_EQ(CheckTxnListSize(p, 200), 1);
  EXPECT_EQ(CheckTxnListCount(p, 0), 1);
}

// The cases agree with a long-named object taking two places and earlier renames taking one each:
// 8 + 0 + 2 is 10 and fits, 8 + 1 + 2 is 11 and does not. For an object without long-name
// information the renames are ignored, so 9 items with 5 renames still leave room.
TEST_F(TxnProducerTest, CountLimitCountsRenamesForLongNames) {
  struct Case {
    uint16_t count, renames;
    int longName;
    int room;
  };
  // groupLimit is 10.
  const Case kCases[] = {{9, 0, 0, 1}, {10, 0, 0, 0}, {8, 0, 2, 1},
                         {8, 1, 2, 0}, {9, 0, 4, 0},  {9, 5, 0, 1}};
  for (const Case& c : kCases) {
    prod->priv->txnListCount = c.count;
    prod->priv->renameCount = c.renames;
    EXPECT_EQ(CheckTxnListCount(prod->priv, c.longName), c.room)
        << c.count << " items, " << c.renames << " renames, long-name info " << c.longName;
  }
}

// The option's value is in kilobytes: 300 * 1024 is 307200. The conversion belongs to the option's
// validation, since tlInitialzeEx takes the fixture's 1000 as plain bytes. The last check also
// shows that the size test refuses an oversized object even for an empty transaction.
TEST_F(TxnProducerTest, OptionByteLimitIsTakenInBytes) {
  clientOptions o{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  ASSERT_EQ(o.optSetValidMode(OPT_SOURCE_ANY), 0);
  std::string kw = "TXNBYTELIMIT", v = "300";
  ASSERT_EQ(o.ValidateOption(&v[0], &kw[0], 1), 0);
  tlInitialzeEx(prod, o.opt.TXNBYTELIMIT, 10, 0);
  EXPECT_EQ(prod->priv->byteLimit, 307200u);
  EXPECT_EQ(CheckTxnListSize(prod->priv, 307200), 1);
  EXPECT_EQ(CheckTxnListSize(prod->priv, 307201), 0);
}

TEST_F(TxnProducerTest, ProdFinishedQueuesAnEmptyFinalTransactionWithTheSpecInfo) {
  funcSpecInfo_t* info = makeFuncSpec();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->eyeCatcher, FUNCSPEC_EYECATCHER);
  EXPECT_STREQ(info->specName, "home");
  EXPECT_EQ(info->backType, 2);
  ASSERT_NO_FATAL_FAILURE(addObject(600));
  ASSERT_NO_FATAL_FAILURE(addObject(500));  // queues the first
  // What was left open went with the backup spec's own last transaction before.
  ASSERT_EQ(tlSetProdFinished(prod, 1), 0);
  // The producer lets go of both the block and the pool; from here the queued transactions alone
  // keep the block alive.
  EXPECT_EQ(tlGetInfoP(prod), nullptr);
  EXPECT_EQ(prod->priv->mpId, -1);
  std::vector<txnSpec_t*> txns = drain();
  ASSERT_EQ(txns.size(), 2u);
  EXPECT_EQ(txns[0]->funcSpec, info);
  EXPECT_EQ(txns[1]->funcSpec, info);
  EXPECT_EQ(txns[1]->txnListCount, 0);
  EXPECT_EQ(info->finalFlag, 1);
  EXPECT_EQ(info->prodFinished, 1);
  // One count for each queued transaction, the empty final one included. The block is freed when
  // finalFlag is set and this reaches zero, so info may be read after the first release but not
  // after the second.
  EXPECT_EQ(info->pendingTxns, 2);
  tlReleaseTxnSpec(txns[0]);
  EXPECT_EQ(info->pendingTxns, 1);
  tlReleaseTxnSpec(txns[1]);  // frees the block: ASan reports a leak or a double free
}

// A transaction needs a pool to live in, even an empty one. The specification block is not part of
// the pool destroyed here, so it survives and still reaches the queue with the final transaction.
TEST_F(TxnProducerTest, ProdFinishedWithoutAnOpenPoolMakesOne) {
  funcSpecInfo_t* info = makeFuncSpec();
  tlDestroyMP(prod);
  ASSERT_EQ(tlSetProdFinished(prod, 1), 0);
  std::vector<txnSpec_t*> txns = drain();
  ASSERT_EQ(txns.size(), 1u);
  EXPECT_EQ(txns[0]->funcSpec, info);
  EXPECT_EQ(txns[0]->txnListCount, 0);
  tlReleaseTxnSpec(txns[0]);
}

// A transaction that could not be inserted is kept in curTxnSpec rather than freed. Deleting the
// producer then passes it to post-processing with RC_TXN_NOT_SENT, so its objects are still
// accounted for.
TEST_F(TxnProducerTest, UnqueuedTransactionIsPostProcessedWith125OnDelete) {
  ASSERT_NO_FATAL_FAILURE(addObject(600));
  tlSetTxnQ(prod, nullptr);  // the insert cannot happen
  EXPECT_EQ(QueueTransaction(prod, 0), RC_INVALID_PARM);
  ASSERT_EQ(statusCalls.size(), 1u);
  EXPECT_EQ(statusCalls[0], std::make_pair(TXN_CB_PRODUCER_FAILED, RC_INVALID_PARM));
  txnSpec_t* built = prod->priv->curTxnSpec;
  ASSERT_NE(built, nullptr);
  tlDeleteProducerTxn(prod);
  // Keeps TearDown from deleting the same producer a second time.
  prod = nullptr;
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].txn, built);
  EXPECT_EQ(posted[0].rc, RC_TXN_NOT_SENT);
}

// Compression needs more than 1024 bytes, so 1024 stays plain and 1025 is compressed, and kinds 7
// and 22 are not compressed even at 5000. The media wait is 1 only with the verbose value set, and
// kind 22 and TXN_ITEM_MIGRATE keep 2 even then.
TEST_F(TxnProducerTest, ItemCompressionAndMediaWait) {
  struct Case {
    int kind;
    uint64_t size;
    int verbose;
    uint8_t compress;
    int mediaWait;
  };
  const Case kCases[] = {
      {TXN_ITEM_FILE, 1024, 0, 0, 2},
      {TXN_ITEM_FILE, 1025, 0, 1, 2},
      {TXN_ITEM_FILE, 1025, 1, 1, 1},
      {7, 5000, 1, 0, 1},
      {22, 5000, 1, 0, 2},
      {TXN_ITEM_MIGRATE, 5000, 1, 1, 2},
  };
  // With this state the session's setting allows compression, which leaves the decision to the
  // item's kind and size.
  prod->priv->compressState = 2;
  for (const Case& c : kCases) {
    prod->priv->verboseValue = c.verbose;
    Attrib a{};
    TxnBlock* item = nullptr;
    ASSERT_EQ(
        InitializeTxnItem(prod->priv, 0, c.kind, spec, &a, nullptr, 3, 0, 0, "desc", c.size, &item),
        0);
    EXPECT_EQ(item->compress, c.compress) << c.kind << " " << c.size;
    EXPECT_EQ(item->mediaWait, c.mediaWait) << c.kind << " " << c.size;
    EXPECT_EQ(item->state, 1);
    EXPECT_EQ(item->itemValue, 3);
    EXPECT_STREQ(item->description, "desc");
    // The item holds its own copy of the file specification, with no connection, so the caller
    // keeps ownership of the one passed in.
    EXPECT_NE(item->fileSpec, spec);
    EXPECT_EQ(item->fileSpec->connection, nullptr);
  }
  // The node at index 0 was reused every time.
  EXPECT_EQ(prod->priv->txnList->llGetNumItems(prod->priv->txnList), 1u);
}

// The two records are independent: setting the return code does not count as another failure.
TEST_F(TxnProducerTest, FailCountAndSpecRc) {
  funcSpecInfo_t* info = makeFuncSpec();
  AddFailCount(prod);
  AddFailCount(prod);
  EXPECT_EQ(info->failCount, 2);
  tlSetFuncSpecRC(prod, 12);
  EXPECT_EQ(tlGetFuncSpecRC(prod), 12);
  EXPECT_EQ(info->failCount, 2);
}

}  // namespace

// An EXCLUDE.COMPRESSION statement turns an object's compression off even
// when the session compresses; other objects keep it.
TEST_F(TxnProducerTest, ExcludedFromCompressionByStatement) {
  sessGlobalInit();
  auto* opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  Sess_o* sess = new_SessionObject(opts, 0);
  ASSERT_NE(sess, nullptr);
  // The exclude list below lives on the stack, so the options' own pointer is saved and put back
  // before the inner scope ends; the options must not be left pointing at a destroyed list.
  void* savedIE = opts->inclExcl;
  {
    inclExclObj ie(opts);
    opts->inclExcl = &ie;
    ASSERT_EQ(ie.AddIncludeExcludeEntry(opts, 1, "/fs/dir/*.gz", IE_MODE_EXCLUDE, FUNC_IE_COMPRESS,
                                        OPT_FROM_FILE, 0, 0, 1),
              0);
    // The fixture's producer was made without a session. The statements are found through the
    // session's options, so it has to be lent one.
    prod->priv->sess = sess;
    prod->priv->compressState = 2;
    struct Case {
      const char* ll;
      uint8_t compress;
    };
    // Both objects are 5000 bytes, well above the compression minimum, so only the *.gz pattern
    // can make the difference.
    const Case kCases[] = {{"/a.gz", 0}, {"/a.txt", 1}};
    for (const Case& c : kCases) {
      fileSpec_t* s = fmNewFileSpec("/fs", "/dir", c.ll);
      ASSERT_NE(s, nullptr);
      Attrib a{};
      TxnBlock* item = nullptr;
      ASSERT_EQ(InitializeTxnItem(prod->priv, 0, TXN_ITEM_FILE, s, &a, nullptr, 0, 0, 0, nullptr,
                                  5000, &item),
                0);
      EXPECT_EQ(item->compress, c.compress) << c.ll;
      fmDeleteFileSpec(s);
    }
    // TearDown deletes the producer after this session is gone, so the pointer must be cleared
    // first.
    prod->priv->sess = nullptr;
    opts->inclExcl = savedIE;
  }
  delete_SessionObject(sess);
  sessGlobalDestroy();
  delete opts;
}

// The producer asks its options' INCLUDE.ENCRYPTION and EXCLUDE.ENCRYPTION
// statements, newest first, in the file space's case, and takes a
// server-generated key from its session. Under ENCRYPTKEY GENERATE an object
// they select is refused with 996 when the server offers no such key, and
// otherwise carries the session's key text to the server; any other object
// goes unencrypted without a key ring.
TEST_F(TxnProducerTest, EncryptionStatementsOfTheOptionsSelectWhatIsEncrypted) {
  sessGlobalInit();
  auto* opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  opts->opt.ENCRYPTKEY = KEY_ENCRYPTKEY_GENERATE;
  opts->opt.ENCRYPTIONTYPE = ENC_ENCRYPTIONTYPE_DES56;
  Sess_o* sess = new_SessionObject(opts, 0);
  ASSERT_NE(sess, nullptr);
  char genKey[] = "server-made-key";
  sess->sessSetString(sess, SESS_GEN_KEY_PASSWORD, genKey);
  auto* realFuncMap = sess->sessTestFuncMap;
  // A producer of its own is made here because the fixture's has no session, and the encryption
  // environment used below comes from this one.
  txnProducerObject_t* own = tlNewProducerTxn(sess, recordStatus, 0, nullptr);
  ASSERT_NE(own, nullptr);
  struct Stmt {
    const char* pattern;
    unsigned short mode;
    unsigned char function;
  };
  constexpr Stmt kIncDir{"/fs/dir/*", IE_MODE_INCLUDE, FUNC_IE_ENCRYPT};
  constexpr Stmt kExcFile{"/fs/dir/f", IE_MODE_EXCLUDE, FUNC_IE_ENCRYPT};
  constexpr Stmt kIncUpper{"/FS/DIR/*", IE_MODE_INCLUDE, FUNC_IE_ENCRYPT};
  constexpr Stmt kIncCompress{"/fs/dir/*", IE_MODE_INCLUDE, FUNC_IE_COMPRESS};
  constexpr int kNoServerKey = RC_FUNCMAP_SERVER_LACKS;
  constexpr uint8_t kNone = ENC_TYPE_NONE;
  struct Case {
    const char* what;
    std::vector<Stmt> stmts;  // in the order read
    int caseSensitive;
    bool serverKeys;  // the server offers server-generated keys and keeps them
    int wantRc;
    uint8_t wantType;
  };
  // The object is /fs/dir/f throughout, so both the directory pattern and the file pattern match
  // it. In the third case the exclude was added last and is found first, so the object goes
  // unencrypted; swapping the two statements makes it selected again.
  const Case kCases[] = {
      {"included", {kIncDir}, 1, false, kNoServerKey, kNone},
      {"included, the server makes the key", {kIncDir}, 1, true, 0, ENC_TYPE_DES56_SERVER},
      {"a later exclude wins", {kIncDir, kExcFile}, 1, false, 0, kNone},
      {"a later include wins", {kExcFile, kIncDir}, 1, false, kNoServerKey, kNone},
      {"no statement", {}, 1, true, 0, kNone},
      {"a compression statement is not one", {kIncCompress}, 1, false, 0, kNone},
      {"another case, case-insensitive file space", {kIncUpper}, 0, false, kNoServerKey, kNone},
      {"another case, case-sensitive file space", {kIncUpper}, 1, false, 0, kNone},
  };
  void* savedIE = opts->inclExcl;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    inclExclObj ie(opts);
    opts->inclExcl = &ie;
    for (const Stmt& st : c.stmts)
      ASSERT_EQ(ie.AddIncludeExcludeEntry(opts, 1, st.pattern, st.mode, st.function, OPT_FROM_FILE,
                                          0, 0, 1),
                0);
    sess->sessTestFuncMap =
        c.serverKeys ? [](Sess_o*, unsigned bit) { return bit == 40 || bit == 33 ? 1 : 0; }
                     : realFuncMap;
    spec->bIsFSCaseSensitive = c.caseSensitive;
    // The specification is shared by all cases, so a key left by an earlier one would hide a
    // missing or unwanted key in this one.
    fmSetClientEncrKey(spec, "");
    Attrib a{};
    a.type = ATTRIB_KIND_FILE;
    a.size = 100;
    TxnBlock item{};
    item.fileSpec = spec;
    // A filler value, so that an encryption type the call failed to write would show up in the
    // comparison.
    item.encryptType = 0x55;
    keyRingObject* ring = nullptr;
    EXPECT_EQ(FulfillKeyPasswordNeeds(&own->priv->encEnv, sess, &ring, spec, &item, &a, "Backup"),
              c.wantRc);
    EXPECT_EQ(item.encryptType, c.wantType);
    // The key text is attached only when the object is really encrypted; both a refused and an
    // unselected object keep an empty key.
    EXPECT_STREQ(spec->clientEncrKey ? spec->clientEncrKey : "",
                 c.wantType != ENC_TYPE_NONE ? genKey : "");
    EXPECT_EQ(ring, nullptr);
    // The list is destroyed at the end of each pass, so the options get their own pointer back
    // before that.
    opts->inclExcl = savedIE;
  }
  sess->sessTestFuncMap = realFuncMap;
  // The producer holds the session and so is deleted before it.
  tlDeleteProducerTxn(own);
  delete_SessionObject(sess);
  sessGlobalDestroy();
  delete opts;
}

namespace {
int kaPopped = 0;
std::vector<int> kaPings;  // what each ping answers, in turn
int kaPingCalls = 0;
int kaReopenRc = 0;
int kaReopenCalls = 0;
int kaTimer(void*) { return kaPopped; }
// Answers from the script in order and 0, a live session, once the script runs out. The call is
// counted either way, so a surplus ping still shows in the count.
int kaPing(Sess_o*) {
  const int i = kaPingCalls++;
  return i < static_cast<int>(kaPings.size()) ? kaPings[i] : 0;
}
int kaReopen(Sess_o*, sessReopenFeedback_t, void*) {
  ++kaReopenCalls;
  return kaReopenRc;
}
}  // namespace

// The insert gives the session's sharing lock up only when the producer holds
// it, and leaves it as it was found: a producer that did not hold it must not
// end up holding it (its thread would leave the session locked).
TEST_F(TxnProducerTest, QueueTransactionLeavesTheSessionLockAsFound) {
  psSetThreadMode(1);
  sessGlobalInit();
  auto* opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  Sess_o* sess = new_SessionObject(opts, 0);
  ASSERT_NE(sess, nullptr);
  prod->priv->sess = sess;
  for (const bool held : {false, true}) {
    // The first pass leaves the lock free and the second takes it, so the same check covers both a
    // lock that must not be acquired and one that must be given back after the insert.
    if (held) ASSERT_EQ(sessLock(sess, GETLOCK), 0);
    ASSERT_NO_FATAL_FAILURE(addObject(10));
    EXPECT_EQ(QueueTransaction(prod, 0), 0) << held;
    EXPECT_EQ(sessLock(sess, HAVELOCK) != 0, held) << held;
    // Frees the lock taken by the test itself, so the session is not deleted while locked.
    if (held) sessLock(sess, FREELOCK);
  }
  prod->priv->sess = nullptr;
  delete_SessionObject(sess);
  sessGlobalDestroy();
  delete opts;
}

// After an insert that waited longer than the timer the producer pings the
// server, and while the session is lost reopens it and pings again.
TEST_F(TxnProducerTest, LongInsertPingsAndReopensALostSession) {
  struct Case {
    int popped;
    std::vector<int> pings;
    int reopenRc;
    int wantRc, wantPings, wantReopens;
  };
  // In the third case the first ping fails, the reopen returns 0 and the second ping answers 0:
  // two pings, one reopen. In the last, the reopen returns 51, which ends the attempt without
  // another ping and becomes the result of QueueTransaction.
  const Case kCases[] = {
      {0, {}, 0, 0, 0, 0},                    // a quick insert asks nothing
      {1, {0}, 0, 0, 1, 0},                   // a live session answers the ping
      {1, {RC_COMM_FAILURE, 0}, 0, 0, 2, 1},  // lost, reopened, pinged again
      {1, {RC_COMM_FAILURE}, 51, 51, 1, 1},   // the reopen fails
  };
  sessGlobalInit();
  auto* opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  Sess_o* sess = new_SessionObject(opts, 0);
  ASSERT_NE(sess, nullptr);
  const txnKeepAliveCalls_t calls{kaTimer, kaPing, kaReopen};
  tlSetKeepAliveCalls(&calls);
  prod->priv->sess = sess;
  for (const Case& c : kCases) {
    kaPopped = c.popped;
    kaPings = c.pings;
    // The ping count is also the index into the script, so it must restart at zero for each case.
    kaPingCalls = kaReopenCalls = 0;
    kaReopenRc = c.reopenRc;
    ASSERT_NO_FATAL_FAILURE(addObject(10));
    EXPECT_EQ(QueueTransaction(prod, 0), c.wantRc) << c.popped << " " << c.pings.size();
    EXPECT_EQ(kaPingCalls, c.wantPings);
    EXPECT_EQ(kaReopenCalls, c.wantReopens);
    // The session lock is left as it was found: not held.
    EXPECT_EQ(sessLock(sess, HAVELOCK), 0);
  }
  prod->priv->sess = nullptr;
  // The scripted calls are taken out again so that later tests do not run with them.
  tlSetKeepAliveCalls(nullptr);
  delete_SessionObject(sess);
  sessGlobalDestroy();
  delete opts;
}
