#include "common/signon/client2client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <clocale>
#include <string>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commtcp.h"
#include "common/com/session.h"
#include "common/cu/iccutxn.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/opt/optset.h"
#include "common/testsupport/c2cpeer.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/loginrec.h"
#include "common/ut/verbcodes.h"

namespace {

using testsupport::C2CPeer;

constexpr char kAdmin[] = "ADMIN";
constexpr char kPassword[] = "SECRET";

class C2CTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    setlocale(LC_ALL, "C");
    dir_.setEnv("LANG", "C");
    psEnvInit(0);
    psNlsTerm();
    ASSERT_EQ(psNlsInit(), 0);
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    opts_.opt.COMMMETHOD = 1;
    snprintf(opts_.opt.NODENAME, sizeof opts_.opt.NODENAME, "%s", "LOCAL");
  }
  void TearDown() override {
    sessGlobalDestroy();
    psNlsTerm();
  }
  // Starts a handle on c2c toward peer.
  int start(C2C& c2c, C2CPeer& peer, short* handle) {
    std::string port = std::to_string(peer.daemonPort());
    char local[] = "LOCAL", multi[] = "", remote[] = "REMOTE", addr[] = "127.0.0.1";
    return c2c.C2CInitSession(handle, local, multi, remote, addr, &port[0], &opts_, nullptr);
  }

  testsupport::TempDir dir_;
  clientOptions opts_{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
};

TEST_F(C2CTest, KeepAliveIntervalIsClampedToItsRange) {
  struct Case {
    short in, want;
  };
  const Case kCases[] = {{20, 15}, {-1, 0}, {0, 0}, {15, 15}, {7, 7}};
  C2C c2c;
  EXPECT_EQ(c2c.keepAliveInterval(), 5);
  for (const Case& c : kCases) {
    c2c.C2CSetKeepAliveInterval(c.in);
    EXPECT_EQ(c2c.keepAliveInterval(), c.want) << c.in;
  }
}

TEST_F(C2CTest, HandlesOutsideTheTableAreRefused) {
  C2C c2c;
  for (short h : {0, 1, -1, 99}) {
    EXPECT_EQ(c2c.C2CSendVerbBuffer(h), RC_C2C_BAD_HANDLE) << h;
    EXPECT_EQ(c2c.C2CPutSessInRecvState(h), RC_C2C_BAD_HANDLE) << h;
    EXPECT_EQ(c2c.C2CEndSession(h), 0) << h;
    EXPECT_EQ(c2c.C2CGetVerbBuffer(h), nullptr) << h;
  }
}

TEST_F(C2CTest, HandleToTheAgentAuthenticatesAndExchangesVerbs) {
  C2CPeer peer(kPassword);
  ASSERT_TRUE(peer.start());
  C2C c2c;
  c2c.C2CSetAdminCredentials(kAdmin, kPassword);
  c2c.C2CSetAdminCredentials("", "other");  // an empty id leaves both as they were
  short handle = 0;
  ASSERT_EQ(start(c2c, peer, &handle), 0);
  EXPECT_EQ(handle, 1);
  char text[C2C_TEXT_SIZE] = {};
  c2c.C2CGetRemoteNodeName(handle, text);
  EXPECT_STREQ(text, "REMOTE");

  ASSERT_EQ(icEndTxnC2C(&c2c, handle, 1, 0), 0);
  ASSERT_EQ(c2c.C2CPutSessInRecvState(handle), 0);
  short from = 0, rc = -1;
  ASSERT_EQ(c2c.C2CRecvVerbBuffer(&from, &rc), 0);
  EXPECT_EQ(from, handle);
  EXPECT_EQ(rc, 0);
  unsigned char vote = 0;
  int reason = -1;
  EXPECT_EQ(iccuUnpackEndTxn(c2c.C2CGetVerbBuffer(handle), &vote, &reason), 0);
  EXPECT_EQ(vote, 1);

  ASSERT_EQ(c2c.C2CEndSession(handle), 0);
  EXPECT_TRUE(peer.waitFor(
      [](const std::vector<unsigned>& r) { return C2CPeer::count(r, VB_diDisconnect) == 1; }, 10));
  EXPECT_EQ(c2c.C2CSendVerbBuffer(handle), RC_C2C_BAD_HANDLE) << "an ended handle";
}

TEST_F(C2CTest, WrongPasswordFailsTheStart) {
  C2CPeer peer("OTHERPW");
  ASSERT_TRUE(peer.start());
  C2C c2c;
  c2c.C2CSetAdminCredentials(kAdmin, kPassword);
  short handle = 0;
  EXPECT_EQ(start(c2c, peer, &handle), RC_AUTH_FAILURE);
}

TEST_F(C2CTest, AgentOnAnotherPlatformIsDisconnected) {
  C2CPeer peer(kPassword, "LINUX86");
  ASSERT_TRUE(peer.start());
  C2C c2c;
  c2c.C2CSetAdminCredentials(kAdmin, kPassword);
  short handle = 0;
  EXPECT_EQ(start(c2c, peer, &handle), RC_C2C_PLATFORM_MISMATCH);
  EXPECT_TRUE(peer.waitFor(
      [](const std::vector<unsigned>& r) { return C2CPeer::count(r, VB_diDisconnect) == 1; }, 10));
  EXPECT_EQ(C2CPeer::count(peer.received(), VB_diSignOn), 0u);
}

TEST_F(C2CTest, IdleHandlePingsAndTheAnswerIsNotDelivered) {
  C2CPeer peer(kPassword);
  ASSERT_TRUE(peer.start());
  C2C c2c(0);
  c2c.C2CSetKeepAliveTiming(1, 20);  // one second a unit
  c2c.C2CSetKeepAliveInterval(1);
  c2c.C2CSetAdminCredentials(kAdmin, kPassword);
  short handle = 0;
  ASSERT_EQ(start(c2c, peer, &handle), 0);
  ASSERT_TRUE(peer.waitFor(
      [](const std::vector<unsigned>& r) { return C2CPeer::count(r, VB_diPing) >= 1; }, 20));
  // The agent's answering ping sits ahead of the end-of-transaction answer.
  c2c.C2CSetKeepAliveInterval(0);
  ASSERT_EQ(icEndTxnC2C(&c2c, handle, 1, 0), 0);
  ASSERT_EQ(c2c.C2CPutSessInRecvState(handle), 0);
  EXPECT_EQ(c2c.C2CRecvVerbBuffer(handle), 0);
  EXPECT_EQ(GetFour(c2c.C2CGetVerbBuffer(handle) + 4), VB_diEndTxn);
}

// Without administrator credentials the node proves itself with its own
// password, which the new session asks the program for.
TEST_F(C2CTest, NodeAuthenticatesWithThePasswordTheProgramGives) {
  struct Case {
    const char* given;  // null: the program gives none
    int want;
  };
  const Case kCases[] = {{kPassword, 0}, {"WRONGPW", RC_AUTH_FAILURE}, {nullptr, RC_NO_PASSWORD}};
  for (const Case& c : kCases) {
    C2CPeer peer(kPassword);
    ASSERT_TRUE(peer.start());
    testhooks::setLoginHook([&](unsigned short type, loginStruct_t* login) {
      if (type == LOGIN_TYPE_PSWD_NEEDED && c.given != nullptr)
        snprintf(login->needed.password, login->needed.capacity, "%s", c.given);
      return 0;
    });
    C2C c2c;
    short handle = 0;
    EXPECT_EQ(start(c2c, peer, &handle), c.want) << (c.given ? c.given : "(none)");
    testhooks::reset();
  }
}

// The application object is the calling thread's value under its key in the
// anchor's thread manager; without anchor or manager there is none. In a child:
// the manager takes over the process's signal handling.
TEST(IcGetAppAnchorObjectTest, IsTheThreadsValueInTheAnchorsManager) {
  EXPECT_EXIT(
      {
        void* obj = &obj;
        GAnchorP = nullptr;
        if (icGetAppAnchorObject(&obj) != RC_NO_MEMORY || obj != nullptr) _exit(1);
        GAnchorP = new DccAnchor;
        obj = &obj;
        if (icGetAppAnchorObject(&obj) != RC_NO_MEMORY || obj != nullptr) _exit(2);
        psSetThreadMode(1);
        thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
        if (pkTSDinit() != 0) _exit(3);
        Thread_o* mgr = new_ThreadMgrObject(cleanUps, nullptr);
        if (mgr == nullptr) _exit(4);
        GAnchorP->store(ANCHOR_THREAD_MGR, mgr);
        int mine = 0;
        int other = 0;
        if (thrd_setTSD(mgr, &other, IC_APP_OBJECT_KEY - 1) != 0) _exit(5);
        if (icGetAppAnchorObject(&obj) != 0 || obj != nullptr) _exit(6);
        if (thrd_setTSD(mgr, &mine, IC_APP_OBJECT_KEY) != 0) _exit(7);
        if (icGetAppAnchorObject(&obj) != 0 || obj != &mine) _exit(8);
        thrd_setTSD(mgr, nullptr, IC_APP_OBJECT_KEY);
        thrd_setTSD(mgr, nullptr, IC_APP_OBJECT_KEY - 1);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
