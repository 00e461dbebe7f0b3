// The text helpers of the command line and the command loop.
#include "client/adm/admtext.h"

#include <gtest/gtest.h>

#include <string>

#include "client/adm/admglobals.h"

namespace {

TEST(AdmText, UpperCaseLeavesQuotedTextAlone) {
  struct Case {
    const char* in;
    const char* want;
  } const kCases[] = {
      {"q status", "Q STATUS"},
      {"upd node 'mixed Case' x", "UPD NODE 'mixed Case' X"},
      {"a \"it's\" b", "A \"it's\" B"},  // a single quote inside double quotes does not open
      {"open 'quote", "OPEN 'quote"},
  };
  for (const Case& c : kCases) {
    std::string s = c.in;
    UpperCase(s.data());
    EXPECT_EQ(s, c.want) << c.in;
  }
}

TEST(AdmText, ParseStringDropsMacroCommentsAndFindsOpenEnds) {
  struct Case {
    int level;
    const char* in;
    int want;
    const char* out;
  } const kCases[] = {
      {0, "q /* kept */ status", 19, "q /* kept */ status"},
      {1, "q /* dropped */status", 8, "q status"},
      {1, "q '/* quoted */' x", 18, "q '/* quoted */' x"},
      {0, "q 'open", -1, nullptr},
      {1, "q /* open", -2, nullptr},
  };
  for (const Case& c : kCases) {
    macrolevel = c.level;
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.in);
    EXPECT_EQ(ParseString(buf, buf), c.want) << c.in;
    if (c.out != nullptr) EXPECT_STREQ(buf, c.out) << c.in;
  }
  macrolevel = 0;
}

TEST(AdmText, GetATokenKeepsQuotesAndBoundsTheCopy) {
  struct Case {
    const char* src;
    int n;
    size_t max;
    const char* want;
  } const kCases[] = {
      {"  macro  m.mac A", 2, 64, "m.mac"},
      {"macro \"my file\" A", 2, 64, "\"my file\""},
      {"macro \"my file\" A", 3, 64, "A"},
      {"a\"b c\"", 2, 64, "\"b c\""},  // a plain token stops before a quote
      {"x 'open", 2, 64, ""},           // no closing quote: empty
      {"x", 2, 64, ""},                 // absent
      {"abcdef", 1, 4, "abc"},
  };
  for (const Case& c : kCases) {
    char buf[64] = "junk";
    GetAToken(buf, c.src, c.n, c.max);
    EXPECT_STREQ(buf, c.want) << c.src << " #" << c.n;
  }
}

TEST(AdmText, StripCharNeedsThreeCharacters) {
  struct Case {
    const char* in;
    const char* want;
  } const kCases[] = {{"\"a\"", "a"}, {"\"\"", "\"\""}, {"\"ab", "\"ab"}, {"x", "x"}};
  for (const Case& c : kCases) {
    char buf[16];
    stripChar(buf, c.in, '"');
    EXPECT_STREQ(buf, c.want) << c.in;
  }
}

}  // namespace
