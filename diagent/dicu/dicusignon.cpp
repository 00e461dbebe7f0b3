#include "diagent/dicu/dicusignon.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicusignon.cpp";

namespace {

constexpr unsigned short kVerbVersion = 1;
// Where the browser puts the variable area of the verbs whose catalogue
// length it does not count.
constexpr unsigned kIdentifyVarOff = 45;
constexpr unsigned kThruApiVarOff = 35;
constexpr unsigned kLoginInfoVarOff = 66;
constexpr unsigned kLoginInfoLen = 451;
constexpr unsigned char kPluginNas = 1;

// The received verb when it is of the code; null otherwise.
unsigned char* requestOf(Sess_o* browser, unsigned code) {
  unsigned char* verb = browser->sessGetBufferP(browser);
  if (verb == nullptr || cuVerbCode(verb) != code) {
    TRACE(TR_VERBINFO, "dicu: verb 0x%X where 0x%X was expected\n",
          verb != nullptr ? cuVerbCode(verb) : 0, code);
    return nullptr;
  }
  return verb;
}

// Starts a verb with its version.
int start(Sess_o* browser, unsigned code, CuBuild& b) {
  int rc = cuBuildStart(browser, code, b);
  if (rc == RC_OK) cuPutU16(b, 12, kVerbVersion);
  return rc;
}

}  // namespace

int dicuGetIdentifyRequest(Sess_o* server, Sess_o* browser, dicuIdentifyReq* req) {
  static const unsigned oCharSet = cuFieldOff(VB_diIdentify, "charSet");
  static const unsigned oForce = cuFieldOff(VB_diIdentify, "forceDES");
  static const unsigned oNode = cuFieldOff(VB_diIdentify, "nodeName");
  static const unsigned oMulti = cuFieldOff(VB_diIdentify, "multiNodeName");
  static const unsigned oAlone = cuFieldOff(VB_diIdentify, "isStandAloneMode");
  unsigned char* verb = requestOf(browser, VB_diIdentify);
  if (verb == nullptr || cuVerbLen(verb) < kIdentifyVarOff) return RC_SESSION_FAILURE;
  req->forceDES = cuGetU8(verb, oForce) != 0;
  req->standAlone = cuGetU8(verb, oAlone) != 0;
  TRACE(TR_VERBINFO, "dicuGetIdentifyRequest(): charSet %u\n", cuGetU16(verb, oCharSet));
  char multi[DICU_NAME_MAX + 1];
  int rc = dicuGetText(verb, kIdentifyVarOff, oMulti, multi, sizeof multi, DICU_NAME_MAX);
  if (rc != RC_OK) return rc;
  if (multi[0] != '\0') server->sessSetString(server, SESS_ASNODE_NAME, multi);
  return dicuGetText(verb, kIdentifyVarOff, oNode, req->nodeName, sizeof req->nodeName,
                     DICU_NAME_MAX);
}

int dicuGetSignOnRequest(Sess_o* browser, unsigned char* cert, unsigned certMax, unsigned* certLen,
                         const char* token) {
  static const unsigned oId = cuFieldOff(VB_diSignOn, "id");
  static const unsigned oCert = cuFieldOff(VB_diSignOn, "certificate");
  static const unsigned oToken = cuFieldOff(VB_diSignOn, "agentToken");
  unsigned char* verb = requestOf(browser, VB_diSignOn);
  if (verb == nullptr) return RC_SESSION_FAILURE;
  const unsigned varOff = cuVarOff(VB_diSignOn);
  char id[DICU_NAME_MAX + 1];
  int rc = dicuGetText(verb, varOff, oId, id, sizeof id, DICU_NAME_MAX);
  if (rc != RC_OK) return rc;
  browser->sessSetString(browser, SESS_USER_ID, id);
  rc = dicuGetBin(verb, varOff, oCert, cert, certMax, certLen);
  if (rc != RC_OK) return rc;
  char got[DICU_TOKEN_MAX * 4 + 1];
  rc = dicuGetText(verb, varOff, oToken, got, sizeof got, DICU_TOKEN_MAX);
  if (rc != RC_OK) return rc;
  if (strcmp(got, token != nullptr ? token : "") != 0) {
    TRACE(TR_VERBINFO, "dicuGetSignOnRequest(): the agent token does not match\n");
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}

int dicuGetSignOnAuthRequest(Sess_o* browser, unsigned char* msg, unsigned* len) {
  static const unsigned oMsg = cuFieldOff(VB_diSignOnAuth, "authMsg");
  unsigned char* verb = requestOf(browser, VB_diSignOnAuth);
  if (verb == nullptr) {
    TRLOG(TR_VERBINFO, "dicuGetSignOnAuthRequest(): an unexpected verb\n");
    return RC_SESSION_FAILURE;
  }
  int rc = dicuGetBin(verb, cuVarOff(VB_diSignOnAuth), oMsg, msg, DICU_AUTH_MSG_MAX, len);
  TRACE(TR_VERBINFO, "dicuGetSignOnAuthRequest(): message of %u bytes, rc %d\n", *len, rc);
  return rc;
}

int dicuGetSignOnAuthExRequest(Sess_o* browser, unsigned char* nodeMsg, unsigned* nodeLen,
                               unsigned char* userMsg, unsigned* userLen) {
  static const unsigned oNode = cuFieldOff(VB_diSignOnAuthEx, "authMsgNode");
  static const unsigned oUser = cuFieldOff(VB_diSignOnAuthEx, "authMsgUserid");
  unsigned char* verb = requestOf(browser, VB_diSignOnAuthEx);
  if (verb == nullptr) {
    TRLOG(TR_VERBINFO, "dicuGetSignOnAuthExRequest(): an unexpected verb\n");
    return RC_SESSION_FAILURE;
  }
  const unsigned varOff = cuVarOff(VB_diSignOnAuthEx);
  int rc = dicuGetBin(verb, varOff, oNode, nodeMsg, DICU_AUTH_MSG_MAX, nodeLen);
  if (rc == RC_OK) rc = dicuGetBin(verb, varOff, oUser, userMsg, DICU_AUTH_MSG_MAX, userLen);
  TRACE(TR_VERBINFO, "dicuGetSignOnAuthExRequest(): messages of %u and %u bytes, rc %d\n", *nodeLen,
        *userLen, rc);
  return rc;
}

int dicuGetBeginVerUpdRequest(Sess_o* browser) {
  return requestOf(browser, VB_diBeginVerUpd) != nullptr ? RC_OK : RC_SESSION_FAILURE;
}

int dicuGetVerUpdRequest(Sess_o* browser, unsigned char* oldVer, unsigned oldSize, unsigned* oldLen,
                         unsigned char* newVer, unsigned newSize, unsigned* newLen) {
  static const unsigned oOld = cuFieldOff(VB_diVerUpd, "oldVerifier");
  static const unsigned oNew = cuFieldOff(VB_diVerUpd, "newVerifier");
  *oldLen = *newLen = 0;
  unsigned char* verb = requestOf(browser, VB_diVerUpd);
  if (verb == nullptr || oldSize == 0 || newSize == 0) return RC_SESSION_FAILURE;
  const unsigned varOff = cuVarOff(VB_diVerUpd);
  int rc = dicuGetBin(verb, varOff, oOld, oldVer, oldSize - 1, oldLen);
  if (rc == RC_OK) rc = dicuGetBin(verb, varOff, oNew, newVer, newSize - 1, newLen);
  TRACE(TR_VERBINFO, "dicuGetVerUpdRequest(): verifiers of %u and %u bytes, rc %d\n", *oldLen,
        *newLen, rc);
  return rc;
}

int dicuGetSignOnThruApiRequest(Sess_o* browser) {
  static const unsigned oType = cuFieldOff(VB_diSignOnThruApi, "pluginType");
  static const unsigned oNode = cuFieldOff(VB_diSignOnThruApi, "nodeName");
  unsigned char* verb = requestOf(browser, VB_diSignOnThruApi);
  if (verb == nullptr || cuVerbLen(verb) < kThruApiVarOff) return RC_SESSION_FAILURE;
  if (cuGetU8(verb, oType) != kPluginNas) return RC_OK;
  browser->sessSetSignOnThruApi(browser, 1);
  char node[DICU_NAME_MAX + 1];
  int rc = dicuGetText(verb, kThruApiVarOff, oNode, node, sizeof node, DICU_NAME_MAX);
  if (rc != RC_OK) return rc;
  if (node[0] == '\0') return RC_PROTOCOL_ERROR;
  browser->sessSetString(browser, SESS_APP_NODE, node);
  return RC_OK;
}

int dicuGetGetLoginInfoResp(Sess_o* browser, dicuLoginInfo* info) {
  static const unsigned oNode = cuFieldOff(VB_diGetLoginInfoResp, "nodeName");
  static const unsigned oUser = cuFieldOff(VB_diGetLoginInfoResp, "userId");
  static const unsigned oVer = cuFieldOff(VB_diGetLoginInfoResp, "verifier");
  static const unsigned oNew = cuFieldOff(VB_diGetLoginInfoResp, "newVerifier");
  static const unsigned oContact = cuFieldOff(VB_diGetLoginInfoResp, "contactInfo");
  unsigned char* verb = requestOf(browser, VB_diGetLoginInfoResp);
  if (verb == nullptr || cuVerbLen(verb) < kLoginInfoVarOff) return RC_SESSION_FAILURE;
  const struct {
    unsigned off;
    char* out;
    unsigned max;
  } fields[] = {{oNode, info->nodeName, DICU_NAME_MAX},
                {oUser, info->userId, DICU_NAME_MAX},
                {oVer, info->verifier, DICU_NAME_MAX},
                {oNew, info->newVerifier, DICU_NAME_MAX},
                {oContact, info->contactInfo, DICU_CONTACT_MAX}};
  for (const auto& f : fields) {
    if (f.out == nullptr || GetTwo(verb + f.off + 2) == 0) continue;
    int rc = dicuGetText(verb, kLoginInfoVarOff, f.off, f.out, f.max + 1, f.max);
    if (rc != RC_OK) return rc;
  }
  // The answer holds passwords: lengths only.
  TRACE(TR_VERBINFO, "dicuGetGetLoginInfoResp(): node %u, user %u, verifiers %u and %u bytes\n",
        GetTwo(verb + oNode + 2), GetTwo(verb + oUser + 2), GetTwo(verb + oVer + 2),
        GetTwo(verb + oNew + 2));
  return RC_OK;
}

int dicuSendSignOnResp(Sess_o* server, Sess_o* browser, int rc) {
  static const unsigned oPlatform = cuFieldOff(VB_diSignOnResp, "platform");
  static const unsigned oRc = cuFieldOff(VB_diSignOnResp, "resultCode");
  static const unsigned oReg = cuFieldOff(VB_diSignOnResp, "regMethod");
  static const unsigned oComp = cuFieldOff(VB_diSignOnResp, "compression");
  static const unsigned oEnc = cuFieldOff(VB_diSignOnResp, "encryption");
  static const unsigned oArch = cuFieldOff(VB_diSignOnResp, "archDel");
  static const unsigned oBack = cuFieldOff(VB_diSignOnResp, "backDel");
  static const unsigned oDis = cuFieldOff(VB_diSignOnResp, "disasterBackDel");
  static const unsigned oAuth = cuFieldOff(VB_diSignOnResp, "authorityLevel");
  CuBuild b;
  int brc = start(browser, VB_diSignOnResp, b);
  if (brc != RC_OK) return brc;
  dicuPutText(b, oPlatform, server->sessGetString(server, SESS_SERVER_PLATFORM));
  cuPutU16(b, oRc, static_cast<unsigned short>(rc));
  const struct {
    unsigned off;
    unsigned char id;
  } bytes[] = {{oReg, 0x15},  {oComp, 0x14}, {oEnc, 0x0b},
               {oArch, 0x0d}, {oBack, 0x0e}, {oDis, 0x0f}};
  for (const auto& f : bytes) cuPutU8(b, f.off, server->sessGetUint8(server, f.id));
  cuPutU16(b, oAuth, server->sessGetUint16(server, SESS_USER_AUTHORITY));
  return cuBuildSend(browser, b);
}

int dicuSendSignOnAuth(Sess_o* browser, const unsigned char* msg, unsigned len) {
  static const unsigned oMsg = cuFieldOff(VB_diSignOnAuth, "authMsg");
  CuBuild b;
  int rc = start(browser, VB_diSignOnAuth, b);
  if (rc != RC_OK) return rc;
  cuPutBin(b, oMsg, msg, len);
  cuBuildFinish(b);
  TRACE(TR_VERBDETAIL, "dicuSendSignOnAuth(): message of %u bytes\n", len);
  return b.rc != RC_OK ? b.rc : browser->sessSendVerb(browser, b.verb);
}

int dicuSendSignOnAuthEx(Sess_o* browser, const unsigned char* nodeMsg, unsigned nodeLen,
                         const unsigned char* userMsg, unsigned userLen) {
  static const unsigned oNode = cuFieldOff(VB_diSignOnAuthEx, "authMsgNode");
  static const unsigned oUser = cuFieldOff(VB_diSignOnAuthEx, "authMsgUserid");
  CuBuild b;
  int rc = start(browser, VB_diSignOnAuthEx, b);
  if (rc != RC_OK) return rc;
  cuPutBin(b, oNode, nodeMsg, nodeLen);
  cuPutBin(b, oUser, userMsg, userLen);
  cuBuildFinish(b);
  TRACE(TR_VERBDETAIL, "dicuSendSignOnAuthEx(): messages of %u and %u bytes\n", nodeLen, userLen);
  return b.rc != RC_OK ? b.rc : browser->sessSendVerb(browser, b.verb);
}

int dicuSendAuthResult(Sess_o* server, Sess_o* browser, int rc) {
  static const unsigned oDate = cuFieldOff(VB_diAuthResult, "lastAccess");
  static const unsigned oRc = cuFieldOff(VB_diAuthResult, "resultCode");
  CuBuild b;
  int brc = start(browser, VB_diAuthResult, b);
  if (brc != RC_OK) return brc;
  cuPutDate(b, oDate, server->sessGetDate(server, SESS_LAST_ACCESS));
  cuPutU8(b, oRc, static_cast<unsigned char>(rc));
  cuBuildFinish(b);
  TRACE(TR_VERBDETAIL, "dicuSendAuthResult(): result %d\n", rc);
  return browser->sessSendVerb(browser, b.verb);
}

int dicuSendAuthResultEx(Sess_o*, Sess_o* browser, int nodeRc, int userRc, const nfDate& nodeDate,
                         const nfDate& userDate) {
  static const unsigned oNodeDate = cuFieldOff(VB_diAuthResultEx, "lastAccessNode");
  static const unsigned oUserDate = cuFieldOff(VB_diAuthResultEx, "lastAccessUserid");
  static const unsigned oNodeRc = cuFieldOff(VB_diAuthResultEx, "resultCodeNode");
  static const unsigned oUserRc = cuFieldOff(VB_diAuthResultEx, "resultCodeUserid");
  CuBuild b;
  int rc = start(browser, VB_diAuthResultEx, b);
  if (rc != RC_OK) return rc;
  cuPutDate(b, oNodeDate, nodeDate);
  cuPutDate(b, oUserDate, userDate);
  cuPutU8(b, oNodeRc, static_cast<unsigned char>(nodeRc));
  cuPutU8(b, oUserRc, static_cast<unsigned char>(userRc));
  cuBuildFinish(b);
  TRACE(TR_VERBDETAIL, "dicuSendAuthResultEx(): results %d and %d\n", nodeRc, userRc);
  return browser->sessSendVerb(browser, b.verb);
}

int dicuSendVerUpdResp(Sess_o* browser, int rc) {
  static const unsigned oRc = cuFieldOff(VB_diVerUpdResp, "resultCode");
  CuBuild b;
  int brc = start(browser, VB_diVerUpdResp, b);
  if (brc != RC_OK) return brc;
  cuPutU16(b, oRc, static_cast<unsigned short>(rc));
  return cuBuildSend(browser, b);
}

int dicuSendPingResp(Sess_o*, Sess_o* browser, void**) {
  CuBuild b;
  int rc = start(browser, VB_diPing, b);
  if (rc != RC_OK) return rc;
  return cuBuildSend(browser, b);
}

int dicuSendSignOnThruApiResp(Sess_o* browser) {
  CuBuild b;
  int rc = start(browser, VB_diSignOnThruApiResp, b);
  if (rc != RC_OK) return rc;
  return cuBuildSend(browser, b);
}

int dicuSendGetLoginInfo(Sess_o* browser, unsigned short kind, const char* nodeName,
                         unsigned short nodeMax, const char* userId, unsigned short userMax,
                         unsigned short verifierMax, unsigned short contactMax, int enablePassword,
                         int useEAuth) {
  static const unsigned oKind = cuFieldOff(VB_diGetLoginInfo, "loginMsg");
  static const unsigned oNode = cuFieldOff(VB_diGetLoginInfo, "nodeName");
  static const unsigned oNodeMax = cuFieldOff(VB_diGetLoginInfo, "nodeNameMax");
  static const unsigned oUser = cuFieldOff(VB_diGetLoginInfo, "userId");
  static const unsigned oUserMax = cuFieldOff(VB_diGetLoginInfo, "userIdMax");
  static const unsigned oVerMax = cuFieldOff(VB_diGetLoginInfo, "verifierMax");
  static const unsigned oContactMax = cuFieldOff(VB_diGetLoginInfo, "contactInfoMax");
  static const unsigned oEnable = cuFieldOff(VB_diGetLoginInfo, "enablePassword");
  static const unsigned oEAuth = cuFieldOff(VB_diGetLoginInfo, "useEAuth");
  CuBuild b;
  int rc = start(browser, VB_diGetLoginInfo, b);
  if (rc != RC_OK) return rc;
  // The texts go at byte 66, within the verb's fixed 451 bytes.
  b.varOff = kLoginInfoVarOff;
  cuPutU16(b, oKind, kind);
  dicuPutText(b, oNode, nodeName);
  dicuPutText(b, oUser, userId);
  cuPutU16(b, oNodeMax, nodeMax);
  cuPutU16(b, oUserMax, userMax);
  cuPutU16(b, oVerMax, verifierMax);
  cuPutU16(b, oContactMax, contactMax);
  cuPutU8(b, oEnable, static_cast<unsigned char>(enablePassword));
  cuPutU8(b, oEAuth, static_cast<unsigned char>(useEAuth));
  if (b.varOff + b.varLen > kLoginInfoLen) return RC_SESSION_FAILURE;
  cuBuildFinish(b);
  SetFour(b.verb + 8, kLoginInfoLen);
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, b.verb);
  return browser->sessSendVerb(browser, b.verb);
}
