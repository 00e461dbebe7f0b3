/*
 * Opens log files in temporary directories with DLogFile and checks the bytes left on disk.
 * InitializeLogFile sets maximum, save name, retention and mode before utOpenOutputFile, because
 * the open itself prunes, converts between plain and wrapped form and resizes a ring. A line is
 * then added in three steps: utCheckWrap makes room, the text goes to the stream, and
 * utSetNextWrite records where the next line starts. Several tests reopen a log after the DLogFile
 * that wrote it has gone out of scope. Failures show in the return value, lastErrno, enabled,
 * pruneFailed and the printed messages.
 */
#include "common/ut/dlogfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/planted.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/ut/errlog.h"

namespace {

using logtest::entries;
using logtest::fileSize;
using logtest::printed;
using logtest::printedContains;
using logtest::stamp;
using logtest::texts;
using testsupport::readFile;

class DLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests look for message numbers and texts in the printed output, so the catalogue has to
    // be loaded before a log is opened.
    ASSERT_EQ(logtest::startMessages(), 0) << "catalogue under " << logtest::catalogueDir();
  }
  void TearDown() override { logtest::stopMessages(); }

  // One line written the way the log writers do: room check, text, record.
  static void put(DLogFile& log, const std::string& text) {
    // Comes first because it may turn the ring, which moves the place where the text must go. The
    // flush then puts the text into the file before the new offset is recorded, so that the header
    // does not point past data still in the buffer.
    log.utCheckWrap(static_cast<int>(text.size() + 2));
    ASSERT_GE(fputs(text.c_str(), log.stream), 0);
    fflush(log.stream);
    log.utSetNextWrite();
  }
  std::string open(DLogFile& log, unsigned max, unsigned retention, char mode = 'S',
                   const char* name = "rvqerror.log") {
    // A maximum of 0 asks for a plain log, any other value for a wrapped one of that many bytes.
    log.InitializeLogFile(max, DLOG_ERROR_SAVE_NAME, retention, mode, 0, 0);
    std::string path = dir.file(name);
    EXPECT_NE(log.utOpenOutputFile(path.c_str(), 0), nullptr) << path;
    return path;
  }
  // Lines "line N" 0..count-1, each dated today.
  static void putLines(DLogFile& log, int from, int count) {
    for (int i = from; i < from + count; ++i)
      put(log, stamp(0) + "line " + std::to_string(i) + "\n");
  }
  // The numbers of the "line N" texts of a log, in file order.
  static std::vector<int> lineNumbers(const std::string& content) {
    // Header and marker lines do not begin with "line ", so the content of a ring can be passed in
    // as it is.
    std::vector<int> out;
    for (const std::string& t : texts(content))
      if (t.rfind("line ", 0) == 0) out.push_back(std::stoi(t.substr(5)));
    return out;
  }
  static bool noRewriteFilesLeft(const std::string& d) {
    // A rewrite builds its new content in files of this name prefix beside the log; one still
    // there means a rewrite did not clean up.
    for (const std::string& n : entries(d))
      if (n.rfind(DLOG_TEMP_NAME, 0) == 0) return false;
    return true;
  }

  testsupport::TempDir dir;
};

TEST_F(DLogFileTest, HeaderLayoutOfANewWrappedLog) {
  DLogFile log;
  std::string path = open(log, 2000, DLOG_NO_PRUNING);
  std::string c = readFile(path);
  // The header line takes bytes 0 to 105, an empty line byte 106, and the end marker with its
  // newline 28 more: 135 bytes in all.
  ASSERT_EQ(c.size(), 106u + 1 + strlen(endOfDataText) + 1);
  // The fields have fixed widths, so the header can be updated in place: 13 bytes of keyword and
  // blank, the write offset padded to 12, the maximum padded to 10 and one blank make 36.
  EXPECT_EQ(c.substr(0, 36), "LOGHEADERREC 107         2000       ");
  EXPECT_EQ(c.substr(36, 44), "Orvane Quelm Stovarn 5.5.4.00               ");
  EXPECT_EQ(c[80], ' ');
  EXPECT_EQ(c[105], '\n');
  EXPECT_EQ(c.substr(106), "\n" + std::string(endOfDataText) + "\n");
  EXPECT_STREQ(endOfDataText, "------- END OF DATA -------");
  EXPECT_STREQ(continuedText, "------- CONTINUED -------");
  EXPECT_EQ(log.wrapping, 1);
  EXPECT_EQ(log.enabled, 1);
  // The first line goes behind the header and the empty line, 106 + 1, over the end marker, which
  // moves along behind the newest line.
  EXPECT_EQ(log.nextWrite, 107u);
}

TEST_F(DLogFileTest, PlainLogTurnedIntoWrappedLogMovesItsLinesToTheSaveFile) {
  std::string old;
  for (int i = 0; old.size() < 5000; ++i) old += stamp(-1) + "old line " + std::to_string(i) + "\n";
  // Cuts the last line so that the log is exactly 5000 bytes and still ends in a newline; the save
  // file can then be compared byte by byte.
  old.resize(4999);
  old += "\n";
  std::string path = dir.write("rvqerror.log", old);
  dir.write(DLOG_ERROR_SAVE_NAME, "earlier\n");
  DLogFile log;
  open(log, 2000, DLOG_NO_PRUNING);
  // The save file is appended to: what an earlier rewrite saved stays in front.
  EXPECT_EQ(readFile(dir.file(DLOG_ERROR_SAVE_NAME)), "earlier\n" + old);
  std::string c = readFile(path);
  EXPECT_EQ(c.size(), 106u + 1 + strlen(endOfDataText) + 1);
  EXPECT_EQ(c.substr(0, 25), "LOGHEADERREC 107         ");
  EXPECT_TRUE(printedContains("QBS1528I"));
  EXPECT_TRUE(noRewriteFilesLeft(dir.path()));
}

TEST_F(DLogFileTest, RingTurnsAtTheMaximumAndKeepsItsSize) {
  DLogFile log;
  std::string path = open(log, 1000, DLOG_NO_PRUNING);
  const std::string cont = continuedText;
  int n = 0;
  // Fill until the next line would not fit.
  for (;;) {
    std::string line = stamp(0) + "line " + std::to_string(n) + "\n";
    // Repeats the room check of the log: the line, the 2 bytes put() adds, and the end marker with
    // its newline. With a maximum of 1000 the limit is 1000 - 1 - 25 = 974, so a line of 28 bytes
    // still fits at offset 916 (916 + 28 + 30 = 974) but not at 917.
    uint32_t need = log.nextWrite + line.size() + 2 + 1 + strlen(endOfDataText);
    if (need > 1000 - 1 - cont.size()) break;
    put(log, line);
    ++n;
  }
  // Taken before the line that turns the ring, as put() then moves nextWrite back to the start.
  const uint32_t end = log.nextWrite;
  std::string next = stamp(0) + "line " + std::to_string(n) + "\n";
  put(log, next);
  std::string c = readFile(path);
  ASSERT_EQ(c.size(), 1000u);
  // The continuation marker stands behind the last line of the old round,
  // padded to the maximum with blanks, one '*' and a newline.
  std::string tail = c.substr(end);
  ASSERT_EQ(tail.substr(0, cont.size()), cont);
  std::string pad = tail.substr(cont.size());
  // If the old round ended at 930, the marker takes 25 bytes and the padding 45: 43 blanks, the
  // star and the newline.
  EXPECT_EQ(pad.size(), 1000 - end - cont.size());
  EXPECT_EQ(pad, std::string(pad.size() - 2, ' ') + "*\n");
  // The new line went right behind the header's first line.
  EXPECT_EQ(c.substr(106, next.size()), next);
  EXPECT_EQ(c.substr(106 + next.size(), strlen(endOfDataText) + 1),
            std::string(endOfDataText) + "\n");
  // A turned ring starts at 106, on the byte that held the empty line of a new log, and not at
  // 107.
  EXPECT_EQ(log.nextWrite, 106u + next.size());
  char head[26] = {};
  // Copies the keyword and the padded offset, 13 + 12 bytes; the 26th byte stays zero and ends the
  // string.
  memcpy(head, c.data(), 25);
  EXPECT_EQ(std::string(head), "LOGHEADERREC " + std::to_string(106 + next.size()) +
                                   std::string(12 - std::to_string(106 + next.size()).size(), ' '));
}

TEST_F(DLogFileTest, ReopeningAWrappedLogKeepsOrDropsLinesByTheNewMaximum) {
  struct Case {
    const char* what;
    int lines;        // lines written before the reopen (a round of 2000 bytes holds ~68)
    unsigned newMax;  // 0: the write offset plus 10, just below a full line's room
  };
  const Case kCases[] = {
      {"larger, ring not turned", 20, 5000},
      {"larger, ring turned", 120, 5000},
      {"smaller, still fits", 20, 1500},
      {"smaller, cut, ring not turned", 40, 800},
      {"smaller, cut, ring turned, write offset beyond the new maximum", 120, 600},
      {"smaller, cut, ring turned, write offset before the new maximum", 80, 600},
      {"smaller, cut, ring turned, write offset at the new maximum", 110, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir d;
    std::string path = d.file("rvqerror.log");
    std::vector<int> before;
    unsigned newMax = c.newMax;
    {
      DLogFile log;
      log.InitializeLogFile(2000, DLOG_ERROR_SAVE_NAME, DLOG_NO_PRUNING, 'S', 0, 0);
      ASSERT_NE(log.utOpenOutputFile(path.c_str(), 0), nullptr);
      putLines(log, 0, c.lines);
      // Read while the old ring is still in place, since the reopen below may drop lines from it.
      before = lineNumbers(readFile(path));
      if (newMax == 0) newMax = log.nextWrite + 10;
    }
    DLogFile log;
    log.InitializeLogFile(newMax, DLOG_ERROR_SAVE_NAME, DLOG_NO_PRUNING, 'S', 0, 0);
    ASSERT_NE(log.utOpenOutputFile(path.c_str(), 0), nullptr);
    std::string content = readFile(path);
    // A larger maximum does not make the file grow on reopening; it stays within the 2000 bytes it
    // was written with.
    EXPECT_LE(content.size(), std::min(newMax, 2000u));
    // A cut ring is filled to within one line of the room its markers leave.
    if (std::string(c.what).find("cut") != std::string::npos) {
      // The slack is the continuation marker, its newline and one line of 28 bytes, 25 + 1 + 28 =
      // 54. A cut to 600 must therefore keep at least 546 bytes, which catches a cut that throws
      // away more than it needs to.
      EXPECT_GE(content.size() + strlen(continuedText) + 1 + 28, newMax) << content.size();
    }
    EXPECT_EQ(content.substr(0, 13), "LOGHEADERREC ");
    EXPECT_EQ(content.substr(25, 10),
              std::to_string(newMax) + std::string(10 - std::to_string(newMax).size(), ' '));
    // The ring read in time order holds the newest lines, the last one included.
    std::vector<int> after;
    {
      // Opening with maximum 0 unrolls a ring into time order. That is done on a copy, because the
      // ring itself is written to again below.
      DLogFile plain;
      std::string copy = d.file("copy.log");
      d.write("copy.log", content);
      plain.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
      ASSERT_NE(plain.utOpenOutputFile(copy.c_str(), 0), nullptr);
      after = lineNumbers(readFile(copy));
    }
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), c.lines - 1);
    // Numbers without a gap show that lines were dropped from the oldest end only.
    for (size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i], after[i - 1] + 1);
    // In these cases the old content fits into the new maximum, so no line may be lost.
    if (newMax >= 2000 || std::string(c.what) == "smaller, still fits") {
      EXPECT_EQ(after.size(), before.size());
    }
    // New lines go on behind the newest.
    put(log, stamp(0) + "line " + std::to_string(c.lines) + "\n");
    // The end marker right behind the new line shows that the write offset was carried over
    // correctly into the resized ring.
    EXPECT_NE(readFile(path).find("line " + std::to_string(c.lines) + "\n" + endOfDataText),
              std::string::npos);
    EXPECT_TRUE(noRewriteFilesLeft(d.path()));
  }
}

TEST_F(DLogFileTest, UnrolledLogHasItsLinesInTimeOrderWithoutMarkers) {
  std::string path;
  {
    DLogFile log;
    // 100 lines of about 28 bytes are far more than 1500 bytes, so the ring has turned and its
    // oldest lines are overwritten before it is unrolled.
    path = open(log, 1500, DLOG_NO_PRUNING);
    putLines(log, 0, 100);
  }
  DLogFile log;
  open(log, 0, DLOG_NO_PRUNING);
  std::string c = readFile(path);
  EXPECT_EQ(c.find("LOGHEADERREC"), std::string::npos);
  EXPECT_EQ(c.find(continuedText), std::string::npos);
  EXPECT_EQ(c.find(endOfDataText), std::string::npos);
  std::vector<int> n = lineNumbers(c);
  // Without this a nearly empty result would pass the loop below.
  ASSERT_GT(n.size(), 10u);
  EXPECT_EQ(n.back(), 99);
  for (size_t i = 1; i < n.size(); ++i) EXPECT_EQ(n[i], n[i - 1] + 1);
  EXPECT_EQ(log.wrapping, 0);
  EXPECT_TRUE(printedContains("QBS1529I"));
  // Appending again is a plain append.
  ASSERT_GE(fputs("tail\n", log.stream), 0);
  // No flush comes before this read, so the text has to reach the file by the time fputs returns.
  EXPECT_EQ(readFile(path), c + "tail\n");
}

TEST_F(DLogFileTest, PruningMovesOldLinesToTheSaveFileInTheLogDirectory) {
  const std::string old30 = stamp(-30) + "thirty days\n";
  const std::string undated = "    continued text\n";
  const std::string old8 = stamp(-8) + "eight days\n";
  // Pruning stops at the first dated line within the retention. What follows stays, even the line
  // of nine days, because the log is cut at one place and not filtered line by line.
  const std::string young = stamp(-3) + "three days\n" + "  undated after the first young line\n" +
                            stamp(-9) + "older but behind the first young line\n" + stamp(0) +
                            "today\n";
  // The undated line stands between old ones and goes with them, so four lines are pruned.
  std::string path = dir.write("rvqerror.log", old30 + old30 + undated + old8 + young);
  DLogFile log;
  // Only the last part of the save name counts: the directory given here is ignored and the save
  // file is written beside the log.
  log.InitializeLogFile(0, "/elsewhere/" DLOG_ERROR_SAVE_NAME, 7, 'S', 0, 0);
  long switches = testhooks::switchProcessCount();
  ASSERT_NE(log.utOpenOutputFile(path.c_str(), 0), nullptr);
  EXPECT_EQ(readFile(path), young);
  EXPECT_EQ(readFile(dir.file(DLOG_ERROR_SAVE_NAME)), old30 + old30 + undated + old8);
  EXPECT_EQ(log.pruneFailed, 0);
  EXPECT_TRUE(noRewriteFilesLeft(dir.path()));
  EXPECT_EQ(testhooks::switchProcessCount() - switches, 4);  // one yield per pruned line
}

TEST_F(DLogFileTest, PruningLeavesLogsAloneWhenNothingIsOldOrPruningIsOff) {
  struct Case {
    const char* what;
    std::string content;
    unsigned retention;
    char mode;
  };
  const Case kCases[] = {
      {"retention 10000", stamp(-365) + "a year old\n" + stamp(0) + "today\n", DLOG_NO_PRUNING,
       'S'},
      {"nothing old enough", stamp(-2) + "two days\n" + stamp(0) + "today\n", 7, 'S'},
      {"a future date counts as today", stamp(5) + "future\n", 7, 'S'},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir d;
    std::string path = d.write("rvqsched.log", c.content);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    DLogFile log;
    log.InitializeLogFile(0, DLOG_SCHED_SAVE_NAME, c.retention, c.mode, 0, 0);
    ASSERT_NE(log.utOpenOutputFile(path.c_str(), 0), nullptr);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The same inode shows that no new file took the log's place, which equal content alone would
    // not show.
    EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
    EXPECT_EQ(readFile(path), c.content);
    EXPECT_TRUE(noRewriteFilesLeft(d.path()));
  }
}

TEST_F(DLogFileTest, PruningWithDropModeDiscardsOldLines) {
  std::string path = dir.write("rvqerror.log", stamp(-40) + "old\n" + stamp(0) + "new\n");
  DLogFile log;
  log.InitializeLogFile(0, DLOG_ERROR_SAVE_NAME, 30, 'D', 0, 0);
  ASSERT_NE(log.utOpenOutputFile(path.c_str(), 0), nullptr);
  EXPECT_EQ(texts(readFile(path)), std::vector<std::string>{"new"});
  // With mode 'D' the old line is gone for good: neither a save file nor a rewrite file stands
  // beside the log.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"rvqerror.log"});
}

// A rewrite that cannot be completed, as on a full disk, leaves the log whole.
TEST_F(DLogFileTest, FailedRewritesKeepTheLogIntact) {
  // The lines to keep exceed the 1000 bytes allowed below, so copying them to the rewrite file is
  // sure to fail.
  std::string young;
  while (young.size() < 3000) young += stamp(0) + "young line to keep\n";
  const std::string old = stamp(-20) + "old line\n";
  struct Case {
    const char* what;
    std::string content;
    unsigned max;
    unsigned retention;
    char mode;
    bool openSucceeds;
  };
  std::string oldBig;
  while (oldBig.size() < 3000) oldBig += old;
  // Mode 'D' writes no save file, so the first case can only fail in the rewrite file. The other
  // two have over 3000 bytes to save and fail there.
  const Case kCases[] = {
      {"prune: the rewrite file fills up", old + young, 0, 7, 'D', true},
      {"prune: the save file fills up", oldBig + young, 0, 7, 'S', true},
      {"conversion: the save file fills up", oldBig + young, 1000, DLOG_NO_PRUNING, 'S', false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir d;
    std::string path = d.write("rvqerror.log", c.content);
    DLogFile log;
    log.InitializeLogFile(c.max, DLOG_ERROR_SAVE_NAME, c.retention, c.mode, 0, 0);
    FILE* f;
    {
      // The limit covers just the open; it ends with the scope, before the results are read.
      logtest::FileSizeLimit limit(1000);
      f = log.utOpenOutputFile(path.c_str(), 0);
    }
    // A failed prune still gives a usable, merely longer log, so the open succeeds. A failed
    // conversion has no ring to write to and returns null.
    EXPECT_EQ(f != nullptr, c.openSucceeds);
    EXPECT_EQ(readFile(path), c.content);
    if (c.max == 0) {
      EXPECT_EQ(log.pruneFailed, 1);
    }
    // EFBIG comes from the write that met the size limit, so the clean-up after it must not
    // overwrite the recorded error.
    EXPECT_EQ(log.lastErrno, EFBIG);
    EXPECT_TRUE(printedContains("QBS1521E")) << (printed().empty() ? "" : printed().back().second);
    EXPECT_TRUE(noRewriteFilesLeft(d.path()));
  }
}

// A prune that fails after some lines reached the save file takes them back
// out: the log still holds them, and the next prune saves them once.
TEST_F(DLogFileTest, FailedPruneLeavesTheSaveFileAsItWas) {
  std::string young;
  while (young.size() < 3000) young += stamp(0) + "young line to keep\n";
  const std::string old = stamp(-20) + "old line\n";
  std::string oldBig;
  while (oldBig.size() < 3000) oldBig += old;
  const std::string earlier = stamp(-40) + "saved by an earlier prune\n";
  struct Case {
    const char* what;
    std::string oldLines;
  };
  // In the first case the save file itself overflows. In the second its one line is written in
  // full and the rewrite file fails afterwards, so a finished save has to be undone too.
  const Case kCases[] = {
      {"the save file fills up", oldBig},
      {"the rewrite file fills up", old},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir d;
    std::string path = d.write("rvqerror.log", c.oldLines + young);
    std::string save = d.write(DLOG_ERROR_SAVE_NAME, earlier);
    {
      DLogFile log;
      log.InitializeLogFile(0, DLOG_ERROR_SAVE_NAME, 7, 'S', 0, 0);
      logtest::FileSizeLimit limit(1000);
      log.utOpenOutputFile(path.c_str(), 0);
      EXPECT_EQ(log.pruneFailed, 1);
    }
    EXPECT_EQ(readFile(path), c.oldLines + young);
    // Compared with the content from before the open: the bytes added by the failed prune are cut
    // off again and the earlier ones stay.
    EXPECT_EQ(readFile(save), earlier);
    DLogFile again;
    again.InitializeLogFile(0, DLOG_ERROR_SAVE_NAME, 7, 'S', 0, 0);
    ASSERT_NE(again.utOpenOutputFile(path.c_str(), 0), nullptr);
    EXPECT_EQ(again.pruneFailed, 0);
    EXPECT_EQ(readFile(path), young);
    // A leftover from the failed attempt would show here as old lines saved twice.
    EXPECT_EQ(readFile(save), earlier + c.oldLines);
  }
}

TEST_F(DLogFileTest, SymbolicLinkAtTheLogNameIsRemovedAndNeverFollowed) {
  std::string target = dir.write("target.txt", "keep me\n");
  std::string path = dir.file("rvqerror.log");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  DLogFile log;
  log.InitializeLogFile(0, DLOG_ERROR_SAVE_NAME, 1, 'S', 0, 0);
  // Meeting a link fails this open, though the link is removed on the way. The caller has to open
  // again, as is done further down, to get a log at that name.
  EXPECT_EQ(log.utOpenOutputFile(path.c_str(), 0), nullptr);
  EXPECT_EQ(log.lastErrno, EBADF);
  EXPECT_EQ(log.enabled, 0);
  EXPECT_EQ(readFile(target), "keep me\n");
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0);  // the link is gone
  EXPECT_TRUE(printedContains("QBS1192W The log file '" + path + "' is a symbolic link."));
  EXPECT_TRUE(printedContains("QBS1190W The symbolic link '" + path + "' pointing to '" + target +
                              "' was removed."));
  // A link to a save file is not written through either.
  std::string victim = dir.write("victim.txt", "untouched\n");
  ASSERT_EQ(symlink(victim.c_str(), dir.file(DLOG_ERROR_SAVE_NAME).c_str()), 0);
  dir.write("rvqerror.log", stamp(-5) + "old\n" + stamp(0) + "new\n");
  // The log opens, but the link at the save name makes the prune fail. The old line has nowhere to
  // go and so stays in the log.
  ASSERT_NE(log.utOpenOutputFile(path.c_str(), 0), nullptr);
  EXPECT_EQ(log.pruneFailed, 1);
  EXPECT_EQ(readFile(victim), "untouched\n");
  EXPECT_EQ(texts(readFile(path)), (std::vector<std::string>{"old", "new"}));
}

TEST_F(DLogFileTest, BadPathsFailWithTheirErrorNumbers) {
  // As many characters as the path buffer has bytes, which leaves no room for the closing zero.
  std::string longName(DLOG_PATH_SIZE, 'x');
  std::string plainFile = dir.write("plain", "x");
  struct Case {
    std::string path;
    int err;
    bool shown;  // message 1398 printed
  };
  const Case kCases[] = {
      {"", EINVAL, false},
      {longName, ENAMETOOLONG, false},
      {"/rvq-no-such-log-in-root.log", EACCES, true},   // a file directly in the root
      {plainFile + "/sub/rvqerror.log", EACCES, true},  // a directory that cannot be made
      {dir.file("rvqerror.log/"), EISDIR, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // Messages pile up over the cases; without this the check for 1398 would also find one printed
    // for an earlier path.
    logtest::printed().clear();
    DLogFile log;
    log.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    EXPECT_EQ(log.utOpenOutputFile(c.path.c_str(), 0), nullptr);
    EXPECT_EQ(log.lastErrno, c.err);
    EXPECT_EQ(log.enabled, 0);
    EXPECT_EQ(printedContains("QBS1398E"), c.shown);
  }
  // The path was refused before a file was created, which matters when the tests run as root and
  // could write there.
  EXPECT_NE(access("/rvq-no-such-log-in-root.log", F_OK), 0);
}

TEST_F(DLogFileTest, MissingDirectoriesAreCreated) {
  std::string path = dir.file("a/b/c/rvqsched.log");
  DLogFile log;
  log.InitializeLogFile(0, DLOG_SCHED_SAVE_NAME, 30, 'S', 0, 0);
  ASSERT_NE(log.utOpenOutputFile(path.c_str(), 0), nullptr);
  // A new plain log is empty: the header belongs to wrapped logs.
  EXPECT_EQ(fileSize(path), 0);
  char name[64] = "";
  // An empty path cannot be built and gives -1, while a directory that already exists counts as
  // success with 0.
  EXPECT_EQ(DLogFile::utBuildPath(name), -1);
  std::string existing = dir.path();
  // utBuildPath takes a writable buffer, so it gets a copy with its own closing zero instead of
  // the string's storage.
  std::vector<char> e(existing.begin(), existing.end());
  e.push_back('\0');
  EXPECT_EQ(DLogFile::utBuildPath(e.data()), 0);
}

// A header that scans but cannot describe the file is read as plain text:
// nothing in it is lost.
TEST_F(DLogFileTest, DamagedHeaderIsReadAsAPlainLog) {
  // The first two numbers scan as write offset and maximum, but 99999 lies beyond both 2000 and
  // the end of this short file.
  const std::string damaged = "LOGHEADERREC 99999 2000 cut short\n" + stamp(0) + "a line\n";
  {
    testsupport::TempDir d;
    std::string path = d.write("rvqerror.log", damaged);
    DLogFile log;
    log.InitializeLogFile(0, DLOG_ERROR_SAVE_NAME, DLOG_NO_PRUNING, 'S', 0, 0);
    ASSERT_NE(log.utOpenOutputFile(path.c_str(), 0), nullptr);
    EXPECT_EQ(log.wrapping, 0);
    EXPECT_EQ(readFile(path), damaged);
  }
  {
    testsupport::TempDir d;
    std::string path = d.write("rvqerror.log", damaged);
    DLogFile log;
    log.InitializeLogFile(1000, DLOG_ERROR_SAVE_NAME, DLOG_NO_PRUNING, 'S', 0, 0);
    ASSERT_NE(log.utOpenOutputFile(path.c_str(), 0), nullptr);
    EXPECT_EQ(log.wrapping, 1);
    // The damaged header line is saved along with the rest as ordinary text, and the new ring
    // starts fresh at offset 107.
    EXPECT_EQ(readFile(d.file(DLOG_ERROR_SAVE_NAME)), damaged);
    EXPECT_EQ(readFile(path).substr(0, 25), "LOGHEADERREC 107         ");
  }
}

TEST_F(DLogFileTest, SmallLogIsRemovedAtDestructionOnlyWhenAsked) {
  for (int flag : {1, 0}) {
    std::string path = dir.file("small" + std::to_string(flag) + ".log");
    {
      DLogFile log;
      log.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
      ASSERT_NE(log.utOpenOutputFile(path.c_str(), flag), nullptr);
      // Nine bytes are still small enough to be removed, while the ten written to big.log below
      // are kept although removal was asked for.
      fputs("123456789", log.stream);
    }
    // Checked after the scope has ended, because the removal happens in the destructor.
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, flag == 0) << flag;
  }
  std::string big = dir.file("big.log");
  {
    DLogFile log;
    log.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    ASSERT_NE(log.utOpenOutputFile(big.c_str(), 1), nullptr);
    fputs("1234567890", log.stream);
  }
  EXPECT_EQ(fileSize(big), 10);
}

TEST_F(DLogFileTest, RewrittenLogKeepsItsMode) {
  std::string path = dir.write("rvqerror.log", stamp(-40) + "old\n" + stamp(0) + "new\n");
  // Differs from the 0600 a new log gets, so a rewrite that did not carry the mode over would be
  // noticed.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  DLogFile log;
  log.InitializeLogFile(0, nullptr, 30, 'D', 0, 0);
  ASSERT_NE(log.utOpenOutputFile(path.c_str(), 0), nullptr);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(texts(readFile(path)), std::vector<std::string>{"new"});
}

// A log lies where others may write: what stands at its name and is not the
// program's own regular file is refused at once, never waited on nor written.
// Each open runs in a child that an alarm ends, so a wait shows as a failure.
TEST_F(DLogFileTest, PlantedFileAtTheLogNameIsRefusedPromptly) {
  // The directory is open to others, as the place of a real log may be, and the files planted in
  // it are not trusted because of where they lie.
  const std::string shared = testsupport::makeWritableByAll(dir.path(), "shared");
  ASSERT_NE(shared, "");
  const std::string owned = dir.write("owned.txt", "root's\n");
  using testsupport::Planted;
  struct Case {
    const char* what;
    Planted kind;
    const char* name;
  } const kCases[] = {
      {"FIFO at the error log", Planted::kFifo, "rvqerror.log"},
      {"FIFO at the schedule log", Planted::kFifo, DLOG_SCHED_LOG_NAME},
      {"another user's error log", Planted::kOtherUsersFile, "rvqerror.log"},
      {"another user's schedule log", Planted::kOtherUsersFile, DLOG_SCHED_LOG_NAME},
      {"second name of another file", Planted::kSecondName, "rvqerror.log"},
  };
  for (const Case& c : kCases) {
    const std::string path = shared + "/" + c.name;
    unlink(path.c_str());
    // Planting another user's file takes rights the test may not have; the first kind that cannot
    // be planted skips the rest of the test.
    if (!testsupport::plant(c.kind, path, owned)) GTEST_SKIP() << c.what << " needs root";
    const int rc = testsupport::inChild([&] {
      // Opening a FIFO for writing can wait until a reader comes, so the alarm bounds the wait to
      // ten seconds.
      alarm(10);
      DLogFile log;
      log.InitializeLogFile(0, DLOG_ERROR_SAVE_NAME, 0, 'S', 0, 0);
      if (log.utOpenOutputFile(path.c_str(), 0) != nullptr) return 1;
      // 1 means the planted file was accepted, 2 that it was refused but the log stayed enabled or
      // recorded no error.
      return log.enabled == 0 && log.lastErrno != 0 ? 0 : 2;
    });
    EXPECT_EQ(rc, 0) << c.what;
    struct stat st;
    // Unlike a symbolic link, the planted file is left in place: it is refused, not removed.
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.what;
    if (c.kind == Planted::kOtherUsersFile) {
      EXPECT_EQ(readFile(path), "planted\n") << c.what;
      EXPECT_EQ(st.st_uid, testsupport::kPlantingUser) << c.what;
    }
    // The second name leads to the same file as owned.txt, so anything written through it would
    // show here.
    EXPECT_EQ(readFile(owned), "root's\n") << c.what;
    unlink(path.c_str());
  }
}

// A new log, and its save file, are the owner's alone whatever the umask: an
// error log holds names and messages of a root-run program.
TEST_F(DLogFileTest, NewLogAndSaveFileAreTheOwnersAlone) {
  // Under this mask a file created with the usual 0666 would become 0644, readable by others. The
  // mask belongs to the whole process and is put back at the end.
  const mode_t old = umask(022);
  DLogFile log;
  std::string path = open(log, 0, 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  fclose(log.stream);
  // The stream was closed by hand, so the pointer is cleared to keep the destructor from using it
  // again.
  log.stream = nullptr;
  dir.write("rvqsched.log", stamp(-5) + "old\n" + stamp(0) + "new\n");
  chmod(dir.file("rvqsched.log").c_str(), 0600);
  DLogFile sched;
  // open() passes the error log's save name whatever log it opens, so the line pruned here creates
  // that save file, whose mode is checked next.
  open(sched, 0, 1, 'S', "rvqsched.log");
  ASSERT_EQ(stat(dir.file(DLOG_ERROR_SAVE_NAME).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  umask(old);
}

}  // namespace
