#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "shared/util/crc32.h"

TEST(KvrCrc32, KnownValuesAndPieces) {
  EXPECT_EQ(kvr_crctab[1], 0x04C11DB7U);
  EXPECT_EQ(kvr_crctab[2], 0x09823B6EU);
  const unsigned char abc[] = {'a', 'b', 'c'};
  unsigned int v = 0;
  EXPECT_EQ(kvr_crc_32(abc, 3, &v), 0);
  EXPECT_EQ(v, 0x2C17398CU);
  unsigned int w = 0;
  EXPECT_EQ(kvr_crc_32(abc, 2, &w), 0);
  EXPECT_EQ(kvr_crc_32(abc + 2, 1, &w), 0);
  EXPECT_EQ(w, v);
}

TEST(KvrCrc32, ErrorsTouchNothing) {
  const unsigned char b[] = {1};
  unsigned int v = 0x1234;
  EXPECT_EQ(kvr_crc_32(nullptr, 1, &v), 1);
  EXPECT_EQ(kvr_crc_32(b, 0, &v), 2);
  EXPECT_EQ(kvr_crc_32(b, -5, &v), 2);
  EXPECT_EQ(kvr_crc_32(b, 1, nullptr), 3);
  EXPECT_EQ(v, 0x1234U);
}

// Every length around the block sizes, at every alignment, with a running
// value carried in: the sliced and the folded ways agree with the byte a step.
TEST(KvrCrc32, FastWaysAgreeWithTheReference) {
  using namespace kvr_crc_detail;
  std::vector<unsigned char> buf(4096 + 64);
  uint32_t seed = 12345;
  for (auto& b : buf) {
    seed = seed * 1103515245U + 12345U;
    b = static_cast<unsigned char>(seed >> 16);
  }
  const uint32_t starts[] = {0, 0xFFFFFFFFU, 0x2C17398CU};
  for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 128, 129, 200, 1000, 4096})
    for (size_t off = 0; off < 16; ++off)
      for (uint32_t v : starts) {
        const uint32_t want = crcBytewise(v, buf.data() + off, len);
        EXPECT_EQ(crcSliced(v, buf.data() + off, len), want) << len << " " << off;
        EXPECT_EQ(crcFolded(v, buf.data() + off, len), want) << len << " " << off;
      }
  if (!crcFoldedAvailable()) GTEST_LOG_(INFO) << "no carry-less multiply: the folded way slices";
}

// A megabyte in uneven pieces gives the value of one pass.
TEST(KvrCrc32, PiecesOfAMegabyte) {
  std::vector<unsigned char> buf(1 << 20);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
  const uint32_t whole = kvr_crc_detail::crcBytewise(0, buf.data(), buf.size());
  unsigned int v = 0;
  size_t at = 0;
  for (int piece = 1; at < buf.size(); piece = piece * 7 % 9973 + 1) {
    const int n = static_cast<int>(std::min<size_t>(piece, buf.size() - at));
    ASSERT_EQ(kvr_crc_32(buf.data() + at, n, &v), 0);
    at += n;
  }
  EXPECT_EQ(v, whole);
}
