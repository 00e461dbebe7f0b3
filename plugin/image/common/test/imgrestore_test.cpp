// Images stored in the stand-in server, restored into files through the
// restore entry point, the contents compared.
#include "plugin/image/common/imgrestore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/common/rvqapi.h"
#include "common/testsupport/srvsession.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgextobj.h"
#include "plugin/image/common/imggroup.h"
#include "plugin/image/common/imglbget.h"
#include "plugin/image/common/imglbsend.h"
#include "plugin/image/common/imgsfget.h"
#include "plugin/image/common/imgutil.h"
#include "plugin/image/common/test/imgsession.h"
#include "shared/diskmap/diskmapper.h"

namespace imgrestoretest {

constexpr char kNode[] = "IMGRSTNODE";
constexpr char kPassword[] = "imgrstpw1";
constexpr char kFs[] = "/export";
constexpr char kVol[] = "/dev/loop7";

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

struct Seen {
  std::vector<uint32_t> types;
  std::vector<int> messages;  // text records' numbers
  int prompts = 0;
  uint64_t promptSize = 0;
  uint32_t promptAnswer = 0;  // verdict
  uint16_t promptVersion = 1;
  bool abortProgress = false;
  uint64_t progressBytes = 0;
};
Seen* seen = nullptr;

void hostCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  seen->types.push_back(in->cbType);
  out->stVersion = 1;
  out->verdict = 0;
  auto v = [](const dsStruct64_t& d) { return uint64_t(d.hi) << 32 | d.lo; };
  if (in->cbType == PI_IMG_CB_MESSAGE) seen->messages.push_back(in->msgNum);
  if (in->cbType == PI_IMG_CB_PROMPT) {
    ++seen->prompts;
    seen->promptSize = v(in->bytesSinceLast);
    out->stVersion = seen->promptVersion;
    out->verdict = seen->promptAnswer;
  }
  if (in->cbType == PI_IMG_CB_PROGRESS) {
    seen->progressBytes += v(in->bytesSinceLast);
    if (seen->abortProgress) out->verdict = 1;
  }
}

// Data calls the seams count, slow down or break.
struct DataCalls {
  int calls = 0;
  std::vector<unsigned> asked;
  int failAt = 0;    // the call that fails once, with code 2
  int failFrom = 0;  // the first of the calls that all fail, with code 2
  unsigned delayMs = 0;
};
DataCalls* data = nullptr;
kvrRC countingGetData(uint32_t h, DataBlk* blk) {
  ++data->calls;
  data->asked.push_back(blk->bufferLen);
  if (data->delayMs) usleep(data->delayMs * 1000);
  if (data->failAt && data->calls == data->failAt) return 2;
  if (data->failFrom && data->calls >= data->failFrom) return 2;
  return kvrGetData(h, blk);
}

// The read-back of verified pieces: the second piece comes back changed.
int verifyReads = 0;
int changingRead(int, const char*, ImgFileHandle* fh, void* buf, unsigned* len) {
  const ssize_t n = read(fh->fd, buf, *len);
  if (n <= 0) return 4161;
  *len = unsigned(n);
  if (++verifyReads == 2) static_cast<char*>(buf)[0] ^= 0x5a;
  return 4123;
}

// The read-back of a device whose pieces change under the restore or that
// ends early: the reads (counted from 1) in changes come back with their first
// byte changed; the read shortAt brings half of what was asked and every read
// after it the end of the device.
struct ReadBack {
  std::vector<int> changes;
  int shortAt = 0;
  int reads = 0;
};
ReadBack* readBack = nullptr;
int deviceRead(int, const char*, ImgFileHandle* fh, void* buf, unsigned* len) {
  const int n = ++readBack->reads;
  if (readBack->shortAt && n > readBack->shortAt) {
    *len = 0;
    return 4129;
  }
  const unsigned ask = readBack->shortAt == n ? *len / 2 : *len;
  const ssize_t got = read(fh->fd, buf, ask);
  if (got <= 0) return 4161;
  *len = unsigned(got);
  if (std::count(readBack->changes.begin(), readBack->changes.end(), n)) static_cast<char*>(buf)[0] ^= 0x5a;
  return 4123;
}

class ImgRestore : public imgtest::ServerSession {
 protected:
  void SetUp() override {
    seen = &seen_;
    data = &calls_;
    ASSERT_NO_FATAL_FAILURE(startSession(kNode, kPassword, kFs, profile()));
    c_->groupCapable = 1;
    send_.stVersion = 3;
    send_.imgHandle = handle_;
    send_.readSize = 262144;
    snprintf(send_.volName, sizeof send_.volName, "%s", kVol);
    snprintf(send_.virtFsName, sizeof send_.virtFsName, "%s", kFs);
    sendAttr_.stVersion = 3;

    in_.stVersion = 4;
    in_.imgHandle = handle_;
    snprintf(in_.srcVolName, sizeof in_.srcVolName, "%s", kVol);
    snprintf(in_.destVolName, sizeof in_.destVolName, "%s", kVol);
    snprintf(in_.virtFsName, sizeof in_.virtFsName, "%s", kFs);
    in_.cbData = &in_;
    in_.one = 1;
    in_.cbVersion = 1;
    in_.imgObj = reinterpret_cast<imageObject_t*>(&in_);
    in_.writeSize = 262144;
    target_ = dir_.file("restored.img");
    in_.destFileName = target_.data();
  }
  void TearDown() override {
    imgSetGetData(nullptr);
    imgSetVerifyRead(nullptr);
    endSession();
    seen = nullptr;
    data = nullptr;
  }
  virtual std::string profile() { return "funcmap " + testsupport::funcMapHex({15, 18, 23}) + "\n"; }

  // The image's object information as the host hands it over.
  void imageInfo(uint64_t volSize, uint32_t fsType, uint32_t isRaw, uint32_t readOnly = 0) {
    ImgObjInfo info{};
    info.version = 3;
    info.fsType = fsType;
    info.volSize = {uint32_t(volSize >> 32), uint32_t(volSize)};
    info.isRaw = isRaw;
    info.readOnly = readOnly;
    nfImgObjInfo nf;
    GetNFImgObjInfo(&nf, &info);
    memcpy(in_.objInfo, nf.b, sizeof nf.b);
    in_.objInfoLen = sizeof nf.b;
  }
  // One object of the image, stored straight through the interface library;
  // a member of the open group when member is set.
  void store(uint8_t kind, const std::string& info, const std::string& bytes, bool member,
             uint64_t estimate = ~0ull) {
    const uint32_t h = c_->kvrHandle;
    ASSERT_EQ(kvrBeginTxn(h), 0);
    kvrObjName name{};
    ASSERT_EQ(imgFillObjName(kFs, "", kVol, kind, &name), 0);
    if (member) {
      kvrGroupHandlerIn_t g{};
      kvrGroupHandlerOut_t go{};
      g.stVersion = 1;
      g.rvqHandle = h;
      g.groupType = 2;
      g.actionType = KVR_GROUP_ADD;
      g.memberType = 2;
      g.leaderObjId = c_->leaderId;
      go.stVersion = 1;
      ASSERT_EQ(kvrGroupHandler(&g, &go), 0);
    }
    kvrBindMCOut_t bound{};
    bound.stVersion = 1;
    ASSERT_EQ(kvrBindMC(h, &name, stBackup, &bound), 0);
    snprintf(mc_, sizeof mc_, "%s", bound.mcName);
    kvrObjAttr attr{};
    attr.stVersion = 3;
    const uint64_t est = estimate == ~0ull ? bytes.size() : estimate;
    attr.sizeEstimate = {uint32_t(est >> 32), uint32_t(est)};
    std::string infoCopy = info;
    attr.objInfoLen = uint16_t(infoCopy.size());
    attr.objInfo = infoCopy.data();
    attr.compressOw = 2;
    attr.compressAlwaysOw = 2;
    ASSERT_EQ(kvrSendObj(h, stBackup, nullptr, &name, &attr, nullptr), 0);
    std::string copy = bytes;
    for (size_t at = 0; at < copy.size(); at += 100000) {
      DataBlk blk{};
      blk.stVersion = DataBlkVersion;
      blk.bufferLen = uint32_t(std::min<size_t>(100000, copy.size() - at));
      blk.bufferPtr = copy.data() + at;
      ASSERT_EQ(kvrSendData(h, &blk), 0);
    }
    ASSERT_EQ(closeSend(h, KVR_VOTE_COMMIT, "test", nullptr), 0);
  }
  // The extent-list header and records of ranges.
  static std::string extentList(const Ranges& r, std::string* header) {
    DmUsedBlkList* head = nullptr;
    std::vector<DmUsedBlkList> nodes(r.size());
    for (size_t i = r.size(); i-- > 0;) {
      nodes[i] = {r[i].first, r[i].second, head};
      head = &nodes[i];
    }
    uint8_t hdr[30];
    std::vector<uint8_t> entries;
    imgBuildExtentList(head, hdr, &entries);
    *header = std::string(reinterpret_cast<char*>(hdr), sizeof hdr);
    return *header + std::string(entries.begin(), entries.end());
  }
  // A grouped image: its leader, the volume extent list of ranges and the
  // volume data, with the OBF objects when obfRanges is not empty.
  void storeGrouped(const Ranges& ranges, const std::string& volData, const Ranges& obfRanges = {},
                    const std::string& obfData = "") {
    ASSERT_NO_FATAL_FAILURE(openGroup());
    std::string hdr;
    const std::string list = extentList(ranges, &hdr);
    ASSERT_NO_FATAL_FAILURE(store(15, hdr, list, true));
    ASSERT_NO_FATAL_FAILURE(store(16, std::string(in_.objInfo, in_.objInfo + 92), volData, true));
    if (!obfRanges.empty()) {
      const std::string obi = extentList(obfRanges, &hdr);
      ASSERT_NO_FATAL_FAILURE(store(17, hdr, obi, true));
      ASSERT_NO_FATAL_FAILURE(store(18, std::string(in_.objInfo, in_.objInfo + 92), obfData, true));
    }
    ASSERT_EQ(CloseGroupLeader(c_, &send_, &sendAttr_, mc_, {0, 1}), 0);
    in_.objId = c_->leaderId;
    in_.respWord = 1;
  }
  // A new group leader (the attributes of the last group's close left behind).
  void openGroup() {
    sendAttr_ = {};
    sendAttr_.stVersion = 3;
    ASSERT_EQ(SendGroupLeader(c_, &send_, &sendOut_, hostCallback, &sendAttr_), 0);
  }
  // An image in the single-object form.
  void storeOld(const std::string& bytes) {
    ASSERT_NO_FATAL_FAILURE(store(6, std::string(in_.objInfo, in_.objInfo + 92), bytes, false));
    ASSERT_EQ(beginImages(kFs, kVol), 0);
    int16_t last = 0, endRc = 0;
    auto all = responses(&last, &endRc);
    // The newest image object of the volume (group leaders are image objects too).
    ASSERT_FALSE(all.empty());
    in_.objId = all[0].objId;
    for (const auto& r : all)
      if ((uint64_t(r.objId.hi) << 32 | r.objId.lo) > (uint64_t(in_.objId.hi) << 32 | in_.objId.lo)) in_.objId = r.objId;
    in_.respWord = 0;
  }
  int16_t restore() { return piImgGet(&in_, &out_, hostCallback); }
  std::string restored() const {
    std::ifstream f(target_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  bool logged(int n) const {
    return std::find(host_.numbers.begin(), host_.numbers.end(), n) != host_.numbers.end();
  }
  int loggedCount(int n) const { return int(std::count(host_.numbers.begin(), host_.numbers.end(), n)); }
  // Bytes of n in a pattern that tells every 512-byte block apart.
  static std::string pattern(size_t n, unsigned seed = 0) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char((i / 512 * 7 + i % 251 + seed) | 1);
    return s;
  }

  piImgSendIn send_{};
  piImgSendOut sendOut_{};
  kvrObjAttr sendAttr_{};
  piImgGetIn in_{};
  piImgGetOut out_{};
  std::string target_;
  char mc_[31] = "";  // the class the objects were bound to
  Seen seen_;
  DataCalls calls_;
};

TEST_F(ImgRestore, AnImageInOneObjectComesBackIntoAFile) {
  const std::string volume = pattern(700000);
  imageInfo(volume.size(), IMG_FS_RAW, 1);
  ASSERT_NO_FATAL_FAILURE(storeOld(volume));
  dir_.write("restored.img", "an older file in the way");
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(restored(), volume);
  struct stat st;
  ASSERT_EQ(lstat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_EQ(out_.stVersion, 1);
  EXPECT_EQ(seen_.progressBytes, volume.size());
  EXPECT_EQ(seen_.types.front(), PI_IMG_CB_START);
  EXPECT_EQ(seen_.types.back(), PI_IMG_CB_COUNTERS);
  EXPECT_TRUE(seen_.messages.empty());
}

// Server-free is never tried for a file, nor turned off for later volumes.
TEST_F(ImgRestore, AFileIsNeverRestoredServerFree) {
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  const std::string vol = pattern(16 * 512);
  ASSERT_NO_FATAL_FAILURE(storeGrouped({{0, 8}, {100, 8}}, vol));
  c_->serverFree = 1;
  c_->serverFreeCapable = 1;
  c_->lanFreeOff = 1;
  EXPECT_EQ(restore(), 0);
  EXPECT_TRUE(seen_.messages.empty());
  EXPECT_EQ(c_->serverFree, 1u);
  EXPECT_EQ(restored().substr(51200, 4096), vol.substr(4096));
}

// A link put in place of the file is removed and never followed.
TEST_F(ImgRestore, ALinkInPlaceOfTheFileIsNotFollowed) {
  const std::string volume = pattern(4096);
  imageInfo(volume.size(), IMG_FS_RAW, 1);
  ASSERT_NO_FATAL_FAILURE(storeOld(volume));
  const std::string victim = dir_.write("victim", "keep me");
  ASSERT_EQ(symlink(victim.c_str(), target_.c_str()), 0);
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(restored(), volume);
  std::ifstream v(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(v), {}), "keep me");
}

// The used blocks place the volume data: every byte at its block, nothing
// written elsewhere, whatever piece size cuts the stream.
TEST_F(ImgRestore, TheVolumeDataLandInTheUsedBlocks) {
  struct Case {
    Ranges ranges;
    unsigned writeSize;
  } cases[] = {
      {{{0, 8}, {100, 8}}, 262144},            // a piece holds both extents
      {{{0, 8}, {100, 8}}, 4096},              // pieces end at extent ends
      {{{1, 1}, {3, 2}, {9, 3}, {40, 1}}, 1536},  // pieces cross several short extents
      {{{2, 5}, {20, 7}}, 1000},               // pieces cut blocks
  };
  const uint64_t volSize = 1 << 20;
  imageInfo(volSize, IMG_FS_RAW, 1);
  unsigned seed = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.writeSize);
    uint64_t blocks = 0;
    for (const auto& r : k.ranges) blocks += r.second;
    const std::string vol = pattern(blocks * 512, ++seed);
    ASSERT_NO_FATAL_FAILURE(storeGrouped(k.ranges, vol));
    in_.writeSize = k.writeSize;
    ASSERT_EQ(restore(), 0);
    std::string want(volSize, '\0');
    size_t at = 0;
    for (const auto& r : k.ranges) {
      want.replace(r.first * 512, r.second * 512, vol, at, r.second * 512);
      at += r.second * 512;
    }
    EXPECT_TRUE(restored() == want);
  }
}

TEST_F(ImgRestore, TheIssueLayoutOfTwoExtents) {
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  const std::string vol = pattern(16 * 512);
  ASSERT_NO_FATAL_FAILURE(storeGrouped({{0, 8}, {100, 8}}, vol));
  ASSERT_EQ(restore(), 0);
  const std::string got = restored();
  ASSERT_EQ(got.size(), 1u << 20);
  EXPECT_EQ(got.substr(0, 4096), vol.substr(0, 4096));
  EXPECT_EQ(got.substr(51200, 4096), vol.substr(4096));
  EXPECT_EQ(std::count(got.begin(), got.end(), '\0'), (1 << 20) - 8192);
}

// The OBF blocks go over the volume data, or into two files of their own.
TEST_F(ImgRestore, TheOriginalBlocksGoOverTheVolumeData) {
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  const std::string vol = pattern(16 * 512, 1), obf = pattern(2 * 512, 9);
  ASSERT_NO_FATAL_FAILURE(storeGrouped({{0, 8}, {100, 8}}, vol, {{3, 1}, {104, 1}}, obf));
  ASSERT_EQ(restore(), 0);
  std::string want(1 << 20, '\0');
  want.replace(0, 4096, vol, 0, 4096);
  want.replace(51200, 4096, vol, 4096, 4096);
  want.replace(3 * 512, 512, obf, 0, 512);
  want.replace(104 * 512, 512, obf, 512, 512);
  EXPECT_TRUE(restored() == want);
}

// Data or lists that do not fit stop with 4103 and write nothing past the
// destination.
TEST_F(ImgRestore, WhatDoesNotFitTheListsGives4103) {
  struct Case {
    const char* what;
    Ranges ranges;
    size_t dataBytes;
  } cases[] = {
      {"more data than the used blocks", {{0, 8}}, 9 * 512},
      {"an extent past the end of the volume", {{0, 8}, {2040, 16}}, 24 * 512},
      {"an extent whose byte offset overflows", {{0, 8}, {~0ull / 256, 8}}, 16 * 512},
  };
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_NO_FATAL_FAILURE(storeGrouped(k.ranges, pattern(k.dataBytes)));
    EXPECT_EQ(restore(), 4103);
    struct stat st;
    ASSERT_EQ(stat(target_.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), 1u << 20);
  }
}

// With a skip count the blocks below it are not written; the extent that
// straddles it is written from the skip block on.
TEST_F(ImgRestore, ASkipCountPassesTheBlocksBelowIt) {
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  const std::string vol = pattern(14 * 512);
  ASSERT_NO_FATAL_FAILURE(storeGrouped({{0, 2}, {4, 8}, {100, 4}}, vol));
  in_.skipBlocks = 1;
  in_.skipBlockValue = 6;
  ASSERT_EQ(restore(), 0);
  std::string want(1 << 20, '\0');
  want.replace(6 * 512, 6 * 512, vol, 4 * 512, 6 * 512);
  want.replace(100 * 512, 4 * 512, vol, 10 * 512, 4 * 512);
  EXPECT_TRUE(restored() == want);
}

TEST_F(ImgRestore, AReadFailureIsTriedOnceMore) {
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  const std::string vol = pattern(16 * 512);
  ASSERT_NO_FATAL_FAILURE(storeGrouped({{0, 8}, {100, 8}}, vol));
  in_.writeSize = 2048;
  // The extent list takes two data calls (head and records); the third
  // call is the second piece of the volume data.
  calls_.failAt = 4;
  imgSetGetData(countingGetData);
  ASSERT_EQ(restore(), 0);
  EXPECT_EQ(restored().substr(51200, 4096), vol.substr(4096));
  EXPECT_EQ(std::count(seen_.messages.begin(), seen_.messages.end(), 1424), 1);
}

TEST_F(ImgRestore, AVerifiedPieceThatDiffersIsReportedAndTheRestoreGoesOn) {
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  ASSERT_NO_FATAL_FAILURE(storeGrouped({{0, 8}, {100, 8}}, pattern(16 * 512)));
  in_.verify = 1;
  in_.writeSize = 1024;
  verifyReads = 0;
  imgSetVerifyRead(changingRead);
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(std::count(seen_.messages.begin(), seen_.messages.end(), 2026), 1);
  EXPECT_EQ(loggedCount(2026), 1);
  EXPECT_EQ(loggedCount(1289), 1);
  EXPECT_EQ(verifyReads, 8);

  // Read back unchanged: nothing to report.
  seen_ = {};
  host_.numbers.clear();
  imgSetVerifyRead(nullptr);
  EXPECT_EQ(restore(), 0);
  EXPECT_FALSE(logged(2026));
  EXPECT_FALSE(logged(1289));
}

// Each piece is read back before the next is written: every changed piece
// is reported, and a device that ends under a piece stops the restore with
// nothing written after that piece.
TEST_F(ImgRestore, TheVerifyReadsBackEveryPieceBeforeTheNext) {
  struct Case {
    const char* what;
    std::vector<int> changes;
    int shortAt;
    int16_t rc;
    int differing;
    int reads;
    size_t written;  // bytes of the volume that must be on the device
  } cases[] = {
      {"nothing changed", {}, 0, 0, 0, 16, 16 * 1024},
      {"the first piece changed", {1}, 0, 0, 1, 16, 16 * 1024},
      {"three pieces changed", {2, 9, 16}, 0, 0, 3, 16, 16 * 1024},
      {"the device ends inside the fifth piece", {}, 5, 4161, 0, 6, 5 * 1024},
      {"a changed piece, then the device ends", {3}, 7, 4161, 1, 8, 7 * 1024},
  };
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  const std::string vol = pattern(32 * 512, 3);
  ASSERT_NO_FATAL_FAILURE(storeGrouped({{0, 32}}, vol));
  in_.verify = 1;
  in_.writeSize = 1024;
  imgSetVerifyRead(deviceRead);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ReadBack rb;
    rb.changes = k.changes;
    rb.shortAt = k.shortAt;
    readBack = &rb;
    seen_ = {};
    host_.numbers.clear();
    EXPECT_EQ(restore(), k.rc);
    readBack = nullptr;
    EXPECT_EQ(std::count(seen_.messages.begin(), seen_.messages.end(), 2026), k.differing ? 1 : 0);
    EXPECT_EQ(loggedCount(1289), k.differing);
    EXPECT_EQ(rb.reads, k.reads);
    std::string want(1 << 20, '\0');
    want.replace(0, k.written, vol, 0, k.written);
    EXPECT_TRUE(restored() == want);
    // The get was closed: the session takes the next request.
    EXPECT_EQ(beginImages(kFs, kVol), 0);
    int16_t last = 0, endRc = 0;
    EXPECT_FALSE(responses(&last, &endRc).empty());
  }
}

TEST_F(ImgRestore, AbortAnsweredToProgressStopsWithTheGetClosed) {
  const std::string volume = pattern(6 * 65536);
  imageInfo(volume.size(), IMG_FS_RAW, 1);
  ASSERT_NO_FATAL_FAILURE(storeOld(volume));
  in_.writeSize = 65536;
  calls_.delayMs = 300;
  seen_.abortProgress = true;
  imgSetGetData(countingGetData);
  EXPECT_EQ(restore(), 101);
  EXPECT_LT(calls_.calls, 7);
  // The session takes the next request.
  EXPECT_EQ(beginImages(kFs, kVol), 0);
  int16_t last = 0, endRc = 0;
  EXPECT_EQ(responses(&last, &endRc).size(), 1u);
}

TEST_F(ImgRestore, AnEstimateThatDiffersLeavesOneLine) {
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  ASSERT_NO_FATAL_FAILURE(openGroup());
  std::string hdr;
  const std::string list = extentList({{0, 8}}, &hdr);
  ASSERT_NO_FATAL_FAILURE(store(15, hdr, list, true));
  ASSERT_NO_FATAL_FAILURE(store(16, "", pattern(4096), true, 5000));
  ASSERT_EQ(CloseGroupLeader(c_, &send_, &sendAttr_, mc_, {0, 1}), 0);
  in_.objId = c_->leaderId;
  in_.respWord = 1;
  EXPECT_EQ(restore(), 0);
}

TEST_F(ImgRestore, EntryChecks) {
  imageInfo(4096, IMG_FS_RAW, 1);
  in_.stVersion = 5;
  EXPECT_EQ(restore(), 4105);
  EXPECT_EQ(out_.stVersion, 1);
  in_.stVersion = 4;
  in_.imgHandle = 0;
  EXPECT_EQ(restore(), 4106);
  in_.imgHandle = 77;
  EXPECT_EQ(restore(), 4106);
}

// Extent lists: read 1,024 records at a time into one node per record in
// order; heads and counts that do not match stop at once.
TEST_F(ImgRestore, ExtentListsInReadsOfAtMost1024Records) {
  Ranges many;
  for (uint64_t i = 0; i < 2500; ++i) many.emplace_back(i * 10, 1 + i % 5);
  ASSERT_NO_FATAL_FAILURE(openGroup());
  std::string hdr;
  const std::string list = extentList(many, &hdr);
  ASSERT_NO_FATAL_FAILURE(store(15, hdr, list, true));
  ASSERT_EQ(CloseGroupLeader(c_, &send_, &sendAttr_, mc_, {0, 1}), 0);
  in_.objId = c_->leaderId;
  imgSetGetData(countingGetData);
  DmUsedBlkList* got = nullptr;
  ASSERT_EQ(GetExtObj(&in_, c_, 15, hostCallback, &got), 0);
  Ranges back;
  for (DmUsedBlkList* u = got; u; u = u->next) back.emplace_back(u->start, u->length);
  DiskMapper::freeUsedBlockList(&host_, got);
  EXPECT_EQ(back, many);
  int recordReads = 0;
  for (unsigned asked : calls_.asked) {
    if (asked == 30) continue;
    EXPECT_LE(asked, 1024u * 16);
    ++recordReads;
  }
  EXPECT_GE(recordReads, 3);

  // A read that fails among the records starts the list again: no record
  // twice.
  calls_ = {};
  calls_.failAt = 3;
  seen_ = {};
  ASSERT_EQ(GetExtObj(&in_, c_, 15, hostCallback, &got), 0);
  back.clear();
  for (DmUsedBlkList* u = got; u; u = u->next) back.emplace_back(u->start, u->length);
  DiskMapper::freeUsedBlockList(&host_, got);
  EXPECT_EQ(back, many);
  EXPECT_EQ(std::count(seen_.messages.begin(), seen_.messages.end(), 1424), 1);
}

TEST_F(ImgRestore, ExtentListsThatDoNotMatchTheirHeader) {
  struct Case {
    const char* what;
    int change;  // 0 the head, 1 one record more, 2 one record less, 3 half a record more
  } cases[] = {{"head", 0}, {"a record more", 1}, {"a record less", 2}, {"a piece of a record", 3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_NO_FATAL_FAILURE(openGroup());
    std::string hdr;
    std::string list = extentList({{0, 8}, {100, 8}, {300, 8}}, &hdr);
    if (k.change == 0) list[9] = 4;
    if (k.change == 1) list += list.substr(30, 16);
    if (k.change == 2) list.resize(list.size() - 16);
    if (k.change == 3) list += list.substr(30, 8);
    ASSERT_NO_FATAL_FAILURE(store(15, hdr, list, true));
    ASSERT_EQ(CloseGroupLeader(c_, &send_, &sendAttr_, mc_, {0, 1}), 0);
    in_.objId = c_->leaderId;
    seen_ = {};
    DmUsedBlkList* got = reinterpret_cast<DmUsedBlkList*>(1);
    EXPECT_EQ(GetExtObj(&in_, c_, 15, hostCallback, &got), 4103);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(std::count(seen_.messages.begin(), seen_.messages.end(), 1424), 0);
  }
}

TEST_F(ImgRestore, HeaderComparison) {
  nfExtentListHdr a{0xED, 1, {0, 0, 0, 62}, {0, 0, 0, 2}, {0, 0, 2, 0}};
  EXPECT_EQ(CompExtListHdrs(&a, &a), 0);
  for (int field = 0; field < 5; ++field) {
    nfExtentListHdr b = a;
    uint8_t* p = field == 0 ? &b.magic : field == 1 ? &b.version : field == 2 ? b.length : field == 3 ? b.numExt : b.blockSize;
    p[field < 2 ? 0 : 3] ^= 1;
    EXPECT_EQ(CompExtListHdrs(&a, &b), 4103) << field;
  }
  EXPECT_EQ(CompExtListHdrs(nullptr, &a), 4169);
}

}  // namespace imgrestoretest

#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/psimage.h"
#include "plugin/image/common/test/loopvolumes.h"

namespace imgrestoretest {

// Maps every used range to one extent of the same place on one disk.
class StraightMapper : public DiskMapper {
 public:
  using DiskMapper::DiskMapper;
  int dmCheckPltfrmInit() override { return 0; }
  int dmCollectVolumeInfo(int) override {
    volInfo_ = static_cast<DmVolInfo*>(su_->suMemAlloc(sizeof(DmVolInfo)));
    *volInfo_ = {};
    auto* d = static_cast<DmDiskList*>(su_->suMemAlloc(sizeof(DmDiskList)));
    *d = {};
    strcpy(d->diskName, "sdq");
    volInfo_->disks = d;
    return 0;
  }
  int dmGenLogicalExtMap(int, uint64_t start, uint64_t length, DmExtentMapList** out) override {
    DmExtentMapList* e = allocExtentMapList(su_);
    *e = {};
    e->diskStart = start;
    e->length = length;
    e->verifyLength = length;
    e->disk = reinterpret_cast<DmDiskAttrib*>(volInfo_ != nullptr ? volInfo_->disks : nullptr);
    *out = e;
    return 0;
  }
};
DiskMapper* makeStraightMapper(SharedUtil* su) { return new StraightMapper(su); }

// Restores onto loop devices: one raw, one carrying a mounted ext2 file
// system; the file-system table is the test's own.
class VolumeRestore : public ImgRestore {
 protected:
  void SetUp() override {
    why_ = loops_.setUp();
    if (!why_.empty()) GTEST_SKIP() << why_;
    saved_ = psVolumePaths();
    psVolumePaths().fstab = loops_.dir.write("fstab", loops_.fs + " " + loops_.mnt + " ext2 defaults 0 0\n");
    ImgRestore::SetUp();
    in_.destFileName = nullptr;
  }
  void TearDown() override {
    if (!why_.empty()) return;
    imgSetDiskMapperFactory(nullptr);
    psVolumePaths() = saved_;
    ImgRestore::TearDown();
  }
  std::string profile() override {
    return "funcmap " + testsupport::funcMapHex({15, 18, 23}) + "\n" + extraProfile_;
  }
  void destination(const std::string& name) { snprintf(in_.destVolName, sizeof in_.destVolName, "%s", name.c_str()); }
  static std::string device(const std::string& dev, size_t n) {
    std::string s(n, 0);
    const int fd = open(dev.c_str(), O_RDONLY);
    if (fd < 0) return "";
    const ssize_t got = pread(fd, &s[0], n, 0);
    close(fd);
    s.resize(got > 0 ? size_t(got) : 0);
    return s;
  }
  static bool zero(const std::string& s) { return std::all_of(s.begin(), s.end(), [](char ch) { return ch == 0; }); }

  imgtest::LoopVolumes loops_;
  std::string why_;
  psVolPaths saved_;
  std::string extraProfile_;
};

// The image's kind and size are checked against the destination before any
// data are read.
TEST_F(VolumeRestore, ADestinationThatDoesNotSuitIsRefusedUnread) {
  struct Case {
    const char* what;
    uint64_t volSize;
    uint32_t fsType, isRaw;
    bool toMount;
    int rc;
  } cases[] = {
      {"a file system onto a raw device", 8 << 20, IMG_FS_EXT2, 0, false, 4185},
      {"a raw volume onto a mount point", 8 << 20, IMG_FS_RAW, 1, true, 4185},
      {"another file-system type", 8 << 20, IMG_FS_XFS, 0, true, 4185},
      {"a smaller device", 16 << 20, IMG_FS_RAW, 1, false, 4184},
  };
  imageInfo(4096, IMG_FS_RAW, 1);
  ASSERT_NO_FATAL_FAILURE(storeOld(pattern(4096)));
  imgSetGetData(countingGetData);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    imageInfo(k.volSize, k.fsType, k.isRaw);
    destination(k.toMount ? loops_.mnt : loops_.raw);
    EXPECT_EQ(restore(), k.rc);
  }
  // A device under a file system of the table is named by its mount point.
  imageInfo(8 << 20, IMG_FS_EXT2, 0);
  destination(loops_.fs);
  EXPECT_EQ(restore(), 4158);
  EXPECT_EQ(calls_.calls, 0);
  EXPECT_TRUE(zero(device(loops_.raw, 8 << 20)));
}

// A larger destination asks once: abort leaves it untouched, continue
// restores into it; an answer of a later form stops it untouched.
TEST_F(VolumeRestore, ALargerDestinationAsksFirst) {
  const std::string image = pattern(4 << 20);
  imageInfo(image.size(), IMG_FS_RAW, 1);
  ASSERT_NO_FATAL_FAILURE(storeOld(image));
  destination(loops_.raw);
  struct Case {
    uint16_t version;
    uint32_t verdict;
    int rc;
  } cases[] = {{1, 1, 101}, {2, 0, 4150}, {1, 0, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.rc);
    seen_ = {};
    seen_.promptVersion = k.version;
    seen_.promptAnswer = k.verdict;
    EXPECT_EQ(restore(), k.rc);
    EXPECT_EQ(seen_.prompts, 1);
    EXPECT_EQ(seen_.promptSize, image.size());
    const std::string got = device(loops_.raw, 8 << 20);
    if (k.rc)
      EXPECT_TRUE(zero(got));
    else
      EXPECT_TRUE(got.substr(0, image.size()) == image && zero(got.substr(image.size())));
  }
}

// A file system restored onto another one named by its mount point: the
// destination is unmounted, written and mounted again.
TEST_F(VolumeRestore, AFileSystemOntoAnotherByItsMountPoint) {
  ASSERT_EQ(imgtest::LoopVolumes::run("mkdir -p " + loops_.mnt + "/d && echo one > " + loops_.mnt +
                                      "/a && head -c 300000 /dev/urandom > " + loops_.mnt + "/d/b"),
            0);
  ASSERT_EQ(std::filesystem::file_size(loops_.mnt + "/d/b"), 300000u);
  ASSERT_EQ(imgtest::LoopVolumes::run("umount " + loops_.mnt), 0);
  const std::string image = device(loops_.fs, 8 << 20);
  ASSERT_EQ(imgtest::LoopVolumes::run("mount -t ext2 " + loops_.fs + " " + loops_.mnt), 0);
  const std::string mnt2 = loops_.dir.file("mnt2");
  ASSERT_EQ(imgtest::LoopVolumes::run("/usr/sbin/mkfs.ext2 -q -F " + loops_.raw + " && mkdir -p " + mnt2 +
                                      " && mount -t ext2 " + loops_.raw + " " + mnt2),
            0);
  psVolumePaths().fstab = loops_.dir.write(
      "fstab", loops_.fs + " " + loops_.mnt + " ext2 defaults 0 0\n" + loops_.raw + " " + mnt2 + " ext2 defaults 0 0\n");
  imageInfo(image.size(), IMG_FS_EXT2, 0);
  ASSERT_NO_FATAL_FAILURE(storeOld(image));
  destination(mnt2);
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(imgtest::LoopVolumes::run("diff -r " + loops_.mnt + " " + mnt2), 0);
  ASSERT_EQ(imgtest::LoopVolumes::run("umount " + mnt2), 0);
  EXPECT_EQ(imgtest::LoopVolumes::run("/usr/sbin/e2fsck -fn " + loops_.raw), 0);
  // Named by its device the same restore is refused.
  destination(loops_.raw);
  EXPECT_EQ(restore(), 4158);
}

// A restore onto a mounted file system that fails once the file system is
// unmounted (the server failing at the first piece, a stop answered to the
// first progress report) leaves it mounted again as it was. The image is the
// destination's own, so what was written of it keeps the file system whole.
TEST_F(VolumeRestore, AFailedRestoreMountsTheFileSystemAgain) {
  const std::string mnt2 = loops_.dir.file("mnt2");
  ASSERT_EQ(imgtest::LoopVolumes::run("/usr/sbin/mkfs.ext2 -q -F " + loops_.raw + " && mkdir -p " +
                                      mnt2 + " && mount -t ext2 " + loops_.raw + " " + mnt2 +
                                      " && echo one > " + mnt2 + "/a && umount " + mnt2),
            0);
  const std::string image = device(loops_.raw, 8 << 20);
  ASSERT_EQ(imgtest::LoopVolumes::run("mount -t ext2 " + loops_.raw + " " + mnt2), 0);
  psVolumePaths().fstab =
      loops_.dir.write("fstab", loops_.raw + " " + mnt2 + " ext2 defaults 0 0\n");
  imageInfo(image.size(), IMG_FS_EXT2, 0);
  ASSERT_NO_FATAL_FAILURE(storeOld(image));
  destination(mnt2);
  in_.writeSize = 65536;
  imgSetGetData(countingGetData);
  const auto mountedAs = [&] {
    std::ifstream mounts("/proc/self/mounts");
    std::string dev, dir, type, opts, rest, seen;
    while (mounts >> dev >> dir >> type >> opts && std::getline(mounts, rest))
      if (dir == mnt2) seen = opts.substr(0, 3);
    return seen;
  };
  struct Case {
    const char* what;
    int failFrom;
    bool stop;
  } cases[] = {{"the server fails from the first piece on", 1, false},
               {"a stop answered to progress", 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    calls_ = {};
    calls_.failFrom = k.failFrom;
    calls_.delayMs = k.stop ? 300 : 0;
    seen_ = {};
    seen_.abortProgress = k.stop;
    EXPECT_NE(restore(), 0);
    EXPECT_EQ(mountedAs(), "rw,");
    EXPECT_EQ(imgtest::LoopVolumes::run("cat " + mnt2 + "/a"), 0);
  }
  ASSERT_EQ(imgtest::LoopVolumes::run("umount " + mnt2), 0);
  EXPECT_EQ(imgtest::LoopVolumes::run("/usr/sbin/e2fsck -fn " + loops_.raw), 0);
}

// Server-free that cannot be used falls back to the LAN, or asks the host to
// start again with LAN-free movement when that was switched off for it.
TEST_F(VolumeRestore, ServerFreeThatCannotBeUsed) {
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  const std::string vol = pattern(16 * 512);
  ASSERT_NO_FATAL_FAILURE(storeGrouped({{0, 8}, {100, 8}}, vol));
  destination(loops_.raw);
  struct Case {
    const char* what;
    uint32_t capable, lanFreeOff;
    bool multi;
    std::vector<int> messages;
    int rc;
  } cases[] = {
      {"not offered", 0, 0, true, {1185, 1415}, 0},
      {"not offered, LAN-free off for it", 0, 1, true, {1185, 1415}, 143},
      {"an image in one object", 1, 0, false, {1423, 1415}, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(imgtest::LoopVolumes::run("dd if=/dev/zero of=" + loops_.raw + " bs=1M count=8"), 0);
    seen_ = {};
    c_->serverFree = 1;
    c_->serverFreeCapable = k.capable;
    c_->lanFreeOff = k.lanFreeOff;
    in_.respWord = k.multi ? 1 : 0;
    if (!k.multi) imageInfo(1 << 20, IMG_FS_RAW, 1);
    const dsStruct64_t leader = in_.objId;
    if (!k.multi) ASSERT_NO_FATAL_FAILURE(storeOld(pattern(1 << 20)));
    EXPECT_EQ(restore(), k.rc);
    EXPECT_EQ(seen_.messages, k.messages);
    EXPECT_EQ(c_->serverFree, 0u);
    const std::string got = device(loops_.raw, 1 << 20);
    if (k.rc)
      EXPECT_TRUE(zero(got));
    else if (k.multi)
      EXPECT_TRUE(got.substr(51200, 4096) == vol.substr(4096));
    in_.objId = leader;
  }
}

// Maps nothing: every extent fails with the code it is given.
int mapperFailure = 0;
class FailingMapper : public StraightMapper {
 public:
  using StraightMapper::StraightMapper;
  int dmGenLogicalExtMap(int, uint64_t, uint64_t, DmExtentMapList**) override { return mapperFailure; }
};
DiskMapper* makeFailingMapper(SharedUtil* su) { return new FailingMapper(su); }

// A mapping that fails names its cause, and the volume data go over the LAN.
TEST_F(VolumeRestore, AFailedMappingGoesOverTheLan) {
  imgSetDiskMapperFactory(makeFailingMapper);
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  const std::string vol = pattern(16 * 512);
  ASSERT_NO_FATAL_FAILURE(storeGrouped({{0, 8}, {100, 8}}, vol));
  destination(loops_.raw);
  struct Case {
    int dmRc;
    int message;
  } cases[] = {{6212, 1446}, {6214, 1451}, {6201, 1417}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.dmRc);
    mapperFailure = k.dmRc;
    seen_ = {};
    c_->serverFree = 1;
    c_->serverFreeCapable = 1;
    EXPECT_EQ(restore(), 0);
    EXPECT_EQ(seen_.messages, (std::vector<int>{k.message, 1415}));
    EXPECT_TRUE(device(loops_.raw, 1 << 20).substr(51200, 4096) == vol.substr(4096));
  }
}

class ServerFreeRestore : public VolumeRestore {
 protected:
  void SetUp() override {
    extraProfile_ = "remoteinitresult 238\n";
    VolumeRestore::SetUp();
  }
};

TEST_F(ServerFreeRestore, NoServerFreePathGoesOverTheLan) {
  imgSetDiskMapperFactory(makeStraightMapper);
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  const std::string vol = pattern(16 * 512);
  ASSERT_NO_FATAL_FAILURE(storeGrouped({{0, 8}, {100, 8}}, vol));
  destination(loops_.raw);
  c_->serverFree = 1;
  c_->serverFreeCapable = 1;
  EXPECT_EQ(restore(), 0);
  EXPECT_EQ(seen_.messages, (std::vector<int>{1420, 1415}));
  EXPECT_TRUE(logged(1420));
  EXPECT_TRUE(device(loops_.raw, 1 << 20).substr(51200, 4096) == vol.substr(4096));
}

// OBF data below 10 MiB are not worth a server-free transfer.
TEST_F(ServerFreeRestore, SmallOriginalBlockDataStayOnTheLan) {
  imageInfo(1 << 20, IMG_FS_RAW, 1);
  ASSERT_NO_FATAL_FAILURE(openGroup());
  ASSERT_NO_FATAL_FAILURE(store(18, std::string(in_.objInfo, in_.objInfo + 92), pattern(4096), true, 10485759));
  ASSERT_EQ(CloseGroupLeader(c_, &send_, &sendAttr_, mc_, {0, 1}), 0);
  in_.objId = c_->leaderId;
  EXPECT_EQ(SfGetDataObj(&in_, &out_, c_, hostCallback, 0, nullptr, nullptr, 18), 4131);
  in_.alwaysServerFree = 1;
  EXPECT_EQ(SfGetDataObj(&in_, &out_, c_, hostCallback, 0, nullptr, nullptr, 18), 238);
  in_.alwaysServerFree = 0;
  ASSERT_NO_FATAL_FAILURE(openGroup());
  ASSERT_NO_FATAL_FAILURE(store(18, std::string(in_.objInfo, in_.objInfo + 92), pattern(4096), true, 10485760));
  ASSERT_EQ(CloseGroupLeader(c_, &send_, &sendAttr_, mc_, {0, 1}), 0);
  in_.objId = c_->leaderId;
  EXPECT_EQ(SfGetDataObj(&in_, &out_, c_, hostCallback, 0, nullptr, nullptr, 18), 238);
}

}  // namespace imgrestoretest

namespace imgrestoretest {

// A server-driven restore of the volume data onto a raw device. The stand-in
// server moves no data: the device shows only what the plug-in itself does
// to it (the first block hidden while the operation runs, put back after).
class RunningServerFree : public VolumeRestore {
 protected:
  void SetUp() override {
    extraProfile_ = beginAnswer();
    VolumeRestore::SetUp();
    if (!why_.empty()) return;
    imgSetRemotePollDelay(0);
    imgSetDiskMapperFactory(makeStraightMapper);
    imageInfo(1 << 20, IMG_FS_RAW, 1);
    ASSERT_NO_FATAL_FAILURE(storeGrouped({{0, 8}, {100, 8}}, vol_));
    destination(loops_.raw);
    const int fd = open(loops_.raw.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, before_.data(), before_.size(), 0), ssize_t(before_.size()));
    close(fd);
    c_->serverFree = 1;
    c_->serverFreeCapable = 1;
  }
  void TearDown() override {
    if (why_.empty()) imgSetRemotePollDelay(3000);
    VolumeRestore::TearDown();
  }
  // The operation as the server starts it, and its progress.
  virtual std::string beginAnswer() {
    return std::string("remoteop tokr|43|1|0|") + kNode +
           "|3|1\nremoteprogress tokr|4096,1,0,0;8192,1,0,0;12288,2,0,0\n";
  }
  bool sawType(uint32_t t) const { return std::find(seen_.types.begin(), seen_.types.end(), t) != seen_.types.end(); }
  bool untouched() { return device(loops_.raw, before_.size()) == before_; }

  const std::string vol_ = pattern(16 * 512);
  const std::string before_ = pattern(1 << 20, 3);
};

// Followed to its end: the host hears of the operation, its start and its
// progress; nothing goes over the LAN.
TEST_F(RunningServerFree, FollowedToItsEnd) {
  EXPECT_EQ(restore(), 0) << testing::PrintToString(host_.numbers);
  EXPECT_TRUE(sawType(PI_IMG_CB_REMOTE_BEGUN));
  EXPECT_TRUE(sawType(PI_IMG_CB_START));
  EXPECT_TRUE(sawType(PI_IMG_CB_REMOTE_END));
  EXPECT_EQ(seen_.progressBytes, 12288u + 30 + 2 * 16);  // the operation's, after the extent list's
  EXPECT_TRUE(seen_.messages.empty()) << testing::PrintToString(seen_.messages);
  // The operation ended with the restore: the session is no longer in it.
  EXPECT_EQ(c_->state, IMG_STATE_OPENED);
  EXPECT_EQ(uint8_t(c_->remoteOpName[0]), 4);
  EXPECT_EQ(memcmp(c_->remoteOpName + 1, "tokr", 4), 0);
  uint32_t pid = 0;
  memcpy(&pid, reinterpret_cast<const uint8_t*>(&out_) + 4, sizeof pid);
  EXPECT_EQ(pid, 43u);
  EXPECT_TRUE(untouched());
}

// Abort answered to its progress: the operation is cancelled, the restore
// ends with 101 and the hidden first block is put back.
TEST_F(RunningServerFree, AbortAnsweredToProgressCancelsIt) {
  seen_.abortProgress = true;
  EXPECT_EQ(restore(), 101);
  EXPECT_TRUE(logged(1419));
  EXPECT_FALSE(logged(1415));
  EXPECT_TRUE(untouched());
}

class RejectedServerFree : public RunningServerFree {
 protected:
  std::string beginAnswer() override { return std::string("remoteop tokj|44|3|0|") + kNode + "|3|1\n"; }
};

// A start the server rejects (55) goes on over the LAN, or, when LAN-free
// was switched off to make room for server-free, asks for the whole restore
// again (143) with the device opened and left as it was.
TEST_F(RejectedServerFree, GoesOverTheLanOrAsksForARetry) {
  struct Case {
    uint32_t lanFreeOff;
    int rc;
  } const kCases[] = {{1, 143}, {0, 0}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.lanFreeOff);
    seen_ = {};
    host_.numbers.clear();
    c_->serverFree = 1;
    c_->lanFreeOff = k.lanFreeOff;
    EXPECT_EQ(restore(), k.rc);
    EXPECT_TRUE(logged(1419));
    EXPECT_EQ(seen_.messages.back(), 1415);
    EXPECT_EQ(c_->serverFree, 0u);
    const std::string got = device(loops_.raw, before_.size());
    if (k.rc != 0) {
      EXPECT_TRUE(got == before_);
    } else {
      EXPECT_TRUE(got.substr(0, 4096) == vol_.substr(0, 4096));
      EXPECT_TRUE(got.substr(51200, 4096) == vol_.substr(4096));
      EXPECT_TRUE(got.substr(4096, 51200 - 4096) == before_.substr(4096, 51200 - 4096));
    }
  }
}

}  // namespace imgrestoretest
