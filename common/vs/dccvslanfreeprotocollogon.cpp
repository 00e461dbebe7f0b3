// The LAN-free proxy's sign-on side: the client's identification and sign-on
// verbs that the proxy answers or rewrites itself, the two outbound sessions,
// and the proxy's own logon and authentication on them. Runs on the proxy's
// session thread only; sends hold the session's send lock.
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/commopt.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuhandle.h"
#include "common/cu/cuverb.h"
#include "common/enc/crypto.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/condbundle.h"
#include "common/unx/byteorder.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/pssock.h"
#include "common/unxsvc/pstca.h"
#include "common/ut/dfccbuffer.h"
#include "common/ut/nfdate.h"
#include "common/ut/verbcodes.h"
#include "common/vs/dccvirtualservercu.h"
#include "common/vs/dccvslanfreeprotocol.h"
#include "common/vs/vssess.h"

// Brings up the proxy's two outbound sessions and signs them on with what the client said about
// itself. Identification asks the storage agent for the server's address, closes that agent
// session, connects to the server and only then forwards the client's verb. The sign-on handlers
// decode the client's verbs, keep the values needed later in the client session and pass the verbs
// on. CheckSession calls DoLogon when a session has no running listener, and DoLogon replays the
// kept values, authenticates if asked to and starts the listener. Order therefore matters: the
// address members must be filled before the server connection is made, and the client's sign-on
// must be decoded before DoLogon runs.
static const char trSrcFile[] = "dccvslanfreeprotocollogon.cpp";

namespace {

constexpr int kDefaultWindow = 64512;
constexpr int kAgentWindow = 65536;
constexpr unsigned kAuthMsgSize = 64;      // DES-56 messages and a session key fit
constexpr unsigned kIdentifyAreaSize = 141;  // the longest IdentifyResp
constexpr unsigned kVerifierMax = 70;
constexpr unsigned char kCryptDes56 = 1;
constexpr unsigned char kIdTypeAdmin = 1;
constexpr unsigned char kSessScheduled = 5;
constexpr unsigned char kSessClient = 4;
constexpr uint8_t kSignOnVersionAdmin = 103;
constexpr uint8_t kSignOnVersionNode = 102;
constexpr unsigned char kPswdNeedsAgent = 1;
const char kLanFreePipe[] = "\\\\.\\pipe\\lanfree";

// Copies text into a fixed field, cut to size - 1 and terminated.
void copyField(char* dest, size_t size, const char* text) {
  // size must be at least 1, because size - 1 is unsigned and would wrap at 0. A null text gives
  // an empty field. With size 5, "abcdef" is stored as "abcd" plus the terminator.
  const size_t n = text == nullptr ? 0 : strnlen(text, size - 1);
  if (n != 0) memcpy(dest, text, n);
  dest[n] = '\0';
}

// Address texts of the TCP method: a host name or dotted address in, the
// numeric address out, both at most kIpTextSize - 1 characters.
constexpr size_t kIpTextSize = 65;
constexpr unsigned kShortVerbMax = 0xFFFF;

// Points SignOnEnhanced2's tcpipAddr at ip, appended to the end of the verb:
// the header length grows by the text's length. A verb that would outgrow
// the 16-bit header keeps the client's address (0 then too).
int putTcpipAddr(unsigned char* verb, const char* ip, unsigned char charSet) {
  // The field offset is looked up once and kept, as it depends only on the verb's layout. The
  // address itself is described by two 16-bit values at that offset: its position relative to the
  // variable area, then its length.
  static const unsigned oTcpAddr = cuFieldOff(VB_SignOnEnhanced2, "tcpipAddr");
  const unsigned varOff = cuVarOff(VB_SignOnEnhanced2);
  const unsigned oldLen = cuVerbLen(verb);
  // The first test also protects the unsigned subtraction oldLen - varOff below from wrapping. For
  // the second, a verb of 65530 bytes and a 9-character address would need 65539, over 65535, so
  // the verb is left alone.
  if (oldLen < varOff || oldLen + strlen(ip) > kShortVerbMax) {
    TRACE(TR_VERBINFO, "DoSignOnEnhanced2(): verb of length %u keeps its address\n", oldLen);
    return RC_OK;
  }
  char text[kIpTextSize];
  copyField(text, sizeof text, ip);
  unsigned short n = 0;
  // The text goes behind the current end of the verb while the header and tcpipAddr are still
  // untouched, so a failed insert leaves both describing the old contents.
  int rc = cuInsertVerb(CU_KIND_OBJSET, ENCODE_NONE, text, verb + oldLen, &n, 0, charSet);
  if (rc != RC_OK) return rc;
  // With a variable area starting at 60 and an old length of 120, the stored position is 60. If
  // the insert reports 9 bytes, the header length becomes 129.
  SetTwo(verb + oTcpAddr, static_cast<unsigned short>(oldLen - varOff));
  SetTwo(verb + oTcpAddr + 2, n);
  SetTwo(verb, static_cast<unsigned short>(oldLen + n));
  verb[2] = static_cast<unsigned char>(VB_SignOnEnhanced2);
  verb[3] = CU_VERB_MAGIC;
  return RC_OK;
}

// The settings of an outbound TCP/IP connection shared by both sessions.
tcpCommInfo_t tcpSettings(const lanFreeOptions& o) {
  tcpCommInfo_t t;
  // serverPort and serverAddress stay zero here; each caller must fill them before handing the
  // structure to the connection.
  memset(&t, 0, sizeof t);
  t.clientPort = static_cast<int>(o.tcpClientPort);
  t.windowSize = static_cast<int>(o.tcpWindowSize);
  t.buffSize = static_cast<int>(o.tcpBuffSize);
  t.debug = static_cast<int>(o.tcpDebug);
  t.noDelay = static_cast<int>(o.tcpNoDelay);
  copyField(t.icssName, sizeof t.icssName, o.icssName);
  return t;
}

// The verdict of AuthResultEx (its codes already mapped) on the logon's
// parties: the node without a user id, the user with one, and either when
// the user id is the node name. The logon stands when one of them was
// accepted.
int authVerdict(bool nodeProof, bool userProof, int resultNode, int resultUserid) {
  // A result counts only together with its proof flag. For user "bob" on node "alpha" only the
  // user offers proof, so resultNode 0 with a refused user is still a failure, although 0 also
  // means accepted.
  if ((nodeProof && resultNode == RC_OK) || (userProof && resultUserid == RC_OK)) return RC_OK;
  return RC_AUTH_FAILURE;
}

// Holds a mutex for the length of a scope. If the acquire fails, the object still exists but holds
// nothing, and the destructor then releases nothing. Copying is disabled because two copies would
// release the same mutex twice.
class MutexHold {
 public:
  explicit MutexHold(MutexDesc* m) : m_(m), held_(pkAcquireMutex(m) == 0) {}
  ~MutexHold() {
    if (held_) pkReleaseMutex(m_);
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  MutexDesc* m_;
  bool held_;
};

}  // namespace

// Widens only the default window for the agent connection: 64512 becomes 65536, while a configured
// 32768 is returned as it is.
int setAgentWindowSize(int size) {
  if (size == kDefaultWindow) {
    TRACE(TR_COMM, "setAgentWindowSize: new size is %d old size was %d\n", kAgentWindow, size);
    return kAgentWindow;
  }
  TRACE(TR_COMM, "setAgentWindowSize: using non-default: %d\n", size);
  return size;
}

// Builds the agent connection in a fixed order: communication object, session, method load, method
// options, shared buffers, init, open. The first failing step ends it with its code, and agentComm
// and SASessP stay set for whatever was created by then.
int DccVsLanFreeProtocol::CreateSessionToStorageAgent() {
  agentComm = commNewCommMethod(memPool);
  if (agentComm == nullptr) {
    TRACE(TR_ERROR,
          "CreateSessiontoStorageAgent: Error: Insufficient memory to allocate comm object.\n");
    return RC_NO_MEMORY;
  }
  SASessP = new DccVirtualServerSession(agentComm, 0);
  // The agent session takes over the client session's buffer mode before buffers are shared with
  // it further down.
  const bool large = clientSessP->sessGetBool(VS_SESS_LARGE_BUFFERS);
  SASessP->sessSetBool(VS_SESS_LARGE_BUFFERS, large);
  const int method = static_cast<int>(options.lanFreeCommMethod);
  // A connection without a loaded method would "open" and read nothing, so
  // a refused load ends here with its code.
  int rc = RC_UNKNOWN_COMM_METHOD;
  switch (method) {
    case COMM_NAMEDPIPE: {
      // The platform has no named-pipe method: the load refuses it.
      npCommInfo_t np;
      memset(&np, 0, sizeof np);
      copyField(np.pipeName, sizeof np.pipeName, kLanFreePipe);
      rc = commLoad(agentComm, method);
      if (rc == RC_OK) NpLoadCommObjOptions(agentComm, &np);
      break;
    }
    case COMM_SHM: {
      shmCommInfo_t shm;
      memset(&shm, 0, sizeof shm);
      shm.port = static_cast<int>(options.lanFreeShmPort);
      rc = commLoad(agentComm, method);
      // Options are handed over only after a successful load; the other methods in this switch
      // follow the same order.
      if (rc == RC_OK) ShmLoadCommObjOptions(agentComm, &shm, nullptr);
      break;
    }
    case COMM_TCPIP:
    case COMM_TCPIP6: {
      tcpCommInfo_t t = tcpSettings(options);
      t.serverPort = static_cast<int>(options.lanFreeTcpPort);
      copyField(t.serverAddress, sizeof t.serverAddress, options.lanFreeTcpServerAddress);
      // Replaces the window size that tcpSettings filled in; the server connection keeps the
      // unadjusted option.
      t.windowSize = setAgentWindowSize(static_cast<int>(options.tcpWindowSize));
      rc = commLoad(agentComm, method);
      if (rc == RC_OK) TcpLoadCommObjOptions(agentComm, &t);
      break;
    }
    default:
      TRACE(TR_VERBINFO, "Invalid lanfree comm method %d specified.\n", method);
      break;
  }
  if (rc != RC_OK) return rc;
  clientSessP->shareBuffersWith(SASessP);
  rc = SASessP->sessInit();
  if (rc == RC_OK) rc = SASessP->sessOpen();
  return rc;
}

// Connects to the address in hlAddress and llAddress, which
// GetServerConnectionInfoFromStorageAgent fills, so that call has to succeed first.
int DccVsLanFreeProtocol::CreateSessionToServer() {
  serverComm = commNewCommMethod(memPool);
  if (serverComm == nullptr) {
    TRACE(TR_ERROR, "CreateSessionToServer: Error: Insufficient memory to allocate comm object.\n");
    return RC_NO_MEMORY;
  }
  tcpCommInfo_t t = tcpSettings(options);
  char address[65] = {};
  hlAddress.copyTo(address, sizeof address);
  copyField(t.serverAddress, sizeof t.serverAddress, address);
  char port[32] = {};
  llAddress.copyTo(port, sizeof port);
  // The port arrives as text, so "1500" becomes 1500; text that does not start with a number
  // becomes 0.
  t.serverPort = atoi(port);
  int method = COMM_TCPIP;
  // Only an explicit version 6 setting selects TCP/IP v6. Every other client setting, shared
  // memory included, ends up as v4, since the server is reached over TCP/IP in either case.
  if (options.commMethod == COMM_TCPIP6) {
    method = COMM_TCPIP6;
    TRACE(TR_COMM, "CreateSessionToServer: Using comm method TCP/IP v6\n");
  } else {
    TRACE(TR_COMM, "CreateSessionToServer: Using comm method TCP/IP v4\n");
  }
  int rc = commLoad(serverComm, method);
  if (rc != RC_OK) return rc;
  TcpLoadCommObjOptions(serverComm, &t);
  // Unlike the agent side, the session is created only after the method has loaded, so a refused
  // load leaves SRVSessP as it was.
  SRVSessP = new DccVirtualServerSession(serverComm, 0);
  clientSessP->shareBuffersWith(SRVSessP);
  rc = SRVSessP->sessInit();
  if (rc == RC_OK) rc = SRVSessP->sessOpen();
  return rc;
}

// Runs a short conversation with the agent: identify, query the configuration, sign off. It leaves
// the server's address in hlAddress and llAddress and the storage agent's name in ssName, and
// passes area to the identify call so that DoIdentify can answer the client from it.
int DccVsLanFreeProtocol::GetServerConnectionInfoFromStorageAgent(unsigned char* area) {
  uint8_t charSet = 0;
  int rc = cu->vscuSendIdentify(SASessP);
  if (rc == RC_OK) {
    std::lock_guard<std::mutex> g(sendLock(SASessP));
    rc = SASessP->sessFlush();
  }
  if (rc == RC_OK)
    rc = cu->vscuGetIdentifyResp(SASessP, nullptr, nullptr, &charSet, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, area);
  if (rc == RC_OK) rc = cu->vscuSendQueryConfig(SASessP);
  if (rc == RC_OK) {
    std::lock_guard<std::mutex> g(sendLock(SASessP));
    rc = SASessP->sessFlush();
  }
  if (rc == RC_OK) {
    // The character set learned from the identify response is recorded first and then used to read
    // the configuration response, so the two exchanges cannot be swapped.
    SASessP->sessSetUint8(VS_SESS_CHAR_SET, charSet);
    rc = cu->vscuGetQueryConfigResp(SASessP, charSet, &hlAddress, &llAddress, &ssName);
  }
  if (rc == RC_OK) rc = cu->vscuSendSignOff(SASessP);
  if (rc == RC_OK) {
    std::lock_guard<std::mutex> g(sendLock(SASessP));
    rc = SASessP->sessFlush();
  }
  // The session is closed on success and failure alike, and DoLogon opens it again later. An
  // earlier error takes precedence over the close result, which is returned only when the
  // conversation itself went well.
  const int closeRc = SASessP->sessClose();
  return rc != RC_OK ? rc : closeRc;
}

int DccVsLanFreeProtocol::DoIdentify(DccVirtualServerSession* client,
                                     DccVirtualServerSession* server, unsigned char* verb,
                                     void** unused) {
  (void)server;
  (void)unused;
  // The first four bytes of the client's Identify are put aside, because more verbs are exchanged
  // with the client before it is forwarded at the end.
  unsigned char identify[4];
  memcpy(identify, verb, sizeof identify);
  cu->vscuSendGetClientInfo(client);
  {
    std::lock_guard<std::mutex> g(sendLock(client));
    client->sessFlush();
  }
  // No received verb is passed in, unlike in DoGetClientInfoResp. The options filled here choose
  // the agent's communication method and address, so this must come before
  // CreateSessionToStorageAgent.
  int rc = cu->vscuGetGetClientInfoResp(client, nullptr, 0, nullptr, &options);
  if (rc != RC_OK) return rc;
  rc = CreateSessionToStorageAgent();
  unsigned char area[kIdentifyAreaSize] = {};
  if (rc == RC_OK) rc = GetServerConnectionInfoFromStorageAgent(area);
  if (rc != RC_OK) return rc;
  // The client is answered from the agent's identify data, and before the server connection is
  // attempted. A failure after this point reaches a client that already has its response.
  cu->vscuSendSAIdentifyResponse(client, area);
  {
    std::lock_guard<std::mutex> g(sendLock(client));
    client->sessFlush();
  }
  rc = CreateSessionToServer();
  if (rc == RC_OK) rc = StartListenThread(listenServer);
  if (rc != RC_OK) return rc;
  unsigned char* buf = client->getSessionBuffer();
  if (buf == nullptr) return RC_SESSION_FAILURE;
  // The saved Identify is restored into the client session's buffer and goes to the server over
  // the new connection, whose listener is already started at this point.
  memcpy(buf, identify, sizeof identify);
  return ProxyVerbToServer(client, buf, nullptr);
}

// Records the client's sign-on in the client session, then forwards the verb unchanged. DoLogon
// reads these values back to sign on in the client's name, so a field dropped here would be
// missing from every later logon.
int DccVsLanFreeProtocol::DoSignOn(DccVirtualServerSession* client,
                                   DccVirtualServerSession* server, unsigned char* verb,
                                   void** unused) {
  (void)unused;
  DString platform, id, owner, language;
  uint8_t version = 0, sessType = 0, idType = 0, match = 0;
  char anyMatch = 0, exactMatch = 0;
  unsigned char funcMap[SESS_FUNCMAP_SIZE] = {};
  // Without a server session there is no negotiated character set yet, and 0 is used; the other
  // handlers do the same.
  const uint8_t charSet = server != nullptr ? server->sessGetUint8(VS_SESS_CHAR_SET) : 0;
  int rc = cu->vscuGetSignOn(client, verb, charSet, &version, &platform, &sessType, &idType, &id,
                             &owner, &match, &language, &anyMatch, &exactMatch, funcMap);
  if (rc != RC_OK) return rc;
  client->sessSetString(VS_SESS_PLATFORM, platform.getAsString());
  client->sessSetString(VS_SESS_NODE_NAME, id.getAsString());
  client->sessSetString(VS_SESS_OWNER, owner.getAsString());
  client->sessSetString(VS_SESS_LANGUAGE, language.getAsString());
  client->sessSetUint8(VS_SESS_SESSION_TYPE, sessType);
  client->sessSetUint8(VS_SESS_ID_TYPE, idType);
  client->sessSetUint8(VS_SESS_MATCH_METHOD, match);
  client->sessSetChar(VS_SESS_ANYMATCH_CHAR, anyMatch);
  client->sessSetChar(VS_SESS_EXACTMATCH_CHAR, exactMatch);
  client->sessSetFuncMap(VS_SESS_CLIENT_FUNCMAP, funcMap);
  return ProxyVerbToServer(client, verb, nullptr);
}

// Only the application type, user id and requested authorities are kept. Version, affinity and OS
// level are decoded but dropped, because DoLogon sends its own values for them.
int DccVsLanFreeProtocol::DoSignOnEnhanced(DccVirtualServerSession* client,
                                           DccVirtualServerSession* server,
                                           unsigned char* verb, void** unused) {
  (void)unused;
  uint16_t version = 0, release = 0, level = 0, subLevel = 0, auths = 0, affinity = 0;
  uint8_t applType = 0;
  DString osLevel, userId;
  const uint8_t charSet = server != nullptr ? server->sessGetUint8(VS_SESS_CHAR_SET) : 0;
  int rc = cu->vscuGetSignOnEnhanced(client, verb, charSet, &version, &release, &level,
                                     &subLevel, &osLevel, &applType, &userId, &auths, &affinity);
  if (rc != RC_OK) return rc;
  client->sessSetUint8(VS_SESS_APPL_TYPE, applType);
  client->sessSetString(VS_SESS_USER_ID, userId.getAsString());
  client->sessSetUint16(VS_SESS_REQ_USERID_AUTHS, auths);
  return ProxyVerbToServer(client, verb, nullptr);
}

int DccVsLanFreeProtocol::DoGetClientInfoResp(DccVirtualServerSession* client,
                                              DccVirtualServerSession* server,
                                              unsigned char* verb, void** unused) {
  (void)unused;
  DString verifier;
  const uint8_t charSet = server != nullptr ? server->sessGetUint8(VS_SESS_CHAR_SET) : 0;
  int rc = cu->vscuGetGetClientInfoResp(client, verb, charSet, &verifier, &options);
  // An empty verifier does not overwrite one stored earlier. DoLogon later passes the stored text
  // to Authenticate as the password for the proofs.
  if (rc == RC_OK && !verifier.isEmpty())
    client->sessSetString(VS_SESS_VERIFIER, verifier.getAsString());
  return rc;
}

// The client's verb is not forwarded. Its node name is taken out and sent in the enhanced query
// together with ssName, so the agent's configuration must have been read before.
int DccVsLanFreeProtocol::DoPSQry(DccVirtualServerSession* client,
                                  DccVirtualServerSession* server, unsigned char* verb,
                                  void** unused) {
  (void)unused;
  TRACE(TR_VERBINFO,
        "DoPSQry: Replacing VB_PSQry from client with VB_PSQryEnhanced verb and proxy to "
        "server\n");
  DString node;
  const uint8_t charSet = server != nullptr ? server->sessGetUint8(VS_SESS_CHAR_SET) : 0;
  int rc = cu->vscuGetPSQry(client, charSet, verb, &node);
  if (rc != RC_OK) return rc;
  // One lock covers both send and flush, so no other sender that takes the lock can put a verb
  // between them.
  std::lock_guard<std::mutex> g(sendLock(SRVSessP));
  rc = cu->vscuSendPSQryEnhanced(SRVSessP, charSet, &node, &ssName);
  if (rc == RC_OK) rc = SRVSessP->sessFlush();
  return rc;
}

// Makes sure the chosen session is logged on. A running listener is the sign that it is, so
// repeated calls cost nothing while that flag is set.
int DccVsLanFreeProtocol::CheckSession(ProxyDest dest) {
  const bool agent = dest == ProxyDestStorAgent;
  DccVirtualServerSession* session = agent ? SASessP : SRVSessP;
  if ((agent ? agentListenActive : serverListenActive).load() != 0) return RC_OK;
  // The session is still signed on but nobody listens to it. It is closed first because DoLogon
  // begins by opening it again.
  if (session->sessIsSignedOn()) {
    const int rc = session->sessClose();
    if (rc != RC_OK) return rc;
  }
  return DoLogon(dest, agent ? listenStorageAgent : listenServer, session);
}

// Proves knowledge of the password in two rounds. A random session key and challenge go out
// encrypted with the password; the peer returns the challenge with one of its own, and that one is
// sent back under the session key. Success means that a returned challenge matched; the peer's
// verdict is read afterwards by DoLogon.
int DccVsLanFreeProtocol::Authenticate(DString& node, DString& userId, DString& verifier,
                                       DccVirtualServerSession* session) {
  const bool userProof = !userId.isEmpty();
  // An empty user id means the node alone offers proof, a user id equal to the node name means
  // both do, and a different one means the user alone does. DoLogon derives the same two flags and
  // must stay in step.
  const bool nodeProof = !userProof || userId.compareTo(node) == 0;
  int rc = RC_OK;
  std::unique_ptr<Crypto, void (*)(Crypto*)> c(new_Crypto(kCryptDes56, &rc), delete_Crypto);
  if (c == nullptr) return rc;
  const unsigned k = c->getKeySize();
  const uint8_t charSet = session->sessGetUint8(VS_SESS_CHAR_SET);
  unsigned char key[kAuthMsgSize] = {}, challenge[kAuthMsgSize] = {};
  unsigned char plain[2 * kAuthMsgSize] = {};
  rc = c->utRandKey(key);
  if (rc == RC_OK) rc = c->utRandKey(challenge);
  if (rc != RC_OK) return rc;
  // Key and challenge are laid end to end, k bytes each. With a k of 8 the key fills bytes 0 to 7
  // and the challenge bytes 8 to 15. k must not exceed kAuthMsgSize, which sizes these arrays.
  memcpy(plain, key, k);
  memcpy(plain + k, challenge, k);
  DFccBuffer nodeMsg(kAuthMsgSize), userMsg(kAuthMsgSize);
  char pswd[kVerifierMax + 1] = {};
  verifier.copyTo(pswd, sizeof pswd);
  auto encrypt = [&](DFccBuffer& msg) {
    unsigned len = 0;
    int r;
    // The password from the verifier is used unless the options say that the agent must supply it.
    // Both branches encrypt the same 2 * k bytes and report the length through len.
    if (options.pswdNeedsAgent != kPswdNeedsAgent) {
      r = encryptBufferWithPswd(kCryptDes56, pswd, plain, 2 * k, msg.data, &len, charSet);
    } else {
      // The client's stored password is readable only by the trusted agent;
      // the record carries its arguments as the client filled them, the
      // client's texts by their handles.
      r = encryptNonRootBuffer(kCryptDes56, static_cast<int>(options.clientType),
                               options.installDir, options.passwordDir,
                               static_cast<const char*>(cuHandleLookup(options.serverNameHandle)),
                               options.serverName,
                               static_cast<const char*>(cuHandleLookup(options.pswdFileHandle)),
                               options.language,
                               options.errorLogName,
                               static_cast<const char*>(cuHandleLookup(options.nodeNameHandle)),
                               charSet, plain, 2 * k, msg.data,
                               &len, 0);
    }
    msg.length = r == RC_OK ? len : 0;
    return r;
  };
  // When both parties offer proof, each gets its own encryption of the same key and challenge. A
  // message without proof is sent with no data of its own.
  if (nodeProof) rc = encrypt(nodeMsg);
  if (rc == RC_OK && userProof) rc = encrypt(userMsg);
  // The password copy is wiped as soon as the last encryption is done, and before the error
  // return, so that failures clear it too.
  memset(pswd, 0, sizeof pswd);
  if (rc != RC_OK) return rc;
  {
    std::lock_guard<std::mutex> g(sendLock(session));
    rc = cu->vscuSendSignOnAuthEx(session, &nodeMsg, &userMsg);
    if (rc == RC_OK) rc = session->sessFlush();
  }
  if (rc != RC_OK) return rc;
  // The same two buffers receive the peer's answer, so what was sent is cleared first.
  nodeMsg.ResetBuffer();
  userMsg.ResetBuffer();
  rc = cu->vscuGetSignOnAuthEx(session, vsReceiveVerb, &nodeMsg, &userMsg);
  if (rc != RC_OK) return rc;
  // Each offered proof comes back as R (the peer's copy) and the peer's
  // challenge S, under the session key; S goes back under the same key.
  bool passed = false;
  auto answer = [&](DFccBuffer& msg) {
    unsigned char open[2 * kAuthMsgSize] = {};
    uint32_t n = 0;
    // The answer must hold both halves, and must also fit the output array, before it is
    // deciphered. With k 8, a 15-byte message is refused and a 16-byte one is accepted.
    if (msg.length < 2 * k || msg.length > sizeof open) return RC_AUTH_FAILURE;
    int r = c->cipherData(0, key, msg.data, msg.length, open, &n);
    if (r != RC_OK) return r;
    // One matching party is enough, in line with the either-party rule of authVerdict. A mismatch
    // does not stop the exchange here; it is reported at the end if no party matched.
    if (memcmp(open, challenge, k) == 0) passed = true;
    uint32_t out = 0;
    // The second half, the peer's challenge, is encrypted back into the message it came in, which
    // then carries the reply for that party.
    r = c->cipherData(1, key, open + k, k, msg.data, &out);
    msg.length = r == RC_OK ? out : 0;
    return r;
  };
  if (nodeProof) rc = answer(nodeMsg);
  if (rc == RC_OK && userProof) rc = answer(userMsg);
  // A party that offered no proof must not send back whatever the receive left in its buffer, so
  // its length is forced to 0.
  if (!nodeProof) nodeMsg.length = 0;
  if (!userProof) userMsg.length = 0;
  c.reset();
  if (rc != RC_OK) return rc;
  {
    std::lock_guard<std::mutex> g(sendLock(session));
    rc = cu->vscuSendSignOnAuthEx(session, &nodeMsg, &userMsg);
    if (rc == RC_OK) rc = session->sessFlush();
  }
  if (rc != RC_OK) return rc;
  return passed ? RC_OK : RC_AUTH_FAILURE;
}

// Performs a whole logon on one session: open, identify, sign on as the client, authenticate, then
// start the listener and wait for it. Each step runs only while rc is RC_OK. The listener starts
// last because this method reads the replies itself until then. which selects the agent or server
// behaviour; dest is only traced.
int DccVsLanFreeProtocol::DoLogon(ProxyDest dest, listenThread_t which,
                                  DccVirtualServerSession* session) {
  const bool agent = which == listenStorageAgent;
  int rc = session->sessOpen();
  uint8_t charSet = 0;
  unsigned char funcMap[SESS_FUNCMAP_SIZE] = {};
  if (rc == RC_OK) {
    rc = cu->vscuSendIdentify(session);
    if (rc == RC_OK) {
      std::lock_guard<std::mutex> g(sendLock(session));
      rc = session->sessFlush();
    }
  }
  if (rc == RC_OK)
    rc = cu->vscuGetIdentifyResp(session, nullptr, nullptr, &charSet, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, funcMap, nullptr);
  if (rc == RC_OK) {
    session->sessSetUint8(VS_SESS_CHAR_SET, charSet);
    session->sessSetFuncMap(VS_SESS_SERVER_FUNCMAP, funcMap);
    DccVirtualServerSession* c = clientSessP;
    DString platform(c->sessGetString(VS_SESS_PLATFORM));
    DString node(c->sessGetString(VS_SESS_NODE_NAME));
    DString owner(c->sessGetString(VS_SESS_OWNER));
    DString language(c->sessGetString(VS_SESS_LANGUAGE));
    const uint8_t idType = c->sessGetUint8(VS_SESS_ID_TYPE);
    uint8_t sessType = c->sessGetUint8(VS_SESS_SESSION_TYPE);
    // The agent sees a scheduled session (5) as an ordinary client session (4), while the server
    // is told 5. The value kept in the client session is not changed.
    if (agent && sessType == kSessScheduled) sessType = kSessClient;
    rc = cu->vscuSendSignOn(session, charSet,
                            idType == kIdTypeAdmin ? kSignOnVersionAdmin : kSignOnVersionNode,
                            &platform, sessType, idType, &node, &owner,
                            c->sessGetUint8(VS_SESS_MATCH_METHOD), &language,
                            c->sessGetChar(VS_SESS_ANYMATCH_CHAR),
                            c->sessGetChar(VS_SESS_EXACTMATCH_CHAR),
                            c->sessGetFuncMap(VS_SESS_CLIENT_FUNCMAP));
    DString osLevel(dsGetSystemInfo()->osRelease);
    DString userId(c->sessGetString(VS_SESS_USER_ID));
    if (rc == RC_OK)
      rc = cu->vscuSendSignOnEnhanced(session, charSet, 5, 5, 4, 0, &osLevel,
                                      c->sessGetUint8(VS_SESS_APPL_TYPE), &userId,
                                      c->sessGetUint16(VS_SESS_REQ_USERID_AUTHS), 0);
    if (rc == RC_OK) {
      std::lock_guard<std::mutex> g(sendLock(session));
      rc = session->sessFlush();
    }
    int result = 0;
    uint8_t authentication = 0;
    if (rc == RC_OK)
      rc = cu->vscuGetSignOnEnhancedResp(session, vsReceiveVerb, charSet,
                                         &result, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
    if (rc == RC_OK)
      rc = cu->vscuGetSignOnResp(session, vsReceiveVerb, charSet, nullptr,
                                 &result, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 &authentication, nullptr);
    // These flags are computed even if no authentication is asked for, because the verdict below
    // depends on them.
    const bool userProof = !userId.isEmpty();
    const bool nodeProof = !userProof || userId.compareTo(node) == 0;
    // Authenticate runs only if the peer asked for it with the value 1. The result verb is read in
    // either case.
    if (rc == RC_OK && authentication == 1) {
      DString verifier(c->sessGetString(VS_SESS_VERIFIER));
      rc = Authenticate(node, userId, verifier, session);
    }
    // Both results start at 0, which is also the accepted value, so they mean something only
    // through the proof flags given to authVerdict.
    int resultNode = 0, resultUser = 0;
    if (rc == RC_OK)
      rc = cu->vscuGetAuthResultEx(session, vsReceiveVerb, nullptr, nullptr,
                                   &resultNode, &resultUser, nullptr);
    // The peer's verdict on the proofs counts, not only that it answered.
    if (rc == RC_OK) rc = authVerdict(nodeProof, userProof, resultNode, resultUser);
  }
  // If the server session has a proxy node set, the agent is told the same target node, so that
  // both work for the same one. This must go out before the listener starts.
  if (rc == RC_OK && agent && SRVSessP != nullptr &&
      SRVSessP->sessGetBool(VS_SESS_PROXY_NODE_SET)) {
    DString target(SRVSessP->sessGetString(VS_SESS_PROXY_NODE_NAME));
    std::lock_guard<std::mutex> g(sendLock(session));
    rc = cu->vscuSendProxyNodeBegin(session, &target, 0);
    if (rc == RC_OK) rc = session->sessFlush();
  }
  // Reset before the thread starts: a value left from an earlier logon would make the loop below
  // skip its waits and use up its time budget at once.
  listenCb.posted = 0;
  if (rc == RC_OK) rc = StartListenThread(which);
  if (rc == RC_OK) {
    std::atomic<int>& running = agent ? agentListenActive : serverListenActive;
    // The active flag decides, and the post only shortens the wait. With a limit of 1000 and a
    // poll of 100, the loop would make at most ten rounds. waited counts rounds rather than
    // measured time, so an early wake-up still uses a full poll step.
    for (int waited = 0; running.load() == 0 && waited < VS_LISTEN_START_WAIT_MS;
         waited += VS_LISTEN_POLL_MS) {
      MutexHold hold(listenCb.mutex);
      if (!listenCb.posted) pkTimedWaitCb(&listenCb, VS_LISTEN_POLL_MS);
    }
    // The flag is read once more, since the loop also ends when the budget runs out. The logon
    // then fails with -1 although the peer accepted it.
    if (running.load() == 0) {
      TRACE(TR_ERROR, "Error starting listen thread\n");
      rc = -1;
    }
  }
  TRACE(TR_VERBINFO, "DoLogon: ProxyDest = %d, rc = %d\n", static_cast<int>(dest), rc);
  return rc;
}

// The server is told the address by which the proxy reaches it, not the
// one the client knows for itself: the client's own tcpipAddr text stays in
// the variable area, no longer referenced.
int DccVsLanFreeProtocol::DoSignOnEnhanced2(DccVirtualServerSession* client,
                                            DccVirtualServerSession* server,
                                            unsigned char* verb, void** unused) {
  (void)unused;
  uint16_t version = 0, release = 0, level = 0, subLevel = 0, auths = 0, affinity = 0;
  uint8_t applType = 0;
  DString osLevel, userId;
  const uint8_t charSet = server != nullptr ? server->sessGetUint8(VS_SESS_CHAR_SET) : 0;
  int rc = cu->vscuGetSignOnEnhanced2(client, verb, charSet, &version, &release, &level,
                                      &subLevel, &osLevel, &applType, &userId, &auths,
                                      &affinity, nullptr);
  if (rc != RC_OK) return rc;
  char ip[kIpTextSize] = "";
  const int ipRc = serverComm != nullptr ? psTcpGetIpString(serverComm, ip) : -1;
  TRACE(TR_VERBINFO, "DoSignOnEnhanced2(): ipString %s\n", ip);
  // A failed lookup is not an error: the verb then goes on with the client's own address. Only a
  // failed insert into the verb ends the sign-on.
  if (ipRc == 0 && ip[0] != '\0') {
    rc = putTcpipAddr(verb, ip, charSet);
    if (rc != RC_OK) return rc;
  } else {
    TRACE(TR_VERBINFO, "Failed to resolve host for SignOnEnhanced2 verb, rc = %d\n", ipRc);
  }
  // Stored only after the rewrite, so a failed insert leaves the client session's earlier values
  // in place.
  client->sessSetUint8(VS_SESS_APPL_TYPE, applType);
  client->sessSetString(VS_SESS_USER_ID, userId.getAsString());
  client->sessSetUint16(VS_SESS_REQ_USERID_AUTHS, auths);
  return ProxyVerbToServer(client, verb, nullptr);
}

// A host name in a schedule query becomes the numeric address the server
// can reach; when it cannot be resolved the server gets the client's verb.
int DccVsLanFreeProtocol::DoCSQryPending(DccVirtualServerSession* client,
                                         DccVirtualServerSession* server, unsigned char* verb,
                                         void** unused) {
  (void)unused;
  // These locals hide the members hlAddress and llAddress, which name the server's address. Here
  // they are the client's schedule address, and the members must not be touched.
  DString node, hlAddress, llAddress;
  unsigned addressType = 0;
  int hasAddress = 0;
  const uint8_t charSet = server != nullptr ? server->sessGetUint8(VS_SESS_CHAR_SET) : 0;
  int rc = cu->vscuGetCSQryPending(client, charSet, verb, &node, &addressType, &hlAddress,
                                   &llAddress, &hasAddress);
  if (rc != RC_OK) return rc;
  const size_t hostLen = strlen(hlAddress.getAsString());
  bool replaced = false;
  if (hasAddress && hostLen > 0) {
    // The conversion works on a host text of at most kIpTextSize - 1
    // characters; a longer one would be cut and resolve to another host.
    char host[kIpTextSize] = "";
    int hostRc = -1;
    // A host of 64 characters still fits with its terminator; one of 65 skips the lookup and keeps
    // hostRc at -1.
    if (hostLen < sizeof host && serverComm != nullptr) {
      // host is both input and output of the lookup: the name goes in and the numeric address
      // replaces it. The extra byte copies the terminator.
      memcpy(host, hlAddress.getAsString(), hostLen + 1);
      hostRc = psTcpGetIpString(serverComm, host);
    }
    if (hostRc == 0 && host[0] != '\0' && SRVSessP != nullptr) {
      std::lock_guard<std::mutex> g(sendLock(SRVSessP));
      rc = cu->vscuSendCSQryPending(SRVSessP, charSet, node, addressType, DString(host),
                                    llAddress);
      if (rc == RC_OK) SRVSessP->sessFlush();
      // Set even when the send failed, so that the client's verb is not sent as well; the error is
      // returned instead.
      replaced = true;
    } else {
      TRACE(TR_VERBINFO, "DoCSQryPending: failed to resolve host %s, rc = %d\n",
            hlAddress.getAsString(), hostRc);
      // From here on host serves only the trace below, so cutting a long name does no harm; the
      // verb forwarded afterwards still has the full text.
      snprintf(host, sizeof host, "%s", hlAddress.getAsString());
    }
    TRACE(TR_VERBINFO, "DoCSQryPending: will use %s ip address\n", host);
  }
  if (!replaced) return ProxyVerbToServer(client, verb, nullptr);
  return rc;
}
