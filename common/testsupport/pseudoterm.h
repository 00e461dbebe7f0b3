// Helpers of tests that need a terminal: a child process takes a fresh
// pseudo-terminal as its controlling terminal, and the test drives it from
// the master side.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <termios.h>

#include <cstdlib>

namespace testsupport {

// Makes a new session whose controlling terminal is a fresh pseudo-terminal;
// the master's descriptor, or -1. With slaveOut, also the slave's descriptor
// (else it is closed). Only in a child: the calling process leaves its session.
inline int takePseudoTerminal(int* slaveOut = nullptr) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const char* name = ptsname(master);
  if (name == nullptr || setsid() < 0) return -1;
  int slave = open(name, O_RDWR);
  if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) return -1;
  if (slaveOut != nullptr)
    *slaveOut = slave;
  else
    close(slave);
  return master;
}

// A fresh pseudo-terminal pair in raw mode (bytes pass unchanged, no newline
// translation), without making it anyone's controlling terminal: for output
// that only needs isatty to be true. False when one cannot be had.
inline bool openRawPseudoTerminal(int* master, int* slave) {
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) return false;
  const char* name = (grantpt(m) == 0 && unlockpt(m) == 0) ? ptsname(m) : nullptr;
  int s = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
  termios t{};
  if (s < 0 || tcgetattr(s, &t) != 0) {
    if (s >= 0) close(s);
    close(m);
    return false;
  }
  cfmakeraw(&t);
  tcsetattr(s, TCSANOW, &t);
  *master = m;
  *slave = s;
  return true;
}

}  // namespace testsupport
