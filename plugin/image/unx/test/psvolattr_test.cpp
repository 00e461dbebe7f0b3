// The attributes of the volume a backup names, from the machine's tables
// (fixtures here), and the attribute block of an image's file space.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/testsupport/tempdir.h"
#include "plugin/image/common/psimage.h"

namespace {

// Points every table the lookup reads into dir_, so the machine's own volumes have no say. The
// configuration files and the directory of the volume managers are named but never created, which
// stands for a machine without them.
class VolumeToSend : public ::testing::Test {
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
    disk_ = dir_.write("dev/vol1", std::string(8192, 'v'));
    // Eight blocks of 1024 bytes agree with the 8192 bytes of the file written above.
    dir_.write("partitions", "major minor  #blocks  name\n\n   7        0          8 vol1\n");
    mnt_ = dir_.file("mnt");
    in_ = std::make_unique<piImgSendIn>();
    memset(in_.get(), 0, sizeof *in_);
  }
  void TearDown() override { psVolumePaths() = saved_; }

  testsupport::TempDir dir_;
  psVolPaths saved_;
  std::string disk_, mnt_;
  std::unique_ptr<piImgSendIn> in_;
};

TEST_F(VolumeToSend, RawVolumesAndFileSystems) {
  // The read-only state comes from the mount table: "defaults" in the file-system table with
  // "ro,noatime" in the mounts gives 1. In the case without a table entry, the "ro" belongs to
  // /elsewhere and must not count, so the state is 0.
  struct Case {
    const char* what;
    bool raw, table;
    std::string fstab, mounts;
    int rc;
    uint32_t mountState;
  } const kCases[] = {
      {"raw", true, false, "", "", 0, 0},
      {"raw from the device table", true, true, "", "", 0, 0},
      {"file system of the table, mounted read-only", false, false,
       disk_ + " " + mnt_ + " ext2 defaults 0 0\n", disk_ + " " + mnt_ + " ext2 ro,noatime 0 0\n", 0, 1},
      {"file system mounted without a table entry", false, false, "",
       "other /elsewhere ext2 ro 0 0\n" + disk_ + " " + mnt_ + " ext2 rw 0 0\n", 0, 0},
      {"file system neither listed nor mounted", false, false, "", "other /elsewhere ext2 rw 0 0\n",
       4158, 0},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    dir_.write("fstab", k.fstab);
    dir_.write("mounts", k.mounts);
    in_->isRaw = k.raw;
    in_->buildVolumeTable = k.table;
    // A raw backup names the device, one of a file system its mount point; the other name has to
    // be found by the lookup.
    snprintf(in_->volName, sizeof in_->volName, "%s", k.raw ? disk_.c_str() : mnt_.c_str());
    lvAttrib lv{};
    ASSERT_EQ(psGetVolAttr(in_.get(), &lv), k.rc);
    // After a refusal the attributes are not compared.
    if (k.rc) continue;
    EXPECT_STREQ(lv.devName, disk_.c_str());
    EXPECT_EQ(lv.isRaw, k.raw ? 1u : 0u);
    EXPECT_EQ(lv.size.lo, 8192u);
    EXPECT_EQ(lv.mountState, k.mountState);
    if (!k.raw) {
      EXPECT_STREQ(lv.fsName, mnt_.c_str());
      EXPECT_EQ(lv.fsType, IMG_FS_EXT2);
    }
  }
  // A raw volume the device table does not hold.
  in_->isRaw = 1;
  in_->buildVolumeTable = 1;
  snprintf(in_->volName, sizeof in_->volName, "%s", dir_.file("dev/none").c_str());
  lvAttrib lv{};
  EXPECT_EQ(psGetVolAttr(in_.get(), &lv), 4158);
}

TEST(FileSpaceAttributes, DiskDumpText) {
  rvqFSAttr a{};
  // Filled with x so that the closing zero must come from psinitFSAttrib. The length 13 is the
  // nine characters of DISK_DUMP and four question marks, without that zero.
  memset(a.text, 'x', sizeof a.text);
  psinitFSAttrib(&a);
  EXPECT_EQ(a.len, 13);
  EXPECT_STREQ(a.text, "DISK_DUMP????");
}

}  // namespace
