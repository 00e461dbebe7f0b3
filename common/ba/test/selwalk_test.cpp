#include "common/ba/selwalk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ba/incrwalk.h"
#include "common/filem/fmname.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/incrwalkfake.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::FakeWalk;
using Names = std::vector<std::string>;

Names sorted(Names v) {
  std::sort(v.begin(), v.end());
  return v;
}

class SelWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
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
    w.bo.pattern = any;
  }
  void TearDown() override {
    w.bo.pattern = nullptr;
    EXPECT_EQ(bs.fileSpec, fs);  // the caller's specification is back
    fmDeleteFileSpec(fs);
  }
  void mkdir(const std::string& rel) { ASSERT_EQ(::mkdir(tmp.file(rel).c_str(), 0755), 0) << rel; }

  testsupport::TempDir tmp;
  testsupport::FakeMounts mounts{tmp};
  FakeWalk w;
  fileSpec_t* fs = nullptr;
  backupSpec bs{};
};

TEST_F(SelWalk, FilesAndDirectoriesOfEveryLevel) {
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

// A subdirectory whose path reaches the limit exactly is walked; one
// character more is reported with 119 and skipped, and the walk goes on.
TEST_F(SelWalk, PathLimitIsInclusive) {
  mkdir("d/abcd");
  tmp.write("d/abcd/in", "z");
  mkdir("d/abcde");
  tmp.write("d/abcde/out", "z");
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
  bs.nameLimits = nullptr;
}

TEST_F(SelWalk, ReadFailuresOfALevel) {
  struct Case {
    int readRc, want, reported;  // reported 0: nothing reported
  } const kCases[] = {
      {RC_NOT_FOUND, 0, 0},       {RC_ACCESS_DENIED, 0, 0},
      {RC_FILE_NAME_TOO_LONG, RC_FILE_NAME_TOO_LONG, RC_FILE_NAME_TOO_LONG},
      {281, 281, 281},            {RC_BA_CORRUPTED, 0, RC_BA_CORRUPTED},
      {438, 0, 438},              {933, 0, 981},
      {RC_NO_MEMORY, RC_NO_MEMORY, 0},
  };
  for (const Case& c : kCases) {
    w.reports.clear();
    w.items.clear();
    w.failRead["/d"] = c.readRc;
    EXPECT_EQ(PrivSelBack(&w.bo, &bs), c.want) << c.readRc;
    const auto failed = w.reportsOf(BA_CB_FAILED);
    ASSERT_EQ(failed.size(), c.reported ? 1u : 0u) << c.readRc;
    if (c.reported) EXPECT_EQ(failed[0].rc, c.reported) << c.readRc;
    EXPECT_TRUE(w.items.empty()) << c.readRc;
  }
}

}  // namespace
