// Starts another program for a test or a benchmark with posix_spawn. Unlike
// fork, the child never takes a copy of the caller's address space, so a
// process that has reserved more memory than the machine holds (a benchmark
// with thousands of sessions, each with its verb buffer) can still start one;
// a fork there is refused by the kernel's commit check. Header only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// How the child starts. Its standard input, output and error (0, 1, 2): a
// descriptor of the caller's when fd[i] >= 0, else the file path[i] when it
// is not empty (input read-only; output and error created or truncated,
// 0600), else the caller's own. Pass descriptors the child must not keep
// with O_CLOEXEC (pipe2): nothing else is closed for it.
struct SpawnHow {
  int fd[3] = {-1, -1, -1};
  std::string path[3];
  int keep = -1;                                  // a descriptor the child keeps, cloexec or not
  bool searchPath = false;                        // argv[0] is looked up on PATH
  const std::vector<std::string>* env = nullptr;  // exactly these "NAME=value"; else the caller's
  std::string dir;                                // the child's directory; else the caller's
};

// Starts argv (argv[0] the program): the child's pid, -1 when it could not be
// set up or the program could not be run (errno then says why). As after a
// fork and exec, the child keeps the calling thread's signal mask and the
// signals the caller ignores.
inline pid_t spawnProgram(const std::vector<std::string>& argv, const SpawnHow& how = {}) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  int rc = 0;
  for (int i = 0; i < 3 && rc == 0; ++i) {
    if (how.fd[i] >= 0)
      rc = posix_spawn_file_actions_adddup2(&actions, how.fd[i], i);
    else if (!how.path[i].empty())
      rc = posix_spawn_file_actions_addopen(&actions, i, how.path[i].c_str(),
                                            i == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // A descriptor duplicated onto itself loses its close-on-exec flag.
  if (rc == 0 && how.keep >= 0) rc = posix_spawn_file_actions_adddup2(&actions, how.keep, how.keep);
  if (rc == 0 && !how.dir.empty())
    rc = posix_spawn_file_actions_addchdir_np(&actions, how.dir.c_str());

  pid_t pid = -1;
  if (rc == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (how.env != nullptr) {
      for (const std::string& e : *how.env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
    }
    char** const envv = how.env != nullptr ? envp.data() : environ;
    rc = how.searchPath ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envv)
                        : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envv);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// Waits for pid: its exit code, 100 + the signal number when a signal ended
// it, -1 when there is no such child. use, when given, gets its processor
// times.
inline int waitProgram(pid_t pid, rusage* use = nullptr) {
  if (pid <= 0) return -1;
  int status = 0;
  pid_t got;
  do {
    got = use != nullptr ? wait4(pid, &status, 0, use) : waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
  return -1;
}

// Reads fd to its end into *out (when given), closes it and waits for pid:
// the exit code as waitProgram gives it.
inline int collectProgram(pid_t pid, int fd, std::string* out) {
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0 && out != nullptr) out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return waitProgram(pid);
}

// The environment base ("NAME=value" entries) changed by extra: "NAME=value"
// replaces NAME or adds it, "-NAME" leaves NAME out.
inline std::vector<std::string> mergedEnv(std::vector<std::string> e,
                                          const std::vector<std::string>& extra) {
  for (const std::string& x : extra) {
    if (!x.empty() && x[0] == '-') {
      const std::string key = x.substr(1) + "=";
      for (auto it = e.begin(); it != e.end();)
        it = it->compare(0, key.size(), key) == 0 ? e.erase(it) : it + 1;
      continue;
    }
    const std::string key = x.substr(0, x.find('=') + 1);
    bool replaced = false;
    for (std::string& have : e)
      if (have.compare(0, key.size(), key) == 0) have = x, replaced = true;
    if (!replaced) e.push_back(x);
  }
  return e;
}

}  // namespace testsupport
