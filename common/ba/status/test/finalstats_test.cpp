#include "common/ba/status/finalstats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/planted.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"

namespace {

// Every message the summary may write; a console line is attributed to the
// message whose text (up to its first insert) starts it.
const int kSummaryMsgs[] = {
    FS_MSG_OP_OK,    FS_MSG_OP_FAILED, FS_MSG_ASSIGNED,      FS_MSG_EXAMINED,     FS_MSG_ARCHIVED,
    FS_MSG_BACKED_UP, FS_MSG_RESTORED, FS_MSG_RETRIEVED,     FS_MSG_DELETED,      FS_MSG_UPDATED,
    FS_MSG_FAILED,   FS_MSG_REBOUND,   FS_MSG_BYTES,         FS_MSG_AVG_SIZE,     FS_MSG_XFER_TIME,
    FS_MSG_ELAPSED,  FS_MSG_SUBFILE,   FS_MSG_NET_RATE,      FS_MSG_AGGR_RATE,    FS_MSG_COMPRESS,
    FS_MSG_SUBFILE_RATIO, FS_MSG_EXPIRED, FS_MSG_LANFREE_BYTES, FS_MSG_SRVFREE_BYTES};

std::string msgPrefix(int num) {
  char* text = nullptr;
  nlsprintf(text, num, "\x01", "\x01");
  std::string s = text != nullptr ? text : "";
  if (text != nullptr) rvqFree(text, __FILE__, __LINE__);
  s = s.substr(0, s.find('\x01'));
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

struct Line {
  int msg;
  std::string value;  // the text after the label, trimmed
};

std::vector<Line> parseSummary(const std::string& out) {
  std::vector<std::pair<int, std::string>> labels;
  for (int n : kSummaryMsgs) labels.emplace_back(n, msgPrefix(n));
  std::vector<Line> lines;
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) {
    if (l.empty()) continue;
    int msg = -1;
    size_t best = 0;
    for (const auto& [n, p] : labels)
      if (!p.empty() && l.compare(0, p.size(), p) == 0 && p.size() > best) {
        msg = n;
        best = p.size();
      }
    std::string v = msg >= 0 ? l.substr(best) : l;
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\n')) v.pop_back();
    lines.push_back({msg, v});
  }
  return lines;
}

std::vector<int> numbers(const std::vector<Line>& lines) {
  std::vector<int> v;
  for (const Line& l : lines) v.push_back(l.msg);
  return v;
}

std::string valueOf(const std::vector<Line>& lines, int msg) {
  for (const Line& l : lines)
    if (l.msg == msg) return l.value;
  return "<missing>";
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A task status without a session at the console, the process's options in a
// temporary directory's error log.
class FinalStatsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    savedOpts = optionsP;
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    optionsP = opts;
    setErrorLog(dir.file("rvqerror.log"));
    unsetenv(FS_REPORT_SUPPRESS_ENV);
  }
  void TearDown() override {
    optionsP = savedOpts;
    delete opts;
    unsetenv(FS_REPORT_SUPPRESS_ENV);
    logtest::stopMessages();
  }
  void setErrorLog(const std::string& name) {
    snprintf(opts->opt.ERRORLOGNAME, sizeof opts->opt.ERRORLOGNAME, "%s", name.c_str());
  }
  // The console lines of the final statistics of a task of funcState.
  std::vector<Line> run(DccTaskStatus& ts, int funcState, void (*fill)(DccStatusBlock*)) {
    EXPECT_EQ(ts.ccInitTaskStatus(funcState, nullptr, nullptr), 0);
    ts.ccSetOutputObject(nullptr, 1, 0, 0);
    fill(ts.ccGetStatusBlock());
    testing::internal::CaptureStdout();
    ts.ccFinalStats();
    return parseSummary(testing::internal::GetCapturedStdout());
  }

  testsupport::TempDir dir;
  clientOptions* opts = nullptr;
  clientOptions* savedOpts = nullptr;
};

void sampleFigures(DccStatusBlock* b) {
  b->objectsExamined = 7;
  b->objectsCompleted = 3;
  b->objectsUpdated = 1;
  b->objectsRebound = 1;
  b->objectsExpired = 1;
  b->dataXferUsec = 2500000;
  b->totalBytes = 4096;
}

TEST_F(FinalStatsTest, IncrementalSummaryRunsInOrderWithSubfileLines) {
  DccTaskStatus ts{nullptr, 0};
  std::vector<Line> lines = run(ts, 1, sampleFigures);
  const std::vector<int> want = {14952, 14954, 14958, 14960, 14957, 14970, 14959, 14965,
                                 14961, 14963, 14966, 14967, 14968, 14969, 14964};
  EXPECT_EQ(numbers(lines), want);
  EXPECT_EQ(valueOf(lines, FS_MSG_EXAMINED), "7");
  EXPECT_EQ(valueOf(lines, FS_MSG_BACKED_UP), "3");
  EXPECT_EQ(valueOf(lines, FS_MSG_UPDATED), "1");
  EXPECT_EQ(valueOf(lines, FS_MSG_REBOUND), "1");
  EXPECT_EQ(valueOf(lines, FS_MSG_EXPIRED), "1");
  EXPECT_EQ(valueOf(lines, FS_MSG_DELETED), "0");
  EXPECT_EQ(valueOf(lines, FS_MSG_XFER_TIME), "2.50 sec");
}

// A transfer shorter than the hundredth of a second the time line shows still
// gets its rate over the time it took; no time at all gives 0.00.
TEST_F(FinalStatsTest, ShortTransfersShowTheRateOverTheUnroundedTime) {
  struct Case {
    uint64_t bytes;
    double usec;
    const char* time;
    const char* rate;
  };
  static const Case kCases[] = {
      {70112, 2000, "0.00 sec", "34,234.37 KB/sec"},
      {45, 4999, "0.00 sec", "8.79 KB/sec"},
      {70112, 0, "0.00 sec", "0.00 KB/sec"},
      {0, 0, "0.00 sec", "0.00 KB/sec"},
  };
  static const Case* current = nullptr;
  for (const Case& c : kCases) {
    current = &c;
    DccTaskStatus ts{nullptr, 0};
    std::vector<Line> lines = run(ts, 1, [](DccStatusBlock* b) {
      b->objectsExamined = 1;
      b->totalBytes = current->bytes;
      b->dataXferUsec = current->usec;
    });
    EXPECT_EQ(valueOf(lines, FS_MSG_XFER_TIME), c.time) << c.bytes << " in " << c.usec;
    EXPECT_EQ(valueOf(lines, FS_MSG_NET_RATE), c.rate) << c.bytes << " in " << c.usec;
  }
}

// Which count label and which lines each kind of operation writes.
TEST_F(FinalStatsTest, KindsChooseTheirLabelAndLines) {
  struct Case {
    int funcState;
    std::vector<int> want;
  };
  const std::vector<int> bytesAndTimes = {14961, 14963, 14966, 14967, 14968, 14964};
  auto with = [](std::vector<int> head, const std::vector<int>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case kCases[] = {
      {0, {14952, 14954, 14958, 14960, 14957, 14970, 14959, 14965, 14961, 14963, 14966, 14967,
           14968, 14969, 14964}},
      {3, with({14952, 14953, 14958, 14960, 14957, 14970, 14959}, bytesAndTimes)},
      {5, {14955, 14959, 14961, 14963, 14966, 14967, 14964}},
      {6, {14956, 14959, 14961, 14963, 14966, 14967, 14964}},
      {4, with({14957, 14959}, bytesAndTimes)},
      {35, with({14953, 14959, 14960}, bytesAndTimes)},
      {17, {14954, 14959}},
      {20, {14955, 14959}},
      {28, {2029}},
      {39, with({14952, 14954, 14959}, bytesAndTimes)},
      // A mail-server backup counts as a backup.
      {37, with({14952, 14954, 14958, 14960, 14957, 14970, 14959}, bytesAndTimes)},
      {26, with({14952, 14951, 14954, 14958, 14960, 14957, 14970, 14959}, bytesAndTimes)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.funcState);
    DccTaskStatus ts{nullptr, 0};
    EXPECT_EQ(numbers(run(ts, c.funcState, sampleFigures)), c.want);
  }
}

TEST_F(FinalStatsTest, NothingExaminedNorShownWritesNothing) {
  DccTaskStatus ts{nullptr, 0};
  EXPECT_TRUE(run(ts, 1, [](DccStatusBlock*) {}).empty());
  DccTaskStatus shown{nullptr, 0};
  // A restore that restored nothing but whose status was shown still reports.
  const std::vector<int> want = {14955, 14959, 14961, 14963, 14966, 14967, 14964};
  std::vector<Line> lines = run(shown, 5, [](DccStatusBlock* b) { b->statsShown = 1; });
  EXPECT_EQ(numbers(lines), want);
  EXPECT_EQ(valueOf(lines, FS_MSG_RESTORED), "0");
}

// The report page: its place, whether it is written, the run line and the
// failure table with what a local user chose escaped.
class ReportPageTest : public FinalStatsTest {
 protected:
  void SetUp() override {
    FinalStatsTest::SetUp();
    ASSERT_EQ(ts.ccInitTaskStatus(1, nullptr, nullptr), 0);
    b = ts.ccGetStatusBlock();
  }
  std::string page() { return readFile(dir.file(FS_REPORT_PAGE_NAME)); }

  DccTaskStatus ts{nullptr, 0};
  DccStatusBlock* b = nullptr;
};

TEST_F(ReportPageTest, FailedNamesAndTextsAreEscapedAndTheLayoutKept) {
  char fs[] = "/home", hl[] = "/u", ll[] = "/<b>&\"x\"";
  b->ccAddFailure(1, 104, 1656, fs, hl, ll);
  ASSERT_EQ(b->failedObjects()->GetNumItems(), 1u);
  b->objectsFailed = 1;
  b->objectsCompleted = 4;
  b->elapsedUsec = 3725.4e6;
  ts.ccLastBackupReport();
  const std::string p = page();
  EXPECT_EQ(p.find("<b>&"), std::string::npos) << p;
  EXPECT_NE(p.find("   <td>/home/u/&lt;b&gt;&amp;&quot;x&quot;</td>\n"), std::string::npos) << p;
  EXPECT_NE(p.find("   <td>QBS1656I Retrieved: /home/u/&lt;b&gt;&amp;&quot;x&quot;\n</td>\n"),
            std::string::npos)
      << p;
  EXPECT_EQ(p.compare(0, 5, "<!-- "), 0);
  EXPECT_NE(p.find(" 4 -->\n<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\""),
            std::string::npos);
  EXPECT_NE(p.find("<table width=75% border=1 cellspacing=0 cellpadding=2>\n<tr>\n"
                   "  <td bgcolor=#A5C3D1>Object</td>\n  <td bgcolor=#A5C3D1>Message</td>\n"
                   "</tr>\n<tr>\n"),
            std::string::npos)
      << p;
  EXPECT_NE(p.find("</table>\n<br>\n<A HREF=\"rvqerror.log\">"), std::string::npos) << p;
  // 3725 seconds: 62 minutes and 5 seconds.
  EXPECT_NE(p.find("1 objects failed; the run took 62 minutes and 5 seconds and completed 4 "
                   "objects.<br>\n"),
            std::string::npos)
      << p;
  EXPECT_EQ(p.substr(p.size() - 16), "</body>\n</html>\n");
}

TEST_F(ReportPageTest, WithoutFailuresNoTableAndNoLink) {
  setErrorLog(dir.file("logs-elsewhere.txt"));
  ts.ccLastBackupReport();
  const std::string p = page();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.find("<table"), std::string::npos);
  EXPECT_EQ(p.find("HREF"), std::string::npos);
}

TEST_F(ReportPageTest, PlacedBesideTheErrorLogOrAppendedToANameWithoutSlash) {
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  setErrorLog(dir.file("sub/my.log"));
  ts.ccLastBackupReport();
  EXPECT_FALSE(readFile(dir.file("sub/rvqreport.html")).empty());

  // A name without a slash gets the page name appended as it stands.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  setErrorLog("err");
  ts.ccLastBackupReport();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(readFile(dir.file("errrvqreport.html")).empty());
}

// The page goes beside the error log, which may lie where others write:
// a link, a FIFO, another user's file or a second name at its name is
// refused at once and left as it was, while the page of the ordinary run is
// written, the owner's alone.
TEST_F(ReportPageTest, APlantedFileAtThePageIsRefusedPromptly) {
  const std::string shared = testsupport::makeWritableByAll(dir.path(), "shared");
  ASSERT_NE(shared, "");
  setErrorLog(shared + "/rvqerror.log");
  const std::string pagePath = shared + "/" + FS_REPORT_PAGE_NAME;
  const std::string target = dir.write("victim", "keep\n");
  const mode_t oldMask = umask(022);
  ts.ccLastBackupReport();
  umask(oldMask);
  struct stat st;
  ASSERT_EQ(lstat(pagePath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(readFile(pagePath).find("</html>"), std::string::npos);
  // A page the run wrote before is its own and is written again.
  ASSERT_EQ(truncate(pagePath.c_str(), 0), 0);
  ts.ccLastBackupReport();
  EXPECT_NE(readFile(pagePath).find("</html>"), std::string::npos);
  ASSERT_EQ(unlink(pagePath.c_str()), 0);

  using testsupport::Planted;
  for (const testsupport::PlantedCase& c : testsupport::kPlantedCases) {
    SCOPED_TRACE(c.what);
    if (!testsupport::plant(c.kind, pagePath, target)) {
      if (c.kind == Planted::kOtherUsersFile) continue;  // another user's file needs root
      FAIL() << "could not plant";
    }
    // A child, so that a page that waits in open cannot hold the test.
    const int rc = testsupport::inChild([&] {
      alarm(10);
      ts.ccLastBackupReport();
      return 0;
    });
    EXPECT_EQ(rc, 0) << "the page waited on what was planted";
    EXPECT_EQ(readFile(target), "keep\n");
    EXPECT_TRUE(testsupport::stillAsPlanted(c.kind, pagePath));
    ASSERT_EQ(unlink(pagePath.c_str()), 0);
  }
}

// The final statistics write the page only under the reduced-edition view
// of a backup, and not when RVQ_QXV is "1".
TEST_F(FinalStatsTest, ReportPageOnlyInTheReducedViewUnlessSuppressed) {
  struct Case {
    int funcState;
    unsigned view;
    const char* env;  // null: unset
    bool want;
  };
  const Case kCases[] = {
      {1, FS_CLIENTVIEW_REDUCED, nullptr, true}, {0, FS_CLIENTVIEW_REDUCED, "", true},
      {1, FS_CLIENTVIEW_REDUCED, "1", false},    {1, 0, nullptr, false},
      {3, FS_CLIENTVIEW_REDUCED, nullptr, false}, {5, FS_CLIENTVIEW_REDUCED, nullptr, false},
  };
  const std::string pagePath = dir.file(FS_REPORT_PAGE_NAME);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.funcState << " " << c.view << " " << (c.env ? c.env : "-"));
    unlink(pagePath.c_str());
    opts->opt.CLIENTVIEW = c.view;
    if (c.env) setenv(FS_REPORT_SUPPRESS_ENV, c.env, 1);
    else unsetenv(FS_REPORT_SUPPRESS_ENV);
    DccTaskStatus ts{nullptr, 0};
    run(ts, c.funcState, sampleFigures);
    EXPECT_EQ(access(pagePath.c_str(), F_OK) == 0, c.want);
  }
}

}  // namespace
