// Database group trees against the stand-in server (created through the
// group functions, read back level by level), and the filters and walkers
// on the in-memory list.
#include "common/ba/objects/dbgroup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/logtestutil.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

using testsupport::EngineFixture;
using ListPtr = std::unique_ptr<LinkedList_t, void (*)(LinkedList_t*)>;

// The year is stored high byte first: 2026 is 0x07EA, so year[0] gets 0x07 and year[1] gets 0xEA.
// Value-initialising d leaves minutes and seconds at zero, and the default hour is 12, which is
// why a backup of 1 March 2026 reads back under the name 20260301120000.
nfDate at(int year, int mon, int day, int hour = 12) {
  nfDate d{};
  d.year[0] = static_cast<uint8_t>(year >> 8);
  d.year[1] = static_cast<uint8_t>(year);
  d.mon = static_cast<uint8_t>(mon);
  d.day = static_cast<uint8_t>(day);
  d.hour = static_cast<uint8_t>(hour);
  return d;
}

// Passed as the point in time, this value means that no point in time was asked for. The builder
// then returns backups by state alone, and FilterPitDate only sorts.
nfDate lowest() {
  nfDate d;
  dateSetMinusInfinite(&d);
  return d;
}

// Group type 2 queries list every member; the enhanced query and the
// enhanced transaction end the group functions need.
std::string dbProfile() { return "funcmap " + testsupport::funcMapHex({15, 18, 23, 29}) + "\n"; }

// Gives each test its own server process, session and pair of tables, so object counts and names
// cannot leak from one test to another. Tests store trees with backup() or the group functions and
// read them back with build().
class DbGroupTest : public ::testing::Test {
 protected:
  // Messages are started before the engine fixture, and TearDown stops them after it. A failed
  // ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, dbProfile());
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    char node[] = "ENGINENODE";
    stable = new_CorrSTable(node, nullptr, 0, 0, nullptr, 0);
    ctable = new_CorrCTable();
    ASSERT_NE(stable, nullptr);
    ASSERT_NE(ctable, nullptr);
  }
  // googletest calls this even when SetUp stopped early, so either table can still be null here.
  // The tables go before the fixture, in reverse order of creation.
  void TearDown() override {
    if (ctable) delete_CorrCTable(ctable);
    if (stable) delete_CorrSTable(stable);
    fx.reset();
    logtest::stopMessages();
  }

  // Describes one host of a tree for backup(). With containers set, each partition also gets a
  // container named after it, so p1 is paired with c_p1.
  struct Host {
    std::string name;
    std::vector<std::string> partitions;
    bool containers = false;
  };
  // One database backup of "inst"/"sales" at when, made and closed as the
  // database plug-in does: its leader id.
  uint64_t backup(uint8_t location, const nfDate& when, const std::vector<Host>& hosts,
                  uint16_t stateFlags = 0, uint32_t backupType = QD9_BACKUP_FULL) {
    int rc = 0;
    qd9DatabaseGroupQuery_t* rec =
        qd9GroupCreateDatabaseQueryEntry("sales", "inst", "sales", location, &when, &rc);
    EXPECT_NE(rec, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so the null case needs its own
    // return after the EXPECT.
    if (!rec) return 0;
    rec->backupType = backupType;
    rec->size = 1000;
    // Each level's list is made with the destructor for its own kind of entry: hosts here,
    // partitions below. A list given the wrong destructor would treat its entries as the wrong
    // type.
    rec->hosts = new_LinkedList(qd9HostListDestructor, 0);
    for (const Host& h : hosts) {
      qd9HostGroupQuery_t* hr = qd9GroupCreateHostQueryEntry(h.name.c_str(), &rc);
      hr->size = 100;
      hr->partitions = new_LinkedList(qd9PartitionListDestructor, 0);
      for (const std::string& p : h.partitions)
        hr->partitions->llInsertAtBottom(
            hr->partitions, qd9GroupCreatePartitionQueryEntry(
                                p.c_str(), h.containers ? ("c_" + p).c_str() : nullptr, &rc));
      rec->hosts->llInsertAtBottom(rec->hosts, hr);
    }
    // Both start out empty and are output of the create call, which must fill in the file space
    // name with its leading slash and a non-zero id.
    char fsName[FS_NAME_MAX + 1] = "";
    uint32_t fsID = 0;
    qd9BackupStateInfo_t info{};
    EXPECT_EQ(qd9GroupCreateGroups(rec, fsName, ctable, stable, &fsID, 1, 1, stateFlags, &info,
                                   fx->session()),
              0);
    EXPECT_STREQ(fsName, "/sales");
    EXPECT_NE(fsID, 0u);
    // Closing follows creation on the same record and works on the groups just made.
    // CreateGroupsMakesOneLeaderPerLevel checks the database leader's name as it stands after this
    // step.
    EXPECT_EQ(qd9GroupCloseGroups(rec, stable, 1, 1, fx->session()), 0);
    // The id has to be copied out before the next line destroys the record that holds it.
    const uint64_t id = rec->groupId;
    qd9DbListDestructor(rec);
    return id;
  }

  // The tree of "sales" as the builder reads it.
  int build(LinkedList_t** out, uint8_t state, int withHosts, nfDate pit,
            const char* host = nullptr, const char* part = nullptr, uint8_t dest = 0) {
    *out = nullptr;
    // The builder takes non-const char pointers, hence a writable array for the name and the casts
    // for the two filters. A null filter means no restriction at that level.
    char db[] = "sales";
    return qd9GroupBuildQueryList(db, const_cast<char*>(host), const_cast<char*>(part),
                                  fx->session(), state, withHosts, &pit, dest, stable, out, 0,
                                  nullptr);
  }

  std::unique_ptr<EngineFixture> fx;
  corrSTable_t* stable = nullptr;
  corrCTable_t* ctable = nullptr;
};

// Flattens a list into typed pointers in list order. Passing null to llGetNextItem yields the
// first node, and a null list gives an empty vector, so callers may pass what a failed build left
// behind. The pointers are borrowed and are valid only while the list keeps its entries; T is not
// checked against what the list holds.
template <typename T>
std::vector<T*> items(LinkedList_t* list) {
  std::vector<T*> out;
  for (llNode_t* n = list ? list->llGetNextItem(list, nullptr) : nullptr; n;
       n = list->llGetNextItem(list, n))
    out.push_back(static_cast<T*>(n->data));
  return out;
}

// Stores one backup with two hosts of two partitions each, then checks every level of the tree
// that the builder returns, including fields that come from the separate backup-state object.
TEST_F(DbGroupTest, TreeReadsBackLevelByLevel) {
  backup(QD9_LOC_LOCAL, at(2026, 3, 1),
         {{"hostA", {"NODE0000", "NODE0001"}}, {"hostB", {"NODE0002", "NODE0003"}}}, 0x0001);
  LinkedList_t* raw = nullptr;
  ASSERT_EQ(build(&raw, CU_STATE_ACTIVE, 1, lowest()), 0);
  // The list is wrapped as soon as it is returned, so a later ASSERT that leaves the test still
  // frees it. A null raw pointer is fine too, since unique_ptr does not call its deleter on null.
  ListPtr list(raw, delete_LinkedList);
  auto dbs = items<qd9DatabaseGroupQuery_t>(list.get());
  ASSERT_EQ(dbs.size(), 1u);
  EXPECT_STREQ(dbs[0]->databaseName, "sales");
  EXPECT_STREQ(dbs[0]->instance, "inst");
  EXPECT_STREQ(dbs[0]->database, "sales");
  EXPECT_STREQ(dbs[0]->locationText, "LOCAL");
  EXPECT_EQ(dbs[0]->location, QD9_LOC_LOCAL);
  EXPECT_EQ(dbs[0]->size, 1000u);
  EXPECT_EQ(dbs[0]->state, 1);
  // The cast binds the temporary date to a const reference so that its address can be taken; it
  // lives until the end of the comparison.
  EXPECT_EQ(dateCmp(&dbs[0]->backupDate, &(const nfDate&)at(2026, 3, 1)), 0);
  // The backup-state object is found among the members and gives the flags.
  EXPECT_STREQ(dbs[0]->backupStatePath, "/BACKUP_STATE/LOCAL");
  EXPECT_STREQ(dbs[0]->backupStateName, "/20260301120000");
  // The value is the stateFlags argument given to backup() above, so it made the round trip
  // through the server.
  EXPECT_EQ(dbs[0]->backupStateFlags, 0x0001);
  EXPECT_NE(dbs[0]->backupStateObjId, 0u);
  auto hosts = items<qd9HostGroupQuery_t>(dbs[0]->hosts);
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_STREQ(hosts[0]->hostName, "hostA");
  EXPECT_STREQ(hosts[1]->hostName, "hostB");
  EXPECT_EQ(hosts[0]->size, 100u);
  auto parts = items<qd9PartitionGroupQuery_t>(hosts[1]->partitions);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_STREQ(parts[0]->partitionName, "NODE0002");
  EXPECT_STREQ(parts[1]->partitionName, "NODE0003");
  // A partition read from the server has an object list that exists but is empty, so callers can
  // walk it without a null check.
  EXPECT_TRUE(parts[0]->objects != nullptr && parts[0]->objects->llIsEmpty(parts[0]->objects));
}

TEST_F(DbGroupTest, CreateGroupsMakesOneLeaderPerLevel) {
  const size_t before = fx->storedObjects().size();
  backup(QD9_LOC_SERVER, at(2026, 3, 1), {{"h1", {"p1", "p2"}}, {"h2", {"p3", "p4"}}});
  const size_t plain = fx->storedObjects().size() - before;
  // One backup-state object, one database leader, two host leaders and four partition leaders make
  // 8.
  EXPECT_EQ(plain, 1u + 1u + 2u + 4u);
  backup(QD9_LOC_SERVER, at(2026, 3, 2), {{"h1", {"p1", "p2"}, true}, {"h2", {"p3", "p4"}, true}});
  // The same tree with containers adds one object per partition, 12 in total. Objects from before
  // the test and from the first backup are subtracted first.
  EXPECT_EQ(fx->storedObjects().size() - before - plain, 1u + 1u + 2u + 4u + 4u);
  bool container = false, closed = false;
  for (const testsupport::StoredObject& o : fx->storedObjects()) {
    // A container object's name joins the partition and its container, while the database leader's
    // name ends in the location, which is KVR for the server.
    if (o.objType == QD9_OBJ_LOCAL_CONTAINER && o.hl + o.ll == "/p1/c_p1") container = true;
    if (o.objType == QD9_OBJ_GROUP_BASE && o.hl + o.ll == "/inst/sales/KVR") closed = true;
  }
  EXPECT_TRUE(container);
  EXPECT_TRUE(closed) << "the database leader carries its final name";
}

// Two backups per location, in January and February, are queried with different points in time.
// The February ones make the January ones inactive, yet the third case asks for the active state
// with 20 January and still expects January: a point in time also reaches inactive backups.
TEST_F(DbGroupTest, PointInTimeKeepsOneBackupPerLocation) {
  const std::vector<Host> tree = {{"h1", {"NODE0000"}}};
  backup(QD9_LOC_LOCAL, at(2026, 1, 10), tree);
  backup(QD9_LOC_SERVER, at(2026, 1, 11), tree);
  backup(QD9_LOC_LOCAL, at(2026, 2, 10), tree);
  backup(QD9_LOC_SERVER, at(2026, 2, 11), tree);
  struct Case {
    const char* what;
    nfDate pit;
    uint8_t state;
    int withHosts;
    int rc;
    // The month is enough to tell the two generations apart. In the first case {2, 2, 1, 1} stands
    // for 11 February, 10 February, 11 January and 10 January.
    std::vector<int> months;  // of the records left, in list order
  } const kCases[] = {
      {"no point in time, both states: all, newest first", lowest(), CU_STATE_ANY, 1, 0,
       {2, 2, 1, 1}},
      {"no point in time, active only", lowest(), CU_STATE_ACTIVE, 1, 0, {2, 2}},
      {"between the backups: the older of each location", at(2026, 1, 20), CU_STATE_ACTIVE, 1, 0,
       {1, 1}},
      {"after all: the newest of each location", at(2026, 3, 1), CU_STATE_ACTIVE, 1, 0, {2, 2}},
      {"earlier than all, with hosts", at(2025, 12, 1), CU_STATE_ACTIVE, 1, 2, {}},
      {"earlier than all, database level only", at(2025, 12, 1), CU_STATE_ACTIVE, 0, 0, {}},
  };
  // The last two cases both leave no records, but the return code differs: 2 when hosts were
  // requested, 0 when only the database level was.
  for (const Case& c : kCases) {
    LinkedList_t* raw = nullptr;
    EXPECT_EQ(build(&raw, c.state, c.withHosts, c.pit), c.rc) << c.what;
    ListPtr list(raw, delete_LinkedList);
    std::vector<int> months;
    for (auto* r : items<qd9DatabaseGroupQuery_t>(list.get())) months.push_back(r->backupDate.mon);
    EXPECT_EQ(months, c.months) << c.what;
  }
}

// A return code of 2 means that nothing matched, which is not the same as an empty list: a host
// filter without a match still leaves the database record in the list.
TEST_F(DbGroupTest, FiltersThatMatchNothingGiveTwo) {
  backup(QD9_LOC_LOCAL, at(2026, 3, 1), {{"hostA", {"NODE0000"}}}, 0x0003);
  struct Case {
    const char* what;
    const char* host;
    const char* part;
    uint8_t dest;
    int rc;
  } const kCases[] = {
      {"host filter matching nothing", "nohost", nullptr, 0, 2},
      {"partition filter matching nothing", nullptr, "NODE0009", 0, 2},
      {"matching host and partition", "hostA", "NODE0000", 0, 0},
      {"destination of the other location", nullptr, nullptr, QD9_LOC_SERVER, 2},
      {"destination of both", nullptr, nullptr, QD9_DEST_BOTH, 0},
  };
  for (const Case& c : kCases) {
    LinkedList_t* raw = nullptr;
    EXPECT_EQ(build(&raw, CU_STATE_ACTIVE, 1, lowest(), c.host, c.part, c.dest), c.rc) << c.what;
    ListPtr list(raw, delete_LinkedList);
    // Only the host filter case goes in here. The surviving record must carry the flags 0x0003 set
    // by backup(), so the state object is read even when no host matches, and its host list must
    // exist but be empty.
    if (c.host != nullptr && c.rc == 2) {
      // The database level stays, with its backup-state data.
      auto dbs = items<qd9DatabaseGroupQuery_t>(list.get());
      ASSERT_EQ(dbs.size(), 1u) << c.what;
      EXPECT_EQ(dbs[0]->backupStateFlags, 0x0003) << c.what;
      EXPECT_TRUE(dbs[0]->hosts->llIsEmpty(dbs[0]->hosts)) << c.what;
    }
  }
  // An unknown file space gives the same code 2 as an unmatched filter, but here the output
  // pointer stays null.
  char unknown[] = "nosuchdb";
  LinkedList_t* raw = nullptr;
  nfDate pit = lowest();
  EXPECT_EQ(qd9GroupBuildQueryList(unknown, nullptr, nullptr, fx->session(), 1, 1, &pit, 0, stable,
                                   &raw, 0, nullptr),
            2)
      << "a file space the server does not know";
  EXPECT_EQ(raw, nullptr);
}

// Each row breaks an argument rule for one kind of leader, and the call must be refused before it
// stores an object.
TEST_F(DbGroupTest, LeaderArgumentsAreChecked) {
  int rc = 0;
  // The file specification is shared by all the cases and released by its own delete function. On
  // failure the assertion prints the rc that the call filled in.
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> spec(
      qd9GroupCreateFileSpec("sales", ctable, stable, fx->session(), 1, &rc), fmDeleteFileSpec);
  ASSERT_TRUE(spec) << rc;
  localBkupDepAttrib_t lb;
  qd9GroupInitializeLbAttribs(&lb);
  EXPECT_EQ(lb.version, 201);
  const nfDate when = at(2026, 3, 1);
  qd9BackupStateInfo_t info{};
  // Counted after the file specification has been made, so the comparison at the end covers the
  // leader calls alone.
  const size_t before = fx->storedObjects().size();
  struct Case {
    const char* what;
    uint8_t type;
    const char *instance, *host, *partition, *container;
    const nfDate* date;
    qd9BackupStateInfo_t* info;
  } const kCases[] = {
      {"backup state without a date", QD9_CREATE_BACKUP_STATE, nullptr, nullptr, nullptr, nullptr,
       nullptr, nullptr},
      {"state info with a host leader", QD9_CREATE_HOST, nullptr, "h", nullptr, nullptr, nullptr,
       &info},
      {"database without instance", QD9_CREATE_DATABASE, "", nullptr, nullptr, nullptr, nullptr,
       nullptr},
      {"partition without host", QD9_CREATE_PARTITION, nullptr, nullptr, "p", nullptr, nullptr,
       nullptr},
      {"container without container name", QD9_CREATE_CONTAINER, nullptr, nullptr, "p", "",
       nullptr, nullptr},
      {"unknown kind", 9, nullptr, nullptr, nullptr, nullptr, &when, nullptr},
  };
  for (const Case& c : kCases) {
    uint64_t id = 0;
    EXPECT_EQ(qd9GroupCreateGroupLeader(c.type, QD9_LOC_LOCAL, c.instance, "sales", c.host,
                                        c.partition, c.container, &lb, spec.get(), 0, &id, 1, 1,
                                        c.date, c.info, fx->session()),
              RC_INVALID_PARM)
        << c.what;
  }
  EXPECT_EQ(fx->storedObjects().size(), before) << "nothing was created";
  EXPECT_EQ(qd9GroupCreateFileSpec("sales", nullptr, stable, fx->session(), 1, &rc), nullptr);
  EXPECT_EQ(rc, RC_INVALID_PARM) << "preparing needs the local table";
}

TEST_F(DbGroupTest, TestDriverBuildsBothTrees) {
  std::string out;
  {
    // What the driver prints, through a file in place of standard output.
    const std::string path = fx->dir().file("driver.out");
    // Text already buffered must go to the real standard output before descriptor 1 is redirected,
    // or it would end up in the file.
    fflush(stdout);
    const int saved = dup(1);
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    dup2(fileno(f), 1);
    EXPECT_EQ(qd9GroupTest(fx->session(), "testdb", 0), 0);
    // The driver's text may still sit in the stdout buffer. It has to be flushed while descriptor
    // 1 points at the file; after the dup2 below it would go to the real output and the search
    // would find nothing.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(f);
    out = testsupport::readFile(path);
  }
  EXPECT_NE(out.find("qd9 group test driver.\n"), std::string::npos) << out;
  // Taken after the run with mask 0, so the difference computed below belongs to the run with mask
  // 3 alone.
  const size_t empty = fx->storedObjects().size();
  EXPECT_EQ(qd9GroupTest(fx->session(), "testdb", 3), 0);
  std::vector<std::string> leaders;
  std::vector<std::string> names;
  for (const testsupport::StoredObject& o : fx->storedObjects()) {
    // The loop goes over the whole store, so finding exactly two database leaders also shows that
    // the run with mask 0 left none.
    if (o.objType == QD9_OBJ_GROUP_BASE) leaders.push_back(o.hl + o.ll);
    names.push_back(o.ll);
  }
  // Two trees, one per location, each with 1 database, 3 host and 6 partition leaders: 20 objects.
  EXPECT_EQ(fx->storedObjects().size() - empty, 2u * (1 + 3 + 6)) << "mask 0 made nothing";
  EXPECT_EQ(leaders, (std::vector<std::string>{"/myInstance/myDBName/LOCAL",
                                                "/myInstance/myDBName/KVR"}));
  char db[] = "testdb";
  LinkedList_t* raw = nullptr;
  nfDate pit = lowest();
  ASSERT_EQ(qd9GroupBuildQueryList(db, nullptr, nullptr, fx->session(), 1, 1, &pit, QD9_DEST_BOTH,
                                   stable, &raw, 0, nullptr),
            0);
  ListPtr list(raw, delete_LinkedList);
  auto dbs = items<qd9DatabaseGroupQuery_t>(list.get());
  ASSERT_EQ(dbs.size(), 2u);
  for (auto* d : dbs) {
    auto hosts = items<qd9HostGroupQuery_t>(d->hosts);
    ASSERT_EQ(hosts.size(), 3u) << d->locationText;
    // Collected across the hosts of one tree, because partition numbers run on from host to host
    // instead of starting again at 0.
    std::vector<int> ids;
    for (int h = 0; h < 3; ++h) {
      EXPECT_EQ(std::string(hosts[h]->hostName), "HOSTNAME_" + std::to_string(h));
      for (auto* p : items<qd9PartitionGroupQuery_t>(hosts[h]->partitions))
        ids.push_back(qd9GetPartitionId(p->partitionName));
    }
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5})) << d->locationText;
    EXPECT_EQ(d->size, 752353777u);
  }
  EXPECT_EQ(qd9GroupTest(fx->session(), "", 3), -1);
}

// ---- The list on its own ----

qd9DatabaseGroupQuery_t* record(int month, uint32_t type, uint16_t flags, uint8_t loc = 1) {
  int rc = 0;
  const nfDate d = at(2026, month, 1);
  qd9DatabaseGroupQuery_t* r = qd9GroupCreateDatabaseQueryEntry("db", "i", "db", loc, &d, &rc);
  r->backupType = type;
  r->backupStateFlags = flags;
  return r;
}

// The list is made with the record destructor and takes over the records, so a test must not free
// them itself or put one record into two lists.
ListPtr listOf(std::initializer_list<qd9DatabaseGroupQuery_t*> recs) {
  ListPtr l(new_LinkedList(qd9DbListDestructor, 0), delete_LinkedList);
  for (auto* r : recs) l->llInsertAtBottom(l.get(), r);
  return l;
}

// Shows both which records a filter left and their order.
std::vector<int> months(LinkedList_t* l) {
  std::vector<int> out;
  for (auto* r : items<qd9DatabaseGroupQuery_t>(l)) out.push_back(r->backupDate.mon);
  return out;
}

// The filters remove records in place and report how many are left. Restore drops month 4 for its
// bit 0; withdraw drops month 2, a full backup with bit 1, but keeps month 3, an incremental with
// the same bit.
TEST(DbGroupList, FunctionFiltersKeepWhatTheCommandMayTake) {
  struct Case {
    const char* what;
    int function;
    std::vector<int> left;
  } const kCases[] = {
      // Months: 1 full, 2 full with bit 1, 3 incremental with bit 1, 4 full with bit 0.
      {"restore drops bit 0", QD9_FUNC_RESTORE, {1, 2, 3}},
      {"withdraw keeps an incremental with bit 1 and drops a full one", QD9_FUNC_WITHDRAW,
       {1, 3, 4}},
  };
  for (const Case& c : kCases) {
    // The list is rebuilt for each case because the previous filter has already removed records
    // from it. Flag value 2 is bit 1 and value 1 is bit 0.
    ListPtr l = listOf({record(1, QD9_BACKUP_FULL, 0), record(2, QD9_BACKUP_FULL, 2),
                        record(3, QD9_BACKUP_INCR, 2), record(4, QD9_BACKUP_FULL, 1)});
    // Starts at a value that no case expects, so a filter that fails to set the count is noticed.
    uint32_t count = 99;
    qd9GroupFuncBasedFilter(l.get(), c.function, &count);
    EXPECT_EQ(months(l.get()), c.left) << c.what;
    EXPECT_EQ(count, c.left.size()) << c.what;
  }
  // The state filter looks at bit 0 regardless of the command: month 1 has it and goes, month 2
  // stays.
  ListPtr l = listOf({record(1, 1, 1), record(2, 1, 0)});
  uint32_t count = 0;
  qd9GroupBackupStateFilter(l.get(), &count);
  EXPECT_EQ(months(l.get()), std::vector<int>{2});
  EXPECT_EQ(count, 1u);
}

TEST(DbGroupList, InactiveFilterKeepsTheFirstAndSortPutsNewestFirst) {
  ListPtr one = listOf({record(5, 1, 0)});
  qd9GroupInactiveFilter(one.get());
  EXPECT_EQ(months(one.get()), std::vector<int>{5});
  // Month 4 has a different location from the others. It is still sorted among them by date, and
  // the inactive filter still removes it, so neither step treats locations separately here.
  ListPtr l = listOf({record(2, 1, 0), record(7, 1, 0), record(4, 1, 0, 2)});
  nfDate none = lowest();
  // Sorting has to come before the inactive filter, which keeps the head of the list: the newest
  // record only ends up there through the sort.
  FilterPitDate(l.get(), 0, &none);
  EXPECT_EQ(months(l.get()), (std::vector<int>{7, 4, 2}));
  qd9GroupInactiveFilter(l.get());
  EXPECT_EQ(months(l.get()), std::vector<int>{7});
}

// Picks are set on all three levels and an entry survives only if its parents are picked as well.
// Record b is not picked and goes; h1 goes although its p1 and p3 are picked; under h2 only p2
// goes.
TEST(DbGroupList, PickFilterKeepsPickedLevels) {
  int rc = 0;
  auto* a = record(1, 1, 0);
  auto* b = record(2, 1, 0);
  a->picked = 1;
  a->pickLevel = 3;
  a->hosts = new_LinkedList(qd9HostListDestructor, 0);
  for (const char* hn : {"h1", "h2"}) {
    auto* h = qd9GroupCreateHostQueryEntry(hn, &rc);
    h->picked = strcmp(hn, "h2") == 0;
    h->partitions = new_LinkedList(qd9PartitionListDestructor, 0);
    for (const char* pn : {"p1", "p2", "p3"}) {
      auto* p = qd9GroupCreatePartitionQueryEntry(pn, nullptr, &rc);
      // Picks the first and last partition, so the filter has to unlink one from the middle.
      p->picked = strcmp(pn, "p2") != 0;
      h->partitions->llInsertAtBottom(h->partitions, p);
    }
    a->hosts->llInsertAtBottom(a->hosts, h);
  }
  ListPtr l = listOf({a, b});
  qd9GroupPickFilter(l.get());
  // Read back from the list rather than through a and b, because the filter may have removed what
  // those pointers refer to.
  auto dbs = items<qd9DatabaseGroupQuery_t>(l.get());
  ASSERT_EQ(dbs.size(), 1u);
  auto hosts = items<qd9HostGroupQuery_t>(dbs[0]->hosts);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_STREQ(hosts[0]->hostName, "h2");
  std::vector<std::string> parts;
  for (auto* p : items<qd9PartitionGroupQuery_t>(hosts[0]->partitions)) parts.push_back(p->partitionName);
  EXPECT_EQ(parts, (std::vector<std::string>{"p1", "p3"}));
}

TEST(DbGroupList, FileEntriesComeOnceEachThenTheEnd) {
  int rc = 0;
  auto* a = record(1, 1, 0);
  a->hosts = new_LinkedList(qd9HostListDestructor, 0);
  auto* h = qd9GroupCreateHostQueryEntry("h", &rc);
  h->partitions = new_LinkedList(qd9PartitionListDestructor, 0);
  // This overload takes the group id directly, so 10 and 20 can be recognised in the file entries
  // later.
  for (uint64_t id : {10u, 20u}) {
    auto* p = qd9GroupCreatePartitionQueryEntry("/p", id, 0, &rc);
    h->partitions->llInsertAtBottom(h->partitions, p);
  }
  a->hosts->llInsertAtBottom(a->hosts, h);
  ListPtr l = listOf({a});
  // Gives the partitions the file entries that the walker below returns; one per partition is
  // expected.
  ASSERT_EQ(qd9GroupTestFiles(l.get()), 0);
  // The name is copied into a string on each step because the walker overwrites the pointer on the
  // next call.
  std::vector<std::pair<std::string, uint64_t>> got;
  char* name = nullptr;
  uint64_t group = 0;
  while (qd9GroupGetNextFileEntry(l->head, &name, &group) == 0) got.emplace_back(name, group);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, 10u);
  EXPECT_EQ(got[1].second, 20u);
  EXPECT_NE(got[0].first, got[1].first);
  // The loop has already consumed the end once. Asking again must still report the end and not
  // start over from the first entry.
  EXPECT_EQ(qd9GroupGetNextFileEntry(l->head, &name, &group), RC_FINISHED);
  EXPECT_EQ(qd9GroupGetNextFileEntry(nullptr, &name, &group), RC_INVALID_PARM);
  ListPtr empty(new_LinkedList(qd9DbListDestructor, 0), delete_LinkedList);
  EXPECT_EQ(qd9GroupTestFiles(empty.get()), RC_INVALID_PARM);
}

// Tests the overload that builds a record from the name parts and attributes of a server answer.
// The qualifier is split at its last slash, so /a/b/db gives instance a/b and database db, and /db
// gives an empty instance.
TEST(DbGroupList, RecordsFromAnswers) {
  localBkupDepAttrib_t lb{};
  // The location comes from this attribute and not from the name: the row ending in /LOCAL is also
  // expected to be at the server.
  lb.location = 7;  // anything but 1 is the server
  lb.size = 42;
  struct Case {
    const char *hl, *ll;
    int rc;
    const char *instance, *database;
  } const kCases[] = {
      {"/inst/db", "/KVR", 0, "inst", "db"},
      {"/a/b/db", "/LOCAL", 0, "a/b", "db"},
      {"/db", "/KVR", 0, "", "db"},
      {"/inst/db", "/CONFIG", RC_INVALID_PARM, nullptr, nullptr},
      {"nodelimiter", "/KVR", RC_NO_MEMORY, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    // Starts at a value no row expects, so success counts only if the function really writes 0.
    int rc = -5;
    qd9DatabaseGroupQuery_t* r = qd9GroupCreateDatabaseQueryEntry("/db", c.hl, 9, 1, c.ll, &lb, &rc);
    EXPECT_EQ(rc, c.rc) << c.hl << c.ll;
    // A null instance marks the rows that must fail; they yield no record, so there is nothing to
    // free.
    if (c.instance == nullptr) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->instance, c.instance);
    EXPECT_STREQ(r->database, c.database);
    EXPECT_STREQ(r->databaseName, "db");
    EXPECT_EQ(r->location, QD9_LOC_SERVER);
    EXPECT_EQ(r->size, 42u);
    // No list owns this record, so it is destroyed by hand.
    qd9DbListDestructor(r);
  }
  EXPECT_EQ(qd9GetPartitionId("PARTITIONNAME_5"), 5);
  // A second digit shows that the whole number after the underscore is read, not just the last
  // character.
  EXPECT_EQ(qd9GetPartitionId("PARTITIONNAME_12"), 12);
}

}  // namespace
