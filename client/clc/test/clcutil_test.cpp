// The console prompts and terminal queries: answers checked against a
// message's response list, the end of input, the password readers fed by a
// script, and the screen size of a file and of a terminal. Each case that
// reads standard input or needs a terminal runs in a child process.
#include "client/clc/clcutil.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "common/nls/test/nlstestutil.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/pseudoterm.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/testflagrec.h"

namespace {

// Feeds the prompts from text files and compares what they return and print. ask() forks a child,
// makes the text its standard input, runs the given call and writes the result, the number of
// printed messages and the first message's text to a file; the parent parses that file back into
// this struct. The file is needed because the child's memory, including its list of printed
// messages, is not visible to the parent. The screen size case hands its numbers back the same
// way, but puts a file or a terminal on standard output instead.
struct Asked {
  int result = 0;
  int refusals = 0;  // lines printed: CheckResp prints only message 11165
  std::string text;  // the first message's text
};

// Runs f in a child with standard input from the text; what it returned and printed.
Asked ask(const std::string& input, const std::function<int()>& f) {
  testsupport::TempDir dir;
  std::string in = dir.write("in", input), out = dir.file("out");
  int rc = testsupport::inChild([&] {
    if (nlstest::startMessages(nlstest::builtInstallDir()) != 0) return 2;
    if (freopen(in.c_str(), "r", stdin) == nullptr) return 3;
    int result = f();
    FILE* o = fopen(out.c_str(), "w");
    if (o == nullptr) return 4;
    fprintf(o, "%d\n", result);
    const auto& lines = nlstest::printed();
    // The message text comes last because it may hold newlines itself: whatever follows the second
    // newline belongs to it.
    fprintf(o, "%zu\n%s", lines.size(), lines.empty() ? "" : lines[0].second.c_str());
    fclose(o);
    return 0;
  });
  Asked a;
  EXPECT_EQ(rc, 0);
  std::string got = testsupport::readFile(out);
  size_t nl1 = got.find('\n'), nl2 = got.find('\n', nl1 + 1);
  // When the child failed before writing, the defaults go back to the caller; the failed
  // expectation on rc above has already been recorded. With no first newline, nl1 + 1 wraps to 0
  // and the second search finds nothing either.
  if (nl1 == std::string::npos || nl2 == std::string::npos) return a;
  a.result = std::stoi(got.substr(0, nl1));
  a.refusals = std::stoi(got.substr(nl1 + 1, nl2 - nl1 - 1));
  a.text = got.substr(nl2 + 1);
  return a;
}

TEST(Prompts, AnswersByTheResponseList) {
  struct Case {
    unsigned msg;
    const char* input;
    int result;
    int refusals;
  };
  // The first letter decides, in either case and after leading blanks, so "yellow" counts as yes.
  // Message 11162 also takes a number and returns it negated, 12 as -12, to keep it apart from the
  // positions in the response list; "12a" is no number and is refused. For 11163 an empty line is
  // itself an answer, while for 11166 it is refused: "\n\nY\n" gives two refusals and then 1.
  const Case cases[] = {
      {11166, "y\n", 1, 0},    {11166, "Yes\n", 1, 0},  {11166, "yellow\n", 1, 0},
      {11166, "  n\n", 2, 0},  {11166, "x\nn\n", 2, 1}, {11166, "\n\nY\n", 1, 2},
      {11166, "", 0, 0},     // no more input: the stop answer at once
      {11166, "x\n", 0, 1},  // and after a refused one
      {11162, "12\n", -12, 0}, {11162, "0\n", 0, 0},    {11162, "12a\nq\n", 1, 1},
      {11162, "p\n", 3, 0},    {11163, "\n", 1, 0},     {11163, "q\n", 4, 0},
      {1107, "y\n", 0, 0},  // no response list
  };
  for (const Case& c : cases) {
    Asked a = ask(c.input, [&] { return CheckResp(c.msg); });
    EXPECT_EQ(a.result, c.result) << c.msg << " " << c.input;
    EXPECT_EQ(a.refusals, c.refusals) << c.msg << " " << c.input;
  }
}

TEST(Prompts, TheRefusalListsTheAnswers) {
  Asked a = ask("x\ny\n", [] { return CheckResp(11166); });
  EXPECT_NE(a.text.find("Y, N"), std::string::npos) << a.text;
  // The "x" is refused and the empty line then accepted as Enter, so the first message is the
  // refusal.
  a = ask("x\n\n", [] { return CheckResp(11163); });
  EXPECT_NE(a.text.find("Enter, P, N, Q"), std::string::npos) << a.text;
}

TEST(Prompts, YesNoIsOneOnlyForYes) {
  EXPECT_EQ(ask("y\n", [] { return PromptYN(); }).result, 1);
  EXPECT_EQ(ask("n\n", [] { return PromptYN(); }).result, 0);
  // The end of input counts as no.
  EXPECT_EQ(ask("", [] { return PromptYN(); }).result, 0);
}

TEST(Prompts, NumbersAndAnswers) {
  struct Case {
    const char* text;
    int rc;
    unsigned long value;
  };
  // The whole text has to be digits: a sign, a leading blank, a trailing letter or an empty text
  // gives 1.
  const Case cases[] = {{"12", 0, 12}, {"0", 0, 0},  {"", 1, 0},
                        {"12a", 1, 0}, {"-3", 1, 0}, {" 4", 1, 0}};
  for (const Case& c : cases) {
    std::string t = c.text;
    // 99 is none of the expected values, so a successful call that stores nothing is noticed.
    unsigned long v = 99;
    EXPECT_EQ(Num2Int(t.data(), &v), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  Asked a = ask("   abcdefgh\n", [] {
    char answer[5];
    // The length 4 leaves out the terminator, hence the buffer of 5. Leading blanks are dropped
    // before counting, so "abcd" remains.
    ReadAnswer(answer, 4);
    return std::string(answer) == "abcd" ? 1 : 0;
  });
  EXPECT_EQ(a.result, 1);
}

TEST(Prompts, ScriptedPasswordsKeepTheirLastCharacter) {
  struct Case {
    const char* input;
    bool caseKept;
    unsigned short size;
    const char* want;
  };
  // Here the size includes the terminator: size 5 keeps "abcd" of "abcdefgh". An input with no
  // final newline must not lose its last character, and the reader that does not keep case returns
  // capitals.
  const Case cases[] = {
      {"secret", false, 64, "SECRET"},  {"secret\n", false, 64, "SECRET"},
      {"Secret\n", true, 64, "Secret"}, {"Secret", true, 64, "Secret"},
      {"abcdefgh\n", true, 5, "abcd"},  {"", false, 64, ""},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    std::string out = dir.file("pw");
    Asked a = ask(c.input, [&] {
      // Set inside the child, so the flag stays as it was in the test program.
      TEST_ENABLE_SCRIPT_INPUT.set = 1;
      char buffer[65] = "";
      int rc = c.caseKept ? clUtReadPasswordCS(buffer, c.size) : clUtReadPassword(buffer, c.size);
      return rc == 0 && std::string(buffer) == c.want ? 1 : 0;
    });
    EXPECT_EQ(a.result, 1) << c.input;
  }
}

TEST(TerminalQueries, ScreenSizeOfAFileAndOfATerminal) {
  testsupport::TempDir dir;
  std::string out = dir.file("size");
  // Standard output is the thing being measured, so the numbers travel through a separate file.
  auto sizeWith = [&](int fd) {
    return testsupport::inChild([&] {
      dup2(fd, STDOUT_FILENO);
      int rows = 0, cols = 0;
      clUtGetScreenSize(&rows, &cols);
      FILE* o = fopen(out.c_str(), "w");
      fprintf(o, "%d %d", rows, cols);
      fclose(o);
      return 0;
    });
  };
  FILE* f = fopen(dir.file("redirected").c_str(), "w");
  ASSERT_EQ(sizeWith(fileno(f)), 0);
  fclose(f);
  EXPECT_EQ(testsupport::readFile(out), "23 1024");

  int master = -1, slave = -1;
  // The parent keeps both ends open over the runs below: the children inherit the slave, and
  // closing the master would hang the terminal up.
  ASSERT_TRUE(testsupport::openRawPseudoTerminal(&master, &slave));
  struct winsize ws {};
  ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
  ASSERT_EQ(sizeWith(slave), 0);
  // A reported size of 0 by 0 gives the same answer as 24 by 80; in both dimensions the result is
  // one less than the size.
  EXPECT_EQ(testsupport::readFile(out), "23 79") << "a terminal that reports no size";
  ws.ws_row = 24;
  ws.ws_col = 80;
  ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
  ASSERT_EQ(sizeWith(slave), 0);
  EXPECT_EQ(testsupport::readFile(out), "23 79");
  ws.ws_row = 50;
  ws.ws_col = 132;
  ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
  ASSERT_EQ(sizeWith(slave), 0);
  EXPECT_EQ(testsupport::readFile(out), "49 131");
  close(master);
  close(slave);
}

}  // namespace
