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
constexpr int kErrorExit = 12;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class NothingMatched : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};
  void SetUp() override {
    // A server that offers the no-query restore, which DISABLENQR turns
    // down for the classic road; the transcript shows the road taken.
    ASSERT_TRUE(run.start(testsupport::noQueryProfile(), "NOMATCH", "nomatch1", true))
        << run.serverLog();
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

// A restore whose pattern matches nothing creates nothing, not even the
// directory the pattern lies in, and ends alike on both roads: 1302 and the
// error's exit code.
TEST_F(NothingMatched, ARestoreOfNothingCreatesNothingOnBothRoads) {
  const std::string tree = run.dir.file("tree");
  std::string out;
  ASSERT_EQ(rvqc({"incremental", tree + "/", "-subdir=yes"}, &out), 0) << out;
  struct Case {
    const char* pattern;  // below the tree
    bool subdir;
  } const kCases[] = {
      {"/no-such*", false},
      {"/no-such*", true},
      {"/typo/*", false},
      {"/typo/*", true},
  };
  int n = 0;
  for (bool noQuery : {false, true}) {
    run.options(noQuery ? "" : "DISABLENQR YES\n");
    for (const Case& c : kCases) {
      const std::string what = std::string(c.pattern) + (c.subdir ? " -subdir=yes" : "") +
                               (noQuery ? " no-query" : " classic");
      SCOPED_TRACE(what);
      const std::string dest = run.dir.file("dest" + std::to_string(n++));
      fs::create_directories(dest);
      std::vector<std::string> args = {"restore", tree + c.pattern, dest + "/"};
      if (c.subdir) args.push_back("-subdir=yes");
      const size_t before = testsupport::readFile(run.dir.file("transcript")).size();
      EXPECT_EQ(rvqc(args, &out), kErrorExit) << out;
      // A pattern of a name below the path goes the classic road whatever
      // the server offers.
      const std::string verbs = testsupport::readFile(run.dir.file("transcript")).substr(before);
      EXPECT_EQ(has(verbs, " in 0x53 ") || has(verbs, " in 0x65200 "),
                noQuery && std::string(c.pattern) == "/typo/*");
      EXPECT_TRUE(has(out, "QBS1302E The query matched no objects at the server.")) << out;
      EXPECT_TRUE(fs::is_empty(dest)) << out;
    }
  }
  // The everyday restore beside it still brings the tree back.
  for (bool noQuery : {false, true}) {
    run.options(noQuery ? "" : "DISABLENQR YES\n");
    const std::string dest = run.dir.file(noQuery ? "whole-nq" : "whole");
    fs::create_directories(dest);
    EXPECT_EQ(rvqc({"restore", tree + "/*", dest + "/", "-subdir=yes"}, &out), 0) << out;
    EXPECT_EQ(testsupport::readFile(dest + "/tree/sub/f1"), "one\n") << out;
  }
}

}  // namespace
