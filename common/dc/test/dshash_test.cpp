/*
 * Checks the eight-word hash by running dsHash32 and a plain block-by-block form over the same
 * bytes and comparing the whole state. The other hash tests compare states with each other, to
 * show that empty input, each byte and the length count and that the 32-bit and 64-bit length
 * forms agree. The state is both input and output, so each run starts from the seed values.
 */
#include "common/dc/dshash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes pattern(size_t n) {
  Bytes b(n);
  uint32_t x = 0x12345678u;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte, since the low bits of such a generator repeat after a few steps.
    c = static_cast<unsigned char>(x >> 24);
  }
  return b;
}

// The checksum written another way: every block, the tail included, is a
// zero-padded 32-byte block read as eight little-endian words; in the tail
// the bytes from 28 on move up one place, the lowest byte of h carrying the
// length.
void reference(const unsigned char* k, size_t len, uint32_t* s) {
  auto mix = [](uint32_t* w) {
    uint32_t &a = w[0], &b = w[1], &c = w[2], &d = w[3], &e = w[4], &f = w[5], &g = w[6], &h = w[7];
    a ^= b << 11, d += a, b += c;
    b ^= c >> 2, e += b, c += d;
    c ^= d << 8, f += c, d += e;
    d ^= e >> 16, g += d, e += f;
    e ^= f << 10, h += e, f += g;
    f ^= g >> 4, a += f, g += h;
    g ^= h << 8, b += g, h += a;
    h ^= a >> 9, c += h, a += b;
  };
  auto addBlock = [&](const unsigned char* blk) {
    for (int i = 0; i < 8; ++i)
      s[i] += uint32_t(blk[4 * i]) | uint32_t(blk[4 * i + 1]) << 8 |
              uint32_t(blk[4 * i + 2]) << 16 | uint32_t(blk[4 * i + 3]) << 24;
  };
  size_t full = len / 32 * 32;
  for (size_t off = 0; off < full; off += 32) {
    addBlock(k + off);
    for (int i = 0; i < 4; ++i) mix(s);
  }
  unsigned char tail[33] = {};
  size_t r = len - full;
  // Place 28 is kept for the length, so with 31 left-over bytes numbers 28 to 30 land in 29 to 31.
  // With none left over the block holds just the length and is still mixed.
  for (size_t i = 0; i < r; ++i) tail[i < 28 ? i : i + 1] = k[full + i];
  // For 300 bytes the low byte 44 goes here and the other 256 are added to s[7] below, together
  // 300.
  tail[28] = static_cast<unsigned char>(len);
  addBlock(tail);
  // The length is added as a whole word, its carries reaching the higher bytes.
  s[7] += static_cast<uint32_t>(len) - static_cast<unsigned char>(len);
  for (int i = 0; i < 4; ++i) mix(s);
}

TEST(DsHash, MatchesTheWordwiseFormAcrossTheTailBoundaries) {
  Bytes data = pattern(300);
  for (size_t len : {0u, 1u, 3u, 4u, 27u, 28u, 29u, 30u, 31u, 32u, 33u, 63u, 64u, 65u, 300u}) {
    unsigned got[8], want[8];
    dsHashSeed(got);
    for (auto& w : want) w = DS_HASH_SEED;
    dsHash32(data.data(), static_cast<unsigned>(len), got);
    reference(data.data(), len, want);
    EXPECT_EQ(0, memcmp(got, want, sizeof got)) << len;
  }
}

TEST(DsHash, EmptyInputStillMixesAndBothLengthFormsAgree) {
  unsigned seed[8], zero[8];
  dsHashSeed(seed);
  memcpy(zero, seed, sizeof seed);
  // With length 0 there is nothing to read, so a null pointer has to be accepted.
  dsHash32(nullptr, 0, zero);
  EXPECT_NE(0, memcmp(zero, seed, sizeof seed));

  Bytes data = pattern(1000);
  for (unsigned len : {0u, 31u, 32u, 33u, 999u}) {
    unsigned a[8], b[8];
    dsHashSeed(a);
    dsHashSeed(b);
    dsHash32(data.data(), len, a);
    dsHash64(data.data(), len, b);
    EXPECT_EQ(0, memcmp(a, b, sizeof a)) << len;
  }
}

TEST(DsHash, EveryByteAndTheLengthCount) {
  // 70 bytes are two whole blocks and a tail of 6, so the flips below reach both.
  Bytes data = pattern(70);
  unsigned base[8];
  dsHashSeed(base);
  dsHash32(data.data(), 70, base);
  for (size_t i = 0; i < data.size(); ++i) {
    Bytes changed = data;
    changed[i] ^= 0x01;
    unsigned s[8];
    dsHashSeed(s);
    dsHash32(changed.data(), 70, s);
    EXPECT_NE(0, memcmp(s, base, sizeof s)) << "byte " << i;
  }
  // A trailing zero byte is data, not padding.
  Bytes longer = data;
  longer.push_back(0);
  unsigned s[8];
  dsHashSeed(s);
  dsHash32(longer.data(), 71, s);
  EXPECT_NE(0, memcmp(s, base, sizeof s));
}

TEST(CcHashValuesEqual, AllEightWordsAndNullArguments) {
  dcObject* obj = reinterpret_cast<dcObject*>(&obj);  // only tested for null
  unsigned x[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned y[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ccHashValuesEqual(obj, x, y), 1);
  for (int i = 0; i < 8; ++i) {
    unsigned z[8];
    memcpy(z, x, sizeof z);
    // One differing bit in one word is enough for 0.
    z[i] ^= 0x80000000u;
    EXPECT_EQ(ccHashValuesEqual(obj, x, z), 0) << i;
  }
  // x and y are equal here, so the 0 can come only from the null argument.
  EXPECT_EQ(ccHashValuesEqual(nullptr, x, y), 0);
  EXPECT_EQ(ccHashValuesEqual(obj, nullptr, y), 0);
  EXPECT_EQ(ccHashValuesEqual(obj, x, nullptr), 0);
}

}  // namespace
