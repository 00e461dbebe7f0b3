#include "common/ut/clntmisc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/testsupport/logtestutil.h"

namespace {

TEST(CheckSumBuff, RunsTheReflectedCrcWithoutComplementing) {
  char digits[] = "123456789";
  unsigned sum = 0;
  CheckSumBuff(digits, 9, &sum, 0xFFFFFFFFu);
  EXPECT_EQ(sum, 0x340BC6D9u);
  EXPECT_EQ(~sum, 0xCBF43926u);  // the common check value once complemented

  // The running value chains: two halves give the sum of the whole.
  unsigned first = 0, whole = 0, chained = 0;
  CheckSumBuff(digits, 4, &first, 0);
  CheckSumBuff(digits + 4, 5, &chained, first);
  CheckSumBuff(digits, 9, &whole, 0);
  EXPECT_EQ(chained, whole);

  unsigned empty = 1;
  CheckSumBuff(digits, 0, &empty, 0x1234u);
  EXPECT_EQ(empty, 0x1234u);
  EXPECT_EQ(checksum_table[1], 0x77073096u);
  EXPECT_EQ(checksum_table[255], 0x2D02EF8Du);
}

TEST(SysObjType, BitsAndNodeTypesMapBothWays) {
  struct Case {
    unsigned bit;
    unsigned char node;
    unsigned back;  // the bit the node type maps back to
  };
  const Case kCases[] = {
      {0x20, 17, 0x20},       {0x40, 10, 0x40}, {0x200000, 36, 0x200000},
      {0x800, 41, 0},  // 41 maps back to no bit
      {0x1, 13, 0},    // unknown bit: node type 13, which has no bit
      {0x20000, 34, 0x20000},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MapSysObjTypeToNode(c.bit), c.node) << std::hex << c.bit;
    EXPECT_EQ(MapNodeToSysObjType(c.node), c.back) << int(c.node);
  }
}

TEST(SysObjType, DecodeTakesTheHighestRankedBitFirst) {
  unsigned mask = 0x10040, bit = 0;
  ASSERT_EQ(clmDecodeSystemObjectName(mask, bit), 1);
  EXPECT_EQ(bit, 0x10000u);
  EXPECT_EQ(mask, 0x40u);
  ASSERT_EQ(clmDecodeSystemObjectName(mask, bit), 1);
  EXPECT_EQ(bit, 0x40u);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(clmDecodeSystemObjectName(mask, bit), 0);

  // The bit of node type 41 and unknown bits are never decoded; they stay.
  mask = 0x800 | 0x1 | 0x8000;
  ASSERT_EQ(clmDecodeSystemObjectName(mask, bit), 1);
  EXPECT_EQ(bit, 0x8000u);
  EXPECT_EQ(clmDecodeSystemObjectName(mask, bit), 0);
  EXPECT_EQ(mask, 0x801u);
}

class SysObjNameTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(logtest::startMessages(), 0); }
  void TearDown() override { logtest::stopMessages(); }
};

TEST_F(SysObjNameTest, NamesComeFromTheCatalogue) {
  char a[64], b[64], unknown[64];
  EXPECT_EQ(clmGetSystemObjectName(a, 0x20, sizeof a), 1);
  EXPECT_EQ(clmGetSystemObjectName(b, 0x20000, sizeof b), 1);
  EXPECT_STREQ(a, b);  // both bits share message 13008
  EXPECT_NE(a[0], '\0');
  EXPECT_EQ(clmGetSystemObjectName(unknown, 0x4, sizeof unknown), 0);
  EXPECT_NE(std::string(unknown).find("not known"), std::string::npos) << unknown;

  char small[5];
  memset(small, 'x', sizeof small);
  EXPECT_EQ(clmGetSystemObjectName(small, 0x4, sizeof small), 0);
  EXPECT_EQ(strlen(small), 4u);  // cut to the buffer, terminated
}

TEST(ClntMisc, WildcardsAndEncryptionPasswords) {
  struct Case {
    const char* in;
    int wild;
    int pwd;
  };
  const Case kCases[] = {
      {"plain", 0, 1},
      {"a*b", 1, 0},
      {"a?b", 1, 0},
      {"a\x18"
       "b",
       1, 0},
      {"a\x19", 1, 0},
      {"", 0, 0},
      {"with blank", 0, 0},
      {"Az09_.-+&", 0, 1},
      {"semi;", 0, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(clmAnyWildCards(c.in), c.wild) << c.in;
    EXPECT_EQ(isValidEncryptPwd(c.in), c.pwd) << c.in;
  }
  EXPECT_EQ(clmAnyWildCards(nullptr), 0);
  EXPECT_EQ(isValidEncryptPwd(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(isValidEncryptPwd(L"Key+1"), 1);
  EXPECT_EQ(isValidEncryptPwd(L"Key 1"), 0);
  EXPECT_EQ(isValidEncryptPwd(L""), 0);
}

}  // namespace
