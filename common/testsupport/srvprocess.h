// The stand-in server as a child process on free ports in a temporary data
// directory, for tests and benchmarks that open real connections to it, and a
// watchdog that ends a socket a test waits on without limit. Every wait on
// the server is bounded, so that a silent peer fails the test instead of
// hanging it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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

#include "common/testsupport/spawn.h"
#include "common/testsupport/tempdir.h"

namespace testsupport {

constexpr int kWatchdogMs = 20000;

// Reads exactly len bytes: 0; 1 when the peer ended first; -1 on an error or
// when the watchdog ran out.
inline int readWithWatchdog(int fd, unsigned char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWatchdogMs) != 1) return -1;
    ssize_t n = read(fd, buf + got, len - got);
    if (n == 0) return 1;
    if (n < 0) return -1;
    got += static_cast<size_t>(n);
  }
  return 0;
}

// Runs program (rvqserver) with --port 0 --data DIR/srv and extra; port() is
// the port it announced, 0 when it did not start; shmPort() likewise for the
// shared-memory port when extra has --shm-port.
class ServerProcess {
 public:
  ServerProcess(const std::string& program, const TempDir& dir, std::vector<std::string> extra) {
    bool withShm = false;
    for (const std::string& a : extra) withShm = withShm || a == "--shm-port";
    logPath_ = dir.file("server.log");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {program, "--port", "0", "--data", dir.file("srv")};
    args.insert(args.end(), extra.begin(), extra.end());
    SpawnHow how;
    how.fd[1] = out[1];
    how.path[2] = logPath_;
    pid_ = spawnProgram(args, how);
    close(out[1]);
    // "rvqserver: listening on ADDRESS port N\n", then with a shared-memory
    // port "rvqserver: shared memory on ADDRESS port N\n".
    port_ = announcedPort(out[0], "rvqserver: listening on ");
    if (withShm) shmPort_ = announcedPort(out[0], "rvqserver: shared memory on ");
    close(out[0]);
  }
  ~ServerProcess() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  int shmPort() const { return shmPort_; }
  pid_t pid() const { return pid_; }
  std::string log() const { return readFile(logPath_); }

  // A connection to port on the loopback address, or to the verb port when
  // port is 0; -1 when it fails.
  int connectClient(int port = 0) const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port != 0 ? port : port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // Sends SIGTERM and gives the exit code (100 + the signal when one ended it).
  int terminate() {
    kill(pid_, SIGTERM);
    int status = 0;
    waited_ = waitpid(pid_, &status, 0) == pid_;
    if (!waited_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }

 private:
  // The port at the end of the next line, when it starts with prefix; else 0.
  static int announcedPort(int fd, const char* prefix) {
    std::string line;
    unsigned char c;
    while (line.size() < 200 && readWithWatchdog(fd, &c, 1) == 0 && c != '\n') line += c;
    size_t sp = line.rfind(' ');
    if (line.rfind(prefix, 0) != 0 || sp == std::string::npos) return 0;
    return atoi(line.c_str() + sp + 1);
  }

  pid_t pid_ = -1;
  int port_ = 0;
  int shmPort_ = 0;
  bool waited_ = false;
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
