#include "common/ut/vrlm.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

TEST(VersionTable, EveryBuildMapsToItsLevel) {
  struct Row {
    unsigned char build, version, release, level, product;
  };
  const Row kRows[] = {
      {1, 5, 1, 0, 3},  {2, 5, 1, 1, 3},  {3, 5, 1, 5, 3},  {4, 5, 1, 6, 3},  {5, 5, 2, 0, 4},
      {6, 5, 2, 2, 4},  {7, 5, 1, 7, 3},  {8, 5, 2, 3, 4},  {9, 5, 3, 0, 4},  {10, 5, 2, 4, 4},
      {11, 5, 3, 2, 4}, {12, 5, 3, 3, 4}, {13, 5, 2, 5, 4}, {14, 5, 3, 4, 4}, {15, 5, 4, 0, 4},
      {16, 5, 3, 5, 4}, {17, 5, 4, 1, 4}, {18, 5, 5, 0, 4}, {19, 5, 4, 2, 4}, {20, 5, 5, 1, 4},
      {21, 6, 1, 0, 4}, {22, 5, 5, 2, 4}, {23, 6, 1, 1, 4}, {24, 5, 4, 3, 4}, {25, 6, 2, 0, 4},
      {26, 6, 1, 2, 4}, {27, 5, 5, 3, 4}, {28, 6, 1, 3, 4}, {29, 6, 2, 1, 4}, {30, 6, 2, 2, 4},
      {33, 6, 3, 0, 4}, {34, 6, 1, 5, 4}, {35, 6, 2, 4, 4}, {36, 6, 3, 1, 4}, {37, 6, 4, 0, 4},
      {38, 5, 5, 4, 4},
  };
  for (const Row& r : kRows) {
    vrlmInfo info;
    vrlmGetInfo(r.build, 0, &info);
    EXPECT_EQ(info.version, r.version) << int(r.build);
    EXPECT_EQ(info.release, r.release) << int(r.build);
    EXPECT_EQ(info.level, r.level) << int(r.build);
    EXPECT_EQ(info.product, r.product) << int(r.build);
    EXPECT_STREQ(info.productName, r.product == 3 ? "KVR" : "Orvane KVR") << int(r.build);
    EXPECT_EQ(vrlmGetBuild(r.version, r.release, r.level, r.product), r.build);
  }
}

TEST(VersionTable, SublevelFlagAndUnknownBuilds) {
  vrlmInfo info;
  vrlmGetInfo(38, 0x83, &info);
  EXPECT_EQ(info.version, 5);
  EXPECT_EQ(info.release, 5);
  EXPECT_EQ(info.level, 4);
  EXPECT_EQ(info.sublevel, 3);
  EXPECT_EQ(info.flag, 1);
  EXPECT_EQ(info.product, 4);
  EXPECT_STREQ(info.productName, "Orvane KVR");

  vrlmGetInfo(1, 0x7F, &info);
  EXPECT_EQ(info.sublevel, 0x7F);
  EXPECT_EQ(info.flag, 0);
  EXPECT_STREQ(info.productName, "KVR");

  vrlmInfo zero;
  memset(&zero, 0, sizeof zero);
  for (unsigned char build : {0, 31, 32, 39, 255}) {
    memset(&info, 0xAA, sizeof info);
    vrlmGetInfo(build, 0x83, &info);
    EXPECT_EQ(memcmp(&info, &zero, sizeof info), 0) << int(build);
  }

  EXPECT_EQ(vrlmGetBuild(6, 4, 0, 4), 37);
  EXPECT_EQ(vrlmGetBuild(6, 4, 0, 3), 0);
  EXPECT_EQ(vrlmGetBuild(0, 0, 0, 0), 0);
  vrlmVerify();  // the table knows 5.5.4 of product 4: returns
}

TEST(VersionTable, InfoRecordLayout) {
  EXPECT_EQ(offsetof(vrlmInfo, productName), 5u);
  EXPECT_EQ(sizeof(vrlmInfo{}.productName), 11u);
  EXPECT_EQ(offsetof(vrlmInfo, flag), 16u);
}

}  // namespace
