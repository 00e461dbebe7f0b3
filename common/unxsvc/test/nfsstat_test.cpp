#include "common/unxsvc/nfsstat.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/sanitizers.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/threadutil.h"

namespace {

using namespace std::chrono_literals;

// A door a simulated call waits at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;

  void reset() {
    std::lock_guard<std::mutex> lk(m);
    open = false;
    entered = 0;
  }
  void pass() {
    std::unique_lock<std::mutex> lk(m);
    ++entered;
    cv.notify_all();
    cv.wait(lk, [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> lk(m);
    open = true;
    cv.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, 20s, [&] { return entered >= n; });
  }
};

Gate hangA;  // paths beginning "/hang-a": never answer until released
Gate holdB;  // paths containing "hold-b": answer for real once released
virtStatCall_t systemCall = nullptr;
std::atomic<pthread_t> lastCallThread{};
std::atomic<int> calls{0};

constexpr unsigned char kLatePattern = 0xAB;  // what a hung call writes when it finally returns
constexpr unsigned char kUntouched = 0xEE;

int simulatedCall(int op, const char* path, int len, void* buf) {
  lastCallThread.store(pthread_self());
  calls.fetch_add(1);
  if (strncmp(path, "/hang-a", 7) == 0) {
    hangA.pass();
    memset(buf, kLatePattern, VIRTFS_BUF_LEN);
    return 0;
  }
  if (strstr(path, "hold-b") != nullptr) holdB.pass();
  return systemCall(op, path, len, buf);
}

bool waitThreadsAlive(int n) {
  return testsupport::waitUntil([n] { return virtStatThreadsAlive() == n; });
}

class NfsStat : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    hangA.reset();
    holdB.reset();
    calls = 0;
    systemCall = virtStatSetCall(simulatedCall);
    file = dir.write("file", "twelve bytes");
    ASSERT_EQ(symlink(file.c_str(), dir.file("link").c_str()), 0);
  }
  void TearDown() override {
    hangA.release();
    holdB.release();
    virtStatSetNfsTimeout(0);
    virtStatCleanUp();
    EXPECT_TRUE(waitThreadsAlive(0));
    virtStatSetCall(nullptr);
  }

  testsupport::TempDir dir;
  std::string file;
};

struct Buf {
  unsigned char bytes[VIRTFS_BUF_LEN + 16];
  Buf() { memset(bytes, kUntouched, sizeof bytes); }
  bool untouchedFrom(size_t off) const {
    for (size_t i = off; i < sizeof bytes; ++i)
      if (bytes[i] != kUntouched) return false;
    return true;
  }
};

TEST_F(NfsStat, DirectModeRunsInTheCallersThread) {
  virtStatSetNfsTimeout(0);
  struct stat st;
  int err = -1;
  ASSERT_EQ(rvqNFSsyscalls(file.c_str(), 0, &st, NFS_OP_STAT, err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(pthread_equal(lastCallThread.load(), pthread_self()));
  EXPECT_EQ(virtStatThreadsAlive(), 0);
}

TEST_F(NfsStat, TimeOutModeRunsOnTheStatThread) {
  virtStatSetNfsTimeout(5);
  struct stat st;
  int err = -1;
  ASSERT_EQ(rvqNFSsyscalls(file.c_str(), 0, &st, NFS_OP_STAT, err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_FALSE(pthread_equal(lastCallThread.load(), pthread_self()));
  EXPECT_EQ(virtStatThreadsAlive(), 1);
  // The thread serves the following calls too.
  ASSERT_EQ(rvqNFSsyscalls(file.c_str(), 0, &st, NFS_OP_LSTAT, err), 0);
  EXPECT_EQ(virtStatThreadsAlive(), 1);
}

// Each operation copies exactly its record, equal to the system's, in both modes.
TEST_P(NfsStat, ResultsMatchTheSystemCalls) {
  virtStatSetNfsTimeout(GetParam());
  const std::string link = dir.file("link");
  int err = -1;

  Buf b;
  ASSERT_EQ(rvqNFSsyscalls(file.c_str(), 0, b.bytes, NFS_OP_STAT, err), 0);
  EXPECT_EQ(err, 0);
  struct stat want;
  ASSERT_EQ(stat(file.c_str(), &want), 0);
  EXPECT_EQ(memcmp(b.bytes, &want, sizeof want), 0);
  EXPECT_TRUE(b.untouchedFrom(sizeof(struct stat)));
  EXPECT_EQ(reinterpret_cast<struct stat*>(b.bytes)->st_size, 12);

  Buf l;
  ASSERT_EQ(rvqNFSsyscalls(link.c_str(), 0, l.bytes, NFS_OP_LSTAT, err), 0);
  ASSERT_EQ(lstat(link.c_str(), &want), 0);
  EXPECT_EQ(memcmp(l.bytes, &want, sizeof want), 0);
  EXPECT_TRUE(S_ISLNK(reinterpret_cast<struct stat*>(l.bytes)->st_mode));
  EXPECT_TRUE(l.untouchedFrom(sizeof(struct stat)));

  Buf s;  // stat follows the link
  ASSERT_EQ(rvqNFSsyscalls(link.c_str(), 0, s.bytes, NFS_OP_STAT, err), 0);
  EXPECT_TRUE(S_ISREG(reinterpret_cast<struct stat*>(s.bytes)->st_mode));

  Buf v;
  ASSERT_EQ(rvqNFSsyscalls(dir.path().c_str(), 0, v.bytes, NFS_OP_STATVFS, err), 0);
  struct statvfs wantVfs;
  ASSERT_EQ(statvfs(dir.path().c_str(), &wantVfs), 0);
  const auto* gotVfs = reinterpret_cast<struct statvfs*>(v.bytes);
  EXPECT_EQ(gotVfs->f_bsize, wantVfs.f_bsize);
  EXPECT_EQ(gotVfs->f_fsid, wantVfs.f_fsid);
  EXPECT_EQ(gotVfs->f_blocks, wantVfs.f_blocks);
  EXPECT_EQ(gotVfs->f_namemax, wantVfs.f_namemax);
  EXPECT_TRUE(v.untouchedFrom(sizeof(struct statvfs)));

  Buf f;
  ASSERT_EQ(rvqNFSsyscalls(dir.path().c_str(), 0, f.bytes, NFS_OP_STATFS, err), 0);
  struct statfs wantFs;
  ASSERT_EQ(statfs(dir.path().c_str(), &wantFs), 0);
  const auto* gotFs = reinterpret_cast<struct statfs*>(f.bytes);
  EXPECT_EQ(gotFs->f_type, wantFs.f_type);
  EXPECT_EQ(gotFs->f_bsize, wantFs.f_bsize);
  EXPECT_EQ(gotFs->f_blocks, wantFs.f_blocks);
  EXPECT_TRUE(f.untouchedFrom(sizeof(struct statfs)));
}

// Failures report the call's errno and leave the caller's buffer alone.
TEST_P(NfsStat, FailuresReportTheErrno) {
  virtStatSetNfsTimeout(GetParam());
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  const std::string longName = dir.file(std::string(300, 'n'));
  struct Case {
    std::string path;
    int op;
    int wantErr;
  };
  const Case cases[] = {
      {dir.file("missing"), NFS_OP_STAT, ENOENT},
      {dir.file("missing"), NFS_OP_LSTAT, ENOENT},
      {dir.file("missing"), NFS_OP_STATVFS, ENOENT},
      {dir.file("missing"), NFS_OP_STATFS, ENOENT},
      {file + "/below", NFS_OP_STAT, ENOTDIR},
      {longName, NFS_OP_STAT, ENAMETOOLONG},
      {dir.file("loop"), NFS_OP_STAT, ELOOP},
      {"", NFS_OP_STAT, ENOENT},
      {file, 4, EINVAL},
      {file, -1, EINVAL},
  };
  for (const Case& c : cases) {
    Buf b;
    int err = 0;
    EXPECT_EQ(rvqNFSsyscalls(c.path.c_str(), 0, b.bytes, c.op, err), -1) << c.path << " " << c.op;
    EXPECT_EQ(err, c.wantErr) << c.path << " " << c.op;
    EXPECT_TRUE(b.untouchedFrom(0)) << c.path;
  }
  int err = 0;
  Buf b;
  EXPECT_EQ(rvqNFSsyscalls(nullptr, 0, b.bytes, NFS_OP_STAT, err), -1);
  EXPECT_EQ(err, EINVAL);
  err = 0;
  EXPECT_EQ(rvqNFSsyscalls(file.c_str(), 0, nullptr, NFS_OP_STAT, err), -1);
  EXPECT_EQ(err, EINVAL);
  // An invalid request never reaches the system call.
  EXPECT_EQ(calls.load(), 8);
}

INSTANTIATE_TEST_SUITE_P(Modes, NfsStat, ::testing::Values(0u, 5u),
                         [](const ::testing::TestParamInfo<unsigned>& i) {
                           return "NfsTimeout" + std::to_string(i.param);
                         });

// An access failure needs a user without privileges: a child switches to nobody.
TEST_P(NfsStat, AccessDeniedInAChildOfFork) {
  if (GetParam() != 0)
    SKIP_UNDER_THREAD_CHECKER(
        "the child of a threaded parent starts a thread, which the checker refuses");
  virtStatSetNfsTimeout(GetParam());
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("closed").c_str(), 0700), 0);
  const std::string inside = dir.file("closed/x");
  // With a stat thread running in the parent: the child has none of it and
  // must start its own rather than wait on a thread that is not there.
  struct stat st;
  int err = 0;
  ASSERT_EQ(rvqNFSsyscalls(file.c_str(), 0, &st, NFS_OP_STAT, err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(77);
    if (rvqNFSsyscalls(inside.c_str(), 0, &st, NFS_OP_STAT, err) != -1) _exit(1);
    _exit(err == EACCES ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A call that hangs past NFSTIMEOUT is a stale mount point; the next call gets
// a fresh stat thread and its own answer. The hung thread's late answer lands
// nowhere: not in the abandoned caller's buffer, not in a later request.
TEST_F(NfsStat, HungCallTimesOutAndLateAnswerLandsNowhere) {
  virtStatSetNfsTimeout(1);
  Buf abandoned;
  int err = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rvqNFSsyscalls("/hang-a/mnt", 0, abandoned.bytes, NFS_OP_STAT, err), -1);
  EXPECT_EQ(err, ESTALE);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(virtStatThreadsAlive(), 1);  // the hung one, retired

  // The next request is served at once by a new thread while the old one hangs;
  // it is held in the call until the hung thread has answered late.
  virtStatSetNfsTimeout(5);
  const std::string heldPath = dir.write("hold-b", "x");
  Buf next;
  int nextRc = 99, nextErr = 99;
  std::thread caller(
      [&] { nextRc = rvqNFSsyscalls(heldPath.c_str(), 0, next.bytes, NFS_OP_STAT, nextErr); });
  ASSERT_TRUE(holdB.waitEntered(1));
  EXPECT_EQ(virtStatThreadsAlive(), 2);

  hangA.release();                   // the hung call returns and writes its late pattern
  EXPECT_TRUE(waitThreadsAlive(1));  // ... and the abandoned thread has ended
  holdB.release();
  caller.join();

  EXPECT_EQ(nextRc, 0);
  EXPECT_EQ(nextErr, 0);
  struct stat want;
  ASSERT_EQ(stat(heldPath.c_str(), &want), 0);
  EXPECT_EQ(memcmp(next.bytes, &want, sizeof want), 0);
  EXPECT_TRUE(abandoned.untouchedFrom(0));

  // And the thread after keeps working.
  struct stat st;
  EXPECT_EQ(rvqNFSsyscalls(file.c_str(), 0, &st, NFS_OP_STAT, err), 0);
  EXPECT_EQ(st.st_size, 12);
}

// A caller queued behind a hung request waits no longer than its own time-out.
TEST_F(NfsStat, CallerBehindHungRequestGivesUp) {
  virtStatSetNfsTimeout(3);
  int firstErr = 0, firstRc = 0;
  Buf first;
  std::thread hung(
      [&] { firstRc = rvqNFSsyscalls("/hang-a/x", 0, first.bytes, NFS_OP_STATVFS, firstErr); });
  ASSERT_TRUE(hangA.waitEntered(1));

  virtStatSetNfsTimeout(1);
  Buf queued;
  int err = 0;
  EXPECT_EQ(rvqNFSsyscalls(file.c_str(), 0, queued.bytes, NFS_OP_STAT, err), -1);
  EXPECT_EQ(err, ESTALE);
  EXPECT_TRUE(queued.untouchedFrom(0));
  hung.join();
  EXPECT_EQ(firstRc, -1);
  EXPECT_EQ(firstErr, ESTALE);
  EXPECT_EQ(calls.load(), 1);  // the queued request was never run

  struct stat st;
  EXPECT_EQ(rvqNFSsyscalls(file.c_str(), 0, &st, NFS_OP_STAT, err), 0);
}

TEST_F(NfsStat, ConcurrentCallersEachGetTheirOwnAnswer) {
  virtStatSetNfsTimeout(5);
  constexpr int kThreads = 8;
  std::vector<std::string> paths;
  std::vector<ino_t> inodes;
  for (int i = 0; i < kThreads; ++i) {
    paths.push_back(dir.write("f" + std::to_string(i), std::string(i + 1, 'x')));
    struct stat st;
    ASSERT_EQ(stat(paths.back().c_str(), &st), 0);
    inodes.push_back(st.st_ino);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        struct stat st;
        int err = 0;
        if (rvqNFSsyscalls(paths[t].c_str(), 0, &st, NFS_OP_STAT, err) != 0 ||
            st.st_ino != inodes[t] || st.st_size != t + 1)
          wrong.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(virtStatThreadsAlive(), 1);
}

TEST_F(NfsStat, CleanUpEndsTheIdleThreadAndALaterCallStartsAnother) {
  virtStatSetNfsTimeout(5);
  struct stat st;
  int err = 0;
  ASSERT_EQ(rvqNFSsyscalls(file.c_str(), 0, &st, NFS_OP_STAT, err), 0);
  ASSERT_EQ(virtStatThreadsAlive(), 1);
  virtStatCleanUp();
  EXPECT_TRUE(waitThreadsAlive(0));
  ASSERT_EQ(rvqNFSsyscalls(file.c_str(), 0, &st, NFS_OP_STAT, err), 0);
  EXPECT_EQ(virtStatThreadsAlive(), 1);
}

TEST(NfsStatRecord, InitClearsAllButTheResult) {
  virtfs v;
  EXPECT_EQ(v.result, -1);
  v.op = 3;
  v.len = 7;
  v.errCode = 2;
  v.result = 0;
  v.path = "x";
  memset(v.buf, 0x55, sizeof v.buf);
  v.init();
  EXPECT_EQ(v.op, 0);
  EXPECT_EQ(v.len, 0);
  EXPECT_EQ(v.errCode, 0);
  EXPECT_EQ(v.result, -1);
  EXPECT_EQ(v.path, nullptr);
  for (unsigned char c : v.buf) EXPECT_EQ(c, 0);
}

}  // namespace
