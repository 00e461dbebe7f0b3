/*
 * Exercises the four log files (error, schedule, web, audit) through the real logging calls and
 * then reads the written files back to judge the result. Each fixture test starts with the
 * messages loaded, the log mutex made and an error log open in a temporary directory, and the logs
 * are closed again before the mutex and the messages go. The logs, the switches and the
 * printed-message list are process-wide, so a test that changes one has to put it back or leave
 * that to TearDown. The expected lines are mostly compared without their date, because the time of
 * writing varies.
 */
#include "common/ut/errlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/clhooks.h"
#include "common/ut/envtable.h"
#include "common/ut/logbound.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"

namespace {

using logtest::datedLine;
using logtest::fileSize;
using logtest::printed;
using logtest::texts;
using testsupport::readFile;

constexpr size_t kStampLen = 10 + 1 + 8 + 1;  // "mm/dd/yyyy hh:mm:ss "

// Initialising a log again with no size, no save name and no pruning puts it back to the unopened
// state; until utOpenOutputFile is called again, LogMsg writes nothing and answers 0.
void closeAll() {
  for (DLogFile* l : {&errorLogFile, &schedLogFile, &webLogFile, &auditLogFile})
    l->InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
}

class ErrLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the messages and the mutex must exist before a line is logged, and
    // closeAll drops what an earlier test left open before this test's file is opened.
    ASSERT_EQ(logtest::startMessages(), 0) << "catalogue under " << logtest::catalogueDir();
    logMutexInit();
    closeAll();
    errPath = dir.file(DLOG_ERROR_LOG_NAME);
    ASSERT_NE(errorLogFile.utOpenOutputFile(errPath.c_str(), 0), nullptr);
  }
  void TearDown() override {
    // The schedule test turns this on; clearing it here keeps the messages of later tests out of
    // the schedule log.
    ScheduleMode = 0;
    // Closing comes before the mutex is destroyed and before the fixture's directory object goes,
    // which happens only after TearDown.
    closeAll();
    logMutexDestroy();
    logtest::stopMessages();
  }
  std::string openLog(DLogFile& log, const char* name, unsigned max = 0) {
    log.InitializeLogFile(max, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    std::string p = dir.file(name);
    // EXPECT is used because the fatal ASSERT macros can only stand in functions that return void.
    EXPECT_NE(log.utOpenOutputFile(p.c_str(), 0), nullptr);
    return p;
  }
  std::string errLog() const { return readFile(errPath); }

  testsupport::TempDir dir;
  std::string errPath;
};

// The result is the 20 bytes of the stamp plus the length of the text as passed: "abc" gives 23
// and "abc\n" gives 24, although both leave the same line in the file. The newline that LogMsg
// adds itself is not counted.
TEST_F(ErrLogTest, LogMsgWritesOneDatedLineEndedByOneNewline) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case kCases[] = {{"abc", "abc"}, {"abc\n", "abc"}, {"", ""}, {"two\nlines", "two\nlines"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The log stays open while its file is emptied, so the content read back is this case's line
    // alone.
    ASSERT_EQ(truncate(errPath.c_str(), 0), 0);
    EXPECT_EQ(LogMsg(c.text), static_cast<int>(kStampLen + strlen(c.text)));
    std::string content = errLog();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(content, m, datedLine())) << content;
    EXPECT_EQ(m[1].str(), c.want);
    // Only the date is compared with today's. The time is taken from the line itself, so a second
    // that turns during the test cannot fail it; the pattern above has already checked its form.
    EXPECT_EQ(content.substr(0, kStampLen),
              logtest::stamp(0).substr(0, 11) + content.substr(11, 9));
  }
  ASSERT_EQ(truncate(errPath.c_str(), 0), 0);
  EXPECT_EQ(LogMsg(L"wide text"), static_cast<int>(kStampLen + 9));
  EXPECT_EQ(texts(errLog()), std::vector<std::string>{"wide text"});
}

TEST_F(ErrLogTest, ThreadLoggingModeSilencesOnlyItsThread) {
  std::thread worker([] {
    SetThreadMsgLoggingMode(0);
    LogMsg("worker, silenced");
    char sched[] = "worker sched\n";
    LogSchedMsg(sched);
    SetThreadMsgLoggingMode(1);
    LogMsg("worker, heard");
  });
  // Joined before the next thread starts, so the order of the two expected lines is fixed.
  worker.join();
  SetThreadMsgLoggingMode(0);
  // Started while the main thread is silenced: its line still arrives, so a new thread does not
  // inherit the silence of the one that made it.
  std::thread other([] { LogMsg("other thread"); });
  other.join();
  SetThreadMsgLoggingMode(1);
  EXPECT_EQ(texts(errLog()), (std::vector<std::string>{"worker, heard", "other thread"}));
  // The process-wide switch is untouched by either.
  EXPECT_EQ(errorLogFile.enabled, 1);
  // Both switches must be on for a line to be written; turning the thread's own on does not
  // override the process-wide one.
  SetMsgLoggingMode(0);
  SetThreadMsgLoggingMode(1);
  LogMsg("still off");
  SetMsgLoggingMode(1);
  EXPECT_EQ(texts(errLog()), (std::vector<std::string>{"worker, heard", "other thread"}));
}

// LogMsg answers the length written, 0 when logging is off or the log is closed, 109 without the
// mutex, and RC_LOG_WRITE_FAILED when the write fails.
TEST_F(ErrLogTest, LogMsgCodes) {
  // Silenced, then resumed.
  SetMsgLoggingMode(0);
  EXPECT_EQ(LogMsg("quiet"), 0);
  char sched[] = "quiet\n";
  EXPECT_EQ(LogSchedMsg(sched), 0);
  EXPECT_EQ(errLog(), "");
  SetMsgLoggingMode(1);
  EXPECT_EQ(LogMsg("heard"), static_cast<int>(kStampLen + 5));

  // No logMutex.
  logMutexDestroy();
  EXPECT_EQ(LogMsg("no lock"), 109);
  // Made again at once, since the writes below and TearDown rely on it.
  logMutexInit();

  // A failed write: 621, the error kept, and the next line is tried again.
  {
    // The limit equals the present size of the file, so even one more byte is refused with EFBIG.
    // The block ends before "again" is logged, which then succeeds.
    logtest::FileSizeLimit full(static_cast<rlim_t>(fileSize(errPath)));
    EXPECT_EQ(LogMsg("lost"), RC_LOG_WRITE_FAILED);
  }
  EXPECT_EQ(errorLogFile.lastErrno, EFBIG);
  EXPECT_EQ(LogMsg("again"), static_cast<int>(kStampLen + 5));
  EXPECT_EQ(texts(errLog()), (std::vector<std::string>{"heard", "again"}));

  // Never opened.
  closeAll();
  EXPECT_EQ(LogMsg("closed"), 0);
  // Switching logging on does not open a log: the next call still answers 0.
  SetMsgLoggingMode(1);
  EXPECT_EQ(LogMsg("still closed"), 0);
}

// LogSchedMsg adds no newline of its own: "part one, " leaves the line open and "part two\n"
// completes it, so both share one date. Unlike LogMsg it answers 0, not a length.
TEST_F(ErrLogTest, ScheduleLogDatesALineByItsFirstText) {
  std::string path = openLog(schedLogFile, DLOG_SCHED_LOG_NAME);
  char a[] = "part one, ", b[] = "part two\n", c[] = "second\n";
  EXPECT_EQ(LogSchedMsg(a), 0);
  EXPECT_EQ(LogSchedMsg(b), 0);
  EXPECT_EQ(LogSchedMsg(c), 0);
  EXPECT_EQ(texts(readFile(path)), (std::vector<std::string>{"part one, part two", "second"}));

  // The reopen status message is never copied.
  char* t = nullptr;
  nlMessage(t, 11025);
  ASSERT_NE(t, nullptr);
  rvqFree(t, "errlog_test.cpp", __LINE__);
  char d[] = "reopening\n";
  LogSchedMsg(d);
  // Still 2 lines, so this text was left out although the schedule log is open.
  EXPECT_EQ(texts(readFile(path)).size(), 2u);

  // The scheduler's printed messages reach it.
  ScheduleMode = 1;
  nlprintf(1107, "FOO");
  EXPECT_EQ(texts(readFile(path)).back(),
            "QBS1107E The option 'FOO' is not valid or has no value.");
  EXPECT_EQ(texts(errLog()),
            std::vector<std::string>{"QBS1107E The option 'FOO' is not valid or has no value."});
}

TEST_F(ErrLogTest, AuditLineEndsWithOneNewlineAndAFailedWriteStopsAuditLogging) {
  std::string path = openLog(auditLogFile, DLOG_AUDIT_LOG_NAME);
  char line[] = "object sent\n";
  EXPECT_EQ(LogAuditMsg(line), 0);
  std::string content = readFile(path);
  EXPECT_EQ(texts(content), std::vector<std::string>{"object sent"});
  // The byte before the newline is the last letter of the text, which shows that the newline
  // passed in was not doubled.
  EXPECT_EQ(content.substr(content.size() - 2), "t\n");

  char filler[] = "a line that makes the audit log larger than the error log will get";
  // The size limit below holds for the whole process, not just for the audit log. These 40 lines
  // carry 2640 bytes of text, so a limit at the audit log's size still leaves room for the failure
  // message in the much shorter error log.
  for (int i = 0; i < 40; ++i) LogAuditMsg(filler);
  {
    logtest::FileSizeLimit full(static_cast<rlim_t>(fileSize(path)));
    char lost[] = "lost";
    // The caller is not told of the failure. It shows only in the enabled flag, in lastErrno and
    // in the message in the error log.
    EXPECT_EQ(LogAuditMsg(lost), 0);
  }
  EXPECT_EQ(auditLogFile.enabled, 0);
  EXPECT_EQ(auditLogFile.lastErrno, EFBIG);
  EXPECT_EQ(texts(errLog()), std::vector<std::string>{"QBS2046E Writing to the audit log " + path +
                                                      " failed: error 27 (File too large). Audit "
                                                      "logging stops."});
  long long size = fileSize(path);
  char after[] = "after";
  LogAuditMsg(after);
  EXPECT_EQ(fileSize(path), size);
}

// An informational message is formatted but neither logged nor counted in gRC, whereas a warning
// is logged and raises the maximum to 8. The returned length includes the message's newline, and
// the text belongs to the caller, who frees it with rvqFree.
TEST_F(ErrLogTest, CatalogueMessagesReachTheErrorLogFromWarningsOn) {
  char* text = nullptr;
  EXPECT_EQ(nlLogsprintf(text, 13381),
            static_cast<int>(strlen("QBS3381I Audit logging started.\n")));
  ASSERT_NE(text, nullptr);
  rvqFree(text, "errlog_test.cpp", __LINE__);
  EXPECT_EQ(errLog(), "");
  EXPECT_EQ(gRC->getMax(), 0);

  char* w = nlLogMessage(text, 1190, "/a", "/b");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w, text);
  rvqFree(text, "errlog_test.cpp", __LINE__);
  EXPECT_EQ(texts(errLog()), std::vector<std::string>{
                                 "QBS1190W The symbolic link '/a' pointing to '/b' was removed."});
  EXPECT_EQ(gRC->getMax(), 8);

  wchar_t* wide = nullptr;
  EXPECT_GT(nlLogsprintf(wide, 1191, "/c"), 0);
  ASSERT_NE(wide, nullptr);
  rvqFree(wide, "errlog_test.cpp", __LINE__);
  EXPECT_EQ(texts(errLog()).back(), "QBS1191E The symbolic link '/c' could not be removed.");

  EXPECT_EQ(nlLogsprintf(text, 4711), 0);  // no such message

  // A caller without inserts: the mapped message with its inserts empty.
  EXPECT_EQ(
      nlLogsprintfNoInserts(text, 1190),
      static_cast<int>(strlen("QBS1190W The symbolic link '' pointing to '' was removed.\n")));
  ASSERT_NE(text, nullptr);
  rvqFree(text, "errlog_test.cpp", __LINE__);
  EXPECT_EQ(texts(errLog()).back(), "QBS1190W The symbolic link '' pointing to '' was removed.");
  EXPECT_EQ(nlLogsprintfNoInserts(text, 4711), 0);
  EXPECT_EQ(text, nullptr);
}

unsigned short logPrintf(eventLog_t* ev, char* buf, unsigned short avail, ...) {
  va_list ap;
  va_start(ap, avail);
  unsigned short n = nlLogPrintf(ev, buf, avail, ap);
  va_end(ap);
  return n;
}

TEST_F(ErrLogTest, EventTextIsRoutedByItsFlags) {
  const std::string want = "QBS1107E The option 'FOO' is not valid or has no value.\n";
  char buf[256];
  // The filler makes a byte written past the message visible; with zeros, a terminator placed
  // there would go unnoticed.
  memset(buf, '#', sizeof buf);
  eventLog_t ev{1107, 0, 0, 0, EVLOG_TO_STDOUT | EVLOG_TO_ERRORLOG | EVLOG_TO_MSGOUT};
  testing::internal::CaptureStdout();
  unsigned short n = logPrintf(&ev, buf, sizeof buf, "FOO");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, want.size());
  EXPECT_EQ(ev.msgLen, want.size());
  EXPECT_EQ(std::string(buf, n), want);
  EXPECT_EQ(buf[n], '#');  // no terminator is placed
  EXPECT_EQ(out, want);
  EXPECT_EQ(texts(errLog()), std::vector<std::string>{want.substr(0, want.size() - 1)});
  ASSERT_EQ(printed().size(), 1u);
  EXPECT_EQ(printed()[0], std::make_pair(static_cast<int>(NLS_SEV_E), want));

  // Too small a buffer: nothing anywhere.
  ASSERT_EQ(truncate(errPath.c_str(), 0), 0);
  // The list of printed messages is shared, so the entry of the first call must go before the
  // check that nothing was added.
  printed().clear();
  testing::internal::CaptureStdout();
  // The message needs 56 bytes and only 20 are offered. The result is 0 and no destination gets
  // even a part of it.
  EXPECT_EQ(logPrintf(&ev, buf, 20, "FOO"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(errLog(), "");
  EXPECT_TRUE(printed().empty());

  // The newline flag is for the copies only; the time stamp flag dates stdout.
  eventLog_t ev2{13381, 0, 0, 0, EVLOG_ADD_NEWLINE | EVLOG_TO_STDOUT};
  TEST_CLC_TIMESTAMP.set = 1;
  testing::internal::CaptureStdout();
  n = logPrintf(&ev2, buf, sizeof buf);
  out = testing::internal::GetCapturedStdout();
  // Reset right after the capture, because TearDown does not touch this flag.
  TEST_CLC_TIMESTAMP.set = 0;
  EXPECT_EQ(std::string(buf, n), "QBS3381I Audit logging started.\n");
  EXPECT_EQ(texts(out).front(), "QBS3381I Audit logging started.");
  // One newline belongs to the message and one comes from the flag; the buffer above holds just
  // the first.
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
}

TEST_F(ErrLogTest, ErrorLogNameIsReplacedOnlyWhileTheLogIsClosed) {
  char first[] = "/logs/first.log", second[] = "/logs/second.log";
  nlResetErrorLogName(first);
  EXPECT_EQ(nlsGlobalObject.errorLogName, nullptr);  // the log is open
  closeAll();
  nlResetErrorLogName(first);
  ASSERT_NE(nlsGlobalObject.errorLogName, nullptr);
  EXPECT_STREQ(nlsGlobalObject.errorLogName, first);
  // The cast chooses between the char and wchar_t overloads, which a bare nullptr would leave
  // ambiguous. A null name keeps the present one.
  nlResetErrorLogName(static_cast<char*>(nullptr));
  EXPECT_STREQ(nlsGlobalObject.errorLogName, first);
  wchar_t wide[] = L"/logs/wide.log";
  nlResetErrorLogName(wide);
  EXPECT_STREQ(nlsGlobalObject.errorLogName, "/logs/wide.log");
  nlResetErrorLogName(second);
  EXPECT_STREQ(nlsGlobalObject.errorLogName, second);
}

TEST_F(ErrLogTest, DefaultLogPathPrefersRvqLogThenPwdThenTheWorkingDirectory) {
  // The cases point this global at local strings, so it must be put back before the test returns.
  // The checks after that point are EXPECTs, which let the code reach the restoring lines.
  char* savedLog = envRVQ_LOG;
  const char* pwd = getenv("PWD");
  // Copied because changing PWD below may invalidate the pointer from getenv; afterwards that
  // pointer serves only to tell whether PWD was set.
  std::string savedPwd = pwd ? pwd : "";
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string logDir = dir.file("logdir"), pwdDir = dir.file("pwddir/");
  struct Case {
    const char* rvqLog;  // null: unset
    const char* pwd;     // null: unset
    const char* name;
    std::string want;
  };
  // An empty RVQ_LOG counts as unset. A slash is added after a directory that lacks one and not
  // doubled after one that has it, and an absolute name is taken as it is whatever the directories
  // say.
  const Case kCases[] = {
      {logDir.c_str(), pwdDir.c_str(), DLOG_ERROR_LOG_NAME, logDir + "/rvqerror.log"},
      {"", pwdDir.c_str(), DLOG_SCHED_LOG_NAME, pwdDir + "rvqsched.log"},
      {nullptr, pwdDir.c_str(), DLOG_AUDIT_LOG_NAME, pwdDir + "rvqaudit.log"},
      {nullptr, nullptr, DLOG_WEB_LOG_NAME, std::string(cwd) + "/rvqwebcl.log"},
      {logDir.c_str(), nullptr, "/var/x/own.log", "/var/x/own.log"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    envRVQ_LOG = const_cast<char*>(c.rvqLog);
    if (c.pwd)
      setenv("PWD", c.pwd, 1);
    else
      unsetenv("PWD");
    char out[DLOG_PATH_SIZE];
    EXPECT_EQ(utDefaultLogPath(c.name, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), c.want);
  }
  char tiny[8];
  envRVQ_LOG = const_cast<char*>(logDir.c_str());
  // A path that does not fit is not cut short: the answer is 109 and the buffer holds an empty
  // string.
  EXPECT_EQ(utDefaultLogPath(DLOG_ERROR_LOG_NAME, tiny, sizeof tiny), 109);
  EXPECT_STREQ(tiny, "");
  envRVQ_LOG = savedLog;
  if (pwd)
    setenv("PWD", savedPwd.c_str(), 1);
  else
    unsetenv("PWD");
}

TEST_F(ErrLogTest, WrappingErrorLogStaysWithinItsMaximum) {
  closeAll();
  errorLogFile.InitializeLogFile(700, DLOG_ERROR_SAVE_NAME, DLOG_NO_PRUNING, 'S', 0, 0);
  ASSERT_NE(errorLogFile.utOpenOutputFile(errPath.c_str(), 0), nullptr);
  // Entries take 28 or 29 bytes with stamp and newline, 1730 in all, so a maximum of 700 makes the
  // log wrap. The file then stays at exactly 700 bytes, with the end marker right after the newest
  // entry.
  for (int i = 0; i < 60; ++i) LogMsg(("entry " + std::to_string(i)).c_str());
  std::string c = errLog();
  EXPECT_EQ(c.size(), 700u);
  EXPECT_NE(c.find("entry 59\n" + std::string(endOfDataText) + "\n"), std::string::npos);
  EXPECT_NE(c.find(continuedText), std::string::npos);
}

TEST_F(ErrLogTest, LinesOfConcurrentWritersNeverInterleave) {
  psSetThreadMode(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        LogMsg(("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
    });
  for (std::thread& th : threads) th.join();
  psSetThreadMode(0);
  std::vector<std::string> t = texts(errLog());
  ASSERT_EQ(t.size(), 800u);
  // Checks that the line starts with "thread ". Together with the count of 4 times 200 lines, this
  // catches a line broken into by another writer.
  for (const std::string& s : t) EXPECT_EQ(s.rfind("thread ", 0), 0u) << s;
}

TEST_F(ErrLogTest, ControlCharactersAreShownEscaped) {
  struct Case {
    const char* in;
    const char* shown;
  };
  // An escaped byte is shown as a backslash, an x and two hex digits. Tab and newline are the
  // control characters that stay as they are.
  const Case kCases[] = {
      {"plain text", "plain text"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {"cr\r del\x7f nul-less \x01", "cr\\x0d del\\x7f nul-less \\x01"},
      // C1 as UTF-8 and as a lone byte; C1's neighbours stay.
      {"csi \xc2\x9b[6n", "csi \\xc2\\x9b[6n"},
      {"lone \x9b[6n \x80", "lone \\x9b[6n \\x80"},
      {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},
      // Letters of UTF-8 and of a single-byte code set stay as they are.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"caf\xe9", "caf\xe9"},
      // A sequence cut short is no sequence: its C1 byte is shown.
      {"cut \xe2\x9b", "cut \xe2\\x9b"},
      {"end \xc2", "end \xc2"},
  };
  for (const Case& c : kCases) EXPECT_EQ(logShownText(c.in), c.shown) << c.in;
  LogMsg("\x1b[31mred\x1b[0m");
  EXPECT_EQ(texts(errLog()), std::vector<std::string>{"\\x1b[31mred\\x1b[0m"});
}

int64_t fakeNow = 0;
int64_t fakeClock() { return fakeNow; }

// A thread in a bound logs a peer's lines a few a window, each cut, then
// the count of those left out; every other line, and a peer's line of a
// thread in no bound, whole as ever.
TEST_F(ErrLogTest, APeersLinesGoThroughTheBoundItsThreadIsIn) {
  // Set again here because the variable keeps its value when the tests are repeated in one
  // process.
  fakeNow = 0;
  // Two peer lines per window of 1000 clock units. The cut line and "second" fill the window that
  // starts at 0, so "third", "fourth" and "fifth" are left out, the last at 999. At 1000 a new
  // window opens: the count of 3 is written ahead of "sixth", "seventh" fills the window and
  // "eighth" is left out.
  LogBound bound(2, 1000, fakeClock);
  const std::string wide = std::string(LOG_PEER_LINE_CHARS + 44, 'x') + "\n";
  // One byte longer than the limit, which thus falls between the two bytes of the last letter. The
  // whole letter is dropped rather than half of it kept, so the expected line is the x's alone.
  const std::string cut = std::string(LOG_PEER_LINE_CHARS - 1, 'x') + "\xc3\xa9";
  {
    // Lines logged while this object lives count as a peer's; the inner block ends that before the
    // next step.
    LogPeerLine peer;
    LogMsg(wide.c_str());
  }
  logBoundEnter(&bound);
  {
    LogPeerLine peer;
    LogMsg((cut + "\xc3\xa9 and more").c_str());
  }
  static const char trSrcFile[] = "errlog_test.cpp";
  TRLOGPEER(0, "second\n");
  TRLOGPEER(0, "third\n");
  // Written although the window is already full, and not counted against it.
  LogMsg("not a peer's");
  TRLOGPEER(0, "fourth\n");
  fakeNow = 999;
  TRLOGPEER(0, "fifth\n");
  fakeNow = 1000;
  TRLOGPEER(0, "sixth\n");
  TRLOGPEER(0, "seventh\n");
  TRLOGPEER(0, "eighth\n");
  logBoundLeave();
  TRLOGPEER(0, "after leaving\n");
  LogLeftOut(bound);
  // The first call wrote the count of 1 and cleared it, so this one adds no line.
  LogLeftOut(bound);
  const std::string leftOut = "Lines left out of this log that peers not signed on caused: ";
  EXPECT_EQ(texts(errLog()),
            (std::vector<std::string>{wide.substr(0, wide.size() - 1),
                                      cut.substr(0, cut.size() - 2), "second", "not a peer's",
                                      leftOut + "3 (the trace holds them).", "sixth", "seventh",
                                      "after leaving", leftOut + "1 (the trace holds them)."}));
}

// Runs without the fixture, so it neither loads messages nor opens a log for this call.
TEST(PsLogNlsMsg, NotSentReturnsMinusOne) {
  EXPECT_EQ(psLogNlsMsg(1492, 7, 0, "/no/such/path"), -1);
}

}  // namespace
