// The command-line client's parser: command and sub-command lookup, option
// rules by mode, operand limits, the whole-line checks, the batch line
// rebuilt from the program's arguments and the secrets kept out of traces.
#include "client/clc/clcparse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/clc/clcmsgs.h"
#include "common/mem/rvqmem.h"
#include "common/nls/test/nlstestutil.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/unx/clhooks.h"
#include "common/ut/globalrc.h"

namespace {

// The mode decides how a line reaches clcParseCmdLine: batch as separate program arguments, loop
// through rvqcCB.inputFile, sched as one whole line in a single argument.
enum class Mode { batch, loop, sched };

// Keeps the parser's globals apart for each test and holds the input stream open between parses,
// so that a test can examine the state a line left behind. The next parse or the teardown closes
// it through finish.
struct Parser : ::testing::Test {
  clientOptions* savedOptions = nullptr;
  clientOptions* opts = nullptr;
  FILE* input = nullptr;

  void SetUp() override {
    ASSERT_EQ(nlstest::startMessages(nlstest::builtInstallDir()), 0);
    savedOptions = optionsP;
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    optionsP = opts;
    InitRvqcCB(&rvqcCB, 0);
    ScheduleMode = 0;
  }
  void TearDown() override {
    finish();
    ScheduleMode = 0;
    optionsP = savedOptions;
    delete opts;
    nlstest::stopMessages();
  }
  // May be called again at any time, since input is null once closed. The global inputFile returns
  // to stdin before the stream it may point to is closed.
  void finish() {
    LoopCleanup();
    rvqcCB.loopMode = 0;
    rvqcCB.inputFile = stdin;
    if (input != nullptr) fclose(input);
    input = nullptr;
  }

  // Parses line as the given mode would see it: batch splits it at blanks
  // into program arguments.
  int parse(Mode mode, const std::string& line) {
    // Clears what the line before left: its stream, its messages and its return code. The checks
    // after parse therefore see the results of one line only.
    finish();
    nlstest::printed().clear();
    gRC->clearAllRC();
    if (mode == Mode::loop) {
      input = fmemopen(const_cast<char*>(line.data()), line.size(), "r");
      rvqcCB.inputFile = input;
      rvqcCB.loopMode = 1;
      rvqcCB.commandDispatched = 1;
      return clcParseCmdLine(0, nullptr, 1);
    }
    if (mode == Mode::sched) {
      ScheduleMode = 1;
      // The copy is gone when parse returns, yet the tests read the operands afterwards. They
      // depend on the parser keeping texts of its own and not pointers into its arguments.
      std::string copy = line;
      char* argv[] = {copy.data(), nullptr};
      int rc = clcParseCmdLine(1, argv, 1);
      ScheduleMode = 0;
      return rc;
    }
    // The first word stands for the program name. Splitting at blanks knows no quotes, so lines
    // with quoted blanks are tested in loop mode, and "-subdir= yes" arrives as the two arguments
    // "-subdir=" and "yes".
    std::vector<std::string> words{"rvqc"};
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return parseArgs(words);
  }
  int parseArgs(std::vector<std::string>& words) {
    // The parser may write into its arguments, so they point into the caller's strings, which must
    // not be resized meanwhile. The closing null pointer follows the convention of main and is not
    // counted in argc.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return clcParseCmdLine(static_cast<int>(words.size()), argv.data(), 1);
  }

  // The numbers of the messages printed, in order ("1038 1820").
  static std::string messages() {
    std::string out;
    for (const auto& p : nlstest::printed()) {
      const std::string& t = p.second;
      // The digits begin behind the prefix: for QBS1038E, i is 3 and j stops at 7, which cuts out
      // 1038. Output without the prefix or without digits is passed over, so only real messages
      // are counted.
      size_t i = 3, j = 3;
      while (j < t.size() && isdigit(static_cast<unsigned char>(t[j]))) ++j;
      if (t.compare(0, 3, "QBS") != 0 || j == i) continue;
      if (!out.empty()) out += ' ';
      out += std::to_string(std::stoi(t.substr(i, j - i)));
    }
    return out;
  }
  static std::string operands() {
    std::string out;
    for (int i = 0; i < rvqcCB.operandCount; ++i) {
      if (i) out += '|';
      out += rvqcCB.operands[i];
    }
    return out;
  }
};

TEST_F(Parser, CommandsSubCommandsOperandsAndRefusals) {
  struct Case {
    Mode mode;
    const char* line;
    int rc, cmd, sub;
    const char* msgs;
    const char* operands;
  };
  // A word that is no sub-command is refused by q and delete, but back takes it as an operand, as
  // in "back sys". A sub-command must follow its command directly, so "q -detail fi" fails with
  // 1138. A batch line that is empty or starts with an option means LOOP. In sched mode a
  // misplaced option only warns with 1389 and is dropped, where the other modes refuse it with
  // 1108.
  const Case cases[] = {
      {Mode::batch, "q fi", 0, CMD_QUERY, SUB_FILESPACE, "", ""},
      {Mode::batch, "qu fi", 0, CMD_QUERY, SUB_FILESPACE, "", ""},
      {Mode::batch, "qui", 0, CMD_QUIT, SUB_NONE, "", ""},
      {Mode::batch, "s /home", 0, CMD_SELECTIVE, SUB_NONE, "", "/home"},
      {Mode::batch, "sch", 0, CMD_SCHEDULE, SUB_NONE, "", ""},
      {Mode::loop, "sho", -1, 0, 0, "1141", ""},
      {Mode::loop, "schedule", -1, 0, 0, "1141", ""},
      {Mode::loop, "show opttable", 0, CMD_SHOW, SUB_OPTTABLE, "", ""},
      {Mode::batch, "q backups", -1, CMD_QUERY, 0, "1138", ""},
      {Mode::batch, "q backupset", 0, CMD_QUERY, SUB_BACKUPSET, "", ""},
      {Mode::batch, "delete fs", -1, CMD_DELETE, 0, "1138", ""},
      {Mode::batch, "delete fi", 0, CMD_DELETE, SUB_FILESPACE, "", ""},
      {Mode::batch, "delete fi /home", -1, CMD_DELETE, SUB_FILESPACE, "1038 1820", ""},
      {Mode::batch, "back sys", 0, CMD_BACKUP, SUB_NONE, "", "sys"},
      {Mode::batch, "back image /data", 0, CMD_BACKUP, SUB_IMAGE, "", "/data"},
      {Mode::batch, "restore -pp=f a b", 0, CMD_RESTORE, SUB_NONE, "", "a|b"},
      {Mode::batch, "restore a b c", -1, CMD_RESTORE, SUB_NONE, "1102 1133", "a|b"},
      {Mode::batch, "archive x", 0, CMD_ARCHIVE, SUB_NONE, "", "x"},
      {Mode::batch, "q -detail fi", -1, CMD_QUERY, 0, "1138", ""},
      {Mode::batch, "-servername=x query session", -1, CMD_LOOP, SUB_NONE, "1038 1820", ""},
      {Mode::batch, "-servername=x", 0, CMD_LOOP, SUB_NONE, "", ""},
      {Mode::batch, "", 0, CMD_LOOP, SUB_NONE, "", ""},
      {Mode::batch, "i -subdir= yes", -1, CMD_INCREMENTAL, SUB_NONE, "1107", ""},
      {Mode::batch, "i -nosuchoption", -1, CMD_INCREMENTAL, SUB_NONE, "1107", ""},
      {Mode::batch, "i -language=x", -1, CMD_INCREMENTAL, SUB_NONE, "1107", ""},
      {Mode::batch, "q fi -inactive", -1, CMD_QUERY, SUB_FILESPACE, "1108", ""},
      {Mode::loop, "q fi -servername=x", -1, CMD_QUERY, SUB_FILESPACE, "1108", ""},
      {Mode::batch, "q fi -servername=x", 0, CMD_QUERY, SUB_FILESPACE, "", ""},
      {Mode::sched, "q fi -inactive", 0, CMD_QUERY, SUB_FILESPACE, "1389", ""},
      {Mode::sched, "i -inactive /home", 0, CMD_INCREMENTAL, SUB_NONE, "1389", "/home"},
      {Mode::loop, "i \"-detail\"", 0, CMD_INCREMENTAL, SUB_NONE, "", "-detail"},
      {Mode::loop, "i \"a b\" 'c d'", 0, CMD_INCREMENTAL, SUB_NONE, "", "a b|c d"},
      {Mode::loop, "i \"a b", -1, CMD_INCREMENTAL, SUB_NONE, "1125", ""},
      {Mode::loop, "q ba -pitdate=01/01/2006 -fromdate=01/01/2005", -1, CMD_QUERY, SUB_BACKUP,
       "1573", ""},
      {Mode::loop, "q ba -pittime=10:00:00", -1, CMD_QUERY, SUB_BACKUP, "1571", ""},
      {Mode::loop, "restore -latest -pick x", -1, CMD_RESTORE, SUB_NONE, "1117", "x"},
      {Mode::loop, "i -dirsonly -filesonly", -1, CMD_INCREMENTAL, SUB_NONE, "1143", ""},
      {Mode::loop, "archive -v2archive -dirsonly x", -1, CMD_ARCHIVE, SUB_NONE, "1189", "x"},
      {Mode::loop, "set event -description=x", -1, CMD_SET, SUB_EVENT, "1288", ""},
      {Mode::loop, "set event -type=hold", 0, CMD_SET, SUB_EVENT, "", ""},
      {Mode::loop, "q qd9udb", -1, CMD_QUERY, SUB_QD9UDB, "2700", ""},
      {Mode::loop, "restore qd9udb -database=d -dbpartitionname=p", -1, CMD_RESTORE, SUB_QD9UDB,
       "2703", ""},
      {Mode::loop, "back group -groupname=g", -1, CMD_BACKUP, SUB_GROUP, "1956", ""},
      {Mode::loop, "i -snapshotroot=/snap /a /b", -1, CMD_INCREMENTAL, SUB_NONE, "7527", "/a|/b"},
      {Mode::loop, "i -snapshotroot=/snap -virtualfsname=/v /a", -1, CMD_INCREMENTAL, SUB_NONE,
       "7526", "/a"},
      {Mode::loop, "help x", -1, CMD_HELP, SUB_NONE, "1038 1820", ""},
      {Mode::loop, "\x1b", 0, CMD_ESCAPE, 0, "", ""},
      {Mode::loop, "   ", 1, 0, 0, "", ""},
  };
  // The codes and operands are compared after failures too: they keep what was recognised up to
  // the error. "restore a b c" leaves a and b in place, while an unknown command leaves both codes
  // at 0.
  for (const Case& c : cases) {
    int rc = parse(c.mode, c.line);
    EXPECT_EQ(rc, c.rc) << c.line;
    EXPECT_EQ(rvqcCB.cmdCode, c.cmd) << c.line;
    EXPECT_EQ(rvqcCB.subCmdCode, c.sub) << c.line;
    EXPECT_EQ(messages(), c.msgs) << c.line;
    EXPECT_EQ(operands(), c.operands) << c.line;
  }
}

TEST_F(Parser, ParseErrorsSetReturnCodeTwelveAndScheduledOptionsWarn) {
  EXPECT_EQ(parse(Mode::batch, "q backups"), -1);
  EXPECT_EQ(gRC->get(), 12);
  // The same option that fails a batch line only raises the return code to 8 here, and the zero in
  // inactive shows that it was dropped and not applied.
  EXPECT_EQ(parse(Mode::sched, "q fi -inactive"), 0);
  EXPECT_EQ(gRC->get(), 8);
  EXPECT_EQ(rvqcCB.inactive, 0);
}

TEST_F(Parser, TheOperandLimitHoldsOnlyForTheProgramsOwnLine) {
  // Builds 21 operands, one above the limit. The batch line keeps the first 20 and fails on the
  // last one.
  std::string line = "s";
  for (int i = 1; i <= 21; ++i) line += " /f" + std::to_string(i);
  EXPECT_EQ(parse(Mode::batch, line), -1);
  EXPECT_EQ(messages(), "1102 1133");
  EXPECT_EQ(rvqcCB.operandCount, 20);
  EXPECT_EQ(gRC->get(), 12);

  // Dropping the leading s and putting it back with the option gives the same 21 operands behind
  // -removeoperandlimit. The loop line further down needs no such option.
  std::string unlimited = "s -removeoperandlimit" + line.substr(1);
  EXPECT_EQ(parse(Mode::batch, unlimited), 0);
  EXPECT_EQ(rvqcCB.operandCount, 21);
  EXPECT_EQ(parse(Mode::loop, line), 0);
  EXPECT_EQ(rvqcCB.operandCount, 21);
  // Twenty slots are not enough for 21 operands, so the array has grown once, by 20. The cursor
  // must point at the start of the array as it is after that growth.
  EXPECT_EQ(rvqcCB.operandCapacity, 40);
  EXPECT_EQ(rvqcCB.operandCursor, rvqcCB.operands);
  EXPECT_STREQ(rvqcCB.operands[20], "/f21");
}

TEST_F(Parser, FileListDropsTheOperandsOfCommandsOtherThanBackup) {
  EXPECT_EQ(parse(Mode::loop, "i -filelist=/tmp/list /a"), 0);
  EXPECT_EQ(messages(), "1490");
  EXPECT_EQ(rvqcCB.operandCount, 0);
  // Each dropped operand gives a 1490 of its own, here one for /a and one for /b, whereas the line
  // above dropped only one.
  EXPECT_EQ(parse(Mode::loop, "restore -filelist=/tmp/list -subdir=yes /a /b"), 0);
  EXPECT_EQ(messages(), "1490 1490 1891");
  EXPECT_EQ(optionsP->opt.SUBDIR, 2);
}

TEST_F(Parser, PitDateClearsInactiveAndLatest) {
  // The two options do not clash with an error; the date wins and inactive is quietly cleared. The
  // second parse shows that -inactive on its own is kept.
  EXPECT_EQ(parse(Mode::batch, "q backup -pitdate=01/01/2006 -inactive"), 0);
  EXPECT_EQ(rvqcCB.inactive, 0);
  EXPECT_EQ(rvqcCB.pitDateGiven, 1);
  // The year is stored in two bytes with the high one first: 7 * 256 + 214 = 2006. The hour is 23
  // because a date without a time means the end of that day.
  EXPECT_EQ(rvqcCB.pitDate.year[0] * 256 + rvqcCB.pitDate.year[1], 2006);
  EXPECT_EQ(rvqcCB.pitDate.hour, 23);
  EXPECT_EQ(parse(Mode::batch, "q backup -inactive"), 0);
  EXPECT_EQ(rvqcCB.inactive, 1);
}

TEST_F(Parser, QuotedValuesAndOptionsOfTheServer) {
  EXPECT_EQ(parse(Mode::loop, "q ar -description=\"two words\""), 0);
  EXPECT_STREQ(rvqcCB.description, "two words");
  EXPECT_EQ(rvqcCB.descriptionGiven, 1);
  // A forced option is dropped without a word outside the batch line.
  ASSERT_NE(optionsP->sourceFlags, nullptr);
  // Marks the option as forced by the server, keeping its other flags. The mark stays for both
  // parses below: the loop line loses its -detail silently, while the batch line still applies it.
  // It goes away with the option object in TearDown.
  optionsP->sourceFlags[OPT_DETAIL] |= OPT_FROM_SERVER_FORCED;
  EXPECT_EQ(parse(Mode::loop, "q fi -detail"), 0);
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(rvqcCB.detail, 0);
  EXPECT_EQ(parse(Mode::batch, "q fi -detail"), 0);
  EXPECT_EQ(rvqcCB.detail, 1);
}

TEST_F(Parser, AMacroEchoesItsLinesReportsTheReturnCodeAndEnds) {
  finish();
  std::string text = "q fi\nq backups\n";
  FILE* macro = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(macro, nullptr);
  // Sets up by hand the state of a running macro: its file in the first slot, a depth of 1 and the
  // same file as current input. The string behind the stream has to stay alive until the last line
  // is read.
  rvqcCB.macroFiles[0] = macro;
  rvqcCB.macroDepth = 1;
  rvqcCB.inputFile = macro;
  rvqcCB.echoMacroLines = 1;
  testing::internal::CaptureStdout();
  nlstest::printed().clear();
  // Each call reads one line of the macro, with a cleanup in between as in the command loop. The
  // messages are not cleared between calls, so the list below also proves that the first line
  // printed none.
  EXPECT_EQ(clcParseCmdLine(0, nullptr, 1), 0);
  EXPECT_EQ(rvqcCB.cmdCode, CMD_QUERY);
  LoopCleanup();
  EXPECT_EQ(clcParseCmdLine(0, nullptr, 1), -1);
  // In a macro each error also shows the return code so far.
  EXPECT_EQ(messages(), "1138 1900");
  LoopCleanup();
  // Reading past the last line ends the macro instead of failing: the call returns 0 without a
  // command, the depth goes back to 0 and input comes from stdin again.
  EXPECT_EQ(clcParseCmdLine(0, nullptr, 1), 0);
  EXPECT_EQ(rvqcCB.cmdCode, 0) << "the macro's end runs nothing";
  EXPECT_EQ(rvqcCB.macroDepth, 0);
  EXPECT_EQ(rvqcCB.inputFile, stdin);
  EXPECT_EQ(rvqcCB.macroFiles[0], nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "q fi\nq backups\n");
}

TEST_F(Parser, TheBatchLineQuotesBlanksAndHidesThePassword) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  // The program name is left out and each argument is followed by a blank, so the line ends with
  // one. Quotes go around the value only, behind the equals sign, or around a whole operand. An
  // empty description becomes a pair of quotes, but an empty -filelist= stays bare.
  const Case cases[] = {
      {{"archive", "-description=a b", "/x"}, "archive -description=\"a b\" /x "},
      {{"archive", "-desc=", "/x"}, "archive -desc=\"\" /x "},
      {{"s", "a b"}, "s \"a b\" "},
      {{"s", "-filelist="}, "s -filelist= "},
      {{"q", "fi", "-password=secret"}, "q fi -password=secret "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"rvqc"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    char* line = nullptr;
    // The line comes back in memory that the caller has to release with dsFree.
    ASSERT_EQ(remakeCmdLine(static_cast<int>(argv.size()), argv.data(), line), 0);
    EXPECT_STREQ(line, c.line);
    dsFree(line);
    // The rebuilt line still carries the password, since it is the one to be parsed. What is cut
    // is the program argument itself: remakeCmdLine shortens it in place to "-password".
    for (std::string& w : words) {
      if (w.rfind("-password", 0) == 0) {
        EXPECT_STREQ(w.c_str(), "-password");
      }
    }
  }
}

TEST_F(Parser, AnArgumentOverTheLimitIsRefused) {
  // The limit itself is still allowed; one character more is refused with 1246 before anything is
  // parsed.
  std::vector<std::string> words{"rvqc", "s", std::string(CLC_MAX_ARG_LEN, 'a')};
  EXPECT_EQ(parseArgs(words), 0);
  EXPECT_EQ(rvqcCB.operandCount, 1);
  // Unlike parse, parseArgs does not reset anything, so the state and the messages of the accepted
  // line are cleared here by hand.
  finish();
  words = {"rvqc", "s", std::string(CLC_MAX_ARG_LEN + 1, 'a')};
  nlstest::printed().clear();
  EXPECT_EQ(parseArgs(words), -1);
  EXPECT_EQ(messages(), "1246");
  ASSERT_FALSE(nlstest::printed().empty());
  EXPECT_NE(nlstest::printed()[0].second.find("1279"), std::string::npos);
}

TEST(ParserTables, LookupsFollowTheAbbreviationRule) {
  struct Case {
    const char* word;
    int code;
  };
  // A word matches when it has at least the keyword's minimum length and is a beginning of it, in
  // any case. So s and se mean Selective, qu is still Query and qui is already Quit, while SHOW
  // and LOOP have to be written out. A word longer than the keyword, such as queryx, matches
  // nothing.
  const Case cases[] = {{"s", CMD_SELECTIVE}, {"se", CMD_SELECTIVE}, {"set", CMD_SET},
                        {"sho", 0},           {"show", CMD_SHOW},    {"b", CMD_BACKUP},
                        {"qu", CMD_QUERY},    {"qui", CMD_QUIT},     {"?", CMD_HELP},
                        {"LOO", 0},           {"loop", CMD_LOOP},    {"", 0},
                        {"queryx", 0}};
  for (const Case& c : cases) {
    // Starts at 0, a possible table position, so the -1 expected after a failed lookup must have
    // been written by ParseCommand.
    int index = 0;
    EXPECT_EQ(ParseCommand(c.word, &index), c.code) << c.word;
    if (c.code == 0) {
      EXPECT_EQ(index, -1) << c.word;
    }
  }
  int index = 0;
  EXPECT_EQ(ParseSubCommand("x", nullptr, &index), 0);
  EXPECT_EQ(index, -1);
}

TEST(ParserSpace, TheOperandArrayGrowsByTwenty) {
  char** array = nullptr;
  int count = 0, capacity = 0;
  ASSERT_EQ(clGetParsingSpace(&array, &count, &capacity, 0), 0);
  EXPECT_EQ(capacity, 20);
  // Pretends that all 20 slots are taken, which is what makes the next call enlarge the array. The
  // added slots must be null, as the check on the last one, number 39, shows.
  count = 20;
  ASSERT_EQ(clGetParsingSpace(&array, &count, &capacity, 0), 0);
  EXPECT_EQ(capacity, 40);
  EXPECT_EQ(array[39], static_cast<char*>(nullptr));
  dsFree(array);
  // A null list counts as empty. A list ends at its first 0, so 0 itself can't be an entry, and a
  // list without it would be read past its end.
  EXPECT_EQ(InTable(nullptr, 5), 0);
  const unsigned short list[] = {3, 5, 0};
  EXPECT_EQ(InTable(list, 5), 1);
  EXPECT_EQ(InTable(list, 4), 0);
}

}  // namespace
