/*
 * Logs return codes through DccRCLog::ccLog on a test session and reads back what the client sent,
 * or what went to the error log. textInserts() takes the sent verb apart, so the tests can compare
 * the file space, path and name it carries. Further tests count the session lock calls, send
 * through the event cache and check the lines of the audit log. The audit fixture needs no
 * session, just the message catalogue and an open log file.
 */
#include "common/ba/status/dccrclog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/cu/cuevent.h"
#include "common/cu/test/cusessfixture.h"
#include "common/nls/nlsfmt.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/dlogfile.h"
#include "common/ut/errlog.h"

namespace {

using cutest::Bytes;

// The text inserts of an EventLog verb, in order.
std::vector<std::string> textInserts(const Bytes& v) {
  std::vector<std::string> out;
  // The verb stores an offset and a length of two bytes each. The offset counts from the start of
  // the variable part, not from the start of the verb.
  const unsigned off = GetTwo(&v[CU_EL_INSERTS]), len = GetTwo(&v[CU_EL_INSERTS + 2]);
  size_t p = CU_EVENTLOG_VAR + off;
  const size_t end = p + len;
  while (p + NLS_ITEM_HEADER <= end) {
    const unsigned itemLen = GetTwo(&v[p]), type = GetTwo(&v[p + 2]);
    // An item's length includes its header, so a smaller value is malformed. A length of 0 would
    // also keep the loop on the same item for ever.
    if (itemLen < NLS_ITEM_HEADER) break;
    // Items of other types are skipped. A text item that is just a header gives an empty string,
    // so a missing path still takes its place in the result.
    if (type == static_cast<unsigned>(NLS_ITEM_TEXT))
      out.emplace_back(v.begin() + p + NLS_ITEM_HEADER, v.begin() + p + itemLen);
    p += itemLen;
  }
  return out;
}

class RcLogEvent : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    cutest::CuSessionTest::SetUp();
    setFuncMap({CU_FUNC_EVENT_LOG});
    unsigned char vector[SESS_EVENT_VECTOR_SIZE];
    // With all bits set the vector holds back no event, so a test that sees nothing sent knows the
    // reason lies in ccLog.
    std::memset(vector, 0xff, sizeof vector);
    sess->sessSetEventVector(sess, vector, sizeof vector);
  }
  // 14003 takes the file space alone, 14022 file space, path and name.
  static constexpr uint32_t kFsMsg = 14003;
  static constexpr uint32_t kObjMsg = 14022;
  logtest::ErrorLogCapture log_;
};

// Return code 185 with the file space "/" sends an empty file space, so the parts join to
// "/etc/passwd" and not to "//etc/passwd". With code 106 the same "/" is kept. A null path or name
// is sent as an empty insert, not left out, so the long form has three inserts in each row.
TEST_F(RcLogEvent, FormByReturnCode) {
  struct Case {
    const char* what;
    uint32_t msg;
    int rc;
    std::string fs;
    const char* hl;
    const char* ll;
    std::vector<std::string> inserts;
  };
  const Case kCases[] = {
      {"long form", kObjMsg, 106, "/home", "/dir", "/file", {"/home", "/dir", "/file"}},
      {"missing path and name are empty", kObjMsg, 106, "/home", nullptr, nullptr,
       {"/home", "", ""}},
      {"excluded at the root", kObjMsg, 185, "/", "/etc", "/passwd", {"", "/etc", "/passwd"}},
      {"excluded elsewhere", kObjMsg, 185, "/home", "/a", "/b", {"/home", "/a", "/b"}},
      {"a root elsewhere keeps it", kObjMsg, 106, "/", "/a", "/b", {"/", "/a", "/b"}},
      {"short form names the file space alone", kFsMsg, 600, "/home", "/a", "/b", {"/home"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // ccLog takes plain char pointers, so the file space is copied to a writable buffer with its
    // own terminator.
    std::vector<char> fs(c.fs.begin(), c.fs.end());
    fs.push_back('\0');
    DccRCLog::ccLog(sess, CU_EVENT_SERVER, c.msg, c.rc, fs.data(), const_cast<char*>(c.hl),
                    const_cast<char*>(c.ll), 0, __LINE__);
    ASSERT_FALSE(nothingSent());
    Bytes v = clientSent();
    // Checked before the verb is indexed, because a shorter one would be read past its end.
    ASSERT_GE(v.size(), CU_EVENTLOG_VAR);
    EXPECT_EQ(GetTwo(&v[CU_EL_EVENT_NUM]), c.msg);
    EXPECT_EQ(textInserts(v), c.inserts);
  }
}

// Counts the session-lock calls made through the session's slot.
struct LockCount {
  // The session slot takes a plain function, which can carry no object, so the counters are
  // static. They outlive a test and have to be set to 0 before use.
  static int& taken() {
    static int n = 0;
    return n;
  }
  static int& released() {
    static int n = 0;
    return n;
  }
  static int count(Sess_o* s, sessLockType_t type) {
    if (type == GETLOCK) ++taken();
    if (type == FREELOCK) ++released();
    // Passes the call on to the real lock, so the session behaves as it would without the counter.
    return sessLock(s, type);
  }
};

TEST_F(RcLogEvent, SentUnderTheSessionLockAndMessageZeroSendsNothing) {
  char fs[] = "/home", hl[] = "/a", ll[] = "/b";
  sess->sessLock = LockCount::count;
  LockCount::taken() = LockCount::released() = 0;
  // Message number 0 is turned away before the lock is taken: the count stays 0.
  DccRCLog::ccLog(sess, CU_EVENT_SERVER, 0, 106, fs, hl, ll, 0, __LINE__);
  EXPECT_TRUE(nothingSent());
  EXPECT_EQ(LockCount::taken(), 0);
  DccRCLog::ccLog(sess, CU_EVENT_SERVER, kObjMsg, 106, fs, hl, ll, 0, __LINE__);
  ASSERT_FALSE(nothingSent());
  EXPECT_EQ(textInserts(clientSent()), (std::vector<std::string>{"/home", "/a", "/b"}));
  // One lock and one release for one event: a missing release would leave the session locked for
  // the next caller.
  EXPECT_EQ(LockCount::taken(), 1);
  EXPECT_EQ(LockCount::released(), 1);
  // The session gets its own lock function back before the last call and the teardown.
  sess->sessLock = sessLock;
  DccRCLog::ccLog(nullptr, CU_EVENT_SERVER, kObjMsg, 106, fs, hl, ll, 0, __LINE__);
  EXPECT_TRUE(nothingSent());
}

// The server takes no record this long, so the error-log copy shows the inserts.
TEST_F(RcLogEvent, LongFileSpaceIsCutOnlyInTheLongForm) {
  std::string longFs(3000, 'f');
  std::vector<char> fs(longFs.begin(), longFs.end());
  fs.push_back('\0');
  char hl[] = "/a", ll[] = "/b";
  DccRCLog::ccLog(sess, CU_EVENT_ERRORLOG, kObjMsg, 106, fs.data(), hl, ll, 0, __LINE__);
  DccRCLog::ccLog(sess, CU_EVENT_ERRORLOG, kFsMsg, 600, fs.data(), hl, ll, 0, __LINE__);
  EXPECT_TRUE(nothingSent());
  const std::string text = log_.text();
  EXPECT_NE(text.find("'" + std::string(RCLOG_FS_TEXT_MAX, 'f') + "/a/b' is no longer"),
            std::string::npos);
  EXPECT_NE(text.find("The file system '" + longFs + "' has the same name"), std::string::npos);
}

// With the flag at 1 the event stays in the session's cache, and nothing goes out until the flush.
// The verb that then arrives has the same inserts as one sent directly.
TEST_F(RcLogEvent, ExtraFlagSendsThroughTheEventCache) {
  char fs[] = "/home", hl[] = "/a", ll[] = "/b";
  DccRCLog::ccLog(sess, CU_EVENT_SERVER, kObjMsg, 106, fs, hl, ll, 1, __LINE__);
  EXPECT_TRUE(nothingSent());
  EXPECT_EQ(sess->sessFlushEvent(sess), 0);
  ASSERT_FALSE(nothingSent());
  Bytes v = clientSent();
  ASSERT_GE(v.size(), CU_EVENTLOG_VAR);
  EXPECT_EQ(textInserts(v), (std::vector<std::string>{"/home", "/a", "/b"}));
}

class AuditLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    logMutexInit();
    auditLogFile.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    path_ = dir_.file(DLOG_AUDIT_LOG_NAME);
    ASSERT_NE(auditLogFile.utOpenOutputFile(path_.c_str(), 0), nullptr);
  }
  void TearDown() override {
    // The global log is initialised again while the messages are still up, before the fixture's
    // temporary directory goes away.
    auditLogFile.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    logtest::stopMessages();
  }
  std::vector<std::string> lines() { return logtest::texts(testsupport::readFile(path_)); }
  testsupport::TempDir dir_;
  std::string path_;
};

// Level 0 leaves the file empty, while 1 and 2 write one line each, so the minimum itself is
// included. The three names are joined without a separator, as each brings its own slash: "/home",
// "/dir" and "/file" give "/home/dir/file".
TEST_F(AuditLine, WrittenFromTheMinimumLevelOn) {
  char fs[] = "/home", hl[] = "/dir", ll[] = "/file";
  LogMessageToAuditLog(0, RCLOG_AUDIT_MIN_LEVEL, RCLOG_AUDIT_BACKED_UP, fs, hl, ll);
  EXPECT_EQ(testsupport::readFile(path_), "");
  LogMessageToAuditLog(1, RCLOG_AUDIT_MIN_LEVEL, RCLOG_AUDIT_BACKED_UP, fs, hl, ll);
  LogMessageToAuditLog(2, RCLOG_AUDIT_MIN_LEVEL, RCLOG_AUDIT_FAILED, fs, hl, ll);
  EXPECT_EQ(lines(), (std::vector<std::string>{"QBS1651I Backed up: /home/dir/file",
                                               "QBS1654I Failed: /home/dir/file"}));
}

}  // namespace
