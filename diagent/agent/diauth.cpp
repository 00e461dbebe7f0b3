/*
 * Authenticates the browser user after sign-on and records in the browser session who was proved.
 * diSignOnAuth picks the way: a local challenge exchange against the node's stored password, or a
 * relay in which the server judges the browser's messages and the agent passes them on. A relay
 * yields separate results for node and user id, which diCombineAuthResults merges into one code,
 * an identity and a password state. Where an exchange yields a session key, it is stored in the
 * browser session together with its cipher type.
 */
#include "diagent/agent/diauth.h"

#include <cstring>

#include "common/com/session.h"
#include "common/com/sesspswdf.h"
#include "common/cu/cucommon.h"
#include "common/cu/cucvt.h"
#include "common/cu/cutxn.h"
#include "common/enc/crypto.h"
#include "common/nls/nlprint.h"
#include "common/signon/sesscntl.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"
#include "diagent/agent/agentstart.h"
#include "diagent/agent/diapisign.h"
#include "diagent/agent/disignon.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicusignon.h"

static const char trSrcFile[] = "diauth.cpp";

namespace {

constexpr unsigned kCapV32 = 7, kCapV35 = 10;
constexpr unsigned char kTypeClient = 4, kTypeScheduled = 5;
constexpr unsigned kKeyMax = 16;  // the largest cipher key (AES-128)
constexpr unsigned kRemoteKeyMax = 16;
constexpr int kMsgNotAuthenticated = 3004;
constexpr unsigned char kVoteAbort = 2;

bool has(Sess_o* s, unsigned bit) { return s->sessTestFuncMap(s, bit) != 0; }

// Clears a buffer of secrets when the scope ends, whichever way.
struct Wipe {
  void* p;
  size_t n;
  ~Wipe() {
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) b[i] = 0;
  }
};

// Owns one Crypto object for a scope. A failed construction shows as a null c, with the reason in
// rc, so callers test c before using it.
struct Cipher {
  Crypto* c;
  int rc = RC_OK;
  explicit Cipher(unsigned char type) { c = new_Crypto(type, &rc); }
  ~Cipher() { delete_Crypto(c); }
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
};

// Receives the browser's next verb into its buffer.
int nextVerb(Sess_o* browser) {
  unsigned char* verb = nullptr;
  return browser->sessRecvVerb(browser, &verb);
}

// The authentication messages in the browser session's receive buffer are
// cleared once read.
void clearRequest(Sess_o* browser) {
  unsigned char* verb = browser->sessGetBufferP(browser);
  if (verb == nullptr) return;
  // A verb carries its length in one of two big-endian forms: where byte 2 is 8, four bytes from
  // offset 8, otherwise the first two bytes. Bytes 0x01 0x20 thus give 288.
  const unsigned len = verb[2] == 8 ? (verb[8] << 24 | verb[9] << 16 | verb[10] << 8 | verb[11])
                                    : (verb[0] << 8 | verb[1]);
  // The length comes from the message itself, so one larger than the buffer must not steer the
  // memset.
  if (len <= SESS_BUFFER_SIZE) memset(verb, 0, len);
}

}  // namespace

// A locked node refuses everything. Otherwise the user id's success or expiry decides first, then
// the node's, and a locked user id counts only when the node gave neither. For example, n = RC_OK
// with u = RC_PSWD_EXPIRED gives identity 3, state DI_PSWD_USER_EXPIRED_NODE_OK and
// RC_PSWD_EXPIRED; n = RC_PSWD_EXPIRED with u = RC_OK gives identity 2 and RC_OK.
int diCombineAuthResults(Sess_o* browser, int n, int u) {
  int identity = 0, state = -1, r = RC_AUTH_FAILURE;
  const bool nOk = n == RC_OK, nExp = n == RC_PSWD_EXPIRED;
  if (n != RC_SIGNON_LOCKED) {
    if (u == RC_OK) {
      identity = nOk ? 3 : 2;
      r = RC_OK;
    } else if (u == RC_PSWD_EXPIRED) {
      identity = nOk || nExp ? 3 : 2;
      state = nOk || nExp ? DI_PSWD_USER_EXPIRED_NODE_OK : DI_PSWD_USER_EXPIRED;
      r = RC_PSWD_EXPIRED;
    } else if (nOk) {
      identity = DI_AUTH_NODE;
      r = RC_OK;
    } else if (nExp) {
      identity = DI_AUTH_NODE;
      state = DI_PSWD_NODE_EXPIRED;
      r = RC_PSWD_EXPIRED;
    } else if (u == RC_SIGNON_LOCKED) {
      identity = 2;
      state = DI_PSWD_USER_LOCKED;
      r = RC_SIGNON_LOCKED;
    }
  }
  if (r == RC_AUTH_FAILURE) {
    identity = 0;
    state = 0;
  }
  browser->sessSetUint8(browser, SESS_AUTH_STATE, static_cast<unsigned char>(identity));
  if (state >= 0) browser->sessSetUint8(browser, SESS_AUTH_METHOD, static_cast<unsigned char>(state));
  return r;
}

namespace {

// These codes are verdicts on a password and are passed on to the browser; any other code is a
// failure of the exchange and ends the relay without a result.
bool relayCode(int rc) {
  return rc == RC_OK || rc == RC_AUTH_FAILURE || rc == RC_PSWD_EXPIRED || rc == RC_SIGNON_LOCKED;
}

// The two-part relay: the results of the node and the user id into *n and *u.
int relayTwoPart(Sess_o* server, Sess_o* browser, int* n, int* u) {
  unsigned char nodeMsg[DICU_AUTH_MSG_MAX], userMsg[DICU_AUTH_MSG_MAX];
  unsigned char key[kKeyMax] = {}, plain[kKeyMax] = {};
  Wipe w1{nodeMsg, sizeof nodeMsg}, w2{userMsg, sizeof userMsg}, w3{key, sizeof key},
      w4{plain, sizeof plain};
  unsigned nodeLen = 0, userLen = 0;
  int rc = dicuGetSignOnAuthExRequest(browser, nodeMsg, &nodeLen, userMsg, &userLen);
  // Cleared before rc is tested, so that a request that could not be parsed does not stay in the
  // buffer either.
  clearRequest(browser);
  if (rc != RC_OK) return rc;
  if ((rc = cuSignOnAuthEx(server, nodeMsg, nodeLen, userMsg, userLen)) != RC_OK) return rc;
  if ((rc = cuGetSignOnAuthEx(server, nodeMsg, &nodeLen, userMsg, &userLen)) != RC_OK) return rc;
  if ((rc = dicuSendSignOnAuthEx(browser, nodeMsg, nodeLen, userMsg, userLen)) != RC_OK) return rc;
  if ((rc = nextVerb(browser)) != RC_OK) return rc;
  rc = dicuGetSignOnAuthExRequest(browser, nodeMsg, &nodeLen, userMsg, &userLen);
  clearRequest(browser);
  if (rc != RC_OK) return rc;
  if ((rc = cuSignOnAuthEx(server, nodeMsg, nodeLen, userMsg, userLen)) != RC_OK) return rc;
  nfDate nodeDate{}, userDate{};
  unsigned keyLen = 0;
  rc = cuGetAuthResultEx(server, n, u, &nodeDate, &userDate, key, &keyLen);
  TRACE(TR_SESSION, "AuthDiUserWithServer: results %d and %d, key of %u bytes, rc %d\n", *n, *u,
        keyLen, rc);
  if (!relayCode(rc)) return rc;
  // The server's key arrives enciphered under the server session's key. The length test keeps it
  // within the 16-byte buffers; without a key the browser session keeps what it has.
  if (rc == RC_OK && keyLen > 0 && keyLen <= kRemoteKeyMax) {
    const unsigned char type = server->sessGetUint8(server, SESS_ENCRYPT_TYPE);
    Cipher c(type);
    if (c.c == nullptr) return c.rc;
    uint32_t outLen = 0;
    int crc = c.c->cipherData(CRYPT_DECRYPT, server->sessGetSessKeyNew(server), key, keyLen, plain,
                              &outLen);
    if (crc != RC_OK) return crc;
    browser->sessSetSessKeyNew(browser, plain);
    browser->sessSetUint8(browser, SESS_ENCRYPT_TYPE, type);
  }
  const int sent = dicuSendAuthResultEx(server, browser, *n, *u, nodeDate, userDate);
  return sent != RC_OK ? sent : RC_OK;
}

// The single relay: the server's result into *u; the node is not proved.
int relaySingle(Sess_o* server, Sess_o* browser, int* n, int* u) {
  unsigned char msg[DICU_AUTH_MSG_MAX];
  Wipe w{msg, sizeof msg};
  unsigned len = 0;
  int rc = dicuGetSignOnAuthRequest(browser, msg, &len);
  clearRequest(browser);
  if (rc != RC_OK) return rc;
  if ((rc = cuSignOnAuth(server, reinterpret_cast<char*>(msg), len)) != RC_OK) return rc;
  if ((rc = cuGetSignOnAuth(server, msg, &len)) != RC_OK) return rc;
  if ((rc = dicuSendSignOnAuth(browser, msg, len)) != RC_OK) return rc;
  if ((rc = nextVerb(browser)) != RC_OK) return rc;
  rc = dicuGetSignOnAuthRequest(browser, msg, &len);
  clearRequest(browser);
  if (rc != RC_OK) return rc;
  if ((rc = cuSignOnAuth(server, reinterpret_cast<char*>(msg), len)) != RC_OK) return rc;
  nfDate date{};
  rc = cuGetAuthResult(server, &date);
  TRACE(TR_SESSION, "AuthDiUserWithServer: result %d\n", rc);
  if (!relayCode(rc)) return rc;
  *n = RC_AUTH_FAILURE;
  *u = rc;
  const int sent = dicuSendAuthResult(server, browser, rc);
  return sent != RC_OK ? sent : RC_OK;
}

}  // namespace

// Plays the checking side of a three-message exchange. The browser shows that it knows the
// password by enciphering S and V under the key derived from it, and by returning the agent's
// random Y under S. RC_OK is also the answer when authentication is switched off for the session
// and nothing forces it.
int AuthDiUserLocal(Sess_o* server, Sess_o* browser) {
  // A stand-alone browser of a daemon-mode agent proves the node's password
  // whatever the server's setting (nothing else has checked it).
  const bool forced = !isLibrary && diIsStandAlone();
  if (browser->sessGetUint8(browser, SESS_SRV_AUTHENTICATION) == 0 && !forced) return RC_OK;
  unsigned char msg[DICU_AUTH_MSG_MAX];
  Wipe wm{msg, sizeof msg};
  unsigned msgLen = 0;
  // A password change for the node needs the stored password. When there is no access to it, the
  // pending request is consumed and cleared, the browser is told why, and the server session is
  // logged off.
  if (isLibrary && browser->sessGetUint8(browser, SESS_AUTH_METHOD) == DI_PSWD_CHANGING &&
      has(server, kCapV32) && browser->sessGetUint8(browser, SESS_AUTH_STATE) == DI_AUTH_NODE &&
      !psGetpswdA()) {
    int rc = dicuGetSignOnAuthRequest(browser, msg, &msgLen);
    clearRequest(browser);
    if (rc != RC_OK) return rc;
    dicuSendVerUpdResp(browser, RC_DI_NO_PSWD_ACCESS);
    browser->sessFlushVerb(browser);
    Logoff(server);
    return RC_DI_NO_PSWD_ACCESS;
  }

  char pswd[SESS_PSWD_FIELD] = {};
  Wipe wp{pswd, sizeof pswd};
  int rc = server->GetPassword(server);
  if (rc != RC_OK) return rc;
  const char* stored = server->sessGetPasswordAddr(server);
  snprintf(pswd, sizeof pswd, "%s", stored != nullptr ? stored : "");
  // Upper-casing comes before the conversion to the server's character set. The key is derived
  // from the exact bytes, so the browser's side has to arrive at the same ones.
  StrUpper(pswd);
  pswdFCleanUp(server);
  const unsigned pswdLen = static_cast<unsigned>(strlen(pswd));
  Cvt2ServerCS(server->sessGetUint8(server, SESS_SERVER_CHARSET),
               reinterpret_cast<unsigned char*>(pswd), pswdLen);

  const unsigned char type = server->sessGetUint8(server, SESS_ENCRYPT_TYPE);
  Cipher c(type);
  if (c.c == nullptr) return c.rc;
  const unsigned k = c.c->getKeySize();
  unsigned char pk[kKeyMax] = {}, s[kKeyMax] = {}, y[kKeyMax] = {};
  unsigned char plain[2 * DICU_AUTH_MSG_MAX] = {}, out[2 * DICU_AUTH_MSG_MAX] = {};
  Wipe w1{pk, sizeof pk}, w2{s, sizeof s}, w3{y, sizeof y}, w4{plain, sizeof plain},
      w5{out, sizeof out};
  if (pswdLen == 0) return RC_AUTH_FAILURE;
  if ((rc = c.c->utEncKey(reinterpret_cast<uint8_t*>(pswd), pswdLen, pk)) != RC_OK) return rc;
  if ((rc = c.c->utRandKey(y)) != RC_OK) return rc;

  // Message 1: E_pk(S | V).
  rc = dicuGetSignOnAuthRequest(browser, msg, &msgLen);
  clearRequest(browser);
  if (rc != RC_OK) return rc;
  // Two key-sized halves are needed: 32 bytes when the key has 16.
  if (msgLen < 2 * k) {
    TRACE(TR_SESSION, "AuthDiUserLocal: a first message of %u bytes\n", msgLen);
    return RC_SESSION_FAILURE;
  }
  uint32_t n = 0;
  if ((rc = c.c->cipherData(CRYPT_DECRYPT, pk, msg, 2 * k, plain, &n)) != RC_OK) return rc;
  memcpy(s, plain, k);
  browser->sessSetSessKeyNew(browser, s);
  browser->sessSetUint8(browser, SESS_ENCRYPT_TYPE, type);

  // Message 2: E_S(V | Y).
  memcpy(plain, plain + k, k);
  memcpy(plain + k, y, k);
  if ((rc = c.c->cipherData(CRYPT_ENCRYPT, s, plain, 2 * k, out, &n)) != RC_OK) return rc;
  if ((rc = dicuSendSignOnAuth(browser, out, n)) != RC_OK) return rc;

  // Message 3: E_S(Y).
  if ((rc = nextVerb(browser)) != RC_OK) return rc;
  rc = dicuGetSignOnAuthRequest(browser, msg, &msgLen);
  clearRequest(browser);
  if (rc != RC_OK) return rc;
  int result = RC_AUTH_FAILURE;
  // Only a browser that recovered Y from message 2, and so holds S, can return it. A short message
  // or a failed decryption leaves the result at RC_AUTH_FAILURE.
  if (msgLen >= k && c.c->cipherData(CRYPT_DECRYPT, s, msg, k, plain, &n) == RC_OK &&
      memcmp(plain, y, k) == 0) {
    browser->sessSetUint8(browser, SESS_AUTHENTICATED, 1);
    result = RC_OK;
  }
  TRACE(TR_SESSION, "AuthDiUserLocal: result %d\n", result);
  const int sent = dicuSendAuthResult(server, browser, result);
  return sent != RC_OK ? sent : result;
}

int AuthDiUserWithServer(Sess_o* server, Sess_o* browser, int readEndTxn) {
  int r = RC_OK;
  if (browser->sessGetUint8(browser, SESS_SRV_AUTHENTICATION) == 1) {
    const unsigned char type = server->sessGetUint8(server, SESS_SESSION_TYPE);
    // The two-part form needs both the server's capability and a client or scheduled session; a
    // type 5 session on a server without it uses the single relay.
    const bool twoPart = has(server, kCapV35) && (type == kTypeClient || type == kTypeScheduled);
    int n = RC_AUTH_FAILURE, u = RC_AUTH_FAILURE;
    const int rc = twoPart ? relayTwoPart(server, browser, &n, &u)
                           : relaySingle(server, browser, &n, &u);
    if (rc != RC_OK) return rc;
    r = diCombineAuthResults(browser, n, u);
  }
  // The server's closing verb is read only after success and only when the sign-on opened a
  // transaction; an abort vote turns into its reason code.
  if (r != RC_OK || !readEndTxn) return r;
  unsigned char vote = 0, reason = 0;
  const int rc = cuGetEndTxn(server, &vote, &reason);
  if (rc != RC_OK) return rc;
  return vote == kVoteAbort ? reason : RC_OK;
}

// The private word remembers that a password change is under way: null at first, 1 after an
// expired password. While it is set, no closing server verb is expected and success still answers
// DI_RC_ALTERNATIVE, so that the password change follows.
int diSignOnAuth(Sess_o* server, Sess_o* browser, void** word) {
  const bool forced = !isLibrary && diIsStandAlone();
  if (browser->sessGetUint8(browser, SESS_SRV_AUTHENTICATION) == 0 && !forced) return RC_OK;
  // A NAS node's user proves a password through the NAS object.
  if (browser->sessGetSignOnThruApi(browser)) return diApiSignOnAuth(server, browser);
  int rc;
  // The local exchange serves a node password change, a forced stand-alone browser and a server
  // without capability 7; everything else is relayed.
  if ((browser->sessGetUint8(browser, SESS_AUTH_METHOD) == DI_PSWD_CHANGING &&
       browser->sessGetUint8(browser, SESS_AUTH_STATE) == DI_AUTH_NODE) ||
      forced || !has(server, kCapV32))
    rc = AuthDiUserLocal(server, browser);
  else
    rc = AuthDiUserWithServer(server, browser, *word == nullptr);
  if (rc == RC_PSWD_EXPIRED) {
    *word = reinterpret_cast<void*>(1);
    return DI_RC_ALTERNATIVE;
  }
  if (rc == RC_AUTH_FAILURE) {
    const char* id = browser->sessGetString(browser, SESS_USER_ID);
    nlprintf(kMsgNotAuthenticated, id != nullptr ? id : "");
    return rc;
  }
  if (rc != RC_OK) return rc;
  return *word != nullptr ? DI_RC_ALTERNATIVE : RC_OK;
}

namespace {
const bool installed = (diSetHandler(dhSignOnAuth, diSignOnAuth), true);
}  // namespace
