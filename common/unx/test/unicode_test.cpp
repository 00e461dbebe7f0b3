#include "common/unx/unicode.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/testsupport/localescope.h"
#include "common/testsupport/tempdir.h"

namespace {

using testsupport::LocaleScope;

TEST(PsEnvInit, LanguageFromLang) {
  struct Case {
    const char* lang;  // null: unset
    dsNLSCode_t rc;
    const char* language;
    const char* rvqLocaleAfter;  // "-" when rvqLocale must stay as it was
  };
  const Case kCases[] = {
      {nullptr, dsNLS_SBCS, "en_US", "en_US"},
      {"C", dsNLS_SBCS, "en_US", "en_US"},
      {"POSIX", dsNLS_SBCS, "en_US", "en_US"},
      {"japanese", dsNLS_DBCS, "ja_JP", "ja_JP"},
      {"ja", dsNLS_DBCS, "ja_JP", "ja_JP"},
      {"ja_JP.eucJP", dsNLS_DBCS, "ja_JP", "ja_JP"},
      {"zh_TW.BIG5", dsNLS_DBCS, "Zh_TW", "Zh_TW"},
      {"zh_CN.GB18030", dsNLS_DBCS, "zh_CN", "zh_CN"},
      {"chinese", dsNLS_DBCS, "zh_CN", "zh_CN"},
      {"tchinese", dsNLS_DBCS, "zh_TW", "zh_TW"},
      {"korean", dsNLS_DBCS, "ko_KR", "ko_KR"},
      {"Zh_CN", dsNLS_ZHCN, "Zh_CN", "Zh_CN"},
      {"Ja_JP", dsNLS_DBCS, "Ja_JP", "Ja_JP"},
      {"de_DE.ISO8859-1", dsNLS_SBCS, "de_DE", "-"},
      {"fr_FR.UTF-8@euro", dsNLS_SBCS, "fr_FR", "-"},
  };
  LocaleScope c("C");
  for (const Case& k : kCases) {
    testsupport::TempDir dir;
    dir.setEnv("LANG", "x");
    if (k.lang)
      dir.setEnv("LANG", k.lang);
    else
      unsetenv("LANG");
    strcpy(rvqLocale, "before");
    EXPECT_EQ(psEnvInit(0), k.rc) << (k.lang ? k.lang : "(unset)");
    EXPECT_STREQ(Language, k.language) << (k.lang ? k.lang : "(unset)");
    EXPECT_STREQ(Locale, k.lang ? k.lang : "C");
    if (strcmp(k.rvqLocaleAfter, "-") == 0)
      EXPECT_STREQ(rvqLocale, "before") << k.lang;
    else
      EXPECT_STREQ(rvqLocale, k.rvqLocaleAfter) << k.lang;
  }
  // The C locale gives the default separators.
  EXPECT_EQ(thousand_sep, ',');
  EXPECT_EQ(decimal_sep, '.');
  EXPECT_EQ(subsecond_sep, '.');
  rvqLocale[0] = '\0';
}

TEST(PsEnvInit, OverlongLangIsCutToTheField) {
  LocaleScope c("C");
  testsupport::TempDir dir;
  std::string lang(5000, 'q');
  dir.setEnv("LANG", lang + ".UTF-8");
  EXPECT_EQ(psEnvInit(0), dsNLS_SBCS);
  EXPECT_EQ(strlen(Locale), sizeof Locale - 1);
  EXPECT_EQ(std::string(Language), std::string(sizeof Language - 1, 'q'));
}

TEST(PsEnvInit, ModeOneSetsTheLocaleFromTheEnvironment) {
  LocaleScope keep(nullptr);
  testsupport::TempDir dir;
  dir.setEnv("LC_ALL", "");
  unsetenv("LC_ALL");
  dir.setEnv("LANG", "de_DE.UTF-8");
  EXPECT_EQ(psEnvInit(1), dsNLS_SBCS);
  EXPECT_STREQ(CodePage, "UTF-8");
  EXPECT_EQ(thousand_sep, '.');
  EXPECT_EQ(decimal_sep, ',');
  EXPECT_EQ(subsecond_sep, ',');

  // "C" switches the character type to en_US; the code page follows it.
  dir.setEnv("LANG", "C");
  EXPECT_EQ(psEnvInit(1), dsNLS_SBCS);
  EXPECT_STREQ(Language, "en_US");
  EXPECT_STREQ(CodePage, "ISO-8859-1");
  EXPECT_EQ(thousand_sep, ',');
  EXPECT_EQ(decimal_sep, '.');

  // A C locale in UTF-8 keeps UTF-8: only the language becomes en_US.
  for (const char* lang : {"C.UTF-8", "C.utf8"}) {
    dir.setEnv("LANG", lang);
    EXPECT_EQ(psEnvInit(1), dsNLS_SBCS) << lang;
    EXPECT_STREQ(Language, "en_US") << lang;
    EXPECT_STREQ(CodePage, "UTF-8") << lang;
  }
  rvqLocale[0] = '\0';
}

TEST(PsEnvInit, CodePageNumbers) {
  struct Case {
    const char* cs;
    int id;
  };
  const Case kCases[] = {{"ISO8859-1", 819}, {"8859-1", 819},  {"ISO-8859-1", 819},
                         {"850", 850},       {"CP850", 850},   {"UTF-8", 367},
                         {"EUC-JP", 367},    {"-8859-1", 367}, {nullptr, 367}};
  for (const Case& c : kCases) EXPECT_EQ(psCodePageIdOf(c.cs), c.id) << (c.cs ? c.cs : "null");
}

// Sets a locale, derives the code page from it and opens the converters.
class PsConversion : public ::testing::Test {
 protected:
  bool useLocale(const char* name) {
    if (setlocale(LC_ALL, name) == nullptr) return false;
    dir_.setEnv("LANG", name);
    psEnvInit(0);
    psNlsTerm();
    return psNlsInit() == 0;
  }
  void TearDown() override {
    psNlsTerm();
    setlocale(LC_ALL, saved_.c_str());
    rvqLocale[0] = '\0';
  }
  std::string saved_ = setlocale(LC_ALL, nullptr);
  testsupport::TempDir dir_;
};

struct RoundTrip {
  const char* locale;
  const char* codePage;
  int codePageId;
  const char* local;
  std::vector<wchar_t> wide;
};

TEST_F(PsConversion, LocalToWideAndBack) {
  const RoundTrip kCases[] = {
      {"en_US.UTF-8", "UTF-8", 367, "abc", {L'a', L'b', L'c'}},
      {"en_US.UTF-8", "UTF-8", 367, "\xC3\xA4\xC3\xB6\xE2\x82\xAC", {0xE4, 0xF6, 0x20AC}},
      {"de_DE.ISO-8859-1",
       "ISO-8859-1",
       819,
       "Gr\xFC\xDF"
       "e",
       {L'G', L'r', 0xFC, 0xDF, L'e'}},
      {"ja_JP.eucJP",
       "EUC-JP",
       367,
       "\xC6\xFC\xCB\xDC"
       "a",
       {0x65E5, 0x672C, L'a'}},
      {"ja_JP.UTF-8", "UTF-8", 367, "\xE6\x97\xA5\xE6\x9C\xAC", {0x65E5, 0x672C}},
  };
  for (const RoundTrip& c : kCases) {
    ASSERT_TRUE(useLocale(c.locale)) << c.locale;
    EXPECT_STREQ(CodePage, c.codePage);
    EXPECT_EQ(CodePageId, c.codePageId);
    wchar_t out[16];
    memset(out, 0x55, sizeof out);
    unsigned written = 0;
    ASSERT_EQ(psLocalToUcs(c.local, 0, out, sizeof out, &written), 0) << c.locale;
    EXPECT_EQ(written, 4 * c.wide.size()) << c.locale;
    for (size_t i = 0; i < c.wide.size(); i++) EXPECT_EQ(out[i], c.wide[i]) << c.locale << i;
    EXPECT_EQ(out[c.wide.size()], 0);
    char back[32];
    ASSERT_EQ(psUcsToLocal(out, 0, back, sizeof back), 0) << c.locale;
    EXPECT_STREQ(back, c.local) << c.locale;
  }
}

TEST_F(PsConversion, EmptyAndMissingConverters) {
  ASSERT_TRUE(useLocale("en_US.UTF-8"));
  wchar_t out[4] = {1, 1, 1, 1};
  unsigned written = 9;
  EXPECT_EQ(psLocalToUcs("", 0, out, sizeof out, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(psLocalToUcs(static_cast<const char*>(nullptr), 0, out, sizeof out, &written), 0);
  char back[4] = "xyz";
  EXPECT_EQ(psUcsToLocal(L"", 0, back, sizeof back), 0);
  EXPECT_STREQ(back, "");
  psNlsTerm();
  EXPECT_EQ(psLocalToUcs("abc", 0, out, sizeof out, &written), -1);
  EXPECT_EQ(psUcsToLocal(L"abc", 0, back, sizeof back), -1);
  EXPECT_EQ(psNlsInit(), 0);
  EXPECT_EQ(psNlsInit(), 0);  // a second call keeps the record
  EXPECT_EQ(psLocalToUcs("abc", 0, out, sizeof out, &written), 0);
}

TEST_F(PsConversion, BadInputAndShortOutputFailWithoutOverrun) {
  ASSERT_TRUE(useLocale("en_US.UTF-8"));
  struct Case {
    const char* text;
    unsigned outChars;  // room given, in wide characters
  };
  const Case kCases[] = {
      {"ab\xC3", 8},  // cut multibyte sequence
      {"a\xFF"
       "b",
       8},                  // byte that is never UTF-8
      {"abcdef", 3},        // output too small
      {"\xE2\x82\xAC", 0},  // no room at all
  };
  for (const Case& c : kCases) {
    wchar_t buf[10];
    for (wchar_t& w : buf) w = 0x7777;
    unsigned written = 5;
    EXPECT_EQ(psLocalToUcs(c.text, 0, buf, c.outChars * 4, &written), -1) << c.text;
    EXPECT_EQ(written, 0u);
    for (unsigned i = c.outChars; i < 10; i++) EXPECT_EQ(buf[i], 0x7777) << "overrun at " << i;
  }
  // Exactly the room of the characters, without a terminator, is enough.
  wchar_t exact[3];
  unsigned written = 0;
  EXPECT_EQ(psLocalToUcs("abc", 0, exact, sizeof exact, &written), 0);
  EXPECT_EQ(written, 12u);

  // Wide to local: too small an output, a surrogate code point.
  char small[4];
  memset(small, 'z', sizeof small);
  EXPECT_EQ(psUcsToLocal(L"abcd", 0, small, 4), -1);
  EXPECT_EQ(small[0], '\0');
  const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  char out[16];
  EXPECT_EQ(psUcsToLocal(bad, 0, out, sizeof out), -1);
  EXPECT_EQ(psUcsToLocal(L"abcd", 0, out, 5), 0);
  EXPECT_STREQ(out, "abcd");
}

TEST_F(PsConversion, UnconvertibleCharacterInSingleByteLocale) {
  ASSERT_TRUE(useLocale("de_DE.ISO-8859-1"));
  char out[16];
  EXPECT_EQ(psUcsToLocal(L"1\x20AC", 0, out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  const wchar_t jp[] = {0x65E5, 0};
  EXPECT_EQ(psUcsToLocal(jp, 0, out, sizeof out), -1);
}

TEST(PsWideForms, StubsAndCopies) {
  wchar_t out[8];
  unsigned written = 7;
  EXPECT_EQ(psLocalToUcs(L"abc", 0, out, sizeof out, &written), 0);
  wchar_t copy[4];
  EXPECT_EQ(psUcsToLocal(L"abcdef", 2, copy, sizeof copy), 0);
  EXPECT_EQ(std::wstring(copy), L"ab");
  EXPECT_EQ(psUcsToLocal(L"abcdef", 10, copy, sizeof copy), 0);  // bounded by the output
  EXPECT_EQ(std::wstring(copy), L"abc");
  EXPECT_EQ(psDoesWcsMapToMbs(L"x"), 1);
}

TEST(PsCaseMapping, LocaleAwareAndNeverGrowing) {
  LocaleScope u("en_US.UTF-8");
  ASSERT_TRUE(u.ok());
  struct Case {
    const char* in;
    bool upper;
    const char* want;
  };
  const Case kCases[] = {
      {"stra\xC3\x9F"
       "e \xC3\xA4\xC3\xB6",
       true,
       "STRA\xC3\x9F"
       "E \xC3\x84\xC3\x96"},
      {"\xC3\x84"
       "Bc",
       false,
       "\xC3\xA4"
       "bc"},
      // U+0131 dotless i upper-cases to I: the text shrinks.
      {"\xC4\xB1x", true, "IX"},
      // U+0250 upper-cases to U+2C6F, one byte longer: it keeps its form.
      {"\xC9\x90"
       "a",
       true,
       "\xC9\x90"
       "A"},
      // Invalid bytes stay as they are.
      {"a\xFF"
       "b",
       true,
       "A\xFF"
       "B"},
      {"", true, ""},
  };
  for (const Case& c : kCases) {
    std::string buf = c.in;
    std::vector<char> text(buf.begin(), buf.end());
    text.push_back('\0');
    if (c.upper)
      psStrUpper(text.data());
    else
      psStrLower(text.data());
    EXPECT_STREQ(text.data(), c.want) << c.in;
  }
  psStrUpper(nullptr);
  // Longer than the family's conversion limit: mapped all the same.
  std::string longText(5000, 'a');
  psStrUpper(longText.data());
  EXPECT_EQ(longText, std::string(5000, 'A'));
}

TEST(PsNumberParsing, WideFormsSetTheEndByCharacters) {
  LocaleScope u("en_US.UTF-8");
  wchar_t* end = nullptr;
  const wchar_t* t = L"  42abc";
  EXPECT_EQ(psStrToUl(t, &end, 10), 42ul);
  EXPECT_EQ(end, t + 4);
  const wchar_t* n = L"-17\x00E4";
  EXPECT_EQ(psStrToLL(n, &end, 10), -17);
  EXPECT_EQ(end, n + 3);
  EXPECT_EQ(psStrToUll(L"ff", &end, 16), 255ull);
  const wchar_t* none = L"xyz";
  EXPECT_EQ(psStrToUl(none, &end, 10), 0ul);
  EXPECT_EQ(end, none);
  char* cend = nullptr;
  EXPECT_EQ(psStrToUll("18446744073709551615", &cend, 10), 18446744073709551615ull);
  EXPECT_EQ(*cend, '\0');
}

TEST(PsUnicodeMisc, DefaultsOfThisPlatform) {
  char buf[32];
  getDefaultLangAbbrev(buf);
  EXPECT_STREQ(buf, "enu");
  getDefaultLangRepos(buf);
  EXPECT_STREQ(buf, "rvqclientV3.cat");
  EXPECT_EQ(queryRegistryForLanguages(), 0);
  EXPECT_EQ(psLogMsg(3, "not logged", 1), 0);
  long s = 0, us = -1;
  psGetTimeOfDay(&s, &us);
  EXPECT_GT(s, 1600000000L);
  EXPECT_GE(us, 0);
  EXPECT_LT(us, 1000000);
}

}  // namespace
