// The acceptor daemon as a user runs it, for its tests and benchmark: a
// temporary installation directory holding a copy of rvqcad (its children
// come from its own directory), stand-in rvqagent and rvqc scripts and the
// built catalogue, the options files, and the daemon started in the
// background with its output in a file. Every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/usercopy.h"

namespace cadtest {

// The stand-in agent: records its pid, arguments, RVQ_LOG and parent beside the
// installation directory, then answers on the start pipe as agent.mode
// says (empty: the version line and the port in agent.port, 1501 by
// default) and stays while the daemon runs ("exit": answers and ends;
// "bare": the port line without its line end, then the pipe closed).
constexpr const char* kAgentStub = R"SH(#!/bin/sh
top=$(dirname "$0")/..
echo $$ >> "$top/agent.pids"
printf '%s|' "$@" > "$top/agent.args"
printf '%s' "$RVQ_LOG" > "$top/agent.env"
echo $PPID > "$top/agent.ppid"
port=$(cat "$top/agent.port" 2>/dev/null || echo 1501)
sleep 0.3
case "$(cat "$top/agent.mode" 2>/dev/null)" in
  fail) exit 3 ;;
  level) printf '5541 \n%s\n' "$port" > /proc/self/fd/$1 ;;
  exit) printf '5540 \n%s\n' "$port" > /proc/self/fd/$1; exit 0 ;;
  bare) printf '5540 \n%s' "$port" > /proc/self/fd/$1; eval "exec $1>&-" ;;
  *) printf '5540 \n%s\n' "$port" > /proc/self/fd/$1 ;;
esac
while kill -0 $PPID 2>/dev/null; do sleep 0.1; done
)SH";

// The stand-in scheduler: records its arguments and the daemon's form of the
// timer file (and its mode), then writes the report in sched.report (a line
// per run is taken in turn, the last one again after them: "-" leaves the
// file as it is) in its place; sched.runs counts the runs that are done.
constexpr const char* kSchedStub = R"SH(#!/bin/sh
top=$(dirname "$0")/..
n=$(( $(cat "$top/sched.runs" 2>/dev/null || echo 0) + 1 ))
printf '%s|' "$@" > "$top/sched.args.$n"
cat "$2" > "$top/sched.form.$n"
stat -c %a "$2" > "$top/sched.mode.$n"
report=$(sed -n "${n}p" "$top/sched.report" 2>/dev/null)
[ -z "$report" ] && report=$(tail -n 1 "$top/sched.report" 2>/dev/null)
[ "$report" != "-" ] && printf "$report" > "$2"
echo $n > "$top/sched.runs"
)SH";

inline bool writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  fputs(text.c_str(), f);
  fclose(f);
  return chmod(path.c_str(), mode) == 0;
}

class CadRun {
 public:
  // daemon: the built rvqcad; nls: the built catalogue's directory.
  CadRun(const std::string& daemon, const std::string& nls) {
    namespace fs = std::filesystem;
    chmod(dir.path().c_str(), 0755);
    mkdir(dir.file("inst").c_str(), 0755);
    mkdir(dir.file("log").c_str(), 0777);
    chmod(dir.file("log").c_str(), 0777);
    symlink(nls.c_str(), dir.file("inst/en_US").c_str());
    fs::copy_file(daemon, dir.file("inst/rvqcad"));
    writeFile(dir.file("inst/rvqagent"), kAgentStub, 0755);
    writeFile(dir.file("inst/rvqc"), kSchedStub, 0755);
    sys("");
    options("");
  }
  ~CadRun() { stop(); }

  // The system options file: a local server, then extra lines.
  void sys(const std::string& extra, int serverPort = 1, const char* node = "CADNODE") {
    dir.write("inst/rvq.sys", "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\n"
                              "TCPPORT " + std::to_string(serverPort) + "\nNODENAME " + node +
                                  "\n" + extra);
  }
  // The client options file: TESTFLAGS and the option lines.
  void options(const std::string& lines) { dir.write("rvq.opt", "* test run\n" + lines); }

  std::vector<std::string> env(const std::vector<std::string>& extra) const {
    std::vector<std::string> e = {"RVQ_DIR=" + dir.file("inst"), "RVQ_CONFIG=" + dir.file("rvq.opt"),
                                  "RVQ_LOG=" + dir.file("log"), "LANG=C", "RVQCAD_TEST_SECOND_MS=5"};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = getenv(name)) e.push_back(std::string(name) + "=" + v);
    return testsupport::mergedEnv(e, extra);
  }

  // Starts the daemon with its output in out.txt; uid other than 0 runs it
  // as that user.
  bool start(const std::vector<std::string>& extraEnv = {}, uid_t uid = 0) {
    const std::vector<std::string> e = env(extraEnv);
    const std::string prog = dir.file("inst/rvqcad");
    if (uid != 0) {
      // The ordinary user reaches the libraries and the catalogue in a copy.
      testsupport::UserCopy& copy = testsupport::UserCopy::shared();
      const int out =
          open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (out < 0 || !copy.installation(e)) {
        if (out >= 0) close(out);
        return false;
      }
      testsupport::SpawnHow how;
      how.path[0] = "/dev/null";
      how.fd[1] = out;
      how.fd[2] = out;
      how.dir = dir.path();
      pid_ = copy.start(uid, prog, {}, e, how);
      close(out);
      return pid_ > 0;
    }
    fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      FILE* out = fopen(dir.file("out.txt").c_str(), "w");
      if (out == nullptr) _exit(125);
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      if (chdir(dir.path().c_str()) != 0) _exit(125);
      std::vector<char*> envp;
      for (const std::string& s : e) envp.push_back(const_cast<char*>(s.c_str()));
      envp.push_back(nullptr);
      execle(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr), envp.data());
      _exit(126);
    }
    return true;
  }

  std::string output() const { return testsupport::readFile(dir.file("out.txt")); }
  std::string errorLog() const { return testsupport::readFile(dir.file("log/rvqerror.log")); }

  // Waits until the output matches re (up to ms); the first match's group 1
  // (or the whole match) in *got.
  bool waitFor(const std::string& re, std::string* got = nullptr, int ms = 20000) const {
    const std::regex r(re);
    for (int waited = 0; waited < ms; waited += 20) {
      std::smatch m;
      const std::string out = output();
      if (std::regex_search(out, m, r)) {
        if (got != nullptr) *got = m.size() > 1 ? m[1].str() : m[0].str();
        return true;
      }
      if (exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The port of message 3000 for label ("TCP/IP", "HTTP v6", ...), 0 when
  // it did not appear.
  int port(const std::string& label) const {
    std::string p;
    return waitFor("QBS3000I " + std::regex_replace(label, std::regex("/"), "\\/") +
                       " communications are ready on port ([0-9]+)",
                   &p)
               ? std::stoi(p)
               : 0;
  }

  bool exited() const {
    if (pid_ <= 0) return true;
    if (status_ >= 0) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_ >= 0;
  }
  // Waits for the end (up to ms): the exit code, 100 + signal, -1 still running.
  int wait(int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 20) {
      if (exited()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited()) return -1;
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return 100 + WTERMSIG(status_);
  }
  // SIGTERM and the exit code; a daemon that does not end is killed (-1).
  int stop() {
    if (pid_ <= 0) return -1;
    if (!exited()) kill(pid_, SIGTERM);
    int rc = wait();
    if (rc == -1) {
      kill(pid_, SIGKILL);
      wait();
    }
    pid_ = 0;
    return rc;
  }
  pid_t pid() const { return pid_; }

  testsupport::TempDir dir;

 private:
  pid_t pid_ = 0;
  mutable int status_ = -1;
};

// The stand-in scheduler's runs that are done, and a wait (up to ms) for n.
inline int runs(const CadRun& run) {
  const std::string n = testsupport::readFile(run.dir.file("sched.runs"));
  return n.empty() ? 0 : std::stoi(n);
}
inline bool waitRuns(const CadRun& run, int n, int ms = 20000) {
  for (int waited = 0; waited < ms && runs(run) < n; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return runs(run) >= n;
}

// A connection to 127.0.0.1:port (or ::1 when v6); -1 on failure.
inline int connectTo(int port, bool v6 = false) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<unsigned short>(port));
    a.sin6_addr = in6addr_loopback;
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes or ms pass; the bytes read.
inline std::vector<unsigned char> readAll(int fd, int ms = 20000) {
  std::vector<unsigned char> got;
  unsigned char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// diRequestConnection: the extended header and 18 bytes of fixed part.
inline std::vector<unsigned char> connectionRequest() {
  std::vector<unsigned char> v = {0x00, 0x00, 0x08, 0xA5, 0x00, 0x01, 0x02, 0x00,
                                  0x00, 0x00, 0x00, 0x1E, 0x00, 0x01};
  v.resize(30, 0);
  return v;
}

// CSSchedPing with the node name's bytes.
inline std::vector<unsigned char> schedPing(const std::vector<unsigned char>& name) {
  const size_t total = 8 + name.size();
  std::vector<unsigned char> v = {static_cast<unsigned char>(total >> 8),
                                  static_cast<unsigned char>(total & 0xFF), 0x26, 0xA5, 0, 0,
                                  static_cast<unsigned char>(name.size() >> 8),
                                  static_cast<unsigned char>(name.size() & 0xFF)};
  v.insert(v.end(), name.begin(), name.end());
  return v;
}

// Sends bytes on a new connection and reads the answer until the daemon closes.
inline std::vector<unsigned char> exchange(int port, const std::vector<unsigned char>& bytes,
                                           bool v6 = false) {
  int fd = connectTo(port, v6);
  if (fd < 0) return {};
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return {};
  }
  std::vector<unsigned char> got = readAll(fd);
  close(fd);
  return got;
}

}  // namespace cadtest
