// The LAN-free proxy's own logon: the window size toward the storage agent,
// and DoLogon against a scripted storage agent on a socketpair.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/cu/cucommon.h"
#include "common/mem/mempool.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/ut/fifo.h"
#include "common/vs/DccVsLanFreeProtocol.h"
#include "common/vs/vssess.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(SetAgentWindowSize, OnlyTheDefaultGrows) {
  struct Case {
    int in, want;
  } kCases[] = {{64512, 65536}, {65536, 65536}, {32768, 32768}, {64511, 64511}, {0, 0}};
  for (const Case& c : kCases) EXPECT_EQ(setAgentWindowSize(c.in), c.want) << c.in;
}

// A short verb of code with len bytes, the rest zero.
Bytes shortVerb(unsigned char code, unsigned len) {
  Bytes v(len, 0);
  v[0] = static_cast<unsigned char>(len >> 8);
  v[1] = static_cast<unsigned char>(len);
  v[2] = code;
  v[3] = 0xA5;
  return v;
}

// The storage agent's side of a logon: answers Identify, then the sign-on
// pair with SignOnEResp, SignOnResp (authentication as given) and
// AuthResultEx (the node's and the user's result codes); records the code
// of every verb it gets until the proxy closes.
struct ScriptedAgent {
  unsigned char authentication = 0;
  unsigned char resultNode = 1;
  unsigned char resultUser = 1;
  std::vector<unsigned> got;

  void run(int fd) {
    for (int i = 0; i < 64; ++i) {
      unsigned char head[4];
      if (!testsupport::readAll(fd, head, sizeof head)) return;
      const unsigned len = head[0] << 8 | head[1];
      Bytes rest(len > 4 ? len - 4 : 0);
      if (!rest.empty() && !testsupport::readAll(fd, rest.data(), rest.size())) return;
      got.push_back(head[2]);
      if (head[2] == 0x1d) {  // Identify
        Bytes r = shortVerb(0x1e, 45);
        r[4] = 1;
        r[5] = 21;  // ASCII
        send(fd, r);
      } else if (head[2] == 0x1b) {  // SignOnEnhanced ends the sign-on pair
        Bytes e = shortVerb(0x1f, 29);
        e[4] = 1;
        send(fd, e);
        Bytes s = shortVerb(0x1c, 18);
        s[8] = 1;
        s[15] = authentication;
        send(fd, s);
        if (authentication == 0) sendResult(fd);
      }
    }
  }
  void sendResult(int fd) {
    Bytes a = shortVerb(0x3b, 44);
    a[18] = resultNode;
    a[19] = resultUser;
    send(fd, a);
  }
  static void send(int fd, const Bytes& v) { testsupport::writeAll(fd, v.data(), v.size()); }
};

class LanFreeLogonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    script = ScriptedAgent{};
    commMutexInit();
    commInitGlobalFuncTable();
    ASSERT_EQ(commSetMethodEntries(COMM_TCPIP, &testsupport::sockPairEntries()), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    pool = rvqpCreate(4, "lanfree_logon_test", __LINE__);
    ASSERT_GE(pool, 0);
    queue = newfifoObject();
    ASSERT_NE(queue, nullptr);
    for (auto& b : buffers) {
      b.resize(VS_VERB_LIMIT_LARGE + 16);
      queue->fifoQinsert(queue, b.data());
    }
    client = new DccVirtualServerSession(nullptr, 0);
    client->adoptFreeBufferQueue(queue, 0, nullptr);
    client->sessSetString(VS_SESS_NODE_NAME, "NODE1");
    client->sessSetString(VS_SESS_PLATFORM, "Linux");
    client->sessSetUint8(VS_SESS_ID_TYPE, 2);
    client->sessSetUint8(VS_SESS_SESSION_TYPE, 4);
    Comm_p* comm = commNewCommMethod(pool);
    ASSERT_NE(comm, nullptr);
    ASSERT_EQ(commLoad(comm, COMM_TCPIP), 0);
    comm->sockV4 = fds[0];
    agent = new DccVirtualServerSession(comm, 0);
    agent->adoptFreeBufferQueue(queue, 0, nullptr);
    ASSERT_EQ(agent->sessInit(), 0);
    proxy = std::make_shared<DccVsLanFreeProtocol>();
    proxy->adoptSessions(client, nullptr, nullptr, agent, comm);
  }
  void TearDown() override {
    proxy.reset();  // closes the agent's end
    if (peer.joinable()) peer.join();
    delete client;
    if (fds[1] >= 0) close(fds[1]);
    if (queue != nullptr) deletefifoObject(queue);
    if (pool >= 0) rvqpDestroy(pool, "lanfree_logon_test", __LINE__);
    commSetMethodEntries(COMM_TCPIP, nullptr);
    commInitGlobalFuncTable();
  }
  void startAgent() {
    peer = std::thread([this] { script.run(fds[1]); });
  }

  int fds[2] = {-1, -1};
  int pool = -1;
  fifoObject* queue = nullptr;
  Bytes buffers[4];
  DccVirtualServerSession* client = nullptr;
  DccVirtualServerSession* agent = nullptr;
  std::shared_ptr<DccVsLanFreeProtocol> proxy;
  ScriptedAgent script;
  std::thread peer;
};

// A peer that asks for no authentication gets no SignOnAuthEx; its verdict
// in AuthResultEx still decides the logon.
TEST_F(LanFreeLogonTest, RefusedNodeLogonFailsWithoutAuthentication) {
  struct Case {
    unsigned char resultNode;
    const char* what;
  } kCases[] = {{4, "node locked"}, {3, "password expired"}, {2, "refused"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    script.authentication = 0;
    script.resultNode = c.resultNode;
    startAgent();
    EXPECT_EQ(proxy->DoLogon(ProxyDestStorAgent, listenStorageAgent, agent), RC_AUTH_FAILURE);
    EXPECT_EQ(proxy->listenActive(listenStorageAgent), 0);
    proxy.reset();
    peer.join();
    const std::vector<unsigned> want = {0x1d, 0x1a, 0x1b};  // Identify, SignOn, SignOnEnhanced
    EXPECT_EQ(script.got, want);
  }
}

// The client's GetClientInfoResp carrying options whole.
Bytes clientInfoResp(const lanFreeOptions& o) {
  const unsigned var = 37, len = var + sizeof o;
  Bytes v(len, 0);
  v[2] = 8;
  v[3] = 0xA5;
  v[5] = 0x01;
  v[7] = 0x03;  // 0x10003
  v[8] = static_cast<unsigned char>(len >> 24);
  v[9] = static_cast<unsigned char>(len >> 16);
  v[10] = static_cast<unsigned char>(len >> 8);
  v[11] = static_cast<unsigned char>(len);
  v[12] = 0;
  v[19] = static_cast<unsigned char>(sizeof o >> 8);  // lanFreeOptionsStruct at 0
  v[20] = static_cast<unsigned char>(sizeof o);
  memcpy(v.data() + var, &o, sizeof o);
  return v;
}

int noClose(Comm_p*) { return 0; }

// The window size toward the agent grows from the default while the server
// connection keeps the client's; an agent method the platform cannot load
// (the named pipe, an unknown number) ends the agent connection with 156.
TEST_F(LanFreeLogonTest, OutboundConnectionsTakeTheClientsLanFreeOptions) {
  commMethodTable_t entries = testsupport::sockPairEntries();
  entries.close = noClose;  // the connections made here own no socket
  ASSERT_EQ(commSetMethodEntries(COMM_TCPIP, &entries), 0);
  struct Case {
    unsigned method;
    int want;
  } kCases[] = {{COMM_TCPIP, 0}, {COMM_NAMEDPIPE, RC_UNKNOWN_COMM_METHOD}, {9, RC_UNKNOWN_COMM_METHOD}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method);
    auto fresh = std::make_shared<DccVsLanFreeProtocol>();
    fresh->adoptSessions(client, nullptr, nullptr, nullptr, nullptr);
    lanFreeOptions o{};
    o.lanFreeCommMethod = c.method;
    o.commMethod = COMM_TCPIP;
    o.tcpWindowSize = 64512;
    o.lanFreeTcpPort = 1501;
    Bytes verb = clientInfoResp(o);
    ASSERT_EQ(fresh->DoGetClientInfoResp(client, nullptr, verb.data(), nullptr), 0);
    EXPECT_EQ(fresh->CreateSessionToStorageAgent(), c.want);
    if (c.want != 0) continue;
    auto* agentInfo =
        reinterpret_cast<tcpCommInfo_t*>(fresh->agentSession()->connection()->info);
    EXPECT_EQ(agentInfo->windowSize, 65536);
    EXPECT_EQ(agentInfo->serverPort, 1501);
    ASSERT_EQ(fresh->CreateSessionToServer(), 0);
    auto* serverInfo =
        reinterpret_cast<tcpCommInfo_t*>(fresh->serverSession()->connection()->info);
    EXPECT_EQ(serverInfo->windowSize, 64512);
  }
}

}  // namespace
