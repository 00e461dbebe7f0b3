/*
 * Tests the producer half of the transaction pipeline, which checks objects, gathers accepted ones
 * into an open transaction and puts closed transactions on a queue. The fixture joins a producer
 * to a queue, a recording status callback and a replaced post-processing call, so a test can look
 * at the open list, the drained transactions and the reported codes. Most tests add objects, then
 * either inspect the open transaction or flush and drain the queue. The callbacks are plain
 * function pointers without captures, so they reach test state through the callback data or
 * through file-level statics that the fixture sets up again for each test. Whoever drains a
 * transaction has to release it.
 */
#include "common/ba/pipeline/txnitemops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/ba/pipeline/encneeds.h"
#include "common/ba/pipeline/txnproducer.h"
#include "common/ba/pipeline/txnthreads.h"
#include "common/enc/crypto.h"
#include "common/enc/keyring.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/pol/policy.h"
#include "common/testsupport/localvyr.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"
#include "vyr/vyrglobal.h"

namespace {

// The key prompt is answered with this text, and the encryption test expects to find it again in
// the key record of the encrypted items.
constexpr const char* kTypedKey = "Typed-Key-4711";
constexpr uint32_t kBound = 1u << 24;  // a nonzero binding result

struct Call {
  int code;
  std::string name;  // the item's full name
  // For a producer failure this holds the code from the error report, since no item comes with
  // that call.
  int itemRc;
};

// Everything the producer tells its status callback, and the answer it gets.
struct Recorder {
  std::vector<Call> calls;
  // Returned for rejected objects only. 140 lets the producer carry on, while another value such
  // as 999 makes it stop and hand that value back to its caller.
  int answer = 140;
  int prompts = 0;
};

// The code decides what the item pointer really is, so it has to be tested before the item is
// touched. For a producer failure the pointer leads to an error report, and reading a file spec
// through it would read the wrong structure.
int recordStatus(int code, TxnBlock* item, void* data) {
  auto* r = static_cast<Recorder*>(data);
  if (code == TXN_CB_PRODUCER_FAILED) {
    r->calls.push_back({code, "", reinterpret_cast<txnErrReport_t*>(item)->rc});
    return 140;
  }
  // Prompts are counted apart from the recorded calls, so a test can ask for exactly one prompt
  // and still expect that nothing else was reported. The copy is bounded by KEY_TEXT_SIZE.
  if (code == ENC_STATUS_KEY_PROMPT) {
    ++r->prompts;
    snprintf(static_cast<char*>(item->keyRecord), KEY_TEXT_SIZE, "%s", kTypedKey);
    return 140;
  }
  // An item may come without a file spec, in which case its name is recorded as empty.
  r->calls.push_back({code, item->fileSpec ? fmGetFullName(item->fileSpec) : "", item->itemRc});
  return code == TXN_STATUS_REJECTED ? r->answer : 140;
}

// The walk's side of the sparse tree: a server that knows some directories.
struct FakeWalk {
  std::vector<std::string> known;  // directories on the server, as "/a"
  std::vector<std::string> queries;
  S_mclass* mc = nullptr;
  // The sparse tree callbacks cannot capture anything, so they find the running test's walk here.
  // SetUp points it at the fixture's member and TearDown clears it, because that member dies with
  // the fixture.
  static FakeWalk* current;
};
FakeWalk* FakeWalk::current = nullptr;
std::vector<int> posted;  // codes transactions were post-processed with

// Joins the two name parts without the file space, reading a null part as empty, so the result has
// the form of the entries in known, such as /a/b.
std::string pathOf(fileSpec_t* s) { return std::string(s->hl ? s->hl : "") + (s->ll ? s->ll : ""); }

class TxnItemOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from a copy of the current call table, so only the post-processing entry differs and
    // the other calls keep working as before.
    txnPipelineCalls_t c = *txnGetPipelineCalls();
    posted.clear();
    // The replacement takes over the transaction it is given: it notes the code and must also
    // release the transaction, since nothing else in the tests does so on this path.
    c.tlPostProcessTxnSpec = [](txnConsumerObject_t*, txnSpec_t* t, int rc, DccBackupController*) {
      posted.push_back(rc);
      tlReleaseTxnSpec(t);
    };
    txnSetPipelineCalls(&c);
    q = newfifoObject();
    ASSERT_NE(q, nullptr);
    // The recorder travels as the callback's data pointer, which is how recordStatus gets back to
    // this test's rec.
    prod = tlNewProducerTxn(nullptr, recordStatus, 0, &rec);
    ASSERT_NE(prod, nullptr);
    tlSetTxnQ(prod, q);
    // Sets the byte limit of 1000 that the size test works against. Other tests keep their files
    // small enough to stay within one open transaction.
    tlInitialzeEx(prod, 1000, 10, 0);
    ASSERT_EQ(tlInit(prod, 0), 0);
    bcg.destination = const_cast<char*>("DISKPOOL");
    mc.bcg = &bcg;
    mc.acg = &acg;
    acg.destination = const_cast<char*>("ARCHPOOL");
    walk.mc = &mc;
    FakeWalk::current = &walk;
  }
  // The order matters. The producer goes first, then what is left on the queue is released while
  // the queue still exists, and the file specs are freed after the transactions whose items refer
  // to them. The default pipeline calls come back only after the producer is gone.
  void TearDown() override {
    tlDeleteProducerTxn(prod);
    for (txnSpec_t* t : drain()) tlReleaseTxnSpec(t);
    deletefifoObject(q);
    for (fileSpec_t* s : specs) fmDeleteFileSpec(s);
    txnSetPipelineCalls(nullptr);
    FakeWalk::current = nullptr;
  }
  // Empties the queue without waiting, stopping at the first nonzero code or null entry. The
  // caller owns the returned transactions and has to release them.
  std::vector<txnSpec_t*> drain() {
    std::vector<txnSpec_t*> out;
    void* e = nullptr;
    while (q->fifoQFlushing(q, &e) == 0 && e != nullptr) out.push_back(static_cast<txnSpec_t*>(e));
    return out;
  }
  // The fixture keeps every spec made here and frees it in TearDown, so tests must not delete one
  // themselves.
  fileSpec_t* spec(const char* hl, const char* ll) {
    fileSpec_t* s = fmNewFileSpec("/fs", hl, ll);
    s->fsID = 1;
    s->bIsFSCaseSensitive = 1;
    specs.push_back(s);
    return s;
  }
  // Attributes of a file that passes the producer's checks: it has a class with a backup copy
  // group and a nonzero binding. The reject tests spoil one or more of these fields. cgNum stays
  // 0, so archive tests set it themselves.
  Attrib file(uint64_t size) {
    Attrib a{};
    a.type = ATTRIB_KIND_FILE;
    a.size = size;
    a.boundClass = &mc;
    a.stateFlags = kBound;
    return a;
  }
  int back(const char* hl, const char* ll, uint64_t size) {
    Attrib a = file(size);
    return tlBackObj(prod, TXN_ITEM_FILE, spec(hl, ll), &a);
  }
  // Names come in list order, so comparing the result checks the order of the items as well as
  // their presence. Passing null asks the list for its first node.
  static std::vector<std::string> names(LinkedList_t* l) {
    std::vector<std::string> out;
    for (llNode_t* n = l->llGetNextItem(l, nullptr); n; n = l->llGetNextItem(l, n))
      out.push_back(fmGetFullName(static_cast<TxnBlock*>(n->data)->fileSpec));
    return out;
  }
  // Plays a local tree in which every path is a directory with a valid binding, so only the list
  // of known paths decides which parents count as missing. The operations are installed before the
  // tree is switched on.
  void useWalkTree() {
    spTreeOps_t ops{};
    ops.getAttrib = [](void*, fileSpec_t*, Attrib* a) {
      a->type = ATTRIB_KIND_DIR;
      return 0;
    };
    ops.bind = [](void*, fileSpec_t*, Attrib* a, int) {
      a->boundClass = FakeWalk::current->mc;
      a->stateFlags = kBound;
      a->cgNum = 1;
    };
    ops.serverSupports = [](void*, int) { return 0; };
    // Logs each question before answering it, so a test can see how often and in what order the
    // server was asked. The answer is 0 for a known directory and 2 for one the server lacks.
    ops.query = [](void*, fileSpec_t* d, unsigned char, const char*, spQryResult_t*) {
      FakeWalk* w = FakeWalk::current;
      std::string n = pathOf(d);
      w->queries.push_back(n);
      for (const std::string& k : w->known)
        if (k == n) return 0;
      return 2;
    };
    tlSetSparseTreeOps(prod, &ops);
    tlSetSparseTree(prod, 1);
  }

  Recorder rec;
  FakeWalk walk;
  S_bcopygroup bcg{};
  S_acopygroup acg{};
  S_mclass mc{};
  fifoObject* q = nullptr;
  txnProducerObject_t* prod = nullptr;
  std::vector<fileSpec_t*> specs;
};

// /a is on the server, /a/b is not: /a/b goes out once, ahead of the first
// object below it; the second object there asks the server nothing.
TEST_F(TxnItemOpsTest, MissingParentIsSentOnceBeforeItsObject) {
  useWalkTree();
  walk.known = {"/a"};
  ASSERT_EQ(back("/a/b", "/f1", 10), 0);
  // The levels are asked from the top down: /a is found, then /a/b is not, so only /a/b has to be
  // added.
  EXPECT_EQ(walk.queries, (std::vector<std::string>{"/a", "/a/b"}));
  ASSERT_EQ(back("/a/b", "/f2", 10), 0);
  // Still two queries after the second file, because the outcome for /a/b was remembered.
  EXPECT_EQ(walk.queries.size(), 2u);
  txnPrivProducer_t* p = prod->priv;
  EXPECT_EQ(p->txnListCount, 3u);
  EXPECT_EQ(names(p->txnList), (std::vector<std::string>{"/fs/a/b", "/fs/a/b/f1", "/fs/a/b/f2"}));
  auto* dir = static_cast<TxnBlock*>(
      p->txnList->llGetData(p->txnList, p->txnList->llGetItemAt(p->txnList, 0)));
  EXPECT_EQ(dir->itemKind, TXN_ITEM_DIR);
  EXPECT_EQ(p->sparse.sparseTree, 1);
}

// An archived directory goes out once, as the last missing level its own
// resolution finds (archive queries are skipped here: every level is new);
// without the tree it is an item by itself.
TEST_F(TxnItemOpsTest, ArchivedDirectoryIsOneItemOfItsOwn) {
  useWalkTree();
  char desc[] = "monthly";
  Attrib dir{};
  dir.type = ATTRIB_KIND_DIR;
  dir.cgNum = 1;
  dir.stateFlags = kBound;
  dir.boundClass = &mc;
  // This single call yields two items, /a as a missing parent and then /a/b itself. The file sent
  // below it afterwards adds only itself, as both levels are already there.
  ASSERT_EQ(tlArchFile(prod, 29, spec("/a", "/b"), &dir, nullptr, desc), 0);
  Attrib f = file(10);
  f.cgNum = 1;
  ASSERT_EQ(tlArchFile(prod, 6, spec("/a/b", "/f"), &f, nullptr, desc), 0);
  // With the tree off, the directory /c is added straight away with no parent lookup.
  tlSetSparseTree(prod, 0);
  ASSERT_EQ(tlArchFile(prod, 29, spec("", "/c"), &dir, nullptr, desc), 0);
  txnPrivProducer_t* p = prod->priv;
  EXPECT_EQ(names(p->txnList),
            (std::vector<std::string>{"/fs/a", "/fs/a/b", "/fs/a/b/f", "/fs/c"}));
  std::vector<int> kinds;
  for (llNode_t* n = p->txnList->llGetNextItem(p->txnList, nullptr); n;
       n = p->txnList->llGetNextItem(p->txnList, n))
    kinds.push_back(static_cast<int>(static_cast<TxnBlock*>(n->data)->itemKind));
  EXPECT_EQ(kinds, (std::vector<int>{29, 29, 6, 29}));
}

// With the producer's own slots, a parent that cannot be read locally is
// left to the server: the object still goes, alone.
TEST_F(TxnItemOpsTest, UnreadableParentIsLeftToTheServer) {
  tlSetSparseTree(prod, 1);
  ASSERT_EQ(back("/a/b", "/f1", 10), 0);
  EXPECT_EQ(names(prod->priv->txnList), std::vector<std::string>{"/fs/a/b/f1"});
}

// With a limit of 1000, /a at 600 and /b at 500 would make 1100, so /a is closed alone. /big at
// 1510 closes /b and shares with nobody, so /c opens another transaction. /t would fit by size but
// has a different destination, which closes /c.
TEST_F(TxnItemOpsTest, SizeCountAndDestinationCloseTransactions) {
  // fioApproxSize adds 10 to a file's size: 590 and 490 are 600 and 500.
  ASSERT_EQ(back("/d", "/a", 590), 0);
  ASSERT_EQ(back("/d", "/b", 490), 0);
  ASSERT_EQ(back("/d", "/big", 1500), 0);  // above the limit: alone
  ASSERT_EQ(back("/d", "/c", 10), 0);
  S_bcopygroup other{};
  other.destination = const_cast<char*>("TAPEPOOL");
  S_mclass tapeClass{};
  tapeClass.bcg = &other;
  Attrib a = file(10);
  a.boundClass = &tapeClass;
  ASSERT_EQ(tlBackObj(prod, TXN_ITEM_FILE, spec("/d", "/t"), &a), 0);  // another destination
  // The last transaction is still open at this point and reaches the queue only through the flush.
  ASSERT_EQ(tlFlush(prod), 0);
  std::vector<std::vector<std::string>> got;
  for (txnSpec_t* t : drain()) {
    got.push_back(names(t->txnList));
    EXPECT_EQ(t->txnListCount, got.back().size());
    tlReleaseTxnSpec(t);
  }
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"/fs/d/a"}, {"/fs/d/b"}, {"/fs/d/big"}, {"/fs/d/c"}, {"/fs/d/t"}}));
}

// Each item carries its copy group's serialization; a directory never
// waits as shared static does.
TEST_F(TxnItemOpsTest, ItemsCarryTheirCopyGroupsSerialization) {
  struct Case {
    const char* name;
    uint32_t kind;
    uint8_t backupSerial;
    uint8_t archiveSerial;
    uint8_t want;
  } cases[] = {
      {"/file", TXN_ITEM_FILE, 2, 1, 2},
      {"/dir", TXN_ITEM_DIR, 2, 1, 3},
      {"/dir1", TXN_ITEM_DIR, 1, 3, 1},
      {"/arch", TXN_ITEM_ARCHIVE, 3, 1, 1},
      {"/gone", TXN_ITEM_EXPIRE, 2, 1, 0},  // a kind without a copy group's serialization
  };
  // Both copy groups get their values afresh for each case, and the kind decides which one counts.
  // /dir asks for 2 and gets 3, /dir1 keeps its 1, and /arch takes the archive group's 1 although
  // the backup group says 3.
  for (const Case& c : cases) {
    bcg.copySerial = c.backupSerial;
    acg.copySerial = c.archiveSerial;
    Attrib a = file(10);
    // The archive case needs a nonzero copy group number, otherwise it would be refused with 186
    // and add no item.
    a.cgNum = 1;
    if (c.kind == TXN_ITEM_DIR) a.type = ATTRIB_KIND_DIR;
    int rc = c.kind == TXN_ITEM_ARCHIVE
                 ? tlArchFile(prod, c.kind, spec("/s", c.name), &a, nullptr, nullptr)
                 : tlBackObj(prod, c.kind, spec("/s", c.name), &a);
    ASSERT_EQ(rc, 0) << c.name;
    LinkedList_t* l = prod->priv->txnList;
    // Guards the index below, since the count is unsigned and zero minus one would wrap around.
    // The small items all stay in one open transaction, so the last position holds the item just
    // added.
    ASSERT_GT(prod->priv->txnListCount, 0u) << c.name;
    auto* item = static_cast<TxnBlock*>(
        l->llGetData(l, l->llGetItemAt(l, prod->priv->txnListCount - 1)));
    EXPECT_EQ(fmGetFullName(item->fileSpec), std::string("/fs/s") + c.name);
    EXPECT_EQ(item->serialization, c.want) << c.name;
  }
}

// The transaction's destination is recorded for a LAN-free session only,
// from its first sized object of a kind that names a copy group.
TEST(TxnDestInfo, RecordedFromTheFirstSizedObjectOnALanFreeSession) {
  // This test runs without the fixture, so it sets up and tears down the session globals itself.
  // The options are handed to the session and are therefore deleted after it.
  sessGlobalInit();
  auto* opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  Sess_o* sess = new_SessionObject(opts, 0);
  ASSERT_NE(sess, nullptr);
  struct Case {
    const char* what;
    unsigned char destination;
    uint32_t kind;
    uint64_t size;
    int wantSet;
    int wantCgKind;
  } cases[] = {
      {"backup file, LAN-free", 1, TXN_ITEM_FILE, 100, 1, 0},
      {"archive file, LAN-free", 1, TXN_ITEM_ARCHIVE, 100, 1, 1},
      {"backup file, over the LAN", 0, TXN_ITEM_FILE, 100, 0, 0},
      {"an expiry names no copy group", 1, TXN_ITEM_EXPIRE, 100, 0, 0},
      {"archive of an empty directory", 1, 29, 0, 0, 0},
  };
  for (const Case& c : cases) {
    sessSetUint8(sess, SESS_DESTINATION, c.destination);
    // A fresh private part for each case starts with no destination recorded, while the one
    // session is reused with only its destination setting changed.
    txnPrivProducer_t p{};
    p.sess = sess;
    Attrib a{};
    // The two numbers differ so that a mix-up of class and copy group would show. The archive case
    // also has to record kind 1 where backup records 0.
    a.mcNum = 7;
    a.cgNum = 9;
    UpdateTxnDestInfo(&p, &a, c.size, static_cast<int>(c.kind));
    EXPECT_EQ(p.txnDest.isSet, c.wantSet) << c.what;
    if (c.wantSet) {
      EXPECT_EQ(p.txnDest.mcNum, 7u) << c.what;
      EXPECT_EQ(p.txnDest.cgNum, 9u) << c.what;
      EXPECT_EQ(p.txnDest.cgKind, c.wantCgKind) << c.what;
    }
    // The first one recorded stays.
    a.mcNum = 8;
    // The second call offers class 8, and a recorded 7 must survive it. In the cases that record
    // nothing there is no value to compare.
    UpdateTxnDestInfo(&p, &a, c.size, static_cast<int>(c.kind));
    if (c.wantSet) EXPECT_EQ(p.txnDest.mcNum, 7u) << c.what;
  }
  delete_SessionObject(sess);
  sessGlobalDestroy();
  delete opts;
}

TEST_F(TxnItemOpsTest, RejectedObjectsLeaveTheTransactionAsItWas) {
  struct Case {
    const char* what;
    uint16_t txnType;
    const char* owner;
    uint32_t uid;
    bool withClass;
    bool withGroup;
    uint32_t bind;
    int want;
  } cases[] = {
      {"no management class", 1, "", 0, false, false, kBound, 184},
      {"no backup copy group", 1, "", 0, true, false, kBound, 184},
      {"another owner's object", 2, "alice", 4242, true, true, kBound, 175},
      {"binding result 0", 2, "", 0, true, true, 0, 185},
      {"owner check without copy group", 2, "", 0, true, false, kBound, 184},
  };
  // A class that exists but has no copy groups, to tell that case from having no class at all.
  // Both end with 184.
  S_mclass noGroup{};
  for (const Case& c : cases) {
    rec.calls.clear();
    tlSetTxnType(prod, static_cast<uint8_t>(c.txnType));
    const char* owner = c.owner;
    // The session's owner name is answered from the context pointer, so each case can choose it
    // without a real session. Other strings come back empty. For alice, the file's uid 4242
    // differs from the real uid 1000 set below, and the object is refused with 175.
    prod->priv->encEnv.sessString = [](void* ctx, Sess_o*, unsigned char id) -> const char* {
      return id == ENC_SESS_OWNER ? static_cast<const char*>(ctx) : "";
    };
    // The owner text replaces the producer as the context the callbacks
    // get, so the producer's include/exclude check cannot be asked.
    prod->priv->encEnv.ctx = const_cast<char*>(owner);
    prod->priv->encEnv.ieCheck = nullptr;
    prod->priv->encEnv.realUid = 1000;
    Attrib a = file(10);
    a.os = 7;
    a.dep.uid = c.uid;
    a.stateFlags = c.bind;
    a.boundClass = c.withClass ? (c.withGroup ? &mc : &noGroup) : nullptr;
    // A rejection is no error for the caller: the call returns 0 because the callback answered
    // 140, and the reason is seen only in the callback's item code.
    EXPECT_EQ(tlBackObj(prod, TXN_ITEM_FILE, spec("/d", "/x"), &a), 0) << c.what;
    EXPECT_EQ(prod->priv->txnListCount, 0u) << c.what;
    // The bytes must be back at zero too, or a refused object would use up room in the
    // transaction.
    EXPECT_EQ(prod->priv->txnBytes, 0u) << c.what;
    EXPECT_EQ(prod->priv->txnList->llGetNumItems(prod->priv->txnList), 0u) << c.what;
    ASSERT_EQ(rec.calls.size(), 1u) << c.what;
    EXPECT_EQ(rec.calls[0].code, TXN_STATUS_REJECTED) << c.what;
    EXPECT_EQ(rec.calls[0].itemRc, c.want) << c.what;
  }
  // The next accepted object is the transaction's first.
  tlSetTxnType(prod, 1);
  ASSERT_EQ(back("/d", "/ok", 10), 0);
  EXPECT_EQ(names(prod->priv->txnList), std::vector<std::string>{"/fs/d/ok"});
}

TEST_F(TxnItemOpsTest, CallbackStoppingAtARejectDropsTheTransaction) {
  ASSERT_EQ(back("/d", "/kept", 10), 0);
  // Any reject from here on is answered with 999, which the producer returns as its own result.
  // The object accepted earlier, /kept, is dropped along with the transaction instead of being
  // queued.
  rec.answer = 999;
  Attrib a = file(10);
  a.boundClass = nullptr;
  EXPECT_EQ(tlBackObj(prod, TXN_ITEM_FILE, spec("/d", "/x"), &a), 999);
  EXPECT_EQ(prod->priv->txnListCount, 0u);
  // A pool id of -1 means that no transaction is open, and the next accepted object opens a new
  // one.
  EXPECT_EQ(prod->priv->mpId, -1);
  EXPECT_TRUE(drain().empty());
  // The producer starts afresh with the next object.
  ASSERT_EQ(back("/d", "/next", 10), 0);
  EXPECT_EQ(names(prod->priv->txnList), std::vector<std::string>{"/fs/d/next"});
}

TEST_F(TxnItemOpsTest, QueueFailureIsReportedWith71) {
  // Adding an object works without a queue. The lack of one shows only when the flush tries to
  // hand the transaction over.
  tlSetTxnQ(prod, nullptr);
  ASSERT_EQ(back("/d", "/a", 10), 0);
  EXPECT_EQ(tlFlush(prod), RC_INVALID_PARM);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].code, TXN_CB_PRODUCER_FAILED);
  EXPECT_EQ(rec.calls[0].itemRc, RC_INVALID_PARM);
  // The failed transaction still passes through post-processing, where the fixture's replacement
  // releases it, so the drain further down finds only /b.
  EXPECT_EQ(posted, (std::vector<int>{RC_TXN_NOT_SENT}));  // settled, never sent
  // The next object opens a transaction of its own.
  tlSetTxnQ(prod, q);
  ASSERT_EQ(back("/d", "/b", 10), 0);
  ASSERT_EQ(tlFlush(prod), 0);
  std::vector<txnSpec_t*> txns = drain();
  ASSERT_EQ(txns.size(), 1u);
  EXPECT_EQ(names(txns[0]->txnList), std::vector<std::string>{"/fs/d/b"});
  tlReleaseTxnSpec(txns[0]);
}

TEST_F(TxnItemOpsTest, MigrationObjectsTravelAlone) {
  // The limits are raised far above what two small files need, so neither size nor count can be
  // the reason they are split.
  tlInitialzeEx(prod, 1u << 30, 1000, 0);
  mc.spaceMgTech = 1;
  mc.migDestination = const_cast<char*>("MIGPOOL");
  for (const char* n : {"/m1", "/m2"}) {
    Attrib a = file(10);
    // Preset to -1 so that a result of 0 proves the call wrote it.
    int itemRc = -1;
    ASSERT_EQ(tlMigrObj(prod, TXN_ITEM_MIGRATE, spec("/d", n), &a, 0, &itemRc), 0);
    EXPECT_EQ(itemRc, 0);
  }
  // No flush comes before this drain, so both transactions were queued by the migration calls
  // themselves.
  std::vector<txnSpec_t*> txns = drain();
  ASSERT_EQ(txns.size(), 2u);
  for (txnSpec_t* t : txns) {
    EXPECT_EQ(t->txnListCount, 1u);
    tlReleaseTxnSpec(t);
  }
  // With this setting the class does not accept the migration. The call still returns 0, the
  // reason 191 arrives through itemRc, and nothing is queued.
  mc.spaceMgTech = 3;
  Attrib a = file(10);
  int itemRc = -1;
  ASSERT_EQ(tlMigrObj(prod, TXN_ITEM_MIGRATE, spec("/d", "/m3"), &a, 0, &itemRc), 0);
  EXPECT_EQ(itemRc, 191);
  EXPECT_TRUE(drain().empty());
}

TEST_F(TxnItemOpsTest, EndWithoutAPoolQueuesNothing) {
  tlAbort(prod);
  EXPECT_EQ(tlEnd(prod), 0);
  EXPECT_TRUE(drain().empty());
}

TEST_F(TxnItemOpsTest, MakeListUniqueKeepsTheLaterDuplicate) {
  // The sizes 10, 20 and 30 serve as marks, because the two /b entries have the same name and only
  // the size tells which one survived.
  ASSERT_EQ(back("/d", "/b", 10), 0);
  ASSERT_EQ(back("/d", "/a", 20), 0);
  ASSERT_EQ(back("/d", "/b", 30), 0);
  ASSERT_EQ(tlMakeListUnique(prod), 0);
  txnPrivProducer_t* p = prod->priv;
  EXPECT_EQ(p->txnListCount, 2u);
  EXPECT_EQ(names(p->txnList), (std::vector<std::string>{"/fs/d/a", "/fs/d/b"}));
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].code, TXN_STATUS_ITEM_REMOVED);
  EXPECT_EQ(rec.calls[0].name, "/fs/d/b");
  // The survivor is the later one (30 bytes).
  auto* kept = static_cast<TxnBlock*>(
      p->txnList->llGetData(p->txnList, p->txnList->llGetItemAt(p->txnList, 1)));
  EXPECT_EQ(kept->attr.size, 30u);
}

TEST_F(TxnItemOpsTest, RemoveDirEntriesDropsOnlyDirectories) {
  ASSERT_EQ(back("/d", "/f", 10), 0);
  // Without a directory in the list, the call changes nothing and reports nothing.
  ASSERT_EQ(tlRemoveDirEntries(prod), 0);
  EXPECT_EQ(prod->priv->txnListCount, 1u);
  EXPECT_TRUE(rec.calls.empty());
  Attrib dir = file(0);
  dir.type = ATTRIB_KIND_DIR;
  ASSERT_EQ(tlBackObj(prod, TXN_ITEM_DIR, spec("/d", "/sub"), &dir), 0);
  ASSERT_EQ(tlRemoveDirEntries(prod), 0);
  // After a directory is added, it alone is removed and reported by name, and the count follows
  // the list.
  EXPECT_EQ(names(prod->priv->txnList), std::vector<std::string>{"/fs/d/f"});
  EXPECT_EQ(prod->priv->txnListCount, 1u);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].name, "/fs/d/sub");
}

class TxnItemOpsEncryptTest : public TxnItemOpsTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because the encryption settings below go into the producer
    // it creates.
    TxnItemOpsTest::SetUp();
    keySetSessSeam(nullptr);
    keyInitGlobalKeyRing();
    encNeedsCtx_t& e = prod->priv->encEnv;
    e.encryptKey = KEY_ENCRYPTKEY_SAVE;
    e.encryptionType = ENC_ENCRYPTIONTYPE_AES128;
    e.passwordAccess = KEY_PASSWORDACCESS_GENERATE;
    e.pswdAuthorized = 1;
    // Answers include for every path, so a file can only go unencrypted for another reason, such
    // as being empty.
    e.ieCheck = [](void*, const char*, int, int) { return ENC_IE_INCLUDE; };
  }
  // The producer and its items are taken down before the key ring is destroyed.
  void TearDown() override {
    TxnItemOpsTest::TearDown();
    keyDestroyGlobalKeyRing();
  }
  // Returns false when the build directory is not set, the library does not start or it lacks AES,
  // and the test then skips itself. The support map is asked only once the start has succeeded.
  bool loadAes() {
    const char* b = getenv("RVQ_TEST_BUILD_DIR");
    if (b == nullptr) return false;
    tmp.setEnv("LD_LIBRARY_PATH", "");
    testsupport::LocalVyr local(b);
    return vyrGlobalInit() == 0 && (getEncryptionSupportMap() & CRYPT_TYPE_AES) != 0;
  }
  TxnBlock* item(unsigned i) {
    LinkedList_t* l = prod->priv->txnList;
    return static_cast<TxnBlock*>(l->llGetData(l, l->llGetItemAt(l, i)));
  }
  testsupport::TempDir tmp;
};

TEST_F(TxnItemOpsEncryptTest, SavedAesKeyIsPromptedForOnceAndEmptyFilesGoPlain) {
  if (!loadAes()) GTEST_SKIP() << "crypto library not loadable";
  // The empty file goes first on purpose: no key has been asked for yet, so a count of 0 prompts
  // shows that it needs none. The two files after it share a single prompt.
  ASSERT_EQ(back("/d", "/empty", 0), 0);
  EXPECT_EQ(rec.prompts, 0);
  ASSERT_EQ(back("/d", "/a", 100), 0);
  ASSERT_EQ(back("/d", "/b", 100), 0);
  EXPECT_EQ(rec.prompts, 1);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(item(0)->encryptType, ENC_TYPE_NONE);
  EXPECT_EQ(item(0)->keyRecord, nullptr);
  for (unsigned i : {1u, 2u}) {
    EXPECT_EQ(item(i)->encryptType, ENC_TYPE_AES128_CLIENT) << i;
    ASSERT_NE(item(i)->keyRecord, nullptr) << i;
    EXPECT_STREQ(static_cast<char*>(item(i)->keyRecord), kTypedKey) << i;
  }
}

}  // namespace

// An archive object needs an archive copy group and a binding; a refused one
// still counts towards the byte limit but takes no place in the list.
TEST_F(TxnItemOpsTest, ArchiveObjectsNeedTheirCopyGroupAndBinding) {
  struct Case {
    const char* what;
    uint16_t cgNum;
    uint32_t bind;
    int wantRc;  // 0: accepted
  } cases[] = {
      {"bound with an archive copy group", 1, kBound, 0},
      {"no archive copy group", 0, kBound, 186},
      {"no archive copy group, not bound", 0, 0, 185},
      {"copy group but not bound", 1, 0, 185},
  };
  // At 90 bytes plus 10 each, the four objects reach at most 400, well under the limit of 1000.
  // The transaction therefore stays open throughout, and counts can be compared before and after
  // each call.
  for (const Case& c : cases) {
    rec.calls.clear();
    const unsigned before = prod->priv->txnListCount;
    Attrib a = file(90);
    a.cgNum = c.cgNum;
    a.stateFlags = c.bind;
    char desc[] = "monthly";
    // The binding is judged before the copy group: with both missing the code is 185, and 186
    // appears only for a bound object.
    EXPECT_EQ(tlArchFile(prod, 6, spec("/d", "/x"), &a, nullptr, desc), 0) << c.what;
    if (c.wantRc == 0) {
      EXPECT_EQ(prod->priv->txnListCount, before + 1) << c.what;
      EXPECT_TRUE(rec.calls.empty()) << c.what;
    } else {
      EXPECT_EQ(prod->priv->txnListCount, before) << c.what;
      ASSERT_EQ(rec.calls.size(), 1u) << c.what;
      EXPECT_EQ(rec.calls[0].code, TXN_STATUS_REJECTED) << c.what;
      EXPECT_EQ(rec.calls[0].itemRc, c.wantRc) << c.what;
    }
  }
}

// Rebinds, archive deletes and migrated-file deletes carry no data: they
// join the open transaction without size, with their class or object id.
TEST_F(TxnItemOpsTest, DataLessItemsJoinTheOpenTransaction) {
  ASSERT_EQ(back("/d", "/f", 10), 0);
  // A size of 5000 is far over the byte limit, so if it were counted, these items would be split
  // off instead of joining the open transaction.
  Attrib a = file(5000);
  ASSERT_EQ(tlBackRebind(prod, spec("/d", "/r"), &a, 7), 0);
  ASSERT_EQ(tlArchDel(prod, spec("/d", "/a"), &a, 0x1234), 0);
  ASSERT_EQ(tlMigrDel(prod, spec("/d", "/m"), &a), 0);
  txnPrivProducer_t* p = prod->priv;
  ASSERT_EQ(p->txnListCount, 4u);
  EXPECT_EQ(p->txnBytes, 20u);  // only the file's approximate size
  // Looks into the open transaction by position, where 0 is the file. It is of use only before the
  // flush, after which the items are read from the drained transaction.
  auto at = [&](unsigned i) {
    return static_cast<TxnBlock*>(
        p->txnList->llGetData(p->txnList, p->txnList->llGetItemAt(p->txnList, i)));
  };
  EXPECT_EQ(at(1)->itemKind, TXN_ITEM_REBIND);
  EXPECT_EQ(at(1)->newMcNum, 7u);
  EXPECT_EQ(at(2)->itemKind, TXN_ITEM_DELETE);
  EXPECT_EQ(at(2)->objId, 0x1234u);
  EXPECT_EQ(at(3)->compress, 0);
  ASSERT_EQ(tlFlush(prod), 0);
  std::vector<txnSpec_t*> txns = drain();
  // One transaction holding all four items, in the order they were added, shows that none of the
  // three kinds closed it.
  ASSERT_EQ(txns.size(), 1u);
  EXPECT_EQ(names(txns[0]->txnList),
            (std::vector<std::string>{"/fs/d/f", "/fs/d/r", "/fs/d/a", "/fs/d/m"}));
  for (txnSpec_t* t : txns) tlReleaseTxnSpec(t);
}
