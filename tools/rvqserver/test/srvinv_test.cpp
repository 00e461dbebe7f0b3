#include "tools/rvqserver/srvinv.h"

#include <dirent.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/cu/cubackup.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/pol/policy.h"
#include "common/testsupport/fakepolicy.h"
#include "common/testsupport/threadutil.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvinvverbs.h"
#include "tools/rvqserver/srvlog.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/srvverb.h"
#include "tools/rvqserver/test/srvclient.h"

namespace {

const std::string kAny(1, static_cast<char>(SRV_MATCH_ANY));
const std::string kOne(1, static_cast<char>(SRV_MATCH_ONE));

TEST(SrvMatchName, NamePartsAndSubtrees) {
  struct Case {
    std::string pattern;
    std::string name;
    bool highLevel;
    bool want;
  };
  const Case kCases[] = {
      {"/home/a/", "/home/a/", true, true},
      {"/home/a/", "/home/b/", true, false},
      {"/home/" + kAny + "/", "/home/a/", true, true},
      // A wildcard inside a part does not reach into the next part...
      {"/ho" + kAny, "/home/a", true, false},
      {"/ho" + kAny + "/a", "/home/a", true, true},
      // ...but a trailing "/" wildcard "/" takes the whole subtree below the
      // directory, not the directory's own objects.
      {"/home/" + kAny + "/", "/home/a/b/c/", true, true},
      {"/home/" + kAny + "/", "/home/", true, false},
      {"/h" + kAny + "/" + kAny + "/", "/home/", true, false},
      {"/h" + kAny + "/" + kAny + "/", "/home/a/", true, true},
      {"/home/" + kAny + "/", "/homer/a/", true, false},
      {"/h" + kAny + "e/" + kAny + "/", "/home/x/y/", true, true},
      {"/h" + kOne + "me/", "/home/", true, true},
      {"/h" + kOne + "me/", "/hme/", true, false},
      {"/a" + kOne + "b/", "/a/b/", true, false},
      // Low-level names: a lone wildcard is every name.
      {kAny, "f.txt", false, true},
      {kAny, "", false, true},
      {"f" + kAny + ".txt", "file.txt", false, true},
      {"f" + kAny + ".txt", "file.doc", false, false},
      {kOne + ".txt", "f.txt", false, true},
      {kOne + ".txt", ".txt", false, false},
      {"f.txt", "f.txt", false, true},
      {"f.txt", "F.txt", false, false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(srvMatchName(c.pattern, c.name, c.highLevel), c.want)
        << "'" << c.pattern << "' '" << c.name << "' " << c.highLevel;
}

// A subdirectory query names everything below the directory but not the
// directory's own objects, which the query of the directory itself answers.
TEST(SrvMatchName, LowLevelPatternsReachIntoSubdirectories) {
  struct Case {
    std::string hlPattern, llPattern, hl, ll;
    bool want;
  };
  const std::string kSub = kAny + "/" + kAny;
  const Case kCases[] = {
      {"/src/", kAny, "/src/", "f", true},
      {"/src/", kAny, "/src/sub/", "f", false},
      {"/src/", kSub, "/src/", "f", false},
      {"/src/", kSub, "/src/sub/", "f", true},
      {"/src/", kSub, "/src/sub/deeper/", "large", true},
      {"/src/", kSub, "/srcx/sub/", "f", false},
      {"/src/", kSub, "/other/src/sub/", "f", false},
      {"/src/", kAny + "/f" + kAny, "/src/sub/", "file", true},
      {"/src/", kAny + "/f" + kAny, "/src/sub/", "g", false},
      {"/src/", "sub/" + kAny, "/src/sub/", "f", true},
      {"/src/", "sub/" + kAny, "/src/sub/deeper/", "f", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(srvMatchNames(c.hlPattern, c.llPattern, c.hl, c.ll), c.want)
        << "'" << c.hlPattern << "' '" << c.llPattern << "' '" << c.hl << "' '" << c.ll << "'";
}

// Pack files under dir/data.
std::vector<std::string> packFiles(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir((dir + "/data").c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".pack") == 0) out.push_back(n);
  }
  closedir(d);
  return out;
}

nfDate dateOf(unsigned year, unsigned mon, unsigned day) {
  nfDate d{};
  d.year[0] = static_cast<uint8_t>(year >> 8);
  d.year[1] = static_cast<uint8_t>(year);
  d.mon = static_cast<uint8_t>(mon);
  d.day = static_cast<uint8_t>(day);
  return d;
}

class SrvInventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_EQ(SrvStore::open(tmp.file("srv"), &store, &why), RC_OK) << why;
    ASSERT_EQ(SrvInventory::open(store.get(), &inv, &why), RC_OK) << why;
  }
  // Backs up node/fs1 hl ll at date with data, in one committed transaction.
  uint64_t backup(const std::string& ll, const nfDate& at, const std::string& data,
                  unsigned char objType = 1) {
    std::unique_ptr<SrvTxn> txn = inv->begin();
    SrvVersion v;
    v.node = "NODE1";
    v.fsID = 1;
    v.hl = "/d/";
    v.ll = ll;
    v.objType = objType;
    v.objInfo = "info-" + data;
    v.insDate = at;
    EXPECT_EQ(inv->appendData(*txn, data.data(), data.size(), &v.data), RC_OK);
    uint64_t id = 0;
    EXPECT_EQ(inv->addVersion(*txn, v, &id), RC_OK);
    EXPECT_EQ(txn->commit(), RC_OK);
    return id;
  }
  std::vector<SrvVersion> find(unsigned char state, const nfDate* pit = nullptr,
                               unsigned char objType = 0) {
    SrvVersionQuery q;
    q.node = "NODE1";
    q.state = state;
    q.objType = objType;
    if (pit) {
      q.pit = true;
      q.pitDate = *pit;
    }
    std::vector<SrvVersion> out;
    EXPECT_EQ(inv->findVersions(q, &out), RC_OK);
    return out;
  }

  testsupport::TempDir tmp;
  std::unique_ptr<SrvStore> store;
  std::unique_ptr<SrvInventory> inv;
};

TEST_F(SrvInventoryTest, ACommitInactivatesTheFormerVersionAndKeepsIt) {
  const uint64_t first = backup("f", dateOf(2020, 1, 1), "one");
  const uint64_t second = backup("f", dateOf(2020, 2, 1), "two");
  backup("g", dateOf(2020, 1, 15), "other");
  ASSERT_NE(first, second);

  std::vector<SrvVersion> all = find(SRV_STATE_ANY);
  ASSERT_EQ(all.size(), 3u);
  std::vector<SrvVersion> active = find(SRV_STATE_ACTIVE);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].objId, second);
  EXPECT_EQ(active[0].objInfo, "info-two");
  std::vector<SrvVersion> inactive = find(SRV_STATE_INACTIVE);
  ASSERT_EQ(inactive.size(), 1u);
  EXPECT_EQ(inactive[0].objId, first);
  EXPECT_EQ(memcmp(&inactive[0].deactDate, &active[0].insDate, sizeof(nfDate)), 0);

  // Active at a date: the version of that time, nothing not yet backed up.
  struct Case {
    nfDate at;
    std::vector<std::string> infos;
  } kCases[] = {
      {dateOf(2019, 12, 31), {}},
      {dateOf(2020, 1, 10), {"info-one"}},
      {dateOf(2020, 1, 20), {"info-one", "info-other"}},
      {dateOf(2020, 3, 1), {"info-two", "info-other"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> got;
    for (const SrvVersion& v : find(SRV_STATE_ANY, &c.at)) got.push_back(v.objInfo);
    EXPECT_EQ(got, c.infos) << c.at.mon << "/" << int(c.at.day);
  }

  // Each version reads back its own bytes from the pack.
  SrvVersion v;
  ASSERT_EQ(inv->versionById(first, &v), RC_OK);
  char buf[8] = {};
  size_t got = 0;
  ASSERT_EQ(inv->readData(v.data, 0, buf, sizeof buf, &got), RC_OK);
  EXPECT_EQ(std::string(buf, got), "one");
}

// A version keeps the key field its insert carried, also in an inventory
// made before versions had one: its rows read back without a key.
TEST(SrvInventoryKeys, AVersionKeepsItsKeyAlsoInAnOlderInventory) {
  testsupport::TempDir tmp;
  ASSERT_EQ(mkdir(tmp.file("srv").c_str(), 0700), 0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(tmp.file("srv/inventory.db").c_str(), &db), SQLITE_OK);
    const char* kOld =
        "CREATE TABLE versions(objId INTEGER PRIMARY KEY AUTOINCREMENT,"
        " kind INTEGER NOT NULL, node TEXT NOT NULL, fsID INTEGER NOT NULL, hl BLOB NOT NULL,"
        " ll BLOB NOT NULL, objType INTEGER NOT NULL, state INTEGER NOT NULL,"
        " mgmtClass BLOB NOT NULL, owner BLOB NOT NULL, objInfo BLOB NOT NULL,"
        " attrib BLOB NOT NULL, insDate BLOB NOT NULL, deactDate BLOB NOT NULL,"
        " groupLeader INTEGER NOT NULL, description BLOB NOT NULL, expDate BLOB NOT NULL,"
        " pack TEXT NOT NULL, packOffset INTEGER NOT NULL, packLength INTEGER NOT NULL);"
        "INSERT INTO versions(kind, node, fsID, hl, ll, objType, state, mgmtClass, owner,"
        " objInfo, attrib, insDate, deactDate, groupLeader, description, expDate, pack,"
        " packOffset, packLength) VALUES(0, 'NODE1', 1, x'2f642f', x'6f6c64', 1, 1, x'', x'',"
        " x'', x'', x'00000000000000', x'00000000000000', 0, x'', x'00000000000000', '', 0, 0);";
    ASSERT_EQ(sqlite3_exec(db, kOld, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  std::unique_ptr<SrvStore> store;
  std::unique_ptr<SrvInventory> inv;
  std::string why;
  ASSERT_EQ(SrvStore::open(tmp.file("srv"), &store, &why), RC_OK) << why;
  ASSERT_EQ(SrvInventory::open(store.get(), &inv, &why), RC_OK) << why;
  std::unique_ptr<SrvTxn> txn = inv->begin();
  SrvVersion v;
  v.node = "NODE1";
  v.fsID = 1;
  v.hl = "/d/";
  v.ll = "new";
  v.objType = 1;
  v.encrKey = std::string("\x01key\0bytes", 10);
  uint64_t id = 0;
  ASSERT_EQ(inv->addVersion(*txn, v, &id), RC_OK);
  ASSERT_EQ(txn->commit(), RC_OK);
  SrvVersionQuery q;
  q.node = "NODE1";
  std::vector<SrvVersion> found;
  ASSERT_EQ(inv->findVersions(q, &found), RC_OK);
  std::map<std::string, std::string> keys;
  for (const SrvVersion& f : found) keys[f.ll] = f.encrKey;
  EXPECT_EQ(keys, (std::map<std::string, std::string>{{"new", v.encrKey}, {"old", ""}}));
}

TEST_F(SrvInventoryTest, DataReadInPiecesFollowsEachObjectAsReadsAlternate) {
  const std::string a = "alpha-bytes", b = "bravo-other-bytes";
  const uint64_t ida = backup("a", dateOf(2020, 1, 1), a);
  const uint64_t idb = backup("b", dateOf(2020, 1, 2), b);
  SrvVersion va, vb;
  ASSERT_EQ(inv->versionById(ida, &va), RC_OK);
  ASSERT_EQ(inv->versionById(idb, &vb), RC_OK);
  // Pieces of a, then b, then a again from its middle, past the end and
  // of a name that is no pack: each read sees only its own object's bytes.
  struct Case {
    const SrvVersion* v;
    uint64_t at;
    size_t len;
    std::string want;
    int rc;
  };
  const Case kCases[] = {
      {&va, 0, 5, "alpha", RC_OK},     {&va, 5, 4, "-byt", RC_OK},  {&vb, 0, 5, "bravo", RC_OK},
      {&va, 2, 3, "pha", RC_OK},       {&vb, 12, 99, "bytes", RC_OK}, {&va, 9, 99, "es", RC_OK},
      {&va, 11, 4, "", RC_OK},
  };
  for (const Case& c : kCases) {
    char buf[128] = {};
    size_t got = 0;
    EXPECT_EQ(inv->readData(c.v->data, c.at, buf, c.len, &got), c.rc) << c.want;
    EXPECT_EQ(std::string(buf, got), c.want);
  }
  SrvDataRef bad = va.data;
  bad.pack = "../" + bad.pack;
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(inv->readData(bad, 0, buf, sizeof buf, &got), RC_NOT_FOUND);
  EXPECT_EQ(got, 0u);
}

// A retrieve looks its versions up together: each id answers for itself in
// the order asked (an unknown one as not found, a repeated one again), and
// the lookup leaves the inventory as it found it, so that this handle
// commits next and the next lookup sees what another handle committed.
TEST_F(SrvInventoryTest, StreamLookupsAnswerEachIdInTurnAndLeaveTheInventoryOpen) {
  const uint64_t a = backup("a", dateOf(2020, 1, 1), "alpha");
  const uint64_t dir = backup("sub", dateOf(2020, 1, 2), "", 2);
  const uint64_t unknown = a + dir + 1000;
  std::vector<SrvStreamRef> refs;
  const uint64_t ids[] = {dir, unknown, a, a};
  ASSERT_EQ(inv->streamRefs(ids, 4, &refs), RC_OK);
  ASSERT_EQ(refs.size(), 4u);
  const struct {
    bool found;
    unsigned char objType;
    std::string data;
  } kWant[] = {{true, 2, ""}, {false, 0, ""}, {true, 1, "alpha"}, {true, 1, "alpha"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(refs[i].found, kWant[i].found) << i;
    if (!refs[i].found) continue;
    EXPECT_EQ(refs[i].objType, kWant[i].objType) << i;
    char buf[16] = {};
    size_t got = 0;
    ASSERT_EQ(inv->readData(refs[i].data, 0, buf, sizeof buf, &got), RC_OK) << i;
    EXPECT_EQ(std::string(buf, got), kWant[i].data) << i;
  }

  // This handle commits after the lookup (no transaction of it is left open).
  const uint64_t mine = backup("m", dateOf(2020, 2, 1), "mine");
  std::unique_ptr<SrvStore> other;
  std::unique_ptr<SrvInventory> otherInv;
  std::string why;
  ASSERT_EQ(SrvStore::open(tmp.file("srv"), &other, &why, false), RC_OK) << why;
  ASSERT_EQ(SrvInventory::open(other.get(), &otherInv, &why), RC_OK) << why;
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<SrvTxn> txn = otherInv->begin();
    SrvVersion v;
    v.node = "NODE1";
    v.fsID = 1;
    v.hl = "/d/";
    v.ll = "o" + std::to_string(round);
    v.objType = 2;
    v.insDate = dateOf(2020, 3, 1);
    uint64_t theirs = 0;
    ASSERT_EQ(otherInv->addVersion(*txn, v, &theirs), RC_OK);
    ASSERT_EQ(txn->commit(), RC_OK);
    const uint64_t both[] = {mine, theirs};
    ASSERT_EQ(inv->streamRefs(both, 2, &refs), RC_OK);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_TRUE(refs[0].found && refs[1].found) << round;
    EXPECT_EQ(refs[0].data.length, 4u) << round;
    EXPECT_EQ(refs[1].objType, 2) << round;
  }
}

// A sub-file delta (type 9) is the file's next version: the whole file
// before it goes inactive and stays as its base, a query for files answers
// the delta, and a later whole file makes the delta inactive in turn.
TEST_F(SrvInventoryTest, ADeltaAndTheWholeFileShareOneActiveVersion) {
  const uint64_t base = backup("f", dateOf(2020, 1, 1), "whole");
  const uint64_t delta = backup("f", dateOf(2020, 2, 1), "delta", 9);
  auto ids = [](const std::vector<SrvVersion>& vs) {
    std::vector<uint64_t> out;
    for (const SrvVersion& v : vs) out.push_back(v.objId);
    return out;
  };
  EXPECT_EQ(ids(find(SRV_STATE_ACTIVE)), std::vector<uint64_t>{delta});
  EXPECT_EQ(ids(find(SRV_STATE_ACTIVE, nullptr, 1)), std::vector<uint64_t>{delta});
  EXPECT_EQ(ids(find(SRV_STATE_INACTIVE)), std::vector<uint64_t>{base});
  const uint64_t again = backup("f", dateOf(2020, 3, 1), "whole again");
  EXPECT_EQ(ids(find(SRV_STATE_ACTIVE)), std::vector<uint64_t>{again});
  EXPECT_EQ(ids(find(SRV_STATE_ANY, nullptr, 9)), std::vector<uint64_t>{delta});
}

// The versions a transaction inserts and the steps added between them go in
// in the order they came: a step sees the versions before it and none
// after; a later version of a name retires the one before it in the same
// commit; a transaction that never committed leaves nothing to the next.
TEST_F(SrvInventoryTest, VersionsAndStepsOfATransactionGoInInTheOrderAdded) {
  auto version = [](const std::string& ll, const nfDate& at, const std::string& hl = "/d/") {
    SrvVersion v;
    v.node = "NODE1";
    v.fsID = 1;
    v.hl = hl;
    v.ll = ll;
    v.objType = 1;
    v.objInfo = "info-" + ll;
    v.insDate = at;
    return v;
  };
  auto rows = [](sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM versions", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  };
  {
    // Left without a commit: its rows are gone with it.
    std::unique_ptr<SrvTxn> gone = inv->begin();
    uint64_t id = 0;
    ASSERT_EQ(inv->addVersion(*gone, version("lost", dateOf(2020, 1, 1)), &id), RC_OK);
  }
  std::unique_ptr<SrvTxn> txn = inv->begin();
  std::vector<long long> seen;
  uint64_t first = 0, second = 0, other = 0;
  ASSERT_EQ(inv->addVersion(*txn, version("f", dateOf(2020, 1, 1)), &first), RC_OK);
  txn->atCommit([&](sqlite3* db) {
    seen.push_back(rows(db));
    return RC_OK;
  });
  ASSERT_EQ(inv->addVersion(*txn, version("f", dateOf(2020, 2, 1)), &second), RC_OK);
  ASSERT_EQ(inv->addVersion(*txn, version("g", dateOf(2020, 2, 1)), &other), RC_OK);
  txn->atCommit([&](sqlite3* db) {
    seen.push_back(rows(db));
    return RC_OK;
  });
  ASSERT_EQ(txn->commit(), RC_OK);
  EXPECT_EQ(seen, (std::vector<long long>{1, 3}));

  std::vector<uint64_t> active, inactive;
  for (const SrvVersion& v : find(SRV_STATE_ACTIVE)) active.push_back(v.objId);
  for (const SrvVersion& v : find(SRV_STATE_INACTIVE)) inactive.push_back(v.objId);
  EXPECT_EQ(active, (std::vector<uint64_t>{second, other}));
  EXPECT_EQ(inactive, std::vector<uint64_t>{first});
  SrvVersion v;
  ASSERT_EQ(inv->versionById(first, &v), RC_OK);
  const nfDate retired = dateOf(2020, 2, 1);
  EXPECT_EQ(memcmp(&v.deactDate, &retired, sizeof retired), 0);

  // In directories that held nothing before, a name's second version in one
  // batch retires its first all the same, also after another directory.
  std::unique_ptr<SrvTxn> fresh = inv->begin();
  const struct {
    const char* hl;
    const char* ll;
    unsigned char state;
  } kRows[] = {
      {"/e/", "x", SRV_STATE_INACTIVE}, {"/e/", "y", SRV_STATE_ACTIVE},
      {"/e/", "x", SRV_STATE_ACTIVE},   {"/h/", "x", SRV_STATE_INACTIVE},
      {"/e/", "z", SRV_STATE_ACTIVE},   {"/h/", "x", SRV_STATE_ACTIVE},
  };
  std::vector<uint64_t> ids;
  for (const auto& r : kRows) {
    uint64_t id = 0;
    ASSERT_EQ(inv->addVersion(*fresh, version(r.ll, dateOf(2021, 1, 1), r.hl), &id), RC_OK);
    ids.push_back(id);
  }
  ASSERT_EQ(fresh->commit(), RC_OK);
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(inv->versionById(ids[i], &v), RC_OK);
    EXPECT_EQ(v.state, kRows[i].state) << "row " << i << ": " << kRows[i].hl << kRows[i].ll;
  }
}

TEST_F(SrvInventoryTest, AnUncommittedTransactionLeavesNoRowAndNoPack) {
  backup("kept", dateOf(2020, 1, 1), "kept");
  ASSERT_EQ(packFiles(tmp.file("srv")).size(), 1u);
  {
    std::unique_ptr<SrvTxn> txn = inv->begin();
    SrvVersion v;
    v.node = "NODE1";
    v.fsID = 1;
    v.hl = "/d/";
    v.ll = "lost";
    ASSERT_EQ(inv->appendData(*txn, "abc", 3, &v.data), RC_OK);
    uint64_t id = 0;
    ASSERT_EQ(inv->addVersion(*txn, v, &id), RC_OK);
    EXPECT_EQ(packFiles(tmp.file("srv")).size(), 2u);
  }  // ended without its commit
  EXPECT_EQ(packFiles(tmp.file("srv")).size(), 1u);
  ASSERT_EQ(find(SRV_STATE_ANY).size(), 1u);
  EXPECT_EQ(find(SRV_STATE_ANY)[0].ll, "kept");

  // A pack left by a process that died before its commit goes at start-up.
  tmp.write("srv/data/1-2-3.pack", "orphan");
  store.reset();
  inv.reset();
  std::string why;
  ASSERT_EQ(SrvStore::open(tmp.file("srv"), &store, &why), RC_OK) << why;
  EXPECT_EQ(packFiles(tmp.file("srv")).size(), 1u);
  ASSERT_EQ(SrvInventory::open(store.get(), &inv, &why), RC_OK);
  ASSERT_EQ(find(SRV_STATE_ANY).size(), 1u);
}

// ObjRtrv streams an object larger than any one verb in pieces that keep to
// the client's limit: Data within 32,768 bytes, ExtData only when larger
// verbs were agreed.
TEST_F(SrvInventoryTest, RetrieveKeepsEachVerbWithinTheClientsLimit) {
  std::string data(3 * 1048576 + 5, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  const uint64_t id = backup("big", dateOf(2021, 1, 1), data);

  struct Case {
    unsigned limit;
    unsigned dataCode;
    unsigned hdr;
  } kCases[] = {{SRV_VERB_LIMIT, VB_Data, 4}, {SRV_VERB_LARGE_LIMIT, VB_ExtData, 12}};
  for (const Case& c : kCases) {
    std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
    std::vector<std::pair<unsigned, unsigned>> verbs;  // code, length
    std::string got;
    SrvAnswer out{buf.data(), SRV_VERB_LARGE_LIMIT, c.limit, [&](unsigned code, unsigned len) {
                    verbs.push_back({code, len});
                    if (code == c.dataCode)
                      got.append(reinterpret_cast<char*>(buf.data()) + c.hdr, len - c.hdr);
                    return 0;
                  }};
    // The request, as the client lays it out.
    std::vector<unsigned char> req(64);
    SrvReply r(req.data(), static_cast<unsigned>(req.size()));
    unsigned char ids[8];
    SetFour(ids, static_cast<unsigned>(id >> 32));
    SetFour(ids + 4, static_cast<unsigned>(id));
    ASSERT_EQ(r.begin(VB_ObjRtrv), RC_OK);
    ASSERT_EQ(r.addContent("versIdList", ids, sizeof ids), RC_OK);
    ASSERT_EQ(r.finish(SRV_VERB_LIMIT), RC_OK);
    SrvVerb v;
    v.data = req.data();
    v.code = VB_ObjRtrv;
    v.length = v.received = r.length();

    SrvLog log(nullptr);
    SrvInvVerbs verbs_(inv.get());
    SrvInvCtx ctx{inv.get(), "NODE1", 1, nullptr, out, SrvProfile{}, log};
    std::string why;
    ASSERT_EQ(verbs_.answer(v, false, ctx, &why), RC_OK) << why;
    ASSERT_GE(verbs.size(), 4u);
    EXPECT_EQ(verbs.front().first, VB_BeginObjData);
    EXPECT_EQ(verbs[verbs.size() - 2].first, VB_EndObjData);
    EXPECT_EQ(verbs.back().first, VB_EndTxn);
    for (size_t i = 1; i + 2 < verbs.size(); ++i) {
      EXPECT_EQ(verbs[i].first, c.dataCode) << i;
      EXPECT_LE(verbs[i].second, c.limit) << i;
    }
    EXPECT_GT(verbs.size(), 5u) << "more than one data verb";
    EXPECT_TRUE(got == data) << c.limit;
  }
}

// ObjRtrvPartial sends each range's stored bytes in PartialObjData verbs
// (an all-zero range: the whole object in Data verbs), and only a server
// whose function map grants partial retrieval (bit 3) takes it.
TEST_F(SrvInventoryTest, PartialRetrieveSendsTheRangesAsked) {
  std::string data(70000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  const uint64_t id = backup("part", dateOf(2021, 1, 1), data);
  struct Range {
    uint64_t offset, length;
  };
  struct Case {
    const char* what;
    bool granted;
    std::vector<Range> ranges;
    std::vector<std::string> want;  // the bytes of each object in turn
    unsigned dataCode;
    int rc;
  };
  const Case kCases[] = {
      {"two ranges", true, {{5, 10}, {69990, 100}}, {data.substr(5, 10), data.substr(69990)},
       VB_PartialObjData, RC_OK},
      {"a range past a verb", true, {{100, 40000}}, {data.substr(100, 40000)}, VB_PartialObjData,
       RC_OK},
      {"the whole object", true, {{0, 0}}, {data}, VB_Data, RC_OK},
      {"not granted", false, {{5, 10}}, {}, 0, RC_SESSION_FAILURE},
  };
  for (const Case& c : kCases) {
    std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
    std::vector<std::string> objects;
    std::vector<unsigned> codes;
    SrvAnswer out{buf.data(), SRV_VERB_LARGE_LIMIT, SRV_VERB_LIMIT,
                  [&](unsigned code, unsigned len) {
                    codes.push_back(code);
                    if (code == VB_BeginObjData) objects.emplace_back();
                    if (code == VB_PartialObjData || code == VB_Data) {
                      EXPECT_LE(len, SRV_VERB_LIMIT);
                      objects.back().append(reinterpret_cast<char*>(buf.data()) + 4, len - 4);
                    }
                    return 0;
                  }};
    std::vector<unsigned char> list;
    for (const Range& r : c.ranges) {
      unsigned char e[24];
      SetFour(e, static_cast<unsigned>(id >> 32));
      SetFour(e + 4, static_cast<unsigned>(id));
      SetFour(e + 8, static_cast<unsigned>(r.offset >> 32));
      SetFour(e + 12, static_cast<unsigned>(r.offset));
      SetFour(e + 16, static_cast<unsigned>(r.length >> 32));
      SetFour(e + 20, static_cast<unsigned>(r.length));
      list.insert(list.end(), e, e + sizeof e);
    }
    std::vector<unsigned char> req(256);
    SrvReply r(req.data(), static_cast<unsigned>(req.size()));
    ASSERT_EQ(r.begin(VB_ObjRtrvPartial), RC_OK);
    ASSERT_EQ(r.addContent("versIdList", list.data(), static_cast<unsigned>(list.size())), RC_OK);
    ASSERT_EQ(r.finish(SRV_VERB_LIMIT), RC_OK);
    SrvVerb v;
    v.data = req.data();
    v.code = VB_ObjRtrvPartial;
    v.length = v.received = r.length();
    SrvProfile profile;
    if (c.granted) profile.funcMap[0] = 0x80 >> 3;
    SrvLog log(nullptr);
    SrvInvVerbs verbs_(inv.get());
    SrvInvCtx ctx{inv.get(), "NODE1", 1, nullptr, out, profile, log};
    std::string why;
    EXPECT_EQ(verbs_.answer(v, false, ctx, &why), c.rc) << c.what << ": " << why;
    EXPECT_EQ(objects.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < objects.size() && i < c.want.size(); ++i)
      EXPECT_TRUE(objects[i] == c.want[i]) << c.what << " " << i << ": " << objects[i].size();
    if (c.rc == RC_OK) {
      EXPECT_EQ(codes.back(), VB_EndTxn) << c.what;
      EXPECT_NE(std::find(codes.begin(), codes.end(), c.dataCode), codes.end()) << c.what;
    }
  }
}

// One connection's queries in turn, a whole tree's (more answers, and more
// of their bytes, than it keeps between queries), one name's and one that matches nothing: each
// answers its own rows in name order, newest first, and nothing of the one
// before; the closing EndTxn votes 1, or 2 with reason 2 when none matched.
TEST_F(SrvInventoryTest, QueriesInTurnAnswerTheirOwnRowsWhateverCameBefore) {
  std::unique_ptr<SrvTxn> txn = inv->begin();
  for (unsigned i = 0; i < 1500; ++i) {
    SrvVersion v;
    v.node = "NODE1";
    v.fsID = 1;
    v.hl = i % 2 ? "/d/" : "/d/sub/";
    v.ll = "f" + std::to_string(10000 + i);
    v.objType = 1;
    // Long enough that the whole tree's answers pass a megabyte.
    v.objInfo = "info-" + std::to_string(i) + std::string(900, 'x');
    v.insDate = dateOf(2020, 1, 1);
    uint64_t id = 0;
    ASSERT_EQ(inv->addVersion(*txn, v, &id), RC_OK);
  }
  ASSERT_EQ(txn->commit(), RC_OK);
  backup("f10001", dateOf(2020, 2, 1), "newer");

  std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
  std::vector<std::string> infos;
  unsigned vote = 0, reason = 0;
  SrvAnswer out{buf.data(), SRV_VERB_LARGE_LIMIT, SRV_VERB_LIMIT, [&](unsigned code, unsigned len) {
                  SrvVerb a;
                  a.data = buf.data();
                  a.code = code;
                  a.length = a.received = len;
                  if (code == VB_EndTxn) {
                    vote = srvU8Of(a, "vote");
                    reason = srvU8Of(a, "abortReasonCode");
                  } else {
                    EXPECT_EQ(code, VB_BackQryResp);
                    infos.push_back(srvBytesOf(a, "objInfo"));
                  }
                  return 0;
                }};
  SrvLog log(nullptr);
  SrvInvVerbs verbs(inv.get());
  const struct {
    std::string hl, ll;
  } kCases[] = {{"", ""}, {"/d/", "f10001"}, {"/d/", "nothing"}, {"/d/sub/", kAny}};
  for (const auto& c : kCases) {
    SrvVersionQuery q;
    q.node = "NODE1";
    q.fsID = 1;
    q.hl = c.hl;
    q.ll = c.ll;
    std::vector<SrvVersion> want;
    ASSERT_EQ(inv->findVersions(q, &want), RC_OK);
    std::vector<std::string> wantInfos;
    for (const SrvVersion& v : want) wantInfos.push_back(v.objInfo);

    std::vector<unsigned char> req(256);
    SrvReply r(req.data(), static_cast<unsigned>(req.size()));
    ASSERT_EQ(r.begin(VB_BackQry), RC_OK);
    ASSERT_EQ(r.setNumber("fsID", 1), RC_OK);
    ASSERT_EQ(r.setNumber("objState", SRV_STATE_ANY), RC_OK);
    if (!c.hl.empty())
      ASSERT_EQ(r.addContent("hl", c.hl.data(), static_cast<unsigned>(c.hl.size())), RC_OK);
    if (!c.ll.empty())
      ASSERT_EQ(r.addContent("ll", c.ll.data(), static_cast<unsigned>(c.ll.size())), RC_OK);
    ASSERT_EQ(r.finish(SRV_VERB_LARGE_LIMIT), RC_OK);
    SrvVerb v;
    v.data = req.data();
    v.code = VB_BackQry;
    v.length = v.received = r.length();
    infos.clear();
    vote = reason = 0;
    SrvInvCtx ctx{inv.get(), "NODE1", 1, nullptr, out, SrvProfile{}, log};
    std::string why;
    ASSERT_EQ(verbs.answer(v, true, ctx, &why), RC_OK) << c.hl << c.ll << ": " << why;
    EXPECT_EQ(infos, wantInfos) << c.hl << c.ll;
    EXPECT_EQ(vote, wantInfos.empty() ? 2u : 1u) << c.hl << c.ll;
    EXPECT_EQ(reason, wantInfos.empty() ? 2u : 0u) << c.hl << c.ll;
  }
  // The whole tree's answers: every row, the newer version of f10001 first.
  SrvVersionQuery all;
  all.node = "NODE1";
  std::vector<SrvVersion> rows;
  ASSERT_EQ(inv->findVersions(all, &rows), RC_OK);
  ASSERT_EQ(rows.size(), 1501u);
  EXPECT_EQ(rows[0].objInfo, "info-newer");
}

// A list longer than one lookup's lot (256 ids) streams every object in the
// order asked, whichever lot it falls in: each known id with its bytes, each
// unknown one ended as not found (reason 2), the stream closed by EndTxn.
TEST_F(SrvInventoryTest, RetrieveOfALongListAnswersEveryIdInTurn) {
  const uint64_t a = backup("a", dateOf(2021, 1, 1), "alpha");
  const uint64_t b = backup("b", dateOf(2021, 1, 2), std::string(40000, 'b'));
  const uint64_t unknown = a + b + 1000;
  std::vector<uint64_t> asked;
  for (size_t i = 0; i < 600; ++i) asked.push_back(i % 3 == 0 ? a : i % 3 == 1 ? unknown : b);
  std::vector<unsigned char> list;
  for (uint64_t id : asked) {
    unsigned char e[8];
    SetFour(e, static_cast<unsigned>(id >> 32));
    SetFour(e + 4, static_cast<unsigned>(id));
    list.insert(list.end(), e, e + sizeof e);
  }
  std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
  struct Object {
    uint64_t id = 0;
    std::string data = {};
    unsigned reason = 99;
  };
  std::vector<Object> objects;
  unsigned last = 0;
  SrvAnswer out{buf.data(), SRV_VERB_LARGE_LIMIT, SRV_VERB_LIMIT, [&](unsigned code, unsigned len) {
                  SrvVerb got;
                  got.data = buf.data();
                  got.code = code;
                  got.length = got.received = len;
                  if (code == VB_BeginObjData)
                    objects.push_back({static_cast<uint64_t>(srvU32Of(got, "versIdHi")) << 32 |
                                       srvU32Of(got, "versIdLo")});
                  if (code == VB_Data && !objects.empty())
                    objects.back().data.append(reinterpret_cast<char*>(buf.data()) + 4, len - 4);
                  if (code == VB_EndObjData && !objects.empty())
                    objects.back().reason = srvU8Of(got, "abortReasonCode");
                  last = code;
                  return 0;
                }};
  std::vector<unsigned char> req(SRV_VERB_LIMIT);
  SrvReply r(req.data(), static_cast<unsigned>(req.size()));
  ASSERT_EQ(r.begin(VB_ObjRtrv), RC_OK);
  ASSERT_EQ(r.addContent("versIdList", list.data(), static_cast<unsigned>(list.size())), RC_OK);
  ASSERT_EQ(r.finish(SRV_VERB_LIMIT), RC_OK);
  SrvVerb v;
  v.data = req.data();
  v.code = VB_ObjRtrv;
  v.length = v.received = r.length();
  SrvLog log(nullptr);
  SrvInvVerbs verbs_(inv.get());
  SrvInvCtx ctx{inv.get(), "NODE1", 1, nullptr, out, SrvProfile{}, log};
  std::string why;
  ASSERT_EQ(verbs_.answer(v, false, ctx, &why), RC_OK) << why;
  EXPECT_EQ(last, VB_EndTxn);
  ASSERT_EQ(objects.size(), asked.size());
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(objects[i].id, asked[i]) << i;
    const bool known = asked[i] != unknown;
    EXPECT_EQ(objects[i].reason, known ? 0u : 2u) << i;
    EXPECT_TRUE(objects[i].data == (asked[i] == a ? "alpha" : asked[i] == b ? std::string(40000, 'b') : ""))
        << i << ": " << objects[i].data.size();
  }
}

// The query verbs pick versions by state, date or id and answer in their
// own response verb, closed by EndTxn (vote 2, reason 2 when none matched).
TEST_F(SrvInventoryTest, QueriesSelectByStateDateAndId) {
  const uint64_t first = backup("f", dateOf(2020, 1, 1), "one");
  backup("f", dateOf(2020, 2, 1), "two");
  struct Case {
    const char* what;
    unsigned code;
    unsigned char state;  // BackQry forms
    nfDate date;          // pitRestDate or toDate
    uint64_t id;          // BackQryEnhanced3
    unsigned wantResp;
    std::vector<std::string> wantInfo;
  } kCases[] = {
      {"any", VB_BackQry, SRV_STATE_ANY, {}, 0, VB_BackQryResp, {"info-two", "info-one"}},
      {"inactive", VB_BackQry, SRV_STATE_INACTIVE, {}, 0, VB_BackQryResp, {"info-one"}},
      {"at a date", VB_BackQry, SRV_STATE_ANY, dateOf(2020, 1, 9), 0, VB_BackQryResp, {"info-one"}},
      {"before all", VB_BackQry, SRV_STATE_ANY, dateOf(2019, 1, 9), 0, VB_BackQryResp, {}},
      {"by id",
       VB_BackQryEnhanced3,
       SRV_STATE_ANY,
       {},
       first,
       VB_BackQryRespEnhanced3,
       {"info-one"}},
      {"active", VB_BackActiveQry, 0, {}, 0, VB_BackActiveQryResp, {"info-two"}},
      {"reconcile", VB_PITReconQry, 0, dateOf(2020, 1, 9), 0, VB_PITReconQryResp, {"info-one"}},
  };
  for (const Case& c : kCases) {
    std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
    std::vector<std::string> infos;
    unsigned vote = 0, reason = 0;
    SrvAnswer out{buf.data(), SRV_VERB_LARGE_LIMIT, SRV_VERB_LIMIT,
                  [&](unsigned code, unsigned len) {
                    SrvVerb a;
                    a.data = buf.data();
                    a.code = code;
                    a.length = a.received = len;
                    if (code == VB_EndTxn) {
                      vote = srvU8Of(a, "vote");
                      reason = srvU8Of(a, "abortReasonCode");
                    } else {
                      EXPECT_EQ(code, c.wantResp) << c.what;
                      infos.push_back(srvBytesOf(a, "objInfo"));
                    }
                    return 0;
                  }};
    std::vector<unsigned char> req(256);
    SrvReply r(req.data(), static_cast<unsigned>(req.size()));
    ASSERT_EQ(r.begin(c.code), RC_OK);
    ASSERT_EQ(r.setNumber("fsID", 1), RC_OK);
    if (c.code == VB_BackQry || c.code == VB_BackQryEnhanced3) {
      ASSERT_EQ(r.setNumber("objState", c.state), RC_OK);
      ASSERT_EQ(r.addContent("hl", "/d/", 3), RC_OK);
      ASSERT_EQ(r.setDate("pitRestDate", c.date), RC_OK);
    }
    if (c.code == VB_BackQryEnhanced3) {
      ASSERT_EQ(r.setNumber("versIdHi", static_cast<unsigned>(c.id >> 32)), RC_OK);
      ASSERT_EQ(r.setNumber("versIdLo", static_cast<unsigned>(c.id)), RC_OK);
    }
    if (c.code == VB_PITReconQry) ASSERT_EQ(r.setDate("toDate", c.date), RC_OK);
    ASSERT_EQ(r.finish(SRV_VERB_LARGE_LIMIT), RC_OK);
    SrvVerb v;
    v.data = req.data();
    v.code = c.code;
    v.length = v.received = r.length();

    SrvLog log(nullptr);
    SrvInvVerbs verbs(inv.get());
    SrvInvCtx ctx{inv.get(), "NODE1", 1, nullptr, out, SrvProfile{}, log};
    std::string why;
    ASSERT_EQ(verbs.answer(v, true, ctx, &why), RC_OK) << c.what << ": " << why;
    EXPECT_TRUE(ctx.txnClosed) << c.what;
    EXPECT_EQ(infos, c.wantInfo) << c.what;
    EXPECT_EQ(vote, c.wantInfo.empty() ? 2u : 1u) << c.what;
    EXPECT_EQ(reason, c.wantInfo.empty() ? 2u : 0u) << c.what;
  }
}

// The restore-order words say where the data lies: the pack file's three
// numbers, then the offset; an object without data sorts first.
// A query reads only the rows whose high-level name can match: what it
// answers is what srvMatchNames says of every row, at the edges of the
// narrowing too (a sibling sharing the head, a 0xFF byte, a wildcard or a
// low-level pattern that reaches into subdirectories).
TEST_F(SrvInventoryTest, QueriesAnswerEveryMatchingNameAndNoOther) {
  const std::string ff(1, '\xff');
  const std::vector<std::pair<std::string, std::string>> kRows = {
      {"/d/", "f"},       {"/d/", "g"},      {"/d/x/", "f"},  {"/d/x/y/", "f"}, {"/dd/", "f"},
      {"/d", "f"},        {"/e/", "f"},      {"/", "d"},      {"/a" + ff + "/", "f"},
      {"/a" + ff + ff, "f"}, {"/b/", "f"},
  };
  std::unique_ptr<SrvTxn> txn = inv->begin();
  for (const auto& r : kRows) {
    SrvVersion v;
    v.node = "NODE1";
    v.fsID = 1;
    v.hl = r.first;
    v.ll = r.second;
    v.objType = 1;
    v.insDate = dateOf(2020, 1, 1);
    uint64_t id = 0;
    ASSERT_EQ(inv->addVersion(*txn, v, &id), RC_OK);
  }
  ASSERT_EQ(txn->commit(), RC_OK);

  const std::string kSub = kAny + "/" + kAny;
  const std::pair<std::string, std::string> kQueries[] = {
      {"/d/", kAny},           {"/d/", "f"},          {"/d/", kSub},
      {"/d/" + kAny + "/", kAny}, {"/d" + kAny + "/", kAny}, {"/d" + kOne + "/", kAny},
      {"/d/", "x/f"},          {"/a" + ff + "/", kAny}, {"/a" + ff + ff, kAny},
      {"/a" + ff, kAny},       {"", kAny},            {kAny + "/", kAny},
      {"/", kSub},             {"/", "d"},
  };
  for (const auto& query : kQueries) {
    SrvVersionQuery q;
    q.node = "NODE1";
    q.fsID = 1;
    q.hl = query.first;
    q.ll = query.second;
    std::vector<SrvVersion> out;
    ASSERT_EQ(inv->findVersions(q, &out), RC_OK);
    std::vector<std::string> got, want;
    for (const SrvVersion& v : out) got.push_back(v.hl + v.ll);
    for (const auto& r : kRows)
      if (srvMatchNames(q.hl, q.ll, r.first, r.second)) want.push_back(r.first + r.second);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << "'" << q.hl << "' '" << q.ll << "'";
  }
}

// Every field of a version, for comparing answers whole.
std::string fieldsOf(const SrvVersion& v) {
  auto date = [](const nfDate& d) { return std::string(reinterpret_cast<const char*>(&d), sizeof d); };
  return std::to_string(v.objId) + "|" + v.node + "|" + std::to_string(v.fsID) + "|" + v.hl + "|" +
         v.ll + "|" + std::to_string(v.objType) + "|" + std::to_string(v.state) + "|" +
         v.mgmtClass + "|" + v.owner + "|" + v.objInfo + "|" + v.attrib + "|" + date(v.insDate) +
         "|" + date(v.deactDate) + "|" + std::to_string(v.groupLeader) + "|" + v.description +
         "|" + date(v.expDate) + "|" + v.data.pack + "|" + std::to_string(v.data.offset) + "|" +
         std::to_string(v.data.length);
}

// Answers come by hl, ll, then newest first, whatever order the rows went
// in, across file spaces too; a vector that held another query's answers
// (more of them or fewer) ends with exactly the new ones.
TEST_F(SrvInventoryTest, AnswersComeByNameNewestFirstIntoAReusedVector) {
  struct Row {
    unsigned fsID;
    const char* hl;
    const char* ll;
  };
  // Three rounds of backups, each in its own order: later rounds make new
  // versions of some names and leave the former ones inactive.
  const std::vector<std::vector<Row>> kRounds = {
      {{1, "/d/", "m"}, {2, "/d/", "b"}, {1, "/d/x/", "a"}, {1, "/d/", "b"}, {1, "/e/", "a"},
       {1, "/d/", "a"}, {2, "/d/", "a"}},
      {{1, "/d/", "b"}, {2, "/d/", "a"}, {1, "/d/x/", "a"}},
      {{2, "/d/", "a"}, {1, "/d/", "a"}},
  };
  std::vector<SrvVersion> stored;
  unsigned n = 0;
  for (const std::vector<Row>& round : kRounds) {
    std::unique_ptr<SrvTxn> txn = inv->begin();
    for (const Row& r : round) {
      SrvVersion v;
      v.node = "NODE1";
      v.fsID = r.fsID;
      v.hl = r.hl;
      v.ll = r.ll;
      v.objType = 1;
      v.mgmtClass = "1";
      v.owner = n % 2 ? "root" : "";
      v.objInfo = "info-" + std::to_string(n++);
      v.insDate = dateOf(2020, 1, n);
      uint64_t id = 0;
      ASSERT_EQ(inv->addVersion(*txn, v, &id), RC_OK);
    }
    ASSERT_EQ(txn->commit(), RC_OK);
  }
  for (uint64_t id = 1; id <= n; ++id) {
    SrvVersion v;
    ASSERT_EQ(inv->versionById(id, &v), RC_OK);
    stored.push_back(v);
  }

  struct Query {
    unsigned fsID;
    std::string hl, ll;
    unsigned char state;
  };
  const Query kQueries[] = {
      {1, "/d/", kAny, SRV_STATE_ANY},       {0, "/d/", kAny, SRV_STATE_ANY},
      {0, "/d" + kAny, kAny, SRV_STATE_ANY}, {1, "/d/", kAny, SRV_STATE_INACTIVE},
      {0, "", kAny, SRV_STATE_ACTIVE},       {1, "/d/", "a", SRV_STATE_ANY},
      {1, "/none/", kAny, SRV_STATE_ANY},    {0, "/d/", kAny + "/" + kAny, SRV_STATE_ANY},
  };
  std::vector<SrvVersion> reused;
  for (const Query& c : kQueries) {
    SrvVersionQuery q;
    q.node = "NODE1";
    q.fsID = c.fsID;
    q.hl = c.hl;
    q.ll = c.ll;
    q.state = c.state;
    std::vector<const SrvVersion*> want;
    for (const SrvVersion& v : stored)
      if ((c.fsID == 0 || v.fsID == c.fsID) && (c.state == SRV_STATE_ANY || v.state == c.state) &&
          srvMatchNames(c.hl, c.ll, v.hl, v.ll))
        want.push_back(&v);
    std::sort(want.begin(), want.end(), [](const SrvVersion* a, const SrvVersion* b) {
      if (a->hl != b->hl) return a->hl < b->hl;
      if (a->ll != b->ll) return a->ll < b->ll;
      return a->objId > b->objId;
    });
    std::vector<std::string> wantFields;
    for (const SrvVersion* v : want) wantFields.push_back(fieldsOf(*v));
    ASSERT_EQ(inv->findVersions(q, &reused), RC_OK);
    std::vector<std::string> got;
    for (const SrvVersion& v : reused) got.push_back(fieldsOf(v));
    EXPECT_EQ(got, wantFields) << "'" << c.hl << "' '" << c.ll << "' fs " << c.fsID;
  }
}

// The query statements are kept across queries: each must leave the
// inventory unlocked when it returns, so that a second handle on the same
// directory (the storage agent's) commits, and the next query of the same
// shape answers from the committed inventory with its own bindings.
TEST_F(SrvInventoryTest, KeptQueriesSeeWhatAnotherHandleCommits) {
  const uint64_t first = backup("f", dateOf(2020, 1, 1), "one");
  std::unique_ptr<SrvStore> other;
  std::unique_ptr<SrvInventory> otherInv;
  std::string why;
  ASSERT_EQ(SrvStore::open(tmp.file("srv"), &other, &why, false), RC_OK) << why;
  ASSERT_EQ(SrvInventory::open(other.get(), &otherInv, &why), RC_OK) << why;

  for (int round = 0; round < 2; ++round) {
    SrvVersion byId;
    ASSERT_EQ(inv->versionById(first, &byId), RC_OK);  // one step of its rows
    ASSERT_EQ(find(SRV_STATE_ACTIVE).size(), 1u + round);

    std::unique_ptr<SrvTxn> txn = otherInv->begin();
    SrvVersion v;
    v.node = "NODE1";
    v.fsID = 1;
    v.hl = "/d/";
    v.ll = "g" + std::to_string(round);
    v.objType = 1;
    v.insDate = dateOf(2020, 3, 1);
    uint64_t id = 0;
    ASSERT_EQ(otherInv->addVersion(*txn, v, &id), RC_OK);
    ASSERT_EQ(txn->commit(), RC_OK);

    SrvVersion got;
    ASSERT_EQ(inv->versionById(id, &got), RC_OK);
    EXPECT_EQ(got.ll, v.ll);
    EXPECT_EQ(find(SRV_STATE_ACTIVE).size(), 2u + round);
    SrvVersionQuery q;
    q.node = "NODE1";
    q.hl = "/d/";
    q.ll = v.ll;
    std::vector<SrvVersion> out;
    ASSERT_EQ(inv->findVersions(q, &out), RC_OK);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].objId, id);
  }
}

TEST(SrvRestoreOrder, WordsComeFromThePackAndTheOffset) {
  struct Case {
    SrvDataRef ref;
    unsigned want[5];
  } kCases[] = {
      {{"", 0, 0}, {0, 0, 0, 0, 0}},
      {{"1700000000-4321-7.pack", 5, 1}, {1700000000, 4321, 7, 0, 5}},
      {{"1700000000-4321-8.pack", 0x100000003ULL, 1}, {1700000000, 4321, 8, 1, 3}},
      // Each number to its low 32 bits; one past 64 bits counts as the largest.
      {{"4294967297-4294967296-4294967295.pack", 0, 1}, {1, 0, 4294967295u, 0, 0}},
      {{"18446744073709551616-99999999999999999999999-1.pack", 0, 1},
       {4294967295u, 4294967295u, 1, 0, 0}},
      // A name that is not three numbers gives what it has.
      {{"123.pack", 0, 1}, {123, 0, 0, 0, 0}},
      {{"12--3.pack", 0, 1}, {12, 0, 0, 0, 0}},
      {{"x-1.pack", 0, 1}, {0, 0, 0, 0, 0}},
      {{"1-2-3-4.pack", 0, 1}, {1, 2, 3, 0, 0}},
  };
  for (const Case& c : kCases) {
    unsigned got[5];
    srvRestoreOrder(c.ref, got);
    EXPECT_EQ(std::vector<unsigned>(got, got + 5), std::vector<unsigned>(c.want, c.want + 5))
        << c.ref.pack;
  }
}

// Two objects of one transaction share its pack at their offsets; a later
// transaction's pack sorts after them.
TEST_F(SrvInventoryTest, QueryAnswersCarryTheDatasPlaceAsRestoreOrder) {
  std::unique_ptr<SrvTxn> txn = inv->begin();
  for (const char* name : {"a", "b"}) {
    SrvVersion v;
    v.node = "NODE1";
    v.fsID = 1;
    v.hl = "/d/";
    v.ll = name;
    v.objType = 1;
    ASSERT_EQ(inv->appendData(*txn, "xyz", 3, &v.data), RC_OK);
    uint64_t id = 0;
    ASSERT_EQ(inv->addVersion(*txn, v, &id), RC_OK);
  }
  ASSERT_EQ(txn->commit(), RC_OK);
  backup("c", dateOf(2020, 1, 1), "later");

  for (unsigned code : {VB_BackQryEnhanced3, VB_BackQry}) {
    SCOPED_TRACE(code);
    const bool wide = code == VB_BackQryEnhanced3;
    std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
    std::map<std::string, std::vector<unsigned>> order;
    SrvAnswer out{buf.data(), SRV_VERB_LARGE_LIMIT, SRV_VERB_LIMIT,
                  [&](unsigned got, unsigned len) {
                    SrvVerb a;
                    a.data = buf.data();
                    a.code = got;
                    a.length = a.received = len;
                    if (got == VB_EndTxn) return 0;
                    std::vector<unsigned>& w = order[srvBytesOf(a, "ll")];
                    if (wide) {
                      for (const char* f : {"restoreOrder1", "restoreOrder2", "restoreOrder3",
                                            "restoreOrder4", "restoreOrder5"})
                        w.push_back(srvU32Of(a, f));
                    } else {
                      w = {srvU32Of(a, "restoreOrderHi"), srvU32Of(a, "restoreOrderLo")};
                    }
                    return 0;
                  }};
    std::vector<unsigned char> req(256);
    SrvReply r(req.data(), static_cast<unsigned>(req.size()));
    ASSERT_EQ(r.begin(code), RC_OK);
    ASSERT_EQ(r.setNumber("fsID", 1), RC_OK);
    ASSERT_EQ(r.setNumber("objState", SRV_STATE_ANY), RC_OK);
    ASSERT_EQ(r.addContent("hl", "/d/", 3), RC_OK);
    ASSERT_EQ(r.finish(SRV_VERB_LARGE_LIMIT), RC_OK);
    SrvVerb v;
    v.data = req.data();
    v.code = code;
    v.length = v.received = r.length();
    SrvLog log(nullptr);
    SrvInvVerbs verbs(inv.get());
    SrvInvCtx ctx{inv.get(), "NODE1", 1, nullptr, out, SrvProfile{}, log};
    std::string why;
    ASSERT_EQ(verbs.answer(v, true, ctx, &why), RC_OK) << why;
    ASSERT_EQ(order.size(), 3u);
    const std::vector<unsigned>&a = order["a"], &b = order["b"], &c = order["c"];
    if (wide) {
      EXPECT_NE(a[0], 0u);  // the server's start second
      EXPECT_EQ(std::vector<unsigned>(a.begin(), a.begin() + 4),
                std::vector<unsigned>(b.begin(), b.begin() + 4));
      EXPECT_EQ(a[4], 0u);
      EXPECT_EQ(b[4], 3u);
      EXPECT_GT(c[2], a[2]);
    } else {
      EXPECT_EQ(a[0], b[0]);
      EXPECT_EQ(a[1], 0u);
      EXPECT_EQ(b[1], 3u);
      EXPECT_GT(c[0], a[0]);
    }
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
  }
}

// The reconcile asks what to delete locally (action 1: names that had a
// version at the backup date and none at the point in time) and what to
// restore (action 2: the versions at the point in time); each answer
// carries the action it was asked with.
TEST_F(SrvInventoryTest, ReconcileListsWhatToDeleteAndWhatToRestore) {
  backup("keep", dateOf(2020, 1, 1), "k");
  backup("gone", dateOf(2020, 3, 1), "g");
  struct Case {
    unsigned char action;
    nfDate from, to;
    std::vector<std::string> want;
  } kCases[] = {
      {1, dateOf(2020, 4, 1), dateOf(2020, 2, 1), {"gone"}},
      {2, dateOf(2020, 4, 1), dateOf(2020, 2, 1), {"keep"}},
      {1, dateOf(2020, 4, 1), dateOf(2020, 3, 9), {}},
      {2, dateOf(2020, 4, 1), {}, {"gone", "keep"}},  // no date: what is active now
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.action) + " " + std::to_string(c.to.mon));
    std::vector<unsigned char> buf(SRV_VERB_LARGE_LIMIT);
    std::vector<std::string> names;
    unsigned reason = 0;
    SrvAnswer out{buf.data(), SRV_VERB_LARGE_LIMIT, SRV_VERB_LIMIT,
                  [&](unsigned code, unsigned len) {
                    SrvVerb a;
                    a.data = buf.data();
                    a.code = code;
                    a.length = a.received = len;
                    if (code == VB_EndTxn) {
                      reason = srvU8Of(a, "abortReasonCode");
                    } else {
                      EXPECT_EQ(srvU8Of(a, "action"), c.action);
                      names.push_back(srvBytesOf(a, "ll"));
                    }
                    return 0;
                  }};
    std::vector<unsigned char> req(256);
    SrvReply r(req.data(), static_cast<unsigned>(req.size()));
    ASSERT_EQ(r.begin(VB_PITReconQry), RC_OK);
    ASSERT_EQ(r.setNumber("fsID", 1), RC_OK);
    ASSERT_EQ(r.setNumber("objType", 1), RC_OK);
    ASSERT_EQ(r.setNumber("action", c.action), RC_OK);
    ASSERT_EQ(r.setDate("fromDate", c.from), RC_OK);
    ASSERT_EQ(r.setDate("toDate", c.to), RC_OK);
    ASSERT_EQ(r.finish(SRV_VERB_LARGE_LIMIT), RC_OK);
    SrvVerb v;
    v.data = req.data();
    v.code = VB_PITReconQry;
    v.length = v.received = r.length();
    SrvLog log(nullptr);
    SrvInvVerbs verbs(inv.get());
    SrvInvCtx ctx{inv.get(), "NODE1", 1, nullptr, out, SrvProfile{}, log};
    std::string why;
    ASSERT_EQ(verbs.answer(v, true, ctx, &why), RC_OK) << why;
    EXPECT_EQ(names, c.want);
    EXPECT_EQ(reason, c.want.empty() ? 2u : 0u);
  }
}

// ---- Over a running server, with the client's own verbs ----

// Enhanced sign-on, grouping (15) and the normalised verbs (29).
constexpr char kProfile[] = "funcmap 02010004000000000000000000000000\n";
const unsigned char kInfo[] = {0, 1, 2, 0x18, 0xFF, 7, 7, 7, 0, 9};

unsigned codeOf(const unsigned char* v) { return v[2] == 8 ? GetFour(v + 4) : v[2]; }
unsigned lengthOf(const unsigned char* v) { return v[2] == 8 ? GetFour(v + 8) : GetTwo(v); }

class SrvInvSession : public srvtest::ClientSessionTest {
 protected:
  void SetUp() override {
    ClientSessionTest::SetUp();
    if (HasFatalFailure()) return;
    spec = fmNewFileSpec("/home", "/home/user", "/f.txt");
    ASSERT_NE(spec, nullptr);
    spec->bIsFSCaseSensitive = 1;
    ASSERT_NO_FATAL_FAILURE(connect());
  }
  void TearDown() override {
    if (spec != nullptr) fmDeleteFileSpec(spec);
    if (sess != nullptr) sess->sessSetPolicy(sess, nullptr);
    ClientSessionTest::TearDown();
  }
  void connect() {
    if (!server) start(kProfile);
    ASSERT_EQ(signOn(srvtest::kNodePswd), 0) << server->log();
    sess->sessSetPolicy(sess, &policy.pol);
    sess->sessSetString(sess, SESS_PLATFORM, const_cast<char*>("Linux"));
  }
  void sendData(const std::string& bytes) {
    unsigned char* v = sess->sessGetBufferP(sess);
    ASSERT_NE(v, nullptr);
    ASSERT_LE(bytes.size() + 4, 32768u);
    SetTwo(v, static_cast<unsigned short>(bytes.size() + 4));
    v[2] = VB_Data;
    v[3] = 0xA5;
    memcpy(v + 4, bytes.data(), bytes.size());
    ASSERT_EQ(sess->sessSendVerb(sess, v), 0);
  }
  // One object of class mc, copy group cg: BackInsNormEnhanced and its data
  // in Data verbs of at most piece bytes.
  void insert(const std::string& data, size_t piece = 30000, unsigned mc = 5, unsigned cg = 6) {
    spec->fsID = 1;
    ASSERT_EQ(cuBackInsEnh(sess, spec, 1, mc, cg, "root", kInfo, sizeof kInfo, data.size(), 2,
                           nullptr, nullptr, 0, nullptr, 0),
              0);
    for (size_t at = 0; at < data.size(); at += piece)
      ASSERT_NO_FATAL_FAILURE(sendData(data.substr(at, piece)));
  }
  void backup(const std::string& data, unsigned mc = 5, unsigned cg = 6) {
    ASSERT_EQ(cuBeginTxnEnhanced(sess, data.size(), 0), 0);
    ASSERT_NO_FATAL_FAILURE(insert(data, 30000, mc, cg));
    unsigned char vote = 1, reason = 0;
    ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0);
    ASSERT_EQ(vote, 1) << int(reason) << server->log();
  }
  struct Answer {
    uint64_t id;
    unsigned state;
    std::string objInfo;
  };
  // BackQry of the object in any state, read verb by verb up to the EndTxn.
  std::vector<Answer> query() {
    std::vector<Answer> out;
    spec->fsID = 1;
    nfDate minus{};
    EXPECT_EQ(cuBackQry(sess, nullptr, spec, 0, 0, 0, nullptr, CU_STATE_ANY, 0, &minus, 0), 0);
    for (int i = 0; i < 100; ++i) {
      unsigned char* v = nullptr;
      if (sess->sessRecvVerb(sess, &v) != 0) {
        ADD_FAILURE() << "receive failed";
        break;
      }
      if (codeOf(v) == VB_EndTxn) break;
      EXPECT_EQ(codeOf(v), VB_BackQryResp);
      SrvVerb sv;
      sv.data = v;
      sv.code = codeOf(v);
      sv.length = sv.received = lengthOf(v);
      out.push_back(
          {static_cast<uint64_t>(srvU32Of(sv, "versIdHi")) << 32 | srvU32Of(sv, "versIdLo"),
           srvU8Of(sv, "objState"), srvBytesOf(sv, "objInfo")});
    }
    return out;
  }
  // ObjRtrv of id: the bytes between BeginObjData and EndObjData, each verb
  // within the client's limit.
  std::string retrieve(uint64_t id) {
    EXPECT_EQ(cuObjRtrv(sess, &id, 1, 1, 0), 0);
    std::vector<unsigned> codes;
    std::string data;
    for (int i = 0; i < 1000; ++i) {
      unsigned char* v = nullptr;
      if (sess->sessRecvVerb(sess, &v) != 0) {
        ADD_FAILURE() << "receive failed";
        break;
      }
      const unsigned code = codeOf(v);
      EXPECT_LE(lengthOf(v), 32768u);
      if (codes.empty() || codes.back() != code) codes.push_back(code);
      if (code == VB_Data) data.append(reinterpret_cast<char*>(v) + 4, lengthOf(v) - 4);
      if (code == VB_BeginObjData || code == VB_EndObjData)
        EXPECT_EQ(static_cast<uint64_t>(GetFour(v + 4)) << 32 | GetFour(v + 8), id);
      if (code == VB_EndObjData) EXPECT_EQ(v[12], 0);
      if (code == VB_EndTxn) break;
    }
    const std::vector<unsigned> want = {VB_BeginObjData, VB_Data, VB_EndObjData, VB_EndTxn};
    EXPECT_EQ(codes, want);
    return data;
  }

  testsupport::FakePolicy policy;
  fileSpec_t* spec = nullptr;
};

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

TEST_F(SrvInvSession, BackupQueryAndRetrieveGiveBackWhatWasSent) {
  const std::string first = pattern(1000, 1);
  ASSERT_NO_FATAL_FAILURE(backup(first));
  std::vector<Answer> a = query();
  ASSERT_EQ(a.size(), 1u) << server->log();
  EXPECT_EQ(a[0].objInfo, std::string(reinterpret_cast<const char*>(kInfo), sizeof kInfo));
  EXPECT_EQ(a[0].state, SRV_STATE_ACTIVE);

  // Above the client's limit: the data comes back in several Data verbs.
  const std::string second = pattern(100000, 2);
  ASSERT_NO_FATAL_FAILURE(backup(second));
  a = query();
  ASSERT_EQ(a.size(), 2u);
  const Answer& newer = a[0].state == SRV_STATE_ACTIVE ? a[0] : a[1];
  const Answer& older = a[0].state == SRV_STATE_ACTIVE ? a[1] : a[0];
  EXPECT_EQ(newer.state, SRV_STATE_ACTIVE);
  EXPECT_EQ(older.state, SRV_STATE_INACTIVE);
  EXPECT_EQ(retrieve(older.id), first);
  EXPECT_EQ(retrieve(newer.id), second);
}

TEST_F(SrvInvSession, AbortedOrKilledTransactionsLeaveNothing) {
  const std::string kept = pattern(5000, 3);
  ASSERT_NO_FATAL_FAILURE(backup(kept));
  const std::string data = dir.file("srv");

  // The client's vote 2: nothing stored, no pack left.
  ASSERT_EQ(cuBeginTxnEnhanced(sess, 10, 0), 0);
  ASSERT_NO_FATAL_FAILURE(insert(pattern(10, 4)));
  unsigned char vote = 2, reason = 0;
  ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0);
  EXPECT_EQ(vote, 2);
  ASSERT_EQ(query().size(), 1u);
  EXPECT_EQ(packFiles(data).size(), 1u);

  // The connection broken inside the transaction.
  ASSERT_EQ(cuBeginTxnEnhanced(sess, 10, 0), 0);
  ASSERT_NO_FATAL_FAILURE(insert(pattern(10, 6)));
  ASSERT_EQ(cuConfirm(sess), 0);
  EXPECT_EQ(packFiles(data).size(), 2u);
  endSession();
  ASSERT_TRUE(testsupport::waitUntil([&] { return packFiles(data).size() == 1; })) << server->log();
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(query().size(), 1u);

  // Killed with the data written but not committed.
  ASSERT_EQ(cuBeginTxnEnhanced(sess, 70000, 0), 0);
  ASSERT_NO_FATAL_FAILURE(insert(pattern(70000, 5)));
  ASSERT_EQ(cuConfirm(sess), 0);  // the server has taken the data
  EXPECT_EQ(packFiles(data).size(), 2u);
  ASSERT_EQ(kill(server->pid(), SIGKILL), 0);
  EXPECT_EQ(server->terminate(), 100 + SIGKILL);
  endSession();
  server.reset();

  start(kProfile);
  EXPECT_EQ(packFiles(data).size(), 1u) << "the uncommitted pack is gone";
  ASSERT_NO_FATAL_FAILURE(connect());
  std::vector<Answer> a = query();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].state, SRV_STATE_ACTIVE);
  EXPECT_EQ(retrieve(a[0].id), kept);
}

// A storage agent on the server's data directory: what a client backs up
// through it into the LAN-free class is the server's to query and give back.
TEST_F(SrvInvSession, BackupThroughTheStorageAgentLandsInTheServersInventory) {
  testsupport::TempDir agentDir;  // the agent's own log
  std::unique_ptr<testsupport::ServerProcess> agent(new testsupport::ServerProcess(
      RVQSERVER_PATH, agentDir,
      {"--agent", "--server", "127.0.0.1:" + std::to_string(server->port()), "--profile",
       dir.file("profile"), "--data", dir.file("srv")}));
  ASSERT_GT(agent->port(), 0) << agent->log();
  endSession();
  std::swap(server, agent);
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::string data = pattern(40000, 7);
  ASSERT_NO_FATAL_FAILURE(backup(data, 2, 3));  // LANFREE and its backup copy group
  endSession();
  std::swap(server, agent);

  ASSERT_NO_FATAL_FAILURE(connect());
  std::vector<Answer> a = query();
  ASSERT_EQ(a.size(), 1u) << server->log() << agent->log();
  EXPECT_EQ(a[0].state, SRV_STATE_ACTIVE);
  EXPECT_EQ(retrieve(a[0].id), data);
}

}  // namespace
