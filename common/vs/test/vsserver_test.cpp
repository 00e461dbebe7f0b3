#include "common/vs/vsserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "common/com/commkvr.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/mem/mempool.h"
#include "common/testsupport/watchdog.h"
#include "common/thrd/psthread.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/vs/dccanchorvs.h"
#include "common/vs/vsaccept.h"
#include "common/vs/vssess.h"

namespace {

// What the test's object-set handler saw; one session at a time.
struct HandlerLog {
  std::atomic<int> verbs{0};
  std::atomic<int> lastRc{0};
  std::atomic<bool> policyIntact{false};
  std::promise<void> entered;
  std::promise<void> done;
};
HandlerLog* handlerLog = nullptr;

// Answers every verb in its own buffer with the code byte plus one, until
// the connection fails; checks on each verb that the server's policy object
// is still the one its anchor holds.
int echoHandler(DccVirtualServer* vs, DccVirtualServerSession* sess) {
  handlerLog->entered.set_value();
  int rc;
  for (;;) {
    unsigned char* verb = nullptr;
    rc = sess->sessRecvVerb(&verb);
    if (rc != 0) break;
    handlerLog->policyIntact = vs->vsGetPolicyObject() != nullptr && GvsAnchorP != nullptr &&
                               GvsAnchorP->get(VS_ANCHOR_POLICY) == vs->vsGetPolicyObject();
    ++handlerLog->verbs;
    verb[2] = static_cast<unsigned char>(verb[2] + 1);
    rc = sess->sessSendVerb(verb);
    if (rc != 0) break;
  }
  handlerLog->lastRc = rc;
  handlerLog->done.set_value();
  return rc;
}

std::promise<int>* stopWaiting = nullptr;
void onStopWait(int live) {
  if (stopWaiting != nullptr) stopWaiting->set_value(live);
}

class VsServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    vsInstallKvrCalls();
    commMutexInit();
    commInitGlobalFuncTable();
    pool = rvqpCreate(4, "vsserver_test", __LINE__);
    ASSERT_GE(pool, 0);
    handlerLog = &log;
  }
  void TearDown() override {
    commGlobalTerminate();
    commInitGlobalFuncTable();
    vsSetModeHandlers(nullptr);
    DccVirtualServer::setStopWaitMs(0);
    DccVirtualServer::setStopWaitHook(nullptr);
    commSetMethodEntries(COMM_INPROCESS, nullptr);
    for (Comm_p* c : clients) deallocateBufferPool(c);
    rvqpDestroy(pool, "vsserver_test", __LINE__);
    handlerLog = nullptr;
  }
  Comm_p* endpoint(const char* name) {
    Comm_p* c = commNewCommMethod(pool);
    EXPECT_NE(c, nullptr);
    loadRc = commLoad(c, COMM_INPROCESS);
    KvrLoadCommObjOptions(c, name);
    return c;
  }
  // A client connection to the object-set listen point.
  Comm_p* openClient() {
    Comm_p* c = endpoint(VS_OBJECTSET_LISTEN_NAME);
    EXPECT_EQ(loadRc, 0);
    EXPECT_EQ(commOpen(c), 0);
    clients.push_back(c);
    return c;
  }
  // Sends a short verb of that code and returns the answer's code byte, or
  // the receive's code negated less 1000.
  int exchange(Comm_p* c, unsigned char code) {
    unsigned char* b = commGetBuff(c);
    if (b == nullptr) return -2000;
    const unsigned char v[6] = {0x00, 0x06, code, 0xA5, 'h', 'i'};
    memcpy(b, v, sizeof v);
    int rc = commWrite(c, b, sizeof v);
    if (rc != 0) return -1000 + rc;
    unsigned char* reply = nullptr;
    rc = commRecvBuff(c, &reply);
    if (rc != 0) return -1000 + rc;
    const int got = reply[2];
    EXPECT_EQ(memcmp(reply + 3, "\xa5hi", 3), 0);
    commRetBuff(c, reply);
    return got;
  }
  int pool = -1;
  int loadRc = 0;
  HandlerLog log;
  std::vector<Comm_p*> clients;
};

TEST_F(VsServerTest, TwoInitialisationsStartOneServer) {
  endpoint(VS_OBJECTSET_LISTEN_NAME);
  ASSERT_EQ(loadRc, 0);
  ASSERT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 1);
  DccVirtualServer* first = DccVirtualServer::ccCheckStartVirtualServer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(commInit(COMM_INPROCESS), 0);
  EXPECT_EQ(DccVirtualServer::ccCheckStartVirtualServer(), first);
  EXPECT_NE(GvsAnchorP, nullptr);
  commGlobalTerminate();
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
  EXPECT_EQ(GvsAnchorP, nullptr);
  DccVirtualServer::ccCheckStopVirtualServer();  // none runs: nothing
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
}

TEST_F(VsServerTest, AnObjectSetSessionReceivesVerbsAndSendsReplies) {
  const vsModeHandlers_t h{.objectSetSession = echoHandler, .lanFreeSession = nullptr};
  vsSetModeHandlers(&h);
  Comm_p* c = openClient();
  EXPECT_EQ(exchange(c, 0x1d), 0x1e);
  EXPECT_EQ(exchange(c, 0x30), 0x31);
  EXPECT_TRUE(log.policyIntact);
  std::thread closer([&] { EXPECT_EQ(commClose(c), 0); });
  log.done.get_future().wait();
  closer.join();
  EXPECT_EQ(log.verbs, 2);
  EXPECT_EQ(log.lastRc, RC_COMM_PEER_GONE);
}

// The server's own handler: a first verb other than Identify or Ping ends
// the session, and the client's exchange fails instead of waiting.
TEST_F(VsServerTest, AFirstVerbOutOfPlaceEndsTheSessionAndTheClientsExchangeFails) {
  Comm_p* c = openClient();
  EXPECT_EQ(exchange(c, 0x30), -1000 + RC_COMM_PEER_GONE);
  commClose(c);
}

TEST_F(VsServerTest, StopWaitsForALiveSessionThread) {
  const vsModeHandlers_t h{.objectSetSession = echoHandler, .lanFreeSession = nullptr};
  vsSetModeHandlers(&h);
  std::promise<int> waiting;
  stopWaiting = &waiting;
  DccVirtualServer::setStopWaitHook(onStopWait);
  Comm_p* c = openClient();
  log.entered.get_future().wait();

  std::thread stopper([] { DccVirtualServer::ccCheckStopVirtualServer(); });
  EXPECT_EQ(waiting.get_future().get(), 1);
  // The stop is waiting: the session still works with the server's objects.
  EXPECT_EQ(exchange(c, 0x40), 0x41);
  EXPECT_TRUE(log.policyIntact);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 1);
  std::thread closer([&] { EXPECT_EQ(commClose(c), 0); });
  stopper.join();
  closer.join();
  stopWaiting = nullptr;
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
  EXPECT_EQ(log.lastRc, RC_COMM_PEER_GONE);
}

TEST_F(VsServerTest, StopAbortsASessionThatOutlastsTheWait) {
  const vsModeHandlers_t h{.objectSetSession = echoHandler, .lanFreeSession = nullptr};
  vsSetModeHandlers(&h);
  DccVirtualServer::setStopWaitMs(50);
  Comm_p* c = openClient();
  log.entered.get_future().wait();
  // Should the stop wait for ever, the client's abort wakes the session.
  testsupport::Watchdog dog(60000, [&] { commAbort(c); });
  std::thread closer([&] {
    unsigned char* reply = nullptr;
    EXPECT_EQ(commRecvBuff(c, &reply), RC_COMM_PEER_GONE);
    commClose(c);
  });
  DccVirtualServer::ccCheckStopVirtualServer();
  closer.join();
  EXPECT_FALSE(dog.finish());
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
  EXPECT_EQ(log.verbs, 0);
  EXPECT_EQ(log.lastRc, RC_COMM_PEER_GONE);
}

// The in-process method with a listen point that cannot be made while set.
std::atomic<bool> refuseLanFree{false};
int refusingInitInbound(Comm_p* comm, int arg) {
  if (refuseLanFree &&
      strcmp(reinterpret_cast<kvrCommInfo_t*>(comm->info)->listenName, VS_LANFREE_LISTEN_NAME) == 0)
    return -1;
  return KvrInitInbound(comm, arg);
}

TEST_F(VsServerTest, AFailedSecondAcceptorLeavesNoServerAndALaterInitialisationRetries) {
  commMethodTable_t t = kvrMethodEntries();
  t.initInbound = refusingInitInbound;
  ASSERT_EQ(commSetMethodEntries(COMM_INPROCESS, &t), 0);
  refuseLanFree = true;
  endpoint("x");
  EXPECT_EQ(loadRc, RC_COMM_PEER_GONE);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
  EXPECT_EQ(GvsAnchorP, nullptr);

  refuseLanFree = false;
  EXPECT_EQ(commInit(COMM_INPROCESS), 0);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 1);
  Comm_p* c = openClient();
  EXPECT_EQ(exchange(c, 0x30), -1000 + RC_COMM_PEER_GONE);
  commClose(c);
}

}  // namespace
