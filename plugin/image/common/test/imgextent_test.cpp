#include <gtest/gtest.h>

#include <vector>

#include "api/common/test/apifixture.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgextobj.h"
#include "plugin/image/common/imggroup.h"
#include "plugin/image/common/test/imgtesthost.h"
#include "shared/diskmap/diskmapper.h"

namespace {

// A mapper with scripted used blocks: two ranges, or the code it is given;
// each range maps to one extent of its length (or one sector short).
class ScriptedMapper : public DiskMapper {
 public:
  using DiskMapper::DiskMapper;
  int dmCollectVolumeInfo(int) override {
    volInfo_ = static_cast<DmVolInfo*>(su_->suMemAlloc(sizeof(DmVolInfo)));
    *volInfo_ = {};
    return 0;
  }
  int dmCollectUsedBlkInfo(unsigned) override {
    ++usedCalls;
    if (usedRc) return usedRc;
    usedBlocks_ = allocUsedBlockList(su_, 0, 8);
    usedBlocks_->next = allocUsedBlockList(su_, 100, 8);
    return 0;
  }
  int dmGenLogicalExtMap(int, uint64_t start, uint64_t length, DmExtentMapList** out) override {
    DmExtentMapList* e = allocExtentMapList(su_);
    *e = {};
    e->diskStart = start;
    e->length = length;
    e->verifyLength = shortExtent ? length - 1 : length;
    *out = e;
    return 0;
  }
  int usedCalls = 0;
  int usedRc = 0;
  bool shortExtent = false;
};

class ExtentMaps : public ::testing::Test {
 protected:
  void SetUp() override {
    piImgInitIn_t in{};
    in.stVersion = 1;
    in.callerVer = {5, 5, 4};
    snprintf(in.instDir, sizeof in.instDir, "%s", inst_.dir().file("inst").c_str());
    snprintf(in.configFile, sizeof in.configFile, "%s", inst_.dir().file("rvq.opt").c_str());
    snprintf(in.logDir, sizeof in.logDir, "%s", inst_.dir().file("log").c_str());
    in.hostUtil = &host_;
    piImgInitOut_t out{};
    ASSERT_EQ(piImgInit(&in, &out), 0);
    snprintf(lv_.fsName, sizeof lv_.fsName, "/export");
    snprintf(lv_.devName, sizeof lv_.devName, "/dev/loop7");
    lv_.size = {0, 1048576};
  }
  void TearDown() override { piTerminate(); }
  static std::vector<std::pair<uint64_t, uint64_t>> ranges(DmUsedBlkList* u) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (; u; u = u->next) out.emplace_back(u->start, u->length);
    return out;
  }
  apitest::Installation inst_;
  imgtest::RecordingUtil host_;
  lvAttrib lv_{};
};

TEST_F(ExtentMaps, TheUsedBlocksOrTheWholeVolume) {
  using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
  const Ranges whole{{0, 2048}}, two{{0, 8}, {100, 8}};
  struct Case {
    uint32_t gap;
    int usedRc;
    Ranges want;
    int calls;
    std::vector<int> messages;
  } cases[] = {
      {0, 0, whole, 0, {}},  // gap size 0: the mapper is not asked
      {64, 0, two, 1, {}},
      {64, 6215, whole, 1, {1453}},
      {64, 6220, whole, 1, {9296}},
      {64, 6210, whole, 1, {}},
      {64, 6201, whole, 1, {1454}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.usedRc);
    host_.numbers.clear();
    ScriptedMapper dm(&host_);
    dm.usedRc = k.usedRc;
    DmUsedBlkList* used = nullptr;
    DmVolInfo* info = nullptr;
    EXPECT_EQ(GetExtentMaps(&lv_, &dm, &info, nullptr, &used, k.gap), 0);
    EXPECT_EQ(ranges(used), k.want);
    EXPECT_EQ(lv_.usedBlocks, used);
    EXPECT_NE(info, nullptr);
    EXPECT_EQ(dm.usedCalls, k.calls);
    EXPECT_EQ(host_.numbers, k.messages);
    lv_.usedBlocks = nullptr;
  }
}

TEST_F(ExtentMaps, PhysicalExtentsAreCheckedAgainstTheUsedBlocks) {
  for (bool shortExtent : {false, true}) {
    ScriptedMapper dm(&host_);
    dm.shortExtent = shortExtent;
    DmUsedBlkList* used = nullptr;
    DmExtentMapList* maps = nullptr;
    unsigned count = 9;
    const int rc = GetExtentMaps(&lv_, &dm, nullptr, &maps, &used, 64, &count);
    if (shortExtent) {
      EXPECT_EQ(rc, 4135);
      EXPECT_EQ(maps, nullptr);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(count, 2u);
      ASSERT_NE(maps, nullptr);
      EXPECT_EQ(maps->next->diskStart, 100u);
      DiskMapper::freeExtentMapList(&host_, maps);
    }
    lv_.usedBlocks = nullptr;
  }
}

}  // namespace

namespace {

TEST(ExtentList, TheObjectsBytes) {
  using Bytes = std::vector<uint8_t>;
  DmUsedBlkList second{100, 8, nullptr}, one{0, 2048, nullptr}, first{0, 8, &second};
  struct Case {
    DmUsedBlkList* list;
    unsigned count;
    Bytes hdr, entries;
  } cases[] = {
      {&one, 1,
       Bytes{0xED, 0x01, 0, 0, 0, 0x2E, 0, 0, 0, 0x01, 0, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
             0, 0, 0, 0, 0, 0, 0, 0},
       Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00}},
      {nullptr, 0,
       Bytes{0xED, 0x01, 0, 0, 0, 0x1E, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
             0, 0, 0, 0, 0, 0},
       Bytes{}},
      {&first, 2,
       Bytes{0xED, 0x01, 0, 0, 0, 0x3E, 0, 0, 0, 0x02, 0, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
             0, 0, 0, 0, 0, 0, 0, 0},
       Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0,
             0, 0, 8}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.count);
    uint8_t hdr[IMG_EXT_HDR_LEN];
    Bytes entries{1, 2, 3};
    EXPECT_EQ(imgBuildExtentList(k.list, hdr, &entries), k.count);
    EXPECT_EQ(Bytes(hdr, hdr + IMG_EXT_HDR_LEN), k.hdr);
    EXPECT_EQ(entries, k.entries);
  }
}

}  // namespace
