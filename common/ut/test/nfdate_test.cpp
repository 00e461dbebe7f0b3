/*
 * Tests a seven-byte date and time: conversion from and to the C library's form and a wider
 * struct, comparison, day arithmetic, and text output and parsing. Output and parsing follow
 * process-wide date and time formats, so tests that change them use a fixture that restores them
 * or set them back themselves. Two values stand for the ends of time, and results outside the
 * range of years turn into one of these or are refused. Many tests fill the output beforehand, so
 * that bytes left alone and bytes written can be told apart.
 */
#include "common/ut/nfdate.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>

#include "common/nls/codepage.h"
#include "common/testsupport/localescope.h"
#include "common/testsupport/tempdir.h"

namespace {

// The year is stored high byte first: 2006 is 0x07D6, giving 0x07 and 0xD6. Nothing is checked, so
// the tests can also build dates such as month 13.
nfDate mk(unsigned year, unsigned mon, unsigned day, unsigned hour = 0, unsigned min = 0,
          unsigned sec = 0) {
  nfDate d;
  d.year[0] = static_cast<uint8_t>(year >> 8);
  d.year[1] = static_cast<uint8_t>(year);
  d.mon = static_cast<uint8_t>(mon);
  d.day = static_cast<uint8_t>(day);
  d.hour = static_cast<uint8_t>(hour);
  d.min = static_cast<uint8_t>(min);
  d.sec = static_cast<uint8_t>(sec);
  return d;
}

// Prints the raw bytes without judging them, so the ends of time appear as 65535-00-00 and
// 0000-00-00.
std::string show(const nfDate& d) {
  char buf[48];
  snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", (d.year[0] << 8) | d.year[1], d.mon,
           d.day, d.hour, d.min, d.sec);
  return buf;
}

// A pattern that is no valid date, so a byte the tested function fails to write shows up in the
// comparison.
nfDate filled() {
  nfDate d;
  memset(&d, 0xAA, sizeof d);
  return d;
}

// Keeps the process-wide formats as the test found them.
class NfDateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saveDate = date_fmt;
    saveTime = time_fmt;
    // The pattern is saved besides the format number because a test writes its own pattern
    // straight into it.
    memcpy(saveDateStr, date_fmt_str, sizeof saveDateStr);
    setDateFmt(1);
    setTimeFmt(1);
  }
  void TearDown() override {
    memcpy(date_fmt_str, saveDateStr, sizeof saveDateStr);
    setDateFmt(static_cast<int>(saveDate));
    setTimeFmt(static_cast<int>(saveTime));
  }
  unsigned saveDate = 0, saveTime = 0;
  char saveDateStr[NLS_FMT_STR_LEN];
};

TEST(NfDateLayout, SevenBytesWithBigEndianYear) {
  // Seven bytes means no padding, which is what lets the tests compare whole dates with memcmp
  // over 7 bytes.
  EXPECT_EQ(sizeof(nfDate), 7u);
  EXPECT_EQ(offsetof(nfDate, mon), static_cast<size_t>(NFDATE_MON_OFFSET));
  EXPECT_EQ(offsetof(nfDate, sec), static_cast<size_t>(NFDATE_SEC_OFFSET));
  std::tm tm{};
  // The C form counts years from 1900 and months from 0, so 106 and 11 become 2006 and 12.
  tm.tm_year = 2006 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 58;
  nfDate d;
  dateConvert(&tm, &d);
  const unsigned char want[7] = {0x07, 0xD6, 12, 31, 23, 59, 58};
  EXPECT_EQ(memcmp(&d, want, 7), 0);

  std::tm back = dateNFDate2Tm(&d);
  EXPECT_EQ(back.tm_year, 106);
  EXPECT_EQ(back.tm_mon, 11);
  EXPECT_EQ(back.tm_mday, 31);
  EXPECT_EQ(back.tm_hour, 23);
  EXPECT_EQ(back.tm_min, 59);
  EXPECT_EQ(back.tm_sec, 58);
  // The weekday and the day of the year are not worked out, and the summer time flag comes back as
  // 1. A caller that needs them must set them itself.
  EXPECT_EQ(back.tm_wday, 0);
  EXPECT_EQ(back.tm_yday, 0);
  EXPECT_EQ(back.tm_isdst, 1);
}

TEST(NfDateLayout, InfinitesAndDsDate) {
  nfDate d = filled();
  dateSetMinusInfinite(&d);
  const unsigned char zero[7] = {0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(&d, zero, 7), 0);
  // Only the year is 0xFFFF and the other bytes are 0. That still sorts after all real dates,
  // because 65534 is the last real year.
  dateSetPlusInfinite(&d);
  const unsigned char plus[7] = {0xFF, 0xFF, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(&d, plus, 7), 0);

  nfDate n = mk(2006, 7, 4, 13, 14, 15);
  dsDate_t ds;
  dateNfdateToDsdate(&n, &ds);
  EXPECT_EQ(ds.year, 2006);
  EXPECT_EQ(ds.mon, 7);
  EXPECT_EQ(ds.day, 4);
  EXPECT_EQ(ds.hour, 13);
  EXPECT_EQ(ds.min, 14);
  EXPECT_EQ(ds.sec, 15);
  nfDate again = filled();
  dateDsdateToNfdate(&ds, &again);
  EXPECT_EQ(memcmp(&again, &n, 7), 0);
}

TEST(NfDateLayout, TimeTRoundTripsThroughLocalTime) {
  {
    testsupport::TempDir dir;
    dir.setEnv("TZ", "UTC");
    // The C library picks up the changed TZ only through this call. It is repeated after the
    // block, when the environment has its old value back.
    tzset();
    for (time_t t : {time_t{0}, time_t{1136073599}, time_t{1700000000}, time_t{4102444800}}) {
      std::tm tm;
      ASSERT_NE(localtime_r(&t, &tm), nullptr);
      nfDate d;
      dateConvert(&tm, &d);
      std::tm back = dateNFDate2Tm(&d);
      // With the returned 1, mktime would take the time for summer time. -1 makes it find out by
      // itself.
      back.tm_isdst = -1;
      EXPECT_EQ(mktime(&back), t) << show(d);
    }
    time_t t = 1136073599;  // 2005-12-31 23:59:59 UTC
    std::tm tm;
    localtime_r(&t, &tm);
    nfDate d;
    dateConvert(&tm, &d);
    EXPECT_EQ(show(d), "2005-12-31 23:59:59");
  }
  tzset();
}

TEST(NfDateLayout, YearsOutsideTheFormBecomeInfinite) {
  std::tm tm{};
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  nfDate d = filled();
  // 70000 does not fit in 16 bits and would wrap to 4464, so the result is plus infinite instead.
  // The year -1 below becomes minus infinite in the same way.
  tm.tm_year = 70000 - 1900;
  dateConvert(&tm, &d);
  EXPECT_EQ(show(d), "65535-00-00 00:00:00");
  tm.tm_year = -1901;
  dateConvert(&tm, &d);
  EXPECT_EQ(show(d), "0000-00-00 00:00:00");
  tm.tm_year = 65534 - 1900;
  dateConvert(&tm, &d);
  EXPECT_EQ(show(d), "65534-01-01 00:00:00");
}

// The clock may tick between the calls, so each result may match the second before or the second
// after them.
TEST(NfDateLayout, ClockGivesTheLocalTimeNow) {
  // time() may lag the microsecond clock by a tick: either second is right.
  auto localAt = [](time_t t) {
    std::tm tm;
    localtime_r(&t, &tm);
    nfDate d;
    dateConvert(&tm, &d);
    return show(d);
  };
  time_t before = time(nullptr);
  nfDate a, b;
  long usec = -1;
  dateLocal(&a);
  GetTimeOfDay(&b, &usec);
  time_t after = time(nullptr);
  EXPECT_TRUE(show(a) == localAt(before) || show(a) == localAt(after)) << show(a);
  EXPECT_TRUE(show(b) == localAt(before) || show(b) == localAt(after) ||
              show(b) == localAt(after + 1))
      << show(b);
  EXPECT_GE(usec, 0);
  EXPECT_LT(usec, 1000000);
}

TEST(NfDateCompare, OrdersByYearThenBytes) {
  nfDate minus, plus;
  dateSetMinusInfinite(&minus);
  dateSetPlusInfinite(&plus);
  struct Case {
    nfDate a, b;
    int want;  // sign
  } cases[] = {
      {mk(2006, 1, 1), mk(2005, 12, 31, 23, 59, 59), 1},
      {mk(2006, 1, 1), plus, -1},
      {minus, mk(0, 1, 1), -1},
      {minus, mk(2006, 1, 1), -1},
      {plus, mk(65534, 12, 31, 23, 59, 59), 1},
      {mk(2047, 12, 31), mk(2048, 1, 1), -1},  // 0x07FF before 0x0800
      {mk(2006, 5, 5, 10, 0, 1), mk(2006, 5, 5, 10, 0, 0), 1},
      {mk(2006, 5, 5, 10, 0, 0), mk(2006, 5, 5, 10, 0, 0), 0},
      {minus, minus, 0},
  };
  // Only the sign of the result is promised, so it is reduced to -1, 0 or 1. Minus infinite sorts
  // before January 1 of year 0 because its month is 0. Swapping the arguments must turn the sign
  // around.
  for (const Case& c : cases) {
    int r = dateCmp(&c.a, &c.b);
    int sign = (r > 0) - (r < 0);
    EXPECT_EQ(sign, c.want) << show(c.a) << " vs " << show(c.b);
    int back = dateCmp(&c.b, &c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.want);
  }
}

TEST(NfDateDays, DayValues) {
  nfDate d = mk(2004, 3, 1);
  // A day value has the year in the upper 16 bits and the day of the year in the lower. March 1 is
  // 31 + 29 + 1 = 61 in a leap year and 60 otherwise.
  EXPECT_EQ(makeday(&d), (2004u << 16) | 61u);
  d = mk(2003, 3, 1);
  EXPECT_EQ(makeday(&d), (2003u << 16) | 60u);
  d = mk(2004, 13, 1);
  // 0 is the answer for a month outside 1 to 12.
  EXPECT_EQ(makeday(&d), 0u);
  d = mk(2004, 0, 1);
  EXPECT_EQ(makeday(&d), 0u);

  nfDate out = mk(1, 1, 1, 7, 8, 9);
  EXPECT_EQ(makedate((2004u << 16) | 366u, &out), &out);
  EXPECT_EQ(show(out), "2004-12-31 07:08:09");  // time bytes untouched
  // 2003 has 365 days, so day 366 runs over into January 1 of the next year.
  makedate((2003u << 16) | 366u, &out);
  EXPECT_EQ(show(out), "2004-01-01 07:08:09");
  makedate((2000u << 16) | 60u, &out);
  EXPECT_EQ(show(out), "2000-02-29 07:08:09");
  // 2100 is divisible by 100 but not by 400, so it has no February 29 and its day 60 is March 1.
  // In 2000 the same day is February 29.
  makedate((2100u << 16) | 60u, &out);
  EXPECT_EQ(show(out), "2100-03-01 07:08:09");
}

TEST(NfDateDays, Difference) {
  // The result never goes below 0: a later second date gives 0, not a negative count. From 1800 to
  // 2000 there are 200 * 365 = 73000 days plus 48 leap days, 1900 having none.
  struct Case {
    nfDate a, b;
    int want;
  } cases[] = {
      {mk(2004, 3, 1), mk(2004, 2, 28), 2},
      {mk(2004, 1, 1), mk(2003, 12, 31), 1},
      {mk(2003, 3, 1), mk(2003, 2, 28), 1},
      {mk(2004, 2, 28), mk(2004, 3, 1), 0},  // a later b
      {mk(2006, 5, 5, 0, 0, 0), mk(2006, 5, 5, 23, 59, 59), 0},
      {mk(2006, 5, 6, 0, 0, 0), mk(2006, 5, 5, 23, 59, 59), 1},  // times of day ignored
      {mk(2007, 1, 1), mk(2006, 1, 1), 365},
      {mk(2001, 1, 1), mk(2000, 1, 1), 366},
      // Two centuries apart: more days than 16 bits hold.
      {mk(2000, 1, 1), mk(1800, 1, 1), 73048},
      {mk(9999, 12, 31), mk(1, 1, 1), 3652058},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dateSub(&c.a, &c.b), c.want) << show(c.a) << " - " << show(c.b);
}

TEST(NfDateDays, Increment) {
  // Counts may be negative and may cross several years: 375 days back from 2005-01-10 are 9 days
  // to January 1 and then the 366 days of 2004. A result past either end becomes the infinite
  // value of that side, its time of day cleared. The lowest int is written as a subtraction
  // because its digits alone do not fit an int.
  struct Case {
    nfDate a;
    int days;
    const char* want;
  } cases[] = {
      {mk(2004, 12, 31, 10, 20, 30), 1, "2005-01-01 10:20:30"},
      {mk(2003, 2, 28), 1, "2003-03-01 00:00:00"},
      {mk(2004, 2, 28), 1, "2004-02-29 00:00:00"},
      {mk(2004, 3, 10), -9, "2004-03-01 00:00:00"},
      {mk(2004, 3, 1), -1, "2004-02-29 00:00:00"},
      {mk(2005, 1, 1, 1, 2, 3), -1, "2004-12-31 01:02:03"},  // back across a year
      {mk(2005, 1, 10), -375, "2004-01-01 00:00:00"},
      {mk(2006, 6, 15), 0, "2006-06-15 00:00:00"},
      {mk(1800, 1, 1), 73048, "2000-01-01 00:00:00"},  // the day part passes 16 bits
      {mk(2000, 1, 1), -73048, "1800-01-01 00:00:00"},
      {mk(2000, 1, 1), 1000000, "4737-11-28 00:00:00"},
      {mk(65534, 12, 31, 5, 5, 5), 1, "65535-00-00 00:00:00"},  // past the last year
      {mk(0, 1, 1, 5, 5, 5), -1, "0000-00-00 00:00:00"},
      {mk(2000, 1, 1), 2147483647, "65535-00-00 00:00:00"},
      {mk(2000, 1, 1), -2147483647 - 1, "0000-00-00 00:00:00"},
  };
  for (const Case& c : cases) {
    nfDate out = filled();
    dateIncr(&c.a, c.days, &out);
    EXPECT_EQ(show(out), c.want) << show(c.a) << " + " << c.days;
  }
  // The ends of time stay where they are; out may be the input.
  nfDate plus, minus;
  dateSetPlusInfinite(&plus);
  dateSetMinusInfinite(&minus);
  dateIncr(&plus, 5, &plus);
  EXPECT_EQ(show(plus), "65535-00-00 00:00:00");
  dateIncr(&minus, -5, &minus);
  EXPECT_EQ(show(minus), "0000-00-00 00:00:00");
  nfDate d = mk(2004, 12, 31, 1, 1, 1);
  // The input is also the output, so the function must have read what it needs before it writes.
  dateIncr(&d, 1, &d);
  EXPECT_EQ(show(d), "2005-01-01 01:01:01");
}

TEST_F(NfDateTest, TextsInEachDateAndTimeFormat) {
  // Time format 4 is the 12-hour one: hour 21 prints as 09 with PM, and hour 0 as 12 with AM. The
  // other formats differ only in order and separators.
  struct Case {
    int dateFormat, timeFormat;
    unsigned hour;
    const char* want;
  } cases[] = {
      {1, 1, 9, "12/31/2006 09:05:07"},    {2, 1, 9, "31-12-2006 09:05:07"},
      {3, 1, 9, "2006-12-31 09:05:07"},    {4, 2, 9, "31.12.2006 09,05,07"},
      {5, 3, 9, "2006.12.31 09.05.07"},    {1, 4, 9, "12/31/2006 09:05:07AM"},
      {1, 4, 21, "12/31/2006 09:05:07PM"}, {3, 4, 0, "2006-12-31 12:05:07AM"},
  };
  for (const Case& c : cases) {
    setDateFmt(c.dateFormat);
    setTimeFmt(c.timeFormat);
    nfDate d = mk(2006, 12, 31, c.hour, 5, 7);
    char out[DATETIME_TEXT_SIZE];
    EXPECT_EQ(dateNfDateToString(&d, out), out);
    EXPECT_STREQ(out, c.want) << c.dateFormat << "/" << c.timeFormat;
    dsDate_t ds;
    // The wider struct must give the same text as the seven-byte form.
    dateNfdateToDsdate(&d, &ds);
    char out2[DATETIME_TEXT_SIZE];
    EXPECT_STREQ(dateDsdateToString(&ds, out2), c.want);
  }
}

TEST_F(NfDateTest, ShortDateTextGetsTwoBlanksAndNullTextsAreSkipped) {
  // A locale pattern with a two-digit year.
  strcpy(date_fmt_str, "%d.%m.%y");
  nfDate d = mk(2006, 12, 31, 8, 0, 0);
  char date[DATE_TEXT_SIZE], time[TIME_TEXT_SIZE];
  dateFmt(&d, date, time);
  EXPECT_STREQ(date, "31.12.06  ");
  EXPECT_STREQ(time, "08:00:00");
  // Overwrites the earlier text, so the last check proves that the call without a time buffer did
  // write the date.
  memset(date, 'x', sizeof date);
  dateFmt(&d, nullptr, time);
  dateFmt(&d, date, nullptr);
  EXPECT_STREQ(date, "31.12.06  ");
}

TEST_F(NfDateTest, TimeOfDayTextIsAlwaysTwentyFourHour) {
  nfDate d = mk(2006, 1, 1, 9, 5, 7);
  char out[TIME24_TEXT_SIZE];
  wchar_t wout[TIME24_TEXT_SIZE];
  setTimeFmt(3);
  EXPECT_STREQ(dateNfTimeToString(&d, out), "09.05.07");
  EXPECT_STREQ(dateNfTimeToString(&d, wout), L"09.05.07");
  // Format 4 prints 12-hour times elsewhere. Here hour 21 stays 21 with no PM, while format 3
  // above still supplies its own separator.
  setTimeFmt(4);
  d.hour = 21;
  EXPECT_STREQ(dateNfTimeToString(&d, out), "21:05:07");
  EXPECT_STREQ(dateNfTimeToString(&d, wout), L"21:05:07");
  // A three-digit hour would need nine characters, 255:05:07. The text is cut to eight, so the
  // last digit is lost.
  d.hour = 255;  // never past the buffer
  EXPECT_STREQ(dateNfTimeToString(&d, out), "255:05:0");
}

TEST_F(NfDateTest, ParsesDatesInEachFormat) {
  // Short years follow a window: 0 to 89 mean 2000 to 2089, and 90 to 99 mean 1990 to 1999. Text
  // behind the date is ignored, as in the case with a time of day, and blanks before a number are
  // allowed.
  struct Case {
    int format;
    const char* text;
    int rc;
    const char* want;  // date part when rc is 0
  } cases[] = {
      {1, "12/31/05", 0, "2005-12-31"},
      {1, "1/2/95", 0, "1995-01-02"},
      {1, "02/29/2003", 2, nullptr},
      {1, "02/29/2004", 0, "2004-02-29"},
      {1, "02/29/2100", 2, nullptr},
      {1, "02/29/2000", 0, "2000-02-29"},
      {1, "06/15/1989", 2, nullptr},  // years 100 to 1989 refused
      {1, "06/15/1990", 0, "1990-06-15"},
      {1, "06/15/89", 0, "2089-06-15"},
      {1, "06/15/90", 0, "1990-06-15"},
      {1, "06/15/0", 0, "2000-06-15"},
      {1, "06/15/-1", 2, nullptr},
      {1, "13/01/2005", 2, nullptr},
      {1, "00/01/2005", 2, nullptr},
      {1, "13/01/05", 2, nullptr},
      {1, "04/31/2005", 2, nullptr},
      {1, "04/00/2005", 2, nullptr},
      {1, "04/30/65534", 0, "65534-04-30"},
      {1, "04/30/65535", 2, nullptr},  // the year of plus infinite, no date
      {1, "04/30/99999", 2, nullptr},
      {1, "04/30/99999999999", 2, nullptr},  // does not fit an int
      {1, "12/31", 2, nullptr},
      {1, "12-31-2005", 2, nullptr},
      {1, "abc", 2, nullptr},
      {1, "", 2, nullptr},
      {1, " 12/ 31/ 2005 10:00:00", 0, "2005-12-31"},
      {2, "31-12-2005", 0, "2005-12-31"},
      {3, "2005-12-31", 0, "2005-12-31"},
      {3, "12/31/2005", 2, nullptr},
      {4, "31.12.2005", 0, "2005-12-31"},
      {5, "2005.12.31", 0, "2005-12-31"},
  };
  for (const Case& c : cases) {
    setDateFmt(c.format);
    // The time bytes start as 04:05:06 and must survive, because a date parse sets the date part
    // only.
    nfDate out = mk(1, 2, 3, 4, 5, 6);
    nfDate before = out;
    ASSERT_EQ(dateParse(c.text, &out), c.rc) << c.format << " '" << c.text << "'";
    if (c.rc == 0) {
      EXPECT_EQ(show(out), std::string(c.want) + " 04:05:06") << c.text;
    } else {
      EXPECT_EQ(memcmp(&out, &before, 7), 0) << c.text;  // nothing written
    }
  }
  nfDate out;
  EXPECT_EQ(dateParse(nullptr, &out), 2);
  EXPECT_EQ(strpDate("12/31/2005", "%m/%d", &out), 2);  // no year in the pattern
}

TEST_F(NfDateTest, FormattedDatesParseBack) {
  for (int f = 1; f <= 5; f++) {
    setDateFmt(f);
    // A leap day, so the way back also passes the check of the day against month and year. The
    // text has a time behind the date, which strpDate does not read.
    nfDate d = mk(2024, 2, 29, 0, 0, 0);
    char text[DATETIME_TEXT_SIZE];
    dateNfDateToString(&d, text);
    nfDate back = mk(0, 0, 0);
    EXPECT_EQ(strpDate(text, date_fmt_str, &back), 0) << text;
    EXPECT_EQ(show(back), show(d)) << text;
  }
}

TEST_F(NfDateTest, PlusDaysIsTodayPlusDaysAtTheCurrentTime) {
  nfDate before, after, out;
  dateLocal(&before);
  // The current time is read inside the call. The result must therefore lie between the clock
  // before and the clock after, each moved by 7 days.
  ASSERT_EQ(dateParse("+7", &out), 0);
  dateLocal(&after);
  nfDate lo, hi;
  dateIncr(&before, 7, &lo);
  dateIncr(&after, 7, &hi);
  EXPECT_LE(dateCmp(&lo, &out), 0);
  EXPECT_GE(dateCmp(&hi, &out), 0);

  nfDate kept = mk(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(dateParse("+99999999999", &kept), 2);  // not an int
  // This number fits an int, but it is over 2.7 million years and so far past 65534. Unlike
  // dateIncr, which gives plus infinite there, the parse refuses it and leaves the output alone.
  EXPECT_EQ(dateParse("+999999999", &kept), 2);    // beyond the last year
  EXPECT_EQ(show(kept), "0001-02-03 04:05:06");
  dateLocal(&before);
  // A sign may follow the plus, so this is yesterday at the current time.
  ASSERT_EQ(dateParse("+-1", &out), 0);
  dateLocal(&after);
  dateIncr(&before, -1, &lo);
  dateIncr(&after, -1, &hi);
  EXPECT_LE(dateCmp(&lo, &out), 0);
  EXPECT_GE(dateCmp(&hi, &out), 0);
}

TEST_F(NfDateTest, ParsesTimesInEachFormat) {
  // Minutes and seconds may be left out and count as 0. Format 4 demands AM or PM in either case
  // and takes hours 1 to 12: 12 AM becomes 0, 12 PM stays 12, and 1 PM becomes 13. The other
  // formats refuse such an ending.
  struct Case {
    int format;
    const char* text;
    int rc;
    const char* want;
  } cases[] = {
      {1, "10", 0, "10:00:00"},
      {1, "10:", 0, "10:00:00"},
      {1, "10:30", 0, "10:30:00"},
      {1, "10:30:15", 0, "10:30:15"},
      {1, "0:0:0", 0, "00:00:00"},
      {1, "23:59:59", 0, "23:59:59"},
      {1, "25:00:00", 2, nullptr},
      {1, "24:00:00", 2, nullptr},
      {1, "10:60:00", 2, nullptr},
      {1, "10:00:60", 2, nullptr},
      {1, "-1:00:00", 2, nullptr},
      {1, "10:30:00x", 2, nullptr},
      {1, "10:30x", 2, nullptr},
      {1, "10:30:00PM", 2, nullptr},
      {1, "99999999999:00:00", 2, nullptr},
      {1, "", 2, nullptr},
      {1, "ab", 2, nullptr},
      {2, "10,30,15", 0, "10:30:15"},
      {2, "10:30:15", 2, nullptr},
      {3, "10.30.15", 0, "10:30:15"},
      {4, "10:30pm", 0, "22:30:00"},
      {4, "10pm", 0, "22:00:00"},
      {4, "12:05:00AM", 0, "00:05:00"},
      {4, "12:00:00pm", 0, "12:00:00"},
      {4, "01:00:00 PM", 0, "13:00:00"},
      {4, "11:59:59am", 0, "11:59:59"},
      {4, "10:30:00", 2, nullptr},
      {4, "10:30", 2, nullptr},
      {4, "10:30:00XM", 2, nullptr},
      {4, "13:00:00PM", 2, nullptr},
      {4, "0:10:00AM", 2, nullptr},
  };
  for (const Case& c : cases) {
    setTimeFmt(c.format);
    // The date is filled in first, since a time parse may change the time bytes only.
    nfDate out = mk(2006, 7, 8, 1, 2, 3);
    nfDate before = out;
    ASSERT_EQ(timeParse(c.text, &out), c.rc) << c.format << " '" << c.text << "'";
    if (c.rc == 0) {
      EXPECT_EQ(show(out), std::string("2006-07-08 ") + c.want) << c.text;
    } else {
      EXPECT_EQ(memcmp(&out, &before, 7), 0) << c.text;
    }
  }
}

TEST_F(NfDateTest, InconsistentTimePatterns) {
  nfDate out = mk(2006, 7, 8, 1, 2, 3);
  // A result of 1 means that the pattern itself cannot be used, whereas 2 means that the text does
  // not match or is out of range.
  EXPECT_EQ(strpTime("10:30:00", "%I:%M:%S", &out), 1);      // 12-hour without p
  EXPECT_EQ(strpTime("10:30:00PM", "%H:%M:%S%p", &out), 1);  // p with a 24-hour hour
  EXPECT_EQ(strpTime("10:30", "%H:%M", &out), 1);            // no seconds to place
  EXPECT_EQ(show(out), "2006-07-08 01:02:03");
  // The hour need not come first.
  setTimeFmt(1);
  EXPECT_EQ(strpTime("30:10:15", "%M:%H:%S", &out), 0);
  EXPECT_EQ(show(out), "2006-07-08 10:30:15");
}

TEST_F(NfDateTest, ValidatesDsDates) {
  struct Case {
    dsDate_t d;
    int want;
  } cases[] = {
      {{2006, 12, 31, 23, 59, 59}, 1}, {{2004, 2, 29, 0, 0, 0}, 1}, {{2003, 2, 29, 0, 0, 0}, 0},
      {{2006, 13, 1, 0, 0, 0}, 0},     {{2006, 0, 1, 0, 0, 0}, 0},  {{2006, 1, 0, 0, 0, 0}, 0},
      {{2006, 1, 1, 24, 0, 0}, 0},     {{2006, 1, 1, 0, 60, 0}, 0}, {{2006, 1, 1, 0, 0, 60}, 0},
      {{1989, 1, 1, 0, 0, 0}, 0},
  };
  // The answer must be the same in each format, since the fields are checked and not their text.
  // The year 1989 is refused here as in the parser.
  for (int f : {1, 3, 4}) {
    setDateFmt(f);
    for (const Case& c : cases)
      EXPECT_EQ(dateValidateDsDate(&c.d), c.want)
          << f << ": " << c.d.year << "-" << int(c.d.mon) << "-" << int(c.d.day) << " "
          << int(c.d.hour) << ":" << int(c.d.min) << ":" << int(c.d.sec);
  }
  EXPECT_EQ(dateValidateDsDate(nullptr), 0);
}

// 2006-12-31 23:04:05 in the seven-byte form.
const unsigned char kDate[7] = {0x07, 0xD6, 12, 31, 23, 4, 5};
// The cast relies on the layout tested above: seven bytes without padding.
const nfDate* date() { return reinterpret_cast<const nfDate*>(kDate); }

TEST(PsDateFormat, ConfiguredPatterns) {
  testsupport::LocaleScope de("de_DE.UTF-8");  // a locale without AM and PM texts of its own
  ASSERT_TRUE(de.ok());
  struct Case {
    int dfmt, tfmt;
    const char* dateText;
    const char* timeText;
  };
  const Case kCases[] = {
      {1, 1, "12/31/2006", "23:04:05"},
      {3, 2, "2006-12-31", "23,04,05"},
      {4, 4, "31.12.2006", "11:04:05PM"},
  };
  for (const Case& c : kCases) {
    // This test has no fixture, so it puts both formats back to 1 at its end.
    setDateFmt(c.dfmt);
    setTimeFmt(c.tfmt);
    char d[PS_DATE_TEXT_LEN], t[PS_DATE_TEXT_LEN];
    psDateFormat(date(), d, t);
    EXPECT_STREQ(d, c.dateText);
    EXPECT_STREQ(t, c.timeText);
  }
  // A two-digit year makes an 8-character date: two blanks follow.
  strcpy(date_fmt_str, "%d.%m.%y");
  char d[PS_DATE_TEXT_LEN];
  psDateFormat(date(), d, nullptr);
  EXPECT_STREQ(d, "31.12.06  ");
  wchar_t wd[PS_DATE_TEXT_LEN], wt[PS_DATE_TEXT_LEN];
  setTimeFmt(1);
  psDateFormat(date(), wd, wt);
  EXPECT_EQ(std::wstring(wd), L"31.12.06  ");
  EXPECT_EQ(std::wstring(wt), L"23:04:05");
  // The cast picks the narrow version, as two bare nulls would fit the wide one just as well. With
  // both texts null there is nothing to write.
  psDateFormat(date(), static_cast<char*>(nullptr), nullptr);
  setDateFmt(1);
  setTimeFmt(1);
}

TEST(PsDateFormat, TimeAsLocalDateAndTimeText) {
  {
    // The block ends the changed TZ before the last tzset, which then reads the environment's own
    // zone again.
    testsupport::TempDir dir;
    dir.setEnv("TZ", "UTC");
    tzset();
    setDateFmt(3);
    setTimeFmt(1);
    long t = 1167606245;  // 2006-12-31 23:04:05 UTC
    char out[PS_DATETIME_TEXT_LEN];
    // The seconds are passed by address and shown in local time, so the fixed text holds only
    // because the zone is UTC.
    EXPECT_STREQ(psDateTimeToString(&t, out), "2006-12-31 23:04:05");
    setDateFmt(1);
  }
  tzset();  // the time zone of the environment again
}

}  // namespace
