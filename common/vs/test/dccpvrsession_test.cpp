#include "common/vs/dccpvrsession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/testsupport/bsetwriter.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/cu/cuverb.h"
#include "common/ut/dfccbuffer.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

namespace {

using testsupport::BsBytes;
using testsupport::BsetWriter;

// The client's side: answers each volume question from a list of paths and
// records what it was asked.
class ScriptedClient : public DccPvrVolumeSource {
 public:
  int confirm(DccVirtualServerSession*, int* goOn) override {
    ++confirms;
    *goOn = confirms <= confirmLimit ? 1 : 0;
    return 0;
  }
  int volumeInfo(DccVirtualServerSession*, unsigned order, unsigned number,
                 unsigned char* devClass, unsigned char* specs, DString* name) override {
    asks.emplace_back(order, number);
    *devClass = 1;
    for (unsigned i = 0; i < 16; ++i) specs[i] = 0;
    if (number == 0 || number > volumes.size()) return RC_ABORT;
    *name = volumes[number - 1].c_str();
    return 0;
  }
  std::vector<std::string> volumes;
  std::vector<std::pair<unsigned, unsigned>> asks;
  int confirms = 0;
  int confirmLimit = 1000;
};

// A set of every record kind, with an object whose data spans frames.
BsetWriter sampleSet() {
  BsetWriter w;
  w.header("NODE1", "WEEKLY", "the weekly set");
  w.fileSpace("NODE1", "/home", "EXT4");
  BsBytes data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  w.object("NODE1", "/home", "/u/", "a.txt", 0x100000002ull, data, 4096);
  w.tableOfContents("NODE1", "/home");
  w.masterTableOfContents("NODE1");
  return w;
}

BsBytes recordAt(const BsetWriter& w, size_t i) {
  const auto& s = w.recordStarts();
  const size_t end = i + 1 < s.size() ? s[i + 1] : w.stream().size();
  return BsBytes(w.stream().begin() + static_cast<long>(s[i]),
                 w.stream().begin() + static_cast<long>(end));
}

class PvrSessionTest : public ::testing::Test {
 protected:
  // The volume reader's read-ahead thread shares its queues with the test's
  // thread: the locks are real only in multi-thread mode.
  static void SetUpTestSuite() { psSetThreadMode(1); }
  DFccBuffer buf{PVR_SESS_RECORD_MAX + 8};
  testsupport::TempDir dir;
  ScriptedClient client;
};

// Wherever the first volume ends, every record comes back whole and in
// order; the second volume is asked for once, after a Confirm.
TEST_F(PvrSessionTest, RecordsCrossingTheEndOfAVolumeAreReadWhole) {
  const BsetWriter w = sampleSet();
  const size_t frame = w.recordStarts()[3];  // the second record of the object's data
  struct Case {
    const char* name;
    size_t cut;
  };
  const Case kCases[] = {
      {"at a record boundary", frame},
      {"inside the short part of a header", frame + 2},
      {"inside an extended header", frame + 6},
      {"inside the data", frame + 1000},
  };
  for (const Case& c : kCases) {
    client.asks.clear();
    client.confirms = 0;
    client.volumes = w.writeVolumesAt(dir.path(), c.name[0] == 'a' ? "b" : "s" + std::to_string(c.cut),
                                      {c.cut});
    ASSERT_EQ(client.volumes.size(), 2u) << c.name;
    DccPvrSession pvr(nullptr, &client);
    ASSERT_EQ(pvr.getVolume(nullptr, nullptr, 1, 1), 0) << c.name;
    EXPECT_EQ(client.confirms, 0) << c.name;  // volume 1 mounts without a Confirm
    for (size_t i = 0; i < w.recordStarts().size(); ++i) {
      ASSERT_EQ(pvr.readVerb(&buf), 0) << c.name << " record " << i;
      EXPECT_EQ(BsBytes(buf.data, buf.data + buf.length), recordAt(w, i))
          << c.name << " record " << i;
    }
    const std::vector<std::pair<unsigned, unsigned>> wantAsks = {{1, 1}, {2, 2}};
    EXPECT_EQ(client.asks, wantAsks) << c.name;
    EXPECT_EQ(client.confirms, 1) << c.name;
    EXPECT_EQ(pvr.mountedVolume(), 2) << c.name;
  }
}

TEST_F(PvrSessionTest, InvalidRecordsAreRefused) {
  BsBytes extended(12, 0);
  extended[2] = 8;
  extended[3] = 0xA5;
  SetFour(extended.data() + 4, VB_FramedData);
  auto declaring = [&](unsigned len) {
    BsBytes r = extended;
    SetFour(r.data() + 8, len);
    r.resize(64, 0);  // shorter than declared: the length alone must refuse it
    return r;
  };
  BsBytes badMagic = {0, 8, 0x12, 0x5A, 0, 0, 0, 0};
  // The set's header record cut to its verb header: its fields are not there.
  BsBytes cut = recordAt(sampleSet(), 0);
  if (cut[2] == 8) {
    cut.resize(12);
    SetFour(cut.data() + 8, 12);
  } else {
    cut.resize(4);
    SetTwo(cut.data(), 4);
  }
  ASSERT_GT(verbFixedEnd(cuVerbCode(cut.data())), cut.size());
  struct Case {
    const char* name;
    BsBytes record;
  };
  const Case kCases[] = {
      {"one byte over the carry buffer", declaring(PVR_SESS_RECORD_MAX + 1)},
      {"length below the header", declaring(8)},
      {"wrong magic byte", badMagic},
      {"shorter than its fixed fields", cut},
  };
  int n = 0;
  for (const Case& c : kCases) {
    BsetWriter w;
    w.raw(c.record);
    client.volumes = w.writeVolumes(dir.path(), "bad" + std::to_string(n++), 0);
    DccPvrSession pvr(nullptr, &client);
    ASSERT_EQ(pvr.getVolume(nullptr, nullptr, 1, 1), 0) << c.name;
    EXPECT_EQ(pvr.readVerb(&buf), RC_INVALID_RECORD) << c.name;
  }
}

TEST_F(PvrSessionTest, TheMountedVolumeIsRewoundWithoutAskingAgain) {
  const BsetWriter w = sampleSet();
  client.volumes = w.writeVolumes(dir.path(), "one", 0);
  DccPvrSession pvr(nullptr, &client);
  ASSERT_EQ(pvr.getVolume(nullptr, nullptr, 1, 1), 0);
  ASSERT_EQ(pvr.readVerb(&buf), 0);
  ASSERT_EQ(pvr.readVerb(&buf), 0);
  ASSERT_EQ(pvr.getVolume(nullptr, nullptr, 1, 1), 0);
  ASSERT_EQ(pvr.readVerb(&buf), 0);
  EXPECT_EQ(BsBytes(buf.data, buf.data + buf.length), recordAt(w, 0));
  EXPECT_EQ(client.asks.size(), 1u);
  EXPECT_EQ(pvr.writeVerb(&buf), -1);
  EXPECT_EQ(pvr.releaseVolume(), 0);
  EXPECT_EQ(pvr.isMounted(), 0);
}

TEST_F(PvrSessionTest, DecliningTheNextVolumeEndsTheRead) {
  const BsetWriter w = sampleSet();
  client.volumes = w.writeVolumesAt(dir.path(), "two", {w.recordStarts()[3] + 100});
  client.confirmLimit = 0;
  DccPvrSession pvr(nullptr, &client);
  ASSERT_EQ(pvr.getVolume(nullptr, nullptr, 1, 1), 0);
  int rc = 0;
  for (int i = 0; i < 10 && rc == 0; ++i) rc = pvr.readVerb(&buf);
  EXPECT_EQ(rc, RC_ABORT);
  EXPECT_EQ(client.confirms, 1);
  EXPECT_EQ(client.asks.size(), 1u);  // no GetVolumeInfo after the refusal
}

// A record that crossed into the last volume and cannot be made whole from
// it: the volume is asked for once more and read again from its start, and
// when it fails the same way again the read ends with the failure's code.
// A last volume that ends early fails the read ahead of the next record
// (volume 3, which does not exist, is asked for by each read ahead); a header
// whose second part carries a wrong magic byte is an invalid record.
TEST_F(PvrSessionTest, ARecordThatCannotBeMadeWholeEndsTheReadAfterOneMoreQuestion) {
  const BsetWriter w = sampleSet();
  const size_t crossing = w.recordStarts()[3];
  const size_t next = w.recordStarts()[4];
  using Asks = std::vector<std::pair<unsigned, unsigned>>;
  const Asks truncatedAsks = {{1, 1}, {2, 2}, {2, 3}, {2, 2}, {2, 3}};
  struct Case {
    const char* name;
    size_t cut;   // where volume 1 ends
    off_t keep;   // bytes left in volume 2 (-1: all)
    off_t magic;  // offset in volume 2 of a magic byte to spoil (-1: none)
    int wantRc;
    Asks wantAsks;
  };
  const Case kCases[] = {
      {"ends right behind the record", crossing + 1000, off_t(next - crossing - 1000), -1,
       RC_ABORT, truncatedAsks},
      {"ends inside the next header", crossing + 1000, off_t(next - crossing - 1000 + 2), -1,
       RC_ABORT, truncatedAsks},
      {"ends inside the next record", crossing + 1000, off_t(next - crossing - 1000 + 100), -1,
       RC_ABORT, truncatedAsks},
      {"wrong magic in the header's second part", crossing + 2, -1, 1, RC_INVALID_RECORD,
       {{1, 1}, {2, 2}, {2, 2}}},
  };
  int n = 0;
  for (const Case& c : kCases) {
    client.asks.clear();
    client.confirms = 0;
    client.confirmLimit = 20;  // bounds the asking again and again of a faulty reader
    client.volumes = w.writeVolumesAt(dir.path(), "cut" + std::to_string(n++), {c.cut});
    ASSERT_EQ(client.volumes.size(), 2u) << c.name;
    const std::string& last = client.volumes[1];
    if (c.keep >= 0) ASSERT_EQ(truncate(last.c_str(), c.keep), 0) << c.name;
    if (c.magic >= 0) {
      FILE* f = fopen(last.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(fseek(f, c.magic, SEEK_SET), 0);
      fputc(0x5A, f);
      fclose(f);
    }
    DccPvrSession pvr(nullptr, &client);
    ASSERT_EQ(pvr.getVolume(nullptr, nullptr, 1, 1), 0) << c.name;
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(pvr.readVerb(&buf), 0) << c.name << " record " << i;
    EXPECT_EQ(pvr.readVerb(&buf), c.wantRc) << c.name;
    EXPECT_EQ(client.asks, c.wantAsks) << c.name;
    EXPECT_EQ(client.confirms, static_cast<int>(c.wantAsks.size()) - 1) << c.name;
  }
}

// The last record of the volume set crossing into the last volume: nothing
// follows it, so nothing is read ahead and no further volume is asked for.
TEST_F(PvrSessionTest, TheLastRecordCrossingIntoTheLastVolumeEndsTheSetCleanly) {
  const BsetWriter w = sampleSet();
  const size_t last = w.recordStarts().back();
  client.volumes = w.writeVolumesAt(dir.path(), "tail", {last + 3});
  ASSERT_EQ(client.volumes.size(), 2u);
  client.confirmLimit = 5;  // bounds the old code's asking again and again
  DccPvrSession pvr(nullptr, &client);
  ASSERT_EQ(pvr.getVolume(nullptr, nullptr, 1, 1), 0);
  for (size_t i = 0; i < w.recordStarts().size(); ++i) {
    ASSERT_EQ(pvr.readVerb(&buf), 0) << "record " << i;
    EXPECT_EQ(BsBytes(buf.data, buf.data + buf.length), recordAt(w, i)) << "record " << i;
  }
  const std::vector<std::pair<unsigned, unsigned>> wantAsks = {{1, 1}, {2, 2}};
  EXPECT_EQ(client.asks, wantAsks);
  EXPECT_EQ(client.confirms, 1);
}

}  // namespace
