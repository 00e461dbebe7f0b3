// rvqswitch LOG COMMAND UID: runs a scheduled operating-system command as
// another user. Started by the scheduler (running as root) beside rvqc; takes
// on the user's groups, group and user id for good in a child, which runs
// "/bin/sh -c" COMMAND with its output appended to LOG. The exit status is
// the command's (128 and the signal's number when a signal ended it).
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kUsage = 2;
constexpr int kNoSwitch = 126;

int fail(const char* what) {
  fprintf(stderr, "rvqswitch: %s: %s\n", what, strerror(errno));
  return kNoSwitch;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: rvqswitch LOG COMMAND UID\n", stderr);
    return kUsage;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = strtoul(argv[3], &end, 10);
  if (errno != 0 || end == argv[3] || *end != '\0') {
    fputs("rvqswitch: the user id is not a number\n", stderr);
    return kUsage;
  }
  errno = 0;
  const passwd* pw = getpwuid(static_cast<uid_t>(uid));
  if (pw == nullptr) {
    if (errno == 0) errno = ENOENT;
    return fail("unknown user");
  }
  // The command's output reaches the log through a pipe: the log stays
  // root's, and the command never holds a descriptor of it.
  int pipeFds[2] = {-1, -1};
  const int log = argv[1][0] != '\0'
                      ? open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                      : -1;
  if (log >= 0 && pipe2(pipeFds, O_CLOEXEC) != 0) return fail("pipe");
  const gid_t gid = pw->pw_gid;
  const std::string name = pw->pw_name;
  const pid_t child = fork();
  if (child < 0) return fail("fork");
  if (child == 0) {
    if (initgroups(name.c_str(), gid) != 0) _exit(fail("initgroups"));
    if (setgid(gid) != 0) _exit(fail("setgid"));
    if (setuid(static_cast<uid_t>(uid)) != 0) _exit(fail("setuid"));
    // Root must not be regained: a switch that can be undone did not happen.
    if (uid != 0 && setuid(0) == 0) {
      errno = EPERM;
      _exit(fail("setuid"));
    }
    if (pipeFds[1] >= 0) {
      dup2(pipeFds[1], STDOUT_FILENO);
      dup2(pipeFds[1], STDERR_FILENO);
    }
    execl("/bin/sh", "sh", "-c", argv[2], static_cast<char*>(nullptr));
    _exit(fail("exec /bin/sh"));
  }
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  if (pipeFds[0] >= 0) {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(pipeFds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(log, buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
      }
    }
    close(pipeFds[0]);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return fail("waitpid");
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : kNoSwitch;
}
