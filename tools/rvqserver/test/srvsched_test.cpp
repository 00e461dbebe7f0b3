/*
 * Tests how schedule, schedparms and schedmode lines are parsed and how the result reaches a
 * client over a session. The profile tests call srvParseProfile directly; the session tests pass
 * the profile text to start(), sign on and use the client's cu calls. A ScheduledCmd filled by
 * cuGetSchedCmd is handed back to cuSendStartOp and cuSendSchedResult, so one struct ties a report
 * to its event. Tests that check stored rows first end the session and reset the server, then open
 * its directory as an SrvStore and read the tables with SQL.
 */
#include "tools/rvqserver/srvsched.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "common/cu/cusched.h"
#include "common/cu/cutxn.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvstmt.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/test/srvclient.h"

namespace {

using srvtest::kNodePswd;

TEST(SrvSchedProfile, ScheduleLines) {
  struct Case {
    const char* line;
    bool ok;
  };
  // A short schedule line has exactly five parts, and the last three may be empty. The edges lie
  // between neighbouring cases: action 9 passes and 10 fails, and an empty name or one of 31
  // characters is refused.
  const Case kCases[] = {
      {"schedule nightly|0|every night|-subdir=yes|/home /data", true},
      {"schedule a|9||||", false},  // six parts
      {"schedule a|9|||", true},
      {"schedule |1|||", false},
      {"schedule 1234567890123456789012345678901|1|||", false},
      {"schedule a|10|||", false},
      {"schedule a|x|||", false},
      {"schedule a|1", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    SrvProfile p;
    std::string why;
    EXPECT_EQ(srvParseProfile(c.line, &p, &why), c.ok ? RC_OK : RC_INVALID_PARM) << why;
    // A refused line must also leave no half-filled schedule behind in the profile.
    EXPECT_EQ(p.schedules.size(), c.ok ? 1u : 0u);
  }
  SrvProfile p;
  // The reason string is optional, so null is passed here. The newline that ends the text must not
  // add a third schedule.
  ASSERT_EQ(srvParseProfile("schedule n|3|d|o|b\nschedule m|4|||\n", &p, nullptr), RC_OK);
  ASSERT_EQ(p.schedules.size(), 2u);
  EXPECT_EQ(p.schedules[0].name, "n");
  EXPECT_EQ(p.schedules[0].action, 3u);
  EXPECT_EQ(p.schedules[0].description, "d");
  EXPECT_EQ(p.schedules[0].options, "o");
  EXPECT_EQ(p.schedules[0].objects, "b");
}

TEST(SrvSchedProfile, WindowsSettingsAndMode) {
  // A window needs both ends, so six parts fail where seven pass; the three retry figures likewise
  // come together, making ten. In a retry figure -1 is accepted, while -2 and 10000 are not; a
  // window start of -1 is refused.
  struct Case {
    const char* text;
    bool ok;
  } const kCases[] = {
      {"schedule a|6|||x|30|90", true},
      {"schedule a|6|||x|30|90|-1|5|0", true},
      {"schedule a|6|||x|30", false},
      {"schedule a|6|||x|-1|90", false},
      {"schedule a|6|||x|30|90|-2|5|0", false},
      {"schedule a|6|||x|30|90|1|10000|0", false},
      {"schedparms 0 1 -1", true},
      {"schedparms 0 1", false},
      {"schedparms 0 1 2 3", false},
      {"schedparms 0 x 2", false},
      {"schedmode 3", true},
      {"schedmode 4", false},
  };
  for (const Case& c : kCases) {
    SrvProfile p;
    std::string why;
    EXPECT_EQ(srvParseProfile(c.text, &p, &why), c.ok ? RC_OK : RC_INVALID_PARM) << c.text << why;
  }
  SrvProfile p;
  ASSERT_EQ(srvParseProfile("schedule a|6|||x|30|90|-1|5|0\nschedparms 7 8 9\nschedmode 2\n", &p,
                            nullptr),
            RC_OK);
  EXPECT_EQ(p.schedules[0].startMinutes, 30u);
  EXPECT_EQ(p.schedules[0].stopMinutes, 90u);
  // The schedule's own -1, 5 and 0 stay apart from the profile-wide 7 8 9: parsing does not merge
  // the two, whatever the order of the lines.
  EXPECT_EQ(p.schedules[0].maxRetries, -1);
  EXPECT_EQ(p.schedules[0].retryWait, 5);
  EXPECT_EQ(p.schedules[0].schRefresh, 0);
  EXPECT_EQ(p.schedSettings.maxRetries, 7);
  EXPECT_EQ(p.schedSettings.mode, 2u);
}

using SrvSchedTest = srvtest::ClientSessionTest;

// The pending answer carries the profile's window and settings (-1 as the
// field's "none"); an address in the query is kept for the prompt; a
// schedule whose result was reported is not pending any more.
TEST_F(SrvSchedTest, PendingAnswerWindowSettingsAndAddress) {
  start(
      "schedule a|6|||exit 0|30|90|-1|5|0\n"
      "schedule b|6|||exit 1\n"
      "schedparms 3 -1 4\n"
      "schedmode 2\n");
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
  ScheduledCmd cmd;
  ASSERT_EQ(cuGetSchedCmd(sess, &cmd, CU_SCHED_QRY_ADDRESS, "1501", "127.0.0.1"), 0)
      << server->log();
  EXPECT_STREQ(cmd.schedName, "a");
  EXPECT_EQ(cmd.startAttempt, 30u);
  EXPECT_EQ(cmd.stopAttempt, 90u);
  // The schedule's own -1 wins over the 3 from schedparms, and in this 16-bit field it arrives as
  // 0xFFFF.
  EXPECT_EQ(cmd.maxRetries, 0xFFFF);
  EXPECT_EQ(cmd.retryWait, 5);
  EXPECT_EQ(cmd.schRefresh, 0);
  EXPECT_EQ(cmd.serverSchMode, 2u);
  ASSERT_EQ(cuSendSchedResult(sess, &cmd, 0), 0) << server->log();

  ASSERT_EQ(cuGetSchedCmd(sess, &cmd, 1, nullptr, nullptr), 0) << server->log();
  EXPECT_STREQ(cmd.schedName, "b");
  // Schedule b names no window, so it gets start 0 and the default length. Its other figures come
  // from schedparms 3 -1 4, where the -1 again shows as 0xFFFF.
  EXPECT_EQ(cmd.startAttempt, 0u);
  EXPECT_EQ(cmd.stopAttempt, SRV_SCHED_WINDOW);
  EXPECT_EQ(cmd.maxRetries, 3);
  EXPECT_EQ(cmd.retryWait, 0xFFFF);
  EXPECT_EQ(cmd.schRefresh, 4);

  endSession();
  server.reset();
  std::unique_ptr<SrvStore> store;
  std::string why;
  ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), 0) << why;
  std::vector<std::string> rows;
  store->withInventory([&](sqlite3* db) {
    Stmt s(db, "SELECT node, hl, ll FROM cad_addresses");
    while (s.ok() && s.step() == SQLITE_ROW)
      rows.push_back(s.bytes(0) + " " + s.bytes(1) + " " + s.bytes(2));
    return 0;
  });
  // The query passed the port before the address; the row holds the address in hl and the port in
  // ll.
  EXPECT_EQ(rows, (std::vector<std::string>{"NODE1 127.0.0.1 1501"}));
}

TEST_F(SrvSchedTest, ClientQueriesReturnTheTableAndReportsAreStored) {
  start(
      "schedule nightly|0|every night|-subdir=yes|/home\n"
      "schedule archive1|2|monthly archive||/data\n");
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();

  ScheduledCmd cmd;
  ASSERT_EQ(cuGetSchedCmd(sess, &cmd, 1, nullptr, nullptr), 0) << server->log();
  EXPECT_STREQ(cmd.schedName, "archive1");  // the first by name
  EXPECT_EQ(cmd.action, 2u);
  EXPECT_STREQ(cmd.actionName, "Archive");
  EXPECT_STREQ(cmd.objects, "/data");
  EXPECT_EQ(cmd.stopAttempt, SRV_SCHED_WINDOW);
  // Without a schedparms line the answer falls back to the server's built-in defaults.
  EXPECT_EQ(cmd.maxRetries, SRV_SCHED_MAX_RETRIES);
  EXPECT_EQ(cmd.retryWait, SRV_SCHED_RETRY_WAIT);
  EXPECT_EQ(cmd.schRefresh, SRV_SCHED_REFRESH);

  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuRequestScheds(sess), 0);
  std::vector<std::string> got;
  ScheduleEntry e;
  int rc = 0;
  // Two entries return 0 and the third call ends the list. The bound of 10 stops a list that never
  // finishes; rc would then still be 0 and fail the check below.
  for (int i = 0; i < 10 && (rc = cuReceiveScheds(sess, &e)) == 0; ++i)
    got.push_back(std::string(e.schedName) + "/" + e.actionName + "/" + e.description + "/" +
                  e.options + "/" + e.objects);
  EXPECT_EQ(rc, RC_FINISHED) << server->log();
  // The three slashes in the first entry are two separators around empty options, followed by the
  // slash of /data itself.
  EXPECT_EQ(got, (std::vector<std::string>{"archive1/Archive/monthly archive///data",
                                           "nightly/Incremental/every night/-subdir=yes//home"}));

  ASSERT_EQ(cuSendStartOp(sess, &cmd), 0) << server->log();
  ASSERT_EQ(cuSendSchedResult(sess, &cmd, 4), 0) << server->log();
  // The session goes on after the reports.
  ASSERT_EQ(cuGetSchedCmd(sess, &cmd, 1, nullptr, nullptr), 0) << server->log();

  endSession();
  server.reset();
  std::unique_ptr<SrvStore> store;
  std::string why;
  ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), 0) << why;
  std::vector<std::string> rows;
  store->withInventory([&](sqlite3* db) {
    // NULL columns read as -1, which sets the start row, with no outcome yet, apart from the
    // result row. Of the token only the length is compared.
    Stmt s(db,
           "SELECT node, schedule, kind, length(token), ifnull(successful, -1), ifnull(rc, -1)"
           " FROM sched_results ORDER BY id");
    while (s.ok() && s.step() == SQLITE_ROW)
      rows.push_back(s.bytes(0) + " " + s.bytes(1) + " " + s.bytes(2) + " " +
                     std::to_string(s.number(3)) + " " + std::to_string(s.number(4)) + " " +
                     std::to_string(s.number(5)));
    return 0;
  });
  // The schedule name is stored in upper case, and a result with rc 4 still counts as successful.
  EXPECT_EQ(rows, (std::vector<std::string>{"NODE1 ARCHIVE1 start 7 -1 -1",
                                            "NODE1 ARCHIVE1 result 7 1 4"}));
}

// An event starts only while its schedule exists and its result is not in:
// a refused start is not kept.
TEST_F(SrvSchedTest, AStartIsRefusedForAnUnknownOrReportedEvent) {
  start("schedule nightly|0|||/home\n");
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
  ScheduledCmd cmd;
  ASSERT_EQ(cuGetSchedCmd(sess, &cmd, 1, nullptr, nullptr), 0) << server->log();
  // The copy keeps the token of the real event, so the refusal comes from the changed name.
  ScheduledCmd gone = cmd;
  snprintf(gone.schedName, sizeof gone.schedName, "daily");
  EXPECT_EQ(cuSendStartOp(sess, &gone), RC_SCHED_REFUSED) << server->log();
  ASSERT_EQ(cuSendStartOp(sess, &cmd), 0) << server->log();
  ASSERT_EQ(cuSendStartOp(sess, &cmd), 0) << "a retry starts the event again";
  ASSERT_EQ(cuSendSchedResult(sess, &cmd, 0), 0) << server->log();
  // The same command was accepted twice above; only the reported result makes the difference.
  EXPECT_EQ(cuSendStartOp(sess, &cmd), RC_SCHED_REFUSED) << server->log();

  endSession();
  server.reset();
  std::unique_ptr<SrvStore> store;
  std::string why;
  ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), 0) << why;
  std::vector<std::string> rows;
  store->withInventory([&](sqlite3* db) {
    Stmt s(db, "SELECT schedule, kind FROM sched_results ORDER BY id");
    while (s.ok() && s.step() == SQLITE_ROW) rows.push_back(s.bytes(0) + " " + s.bytes(1));
    return 0;
  });
  // Five reports were sent and three rows stand: both accepted starts have a row of their own, in
  // the order they came.
  EXPECT_EQ(rows, (std::vector<std::string>{"NIGHTLY start", "NIGHTLY start", "NIGHTLY result"}));
}

TEST_F(SrvSchedTest, WithoutSchedulesNothingIsPendingAndTheListIsEmpty) {
  start("");
  ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
  ScheduledCmd cmd;
  ASSERT_EQ(cuGetSchedCmd(sess, &cmd, 1, nullptr, nullptr), 0) << server->log();
  // Nothing pending is not an error: the call still returns 0, so a caller must look for the empty
  // name. The settings are filled in all the same.
  EXPECT_STREQ(cmd.schedName, "");
  EXPECT_EQ(cmd.schedNameLen, 0);
  EXPECT_EQ(cmd.maxRetries, SRV_SCHED_MAX_RETRIES);
  ASSERT_EQ(cuBeginTxn(sess), 0);
  ASSERT_EQ(cuRequestScheds(sess), 0);
  ScheduleEntry e;
  // An empty list ends at the first receive, without an entry before it.
  EXPECT_EQ(cuReceiveScheds(sess, &e), RC_FINISHED) << server->log();
}

}  // namespace
