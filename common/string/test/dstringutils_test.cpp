#include "common/string/dstringutils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwctype>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"

namespace {

// Every test runs in a UTF-8 locale: é is C3 A9, € is E2 82 AC, 0xFF is invalid.
class DStringUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  }
  void TearDown() override { setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

void freeText(void* p) { rvqFree(p, "dstringutils_test.cpp", __LINE__); }

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

std::string repeat(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Pairs of the same text in both widths.
struct Text {
  const char* c;
  const wchar_t* w;
};
const Text kTexts[] = {
    {"", L""},
    {"abc", L"abc"},
    {"h\xC3\xA9llo \xE2\x82\xAC", L"h\u00e9llo \u20ac"},
};

TEST_F(DStringUtilsTest, Lengths) {
  EXPECT_EQ(StrLen(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(StrLen(static_cast<const wchar_t*>(nullptr)), 0u);
  struct Case {
    const char* in;
    size_t bytes;
    size_t chars;
  };
  const Case kCases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"\xC3\xA9\xE2\x82\xAC", 5, 2},
      {"a\xFF"
       "b",
       3, 3},               // an invalid byte counts as one character
      {"a\xE2\x82", 3, 3},  // so does each byte of a cut-off sequence
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(StrLen(c.in), c.bytes) << c.in;
    EXPECT_EQ(StrLenInByte(c.in), c.bytes) << c.in;
    EXPECT_EQ(StrLenInChar(c.in), c.chars) << c.in;
  }
  EXPECT_EQ(StrLenInByte(L"h\u00e9!"), 3 * sizeof(wchar_t));
  EXPECT_EQ(StrLenInByte(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(StrLenInChar(static_cast<const wchar_t*>(nullptr)), 0u);
  EXPECT_EQ(StrLenInChar(L"h\u00e9!"), 3u);
}

TEST_F(DStringUtilsTest, CopyFormsAgree) {
  for (const Text& t : kTexts) {
    wchar_t w[64];
    char c[64];
    EXPECT_EQ(StrCpy(w, t.c), w);
    EXPECT_STREQ(w, t.w) << t.c;
    EXPECT_EQ(StrCpy(c, t.w), c);
    EXPECT_STREQ(c, t.c);
    EXPECT_STREQ(StrCpy(w, t.w), t.w);
    EXPECT_STREQ(StrCpy(c, t.c), t.c);
  }
  char c[4] = "xy";
  EXPECT_EQ(StrCpy(c, static_cast<const char*>(nullptr)), nullptr);
  EXPECT_STREQ(c, "xy");
}

TEST_F(DStringUtilsTest, CopyOfInvalidNarrowTextStoresErrorText) {
  struct Case {
    const char* in;
    const wchar_t* want;
  };
  const Case kCases[] = {
      {"ab\xFF", L"Con"},
      {"\xFF", L"C"},
      {"\xC3", L"C"},  // cut-off sequence
      {"valid prefix, then \xFF and a long tail of text", L"Conversion error - invalid source!"},
  };
  for (const Case& c : kCases) {
    wchar_t w[64];
    wmemset(w, L'#', 64);
    StrCpy(w, c.in);
    EXPECT_STREQ(w, c.want) << c.in;
  }
  EXPECT_EQ(wcslen(STR_CONV_ERROR_TEXT), 34u);
}

TEST_F(DStringUtilsTest, LongTextsAreCopiedWhole) {
  std::string narrow = repeat("\xC3\xA9", 3000);
  std::vector<wchar_t> w(3001);
  StrCpy(w.data(), narrow.c_str());
  EXPECT_EQ(wcslen(w.data()), 3000u);
  EXPECT_EQ(w[2999], L'\u00e9');
  std::vector<char> back(6001);
  StrCpy(back.data(), w.data());
  EXPECT_EQ(std::string(back.data()), narrow);
}

TEST_F(DStringUtilsTest, BoundedCopies) {
  wchar_t w[8];
  wmemset(w, L'#', 8);
  StrnCpy(w, "abcdef", 3);  // no terminator at the limit
  EXPECT_EQ(std::wstring(w, 4), L"abc#");
  StrnCpy(w, "ab", 5);  // padded with terminators
  EXPECT_EQ(std::wstring(w, 6), std::wstring(L"ab\0\0\0#", 6));

  char c[8];
  memset(c, '#', sizeof c);
  StrnCpy(c, L"\u00e9\u20ac", 4);  // é fits, € would be cut: whole characters only
  EXPECT_STREQ(c, "\xC3\xA9");
  memset(c, '#', sizeof c);
  StrnCpy(c, L"\u00e9\u20ac", 5);  // exactly full: no terminator
  EXPECT_EQ(std::string(c, 6), "\xC3\xA9\xE2\x82\xAC#");
  memset(c, '#', sizeof c);
  StrnCpy(c, "abcdef", 3);
  EXPECT_EQ(std::string(c, 4), "abc#");
}

TEST_F(DStringUtilsTest, AppendForms) {
  for (const Text& t : kTexts) {
    wchar_t w[64] = L"x";
    char c[64] = "x";
    EXPECT_STREQ(StrCat(w, t.c), (std::wstring(L"x") + t.w).c_str());
    EXPECT_STREQ(StrCat(c, t.w), (std::string("x") + t.c).c_str());
    wchar_t w2[64] = L"x";
    char c2[64] = "x";
    EXPECT_STREQ(StrCat(w2, t.w), (std::wstring(L"x") + t.w).c_str());
    EXPECT_STREQ(StrCat(c2, t.c), (std::string("x") + t.c).c_str());
  }
  // A text that cannot be converted appends nothing.
  wchar_t w[16] = L"x";
  EXPECT_STREQ(StrCat(w, "a\xFF"), L"x");
  EXPECT_STREQ(StrnCat(w, "a\xFF", 4), L"x");
  char c[16] = "x";
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};  // surrogate: no UTF-8 form
  EXPECT_STREQ(StrCat(c, lone), "x");

  EXPECT_STREQ(StrnCat(w,
                       "\xC3\xA9"
                       "bc",
                       2),
               L"x\u00e9b");
  EXPECT_STREQ(StrnCat(c, L"\u00e9\u20ac", 4), "x\xC3\xA9");  // € does not fit in 4 bytes
  EXPECT_STREQ(StrnCat(c, "abc", 1),
               "x\xC3\xA9"
               "a");
  wchar_t w2[16] = L"x";
  EXPECT_STREQ(StrnCat(w2, L"abc", 2), L"xab");
}

TEST_F(DStringUtilsTest, AppendIntoNewMemory) {
  wchar_t* w = StrDup(L"ab");
  ASSERT_NE(w, nullptr);
  // Wide and empty narrow: null, the wide text stays valid.
  EXPECT_EQ(StrApp(w, ""), nullptr);
  EXPECT_EQ(StrApp(w, "\xFF"), nullptr);
  EXPECT_EQ(StrApp(w, static_cast<const char*>(nullptr)), nullptr);
  EXPECT_STREQ(w, L"ab");
  w = StrApp(w, "\xC3\xA9");
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w, L"ab\u00e9");
  w = StrApp(w, L"!");
  EXPECT_STREQ(w, L"ab\u00e9!");
  freeText(w);

  char* c = StrDup("ab");
  // Narrow and empty wide: a new copy, the old text freed.
  c = StrApp(c, L"");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "ab");
  const wchar_t lone[] = {static_cast<wchar_t>(0xD800), 0};
  EXPECT_EQ(StrApp(c, lone), nullptr);
  EXPECT_STREQ(c, "ab");
  c = StrApp(c, L"\u20ac");
  EXPECT_STREQ(c, "ab\xE2\x82\xAC");
  c = StrApp(c, "z");
  EXPECT_STREQ(c,
               "ab\xE2\x82\xAC"
               "z");
  EXPECT_EQ(StrApp(static_cast<char*>(nullptr), "z"), nullptr);
  freeText(c);
}

TEST_F(DStringUtilsTest, DuplicateForms) {
  for (const Text& t : kTexts) {
    char* c1 = StrDup(t.c);
    wchar_t* w1 = StrDup(t.w);
    char* c2 = StrDup(static_cast<char*>(nullptr), t.c);
    wchar_t* w2 = StrDup(static_cast<wchar_t*>(nullptr), t.w);
    wchar_t* w3 = StrDup(static_cast<wchar_t*>(nullptr), t.c);
    char* c3 = StrDup(static_cast<char*>(nullptr), t.w);
    EXPECT_STREQ(c1, t.c);
    EXPECT_STREQ(c2, t.c);
    EXPECT_STREQ(c3, t.c);
    EXPECT_STREQ(w1, t.w);
    EXPECT_STREQ(w2, t.w);
    EXPECT_STREQ(w3, t.w);
    for (void* p : {static_cast<void*>(c1), static_cast<void*>(c2), static_cast<void*>(c3),
                    static_cast<void*>(w1), static_cast<void*>(w2), static_cast<void*>(w3)})
      freeText(p);
  }
  EXPECT_EQ(StrDup(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(StrDup(static_cast<const wchar_t*>(nullptr)), nullptr);
  EXPECT_EQ(StrDup(static_cast<wchar_t*>(nullptr), static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(StrDup(static_cast<char*>(nullptr), static_cast<const wchar_t*>(nullptr)), nullptr);
  // Long texts are duplicated whole in every width.
  std::string longText = repeat("\xE2\x82\xAC", 4000);
  wchar_t* w = StrDup(static_cast<wchar_t*>(nullptr), longText.c_str());
  EXPECT_EQ(wcslen(w), 4000u);
  char* c = StrDup(static_cast<char*>(nullptr), w);
  EXPECT_EQ(std::string(c), longText);
  freeText(w);
  freeText(c);
}

TEST_F(DStringUtilsTest, ExactComparisonFormsAgree) {
  struct Case {
    Text a;
    Text b;
    int want;  // sign
  };
  const Case kCases[] = {
      {{"abc", L"abc"}, {"abc", L"abc"}, 0},
      {{"ab", L"ab"}, {"abc", L"abc"}, -1},
      {{"abc", L"abc"}, {"ab", L"ab"}, 1},
      {{"", L""}, {"a", L"a"}, -1},
      {{"\xC3\xA9", L"\u00e9"}, {"z", L"z"}, 1},
      {{"\xE2\x82\xAC", L"\u20ac"}, {"\xC3\xA9", L"\u00e9"}, 1},
      {{"a\xC3\xA9", L"a\u00e9"}, {"a\xC3\xA9", L"a\u00e9"}, 0},
      {{"Abc", L"Abc"}, {"abc", L"abc"}, -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(sign(StrCmp(c.a.c, c.b.c)), c.want) << c.a.c << " " << c.b.c;
    EXPECT_EQ(sign(StrCmp(c.a.w, c.b.w)), c.want) << c.a.c << " " << c.b.c;
    EXPECT_EQ(sign(StrCmp(c.a.w, c.b.c)), c.want) << c.a.c << " " << c.b.c;
    EXPECT_EQ(sign(StrCmp(c.a.c, c.b.w)), c.want) << c.a.c << " " << c.b.c;
  }
  const char* nc = nullptr;
  const wchar_t* nw = nullptr;
  EXPECT_EQ(StrCmp(nc, nc), 0);
  EXPECT_EQ(StrCmp("a", nc), 1);
  EXPECT_EQ(StrCmp(nw, L"a"), -1);
  EXPECT_EQ(StrCmp(L"a", nc), 1);
  EXPECT_EQ(StrCmp(nc, L""), -1);
  EXPECT_EQ(StrnCmp(nc, "a", 1), -1);
  EXPECT_EQ(StrnCmp(L"a", nc, 1), 1);
  EXPECT_EQ(StrnCmp("abX", "abY", 2), 0);
  EXPECT_EQ(StrnCmp(L"abX", L"abY", 2), 0);
  EXPECT_EQ(StrnCmp(L"\u00e9X", "\xC3\xA9Y", 1), 0);  // n counts characters
  EXPECT_EQ(sign(StrnCmp(L"\u00e9X", "\xC3\xA9Y", 2)), -1);
  // Invalid narrow bytes compare unequal to any valid character, and stay ordered.
  EXPECT_NE(StrCmp(L"a", "a\xFF"), 0);
  EXPECT_NE(StrCmp(L"a\u00ff", "a\xFF"), 0);
  EXPECT_EQ(sign(StrCmp(L"a", "a\xFF")), -1);
  // Texts longer than the conversion window compare in full.
  std::string a = repeat("x", 3000) + "a";
  std::wstring b = std::wstring(3000, L'x') + L"b";
  EXPECT_EQ(sign(StrCmp(b.c_str(), a.c_str())), 1);
  EXPECT_EQ(sign(StrCmp(a.c_str(), b.c_str())), -1);
  EXPECT_EQ(sign(StriCmp(a.c_str(), b.c_str())), -1);
}

TEST_F(DStringUtilsTest, CaseInsensitiveComparison) {
  struct Case {
    Text a;
    Text b;
    size_t n;  // 0: StriCmp, else StrniCmp with n
    int want;  // exact
  };
  const Case kCases[] = {
      {{"abc", L"abc"}, {"ABC", L"ABC"}, 0, 0},
      {{"ab", L"ab"}, {"abc", L"abc"}, 0, -1},  // proper prefix
      {{"abc", L"abc"}, {"ab", L"ab"}, 0, 1},
      {{"a", L"a"}, {"c", L"c"}, 0, 'A' - 'C'},
      {{"z", L"z"}, {"A", L"A"}, 0, 'Z' - 'A'},
      {{"\xC3\x89"
        "cole",
        L"\u00c9cole"},
       {"\xC3\xA9"
        "COLE",
        L"\u00e9COLE"},
       0,
       0},
      {{"\xC3\xA9", L"\u00e9"}, {"E", L"E"}, 0, 0xC9 - 'E'},
      {{"abX", L"abX"}, {"ABY", L"ABY"}, 2, 0},
      {{"abX", L"abX"}, {"ABY", L"ABY"}, 3, 'X' - 'Y'},
      {{"aX", L"aX"}, {"Ay", L"Ay"}, 1, 0},  // n = 1: the first characters only
      {{"aX", L"aX"}, {"Ay", L"Ay"}, 0, 'X' - 'Y'},
      {{"", L""}, {"", L""}, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.a.c) + " / " + c.b.c + " n=" + std::to_string(c.n));
    if (c.n == 0) {
      EXPECT_EQ(StriCmp(c.a.c, c.b.c), c.want);
      EXPECT_EQ(StriCmp(c.a.w, c.b.w), c.want);
      EXPECT_EQ(StriCmp(c.a.w, c.b.c), c.want);
      EXPECT_EQ(StriCmp(c.a.c, c.b.w), c.want);
    }
    // n = 0 sets no limit, so every case also holds for StrniCmp.
    EXPECT_EQ(StrniCmp(c.a.c, c.b.c, c.n), c.want);
    EXPECT_EQ(StrniCmp(c.a.w, c.b.w, c.n), c.want);
    EXPECT_EQ(StrniCmp(c.a.w, c.b.c, c.n), c.want);
  }
  const char* nc = nullptr;
  const wchar_t* nw = nullptr;
  EXPECT_EQ(StriCmp(nc, nc), 0);
  EXPECT_EQ(StriCmp("a", nc), 1);
  EXPECT_EQ(StriCmp(nc, "a"), -1);
  EXPECT_EQ(StriCmp(nw, nw), 0);
  EXPECT_EQ(StriCmp(L"a", nw), 1);
  EXPECT_EQ(StriCmp(nw, L"a"), -1);
  EXPECT_EQ(StriCmp(L"a", nc), 1);
  EXPECT_EQ(StriCmp(nc, L"a"), -1);
  EXPECT_EQ(StrniCmp(nc, "a", 3), -1);
  EXPECT_EQ(StrniCmp(L"a", nc, 3), 1);
  EXPECT_EQ(StrColl(nc, nc), 0);
  EXPECT_EQ(StrColl("a", nc), 1);
  EXPECT_EQ(StrColl(nw, L"a"), -1);
  EXPECT_EQ(sign(StrColl("a", "b")), -1);
  EXPECT_EQ(sign(StrColl(L"b", L"a")), 1);
}

TEST_F(DStringUtilsTest, NarrowSearchesMapToBytePositions) {
  // "añb/c€d/": ñ two bytes, € three.
  const char* s =
      "a\xC3\xB1"
      "b/c\xE2\x82\xAC"
      "d/";
  const wchar_t* w = L"a\u00f1b/c\u20acd/";
  EXPECT_EQ(StrChr(s, '/'), s + 4);
  EXPECT_EQ(StrrChr(s, '/'), s + 10);
  EXPECT_EQ(StrChr(s, 'd'), s + 9);
  EXPECT_EQ(StrChr(s, '\0'), s + 11);
  EXPECT_EQ(StrChr(s, 'x'), nullptr);
  EXPECT_EQ(StrChr(s, 0xC3), nullptr);  // a lead byte alone is no character
  EXPECT_EQ(StrpBrk(s, "\xE2\x82\xAC/"), s + 4);
  EXPECT_EQ(StrpBrk(s,
                    "\xE2\x82\xAC"
                    "c"),
            s + 5);
  EXPECT_EQ(StrpBrk(s, "\xE2\x82\xAC"), s + 6);
  EXPECT_EQ(StrpBrk(s, "xyz"), nullptr);
  EXPECT_EQ(StriChr(s, 'B'), s + 3);
  EXPECT_EQ(StriChr(s, 'D'), s + 9);
  EXPECT_EQ(StrSpn(s, "a\xC3\xB1"), 3u);
  EXPECT_EQ(StrSpn(s, "b"), 0u);
  EXPECT_EQ(StrcSpn(s, "\xE2\x82\xAC"), 6u);
  EXPECT_EQ(StrcSpn(s, "a"), 0u);
  EXPECT_EQ(StrcSpn(s, "#"), 11u);
  // The wide forms give the same character positions.
  EXPECT_EQ(StrChr(w, L'/'), w + 3);
  EXPECT_EQ(StrrChr(w, L'/'), w + 7);
  EXPECT_EQ(StrpBrk(w, L"\u20ac/"), w + 3);
  EXPECT_EQ(StriChr(w, L'B'), w + 2);
  EXPECT_EQ(StrSpn(w, L"a\u00f1"), 2u);
  EXPECT_EQ(StrcSpn(w, L"\u20ac"), 5u);
  // Case-insensitive character search of a non-ASCII letter.
  const wchar_t* we = L"x\u00e9";
  EXPECT_EQ(StriChr(we, L'\u00c9'), we + 1);
}

TEST_F(DStringUtilsTest, SearchNullEmptyAndInvalid) {
  const char* nc = nullptr;
  const wchar_t* nw = nullptr;
  EXPECT_EQ(StrStr("abc", ""), nullptr);
  EXPECT_EQ(StrStr("", "a"), nullptr);
  EXPECT_EQ(StrStr(nc, "a"), nullptr);
  EXPECT_EQ(StrStr(L"abc", L""), nullptr);
  EXPECT_EQ(StrStr(nw, L"a"), nullptr);
  const char* s = "x\xC3\xA9yz";
  EXPECT_EQ(StrStr(s, "yz"), s + 3);
  const wchar_t* ws = L"xyz";
  EXPECT_EQ(StrStr(ws, L"yz"), ws + 1);

  EXPECT_EQ(StrChr("", 'a'), nullptr);
  EXPECT_EQ(StrChr("", '\0'), nullptr);  // converts to no characters
  EXPECT_EQ(StrChr("a/\xFF", '/'), nullptr);
  EXPECT_EQ(StrpBrk("a/\xFF", "/"), nullptr);
  EXPECT_EQ(StrpBrk("a/", "\xFF"), nullptr);
  EXPECT_EQ(StrpBrk("", "/"), nullptr);
  EXPECT_EQ(StrpBrk(nc, "/"), nullptr);
  EXPECT_EQ(StrSpn(nc, "a"), 0u);
  EXPECT_EQ(StrSpn("a", ""), 0u);
  EXPECT_EQ(StrcSpn("", "a"), 0u);
  EXPECT_EQ(StrSpn(nw, L"a"), 0u);
  EXPECT_EQ(StrcSpn(L"a", L""), 0u);
  // Spans see the valid characters before an invalid byte.
  EXPECT_EQ(StrSpn("aa\xFF"
                   "a",
                   "a"),
            2u);

  int rc = -1;
  EXPECT_EQ(StrrChr("a/b\xFF", '/', &rc), nullptr);
  EXPECT_EQ(rc, RC_INVALID_MBCS);
  const char* t = "a/b/";
  EXPECT_EQ(StrrChr(t, '/', &rc), t + 3);
  EXPECT_EQ(rc, 0);
  rc = -1;
  EXPECT_EQ(StrrChr("", '/', &rc), nullptr);
  EXPECT_EQ(rc, 0);
  const wchar_t* tw = L"a/b";
  rc = -1;
  EXPECT_EQ(StrrChr(tw, L'/', &rc), tw + 1);
  EXPECT_EQ(rc, 0);
}

TEST_F(DStringUtilsTest, MultibyteAwareFunctionsSeeTheConversionWindow) {
  struct Case {
    std::string unit;
    size_t count;
    bool found;
  };
  const Case kCases[] = {
      {"a", STR_CONV_MAXCHARS - 1, true},
      {"a", STR_CONV_MAXCHARS, false},
      {"\xC3\xA9", STR_CONV_MAXCHARS - 1, true},
      {"\xC3\xA9", STR_CONV_MAXCHARS, false},
  };
  for (const Case& c : kCases) {
    std::string s = repeat(c.unit, c.count) + "/";
    const char* p = s.c_str();
    SCOPED_TRACE(c.count);
    EXPECT_EQ(StrChr(p, '/'), c.found ? p + s.size() - 1 : nullptr);
    EXPECT_EQ(StrpBrk(p, "/"), c.found ? p + s.size() - 1 : nullptr);
    EXPECT_EQ(StrcSpn(p, "/"), s.size() - 1);  // the whole window either way
    EXPECT_EQ(StrSpn(p, (c.unit + "/").c_str()), c.found ? s.size() : s.size() - 1);
  }
  // An invalid byte beyond the window is not seen.
  std::string s = repeat("a", STR_CONV_MAXCHARS) + "\xFF";
  int rc = -1;
  EXPECT_EQ(StrrChr(s.c_str(), 'a', &rc), s.c_str() + STR_CONV_MAXCHARS - 1);
  EXPECT_EQ(rc, 0);
}

TEST_F(DStringUtilsTest, NarrowTokenizer) {
  char text[] = "a,b";
  EXPECT_EQ(StrTok(text, ","), text);
  EXPECT_STREQ(text, "a");
  EXPECT_EQ(StrTok(nullptr, ","), text + 2);
  EXPECT_STREQ(text + 2, "b");
  EXPECT_EQ(StrTok(nullptr, ","), nullptr);
  EXPECT_EQ(StrTok(nullptr, ","), nullptr);
  EXPECT_EQ(memcmp(text, "a\0b\0", 4), 0);

  // Multibyte tokens and delimiters: results are byte positions in the text.
  char mb[] =
      "\xE2\x82\xAC"
      "\xC3\xA9t\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC"
      "x y";
  std::vector<std::string> got;
  for (char* tok = StrTok(mb, "\xE2\x82\xAC "); tok; tok = StrTok(nullptr, "\xE2\x82\xAC "))
    got.push_back(tok);
  EXPECT_EQ(got, (std::vector<std::string>{"\xC3\xA9t\xC3\xA9", "x", "y"}));

  // Delimiters may change between calls.
  char path[] = "/usr/lib:x";
  EXPECT_STREQ(StrTok(path, "/"), "usr");
  EXPECT_STREQ(StrTok(nullptr, ":"), "lib");
  EXPECT_STREQ(StrTok(nullptr, ":"), "x");

  char empty[] = "";
  EXPECT_EQ(StrTok(empty, ","), nullptr);
  char onlyDelims[] = ",,,";
  EXPECT_EQ(StrTok(onlyDelims, ","), nullptr);
  char bad[] = "a,\xFF";
  EXPECT_EQ(StrTok(bad, ","), nullptr);
  EXPECT_EQ(StrTok(nullptr, ","), nullptr);  // a failed start continues nothing
  char ok[] = "a,b";
  EXPECT_EQ(StrTok(ok, "\xFF"), nullptr);
  EXPECT_EQ(StrTok(ok, static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(DStringUtilsTest, NarrowTokenizerCutsAtTheWindow) {
  std::string s = repeat("\xC3\xA9", STR_CONV_MAXCHARS + 5);
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  char* tok = StrTok(buf.data(), ",");
  ASSERT_EQ(tok, buf.data());
  EXPECT_EQ(strlen(tok), 2 * STR_CONV_MAXCHARS);  // whole characters, cut at the window
  EXPECT_EQ(StrTok(nullptr, ","), nullptr);
}

TEST_F(DStringUtilsTest, WideTokenizer) {
  wchar_t text[] = L" a\u20acb  c";
  EXPECT_EQ(StrTok(text, L" \u20ac"), text + 1);
  EXPECT_EQ(StrTok(nullptr, L" \u20ac"), text + 3);
  EXPECT_EQ(StrTok(nullptr, L" \u20ac"), text + 6);
  EXPECT_STREQ(text + 6, L"c");
  EXPECT_EQ(StrTok(nullptr, L" \u20ac"), nullptr);
  wchar_t other[] = L"x";
  EXPECT_EQ(StrTok(other, L""), nullptr);
  EXPECT_EQ(StrTok(other, static_cast<const wchar_t*>(nullptr)), nullptr);
  wchar_t empty[] = L"";
  EXPECT_EQ(StrTok(empty, L","), nullptr);
  EXPECT_EQ(StrTok(nullptr, L","), nullptr);
}

TEST_F(DStringUtilsTest, TokenizerStateIsPerThread) {
  // Thread A starts a scan, thread B runs a whole scan of its own, then A
  // continues: each sees only its own text.
  std::binary_semaphore aStarted(0);
  std::binary_semaphore bDone(0);
  std::vector<std::string> aTokens;
  std::vector<std::string> bTokens;
  std::thread a([&] {
    char text[] = "a1,a2,a3";
    wchar_t wide[] = L"wa1 wa2";
    aTokens.push_back(StrTok(text, ","));
    StrTok(wide, L" ");
    aStarted.release();
    bDone.acquire();
    for (char* t = StrTok(nullptr, ","); t; t = StrTok(nullptr, ",")) aTokens.push_back(t);
    wchar_t* w = StrTok(nullptr, L" ");
    aTokens.push_back(w && wcscmp(w, L"wa2") == 0 ? "wa2" : "?");
  });
  std::thread b([&] {
    aStarted.acquire();
    char text[] = "b1;b2";
    wchar_t wide[] = L"wb1 wb2";
    for (char* t = StrTok(text, ";"); t; t = StrTok(nullptr, ";")) bTokens.push_back(t);
    StrTok(wide, L" ");
    bDone.release();
  });
  a.join();
  b.join();
  EXPECT_EQ(aTokens, (std::vector<std::string>{"a1", "a2", "a3", "wa2"}));
  EXPECT_EQ(bTokens, (std::vector<std::string>{"b1", "b2"}));
}

TEST_F(DStringUtilsTest, CaseMapping) {
  struct Case {
    const char* in;
    const char* upper;
    const char* lower;
  };
  const Case kCases[] = {
      {"h\xC3\xA9llo", "H\xC3\x89LLO", "h\xC3\xA9llo"},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
      {"a\xFF"
       "b",
       "A\xFF"
       "B",
       "a\xFF"
       "b"},  // invalid bytes stay
      {"a\xC4\xB1"
       "b",
       "AIB",
       "a\xC4\xB1"
       "b"},  // dotless i upper-cases to one byte
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    char buf[32];
    strcpy(buf, c.in);
    StrUpper(buf);
    EXPECT_STREQ(buf, c.upper) << c.in;
    strcpy(buf, c.in);
    StrLower(buf);
    EXPECT_STREQ(buf, c.lower) << c.in;
  }
  // A mapped form longer than its character would overrun the text: kept.
  if (towupper(0x250) == 0x2C6F) {
    char buf[] = "\xC9\x90";
    StrUpper(buf);
    EXPECT_STREQ(buf, "\xC9\x90");
  }
  wchar_t w[] = L"h\u00e9llo";
  StrUpper(w);
  EXPECT_STREQ(w, L"H\u00c9LLO");
  StrLower(w);
  EXPECT_STREQ(w, L"h\u00e9llo");
  StrUpper(static_cast<char*>(nullptr));
  StrLower(static_cast<wchar_t*>(nullptr));

  char seven[] = "az\xC3\xA9Z[";
  StrUpper7Bit(seven);
  EXPECT_STREQ(seven, "AZ\xC3\xA9Z[");
  StrLower7Bit(seven);
  EXPECT_STREQ(seven, "az\xC3\xA9z[");
  wchar_t wseven[] = L"az\u00e9`";
  StrUpper7Bit(wseven);
  EXPECT_STREQ(wseven, L"AZ\u00e9`");
  StrLower7Bit(wseven);
  EXPECT_STREQ(wseven, L"az\u00e9`");

  char n[] =
      "\xC3\xA9"
      "bc";
  StrnUpper(n, 0);
  EXPECT_STREQ(n,
               "\xC3\xA9"
               "bc");
  StrnUpper(n, 2);  // characters, not bytes
  EXPECT_STREQ(n,
               "\xC3\x89"
               "Bc");
  wchar_t wn[] = L"abc";
  StrnUpper(wn, 2);
  EXPECT_STREQ(wn, L"ABc");
  StrnUpper(static_cast<char*>(nullptr), 3);

  std::string big = repeat("a", 3000);
  std::vector<char> bb(big.begin(), big.end());
  bb.push_back('\0');
  StrUpper(bb.data());
  EXPECT_EQ(std::string(bb.data()), repeat("A", 3000));
}

TEST_F(DStringUtilsTest, NumberParsing) {
  struct Case {
    const wchar_t* in;
    int base;
    unsigned long long want;
    size_t consumed;
  };
  const Case kCases[] = {
      {L"  123xyz", 10, 123, 5}, {L"0x1F\u20ac", 0, 31, 4}, {L"017", 0, 15, 3},
      {L"\u20ac12", 10, 0, 0},   {L"", 10, 0, 0},
  };
  for (const Case& c : kCases) {
    wchar_t* end = nullptr;
    EXPECT_EQ(StrToUl(c.in, &end, c.base), c.want);
    EXPECT_EQ(end, c.in + c.consumed);
    EXPECT_EQ(StrToUll(c.in, &end, c.base), c.want);
    EXPECT_EQ(end, c.in + c.consumed);
    EXPECT_EQ(StrToLL(c.in, &end, c.base), static_cast<long long>(c.want));
    EXPECT_EQ(end, c.in + c.consumed);
    EXPECT_EQ(StrToL(c.in, &end, c.base), static_cast<long>(c.want));
    EXPECT_EQ(end, c.in + c.consumed);
  }
  wchar_t* wend;
  EXPECT_EQ(StrToLL(L"-9223372036854775808", &wend, 10), INT64_MIN);
  EXPECT_EQ(StrToUll(L"18446744073709551615", nullptr, 10), UINT64_MAX);
  char* end;
  const char* s = "-42 rest";
  EXPECT_EQ(StrToL(s, &end, 10), -42);
  EXPECT_EQ(end, s + 3);
  EXPECT_EQ(StrToUll("ff", nullptr, 16), 255u);
  EXPECT_DOUBLE_EQ(StrToD("2.5e1x", &end), 25.0);
  EXPECT_EQ(*end, 'x');
  EXPECT_DOUBLE_EQ(StrToD(L"-0.5", &wend), -0.5);
  EXPECT_EQ(*wend, L'\0');
  // Long leading runs are parsed in full.
  std::wstring zeros = std::wstring(3000, L'0') + L"7";
  EXPECT_EQ(StrToUl(zeros.c_str(), &wend, 10), 7u);
  EXPECT_EQ(wend, zeros.c_str() + zeros.size());
}

TEST_F(DStringUtilsTest, CharacterClassesAndConversions) {
  EXPECT_NE(IsSpace(' '), 0);
  EXPECT_NE(IsSpace(L'\u3000'), 0);
  EXPECT_EQ(IsAlpha(static_cast<char>(0xE9)), 0);  // a lone byte above 127 in UTF-8
  EXPECT_NE(IsAlpha(L'\u00e9'), 0);
  EXPECT_NE(IsDigit('7'), 0);
  EXPECT_NE(IsUpper(L'\u00c9'), 0);
  EXPECT_NE(IsLower('q'), 0);
  EXPECT_EQ(ToUpper('q'), 'Q');
  EXPECT_EQ(ToLower(L'\u00c9'), L'\u00e9');
  EXPECT_EQ(ToUpper(static_cast<char>(0xE9)), static_cast<char>(0xE9));

  struct Case {
    const char* in;
    int lower;
    int upper;
    int sbcs;
  };
  const Case kCases[] = {
      {"", 1, 1, 1},
      {"abc1", 1, 0, 1},
      {"ABC1", 0, 1, 1},
      {"\xC3\xA9t\xC3\xA9", 1, 0, 0},
      {"\xC3\x89T\xC3\x89", 0, 1, 0},
      {"a\xFF", 1, 0, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsStrLower(c.in), c.lower) << c.in;
    EXPECT_EQ(IsStrUpper(c.in), c.upper) << c.in;
    EXPECT_EQ(IsSBCSStr(c.in), c.sbcs) << c.in;
  }
  EXPECT_EQ(IsStrLower(L"\u00e9t\u00e9"), 1);
  EXPECT_EQ(IsStrUpper(L"\u00e9t\u00e9"), 0);
  EXPECT_EQ(IsStrLower(static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(IsStrUpper(static_cast<const wchar_t*>(nullptr)), 1);
  EXPECT_EQ(IsSBCSStr(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(IsSBCSStr(L"abc"), 0);

  const char* s = "a\xE2\x82\xAC\xFFz";
  EXPECT_EQ(CharAdv(s), s + 1);
  EXPECT_EQ(CharAdv(s + 1), s + 4);
  EXPECT_EQ(CharAdv(s + 4), s + 5);  // invalid byte: one step
  EXPECT_EQ(CharAdv(s + 6), nullptr);
  EXPECT_EQ(CharAdv(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(CharSize(s), 1);
  EXPECT_EQ(CharSize(s + 1), 3);
  EXPECT_EQ(CharSize(s + 4), -1);
  EXPECT_EQ(CharSize(s + 6), 0);
  EXPECT_EQ(CharSize("\xE2\x82"), -1);  // cut off by the terminator
  const wchar_t* w = L"ab";
  EXPECT_EQ(CharAdv(w), w + 1);
  EXPECT_EQ(CharAdv(w + 2), nullptr);
  EXPECT_EQ(CharSize(w), 1);

  char out[8] = {};
  EXPECT_EQ(CharConv(out, L'\u20ac'), 3);
  EXPECT_STREQ(out, "\xE2\x82\xAC");
  EXPECT_EQ(CharConv(out, static_cast<wchar_t>(0xD800)), -1);
  wchar_t wc = L'#';
  EXPECT_EQ(CharConv(&wc, 'x'), 1);
  EXPECT_EQ(wc, L'x');
  EXPECT_EQ(CharConv(&wc, static_cast<char>(0xC3)), -1);
  EXPECT_EQ(CharConv(out, 'q'), 1);
  EXPECT_EQ(out[0], 'q');
}

TEST_F(DStringUtilsTest, ReplaceChar) {
  // Every length is replaced in full, including those at and beyond 1279.
  for (size_t len : {1u, 1278u, 1279u, 1280u, 3000u}) {
    std::string s = repeat("a/", len / 2) + (len % 2 ? "/" : "");
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    ReplaceChar(buf.data(), '/', '\\');
    std::string want = s;
    for (char& ch : want)
      if (ch == '/') ch = '\\';
    EXPECT_EQ(std::string(buf.data()), want) << len;
    std::wstring ws(s.begin(), s.end());
    std::vector<wchar_t> wbuf(ws.begin(), ws.end());
    wbuf.push_back(L'\0');
    ReplaceChar(wbuf.data(), L'/', L'\\');
    EXPECT_EQ(std::wstring(wbuf.data()), std::wstring(want.begin(), want.end())) << len;
  }
  char mb[] = "\xC3\xA9/\xE2\x82\xAC/";
  ReplaceChar(mb, '/', '|');
  EXPECT_STREQ(mb, "\xC3\xA9|\xE2\x82\xAC|");
  char bad[] = "a/\xFF/";
  ReplaceChar(bad, '/', '|');
  EXPECT_STREQ(bad, "a/\xFF/");  // not valid multibyte text: left alone
  ReplaceChar(static_cast<char*>(nullptr), '/', '|');
  wchar_t w[] = L"\u00e9x\u00e9";
  ReplaceChar(w, L'\u00e9', L'e');
  EXPECT_STREQ(w, L"exe");
}

}  // namespace

namespace {

// In a single-byte locale bytes above 127 are characters of their own.
TEST(DStringUtilsLatin1Test, BytesAbove127AreCharacters) {
  std::string saved = setlocale(LC_ALL, nullptr);
  if (!setlocale(LC_ALL, "en_US.ISO-8859-1")) GTEST_SKIP() << "no ISO-8859-1 locale";
  const char* s =
      "a\xE9"
      "b";
  EXPECT_NE(IsAlpha(static_cast<char>(0xE9)), 0);
  EXPECT_EQ(ToUpper(static_cast<char>(0xE9)), static_cast<char>(0xC9));
  EXPECT_EQ(StrChr(s, 0xE9), s + 1);
  EXPECT_EQ(StriChr(s, 0xC9), s + 1);
  EXPECT_EQ(StrcSpn(s, "\xE9"), 1u);
  EXPECT_EQ(StriCmp("\xE9t\xE9", L"\u00c9T\u00c9"), 0);
  EXPECT_EQ(IsSBCSStr(s), 1);
  char buf[] =
      "a\xE9"
      "b";
  StrUpper(buf);
  EXPECT_STREQ(buf,
               "A\xC9"
               "B");
  wchar_t w[8];
  EXPECT_STREQ(StrCpy(w, s), L"a\u00e9b");
  setlocale(LC_ALL, saved.c_str());
}

}  // namespace
