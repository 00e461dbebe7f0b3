/*
 * Carries a password change through two browser requests. The first marks the browser session as
 * changing its password, stops the server session acting for another node, logs it off and, for a
 * user id, signs it on as that user. The second reads both verifiers, relays them or deciphers and
 * sets them, answers the browser and logs the server session off; success signs it on again as a
 * client. userChange picks the branch in both, and what must last from one request to the next is
 * kept in the two session objects.
 */
#include "diagent/agent/dipswd.h"

#include <cstring>
#include <string>

#include "common/com/session.h"
#include "common/enc/crypto.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "diagent/agent/diapisign.h"
#include "diagent/agent/diauth.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicusignon.h"

static const char trSrcFile[] = "dipswd.cpp";

namespace {

constexpr unsigned kCapV32 = 7;
constexpr unsigned char kTypeClient = 4, kTypeAdminVerifier = 8;
constexpr unsigned char kIdTypeAdmin = 1;
constexpr unsigned kVerBuf = DICU_VERIFIER_MAX + 1;
constexpr unsigned kBrowserBuffer = 32768;  // the browser session's verb buffer

bool has(Sess_o* s, unsigned bit) { return s->sessTestFuncMap(s, bit) != 0; }

void wipe(void* p, size_t n) {
  // Written through volatile, because a compiler may drop plain stores to a buffer that is never
  // read again.
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// Whether the change is a user id's, relayed to the server.
bool userChange(Sess_o* server, Sess_o* browser) {
  // Both conditions must hold: against a server without the capability the change takes the node
  // path, even when the browser's state is not DI_AUTH_NODE.
  return has(server, kCapV32) && browser->sessGetUint8(browser, SESS_AUTH_STATE) != DI_AUTH_NODE;
}

// Ends the server session's acting for another node; the pending flag makes
// the next session check set it up again.
void dropAsNode(Sess_o* server) {
  if (server->sessGetBool(server, SESS_ASNODE_ACTIVE) == 0) return;
  server->sessSetBool(server, SESS_ASNODE_ACTIVE, 0);
  server->sessSetBool(server, SESS_ASNODE_SWITCH, 1);
  clientOptions* shadow =
      server->sessGetShadowOpts != nullptr ? server->sessGetShadowOpts(server) : nullptr;
  if (shadow == nullptr) return;
  clientOptions* opts = server->sessGetOptions(server);
  // The reset reads the shadow, so it comes before the delete; the session's pointer is cleared
  // last and no freed options stay reachable through it.
  if (opts != nullptr) ouResetOptions(opts, shadow);
  ouDeleteShadowOpts(shadow);
  server->sessSetShadowOpts(server, nullptr);
}

// The server session signed on as the browser user for the change.
int signOnAsUser(Sess_o* server, Sess_o* browser) {
  const unsigned char idType = server->sessGetUint8(server, SESS_ID_TYPE);
  const char* nodep = server->sessGetString(server, SESS_NODE_NAME);
  // Copied, because the session's node name is replaced by the user id below and has to be put
  // back.
  std::string node = nodep != nullptr ? nodep : "";
  const char* userp = browser->sessGetString(browser, SESS_USER_ID);
  std::string user = userp != nullptr ? userp : "";
  server->sessSetUint8(server, SESS_SESSION_TYPE, kTypeAdminVerifier);
  server->sessSetUint8(server, SESS_ID_TYPE, kIdTypeAdmin);
  server->sessSetString(server, SESS_NODE_NAME, &user[0]);
  int rc = scInitializeTheSession(server);
  if (rc == RC_OK) rc = scIdentifyTheSession(server);
  if (rc != RC_OK) return rc;
  rc = scSignOnTheSession(server);
  // Put back whatever the sign-on returned. The session type stays kTypeAdminVerifier until
  // diVerUpd has changed the password.
  server->sessSetUint8(server, SESS_ID_TYPE, idType);
  server->sessSetString(server, SESS_NODE_NAME, &node[0]);
  TRACE(TR_SESSION, "diBeginVerUpd: signed on as the browser user, rc %d\n", rc);
  return rc;
}

}  // namespace

int diBeginVerUpd(Sess_o* server, Sess_o* browser, void** word) {
  // A NAS node's password changes through the NAS object.
  if (browser->sessGetSignOnThruApi(browser)) return diBeginVerUpdThruApi(server, browser);
  *word = reinterpret_cast<void*>(1);
  // Read before the server session is touched, so a wrong verb leaves that session as it was.
  if (dicuGetBeginVerUpdRequest(browser) != RC_OK) return RC_SESSION_FAILURE;
  browser->sessSetUint8(browser, SESS_AUTH_METHOD, DI_PSWD_CHANGING);
  dropAsNode(server);
  int rc = Logoff(server);
  if (rc != RC_OK) return rc;
  if (userChange(server, browser)) return signOnAsUser(server, browser);
  return RC_OK;
}

int UpdateAdminVerifier(Sess_o* server, Sess_o*, unsigned char* oldVer, unsigned oldLen,
                        unsigned char* newVer, unsigned newLen) {
  return cuSendVerUpdVerb(server, reinterpret_cast<char*>(oldVer), oldLen,
                          reinterpret_cast<char*>(newVer), newLen);
}

int UpdateNodeVerifier(Sess_o* server, Sess_o* browser, unsigned char* oldVer, unsigned oldLen,
                       unsigned char* newVer, unsigned newLen) {
  int rc = RC_OK;
  Crypto* c = new_Crypto(browser->sessGetUint8(browser, SESS_ENCRYPT_TYPE), &rc);
  if (c == nullptr) return rc;
  unsigned char key[SESS_KEY_SIZE];
  memcpy(key, browser->sessGetSessKeyNew(browser), sizeof key);
  // Room for a whole last block past the longest verifier.
  unsigned char oldPswd[kVerBuf + 16] = {}, newPswd[kVerBuf + 16] = {};
  uint32_t oldOut = 0, newOut = 0;
  rc = c->cipherData(CRYPT_DECRYPT, key, oldVer, oldLen, oldPswd, &oldOut);
  if (rc == RC_OK) rc = c->cipherData(CRYPT_DECRYPT, key, newVer, newLen, newPswd, &newOut);
  delete_Crypto(c);
  wipe(key, sizeof key);
  if (rc == RC_OK) {
    // The count is held to DICU_VERIFIER_MAX: 8 deciphered bytes end at index 8, and an overlong
    // result is cut at the limit.
    oldPswd[oldOut < DICU_VERIFIER_MAX ? oldOut : DICU_VERIFIER_MAX] = '\0';
    newPswd[newOut < DICU_VERIFIER_MAX ? newOut : DICU_VERIFIER_MAX] = '\0';
    rc = NewPassword(server, reinterpret_cast<char*>(oldPswd), reinterpret_cast<char*>(newPswd));
  }
  wipe(oldPswd, sizeof oldPswd);
  wipe(newPswd, sizeof newPswd);
  return rc;
}

int diVerUpd(Sess_o* server, Sess_o* browser, void**) {
  if (browser->sessGetSignOnThruApi(browser)) return diVerUpdThruApi(server, browser);
  unsigned char oldVer[kVerBuf] = {}, newVer[kVerBuf] = {};
  unsigned oldLen = 0, newLen = 0;
  int rc = dicuGetVerUpdRequest(browser, oldVer, sizeof oldVer, &oldLen, newVer, sizeof newVer,
                                &newLen);
  // The request's copy of the verifiers goes at once.
  unsigned char* verb = browser->sessGetBufferP(browser);
  // The wipe comes before rc is looked at, so a request that failed to parse is cleared too. The
  // length is big-endian: bytes 00 00 01 20 give 288, and a claim larger than the verb buffer is
  // cut to 32768.
  if (verb != nullptr && verb[2] == 8) {
    const unsigned len = verb[8] << 24 | verb[9] << 16 | verb[10] << 8 | verb[11];
    wipe(verb, len < kBrowserBuffer ? len : kBrowserBuffer);
  }
  if (rc != RC_OK) {
    wipe(oldVer, sizeof oldVer);
    wipe(newVer, sizeof newVer);
    return rc;
  }
  rc = userChange(server, browser)
           ? UpdateAdminVerifier(server, browser, oldVer, oldLen, newVer, newLen)
           : UpdateNodeVerifier(server, browser, oldVer, oldLen, newVer, newLen);
  wipe(oldVer, sizeof oldVer);
  wipe(newVer, sizeof newVer);
  TRACE(TR_SESSION, "diVerUpd: update rc %d\n", rc);
  // The browser hears the update's own result; a failing logoff after it shows only in the return
  // code.
  dicuSendVerUpdResp(browser, rc);
  const int off = Logoff(server);
  // A refused update followed by a successful logoff gives DI_RC_ALTERNATIVE, which lets the
  // browser send another attempt.
  if (rc != RC_OK) return off == RC_OK ? DI_RC_ALTERNATIVE : off;
  if (off != RC_OK) return off;
  // Set before CheckSession, so that the new sign-on does not use the type signOnAsUser left
  // behind.
  server->sessSetUint8(server, SESS_SESSION_TYPE, kTypeClient);
  return CheckSession(server, SESS_CHECK_ONLY);
}

namespace {
const bool installed =
    (diSetHandler(dhBeginVerUpd, diBeginVerUpd), diSetHandler(dhVerUpd, diVerUpd), true);
}  // namespace
