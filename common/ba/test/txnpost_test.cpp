#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/ba/jnlclient.h"
#include "common/ba/txnconsumer.h"
#include "common/ba/test/txnechosess.h"
#include "common/cu/cufs.h"
#include "common/filem/corrtabc.h"
#include "common/fio/corrstable.h"
#include "common/com/session.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/testsupport/enginefixture.h"
#include "common/thrd/pkmutex.h"
#include "common/unx/pscomm.h"
#include "common/unx/psmount.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/verbcodes.h"

namespace {

using txntest::EchoSess;

std::vector<int> failures;
int recordFailures(int code, TxnBlock* item, void*) {
  if (code == TXN_CB_FAILED) failures.push_back(item->itemRc);
  return RC_CONTINUE;
}

class TxnPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    failures.clear();
    priv.sess = &es.sess;
    priv.statusCallback = recordFailures;
    cons.priv = &priv;
  }
  // A transaction of one spec in a pool of its own; the backup specification is shared.
  txnSpec_t* newTxn(funcSpecInfo_t* f) {
    const int pool = rvqpCreate(4, __FILE__, __LINE__);
    auto* t = static_cast<txnSpec_t*>(mpAlloc(pool, sizeof(txnSpec_t)));
    std::memset(t, 0, sizeof *t);
    t->mpId = pool;
    t->funcSpec = f;
    return t;
  }
  funcSpecInfo_t* newSpec() {
    auto* f = static_cast<funcSpecInfo_t*>(dsCalloc(1, sizeof(funcSpecInfo_t)));
    f->eyeCatcher = FUNCSPEC_EYECATCHER;
    f->specMutex = pkCreateMutex();
    f->fileSpec = fmNewFileSpec("/fs", "", "");
    f->fileSpec->fsID = 7;
    return f;
  }
  EchoSess es;
  txnPrivConsumer_t priv{};
  txnConsumerObject_t cons{};
};

TEST_F(TxnPostTest, GroupMembersAreAssignedInBatchesOfTheServersMaximum) {
  struct Case {
    unsigned short limit;
    int members;
    int wantTxns;
  };
  for (const Case& c : {Case{10, 25, 3}, Case{10, 20, 2}, Case{1, 3, 3}, Case{10, 1, 1}}) {
    es.types.clear();
    es.groupLimit = c.limit;
    funcSpecInfo_t* f = newSpec();
    txnSpec_t* t = newTxn(f);
    t->objIdList = new_LinkedList(nullptr, t->mpId);
    t->objIdGroup = 99;
    for (int i = 0; i < c.members; ++i) {
      auto* id = static_cast<uint64_t*>(mpAlloc(t->mpId, sizeof(uint64_t)));
      *id = 1000 + i;
      t->objIdList->llInsertAtBottom(t->objIdList, id);
    }
    GroupAssign(&cons, t);
    EXPECT_EQ(es.count(VB_BeginTxn), c.wantTxns) << c.limit << " " << c.members;
    EXPECT_EQ(es.count(VB_GroupHandler), c.wantTxns) << c.limit << " " << c.members;
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(t->objIdList, nullptr);
    rvqpDestroy(t->mpId, __FILE__, __LINE__);
    tlFreeFuncSpecInfo(f);
  }
}

std::vector<uint32_t> fsUpdates;

TEST_F(TxnPostTest, WholeFileSpaceSpecRecordsItsDateOnceAfterItsLastTransaction) {
  filespacSessionCalls calls{};
  calls.sessIsUnicodeEnabled = [](Sess_o*) { return 0; };
  calls.sessGetString = [](Sess_o*, uint8_t) -> char* { return nullptr; };
  calls.sessGetUint8 = [](Sess_o*, uint8_t) -> uint8_t { return 0; };
  calls.sessGetClientType = [](Sess_o*) { return 0; };
  calls.sessGetOptions = [](Sess_o*) -> clientOptions* { return nullptr; };
  calls.sessTestFuncMap = [](Sess_o*, uint8_t) { return 1; };
  calls.cuFSUpd = [](Sess_o*, uint32_t, uint32_t action, char*, char*, uint8_t*, uint16_t,
                     uint64_t, uint64_t, char, uint8_t) {
    fsUpdates.push_back(action);
    return 0;
  };
  filespacSetSessionCalls(&calls);
  struct Case {
    int lastRc;
    std::vector<uint32_t> want;
  };
  for (const Case& c : {Case{RC_CONTINUE, {FS_UPD_BACKUP_COMPLETE}}, Case{136, {}}}) {
    fsUpdates.clear();
    funcSpecInfo_t* f = newSpec();
    f->fsUpdateTimes = 1;
    f->pendingTxns = 3;
    txnSpec_t* txns[3] = {newTxn(f), newTxn(f), newTxn(f)};
    f->finalFlag = 1;
    tlPostProcessTxnSpec(&cons, txns[0], RC_CONTINUE, nullptr);
    tlPostProcessTxnSpec(&cons, txns[1], 0, nullptr);
    EXPECT_TRUE(fsUpdates.empty());
    tlPostProcessTxnSpec(&cons, txns[2], c.lastRc, nullptr);  // frees the backup specification
    EXPECT_EQ(fsUpdates, c.want) << c.lastRc;
  }
  filespacSetSessionCalls(nullptr);
}

// A journal connection that records the event of every notification.
struct JournalPipe {
  Comm_p comm{};
  std::vector<uint32_t> events;
  JournalPipe() {
    JournalPipe* self = this;
    memcpy(comm.methodPriv, &self, sizeof self);
    comm.methods.write = [](Comm_p* c, unsigned char* verb, unsigned len) {
      JournalPipe* p;
      memcpy(&p, c->methodPriv, sizeof p);
      uint32_t event = 0;
      if (len >= 12) memcpy(&event, verb + 8, sizeof event);
      p->events.push_back(event);
      return 0;
    };
  }
};

// After the last transaction of a journaled file space's complete
// incremental the daemon is told so; without journal-based backups allowed
// it also drops its expired directories. A file space the daemon does not
// journal, or a failed incremental, tells it nothing.
TEST_F(TxnPostTest, ACompleteIncrementalOfAJournaledFileSpaceIsToldToTheDaemon) {
  filespacSessionCalls calls{};
  calls.sessIsUnicodeEnabled = [](Sess_o*) { return 0; };
  calls.sessGetString = [](Sess_o*, uint8_t) -> char* { return nullptr; };
  calls.sessGetUint8 = [](Sess_o*, uint8_t) -> uint8_t { return 0; };
  calls.sessGetClientType = [](Sess_o*) { return 0; };
  calls.sessGetOptions = [](Sess_o*) -> clientOptions* { return nullptr; };
  calls.sessTestFuncMap = [](Sess_o*, uint8_t) { return 1; };
  calls.cuFSUpd = [](Sess_o*, uint32_t, uint32_t, char*, char*, uint8_t*, uint16_t, uint64_t,
                     uint64_t, char, uint8_t) { return 0; };
  filespacSetSessionCalls(&calls);
  es.sess.sessGetString = [](Sess_o*, unsigned char) -> char* {
    static char name[] = "SRV";
    return name;
  };
  struct Case {
    int journalState;
    int journalAllowed;
    int rc;
    size_t wantNotices;
  };
  const Case kCases[] = {
      {journalValid, 0, 0, 2},        // complete, and the expired directories go
      {journalValid, 1, 0, 1},
      {journalInvalidActive, 1, 0, 1},
      {FSNotJournaled, 0, 0, 0},
      {journalValid, 0, 136, 0},
  };
  for (const Case& c : kCases) {
    JournalPipe jnl;
    priv.journalConn = &jnl.comm;
    funcSpecInfo_t* f = newSpec();
    f->fsUpdateTimes = 1;
    f->journalQuery = c.journalState;
    f->journalAllowed = c.journalAllowed;
    f->pendingTxns = 1;
    f->finalFlag = 1;
    tlPostProcessTxnSpec(&cons, newTxn(f), c.rc, nullptr);
    ASSERT_EQ(jnl.events.size(), c.wantNotices) << c.journalState << c.journalAllowed << c.rc;
    if (c.wantNotices > 0) EXPECT_EQ(jnl.events[0], static_cast<uint32_t>(evFullIncr));
  }
  priv.journalConn = nullptr;
  es.sess.sessGetString = nullptr;
  filespacSetSessionCalls(nullptr);
}

// The server's view of one file space after a complete incremental's last
// transaction. The table the request loaded says EXT4; the server was told
// JFS after that, so its type shows whether an update was sent at all. The
// local type is recorded only when it differs from the table's and the file
// system is not a remote one (its type is the exporter's); a failed
// incremental records neither the date nor the type.
TEST(TxnPostServerTest, ACompleteIncrementalRecordsItsDateAndTheLocalFileSystemType) {
  testsupport::EngineFixture f(RVQSERVER_PATH);
  ASSERT_TRUE(f.ok()) << f.serverLog();
  Sess_o* sess = f.session();
  txnPrivConsumer_t priv{};
  priv.sess = sess;
  txnConsumerObject_t cons{};
  cons.priv = &priv;
  char node[] = "ENGINENODE";
  auto load = [&]() {
    corrSTable_t* t = new_CorrSTable(node, nullptr, 0, 0, nullptr, 0);
    if (t != nullptr && t->ctGetTable(sess, t) != 0) {
      delete_CorrSTable(t);
      t = nullptr;
    }
    return t;
  };
  struct Case {
    const char* localType;
    uint32_t basicType;
    int rc;
    const char* wantType;
    bool wantDate;
  };
  const Case kCases[] = {
      {"XFS", 0, 0, "XFS", true},
      {"EXT4", 0, 0, "JFS", true},  // same as the table: nothing sent
      {"XFS", FS_BASIC_NFS, 0, "JFS", true},
      {"XFS", 4, 0, "JFS", true},
      {"XFS", 0, 136, "JFS", false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    std::string name = "/fs" + std::to_string(++n);
    SCOPED_TRACE(name);
    ASSERT_EQ(cuFSAdd(sess, name.c_str(), "EXT4", nullptr, 0, '/', 0, 0, 0), 0);
    corrSTable_t* before = load();
    ASSERT_NE(before, nullptr);
    _CorrSInfo* e = before->ctFindItem(before, 0, name.data());
    ASSERT_NE(e, nullptr);
    const uint32_t id = before->ctGetfsID(before, e);
    ASSERT_EQ(cuFSUpd(sess, id, FSUPD_TYPE, nullptr, "JFS", nullptr, 0, nullptr, nullptr, nullptr,
                      0),
              0);

    _CorrCInfo local{};
    std::string localType = c.localType;
    local.fsType = localType.data();
    local.fsBasicType = c.basicType;
    auto* info = static_cast<funcSpecInfo_t*>(dsCalloc(1, sizeof(funcSpecInfo_t)));
    info->eyeCatcher = FUNCSPEC_EYECATCHER;
    info->specMutex = pkCreateMutex();
    info->fileSpec = fmNewFileSpec(name.c_str(), "", "");
    info->fileSpec->fsID = id;
    info->fileSpec->corrEntry = &local;
    info->fsTable = before;
    info->fsUpdateTimes = 1;
    info->pendingTxns = 1;
    info->finalFlag = 1;
    const int pool = rvqpCreate(4, __FILE__, __LINE__);
    auto* t = static_cast<txnSpec_t*>(mpAlloc(pool, sizeof(txnSpec_t)));
    std::memset(t, 0, sizeof *t);
    t->mpId = pool;
    t->funcSpec = info;
    tlPostProcessTxnSpec(&cons, t, c.rc, nullptr);  // frees info and the pool
    delete_CorrSTable(before);

    corrSTable_t* after = load();
    ASSERT_NE(after, nullptr);
    e = after->ctFindItem(after, id, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(after->ctGetFilespaceType(after, e), c.wantType);
    const nfDate done = after->ctGetBackCompleteDate(after, e);
    const nfDate zero{};
    EXPECT_EQ(std::memcmp(&done, &zero, sizeof done) != 0, c.wantDate);
    delete_CorrSTable(after);
  }
}

}  // namespace
