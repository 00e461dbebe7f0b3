#include "common/unxsvc/psnpipe.h"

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
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/pscomm.h"

namespace {

using testsupport::TraceCapture;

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
  ASSERT_EQ(other, fd);
  psNpClose(&reader_);
  EXPECT_NE(fcntl(other, F_GETFD), -1);
  close(other);
}

// A name prepared in advance in a shared directory must not decide what the
// private pipe is: only our own FIFO with mode 0600 is kept.
TEST_F(PsNpipe, CreatePrivateKeepsOnlyOurOwnPrivateFifo) {
  enum Prep { kOurFifo0600, kOurFifo0666, kPlainFile, kLinkToFifo, kOthersFifo };
  struct Case {
    const char* what;
    Prep prep;
    bool kept;
  };
  const Case kCases[] = {
      {"our FIFO 0600", kOurFifo0600, true},       {"our FIFO 0666", kOurFifo0666, false},
      {"plain file", kPlainFile, false},           {"link to a FIFO", kLinkToFifo, false},
      {"another user's FIFO", kOthersFifo, false},
  };
  for (const Case& c : kCases) {
    if (c.prep == kOthersFifo && geteuid() != 0) continue;  // needs chown
    std::string target = dir_.file("elsewhere");
    std::string held = dir_.file("held");
    unlink(path());
    unlink(target.c_str());
    unlink(held.c_str());
    switch (c.prep) {
      case kOurFifo0600: ASSERT_EQ(mkfifo(path(), 0600), 0); break;
      case kOurFifo0666:
        ASSERT_EQ(mkfifo(path(), 0600), 0);
        ASSERT_EQ(chmod(path(), 0666), 0);
        break;
      case kPlainFile: dir_.write("inbound", "data"); break;
      case kLinkToFifo:
        ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        ASSERT_EQ(symlink(target.c_str(), path()), 0);
        break;
      case kOthersFifo:
        ASSERT_EQ(mkfifo(path(), 0600), 0);
        ASSERT_EQ(chown(path(), 65534, 65534), 0);
        break;
    }
    struct stat before;
    ASSERT_EQ(lstat(path(), &before), 0) << c.what;
    // A second name keeps the old inode in use, so a new file cannot reuse its number.
    ASSERT_EQ(link(path(), held.c_str()), 0) << c.what;
    NpSessInfo np{};
    ASSERT_EQ(psNpCreatePrivate(path(), &np), 0) << c.what;
    struct stat after;
    ASSERT_EQ(lstat(path(), &after), 0) << c.what;
    EXPECT_TRUE(S_ISFIFO(after.st_mode)) << c.what;
    EXPECT_EQ(after.st_mode & 07777, 0600u) << c.what;
    EXPECT_EQ(after.st_uid, geteuid()) << c.what;
    EXPECT_EQ(after.st_ino == before.st_ino, c.kept) << c.what;
    if (c.prep == kLinkToFifo) {
      struct stat t;
      EXPECT_EQ(lstat(target.c_str(), &t), 0) << "the link's target is left alone";
    }
    EXPECT_STREQ(np.pipeName, path());
  }
}

TEST_F(PsNpipe, CreatePrivateIsMode0600UnderAnyCreationMask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    unlink(path());
    mode_t old = umask(mask);
    NpSessInfo np{};
    int rc = psNpCreatePrivate(path(), &np);
    umask(old);
    ASSERT_EQ(rc, 0) << mask;
    struct stat st;
    ASSERT_EQ(lstat(path(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << mask;
  }
}

// The writer's end must be the FIFO itself: a link or another file put in its
// place is refused before anything is written.
TEST_F(PsNpipe, OpenRefusesALinkOrAFileThatIsNoFifo) {
  std::string fifo = dir_.file("realfifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), path()), 0);
  std::string plain = dir_.write("plain", "keep");
  struct Case {
    const char* what;
    std::string path;
  };
  const Case kCases[] = {{"link", path_}, {"plain file", plain}};
  for (const Case& c : kCases) {
    NpSessInfo np{};
    std::string p = c.path;
    EXPECT_EQ(psNpOpen(p.data(), &np), RC_PIPE_FAILURE) << c.what;
    EXPECT_NE(psNpOpenWithin(p.data(), &np, 0), 0) << c.what;
    EXPECT_EQ(np.handle, 0) << c.what;
    NpSessInfo rd{};
    strcpy(rd.pipeName, p.c_str());
    EXPECT_EQ(psNpConnect(&rd), RC_PIPE_FAILURE) << c.what;
  }
  EXPECT_EQ(testsupport::readFile(plain), "keep");
}

TEST_F(PsNpipe, OpenWithinIsBoundedWithoutAReader) {
  NpSessInfo np{};
  // No FIFO at all, then a FIFO that no one reads: both give up.
  EXPECT_EQ(psNpOpenWithin(path(), &np, 60), RC_PIPE_TIMEOUT);
  ASSERT_EQ(psNpCreatePrivate(path(), &reader_), 0);
  EXPECT_EQ(psNpOpenWithin(path(), &np, 60), RC_PIPE_TIMEOUT);
  EXPECT_EQ(np.handle, 0);
  // A stop request ends the wait at once, whatever the time-out.
  int calls = 0;
  auto stop = [](void* a) { return ++*static_cast<int*>(a) >= 2 ? 1 : 0; };
  EXPECT_EQ(psNpOpenWithin(path(), &np, 3600 * 1000, stop, &calls), RC_PIPE_TIMEOUT);
  EXPECT_EQ(calls, 2);
  // With a reader the open succeeds and the descriptor blocks again.
  int rd = open(path(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  ASSERT_EQ(psNpOpenWithin(path(), &writer_.np, 60), 0);
  EXPECT_EQ(fcntl(writer_.np.handle, F_GETFL) & O_NONBLOCK, 0);
  close(rd);
}

TEST(PsNpipeInit, InitAndEndSucceed) {
  EXPECT_EQ(psNpInit(), 0);
  EXPECT_EQ(psNpEnd(), 0);
  NpSessInfo np{};
  EXPECT_EQ(psNpFlush(&np), 0);
}

}  // namespace
