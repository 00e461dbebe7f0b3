#include "plugin/image/common/imgprod.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/common/test/apifixture.h"
#include "plugin/image/common/imgcons.h"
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

namespace {

struct Report {
  uint32_t type;
  uint64_t since, handed, compressed;
};
struct Host {
  std::mutex m;
  std::vector<Report> reports;
  int abortAt = 0;  // the n-th progress report is answered with abort
};
Host* hostSide = nullptr;
uint64_t v64(const dsStruct64_t& v) { return uint64_t(v.hi) << 32 | v.lo; }

void hostCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  std::lock_guard<std::mutex> g(hostSide->m);
  hostSide->reports.push_back({in->cbType, v64(in->bytesSinceLast), v64(in->totalToApi),
                               v64(in->totalCompressed)});
  int progress = 0;
  for (const auto& r : hostSide->reports) progress += r.type == 0;
  out->stVersion = 1;
  out->verdict = in->cbType == 0 && progress == hostSide->abortAt ? 1 : 0;
}

// The library's side: each buffer taken whole and "compressed" to half.
struct Library {
  std::atomic<int> calls{0};
  int failAt = 0;
  int rc = 0;
  unsigned delayMs = 0;
  bool waitForProducer = false;
  CtrlObject* c = nullptr;
};
Library* library = nullptr;

kvrRC librarySend(uint32_t, DataBlk* blk) {
  const int n = ++library->calls;
  if (library->waitForProducer)
    while (library->c->prodDone.load() != 1) usleep(1000);
  if (library->delayMs) usleep(library->delayMs * 1000);
  if (n == library->failAt) return kvrRC(library->rc);
  blk->numBytes = blk->bufferLen;
  blk->numBytesCompressed = blk->bufferLen / 2;
  return 0;
}

class Consumer : public Producer {
 protected:
  void SetUp() override {
    Producer::SetUp();
    hostSide = &hostSide_;
    library = &library_;
    library_.c = c_;
    imgSetSendData(librarySend);
    send_.stVersion = 3;
    send_.imgHandle = td_.imgHandle;
    send_.readSize = kBuf;
    send_.cbData = &send_;
    send_.imgObj = reinterpret_cast<imageObject_t*>(&send_);
    ctd_ = {&send_, &sendOut_, hostCallback, &fh_, &lv_};
    unsetenv("RVQ_IMAGE_STATUS");
  }
  void TearDown() override {
    imgSetSendData(nullptr);
    unsetenv("RVQ_IMAGE_STATUS");
    Producer::TearDown();
    hostSide = nullptr;
    library = nullptr;
  }
  // The producer and the consumer of one transfer.
  void both() {
    c_->conDone.store(0);
    c_->prodDone.store(0);
    std::thread producer([&] { ProduceDataFromDev(&td_); });
    std::thread consumer([&] { ConsumeDataToXolt(&ctd_); });
    producer.join();
    consumer.join();
  }
  uint64_t sum(uint32_t type, uint64_t Report::*field) const {
    uint64_t s = 0;
    for (const auto& r : hostSide_.reports)
      if (r.type == type) s += r.*field;
    return s;
  }
  size_t count(uint32_t type) const {
    size_t n = 0;
    for (const auto& r : hostSide_.reports) n += r.type == type;
    return n;
  }

  Host hostSide_;
  Library library_;
  piImgSendIn send_{};
  piImgSendOut sendOut_{};
  ImgConsumerThrdData ctd_{};
};

TEST(ImgProgMatrix, FromTheEnvironment) {
  struct Case {
    const char* value;
    std::vector<uint32_t> want;
  } cases[] = {
      {nullptr, {1, 1, 1, 0}},
      {"progress1:last", {0, 1, 0, 1}},
      {"PROGRESS2", {0, 0, 1, 0}},
      {"none:progress1", {0, 0, 0, 0}},
      {"progress1:none", {0, 0, 0, 0}},
      {"other::Last", {0, 0, 0, 1}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value ? k.value : "unset");
    if (k.value)
      setenv("RVQ_IMAGE_STATUS", k.value, 1);
    else
      unsetenv("RVQ_IMAGE_STATUS");
    uint32_t m[IMG_PROG_ENTRIES] = {};
    EXPECT_EQ(imgFillProgMatrix(m), 0);
    EXPECT_EQ(std::vector<uint32_t>(m, m + IMG_PROG_ENTRIES), k.want);
  }
  unsetenv("RVQ_IMAGE_STATUS");
}

TEST_F(Consumer, ProgressAtMostOncePerIntervalAddingUpToTheTotals) {
  const size_t n = 24;
  device(pattern(n * kBuf), n * uint64_t(kBuf));
  library_.delayMs = 100;  // about 2.4 seconds in all
  both();
  EXPECT_EQ(c_->conRc.load(), 0);
  EXPECT_EQ(c_->prodRc.load(), 0);
  EXPECT_EQ(library_.calls.load(), int(n));
  const uint64_t handed = n * uint64_t(kBuf), compressed = handed / 2;
  ASSERT_EQ(count(5), 1u);
  EXPECT_EQ(hostSide_.reports.back().type, 5u);
  EXPECT_EQ(hostSide_.reports.back().handed, handed);
  EXPECT_EQ(hostSide_.reports.back().compressed, compressed);
  EXPECT_GE(count(0), 1u);
  EXPECT_LE(count(0), 3u);
  EXPECT_EQ(sum(0, &Report::since) + sum(5, &Report::since), compressed);
}

TEST_F(Consumer, TheStatusVariableChoosesTheReports) {
  struct Case {
    const char* value;
    bool progress, totals;
  } cases[] = {{"none", false, false}, {"progress1:last", true, false}, {"progress2", false, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    setenv("RVQ_IMAGE_STATUS", k.value, 1);
    hostSide_.reports.clear();
    library_.calls = 0;
    if (fh_.fd > 0) close(fh_.fd);
    device(pattern(14 * kBuf), 14 * uint64_t(kBuf));
    library_.delayMs = 100;
    both();
    EXPECT_EQ(c_->conRc.load(), 0);
    EXPECT_EQ(count(0) > 0, k.progress);
    EXPECT_EQ(count(5), k.totals ? 1u : 0u);
  }
}

TEST_F(Consumer, WhatEndsTheConsumer) {
  struct Case {
    const char* name;
    int failAt, rc, abortAt;
    bool noCallbackWord;
    int conRc;
  } cases[] = {
      {"send failure", 2, 157, 0, false, 157},
      {"host abort", 0, 0, 1, false, 4151},
      {"no callback word", 0, 0, 0, true, 4106},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    hostSide_.reports.clear();
    hostSide_.abortAt = k.abortAt;
    library_.calls = 0;
    library_.failAt = k.failAt;
    library_.rc = k.rc;
    library_.delayMs = k.failAt ? 0 : 150;
    send_.cbData = k.noCallbackWord ? nullptr : &send_;
    if (fh_.fd > 0) close(fh_.fd);
    device(pattern(40 * kBuf), 40 * uint64_t(kBuf));
    both();
    EXPECT_EQ(c_->conRc.load(), k.conRc);
    // The producer stops at its next turn, without an error of its own.
    EXPECT_EQ(c_->prodRc.load(), 0);
    EXPECT_LT(library_.calls.load(), 40);
    // The totals are reported whatever ended the run.
    EXPECT_EQ(count(5), 1u);
  }
}

TEST_F(Consumer, FilledBuffersAreNotSentAfterAProducerFailure) {
  // Three buffers are read, then every read fails; the consumer, if it took
  // the first at all, is still sending it when the producer gives up.
  device(pattern(10 * kBuf), 10 * uint64_t(kBuf));
  reads_.failAt = {4, 5, 6, 7, 8, 9};
  imgSetProducerRead(scriptedRead);
  library_.waitForProducer = true;
  both();
  EXPECT_EQ(c_->prodRc.load(), 4161);
  EXPECT_EQ(c_->conRc.load(), 0);
  // At most the one in flight when the producer gave up.
  EXPECT_LE(library_.calls.load(), 1);
}

}  // namespace
