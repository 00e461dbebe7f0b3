// diIdentifyResp over a stand-in server session, with the agent data file
// beside a temporary working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/com/session.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/unicode.h"
#include "diagent/dicu/dicuopt.h"
#include "diagent/dicu/dicusignon.h"
#include "diagent/test/diclient.h"

namespace {

unsigned char gBuf[4096];
std::string gSent;
char gName[] = "SRV1", gType[] = "UNIX", gNode[] = "NODEA", gOwner[] = "alice", gAddr[] = "srvhost";
int gBit33 = 0;

unsigned char* bufferOf(Sess_o*) { return gBuf; }
// The total length is the big-endian 32-bit number in bytes 8 to 11 of the verb, and that many
// bytes are copied. The copy matters because the verb is built in gBuf, which the next response
// overwrites.
int sendVerb(Sess_o*, unsigned char* v) {
  gSent.assign(reinterpret_cast<char*>(v), v[8] << 24 | v[9] << 16 | v[10] << 8 | v[11]);
  return 0;
}
char* stringOf(Sess_o*, unsigned char id) {
  switch (id) {
    case SESS_SERVER_NAME: return gName;
    case SESS_SERVER_TYPE: return gType;
    case SESS_NODE_NAME:
    case SESS_OWN_NODE_NAME: return gNode;
    case SESS_OWNER: return gOwner;
    case SESS_SERVER_ADDRESS: return gAddr;
    default: return nullptr;
  }
}
unsigned char uint8Of(Sess_o*, unsigned char id) { return id == SESS_SERVER_CHARSET ? 21 : 0; }
int boolOf(Sess_o*, unsigned char) { return 0; }
nfDate dateOf(Sess_o*, unsigned char) { return nfDate{}; }
void levelOf(Sess_o*, unsigned short* v, unsigned short* r, unsigned short* l, unsigned short* s) {
  *v = 5;
  *r = 4;
  *l = 3;
  *s = 2;
}
// Bit 33 is the one server function a test can switch through gBit33; all other bits read as
// absent.
int funcMapHas(Sess_o*, unsigned bit) { return bit == 33 ? gBit33 : 0; }

class IdentifyResp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  void SetUp() override {
    ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
    // The tests run one level below dir, so what the agent keeps beside its working directory
    // still lands inside the temporary tree.
    const std::string work = dir.path() + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(chdir(work.c_str()), 0);
    s.sessGetBufferP = bufferOf;
    s.sessSendVerb = sendVerb;
    s.sessGetString = stringOf;
    s.sessGetUint8 = uint8Of;
    s.sessGetBool = boolOf;
    s.sessGetDate = dateOf;
    s.sessGetServerLevel = levelOf;
    s.sessGetSALevel = levelOf;
    s.sessTestFuncMap = funcMapHas;
    // gBit33 is a global that outlives the fixture, so a test that set it must not affect the next
    // one.
    gBit33 = 0;
  }
  // Runs before the fixture's members are destroyed, so the process has left the work directory by
  // the time dir goes away.
  void TearDown() override { ASSERT_EQ(chdir(oldCwd), 0); }
  ditest::Received sendResp(int rc) {
    EXPECT_EQ(dicuSendIdentifyResp(&s, &s, rc), 0);
    ditest::Received r;
    r.bytes = gSent;
    r.code = r.u32(4);
    return r;
  }
  testsupport::TempDir dir;
  char oldCwd[4096];
  Sess_o s{};
};

TEST_F(IdentifyResp, FixedValuesAndTexts) {
  ditest::Received r = sendResp(0);
  EXPECT_EQ(r.code, 0x10500u);
  // Text descriptors are a 16-bit offset followed by a 16-bit byte length, and the offset counts
  // from here. Offset 0 in the descriptor at 22 therefore means byte 189 of the verb.
  const unsigned var = 189;
  EXPECT_EQ(r.u16(22), 0u);  // the first text starts the variable area
  EXPECT_EQ(r.ucs(22, var), "SRV1");
  EXPECT_EQ(r.ucs(26, var), "UNIX");
  EXPECT_EQ(r.ucs(38, var), "SUN SOLARIS");
  EXPECT_EQ(r.ucs(104, var), "alice");
  EXPECT_EQ(r.ucs(108, var), "NODEA");
  EXPECT_EQ(r.u16(30), 5u);
  EXPECT_EQ(r.u16(36), 2u);
  const unsigned maxima[] = {1023, 256, 1023, 1023};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(r.u32(42 + 4 * i), maxima[i]);
  // The explicit length of 8 keeps the three trailing zero bytes, which a plain C string would
  // lose.
  EXPECT_EQ(r.bytes.substr(58, 8), std::string("//.\\\x01\x00\x00\x00", 8));
  // Bit 0 is the most significant bit of the byte, hence 0x80. Bit 4 is then 0x08, and both
  // together make the 0x88 expected at the end of this test.
  EXPECT_EQ(r.u8(66), 0x80u);  // agent capability bit 0 alone: no plug-ins
  for (unsigned i = 67; i < 82; ++i) EXPECT_EQ(r.u8(i), 0u) << i;
  EXPECT_EQ(r.bytes.substr(98, 2), "*?");
  EXPECT_EQ(r.u16(100), 21u);
  EXPECT_EQ(r.u8(155), 38u);
  EXPECT_EQ(r.u8(156), 0u);
  EXPECT_EQ(r.u8(169), 1u);  // the prompt is offered
  gBit33 = 1;
  EXPECT_EQ(sendResp(0).u8(66), 0x88u);  // bit 4 follows the server's bit 33
}

// The flag is looked up for each response: after the second write the same session gets the other
// answer with no restart. "TRUE" suppresses the prompt, while "no" brings it back.
TEST_F(IdentifyResp, TheStoredSuppressFlagWithdrawsThePrompt) {
  ASSERT_EQ(dicuWriteOption(&s, DICU_OPT_SUPPRESS_PROMPT, "", "TRUE"), 0);
  EXPECT_EQ(sendResp(0).u8(169), 0u);
  ASSERT_EQ(dicuWriteOption(&s, DICU_OPT_SUPPRESS_PROMPT, "", "no"), 0);
  EXPECT_EQ(sendResp(0).u8(169), 1u);
}

TEST(LastBackup, FromTheReportPagesFirstLine) {
  testsupport::TempDir dir;
  struct Case {
    std::string text;
    unsigned year, mon, day, hour, min, sec, files;
  };
  // Numbers missing from the end of the line count as zero: the second page gives only year and
  // month, so day, time and file count are 0. A page without the leading comment gives zero
  // throughout.
  const Case cases[] = {
      {"<!-- 2007 3 14 15 9 26 42 -->\n<html>", 2007, 3, 14, 15, 9, 26, 42},
      {"<!-- 2010 12 -->\n", 2010, 12, 0, 0, 0, 0, 0},
      {"<html>\n", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string page = dir.write("rvqreport.html", c.text);
    nfDate d;
    // Starts at a value no case expects, so a reader that leaves the count alone is noticed.
    unsigned files = 9;
    dicuReadLastBackup(page.c_str(), &d, &files);
    // The year is stored as two bytes, high byte first: 2007 is 7 and 215, since 7 * 256 + 215 =
    // 2007.
    EXPECT_EQ(unsigned(d.year[0] << 8 | d.year[1]), c.year) << c.text;
    EXPECT_EQ(d.mon, c.mon);
    EXPECT_EQ(d.day, c.day);
    EXPECT_EQ(d.hour, c.hour);
    EXPECT_EQ(d.min, c.min);
    EXPECT_EQ(d.sec, c.sec);
    EXPECT_EQ(files, c.files);
  }
  nfDate d;
  unsigned files = 9;
  dicuReadLastBackup(dir.file("none.html").c_str(), &d, &files);
  EXPECT_EQ(files, 0u);
}

}  // namespace
