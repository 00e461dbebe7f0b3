#include "plugin/image/common/imgprod.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/common/test/apifixture.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgsnap.h"
#include "plugin/image/common/test/imgtesthost.h"
#include "shared/diskmap/diskmapper.h"

namespace {

constexpr int kBuf = 262144;

// The consumer's side of the ring as the sender runs it: every buffer in
// order, its index and length recorded and its bytes kept.
struct Drain {
  std::vector<int> indexes;
  std::vector<int> lengths;
  std::string data;
  size_t stopAfter = 0;  // the consumer gives up after this many buffers (0: never)

  void run(CtrlObject* c) {
    DFcgQueue* q = c->queueObjP;
    c->conRc.store(0);
    int index = 0;
    for (;;) {
      if (c->prodWaiting.load() == 1) imgPostToProdThread(c);
      int count = 0;
      for (;;) {
        q->AcquireNumMutex();
        count = q->GetNumAvailable();
        q->ReleaseNumMutex();
        if (count != 0 || c->prodDone.load() == 1) break;
        imgConThreadWait(c);
      }
      if (c->prodDone.load() == 1 && (c->prodRc.load() != 0 || count == 0)) break;
      if (stopAfter && indexes.size() == stopAfter) break;
      index = (index + 1) % DFcgQueue::kBuffers;
      q->AcquireBufMutex(index);
      indexes.push_back(index);
      lengths.push_back(q->GetBufLen(index));
      data.append(q->GetBufPtr(index), size_t(q->GetBufLen(index)));
      q->UpdBuffer("", index);
      q->AcquireNumMutex();
      q->UpdNumAvailable(1);
      q->ReleaseNumMutex();
      q->ReleaseBufMutex(index);
    }
    c->conDone.store(1);
    imgPostToProdThread(c);
  }
};

// A scripted read primitive: at most maxRead bytes a call, and the calls
// numbered in failAt fail.
struct Reads {
  unsigned maxRead = 0;
  std::vector<int> failAt;
  std::vector<unsigned> asked;
  std::vector<off_t> at;
};
Reads* reads = nullptr;

int scriptedRead(int, const char*, ImgFileHandle* fh, void* buf, unsigned* len) {
  const int n = int(reads->asked.size()) + 1;
  reads->asked.push_back(*len);
  reads->at.push_back(lseek(fh->fd, 0, SEEK_CUR));
  for (int f : reads->failAt)
    if (f == n) return 4161;
  unsigned want = *len;
  if (reads->maxRead && want > reads->maxRead) want = reads->maxRead;
  ssize_t got = read(fh->fd, buf, want);
  if (got < 0) return 4161;
  *len = unsigned(got);
  return got > 0 ? 4123 : 4129;
}

std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 4096) & 0xff);
  return s;
}

class Producer : public ::testing::Test {
 protected:
  void SetUp() override {
    reads = &reads_;
    piImgInitIn_t in{};
    in.stVersion = 1;
    in.callerVer = {5, 5, 4};
    snprintf(in.instDir, sizeof in.instDir, "%s", inst_.dir().file("inst").c_str());
    snprintf(in.configFile, sizeof in.configFile, "%s", inst_.dir().file("rvq.opt").c_str());
    snprintf(in.logDir, sizeof in.logDir, "%s", inst_.dir().file("log").c_str());
    in.hostUtil = &host_;
    piImgInitOut_t out{};
    ASSERT_EQ(piImgInit(&in, &out), 0);
    CtrlObject templ;
    initUpdateCopy(&templ);
    templ.kvrHandle = 0x7fff0001;
    templ.state = IMG_STATE_OPENED;  // piTerminate frees it
    td_.imgHandle =
        uint32_t(piImgglobalObjP->AccessctrlObj()->InsertItem(&templ, sizeof(CtrlObject), AddCtrlObj));
    c_ = imgCtrlOf(td_.imgHandle);
    ASSERT_NE(c_, nullptr);
    c_->queueObjP = new DFcgQueue();
    ASSERT_EQ(c_->queueObjP->InitializeQueue(kBuf), 0);
  }
  void TearDown() override {
    imgSetProducerRead(nullptr);
    imgTerminating = 0;
    if (fh_.fd > 0) close(fh_.fd);
    if (c_) TearDownRanges();
    piTerminate();
    reads = nullptr;
  }
  // An image file of the bytes, as the device of a volume of size bytes.
  void device(const std::string& bytes, uint64_t size) {
    const std::string path = inst_.dir().file("volume.img");
    std::ofstream(path, std::ios::binary) << bytes;
    fh_.fd = open(path.c_str(), O_RDONLY);
    ASSERT_GT(fh_.fd, 0);
    snprintf(lv_.devName, sizeof lv_.devName, "%s", path.c_str());
    lv_.size = {uint32_t(size >> 32), uint32_t(size)};
    td_.fHandleP = &fh_;
    td_.lvAttribP = &lv_;
  }
  void TearDownRanges() {
    DmUsedBlkList* u = c_->lv.usedBlocks;
    while (u) {
      DmUsedBlkList* n = u->next;
      delete u;
      u = n;
    }
    c_->lv.usedBlocks = nullptr;
  }
  void used(std::initializer_list<std::pair<uint64_t, uint64_t>> ranges) {
    DmUsedBlkList** tail = &c_->lv.usedBlocks;
    while (*tail) tail = &(*tail)->next;
    for (auto [start, length] : ranges) {
      *tail = new DmUsedBlkList{start, length, nullptr};
      tail = &(*tail)->next;
    }
  }
  // Both threads of one transfer; the producer's code.
  int transfer(void* (*body)(void*) = ProduceDataFromDev) {
    c_->conDone.store(0);
    c_->prodDone.store(0);
    std::thread consumer([&] { drain_.run(c_); });
    std::thread producer([&] { body(&td_); });
    producer.join();
    consumer.join();
    return c_->prodRc.load();
  }

  apitest::Installation inst_;
  imgtest::RecordingUtil host_;
  CtrlObject* c_ = nullptr;
  ImgFileHandle fh_{};
  lvAttrib lv_{};
  ImgProducerThrdData td_{};
  Drain drain_;
  Reads reads_;
};

TEST_F(Producer, TheWholeVolumeInBufferSizedReads) {
  const std::string bytes = pattern(700000);
  device(bytes, bytes.size());
  imgSetProducerRead(scriptedRead);
  EXPECT_EQ(transfer(), 0);
  EXPECT_EQ(drain_.indexes, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(drain_.lengths, (std::vector<int>{262144, 262144, 175712}));
  EXPECT_EQ(reads_.asked, (std::vector<unsigned>{262144, 262144, 175712, 0}));
  EXPECT_TRUE(drain_.data == bytes);
  EXPECT_EQ(c_->prodDone.load(), 1);
}

TEST_F(Producer, OnlyTheUsedRangesAndNothingPastTheVolume) {
  const std::string bytes = pattern(65536);
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    uint64_t volSize;
    std::vector<std::pair<size_t, size_t>> want;  // offset, length of the device
  } cases[] = {
      {"two ranges", {{0, 8}, {100, 8}}, 65536, {{0, 4096}, {51200, 4096}}},
      // The second range reaches past the volume's end.
      {"beyond the volume", {{0, 8}, {100, 30}}, 53248, {{0, 4096}, {51200, 2048}}},
      {"wholly beyond", {{0, 8}, {120, 8}}, 53248, {{0, 4096}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    reads_ = {};
    drain_ = {};
    if (fh_.fd > 0) close(fh_.fd);
    TearDownRanges();
    device(bytes, k.volSize);
    for (auto r : k.ranges) used({r});
    imgSetProducerRead(scriptedRead);
    EXPECT_EQ(transfer(), 0);
    std::string want;
    for (auto [off, len] : k.want) want += bytes.substr(off, len);
    EXPECT_TRUE(drain_.data == want) << drain_.data.size() << " bytes";
  }
  EXPECT_EQ(reads_.at.size(), 2u);
}

TEST_F(Producer, ShortReadsAreContinuedWhereTheyStopped) {
  // A device that gives at most 1000 bytes a read, over ranges that do not
  // end on a read boundary.
  const std::string bytes = pattern(65536);
  device(bytes, bytes.size());
  used({{0, 8}, {100, 8}, {120, 3}});
  reads_.maxRead = 1000;
  imgSetProducerRead(scriptedRead);
  EXPECT_EQ(transfer(), 0);
  const std::string want = bytes.substr(0, 4096) + bytes.substr(51200, 4096) + bytes.substr(61440, 1536);
  EXPECT_TRUE(drain_.data == want) << drain_.data.size() << " bytes";
  // Every read asks only for what is left of its range.
  EXPECT_EQ(reads_.asked[4], 96u);
  EXPECT_EQ(reads_.at[5], 51200);
}

TEST_F(Producer, ReadFailuresAreRetriedFiveTimesInTheRun) {
  const std::string bytes = pattern(700000);
  struct Case {
    std::vector<int> failAt;
    int rc;
    size_t reads;
  } cases[] = {
      // Failures anywhere in the run count together; each is read again into
      // the same buffer.
      {{1, 2, 4, 6, 7}, 0, 9},
      {{1, 2, 3, 4, 5, 6}, 4161, 6},
      {{2, 4, 5, 6, 7, 8}, 4161, 8},
  };
  for (const auto& k : cases) {
    reads_ = {};
    reads_.failAt = k.failAt;
    drain_ = {};
    if (fh_.fd > 0) close(fh_.fd);
    device(bytes, bytes.size());
    imgSetProducerRead(scriptedRead);
    EXPECT_EQ(transfer(), k.rc);
    EXPECT_EQ(reads_.asked.size(), k.reads);
    if (k.rc == 0) {
      EXPECT_TRUE(drain_.data == bytes);
    } else {
      // Only whole buffers read before the last failure reach the consumer.
      EXPECT_TRUE(bytes.compare(0, drain_.data.size(), drain_.data) == 0);
      EXPECT_LE(drain_.data.size(), 2u * kBuf);
    }
  }
}

TEST_F(Producer, TheRingWrapsAndAStoppedConsumerStopsTheReads) {
  const std::string bytes = pattern(11 * kBuf);
  device(bytes, bytes.size());
  EXPECT_EQ(transfer(), 0);
  ASSERT_EQ(drain_.indexes.size(), 11u);
  EXPECT_EQ(drain_.indexes[9], 0);
  EXPECT_EQ(drain_.indexes[10], 1);
  EXPECT_TRUE(drain_.data == bytes);

  // The consumer gives up after two buffers: the producer ends with 0 and
  // reads no further than the ring holds.
  drain_ = {};
  reads_ = {};
  drain_.stopAfter = 2;
  close(fh_.fd);
  device(pattern(40 * kBuf), 40 * uint64_t(kBuf));
  imgSetProducerRead(scriptedRead);
  EXPECT_EQ(transfer(), 0);
  EXPECT_LE(reads_.asked.size(), 13u);
}

TEST_F(Producer, EndsWithoutReadingWhenItCannotStart) {
  device(pattern(4096), 4096);
  imgSetProducerRead(scriptedRead);
  imgTerminating = 1;
  EXPECT_EQ(transfer(), -1);
  imgTerminating = 0;
  EXPECT_TRUE(reads_.asked.empty());
  // A ring without buffers.
  c_->queueObjP->CleanUpQueue();
  delete c_->queueObjP;
  c_->queueObjP = nullptr;
  c_->prodDone.store(0);
  ProduceDataFromDev(&td_);
  EXPECT_EQ(c_->prodRc.load(), 4106);
  EXPECT_EQ(c_->prodDone.load(), 1);
}

TEST_F(Producer, TheOriginalBlockFile) {
  ImgSnapState* s = imgSnapStateOf(c_);
  ASSERT_NE(s, nullptr);
  const std::string obd = inst_.dir().file("snap.obd");
  const std::string bytes = pattern(300000);
  std::ofstream(obd, std::ios::binary) << bytes;
  struct Case {
    const char* name;
    uint64_t size;
    int rc;
    size_t sent;
  } cases[] = {
      {obd.c_str(), 300000, 0, 300000},
      {obd.c_str(), 100000, 0, 100000},  // only what the provider reported
      {obd.c_str(), 0, 4170, 0},
      {"", 300000, 4170, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sent);
    drain_ = {};
    snprintf(s->obdName, sizeof s->obdName, "%s", k.name);
    s->obdSize = {0, uint32_t(k.size)};
    if (k.rc) {
      c_->prodDone.store(0);
      ProduceDataFromOBD(&td_);
      EXPECT_EQ(c_->prodRc.load(), k.rc);
      EXPECT_EQ(c_->prodDone.load(), 1);
      continue;
    }
    EXPECT_EQ(transfer(ProduceDataFromOBD), k.rc);
    EXPECT_TRUE(drain_.data == bytes.substr(0, k.sent));
  }
  // A failed read ends the run at once.
  s->obdSize = {0, 300000};
  snprintf(s->obdName, sizeof s->obdName, "%s", obd.c_str());
  reads_ = {};
  reads_.failAt = {2};
  drain_ = {};
  imgSetProducerRead(scriptedRead);
  EXPECT_EQ(transfer(ProduceDataFromOBD), 4161);
  EXPECT_EQ(reads_.asked.size(), 2u);
}

}  // namespace
