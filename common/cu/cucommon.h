// The verbs that open and describe a session: identification, the sign-on
// family, the authentication messages, ping, the server time, the exchanges
// with the in-process LAN-free proxy and the schedule ping. Called by the
// session layer (and ping by the engines that wait on the server); callers
// hold the session's lock when they share it. No lock of its own.
#pragma once

#include <cstddef>

#include "common/ut/nfdate.h"

struct Sess_o;

// Client level and identity sent at sign-on.
constexpr unsigned short CU_CLNT_VERSION = 5, CU_CLNT_RELEASE = 5, CU_CLNT_LEVEL = 4,
                         CU_CLNT_SUBLEVEL = 0;
constexpr unsigned char CU_SIGNON_VERSION_NODE = 102;
constexpr unsigned char CU_SIGNON_VERSION_ADMIN = 103;
constexpr unsigned short CU_SIGNONE2_VERSION = 1;
constexpr unsigned short CU_SIGNONE2_DATA_OFFSET = 41;
constexpr unsigned short CU_REQ_USERID_AUTHS = 14;

// Return codes of this unit's readers and builders.
constexpr int CU_RC_SIGNON_REFUSED = 50;  // + N: the server refused the sign-on with reason N
constexpr int CU_RC_AUTH_FAILED = 137;
constexpr int CU_RC_USERID_24 = 74;       // the user id's authentication result 24
constexpr int CU_RC_USERID_25 = 75;       // the user id's authentication result 25
constexpr int CU_RC_NO_BUFFER = -72;      // no send buffer, for ping and VsTxnMcSetting
constexpr int CU_RC_SCHED_PING = 307;     // the schedule ping is damaged or names another node

// Longest texts a reader takes from the server.
constexpr unsigned CU_SERVER_NAME_MAX = 64;
constexpr unsigned CU_SERVER_TYPE_MAX = 32;
constexpr unsigned CU_PLATFORM_MAX = 16;
constexpr unsigned CU_AUTH_MSG_MAX = 64;
constexpr unsigned CU_SESS_KEY_MAX = 16;
constexpr unsigned CU_EVENT_VECTOR_MAX = 313;

// The session types of SESS_SESSION_TYPE; 6 and above are administrator types.
const char* cuSessTypeName(unsigned char sessType);

// The client's LAN-free and connection settings, copied whole into
// GetClientInfoResp for the in-process proxy. Numbers in host byte order;
// the three address fields hold handles of common/cu/cuhandle.h.
//   off   width  content
//   0     4      1 when the stored password is reached through the trusted agent
//   4     1023   PASSWORDDIR              1027  1025  installation directory
//   2052  4      handle of SESS_SERVER_NAME's text
//   2056  65     SERVERNAME               2121  1024  LANGUAGE
//   3145  1280   ERRORLOGNAME             4425  3     pad
//   4428  4      client type              4432  4     handle of the password-file path, 0 none
//   4436  4      handle of SESS_NODE_NAME's text
//   4440  4 each TCPPORT, TCPCLIENTPORT, TCPWINDOWSIZE, TCPDEBUG, TCPNODELAY, TCPBUFFSIZE
//   4464  8      ICSSNAME, not terminated when 8 long
//   4472  65     TCPSERVERADDRESS         4537  65    TCPCLIENTADDRESS   4602  2  pad
//   4604  4 each COMMMETHOD, ENABLELANFREE, LANFREECOMMMETHOD, LANFREETCPPORT
//   4620  65     LANFREETCPSERVERADDRESS  4685  3     pad
//   4688  4      LANFREESHMPORT
struct lanFreeOptions {
  unsigned pswdNeedsAgent;
  char passwordDir[1023];
  char installDir[1025];
  unsigned serverNameHandle;
  char serverName[65];
  char language[1024];
  char errorLogName[1280];
  char pad1[3];
  unsigned clientType;
  unsigned pswdFileHandle;
  unsigned nodeNameHandle;
  unsigned tcpPort;
  unsigned tcpClientPort;
  unsigned tcpWindowSize;
  unsigned tcpDebug;
  unsigned tcpNoDelay;
  unsigned tcpBuffSize;
  char icssName[8];
  char tcpServerAddress[65];
  char tcpClientAddress[65];
  char pad2[2];
  unsigned commMethod;
  unsigned enableLanFree;
  unsigned lanFreeCommMethod;
  unsigned lanFreeTcpPort;
  char lanFreeTcpServerAddress[65];
  char pad3[3];
  unsigned lanFreeShmPort;
};
constexpr unsigned CU_LANFREE_OPTIONS_LEN = 4692;
static_assert(sizeof(lanFreeOptions) == CU_LANFREE_OPTIONS_LEN, "the record travels whole");
static_assert(offsetof(lanFreeOptions, tcpPort) == 4440, "");
static_assert(offsetof(lanFreeOptions, lanFreeShmPort) == 4688, "");

// The schedule ping as received: the verb's bytes.
using CSSchedPingVerb = unsigned char;

// Identification.
int cuIdentify(Sess_o* sess);
int cuIdentifyResp(Sess_o* sess);

// Sign-on.
int cuSignOn(Sess_o* sess);
int cuSignOnEnhanced(Sess_o* sess);
int cuSignOnEnhancedPrev(Sess_o* sess);
int cuSignOnResp(Sess_o* sess);
int cuSignOnEResp(Sess_o* sess);
int cuSignOnAsAdmin(Sess_o* sess, char* adminName, char* password, unsigned short pswdLen);
int cuSignOnAsAdminResp(Sess_o* sess);

// Authentication messages. The readers' buffers take CU_AUTH_MSG_MAX bytes.
int cuSignOnAuth(Sess_o* sess, char* msg, unsigned len);
int cuSignOnAuthEx(Sess_o* sess, unsigned char* nodeMsg, unsigned nodeLen, unsigned char* userMsg,
                   unsigned userLen);
int cuGetSignOnAuth(Sess_o* sess, unsigned char* msg, unsigned* len);
int cuGetSignOnAuthEx(Sess_o* sess, unsigned char* nodeMsg, unsigned* nodeLen,
                      unsigned char* userMsg, unsigned* userLen);
int cuGetAuthResult(Sess_o* sess, nfDate* lastAccess);
// sessKey (may be null) takes CU_SESS_KEY_MAX bytes.
int cuGetAuthResultEx(Sess_o* sess, int* nodeResult, int* userResult, nfDate* nodeLastAccess,
                      nfDate* userLastAccess, unsigned char* sessKey, unsigned* keyLen);

// Ping and the server's time (either date may be null).
int cuPing(Sess_o* sess);
int cuGetServerTime(Sess_o* sess, nfDate* serverDate, nfDate* gmtDate);

// The in-process LAN-free proxy. Only a session whose SESS_DESTINATION is 1
// sends the verifier and options: on any other session both refuse with 136
// and send nothing. The send buffer is wiped once the verb is sent.
int sendClientInfo(Sess_o* sess);
int cuSendGetClientInfoResp(Sess_o* sess, char* verifier, lanFreeOptions* opts);
// Fills the record from the session and its options object.
void cuFillLanFreeOptions(Sess_o* sess, lanFreeOptions* opts);
int cuGetStats(Sess_o* sess);
int cuGetStatsRespVerb(Sess_o* sess, unsigned long long* bytesSent, unsigned long long* bytesRecv,
                       unsigned long long* dataBytesSent, unsigned long long* dataBytesRecv);
int cuSendVsTxnMcSetting(Sess_o* sess, unsigned mcNum, unsigned cgNum, int isArchive);
int cuGetNewClientSession(Sess_o* sess);

// 0 when the received schedule ping names this node (or the as-node while
// the as-node switch is on); 307 otherwise.
int cuProcessSchedPing(Sess_o* sess, CSSchedPingVerb* verb);
