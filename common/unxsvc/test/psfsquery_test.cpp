#include "common/unxsvc/psfsquery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

using testsupport::FakeMounts;
using testsupport::TempDir;

namespace {

std::vector<std::string> gAutomounts;
std::vector<std::pair<unsigned, int>> gReports;

const psFsOptionHooks kTestHooks = {
    .automounts = [] { return gAutomounts; },
    .virtualMountPoints = [] { return std::vector<std::string>{}; },
    .followSymbolic = [] { return 0; },
    .checkFsExclude = nullptr,
    .report = [](unsigned msg, const char*, int rc) { gReports.emplace_back(msg, rc); },
};

struct FsQuery : ::testing::Test {
  TempDir dir;
  FakeMounts fake{dir};
  void SetUp() override {
    gAutomounts.clear();
    gReports.clear();
    psSetFsOptionHooks(&kTestHooks);
  }
  void TearDown() override { psSetFsOptionHooks(nullptr); }
};

std::vector<std::string> listOf(char** l) {
  std::vector<std::string> out;
  for (char** p = l; p && *p; ++p) out.emplace_back(*p);
  psFreeFSList(l);
  return out;
}

struct Split {
  std::string fs, path;
};

Split parse(const char* name, const char* fsBefore = "", int follow = 0, char*** cache = nullptr) {
  char in[1100], fs[1100], path[1100];
  strcpy(in, name);
  strcpy(fs, fsBefore);
  path[0] = '\0';
  psParseLocalFS(in, fs, path, nullptr, follow, cache);
  return {fs, path};
}

TEST_F(FsQuery, LocalNameSplitsAtTheLongestMountedFileSystem) {
  fake.setMounts("/dev/a / ext4 rw 0 0\n/dev/b /home ext4 rw 0 0\n");
  struct Case {
    const char* name;
    const char* fs;
    const char* path;
  };
  const Case kCases[] = {
      {"/home/user/a", "/home", "/user/a"},
      {"/homer/x", "/", "/homer/x"},
      {"/", "/", ""},
      {"/home", "/home", ""},
      {"/home/", "/home", "/"},
  };
  for (const Case& c : kCases) {
    Split s = parse(c.name);
    EXPECT_EQ(s.fs, c.fs) << c.name;
    EXPECT_EQ(s.path, c.path) << c.name;
  }
}

TEST_F(FsQuery, LocalNameWithoutAMatchingFileSystem) {
  fake.setMounts("/dev/b /home ext4 rw 0 0\n");
  Split s = parse("rel/x", "kept");
  EXPECT_EQ(s.fs, "kept");  // left as the caller set it
  EXPECT_EQ(s.path, "rel/x");
  fake.setMounts("");  // no list at all: the whole name is the file space
  s = parse("/a/b", "kept");
  EXPECT_EQ(s.fs, "/a/b");
  EXPECT_EQ(s.path, "");
}

TEST_F(FsQuery, CallersListIsBuiltOnceAndKept) {
  fake.setMounts("/dev/b /home ext4 rw 0 0\n/dev/a / ext4 rw 0 0\n");
  char** cache = nullptr;
  EXPECT_EQ(parse("/home/x", "", 0, &cache).fs, "/home");
  ASSERT_NE(cache, nullptr);
  fake.setMounts("/dev/a / ext4 rw 0 0\n");
  EXPECT_EQ(parse("/home/x", "", 0, &cache).fs, "/home");  // the kept list
  EXPECT_EQ(parse("/home/x").fs, "/");                     // a list of its own
  psFreeFSList(cache);
}

TEST_F(FsQuery, FollowedLinkToAFileSystemKeepsTheLinkName) {
  std::string real = dir.file("real");
  std::string link = dir.file("link");
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  fake.setMounts("/dev/a / ext4 rw 0 0\n/dev/b " + real + " ext4 rw 0 0\n");
  Split s = parse(link.c_str(), "", 1);
  EXPECT_EQ(s.fs, link);
  EXPECT_EQ(s.path, "");
  s = parse(link.c_str(), "", 0);  // not followed: the link lies in "/"
  EXPECT_EQ(s.fs, "/");
  EXPECT_EQ(s.path, link);
}

TEST_F(FsQuery, VolumeSpecificationReceivesTheFileSpace) {
  fake.setMounts("/dev/a / ext4 rw 0 0\n/dev/b /home ext4 rw 0 0\n");
  volSpec_t* vol = fmNewVolSpec("");
  ASSERT_NE(vol, nullptr);
  char in[] = "/home/user/a";
  char fs[64] = "", path[64] = "";
  psParseLocalFS(in, fs, path, vol, 0, nullptr);
  EXPECT_STREQ(vol->fs, "/home");
  EXPECT_STREQ(path, "/user/a");
  fmDeleteVolSpec(vol);
}

const char kKinds[] =
    "/dev/a / ext4 rw 0 0\n"
    "/dev/sr0 /cd iso9660 ro 0 0\n"
    "proc /proc proc rw 0 0\n"
    "srv:/x /nfs nfs rw 0 0\n"
    "am /auto autofs rw 0 0\n"
    "srv:/y /auto/n nfs rw 0 0\n"
    "/dev/c /auto/l ext4 rw 0 0\n"
    "/dev/a /bind ext4 rw 0 0\n"
    "nfsd /proc/fs/nfsd nfsd rw 0 0\n";
const char kKindsInfo[] =
    "1 0 8:1 / / rw - ext4 /dev/a rw\n"
    "2 1 11:0 / /cd ro - iso9660 /dev/sr0 ro\n"
    "3 1 0:4 / /proc rw - proc proc rw\n"
    "4 1 0:40 / /nfs rw - nfs srv:/x rw\n"
    "5 1 0:41 / /auto rw - autofs am rw\n"
    "6 5 0:42 / /auto/n rw - nfs srv:/y rw\n"
    "7 5 8:3 / /auto/l rw - ext4 /dev/c rw\n"
    "8 1 8:1 /srv /bind rw - ext4 /dev/a rw\n"
    "9 3 0:60 / /proc/fs/nfsd rw - nfsd nfsd rw\n";

TEST_F(FsQuery, ListOfFileSystemsByKind) {
  fake.setMounts(kKinds);
  fake.setMountInfo(kKindsInfo);
  using V = std::vector<std::string>;
  struct Case {
    int request;
    V want;
  };
  const Case kCases[] = {
      {FS_REQ_LOCAL, V{"/"}},  // never CD-ROMs, loopback, automounted or ignored
      {FS_REQ_LOCAL_A, V{"/"}},
      {FS_REQ_LOFS, V{"/bind"}},
      {FS_REQ_NFS, V{"/nfs"}},  // the NFS server's control file system is none
      {FS_REQ_AUTO_NFS, V{"/auto/n"}},
      {FS_REQ_AUTO_LOFS, V{"/auto/l"}},
      {PS_MNT_CDROM, V{"/cd"}},
      {FS_REQ_LOCAL | FS_REQ_NFS, V{"/", "/nfs"}},
      {PS_MNT_ALL,
       V{"/", "/cd", "/proc", "/nfs", "/auto", "/auto/n", "/auto/l", "/bind", "/proc/fs/nfsd"}},
  };
  for (const Case& c : kCases) EXPECT_EQ(listOf(GetFSList(c.request)), c.want) << c.request;
  EXPECT_EQ(GetFSList(0), nullptr);
  fake.setMounts("");
  EXPECT_EQ(GetFSList(PS_MNT_ALL), nullptr);
}

TEST_F(FsQuery, IterationSkipsUnreadableFileSystems) {
  std::string a = dir.file("a"), b = dir.file("b");
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
  fake.setMounts("x " + a + " ext4 rw 0 0\nx " + dir.file("gone") + " ext4 rw 0 0\nx " + b +
                 " ext4 rw 0 0\n");
  FileSystemQuery_t* q = new_FileSpaceList(PS_MNT_LOCAL);
  ASSERT_NE(q, nullptr);
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  ASSERT_NE(spec, nullptr);
  fioStatFSInfo info = {};
  std::vector<std::string> seen;
  while (q->getNext(q, &info, spec) == RC_OK) {
    seen.emplace_back(spec->fs);
    EXPECT_STREQ(info.fsName, spec->fs);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{a, b}));
  EXPECT_EQ(q->getNext(q, &info, spec), RC_FINISHED);
  delete_FileSpaceList(q);
  delete_FileSpaceList(nullptr);

  fmSetFileSpace(spec, b.c_str());
  EXPECT_EQ(fioStatFS(spec, &info), RC_OK);
  EXPECT_STREQ(info.fsName, b.c_str());
  fmSetFileSpace(spec, dir.file("gone").c_str());
  EXPECT_EQ(fioStatFS(spec, &info), RC_NOT_FOUND);
  EXPECT_STREQ(info.fsName, dir.file("gone").c_str());  // named whatever the result
  EXPECT_EQ(psIsPathValid(spec), RC_OK);                // listed, though not there
  fmSetFileSpace(spec, dir.path().c_str());
  EXPECT_EQ(psIsPathValid(spec), RC_NO_MOUNT_POINT);
  fmSetFileSpace(spec, a.c_str());
  EXPECT_EQ(psIsPathValid(spec), RC_OK);
  EXPECT_EQ(psIsPathValid(nullptr), RC_NO_MEMORY);
  fmDeleteFileSpec(spec);

  fake.setMounts("");
  EXPECT_EQ(new_FileSpaceList(PS_MNT_ALL), nullptr);
}

// A snapshot root is asked about by the file space it parses to; one that does
// not parse is reported with message 5250 and gives the parser's code.
TEST_F(FsQuery, SnapshotRootAliasIsParsedAsABackupOperand) {
  ASSERT_EQ(logtest::startMessages(), 0);
  logtest::ErrorLogCapture log;
  const std::string snap = dir.file("snap");
  ASSERT_EQ(mkdir(snap.c_str(), 0700), 0);
  fake.setMounts("x / ext4 rw 0 0\nx " + snap + " ext4 rw 0 0\nx " + dir.file("w*ld") +
                 " ext4 rw 0 0\n");
  fileSpec_t* spec = fmNewFileSpec("", "", "");
  ASSERT_NE(spec, nullptr);
  spec->useVolAlias = 1;
  spec->isSnapshotRoot = 1;

  const std::string root = snap + "/not/there";
  fmSetFileSpace(spec, root.c_str());
  fioStatFSInfo info = {};
  EXPECT_EQ(fioStatFS(spec, &info), RC_OK);
  struct stat st;
  ASSERT_EQ(stat(snap.c_str(), &st), 0);
  EXPECT_EQ(info.mntInode, st.st_ino);
  EXPECT_STREQ(info.fsName, root.c_str());

  struct Case {
    std::string root;
    int want;
  };
  const Case kCases[] = {
      {snap + "/" + std::string(257, 'a'), RC_FILE_NAME_TOO_LONG},
      {dir.file("w*ld") + "/f", RC_FS_WILDCARD},
  };
  for (const Case& c : kCases) {
    fmSetFileSpace(spec, c.root.c_str());
    EXPECT_EQ(fioStatFS(spec, &info), c.want) << c.root;
    const std::string logged = log.text();
    EXPECT_NE(logged.find("QBS5250E fioStatFs: Invalid Snapshotroot value, failed to parse '" +
                          c.root + "'"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Return code " + std::to_string(c.want)), std::string::npos) << logged;
  }

  // Another alias is not parsed: its file space is asked about as it stands.
  spec->isSnapshotRoot = 0;
  EXPECT_EQ(fioStatFS(spec, &info), RC_NOT_FOUND);
  fmDeleteFileSpec(spec);
  logtest::stopMessages();
}

TEST_F(FsQuery, MountEntriesInTheCallersPool) {
  std::string a = dir.file("a");
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  fake.setMounts("x " + a + " ext4 rw 0 0\nx " + dir.file("gone") + " ext4 rw 0 0\n");
  int pool = rvqpCreate(4, __FILE__, __LINE__);
  ASSERT_GE(pool, 0);
  void* list = reinterpret_cast<void*>(1);
  ASSERT_EQ(fsGetMountEntries(&list, pool), RC_OK);
  auto* e = static_cast<fsMountListEntry*>(list);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->fsName, a.c_str());
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(e->mntInode, st.st_ino);
  EXPECT_EQ(e->next, nullptr);
  fake.setMounts("");
  EXPECT_EQ(fsGetMountEntries(&list, pool), RC_OK);
  EXPECT_EQ(list, nullptr);
  rvqpDestroy(pool, __FILE__, __LINE__);
}

TEST_F(FsQuery, VirtualMountPointCandidates) {
  dir.write("file", "x");
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.file("d").c_str(), dir.file("l").c_str()), 0);
  struct Case {
    std::string path;
    int follow;
    int want;
    unsigned msg;  // 0: none
  };
  const Case kCases[] = {
      {dir.file("d"), 0, RC_OK, 0},
      {dir.file("l"), 0, RC_SYMLINK, 1494},
      {dir.file("l"), 1, RC_OK, 0},  // followed to the directory
      {dir.file("file"), 0, -1, 1495},
      {dir.file("missing"), 0, RC_NOT_FOUND, 1492},
      {"/", 0, -1, 1495},  // a mount point itself
  };
  for (const Case& c : kCases) {
    gReports.clear();
    EXPECT_EQ(fsIsVmpValid(c.path.c_str(), c.follow, 1), c.want) << c.path;
    if (c.msg)
      EXPECT_EQ(gReports, (std::vector<std::pair<unsigned, int>>{{c.msg, c.want}})) << c.path;
    else
      EXPECT_TRUE(gReports.empty()) << c.path;
    gReports.clear();
    fsIsVmpValid(c.path.c_str(), c.follow, 0);
    EXPECT_TRUE(gReports.empty()) << c.path;  // quiet without print
  }
}

TEST_F(FsQuery, AutomountedFileSystems) {
  gAutomounts = {dir.path(), dir.file("gone")};
  EXPECT_EQ(mountAutoFS(nullptr), RC_INVALID_PARM);
  EXPECT_EQ(mountAutoFS(""), RC_INVALID_PARM);
  EXPECT_EQ(mountAutoFS(dir.path().c_str()), RC_NO_AUTOMOUNTER);
  fake.addAutomounter();
  EXPECT_EQ(mountAutoFS(dir.path().c_str()), RC_OK);
  EXPECT_EQ(mountAutoFS((dir.path() + "/").c_str()), RC_OK);
  EXPECT_EQ(mountAutoFS(dir.file("gone").c_str()), RC_AUTOMOUNT_UNREACHABLE);
  EXPECT_EQ(isAutomountedFS(dir.path().c_str()), 1);
  EXPECT_EQ(isAutomountedFS((dir.path() + "/").c_str()), 0);
  EXPECT_EQ(isAutomountedFS(""), 0);
  EXPECT_EQ(isAutomountedFS(nullptr), 0);
}

TEST(FsQueryFixed, AnswersOfThisPlatform) {
  EXPECT_EQ(fsIsFSTypeSupported('/', "EXT4"), 1);
  EXPECT_EQ(fsIsFSTypeSupported('\0', "NFS"), 1);
  EXPECT_EQ(fsIsFSTypeSupported('\\', "EXT4"), 0);
  for (const char* t : {"NTWFS", "NTW:MAC", "NovellSMS", "NDS"})
    EXPECT_EQ(fsIsFSTypeSupported('/', t), 0) << t;
  char out[8];
  int a = 5;
  char b = 5;
  EXPECT_EQ(psGetNonUncName("/x", out, sizeof out, &a, &b), RC_OK);
  EXPECT_STREQ(out, "/x");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(psGetNonUncName("/x", nullptr, 0, &a, &b), RC_INVALID_PARM);
  EXPECT_EQ(psIsFSCaseInsensitive("/"), 0);
  EXPECT_EQ(psVolumeType("/"), 0u);
}

TEST(FsQueryFixed, SymbolicLinkTest) {
  TempDir dir;
  ASSERT_EQ(symlink("target/x", dir.file("l").c_str()), 0);
  char target[1024] = "";
  EXPECT_EQ(psIsFSSymLink(dir.file("l").c_str(), target), 1);
  EXPECT_STREQ(target, "target/x");
  EXPECT_EQ(psIsFSSymLink(dir.file("l").c_str(), nullptr), 1);
  EXPECT_EQ(psIsFSSymLink(dir.path().c_str(), target), 0);
}

}  // namespace

namespace {

TEST_F(FsQuery, ObjectsThatArePassedOver) {
  struct stat st;
  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  std::string devField = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  fileSpec_t* spec = fmNewFileSpec(dir.path().c_str(), "", "");
  ASSERT_NE(spec, nullptr);
  const std::string fs = dir.path();
  struct Case {
    std::string name;
    int onOther;  // the file space on a file system of another type
    int onZfs;    // the file space on ZFS
  };
  const Case kCases[] = {
      {"/proc", RC_SKIP_OBJECT, RC_SKIP_OBJECT},
      {"/proc/1/status", RC_SKIP_OBJECT, RC_SKIP_OBJECT},
      {"/procx", RC_OK, RC_OK},
      {"/dev/fd", RC_SKIP_OBJECT, RC_SKIP_OBJECT},
      {"/dev/fd/3", RC_SKIP_OBJECT, RC_SKIP_OBJECT},
      {"/dev/fdx", RC_OK, RC_OK},
      {fs + "/.zfs", RC_OK, RC_SKIP_OBJECT},
      {fs + "/.zfs/snapshot", RC_OK, RC_SKIP_OBJECT},
      {fs + "/.zfsx", RC_OK, RC_OK},
      {fs + "/a/.zfs", RC_OK, RC_OK},
      {fs + "/a/.inodes", RC_OK, RC_OK},  // not QFS either way
  };
  for (int zfs = 0; zfs < 2; ++zfs) {
    fake.setMountInfo("1 0 " + devField + " / " + fs + " rw - " + (zfs ? "zfs" : "ext4") +
                      " pool rw\n");
    for (const Case& c : kCases)
      EXPECT_EQ(psGetFileAccess(spec, c.name.c_str()), zfs ? c.onZfs : c.onOther)
          << c.name << " zfs " << zfs;
  }
  // A file space whose information cannot be read: its internal names are
  // passed over, as they might be those of a ZFS or QFS file system.
  std::string gone = dir.file("gone");
  fmSetFileSpace(spec, gone.c_str());
  EXPECT_EQ(psGetFileAccess(spec, (gone + "/.zfs").c_str()), RC_SKIP_OBJECT);
  EXPECT_EQ(psGetFileAccess(spec, (gone + "/x.archive").c_str()), RC_SKIP_OBJECT);
  EXPECT_EQ(psGetFileAccess(spec, (gone + "/a/.zfs").c_str()), RC_OK);
  fmDeleteFileSpec(spec);
}

}  // namespace

namespace {

std::vector<std::string> gServerSpaces;
std::string gLoadedNode;
const psServerFSTableHooks kServerTable = {
    .load = [](corrSTable_t*, Sess_o*, const char* node) { gLoadedNode = node; },
    .find =
        [](corrSTable_t*, const char* fs) {
          for (const std::string& s : gServerSpaces)
            if (s == fs) return 1;
          return 0;
        },
};

struct ServerSplit {
  int rc;
  std::string fs, copy, path;
};

ServerSplit parseServer(const char* name, int load = 0) {
  char in[256], fs[256] = "x", copy[256] = "x", path[256] = "x", node[] = "nodeA";
  strcpy(in, name);
  int rc = psParseServerFS(nullptr, nullptr, nullptr, node, in, fs, copy, path, load);
  return {rc, fs, copy, path};
}

TEST(ServerNames, SplitByBracesOrByTheServersFileSpaces) {
  gServerSpaces = {"/", "/data", "/data/sub"};
  psSetServerFSTableHooks(&kServerTable);
  struct Case {
    const char* name;
    int rc;
    const char* fs;
    const char* path;
  };
  const Case kCases[] = {
      {"{/data}/dir/f", 0, "/data", "/dir/f"},
      {"{/data}:/dir", 0, "/data", "/dir"},
      {"{/not/listed}/a", 0, "/not/listed", "/a"},
      {"{/data", -1, "", ""},
      {"/data/dir/f", 0, "/data", "/dir/f"},
      {"/data/sub/x", 0, "/data/sub", "/x"},
      {"/data*", 0, "/data", "*"},
      {"/datax/y", 0, "/", "/datax/y"},
      {"/", 0, "/", "/"},
  };
  for (const Case& c : kCases) {
    ServerSplit s = parseServer(c.name);
    EXPECT_EQ(s.rc, c.rc) << c.name;
    EXPECT_EQ(s.fs, c.fs) << c.name;
    EXPECT_EQ(s.copy, c.fs) << c.name;
    EXPECT_EQ(s.path, c.path) << c.name;
  }
  gLoadedNode.clear();
  parseServer("/data/x");
  EXPECT_EQ(gLoadedNode, "");
  parseServer("/data/x", 1);
  EXPECT_EQ(gLoadedNode, "nodeA");
  psSetServerFSTableHooks(nullptr);
  ServerSplit none = parseServer("/data/x");  // no table: nothing matches
  EXPECT_EQ(none.fs, "");
  EXPECT_EQ(none.path, "/data/x");
}

TEST(FsSnapshot, OnlyWlf2IsRefusedAndNoVolumeOffersIt) {
  TempDir dir;
  const std::string plain = dir.path();
  const std::string withSnaps = dir.path() + "/s";
  ASSERT_EQ(mkdir(withSnaps.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((withSnaps + "/.snapshot").c_str(), 0700), 0);
  struct Case {
    std::string volume;
    SnapProvider provider;
    int want;
  };
  const Case kCases[] = {
      {plain, SNAP_PROVIDER_NONE, 1},     {plain, SNAP_PROVIDER_KIPO, 1},
      {plain, SNAP_PROVIDER_LVM, 1},      {plain, SNAP_PROVIDER_WLF2, 0},
      {withSnaps, SNAP_PROVIDER_WLF2, 0}, {"/no/such/volume", SNAP_PROVIDER_WLF2, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(psFsSupportsSnap(c.volume.c_str(), c.provider), c.want)
        << c.volume << " provider " << static_cast<int>(c.provider);
  EXPECT_EQ(psFsSupportsSnap(nullptr, SNAP_PROVIDER_WLF2), 0);
}

TEST(FsSnapshot, ProviderQueryIsNotSupportedAndSetsNothing) {
  SnapProvider available = SNAP_PROVIDER_KIPO;
  int migration = 7;
  char volume[] = "/home";
  EXPECT_EQ(psQuerySnapshotProviderForFeature(SNAP_FEATURE_OPEN_FILE, SNAP_PROVIDER_KIPO,
                                              &available, volume, &migration),
            RC_NOT_SUPPORTED);
  EXPECT_EQ(available, SNAP_PROVIDER_KIPO);
  EXPECT_EQ(migration, 7);
}

TEST(FsSnapshot, StorageInformationIsEmptied) {
  kvrOrvaneVastoraInfo info;
  memset(&info, 'x', sizeof info);
  EXPECT_EQ(psGetOrvaneVastoraInfo(&info), 0);
  for (const char* t : {info.text1, info.text2, info.text3, info.text4, info.text5})
    EXPECT_STREQ(t, "");
  EXPECT_EQ(info.number1, 0u);
  EXPECT_EQ(info.number2, 0u);
  EXPECT_EQ(psGetOrvaneVastoraInfo(nullptr), 0);
}

TEST(FsQueryFixed, RealVolumeIsACopyInTheSpecsPool) {
  EXPECT_EQ(psGetRealVolume(nullptr), nullptr);
  fileSpec_t* spec = fmNewFileSpec("/home", "/u", "/f");
  ASSERT_NE(spec, nullptr);
  char* none = psGetRealVolume(spec);
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none, "");
  ASSERT_EQ(fmSetVolume(spec, "/vol/a"), 0);
  char* copy = psGetRealVolume(spec);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "/vol/a");
  EXPECT_NE(copy, spec->volume);  // the file specification may change its volume; the copy stays
  EXPECT_STREQ(fmGetRealVolume(spec), "/vol/a");
  fmDeleteFileSpec(spec);  // the copies go with the file specification's pool

  char fs[] = "/x";
  EXPECT_EQ(fsSetFSInfo(reinterpret_cast<unsigned char*>(fs), '/', 1, 2, 3, 4, fs, ctCLBackup), 0);
  EXPECT_EQ(fsGetFSInfo(reinterpret_cast<unsigned char*>(fs), fs), 0);
  EXPECT_STREQ(fs, "/x");
}

}  // namespace
