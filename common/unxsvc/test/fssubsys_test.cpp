#include "common/unxsvc/fssubsys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class FsSubsys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FileSubsystemInit(), 0); }
  void TearDown() override {
    fsubSetSysObjAvailFunc(nullptr);
    FileSubsystemTerm();
  }
};

TEST_F(FsSubsys, InitClearsTheRecordAndMarksItInitialised) {
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  fsubSetClusterNodeFlag(1);
  fsubSetCaseSensitiveAware(1);
  info->sysObjTypes[3] = 0xFF;
  ASSERT_EQ(FileSubsystemInit(), 0);
  EXPECT_EQ(info->clusterNode, 0);
  EXPECT_EQ(info->caseSensitiveAware, 0);
  EXPECT_EQ(info->sysObjTypes[3], 0);
  EXPECT_EQ(info->initialised, 1);
  EXPECT_EQ(FileSubsystemPostInit(), 0);
  EXPECT_EQ(getFileSubsystemInfoHandle(), info);
}

TEST_F(FsSubsys, ClusterNodeWithoutClusterIsNotEnabled) {
  fsubSetClusterNodeFlag(1);
  EXPECT_EQ(IsClusterNode(), 1);
  EXPECT_EQ(fsubCheckClusterInit(), 0);
  EXPECT_EQ(getFileSubsystemInfoHandle()->clusterInitDone, 1);
  EXPECT_EQ(fsubIsClusterAvailable(), 0);
  EXPECT_EQ(fsubGetClusterRC(), FSUB_CLUSTER_RC_UNAVAILABLE);
  EXPECT_EQ(fsubIsClusterEnabled(), 0);

  // Only a node with an available cluster counts as enabled.
  getFileSubsystemInfoHandle()->clusterAvailable = 1;
  EXPECT_EQ(fsubIsClusterEnabled(), 1);
  fsubSetClusterNodeFlag(0);
  EXPECT_EQ(fsubIsClusterEnabled(), 0);

  // The set-up runs once: a second call changes nothing.
  getFileSubsystemInfoHandle()->clusterRC = 7;
  EXPECT_EQ(fsubCheckClusterInit(), 0);
  EXPECT_EQ(fsubGetClusterRC(), 7);
}

TEST_F(FsSubsys, ClusterNameIsCopiedInLowerCase) {
  strcpy(getFileSubsystemInfoHandle()->clusterName, "ProdCluster01");
  char out[FSUB_CLUSTER_NAME_LEN];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(GetClusterName(out), 0);
  EXPECT_STREQ(out, "prodcluster01");
  EXPECT_STREQ(fsubGetClusterName(), "ProdCluster01");
}

TEST_F(FsSubsys, SettersReachTheirFields) {
  fsubSetClusterDisksOnlyFlag(1);
  fsubSetCaseSensitiveAware(1);
  SetLogicalFileGroupingFlag(1);
  EXPECT_EQ(fsubClusterDisksOnly(), 1);
  EXPECT_EQ(fsubIsCaseSensitiveAware(), 1);
  EXPECT_EQ(getFileSubsystemInfoHandle()->logicalGrouping, 1);
}

TEST_F(FsSubsys, NoObjectTypeIsSupportedHere) {
  EXPECT_EQ(GetSupportedObjTypes(), 0u);
  for (uint32_t t : {0u, 1u, 0x200u, 0x10000u}) EXPECT_EQ(IsSupportedObjType(t), 0) << t;
  // With the bit map set, the platform still reports no system object available.
  memset(getFileSubsystemInfoHandle()->sysObjTypes, 0xFF, FSUB_SYSOBJ_MAP_LEN);
  EXPECT_EQ(IsSupportedSystemObjType(9), 0);
}

std::vector<int> asked;
int recordAndAnswerYes(uint8_t t) {
  asked.push_back(t);
  return 1;
}

TEST_F(FsSubsys, SystemObjectTypeBitMapOrder) {
  fsubSetSysObjAvailFunc(recordAndAnswerYes);
  asked.clear();
  uint8_t* map = getFileSubsystemInfoHandle()->sysObjTypes;

  // Type 9 is bit 6 of the second byte (0x40); no other bit admits it.
  map[1] = static_cast<uint8_t>(~0x40u);
  map[0] = 0xFF;
  EXPECT_EQ(IsSupportedSystemObjType(9), 0);
  EXPECT_TRUE(asked.empty());
  map[1] = 0x40;
  EXPECT_EQ(IsSupportedSystemObjType(9), 1);
  EXPECT_EQ(IsSupportedSystemObjType(8), 0);
  EXPECT_EQ(IsSupportedSystemObjType(14), 0);

  struct Case {
    uint8_t type;
    unsigned byte;
    uint8_t bit;
  };
  const Case kCases[] = {{0, 0, 0x80}, {7, 0, 0x01}, {255, 31, 0x01}, {248, 31, 0x80}};
  for (const Case& c : kCases) {
    memset(map, 0, FSUB_SYSOBJ_MAP_LEN);
    map[c.byte] = c.bit;
    EXPECT_EQ(IsSupportedSystemObjType(c.type), 1) << int(c.type);
  }
  EXPECT_EQ(asked, (std::vector<int>{9, 0, 7, 255, 248}));
}

}  // namespace
