#include "common/testsupport/usercopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"

namespace {

constexpr uid_t kUser = 65534;
constexpr const char* kChildEnv = "RVQ_USERRUN_CHILD";

// The other user's side of UserRun.ABuildTreeProgramRunsFromACopy: what it
// runs from, who it is, what its installation's link gives it and whether
// the build tree is out of its sight. Each finding is printed, so that the
// parent asserts on what went wrong.
TEST(UserRunChild, Part) {
  const char* build = getenv(kChildEnv);
  if (build == nullptr) GTEST_SKIP() << "runs only inside UserRun.ABuildTreeProgramRunsFromACopy";
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_FALSE(testsupport::isBelow(exe, build)) << "runs from the build tree: " << exe;
  EXPECT_EQ(getuid(), kUser);
  EXPECT_EQ(getgroups(0, nullptr), 0) << "kept supplementary groups";
  const std::string inst = getenv("RVQ_DIR") != nullptr ? getenv("RVQ_DIR") : "";
  EXPECT_EQ(testsupport::readFile(inst + "/linked").substr(0, 1), "#")
      << "the installation's link into the build tree gives nothing";
  struct stat st;
  if (getenv("RVQ_USERRUN_HIDDEN") != nullptr)
    EXPECT_NE(stat((std::string(build) + "/CMakeCache.txt").c_str(), &st), 0)
        << "the build tree is in sight";
}

// A program of the build tree run as another user runs from a copy the user
// can reach, under the user's ids alone, with the links of its installation
// into the build tree led to copies (and the build tree itself hidden from
// it where a mount namespace can be had): so a test that forgets what a
// closed checkout hides fails in every checkout, not only in a closed one.
TEST(UserRun, ABuildTreeProgramRunsFromACopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const std::string build = testsupport::buildTree().build;
  ASSERT_FALSE(build.empty()) << "this test program lies in no build tree";
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("inst").c_str(), 0755), 0);
  // An installation's file that is a link into the build tree, as a
  // catalogue or an options file may be.
  ASSERT_EQ(symlink((build + "/CMakeCache.txt").c_str(), dir.file("inst/linked").c_str()), 0);
  const bool hidden =
      testsupport::inChild([] { return testsupport::privateMountNamespace() ? 0 : 1; }) == 0;
  std::vector<std::string> env = {"RVQ_DIR=" + dir.file("inst"),
                                  std::string(kChildEnv) + "=" + build,
                                  "ASAN_OPTIONS=detect_leaks=0"};
  if (hidden) env.push_back("RVQ_USERRUN_HIDDEN=1");
  testsupport::RunHow how;
  how.uid = kUser;
  how.nullStdin = true;
  std::string out;
  // The test program by its path in the build tree, as a test names rvqc.
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const int rc = testsupport::runProgram(self, {"--gtest_filter=UserRunChild.Part"}, env,
                                         dir.path(), &out, how);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  // The link leads to the copy now, and root still reads what it gave.
  char to[4096] = {};
  ASSERT_GT(readlink(dir.file("inst/linked").c_str(), to, sizeof to - 1), 0);
  EXPECT_TRUE(testsupport::isBelow(to, testsupport::UserCopy::shared().path())) << to;
  EXPECT_EQ(testsupport::readFile(dir.file("inst/linked")),
            testsupport::readFile(build + "/CMakeCache.txt"));
}

}  // namespace
