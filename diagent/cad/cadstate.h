// The acceptor daemon's process-wide cells and its test seams: the agent's
// port that every verb listener hands out, the scheduler's waiting flag, and
// the settings only tests give (a shorter daemon second, a services mask and
// an HTTP port the options cannot hold). Read and written by every daemon
// thread; each cell is atomic, nothing here takes a lock.
#pragma once

#include <atomic>

// The web client agent's TCP port, 0 until an agent start reported one. One
// cell for the whole process: every verb listener (IPv4 and IPv6) answers
// with the port of the one agent.
extern std::atomic<int> cadAgentPort;

// 1 while the scheduler timer waits for the server's prompt.
extern std::atomic<int> isCadWaitingforServerTap;

// Milliseconds one second of the daemon's own waits lasts (the 10-second polls,
// the minute sleeps, the delay after a prompt): 1000, or the value of the
// environment variable RVQCAD_TEST_SECOND_MS (1 to 1000) that tests set.
int cadSecondMs();
// Waits seconds of daemon time; returns early when the calling managed thread
// is asked to end (then 1, else 0).
int cadWaitSeconds(unsigned seconds);

// The managed-services mask from RVQCAD_TEST_SERVICES (0 to 3) when a test set
// it, else -1: the option cannot hold a mask of 0.
int cadTestServicesMask();
// The HTTP port from RVQCAD_TEST_HTTPPORT when a test set it, else -1: the
// option's range starts at 1000, so only a test reaches the rule for 0.
int cadTestHttpPort();
