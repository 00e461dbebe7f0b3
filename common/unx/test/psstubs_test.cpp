#include "common/unx/psstubs.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/testsupport/tempdir.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::TempDir;

TEST(PsStubs, FixedAnswers) {
  struct Case {
    const char* name;
    int got;
    int want;
  };
  char buf[8] = "x";
  const Case kCases[] = {
      {"psSupportsLanFree", psSupportsLanFree(), 1},
      {"psSupportsSnapshot", psSupportsSnapshot(), 0},
      {"psSupportsImage", psSupportsImage(), 1},
      {"psSupportsNas", psSupportsNas(), 1},
      {"psPluginSupported", psPluginSupported(), 1},
      {"psRawImgSupported", psRawImgSupported(), 1},
      {"psZelIsSupported", psZelIsSupported(), 1},
      {"psDRCDImgSupported", psDRCDImgSupported(), 0},
      {"psIsJournalSupported", psIsJournalSupported(), 0},
      {"psValidOsLevel", psValidOsLevel(), 1},
      {"psDeltaCompressSupported", psDeltaCompressSupported(), 0},
      {"psIsDeferredClusterStartup", psIsDeferredClusterStartup(), 1},
      {"psIsSysObjValidDomain", psIsSysObjValidDomain(), 0},
      {"psIsSysStateValidDomain", psIsSysStateValidDomain(), 0},
      {"psIsRegistryValidDomain", psIsRegistryValidDomain(), 0},
      {"psGetSupportedObjTypes", static_cast<int>(psGetSupportedObjTypes()), 0},
      {"psIsSupportedObjType", psIsSupportedObjType(3), 0},
      {"psIsSysObjAvailable", psIsSysObjAvailable(3), 0},
      {"psStoreSchedIDforCad", psStoreSchedIDforCad(), 0},
      {"psReplaceOnReboot", psReplaceOnReboot(buf, buf), 0},
      {"psGetRvqEnvVar", psGetRvqEnvVar(0, buf, sizeof buf), 1},
      {"psFileCaseDirectory", psFileCaseDirectory(buf, buf, buf), 906},
      {"psSysObjCleanupForBackup", psSysObjCleanupForBackup(1, nullptr, 0), 0},
      {"psSysObjDoPrepare", psSysObjDoPrepare(1, nullptr, nullptr), 0},
      {"psVssBackupComplete", psVssBackupComplete(1, nullptr), 0},
      {"psGetSystemExcludeList", psGetSystemExcludeList(nullptr), 0},
      {"psIsClusterDisk", psIsClusterDisk(buf), 0},
      {"psFileSubsystemInit", psFileSubsystemInit(), 0},
      {"psFileSubsystemPostInit", psFileSubsystemPostInit(), 0},
      {"psFileSubsystemTerm", psFileSubsystemTerm(), 0},
      {"psLogFinalStats", psLogFinalStats(), 0},
      {"psRemoveDirEntries 0x02000000", psRemoveDirEntries(0x02000000u), 1},
      {"psRemoveDirEntries 0x02000001", psRemoveDirEntries(0x02000001u), 0},
      {"psRemoveDirEntries 0", psRemoveDirEntries(0), 0},
      {"psSelEncodePattern 1", psSelEncodePattern(1), 1},
      {"psSelEncodePattern 0", psSelEncodePattern(0), 0},
      {"psSelEncodePattern 2", psSelEncodePattern(2), 0},
      {"psDcGetDefaultCachePath", psDcGetDefaultCachePath(buf, sizeof buf), 4500},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_STREQ(buf, "x");  // no answer wrote into the caller's buffer
}

TEST(PsDomainCallBack, CopiesTheNameUnchanged) {
  char out[32] = "old";
  EXPECT_EQ(psDomainCallBack(const_cast<char*>("/home"), out), 0);
  EXPECT_STREQ(out, "/home");
}

// A rename that did nothing and answered 0 would lose the caller's file
// where it expects it: the rename is real.
TEST(PsFileRename, MovesAndReplaces) {
  TempDir dir;
  std::string a = dir.write("a", "first"), b = dir.write("b", "second");
  EXPECT_EQ(psFileRename(const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str())), 0);
  EXPECT_EQ(psFileExists(const_cast<char*>(a.c_str())), 0);
  EXPECT_EQ(testsupport::readFile(b), "first");

  std::string c = dir.file("c");
  EXPECT_EQ(psFileRename(const_cast<char*>(a.c_str()), const_cast<char*>(c.c_str())), RC_NOT_FOUND);
  EXPECT_EQ(psFileExists(const_cast<char*>(c.c_str())), 0);
}

TEST(PsDcMakeCachePath, MakesTheDirectoryAndItsParents) {
  TempDir dir;
  std::string deep = dir.file("cache/sub/dir");
  EXPECT_EQ(psDcMakeCachePath(const_cast<char*>(deep.c_str())), 0);
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Existing already: still 0.
  EXPECT_EQ(psDcMakeCachePath(const_cast<char*>(deep.c_str())), 0);
  std::string withSlash = deep + "/";
  EXPECT_EQ(psDcMakeCachePath(const_cast<char*>(withSlash.c_str())), 0);

  // A file where the directory should be is not a cache directory.
  std::string file = dir.write("plain", "x");
  EXPECT_NE(psDcMakeCachePath(const_cast<char*>(file.c_str())), 0);
  std::string under = file + "/sub";
  EXPECT_NE(psDcMakeCachePath(const_cast<char*>(under.c_str())), 0);

  EXPECT_EQ(psDcMakeCachePath(nullptr), RC_INVALID_PARM);
  EXPECT_EQ(psDcMakeCachePath(const_cast<char*>("")), RC_INVALID_PARM);
}

TEST(OSStringError, HoldsACopyOfTheLatestText) {
  OSStringError e;
  std::string noent = strerror(ENOENT);
  const char* first = e.psGetErrorTranslation(ENOENT);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, noent);
  const char* second = e.psGetErrorTranslation(EACCES);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second, strerror(EACCES));
}

TEST(PsbmMutex, MadeAndDestroyed) {
  ASSERT_EQ(psbmMutexInit(), 0);
  ASSERT_NE(bmMutex, nullptr);
  MutexDesc* made = bmMutex;
  EXPECT_EQ(psbmMutexInit(), 0);  // made once
  EXPECT_EQ(bmMutex, made);
  psbmMutexDestroy();
  EXPECT_EQ(bmMutex, nullptr);
  psbmMutexDestroy();  // harmless without one
}

}  // namespace
