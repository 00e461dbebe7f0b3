#include "common/fio/hlopen.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "common/filem/fmname.h"
#include "common/fio/filedata.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/fio/test/fiotestutil.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/fileclock.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"

using fiotest::fileAttrib;
using fiotest::Spec;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

// Creates and closes D/leaf below d for a restore; the open's answer.
int createBelowD(const TempDir& d, Attrib& a, const char* leaf) {
  Spec spec(d.path(), std::string("D/") + leaf);
  void* h = nullptr;
  int rc = HlOpen(spec, &a, HL_MODE_CREATE, nullptr, nullptr, &h);
  if (h) HlClose(h);
  return rc;
}

class HlOpenTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fiotest::PublishedOptions opts;

  // The process runs threads: the allocator and the file I/O mutex lock for real.
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    fioMutexInit();
  }

  // Opens tmp/name in another thread, through that thread's own
  // specification, and returns the result (closing what it opened).
  int openInOtherThread(const char* name, Attrib* a, int16_t mode) {
    int rc = -1;
    std::thread t([&] {
      Spec spec(tmp.path(), name);
      void* h = nullptr;
      rc = HlOpen(spec, a, mode, nullptr, nullptr, &h);
      if (h) HlClose(h);
    });
    t.join();
    return rc;
  }
};

TEST_F(HlOpenTest, OneRestoreNamePerThread) {
  Spec spec(tmp.path(), "target");
  Attrib a = fileAttrib(10, 0644, false);
  void* first = nullptr;
  ASSERT_EQ(HlOpen(spec, &a, HL_MODE_WRITE, nullptr, nullptr, &first), 0);

  // Another thread may neither write nor lock-read the name, but may read it.
  EXPECT_EQ(openInOtherThread("target", &a, HL_MODE_WRITE), RC_ACCESS_DENIED);
  Attrib scanned = fiotest::scannedAttrib(tmp.file("target"));
  EXPECT_EQ(openInOtherThread("target", &scanned, HL_MODE_READ_LOCKED), RC_ACCESS_DENIED);
  EXPECT_EQ(openInOtherThread("target", &scanned, HL_MODE_READ), 0);
  // A different name is free.
  EXPECT_EQ(openInOtherThread("other", &a, HL_MODE_WRITE), 0);

  // The holder itself may open the name again; one close does not free the
  // name while the other handle is still open.
  void* second = nullptr;
  ASSERT_EQ(HlOpen(spec, &a, HL_MODE_WRITE, nullptr, nullptr, &second), 0);
  EXPECT_EQ(HlClose(second), 0);
  EXPECT_EQ(openInOtherThread("target", &a, HL_MODE_WRITE), RC_ACCESS_DENIED);

  EXPECT_EQ(HlClose(first), 0);
  EXPECT_EQ(openInOtherThread("target", &a, HL_MODE_WRITE), 0);
}

TEST_F(HlOpenTest, TwoThreadsRacingForOneName) {
  Spec spec1(tmp.path(), "race"), spec2(tmp.path(), "race");
  fileSpec_t* specs[2] = {spec1, spec2};
  Attrib a = fileAttrib(10, 0644, false);
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> ok{0}, refused{0}, go{0};
    void* handles[2] = {nullptr, nullptr};
    auto worker = [&](int i) {
      while (!go) {
      }
      int rc = HlOpen(specs[i], &a, HL_MODE_WRITE, nullptr, nullptr, &handles[i]);
      (rc == 0 ? ok : refused)++;
      if (rc != 0) {
        EXPECT_EQ(rc, RC_ACCESS_DENIED);
      }
    };
    std::thread t1(worker, 0), t2(worker, 1);
    go = 1;
    t1.join();
    t2.join();
    // Nobody closes before both have tried: exactly one may hold the name.
    EXPECT_EQ(ok.load(), 1) << round;
    EXPECT_EQ(refused.load(), 1) << round;
    for (void* h : handles)
      if (h) {
        EXPECT_EQ(HlClose(h), 0);
      }
  }
}

TEST_F(HlOpenTest, FailedOpenFreesTheName) {
  Spec missing(tmp.path(), "missing");
  Attrib a = fileAttrib(10, 0644, false);
  void* h = reinterpret_cast<void*>(1);
  // A file that vanished before the locked read: not found, and no handle.
  EXPECT_EQ(HlOpen(missing, &a, HL_MODE_READ_LOCKED, nullptr, nullptr, &h), RC_NOT_FOUND);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(HlOpen(missing, &a, HL_MODE_READ, nullptr, nullptr, &h), RC_NOT_FOUND);
  // The failed locked read left nothing registered.
  a = fiotest::scannedAttrib(tmp.write("missing", "now here"));
  EXPECT_EQ(openInOtherThread("missing", &a, HL_MODE_READ_LOCKED), 0);
}

TEST_F(HlOpenTest, ArgumentAndObjectChecks) {
  tmp.write("exists", "x");
  Spec exists(tmp.path(), "exists");
  Attrib a = fileAttrib(1, 0644, false);
  void* h = nullptr;
  struct Case {
    const char* what;
    fileSpec_t* spec;
    Attrib* attrib;
    int16_t mode;
    int want;
  };
  Attrib notWritable = a;
  notWritable.flags |= ATTRIB_FLAG_NOT_WRITABLE;
  Attrib sock = a;
  sock.type = ATTRIB_KIND_SPECIAL;
  sock.dep.mode = S_IFSOCK | 0644;
  const Case kCases[] = {
      {"unknown mode", exists, &a, 3, RC_INVALID_PARM},
      {"mode 64 is the stream's", exists, &a, HL_MODE_WRITE_RESET, RC_INVALID_PARM},
      {"read without attributes", exists, nullptr, HL_MODE_READ, RC_INVALID_PARM},
      {"create over existing", exists, &a, HL_MODE_CREATE, RC_FILE_EXISTS},
      {"not writable", exists, &notWritable, HL_MODE_WRITE, RC_OBJ_NOT_WRITABLE},
      {"socket", exists, &sock, HL_MODE_WRITE, RC_SOCKET_FILE},
      {"no spec", nullptr, &a, HL_MODE_READ, RC_INVALID_PARM},
      {"session read without a session", exists, &a, HL_MODE_SM_READ, RC_INVALID_PARM},
      {"session write without a session", exists, &a, HL_MODE_SM_WRITE, RC_INVALID_PARM},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(HlOpen(c.spec, c.attrib, c.mode, nullptr, nullptr, &h), c.want) << c.what;
    EXPECT_EQ(h, nullptr) << c.what;
  }
  EXPECT_EQ(HlOpen(exists, &a, HL_MODE_READ, nullptr, nullptr, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(readFile(tmp.file("exists")), "x");

  HlHandle bogus;
  memset(&bogus, 0, sizeof bogus);
  EXPECT_EQ(HlClose(&bogus), RC_INVALID_HANDLE);
  EXPECT_EQ(HlClose(nullptr), RC_INVALID_HANDLE);
}

TEST_F(HlOpenTest, RestoreNeverFollowsALinkInTheLastComponent) {
  const std::string victim = tmp.write("victim", "keep me");
  ASSERT_EQ(symlink(victim.c_str(), tmp.file("link").c_str()), 0);
  Spec link(tmp.path(), "link");
  Attrib a = fileAttrib(3, 0644, true);
  void* h = nullptr;
  EXPECT_EQ(HlOpen(link, &a, HL_MODE_WRITE, nullptr, nullptr, &h), RC_LINK_LOOP);
  EXPECT_EQ(HlOpen(link, &a, HL_MODE_CREATE, nullptr, nullptr, &h), RC_FILE_EXISTS);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(readFile(victim), "keep me");
  struct stat st;
  ASSERT_EQ(lstat(tmp.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Between the scan and the read a user swaps the scanned file, or a directory
// above it, for something else: the read must not deliver the other file's
// bytes, whatever it is; it reports a file that changed.
TEST_F(HlOpenTest, BackupReadOfASwappedObjectIsAChangedFile) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> swap;  // after the scan of dir/sub/f
    int follow;                                        // FOLLOWSYMBOLIC
    int want;
  };
  const Case kCases[] = {
      {"unchanged", [](const std::string&) {}, 2, 0},
      {"file replaced by a link to another file",
       [](const std::string& d) {
         unlink((d + "/sub/f").c_str());
         symlink((d + "/secret").c_str(), (d + "/sub/f").c_str());
       },
       2, RC_FILE_CHANGING},
      {"the same, links followed by the options",
       [](const std::string& d) {
         unlink((d + "/sub/f").c_str());
         symlink((d + "/secret").c_str(), (d + "/sub/f").c_str());
       },
       1, RC_FILE_CHANGING},
      {"file replaced by another file",
       [](const std::string& d) { rename((d + "/secret").c_str(), (d + "/sub/f").c_str()); }, 2,
       RC_FILE_CHANGING},
      {"directory above replaced by a link",
       [](const std::string& d) {
         rename((d + "/sub").c_str(), (d + "/old").c_str());
         mkdir((d + "/other").c_str(), 0755);
         rename((d + "/secret").c_str(), (d + "/other/f").c_str());
         symlink((d + "/other").c_str(), (d + "/sub").c_str());
       },
       2, RC_FILE_CHANGING},
      {"file replaced by a directory",
       [](const std::string& d) {
         unlink((d + "/sub/f").c_str());
         mkdir((d + "/sub/f").c_str(), 0755);
       },
       2, RC_FILE_CHANGING},
      {"file moved away and linked back, links followed",
       [](const std::string& d) {
         rename((d + "/sub/f").c_str(), (d + "/moved").c_str());
         symlink((d + "/moved").c_str(), (d + "/sub/f").c_str());
       },
       1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
    Attrib a = fiotest::scannedAttrib(d.write("sub/f", "mine"));
    ASSERT_EQ(chmod(d.write("secret", "root only").c_str(), 0600), 0);
    c.swap(d.path());
    opts.o.opt.FOLLOWSYMBOLIC = c.follow;
    Spec spec(d.path(), "sub/f");
    for (int16_t mode : {HL_MODE_READ, HL_MODE_READ_LOCKED}) {
      void* h = reinterpret_cast<void*>(1);
      EXPECT_EQ(HlOpen(spec, &a, mode, nullptr, nullptr, &h), c.want) << mode;
      if (c.want != 0) {
        EXPECT_EQ(h, nullptr);
        continue;
      }
      ASSERT_NE(h, nullptr);
      char buf[16];
      EXPECT_EQ(read(static_cast<HlHandle*>(h)->fd, buf, sizeof buf), 4);
      EXPECT_EQ(std::string(buf, 4), "mine");
      EXPECT_EQ(HlClose(h), 0);
    }
  }
}

// One backup-read open of spec with the record a: "rc=N", and with the bytes
// read when it opened.
std::string readThrough(fileSpec_t* spec, Attrib* a, int16_t mode) {
  void* h = nullptr;
  const int rc = HlOpen(spec, a, mode, nullptr, nullptr, &h);
  std::string out = "rc=" + std::to_string(rc);
  if (h) {
    char buf[64];
    const ssize_t n = read(static_cast<HlHandle*>(h)->fd, buf, sizeof buf);
    out += " read=" + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    HlClose(h);
  }
  return out;
}

// A link the scan followed (links archived as files) is read through the
// link, but only while it still names the object scanned. Whatever the link
// names after the scan (another file, a FIFO, nothing), or whatever is put in
// its place, the read takes none of it; nor does the reading of the
// attributes again through the link before the send make it. A link the
// scan did not follow is never read through.
TEST_F(HlOpenTest, BackupReadOfAFollowedLinkTakesOnlyTheObjectScanned) {
  struct Case {
    const char* what;
    std::function<void(const TempDir& d)> swap;  // after the scan of d/link
    bool followed;                               // the scan followed the link
    bool reread;  // the attributes are read again through the link after the swap
    const char* want;
  };
  auto relink = [](const TempDir& d, const char* to) {
    unlink(d.file("link").c_str());
    symlink(to, d.file("link").c_str());
  };
  const Case kCases[] = {
      {"unchanged", [](const TempDir&) {}, true, false, "rc=0 read=mine"},
      {"unchanged, read again", [](const TempDir&) {}, true, true, "rc=0 read=mine"},
      {"not followed by the scan", [](const TempDir&) {}, false, false, "rc=153"},
      {"pointed at another file", [&](const TempDir& d) { relink(d, "secret"); }, true, false,
       "rc=153"},
      {"pointed at another file, read again", [&](const TempDir& d) { relink(d, "secret"); }, true,
       true, "rc=153"},
      {"pointed at a FIFO", [&](const TempDir& d) { relink(d, "fifo"); }, true, false, "rc=153"},
      {"replaced by another file",
       [](const TempDir& d) { rename(d.file("secret").c_str(), d.file("link").c_str()); }, true,
       false, "rc=153"},
      {"pointed at nothing", [&](const TempDir& d) { relink(d, "nowhere"); }, true, false,
       "rc=104"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    Attrib a = fiotest::scannedAttrib(d.write("f", "mine"));
    a.linkFollowed = c.followed ? 1 : 0;
    ASSERT_EQ(chmod(d.write("secret", "root only").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("f", d.file("link").c_str()), 0);
    c.swap(d);
    Spec spec(d.path(), "link");
    if (c.reread) {
      SdAttrSave_t saved;
      SaveAttrState(&saved, &a);
      ASSERT_EQ(fioGetAttrib(spec, &a, 1), 0);
      RestoreAttrState(&a, &saved);
    }
    for (int16_t mode : {HL_MODE_READ, HL_MODE_READ_LOCKED}) {
      Attrib each = a;
      EXPECT_EQ(readThrough(spec, &each, mode), c.want) << "mode " << mode;
    }
  }
}

// Two reads from one directory: the first keeps its descriptor, and between
// the two a user changes the directory or the second file. The second read
// never delivers another file's bytes: it reads the scanned file through the
// kept directory, or, where that is not there, is judged by a fresh walk as
// a first read would be.
TEST_F(HlOpenTest, SecondReadFromAKeptDirectoryReadsOnlyTheScannedFile) {
  struct Case {
    const char* what;
    std::function<void(const TempDir& d)> change;  // after the first read
    const char* want;                               // of the second read
  };
  const Case kCases[] = {
      {"unchanged", [](const TempDir&) {}, "rc=0 read=two"},
      {"directory renamed, a link to another in its place",
       [](const TempDir& d) {
         ASSERT_EQ(rename(d.file("sub").c_str(), d.file("old").c_str()), 0);
         ASSERT_EQ(symlink(d.file("other").c_str(), d.file("sub").c_str()), 0);
       },
       "rc=0 read=two"},
      {"directory renamed, another directory in its place",
       [](const TempDir& d) {
         ASSERT_EQ(rename(d.file("sub").c_str(), d.file("old").c_str()), 0);
         ASSERT_EQ(rename(d.file("other").c_str(), d.file("sub").c_str()), 0);
       },
       "rc=0 read=two"},
      {"directory renamed, nothing in its place, the file moved out of it",
       [](const TempDir& d) {
         ASSERT_EQ(rename(d.file("sub").c_str(), d.file("old").c_str()), 0);
         ASSERT_EQ(rename(d.file("old/g").c_str(), d.file("g").c_str()), 0);
       },
       "rc=104"},
      {"the second file replaced by a link to another",
       [](const TempDir& d) {
         ASSERT_EQ(unlink(d.file("sub/g").c_str()), 0);
         ASSERT_EQ(symlink(d.file("other/g").c_str(), d.file("sub/g").c_str()), 0);
       },
       "rc=153"},
      {"the second file replaced by another file",
       [](const TempDir& d) {
         ASSERT_EQ(rename(d.file("other/g").c_str(), d.file("sub/g").c_str()), 0);
       },
       "rc=153"},
      {"the second file's directory moved and the file linked back where it was",
       [](const TempDir& d) {
         ASSERT_EQ(rename(d.file("sub").c_str(), d.file("old").c_str()), 0);
         ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
         ASSERT_EQ(rename(d.file("old/g").c_str(), d.file("moved").c_str()), 0);
         ASSERT_EQ(symlink(d.file("moved").c_str(), d.file("sub/g").c_str()), 0);
       },
       "rc=153"},
  };
  opts.o.opt.FOLLOWSYMBOLIC = 2;
  for (const Case& c : kCases) {
    for (int16_t mode : {HL_MODE_READ, HL_MODE_READ_LOCKED}) {
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
      TempDir d;
      ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(d.file("other").c_str(), 0755), 0);
      Attrib first = fiotest::scannedAttrib(d.write("sub/f", "one"));
      Attrib second = fiotest::scannedAttrib(d.write("sub/g", "two"));
      ASSERT_EQ(chmod(d.write("other/g", "root only").c_str(), 0600), 0);
      Spec f(d.path(), "sub/f"), g(d.path(), "sub/g");
      ASSERT_EQ(readThrough(f, &first, mode), "rc=0 read=one");
      c.change(d);
      EXPECT_EQ(readThrough(g, &second, mode), c.want);
    }
  }
}

// The scanned record names its object by device and whole inode number: a
// descriptor of an object that agrees with it in type, owner and the low 32
// bits of the inode alone is another object.
TEST_F(HlOpenTest, BackupReadComparesTheDeviceAndTheWholeInode) {
  struct Case {
    const char* what;
    uint64_t devDelta, inoDelta;
    const char* want;
  };
  const Case kCases[] = {
      {"the scanned object", 0, 0, "rc=0 read=mine"},
      {"another device", 1, 0, "rc=153"},
      {"another inode above the low 32 bits", 0, 1ull << 32, "rc=153"},
  };
  Spec spec(tmp.path(), "f");
  const Attrib scanned = fiotest::scannedAttrib(tmp.write("f", "mine"));
  for (const Case& c : kCases) {
    for (int16_t mode : {HL_MODE_READ, HL_MODE_READ_LOCKED}) {
      Attrib a = scanned;
      a.dev += c.devDelta;
      a.ino += c.inoDelta;
      EXPECT_EQ(readThrough(spec, &a, mode), c.want) << c.what << ", mode " << mode;
    }
  }
}

constexpr int kNoMounts = 77;

// Runs body in a child process with a private mount namespace in which a
// fresh tmpfs is mounted on d/a and another on d/b; two fresh file systems
// number their inodes alike, so the same creations on both give the same
// inode numbers. The child's exit code; kNoMounts when it cannot have them.
int withTwoFileSystems(const TempDir& d, const std::function<int()>& body) {
  return testsupport::inChild([&]() -> int {
    if (!testsupport::privateMountNamespace() || !testsupport::mountSmallTmpfs(d.file("a")) ||
        !testsupport::mountSmallTmpfs(d.file("b")))
      return kNoMounts;
    return body();
  });
}

// Between the scan and the read a user puts, in place of a directory of the
// backed-up tree, a link to a directory on another file system whose file
// has the scanned file's inode number, type and owner but is root's alone.
// The read never delivers that file: the user's link is not followed on the
// way from the file space, and root's own link, which is, leads to another
// device.
TEST_F(HlOpenTest, BackupReadThroughADirectorySwappedForALinkToAnotherFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount and to give links to other users";
  struct Case {
    const char* what;
    bool swap;
    uid_t linkOwner;
    int follow;  // FOLLOWSYMBOLIC
    const char* want;
  };
  const Case kCases[] = {
      {"unchanged", false, 0, 2, "rc=0 read=mine"},
      {"a user's link", true, 65534, 2, "rc=153"},
      {"a user's link, links followed by the options", true, 65534, 1, "rc=153"},
      {"root's link", true, 0, 2, "rc=153"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    const int rc = withTwoFileSystems(d, [&]() -> int {
      for (const char* fs : {"a", "b"}) {
        const std::string tree = d.file(std::string(fs) + "/tree");
        if (mkdir(tree.c_str(), 0755) != 0 || mkdir((tree + "/sub").c_str(), 0755) != 0) return 1;
      }
      const std::string mine = d.write("a/tree/sub/f", "mine");
      const std::string other = d.write("b/tree/sub/f", "root only");
      struct stat sa, sb;
      if (chmod(other.c_str(), 0600) != 0 || stat(mine.c_str(), &sa) != 0 ||
          stat(other.c_str(), &sb) != 0 || sa.st_ino != sb.st_ino || sa.st_dev == sb.st_dev)
        return 2;
      // The tree is the user's: he may rename its directories.
      if (chown(d.file("a/tree").c_str(), 65534, 65534) != 0) return 3;
      Attrib a = fiotest::scannedAttrib(mine);
      if (c.swap) {
        const std::string sub = d.file("a/tree/sub");
        if (rename(sub.c_str(), d.file("a/tree/old").c_str()) != 0 ||
            symlink(d.file("b/tree/sub").c_str(), sub.c_str()) != 0 ||
            lchown(sub.c_str(), c.linkOwner, c.linkOwner) != 0)
          return 4;
      }
      opts.o.opt.FOLLOWSYMBOLIC = c.follow;
      Spec spec(d.file("a"), "tree/sub/f");
      std::string out;
      for (int16_t mode : {HL_MODE_READ, HL_MODE_READ_LOCKED})
        out += readThrough(spec, &a, mode) + "\n";
      d.write("report", out);
      return 0;
    });
    if (rc == kNoMounts) GTEST_SKIP() << testsupport::kNoMountNamespace;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(readFile(d.file("report")), std::string(c.want) + "\n" + c.want + "\n");
  }
}

TEST_F(HlOpenTest, TruncationByExistingSize) {
  struct Case {
    const char* what;
    int checked;
    uint64_t existing;
    uint64_t objSize;
    bool sparse;
    bool trunc;
    bool creat;
  };
  const Case kCases[] = {
      {"no target recorded", 0, 0, 10, false, true, true},
      {"possibly sparse", 1, 10, 100, true, true, true},
      {"existing larger", 1, 500, 100, false, true, false},
      {"small, in place", 1, 500000, 600000, false, false, false},
      {"large", 1, 2000000, 3000000, false, true, false},
  };
  for (const Case& c : kCases) {
    tmp.write("t", std::string(10, 'x'));
    Spec spec(tmp.path(), "t");
    spec.spec->accessChecked = c.checked;
    spec.spec->accessValue = c.existing;
    Attrib a = fileAttrib(c.objSize, 0644, c.sparse);
    void* h = nullptr;
    ASSERT_EQ(HlOpen(spec, &a, HL_MODE_WRITE, nullptr, nullptr, &h), 0) << c.what;
    HlHandle* hl = static_cast<HlHandle*>(h);
    EXPECT_EQ((hl->openFlags & O_TRUNC) != 0, c.trunc) << c.what;
    EXPECT_EQ((hl->openFlags & O_CREAT) != 0, c.creat) << c.what;
    EXPECT_EQ(hl->existingSize, c.checked ? c.existing : 0) << c.what;
    EXPECT_EQ(hl->createMode, 0644u) << c.what;
    EXPECT_EQ(HlClose(h), 0);
  }
}

TEST_F(HlOpenTest, LockedReadHoldsASharedLock) {
  Spec spec(tmp.path(), "locked");
  Attrib a = fiotest::scannedAttrib(tmp.write("locked", "data"));
  void* h = nullptr;
  ASSERT_EQ(HlOpen(spec, &a, HL_MODE_READ_LOCKED, nullptr, nullptr, &h), 0);
  // Another process asking for a write lock is told of our read lock.
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(tmp.file("locked").c_str(), O_RDWR);
    struct flock lk;
    memset(&lk, 0, sizeof lk);
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_GETLK, &lk) != 0) _exit(2);
    _exit(lk.l_type == F_RDLCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(HlClose(h), 0);
}

TEST_F(HlOpenTest, BackupReadKeepsTheAccessTime) {
  const std::string path = tmp.write("atime", "some data");
  // An access time before the modification time is moved by any read on a
  // file system that keeps access times.
  struct timespec times[2] = {{1000, 0}, {2000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  opts.o.opt.PRESERVELASTACCESSDATE = 1;
  Spec spec(tmp.path(), "atime");
  Attrib a = fiotest::scannedAttrib(path);
  void* h = nullptr;
  ASSERT_EQ(HlOpen(spec, &a, HL_MODE_READ, nullptr, nullptr, &h), 0);
  void* fd = nullptr;
  ASSERT_EQ(FileOpen(spec, &a, HL_MODE_READ, nullptr, &fd, h), 0);
  uint8_t buf[16];
  uint32_t got = 0;
  ASSERT_EQ(FileRead(fd, buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 9u);
  EXPECT_EQ(FileClose(fd), 0);
  EXPECT_EQ(HlClose(h), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1000);
}

TEST_F(HlOpenTest, FifoIsRecreatedWithItsRecordedMode) {
  const std::string path = tmp.file("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  Spec spec(tmp.path(), "fifo");
  Attrib a = fileAttrib(0, 0, false);
  a.type = ATTRIB_KIND_SPECIAL | (1u << 3) | (1u << 6) | (1u << 9);
  a.dep.mode = S_IFIFO | 0640;
  void* h = nullptr;
  ASSERT_EQ(HlOpen(spec, &a, HL_MODE_WRITE, nullptr, nullptr, &h), 0);
  EXPECT_EQ(static_cast<HlHandle*>(h)->fd, -1);
  // The stream makes the empty data block so that the attributes are applied.
  void* fd = nullptr;
  ASSERT_EQ(FileOpen(spec, &a, HL_MODE_WRITE, nullptr, &fd, h), 0);
  EXPECT_EQ(FileClose(fd), 0);
  EXPECT_EQ(HlClose(h), 0);
  struct stat after;
  ASSERT_EQ(lstat(path.c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_mtime, 1500000000);
}

// Runs body as user and group 65534 in a child process; the child's exit
// code is the body's result.
int runUnprivileged(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(HlOpenTest, UnprivilegedRestoreNeverOpensTheFileToOthers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
  const std::string path = tmp.file("mine");
  int result = runUnprivileged([&]() -> int {
    umask(0);
    Spec spec(tmp.path(), "mine");
    Attrib a = fileAttrib(5, 0664, false);  // owner: the child's user
    void* h = nullptr;
    if (HlOpen(spec, &a, HL_MODE_CREATE, nullptr, nullptr, &h) != 0) return 1;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 2;
    // While data arrives, nobody but the owner may touch the file.
    if (st.st_mode & 077) return 3;
    void* fd = nullptr;
    if (FileOpen(spec, &a, HL_MODE_CREATE, nullptr, &fd, h) != 0) return 4;
    uint32_t n = 0;
    if (FileWrite(fd, reinterpret_cast<uint8_t*>(const_cast<char*>("hello")), 5, &n) != 0) return 5;
    if (FileClose(fd) != 0 || HlClose(h) != 0) return 6;
    if (stat(path.c_str(), &st) != 0) return 7;
    if ((st.st_mode & 07777) != 0664) return 8;
    if (st.st_uid != 65534) return 9;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readFile(path), "hello");
}

// A new file takes its recorded permission bits at once only where nobody
// reaches its data by that: the restorer's own owner and group, in a
// directory of the restorer's that passes on no group or default ACL, no ACL
// of its own, no set-id or sticky bit, and never write for group or others.
// Every other file is its owner's alone until the close.
TEST_F(HlOpenTest, NewFileTakesItsRecordedModeOnlyWhereNobodyGainsByIt) {
  struct Case {
    const char* what;
    mode_t perm;
    void (*change)(Attrib& a, const std::string& dir);
    mode_t want;  // the mode while data arrives
    bool root;    // needs root
  };
  const Case kCases[] = {
      {"the restorer's own file", 0644, [](Attrib&, const std::string&) {}, 0644, false},
      {"no write for group and others", 0666, [](Attrib&, const std::string&) {}, 0644, false},
      {"another group", 0640, [](Attrib& a, const std::string&) { a.dep.gid = getegid() + 1; },
       0600, false},
      {"another owner", 0644, [](Attrib& a, const std::string&) { a.dep.uid = geteuid() + 1; },
       0600, false},
      {"an ACL of its own", 0644, [](Attrib& a, const std::string&) { a.dep.aclSize = 12; }, 0600,
       false},
      {"set-user-id", 04755, [](Attrib&, const std::string&) {}, 0700, false},
      {"sticky", 01644, [](Attrib&, const std::string&) {}, 0600, false},
      {"a directory that passes its group on", 0644,
       [](Attrib&, const std::string& dir) { ASSERT_EQ(chmod(dir.c_str(), 02755), 0); }, 0600,
       false},
      {"a directory with a default ACL", 0644,
       [](Attrib&, const std::string& dir) {
         acl_t acl = acl_from_text("user::rwx,group::r-x,other::r-x");
         ASSERT_NE(acl, nullptr);
         ASSERT_EQ(acl_set_file(dir.c_str(), ACL_TYPE_DEFAULT, acl), 0);
         acl_free(acl);
       },
       0600, false},
      {"a directory of another user", 0644,
       [](Attrib&, const std::string& dir) { ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0); },
       0600, true},
  };
  const mode_t mask = umask(0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.root && geteuid() != 0) continue;
    TempDir d;
    const std::string dir = d.file("D");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    Attrib a = fileAttrib(5, c.perm, false);
    c.change(a, dir);
    Spec spec(d.path(), "D/f");
    void* h = nullptr;
    ASSERT_EQ(HlOpen(spec, &a, HL_MODE_CREATE, nullptr, nullptr, &h), 0);
    struct stat st;
    ASSERT_EQ(stat(d.file("D/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << (st.st_mode & 07777);
    HlClose(h);
    hlDropRestoreParent();
  }
  umask(mask);
}

}  // namespace

namespace {

// A directory on the restore path is a link to V: the object goes to V only
// when root or the restoring user owns the link and it changed before the
// restore began; any other link is refused with 959 and message 1194 giving
// the reason, and nothing appears in V.
TEST_F(HlOpenTest, RestorePathFollowsOnlyALinkTheRestoreCannotHaveMade) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
  ASSERT_EQ(logtest::startMessages(), 0);
  enum When { kBefore, kDuring };
  struct Case {
    const char* what;
    uid_t linkOwner;
    uid_t restorer;
    When made;  // the link against the restore's start
    bool followed;
    const char* why;  // the reason 1194 gives when refused
  };
  const char* notOwned = "neither root nor the user restoring owns it";
  const char* madeByRestore = "it changed after this restore began";
  const Case kCases[] = {
      {"root through its own link", 0, 0, kBefore, true, nullptr},
      {"root through the user's link", 65534, 0, kBefore, false, notOwned},
      {"root through its own link made by the restore", 0, 0, kDuring, false, madeByRestore},
      {"a user through root's link", 0, 65534, kBefore, true, nullptr},
      {"a user through his own link", 65534, 65534, kBefore, true, nullptr},
      {"a user through his own link made by the restore", 65534, 65534, kDuring, false,
       madeByRestore},
      {"a user through another user's link", 65533, 65534, kBefore, false, notOwned},
  };
  struct Object {
    int16_t mode;
    mode_t type;
  };
  const Object kObjects[] = {
      {HL_MODE_CREATE, S_IFREG}, {HL_MODE_WRITE, S_IFREG}, {HL_MODE_CREATE, S_IFIFO}};
  for (const Case& c : kCases) {
    for (const Object& o : kObjects) {
      SCOPED_TRACE(std::string(c.what) + (o.type == S_IFIFO ? ", fifo" : ", file") +
                   (o.mode == HL_MODE_WRITE ? ", replace" : ", create"));
      TempDir d;
      ASSERT_EQ(chmod(d.path().c_str(), 0777), 0);
      for (const char* dir : {"T", "T/deeper", "V"}) {
        ASSERT_EQ(mkdir(d.file(dir).c_str(), 0777), 0);
        ASSERT_EQ(chmod(d.file(dir).c_str(), 0777), 0);
      }
      const std::string link = d.file("T/deeper/sub");
      auto makeLink = [&] {
        // The link is relative and lies one directory down: the walk
        // resolves it from the directory holding it.
        ASSERT_EQ(symlink("../../V", link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
      };
      if (c.made == kBefore) {
        makeLink();
        ASSERT_TRUE(testsupport::waitPastChange(link));
        hlBeginRestoreOperation();
      } else {
        hlBeginRestoreOperation();
        makeLink();
      }
      testsupport::printed().clear();
      auto restore = [&]() -> int {
        Spec spec(d.file("T"), "deeper/sub/newfile");
        Attrib a = fileAttrib(0, 04755, false);
        a.dep.mode = o.type | 04755;
        a.dep.uid = geteuid();
        if (o.type == S_IFIFO) a.type = ATTRIB_KIND_SPECIAL | (1u << 3) | (1u << 6) | (1u << 9);
        void* h = nullptr;
        int rc = HlOpen(spec, &a, o.mode, nullptr, nullptr, &h);
        if (h) HlClose(h);
        hlDropRestoreParent();
        return rc == 0 ? 0 : rc == RC_SYMLINK ? 1 : 2;
      };
      int result = c.restorer == 0 ? restore() : runUnprivileged(restore);
      struct stat st;
      bool written = lstat(d.file("V/newfile").c_str(), &st) == 0;
      EXPECT_EQ(result, c.followed ? 0 : 1);
      EXPECT_EQ(written, c.followed);
      if (c.restorer == 0 && c.why) {
        const std::string want = "QBS1194E The symbolic link '" + link +
                                 "' pointing to '../../V' on the path of '" +
                                 d.file("T/deeper/sub/newfile") + "' is not followed: " + c.why;
        EXPECT_TRUE(logtest::printedContains(want.c_str()))
            << want << "\n"
            << (testsupport::printed().empty() ? "" : testsupport::printed().back().second);
      }
    }
  }
  logtest::stopMessages();
}

// A restart goes on with what its first run began: a link made after the
// first run started counts as the restore's own even though it is older
// than the restart, and is no longer followed.
TEST_F(HlOpenTest, ALinkMadeSinceTheFirstRunOfARestartIsTheRestoresOwn) {
  ASSERT_EQ(logtest::startMessages(), 0);
  TempDir d;
  for (const char* dir : {"T", "V"}) ASSERT_EQ(mkdir(d.file(dir).c_str(), 0755), 0);
  const time_t firstRun = time(nullptr) - 1;
  ASSERT_EQ(symlink("../V", d.file("T/sub").c_str()), 0);
  ASSERT_TRUE(testsupport::waitPastChange(d.file("T/sub")));
  Attrib a = fileAttrib(0, 0644, false);
  a.dep.uid = geteuid();
  auto create = [&](const char* leaf) {
    Spec spec(d.file("T"), std::string("sub/") + leaf);
    void* h = nullptr;
    const int rc = HlOpen(spec, &a, HL_MODE_CREATE, nullptr, nullptr, &h);
    if (h) HlClose(h);
    hlDropRestoreParent();
    return rc;
  };
  hlBeginRestoreOperation();
  EXPECT_EQ(create("fresh"), 0);
  hlRestoreBeganAt(firstRun);
  testsupport::printed().clear();
  EXPECT_EQ(create("restarted"), RC_SYMLINK);
  EXPECT_TRUE(logtest::printedContains("is not followed: it changed after this restore began"));
  struct stat st;
  EXPECT_EQ(lstat(d.file("V/fresh").c_str(), &st), 0);
  EXPECT_NE(lstat(d.file("V/restarted").c_str(), &st), 0);
  logtest::stopMessages();
}

// The directory of one restored object is kept for the next; between the
// two the directory's name is made to lead elsewhere. The next object goes
// where the name leads now, through a walk that still refuses a link, and
// never into the directory that was kept.
TEST_F(HlOpenTest, KeptDirectoryIsUsedOnlyWhileItsNameLeadsToIt) {
  ASSERT_EQ(logtest::startMessages(), 0);
  struct Case {
    const char* what;
    void (*change)(const TempDir& d);
    int want;                 // HlOpen's result for the second object
    const char* wantWritten;  // where the second object must appear, or null
  };
  const Case kCases[] = {
      {"unchanged", [](const TempDir&) {}, 0, "D/second"},
      {"renamed away, a link to V put at its name",
       [](const TempDir& d) {
         ASSERT_EQ(rename(d.file("D").c_str(), d.file("old").c_str()), 0);
         ASSERT_EQ(symlink("V", d.file("D").c_str()), 0);
       },
       RC_SYMLINK, nullptr},
      {"renamed away, another directory made at its name",
       [](const TempDir& d) {
         ASSERT_EQ(rename(d.file("D").c_str(), d.file("old").c_str()), 0);
         ASSERT_EQ(mkdir(d.file("D").c_str(), 0755), 0);
       },
       0, "D/second"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    ASSERT_EQ(mkdir(d.file("D").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(d.file("V").c_str(), 0755), 0);
    Attrib a = fileAttrib(0, 0644, false);
    auto create = [&](const char* leaf) { return createBelowD(d, a, leaf); };
    ASSERT_EQ(create("first"), 0);
    c.change(d);
    EXPECT_EQ(create("second"), c.want);
    struct stat st;
    for (const char* where : {"D/second", "V/second", "old/second"}) {
      const bool want = c.wantWritten && strcmp(where, c.wantWritten) == 0;
      EXPECT_EQ(lstat(d.file(where).c_str(), &st) == 0, want) << where;
    }
    hlDropRestoreParent();
  }
  logtest::stopMessages();
}

// Creates and closes rel below d for a restore; the open's answer.
int createAt(const TempDir& d, Attrib& a, const std::string& rel) {
  Spec spec(d.path(), rel);
  void* h = nullptr;
  int rc = HlOpen(spec, &a, HL_MODE_CREATE, nullptr, nullptr, &h);
  if (h) HlClose(h);
  return rc;
}

// While a thread restores, the directories it walked through are kept and
// used as they are for the objects after: between two objects a user
// renames D away and puts a link to V at its name. The next object goes
// into the directory the restore walked to, wherever it is now, or is
// refused at a link the walk meets on a part of the path not kept; nothing
// ever goes through the link.
TEST_F(HlOpenTest, KeptDirectoriesOfARestoreAreNeverLeftForALinkAtTheirName) {
  ASSERT_EQ(logtest::startMessages(), 0);
  struct Case {
    const char* what;
    const char* next;   // the second object, below d
    int want;
    const char* where;  // where it must appear (below d), or null
  };
  const Case kCases[] = {
      {"beside the first", "D/a/second", 0, "old/a/second"},
      {"in a directory beside the first's", "D/b/second", 0, "old/b/second"},
      {"in the directory above", "D/second", 0, "old/second"},
      {"through a link the walk meets below", "D/c/second", RC_SYMLINK, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    for (const char* dir : {"D", "D/a", "D/b", "V", "V/a", "V/b", "V/c"})
      ASSERT_EQ(mkdir(d.file(dir).c_str(), 0755), 0) << dir;
    ASSERT_EQ(symlink(d.file("V/c").c_str(), d.file("D/c").c_str()), 0);
    Attrib a = fileAttrib(0, 0644, false);
    hlBeginRestoreObject();
    ASSERT_EQ(createAt(d, a, "D/a/first"), 0);
    ASSERT_EQ(rename(d.file("D").c_str(), d.file("old").c_str()), 0);
    ASSERT_EQ(symlink("V", d.file("D").c_str()), 0);
    hlBeginRestoreObject();
    EXPECT_EQ(createAt(d, a, c.next), c.want);
    hlDropRestoreParent();
    const std::string below = std::string(c.next).substr(2);
    struct stat st;
    EXPECT_NE(lstat(d.file("V/" + below).c_str(), &st), 0) << "written through the link";
    if (c.where) {
      EXPECT_EQ(lstat(d.file(c.where).c_str(), &st), 0) << c.where;
    }
  }
  logtest::stopMessages();
}

// A directory one thread walked to, handed to another (hlPinRestoreParent):
// the other's create goes into that very directory, though a user renames
// it away and puts a link at its name between the two; the other thread's
// next directory is walked to as ever, and the link refused.
TEST_F(HlOpenTest, APinnedDirectoryIsTheOneAnotherThreadWalkedTo) {
  ASSERT_EQ(logtest::startMessages(), 0);
  TempDir d;
  for (const char* dir : {"D", "D/a", "D/b", "V", "V/a", "V/b"})
    ASSERT_EQ(mkdir(d.file(dir).c_str(), 0755), 0) << dir;
  hlBeginRestoreObject();
  Spec first(d.path(), "D/a/first");
  int dirFd = -1;
  const char* leaf = nullptr;
  ASSERT_EQ(hlRestoreParent(first, fmGetFullName(first), &dirFd, &leaf), 0);
  ASSERT_EQ(rename(d.file("D").c_str(), d.file("old").c_str()), 0);
  ASSERT_EQ(symlink("V", d.file("D").c_str()), 0);
  int pinned = -1, same = -1, other = -1;
  std::thread t([&] {
    hlBeginRestoreObject();
    Spec second(d.path(), "D/a/second");
    pinned = hlPinRestoreParent(second, dirFd);
    Attrib a = fileAttrib(0, 0644, false);
    same = createAt(d, a, "D/a/second");
    other = createAt(d, a, "D/b/third");
    hlDropRestoreParent();
  });
  t.join();
  hlDropRestoreParent();
  EXPECT_EQ(pinned, 0);
  EXPECT_EQ(same, 0);
  EXPECT_EQ(other, RC_SYMLINK);
  struct stat st;
  EXPECT_EQ(lstat(d.file("old/a/second").c_str(), &st), 0);
  for (const char* never : {"V/a/second", "V/b/third", "old/b/third"})
    EXPECT_NE(lstat(d.file(never).c_str(), &st), 0) << never;
  logtest::stopMessages();
}

// While a thread restores, the directories of a path are made through the
// ones it keeps, with the answers of a walk of its own from the file space:
// what exists is taken, what is missing is made, nothing through a link or
// past what is no directory.
TEST_F(HlOpenTest, RestoreMakesDirectoriesThroughTheKeptOnesAsAWalkWould) {
  TempDir d;
  const std::string base = d.path();
  ASSERT_EQ(mkdir(d.file("have").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(d.file("V").c_str(), 0755), 0);
  ASSERT_EQ(symlink("V", d.file("lnk").c_str()), 0);
  d.write("plain", "x");
  struct Case {
    const char* rel;
    int want;
    unsigned made;
    const char* failedAt;  // relative to base, for -1 and 959
  };
  const Case kCases[] = {
      {"/have", 0, 0, nullptr},
      {"/have/n1/n2", 0, 2, nullptr},
      {"/have/n1/m1", 0, 1, nullptr},
      {"/new//x/./y", 0, 3, nullptr},
      {"/have/n1", 0, 0, nullptr},
      {"/lnk/sub", RC_SYMLINK, 0, "/lnk"},
      {"/have/../V/x", -1, 0, "/have/.."},
      {"/plain/sub", -1, 0, "/plain"},
  };
  hlBeginRestoreObject();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rel);
    const std::string path = base + c.rel;
    unsigned made = 99;
    psRefusedLink_t refused{};
    psMakeDirsFailure_t failed{};
    EXPECT_EQ(hlMakeRestoreDirs(base.c_str(), path.c_str(), 0755, &refused, &failed, &made),
              c.want);
    EXPECT_EQ(made, c.made);
    if (c.want == RC_SYMLINK) {
      EXPECT_EQ(std::string(refused.link), base + c.failedAt);
    }
    if (c.want == -1) {
      EXPECT_EQ(std::string(failed.name), base + c.failedAt);
    }
    struct stat st;
    if (c.want == 0) {
      EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    }
  }
  hlDropRestoreParent();
  struct stat st;
  EXPECT_NE(lstat(d.file("V/sub").c_str(), &st), 0);
  EXPECT_NE(lstat(d.file("V/x").c_str(), &st), 0);
}

// A directory the restore made is renamed away and a link put at its name
// before the next directory below it is made: that one goes into the
// directory the restore made, never through the link.
TEST_F(HlOpenTest, RestoreMakesNoDirectoryThroughALinkSwappedForAKeptOne) {
  TempDir d;
  const std::string base = d.path();
  ASSERT_EQ(mkdir(d.file("V").c_str(), 0755), 0);
  hlBeginRestoreObject();
  ASSERT_EQ(hlMakeRestoreDirs(base.c_str(), d.file("U/a").c_str(), 0755, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(rename(d.file("U").c_str(), d.file("U.away").c_str()), 0);
  ASSERT_EQ(symlink("V", d.file("U").c_str()), 0);
  EXPECT_EQ(
      hlMakeRestoreDirs(base.c_str(), d.file("U/a/b").c_str(), 0755, nullptr, nullptr, nullptr), 0);
  hlDropRestoreParent();
  struct stat st;
  EXPECT_EQ(lstat(d.file("U.away/a/b").c_str(), &st), 0);
  EXPECT_NE(lstat(d.file("V/a").c_str(), &st), 0);
  // Outside a restore the walk starts again and refuses the link.
  EXPECT_EQ(
      hlMakeRestoreDirs(base.c_str(), d.file("U/a/c").c_str(), 0755, nullptr, nullptr, nullptr),
      RC_SYMLINK);
}

// What an open that made a regular file says of it is what the file is:
// where the open claims to know the owner, group and mode, they are the
// file's own; where it cannot know them (a default ACL where it is made, a
// directory whose group is another's, an access list to come), it claims
// nothing.
TEST_F(HlOpenTest, WhatACreateClaimsOfItsFileIsTheFilesStatus) {
  struct Case {
    const char* what;
    mode_t perm;
    bool defaultAcl;
    uid_t dirUid;  // -1: the restorer's
    gid_t dirGid;  // -1: the restorer's
    uint32_t aclSize;
    bool known;
  };
  const uid_t self = static_cast<uid_t>(-1);
  const gid_t own = static_cast<gid_t>(-1);
  const Case kCases[] = {
      {"plain", 0644, false, self, own, 0, true},
      {"owner only", 0600, false, self, own, 0, true},
      {"group write, taken off at the create", 0664, false, self, own, 0, true},
      {"a default ACL where it is made", 0644, true, self, own, 0, false},
      {"the directory's group another's", 0644, false, self, 65534, 0, false},
      {"the directory another's, with the restorer's group", 0644, false, 65534, own, 0, false},
      {"an access list to come", 0644, false, self, own, 64, false},
  };
  const mode_t mask = umask(022);
  for (const Case& c : kCases) {
    for (bool unnamed : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (unnamed ? ", without a name" : ", named"));
      const bool given = c.dirUid != self || c.dirGid != own;
      if (given && geteuid() != 0) continue;
      TempDir d;
      ASSERT_EQ(mkdir(d.file("D").c_str(), 0777), 0);
      if (given) {
        ASSERT_EQ(chmod(d.file("D").c_str(), 0777), 0);
        ASSERT_EQ(chown(d.file("D").c_str(), c.dirUid, c.dirGid), 0);
      }
      if (c.defaultAcl) {
        acl_t acl = acl_from_text("u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx");
        ASSERT_NE(acl, nullptr);
        ASSERT_EQ(acl_set_file(d.file("D").c_str(), ACL_TYPE_DEFAULT, acl), 0);
        acl_free(acl);
      }
      Attrib a = fileAttrib(0, c.perm, false);
      a.dep.uid = geteuid();
      a.dep.gid = getegid();
      a.dep.aclSize = c.aclSize;
      Spec spec(d.path(), "D/f");
      HlUnnamed how{false, -1, nullptr};
      void* h = nullptr;
      hlBeginRestoreObject();
      ASSERT_EQ(HlOpen(spec, &a, HL_MODE_CREATE, unnamed ? &how : nullptr, nullptr, &h), 0);
      auto* hh = static_cast<HlHandle*>(h);
      struct stat claimed, is;
      ASSERT_EQ(fstat(hh->fd, &is), 0);
      EXPECT_EQ(hlCreatedStatus(hh, &claimed), c.known);
      if (c.known) {
        EXPECT_EQ(claimed.st_uid, is.st_uid);
        EXPECT_EQ(claimed.st_gid, is.st_gid);
        EXPECT_EQ(claimed.st_mode, is.st_mode);
      }
      HlClose(h);
      hlDropRestoreParent();
    }
  }
  umask(mask);
}

// Once a restore ends, a directory kept is used again only while its name
// leads to it: a directory swapped for a link is then refused.
TEST_F(HlOpenTest, AfterARestoreTheKeptDirectoryIsCheckedAtEachUse) {
  ASSERT_EQ(logtest::startMessages(), 0);
  TempDir d;
  ASSERT_EQ(mkdir(d.file("D").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(d.file("V").c_str(), 0755), 0);
  Attrib a = fileAttrib(0, 0644, false);
  auto create = [&](const char* leaf) { return createBelowD(d, a, leaf); };
  hlBeginRestoreObject();
  ASSERT_EQ(create("first"), 0);
  hlDropRestoreParent();
  ASSERT_EQ(create("second"), 0);
  ASSERT_EQ(rename(d.file("D").c_str(), d.file("old").c_str()), 0);
  ASSERT_EQ(symlink("V", d.file("D").c_str()), 0);
  EXPECT_EQ(create("third"), RC_SYMLINK);
  struct stat st;
  EXPECT_NE(lstat(d.file("V/third").c_str(), &st), 0);
  hlDropRestoreParent();
  logtest::stopMessages();
}

}  // namespace

namespace {

// The times of a directory the restore wrote into are read, and go back,
// through the walk to the directory above it: a link put in place of a
// directory on the way is refused and the directory it leads to keeps its
// times; the file space itself is read and set by its name.
TEST_F(HlOpenTest, RestoredDirectoryTimesAreSetThroughTheWalk) {
  struct Case {
    const char* what;
    const char* hl;     // the directory, below the file space T
    bool linked;        // T/a is a link to V
    int want;
    const char* changed;  // the directory whose times are the recorded ones
  };
  const Case kCases[] = {
      {"a directory two down", "/a/b", false, 0, "T/a/b"},
      {"the file space itself", "", false, 0, "T"},
      {"a link on the way", "/a/b", true, RC_SYMLINK, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    for (const char* dir : {"T", "V", "V/b"}) ASSERT_EQ(mkdir(d.file(dir).c_str(), 0755), 0);
    if (c.linked) {
      ASSERT_EQ(symlink(d.file("V").c_str(), d.file("T/a").c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(d.file("T/a").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(d.file("T/a/b").c_str(), 0755), 0);
    }
    fileSpec_t* spec = fmNewFileSpec(d.file("T").c_str(), c.hl, "");
    ASSERT_NE(spec, nullptr);
    Attrib a = fileAttrib(0, 0755, false);
    a.dep.mode = S_IFDIR | 0755;
    hlBeginRestoreObject();
    Attrib was;
    EXPECT_EQ(hlRestoredDirTimes(spec, &was), c.want);
    if (c.changed) {
      struct stat st;
      ASSERT_EQ(lstat(d.file(c.changed).c_str(), &st), 0);
      EXPECT_EQ(was.dep.mtime, static_cast<uint32_t>(st.st_mtime));
      EXPECT_EQ(was.dep.atime, static_cast<uint32_t>(st.st_atime));
      EXPECT_EQ(was.type & ATTRIB_KIND_MASK, ATTRIB_KIND_DIR);
    }
    EXPECT_EQ(hlChgRestoredTimes(spec, &a), c.want);
    hlDropRestoreParent();
    fmDeleteFileSpec(spec);
    struct stat st;
    ASSERT_EQ(stat(d.file("V/b").c_str(), &st), 0);
    EXPECT_NE(st.st_mtime, static_cast<time_t>(a.dep.mtime)) << "the link's target was changed";
    if (c.changed) {
      ASSERT_EQ(lstat(d.file(c.changed).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, static_cast<time_t>(a.dep.mtime));
    }
  }
}

}  // namespace
