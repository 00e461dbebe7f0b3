// The help: the file found by language, the tables loaded and checked, the
// index pages and a topic's text, and the help file made from its source.
// The dialogue runs in a child process with its input from a file.
#include "client/clc/clchelp.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/nls/test/nlstestutil.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/pseudoterm.h"
#include "common/testsupport/tempdir.h"

namespace {

// Makes n topics titled TOPIC 0, TOPIC 1 and so on. Each text line names its topic and its place
// in it, so "text 1.0" is the first line of topic 1 and a test can tell from the output alone
// which topic was shown and how far.
std::vector<HelpTopic> topics(int n, int lines = 2) {
  std::vector<HelpTopic> t;
  for (int i = 0; i < n; ++i) {
    HelpTopic topic{"TOPIC " + std::to_string(i), {}};
    for (int l = 0; l < lines; ++l)
      topic.lines.push_back("text " + std::to_string(i) + "." + std::to_string(l));
    t.push_back(topic);
  }
  return t;
}

// Overwrites two bytes in place, high byte first as the help file stores its numbers: 9 becomes 00
// 09. The string must already reach past at + 1, since nothing is appended.
void set16(std::string& b, size_t at, unsigned v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v & 0xFF);
}

struct Outcome {
  int rc = 0;
  std::string out;       // standard output
  std::string messages;  // catalogue messages printed, by number
};

// The directory is new for each test but shared by the runs within one test, so a file installed
// for one run is still there for the next unless install replaces it.
struct HelpDialogue : ::testing::Test {
  testsupport::TempDir dir;

  void install(const std::string& lang, const std::string& bytes) {
    dir.write(lang + "/rvqc.hlp", bytes);
  }

  // f in a child: RVQ_DIR and LANG set, input from the text, output to a
  // file (a screen of 23 rows) or to a terminal of the given rows.
  Outcome run(const char* lang, const std::string& input, const std::function<int()>& f,
              int terminalRows = 0) {
    std::string in = dir.write("input", input), out = dir.file("stdout"),
                msgs = dir.file("messages");
    int rc = testsupport::inChild([&] {
      if (nlstest::startMessages(nlstest::builtInstallDir()) != 0) return 90;
      // Set in the child only, so neither the variables nor the redirected streams carry over into
      // the test process or a later run.
      setenv("RVQ_DIR", dir.file("").c_str(), 1);
      if (lang != nullptr)
        setenv("LANG", lang, 1);
      else
        unsetenv("LANG");
      setenv("TERM", "dumb", 1);
      if (freopen(in.c_str(), "r", stdin) == nullptr) return 91;
      // Output goes to the terminal here and not to the stdout file, so a run with terminalRows
      // can be judged by rc and messages but not by out.
      if (terminalRows > 0) {
        int master = -1, slave = -1;
        if (!testsupport::openRawPseudoTerminal(&master, &slave)) return 92;
        struct winsize ws {};
        ws.ws_row = static_cast<unsigned short>(terminalRows);
        ws.ws_col = 80;
        ioctl(slave, TIOCSWINSZ, &ws);
        dup2(slave, STDOUT_FILENO);
      } else if (freopen(out.c_str(), "w", stdout) == nullptr) {
        return 93;
      }
      int result = f();
      // The parent reads the file once the child is done, so text still in the stdio buffer has to
      // be written out first.
      fflush(stdout);
      std::string nums;
      for (const auto& p : nlstest::printed()) {
        // Skips the three characters of the prefix and reads digits up to the first other
        // character: QBS1110E gives 1110. Two such messages end up as "1110 1110", in the order
        // printed.
        int n = atoi(p.second.c_str() + 3);
        if (p.second.rfind("QBS", 0) == 0 && n != 0)
          nums += (nums.empty() ? "" : " ") + std::to_string(n);
      }
      FILE* m = fopen(msgs.c_str(), "w");
      fputs(nums.c_str(), m);
      fclose(m);
      // An exit status holds only 0 to 255, so Help's -1 travels as 9 and is shifted back below.
      // The setup failures 90 to 93 arrive as 80 to 83 and can't pass for a result of 0 or -1.
      return result + 10;
    });
    Outcome r;
    r.rc = rc - 10;
    r.out = testsupport::readFile(out);
    r.messages = testsupport::readFile(msgs);
    return r;
  }
};

TEST(HelpFile, LanguageDirectories) {
  struct Case {
    const char* lang;
    const char* dir;
  };
  // The code set after the dot is dropped. Unset, empty, C, POSIX, a value with path parts and one
  // with nothing before the dot all give en_US; Cx shows that C has to match as a whole name.
  const Case cases[] = {
      {nullptr, "en_US"},      {"", "en_US"},           {"C", "en_US"},
      {"POSIX", "en_US"},      {"zh_TW.BIG5", "Zh_TW"}, {"de_DE.ISO8859-1", "de_DE"},
      {"fr_FR", "fr_FR"},      {"../x", "en_US"},       {"a/../../etc", "en_US"},
      {"en_US@euro", "en_US"}, {".UTF-8", "en_US"},       {"C.UTF-8", "en_US"},
      {"POSIX.UTF-8", "en_US"}, {"Cx.UTF-8", "Cx"},
  };
  for (const Case& c : cases) EXPECT_EQ(HelpLanguage(c.lang), c.dir) << (c.lang ? c.lang : "unset");
}

TEST(HelpFile, SourceBecomesOneTopicPerTitle) {
  std::vector<HelpTopic> t;
  std::string error;
  // Text before the first title is ignored, and the blank line that ends topic A is not kept as
  // one of its lines.
  ASSERT_TRUE(ParseHelpSource("comment\n@topic A\none\ntwo\n\n@topic B\nthree\n", &t, &error));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].title, "A");
  EXPECT_EQ(t[0].lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(t[1].lines, (std::vector<std::string>{"three"}));
  // Refused in turn: a topic without text, a title of 49 characters and a line of 1000.
  EXPECT_FALSE(ParseHelpSource("@topic A\n@topic B\nx\n", &t, &error));
  EXPECT_FALSE(ParseHelpSource("@topic " + std::string(49, 'T') + "\nx\n", &t, &error));
  EXPECT_FALSE(ParseHelpSource("@topic A\n" + std::string(1000, 'x') + "\n", &t, &error));

  std::string bytes = WriteHelpFile(topics(2));
  // Header, two link entries, two table entries, then the texts.
  ASSERT_GE(bytes.size(), 6u + 12 + 120);
  // Three big-endian numbers: 3 link entries, counting the header itself as one, 2 table entries,
  // and 0. The explicit length is needed because the literal contains zero bytes.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\0\3\0\2\0\0", 6));
  EXPECT_EQ(bytes.substr(6, 12), std::string("\0\0\0\0\0\0\0\0\0\1\0\1", 12));
  EXPECT_EQ(bytes.substr(6 + 12 + 120), "text 0.0\ntext 0.1\ntext 1.0\ntext 1.1\n");
}

TEST_F(HelpDialogue, IndexLinesAndATopic) {
  install("en_US", WriteHelpFile(topics(3)));
  Outcome r = run(nullptr, "1\nq\nq\n", [] { return Help(1); });
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.messages, "");
  EXPECT_NE(r.out.find("\n             0 - TOPIC 0\n             1 - TOPIC 1\n"
                       "             2 - TOPIC 2\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("text 1.0\ntext 1.1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("text 0.0"), std::string::npos);
}

TEST_F(HelpDialogue, TheBuiltFileHasATopicPerCommand) {
  std::string built = nlstest::builtInstallDir() + "/en_US/rvqc.hlp";
  install("en_US", testsupport::readFile(built));
  // Two pages of 13 items.
  Outcome r = run(nullptr, "n\nq\n", [] { return Help(1); });
  EXPECT_EQ(r.rc, 0);
  for (const char* title : {"ARCHIVE", "INCREMENTAL", "QUERY", "WITHDRAW"})
    EXPECT_NE(r.out.find(std::string(" - ") + title), std::string::npos) << title;
}

TEST_F(HelpDialogue, AnotherLanguageFallsBackToEnglish) {
  install("en_US", WriteHelpFile(topics(1)));
  Outcome r = run("de_DE.ISO8859-1", "q\n", [] { return Help(1); });
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.messages, "1110");
  EXPECT_NE(r.out.find(" - TOPIC 0"), std::string::npos);
  // The unchecked value never becomes part of the path.
  r = run("../../x", "q\n", [] { return Help(1); });
  // Such a value already counts as en_US, so the English file is the first choice and no 1110 is
  // printed.
  EXPECT_EQ(r.messages, "");
  r = run("fr_FR", "q\n", [this] {
    dir.write("fr_FR/rvqc.hlp", WriteHelpFile({{"FRANCAIS", {"ligne"}}}));
    return Help(1);
  });
  EXPECT_NE(r.out.find(" - FRANCAIS"), std::string::npos);
}

TEST_F(HelpDialogue, MissingAndDamagedFiles) {
  // With no help file at all 1110 comes twice, against once when the English file is found, and
  // Help gives -1.
  Outcome r = run(nullptr, "q\n", [] { return Help(1); });
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.messages, "1110 1110");

  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  // The table starts at byte 18, after the 6-byte header and two 6-byte links. Its entries are 60
  // bytes long, with the number of the next entry at offset 2.
  const size_t toc = 6 + 6 * 2;  // two topics
  const Case cases[] = {
      {"short", [](std::string& b) { b.resize(20); }},
      {"text index from T", [](std::string& b) { set16(b, 6 + 6 + 4, 2); }},
      {"next from T", [toc](std::string& b) { set16(b, toc + 2, 9); }},
      {"chain in a circle",
       [toc](std::string& b) {
         // Entry 0 leads to entry 1, which leads to itself, so following the chain would never
         // end.
         set16(b, toc + 2, 1);
         set16(b, toc + 60 + 2, 1);
       }},
  };
  for (const Case& c : cases) {
    std::string bytes = WriteHelpFile(topics(2));
    c.damage(bytes);
    install("en_US", bytes);
    r = run(nullptr, "0\nq\nq\n", [] { return Help(1); });
    EXPECT_EQ(r.rc, -1) << c.what;
    EXPECT_EQ(r.messages, "1111") << c.what;
  }
}

TEST_F(HelpDialogue, WithoutLinksEveryTopicIsUnreadable) {
  std::string bytes = WriteHelpFile(topics(2));
  // One link entry: only the header.
  std::string noLinks = bytes.substr(0, 6) + bytes.substr(6 + 12);
  // The count must agree with the removed links. The table is still sound, so the index is listed
  // and only choosing a topic fails, with 1097.
  set16(noLinks, 0, 1);
  install("en_US", noLinks);
  Outcome r = run(nullptr, "1\n", [] { return Help(1); });
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.messages, "1097");
  EXPECT_NE(r.out.find(" - TOPIC 1"), std::string::npos);
}

TEST_F(HelpDialogue, AContinuationIsOneRunOfLines) {
  std::vector<HelpTopic> t = topics(2);
  std::string bytes = WriteHelpFile(t);
  // Entry 0 continues in entry 1, whose lines follow its own in the file.
  const size_t toc = 6 + 12;
  // Entry 1 keeps its own next number 0, which ends the chain.
  set16(bytes, toc + 2, 1);
  bytes[toc + 60] = 0;
  bytes[toc + 61] = 2;  // entry 1: type 2, no menu item
  install("en_US", bytes);
  Outcome r = run(nullptr, "0\n\n", [] { return Help(1); });
  EXPECT_NE(r.out.find("text 0.0\ntext 0.1\ntext 1.0\ntext 1.1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" - TOPIC 1"), std::string::npos);
}

TEST_F(HelpDialogue, PreviousFromTheFirstPageShowsTheLast) {
  install("en_US", WriteHelpFile(topics(30)));
  // 23 rows: 13 items a page.
  Outcome r = run(nullptr, "p\nq\n", [] { return Help(1); });
  size_t second = r.out.find("  0 - TOPIC 0", r.out.find("  0 - TOPIC 0") + 1);
  EXPECT_EQ(second, std::string::npos);
  // The last page is a full one: 30 topics less 13 leaves 17 as its first item, rather than a
  // short page starting at 26.
  size_t last = r.out.find(" 17 - TOPIC 17\n");
  ASSERT_NE(last, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 29 - TOPIC 29\n", last), std::string::npos);
  EXPECT_EQ(r.out.find(" 16 - TOPIC 16\n", last), std::string::npos);
}

TEST_F(HelpDialogue, ASmallScreenHasNoRoom) {
  install("en_US", WriteHelpFile(topics(1)));
  // Needs a real terminal size, as output to a file always counts as 23 rows. Eleven rows give
  // message 1123 and still return 0; twelve are enough.
  Outcome r = run(
      nullptr, "q\n", [] { return Help(1); }, 11);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.messages, "1123");
  r = run(
      nullptr, "q\n", [] { return Help(1); }, 12);
  EXPECT_EQ(r.messages, "");
}

TEST_F(HelpDialogue, EndOfInputLeavesTheDialogue) {
  // Forty lines don't fit on 23 rows, so the topic stops after a page for an answer and finds the
  // input at its end.
  install("en_US", WriteHelpFile(topics(2, 40)));
  Outcome r = run(nullptr, "1\n", [] { return Help(1); });
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("text 1.0\n"), std::string::npos);
  EXPECT_EQ(r.out.find("text 1.39\n"), std::string::npos) << "the first page only";
}

}  // namespace
