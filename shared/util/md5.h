// The MD5 message digest (RFC 1321) with the classic init/update/final
// interface; used for name-based unique identifiers.
#pragma once

#include <cstdint>

struct MD5_CTX {
  uint32_t state[4];         // chaining values A, B, C, D
  uint32_t count[2];         // bits hashed so far, low word first
  unsigned char buffer[64];  // buffer[0, (count[0] >> 3) % 64) holds a partial block
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const unsigned char* data, unsigned int len);
// Pads, writes the 16-byte digest and wipes the context.
void MD5Final(unsigned char digest[16], MD5_CTX* ctx);
