// rvqadmc run as an administrator runs it, in a temporary installation
// directory: the command line's refusals and the start-up failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string out;
};

class Rvqadmc : public ::testing::Test {
 protected:
  testsupport::TempDir dir;

  void SetUp() override {
    fs::create_directories(dir.file("inst"));
    fs::create_directories(dir.file("log"));
    fs::create_directory_symlink(RVQ_TEST_NLS_DIR, dir.file("inst/en_US"));
    dir.write("rvq.opt", "* administrative client options\n");
    dir.write("inst/rvq.sys",
              "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\n"
              "TCPPORT 1\nNODENAME ADMNODE\n");
  }

  std::vector<std::string> environment(const std::string& config) const {
    std::vector<std::string> env = {"RVQ_DIR=" + dir.file("inst"), "RVQ_CONFIG=" + config,
                                    "RVQ_LOG=" + dir.file("log"), "PWD=" + dir.path(),
                                    "LANG=C"};
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    return env;
  }

  Result run(const std::vector<std::string>& args, std::string config = "") {
    if (config.empty()) config = dir.file("rvq.opt");
    Result r;
    testsupport::RunHow how;
    how.nullStdin = true;
    r.status = testsupport::runProgram(RVQADMC_PATH, args, environment(config), dir.path(),
                                       &r.out, how);
    return r;
  }
};

// Each refused argument is reported, every argument is still examined, and
// the program ends with -1 before any session.
TEST_F(Rvqadmc, RefusedArgumentsAreEachReported) {
  const std::string tooLong = "-" + std::string(1500, 'x');
  const std::string longWord(1495, 'w');
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } const kCases[] = {
      {{"-DISPLAYMODE=wide"}, {"QBS8017E Option 1 is not valid: DISPLAYMODE=wide"}},
      {{"-id=a", "-pa=b", "-TCPSERVERADDRESS=h", "q"},
       {"QBS8017E Option 3 is not valid: TCPSERVERADDRESS=h"}},
      {{"-TCPPORT=1500", "-LANGUAGE=en_US"},
       {"QBS8017E Option 1 is not valid: TCPPORT=1500",
        "QBS8017E Option 2 is not valid: LANGUAGE=en_US"}},
      {{"-NOSUCHOPTION"}, {"QBS8017E Option 1 is not valid: NOSUCHOPTION"}},
      // -P is no abbreviation of PASSWORD: it goes to the client options,
      // and the command then lacks a password.
      {{"-id=a", "-P=x", "q", "status"}, {"QBS8017E Option 2 is not valid: P=x", "QBS8019E"}},
      {{"-pa=b", "q"}, {"QBS8019E"}},
      // Options after the first command word belong to the command.
      {{"q", "-id=a", "-pa=b"}, {"QBS8019E"}},
      {{"-id=a", "-pa=b", "-CONSOLEMODE", "q", "status"}, {"QBS8018E"}},
      {{"-id=a", "-pa=b", "-MOUNTMODE", "q"}, {"QBS8036E"}},
      {{tooLong}, {"QBS8016E Argument 1 is too long: -" + std::string(1498, 'x') + "\n"}},
      {{"-id=a", "-pa=b", "q", longWord, "status"}, {"QBS8028E The command is longer than 1500"}},
  };
  for (const Case& c : kCases) {
    const Result r = run(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a.substr(0, 40) + " ";
    EXPECT_EQ(r.status, 255) << shown << "\n" << r.out;
    for (const std::string& w : c.want)
      EXPECT_NE(r.out.find(w), std::string::npos) << shown << " lacks " << w << "\n" << r.out;
  }
}

// Accepted command lines get past the parse to the sign-on, which finds no
// server here.
TEST_F(Rvqadmc, AcceptedCommandLinesReachTheSignOn) {
  const std::vector<std::vector<std::string>> kLines = {
      {"-id=a", "-PAS=x", "q", "status"},
      {"-id=a", "-pa=x", "-DISPLAYMODE=list", "-DATAONLY=n", "-OUTFILE", "q"},
      {"-id=a", "-pa=x", "-DATAONLY=y", "-NOCONFIRM", "-ITEMCOMMIT", "macro", "my", "file"},
  };
  for (const auto& args : kLines) {
    const Result r = run(args);
    EXPECT_NE(r.status, 255) << args[2] << "\n" << r.out;
    for (const char* refused : {"QBS8016E", "QBS8017E", "QBS8018E", "QBS8019E", "QBS8028E",
                                "QBS8036E"})
      EXPECT_EQ(r.out.find(refused), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QBS8023E"), std::string::npos) << r.out;
  }
}

TEST_F(Rvqadmc, EchoShowsTheCommandWithTheMacroFileQuoted) {
  const Result r = run({"-id=a", "-pa=x", "-ECHO", "macro", "my", "file"});
  EXPECT_NE(r.out.find("Session mode: single command"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Command: macro \"my\" file\n"), std::string::npos) << r.out;
}

TEST_F(Rvqadmc, OutputFileThatCannotBeOpenedEndsASingleCommand) {
  const Result r = run({"-id=a", "-pa=x", "-OUTFILE=" + dir.file("no/such/dir/out"), "q"});
  EXPECT_EQ(r.status, 8) << r.out;
  EXPECT_NE(r.out.find("QBS8020E"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("QBS8021E"), std::string::npos) << r.out;
}

TEST_F(Rvqadmc, MissingOptionsFileIsNamed) {
  const std::string missing = dir.file("none.opt");
  const Result r = run({"-id=a", "-pa=x", "q"}, missing);
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("Option file \"" + missing + "\" not found (RC = 406)\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
