// BACKUP IMAGE and QUERY IMAGE as a user runs them: rvqc against the
// stand-in server, with the image object's fake plug-in in the installation's
// plug-in directory answering from its script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/clc/test/rqclisting.h"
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

class ImageCommands : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};

  // The server keeps images (function 10) unless told otherwise.
  void start(bool plugin = true, const std::string& profile = "") {
    ASSERT_TRUE(
        run.start(profile.empty() ? "funcmap " + testsupport::funcMapHex({10}) + "\n" : profile,
                  "IMGNODE", "imgpw1"))
        << run.serverLog();
    // The crypto library of the build tree stands in for the installed one.
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run.dir.file("inst/vyr"));
    run.dir.write("inst/rvq.sys", slurp(run.dir.file("inst/rvq.sys")) + "TESTFLAGS LOCALVYR\n");
    run.dir.write("script.txt", "");
    if (!plugin) return;
    fs::create_directories(run.dir.file("inst/plugins"));
    const std::string to = run.dir.file("inst/plugins/libPlugImage.so");
    fs::copy_file(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakeimg_full.so", to);
    chmod(to.c_str(), 0755);
  }
  // The command's own result; *out what it printed.
  int result(std::vector<std::string> args, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    std::vector<std::string> env = run.env();
    env.push_back("FAKE_IMG_SCRIPT=" + run.dir.file("script.txt"));
    env.push_back("FAKE_IMG_DUMP=" + run.dir.file("dump.txt"));
    testsupport::RunHow how;
    how.nullStdin = true;
    return testsupport::runProgram(RVQC_PATH, args, env, run.dir.path(), out, how);
  }
};

// Without an image plug-in both commands refuse with message 1168.
TEST_F(ImageCommands, NoPluginRefusesBackupAndQuery) {
  if (geteuid() != 0) GTEST_SKIP() << "image commands are the superuser's";
  start(false);
  for (const char* sub : {"backup", "query"}) {
    std::string out;
    EXPECT_EQ(result({sub, "image", "/vol"}, &out), kRefused) << out;
    EXPECT_TRUE(has(out, "QBS1168E")) << out;
  }
}

// BACKUP IMAGE without a volume and with an empty DOMAIN.IMAGE: 1155; the
// incremental by image date over volumes that EXCLUDE.FS excludes queues
// nothing: 1149 and 0.
TEST_F(ImageCommands, NothingToBackUp) {
  if (geteuid() != 0) GTEST_SKIP() << "image commands are the superuser's";
  start();
  std::string out;
  EXPECT_EQ(result({"backup", "image"}, &out), kRefused) << out;
  EXPECT_TRUE(has(out, "QBS1155E")) << out;

  const std::string vol = run.dir.path();
  run.options("DOMAIN.IMAGE " + vol + "\n");
  run.dir.write("inst/rvq.sys", slurp(run.dir.file("inst/rvq.sys")) + "EXCLUDE.FS " + vol + "\n");
  EXPECT_EQ(result({"backup", "image", "-mode=incremental"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS1149E")) << out;
}

// QUERY IMAGE of a volume without images reports 2; with TOC and one image
// that has a table of contents its entries are listed without a question.
TEST_F(ImageCommands, QueryImageAndItsTableOfContents) {
  if (geteuid() != 0) GTEST_SKIP() << "image commands are the superuser's";
  start();
  std::string out;
  EXPECT_EQ(result({"query", "image", "/vol"}, &out), 2) << out;
  EXPECT_FALSE(has(out, "/vol ")) << out;

  run.dir.write("script.txt", "resp /vol 1 1 4096\n");
  EXPECT_EQ(result({"query", "image", "/vol", "-toc=yes"}, &out), 0) << out;
  EXPECT_FALSE(has(out, "Choose the image")) << out;
  EXPECT_TRUE(has(out, "/vol")) << out;
  EXPECT_TRUE(has(slurp(run.dir.file("dump.txt")), "query.type=3")) << out;
}

}  // namespace

namespace {

// BACKUP IMAGE of a mounted volume hands it to the plug-in on a consumer
// thread and reports it sent.
TEST_F(ImageCommands, BackupImageOfAVolume) {
  if (geteuid() != 0) GTEST_SKIP() << "image commands are the superuser's";
  start();
  std::string out;
  EXPECT_EQ(result({"backup", "image", "/"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "Image backup of volume '/'")) << out;
  const std::string dump = slurp(run.dir.file("dump.txt"));
  EXPECT_TRUE(has(dump, "send.vol=/\n")) << dump;
  EXPECT_TRUE(has(dump, "open.applType=KVRIMG")) << dump;
}

}  // namespace

namespace {

// The lines the fake plug-in dumped under name.
int dumpedCount(const std::string& dump, const std::string& line) {
  int n = 0;
  for (size_t at = dump.find(line); at != std::string::npos; at = dump.find(line, at + 1)) ++n;
  return n;
}

class ImageRestore : public ImageCommands {
 protected:
  // The server keeps a file space "/" from an image backup.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "image commands are the superuser's";
    start();
    std::string out;
    ASSERT_EQ(result({"backup", "image", "/"}, &out), 0) << out;
    run.dir.write("dump.txt", "");
  }
  // rvqc with args, its standard input the text answers.
  int answered(const std::string& answers, std::vector<std::string> args, std::string* out) {
    run.dir.write("answers.txt", answers);
    args.push_back("-testflags=DISABLECONSISTENTRC");
    std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" < \"$ANSWERS\"", RVQC_PATH};
    sh.insert(sh.end(), args.begin() + 1, args.end());
    std::vector<std::string> env = run.env();
    env.push_back("FAKE_IMG_SCRIPT=" + run.dir.file("script.txt"));
    env.push_back("FAKE_IMG_DUMP=" + run.dir.file("dump.txt"));
    env.push_back("ANSWERS=" + run.dir.file("answers.txt"));
    return testsupport::runProgram("/bin/sh", sh, env, run.dir.path(), out);
  }
};

// QUERY IMAGE lists each image under headings that stand over its columns.
TEST_F(ImageRestore, QueryImageListsEachImageInItsColumns) {
  run.dir.write("script.txt", "resp / 1 0 4096\n");
  std::string out;
  ASSERT_EQ(result({"query", "image", "/"}, &out), 0) << out;
  const std::vector<std::string> head = clctest::linesWith(out, "Image Size");
  ASSERT_EQ(head.size(), 1u) << out;
  const size_t at = out.find(head[0]) + head[0].size() + 1;
  const std::string separator = out.substr(at, out.find('\n', at) - at);
  const std::vector<std::string> lines = clctest::linesWith(out, "  A  /");
  ASSERT_EQ(lines.size(), 1u) << out;
  EXPECT_EQ(lines[0].rfind(" 1 ", 0), 0u) << lines[0];
  EXPECT_TRUE(clctest::fitsColumns(head[0], separator, lines[0]))
      << head[0] << "\n" << separator << "\n" << lines[0];
}

// The refusals of RESTORE IMAGE, the question before a volume is written,
// and a restore into a file that runs.
TEST_F(ImageRestore, OperandsRefusalsQuestionAndAFileRestore) {
  std::string out;
  EXPECT_EQ(result({"restore", "image", "/", "-fromnode=OTHERNODE"}, &out), kRefused) << out;
  EXPECT_TRUE(has(out, "QBS1906E")) << out;

  fs::create_directories(run.dir.file("adir"));
  out.clear();
  EXPECT_EQ(result({"restore", "image", "/", run.dir.file("adir"), "-imagetofile"}, &out), kRefused)
      << out;
  EXPECT_TRUE(has(out, "QBS1049E")) << out;

  // Asked, and no answer: nothing is restored.
  run.dir.write("script.txt", "resp / 1 0 100\n");
  out.clear();
  EXPECT_EQ(result({"restore", "image", "/"}, &out), 0) << out;
  const size_t warn = out.find("Warning:"), over = out.find("overwrites the whole of '/'");
  EXPECT_TRUE(warn != std::string::npos && over != std::string::npos && warn < over) << out;
  EXPECT_TRUE(has(out, "QBS1074E")) << out;
  EXPECT_EQ(dumpedCount(slurp(run.dir.file("dump.txt")), "get.src="), 0);

  out.clear();
  EXPECT_EQ(result({"restore", "image", "/", run.dir.file("img.out"), "-imagetofile"}, &out), 0)
      << out;
  EXPECT_EQ(dumpedCount(slurp(run.dir.file("dump.txt")), "get.src=/\n"), 1) << out;
}

// A device of which no image is stored is no image's source, though the
// server keeps an image of "/", the longest file space over its name: 1302
// and no get; the image of "/" still goes onto the device when the device
// is named as the destination.
TEST_F(ImageRestore, OnlyTheFileSpaceNamedWholeIsTheSource) {
  imgtest::LoopVolumes loops;
  const std::string dev =
      access("/dev/loop-control", F_OK) == 0 ? loops.another("target.img") : std::string();
  if (dev.empty()) GTEST_SKIP() << "needs a loop device";
  run.dir.write("script.txt", "resp / 1 0 100\n");
  const struct Case {
    std::vector<std::string> operands;
    int rc;
    const char* get;  // what the plug-in was asked to get, or null
  } kCases[] = {
      {{dev}, kRefused, nullptr},
      {{dev + "/"}, kRefused, nullptr},
      {{"/", dev}, 0, "get.src=/\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.operands.front());
    run.dir.write("dump.txt", "");
    std::vector<std::string> args = {"restore", "image"};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    args.push_back("-noprompt");
    std::string out;
    EXPECT_EQ(result(args, &out), c.rc) << out;
    const std::string dump = slurp(run.dir.file("dump.txt"));
    if (c.get == nullptr) {
      EXPECT_TRUE(has(out, "QBS1302E")) << out;
      EXPECT_EQ(dumpedCount(dump, "get.src="), 0) << dump;
      EXPECT_EQ(dumpedCount(dump, "query.vol="), 0) << dump;
    } else {
      EXPECT_EQ(dumpedCount(dump, c.get), 1) << out << dump;
      EXPECT_EQ(dumpedCount(dump, "get.dest=" + dev + "\n"), 1) << out << dump;
    }
  }
}

// PICK: an active and an inactive image of one volume picked restore the
// active one once; with two operands two picked images restore nothing.
TEST_F(ImageRestore, PickedImages) {
  run.dir.write("script.txt", "resp / 2 0 100\nresp / 1 0 100\n");
  std::string out;
  EXPECT_EQ(
      answered("1:2+\no\n", {"rvqc", "restore", "image", "-pick", "-inactive", "-noprompt"}, &out),
      0)
      << out;
  // Each line shows the image's backup date.
  EXPECT_TRUE(has(out, "03/04/26")) << out;
  std::string dump = slurp(run.dir.file("dump.txt"));
  EXPECT_EQ(dumpedCount(dump, "get.src="), 1) << out << dump;
  EXPECT_TRUE(has(dump, "get.objId=2\n")) << dump;

  run.dir.write("dump.txt", "");
  out.clear();
  EXPECT_EQ(answered("1:2+\no\n",
                     {"rvqc", "restore", "image", "/", run.dir.file("vol2"), "-pick", "-inactive",
                      "-noprompt"},
                     &out),
            0)
      << out;
  EXPECT_EQ(dumpedCount(slurp(run.dir.file("dump.txt")), "get.src="), 0) << out;
}

// DELETE BACKUP -OBJTYPE=IMAGE against a server that protects retention.
TEST(ImageDelete, RetentionProtectedServerRefuses) {
  if (geteuid() != 0) GTEST_SKIP() << "image commands are the superuser's";
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};
  ASSERT_TRUE(
      run.start("funcmap " + testsupport::funcMapHex({10, 31}) + "\n", "IMGNODE", "imgpw1"));
  fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                               run.dir.file("inst/vyr"));
  run.dir.write("inst/rvq.sys", slurp(run.dir.file("inst/rvq.sys")) + "TESTFLAGS LOCALVYR\n");
  std::string out;
  EXPECT_EQ(
      run.run({"delete", "backup", "/", "-objtype=image", "-testflags=DISABLECONSISTENTRC"}, &out),
      929 & 0xFF)
      << out;
  EXPECT_TRUE(has(out, "QBS1448E")) << out;
}

}  // namespace
