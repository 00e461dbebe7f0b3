/*
 * Checks the steps around moving an image: testing and sizing a restore's destination, remounting
 * a file system for a backup, hiding the first block, and judging a snapshot's result. It also
 * covers disks of a volume manager and a file system that fills up. Temporary files stand for the
 * devices and small scripts for the system's commands. The paths in psVolumePaths and the pointer
 * piImgglobalObjP are shared by the whole process, so a test that changes them saves the old value
 * and puts it back at its end.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/testsupport/tempdir.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgint64.h"
#include "plugin/image/common/psimage.h"
#include "plugin/image/common/test/loopvolumes.h"

namespace {

// The file-system name is set to the device name, as raw volumes have it; a test that wants a
// mounted file system overwrites fsName.
lvAttrib volume(const std::string& dev, uint64_t size, int32_t type, uint32_t raw) {
  lvAttrib lv{};
  snprintf(lv.devName, sizeof lv.devName, "%s", dev.c_str());
  snprintf(lv.fsName, sizeof lv.fsName, "%s", dev.c_str());
  lv.size = dFrom64(size);
  lv.fsType = type;
  lv.isRaw = raw;
  return lv;
}

TEST(PsInitForRcv, DestinationChecks) {
  testsupport::TempDir dir;
  std::string dev = dir.write("dst.img", std::string(4096, 'd'));
  // Equal sizes pass unless the destination has another type (34 against 0 gives 4185). An image
  // of 8192 does not fit into 4096 and gives 4184. One of 1024 would leave room and gives 4186,
  // unless force is 1.
  struct {
    uint64_t imageSize, dstSize;
    int32_t srcType, dstType;
    int force, rc;
  } cases[] = {
      {4096, 4096, 0, 0, 0, 0},  {4096, 4096, 0, 34, 0, 4185}, {8192, 4096, 0, 0, 0, 4184},
      {1024, 4096, 0, 0, 0, 4186}, {1024, 4096, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    lvAttrib src = volume("/dev/src", c.imageSize, c.srcType, 1);
    lvAttrib dst = volume(dev, c.dstSize, c.dstType, 1);
    ImgFileHandle fh{};
    EXPECT_EQ(psInitForRcv(&fh, &src, &dst, c.force), c.rc) << c.imageSize << " " << c.dstSize;
    // Only a successful init leaves an open descriptor, so only then is there something to
    // terminate.
    if (c.rc == 0) {
      EXPECT_GT(fh.fd, 0);
      EXPECT_EQ(fh.flags, IMG_OPEN_RDWR);
      EXPECT_EQ(psTerminateRcv(&fh, &dst), 0);
    }
  }
}

TEST(PsInitForRcv, RestoreToAFileSizesIt) {
  testsupport::TempDir dir;
  std::string file = dir.write("restored.img", "old contents");
  lvAttrib src = volume("/dev/src", 65536, 0, 1);
  lvAttrib dst = volume(file, 0, 0, 1);
  // The destination's size is 0, which on a volume would be too small for 65536. With this flag
  // the file is made to fit the image instead.
  dst.restoreToFile = 1;
  ImgFileHandle fh{};
  ASSERT_EQ(psInitForRcv(&fh, &src, &dst, 0), 0);
  int64_t pos = -1;
  EXPECT_EQ(psGetFilePtr(&fh, &pos), 0);
  // Sizing the file must leave the position at the start, or the first block of the image would
  // land elsewhere.
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(psPutBuffer(&fh, "new", 3), 0);
  EXPECT_EQ(psTerminateRcv(&fh, &dst), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only 3 bytes were written, so the length of 65536 comes from the image's size and not from the
  // data.
  EXPECT_EQ(st.st_size, 65536);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  // The fourth byte tells whether the old text was dropped: had it stayed, a blank from "old
  // contents" would follow "new". The length 4 is given because the literal would otherwise end at
  // its zero byte.
  EXPECT_EQ(testsupport::readFile(file).substr(0, 4), std::string("new\0", 4));
}

TEST(PsInitForSend, StaticImageOfAFileSystemIsRemountedReadOnly) {
  testsupport::TempDir dir;
  std::string log = dir.file("calls");
  // The script logs its own name and arguments. Called through the link umount.sh it logs that
  // name, so one script serves as both commands and the log shows their order.
  std::string tool = dir.write("tool.sh", "#!/bin/sh\necho \"$0 $*\" >> " + log + "\n");
  chmod(tool.c_str(), 0700);
  std::string umountTool = dir.file("umount.sh");
  ASSERT_EQ(symlink(tool.c_str(), umountTool.c_str()), 0);
  psVolPaths saved = psVolumePaths();
  psVolumePaths().mountCmd = tool;
  psVolumePaths().umountCmd = umountTool;
  std::string dev = dir.write("fs.img", std::string(4096, 'f'));
  lvAttrib lv = volume(dev, 4096, 34, 0);
  strcpy(lv.fsName, "/mnt/data");
  ImgFileHandle fh{};
  ASSERT_EQ(psInitForSend(&fh, 1, &lv), 0);
  EXPECT_GT(fh.fd, 0);
  // The file system is unmounted first and then mounted with "-o ro". Terminating does the same
  // without that option, which makes it writable again.
  EXPECT_EQ(testsupport::readFile(log), umountTool + " -- /mnt/data\n" + tool + " -t ext2 -o ro -- " +
                                            dev + " /mnt/data\n");
  // Removed so that the next comparison sees only the calls made by psTerminateSend.
  unlink(log.c_str());
  EXPECT_EQ(psTerminateSend(&fh, &lv, 1), 0);
  EXPECT_EQ(testsupport::readFile(log),
            umountTool + " -- /mnt/data\n" + tool + " -t ext2 -- " + dev + " /mnt/data\n");

  // Already read-only: nothing to remount either way.
  unlink(log.c_str());
  lv.mountState = 1;
  ASSERT_EQ(psInitForSend(&fh, 1, &lv), 0);
  EXPECT_EQ(psTerminateSend(&fh, &lv, 1), 0);
  // The log was deleted and is not there again, so neither command ran.
  EXPECT_NE(access(log.c_str(), F_OK), 0);
  psVolumePaths() = saved;
}

TEST(OverWriteFirstBlock, HidesAndPutsBack) {
  piImgGlobalObj global;
  piImgGlobalObj* saved = piImgglobalObjP;
  // OverWriteFirstBlock needs the global object: with a null pointer it returns 4103, as the end
  // of this test checks.
  piImgglobalObjP = &global;
  testsupport::TempDir dir;
  std::string first(512, 'A');
  std::string path = dir.write("target.img", first + std::string(512, 'B'));
  ImgFileHandle fh{};
  fh.flags = IMG_OPEN_RDWR;
  ASSERT_EQ(psOpen(path.c_str(), &fh, 0, 0), 0);
  char saveBuf[512];
  // A last argument of 0 copies the first block into the buffer and writes zeros over it; 1 writes
  // the buffer back. The same buffer must therefore be kept between the two calls.
  ASSERT_EQ(OverWriteFirstBlock(&fh, saveBuf, 512, 0), 0);
  EXPECT_EQ(std::string(saveBuf, 512), first);
  EXPECT_EQ(testsupport::readFile(path), std::string(512, '\0') + std::string(512, 'B'));
  ASSERT_EQ(OverWriteFirstBlock(&fh, saveBuf, 512, 1), 0);
  EXPECT_EQ(testsupport::readFile(path), first + std::string(512, 'B'));
  psClose(&fh);
  piImgglobalObjP = nullptr;
  EXPECT_EQ(OverWriteFirstBlock(&fh, saveBuf, 512, 1), 4103);
  piImgglobalObjP = saved;
}

TEST(SnapshotStatus, CarryOnUnlessASnapshotFailed) {
  imgSnapStatus rec{1, 0, 0, {}};
  CtrlObject c;
  // Zeroed as bytes, so that the status record set next is the only thing in the object.
  memset(static_cast<void*>(&c), 0, sizeof c);
  c.snapStatus = &rec;
  // Statuses 0 and 2 carry on with code 0, even when snapRc is 7. Statuses 1 and 3 stop with a
  // code.
  struct {
    uint32_t status, snapRc;
    int carryOn;
    uint16_t rc;
  } cases[] = {{0, 0, 1, 0}, {2, 7, 1, 0}, {1, 7, 0, 4141}, {3, 24, 0, 4111}};
  for (const auto& k : cases) {
    rec.status = k.status;
    rec.snapRc = k.snapRc;
    // No case expects -1 or 1, so a match proves that the function wrote both results.
    int carryOn = -1;
    uint16_t rc = 1;
    EXPECT_EQ(imgHandleSnapshotStatus(&c, &carryOn, &rc), 0);
    EXPECT_EQ(carryOn, k.carryOn) << k.status;
    EXPECT_EQ(rc, k.rc) << k.status;
  }
  c.snapStatus = nullptr;
  int carryOn = 1;
  uint16_t rc = 0;
  EXPECT_EQ(imgHandleSnapshotStatus(&c, &carryOn, &rc), 4103);
  EXPECT_EQ(carryOn, 0);
  EXPECT_EQ(rc, 4103);
}

// The volume manager's listing is read through a pipe: the slices of its
// disks are left out.
TEST(VolumeManager, DisksUnderItsControlAreLeftOut) {
  testsupport::TempDir dir;
  psVolPaths saved = psVolumePaths();
  psVolPaths& p = psVolumePaths();
  p.vxDir = dir.file("vx/dsk");
  dir.write("vx/dsk/.keep", "");
  // The script answers only to exactly "-q list". In its listing the first disk has a disk and a
  // group name, the second has dashes and so is not under control.
  p.vxList = dir.write("vxdisk", "#!/bin/sh\n[ \"$*\" = \"-q list\" ] || exit 3\n"
                                 "echo 'c1t0d0s2 auto:cdsdisk disk01 dg01 online'\n"
                                 "echo 'c2t0d0s2 auto:none - - online invalid'\n");
  chmod(p.vxList.c_str(), 0700);
  std::string list = "major minor  #blocks  name\n";
  // The listing names slice s2 but these are slices s4, so the match has to be made by disk:
  // c1t0d0 is left out as a whole.
  for (const char* n : {"c1t0d0s4", "c2t0d0s4"}) {
    dir.write(std::string("dev/") + n, std::string(1024, 'x'));
    list += std::string("   7 0 1 ") + n + "\n";
  }
  p.partitions = dir.write("partitions", list);
  p.devDir = dir.file("dev");
  p.fstab = dir.write("fstab", "");
  p.mounts = dir.write("mounts", "");
  p.mdConf1 = p.mdConf2 = dir.file("none");
  fsDevObj* t = nullptr;
  ASSERT_EQ(psBuildfsDevObj(&t), 0);
  std::set<std::string> raw;
  for (int i = 0; i < t->volumeCount(); ++i) raw.insert(t->volume(i)->devName);
  EXPECT_EQ(raw, std::set<std::string>{dir.file("dev/c2t0d0s4")});
  delete t;
  psVolumePaths() = saved;
}

TEST(FullFileSystem, AWriteOntoAFullTmpfs) {
  // The private namespace keeps the small tmpfs from showing up in the rest of the system. Both
  // need root, hence the skip.
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "needs root and a mount namespace";
  testsupport::TempDir dir;
  std::string mnt = dir.file("small");
  mkdir(mnt.c_str(), 0700);
  ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k"), 0);
  ImgFileHandle fh{};
  fh.flags = IMG_OPEN_CREATE;
  ASSERT_EQ(psOpen((mnt + "/img").c_str(), &fh, 0, 0), 0);
  std::string block(16384, 'w');
  int rc = 0;
  // Sixteen blocks of 16 KiB are 256 KiB against a limit of 64 KiB, so a write must fail before
  // the loop runs out.
  for (int i = 0; i < 16 && rc == 0; ++i) rc = psPutBuffer(&fh, block.data(), unsigned(block.size()));
  EXPECT_EQ(rc, 4175);
  psClose(&fh);
  umount2(mnt.c_str(), MNT_DETACH);
}

}  // namespace
