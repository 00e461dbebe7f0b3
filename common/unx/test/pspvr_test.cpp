/*
 * Checks reading of volumes from a regular file and from a tape drive. The file tests use real
 * files; the tape tests also open a real file, but their reads and drive requests go through
 * kFakeCalls, which the fixture installs before a test and takes out afterwards. The fakes reach
 * the running test's FakeDrive through the global drive pointer: reads play its script, and
 * requests are recorded there for comparison with the expected list.
 */
#include "common/unx/pspvr.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mtio.h>

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

// A played tape drive: each read takes the next scripted result (data, or a
// failure with its errno); every operation request is recorded.
struct ReadStep {
  std::string data;
  int err;  // 0: data is read
};
struct FakeDrive {
  std::deque<ReadStep> reads;
  std::vector<std::pair<short, int>> ops;
  int failOp = -1;  // this operation fails with EIO
};
// The call table holds plain function pointers, which carry no state, so the fakes find their
// drive here. It is set only between SetUp and TearDown.
FakeDrive* drive = nullptr;

int fakeMtop(int, short op, int count) {
  drive->ops.emplace_back(op, count);
  if (op == drive->failOp) {
    errno = EIO;
    return -1;
  }
  return 0;
}

// A step is used up whole: bytes beyond len are dropped, not kept for the next read. An empty
// script reads as end of data.
ssize_t fakeRead(int, void* buf, size_t len) {
  if (drive->reads.empty()) return 0;
  ReadStep s = drive->reads.front();
  drive->reads.pop_front();
  if (s.err != 0) {
    errno = s.err;
    return -1;
  }
  size_t n = std::min(len, s.data.size());
  memcpy(buf, s.data.data(), n);
  return static_cast<ssize_t>(n);
}

const PsTapeCalls kFakeCalls = {.mtop = fakeMtop, .read = fakeRead};

class PsPvr : public ::testing::Test {
 protected:
  void SetUp() override {
    drive = &fake;
    psPvrTapeSetCalls(&kFakeCalls);
  }
  void TearDown() override {
    psPvrTapeSetCalls(nullptr);
    drive = nullptr;
  }
  // The result points into name_, so it is good only until the next params() call, and openTape()
  // makes one too.
  pvrDevOpen_t params(const std::string& name, int flag = PVR_OPEN_READ) {
    name_ = name;
    return pvrDevOpen_t{name_.data(), flag, 0, 0, 0, 0};
  }
  // Opens a tape on a stand-in device file and forgets the open's requests.
  void openTape(DccPsPvrTape& t) {
    pvrDevOpen_t p = params(dir.write("tape0", ""));
    ASSERT_EQ(t.psPvrTapeOpen(&p), 0);
    fake.ops.clear();
  }
  testsupport::TempDir dir;
  FakeDrive fake;
  std::string name_;
};

TEST_F(PsPvr, FileOpenRefusesWhatIsNotARegularFile) {
  std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  struct Case {
    std::string name;
    int flag;
    int want;
  } cases[] = {
      {sub, PVR_OPEN_READ, RC_TRY_AGAIN},
      {dir.file("missing"), PVR_OPEN_READ, RC_TRY_AGAIN},
      {dir.file("missing"), PVR_OPEN_WRITE, RC_OK},  // nothing is opened
      {dir.write("vol", "x"), 2, RC_INVALID_PARM},
  };
  for (const Case& c : cases) {
    DccPsPvrFile f;
    pvrDevOpen_t p = params(c.name, c.flag);
    EXPECT_EQ(f.psPvrFileOpen(&p), c.want) << c.name << " flag " << c.flag;
    // A preset that the read must overwrite with 0. No case leaves a file open, not even the write
    // open that returned RC_OK, so the seek has no valid handle.
    unsigned done = 7;
    char buf[4];
    EXPECT_EQ(f.psPvrFileRead(buf, sizeof buf, &done), RC_FINISHED) << c.name;
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(f.psPvrFileSeek(0, 0, pvrMoveStart), RC_INVALID_HANDLE) << c.name;
  }
}

TEST_F(PsPvr, FileVolumeReadsSeeksAndEnds) {
  DccPsPvrFile f;
  pvrDevOpen_t p = params(dir.write("vol", "abcdefghij"));
  p.blockSize = 5;
  p.bufferCount = 9;
  ASSERT_EQ(f.psPvrFileOpen(&p), 0);
  // A file volume puts its sizes in the override fields and clears the plain ones, replacing the
  // caller's 5 and 9; the tape open does the reverse.
  EXPECT_EQ(p.blockSizeOverride, PVR_FILE_BLOCK_SIZE);
  EXPECT_EQ(p.bufferCountOverride, PVR_BUFFER_COUNT);
  EXPECT_EQ(p.blockSize, 0);
  EXPECT_EQ(p.bufferCount, 0);

  char buf[8];
  unsigned done = 0;
  ASSERT_EQ(f.psPvrFileRead(buf, 6, &done), 0);
  EXPECT_EQ(std::string(buf, done), "abcdef");
  ASSERT_EQ(f.psPvrFileRead(buf, 6, &done), 0);
  EXPECT_EQ(std::string(buf, done), "ghij");
  EXPECT_EQ(f.psPvrFileRead(buf, 6, &done), RC_FINISHED);
  EXPECT_EQ(done, 0u);

  // Three back from the end of 10 bytes is offset 7, and the seek makes the volume readable again
  // after RC_FINISHED.
  EXPECT_EQ(f.psPvrFileSeek(-3, 0, pvrMoveEnd), 0);
  ASSERT_EQ(f.psPvrFileRead(buf, 8, &done), 0);
  EXPECT_EQ(std::string(buf, done), "hij");
  EXPECT_EQ(f.psPvrFileSeek(-1, 0, pvrMoveStart), RC_INVALID_PARM);
  EXPECT_EQ(f.psPvrGoToHomePosition(), 0);
  ASSERT_EQ(f.psPvrFileRead(buf, 2, &done), 0);
  EXPECT_EQ(std::string(buf, done), "ab");
  // Reading "ab" left the position at 2; one further is 3, the 'd'.
  EXPECT_EQ(f.psPvrFileSeek(1, 0, pvrMoveCurrent), 0);
  ASSERT_EQ(f.psPvrFileRead(buf, 1, &done), 0);
  EXPECT_EQ(buf[0], 'd');

  done = 5;
  EXPECT_EQ(f.psPvrFileWrite(buf, 1, &done), 0);
  EXPECT_EQ(done, 5u);  // nothing written, nothing reported
  EXPECT_EQ(f.psPvrFileClose(), 0);
  EXPECT_EQ(f.psPvrFileSeek(0, 0, pvrMoveStart), RC_INVALID_HANDLE);
}

TEST_F(PsPvr, TapeOpenSetsBuffersAndRewinds) {
  DccPsPvrTape t;
  pvrDevOpen_t p = params(dir.write("tape0", ""));
  p.blockSizeOverride = 80;
  p.bufferCountOverride = 2;
  ASSERT_EQ(t.psPvrTapeOpen(&p), 0);
  EXPECT_EQ(p.blockSize, PVR_TAPE_BLOCK_SIZE);
  EXPECT_EQ(p.bufferCount, PVR_BUFFER_COUNT);
  EXPECT_EQ(p.blockSizeOverride, 0);
  EXPECT_EQ(p.bufferCountOverride, 0);
  EXPECT_EQ(fake.ops, (std::vector<std::pair<short, int>>{{MTREW, 0}}));
  EXPECT_EQ(t.psPvrTapeClose(), 0);
}

TEST_F(PsPvr, TapeOpenFailures) {
  // The first entry creates the file "t" that later ones name, which works because braced
  // initializers are evaluated in order. The last one opens and then fails in its rewind.
  struct Case {
    std::string name;
    int flag;
    int failOp;
    int want;
  } cases[] = {
      {dir.write("t", ""), PVR_OPEN_WRITE, -1, RC_NOT_SUPPORTED},
      {dir.file("t"), 5, -1, RC_INVALID_PARM},
      {dir.file("missing"), PVR_OPEN_READ, -1, RC_TAPE_OPEN_FAILED},
      {dir.file("t"), PVR_OPEN_READ, MTREW, RC_TAPE_CONTROL_FAILED},
  };
  for (const Case& c : cases) {
    DccPsPvrTape t;
    fake.failOp = c.failOp;
    pvrDevOpen_t p = params(c.name, c.flag);
    EXPECT_EQ(t.psPvrTapeOpen(&p), c.want) << c.name << " flag " << c.flag;
  }
}

// EIO is taken for a file mark: the tape is moved one file forward and read once more, and a
// second EIO is an error. EINVAL and ENOMEM fail at once, without a request to the drive.
TEST_F(PsPvr, TapeReads) {
  struct Case {
    const char* what;
    std::deque<ReadStep> reads;
    int want;
    std::string data;
    std::vector<std::pair<short, int>> ops;
  } cases[] = {
      {"a block", {{"block1", 0}}, 0, "block1", {}},
      {"end of data", {}, RC_FINISHED, "", {}},
      {"a file mark skips to the next file", {{"", EIO}, {"next", 0}}, 0, "next", {{MTFSF, 1}}},
      {"a failed read after the file mark",
       {{"", EIO}, {"", EIO}},
       RC_TAPE_READ_ERROR,
       "",
       {{MTFSF, 1}}},
      // A read refused with EINVAL read nothing: no byte of buf is data.
      {"EINVAL", {{"", EINVAL}}, RC_TAPE_READ_ERROR, "", {}},
      {"EINVAL after the file mark",
       {{"", EIO}, {"", EINVAL}},
       RC_TAPE_READ_ERROR,
       "",
       {{MTFSF, 1}}},
      {"another error", {{"", ENOMEM}}, RC_TAPE_READ_ERROR, "", {}},
  };
  for (const Case& c : cases) {
    DccPsPvrTape t;
    openTape(t);
    fake.reads = c.reads;
    char buf[16];
    // The filler and the 99 would show through if a failed read left done alone; the min below
    // keeps such a count inside buf.
    memset(buf, '#', sizeof buf);
    unsigned done = 99;
    EXPECT_EQ(t.psPvrTapeRead(buf, sizeof buf, &done), c.want) << c.what;
    EXPECT_EQ(std::string(buf, std::min<unsigned>(done, sizeof buf)), c.data) << c.what;
    EXPECT_EQ(done, c.data.size()) << c.what;
    EXPECT_EQ(fake.ops, c.ops) << c.what;
  }
}

TEST_F(PsPvr, TapeControlRequests) {
  DccPsPvrTape t;
  openTape(t);
  // The count of 4 reaches the drive only for skipping files: the record skip goes out as 1, the
  // rewind as 0, and setting the mode or the unknown command 9 succeeds without a request.
  struct Case {
    int cmd;
    int count;
    std::vector<std::pair<short, int>> ops;
  } cases[] = {
      {tapeSetMode, 4, {}},
      {tapeRewind, 4, {{MTREW, 0}}},
      {tapeSkipRecord, 4, {{MTFSR, 1}}},
      {tapeSkipFiles, 4, {{MTFSF, 4}}},
      {tapeSetRecSize, 80, {{MTSETBLK, 0}}},  // always variable-length records
      {9, 4, {}},
  };
  for (const Case& c : cases) {
    fake.ops.clear();
    EXPECT_EQ(t.psPvrTapeIOCTL(static_cast<tapeCmd>(c.cmd), c.count), 0) << c.cmd;
    EXPECT_EQ(fake.ops, c.ops) << c.cmd;
  }

  fake.ops.clear();
  t.psPvrTapeSetBlocksize(80);
  EXPECT_EQ(fake.ops, (std::vector<std::pair<short, int>>{{MTSETBLK, 0}}));

  EXPECT_EQ(t.psPvrGoToHomePosition(), 0);
  fake.failOp = MTREW;
  // The same failed rewind comes back as a bare -1 from the request call, but as
  // RC_TAPE_CONTROL_FAILED from the home-position call.
  EXPECT_EQ(t.psPvrTapeIOCTL(tapeRewind, 0), -1);
  EXPECT_EQ(t.psPvrGoToHomePosition(), RC_TAPE_CONTROL_FAILED);
}

}  // namespace
