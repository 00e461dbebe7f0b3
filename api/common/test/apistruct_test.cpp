/*
 * Checks the struct conversions and level queries of the interface library without a server. Dates
 * and object names pass through a converter and back, so a field lost or misplaced on the way
 * shows in the comparison. The null-source and version tests preset bytes to non-zero values to
 * tell a written field from an untouched one.
 */
#include "api/common/apistruct.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"

namespace {

TEST(ApiStruct, DateConvertsToTheNetworkFormAndBack) {
  const rvqDate d{2005, 12, 31, 23, 59, 58};
  nfDate n{};
  RvqDate2Date(&n, &d);
  // The year goes high byte first, 0x07D5 = 2005, then one byte each for month 12, day 31, hour
  // 23, minute 59 and second 58.
  const unsigned char want[7] = {0x07, 0xD5, 0x0C, 0x1F, 0x17, 0x3B, 0x3A};
  EXPECT_EQ(memcmp(&n, want, sizeof want), 0);
  rvqDate back{};
  Date2RvqDate(&back, &n);
  EXPECT_EQ(memcmp(&back, &d, sizeof d), 0);
}

TEST(ApiStruct, ObjectNamesConvertBothWays) {
  S_rvqObjName classic;
  memset(&classic, 'x', sizeof classic);  // garbage behind each terminator
  strcpy(classic.fs, "/fs");
  classic.hl[0] = '\0';
  strcpy(classic.ll, "/obj");
  classic.objType = 1;
  kvrObjName name;
  // The 0x55 fill exposes any byte the conversion skips: hl[1] and dirDelimiter must read zero
  // afterwards.
  memset(&name, 0x55, sizeof name);
  ASSERT_EQ(objName2kvrObjName(&name, &classic), 0);
  EXPECT_STREQ(name.fs, "/fs");
  EXPECT_STREQ(name.hl, "");
  EXPECT_EQ(name.hl[1], '\0');  // an empty part stays empty, not garbage
  EXPECT_STREQ(name.ll, "/obj");
  EXPECT_EQ(name.objType, 1);
  EXPECT_EQ(name.dirDelimiter, 0);

  S_rvqObjName back;
  memset(&back, 0x55, sizeof back);
  ASSERT_EQ(kvrObjName2objName(&back, &name), 0);
  EXPECT_STREQ(back.fs, "/fs");
  EXPECT_STREQ(back.hl, "");
  EXPECT_STREQ(back.ll, "/obj");

  // A name part filling its whole field is cut, never read past.
  memset(classic.ll, 'l', sizeof classic.ll);
  ASSERT_EQ(objName2kvrObjName(&name, &classic), 0);
  EXPECT_EQ(strlen(name.ll), sizeof name.ll - 1);
}

TEST(ApiStruct, NullSourceGives109AndAZeroedName) {
  kvrObjName name;
  memset(&name, 0x55, sizeof name);
  EXPECT_EQ(objName2kvrObjName(&name, nullptr), RC_INVALID_PARM);
  const kvrObjName zero{};
  EXPECT_EQ(memcmp(&name, &zero, sizeof name), 0);
}

TEST(ApiStruct, LevelIs5540) {
  kvrApiVersionEx v{};
  v.stVersion = 2;
  v.reserved = 7;
  kvrQueryApiVersionEx(&v);
  EXPECT_EQ(v.version, 5);
  EXPECT_EQ(v.release, 5);
  EXPECT_EQ(v.level, 4);
  EXPECT_EQ(v.subLevel, 0);
  EXPECT_EQ(v.reserved, 0u);
  // A version-1 block has no word at 12: it is left as it was.
  v.stVersion = 1;
  v.reserved = 7;
  rvqQueryApiVersionEx(&v);
  EXPECT_EQ(v.reserved, 7u);
  rvqApiVersion c{};
  rvqQueryApiVersion(&c);
  EXPECT_EQ(c.version * 100 + c.release * 10 + c.level, 554);
}

}  // namespace
