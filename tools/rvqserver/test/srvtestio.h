// An in-memory connection for the server's unit tests: reads from a byte
// vector, collects what is written.
#pragma once

#include <cstring>
#include <vector>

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
