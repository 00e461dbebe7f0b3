#include "plugin/image/common/imgutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/test/imgtesthost.h"

namespace {

TEST(ImgRCMsg, TextsAndTheCodesWithout) {
  char text[256];
  struct Case {
    uint16_t rc;
    int16_t result;
    const char* text;
  } cases[] = {
      {0, 0, "Image Utility OK."},
      {65535, 0, "Image Utility failed."},
      {4121, 0, "piImgEndQuery() is called before piImgBeginQuery()."},
      {4156, 0, "A deadlock was detected"},
      {4108, 4100, "Invalid return code."},
      {4122, 4100, "Invalid return code."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    EXPECT_EQ(imgRCMsg(c.rc, text), c.result);
    EXPECT_STREQ(text, c.text);
  }
  EXPECT_EQ(imgRCMsg(0, nullptr), 4101);
}

TEST(ImgMaps, DiskMapperCodes) {
  struct {
    unsigned dm;
    int16_t img;
  } cases[] = {{0, 0},        {6201, 4135}, {6202, 4102}, {6210, 4136}, {6204, 4181},
               {6205, 4158},  {6212, 4137}, {6215, 4145}, {6299, -1}};
  for (const auto& c : cases) EXPECT_EQ(imgMapDMRc(c.dm), c.img) << c.dm;
  EXPECT_EQ(uint16_t(imgMapDMRc(6299)), 65535);
}

TEST(ImgMaps, SnapshotCodesLogOnlyTheUnmapped) {
  imgtest::RecordingUtil cu;
  struct {
    int snap;
    int16_t img;
    bool logged;
  } cases[] = {{-1, 4199, false}, {0, 0, false},    {9, 0, false},     {18, 4152, false},
               {24, 4111, false}, {31, 4118, false}, {32, 4199, false}, {20, 4199, true},
               {22, 4199, true},  {-2, 4199, true},  {33, 4199, true}};
  for (const auto& c : cases) {
    cu.numbers.clear();
    EXPECT_EQ(imgMapSnapshotRc(c.snap, &cu), c.img) << c.snap;
    EXPECT_EQ(cu.numbers, c.logged ? std::vector<int>{1259} : std::vector<int>{}) << c.snap;
  }
  EXPECT_EQ(imgMapSnapshotRc(20, nullptr), 4199);
}

TEST(ImgMaps, RetryAndFileSystemNames) {
  for (int rc : {1, 41, 241, 4103, 4161, 4199}) EXPECT_FALSE(retryPossible(int16_t(rc))) << rc;
  for (int rc : {0, 2, 4122, 4162, 4175}) EXPECT_TRUE(retryPossible(int16_t(rc))) << rc;
  EXPECT_STREQ(imgFsTypeToString(0), "RAW");
  EXPECT_STREQ(imgFsTypeToString(34), "EXT2");
  EXPECT_STREQ(imgFsTypeToString(38), "XFSLX");
  EXPECT_STREQ(imgFsTypeToString(6), "UNKNOWN");
}

TEST(ImgObjName, ByFileSpaceAndPrefix) {
  struct Case {
    const char *fs, *hl, *vol, *kind;
    const char *wantFs, *wantHl, *wantLl;
  } cases[] = {
      {"/export", "", "/dev/dsk/c0t1d0s6", "FULL", "/export", "/dev/dsk/c0t1d0s6/KVRImage-SUN",
       "/FULL"},
      {"", "", "/dev/loop0", "FULL", "/dev/loop0", "/KVRImage-SUN", "/FULL"},
      {"/export", "pre", "/dev/sdb1", "VOL_DATA", "/export", "/pre/dev/sdb1/KVRImage-SUN",
       "/VOL_DATA"},
  };
  for (const auto& c : cases) {
    kvrObjName n{};
    fillObjName(c.fs, c.hl, c.vol, IMG_IDENTIFIER, c.kind, 6, &n);
    EXPECT_STREQ(n.fs, c.wantFs);
    EXPECT_STREQ(n.hl, c.wantHl);
    EXPECT_STREQ(n.ll, c.wantLl);
    EXPECT_EQ(n.objType, 6);
  }
  kvrObjName n{};
  EXPECT_EQ(imgFillObjName("", "", "/dev/sdb1", 17, &n), 0);
  EXPECT_STREQ(n.ll, "/OBF_EXTENTS");
  EXPECT_EQ(imgFillObjName("", "", "/dev/sdb1", 7, &n), 4103);
  EXPECT_EQ(imgFillObjName("", "", nullptr, 6, &n), 4169);
}

TEST(ImgObjInfo, NetworkFormMatchesTheGoldenBytes) {
  ImgObjInfo in{};
  in.version = 3;
  in.staticImage = 1;
  in.readOnly = 1;
  in.fsType = 34;
  in.volSize = {0x1, 0x80000000u};  // 6 GiB
  const uint8_t created[7] = {0x07, 0xea, 12, 29, 7, 30, 5};  // 2026 as a big-endian writer put it
  memcpy(in.created, created, 7);
  in.isRaw = 0;
  strcpy(in.mcName, "STANDARD");
  in.respByte = 9;
  in.reservedWord[0] = 0x01020304;
  in.reservedWord[3] = 0x7f;
  nfImgObjInfo nf;
  GetNFImgObjInfo(&nf, &in);
  uint8_t want[92] = {0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x22,
                      0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x07, 0xea, 12,
                      29,   7,    30,   5,    0x00};
  memcpy(want + 36, "STANDARD", 8);
  want[78] = 9;
  want[79] = 1, want[80] = 2, want[81] = 3, want[82] = 4;
  want[91] = 0x7f;
  EXPECT_EQ(0, memcmp(nf.b, want, 92));

  ImgObjInfo back{};
  GetImgObjInfo(&back, &nf);
  EXPECT_EQ(back.version, 3);
  EXPECT_EQ(back.fsType, 34u);
  EXPECT_EQ(back.volSize.hi, 1u);
  EXPECT_EQ(back.volSize.lo, 0x80000000u);
  EXPECT_EQ(0, memcmp(back.created, created, 7));  // the year's bytes stay as written
  EXPECT_STREQ(back.mcName, "STANDARD");
  EXPECT_EQ(back.reservedWord[0], 0x01020304u);
  EXPECT_EQ(back.reservedWord[3], 0x7fu);
}

TEST(ImgTime, CurrentTimeText) {
  char t[24];
  GetCurTime(t);
  ASSERT_EQ(strlen(t), 19u);
  EXPECT_EQ(t[2], '/');
  EXPECT_EQ(t[5], '/');
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[13], ':');
}

struct Seen {
  piImgCallBackIn in;
  int calls = 0;
};
Seen seen;
void recordCb(piImgCallBackIn* in, piImgCallBackOut*) {
  seen.in = *in;
  ++seen.calls;
}

TEST(ImgUIMessage, HandsTheTextToTheCallback) {
  char text[] = "volume busy";
  piImgUIMessage(recordCb, 4, 2, nullptr, text, 4190, 1400);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.in.stVersion, 1);
  EXPECT_EQ(seen.in.imgHandle, 4u);
  EXPECT_EQ(seen.in.cbType, 13u);
  EXPECT_EQ(seen.in.cbData, text);
  EXPECT_EQ(seen.in.cbKind, 2u);
  EXPECT_EQ(seen.in.rc, 4190);
  EXPECT_EQ(seen.in.msgNum, 1400);
  piImgUIMessage(nullptr, 4, 2, nullptr, text, 0, 0);  // nothing to call
  EXPECT_EQ(seen.calls, 1);
}

}  // namespace
