#include "common/testsupport/spawn.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"

namespace {

using testsupport::SpawnHow;
using testsupport::spawnProgram;
using testsupport::waitProgram;

std::string readAllFrom(int fd) {
  std::string s;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Standard input from a file, output into a pipe, error into a file, in
// another directory with exactly the environment given.
TEST(SpawnProgram, RedirectsRunsInItsDirectoryWithItsEnvironment) {
  testsupport::TempDir dir;
  dir.write("in", "from the file\n");
  const std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const std::vector<std::string> env = {"ONLY=this"};
  SpawnHow how;
  how.path[0] = dir.file("in");
  how.fd[1] = out[1];
  how.path[2] = dir.file("err");
  how.env = &env;
  how.dir = sub;
  const pid_t pid =
      spawnProgram({"/bin/sh", "-c", "cat; pwd; echo \"$ONLY ${HOME-unset}\" >&2; exit 3"}, how);
  close(out[1]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(readAllFrom(out[0]), "from the file\n" + sub + "\n");
  close(out[0]);
  EXPECT_EQ(waitProgram(pid), 3);
  EXPECT_EQ(testsupport::readFile(dir.file("err")), "this unset\n");
}

// What the child could not be given fails the start and says why; an input
// that cannot be opened leaves the output file alone.
TEST(SpawnProgram, RefusesWhatCannotBeSetUp) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string in, dir;
    int wantErrno;
  };
  const Case kCases[] = {
      {"missing program", {dir.file("none")}, "", "", ENOENT},
      {"not a program", {dir.file("out")}, "", "", EACCES},
      {"missing input", {"/bin/true"}, dir.file("none"), "", ENOENT},
      {"missing directory", {"/bin/true"}, "", dir.file("none"), ENOENT},
      {"no arguments", {}, "", "", EINVAL},
  };
  for (const Case& c : kCases) {
    dir.write("out", "kept");
    SpawnHow how;
    how.path[0] = c.in;
    how.path[1] = dir.file("out");
    how.dir = c.dir;
    errno = 0;
    EXPECT_EQ(spawnProgram(c.argv, how), -1) << c.what;
    EXPECT_EQ(errno, c.wantErrno) << c.what;
    if (!c.in.empty()) {
      EXPECT_EQ(testsupport::readFile(dir.file("out")), "kept") << c.what;
    }
  }
}

TEST(SpawnProgram, SearchesThePathOnlyWhenAsked) {
  SpawnHow how;
  how.path[1] = "/dev/null";
  EXPECT_EQ(spawnProgram({"true"}, how), -1);
  how.searchPath = true;
  EXPECT_EQ(waitProgram(spawnProgram({"true"}, how)), 0);
}

TEST(WaitProgram, GivesTheExitCodeOrTheSignal) {
  struct Case {
    const char* script;
    int want;
  };
  const Case kCases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -9 $$", 109}, {"kill -15 $$", 115}};
  for (const Case& c : kCases)
    EXPECT_EQ(waitProgram(spawnProgram({"/bin/sh", "-c", c.script})), c.want) << c.script;
  EXPECT_EQ(waitProgram(-1), -1);
  EXPECT_EQ(waitProgram(getpid()), -1);  // not a child
}

// runProgram keeps its codes for a child that could not start.
TEST(RunProgram, CodesForAChildThatCouldNotStart) {
  testsupport::TempDir dir;
  std::string out;
  EXPECT_EQ(testsupport::runProgram(dir.file("none"), {}, {}, dir.path(), &out), 126);
  EXPECT_EQ(testsupport::runProgram("/bin/true", {}, {}, dir.file("none"), &out), 125);
  EXPECT_EQ(
      testsupport::runProgram("/bin/sh", {"-c", "echo $X; echo e >&2"}, {"X=1"}, dir.path(), &out),
      0);
  EXPECT_EQ(out, "1\ne\n");
}

// Total memory and swap in bytes, from /proc/meminfo; 0 when unreadable.
unsigned long long memoryAndSwap() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  unsigned long long kb = 0, total = 0;
  std::string unit;
  while (in >> key >> kb >> unit)
    if (key == "MemTotal:" || key == "SwapTotal:") total += kb * 1024;
  return total;
}

int overcommitMode() {
  std::ifstream in("/proc/sys/vm/overcommit_memory");
  int mode = -1;
  in >> mode;
  return mode;
}

// A process holding one private writable mapping larger than memory and swap
// together (reserved, never touched) cannot fork under the kernel's default
// commit check; it can still spawn. The mapping is made of two halves side by
// side, each small enough to be granted on its own.
TEST(SpawnProgram, StartsWhereAForkIsRefused) {
  if (overcommitMode() != 0) GTEST_SKIP() << "the commit check here is not the heuristic one";
  const unsigned long long total = memoryAndSwap();
  if (total == 0) GTEST_SKIP() << "no /proc/meminfo";
  const int rc = testsupport::inChild([total] {
    const size_t half = static_cast<size_t>((total / 2 + (1ULL << 30)) & ~0xFFFFFULL);
    char* a = static_cast<char*>(
        mmap(nullptr, 2 * half, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (a == MAP_FAILED) return 10;
    // The halves take over the address range one after the other, as a heap
    // grows; the kernel joins them into one mapping.
    for (char* at : {a, a + half})
      if (mmap(at, half, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
          MAP_FAILED)
        return 10;
    const pid_t forked = fork();
    if (forked == 0) _exit(0);
    if (forked > 0) {
      waitProgram(forked);
      return 11;
    }
    SpawnHow how;
    how.path[1] = "/dev/null";
    return waitProgram(spawnProgram({"/bin/true"}, how));
  });
  if (rc == 10) GTEST_SKIP() << "the reservation was refused";
  if (rc == 11) GTEST_SKIP() << "this kernel lets the fork through";
  EXPECT_EQ(rc, 0);
}

}  // namespace
