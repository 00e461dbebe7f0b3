/*
 * Checks yes/no word parsing, hashed names, a checksum step, the reading of list files and number
 * formatting. Most tests compare a table of inputs with exact results. Those that read a file
 * write it into a TempDir, open it with utFileOpen and hand the same line counter to each
 * utGetNextLine call. The number tests use a fixture that sets the two global separator
 * characters, so the expected texts do not depend on the locale.
 */
#include "common/string/ansutil.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testsupport/tempdir.h"
#include "common/unx/unicode.h"

namespace {

using testsupport::TempDir;

TEST(UtilParseToggle, Words) {
  struct Case {
    const char* word;
    int want;
  };
  const Case kCases[] = {
      {"YES", 1},
      {"yes", 1},
      {"On", 1},
      {"on", 1},
      {"1", 1},
      {"10-4", 1},
      {"sure", 1},
      {"Bodacious", 1},
      {"NEIN", 0},
      {"0", 0},
      {"off", 0},
      {"n", 0},
      {"bogus", 0},
      {"maybe", TOGGLE_UNKNOWN},
      {"", TOGGLE_UNKNOWN},
      {"YE Y", TOGGLE_UNKNOWN},  // two words
      {"ES", TOGGLE_UNKNOWN},    // part of a word
      {" YES", TOGGLE_UNKNOWN},
      {"YESYESYESYESYESYESYESYESYESYE", TOGGLE_UNKNOWN},   // 29 characters, no word
      {"YESYESYESYESYESYESYESYESYESYES", TOGGLE_UNKNOWN},  // 30 characters
  };
  for (const Case& c : kCases) EXPECT_EQ(utilParseToggle(c.word, 1, 0), c.want) << c.word;
  // The values 7 and 8 show that the result is one of the caller's own two arguments, not a fixed
  // 1 or 0.
  EXPECT_EQ(utilParseToggle("true", 7, 8), 7);
  EXPECT_EQ(utilParseToggle("false", 7, 8), 8);
  EXPECT_EQ(utilParseToggle(nullptr, 1, 0), TOGGLE_UNKNOWN);
}

TEST(UtGenerateHashedName, KnownDigitsAndFirst64Bytes) {
  // Eight digits and the terminator.
  char out[9];
  char abc[] = "abc";
  utGenerateHashedName(abc, out);
  EXPECT_STREQ(out, "39226566");

  // The names agree in their first 64 bytes and differ only behind them, so equal results show
  // that the tail does not count.
  std::string head(64, 's');
  std::string a = head + "server-one", b = head + "server-two";
  char outA[9], outB[9];
  utGenerateHashedName(a.data(), outA);
  utGenerateHashedName(b.data(), outB);
  EXPECT_STREQ(outA, outB);
  // One changed byte within the first 64 must show in the result; a constant result would pass the
  // check above.
  std::string c = "t" + head.substr(1);
  utGenerateHashedName(c.data(), outB);
  EXPECT_STRNE(outA, outB);

  char empty[] = "";
  char outE[9], outN[9];
  // A null name gives the same eight characters as the empty one.
  utGenerateHashedName(empty, outE);
  utGenerateHashedName(nullptr, outN);
  EXPECT_STREQ(outE, outN);
  EXPECT_EQ(std::string(outE).size(), 8u);
}

TEST(UtGenerateCRC, KeepsThirtyTwoBits) {
  unsigned long crc = 0xFFFFFFFFul;
  // unsigned long can be wider than 32 bits, so bits shifted past bit 31 would stay in the value
  // unless masked off. The bytes 0x80 and 0xFF are negative where char is signed and must not
  // disturb the table lookup.
  for (char ch : std::string("\x80\xff\x01zz")) utGenerateCRC(&crc, ch);
  EXPECT_LE(crc, 0xFFFFFFFFul);
  unsigned long zero = 0;
  utGenerateCRC(&zero, 0);
  EXPECT_EQ(zero, 0ul);
  utGenerateCRC(&zero, 1);  // x = 1: the low table's entry for 1
  EXPECT_EQ(zero, 0x04C11DB7ul);
}

TEST(UtGetNextLine, SkipsBlankAndCommentLines) {
  TempDir dir;
  std::string path = dir.write("list.txt",
                               "\n"
                               "   \t\n"
                               "* a comment\n"
                               "  * an indented comment\n"
                               "  /home/first\n"
                               "/dos/line\r\n"
                               "\n"
                               "/no/line/end\r");
  int counter = 42;
  FILE* f = utFileOpen(path.c_str(), "r", &counter, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(counter, 0);
  char buf[64];
  EXPECT_STREQ(utGetNextLine(buf, sizeof buf, f, &counter, 0, 0), "  /home/first");
  // Skipped lines count too: four blank or comment lines, then the line returned, make 5.
  EXPECT_EQ(counter, 5);
  EXPECT_STREQ(utGetNextLine(buf, sizeof buf, f, &counter, 0, 0),
               "/dos/line\r");  // only the line feed goes
  EXPECT_EQ(counter, 6);
  // The last line has no line feed, so here the carriage return is the line end that goes. The
  // blank line before it brings the counter from 6 to 8.
  EXPECT_STREQ(utGetNextLine(buf, sizeof buf, f, &counter, 0, 0), "/no/line/end");
  EXPECT_EQ(counter, 8);
  EXPECT_EQ(utGetNextLine(buf, sizeof buf, f, &counter, 0, 0), nullptr);
  EXPECT_EQ(utGetNextLine(buf, 1, f, &counter, 0, 0), nullptr);
  fclose(f);
}

TEST(UtGetNextLine, LongLinesComeInPieces) {
  TempDir dir;
  std::string path = dir.write("list.txt", "abcdefghij\n");
  FILE* f = utFileOpen(path.c_str(), "r", nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  char buf[5];
  // Five bytes hold four characters and the terminator, so ten letters arrive as 4, 4 and 2. The
  // line feed is dropped from the last piece and yields no empty piece of its own. A null counter
  // is accepted.
  EXPECT_STREQ(utGetNextLine(buf, sizeof buf, f, nullptr, 0, 0), "abcd");
  EXPECT_STREQ(utGetNextLine(buf, sizeof buf, f, nullptr, 0, 0), "efgh");
  EXPECT_STREQ(utGetNextLine(buf, sizeof buf, f, nullptr, 0, 0), "ij");
  EXPECT_EQ(utGetNextLine(buf, sizeof buf, f, nullptr, 0, 0), nullptr);
  fclose(f);
}

TEST(UtFileOpen, MissingFileLeavesCounter) {
  TempDir dir;
  int counter = 9;
  EXPECT_EQ(utFileOpen(dir.file("missing").c_str(), "r", &counter, nullptr), nullptr);
  EXPECT_EQ(counter, 9);
}

TEST(Ul2a, Digits) {
  // The largest 32-bit value has ten digits, plus the terminator.
  char buf[11];
  EXPECT_STREQ(ul2a(buf, 0), "0");
  EXPECT_STREQ(ul2a(buf, 4294967295u), "4294967295");
  EXPECT_EQ(ul2a(nullptr, 1), nullptr);
}

// The separators are globals shared with every other test in the program. TearDown also runs after
// a failed assertion, so a test may change them freely.
class I64toca : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDecimal_ = decimal_sep;
    savedThousand_ = thousand_sep;
    decimal_sep = '.';
    thousand_sep = ',';
  }
  void TearDown() override {
    decimal_sep = savedDecimal_;
    thousand_sep = savedThousand_;
  }
  char savedDecimal_ = 0, savedThousand_ = 0;
};

TEST_F(I64toca, RightAlignedWithSeparators) {
  struct Case {
    unsigned long long value;
    int size;
    int decimals;
    const char* want;  // whole buffer; null: does not fit
    int start;         // index of the number
  };
  // The size includes the terminator, and the number is padded on the left to size - 1 characters:
  // "12,345.67" has 9, so size 12 gives two blanks, size 10 none, and size 9 does not fit. The
  // value counts units of the last decimal place, so 5 with two decimals is 0.05.
  const Case kCases[] = {
      {1234567, 12, 2, "  12,345.67", 2},
      {1234567, 10, 2, "12,345.67", 0},
      {1234567, 9, 2, nullptr, 0},
      {1234567, 12, 0, "  1,234,567", 2},
      {0, 4, 0, "  0", 2},
      {5, 6, 2, " 0.05", 1},
      {999, 4, 0, "999", 0},
      {1000, 5, 0, nullptr, 0},
      {1000, 6, 0, "1,000", 0},
      {18446744073709551615ull, 27, 0, "18,446,744,073,709,551,615", 0},
      {7, 2, 0, "7", 0},
      {7, 1, 0, nullptr, 0},
      {7, 8, -1, nullptr, 0},
  };
  for (const Case& c : kCases) {
    char buf[32];
    char* r = i64toca(c.value, buf, c.size, c.decimals);
    if (!c.want) {
      EXPECT_EQ(r, nullptr) << c.value << " size " << c.size;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.value << " size " << c.size;
    EXPECT_STREQ(buf, c.want) << c.value;
    // The result points at the first digit, behind the padding, while buf still starts with the
    // blanks.
    EXPECT_EQ(r - buf, c.start) << c.value;
  }
  // The cast picks the narrow overload; a bare nullptr would fit both.
  EXPECT_EQ(i64toca(1, static_cast<char*>(nullptr), 8, 0), nullptr);
}

TEST_F(I64toca, LocaleSeparators) {
  decimal_sep = ',';
  thousand_sep = '.';
  char buf[12];
  // This compares the returned pointer, not buf, so the padding is absent from the expected text.
  EXPECT_STREQ(i64toca(1234567, buf, 12, 2), "12.345,67");
  // A zero separator has to be left out; stored as a character it would end the text after "12".
  thousand_sep = '\0';  // a locale without one
  EXPECT_STREQ(i64toca(1234567, buf, 12, 2), "12345,67");
}

TEST_F(I64toca, Wide) {
  wchar_t buf[12];
  wchar_t* r = i64toca(1234567, buf, 12, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(buf, L"  12,345.67");
  EXPECT_EQ(r - buf, 2);
  EXPECT_EQ(i64toca(1234567, buf, 9, 2), nullptr);
  // When the number does not fit, the buffer holds the empty text, not part of the number.
  EXPECT_STREQ(buf, L"");
  EXPECT_EQ(i64toca(1, static_cast<wchar_t*>(nullptr), 8, 0), nullptr);
}

}  // namespace
