#include "common/unxsvc/psstubs.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/testsupport/tempdir.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/fssubsys.h"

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
      {"psDeltaCompressSupported", psDeltaCompressSupported(), 1},
      {"psIsDeferredClusterStartup", psIsDeferredClusterStartup(), 1},
      {"psIsSysObjValidDomain", psIsSysObjValidDomain(), 0},
      {"psIsSysStateValidDomain", psIsSysStateValidDomain(), 0},
      {"psIsRegistryValidDomain", psIsRegistryValidDomain(), 0},
      {"psGetSupportedObjTypes", static_cast<int>(psGetSupportedObjTypes()), 0},
      {"psIsSupportedObjType", psIsSupportedObjType(3), 0},
      {"psIsSysObjAvailable", psIsSysObjAvailable(3), 0},
      {"psStoreSchedIDforCad", psStoreSchedIDforCad(), 0},
      {"psReplaceOnReboot", psReplaceOnReboot(buf, buf), 906},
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
      {"psDcMakeDirList", psDcMakeDirList(nullptr, buf), 0},
      {"psDcGetVerificationPath", psDcGetVerificationPath(buf, sizeof buf), 4500},
      {"psCheckDescLength", psCheckDescLength(buf), 0},
      {"psSetCodePage", psSetCodePage(), 0},
      {"psPrepareSystemDriveForBackup", psPrepareSystemDriveForBackup(nullptr), 0},
      {"psPrepareObjectForBackup", psPrepareObjectForBackup(nullptr, nullptr), 0},
      {"psHandleSystemObjects", psHandleSystemObjects(nullptr), 0},
      {"psQuerySystemWriters", psQuerySystemWriters(nullptr), 0},
      {"psCreateAsrFiles", psCreateAsrFiles(buf), 0},
      {"psDeleteListEntry", psDeleteListEntry(nullptr, nullptr), 0},
      {"psSelectVssComponent", psSelectVssComponent(nullptr, buf), 0},
      {"psIsCatRootFile", psIsCatRootFile(nullptr), 0},
      {"psIsSfpFile", psIsSfpFile(nullptr), 0},
      {"psIsWPAFile", psIsWPAFile(nullptr), 0},
      {"psIsKVRTmpFile", psIsKVRTmpFile(nullptr), 0},
      {"psCreateClusterDiskMap", psCreateClusterDiskMap(nullptr), 0},
      {"cvtFromWide", cvtFromWide(L"x", buf, sizeof buf), -1},
      {"cvtToWide", cvtToWide(buf, nullptr, 0), -1},
      {"psInitPerformanceCounterData", psInitPerformanceCounterData(nullptr), 0},
      {"psFileGetTime", psFileGetTime(0, nullptr, 0, 0), 0},
      {"psFileSetTime", psFileSetTime(0, nullptr, 0, 0), 0},
      {"psFileRemoveEx", psFileRemoveEx(buf, buf), 906},
      {"psFileEnumEntries", psFileEnumEntries(buf, buf, 1, nullptr, 0), 906},
      {"psIsHardLink", psIsHardLink(nullptr, nullptr), 0},
      {"psIsFileSystemEfsEnabled", psIsFileSystemEfsEnabled(nullptr), 0},
      {"psEfsEncryptionApplies", psEfsEncryptionApplies(1, nullptr, nullptr, 1), 0},
      {"psModAttrToSend", psModAttrToSend(nullptr, nullptr), 0},
      {"psCheck4EfsEquivalence", psCheck4EfsEquivalence(1, nullptr, 1), 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_STREQ(buf, "x");  // no answer wrote into the caller's buffer
  EXPECT_EQ(psConvertOemString(buf), buf);
  psOEMToAnsi(buf);
  EXPECT_STREQ(buf, "x");
}

// A removal by pattern that answered 0 would tell the caller files were
// removed that are still there.
TEST(PsFileRemoveEx, RemovesNothing) {
  TempDir dir;
  std::string f = dir.write("a.tmp", "x");
  EXPECT_EQ(psFileRemoveEx(const_cast<char*>(dir.path().c_str()), const_cast<char*>("*.tmp")),
            RC_NOT_SUPPORTED);
  EXPECT_EQ(psFileExists(const_cast<char*>(f.c_str())), 1);
  LinkedList_t* list = reinterpret_cast<LinkedList_t*>(&f);
  EXPECT_EQ(
      psFileEnumEntries(const_cast<char*>(dir.path().c_str()), const_cast<char*>("*"), 0, &list, 0),
      RC_NOT_SUPPORTED);
  EXPECT_EQ(list, reinterpret_cast<LinkedList_t*>(&f));
}

TEST(PsGetBackupRequestor, StoresNull) {
  int any = 0;
  void* requestor = &any;
  EXPECT_EQ(psGetBackupRequestor(nullptr, 1, &requestor), 0);
  EXPECT_EQ(requestor, nullptr);
}

// A fake file layer: records the names it is asked for and hands out
// addresses of its own slots as specifications.
struct FakeFileLayer {
  static inline std::string lastFs, lastHl, lastLl, lastOperand;
  static inline char spec[4];
  static inline bool fail = false;
  static fileSpec_t* newSpec(const char* fs, const char* hl, const char* ll) {
    lastFs = fs;
    lastHl = hl;
    lastLl = ll;
    return fail ? nullptr : reinterpret_cast<fileSpec_t*>(&spec[0]);
  }
  static const char* fsOf(const fileSpec_t*) { return lastFs.c_str(); }
  static fileSpec_t* parse(char* operand, fileSpec_t*) {
    lastOperand = operand;
    return reinterpret_cast<fileSpec_t*>(&spec[1]);
  }
  static unsigned typeOf(const Attrib* a) { return *reinterpret_cast<const unsigned*>(a); }
};

class PsFileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeFileLayer::fail = false;
    FakeFileLayer::lastFs = FakeFileLayer::lastOperand = "";
    const psFileLayerSeam_t seam = {.newFileSpec = FakeFileLayer::newSpec,
                                    .fileSpaceOf = FakeFileLayer::fsOf,
                                    .parseDestOperand = FakeFileLayer::parse,
                                    .attribType = FakeFileLayer::typeOf};
    psSetFileLayerSeam(&seam);
  }
  void TearDown() override { psSetFileLayerSeam(nullptr); }
  fileSpec_t* spec(int i) { return reinterpret_cast<fileSpec_t*>(&FakeFileLayer::spec[i]); }
};

TEST_F(PsFileLayer, ImageSpecDropsTheTrailingSlashOfADeviceOnly) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"/dev/sda1/", "/dev/sda1"}, {"/dev/x/", "/dev/x"},      {"/dev/", "/dev/"},
      {"/home/", "/home/"},        {"/dev/sda1", "/dev/sda1"}, {"/devx/", "/devx/"},
  };
  for (const Case& c : kCases) {
    std::string name = c.in;
    EXPECT_EQ(psCreateImgFileSpec(name.data()), spec(0)) << c.in;
    EXPECT_STREQ(name.c_str(), c.want) << c.in;
    EXPECT_EQ(FakeFileLayer::lastFs, c.want) << c.in;
    EXPECT_EQ(FakeFileLayer::lastHl, "");
    EXPECT_EQ(FakeFileLayer::lastLl, "");
  }
}

TEST_F(PsFileLayer, RestoreSourceAndDestinationSpecs) {
  char fs[32] = "old";
  EXPECT_EQ(psCreateImgRestSrcFileSpec(const_cast<char*>("/dev/vg/lv"), fs), spec(0));
  EXPECT_STREQ(fs, "/dev/vg/lv");

  EXPECT_EQ(psCreateImgRestDestFileSpec(const_cast<char*>("/mnt/x"), spec(0), 1), spec(1));
  EXPECT_EQ(FakeFileLayer::lastOperand, "/mnt/x");
  EXPECT_EQ(psCreateImgRestDestFileSpec(const_cast<char*>("/mnt/y"), spec(0), 0), spec(0));
  EXPECT_EQ(FakeFileLayer::lastFs, "/mnt/y");

  // No specification to be had: null, and the caller's buffer stays as it was.
  FakeFileLayer::fail = true;
  strcpy(fs, "old");
  EXPECT_EQ(psCreateImgRestSrcFileSpec(const_cast<char*>("/dev/vg/lv"), fs), nullptr);
  EXPECT_STREQ(fs, "old");
  psSetFileLayerSeam(nullptr);
  EXPECT_EQ(psCreateImgFileSpec(const_cast<char*>("/dev/sda")), nullptr);
  EXPECT_EQ(psCreateImgRestDestFileSpec(const_cast<char*>("/mnt/x"), spec(0), 1), nullptr);
}

TEST_F(PsFileLayer, CheckFileTypeRefusesOnlyTypeSix) {
  struct Case {
    unsigned type;
    int want;
  };
  const Case kCases[] = {{1, 1}, {2, 1}, {4, 1}, {6, 0}, {0x106, 0}, {7, 1}, {0x10, 1}};
  for (const Case& c : kCases) {
    unsigned rec = c.type;
    EXPECT_EQ(psCheckFileType(reinterpret_cast<Attrib*>(&rec), nullptr), c.want) << c.type;
  }
  EXPECT_EQ(psCheckFileType(nullptr, nullptr), 1);
}

TEST(PsCluster, NoClusterService) {
  int rc = 0;
  EXPECT_EQ(psGetClusterHandle(&rc), nullptr);
  EXPECT_EQ(rc, 4605);
  char name[8] = "x";
  int len = 5;
  EXPECT_EQ(psGetClusterName(nullptr, name, &len), 4605);
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(name, "x");

  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  info->clusterAvailable = 1;
  info->clusterRS = 3;
  EXPECT_EQ(psInitClusterEnv(), 0);
  EXPECT_EQ(info->platform.clusterHandle, nullptr);
  EXPECT_EQ(info->clusterRC, 4605);
  EXPECT_EQ(info->clusterRS, 0);
  EXPECT_EQ(info->clusterAvailable, 0);
}

TEST(PsShow, PrintsTheClusterStateFor256Only) {
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  const fileSybsystemInfo_t saved = *info;
  info->clusterNode = 1;
  info->clusterAvailable = 1;
  info->clusterRC = 0;
  info->clusterRS = 7;
  strcpy(info->clusterName, "prod");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(psShow(256), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "fsubIsClusterAvailable() returned: yes\n"
            "fsubIsClusterEnabled() returned:   yes\n"
            "   cluster return code (KVR)  = 0\n"
            "   cluster reason code (UNIX) = 7\n"
            "CLUSTERNODE option:                yes\n"
            "cluster name is 'prod'\n");

  info->clusterNode = 0;
  info->clusterAvailable = 0;
  info->clusterRC = 4605;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(psShow(256), 0);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "fsubIsClusterAvailable() returned: no\n"
            "fsubIsClusterEnabled() returned:   no\n"
            "   cluster return code (KVR)  = 4605\n"
            "   cluster reason code (UNIX) = 7\n"
            "CLUSTERNODE option:                no\n");

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(psShow(255), 0);
  EXPECT_EQ(psShow(257), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  *info = saved;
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

namespace {
int startsWithC(const char* name) { return name[0] == 'c'; }
}  // namespace

// Only the accepted names go: other files, subdirectories and what a link
// points to stay.
TEST(PsDcRemoveCacheFiles, RemovesOnlyAcceptedNamesAndNeverFollowsLinks) {
  TempDir dir;
  std::string cache = dir.file("cache");
  ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
  std::string outside = dir.write("outside", "keep");
  dir.write("cache/c1", "x");
  dir.write("cache/user.txt", "mine");
  ASSERT_EQ(mkdir(dir.file("cache/cdir").c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), dir.file("cache/clink").c_str()), 0);

  EXPECT_EQ(psDcRemoveCacheFiles(const_cast<char*>(cache.c_str()), startsWithC), 0);
  struct stat st;
  EXPECT_NE(lstat(dir.file("cache/c1").c_str(), &st), 0);
  EXPECT_NE(lstat(dir.file("cache/clink").c_str(), &st), 0);
  EXPECT_EQ(lstat(dir.file("cache/cdir").c_str(), &st), 0);
  EXPECT_EQ(lstat(dir.file("cache/user.txt").c_str(), &st), 0);
  EXPECT_EQ(lstat(cache.c_str(), &st), 0);
  EXPECT_EQ(testsupport::readFile(outside), "keep");

  // A link standing for the directory is not walked.
  std::string linked = dir.file("linked");
  ASSERT_EQ(symlink(cache.c_str(), linked.c_str()), 0);
  dir.write("cache/c2", "x");
  EXPECT_NE(psDcRemoveCacheFiles(const_cast<char*>(linked.c_str()), startsWithC), 0);
  EXPECT_EQ(lstat(dir.file("cache/c2").c_str(), &st), 0);
  EXPECT_EQ(psDcRemoveCacheFiles(nullptr, startsWithC), RC_INVALID_PARM);
  EXPECT_EQ(psDcRemoveCacheFiles(const_cast<char*>(cache.c_str()), nullptr), RC_INVALID_PARM);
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
