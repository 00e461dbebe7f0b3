/*
 * Exercises the on-disk cache of an incremental backup at three levels: the functions that form
 * names, key sizes and packed records, the baCache class on real files, and BaInitDiskCache, which
 * decides whether a backup specification gets a cache. The file tests work in a temporary
 * directory and compute the expected database name from the current process and thread, so the
 * name is right only on the thread that opens the cache. Callbacks collect what the code reports
 * in vectors, which the tests then compare. Cases that need another user's file or directory run
 * only as root, because they use chown.
 */
#include "common/ba/walk/bacache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/baobject.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/filem/fsstats.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"

namespace {

using testsupport::TempDir;

// lstat looks at a link itself, so a dangling link counts as existing and a link is not mistaken
// for its target.
bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits; a missing path
// gives 0, which matches none of the modes expected here.
unsigned modeOf(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string myDbName(const std::string& cacheDir) {
  return baCacheFileName(cacheDir, getpid(), psGetThreadTid());
}

// A null or empty location falls back to the root of the file space, and a trailing slash is not
// doubled. In the file name each id is padded to at least four digits: 12 and 3 give 00120003,
// while 123456 and 123457 simply run together. The border between the two ids is therefore not
// visible in the name, which deadPidOfAStaleName has to allow for.
TEST(BaCache, DirectoryAndFileNames) {
  struct Case {
    const char* fs;
    const char* location;
    const char* want;
  };
  const Case kCases[] = {
      {"/home", "", "/home/.KvrCacheDir"},
      {"/home", nullptr, "/home/.KvrCacheDir"},
      {"/", "", "/.KvrCacheDir"},
      {"/home", "/var/tmp", "/var/tmp/.KvrCacheDir"},
      {"/home", "/var/tmp/", "/var/tmp/.KvrCacheDir"},
  };
  for (const Case& c : kCases) EXPECT_EQ(baCacheDirName(c.fs, c.location), c.want) << c.fs;
  EXPECT_EQ(baCacheFileName("/var/tmp/.KvrCacheDir", 12, 3), "/var/tmp/.KvrCacheDir/KvrCache__00120003.kvrDB");
  EXPECT_EQ(baCacheFileName("/d", 123456, 123457), "/d/KvrCache__123456123457.kvrDB");
}

// The size is the longest known path plus its NUL, but at least 128, and 1280 when neither length
// is known. So 127 gives 128, 128 gives 129, and 100 with 300 gives 301 whichever side holds the
// larger.
TEST(BaCache, KeySizeFromTheKnownPathLengths) {
  struct Case {
    uint32_t server, fs;
    uint16_t want;
  };
  const Case kCases[] = {
      {0, 0, 1280}, {100, 0, 128}, {0, 100, 128}, {127, 0, 128}, {128, 0, 129},
      {300, 0, 301}, {100, 300, 301}, {300, 100, 301},
  };
  for (const Case& c : kCases) EXPECT_EQ(baCacheKeySize(c.server, c.fs), c.want) << c.server << " " << c.fs;
}

// The stored record has one layout, field by field, whatever our struct's
// padding and its pointer member.
TEST(BaCache, RecordLayout) {
  baCacheRecord rec{};
  rec.inspected = 1;
  rec.objId = 0x0102030405060708ull;
  rec.attrib.os = 12;
  rec.attrib.fs = 7;
  rec.attrib.size = 0x1122334455667788ull;
  rec.attrib.type = ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY;
  // An address that is never followed. It has no meaning in a stored record, so unpacking must
  // give null back.
  rec.attrib.boundClass = reinterpret_cast<S_mclass*>(0x5555);
  rec.attrib.insDate.sec = 59;
  rec.attrib.dep.mode = 0100644;
  rec.attrib.dep.xattrChecksum = 0xCAFEF00D;
  unsigned char out[BACACHE_DATA_SIZE];
  // The fill differs from 0 to prove that packing clears the unused tail itself and does not rely
  // on a zeroed buffer.
  memset(out, 0xEE, sizeof out);
  baCachePackRecord(rec, out);

  uint32_t u32;
  uint64_t u64;
  // The expected offsets are written out as numbers, so a changed layout fails here even if
  // packing and unpacking still agree with each other. The attributes start at 12, after the
  // 4-byte inspected and the 8-byte objId. The last field checked lies at 12 + 40 + 110 = 162 and
  // ends at 166, where the zero tail begins. memcpy is used because several offsets, such as 15
  // for the size, are unaligned.
  memcpy(&u32, out + 0, 4);
  EXPECT_EQ(u32, 1u);
  memcpy(&u64, out + 4, 8);
  EXPECT_EQ(u64, rec.objId);
  EXPECT_EQ(out[12], 12);
  EXPECT_EQ(out[13], 7);
  memcpy(&u64, out + 12 + 3, 8);
  EXPECT_EQ(u64, rec.attrib.size);
  EXPECT_EQ(out[12 + 21 + 6], 59);  // insDate.sec
  memcpy(&u32, out + 12 + 40 + 5, 4);
  EXPECT_EQ(u32, 0100644u);
  memcpy(&u32, out + 12 + 40 + 110, 4);
  EXPECT_EQ(u32, 0xCAFEF00Du);
  for (unsigned i = 12 + 154; i < BACACHE_DATA_SIZE; ++i) EXPECT_EQ(out[i], 0) << "byte " << i;

  baCacheRecord back{};
  baCacheUnpackRecord(out, &back);
  EXPECT_EQ(back.inspected, 1u);
  EXPECT_EQ(back.objId, rec.objId);
  EXPECT_EQ(back.attrib.size, rec.attrib.size);
  EXPECT_EQ(back.attrib.boundClass, nullptr);
  EXPECT_EQ(back.attrib.dep.mode, 0100644u);
  EXPECT_EQ(back.attrib.dep.xattrChecksum, 0xCAFEF00Du);
  EXPECT_EQ(memcmp(&back.attrib.insDate, &rec.attrib.insDate, sizeof(nfDate)), 0);
}

struct Expired {
  std::vector<std::string> keys;
  std::vector<uint64_t> ids;
};
// ctx is the Expired handed to baCacheQuery. Both vectors grow together, so index i of each
// describes the same entry.
int collect(const char* key, baCacheRecord* rec, void* ctx) {
  static_cast<Expired*>(ctx)->keys.push_back(key);
  static_cast<Expired*>(ctx)->ids.push_back(rec->objId);
  return 0;
}

TEST(BaCache, LifecycleInATemporaryLocation) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/.KvrCacheDir";
  const std::string db = myDbName(dir);
  {
    // The block ends the life of the cache, so the check behind it sees what the destructor leaves
    // on disk.
    baCache c(128, BACACHE_DATA_SIZE);
    ASSERT_EQ(c.baCacheGetLastError(), 0);
    ASSERT_EQ(c.baCacheInit("/fs", (tmp.path() + "/").c_str(), 0), 0);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(db), 0600u);

    Attrib a{};
    a.size = 42;
    EXPECT_EQ(c.baCacheAddEntry("/d/kept", &a, 1, 0), 0);
    EXPECT_EQ(c.baCacheAddEntry("/d/gone", &a, 2, 0), 0);
    // An entry may come without attributes; it is still stored and found by the queries below.
    EXPECT_EQ(c.baCacheAddEntry("/d", nullptr, 3, 0), 0);
    // Key size 128: 127 bytes and a NUL fit, 128 do not.
    EXPECT_EQ(c.baCacheAddEntry(std::string(127, 'k').c_str(), &a, 4, 0), 0);
    EXPECT_EQ(c.baCacheAddEntry(std::string(128, 'k').c_str(), &a, 5, 0), RC_DISKCACHE_KEY_LONG);
    baCacheRecord r{};
    // Looking up a key that is too long is an ordinary miss, while adding it above reports the
    // length.
    EXPECT_EQ(c.baCacheQueryEntry(std::string(128, 'k').c_str(), &r), RC_NOT_FOUND);
    EXPECT_EQ(c.baCacheQueryEntry("/d/none", &r), RC_NOT_FOUND);

    // Inspecting returns the record as it stood and marks it in the cache; the plain query after
    // it shows the mark, so the two results differ by design.
    ASSERT_EQ(c.baCacheInspectEntry("/d/kept", &r), 0);
    EXPECT_EQ(r.inspected, 0u);  // as it was before the marking
    EXPECT_EQ(r.objId, 1u);
    EXPECT_EQ(r.attrib.size, 42u);
    ASSERT_EQ(c.baCacheQueryEntry("/d/kept", &r), 0);
    EXPECT_EQ(r.inspected, 1u);
    // Marks a second entry, which leaves only /d and /d/gone uninspected.
    ASSERT_EQ(c.baCacheInspectEntry(std::string(127, 'k').c_str(), &r), 0);

    Expired e;
    // With 0 as third argument only uninspected entries are visited: two of the four stored. They
    // arrive in key order, not in the order they were added, hence the ids 3 and 2. With 1 the
    // mark is ignored and all four come; a key as last argument narrows the visit to that entry.
    EXPECT_EQ(c.baCacheQuery(collect, &e, 0, nullptr), 0);
    EXPECT_EQ(e.keys, (std::vector<std::string>{"/d", "/d/gone"}));
    EXPECT_EQ(e.ids, (std::vector<uint64_t>{3, 2}));
    Expired all;
    EXPECT_EQ(c.baCacheQuery(collect, &all, 1, nullptr), 0);
    EXPECT_EQ(all.keys.size(), 4u);
    Expired one;
    EXPECT_EQ(c.baCacheQuery(collect, &one, 1, "/d/gone"), 0);
    EXPECT_EQ(one.keys, (std::vector<std::string>{"/d/gone"}));
    EXPECT_TRUE(exists(db));
  }
  EXPECT_FALSE(exists(db));  // destroyed with the cache
}

TEST(BaCache, PreservedForTestsUnderTheFlag) {
  TempDir tmp;
  const std::string db = myDbName(tmp.path() + "/.KvrCacheDir");
  // Made with new and not deleted in this test: baCacheFinish ends the cache.
  auto* c = new baCache(1280, BACACHE_DATA_SIZE);
  ASSERT_EQ(c->baCacheInit("/fs", tmp.path().c_str(), 0), 0);
  ASSERT_EQ(c->baCacheAddEntry("/x", nullptr, 1, 0), 0);
  // The flag is global, so it is cleared right after the call; left set, it would also preserve
  // the databases of later tests.
  TEST_PRESERVE_CACHEDB.set = 1;
  EXPECT_GT(baCacheFinish(c), 0u);
  TEST_PRESERVE_CACHEDB.set = 0;
  EXPECT_TRUE(exists(db));

  auto* d = new baCache(1280, BACACHE_DATA_SIZE);
  // Same process and thread, hence the same file name as the preserved database. That /x is not
  // found shows that the old content was not taken over.
  ASSERT_EQ(d->baCacheInit("/fs", tmp.path().c_str(), 0), 0);  // the same name is made anew
  baCacheRecord r{};
  EXPECT_EQ(d->baCacheQueryEntry("/x", &r), RC_NOT_FOUND);
  baCacheFinish(d);
  EXPECT_FALSE(exists(db));
}

// The cache directory is refused unless it is a real directory of this
// user; a loose mode is tightened.
TEST(BaCache, CacheDirectoryMustBeOurOwn) {
  // Four directories are tried in turn: a link to a directory, a plain file, our own directory
  // with mode 0777, and, as root, one that belongs to another user. Only the third is accepted,
  // and its mode becomes 0700.
  TempDir tmp;
  const std::string elsewhere = tmp.path() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((tmp.path() + "/linked").c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (tmp.path() + "/linked/.KvrCacheDir").c_str()), 0);
  {
    baCache c(1280, BACACHE_DATA_SIZE);
    EXPECT_EQ(c.baCacheInit("/fs", (tmp.path() + "/linked").c_str(), 0), RC_DISKCACHE_FAILED);
    // The refusal must come before the database is created, or a file would appear in the
    // directory the link points to.
    EXPECT_FALSE(exists(myDbName(elsewhere)));
  }
  ASSERT_EQ(mkdir((tmp.path() + "/file").c_str(), 0700), 0);
  std::ofstream(tmp.path() + "/file/.KvrCacheDir") << "x";
  {
    baCache c(1280, BACACHE_DATA_SIZE);
    EXPECT_EQ(c.baCacheInit("/fs", (tmp.path() + "/file").c_str(), 0), RC_DISKCACHE_FAILED);
  }
  ASSERT_EQ(mkdir((tmp.path() + "/.KvrCacheDir").c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask; under a umask of 077 the directory would already be 0700
  // and the check below would prove nothing.
  chmod((tmp.path() + "/.KvrCacheDir").c_str(), 0777);
  {
    baCache c(1280, BACACHE_DATA_SIZE);
    EXPECT_EQ(c.baCacheInit("/fs", tmp.path().c_str(), 0), 0);
    EXPECT_EQ(modeOf(tmp.path() + "/.KvrCacheDir"), 0700u);
  }
  // Giving a directory away takes root. Id 65534 serves only as an owner other than the one
  // running the test.
  if (geteuid() == 0) {
    const std::string other = tmp.path() + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((other + "/.KvrCacheDir").c_str(), 0700), 0);
    ASSERT_EQ(chown((other + "/.KvrCacheDir").c_str(), 65534, 65534), 0);
    baCache c(1280, BACACHE_DATA_SIZE);
    EXPECT_EQ(c.baCacheInit("/fs", other.c_str(), 0), RC_DISKCACHE_FAILED);
    EXPECT_FALSE(exists(myDbName(other + "/.KvrCacheDir")));
  }
}

// A link planted at the database's own name is neither followed nor removed.
TEST(BaCache, DatabaseFileIsNeverOpenedThroughALink) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/.KvrCacheDir";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string target = tmp.write("target", "keep me");
  // The link has to bear exactly the name this thread's cache will choose, so it is planted before
  // the init.
  ASSERT_EQ(symlink(target.c_str(), myDbName(dir).c_str()), 0);
  baCache c(1280, BACACHE_DATA_SIZE);
  EXPECT_EQ(c.baCacheInit("/fs", tmp.path().c_str(), 0), RC_DISKCACHE_FAILED);
  // Opening through the link and truncating or writing would have changed this text.
  EXPECT_EQ(testsupport::readFile(target), "keep me");
}

// waitpid reaps the child. A zombie would still answer kill(pid, 0) and so look like a running
// process.
pid_t deadPid() {
  pid_t p = fork();
  if (p == 0) _exit(0);
  int status;
  waitpid(p, &status, 0);
  return p;
}

// An ended process whose database name cannot be read as one that runs: a
// name's digits from the fourth on may also be the process id, so the id's
// first four digits and more must name no running process either (they
// often do on a busy machine, and such a database is rightly kept).
pid_t deadPidOfAStaleName() {
  for (int tries = 0; tries < 100; ++tries) {
    const pid_t p = deadPid();
    const std::string digits = std::to_string(p);
    bool unread = true;
    // For process 123456 the prefixes 1234, 12345 and 123456 are tried, and none may name a
    // process. Only ESRCH proves that: EPERM means that the process exists but belongs to someone
    // else. An id of fewer than four digits skips the loop, because padding fills its first four
    // places.
    for (size_t k = 4; k <= digits.size() && unread; ++k)
      unread = kill(static_cast<pid_t>(std::stol(digits.substr(0, k))), 0) != 0 && errno == ESRCH;
    if (unread) return p;
  }
  return deadPid();
}

// Only databases of processes that no longer run, and only our own, go.
TEST(BaCache, StaleDatabasesOfEndedProcessesOnly) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/.KvrCacheDir";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string stale = baCacheFileName(dir, deadPidOfAStaleName(), 1);
  // The parent is a running process other than this one, so its database must be kept.
  const std::string live = baCacheFileName(dir, getppid(), 77);
  // Has the suffix of a database but not the rest of the name, so the suffix alone must not lead
  // to removal.
  const std::string other = dir + "/notes.kvrDB";
  for (const std::string& f : {stale, live, other}) std::ofstream(f) << "x";
  std::string foreign;
  if (geteuid() == 0) {
    // Its process has ended too, so the owner is what sets this file apart from the stale one.
    foreign = baCacheFileName(dir, deadPid(), 2);
    std::ofstream(foreign) << "x";
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  }
  baCache c(1280, BACACHE_DATA_SIZE);
  ASSERT_EQ(c.baCacheInit("/fs", tmp.path().c_str(), 0), 0);
  EXPECT_FALSE(exists(stale));
  EXPECT_TRUE(exists(live));
  EXPECT_TRUE(exists(other));
  if (!foreign.empty()) EXPECT_TRUE(exists(foreign));
}

}  // namespace

namespace {

// What BaInitDiskCache told the status callback.
struct InitSeen {
  std::vector<int> failed;       // code 66: the item's return code
  std::vector<uint32_t> status;  // code 83: the status kind
};

// The type behind item depends on code: a TxnBlock for 66, a TxnStatusRec for 83. The code must
// therefore be tested before a field is read.
int recordInit(int code, TxnBlock* item, void* data) {
  auto* s = static_cast<InitSeen*>(data);
  if (code == 66) s->failed.push_back(item->itemRc);
  if (code == 83) s->status.push_back(reinterpret_cast<TxnStatusRec*>(item)->statusKind);
  return RC_CONTINUE;
}

// Prepares a specification that meets every condition for the cache: incremental, entire file
// space, method 1 and a location in the temporary directory. Each test then changes the settings
// it is about.
class BaInitDiskCacheTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function; without this test the code
    // below would go on without a usable session.
    if (HasFatalFailure()) return;
    setFuncMap({});
    fs = fmNewFileSpec("/home", "/", "*");
    ASSERT_NE(fs, nullptr);
    fs->fsID = 7;
    bo = baNewBackupObj(sess, recordInit, &seen, nullptr, nullptr);
    ASSERT_NE(bo, nullptr);
    bs = baInitDefaultSpec(fs, BACKTYPE_INCREMENTAL);
    bs.isEntireFilespace = 1;
    bs.diskCacheMethod = 1;
    snprintf(bs.diskCacheLocation, sizeof bs.diskCacheLocation, "%s", tmp.path().c_str());
  }
  void TearDown() override {
    // Tests that delete the cache, the statistics or the table earlier set the pointer to null, or
    // it would be freed twice here. The base TearDown comes last because bo was made on its
    // session.
    delete bs.diskCache;
    delete bs.fsStats;
    if (table != nullptr) delete_CorrSTable(table);
    if (bo != nullptr) baDeleteBackupObj(bo);
    if (fs != nullptr) fmDeleteFileSpec(fs);
    CuSessionTest::TearDown();
  }
  // The server's table with file space 7 and its longest path.
  void serverKnows(uint32_t maxPath) {
    char node[] = "NODE";
    table = new_CorrSTable(node, nullptr, 0, 0, nullptr, 0);
    ASSERT_NE(table, nullptr);
    char name[] = "/home";
    fileSpaceInfo_t info{};
    info.name = name;
    // The same id as fs gets in SetUp, so the entry describes the file space under test.
    info.fsID = 7;
    info.delimiter = '/';
    info.maxPathLength = maxPath;
    ASSERT_EQ(ctAddItem(table, &info), 0);
    // A second pointer to the table; it is freed through the table member only.
    bs.corrSTable = table;
  }
  std::string cacheDir() const { return tmp.path() + "/.KvrCacheDir"; }

  TempDir tmp;
  InitSeen seen;
  fileSpec_t* fs = nullptr;
  backupPrivObject_t* bo = nullptr;
  corrSTable_t* table = nullptr;
  backupSpec bs{};
};

// Backups that never use the disk cache, whatever the settings: nothing is
// reported or created and the method is off afterwards.
TEST_F(BaInitDiskCacheTest, NotUsedOutsideAnIncrementalOfTheWholeFileSpace) {
  struct Case {
    int method;
    dsBackType_t type;
    int entire;
  };
  const Case cases[] = {
      {0, BACKTYPE_INCREMENTAL, 1},
      {1, BACKTYPE_SELECTIVE, 1},
      {1, BACKTYPE_INCR_BY_DATE, 1},
      {1, BACKTYPE_INCREMENTAL, 0},
  };
  for (const Case& c : cases) {
    // All three inputs are set again for each row, because the call itself turns the method off.
    // Every row breaks one condition and keeps the other two.
    bs.diskCacheMethod = c.method;
    bs.backType = c.type;
    bs.isEntireFilespace = c.entire;
    EXPECT_EQ(BaInitDiskCache(bo, &bs), 0) << c.type;
    EXPECT_EQ(bs.diskCacheMethod, 0) << c.type;
    EXPECT_EQ(bs.diskCache, nullptr) << c.type;
    EXPECT_EQ(bs.diskCacheState, 0) << c.type;
  }
  EXPECT_TRUE(seen.failed.empty());
  EXPECT_TRUE(seen.status.empty());
  EXPECT_FALSE(exists(cacheDir()));
}

// A client that is not the superuser is refused the cache (703 reported)
// and backs up with the inventory in memory.
TEST_F(BaInitDiskCacheTest, RefusedToAnOwnerGoesOnInMemory) {
  // The owner set in the session decides, not the user running the test, so the refusal is
  // expected even when the tests run as root.
  sess->sessSetString(sess, SESS_OWNER, const_cast<char*>("joe"));
  // The result 0 lets the backup continue without the cache, unlike the RC_CONTINUE of an unusable
  // location, which drops the file space.
  EXPECT_EQ(BaInitDiskCache(bo, &bs), 0);
  EXPECT_EQ(bs.diskCacheMethod, 0);
  EXPECT_EQ(bs.diskCache, nullptr);
  EXPECT_EQ(seen.failed, std::vector<int>{RC_DISKCACHE_NOT_ROOT});
  EXPECT_TRUE(seen.status.empty());
  EXPECT_FALSE(exists(cacheDir()));
}

// The cache opens in the location with the key size of the longest known
// path: the server's only when it keeps one per file space.
TEST_F(BaInitDiskCacheTest, CreatedWithTheKeySizeOfTheKnownPaths) {
  struct Case {
    const char* what;
    bool serverTable;
    bool capability;
    uint32_t serverMax;
    bool stats;
    uint32_t statsMax;
    unsigned keySize;
  };
  // The larger known length plus 1 wins, within the limits of baCacheKeySize: 100 gives 101 and is
  // raised to 128, while 300 against 200 gives 301. In the last row the server's 300 does not
  // count, so nothing is known and 1280 applies.
  const Case cases[] = {
      {"nothing known", false, false, 0, false, 0, 1280},
      {"server 100", true, true, 100, false, 0, 128},
      {"statistics 300", false, false, 0, true, 300, 301},
      {"server 300, statistics 200", true, true, 300, true, 200, 301},
      {"server without the capability", true, false, 300, false, 0, 1280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InitSeen fresh;
    seen = fresh;
    // Only with 38 in the map does the path length from the server's table count.
    setFuncMap(c.capability ? std::initializer_list<unsigned>{38} : std::initializer_list<unsigned>{});
    if (c.serverTable) serverKnows(c.serverMax);
    if (c.stats) {
      bs.fsStats = new fsStatsObject("/home", 7);
      bs.fsStats->maxPath = c.statsMax;
    }
    bs.diskCacheMethod = 1;
    ASSERT_EQ(BaInitDiskCache(bo, &bs), 0);
    ASSERT_NE(bs.diskCache, nullptr);
    EXPECT_EQ(bs.diskCacheMethod, 1);
    EXPECT_EQ(bs.diskCacheState, 1);
    EXPECT_TRUE(bs.diskCache->isOpen());
    EXPECT_TRUE(exists(myDbName(cacheDir())));
    EXPECT_EQ(seen.status, std::vector<uint32_t>{39});
    EXPECT_TRUE(seen.failed.empty());
    Attrib a{};
    // The key size is probed from both sides: at 301, a key of 300 bytes fits with its NUL and one
    // of 301 is refused.
    const std::string fits(c.keySize - 1, 'k'), tooLong(c.keySize, 'k');
    EXPECT_EQ(bs.diskCache->baCacheAddEntry(fits.c_str(), &a, 1, 0), 0);
    EXPECT_EQ(bs.diskCache->baCacheAddEntry(tooLong.c_str(), &a, 1, 0), RC_DISKCACHE_KEY_LONG);
    // Every row runs in the same process and thread and so uses the same database name; the cache
    // has to go before the next row opens its own.
    delete bs.diskCache;
    bs.diskCache = nullptr;
    bs.diskCacheState = 0;
    EXPECT_FALSE(exists(myDbName(cacheDir())));
    delete bs.fsStats;
    bs.fsStats = nullptr;
    if (table != nullptr) delete_CorrSTable(table);
    table = nullptr;
    // The table has just been freed, so the specification must not keep pointing to it for the
    // next row.
    bs.corrSTable = nullptr;
  }
}

// A cache directory that is a link, or another user's: the failure is
// reported, the file space is not backed up and nothing is written there.
TEST_F(BaInitDiskCacheTest, UnusableLocationAbandonsTheFileSpace) {
  const std::string elsewhere = tmp.path() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
  const std::string linked = tmp.path() + "/linked";
  ASSERT_EQ(mkdir(linked.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (linked + "/.KvrCacheDir").c_str()), 0);
  // The link is tried for every user, the foreign directory only as root.
  std::vector<std::string> locations{linked};
  if (geteuid() == 0) {
    const std::string other = tmp.path() + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((other + "/.KvrCacheDir").c_str(), 0700), 0);
    ASSERT_EQ(chown((other + "/.KvrCacheDir").c_str(), 65534, 65534), 0);
    locations.push_back(other);
  }
  for (const std::string& loc : locations) {
    SCOPED_TRACE(loc);
    InitSeen fresh;
    seen = fresh;
    snprintf(bs.diskCacheLocation, sizeof bs.diskCacheLocation, "%s", loc.c_str());
    EXPECT_EQ(BaInitDiskCache(bo, &bs), RC_CONTINUE);
    EXPECT_EQ(bs.diskCacheState, 0);
    // The status is reported before the failure is known, so both callbacks are seen, one of each.
    EXPECT_EQ(seen.status, std::vector<uint32_t>{39});
    EXPECT_EQ(seen.failed, std::vector<int>{RC_DISKCACHE_FAILED});
    // The failed cache stays in the specification as a closed object and still has to be deleted.
    ASSERT_NE(bs.diskCache, nullptr);
    EXPECT_FALSE(bs.diskCache->isOpen());
    delete bs.diskCache;
    bs.diskCache = nullptr;
  }
  // Without root the second path was never made and is simply absent.
  EXPECT_FALSE(exists(myDbName(elsewhere)));
  EXPECT_FALSE(exists(myDbName(tmp.path() + "/other/.KvrCacheDir")));
}

}  // namespace
