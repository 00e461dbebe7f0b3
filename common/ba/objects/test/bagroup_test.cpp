/*
 * Tests the opening, filling, closing and removal of backup groups against a real server process
 * that the fixture starts with a chosen profile. A test drives the group calls through a session
 * and then looks at the result from outside: the rows in the server's database, the verbs in its
 * transcript and the messages on stderr. The fixture keeps one backup specification whose tables
 * and group id carry over from open to close, and newSpec replaces it to act as the next run.
 * Reading the transcript ends the server, so it comes after the last exchange.
 */
#include "common/ba/objects/bagroup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ba/walk/bagroupcalls.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cuqrepos.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/logtestutil.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

namespace {

using testsupport::EngineFixture;

// The enhanced query, rename and transaction end a group needs.
constexpr unsigned kCapRename = 18;
constexpr unsigned kCapEndTxnEnhanced = 23;
// Builds a server profile: the capability bits as 32 hex digits, then further lines such as fault
// settings. With rename false the rename bit stays off, which gives a server that offers no
// rename.
std::string groupProfile(const std::string& extra = "", bool rename = true) {
  std::vector<unsigned> bits = {CAP_BACKQRY_ENHANCED, kCapEndTxnEnhanced};
  if (rename) bits.push_back(kCapRename);
  std::string map;
  {
    unsigned char m[16] = {};
    // Bits count from the high end of each byte: 18 is byte 2, 0x80 >> 2 = 0x20, and 23 is byte 2,
    // 0x80 >> 7 = 0x01. Sixteen bytes hold bits 0 to 127.
    for (unsigned b : bits) m[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last
    // terminator takes the 33rd byte.
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", m[i]);
    map = hex;
  }
  return "funcmap " + map + "\n" + extra;
}

// A stored version copied out of the database, so it stays usable after the statement and the
// connection are closed.
struct Row {
  uint64_t objId;
  std::string hl, ll;
  unsigned objType, state;
  std::string mgmtClass;
};

// Nothing is started in a SetUp: a test calls start() itself, because the profile differs between
// tests and some tests run several servers in turn.
class GroupTest : public ::testing::Test {
 protected:
  // The assertions leave only this function when they fail. newSpec() comes last because the
  // specification points at the two tables made before it.
  void start(const std::string& profile = groupProfile()) {
    ASSERT_EQ(logtest::startMessages(), 0);
    // Noted at once, so that finish() stops the messages even when a later step of start() fails.
    messages = true;
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, profile);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    char node[] = "ENGINENODE";
    stable = new_CorrSTable(node, nullptr, 0, 0, nullptr, 0);
    ctable = new_CorrCTable();
    ASSERT_NE(stable, nullptr);
    ASSERT_NE(ctable, nullptr);
    // A real directory gives the leader believable attributes; the management class and copy group
    // numbers are then set by hand.
    ASSERT_EQ(fioGetAttrib(dirSpec(), &attr, 0), 0);
    attr.mcNum = 1;
    attr.cgNum = 1;
    newSpec();
  }
  void TearDown() override { finish(); }
  // Ends what start() began; a table test starts again after it.
  void finish() {
    // The specification goes before the tables it points at, and the pointers are nulled, so that
    // the call from TearDown after a test's own finish() has nothing left to free twice.
    dropSpec();
    if (ctable) delete_CorrCTable(ctable);
    if (stable) delete_CorrSTable(stable);
    if (dir) fmDeleteFileSpec(dir);
    ctable = nullptr;
    stable = nullptr;
    dir = nullptr;
    fx.reset();
    if (messages) logtest::stopMessages();
    messages = false;
  }
  // Gives spec the id of its file space on the server.
  void fsPrepare(fileSpec_t* fs) { fs->fsID = fx->addFileSpace(fs->fs); }
  fileSpec_t* dirSpec() {
    // Made on first use and kept until finish(), so callers must not delete it.
    if (!dir) dir = fmNewFileSpec("/", fx->dir().path().c_str(), "");
    return dir;
  }
  // A fresh backup specification of group "nightly" in file space /grpfs.
  void newSpec(const char* fs = "/grpfs") {
    // The old tables and names must go before the assignment below overwrites the pointers to
    // them. Nothing is closed on the server, so a group still open there stays open.
    dropSpec();
    spec = baInitDefaultSpec(nullptr, BACKTYPE_GROUP_FULL);
    spec.corrCTable = ctable;
    spec.corrSTable = stable;
    spec.groupTable = new groupTable_t;
    spec.groupTable2 = new groupTable_t;
    spec.groupMgmtClass = 1;
    spec.groupCopyGroup = 1;
    groupSpec = fmNewFileSpec("", "", "");
    baSetGroupFileSpecName(groupSpec, fs, nullptr, "nightly");
    spec.groupSpec = groupSpec;
  }
  // Frees only what newSpec() made. Null members are allowed, which lets a test delete a table
  // itself as long as it nulls the pointer.
  void dropSpec() {
    delete spec.groupTable;
    delete spec.groupTable2;
    spec.groupTable = spec.groupTable2 = nullptr;
    if (groupSpec) fmDeleteFileSpec(groupSpec);
    groupSpec = nullptr;
  }
  // Opens with the current specification; the new leader's id is found in spec.groupId afterwards.
  int open(uint8_t objType = GROUP_OBJ_BASE) {
    return baOpenGroup(fx->session(), &spec, groupSpec, &attr, objType, nullptr, nullptr);
  }
  // The file space comes from the current groupSpec, but the id is a parameter, so that a test can
  // pass one that does not belong to the open group.
  int close(uint64_t id, uint32_t mgmtClass = 1, Attrib* finalAttr = nullptr) {
    return baCloseGroup(fx->session(), groupSpec->fsID, "nightly", "/grpfs", groupSpec->fsCsType,
                        GROUP_OBJ_BASE, mgmtClass, 1, finalAttr, id, nullptr, nullptr);
  }

  // Every backup version the server holds, in id order.
  std::vector<Row> rows() {
    std::vector<Row> out;
    sqlite3* db = nullptr;
    // Read-only, because the running server owns the database; the test only looks.
    if (sqlite3_open_v2(fx->dir().file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
      // SQLite can hand out a handle even when the open fails, and that handle has to be closed
      // too.
      sqlite3_close(db);
      return out;
    }
    // Waits up to 10 seconds for a lock the server may hold, where SQLite would otherwise report
    // busy at once.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT objId, hl, ll, objType, state, mgmtClass FROM versions"
                       " WHERE kind = 0 ORDER BY objId",
                       -1, &st, nullptr);
    // When the statement could not be prepared st is null and the result is empty, which looks the
    // same as a server without versions.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      auto blob = [&](int c) {
        // SQLite gives a null pointer for an empty blob, and a std::string must not be built from
        // that.
        const void* p = sqlite3_column_blob(st, c);
        return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(st, c))
                 : std::string();
      };
      out.push_back({static_cast<uint64_t>(sqlite3_column_int64(st, 0)), blob(1), blob(2),
                     static_cast<unsigned>(sqlite3_column_int(st, 3)),
                     static_cast<unsigned>(sqlite3_column_int(st, 4)), blob(5)});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  // The pointer leads into kept, which the next call replaces. Read what is needed from one row
  // before asking for another; null means that no such version is stored.
  const Row* row(uint64_t id) {
    kept = rows();
    for (const Row& r : kept)
      if (r.objId == id) return &r;
    return nullptr;
  }
  // Asks the database for the pair itself, so the answer does not depend on what the client's
  // tables believe.
  bool member(uint64_t leader, uint64_t id) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(fx->dir().file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM groups WHERE leader = ?1 AND member = ?2", -1, &st,
                       nullptr);
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(leader));
    sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(id));
    const bool found = st && sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return found;
  }
  // The names of the verbs the server received, in order; ends the server.
  std::vector<std::string> verbsIn() {
    // After this the session has no server to talk to, so the call belongs at the end of a test.
    const std::string t = fx->finishTranscript();
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t end; (end = t.find('\n', pos)) != std::string::npos; pos = end + 1) {
      unsigned conn = 0, code = 0, len = 0;
      char dirText[4] = {};
      // A line begins with the connection, the direction, the verb code in hex and the length.
      // Four converted fields mark such a line; others are passed over. The width 3 keeps the
      // direction within its 4 bytes.
      if (sscanf(t.substr(pos, end - pos).c_str(), "%u %3s %x %u:", &conn, dirText, &code, &len) ==
              4 &&
          std::string(dirText) == "in")
        out.push_back(trVerbType(code));
    }
    return out;
  }
  // The verbs received, with their bytes; ends the server.
  struct InVerb {
    // One received verb with its raw bytes, so that a test can check single fields by their
    // offset.
    std::string name;
    std::vector<unsigned char> bytes;
    // Past the end the answer is 0x100, a value no byte can have. A verb that is too short
    // therefore fails the comparison rather than passing by chance.
    unsigned u8(size_t at) const { return at < bytes.size() ? bytes[at] : 0x100; }
    // High byte first: the bytes 0x01 0x02 give 0x0102, or 258.
    unsigned u16(size_t at) const { return u8(at) << 8 | u8(at + 1); }
    uint64_t u64(size_t at) const {
      uint64_t v = 0;
      for (size_t i = 0; i < 8; ++i) v = v << 8 | u8(at + i);
      return v;
    }
  };
  // Picks lines as verbsIn() does and also ends the server, so a test can use only one of the two
  // for a server; names can be taken from this result.
  std::vector<InVerb> verbsWithBytes() {
    const std::string t = fx->finishTranscript();
    std::vector<InVerb> out;
    size_t pos = 0;
    for (size_t end; (end = t.find('\n', pos)) != std::string::npos; pos = end + 1) {
      const std::string line = t.substr(pos, end - pos);
      unsigned conn = 0, code = 0, len = 0;
      char dirText[4] = {};
      if (sscanf(line.c_str(), "%u %3s %x %u:", &conn, dirText, &code, &len) != 4 ||
          std::string(dirText) != "in")
        continue;
      InVerb v{trVerbType(code), {}};
      const size_t hex = line.find(": ");
      // Two digits make a byte, so "000C" gives 0x00 and 0x0C. A single digit left at the end is
      // ignored, and a line without ": " yields no bytes.
      for (size_t i = hex + 2; hex != std::string::npos && i + 1 < line.size(); i += 2)
        v.bytes.push_back(static_cast<unsigned char>(std::stoul(line.substr(i, 2), nullptr, 16)));
      out.push_back(std::move(v));
    }
    return out;
  }
  // Whole names are compared, so "BeginTxn" does not count "BeginTxnEnhanced".
  static size_t count(const std::vector<std::string>& v, const std::string& name) {
    size_t n = 0;
    for (const std::string& s : v) n += s == name;
    return n;
  }
  // Whether want appears in v in order (not necessarily adjacent).
  static bool inOrder(const std::vector<std::string>& v, const std::vector<std::string>& want) {
    // Takes the earliest match for each wanted name. For BackUpd, BeginTxn, EndTxn and the wanted
    // BackUpd, EndTxn, i goes 1, 1, 2 and the answer is true. An empty want is true as well.
    size_t i = 0;
    for (const std::string& s : v)
      if (i < want.size() && s == want[i]) ++i;
    return i == want.size();
  }
  static std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + " ";
    return s;
  }

  std::unique_ptr<EngineFixture> fx;
  logtest::ErrorLogCapture log;
  corrSTable_t* stable = nullptr;
  corrCTable_t* ctable = nullptr;
  fileSpec_t* dir = nullptr;
  // Owned here; spec.groupSpec is only a second pointer to it.
  fileSpec_t* groupSpec = nullptr;
  backupSpec spec{};
  Attrib attr{};
  // Holds the rows that the pointer from row() leads into.
  std::vector<Row> kept;
  bool messages = false;
};

// The path a leader has between open and close. A successful close moves it to "/", so a leader
// found here belongs to a group that was not closed.
constexpr char kTempHl[] = "///KVR_TEMP_GROUP_LEADER/";

TEST_F(GroupTest, OpeningANewGroupCreatesItsLeaderUnderTheTemporaryPath) {
  start();
  ASSERT_EQ(open(), 0) << fx->serverLog();
  EXPECT_NE(spec.groupId, 0u);
  EXPECT_EQ(spec.inGroup, 1);
  EXPECT_EQ(groupSpec->groupObjId, spec.groupId);
  EXPECT_NE(spec.groupFsId, 0u);
  groupEntry_t* e = spec.groupTable->gtFindItem(0, "nightly");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->groupId, spec.groupId);
  // The top group is its own parent in the table, while a subgroup's entry names the top group
  // there.
  EXPECT_EQ(e->parentId, spec.groupId);
  EXPECT_EQ(spec.groupTable2->gtGetNextItem(nullptr), nullptr) << "no previous version";
  const Row* r = row(spec.groupId);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->hl, kTempHl);
  EXPECT_EQ(r->ll, "nightly");
  EXPECT_EQ(r->objType, GROUP_OBJ_BASE);
  // Ends the server, so the database row was read first; the field checks below need only the
  // copied bytes.
  const std::vector<InVerb> in = verbsWithBytes();
  std::vector<std::string> v;
  for (const InVerb& x : in) v.push_back(x.name);
  // Both queries must come before GroupHandler: what is stored under the final name and under the
  // temporary path is known before the new leader is made.
  EXPECT_TRUE(inOrder(v, {"FSAdd", "BeginTxnEnhanced", "BackQryEnhanced3", "BeginTxnEnhanced",
                          "BackQryEnhanced3", "BeginTxnEnhanced", "GroupHandler",
                          "BackInsEnhanced", "EndTxnEnhanced"}))
      << join(v);
  EXPECT_EQ(count(v, "ObjectDel"), 0u);
  // Field offsets of the verbs (from the first header byte).
  constexpr size_t kQryObjType = 20, kQryObjState = 41;
  // Each offset counts from byte 0 of the verb. The action takes two bytes and the leader id
  // eight, high byte first; the id is 0 because the group has no leader yet.
  constexpr size_t kGhAction = 12, kGhGroupType = 14, kGhLeaderId = 16;
  constexpr size_t kInsObjType = 8, kInsYesNo = 42;
  std::vector<const InVerb*> queries;
  for (const InVerb& x : in) {
    if (x.name == "BackQryEnhanced3") queries.push_back(&x);
    if (x.name == "GroupHandler") {
      EXPECT_EQ(x.u16(kGhAction), 1u) << "BEGIN";
      EXPECT_EQ(x.u8(kGhGroupType), 2u) << "PEER";
      EXPECT_EQ(x.u64(kGhLeaderId), 0u);
    }
    if (x.name == "BackInsEnhanced") {
      EXPECT_EQ(x.u8(kInsObjType), GROUP_OBJ_BASE);
      EXPECT_EQ(x.u8(kInsYesNo), 2u);
    }
  }
  // Must hold before queries[0] and queries[1] are used below, as a shorter vector would be read
  // past its end.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0]->u8(kQryObjType), GROUP_OBJ_BASE) << "the final name";
  EXPECT_EQ(queries[0]->u8(kQryObjState), 1u) << "active only";
  EXPECT_EQ(queries[1]->u8(kQryObjType), GROUP_OBJ_ANY_LEADER) << "the temporary path";
  EXPECT_EQ(queries[1]->u8(kQryObjState), 0xFFu) << "any state";
}

TEST_F(GroupTest, OpenRefusesWhatItCannotGroup) {
  start();
  // A differential group needs a previous version: the new leader's id is
  // left for the caller to remove.
  ASSERT_EQ(open(GROUP_OBJ_DIFF), RC_GROUP_NO_BASE);
  ASSERT_NE(spec.groupId, 0u);
  ASSERT_NE(row(spec.groupId), nullptr);
  EXPECT_EQ(row(spec.groupId)->hl, kTempHl);
  EXPECT_EQ(spec.inGroup, 0);
  // The failed open left the leader stored and its id in spec, with inGroup still 0. Removal by
  // that id has to work without a close.
  EXPECT_EQ(GroupRecoveryProcess(fx->session(), spec.groupId), 0);
  EXPECT_EQ(row(spec.groupId), nullptr);

  // Counted after the removal, so the last check of this test starts from a clean number.
  const size_t before = rows().size();
  // The two spellings show that the reserved name is recognised whatever its case.
  for (const char* fs : {"SYSTEM STATE", "System State"}) {
    newSpec(fs);
    EXPECT_EQ(open(), RC_GROUP_SYSTEM_STATE) << fs;
  }
  newSpec("SYSTEM STATE");
  groupSpec->isSystemObject = 1;
  EXPECT_EQ(open(), 0) << "a system-object group may live there";

  newSpec();
  std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)> list(
      new_LinkedList(StandardFreeDestructor, 0), delete_LinkedList);
  // The last argument names a list file that does not exist, which must end the open before
  // anything is stored.
  EXPECT_EQ(baOpenGroup(fx->session(), &spec, groupSpec, &attr, GROUP_OBJ_BASE, list.get(),
                        fx->dir().file("nolist").c_str()),
            RC_NOT_FOUND);
  // The one row more comes from the system-object group; the refused opens and the one with the
  // missing list add none.
  EXPECT_EQ(rows().size(), before + 1) << "only the system-object group's leader was stored";
}

TEST_F(GroupTest, TheNextOpenRemovesALeaderAKilledRunLeft) {
  start();
  ASSERT_EQ(open(), 0);
  const uint64_t leftover = spec.groupId;
  // Stands in for the killed run: the client forgets its group while the server keeps the leader
  // under the temporary path.
  newSpec();
  // The capture begins after the first open, so the messages found can only come from the second.
  testing::internal::CaptureStderr();
  ASSERT_EQ(open(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("QBS1959I"), std::string::npos) << err;
  EXPECT_NE(err.find("nightly"), std::string::npos) << err;
  // The message shows the id behind "0-", so a leftover with id 7 is looked for as "0-7".
  EXPECT_NE(err.find("0-" + std::to_string(leftover)), std::string::npos) << err;
  EXPECT_EQ(row(leftover), nullptr);
  EXPECT_NE(spec.groupId, leftover);
  ASSERT_NE(row(spec.groupId), nullptr);
  const std::vector<std::string> v = verbsIn();
  // The leftover is deleted in a transaction of its own that ends before the new group begins.
  EXPECT_TRUE(inOrder(v, {"BackQryEnhanced3", "BeginTxn", "ObjectDel", "EndTxn", "GroupHandler",
                          "BackInsEnhanced"}))
      << join(v);
}

TEST_F(GroupTest, AFailedRemovalOfALeftoverIsReportedAndTheOpenGoesOn) {
  // The profile makes the server refuse the deletion of the leftover.
  start(groupProfile("deleteabort 1 5\n"));
  ASSERT_EQ(open(), 0);
  const uint64_t leftover = spec.groupId;
  newSpec();
  testing::internal::CaptureStderr();
  EXPECT_EQ(open(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("QBS1959I"), std::string::npos) << err;
  EXPECT_NE(err.find("QBS1974W"), std::string::npos) << err;
  // Both leaders are stored now: the old one could not be removed, and the new one was made all
  // the same.
  EXPECT_NE(row(leftover), nullptr);
  EXPECT_NE(row(spec.groupId), nullptr);
}

TEST_F(GroupTest, AMemberFileSpaceFindsOrCreatesItsSubgroupOnce) {
  start();
  ASSERT_EQ(open(), 0);
  fileSpec_t* home = fmNewFileSpec("/grpfs", "", "/home");
  Attrib a = attr;
  ASSERT_EQ(spec.groupTable->gtCheckAddGroup(fx->session(), &spec, home, &a), 0)
      << fx->serverLog();
  // The table drops the leading slash of "/home", so the key to look for is "home".
  groupEntry_t* e = spec.groupTable->gtFindItem(0, "home");
  ASSERT_NE(e, nullptr);
  const uint64_t sub = e->groupId;
  EXPECT_EQ(e->parentId, spec.groupId);
  EXPECT_EQ(home->groupObjId, sub);
  EXPECT_EQ(home->parentGroupObjId, spec.groupId);
  ASSERT_NE(row(sub), nullptr);
  EXPECT_EQ(row(sub)->objType, GROUP_OBJ_DIRECTORY);
  EXPECT_EQ(row(sub)->ll, "home");
  // The subgroup needs more than a parent id in the client's table: the server must list it as a
  // member of the top group.
  EXPECT_TRUE(member(spec.groupId, sub));
  const size_t stored = rows().size();

  // The same name again: the table's entry, nothing asked.
  fileSpec_t* again = fmNewFileSpec("/grpfs", "", "/home");
  spec.fileSpec = again;
  ASSERT_EQ(spec.groupTable->gtCheckAddGroup(fx->session(), &spec, again, &a), 0);
  EXPECT_EQ(again->groupObjId, sub);
  EXPECT_EQ(rows().size(), stored);
  // The specification must not keep pointing at again, which is deleted further down.
  spec.fileSpec = nullptr;

  // Two producers meeting one new file space: one subgroup.
  auto producer = [&](fileSpec_t* fs) {
    // Each thread gets its own attributes, because the call takes them through a pointer that is
    // not const; the session, the specification and the table are shared on purpose.
    Attrib mine = attr;
    EXPECT_EQ(spec.groupTable->gtCheckAddGroup(fx->session(), &spec, fs, &mine), 0);
  };
  fileSpec_t* u1 = fmNewFileSpec("/grpfs", "", "/usr");
  fileSpec_t* u2 = fmNewFileSpec("/grpfs", "", "/usr");
  std::thread t1(producer, u1), t2(producer, u2);
  t1.join();
  t2.join();
  // Whichever thread comes second must find the first one's entry: two calls, one new row.
  EXPECT_EQ(rows().size(), stored + 1);
  EXPECT_NE(spec.groupTable->gtFindItem(0, "usr"), nullptr);
  for (fileSpec_t* f : {home, again, u1, u2}) fmDeleteFileSpec(f);
  const std::vector<std::string> v = verbsIn();
  // Five in all: the open sends one, and a new subgroup sends two, its creation and its assignment
  // to the parent. The repeated "/home" and the second "/usr" send none.
  EXPECT_EQ(count(v, "GroupHandler"), 1u /*open*/ + 2u /*home*/ + 2u /*usr*/) << join(v);
  EXPECT_EQ(count(v, "BackQryGroups"), 2u) << join(v);
}

TEST_F(GroupTest, CloseChecksRebindsAndRenamesTheLeader) {
  start();
  // A first backup of the group: no version under the final name, no rebind.
  ASSERT_EQ(open(), 0);
  const uint64_t first = spec.groupId;
  // An id that is not the temporary leader's must be refused before any rename, so the real leader
  // can still be closed afterwards.
  EXPECT_EQ(close(first + 1000), RC_GROUP_FILES_CHANGED) << "another group's temporary leader";
  EXPECT_EQ(row(first)->hl, kTempHl);
  ASSERT_EQ(close(first), 0) << fx->serverLog();
  ASSERT_NE(row(first), nullptr);
  EXPECT_EQ(row(first)->hl, "/");
  EXPECT_EQ(row(first)->ll, "nightly");
  EXPECT_EQ(row(first)->state, 1u);

  // The second, closed under another class: rebind, then the rename merges
  // with the first, which becomes inactive.
  newSpec();
  ASSERT_EQ(open(), 0);
  const uint64_t second = spec.groupId;
  // Class 2 differs from the class 1 of the first backup, and this is what makes the close rebind.
  ASSERT_EQ(close(second, 2), 0) << fx->serverLog();
  EXPECT_EQ(row(second)->hl, "/");
  EXPECT_EQ(row(second)->state, 1u);
  EXPECT_EQ(row(first)->state, 2u);
  // The rebind reaches the version already stored under the final name, so the older one carries
  // the new class too.
  EXPECT_EQ(row(first)->mgmtClass, "2");
  const std::vector<std::string> v = verbsIn();
  // Three closes were tried. The refused one sends neither verb, the first good one only a rename,
  // the second good one a rebind followed by a rename.
  EXPECT_EQ(count(v, "BackRebind"), 1u) << join(v);
  EXPECT_EQ(count(v, "BackRenameEnhanced"), 2u) << "none for the wrong id: " << join(v);
  EXPECT_TRUE(inOrder(v, {"BackRenameEnhanced", "BackRebind", "BackRenameEnhanced"})) << join(v);
}

TEST_F(GroupTest, ARefusedOrFailedRenameIsTheCloseResult) {
  struct Case {
    const char* what;
    std::string profile;
    int want;
    // Does double duty: it says whether message QBS1975E is expected and whether the close is
    // given final attributes.
    bool refusedMessage;
  } const kCases[] = {
      {"voted down", groupProfile("verbabort BackRenameEnhanced 41\n"), 41, true},
      {"cannot be sent", groupProfile("", false), RC_NO_CAPABILITY, false},
  };
  for (const Case& c : kCases) {
    start(c.profile);
    ASSERT_EQ(open(), 0) << c.what;
    Attrib finalAttr = attr;
    testing::internal::CaptureStderr();
    // With and without final attributes the failure is what the close says.
    EXPECT_EQ(close(spec.groupId, 1, c.refusedMessage ? &finalAttr : nullptr), c.want) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("QBS1975E") != std::string::npos, c.refusedMessage) << c.what << err;
    EXPECT_EQ(row(spec.groupId)->hl, kTempHl) << c.what << ": the leader stays temporary";
    const std::vector<std::string> v = verbsIn();
    // Final attributes must not be sent after a rename that failed, even in the case that supplies
    // them.
    EXPECT_EQ(count(v, "BackUpd"), 0u) << c.what << ": " << join(v);
    // The next case needs a server with another profile, and start() expects the old one to be
    // gone.
    finish();
  }
}

TEST_F(GroupTest, TheOpenLeaderAndTheClosedOneTakeNewAttributes) {
  start();
  ASSERT_EQ(open(), 0);
  Attrib during = attr;
  // Sizes unlike the directory's own make both updates real changes; the test checks the verbs,
  // not the stored sizes.
  during.size = 777;
  // While the group is open its leader is the temporary one.
  EXPECT_EQ(spec.groupTable->gtUpdateGroupAttr(fx->session(), GROUP_OBJ_BASE, &spec, groupSpec,
                                               &during),
            0)
      << fx->serverLog();
  Attrib finalAttr = attr;
  finalAttr.size = 12345;
  ASSERT_EQ(close(spec.groupId, 1, &finalAttr), 0) << fx->serverLog();
  const std::vector<std::string> v = verbsIn();
  // The first BackUpd is the update during the open group. The second belongs to the close and has
  // its own transaction after the rename.
  EXPECT_TRUE(inOrder(v, {"BackUpd", "EndTxn", "BackRenameEnhanced", "EndTxn", "BeginTxn",
                          "BackUpd", "EndTxn"}))
      << join(v);
}

TEST_F(GroupTest, OpenWithoutUsableTablesAsksTheServerNothing) {
  start();
  delete spec.groupTable2;
  // Nulled because dropSpec() deletes this pointer again at the end.
  spec.groupTable2 = nullptr;
  const size_t before = rows().size();
  // The missing table is noticed before the first exchange, so no leader is left on the server.
  EXPECT_EQ(open(), RC_NO_MEMORY);
  EXPECT_EQ(rows().size(), before);
}

TEST_F(GroupTest, AssignmentsTheServerVotesDownReturnItsReason) {
  struct Case {
    const char* what;
    const char* fault;
    bool viaCreate;
    // For the creating cases only a mark: a value other than 0 asks for a parent to be made, and
    // its real id replaces the number.
    uint64_t parent;
    int want;
  } const kCases[] = {
      // The leader's own BEGIN is the first transaction carrying the verb.
      // Transactions carrying the verb: the parent's BEGIN, the leader's
      // BEGIN, its assignment.
      {"create with a parent", "verbabort GroupHandler 9 3\n", true, 1, 9},
      {"create without a parent", "verbabort GroupHandler 9 2\n", true, 0, 0},
      {"assign", "verbabort GroupHandler 12 1\n", false, 0, 12},
  };
  for (const Case& c : kCases) {
    start(groupProfile(c.fault));
    fileSpec_t* leader = fmNewFileSpec("/grpfs", "/db", "/part");
    fsPrepare(leader);
    uint64_t parent = c.parent;
    int rc;
    if (c.viaCreate) {
      uint64_t top = 0;
      if (parent != 0) {
        fileSpec_t* p = fmNewFileSpec("/grpfs", "/db", "/top");
        fsPrepare(p);
        ASSERT_EQ(baCreateGroupLeader(fx->session(), p, &attr, 0, &top, GROUP_OBJ_BASE), 0);
        fmDeleteFileSpec(p);
        parent = top;
      }
      uint64_t id = 0;
      rc = baCreateGroupLeader(fx->session(), leader, &attr, parent, &id, GROUP_OBJ_DIRECTORY);
    } else {
      // These ids need not exist, because the fault votes down the first assignment whatever it
      // names.
      uint64_t group = 5, m = 6;
      // No item destructor, since the list holds the address of the local m.
      std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)> ids(new_LinkedList(nullptr, 0),
                                                                delete_LinkedList);
      ids->llInsertAtBottom(ids.get(), &m);
      rc = baAssignMembersToGroup(fx->session(), GROUP_TYPE_PEER, &group, ids.get());
    }
    EXPECT_EQ(rc, c.want) << c.what;
    fmDeleteFileSpec(leader);
    const std::vector<std::string> v = verbsIn();
    if (c.viaCreate && c.parent == 0) {
      EXPECT_EQ(count(v, "GroupHandler"), 1u) << c.what << ": no assignment " << join(v);
    }
    finish();
  }
}

TEST_F(GroupTest, TheWalkFindsFileSpaceGroupsAndMovesMembersThroughItsCalls) {
  start();
  ASSERT_EQ(open(), 0);
  // The walk names a member file space's subgroup "/" + its name.
  fileSpec_t* home = fmNewFileSpec("/grpfs", "", "//home");
  Attrib a = attr;
  // Puts the group functions into a table shared by the whole process, through which the walk
  // reaches them. The removal at the end keeps them from staying in place for later tests.
  baInstallGroupCalls();
  const baGroupCalls* g = baGetGroupCalls();
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->checkAddGroup(fx->session(), &spec, home, &a), 0) << fx->serverLog();
  const uint64_t sub = home->groupObjId;
  ASSERT_NE(sub, 0u);
  EXPECT_TRUE(member(spec.groupId, sub));
  fmDeleteFileSpec(home);
  struct Case {
    const char* fs;
    bool found;
  } const kCases[] = {{"/home", true}, {"/usr", false}};
  for (const Case& c : kCases) {
    fileSpec_t* f = fmNewFileSpec(c.fs, "/dir", "/file");
    uint64_t id = 0;
    // The lookup goes by file space name alone; the directory and file parts have no entry of
    // their own. For "/usr", which was not added, the answer is false and id is not looked at.
    EXPECT_EQ(g->groupIdOf(spec.groupTable, f, &id), c.found) << c.fs;
    if (c.found) {
      EXPECT_EQ(id, sub) << c.fs;
    }
    fmDeleteFileSpec(f);
  }
  const uint64_t object = spec.groupId;  // any stored version will do as a member
  EXPECT_EQ(g->assign(fx->session(), sub, object), 0);
  EXPECT_TRUE(member(sub, object));
  EXPECT_EQ(g->remove(fx->session(), sub, object), 0);
  EXPECT_FALSE(member(sub, object));
  baRemoveGroupCalls();
  EXPECT_EQ(baGetGroupCalls(), nullptr);
}

// A group backed up once with subgroups home (holding one object) and usr.
class GroupHistoryTest : public GroupTest {
 protected:
  // Leaves a closed group on the server with two subgroups that differ on purpose: home has a
  // member and usr has none. The tests use that difference to see who counts as a leader.
  void backUpOnce() {
    start();
    ASSERT_EQ(open(), 0);
    group = spec.groupId;
    for (const char* fs : {"/home", "/usr"}) {
      fileSpec_t* f = fmNewFileSpec("/grpfs", "", fs);
      Attrib a = attr;
      ASSERT_EQ(spec.groupTable->gtCheckAddGroup(fx->session(), &spec, f, &a), 0);
      fmDeleteFileSpec(f);
    }
    // Read before the next newSpec(), which deletes the table these entries live in.
    home = spec.groupTable->gtFindItem(0, "home")->groupId;
    usr = spec.groupTable->gtFindItem(0, "usr")->groupId;
    uint64_t object = group;  // any stored version will do as a member
    // The list only borrows the address of object, so it gets no destructor for its items.
    std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)> ids(new_LinkedList(nullptr, 0),
                                                              delete_LinkedList);
    ids->llInsertAtBottom(ids.get(), &object);
    ASSERT_EQ(baAssignMembersToGroup(fx->session(), GROUP_TYPE_PEER, &home, ids.get()), 0);
    ASSERT_EQ(close(group), 0);
  }
  LinkedList_t* newMembers() {
    // Frees the previous list with its members, so pointers taken from an earlier listing end
    // here.
    members.reset(new_LinkedList(rpFreeGroupMember, 0));
    return members.get();
  }
  // Names in list order, so a comparison checks the order of the answers as well.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (llNode_t* n = members->head; n != nullptr; n = n->next)
      out.push_back(static_cast<groupMember_t*>(n->data)->name);
    return out;
  }
  // Gives the version id a path of n bytes behind the server's back.
  void longPath(uint64_t id, size_t n) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(fx->dir().file("srv/inventory.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "UPDATE versions SET hl = ?1 WHERE objId = ?2", -1, &st, nullptr);
    // With the two slashes the path is n + 2 bytes long.
    const std::string hl = "/" + std::string(n, 'z') + "/";
    // SQLite makes its own copy of the bytes, and they are bound as a blob, the form in which
    // rows() reads them back.
    sqlite3_bind_blob(st, 1, hl.data(), static_cast<int>(hl.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(id));
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }

  uint64_t group = 0, home = 0, usr = 0;
  // Starts empty; names() reads through it and therefore needs newMembers() first.
  std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)> members{nullptr, delete_LinkedList};
};

TEST_F(GroupHistoryTest, TheNextOpenTakesThePreviousSubgroupsIntoThePriorTable) {
  backUpOnce();
  // A differential group now has its base.
  newSpec();
  // The same call fails with RC_GROUP_NO_BASE when there is no earlier backup; the closed group
  // serves as the base.
  ASSERT_EQ(open(GROUP_OBJ_DIFF), 0) << fx->serverLog();
  // The prior table keeps the names as the server gives them.
  groupEntry_t* e = spec.groupTable2->gtFindItem(0, "/home");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->groupId, home);
  EXPECT_EQ(e->parentId, group);
  // A group without members is not taken over as a prior subgroup, although it is stored as a
  // directory leader.
  EXPECT_EQ(spec.groupTable2->gtFindItem(0, "/usr"), nullptr) << "usr leads nothing";
}

TEST_F(GroupHistoryTest, ListingMembersKeepsWhatWasReadAndReportsABrokenStream) {
  backUpOnce();
  const char* node = EngineFixture::kNode;
  const uint32_t fsID = groupSpec->fsID;
  ASSERT_EQ(baQueryGroupLeaders(fx->session(), node, "", fsID, group, 0, 1, GROUP_OBJ_ANY,
                                newMembers(), 0, 0), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"/home", "/usr"}));
  // Valid only until the next newMembers() call below, so all checks on it stand before that.
  auto* first = static_cast<groupMember_t*>(members->head->data);
  EXPECT_EQ(first->objId, home);
  EXPECT_EQ(first->groupId, group);
  EXPECT_EQ(first->isGroupLeader, 1);
  ASSERT_NE(first->srvAttr, nullptr);
  EXPECT_EQ(first->srvAttr->objId, home);
  ASSERT_NE(first->attr, nullptr);
  // The argument after the list is 1 now and keeps only members that lead a group themselves, so
  // usr drops out.
  ASSERT_EQ(baQueryGroupLeaders(fx->session(), node, "", fsID, group, 0, 1, GROUP_OBJ_ANY,
                                newMembers(), 1, 0), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"/home"})) << "leaders only";
  ASSERT_EQ(baQueryGroupLeaders(fx->session(), node, "", fsID, usr, 0, 1, GROUP_OBJ_ANY,
                                newMembers(), 0, 0), 0) << "a group without members";
  EXPECT_TRUE(names().empty());

  // A reply the client cannot take ends the listing with its code, not 0,
  // so no truncated table passes for the whole group.
  longPath(usr, CU_QRY_HL_SIZE + 100);
  EXPECT_EQ(baQueryGroupLeaders(fx->session(), node, "", fsID, group, 0, 1, GROUP_OBJ_ANY,
                                newMembers(), 0, 0), RC_SESSION_FAILURE);
  // Home was read before the reply that broke the listing and stays in the list; the result code
  // is what tells the caller that the list is incomplete.
  EXPECT_EQ(names(), (std::vector<std::string>{"/home"}));
}

TEST_F(GroupHistoryTest, ClosingARequestListSkipsAFileSpaceItDoesNotKnow) {
  start();
  ASSERT_EQ(open(), 0);
  // Fetched after the open, so that the table of file spaces already contains "/grpfs".
  ASSERT_EQ(stable->ctGetTable(fx->session(), stable), 0);
  std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)> list(
      new_LinkedList([](void* r) { DeleteGroupReqEntry(static_cast<groupRequest_t*>(r)); }, 0),
      delete_LinkedList);
  char known[] = "/grpfs", unknown[] = "/nofs";
  // Both requests are made from one specification and differ only in the file space name. The
  // unknown one goes in first, so that the known one gives the last result.
  spec.virtualFsName = unknown;
  ASSERT_EQ(InsertGroupReqEntry(&spec, list.get()), 0);
  spec.virtualFsName = known;
  ASSERT_EQ(InsertGroupReqEntry(&spec, list.get()), 0);
  EXPECT_EQ(DoCloseGroup(fx->session(), list.get()), 0) << "the last request closed";
  EXPECT_EQ(row(spec.groupId)->hl, "/");
  // With the known request gone, the unknown file space is the last one, and its code 124 becomes
  // the result.
  list->llDeleteItem(list.get(), list->tail);
  EXPECT_EQ(DoCloseGroup(fx->session(), list.get()), 124);
  // Works although the remaining request names an unknown file space, because the removal needs
  // only the group id.
  EXPECT_EQ(DoRemoveGroup(fx->session(), list.get()), 0);
  EXPECT_EQ(row(spec.groupId), nullptr) << "removed by id";
}

}  // namespace
