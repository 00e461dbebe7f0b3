/*
 * Checks how the table of volumes is built from the partition list, the file-system table, the
 * mounts and the metadevice file, and how single names, sizes and types are looked up. The Volumes
 * fixture points psVolumePaths at files in a temporary directory; a test writes those files, calls
 * devices to make nodes, and builds a table from them. The tests outside the fixture use real loop
 * devices, scripts in place of the mount commands, and an environment variable for the debug file.
 * The paths are shared by the whole process, so whoever changes them puts them back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "common/testsupport/tempdir.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "plugin/image/common/psimage.h"
#include "plugin/image/common/test/loopvolumes.h"

namespace {

// A machine of fixtures: the partition list names nodes of a device
// directory that are plain files (raw volumes of their size).
class Volumes : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = psVolumePaths();
    psVolPaths& p = psVolumePaths();
    p.partitions = dir_.file("partitions");
    p.devDir = dir_.file("dev");
    p.fstab = dir_.file("fstab");
    p.mounts = dir_.file("mounts");
    p.mdConf1 = dir_.file("lvm/md.cf");
    p.mdConf2 = dir_.file("SUNWmd/md.cf");
    p.vxDir = dir_.file("vx/dsk");
    // The file-system table has to exist even when it is empty, because a build without it fails
    // with 4157. The metadevice files and the volume manager's directory are left out, and the
    // build accepts that.
    dir_.write("fstab", "");
    dir_.write("mounts", "");
  }
  void TearDown() override { psVolumePaths() = saved_; }
  // Makes a node of 4096 bytes for each name and lists it with 4 blocks of 1024. The list is
  // replaced by each call, so a second call must repeat the names that are to stay; the node files
  // of earlier calls remain.
  void devices(std::initializer_list<std::string> names) {
    std::string list = "major minor  #blocks  name\n\n";
    for (const auto& n : names) {
      dir_.write("dev/" + n, std::string(4096, 'v'));
      list += "   7        0          4 " + n + "\n";
    }
    dir_.write("partitions", list);
  }
  std::string dev(const std::string& n) const { return dir_.file("dev/" + n); }
  // The raw volumes and the file-system names of a fresh table.
  void build(std::set<std::string>* raw, std::set<std::string>* fs = nullptr) {
    fsDevObj* t = nullptr;
    ASSERT_EQ(psBuildfsDevObj(&t), 0);
    for (int i = 0; i < t->volumeCount(); ++i) raw->insert(t->volume(i)->devName);
    if (fs)
      for (int i = 0; i < t->entryCount(); ++i)
        if (!t->entry(i)->isRaw) fs->insert(std::string(t->entry(i)->devName) + "=" + t->entry(i)->fsName);
    delete t;
  }

  testsupport::TempDir dir_;
  psVolPaths saved_;
};

TEST_F(Volumes, TheWholeDiskSliceIsNeverListed) {
  // Of the two slices s2 only that of c0t0d0 is left out; c1t0d0s2 stays in the expected list.
  devices({"c0t0d0s2", "c1t0d0s2", "c1t0d0s3"});
  std::set<std::string> raw;
  build(&raw);
  EXPECT_EQ(raw, (std::set<std::string>{dev("c1t0d0s2"), dev("c1t0d0s3")}));
}

TEST_F(Volumes, SlicesOfAMetadeviceAreLeftOut) {
  devices({"c1t0d0s0", "c1t0d0s1"});
  // The file names the slice under /dev/dsk while the node lies in the fixture's directory, so the
  // match goes by the slice's name and not by its path. Only the second of the two configuration
  // paths exists here.
  dir_.write("SUNWmd/md.cf", "d10 1 1 /dev/dsk/c1t0d0s0\n");
  std::set<std::string> raw;
  build(&raw);
  EXPECT_EQ(raw, (std::set<std::string>{dev("c1t0d0s1")}));
}

TEST_F(Volumes, MountsOverrideTheFileSystemTable) {
  // loop0 is only in the file-system table and keeps /data. loop1 is in both tables and takes /new
  // from the mounts. loop2 is in neither, which makes it a raw volume.
  devices({"loop0", "loop1", "loop2"});
  dir_.write("fstab", dev("loop0") + " /data ext2 defaults 0 0\n" + dev("loop1") +
                          " /old ext3 defaults 0 0\n");
  dir_.write("mounts", dev("loop1") + " /new ext3 rw 0 0\n");
  std::set<std::string> raw, fs;
  build(&raw, &fs);
  EXPECT_EQ(raw, (std::set<std::string>{dev("loop2")}));
  EXPECT_EQ(fs, (std::set<std::string>{dev("loop0") + "=/data", dev("loop1") + "=/new"}));
}

TEST_F(Volumes, MissingTablesFailTheBuild) {
  devices({"loop0"});
  unlink(dir_.file("fstab").c_str());
  fsDevObj* t = nullptr;
  EXPECT_EQ(psBuildfsDevObj(&t), 4157);
  // Deleting a null pointer does nothing, so this holds whether or not the failed build left a
  // table behind.
  delete t;
  psVolumePaths().partitions = dir_.file("nothing");
  t = nullptr;
  EXPECT_EQ(psBuildfsDevObj(&t), 4157);
  delete t;
}

TEST_F(Volumes, RefreshSeesANewVolume) {
  devices({"loop0"});
  fsDevObj* t = nullptr;
  ASSERT_EQ(psBuildfsDevObj(&t), 0);
  EXPECT_EQ(t->volumeCount(), 1);
  devices({"loop0", "loop1"});
  // Refresh reads the tables again into the same object, so the caller's pointer stays good and
  // the count goes from 1 to 2.
  EXPECT_EQ(t->Refresh(), 0);
  EXPECT_EQ(t->volumeCount(), 2);
  EXPECT_EQ(t->IsValidLV(dev("loop1").c_str()), 0);
  EXPECT_EQ(t->IsValidLV("/dev/none"), 4158);
  lvAttrib lv{};
  EXPECT_EQ(t->GetlvAttrib(dev("loop1").c_str(), &lv), 0);
  EXPECT_EQ(lv.size.lo, 4096u);
  EXPECT_EQ(lv.isRaw, 1u);
  EXPECT_EQ(t->GetlvAttrib("/dev/none", &lv), 4158);
  delete t;
}

TEST_F(Volumes, FileSystemAttributes) {
  devices({"loop0"});
  dir_.write("mnt/a/.keep", "");
  dir_.write("fstab", dev("loop0") + " " + dir_.file("mnt/a") + " ext2 defaults 0 0\n");
  // Two mounts lie on one point: the later line, ext3, wins over xfs and over the ext2 of the
  // file-system table. Its options hold both rw and ro, and the ro is enough for mountState 1.
  dir_.write("mounts", dev("loop0") + " " + dir_.file("mnt/a") + " xfs rw 0 0\n" + dev("loop0") +
                           " " + dir_.file("mnt/a") + " ext3 rw,ro,noatime 0 0\n");
  lvAttrib lv{};
  ASSERT_EQ(psGetFsAttrib(dir_.file("mnt/a").c_str(), dev("loop0").c_str(), &lv), 0);
  EXPECT_EQ(lv.fsType, IMG_FS_EXT3);  // the last mount on the point
  EXPECT_EQ(lv.mountState, 1u);
  EXPECT_EQ(lv.isRaw, 0u);
  EXPECT_EQ(lv.size.lo, 4096u);

  // The mere presence of a file of this name in the mount point's directory makes the lookup
  // refuse the file system with 4188.
  dir_.write("mnt/a/.SpaceMan", "");
  EXPECT_EQ(psGetFsAttrib(dir_.file("mnt/a").c_str(), dev("loop0").c_str(), &lv), 4188);

  char devName[1025];
  EXPECT_EQ(psFsName2DevName(dir_.file("mnt/a").c_str(), devName), 0);
  EXPECT_EQ(devName, dev("loop0"));
  EXPECT_EQ(psFsName2DevName("/elsewhere", devName), 4158);
  EXPECT_EQ(psDevName2FsName("/dev/none", devName), 4158);
  unlink(dir_.file("fstab").c_str());
  // A missing file-system table alone is no error: the mounts are still searched and the name is
  // reported as not found. Only when both tables are gone does the result become -1.
  EXPECT_EQ(psFsName2DevName("/elsewhere", devName), 4158);
  // Without a file-system table the mount table still names the device.
  EXPECT_EQ(psFsName2DevName(dir_.file("mnt/a").c_str(), devName), 0);
  EXPECT_EQ(devName, dev("loop0"));
  unlink(dir_.file("mounts").c_str());
  EXPECT_EQ(psFsName2DevName("/elsewhere", devName), -1);
}

// The file system of a mount point and the mount point of a device, for the
// backup and the restore alike: the file-system table first, its UUID= and
// LABEL= names through the links of the device directory, then the mount
// table.
TEST_F(Volumes, OneLookupOfMountPointsAndDevices) {
  devices({"loop0", "loop1", "loop2", "loop3", "loop4"});
  // Names found through UUID= and LABEL= come back with their links resolved, so the expected path
  // is resolved too; the temporary directory may itself lie behind a link. A path that cannot be
  // resolved is used as it is.
  const auto real = [](const std::string& p) {
    char buf[PATH_MAX];
    return std::string(realpath(p.c_str(), buf) ? buf : p.c_str());
  };
  psVolPaths& p = psVolumePaths();
  p.byUuid = dir_.file("disk/by-uuid");
  p.byLabel = dir_.file("disk/by-label");
  dir_.write("disk/by-uuid/.keep", "");
  dir_.write("disk/by-label/.keep", "");
  // One link is relative and the other absolute, and both have to lead to the node. The relative
  // one starts from disk/by-uuid, so two steps up and then dev/loop1 is the fixture's own node.
  ASSERT_EQ(symlink("../../dev/loop1", dir_.file("disk/by-uuid/1b2c-33").c_str()), 0);
  ASSERT_EQ(symlink(dev("loop2").c_str(), dir_.file("disk/by-label/data").c_str()), 0);
  const std::string a = dir_.file("mnt/a"), b = dir_.file("mnt/b"), c = dir_.file("mnt/c"),
                    d = dir_.file("mnt/d"), e = dir_.file("mnt/e");
  // The first line is a comment that the reader has to pass over. No link exists for UUID=gone, so
  // the entry for mnt/d yields no device and the mounts supply loop3.
  dir_.write("fstab", "# the test's own\n" + dev("loop0") + " " + a + " ext2 defaults 0 0\n" +
                          "UUID=1b2c-33 " + b + " ext2 defaults 0 0\n" + "LABEL=data " + c +
                          " ext2 defaults 0 0\n" + "UUID=gone " + d + " ext2 defaults 0 0\n");
  dir_.write("mounts",
             dev("loop3") + " " + d + " ext2 rw 0 0\n" + dev("loop4") + " " + e + " ext2 rw 0 0\n");
  struct Case {
    std::string mount, device;
    int rc;
  } cases[] = {
      {a, dev("loop0"), 0},        // listed by its device
      {b, real(dev("loop1")), 0},  // by UUID=
      {c, real(dev("loop2")), 0},  // by LABEL=
      {d, dev("loop3"), 0},        // an entry that names no device yields to the mount
      {e, dev("loop4"), 0},        // listed nowhere, mounted
      {dir_.file("mnt/f"), "", 4158},
  };
  for (const Case& k : cases) {
    char device[1025] = "";
    EXPECT_EQ(psFsName2DevName(k.mount.c_str(), device), k.rc) << k.mount;
    if (k.rc == 0) EXPECT_EQ(device, k.device) << k.mount;
    // A mount point that was not found has no device to look up in the other direction.
    if (k.rc != 0) continue;
    char mount[1025] = "";
    // Each pair is also looked up backward. For the UUID= and LABEL= entries this means that a
    // plain device path has to find a line that does not contain it.
    EXPECT_EQ(psDevName2FsName(k.device.c_str(), mount), 0) << k.device;
    EXPECT_EQ(mount, k.mount) << k.device;
  }
  char mount[1025] = "";
  EXPECT_EQ(psDevName2FsName(dev("none").c_str(), mount), 4158);
}

TEST_F(Volumes, TypeCodesOfThisPlatform) {
  struct {
    const char* type;
    int32_t code;
  } cases[] = {{"ext2", 34}, {"ext3", 37}, {"xfs", 38}, {"ext4", -1}, {"ufs", -1}, {"", -1}};
  // A type without a code gives -1, and so does the empty name.
  for (const auto& c : cases) EXPECT_EQ(psFsTypeCode(c.type), c.code) << c.type;
}

TEST_F(Volumes, RawNamesAndSizes) {
  // Only d10 gets a raw node. Its block name therefore turns from dsk into rdsk, while d11, which
  // has none, and /dev/loop0, which has no dsk part, come back unchanged.
  dir_.write("md/rdsk/d10", "");
  char raw[1025];
  std::string block = dir_.file("md/dsk/d10");
  psGetRawName(block.c_str(), raw);
  EXPECT_EQ(std::string(raw), dir_.file("md/rdsk/d10"));
  block = dir_.file("md/dsk/d11");
  psGetRawName(block.c_str(), raw);
  EXPECT_EQ(std::string(raw), block);
  psGetRawName("/dev/loop0", raw);
  EXPECT_STREQ(raw, "/dev/loop0");

  int64_t size = 0;
  EXPECT_EQ(psDeviceSize(nullptr, 0, &size), 4167);
  EXPECT_EQ(psDeviceSize(dir_.file("none").c_str(), 0, &size), 4158);
  // A failed lookup overwrites the size with -1, so 0 is not mistaken for an answer.
  EXPECT_EQ(size, -1);
  // The size of a plain file is its exact byte count: 1536 is not rounded to whole blocks of 1024.
  EXPECT_EQ(psDeviceSize(dir_.write("v", std::string(1536, 'a')).c_str(), 0, &size), 0);
  EXPECT_EQ(size, 1536);
  EXPECT_EQ(psDeviceSize("/dev/null", 0, &size), 4119);  // no size to read
}

// The machine's own tables: a loop device without a file-system table entry
// is a raw volume; a mounted one carries its mount point, which wins over
// the file-system table.
TEST(MachineVolumes, LoopDevices) {
  imgtest::LoopVolumes loops;
  std::string why = loops.setUp();
  if (!why.empty()) GTEST_SKIP() << why;
  psVolPaths saved = psVolumePaths();
  // This entry contradicts the real mount in both point and type, so the values below show which
  // source won. The other tables remain the machine's own.
  psVolumePaths().fstab = loops.dir.write("fstab", loops.fs + " /elsewhere ext3 defaults 0 0\n");
  fsDevObj* t = nullptr;
  ASSERT_EQ(psBuildfsDevObj(&t), 0);
  EXPECT_EQ(t->IsValidLV(loops.raw.c_str()), 0);
  // IsValidLV accepts raw volumes only: the mounted device is refused here, yet GetlvAttrib still
  // finds it in the table.
  EXPECT_EQ(t->IsValidLV(loops.fs.c_str()), 4158);
  lvAttrib lv{};
  ASSERT_EQ(t->GetlvAttrib(loops.fs.c_str(), &lv), 0);
  EXPECT_EQ(std::string(lv.fsName), loops.mnt);
  EXPECT_EQ(lv.fsType, IMG_FS_EXT2);
  EXPECT_EQ(lv.isRaw, 0u);
  // 8 shifted left by 20 is 8388608 bytes, or 8 MiB.
  EXPECT_EQ(lv.size.lo, 8u << 20);
  ASSERT_EQ(t->GetlvAttrib(loops.raw.c_str(), &lv), 0);
  // A raw volume has no mount point, so its device name stands in the file-system name as well.
  EXPECT_EQ(std::string(lv.fsName), loops.raw);
  EXPECT_EQ(lv.fsType, IMG_FS_RAW);
  delete t;
  lvAttrib fs{};
  ASSERT_EQ(psGetFsAttrib(loops.mnt.c_str(), loops.fs.c_str(), &fs), 0);
  EXPECT_EQ(fs.fsType, IMG_FS_EXT2);
  EXPECT_EQ(fs.mountState, 0u);
  psVolumePaths() = saved;
}

TEST(TransErrno, BySymbolicName) {
  // Several errors may share one code, as EACCES and EROFS do with 4171, so a code cannot be
  // turned back into its errno. Zero stays zero.
  struct {
    int err;
    int code;
  } cases[] = {{0, 0},         {EACCES, 4171},       {EROFS, 4171},  {ENOENT, 4181},
               {ENODEV, 4181}, {EIO, 4168},          {EMFILE, 4168}, {ENOMEM, 4169},
               {EAGAIN, 4170}, {EEXIST, 4172},       {ETXTBSY, 4173}, {EFBIG, 4174},
               {EDQUOT, 4174}, {ENOSPC, 4175},       {EREMOTE, 4180}, {ENAMETOOLONG, 4179},
               {ELOOP, 4178},  {ESTALE, 4177},       {EINVAL, 4167}};
  for (const auto& c : cases)
    EXPECT_EQ(plugimage::TransErrno(c.err, "open"), c.code) << strerror(c.err);
}

// The plug-in's units are linked beside the platform layer here, as in the
// benchmarks: each keeps its own table, so a directory that already exists
// stays 108 for the platform's callers (a disk cache in a fresh location).
TEST(TransErrno, PlatformTableStaysItsOwn) {
  testsupport::TempDir tmp;
  std::string dir = tmp.path();
  // The directory of tmp already exists, so creating it again must fail with EEXIST inside the
  // platform layer.
  EXPECT_EQ(psFileCreateDir(dir.data(), nullptr), RC_FILE_EXISTS);
  // The unqualified name is the platform's function and the one in plugimage the plug-in's. The
  // same errno gives a different code in each, so the namespace decides which table a caller gets.
  EXPECT_EQ(TransErrno(EEXIST, "psFileCreateDir:mkdir"), RC_FILE_EXISTS);
  EXPECT_EQ(plugimage::TransErrno(EEXIST, "open"), 4172);
}

// The commands get the names as arguments: a name with shell syntax stays a
// name.
TEST(PsMount, RunsTheCommandWithoutAShell) {
  testsupport::TempDir dir;
  std::string log = dir.file("args");
  // Each argument is written in brackets on its own line, so one with blanks can be told from
  // several. The script overwrites its log, so each check sees the last command alone.
  std::string tool = dir.write("mount.sh", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + log + "\n");
  chmod(tool.c_str(), 0700);
  psVolPaths saved = psVolumePaths();
  psVolumePaths().mountCmd = tool;
  psVolumePaths().umountCmd = tool;
  // Run through a shell, this name would end at the semicolon and the rest would create the file
  // "owned". Its absence and the single bracketed argument in the log show that no shell was
  // involved.
  std::string evil = dir.file("x; touch ") + dir.file("owned");
  EXPECT_EQ(psMount(evil.c_str(), "/mnt/$(id)", 1, IMG_FS_EXT2), 0);
  // The third argument of psMount, 1, adds "-o ro", and the type code becomes "ext2". The "--"
  // ends the options, so a name that starts with a dash is still taken as a name.
  EXPECT_EQ(testsupport::readFile(log),
            "[-t]\n[ext2]\n[-o]\n[ro]\n[--]\n[" + evil + "]\n[/mnt/$(id)]\n");
  EXPECT_NE(access(dir.file("owned").c_str(), F_OK), 0);
  lvAttrib lv{};
  strcpy(lv.fsName, "/mnt/a b");
  EXPECT_EQ(psUnmount(&lv), 0);
  EXPECT_EQ(testsupport::readFile(log), "[--]\n[/mnt/a b]\n");
  psVolumePaths().mountCmd = dir.file("missing");
  // A command that cannot be run is reported as 4165.
  EXPECT_EQ(psMount("/dev/x", "/mnt", 0, -1), 4165);
  psVolumePaths() = saved;
}

TEST(PsDebugFile, OwnerOnlyAndNeverThroughALink) {
  testsupport::TempDir dir;
  std::string file = dir.file("debug.log");
  // psCreateDbgFile takes the path from this variable, so it has to be set before the call.
  // Setting it again and calling once more moves the output to the new path.
  dir.setEnv("RVQ_IMAGE_DEBUG", file);
  psCreateDbgFile();
  psDebugImage("starting");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = testsupport::readFile(file);
  EXPECT_NE(text.find("Image Backup Utility Debug File"), std::string::npos);
  EXPECT_NE(text.find(" => starting\n"), std::string::npos);

  std::string victim = dir.write("victim", "keep\n");
  std::string link = dir.file("link.log");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  dir.setEnv("RVQ_IMAGE_DEBUG", link);
  psCreateDbgFile();
  psDebugImage("redirected");
  // Neither creating the file nor writing a line may follow the link: the file behind it keeps its
  // content.
  EXPECT_EQ(testsupport::readFile(victim), "keep\n");
  // Cleared so that later code in this process does not find the path of a directory that is gone.
  unsetenv("RVQ_IMAGE_DEBUG");
}

}  // namespace
