#include "common/unxsvc/psacl.h"

#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/testsupport/acltext.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/ut/clntmisc.h"

namespace {

// The sum the file layer hands in.
constexpr psAclSumFn testSum = CheckSumBuff;

uint64_t le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void setLe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Sets the list written in the library's text form; false when the file
// system has no ACLs.
bool setText(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t a = acl_from_text(text);
  EXPECT_NE(a, nullptr) << text;
  int r = acl_set_file(path.c_str(), type, a);
  int err = errno;
  acl_free(a);
  if (r != 0 && err != ENOTSUP) ADD_FAILURE() << path << ": " << strerror(err);
  return r == 0;
}

using testsupport::aclText;

std::string makeFile(const testsupport::TempDir& d, const char* name) {
  std::string p = d.write(name, "data");
  chmod(p.c_str(), 0640);
  return p;
}

psAclObject_t objectFor(const std::string& path, uint32_t* flags = nullptr,
                        uint32_t* status = nullptr) {
  struct stat st {};
  lstat(path.c_str(), &st);
  psAclObject_t o{};
  o.name = path.c_str();
  o.fd = -1;
  o.byName = S_ISDIR(st.st_mode);
  o.basicType = 0xFFFF;
  o.ownerUid = st.st_uid;
  o.flags = flags;
  o.status = status;
  return o;
}

constexpr const char* kExtended = "u::rw-,u:65534:r--,g::r--,g:65534:rw-,m::rw-,o::---";

class PsAclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = makeFile(dir, "f");
    if (!setText(file, "u::rw-,g::r--,o::---")) GTEST_SKIP() << "no ACLs on " << dir.path();
  }
  testsupport::TempDir dir;
  std::string file;
};

TEST(PsAclFormat, OneSubblockBufferLengthAndLayout) {
  for (uint64_t size : {0ull, 12ull, 48ull, 60ull, 72ull, 1020ull, 12288ull}) {
    EXPECT_EQ(psStructAcl_SimpleLenght(size), (size + 103) / 8 * 8) << size;
  }
  unsigned char entries[24];
  for (unsigned i = 0; i < sizeof entries; ++i) entries[i] = static_cast<unsigned char>(i + 1);
  structuredAclSubblock_t sub;
  makeAclStruct(&sub, entries, 24, PS_ACL_MODEL_POSIX, 7);
  EXPECT_EQ(sub.OsId, 2u);
  EXPECT_EQ(checkAclStruct(&sub), 0);
  unsigned char* buf = nullptr;
  uint64_t len = 0;
  ASSERT_EQ(psStructAcl_SingleSubblockToBuffer(&sub, &buf, &len), 0);
  ASSERT_EQ(len, 120u);
  EXPECT_EQ(le64(buf), 1u);
  EXPECT_EQ(le64(buf + 8), 120u);
  EXPECT_EQ(le64(buf + 16), 1u);
  EXPECT_EQ(le64(buf + 24), 96u);
  EXPECT_EQ(le64(buf + 32), 2u);
  EXPECT_EQ(le64(buf + 48), 7u);
  EXPECT_EQ(le64(buf + 64), 0u);
  EXPECT_EQ(le64(buf + 88), 24u);
  EXPECT_EQ(memcmp(buf + 96, entries, 24), 0);

  structuredAclSubblock_t* list = nullptr;
  unsigned count = 0;
  ASSERT_EQ(psStructAcl_BufferToSubblockList(buf, len, &list, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].AclSize, 24u);
  EXPECT_EQ(list[0].FsType, 7u);
  EXPECT_EQ(memcmp(list[0].entries, entries, 24), 0);
  dsFree(list);
  dsFree(buf);

  sub.OsId = 1;
  EXPECT_EQ(checkAclStruct(&sub), -1);
}

TEST(PsAclFormat, MalformedBuffersAreRefused) {
  unsigned char entries[24] = {};
  structuredAclSubblock_t sub;
  makeAclStruct(&sub, entries, 24, PS_ACL_MODEL_POSIX, 0);
  unsigned char* good = nullptr;
  uint64_t len = 0;
  ASSERT_EQ(psStructAcl_SingleSubblockToBuffer(&sub, &good, &len), 0);
  struct Case {
    const char* what;
    unsigned off;
    uint64_t value;
    uint64_t len;  // bytes handed in
  };
  const Case kCases[] = {
      {"version", 0, 2, len},
      {"total beyond the bytes", 8, len + 8, len},
      {"count beyond the bytes", 16, 1000000, len},
      {"sub-block beyond the total", 24, len, len},
      {"sub-block shorter than its header", 24, 8, len},
      {"entries beyond the sub-block", 88, 36, len},
      {"entries not whole", 88, 20, len},
      {"buffer shorter than its header", 0, 1, 16},
  };
  for (const Case& c : kCases) {
    std::vector<unsigned char> b(good, good + len);
    setLe64(b.data() + c.off, c.value);
    structuredAclSubblock_t* list = reinterpret_cast<structuredAclSubblock_t*>(1);
    unsigned count = 9;
    EXPECT_EQ(psStructAcl_BufferToSubblockList(b.data(), c.len, &list, &count), RC_NO_MEMORY)
        << c.what;
    EXPECT_EQ(list, nullptr) << c.what;
    EXPECT_EQ(count, 0u) << c.what;
  }
  dsFree(good);
}

// ZFS on this system carries POSIX lists (acltype=posixacl), so every basic
// type, ZFS included, takes the POSIX model.
TEST(PsAclFormat, ModelFollowsTheFileSystem) {
  struct Case {
    uint32_t basic;
    unsigned long long model;
  };
  for (Case c : {Case{59, 0}, Case{31, 0}, Case{32, 0}, Case{0xFFFF, 0}, Case{2, 0}}) {
    unsigned long long model = 9;
    unsigned size = 0;
    EXPECT_EQ(psGetACLTypeAndSize(c.basic, &model, &size), 0);
    EXPECT_EQ(model, c.model) << c.basic;
    EXPECT_EQ(size, 12u);
  }
  EXPECT_EQ(psGetACLStructSize(1), 12u);
}

TEST_F(PsAclTest, BaseEntriesOnlyAreNotSent) {
  psAclObject_t o = objectFor(file);
  uint64_t size = 1, sum = 1;
  EXPECT_EQ(psStructACLGetAttrib(&o, &size, &sum, testSum), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(sum, 0u);
  uint32_t lsize = 1, lsum = 1;
  EXPECT_EQ(psGetACLAttrib(&o, &lsize, &lsum, testSum), 0);
  EXPECT_EQ(lsize, 0u);
  std::vector<unsigned char> buf(4096);
  unsigned done = 1;
  EXPECT_EQ(psStructACLRead(&o, buf.data(), 4096, &done), 0);
  EXPECT_EQ(done, 0u);
  done = 1;
  EXPECT_EQ(psACLRead(&o, buf.data(), 4096, &done), 0);
  EXPECT_EQ(done, 0u);
}

TEST_F(PsAclTest, ExtendedListSurvivesReadAndWrite) {
  ASSERT_TRUE(setText(file, kExtended));
  uint32_t flags = 0, status = 0;
  psAclObject_t o = objectFor(file, &flags);
  uint64_t size = 0, sum = 0;
  ASSERT_EQ(psStructACLGetAttrib(&o, &size, &sum, testSum), 0);
  EXPECT_EQ(size, psStructAcl_SimpleLenght(6 * 12));
  EXPECT_NE(sum, 0u);

  std::vector<unsigned char> buf(size);
  unsigned done = 0;
  ASSERT_EQ(psStructACLRead(&o, buf.data(), static_cast<unsigned>(size), &done), 0);
  EXPECT_EQ(done, size);
  EXPECT_EQ(flags, PS_ACL_FLAG_READ);
  // The sum the attributes keep is the one of the entries the stream carries.
  unsigned fromStream = 0;
  testSum(buf.data() + 96, 6 * 12, &fromStream, 0);
  EXPECT_EQ(fromStream, sum);

  std::string target = makeFile(dir, "restored");
  psAclObject_t t = objectFor(target, nullptr, &status);
  ASSERT_EQ(psStructACLWrite(&t, buf.data(), done, &done), 0);
  EXPECT_EQ(done, size);
  EXPECT_EQ(status, PS_ACL_STATUS_RESTORED);
  EXPECT_EQ(aclText(target), aclText(file));

  // The legacy stream carries the same entries without framing.
  std::vector<unsigned char> legacy(4096);
  ASSERT_EQ(psACLRead(&o, legacy.data(), 4096, &done), 0);
  ASSERT_EQ(done, 72u);
  EXPECT_EQ(memcmp(legacy.data(), buf.data() + 96, 72), 0);
  uint32_t lsize = 0, lsum = 0;
  ASSERT_EQ(psGetACLAttrib(&o, &lsize, &lsum, testSum), 0);
  EXPECT_EQ(lsize, 72u);
  EXPECT_EQ(lsum, sum);
  std::string second = makeFile(dir, "legacy");
  psAclObject_t l = objectFor(second);
  ASSERT_EQ(psACLWrite(&l, legacy.data(), 72, &done), 0);
  EXPECT_EQ(done, 72u);
  EXPECT_EQ(aclText(second), aclText(file));
}

TEST_F(PsAclTest, DirectoryDefaultListTravelsAndIsRemoved) {
  std::string src = dir.file("src"), dst = dir.file("dst");
  ASSERT_EQ(mkdir(src.c_str(), 0750), 0);
  ASSERT_EQ(mkdir(dst.c_str(), 0750), 0);
  ASSERT_TRUE(setText(dst, "u::rwx,u:65534:r-x,g::r-x,m::r-x,o::---", ACL_TYPE_DEFAULT));
  // Only a default list: the access list is the mode's, which gets a mask.
  ASSERT_TRUE(setText(src, "u::rwx,g::r-x,o::---", ACL_TYPE_DEFAULT));
  psAclObject_t s = objectFor(src);
  uint64_t size = 0, sum = 0;
  ASSERT_EQ(psStructACLGetAttrib(&s, &size, &sum, testSum), 0);
  EXPECT_EQ(size, psStructAcl_SimpleLenght(8 * 12));
  std::vector<unsigned char> buf(size);
  unsigned done = 0;
  ASSERT_EQ(psStructACLRead(&s, buf.data(), static_cast<unsigned>(size), &done), 0);
  psAclObject_t d = objectFor(dst);
  ASSERT_EQ(psStructACLWrite(&d, buf.data(), done, &done), 0);
  EXPECT_EQ(aclText(dst, ACL_TYPE_DEFAULT), aclText(src, ACL_TYPE_DEFAULT));

  // A list without default entries takes the directory's default list away.
  std::string plain = dir.file("plain");
  ASSERT_EQ(mkdir(plain.c_str(), 0750), 0);
  ASSERT_TRUE(setText(plain, kExtended));
  psAclObject_t p = objectFor(plain);
  ASSERT_EQ(psStructACLGetAttrib(&p, &size, &sum, testSum), 0);
  buf.assign(size, 0);
  ASSERT_EQ(psStructACLRead(&p, buf.data(), static_cast<unsigned>(size), &done), 0);
  ASSERT_EQ(psStructACLWrite(&d, buf.data(), done, &done), 0);
  EXPECT_EQ(aclText(dst, ACL_TYPE_DEFAULT), "");
  EXPECT_EQ(aclText(dst), aclText(plain));
}

TEST_F(PsAclTest, ReadIsLimitedToTheCallersBuffer) {
  ASSERT_TRUE(setText(file, kExtended));  // 6 entries: 168 bytes framed
  psAclObject_t o = objectFor(file);
  // 167 bytes hold the framing of 5 entries (160) but not of 6.
  std::vector<unsigned char> buf(167);
  unsigned done = 0;
  ASSERT_EQ(psStructACLRead(&o, buf.data(), 167, &done), 0);
  EXPECT_EQ(done, 160u);
  EXPECT_EQ(le64(buf.data() + 88), 60u);
  std::vector<unsigned char> tiny(90);
  ASSERT_EQ(psStructACLRead(&o, tiny.data(), 90, &done), 0);
  EXPECT_EQ(done, 0u);
  std::vector<unsigned char> legacy(30);  // two whole entries
  ASSERT_EQ(psACLRead(&o, legacy.data(), 30, &done), 0);
  EXPECT_EQ(done, 24u);
}

// Sub-blocks that are not for this object are consumed, and nothing is set.
TEST_F(PsAclTest, ForeignSubblocksAreConsumedWithoutWriting) {
  ASSERT_TRUE(setText(file, kExtended));
  psAclObject_t o = objectFor(file);
  std::vector<unsigned char> buf(168);
  unsigned done = 0;
  ASSERT_EQ(psStructACLRead(&o, buf.data(), 168, &done), 0);
  ASSERT_EQ(done, 168u);
  struct Case {
    const char* what;
    unsigned off;
    uint64_t value;
  };
  const Case kCases[] = {{"another platform", 32, 1}, {"an NFSv4 list", 64, 1}};
  for (const Case& c : kCases) {
    std::vector<unsigned char> b = buf;
    setLe64(b.data() + c.off, c.value);
    std::string target = makeFile(dir, c.what);
    const std::string before = aclText(target);
    uint32_t status = 0;
    psAclObject_t t = objectFor(target, nullptr, &status);
    ASSERT_EQ(psStructACLWrite(&t, b.data(), 168, &done), 0) << c.what;
    EXPECT_EQ(done, 168u) << c.what;
    EXPECT_EQ(aclText(target), before) << c.what;
    // Nothing was set, so the close must still apply the permissions.
    EXPECT_EQ(status, 0u) << c.what;
  }
  std::vector<unsigned char> bad = buf;
  setLe64(bad.data() + 16, 5);
  psAclObject_t t = objectFor(file);
  EXPECT_EQ(psStructACLWrite(&t, bad.data(), 168, &done), RC_NO_MEMORY);
  EXPECT_EQ(done, 0u);
}

// A link or another object put in place of the scanned one is not followed.
TEST_F(PsAclTest, SwappedInObjectsAreNotReached) {
  ASSERT_TRUE(setText(file, kExtended));
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  psAclObject_t l = objectFor(link);
  uint64_t size = 1, sum = 1;
  ASSERT_EQ(psStructACLGetAttrib(&l, &size, &sum, testSum), 0);
  EXPECT_EQ(size, 0u);  // the link's own (none), not its target's

  psAclObject_t o = objectFor(file);
  std::vector<unsigned char> buf(168);
  unsigned done = 0;
  ASSERT_EQ(psStructACLRead(&o, buf.data(), 168, &done), 0);
  const std::string victim = makeFile(dir, "victim");
  const std::string before = aclText(victim);
  const std::string trap = dir.file("trap");
  ASSERT_EQ(symlink(victim.c_str(), trap.c_str()), 0);
  psAclObject_t t = objectFor(trap);
  EXPECT_EQ(psStructACLWrite(&t, buf.data(), done, &done), 0);
  EXPECT_EQ(aclText(victim), before);

  // The scan saw one inode; another object under the name is refused.
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  psAclObject_t seen = objectFor(file);
  seen.ino = st.st_ino;
  const std::string other = makeFile(dir, "other");
  ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
  EXPECT_EQ(psStructACLGetAttrib(&seen, &size, &sum, testSum), RC_FILE_CHANGING);
  EXPECT_EQ(psStructACLRead(&seen, buf.data(), 168, &done), RC_FILE_CHANGING);
}

// A caller holding a path descriptor of the object gets that object's list,
// whatever the name holds by then, and never the list of what took its place.
TEST_F(PsAclTest, HeldPathDescriptorIsTheObjectRead) {
  ASSERT_TRUE(setText(file, kExtended));
  psAclObject_t byName = objectFor(file);
  uint64_t wantSize = 0, wantSum = 0;
  ASSERT_EQ(psStructACLGetAttrib(&byName, &wantSize, &wantSum, testSum), 0);
  ASSERT_NE(wantSize, 0u);

  const int fd = open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  const std::string other = makeFile(dir, "other");
  ASSERT_TRUE(setText(other, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---"));
  ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);

  psAclObject_t held = objectFor(file);
  held.ino = st.st_ino;
  held.pathFd = fd;
  held.pathStat = &st;
  uint64_t size = 1, sum = 1;
  EXPECT_EQ(psStructACLGetAttrib(&held, &size, &sum, testSum), 0);
  EXPECT_EQ(size, wantSize);
  EXPECT_EQ(sum, wantSum);
  close(fd);
}

// An entry of a directory the scan holds open is reached through that
// directory: a link put in place of the directory afterwards does not lead
// the read to another object of the same name.
TEST_F(PsAclTest, EntryOfTheScannedDirectoryIsReadThroughIt) {
  ASSERT_EQ(mkdir(dir.file("s").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
  const std::string mine = makeFile(dir, "s/f");
  ASSERT_TRUE(setText(makeFile(dir, "elsewhere/f"), kExtended));
  struct stat st {};
  ASSERT_EQ(lstat(mine.c_str(), &st), 0);
  DIR* scanned = opendir(dir.file("s").c_str());
  ASSERT_NE(scanned, nullptr);
  ASSERT_EQ(rename(dir.file("s").c_str(), dir.file("s.old").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), dir.file("s").c_str()), 0);

  psAclObject_t o = objectFor(mine);
  o.ino = st.st_ino;
  o.leaf = "f";
  o.atDir = scanned;
  uint64_t size = 1, sum = 1;
  EXPECT_EQ(psStructACLGetAttrib(&o, &size, &sum, testSum), 0);
  EXPECT_EQ(size, 0u);  // the base entries of the scanned file, not the other's list
  closedir(scanned);
}

// Switches the probe off for one scope, as a kernel without it would.
struct ProbeOff {
  ProbeOff() { psAclProbeEnable(0); }
  ~ProbeOff() { psAclProbeEnable(1); }
  ProbeOff(const ProbeOff&) = delete;
  ProbeOff& operator=(const ProbeOff&) = delete;
};

// The probe answers for the entry itself: a stored access list, a directory's
// default list, nothing for base entries only, and never the list of what a
// link in the entry's place points to. The scan's size and sum of each entry
// are those of the read by name, with the probe and without it.
TEST_F(PsAclTest, ProbeByNameAnswersForTheEntryItself) {
  ASSERT_TRUE(setText(file, kExtended));
  makeFile(dir, "plain");
  ASSERT_EQ(mkdir(dir.file("inherits").c_str(), 0755), 0);
  ASSERT_TRUE(setText(dir.file("inherits"), "u::rwx,g::r-x,g:65534:rwx,m::rwx,o::r-x",
                      ACL_TYPE_DEFAULT));
  ASSERT_EQ(mkdir(dir.file("bare").c_str(), 0755), 0);
  ASSERT_EQ(symlink(file.c_str(), dir.file("link").c_str()), 0);
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  if (psAclProbeAt(dirfd(d), "plain", false) == PS_ACL_PROBE_UNKNOWN && !psAclProbeUsable()) {
    closedir(d);
    GTEST_SKIP() << "the kernel cannot ask an entry by name";
  }

  struct Case {
    const char* leaf;
    psAclProbe_t want;
    bool listed;  // the scan finds a list to send
  };
  const Case kCases[] = {
      {"f", PS_ACL_PROBE_FOUND, true},
      {"plain", PS_ACL_PROBE_NONE, false},
      {"inherits", PS_ACL_PROBE_FOUND, true},
      {"bare", PS_ACL_PROBE_NONE, false},
      // A link stores no list; its target's is not reported (the kernel may
      // refuse the question for a link: then the read by descriptor answers).
      {"link", PS_ACL_PROBE_UNKNOWN, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.leaf);
    const std::string path = dir.file(c.leaf);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    const psAclProbe_t got = psAclProbeAt(dirfd(d), c.leaf, S_ISDIR(st.st_mode));
    if (c.want == PS_ACL_PROBE_UNKNOWN)
      EXPECT_NE(got, PS_ACL_PROBE_FOUND);
    else
      EXPECT_EQ(got, c.want);

    psAclObject_t byName = objectFor(path);
    uint64_t wantSize = 1, wantSum = 1;
    ASSERT_EQ(psStructACLGetAttrib(&byName, &wantSize, &wantSum, testSum), 0);
    EXPECT_EQ(wantSize != 0, c.listed);
    for (int probe : {1, 0}) {
      SCOPED_TRACE(probe ? "probed" : "probe off");
      psAclProbeEnable(probe);
      psAclObject_t o = objectFor(path);
      o.ino = st.st_ino;
      o.leaf = c.leaf;
      o.atDir = d;
      o.leafStat = &st;
      uint64_t size = 1, sum = 1;
      EXPECT_EQ(psStructACLGetAttrib(&o, &size, &sum, testSum), 0);
      EXPECT_EQ(size, wantSize);
      EXPECT_EQ(sum, wantSum);
    }
    psAclProbeEnable(1);
  }
  EXPECT_EQ(psAclProbeAt(dirfd(d), "gone", false), PS_ACL_PROBE_UNKNOWN);
  {
    const ProbeOff off;
    EXPECT_FALSE(psAclProbeUsable());
    EXPECT_EQ(psAclProbeAt(dirfd(d), "f", false), PS_ACL_PROBE_UNKNOWN);
  }
  EXPECT_TRUE(psAclProbeUsable());
  closedir(d);
}

// A directory held by a path descriptor is asked about its default list
// alone, with the probe by name and without it: an access list or the
// default list of a directory below does not count.
TEST_F(PsAclTest, DefaultListOfADirectoryHeldByDescriptor) {
  ASSERT_EQ(mkdir(dir.file("inherits").c_str(), 0755), 0);
  ASSERT_TRUE(
      setText(dir.file("inherits"), "u::rwx,g::r-x,g:65534:rwx,m::rwx,o::r-x", ACL_TYPE_DEFAULT));
  ASSERT_EQ(mkdir(dir.file("listed").c_str(), 0755), 0);
  ASSERT_TRUE(setText(dir.file("listed"), kExtended));
  ASSERT_EQ(mkdir(dir.file("listed/below").c_str(), 0755), 0);
  ASSERT_TRUE(setText(dir.file("listed/below"), "u::rwx,g::r-x,o::r-x", ACL_TYPE_DEFAULT));
  const struct {
    const char* leaf;
    psAclProbe_t want;
  } kCases[] = {{"inherits", PS_ACL_PROBE_FOUND}, {"listed", PS_ACL_PROBE_NONE}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.leaf);
    const int fd = open(dir.file(c.leaf).c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(psDefaultAclProbeFd(fd), c.want);
    {
      const ProbeOff off;
      EXPECT_EQ(psDefaultAclProbeFd(fd), c.want) << "probe off";
    }
    close(fd);
  }
  EXPECT_EQ(psDefaultAclProbeFd(-1), PS_ACL_PROBE_UNKNOWN);
}

// What the probe finds is read only from the object the scan stat'ed: a
// listed file or a link to one put in its place afterwards is refused.
TEST_F(PsAclTest, ProbedEntryReplacedAfterItsStatIsRefused) {
  const std::string seen = makeFile(dir, "seen");
  struct stat st {};
  ASSERT_EQ(lstat(seen.c_str(), &st), 0);
  ASSERT_TRUE(setText(file, kExtended));
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  struct Case {
    const char* what;
    bool link;
  };
  for (const Case& c : {Case{"listed file", false}, Case{"link to a listed file", true}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(unlink(seen.c_str()), 0);
    if (c.link)
      ASSERT_EQ(symlink(file.c_str(), seen.c_str()), 0);
    else
      ASSERT_EQ(link(file.c_str(), seen.c_str()), 0);
    psAclObject_t o = objectFor(seen);
    o.ino = st.st_ino;
    o.leaf = "seen";
    o.atDir = d;
    o.leafStat = &st;
    uint64_t size = 1, sum = 1;
    const int rc = psStructACLGetAttrib(&o, &size, &sum, testSum);
    if (c.link && rc == 0)
      EXPECT_EQ(size, 0u);  // a kernel that answers for the link itself: it has none
    else
      EXPECT_EQ(rc, RC_FILE_CHANGING);
  }
  closedir(d);
}

// An object reported on ZFS reads, sums and restores its list as POSIX,
// rather than failing for want of the NFSv4 library.
TEST_F(PsAclTest, ZfsObjectTakesThePosixList) {
  ASSERT_TRUE(setText(file, kExtended));
  psAclObject_t o = objectFor(file);
  o.basicType = PS_FS_BASIC_ZFS;
  uint64_t size = 0, sum = 0;
  ASSERT_EQ(psStructACLGetAttrib(&o, &size, &sum, testSum), 0);
  EXPECT_EQ(size, psStructAcl_SimpleLenght(6 * 12));
  std::vector<unsigned char> buf(size);
  unsigned done = 0;
  ASSERT_EQ(psStructACLRead(&o, buf.data(), static_cast<unsigned>(size), &done), 0);
  ASSERT_EQ(done, size);
  EXPECT_EQ(le64(buf.data() + 24 + PS_SACL_SUB_OFF_ACLTYPE), PS_ACL_MODEL_POSIX);
  EXPECT_EQ(le64(buf.data() + 24 + PS_SACL_SUB_OFF_FSTYPE), PS_FS_BASIC_ZFS);

  uint32_t status = 0;
  std::string target = makeFile(dir, "onzfs");
  psAclObject_t t = objectFor(target, nullptr, &status);
  t.basicType = PS_FS_BASIC_ZFS;
  ASSERT_EQ(psStructACLWrite(&t, buf.data(), done, &done), 0);
  EXPECT_EQ(status, PS_ACL_STATUS_RESTORED);
  EXPECT_EQ(aclText(target), aclText(file));
}

// A caller that asks for the NFSv4 model explicitly gets the security
// library's path, which answers 115 where the library is missing.
TEST_F(PsAclTest, NfsV4WithoutTheSecurityLibrary) {
  psAclObject_t o = objectFor(file);
  o.nfs4 = 1;
  uint64_t size = 1, sum = 1;
  EXPECT_EQ(psStructACLGetAttrib(&o, &size, &sum, testSum), RC_ACL_NO_SECLIB);
  EXPECT_EQ(size, 0u);
  std::vector<unsigned char> buf(4096);
  unsigned done = 1;
  EXPECT_EQ(psStructACLRead(&o, buf.data(), 4096, &done), RC_ACL_NO_SECLIB);
  EXPECT_EQ(psStructACLWrite(&o, buf.data(), 4096, &done), RC_ACL_NO_SECLIB);
  psAclFn f = reinterpret_cast<psAclFn>(1);
  EXPECT_EQ(psGetACLFunctionPointer(&f, 0), RC_ACL_NO_SECLIB);
  EXPECT_EQ(f, nullptr);
  psAclTrivialFn t = reinterpret_cast<psAclTrivialFn>(1);
  EXPECT_EQ(psGetACLTrivialFctPointer(&t, 0), RC_ACL_NO_SECLIB);
  EXPECT_EQ(t, nullptr);
}

// A user who is neither the superuser nor the owner restores no ACL, and the
// restore goes on.
TEST_F(PsAclTest, NonOwnerWritesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start an unprivileged child";
  ASSERT_TRUE(setText(file, kExtended));
  psAclObject_t o = objectFor(file);
  std::vector<unsigned char> buf(168);
  unsigned done = 0;
  ASSERT_EQ(psStructACLRead(&o, buf.data(), 168, &done), 0);
  const std::string target = makeFile(dir, "rootowned");
  chmod(dir.path().c_str(), 0755);
  const std::string before = aclText(target);
  int rc = testsupport::inChild([&] {
    if (setuid(65534) != 0) return 2;
    uint32_t status = 0;
    psAclObject_t t = objectFor(target, nullptr, &status);
    unsigned d = 0;
    if (psStructACLWrite(&t, buf.data(), 168, &d) != 0) return 3;
    if (d != 168 || status != 0) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(aclText(target), before);
}

// The owner's id for the retry is taken by the calling thread alone: another
// restore thread keeps its rights while it lasts.
TEST(PsAclRunAsOwner, SwitchesOnlyTheCallingThread) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch ids";
  std::mutex m;
  std::condition_variable cv;
  bool switched = false, checked = false;
  long otherFsuid = -2;
  uid_t otherEuid = 1;
  std::thread other([&] {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return switched; });
    otherFsuid = syscall(SYS_setfsuid, -1);
    otherEuid = geteuid();
    checked = true;
    cv.notify_all();
  });
  struct Ctx {
    std::mutex* m;
    std::condition_variable* cv;
    bool* switched;
    bool* checked;
    long inside;
    uid_t insideEuid;
  } ctx{&m, &cv, &switched, &checked, -2, 1};
  int r = psAclRunAsOwner(
      65534,
      [](void* p) {
        Ctx* c = static_cast<Ctx*>(p);
        c->inside = syscall(SYS_setfsuid, -1);
        c->insideEuid = geteuid();
        std::unique_lock<std::mutex> lk(*c->m);
        *c->switched = true;
        c->cv->notify_all();
        c->cv->wait(lk, [&] { return *c->checked; });
        return 7;
      },
      &ctx);
  other.join();
  EXPECT_EQ(r, 7);
  EXPECT_EQ(ctx.inside, 65534);
  EXPECT_EQ(ctx.insideEuid, 0u);
  EXPECT_EQ(otherFsuid, 0);
  EXPECT_EQ(otherEuid, 0u);
  EXPECT_EQ(syscall(SYS_setfsuid, -1), 0);  // put back afterwards
}

}  // namespace
