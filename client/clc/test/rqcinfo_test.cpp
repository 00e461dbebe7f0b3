// QUERY OPTIONS and QUERY SYSTEMINFO: the option lines written into a
// stream, and both commands as a user runs them against the stand-in server.
#include "client/clc/rqcinfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/memstream.h"

namespace fs = std::filesystem;

namespace {

// A plain, case-sensitive substring search. It also matches inside longer words, so checks below
// add a colon or newlines where an exact keyword or heading matters.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The newlines are dropped and a final newline adds no empty last entry, so empty text gives an
// empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The keyword of an option line: the text before ": ", without the
// alignment blanks; empty for a continuation line.
std::string keywordOf(const std::string& line) {
  // For "SUBDIR: NO" behind 19 blanks, the colon is at 25 and the first non-blank at 19, so six
  // characters, "SUBDIR", are returned. A continuation line is told only by its lack of a colon.
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return "";
  const size_t start = line.find_first_not_of(' ');
  return start < colon ? line.substr(start, colon - start) : "";
}

// Tests of the listing alone, without a server or a child process. QueryOptions gets no options
// object as an argument, so the fixture points the global optionsP at its own opts_, and a test
// sets fields there before it calls query. The global is put back afterwards so that later tests
// don't see a destroyed object.
class OptionLines : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = optionsP;
    optionsP = &opts_;
  }
  void TearDown() override { optionsP = saved_; }
  std::string query(const char* pattern) {
    // The operands form an array ended by a null pointer. A null pattern passes no array at all,
    // which is the command without operands and lists everything listable.
    char* ops[] = {const_cast<char*>(pattern), nullptr};
    return testsupport::written([&](FILE* out) { QueryOptions(pattern ? ops : nullptr, out); });
  }
  // The one line of keyword, or "" when there is none.
  std::string lineOf(const std::string& text, const std::string& keyword) {
    for (const std::string& l : lines(text))
      if (keywordOf(l) == keyword) return l;
    return "";
  }

  // Built anew for each test, since the framework makes a fresh fixture every time; values one
  // test sets don't reach the next.
  clientOptions opts_{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  clientOptions* saved_ = nullptr;
};

TEST_F(OptionLines, APatternListsItsKeywordsInTableOrder) {
  // Both spellings must give the same list, so matching ignores case while the keywords are still
  // shown as the table has them.
  for (const char* pattern : {"TCP*", "tcp*"}) {
    std::vector<std::string> kws;
    for (const std::string& l : lines(query(pattern))) kws.push_back(keywordOf(l));
    ASSERT_FALSE(kws.empty()) << pattern;
    // The expectation is derived from the table itself, up to its OPT_HIGHEST_ID end entry, so a
    // new TCP option is covered without a change here. Two options are left out by name, and so is
    // any for which this client type has no entry. An option that is meant to stay unlisted needs
    // its own exception here.
    std::vector<std::string> want;
    for (const optSharedOptionTableEntry_t* k = optSharedOptionTable; k->id != OPT_HIGHEST_ID; ++k)
      if (strncmp(k->keyword, "TCP", 3) == 0 && k->id != OPT_TCPDEBUG &&
          k->id != OPT_TCPCADADDRESS && opts_.optGetOptEntry(k->id) != nullptr)
        want.push_back(k->keyword);
    // Comparing whole vectors checks order and duplicates too. A continuation line would add an
    // empty keyword and fail.
    EXPECT_EQ(kws, want) << pattern;
  }
  EXPECT_EQ(query("NOSUCHOPTION*"), "");
}

// No option that holds a password is listed, under any pattern, and its
// value appears nowhere in the listing.
TEST_F(OptionLines, PasswordsAreNeverListed) {
  // Three distinct values, so that a failure tells which field was shown.
  snprintf(opts_.opt.PASSWORD, sizeof opts_.opt.PASSWORD, "nodesecret");
  snprintf(opts_.opt.VMCPW, sizeof opts_.opt.VMCPW, "vmsecret");
  snprintf(opts_.opt.ICATPASSWORD, sizeof opts_.opt.ICATPASSWORD, "catsecret");
  // The list's type is spelled out because it can't be deduced from string literals mixed with
  // nullptr.
  for (const char* pattern : std::initializer_list<const char*>{"*", "PASSWORD", "PASS*", "VMC*", "*PW", "ICAT*", nullptr}) {
    const std::string out = query(pattern);
    for (const char* secret : {"nodesecret", "vmsecret", "catsecret"})
      EXPECT_FALSE(has(out, secret)) << (pattern ? pattern : "(none)") << "\n" << out;
    // lineOf compares the whole keyword, so PASSWORDACCESS doesn't count as PASSWORD. This catches
    // a password option listed with a blank or masked value, which the search for the values would
    // miss.
    for (const char* kw : {"PASSWORD", "VMCPW", "ICATPASSWORD"})
      EXPECT_EQ(lineOf(out, kw), "") << kw;
  }
  // The options beside them still show.
  EXPECT_NE(lineOf(query("PASS*"), "PASSWORDACCESS"), "");
  // Without these two checks the test would also pass if the patterns matched nothing.
  EXPECT_NE(lineOf(query("VMC*"), "VMCUSER"), "");
}

TEST_F(OptionLines, ValuesByKind) {
  // The fields hold internal values, and the table below gives the text expected for each.
  // ERRORLOGRETENTION, for example, holds 10000 and shows as N, and a LANFREECOMMMETHOD of 9 shows
  // as INVALID.
  opts_.opt.COMMMETHOD = 6;
  opts_.opt.LANFREECOMMMETHOD = 9;
  opts_.opt.SUBDIR = 2;
  opts_.opt.ERRORLOGRETENTION = 10000;
  opts_.opt.SCHEDLOGRETENTION = 7;
  opts_.ctl.schedLogDisposition = 'S';
  // 10u << 20 is 10485760; the listing divides by 1048576 and shows 10.
  opts_.opt.SUBFILECACHESIZE = 10u << 20;
  // Zero means no port of its own: the line shows TCPPORT's 1777 instead, so both fields have to
  // be set for this case.
  opts_.opt.TCPADMINPORT = 0;
  opts_.opt.TCPPORT = 1777;
  opts_.opt.VERBOSE = 4;
  // The wait is kept in milliseconds, with the unit to show it in held apart: 5000 becomes 5S, and
  // the minimum of 50 stays 50MS.
  opts_.opt.SNAPSHOTFSIDLEWAIT = 5000;
  opts_.ctl.idleWaitUnit = 4;
  opts_.ctl.idleWaitMinMs = 50;
  opts_.ctl.idleWaitMinUnit = 5;
  opts_.ctl.idleWaitMinGiven = 1;
  struct Case {
    const char* keyword;
    const char* want;
  } const kCases[] = {
      {"COMMMETHOD", "               COMMMETHOD: V6TCP/IP"},
      {"LANFREECOMMMETHOD", "        LANFREECOMMMETHOD: INVALID"},
      {"SUBDIR", "                   SUBDIR: NO"},
      {"ERRORLOGRETENTION", "        ERRORLOGRETENTION: N"},
      {"SCHEDLOGRETENTION", "        SCHEDLOGRETENTION: 7, S"},
      {"SUBFILECACHESIZE", "         SUBFILECACHESIZE: 10"},
      {"TCPADMINPORT", "             TCPADMINPORT: 1777"},
      {"QUIET/VERBOSE", "            QUIET/VERBOSE: VERBOSE"},
      {"DIRMC", "                    DIRMC: DEFAULT"},
      {"SNAPSHOTFSIDLEWAIT", "       SNAPSHOTFSIDLEWAIT: 5S,50MS; MINSET: 1"},
  };
  const std::string all = query(nullptr);
  for (const Case& c : kCases) EXPECT_EQ(lineOf(all, c.keyword), c.want) << c.keyword;
  // Include and exclude statements have no value to show.
  EXPECT_FALSE(has(all, "EXCLUDE")) << all;
}

// Checks the layout of options with several entries. The first entry follows the keyword and later
// ones start in the same column, 27 blanks in. An excluded domain's minus sign stands one column
// to the left, so that the names stay aligned.
TEST_F(OptionLines, ListOptionsShowEachEntryBelowTheKeyword) {
  optTextList_t second{nullptr, const_cast<char*>("rm -rf /never")};
  optTextList_t first{&second, const_cast<char*>("ls")};
  opts_.schedCmdExceptions = &first;
  DomainEntryList excluded{nullptr, const_cast<char*>("/tmp")};
  DomainEntryList included{nullptr, const_cast<char*>("/home")};
  opts_.domainList = &included;
  opts_.excludedDomains = &excluded;
  opts_.ctl.domainKeywords = OPT_DOM_ALL_LOCAL | OPT_DOM_ALL_NFS;
  const std::string sched = query("SCHEDCMDEXCEPTION");
  const std::string domain = query("DOMAIN");
  // The list nodes live on this function's stack, while opts_ lives until the fixture is
  // destroyed. The pointers are cleared once both listings are taken, so none is left dangling.
  opts_.schedCmdExceptions = nullptr;
  opts_.domainList = nullptr;
  opts_.excludedDomains = nullptr;
  EXPECT_EQ(sched,
            "        SCHEDCMDEXCEPTION: 'ls'\n"
            "                           'rm -rf /never'\n");
  EXPECT_EQ(domain,
            "                   DOMAIN: ALL-LOCAL\n"
            "                           ALL-NFS\n"
            "                           /home\n"
            "                          -/tmp\n");
}

// -- As a user runs them --------------------------------------------------

constexpr int kRefused = 255;  // -1's low byte

// Runs the real client program against a server started for each test, so exit status and console
// text are checked as well as the listing.
class InfoCommands : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};
  void SetUp() override {
    ASSERT_TRUE(run.start("", "INFONODE", "infopw1")) << run.serverLog();
    // The crypto library of the build tree stands in for the installed one.
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run.dir.file("inst/vyr"));
    std::ifstream sys(run.dir.file("inst/rvq.sys"));
    std::stringstream ss;
    ss << sys.rdbuf();
    // The file is written whole, so its earlier content is read first and put back in front of the
    // added line.
    run.dir.write("inst/rvq.sys", ss.str() + "TESTFLAGS LOCALVYR\n");
  }
  // The added flag affects the exit status: with it a report file that can't be opened ends in
  // 255, while the test that calls run directly, without the flag, expects 12.
  int result(std::vector<std::string> args, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    out->clear();  // the runner appends
    return run.run(args, out);
  }
};

TEST_F(InfoCommands, QueryOptions) {
  // Puts a second password in the options, so the full listing below has both this and the node's
  // password to hide.
  run.options("VMCPW vmsecret1\n");
  std::string out;
  EXPECT_EQ(result({"query", "options", "TCP*"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "              TCPPORT: " + std::to_string(run.server->port()))) << out;
  EXPECT_TRUE(has(out, "         TCPSERVERADDRESS: 127.0.0.1")) << out;
  EXPECT_FALSE(has(out, "NODENAME")) << out;

  EXPECT_EQ(result({"query", "options"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "NODENAME: INFONODE")) << out;
  for (const char* hidden : {"infopw1", "vmsecret1", "PASSWORD:", "VMCPW:"})
    EXPECT_FALSE(has(out, hidden)) << hidden << "\n" << out;

  EXPECT_EQ(result({"query", "options", "nosuch*"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS8503E No option matches 'nosuch*'.")) << out;
}

TEST_F(InfoCommands, SystemInfoToTheConsole) {
  std::string out;
  EXPECT_EQ(result({"query", "systeminfo", "options", "policy", "-console"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "\nCustom system information report generated ")) << out;
  // The newlines on both sides make these match section headings only. The version section is
  // expected first although it wasn't asked for.
  const size_t version = out.find("\nKVRVERSION\n"), options = out.find("\nOPTIONS\n"),
               policy = out.find("\nPOLICY\n");
  // npos is the largest size_t, so a missing section could pass the order checks below; presence
  // has to be asserted first.
  ASSERT_NE(version, std::string::npos) << out;
  ASSERT_NE(options, std::string::npos) << out;
  ASSERT_NE(policy, std::string::npos) << out;
  EXPECT_LT(version, options);
  EXPECT_LT(options, policy);
  EXPECT_TRUE(has(out, "NODENAME: INFONODE")) << out;
  EXPECT_FALSE(has(out, "infopw1")) << out;
  EXPECT_FALSE(has(out, "\nENV\n")) << out;

  EXPECT_EQ(result({"query", "systeminfo", "nosuchitem", "-console"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "Unknown SYSTEMINFO item 'nosuchitem'")) << out;
}

// The report is written as root where FILENAME points: a new file only its
// owner reads, never through a final link, and an open failure is reported.
TEST_F(InfoCommands, SystemInfoReportFile) {
  const std::string report = run.dir.file("report.txt");
  std::string out;
  EXPECT_EQ(result({"query", "systeminfo", "osinfo", "-filename=" + report}, &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS1518I")) << out;
  struct stat st{};
  ASSERT_EQ(stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(report);
  std::string first;
  std::getline(in, first);
  // rfind with position 0 tests only the start of the line: in the file the heading comes first.
  EXPECT_EQ(first.rfind("Custom system information report generated ", 0), 0u) << first;

  const std::string victim = run.dir.file("victim.txt");
  run.dir.write("victim.txt", "keep me\n");
  const std::string link = run.dir.file("link.txt");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  const std::string missingDir = run.dir.file("no/such/dir/report.txt");
  // Both targets must fail at the open, one for being a link and the other for its missing
  // directory. Had the link been followed, the open would have succeeded and victim.txt lost its
  // text, which is read back below.
  for (const std::string& target : {link, missingDir}) {
    EXPECT_EQ(result({"query", "systeminfo", "osinfo", "-filename=" + target}, &out), kRefused)
        << out;
    EXPECT_TRUE(has(out, "Unable to open file '" + target + "'")) << out;
  }
  std::ifstream v(victim);
  std::string kept;
  std::getline(v, kept);
  EXPECT_EQ(kept, "keep me");
}

// An ordinary user may not write into root's installation directory: the
// default report is then a failure with its return code, and -FILENAME
// names a file the user may write. root writes the default report. (Each
// run starts without an error log: one another user made is refused.)
TEST_F(InfoCommands, SystemInfoThatCannotBeWrittenFails) {
  // Switching to another user for a run also takes root.
  if (geteuid() != 0) GTEST_SKIP() << "the installation directory is root's";
  const std::string inst = run.dir.file("inst/rvqinfo.txt");
  const std::string mine = run.dir.file("log/mine.txt");
  struct Case {
    bool asUser;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> want;
  } const kCases[] = {
      {true,
       {"query", "systeminfo", "osinfo"},
       12,
       {"Unable to open file '" + inst + "'\n",
        "QBS1517E The system information report could not be written; -FILENAME names another "
        "file for it.\n"}},
      {true, {"query", "systeminfo", "osinfo", "-filename=" + mine}, 0, {"QBS1518I", mine}},
      {false, {"query", "systeminfo", "osinfo"}, 0, {"QBS1518I", inst}},
  };
  // Statuses are compared without the test flag that result adds, so these are the codes an
  // ordinary run returns.
  for (const Case& c : kCases) {
    std::string out;
    fs::remove(run.dir.file("log/rvqerror.log"));
    const int status = c.asUser ? run.runAs(65534, c.args, &out) : run.run(c.args, &out);
    EXPECT_EQ(status, c.status) << c.args.back() << "\n" << out;
    for (const std::string& w : c.want) EXPECT_TRUE(has(out, w)) << w << "\n" << out;
  }
}

// Without FILENAME the report goes into the installation directory, in
// LOOP as in a single command, and nowhere else.
TEST_F(InfoCommands, SystemInfoReportDefaultsToTheInstallationDirectory) {
  const std::string inst = run.dir.file("inst/rvqinfo.txt");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", "systeminfo", "osinfo"},
        std::vector<std::string>{"loop"}}) {
    // Removed before each round, so that the file found afterwards, and its mode, come from this
    // run and not the one before.
    fs::remove(inst);
    std::string out;
    if (args[0] == "loop") {
      run.dir.write("in.txt", "query systeminfo osinfo\nquit\n");
      const std::string in = run.dir.file("in.txt");
      // The shell is there to redirect standard input, from which loop takes its commands. The
      // argument after the script becomes $0, the client's path, and exec puts the client in the
      // shell's place.
      EXPECT_EQ(testsupport::runProgram("/bin/sh", {"-c", "exec \"$0\" loop < " + in, RVQC_PATH},
                                        run.env(), run.dir.path(), &out),
                0)
          << out;
    } else {
      EXPECT_EQ(result(args, &out), 0) << out;
    }
    EXPECT_TRUE(has(out, "QBS1518I")) << out;
    EXPECT_TRUE(has(out, inst)) << out;
    EXPECT_TRUE(fs::exists(inst)) << out;
    EXPECT_FALSE(fs::exists(run.dir.file("log/rvqinfo.txt"))) << out;
    EXPECT_FALSE(fs::exists(run.dir.file("rvqinfo.txt"))) << out;
    struct stat st{};
    ASSERT_EQ(stat(inst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

}  // namespace
