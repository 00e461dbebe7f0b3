// Access rules as a user sets, lists and deletes them against the stand-in
// server: the operand checks, the rule types, twin rules, and the answers of
// DELETE ACCESS.
#include "client/clc/rqcaccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/clc/rvqccb.h"
#include "common/nls/test/nlstestutil.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/msgrecord.h"
#include "common/unxsvc/psperms.h"

namespace fs = std::filesystem;

namespace {


bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts overlapping matches too, since each search starts one character after the last hit: "aa"
// occurs twice in "aaa".
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The rules a listing shows: its lines that begin with a rule type.
std::vector<std::string> ruleLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // rfind from position 0 can match only at the line's start, so this is a prefix test. The blank
  // after the type keeps out a line that merely starts with a longer word such as "Backups".
  for (std::string l; std::getline(in, l);)
    if (l.rfind("Backup ", 0) == 0 || l.rfind("Archive ", 0) == 0) out.push_back(l);
  return out;
}

// Each test gets an installation and server of its own, with one file stored both as a backup and
// as an archive copy. Tests send commands through result(), or through answered() when the command
// asks a question, and check the outcome by listing the rules again with rules().
class Access : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};

  void SetUp() override {
    ASSERT_TRUE(run.start("", "GRANTER", "grantpw1")) << run.serverLog();
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run.dir.file("inst/vyr"));
    // The text already in the file is read back and put in front, so the options start() left
    // there stay.
    run.dir.write("inst/rvq.sys", testsupport::readFile(run.dir.file("inst/rvq.sys")) +
                                      "TESTFLAGS LOCALVYR\n");
    fs::create_directories(run.dir.file("tree/docs"));
    run.dir.write("tree/docs/a.txt", "alpha\n");
    std::string out;
    ASSERT_EQ(result({"selective", tree() + "/docs/a.txt"}, &out), 0) << out;
    ASSERT_EQ(result({"archive", tree() + "/docs/a.txt"}, &out), 0) << out;
  }
  std::string tree() const { return run.dir.file("tree"); }
  // The command's own result; *out what it printed.
  int result(std::vector<std::string> args, std::string* out) {
    // args is a copy, so the option added here does not change the caller's list or a case table.
    args.push_back("-testflags=DISABLECONSISTENTRC");
    out->clear();  // the runner appends
    return run.run(args, out);
  }
  // The same with standard input read from input.
  int answered(std::vector<std::string> args, const std::string& input, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    const std::string in = run.dir.write("stdin", input), got = run.dir.file("stdout");
    // The run happens in a child because freopen replaces standard input for the whole process,
    // and the test must keep its own. The child's memory is lost when it ends, so the output comes
    // back through a file. 125 reports that the child could not open a file; no case expects that
    // result.
    const int rc = testsupport::inChild([&] {
      if (freopen(in.c_str(), "r", stdin) == nullptr) return 125;
      std::string text;
      const int code = run.run(args, &text, true);
      FILE* f = fopen(got.c_str(), "w");
      if (f == nullptr) return 125;
      fputs(text.c_str(), f);
      fclose(f);
      return code;
    });
    *out = testsupport::readFile(got);
    return rc;
  }
  std::vector<std::string> rules() {
    std::string out;
    // EXPECT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(result({"query", "access"}, &out), 0) << out;
    return ruleLines(out);
  }
  void grant(const std::string& type, const std::string& node) {
    std::string out;
    ASSERT_EQ(result({"set", "access", type, tree() + "/docs/*", node}, &out), 0) << out;
    ASSERT_TRUE(has(out, "'Set Access' command completed.")) << out;
  }
};

// The cases run in order against one server, and the three that succeed leave their rules for the
// listing checked at the end. They also show that the type may be shortened and written in either
// case: "b", "a" and "BAC" are all taken.
TEST_F(Access, SetAccessChecksItsOperandsAndTakesEitherType) {
  struct Case {
    std::vector<std::string> args;
    int result;
    std::string want;
  } const kCases[] = {
      {{"set", "access", "backup", tree() + "/docs/*"}, 1, "QBS1140E"},
      {{"set", "access", "restore", tree() + "/docs/*", "OTHER"}, 1, "QBS1140E"},
      {{"set", "access", "b", tree() + "/docs/*", "NODEB"}, 0, "'Set Access' command completed."},
      {{"set", "access", "a", tree() + "/docs/*", "NODEA", "alice"}, 0,
       "'Set Access' command completed."},
      // The superuser goes to the server as the empty user and shows as root.
      {{"set", "access", "BAC", tree() + "/docs/*", "NODER", "root"}, 0,
       "'Set Access' command completed."},
      {{"set", "access", "archive", tree() + "/docs/*", std::string(65, 'N')}, 1, "QBS9354E"},
      // Below a file space the server holds, but matching nothing there.
      {{"set", "access", "backup", tree() + "/nosuch/*", "NODEB"}, 1,
       "QBS1100W No backed-up object on the server matches '" + tree() + "/nosuch/*'"},
      {{"set", "access", "archive", tree() + "/nosuch/*", "NODEB"}, 1, "QBS1099W"},
      {{"set", "access", "backup", tree() + "/nosuch/", "NODEB"}, 1, "QBS1084W"},
  };
  for (const Case& c : kCases) {
    std::string out;
    EXPECT_EQ(result(c.args, &out), c.result) << c.args[2] << "\n" << out;
    EXPECT_TRUE(has(out, c.want)) << c.want << "\n" << out;
  }
  const std::vector<std::string> listed = rules();
  ASSERT_EQ(listed.size(), 3u);
  // The type takes 9 columns, node and user 12 each, and the path follows. A rule set without a
  // user shows "*".
  EXPECT_EQ(listed[0], "Backup   NODEB       *           " + tree() + "/docs/*");
  EXPECT_EQ(listed[1], "Archive  NODEA       alice       " + tree() + "/docs/*");
  EXPECT_EQ(listed[2], "Backup   NODER       root        " + tree() + "/docs/*");
}

// Two rules the server holds alike are one entry; deleting it deletes both.
TEST_F(Access, TwinRulesShowOnceAndGoTogether) {
  grant("backup", "TWIN");
  grant("backup", "TWIN");
  ASSERT_EQ(rules().size(), 1u);
  std::string out;
  EXPECT_EQ(answered({"delete", "access"}, "1\n", &out), 0) << out;
  EXPECT_TRUE(has(out, "'Delete Access' command completed.")) << out;
  // One answer must have removed both rules: a twin left behind would still be listed as an entry.
  EXPECT_TRUE(rules().empty());
}

// The numbers in an answer are those of the listing shown, so "2, 4" removes N2 and N4 and leaves
// N1 and N3. A refused answer must leave all four rules in place.
TEST_F(Access, DeleteAccessAnswers) {
  struct Case {
    const char* answer;
    int result;
    const char* want;
    std::vector<std::string> left;  // the nodes of the rules left
  } const kCases[] = {
      {"2, 4\n", 0, "'Delete Access' command completed.", {"N1", "N3"}},
      {"x\n", 121, "QBS1137E 'x'", {"N1", "N2", "N3", "N4"}},
      {"9\n", 121, "QBS1137E '9'", {"N1", "N2", "N3", "N4"}},
      {"q 1\n", 101, "QBS1074E", {"N1", "N2", "N3", "N4"}},
      {"", 121, "QBS1116E", {"N1", "N2", "N3", "N4"}},
  };
  for (const Case& c : kCases) {
    // A fresh set of four rules for each answer.
    std::string out;
    while (!rules().empty()) answered({"delete", "access"}, "1\n", &out);
    // The order matters: N1 to N4 become entries 1 to 4, which the answers count on.
    for (const char* n : {"N1", "N2", "N3", "N4"}) grant("backup", n);
    EXPECT_EQ(answered({"delete", "access"}, c.answer, &out), c.result) << c.answer << out;
    EXPECT_TRUE(has(out, c.want)) << c.want << "\n" << out;
    EXPECT_EQ(count(out, "QBS11319Z"), 0) << "the prompt shows without identifier\n" << out;
    std::vector<std::string> nodes;
    // The node starts at column 9 and ends at the next blank: in "Backup   N1 ..." the blank is at
    // 11, so 2 characters are taken.
    for (const std::string& l : rules()) nodes.push_back(l.substr(9, l.find(' ', 9) - 9));
    EXPECT_EQ(nodes, c.left) << c.answer;
  }
}

// With no rule the listing is empty and the command completes.
TEST_F(Access, NoRules) {
  std::string out;
  EXPECT_EQ(result({"query", "access"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "'Query Access' command completed.")) << out;
  EXPECT_TRUE(ruleLines(out).empty()) << out;
}

}  // namespace

// -- GENERATE PASSWORD's refusals -------------------------------------------

namespace {

// Calls RqcGeneratePassword() inside the test process, without a server. The options, the
// permissions and rvqcCB are globals, so SetUp puts the fixture's own values in and TearDown puts
// the saved options and permissions back.
class GeneratePassword : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testsupport::startMessages(nlstest::builtInstallDir()), 0);
    savedOpts_ = optionsP;
    optionsP = &opts_;
    savedPerms_ = psSetExtPerms(&perms_);
    InitRvqcCB(&rvqcCB, 0);
    rvqcCB.session = reinterpret_cast<Sess_o*>(&fakeSession_);  // never used on these paths
  }
  void TearDown() override {
    // The pointer leads to a member of this fixture, so it is cleared before the fixture goes
    // away.
    rvqcCB.session = nullptr;
    InitRvqcCB(&rvqcCB, 0);
    psSetExtPerms(savedPerms_);
    optionsP = savedOpts_;
  }
  std::string printedText() {
    std::string s;
    for (const auto& p : testsupport::printed()) s += p.second;
    return s;
  }

  clientOptions opts_{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  clientOptions* savedOpts_ = nullptr;
  extPerms perms_{};
  extPerms* savedPerms_ = nullptr;
  long fakeSession_ = 0;
};

// Each row spoils one condition and keeps those checked in the rows above it good, so the message
// shows which check refused.
TEST_F(GeneratePassword, RefusalsComeBeforeAnySession) {
  struct Case {
    int authorised, virtualNode;
    unsigned passwordAccess;
    int fsClass;
    const char* nasNode;
    const char* want;
  } const kCases[] = {
      {0, 0, 1, 0, "", "QBS1331E"},  // not authorised
      {1, 1, 1, 0, "", "QBS1331E"},  // VIRTUALNODENAME in use
      {1, 0, 0, 0, "", "QBS0304E"},  // PASSWORDACCESS PROMPT
      {1, 0, 1, 1, "", "QBS0305E"},  // CLASS=NAS without NASNODENAME
      {1, 0, 1, 7, "", "QBS0306E"},  // another class
  };
  for (const Case& c : kCases) {
    // The record of messages is shared by all rows. Without clearing it, the second row would pass
    // on the first row's QBS1331E.
    testsupport::printed().clear();
    perms_.pswdAuthorized = c.authorised;
    opts_.ctl.virtualNodeInEffect = c.virtualNode;
    opts_.opt.PASSWORDACCESS = c.passwordAccess;
    snprintf(opts_.opt.NASNODENAME, sizeof opts_.opt.NASNODENAME, "%s", c.nasNode);
    rvqcCB.fsClass = c.fsClass;
    // A refusal returns 0 as well, so only the printed message tells that the command was refused.
    EXPECT_EQ(RqcGeneratePassword(), 0) << c.want;
    EXPECT_TRUE(has(printedText(), c.want)) << c.want << "\n" << printedText();
  }
}

}  // namespace
