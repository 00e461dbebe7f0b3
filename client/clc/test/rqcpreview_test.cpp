// PREVIEW as a user runs it against the stand-in server: the preview file in
// the log directory, the operands it refuses, and the confirmation.
#include "client/clc/rqcpreview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/testsupport/enginerun.h"
#include "common/testsupport/planted.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Preview : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};

  void SetUp() override {
    ASSERT_TRUE(run.start("", "PREVNODE", "prevpw1", true)) << run.serverLog();
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run.dir.file("inst/vyr"));
    run.dir.write("inst/rvq.sys", testsupport::readFile(run.dir.file("inst/rvq.sys")) +
                                      "TESTFLAGS LOCALVYR\n");
    tree = run.dir.file("tree");
    fs::create_directories(tree + "/sub");
    run.dir.write("tree/a.txt", "alpha\n");
    run.dir.write("tree/sub/b.log", "beta\n");
    previewFile = run.dir.file("log/rvqprev.txt");
  }
  int result(std::vector<std::string> args, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    out->clear();
    return run.run(args, out);
  }
  int withInput(const std::vector<std::string>& args, const std::string& input, std::string* out) {
    out->clear();
    const std::string in = run.dir.write("answers", input);
    std::vector<std::string> shArgs{"-c", "f=$1; shift; exec \"$0\" \"$@\" < \"$f\"", RVQC_PATH,
                                    in};
    shArgs.insert(shArgs.end(), args.begin(), args.end());
    return testsupport::runProgram("/bin/sh", shArgs, run.env(), run.dir.path(), out);
  }
  std::string tree, previewFile;
};

TEST_F(Preview, ATreeIsListedIntoTheLogDirectory) {
  std::string out;
  EXPECT_EQ(result({"preview", "backup", tree + "/", "-quiet"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS0010I")) << out;
  EXPECT_TRUE(has(out, previewFile)) << out;
  EXPECT_FALSE(has(out, "QBS0009I")) << out;  // QUIET asks nothing
  const std::string listed = testsupport::readFile(previewFile);
  EXPECT_TRUE(has(listed, "Name\tSize\tType")) << listed;
  EXPECT_TRUE(has(listed, tree + "/a.txt\t")) << listed;
  EXPECT_TRUE(has(listed, tree + "/sub/b.log\t")) << listed;  // TRAVERSE is on by default
  struct stat st {};
  ASSERT_EQ(stat(previewFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without TRAVERSE the subdirectory itself is listed, not what it holds.
  EXPECT_EQ(result({"preview", "archive", tree + "/", "-quiet", "-traverse=no"}, &out), 0) << out;
  const std::string flat = testsupport::readFile(previewFile);
  EXPECT_TRUE(has(flat, tree + "/sub\t")) << flat;
  EXPECT_FALSE(has(flat, "b.log")) << flat;
}

// The root alone is everything below it; without TRAVERSE only its top.
TEST_F(Preview, TheRootIsPreviewedAsEverythingBelowIt) {
  std::string out;
  EXPECT_EQ(result({"preview", "backup", "/", "-quiet", "-traverse=no"}, &out), 0) << out;
  const std::string listed = testsupport::readFile(previewFile);
  EXPECT_TRUE(has(listed, "/etc\t")) << listed.substr(0, 2000);
}

TEST_F(Preview, OperandsThatAreRefused) {
  const std::string dir = run.dir.file("tree/sub");
  struct Case {
    std::vector<std::string> args;
    const char* want;      // a message the run prints
    bool previewWritten;   // 10010 printed, the file closed
  } const kCases[] = {
      // A file system named without a path.
      {{"preview", "backup", "/proc", "-quiet"}, "QBS1081E", true},
      // A missing directory: the operand is skipped, the others previewed.
      {{"preview", "backup", tree + "/nosuch/", tree + "/a.txt", "-quiet"}, "QBS1076E", true},
      // FILELIST is no option of PREVIEW.
      {{"preview", "backup", "-filelist=" + dir, "-quiet"}, "QBS1108E", false},
      // A sub-command the parser does not know never reaches the command.
      {{"preview", "foo", tree + "/", "-quiet"}, "QBS1138E", false},
      // No operand at all.
      {{"preview", "backup", "-quiet"}, "QBS1079E", false},
  };
  for (const Case& c : kCases) {
    fs::remove(previewFile);
    std::string out;
    result(c.args, &out);
    EXPECT_TRUE(has(out, c.want)) << c.args[2] << "\n" << out;
    EXPECT_EQ(has(out, "QBS0010I"), c.previewWritten) << c.args[2] << "\n" << out;
  }
  // The operands after a refused one are still previewed.
  std::string out;
  result({"preview", "backup", tree + "/nosuch/", tree + "/a.txt", "-quiet"}, &out);
  EXPECT_TRUE(has(testsupport::readFile(previewFile), tree + "/a.txt\t")) << out;
}

TEST_F(Preview, DecliningTheQuestionWritesNothing) {
  std::string out;
  withInput({"preview", "backup", tree + "/", "-verbose", "-testflags=DISABLECONSISTENTRC"}, "n\n",
            &out);
  EXPECT_TRUE(has(out, "QBS0009I")) << out;
  EXPECT_TRUE(has(out, "QBS1074E")) << out;
  EXPECT_FALSE(fs::exists(previewFile)) << out;

  withInput({"preview", "backup", tree + "/", "-verbose", "-testflags=DISABLECONSISTENTRC"}, "y\n",
            &out);
  EXPECT_TRUE(has(out, "QBS0010I")) << out;
  EXPECT_TRUE(fs::exists(previewFile)) << out;
}

// The preview file is written as root where FILENAME or the log directory
// says: a link put there is refused, never written through.
TEST_F(Preview, ALinkInPlaceOfThePreviewFileIsRefused) {
  const std::string target = run.dir.write("victim", "keep\n");
  const std::string link = run.dir.file("link.txt");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string out;
  result({"preview", "backup", tree + "/", "-quiet", "-filename=" + link}, &out);
  EXPECT_TRUE(has(out, "QBS9100E")) << out;
  EXPECT_EQ(testsupport::readFile(target), "keep\n");
}

// The log directory may be writable by others: a FIFO or another user's file
// at the preview name is refused at once with the message, never written.
// The error log that takes the message is root's alone.
TEST_F(Preview, APlantedFileAtThePreviewNameIsRefusedPromptly) {
  chmod(run.dir.path().c_str(), 0755);
  chmod(run.dir.file("log").c_str(), 0777);
  struct Case {
    const char* what;
    std::function<bool()> plant;
  } const kCases[] = {
      {"FIFO", [&] { return mkfifo(previewFile.c_str(), 0666) == 0; }},
      {"another user's file",
       [&] { return testsupport::plantAsOtherUser(previewFile, "planted\n"); }},
  };
  for (const Case& c : kCases) {
    unlink(previewFile.c_str());
    unlink(run.dir.file("log/rvqerror.log").c_str());
    ASSERT_TRUE(c.plant()) << c.what;
    std::string out;
    const auto began = std::chrono::steady_clock::now();
    result({"preview", "backup", tree + "/", "-quiet"}, &out);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << c.what;
    EXPECT_TRUE(has(out, "QBS9100E The preview file '" + previewFile + "' could not be opened."))
        << c.what << ": " << out;
    if (c.what[0] == 'a') EXPECT_EQ(testsupport::readFile(previewFile), "planted\n");
    struct stat st;
    ASSERT_EQ(stat(run.dir.file("log/rvqerror.log").c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
  }
  unlink(previewFile.c_str());
}

}  // namespace
