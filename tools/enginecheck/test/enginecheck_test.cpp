// enginecheck's operands: every malformed command line prints the usage and
// exits 12 before anything starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"

namespace {

std::string program() { return std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/enginecheck/enginecheck"; }

TEST(EngineCheck, BadOperandsPrintTheUsageAndExit12) {
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  const Case cases[] = {
      {{}, "an operation and its operands are needed"},
      {{"incremental"}, "an operation and its operands are needed"},
      {{"frobnicate", "/tmp"}, "unknown operation"},
      {{"Incremental", "/tmp"}, "unknown operation"},
      {{"restore", "/tmp/*", "-subdir=maybe"}, "unknown option"},
      {{"incremental", "-latest", "/tmp/"}, "unknown option"},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    std::string out;
    int rc = testsupport::runProgram(program(), c.args, {}, dir.path(), &out);
    EXPECT_EQ(rc, 12) << out;
    EXPECT_NE(out.find(std::string("enginecheck: ") + c.why + "\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find("usage: enginecheck incremental|selective|archive FILESPEC... [-subdir=yes|no]\n"),
        std::string::npos)
        << out;
  }
}

}  // namespace
