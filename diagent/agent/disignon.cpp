/*
 * Answers a browser's identify and sign-on requests and decides which authority level its user
 * gets. diIdentify runs first: it records the stand-alone flag for the thread, checks the server
 * session and reports the result to the browser. diSignOn then reads that flag together with the
 * server's authentication setting and capability bits, and picks between an administrator sign-on,
 * a comparison with the node name, or no proof at this step. The level lives in both session
 * objects, and the return code tells the state machine which way to go on. The handlers are
 * registered during static initialisation.
 */
#include "diagent/agent/disignon.h"

#include <cstring>
#include <string>

#include "common/com/session.h"
#include "common/cu/cutxn.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/string/dstringutils.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "diagent/agent/agentstart.h"
#include "diagent/agent/diapisign.h"
#include "diagent/agent/dimap.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicusignon.h"

static const char trSrcFile[] = "disignon.cpp";

namespace {

// Server capability bits.
constexpr unsigned kCapV3 = 6, kCapV32 = 7, kCapV35 = 10;
constexpr unsigned kClientCapAes = 25;
constexpr unsigned short kAuthorityNode = 3;  // the user is the node itself
// All sixteen bits set, so as a mask it lets every non-zero level through authorityCheck.
constexpr unsigned short kRevokeNone = 0xFFFF;
constexpr int RC_DI_SERVER_AUTH_FAILED = 3028;
constexpr int RC_DI_LOCAL_BACKUPSET = 3032;
constexpr int RC_DI_USER_NOT_NODE = 3025;
constexpr int RC_DI_CERT_TO_V3 = 926;
constexpr int kMsgDownlevel = 1358;
constexpr int kMsgSignedOn = 3002;

// Each connection has a thread of its own: the flag lives with it.
thread_local int tStandAlone = 0;

bool has(Sess_o* s, unsigned bit) { return s->sessTestFuncMap(s, bit) != 0; }

// Null when the session has no options getter, so callers must test the result and choose their
// own default.
clientOptions* optionsOf(Sess_o* s) {
  return s->sessGetOptions != nullptr ? s->sessGetOptions(s) : nullptr;
}

// Writes the level to both sessions so that they agree; authorityCheck reads it from the server's
// side.
void setAuthority(Sess_o* server, Sess_o* browser, unsigned short level) {
  server->sessSetUint16(server, SESS_USER_AUTHORITY, level);
  browser->sessSetUint16(browser, SESS_USER_AUTHORITY, level);
}

// The user's authority against REVOKEREMOTEACCESS: 0 or 71.
int authorityCheck(Sess_o* server, Sess_o* browser, const char* user) {
  clientOptions* o = optionsOf(server);
  const unsigned mask = o != nullptr ? o->opt.REVOKEREMOTEACCESS : kRevokeNone;
  const unsigned short level = server->sessGetUint16(server, SESS_USER_AUTHORITY);
  // The option works as a bit mask of admitted levels. With mask 0xFFFF, level 3 gives 3 and
  // passes, while level 0 is refused under any mask. The browser session receives the level only
  // after passing.
  if ((level & mask) == 0) {
    TRLOG(TR_GENERAL,
          "Session with remote client rejected: Userid (%s) specified does not have the correct "
          "level of authority to access the client machine.\n",
          user);
    return RC_SIGNON_USER_REFUSED;
  }
  browser->sessSetUint16(browser, SESS_USER_AUTHORITY, level);
  return RC_OK;
}

int threadResult() {
  auto* thrd =
      GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
  // Without an anchor or a thread manager there is no stored result to report, which counts as
  // success.
  return thrd != nullptr ? thrd->returnResult(thrd) : RC_OK;
}

// The administrator sign-on of the browser user at a 3.2 server (outside
// library mode): its result; *checkAuthority when the authority check
// follows, *nodeItself when the user turned out to be the node (53, which
// is answered as it stands and counts as signed on).
int adminSignOn(Sess_o* server, Sess_o* browser, void** word, unsigned char* cert,
                unsigned* certLenP, bool* checkAuthority, bool* nodeItself) {
  *checkAuthority = false;
  *nodeItself = false;
  char user[DICU_NAME_MAX + 1];
  const char* id = browser->sessGetString(browser, SESS_USER_ID);
  snprintf(user, sizeof user, "%s", id != nullptr ? id : "");
  // Only a certificate with text in it ends here: its first byte is cleared and the sign-on fails
  // before the server is asked anything.
  if (*certLenP > 0 && cert[0] != 0) {
    cert[0] = 0;
    return RC_AUTH_FAILURE;
  }
  // A certificate whose text is empty carries nothing to sign on with: the
  // browser user proves a password as without one (and no transaction end
  // is awaited that no token asked the server for).
  *certLenP = 0;
  // Only the local copy is upper-cased; the node comparison below still uses the id as the browser
  // session holds it.
  StrUpper(user);
  cuBeginTxn(server);
  char noToken[] = "";
  int rc = scSignOnAsAdmin(server, user, noToken, 0);
  if (rc == RC_NODE_UNKNOWN) {
    const char* node = server->sessGetString(server, SESS_NODE_NAME);
    // The server does not know the user as an administrator, but the id may be the node's own
    // name. The match empties the browser's user id and grants node level, yet the code returned
    // stays RC_NODE_UNKNOWN; nodeItself is what tells the caller that this is no failure.
    if (has(server, kCapV35) && id != nullptr && node != nullptr && StriCmp(id, node) == 0) {
      browser->sessSetString(browser, SESS_USER_ID, const_cast<char*>(""));
      setAuthority(server, browser, kAuthorityNode);
      *nodeItself = true;
    }
    return rc;
  }
  // The mark left in the connection's private word outlives this call, whereas diSignOn turns the
  // code itself into RC_OK once the browser has been told.
  if (rc == RC_PSWD_EXPIRED) {
    *word = reinterpret_cast<void*>(1);
    return rc;
  }
  if (rc == RC_OK) *checkAuthority = true;
  return rc;
}

}  // namespace

int diIsStandAlone() { return tStandAlone; }
void diSetStandAlone(int on) { tStandAlone = on; }

int diIdentify(Sess_o* server, Sess_o* browser, void**) {
  dicuIdentifyReq req{};
  int rc = dicuGetIdentifyRequest(server, browser, &req);
  if (rc != RC_OK) return rc;
  // Done ahead of CheckSession, so the session check already runs with the capability withdrawn.
  if (req.forceDES) {
    server->sessResetClientFuncMap(server, kClientCapAes);
    server->sessSetBool(server, SESS_AES_WITHDRAWN, 1);
  }
  tStandAlone = req.standAlone;
  clientOptions* o = optionsOf(server);
  const bool localBackupSet = o != nullptr && o->opt.LOCALBACKUPSET;

  const int check = CheckSession(server, SESS_LOAD_POLICY);
  // A stand-alone browser gets RC_OK whatever CheckSession returned; for the others a failed check
  // becomes the answer, and a good one still yields to the thread's stored result.
  if (tStandAlone) {
    rc = RC_OK;
    if (isLibrary)
      browser->sessSetUint8(browser, SESS_AUTH_STATE,
                            server->sessGetUint8(server, SESS_AUTH_STATE));
  } else {
    if (check != RC_OK) {
      nlprintfNoInserts(diMap(check));
      rc = check;
    } else {
      rc = threadResult();
    }
    if (rc == RC_AUTH_FAILURE) rc = RC_DI_SERVER_AUTH_FAILED;
    if (rc == RC_OK) {
      if (isLibrary)
        browser->sessSetUint8(browser, SESS_AUTH_STATE,
                              server->sessGetUint8(server, SESS_AUTH_STATE));
      // Either bit is enough, and a client set up for local backup sets needs neither.
      if (!localBackupSet && !has(server, kCapV3) && !has(server, kCapV32)) {
        nlprintf(kMsgDownlevel);
        TRLOG(TR_GENERAL,
              "Session with remote client rejected: Server is downlevel (Pre Version 3).\n");
        rc = RC_NO_CAPABILITY;
      }
    }
  }
  // Clears what an earlier sign-on may have left, since diSignOn takes the NAS route whenever this
  // flag is set.
  browser->sessSetSignOnThruApi(browser, 0);
  if (browser->sessSetPluginObjP != nullptr) browser->sessSetPluginObjP(browser, nullptr);
  if (server->sessSetPluginObjP != nullptr) server->sessSetPluginObjP(server, nullptr);
  const int sent = dicuSendIdentifyResp(server, browser, rc, tStandAlone);
  // Takes precedence over both the check's result and a failed send, but only after the response
  // has been attempted.
  if (localBackupSet && !tStandAlone) return RC_DI_LOCAL_BACKUPSET;
  return sent != RC_OK ? sent : rc;
}

int diSignOn(Sess_o* server, Sess_o* browser, void** word) {
  // A NAS node's user signs on through the NAS object.
  if (browser->sessGetSignOnThruApi(browser)) return diApiSignOn(server, browser);
  *word = nullptr;
  unsigned char cert[DICU_CERT_MAX];
  unsigned certLen = 0;
  int rc = dicuGetSignOnRequest(browser, cert, sizeof cert, &certLen, gAgentToken);
  if (rc != RC_OK) return rc;
  const char* idp = browser->sessGetString(browser, SESS_USER_ID);
  // Copied because adminSignOn may empty the session's user id, while the authority check and the
  // closing message still need the name.
  const std::string id = idp != nullptr ? idp : "";
  const unsigned char auth = server->sessGetUint8(server, SESS_SRV_AUTHENTICATION);
  browser->sessSetUint8(browser, SESS_SRV_AUTHENTICATION, auth);

  bool sent = false;
  // In daemon mode nothing has checked a stand-alone browser: it proves the
  // node's password like any other before it is served.
  bool mustAuthenticate = !isLibrary && tStandAlone;
  int sendRc = RC_OK;
  if (auth == 1) {
    if (tStandAlone) {
      rc = RC_OK;
    } else if (has(server, kCapV32)) {
      bool checkAuthority = isLibrary != 0;
      if (!isLibrary) {
        bool nodeItself = false;
        rc = adminSignOn(server, browser, word, cert, &certLen, &checkAuthority, &nodeItself);
        // Both results go to the browser unchanged, and then rc becomes RC_OK so that the handler
        // carries on. The sent flag keeps the common send below from answering twice.
        if (nodeItself || rc == RC_PSWD_EXPIRED) {
          sendRc = dicuSendSignOnResp(server, browser, rc);
          sent = true;
          rc = RC_OK;
        }
      }
      // In library mode this runs without an administrator sign-on, on the level the server
      // session already holds; otherwise only after that sign-on returned RC_OK.
      if (checkAuthority) rc = authorityCheck(server, browser, id.c_str());
    } else if (has(server, kCapV3)) {
      if (isLibrary) {
        // Library mode relies on the level alone here too, so neither certificate nor node name is
        // looked at.
        rc = authorityCheck(server, browser, id.c_str());
      } else if (certLen > 0) {
        // Length alone decides here, so even a certificate with empty text is refused, unlike in
        // adminSignOn.
        rc = RC_DI_CERT_TO_V3;
      } else {
        const char* node = server->sessGetString(server, SESS_NODE_NAME);
        if (node != nullptr && StriCmp(id.c_str(), node) == 0) {
          setAuthority(server, browser, kAuthorityNode);
          rc = RC_OK;
        } else {
          TRLOG(TR_GENERAL,
                "Session with remote client rejected: Userid (%s) specified does not match "
                "configured node name (%s).\n",
                id.c_str(), node != nullptr ? node : "");
          rc = RC_DI_USER_NOT_NODE;
        }
      }
    } else {
      rc = RC_NO_CAPABILITY;
    }
  } else if (!tStandAlone) {
    if (has(server, kCapV3) || has(server, kCapV32))
      setAuthority(server, browser, kAuthorityNode);
    else
      rc = RC_NO_CAPABILITY;
  }
  memset(cert, 0, sizeof cert);
  if (!sent) sendRc = dicuSendSignOnResp(server, browser, rc);

  char addr[256] = "";
  if (browser->sessGetCommAddrString != nullptr) browser->sessGetCommAddrString(browser, addr);
  nlprintf(kMsgSignedOn, id.c_str(), "TCP/IP", addr);
  // A response that could not be delivered outranks the sign-on result.
  if (sendRc != RC_OK) return sendRc;
  if (rc != RC_OK) return rc;
  // Has to come before the next test, which would otherwise send a stand-alone browser in daemon
  // mode down the alternative path.
  if (mustAuthenticate) return RC_OK;
  if ((auth != 0 && (isLibrary || tStandAlone)) || auth == 0)
    return DI_RC_ALTERNATIVE;
  return RC_OK;
}

namespace {
// Installed at start-up, before any connection.
const bool installed =
    (diSetHandler(dhPingResp, dicuSendPingResp), diSetHandler(dhIdentify, diIdentify),
     diSetHandler(dhSignOn, diSignOn), true);
}  // namespace
