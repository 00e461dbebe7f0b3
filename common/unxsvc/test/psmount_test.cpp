#include "common/unxsvc/psmount.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/testsupport/fakemounts.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psproc.h"

using testsupport::FakeMounts;
using testsupport::TempDir;

namespace {

// Options as a test sets them; the hooks read these.
std::vector<std::string> gAutomounts, gVmps;
std::vector<std::pair<unsigned, std::string>> gReports;

const psFsOptionHooks kTestHooks = {
    .automounts = [] { return gAutomounts; },
    .virtualMountPoints = [] { return gVmps; },
    .followSymbolic = [] { return 0; },
    .checkFsExclude = [](const char* mp) { return std::string(mp) == "/excluded" ? 0 : 3; },
    .report = [](unsigned msg, const char* path, int) { gReports.emplace_back(msg, path); },
};

struct MountTable : ::testing::Test {
  TempDir dir;
  FakeMounts fake{dir};
  void SetUp() override {
    gAutomounts.clear();
    gVmps.clear();
    gReports.clear();
    psSetFsOptionHooks(&kTestHooks);
  }
  void TearDown() override { psSetFsOptionHooks(nullptr); }

  // The last entry of the mount point: a virtual one comes after the real one.
  const psMntent* find(const privFsQuery_t& q, const std::string& mp) {
    const psMntent* found = nullptr;
    for (const psMntent& e : q.entries)
      if (mp == e.mountPoint) found = &e;
    return found;
  }
};

// A mounts file and the mountinfo the kernel writes beside it, in one order.
const char kMounts[] =
    "/dev/sda1 / ext4 rw,relatime 0 0\n"
    "proc /proc proc rw 0 0\n"
    "sysfs /sys sysfs rw 0 0\n"
    "/dev/sda2 /home xfs rw 0 0\n"
    "srv:/export /mnt/nfs nfs4 rw 0 0\n"
    "auto.net /net autofs rw 0 0\n"
    "srv:/a /net/srv nfs rw 0 0\n"
    "/dev/sda1 /bound ext4 rw 0 0\n"
    "/dev/sda1 /again ext4 rw 0 0\n"
    "/dev/sr0 /media/cd iso9660 ro 0 0\n"
    "overlay /var/lib/docker/x overlay rw 0 0\n"
    "/dev/sdb1 /vol btrfs rw,subvol=/@vol 0 0\n"
    "/dev/sdc1 /excluded ext4 rw 0 0\n"
    "/dev/sdd1 /odd weirdfs rw 0 0\n"
    "/dev/sde1 /skip ext4 rw,ignore 0 0\n"
    "/dev/sdf1 /with\\040blank ext4 rw 0 0\n";
const char kMountInfo[] =
    "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "2 1 0:4 / /proc rw - proc proc rw\n"
    "3 1 0:5 / /sys rw - sysfs sysfs rw\n"
    "4 1 8:2 / /home rw - xfs /dev/sda2 rw\n"
    "5 1 0:40 / /mnt/nfs rw - nfs4 srv:/export rw\n"
    "6 1 0:41 / /net rw - autofs auto.net rw\n"
    "7 6 0:42 / /net/srv rw - nfs srv:/a rw\n"
    "8 1 8:1 /data /bound rw shared:1 - ext4 /dev/sda1 rw\n"
    "9 1 8:1 / /again rw - ext4 /dev/sda1 rw\n"
    "10 1 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
    "11 1 0:50 / /var/lib/docker/x rw - overlay overlay rw\n"
    "12 1 0:51 /@vol /vol rw - btrfs /dev/sdb1 rw,subvol=/@vol\n"
    "13 1 8:33 / /excluded rw - ext4 /dev/sdc1 rw\n"
    "14 1 8:49 / /odd rw - weirdfs /dev/sdd1 rw\n"
    "15 1 8:65 / /skip rw - ext4 /dev/sde1 rw\n"
    "16 1 8:81 / /with\\040blank rw - ext4 /dev/sdf1 rw\n";

TEST_F(MountTable, ClassifiesEveryEntry) {
  fake.setMounts(kMounts);
  fake.setMountInfo(kMountInfo);
  privFsQuery_t q;
  ASSERT_EQ(GetMountList(&q), 16);
  struct Case {
    const char* mp;
    unsigned type;
    int excluded, loopback, autoFS, automounted, nfs, secondary;
  };
  const Case kCases[] = {
      {"/", PS_MNT_LOCAL, 0, 0, 0, 0, 0, 0},
      {"/proc", PS_MNT_IGNORED, 1, 0, 0, 0, 0, 0},
      {"/sys", PS_MNT_IGNORED, 1, 0, 0, 0, 0, 0},
      {"/home", PS_MNT_LOCAL, 0, 0, 0, 0, 0, 0},
      {"/mnt/nfs", PS_MNT_NFS, 0, 0, 0, 0, 1, 0},
      {"/net", PS_MNT_IGNORED, 1, 0, 1, 0, 0, 1},
      {"/net/srv", PS_MNT_NFS, 0, 0, 1, 1, 1, 1},  // under the AutoFS point
      {"/bound", PS_MNT_LOCAL, 0, 1, 0, 0, 0, 1},  // a directory bound elsewhere
      {"/again", PS_MNT_LOCAL, 0, 1, 0, 0, 0, 1},  // the same root mounted twice
      {"/media/cd", PS_MNT_CDROM, 0, 0, 0, 0, 0, 0},
      {"/var/lib/docker/x", PS_MNT_IGNORED, 1, 0, 0, 0, 0, 0},
      {"/vol", PS_MNT_LOCAL, 0, 0, 0, 0, 0, 0},  // a subvolume, no bind mount
      {"/excluded", PS_MNT_LOCAL, 1, 0, 0, 0, 0, 0},
      {"/odd", PS_MNT_IGNORED, 0, 0, 0, 0, 0, 0},
      {"/skip", PS_MNT_LOCAL, 1, 0, 0, 0, 0, 0},
      {"/with blank", PS_MNT_LOCAL, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    const psMntent* e = find(q, c.mp);
    ASSERT_NE(e, nullptr) << c.mp;
    EXPECT_EQ(e->mntType, c.type) << c.mp;
    EXPECT_EQ(e->isExcluded, unsigned(c.excluded)) << c.mp;
    EXPECT_EQ(e->isLoopback, unsigned(c.loopback)) << c.mp;
    EXPECT_EQ(e->isAutoFS, unsigned(c.autoFS)) << c.mp;
    EXPECT_EQ(e->isAutomounted, unsigned(c.automounted)) << c.mp;
    EXPECT_EQ(e->isNFS, unsigned(c.nfs)) << c.mp;
    EXPECT_EQ(e->isSecondaryMount, unsigned(c.secondary)) << c.mp;
    EXPECT_STREQ(e->fsName, c.mp);
  }
}

TEST_F(MountTable, FilterHandsOutExcludedEntriesOnlyWithTheirBit) {
  fake.setMounts(kMounts);
  fake.setMountInfo(kMountInfo);
  auto names = [](unsigned filter) {
    privFsQuery_t q;
    GetMountList(&q);
    q.filter = filter;
    std::vector<std::string> out;
    char* name = nullptr;
    fioStatFSInfo info = {};
    while (GetNextFSName(&q, &name, &info) == RC_OK) out.emplace_back(name);
    EXPECT_EQ(GetNextFSName(&q, &name, &info), RC_FINISHED);
    return out;
  };
  EXPECT_EQ(names(PS_MNT_LOCAL),
            (std::vector<std::string>{"/", "/home", "/bound", "/again", "/vol", "/with blank"}));
  EXPECT_EQ(names(PS_MNT_LOCAL | PS_MNT_WITH_EXCLUDED),
            (std::vector<std::string>{"/", "/home", "/bound", "/again", "/vol", "/excluded",
                                      "/skip", "/with blank"}));
  EXPECT_EQ(names(PS_MNT_NFS | PS_MNT_CDROM),
            (std::vector<std::string>{"/mnt/nfs", "/net/srv", "/media/cd"}));
  EXPECT_EQ(names(PS_MNT_ALL).size(), 16u);
}

TEST_F(MountTable, MissingMountTableGivesNoEntries) {
  std::string none = dir.file("none");
  psMountPaths p = {none.c_str(), nullptr, nullptr, nullptr};
  psSetMountPaths(&p);
  privFsQuery_t q;
  EXPECT_EQ(GetMountList(&q), 0);
  EXPECT_EQ(GetMountNumber(), 0);
}

TEST_F(MountTable, VirtualMountPointsJoinTheirFileSystem) {
  std::string root = dir.file("r");
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/vmp").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/auto").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/auto/in").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/vmpmnt").c_str(), 0700), 0);
  ASSERT_EQ(symlink((root + "/vmp").c_str(), (root + "/link").c_str()), 0);
  dir.write("r/file", "x");
  // The file system holding the temporary directory is listed under a type
  // nobody classifies: the virtual mount point is still taken, as local.
  fake.setMounts("dev " + root + " weirdfs rw 0 0\n" + "am " + root + "/auto autofs rw 0 0\n" +
                 "dev2 " + root + "/vmpmnt ext4 rw 0 0\n");
  gVmps = {root + "/vmp",     root + "/link",   root + "/file",
           root + "/auto/in", root + "/vmpmnt", root};
  privFsQuery_t q;
  ASSERT_EQ(GetMountList(&q), 5);
  const psMntent* v = find(q, root + "/vmp");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->isVirtualMountPoint, 1u);
  EXPECT_EQ(v->isSecondaryMount, 1u);
  EXPECT_EQ(v->mntType, PS_MNT_LOCAL);
  EXPECT_STREQ(v->fsType, "weirdfs");
  EXPECT_STREQ(v->special, "dev");
  // The mount point of the unclassified type is itself taken.
  const psMntent* r = find(q, root);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->isVirtualMountPoint, 1u);
  EXPECT_EQ(r->mntType, PS_MNT_LOCAL);
  // The link is not followed (FOLLOWSYMBOLIC off), the file is no directory,
  // one lies in an AutoFS point, one is a classified mount point itself.
  std::vector<std::pair<unsigned, std::string>> want = {{1494, root + "/link"},
                                                        {1495, root + "/file"},
                                                        {1279, root + "/auto/in"},
                                                        {1278, root + "/vmpmnt"}};
  EXPECT_EQ(gReports, want);
  EXPECT_EQ(find(q, root + "/link"), nullptr);
  EXPECT_EQ(find(q, root + "/auto/in"), nullptr);
}

TEST_F(MountTable, NoMountTableEntryForAVirtualMountPoint) {
  std::string vmp = dir.file("v");
  ASSERT_EQ(mkdir(vmp.c_str(), 0700), 0);
  fake.setMounts("dev /elsewhere ext4 rw 0 0\n");
  gVmps = {vmp};
  privFsQuery_t q;
  EXPECT_EQ(GetMountList(&q), 1);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0], (std::pair<unsigned, std::string>{11135, vmp}));
}

TEST(FsTypes, LinuxNamesAndCodes) {
  struct Case {
    const char* type;
    const char* name;
    uint32_t basic;
    uint32_t remote, removable;
  };
  const Case kCases[] = {
      {"ext2", "EXT2", FS_BASIC_EXT2, 0, 0},
      {"ext3", "EXT3", FS_BASIC_EXT3, 0, 0},
      {"ext4", "EXT4", FS_BASIC_EXT4, 0, 0},
      {"xfs", "XFS", FS_BASIC_XFS, 0, 0},
      {"btrfs", "BTRFS", FS_BASIC_BTRFS, 0, 0},
      {"vfat", "PCFS", 33, 0, 0},
      {"iso9660", "CDROM", 5, 0, 1},
      {"udf", "UDFS", 43, 0, 0},
      {"UDF", "UDFS", 43, 0, 0},
      {"nfs", "NFS", 2, 1, 0},
      {"nfs4", "NFS", 2, 1, 0},
      {"tmpfs", "TMPFS", 34, 0, 0},
      {"zfs", "ZFS", 59, 0, 0},
      {"autofs", "AUTOFS", 0, 0, 0},
      {"proc", "PROC", 0, 0, 0},
      {"TMPFS", "UNKNOWN", 0xffff, 0, 0},
      {"weirdfs", "UNKNOWN", 0xffff, 0, 0},
      {"", "UNKNOWN", 0xffff, 0, 0},
  };
  for (const Case& c : kCases) {
    psFsTypeInfo t = psFsTypeOf(c.type);
    EXPECT_STREQ(t.name, c.name) << c.type;
    EXPECT_EQ(t.basicType, c.basic) << c.type;
    EXPECT_EQ(t.isRemote, c.remote) << c.type;
    EXPECT_EQ(t.isRemovable, c.removable) << c.type;
  }
  // The Linux-only types never take a code the other platforms' types have.
  const uint32_t kShared[] = {0, 2, 5, 31, 32, 33, 34, 41, 43, 46, 48, 57, 59, 0xffff};
  for (const char* t : {"ext2", "ext3", "ext4", "xfs", "btrfs"})
    for (uint32_t s : kShared) EXPECT_NE(psFsTypeOf(t).basicType, s) << t;
}

TEST_F(MountTable, FileSystemInformationOfAPath) {
  struct stat st;
  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  // The mount entry on the path's device names its type.
  fake.setMountInfo("1 0 " + std::to_string(major(st.st_dev)) + ":" +
                    std::to_string(minor(st.st_dev)) + " / " + dir.path() +
                    " rw - ext3 /dev/x rw\n");
  fioStatFSInfo info = {};
  ASSERT_EQ(GetFSInfo(dir.path().c_str(), &info), RC_OK);
  EXPECT_STREQ(info.fsName, dir.path().c_str());
  EXPECT_STREQ(info.fsTypeName, "EXT3");
  EXPECT_EQ(info.basicType, FS_BASIC_EXT3);
  EXPECT_EQ(info.delimiter, '/');
  EXPECT_EQ(info.mntInode, st.st_ino);
  EXPECT_EQ(info.devId, static_cast<uint32_t>(st.st_dev));
  EXPECT_GT(info.fsCapacity, 0u);
  EXPECT_LE(info.fsOccupancy, info.fsCapacity);
  EXPECT_EQ(info.isNamed, 1u);
  EXPECT_EQ(info.isAccessible, 1u);
  EXPECT_EQ(info.isCaseSensitive, 1u);
  EXPECT_DOUBLE_EQ(info.fsCapacityKB, static_cast<double>(info.fsCapacity) / 1024 + 0.5);

  // An entry of another device is not taken for the path's file system.
  fake.setMountInfo("1 0 250:250 / / rw - ext3 /dev/x rw\n");
  ASSERT_EQ(GetFSInfo(dir.path().c_str(), &info), RC_OK);
  EXPECT_STRNE(info.fsTypeName, "EXT3");

  EXPECT_EQ(GetFSInfo("", &info), RC_NOT_FOUND);
  EXPECT_EQ(GetFSInfo(nullptr, &info), RC_NOT_FOUND);
  EXPECT_EQ(GetFSInfo(dir.file("missing").c_str(), &info), RC_NOT_FOUND);
}

TEST_F(MountTable, RawVolumeAndMountPointChecks) {
  fake.setMounts("/dev/sdz1 /data ext4 rw 0 0\n");
  fake.setFstab("/dev/sdy1 /later ext4 defaults 0 0\n");
  struct Case {
    const char* path;
    int want;
  };
  const Case kCases[] = {
      {"/data", RC_OK},
      {"/data/sub", RC_NO_MOUNT_POINT},
      {"/dev/sdz", RC_NOT_RAW_VOLUME},   // a partition of it is mounted
      {"/dev/sdy1", RC_NOT_RAW_VOLUME},  // configured in fstab
      {"/dev/null", RC_NOT_RAW_VOLUME},  // no block device
      {"/dev/no-such-device", RC_NOT_RAW_VOLUME},
  };
  for (const Case& c : kCases) EXPECT_EQ(psIsValidLVPath(c.path, nullptr), c.want) << c.path;
  fioStatFSInfo info = {};
  EXPECT_EQ(GetFSInfo("/dev/null", &info), RC_NOT_RAW_VOLUME);

  std::string none = dir.file("none");
  psMountPaths p = {none.c_str(), nullptr, nullptr, nullptr};
  psSetMountPaths(&p);
  EXPECT_EQ(psIsValidLVPath("/data", nullptr), RC_UNEXPECTED);
  EXPECT_EQ(psIsValidLVPath("/dev/sdz", nullptr), RC_UNEXPECTED);
}

TEST_F(MountTable, AutomountDaemonIsFoundByProcessName) {
  EXPECT_EQ(look4AutomountDemon(), RC_NO_AUTOMOUNTER);
  fake.addProcess(17, "bash");
  EXPECT_EQ(look4AutomountDemon(), RC_NO_AUTOMOUNTER);
  fake.addAutomounter();
  EXPECT_EQ(look4AutomountDemon(), RC_OK);
}

// A search path that finds programs named ps and grep which claim the daemon
// runs must not make it run.
TEST_F(MountTable, AutomountDaemonCheckIgnoresTheSearchPath) {
  dir.write("bin/ps", "#!/bin/sh\necho '  1 ?  00:00:00 automount'\n");
  dir.write("bin/grep", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(dir.file("bin/ps").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.file("bin/grep").c_str(), 0755), 0);
  TempDir envScope;
  envScope.setEnv("PATH", dir.file("bin"));
  EXPECT_EQ(look4AutomountDemon(), RC_NO_AUTOMOUNTER);
}

}  // namespace
