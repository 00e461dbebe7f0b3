/*
 * Folds a byte string into eight 32-bit words that the caller owns. Both public hash functions run
 * the same routine, which adds full 32-byte blocks to the words, mixing after each, then adds the
 * length and the 0 to 31 bytes left and mixes once more. The words are input as well as output, so
 * a caller seeds them first; leaving them as they are chains one call to the next.
 */
#include "common/dc/dshash.h"

#include <cstdint>

namespace {

// Little-endian word of four bytes, whatever the machine's order.
inline uint32_t le32(const unsigned char* k) {
  return static_cast<uint32_t>(k[0]) | static_cast<uint32_t>(k[1]) << 8 |
         static_cast<uint32_t>(k[2]) << 16 | static_cast<uint32_t>(k[3]) << 24;
}

struct Words {
  uint32_t a, b, c, d, e, f, g, h;
};

// Each step reads words that earlier steps changed, so another order gives other checksums and
// stored ones no longer match.
inline void mix(Words& w) {
  w.a ^= w.b << 11;
  w.d += w.a;
  w.b += w.c;
  w.b ^= w.c >> 2;
  w.e += w.b;
  w.c += w.d;
  w.c ^= w.d << 8;
  w.f += w.c;
  w.d += w.e;
  w.d ^= w.e >> 16;
  w.g += w.d;
  w.e += w.f;
  w.e ^= w.f << 10;
  w.h += w.e;
  w.f += w.g;
  w.f ^= w.g >> 4;
  w.a += w.f;
  w.g += w.h;
  w.g ^= w.h << 8;
  w.b += w.g;
  w.h += w.a;
  w.h ^= w.a >> 9;
  w.c += w.h;
  w.a += w.b;
}

inline void mix4(Words& w) {
  for (int i = 0; i < 4; ++i) mix(w);
}

// Adds the bytes of an incomplete word: k[0] lowest, shifted up by lowShift
// bits (8 for h, whose lowest byte belongs to the length).
inline uint32_t partial(const unsigned char* k, unsigned n, unsigned lowShift) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v += static_cast<uint32_t>(k[i]) << (lowShift + 8 * i);
  return v;
}

void hash(const unsigned char* k, unsigned long long length, unsigned* state) {
  Words w{state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
  unsigned long long left = length;
  while (left >= DS_HASH_BYTES) {
    w.a += le32(k);
    w.b += le32(k + 4);
    w.c += le32(k + 8);
    w.d += le32(k + 12);
    w.e += le32(k + 16);
    w.f += le32(k + 20);
    w.g += le32(k + 24);
    w.h += le32(k + 28);
    mix4(w);
    k += DS_HASH_BYTES;
    left -= DS_HASH_BYTES;
  }
  // Only the low 32 bits of the length go in. For 70 bytes, two blocks are mixed above, h gains 70
  // and 6 bytes are left.
  w.h += static_cast<uint32_t>(length);
  // r is 0 to 31: each word takes the bytes of its own quarter that exist.
  unsigned r = static_cast<unsigned>(left);
  uint32_t* words[] = {&w.a, &w.b, &w.c, &w.d, &w.e, &w.f, &w.g};
  // With r = 6, a takes four bytes and b the last two.
  for (unsigned i = 0; i < 7 && 4 * i < r; ++i) {
    unsigned n = r - 4 * i < 4 ? r - 4 * i : 4;
    *words[i] += partial(k + 4 * i, n, 0);
  }
  if (r > 28) w.h += partial(k + 28, r - 28, 8);
  mix4(w);
  const uint32_t out[] = {w.a, w.b, w.c, w.d, w.e, w.f, w.g, w.h};
  for (unsigned i = 0; i < DS_HASH_WORDS; ++i) state[i] = out[i];
}

}  // namespace

void dsHashSeed(unsigned* state) {
  for (unsigned i = 0; i < DS_HASH_WORDS; ++i) state[i] = DS_HASH_SEED;
}

void dsHash32(const unsigned char* data, unsigned length, unsigned* state) {
  hash(data, length, state);
}

void dsHash64(const unsigned char* data, unsigned long long length, unsigned* state) {
  hash(data, length, state);
}

int ccHashValuesEqual(dcObject* obj, const unsigned* x, const unsigned* y) {
  if (!obj || !x || !y) return 0;
  for (unsigned i = 0; i < DS_HASH_WORDS; ++i)
    if (x[i] != y[i]) return 0;
  return 1;
}
