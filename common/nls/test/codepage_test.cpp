#include "common/nls/codepage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

// Runs a test body under a locale and restores the previous one.
class LocaleScope {
 public:
  explicit LocaleScope(const char* name) {
    saved_ = setlocale(LC_ALL, nullptr);
    ok_ = setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleScope() { setlocale(LC_ALL, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_;
};

class NlsFormats : public ::testing::Test {
 protected:
  void TearDown() override {
    setDateFmt(1);
    setTimeFmt(1);
    setNumberFmt(1);
  }
};

TEST_F(NlsFormats, DateFormatsByNumber) {
  struct Case {
    int fmt;
    const char* pattern;
    char sep;
  };
  const Case kCases[] = {{1, "%m/%d/%Y", '/'},
                         {2, "%d-%m-%Y", '-'},
                         {3, "%Y-%m-%d", '-'},
                         {4, "%d.%m.%Y", '.'},
                         {5, "%Y.%m.%d", '.'}};
  for (const Case& c : kCases) {
    setDateFmt(c.fmt);
    EXPECT_EQ(date_fmt, static_cast<unsigned>(c.fmt));
    EXPECT_STREQ(date_fmt_str, c.pattern) << c.fmt;
    EXPECT_EQ(date_sep, c.sep) << c.fmt;
  }
  // An unknown number keeps the pattern.
  setDateFmt(3);
  setDateFmt(9);
  EXPECT_STREQ(date_fmt_str, "%Y-%m-%d");
  EXPECT_EQ(date_sep, '-');
}

TEST_F(NlsFormats, TimeFormatsByNumber) {
  struct Case {
    int fmt;
    const char* pattern;
    char sep;
    const char* am;
    const char* pm;
  };
  const Case kCases[] = {{1, "%H:%M:%S", ':', "", ""},
                         {2, "%H,%M,%S", ',', "", ""},
                         {3, "%H.%M.%S", '.', "", ""},
                         {4, "%I:%M:%S%p", ':', "AM", "PM"},
                         {1, "%H:%M:%S", ':', "", ""}};
  for (const Case& c : kCases) {
    setTimeFmt(c.fmt);
    EXPECT_STREQ(time_fmt_str, c.pattern) << c.fmt;
    EXPECT_EQ(time_sep, c.sep) << c.fmt;
    EXPECT_STREQ(am_str, c.am) << c.fmt;
    EXPECT_STREQ(pm_str, c.pm) << c.fmt;
  }
  setTimeFmt(4);
  setTimeFmt(7);  // pattern stays, %p texts emptied
  EXPECT_STREQ(time_fmt_str, "%I:%M:%S%p");
  EXPECT_STREQ(am_str, "");
}

TEST_F(NlsFormats, NumberFormatsByNumber) {
  struct Case {
    int fmt;
    char thousand, decimal;
  };
  const Case kCases[] = {{1, ',', '.'}, {2, ',', ','}, {3, ' ', ','},
                         {4, ' ', '.'}, {5, '.', ','}, {6, '\'', ','}};
  for (const Case& c : kCases) {
    setNumberFmt(c.fmt);
    EXPECT_EQ(thousand_sep, c.thousand) << c.fmt;
    EXPECT_EQ(decimal_sep, c.decimal) << c.fmt;
    EXPECT_EQ(subsecond_sep, c.decimal) << c.fmt;
  }
}

TEST_F(NlsFormats, LocaleDefaultsWhenFormatIsZero) {
  {
    LocaleScope de("de_DE.UTF-8");
    ASSERT_TRUE(de.ok());
    setDateFmt(0);
    EXPECT_STREQ(date_fmt_str, "%d.%m.%Y");
    EXPECT_EQ(date_sep, '.');
    setTimeFmt(0);  // "%T" fails the check
    EXPECT_STREQ(time_fmt_str, "%H:%M:%S");
    setNumberFmt(0);
    EXPECT_EQ(thousand_sep, '.');
    EXPECT_EQ(decimal_sep, ',');
    EXPECT_EQ(subsecond_sep, ',');
  }
  {
    LocaleScope c("C");
    setNumberFmt(0);  // C gives no thousands separator
    EXPECT_EQ(thousand_sep, ',');
    EXPECT_EQ(decimal_sep, '.');
  }
  {
    LocaleScope ja("ja_JP.UTF-8");
    ASSERT_TRUE(ja.ok());
    setDateFmt(0);  // "%Y年%m月%d日" has multibyte separators: not accepted
    EXPECT_STREQ(date_fmt_str, "%m/%d/%Y");
  }
  {
    LocaleScope he("he_IL.UTF-8");
    ASSERT_TRUE(he.ok());
    setTimeFmt(0);
    EXPECT_STREQ(time_fmt_str, "%H:%M:%S");
    EXPECT_STREQ(am_str, "AM");
    EXPECT_STREQ(pm_str, "PM");
  }
  {
    // "%I:%M:%S %p %Z" passes the check but not the 12-byte pattern field.
    LocaleScope hk("en_HK.UTF-8");
    ASSERT_TRUE(hk.ok());
    setTimeFmt(0);
    EXPECT_STREQ(time_fmt_str, "%H:%M:%S");
    EXPECT_STREQ(am_str, "");
  }
  {
    // A multibyte thousands separator (U+202F) has no one-byte form.
    LocaleScope cs("cs_CZ.UTF-8");
    ASSERT_TRUE(cs.ok());
    setNumberFmt(0);
    EXPECT_EQ(thousand_sep, ' ');
    EXPECT_EQ(decimal_sep, ',');
  }
}

TEST(NlsFormatCheck, DatePatterns) {
  struct Case {
    const char* p;
    int want;
  };
  const Case kCases[] = {
      {"%d.%m.%y", 1},
      {"%m/%d/%Y", 1},
      {"%Y-%m-%d", 1},
      {"%Y%m%d", 0},
      {"%d.%m", 0},
      {"%d/%d/%Y", 0},
      {"%e/%m/%Y", 0},
      {"", 0},
      {"%m/%d/%Y trailing", 0} /* 15+ characters */,
      {"%m/%d/%Yxxxxx", 1},
      {"x%m/%d/%Y", 0},
      {"%y/%d/%Y", 0},
      {"%", 0},
      {"%m/", 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(validateDateFmtStr(c.p), c.want) << c.p;
  EXPECT_EQ(validateDateFmtStr(nullptr), 0);
}

TEST(NlsFormatCheck, TimePatterns) {
  struct Case {
    const char* p;
    int want;
  };
  const Case kCases[] = {
      {"%H:%M:%S", 1}, {"%I:%M:%S %p", 1},    {"%H:%M", 0}, {"%H:%M:%S %p", 0}, {"%I:%M:%S%p", 1},
      {"%H:%H:%S", 0}, {"%p:%M:%S", 0},       {"%T", 0},    {"%I:%M:%S %M", 0}, {"", 0},
      {"%S.%M.%H", 1}, {"%H:%M:%S:%p:%Z", 0},
  };
  for (const Case& c : kCases) EXPECT_EQ(validateTimeFmtStr(c.p), c.want) << c.p;
}

TEST(NlsCodePages, TablesAndLookups) {
  EXPECT_EQ(nlsGetUCSTable(367), ucsUSASCII);
  EXPECT_EQ(nlsGetUCSTable(819), ucsISO88591);
  EXPECT_EQ(nlsGetUCSTable(437), ucsOrvane437);
  EXPECT_EQ(nlsGetUCSTable(850), ucsOrvane850);
  EXPECT_EQ(nlsGetUCSTable(1252), nullptr);
  EXPECT_EQ(ucsOrvane437[0xE6], 0x03BC);
  EXPECT_EQ(ucsOrvane850[0xE6], 0x00B5);
  EXPECT_EQ(ucsISO88591[0x7F], 0xFFFF);
  EXPECT_EQ(ucsISO88591[0x9F], 0xFFFF);
  EXPECT_EQ(ucsISO88591[0xA0], 0x00A0);
  EXPECT_EQ(ucsUSASCII[0x80], 0xFFFF);
}

TEST(NlsCodePages, ToUnicode) {
  struct Case {
    int cp;
    unsigned char byte;
    int rc;
    unsigned short want;
  };
  const Case kCases[] = {{850, 0x82, 0, 0x00E9}, {367, 0x82, -2, 0}, {819, 0xE9, 0, 0x00E9},
                         {437, 0x41, 0, 0x0041}, {367, 0x09, -2, 0}, {819, 0x09, -2, 0},
                         {437, 0x09, -2, 0},     {850, 0x09, -2, 0}, {1252, 0x41, -1, 0}};
  for (const Case& c : kCases) {
    char in = static_cast<char>(c.byte);
    char out[4] = {0};
    unsigned n = 99;
    EXPECT_EQ(nlsLocalToUcs(c.cp, &in, 1, out, sizeof out, &n), c.rc) << c.cp << " " << +c.byte;
    if (c.rc == 0) {
      unsigned short u;
      memcpy(&u, out, 2);
      EXPECT_EQ(u, c.want);
      EXPECT_EQ(n, 2u);
    } else {
      EXPECT_EQ(n, 0u);
    }
  }
  // The output so far stays on -2.
  char out[8];
  unsigned n = 0;
  EXPECT_EQ(nlsLocalToUcs(819, "ab\x01", 3, out, sizeof out, &n), -2);
  EXPECT_EQ(n, 4u);
  // Too small an output is refused before anything is written.
  EXPECT_EQ(nlsLocalToUcs(819, "abc", 3, out, 5, &n), -1);
}

TEST(NlsCodePages, FromUnicode) {
  struct Case {
    int cp;
    unsigned short u;
    int rc;
    unsigned char want;
  };
  const Case kCases[] = {{437, 0x00E9, 0, 0x82}, {819, 0x00E9, 0, 0xE9}, {819, 0x20AC, -2, 0},
                         {819, 0x0085, -2, 0},   {367, 0x00E9, -2, 0},   {367, 0x0041, 0, 0x41},
                         {850, 0x00B5, 0, 0xE6}, {437, 0x03BC, 0, 0xE6}, {437, 0xFFFF, -2, 0},
                         {850, 0x0009, -2, 0},   {437, 0x2588, 0, 0xDB}, {99, 0x41, -1, 0}};
  for (const Case& c : kCases) {
    char in[2];
    memcpy(in, &c.u, 2);
    char out[2] = {'x', 'x'};
    unsigned n = 99;
    EXPECT_EQ(nlsUcsToLocal(c.cp, in, 2, out, sizeof out, &n), c.rc) << c.cp << " " << c.u;
    if (c.rc == 0) {
      EXPECT_EQ(static_cast<unsigned char>(out[0]), c.want);
      EXPECT_EQ(out[1], '\0');
      EXPECT_EQ(n, 1u);
    }
  }
  // Every table byte with a value round-trips through its own code page.
  for (int cp : {367, 819, 437, 850}) {
    const unsigned short* t = nlsGetUCSTable(cp);
    for (int b = 0; b < 256; b++) {
      if (t[b] == 0xFFFF) continue;
      char in[2];
      memcpy(in, &t[b], 2);
      char out[2];
      unsigned n = 0;
      ASSERT_EQ(nlsUcsToLocal(cp, in, 2, out, sizeof out, &n), 0) << cp << " " << b;
      EXPECT_EQ(static_cast<unsigned char>(out[0]), b) << cp;
    }
  }
  char out[2];
  unsigned n = 0;
  EXPECT_EQ(nlsUcsToLocal(819, "a\0b\0", 4, out, 2, &n), -1);  // needs 3 bytes
}

}  // namespace
