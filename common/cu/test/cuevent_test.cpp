/*
 * Checks that event messages reach the server as EventLog verbs, and in what form. The fixture
 * opens a session that has the event capability and a vector asking for every event; a test then
 * narrows one of these, calls cuLogEvent and reads the verb back with clientSent. Reading consumes
 * a verb, so a test must take what it caused before nothingSent means anything. Cached events
 * appear only after a flush, and records over the limit are replaced by a shorter message.
 */
#include "common/cu/cuevent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cu/test/cusessfixture.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

class CuEventTest : public cutest::CuSessionTest {
 protected:
  // The base part has to run first, since the other two calls work on its session.
  void SetUp() override {
    cutest::CuSessionTest::SetUp();
    setFuncMap({CU_FUNC_EVENT_LOG});
    wantAll(true);
  }
  void wantAll(bool on) {
    unsigned char vector[SESS_EVENT_VECTOR_SIZE];
    std::memset(vector, on ? 0xff : 0, sizeof vector);
    sess->sessSetEventVector(sess, vector, sizeof vector);
  }
  // The size is compared first because a shorter string would make the subtraction wrap around and
  // compare would throw.
  static bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  // The descriptor holds an offset counted from the end of the fixed part, then a length. The verb
  // must be at least CU_EVENTLOG_VAR bytes long before this is called.
  static std::string textOf(const Bytes& v) {
    const unsigned off = GetTwo(&v[CU_EL_MSG_TEXT]), len = GetTwo(&v[CU_EL_MSG_TEXT + 2]);
    return std::string(v.begin() + CU_EVENTLOG_VAR + off, v.begin() + CU_EVENTLOG_VAR + off + len);
  }
  // The record length of message msgNum with one insert of n characters and
  // two empty ones, as the session sends it.
  unsigned recordLength(int msgNum, size_t n) {
    // This really sends an event and takes it off again, so nothing is left over for the caller's
    // own clientSent.
    std::string a(n, 'x');
    EXPECT_EQ(cuLogEvent(CU_EVENT_SERVER, sess, msgNum, a.c_str(), "", ""), 0);
    Bytes v = clientSent();
    return v.size() - CU_EVENTLOG_VAR;
  }
};

TEST_F(CuEventTest, SentOnlyWithTheCapabilityAndWhenTheVectorWantsIt) {
  struct Case {
    const char* what;
    int msgNum;
    bool capability, wanted, sent;
  };
  const Case kCases[] = {
      {"wanted", 14022, true, true, true},
      {"no capability 6", 14022, false, true, false},
      {"not in the vector", 14022, true, false, false},
      {"outside the event numbers", 1107, true, true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The capability and the vector are set again for each case because all cases share one
    // session. The types are spelled out since a bare braced list cannot be an operand of the
    // conditional operator.
    setFuncMap(c.capability ? std::initializer_list<unsigned>{CU_FUNC_EVENT_LOG}
                            : std::initializer_list<unsigned>{});
    wantAll(c.wanted);
    EXPECT_EQ(cuLogEvent(CU_EVENT_SERVER, sess, c.msgNum, "/fs", "/dir", "/file"), 0);
    if (!c.sent) {
      EXPECT_TRUE(nothingSent());
      continue;
    }
    Bytes v = clientSent();
    ASSERT_GE(v.size(), CU_EVENTLOG_VAR);
    EXPECT_EQ(v[2], VB_EventLog);
    EXPECT_EQ(GetTwo(&v[CU_EL_EVENT_NUM]), 14022);
    EXPECT_EQ(GetTwo(&v[CU_EL_NUM_INSERTS]), 3);
    EXPECT_EQ(v[CU_EL_CHARSET], 21);
    // Three text items (4 + length each), then the text right behind them.
    EXPECT_EQ(GetTwo(&v[CU_EL_INSERTS]), 0);
    // That makes 24: three item headers of 4 bytes, then "/fs", "/dir" and "/file" with 3, 4 and 5
    // characters.
    EXPECT_EQ(GetTwo(&v[CU_EL_INSERTS + 2]), 4 * 3 + 3 + 4 + 5);
    EXPECT_EQ(GetTwo(&v[CU_EL_MSG_TEXT]), 4 * 3 + 3 + 4 + 5);
    EXPECT_TRUE(endsWith(textOf(v), " The object '/fs/dir/file' is no longer there.\n"))
        << textOf(v);
  }
  setFuncMap({CU_FUNC_EVENT_LOG});
  wantAll(true);
  EXPECT_EQ(cuLogEvent(CU_EVENT_SERVER, nullptr, 14022, "/fs", "/dir", "/file"), 0);
}

TEST_F(CuEventTest, CachedEventsWaitForTheFlush) {
  // The return code 0 only says that the event was accepted; the verb leaves with sessFlushEvent.
  EXPECT_EQ(cuLogEvent(CU_EVENT_SERVER | CU_EVENT_CACHE, sess, 14042), 0);
  EXPECT_TRUE(nothingSent());
  EXPECT_EQ(sess->sessFlushEvent(sess), 0);
  Bytes v = clientSent();
  ASSERT_GE(v.size(), CU_EVENTLOG_VAR);
  EXPECT_EQ(GetTwo(&v[CU_EL_EVENT_NUM]), 14042);
  EXPECT_TRUE(endsWith(textOf(v), " An object name is not valid in the current locale.\n"))
      << textOf(v);
}

TEST_F(CuEventTest, RecordsOverTheLimitAreCondensedInto14999) {
  // A record grows by two bytes a character of the insert (item and text),
  // so the two lengths around the limit come from messages of either parity.
  for (unsigned target : {CU_EVENTLOG_RECORD_MAX, CU_EVENTLOG_RECORD_MAX + 1}) {
    SCOPED_TRACE(target);
    int msgNum = 0;
    size_t n = 0;
    for (int candidate : {14022, 14031, 14018, 14045}) {
      const unsigned base = recordLength(candidate, 0);
      // With n characters the record is base + 2n long, so only a base of the target's parity can
      // hit it exactly. A base of 100, for example, reaches 500 with n = 200 but never 501.
      if ((target - base) % 2 == 0) {
        msgNum = candidate;
        n = (target - base) / 2;
        break;
      }
    }
    ASSERT_NE(msgNum, 0) << "no message of the needed parity";
    std::string insert(n, 'x');
    // The A marks the start of the insert, so that the condensed text can be seen to keep its
    // beginning.
    insert[0] = 'A';
    const int rc = cuLogEvent(CU_EVENT_SERVER, sess, msgNum, insert.c_str(), "", "");
    Bytes v = clientSent();
    if (target <= CU_EVENTLOG_RECORD_MAX) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(v.size(), CU_EVENTLOG_MAX);
      EXPECT_EQ(GetTwo(&v[CU_EL_EVENT_NUM]), msgNum);
    } else {
      // The caller gets an error although a verb was sent: the condensed message goes out in place
      // of the original.
      EXPECT_EQ(rc, RC_EVENT_TOO_LONG);
      EXPECT_EQ(GetTwo(&v[CU_EL_EVENT_NUM]), CU_MSG_EVENT_TOO_LONG);
      EXPECT_EQ(GetTwo(&v[CU_EL_NUM_INSERTS]), 1);
      // One item is left, a header of 4 bytes and 403 characters in which dots replace the middle
      // of the long text.
      EXPECT_EQ(GetTwo(&v[CU_EL_INSERTS + 2]), 4 + 403);
      const std::string text = textOf(v);
      EXPECT_NE(text.find("...xxx"), std::string::npos) << text;
      EXPECT_NE(text.find(" The object 'Axx"), std::string::npos) << text;
      EXPECT_NE(text.find("xxx' is no longer there.\n"), std::string::npos) << text;
    }
    // No second verb may follow, so the condensed message is not sent in addition to the full one.
    EXPECT_TRUE(nothingSent());
  }
}

}  // namespace
