/*
 * Checks helpers for paths, comparisons, code conversion, letter case and quoting, mostly with
 * tables. Many of them edit the caller's buffer in place, so the rows are first copied into a
 * writable array with room to spare. UpperCase and MixCase work as a pair: the first folds a name
 * and records its letter case in a bit map with a length, and the second needs that map and length
 * to restore the name.
 */
#include "common/string/strutils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

namespace {

TEST(StrCompressPathName, Cases) {
  struct Case {
    const char* in;
    unsigned short max;
    const char* want;
  };
  // At max 22 the cut can keep foo, which gives 20 characters. At max 20 that result would reach
  // the limit instead of staying below it, so only bar.txt is kept, 16 characters in all.
  const Case kCases[] = {
      {"/usr/local/lib/foo/bar.txt", 20, "/usr/.../bar.txt"},
      {"/usr/local/lib/foo/bar.txt", 22, "/usr/.../foo/bar.txt"},  // cut moves left while below max
      {"/usr/local/lib/foo/bar.txt", 26, "/usr/local/lib/foo/bar.txt"},  // fits
      {"/usr/local/lib/foo/bar.txt", 100, "/usr/local/lib/foo/bar.txt"},
      // Only the cut at the last '/' and it is still too long: taken anyway.
      {"/usr/local/averyverylongfilename.txt", 10, "/usr/.../averyverylongfilename.txt"},
      // No second '/': nothing to cut.
      {"/averyveryverylongname", 5, "/averyveryverylongname"},
      {"/usr/averyveryverylongname", 5, "/usr/averyveryverylongname"},
      {"nodelimiteratall", 3, "nodelimiteratall"},
      // A relative path keeps its head up to its first '/'.
      {"home/user/docs/file.txt", 15, "home/.../file.txt"},
      // "..." would replace fewer than four bytes: the path would grow.
      {"/usr/ab/longfilename", 5, "/usr/ab/longfilename"},
      {"/usr/abc/longfilename", 5, "/usr/abc/longfilename"},
      {"/usr/abcd/longfilename", 5, "/usr/.../longfilename"},
  };
  for (const Case& c : kCases) {
    char buf[128];
    strcpy(buf, c.in);
    strCompressPathName(buf, c.max);
    EXPECT_STREQ(buf, c.want) << c.in << " max " << c.max;
  }
  strCompressPathName(nullptr, 3);  // no crash
}

TEST(StrStripTrailingSpaces, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"abc  \t\n", "abc"}, {"   ", ""}, {"", ""}, {"a b ", "a b"}, {"  lead", "  lead"},
  };
  for (const Case& c : kCases) {
    char buf[32];
    strcpy(buf, c.in);
    strStripTrailingSpaces(buf);
    EXPECT_STREQ(buf, c.want) << '"' << c.in << '"';
  }
  strStripTrailingSpaces(nullptr);
}

TEST(StrCheckRoot, Cases) {
  // The function takes char pointers that are not const, so the texts are arrays and not literals.
  char slash[] = "/", home[] = "/home", etcAbs[] = "/etc", etcRel[] = "etc", empty[] = "";
  struct Case {
    char* fs;
    char* path;
    const char* want;
  };
  // A "/" before "/etc" would double the slash, so it becomes the empty text; before "etc" it is
  // needed and stays. A root such as "/home" is kept whatever the path is.
  const Case kCases[] = {
      {nullptr, etcAbs, ""},   {slash, etcAbs, ""},      {slash, etcRel, "/"},
      {slash, empty, ""},      {slash, nullptr, ""},     {home, etcAbs, "/home"},
      {home, etcRel, "/home"}, {home, nullptr, "/home"},
  };
  for (const Case& c : kCases)
    EXPECT_STREQ(strCheckRoot(c.fs, c.path), c.want)
        << (c.fs ? c.fs : "null") << " + " << (c.path ? c.path : "null");
  EXPECT_EQ(strCheckRoot(home, etcAbs), home);  // the caller's own text
}

TEST(StrStrCmpFS, ComparesAndOrdersNulls) {
  char a[] = "/home", b[] = "/HOME", c[] = "/home";
  wchar_t w[] = L"/home";
  EXPECT_EQ(strStrCmpFS(a, c), 0);
  EXPECT_NE(strStrCmpFS(a, b), 0);
  EXPECT_EQ(strStrCmpFS(a, w), 0);
  EXPECT_NE(strStrCmpFS(b, w), 0);
  // A third argument of 1 compares exactly, as the call without it does; 0 and 2 both ignore case.
  EXPECT_NE(strStrCmpFS(a, b, 1), 0);
  EXPECT_EQ(strStrCmpFS(a, b, 0), 0);
  EXPECT_EQ(strStrCmpFS(a, b, 2), 0);
  // The casts pick the char or the wchar_t overload; a bare nullptr in second place would be
  // ambiguous.
  EXPECT_EQ(strStrCmpFS(nullptr, static_cast<char*>(nullptr)), 0);
  // Null equals null and sorts before any text, in both overloads and also when case is ignored.
  EXPECT_LT(strStrCmpFS(nullptr, a), 0);
  EXPECT_LT(strStrCmpFS(nullptr, w), 0);
  EXPECT_GT(strStrCmpFS(a, static_cast<char*>(nullptr)), 0);
  EXPECT_GT(strStrCmpFS(a, static_cast<wchar_t*>(nullptr)), 0);
  EXPECT_LT(strStrCmpFS(nullptr, b, 0), 0);

  // The trace lines name null arguments without touching them.
  TR_MAC_DETAIL = TR_FS = 1;
  EXPECT_LT(strStrCmpFS(nullptr, w), 0);
  EXPECT_GT(strStrCmpFS(a, static_cast<char*>(nullptr)), 0);
  EXPECT_LT(strStrnCmpFS(nullptr, a, 3), 0);
  // The flags are global, so later tests in the same process would trace as well if they stayed
  // on.
  TR_MAC_DETAIL = TR_FS = 0;
}

TEST(StrStrnCmpFS, FirstNBytesAgainstWholeText) {
  // Only the first text is cut to n bytes. strncmp would cut both and call "abcdef" and "abcd"
  // equal at 3.
  char abcdef[] = "abcdef", abc[] = "abc", abcd[] = "abcd", abd[] = "abd", ab[] = "ab";
  EXPECT_EQ(strStrnCmpFS(abcdef, abc, 3), 0);
  EXPECT_LT(strStrnCmpFS(abcdef, abcd, 3), 0);  // "abc" sorts before "abcd"
  EXPECT_GT(strStrnCmpFS(abd, abc, 3), 0);
  EXPECT_EQ(strStrnCmpFS(ab, ab, 10), 0);  // n beyond the text
  EXPECT_GT(strStrnCmpFS(abc, ab, 3), 0);
  EXPECT_EQ(strStrnCmpFS(abc, nullptr, 3), 1);
  // Far beyond any former copy buffer: compared in place.
  std::string longA(6000, 'x'), longB(5000, 'x');
  EXPECT_EQ(strStrnCmpFS(longA.data(), longB.data(), 5000), 0);
  // Byte 5001 of the first text now counts, while the second has ended, so the first sorts after
  // it.
  EXPECT_GT(strStrnCmpFS(longA.data(), longB.data(), 5001), 0);
}

TEST(StrUcs, LocalToUcsAndBack) {
  char text[] = "AbC";
  char ucs[8];
  unsigned len = 99;
  // A length of 0 means up to the terminator: three characters become six bytes.
  ASSERT_EQ(strLocalToUcs(text, 0, ucs, sizeof ucs, &len), RC_OK);
  ASSERT_EQ(len, 6u);
  // Each unit has its high byte first, so A is 00 41. The explicit length of 6 is needed because a
  // C string would end at the first byte.
  EXPECT_EQ(std::string(ucs, 6), std::string("\0A\0b\0C", 6));

  char back[8];
  unsigned n = 99;
  ASSERT_EQ(strUcsToLocal(ucs, len, back, sizeof back, &n), RC_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(back, "AbC");

  // Only whole units that fit are written.
  char small[5] = {'#', '#', '#', '#', '#'};
  // Three bytes hold one unit of two. The odd byte keeps its '#', and len still tells how much was
  // converted before the error.
  EXPECT_EQ(strLocalToUcs(text, 3, small, 3, &len), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(small[2], '#');

  char tiny[3];
  // The narrow side also needs its terminator, so three bytes take "Ab" out of "AbC".
  EXPECT_EQ(strUcsToLocal(ucs, 6, tiny, sizeof tiny, &n), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(tiny, "Ab");

  EXPECT_EQ(strLocalToUcs(nullptr, 0, ucs, 8, &len), RC_INVALID_PARM);
  EXPECT_EQ(strLocalToUcs(text, 0, ucs, 8, nullptr), RC_INVALID_PARM);
  // With a size of 0 not even the terminator would fit.
  EXPECT_EQ(strUcsToLocal(ucs, 6, back, 0, &n), RC_INVALID_PARM);
  EXPECT_EQ(strUcsToLocal(ucs, 6, nullptr, 8, &n), RC_INVALID_PARM);
}

TEST(StrConvertChar, FirstNCharacters) {
  char a[] = "a/b/c/d";
  // The 4 counts characters looked at, not replacements: "a/b/" is changed, and the slash at index
  // 5 stays.
  strConvertChar(a, '/', '\\', 4);
  EXPECT_STREQ(a, "a\\b\\c/d");
  char b[] = "a/b";
  strConvertChar(b, '/', '_', 100);  // stops at the end of the text
  EXPECT_STREQ(b, "a_b");
  char c[] = "a/b";
  strConvertChar(c, '/', '/', 3);
  EXPECT_STREQ(c, "a/b");
  strConvertChar(nullptr, 'a', 'b', 3);
}

// A name, its folded form and the map that UpperCase has to write for it. Letters take bits from
// bit 2 of the first byte upwards, with 1 for lower case, and the mode sits below them. ReadMe
// gives 0x01 + 0x08 + 0x10 + 0x20 + 0x80 = 0xB9.
struct CaseMapCase {
  const char* name;
  const char* upper;
  unsigned char mode;
  int len;
  unsigned char map0;  // whole first byte, mode included
};

TEST(CaseBitMap, UpperCaseAndMixCaseRoundTrip) {
  const CaseMapCase kCases[] = {
      {"README", "README", CASE_ALL_UPPER, 1, 0x00},
      // letters R e a d M e: bits 2..7; e, a, d, e were lower case.
      {"ReadMe", "README", CASE_MIXED, 1, 0x01 | 0x08 | 0x10 | 0x20 | 0x80},
      {"123.-", "123.-", CASE_MIXED, 1, 0x01},  // no letters at all
      {"", "", CASE_MIXED, 1, 0x01},
  };
  for (const CaseMapCase& c : kCases) {
    char name[64];
    strcpy(name, c.name);
    unsigned char map[8];
    memset(map, 0xAA, sizeof map);
    int len = -1;
    UpperCase(name, map, &len, 0);
    EXPECT_STREQ(name, c.upper) << c.name;
    EXPECT_EQ(map[0] & CASE_MODE_MASK, c.mode) << c.name;
    EXPECT_EQ(len, c.len) << c.name;
    EXPECT_EQ(map[0], c.map0) << c.name;
    EXPECT_EQ(map[1], 0xAA) << c.name;  // nothing written behind the map
    MixCase(name, map, static_cast<unsigned char>(len), 0);
    EXPECT_STREQ(name, c.name);
  }
}

TEST(CaseBitMap, AllLowerRestoresThroughEitherPath) {
  for (int byteWise : {0, 1}) {
    char name[] = "readme.txt";
    unsigned char map[4] = {};
    int len = 0;
    UpperCase(name, map, &len, 1);
    EXPECT_STREQ(name, "README.TXT");
    EXPECT_EQ(map[0] & CASE_MODE_MASK, CASE_ALL_LOWER);
    // Nine letters are more than the six that fit into byte 0, but the all-lower mode says
    // everything, so no further byte is used.
    EXPECT_EQ(len, 1);
    MixCase(name, map, 1, byteWise);
    EXPECT_STREQ(name, "readme.txt") << byteWise;
  }
}

TEST(CaseBitMap, BitsSpillIntoFollowingBytes) {
  // Ten letters: a-f in bits 2..7 of byte 0, G h i j in bits 0..3 of byte 1.
  char name[] = "abc.defGhij";
  unsigned char map[4];
  memset(map, 0xAA, sizeof map);
  int len = 0;
  UpperCase(name, map, &len, 0);
  EXPECT_STREQ(name, "ABC.DEFGHIJ");
  EXPECT_EQ(len, 2);
  // Mode 0x01 and six lower-case letters, 0xFC, make 0xFD. In the next byte G leaves bit 0 clear
  // and h, i, j set bits 1 to 3, which makes 0x0E. The dot takes no bit.
  EXPECT_EQ(map[0], 0xFD);
  EXPECT_EQ(map[1], 0x0E);
  EXPECT_EQ(map[2], 0xAA);
  MixCase(name, map, 2, 0);
  EXPECT_STREQ(name, "abc.defGhij");

  // Six letters fill byte 0 exactly: the map stays one byte long.
  char six[] = "aBcdef";
  memset(map, 0xAA, sizeof map);
  UpperCase(six, map, &len, 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(map[1], 0xAA);
  MixCase(six, map, 1, 0);
  EXPECT_STREQ(six, "aBcdef");
}

TEST(CaseBitMap, MultibyteCharactersTakeNoBit) {
  const char* old = setlocale(LC_CTYPE, nullptr);
  std::string saved = old ? old : "C";
  if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  char name[] = "a\xC3\xA4Z";  // a, a-umlaut (two bytes), Z
  unsigned char map[4] = {};
  int len = 0;
  UpperCase(name, map, &len, 0);
  EXPECT_STREQ(name, "A\xC3\xA4Z");  // the two-byte character is stepped over
  EXPECT_EQ(map[0], 0x01 | 0x04);    // mixed; only a's bit
  EXPECT_EQ(len, 1);
  MixCase(name, map, 1, 0);
  EXPECT_STREQ(name, "a\xC3\xA4Z");
  // The checks above use EXPECT, which carries on after a failure, so the locale is put back even
  // then.
  setlocale(LC_CTYPE, saved.c_str());
}

TEST(CaseBitMap, NullArgumentsDoNothing) {
  int len = 7;
  unsigned char map[2] = {};
  UpperCase(nullptr, map, &len, 0);
  // A null name still resets the length, so the old 7 cannot pass for the size of a map.
  EXPECT_EQ(len, 0);
  char name[] = "Ab";
  UpperCase(name, nullptr, &len, 0);
  EXPECT_STREQ(name, "Ab");
  MixCase(nullptr, map, 1, 0);
  MixCase(name, nullptr, 1, 0);
  EXPECT_STREQ(name, "Ab");
}

TEST(InQuotes, Cases) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"a b", "\"a b\""}, {"a\tb", "\"a\tb\""},   {"ab", "ab"}, {"\"a b\"", "\"a b\""},
      {"", ""},           {"\"a b", "\"\"a b\""},
  };
  for (const Case& c : kCases) {
    char buf[32];
    strcpy(buf, c.in);
    // The text grows by two characters in place, so the buffer needs that much spare room. Text
    // quoted at both ends is left alone, but a lone opening quote does not count as quoted and
    // gets a pair around it.
    InQuotes(buf);
    EXPECT_STREQ(buf, c.want) << c.in;
  }
  wchar_t w[16] = L"x y";
  InQuotes(w);
  EXPECT_STREQ(w, L"\"x y\"");
  wchar_t w2[16] = L"xy";
  InQuotes(w2);
  EXPECT_STREQ(w2, L"xy");
  InQuotes(static_cast<char*>(nullptr));
}

}  // namespace

TEST(StrEscapeControls, ControlBytesAreWrittenOutTheRestKept) {
  // A control byte becomes a backslash and three octal digits: escape is 033, delete 177 and
  // newline 012.
  EXPECT_EQ(strEscapeControls("a\033[2Jb\x7f\n\x01"), "a\\033[2Jb\\177\\012\\001");
  // Bytes from 0x80 up pass through, so multibyte text stays readable, and a backslash is not
  // doubled.
  EXPECT_EQ(strEscapeControls("\x80\xff ~\\"), "\x80\xff ~\\");
  EXPECT_EQ(strEscapeControls(nullptr), "");
}
