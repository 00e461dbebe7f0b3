// Byte streams for the server's unit tests: an in-memory connection that
// reads from a byte vector and collects what is written, and the server's end
// of a socketpair for tests that run a client session against a connection.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/testsupport/sockpairmethod.h"
#include "tools/rvqserver/srvconn.h"

class MemIo : public SrvConnIo {
 public:
  std::vector<unsigned char> in;
  size_t pos = 0;
  std::vector<unsigned char> out;

  int readFull(unsigned char* buf, size_t len) override {
    if (pos == in.size()) return 1;
    if (in.size() - pos < len) {
      pos = in.size();
      return -1;
    }
    memcpy(buf, in.data() + pos, len);
    pos += len;
    return 0;
  }
  int writeAll(const unsigned char* data, size_t len) override {
    out.insert(out.end(), data, data + len);
    return 0;
  }
};

// The server's end of a socketpair as the connection's byte stream.
class FdIo : public SrvConnIo {
 public:
  explicit FdIo(int fd) : fd_(fd) {}
  int readFull(unsigned char* buf, size_t len) override {
    size_t got = 0;
    while (got < len) {
      ssize_t n = recv(fd_, buf + got, len - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return got == 0 && n == 0 ? 1 : -1;
      got += static_cast<size_t>(n);
    }
    return 0;
  }
  int writeAll(const unsigned char* data, size_t len) override {
    return testsupport::writeAll(fd_, data, len) ? 0 : -1;
  }

 private:
  int fd_;
};

// A verb of code with the given total length: header, then zero bytes (the
// whole header even when the length says less).
inline std::vector<unsigned char> verbOf(unsigned code, unsigned length) {
  std::vector<unsigned char> v(length < 12 ? 12 : length, 0);
  if (code <= 0xff) {
    v[0] = static_cast<unsigned char>(length >> 8);
    v[1] = static_cast<unsigned char>(length);
    v[2] = static_cast<unsigned char>(code);
  } else {
    v[2] = 8;
    for (int i = 0; i < 4; ++i) v[4 + i] = static_cast<unsigned char>(code >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) v[8 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
  }
  v[3] = 0xA5;
  unsigned hdr = code <= 0xff ? 4 : 12;
  v.resize(length < hdr ? hdr : length);
  return v;
}
