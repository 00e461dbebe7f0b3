#include <gtest/gtest.h>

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
