#include "tools/rvqserver/srvstore.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvinv.h"

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

int dataFiles(const std::string& dir) {
  int n = 0;
  DIR* d = opendir((dir + "/data").c_str());
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// The ids of the process's threads.
std::set<std::string> threadIds() {
  std::set<std::string> ids;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return ids;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ids.insert(e->d_name);
  closedir(d);
  return ids;
}

// What a transaction appended: its pack, and each piece at its offset.
struct Appended {
  std::string pack;
  std::vector<std::pair<unsigned long long, std::string>> pieces;
};

// Appends pieces of sizes, each of bytes of its own, to txn.
bool appendPieces(SrvTxn& txn, const std::vector<size_t>& sizes, char tag, Appended* out) {
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string bytes(sizes[i], static_cast<char>(tag + i % 7));
    unsigned long long offset = 0;
    if (txn.appendData(bytes.data(), bytes.size(), &out->pack, &offset) != RC_OK) return false;
    out->pieces.push_back({offset, std::move(bytes)});
  }
  return true;
}

void expectReadsBack(SrvStore& store, const Appended& a) {
  for (const auto& p : a.pieces) {
    std::string back(p.second.size(), '\0');
    size_t got = 0;
    ASSERT_EQ(store.readPack(a.pack, p.first, &back[0], back.size(), &got), RC_OK);
    EXPECT_EQ(got, back.size());
    EXPECT_TRUE(back == p.second) << a.pack << " at " << p.first;
  }
}

// Transaction after transaction, committed or rolled back, is written and
// synced by the same threads: the store's helpers are kept, not started
// anew for each. What a rolled-back one left queued never reaches the next
// one's pack, and every committed pack reads back whole.
TEST(SrvStore, TransactionsShareLongLivedHelpers) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.file("srv");
  std::unique_ptr<SrvStore> store;
  std::string why;
  ASSERT_EQ(SrvStore::open(dir, &store, &why), RC_OK) << why;
  // Small pieces that pass several gathering steps, a large one written at
  // once, and a tail left gathered for the commit.
  const std::vector<size_t> sizes = {32764, 32764, 200000, 90000, 1 << 20, 32764, 5000, 17};
  std::set<std::string> first;
  std::vector<Appended> kept;
  for (int i = 0; i < 8; ++i) {
    std::unique_ptr<SrvTxn> txn = store->begin();
    Appended a;
    ASSERT_TRUE(appendPieces(*txn, sizes, static_cast<char>('a' + i), &a)) << i;
    const std::set<std::string> now = threadIds();
    if (i == 0)
      first = now;
    else
      EXPECT_EQ(now, first) << "transaction " << i;
    if (i % 2 == 0) {
      ASSERT_EQ(txn->commit(), RC_OK) << i;
      kept.push_back(std::move(a));
    } else {
      txn->rollback();
    }
  }
  EXPECT_EQ(dataFiles(dir), 4);
  for (const Appended& a : kept) expectReadsBack(*store, a);
}

// A transaction's pack file is made ahead, without a name, while the one
// before runs, or made at its first data where the system makes no such
// files: either way each committed pack is there under its own name, private
// to the server, and neither a rolled back transaction nor the file made
// for the next one leaves a file behind, also once the store has closed.
TEST(SrvStore, PacksMadeAheadOrAtOnceHoldTheirDataAndNothingElseStays) {
  for (const int refusal : {0, EOPNOTSUPP}) {
    SCOPED_TRACE(refusal);
    const int before = psSetUnnamedRefusal(refusal);
    testsupport::TempDir tmp;
    const std::string dir = tmp.file("srv");
    std::unique_ptr<SrvStore> store;
    std::string why;
    ASSERT_EQ(SrvStore::open(dir, &store, &why), RC_OK) << why;
    std::vector<Appended> kept;
    for (int i = 0; i < 5; ++i) {
      std::unique_ptr<SrvTxn> txn = store->begin();
      Appended a;
      ASSERT_TRUE(appendPieces(*txn, {2500, 3000, 40000}, static_cast<char>('a' + i), &a)) << i;
      if (i == 1) {
        txn->rollback();
        continue;
      }
      ASSERT_EQ(txn->commit(), RC_OK) << i;
      kept.push_back(std::move(a));
    }
    EXPECT_EQ(dataFiles(dir), 4);
    for (const Appended& a : kept) {
      expectReadsBack(*store, a);
      struct stat st;
      ASSERT_EQ(stat((dir + "/data/" + a.pack).c_str(), &st), 0) << a.pack;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << a.pack;
    }
    store.reset();
    EXPECT_EQ(dataFiles(dir), 4);
    psSetUnnamedRefusal(before);
  }
}

// Transactions open at once each have helpers of their own: their pieces,
// appended in turn, land in their own packs.
TEST(SrvStore, TransactionsOpenAtOnceKeepTheirPacksApart) {
  testsupport::TempDir tmp;
  std::unique_ptr<SrvStore> store;
  std::string why;
  ASSERT_EQ(SrvStore::open(tmp.file("srv"), &store, &why), RC_OK) << why;
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<SrvTxn> txns[3] = {store->begin(), store->begin(), store->begin()};
    Appended a[3];
    for (int step = 0; step < 12; ++step)
      for (int t = 0; t < 3; ++t)
        ASSERT_TRUE(appendPieces(*txns[t], {static_cast<size_t>(30000 + 1000 * t + step)},
                                 static_cast<char>('A' + 8 * t), &a[t]));
    for (int t = 2; t >= 0; --t) ASSERT_EQ(txns[t]->commit(), RC_OK) << round << " " << t;
    for (const Appended& one : a) expectReadsBack(*store, one);
  }
}

// However many commits pass, the inventory's log keeps to about the length
// SQLite's own checkpoints would keep it to (1,000 pages) instead of
// growing with every row: its checkpoints still run, and the log starts
// from its head again. Every row stands after a reopen.
TEST(SrvStore, TheLogStaysShortAcrossManyCommits) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.file("srv");
  std::unique_ptr<SrvStore> store;
  std::unique_ptr<SrvInventory> inv;
  std::string why;
  ASSERT_EQ(SrvStore::open(dir, &store, &why), RC_OK) << why;
  ASSERT_EQ(SrvInventory::open(store.get(), &inv, &why), RC_OK) << why;
  // About 50 pages a commit, 8,000 in all.
  const int commits = 160, rows = 40;
  for (int c = 0; c < commits; ++c) {
    std::unique_ptr<SrvTxn> txn = inv->begin();
    for (int r = 0; r < rows; ++r) {
      SrvVersion v;
      v.node = "NODE1";
      v.fsID = 1;
      v.hl = "/d" + std::to_string(c) + "/";
      v.ll = "f" + std::to_string(r);
      v.objType = 1;
      v.objInfo.assign(4000, static_cast<char>('a' + r % 26));
      uint64_t id = 0;
      ASSERT_EQ(inv->addVersion(*txn, std::move(v), &id), RC_OK);
    }
    ASSERT_EQ(txn->commit(), RC_OK) << c;
  }
  struct stat st;
  ASSERT_EQ(stat((dir + "/inventory.db-wal").c_str(), &st), 0);
  EXPECT_LT(st.st_size, 3000LL * 4096) << "the log grew with the commits";
  inv.reset();
  store.reset();
  ASSERT_EQ(SrvStore::open(dir, &store, &why), RC_OK) << why;
  EXPECT_EQ(store->countRows("versions"), 1LL * commits * rows);
}

TEST(SrvStore, MakesPrivateFilesAndTightensWiderOnes) {
  testsupport::TempDir tmp;
  std::string dir = tmp.file("srv");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::unique_ptr<SrvStore> store;
  std::string why;
  mode_t old = umask(0);
  int rc = SrvStore::open(dir, &store, &why);
  umask(old);
  ASSERT_EQ(rc, RC_OK) << why;
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/data"), 0700u);
  EXPECT_EQ(modeOf(dir + "/inventory.db"), 0600u);
}

// The inventory's indexes by name, as its file holds them.
std::vector<std::string> nameIndexes(const std::string& db) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(h,
                         "SELECT name FROM sqlite_master WHERE type = 'index' AND"
                         " tbl_name = 'versions' AND name LIKE 'versionsBy%' ORDER BY name",
                         -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

// An inventory made with the former index by name and object type keeps its
// rows and answers in order once opened: the index is replaced.
TEST(SrvStore, AnInventoryWithTheFormerNameIndexGetsTheOrderedOne) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.file("srv"), db = dir + "/inventory.db";
  std::string why;
  {
    std::unique_ptr<SrvStore> store;
    std::unique_ptr<SrvInventory> inv;
    ASSERT_EQ(SrvStore::open(dir, &store, &why), RC_OK) << why;
    ASSERT_EQ(SrvInventory::open(store.get(), &inv, &why), RC_OK) << why;
    for (const char* ll : {"b", "a", "b"}) {
      std::unique_ptr<SrvTxn> txn = inv->begin();
      SrvVersion v;
      v.node = "NODE1";
      v.fsID = 1;
      v.hl = "/d/";
      v.ll = ll;
      v.objType = 1;
      uint64_t id = 0;
      ASSERT_EQ(inv->addVersion(*txn, v, &id), RC_OK);
      ASSERT_EQ(txn->commit(), RC_OK);
    }
  }
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h,
                         "DROP INDEX versionsByNameId;"
                         "CREATE INDEX versionsByName ON versions(node, fsID, hl, ll, objType);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);
  ASSERT_EQ(nameIndexes(db), std::vector<std::string>{"versionsByName"});

  std::unique_ptr<SrvStore> store;
  std::unique_ptr<SrvInventory> inv;
  ASSERT_EQ(SrvStore::open(dir, &store, &why), RC_OK) << why;
  ASSERT_EQ(SrvInventory::open(store.get(), &inv, &why), RC_OK) << why;
  EXPECT_EQ(nameIndexes(db), std::vector<std::string>{"versionsByNameId"});
  SrvVersionQuery q;
  q.node = "NODE1";
  q.fsID = 1;
  q.hl = "/d/";
  std::vector<SrvVersion> out;
  ASSERT_EQ(inv->findVersions(q, &out), RC_OK);
  std::vector<std::string> got;
  for (const SrvVersion& v : out) got.push_back(v.ll + std::to_string(v.objId));
  EXPECT_EQ(got, (std::vector<std::string>{"a2", "b3", "b1"}));
}

TEST(SrvStore, RefusesALinkAsTheDataDirectory) {
  testsupport::TempDir tmp;
  ASSERT_EQ(mkdir(tmp.file("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(tmp.file("real").c_str(), tmp.file("link").c_str()), 0);
  std::unique_ptr<SrvStore> store;
  std::string why;
  EXPECT_NE(SrvStore::open(tmp.file("link"), &store, &why), RC_OK);
  EXPECT_EQ(store, nullptr);
}

TEST(SrvStore, CommitKeepsDataAndRowsRollbackRemovesThem) {
  testsupport::TempDir tmp;
  std::string dir = tmp.file("srv");
  std::unique_ptr<SrvStore> store;
  std::string why;
  ASSERT_EQ(SrvStore::open(dir, &store, &why), RC_OK) << why;

  std::unique_ptr<SrvTxn> kept = store->begin();
  ASSERT_EQ(kept->putObject("/fs/a", "hello", 5), RC_OK);
  kept->noteSession(1, "identify");
  ASSERT_EQ(kept->commit(), RC_OK);
  EXPECT_FALSE(kept->open());
  kept.reset();  // the end of a committed transaction removes nothing
  EXPECT_EQ(store->countRows("objects"), 1);
  EXPECT_EQ(store->countRows("sessions"), 1);
  EXPECT_EQ(dataFiles(dir), 1);

  std::unique_ptr<SrvTxn> dropped = store->begin();
  ASSERT_EQ(dropped->putObject("/fs/b", "x", 1), RC_OK);
  ASSERT_EQ(dropped->putObject("/fs/c", "", 0), RC_OK);
  EXPECT_EQ(dataFiles(dir), 2);  // one pack file per transaction
  dropped.reset();  // ended open: rolled back
  EXPECT_EQ(dataFiles(dir), 1);
  EXPECT_EQ(store->countRows("objects"), 1);

  std::unique_ptr<SrvTxn> late = store->begin();
  late->rollback();
  EXPECT_EQ(late->putObject("/fs/d", "x", 1), RC_INVALID_PARM);
  EXPECT_EQ(late->commit(), RC_INVALID_PARM);

  // A second open finds what was committed.
  store.reset();
  ASSERT_EQ(SrvStore::open(dir, &store, &why), RC_OK) << why;
  EXPECT_EQ(store->countRows("objects"), 1);
}

// A pack that passes several write-back steps, in pieces of uneven sizes:
// after the commit every piece reads back at the offset it was given.
TEST(SrvStore, LargePackReadsBackAtEveryOffset) {
  testsupport::TempDir tmp;
  std::unique_ptr<SrvStore> store;
  std::string why;
  ASSERT_EQ(SrvStore::open(tmp.file("srv"), &store, &why), RC_OK) << why;
  std::unique_ptr<SrvTxn> txn = store->begin();
  struct Piece {
    unsigned long long offset;
    std::string bytes;
  };
  std::vector<Piece> pieces;
  std::string pack;
  for (unsigned i = 0; i < 40; ++i) {
    // 32,764 bytes (a short data verb's body) alternating with 1 MiB less a
    // header: 12 steps' worth in all, never aligned to a step.
    std::string bytes(i % 2 ? 1048564 : 32764, static_cast<char>('a' + i % 26));
    bytes[0] = static_cast<char>(i);
    unsigned long long offset = 0;
    ASSERT_EQ(txn->appendData(bytes.data(), bytes.size(), &pack, &offset), RC_OK);
    pieces.push_back({offset, std::move(bytes)});
  }
  ASSERT_EQ(txn->commit(), RC_OK);
  unsigned long long expect = 0;
  for (const Piece& p : pieces) {
    EXPECT_EQ(p.offset, expect);
    expect += p.bytes.size();
    std::string back(p.bytes.size(), '\0');
    size_t got = 0;
    ASSERT_EQ(store->readPack(pack, p.offset, &back[0], back.size(), &got), RC_OK);
    EXPECT_EQ(got, back.size());
    EXPECT_TRUE(back == p.bytes) << "piece at " << p.offset;
  }
}

// A pack write that fails, in a process whose files may not grow past 64
// KB: gathered pieces fail the commit, a large piece fails its own append
// and every one after it, gathered pieces the writer thread failed on while
// more came fail a later append and the commit; nothing of any of the
// transactions stands.
TEST(SrvStore, AFailedPackWriteFailsTheTransactionAndKeepsNothing) {
  testsupport::TempDir tmp;
  const std::string dir = tmp.file("srv");
  const int rc = testsupport::inChild([&] {
    std::unique_ptr<SrvStore> store;
    std::string why;
    if (SrvStore::open(dir, &store, &why) != RC_OK) return 90;
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      64 * 1024, 64 * 1024
    };
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 91;
    const std::string small(32764, 's'), large(1 << 20, 'l');
    std::unique_ptr<SrvTxn> gathered = store->begin();
    for (int i = 0; i < 4; ++i)
      if (gathered->putObject("/fs/s" + std::to_string(i), small.data(), small.size()) != RC_OK)
        return 92;
    if (gathered->commit() == RC_OK) return 93;
    if (gathered->putObject("/fs/late", "x", 1) != RC_INVALID_PARM) return 94;
    std::unique_ptr<SrvTxn> direct = store->begin();
    if (direct->putObject("/fs/l", large.data(), large.size()) == RC_OK) return 95;
    if (direct->putObject("/fs/after", "x", 1) == RC_OK) return 96;
    if (direct->commit() == RC_OK) return 97;
    std::unique_ptr<SrvTxn> behind = store->begin();
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) {
      refused = behind->putObject("/fs/b" + std::to_string(i), small.data(), small.size()) != RC_OK;
      if (i > 64 && !refused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!refused) return 99;
    if (behind->commit() == RC_OK) return 100;
    return store->countRows("objects") == 0 ? 0 : 98;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(dataFiles(dir), 0);  // every pack was removed with its transaction
}

// Which syncs the test's sync call fails: those of the pack (a regular
// file) until the commit starts, or those of the data directory.
std::atomic<int> gFailWhat{0};  // 0 none, 1 the pack's before the commit, 2 the directory's
std::atomic<bool> gCommitting{false};
std::atomic<int> gPackSyncs{0};

int testSync(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return gFailWhat == 2 ? -1 : fsync(fd);
  ++gPackSyncs;
  return gFailWhat == 1 && !gCommitting ? -1 : fsync(fd);
}

// A sync that fails in the background (the pack's while it grows, the data
// directory's once the pack is made) fails the commit though the commit's
// own sync of the pack succeeds: that sync would not report the error
// again. Nothing stands and the pack is gone.
TEST(SrvStore, AFailedBackgroundSyncFailsTheCommit) {
  struct Case {
    const char* what;
    int fail;
    bool commits;
  };
  const Case cases[] = {{"every sync succeeds", 0, true},
                        {"the pack's background sync fails", 1, false},
                        {"the directory's sync fails", 2, false}};
  srvSetSyncCall(testSync);
  for (const Case& c : cases) {
    testsupport::TempDir tmp;
    const std::string dir = tmp.file("srv");
    std::unique_ptr<SrvStore> store;
    std::string why;
    ASSERT_EQ(SrvStore::open(dir, &store, &why), RC_OK) << why;
    gFailWhat = c.fail;
    gCommitting = false;
    gPackSyncs = 0;
    std::unique_ptr<SrvTxn> txn = store->begin();
    const std::string data(2 << 20, 'd');  // past a background sync's step
    ASSERT_EQ(txn->putObject("/fs/big", data.data(), data.size()), RC_OK) << c.what;
    for (int i = 0; i < 500 && gPackSyncs == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(gPackSyncs.load(), 0) << c.what;
    gCommitting = true;
    EXPECT_EQ(txn->commit() == RC_OK, c.commits) << c.what;
    EXPECT_EQ(store->countRows("objects"), c.commits ? 1 : 0) << c.what;
    EXPECT_EQ(dataFiles(dir), c.commits ? 1 : 0) << c.what;
  }
  srvSetSyncCall(nullptr);
  gFailWhat = 0;
}

}  // namespace
