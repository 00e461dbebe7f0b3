// The schedule display's text builders and block, on the built catalogue.
#include "client/clc/schedquery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client/clc/test/consolechild.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"

namespace {

// Runs fn in a child on the built catalogue; standard output into *out.
template <typename Fn>
int inCatalogue(Fn fn, std::string* out) {
  testsupport::TempDir dir;
  const std::string path = dir.file("out");
  const int rc = testsupport::inChild([&] {
    // The codes 90 and 91 mark a failed set-up in the child, apart from the 0 a finished body
    // returns, so the caller's check of the result tells the two apart.
    if (!clctest::startChildMessages()) return 90;
    if (freopen(path.c_str(), "w", stdout) == nullptr) return 91;
    const int r = fn();
    // Standard output now goes to a file and is buffered, so it is flushed here for the parent to
    // find the whole text when it reads the file.
    fflush(stdout);
    return r;
  });
  *out = testsupport::readFile(path);
  return rc;
}

// Bit 0 is the top bit of byte 0. Bit 62 is byte 7 with mask 0x80 >> 6, which is 0x02.
void setBit(unsigned char* map, unsigned bit) { map[bit / 8] |= 0x80 >> (bit % 8); }

TEST(SchedDisplay, Builders) {
  std::string out;
  const int rc = inCatalogue(
      [] {
        char buf[512];
        unsigned char days[8] = {};
        // Bits 32 and 62 must print as 1 and 31, so day n sits at bit 31 + n; bit 31, set below,
        // prints as -1.
        setBit(days, 32);
        setBit(days, 62);
        printf("[%s]\n", GetDaysOfMonthFromBitmap(days, buf));
        unsigned char last[8] = {};
        setBit(last, 31);
        printf("[%s]\n", GetDaysOfMonthFromBitmap(last, buf));
        unsigned char week[3] = {};
        setBit(week, 0);
        setBit(week, 3);
        printf("[%s]\n", GetDaysOfWeekFromBitmap(week, buf));
        unsigned char none[8] = {};
        printf("[%s]\n", GetMonthsFromBitmap(none, buf));
        // The count comes first and the unit second. The blanks after the words belong to the
        // expected text, and unit 7 prints no count at all.
        printf("[%s]\n", showInterval(1, 4, 1, buf));
        printf("[%s]\n", showInterval(2, 4, 1, buf));
        printf("[%s]\n", showInterval(1, 1, 1, buf));
        printf("[%s]\n", showInterval(3, 7, 1, buf));
        printf("[%s]\n", showInterval(3, 12, 1, buf));
        // Zero year bytes give "Never" although the other fields are filled. The year is stored
        // high byte first: 0x07, 0xEA is 7 * 256 + 234 = 2026.
        printf("[%s]\n", CsShowDate(nfDate{{0, 0}, 1, 2, 3, 4, 5}, buf));
        printf("[%s]\n", CsShowDate(nfDate{{0x07, 0xEA}, 3, 9, 14, 5, 0}, buf));
        printf("[%s]\n", showDayOfWeek(1, buf));
        printf("[%s]\n", showDayOfWeek(42, buf));
        return 0;
      },
      &out);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out,
            "[1, 31]\n[-1]\n[Any, Sunday]\n[]\n[1 Month  ]\n[2 Months ]\n[1 Hour ]\n"
            "[Indefinite]\n[(unit 12)]\n[Never]\n[03/09/2026 14:05]\n[Monday]\n[(?)]\n");
}

TEST(SchedDisplay, NextStartInHoursAndMinutes) {
  struct Case {
    unsigned minutes;
    const char* want;
  } const kCases[] = {
      {1, "  Next Execution: 1 Minute\n"},
      {59, "  Next Execution: 59 Minutes\n"},
      {60, "  Next Execution: 1 Hour\n"},
      {61, "  Next Execution: 1 Hour and 1 Minute\n"},
      {125, "  Next Execution: 2 Hours and 5 Minutes\n"},
  };
  // Each case runs in a child and a directory of its own, so no text carries over from one to the
  // next. 125 minutes is 2 * 60 + 5; a whole hour such as 60 shows no minutes part.
  for (const Case& c : kCases) {
    std::string out;
    ASSERT_EQ(inCatalogue(
                  [&] {
                    ScheduleEntry e{};
                    strcpy(e.schedName, "nightly");
                    e.startAttempt = c.minutes;
                    DisplaySched(&e);
                    return 0;
                  },
                  &out),
              0);
    EXPECT_NE(out.find(c.want), std::string::npos) << c.minutes << "\n" << out;
    EXPECT_NE(out.find("Schedule Name: nightly\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Schedule Style: Classic\n"), std::string::npos) << out;
  }
}

}  // namespace
