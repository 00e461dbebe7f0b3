#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ba/walk/bacache.h"
#include "common/ba/walk/incrwalk.h"
#include "common/filem/fmname.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/incrwalkfake.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::FakeWalk;
using testsupport::TempDir;
using Names = std::vector<std::string>;

bool has(const Names& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

class IncrWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    mounts.setMounts("/dev/t " + tmp.path() + " ext4 rw 0 0\n");
    ASSERT_EQ(::mkdir(tmp.file("d").c_str(), 0755), 0);
    fs = fmNewFileSpec(tmp.path().c_str(), "/d", "/*");
    ASSERT_NE(fs, nullptr);
    fs->bIsFSCaseSensitive = 1;
    bs = baInitDefaultSpec(fs, BACKTYPE_INCREMENTAL);
    bs.journaled = 0;
    bs.isEntireFilespace = 1;
    bs.isSubdirsIncluded = 1;
    bs.isWildcarded = 1;
    bs.inventoryMode = 2;
    bs.diskCacheMethod = 0;
    addServerDir("", "/d");
  }
  void TearDown() override {
    if (cache != nullptr) {
      cache->baCacheClose(1);
      delete cache;
    }
    fmDeleteFileSpec(fs);
    if (abs != nullptr) fmDeleteFileSpec(abs);
  }
  void mkdir(const std::string& rel) { ASSERT_EQ(::mkdir(tmp.file(rel).c_str(), 0755), 0) << rel; }
  void addServerDir(const std::string& dir, const std::string& name) {
    FakeWalk::ServerObj o{dir, name};
    o.isDir = true;
    o.mcNum = FakeWalk::kDirMC;
    w.inventory.push_back(o);
  }
  int walk(nfDate* since = nullptr) {
    w.loadTree(bs.inventoryMode == 1);
    return PrivIncrFileSpace(&w.bo, &bs, since);
  }
  void openCache(std::initializer_list<std::pair<const char*, uint16_t>> keys) {
    cache = new baCache(1280, BACACHE_DATA_SIZE);
    ASSERT_EQ(cache->baCacheInit("/fs", cacheDir.path().c_str(), 0), 0);
    for (const auto& k : keys) {
      Attrib a{};
      a.type = k.second;
      a.mcNum = FakeWalk::kDefaultMC;
      ASSERT_EQ(cache->baCacheAddEntry(k.first, &a, 1, 0), 0);
    }
    bs.diskCache = cache;
    bs.diskCacheState = 1;
    bs.diskCacheMethod = 1;
  }
  // Walks a file space without a name, its path the temporary directory's
  // own, so that the paths the walk counts are the whole paths the reader
  // opens. Returns the path of /d, with directories below it up to within
  // 250 bytes of len.
  std::string useAbsoluteSpec(size_t len) {
    const std::string top = tmp.file("d");
    abs = fmNewFileSpec("", top.c_str(), "/*");
    abs->bIsFSCaseSensitive = 1;
    bs.fileSpec = abs;
    w.inventory.clear();
    addServerDir("", top);
    std::string p = top;
    while (p.size() + 201 < len - 50) p += "/" + std::string(200, 'p');
    EXPECT_EQ(system(("mkdir -p '" + p + "'").c_str()), 0);
    return p;
  }

  TempDir tmp;
  TempDir cacheDir;
  testsupport::FakeMounts mounts{tmp};
  FakeWalk w;
  fileSpec_t* fs = nullptr;
  fileSpec_t* abs = nullptr;
  backupSpec bs{};
  baCache* cache = nullptr;
};

constexpr uint16_t kDirType = ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY | ATTRIB_TYPE_BIT6;
constexpr uint16_t kFileType = ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY | ATTRIB_TYPE_BIT6;

TEST_F(IncrWalk, NewSentGoneExpiredAndSubdirectoriesWalked) {
  tmp.write("d/a", "x");
  tmp.write("d/c", "changed");
  mkdir("d/sub");
  tmp.write("d/sub/f", "x");
  ASSERT_EQ(mkfifo(tmp.file("d/pipe").c_str(), 0644), 0);
  w.inventory.push_back({"/d", "/b"});
  w.inventory.push_back({"/d", "/c"});
  ASSERT_EQ(walk(), 0);
  const Names sent = w.itemNames("back", BA_ITEM_FILE);
  EXPECT_TRUE(has(sent, "/d/a"));
  EXPECT_TRUE(has(sent, "/d/c"));
  EXPECT_TRUE(has(sent, "/d/pipe"));  // a special file goes as a file item
  EXPECT_TRUE(has(sent, "/d/sub/f"));
  EXPECT_EQ(w.itemNames("back", BA_ITEM_EXPIRE), Names{"/d/b"});
  EXPECT_EQ(w.itemNames("back", BA_ITEM_DIR), Names{"/d/sub"});  // new on the server
  EXPECT_EQ(w.fillQueries, 2);  // per directory: /d and /d/sub
  EXPECT_EQ(bs.fileSpec, fs);    // the caller's specification is back
}

// A wildcarded subtree below a file space's top: the files and the
// directories come from one read of each directory, and nothing is lost.
TEST_F(IncrWalk, WildcardedSubtreeReadsEachDirectoryOnce) {
  bs.isEntireFilespace = 0;
  char pattern[] = {'/', 0x18, 0};  // "/*" as the drivers encode it
  w.bo.pattern = pattern;
  tmp.write("d/a", "x");
  mkdir("d/sub");
  tmp.write("d/sub/f", "x");
  mkdir("d/sub/deeper");
  ASSERT_EQ(walk(), 0);
  Names sent = w.itemNames("back", BA_ITEM_FILE);
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (Names{"/d/a", "/d/sub/f"}));
  Names dirs = w.itemNames("back", BA_ITEM_DIR);
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (Names{"/d/sub", "/d/sub/deeper"}));
  EXPECT_EQ(w.readDirCalls, 3);  // /d, /d/sub, /d/sub/deeper
  EXPECT_EQ(psDirChainHeld(), 0u);  // the directories kept open are closed
  w.bo.pattern = nullptr;
}

// Each read binds its entries for the walk's own operation: the group
// members' rules for a group or application backup of changed objects, else
// the backup's, by date too.
TEST_F(IncrWalk, EachReadBindsForTheWalksOperation) {
  mkdir("d/sub");
  struct Case {
    dsBackType_t type;
    int kind;
  } const kCases[] = {{BACKTYPE_INCREMENTAL, 1},
                      {BACKTYPE_INCR_BY_DATE, 1},
                      {BACKTYPE_APP_CHANGED, 24},
                      {BACKTYPE_GROUP_DIFF, 26}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    w.readKinds.clear();
    bs.backType = c.type;
    ASSERT_EQ(walk(), 0);
    ASSERT_EQ(w.readKinds.size(), 2u);  // /d and /d/sub
    for (int k : w.readKinds) EXPECT_EQ(k, c.kind);
  }
}

TEST_F(IncrWalk, ByDateSendsOnlyNewerObjects) {
  tmp.write("d/old", "x");
  tmp.write("d/new", "x");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1790000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("d/old").c_str(), times, 0), 0);
  times[1].tv_sec = 1790000001;
  ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("d/new").c_str(), times, 0), 0);
  Attrib ref{};
  ref.dep.mtime = 1790000000;
  nfDate since{};
  ASSERT_EQ(fioAttrToNfdate(&ref, &since, FIO_DATE_MTIME, 0), 0);
  bs.backType = BACKTYPE_INCR_BY_DATE;
  ASSERT_EQ(walk(&since), 0);
  EXPECT_EQ(w.itemNames("back", BA_ITEM_FILE), Names{"/d/new"});
  EXPECT_EQ(w.fillQueries, 0);  // the server's inventory is not consulted
}

// Excluded objects are dropped as processed, whatever could be read of
// them; error bits only keep an included object for the comparison to report.
TEST_F(IncrWalk, FileFilterTestsTheIncludeStateFirst) {
  struct Case {
    uint16_t type;
    bool included;
    int want;
  };
  const Case kCases[] = {
      {kFileType, true, 0},
      {kFileType, false, RC_SKIP_REDUNDANT},
      {kFileType | ATTRIB_TYPE_NAME_TOO_LONG, true, 0},
      {kFileType | ATTRIB_TYPE_ACL_FAILED, false, RC_SKIP_REDUNDANT},
      {kFileType | ATTRIB_TYPE_NAME_TOO_LONG, false, RC_SKIP_REDUNDANT},
      {ATTRIB_KIND_SPECIAL | ATTRIB_SUB_ORDINARY, true, 0},
      {ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK, true, 0},
      {ATTRIB_KIND_FILE | BA_SUB_OTHER_KIND, true, 0},
      {ATTRIB_KIND_DIR | ATTRIB_SUB_MOUNTPOINT, true, RC_SKIP_REDUNDANT},
      {ATTRIB_KIND_OTHER | ATTRIB_SUB_ORDINARY, true, RC_SKIP_REDUNDANT},
  };
  for (const Case& c : kCases) {
    Attrib a{};
    a.type = c.type;
    a.stateFlags = (c.included ? 1u : 0u) << 24;
    EXPECT_EQ(FileFilter(&w.bo, &a), c.want) << std::hex << c.type << " " << c.included;
  }
}

TEST_F(IncrWalk, ExcludedFileIsDroppedAsProcessed) {
  tmp.write("d/skip", "x");
  w.excluded = {"/skip"};
  ASSERT_EQ(walk(), 0);
  EXPECT_TRUE(w.reportsOf(BA_CB_FAILED).empty());
  EXPECT_TRUE(w.items.empty());
  ASSERT_FALSE(w.reportsOf(BA_CB_PROCESSED).empty());
}

TEST_F(IncrWalk, DirectoryPathsUpTo1023BytesAreEntered) {
  const std::string parent = useAbsoluteSpec(1023);
  const std::string fits = parent + "/" + std::string(1023 - parent.size() - 1, 'a');
  const std::string over = parent + "/" + std::string(1024 - parent.size() - 1, 'b');
  const std::string sibling = parent + "/z";
  for (const std::string& d : {fits, over, sibling}) ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((sibling + "/s").c_str(), 0755), 0);
  ASSERT_EQ(fits.size(), 1023u);
  ASSERT_EQ(over.size(), 1024u);
  ASSERT_EQ(walk(), 0);
  EXPECT_TRUE(has(w.filledDirs, fits));
  EXPECT_FALSE(has(w.filledDirs, over));
  EXPECT_TRUE(has(w.filledDirs, sibling + "/s"));
  const Names dirs = w.itemNames("back", BA_ITEM_DIR);
  EXPECT_TRUE(has(dirs, over));  // sent as an entry of its parent, never entered
  ASSERT_EQ(w.errorLog.size(), 1u);
  EXPECT_EQ(w.errorLog[0], "PrivIncrFileSpace(): The destination object '" + over +
                               "' exceeds maximum path length 1023. Skipping directory ...\n");
  auto failed = w.reportsOf(BA_CB_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rc, RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(failed[0].name, over);
  EXPECT_EQ(w.failCount, 1);
}

// With the disk cache, whatever the walk could not look at keeps its server
// versions; what is gone locally is expired by the pass after the walk.
TEST_F(IncrWalk, DiskCacheExpiresOnlyWhatTheWalkSawGone) {
  struct Case {
    const char* why;
    void (*apply)(FakeWalk& w);
  };
  const Case kCases[] = {
      {"read", [](FakeWalk& w) { w.failRead["/d/x"] = RC_ACCESS_DENIED; }},
      {"read failed and reported", [](FakeWalk& w) { w.failRead["/d/x"] = RC_ACL_READ_FAILED; }},
      {"no attributes", [](FakeWalk& w) { w.noAttribs = {"/x"}; }},
      {"nothing", [](FakeWalk&) {}},
  };
  mkdir("d/x");
  tmp.write("d/x/kept", "x");
  tmp.write("d/here", "x");
  for (const Case& c : kCases) {
    w.items.clear();
    w.failRead.clear();
    w.noAttribs.clear();
    c.apply(w);
    openCache({{"/d/here", kFileType},
               {"/d/deleted", kFileType},
               {"/d/x", kDirType},
               {"/d/x/kept", kFileType},
               {"/d/x/deleted", kFileType}});
    ASSERT_EQ(walk(), 0) << c.why;
    w.items.clear();
    ASSERT_EQ(baExpirePass(&w.bo, &bs), 0);
    Names want{"/d/deleted"};
    if (std::string(c.why) == "nothing") want.push_back("/d/x/deleted");
    EXPECT_EQ(w.itemNames("back", BA_ITEM_EXPIRE), want) << c.why;
    cache->baCacheClose(1);
    delete cache;
    cache = nullptr;
  }
}

TEST_F(IncrWalk, DiskCacheKeepsWhatLiesBelowAnOverlongPath) {
  const std::string parent = useAbsoluteSpec(1023);
  const std::string over = parent + "/" + std::string(1024 - parent.size() - 1, 'b');
  ASSERT_EQ(::mkdir(over.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((over + "/s").c_str(), 0755), 0);
  cache = new baCache(2048, BACACHE_DATA_SIZE);
  ASSERT_EQ(cache->baCacheInit("/fs", cacheDir.path().c_str(), 0), 0);
  Attrib a{};
  a.type = kDirType;
  a.mcNum = FakeWalk::kDirMC;
  ASSERT_EQ(cache->baCacheAddEntry((over + "/s").c_str(), &a, 1, 0), 0);
  bs.diskCache = cache;
  bs.diskCacheState = 1;
  bs.diskCacheMethod = 1;
  ASSERT_EQ(walk(), 0);
  ASSERT_EQ(w.errorLog.size(), 1u);  // the walk did reach the overlong directory
  w.items.clear();
  ASSERT_EQ(baExpirePass(&w.bo, &bs), 0);
  EXPECT_TRUE(w.itemNames("back", BA_ITEM_EXPIRE).empty());
}

// The walk's start is the directory the operand names, however it is named.
// Through a link root or the user running the backup owns, what the link
// leads to is walked and sent under the operand's name, and a link below
// the start is an entry, never entered. Through another user's link, or
// when it cannot be read, the start is reported failed, once, and nothing
// below it is sent; a directory below it that cannot be read is passed over.
TEST_F(IncrWalk, TheStartIsTheDirectoryTheOperandNames) {
  tmp.write("d/a", "x");
  mkdir("d/sub");
  tmp.write("d/sub/f", "x");
  ASSERT_EQ(symlink("d", tmp.file("lnk").c_str()), 0);
  ASSERT_EQ(symlink("sub", tmp.file("d/inner").c_str()), 0);
  struct Case {
    const char* what;
    const char* start;
    uid_t linkOwner;
    const char* unreadable;  // a directory whose read fails with 106
    int reported;            // the start's code; 0: nothing reported
    Names sent;
  };
  const uid_t other = geteuid() == 0 ? 65534 : 0;
  const Case kCases[] = {
      {"through an own link", "/lnk", geteuid(), nullptr, 0, {"/lnk/a", "/lnk/sub/f"}},
      {"through another user's link", "/lnk", other, nullptr, RC_SYMLINK, {}},
      {"a start that cannot be read", "/d", geteuid(), "/d", RC_ACCESS_DENIED, {}},
      {"a directory below it that cannot be read", "/d", geteuid(), "/d/sub", 0, {"/d/a"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.linkOwner != geteuid() && geteuid() != 0) continue;  // only root gives a link away
    ASSERT_EQ(lchown(tmp.file("lnk").c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);
    fileSpec_t* start = fmNewFileSpec(tmp.path().c_str(), c.start, "/*");
    ASSERT_NE(start, nullptr);
    start->bIsFSCaseSensitive = 1;
    bs.fileSpec = start;
    w.inventory.clear();
    addServerDir("", c.start);
    w.items.clear();
    w.reports.clear();
    w.failRead.clear();
    if (c.unreadable != nullptr) w.failRead[c.unreadable] = RC_ACCESS_DENIED;
    EXPECT_EQ(walk(), 0);
    EXPECT_EQ(w.itemNames("back", BA_ITEM_FILE), c.sent);
    const Names all = w.itemNames("back");
    EXPECT_EQ(has(all, std::string(c.start) + "/inner"), c.reported == 0);
    EXPECT_FALSE(has(all, std::string(c.start) + "/inner/f"));
    const auto failed = w.reportsOf(BA_CB_FAILED);
    ASSERT_EQ(failed.size(), c.reported != 0 ? 1u : 0u);
    if (c.reported != 0) EXPECT_EQ(failed[0].rc, c.reported);
    bs.fileSpec = fs;
    fmDeleteFileSpec(start);
  }
}

// The part of the unprivileged run that happens in the child, as uid 65534.
// Exit 0 when another owner's file was dropped as processed and the own one
// sent, else 1.
int unprivilegedWalk(const std::string& root) {
  psSetThreadMode(1);
  FakeWalk w;
  w.owner = "nobody";
  w.users = {{65534, "nobody"}, {0, "root"}};
  fileSpec_t* fs = fmNewFileSpec(root.c_str(), "/d", "/*");
  fs->bIsFSCaseSensitive = 1;
  backupSpec bs = baInitDefaultSpec(fs, BACKTYPE_INCREMENTAL);
  bs.journaled = 0;
  bs.isEntireFilespace = 1;
  bs.isSubdirsIncluded = 1;
  bs.isWildcarded = 1;
  bs.inventoryMode = 1;
  bs.diskCacheMethod = 0;
  w.loadTree(false);
  int rc = PrivIncrFileSpace(&w.bo, &bs, nullptr);
  bool ok = rc == 0 && w.itemNames("back", BA_ITEM_FILE) == Names{"/d/mine"} &&
            w.reportsOf(BA_CB_FAILED).empty();
  bool reported = false;
  for (const auto& r : w.reportsOf(BA_CB_PROCESSED)) reported |= r.name == "/d";
  fmDeleteFileSpec(fs);
  if (!ok || !reported) fprintf(stderr, "rc %d\n", rc);
  return ok && reported ? 0 : 1;
}

TEST(IncrWalkChild, UnprivilegedPart) {
  const char* root = getenv("RVQ_INCRWALK_CHILD_ROOT");
  if (root == nullptr) GTEST_SKIP() << "runs only inside IncrWalk.UnprivilegedRunDropsOtherOwners";
  EXPECT_EQ(unprivilegedWalk(root), 0);
}

TEST_F(IncrWalk, UnprivilegedRunDropsOtherOwnersFilesAsProcessed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to two owners";
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  tmp.write("d/mine", "x");
  tmp.write("d/theirs", "x");
  ASSERT_EQ(chown(tmp.file("d/mine").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(tmp.file("d/theirs").c_str(), 0, 0), 0);
  std::string out;
  const int rc = testsupport::runThisTestAs(
      65534, "IncrWalkChild.UnprivilegedPart",
      {"RVQ_INCRWALK_CHILD_ROOT=" + tmp.path(), "ASAN_OPTIONS=detect_leaks=0"}, &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
