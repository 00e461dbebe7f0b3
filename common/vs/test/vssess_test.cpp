#include "common/vs/vssess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/com/commkvr.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/ut/fifo.h"
#include "common/vs/vsserver.h"

namespace {

constexpr char kPoint[] = "VS_SessTest";

kvrPriv_t* priv(Comm_p* c) { return reinterpret_cast<kvrPriv_t*>(c->methodPriv); }
int poolCount(fifoObject* q) { return q->fifoQreturnNumEntries(q); }

// An in-process connection whose accepted end the session under test serves.
class VsSessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    vsInstallKvrCalls();
    commMutexInit();
    commInitGlobalFuncTable();
    pool = rvqpCreate(4, "vssess_test", __LINE__);
    ASSERT_GE(pool, 0);
    listener = endpoint(kPoint);
    ASSERT_EQ(commInitInbound(listener, 0), 0);
    client = endpoint(kPoint);
    ASSERT_EQ(commOpen(client), 0);
    accepted = endpoint("");
    ASSERT_EQ(commAcceptInbound(listener, &accepted, 0, 0, 0), 0);
    sess = new DccVirtualServerSession(accepted, 0);
    ASSERT_EQ(sess->constructionFailed(), 0);
    freeQ = client->shmFreeBuffers;
  }
  void TearDown() override {
    delete sess;
    // The client closes first and waits for this end's close.
    std::thread first([&] { commClose(client); });
    commClose(accepted);
    first.join();
    commTerminateInbound(listener);
    deallocateBufferPool(client);
    commGlobalTerminate();
    commInitGlobalFuncTable();
    rvqpDestroy(pool, "vssess_test", __LINE__);
  }
  Comm_p* endpoint(const char* name) {
    Comm_p* c = commNewCommMethod(pool);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(commLoad(c, COMM_INPROCESS), 0);
    KvrLoadCommObjOptions(c, name);
    return c;
  }
  // A client buffer holding a short verb of that code.
  unsigned char* clientVerb(unsigned char code, unsigned char magic = 0xA5) {
    unsigned char* b = commGetBuff(client);
    EXPECT_NE(b, nullptr);
    const unsigned char v[8] = {0x00, 0x08, code, magic, 'd', 'a', 't', 'a'};
    memcpy(b, v, sizeof v);
    return b;
  }
  void open() {
    ASSERT_EQ(sess->sessInit(), 0);
    ASSERT_EQ(sess->sessSetOpenState(), 0);
  }
  int pool = -1;
  Comm_p* listener = nullptr;
  Comm_p* client = nullptr;
  Comm_p* accepted = nullptr;
  DccVirtualServerSession* sess = nullptr;
  fifoObject* freeQ = nullptr;
};

TEST_F(VsSessTest, StateEventsFollowTheTable) {
  enum Start { Uninit, Init, Opened, TransErr };
  enum Op { DoInit, DoTerm, DoClose, DoAbort, DoRecv0 };
  struct Case {
    Start start;
    Op op;
    int wantRc;
    sessStateType want;
  };
  const Case kCases[] = {
      {Uninit, DoInit, 0, sInit},          {Init, DoInit, 136, sTRANSERR},
      {TransErr, DoInit, 0, sInit},        {Init, DoTerm, 0, sUninit},
      {Opened, DoTerm, 136, sTRANSERR},    {Uninit, DoClose, 0, sUninit},
      {Init, DoClose, 0, sInit},           {TransErr, DoClose, 136, sTRANSERR},
      {TransErr, DoAbort, 136, sTRANSERR}, {Uninit, DoRecv0, 136, sTRANSERR},
      {Opened, DoRecv0, 0, sOpened},
  };
  for (const Case& c : kCases) {
    DccVirtualServerSession s(accepted, 0);
    if (c.start != Uninit) {
      ASSERT_EQ(s.sessInit(), 0);
    }
    if (c.start == Opened) s.sessSetOpenState();
    if (c.start == TransErr) {
      ASSERT_EQ(s.sessInit(), 136);
    }
    int rc = -99;
    switch (c.op) {
      case DoInit: rc = s.sessInit(); break;
      case DoTerm: rc = s.sessTerm(); break;
      case DoClose: rc = s.sessClose(); break;
      case DoAbort: rc = s.sessAbort(); break;
      case DoRecv0: rc = s.sessRecv(nullptr, 0); break;
    }
    EXPECT_EQ(rc, c.wantRc) << c.start << "/" << c.op;
    EXPECT_EQ(s.state(), c.want) << c.start << "/" << c.op;
    EXPECT_EQ(s.isBroken(), 0) << c.start << "/" << c.op;
  }
  // None of these closes or aborts the connection.
  EXPECT_EQ(priv(accepted)->state, KVR_STATE_OPEN);
}

TEST_F(VsSessTest, ASentBufferPassesToThePeerUntilItIsGivenBack) {
  open();
  ASSERT_EQ(sess->hasInProcessLink(), 1);
  const int full = poolCount(freeQ);

  unsigned char* request = clientVerb(0x1d);
  ASSERT_EQ(commWrite(client, request, 8), 0);
  unsigned char* verb = nullptr;
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  EXPECT_EQ(verb, request);  // the client's buffer itself, now this end's
  EXPECT_EQ(sess->currentRecvBuffer(), request);
  EXPECT_EQ(poolCount(freeQ), full - 1);

  // The reply goes out in the same buffer: it is the client's again.
  verb[2] = 0x1e;
  ASSERT_EQ(sess->sessSendVerb(verb), 0);
  EXPECT_EQ(sess->currentRecvBuffer(), nullptr);
  unsigned char* reply = nullptr;
  ASSERT_EQ(commRecvBuff(client, &reply), 0);
  EXPECT_EQ(reply, request);
  EXPECT_EQ(reply[2], 0x1e);
  EXPECT_EQ(poolCount(freeQ), full - 1);
  commRetBuff(client, reply);
  EXPECT_EQ(poolCount(freeQ), full);

  // A buffer this end takes from the pool passes to the client with the send.
  unsigned char* own = sess->getSessionBuffer();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(poolCount(freeQ), full - 1);
  memcpy(own, "\x00\x04\x1f\xa5", 4);
  ASSERT_EQ(sess->sessSend(own, 4), 0);
  ASSERT_EQ(commRecvBuff(client, &reply), 0);
  EXPECT_EQ(reply, own);
  EXPECT_EQ(poolCount(freeQ), full - 1);
  commRetBuff(client, reply);

  // The next receive gives back the buffer still held.
  ASSERT_EQ(commWrite(client, clientVerb(0x20), 8), 0);
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  EXPECT_EQ(poolCount(freeQ), full - 1);
  unsigned char* second = clientVerb(0x21);
  ASSERT_EQ(commWrite(client, second, 8), 0);
  ASSERT_EQ(sess->sessRecvVerb(&verb), 0);
  EXPECT_EQ(verb, second);
  EXPECT_EQ(poolCount(freeQ), full - 1);
  sess->returnSessionBuffer(verb);
  EXPECT_EQ(sess->currentRecvBuffer(), nullptr);
  EXPECT_EQ(poolCount(freeQ), full);
}

TEST_F(VsSessTest, ABadMagicByteGives136AndTheBufferStaysCurrent) {
  open();
  unsigned char* request = clientVerb(0x1d, 0x5a);
  ASSERT_EQ(commWrite(client, request, 8), 0);
  unsigned char* verb = nullptr;
  EXPECT_EQ(sess->sessRecvVerb(&verb), 136);
  EXPECT_EQ(sess->currentRecvBuffer(), request);
}

TEST_F(VsSessTest, AfterTheClientGoesDataOperationsFailWithoutTheConnection) {
  open();
  commAbort(client);
  unsigned char* verb = nullptr;
  EXPECT_EQ(sess->sessRecvVerb(&verb), RC_COMM_PEER_GONE);
  EXPECT_EQ(sess->isBroken(), 1);
  EXPECT_EQ(sess->sessGetData(&verb), -1);
  EXPECT_EQ(sess->sessFlush(), -1);
}

// A method without an in-process link whose reads come from a script.
std::string scriptBytes;
size_t scriptPos = 0;
int scriptRead(Comm_p*, unsigned char* buf, unsigned length) {
  if (scriptBytes.size() - scriptPos < length) return -1;
  memcpy(buf, scriptBytes.data() + scriptPos, length);
  scriptPos += length;
  return 0;
}

TEST(VsSessPiecewise, DeclaredLengthsAreCheckedAgainstHeaderAndLimit) {
  const int pool = rvqpCreate(4, "vssess_test", __LINE__);
  ASSERT_GE(pool, 0);
  Comm_p* comm = commNewCommMethod(pool);
  ASSERT_NE(comm, nullptr);
  comm->methods.read = scriptRead;
  fifoObject* q = newfifoObject();
  ASSERT_NE(q, nullptr);
  std::vector<unsigned char> buf(VS_VERB_LIMIT_LARGE + 16);
  q->fifoQinsert(q, buf.data());

  // An extended header of code and total length; ExtData has no fixed fields.
  auto ext = [](unsigned len, unsigned code = 0x100) {
    std::string s("\x00\x00\x08\xa5", 4);
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((code >> (8 * i)) & 0xff));
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((len >> (8 * i)) & 0xff));
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool large;
    int want;
  };
  const Case kCases[] = {
      {"whole short verb", std::string("\x00\x06\x1d\xa5xy", 6), false, 0},
      {"short header only", std::string("\x00\x04\x1d\xa5", 4), false, 0},
      {"short length below header",
       std::string("\x00\x02\x1d\xa5"
                   "rest",
                   8),
       false, 136},
      {"short length 0",
       std::string("\x00\x00\x1d\xa5"
                   "rest",
                   8),
       false, 136},
      {"extended header only", ext(12), false, 0},
      {"extended length below header", ext(8) + "rest", false, 136},
      {"extended over 32 KiB", ext(32769), false, 136},
      {"extended over 1 MiB", ext(0x100001), true, 136},
      {"bad magic", std::string("\x00\x06\x1d\x00xy", 6), false, 136},
      // A verb cut inside its fixed fields would be read from the buffer's
      // earlier content.
      {"EndTxn without vote and reason", std::string("\x00\x04\x13\xa5", 4), false, 136},
      {"EndTxn whole", std::string("\x00\x06\x13\xa5\x02\x09", 6), false, 0},
      {"ProxyNodeOpResp cut in its fields", ext(41, 0x31200) + std::string(29, 'x'), false, 136},
  };
  for (const Case& c : kCases) {
    DccVirtualServerSession s(comm, 0);
    ASSERT_EQ(s.hasInProcessLink(), 0);
    s.adoptFreeBufferQueue(q, 0, nullptr);
    s.sessSetBool(VS_SESS_LARGE_BUFFERS, c.large);
    s.sessInit();
    s.sessSetOpenState();
    scriptBytes = c.bytes;
    scriptPos = 0;
    unsigned char* verb = nullptr;
    EXPECT_EQ(s.sessRecvVerb(&verb), c.want) << c.what;
    EXPECT_EQ(verb, buf.data()) << c.what;
    if (c.want == 0) {
      EXPECT_EQ(scriptPos, c.bytes.size()) << c.what;
      EXPECT_EQ(memcmp(verb, c.bytes.data(), c.bytes.size()), 0) << c.what;
    }
    s.returnSessionBuffer(verb);
    ASSERT_EQ(q->fifoQreturnNumEntries(q), 1) << c.what;
  }
  deletefifoObject(q);
  rvqpDestroy(pool, "vssess_test", __LINE__);
}

TEST(VsSessAttributes, CapabilityMapAndFuncMapTests) {
  DccVirtualServerSession s(nullptr, 0);
  const unsigned char want[16] = {0xF7, 0x68, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  EXPECT_EQ(memcmp(s.serverCapabilityMap(), want, sizeof want), 0);

  unsigned char map[16] = {};
  map[15] = 0x02;  // bit 126
  s.sessSetFuncMap(VS_SESS_SERVER_FUNCMAP, map);
  EXPECT_EQ(s.sessTestFuncMap(VS_SESS_SERVER_FUNCMAP, 126), 1);
  EXPECT_EQ(s.sessTestFuncMap(VS_SESS_SERVER_FUNCMAP, 127), 0);
  EXPECT_EQ(s.sessTestFuncMap(VS_SESS_CLIENT_FUNCMAP, 126), 0);
  EXPECT_EQ(s.sessTestFuncMap(VS_SESS_NODE_NAME, 126), 0);
  EXPECT_EQ(s.sessTestFuncMap(VS_SESS_SERVER_FUNCMAP, 128), 0);
}

TEST(VsSessAttributes, NodeNameReadsTheProxyNodeWhileItIsUsed) {
  DccVirtualServerSession s(nullptr, 0);
  s.sessSetString(VS_SESS_NODE_NAME, "NODEA");
  EXPECT_FALSE(s.sessGetBool(VS_SESS_PROXY_NODE_SET));
  s.sessSetString(VS_SESS_PROXY_NODE_NAME, "TARGET");
  EXPECT_TRUE(s.sessGetBool(VS_SESS_PROXY_NODE_SET));
  EXPECT_STREQ(s.sessGetString(VS_SESS_NODE_NAME), "NODEA");
  s.sessSetBool(VS_SESS_USE_PROXY_NODE, true);
  EXPECT_STREQ(s.sessGetString(VS_SESS_NODE_NAME), "TARGET");
}

TEST(VsSessAttributes, EachTypedOperationRefusesIdsOfAnotherType) {
  DccVirtualServerSession s(nullptr, 0);
  EXPECT_DEATH(s.sessSetString(VS_SESS_SESSION_TYPE, "x"), "");
  EXPECT_DEATH(s.sessGetUint8(VS_SESS_NODE_NAME), "");
  EXPECT_DEATH(s.sessSetPointer(VS_SESS_LARGE_BUFFERS, nullptr), "");
}

TEST(VsSessAttributes, TheFilterListIsFreedWithItsRawForms) {
  DccVirtualServerSession s(nullptr, 0);
  filterItem_t* head = nullptr;
  for (const char* pat : {"/a/*", "/b/*"}) {
    auto* item = static_cast<filterItem_t*>(rvqCalloc(1, sizeof(filterItem_t), "t", __LINE__));
    item->rawForm = static_cast<char*>(rvqMalloc(strlen(pat) + 1, "t", __LINE__));
    strcpy(item->rawForm, pat);
    item->next = head;
    head = item;
  }
  s.sessSetPointer(VS_SESS_FILTER_LIST, head);
  s.sessCleanFilterList();
  EXPECT_EQ(s.sessGetPointer(VS_SESS_FILTER_LIST), nullptr);
}

}  // namespace
