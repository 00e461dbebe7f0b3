// The console object: lines cut, prefixed and handed on, with the output
// caught by the test instead of the web log or standard error.
#include "common/ut/consobj.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Global because the output seam is a plain function without a context argument. Each call adds
// one entry, so tests can also see how the output was divided.
std::vector<std::string> gOut;
void catchOutput(int, const char* text) { gOut.emplace_back(text); }

// Joins the pieces for tests that care about the text and not about the number of calls.
std::string all() {
  std::string s;
  for (const std::string& o : gOut) s += o;
  return s;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    gOut.clear();
    // Set before the object is made, so output during its creation is caught too.
    consSetOutputSeam(catchOutput);
    obj = new_ConsoleObj(1, "rvqagent", nullptr, nullptr, 0);
    ASSERT_NE(obj, nullptr);
    // Switched off because a changing date would make exact comparisons impossible.
    obj->setBool(obj, consDateTime, 0);
  }
  void TearDown() override {
    // Deleted while the seam is still in place, so late output stays in the test. The pointer may
    // be null when a test has deleted the object itself.
    delete_ConsoleObj(obj);
    consSetOutputSeam(nullptr);
  }
  void write(const std::string& text) {
    // writeMessage takes a writable buffer, so it gets a copy and the caller's string stays as it
    // was.
    std::string copy = text;
    obj->writeMessage(obj, copy.data());
  }
  consoleObj_o* obj = nullptr;
};

TEST(ConsoleMake, NeedsBitZero) {
  EXPECT_EQ(new_ConsoleObj(0, "x", nullptr, nullptr, 0), nullptr);
  delete_ConsoleObj(nullptr);
}

TEST_F(Console, LinesArePrefixedAndEmptyOnesDropped) {
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"a\n\nb\n", "(rvqagent) a\n(rvqagent) b\n"},
      {"\n\n", ""},
      {"one", "(rvqagent) one\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    gOut.clear();
    write(c.text);
    EXPECT_EQ(all(), c.out);
  }
}

TEST_F(Console, TextWithoutLineEndIsContinuedByTheSameThread) {
  // The unfinished text still goes out with a line end. What the object remembers is that the next
  // text from this thread is a continuation and gets no prefix.
  write("begun");
  write(" and ended\nnext\n");
  EXPECT_EQ(all(), "(rvqagent) begun\n and ended\n(rvqagent) next\n");
  // Another thread after an unfinished text starts with a prefix.
  gOut.clear();
  write("half");
  // Joined before the output is read, so gOut is never used by two threads at once.
  std::thread([&] { write("other\n"); }).join();
  EXPECT_EQ(all(), "(rvqagent) half\n(rvqagent) other\n");
}

TEST_F(Console, ProgramNameIsCutToTenCharacters) {
  obj->reset(obj, "averylongprogramname", nullptr, nullptr, 0);
  write("x\n");
  EXPECT_EQ(all(), "(averylongp) x\n");
  gOut.clear();
  // An empty name turns the program name prefix off, rather than printing empty brackets.
  obj->reset(obj, "", nullptr, nullptr, 0);
  EXPECT_EQ(obj->getBool(obj, consProgramName), 0);
  write("y\n");
  EXPECT_EQ(all(), "y\n");
}

TEST_F(Console, DateAndThreadPrefixes) {
  obj->setBool(obj, consDateTime, 1);
  obj->setBool(obj, consThreadId, 1);
  write("z\n");
  // "<date> <time> (rvqagent) [<id>] z"
  ASSERT_EQ(gOut.size(), 1u);
  EXPECT_TRUE(testing::internal::RE::PartialMatch(gOut[0], testing::internal::RE(
      "^[^ ]+ +[^ ]+ \\(rvqagent\\) \\[[0-9]+\\] z\n$")))
      << gOut[0];
}

TEST_F(Console, MessageLongerThanTheLineBufferGoesOutInPrefixedParts) {
  // One line far longer than the buffer and many short ones: every part is
  // whole, prefixed and within the buffer, and nothing is lost.
  const std::string longLine(3 * CONS_LINE_BUF, 'x');
  std::string many;
  for (int i = 0; i < 400; ++i) many += "line " + std::to_string(i) + "\n";
  for (const std::string& text : {longLine + "\n", many}) {
    gOut.clear();
    write(text);
    ASSERT_GT(gOut.size(), 1u);
    std::string joined;
    for (const std::string& part : gOut) {
      // Strictly less, which leaves a byte for the terminator in the buffer.
      EXPECT_LT(part.size(), CONS_LINE_BUF);
      EXPECT_EQ(part.rfind("(rvqagent) ", 0), 0u);
      EXPECT_EQ(part.back(), '\n');
      size_t at = 0;
      // Steps past each line end inside the part and expects a prefix there; the last line end of
      // the part stops the loop. The prefix "(rvqagent) " is 11 characters long.
      while ((at = part.find('\n', at)) != std::string::npos && ++at < part.size())
        EXPECT_EQ(part.compare(at, 11, "(rvqagent) "), 0);
      joined += part;
    }
    std::string bare;
    for (size_t at = 0; at < joined.size();) {
      const size_t end = joined.find('\n', at);
      bare += joined.substr(at + 11, end - at - 11);
      // Line ends are put back only for the short lines. Those in the long line were added by the
      // cutting and do not belong to the text.
      if (text == many) bare += "\n";
      at = end + 1;
    }
    EXPECT_EQ(bare, text == many ? many : longLine);
  }
}

struct Seen {
  std::vector<int> kinds;
  std::vector<std::string> texts;
};
int record(consoleMsg_t kind, char* text, void* context) {
  auto* s = static_cast<Seen*>(context);
  s->kinds.push_back(kind);
  // Installation and removal carry no text, and building a string from null is undefined.
  if (text != nullptr) s->texts.emplace_back(text);
  return 0;
}

TEST_F(Console, CallbacksAreToldOfInstallMessagesAndRemoval) {
  Seen a, b;
  void* ha = obj->installConsoleCallback(obj, record, &a);
  void* hb = obj->installConsoleCallback(obj, record, &b);
  ASSERT_NE(ha, nullptr);
  ASSERT_NE(hb, nullptr);
  write("m\n");
  obj->removeConsoleCallback(obj, ha);
  write("n\n");
  // The kinds are 0 for installed, 1 for a message and 2 for removed. After its removal the first
  // callback no longer hears of "n", while the second gets both messages.
  EXPECT_EQ(a.kinds, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(a.texts, (std::vector<std::string>{"(rvqagent) m\n"}));
  // Deleting the object also tells the remaining callback of its removal. This must happen inside
  // the test, because TearDown runs after b is gone and the callback would write through a
  // dangling context.
  delete_ConsoleObj(obj);
  // Keeps TearDown from deleting the object a second time.
  obj = nullptr;
  EXPECT_EQ(b.kinds, (std::vector<int>{0, 1, 1, 2}));
}

TEST(ConsolePrintf, AnswersByKind) {
  char text[] = "";
  EXPECT_EQ(consolePrintfCallback(consCallbackInstalled, nullptr, nullptr), 0);
  EXPECT_EQ(consolePrintfCallback(consMessage, text, nullptr), 0);
  // A message without text is an error, though an empty text is accepted and the two other kinds
  // do without one.
  EXPECT_EQ(consolePrintfCallback(consMessage, nullptr, nullptr), -1);
  EXPECT_EQ(consolePrintfCallback(consCallbackRemoved, nullptr, nullptr), 0);
  EXPECT_EQ(consolePrintfCallback(static_cast<consoleMsg_t>(7), text, nullptr), -1);
}

}  // namespace
