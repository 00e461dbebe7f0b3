// The delete, expire and retention operations against the stand-in server:
// what each object is reported as, what the server still keeps, and how the
// objects were packed into transactions.
#include "common/ba/restore/rpdelete.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/restthreads.h"
#include "common/cu/cubackup.h"
#include "tools/rvqserver/test/srvinvclient.h"

namespace srvtest {
namespace {

// One report of the status callback: type, file name, value.
using Report = std::tuple<int, std::string, int>;

class RpDeleteTest : public InvClientTest {
 protected:
  void SetUp() override {
    InvClientTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(restartWith(""));
  }
  void TearDown() override {
    if (ro != nullptr) delete_RestoreObj(ro);
    if (rs != nullptr) delete_RestoreSpec(rs);
    InvClientTest::TearDown();
  }
  // The same data directory under a server of the retention capability and
  // extra, on a session of large verbs; the server keeps a transcript of
  // every verb.
  void restartWith(const std::string& extra,
                   std::initializer_list<unsigned> caps = {5, 6, 15, 23, 30}) {
    if (ro != nullptr) delete_RestoreObj(ro);
    ro = nullptr;
    endSession();
    server.reset();
    const std::string profile = "funcmap " + testsupport::funcMapHex(caps) + "\n" + extra;
    server = testsupport::startServerWithProfile(RVQSERVER_PATH, dir, profile, true);
    ASSERT_GT(server->port(), 0) << server->log();
    // Large verbs, so that a retention signal of 8,187 ids fits one verb.
    ASSERT_NO_FATAL_FAILURE(makeSession(kTypeClient, kNodePswd));
    sess->sessSetBool(sess, SESS_LARGE_BUFFERS, 1);
    ASSERT_EQ(OpenSess(sess), 0) << server->log();
    if (fsID == 0) fsID = addFs("/home");
    ASSERT_NE(fsID, 0u);
    ro = new_RestoreObj(sess, RP_BACKUP, record, this);
    ASSERT_NE(ro, nullptr);
    if (rs == nullptr) {
      rs = new_RestoreSpec(-1);
      ASSERT_NE(rs, nullptr);
      rs->srcFileSpec = spec("/home", "/home/user", "/*", fsID);
    }
  }
  static int record(int type, rCallBackData* rec, void* self, int rc, uint64_t, double, int) {
    auto* t = static_cast<RpDeleteTest*>(self);
    t->reports.emplace_back(type & 0xFFFF, rec->ll != nullptr ? rec->ll : "", rc);
    if (type == RCB_DELETE_GROUP) t->groupFs = rec->fs != nullptr ? rec->fs : "";
    auto skip = t->answers.find(rec->ll != nullptr ? rec->ll : "");
    return skip != t->answers.end() ? skip->second : RC_CONTINUE;
  }

  void backupAll(const std::vector<std::string>& names) {
    const std::vector<unsigned char> info = fileObjInfo();
    ASSERT_EQ(cuBeginTxn(sess), 0);
    for (const std::string& n : names)
      ASSERT_EQ(cuBackIns(sess, spec("/home", "/home/user", n.c_str(), fsID), 1, 5, 6, "root",
                          info.data(), static_cast<uint16_t>(info.size()), 0, 1),
                0);
    ASSERT_EQ(commit(), 0);
  }
  void archiveAll(const std::vector<std::string>& names) {
    const std::vector<unsigned char> info = fileObjInfo();
    ASSERT_EQ(cuBeginTxn(sess), 0);
    for (const std::string& n : names)
      ASSERT_EQ(cuArchIns(sess, spec("/home", "/home/user", n.c_str(), fsID), 1, 5, 6, "root",
                          "set", info.data(), static_cast<uint16_t>(info.size()), 0, 1),
                0);
    ASSERT_EQ(commit(), 0);
  }
  // What an earlier case left, deleted under a server without faults.
  void removeActive() {
    ASSERT_NO_FATAL_FAILURE(restartWith(""));
    for (const auto& v : activeVersions()) {
      ASSERT_EQ(cuBeginTxn(sess), 0);
      ASSERT_EQ(cuObjectDel(sess, RP_REPOSITORY_BACKUP, v.second), 0);
      ASSERT_EQ(commit(), 0);
    }
  }
  // The active backup versions under /home/user by name, with their ids.
  std::vector<std::pair<std::string, uint64_t>> activeVersions() {
    std::vector<std::pair<std::string, uint64_t>> got;
    nfDate noPit;
    dateSetMinusInfinite(&noPit);
    EXPECT_EQ(cuBeginTxn(sess), 0);
    int rc = cuBackQry(sess, "node1", spec("/home", "/home/user", "/*", fsID), 1, 0, 0, "root", 1,
                       2, &noPit, 0);
    for (int i = 0; rc == RC_OK && i < 20000; ++i) {
      uint32_t id = 0;
      char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
      Attrib attr{}, base{};
      ServerAttrib srv{};
      int cs = 0;
      uint8_t leader = 0;
      rc = cuGetBackQryResp(sess, &id, hl, ll, &attr, &base, &srv, 0, &cs, &leader, 0, 0, nullptr,
                            0, nullptr);
      if (rc == RC_OK) got.emplace_back(ll, srv.objId);
    }
    return got;
  }
  std::vector<std::pair<std::string, uint64_t>> archiveCopies() {
    std::vector<std::pair<std::string, uint64_t>> got;
    nfDate lo, hi;
    dateSetMinusInfinite(&lo);
    dateSetPlusInfinite(&hi);
    EXPECT_EQ(cuBeginTxn(sess), 0);
    int rc = cuArchQry(sess, "node1", spec("/home", "/home/user", "/*", fsID), 1, 0, 0, "", 0, lo,
                       hi, lo, hi, "*");
    for (int i = 0; rc == RC_OK && i < 20000; ++i) {
      uint32_t id = 0;
      char hl[8192], ll[512], d[CU_QRY_DESCR_SIZE];
      Attrib attr{};
      ServerAttrib srv{};
      rc = cuGetArchQryResp(sess, &id, hl, ll, &attr, &srv, d, 0, 0);
      if (rc == RC_OK) got.emplace_back(ll, srv.objId);
    }
    return got;
  }
  static std::vector<std::string> namesOf(const std::vector<std::pair<std::string, uint64_t>>& v) {
    std::vector<std::string> n;
    for (const auto& p : v) n.push_back(p.first);
    return n;
  }
  // One list slot per version, in the order given.
  void listOf(const std::vector<std::pair<std::string, uint64_t>>& versions) {
    entries.clear();
    entries.reserve(versions.size());
    names.clear();
    names.reserve(versions.size());
    for (const auto& v : versions) {
      names.push_back(v.first);
      rpDelEntry_t e{};
      e.objId = v.second;
      e.objType = 1;
      e.isActive = 1;
      e.fsID = fsID;
      e.hl = "/home/user";
      e.ll = names.back().c_str();
      e.attrP = &attr;
      e.spec = rs;
      entries.push_back(e);
    }
    slots.clear();
    for (rpDelEntry_t& e : entries) slots.push_back(&e);
    list = rpDelList_t{slots.data(), static_cast<uint32_t>(slots.size())};
  }
  // The number of ids each ObjectSignal the server received named, in order.
  std::vector<size_t> signalSizes() {
    std::ifstream in(dir.file("transcript"));
    std::vector<size_t> lens;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string conn, way, code;
      size_t len = 0;
      s >> conn >> way >> code >> len;
      if (way == "in" && code == "0x50000") lens.push_back(len);
    }
    return lens;
  }

  void* ro = nullptr;
  RestoreSpec_t* rs = nullptr;
  uint32_t fsID = 0;
  Attrib attr{};
  std::vector<std::string> names;
  std::vector<rpDelEntry_t> entries;
  std::vector<rpDelEntry_t*> slots;
  rpDelList_t list{};
  std::vector<Report> reports;
  std::map<std::string, int> answers;  // by file name; others go on
  std::string groupFs;
};

// A batch of five that the server refuses is tried again one object per
// transaction; an object refused again is reported with type 4 and the
// reason, and the rest are deleted. The batch fills the limit exactly, so
// the final end commits an empty transaction.
TEST_F(RpDeleteTest, RefusedDeleteBatchIsRetriedOneObjectPerTransaction) {
  struct Case {
    const char* faults;
    std::vector<int> want;  // report type of /a to /e
    std::vector<std::string> left;
  };
  const Case kCases[] = {
      {"", {91, 91, 91, 91, 91}, {}},
      {"deleteabort 1 41\n", {91, 91, 91, 91, 91}, {}},
      {"deleteabort 1 41 2\n", {4, 91, 91, 91, 91}, {"/a"}},
      {"deleteabort 1 41 0\n", {4, 4, 4, 4, 4}, {"/a", "/b", "/c", "/d", "/e"}},
  };
  const std::vector<std::string> all = {"/a", "/b", "/c", "/d", "/e"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.faults);
    ASSERT_NO_FATAL_FAILURE(removeActive());
    ASSERT_NO_FATAL_FAILURE(restartWith(std::string("txngrouplimit 5\n") + c.faults));
    ASSERT_NO_FATAL_FAILURE(backupAll(all));
    listOf(activeVersions());
    ASSERT_EQ(list.count, 5u);
    reports.clear();
    rs->func = FUNC_BACKUP_DELETE;
    EXPECT_EQ(rpDoBackDel(ro, rs, &list), 0) << server->log();
    std::vector<Report> want;
    for (size_t i = 0; i < all.size(); ++i)
      want.emplace_back(c.want[i], all[i], c.want[i] == 4 ? 41 : 0);
    EXPECT_EQ(reports, want);
    EXPECT_EQ(namesOf(activeVersions()), c.left);
    EXPECT_EQ(static_cast<RestorePrivObject_t*>(ro)->bBusy, 0);
  }
}

// A backup delete whose verb cannot go out (a server without ObjectDel)
// fails with the send's code and reports nothing.
TEST_F(RpDeleteTest, BackupDeleteThatCannotSendFails) {
  ASSERT_NO_FATAL_FAILURE(backupAll({"/a", "/b"}));
  listOf(activeVersions());
  ASSERT_NO_FATAL_FAILURE(restartWith("", {5, 6, 23, 30}));
  rs->func = FUNC_BACKUP_DELETE;
  EXPECT_EQ(rpDoBackDel(ro, rs, &list), RC_NO_CAPABILITY);
  EXPECT_TRUE(reports.empty());
  ASSERT_NO_FATAL_FAILURE(restartWith(""));
  EXPECT_EQ(namesOf(activeVersions()), (std::vector<std::string>{"/a", "/b"}));
}

// Archive delete walks each head and then its hard-link chain, passing over
// skipped entries; a full batch is ended at once and a new one begun.
TEST_F(RpDeleteTest, ArchiveDeleteWalksChainsAndPassesOverSkipped) {
  ASSERT_NO_FATAL_FAILURE(restartWith("txngrouplimit 2\n"));
  ASSERT_NO_FATAL_FAILURE(archiveAll({"/a", "/b", "/c", "/d"}));
  listOf(archiveCopies());
  ASSERT_EQ(list.count, 4u);
  // Slots: a (with b behind it), c skipped, d.
  entries[0].nextLink = &entries[1];
  entries[2].skip = 1;
  slots = {&entries[0], &entries[2], &entries[3]};
  list = rpDelList_t{slots.data(), 3};
  rs->func = FUNC_ARCH_DELETE;
  EXPECT_EQ(rpDoArDel(ro, rs, &list), 0) << server->log();
  EXPECT_EQ(reports, (std::vector<Report>{{35, "/a", 0}, {35, "/b", 0}, {35, "/d", 0}}));
  EXPECT_EQ(namesOf(archiveCopies()), std::vector<std::string>{"/c"});
}

// A retention event over 10,000 copies with a limit above the verb's id
// capacity signals 8,187 ids and then the 1,813 left, each reported once.
TEST_F(RpDeleteTest, RetentionEventSplitsAtTheVerbsIdCapacity) {
  ASSERT_NO_FATAL_FAILURE(restartWith("txngrouplimit 10000\n"));
  std::vector<std::string> many;
  for (int i = 0; i < 10000; ++i) many.push_back("/f" + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(archiveAll(many));
  listOf(archiveCopies());
  ASSERT_EQ(list.count, 10000u);
  rs->func = FUNC_RETENTION_EVENT;
  rs->retentionEventType = SIGNAL_HOLD;
  EXPECT_EQ(rpDoRetentionEvent(ro, rs, &list), 0) << server->log();
  ASSERT_EQ(reports.size(), 10000u);
  for (const Report& r : reports) ASSERT_EQ(std::get<0>(r), RCB_RETENTION_EVENT);
  const std::vector<size_t> lens = signalSizes();
  ASSERT_EQ(lens.size(), 2u);
  // The same verb header, so the lengths differ by the ids alone.
  EXPECT_EQ(lens[0] - 8 * 8187, lens[1] - 8 * 1813);
}

// Expire and group delete: one transaction per object, an answer 0 passes
// an object over, and after a refused object the rest still go; the last
// refusal's reason is the result.
TEST_F(RpDeleteTest, ExpireAndGroupDeleteGoOnAfterARefusalAndReturnItsReason) {
  struct Case {
    int (*op)(void*, RestoreSpec_t*, const rpDelList_t*);
    func_t func;
    int confirmType;
  };
  const Case kCases[] = {
      {rpDoBackExpire, FUNC_EXPIRE, RCB_BACKUP_EXPIRE},
      {rpDoDeleteGroup, FUNC_GROUP_DELETE, RCB_DELETE_GROUP},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.confirmType);
    ASSERT_NO_FATAL_FAILURE(removeActive());
    ASSERT_NO_FATAL_FAILURE(restartWith("deleteabort 2 13\n"));
    ASSERT_NO_FATAL_FAILURE(backupAll({"/a", "/b", "/c", "/d"}));
    listOf(activeVersions());
    ASSERT_EQ(list.count, 4u);
    reports.clear();
    answers = {{"/d", 0}};
    rs->func = c.func;
    rs->fsName = const_cast<char*>("/groupfs");
    attr.cgNum = 6;
    EXPECT_EQ(c.op(ro, rs, &list), 13) << server->log();
    answers.clear();
    const int t = c.confirmType;
    EXPECT_EQ(reports,
              (std::vector<Report>{{t, "/a", 0}, {t, "/b", 0}, {t, "/c", 0}, {t, "/d", 0}}));
    EXPECT_EQ(namesOf(activeVersions()), (std::vector<std::string>{"/b", "/d"}));
    if (c.func == FUNC_GROUP_DELETE) {
      EXPECT_EQ(groupFs, "/groupfs");
    }
  }
  rs->fsName = nullptr;
}

// An empty list, and a restore object that is busy.
TEST_F(RpDeleteTest, EmptyListAndBusyObject) {
  struct Case {
    int (*op)(void*, RestoreSpec_t*, const rpDelList_t*);
    int fromFileList;
    int want;
  };
  const Case kCases[] = {
      {rpDoArDel, 0, 0},       {rpDoBackDel, 0, 0},    {rpDoRetentionEvent, 0, 0},
      {rpDoBackExpire, 0, 2},  {rpDoBackExpire, 1, 0}, {rpDoDeleteGroup, 0, 2},
      {rpDoDeleteGroup, 1, 0},
  };
  rpDelList_t empty{nullptr, 0};
  for (const Case& c : kCases) {
    rs->srcFileSpec->isFileListObj = c.fromFileList;
    EXPECT_EQ(c.op(ro, rs, &empty), c.want) << c.fromFileList;
  }
  rs->srcFileSpec->isFileListObj = 0;
  ASSERT_NO_FATAL_FAILURE(backupAll({"/a"}));
  listOf(activeVersions());
  static_cast<RestorePrivObject_t*>(ro)->bBusy = 1;
  for (const Case& c : kCases) EXPECT_EQ(c.op(ro, rs, &list), RC_RP_BUSY);
  static_cast<RestorePrivObject_t*>(ro)->bBusy = 0;
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(namesOf(activeVersions()), std::vector<std::string>{"/a"});
}

// A delete request that reaches the restore consumer with no operation of
// its own in the table runs on the restore object's list: the versions the
// list holds are gone from the server afterwards, each reported once, and a
// done entry is left alone.
TEST_F(RpDeleteTest, ConsumerRunsDeleteRequestsOnTheRestoreList) {
  struct Case {
    func_t func;
    int reportType;
  };
  const Case kCases[] = {
      {FUNC_BACKUP_DELETE, RCB_BACKUP_DELETE},
      {FUNC_EXPIRE, RCB_BACKUP_EXPIRE},
      {FUNC_GROUP_DELETE, RCB_DELETE_GROUP},
  };
  const rcRequestOps_t prev = rcSetRequestOps(nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.func);
    ASSERT_NO_FATAL_FAILURE(removeActive());
    ASSERT_NO_FATAL_FAILURE(backupAll({"/a", "/b", "/c"}));
    rpDestroyRestList(ro);
    for (const auto& v : activeVersions()) {
      ServerAttrib srv{};
      srv.objId = v.second;
      Attrib a{};
      a.cgNum = 6;  // the copy group the versions were backed up under
      ASSERT_EQ(rpAdd(ro, rs, fsID, "/home", "/home/user", v.first.c_str(), nullptr, 0, 0, nullptr,
                      nullptr, nullptr, &a, &srv, 0),
                0);
    }
    auto* r = static_cast<RestorePrivObject_t*>(ro);
    ASSERT_EQ(r->listCount, 3u);
    static_cast<RestEntry_t**>(r->listP)[1]->done = 1;  // /b
    reports.clear();
    rs->func = c.func;
    rs->bPromptDelete = 0;
    DccRestoreController rc;
    DccRestoreConsumer con(&rc);
    EXPECT_EQ(con.ProcessRequest(ro, rs, 0, 0, 1), 0) << server->log();
    EXPECT_EQ(reports, (std::vector<Report>{{c.reportType, "/a", 0}, {c.reportType, "/c", 0}}));
    EXPECT_EQ(namesOf(activeVersions()), std::vector<std::string>{"/b"});
  }
  // Without a restore object there is no list to delete from: not a success.
  DccRestoreController rc;
  DccRestoreConsumer con(&rc);
  for (func_t f : {FUNC_ARCH_DELETE, FUNC_BACKUP_DELETE, FUNC_EXPIRE, FUNC_GROUP_DELETE,
                   FUNC_RETENTION_EVENT}) {
    rs->func = f;
    EXPECT_EQ(con.ProcessRequest(nullptr, rs, 0, 0, 1), RC_INVALID_PARM) << f;
  }
  rcSetRequestOps(&prev);
}

}  // namespace
}  // namespace srvtest
