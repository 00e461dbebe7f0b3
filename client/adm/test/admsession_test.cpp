// rvqadmc against the stand-in server: the administrator's sign-on, the
// AdmCmd verb it sends and the reply it shows, in a temporary installation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/tempdir.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string out;
};

class AdmSession : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> server;

  void SetUp() override {
    fs::create_directories(dir.file("inst"));
    fs::create_directories(dir.file("log"));
    fs::create_directory_symlink(RVQ_TEST_NLS_DIR, dir.file("inst/en_US"));
    dir.write("rvq.opt", "* administrative client options\n");
    ASSERT_EQ(addAdmin("ADMIN1", "AdmPw9"), 0);
  }

  // rvqserver --add-admin, the password on its standard input.
  int addAdmin(const std::string& name, const std::string& password) {
    const std::string in = dir.write("pw", password + "\n");
    return testsupport::inChild([&] {
      const int fd = open(in.c_str(), O_RDONLY);
      dup2(fd, 0);
      std::string data = dir.file("srv");
      execl(RVQSERVER_PATH, RVQSERVER_PATH, "--data", data.c_str(), "--add-admin", name.c_str(),
            static_cast<char*>(nullptr));
      return 126;
    });
  }

  void start(const std::string& profile) {
    dir.write("profile", profile);
    server = std::make_unique<testsupport::ServerProcess>(
        RVQSERVER_PATH, dir,
        std::vector<std::string>{"--port", std::to_string(testsupport::freeOptionPort()),
                                 "--profile", dir.file("profile"), "--transcript",
                                 dir.file("transcript")});
    ASSERT_GT(server->port(), 0) << server->log();
    dir.write("inst/rvq.sys", "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\n"
                              "TCPPORT " + std::to_string(server->port()) + "\n");
  }

  Result run(const std::vector<std::string>& args) {
    std::vector<std::string> env = {"RVQ_DIR=" + dir.file("inst"),
                                    "RVQ_CONFIG=" + dir.file("rvq.opt"),
                                    "RVQ_LOG=" + dir.file("log"), "PWD=" + dir.path(), "LANG=C"};
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    Result r;
    testsupport::RunHow how;
    how.nullStdin = true;
    r.status = testsupport::runProgram(RVQADMC_PATH, args, env, dir.path(), &r.out, how);
    return r;
  }

  std::string transcript() const { return testsupport::readFile(dir.file("transcript")); }
};

TEST_F(AdmSession, SingleCommandSendsOneAdmCmdAndShowsTheTable) {
  ASSERT_NO_FATAL_FAILURE(start("name RVQTEST\nadmrespsize 7\n"));
  const Result r = run({"-id=admin1", "-pa=AdmPw9", "q", "status"});
  EXPECT_EQ(r.status, 0) << r.out << server->log();
  // 00 12 F0 A5, command at 0 of 8 bytes, implied commit, no confirmation.
  EXPECT_NE(transcript().find(" in 0xf0 18: 0012f0a50000000801007120737461747573\n"),
            std::string::npos)
      << transcript();
  EXPECT_NE(r.out.find("Server status\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Name" + std::string(6 + 5, ' ') + "Level" + std::string(5 + 5, ' ') +
                       "      Type\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("----------     ----------     ----------\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("RVQTEST        5.5.4.0"), std::string::npos) << r.out;
}

TEST_F(AdmSession, ExitCodeIsTheCommandsReturnCode) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> want;
  } const kCases[] = {
      {{"-id=admin1", "-pa=AdmPw9", "no", "such"}, 3, {"QBV2000E", "QBS8001E", "was 3."}},
      {{"-id=admin1", "-pa=wrong", "q", "status"}, 137, {"QBS8023E"}},
      {{"-id=nobody", "-pa=AdmPw9", "q", "status"}, 53, {"QBS8023E"}},
  };
  for (const auto& c : kCases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[2] << "\n" << r.out << server->log();
    for (const std::string& w : c.want) EXPECT_NE(r.out.find(w), std::string::npos) << r.out;
  }
  // The failed command was rolled back: ROLLBACK is the next AdmCmd.
  EXPECT_NE(transcript().find("524f4c4c4241434b"), std::string::npos);
}

}  // namespace
