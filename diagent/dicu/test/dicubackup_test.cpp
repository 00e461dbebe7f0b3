// The backup verbs' codec: a received text longer than its destination
// refuses the request rather than naming another object, the reader takes
// each field from its catalogue place, and a DOMAIN list too long for one
// answer ends at a whole entry.
#include <gtest/gtest.h>

#include <string>

#include "common/opt/clientopt.h"
#include "common/unx/unicode.h"
#include "diagent/dicu/dicubackup.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Verb;

class DicuBackup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
};

Verb backupVerb(const std::string& fs, const std::string& hl, const std::string& ll) {
  return Verb(0x12500, 173)
      .u16(12, 1)
      .u16(14, 30)
      .ucs(16, "NODE")
      .ucs(20, fs)
      .ucs(24, hl)
      .ucs(28, ll)
      .u8(32, 4)
      .u8(35, 1)
      .u8(48, 1)
      .ucs(54, "MC1")
      .u32(63, 2)
      .u8(69, 1);
}

TEST_F(DicuBackup, ReaderTakesTheFieldsOfTheRequest) {
  FakeSess f;
  f.place(backupVerb("/home", "/user", "/*.c"));
  dicuBackupReq_t q;
  ASSERT_EQ(dicuGetBackupRequest(&f.sess, &q), 0);
  EXPECT_EQ(q.confirms, 30u);
  EXPECT_STREQ(q.node, "NODE");
  EXPECT_STREQ(q.fs, "/home");
  EXPECT_STREQ(q.hl, "/user");
  EXPECT_STREQ(q.ll, "/*.c");
  EXPECT_EQ(q.backupType, 4u);
  EXPECT_EQ(q.isSubdirsIncluded, 1u);
  EXPECT_EQ(q.compression, 1u);
  EXPECT_STREQ(q.archMC, "MC1");
  EXPECT_EQ(q.objectType, 2u);
  EXPECT_EQ(q.finished, 1u);
  // Not an image type: the virtual names are not read.
  EXPECT_STREQ(q.virtualFS, "");
}

TEST_F(DicuBackup, TextsLongerThanTheirDestinationAreRefusedNotCut) {
  struct Case {
    std::string fs, hl, ll;
    int want;
  };
  const Case cases[] = {
      {std::string(1024, 'f'), "/d", "/x", 0},    // the longest file space that fits
      {std::string(1025, 'f'), "/d", "/x", 136},  // one more
      {"/", std::string(1023, 'h'), "/x", 0},
      {"/", std::string(1024, 'h'), "/x", 136},
      {"/", "/d", std::string(256, 'l'), 0},
      {"/", "/d", std::string(257, 'l'), 136},
  };
  for (const Case& c : cases) {
    FakeSess f;
    f.place(backupVerb(c.fs, c.hl, c.ll));
    dicuBackupReq_t q;
    EXPECT_EQ(dicuGetBackupRequest(&f.sess, &q), c.want)
        << c.fs.size() << " " << c.hl.size() << " " << c.ll.size();
  }
}

TEST_F(DicuBackup, ArchiveClassShorterThanOneCharacterIsNoClass) {
  FakeSess f;
  // One byte is no UCS-2 character: the class is empty, the request stands.
  f.place(backupVerb("/", "/d", "/x").bin(54, "A"));
  dicuBackupReq_t q;
  ASSERT_EQ(dicuGetBackupRequest(&f.sess, &q), 0);
  EXPECT_STREQ(q.archMC, "");
}

TEST_F(DicuBackup, DomainTextEndsAtAWholeEntry) {
  DomainEntryList c{nullptr, const_cast<char*>("/var")};
  DomainEntryList b{&c, const_cast<char*>("/usr")};
  DomainEntryList a{&b, const_cast<char*>("/")};
  bool cut = true;
  EXPECT_EQ(dicuDomainText(&a, 1000, &cut), "/\\//usr\\//var\\/");
  EXPECT_FALSE(cut);
  // "/" and its separator take 6 bytes of UCS-2, "/usr" and its 12: 17
  // bytes leave out the second entry whole.
  EXPECT_EQ(dicuDomainText(&a, 17, &cut), "/\\/");
  EXPECT_TRUE(cut);
  EXPECT_EQ(dicuDomainText(&a, 18, &cut), "/\\//usr\\/");
  EXPECT_TRUE(cut);
  EXPECT_EQ(dicuDomainText(nullptr, 18, &cut), "");
  EXPECT_FALSE(cut);
}

TEST_F(DicuBackup, PreviewReaderRefusesALongFileName) {
  for (const auto& [len, want] : {std::pair{1024u, 0}, std::pair{1025u, 136}}) {
    FakeSess f;
    f.place(Verb(0x14a00, 57).u16(12, 1).ucs(18, "/").u8(30, 2).u8(48, 1).ucs(49, std::string(len, 'p')));
    dicuPreviewReq_t q;
    EXPECT_EQ(dicuGetPreviewRequest(&f.sess, &q), want) << len;
    if (want == 0) {
      EXPECT_EQ(q.backupType, 2u);
      EXPECT_EQ(q.isFirst, 1u);
      EXPECT_EQ(std::string(q.prevFileName).size(), len);
    }
  }
}

TEST_F(DicuBackup, ResponseCarriesTheLow16Bits) {
  FakeSess f;
  ASSERT_EQ(dicuSendResponse(&f.sess, 0x14321), 0);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.last().code, 0x12000u);
  EXPECT_EQ(f.last().u16(12), 1u);
  EXPECT_EQ(f.last().u16(14), 0x4321u);
  EXPECT_EQ(f.last().bytes.size(), 32u);
}

}  // namespace
