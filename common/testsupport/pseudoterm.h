// Helpers of tests that need a terminal: a child process takes a fresh
// pseudo-terminal as its controlling terminal, and the test drives it from
// the master side.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

}  // namespace testsupport
