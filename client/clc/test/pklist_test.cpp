// The console pick list: the answers a user types, one screen's layout, the
// fitting of text and the size column of objects stored through the
// programming interface. Screens and answer loops run in a forked child with
// standard input and output on files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/clc/pklist.h"
#include "client/clc/test/consolechild.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"

namespace {

// Gives n lines that are unmarked, selectable and without text; tests that show a screen must set
// the text themselves.
std::vector<pickTextEntry> makeLines(int n) {
  std::vector<pickTextEntry> v(static_cast<size_t>(n));
  for (auto& e : v) e = {0, 0, nullptr};
  return v;
}

// Lists the marked lines by their numbers on the screen, counted from 1: entries 1 and 3 marked
// give "2,4".
std::string marked(const std::vector<pickTextEntry>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].selected) s += (s.empty() ? "" : ",") + std::to_string(i + 1);
  return s;
}

// The answers of a case act in turn on the same lines. "2:5+" marks 2 to 5 and "3-" then takes 3
// away, leaving "2,4,5". Giving "3" twice marks and unmarks it, and with single set "4" replaces
// the earlier "2".
TEST(PickAnswer, NumbersAndRangesMarkTheLinesTheyName) {
  struct Case {
    int lines;
    std::vector<const char*> answers;
    bool single;
    std::string marks;
    int lastResult;
  } const kCases[] = {
      {8, {"2:5+", "3-"}, false, "2,4,5", 0},
      {8, {"3+7+"}, false, "3,7", 0},
      // The character counted as following the 5 is the 5 itself.
      {8, {"2: 5+"}, false, "5", 0},
      {5, {"9"}, false, "", 1},
      {8, {"1,3,7"}, false, "1,3,7", 0},
      {8, {"3", "3"}, false, "", 0},
      {8, {"2", "4"}, true, "4", 0},
      // A range past the end is not applied; its start stays pending.
      {5, {"2:9+"}, false, "", 1},
      {5, {"2:9+4+"}, false, "2,3,4", 1},
      {5, {"0"}, false, "", 0},
  };
  for (const Case& c : kCases) {
    std::vector<pickTextEntry> v = makeLines(c.lines);
    int rc = 0;
    // Each answer overwrites rc, so only the result of the last one is compared.
    for (const char* a : c.answers) rc = ProcessAnswer(v.data(), c.lines, a, c.single, 0);
    EXPECT_EQ(marked(v), c.marks) << c.answers[0];
    EXPECT_EQ(rc, c.lastResult) << c.answers[0];
  }
}

TEST(PickAnswer, AnUnselectableLineIsMarkedOnlyByRangesAndAll) {
  std::vector<pickTextEntry> v = makeLines(4);
  v[1].unselectable = 1;
  ProcessAnswer(v.data(), 4, "2", 0, 0);
  EXPECT_EQ(marked(v), "");
  ProcessAnswer(v.data(), 4, "1:3+", 0, 0);
  EXPECT_EQ(marked(v), "1,2,3");
}

// Skipping past the end of the text gives one blank, not an empty string, while a width of zero or
// less gives an empty one.
TEST(PickFit, SkipsAndCutsByColumns) {
  struct Case {
    const char* src;
    int skip, width;
    std::string want;
  } const kCases[] = {
      {"abcdef", 0, 3, "abc"}, {"abcdef", 2, 3, "cde"}, {"ab", 5, 3, " "},
      {"abc", 0, 0, ""},       {"abc", 0, -2, ""},
  };
  char out[64];
  for (const Case& c : kCases) {
    FitStringToScreenSize(out, c.src, c.skip, c.width);
    EXPECT_EQ(std::string(out), c.want) << c.src << " " << c.skip << " " << c.width;
  }
  // A null source must be accepted and give an empty string.
  FitStringToScreenSize(out, nullptr, 0, 5);
  EXPECT_EQ(std::string(out), "");
}

// Exactly two values mean unknown: all ones in 32 bits and all ones in 64. 0x1FFFFFFFF also has a
// low half of all ones but counts as a real size, so testing the low half alone would fail here.
TEST(PickFormat, ApiObjectsOfUnknownSizeSaySo) {
  char out[64];
  ScaleFileSizeForPick(0xFFFFFFFFull, out);
  EXPECT_EQ(std::string(out), "API UNKNOWN ");
  ScaleFileSizeForPick(~0ull, out);
  EXPECT_EQ(std::string(out), "API UNKNOWN ");
  ScaleFileSizeForPick(0x1FFFFFFFFull, out);
  EXPECT_NE(std::string(out), "API UNKNOWN ");
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(std::string(out).rfind("API ", 0), 0u);
}

// An 80 by 24 terminal reports 79 columns and 23 rows; the screen is drawn
// with 22 and holds 14 lines a page.
TEST(PickScreen, APageOfTheDefaultScreenHoldsFourteenLines) {
  testsupport::TempDir dir;
  const std::string out = dir.file("out");
  // The page size comes back as the child's result, so the 2 and 3 of a failed setup cannot pass
  // for the expected 14.
  int rc = testsupport::inChild([&] {
    if (!clctest::startChildMessages()) return 2;
    if (freopen(out.c_str(), "w", stdout) == nullptr) return 3;
    std::vector<pickTextEntry> v = makeLines(20);
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) texts.push_back("line " + std::to_string(i + 1));
    // Taken in a second loop because push_back may move the strings, which would leave earlier
    // pointers dangling.
    for (int i = 0; i < 20; ++i) v[i].text = texts[i].data();
    v[2].selected = 1;
    pickHeader h{};
    strcpy(h.title, "The title");
    strcpy(h.columns, "Size  Name");
    const int page = DisplayList(v.data(), 20, 0, 22, 79, 0, &h, PK_SCROLL_PICK, 0);
    // The parent reads the file afterwards, so the buffered screen has to be written out before
    // the child ends.
    fflush(stdout);
    return page;
  });
  EXPECT_EQ(rc, 14);
  const std::string text = testsupport::readFile(out);
  // The rule is eight blanks and 71 dashes, together the 79 columns passed to DisplayList.
  EXPECT_NE(text.find("The title\n\n     #    Size  Name\n        " + std::string(71, '-') + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("     1. | line 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("x    3. | line 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    14. | line 14\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("    15. |"), std::string::npos) << text;
}

// Two entries on a page of 14 leave 12 rows that carry the bar but no number. DisplayList still
// returns 14, the size of the page and not the number of entries shown.
TEST(PickScreen, AShortListIsFilledToTheFullPage) {
  testsupport::TempDir dir;
  const std::string out = dir.file("out");
  int rc = testsupport::inChild([&] {
    if (!clctest::startChildMessages()) return 2;
    if (freopen(out.c_str(), "w", stdout) == nullptr) return 3;
    std::vector<pickTextEntry> v = makeLines(2);
    std::string a = "one", b = "two";
    v[0].text = a.data();
    v[1].text = b.data();
    pickHeader h{};
    const int page = DisplayList(v.data(), 2, 0, 22, 79, 0, &h, PK_SCROLL_PICK, 0);
    fflush(stdout);
    return page;
  });
  EXPECT_EQ(rc, 14);
  const std::string text = testsupport::readFile(out);
  size_t fillers = 0;
  // Filler rows are told from entries by the blanks before the bar, where an entry has its number
  // and a dot.
  for (size_t at = text.find("        | \n"); at != std::string::npos;
       at = text.find("        | \n", at + 1))
    ++fillers;
  EXPECT_EQ(fillers, 12u) << text;
}

// The answer loop on answers from standard input: what stays marked, and
// what the result is.
TEST(PickLoop, AnswersMoveMarkConfirmAndCancel) {
  struct Case {
    int lines;
    std::string answers;
    scrollFunc_t mode;
    int result;
    std::string marks;
  } const kCases[] = {
      {5, "2:4+\n3\nO\n", PK_SCROLL_PICK, 1, "2,4"},
      {5, "+\n", PK_SCROLL_PICK, 0, "1,2,3,4,5"},  // the input ends: a cancel
      {5, "+\n-\nC\n", PK_SCROLL_PICK, 0, ""},
      {3, "G 5\n2\nO\n", PK_SCROLL_PICK, 1, "2"},
      {5, "R 2000\nL\n1\nO\n", PK_SCROLL_PICK, 1, "1"},
      {5, "2\nO\n", PK_SCROLL_SHADOW_ONE, 2, "2"},
      {5, "E\n", PK_SCROLL_DB, 2, ""},
      {5, "3\nQ\n", PK_SCROLL_PAGED, 0, ""},  // numbers are ignored
  };
  // Marks outlive a cancel: "+" followed by the end of the input gives result 0 with all five
  // lines still marked. A caller therefore has to go by the result before it looks at the marks.
  for (const Case& c : kCases) {
    testsupport::TempDir dir;
    const std::string in = dir.file("in"), out = dir.file("out");
    dir.write("in", c.answers);
    int rc = testsupport::inChild([&] {
      if (!clctest::startChildMessages()) return 20;
      if (freopen(in.c_str(), "r", stdin) == nullptr) return 21;
      if (freopen(out.c_str(), "w", stdout) == nullptr) return 22;
      std::vector<pickTextEntry> v = makeLines(c.lines);
      pickHeader h{};
      const int result = ProcessPick(v.data(), c.lines, &h, c.mode, 0);
      fflush(stdout);
      // The entries exist only in the child, so the marks are compared there and packed into one
      // number: the result times 10, plus 1 if any line is marked, plus 5 if the marks are not the
      // expected ones. Result 1 with "2,4" as wanted gives 11; with other lines marked it gives
      // 16.
      return result * 10 + static_cast<int>(marked(v).size() == 0 ? 0 : 1) +
             (marked(v) == c.marks ? 0 : 5);
    });
    // The expected number never includes the 5, so wrong marks fail here even when the result
    // itself is right.
    EXPECT_EQ(rc, c.result * 10 + (c.marks.empty() ? 0 : 1)) << c.answers;
  }
}

}  // namespace
