// A scheduler session lost during an event and opened again by the session
// layer, against the stand-in server: the server takes it up as the event's
// session, or the scheduler goes on with a plain session of its own, acting
// for the same node as before.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/clc/schedobj.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/cu/cuauth.h"
#include "common/cu/cusched.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvauth.h"
#include "tools/rvqserver/srvrules.h"
#include "tools/rvqserver/srvstore.h"

namespace {

constexpr const char kNode[] = "NODE1";
constexpr const char kNodePswd[] = "Secret1";
constexpr const char kTarget[] = "TARGET";
constexpr unsigned char kTypeScheduler = 5, kTypePlain = 4;

// The client's verbs on each connection of the transcript ("<conn> <in|out>
// <code> <length>: <hex>"), and the event numbers it logged.
struct Transcript {
  std::vector<std::vector<unsigned>> conns;
  std::vector<unsigned> events;
};
Transcript readTranscript(const std::string& path) {
  Transcript t;
  std::istringstream s(testsupport::readFile(path));
  std::string line, last;
  while (std::getline(s, line)) {
    std::istringstream l(line);
    std::string conn, dir, code, len, hex;
    l >> conn >> dir >> code >> len >> hex;
    if (dir != "in") continue;
    if (t.conns.empty() || conn != last) t.conns.emplace_back();
    last = conn;
    const unsigned c = static_cast<unsigned>(strtoul(code.c_str(), nullptr, 0));
    t.conns.back().push_back(c);
    if (c == VB_EventLog && hex.size() >= 12)
      t.events.push_back(static_cast<unsigned>(strtoul(hex.substr(8, 4).c_str(), nullptr, 16)));
  }
  return t;
}

int keepGoing(Sess_o*, unsigned char, void*, char*) { return SESS_REOPEN_CONTINUE; }

// NODE1, which may act for TARGET, signed on to a server holding the
// schedule "nightly".
class SchedReopen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    perms_.pswdAuthorized = 1;
    formerPerms_ = psSetExtPerms(&perms_);
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    testsupport::installSessionSeams();
    inclExclInstallHooks();
  }
  void TearDown() override {
    endSession();
    server.reset();
    testsupport::removeSessionSeams();
    sessGlobalDestroy();
    opts.reset();
    psSetExtPerms(formerPerms_);
    logtest::stopMessages();
  }
  void startSignedOn(const std::string& more = "", const std::string& optionSet = "") {
    endSession();
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir.file("srv"), ec);
    {
      std::unique_ptr<SrvStore> store;
      std::string why;
      ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), 0) << why;
      ASSERT_EQ(srvAddNodeKey(*store, kNode, kNodePswd, 21), 0);
      ASSERT_EQ(srvGrantProxy(store.get(), kNode, kTarget), 0);
    }
    std::filesystem::remove(dir.file("transcript"), ec);
    if (!optionSet.empty()) dir.write("srv/optionset", optionSet);
    server = testsupport::startServerWithProfile(
        RVQSERVER_PATH, dir,
        "funcmap " + testsupport::funcMapHex({6, 33}) +
            "\nevents 14900\nschedule nightly|6|||exit 0\n" + more,
        true);
    ASSERT_GT(server->port(), 0) << server->log();
    opts = testsupport::tcpClientOptions(server->port(), kNode);
    if (opts->inclExcl == nullptr) opts->inclExcl = optIEHooks.create(opts.get());
    sess = new_SessionObject(opts.get(), 1);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint16(sess, SESS_COMM_METHOD, COMM_TCPIP);
    ASSERT_EQ(sess->sessInit(sess), 0);
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>(kNode));
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, kTypePlain);
    sess->sessSetUint8(sess, SESS_ID_TYPE, 2);
    sess->sessSetPassword(sess, const_cast<char*>(kNodePswd));
    ASSERT_EQ(OpenSess(sess), 0) << server->log();
  }
  void endSession() {
    if (sess != nullptr) delete_SessionObject(sess);
    sess = nullptr;
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  extPerms perms_{};
  extPerms* formerPerms_ = nullptr;
};

TEST_F(SchedReopen, TheEventsSessionIsTakenUpAgainOrReplacedByAPlainOne) {
  struct Case {
    const char* what;
    const char* schedule;  // the event's; the server holds "nightly" only
    bool proxy;            // the event acted for TARGET
    unsigned char typeAfter;
    std::vector<unsigned> events;
  } const kCases[] = {
      {"accepted", "nightly", false, kTypeScheduler, {}},
      {"accepted, acting for another node", "nightly", true, kTypeScheduler, {}},
      {"refused", "gone", false, kTypePlain, {14900}},
      {"refused, acting for another node", "gone", true, kTypePlain, {14900}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(startSignedOn());
    opts->opt.SCHEDMODE = SCHED_MODE_POLLING;
    snprintf(opts->opt.SCHEDLOGNAME, sizeof opts->opt.SCHEDLOGNAME, "%s",
             dir.file("sched.log").c_str());
    opts->opt.COMMRESTARTDURATION = 1;
    opts->opt.COMMRESTARTINTERVAL = 0;

    SchedObj_t* obj = new_SchedObj(sess, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->InitScheduler(obj), 0);
    EXPECT_EQ(sess->sessReopenHandler, ReopenSchedSessionHandler);
    ScheduledCmd& cmd = obj->privData->cmd;
    ASSERT_EQ(cuGetSchedCmd(sess, &cmd, 1, nullptr, nullptr), 0) << server->log();
    ASSERT_STREQ(cmd.schedName, "nightly");
    snprintf(cmd.schedName, sizeof cmd.schedName, "%s", c.schedule);
    if (c.proxy) {
      sess->sessSetString(sess, SESS_ASNODE_NAME, const_cast<char*>(kTarget));
      ASSERT_EQ(cuProxyNodeBegin(sess, kTarget), 0);
      ASSERT_EQ(cuGetProxyNodeOpResp(sess), 0) << server->log();
      sess->sessSetBool(sess, SESS_ASNODE_ACTIVE, 1);
    }

    sess->sessClose(sess);  // the connection is lost during the event
    EXPECT_EQ(ReopenSess(sess, keepGoing, nullptr), 0) << server->log();
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_SESSION_TYPE), c.typeAfter);
    EXPECT_EQ(sess->sessGetBool(sess, SESS_ASNODE_ACTIVE), c.proxy ? 1 : 0);
    EXPECT_EQ(sess->sessIsSignedOn(sess), 1);
    ASSERT_EQ(IsConnected(sess), 1);  // the server has written all before
    const Transcript t = readTranscript(dir.file("transcript"));
    EXPECT_EQ(t.events, c.events);
    // The session the scheduler goes on with acts for the node as the lost
    // one did, and only then.
    const std::vector<unsigned>& last = t.conns.back();
    EXPECT_EQ(std::count(last.begin(), last.end(), VB_ProxyNodeBegin) > 0, c.proxy);
    delete_SchedObj(obj);
    EXPECT_EQ(sess->sessReopenHandler, nullptr);
    endSession();
    server.reset();
  }
}

// Each query for the next event takes the server's option set again; the
// include-exclude statements it gave before are dropped first, so that they
// do not gather from one event to the next.
TEST_F(SchedReopen, TheServersExcludesAreTakenOncePerQuery) {
  const std::string stmt = "EXCLUDE.DIR /srvexcl";
  const std::string item = {0, static_cast<char>(5 + stmt.size()), 0, static_cast<char>(222), 0};
  ASSERT_NO_FATAL_FAILURE(startSignedOn("", item + stmt));
  ASSERT_NE(opts->inclExcl, nullptr);
  opts->opt.SCHEDMODE = SCHED_MODE_POLLING;
  snprintf(opts->opt.SCHEDLOGNAME, sizeof opts->opt.SCHEDLOGNAME, "%s",
           dir.file("sched.log").c_str());
  SchedObj_t* obj = new_SchedObj(sess, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(obj->InitScheduler(obj), 0);
  auto* ie = static_cast<inclExclObj*>(opts->inclExcl);
  for (int query = 0; query < 3; ++query) {
    SCOPED_TRACE(query);
    ASSERT_EQ(obj->QueryPendingSchedule(obj), 0) << server->log();
    int dirs = 0;
    for (mxDirExcl* d = ie->dirHead(); d != nullptr; d = d->next) ++dirs;
    EXPECT_EQ(dirs, 1);
    EXPECT_EQ(ie->CheckDirExclude("/srvexcl", 0), 0);
  }
  delete_SchedObj(obj);
}

}  // namespace
