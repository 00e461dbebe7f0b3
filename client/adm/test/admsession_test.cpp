// rvqadmc against the stand-in server: the administrator's sign-on, the
// AdmCmd verb it sends and the reply it shows, in a temporary installation.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/stat.h>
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
 public:
  testsupport::TempDir dir;

 protected:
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

  // rvqadmc with its standard input read from the text.
  Result runWithInput(const std::vector<std::string>& args, const std::string& input) {
    const std::string in = dir.write("stdin", input), out = dir.file("stdout");
    std::vector<std::string> env = {"RVQ_DIR=" + dir.file("inst"),
                                    "RVQ_CONFIG=" + dir.file("rvq.opt"),
                                    "RVQ_LOG=" + dir.file("log"), "LANG=C"};
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<std::string> argv = {RVQADMC_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r;
    r.status = testsupport::inChild([&] {
      const int i = open(in.c_str(), O_RDONLY);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(i, 0);
      dup2(o, 1);
      dup2(o, 2);
      if (chdir(dir.path().c_str()) != 0) return 125;
      std::vector<char*> a, e;
      for (std::string& x : argv) a.push_back(x.data());
      a.push_back(nullptr);
      for (std::string& x : env) e.push_back(x.data());
      e.push_back(nullptr);
      execve(a[0], a.data(), e.data());
      return 126;
    });
    r.out = testsupport::readFile(out);
    return r;
  }

  // The commands of the AdmCmd verbs the server received, in order, with
  // their confirmation byte as "1:" or "0:".
  std::vector<std::string> commandsSent() const {
    std::vector<std::string> out;
    const std::string t = transcript();
    const std::string mark = " in 0xf0 ";
    for (size_t at = t.find(mark); at != std::string::npos; at = t.find(mark, at + 1)) {
      const size_t hex = t.find(": ", at) + 2;
      const size_t end = t.find('\n', hex);
      const std::string h = t.substr(hex, end - hex);
      std::string text;
      for (size_t i = 20; i + 1 < h.size(); i += 2)
        text += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
      out.push_back(h.substr(18, 2) == "01" ? "1:" + text : "0:" + text);
    }
    return out;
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

// While rvqadmc waits for a reply (the server reads it from a pipe the test
// holds), neither its command line nor its environment shows the password:
// the re-executed program blanked the argument and wiped the hand-over
// variable where the environment keeps it.
TEST_F(AdmSession, RunningProgramShowsThePasswordNowhere) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const std::string fifo = dir.file("reply.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> env = {"RVQ_DIR=" + dir.file("inst"),
                                  "RVQ_CONFIG=" + dir.file("rvq.opt"),
                                  "RVQ_LOG=" + dir.file("log"), "LANG=C"};
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  std::vector<std::string> args = {RVQADMC_PATH, "-id=admin1", "-password=AdmPw9", "rvqtest",
                                   "reply", fifo};
  const std::string out = dir.file("out");
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int n = open("/dev/null", O_RDONLY);
    dup2(n, 0);
    dup2(o, 1);
    dup2(o, 2);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(126);
  }
  // The server opens the pipe once the command arrived; opening it for
  // writing waits for that.
  const int w = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  const std::string cmdline = testsupport::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string environ = testsupport::readFile("/proc/" + std::to_string(pid) + "/environ");
  const std::string end("\xFF\x00\x00\x00\x00\x00\x00", 7);
  ASSERT_EQ(write(w, end.data(), end.size()), static_cast<ssize_t>(end.size()));
  close(w);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::readFile(out);
  EXPECT_NE(cmdline.find("rvqtest"), std::string::npos) << "read too late: " << cmdline;
  EXPECT_EQ(cmdline.find("AdmPw9"), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find("-password" + std::string(7, ' ') + '\0'), std::string::npos)
      << "the argument keeps its place";
  EXPECT_EQ(environ.find("AdmPw9"), std::string::npos) << environ;
  EXPECT_EQ(environ.find("RVQADMC_PA_"), std::string::npos) << environ;
}

// Runs rvqadmc with args on a fresh pseudo-terminal, typing each key line
// once the program has written the prompt before it; what the terminal
// showed and the exit code. With background, the program runs in a process
// group that is not the terminal's foreground group.
Result onTerminal(AdmSession& t, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& keys,
                  bool background = false) {
  Result r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const std::string slaveName = ptsname(master);
  std::vector<std::string> env = {"RVQ_DIR=" + t.dir.file("inst"),
                                  "RVQ_CONFIG=" + t.dir.file("rvq.opt"),
                                  "RVQ_LOG=" + t.dir.file("log"), "LANG=C", "TERM=dumb"};
  for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  std::vector<std::string> argv = {RVQADMC_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int slave = open(slaveName.c_str(), O_RDWR);
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (background) {
      // A group of its own is not the terminal's foreground group.
      const pid_t inner = fork();
      if (inner != 0) {
        int st = 0;
        waitpid(inner, &st, 0);
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
      }
      setpgid(0, 0);
    }
    std::vector<char*> a, e;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (std::string& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    _exit(126);
  }
  size_t next = 0;
  char buf[512];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
    while (next < keys.size() && r.out.find(keys[next].first) != std::string::npos) {
      const std::string line = keys[next].second + "\r";
      if (write(master, line.data(), line.size()) < 0) break;
      r.out.clear();  // the next prompt is looked for in what follows
      ++next;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  return r;
}

TEST_F(AdmSession, LoginPromptsAskForWhatTheCommandLineLacks) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  // An empty name ends the sign-on with 940 (the shell sees its low byte).
  Result r = onTerminal(*this, {}, {{"administrator name:", ""}});
  EXPECT_EQ(r.status, 940 & 0xFF) << r.out;
  EXPECT_NE(r.out.find("QBS8023E"), std::string::npos) << r.out;
  // Name and password typed: the sign-on goes through; the password is not
  // echoed.
  r = onTerminal(*this, {},
                 {{"administrator name:", "admin1"}, {"password:", "AdmPw9"}, {"rvqadmc ", "quit"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("AdmPw9"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("QBS8023E"), std::string::npos) << r.out;
  // A name from the command line is not asked for.
  r = onTerminal(*this, {"-id=admin1"}, {{"password:", "AdmPw9"}, {"rvqadmc ", "quit"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("administrator name:"), std::string::npos) << r.out;
}

TEST_F(AdmSession, PasswordPromptInTheBackgroundEndsWith137) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const Result r = onTerminal(*this, {"-id=admin1"}, {}, true);
  EXPECT_EQ(r.status, 137) << r.out;
  EXPECT_EQ(r.out.find("password:"), std::string::npos) << r.out;
}

TEST_F(AdmSession, InteractiveCommandsRepeatRedirectAndAskToConfirm) {
  ASSERT_NO_FATAL_FAILURE(start(""));
  const Result r = runWithInput({"-id=admin1", "-pa=AdmPw9"},
                                "=\nq status\n=\nq status > out.txt\nq status \\> x\n"
                                "halt\nno\nquit\n");
  EXPECT_EQ(r.status, 3) << r.out;  // "q status > x" is no command the server knows
  const std::vector<std::string> want = {"1:q status", "1:q status", "1:q status",
                                         "1:q status > x", "1:ROLLBACK", "1:halt"};
  EXPECT_EQ(commandsSent(), want) << r.out;
  const std::string redirected = testsupport::readFile(dir.file("out.txt"));
  EXPECT_NE(redirected.find("Server status"), std::string::npos) << redirected;
  EXPECT_NE(r.out.find("Output of the command goes to out.txt"), std::string::npos) << r.out;
  // The server still runs: the answer was no.
  const int fd = server->connectClient();
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

}  // namespace
