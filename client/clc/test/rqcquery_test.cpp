// QUERY BACKUP and QUERY ARCHIVE as a user runs them against the stand-in
// server, and the size column's formatter on the built catalogue.
#include "client/clc/rqcquery.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/clc/test/consoleprompt.h"
#include "client/clc/test/rqclisting.h"
#include "common/testsupport/pseudoterm.h"

namespace {

using clctest::has;
using clctest::linesWith;
using clctest::writeFile;

TEST(FormatNumberBuffer, StepsDownByKindAndShowsTheUnit) {
  struct Case {
    uint64_t value;
    uint8_t ownerKind;
    const char* text;
    uint16_t width;
  } const kCases[] = {
      {5368709120ull, 1, "5,368,709,120 B", 17},  // 5 GiB stays below the file limit
      {5368709120ull, 2, "5,242,880 KB", 13},     // an interface object's limit is lower
      {99999999999ull, 1, "99,999,999,999 B", 17},
      {100000000000ull, 1, "97,656,250 KB", 17},
      {0, 1, "0 B", 17},
      {UINT64_MAX, 2, "UNKNOWN", 13},
      {UINT32_MAX, 2, "UNKNOWN", 13},
      {UINT32_MAX, 1, "4,294,967,295 B", 17},  // only an interface object's size is unknown
      {UINT64_MAX, 1, "17,179,869,183 GB", 17},
  };
  for (const Case& c : kCases) {
    const clctest::Prompted p = clctest::prompt("", [&] {
      char text[RQC_SIZE_TEXT];
      uint16_t width = 0;
      FormatNumberBuffer(c.value, c.ownerKind, text, sizeof text, &width);
      printf("%s|%u", text, width);
      return 0;
    });
    EXPECT_EQ(p.out, std::string(c.text) + "|" + std::to_string(c.width)) << c.value;
  }
}

class QueryBackup : public clctest::Listing {
 protected:
  // Backs up the files of dir (names below it) with SELECTIVE.
  void backUp(const std::string& dir, const std::vector<std::string>& names) {
    for (const std::string& n : names) writeFile(dir + "/" + n, "data of " + n + "\n");
    std::string out;
    ASSERT_EQ(result({"selective", dir + "/", "-subdir=yes"}, &out), 0) << out;
  }
};

// One line per version in the listing's columns: size, date, time, the
// class centred in 30 characters, the state and the object's name.
TEST_F(QueryBackup, ListsEachVersionInItsColumns) {
  start();
  const std::string dir = tree("cols");
  backUp(dir, {"one", "sub/two"});
  std::string out;
  ASSERT_EQ(result({"query", "backup", dir + "/one"}, &out), 0) << out;
  ASSERT_TRUE(has(out, "Backup Date")) << out;
  const std::vector<std::string> lines = linesWith(out, dir + "/one");
  ASSERT_EQ(lines.size(), 1u) << out;
  // Size in 17, date in 10, time in 9, class in 30.
  const std::regex line("^(.{17})  (.{10}) (.{9}) (.{30})  A  " + dir + "/one$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, line)) << "[" << lines[0] << "]";
  EXPECT_EQ(m[1].str(), "             12 B");
  // The node's default class shows under the name the policy gives it.
  EXPECT_EQ(m[4].str(), std::string(11, ' ') + "DEFAULT" + std::string(12, ' '));
  // The heading and its separator stand over those columns.
  const std::vector<std::string> head = linesWith(out, "Backup Date");
  ASSERT_EQ(head.size(), 1u) << out;
  const size_t at = out.find(head[0]) + head[0].size() + 1;
  const std::string separator = out.substr(at, out.find('\n', at) - at);
  EXPECT_TRUE(clctest::fitsColumns(head[0], separator, lines[0]))
      << head[0] << "\n" << separator << "\n" << lines[0];
}

TEST_F(QueryBackup, WhatTheOptionsSelect) {
  start();
  const std::string dir = tree("sel");
  backUp(dir, {"a", "b", "sub/c", "sub/deep/d"});
  // A list names objects one by one: a pattern in it is refused, the rest
  // is listed.
  const std::string list = run.dir.write("list.txt", dir + "/a\n" + dir + "/s*\n" + dir + "/b\n");
  struct Case {
    std::vector<std::string> args;
    int result;
    std::vector<std::string> want, wantNot;
  } const kCases[] = {
      {{dir + "/*"}, 0, {dir + "/a", dir + "/b", dir + "/sub"}, {dir + "/sub/c"}},
      // SUBDIR lists the directory and then everything below it.
      {{dir + "/sub", "-subdir=yes"}, 0, {dir + "/sub", dir + "/sub/c", dir + "/sub/deep/d"},
       {dir + "/a"}},
      {{dir + "/*", "-subdir=yes"}, 0, {dir + "/a", dir + "/sub/c", dir + "/sub/deep/d"}, {}},
      {{dir + "/*", "-filesonly"}, 0, {dir + "/a"}, {dir + "/sub\n"}},
      // The date window is the client's: nothing was stored after tomorrow.
      {{dir + "/*", "-fromdate=12/31/2099"}, 0, {"QBS1092W"}, {dir + "/a"}},
      {{dir + "/*", "-todate=01/01/2000"}, 0, {"QBS1092W"}, {dir + "/a"}},
      {{dir + "/nothing"}, 0, {"QBS1092W"}, {}},
      {{}, kRefused, {"QBS1079E"}, {}},
      {{"-filelist=" + list}, 0, {dir + "/a", dir + "/b", "QBS1081E"}, {dir + "/sub"}},
      {{"-filelist=" + run.dir.file("none.txt")}, 104, {}, {dir + "/a"}},
      {{"{/nofs}/x"}, kRefused, {"QBS1084W"}, {}},
      // A point in time needs a server that offers it.
      {{dir + "/*", "-pitdate=01/01/2020"}, kRefused, {"QBS1093E"}, {dir + "/a"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args{"query", "backup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string out;
    EXPECT_EQ(result(args, &out), c.result) << args.back() << "\n" << out;
    out += "\n";
    for (const std::string& w : c.want) EXPECT_TRUE(has(out, w)) << w << "\n" << out;
    for (const std::string& w : c.wantNot) EXPECT_FALSE(has(out, w)) << w << "\n" << out;
  }
}

// SUBDIR's second look below the directory lists what lies below it, not
// the directory's own entries again: every version shows once.
TEST_F(QueryBackup, SubdirListsEachVersionOnce) {
  start();
  const std::string dir = tree("once");
  backUp(dir, {"a", "sub/c", "sub/deep/d"});
  struct Case {
    std::string operand;
    std::vector<std::string> listed;
  } const kCases[] = {
      {dir + "/*", {"/a", "/sub", "/sub/c", "/sub/deep", "/sub/deep/d"}},
      {dir + "/", {"/a", "/sub", "/sub/c", "/sub/deep", "/sub/deep/d"}},
      {dir + "/sub", {"/sub", "/sub/c", "/sub/deep", "/sub/deep/d"}},
      {dir + "/sub/*", {"/sub/c", "/sub/deep", "/sub/deep/d"}},
  };
  for (const Case& c : kCases) {
    std::string out;
    EXPECT_EQ(result({"query", "backup", c.operand, "-subdir=yes"}, &out), 0) << out;
    for (const std::string& name : c.listed) {
      const std::string full = dir + name;
      size_t n = 0;
      for (const std::string& line : linesWith(out, full))
        if (line.size() >= full.size() &&
            line.compare(line.size() - full.size(), full.size(), full) == 0)
          ++n;
      EXPECT_EQ(n, 1u) << c.operand << ": " << name << "\n" << out;
    }
  }
}

class QueryArchive : public QueryBackup {
 protected:
  // The listing's line of one archived file on a server with profile.
  std::string archivedLine(const std::string& profile) {
    start(profile);
    const std::string dir = tree("arch");
    writeFile(dir + "/kept", "kept\n");
    std::string out;
    EXPECT_EQ(result({"archive", dir + "/kept", "-description=yearly copy"}, &out), 0) << out;
    EXPECT_EQ(result({"query", "archive", dir + "/*"}, &out), 0) << out;
    if (!has(out, "Archive Date")) return out;
    const std::vector<std::string> lines =
        linesWith(out.substr(out.find("Archive Date")), dir + "/kept");
    return lines.size() == 1 ? lines[0] : out;
  }
};

// An archive line shows the expiry date before the description, or "Never"
// for a copy kept for ever.
TEST_F(QueryArchive, ACopyKeptForEverNeverExpires) {
  const std::string line = archivedLine("archretain 10000\n");
  EXPECT_TRUE(has(line, tree("arch") + "/kept Never yearly copy")) << line;
}

// The heading and its separator stand over the line's columns: the size in
// 17, the date and time, then the name, expiry and description.
TEST_F(QueryArchive, ListsEachCopyInItsColumns) {
  const std::string line = archivedLine("");
  std::string out;
  ASSERT_EQ(result({"query", "archive", tree("arch") + "/*"}, &out), 0) << out;
  const std::vector<std::string> head = linesWith(out, "Archive Date");
  ASSERT_EQ(head.size(), 1u) << out;
  const size_t at = out.find(head[0]) + head[0].size() + 1;
  const std::string separator = out.substr(at, out.find('\n', at) - at);
  EXPECT_TRUE(std::regex_match(line, std::regex("^ {14}5 B  .{10} .{8}    " + tree("arch") +
                                                "/kept .*")))
      << "[" << line << "]";
  EXPECT_TRUE(clctest::fitsColumns(head[0], separator, line))
      << head[0] << "\n" << separator << "\n" << line;
}

TEST_F(QueryArchive, ACopyShowsItsExpiryDateAndTheDescriptionSelects) {
  const std::string line = archivedLine("");
  EXPECT_TRUE(std::regex_search(line, std::regex(tree("arch") + "/kept \\S+ +yearly copy$")))
      << line;
  EXPECT_FALSE(has(line, "Never")) << line;
  std::string out;
  EXPECT_EQ(result({"query", "archive", tree("arch") + "/*", "-description=other*"}, &out), 0)
      << out;
  EXPECT_TRUE(has(out, "QBS1092W")) << out;
  EXPECT_EQ(result({"query", "archive", "{/nofs}/x"}, &out), kRefused) << out;
  EXPECT_TRUE(has(out, "QBS1083W")) << out;
}

// Quitting at the page prompt drains the server's answer: the command ends
// refused, and the next command of the loop runs on the same session.
TEST_F(QueryBackup, QuitAtThePagePromptLeavesTheSessionUsable) {
  const std::string kStopped = "The listing was stopped";
  const std::string kDrained = "The rest of the server's answer was read";
  start();
  const std::string dir = tree("pages");
  backUp(dir, {"f1", "f2", "f3", "f4", "f5", "f6"});
  run.options("SCROLLPROMPT YES\nSCROLLLINES 2\n");
  std::string out;
  EXPECT_EQ(result({"query", "backup", dir + "/*"}, &out, "q\n"), kRefused) << out;
  EXPECT_TRUE(has(out, "More?")) << out;
  EXPECT_TRUE(has(out, kStopped)) << out;
  EXPECT_TRUE(has(out, kDrained)) << out;
  EXPECT_FALSE(has(out, dir + "/f6")) << out;

  const std::string loop = "query backup " + dir + "/*\nq\nquery backup " + dir + "/f6\nquit\n";
  EXPECT_EQ(withInput({"loop"}, &out, loop), 0) << out;
  ASSERT_TRUE(has(out, kDrained)) << out;
  const std::string after = out.substr(out.find(kDrained));
  EXPECT_TRUE(has(after, dir + "/f6")) << out;
  EXPECT_FALSE(has(after, "QBS1092W")) << out;

  // C goes on to the end without asking again.
  EXPECT_EQ(result({"query", "backup", dir + "/*"}, &out, "c\n"), 0) << out;
  EXPECT_EQ(clctest::count(out, "More?"), 1) << out;
  EXPECT_TRUE(has(out, dir + "/f6")) << out;
}

}  // namespace

// A stored name may hold any byte its owner chose. On a terminal the
// listings write its control bytes out, so that a name cannot retitle or
// clear the screen; into a file they keep the name as stored.
class ListingsOnATerminal : public QueryBackup {
 protected:
  // What the command wrote to a raw pseudo-terminal as its standard output.
  std::string onTerminal(const std::vector<std::string>& args) {
    int master = -1, slave = -1;
    if (!testsupport::openRawPseudoTerminal(&master, &slave)) return "no terminal";
    winsize wide{};  // wide enough that no line is cut into pieces
    wide.ws_row = 50;
    wide.ws_col = 500;
    ioctl(slave, TIOCSWINSZ, &wide);
    std::string seen;
    std::thread reader([&] {
      char buf[4096];
      for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        seen.append(buf, static_cast<size_t>(n));
    });
    std::vector<std::string> shArgs{"-c", "t=$1; shift; exec \"$0\" \"$@\" > \"$t\" < /dev/null",
                                    RVQC_PATH, ptsname(master)};
    shArgs.insert(shArgs.end(), args.begin(), args.end());
    std::string out;
    testsupport::runProgram("/bin/sh", shArgs, run.env(), run.dir.path(), &out);
    close(slave);  // the reader sees the end once no one holds the terminal
    reader.join();
    close(master);
    return seen;
  }
};

TEST_F(ListingsOnATerminal, ControlBytesOfNamesAreWrittenOut) {
  start("funcmap " + testsupport::funcMapHex({15, 18, 23, 29}) + "\n");
  const std::string raw = "x\033]0;T\007\033[2Jy", escaped = "x\\033]0;T\\007\\033[2Jy";
  const std::string dir = tree("ctl");
  backUp(dir, {raw});
  std::string out;
  ASSERT_EQ(result({"archive", dir + "/" + raw}, &out), 0) << out;
  const std::string list = run.dir.write("g.lst", dir + "/" + raw + "\n");
  ASSERT_EQ(result({"backup", "group", "-filelist=" + list, "-groupname=g" + raw,
                    "-virtualfsname=/v" + raw, "-mode=full"},
                   &out),
            0)
      << out;
  struct Case {
    std::vector<std::string> args;
    std::string name;  // as the listing names it, raw
  } const kCases[] = {
      {{"query", "backup", dir + "/*"}, dir + "/" + raw},
      {{"query", "archive", dir + "/*"}, dir + "/" + raw},
      {{"query", "group", "/v" + raw + "/g" + raw}, "/v" + raw + "/g" + raw},
      {{"query", "filespace"}, "/v" + raw},
  };
  auto escape = [&](std::string s) {
    for (size_t at; (at = s.find(raw)) != std::string::npos;) s.replace(at, raw.size(), escaped);
    return s;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1]);
    const std::string seen = onTerminal(c.args);
    EXPECT_TRUE(has(seen, escape(c.name))) << seen;
    EXPECT_FALSE(has(seen, "\033")) << seen;
    EXPECT_EQ(result(c.args, &out), 0) << out;
    EXPECT_TRUE(has(out, c.name)) << out;
  }
}
