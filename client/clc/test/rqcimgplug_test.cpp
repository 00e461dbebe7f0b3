// BACKUP IMAGE as a user runs it, through the delivered image plug-in in the
// installation's plug-in directory, against the stand-in server: a loop
// device's mounted file system read as a static image.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/enginerun.h"
#include "plugin/image/common/test/loopvolumes.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRefused = 255;  // -1's low byte

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Where two contents part, for a failure's message.
std::string difference(const std::string& got, const std::string& want) {
  const auto at = std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin());
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(at.first - got.begin());
}

// The 8 MiB of a loop device with one marked byte a block, from seed on.
std::string blockPattern(int seed) {
  std::string pattern(8 << 20, 0);
  for (size_t i = 0; i < pattern.size(); i += 4096) pattern[i] = static_cast<char>(i / 4096 + seed);
  return pattern;
}

// The device written with bytes.
void writeDevice(const std::string& dev, const std::string& bytes) {
  std::ofstream out(dev, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The options of the mount at dir, or empty when nothing is mounted there.
std::string mountOptions(const std::string& dir) {
  std::ifstream in("/proc/self/mounts");
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string dev, at, type, opts;
    f >> dev >> at >> type >> opts;
    if (at == dir) return opts;
  }
  return "";
}

class ImagePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "image commands are the superuser's";
    const std::string why = loops_.setUp();
    if (!why.empty()) GTEST_SKIP() << why;
    // A server that keeps images as groups.
    ASSERT_TRUE(
        run_.start("funcmap " + testsupport::funcMapHex({10, 15, 18, 23}) + "\n" + moreProfile(),
                   "IMGPLUGNODE", "imgplugpw1"))
        << run_.serverLog();
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run_.dir.file("inst/vyr"));
    run_.dir.write("inst/rvq.sys", slurp(run_.dir.file("inst/rvq.sys")) + "TESTFLAGS LOCALVYR\n");
    fs::create_directories(run_.dir.file("inst/plugins"));
    const std::string to = run_.dir.file("inst/plugins/libPlugImage.so");
    fs::copy_file(RVQ_IMAGE_PLUGIN, to);
    chmod(to.c_str(), 0755);
  }
  // The server's faults, for a fixture that asks for some.
  virtual std::string moreProfile() const { return ""; }
  int rvqc(std::vector<std::string> args, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    testsupport::RunHow how;
    how.nullStdin = true;
    return testsupport::runProgram(RVQC_PATH, args, run_.env(), run_.dir.path(), out, how);
  }

  // The mount point's file system listed in a file-system table of the
  // test's own, seen in place of the machine's within the test's mount
  // namespace only.
  bool listInFstab(const std::string& spec = "") {
    const std::string tab = loops_.dir.write(
        "fstab", (spec.empty() ? loops_.fs : spec) + " " + loops_.mnt + " ext2 defaults 0 0\n");
    return mount(tab.c_str(), "/etc/fstab", nullptr, MS_BIND, nullptr) == 0;
  }
  // The device's link under /dev/disk/by-uuid, in a directory of the test's
  // own mounted over /dev/disk within its mount namespace (made empty first
  // on a machine that has none, and removed again).
  bool linkByUuid(const std::string& uuid, const std::string& dev) {
    const std::string d = loops_.dir.file("disk");
    if (!fs::create_directories(d + "/by-uuid")) return false;
    fs::create_symlink(dev, d + "/by-uuid/" + uuid);
    if (access("/dev/disk", F_OK) != 0) {
      if (mkdir("/dev/disk", 0755) != 0) return false;
      madeDevDisk_ = true;
    }
    boundDevDisk_ = mount(d.c_str(), "/dev/disk", nullptr, MS_BIND, nullptr) == 0;
    return boundDevDisk_;
  }
  void TearDown() override {
    if (boundDevDisk_) umount2("/dev/disk", MNT_DETACH);
    if (madeDevDisk_) rmdir("/dev/disk");
  }
  static std::string uuidOf(const std::string& dev) {
    std::string out;
    testsupport::runProgram("/usr/sbin/blkid", {"-s", "UUID", "-o", "value", dev}, {}, "/", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  bool madeDevDisk_ = false, boundDevDisk_ = false;

  imgtest::LoopVolumes loops_;
  testsupport::EngineRun run_{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};
};

// The figures a summary line shows.
std::string summaryValue(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return "";
  const size_t from = out.find_first_not_of(' ', at + label.size());
  return out.substr(from, out.find('\n', from) - from);
}

// DELETE BACKUP -OBJTYPE=IMAGE of a device of which no image is stored says
// which volume it is about.
TEST_F(ImagePlugin, DeleteOfAVolumeWithoutImagesNamesIt) {
  std::string out;
  EXPECT_EQ(rvqc({"delete", "backup", loops_.raw, "-objtype=image", "-noprompt"}, &out), 4) << out;
  EXPECT_TRUE(has(out, "QBS1134E The file system " + loops_.raw + " cannot be accessed.")) << out;
}

TEST_F(ImagePlugin, BackupImageOfAMountedLoopVolume) {
  std::string out;
  ASSERT_EQ(rvqc({"backup", "image", loops_.mnt, "-imagetype=static"}, &out), 0) << out << run_.errorLog();
  EXPECT_TRUE(has(out, "8,388,608 " + loops_.mnt + " [Sent]")) << out;
  // The summary counts what was handed to the server.
  EXPECT_TRUE(has(out, "Bytes transferred:                8.00 MB")) << out;
  EXPECT_TRUE(has(out, "Image backup of volume '" + loops_.mnt + "'")) << out;
  EXPECT_FALSE(has(out, "not backed up")) << out << run_.errorLog();
  // The plug-in's own message is shown, not a bare status number.
  EXPECT_TRUE(has(out, "QBS1012I A static image of " + loops_.mnt + " is taken.")) << out;
  EXPECT_FALSE(has(out, "Processing status")) << out;
  // Read through a read-only mount, then mounted as it was.
  EXPECT_EQ(mountOptions(loops_.mnt).substr(0, 3), "rw,");
  EXPECT_EQ(rvqc({"query", "image", loops_.mnt}, &out), 0) << out;
  EXPECT_TRUE(has(out, loops_.mnt)) << out;
}

// A grouped image of a mounted volume comes back into a file, and onto the
// volume itself, which is unmounted, written and mounted again: both hold
// the tree the volume held at the backup, and a clean file system.
TEST_F(ImagePlugin, GroupedImageRestoredToAFileAndOntoItsVolume) {
  ASSERT_TRUE(listInFstab()) << "cannot bind a file-system table";
  ASSERT_EQ(imgtest::LoopVolumes::run("mkdir -p " + loops_.mnt + "/d && echo one > " + loops_.mnt +
                                      "/a && head -c 300000 /dev/urandom > " + loops_.mnt + "/d/b"),
            0);
  ASSERT_EQ(std::filesystem::file_size(loops_.mnt + "/d/b"), 300000u);
  const std::string tree = loops_.dir.file("tree");
  ASSERT_EQ(imgtest::LoopVolumes::run("cp -a " + loops_.mnt + " " + tree), 0);
  const auto sameTree = [&](const std::string& dir) {
    return imgtest::LoopVolumes::run("diff -r --no-dereference -x lost+found " + tree + " " + dir) == 0;
  };
  std::string out;
  ASSERT_EQ(rvqc({"backup", "image", loops_.mnt, "-imagetype=static"}, &out), 0) << out << run_.errorLog();

  const std::string file = loops_.dir.file("restored.img"), look = loops_.dir.file("look");
  EXPECT_EQ(rvqc({"restore", "image", loops_.mnt, file, "-imagetofile", "-noprompt"}, &out), 0)
      << out << run_.errorLog();
  EXPECT_EQ(fs::file_size(file), 8u << 20);
  EXPECT_EQ(imgtest::LoopVolumes::run("/usr/sbin/fsck.ext2 -n -f " + file), 0);
  ASSERT_EQ(imgtest::LoopVolumes::run("mkdir -p " + look + " && mount -o loop,ro " + file + " " + look), 0);
  EXPECT_TRUE(sameTree(look)) << out;
  imgtest::LoopVolumes::run("umount -d " + look);

  // Changed after the backup, then restored over.
  ASSERT_EQ(imgtest::LoopVolumes::run("rm " + loops_.mnt + "/a && echo later > " + loops_.mnt + "/c"), 0);
  EXPECT_EQ(rvqc({"restore", "image", loops_.mnt, "-noprompt"}, &out), 0) << out << run_.errorLog();
  EXPECT_EQ(mountOptions(loops_.mnt).substr(0, 3), "rw,") << out;
  EXPECT_TRUE(sameTree(loops_.mnt)) << out;
  ASSERT_EQ(imgtest::LoopVolumes::run("umount " + loops_.mnt), 0);
  EXPECT_EQ(imgtest::LoopVolumes::run("/usr/sbin/fsck.ext2 -n -f " + loops_.fs), 0);
}

// A raw volume, named by its device, is imaged whole and comes back into a file.
TEST_F(ImagePlugin, RawVolumeBackedUpAndRestoredToAFile) {
  const std::string pattern = blockPattern(1);
  writeDevice(loops_.raw, pattern);
  std::string out;
  ASSERT_EQ(rvqc({"backup", "image", loops_.raw}, &out), 0) << out << run_.errorLog();
  EXPECT_TRUE(has(out, "8,388,608 " + loops_.raw + " [Sent]")) << out;
  const std::string file = loops_.dir.file("raw.out");
  EXPECT_EQ(rvqc({"restore", "image", loops_.raw, file, "-imagetofile", "-noprompt"}, &out), 0)
      << out << run_.errorLog();
  EXPECT_TRUE(slurp(file) == pattern) << difference(slurp(file), pattern) << "\n" << out;
  EXPECT_EQ(summaryValue(out, "Bytes transferred:"), "8.00 MB") << out;
}

// A raw volume restored onto another device, named as the destination: the
// device is written whole. A destination that is no volume, or a device that
// carries a mounted file system, is refused before the plug-in reads a byte.
TEST_F(ImagePlugin, RawVolumeRestoredOntoAnotherDevice) {
  const std::string pattern = blockPattern(7);
  writeDevice(loops_.raw, pattern);
  const std::string other = loops_.another("other.img");
  if (other.empty()) GTEST_SKIP() << "no third loop device";
  std::string out;
  ASSERT_EQ(rvqc({"backup", "image", loops_.raw}, &out), 0) << out << run_.errorLog();
  EXPECT_EQ(rvqc({"restore", "image", loops_.raw, other, "-noprompt"}, &out), 0)
      << out << run_.errorLog();
  EXPECT_TRUE(slurp(other) == pattern) << difference(slurp(other), pattern) << "\n" << out;
  // No transfer time is made up for the rate.
  const std::string time = summaryValue(out, "Data transfer time:");
  const std::string rate = summaryValue(out, "Network transfer rate:");
  EXPECT_FALSE(time.empty()) << out;
  if (time == "0.00 sec") EXPECT_EQ(rate, "0.00 KB/sec") << out;

  const std::string none = loops_.dir.file("none");
  EXPECT_NE(rvqc({"restore", "image", loops_.raw, none, "-noprompt"}, &out), 0) << out;
  EXPECT_FALSE(fs::exists(none)) << out;
  std::ofstream(loops_.mnt + "/kept") << "kept\n";
  EXPECT_NE(rvqc({"restore", "image", loops_.raw, loops_.fs, "-noprompt"}, &out), 0) << out;
  EXPECT_EQ(slurp(loops_.mnt + "/kept"), "kept\n") << out;
  EXPECT_EQ(mountOptions(loops_.mnt).substr(0, 3), "rw,") << out;
}

// A mounted file system listed in the file-system table by its UUID, and one
// listed nowhere, are backed up and restored in place: a clean file system
// holding the tree of the backup, mounted again afterwards.
TEST_F(ImagePlugin, InPlaceRestoresOfFileSystemsListedByUuidOrNowhere) {
  const std::string uuid = uuidOf(loops_.fs);
  ASSERT_FALSE(uuid.empty());
  struct Case {
    const char* what;
    bool byUuid;
  } cases[] = {{"listed nowhere", false}, {"listed by UUID=", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.byUuid) {
      ASSERT_TRUE(linkByUuid(uuid, loops_.fs)) << "cannot link the device by its UUID";
      ASSERT_TRUE(listInFstab("UUID=" + uuid)) << "cannot bind a file-system table";
    }
    ASSERT_EQ(
        imgtest::LoopVolumes::run("rm -rf " + loops_.mnt + "/t && mkdir " + loops_.mnt + "/t"), 0);
    std::ofstream(loops_.mnt + "/t/a") << k.what << "\n";
    const std::string tree = loops_.dir.file(k.byUuid ? "tree2" : "tree1");
    ASSERT_EQ(imgtest::LoopVolumes::run("cp -a " + loops_.mnt + "/t " + tree), 0);
    std::string out;
    ASSERT_EQ(rvqc({"backup", "image", loops_.mnt, "-imagetype=static"}, &out), 0)
        << out << run_.errorLog();
    ASSERT_EQ(imgtest::LoopVolumes::run("rm -rf " + loops_.mnt + "/t"), 0);
    std::ofstream(loops_.mnt + "/c") << "later\n";
    EXPECT_EQ(rvqc({"restore", "image", loops_.mnt, "-noprompt"}, &out), 0)
        << out << run_.errorLog();
    EXPECT_EQ(mountOptions(loops_.mnt).substr(0, 3), "rw,") << out;
    EXPECT_EQ(
        imgtest::LoopVolumes::run("diff -r --no-dereference " + tree + " " + loops_.mnt + "/t"), 0)
        << out;
    ASSERT_EQ(imgtest::LoopVolumes::run("umount " + loops_.mnt), 0);
    EXPECT_EQ(imgtest::LoopVolumes::run("/usr/sbin/fsck.ext2 -n -f " + loops_.fs), 0);
    ASSERT_EQ(imgtest::LoopVolumes::run("mount -t ext2 " + loops_.fs + " " + loops_.mnt), 0);
  }
}

// A volume that is neither a file system nor a device is refused before the
// plug-in is started, and the plug-in, only loaded, leaves nothing behind.
TEST_F(ImagePlugin, AVolumeThatIsNoneIsRefusedUnstarted) {
  std::string out;
  rvqc({"backup", "image", loops_.dir.file("none")}, &out);
  EXPECT_TRUE(has(out, "QBS1076E")) << out;
  EXPECT_FALSE(has(out, "LeakSanitizer")) << out;
}

// A file space that holds file backups but no image is no image's source:
// whether the image was to go into a file or onto a device, 1302, and the
// destination keeps every byte.
TEST_F(ImagePlugin, AFileSpaceWithoutAnImageLeavesTheDestinationAlone) {
  std::ofstream(loops_.mnt + "/f") << "a file backup\n";
  std::string out;
  ASSERT_EQ(rvqc({"selective", loops_.mnt + "/f"}, &out), 0) << out << run_.errorLog();
  const std::string file = loops_.dir.file("kept.img");
  std::ofstream(file, std::ios::binary) << "the user's own bytes\n";
  const std::string pattern = blockPattern(3);
  const std::string device = loops_.another("other.img");
  if (!device.empty()) writeDevice(device, pattern);
  struct Case {
    const char* what;
    std::string dest;
    std::vector<std::string> flags;
    std::string bytes;  // what the destination holds before and after
  } const cases[] = {
      {"into a file", file, {"-imagetofile"}, "the user's own bytes\n"},
      {"onto a device", device, {}, pattern},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.dest.empty()) continue;  // no third loop device
    std::vector<std::string> args = {"restore", "image", loops_.mnt, c.dest, "-noprompt"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(rvqc(args, &out), kRefused) << out;
    EXPECT_TRUE(has(out, "QBS1302E")) << out;
    EXPECT_FALSE(has(out, "QBS1165E")) << out;
    EXPECT_TRUE(slurp(c.dest) == c.bytes) << difference(slurp(c.dest), c.bytes) << "\n" << out;
  }
}

// The stand-in server cuts the connection after the second data verb of a
// restore stream.
class ImagePluginCut : public ImagePlugin {
 protected:
  std::string moreProfile() const override { return "dropdata 2\n"; }
};

// The plug-in's messages during an image restore (the lost connection, the
// image got again) are shown as its texts, each ending its line; the
// restored line names the image alone, and the device holds the image.
TEST_F(ImagePluginCut, RestoreShowsThePluginsMessages) {
  const std::string pattern = blockPattern(5);
  writeDevice(loops_.raw, pattern);
  const std::string other = loops_.another("other.img");
  if (other.empty()) GTEST_SKIP() << "no third loop device";
  std::string out;
  ASSERT_EQ(rvqc({"backup", "image", loops_.raw}, &out), 0) << out << run_.errorLog();
  EXPECT_EQ(rvqc({"restore", "image", loops_.raw, other, "-noprompt"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "The connection to the server failed.\nQBS1424W The image of " + loops_.raw +
                           " failed and is sent again.\n"))
      << out;
  EXPECT_TRUE(has(out, "8,388,608 " + loops_.raw + " [Done]\n")) << out;
  EXPECT_FALSE(has(out, "(transformed)")) << out;
  EXPECT_TRUE(slurp(other) == pattern) << difference(slurp(other), pattern) << "\n" << out;
}

}  // namespace
