// Runs a piece of a test in a forked child process: for behaviour that needs
// a process of its own (ids, signals, exit codes, process-wide state).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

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

}  // namespace testsupport
