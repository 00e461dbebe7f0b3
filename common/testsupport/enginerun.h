// A user's setting for the programs' tests: the stand-in server on a port
// of its own in a temporary directory, an installation directory with the
// built catalogue, the options files naming the server, and a program run
// against them as a user runs it (its output and exit code).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/usercopy.h"

namespace testsupport {

// A loopback port that the client's TCPPORT option takes (up to 32767,
// below the ephemeral ones --port 0 would give) and that is free just now;
// 0 when none is found.
inline int freeOptionPort() {
  static unsigned turn = 0;
  for (int i = 0; i < 400; ++i, ++turn) {
    const int port = 20000 + static_cast<int>((static_cast<unsigned>(getpid()) * 31u +
                                               turn * 7919u) % 12000u);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    if (free) return port;
  }
  return 0;
}

// The stand-in server on a port the client's TCPPORT takes, with the profile
// file dir.file("profile") and the further arguments more. The port is free
// when looked at; another process may take it before the server does, so up
// to five tries. The result's port() is 0 or less when none worked.
inline std::unique_ptr<ServerProcess> startServerOnOptionPort(
    const std::string& program, const TempDir& dir, const std::vector<std::string>& more = {}) {
  std::unique_ptr<ServerProcess> server;
  for (int attempt = 0; attempt < 5 && (!server || server->port() <= 0); ++attempt) {
    std::vector<std::string> args{"--port", std::to_string(freeOptionPort())};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--profile", dir.file("profile")});
    server = std::make_unique<ServerProcess>(program, dir, args);
  }
  return server;
}

// The no-query restore is the road of a server that offers it.
inline std::string noQueryProfile() { return "funcmap " + funcMapHex({6}) + "\n"; }

class EngineRun {
 public:
  // program: the program the runs start; server: rvqserver; nlsDir: the
  // built catalogue's directory.
  EngineRun(std::string program, std::string server, std::string nlsDir)
      : program_(std::move(program)), serverProgram_(std::move(server)), nls_(std::move(nlsDir)) {}

  // Starts the server with profile and writes the options files (the client
  // options file without option lines); false when the server does not run.
  // With transcript the server records its verbs in dir.file("transcript").
  bool start(const std::string& profile, const char* node = "CHECKNODE",
             const char* password = "checkpw1", bool transcript = false) {
    if (addServerNode(serverProgram_, dir.file("srv"), node, password) != 0) return false;
    dir.write("profile", profile);
    std::vector<std::string> more{"--address", "127.0.0.1"};
    if (transcript) more.insert(more.end(), {"--transcript", dir.file("transcript")});
    server = startServerOnOptionPort(serverProgram_, dir, more);
    if (!server || server->port() <= 0) return false;
    if (mkdir(dir.file("inst").c_str(), 0755) != 0 || mkdir(dir.file("log").c_str(), 0755) != 0 ||
        symlink(nls_.c_str(), dir.file("inst/en_US").c_str()) != 0)
      return false;
    dir.write("inst/rvq.sys", "SERVERNAME local\nCOMMMETHOD TCPIP\nTCPSERVERADDRESS 127.0.0.1\n"
                              "TCPPORT " + std::to_string(server->port()) + "\nNODENAME " + node +
                                  "\nPASSWORD " + password + "\n");
    options("");
    return true;
  }
  // The client options file: its option lines.
  void options(const std::string& lines) { dir.write("rvq.opt", "* test run\n" + lines); }
  // The program with args in the temporary directory: its exit code, and
  // what it printed in *out. The search path and the checkers' settings go
  // with it. Its standard input is the null device, so that a question it
  // asks never waits on whoever started the tests; keepStdin passes the
  // test's own standard input on (a test that answers it).
  int run(const std::vector<std::string>& args, std::string* out, bool keepStdin = false) const {
    RunHow how;
    how.nullStdin = !keepStdin;
    return runProgram(program_, args, env(), dir.path(), out, how);
  }
  // The program with args as the ordinary user uid, standard input the null
  // device, the run's directory searchable and its log directory writable
  // by the user (runProgram gives the user a copy of what the build tree
  // holds). Returns as run().
  int runAs(uid_t uid, const std::vector<std::string>& args, std::string* out) {
    if (chmod(dir.path().c_str(), 0755) != 0 || chmod(dir.file("log").c_str(), 0777) != 0)
      return -1;
    RunHow how;
    how.nullStdin = true;
    how.uid = uid;
    return runProgram(program_, args, env(), dir.path(), out, how);
  }
  // The environment of a run, for a test that starts the program itself.
  std::vector<std::string> env() const {
    std::vector<std::string> e = {"RVQ_DIR=" + dir.file("inst"),
                                  "RVQ_CONFIG=" + dir.file("rvq.opt"),
                                  "RVQ_LOG=" + dir.file("log"), "PWD=" + dir.path(), "LANG=C"};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = getenv(name)) e.push_back(std::string(name) + "=" + v);
    return e;
  }
  std::string errorLog() const { return readFile(dir.file("log/rvqerror.log")); }
  std::string serverLog() const { return server ? server->log() : "no server"; }

  TempDir dir;
  std::unique_ptr<ServerProcess> server;

 private:
  std::string program_, serverProgram_, nls_;
};

}  // namespace testsupport
