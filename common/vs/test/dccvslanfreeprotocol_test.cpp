/*
 * Runs a DccVsLanFreeProtocol proxy and checks which destination, server or storage agent, a
 * client's verbs reach, and which answers come back. The first fixture joins the proxy to an
 * in-process client connection and to two socketpairs, whose far ends are read by Peer threads. A
 * test there calls connect(), then usually runLoop(), sends verbs, and ends with signOffAndEnd(),
 * after which the recorded codes are final. The second fixture starts real server processes for
 * both roles on one data directory, backs up a file through the proxy and looks for it over a
 * direct session.
 */
#include "common/vs/dccvslanfreeprotocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/com/commkvr.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cucommon.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/policyfake.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/ut/verbcodes.h"
#include "common/vs/dccanchorvs.h"
#include "common/vs/vsserver.h"
#include "common/vs/vssess.h"

namespace {

using testsupport::Bytes;

constexpr char kPoint[] = "VS_LanFreeTest";
constexpr unsigned kLanFreeClass = 1;  // its backup copy group is LAN-free
constexpr unsigned kLanClass = 2;

// Stores the low width bytes of v, most significant first, so setBE(p, 1004, 2) writes 03 EC.
// Higher bytes of a value too big for the field are dropped.
void setBE(unsigned char* p, unsigned long long v, int width) {
  for (int i = width - 1; i >= 0; --i) *p++ = static_cast<unsigned char>(v >> (8 * i));
}
// The inverse of setBE(). A width up to 8 fits the result; beyond that the first bytes would be
// shifted out.
unsigned long long getBE(const unsigned char* p, int width) {
  unsigned long long v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// A verb of that code and total length, fixed part zeroed.
Bytes verb(unsigned code, unsigned length = 0) {
  // A code above 0xff does not fit the one-byte code field. Such a verb has a marker in byte 2,
  // its code in bytes 4 to 7 and its length in bytes 8 to 11, whereas a short verb keeps its
  // length in bytes 0 and 1. A length passed in must therefore cover the header: 4 bytes for a
  // short verb, 12 for an extended one.
  const bool extended = code > 0xff;
  if (length == 0) length = cuVarOff(code);
  Bytes v(length, 0);
  if (extended) {
    v[2] = CU_EXTENDED_CODE_BYTE;
    setBE(&v[4], code, 4);
    setBE(&v[8], length, 4);
  } else {
    setBE(&v[0], length, 2);
    v[2] = static_cast<unsigned char>(code);
  }
  v[3] = CU_VERB_MAGIC;
  return v;
}
// The class number is the one field filled in, and it is what the tests use to steer a
// transaction: kLanFreeClass towards the agent, kLanClass towards the server.
Bytes backIns(unsigned mc) {
  Bytes v = verb(VB_BackIns);
  setBE(&v[cuFieldOff(VB_BackIns, "mgmtClass")], mc, 4);
  return v;
}

// One peer of the proxy at the far end of a socketpair: records the codes of
// what it receives and answers the sign-off verbs as a server does.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  // Blocks until run() has ended, which takes a failed read on fd_, so the other end must be
  // closed or the socket shut down first. The descriptor itself is not closed here; it belongs to
  // the fixture.
  ~Peer() { join(); }
  void start() { thread_ = std::thread([this] { run(); }); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Returns a copy made under the lock, because run() may still be appending on its own thread.
  std::vector<unsigned> codes() {
    std::lock_guard<std::mutex> g(m_);
    return codes_;
  }
  bool send(const Bytes& v) { return testsupport::writeAll(fd_, v.data(), v.size()); }
  // Waits until n verbs arrived (bounded by the watchdog of the test run).
  void waitFor(size_t n) {
    std::unique_lock<std::mutex> g(m_);
    // Testing ended_ as well lets the wait finish when the connection goes away early; the test
    // then fails on its comparison of codes instead of hanging.
    cv_.wait(g, [&] { return codes_.size() >= n || ended_; });
  }

 private:
  void run() {
    for (;;) {
      unsigned char hdr[12];
      // Four bytes are read first because a verb may be no longer than that, such as the BeginTxn
      // the tests send. Asking for 12 at once would block, or swallow the start of the next verb.
      if (!testsupport::readAll(fd_, hdr, 4)) break;
      unsigned code = hdr[2], length = static_cast<unsigned>(getBE(hdr, 2)), got = 4;
      if (hdr[2] == CU_EXTENDED_CODE_BYTE) {
        if (!testsupport::readAll(fd_, hdr + 4, 8)) break;
        code = static_cast<unsigned>(getBE(hdr + 4, 4));
        length = static_cast<unsigned>(getBE(hdr + 8, 4));
        got = 12;
      }
      // The comparison comes before the subtraction because both values are unsigned: a length
      // below the header size would otherwise wrap to a huge buffer.
      std::vector<unsigned char> rest(length > got ? length - got : 0);
      if (!rest.empty() && !testsupport::readAll(fd_, rest.data(), rest.size())) break;
      {
        std::lock_guard<std::mutex> g(m_);
        // The code is recorded before any answer goes out, so whoever sees the effect of the
        // answer also finds the code in codes().
        codes_.push_back(code);
      }
      cv_.notify_all();
      if (code == VB_SignOffEnhanced) send(verb(VB_SignOffEnhanced));
      if (code == VB_Ping) send(verb(VB_Ping));
    }
    // ended_ changes under the mutex so that a waiter which has just tested it, but does not sleep
    // yet, cannot miss the notification.
    std::lock_guard<std::mutex> g(m_);
    ended_ = true;
    cv_.notify_all();
  }
  int fd_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<unsigned> codes_;
  bool ended_ = false;
};

// A proxy between an in-process client connection and two socketpair
// peers, with the virtual server's policy holding one LAN-free class.
class LanFreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  // The steps build on each other: the pool supplies the Comm_p objects, the listener must be up
  // before the client opens, and the policy can be fetched only once the in-process connection
  // exists. One test also calls TearDown() and SetUp() itself, so this has to work repeatedly on
  // the same fixture object.
  void SetUp() override {
    vsInstallKvrCalls();
    commMutexInit();
    commInitGlobalFuncTable();
    // Entry 1 now leads to the socketpair method, which is why outbound() can load method 1 and
    // simply plant a descriptor in the connection.
    ASSERT_EQ(commSetMethodEntries(1, &testsupport::sockPairEntries()), 0);
    pool = rvqpCreate(4, "lanfree_test", __LINE__);
    ASSERT_GE(pool, 0);
    listener = inProcess(kPoint);
    ASSERT_EQ(commInitInbound(listener, 0), 0);
    client = inProcess(kPoint);
    ASSERT_EQ(commOpen(client), 0);
    accepted = inProcess("");
    ASSERT_EQ(commAcceptInbound(listener, &accepted, 0, 0, 0), 0);
    clientSess = new DccVirtualServerSession(accepted, 0);
    ASSERT_EQ(clientSess->sessInit(), 0);
    ASSERT_EQ(clientSess->sessSetOpenState(), 0);
    clientSess->sessSetUint8(VS_SESS_SESSION_TYPE, 4);

    // The in-process method started the virtual server and its policy object.
    ASSERT_NE(GvsAnchorP, nullptr);
    policy = static_cast<policyObject_t*>(GvsAnchorP->get(VS_ANCHOR_POLICY));
    ASSERT_NE(policy, nullptr);
    // The first class has a backup copy group spelled out with PS_CG_FLAG_4120 set to 1; the
    // second takes its group from psBcg(). The routing tests rest on this difference.
    Bytes set = testsupport::psCat(
        {testsupport::psHeader("LAN"),
         testsupport::psClass("LANFREE", kLanFreeClass,
                              {testsupport::psNested(
                                  PS_BCG, {testsupport::psText(PS_CG_NAME, "STANDARD"),
                                           testsupport::psNum(PS_CG_NUM, 11, 4),
                                           testsupport::psText(PS_CG_DEST, "TAPEPOOL"),
                                           testsupport::psNum(PS_CG_FLAG_4120, 1, 1)})}),
         testsupport::psClass("LAN", kLanClass, {testsupport::psBcg(21, 1)})});
    ASSERT_EQ(policy->psqSetObjectFromVerbPsDataBuf(policy, 0, set.data(),
                                                    static_cast<unsigned short>(set.size()), 0),
              0);
    proxy = std::make_shared<DccVsLanFreeProtocol>();
  }
  void TearDown() override {
    // The proxy goes before the peers because their destructors join threads that read until the
    // proxy's ends of the sockets are closed.
    proxy.reset();
    serverPeer.reset();
    agentPeer.reset();
    // Just the far ends are closed here. Index 0 of each pair was given to a connection in
    // outbound(), and connect() hands that to the proxy. A value of -1 marks an end that was not
    // opened or is closed already.
    for (int fd : {srvFds[1], saFds[1]})
      if (fd >= 0) close(fd);
    delete clientSess;
    // The two ends of the in-process connection are closed at the same time on two threads, so
    // neither close has to return before the other one starts.
    std::thread first([&] { commClose(client); });
    commClose(accepted);
    first.join();
    commTerminateInbound(listener);
    deallocateBufferPool(client);
    commSetMethodEntries(1, nullptr);
    commGlobalTerminate();
    commInitGlobalFuncTable();
    // Comes last because the fixture's connections were allocated from this pool.
    rvqpDestroy(pool, "lanfree_test", __LINE__);
  }
  // Checks with EXPECT because the ASSERT macros can be used only in functions returning void; the
  // same holds for outbound().
  Comm_p* inProcess(const char* name) {
    Comm_p* c = commNewCommMethod(pool);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(commLoad(c, COMM_INPROCESS), 0);
    KvrLoadCommObjOptions(c, name);
    return c;
  }
  // An outbound session over a socketpair, signed on, sharing the client's pool.
  DccVirtualServerSession* outbound(int fds[2], Comm_p** comm, bool signOffEnhanced) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    *comm = commNewCommMethod(pool);
    EXPECT_EQ(commLoad(*comm, 1), 0);
    (*comm)->sockV4 = fds[0];
    auto* s = new DccVirtualServerSession(*comm, 0);
    s->adoptFreeBufferQueue(accepted->shmFreeBuffers, 0, nullptr);
    EXPECT_EQ(s->sessInit(), 0);
    EXPECT_EQ(s->sessOpen(), 0);
    unsigned char map[SESS_FUNCMAP_SIZE] = {};
    // Bit n sits in byte n / 8, counted from the most significant bit. For 21 that is byte 2, mask
    // 0x80 >> 5 = 0x04; for 23 it is byte 2, mask 0x01. With both set, byte 2 holds 0x05.
    map[21 / 8] |= 0x80 >> (21 % 8);
    if (signOffEnhanced) map[23 / 8] |= 0x80 >> (23 % 8);
    s->sessSetFuncMap(VS_SESS_SERVER_FUNCMAP, map);
    return s;
  }
  // Both peers in place; the agent's listen thread runs unless agentDown,
  // in which case the agent has gone away.
  void connect(bool agentDown = false) {
    Comm_p *srvComm = nullptr, *saComm = nullptr;
    DccVirtualServerSession* srv = outbound(srvFds, &srvComm, true);
    DccVirtualServerSession* sa = outbound(saFds, &saComm, true);
    // The agent session is opened and then closed rather than left out, so the proxy still adopts
    // a session object, but one that is no longer open. Setting the descriptor to -1 keeps
    // TearDown() from closing it twice.
    if (agentDown) {
      close(saFds[1]);
      saFds[1] = -1;
      sa->sessClose();
    }
    proxy->adoptSessions(clientSess, srv, srvComm, sa, saComm);
    serverPeer = std::make_unique<Peer>(srvFds[1]);
    serverPeer->start();
    ASSERT_EQ(proxy->StartListenThread(listenServer), 0);
    if (!agentDown) {
      agentPeer = std::make_unique<Peer>(saFds[1]);
      agentPeer->start();
      ASSERT_EQ(proxy->StartListenThread(listenStorageAgent), 0);
    }
    // A zero from StartListenThread() does not yet mean that the thread is listening, so the flags
    // are polled, for at most 2000 rounds. The agent's flag counts only when there is an agent.
    for (int i = 0; i < 2000 && (proxy->listenActive(listenServer) == 0 ||
                                 (!agentDown && proxy->listenActive(listenStorageAgent) == 0));
         ++i)
      psThreadDelay(5);
    ASSERT_EQ(proxy->listenActive(listenServer), 1);
  }
  // ExecuteProtocol() stays in its loop until the client signs off, so it needs its own thread.
  // loopRc may be read only after signOffAndEnd() has joined that thread.
  void runLoop() {
    loop = std::thread([this] { loopRc = proxy->ExecuteProtocol(clientSess); });
  }
  // The verb must fit one buffer of the client connection. After commWrite() the buffer is not
  // returned here, unlike a received one in clientReceives().
  void clientSends(const Bytes& v) {
    unsigned char* b = commGetBuff(client);
    ASSERT_NE(b, nullptr);
    memcpy(b, v.data(), v.size());
    ASSERT_EQ(commWrite(client, b, static_cast<unsigned>(v.size())), 0);
  }
  Bytes clientReceives() {
    unsigned char* b = nullptr;
    EXPECT_EQ(commRecvBuff(client, &b), 0);
    if (b == nullptr) return {};
    // The verb is copied out before its buffer goes back to the connection, so the caller can keep
    // the result.
    Bytes v(b, b + cuVerbLen(b));
    commRetBuff(client, b);
    return v;
  }
  // The client signs off; the loop, the sign-offs and the listen threads end.
  void signOffAndEnd() {
    // The order matters: the SignOff ends the loop, the listen threads finish after that, and the
    // peers stop once their sockets are closed. With the peers joined, codes() can be compared
    // without further waiting.
    clientSends(verb(VB_SignOff));
    loop.join();
    proxy->WaitForListenThreads();
    serverPeer->join();
    if (agentPeer) agentPeer->join();
  }

  int pool = -1;
  Comm_p* listener = nullptr;
  Comm_p* client = nullptr;
  Comm_p* accepted = nullptr;
  DccVirtualServerSession* clientSess = nullptr;
  policyObject_t* policy = nullptr;
  std::shared_ptr<DccVsLanFreeProtocol> proxy;
  // Index 0 is the proxy's end, index 1 the end that a Peer reads and TearDown() closes.
  int srvFds[2] = {-1, -1};
  int saFds[2] = {-1, -1};
  std::unique_ptr<Peer> serverPeer, agentPeer;
  std::thread loop;
  // Starts at a value that cannot be mistaken for the expected 0 if the loop never stores its
  // result.
  int loopRc = -999;
};

TEST_F(LanFreeTest, ATransactionToALanFreeClassGoesWhollyToTheAgent) {
  connect();
  runLoop();
  clientSends(verb(VB_BeginTxn, 4));
  clientSends(backIns(kLanFreeClass));
  clientSends(verb(VB_EndTxn));
  // The proxy holds BeginTxn back until BackIns names a class, then sends both to the agent; with
  // EndTxn that makes three verbs.
  agentPeer->waitFor(3);
  signOffAndEnd();
  EXPECT_EQ(loopRc, 0);
  EXPECT_EQ(agentPeer->codes(),
            (std::vector<unsigned>{VB_BeginTxn, VB_BackIns, VB_EndTxn, VB_SignOffEnhanced}));
  // A lone sign-off shows that the held BeginTxn was not sent to the server as well.
  EXPECT_EQ(serverPeer->codes(), std::vector<unsigned>{VB_SignOffEnhanced});
}

TEST_F(LanFreeTest, WithTheAgentDownTheTransactionGoesToTheServer) {
  connect(/*agentDown=*/true);
  runLoop();
  clientSends(verb(VB_BeginTxn, 4));
  // The same LAN-free class as in the test before; only the closed agent session makes the
  // difference.
  clientSends(backIns(kLanFreeClass));
  clientSends(verb(VB_EndTxn));
  serverPeer->waitFor(3);
  signOffAndEnd();
  EXPECT_EQ(loopRc, 0);
  EXPECT_EQ(serverPeer->codes(),
            (std::vector<unsigned>{VB_BeginTxn, VB_BackIns, VB_EndTxn, VB_SignOffEnhanced}));
  EXPECT_EQ(proxy->txnDest(), ProxyDestServer);
}

TEST_F(LanFreeTest, HeldBeginTxnGoesToTheServerJustBeforeItsEndTxn) {
  struct Case {
    const char* what;
    std::vector<Bytes> sent;
    std::vector<unsigned> serverGets;
  };
  const Case kCases[] = {
      {"empty transaction", {verb(VB_BeginTxn, 4), verb(VB_EndTxn)},
       {VB_BeginTxn, VB_EndTxn, VB_SignOffEnhanced}},
      {"class without LAN-free destination",
       {verb(VB_BeginTxn, 4), backIns(kLanClass), verb(VB_EndTxn)},
       {VB_BeginTxn, VB_BackIns, VB_EndTxn, VB_SignOffEnhanced}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new proxy and new peers. The calls stay paired because gtest's own SetUp()
    // precedes the loop and its TearDown() follows it.
    TearDown();
    SetUp();
    connect();
    runLoop();
    for (const Bytes& v : c.sent) clientSends(v);
    // The number sent can serve as the number awaited because in these cases the server receives
    // all the client's verbs, including the held BeginTxn.
    serverPeer->waitFor(c.sent.size());
    signOffAndEnd();
    EXPECT_EQ(serverPeer->codes(), c.serverGets);
    EXPECT_EQ(agentPeer->codes(), std::vector<unsigned>{VB_SignOffEnhanced});
  }
}

TEST_F(LanFreeTest, GetStatsReturnsTheAgentCountersAndResetsThem) {
  connect();
  runLoop();
  const Bytes ins = backIns(kLanFreeClass);
  const Bytes data = verb(VB_Data, 1004);
  const Bytes end = verb(VB_EndTxn);
  clientSends(verb(VB_BeginTxn, 4));
  clientSends(ins);
  clientSends(data);
  clientSends(end);
  agentPeer->waitFor(4);
  // Each call changes what the next one sees, since answering GetStats resets the counters; the
  // two calls below cannot be swapped.
  auto stats = [&] {
    clientSends(verb(VB_GetStats));
    Bytes r = clientReceives();
    EXPECT_EQ(cuVerbCode(r.data()), VB_GetStatsResp);
    // Reads eight bytes from the Hi field on, taking the high and low words as one 64-bit number.
    // This relies on the low word following directly.
    auto u64 = [&](const char* hi) { return getBE(&r[cuFieldOff(VB_GetStatsResp, hi)], 8); };
    return std::vector<unsigned long long>{u64("VsAgntBytesSentHi"), u64("VsAgntBytesRecvHi"),
                                           u64("VsAgntDataBytesSentHi"),
                                           u64("VsAgntDataBytesRecvHi")};
  };
  // BeginTxn is left out: the agent receives it, but the expected count does not include its 4
  // bytes.
  const unsigned long long agentSent = ins.size() + data.size() + end.size();
  // The 1004-byte Data verb counts as 1000 data bytes, without its 4-byte header. Both receive
  // counters stay 0 because the Peer answers none of these verbs.
  EXPECT_EQ(stats(), (std::vector<unsigned long long>{agentSent, 0, data.size() - 4, 0}));
  // Only what came after: the first GetStats, handled while the agent is
  // the destination.
  EXPECT_EQ(stats(), (std::vector<unsigned long long>{cuVarOff(VB_GetStats), 0, 0, 0}));
  signOffAndEnd();
}

TEST_F(LanFreeTest, SignOffToAServerWithSignOffEnhancedSendsTheClientNothing) {
  connect();
  runLoop();
  signOffAndEnd();
  EXPECT_EQ(loopRc, 0);
  // The client sent a plain SignOff; the proxy turned it into the enhanced form for this server.
  EXPECT_EQ(serverPeer->codes(), std::vector<unsigned>{VB_SignOffEnhanced});
  // The server's SignOffEnhanced ended its listen thread without reaching the client.
  EXPECT_EQ(proxy->counter(DccVsLanFreeProtocol::serverBytesRecv), cuVarOff(VB_SignOffEnhanced));
  EXPECT_EQ(proxy->counter(DccVsLanFreeProtocol::clientBytesSent), 0u);
}

TEST_F(LanFreeTest, TheAgentsLogonRepliesNeverReachTheClient) {
  connect();
  for (unsigned code : {VB_SignOnResp, VB_SignOnEResp, VB_IdentifyResp, VB_AuthResult,
                        VB_AuthResultEx, VB_SignOnAuth, VB_SignOnAuthEx})
    ASSERT_TRUE(agentPeer->send(verb(code)));
  Bytes crc = verb(VB_CRC);
  // A CRC verb announces the verb that follows it. One that announces a logon reply must be held
  // back like the reply itself.
  setBE(&crc[cuFieldOff(VB_CRC, "vbFollowing")], VB_SignOnResp, 4);
  ASSERT_TRUE(agentPeer->send(crc));
  // A verb that does reach it marks the end of the replies.
  ASSERT_TRUE(agentPeer->send(verb(VB_EndTxnResp)));
  EXPECT_EQ(cuVerbCode(clientReceives().data()), VB_EndTxnResp);
  // The total equals a single EndTxnResp, so even one leaked reply would show up here.
  EXPECT_EQ(proxy->counter(DccVsLanFreeProtocol::clientBytesSent), cuVarOff(VB_EndTxnResp));
  // The replies passed through the listen thread alone; the client loop is started just to let the
  // session sign off in the normal way.
  runLoop();
  signOffAndEnd();
}

// The agent's end verbs move the destination as they reach the client: its
// EndTxnResp hands the session back to the server; an EndTxn inside a
// no-query restore leaves the restore with the agent until its
// EndNoQueryRestore.
TEST_F(LanFreeTest, TheAgentsEndVerbsMoveTheDestination) {
  connect();
  runLoop();
  clientSends(verb(VB_BeginTxn, 4));
  clientSends(backIns(kLanFreeClass));
  agentPeer->waitFor(2);
  ASSERT_EQ(proxy->txnDest(), ProxyDestStorAgent);
  clientSends(verb(VB_EndTxn));
  agentPeer->waitFor(3);

  // The steps share one session and must run in this order, each starting from the destination the
  // previous one left. An agentSends of 0 marks the step in which the client acts instead of the
  // agent.
  struct Step {
    unsigned agentSends;
    ProxyDest want;
  } kSteps[] = {
      {VB_EndTxnResp, ProxyDestServer},
      {0, ProxyDestStorAgent},  // the client asks for a no-query restore
      {VB_EndTxn, ProxyDestStorAgent},
      {VB_EndNoQueryRestore, unKnown},
  };
  for (const Step& st : kSteps) {
    SCOPED_TRACE(st.agentSends);
    if (st.agentSends == 0) {
      // A restore as of a time stamp goes to the agent.
      Bytes nqr = verb(VB_NoQueryRestore);
      const unsigned char stamp[7] = {0x07, 0xea, 12, 27, 10, 0, 0};
      memcpy(&nqr[cuFieldOff(VB_NoQueryRestore, "timeStamp")], stamp, sizeof stamp);
      clientSends(nqr);
      // The fourth verb is the NoQueryRestore, after BeginTxn, BackIns and EndTxn. Once the agent
      // has it, the proxy has chosen the destination that is checked below.
      agentPeer->waitFor(4);
    } else {
      ASSERT_TRUE(agentPeer->send(verb(st.agentSends)));
      // The listen thread changes the destination before it forwards.
      EXPECT_EQ(cuVerbCode(clientReceives().data()), st.agentSends);
    }
    EXPECT_EQ(proxy->txnDest(), st.want);
  }
  signOffAndEnd();
  EXPECT_EQ(agentPeer->codes(), (std::vector<unsigned>{VB_BeginTxn, VB_BackIns, VB_EndTxn,
                                                       VB_NoQueryRestore, VB_SignOffEnhanced}));
  EXPECT_EQ(serverPeer->codes(), std::vector<unsigned>{VB_SignOffEnhanced});
}

// The session thread lets go of the proxy while a listen thread still runs:
// the thread keeps its share and the proxy goes only when the thread ends.
TEST_F(LanFreeTest, AListenThreadOutlivingTheTeardownKeepsTheProxy) {
  connect();
  // The setting is static and outlasts this proxy, so it is put back to 0 at the end of the test.
  DccVsLanFreeProtocol::setTeardownWaitMs(1);
  // A weak_ptr observes the proxy without adding a share that would itself keep it alive.
  std::weak_ptr<DccVsLanFreeProtocol> watch = proxy;
  proxy->WaitForListenThreads();  // both threads still run: the wait gives up
  proxy.reset();
  EXPECT_FALSE(watch.expired());
  // The server's verb finds no client session; its thread ends and frees the proxy.
  ASSERT_TRUE(serverPeer->send(verb(VB_EndTxnResp)));
  // Shutting the socket down, rather than closing it, also wakes threads already blocked in a
  // read: the agent Peer on this end and the proxy's listen thread on the other.
  shutdown(saFds[1], SHUT_RDWR);
  for (int i = 0; i < 2000 && !watch.expired(); ++i) psThreadDelay(5);
  EXPECT_TRUE(watch.expired());
  DccVsLanFreeProtocol::setTeardownWaitMs(0);
  // Ends the server Peer's read loop, so that its join in TearDown() can return.
  shutdown(srvFds[1], SHUT_RDWR);
}

// A client session over "VS_LANFreeMode" against the stand-in server and the
// stand-in server playing the storage agent on the same data directory,
// whose policy set holds the LAN-free class 2 (backup copy group 3).
class LanFreeEndToEndTest : public ::testing::Test {
 protected:
  static constexpr char kNode[] = "NODE1";
  static constexpr char kPswd[] = "SECRET1";
  // Class 2 is the LAN-free one here, whereas in LanFreeTest above the same number is kLanClass.
  static constexpr unsigned kMc = 2, kCg = 3;

  static void SetUpTestSuite() {
    psSetThreadMode(1);
    // With the signal ignored, writing to a server process that has gone returns an error instead
    // of killing the test program.
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    vsInstallKvrCalls();
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    testsupport::installSessionSeams();
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"), kNode, kPswd), 0);
    const std::string caps = "funcmap " + testsupport::funcMapHex({6, 10, 15, 29}) + "\n";
    server = testsupport::startServerWithProfile(RVQSERVER_PATH, dir, caps, false);
    ASSERT_GT(server->port(), 0) << server->log();
    const std::string profile = agentDir.write("profile", "name AGENT1\n" + caps);
    // Started after the server because it needs the server's port on its command line.
    agent = std::make_unique<testsupport::ServerProcess>(
        RVQSERVER_PATH, agentDir,
        std::vector<std::string>{"--agent", "--server",
                                 "127.0.0.1:" + std::to_string(server->port()), "--profile",
                                 profile, "--data", dir.file("srv")});
    ASSERT_GT(agent->port(), 0) << agent->log();
    // The backup and the later query share this one specification, so the query asks for exactly
    // what was sent.
    spec = fmNewFileSpec("/home", "/home/user", "/f.txt");
    ASSERT_NE(spec, nullptr);
    spec->bIsFSCaseSensitive = 1;
    spec->fsID = 1;
  }
  void TearDown() override {
    // The sessions are deleted while both processes still run, and the agent stops before the
    // server it was pointed at.
    if (sess != nullptr) delete_SessionObject(sess);
    if (direct != nullptr) delete_SessionObject(direct);
    if (spec != nullptr) fmDeleteFileSpec(spec);
    commGlobalTerminate();
    commInitGlobalFuncTable();
    testsupport::removeSessionSeams();
    sessGlobalDestroy();
    agent.reset();
    server.reset();
  }
  // A signed-on session of node: through the LAN-free proxy, or direct.
  Sess_o* signOn(std::unique_ptr<clientOptions>& opts, bool lanFree) {
    opts = testsupport::tcpClientOptions(server->port(), kNode);
    snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", kPswd);
    if (lanFree) {
      opts->opt.ENABLELANFREE = 1;
      opts->opt.LANFREECOMMMETHOD = COMM_TCPIP;
      opts->opt.LANFREETCPPORT = agent->port();
      snprintf(opts->opt.LANFREETCPSERVERADDRESS, sizeof opts->opt.LANFREETCPSERVERADDRESS,
               "127.0.0.1");
    }
    Sess_o* s = new_SessionObject(opts.get(), 1);
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return nullptr;
    s->sessSetUint8(s, SESS_SESSION_TYPE, 4);
    // A result of 0 does not prove that the agent is in use, because the session may fall back to
    // the server; the test therefore checks SESS_DESTINATION too.
    const int rc = lanFree ? CheckAndSwitchSession(s, SESS_LOAD_POLICY, 1)
                           : CheckSession(s, SESS_LOAD_POLICY);
    EXPECT_EQ(rc, 0) << server->log() << agent->log();
    return s;
  }
  int sendData(Sess_o* s, const std::string& bytes) {
    unsigned char* v = s->sessGetBufferP(s);
    if (v == nullptr) return -1;
    // The length includes the 4-byte header, so 30000 bytes are announced as 30004. As the field
    // has two bytes, one call can carry at most 65531 bytes.
    SetTwo(v, static_cast<unsigned short>(bytes.size() + 4));
    v[2] = VB_Data;
    v[3] = 0xA5;
    memcpy(v + 4, bytes.data(), bytes.size());
    return s->sessSendVerb(s, v);
  }
  // The versions BackQry lists for the file specification, in any state.
  int versions(Sess_o* s) {
    nfDate minus{};
    if (cuBackQry(s, nullptr, spec, 0, 0, 0, nullptr, CU_STATE_ANY, 0, &minus, 0) != 0) return -1;
    int n = 0;
    for (int i = 0; i < 100; ++i) {
      unsigned char* v = nullptr;
      if (s->sessRecvVerb(s, &v) != 0) return -2;
      if (cuVerbCode(v) == VB_EndTxn) return n;
      if (cuVerbCode(v) == VB_BackQryResp) ++n;
    }
    return -3;
  }

  // Declared before the processes and so destroyed after them: the directories outlive whatever
  // still uses them.
  testsupport::TempDir dir, agentDir;
  std::unique_ptr<testsupport::ServerProcess> server, agent;
  // The sessions are created from raw pointers to these options, so the fixture keeps them until
  // TearDown() has deleted the sessions.
  std::unique_ptr<clientOptions> lanFreeOpts, directOpts;
  Sess_o* sess = nullptr;
  Sess_o* direct = nullptr;
  fileSpec_t* spec = nullptr;
};

TEST_F(LanFreeEndToEndTest, ABackupToTheLanFreeClassLandsInTheServersInventory) {
  sess = signOn(lanFreeOpts, true);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(sess->sessGetUint8(sess, SESS_DESTINATION), 1) << "fell back to the direct path";

  static const unsigned char kInfo[] = {0, 1, 2, 0x18, 0xFF, 7, 7, 7, 0, 9};
  std::string data(70000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31 + 5) & 0xFF);
  ASSERT_EQ(cuBeginTxnEnhanced(sess, data.size(), 0), 0);
  ASSERT_EQ(cuBackInsEnh(sess, spec, 1, kMc, kCg, "root", kInfo, sizeof kInfo, data.size(), 2,
                         nullptr, nullptr, 0, nullptr, 0),
            0);
  // The 70000 bytes go out as 30000, 30000 and 10000; substr() cuts the last piece short at the
  // end of the string.
  for (size_t at = 0; at < data.size(); at += 30000)
    ASSERT_EQ(sendData(sess, data.substr(at, 30000)), 0);
  unsigned char vote = 1, reason = 0;
  ASSERT_EQ(cuEndTxn(sess, &vote, &reason), 0) << server->log() << agent->log();
  ASSERT_EQ(vote, 1) << int(reason) << server->log() << agent->log();

  // The data went the agent's way: its counters hold every byte of it.
  ASSERT_EQ(cuGetStats(sess), 0);
  unsigned long long sent = 0, recv = 0, dataSent = 0, dataRecv = 0;
  ASSERT_EQ(cuGetStatsRespVerb(sess, &sent, &recv, &dataSent, &dataRecv), 0);
  EXPECT_EQ(dataSent, data.size()) << agent->log();
  // The total is larger because it also counts verb headers and verbs without data.
  EXPECT_GT(sent, dataSent);

  // This session bypasses the agent, so the one version it lists is known to the server itself.
  direct = signOn(directOpts, false);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(versions(direct), 1) << server->log() << agent->log();
}

}  // namespace
