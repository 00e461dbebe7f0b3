// One image object sent over the client's own session to the stand-in
// server, through both data threads.
#include "plugin/image/common/imglbsend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/common/rvqapi.h"
#include "common/testsupport/srvsession.h"
#include "plugin/image/common/imgcons.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgextobj.h"
#include "plugin/image/common/imgsnap.h"
#include "shared/diskmap/diskmapper.h"
#include "plugin/image/common/imggroup.h"
#include "plugin/image/common/imgprod.h"
#include "plugin/image/common/imgutil.h"
#include "plugin/image/common/test/imgsession.h"

namespace {

constexpr char kNode[] = "IMGLBNODE";
constexpr char kPassword[] = "imglbpw1";
constexpr char kFs[] = "/export";

struct Seen {
  struct Report {
    uint32_t type;
    uint64_t since, handed, compressed;
  };
  std::vector<Report> reports;  // progress and end reports
  std::vector<uint32_t> types;
  std::vector<int> messages;
  bool abortProgress = false;
};
Seen* seen = nullptr;

void hostCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  seen->types.push_back(in->cbType);
  auto v = [](const dsStruct64_t& d) { return uint64_t(d.hi) << 32 | d.lo; };
  if (in->cbType == PI_IMG_CB_PROGRESS || in->cbType == PI_IMG_CB_REMOTE_END)
    seen->reports.push_back({in->cbType, v(in->bytesSinceLast), v(in->totalToApi), v(in->totalCompressed)});
  if (in->cbType == PI_IMG_CB_MESSAGE) seen->messages.push_back(in->msgNum);
  out->stVersion = 1;
  out->verdict = in->cbType == PI_IMG_CB_PROGRESS && seen->abortProgress ? 1 : 0;
}

int sendCalls = 0;
kvrRC failSecondSend(uint32_t h, DataBlk* blk) {
  if (++sendCalls == 2) return 2;
  return kvrSendData(h, blk);
}

int failingRead(int, const char*, ImgFileHandle*, void*, unsigned*) { return 4161; }

class LanSend : public imgtest::ServerSession {
 protected:
  void SetUp() override {
    seen = &seen_;
    ASSERT_NO_FATAL_FAILURE(startSession(
        kNode, kPassword, kFs,
        "compression client\nfuncmap " + testsupport::funcMapHex({15, 18, 23}) + "\n"));
    in_.stVersion = 3;
    in_.imgHandle = handle_;
    in_.readSize = 262144;
    in_.cbData = &in_;
    in_.cbVersion = 1;
    in_.imgObj = reinterpret_cast<imageObject_t*>(&in_);
    snprintf(in_.volName, sizeof in_.volName, "/dev/loop7");
    snprintf(in_.virtFsName, sizeof in_.virtFsName, "%s", kFs);
    attr_.stVersion = 3;
  }
  void TearDown() override {
    imgSetProducerRead(nullptr);
    if (fh_.fd > 0) close(fh_.fd);
    endSession();
    seen = nullptr;
  }
  void device(const std::string& bytes) {
    const std::string path = dir_.file("volume.img");
    dir_.write("volume.img", bytes);
    fh_.fd = open(path.c_str(), O_RDONLY);
    ASSERT_GT(fh_.fd, 0);
    snprintf(lv_.devName, sizeof lv_.devName, "%s", path.c_str());
    lv_.size = {0, uint32_t(bytes.size())};
    attr_.sizeEstimate = lv_.size;
  }
  // The image objects of the volume the server keeps.
  size_t stored() {
    if (beginImages(kFs, "/dev/loop7") != 0) return 999;
    int16_t last = 0, endRc = 0;
    return responses(&last, &endRc).size();
  }
  int16_t send() { return LbSendDataObj(&in_, &out_, hostCallback, c_, &fh_, &lv_, &attr_, IMG_OBJ_IMAGE); }
  bool logged(int n) const {
    return std::find(host_.numbers.begin(), host_.numbers.end(), n) != host_.numbers.end();
  }
  static std::string random(size_t n) {
    std::string s(n, 0);
    for (size_t at = 0; at < n;) at += size_t(getrandom(&s[at], n - at, 0));
    return s;
  }

  ImgFileHandle fh_{};
  lvAttrib lv_{};
  piImgSendIn in_{};
  piImgSendOut out_{};
  kvrObjAttr attr_{};
  Seen seen_;
};

TEST_F(LanSend, AnImageObjectIsStored) {
  device(std::string(700000, 'a'));
  EXPECT_EQ(send(), 0);
  EXPECT_EQ(stored(), 1u);
  // The totals, then the LAN-free report.
  ASSERT_GE(seen_.types.size(), 2u);
  EXPECT_EQ(seen_.types[seen_.types.size() - 2], PI_IMG_CB_STATS);
  EXPECT_EQ(seen_.types.back(), PI_IMG_CB_REMOTE_END);
  EXPECT_TRUE(seen_.messages.empty());
}

// Data that grows under compression is given up and sent again
// uncompressed; the library's end of the given-up object runs no compressor.
TEST_F(LanSend, DataThatGrowsIsSentAgainUncompressed) {
  device(random(600000));
  attr_.compressOw = 1;
  attr_.compressAlwaysOw = 2;
  EXPECT_EQ(send(), 0);
  EXPECT_EQ(attr_.compressOw, 2u);
  EXPECT_EQ(seen_.messages, (std::vector<int>{1112, 1424}));
  EXPECT_TRUE(logged(1424));
  EXPECT_EQ(stored(), 1u);
}

TEST_F(LanSend, AReadFailureIsNotRetried) {
  device(std::string(100000, 'b'));
  imgSetProducerRead(failingRead);
  EXPECT_EQ(send(), 4161);
  EXPECT_TRUE(logged(1425));
  EXPECT_FALSE(logged(1424));
  EXPECT_TRUE(seen_.messages.empty());
  EXPECT_EQ(stored(), 0u);
}

TEST_F(LanSend, TheHostAbortingEndsTheObjectUnstored) {
  // Enough data for a progress report.
  device(std::string(6 * 262144, 'c'));
  seen_.abortProgress = true;
  imgSetProducerRead([](int, const char*, ImgFileHandle* fh, void* buf, unsigned* len) {
    usleep(300 * 1000);
    const ssize_t n = read(fh->fd, buf, *len);
    *len = n > 0 ? unsigned(n) : 0;
    return n > 0 ? 4123 : 4129;
  });
  EXPECT_EQ(send(), 101);
  EXPECT_EQ(stored(), 0u);
}

}  // namespace

namespace {

TEST_F(LanSend, AGroupedImageAndTheGroupsLeftOpenBeforeIt) {
  device(std::string(300000, 'g'));
  c_->groupCapable = 1;
  dsStruct64_t leader{};
  EXPECT_EQ(CheckForOpenGroups(c_, &in_, &leader), 2);

  // Two interrupted backups leave their groups open.
  ASSERT_EQ(SendGroupLeader(c_, &in_, &out_, hostCallback, &attr_), 0);
  const dsStruct64_t first = c_->leaderId;
  EXPECT_NE(c_->groupTag[0], 0);
  ASSERT_EQ(SendGroupLeader(c_, &in_, &out_, hostCallback, &attr_), 0);
  const int found = CheckForOpenGroups(c_, &in_, &leader);
  EXPECT_TRUE(found == 0 || found == 121 || found == 2200) << found;

  // The next backup removes them and stores its own group.
  ASSERT_EQ(SendGroupLeader(c_, &in_, &out_, hostCallback, &attr_), 0);
  EXPECT_NE(c_->leaderId.lo, first.lo);
  EXPECT_EQ(LbSendDataObj(&in_, &out_, hostCallback, c_, &fh_, &lv_, &attr_, IMG_OBJ_VOL_DATA), 0);
  ASSERT_EQ(CloseGroupLeader(c_, &in_, &attr_, "", {0, 300000}), 0);
  EXPECT_EQ(c_->groupTag[0], 0);
  EXPECT_EQ(CheckForOpenGroups(c_, &in_, &leader), 2);
  EXPECT_EQ(stored(), 1u);
}

}  // namespace

namespace {

TEST_F(LanSend, ExtentListsAsMembersOfTheGroup) {
  c_->groupCapable = 1;
  ASSERT_EQ(SendGroupLeader(c_, &in_, &out_, hostCallback, &attr_), 0);
  DmUsedBlkList second{100, 8, nullptr}, first{0, 8, &second};
  // The entries of the first attempt fail after its header went out: the
  // object is sent again, and only the second attempt's bytes count.
  imgSetSendData(failSecondSend);
  EXPECT_EQ(SendExtObj(c_, &in_, &out_, hostCallback, &first, IMG_OBJ_VOL_EXTENTS), 0);
  imgSetSendData(nullptr);
  EXPECT_EQ(sendCalls, 4);
  EXPECT_EQ(seen_.messages, (std::vector<int>{1112, 1424}));
  ASSERT_EQ(seen_.reports.size(), 2u);
  EXPECT_EQ(seen_.reports[0].type, PI_IMG_CB_PROGRESS);
  EXPECT_EQ(seen_.reports[0].since, 62u);
  EXPECT_EQ(seen_.reports[1].type, PI_IMG_CB_REMOTE_END);
  EXPECT_EQ(seen_.reports[1].handed, 62u);
  EXPECT_EQ(seen_.reports[1].compressed, 62u);
  EXPECT_EQ(c_->snap->totalSize.lo, 62u);

  // The provider's header, unchanged, and the index file behind it.
  uint8_t hdr[30] = {0xED, 0x01, 9, 9, 9, 9, 0, 0, 0, 3};
  hdr[29] = 0x55;
  memcpy(c_->buf30, hdr, sizeof hdr);
  const std::string obi = dir_.file("snap.obi");
  dir_.write("snap.obi", std::string(70000, 'i'));
  snprintf(c_->snap->obiName, sizeof c_->snap->obiName, "%s", obi.c_str());
  c_->snap->obiSize = {0, 70000};
  EXPECT_EQ(SendExtObj(c_, &in_, &out_, hostCallback, nullptr, IMG_OBJ_OBF_EXTENTS), 0);
  EXPECT_EQ(c_->snap->totalSize.lo, 62u + 78u);

  // An index that is not there.
  struct Case {
    const char* name;
    uint32_t size;
    int rc;
  } cases[] = {{"", 70000, 4170}, {obi.c_str(), 0, 4170}};
  for (const auto& k : cases) {
    snprintf(c_->snap->obiName, sizeof c_->snap->obiName, "%s", k.name);
    c_->snap->obiSize = {0, k.size};
    uint64_t sent = 0;
    EXPECT_EQ(SendOBI(c_, &in_, &sent), k.rc);
    EXPECT_EQ(sent, 0u);
  }
  ASSERT_EQ(CloseGroupLeader(c_, &in_, &attr_, "", c_->snap->totalSize), 0);
}

}  // namespace
