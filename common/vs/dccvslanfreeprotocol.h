// DccVsLanFreeProtocol: the in-process LAN-free proxy. One object serves one
// client session of the "VS_LANFreeMode" listen point: it signs its own
// sessions on to the storage server and to a storage agent and routes each
// client transaction to one of them. The session thread runs the client loop;
// two listen threads forward what the peers send back. Each send and flush on
// one of the three sessions holds that session's send lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/cu/cucommon.h"
#include "common/string/dstring.h"
#include "common/thrd/condbundle.h"
#include "common/thrd/psthread.h"

class DccVirtualServer;
class DccVirtualServerCU;
class DccVirtualServerSession;
struct Comm_p;

// The destination of the current transaction. Routing treats unKnown like
// ProxyDestServer: a verb goes to the agent only while ProxyDestStorAgent.
enum ProxyDest : int {
  unKnown = 0,
  ProxyDestServer = 1,
  ProxyDestStorAgent = 2,
};

// The listen threads, by the peer they receive from.
enum listenThread_t : int {
  listenServer = 0,
  listenStorageAgent = 1,
};

// Fixed areas for the verbs the proxy holds back and sends again later.
constexpr unsigned VS_SAVED_PING_LEN = 4;
constexpr unsigned VS_SAVED_BEGINTXN_LEN = 20;  // a BeginTxnEnhanced; a BeginTxn is 4
constexpr unsigned VS_SAVED_GROUP_LEN = 47;     // fixed part of a group-handler verb

// Waits of the listen-thread handshake and the teardown, in milliseconds.
constexpr int VS_LISTEN_START_WAIT_MS = 15000;
constexpr int VS_LISTEN_END_WAIT_MS = 15000;
constexpr int VS_LISTEN_POLL_MS = 250;
constexpr int VS_TEARDOWN_WAIT_MS = 60000;
constexpr int VS_TEARDOWN_POLL_MS = 1000;

// The name of a destination in trace lines, padded to 18 characters.
const char* vsProxyDestName(ProxyDest dest);

// The window size to use toward the storage agent: 64512 becomes 65536.
int setAgentWindowSize(int size);

class DccVsLanFreeProtocol : public std::enable_shared_from_this<DccVsLanFreeProtocol> {
 public:
  DccVsLanFreeProtocol();
  // Sessions, connections and the pool go with the last owner; by then no
  // listen thread runs, since each holds a share of the object.
  ~DccVsLanFreeProtocol();
  DccVsLanFreeProtocol(const DccVsLanFreeProtocol&) = delete;
  DccVsLanFreeProtocol& operator=(const DccVsLanFreeProtocol&) = delete;

  // ---- Client loop and routing.
  // Runs the proxy for one client session until it signs off or a step
  // fails: the last step's result (0 after a clean sign-off).
  int ExecuteProtocol(DccVirtualServerSession* client);
  // Send and flush on SRVSessP (SASessP) when it is signed on: the send's
  // result; -1 and nothing sent otherwise.
  int ProxyVerbToServer(DccVirtualServerSession* client, unsigned char* verb, void** unused);
  int ProxyVerbToStorageAgent(DccVirtualServerSession* client, unsigned char* verb,
                              void** unused);
  // Ends the deferred state of a pending transaction: sends the held
  // BeginTxn (and a deferred group verb) to dest, or to the server when the
  // agent cannot be reached. 0 when nothing is pending; -72 without a buffer.
  int SetTxnDestination(ProxyDest dest);
  // Answers GetStats with the agent counters and resets them.
  int doGetStats(DccVirtualServerSession* client, void** unused);

  // ---- Client sign-on family and outbound sessions.
  int DoIdentify(DccVirtualServerSession* client, DccVirtualServerSession* server,
                 unsigned char* verb, void** unused);
  int DoSignOn(DccVirtualServerSession* client, DccVirtualServerSession* server,
               unsigned char* verb, void** unused);
  int DoSignOnEnhanced(DccVirtualServerSession* client, DccVirtualServerSession* server,
                       unsigned char* verb, void** unused);
  int DoSignOnEnhanced2(DccVirtualServerSession* client, DccVirtualServerSession* server,
                        unsigned char* verb, void** unused);
  int DoGetClientInfoResp(DccVirtualServerSession* client, DccVirtualServerSession* server,
                          unsigned char* verb, void** unused);
  int DoPSQry(DccVirtualServerSession* client, DccVirtualServerSession* server,
              unsigned char* verb, void** unused);
  int DoCSQryPending(DccVirtualServerSession* client, DccVirtualServerSession* server,
                     unsigned char* verb, void** unused);
  int CreateSessionToStorageAgent();
  int CreateSessionToServer();
  // area receives the agent's IdentifyResp (its first 141 bytes).
  int GetServerConnectionInfoFromStorageAgent(unsigned char* area);
  // Makes sure a peer's session is usable; logs it on again when its
  // listen thread has ended.
  int CheckSession(ProxyDest dest);
  int DoLogon(ProxyDest dest, listenThread_t which, DccVirtualServerSession* session);
  int Authenticate(DString& node, DString& userId, DString& verifier,
                   DccVirtualServerSession* session);

  // ---- Listen threads, sign-off and teardown.
  // 0 when the thread was created. The thread holds a share of the object
  // until it ends, so the object must be owned by a std::shared_ptr.
  int StartListenThread(listenThread_t which);
  // Thread entries; the argument is a heap std::shared_ptr<DccVsLanFreeProtocol>
  // that the thread takes over and releases as it ends.
  static int callListenOnServerInbound(void* proxy);
  static int callListenOnStorageAgentInbound(void* proxy);
  int ListenOnServerInbound();
  int ListenOnStorageAgentInbound();
  bool AllowPingFromSignOff(DccVirtualServerSession* client);
  // The session thread's last touch: waits up to the teardown wait for both
  // listen threads (message 9999 for one still running), then detaches the
  // client session so that no listen thread sends on it after its close.
  void WaitForListenThreads();

  // ---- Per-session send locks. Hold the lock of the session sent on for
  // each send and its flush; a listen thread and the session thread may send
  // on one session at the same time.
  std::mutex& sendLock(DccVirtualServerSession* sess);
  // sessSendVerb, then sessFlush when it worked, under sess's send lock: the
  // send's result.
  int sendAndFlush(DccVirtualServerSession* sess, unsigned char* verb);

  // ---- Inspection for the owner and tests.
  ProxyDest txnDest() const { return proxyTxnDest.load(); }
  uint64_t counter(int index) const { return counters[index].load(); }
  DccVirtualServerSession* serverSession() const { return SRVSessP; }
  DccVirtualServerSession* agentSession() const { return SASessP; }
  // Test knob: the teardown wait in ms; 0 or less restores VS_TEARDOWN_WAIT_MS.
  static void setTeardownWaitMs(int ms);
  int listenActive(listenThread_t which) const {
    return which == listenServer ? serverListenActive.load() : agentListenActive.load();
  }
  // Puts ready sessions in place of the logon's (tests of the loop and the
  // listen threads); the proxy owns the two outbound sessions and their
  // connections from then on.
  void adoptSessions(DccVirtualServerSession* client, DccVirtualServerSession* server,
                     Comm_p* serverConn, DccVirtualServerSession* agent, Comm_p* agentConn);

  // Transfer counters, indices into counters[].
  enum counter_t : int {
    agentBytesSent = 0,
    agentBytesRecv,
    agentDataBytesSent,
    agentDataBytesRecv,
    clientBytesSent,
    clientBytesRecv,
    clientDataBytesSent,
    clientDataBytesRecv,
    serverBytesSent,
    serverBytesRecv,
    serverDataBytesSent,
    serverDataBytesRecv,
    counterCount,
  };

 private:
  // Flags read and written by the session thread and both listen threads.
  std::atomic<int> bProtocolEnding{0};  // 1 once the client loop has ended
  std::atomic<int> serverListenActive{0};
  std::atomic<int> agentListenActive{0};
  std::atomic<int> bClientSignedOff{0};  // the client, or the proxy in its place, signed off
  std::atomic<int> bTxnEnded{0};         // an EndTxn passed; 0 again at the next BeginTxn
  std::atomic<int> bServerFree{0};       // a server-free remote operation is under way
  std::atomic<int> bPolicyLoaded{0};     // the next PSQryResp piece continues the set
  struct listenThreadRec_t {
    psThreadId_t tid{};
    unsigned handle = 0;
    int detached = 1;
  };
  listenThreadRec_t listenThreads[2];
  DccVirtualServerCU* cu = nullptr;  // builders and parsers; owned
  DString hlAddress;                 // the server's address, from the agent
  DString llAddress;                 // the server's port as text
  DString ssName;                    // the agent's server name
  int memPool = -1;
  Comm_p* agentComm = nullptr;
  Comm_p* serverComm = nullptr;
  DccVirtualServerSession* SASessP = nullptr;
  DccVirtualServerSession* SRVSessP = nullptr;
  // Written under clientSendLock once the session thread detaches it.
  DccVirtualServerSession* clientSessP = nullptr;
  std::atomic<ProxyDest> proxyTxnDest{ProxyDestServer};
  std::atomic<int> bRestoreActive{0};  // a no-query restore until the agent ends it
  int bTxnPending = 0;                 // a BeginTxn is held until its destination is chosen
  int bGroupVerbDeferred = 0;          // savedGroup waits for the held BeginTxn
  int firstAgentTxnSeen = 0;           // message 13380 written for this run
  unsigned char savedPing[VS_SAVED_PING_LEN] = {};
  unsigned char savedBeginTxn[VS_SAVED_BEGINTXN_LEN] = {};
  unsigned char savedGroup[VS_SAVED_GROUP_LEN] = {};
  lanFreeOptions options{};
  std::atomic<uint64_t> counters[counterCount];
  conditionBundle listenCb{};  // posted by a listen thread as it starts, and by the agent's as it ends
  int listenCbOk = 0;
  std::mutex clientSendLock;
  std::mutex serverSendLock;
  std::mutex agentSendLock;

  void add(counter_t c, uint64_t n) { counters[c].fetch_add(n); }
  // What a listen thread does with a verb it received.
  enum listenStep_t { listenForward, listenDrop, listenDropAndEnd };
  int dispatchClientVerb(unsigned char* verb, unsigned code, int* signedOff);
  int beginTxn(unsigned char* verb, unsigned code);
  int resendHeld(DccVirtualServerSession* sess, bool clearGroupOnFail);
  int settleTo(ProxyDest dest);
  int chooseDestination(bool toAgent);
  int forward(unsigned char* verb);
  int routeByClass(unsigned char* verb, unsigned code);
  int routeByTxnMc(unsigned char* verb);
  int retrieveRule(unsigned char* verb, unsigned code);
  int restoreRule(unsigned char* verb);
  int groupRule(unsigned char* verb);
  int pingRule(unsigned char* verb);
  int crcRule(unsigned char* verb);
  int signOffTowardServer(DccVirtualServerSession* client, unsigned char* verb);
  void signOffAgent(DccVirtualServerSession* client);
  void pingServerInsteadOfSignOff(DccVirtualServerSession* client);
  void endSequence(DccVirtualServerSession* client);
  int sendToClient(unsigned char* verb, unsigned length, DccVirtualServerSession* from);
  void abortClientUnlessEnding();
  listenStep_t onServerVerb(unsigned char* verb, unsigned code);
  listenStep_t onAgentVerb(unsigned char* verb, unsigned code, int* rc);
  static bool isLogonReply(unsigned code);
  void loadPolicyPiece(unsigned char* verb);
  void traceThreadStatus();
  void traceStatistics();
};

// The LAN-free listen point's session handler: runs one proxy for sess,
// owned jointly with its listen threads. The result is ExecuteProtocol's.
int vsLanFreeProtocolSession(DccVirtualServer* vs, DccVirtualServerSession* sess);
