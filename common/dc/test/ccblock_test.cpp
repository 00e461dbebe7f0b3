#include "common/dc/ccblock.h"

#include <gtest/gtest.h>

#include "common/unx/testflagrec.h"

namespace {

TEST(CcBlockSize, GrowsWithTheFileAndFitsTheGranularity) {
  struct Case {
    unsigned long long size;
    unsigned granularity;
    unsigned want;
  } const kCases[] = {
      {0, 4096, 4096},
      {65536, 4096, 4096},
      {16775167, 4096, 4096},
      {8388736, 4096, 4096},     // raw 4097, fitted down
      {16777216, 4096, 8192},    // raw 8193
      {134215679, 4096, 61440},  // raw 65535
      {134215680, 4096, 65536},
      {4294967296ull, 4096, 65536},
      {8388736, 0, 4097},   // no granularity: the raw size stays
      {16777216, 0, 8193},  // and nothing divides by it
      {134215679, 0, 65535},
      {1048576, 65536, 4096},  // below the granularity: grows until it divides it
      {8388736, 6000, 6000},   // 4097 grows to the next divisor of 6000
      {60000, 6000, 4096},     // files up to 65536 bytes are not fitted
  };
  for (const Case& c : kCases)
    EXPECT_EQ(ccBlockSizeFor(c.size, c.granularity), c.want) << c.size << "/" << c.granularity;
}

TEST(CcBlockSize, ChecksumFileSizes) {
  // 4 bytes of block size and 32 bytes per started block of 4096 bytes.
  EXPECT_EQ(ccBlockFileSize(nullptr, 5242880), 40964u);  // 1280 blocks
  EXPECT_EQ(ccBlockFileSize(nullptr, 5242881), 40996u);  // 1281 blocks
  EXPECT_EQ(ccBlockFileSize(nullptr, 0), 4u);
}

TEST(CcBlockSize, TestFlagSetsTheDefaultBlockAndALargerLimit) {
  TEST_DELTABLOCKSIZE.set = 1;
  TEST_DELTABLOCKSIZE.value = 1024;
  EXPECT_EQ(ccBlockSizeFor(1048576, 4096), 1024u);  // 32768 checksum bytes fit in 1 MiB
  TEST_DELTABLOCKSIZE.value = 0;                    // names no size: the default stays
  EXPECT_EQ(ccBlockSizeFor(1048576, 4096), 4096u);
  TEST_DELTABLOCKSIZE.set = 0;
  TEST_DELTABLOCKSIZE.value = 0;
}

}  // namespace
