/*
 * Runs the client side of the scheduling verbs against a server played by the test itself: the
 * query for pending work, the start and result reports, and the schedule list. A test queues the
 * server's answers with serverSends, makes the call, and reads what went out with clientSent
 * wherever the sent bytes matter. The same thread plays both ends, so an answer has to be queued
 * before the call that waits for it. Answers with many fields come from VerbMaker, small ones from
 * shortVerb.
 */
#include "common/cu/cusched.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cu/test/cusessfixture.h"
#include "common/cu/test/cuverbmaker.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;
using cutest::shortVerb;
using cutest::VerbMaker;

// The explicit length keeps the two zero bytes at the end, which construction from a plain C
// string would drop. Comparisons therefore cover seven bytes and never stop at a zero.
const std::string kToken("\x07\xea\x0c\x1b\x16\x00\x00", 7);

// Offsets count from the start of v, so for a verb they include the header and the fixed part.
// There is no range check here: tests that slice a sent verb assert its size first.
std::string str(const Bytes& v, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data()) + off, n);
}

class SchedVerbTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only. Without this check the
    // next line could run with a null sess.
    if (HasFatalFailure()) return;
    // The name is set in lower case while the tests expect NODE1 in the sent verbs, so they also
    // cover the conversion to upper case.
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("node1"));
  }
  void TearDown() override {
    // The flag is global and outlives the session. A value left set would change the success flag
    // that later tests see in a result verb.
    TEST_IGNOREPOSTSCHEDULECMD.set = 0;
    CuSessionTest::TearDown();
  }
  // Builds a complete pending answer in which only the name and the action vary. The numeric
  // settings all differ, so a receiver that mixed up two fields would fail the comparisons.
  static VerbMaker pending(const std::string& name, unsigned action) {
    VerbMaker m(VB_CSQryPendResp);
    m.text("nodeName", "NODE1")
        .text("scheduleName", name)
        .bytes("startDateToken", kToken)
        .u32("startAttempt", 100)
        .u32("stopAttempt", 200)
        .u32("action", action)
        .text("options", "-subdir=yes")
        .text("objects", "/home")
        .u16("maxRetries", 3)
        .u16("retryWait", 5)
        .u16("schRefresh", 7)
        .u32("serverSchMode", 2);
    return m;
  }
  // Both names must fit their fields together with the ending zero. schedNameLen stays 0, yet the
  // sent verbs carry the name's real length, so the senders must take it from the text.
  ScheduledCmd cmdNamed(const char* name, const char* actionName) {
    ScheduledCmd c{};
    strcpy(c.schedName, name);
    strcpy(c.actionName, actionName);
    memcpy(&c.startDateToken, kToken.data(), 7);
    return c;
  }
};

TEST_F(SchedVerbTest, PendingQueryCarriesTheAddressesOnlyForQueryType2) {
  ASSERT_EQ(SendSchedQuery(sess, CU_SCHED_QRY_ADDRESS, "1501", "host.example"), 0);
  Bytes v = clientSent();
  // 20 fixed bytes, then NODE1 (5), the address (12) and the port text (4), 41 in all. Offsets
  // inside the verb count from the end of the fixed part: the port's 17 is 5 + 12, which puts it
  // at byte 20 + 17 = 37.
  ASSERT_EQ(v.size(), 20u + 5 + 12 + 4);
  EXPECT_EQ(v[2], VB_CSQryPending);
  EXPECT_EQ(GetFour(&v[8]), 1u);
  EXPECT_EQ(str(v, 20, 5), "NODE1");
  EXPECT_EQ(GetTwo(&v[12]), 5u);
  EXPECT_EQ(str(v, 25, 12), "HOST.EXAMPLE");
  EXPECT_EQ(GetTwo(&v[16]), 17u);
  EXPECT_EQ(str(v, 37, 4), "1501");

  // Any address passed with another query type is dropped: the verb ends after the node name, at
  // 20 + 5 bytes, and both address descriptors are zero.
  ASSERT_EQ(SendSchedQuery(sess, 1, "1501", "host.example"), 0);
  v = clientSent();
  ASSERT_EQ(v.size(), 25u);
  EXPECT_EQ(GetFour(&v[8]), 0u);
  EXPECT_EQ(GetFour(&v[12]), 0u);
  EXPECT_EQ(GetFour(&v[16]), 0u);
}

TEST_F(SchedVerbTest, PendingAnswerFillsTheCommand) {
  serverSends(pending("daily", 0).done());
  ScheduledCmd c;
  // The 0xee fill makes a field that the call forgot to write show up as garbage instead of a
  // plausible zero.
  memset(&c, 0xee, sizeof c);
  ASSERT_EQ(cuGetSchedCmd(sess, &c, 1, nullptr, nullptr), 0);
  EXPECT_EQ(clientSent()[2], VB_CSQryPending);
  EXPECT_STREQ(c.schedName, "daily");
  EXPECT_EQ(c.schedNameLen, 5);
  EXPECT_EQ(memcmp(&c.startDateToken, kToken.data(), 7), 0);
  EXPECT_EQ(c.startAttempt, 100u);
  EXPECT_EQ(c.stopAttempt, 200u);
  EXPECT_EQ(c.action, 0u);
  EXPECT_STREQ(c.actionName, "Incremental");
  EXPECT_STREQ(c.options, "-subdir=yes");
  EXPECT_STREQ(c.objects, "/home");
  EXPECT_EQ(c.maxRetries, 3);
  EXPECT_EQ(c.retryWait, 5);
  EXPECT_EQ(c.schRefresh, 7);
  EXPECT_EQ(c.serverSchMode, 2u);
}

TEST_F(SchedVerbTest, EmptyScheduleNameLeavesOnlyTheSchedulingSettings) {
  // The answer still carries a token, attempts, an action and texts. With an empty name they must
  // all be discarded, and only the four settings below survive.
  serverSends(pending("", 4).done());
  ScheduledCmd c;
  memset(&c, 0xee, sizeof c);
  ASSERT_EQ(RecvSchedResp(sess, &c), 0);
  ScheduledCmd want{};
  want.maxRetries = 3;
  want.retryWait = 5;
  want.schRefresh = 7;
  want.serverSchMode = 2;
  // Compares every byte of the record, so the receiver has to clear all of it, not just the fields
  // it knows about, before storing the settings.
  EXPECT_EQ(memcmp(&c, &want, sizeof c), 0);
}

TEST_F(SchedVerbTest, PendingAnswerFailures) {
  struct Case {
    const char* what;
    Bytes answer;
    int want;
  };
  // Actions 9 and 10 sit on either side of the limit: 9 is the last one accepted. The cut-short
  // verb is 24 bytes with its header, too few for the fixed part.
  const Case kCases[] = {
      {"action above 9", pending("weekly", 10).done(), RC_SCHED_BAD_ACTION},
      {"last action", pending("weekly", 9).done(), RC_OK},
      {"other verb", shortVerb(VB_ConfirmResp, {1}), RC_SESSION_FAILURE},
      {"fixed part cut short", shortVerb(VB_CSQryPendResp, Bytes(20)), RC_SESSION_FAILURE},
  };
  // All cases share one session, so a refused answer must still be consumed whole, or the next
  // case would begin reading in the middle of it.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    serverSends(c.answer);
    ScheduledCmd cmd;
    EXPECT_EQ(RecvSchedResp(sess, &cmd), c.want);
  }
}

// Texts longer than the record's fields are cut to them: nothing past a field
// is written (ASan sees any overrun of the heap copy).
TEST_F(SchedVerbTest, OverlongPendingTextsAreCutToTheirFields) {
  const std::string name(40, 'N'), options(600, 'o'), objects(700, 'b');
  VerbMaker m(VB_CSQryPendResp);
  m.text("scheduleName", name).u32("action", 7).text("options", options).text("objects", objects);
  serverSends(m.done());
  auto c = std::make_unique<ScheduledCmd>();
  ASSERT_EQ(RecvSchedResp(sess, c.get()), 0);
  EXPECT_EQ(std::string(c->schedName), name.substr(0, 30));
  // The length reports the 40 characters that were received, not the 30 that were stored, so it
  // must not be used as the length of schedName.
  EXPECT_EQ(c->schedNameLen, 40);
  EXPECT_STREQ(c->actionName, "Os Command");
  EXPECT_EQ(std::string(c->options), options.substr(0, 511));
  EXPECT_EQ(std::string(c->objects), objects.substr(0, 511));
}

TEST_F(SchedVerbTest, StartCarriesTheScheduleNameFirstAndTheNodeAfterIt) {
  serverSends(shortVerb(VB_ConfirmResp, {1}));
  ScheduledCmd c = cmdNamed("daily", "Incremental");
  ASSERT_EQ(cuSendStartOp(sess, &c), 0);
  Bytes v = clientSent();
  // The fixed part is 19 bytes: header (4), node descriptor (4), schedule descriptor (4) and token
  // (7). The node's descriptor comes first although its text comes second, so its offset is 5, the
  // length of DAILY.
  ASSERT_EQ(v.size(), 19u + 5 + 5);
  EXPECT_EQ(v[2], VB_CSStartOp);
  EXPECT_EQ(GetTwo(&v[8]), 0u);  // scheduleName at variable offset 0
  EXPECT_EQ(GetTwo(&v[10]), 5u);
  EXPECT_EQ(GetTwo(&v[4]), 5u);  // nodeName after it
  EXPECT_EQ(GetTwo(&v[6]), 5u);
  EXPECT_EQ(str(v, 19, 10), "DAILYNODE1");
  EXPECT_EQ(str(v, 12, 7), kToken);
}

TEST_F(SchedVerbTest, ConfirmAnswersToStartAndResult) {
  struct Case {
    Bytes answer;
    int want;
  };
  const Case kCases[] = {
      {shortVerb(VB_ConfirmResp, {1}), RC_OK},
      {shortVerb(VB_ConfirmResp, {2}), RC_SCHED_REFUSED},
      {shortVerb(VB_EndTxn, {1, 0}), RC_SESSION_FAILURE},
  };
  ScheduledCmd c = cmdNamed("daily", "Incremental");
  for (const Case& k : kCases) {
    // The same answer is queued once per call because each call consumes one. Reading the sent
    // verb afterwards empties the socket for the next call.
    serverSends(k.answer);
    EXPECT_EQ(cuSendStartOp(sess, &c), k.want);
    clientSent();
    serverSends(k.answer);
    EXPECT_EQ(cuSendSchedResult(sess, &c, 0), k.want);
    clientSent();
  }
}

TEST_F(SchedVerbTest, ResultCarriesTheSuccessFlagByAction) {
  struct Case {
    const char* action;
    int result;
    bool ignorePostCmd;
    unsigned wantSuccessful;
  };
  // A command succeeds only with result 0. For Incremental, 4 still counts as success and 12 does
  // not, but with the flag set 4 fails as well. The negative result counts as success.
  const Case kCases[] = {
      {"Command", 4, false, 0},      {"Command", 0, false, 1},      {"Incremental", 4, false, 1},
      {"Incremental", 12, false, 0}, {"Incremental", -1, false, 1}, {"Incremental", 4, true, 0},
      {"Incremental", 0, true, 1},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::string(k.action) + " " + std::to_string(k.result));
    TEST_IGNOREPOSTSCHEDULECMD.set = k.ignorePostCmd;
    serverSends(shortVerb(VB_ConfirmResp, {1}));
    ScheduledCmd c = cmdNamed("daily", k.action);
    ASSERT_EQ(cuSendSchedResult(sess, &c, k.result), 0);
    Bytes v = clientSent();
    ASSERT_EQ(v.size(), 25u + 10);
    EXPECT_EQ(v[2], VB_CSResults);
    EXPECT_EQ(GetTwo(&v[19]), k.wantSuccessful);
    // The result itself travels unchanged beside the success flag, so -1 appears on the wire as
    // 0xffffffff.
    EXPECT_EQ(GetFour(&v[21]), static_cast<unsigned>(k.result));
    EXPECT_EQ(str(v, 25, 10), "DAILYNODE1");
  }
}

TEST_F(SchedVerbTest, ScheduleListSkipsUnnamedEntriesAndEndsWith121) {
  ASSERT_EQ(cuRequestScheds(sess), 0);
  Bytes q = clientSent();
  EXPECT_EQ(q, shortVerb(VB_CSQrySchedules, {0, 0, 0, 5, 'N', 'O', 'D', 'E', '1'}));

  VerbMaker unnamed(VB_CSQrySchedResp);
  unnamed.text("scheduleName", "").u32("action", 1);
  VerbMaker plain(VB_CSQrySchedResp);
  plain.text("scheduleName", "nightly")
      .text("description", "every night")
      .u32("startAttempt", 9)
      .u32("action", 2)
      .text("options", "opt")
      .text("objects", "/data")
      .u16("priority", 5)
      .u32("duration", 1)
      .u32("durUnits", 2)
      .u32("period", 3)
      .u32("perUnits", 4)
      .u32("dayOfWeek", 6)
      .bytes("expireDate", kToken);
  VerbMaker enh(VB_CSQrySchedRespEnh);
  enh.text("scheduleName", std::string(35, 'S'))
      .text("description", std::string(300, 'd'))
      .u32("action", 8)
      .u16("schedStyle", 1)
      .u32("period", 11)
      .text("monthMap", "\xff\x0f\x33")   // one byte more than the field
      .text("dayOfMonthMap", "\x01\x02")  // shorter: the rest stays zero
      .text("weekOfMonthMap", "\x80\x40")
      .text("dayOfWeekMap", "\x7f");
  // The whole list is queued in advance, and the order here is the order in which the receiver
  // meets the entries.
  serverSends(unnamed.done());
  serverSends(plain.done());
  serverSends(enh.done());
  serverSends(shortVerb(VB_EndTxn, {2, 2}));

  auto e = std::make_unique<ScheduleEntry>();
  // This single call consumes two verbs: it passes over the entry with the empty name and returns
  // the one after it.
  ASSERT_EQ(cuReceiveScheds(sess, e.get()), 0);
  EXPECT_STREQ(e->schedName, "nightly");
  EXPECT_STREQ(e->description, "every night");
  EXPECT_EQ(e->startAttempt, 9u);
  EXPECT_STREQ(e->actionName, "Archive");
  EXPECT_STREQ(e->options, "opt");
  EXPECT_STREQ(e->objects, "/data");
  EXPECT_EQ(e->priority, 5);
  EXPECT_EQ(e->duration, 1u);
  EXPECT_EQ(e->durUnits, 2u);
  EXPECT_EQ(e->period, 3u);
  EXPECT_EQ(e->perUnits, 4u);
  EXPECT_EQ(e->dayOfWeek, 6u);
  EXPECT_EQ(memcmp(&e->expireDate, kToken.data(), 7), 0);
  EXPECT_EQ(e->schedStyle, 0);

  ASSERT_EQ(cuReceiveScheds(sess, e.get()), 0);
  // Names in the list are cut to 29 characters, one fewer than in a pending answer, and
  // descriptions to 257.
  EXPECT_EQ(std::string(e->schedName), std::string(29, 'S'));
  EXPECT_EQ(std::string(e->description), std::string(257, 'd'));
  EXPECT_STREQ(e->actionName, "Backup Image");
  EXPECT_EQ(e->schedStyle, 1);
  EXPECT_EQ(e->period, 11u);
  EXPECT_EQ(str(Bytes(e->monthMap, e->monthMap + 2), 0, 2), "\xff\x0f");
  EXPECT_EQ(str(Bytes(e->dayOfMonthMap, e->dayOfMonthMap + 8), 0, 8),
            std::string("\x01\x02\0\0\0\0\0\0", 8));
  EXPECT_EQ(e->weekOfMonthMap[0], 0x80);
  EXPECT_EQ(str(Bytes(e->dayOfWeekMap, e->dayOfWeekMap + 3), 0, 3), std::string("\x7f\0\0", 3));

  // Vote 2 with reason 2 is the normal end of the list, although it has the form of an abort.
  EXPECT_EQ(cuReceiveScheds(sess, e.get()), RC_FINISHED);
}

TEST_F(SchedVerbTest, ScheduleListEnds) {
  VerbMaker bad(VB_CSQrySchedRespEnh);
  bad.text("scheduleName", "x").u32("action", 10);
  struct Case {
    const char* what;
    Bytes answer;
    int want;
  };
  // A commit ends the list just as abort reason 2 does, while any other abort reason, here 41, is
  // handed back as the return code. The action limit of 9 applies to list entries too.
  const Case kCases[] = {
      {"commit", shortVerb(VB_EndTxn, {1, 0}), RC_FINISHED},
      {"abort with a reason", shortVerb(VB_EndTxn, {2, 41}), 41},
      {"invalid action", bad.done(), RC_SCHED_BAD_ACTION},
      {"other verb", shortVerb(VB_ConfirmResp, {1}), RC_SESSION_FAILURE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    serverSends(c.answer);
    ScheduleEntry e;
    EXPECT_EQ(cuReceiveScheds(sess, &e), c.want);
  }
}

}  // namespace
