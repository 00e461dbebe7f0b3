#include "diagent/agent/diapisign.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/ba/objects/nasobj.h"
#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "diagent/agent/agentstart.h"
#include "diagent/agent/diauth.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicusignon.h"

static const char trSrcFile[] = "diapisign.cpp";

namespace {

// Server capability bits.
constexpr unsigned kCapV3 = 6, kCapV32 = 7, kCapNas = 22;
constexpr unsigned char kTypeClient = 4, kTypeScheduled = 5;
constexpr unsigned short kAuthorityNode = 3;
constexpr unsigned short kAuthorityMin = 2;  // the least that may reach this machine
constexpr int kMsgSignedOn = 3002;
constexpr int kMsgNotAuthenticated = 3004;
constexpr unsigned kVerBuf = DICU_VERIFIER_MAX + 1;
constexpr unsigned kBrowserBuffer = 32768;  // the browser session's verb buffer

static_assert(DICU_AUTH_MSG_MAX <= PI_NAS_TOKEN_LEN, "a message fits the relay block");
static_assert(DICU_VERIFIER_MAX <= sizeof(nasSignOnExch_t::verifier2),
              "a verifier fits the relay block");

bool has(Sess_o* s, unsigned bit) { return s->sessTestFuncMap(s, bit) != 0; }

void wipe(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// The received verb's bytes go once read: they hold messages or verifiers.
void wipeRequest(Sess_o* browser) {
  unsigned char* verb = browser->sessGetBufferP(browser);
  if (verb == nullptr) return;
  const unsigned len = verb[2] == 8 ? (verb[8] << 24 | verb[9] << 16 | verb[10] << 8 | verb[11])
                                    : (verb[0] << 8 | verb[1]);
  wipe(verb, len < kBrowserBuffer ? len : kBrowserBuffer);
}

nasObject_t* nasOf(Sess_o* browser) {
  return browser->sessGetPluginObjP != nullptr
             ? static_cast<nasObject_t*>(browser->sessGetPluginObjP(browser))
             : nullptr;
}

void setString(Sess_o* s, unsigned char id, const char* text) {
  std::string copy = text != nullptr ? text : "";
  s->sessSetString(s, id, &copy[0]);
}

std::string userIdOf(Sess_o* browser) {
  const char* id = browser->sessGetString(browser, SESS_USER_ID);
  return id != nullptr ? id : "";
}

// The browser user becomes the NAS object's administrator.
void setAdmin(nasObject_t* nas, const std::string& id) {
  if (id.empty()) return;
  snprintf(nas->adminUser, sizeof nas->adminUser, "%.*s", static_cast<int>(DICU_NAME_MAX),
           id.c_str());
}

void setAuthority(Sess_o* server, Sess_o* browser, unsigned short level) {
  server->sessSetUint16(server, SESS_USER_AUTHORITY, level);
  browser->sessSetUint16(browser, SESS_USER_AUTHORITY, level);
}

void logDownlevel() {
  TRLOG(TR_GENERAL, "Session with remote client rejected: Server is down-level (Pre Version 3).\n");
}

void signedOnMessage(Sess_o* browser, const std::string& id) {
  char addr[256] = "";
  if (browser->sessGetCommAddrString != nullptr) browser->sessGetCommAddrString(browser, addr);
  nlprintf(kMsgSignedOn, id.c_str(), "TCP/IP", addr);
}

// A switch that did not come about leaves the sessions as they were.
void abandonSwitch(Sess_o* server, Sess_o* browser) {
  setString(browser, SESS_APP_NODE, "");
  setString(server, SESS_APP_NODE, "");
  browser->sessSetSignOnThruApi(browser, 0);
  browser->sessSetUpdateVerifier(browser, 0);
}

bool relayCode(int rc) {
  return rc == RC_OK || rc == RC_AUTH_FAILURE || rc == RC_PSWD_EXPIRED || rc == RC_SIGNON_LOCKED;
}

// The browser's message(s) of the pending authentication verb into the
// relay block.
int takeMessages(Sess_o* browser, nasSignOnExch_t* x, bool twoPart) {
  unsigned len1 = 0, len2 = 0;
  int rc = twoPart ? dicuGetSignOnAuthExRequest(browser, x->token1, &len1, x->token2, &len2)
                   : dicuGetSignOnAuthRequest(browser, x->token1, &len1);
  wipeRequest(browser);
  x->token1Len = len1;
  x->token2Len = len2;
  return rc;
}

// The NAS object's reply to the browser, in the form the browser used. The
// plug-in's lengths are checked against the block: a reply never reaches
// past its field.
int sendReplies(Sess_o* browser, const nasSignOnExch_t* x, bool twoPart) {
  if (x->rtoken1Len > PI_NAS_TOKEN_LEN || (twoPart && x->rtoken2Len > PI_NAS_TOKEN_LEN)) {
    TRACE(TR_SESSION, "ApiAuthDiUserWithServer: a reply longer than its field\n");
    return RC_SESSION_FAILURE;
  }
  return twoPart
             ? dicuSendSignOnAuthEx(browser, x->rtoken1, x->rtoken1Len, x->rtoken2, x->rtoken2Len)
             : dicuSendSignOnAuth(browser, x->rtoken1, x->rtoken1Len);
}

}  // namespace

void diLeaveInterfaceMode(Sess_o* server, Sess_o* browser, int clearUpdateVerifier) {
  nasObject_t* nas = nasOf(browser);
  if (nas != nullptr) {
    // The plug-in's own session, once the sign-on opened one, is closed first.
    if (nas->handle != 0) nasClose(nas);
    delete_NasObject(nas);
  }
  if (browser->sessSetPluginObjP != nullptr) browser->sessSetPluginObjP(browser, nullptr);
  if (server != nullptr && server->sessSetPluginObjP != nullptr)
    server->sessSetPluginObjP(server, nullptr);
  setString(browser, SESS_APP_NODE, "");
  if (server != nullptr) setString(server, SESS_APP_NODE, "");
  browser->sessSetSignOnThruApi(browser, 0);
  if (clearUpdateVerifier) browser->sessSetUpdateVerifier(browser, 0);
}

void diDropNasObject(Sess_o* browser) {
  nasObject_t* nas = browser != nullptr ? nasOf(browser) : nullptr;
  if (nas == nullptr) return;
  browser->sessSetPluginObjP(browser, nullptr);
  if (nas->handle != 0) nasClose(nas);
  delete_NasObject(nas);
}

void diEndInterfaceMode(Sess_o* server, Sess_o* browser) {
  if (browser == nullptr || nasOf(browser) == nullptr) return;
  diLeaveInterfaceMode(server, browser, 1);
}

int diSignOnThruApi(Sess_o* server, Sess_o* browser, void**) {
  // A connection switched a second time starts over with a NAS object of
  // its own: the earlier one goes, never two on one session.
  if (nasOf(browser) != nullptr) diLeaveInterfaceMode(server, browser, 1);
  int rc = dicuGetSignOnThruApiRequest(browser);
  if (rc != RC_OK) {
    abandonSwitch(server, browser);
    return rc;
  }
  setString(server, SESS_APP_NODE, browser->sessGetString(browser, SESS_APP_NODE));
  int nasRc = RC_OK;
  nasObject_t* nas = new_NasObject(server, &nasRc);
  if (nas == nullptr) {
    TRACE(TR_SESSION, "diSignOnThruApi: no NAS object, rc %d\n", nasRc);
    abandonSwitch(server, browser);
    return RC_NO_MEMORY;
  }
  nas->sessP = server;
  // The NAS object is never used without its relay block: without one it
  // goes unused.
  auto* x = static_cast<nasSignOnExch_t*>(dsCalloc(1, sizeof(nasSignOnExch_t)));
  if (x == nullptr) {
    delete_NasObject(nas);
    abandonSwitch(server, browser);
    return RC_NO_MEMORY;
  }
  x->exchSess = browser;
  x->singleToken = 0;
  nas->exch = x;
  browser->sessSetUpdateVerifier(browser, 0);
  browser->sessSetPluginObjP(browser, nas);
  rc = dicuSendSignOnThruApiResp(browser);
  if (rc != RC_OK) diLeaveInterfaceMode(server, browser, 1);
  return rc;
}

int diApiSignOn(Sess_o* server, Sess_o* browser) {
  // No certificate on this path: its limit is 0 bytes.
  unsigned char noCert[1] = {};
  unsigned certLen = 0;
  int rc = dicuGetSignOnRequest(browser, noCert, 0, &certLen, gAgentToken);
  if (rc != RC_OK) return rc;
  const std::string id = userIdOf(browser);
  const unsigned char auth = server->sessGetUint8(server, SESS_SRV_AUTHENTICATION);
  browser->sessSetUint8(browser, SESS_SRV_AUTHENTICATION, auth);

  bool sent = false;
  int sendRc = RC_OK;
  if (auth == 1) {
    if (has(server, kCapNas)) {
      nasObject_t* nas = nasOf(browser);
      if (nas == nullptr || nas->exch == nullptr) {
        TRACE(TR_SESSION, "diApiSignOn: interface mode without a NAS object\n");
        diLeaveInterfaceMode(server, browser, 0);
        return RC_PROTOCOL_ERROR;
      }
      setAdmin(nas, id);
      rc = nasSignOnAsAdmin(nas);
      TRACE(TR_SESSION, "diApiSignOn: NAS sign-on rc %d\n", rc);
      if (rc == RC_PSWD_EXPIRED) {
        sendRc = dicuSendSignOnResp(server, browser, rc);
        sent = true;
        browser->sessSetUpdateVerifier(browser, 1);
        rc = RC_OK;
      } else if (rc != RC_OK) {
        diLeaveInterfaceMode(server, browser, 0);
        return rc;
      } else {
        clientOptions* o =
            server->sessGetOptions != nullptr ? server->sessGetOptions(server) : nullptr;
        const unsigned mask = o != nullptr ? o->opt.REVOKEREMOTEACCESS : 0xFFFF;
        const unsigned short level = server->sessGetUint16(server, SESS_USER_AUTHORITY);
        if (mask == 0 || level < kAuthorityMin) {
          TRLOG(TR_GENERAL,
                "Session with remote client rejected: Userid (%s) specified does not have the "
                "correct level of authority to access the client machine.\n",
                id.c_str());
          rc = RC_SIGNON_USER_REFUSED;
        } else {
          browser->sessSetUint16(browser, SESS_USER_AUTHORITY, level);
        }
      }
    } else {
      logDownlevel();
      rc = RC_NO_CAPABILITY;
    }
  } else if (has(server, kCapV3) || has(server, kCapV32)) {
    setAuthority(server, browser, kAuthorityNode);
  } else {
    logDownlevel();
    rc = RC_NO_CAPABILITY;
  }
  if (!sent) sendRc = dicuSendSignOnResp(server, browser, rc);
  signedOnMessage(browser, id);
  if (sendRc != RC_OK) return sendRc;
  // A refused sign-on ends the connection whatever the setting.
  if (rc != RC_OK) return rc;
  return auth == 0 ? DI_RC_ALTERNATIVE : RC_OK;
}

int ApiAuthDiUserWithServer(Sess_o* server, Sess_o* browser) {
  const unsigned char type = server->sessGetUint8(server, SESS_SESSION_TYPE);
  const bool twoPart = has(server, kCapNas) && (type == kTypeClient || type == kTypeScheduled) &&
                       browser->sessGetUint8(browser, SESS_AUTH_METHOD) != DI_PSWD_CHANGING;
  if (browser->sessGetUint8(browser, SESS_SRV_AUTHENTICATION) != 1) return RC_OK;
  nasObject_t* nas = nasOf(browser);
  if (nas == nullptr || nas->exch == nullptr) return RC_PROTOCOL_ERROR;
  nasSignOnExch_t* x = nas->exch;

  int rc = takeMessages(browser, x, twoPart);
  if (rc == RC_OK) rc = nasSignOnAuthEx(nas);
  wipe(x->token1, sizeof x->token1);
  wipe(x->token2, sizeof x->token2);
  if (rc != RC_OK) return rc;
  rc = sendReplies(browser, x, twoPart);
  wipe(x->rtoken1, sizeof x->rtoken1);
  wipe(x->rtoken2, sizeof x->rtoken2);
  if (rc != RC_OK) return rc;
  unsigned char* verb = nullptr;
  if ((rc = browser->sessRecvVerb(browser, &verb)) != RC_OK) return rc;
  rc = takeMessages(browser, x, twoPart);
  const int so = rc == RC_OK ? nasSoAuthResult(nas) : rc;
  wipe(x->token1, sizeof x->token1);
  wipe(x->token2, sizeof x->token2);
  if (rc != RC_OK) return rc;
  TRACE(TR_SESSION, "ApiAuthDiUserWithServer: results %d and %d, rc %d\n",
        static_cast<int16_t>(x->result1), static_cast<int16_t>(x->result2), so);
  if (!relayCode(so)) return so;
  const int n = static_cast<int16_t>(x->result1), u = static_cast<int16_t>(x->result2);
  if (twoPart)
    dicuSendAuthResultEx(server, browser, n, u, x->date1, x->date2);
  else
    dicuSendAuthResult(server, browser, u);
  const int r = diCombineAuthResults(browser, n, u);
  if (r == RC_AUTH_FAILURE) {
    diLeaveInterfaceMode(server, browser, 0);
    return r;
  }
  return r == RC_OK ? so : r;
}

int diApiSignOnAuth(Sess_o* server, Sess_o* browser) {
  if (has(server, kCapNas)) {
    const std::string id = userIdOf(browser);
    const int rc = ApiAuthDiUserWithServer(server, browser);
    if (rc == RC_PSWD_EXPIRED) {
      browser->sessSetUpdateVerifier(browser, 1);
    } else if (rc == RC_AUTH_FAILURE) {
      nlprintf(kMsgNotAuthenticated, id.c_str());
      return rc;
    } else if (rc != RC_OK) {
      return rc;
    }
  }
  return browser->sessGetUpdateVerifier(browser) ? DI_RC_ALTERNATIVE : RC_OK;
}

int diBeginVerUpdThruApi(Sess_o*, Sess_o* browser) {
  if (dicuGetBeginVerUpdRequest(browser) != RC_OK) return RC_SESSION_FAILURE;
  nasObject_t* nas = nasOf(browser);
  if (nas == nullptr || nas->exch == nullptr) return RC_PROTOCOL_ERROR;
  browser->sessSetUint8(browser, SESS_AUTH_METHOD, DI_PSWD_CHANGING);
  browser->sessSetUpdateVerifier(browser, 1);
  setAdmin(nas, userIdOf(browser));
  nas->exch->singleToken = 1;
  return nasBeginVerifierUpdate(nas);
}

int diVerUpdThruApi(Sess_o* server, Sess_o* browser) {
  unsigned char oldVer[kVerBuf] = {}, newVer[kVerBuf] = {};
  unsigned oldLen = 0, newLen = 0;
  int rc =
      dicuGetVerUpdRequest(browser, oldVer, sizeof oldVer, &oldLen, newVer, sizeof newVer, &newLen);
  wipeRequest(browser);
  nasObject_t* nas = nasOf(browser);
  if (rc != RC_OK || !has(server, kCapNas) ||
      browser->sessGetUint8(browser, SESS_AUTH_STATE) == DI_AUTH_NODE || nas == nullptr ||
      nas->exch == nullptr) {
    wipe(oldVer, sizeof oldVer);
    wipe(newVer, sizeof newVer);
    return rc != RC_OK ? rc : -1;
  }
  nasSignOnExch_t* x = nas->exch;
  memcpy(x->verifier1, oldVer, oldLen);
  x->verifier1Len = oldLen;
  memcpy(x->verifier2, newVer, newLen);
  x->verifier2Len = newLen;
  const int update = nasVerifierUpdate(nas);
  TRACE(TR_SESSION, "diVerUpdThruApi: update rc %d\n", update);
  // The change ends interface mode: the NAS object and its copy of the
  // verifiers go with it.
  diLeaveInterfaceMode(server, browser, 1);
  rc = dicuSendVerUpdResp(browser, update);
  wipe(oldVer, sizeof oldVer);
  wipe(newVer, sizeof newVer);
  if (rc != RC_OK) return rc;
  return update != RC_OK ? DI_RC_ALTERNATIVE : RC_OK;
}

namespace {
// Installed at start-up, before any connection.
const bool installed = (diSetHandler(dhSignOnThruApi, diSignOnThruApi), true);
}  // namespace
