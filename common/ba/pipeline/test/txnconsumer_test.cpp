#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/pipeline/test/jnlrecorder.h"
#include "common/ba/pipeline/test/txnechosess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/filem/fmname.h"
#include "common/ut/linklist.h"

namespace {

std::vector<std::pair<int, int>> reports;  // status code, rc of a code-71 record

int recordStatus(int code, TxnBlock* item, void*) {
  const int rc = code == TXN_CB_PRODUCER_FAILED ? reinterpret_cast<txnErrReport_t*>(item)->rc : 0;
  reports.push_back({code, rc});
  return RC_CONTINUE;
}

TxnBlock itemOf(uint32_t kind) {
  TxnBlock b{};
  b.itemKind = kind;
  b.state = TXN_ST_SEND;
  return b;
}

// A flush whose attempts and reopens are scripted.
struct Script {
  std::vector<int> flushes;  // codes of successive attempts; the last repeats
  std::vector<int> reopens;  // codes of successive reopens; the last repeats
  int flushCalls = 0;
  int reopenCalls = 0;
  int64_t clock = 1000;
  int64_t reopenSeconds = 60;  // each reopen takes this long
  int cancelRc = 0;             // answer of the restartable-restore cancel
  int cancelCalls = 0;
};
Script* script = nullptr;

int at(const std::vector<int>& v, int i) {
  return v.empty() ? 0 : v[std::min<size_t>(i, v.size() - 1)];
}

const txnFlushCalls_t kScripted = {
    .flushOnce = [](txnConsumerObject_t*) { return at(script->flushes, script->flushCalls++); },
    .reopen =
        [](Sess_o*, int (*)(Sess_o*, unsigned char, void*, char*), void*) {
          script->clock += script->reopenSeconds;
          // Bounded here, so that a flush that never gives up ends the test.
          if (script->reopenCalls >= 1000) return 7;
          return at(script->reopens, script->reopenCalls++);
        },
    .nowSeconds = []() { return script->clock; },
    .cancelPending =
        [](txnConsumerObject_t*) {
          ++script->cancelCalls;
          return script->cancelRc;
        },
};

class TxnConsumerFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    reports.clear();
    script = &s;
    txnSetFlushCalls(&kScripted);
    savedOptions = optionsP;
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    optionsP = opts;
    priv.statusCallback = recordStatus;
    cons.priv = &priv;
    txn.txnList = new_LinkedList(nullptr, 0);
    held.txnList = new_LinkedList(nullptr, 0);
    for (TxnBlock& b : items) txn.txnList->llInsertAtBottom(txn.txnList, &b);
  }
  void TearDown() override {
    txnSetFlushCalls(nullptr);
    optionsP = savedOptions;
    delete opts;
    delete_LinkedList(txn.txnList);
    delete_LinkedList(held.txnList);
  }
  Script s;
  clientOptions* opts = nullptr;
  clientOptions* savedOptions = nullptr;
  txnPrivConsumer_t priv{};
  txnConsumerObject_t cons{};
  TxnBlock items[3] = {itemOf(TXN_ITEM_FILE), itemOf(TXN_ITEM_FILE), itemOf(TXN_ITEM_FILE)};
  txnSpec_t txn{};
  txnSpec_t held{};

  // The blocks, in order, through one pass of the consumer; the pass's
  // record comes back, its list gone by then.
  txnSpec_t sendBlocks(TxnBlock* blocks, size_t n) {
    LinkedList_t* list = new_LinkedList(nullptr, 0);
    for (size_t i = 0; i < n; ++i) list->llInsertAtBottom(list, &blocks[i]);
    txnSpec_t t{};
    t.txnList = list;
    t.txnListCount = static_cast<uint16_t>(n);
    tlSend(&cons, &t, nullptr);
    delete_LinkedList(list);
    t.txnList = nullptr;
    return t;
  }
};

TEST_F(TxnConsumerFlush, ReopenThatKeepsLosingTheSessionEndsPositiveAfterTheWindow) {
  opts->opt.COMMRESTARTDURATION = 3;  // minutes
  s.flushes = {-50};
  s.reopens = {-50};
  priv.curSpec = &txn;
  EXPECT_EQ(PrivFlush(&cons), RC_NO_REOPEN);
  EXPECT_EQ(s.reopenCalls, 3);  // one reopen per scripted minute
  EXPECT_EQ(s.flushCalls, 1);
}

TEST_F(TxnConsumerFlush, ReopenedSessionResendsOnlyTheUnfinishedItems) {
  opts->opt.COMMRESTARTDURATION = 3;
  items[0].state = TXN_ST_DONE;
  items[1].state = TXN_ST_SEND | TXN_ST_IN_PASS;
  items[1].itemRc = RC_CONFIRM_REFUSED;
  items[2].state = TXN_ST_FAILED;
  s.flushes = {-50, RC_CONTINUE};
  s.reopens = {-50, 0};
  priv.curSpec = &txn;
  EXPECT_EQ(PrivFlush(&cons), RC_CONTINUE);
  EXPECT_EQ(s.flushCalls, 2);
  EXPECT_EQ(items[0].state, TXN_ST_DONE);
  EXPECT_EQ(items[1].state, TXN_ST_SEND);
  EXPECT_EQ(items[1].itemRc, 0);
  EXPECT_EQ(items[2].state, TXN_ST_FAILED);
}

TEST_F(TxnConsumerFlush, ReopenRefusedEndsWithTheFirstCodeOrItsOwn) {
  struct Case {
    int reopen;
    int want;
  };
  for (const Case& c : {Case{RC_NO_REOPEN, -50}, Case{RC_ABORT, RC_ABORT}}) {
    Script fresh;
    s = fresh;
    s.flushes = {-50};
    s.reopens = {c.reopen};
    priv.curSpec = &txn;
    EXPECT_EQ(PrivFlush(&cons), c.want) << c.reopen;
  }
}

TEST_F(TxnConsumerFlush, PlainSendSetsNoDeferredModeAndCountsStorageFullAsSent) {
  for (int rc : {RC_CONTINUE, RC_SRV_STORAGE_FULL}) {
    reports.clear();
    s.flushCalls = 0;
    s.flushes = {rc};
    txn.enhancedEnd = 1;
    txn.deferMode = 2;
    tlSend(&cons, &txn, nullptr);
    EXPECT_EQ(txn.rc, rc);
    EXPECT_EQ(txn.deferMode, TXN_DEFER_NONE);
    EXPECT_EQ(txn.enhancedEnd, 0);
    EXPECT_TRUE(reports.empty()) << rc;
  }
  s.flushes = {136};
  tlSend(&cons, &txn, nullptr);
  EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{TXN_CB_PRODUCER_FAILED, 136}}));
}

TEST_F(TxnConsumerFlush, DeferredSendWithoutHeldVoteKeepsItsResultAndSettlesTheHeldOne) {
  priv.deferredTxn = 1;
  held.rc = RC_CONTINUE;
  held.voteResult = TXN_VOTE_HOLD;
  s.flushes = {RC_CONTINUE};
  txn.deferVote = 0;  // the end brought no vote for the held one
  tlSend(&cons, &txn, &held);
  EXPECT_EQ(txn.rc, RC_CONTINUE);
  EXPECT_EQ(txn.deferMode, TXN_DEFER_NEXT);
  EXPECT_EQ(held.rc, RC_TXN_NO_HELD_VOTE);
  EXPECT_NE(held.voteResult, TXN_VOTE_HOLD);  // never held again
  EXPECT_EQ(s.flushCalls, 1);
  EXPECT_EQ(reports,
            (std::vector<std::pair<int, int>>{{TXN_CB_PRODUCER_FAILED, RC_TXN_NO_HELD_VOTE}}));
}

TEST_F(TxnConsumerFlush, DeferredSendAppliesTheHeldVote) {
  priv.deferredTxn = 1;
  held.voteResult = TXN_VOTE_HOLD;
  s.flushes = {RC_CONTINUE, RC_CONTINUE};
  txn.deferVote = TXN_VOTE_COMMIT;
  txn.deferReason = 0;
  tlSend(&cons, &txn, &held);
  EXPECT_EQ(s.flushCalls, 2);
  EXPECT_EQ(held.rc, RC_CONTINUE);
  EXPECT_EQ(held.voteResult, TXN_VOTE_COMMIT);
  EXPECT_EQ(held.skipFlush, 1);
  EXPECT_TRUE(reports.empty());
}

TEST_F(TxnConsumerFlush, QueueEndFetchesTheHeldVoteWithABeginOnlyTransaction) {
  priv.deferredTxn = 1;
  s.flushes = {RC_CONTINUE};
  tlSend(&cons, nullptr, &held);
  EXPECT_EQ(held.deferMode, TXN_DEFER_FETCH);
  EXPECT_EQ(held.rc, RC_CONTINUE);
  EXPECT_EQ(s.flushCalls, 1);
}

TEST_F(TxnConsumerFlush, NumToCompleteCountsItemsNotDone) {
  items[0].state = TXN_ST_DONE;
  items[1].state = TXN_ST_FAILED;
  priv.curSpec = &txn;
  EXPECT_EQ(DetermineNumToComplete(&cons), 2);
}

// Whole passes on a session whose server votes as scripted; the items are
// expiries, which need no object data.
TEST_F(TxnConsumerFlush, NoMatchAbortResendsEachItemAloneOrFailsALoneOne) {
  struct Case {
    int items;
    int wantBegins;
    std::vector<int> wantFailed;  // codes of code-66 reports
  };
  for (const Case& c : {Case{3, 4, {}}, Case{1, 1, {2}}}) {
    txnSetFlushCalls(nullptr);
    txntest::EchoSess es;
    es.endVotes = {{TXN_VOTE_ABORT, 2}};
    priv.sess = &es.sess;
    fileSpec_t* spec = fmNewFileSpec("/fs", "/d", "/f");
    spec->fsID = 7;
    std::vector<TxnBlock> blocks(c.items, itemOf(TXN_ITEM_EXPIRE));
    for (TxnBlock& b : blocks) {
      b.fileSpec = spec;
      b.attr.cgNum = 3;
    }
    reports.clear();
    const txnSpec_t t = sendBlocks(blocks.data(), blocks.size());
    EXPECT_EQ(t.rc, RC_CONTINUE) << c.items;
    EXPECT_EQ(es.count(VB_BeginTxn), c.wantBegins) << c.items;
    std::vector<int> failed;
    int committed = 0;
    for (const auto& r : reports) committed += r.first == TXN_CB_COMMITTED;
    for (const TxnBlock& b : blocks) {
      EXPECT_EQ(b.state, TXN_ST_DONE) << c.items;
      if (b.itemRc != 0) failed.push_back(b.itemRc);
    }
    EXPECT_EQ(failed, c.wantFailed) << c.items;
    EXPECT_EQ(committed, c.items - static_cast<int>(c.wantFailed.size())) << c.items;
    fmDeleteFileSpec(spec);
  }
}

// A directory expired alone that the server refuses (reason 4) is, with the
// journal daemon connected, handed to the daemon as an expiry still pending
// and settled; without the daemon, or for another object, the refusal goes
// its ordinary way.
TEST_F(TxnConsumerFlush, ARefusedDirectoryExpiryIsKeptByTheJournal) {
  struct Case {
    bool journal;
    uint32_t type;
    std::vector<std::string> wantNotices;
  };
  const std::string del = std::to_string(evDelEntry), keep = std::to_string(evAddIncNeeded);
  const Case kCases[] = {
      {true, 255, {del + " /fs/d/f", keep + " /fs/d/f"}},
      {true, 2, {}},
      {false, 255, {}},
  };
  for (const Case& c : kCases) {
    txnSetFlushCalls(nullptr);
    txntest::EchoSess es;
    es.endVotes = {{TXN_VOTE_ABORT, 4}};
    priv.sess = &es.sess;
    txntest::JournalRecorder jnl;
    priv.journalConn = c.journal ? &jnl.comm : nullptr;
    fileSpec_t* spec = fmNewFileSpec("/fs", "/d", "/f");
    spec->fsID = 7;
    TxnBlock b = itemOf(TXN_ITEM_EXPIRE);
    b.fileSpec = spec;
    b.attr.type = c.type;
    b.attr.cgNum = 3;
    sendBlocks(&b, 1);
    EXPECT_EQ(jnl.notices(), c.wantNotices) << c.journal << " " << c.type;
    if (!c.wantNotices.empty()) {
      EXPECT_EQ(b.state, TXN_ST_DONE);
      EXPECT_EQ(es.count(VB_BeginTxn), 1);
    }
    priv.journalConn = nullptr;
    fmDeleteFileSpec(spec);
  }
}

// A pass on the enhanced begin: the member of a group joins its group (ADD)
// in the pass that carries it; a plain item sends no group verb.
TEST_F(TxnConsumerFlush, AGroupMemberIsAddedToItsGroupInItsPass) {
  struct Case {
    uint64_t memberOf;  // the item's group id; 0 none
    int wantGroupVerbs;
  };
  for (const Case& c : {Case{77, 1}, Case{0, 0}}) {
    txnSetFlushCalls(nullptr);
    txntest::EchoSess es;
    priv.sess = &es.sess;
    priv.useEnhancedTxn = 1;
    fileSpec_t* spec = fmNewFileSpec("/fs", "/d", "/f");
    spec->fsID = 7;
    spec->groupObjId = c.memberOf;
    TxnBlock b = itemOf(TXN_ITEM_EXPIRE);
    b.fileSpec = spec;
    b.attr.cgNum = 3;
    const txnSpec_t t = sendBlocks(&b, 1);
    EXPECT_EQ(t.rc, RC_CONTINUE) << c.memberOf;
    EXPECT_EQ(es.count(VB_GroupHandler), c.wantGroupVerbs) << c.memberOf;
    EXPECT_EQ(es.count(VB_BeginTxn) + es.count(VB_BeginTxnEnhanced), 1) << c.memberOf;
    fmDeleteFileSpec(spec);
  }
}

// A system-object group transaction: item 0 is the template the members are
// made from on every pass. A template tried too often ends the group with its
// failed members reported; a template that failed already fails alone; the
// members come from object scans, which cannot begin here (104), and without
// scan types nothing is left to complete. None of this begins a server
// transaction.
TEST_F(TxnConsumerFlush, ASystemObjectGroupIsBuiltFromItsTemplate) {
  struct Case {
    const char* what;
    unsigned templateRetries;
    int templateRc;
    uint8_t scanType;
    int want;
    std::vector<int> wantFailed;  // codes of code-66 reports
    unsigned wantItems;           // items left in the transaction
  };
  const Case kCases[] = {
      {"tried too often", 5, 0, 3, 0, {12}, 3},
      {"template failed", 0, 13, 3, 0, {13}, 1},
      {"scan cannot begin", 0, 0, 3, RC_NOT_FOUND, {}, 1},
      {"no scan types", 0, 0, 0, 0, {}, 1},
  };
  for (const Case& c : kCases) {
    txnSetFlushCalls(nullptr);
    txntest::EchoSess es;
    priv.sess = &es.sess;
    std::vector<TxnBlock> blocks(3, itemOf(TXN_ITEM_FILE));
    blocks[0].itemRetries = c.templateRetries;
    blocks[0].itemRc = c.templateRc;
    blocks[1].itemRc = 12;
    LinkedList_t* list = new_LinkedList(nullptr, 0);
    for (TxnBlock& b : blocks) list->llInsertAtBottom(list, &b);
    txnSpec_t t{};
    t.txnList = list;
    t.txnListCount = 3;
    t.sysObjGroup = 1;
    t.scanTypes[0] = c.scanType;
    priv.curSpec = &t;
    static std::vector<int> failed;
    failed.clear();
    priv.statusCallback = [](int code, TxnBlock* item, void*) {
      if (code == TXN_CB_FAILED) failed.push_back(item->itemRc);
      return RC_CONTINUE;
    };
    const int rc = PrivFlush(&cons);
    priv.statusCallback = recordStatus;
    EXPECT_EQ(rc == RC_CONTINUE ? 0 : rc, c.want) << c.what;
    EXPECT_EQ(failed, c.wantFailed) << c.what;
    EXPECT_EQ(list->llGetNumItems(list), c.wantItems) << c.what;
    EXPECT_EQ(es.count(VB_BeginTxn) + es.count(VB_BeginTxnEnhanced), 0) << c.what;
    delete_LinkedList(list);
  }
}

// A restartable restore blocks the file space (38): the flush cancels it
// and tries again only when the client may see restartable restores
// (CLIENTVIEW lumex), the server knows the cancel, and the cancel succeeded.
TEST_F(TxnConsumerFlush, ARestartableRestoreIsCancelledOnlyWhenTheClientAndServerMay) {
  struct Case {
    uint32_t clientView;
    bool serverCancels;
    int cancelRc;
    int want;
    int wantCancels;
    int wantFlushes;
  };
  const Case kCases[] = {
      {1, true, 0, RC_CONTINUE, 1, 2},
      {1, true, -1, RC_TXN_RESTART_PENDING, 1, 1},  // nothing was cancelled
      {1, false, 0, RC_TXN_RESTART_PENDING, 0, 1},
      {0, true, 0, RC_TXN_RESTART_PENDING, 0, 1},
  };
  static bool serverCancels = false;
  Sess_o sess{};
  sess.sessGetOptions = [](Sess_o*) { return optionsP; };
  sess.sessTestFuncMap = [](Sess_o*, unsigned f) { return f == 36 && serverCancels ? 1 : 0; };
  for (const Case& c : kCases) {
    Script fresh;
    s = fresh;
    s.flushes = {RC_TXN_RESTART_PENDING, RC_CONTINUE};
    s.cancelRc = c.cancelRc;
    serverCancels = c.serverCancels;
    opts->opt.CLIENTVIEW = c.clientView;
    priv.sess = &sess;
    priv.curSpec = &txn;
    EXPECT_EQ(PrivFlush(&cons), c.want) << c.clientView << c.serverCancels << c.cancelRc;
    EXPECT_EQ(s.cancelCalls, c.wantCancels) << c.clientView << c.serverCancels << c.cancelRc;
    EXPECT_EQ(s.flushCalls, c.wantFlushes) << c.clientView << c.serverCancels << c.cancelRc;
  }
  priv.sess = nullptr;
}

// Which restartable restores a backup's path must cancel.
TEST(TxnRestartOverlap, AnAncestorOrDescendantOverlapsASiblingDoesNot) {
  struct Case {
    const char* backup;
    const char* restore;
    int want;
  };
  const Case kCases[] = {
      {"/home/u/", "/home/u/", 1},        {"/home/", "/home/u/docs/", 1},
      {"/home/u/docs/", "/home/", 1},     {"/home/u", "/home/u2", 0},
      {"/home/u/", "/home/v/", -1},
      {"/home/u/", "/srv/u/", -1},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(txnRestartOverlaps(c.backup, c.restore), c.want) << c.backup << " " << c.restore;
}

}  // namespace
