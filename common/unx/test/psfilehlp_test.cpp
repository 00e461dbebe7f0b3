#include "common/unx/psfilehlp.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

struct PsFileHelpers : ::testing::Test {
  testsupport::TempDir dir;
};

TEST_F(PsFileHelpers, TempNameCreatesTheFileExclusively) {
  EXPECT_EQ(psFileTempName(nullptr), -1);
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    char name[L_tmpnam] = "unset";
    char other[8] = "x";
    ASSERT_EQ(i == 0 ? psFileTempName(name)
                     : (i == 1 ? psFileTempNameEx(name, other)
                               : psGetAccessibleTempName("/ignored", other, 5, name)),
              0);
    // The name comes with its file: an empty regular file of ours that no
    // one else can read, so no other process can take the name or plant a
    // link there before the caller opens it.
    struct stat st;
    ASSERT_EQ(lstat(name, &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(seen.insert(name).second) << "name given twice: " << name;
    unlink(name);
  }
}

TEST_F(PsFileHelpers, LockTestNamesTheHolder) {
  std::string p = dir.write("locked", "0123456789");
  int fd = open(p.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(psFileLockTest(fd, F_WRLCK, 0, SEEK_SET, 0), 0);  // nothing in the way

  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int cfd = open(p.c_str(), O_RDWR);
    char c = psFileLock(cfd, F_SETLK, F_WRLCK, 2, SEEK_SET, 4) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);  // hold the lock until the parent has asked
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(psFileLockTest(fd, F_WRLCK, 0, SEEK_SET, 10), static_cast<long>(child));
  EXPECT_EQ(psFileLockTest(fd, F_RDLCK, 3, SEEK_SET, 1), static_cast<long>(child));
  EXPECT_EQ(psFileLockTest(fd, F_WRLCK, 6, SEEK_SET, 4), 0);  // past the held range
  EXPECT_EQ(psFileLock(fd, F_SETLK, F_WRLCK, 0, SEEK_SET, 0), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << errno;
  (void)!write(done[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(psFileLock(fd, F_SETLK, F_WRLCK, 0, SEEK_SET, 0), 0);
  EXPECT_EQ(psFileLockTest(-1, F_WRLCK, 0, SEEK_SET, 0), -1);
  for (int f : {ready[0], ready[1], done[0], done[1], fd}) close(f);
}

TEST_F(PsFileHelpers, BuildCurrentPath) {
  dir.setEnv("PWD", "/some/dir");
  struct Case {
    const char* name;
    const char* want;  // null: out untouched
  } kCases[] = {
      {"  trace.out", "/some/dir/trace.out"},
      {"\tname", "/some/dir/name"},
      {"plain", "/some/dir/plain"},
      {"sub/name", nullptr},
      {"/abs/name", nullptr},
  };
  for (const Case& c : kCases) {
    char out[2048] = "untouched";
    std::string name = c.name;
    EXPECT_EQ(psBuildCurrentPath(out, &name[0]), 0u);
    EXPECT_STREQ(out, c.want ? c.want : "untouched") << c.name;
  }
  // Without PWD, and with one too long to be the directory, the working
  // directory is taken.
  char cwd[PS_CURRENT_PATH_DIR_SIZE];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (const std::string& pwd : {std::string(), std::string(PS_CURRENT_PATH_DIR_SIZE + 10, 'p')}) {
    if (pwd.empty())
      unsetenv("PWD");
    else
      setenv("PWD", pwd.c_str(), 1);
    std::string outBuf(PS_CURRENT_PATH_DIR_SIZE + 8, '\0');
    char* out = &outBuf[0];
    char name[] = "f";
    psBuildCurrentPath(out, name);
    EXPECT_EQ(std::string(out), std::string(cwd) + "/f");
  }
}

TEST_F(PsFileHelpers, CurrentDirectoryCodes) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char out[PATH_MAX] = "x";
  EXPECT_EQ(psGetCurrentDir(out, sizeof out), 0);
  EXPECT_STREQ(out, cwd);
  struct Case {
    unsigned size;
    int rc;
  };
  const Case kCases[] = {{static_cast<unsigned>(strlen(cwd)), RC_OPERAND_TOO_LONG},
                         {0, RC_INVALID_PARM}};
  for (const Case& c : kCases) {
    strcpy(out, "x");
    EXPECT_EQ(psGetCurrentDir(out, c.size), c.rc) << c.size;
    if (c.size) {
      EXPECT_STREQ(out, "") << c.size;
    }
  }
}

TEST_F(PsFileHelpers, RemoveUnnecessaryDelimiters) {
  struct Case {
    const char* in;
    const char* want;
  } kCases[] = {
      {"a//b///c/", "a/b/c/"}, {"/", "/"},    {"////", "/"}, {"/a/b", "/a/b"}, {"", ""},
      {"a//", "a/"},           {"//x", "/x"},
  };
  for (const Case& c : kCases) {
    std::string s = c.in;
    psRemoveUnnecessaryDelimiters(&s[0]);
    EXPECT_STREQ(s.c_str(), c.want) << c.in;
    std::wstring w(s.begin(), s.end());
    std::string in = c.in;
    std::wstring win(in.begin(), in.end());
    psRemoveUnnecessaryDelimiters(&win[0]);
    EXPECT_STREQ(win.c_str(), w.c_str()) << c.in;
  }
  psRemoveUnnecessaryDelimiters(static_cast<char*>(nullptr));
  psRemoveUnnecessaryDelimiters(static_cast<wchar_t*>(nullptr));
}

TEST_F(PsFileHelpers, InstallationDirectory) {
  struct Case {
    const char* env;
    const char* want;
  } kCases[] = {
      {"/inst/bin", "/inst/bin/"},
      {"/inst/bin/", "/inst/bin/"},
      {"", PS_DEFAULT_BA_DIR},
  };
  for (const Case& c : kCases) {
    dir.setEnv("RVQ_DIR", c.env);
    char out[256] = "x";
    EXPECT_EQ(psGetBADir(out, sizeof out), RC_OK) << c.env;
    EXPECT_STREQ(out, c.want) << c.env;
  }
  // A value that does not fit is refused, never copied past the buffer.
  dir.setEnv("RVQ_DIR", "/inst/bin");
  char small[11] = "xxxxxxxxxx";  // "/inst/bin/" needs 11
  EXPECT_EQ(psGetBADir(small, 10), RC_INVALID_PARM);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(psGetBADir(small, 11), RC_OK);
  EXPECT_STREQ(small, "/inst/bin/");
}

TEST_F(PsFileHelpers, SymbolicLinks) {
  std::string file = dir.write("file", "x");
  std::string link = dir.file("link");
  ASSERT_EQ(symlink("file", link.c_str()), 0);
  std::string missing = dir.file("missing");

  char target[PS_SYMLINK_TARGET_SIZE] = "";
  EXPECT_EQ(psIsFileSymLink(&link[0], target), RC_OK);
  EXPECT_STREQ(target, "file");
  EXPECT_EQ(psIsFileSymLink(&link[0], nullptr), RC_OK);
  EXPECT_EQ(psIsFileSymLink(&file[0], target), RC_NOT_FOUND);     // no link
  EXPECT_EQ(psIsFileSymLink(&missing[0], target), RC_NOT_FOUND);  // does not exist
  std::string under = file + "/x";
  EXPECT_EQ(psIsFileSymLink(&under[0], target), RC_ACCESS_DENIED);  // ENOTDIR
  EXPECT_EQ(errno, ENOTDIR);

  EXPECT_EQ(psDeleteSymLink(&link[0]), RC_OK);
  struct stat st;
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(stat(file.c_str(), &st), 0);  // the target stays
  EXPECT_EQ(psDeleteSymLink(&link[0]), RC_NOT_FOUND);
}

TEST_F(PsFileHelpers, CreateDir) {
  std::string d = dir.file("d");
  std::string deep = dir.file("none/d");
  EXPECT_EQ(psFileCreateDir(&d[0], nullptr), RC_OK);
  struct stat st;
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(psFileCreateDir(&d[0], nullptr), RC_FILE_EXISTS);
  EXPECT_EQ(psFileCreateDir(&deep[0], nullptr), RC_NOT_FOUND);
}

TEST_F(PsFileHelpers, ReadDir) {
  EXPECT_EQ(psReadDir(nullptr, nullptr, nullptr), -1);
  dir.write("one", "1");
  dir.write("two", "2");
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  std::set<std::string> names;
  dirent entry;
  memset(&entry, 0, sizeof entry);
  dirent* result = nullptr;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(psReadDir(d, &entry, &result), 0);
    if (result == nullptr) break;
    EXPECT_EQ(result, &entry);
    names.insert(entry.d_name);
  }
  closedir(d);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
}

// The names a directory read saw: its entries other than "." and "..".
std::set<std::string> entriesOf(DIR* d) {
  std::set<std::string> names;
  dirent entry;
  dirent* result = nullptr;
  for (int i = 0; i < 100 && psReadDir(d, &entry, &result) == 0 && result != nullptr; ++i)
    if (strcmp(entry.d_name, ".") != 0 && strcmp(entry.d_name, "..") != 0)
      names.insert(entry.d_name);
  return names;
}

// A walk's directories, depth first: each one below a kept parent is opened
// relative to it; a sibling drops the one before it; the scope's end closes
// every kept descriptor; without a scope nothing is kept.
TEST_F(PsFileHelpers, DirChainKeepsOnlyTheAncestorsOfTheLastDirectory) {
  for (const char* d : {"a", "a/b", "a/b/c", "a/d"}) ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
  dir.write("a/b/c/f", "x");
  struct Step {
    const char* rel;
    unsigned held;  // kept after the open
  };
  const Step kSteps[] = {{"a", 1}, {"a/b", 2}, {"a/b/c", 3}, {"a/d", 2}, {"a/b", 2}, {"a/b/", 2}};
  {
    psDirChainScope outer;
    psDirChainScope inner;  // nested scopes share one chain
    for (const Step& s : kSteps) {
      int err = -1;
      DIR* d = psOpenDirNoFollow(dir.file(s.rel).c_str(), &err);
      ASSERT_NE(d, nullptr) << s.rel << " errno " << err;
      EXPECT_EQ(err, 0);
      EXPECT_EQ(psDirChainHeld(), s.held) << s.rel;
      psCloseDir(d);
    }
    DIR* c = psOpenDirNoFollow(dir.file("a/b/c").c_str(), nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(entriesOf(c), (std::set<std::string>{"f"}));
    psCloseDir(c);
  }
  EXPECT_EQ(psDirChainHeld(), 0u);
  DIR* d = psOpenDirNoFollow(dir.file("a/b").c_str(), nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(psDirChainHeld(), 0u);
  psCloseDir(d);
}

// What the walk already holds cannot be redirected: a link put in place of
// the next directory is refused, and a link put in place of a kept parent
// (owned by root, whom the walk from "/" would follow) does not move the
// read: the child is the one of the directory the walk opened.
TEST_F(PsFileHelpers, DirChainIsNotRedirectedByALinkSwappedIn) {
  for (const char* d : {"a", "a/b", "a/b/c", "other", "other/b", "other/b/c"})
    ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
  dir.write("a/b/c/mine", "x");
  dir.write("other/b/c/theirs", "x");
  psDirChainScope scope;
  DIR* d = psOpenDirNoFollow(dir.file("a").c_str(), nullptr);
  ASSERT_NE(d, nullptr);
  psCloseDir(d);
  d = psOpenDirNoFollow(dir.file("a/b").c_str(), nullptr);
  ASSERT_NE(d, nullptr);
  psCloseDir(d);

  ASSERT_EQ(rename(dir.file("a/b").c_str(), dir.file("a/moved").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("other/b").c_str(), dir.file("a/b").c_str()), 0);
  d = psOpenDirNoFollow(dir.file("a/b/c").c_str(), nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(entriesOf(d), (std::set<std::string>{"mine"}));
  psCloseDir(d);

  ASSERT_EQ(rename(dir.file("a/moved/c").c_str(), dir.file("a/moved/c2").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("other/b/c").c_str(), dir.file("a/moved/c").c_str()), 0);
  int err = 0;
  EXPECT_EQ(psOpenDirNoFollow(dir.file("a/b/c").c_str(), &err), nullptr);
  EXPECT_TRUE(err == ELOOP || err == ENOTDIR) << err;
}

// A walk's start named through a link: the link is judged once, by the
// start's rule, and the walk reads what it led to then (the directories
// below relative to it) even when the link is changed meanwhile; a link the
// rule does not follow is refused, named with its target and the reason.
// Without a start the link stays refused as the last name of a read.
TEST_F(PsFileHelpers, AWalksStartIsReachedThroughALinkItsRuleFollows) {
  for (const char* d : {"real", "real/sub", "other"})
    ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
  dir.write("real/sub/f", "x");
  dir.write("other/theirs", "x");
  ASSERT_EQ(symlink("real", dir.file("lnk").c_str()), 0);
  int err = 0;
  EXPECT_EQ(psOpenDirNoFollow(dir.file("lnk").c_str(), &err), nullptr);
  EXPECT_TRUE(err == ELOOP || err == ENOTDIR) << err;

  struct Case {
    const char* what;
    psLinkRule_t rule;
    uid_t owner;  // the link's
    int rc;
    psLinkRefusal_t why;
  } const kCases[] = {
      {"an own link", PS_LINKS_OWN, geteuid(), 0, PS_LINK_NOT_OWNED},
      {"a rule that follows none", PS_LINKS_NONE, geteuid(), RC_SYMLINK, PS_LINK_NONE_FOLLOWED},
      {"another user's link", PS_LINKS_OWN, geteuid() == 0 ? 65534u : 0u, RC_SYMLINK,
       PS_LINK_NOT_OWNED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.owner != geteuid() && geteuid() != 0) continue;  // only root gives a link away
    unlink(dir.file("lnk").c_str());
    ASSERT_EQ(symlink("real", dir.file("lnk").c_str()), 0);
    ASSERT_EQ(lchown(dir.file("lnk").c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    psDirChainStart start((dir.file("lnk") + "/").c_str(), c.rule);
    ASSERT_EQ(start.rc(), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(std::string(start.refused().link), dir.file("lnk"));
      EXPECT_EQ(std::string(start.refused().target), "real");
      EXPECT_EQ(start.refused().why, c.why);
      EXPECT_EQ(psOpenDirNoFollow(dir.file("lnk").c_str(), nullptr), nullptr);
      continue;
    }
    ASSERT_EQ(unlink(dir.file("lnk").c_str()), 0);
    ASSERT_EQ(symlink("other", dir.file("lnk").c_str()), 0);
    DIR* d = psOpenDirNoFollow(dir.file("lnk").c_str(), &err);
    ASSERT_NE(d, nullptr) << err;
    EXPECT_EQ(entriesOf(d), (std::set<std::string>{"sub"}));
    psCloseDir(d);
    d = psOpenDirNoFollow(dir.file("lnk/sub").c_str(), &err);
    ASSERT_NE(d, nullptr) << err;
    EXPECT_EQ(entriesOf(d), (std::set<std::string>{"f"}));
    psCloseDir(d);
  }
  EXPECT_EQ(psOpenDirNoFollow(dir.file("lnk").c_str(), nullptr), nullptr);
  EXPECT_EQ(psDirChainHeld(), 0u);
}

TEST_F(PsFileHelpers, LocalTime) {
  dir.setEnv("TZ", "UTC0");
  tzset();
  long t = 86400L * 365 + 3600 + 120 + 3;  // 1971-01-01 01:02:03
  std::tm tm;
  EXPECT_EQ(psLocalTime(&t, tm), 0);
  EXPECT_EQ(tm.tm_year, 71);
  EXPECT_EQ(tm.tm_yday, 0);
  EXPECT_EQ(tm.tm_hour, 1);
  EXPECT_EQ(tm.tm_min, 2);
  EXPECT_EQ(tm.tm_sec, 3);
  long huge = 0x7fffffffffffffffL;  // past any year a tm holds
  EXPECT_EQ(psLocalTime(&huge, tm), -1);
  EXPECT_EQ(tm.tm_year, 0);
}

}  // namespace

namespace {

// Makes a new session whose controlling terminal, and standard input, is a
// fresh pseudo-terminal; the master's descriptor, or -1.
int takePseudoTerminalAsInput() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const char* name = ptsname(master);
  if (name == nullptr || setsid() < 0) return -1;
  int slave = open(name, O_RDWR);
  if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) return -1;
  if (dup2(slave, STDIN_FILENO) < 0) return -1;
  close(slave);
  return master;
}

// A key typed on the terminal is read once, and the terminal's mode is the
// same afterwards; with nothing typed, or without a terminal, no key.
TEST(PsKeyhit, ReadsOneKeyAndRestoresTheMode) {
  int rc = testsupport::inChild([] {
    int master = takePseudoTerminalAsInput();
    if (master < 0) return 77;
    termios before{};
    if (tcgetattr(STDIN_FILENO, &before) != 0) return 2;
    unsigned char key = 0;
    if (psKeyhit(&key) != 0) return 3;
    if (write(master, "k\n", 2) != 2) return 4;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return 5;  // the line has reached the terminal
    if (psKeyhit(&key) != 1 || key != 'k') return 6;
    termios after{};
    if (tcgetattr(STDIN_FILENO, &after) != 0) return 7;
    if (after.c_lflag != before.c_lflag || after.c_cc[VMIN] != before.c_cc[VMIN]) return 8;
    if (psGetkey() != '\n') return 9;
    if (psKeyhit(&key) != 0) return 10;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(testsupport::inChild([] {
              if (setsid() < 0) return 2;  // no controlling terminal from here on
              unsigned char key = 0;
              return psKeyhit(&key);
            }),
            0);
}

}  // namespace
