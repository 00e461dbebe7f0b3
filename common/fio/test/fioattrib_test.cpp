/*
 * Checks the attribute functions in two ways: by comparing records built in memory, and by reading
 * or changing real objects in a temporary directory and looking at them again with stat or lstat.
 * The comparison tests start from two equal records and change one side, so the expected result
 * can be traced to that change. The file system tests turn a path into a file specification, call
 * the function under test and compare the record or return code with what the kernel reports.
 * Tests that change owners run as root only, and those that need ACLs skip where the file system
 * has none. Options and probe settings live outside the tests, so a test that changes them puts
 * them back before it ends.
 */
#include "common/fio/fioattrib.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/filem/fmname.h"
#include "common/nls/codepage.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psacl.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/clntmisc.h"
#include "common/ut/nfdate.h"
#include "common/ut/testflags.h"

namespace {

// Lets a unique_ptr release a specification through fmDeleteFileSpec, so a test that leaves early
// on a failed ASSERT still frees it.
struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecDeleter>;

// A specification whose full name is exactly path.
SpecPtr specFor(const std::string& path) {
  // The slash stays with the second part: "/tmp/x/f" becomes "/tmp/x" and "/f", which join to the
  // same name again. The path must hold a slash, because without one the second substr throws
  // std::out_of_range.
  size_t cut = path.rfind('/');
  return SpecPtr(fmNewFileSpec("", path.substr(0, cut).c_str(), path.substr(cut).c_str()));
}

// The baseline of the file comparisons. Two calls give equal records, so a test states only the
// field it changes. The ACL size is not zero here, which matters because for files the ACL
// checksum counts only when there is a list.
Attrib fileRecord() {
  Attrib a;
  // Fields not set below, such as fs, the extended attribute values, stateFlags, attrOnly and
  // mcNum, start at 0 and so are equal in two fresh records.
  memset(&a, 0, sizeof a);
  a.type = ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY;
  a.size = 100;
  a.build = 30;
  a.mod = 2;
  a.dep.inode = 7;
  a.dep.mode = S_IFREG | 0644;
  a.dep.uid = 10;
  a.dep.gid = 20;
  a.dep.mtime = 1000;
  a.dep.ctime = 1001;
  a.dep.atime = 1002;
  a.dep.aclSize = 40;
  a.dep.aclChecksum = 0x1234;
  return a;
}

// The directory baseline differs from the file one in type, mode and an empty ACL, so a directory
// case that changes the checksum does so with both ACL sizes at 0.
Attrib dirRecord() {
  Attrib a = fileRecord();
  a.type = ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY;
  a.dep.mode = S_IFDIR | 0755;
  a.dep.aclSize = 0;
  a.dep.aclChecksum = 0;
  return a;
}

// Runs the options of the comparison under a thread options object.
struct OptionsScope {
  clientOptions o{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  // The pointer found at construction. Putting it back on destruction lets scopes nest and keeps
  // optionsP from pointing at an options object that is gone.
  clientOptions* saved;
  OptionsScope() : saved(optionsP) { optionsP = &o; }
  ~OptionsScope() { optionsP = saved; }
};

// Pins how a changed file field is classed: not a change, a new backup, or an update of the
// attributes alone. The return code and what the call writes into the new record are checked
// together.
TEST(FioCmpAttribs, FileChangesTable) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // gets the old and the new record and may change either.
    void (*change)(Attrib& o, Attrib& n);
    int want;
  };
  const Case kCases[] = {
      {"nothing", [](Attrib&, Attrib&) {}, ATTRIBS_EQUAL},
      {"atime", [](Attrib&, Attrib& n) { n.dep.atime += 5; }, ATTRIBS_EQUAL},
      {"ctime", [](Attrib&, Attrib& n) { n.dep.ctime += 5; }, ATTRIBS_EQUAL},
      {"size", [](Attrib&, Attrib& n) { n.size = 101; }, ATTRIBS_BACKUP},
      {"mtime", [](Attrib&, Attrib& n) { n.dep.mtime = 2000; }, ATTRIBS_BACKUP},
      {"acl checksum", [](Attrib&, Attrib& n) { n.dep.aclChecksum = 1; }, ATTRIBS_BACKUP},
      {"acl size", [](Attrib&, Attrib& n) { n.dep.aclSize = 41; }, ATTRIBS_BACKUP},
      {"no acl, checksum differs",
       [](Attrib& o, Attrib& n) {
         // With both ACL sizes at 0 a file has no list to compare, so checksums 0x1234 and 99
         // still count as equal. Directories behave differently, as the next table shows.
         o.dep.aclSize = n.dep.aclSize = 0;
         n.dep.aclChecksum = 99;
       },
       ATTRIBS_EQUAL},
      {"xattr size", [](Attrib&, Attrib& n) { n.dep.xattrSize = 8; }, ATTRIBS_BACKUP},
      {"xattr checksum, no acl",
       [](Attrib& o, Attrib& n) {
         // Clearing the ACL sizes shows that the extended attribute checksum is compared by itself
         // and does not depend on there being an ACL.
         o.dep.aclSize = n.dep.aclSize = 0;
         n.dep.xattrChecksum = 3;
       },
       ATTRIBS_BACKUP},
      {"fs 41: ctime decides the acl",
       [](Attrib&, Attrib& n) {
         // With fs 41 an unchanged ctime settles the ACL question: checksum 5 against 0x1234 is
         // ignored here. In the next case ctime goes from 1001 to 1002 and gives a backup,
         // although a ctime change alone means nothing in the earlier "ctime" case.
         n.fs = 41;
         n.dep.aclChecksum = 5;
       },
       ATTRIBS_EQUAL},
      {"fs 41: ctime changed",
       [](Attrib&, Attrib& n) {
         n.fs = 41;
         n.dep.ctime += 1;
       },
       ATTRIBS_BACKUP},
      {"uid", [](Attrib&, Attrib& n) { n.dep.uid = 11; }, ATTRIBS_UPDATE},
      {"gid", [](Attrib&, Attrib& n) { n.dep.gid = 21; }, ATTRIBS_UPDATE},
      {"inode", [](Attrib&, Attrib& n) { n.dep.inode = 8; }, ATTRIBS_UPDATE},
      {"mode", [](Attrib&, Attrib& n) { n.dep.mode = S_IFREG | 0600; }, ATTRIBS_UPDATE},
      {"old downlevel", [](Attrib& o, Attrib&) { o.stateFlags |= ATTRIB_STATE_DOWNLEVEL; },
       ATTRIBS_UPDATE},
      {"size beats gid",
       [](Attrib&, Attrib& n) {
         // Both a backup reason (size) and an update reason (gid) are present, and the stronger
         // result, the backup, has to win.
         n.size = 1;
         n.dep.gid = 1;
       },
       ATTRIBS_BACKUP},
  };
  for (const Case& c : kCases) {
    Attrib o = fileRecord(), n = fileRecord();
    // The new record gets a build and mod unlike the old one's 30 and 2, so the checks below can
    // tell whether the comparison copied them over.
    n.build = 38;
    n.mod = 0;
    c.change(o, n);
    EXPECT_EQ(fioCmpAttribs(&o, &n, nullptr), c.want) << c.what;
    // An update sends attributes only, so the call marks the new record attrOnly and gives it the
    // old record's build and mod: 38 and 0 become 30 and 2. On the other results the new record
    // keeps its 38.
    if (c.want == ATTRIBS_UPDATE) {
      EXPECT_EQ(n.attrOnly, 1u) << c.what;
      EXPECT_EQ(n.build, 30) << c.what;
      EXPECT_EQ(n.mod, 2) << c.what;
    } else {
      EXPECT_EQ(n.attrOnly, 0u) << c.what;
      EXPECT_EQ(n.build, 38) << c.what;
    }
  }
}

// Directories follow other rules than files. Owner, group and mode call for a backup instead of an
// update, while mtime, size and inode are ignored. A checksum difference counts even with both ACL
// sizes at 0.
TEST(FioCmpAttribs, DirectoryChangesTable) {
  struct Case {
    const char* what;
    void (*change)(Attrib& o, Attrib& n);
    int want;
  };
  const Case kCases[] = {
      {"nothing", [](Attrib&, Attrib&) {}, ATTRIBS_EQUAL},
      {"mtime", [](Attrib&, Attrib& n) { n.dep.mtime += 10; }, ATTRIBS_EQUAL},
      {"size", [](Attrib&, Attrib& n) { n.size = 4096; }, ATTRIBS_EQUAL},
      {"inode", [](Attrib&, Attrib& n) { n.dep.inode = 99; }, ATTRIBS_EQUAL},
      {"mode", [](Attrib&, Attrib& n) { n.dep.mode = S_IFDIR | 0700; }, ATTRIBS_BACKUP},
      {"uid", [](Attrib&, Attrib& n) { n.dep.uid = 1; }, ATTRIBS_BACKUP},
      {"gid", [](Attrib&, Attrib& n) { n.dep.gid = 1; }, ATTRIBS_BACKUP},
      {"checksum with zero acl sizes", [](Attrib&, Attrib& n) { n.dep.aclChecksum = 1; },
       ATTRIBS_BACKUP},
      {"xattr", [](Attrib&, Attrib& n) { n.dep.xattrSize = 1; }, ATTRIBS_BACKUP},
      {"old downlevel", [](Attrib& o, Attrib&) { o.stateFlags |= ATTRIB_STATE_DOWNLEVEL; },
       ATTRIBS_UPDATE},
  };
  for (const Case& c : kCases) {
    Attrib o = dirRecord(), n = dirRecord();
    c.change(o, n);
    EXPECT_EQ(fioCmpAttribs(&o, &n, nullptr), c.want) << c.what;
  }
}

TEST(FioCmpAttribs, DirectoryMtimeCountsUnderTheTestFlag) {
  Attrib o = dirRecord(), n = dirRecord();
  n.dep.mtime += 1;
  // The flag is global, so it is cleared again below. The checks are EXPECT and not ASSERT, so a
  // failure still reaches the line that clears it, and the second comparison shows that the same
  // one second difference is then ignored.
  TEST_BACKUPDIRBYMTIME.set = 1;
  EXPECT_EQ(fioCmpAttribs(&o, &n, nullptr), ATTRIBS_BACKUP);
  TEST_BACKUPDIRBYMTIME.set = 0;
  EXPECT_EQ(fioCmpAttribs(&o, &n, nullptr), ATTRIBS_EQUAL);
}

TEST(FioCmpAttribs, SkipAclOptionsIgnoreTheList) {
  OptionsScope scope;
  for (int which = 0; which < 2; ++which) {
    // Exactly one of the two options is on in each round, which shows that either is enough by
    // itself to leave the ACL out for files and directories.
    scope.o.opt.SKIPACL = which == 0;
    scope.o.opt.SKIPACLUPDATECHECK = which == 1;
    Attrib o = fileRecord(), n = fileRecord();
    n.dep.aclChecksum = 77;
    n.dep.aclSize = 1;
    EXPECT_EQ(fioCmpAttribs(&o, &n, nullptr), ATTRIBS_EQUAL) << which;
    Attrib od = dirRecord(), nd = dirRecord();
    nd.dep.aclChecksum = 77;
    EXPECT_EQ(fioCmpAttribs(&od, &nd, nullptr), ATTRIBS_EQUAL) << which;
  }
}

// Covers the small functions that need no file system, working on hand-made records and values.
TEST(FioAttrib, SmallHelpers) {
  Attrib a;
  memset(&a, 0, sizeof a);
  a.type = ATTRIB_KIND_FILE;
  EXPECT_EQ(fioApproxSize(&a), 0u);
  a.size = 10;
  a.dep.aclSize = 120;
  // Data and ACL add up to 10 + 120 = 130, and a file with content comes out 19 above that. The
  // directory below gets the bare 130, and the empty file above gets 0, so the extra is not added
  // without content.
  EXPECT_EQ(fioApproxSize(&a), 149u);
  a.type = ATTRIB_KIND_DIR;
  EXPECT_EQ(fioApproxSize(&a), 130u);

  Attrib x = fileRecord(), y = fileRecord();
  EXPECT_FALSE(fioCmpforNewer(&x, &y));
  // The records were equal until here; one second of ctime is enough to make the answer true.
  x.dep.ctime += 1;
  EXPECT_TRUE(fioCmpforNewer(&x, &y));
  // Without a date the answer follows mcNum: 3 against 0 is true, 0 against 0 is false. The date
  // passed afterwards makes it true again with equal numbers.
  y.mcNum = 3;
  EXPECT_TRUE(fioCmpRoot(&x, &y, nullptr));
  y.mcNum = 0;
  EXPECT_FALSE(fioCmpRoot(&x, &y, nullptr));
  nfDate since;
  memset(&since, 0, sizeof since);
  EXPECT_TRUE(fioCmpRoot(&x, &y, &since));  // any real date is after minus infinity

  nfDate d;
  // The pattern makes a write visible: an unknown selector such as 5 returns 0 and leaves the date
  // alone, while FIO_DATE_MINUS_INFINITE clears the month.
  memset(&d, 0xAB, sizeof d);
  EXPECT_EQ(fioAttrToNfdate(&x, &d, 5, 0), 0);
  EXPECT_EQ(d.mon, 0xAB);  // untouched
  fioAttrToNfdate(&x, &d, FIO_DATE_MINUS_INFINITE, 0);
  EXPECT_EQ(d.mon, 0);
  EXPECT_EQ(fioCopyAttrib(nullptr, &x), RC_INVALID_PARM);

  EXPECT_EQ(GetFileType(S_IFIFO), ATTRIB_KIND_SPECIAL);
  EXPECT_EQ(GetFileType(S_IFCHR), ATTRIB_KIND_SPECIAL);
  EXPECT_EQ(GetFileType(S_IFBLK), ATTRIB_KIND_SPECIAL);
  EXPECT_EQ(GetFileType(S_IFDIR), ATTRIB_KIND_DIR);
  EXPECT_EQ(GetFileType(S_IFREG), ATTRIB_KIND_FILE);
  EXPECT_EQ(GetFileType(S_IFLNK), 16);
  EXPECT_EQ(GetFileType(S_IFSOCK), ATTRIB_KIND_OTHER);

  // A name on one side only decides the sign: 1 if the first is present, -1 if the second is. With
  // both present the last argument decides about case, so "B" and "b" are equal with 0 and differ
  // with 1.
  char b[] = "B", lower[] = "b";
  EXPECT_EQ(fioCmpObjectName(nullptr, b, nullptr, nullptr, nullptr, nullptr, 1), 1);
  EXPECT_EQ(fioCmpObjectName(nullptr, nullptr, b, nullptr, nullptr, nullptr, 1), -1);
  EXPECT_EQ(fioCmpObjectName(nullptr, b, lower, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_NE(fioCmpObjectName(nullptr, b, lower, nullptr, nullptr, nullptr, 1), 0);
}

// The record's times are 32-bit seconds since 1970: one outside them is
// held as 0 and marked, never wrapped into another date; the device and the
// whole inode number are kept beside the block's low 32 bits.
TEST(FioAttrib, StatCopyKeepsTimesInRangeAndTheWholeIdentity) {
  // The values beyond this limit and the date in 1900 need a time_t wider than 32 bits, or they
  // could not be put into a stat at all.
  constexpr time_t kMax = 0xFFFFFFFF;  // 2106-02-07 06:28:15
  struct Case {
    const char* what;
    time_t mtime, ctime, atime;
    uint32_t wantMtime, wantCtime, wantAtime;
    // The bits expected in timesOutOfRange. They are what tells a time that was cut to 0 from a
    // genuine time of 0, which the first case holds in mtime.
    uint8_t wantCut;
  };
  // Simple truncation would give plausible but wrong dates: -1 would turn into 0xFFFFFFFF, kMax +
  // 1 into 0 and kMax + 86400 into 86399. The last case cuts two times at once and expects both
  // bits while mtime keeps its 7.
  const Case kCases[] = {
      {"all in range", 0, 1000, kMax, 0, 1000, 0xFFFFFFFF, 0},
      {"a second before 1970", -1, 5, 5, 0, 5, 5, ATTRIB_TIME_MTIME},
      {"1 January 1900", -2208988800, 5, 5, 0, 5, 5, ATTRIB_TIME_MTIME},
      {"a second after 2106", kMax + 1, 5, 5, 0, 5, 5, ATTRIB_TIME_MTIME},
      {"change and access times", 7, -86400, kMax + 86400, 7, 0, 0,
       ATTRIB_TIME_CTIME | ATTRIB_TIME_ATIME},
  };
  for (const Case& c : kCases) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_mode = S_IFREG | 0644;
    st.st_dev = 0x0102030405060708ull;
    // The number is 9 * 2^32 + 5, so the low 32 bits expected in dep.inode are 5, while ino has to
    // hold the whole value.
    st.st_ino = 0x900000005ull;
    st.st_mtime = c.mtime;
    st.st_ctime = c.ctime;
    st.st_atime = c.atime;
    Attrib a;
    // Filling the record with a pattern makes a field that CopyStatToAttrib fails to set show up,
    // where a zeroed record would hide it.
    memset(&a, 0xAB, sizeof a);
    CopyStatToAttrib(&a, &st, ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY);
    EXPECT_EQ(a.dep.mtime, c.wantMtime) << c.what;
    EXPECT_EQ(a.dep.ctime, c.wantCtime) << c.what;
    EXPECT_EQ(a.dep.atime, c.wantAtime) << c.what;
    EXPECT_EQ(a.timesOutOfRange, c.wantCut) << c.what;
    EXPECT_EQ(a.dep.inode, 5u) << c.what;
    EXPECT_EQ(a.ino, 0x900000005ull) << c.what;
    EXPECT_EQ(a.dev, 0x0102030405060708ull) << c.what;
  }
}

// Gives each test its own temporary directory and one record. GoogleTest builds a new fixture per
// test, so objects left in the directory do not reach the next one.
struct FioFs : ::testing::Test {
  testsupport::TempDir dir;
  // The result of the latest get(), overwritten by each call. A test that needs two results copies
  // it first.
  Attrib a;

  // The specification lives only for this call. The record stays in the fixture, also after a
  // failure, because tests check the type that a failed read leaves behind.
  int get(const std::string& path, int follow) {
    SpecPtr s = specFor(path);
    return fioGetAttrib(s.get(), &a, follow);
  }
};

// The type bits these tests expect on an object that was read, next to its kind and subtype. A
// failed read shows ATTRIB_TYPE_UNREAD instead.
constexpr uint16_t kReadBits = ATTRIB_TYPE_BIT6 | ATTRIB_TYPE_BIT9;

TEST_F(FioFs, RegularFilesAndSparseMarking) {
  struct Case {
    std::string content;
    bool sparse;
  };
  // Lengths 0, 1 and 2 sit on both sides of the limit: one byte is not yet marked as possibly
  // sparse, two bytes are.
  const Case kCases[] = {{"", false}, {"x", false}, {"xy", true}};
  for (const Case& c : kCases) {
    std::string p = dir.write("f" + std::to_string(c.content.size()), c.content);
    ASSERT_EQ(get(p, 0), 0);
    EXPECT_EQ(a.type, ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY | kReadBits);
    EXPECT_EQ(a.size, c.content.size());
    EXPECT_EQ((a.flags & ATTRIB_FLAG_POSSIBLY_SPARSE) != 0, c.sparse) << c.content.size();
    EXPECT_EQ(a.os, 12);
    EXPECT_EQ(a.client, 1);
    EXPECT_EQ(a.build, 38);
    EXPECT_EQ(a.dep.depType, 8);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    // The record's inode field has 32 bits, so the stat value is cut the same way before the
    // comparison.
    EXPECT_EQ(a.dep.inode, static_cast<uint32_t>(st.st_ino));
    EXPECT_EQ(a.dep.mode, st.st_mode);
    EXPECT_EQ(a.dep.mtime, static_cast<uint32_t>(st.st_mtime));
  }
  // The two-byte file from the last case is still there, as the files are named by length. A
  // second hard link raises its link count to 2, which is what the multilink bit reports.
  std::string p = dir.file("f2");
  std::string link = dir.file("hard");
  ASSERT_EQ(::link(p.c_str(), link.c_str()), 0);
  ASSERT_EQ(get(p, 0), 0);
  EXPECT_EQ(a.type & ATTRIB_TYPE_MULTILINK, ATTRIB_TYPE_MULTILINK);
}

// The ACL size is the framed length of the list the stream sends, the
// checksum the sum of its entries; a list of base entries only gives none.
TEST_F(FioFs, AclSizeAndChecksumOfTheObjectsList) {
  std::string p = dir.write("acl", "x");
  // Five entries: owner, the named user 65534, group, mask and others. At 12 bytes each they make
  // the 60 bytes the sizes below are computed from. The named user is what makes this more than
  // the base entries.
  acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  int set = acl_set_file(p.c_str(), ACL_TYPE_ACCESS, acl);
  // Saved at once, since acl_free may change errno before it is looked at.
  int err = errno;
  acl_free(acl);
  // Only a file system without ACL support skips the test; another error fails it at the next
  // check.
  if (set != 0 && err == ENOTSUP) GTEST_SKIP() << "no ACLs on " << dir.path();
  ASSERT_EQ(set, 0) << strerror(err);
  ASSERT_EQ(get(p, 0), 0);
  EXPECT_EQ(a.dep.aclSize, psStructAcl_SimpleLenght(5 * 12));

  // Reads the same list a second time through psACLRead and sums it here, so the expected checksum
  // does not come from the function under test.
  psAclObject_t o{};
  o.name = p.c_str();
  o.fd = -1;
  unsigned char entries[5 * 12];
  unsigned done = 0, sum = 0;
  ASSERT_EQ(psACLRead(&o, entries, sizeof entries, &done), 0);
  // The buffer holds exactly five entries, so a full count shows that the sum covers the whole
  // list.
  ASSERT_EQ(done, sizeof entries);
  CheckSumBuff(entries, done, &sum, 0);
  EXPECT_EQ(a.dep.aclChecksum, sum);
  // Guards the comparison above, which would also hold if both sides were 0.
  EXPECT_NE(sum, 0u);

  std::string plain = dir.write("plain", "x");
  ASSERT_EQ(get(plain, 0), 0);
  EXPECT_EQ(a.dep.aclSize, 0u);
  EXPECT_EQ(a.dep.aclChecksum, 0u);
}

// An entry read through the directory the scan holds open carries the same
// attributes and list as the object read by its full name, links and the
// followed link included; a link never lends its target's list. So it is
// whether the entry's lists are asked of it by name or, where the kernel
// cannot, read through a descriptor of it.
TEST_F(FioFs, EntryOfAnOpenDirectoryMatchesTheReadByName) {
  const std::string listed = dir.write("listed", "x");
  acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  int set = acl_set_file(listed.c_str(), ACL_TYPE_ACCESS, acl);
  int err = errno;
  acl_free(acl);
  if (set != 0 && err == ENOTSUP) GTEST_SKIP() << "no ACLs on " << dir.path();
  ASSERT_EQ(set, 0) << strerror(err);
  // This directory gets a default ACL and no extended access ACL, so the list expected for it can
  // only come from the default one.
  const std::string inherits = dir.file("inherits");
  ASSERT_EQ(mkdir(inherits.c_str(), 0755), 0);
  acl = acl_from_text("u::rwx,g::r-x,g:65534:rwx,m::rwx,o::r-x");
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl_set_file(inherits.c_str(), ACL_TYPE_DEFAULT, acl), 0);
  acl_free(acl);
  dir.write("plain", "x");
  ASSERT_EQ(symlink(listed.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("plain").c_str(), dir.file("plainlink").c_str()), 0);
  ASSERT_EQ(symlink(inherits.c_str(), dir.file("dirlink").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);

  struct Case {
    const char* leaf;
    int follow;
    bool hasList;
  };
  // The links appear followed and unfollowed, to targets with and without a list. An unfollowed
  // link must report no list even where its target has one, and a followed one must report exactly
  // what the target has.
  const Case kCases[] = {
      {"listed", 0, true},
      {"inherits", 0, true},
      {"plain", 0, false},
      {"link", 0, false},
      {"link", 1, true},
      {"fifo", 0, false},
      // A followed link answers for its target, whatever the link itself holds.
      {"plainlink", 1, false},
      {"dirlink", 1, true},
      {"dirlink", 0, false},
  };
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  // The whole table runs once with the probe and once without, so both ways of reading the lists
  // have to agree with the read by name.
  for (int probe : {1, 0}) {
    psAclProbeEnable(probe);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.leaf) + (c.follow ? " followed" : "") +
                   (probe ? "" : ", probe off"));
      ASSERT_EQ(get(dir.file(c.leaf), c.follow), 0);
      // Copied because the fixture's record is overwritten by the next get().
      const Attrib byName = a;
      SpecPtr s = specFor(dir.file(c.leaf));
      Attrib at;
      // The entry is given as the open directory plus its leaf name, alongside the specification
      // with the full name.
      ASSERT_EQ(fioGetAttribAt(s.get(), d, c.leaf, &at, c.follow), 0);
      EXPECT_EQ(at.type, byName.type);
      EXPECT_EQ(at.size, byName.size);
      EXPECT_EQ(at.dep.mode, byName.dep.mode);
      EXPECT_EQ(at.dep.inode, byName.dep.inode);
      EXPECT_EQ(at.dep.aclSize, byName.dep.aclSize);
      EXPECT_EQ(at.dep.aclChecksum, byName.dep.aclChecksum);
      // Checked apart from the comparisons above, which would also pass if both reads missed the
      // list and reported 0.
      EXPECT_EQ(at.dep.aclSize != 0, c.hasList);
      if (strcmp(c.leaf, "listed") == 0) {
        EXPECT_EQ(at.dep.aclSize, psStructAcl_SimpleLenght(5 * 12));
      }
    }
  }
  // The probe setting outlasts this test, so it is switched on again for those that follow.
  psAclProbeEnable(1);
  closedir(d);
}

// The change check of an object open for reading asks its lists again
// only where a list may have come or gone since the scan.
TEST_F(FioFs, AnOpenObjectsListsAreAskedAgainWhenItsStatusChanged) {
  // Puts the same five-entry list on a file and returns acl_set_file's result, so the caller
  // decides whether a failure skips or fails the test.
  auto setList = [](const std::string& p) {
    acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
    const int rc = acl_set_file(p.c_str(), ACL_TYPE_ACCESS, acl);
    acl_free(acl);
    return rc;
  };
  if (setList(dir.write("probe", "x")) != 0 && errno == ENOTSUP)
    GTEST_SKIP() << "no ACLs on " << dir.path();
  struct Case {
    const char* what;
    // Says when the list is set: before the attributes are first read, or between that read and
    // the open. The case with neither shows that an unchanged file still ends up with size 0.
    bool listAtScan, listSetSince;
  } const kCases[] = {
      {"no list, nothing changed", false, false},
      {"a list set since the scan", false, true},
      {"a list at the scan", true, false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string p = dir.write("open" + std::to_string(n++), "x");
    if (c.listAtScan) ASSERT_EQ(setList(p), 0);
    ASSERT_EQ(get(p, 0), 0);
    // Stands for the scan's result. It is copied from the fixture's record and later handed to the
    // check as the state to compare with.
    const Attrib scanned = a;
    // Setting the list changes the inode's status, which moves ctime but not mtime or size, so the
    // check cannot rely on the content having changed.
    if (c.listSetSince) ASSERT_EQ(setList(p), 0);
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SpecPtr s = specFor(p);
    Attrib now;
    struct stat st;
    EXPECT_EQ(fioGetAttribFdSince(s.get(), fd, &now, &st, &scanned), 0);
    close(fd);
    const bool listed = c.listAtScan || c.listSetSince;
    // Both routes must end in the same size, that of 5 * 12 = 60 bytes of entries, whether the
    // list was known from the scan or came later.
    EXPECT_EQ(now.dep.aclSize, listed ? psStructAcl_SimpleLenght(5 * 12) : 0u);
    EXPECT_EQ(now.dep.aclSize != 0, listed);
  }
}

// Goes through the kinds of object that are not regular files, then the two failures, a link whose
// target is missing and a name that does not exist.
TEST_F(FioFs, DirectoriesLinksAndFifos) {
  std::string d = dir.file("sub");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(get(d, 0), 0);
  EXPECT_EQ(a.type, ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY | kReadBits);

  std::string target = dir.write("target", "0123456789");
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(get(link, 0), 0);
  EXPECT_EQ(a.type, ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK | kReadBits);
  // An unfollowed link has the length of its target's path as its size. Followed, it gives the 10
  // bytes of the target's content.
  EXPECT_EQ(a.size, target.size());
  ASSERT_EQ(get(link, 1), 0);
  EXPECT_EQ(a.type, ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY | kReadBits);
  EXPECT_EQ(a.size, 10u);

  std::string dangling = dir.file("dangling");
  ASSERT_EQ(symlink("nowhere/at/all", dangling.c_str()), 0);
  ASSERT_EQ(get(dangling, 0), 0);
  EXPECT_EQ(a.type, ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK | kReadBits);
  // The text is 14 characters long and is counted as stored, although nothing exists at that path.
  EXPECT_EQ(a.size, strlen("nowhere/at/all"));
  EXPECT_EQ(get(dangling, 1), RC_NOT_FOUND);
  // A failed read still sets the type, so a caller that looks at the record does not see the kind
  // from an earlier read.
  EXPECT_EQ(a.type, ATTRIB_TYPE_UNREAD | ATTRIB_KIND_OTHER);
  SpecPtr ds = specFor(dangling);
  EXPECT_TRUE(fioIsSymlinkToNowhere(ds.get()));
  SpecPtr ts = specFor(target);
  EXPECT_FALSE(fioIsSymlinkToNowhere(ts.get()));

  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(get(fifo, 0), 0);
  EXPECT_EQ(a.type, ATTRIB_KIND_SPECIAL | ATTRIB_SUB_ORDINARY | kReadBits);
  EXPECT_EQ(a.size, 0u);

  EXPECT_EQ(get(dir.file("missing"), 0), RC_NOT_FOUND);
  EXPECT_EQ(a.type, ATTRIB_TYPE_UNREAD | ATTRIB_KIND_OTHER);
}

TEST_F(FioFs, CharacterDeviceWithSeveralLinks) {
  std::string dev = dir.file("null");
  // Creating a device node takes privilege, so an ordinary user skips here. Major 1, minor 3 is
  // the null device on Linux, and both numbers are expected back in the record.
  if (mknod(dev.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs root";
  // The second name brings the link count to 2, which shows that the multilink bit is not limited
  // to regular files.
  ASSERT_EQ(::link(dev.c_str(), dir.file("null2").c_str()), 0);
  ASSERT_EQ(get(dev, 0), 0);
  EXPECT_EQ(a.type, ATTRIB_KIND_SPECIAL | ATTRIB_SUB_ORDINARY | kReadBits | ATTRIB_TYPE_MULTILINK);
  EXPECT_EQ(a.size, 0u);
  EXPECT_EQ(a.dep.rdevMajor, 1u);
  EXPECT_EQ(a.dep.rdevMinor, 3u);
}

// Reads one unchanged directory under different mount entries, so the subtype can only vary with
// the entry attached to the specification.
TEST_F(FioFs, MountEntriesDecideTheDirectorySubtype) {
  std::string d = dir.file("mp");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  struct stat st;
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  struct Case {
    fioMountEntry_t entry;
    uint16_t want;
  };
  std::string below = d + "/deeper";
  // Entries with 1 in the fifth place are matched by device and inode: the same pair gives a mount
  // point, another inode an ordinary directory, another device a different file system. The others
  // are matched by path: the directory's own path gives a mount point, while its parent's path or
  // one below it leaves the directory ordinary.
  const Case kCases[] = {
      {{nullptr, "", st.st_dev, st.st_ino, 1, 0, 0, 0, 0}, ATTRIB_SUB_MOUNTPOINT},
      {{nullptr, "", st.st_dev, st.st_ino, 1, 0, 0, 0, 1}, ATTRIB_SUB_OTHER_FS},
      {{nullptr, "", st.st_dev, st.st_ino + 1, 1, 0, 0, 0, 0}, ATTRIB_SUB_ORDINARY},
      {{nullptr, "", st.st_dev + 1, st.st_ino, 1, 0, 0, 0, 0}, ATTRIB_SUB_OTHER_FS},
      {{nullptr, d.c_str(), st.st_dev + 1, 0, 0, 0, 0, 0, 0}, ATTRIB_SUB_MOUNTPOINT},
      {{nullptr, d.c_str(), st.st_dev + 1, 0, 0, 1, 0, 0, 0}, ATTRIB_SUB_OTHER_FS},  // passed over
      {{nullptr, dir.path().c_str(), st.st_dev + 1, 0, 0, 0, 0, 1, 0}, ATTRIB_SUB_ORDINARY},
      {{nullptr, below.c_str(), st.st_dev, 0, 0, 0, 0, 0, 0}, ATTRIB_SUB_ORDINARY},
  };
  for (const Case& c : kCases) {
    SpecPtr s = specFor(d);
    // The table is const, so the entry is copied into a local that can be passed by non-const
    // pointer.
    fioMountEntry_t e = c.entry;
    fmSetMountEntry(s.get(), &e);
    ASSERT_EQ(fioGetAttrib(s.get(), &a, 0), 0);
    // The cases have no names, so the pointer difference prints the index of the one that failed.
    EXPECT_EQ(a.type & ATTRIB_SUBTYPE_MASK, c.want) << (&c - kCases);
  }
}

TEST_F(FioFs, NamesOverTheLimit) {
  // One name of 4100 characters, long enough that reading, changing, creating and access checking
  // all refuse it with the same code.
  std::string longName = dir.path() + "/" + std::string(4100, 'n');
  SpecPtr s = specFor(longName);
  EXPECT_EQ(fioGetAttrib(s.get(), &a, 0), RC_FILE_NAME_TOO_LONG);
  // The type is unread alone, without the ATTRIB_KIND_OTHER that a missing object gets.
  EXPECT_EQ(a.type, ATTRIB_TYPE_UNREAD);
  Attrib r = fileRecord();
  EXPECT_EQ(FIOChgAttrib(s.get(), &r), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(FIOChgUtime(s.get(), &r), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(fioMakeDirectory(&longName[0], 0), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(fioCheckFileAccess(s.get(), 0), RC_FILE_NAME_TOO_LONG);
  // A component longer than the file system allows: the errno translation's 119.
  std::string longComponent = dir.path() + "/" + std::string(300, 'c');
  // Here the single component of 300 characters is too long, over the 255 bytes usual on Linux
  // file systems, while the path as a whole is far shorter than the one above.
  SpecPtr c = specFor(longComponent);
  EXPECT_EQ(fioGetAttrib(c.get(), &a, 0), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(a.type, ATTRIB_TYPE_UNREAD);
}

// Adds the need for root to the file system fixture, since giving a file to another owner takes
// privilege. A skip in SetUp keeps the test body from running.
struct FioApply : FioFs {
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "owner changes need root";
  }
};

// Applies one set of recorded values to a file, a directory and a FIFO and reads each back with
// stat. The numbers are chosen to differ from what a new object would have.
TEST_F(FioApply, OwnerModeAndTimesOnTheObject) {
  std::string p = dir.write("restored", "data");
  SpecPtr s = specFor(p);
  Attrib r = fileRecord();
  r.dep.uid = 1234;
  r.dep.gid = 5678;
  r.dep.mode = S_IFREG | 0640;
  r.dep.mtime = 1000000;
  r.dep.atime = 2000000;
  ASSERT_EQ(FIOChgAttrib(s.get(), &r), 0);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1000000);
  EXPECT_EQ(st.st_atime, 2000000);

  std::string d = dir.file("restoredDir");
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  SpecPtr ds = specFor(d);
  // Takes over owner and times from the file's record, so only the type and mode have to be set
  // for the directory.
  Attrib rd = r;
  rd.type = ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY;
  rd.dep.mode = S_IFDIR | 0751;
  ASSERT_EQ(FIOChgAttrib(ds.get(), &rd), 0);
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtime, 1000000);

  // Devices and FIFOs get theirs through a path descriptor, never opened.
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SpecPtr f = specFor(fifo);
  // The record still has the type of an ordinary file, yet the FIFO has to accept it. An ordinary
  // blocking open for reading would wait here for a writer that does not come.
  ASSERT_EQ(FIOChgAttrib(f.get(), &r), 0);
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1000000);
}

// The mode seen on the descriptor is not set again when the change would
// leave it as it is; a change of owner since (which clears set-id bits) or
// another mode still gets it set.
TEST_F(FioApply, ModeSeenOnTheDescriptorIsSetUnlessAlreadyInPlace) {
  struct Case {
    const char* what;
    mode_t has;     // the file's mode before
    uid_t owner;    // and its owner
    mode_t record;  // the recorded mode (owner root)
  };
  // In the third case the mode already equals the recorded 04755, but giving the file back to root
  // clears the set-user-id bit, so comparing modes alone would end in 0755. In the last case owner
  // and mode are both right and the set-group-id bit must survive.
  const Case kCases[] = {
      {"owner bits only so far", 0600, 0, 0644},
      {"already in place", 0644, 0, 0644},
      {"set-user-id, owner to change", 04755, 1234, 04755},
      {"set-group-id in place", 02755, 0, 02755},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string p = dir.write("restored", "data");
    // The owner goes first because chown clears the set-id bits of an executable file; in the
    // other order the starting modes 04755 and 02755 would be lost.
    ASSERT_EQ(chown(p.c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(p.c_str(), c.has), 0);
    SpecPtr s = specFor(p);
    Attrib r = fileRecord();
    r.dep.uid = 0;
    r.dep.gid = 0;
    r.dep.mode = S_IFREG | c.record;
    int fd = open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat now;
    // Taken from the open descriptor before the change, as this is the state FIOChgAttribFd uses
    // to decide whether the mode still has to be set.
    ASSERT_EQ(fstat(fd, &now), 0);
    EXPECT_EQ(FIOChgAttribFd(fd, s.get(), &r, &now), 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, c.record) << std::oct << (st.st_mode & 07777);
    // Removes the file so that the next case starts from a new one and not from this owner and
    // mode.
    unlink(p.c_str());
  }
}

// The record describes an ordinary file, but a link now stands at its name. The changes must not
// pass through it to the file it leads to.
TEST_F(FioApply, SymbolicLinkPlantedAtTheNameIsNotFollowed) {
  std::string victim = dir.write("victim", "keep");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  struct stat before;
  ASSERT_EQ(stat(victim.c_str(), &before), 0);
  std::string name = dir.file("restored");
  ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
  SpecPtr s = specFor(name);
  Attrib r = fileRecord();
  r.dep.uid = 1234;
  r.dep.gid = 5678;
  // Has the set-user-id bit and write permission for everyone, so a change that did reach the
  // victim's 0600 would be plain to see.
  r.dep.mode = S_IFREG | 04777;
  r.dep.mtime = 1000000;
  EXPECT_EQ(FIOChgAttrib(s.get(), &r), RC_SYMLINK);
  EXPECT_EQ(FIOChgUtime(s.get(), &r), 0);  // the link itself takes the times
  struct stat after;
  ASSERT_EQ(stat(victim.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  // Resetting refuses the link as well, with a code of its own, so the victim's mode is read once
  // more afterwards.
  EXPECT_EQ(fioResetAttrib(s.get()), RC_LINK_LOOP);
  ASSERT_EQ(stat(victim.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

// A directory record finds a link at its name (to a directory, or to a
// file): the link is refused and what it leads to keeps its owner, mode and
// times; a directory whose owner and mode are already the recorded ones
// takes its times all the same.
TEST_F(FioApply, DirectoryRecordIsAppliedToNoLinkAtItsName) {
  struct Case {
    const char* what;
    bool victimIsDir;  // else no link: the directory itself
    bool linked;
  };
  const Case kCases[] = {{"a link to a directory", true, true},
                         {"a link to a file", false, true},
                         {"the directory, owner and mode in place", true, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The case text is part of the name, which keeps the victims of the three cases apart in the
    // shared directory.
    const std::string victim = dir.file(std::string("victim-") + c.what);
    if (c.victimIsDir) {
      ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    } else {
      // Checks the open and the close together: if open fails it returns -1, and close of -1 fails
      // too.
      ASSERT_EQ(close(open(victim.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    }
    const std::string name = c.linked ? dir.file(std::string("at-") + c.what) : victim;
    if (c.linked) {
      ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(victim.c_str(), &before), 0);
    SpecPtr s = specFor(name);
    Attrib r = fileRecord();
    r.type = ATTRIB_KIND_DIR | ATTRIB_SUB_ORDINARY;
    // With a link the record holds values unlike the victim's, so a change that went through would
    // show. Without one it repeats the present owner, group and mode, which leaves only the times
    // to be changed.
    r.dep.uid = c.linked ? 1234 : before.st_uid;
    r.dep.gid = c.linked ? 5678 : before.st_gid;
    r.dep.mode = S_IFDIR | (c.linked ? 0777 : 0700);
    r.dep.mtime = 1000000;
    r.dep.atime = 1000000;
    EXPECT_EQ(FIOChgAttrib(s.get(), &r), c.linked ? RC_SYMLINK : 0);
    struct stat after;
    ASSERT_EQ(stat(victim.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (c.linked) {
      EXPECT_EQ(after.st_mtime, before.st_mtime);
    } else {
      EXPECT_EQ(after.st_mtime, 1000000);
    }
  }
}

// The counterpart of the planted link: here the record itself says symbolic link, so the link is
// the object to restore and the call succeeds. lstat looks at the link, stat at the untouched
// target.
TEST_F(FioApply, SymbolicLinkObjectGetsOwnerAndTimesItself) {
  std::string victim = dir.write("victim", "keep");
  struct stat before;
  ASSERT_EQ(stat(victim.c_str(), &before), 0);
  std::string name = dir.file("link");
  ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
  SpecPtr s = specFor(name);
  Attrib r = fileRecord();
  r.type = ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK;
  r.dep.uid = 4321;
  r.dep.gid = 8765;
  r.dep.mtime = 3000000;
  ASSERT_EQ(FIOChgAttrib(s.get(), &r), 0);
  struct stat lst, after;
  ASSERT_EQ(lstat(name.c_str(), &lst), 0);
  EXPECT_EQ(lst.st_uid, 4321u);
  EXPECT_EQ(lst.st_mtime, 3000000);
  ASSERT_EQ(stat(victim.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
}

// Covers names with nothing behind them, null arguments and the setting of times alone, none of
// which needs root.
TEST_F(FioFs, VanishedObjectAndTimesAlone) {
  SpecPtr gone = specFor(dir.file("gone"));
  Attrib r = fileRecord();
  EXPECT_EQ(FIOChgAttrib(gone.get(), &r), RC_NOT_FOUND);
  // Without a record there is nothing to apply, so the result is 0 even though the object is gone.
  EXPECT_EQ(FIOChgAttrib(gone.get(), nullptr), 0);
  // For a missing object this function returns -1, not the RC_NOT_FOUND that FIOChgAttrib gives,
  // so callers cannot treat the two codes alike.
  EXPECT_EQ(FIOChgUtime(gone.get(), &r), -1);
  EXPECT_EQ(FIOChgUtime(nullptr, &r), RC_INVALID_PARM);

  std::string p = dir.write("t", "x");
  struct stat before;
  ASSERT_EQ(stat(p.c_str(), &before), 0);
  SpecPtr s = specFor(p);
  // A recorded mtime of 0 changes nothing: the call succeeds and the file keeps its mtime. The
  // same record with 500000 then sets both times.
  r.dep.mtime = 0;
  EXPECT_EQ(FIOChgUtime(s.get(), &r), 0);
  struct stat after;
  ASSERT_EQ(stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  r.dep.mtime = 500000;
  r.dep.atime = 600000;
  EXPECT_EQ(FIOChgUtime(s.get(), &r), 0);
  ASSERT_EQ(stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, 500000);
  EXPECT_EQ(after.st_atime, 600000);
}

TEST_F(FioFs, ResetBackupDatePutsTheAccessTimeBack) {
  std::string p = dir.write("read", "x");
  SpecPtr s = specFor(p);
  Attrib saved;
  ASSERT_EQ(fioGetAttrib(s.get(), &saved, 0), 0);
  EXPECT_EQ(fioResetBackupDate(&saved, s.get()), 0);  // unchanged
  // Moves the saved time back by 1000 seconds, as if the file had been read since. The result 1
  // says that the time was put back, where the 0 above meant that nothing had to be done.
  saved.dep.atime -= 1000;
  EXPECT_EQ(fioResetBackupDate(&saved, s.get()), 1);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint32_t>(st.st_atime), saved.dep.atime);
}

TEST_F(FioFs, AccessChecks) {
  std::string p = dir.write("w", "12345");
  SpecPtr s = specFor(p);
  EXPECT_EQ(fioCheckFileAccess(s.get(), FIO_ACCESS_WRITE), 0);
  EXPECT_EQ(s->accessChecked, 1);
  // A successful check also leaves the file's size in the specification, here the 5 bytes of
  // "12345".
  EXPECT_EQ(s->accessValue, 5u);
  ASSERT_EQ(chmod(p.c_str(), 0444), 0);
  // Root may write a file of mode 0444 as far as the kernel is concerned, so the function reports
  // the read-only state to root with a code of its own.
  EXPECT_EQ(fioCheckFileAccess(s.get(), FIO_ACCESS_WRITE),
            geteuid() == 0 ? RC_READ_ONLY_FOR_ROOT : RC_ACCESS_DENIED);
  EXPECT_EQ(fioCheckFileAccess(s.get(), 4), 0);
  SpecPtr gone = specFor(dir.file("gone"));
  EXPECT_EQ(fioCheckFileAccess(gone.get(), FIO_ACCESS_WRITE), RC_NOT_FOUND);
  EXPECT_EQ(fioCheckFileAccess(gone.get(), 0), RC_NOT_FOUND);

  // Starts at a value no check below expects, so the code has to be written by the call.
  int rc = -1;
  EXPECT_TRUE(fioFileExists(&p[0], &rc));
  EXPECT_EQ(rc, 0);
  std::string missing = dir.file("missing");
  EXPECT_FALSE(fioFileExists(&missing[0], &rc));
  EXPECT_EQ(rc, RC_NOT_FOUND);
  // An empty name counts as not found and gives the same code as a missing file.
  char empty[] = "";
  EXPECT_FALSE(fioFileExists(empty, &rc));
  EXPECT_EQ(rc, RC_NOT_FOUND);
}

// The backup's existence check: a link that points to nothing is an object
// to back up (as a link), a name that names nothing is not.
TEST_F(FioFs, BackupAccessCheckKeepsLinksToNowhere) {
  std::string file = dir.write("file", "x");
  std::string dangling = dir.file("dangling");
  ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
  std::string good = dir.file("good");
  ASSERT_EQ(symlink(file.c_str(), good.c_str()), 0);
  struct Case {
    std::string path;
    int want;
  } cases[] = {{file, 0}, {good, 0}, {dangling, 0}, {dir.file("gone"), RC_NOT_FOUND}};
  for (const Case& c : cases) {
    // The case with a good link and the one with a plain file show that keeping dangling links
    // does not change the answer for objects that can be reached.
    SpecPtr s = specFor(c.path);
    EXPECT_EQ(fioCheckFileAccessExt(s.get()), c.want) << c.path;
  }
  // The plain check follows the link and finds nothing.
  SpecPtr d = specFor(dangling);
  EXPECT_EQ(fioCheckFileAccess(d.get(), 0), RC_NOT_FOUND);
}

// Follows a directory from creation to removal, then checks which of two objects is deleted when
// one is a link to the other.
TEST_F(FioFs, DeleteAndMakeDirectory) {
  std::string d = dir.file("newdir");
  EXPECT_EQ(fioMakeDirectory(&d[0], 0), 0);
  EXPECT_EQ(fioMakeDirectory(&d[0], 0), RC_FILE_EXISTS);
  SpecPtr ds = specFor(d);
  // The general delete also removes an empty directory. Asking the directory delete again
  // afterwards gives RC_NOT_FOUND.
  EXPECT_EQ(fioDelete(ds.get()), 0);
  EXPECT_NE(access(d.c_str(), F_OK), 0);
  EXPECT_EQ(fioDirDelete(ds.get()), RC_NOT_FOUND);

  std::string target = dir.write("target", "x");
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  SpecPtr ls = specFor(link);
  SpecPtr ts = specFor(target);
  // The first argument is the object that may go, and it goes only if it is a link. The calls
  // differ just in the order of the two specifications.
  EXPECT_EQ(fioDeleteIfNeeded(ts.get(), ls.get()), 0);  // not a link: kept
  EXPECT_EQ(access(target.c_str(), F_OK), 0);
  EXPECT_EQ(fioDeleteIfNeeded(ls.get(), ts.get()), 0);
  EXPECT_NE(access(link.c_str(), F_OK), 0) << "the link goes";
  EXPECT_EQ(access(target.c_str(), F_OK), 0) << "its target stays";
}

TEST_F(FioFs, VirtualMountPoints) {
  OptionsScope scope;
  std::string d = dir.file("vmp");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  std::string f = dir.write("vmpfile", "x");
  std::string l = dir.file("vmplink");
  ASSERT_EQ(symlink(d.c_str(), l.c_str()), 0);
  // Built from the tail because each node points to the next: the list runs directory, file, link.
  // The nodes point into the strings' own buffers, so the strings must stay unchanged and alive
  // while the list is in use.
  optTextList_t e3{nullptr, &l[0]};
  optTextList_t e2{&e3, &f[0]};
  optTextList_t e1{&e2, &d[0]};
  scope.o.vmpNames = &e1;
  std::string other = dir.file("other");
  EXPECT_TRUE(IsVirtual(&d[0]));
  EXPECT_FALSE(IsVirtual(&other[0]));
  // A name outside the list passes with 0 although nothing exists there; only listed names are
  // examined further.
  EXPECT_EQ(fioCheckIfVmp(&other[0]), 0);
  EXPECT_EQ(fioCheckIfVmp(&d[0]), 0);
  // A listed name has to be a directory, so the plain file is turned down.
  EXPECT_EQ(fioCheckIfVmp(&f[0]), -1);
  scope.o.opt.FOLLOWSYMBOLIC = 0;
  // The link leads to a good directory, so the option alone decides: refused without
  // FOLLOWSYMBOLIC, accepted with it.
  EXPECT_EQ(fioCheckIfVmp(&l[0]), RC_SYMLINK);
  scope.o.opt.FOLLOWSYMBOLIC = 1;
  EXPECT_EQ(fioCheckIfVmp(&l[0]), 0);
  scope.o.vmpNames = nullptr;  // the entries are the test's, not the object's
}

// In alias form the file system asked about is the actual volume's, unless
// that is a virtual mount point that cannot be used; the record keeps the
// name the file specification shows.
TEST_F(FioFs, StatFSOfAnAliasAsksAboutTheActualVolume) {
  OptionsScope scope;
  std::string alias = dir.file("alias-not-there");
  std::string f = dir.write("vmpfile", "x");
  // The one listed virtual mount point is a plain file, which the test above shows to be unusable.
  // It is needed for the last step.
  optTextList_t e1{nullptr, &f[0]};
  scope.o.vmpNames = &e1;
  SpecPtr s(fmNewFileSpec(alias.c_str(), "", ""));
  fioStatFSInfo info = {};
  // Nothing exists at the alias and no actual volume is set yet, so the question is put to a
  // missing name and fails.
  EXPECT_EQ(fioStatFS(s.get(), &info), RC_NOT_FOUND);
  ASSERT_EQ(fmSetActualVolName(s.get(), dir.path().c_str()), 0);
  // Turns on the alias form. From here the temporary directory answers in place of the alias,
  // which is what makes the next call succeed.
  s->useVolAlias = 1;
  EXPECT_EQ(fioStatFS(s.get(), &info), RC_OK);
  EXPECT_STREQ(info.fsName, alias.c_str());
  ASSERT_EQ(fmSetActualVolName(s.get(), f.c_str()), 0);  // an unusable one
  // The actual volume is now the unusable mount point, so the question goes to the alias again and
  // fails as it did at the start.
  EXPECT_EQ(fioStatFS(s.get(), &info), RC_NOT_FOUND);
  scope.o.vmpNames = nullptr;
}

// These functions give the same answer whatever they are asked, which is why null arguments are
// enough here. Callers rely on the exact values.
TEST(FioAttrib, FixedResultsAndNames) {
  EXPECT_EQ(fioSetGroupAttrib(nullptr, nullptr), RC_NOT_SUPPORTED);
  EXPECT_EQ(fioCheckObjAccess(nullptr), 126);
  EXPECT_EQ(fioIsStagingDirSecure(nullptr), 1);
  EXPECT_EQ(fioGetNameSpace(nullptr), 2);
  int rc = 0;
  EXPECT_EQ(fioTapeDevExists(nullptr, &rc), 0);
  EXPECT_EQ(rc, RC_NOT_SUPPORTED);
  int out = 5;
  EXPECT_EQ(getAfsMountPoint(nullptr, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_STREQ(fioGetAltName(nullptr), "");

  char in[] = "/plain/name";
  // The text shows that a name with nothing to expand returns 0 without being copied: the output
  // buffer is left as it was, so a caller must go on using the input.
  char outName[FM_MAX_NAME_LEN + 1] = "untouched";
  EXPECT_EQ(fioFileSpaceExpand(in, outName), 0);
  EXPECT_STREQ(outName, "untouched");
  char host[65];
  EXPECT_EQ(fioStartKey(host), 0);
  EXPECT_GT(strlen(host), 0u);
  // The order matters: the mutex has to exist before it is locked and be unlocked before it is
  // destroyed.
  EXPECT_EQ(fioMutexInit(), 0);
  EXPECT_EQ(fioMutexLock(), 0);
  EXPECT_EQ(fioMutexUnlock(), 0);
  EXPECT_EQ(fioMutexDestroy(), 0);
}

TEST(FioAttrib, FileTimesAsLocalDateAndTimeTexts) {
  {
    // The directory object is used here for its setEnv. The block ends its life before the last
    // tzset, so that call reads the time zone without the test's TZ.
    testsupport::TempDir dir;
    dir.setEnv("TZ", "UTC");
    // The C library takes over a changed TZ reliably only after tzset, so it has to follow setEnv
    // and come before the conversion.
    tzset();
    setDateFmt(3);
    setTimeFmt(1);
    Attrib a = {};
    // This is 3355 seconds before 2007-01-01 00:00:00 UTC, thus 23:04:05 on the last day of 2006.
    // Month, day, hour, minute and second all differ, so swapped fields would show.
    a.dep.mtime = 1167606245;
    // A time of 0 is printed as the first second of 1970 and not left blank.
    a.dep.atime = 0;
    char m[PS_DATETIME_TEXT_LEN], ac[PS_DATETIME_TEXT_LEN];
    psGetFileTimes(&a, m, ac);
    EXPECT_STREQ(m, "2006-12-31 23:04:05");
    EXPECT_STREQ(ac, "1970-01-01 00:00:00");
    // The date format is kept outside this test, so format 3 must not stay selected for later
    // ones.
    setDateFmt(1);
  }
  tzset();  // the time zone of the environment again
}

}  // namespace
