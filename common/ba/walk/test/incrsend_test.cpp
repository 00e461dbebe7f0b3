/*
 * Checks the functions that queue work for the server: sending one object, expiring one object,
 * expiring a directory with its files, and the pass that expires what the disk cache still holds
 * unmarked. The base fixture gives one file specification for /d/x and builds attributes in which
 * the kind word and the class vary, while the fake walk records the items in the order they are
 * queued. A derived fixture adds a disk cache in a temporary directory; its entries carry an
 * inspected mark, and the pass leaves marked entries alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/walk/bacache.h"
#include "common/ba/walk/incrwalk.h"
#include "common/ba/pipeline/jnlproto.h"
#include "common/filem/fmname.h"
#include "common/testsupport/incrwalkfake.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::FakeWalk;
using Item = FakeWalk::Item;

class IncrSend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    fs = fmNewFileSpec("/fs", "/d", "/x");
    ASSERT_NE(fs, nullptr);
    fs->bIsFSCaseSensitive = 1;
  }
  void TearDown() override { fmDeleteFileSpec(fs); }
  // Number and bound class both come from mc, so a test can ask for an unknown class just by its
  // number, as the expiry table does with 77.
  Attrib attr(uint16_t type, unsigned mc = FakeWalk::kDefaultMC) {
    Attrib a{};
    a.type = type;
    a.mcNum = mc;
    a.boundClass = w.classOf(mc);
    return a;
  }
  FakeWalk w;
  fileSpec_t* fs = nullptr;
};

TEST_F(IncrSend, ItemKindFollowsTheKindWord) {
  struct Case {
    uint16_t type;
    int want;  // item kind, or -1 for none queued
    int rc;
  };
  // BackupObjToServer sends a mount point or another file system's directory as a directory,
  // whereas CompareSel passes both over; the choice to leave them out is therefore made before
  // this call. A kind word without any sub-kind is refused just like an unsendable one.
  const Case kCases[] = {
      {ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY, BA_ITEM_FILE, 0},
      {ATTRIB_KIND_SPECIAL | ATTRIB_SUB_ORDINARY, BA_ITEM_FILE, 0},  // a special file is a file item
      {ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY, BA_ITEM_DIR, 0},
      {ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK, BA_ITEM_LINK, 0},
      {ATTRIB_KIND_FILE | BA_SUB_OTHER_KIND, BA_ITEM_OTHER_KIND, 0},
      {ATTRIB_KIND_DIR | ATTRIB_SUB_MOUNTPOINT, BA_ITEM_DIR, 0},  // a mount point goes as a directory
      {ATTRIB_KIND_DIR | ATTRIB_SUB_OTHER_FS, BA_ITEM_DIR, 0},
      {ATTRIB_KIND_FILE | BA_SUB_UNSENDABLE, -1, RC_CONTINUE},
      {ATTRIB_KIND_FILE, -1, RC_CONTINUE},
  };
  for (const Case& c : kCases) {
    w.items.clear();
    Attrib a = attr(c.type);
    EXPECT_EQ(BackupObjToServer(&w.bo, fs, nullptr, &a), c.rc) << std::hex << c.type;
    if (c.want < 0) {
      EXPECT_TRUE(w.items.empty()) << std::hex << c.type;
    } else {
      ASSERT_EQ(w.items.size(), 1u) << std::hex << c.type;
      EXPECT_EQ(w.items[0].kind, c.want) << std::hex << c.type;
    }
  }
}

// A kind that cannot be backed up is dropped from the journal when the
// journal named it; otherwise the daemon hears nothing.
TEST_F(IncrSend, UnsendableJournalObjectIsDroppedFromTheJournal) {
  const uint16_t kUnsendable = ATTRIB_KIND_FILE | BA_SUB_UNSENDABLE;
  for (int fromJournal : {0, 1}) {
    w.notices.clear();
    fs->isJournalObj = fromJournal;
    Attrib a = attr(kUnsendable);
    EXPECT_EQ(BackupObjToServer(&w.bo, fs, nullptr, &a), RC_CONTINUE);
    EXPECT_TRUE(w.items.empty());
    if (!fromJournal) {
      EXPECT_TRUE(w.notices.empty());
      continue;
    }
    ASSERT_EQ(w.notices.size(), 1u);
    EXPECT_EQ(w.notices[0].object, "/fs/d/x");
    // The time is the largest signed 32-bit value and not the object's own, which is zero here.
    EXPECT_EQ(w.notices[0].time, 0x7FFFFFFFL);
    EXPECT_EQ(w.notices[0].kind, kUnsendable);
    EXPECT_EQ(w.notices[0].flag, deleteJournalEntry);
  }
}

TEST_F(IncrSend, AnotherOwnersDirectoryIsNotSentByAnOrdinaryUser) {
  // Naming an owner makes this an ordinary user's run. The uid is turned into a name through the
  // user table: 100 gives joe, who owns the run, and 200 gives ann, whose directory is left out.
  w.owner = "joe";
  w.users = {{100, "joe"}, {200, "ann"}};
  for (unsigned uid : {100u, 200u}) {
    w.items.clear();
    Attrib a = attr(ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY);
    a.dep.uid = uid;
    // The result is 0 in both cases, so a caller cannot tell from it that the directory was left
    // out.
    EXPECT_EQ(BackupObjToServer(&w.bo, fs, nullptr, &a), 0);
    EXPECT_EQ(w.items.size(), uid == 100 ? 1u : 0u) << uid;
  }
}

// A copy whose class has no backup copy group is rebound before it expires:
// a directory to DIRMC, a file to the default class, either to the grace
// class when that one has none; an entry without a class number stays.
TEST_F(IncrSend, ExpiryRebindsACopyWithoutBackupCopyGroup) {
  struct Case {
    const char* what;
    bool dir;
    unsigned mc;
    bool noDirMC;
    bool defaultWithoutCopy;
    std::vector<Item> want;
  };
  auto exp = [&](unsigned mc) { return Item{"back", BA_ITEM_EXPIRE, "/d/x", mc}; };
  auto rebind = [](unsigned mc) { return Item{"rebind", 8, "/d/x", mc}; };
  // After a rebind to the default class or DIRMC the expiry carries the new class number. After a
  // rebind to the grace class it keeps the old one: the last row rebinds to kGraceMC but expires
  // with 77.
  const Case kCases[] = {
      {"no class number", false, 0, false, false, {}},
      {"class with copy group", false, FakeWalk::kOtherMC, false, false, {exp(FakeWalk::kOtherMC)}},
      {"file, class without copy group", false, FakeWalk::kNoCopyMC, false, false,
       {rebind(FakeWalk::kDefaultMC), exp(FakeWalk::kDefaultMC)}},
      {"file, unknown class", false, 77, false, false,
       {rebind(FakeWalk::kDefaultMC), exp(FakeWalk::kDefaultMC)}},
      {"dir, class without copy group", true, FakeWalk::kNoCopyMC, false, false,
       {rebind(FakeWalk::kDirMC), exp(FakeWalk::kDirMC)}},
      {"dir, no DIRMC", true, FakeWalk::kNoCopyMC, true, false,
       {rebind(FakeWalk::kGraceMC), exp(FakeWalk::kNoCopyMC)}},
      {"file, default without copy group", false, 77, false, true,
       {rebind(FakeWalk::kGraceMC), exp(77)}},
  };
  for (const Case& c : kCases) {
    w.items.clear();
    // Both the DIRMC and the default class are set for each row, as an earlier row may have taken
    // them away.
    w.dirmc.mcP = c.noDirMC ? nullptr : &w.dirMC;
    w.defaultClass = c.defaultWithoutCopy ? &w.noCopyMC : &w.defMC;
    Attrib a = attr(c.dir ? (ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY)
                          : (ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY),
                    c.mc);
    EXPECT_EQ(baDeleteObjOnServer(&w.bo, fs, &a), 0) << c.what;
    // Compares the order too: the rebind has to be queued before the expiry of the same object.
    EXPECT_EQ(w.items, c.want) << c.what;
  }
}

TEST_F(IncrSend, DirectoryExpiryTakesItsFilesFromOneServerQuery) {
  for (const char* n : {"/a", "/b", "/c"}) w.inventory.push_back({"/d/x", n});
  w.inventory.push_back({"/d/x/sub", "/deeper"});  // not directly in the directory
  Attrib a = attr(ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY, FakeWalk::kDirMC);
  EXPECT_EQ(DeleteDirOnServer(&w.bo, fs, &a), 0);
  EXPECT_EQ(w.dirListQueries, 1);
  // The directory comes after its files, and /d/x/sub/deeper is missing because only direct
  // entries are taken.
  EXPECT_EQ(w.itemNames("back", BA_ITEM_EXPIRE),
            (std::vector<std::string>{"/d/x/a", "/d/x/b", "/d/x/c", "/d/x"}));
}

class IncrExpiryPass : public IncrSend {
 protected:
  void SetUp() override {
    // Has to run first, since the default spec below is built from the fs that it creates.
    IncrSend::SetUp();
    cache = new baCache(1280, BACACHE_DATA_SIZE);
    ASSERT_EQ(cache->baCacheInit("/fs", tmp.path().c_str(), 0), 0);
    bs = baInitDefaultSpec(fs, BACKTYPE_INCREMENTAL);
    bs.diskCache = cache;
    bs.diskCacheState = 1;
    add("/d", ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY);
    add("/d/f", ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY);
    add("/d/m", ATTRIB_KIND_DIR | ATTRIB_SUB_MOUNTPOINT);
    // The only entry added as inspected. No test in this fixture may see it expired.
    add("/d/seen", ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY, 1);
  }
  void TearDown() override {
    // The cache keeps its files in tmp, so it is closed and deleted here, before the members and
    // with them the directory go away.
    cache->baCacheClose(1);
    delete cache;
    IncrSend::TearDown();
  }
  void add(const char* key, uint16_t type, uint32_t inspected = 0) {
    Attrib a = attr(type);
    ASSERT_EQ(cache->baCacheAddEntry(key, &a, 1, inspected), 0);
  }
  testsupport::TempDir tmp;
  baCache* cache = nullptr;
  backupSpec bs{};
};

TEST_F(IncrExpiryPass, ExpiresWhatTheWalkNeverMetUnderTheFlags) {
  struct Case {
    int filesOnly, dirsOnly;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {0, 0, {"/d", "/d/f", "/d/m"}},
      {1, 0, {"/d/f", "/d/m"}},  // only ordinary directories stay
      {0, 1, {"/d"}},
      {1, 1, {}},  // both: nothing at all
  };
  // The rows share one cache. Expiring an entry does not mark it, so the second row finds /d/f and
  // /d/m again after the first has already expired them.
  for (const Case& c : kCases) {
    w.items.clear();
    w.reports.clear();
    bs.filesOnly = c.filesOnly;
    bs.dirsOnly = c.dirsOnly;
    EXPECT_EQ(baExpirePass(&w.bo, &bs), 0);
    EXPECT_EQ(w.itemNames("back", BA_ITEM_EXPIRE), c.want) << c.filesOnly << c.dirsOnly;
    EXPECT_EQ(w.reportsOf(BA_CB_PROCESSED).size(), c.want.size());
    ASSERT_FALSE(w.reports.empty());
    // This report closes the pass even when nothing was expired, as in the row with both flags
    // set.
    EXPECT_EQ(w.reports.back().code, BA_CB_CACHE_EXAMINED);
  }
}

TEST_F(IncrExpiryPass, MarkingASubtreeKeepsItButNotItsNamesakes) {
  add("/dx", ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY);  // shares the prefix, not the subtree
  // Marks /d itself and what lies below it, so /d/f and /d/m are kept as well. The match has to
  // end at a path separator; a plain prefix test would also take /dx.
  EXPECT_EQ(baCacheMarkSubtree(&bs, "/d"), 0);
  EXPECT_EQ(baExpirePass(&w.bo, &bs), 0);
  EXPECT_EQ(w.itemNames("back", BA_ITEM_EXPIRE), (std::vector<std::string>{"/dx"}));
}

}  // namespace
