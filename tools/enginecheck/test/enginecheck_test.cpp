// enginecheck as a user runs it: every malformed command line prints the
// usage and exits 12 before anything starts, and a shutdown signal ends a run
// whose server never answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/threadutil.h"

namespace {

namespace fs = std::filesystem;

std::string program() { return std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/enginecheck/enginecheck"; }
std::string serverProgram() {
  return std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/rvqserver/rvqserver";
}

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

// ---- A shutdown signal against a server that never answers ----

// A socket bound to port on the loopback address; -1 when the port is taken.
int bindLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// A port the client's TCPPORT takes (below 32768), bound for the caller
// (*fd) or free now (fd null); 0 when none was found.
int portBelow32768(int* fd = nullptr) {
  std::mt19937 pick(std::random_device{}());
  for (int i = 0; i < 500; ++i) {
    const int port = 20000 + static_cast<int>(pick() % 12000);
    const int s = bindLoopback(port);
    if (s < 0) continue;
    if (fd != nullptr)
      *fd = s;
    else
      close(s);
    return port;
  }
  return 0;
}

// A listening socket on the loopback address that accepts and never answers.
struct SilentListener {
  int fd = -1;
  int port = 0;
  SilentListener() {
    port = portBelow32768(&fd);
    if (fd >= 0 && listen(fd, 4) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~SilentListener() {
    if (conn_ >= 0) close(conn_);
    if (fd >= 0) close(fd);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  // Waits until a client connected and sent its first bytes: it then waits
  // for the answer. The connection stays open until the listener goes.
  bool clientWaits() {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return false;
    conn_ = accept(fd, nullptr, nullptr);
    pollfd q{conn_, POLLIN, 0};
    char c;
    return conn_ >= 0 && poll(&q, 1, 30000) == 1 && read(conn_, &c, 1) == 1;
  }

 private:
  int conn_ = -1;
};

// Whether a connection to port on the loopback address is established (the
// kernel completes it for a listener whose process is stopped).
bool connectedTo(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    const size_t colon = remote.find(':');
    if (state == "01" && colon != std::string::npos &&
        std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
      return true;
  }
  return false;
}

class EngineCheckSignal : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.file("inst"));
    fs::create_directories(dir_.file("log"));
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_TOOLS) + "/../common/nls/en_US",
                                 dir_.file("inst/en_US"));
    dir_.write("rvq.opt", "* enginecheck options\n");
  }
  void pointAt(int port) {
    dir_.write("inst/rvq.sys",
               "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\n"
               "TCPPORT " +
                   std::to_string(port) + "\nNODENAME SIGNODE\nPASSWORD signode1\n");
  }
  // Starts "enginecheck restore DIR/src/* DIR/dest/" with its output into a file.
  pid_t startRestore() {
    std::vector<std::string> env = {"RVQ_DIR=" + dir_.file("inst"),
                                    "RVQ_CONFIG=" + dir_.file("rvq.opt"),
                                    "RVQ_LOG=" + dir_.file("log"), "PWD=" + dir_.path()};
    for (const char* keep :
         {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    const std::string src = dir_.file("src/*"), dest = dir_.file("dest/");
    const std::string out = dir_.file("out");
    const std::string prog = program();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir(dir_.path().c_str()) != 0) _exit(125);
      std::vector<char*> argv = {const_cast<char*>(prog.c_str()), const_cast<char*>("restore"),
                                 const_cast<char*>(src.c_str()), const_cast<char*>(dest.c_str()),
                                 nullptr};
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(126);
    }
    return pid;
  }
  // Sends sig and waits up to 20 s for the end: the exit code (100 + the
  // signal that ended it, -1 after 20 s) and the milliseconds it took.
  int signalAndWait(pid_t pid, int sig, long long* ms) {
    const auto t0 = testsupport::Clock::now();
    kill(pid, sig);
    int status = 0;
    pid_t w = 0;
    while ((w = waitpid(pid, &status, WNOHANG)) == 0 && testsupport::msSince(t0) < 20000)
      usleep(5000);
    *ms = testsupport::msSince(t0);
    if (w != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }
  std::string output() const { return testsupport::readFile(dir_.file("out")); }

  testsupport::TempDir dir_;
};

// The signal ends the restore within 10 s with message 2820 and the return
// code it raised, whether the server process is stopped or only its socket
// is there.
TEST_F(EngineCheckSignal, ShutdownSignalEndsARestoreWhoseServerNeverAnswers) {
  struct Case {
    int sig;
    bool stoppedServer;  // else a listener that never answers
  };
  const Case kCases[] = {{SIGTERM, true}, {SIGINT, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.stoppedServer ? "stopped server" : "silent listener") + ", signal " +
                 std::to_string(c.sig));
    std::unique_ptr<testsupport::ServerProcess> server;
    std::unique_ptr<SilentListener> listener;
    int port = 0;
    if (c.stoppedServer) {
      ASSERT_EQ(
          testsupport::addServerNode(serverProgram(), dir_.file("srv"), "SIGNODE", "signode1"), 0);
      for (int tries = 0; tries < 5 && port == 0; ++tries) {
        const int want = portBelow32768();
        server = std::make_unique<testsupport::ServerProcess>(
            serverProgram(), dir_,
            std::vector<std::string>{"--port", std::to_string(want), "--address", "127.0.0.1"});
        port = server->port();
      }
      ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    } else {
      listener = std::make_unique<SilentListener>();
      ASSERT_GE(listener->fd, 0);
      port = listener->port;
    }
    ASSERT_GT(port, 0);
    pointAt(port);
    const pid_t pid = startRestore();
    ASSERT_GT(pid, 0);
    const bool waiting = c.stoppedServer
                             ? testsupport::waitUntil([port] { return connectedTo(port); })
                             : listener->clientWaits();
    if (!waiting) kill(pid, SIGKILL);
    ASSERT_TRUE(waiting) << output();
    long long ms = 0;
    const int rc = signalAndWait(pid, c.sig, &ms);
    EXPECT_EQ(rc, 12) << output();
    EXPECT_LT(ms, 10000);
    EXPECT_NE(output().find("QBS2820E The program was interrupted and ends.\n"), std::string::npos)
        << output();
    if (server) kill(server->pid(), SIGCONT);
  }
}

}  // namespace
