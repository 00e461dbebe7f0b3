// enginecheck as a user runs it: every malformed command line prints the
// usage and exits 12 before anything starts; operations run against the
// stand-in server of the options files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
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

// The stand-in server on a loopback port the TCPPORT option takes (below
// 32768), with one node, and the client's installation directory and
// options files in dir, as the main job sets them up.
class ServerRun {
 public:
  static constexpr const char* kNode = "CHECKNODE";
  static constexpr const char* kPassword = "checkpw1";

  ServerRun() {
    if (testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"), kNode, kPassword) != 0) return;
    std::mt19937 pick(std::random_device{}());
    for (int tries = 0; tries < 10 && port == 0; ++tries) {
      const std::string p = std::to_string(20000 + pick() % 12000);
      server = std::make_unique<testsupport::ServerProcess>(
          RVQSERVER_PATH, dir, std::vector<std::string>{"--port", p, "--address", "127.0.0.1"});
      port = server->port();
    }
    if (port == 0 || mkdir(dir.file("inst").c_str(), 0755) != 0 ||
        symlink((std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/../common/nls/en_US").c_str(),
                dir.file("inst/en_US").c_str()) != 0)
      port = 0;
    dir.write("inst/rvq.sys",
              "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\n"
              "TCPPORT " +
                  std::to_string(port) + "\nNODENAME " + kNode + "\nPASSWORD " + kPassword + "\n");
    dir.write("rvq.opt", "* options of the check\n");
  }
  bool ok() const { return port != 0; }

  // enginecheck with args, as the main job runs it; its exit code and output.
  int run(const std::vector<std::string>& args, std::string* out) const {
    return testsupport::runProgram(
        program(), args,
        {"RVQ_DIR=" + dir.file("inst"), "RVQ_CONFIG=" + dir.file("rvq.opt"),
         "RVQ_LOG=" + dir.file("log"), "PWD=" + dir.path(), "PATH=/usr/bin:/bin"},
        dir.path(), out);
  }
  // hl + ll of every active backup version, with its stored bytes.
  std::map<std::string, std::string> active() const {
    std::map<std::string, std::string> m;
    for (const testsupport::StoredObject& o : testsupport::storedObjectsIn(dir.file("srv"), kNode))
      if (o.state == 1) m[o.hl + o.ll] = o.data;
    return m;
  }

  testsupport::TempDir dir;

 private:
  std::unique_ptr<testsupport::ServerProcess> server;
  int port = 0;
};

constexpr int kNoMounts = 77;

// A mount point named with or without its trailing slash is the file space
// of a tmpfs mounted there; its incremental backs up the tree below it and
// ends 0, both ways.
TEST(EngineCheck, IncrementalOfAMountPointBacksUpItsTree) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  for (const char* tail : {"", "/"}) {
    SCOPED_TRACE(std::string("operand ends with '") + tail + "'");
    ServerRun s;
    ASSERT_TRUE(s.ok());
    const std::string mnt = s.dir.file("mnt");
    // The mount lives in the child's own mount namespace, which enginecheck shares.
    const int rc = testsupport::inChild([&]() -> int {
      if (!testsupport::privateMountNamespace() || !testsupport::mountSmallTmpfs(mnt))
        return kNoMounts;
      s.dir.write("mnt/a", "first file\n");
      if (mkdir((mnt + "/d").c_str(), 0755) != 0) return 1;
      s.dir.write("mnt/d/b", "second file\n");
      std::string output;
      const int r = s.run({"incremental", mnt + tail}, &output);
      s.dir.write("output", output);
      return r;
    });
    if (rc == kNoMounts) GTEST_SKIP() << testsupport::kNoMountNamespace;
    const std::string out = testsupport::readFile(s.dir.file("output"));
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out.find("too long"), std::string::npos) << out;
    const std::map<std::string, std::string> held = s.active();
    for (const char* name : {"/a", "/d", "/d/b"})
      EXPECT_EQ(held.count(name), 1u) << name << "\n" << out;
    // A stored file's stream ends with its bytes.
    auto b = held.find("/d/b");
    ASSERT_NE(b, held.end());
    EXPECT_EQ(b->second.substr(b->second.size() >= 12 ? b->second.size() - 12 : 0),
              "second file\n");
  }
}

}  // namespace
