#include "common/signon/sesscntl.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cu/cucvt.h"
#include "common/cu/cuopt.h"
#include "common/cu/cups.h"
#include "common/cu/test/cusessfixture.h"
#include "common/opt/optset.h"
#include "common/pol/policy.h"
#include "common/startup/dscommon.h"
#include "common/testsupport/permsscope.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pspswd.h"
#include "common/ut/loginrec.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;
using cutest::shortVerb;
using testsupport::funcMapHex;

// Login types the hook was called with since the last reset.
std::vector<long> loginTypes() {
  std::vector<long> out;
  for (const testhooks::Call& c : testhooks::calls())
    if (c.hook == "gsLoginCallback") out.push_back(c.arg);
  return out;
}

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
    serverSends(shortVerb(k.answer));
    EXPECT_EQ(IsConnected(sess), k.want);
    EXPECT_EQ(clientSent(), shortVerb(VB_Ping));
  }
}

TEST_F(SessCntlTest, IsConnectedDoesNotWaitForASessionAnotherThreadHolds) {
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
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
    cv.wait(g, [&] { return held; });
  }
  EXPECT_EQ(IsConnected(sess), 0);
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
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
  testhooks::setLoginHook(nullptr);
  return out;
}

TEST_F(SessCntlTest, ConnectionInfoOfASessionNotSignedOnSaysNotConnected) {
  sess->sessClose(sess);
  ASSERT_EQ(sess->sessIsSignedOn(sess), 0);
  Report r = captureReport(sess);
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
  const Case kCases[] = {{9, "System"}, {8, "System"}, {7, "Policy"}, {4, "Policy"},
                         {3, "Storage"}, {2, "Storage"}, {1, "Operator"}, {0, "None"}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.authority);
    sess->sessSetUint16(sess, SESS_USER_AUTHORITY, k.authority);
    Report r = captureReport(sess);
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
    delete_SessionObject(vs);
  }
}

// ---- Against the stand-in server ----

constexpr const char kNode[] = "NODE1";
constexpr const char kNodePswd[] = "SECRET1";

// Codes of the verbs the client sent, in order, from the transcript's lines
// "<conn> <in|out> <code> <length>: <hex>"; event numbers of EventLog verbs.
struct Transcript {
  std::vector<unsigned> in;
  std::vector<unsigned> events;
  int count(unsigned code) const {
    int n = 0;
    for (unsigned c : in) n += c == code;
    return n;
  }
};
Transcript readTranscript(const std::string& path) {
  Transcript t;
  std::istringstream s(testsupport::readFile(path));
  std::string line;
  while (std::getline(s, line)) {
    std::istringstream l(line);
    std::string conn, dir, code, len, hex;
    l >> conn >> dir >> code >> len >> hex;
    if (dir != "in") continue;
    const unsigned c = static_cast<unsigned>(strtoul(code.c_str(), nullptr, 0));
    t.in.push_back(c);
    if (c == VB_EventLog && hex.size() >= 12)
      t.events.push_back(static_cast<unsigned>(strtoul(hex.substr(8, 4).c_str(), nullptr, 16)));
  }
  return t;
}

class SessCntlServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    testhooks::reset();
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    testsupport::installSessionSeams();
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"), kNode, kNodePswd), 0);
    server = testsupport::startServerWithProfile(RVQSERVER_PATH, dir,
                                                 "funcmap " + funcMapHex({6}) + "\n", true);
    ASSERT_GT(server->port(), 0) << server->log();
    opts = testsupport::tcpClientOptions(server->port(), kNode);
    sess = new_SessionObject(opts.get(), 1);
    ASSERT_NE(sess, nullptr);
  }
  void TearDown() override {
    testhooks::reset();
    if (sess != nullptr) delete_SessionObject(sess);
    server.reset();
    testsupport::removeSessionSeams();
    sessGlobalDestroy();
    opts.reset();
    logtest::stopMessages();
  }
  void setPasswordOption(const char* p) {
    snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", p);
  }
  // The transcript once the server has answered a Ping after everything before.
  Transcript transcript() {
    EXPECT_EQ(IsConnected(sess), 1);
    return readTranscript(dir.file("transcript"));
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
};

TEST_F(SessCntlServerTest, CheckSessionLogsOnLoadsThePolicyAndLaterOnlyPings) {
  setPasswordOption(kNodePswd);
  ASSERT_EQ(CheckSession(sess, SESS_LOAD_POLICY), 0) << server->log();
  EXPECT_EQ(sess->sessIsSignedOn(sess), 1);
  EXPECT_EQ(loginTypes(),
            (std::vector<long>{LOGIN_TYPE_CREDENTIALS, LOGIN_TYPE_MESSAGE, LOGIN_TYPE_SIGNED_ON}));
  Transcript t = transcript();
  EXPECT_EQ(t.count(VB_Identify), 1);
  EXPECT_EQ(t.count(VB_OptQry), 1) << "no option set counts as success";
  EXPECT_EQ(t.count(VB_PSQry), 1);

  testhooks::reset();
  ASSERT_EQ(CheckSession(sess, SESS_CHECK_ONLY), 0);
  EXPECT_TRUE(loginTypes().empty());
  t = transcript();
  EXPECT_EQ(t.count(VB_Identify), 1) << "a connected session logs on nothing";
  EXPECT_EQ(t.count(VB_PSQry), 1);
}

TEST_F(SessCntlServerTest, ThreeWrongPasswordsTypedAtThePromptEndWith137) {
  int asked = 0, wrongShown = 0;
  testhooks::setLoginHook([&](unsigned short type, loginStruct_t* rec) {
    if (type == LOGIN_TYPE_PSWD_NEEDED) {
      ++asked;
      snprintf(rec->needed.password, rec->needed.capacity + 1u, "WRONG%d", asked);
    }
    if (type == LOGIN_TYPE_MESSAGE && rec->msg.reason == LOGIN_MSG_PSWD_WRONG) ++wrongShown;
    return 0;
  });
  EXPECT_EQ(Logon(sess), RC_AUTH_FAILURE) << server->log();
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(wrongShown, 3);
  EXPECT_EQ(sess->sessIsSignedOn(sess), 0);
  EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "") << "the refused password is not kept";
}

// An administrator session signs on like a node's; one whose id the server
// does not know asks the login hook (type 5) and gives up with 53 when the
// hook answers 0, or asks again with the node name up to three passes. A
// session left without any password ends with 168, never with a cipher's
// complaint about an empty key.
TEST_F(SessCntlServerTest, AdministratorSessionSignsOnAndAnUnknownIdAsksTheHook) {
  struct Case {
    const char* profileLine;
    const char* password;  // the PASSWORD option; the hook never gives one
    int hookAnswer;        // to type 5
    int rc;
    int openRegAsked;
    int noPswdShown;  // message 168
  };
  const Case kCases[] = {
      {"", kNodePswd, 0, 0, 0, 0},
      {"", "", 0, RC_NO_PASSWORD, 0, 1},
      {"signonresult 3\n", kNodePswd, 0, RC_NODE_UNKNOWN, 1, 0},
      {"signonresult 3\n", "", 0, RC_NODE_UNKNOWN, 1, 0},
      {"signonresult 3\n", kNodePswd, 1, RC_NODE_UNKNOWN, 3, 0},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(testing::Message() << k.profileLine << k.hookAnswer);
    server.reset();
    server = testsupport::startServerWithProfile(
        RVQSERVER_PATH, dir, "funcmap " + funcMapHex({6}) + "\n" + k.profileLine, true);
    ASSERT_GT(server->port(), 0) << server->log();
    opts->opt.TCPPORT = server->port();
    setPasswordOption(k.password);
    delete_SessionObject(sess);
    sess = new_SessionObject(opts.get(), 1);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, 6);
    testhooks::reset();
    int asked = 0, noPswdShown = 0;
    testhooks::setLoginHook([&](unsigned short type, loginStruct_t* rec) {
      if (type == LOGIN_TYPE_MESSAGE && rec->msg.reason == LOGIN_MSG_NO_STORED_PSWD) ++noPswdShown;
      if (type != LOGIN_TYPE_OPEN_REG) return 0;
      ++asked;
      EXPECT_EQ(rec->openReg.contact, nullptr);
      EXPECT_EQ(rec->openReg.contactCapacity, 0);
      return k.hookAnswer;
    });
    EXPECT_EQ(Logon(sess), k.rc) << server->log();
    EXPECT_EQ(asked, k.openRegAsked);
    EXPECT_EQ(noPswdShown, k.noPswdShown);
    EXPECT_EQ(sess->sessIsSignedOn(sess), k.rc == 0 ? 1 : 0);
  }
}

TEST_F(SessCntlServerTest, LanFreeWithoutAProxyFallsBackEachTimeAndReportsItOnce) {
  setPasswordOption(kNodePswd);
  opts->opt.ENABLELANFREE = 1;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(CheckAndSwitchSession(sess, SESS_CHECK_ONLY, 0), 0) << server->log();
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_DESTINATION), 0);
    EXPECT_EQ(sess->sessGetUint16(sess, SESS_COMM_METHOD), COMM_TCPIP);
    EXPECT_EQ(sess->sessGetBool(sess, SESS_SWITCH_DONE), 1);
  }
  EXPECT_EQ(transcript().events, std::vector<unsigned>{14048});
}

// A lost scheduler session, once open again, goes through the handler the
// scheduler installed; its refusal fails the reopen. Other sessions, and a
// scheduler session without a handler, are only reopened.
int reopenHandlerCalls = 0;
int reopenHandlerRc = 0;
int countingReopenHandler(Sess_o*) {
  ++reopenHandlerCalls;
  return reopenHandlerRc;
}

TEST_F(SessCntlServerTest, ReopenOfASchedulerSessionRunsItsReopenHandler) {
  struct Case {
    const char* what;
    unsigned char type;
    bool handler;
    int handlerRc;
    int want, calls;
    unsigned char lastState;
  };
  const Case kCases[] = {
      {"scheduler session, handler accepts", 5, true, 0, 0, 1, SESS_REOPEN_BACK},
      {"scheduler session, handler refuses", 5, true, RC_SCHED_REFUSED, RC_SCHED_REFUSED, 1,
       SESS_REOPEN_GIVE_UP},
      {"scheduler session without a handler", 5, false, 0, 0, 0, SESS_REOPEN_BACK},
      {"plain session", 4, true, RC_SCHED_REFUSED, 0, 0, SESS_REOPEN_BACK},
  };
  setPasswordOption(kNodePswd);
  opts->opt.COMMRESTARTDURATION = 1;
  opts->opt.COMMRESTARTINTERVAL = 0;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(CheckSession(sess, SESS_CHECK_ONLY), 0) << server->log();
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, k.type);
    sess->sessReopenHandler = k.handler ? countingReopenHandler : nullptr;
    reopenHandlerCalls = 0;
    reopenHandlerRc = k.handlerRc;
    const unsigned reopens = sess->sessGetUint32(sess, SESS_REOPEN_TIME);
    sess->sessClose(sess);  // the connection is lost
    FeedbackScript script{{}, 0, 0};
    EXPECT_EQ(ReopenSess(sess, scriptedFeedback, &script), k.want) << server->log();
    EXPECT_EQ(reopenHandlerCalls, k.calls);
    ASSERT_FALSE(script.states.empty());
    EXPECT_EQ(script.states.back(), k.lastState);
    EXPECT_EQ(sess->sessGetUint32(sess, SESS_REOPEN_TIME), reopens + (k.want == 0 ? 1u : 0u));
    sess->sessReopenHandler = nullptr;
  }
}

// A node whose password the client keeps (PASSWORDACCESS GENERATE), on a
// process that may use the password file itself.
class SessCntlStoredTest : public SessCntlServerTest {
 protected:
  void SetUp() override {
    SessCntlServerTest::SetUp();
    dsInstallPswdServices();
    opts->opt.PASSWORDACCESS = 1;
    snprintf(opts->opt.PASSWORDDIR, sizeof opts->opt.PASSWORDDIR, "%s", dir.file("pw").c_str());
    strcpy(opts->opt.SERVERNAME, "SRV1");  // not the name the server gives itself
    path = dir.file("pw/KVR.PWD");
  }
  void newSession() {
    delete_SessionObject(sess);
    sess = new_SessionObject(opts.get(), 1);
    ASSERT_NE(sess, nullptr);
    ASSERT_NE(sess->sessGetpswdFIp(sess), nullptr);
  }
  std::string stored() {
    pswdFileInfo fi{};
    char out[PSWD_PSWD_OUT_SIZE] = {};
    psReadPswdFile(PSWD_TYPE_SERVER, nullptr, out, kNode, "SRV1", &fi, path.c_str(), 0);
    return out;
  }
  testsupport::PermsScope perms{1};
  std::string path;
};

// The first sign-on asks for the password once and keeps it; the next one
// takes it from the file, asks nobody and keeps no copy in the session.
TEST_F(SessCntlStoredTest, FirstSignOnAsksOnceAndKeepsThePassword) {
  int asked = 0;
  testhooks::setLoginHook([&](unsigned short type, loginStruct_t* rec) {
    if (type != LOGIN_TYPE_PSWD_NEEDED) return 0;
    ++asked;
    snprintf(rec->needed.password, rec->needed.capacity + 1u, "%s", kNodePswd);
    return 0;
  });
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_NO_FATAL_FAILURE(newSession());
    EXPECT_EQ(Logon(sess), 0) << server->log();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(stored(), kNodePswd);
  }
  EXPECT_STREQ(sess->sessGetPasswordAddr(sess), "") << "the file's password is not kept";
}

// A stored password the server refuses is removed for the interface library,
// which then has none to offer (168); its record was filed under the options'
// server name, not the name the server gives itself.
TEST_F(SessCntlStoredTest, RefusedStoredPasswordOfTheInterfaceLibraryIsRemoved) {
  pswdFileInfo fi{};
  ASSERT_EQ(psWritePswdFile(PSWD_TYPE_SERVER, nullptr, "WRONG1", kNode, "SRV1", &fi, path.c_str()),
            0);
  opts->ctl.clientType = ctCLAPI;
  ASSERT_NO_FATAL_FAILURE(newSession());
  EXPECT_EQ(Logon(sess), RC_NO_PASSWORD) << server->log();
  EXPECT_EQ(stored(), "");
}

}  // namespace
