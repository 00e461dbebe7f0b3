/*
 * Drives the session control calls against a scripted server: serverSends queues an answer, the
 * call under test runs, and clientSent or nothingSent shows what went out. Answers are queued
 * before the call because it reads them on the test's own thread. The fixture also clears the
 * record of login hook calls, through which the report made by ConnectionInfo reaches the tests.
 * Tables reuse the fixture's session across their cases, so each case first sets the attributes it
 * depends on.
 */
#include "common/com/sesscntl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/cu/test/cusessfixture.h"
#include "common/testsupport/testhooks.h"
#include "common/unx/rcodes.h"
#include "common/ut/loginrec.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;
using cutest::shortVerb;

// Login types the hook was called with since the last reset.
std::vector<long> loginTypes() {
  std::vector<long> out;
  // Calls of other hooks share the same record, so they are filtered out by name; the order of the
  // calls is kept.
  for (const testhooks::Call& c : testhooks::calls())
    if (c.hook == "gsLoginCallback") out.push_back(c.arg);
  return out;
}

// Resets the hook record after the base has set up its session, so that calls made during that
// setup do not count, and again before the base tears the session down.
class SessCntlTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    cutest::CuSessionTest::SetUp();
    testhooks::reset();
  }
  void TearDown() override {
    testhooks::reset();
    cutest::CuSessionTest::TearDown();
  }
};

TEST_F(SessCntlTest, SmallCallsRefuseANullSession) {
  EXPECT_EQ(Logoff(nullptr), RC_INVALID_PARM);
  EXPECT_EQ(Disconnect(nullptr), RC_INVALID_PARM);
  EXPECT_EQ(IsConnected(nullptr), 0);
  EXPECT_EQ(CheckSession(nullptr, SESS_CHECK_ONLY), RC_INVALID_PARM);
  EXPECT_EQ(CreateVSSession(nullptr), nullptr);
  ConnectionInfo(nullptr);
  // ConnectionInfo returns nothing to check, so the missing hook call is the evidence that a null
  // session produced no report.
  EXPECT_TRUE(loginTypes().empty());
}

TEST_F(SessCntlTest, IsConnectedAnswersOneOnlyWhenThePingComesBack) {
  struct Case {
    const char* what;
    unsigned answer;
    int want;
  };
  const Case kCases[] = {{"ping answered", VB_Ping, 1}, {"other verb", VB_SignOff, 0}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    // The ping goes out in both cases; what decides is whether the verb that comes back is itself
    // a ping.
    serverSends(shortVerb(k.answer));
    EXPECT_EQ(IsConnected(sess), k.want);
    EXPECT_EQ(clientSent(), shortVerb(VB_Ping));
  }
}

TEST_F(SessCntlTest, IsConnectedDoesNotWaitForASessionAnotherThreadHolds) {
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  // The lock is taken on a second thread because it is reentrant: taken on the test's own thread,
  // it would not keep IsConnected out.
  std::thread holder([&] {
    sess->sessLock(sess, GETLOCK);
    std::unique_lock<std::mutex> g(m);
    held = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
    sess->sessLock(sess, FREELOCK);
  });
  {
    std::unique_lock<std::mutex> g(m);
    // Waits until the holder really owns the session lock; without this IsConnected could run
    // first and find the session free.
    cv.wait(g, [&] { return held; });
  }
  EXPECT_EQ(IsConnected(sess), 0);
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  // Checked after the join. The 0 came from the busy lock, so not even a ping may have been
  // written.
  EXPECT_TRUE(nothingSent());
}

TEST_F(SessCntlTest, CheckSessionOnAConnectedSessionOnlyPings) {
  serverSends(shortVerb(VB_Ping));
  EXPECT_EQ(CheckSession(sess, SESS_CHECK_ONLY), 0);
  EXPECT_EQ(clientSent(), shortVerb(VB_Ping));
  EXPECT_TRUE(nothingSent());
  EXPECT_TRUE(loginTypes().empty());
  EXPECT_EQ(sess->sessIsSignedOn(sess), 1);
}

TEST_F(SessCntlTest, AsNodeCheckOfAClusterNodeEndsTheSessionWith5748) {
  // With capability 33 offered, the refusal comes from the cluster option and not from a server
  // that lacks the feature.
  setFuncMap({33});
  opts->opt.CLUSTERNODE = 1;
  sess->sessSetBool(sess, SESS_ASNODE_SWITCH, 1);
  char asNode[] = "OTHERNODE";
  sess->sessSetString(sess, SESS_ASNODE_NAME, asNode);
  EXPECT_EQ(AsNodeCheck(sess), RC_ASNODE_CLUSTER);
  EXPECT_EQ(sess->sessIsUninit(sess), 1);
  EXPECT_EQ(sess->sessGetBool(sess, SESS_ASNODE_SWITCH), 0);
  EXPECT_EQ(sess->sessGetBool(sess, SESS_ASNODE_ACTIVE), 0);
}

TEST_F(SessCntlTest, AsNodeCheckWithoutTheSwitchOrToTheBackupSetServerDoesNothing) {
  struct Case {
    const char* what;
    int asNodeSwitch;
    unsigned char destination;
  };
  const Case kCases[] = {{"switch off", 0, 0}, {"backup-set server", 1, 2}};
  opts->opt.CLUSTERNODE = 1;  // would refuse if the check ran
  char asNode[] = "OTHERNODE";
  sess->sessSetString(sess, SESS_ASNODE_NAME, asNode);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    sess->sessSetBool(sess, SESS_ASNODE_SWITCH, k.asNodeSwitch);
    // Destination 2 is the backup-set server. In that case the switch is on at first, so the 0
    // expected below shows that the check clears it even when it does nothing else.
    sess->sessSetUint8(sess, SESS_DESTINATION, k.destination);
    EXPECT_EQ(AsNodeCheck(sess), 0);
    EXPECT_EQ(sess->sessGetBool(sess, SESS_ASNODE_SWITCH), 0);
    EXPECT_EQ(sess->sessIsSignedOn(sess), 1);
    EXPECT_TRUE(nothingSent());
  }
}

struct FeedbackScript {
  std::vector<unsigned char> states;
  unsigned char stopAt;  // the state answered with stopWith
  int stopWith;
};

// Records each state before answering, so the list also holds the state that stopped the attempt.
// The data pointer is cast unchecked and must point to a FeedbackScript.
int scriptedFeedback(Sess_o*, unsigned char state, void* data, char*) {
  auto* s = static_cast<FeedbackScript*>(data);
  s->states.push_back(state);
  return state == s->stopAt ? s->stopWith : SESS_REOPEN_CONTINUE;
}

TEST_F(SessCntlTest, ReopenSessStopsWhereTheFeedbackSaysAndNeverWithoutAWindow) {
  struct Case {
    const char* what;
    int duration;
    unsigned char stopAt;
    int stopWith;
    int want;
    std::vector<unsigned char> states;
  };
  // A window of 0 fails before any question is asked. A stop in state 2 is still followed by a
  // call with state 5, whose answer does not change the result. RC_ABORT is handed through, while
  // a negative answer such as -5 becomes RC_NO_REOPEN.
  const Case kCases[] = {
      {"no restart window", 0, 1, RC_ABORT, RC_NO_REOPEN, {}},
      {"refused at the first question", 60, 1, RC_ABORT, RC_ABORT, {1}},
      {"stopped while waiting", 9999, 2, RC_ABORT, RC_ABORT, {1, 2, 5}},
      {"stopped with a negative answer", 9999, 2, -5, RC_NO_REOPEN, {1, 2, 5}},
  };
  opts->opt.COMMRESTARTINTERVAL = 1;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    opts->opt.COMMRESTARTDURATION = k.duration;
    FeedbackScript script{{}, k.stopAt, k.stopWith};
    EXPECT_EQ(ReopenSess(sess, scriptedFeedback, &script), k.want);
    EXPECT_EQ(script.states, k.states);
    EXPECT_TRUE(nothingSent());
  }
}

// What a type-8 report carried, copied while the hook ran.
struct Report {
  std::vector<std::string> texts;
  bool secureNull = false;
  unsigned lanFree = 99;
};

// Runs ConnectionInfo with a hook that copies the record's texts into strings while the hook is
// being called. The positions follow the list below: 0 is the server name, 10 the authority, 14
// the storage agent level. A null text is kept as "(null)", which tells it apart from an empty
// one.
Report captureReport(Sess_o* sess) {
  Report out;
  testhooks::setLoginHook([&out](unsigned short type, loginStruct_t* rec) {
    if (type != LOGIN_TYPE_CONN_REPORT) return 0;
    const loginConnReport_t& r = rec->report;
    for (const char* t : {r.serverName, r.serverType, r.serverLevel, r.lastAccess, r.backDel,
                          r.archDel, r.nodeName, r.owner, r.fromNode, r.fromOwner, r.authority,
                          r.capability31, r.saName, r.saType, r.saLevel})
      out.texts.push_back(t != nullptr ? t : "(null)");
    out.secureNull = r.secure == nullptr;
    out.lanFree = r.lanFree;
    return 0;
  });
  ConnectionInfo(sess);
  // The hook refers to the local variable out, so it has to go before this function returns.
  testhooks::setLoginHook(nullptr);
  return out;
}

TEST_F(SessCntlTest, ConnectionInfoOfASessionNotSignedOnSaysNotConnected) {
  sess->sessClose(sess);
  ASSERT_EQ(sess->sessIsSignedOn(sess), 0);
  Report r = captureReport(sess);
  // The other fourteen texts must be empty strings and not null pointers, which would have been
  // copied as "(null)".
  std::vector<std::string> want(15, "");
  want[0] = "NOT CONNECTED";
  EXPECT_EQ(r.texts, want);
  EXPECT_TRUE(r.secureNull);
  EXPECT_EQ(r.lanFree, 0u);
  EXPECT_EQ(loginTypes(), std::vector<long>{LOGIN_TYPE_CONN_REPORT});
}

TEST_F(SessCntlTest, ConnectionInfoNamesTheUsersAuthorityByItsRange) {
  struct Case {
    unsigned short authority;
    const char* want;
  };
  // The values on both sides of each boundary are tried: 8 and 7, 4 and 3, 2 and 1, 1 and 0.
  const Case kCases[] = {{9, "System"}, {8, "System"}, {7, "Policy"}, {4, "Policy"},
                         {3, "Storage"}, {2, "Storage"}, {1, "Operator"}, {0, "None"}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.authority);
    sess->sessSetUint16(sess, SESS_USER_AUTHORITY, k.authority);
    Report r = captureReport(sess);
    // Stops here if the hook delivered no report, since the index 10 below would then be out of
    // range.
    ASSERT_EQ(r.texts.size(), 15u);
    EXPECT_EQ(r.texts[10], k.want);
    EXPECT_EQ(r.lanFree, 0u);
  }
}

TEST_F(SessCntlTest, CreateVSSessionCarriesTheCredentialsToTheBackupSetServer) {
  struct Case {
    const char* userId;
    const char* want;
  };
  // With an empty user id the new session takes the node name instead, hence MYNODE in the second
  // case.
  const Case kCases[] = {{"ADMINUSER", "ADMINUSER"}, {"", "MYNODE"}};
  snprintf(opts->opt.NODENAME, sizeof opts->opt.NODENAME, "MYNODE");
  opts->opt.PASSWORDACCESS = 1;
  char pswd[] = "SECRET";
  sess->sessSetPassword(sess, pswd);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.want);
    char user[SESS_PSWD_FIELD];
    snprintf(user, sizeof user, "%s", k.userId);
    sess->sessSetString(sess, SESS_USER_ID, user);
    Sess_o* vs = CreateVSSession(sess);
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(vs->sessGetUint8(vs, SESS_DESTINATION), 2);
    EXPECT_EQ(vs->sessGetUint16(vs, SESS_COMM_METHOD), 5);
    EXPECT_STREQ(vs->sessGetString(vs, SESS_USER_ID), k.want);
    EXPECT_STREQ(vs->sessGetPasswordAddr(vs), "SECRET");
    EXPECT_EQ(opts->opt.PASSWORDACCESS, 1u) << "the option is put back";
    // The caller owns the session that CreateVSSession returns and has to delete it.
    delete_SessionObject(vs);
  }
}

}  // namespace
