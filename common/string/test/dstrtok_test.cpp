/*
 * Runs DStringTokenizer over small texts, through a helper that drains it into a vector and by
 * hand where the order of calls matters. Flag 0 swallows runs of delimiters, while flag 1 hands
 * each one back as a token, so "a//b" gives two tokens or four.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string/dstrtok.h"

namespace {

std::vector<std::string> tokens(const char* text, const char* delims, int returnDelims) {
  DStringTokenizer tok{DString(text), DString(delims), returnDelims};
  std::vector<std::string> out;
  while (tok.hasMoreTokens()) out.push_back(tok.nextToken().getAsString());
  return out;
}

TEST(DStringTokenizer, SplitsWithAndWithoutTheDelimiters) {
  struct Case {
    const char* text;
    const char* delims;
    int flag;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a//b", "/", 0, {"a", "b"}},
      {"a//b", "/", 1, {"a", "/", "/", "b"}},
      {"/x", "/", 0, {"x"}},
      {"", "/", 0, {}},
      {"///", "/", 0, {}},
      {"a b\tc", " \t", 0, {"a", "b", "c"}},
      {"abc", "", 0, {"abc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text, c.delims, c.flag), c.want) << c.text;
}

TEST(DStringTokenizer, CountsTheWholeTextAndTakesTheRestWithNoDelimiters) {
  DStringTokenizer tok{DString("/MAIN/a/b"), DString("/"), 0};
  EXPECT_EQ(tok.countTokens(), 3);
  EXPECT_STREQ(tok.nextToken().getAsString(), "MAIN");
  EXPECT_EQ(tok.countTokens(), 3);  // not what is left
  // With no delimiters the rest comes back as one token, and without the '/' that ended MAIN.
  tok.setDelims(DString(""));
  EXPECT_STREQ(tok.nextToken().getAsString(), "a/b");
  EXPECT_FALSE(tok.hasMoreTokens());
  EXPECT_TRUE(tok.nextToken().isEmpty());
  EXPECT_EQ(DStringTokenizer(DString("/x"), DString("/"), 0).countTokens(), 1);
}

}  // namespace
