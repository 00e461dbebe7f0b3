/*
 * Exercises the wildcard matcher, the keyword abbreviation test, the two token cutters and the
 * byte printer, mostly with tables of inputs and wanted results. The matcher is held against fixed
 * patterns and then against a plain recursive matcher over a full set of short texts. Tests with
 * multibyte text switch LC_CTYPE to C.UTF-8, skip when that locale is absent, and put the saved
 * one back at the end, because the locale belongs to the whole process.
 */
#include "common/string/match.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "common/testsupport/testhooks.h"
#include "common/unx/rcodes.h"

namespace {

int match(const std::string& s, const std::string& p, char any = '*', char one = '?', int ic = 0) {
  return Match(s.c_str(), static_cast<unsigned>(s.size()), p.c_str(),
               static_cast<unsigned>(p.size()), any, one, ic);
}

TEST(Match, TableOfPatterns) {
  struct Case {
    const char* str;
    const char* pat;
    int ic;
    int want;
  } kCases[] = {
      {"", "*", 0, 1},
      {"", "?", 0, 0},
      {"", "", 0, 1},
      {"a", "", 0, 0},
      {"a*?", "a*?", 0, 1},  // a text with the codes matches itself
      {"ab", "a**", 0, 1},
      {"abc", "a*c", 0, 1},
      {"abc", "a?c", 0, 1},
      {"ac", "a?c", 0, 0},
      {"ABC", "a*", 1, 1},
      {"ABC", "a*", 0, 0},
      {"abc", "*", 0, 1},
      {"abc", "***", 0, 1},
      {"abc", "*c", 0, 1},
      {"abc", "*b", 0, 0},
      {"abc", "?*", 0, 1},
      {"a", "*?", 0, 1},
      {"", "*?", 0, 0},
      {"abc", "a*b*c*", 0, 1},
      {"abcbd", "a*b?", 0, 1},
      {"abcbdx", "a*b?", 0, 0},
      {"mississippi", "m*iss*ppi", 0, 1},
      {"mississippi", "m*iss*ss*ppi", 0, 1},
      {"mississippi", "m*iss*ss*ss*ppi", 0, 0},
      {"/home/u/.cache/x/y", "/home/*/.cache/*", 0, 1},
      {"/home/u/docs/x", "/home/*/.cache/*", 0, 0},
      {"main.o", "*.o", 0, 1},
      {"main.oo", "*.o", 0, 0},
      {"abc", "abcd", 0, 0},
      {"abcd", "abc", 0, 0},
      {"[ab]", "[ab]", 0, 1},  // brackets are ordinary characters
      {"a", "[ab]", 0, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(match(c.str, c.pat, '*', '?', c.ic), c.want)
        << "'" << c.str << "' vs '" << c.pat << "' ic=" << c.ic;
}

// The recursive definition the iterative matcher must agree with.
int referenceMatch(const char* s, const char* p) {
  // Each turn consumes one character of both texts; only a '*' recurses, so the depth is bounded
  // by the groups of '*' in the pattern.
  for (;;) {
    if (!*p) return *s ? 0 : 1;
    if (*p == '*') {
      while (*p == '*') ++p;
      // A trailing '*' takes whatever is left, even nothing, so this test must come before the one
      // for an exhausted string.
      if (!*p) return 1;
      if (!*s) return 0;
      // Tries every place where the part behind the '*' could start. For "abcbd" against "a*b?"
      // the first b fails, as text remains after '?' took c; the second b succeeds with d.
      for (const char* t = s; *t; ++t)
        if ((*p == '?' || *t == *p) && referenceMatch(t, p)) return 1;
      return 0;
    }
    if (!*s) return 0;
    if (*p != '?' && *p != *s) return 0;
    ++s;
    ++p;
  }
}

TEST(Match, AgreesWithRecursiveDefinition) {
  // Every string and pattern up to length 5 over small alphabets.
  const char sAlpha[] = "ab";
  const char pAlpha[] = "ab*?";
  std::vector<std::string> strs{""}, pats{""};
  // The list grows while it is walked, hence the index: push_back may move the elements. Two
  // letters give 1 + 2 + 4 + 8 + 16 + 32 = 63 strings.
  for (size_t i = 0; i < strs.size() && strs.size() < 63; ++i)
    if (strs[i].size() < 5)
      for (char c : std::string(sAlpha)) strs.push_back(strs[i] + c);
  // Four letters give 1 + 4 + 16 + 64 + 256 + 1024 = 1365 patterns.
  for (size_t i = 0; i < pats.size() && pats.size() < 1365; ++i)
    if (pats[i].size() < 5)
      for (char c : std::string(pAlpha)) pats.push_back(pats[i] + c);
  int checked = 0;
  for (const auto& st : strs)
    for (const auto& pt : pats) {
      // ASSERT stops at the first disagreement; EXPECT could print up to 85995 of them.
      ASSERT_EQ(match(st, pt), referenceMatch(st.c_str(), pt.c_str())) << st << " / " << pt;
      ++checked;
    }
  // Catches a generator that quietly makes too few texts.
  EXPECT_EQ(checked, 63 * 1365);
}

TEST(Match, ServerCodes) {
  // Server patterns use 0x18 and 0x19; '*' and '?' are then plain characters.
  EXPECT_EQ(match("abc", "a\x18", 0x18, 0x19), 1);
  // The literal is split because a hex escape takes in all hex digits that follow, and c is one.
  EXPECT_EQ(match("abc",
                  "a\x19"
                  "c",
                  0x18, 0x19),
            1);
  EXPECT_EQ(match("abc", "a*", 0x18, 0x19), 0);
  EXPECT_EQ(match("a*", "a*", 0x18, 0x19), 1);
}

TEST(Match, LengthsBoundTheTexts) {
  // Only the given byte lengths count, not what lies behind them.
  EXPECT_EQ(Match("abcXYZ", 3, "a*c!!", 3, '*', '?', 0), 1);
  // The fourth byte, X, is now part of the text, and "a*c" has to end on a c.
  EXPECT_EQ(Match("abcXYZ", 4, "a*c!!", 3, '*', '?', 0), 0);
}

TEST(Match, HostilePatternCompletes) {
  // Trying every split of the text among the stars, as referenceMatch does, would not end in
  // useful time here. Going back to the latest '*' alone is enough to decide a match and keeps the
  // work bounded.
  std::string s(20000, 'a');
  EXPECT_EQ(match(s, "*a*a*a*a*a*a*a*a*a*a*b"), 0);
  EXPECT_EQ(match(s + "b", "*a*a*a*a*a*a*a*a*a*a*b"), 1);
  EXPECT_EQ(match(s, std::string(5000, '*') + "?b"), 0);
}

TEST(Match, MultibyteAndWide) {
  const char* old = setlocale(LC_CTYPE, nullptr);
  // setlocale may reuse the storage of its answer, so the name is copied before the next call.
  std::string saved = old ? old : "C";
  if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale";
  // One match-one code stands for one character of two bytes.
  EXPECT_EQ(match("a\xc3\xa9"
                  "b",
                  "a?b"),
            1);
  EXPECT_EQ(match("a\xc3\xa9"
                  "b",
                  "a??b"),
            0);
  // The accented letters differ in their second byte, A9 against 89, so case folding has to work
  // on whole characters.
  EXPECT_EQ(match("\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", '*', '?', 1), 1);
  // Invalid bytes compare as themselves and do not break the match.
  EXPECT_EQ(match("a\xff"
                  "b",
                  "a?b"),
            1);
  EXPECT_EQ(match("a\xff"
                  "b",
                  "a\xff*"),
            1);
  EXPECT_EQ(match("\xff", "\xc3\xbf"), 0);  // not the character U+00FF
  setlocale(LC_CTYPE, saved.c_str());

  // The wide form counts its lengths in wchar_t units, not in bytes.
  EXPECT_EQ(Match(L"abc", 3, L"a*", 2, L'*', L'?', 0), 1);
  EXPECT_EQ(Match(L"ac", 2, L"a?c", 3, L'*', L'?', 0), 0);
}

TEST(Abbrev, MinimumLength) {
  struct Case {
    const char* word;
    int want;
  } kCases[] = {
      {"QU", 0}, {"QUE", 1}, {"QUERY", 1}, {"QUERYX", 0}, {"", 0}, {"QUX", 0}, {"QUERx", 0},
  };
  for (const Case& c : kCases) {
    // QUX is long enough but no leading part of the keyword, and QUERYX runs past its end.
    EXPECT_EQ(Abbrev(c.word, "QUERY", 3), c.want) << c.word;
    // Widening char by char is enough because the words are ASCII; the same table then serves both
    // overloads.
    std::wstring w(c.word, c.word + strlen(c.word));
    EXPECT_EQ(Abbrev(w.c_str(), L"QUERY", 3), c.want) << c.word;
  }
  // The whole keyword is accepted even when shorter than the minimum.
  EXPECT_EQ(Abbrev("GO", "GO", 3), 1);
  EXPECT_EQ(Abbrev("G", "GO", 3), 0);
  EXPECT_EQ(Abbrev("query", "QUERY", 3), 0);  // exact comparison
  EXPECT_EQ(Abbrev(static_cast<const char*>(nullptr), "QUERY", 3), 0);
  // No minimum: any leading part, but never the empty word.
  struct Minimum {
    const char* word;
    const char* keyword;
    int minLen;
    int want;
  } kMinimum[] = {
      {"Q", "QUERY", 0, 1}, {"Q", "QUERY", -1, 1}, {"QUERYX", "QUERY", 0, 0},
      {"", "QUERY", 0, 0},  {"", "", 0, 0},        {"Q", "", 0, 0},
      {"QUERY", "QUERY", 9, 1}, {"QUER", "QUERY", 5, 0},
  };
  // A minimum of 0 or -1 still asks for one letter, and 5 turns away QUER, which is one letter
  // short.
  for (const Minimum& c : kMinimum)
    EXPECT_EQ(Abbrev(c.word, c.keyword, c.minLen), c.want) << c.word << " " << c.minLen;
}

TEST(GetToken, CutsAtSizeAndLeavesRemainder) {
  char text[] = "  abcdef  gh";
  char* cur = text;
  // Room for three characters and the terminator.
  char tok[4];
  GetToken(&cur, tok, sizeof tok);
  EXPECT_STREQ(tok, "abc");
  // The cursor stops on the first letter that did not fit, so the next call goes on inside the
  // same word.
  EXPECT_EQ(*cur, 'd');
  GetToken(&cur, tok, sizeof tok);
  EXPECT_STREQ(tok, "def");
  GetToken(&cur, tok, sizeof tok);
  EXPECT_STREQ(tok, "gh");
  GetToken(&cur, tok, sizeof tok);
  EXPECT_STREQ(tok, "");
  EXPECT_EQ(*cur, '\0');

  // Size 1 gives an empty token and leaves the word.
  char text2[] = "xy";
  cur = text2;
  GetToken(&cur, tok, 1);
  EXPECT_STREQ(tok, "");
  EXPECT_EQ(cur, text2);

  wchar_t wtext[] = L" abcdef";
  wchar_t* wcur = wtext;
  wchar_t wtok[4];
  // The size counts wide characters, so sizeof would be too large here.
  GetToken(&wcur, wtok, 4);
  EXPECT_STREQ(wtok, L"abc");
  EXPECT_EQ(*wcur, L'd');
}

TEST(GetToken, NeverSplitsAMultibyteCharacter) {
  const char* old = setlocale(LC_CTYPE, nullptr);
  std::string saved = old ? old : "C";
  if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale";
  char text[] = "ab\xc3\xa9z";
  char* cur = text;
  char tok[4];
  GetToken(&cur, tok, sizeof tok);
  // A third byte would fit, but it is only the first half of the character C3 A9, which therefore
  // waits for the next call.
  EXPECT_STREQ(tok, "ab");
  GetToken(&cur, tok, sizeof tok);
  EXPECT_STREQ(tok, "\xc3\xa9z");
  setlocale(LC_CTYPE, saved.c_str());
}

TEST(GetQuotedToken, Cases) {
  struct Case {
    const char* text;
    int rc;
    const char* token;
    const char* rest;  // text at the cursor afterwards
  } kCases[] = {
      {"  \"a b\" next", 0, "a b", " next"},  // cursor behind the closing quote
      {"'it is'", 0, "it is", ""},
      {"plain word", 0, "plain", "word"},
      {"\"open", RC_QUOTE_ERROR, "", ""},
      {"word\"", RC_QUOTE_ERROR, "", ""},
      {"key=\"a b\" rest", 0, "key=\"a b\"", "rest"},
      {"key='a b'", 0, "key='a b'", ""},
      {"key=\"a b", RC_QUOTE_ERROR, "", ""},
      {"key=\"a b\"x", RC_QUOTE_ERROR, "", "x"},
      {"\"a b\"x", RC_QUOTE_ERROR, "", "\"x"},
      {"it's fine", 0, "it's", "fine"},
      {"", 0, "", ""},
      {"   ", 0, "", ""},
  };
  for (const Case& c : kCases) {
    std::string buf = c.text;
    char* cur = buf.data();
    char tok[MAX_QUOTED_TOKEN + 1];
    // The junk shows that the error rows empty the token and do not just leave it alone.
    strcpy(tok, "junk");
    // A word quoted as a whole loses its quotes, and the cursor stays right behind them. A plain
    // or key= word keeps its quotes and also uses up the blank after it, so the rest is "word" and
    // not " word".
    EXPECT_EQ(GetQuotedToken(&cur, tok), c.rc) << c.text;
    EXPECT_STREQ(tok, c.token) << c.text;
    EXPECT_STREQ(cur, c.rest) << c.text;
  }
}

TEST(GetQuotedToken, LengthLimit) {
  char tok[MAX_QUOTED_TOKEN + 1];
  std::string fits(MAX_QUOTED_TOKEN, 'x');
  char* cur = fits.data();
  EXPECT_EQ(GetQuotedToken(&cur, tok), 0);
  EXPECT_EQ(strlen(tok), MAX_QUOTED_TOKEN);

  std::string longer(MAX_QUOTED_TOKEN + 1, 'x');
  cur = longer.data();
  // One character too many empties the token, where GetToken would cut it and go on.
  EXPECT_EQ(GetQuotedToken(&cur, tok), RC_TOKEN_TOO_LONG);
  EXPECT_STREQ(tok, "");

  // An unclosed quote over more than the limit reports the length first.
  std::string open = "\"" + std::string(MAX_QUOTED_TOKEN + 5, 'y');
  cur = open.data();
  EXPECT_EQ(GetQuotedToken(&cur, tok), RC_TOKEN_TOO_LONG);

  std::wstring w = L"\"a b\" c";
  wchar_t* wcur = w.data();
  wchar_t wtok[MAX_QUOTED_TOKEN + 1];
  EXPECT_EQ(GetQuotedToken(&wcur, wtok), 0);
  EXPECT_STREQ(wtok, L"a b");
  EXPECT_STREQ(wcur, L" c");
}

TEST(PrintStr, Forms) {
  const unsigned char data[] = {'A', 0x01, 'z'};
  char buf[64];
  PrintStrToBuf(buf, data, 3, CF_CHAR);
  EXPECT_STREQ(buf, "A.z");
  PrintStrToBuf(buf, data, 3, CF_HEX);
  EXPECT_STREQ(buf, "41017A");
  PrintStrToBuf(buf, data, 3, 99);
  EXPECT_STREQ(buf, "A.z");
  PrintStrToBuf(buf, data, 3, CF_AUTO);
  EXPECT_STREQ(buf, "A.z");
  const unsigned char ebcdic[] = {0xC1, 0x81, 0xF0, 0x40, 0x00};
  // In EBCDIC C1 is A, 81 is a, F0 is 0 and 40 is the blank; the zero byte has no printable form.
  PrintStrToBuf(buf, ebcdic, 5, CF_EBCDIC);
  EXPECT_STREQ(buf, "Aa0 .");
  PrintStrToBuf(buf, data, 0, CF_HEX);
  EXPECT_STREQ(buf, "");
}

TEST(PrintStr, AutoFormShowsMultibyteTextInHex) {
  const char* old = setlocale(LC_CTYPE, nullptr);
  std::string saved = old ? old : "C";
  if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale";
  const unsigned char data[] = {'a', 0xC3, 0xA9};
  char buf[16];
  PrintStrToBuf(buf, data, 3, CF_AUTO);
  // The same form gave "A.z" for single bytes; here one two-byte character turns the whole buffer
  // to hex, the plain a included.
  EXPECT_STREQ(buf, "61C3A9");
  setlocale(LC_CTYPE, saved.c_str());
}

TEST(PrintStr, HexDumpLines) {
  unsigned char data[33];
  for (int i = 0; i < 33; ++i) data[i] = static_cast<unsigned char>(i);
  // A blank follows each full group of four bytes, even the eighth, and a newline follows 32
  // bytes. The 33rd byte starts the second line.
  std::string want = "00010203 04050607 08090A0B 0C0D0E0F 10111213 14151617 18191A1B 1C1D1E1F \n20";
  char buf[3 * 33 + 1];
  PrintStrToBuf(buf, data, 33, CF_HEXDUMP);
  EXPECT_EQ(std::string(buf), want);

  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  // The counter runs on for the whole process, so only the difference means anything: one switch
  // per byte printed.
  long before = testhooks::switchProcessCount();
  PrintStr(f, data, 33, CF_HEXDUMP);
  EXPECT_EQ(testhooks::switchProcessCount() - before, 33);
  // A stream that was written must be repositioned or flushed before it is read.
  rewind(f);
  char got[128] = {};
  size_t n = fread(got, 1, sizeof got - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(got, n), want);
}

}  // namespace
