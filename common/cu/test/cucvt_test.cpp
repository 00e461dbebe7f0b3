#include "common/cu/cucvt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cu/test/cufakesess.h"
#include "common/string/cvtcharset.h"

using cutest::bytes;
using cutest::FakeSess;

namespace {

std::string insert(FakeSess& fs, unsigned char kind, encode_t mode, const char* text) {
  char src[256];
  std::strcpy(src, text);
  unsigned char dest[256];
  unsigned short len = 0xBEEF;
  EXPECT_EQ(cuInsertVerb(kind, mode, src, dest, &len, fs.s()), 0);
  return std::string(reinterpret_cast<char*>(dest), len);
}

TEST(CuEncode, ModesOverTheText) {
  struct Case {
    encode_t mode;
    const char* in;
    std::string want;
  };
  const Case kCases[] = {
      {ENCODE_ALL, "a*b?", bytes({'a', 0x18, 'b', 0x19})},
      {ENCODE_ALL, "", ""},
      {ENCODE_NONE, "a*b?", "a*b?"},
      {ENCODE_SELECTIVE, "*", bytes({0x18})},
      {ENCODE_SELECTIVE, "/home/*", std::string("/home/") + char(0x18)},
      {ENCODE_SELECTIVE, "/a/*/", std::string("/a/") + char(0x18) + "/"},
      {ENCODE_SELECTIVE, "/home/a*", "/home/a*"},
      {ENCODE_SELECTIVE, "/a?b", "/a?b"},
      {ENCODE_SELECTIVE, "*/", "*/"},
      {ENCODE_SELECTIVE, "/*/x*", "/*/x*"},
  };
  FakeSess fs;
  for (const Case& c : kCases) EXPECT_EQ(insert(fs, 9, c.mode, c.in), c.want) << c.in << " " << c.mode;

  char text[] = "a*b?";
  cuEncodePattern(text);
  cuDecode(text);
  EXPECT_STREQ(text, "a*b?");
  wchar_t wide[] = L"/x/*/";
  cuSelectiveEncodePattern(wide, 5);
  EXPECT_EQ(wide[3], wchar_t(0x18));
}

// With an EBCDIC server the kinds of the server's set are translated, names
// (kinds 1, 2) and ASCII-class kinds are not; the markers never are.
TEST(CuInsert, KindsTranslatedForAnEbcdicServer) {
  struct Case {
    unsigned char serverCS;
    unsigned char kind;
    const char* in;
    std::string want;
  };
  const Case kCases[] = {
      {CS_EBCDIC, 0, "A*", bytes({0xC1, 0x18})},
      {CS_EBCDIC, 8, "ab", bytes({0x81, 0x82})},
      {CS_EBCDIC, 9, "N1", bytes({0xD5, 0xF1})},
      {CS_EBCDIC, 4, "a", bytes({0x81})},
      {CS_EBCDIC, 1, "/a", "/a"},
      {CS_EBCDIC, 2, "/b", "/b"},
      {CS_EBCDIC, 3, "d", "d"},
      {CS_EBCDIC, 11, "d", "d"},
      {CS_ASCII, 0, "A*", std::string("A") + char(0x18)},
      {CS_ASCII, 8, "ab", "ab"},
  };
  for (const Case& c : kCases) {
    FakeSess fs;
    fs.serverCS = c.serverCS;
    EXPECT_EQ(insert(fs, c.kind, ENCODE_ALL, c.in), c.want) << int(c.serverCS) << " kind " << int(c.kind);
  }
}

TEST(CuInsert, OwnerOnAnAsNodeSessionMatchesEveryOwner) {
  FakeSess fs;
  fs.asNodeActive = true;
  char owner[] = "alice";
  unsigned char dest[16];
  unsigned short len = 0;
  ASSERT_EQ(cuInsertVerb(8, ENCODE_NONE, owner, dest, &len, fs.s()), 0);
  EXPECT_STREQ(owner, "*");  // the caller's buffer too
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), len), "*");
  EXPECT_EQ(insert(fs, 8, ENCODE_NONE, "*"), "*");
  EXPECT_EQ(insert(fs, 9, ENCODE_NONE, "alice"), "alice");  // only the owner kind
  fs.asNodeActive = false;
  EXPECT_EQ(insert(fs, 8, ENCODE_NONE, "alice"), "alice");
}

TEST(CuExtract, BackToAsciiAndTerminated) {
  FakeSess fs;
  fs.serverCS = CS_EBCDIC;
  unsigned char wire[] = {0xC1, 0x18, 0x81};
  char dest[8];
  ASSERT_EQ(cuExtractVerb(0, dest, wire, 3, fs.s()), 0);
  EXPECT_EQ(std::string(dest), std::string("A") + char(0x18) + "a");
  unsigned char none[1] = {0x41};
  std::memset(dest, 'x', sizeof dest);
  ASSERT_EQ(cuExtractVerb(0, dest, none, 0, fs.s()), 0);
  EXPECT_STREQ(dest, "");
}

TEST(CvtCharSet, MarkersUntouchedAndUnknownPairsLeft) {
  for (unsigned b = 0; b < 256; ++b) {
    unsigned char x = static_cast<unsigned char>(b);
    cvtCharSet(CS_ASCII, CS_EBCDIC, &x, 1);
    EXPECT_EQ(x, (b == 0x18 || b == 0x19) ? b : asciitoebcdic[b]) << b;
    x = static_cast<unsigned char>(b);
    cvtCharSet(CS_EBCDIC, CS_ASCII, &x, 1);
    EXPECT_EQ(x, (b == 0x18 || b == 0x19) ? b : ebcdictoascii[b]) << b;
  }
  unsigned char text[] = "Ab";
  cvtCharSet(CS_ASCII, 0, text, 2);
  cvtCharSet(7, CS_ASCII, text, 2);
  cvtCharSet(CS_EBCDIC, CS_EBCDIC, text, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "Ab");
}

}  // namespace
