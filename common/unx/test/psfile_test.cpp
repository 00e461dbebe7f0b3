#include "common/unx/psfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/fileclock.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"

namespace {

struct PsFile : ::testing::Test {
  testsupport::TempDir dir;
  std::string path(const char* rel) { return dir.file(rel); }
};

TEST_F(PsFile, OpenReadWriteSeek) {
  std::string p = path("data");
  int rc = -1;
  int fd = psFileOpen(&p[0], PS_ACCESS_READWRITE, 0, PS_OPEN_CREATE_NEW, 0, 0600, &rc);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(rc, 0);
  char text[] = "0123456789";
  EXPECT_EQ(psFileWrite(fd, text, 10, &rc), 10u);
  uint64_t pos = 99;
  EXPECT_EQ(psFileSeek64(fd, 4, PS_SEEK_SET, &pos), 0);
  EXPECT_EQ(pos, 4u);
  char buf[8] = {};
  EXPECT_EQ(psFileRead(fd, buf, 3, &rc), 3u);
  EXPECT_STREQ(buf, "456");
  EXPECT_EQ(psFileSeek64(fd, 0, PS_SEEK_END, &pos), 0);
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(psFileRead(fd, buf, 3, &rc), 0u);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(psFileSeek(fd, 0, PS_SEEK_SET), 0);
  EXPECT_EQ(psFileRead(fd, buf, 1, &rc), 1u);
  EXPECT_EQ(buf[0], '0');
  EXPECT_EQ(psFileSeek64(fd, 0, 7, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(psFileClose(fd), 0);
  EXPECT_EQ(psFileSeek(fd, 0, PS_SEEK_SET), RC_UNEXPECTED);  // EBADF of lseek

  EXPECT_EQ(psFileOpen(&p[0], PS_ACCESS_READWRITE, 0, PS_OPEN_CREATE_NEW, 0, 0600, &rc), -1);
  EXPECT_EQ(rc, RC_FILE_EXISTS);
  std::string missing = path("missing");
  EXPECT_EQ(psFileOpen(&missing[0], PS_ACCESS_READ, 0, 0, 0, 0, &rc), -1);
  EXPECT_EQ(rc, RC_NOT_FOUND);
}

TEST_F(PsFile, SizeRemoveAndRename) {
  std::string a = dir.write("a", "12345");
  std::string b = dir.write("b", "xy");
  unsigned long long size = 0;
  EXPECT_EQ(psFileGetFileSize(&a[0], &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(psFileExists(&a[0]));
  EXPECT_EQ(psFileRenameEx(&a[0], &b[0], 0), RC_FILE_EXISTS);
  EXPECT_EQ(testsupport::readFile(b), "xy");
  EXPECT_EQ(psFileRenameEx(&a[0], &b[0], 1), 0);
  EXPECT_EQ(testsupport::readFile(b), "12345");
  EXPECT_FALSE(psFileExists(&a[0]));
  std::string c = path("c");
  EXPECT_EQ(psFileRenameEx(&b[0], &c[0], 0), 0);
  size = 0;
  EXPECT_EQ(psFileRemove(&c[0], &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(psFileRemove(&c[0], &size), RC_NOT_FOUND);
  EXPECT_EQ(psFileGetFileSize(&c[0], &size), RC_NOT_FOUND);
  char empty[] = "";
  EXPECT_FALSE(psFileExists(empty));
}

TEST_F(PsFile, RemoveDirectoryTreeNeverFollowsLinks) {
  std::string outside = dir.write("outside/keep", "k");
  std::string tree = path("tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
  dir.write("tree/sub/f", "1");
  dir.write("tree/g", "2");
  ASSERT_EQ(symlink(path("outside").c_str(), (tree + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/sub/filelink").c_str()), 0);
  EXPECT_EQ(psFileRemoveDir(&tree[0]), RC_SYSTEM_RESOURCE);  // ENOTEMPTY
  EXPECT_EQ(psFileRemoveDirEx(&tree[0]), 0);
  EXPECT_NE(access(tree.c_str(), F_OK), 0);
  EXPECT_EQ(testsupport::readFile(outside), "k");
  std::string empty = path("empty");
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  EXPECT_EQ(psFileRemoveDir(&empty[0]), 0);
  std::string link = path("link");
  ASSERT_EQ(symlink(path("outside").c_str(), link.c_str()), 0);
  EXPECT_NE(psFileRemoveDirEx(&link[0]), 0);  // a link is not a directory to empty
  EXPECT_EQ(testsupport::readFile(outside), "k");
}

// The walk to an object's directory: where it ends, what it refuses and what
// it reports.
TEST_F(PsFile, ParentWalkFollowsOnlyTrustedLinks) {
  const std::string base = dir.path();
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("a/b").c_str(), 0755), 0);
  ASSERT_EQ(symlink((base + "/a").c_str(), dir.file("abs").c_str()), 0);
  ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
  dir.write("plain", "x");
  struct Case {
    const char* rel;
    int want;
    const char* dirHolding;  // relative to base, for 0
  };
  const Case kCases[] = {
      {"/a/b/f", 0, "a/b"},
      {"/abs/b/f", 0, "a/b"},  // a link of this user, absolute
      {"/a/./b/../b/f", 0, "a/b"},
      {"/f", 0, ""},
      {"/missing/f", RC_NOT_FOUND, nullptr},
      {"/plain/f", psTransErrno(ENOTDIR, "openat"), nullptr},
      {"/loop1/f", RC_LINK_LOOP, nullptr},
      {"/a/", RC_INVALID_PARM, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rel);
    std::string path = base + c.rel;
    int fd = -1;
    const char* leaf = nullptr;
    EXPECT_EQ(psOpenParentNoFollow(base.c_str(), path.c_str(), &fd, &leaf, nullptr), c.want);
    if (c.want != 0) {
      EXPECT_EQ(fd, -1);
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(leaf, "f");
    struct stat got, want;
    ASSERT_EQ(fstat(fd, &got), 0);
    ASSERT_EQ(stat((base + "/" + c.dirHolding).c_str(), &want), 0);
    EXPECT_EQ(got.st_ino, want.st_ino);
    close(fd);
  }
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(dir.file("abs").c_str(), 65534, 65534), 0);
    std::string path = base + "/abs/b/f";
    psRefusedLink_t refused;
    int fd = -1;
    const char* leaf = nullptr;
    EXPECT_EQ(psOpenParentNoFollow(base.c_str(), path.c_str(), &fd, &leaf, &refused), RC_SYMLINK);
    EXPECT_EQ(std::string(refused.link), base + "/abs");
    EXPECT_EQ(std::string(refused.target), base + "/a");
  }
}

// Making a path: what exists is opened, what is missing is made, and
// nothing is made through a link or past something that is no directory.
TEST_F(PsFile, MakeDirsMakesWhatIsMissingAndRefusesLinks) {
  const std::string base = dir.path();
  ASSERT_EQ(mkdir(dir.file("have").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("V").c_str(), 0755), 0);
  ASSERT_EQ(symlink("V", dir.file("lnk").c_str()), 0);  // the restorer's own link
  dir.write("plain", "x");
  struct Case {
    const char* rel;
    int want;
    unsigned made;
    const char* failedAt;  // relative to base, for -1 and 959
  };
  const Case kCases[] = {
      {"/have", 0, 0, nullptr},
      {"/have/n1/n2", 0, 2, nullptr},
      {"/new//x/./y", 0, 3, nullptr},
      {"/lnk/sub", RC_SYMLINK, 0, "/lnk"},
      {"/have/../V/x", -1, 0, "/have/.."},
      {"/plain/sub", -1, 0, "/plain"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rel);
    const std::string path = base + c.rel;
    int fd = -1;
    unsigned made = 99;
    psRefusedLink_t refused{};
    psMakeDirsFailure_t failed{};
    EXPECT_EQ(psMakeDirsNoLinks(base.c_str(), path.c_str(), 0755, &fd, &refused, &failed, &made),
              c.want);
    EXPECT_EQ(made, c.made);
    if (c.want == RC_SYMLINK) EXPECT_EQ(std::string(refused.link), base + c.failedAt);
    if (c.want == -1) EXPECT_EQ(std::string(failed.name), base + c.failedAt);
    if (c.want != 0) {
      EXPECT_EQ(fd, -1);
      continue;
    }
    struct stat got, want;
    ASSERT_EQ(fstat(fd, &got), 0);
    ASSERT_EQ(lstat(path.c_str(), &want), 0);
    EXPECT_TRUE(S_ISDIR(want.st_mode));
    EXPECT_EQ(got.st_ino, want.st_ino);
    close(fd);
  }
  struct stat st;
  EXPECT_NE(lstat(dir.file("V/sub").c_str(), &st), 0);
  EXPECT_NE(lstat(dir.file("V/x").c_str(), &st), 0);
}

// A directory of the path is swapped for a link to V just before the next
// directory is made: the new directory goes where the walk was, never
// into V, and the walk goes on below it.
std::string gSwapDir, gSwapTarget;
void swapBeforeMkdir(const char*) {
  if (gSwapDir.empty()) return;
  ASSERT_EQ(rename(gSwapDir.c_str(), (gSwapDir + ".away").c_str()), 0);
  ASSERT_EQ(symlink(gSwapTarget.c_str(), gSwapDir.c_str()), 0);
  gSwapDir.clear();
}

TEST_F(PsFile, MakeDirsIsNotRedirectedByALinkSwappedInMeanwhile) {
  const std::string base = dir.path();
  ASSERT_EQ(mkdir(dir.file("U").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("V").c_str(), 0700), 0);
  gSwapDir = dir.file("U");
  gSwapTarget = dir.file("V");
  psBeforeMkdir_t before = psSetBeforeMkdir(swapBeforeMkdir);
  int fd = -1;
  const std::string path = base + "/U/a/b";
  EXPECT_EQ(psMakeDirsNoLinks(base.c_str(), path.c_str(), 0755, &fd, nullptr, nullptr, nullptr), 0);
  psSetBeforeMkdir(before);
  if (fd >= 0) close(fd);
  struct stat st;
  EXPECT_EQ(lstat(dir.file("U.away/a/b").c_str(), &st), 0);
  EXPECT_NE(lstat(dir.file("V/a").c_str(), &st), 0);
  // Once the link is there, a walk refuses it.
  EXPECT_EQ(psMakeDirsNoLinks(base.c_str(), path.c_str(), 0755, &fd, nullptr, nullptr, nullptr),
            RC_SYMLINK);
}

// A link the walk judged is swapped, right after it was judged, for a newer
// one that leads to V (another user may write the directory holding it):
// the walk goes where the link it judged leads, never to V. The case where
// nothing is swapped runs beside it.
std::string gJudgedLink, gSwapIn;
void swapJudgedLink(const char* name) {
  if (gJudgedLink.empty() || gJudgedLink != name) return;
  ASSERT_EQ(rename(gSwapIn.c_str(), gJudgedLink.c_str()), 0);
  gJudgedLink.clear();
}

TEST_F(PsFile, AWalkReadsTheTargetOfTheLinkItJudged) {
  const std::string base = dir.path();
  for (const char* d : {"U", "U/real", "V"}) ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", dir.file("U/l").c_str()), 0);
  ASSERT_TRUE(testsupport::waitPastChange(dir.file("U/l")));
  struct timespec start;
  psFileClockNow(&start);
  const psLinkRule_t rule{true, start};
  struct stat real, v;
  ASSERT_EQ(stat(dir.file("U/real").c_str(), &real), 0);
  ASSERT_EQ(stat(dir.file("V").c_str(), &v), 0);
  psLinkJudged_t before = psSetLinkJudged(swapJudgedLink);
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "left alone");
    // Made after the start: the rule refuses this link wherever it is judged.
    gSwapIn = dir.file("U/evil");
    ASSERT_EQ(symlink("../V", gSwapIn.c_str()), 0);
    gJudgedLink = swapped ? dir.file("U/l") : "";
    const std::string path = base + "/U/l/f";
    int fd = -1;
    const char* leaf = nullptr;
    psRefusedLink_t refused{};
    const int rc = psOpenParentByRule(base.c_str(), path.c_str(), rule, &fd, &leaf, &refused);
    if (rc != 0) {
      ADD_FAILURE() << "refused " << refused.link << " -> " << refused.target << ": " << rc;
      continue;
    }
    struct stat got;
    ASSERT_EQ(fstat(fd, &got), 0);
    close(fd);
    EXPECT_EQ(got.st_ino, real.st_ino);
    EXPECT_NE(got.st_ino, v.st_ino);
    if (!swapped) ASSERT_EQ(unlink(gSwapIn.c_str()), 0);
  }
  psSetLinkJudged(before);
}

// The creation mask is told as umask tells it, and the telling leaves it
// as it is: in a child, whose mask is its own.
TEST_F(PsFile, CreationMaskIsTheProcesssOwn) {
  const int rc = testsupport::inChild([]() -> int {
    umask(027);
    mode_t m = 0;
    if (psCreationMask(&m) != 0) return 1;
    if (m != 027) return 2;
    return umask(027) == 027 ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(PsFile, Mappings) {
  unsigned page = psGetAllocationGranularity();
  ASSERT_GE(page, 1u);
  std::string content(page + 100, 'a');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  std::string p = dir.write("m", content);

  unsigned long long size = 0;
  int rc = -1;
  unsigned char* whole = psFileMap(&p[0], &size, &rc);
  ASSERT_TRUE(whole);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(size, content.size());
  EXPECT_EQ(memcmp(whole, content.data(), content.size()), 0);
  psFileUnmap(whole);

  unsigned long long mapped = 0;
  unsigned char* win = psFileMapEx(&p[0], page + 3, 1000, &mapped);
  ASSERT_TRUE(win);
  EXPECT_EQ(mapped, 97u);  // bounded by the end of the file
  EXPECT_EQ(memcmp(win, content.data() + page + 3, 97), 0);
  psFileUnmap(win);
  EXPECT_EQ(psFileMapEx(&p[0], content.size(), 1, &mapped), nullptr);

  int fileHandle = -1;
  size = 0;
  int mh = psCreateFileMap(&p[0], &size, &fileHandle);
  ASSERT_GE(mh, 0);
  EXPECT_GE(fileHandle, 0);
  EXPECT_EQ(size, content.size());
  unsigned char* view = psFileMapView(mh, 5, 0);
  ASSERT_TRUE(view);
  EXPECT_EQ(memcmp(view, content.data() + 5, content.size() - 5), 0);
  psFileUnmap(view);
  psFileUnmap(view);  // already gone: ignored
  psFileClose(mh);
  psFileClose(fileHandle);

  std::string empty = dir.write("empty", "");
  EXPECT_EQ(psFileMap(&empty[0], &size, &rc), nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(size, 0u);
  std::string missing = path("missing");
  EXPECT_EQ(psFileMap(&missing[0], &size, &rc), nullptr);
  EXPECT_EQ(rc, RC_NOT_FOUND);
  EXPECT_EQ(psCreateFileMap(&missing[0], &size, &fileHandle), -1);
}

bool closesOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Every descriptor the layer hands out is closed on exec, asked for or not.
TEST_F(PsFile, DescriptorCallsCloseOnExecAndKeepErrno) {
  std::string a = dir.write("a", "0123456789");
  int fd = psOpen(a.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(closesOnExec(fd));
  char buf[16] = {};
  EXPECT_EQ(psRead(fd, buf, sizeof buf), 10);
  EXPECT_STREQ(buf, "0123456789");
  EXPECT_EQ(psClose(fd), 0);
  EXPECT_EQ(psClose(fd), -1);
  EXPECT_EQ(errno, EBADF);

  int dfd = psOpen(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dfd, 0);
  EXPECT_TRUE(closesOnExec(dfd));
  int at = psOpenAt(dfd, "a", O_RDONLY | O_NOFOLLOW);
  ASSERT_GE(at, 0);
  EXPECT_TRUE(closesOnExec(at));
  EXPECT_EQ(psClose(at), 0);
  // A link at the name is refused, not followed.
  ASSERT_EQ(symlink(a.c_str(), path("link").c_str()), 0);
  EXPECT_EQ(psOpenAt(dfd, "link", O_RDONLY | O_NOFOLLOW), -1);
  EXPECT_EQ(errno, ELOOP);
  FILE* f = psOpenStream(path("link").c_str(), O_RDONLY | O_NOFOLLOW, "r");
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(psOpenAt(dfd, "missing", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  psClose(dfd);

  f = psOpenStream(path("new").c_str(), O_WRONLY | O_CREAT | O_APPEND, "a");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(closesOnExec(fileno(f)));
  fclose(f);

  std::string templ = path("tmp.XXXXXX");
  int t = psMakeTemp(&templ[0]);
  ASSERT_GE(t, 0);
  EXPECT_TRUE(closesOnExec(t));
  EXPECT_EQ(templ.find("XXXXXX"), std::string::npos);
  struct stat st;
  EXPECT_EQ(psFstat(t, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  psClose(t);
}

TEST_F(PsFile, FullWriteRenameAndDirectorySync) {
  std::string a = path("a");
  int fd = psOpen(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  std::string data(1 << 20, 'x');
  size_t done = 0;
  EXPECT_EQ(psWriteFull(fd, data.data(), data.size(), &done), 0);
  EXPECT_EQ(done, data.size());
  EXPECT_EQ(psFsync(fd), 0);
  EXPECT_EQ(psFtruncate(fd, 3), 0);
  struct stat st;
  ASSERT_EQ(psFstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 3);
  psClose(fd);

  // A pipe without a reader: the failure and its errno reach the caller.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  psClose(fds[0]);
  struct sigaction ign = {}, old = {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  done = 99;
  EXPECT_EQ(psWriteFull(fds[1], "abc", 3, &done), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(done, 0u);
  sigaction(SIGPIPE, &old, nullptr);
  psClose(fds[1]);

  std::string b = path("b");
  EXPECT_EQ(psRename(a.c_str(), b.c_str()), 0);
  EXPECT_NE(access(a.c_str(), F_OK), 0);
  EXPECT_EQ(psSyncDirOf(b.c_str()), 0);
  EXPECT_EQ(psSyncDirOf(path("gone/x").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(psRename(a.c_str(), b.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file made without a name is in no directory entry until it is linked,
// and a link never replaces what holds the name; the seam's refusal makes
// nothing.
TEST_F(PsFile, AFileWithoutANameGetsOnlyAFreeName) {
  const std::string taken = dir.write("taken", "old");
  PsFd d(psOpen(dir.path().c_str(), O_PATH | O_DIRECTORY));
  ASSERT_GE(d.fd, 0);
  PsFd f(psOpenUnnamedAt(d.fd, O_WRONLY, 0640));
  if (f.fd < 0 && errno == EOPNOTSUPP) GTEST_SKIP() << "no files without a name on " << dir.path();
  ASSERT_GE(f.fd, 0);
  size_t done = 0;
  ASSERT_EQ(psWriteFull(f.fd, "new", 3, &done), 0);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"taken"});
  ASSERT_TRUE(psUnnamedLinkable());
  EXPECT_EQ(psLinkUnnamedAt(f.fd, d.fd, "taken"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testsupport::readFile(taken), "old");
  ASSERT_EQ(psLinkUnnamedAt(f.fd, d.fd, "free"), 0);
  EXPECT_EQ(testsupport::readFile(path("free")), "new");

  for (int err : {EOPNOTSUPP, EISDIR, EINVAL}) {
    EXPECT_EQ(psSetUnnamedRefusal(err), 0);
    errno = 0;
    EXPECT_EQ(psOpenUnnamedAt(d.fd, O_WRONLY, 0600), -1);
    EXPECT_EQ(errno, err);
    EXPECT_EQ(psSetUnnamedRefusal(0), err);
  }
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"free", "taken"}));
}

// A hold answers the ids it first asked for on its own thread only, and the
// system's again once it (and every hold around it) has gone. As the
// superuser a child switches its effective ids to see the difference.
TEST(PsEffectiveIds, HoldAnswersItsThreadAndEndsWithItsScope) {
  if (geteuid() != 0) GTEST_SKIP() << "switching the effective ids needs the superuser";
  const int rc = testsupport::inChild([] {
    const uid_t uid0 = geteuid();
    const gid_t gid0 = getegid();
    uid_t other = 0;
    {
      psEffectiveIdsHold outer;
      if (psEffectiveUid() != uid0 || psEffectiveGid() != gid0) return 1;
      if (setegid(65534) != 0 || seteuid(65534) != 0) return 2;
      if (psEffectiveUid() != uid0 || psEffectiveGid() != gid0) return 3;  // asked once
      std::thread([&] { other = psEffectiveUid(); }).join();
      if (other != 65534) return 4;  // another thread asks the system
      {
        psEffectiveIdsHold inner;  // asks afresh, and gives the outer one back
        if (psEffectiveUid() != 65534 || psEffectiveGid() != 65534) return 5;
      }
      if (psEffectiveUid() != uid0) return 6;
    }
    if (psEffectiveUid() != 65534 || psEffectiveGid() != 65534) return 7;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
