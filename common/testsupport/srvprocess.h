// The stand-in server as a child process on a free port, for tests and
// benchmarks that open real connections to it, and a watchdog that ends a
// socket a test waits on without limit, so that a silent peer fails the test
// instead of hanging it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/tempdir.h"

namespace testsupport {

// Runs program (rvqserver) with --port 0 --data DIR/srv and extra; port() is
// the port it announced, 0 when it did not start.
class ServerProcess {
 public:
  ServerProcess(const std::string& program, const TempDir& dir, std::vector<std::string> extra) {
    logPath_ = dir.file("server.log");
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args = {program, "--port", "0", "--data", dir.file("srv")};
    args.insert(args.end(), extra.begin(), extra.end());
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out[1], 1);
      dup2(log, 2);
      close(out[0]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(126);
    }
    close(out[1]);
    // "rvqserver: listening on ADDRESS port N\n"
    std::string line;
    char c;
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      if (line.size() >= 200 || poll(&p, 1, 20000) != 1 || read(out[0], &c, 1) != 1 || c == '\n')
        break;
      line += c;
    }
    close(out[0]);
    size_t sp = line.rfind(' ');
    if (line.rfind("rvqserver: listening on ", 0) == 0 && sp != std::string::npos)
      port_ = atoi(line.c_str() + sp + 1);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  std::string log() const { return readFile(logPath_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string logPath_;
};

// Until disarmed or destroyed, shuts the socket *fd down after limit, which
// makes a read blocked on it return; fired() tells whether it had to.
class SocketWatchdog {
 public:
  explicit SocketWatchdog(const int* fd, std::chrono::milliseconds limit = std::chrono::seconds(20))
      : thread_([this, fd, limit] {
          std::unique_lock<std::mutex> lock(m_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            if (*fd >= 0) shutdown(*fd, SHUT_RDWR);
          }
        }) {}
  ~SocketWatchdog() { disarm(); }
  SocketWatchdog(const SocketWatchdog&) = delete;
  SocketWatchdog& operator=(const SocketWatchdog&) = delete;

  void disarm() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace testsupport
