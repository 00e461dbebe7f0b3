// Runs a piece of a test in a forked child process: for behaviour that needs
// a process of its own (ids, signals, exit codes, process-wide state).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/testsupport/spawn.h"
#include "common/testsupport/usercopy.h"

namespace testsupport {

// Runs body in a forked child and returns its exit code; 100 + the signal
// number when a signal ended it; -1 when the fork or the wait fails. Output
// buffered in the parent is flushed first so that the child does not repeat it.
template <class F>
int inChild(F body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
  return -1;
}

// In a child process: a mount namespace of its own, so that what it mounts
// next is seen by it and the programs it starts alone, and goes with them.
// false when the process may not have one (it needs CAP_SYS_ADMIN).
inline bool privateMountNamespace() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A fresh tmpfs of 1 MiB mounted on path, made here when missing: false when
// it cannot be (outside a private mount namespace, mount it nowhere).
inline bool mountSmallTmpfs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && mkdir(path.c_str(), 0755) != 0) return false;
  return mount("rvqtest", path.c_str(), "tmpfs", 0, "size=1m") == 0;
}

// In a private mount namespace: a fresh tmpfs on /tmp, with every directory
// of keep that lay below the old /tmp bound back at its own path, so that a
// checkout or build tree under /tmp stays reachable to the programs a test
// starts from it. false when a mount fails.
inline bool freshTmpKeeping(const std::vector<std::string>& keep) {
  // The old /tmp, still reachable through this descriptor once it is hidden.
  int old = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (old < 0) return false;
  bool ok = mount("rvqtest", "/tmp", "tmpfs", 0, "size=16m") == 0;
  for (const std::string& path : keep) {
    if (!ok || path.compare(0, 5, "/tmp/") != 0) continue;
    // The top directory below /tmp: what lies beside it is not the test's.
    const std::string top = path.substr(5, path.find('/', 5) - 5);
    if (top.empty()) continue;
    const std::string at = "/tmp/" + top;
    struct stat st;
    if (stat(at.c_str(), &st) == 0) continue;  // bound already
    const std::string from = "/proc/self/fd/" + std::to_string(old) + "/" + top;
    ok = mkdir(at.c_str(), 0755) == 0 && mount(from.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
  }
  close(old);
  return ok;
}

// Why a test that needs privateMountNamespace is skipped without it.
constexpr const char* kNoMountNamespace =
    "no private mount namespace with a tmpfs here (needs CAP_SYS_ADMIN)";

// How runProgram starts the program: its standard input (the parent's, or
// /dev/null, as for an unattended run) and the user it runs as (0: the
// parent's own ids; else that uid, with the group of the same number and no
// supplementary groups, through UserCopy::start: from a copy when the
// program lies in the build tree, with the links of its installation
// directory, RVQ_DIR, that lead there led to copies).
struct RunHow {
  bool nullStdin = false;
  uid_t uid = 0;
};

// Runs program with args (argv[0] is the program) and exactly the environment
// env ("NAME=value" entries) in directory dir; output gets its standard output
// and error. Returns the exit code as inChild does (125: the child could not
// set up, 124: it could not take the user's ids, 126: the program could not
// be run). Under the caller's own ids it is spawned, not forked, so that it
// starts whatever the caller has mapped.
inline int runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& dir,
                      std::string* output, const RunHow& how = {}) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  SpawnHow spawn;
  spawn.fd[1] = fds[1];
  spawn.fd[2] = fds[1];
  if (how.nullStdin) spawn.path[0] = "/dev/null";
  spawn.dir = dir;
  pid_t pid = -1;
  if (how.uid == 0) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    spawn.env = &env;
    pid = spawnProgram(all, spawn);
  } else {
    UserCopy& copy = UserCopy::shared();
    pid = copy.installation(env) ? copy.start(how.uid, program, args, env, spawn) : -1;
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 126 : 125;
  }
  return collectProgram(pid, fds[0], output);
}

}  // namespace testsupport
