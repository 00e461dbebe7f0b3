// A communication method over one end of a socketpair, for tests and
// benchmarks of the session layer: loaded in place of a real method's
// entries, it reads and writes the endpoint's sockV4 whole, counts flushes and
// closes, and keeps the other end for the test to play the peer.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "common/com/commload.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pscomm.h"

namespace testsupport {

struct SockPairCounts {
  std::atomic<int> flushes{0};
  std::atomic<int> closes{0};
  std::atomic<int> inits{0};
};

inline SockPairCounts& sockPairCounts() {
  static SockPairCounts counts;
  return counts;
}

// The code a failed or ended read or write answers.
constexpr int SOCKPAIR_IO_FAILED = RC_SESSION_FAILURE;

inline int sockPairRead(Comm_p* comm, unsigned char* buf, unsigned length) {
  unsigned got = 0;
  while (got < length) {
    ssize_t n = recv(comm->sockV4, buf + got, length - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return SOCKPAIR_IO_FAILED;
    got += static_cast<unsigned>(n);
  }
  return 0;
}

inline int sockPairWrite(Comm_p* comm, unsigned char* buf, unsigned length) {
  unsigned put = 0;
  while (put < length) {
    ssize_t n = send(comm->sockV4, buf + put, length - put, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return SOCKPAIR_IO_FAILED;
    put += static_cast<unsigned>(n);
  }
  return 0;
}

inline int sockPairFlush(Comm_p*, unsigned char*, unsigned) {
  ++sockPairCounts().flushes;
  return 0;
}

inline int sockPairClose(Comm_p* comm) {
  ++sockPairCounts().closes;
  if (comm->sockV4 >= 0) close(comm->sockV4);
  comm->sockV4 = -1;
  return 0;
}

inline int sockPairInit(int) {
  ++sockPairCounts().inits;
  return 0;
}

inline int sockPairOpen(Comm_p*) { return 0; }

inline const commMethodTable_t& sockPairEntries() {
  static const commMethodTable_t kEntries = {
      .reserved = nullptr,
      .init = sockPairInit,
      .open = sockPairOpen,
      .read = sockPairRead,
      .readAvailable = nullptr,
      .recvBuff = nullptr,
      .getBuff = nullptr,
      .retBuff = nullptr,
      .write = sockPairWrite,
      .writeAsync = nullptr,
      .flush = sockPairFlush,
      .close = sockPairClose,
      .abort = nullptr,
      .end = nullptr,
      .initInbound = nullptr,
      .acceptInbound = nullptr,
      .terminateInbound = nullptr,
      .getValue = nullptr,
      .loadOptions = nullptr,
      .setOption = nullptr,
      .getOption = nullptr,
      .lastError = nullptr,
  };
  return kEntries;
}

// Reads what the peer end holds until the other end closes.
inline std::string drainToEof(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Reads and throws away until the peer closes; the number of bytes read. For
// benchmarks, where keeping what was read would cost more than sending it.
inline size_t discardToEof(int fd) {
  size_t total = 0;
  static thread_local char buf[1 << 20];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return total;
    total += static_cast<size_t>(n);
  }
}

inline bool writeAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

inline bool readAll(int fd, void* data, size_t length) {
  char* p = static_cast<char*>(data);
  while (length > 0) {
    ssize_t n = recv(fd, p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace testsupport
