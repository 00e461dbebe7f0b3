// The controlling terminal's mode.
#include "common/unx/psterm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

const char kTerminal[] = "/dev/tty";

int openTerminal() {
  int fd;
  do {
    // O_NOCTTY keeps the open from giving the process a controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of programs it starts.
    fd = open(kTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int psTermGetMode(psTermMode_t* out) {
  if (out == nullptr) return -1;
  int fd = openTerminal();
  if (fd < 0) return -1;
  int rc = psTermGetModeOf(fd, out);
  close(fd);
  return rc;
}

int psTermSetMode(const psTermMode_t* saved) {
  if (saved == nullptr) return -1;
  int fd = openTerminal();
  if (fd < 0) return -1;
  int rc;
  // A failed tcgetpgrp gives -1, which matches no group, so that case also returns 1 with the mode
  // untouched.
  if (tcgetpgrp(fd) != getpgrp()) {
    rc = 1;
  } else {
    rc = psTermSetModeOf(fd, saved);
  }
  close(fd);
  return rc;
}

int psTermGetModeOf(int fd, psTermMode_t* out) {
  if (out == nullptr) return -1;
  return tcgetattr(fd, &out->mode) == 0 ? 0 : -1;
}

int psTermSetModeOf(int fd, const psTermMode_t* mode) {
  if (mode == nullptr) return -1;
  int rc;
  do {
    // TCSANOW applies the mode at once, without waiting for pending output or discarding typed
    // input.
    rc = tcsetattr(fd, TCSANOW, &mode->mode);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -1;
}
