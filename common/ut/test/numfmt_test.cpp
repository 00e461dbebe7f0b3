/*
 * Checks how numbers become text and how sizes are read back: digit strings, 32-bit and 64-bit
 * integers, transfer rates, percentages and byte counts with unit words. Tables of cases drive the
 * calls, and the char and wchar_t forms are mostly held to the same text. The separators are
 * process-wide, so the base fixture saves them before a test switches formats with setNumberFmt
 * and puts them back afterwards. A second fixture builds on it and opens a message catalogue, from
 * which the byte counts get their units.
 */
#include "common/ut/numfmt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "common/nls/codepage.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlscat.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/globalrc.h"

namespace {

// Keeps the process-wide number format as the test found it; starts in
// NUMBERFORMAT 1.
class NumFmtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals must be saved before setNumberFmt(1) changes them.
    saveFmt = number_fmt;
    saveThousand = thousand_sep;
    saveDecimal = decimal_sep;
    setNumberFmt(1);
  }
  void TearDown() override {
    number_fmt = saveFmt;
    thousand_sep = saveThousand;
    decimal_sep = saveDecimal;
    // subsecond_sep has no saved field of its own: the restore relies on it having equalled
    // decimal_sep when the test began.
    subsecond_sep = saveDecimal;
  }
  unsigned saveFmt = 0;
  char saveThousand = 0, saveDecimal = 0;
};

// On failure the result is null and the first byte of out holds a reason code, not text. With a
// null out there is nowhere to put a code, so only the null result is checked.
TEST_F(NumFmtTest, StrFormatFaultCodes) {
  char out[64];
  EXPECT_EQ(numStrFormat("1", nullptr, 10, 0), nullptr);
  // Codes 1 (null digits) and 2 (too many digits) add up with 4 (width below 2): null digits in
  // width 1 give 1 + 4 = 5, and 36 digits in width 0 give 2 + 4 = 6. Code 16 stands for a valid
  // number that does not fit its field.
  struct Case {
    const char* digits;
    unsigned char width;
    unsigned char code;
  } cases[] = {
      {nullptr, 10, 1},   {"123456789012345678901234567890123456", 40, 2},  // 36 characters
      {"1", 1, 4},        {"1", 0, 4},
      {nullptr, 1, 5},    {"123456789012345678901234567890123456", 0, 6},
      {"1234567", 9, 16},                // 1,234,567 needs 9 characters, the field holds 8
      {"1234", 5, 16},    {"5", 4, 16},  // 0.05 needs 4 of the 3
  };
  for (const Case& c : cases) {
    // Refilled for each case, so a code left by the case before cannot pass for this one.
    memset(out, 'x', sizeof out);
    unsigned char decimals = (c.digits && strcmp(c.digits, "5") == 0) ? 2 : 0;
    EXPECT_EQ(numStrFormat(c.digits, out, c.width, decimals), nullptr) << int(c.width);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), c.code) << (c.digits ? c.digits : "null");
  }
}

// The width counts the terminator, so out holds width - 1 characters with the number at the right.
// A minus sign takes a place too: -123,456 fills width 9 exactly. Numbers shorter than their
// decimals get zeros: 123 with 5 decimals becomes 0.00123.
TEST_F(NumFmtTest, StrFormatGroupsAndDecimals) {
  struct Case {
    const char* digits;
    unsigned char width, decimals;
    const char* field;  // the whole of out
    int first;          // index of the result in out
  } cases[] = {
      {"1234567", 10, 0, "1,234,567", 0},
      {"1234567", 12, 0, "  1,234,567", 2},
      {"1234567", 12, 2, "  12,345.67", 2},
      {"5", 6, 2, " 0.05", 1},
      {"-5", 6, 2, "-0.05", 0},
      {"123", 9, 5, " 0.00123", 1},
      {"-123456", 9, 0, "-123,456", 0},
      {"-123", 6, 0, " -123", 1},
      {"100", 5, 2, "1.00", 0},
      {"0", 3, 0, " 0", 1},
      {"", 4, 0, "   ", 3},
      {"123456789012345678901234567890", 40, 0, "123,456,789,012,345,678,901,234,567,890", 0},
  };
  for (const Case& c : cases) {
    char out[64];
    char* r = numStrFormat(c.digits, out, c.width, c.decimals);
    ASSERT_NE(r, nullptr) << c.digits;
    EXPECT_STREQ(out, c.field) << c.digits;
    // The result points past the padding. For empty digits in width 4 the field is three blanks,
    // so it points at the terminator, index 3.
    EXPECT_EQ(r - out, c.first) << c.digits;
  }
}

TEST_F(NumFmtTest, ThirtyTwoBitNumbersInEachNumberFormat) {
  struct Case {
    int format;
    unsigned value;
    unsigned char decimals;
    const char* want;
  } cases[] = {
      {1, 1234567, 0, "1,234,567"},
      {1, 1234567, 2, "12,345.67"},
      {1, 5, 2, "0.05"},
      {2, 1234567, 2, "12,345,67"},
      {3, 1234567, 2, "12 345,67"},
      {4, 1234567, 2, "12 345.67"},
      {5, 1234567, 2, "12.345,67"},
      {6, 1234567, 2, "12'345,67"},
      {5, 4294967295u, 0, "4.294.967.295"},
      {1, 0, 0, "0"},
  };
  for (const Case& c : cases) {
    // Changes the separators for the whole process; the fixture's TearDown undoes the last change.
    setNumberFmt(c.format);
    char out[16];
    char* r = numFormatUint32ToString(c.value, out, sizeof out, c.decimals);
    ASSERT_NE(r, nullptr) << c.format << " " << c.value;
    EXPECT_STREQ(r, c.want) << c.format;
    EXPECT_EQ(strlen(out), 15u);  // right-aligned in width - 1
    wchar_t wout[16];
    wchar_t* wr = numFormatUint32ToString(c.value, wout, 16, c.decimals);
    ASSERT_NE(wr, nullptr);
    // Both forms pad alike: 12,345.67 has 9 characters, so it starts at offset 15 - 9 = 6 in
    // either buffer.
    EXPECT_EQ(wr - wout, r - out);
    // The expected texts are plain ASCII, so widening them character by character gives the right
    // wide string.
    EXPECT_EQ(std::wstring(wr), std::wstring(c.want, c.want + strlen(c.want)));
  }
}

TEST_F(NumFmtTest, ThirtyTwoBitAlignmentAndLimits) {
  char out[64];
  char* r = numFormatUint32ToString(1234567, out, 12, 0);
  EXPECT_STREQ(out, "  1,234,567");
  EXPECT_EQ(r, out + 2);

  r = numFormatInt32ToString(-1234, out, 12, 0);
  EXPECT_STREQ(r, "-1,234");
  // The magnitude of INT_MIN does not fit an int, so this case fails if the sign is removed by
  // plain int negation.
  EXPECT_STREQ(numFormatInt32ToString(INT_MIN, out, 35, 0), "-2,147,483,648");

  // Wider than the work field: blanks in front, still width - 1 characters.
  r = numFormatUint32ToString(1234567, out, 50, 0);
  EXPECT_EQ(strlen(out), 49u);
  // The text ends at offset 49 and has 9 characters, so it starts at 49 - 9 = 40.
  EXPECT_EQ(r, out + 40);
  EXPECT_STREQ(r, "1,234,567");

  // A number exactly as wide as the field, and one character too wide: the
  // tail of a number is never shown as if it were the number.
  r = numFormatUint32ToString(1234567, out, 10, 0);
  EXPECT_EQ(r, out);
  EXPECT_STREQ(out, "1,234,567");
  // The fill shows that the empty string below comes from the refused call and not from earlier
  // content.
  memset(out, 'x', sizeof out);
  EXPECT_EQ(numFormatUint32ToString(1234567, out, 9, 0), nullptr);
  EXPECT_STREQ(out, "");
  // -1,234 has 6 characters and needs width 7 with its terminator.
  EXPECT_EQ(numFormatInt32ToString(-1234, out, 6, 0), nullptr);
  EXPECT_EQ(numFormatUint32ToString(1, out, 1, 0), nullptr);
  EXPECT_EQ(numFormatUint32ToString(1, static_cast<char*>(nullptr), 10, 0), nullptr);
  EXPECT_EQ(numFormatUint32ToString(1, out, 40, 40), nullptr);  // decimals fill the work field

  wchar_t wout[64];
  wchar_t* wr = numFormatInt32ToString(-1234, wout, 50, 2);
  ASSERT_NE(wr, nullptr);
  EXPECT_EQ(wcslen(wout), 49u);
  EXPECT_STREQ(wr, L"-12.34");
  EXPECT_EQ(numFormatInt32ToString(-1234, wout, 6, 0), nullptr);
  EXPECT_STREQ(wout, L"");
}

// Unlike the 32-bit forms, these start the text at out itself without padding, and a refused call
// leaves the buffer as it was instead of emptying it.
TEST_F(NumFmtTest, SixtyFourBitNumbers) {
  char out[40];
  EXPECT_EQ(numFormatUint64ToString(1234567, out, 10), out);
  EXPECT_STREQ(out, "1,234,567");
  strcpy(out, "untouched");
  EXPECT_EQ(numFormatUint64ToString(1234567, out, 9), nullptr);
  EXPECT_STREQ(out, "untouched");
  EXPECT_STREQ(numFormatUint64ToString(0, out, 2), "0");
  EXPECT_STREQ(numFormatUint64ToString(999, out, 4), "999");
  EXPECT_STREQ(numFormatUint64ToString(1000, out, 6), "1,000");
  // 20 digits and 6 separators make 26 characters, so 27 is the smallest width that works and 26
  // is refused.
  EXPECT_STREQ(numFormatUint64ToString(ULLONG_MAX, out, 27), "18,446,744,073,709,551,615");
  EXPECT_EQ(numFormatUint64ToString(ULLONG_MAX, out, 26), nullptr);
  setNumberFmt(3);
  EXPECT_STREQ(numFormatUint64ToString(1234567, out, 10), "1 234 567");
  setNumberFmt(6);
  wchar_t wout[40];
  EXPECT_EQ(numFormatUint64ToString(1234567, wout, 10), wout);
  EXPECT_STREQ(wout, L"1'234'567");
  EXPECT_EQ(numFormatUint64ToString(1234567, wout, 9), nullptr);
}

// Rates are in units of 1024 bytes per second, cut to two decimals: 10240 bytes in 2,000,000
// microseconds give 5.00, and 1535 bytes in one second give 1.499, shown as 1.49. A time that is
// zero, negative or NaN gives 0.00. The saturated case shows the digits of ULLONG_MAX with the
// last two as decimals.
TEST_F(NumFmtTest, TransferRates) {
  struct Case {
    unsigned long long bytes;
    double usec;
    const char* want;
  } cases[] = {
      {10240, 2000000, "5.00"},
      {10240, 0, "0.00"},
      {1, 1000000, "0.00"},
      {1535, 1000000, "1.49"},
      {1024ULL * 123456789, 1000000, "123,456,789.00"},
      {10240, -2000000, "0.00"},
      {ULLONG_MAX, 1, "184,467,440,737,095,516.15"},  // saturates
      {10240, NAN, "0.00"},
  };
  for (const Case& c : cases) {
    char out[40];
    numCalcXferRate(c.bytes, c.usec, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.bytes << " in " << c.usec;
    wchar_t wout[40];
    numCalcXferRate(c.bytes, c.usec, wout, 40);
    EXPECT_EQ(std::wstring(wout), std::wstring(c.want, c.want + strlen(c.want)));
  }
  // The caller's length bounds both forms.
  char small[8];
  // Length 5 leaves room for four characters and the terminator, so index 5 is the first byte the
  // call must not touch. A rate that is too long is cut, not refused.
  memset(small, 'x', sizeof small);
  numCalcXferRate(1024ULL * 123456789, 1000000, small, 5);
  EXPECT_STREQ(small, "123,");
  EXPECT_EQ(small[5], 'x');
  wchar_t wsmall[8];
  wmemset(wsmall, L'x', 8);
  numCalcXferRate(1024ULL * 123456789, 1000000, wsmall, 5);
  EXPECT_STREQ(wsmall, L"123,");
  EXPECT_EQ(wsmall[5], L'x');
  numCalcXferRate(10240, 2000000, small, 0);  // no room: nothing written
  // The '1' is still the first character of "123," from the call before.
  EXPECT_EQ(small[0], '1');

  setNumberFmt(5);
  char out[40];
  // 10,240,000 bytes are 10,000 KB, over 2 seconds 5,000 KB per second, shown with the separators
  // of format 5.
  numCalcXferRate(10240 * 1000, 2000000, out, sizeof out);
  EXPECT_STREQ(out, "5.000,00");

  EXPECT_DOUBLE_EQ(numCalcOnlyXferRate(10240, 2000000), 5.0);
  EXPECT_DOUBLE_EQ(numCalcOnlyXferRate(10240, 0), 0.0);
}

// The percentage is not linear: 10 of 100 gives 15 and 50 of 100 gives 70. It stays at 99 even
// when done reaches or passes the total, and a negative or NaN amount or a zero total gives 0.
TEST(NumFmtPercent, RisesFastAndStopsAtNinetyNine) {
  struct Case {
    double done;
    unsigned total;
    unsigned want;
  } cases[] = {
      {50, 100, 70}, {100, 100, 99}, {150, 100, 99}, {-5, 100, 0},
      {0, 100, 0},   {10, 100, 15},  {5, 0, 0},      {NAN, 100, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(numCalcXferPercentage(c.done, c.total), c.want) << c.done << "/" << c.total;
}

// What a failing call (109) leaves in out depends on where it failed. Without a usable number, or
// with a minus sign, out is not written; after a bad unit it keeps the number read, so 1.5G leaves
// 1; a product beyond 64 bits leaves 0; too many digits leave ULLONG_MAX. The prefixes 0x and 0
// select hexadecimal and octal.
TEST(NumFmtParse, SizesWithUnitLetters) {
  // A value that no case yields, so an out that was not written can be told from one set to 0.
  const unsigned long long kUntouched = 0xDEAD;
  struct Case {
    const char* text;
    int rc;
    unsigned long long out;
  } cases[] = {
      {"10", 0, 10},
      {"0x10", 0, 16},
      {"010", 0, 8},
      {"10k", 0, 10240},
      {"10KB", 0, 10240},
      {"10KX", 0, 10240},  // characters after the letter are not examined
      {"3G", 0, 3ULL << 30},
      {"1b", 0, 1},
      {"2m", 0, 2ULL << 20},
      {"7T", 0, 7ULL << 40},
      {"15E", 0, 15ULL << 60},
      {"16383P", 0, 16383ULL << 50},
      {"18014398509481983K", 0, 18014398509481983ULL << 10},  // 2^54 - 1
      {"18446744073709551615", 0, ULLONG_MAX},
      {"0", 0, 0},
      {"16E", 109, 0},
      {"16384P", 109, 0},
      {"18014398509481984K", 109, 0},  // 2^54
      {"17179869184G", 109, 0},        // 2^34
      {"10X", 109, 10},                // the number stays
      {"5X", 109, 5},
      {"1.5G", 109, 1},
      {"10 K", 109, 10},
      {"18446744073709551616", 109, ULLONG_MAX},  // too large for 64 bits
      {"", 109, kUntouched},
      {"-5", 109, kUntouched},
      {" -5K", 109, kUntouched},
      {"K", 109, kUntouched},
      {"abc", 109, kUntouched},
  };
  for (const Case& c : cases) {
    unsigned long long out = kUntouched;
    EXPECT_EQ(numFormatStringToUint64(c.text, &out), c.rc) << "'" << c.text << "'";
    EXPECT_EQ(out, c.out) << "'" << c.text << "'";
  }
  unsigned long long out = kUntouched;
  // The cast picks the char overload; a bare nullptr would fit the wchar_t one equally well.
  EXPECT_EQ(numFormatStringToUint64(static_cast<const char*>(nullptr), &out), 109);
  EXPECT_EQ(numFormatStringToUint64("10", nullptr), 109);
  EXPECT_EQ(numFormatStringToUint64(L"10k", &out), 0);
  EXPECT_EQ(out, 10240u);
  EXPECT_EQ(numFormatStringToUint64(L"16E", &out), 109);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(numFormatStringToUint64(L"", &out), 109);
  EXPECT_EQ(numFormatStringToUint64(static_cast<const wchar_t*>(nullptr), &out), 109);
}

// Byte counts take their unit words from the catalogue: a catalogue made for
// the test holds them.
class NumFmtUnitTest : public NumFmtTest {
 protected:
  void SetUp() override {
    NumFmtTest::SetUp();
    // The unit words rise in steps of 1024, but their message numbers are not consecutive: the
    // first four end at 15019 and the last two start at 15178.
    std::string src = dir.write("en_US.msg",
                                "$set 1\n"
                                "15016 QBS15016Z \\001B\n"
                                "15017 QBS15017Z \\001KB\n"
                                "15018 QBS15018Z \\001MB\n"
                                "15019 QBS15019Z \\001GB\n"
                                "15178 QBS15178Z \\001TB\n"
                                "15179 QBS15179Z \\001PB\n");
    // The en_US directory must exist before gencat writes into it. The single quotes keep a path
    // with blanks as one shell word.
    std::string cmd = "mkdir -p '" + dir.file("en_US") + "' && gencat --new '" +
                      dir.file("en_US/rvqclientV3.cat") + "' '" + src + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // Message state from an earlier test is taken down first, so that initMsgSys starts from a new
    // global object and opens the catalogue just built.
    destroyNlsGlobalCache();
    nlsGlobalObject.termMsgSys();
    newNlsGlobalObject(nullptr, 0);
    gRC = GlobalRC::Instance();
    ASSERT_EQ(
        nlsGlobalObject.initMsgSys(nullptr, nullptr, ctCLBackup, 10, dir.path().c_str(), nullptr),
        0);
    // Set again after the message start-up, so the expected texts do not depend on what that did
    // to the separators.
    setNumberFmt(1);
  }
  void TearDown() override {
    nlsGlobalObject.termMsgSys();
    destroyNlsGlobalCache();
    destroyNlsGlobalObject();
    NumFmtTest::TearDown();
  }
  // As a member, dir lives until the fixture is destroyed, which is after TearDown has ended the
  // message system.
  testsupport::TempDir dir;
};

// Counts below 1024 are shown whole, larger ones with two truncated decimals. Truncation never
// lifts a count into the next unit: 1048575 / 1024 is 1023.999 and stays 1,023.99 KB. PB is the
// last unit, so ULLONG_MAX needs five digits before the decimals.
TEST_F(NumFmtUnitTest, ByteCountsInTheLargestUnit) {
  struct Case {
    unsigned long long bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1,023 B"},  // grouped like every count
      {999, "999 B"},
      {1024, "1.00 KB"},
      {1535, "1.49 KB"},  // truncated, not rounded
      {1048575, "1,023.99 KB"},
      {1048576, "1.00 MB"},
      {3ULL << 30, "3.00 GB"},
      {5ULL << 40, "5.00 TB"},
      {1ULL << 50, "1.00 PB"},
      {ULLONG_MAX, "16,383.99 PB"},
  };
  for (const Case& c : cases) {
    char out[20];
    memset(out, 'x', sizeof out);
    char* r = numFormatUint64ToMegKB(c.bytes, out, 20);
    EXPECT_STREQ(r, c.want) << c.bytes;
    EXPECT_EQ(strlen(out), 19u) << c.bytes;  // right-aligned in width - 1
    wchar_t wout[20];
    wchar_t* wr = numFormatUint64ToMegKB(c.bytes, wout, 20);
    EXPECT_EQ(std::wstring(wr), std::wstring(c.want, c.want + strlen(c.want)));
    EXPECT_EQ(wr - wout, r - out);
  }
  char out[12];
  EXPECT_STREQ(numFormatUint64ToMegKB(1024, out, 12), "1.00 KB");
  EXPECT_STREQ(out, "    1.00 KB");
  setNumberFmt(5);
  EXPECT_STREQ(numFormatUint64ToMegKB(1048575, out, 12), "1.023,99 KB");
}

TEST_F(NumFmtUnitTest, TextNeverPassesTheWidth) {
  char out[32];
  memset(out, 'x', sizeof out);
  // 1,023.99 KB is 11 characters; a width of 8 holds 7.
  char* r = numFormatUint64ToMegKB(1048575, out, 8);
  EXPECT_EQ(r, out);
  EXPECT_STREQ(out, "1,023.9");
  EXPECT_EQ(out[8], 'x');
  wchar_t wout[32];
  wmemset(wout, L'x', 32);
  numFormatUint64ToMegKB(1048575, wout, 8);
  EXPECT_STREQ(wout, L"1,023.9");
  EXPECT_EQ(wout[8], L'x');
  // Width 0 returns out itself, not null.
  EXPECT_EQ(numFormatUint64ToMegKB(1, out, 0), out);
  EXPECT_EQ(out[0], '1');  // width 0: nothing written
}

TEST_F(NumFmtTest, ByteCountWithoutCatalogueStillShowsTheNumber) {
  nlsGlobalObject.termMsgSys();
  char out[20];
  char* r = numFormatUint64ToMegKB(1048576, out, 20);
  // Only the number is compared; the text used for the unit without a catalogue is left open.
  EXPECT_EQ(std::string(r).substr(0, 4), "1.00");
}

}  // namespace
