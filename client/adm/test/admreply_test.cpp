// The reply formatter's wrapping and its choice of layout.
#include "client/adm/admreply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/adm/admglobals.h"

namespace {

std::vector<std::string> wrapAll(const std::string& text, int width) {
  std::vector<std::string> lines;
  char line[128];
  unsigned at = 0;
  while (at < text.size()) {
    unsigned used = 0;
    if (admWrapLine(text.data() + at, static_cast<unsigned>(text.size() - at), &used, line,
                    width) != 0 || used == 0)
      break;
    lines.emplace_back(line);
    at += used;
  }
  return lines;
}

TEST(AdmReply, WrapBreaksAtTildesBlanksAndLongWords) {
  struct Case {
    const char* text;
    int width;
    std::vector<std::string> want;
  } const kCases[] = {
      {"A~B", 80, {"A\n", "B"}},
      {"A\\~B", 80, {"A~B"}},
      {"A\\~", 80, {"A\\\n"}},  // too short for the escape: the tilde breaks
      {"abcdef ghij", 8, {"abcdef", "ghij"}},    // the blank in the second half breaks
      {"ab cdefghijkl", 8, {"ab cdef-", "ghijkl"}},  // a blank in the first half does not
      {"abcdefgh ij", 8, {"abcdefgh", "ij"}},    // the blank right after a full line goes
  };
  for (const Case& c : kCases) EXPECT_EQ(wrapAll(c.text, c.width), c.want) << c.text;
  unsigned used = 0;
  char line[4];
  EXPECT_EQ(admWrapLine("x", 1, &used, line, 0), -1);
}

TEST(AdmReply, LayoutTakesTheLargestGapThatFits) {
  struct Case {
    int n, w, lineWidth, mode;
    int gap;
    bool list;
  } const kCases[] = {
      {3, 30, 80, ADM_DISPLAY_AUTO, 5, false},
      {3, 30, 80, ADM_DISPLAY_LIST, 5, true},
      {3, 30, 34, ADM_DISPLAY_AUTO, 2, false},
      {10, 100, 80, ADM_DISPLAY_AUTO, 0, true},
      {10, 100, 80, ADM_DISPLAY_TABLE, 0, false},
      {1, 80, 80, ADM_DISPLAY_AUTO, 5, false},
  };
  for (const Case& c : kCases) {
    int gap = -1;
    bool list = false;
    admChooseLayout(c.n, c.w, c.lineWidth, c.mode, &gap, &list);
    EXPECT_EQ(gap, c.gap) << c.n << " columns of " << c.w << " on " << c.lineWidth;
    EXPECT_EQ(list, c.list) << c.n << " columns, mode " << c.mode;
  }
}

}  // namespace
