// A query that matches nothing, as a user runs it: a warning that says so,
// and the warning's exit code, whether or not the node has stored anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testsupport/enginerun.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWarningExit = 8;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class NothingMatched : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};
  void SetUp() override {
    ASSERT_TRUE(run.start("", "NOMATCH", "nomatch1")) << run.serverLog();
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run.dir.file("inst/vyr"));
    run.dir.write("inst/rvq.sys", testsupport::readFile(run.dir.file("inst/rvq.sys")) +
                                      "TESTFLAGS LOCALVYR\n");
    fs::create_directories(run.dir.file("tree/sub"));
    run.dir.write("tree/sub/f1", "one\n");
  }
  int rvqc(const std::vector<std::string>& args, std::string* out) {
    out->clear();
    return run.run(args, out);
  }
};

TEST_F(NothingMatched, AQueryOfNothingStoredIsAWarning) {
  const std::string tree = run.dir.file("tree");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // First on a node that has no file space yet, then after a backup of the
  // tree, which holds no archive and no backup of the name asked for.
  const Case fresh[] = {
      {{"query", "archive", tree + "/*"}, "QBS1083W No archived file space on the server matches"},
      {{"query", "backup", tree + "/*"}, "QBS1084W No backed-up file space on the server matches"},
  };
  const Case stored[] = {
      {{"query", "archive", tree + "/*"}, "QBS1092W No object on the server matches the request."},
      {{"query", "backup", tree + "/nothing*"}, "QBS1092W No object on the server matches the request."},
  };
  std::string out;
  for (const Case& c : fresh) {
    EXPECT_EQ(rvqc(c.args, &out), kWarningExit) << c.args[1] << "\n" << out;
    EXPECT_TRUE(has(out, c.message)) << out;
  }
  ASSERT_EQ(rvqc({"incremental", tree + "/", "-subdir=yes"}, &out), 0) << out;
  for (const Case& c : stored) {
    EXPECT_EQ(rvqc(c.args, &out), kWarningExit) << c.args[1] << "\n" << out;
    EXPECT_TRUE(has(out, c.message)) << out;
    EXPECT_FALSE(has(out, "could not be completed")) << out;
  }
}

}  // namespace
