#include "common/fio/aclstream.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/fio/hlopen.h"
#include "common/fio/test/fiotestutil.h"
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
  none.dep.aclSize = 0;
  HlHandle* local = static_cast<HlHandle*>(hl);
  local->attrib.dep.aclSize = 0;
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

}  // namespace
