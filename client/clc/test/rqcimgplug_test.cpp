// BACKUP IMAGE as a user runs it, through the delivered image plug-in in the
// installation's plug-in directory, against the stand-in server: a loop
// device's mounted file system read as a static image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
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
    ASSERT_TRUE(run_.start("funcmap " + testsupport::funcMapHex({10, 15, 18, 23}) + "\n",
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
  int rvqc(std::vector<std::string> args, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    testsupport::RunHow how;
    how.nullStdin = true;
    return testsupport::runProgram(RVQC_PATH, args, run_.env(), run_.dir.path(), out, how);
  }

  imgtest::LoopVolumes loops_;
  testsupport::EngineRun run_{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};
};

TEST_F(ImagePlugin, BackupImageOfAMountedLoopVolume) {
  std::string out;
  ASSERT_EQ(rvqc({"backup", "image", loops_.mnt, "-imagetype=static"}, &out), 0) << out << run_.errorLog();
  EXPECT_TRUE(has(out, "8,388,608 " + loops_.mnt + " [Sent]")) << out;
  EXPECT_TRUE(has(out, "Image backup of volume '" + loops_.mnt + "'")) << out;
  EXPECT_FALSE(has(out, "not backed up")) << out << run_.errorLog();
  // Read through a read-only mount, then mounted as it was.
  EXPECT_EQ(mountOptions(loops_.mnt).substr(0, 3), "rw,");
  EXPECT_EQ(rvqc({"query", "image", loops_.mnt}, &out), 0) << out;
  EXPECT_TRUE(has(out, loops_.mnt)) << out;
}

}  // namespace
