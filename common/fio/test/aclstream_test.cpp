/*
 * Checks the structured ACL stream against real files: the length arithmetic, the reading of a
 * list as one block, the cases that yield no list, and the removal of lists. To read a list,
 * StructACLGetAttrib first puts the block's size and checksum into the attributes, HlOpen gives a
 * local handle, and StructACLOpen takes both. Tests that must store a list first skip themselves
 * where that fails.
 */
#include "common/fio/aclstream.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/fio/hlopen.h"
#include "common/fio/test/fiotestutil.h"
#include "common/testsupport/acltext.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

using fiotest::scannedAttrib;
using fiotest::Spec;
using testsupport::TempDir;

namespace {

TEST(AclLengths, OneSubBlockPerNonZeroLength) {
  struct Case {
    std::vector<uint32_t> lengths;
    uint64_t want;
  };
  // By these values a block costs 24 bytes once, and each non-zero length adds 72 bytes plus
  // itself rounded up to 8. So 36 gives 24 + 72 + 40 = 136, while 1 and 8 both add 80. With no
  // non-zero length even the 24 go.
  const Case kCases[] = {
      {{}, 0}, {{0, 0}, 0}, {{1, 8}, 24 + 80 + 80}, {{36}, 136}, {{0, 36, 0}, 136}};
  for (const Case& c : kCases)
    EXPECT_EQ(psStructAcl_MultipleLenght(c.lengths.data(), c.lengths.size()), c.want)
        << c.lengths.size();
  EXPECT_EQ(psStructAcl_SimpleLenght(36), 136u);  // 3 entries of 12 bytes
  EXPECT_EQ(AlignTo8Bytes(0), 0u);
  EXPECT_EQ(AlignTo8Bytes(1), 8u);
  EXPECT_EQ(AlignTo8Bytes(16), 16u);
}

class AclStream : public ::testing::Test {
 protected:
  TempDir tmp;
  fiotest::PublishedOptions opts;
};

// The whole list goes out with the first read; the block handle checks its
// eye-catcher and the local handle's direction.
TEST_F(AclStream, StructuredBlockIsReadOnceAndChecksItsHandle) {
  const std::string path = tmp.write("f", "data");
  // A list with a named user needs a mask to be valid, which makes five entries, the count the
  // size check below relies on.
  acl_t acl = acl_from_text("user::rw-,user:65534:r--,group::r--,mask::r--,other::---");
  ASSERT_NE(acl, nullptr);
  const int set = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
  acl_free(acl);
  if (set != 0) GTEST_SKIP() << "no ACLs on this file system";

  Spec spec(tmp.path(), "f");
  Attrib a = scannedAttrib(path);
  ASSERT_EQ(StructACLGetAttrib(spec, &a), 0);
  EXPECT_EQ(a.dep.aclSize, psStructAcl_SimpleLenght(5 * PS_ACL_ENTRY_SIZE));
  EXPECT_NE(a.dep.aclChecksum, 0u);

  void* hl = nullptr;
  ASSERT_EQ(HlOpen(spec, &a, HL_MODE_READ, nullptr, nullptr, &hl), 0);
  void* h = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(StructACLOpen(spec, &a, HL_MODE_READ, &size, &h, hl), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(size, a.dep.aclSize);
  std::vector<uint8_t> buf(65536);
  uint32_t got = 0;
  ASSERT_EQ(StructACLRead(h, buf.data(), buf.size(), &got), 0);
  EXPECT_EQ(got, size);
  ASSERT_EQ(StructACLRead(h, buf.data(), buf.size(), &got), 0);
  EXPECT_EQ(got, 0u);
  uint32_t written = 0;
  EXPECT_EQ(StructACLWrite(h, buf.data(), 8, &written), RC_ACCESS_DENIED);
  EXPECT_EQ(StructACLClose(h), 0);
  EXPECT_EQ(StructACLRead(h, buf.data(), buf.size(), &got), RC_INVALID_HANDLE);
  EXPECT_EQ(StructACLClose(h), RC_INVALID_HANDLE);

  // Without a list the block is empty: no handle at all.
  Attrib none = a;
  // The size is cleared in both copies, the caller's attributes and those inside the local handle.
  none.dep.aclSize = 0;
  HlHandle* local = static_cast<HlHandle*>(hl);
  local->attrib.dep.aclSize = 0;
  // A non-null start value shows that the open itself stores the null.
  h = reinterpret_cast<void*>(1);
  EXPECT_EQ(StructACLOpen(spec, &none, HL_MODE_READ, &size, &h, hl), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(HlClose(hl), 0);
}

TEST_F(AclStream, LinksAndSkipAclHaveNoList) {
  const std::string path = tmp.write("f", "data");
  ASSERT_EQ(symlink(path.c_str(), tmp.file("l").c_str()), 0);
  Spec link(tmp.path(), "l");
  Attrib a = scannedAttrib(tmp.file("l"));
  a.type = ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK;
  // A stale size, so the 0 below shows that the call clears it for a link.
  a.dep.aclSize = 7;
  EXPECT_EQ(StructACLGetAttrib(link, &a), 0);
  EXPECT_EQ(a.dep.aclSize, 0u);

  opts.o.opt.SKIPACL = 1;
  Spec file(tmp.path(), "f");
  Attrib b = scannedAttrib(path);
  b.dep.aclSize = 7;
  EXPECT_EQ(StructACLGetAttrib(file, &b), 0);
  EXPECT_EQ(b.dep.aclSize, 0u);
}

// False when the text does not parse or the list cannot be set; a parsed list is freed either way.
bool setList(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t a = acl_from_text(text);
  const bool ok = a != nullptr && acl_set_file(path.c_str(), type, a) == 0;
  if (a) acl_free(a);
  return ok;
}

// An object's own lists go: its access list becomes its mode's (the mask
// standing in the group bits) and a directory's default list goes; a link
// at the name is left alone, and so is what it leads to.
TEST_F(AclStream, DroppingListsLeavesTheModesOwnAndNoDefault) {
  const std::string d = tmp.file("d"), f = tmp.write("f", "data");
  ASSERT_EQ(mkdir(d.c_str(), 0750), 0);
  // In both access lists the mask differs from the group entry, so the result tells which one
  // survives: d has g::--- with m::r-x and must end with group::r-x.
  if (!setList(d, "u::rwx,u:65534:rwx,g::---,m::r-x,o::---") ||
      !setList(d, "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::---", ACL_TYPE_DEFAULT) ||
      !setList(f, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---"))
    GTEST_SKIP() << "no ACLs on this file system";
  ASSERT_EQ(symlink("f", tmp.file("ln").c_str()), 0);
  const std::string viaLink = testsupport::aclText(f);
  struct Case {
    const char* name;
    std::string path;
    const char* access;
    const char* defaults;  // null: not a directory
  };
  // The order matters: ln runs while f still has its list, so a drop that followed the link would
  // change the text saved in viaLink.
  const Case kCases[] = {
      {"ln", f, viaLink.c_str(), nullptr},
      {"d", d, "user::rwx,group::r-x,other::---", ""},
      {"f", f, "user::rw-,group::rw-,other::---", nullptr},
  };
  const int dirFd = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Spec spec(tmp.path(), c.name);
    EXPECT_EQ(fioDropAclAt(dirFd, c.name, spec), 0);
    EXPECT_EQ(testsupport::aclText(c.path), c.access);
    if (c.defaults) EXPECT_EQ(testsupport::aclText(c.path, ACL_TYPE_DEFAULT), c.defaults);
  }
  Spec gone(tmp.path(), "gone");
  EXPECT_EQ(fioDropAclAt(dirFd, "gone", gone), RC_NOT_FOUND);
  close(dirFd);
}

}  // namespace
