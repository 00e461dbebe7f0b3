#include "common/com/commkvr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/mem/mempool.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/ut/fifo.h"
#include "common/vs/vsserver.h"

namespace {

constexpr char kPoint[] = "VS_TestPoint";

kvrPriv_t* priv(Comm_p* c) { return reinterpret_cast<kvrPriv_t*>(c->methodPriv); }

// Waits until the endpoint's receive queue has an entry, without taking it.
void waitForIncoming(Comm_p* c) {
  sharedSessInfo* s = priv(c)->shared;
  fifoObject* q = priv(c)->role == KVR_ROLE_OPENER ? s->toOpener : s->toAcceptor;
  ASSERT_EQ(q->fifoQgetNextWait(q, 0), 0);
  q->fifoQgetNextUnlock(q);
}

class KvrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    commMutexInit();
    commInitGlobalFuncTable();
    vsInstallKvrCalls();
    pool = rvqpCreate(4, "commkvr_test", __LINE__);
    ASSERT_GE(pool, 0);
  }
  void TearDown() override {
    commGlobalTerminate();
    commInitGlobalFuncTable();
    rvqpDestroy(pool, "commkvr_test", __LINE__);
  }
  Comm_p* endpoint(const char* name = kPoint) {
    Comm_p* c = commNewCommMethod(pool);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(commLoad(c, COMM_INPROCESS), 0);
    KvrLoadCommObjOptions(c, name);
    return c;
  }
  Comm_p* listen(const char* name = kPoint) {
    Comm_p* l = endpoint(name);
    EXPECT_EQ(commInitInbound(l, 0), 0);
    return l;
  }
  // An opened connection: the opener and the accepted endpoint.
  void connect(Comm_p* listener, Comm_p*& opener, Comm_p*& accepted) {
    opener = endpoint();
    ASSERT_EQ(commOpen(opener), 0);
    accepted = endpoint("");
    ASSERT_EQ(commAcceptInbound(listener, &accepted, 0, 0, 0), 0);
  }
  int pool = -1;
};

TEST_F(KvrTest, FirstLoadStartsTheVirtualServerAndTheEndStopsIt) {
  endpoint();
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 1);
  commGlobalTerminate();
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
}

// A program that starts the method without installing the server's calls
// gets a code at the first load and at every open, and no server; once the
// calls are installed the next first load starts one.
TEST_F(KvrTest, WithoutTheServerCallsLoadAndOpenGive126AndNoServerStarts) {
  kvrSetServerCalls(nullptr);
  Comm_p* c = commNewCommMethod(pool);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(commLoad(c, COMM_INPROCESS), RC_NOT_AVAILABLE);
  KvrLoadCommObjOptions(c, kPoint);
  EXPECT_EQ(commOpen(c), RC_NOT_AVAILABLE);
  EXPECT_EQ(commLoad(c, COMM_INPROCESS), 0);  // the hook ran once
  EXPECT_EQ(commOpen(c), RC_NOT_AVAILABLE);
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 0);
  commGlobalTerminate();
  commInitGlobalFuncTable();

  vsInstallKvrCalls();
  endpoint();
  EXPECT_EQ(DccVirtualServer::ccCheckUsedVirtualServer(), 1);
}

TEST_F(KvrTest, OpenToANameNoAcceptorMadeGivesMinusOneAndLeavesTheEndpointClosed) {
  Comm_p* l = listen("VS_Other");
  Comm_p* c = endpoint("VS_Nobody");
  EXPECT_EQ(commOpen(c), RC_COMM_NO_LISTEN_POINT);
  EXPECT_EQ(priv(c)->state, KVR_STATE_CLOSED);
  unsigned char* buf = nullptr;
  EXPECT_EQ(commRecvBuff(c, &buf), RC_COMM_NOT_OPEN);
  EXPECT_EQ(commTerminateInbound(l), 0);
  deallocateBufferPool(c);
}

TEST_F(KvrTest, BuffersPassBothWaysWithoutCopying) {
  Comm_p* l = listen();
  Comm_p *a, *b;
  connect(l, a, b);
  unsigned char* lent = nullptr;
  a->lentHolder = &lent;

  unsigned char* sent = commGetBuff(a);
  ASSERT_NE(sent, nullptr);
  memcpy(sent, "\x00\x08\x1d\xa5verb", 8);
  ASSERT_EQ(commWrite(a, sent, 8), 0);
  unsigned char* got = nullptr;
  ASSERT_EQ(commRecvBuff(b, &got), 0);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(memcmp(got, "\x00\x08\x1d\xa5verb", 8), 0);
  ASSERT_EQ(commWrite(b, got, 8), 0);
  unsigned char* back = nullptr;
  ASSERT_EQ(commRecvBuff(a, &back), 0);
  EXPECT_EQ(back, sent);
  EXPECT_EQ(lent, sent);  // the opener's session now holds it

  std::thread first([&] { EXPECT_EQ(commClose(a), 0); });
  waitForIncoming(b);
  EXPECT_EQ(commClose(b), 0);
  first.join();
  EXPECT_EQ(lent, nullptr);  // given back to the pool by the close
  // All 17 buffers are back on the pool, with the close's end mark.
  EXPECT_EQ(a->shmFreeBuffers->fifoQreturnNumEntries(a->shmFreeBuffers), 17 + 1);
  EXPECT_EQ(commTerminateInbound(l), 0);
  deallocateBufferPool(a);
}

TEST_F(KvrTest, AfterOneSideClosesTheOthersNextReadOrWriteGivesMinus72) {
  struct Case {
    bool openerCloses;
    bool readFirst;
  };
  const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  Comm_p* l = listen();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "opener closes " << c.openerCloses << ", read "
                                      << c.readFirst);
    Comm_p *a, *b;
    connect(l, a, b);
    Comm_p* closer = c.openerCloses ? a : b;
    Comm_p* other = c.openerCloses ? b : a;
    std::thread first([&] { EXPECT_EQ(commClose(closer), 0); });
    unsigned char* buf = reinterpret_cast<unsigned char*>(1);
    if (c.readFirst) {
      EXPECT_EQ(commRecvBuff(other, &buf), RC_COMM_PEER_GONE);
      EXPECT_EQ(buf, nullptr);
    } else {
      waitForIncoming(other);
      unsigned char data[8] = {};
      EXPECT_EQ(commWrite(other, data, sizeof data), RC_COMM_PEER_GONE);
    }
    EXPECT_EQ(priv(other)->state, KVR_STATE_BROKEN);
    EXPECT_EQ(commClose(other), 0);
    first.join();
    deallocateBufferPool(a);
  }
  EXPECT_EQ(commTerminateInbound(l), 0);
}

TEST_F(KvrTest, AWriteDuringTheFinalSignOffDoesNotWaitForThePeer) {
  Comm_p* l = listen();
  Comm_p *a, *b;
  connect(l, a, b);
  unsigned char* one = commGetBuff(a);
  unsigned char* two = commGetBuff(a);
  ASSERT_EQ(commWrite(a, one, 4), 0);  // the queue's one place is taken now
  a->closing = 1;
  ASSERT_EQ(commWrite(a, two, 4), 0);
  a->closing = 0;
  unsigned char* got = nullptr;
  ASSERT_EQ(commRecvBuff(b, &got), 0);
  EXPECT_EQ(got, one);
  ASSERT_EQ(commRecvBuff(b, &got), 0);
  EXPECT_EQ(got, two);
  commRetBuff(a, one);
  commRetBuff(a, two);
  std::thread first([&] { commClose(a); });
  EXPECT_EQ(commRecvBuff(b, &got), RC_COMM_PEER_GONE);
  commClose(b);
  first.join();
  EXPECT_EQ(commTerminateInbound(l), 0);
  deallocateBufferPool(a);
}

TEST_F(KvrTest, EndingTheListenPointMakesAWaitingAcceptReturn121) {
  Comm_p* l = listen();
  Comm_p* accepted = endpoint("");
  int rc = -1;
  std::thread acceptor([&] { rc = commAcceptInbound(l, &accepted, 0, 0, 0); });
  EXPECT_EQ(commTerminateInbound(l), 0);
  acceptor.join();
  EXPECT_EQ(rc, RC_FINISHED);
  EXPECT_EQ(priv(l)->state, KVR_STATE_CLOSED);
  // The name is gone with it.
  Comm_p* c = endpoint();
  EXPECT_EQ(commOpen(c), RC_COMM_NO_LISTEN_POINT);
  EXPECT_EQ(commAcceptInbound(l, &accepted, 0, 0, 0), RC_FINISHED);
  deallocateBufferPool(c);
}

TEST_F(KvrTest, AnAbortEndsBothSidesAndThePool) {
  Comm_p* l = listen();
  Comm_p *a, *b;
  connect(l, a, b);
  commAbort(a);
  unsigned char* got = nullptr;
  EXPECT_EQ(commRecvBuff(b, &got), RC_COMM_PEER_GONE);
  unsigned char data[4] = {};
  EXPECT_EQ(commWrite(a, data, 4), RC_COMM_NOT_OPEN);
  std::thread first([&] { commClose(a); });
  commClose(b);
  first.join();
  EXPECT_EQ(commTerminateInbound(l), 0);
  deallocateBufferPool(a);
}

// A client may close before the acceptor takes its connection; the
// session thread that gets it must see a broken link, not its freed queues.
TEST_F(KvrTest, AConnectionClosedBeforeItsAcceptReachesTheSessionBroken) {
  Comm_p* l = listen();
  Comm_p* a = endpoint();
  ASSERT_EQ(commOpen(a), 0);
  EXPECT_EQ(commClose(a), 0);
  Comm_p* b = endpoint("");
  ASSERT_EQ(commAcceptInbound(l, &b, 0, 0, 0), 0);
  unsigned char* got = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(commRecvBuff(b, &got), RC_COMM_NOT_OPEN);
  unsigned char data[4] = {};
  EXPECT_EQ(commWrite(b, data, 4), RC_COMM_NOT_OPEN);
  EXPECT_EQ(commClose(b), 0);
  EXPECT_EQ(commTerminateInbound(l), 0);
  deallocateBufferPool(a);
}

TEST(KvrListenListFindItem, ComparesNamesExactly) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {{"VS_LANFreeMode", "VS_LANFreeMode", 0},
                        {"VS_LANFreeMode", "VS_ObjectSetMode", 2},
                        {"VS_ObjectSetMode", "VS_LANFreeMode", 1},
                        {"VS_LANFreeMode", "vs_lanfreemode", 2},
                        {"VS_LANFree", "VS_LANFreeMode", 2}};
  for (const Case& c : cases) EXPECT_EQ(ListenListFindItem(c.a, c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
