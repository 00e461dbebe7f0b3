// A node whose password the client keeps (PASSWORDACCESS GENERATE), run as
// users run it: enginecheck without a terminal against the stand-in server in
// a temporary installation whose PASSWORDDIR lies in the test's directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/startup/dscommon.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pspswd.h"

namespace {

constexpr const char kNode[] = "PSWDNODE";
constexpr const char kServer[] = "LOCAL";  // the stanza, under which the password is filed
constexpr const char kFirstPswd[] = "FIRSTPW1";
constexpr uid_t kNobody = 65534;

std::string buildDir() { return std::string(RVQ_TEST_BUILD_ROOT); }
std::string enginecheck() { return buildDir() + "/tools/enginecheck/enginecheck"; }

class StoredPasswordRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    dsInstallPswdServices();
    for (const char* d : {"inst", "log", "tree", "pw"})
      ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0) << d;
    ASSERT_EQ(symlink((buildDir() + "/common/nls/en_US").c_str(), dir.file("inst/en_US").c_str()),
              0);
    dir.write("tree/a.txt", "first file\n");
    dir.write("rvq.opt", "* options of the stored-password runs\n");
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"), kNode, kFirstPswd), 0);
    pswdPath = dir.file("pw/KVR.PWD");
  }
  void TearDown() override { logtest::stopMessages(); }

  // The server on a free port that TCPPORT takes (1 to 32767, below the
  // ephemeral ones --port 0 would give), with profile.
  void startServer(const std::string& profile) {
    if (server != nullptr) server->terminate();
    server.reset();
    dir.write("profile", profile);
    for (int attempt = 0; attempt < 20 && (server == nullptr || server->port() == 0); ++attempt) {
      const int port = testsupport::freeOptionPort();
      server = std::make_unique<testsupport::ServerProcess>(
          RVQSERVER_PATH, dir,
          std::vector<std::string>{"--profile", dir.file("profile"), "--port",
                                   std::to_string(port)});
    }
    ASSERT_GT(server->port(), 0) << server->log();
  }
  // The server's stanza, the password kept in PASSWORDDIR.
  void writeOptions() {
    dir.write("inst/rvq.sys", std::string("SERVERNAME ") + kServer +
                                  "\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                                  std::to_string(server->port()) + "\nNODENAME " + kNode +
                                  "\nPASSWORDACCESS GENERATE\nPASSWORDDIR " + dir.file("pw") +
                                  "\n");
  }
  void storePassword(const char* pw) {
    pswdFileInfo fi{};
    ASSERT_EQ(psWritePswdFile(PSWD_TYPE_SERVER, nullptr, pw, kNode, kServer, &fi, pswdPath.c_str()),
              0);
  }
  // The password kept for the node, "" when there is none.
  std::string storedPassword() {
    pswdFileInfo fi{};
    char out[PSWD_PSWD_OUT_SIZE] = {};
    psReadPswdFile(PSWD_TYPE_SERVER, nullptr, out, kNode, kServer, &fi, pswdPath.c_str(), 0);
    return out;
  }
  // An incremental of the tree, standard input at /dev/null, as uid (the
  // superuser by default); the exit code, output into *out.
  int incremental(std::string* out, uid_t uid = 0) {
    const std::vector<std::string> env = {"RVQ_DIR=" + dir.file("inst"),
                                          "RVQ_CONFIG=" + dir.file("rvq.opt"),
                                          "RVQ_LOG=" + dir.file("log"), "PWD=" + dir.path()};
    testsupport::RunHow how;
    how.nullStdin = true;
    how.uid = uid;
    return testsupport::runProgram(enginecheck(), {"incremental", dir.file("tree") + "/"}, env,
                                   dir.path(), out, how);
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::string pswdPath;
};

// The kept password signs the node on without anybody asked. Once the server
// has expired it, the next run generates a new one, has the server take it
// and keeps it; the runs after sign on with it, and the first one no longer
// opens a session.
TEST_F(StoredPasswordRun, KeptPasswordSignsOnAndIsReplacedWhenExpired) {
  ASSERT_NO_FATAL_FAILURE(startServer(""));
  ASSERT_NO_FATAL_FAILURE(writeOptions());
  ASSERT_NO_FATAL_FAILURE(storePassword(kFirstPswd));
  std::string out;
  EXPECT_EQ(incremental(&out), 0) << out << server->log();
  EXPECT_NE(out.find("a.txt [Sent]"), std::string::npos) << out;
  EXPECT_EQ(storedPassword(), kFirstPswd);

  ASSERT_NO_FATAL_FAILURE(startServer("expiry auth\n"));
  ASSERT_NO_FATAL_FAILURE(writeOptions());
  out.clear();
  EXPECT_EQ(incremental(&out), 0) << out << server->log();
  const std::string fresh = storedPassword();
  EXPECT_EQ(fresh.size(), 63u);
  EXPECT_EQ(fresh.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-+&"), std::string::npos)
      << fresh;
  out.clear();
  EXPECT_EQ(incremental(&out), 0) << out << server->log();
  EXPECT_EQ(storedPassword(), fresh) << "signed on without another change";

  // The server refuses the first password now, and takes the kept one.
  ASSERT_NO_FATAL_FAILURE(storePassword(kFirstPswd));
  out.clear();
  EXPECT_EQ(incremental(&out), 12) << out;
  EXPECT_NE(out.find("no session with the server, rc = 137"), std::string::npos) << out;
  ASSERT_NO_FATAL_FAILURE(storePassword(fresh.c_str()));
  out.clear();
  EXPECT_EQ(incremental(&out), 0) << out << server->log();
}

// An ordinary user's client reaches the kept password only through the
// trusted agent, which it looks for beside its program: none lies there, so
// no session opens and the client says why.
TEST_F(StoredPasswordRun, OrdinaryUserNeedsTheTrustedAgent) {
  ASSERT_NO_FATAL_FAILURE(startServer(""));
  ASSERT_NO_FATAL_FAILURE(writeOptions());
  ASSERT_NO_FATAL_FAILURE(storePassword(kFirstPswd));
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.file("log").c_str(), kNobody, kNobody), 0);
  std::string out;
  EXPECT_EQ(incremental(&out, kNobody), 12) << out;
  EXPECT_NE(out.find("no session with the server, rc = " + std::to_string(RC_TCA_NOT_FOUND)),
            std::string::npos)
      << out;
  EXPECT_NE(testsupport::readFile(dir.file("log/rvqerror.log"))
                .find("Unable to locate valid trusted communication agent."),
            std::string::npos);
  EXPECT_EQ(storedPassword(), kFirstPswd);
}

}  // namespace
