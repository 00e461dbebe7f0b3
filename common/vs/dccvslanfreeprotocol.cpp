// The LAN-free proxy's client loop, transaction routing, listen threads,
// sign-off and teardown. The sign-on family and the logon of the outbound
// sessions live in dccvslanfreeprotocollogon.cpp.
#include "common/vs/dccvslanfreeprotocol.h"

#include <cstring>
#include <new>

#include "common/com/commobj.h"
#include "common/cu/cuverb.h"
#include "common/mem/mempool.h"
#include "common/nls/nlprint.h"
#include "common/pol/policy.h"
#include "common/thrd/instr.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/pssock.h"
#include "common/ut/dfccbuffer.h"
#include "common/ut/globalrc.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "common/vs/dccanchorvs.h"
#include "common/vs/dccvirtualservercu.h"
#include "common/vs/vssess.h"

// ExecuteProtocol runs on the client's session thread: it receives the client's verbs, lets
// dispatchClientVerb answer, hold or forward each, and stops at the first error or at SignOff. A
// BeginTxn is held as a copy until a later verb shows whether the transaction belongs to the
// server or the storage agent; SetTxnDestination then replays the copy ahead of that verb. Two
// listen threads carry traffic the other way and change the flags and proxyTxnDest that the client
// loop reads. Each session has its own send mutex. WaitForListenThreads must follow
// ExecuteProtocol before the client session is freed.
static const char trSrcFile[] = "dccvslanfreeprotocol.cpp";

namespace {

// Server capability bits the routing tests.
constexpr unsigned kMapServerV42 = 21;       // no-query restores may go to the agent
constexpr unsigned kMapSignOffEnh = 23;      // SignOffEnhanced is understood
constexpr unsigned kMapLanFreeSpaceMg = 30;  // space-management objects may go LAN-free

// Written the first time a run sends a transaction to the agent.
constexpr unsigned kMsgLanFreeUsed = 13380;
// Names a listen thread the teardown could not wait for.
constexpr int kMsgInternal = 9999;

// Shared by all proxies and atomic, since one thread may set it while another is tearing its proxy
// down.
std::atomic<int> teardownWaitMs{VS_TEARDOWN_WAIT_MS};

char kServerListenName[] = "VS LanFreeProtocol ListenOnServerInbound";
char kAgentListenName[] = "VS LanFreeProtocol ListenOnStorageAgentInbound";

struct verbInfo_t {
  unsigned code;
  unsigned length;
  unsigned headerSize;
};

// Copies code, length and header size out of the verb, because the buffer may belong to another
// session or be released once the verb has been dispatched. Callers count bytes and trace from the
// copy and do not read the verb again.
verbInfo_t verbInfo(const unsigned char* verb) {
  verbInfo_t v;
  v.code = cuVerbCode(verb);
  v.length = cuVerbLen(verb);
  v.headerSize = verb[2] == CU_EXTENDED_CODE_BYTE ? CU_EXTENDED_HDR_LEN : CU_SHORT_HDR_LEN;
  return v;
}

bool isDataVerb(unsigned code) { return code == VB_Data || code == VB_ExtData; }

// The code of the verb a CRC belongs to, as held in its vbFollowing field. The CRC rules of the
// client loop and of both listen threads decide by it whether the CRC is passed on or dropped.
unsigned crcCovers(const unsigned char* verb) {
  return cuGetU32(verb, cuFieldOff(VB_CRC, "vbFollowing"));
}

policyObject_t* vsPolicy() {
  return GvsAnchorP != nullptr ? static_cast<policyObject_t*>(GvsAnchorP->get(VS_ANCHOR_POLICY))
                               : nullptr;
}

// Gives null when there is no anchor, no policy object or no lookup function in it. The LAN-free
// tests below read a null class as false, so a class that cannot be found leads to the server
// unless the force test flag is set.
S_mclass* classByNumber(unsigned number) {
  policyObject_t* policy = vsPolicy();
  return policy != nullptr && policy->psqGetMC_N != nullptr
             ? policy->psqGetMC_N(policy, number, psqOtherSet)
             : nullptr;
}

bool backupLanFree(const S_mclass* mc) { return mc != nullptr && mc->bcg != nullptr && mc->bcg->flag4120 != 0; }
bool archiveLanFree(const S_mclass* mc) { return mc != nullptr && mc->acg != nullptr && mc->acg->flag4120 != 0; }

// The class's LAN-free flag for a verb of the insert row.
bool lanFreeFlag(const S_mclass* mc, unsigned code) {
  // The default branch takes the backup inserts and also Data and ExtData, which are therefore
  // judged by the backup copy group. A null class gives false in each branch.
  switch (code) {
    case VB_ArchIns:
    case VB_ArchInsNorm: return archiveLanFree(mc);
    case VB_MigrIns:
    case VB_MigrInsNorm: return mc != nullptr && mc->flag3080 != 0;
    default: return backupLanFree(mc);
  }
}

// Brackets the forwarding of inserts and data in the instrumentation report.
class DataVerbCategory {
 public:
  DataVerbCategory() { instrObj.beginCategory(instrDataVerb); }
  ~DataVerbCategory() { instrObj.endCategory(instrDataVerb); }
  DataVerbCategory(const DataVerbCategory&) = delete;
  DataVerbCategory& operator=(const DataVerbCategory&) = delete;
};

// Sleeps in steps until done() or ms have passed: done()'s last answer.
template <typename Done>
bool pollUntil(int ms, int stepMs, Done done) {
  // The time is counted in whole steps, not measured, so the wait can overrun ms. With ms 100 and
  // stepMs 30 it sleeps at 0, 30, 60 and 90, then finds waited at 120 and asks done() one last
  // time. A condition that holds at the start costs no sleep.
  for (int waited = 0; !done(); waited += stepMs) {
    if (waited >= ms) return done();
    psThreadDelay(static_cast<unsigned>(stepMs));
  }
  return true;
}

void* serverListenStart(void* arg) {
  DccVsLanFreeProtocol::callListenOnServerInbound(arg);
  return nullptr;
}

void* agentListenStart(void* arg) {
  DccVsLanFreeProtocol::callListenOnStorageAgentInbound(arg);
  return nullptr;
}

using share_t = std::shared_ptr<DccVsLanFreeProtocol>;

}  // namespace

// The names are padded to 18 characters each, which keeps trace columns aligned.
const char* vsProxyDestName(ProxyDest dest) {
  switch (dest) {
    case ProxyDestServer: return "ProxyDestServer   ";
    case ProxyDestStorAgent: return "ProxyDestStorAgent";
    default: return "unKnown           ";
  }
}

// Zero or a negative value restores the default. The setting is not per proxy, and
// WaitForListenThreads reads it when its wait begins.
void DccVsLanFreeProtocol::setTeardownWaitMs(int ms) {
  teardownWaitMs = ms > 0 ? ms : VS_TEARDOWN_WAIT_MS;
}

// Failures here do not throw. A pool that could not be created is marked by -1 and a control block
// that could not be set up by listenCbOk being false; the destructor and the sign-off wait test
// these marks before touching either.
DccVsLanFreeProtocol::DccVsLanFreeProtocol() {
  for (auto& c : counters) c.store(0);
  cu = new (std::nothrow) DccVirtualServerCU();
  memPool = rvqpCreate(2, trSrcFile, __LINE__);
  if (memPool < 0) {
    TRLOG(TR_ERROR, "DccVsLanFreeProtocol: Error creating the memory pool.\n");
    memPool = -1;
  }
  listenCbOk = pkInitCb(&listenCb, 0) == 0;
}

// ------------------------------------------------------------- sending

std::mutex& DccVsLanFreeProtocol::sendLock(DccVirtualServerSession* sess) {
  // Sends on one session come from several threads, so each session has its own mutex. The null
  // tests keep a null argument from matching an outbound session that does not exist yet; whatever
  // is neither server nor agent gets the client lock. The mutexes are not recursive, so a caller
  // must not already hold the one chosen here.
  if (sess != nullptr && sess == SRVSessP) return serverSendLock;
  if (sess != nullptr && sess == SASessP) return agentSendLock;
  return clientSendLock;
}

// Send and flush share one lock, so another thread's verb cannot come between them. A failed send
// is not flushed and its code is returned.
int DccVsLanFreeProtocol::sendAndFlush(DccVirtualServerSession* sess, unsigned char* verb) {
  std::lock_guard<std::mutex> hold(sendLock(sess));
  const int rc = sess->sessSendVerb(verb);
  if (rc == 0) sess->sessFlush();
  return rc;
}

int DccVsLanFreeProtocol::ProxyVerbToServer(DccVirtualServerSession* client, unsigned char* verb,
                                            void**) {
  // With -1 from this test the buffer is still the client session's. Past it the buffer has been
  // detached, so after a failed send the caller must not use the verb again; pingRule works from
  // its own copy for this reason.
  if (SRVSessP == nullptr || SRVSessP->sessIsSignedOn() != 1) return -1;
  // The buffer leaves the client's hands: its next receive must not give it back.
  if (client != nullptr) client->clearCurRecvBufferP(verb);
  return sendAndFlush(SRVSessP, verb);
}

int DccVsLanFreeProtocol::ProxyVerbToStorageAgent(DccVirtualServerSession* client,
                                                  unsigned char* verb, void**) {
  if (SASessP == nullptr || SASessP->sessIsSignedOn() != 1) return -1;
  if (client != nullptr) client->clearCurRecvBufferP(verb);
  return sendAndFlush(SASessP, verb);
}

int DccVsLanFreeProtocol::forward(unsigned char* verb) {
  // A destination of unKnown counts as the server, so verbs outside a transaction go there.
  if (proxyTxnDest.load() == ProxyDestStorAgent)
    return ProxyVerbToStorageAgent(clientSessP, verb, nullptr);
  return ProxyVerbToServer(clientSessP, verb, nullptr);
}

// Sends copies of the held BeginTxn and, when deferred, the group verb on
// sess without a flush: they leave with the verb that settled the
// transaction. The first failing send's code.
int DccVsLanFreeProtocol::resendHeld(DccVirtualServerSession* sess, bool clearGroupOnFail) {
  // One lock spans both sends, so a SignOff from a listen thread cannot slip between the BeginTxn
  // and the group verb that belongs to it. Each verb is copied into a fresh send buffer, which
  // leaves the saved copies intact for a second attempt.
  std::lock_guard<std::mutex> hold(sendLock(sess));
  unsigned char* buf = sess->getSessionBuffer();
  if (buf == nullptr) return RC_NO_SEND_BUFFER;
  memcpy(buf, savedBeginTxn, VS_SAVED_BEGINTXN_LEN);
  int rc = sess->sessSendVerb(buf);
  if (!bGroupVerbDeferred) return rc;
  if (rc != 0) {
    // Toward the agent clearGroupOnFail is false: the flag survives the failure, and the retry
    // toward the server sends the group verb too. Toward the server no retry follows, so a failed
    // send drops the group verb instead of letting it ride with a later transaction.
    if (clearGroupOnFail) bGroupVerbDeferred = 0;
    return rc;
  }
  buf = sess->getSessionBuffer();
  if (buf == nullptr) return RC_NO_SEND_BUFFER;
  memcpy(buf, savedGroup, VS_SAVED_GROUP_LEN);
  rc = sess->sessSendVerb(buf);
  if (rc == 0 || clearGroupOnFail) bGroupVerbDeferred = 0;
  return rc;
}

int DccVsLanFreeProtocol::SetTxnDestination(ProxyDest dest) {
  // Without a held BeginTxn there is nothing to settle, and a destination already chosen stays as
  // it is.
  if (!bTxnPending) return 0;
  // The check comes before any send, so an agent that cannot be reached costs the client nothing:
  // the whole transaction goes to the server and the caller still sees success.
  if (dest == ProxyDestStorAgent && CheckSession(ProxyDestStorAgent) != 0) {
    TRACE(TR_VERBINFO, "SetTxnDestination(%p): storage agent unreachable; using the server.\n",
          static_cast<void*>(this));
    dest = ProxyDestServer;
  }
  // Cleared before the sends, so that a failing replay is reported once and not repeated by the
  // next verb that asks for a destination.
  bTxnPending = 0;
  proxyTxnDest = dest;
  if (dest == ProxyDestStorAgent) {
    const int rc = resendHeld(SASessP, false);
    // A missing send buffer is handed back to the caller. Other send failures fall through to the
    // server, where the transaction starts again from the held BeginTxn.
    if (rc == 0 || rc == RC_NO_SEND_BUFFER) return rc;
    TRACE(TR_VERBINFO, "SetTxnDestination(%p): send to the storage agent failed, rc %d.\n",
          static_cast<void*>(this), rc);
    proxyTxnDest = ProxyDestServer;
  }
  if (SRVSessP == nullptr) return -1;
  return resendHeld(SRVSessP, true);
}

int DccVsLanFreeProtocol::settleTo(ProxyDest dest) {
  // Returns 0 without effect once the transaction has its destination, so a rule may call it ahead
  // of each forward without moving a running transaction.
  return bTxnPending ? SetTxnDestination(dest) : 0;
}

// ------------------------------------------------------------- routing

int DccVsLanFreeProtocol::routeByClass(unsigned char* verb, unsigned code) {
  // Counts the whole verb, header included. The data counters of the agent leave the header out,
  // so the two do not match byte for byte.
  if (isDataVerb(code)) add(clientDataBytesRecv, verbInfo(verb).length);
  // The first insert or data verb after a held BeginTxn decides for the whole transaction. Later
  // ones skip the lookup, even with another management class, because one transaction has one
  // destination.
  if (bTxnPending) {
    unsigned mcNum = 0;
    if (SRVSessP != nullptr)
      cu->vscuReadMCFromVerb(verb, SRVSessP->sessGetUint8(VS_SESS_CHAR_SET), vsPolicy(), &mcNum,
                             nullptr, nullptr);
    const S_mclass* mc = classByNumber(mcNum);
    const bool forced = TEST_FORCELANFREEDEST.set != 0;
    if (forced)
      TRACE(TR_VERBINFO,
            "ExecuteProtocol(%p):FORCELANFREEDEST test flag set. Forcing dest to StorAgent.\n",
            static_cast<void*>(this));
    bool toAgent = forced || lanFreeFlag(mc, code);
    // Space-management inserts need the server's capability bit 30 as well, and the force flag
    // does not override this. For example, a forced VB_MigrIns with a server lacking the bit ends
    // with toAgent false and goes to the server.
    if (toAgent && (code == VB_MigrIns || code == VB_MigrInsNorm))
      toAgent = SRVSessP != nullptr &&
                SRVSessP->sessTestFuncMap(VS_SESS_SERVER_FUNCMAP, kMapLanFreeSpaceMg) == 1;
    const int rc = chooseDestination(toAgent);
    if (rc != 0) return rc;
  }
  DataVerbCategory category;
  return forward(verb);
}

int DccVsLanFreeProtocol::chooseDestination(bool toAgent) {
  if (!toAgent) {
    TRACE(TR_VERBINFO,
          "ExecuteProtocol(%p):In deferred txn MC has bLanFreeDest=FALSE. Set dest to Server.\n",
          static_cast<void*>(this));
    return SetTxnDestination(ProxyDestServer);
  }
  TRACE(TR_VERBINFO,
        "ExecuteProtocol(%p):In deferred txn MC has bLanFreeDest=TRUE. Set dest to StorAgent.\n",
        static_cast<void*>(this));
  const int rc = SetTxnDestination(ProxyDestStorAgent);
  // SetTxnDestination also returns 0 when it fell back to the server, so proxyTxnDest is tested
  // again before the message says that the agent was used. ExecuteProtocol resets the flag, which
  // limits the message to once per run.
  if (rc == 0 && proxyTxnDest.load() == ProxyDestStorAgent && !firstAgentTxnSeen) {
    firstAgentTxnSeen = 1;
    trNlsPrintf(trSrcFile, __LINE__, kMsgLanFreeUsed);
  }
  return rc;
}

int DccVsLanFreeProtocol::routeByTxnMc(unsigned char* verb) {
  // This verb serves only to pick the destination and is not forwarded itself. Outside a held
  // transaction it has no effect. The archive mark read from the verb selects which copy group's
  // LAN-free flag counts.
  if (!bTxnPending) return 0;
  unsigned mcNum = 0;
  int isArchive = 0;
  cu->vscuReadMCFromVerb(verb, 0, nullptr, &mcNum, nullptr, &isArchive);
  const S_mclass* mc = classByNumber(mcNum);
  const bool flag = isArchive ? archiveLanFree(mc) : backupLanFree(mc);
  return chooseDestination(flag || TEST_FORCELANFREEDEST.set != 0);
}

int DccVsLanFreeProtocol::retrieveRule(unsigned char* verb, unsigned code) {
  // A retrieve settles a held transaction toward the agent without asking for a class. Object
  // retrieves then follow the transaction, while the space-management ones go to the agent only if
  // the server has capability bit 30 and the transaction really landed on the agent; otherwise
  // they go to the server.
  const int rc = settleTo(ProxyDestStorAgent);
  if (rc != 0) return rc;
  if (code == VB_ObjRtrv || code == VB_ObjRtrvPartial) return forward(verb);
  const bool toAgent =
      SRVSessP != nullptr &&
      SRVSessP->sessTestFuncMap(VS_SESS_SERVER_FUNCMAP, kMapLanFreeSpaceMg) == 1 &&
      proxyTxnDest.load() == ProxyDestStorAgent;
  return toAgent ? ProxyVerbToStorageAgent(clientSessP, verb, nullptr)
                 : ProxyVerbToServer(clientSessP, verb, nullptr);
}

int DccVsLanFreeProtocol::restoreRule(unsigned char* verb) {
  // While this is set, an EndTxn from the agent leaves proxyTxnDest alone, so later verbs of the
  // restore keep their destination. The agent's EndNoQueryRestore clears it.
  bRestoreActive = 1;
  if (SRVSessP == nullptr ||
      SRVSessP->sessTestFuncMap(VS_SESS_SERVER_FUNCMAP, kMapServerV42) != 1) {
    TRACE(TR_RESTORE, "ExecuteProtocol(%p): server is not MAP_SERVER_V42 or higher.\n",
          static_cast<void*>(this));
    proxyTxnDest = ProxyDestServer;
    return ProxyVerbToServer(clientSessP, verb, nullptr);
  }
  uint8_t restart = 0;
  nfDate timeStamp{};
  cu->vscuReadRestInfoFromVerb(verb, nullptr, &restart, &timeStamp);
  // A restart value of 2 goes to the server with the verb unchanged and without touching
  // proxyTxnDest.
  if (restart == 2) {
    const int rc = CheckSession(ProxyDestServer);
    return rc == 0 ? ProxyVerbToServer(clientSessP, verb, nullptr) : rc;
  }
  nfDate minusInfinite{};
  dateSetMinusInfinite(&minusInfinite);
  DccVirtualServerSession* chosen;
  if (memcmp(&timeStamp, &minusInfinite, sizeof timeStamp) == 0 &&
      TEST_FORCELANFREEDEST.set == 0) {
    TRACE(TR_VERBINFO, "ExecuteProtocol(%p): timeStamp == minusInfinite. Set dest to Server.\n",
          static_cast<void*>(this));
    proxyTxnDest = ProxyDestServer;
    chosen = SRVSessP;
  } else {
    TRACE(TR_VERBINFO,
          "ExecuteProtocol(%p): timeStamp != minusInfinite. Set dest to StorAgent.\n",
          static_cast<void*>(this));
    proxyTxnDest = ProxyDestStorAgent;
    chosen = SASessP;
    // Unlike a held transaction, a restore does not fall back to the server here: the code goes
    // back to ExecuteProtocol, which ends the session's loop on it.
    const int rc = CheckSession(ProxyDestStorAgent);
    if (rc != 0) {
      TRACE(TR_RESTORE,
            "ExecuteProtocol(%p): CheckSession to Storage Agent failed with rc = %d.\n",
            static_cast<void*>(this), rc);
      return rc;
    }
  }
  const int rc = cu->vscuInsertRestInfoIntoVerb(verb, chosen->sessGetUint8(VS_SESS_CHAR_SET),
                                                nullptr, &ssName);
  return rc != 0 ? rc : forward(verb);
}

int DccVsLanFreeProtocol::groupRule(unsigned char* verb) {
  const unsigned action = cuGetU16(verb, cuFieldOff(VB_GroupHandler, "action"));
  // These two actions settle a held transaction on the server. If the transaction is already
  // running on the agent, settleTo changes nothing and forward follows it there.
  if (action == 5 || action == 6) {  // ASSIGNTO, REMOVE
    const int rc = settleTo(ProxyDestServer);
    return rc == 0 ? forward(verb) : rc;
  }
  memcpy(savedGroup, verb, VS_SAVED_GROUP_LEN);
  // The other actions do not decide the destination. While the BeginTxn is held, the group verb
  // waits in savedGroup and resendHeld sends it directly behind the BeginTxn, keeping the client's
  // order.
  if (bTxnPending) {
    bGroupVerbDeferred = 1;
    return 0;
  }
  DccVirtualServerSession* to = proxyTxnDest.load() == ProxyDestStorAgent ? SASessP : SRVSessP;
  if (to == nullptr) {
    TRACE(TR_VERBINFO, "ExecuteProtocol(%p): no session for the group verb; dropped.\n",
          static_cast<void*>(this));
    return 0;
  }
  // Unflushed: it leaves with the next flushed verb.
  clientSessP->clearCurRecvBufferP(verb);
  std::lock_guard<std::mutex> hold(sendLock(to));
  return to->sessSendVerb(verb);
}

int DccVsLanFreeProtocol::pingRule(unsigned char* verb) {
  // Copied first because forward may give the client's buffer away before it fails. The retry
  // below then rebuilds the Ping from the copy in a buffer of the outbound session.
  memcpy(savedPing, verb, VS_SAVED_PING_LEN);
  const int fwd = forward(verb);
  // Only a negative code leads to the retry, such as the -1 for a session that is missing or not
  // signed on. A positive send error is returned at once.
  if (fwd >= 0) return fwd;
  const ProxyDest dest =
      proxyTxnDest.load() == ProxyDestStorAgent ? ProxyDestStorAgent : ProxyDestServer;
  // CheckSession is the chance to get the session working again. If that fails too, the client
  // loop gets the first error, not this one.
  if (CheckSession(dest) != 0) return fwd;
  DccVirtualServerSession* to = dest == ProxyDestStorAgent ? SASessP : SRVSessP;
  if (to == nullptr) {
    TRACE(TR_VERBINFO, "ExecuteProtocol(%p): no server session for the Ping; dropped.\n",
          static_cast<void*>(this));
    return 0;
  }
  unsigned char* buf = to->getSessionBuffer();
  if (buf == nullptr) return RC_NO_SEND_BUFFER;
  memcpy(buf, savedPing, VS_SAVED_PING_LEN);
  return sendAndFlush(to, buf);
}

int DccVsLanFreeProtocol::crcRule(unsigned char* verb) {
  // While BeginTxn is held, its CRC and that of a held group verb have nothing to accompany, so a
  // CRC is dropped. The listed verbs are ones the proxy may answer, hold or replace by its own,
  // and their CRC is dropped as well.
  if (bTxnPending) return 0;
  switch (crcCovers(verb)) {
    case VB_Ping:
    case VB_BeginTxn:
    case VB_BeginTxnEnhanced:
    case VB_GetStats:
    case VB_Identify:
    case VB_GetClientInfoResp:
    case VB_SignOff: return 0;
    default: return forward(verb);
  }
}

int DccVsLanFreeProtocol::doGetStats(DccVirtualServerSession* client, void**) {
  // Taken and reset in one step: what the agent thread adds meanwhile goes
  // into the next answer instead of being lost.
  const uint64_t sent = counters[agentBytesSent].exchange(0);
  const uint64_t recv = counters[agentBytesRecv].exchange(0);
  const uint64_t dataSent = counters[agentDataBytesSent].exchange(0);
  const uint64_t dataRecv = counters[agentDataBytesRecv].exchange(0);
  // The answer is built on the client session, which both listen threads also send on; the lock
  // covers building and flushing. Only the agent counters are reported and reset.
  std::lock_guard<std::mutex> hold(clientSendLock);
  const int rc = cu->vscuGetStatsResp(client, sent, recv, dataSent, dataRecv);
  if (rc == 0) client->sessFlush();
  return rc;
}

int DccVsLanFreeProtocol::beginTxn(unsigned char* verb, unsigned code) {
  // A plain BeginTxn is only a header, so just that much is read from the verb. The rest of the
  // saved area stays zero, because resendHeld copies the full VS_SAVED_BEGINTXN_LEN whichever form
  // was saved.
  memset(savedBeginTxn, 0, sizeof savedBeginTxn);
  memcpy(savedBeginTxn, verb, code == VB_BeginTxn ? CU_SHORT_HDR_LEN : VS_SAVED_BEGINTXN_LEN);
  bTxnPending = 1;
  proxyTxnDest = unKnown;
  bTxnEnded = 0;
  // A server-free transaction does not wait for a management class: the BeginTxn just saved is
  // sent to the server at once. In other cases nothing is sent yet and the client loop simply
  // continues.
  if (!bServerFree.load()) return 0;
  TRACE(TR_VERBINFO,
        "ExecuteProtocol(%p): executing server-free protocol; sending txn to library server.\n",
        static_cast<void*>(this));
  return SetTxnDestination(ProxyDestServer);
}

int DccVsLanFreeProtocol::dispatchClientVerb(unsigned char* verb, unsigned code,
                                             int* signedOff) {
  DccVirtualServerSession* client = clientSessP;
  int rc;
  // Verbs that carry a hint for the destination have their own rule. What remains settles a held
  // transaction on the server before it is forwarded, so the BeginTxn reaches the server ahead of
  // the verb.
  switch (code) {
    case VB_Identify: return DoIdentify(client, SRVSessP, verb, nullptr);
    case VB_SignOn: return DoSignOn(client, SRVSessP, verb, nullptr);
    case VB_SignOnEnhanced: return DoSignOnEnhanced(client, SRVSessP, verb, nullptr);
    case VB_SignOnEnhanced2: return DoSignOnEnhanced2(client, SRVSessP, verb, nullptr);
    case VB_CSQryPending: return DoCSQryPending(client, SRVSessP, verb, nullptr);
    case VB_PSQry:
      rc = settleTo(ProxyDestServer);
      return rc == 0 ? DoPSQry(client, SRVSessP, verb, nullptr) : rc;
    case VB_GetClientInfoResp: return DoGetClientInfoResp(client, SRVSessP, verb, nullptr);
    case VB_GetStats: return doGetStats(client, nullptr);
    case VB_BeginTxn:
    case VB_BeginTxnEnhanced: return beginTxn(verb, code);
    case VB_EndTxn:
    case VB_EndTxnEnhanced:
      // A transaction that is still held here had no verb that chose a destination; the server
      // then gets its BeginTxn followed by this EndTxn.
      rc = settleTo(ProxyDestServer);
      if (rc == 0) rc = forward(verb);
      bTxnEnded = 1;
      bServerFree = 0;
      return rc;
    case VB_SignOff:
      *signedOff = 1;
      return signOffTowardServer(client, verb);
    case VB_Ping: return pingRule(verb);
    case VB_ArchIns:
    case VB_BackIns:
    case VB_BackInsNorm:
    case VB_ArchInsNorm:
    case VB_MigrInsNorm:
    case VB_BackInsNormEnhanced:
    case VB_BackInsEnhanced:
    case VB_MigrIns:
    case VB_Data:
    case VB_ExtData: return routeByClass(verb, code);
    case VB_VsTxnMcSetting: return routeByTxnMc(verb);
    case VB_MigrRtrv:
    case VB_MigrRtrvPartial:
    case VB_ObjRtrv:
    case VB_ObjRtrvPartial: return retrieveRule(verb, code);
    case VB_NoQueryRestore:
    case VB_NoQueryRestoreEnh: return restoreRule(verb);
    case VB_GroupHandler: return groupRule(verb);
    case VB_RemoteOpInit:
      // Set before settling and kept for later transactions: beginTxn sends them straight to the
      // server until an EndTxn or a failed RemoteOpInitResp clears the flag.
      bServerFree = cuGetU8(verb, cuFieldOff(VB_RemoteOpInit, "remoteMoverType")) == 3;
      rc = settleTo(ProxyDestServer);
      return rc == 0 ? forward(verb) : rc;
    case VB_CRC: return crcRule(verb);
    default:
      rc = settleTo(ProxyDestServer);
      return rc == 0 ? forward(verb) : rc;
  }
}

int DccVsLanFreeProtocol::ExecuteProtocol(DccVirtualServerSession* client) {
  {
    // Listen threads read clientSessP under this lock, so it is also published under it.
    std::lock_guard<std::mutex> hold(clientSendLock);
    clientSessP = client;
  }
  firstAgentTxnSeen = 0;
  int rc = 0;
  for (;;) {
    unsigned char* verb = nullptr;
    rc = client->sessRecvVerb(&verb);
    if (rc != 0) break;
    // Taken before dispatch, because the verb may no longer be readable afterwards.
    const verbInfo_t v = verbInfo(verb);
    add(clientBytesRecv, v.length);
    int signedOff = 0;
    rc = dispatchClientVerb(verb, v.code, &signedOff);
    // Counted by the destination as it stands after dispatch, since dispatch may just have settled
    // it. Everything not bound for the agent lands in the server counters, including verbs that
    // were held or answered here.
    if (proxyTxnDest.load() == ProxyDestStorAgent) {
      add(agentBytesSent, v.length);
      if (isDataVerb(v.code)) add(agentDataBytesSent, v.length - v.headerSize);
    } else {
      add(serverBytesSent, v.length);
      if (isDataVerb(v.code)) add(serverDataBytesSent, v.length);
    }
    if (rc != 0 || signedOff) break;
  }
  // Set before the sessions are taken down, so that a listen thread whose receive now fails does
  // not abort the client.
  bProtocolEnding = 1;
  endSequence(client);
  return rc;
}

// ------------------------------------------------------------ sign-off

bool DccVsLanFreeProtocol::AllowPingFromSignOff(DccVirtualServerSession* client) {
  if (client == nullptr) return false;
  const unsigned type = client->sessGetUint8(VS_SESS_SESSION_TYPE);
  // The Ping form of signing off is used only for these two session types, and only when the
  // client has signed off and no transaction is open. The answer to that Ping makes the listen
  // thread send the real SignOff.
  return (type == 4 || type == 5) && bClientSignedOff.load() == 1 && bTxnEnded.load() == 1;
}

int DccVsLanFreeProtocol::signOffTowardServer(DccVirtualServerSession* client,
                                              unsigned char* verb) {
  // Set before anything is sent: the listen thread takes a Ping from the server as the cue to sign
  // off only if it finds this flag at 1.
  bClientSignedOff = 1;
  if (SRVSessP == nullptr) return 0;
  if (SRVSessP->sessIsSignedOn() != 1) {
    client->returnSessionBuffer(verb);
    return 0;
  }
  std::lock_guard<std::mutex> hold(serverSendLock);
  int rc;
  // Three ways to sign off, in order of preference: the enhanced verb if the server knows it, a
  // Ping whose answer triggers the SignOff, or the client's own verb passed on. In the first two
  // the client's buffer is not sent and goes back to its session.
  if (SRVSessP->sessTestFuncMap(VS_SESS_SERVER_FUNCMAP, kMapSignOffEnh) == 1) {
    client->returnSessionBuffer(verb);
    rc = cu->vscuSendSignOffEnhanced(SRVSessP);
  } else if (AllowPingFromSignOff(client)) {
    client->returnSessionBuffer(verb);
    rc = cu->vscuSendPing(SRVSessP);
  } else {
    client->clearCurRecvBufferP(verb);
    rc = SRVSessP->sessSendVerb(verb);
  }
  if (rc == 0) SRVSessP->sessFlush();
  return rc;
}

void DccVsLanFreeProtocol::signOffAgent(DccVirtualServerSession* client) {
  if (SASessP == nullptr || SASessP->sessIsSignedOn() != 1) return;
  // Listen threads also post this block when they start. The old post is cleared before the
  // sign-off goes out: left in place it would end the wait below too early, and clearing it after
  // the send could wipe out the post of a thread that had already ended.
  if (listenCbOk) {
    pkMutexGuard g(listenCb.mutex);
    listenCb.posted = 0;
  }
  {
    std::lock_guard<std::mutex> hold(agentSendLock);
    int rc;
    if (SASessP->sessTestFuncMap(VS_SESS_SERVER_FUNCMAP, kMapSignOffEnh) == 1)
      rc = cu->vscuSendSignOffEnhanced(SASessP);
    else if (AllowPingFromSignOff(client))
      rc = cu->vscuSendPing(SASessP);
    else
      rc = cu->vscuSendSignOff(SASessP);
    if (rc == 0) SASessP->sessFlush();
  }
  // Waits at most one poll interval for the agent listen thread to post its end. A timeout does no
  // harm, as endSequence goes on to poll the active flags.
  if (listenCbOk) {
    pkMutexGuard g(listenCb.mutex);
    if (!listenCb.posted) pkTimedWaitCb(&listenCb, VS_LISTEN_POLL_MS);
  }
}

void DccVsLanFreeProtocol::pingServerInsteadOfSignOff(DccVirtualServerSession* client) {
  // Covers a client that went away without SignOff. Setting the flag here makes the server's
  // answer to the Ping count as a sign-off answer in onServerVerb, so the server session still
  // ends in an orderly way.
  if (bClientSignedOff.load() != 0 || SRVSessP == nullptr || client == nullptr) return;
  const unsigned type = client->sessGetUint8(VS_SESS_SESSION_TYPE);
  if ((type != 4 && type != 5) || SRVSessP->sessIsSignedOn() != 1) return;
  bClientSignedOff = 1;
  TRACE(TR_VERBINFO, "ExecuteProtocol(%p): SERVER - Did not receive a Sign Off.  Sending Ping\n",
        static_cast<void*>(this));
  std::lock_guard<std::mutex> hold(serverSendLock);
  if (cu->vscuSendPing(SRVSessP) == 0) SRVSessP->sessFlush();
}

void DccVsLanFreeProtocol::endSequence(DccVirtualServerSession* client) {
  bProtocolEnding = 1;
  signOffAgent(client);
  pingServerInsteadOfSignOff(client);
  // Gives both listen threads a limited time to end by themselves through the sign-off answers,
  // before their sessions are closed under them. The result is not needed, since each flag is read
  // again below.
  pollUntil(VS_LISTEN_END_WAIT_MS, VS_LISTEN_POLL_MS,
            [&] { return serverListenActive.load() == 0 && agentListenActive.load() == 0; });
  TRACE(TR_VERBINFO, "ExecuteProtocol(%p): Server Listen: %d; Storage Agent Listen: %d.\n",
        static_cast<void*>(this), serverListenActive.load(), agentListenActive.load());
  // A listen thread still running may hold a buffer of the client's pool,
  // which goes with the client's connection: its session stops giving back.
  if (SRVSessP != nullptr) {
    if (serverListenActive.load()) SRVSessP->setReturnStop(1);
    if (serverComm != nullptr) psTcpShutDown(serverComm);
    // The sessions are closed but not deleted here, because a listen thread may still be using
    // one. The destructor deletes them once the last share of the proxy is gone.
    SRVSessP->sessClose();
  }
  if (SASessP != nullptr) {
    if (agentListenActive.load()) SASessP->setReturnStop(1);
    if (agentComm != nullptr) psTcpShutDown(agentComm);
    SASessP->sessClose();
  }
}

// ------------------------------------------------------ listen threads

int DccVsLanFreeProtocol::StartListenThread(listenThread_t which) {
  // The lock gives an empty pointer unless a shared_ptr owns the proxy, so a proxy on the stack or
  // held by a raw pointer gets no listen thread.
  share_t self = weak_from_this().lock();
  if (!self) {
    TRLOG(TR_ERROR, "StartListenThread(%p): the proxy is not shared; no listen thread.\n",
          static_cast<void*>(this));
    return -1;
  }
  // The thread receives a share of its own through the heap. The proxy therefore outlives the
  // session thread's share if the teardown stops waiting while a listen thread still runs.
  auto* share = new (std::nothrow) share_t(std::move(self));
  if (share == nullptr) return RC_NO_MEMORY;
  const bool server = which == listenServer;
  Thread_o* mgr = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(0)) : nullptr;
  int rc;
  // The thread manager is used where the process has one. Otherwise the thread is created directly
  // and detached, so nobody joins it and its end shows only in the active flags.
  if (mgr != nullptr) {
    rc = mgr->BeginNamedThread(
        mgr, server ? callListenOnServerInbound : callListenOnStorageAgentInbound, share,
        nullptr, server ? kServerListenName : kAgentListenName, 0);
  } else {
    listenThreadRec_t& rec = listenThreads[server ? 0 : 1];
    ThreadCreate tc;
    tc.threadId = &rec.tid;
    tc.handle = &rec.handle;
    rec.detached = 1;
    tc.detached = &rec.detached;
    tc.arg = share;
    tc.startFunc = server ? serverListenStart : agentListenStart;
    rc = psThreadCreate(&tc);
  }
  if (rc != 0) delete share;  // no thread took it over
  return rc;
}

int DccVsLanFreeProtocol::callListenOnServerInbound(void* proxy) {
  // Takes over the share made by StartListenThread and frees it once listening has ended. If it
  // was the last one, the proxy's destructor runs on this thread.
  std::unique_ptr<share_t> share(static_cast<share_t*>(proxy));
  (*share)->ListenOnServerInbound();
  return 0;
}

int DccVsLanFreeProtocol::callListenOnStorageAgentInbound(void* proxy) {
  std::unique_ptr<share_t> share(static_cast<share_t*>(proxy));
  (*share)->ListenOnStorageAgentInbound();
  return 0;
}

int DccVsLanFreeProtocol::sendToClient(unsigned char* verb, unsigned length,
                                       DccVirtualServerSession* from) {
  // The caller has already detached the buffer from the session it came from. It is therefore
  // either sent to the client or returned to that session, and -1 tells the listen loop that the
  // client is gone.
  int rc = -1;
  add(clientBytesSent, length);  // counted whether or not the send works
  {
    // The lock covers the test and the send together. WaitForListenThreads clears the pointer
    // under the same lock, so the session cannot be withdrawn in the middle of a send.
    std::lock_guard<std::mutex> hold(clientSendLock);
    if (clientSessP != nullptr) {
      rc = clientSessP->sessSendVerb(verb);
      if (rc == 0) clientSessP->sessFlush();
    } else {
      from->returnSessionBuffer(verb);  // the client has gone: nobody takes it
    }
  }
  return rc;
}

void DccVsLanFreeProtocol::abortClientUnlessEnding() {
  // During an orderly end a failing receive is expected, so only a loss in mid-session aborts the
  // client.
  if (bProtocolEnding.load() != 0) return;
  std::lock_guard<std::mutex> hold(clientSendLock);
  if (clientSessP != nullptr) clientSessP->sessAbort();
}

// What the server listen thread does with one verb before forwarding it.
DccVsLanFreeProtocol::listenStep_t DccVsLanFreeProtocol::onServerVerb(unsigned char* verb,
                                                                      unsigned code) {
  DccVirtualServerSession* srv = SRVSessP;
  // The result tells the loop what to do with the buffer: forward it, drop it, or drop it and end
  // the thread. Locks taken in a case are released on return, before sendToClient takes
  // clientSendLock itself.
  switch (code) {
    case VB_SignOffEnhanced: return listenDropAndEnd;
    case VB_EndTxn:
    case VB_EndTxnEnhanced:
      // The next policy answer starts a new policy, so loadPolicyPiece must pass its first piece
      // as a first one again.
      bPolicyLoaded = 0;
      bTxnEnded = 1;
      bServerFree = 0;
      return listenForward;
    case VB_Ping: {
      // Once the client has signed off, this is the answer to the Ping sent in place of a SignOff:
      // the real SignOff goes out now and the thread ends. Before that, the Ping belongs to the
      // client and is passed on.
      if (bClientSignedOff.load() != 1) return listenForward;
      std::lock_guard<std::mutex> hold(serverSendLock);
      if (cu->vscuSendSignOff(srv) == 0) srv->sessFlush();
      return listenDropAndEnd;
    }
    case VB_IdentifyResp: {
      uint8_t version = 0, charSet = 0;
      uint16_t ver = 0, rel = 0, lev = 0, sub = 0;
      nfDate when{};
      DString name, type;
      unsigned char funcMap[SESS_FUNCMAP_SIZE] = {};
      // The character set and capability map are kept because the routing rules and verb parsers
      // read them from the server session later. If parsing fails, the old values stay and the
      // client still gets the verb.
      if (cu->vscuGetIdentifyResp(srv, verb, &version, &charSet, &when, &name, &type, &ver, &rel,
                                  &lev, &sub, funcMap, nullptr) == 0) {
        srv->sessSetUint8(VS_SESS_CHAR_SET, charSet);
        srv->sessSetFuncMap(VS_SESS_SERVER_FUNCMAP, funcMap);
      }
      return listenForward;
    }
    case VB_SignOnAuthEx: {
      // The client's verifier must reach the proxy before the server asks for it.
      std::lock_guard<std::mutex> hold(clientSendLock);
      if (clientSessP != nullptr && cu->vscuSendGetClientInfo(clientSessP) == 0)
        clientSessP->sessFlush();
      return listenForward;
    }
    case VB_PSQryResp: loadPolicyPiece(verb); return listenForward;
    case VB_RemoteOpInitResp:
      // The server refused the operation, so later transactions go back to being held until a
      // class or another verb decides.
      if (bServerFree.load() == 1 &&
          cuGetU16(verb, cuFieldOff(VB_RemoteOpInitResp, "resultCode")) != 0)
        bServerFree = 0;
      return listenForward;
    case VB_ProxyNodeOpResp:
      cu->vscuGetProxyNodeOpResp(srv, verb, srv->sessGetUint8(VS_SESS_CHAR_SET), nullptr);
      return listenForward;
    case VB_CRC:
      switch (crcCovers(verb)) {
        case VB_SignOffEnhanced:
        case VB_SignOnAuthEx:
        case VB_Ping: return listenDrop;
        default: return listenForward;
      }
    default: return listenForward;
  }
}

void DccVsLanFreeProtocol::loadPolicyPiece(unsigned char* verb) {
  policyObject_t* policy = vsPolicy();
  std::unique_ptr<DFccBuffer> data(new (std::nothrow) DFccBuffer(VS_PS_DATA_MAX));
  if (data == nullptr || policy == nullptr) return;
  if (cu->vscuGetPSQryResp(SRVSessP, verb, data.get()) != 0) return;
  // A policy may arrive in several verbs. The last argument is 0 for the first piece and 1 once a
  // piece has been stored; a piece that fails leaves it unchanged.
  if (policy->psqSetObjectFromVerbPsDataBuf(policy, SRVSessP->sessGetUint8(VS_SESS_CHAR_SET),
                                            data->data,
                                            static_cast<unsigned short>(data->length),
                                            bPolicyLoaded.load()) == 0)
    bPolicyLoaded = 1;
}

// A received verb is either dropped and given back to the server session, or detached and handed
// to sendToClient. In both cases verb becomes null, so the cleanup after the loop cannot return a
// buffer that has already changed hands.
int DccVsLanFreeProtocol::ListenOnServerInbound() {
  serverListenActive = 1;
  if (listenCbOk) pkPostCb(&listenCb);
  bPolicyLoaded = 0;
  DccVirtualServerSession* srv = SRVSessP;
  int rc = 0;
  unsigned char* verb = nullptr;
  for (;;) {
    {
      DataVerbCategory category;
      rc = srv->sessRecvVerb(&verb);
    }
    if (rc != 0) break;
    const verbInfo_t v = verbInfo(verb);
    add(serverBytesRecv, v.length);
    // Runs before the verb reaches the client: the client may react at once, and its next verb
    // must find flags such as bTxnEnded already changed.
    const listenStep_t step = onServerVerb(verb, v.code);
    if (step != listenForward) {
      srv->returnSessionBuffer(verb);
      verb = nullptr;
      if (step == listenDropAndEnd) break;
      continue;
    }
    // The buffer passes to the client: the server session must not give it back.
    srv->clearCurRecvBufferP(verb);
    rc = sendToClient(verb, v.length, srv);
    verb = nullptr;
    if (rc != 0)
      TRACE(TR_VERBINFO, "ListenOnServerInbound(%p): Error %d sending verb %X to client.\n",
            static_cast<void*>(this), rc, v.code);
    if (isDataVerb(v.code)) {
      add(clientDataBytesSent, v.length);
      add(serverDataBytesRecv, v.length);
    }
    if (rc != 0) break;
  }
  // The client is aborted only if its work was not on the agent. With a transaction on the agent,
  // losing the server session does not cut it off here.
  if (rc != 0 && proxyTxnDest.load() != ProxyDestStorAgent) abortClientUnlessEnding();
  if (verb != nullptr) srv->returnSessionBuffer(verb);
  // Must stay the last step that touches the session, because endSequence takes 0 to mean that the
  // thread no longer needs it.
  serverListenActive = 0;
  return 0;
}

DccVsLanFreeProtocol::listenStep_t DccVsLanFreeProtocol::onAgentVerb(unsigned char* verb,
                                                                     unsigned code, int* rc) {
  DccVirtualServerSession* sa = SASessP;
  if (code == VB_CRC) {
    // A CRC shares the fate of the verb it covers: where a logon reply is dropped, its CRC would
    // reach the client without a partner.
    const unsigned covered = crcCovers(verb);
    if (isLogonReply(covered)) return listenDrop;
    return listenForward;
  }
  // Logon replies on this session answer the proxy's own logon to the agent. The client did not
  // ask for them, so they stop here.
  if (isLogonReply(code)) return listenDrop;
  switch (code) {
    case VB_SignOffEnhanced: return listenDropAndEnd;
    case VB_ProxyNodeOpResp: {
      uint16_t opRc = 0;
      const int prc =
          cu->vscuGetProxyNodeOpResp(sa, verb, sa->sessGetUint8(VS_SESS_CHAR_SET), &opRc);
      // Success is of no interest to the client. A failure ends the thread with a nonzero rc: a
      // parse code of 0 and an opRc of 5 leave *rc at 5, and the loop's end then aborts the client
      // if the agent is the current destination.
      if (prc == 0 && opRc == 0) return listenDrop;
      TRACE(TR_VERBINFO,
            "ListenOnStorageAgentInbound(%p): Received opRc %d rc %d. Protocol is ending.\n",
            static_cast<void*>(this), static_cast<int>(opRc), prc);
      *rc = prc != 0 ? prc : static_cast<int>(opRc);
      return listenDropAndEnd;
    }
    case VB_EndTxn:
    case VB_EndTxnEnhanced:
      // The transaction is over, so the next verb must not follow it to the agent. During a
      // restore the destination is kept until EndNoQueryRestore.
      if (bRestoreActive.load() == 0) proxyTxnDest = unKnown;
      bTxnEnded = 1;
      return listenForward;
    case VB_Ping: {
      // Same handshake as on the server session: after the client's sign-off, the answered Ping is
      // the cue for the SignOff.
      if (bClientSignedOff.load() != 1) return listenForward;
      std::lock_guard<std::mutex> hold(agentSendLock);
      if (cu->vscuSendSignOff(sa) == 0) sa->sessFlush();
      return listenDropAndEnd;
    }
    case VB_EndTxnResp: proxyTxnDest = ProxyDestServer; return listenForward;
    case VB_EndNoQueryRestore:
      bRestoreActive = 0;
      proxyTxnDest = unKnown;
      return listenForward;
    default: return listenForward;
  }
}

bool DccVsLanFreeProtocol::isLogonReply(unsigned code) {
  switch (code) {
    case VB_AuthResult:
    case VB_SignOnAuth:
    case VB_SignOnResp:
    case VB_IdentifyResp:
    case VB_SignOnEResp:
    case VB_SignOnAuthEx:
    case VB_AuthResultEx: return true;
    default: return false;
  }
}

int DccVsLanFreeProtocol::ListenOnStorageAgentInbound() {
  agentListenActive = 1;
  if (listenCbOk) pkPostCb(&listenCb);
  DccVirtualServerSession* sa = SASessP;
  int rc = 0;
  unsigned char* verb = nullptr;
  for (;;) {
    {
      DataVerbCategory category;
      rc = sa->sessRecvVerb(&verb);
    }
    if (rc != 0) break;
    const verbInfo_t v = verbInfo(verb);
    add(agentBytesRecv, v.length);
    // May replace the receive's 0 in rc by a failure code, which the abort test after the loop
    // then sees.
    const listenStep_t step = onAgentVerb(verb, v.code, &rc);
    if (step != listenForward) {
      sa->returnSessionBuffer(verb);
      verb = nullptr;
      if (step == listenDropAndEnd) break;
      continue;
    }
    sa->clearCurRecvBufferP(verb);
    rc = sendToClient(verb, v.length, sa);
    verb = nullptr;
    if (isDataVerb(v.code)) {
      // Counted even when the send failed. The client figure includes the header, while the agent
      // figure leaves it out.
      add(clientDataBytesSent, v.length);
      add(agentDataBytesRecv, v.length - v.headerSize);
    }
    if (rc != 0) {
      TRACE(TR_VERBINFO, "ListenOnStorageAgentInbound(%p): Error %d sending verb to client.\n",
            static_cast<void*>(this), rc);
      break;
    }
  }
  TRACE(TR_VERBINFO, "proxyTxnDest %s, bProtocolEnding %s, clientSessP %p.\n",
        vsProxyDestName(proxyTxnDest.load()), bProtocolEnding.load() ? "true" : "false",
        static_cast<void*>(clientSessP));
  // The mirror of the server thread's test: the client is aborted only if its current destination
  // is the agent that was lost.
  if (rc != 0 && proxyTxnDest.load() == ProxyDestStorAgent) abortClientUnlessEnding();
  if (verb != nullptr) sa->returnSessionBuffer(verb);
  // The flag goes down before the post, so that signOffAgent, when woken, goes on to find this
  // thread ended. Only this thread posts its end; the server thread posts its start alone.
  agentListenActive = 0;
  if (listenCbOk) pkPostCb(&listenCb);
  return 0;
}

// ------------------------------------------------------------ teardown

void DccVsLanFreeProtocol::traceThreadStatus() {
  if (!TR_THREAD) return;
  TRACE(TR_THREAD, "DccVsLanFreeProtocol thread status:\n");
  TRACE(TR_THREAD, "          Server Listen thread: %s\n",
        serverListenActive.load() ? "TRUE" : "FALSE");
  TRACE(TR_THREAD, "   Storage agent Listen thread: %s\n",
        agentListenActive.load() ? "TRUE" : "FALSE");
}

void DccVsLanFreeProtocol::WaitForListenThreads() {
  // Repeated for callers that did not go through ExecuteProtocol to its end; a listen thread
  // failing from now on leaves the client alone.
  bProtocolEnding = 1;
  traceThreadStatus();
  const auto ended = [&] {
    return serverListenActive.load() == 0 && agentListenActive.load() == 0;
  };
  if (!ended()) {
    TRACE(TR_THREAD, "Waiting for all threads to complete.\n");
    // The wait is bounded. A thread that does not end in time is reported and recorded in the
    // global return code, but not killed; its own share keeps the proxy alive until it finishes.
    if (!pollUntil(teardownWaitMs.load(), VS_TEARDOWN_POLL_MS, ended)) {
      if (serverListenActive.load()) {
        nlprintf(kMsgInternal, "DccVsLanFreeProtocol", __LINE__,
                 "Server listen thread could not be shut down.");
        GlobalRC::Instance()->set(kMsgInternal);
      }
      if (agentListenActive.load()) {
        nlprintf(kMsgInternal, "DccVsLanFreeProtocol", __LINE__,
                 "Storage agent listen thread could not be shut down.");
        GlobalRC::Instance()->set(kMsgInternal);
      }
    }
  }
  traceThreadStatus();
  // The session thread closes and frees the client session next; a listen
  // thread that still runs finds it gone instead of sending on it.
  std::lock_guard<std::mutex> hold(clientSendLock);
  clientSessP = nullptr;
}

void DccVsLanFreeProtocol::traceStatistics() {
  // Skips reading the counters when the trace is off. The agent figures cover only the time since
  // the last GetStats, because doGetStats resets them.
  if (!TR_VERBINFO) return;
  auto n = [&](counter_t c) { return static_cast<unsigned long long>(counter(c)); };
  TRACE(TR_VERBINFO,
        "~DccVsLanFreeProtocol: Transfer statistics:\n"
        "These will be zero if the client has done cuGetStats()\n"
        "Data bytes sent to agent  :%llu\tfrom agent :%llu"
        "\nTotal bytes sent to agent :%llu\tfrom agent :%llu"
        "\n\nData bytes sent to Client :%llu\tfrom Client:%llu"
        "\nTotal bytes sent to Client:%llu\tfrom Client:%llu"
        "\n\nData bytes sent to Server :%llu\tfrom Server:%llu"
        "\nTotal bytes sent to Server:%llu\tfrom Server:%llu\n",
        n(agentDataBytesSent), n(agentDataBytesRecv), n(agentBytesSent), n(agentBytesRecv),
        n(clientDataBytesSent), n(clientDataBytesRecv), n(clientBytesSent), n(clientBytesRecv),
        n(serverDataBytesSent), n(serverDataBytesRecv), n(serverBytesSent), n(serverBytesRecv));
}

DccVsLanFreeProtocol::~DccVsLanFreeProtocol() {
  // Runs when the last share goes, so no listen thread is still inside the proxy's methods. The
  // client session belongs to its caller and is only forgotten, while the server and agent
  // sessions are owned here.
  bProtocolEnding = 1;
  clientSessP = nullptr;
  traceStatistics();
  if (SRVSessP != nullptr) {
    SRVSessP->sessClose();
    SRVSessP->sessTerm();
    delete SRVSessP;
  }
  // Destroyed only after the session that was paired with it has been closed, ended and deleted.
  if (serverComm != nullptr) commDestroyCommMethod(serverComm);
  if (SASessP != nullptr) {
    SASessP->sessClose();
    SASessP->sessTerm();
    delete SASessP;
  }
  if (agentComm != nullptr) commDestroyCommMethod(agentComm);
  if (memPool != -1) rvqpDestroy(memPool, trSrcFile, __LINE__);
  delete cu;
  if (listenCbOk) pkDeleteCb(&listenCb);
}

void DccVsLanFreeProtocol::adoptSessions(DccVirtualServerSession* client,
                                         DccVirtualServerSession* server, Comm_p* srvComm,
                                         DccVirtualServerSession* agent, Comm_p* saComm) {
  // The proxy becomes the owner of both outbound sessions and their communication objects, which
  // the destructor releases, but not of the client. The lock protects only the client pointer from
  // listen threads, so call this before any of them is started.
  std::lock_guard<std::mutex> hold(clientSendLock);
  clientSessP = client;
  SRVSessP = server;
  serverComm = srvComm;
  SASessP = agent;
  agentComm = saComm;
}

int vsLanFreeProtocolSession(DccVirtualServer*, DccVirtualServerSession* sess) {
  // The shared_ptr is required, since StartListenThread takes its shares from it.
  share_t proxy(new (std::nothrow) DccVsLanFreeProtocol());
  if (!proxy) return RC_NO_MEMORY;
  const int rc = proxy->ExecuteProtocol(sess);
  // Has to run before returning, whatever the result: it withdraws the client session from the
  // listen threads, and the caller is free to destroy that session afterwards.
  proxy->WaitForListenThreads();
  return rc;
}
