// The LAN-free proxy's own logon: the window size toward the storage agent,
// DoLogon against a scripted storage agent on a socketpair and against the
// stand-in server playing the agent, and the policy query it rewrites.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/cu/cucommon.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuverb.h"
#include "common/mem/mempool.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/threadutil.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pscomm.h"
#include "common/ut/fifo.h"
#include "common/ut/verbcodes.h"
#include "common/vs/dccvslanfreeprotocol.h"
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

constexpr char kNode[] = "NODE1";
constexpr char kPswd[] = "SECRET1";
constexpr unsigned char kAscii = 21;

// The logon fixture with its agent session connected to the stand-in server
// playing the storage agent (named agent1, in lower case) on the server's
// data directory, where the client's node is registered with its password.
class LanFreeAgentTest : public LanFreeLogonTest {
 protected:
  static void SetUpTestSuite() {
    LanFreeLogonTest::SetUpTestSuite();
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    LanFreeLogonTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"), kNode, kPswd), 0);
    server = std::make_unique<testsupport::ServerProcess>(RVQSERVER_PATH, dir,
                                                          std::vector<std::string>{});
    ASSERT_GT(server->port(), 0) << server->log();
    // Enhanced sign-on (6) and the user-id sign-on (10), as the proxy's logon uses them.
    const std::string profile = agentDir.write(
        "profile", "name agent1\nfuncmap " + testsupport::funcMapHex({6, 10}) + "\n");
    agentProc = std::make_unique<testsupport::ServerProcess>(
        RVQSERVER_PATH, agentDir,
        std::vector<std::string>{"--agent", "--server",
                                 "127.0.0.1:" + std::to_string(server->port()), "--profile",
                                 profile, "--data", dir.file("srv")});
    ASSERT_GT(agentProc->port(), 0) << agentProc->log();
    const int fd = agentProc->connectClient();
    ASSERT_GE(fd, 0);
    close(fds[0]);
    agent->connection()->sockV4 = fd;
    client->sessSetString(VS_SESS_VERIFIER, kPswd);
  }
  void TearDown() override {
    LanFreeLogonTest::TearDown();
    agentProc.reset();
    server.reset();
  }

  testsupport::TempDir dir, agentDir;
  std::unique_ptr<testsupport::ServerProcess> server, agentProc;
};

// The agent asks for authentication; the proxy proves the node with the
// client's password, and the logon ends with the agent's listen thread up.
TEST_F(LanFreeAgentTest, LogonWithTheNodesPasswordStartsTheAgentsListenThread) {
  ASSERT_EQ(proxy->DoLogon(ProxyDestStorAgent, listenStorageAgent, agent), 0)
      << agentProc->log();
  EXPECT_EQ(proxy->listenActive(listenStorageAgent), 1);
  EXPECT_TRUE(agent->sessIsSignedOn());
  // The agent going away ends its listen thread.
  agentProc.reset();
  EXPECT_TRUE(testsupport::waitUntil([&] { return proxy->listenActive(listenStorageAgent) == 0; }));
  // The thread's share goes before the fixture frees the buffers.
  std::weak_ptr<DccVsLanFreeProtocol> last = proxy;
  proxy.reset();
  EXPECT_TRUE(testsupport::waitUntil([&] { return last.expired(); }));
}

TEST_F(LanFreeAgentTest, AWrongPasswordFailsTheLogon) {
  client->sessSetString(VS_SESS_VERIFIER, "WRONG99");
  EXPECT_EQ(proxy->DoLogon(ProxyDestStorAgent, listenStorageAgent, agent), RC_AUTH_FAILURE);
  EXPECT_EQ(proxy->listenActive(listenStorageAgent), 0);
}

// A client's PSQry for a lower-case node reaches the server as PSQryEnhanced
// naming the node and the storage agent, both upper-cased; the client's own
// verb is not forwarded.
TEST_F(LanFreeAgentTest, PolicyQueryReachesTheServerEnhancedAndUpperCased) {
  unsigned char area[141] = {};
  ASSERT_EQ(proxy->GetServerConnectionInfoFromStorageAgent(area), 0) << agentProc->log();

  int srv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, srv), 0);
  Comm_p* comm = commNewCommMethod(pool);
  ASSERT_NE(comm, nullptr);
  ASSERT_EQ(commLoad(comm, COMM_TCPIP), 0);
  comm->sockV4 = srv[0];
  auto* serverSess = new DccVirtualServerSession(comm, 0);
  serverSess->adoptFreeBufferQueue(queue, 0, nullptr);
  ASSERT_EQ(serverSess->sessInit(), 0);
  serverSess->sessSetUint8(VS_SESS_CHAR_SET, kAscii);
  // The agent session was closed by the configuration exchange; the proxy
  // still owns it and its connection.
  proxy->adoptSessions(client, serverSess, comm, agent, agent->connection());

  Bytes psqry(VS_VERB_LIMIT_LARGE, 0);
  CuBuild b{psqry.data(), VB_PSQry, cuVarOff(VB_PSQry), 0, 0};
  char node[] = "node1";
  unsigned short len = 0;
  ASSERT_EQ(cuInsertVerb(9, ENCODE_NONE, node, cuVarEnd(b), &len, 0, kAscii), 0);
  cuSetDesc(b, cuFieldOff(VB_PSQry, "node"), len);
  cuBuildFinish(b);
  ASSERT_EQ(proxy->DoPSQry(client, serverSess, psqry.data(), nullptr), 0);

  unsigned char head[12];
  ASSERT_EQ(testsupport::readWithWatchdog(srv[1], head, sizeof head), 0);
  ASSERT_EQ(cuVerbCode(head), VB_PSQryEnhanced);
  const unsigned total = cuVerbLen(head);
  ASSERT_GT(total, sizeof head);
  Bytes got(head, head + sizeof head);
  got.resize(total);
  ASSERT_EQ(testsupport::readWithWatchdog(srv[1], got.data() + sizeof head, total - sizeof head),
            0);
  EXPECT_EQ(cuGetU8(got.data(), cuFieldOff(VB_PSQryEnhanced, "version")), 1u);
  auto text = [&](const char* field) {
    unsigned char* p = nullptr;
    unsigned short n = 0;
    if (cuGetField(got.data(), cuFieldOff(VB_PSQryEnhanced, field), &p, &n) != 0)
      return std::string("<bad>");
    std::string out(n + 1u, '\0');
    if (cuExtractVerb(9, &out[0], p, n, 0, kAscii) != 0) return std::string("<bad>");
    return std::string(out.c_str());
  };
  EXPECT_EQ(text("node"), "NODE1");
  EXPECT_EQ(text("ssName"), "AGENT1");
  // Nothing else went to the server: the client's PSQry stays with the proxy.
  pollfd more{srv[1], POLLIN, 0};
  EXPECT_EQ(poll(&more, 1, 0), 0);
  close(srv[1]);
}

// The server connection's address answers, as the TCP method gives them:
// with the buffer empty the connection's own address, else the host named
// in it as a dotted address.
const char* gLocalAddress = "";
int gHostLookups = 0;
int fakeTcpValue(Comm_p*, int id, char* out) {
  struct Host {
    const char* name;
    const char* address;
  } kHosts[] = {{"backup-host", "10.1.2.3"}, {"10.0.0.7", "10.0.0.7"}};
  if (id == COMM_VALUE_LOCAL_ADDRESS) {
    snprintf(out, 65, "%s", gLocalAddress);
    return gLocalAddress[0] != '\0';
  }
  if (id != COMM_VALUE_HOST_ADDRESS) return 0;
  ++gHostLookups;
  for (const Host& h : kHosts)
    if (strcmp(out, h.name) == 0) {
      snprintf(out, 65, "%s", h.address);
      return 1;
    }
  out[0] = '\0';
  return 0;
}

// The logon fixture with a signed-on server session on a socketpair whose
// far end the test reads.
class LanFreeServerVerbTest : public LanFreeLogonTest {
 protected:
  void SetUp() override {
    LanFreeLogonTest::SetUp();
    if (HasFatalFailure()) return;
    gLocalAddress = "";
    gHostLookups = 0;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, srv), 0);
    Comm_p* comm = commNewCommMethod(pool);
    ASSERT_NE(comm, nullptr);
    ASSERT_EQ(commLoad(comm, COMM_TCPIP), 0);
    comm->sockV4 = srv[0];
    comm->getValue = fakeTcpValue;
    serverSess = new DccVirtualServerSession(comm, 0);
    serverSess->adoptFreeBufferQueue(queue, 0, nullptr);
    ASSERT_EQ(serverSess->sessInit(), 0);
    ASSERT_EQ(serverSess->sessOpen(), 0);
    serverSess->sessSetUint8(VS_SESS_CHAR_SET, kAscii);
    proxy->adoptSessions(client, serverSess, comm, agent, agent->connection());
  }
  void TearDown() override {
    LanFreeLogonTest::TearDown();
    if (srv[1] >= 0) close(srv[1]);
  }
  // A short client verb of code with the given text fields (kind 9 unless
  // said) and 32-bit fields, in a buffer as large as the session's.
  Bytes build(unsigned code, std::vector<std::pair<const char*, std::string>> texts,
              std::vector<std::pair<const char*, unsigned>> numbers = {}) {
    Bytes v(VS_VERB_LIMIT_LARGE, 0);
    CuBuild b{v.data(), code, cuVarOff(code), 0, 0};
    for (auto& [field, value] : numbers) cuPutU32(b, cuFieldOff(code, field), value);
    for (auto& [field, value] : texts) {
      std::string t = value;
      unsigned short n = 0;
      EXPECT_EQ(cuInsertVerb(9, ENCODE_NONE, &t[0], cuVarEnd(b), &n, 0, kAscii), 0);
      cuSetDesc(b, cuFieldOff(code, field), n);
    }
    v.resize(cuBuildFinish(b));
    v.resize(VS_VERB_LIMIT_LARGE);
    return v;
  }
  // The next verb that reached the server, whole.
  Bytes serverGets() {
    unsigned char head[4];
    if (testsupport::readWithWatchdog(srv[1], head, sizeof head) != 0) return {};
    Bytes v(head, head + 4);
    v.resize(cuVerbLen(head));
    if (v.size() > 4 && testsupport::readWithWatchdog(srv[1], v.data() + 4, v.size() - 4) != 0)
      return {};
    return v;
  }
  bool serverHasMore() {
    pollfd more{srv[1], POLLIN, 0};
    return poll(&more, 1, 0) != 0;
  }
  static std::string text(Bytes& v, const char* field) {
    unsigned char* p = nullptr;
    unsigned short n = 0;
    if (cuGetField(v.data(), cuFieldOff(cuVerbCode(v.data()), field), &p, &n) != 0)
      return "<bad>";
    std::string out(n + 1u, '\0');
    if (cuExtractVerb(9, &out[0], p, n, 0, kAscii) != 0) return "<bad>";
    return out.c_str();
  }

  int srv[2] = {-1, -1};
  DccVirtualServerSession* serverSess = nullptr;
};

// The server learns the proxy's own address of the server connection; the
// client's address stays behind unreferenced. Without a local address the
// client's verb goes unchanged.
TEST_F(LanFreeServerVerbTest, SignOnEnhanced2CarriesTheProxysAddress) {
  struct Case {
    const char* local;
    const char* wantAddr;
  } kCases[] = {{"192.168.40.17", "192.168.40.17"}, {"", "10.9.9.9"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.local);
    gLocalAddress = c.local;
    Bytes in = build(VB_SignOnEnhanced2, {{"userid", "alice"},
                                         {"tcpipName", "clienthost"},
                                         {"tcpipAddr", "10.9.9.9"}});
    const Bytes original(in.begin(), in.begin() + cuVerbLen(in.data()));
    ASSERT_EQ(proxy->DoSignOnEnhanced2(client, serverSess, in.data(), nullptr), 0);
    Bytes got = serverGets();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.size(), original.size() + strlen(c.local));
    EXPECT_EQ(cuVerbCode(got.data()), VB_SignOnEnhanced2);
    EXPECT_EQ(got[3], 0xA5);
    EXPECT_EQ(text(got, "tcpipAddr"), c.wantAddr);
    EXPECT_EQ(text(got, "tcpipName"), "clienthost");
    EXPECT_EQ(text(got, "userid"), "alice");
    if (c.local[0] != '\0') {
      // The client's bytes are kept; only the descriptor and the header moved.
      const unsigned oAddr = cuFieldOff(VB_SignOnEnhanced2, "tcpipAddr");
      EXPECT_TRUE(std::equal(original.begin() + 4, original.begin() + oAddr, got.begin() + 4));
      EXPECT_TRUE(std::equal(original.begin() + oAddr + 4, original.end(),
                             got.begin() + oAddr + 4));
    } else {
      EXPECT_EQ(got, original);
    }
    EXPECT_STREQ(client->sessGetString(VS_SESS_USER_ID), "alice");
    EXPECT_FALSE(serverHasMore());
  }
}

// A schedule query naming a host reaches the server as a new verb with the
// host's numeric address; a host that does not resolve, one too long to
// convert, an empty host and other address types pass unchanged.
TEST_F(LanFreeServerVerbTest, ScheduleQueryHostBecomesNumeric) {
  const std::string longHost(80, 'h');
  struct Case {
    const char* what;
    unsigned addressType;
    std::string host;
    const char* wantHost;  // null: the client's verb unchanged
    int lookups;
  } kCases[] = {
      {"host name", 1, "backup-host", "10.1.2.3", 1},
      {"numeric address", 1, "10.0.0.7", "10.0.0.7", 1},
      {"unknown host", 1, "no-such-host", nullptr, 1},
      {"host longer than an address text", 1, longHost, nullptr, 0},
      {"empty host", 1, "", nullptr, 0},
      {"other address type", 2, "backup-host", nullptr, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    gHostLookups = 0;
    Bytes in = build(VB_CSQryPending,
                     {{"nodeName", "NODE1"}, {"hlAddress", c.host}, {"llAddress", "1501"}},
                     {{"addressType", c.addressType}});
    const Bytes original(in.begin(), in.begin() + cuVerbLen(in.data()));
    ASSERT_EQ(proxy->DoCSQryPending(client, serverSess, in.data(), nullptr), 0);
    Bytes got = serverGets();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(gHostLookups, c.lookups);
    if (c.wantHost == nullptr) {
      EXPECT_EQ(got, original);
    } else {
      EXPECT_EQ(cuVerbCode(got.data()), VB_CSQryPending);
      EXPECT_EQ(cuGetU32(got.data(), cuFieldOff(VB_CSQryPending, "addressType")), 1u);
      EXPECT_EQ(text(got, "hlAddress"), c.wantHost);
      EXPECT_EQ(text(got, "llAddress"), "1501");
      EXPECT_EQ(text(got, "nodeName"), "NODE1");
    }
    EXPECT_FALSE(serverHasMore());
  }
}

}  // namespace
