/*
 * Exercises fsStatsObject, which keeps the statistics of each file space in its own stanza of an
 * ini file, guarded by a lock file. The fixture points the global optionsP at options whose dsDir
 * is a temporary directory, and objects made in a test take their file names from there. Values go
 * out through the dump calls and back through the load calls; tests of refused writes compare the
 * file's text before and after. Changes that would affect the whole process, such as directory,
 * user id or file size limit, are made in a child. Reading and writing the file needs the
 * superuser, so the tests must run as root.
 */
#include "common/filem/fsstats.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

using testsupport::readFile;
using testsupport::TempDir;

namespace {

// The statistics file in a temporary installation directory.
class FsStatsTest : public ::testing::Test {
 protected:
  // Has to finish before a test makes its first fsStatsObject, because the object works out its
  // file names in its constructor.
  void SetUp() override {
    ASSERT_EQ(statsGlobalInit(), RC_OK);
    saved_ = optionsP;
    optionsP = &opts_;
    snprintf(opts_.ctl.dsDir, sizeof opts_.ctl.dsDir, "%s", dir_.path().c_str());
  }
  // Puts the global pointer back before opts_ is destroyed with the fixture; otherwise optionsP
  // would be left pointing at freed memory.
  void TearDown() override {
    optionsP = saved_;
    statsGlobalDestroy();
  }
  std::string iniPath() const { return dir_.file(FS_STATS_FILE_NAME); }

  TempDir dir_;
  clientOptions opts_{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  clientOptions* saved_ = nullptr;
};

TEST_F(FsStatsTest, FilesAreInTheInstallationDirectory) {
  fsStatsObject o("/home", 7);
  EXPECT_EQ(o.statsFileName, dir_.path() + "/kvrstats.ini");
  EXPECT_STREQ(o.lockFileName, (dir_.path() + "/kvrstats.lck").c_str());

  // Without an installation directory, RVQ_DIR (a '/' is added once).
  opts_.ctl.dsDir[0] = '\0';
  dir_.setEnv("RVQ_DIR", dir_.path() + "/inst/");
  fsStatsObject e("/home", 7);
  EXPECT_EQ(e.statsFileName, dir_.path() + "/inst/kvrstats.ini");
  EXPECT_STREQ(e.lockFileName, (dir_.path() + "/inst/kvrstats.lck").c_str());
}

// Root never writes the file into the directory it happens to run in.
TEST_F(FsStatsTest, NoDirectoryWritesNothingInTheCurrentDirectory) {
  opts_.ctl.dsDir[0] = '\0';
  dir_.setEnv("RVQ_DIR", "");
  unsetenv("RVQ_DIR");
  // Runs in a child because chdir changes the whole process. Each failing step returns its own
  // number, so the exit code tells which one it was.
  int rc = testsupport::inChild([&] {
    if (chdir(dir_.path().c_str()) != 0) return 90;
    fsStatsObject o("/home", 1);
    if (!o.statsFileName.empty()) return 91;
    o.backedUpObjs = 3;
    // With no file name a dump still reports success and writes nothing, while a load reports that
    // there is nothing to read.
    if (o.DumpStatsToIniFile() != RC_OK) return 92;
    if (o.LoadStatsFromIniFile() != RC_NOT_FOUND) return 93;
    struct stat st;
    if (stat(FS_STATS_FILE_NAME, &st) == 0 || stat(FS_STATS_LOCK_NAME, &st) == 0) return 94;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(FsStatsTest, RoundTripAndZeroKeepsTheOldValue) {
  fsStatsObject w("/home", 7);
  EXPECT_EQ(w.LoadStatsFromIniFile(), RC_NOT_FOUND);
  w.maxPath = 250;
  w.backedUpObjs = 12;
  w.totalLocalDirs = 4;
  w.maxDirDepth = 9;
  // This and the next value do not fit in 32 bits: 4294967296 is 2 to the 32nd and would come back
  // as 0 if it were cut anywhere on the way.
  w.totalBackupData = 5000000000ULL;
  w.largestFileSize = 4294967296ULL;
  w.maxDirCount = 77;
  snprintf(w.maxDirName, sizeof w.maxDirName, "%s", "/home/big");
  ASSERT_EQ(w.DumpStatsToIniFile(), RC_OK);
  std::string text = readFile(iniPath());
  EXPECT_NE(text.find("[fileSystemStatistics./home]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("totalBackupData=5000000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("maxDirName=/home/big\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("expiredObjs="), std::string::npos) << text;  // 0 is not written

  // A second dump with a zero count keeps the value of the first.
  fsStatsObject z("/home", 7);
  // Only maxPath is set, so the dump replaces 250 by 300 and must leave lines such as
  // backedUpObjs=12 alone.
  z.maxPath = 300;
  ASSERT_EQ(z.DumpStatsToIniFile(), RC_OK);

  fsStatsObject r("/home", 7);
  ASSERT_EQ(r.LoadStatsFromIniFile(), RC_OK);
  EXPECT_EQ(r.maxPath, 300u);
  EXPECT_EQ(r.backedUpObjs, 12u);
  EXPECT_EQ(r.expiredObjs, 0u);
  EXPECT_EQ(r.totalLocalDirs, 4u);
  EXPECT_EQ(r.maxDirDepth, 9u);
  EXPECT_EQ(r.totalBackupData, 5000000000ULL);
  EXPECT_EQ(r.largestFileSize, 4294967296ULL);
  EXPECT_EQ(r.maxDirCount, 77u);
  EXPECT_STREQ(r.maxDirName, "/home/big");

  // Another file space has a stanza of its own.
  fsStatsObject other("/var", 8);
  // The file exists but holds no stanza for /var. That counts as success with zero values;
  // RC_NOT_FOUND is the answer when the file itself cannot be used.
  ASSERT_EQ(other.LoadStatsFromIniFile(), RC_OK);
  EXPECT_EQ(other.maxPath, 0u);
  EXPECT_STREQ(other.maxDirName, "");
}

TEST_F(FsStatsTest, ValuesAsWrittenByHand) {
  dir_.write(FS_STATS_FILE_NAME,
             "[fileSystemStatistics./home]\nmaxPath=0x10\nmaxDirDepth=010\nbackedUpObjs=\n"
             "cacheDBSize=0x10\nexpiredObjs=junk\n");
  struct Case {
    int index;
    int rc;
    // STAT_NONE means no value was delivered. An unreadable number differs from that: it returns
    // RC_OK with its normal type and the value 0.
    statValueType_t type;
    uint64_t want;
  };
  const Case kCases[] = {
      {FS_STAT_MAX_PATH, RC_OK, STAT_U32, 16},               // automatic base: hexadecimal
      {FS_STAT_MAX_DIR_DEPTH, RC_OK, STAT_U32, 8},           // and octal
      {FS_STAT_CACHE_DB_SIZE, RC_OK, STAT_U64, 0},           // 64-bit values are decimal only
      {FS_STAT_EXPIRED_OBJS, RC_OK, STAT_U32, 0},            // unreadable: 0
      {FS_STAT_BACKED_UP_OBJS, RC_NOT_FOUND, STAT_NONE, 0},  // empty value
      {FS_STAT_UPDATED_OBJS, RC_NOT_FOUND, STAT_NONE, 0},    // missing key
      {FS_STAT_COUNT, -1, STAT_NONE, 0},                     // unknown index
  };
  fsStatsObject o("/home", 1);
  for (const Case& c : kCases) {
    statStanzaValue v{};
    EXPECT_EQ(o.GetStatValueFromIniFile(&v, c.index), c.rc) << c.index;
    EXPECT_EQ(v.type, c.type) << c.index;
    // The type tells which member carries the number, so only that one is compared.
    EXPECT_EQ(c.type == STAT_U64 ? v.u64 : v.u32, c.want) << c.index;
  }
  statStanzaValue none{STAT_U32, 5, 0, nullptr};
  EXPECT_EQ(o.SetStatValueInIniFile(&none, FS_STAT_COUNT), -1);
  // False here means that nothing was written: zero counts and empty strings are skipped.
  EXPECT_FALSE(o.dumpUint32Stat(0, FS_STAT_MAX_PATH));
  EXPECT_FALSE(o.dumpStrPtrStat("", FS_STAT_MAX_DIR_NAME));

  // A directory name with a line break cannot add lines to the file.
  std::string before = readFile(iniPath());
  // Refused as a whole. Written as it stands, the text would put a second maxPath line into the
  // stanza, and the load below could return 999 instead of 16.
  EXPECT_FALSE(o.dumpStrPtrStat("/home/a\nmaxPath=999", FS_STAT_MAX_DIR_NAME));
  EXPECT_EQ(readFile(iniPath()), before);
  EXPECT_EQ(o.loadUint32Stat(FS_STAT_MAX_PATH), 16u);
}

// A link planted at either name redirects nothing.
TEST_F(FsStatsTest, LinksAreNotFollowed) {
  std::string victim = dir_.write("victim", "[fileSystemStatistics./home]\nmaxPath=5\n");
  ASSERT_EQ(symlink(victim.c_str(), iniPath().c_str()), 0);
  fsStatsObject o("/home", 1);
  EXPECT_EQ(o.LoadStatsFromIniFile(), RC_NOT_FOUND);
  EXPECT_EQ(o.maxPath, 0u);
  EXPECT_FALSE(o.dumpUint32Stat(9, FS_STAT_MAX_PATH));
  EXPECT_EQ(readFile(victim), "[fileSystemStatistics./home]\nmaxPath=5\n");

  ASSERT_EQ(unlink(iniPath().c_str()), 0);
  // The object above may already have created the lock file, and symlink fails if the name is
  // taken.
  unlink(dir_.file(FS_STATS_LOCK_NAME).c_str());
  std::string lockVictim = dir_.file("lockvictim");
  ASSERT_EQ(symlink(lockVictim.c_str(), dir_.file(FS_STATS_LOCK_NAME).c_str()), 0);
  fsStatsObject l("/home", 1);
  EXPECT_NE(l.LockStatsFile(), 0);
  struct stat st;
  // The link's target does not exist beforehand, so an open that followed the link would have
  // created it.
  EXPECT_NE(lstat(lockVictim.c_str(), &st), 0);  // not created through the link
}

// A write that fails half-way (the disk is full) leaves the old file whole.
TEST_F(FsStatsTest, FailedWriteKeepsTheOldFile) {
  fsStatsObject o("/home", 1);
  ASSERT_TRUE(o.dumpUint32Stat(42, FS_STAT_MAX_PATH));
  std::string before = readFile(iniPath());
  int rc = testsupport::inChild([&] {
    // Leaves room for 8 bytes more than the present file, so writing the 900-character name has to
    // fail part of the way. The limit ends with the child.
    logtest::FileSizeLimit limit(static_cast<rlim_t>(before.size() + 8));
    std::string big(900, 'd');
    return o.dumpStrPtrStat(big.c_str(), FS_STAT_MAX_DIR_NAME) ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readFile(iniPath()), before);
}

TEST_F(FsStatsTest, OnlyTheSuperuserUsesTheFile) {
  fsStatsObject o("/home", 1);
  ASSERT_TRUE(o.dumpUint32Stat(42, FS_STAT_MAX_PATH));
  std::string before = readFile(iniPath());
  int rc = testsupport::inChild([&] {
    // The group goes first: once the user id is dropped, the process has no right left to change
    // its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 90;
    fsStatsObject u("/home", 1);
    u.maxPath = 7;
    if (u.DumpStatsToIniFile() != RC_NOT_SUPERUSER) return 91;
    if (u.LoadStatsFromIniFile() != RC_NOT_SUPERUSER) return 92;
    // A refused load must not reset the object, so the 7 set above has to survive it.
    return u.maxPath == 7 ? 0 : 93;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readFile(iniPath()), before);
}

// Another process holding the record lock: each write waits its five
// attempts and fails, the file unchanged; once released, writes go through.
TEST_F(FsStatsTest, RecordLockBetweenProcesses) {
  fsStatsObject o("/home", 1);
  ASSERT_TRUE(o.dumpUint32Stat(42, FS_STAT_MAX_PATH));
  std::string before = readFile(iniPath());

  // held carries the child's report that it has the lock; done carries the parent's permission to
  // let it go.
  int held[2], done[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(done), 0);
  // Record locks belong to a process and do not conflict within it, so a real second process is
  // needed to hold one against the parent.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fsStatsObject c("/home", 1);
    char b = c.LockStatsFile() == 0 ? 'y' : 'n';
    if (write(held[1], &b, 1) != 1) _exit(1);
    // Blocks with the lock held until the parent has tried its write.
    if (read(done[0], &b, 1) != 1) _exit(2);
    c.UnlockStatsFile();
    // Leaves without running the exit handlers and buffers inherited from the test program.
    _exit(0);
  }
  char b = 0;
  // Waits for the child's answer, so the write below surely meets a lock that is already taken.
  ASSERT_EQ(read(held[0], &b, 1), 1);
  ASSERT_EQ(b, 'y');
  EXPECT_FALSE(o.dumpUint32Stat(99, FS_STAT_MAX_PATH));
  EXPECT_EQ(readFile(iniPath()), before);
  EXPECT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  // Once the child has ended, its lock is gone, so the next write cannot fail on timing.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(o.dumpUint32Stat(99, FS_STAT_MAX_PATH));
  EXPECT_EQ(o.loadUint32Stat(FS_STAT_MAX_PATH), 99u);
  for (int fd : {held[0], held[1], done[0], done[1]}) close(fd);
}

}  // namespace
