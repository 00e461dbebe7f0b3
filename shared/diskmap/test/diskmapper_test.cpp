#include "shared/diskmap/diskmapper.h"

#include <gtest/gtest.h>

#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgutil.h"
#include "plugin/image/common/test/imgtesthost.h"

namespace {

TEST(DiskMapper, WithoutAHostServiceObjectEveryCheckedCallFails) {
  PsDiskMapper dm;
  DmVolInfo* vol = nullptr;
  DmUsedBlkList* used = nullptr;
  DmExtentMapList* map = nullptr;
  DmEntityType_t type;
  EXPECT_EQ(dm.dmCheckInit(), 6209);
  EXPECT_EQ(dm.dmGetVolConfig(&vol, 0), 6209);
  EXPECT_EQ(dm.dmGetUsedBlkList(&used, 0), 6209);
  EXPECT_EQ(dm.dmGetDefaultUsedBlkList(&used, 100), 6209);
  EXPECT_EQ(dm.dmGetBlockMap(0, &map), 6209);
  EXPECT_EQ(dm.dmGetEntityType(&type), 6209);
  EXPECT_EQ(dm.dmGetLastErrorInfo()->rc, 6209);
  EXPECT_EQ(dm.dmSetEntityName("/dev/sdb", 0), 0);  // the setters need none
}

TEST(DiskMapper, ThisPlatformSupportsOnlyTheDefaultList) {
  imgtest::RecordingUtil su;
  {
    PsDiskMapper dm(&su);
    ASSERT_EQ(dm.dmSetEntityName("/dev/sdb1", 0), 0);
    DmUsedBlkList* used = nullptr;
    DmVolInfo* vol = nullptr;
    DmExtentMapList* map = nullptr;
    EXPECT_EQ(dm.dmGetUsedBlkList(&used, 0), 6210);
    EXPECT_EQ(dm.dmGetVolConfig(&vol, 0), 6210);
    EXPECT_EQ(dm.dmMapLogicalExt(0, 0, 8, &map), 6210);
    EXPECT_EQ(dm.dmGetLastErrorInfo()->rc, 6210);
    EXPECT_EQ(dm.dmMount(nullptr, 0), 6210);
    EXPECT_EQ(dm.dmMirrorSyncNeeded(), 0);

    ASSERT_EQ(dm.dmGetDefaultUsedBlkList(&used, 2048), 0);
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used->start, 0u);
    EXPECT_EQ(used->length, 2048u);
    EXPECT_EQ(used->next, nullptr);
    EXPECT_EQ(su.live.size(), 1u);
    // A second default list replaces the first.
    ASSERT_EQ(dm.dmGetDefaultUsedBlkList(&used, 4096), 0);
    EXPECT_EQ(su.live.size(), 1u);
    DmUsedBlkList* again = nullptr;
    EXPECT_EQ(dm.dmGetUsedBlkList(&again, 0), 0);  // the held list
    EXPECT_EQ(again, used);
    // A new volume drops it.
    dm.dmSetEntityName("/dev/sdc1", 0);
    EXPECT_TRUE(su.live.empty());
    EXPECT_EQ(dm.dmGetUsedBlkList(&again, 0), 6210);
    dm.dmGetDefaultUsedBlkList(&used, 1);
  }
  EXPECT_TRUE(su.live.empty());  // the mapper frees what it holds
}

// A mapper that knows a raw volume and maps extents; such a mapper stands in
// for a platform that can collect.
class CannedMapper : public DiskMapper {
 public:
  using DiskMapper::DiskMapper;
  int dmCollectVolumeInfo(int) override {
    entityType_ = raw ? DM_ENTITY_RAW : 1;
    volInfo_ = static_cast<DmVolInfo*>(su_->suMemAlloc(sizeof(DmVolInfo)));
    *volInfo_ = {};
    return 0;
  }
  int dmCollectUsedBlkInfo(unsigned) override {
    usedBlocks_ = allocUsedBlockList(su_, 0, 100);
    usedBlocks_->next = allocUsedBlockList(su_, 500, 28);
    return 0;
  }
  int dmGenerateBlockMap(int, DmExtentMapList** out) override {
    DmExtentMapList* a = allocExtentMapList(su_);
    DmExtentMapList* b = allocExtentMapList(su_);
    *a = {0, 8, 64, 64, nullptr, b};
    *b = {0, 72, 64, extraLength, nullptr, nullptr};
    *out = a;
    return 0;
  }
  bool raw = false;
  uint64_t extraLength = 64;
};

TEST(DiskMapper, UsedBlocksAgainstExtentMaps) {
  imgtest::RecordingUtil su;
  piImgGlobalObj* savedGlobal = piImgglobalObjP;
  piImgGlobalObj global;
  piImgglobalObjP = &global;
  struct {
    bool raw;
    uint64_t extra;
    int usedRc, verifyRc;
  } cases[] = {{false, 64, 0, 0}, {false, 63, 0, 4135}, {true, 64, 6210, -1}};
  for (const auto& c : cases) {
    CannedMapper dm(&su);
    dm.raw = c.raw;
    dm.extraLength = c.extra;
    dm.dmSetEntityName("/dev/vg/lv", 0);
    su.numbers.clear();
    DmUsedBlkList* used = nullptr;
    EXPECT_EQ(dm.dmGetUsedBlkList(&used, 0), c.usedRc);
    if (c.raw) {
      EXPECT_EQ(su.numbers, std::vector<int>{13412});
      continue;
    }
    DmExtentMapList* map = nullptr;
    ASSERT_EQ(dm.dmGetBlockMap(0, &map), 0);
    EXPECT_EQ(imgVerifyPhysExtents(used, map), c.verifyRc);
    DiskMapper::freeExtentMapList(&su, map);
  }
  piImgglobalObjP = savedGlobal;
  EXPECT_TRUE(su.live.empty());
}

}  // namespace
