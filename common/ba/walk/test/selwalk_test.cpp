/*
 * Checks the selective walk, PrivSelBack, and the two steps that handle a file space's root and a
 * request's base directory, ProcRoot and ProcBase. They run on a real temporary tree, while
 * FakeWalk supplies the walk's state in w.bo, can make the read of a chosen directory fail, and
 * records reads, sent items, reports and log lines. A test sets fields of bs or w, makes a call
 * and compares the records, so loops clear the records they check before each case. RootAndBase
 * reuses the same tree and adds a server entry for the root.
 */
#include "common/ba/walk/selwalk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ba/walk/dirtree.h"
#include "common/ba/walk/incrwalk.h"
#include "common/fio/fioattrib.h"
#include "common/fio/pbbind.h"
#include "common/filem/fmname.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/incrwalkfake.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::FakeWalk;
using Names = std::vector<std::string>;

// Makes a comparison independent of the order in which entries were read; the expected lists are
// written in sorted order to match.
Names sorted(Names v) {
  std::sort(v.begin(), v.end());
  return v;
}

class SelWalk : public ::testing::Test {
 protected:
  // Runs once for a suite and not for each test. RootAndBase is a suite of its own and gets this
  // call again by inheritance.
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    // The line has the form of a mount table entry and makes the temporary directory a mount
    // point. It is then the file space, and recorded names such as /d/a start below it.
    mounts.setMounts("/dev/t " + tmp.path() + " ext4 rw 0 0\n");
    mkdir("d");
    tmp.write("d/a", "x");
    mkdir("d/sub");
    tmp.write("d/sub/f", "y");
    fs = fmNewFileSpec(tmp.path().c_str(), "/d", "/*");
    ASSERT_NE(fs, nullptr);
    fs->bIsFSCaseSensitive = 1;
    bs = baInitDefaultSpec(fs, BACKTYPE_SELECTIVE);
    bs.isSubdirsIncluded = 1;
    bs.isWildcarded = 1;
    // The drivers hand the pattern with '*' encoded.
    static char any[] = {'/', 0x18, 0};
    // w.bo.pattern only points at the array, which is static so that it outlives SetUp.
    w.bo.pattern = any;
  }
  void TearDown() override {
    // The pattern is static memory that w must not release, so the pointer is cleared before w is
    // destroyed.
    w.bo.pattern = nullptr;
    EXPECT_EQ(bs.fileSpec, fs);  // the caller's specification is back
    // The fixture owns fs. A test that points bs.fileSpec at another specification has to put fs
    // back before it ends, or the check above fails.
    fmDeleteFileSpec(fs);
  }
  // An ASSERT in a helper leaves only the helper, so a directory that cannot be made marks the
  // test as failed but does not stop it. The :: is needed because this member hides the system
  // call of the same name.
  void mkdir(const std::string& rel) { ASSERT_EQ(::mkdir(tmp.file(rel).c_str(), 0755), 0) << rel; }

  testsupport::TempDir tmp;
  // Declared after tmp because its initializer refers to tmp: members are built in the order of
  // declaration and destroyed in reverse.
  testsupport::FakeMounts mounts{tmp};
  FakeWalk w;
  fileSpec_t* fs = nullptr;
  backupSpec bs{};
};

TEST_F(SelWalk, FilesAndDirectoriesOfEveryLevel) {
  // /d itself is in none of the lists, as the walk sends what lies below its start. With subdirs 0
  // the directory /d/sub is still sent, and only its contents, /d/sub/f, are left out.
  struct Case {
    const char* what;
    int dirsOnly, filesOnly, subdirs;
    Names files, dirs;
  } const kCases[] = {
      {"both", 0, 0, 1, {"/d/a", "/d/sub/f"}, {"/d/sub"}},
      {"directories only", 1, 0, 1, {}, {"/d/sub"}},
      {"files only", 0, 1, 1, {"/d/a", "/d/sub/f"}, {}},
      {"this level only", 0, 0, 0, {"/d/a"}, {"/d/sub"}},
  };
  for (const Case& c : kCases) {
    w.items.clear();
    bs.dirsOnly = c.dirsOnly;
    bs.filesOnly = c.filesOnly;
    bs.isSubdirsIncluded = c.subdirs;
    EXPECT_EQ(PrivSelBack(&w.bo, &bs), 0) << c.what;
    EXPECT_EQ(sorted(w.itemNames("back", BA_ITEM_FILE)), c.files) << c.what;
    EXPECT_EQ(sorted(w.itemNames("back", BA_ITEM_DIR)), c.dirs) << c.what;
  }
}

// Each read binds its entries for the walk's own operation: the archive's
// rules for an archive, the group members' for the application and group
// kinds, else the backup's; every level of the walk asks the same.
TEST_F(SelWalk, EachReadBindsForTheWalksOperation) {
  struct Case {
    dsBackType_t type;
    int kind;
  } const kCases[] = {{BACKTYPE_SELECTIVE, PB_OP_BACKUP},
                      {BACKTYPE_ARCHIVE, PB_OP_ARCHIVE},
                      {BACKTYPE_APP_FULL, 23},
                      {BACKTYPE_APP_CHANGED, 24},
                      {BACKTYPE_GROUP_FULL, 25},
                      {BACKTYPE_GROUP_DIFF, 26},
                      {BACKTYPE_GROUP_MARK, 27},
                      {BACKTYPE_INCREMENTAL, PB_OP_BACKUP}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    w.readKinds.clear();
    bs.backType = c.type;
    EXPECT_EQ(PrivSelBack(&w.bo, &bs), 0);
    // The count is checked first because the loop below would pass on an empty list.
    ASSERT_EQ(w.readKinds.size(), 2u);  // /d and /d/sub
    for (int k : w.readKinds) EXPECT_EQ(k, c.kind);
  }
}

// A subdirectory whose path reaches the limit exactly is walked; one
// character more is reported with 119 and skipped, and the walk goes on.
TEST_F(SelWalk, PathLimitIsInclusive) {
  mkdir("d/abcd");
  tmp.write("d/abcd/in", "z");
  mkdir("d/abcde");
  tmp.write("d/abcde/out", "z");
  // The last entry limits the directory path, here to 7, the length of /d/abcd. That directory
  // just fits, while /d/abcde has 8 characters and is refused. A file's own name does not count:
  // /d/abcd/in has 10 characters and is still sent.
  uint16_t limits[3] = {0, 256, static_cast<uint16_t>(strlen("/d/abcd"))};
  bs.nameLimits = limits;
  EXPECT_EQ(PrivSelBack(&w.bo, &bs), 0);
  const Names sent = w.itemNames("back", BA_ITEM_FILE);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "/d/abcd/in"), sent.end());
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "/d/abcde/out"), sent.end());
  const auto failed = w.reportsOf(BA_CB_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rc, RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(failed[0].name, "/d/abcde");
  EXPECT_EQ(w.failCount, 1);
  ASSERT_EQ(w.errorLog.size(), 1u);
  EXPECT_NE(w.errorLog[0].find("/d/abcde' exceeds maximum path length 7"), std::string::npos);
  // limits is a local array, so bs must not keep pointing at it once the test body ends.
  bs.nameLimits = nullptr;
}

// A directory that is gone or closed to the backup is passed over without a
// word below the walk's start; the start is what the operand names, and its
// failure is reported as every other read failure is.
TEST_F(SelWalk, ReadFailuresOfALevel) {
  // want is what the walk returns and reported is the code in the failure report; the two can
  // differ. RC_NOT_FOUND at the start is reported while the walk returns 0, 281 is both reported
  // and returned, 933 is reported as 981, and RC_NO_MEMORY is returned without a report.
  struct Case {
    const char* dir;
    int readRc, want, reported;  // reported 0: nothing reported
  } const kCases[] = {
      {"/d", RC_NOT_FOUND, 0, RC_NOT_FOUND},
      {"/d", RC_ACCESS_DENIED, 0, RC_ACCESS_DENIED},
      {"/d/sub", RC_NOT_FOUND, 0, 0},
      {"/d/sub", RC_ACCESS_DENIED, 0, 0},
      {"/d", RC_FILE_NAME_TOO_LONG, RC_FILE_NAME_TOO_LONG, RC_FILE_NAME_TOO_LONG},
      {"/d", 281, 281, 281},
      {"/d", RC_BA_CORRUPTED, 0, RC_BA_CORRUPTED},
      {"/d", 438, 0, 438},
      {"/d", 933, 0, 981},
      {"/d", RC_NO_MEMORY, RC_NO_MEMORY, 0},
  };
  for (const Case& c : kCases) {
    const std::string what = std::string(c.dir) + " " + std::to_string(c.readRc);
    w.reports.clear();
    w.items.clear();
    w.failRead.clear();
    // The map gives a directory the code that its read returns. It was emptied just before, so
    // exactly one directory fails in each case.
    w.failRead[c.dir] = c.readRc;
    EXPECT_EQ(PrivSelBack(&w.bo, &bs), c.want) << what;
    const auto failed = w.reportsOf(BA_CB_FAILED);
    ASSERT_EQ(failed.size(), c.reported ? 1u : 0u) << what;
    if (c.reported) EXPECT_EQ(failed[0].rc, c.reported) << what;
    const Names sent = w.itemNames("back", BA_ITEM_FILE);
    // Nothing is sent when the start cannot be read. When /d/sub fails, /d/a still goes out and
    // only /d/sub/f is missing.
    EXPECT_EQ(sent, std::string(c.dir) == "/d" ? Names{} : Names{"/d/a"}) << what;
  }
}



// The root of the file space is the temporary directory itself; the server's
// entry for it sits at the root of the in-memory tree.
class RootAndBase : public SelWalk {
 protected:
  // The root's attributes as ProcRoot reads and binds them.
  Attrib localRoot() {
    fileSpec_t* r = fmNewFileSpec(tmp.path().c_str(), "", "/");
    Attrib a{};
    EXPECT_EQ(fioGetAttrib(r, &a, 1), 0);
    fmDeleteFileSpec(r);
    // Without the same binding, the stored entry could differ from the one ProcRoot works out in
    // more than the change a case makes on purpose.
    pbDirBind(&w.pol, &a, PB_OP_BACKUP);
    return a;
  }
  void serverHasRoot(Attrib a, int daysOld) {
    // The age is counted back from the fake server's clock and not from the real one, so results
    // do not depend on when the test runs. Seven days, for example, give serverTime minus 604800
    // seconds.
    a.insDate = FakeWalk::dateAt(w.serverTime - static_cast<time_t>(daysOld) * 86400);
    // Overwrites the pointer without freeing an earlier tree, so the caller destroys that one
    // first.
    w.bo.dirTree = dtCreate(1, nullptr);
    ASSERT_EQ(dtInsDir(w.bo.dirTree, "/", &a, nullptr, 7), 0);
  }
};

TEST_F(RootAndBase, IncrementalRootByChangeFrequencyAndMode) {
  // The frequency acts as a minimum age in days and is inclusive: with 7, a changed root is held
  // back after one day and sent after seven. Absolute mode sends an unchanged root too but does
  // not lift the frequency. A root that was never stored is sent whatever the frequency.
  struct Case {
    const char* what;
    bool stored, changed;
    int daysOld;
    unsigned frequency;
    uint8_t copyMode;
    bool sent;
  } const kCases[] = {
      {"never stored", false, false, 0, 7, 1, true},
      {"unchanged", true, false, 10, 0, 1, false},
      {"unchanged, absolute", true, false, 10, 0, BA_COPYMODE_ABSOLUTE, true},
      {"changed a day ago, frequency 7", true, true, 1, 7, 1, false},
      {"changed seven days ago, frequency 7", true, true, 7, 7, 1, true},
      {"absolute, a day ago, frequency 7", true, false, 1, 7, BA_COPYMODE_ABSOLUTE, false},
      {"absolute, seven days ago, frequency 7", true, false, 7, 7, BA_COPYMODE_ABSOLUTE, true},
  };
  for (const Case& c : kCases) {
    w.items.clear();
    w.reports.clear();
    // The tree of the previous case is released and the pointer cleared, so a case that stores
    // nothing runs without a tree.
    if (w.bo.dirTree != nullptr) dtDestroy(w.bo.dirTree);
    w.bo.dirTree = nullptr;
    w.dirBcg.frequency = c.frequency;
    w.dirBcg.copyMode = c.copyMode;
    if (c.stored) {
      Attrib srv = localRoot();
      // 020 is the group write bit. Flipping it, rather than setting it, makes the stored mode
      // differ from the one on disk whatever that was.
      if (c.changed) srv.dep.mode ^= 020;  // a directory changes by mode, owner or ACL
      serverHasRoot(srv, c.daysOld);
    }
    EXPECT_EQ(ProcRoot(&w.bo, &bs, fs, nullptr, BACKTYPE_INCREMENTAL, nullptr), 0) << c.what;
    EXPECT_EQ(w.itemNames("back", BA_ITEM_DIR), c.sent ? Names{"/"} : Names{}) << c.what;
    // The root is reported as processed once in every case, even when it is not sent.
    EXPECT_EQ(w.reportsOf(BA_CB_PROCESSED).size(), 1u) << c.what;
  }
}

TEST_F(RootAndBase, RootOfOtherKinds) {
  EXPECT_EQ(ProcRoot(&w.bo, &bs, fs, nullptr, BACKTYPE_SELECTIVE, nullptr), 0);
  EXPECT_EQ(w.itemNames("back", BA_ITEM_DIR), Names{"/"});
  w.items.clear();
  w.reports.clear();
  fs->tsaType = 7;  // a resource without a root directory
  // This call succeeds but leaves no trace. The records were cleared above so that the two checks
  // for emptiness speak of this call alone.
  EXPECT_EQ(ProcRoot(&w.bo, &bs, fs, nullptr, BACKTYPE_SELECTIVE, nullptr), 0);
  EXPECT_TRUE(w.items.empty());
  EXPECT_TRUE(w.reports.empty());
}

TEST_F(RootAndBase, BaseOfSelectiveAndArchive) {
  // A missing base is no error: the code is 0 and the tri-state moves to dsTriBoth. A base that is
  // a file gives RC_DIR_MISSING and leaves the tri-state alone. An archive sends its directory as
  // an item kind of its own and makes no processed report.
  struct Case {
    const char* what;
    const char* path;
    dsBackType_t type;
    int rc;
    dsTriState_t tri;
    Names backed, archived;
    size_t processed;
  } const kCases[] = {
      {"selective", "/d", BACKTYPE_SELECTIVE, 0, dsTriFirst, {"/d"}, {}, 1},
      {"archive", "/d", BACKTYPE_ARCHIVE, 0, dsTriFirst, {}, {"/d"}, 0},
      {"missing base", "/none", BACKTYPE_SELECTIVE, 0, dsTriBoth, {}, {}, 0},
      {"base is a file", "/d/a", BACKTYPE_SELECTIVE, RC_DIR_MISSING, dsTriFirst, {}, {}, 0},
  };
  static char any[] = {'/', 'd', 0};
  for (const Case& c : kCases) {
    w.items.clear();
    w.reports.clear();
    fileSpec_t* op = fmNewFileSpec(tmp.path().c_str(), c.path, "/*");
    ASSERT_NE(op, nullptr);
    op->bIsFSCaseSensitive = 1;
    bs.fileSpec = op;
    bs.backType = c.type;
    w.bo.pattern = any;
    // Set afresh in each round, so dsTriBoth can only come from the call under test.
    dsTriState_t tri = dsTriFirst;
    EXPECT_EQ(ProcBase(&w.bo, &bs, nullptr, &tri), c.rc) << c.what;
    EXPECT_EQ(bs.fileSpec, op) << c.what;  // never left on the freed base copy
    EXPECT_EQ(tri, c.tri) << c.what;
    EXPECT_EQ(w.itemNames("back", BA_ITEM_DIR), c.backed) << c.what;
    EXPECT_EQ(w.itemNames("arch", BA_ITEM_ARCH_DIR), c.archived) << c.what;
    EXPECT_EQ(w.reportsOf(BA_CB_PROCESSED).size(), c.processed) << c.what;
    // Put back before op is freed; otherwise bs would hold a dangling pointer and the check in
    // TearDown would fail.
    bs.fileSpec = fs;
    fmDeleteFileSpec(op);
  }
}

}  // namespace
