/*
 * Checks the conversion of text between caller strings and verb fields, and the name helpers
 * beside it. Most tests walk a table of cases: a FakeSess gets the character set, id type or
 * as-node flag that matters, a writable copy of the input goes through the call, and the resulting
 * bytes are compared. Inserting can turn wildcards into the markers 0x18 and 0x19, which the
 * character set translation passes over; extracting translates back and leaves the markers in
 * place. The upper-casing tests pin the locale, so the environment cannot change their result.
 */
#include "common/cu/cucvt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cu/test/cufakesess.h"
#include "common/filem/fmname.h"
#include "common/testsupport/localescope.h"
#include "common/testsupport/tracecapture.h"
#include "common/string/cvtcharset.h"

using cutest::bytes;
using cutest::FakeSess;

namespace {

// The text is copied into a writable buffer because cuInsertVerb may rewrite its source, as the
// owner rule does. It must fit in 256 bytes with its terminator. The length starts at 0xBEEF so
// that a call that never sets it cannot look right by chance.
std::string insert(FakeSess& fs, unsigned char kind, encode_t mode, const char* text) {
  char src[256];
  std::strcpy(src, text);
  unsigned char dest[256];
  unsigned short len = 0xBEEF;
  // EXPECT_EQ and not ASSERT_EQ, which can only be used in a function returning void.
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
  // Kind 9 has no owner rule and the fake's default set needs no translation here, so only the
  // encoding mode can change the bytes.
  for (const Case& c : kCases) EXPECT_EQ(insert(fs, 9, c.mode, c.in), c.want) << c.in << " " << c.mode;

  char text[] = "a*b?";
  // Both calls work in place: the text holds a, 0x18, b, 0x19 between them and must come back as
  // it was typed.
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
  // In "A*" the letter becomes 0xC1 but the star ends as 0x18, not as 0x5C, which is the EBCDIC
  // code of a plain star.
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
  // With this flag set, kind 8 sends "*" whatever owner was asked for, so "alice" shrinks to a
  // field of length 1. The owner is an array and not a string literal because the call overwrites
  // it.
  fs.asNodeActive = true;
  char owner[] = "alice";
  unsigned char dest[16];
  unsigned short len = 0;
  ASSERT_EQ(cuInsertVerb(8, ENCODE_NONE, owner, dest, &len, fs.s()), 0);
  EXPECT_STREQ(owner, "*");  // the caller's buffer too
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), len), "*");
  EXPECT_EQ(insert(fs, 8, ENCODE_NONE, "*"), "*");
  EXPECT_EQ(insert(fs, 9, ENCODE_NONE, "alice"), "alice");  // only the owner kind
  // The same session is used again, so the flag must be read at each call and not remembered from
  // an earlier one.
  fs.asNodeActive = false;
  EXPECT_EQ(insert(fs, 8, ENCODE_NONE, "alice"), "alice");
}

TEST(CuExtract, BackToAsciiAndTerminated) {
  FakeSess fs;
  fs.serverCS = CS_EBCDIC;
  unsigned char wire[] = {0xC1, 0x18, 0x81};
  char dest[8];
  // Three wire bytes need four in dest: the wire carries no terminator, and the extraction adds
  // it.
  ASSERT_EQ(cuExtractVerb(0, dest, wire, 3, fs.s()), 0);
  EXPECT_EQ(std::string(dest), std::string("A") + char(0x18) + "a");
  unsigned char none[1] = {0x41};
  // The x filling shows that the terminator is written even for a field of length zero. The source
  // byte 0x41 must not reach the result.
  std::memset(dest, 'x', sizeof dest);
  ASSERT_EQ(cuExtractVerb(0, dest, none, 0, fs.s()), 0);
  EXPECT_STREQ(dest, "");
}

// A zero byte inside an object's name would cut it and name another object:
// every form refuses such a name with 136. Other texts keep their old reading.
TEST(CuExtract, ObjectNamesHoldingAZeroByteAreRefused) {
  FakeSess fs;
  struct Case {
    unsigned char kind;
    const char* what;
    int want;
  };
  const Case kCases[] = {
      {CU_KIND_FS, "file space", RC_SESSION_FAILURE},
      {CU_KIND_HL, "path", RC_SESSION_FAILURE},
      {CU_KIND_LL, "name", RC_SESSION_FAILURE},
      {CU_KIND_OBJSET_FS, "object-set file space", RC_SESSION_FAILURE},
      {CU_KIND_NEW_HL, "new path", RC_SESSION_FAILURE},
      {CU_KIND_NEW_LL, "new name", RC_SESSION_FAILURE},
      {CU_KIND_ARCHDESC, "description", 0},
      {CU_KIND_OTHER, "other text", 0},
  };
  const unsigned char cut[] = {'/', 'a', 0, 'b'};
  const unsigned char whole[] = {'/', 'a', 'b'};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    unsigned char wire[sizeof cut];
    char dest[8];
    wchar_t wdest[8];
    std::memcpy(wire, cut, sizeof cut);
    // A refused name still leaves the part before the zero byte, "/a", in dest. A caller therefore
    // has to go by the return code, since the text alone looks like a good name.
    EXPECT_EQ(cuExtractVerb(c.kind, dest, wire, sizeof cut, fs.s()), c.want);
    EXPECT_STREQ(dest, "/a");
    // Every form gets a fresh copy of the bytes, so that a conversion done in place by one call
    // cannot change what the next one reads.
    std::memcpy(wire, cut, sizeof cut);
    EXPECT_EQ(cuExtractVerb(c.kind, dest, wire, sizeof cut, 0, CS_ASCII), c.want);
    std::memcpy(wire, cut, sizeof cut);
    EXPECT_EQ(cuExtractVerb(c.kind, wdest, wire, sizeof cut, fs.s()), c.want);
    std::memcpy(wire, cut, sizeof cut);
    EXPECT_EQ(cuExtractVerb(c.kind, wdest, wire, sizeof cut, 0, CS_ASCII), c.want);
    // The counter-check: without the zero byte the same kinds return 0 and give the whole name, so
    // the refusal comes from the byte and not from the kind.
    std::memcpy(wire, whole, sizeof whole);
    EXPECT_EQ(cuExtractVerb(c.kind, dest, wire, sizeof whole, fs.s()), 0);
    EXPECT_STREQ(dest, "/ab");
  }
}

TEST(CvtCharSet, MarkersUntouchedAndUnknownPairsLeft) {
  // The counter is wider than a byte because an unsigned char would wrap from 255 to 0 and the
  // loop would never end.
  for (unsigned b = 0; b < 256; ++b) {
    unsigned char x = static_cast<unsigned char>(b);
    cvtCharSet(CS_ASCII, CS_EBCDIC, &x, 1);
    EXPECT_EQ(x, (b == 0x18 || b == 0x19) ? b : asciitoebcdic[b]) << b;
    x = static_cast<unsigned char>(b);
    cvtCharSet(CS_EBCDIC, CS_ASCII, &x, 1);
    EXPECT_EQ(x, (b == 0x18 || b == 0x19) ? b : ebcdictoascii[b]) << b;
  }
  unsigned char text[] = "Ab";
  // A target set 0, a source set 7 and a conversion from a set to itself all leave the text
  // unchanged.
  cvtCharSet(CS_ASCII, 0, text, 2);
  cvtCharSet(7, CS_ASCII, text, 2);
  cvtCharSet(CS_EBCDIC, CS_EBCDIC, text, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "Ab");
}


// Kind 10 follows kind 9 for an administrator; names stay ASCII; the
// session-free form takes the set it is given.
TEST(ConversionCheck, FieldSets) {
  struct Case {
    unsigned char serverCS, idType, kind, want;
  };
  // The answer depends on the server's set, the id type and the kind together. On an EBCDIC server
  // kind 10 gives CS_ASCII for id type 0 and CS_EBCDIC for id type 1; on an ASCII server id type 1
  // still gives CS_ASCII.
  const Case kCases[] = {
      {CS_EBCDIC, 0, 10, CS_ASCII},  {CS_EBCDIC, 1, 10, CS_EBCDIC}, {CS_ASCII, 1, 10, CS_ASCII},
      {CS_EBCDIC, 1, 1, CS_ASCII},   {CS_EBCDIC, 0, 9, CS_EBCDIC},  {CS_EBCDIC, 0, 5, CS_ASCII},
      {CS_EBCDIC, 0, 24, CS_NONE},   {CS_EBCDIC, 0, 20, CS_EBCDIC}, {CS_EBCDIC, 0, 22, CS_ASCII},
  };
  for (const Case& c : kCases) {
    FakeSess fs;
    fs.serverCS = c.serverCS;
    fs.idType = c.idType;
    EXPECT_EQ(ConversionCheck(c.kind, fs.s()), c.want)
        << int(c.serverCS) << "/" << int(c.idType) << " kind " << int(c.kind);
  }
  // The second argument takes the place of the session's id type: kind 10 changes from CS_ASCII to
  // CS_EBCDIC when it goes from 0 to 1.
  EXPECT_EQ(ConversionCheck(10, 0, CS_EBCDIC), CS_ASCII);
  EXPECT_EQ(ConversionCheck(10, 1, CS_EBCDIC), CS_EBCDIC);
  EXPECT_EQ(ConversionCheck(0, 0, CS_EBCDIC), CS_EBCDIC);
  EXPECT_EQ(ConversionCheck(1, 0, CS_EBCDIC), CS_ASCII);
}

// The virtual server's forms: no owner rule, only full encoding, and the
// received verb is left as it came.
TEST(CuInsertSessionFree, EncodesOnlyInModeAllAndLeavesTheVerb) {
  struct Case {
    encode_t mode;
    const char* in;
    std::string want;
  };
  const Case kCases[] = {
      {ENCODE_ALL, "A*", bytes({0xC1, 0x18})},
      {ENCODE_SELECTIVE, "/*", bytes({0x61, 0x5C})},
      {ENCODE_NONE, "*", bytes({0x5C})},
  };
  for (const Case& c : kCases) {
    char src[16];
    std::strcpy(src, c.in);
    unsigned char dest[16];
    unsigned short len = 0;
    ASSERT_EQ(cuInsertVerb(8, c.mode, src, dest, &len, 0, CS_EBCDIC), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), len), c.want) << c.in;
  }
  unsigned char wire[] = {0xC1, 0x81};
  char dest[3];
  ASSERT_EQ(cuExtractVerb(0, dest, wire, 2, 0, CS_EBCDIC), 0);
  EXPECT_STREQ(dest, "Aa");
  // The translation has to be done in dest: the first wire byte is still the EBCDIC A, not 0x41.
  EXPECT_EQ(wire[0], 0xC1);
}

TEST(CuInsertWide, MultibyteOrEmptyWhenTheConversionFails) {
  FakeSess fs;
  fs.serverCS = CS_EBCDIC;
  unsigned char dest[64];
  unsigned short len = 0;
  wchar_t name[] = L"A*";
  ASSERT_EQ(cuInsertVerb(0, ENCODE_ALL, name, dest, &len, fs.s()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), len), bytes({0xC1, 0x18}));
  // A Unicode-capable kind (13) on a Unicode session needs UCS-2, which
  // this platform cannot make: the field stays empty. Kind 1 never travels
  // as UCS-2.
  wchar_t hl[] = L"/a";
  // The length is set to 7 beforehand so that the zero can only come from the call. The return
  // code is 0 as well, so an empty field is the only sign that the conversion failed.
  len = 7;
  ASSERT_EQ(cuInsertVerb(13, ENCODE_NONE, hl, dest, &len, fs.s(), 1), 0);
  EXPECT_EQ(len, 0);
  ASSERT_EQ(cuInsertVerb(1, ENCODE_NONE, hl, dest, &len, fs.s(), 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), len), "/a");
  // A character the locale cannot represent leaves the field empty too.
  testsupport::LocaleScope c("C");
  // The euro sign has no form in the "C" locale set just above. That locale stays in force to the
  // end of the test, which does no harm below because the remaining results are plain ASCII.
  wchar_t odd[] = {0x20AC, 0};
  len = 7;
  ASSERT_EQ(cuInsertVerb(9, ENCODE_NONE, odd, dest, &len, 0, CS_ASCII), 0);
  EXPECT_EQ(len, 0);

  wchar_t out[8] = L"keep";
  unsigned char wire[] = {0xC1, 0x81};
  ASSERT_EQ(cuExtractVerb(0, out, wire, 2, fs.s()), 0);
  EXPECT_EQ(std::wstring(out), L"Aa");
  // A field of length zero empties the result, so the earlier "Aa" must be gone.
  ASSERT_EQ(cuExtractVerb(0, out, wire, 0, fs.s()), 0);
  EXPECT_EQ(std::wstring(out), L"");
  std::wcscpy(out, L"keep");
  unsigned char tagged[] = {0, 'a', 0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE};
  // Unlike the empty field above, this Unicode field leaves the caller's buffer as it was and
  // still returns 0. A caller that needs to notice this has to prepare the buffer first.
  ASSERT_EQ(cuExtractVerb(13, out, tagged, sizeof tagged, fs.s(), 1), 0);
  EXPECT_EQ(std::wstring(out), L"keep");
}

TEST(CuSlashHack, DelimiterMovesBetweenTheNames) {
  struct Case {
    const char* hl;
    const char* ll;
    cliType_t type;
    const char* wantHl;
    const char* wantLl;
  };
  // On insertion the delimiter leaves the low-level name and ends the high-level one, which gains
  // it only if it has none: "/" stays "/" for the backup client. For ctCLAPI it is added
  // regardless, giving "//".
  const Case kInsert[] = {
      {"/", "/x", ctCLBackup, "/", "x"},
      {"/", "/x", ctCLAPI, "//", "x"},
      {"/usr/lib", "/libc.so", ctCLBackup, "/usr/lib/", "libc.so"},
      {"", "/f", ctCLBackup, "/", "f"},
      {"/usr", "f", ctCLBackup, "/usr/", "f"},  // no leading delimiter: kept
      {"/usr", "", ctCLBackup, "/usr", ""},     // empty low-level name: nothing moves
  };
  for (const Case& c : kInsert) {
    char hl[32];
    std::strcpy(hl, c.hl);
    char llBuf[32];
    std::strcpy(llBuf, c.ll);
    // The low-level name is passed by the address of its pointer, because dropping the leading
    // delimiter steps the pointer forward. The high-level name grows in its own buffer, which
    // needs room for one more character.
    char* ll = llBuf;
    cuInsertSlashHack(hl, &ll, '/', c.type);
    EXPECT_STREQ(hl, c.wantHl) << c.hl << " " << c.ll;
    EXPECT_STREQ(ll, c.wantLl) << c.hl << " " << c.ll;
  }
  char* none = nullptr;
  char hl0[4] = "/a";
  // A null low-level name, or no pointer to one, leaves the high-level name alone.
  cuInsertSlashHack(hl0, &none, '/', ctCLBackup);
  cuInsertSlashHack(hl0, nullptr, '/', ctCLBackup);
  EXPECT_STREQ(hl0, "/a");

  // Extraction moves the delimiter back. If the low-level name already has one, the backup client
  // does not double it, while ctCLAPI gives "//f". A high-level name without a delimiter, such as
  // "", changes nothing.
  const Case kExtract[] = {
      {"/usr/", "f", ctCLBackup, "/usr", "/f"},
      {"/usr/", "/f", ctCLBackup, "/usr", "/f"},
      {"/usr/", "/f", ctCLAPI, "/usr", "//f"},
      {"/", "x", ctCLBackup, "", "/x"},
      {"", "x", ctCLBackup, "", "x"},
  };
  for (const Case& c : kExtract) {
    char hl[32];
    std::strcpy(hl, c.hl);
    char ll[32];
    std::strcpy(ll, c.ll);
    cuExtractSlashHack(hl, ll, '/', c.type);
    EXPECT_STREQ(hl, c.wantHl) << c.hl << " " << c.ll;
    EXPECT_STREQ(ll, c.wantLl) << c.hl << " " << c.ll;
  }
}

TEST(CheckLengthPath, LimitsOfBothNames) {
  struct Case {
    size_t hl, ll;
    int unicode, want;
  };
  // Both limits are inclusive and stand alone: 8192 and 512 pass together, while 8193 fails beside
  // a name of one character.
  const Case kCases[] = {
      {8192, 512, 0, 0},
      {8193, 1, 0, RC_FILE_NAME_TOO_LONG},
      {1, 513, 0, RC_FILE_NAME_TOO_LONG},
      {8193, 513, 1, 0},  // Unicode names cannot be measured here and pass
  };
  for (const Case& c : kCases) {
    testsupport::TraceCapture cap;
    std::string hl(c.hl, 'h'), ll(c.ll, 'l');
    EXPECT_EQ(checkLengthPath(hl.c_str(), ll.c_str(), c.unicode), c.want) << c.hl << "/" << c.ll;
    // A refusal is logged exactly once and a pass not at all; the capture is made anew for each
    // case, so the counts do not add up.
    EXPECT_EQ(cap.logCount(), c.want ? 1u : 0u) << c.hl << "/" << c.ll;
  }
}

TEST(CuUpper, OnlyForCaseInsensitiveFileSystemsOutsideTheInterfaceLibrary) {
  testsupport::LocaleScope c("C");
  fileSpec_t insensitive{};
  insensitive.bIsFSCaseSensitive = 0;
  fileSpec_t sensitive{};
  sensitive.bIsFSCaseSensitive = 1;
  struct Case {
    cliType_t type;
    fileSpec_t* spec;
    const char* want;
  };
  // All conditions must hold at once: a client type other than ctCLAPI, a file specification, and
  // a case-insensitive one. A null specification leaves the name as it is.
  const Case kCases[] = {
      {ctCLBackup, &insensitive, "/DIR1/F-X.TXT"},
      {ctCLAPI, &insensitive, "/dir1/f-x.txt"},
      {ctCLBackup, &sensitive, "/dir1/f-x.txt"},
      {ctCLBackup, nullptr, "/dir1/f-x.txt"},
  };
  for (const Case& k : kCases) {
    char name[] = "/dir1/f-x.txt";
    EXPECT_STREQ(cuUpper(name, k.type, k.spec), k.want);
  }
  char vs[] = "node1a";
  // This form takes no file specification and converts unconditionally; null is handed back as
  // null.
  EXPECT_STREQ(vscuUpper(vs), "NODE1A");
  EXPECT_EQ(vscuUpper(nullptr), nullptr);
}

TEST(CuUpper, MultibyteCharactersAreLeftWhole) {
  testsupport::LocaleScope utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no UTF-8 locale";
  // e, e-acute (two bytes), a euro sign (three bytes), z.
  char name[] = "e\xc3\xa9\xe2\x82\xacz";
  // Only the single-byte letters may change. The e-acute keeps its bytes although a capital form
  // exists, because the conversion must not touch parts of a longer character.
  vscuUpper(name);
  EXPECT_STREQ(name, "E\xc3\xa9\xe2\x82\xacZ");
}

TEST(TestAndUpperCase, OnlyWhereLowerCasingGivesItBack) {
  testsupport::LocaleScope c("C");
  struct Case {
    char in, want;
  };
  const Case kCases[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'7', '7'}, {'/', '/'}, {'\x18', '\x18'}};
  for (const Case& k : kCases) {
    char ch = k.in;
    // The character is changed in place and the same pointer comes back, also when nothing
    // changes, as for the marker 0x18.
    EXPECT_EQ(testAndUpperCase(&ch), &ch);
    EXPECT_EQ(ch, k.want) << k.in;
  }
}

TEST(CuObjTypeName, NamesAndUnknown) {
  struct Case {
    unsigned char type;
    const char* want;
  };
  const Case kCases[] = {{1, "FILE"},      {2, "DIRECTORY"},       {3, "UNKNOWN"},
                         {19, "UNKNOWN"},  {0, "UNKNOWN"},         {254, "WILDCARD"},
                         {255, "QRY FILES+DIRS"}, {15, "IMAGE VOL EXTENTS"}, {253, "UNKNOWN"}};
  for (const Case& c : kCases) {
    char buf[32];
    EXPECT_STREQ(cuObjTypeName(buf, c.type), c.want) << int(c.type);
  }
}

TEST(CuSessionHelpers, ClientTypeAndNoFurtherConversion) {
  FakeSess fs;
  // ctCLAPI differs from the fake's default, so a fixed answer of ctCLBackup would fail.
  fs.clientType = ctCLAPI;
  EXPECT_EQ(cuGetClientType(fs.s()), ctCLAPI);
  EXPECT_EQ(cuNeedObjNameCharConvert(fs.s()), 0);
}

}  // namespace
