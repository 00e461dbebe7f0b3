#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <deque>
#include <algorithm>
#include <vector>

#include "common/ba/objects/pisnapshot.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/pipeline/jnlclient.h"
#include "common/ba/pipeline/test/jnlrecorder.h"
#include "common/ba/pipeline/test/txnechosess.h"
#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/walk/basnap.h"
#include "common/com/session.h"
#include "common/cu/cufs.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/pscomm.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"
#include "common/ut/verbcodes.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
    snapInstallBackupCalls();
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
  // The file-space verbs answer 0; with record, each update's action goes
  // into fsUpdates. Tests put the built-in calls back with
  // filespacSetSessionCalls(nullptr).
  static void installFsCalls(bool record) {
    static filespacSessionCalls calls{};
    calls = filespacSessionCalls{};
    calls.sessIsUnicodeEnabled = [](Sess_o*) { return 0; };
    calls.sessGetString = [](Sess_o*, uint8_t) -> char* { return nullptr; };
    calls.sessGetUint8 = [](Sess_o*, uint8_t) -> uint8_t { return 0; };
    calls.sessGetClientType = [](Sess_o*) { return 0; };
    calls.sessGetOptions = [](Sess_o*) -> clientOptions* { return nullptr; };
    calls.sessTestFuncMap = [](Sess_o*, uint8_t) { return 1; };
    calls.cuFSUpd = record ? recordFsUpdate : ignoreFsUpdate;
    filespacSetSessionCalls(&calls);
  }
  static int recordFsUpdate(Sess_o*, uint32_t, uint32_t action, char*, char*, uint8_t*, uint16_t,
                            uint64_t, uint64_t, char, uint8_t);
  static int ignoreFsUpdate(Sess_o*, uint32_t, uint32_t, char*, char*, uint8_t*, uint16_t,
                            uint64_t, uint64_t, char, uint8_t) {
    return 0;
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
int TxnPostTest::recordFsUpdate(Sess_o*, uint32_t, uint32_t action, char*, char*, uint8_t*,
                                uint16_t, uint64_t, uint64_t, char, uint8_t) {
  fsUpdates.push_back(action);
  return 0;
}

TEST_F(TxnPostTest, WholeFileSpaceSpecRecordsItsDateOnceAfterItsLastTransaction) {
  installFsCalls(true);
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

// After the last transaction of a journaled file space's complete
// incremental the daemon is told so; without journal-based backups allowed
// it also drops its expired directories. A file space the daemon does not
// journal, or a failed incremental, tells it nothing.
TEST_F(TxnPostTest, ACompleteIncrementalOfAJournaledFileSpaceIsToldToTheDaemon) {
  installFsCalls(false);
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
    txntest::JournalRecorder jnl;
    priv.journalConn = &jnl.comm;
    funcSpecInfo_t* f = newSpec();
    f->fsUpdateTimes = 1;
    f->journalQuery = c.journalState;
    f->journalAllowed = c.journalAllowed;
    f->pendingTxns = 1;
    f->finalFlag = 1;
    tlPostProcessTxnSpec(&cons, newTxn(f), c.rc, nullptr);
    ASSERT_EQ(jnl.events().size(), c.wantNotices) << c.journalState << c.journalAllowed << c.rc;
    if (c.wantNotices > 0) EXPECT_EQ(jnl.events()[0], static_cast<uint32_t>(evFullIncr));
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

// What the status callback saw of each request's final status (code 83).
struct SpecStatus {
  uint32_t kind, names, specRc, failCount, prodFinished;
  std::string text1, text2;
  bool operator==(const SpecStatus&) const = default;
};
std::vector<SpecStatus> specStatuses;
int recordSpecStatus(int code, TxnBlock* item, void*) {
  if (code != TXN_CB_SPEC_STATUS) return RC_CONTINUE;
  const auto* r = reinterpret_cast<const TxnStatusRec*>(item);
  specStatuses.push_back({r->statusKind, r->number, r->subCode, r->flag1, r->flag2,
                          r->text1 ? r->text1 : "", r->text2 ? r->text2 : ""});
  return RC_CONTINUE;
}

// The last transaction of a request gives the request's final status: its
// first error, its failures and whether the producer finished, with the
// journal's server and node names only when the journal was told and asked
// for them. Application and group requests and group members report their
// own way; a transaction before the last reports nothing.
TEST_F(TxnPostTest, TheLastTransactionGivesTheRequestsFinalStatus) {
  priv.statusCallback = recordSpecStatus;
  es.sess.sessGetString = [](Sess_o*, unsigned char id) -> char* {
    static char server[] = "SRV", node[] = "NODE";
    return id == SESS_SERVER_NAME ? server : node;
  };
  struct Case {
    int32_t backType;
    bool groupMember;
    int lastRc;
    int32_t failCount, prodFinished, jnlNotified, jnlNamesWord;
    std::vector<SpecStatus> want;
  };
  const Case kCases[] = {
      {BACKTYPE_INCREMENTAL, false, 0, 0, 1, 0, 0, {{8, 0, 0, 0, 1, "", ""}}},
      {BACKTYPE_SELECTIVE, false, 136, 2, 1, 0, 0, {{8, 0, 136, 2, 1, "", ""}}},
      {BACKTYPE_INCREMENTAL, false, RC_CONTINUE, 0, 0, 0, 0, {{8, 0, 0, 0, 0, "", ""}}},
      {BACKTYPE_INCREMENTAL, false, 0, 0, 1, 1, 1, {{8, 1, 0, 0, 1, "NODE", "SRV"}}},
      {BACKTYPE_INCREMENTAL, false, 0, 0, 1, 1, 0, {{8, 0, 0, 0, 1, "", ""}}},
      {BACKTYPE_APP_FULL, false, 0, 0, 1, 0, 0, {}},
      {BACKTYPE_GROUP_MARK, false, 0, 0, 1, 0, 0, {}},
      {BACKTYPE_DATABASE, false, 0, 0, 1, 0, 0, {}},
      {BACKTYPE_INCREMENTAL, true, 0, 0, 1, 0, 0, {}},
  };
  for (const Case& c : kCases) {
    specStatuses.clear();
    funcSpecInfo_t* f = newSpec();
    f->backType = c.backType;
    f->failCount = c.failCount;
    f->prodFinished = c.prodFinished;
    f->jnlNotified = c.jnlNotified;
    f->jnlNamesWord = c.jnlNamesWord;
    if (c.groupMember) f->groupLeaderFs = fmNewFileSpec("/fs", "/", "leader");
    f->pendingTxns = 2;
    tlPostProcessTxnSpec(&cons, newTxn(f), 0, nullptr);
    EXPECT_TRUE(specStatuses.empty()) << c.backType;
    f->finalFlag = 1;
    tlPostProcessTxnSpec(&cons, newTxn(f), c.lastRc, nullptr);
    EXPECT_EQ(specStatuses, c.want) << c.backType << " " << c.lastRc;
  }
  es.sess.sessGetString = nullptr;
}

// A snapshot whose callback left a result, recording whether it was shut down.
class ScriptedSnapshot : public DccPISnapshot {
 public:
  int getSnapshotCBRc(uint32_t handle, int* rc) override {
    asked = handle;
    *rc = callbackRc;
    return getRc;
  }
  int shutdownSnapshot(uint32_t handle, int) override {
    shut = handle;
    return 0;
  }
  int callbackRc = 0, getRc = 0;
  uint32_t asked = 0, shut = 0;
};

// The request's snapshot ends with its last transaction: a failed snapshot
// callback is the request's first error and a failure, so the file space's
// date is not moved; the snapshot is shut down here only when coordinated
// ending is switched off.
TEST_F(TxnPostTest, ASnapshotCallbackFailureIsTheRequestsFirstError) {
  priv.statusCallback = recordSpecStatus;
  installFsCalls(true);
  struct Case {
    int callbackRc, getRc;
    bool uncoordinated;
    uint32_t wantRc, wantFails;
    size_t wantDates;
  };
  const Case kCases[] = {
      {0, 0, false, 0, 0, 1},
      {4321, 0, false, 4321, 1, 0},
      {0, 77, false, 77, 1, 0},
      {0, 0, true, 0, 0, 1},
  };
  const TestFlag saved = TEST_DISABLE_OFS_COORD_END;
  for (const Case& c : kCases) {
    specStatuses.clear();
    fsUpdates.clear();
    TEST_DISABLE_OFS_COORD_END.set = c.uncoordinated ? 1 : 0;
    TEST_DISABLE_OFS_COORD_END.value = 1;
    ScriptedSnapshot snap;
    snap.callbackRc = c.callbackRc;
    snap.getRc = c.getRc;
    funcSpecInfo_t* f = newSpec();
    f->fileSpec->snapHandle = 5;
    f->snapObjP = &snap;
    f->fsUpdateTimes = 1;
    f->prodFinished = 1;
    f->pendingTxns = 1;
    f->finalFlag = 1;
    tlPostProcessTxnSpec(&cons, newTxn(f), 0, nullptr);
    EXPECT_EQ(snap.asked, 5u);
    EXPECT_EQ(snap.shut, c.uncoordinated ? 5u : 0u);
    ASSERT_EQ(specStatuses.size(), 1u);
    EXPECT_EQ(specStatuses[0].specRc, c.wantRc) << c.callbackRc << " " << c.getRc;
    EXPECT_EQ(specStatuses[0].failCount, c.wantFails) << c.callbackRc << " " << c.getRc;
    EXPECT_EQ(fsUpdates.size(), c.wantDates) << c.callbackRc << " " << c.getRc;
  }
  TEST_DISABLE_OFS_COORD_END = saved;
  filespacSetSessionCalls(nullptr);
}

// The journal daemon's response pipes: each one made is a socket pair whose
// far end already holds the answers queued for it.
struct DaemonPipes {
  std::deque<Comm_p> pipes;
  std::vector<int> peers;
  std::deque<std::vector<std::vector<unsigned char>>> answers;  // per pipe, in order made
  static DaemonPipes* current;
  static Comm_p* source(const char*) {
    DaemonPipes* d = current;
    int fds[2];
    if (d->answers.empty() || socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return nullptr;
    for (const auto& v : d->answers.front()) testsupport::writeAll(fds[1], v.data(), v.size());
    d->answers.pop_front();
    d->pipes.emplace_back();
    Comm_p& c = d->pipes.back();
    c.methods = testsupport::sockPairEntries();
    c.sockV4 = fds[0];
    d->peers.push_back(fds[1]);
    return &c;
  }
  // A QueryIncNeededResp with a count, or a name (none: the list's end).
  static std::vector<unsigned char> answer(uint32_t count, const std::string& name) {
    std::vector<unsigned char> v(JNL_LEN_INC_RESP + name.size(), 0);
    const uint32_t len = static_cast<uint32_t>(v.size());
    memcpy(v.data(), &len, 4);
    v[JNL_OFF_VERB] = JNL_VERB_INC_NEEDED_RESP;
    memcpy(&v[JNL_OFF_INC_COUNT], &count, 4);
    memcpy(&v[JNL_OFF_INC_NAME], name.data(), name.size());
    return v;
  }
  DaemonPipes() {
    current = this;
    jnlSetInboundSource(source);
  }
  ~DaemonPipes() {
    jnlSetInboundSource(nullptr);
    for (int fd : peers) close(fd);
    current = nullptr;
  }
};
DaemonPipes* DaemonPipes::current = nullptr;

// After a complete incremental of a journaled file space whose journal-based
// backups are allowed, the daemon is asked how many directories' expiries it
// holds; once they reach INCRTHRESHOLD each directory is queued for an
// incremental of its own, marked as such, and one that no longer exists is
// dropped from the daemon instead. The re-backup's own completion drops its
// directory from the daemon.
TEST_F(TxnPostTest, ExpiredDirectoriesPastTheThresholdAreBackedUpAgain) {
  installFsCalls(false);
  static clientOptions* options = nullptr;
  clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  options = &opts;
  es.sess.sessGetOptions = [](Sess_o*) { return options; };
  testsupport::TempDir tmp;
  const std::string kept = tmp.path() + "/kept", gone = tmp.path() + "/gone";
  ASSERT_EQ(mkdir(kept.c_str(), 0700), 0);
  struct Case {
    uint32_t threshold, held;
    std::vector<std::string> wantQueued;
  };
  const Case kCases[] = {{0, 3, {}}, {5, 3, {}}, {3, 3, {kept}}};
  for (const Case& c : kCases) {
    opts.opt.INCRTHRESHOLD = c.threshold;
    DaemonPipes daemon;
    daemon.answers.push_back({DaemonPipes::answer(c.held, "")});
    daemon.answers.push_back({DaemonPipes::answer(0, gone), DaemonPipes::answer(0, kept),
                              DaemonPipes::answer(0, "")});
    txntest::JournalRecorder jnl;
    priv.journalConn = &jnl.comm;
    DccBackupController ctl;
    ctl.baSpecQ = newfifoObject();  // the controller frees it and what it still holds
    funcSpecInfo_t* f = newSpec();
    f->fsUpdateTimes = 1;
    f->journalQuery = journalValid;
    f->journalAllowed = 1;
    f->pendingTxns = 1;
    f->finalFlag = 1;
    tlPostProcessTxnSpec(&cons, newTxn(f), 0, &ctl);
    std::vector<std::string> queued;
    void* entry = nullptr;
    while (ctl.baSpecQ->fifoQreturnNumEntries(ctl.baSpecQ) > 0 &&
           ctl.baSpecQ->fifoQget(ctl.baSpecQ, &entry) == 0) {
      auto* b = static_cast<backupSpec*>(entry);
      EXPECT_EQ(b->backType, BACKTYPE_INCREMENTAL);
      EXPECT_EQ(b->fileSpec->isExpireRebackup, 1);
      EXPECT_STREQ(b->fileSpec->ll, "/*");
      const std::string fs = b->fileSpec->fs;
      queued.push_back((fs == "/" ? "" : fs) + b->fileSpec->hl);
      bacFreeSpec(b);
    }
    EXPECT_EQ(queued, c.wantQueued) << c.threshold;
    const size_t wantQueries = c.threshold == 0 ? 0 : c.threshold <= c.held ? 2 : 1;
    EXPECT_EQ(jnl.count(JNL_VERB_INC_NEEDED), wantQueries) << c.threshold;
    const bool listed = c.threshold != 0 && c.threshold <= c.held;
    const std::string dropped = std::to_string(evDelIncNeeded) + " " + gone;
    const auto notices = jnl.notices();
    EXPECT_EQ(std::count(notices.begin(), notices.end(), dropped), listed ? 1 : 0) << c.threshold;
    priv.journalConn = nullptr;
  }

  // The re-backup of a directory: its completion drops it from the daemon.
  txntest::JournalRecorder jnl;
  priv.journalConn = &jnl.comm;
  funcSpecInfo_t* f = newSpec();
  fmDeleteFileSpec(f->fileSpec);
  f->fileSpec = fmNewFileSpec("/fs", "/dir", "/*");
  f->fileSpec->isExpireRebackup = 1;
  f->pendingTxns = 1;
  f->finalFlag = 1;
  tlPostProcessTxnSpec(&cons, newTxn(f), 0, nullptr);
  EXPECT_EQ(jnl.notices(), std::vector<std::string>{std::to_string(evDelIncNeeded) + " /fs/dir/*"});
  priv.journalConn = nullptr;
  es.sess.sessGetOptions = nullptr;
  filespacSetSessionCalls(nullptr);
}

}  // namespace
