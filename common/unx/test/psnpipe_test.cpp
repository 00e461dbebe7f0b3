/*
 * Exercises the named-pipe calls on real FIFOs in a temporary directory. openBoth() joins reader_
 * and writer_ into one working pipe; tests that move data start with it, then write through
 * writer_ and peek or read through reader_. Log and trace output is checked through a
 * TraceCapture, created before the call it is to observe, with trace flags switched on by a guard
 * object. TearDown closes what a test left open.
 */
#include "common/unx/psnpipe.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/thrd/psthread.h"
#include "common/unx/pscomm.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"

namespace {

using testsupport::TraceCapture;

// Switches a trace flag on for one scope. The old value is copied before the body sets 1, and the
// destructor restores it even when an ASSERT returns early.
struct FlagOn {
  TrFlag& flag;
  unsigned char was;
  explicit FlagOn(TrFlag& f) : flag(f), was(f) { flag = 1; }
  ~FlagOn() { flag = was; }
};

// Sets the peek's time-out test flag for one test.
struct PeekTimeout {
  TestFlag saved = TEST_JNL_INBNP_TIMEOUT;
  explicit PeekTimeout(unsigned secs) {
    TEST_JNL_INBNP_TIMEOUT.set = 1;
    TEST_JNL_INBNP_TIMEOUT.value = secs;
  }
  ~PeekTimeout() { TEST_JNL_INBNP_TIMEOUT = saved; }
};

// A FIFO in a temporary directory, created by the listener's record and
// opened at both ends: reader (listener) and writer (the peer's endpoint).
class PsNpipe : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.file("inbound"); }

  // The ends are opened from two threads at the same time, because a blocking open of one end of a
  // FIFO waits for the other. rc is read only after the join, which makes the thread's write to it
  // visible here.
  void openBoth() {
    ASSERT_EQ(psNpCreate(path(), &reader_), 0);
    int rc = -1;
    std::thread t([&] { rc = psNpConnect(&reader_); });
    ASSERT_EQ(psNpOpen(path(), &writer_.np), 0);
    t.join();
    ASSERT_EQ(rc, 0);
  }
  // Waits until the reader has taken every byte out of the pipe.
  void drained() {
    for (int i = 0; i < 100000; ++i) {
      int n = 0;
      if (ioctl(writer_.np.handle, FIONREAD, &n) == 0 && n == 0) return;
      std::this_thread::yield();
    }
    FAIL() << "reader never drained the pipe";
  }
  void TearDown() override {
    // A handle of 0 means the writer was never opened, and closed marks one already shut. The
    // reader is closed unconditionally, also when the test created no pipe.
    if (writer_.np.handle > 0 && !writer_.np.closed) psNpClose(&writer_.np);
    psNpClose(&reader_);
  }
  char* path() { return path_.data(); }

  testsupport::TempDir dir_;
  std::string path_;
  NpSessInfo reader_{};
  Comm_p writer_;
};

TEST_F(PsNpipe, CreateAcceptsAnExistingFifoAndCloseRemovesIt) {
  ASSERT_EQ(psNpCreate(path(), &reader_), 0);
  NpSessInfo again{};
  EXPECT_EQ(psNpCreate(path(), &again), 0);
  EXPECT_STREQ(again.pipeName, path());
  struct stat st;
  ASSERT_EQ(stat(path(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Closing the second record removes the FIFO although reader_ still names it; TearDown then
  // closes reader_ with its path already gone.
  psNpClose(&again);
  EXPECT_NE(stat(path(), &st), 0);
  EXPECT_EQ(again.pipeName[0], '\0');
}

TEST_F(PsNpipe, FailuresAreLoggedUnlessAMissingPipeIsExpected) {
  TraceCapture cap;
  std::string missing = dir_.file("no/such/pipe");
  NpSessInfo np{};
  EXPECT_EQ(psNpCreate(missing.data(), &np), RC_PIPE_FAILURE);
  EXPECT_TRUE(cap.logged("mkfifo() call failed with errno:2"));
  EXPECT_EQ(np.pipeName[0], '\0');

  size_t logs = cap.logCount();
  np.missingExpected = 1;
  EXPECT_EQ(psNpOpen(missing.data(), &np), RC_PIPE_FAILURE);
  EXPECT_EQ(cap.logCount(), logs);
  np.missingExpected = 0;
  EXPECT_EQ(psNpOpen(missing.data(), &np), RC_PIPE_FAILURE);
  EXPECT_TRUE(cap.logged("open() call failed with errno: 2"));
  EXPECT_EQ(np.handle, 0);

  std::string longName(NP_PATH_MAX + 1, 'p');
  EXPECT_EQ(psNpCreate(longName.data(), &np), RC_PIPE_FAILURE);
}

TEST_F(PsNpipe, PeekWaitsForTheCountAndTimesOut) {
  openBoth();
  TraceCapture cap;
  FlagOn np(TR_NPCOMM);
  unsigned char three[3] = {1, 2, 3};
  // Three bytes are one short of the default count of 4, so the peek with 0 runs into the
  // one-second limit while the peek for 3 succeeds.
  ASSERT_EQ(psNpWrite(&writer_, three, 3), 0);
  {
    PeekTimeout one(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(psNpPeek(&reader_, nullptr, 0), RC_PIPE_TIMEOUT);  // 0 waits for 4
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(cap.traced("Checking for 4 Bytes"));
    EXPECT_TRUE(cap.traced("Wait Time=1 seconds"));
    EXPECT_TRUE(cap.traced("Timed out waiting for 4 bytes to arrive on pipe in 1 seconds"));
    EXPECT_EQ(psNpPeek(&reader_, nullptr, 3), 0);
  }
  unsigned char fourth = 4;
  ASSERT_EQ(psNpWrite(&writer_, &fourth, 1), 0);
  // Reaching 4 with one more byte shows that no peek took bytes out. The guard's scope has ended,
  // so the traced wait is 120 seconds.
  EXPECT_EQ(psNpPeek(&reader_, nullptr, 0), 0);
  EXPECT_TRUE(cap.traced("Wait Time=120 seconds"));
  {
    // A flag without a value keeps the built-in time-out.
    PeekTimeout zero(0);
    EXPECT_EQ(psNpPeek(&reader_, nullptr, 4), 0);
  }
}

TEST_F(PsNpipe, PeekOnADescriptorThatCannotBeAskedFails) {
  PeekTimeout one(1);
  TraceCapture cap;
  NpSessInfo np{};
  np.handle = -1;
  EXPECT_EQ(psNpPeek(&np, nullptr, 4), RC_PIPE_FAILURE);
  EXPECT_TRUE(cap.logged("Error from ioctl() call"));
}

TEST_F(PsNpipe, ReadCollectsThePiecesInOrder) {
  openBoth();
  unsigned char got[10] = {};
  int rc = -1;
  std::thread t([&] { rc = psNpRead(&reader_, got, sizeof got); });
  unsigned char first[4] = {'a', 'b', 'c', 'd'};
  unsigned char rest[6] = {'e', 'f', 'g', 'h', 'i', 'j'};
  ASSERT_EQ(psNpWrite(&writer_, first, 4), 0);
  // Without this wait both writes could sit in the pipe together and one read could fetch all 10
  // bytes; now the reader must place 6 bytes after the first 4.
  drained();
  ASSERT_EQ(psNpWrite(&writer_, rest, 6), 0);
  t.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(memcmp(got, "abcdefghij", 10), 0);
}

TEST_F(PsNpipe, ReadFailsWhenTheWriterCloses) {
  openBoth();
  TraceCapture cap;
  FlagOn np(TR_NPCOMM);
  unsigned char four[4] = {1, 2, 3, 4};
  ASSERT_EQ(psNpWrite(&writer_, four, 4), 0);
  // Only 4 of the 10 bytes exist when the write end closes, so the read meets end of file: a
  // partial message is a failure, not a short success.
  psNpClose(&writer_.np);
  unsigned char got[10];
  EXPECT_EQ(psNpRead(&reader_, got, sizeof got), RC_PIPE_FAILURE);
  EXPECT_TRUE(cap.traced("Zero byte buffer read (EOF)"));
}

// COMMDETAIL shows a piece of up to 192 bytes whole and a longer one as its
// first and last 96; COMMFULL alone shows every piece whole.
TEST_F(PsNpipe, DataTraceShowsLongPiecesByTheirEnds) {
  openBoth();
  std::vector<unsigned char> data(300, 0x5a);
  std::vector<unsigned char> sink(300);
  struct Case {
    TrFlag* flag;
    unsigned len;
    std::vector<int> strs;
    std::vector<unsigned> msgs;
  };
  // 192 is exactly 96 + 96, the longest piece shown whole; 300 leaves out the 108 bytes between
  // its two ends.
  const Case kCases[] = {
      {&TR_COMMDETAIL, 300, {96, 96}, {20298, 20299}},
      {&TR_COMMDETAIL, 192, {192}, {}},
      {&TR_COMMFULL, 300, {300}, {}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.len);
    std::vector<TraceCapture::Nls> nls;
    std::vector<int> strs;
    {
      // The capture and the flag end before the read below, so only the write's trace is counted.
      TraceCapture cap;
      FlagOn on(*k.flag);
      ASSERT_EQ(psNpWrite(&writer_, data.data(), k.len), 0);
      strs = cap.strLengths();
      nls = cap.nls();
    }
    ASSERT_EQ(psNpRead(&reader_, sink.data(), k.len), 0);
    EXPECT_EQ(strs, k.strs);
    ASSERT_EQ(nls.size(), k.msgs.size());
    for (size_t i = 0; i < nls.size(); ++i) {
      EXPECT_EQ(nls[i].msgNum, k.msgs[i]);
      EXPECT_EQ(nls[i].first, 96);
    }
  }
}

TEST_F(PsNpipe, CloseAfterDisconnectLeavesTheDescriptorAlone) {
  openBoth();
  int fd = reader_.handle;
  psNpDisconnect(&reader_);
  EXPECT_EQ(reader_.closed, 1);
  EXPECT_EQ(reader_.pipeName[0], '\0');
  struct stat st;
  EXPECT_NE(stat(path(), &st), 0);
  // The number is free again: a new file may get it, and must keep it.
  int other = open(dir_.write("other", "x").c_str(), O_RDONLY);
  // open() returns the lowest free number, so getting fd back shows that the disconnect closed it.
  // If psNpClose closed that number again, it would hit this unrelated file and fcntl() would
  // fail.
  ASSERT_EQ(other, fd);
  psNpClose(&reader_);
  EXPECT_NE(fcntl(other, F_GETFD), -1);
  close(other);
}

TEST(PsNpipeInit, InitAndEndSucceed) {
  EXPECT_EQ(psNpInit(), 0);
  EXPECT_EQ(psNpEnd(), 0);
  NpSessInfo np{};
  EXPECT_EQ(psNpFlush(&np), 0);
}

}  // namespace
