// Negotiation and authentication: the one sequence that makes an opened
// session usable (identify, choose the user-id mode, sign on, challenge and
// response, the result verb) and the encipherment under a key derived from
// the password. Runs on the thread that holds the session; no lock of its own.
// Passwords, session keys and challenges live in local buffers that are wiped
// before every return and never reach the trace.
#include <cstring>

#include "common/com/sesspswdf.h"
#include "common/cu/cucommon.h"
#include "common/cu/cucvt.h"
#include "common/enc/crypto.h"
#include "common/enc/keyring.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/string/dstringutils.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/errlog.h"
#include "common/ut/loginrec.h"
#include "common/ut/pswdf.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "sessneg.cpp";

namespace {

// Catalogue messages of this unit.
constexpr unsigned kMsgNoAuthContact = 2223;
constexpr unsigned kMsgNoAuthServer = 2224;
constexpr unsigned kMsgIdentifySend = 20013;
constexpr unsigned kMsgIdentifyResp = 20014;
constexpr unsigned kMsgSignOnSend = 20015;
constexpr unsigned kMsgSignOnFailed = 20016;
constexpr unsigned kMsgAuthSetting = 20020;
constexpr unsigned kMsgChallengeSend = 20042;
constexpr unsigned kMsgChallengeSendRc = 20043;
constexpr unsigned kMsgAnswerRecv = 20044;
constexpr unsigned kMsgAnswerVerb = 20045;
constexpr unsigned kMsgResponseSend = 20048;
constexpr unsigned kMsgResponseSendRc = 20049;
constexpr unsigned kMsgAnswerWrong = 20050;
constexpr unsigned kMsgNoLargeBuffers = 20777;

// Server capabilities read here.
constexpr unsigned kCapLargeBuffers = 5;
constexpr unsigned kCapSignOnEnhanced = 6;
constexpr unsigned kCapUserid = 10;
constexpr unsigned kCapDbServer = 16;
constexpr unsigned kCapServerDbServer = 21;
constexpr unsigned kCapExpiredKeepOpen = 40;

// Session types (SESS_SESSION_TYPE).
constexpr unsigned char kTypeOpenReg = 2;
constexpr unsigned char kTypeUpdVerifier = 3;
constexpr unsigned char kTypeClient = 4;
constexpr unsigned char kTypeScheduled = 5;
constexpr unsigned char kTypeAdminUpdVerifier = 8;

// SESS_PSWD_ACCESS, the user-id mode.
constexpr unsigned char kModeNodeOnly = 1;
constexpr unsigned char kModeUser = 2;
constexpr unsigned char kModeUserIsNode = 3;

// SESS_AUTH_METHOD.
constexpr unsigned char kMethodFailed = 0;
constexpr unsigned char kMethodOk = 1;
constexpr unsigned char kMethodNodeExpired = 2;
constexpr unsigned char kMethodUserExpired = 3;
constexpr unsigned char kMethodBothExpired = 4;
constexpr unsigned char kMethodUserUnknown = 5;
constexpr unsigned char kMethodUserLocked = 6;
constexpr unsigned char kMethodUser71 = 7;

// SESS_AUTH_STATE.
constexpr unsigned char kStateNobody = 0;
// The node, user and both states carry the same numbers as kModeNodeOnly, kModeUser and
// kModeUserIsNode (1, 2, 3). scAuthenticateTheSession copies SESS_PSWD_ACCESS straight into
// SESS_AUTH_STATE, so neither group can be renumbered alone.
constexpr unsigned char kStateNode = 1;
constexpr unsigned char kStateUser = 2;
constexpr unsigned char kStateBoth = 3;

// Stored by settleResultEx only when the node alone is authenticated; its other outcomes leave
// SESS_USER_AUTHORITY as it was.
constexpr unsigned short kAuthorityFull = 2;
constexpr unsigned char kIdTypeNode = 2;
constexpr unsigned char kDestinationLanFree = 1;
constexpr unsigned char kAuthOff = 0;
constexpr unsigned char kAuthOn = 1;
constexpr unsigned kPswdAccessPrompt = 0;
constexpr unsigned kPswdAccessGenerate = 1;

// Results as return codes.
constexpr int kRcExpired = CU_RC_SIGNON_REFUSED + 2;   // 52
constexpr int kRcUnknown = CU_RC_SIGNON_REFUSED + 3;   // 53
constexpr int kRcLocked = CU_RC_SIGNON_REFUSED + 11;   // 61
constexpr int kRcUser71 = CU_RC_SIGNON_REFUSED + 21;   // 71

constexpr unsigned kPswdMax = SESS_PSWD_FIELD - 1;  // 64
// The password copy enciphering works on: the 64 bytes, the terminator, and
// room for a conversion that may not shrink it.
constexpr unsigned kPswdCopy = 71;
// Key buffer handed to the key derivation: a 56-bit key fills the first 8
// bytes and the rest stays zero.
constexpr unsigned kKeyBuffer = 16;
// A challenge is the session key S followed directly by the nonce X, each at most CU_SESS_KEY_MAX
// bytes long.
constexpr unsigned kChallengeMax = 2 * CU_SESS_KEY_MAX;

// Zeroes what it covers when it goes out of scope, whichever return is taken.
class Wipe {
 public:
  // The guard keeps a bare pointer, so the covered buffer must outlive it: declare the guard after
  // the buffer, in the same or an inner scope.
  Wipe(void* p, size_t n) : p_(p), n_(n) {}
  ~Wipe() { memset(p_, 0, n_); }
  // A copy would zero the same buffer when it went out of scope, possibly while the buffer is
  // still in use.
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;

 private:
  void* p_;
  size_t n_;
};

// Owns a Crypto for the scope.
struct CryptoHold {
  // Null when new_Crypto fails. Every user tests it right after construction and returns the code
  // new_Crypto put into rc.
  Crypto* c;
  ~CryptoHold() { delete_Crypto(c); }
};

// The line number traced is the one in this helper, so the message number and the code are what
// point to the step that failed.
void traceMsg(unsigned msgNum, int rc) {
  if (TR_SESSION) trSeamNlsPrintf(trSrcFile, __LINE__, msgNum, rc);
}

bool testCap(Sess_o* sess, unsigned bit) { return sess->sessTestFuncMap(sess, bit) != 0; }

unsigned char u8(Sess_o* sess, unsigned char id) { return sess->sessGetUint8(sess, id); }

// Decides which exchange is run and, in scAuthenticateTheSession, which result verb is read
// afterwards. Both must follow the same answer, or the client would wait for a verb belonging to
// the other exchange.
bool extendedExchange(Sess_o* sess) {
  unsigned char t = u8(sess, SESS_SESSION_TYPE);
  return testCap(sess, kCapUserid) && (t == kTypeClient || t == kTypeScheduled);
}

const char* textOf(const char* s) { return s != nullptr ? s : ""; }

// Copies at most size - 1 characters and always terminates. A null source gives an empty string.
// size must be at least 1, because size - 1 would wrap at 0, and the two buffers must not overlap.
// Bytes behind the terminator keep their old content.
void copyText(char* dest, size_t size, const char* src) {
  size_t n = strnlen(textOf(src), size - 1);
  memcpy(dest, textOf(src), n);
  dest[n] = '\0';
}

// The session's challenge: a fresh session key S (stored in the session) and
// a fresh nonce X, each the cipher's key size.
int drawChallenge(Sess_o* sess, Crypto* c, unsigned char* s, unsigned char* x) {
  // S is handed to the session only when both draws worked, so a failure leaves the session's key
  // alone. It is stored before the peer has proved anything; the outcome of the exchange decides
  // whether the session goes on.
  int rc = c->utRandKey(s);
  if (rc == RC_OK) rc = c->utRandKey(x);
  if (rc == RC_OK) sess->sessSetSessKeyNew(sess, s);
  return rc;
}

// Deciphers an answer under S into X' and Y. An answer shorter than the two
// keys cannot carry them and counts as a wrong answer.
int openAnswer(Crypto* c, unsigned char* s, unsigned char* answer, unsigned len, unsigned k,
               unsigned char* xOut, unsigned char* yOut) {
  // X' and Y are written only on success. With 8-byte keys the plain text must hold at least 16
  // bytes: 15 gives CU_RC_AUTH_FAILED, and anything past the first 16 is ignored.
  unsigned char plain[CU_AUTH_MSG_MAX];
  Wipe w(plain, sizeof plain);
  uint32_t plainLen = 0;
  int rc = c->cipherData(CRYPT_DECRYPT, s, answer, len, plain, &plainLen);
  if (rc != RC_OK) return rc;
  if (plainLen < 2 * k) return CU_RC_AUTH_FAILED;
  memcpy(xOut, plain, k);
  memcpy(yOut, plain + k, k);
  return RC_OK;
}

int cipherWithPswd(unsigned char direction, unsigned char encryptType, char* password,
                   unsigned char* in, unsigned inLen, unsigned char* out, unsigned* outLen,
                   unsigned char serverCharSet) {
  // The single path behind both the session slots and the explicit-password functions, so both
  // derive the key in the same way. A failure before the cipher runs leaves *outLen untouched.
  int rc = RC_OK;
  CryptoHold c{new_Crypto(encryptType, &rc)};
  if (c.c == nullptr) return rc;
  // The order matters: upper-case, measure, convert to the server's character set, derive.
  // Enciphering and deciphering must prepare the password identically to reach the same key.
  // Because of the upper-casing, "Secret1" and "SECRET1" give one key. All this changes the
  // caller's buffer, which must therefore be writable.
  StrUpper7Bit(password);
  // The length is taken before the conversion and also passed to the key derivation, so the
  // conversion is expected to keep the number of bytes.
  const unsigned len = static_cast<unsigned>(strlen(password));
  Cvt2ServerCS(serverCharSet, reinterpret_cast<unsigned char*>(password), len);
  unsigned char key[kKeyBuffer] = {};
  // Only the derived key is covered here; the changed password stays in the caller's buffer and is
  // the caller's to wipe.
  Wipe w(key, sizeof key);
  rc = c.c->utEncKey(reinterpret_cast<uint8_t*>(password), len, key);
  if (rc != RC_OK) return rc;
  uint32_t n = 0;
  rc = c.c->cipherData(direction, key, in, inLen, out, &n);
  if (outLen != nullptr) *outLen = n;
  return rc;
}

int pswdCipher(Sess_o* sess, unsigned char direction, unsigned char* in, unsigned inLen,
               unsigned char* out, unsigned* outLen) {
  // The password is fetched as late as this: scSetUpAuthentication may let a sign-on continue
  // without one, and the first enciphering then asks for it through the session's GetPassword.
  char* have = sess->sessGetPasswordAddr(sess);
  if (have == nullptr || have[0] == '\0') {
    int rc = sess->GetPassword(sess);
    if (rc != RC_OK) return rc;
    // A hook that answers without giving a password leaves nothing to derive
    // a key from: that is a missing password, not a bad argument.
    have = sess->sessGetPasswordAddr(sess);
    if (have == nullptr || have[0] == '\0') return RC_NO_PASSWORD;
  }
  // cipherWithPswd rewrites the password it is given, so it works on a copy and the session keeps
  // the password as entered. At most 64 characters are taken over.
  char copy[kPswdCopy] = {};
  Wipe w(copy, sizeof copy);
  copyText(copy, kPswdMax + 1, sess->sessGetPasswordAddr(sess));
  return cipherWithPswd(direction, u8(sess, SESS_ENCRYPT_TYPE), copy, in, inLen, out, outLen,
                        u8(sess, SESS_SERVER_CHARSET));
}

// The warning a user sees when the server lets the node in without proof.
void warnUnauthenticated(Sess_o* sess) {
  // text starts as null and is released only if the message call filled it in.
  char* text = nullptr;
  nlLogMessage(text, kMsgNoAuthServer, textOf(sess->sessGetString(sess, SESS_SERVER_NAME)));
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
}

// Reads the result verb of the exchange in force and drops it.
void dropResult(Sess_o* sess, bool extended) {
  // After a failed comparison the server's verdict is still read from the connection, but its
  // content no longer matters: the exchange has already been judged a failure.
  nfDate a, b;
  if (extended) {
    int n, u;
    cuGetAuthResultEx(sess, &n, &u, &a, &b, nullptr, nullptr);
  } else {
    cuGetAuthResult(sess, &a);
  }
}

// The outcome of AuthResultEx: who is authenticated, the method and R.
int settleResultEx(Sess_o* sess, int c, int n, int u, const nfDate& nodeDate,
                   const nfDate& userDate) {
  // stateA means the node is authenticated, stateB the user, stateC both. n is the node's result,
  // u the user's and c the verb's overall code.
  enum Outcome { stateA, stateB, stateC, failure };
  // The overall code is returned unless a case below replaces it. With c = 0, n = 0 and u = 53 the
  // outcome is stateA and the result 0: the node alone is enough.
  int r = c;
  Outcome out = failure;
  // Rule 5 decides when the user's expiry or its 74/75 result was seen.
  auto rule5 = [&]() { return n == kRcLocked ? failure : n == RC_OK ? stateC : stateB; };
  // Weighs two results with no user expiry or 74/75 seen. A locked node fails whatever the user's
  // result is; otherwise one RC_OK is enough. n = 0, u = 0 gives stateC, n = 0, u = 61 gives
  // stateA, n = 53, u = 0 gives stateB, and n = 53, u = 53 fails.
  auto rule4 = [&]() {
    if (n == kRcLocked) return failure;
    if (u == kRcLocked) {
      // A locked user does not stop an accepted node. Only when the node was not accepted either
      // does the lock become the result, 61.
      if (n == RC_OK) return stateA;
      sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodUserLocked);
      r = kRcLocked;
      return stateB;
    }
    if (n == RC_OK) return u == RC_OK ? stateC : stateA;
    if (u == RC_OK) return stateB;
    return failure;
  };
  if (u == kRcExpired) {
    if (n == kRcExpired) {
      sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodBothExpired);
      r = kRcExpired;
      // An expired password was still the right one, so both count as accepted from here on. rule4
      // captures n and u by reference and therefore answers stateC, while r stays 52 to report the
      // expiry.
      n = u = RC_OK;
      out = rule4();
    } else {
      sess->sessSetUint8(sess, SESS_AUTH_METHOD,
                         n == RC_OK ? kMethodBothExpired : kMethodUserExpired);
      r = kRcExpired;
      out = rule5();
    }
  } else if (u == CU_RC_USERID_24 || u == CU_RC_USERID_25) {
    r = u;
    out = rule5();
  } else if (n == kRcExpired) {
    // The user's success hides the node's expiry: with n = 52 and u = 0 the overall code stands
    // and no expiry is recorded. With n = 52 and u = 53 the node is accepted, but the result is
    // 52.
    if (u == RC_OK) {
      out = stateB;
    } else {
      sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodNodeExpired);
      r = kRcExpired;
      out = stateA;
    }
  } else {
    out = rule4();
  }
  switch (out) {
    case stateA:
      sess->sessSetUint8(sess, SESS_AUTH_STATE, kStateNode);
      sess->sessSetDate(sess, SESS_LAST_ACCESS, nodeDate);
      sess->sessSetUint16(sess, SESS_USER_AUTHORITY, kAuthorityFull);
      break;
    case stateB:
      sess->sessSetUint8(sess, SESS_AUTH_STATE, kStateUser);
      sess->sessSetDate(sess, SESS_LAST_ACCESS, userDate);
      break;
    case stateC:
      sess->sessSetUint8(sess, SESS_AUTH_STATE, kStateBoth);
      sess->sessSetDate(sess, SESS_LAST_ACCESS, nodeDate);
      break;
    case failure:
      // Overrides a method set further up. With u = 52 and n = 61 the user's expiry is recorded
      // first, then rule5 fails because of the locked node, and both method and result end as a
      // failure.
      sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodFailed);
      sess->sessSetUint8(sess, SESS_AUTH_STATE, kStateNobody);
      r = CU_RC_AUTH_FAILED;
      break;
  }
  return r;
}

// What the program is asked when the credentials are missing: node, user id
// and password through the login hook, then the password alone when a
// command-line client still has none. user and pswd are 65-byte buffers the
// hook fills; nodeName is the NODENAME option itself. 0, or the hook's
// result that stops the sign-on (RC_ABORT when the user cancelled).
int askForCredentials(Sess_o* sess, cliType_t clientType, char* nodeName, char* user,
                      char* pswd, bool useUserid, bool notGenerate, unsigned char method) {
  // The record holds pointers to the caller's buffers, so what the hook enters appears there
  // directly and needs no copying back.
  loginStruct_t rec{};
  rec.cred.nodeName = nodeName;
  rec.cred.nodeCap = LOGIN_PSWD_CAPACITY;
  rec.cred.userId = user;
  rec.cred.userCap = LOGIN_PSWD_CAPACITY;
  rec.cred.password = pswd;
  rec.cred.pswdCap = LOGIN_PSWD_CAPACITY;
  rec.cred.notGenerate = notGenerate;
  rec.cred.clientUse = sess->sessGetClientUseP(sess);
  rec.cred.flag = useUserid;
  rec.cred.authNotDone = method == kMethodFailed;
  unsigned short type = LOGIN_TYPE_NODE_CREDENTIALS;
  if (useUserid) {
    const bool forOther = clientType == ctGUIBackup || sess->sessGetBool(sess, SESS_FLAG_70);
    // When this holds, the user id is offered with the node name as its default. If the node name
    // is empty too, nothing can be offered and the next line picks the login type that asks for
    // another node.
    if (forOther && user[0] == '\0') copyText(user, SESS_PSWD_FIELD, nodeName);
    type = forOther && nodeName[0] == '\0' ? LOGIN_TYPE_OTHER_NODE : LOGIN_TYPE_USER_CREDENTIALS;
  }
  // The caller's guard wipes pswd on every return, a cancel's included.
  int rc = gsLoginCallback(type, &rec);
  if (rc != RC_OK) return rc;
  // The second question is put only to the command-line backup client, only while nothing has been
  // authenticated, and only if the first answer left the password empty.
  if (clientType != ctCLBackup || method != kMethodFailed || pswd[0] != '\0') return RC_OK;
  // The password question needs a name to show, so the node name stands in when no user id is
  // known. This also leaves that name in the caller's user buffer.
  if (user[0] == '\0') copyText(user, SESS_PSWD_FIELD, nodeName);
  loginStruct_t need{};
  need.needed.name = user;
  need.needed.password = pswd;
  need.needed.capacity = LOGIN_PSWD_CAPACITY;
  need.needed.clientUse = sess->sessGetClientUseP(sess);
  need.needed.userMode = useUserid;
  return gsLoginCallback(LOGIN_TYPE_PSWD_NEEDED, &need);
}

}  // namespace

// Opens the connection and runs the whole sign-on over it. The owner default and the key migration
// come last because they are wanted only for a session that was accepted.
int OpenSess(Sess_o* sess) {
  int rc = sess->sessOpen(sess);
  if (rc != RC_OK) return rc;
  const bool stored = sess->sessGetpswdFIp(sess) != nullptr;
  // Raised before negotiating because the password file may be used and written during the
  // exchange, and lowered only after success. A failed sessOpen returns before this point, with
  // the privileges unchanged.
  if (stored) psExtPEnable();
  rc = sess->NegotiateSession(sess);
  // On failure the logon lowers the privileges again.
  if (rc != RC_OK) return rc;
  if (stored) psExtPDisable();
  // An owner already chosen by the caller is kept; only an empty one is replaced by the session's
  // own owner.
  const char* from = sess->sessGetString(sess, SESS_FROM_OWNER);
  if (from == nullptr || from[0] == '\0') {
    char owner[SESS_NAME_FIELD];
    copyText(owner, sizeof owner, sess->sessGetString(sess, SESS_OWNER));
    sess->sessSetString(sess, SESS_FROM_OWNER, owner);
  }
  clientOptions* o = sess->sessGetOptions(sess);
  if (o != nullptr && o->opt.MIGRATEENCRYPTKEY && psGetpswdA()) migrateEncryptKey(sess);
  return RC_OK;
}

// The steps are strictly ordered and the first failure stops the sequence. The identify and
// authenticate steps log off on failure themselves, and so does sign-on, except for an expired
// password that keeps the session open. The ping and database-server refusals return without
// calling Logoff here, so the caller has to end the session.
int NegotiateSession(Sess_o* sess) {
  int rc = scIdentifyTheSession(sess);
  if (rc != RC_OK) return rc;
  void* ping = sess->sessGetVoid(sess, SESS_PREOPENED_CONN);
  if (ping != nullptr &&
      cuProcessSchedPing(sess, static_cast<CSSchedPingVerb*>(ping)) != RC_OK)
    return CU_RC_SCHED_PING;
  // Refused is a server that reports kCapServerDbServer without kCapDbServer. LAN-free
  // destinations and the administrative client are exempt. The test needs the server's
  // capabilities and so has to follow the identify step.
  if (!TEST_ALLOW_DIRECT_SA.set && u8(sess, SESS_DESTINATION) != kDestinationLanFree &&
      testCap(sess, kCapServerDbServer) && !testCap(sess, kCapDbServer) &&
      sess->sessGetClientType(sess) != ctCLAdmin) {
    TRACE(TR_SESSION, "NegotiateSession: the peer is a database server; session refused\n");
    return RC_DB_SERVER_ONLY;
  }
  rc = scSetUpAuthentication(sess);
  if (rc == RC_OK) rc = scSignOnTheSession(sess);
  if (rc == RC_OK) rc = scAuthenticateTheSession(sess);
  if (rc == RC_OK) rc = scSetPassword(sess);
  return rc;
}

int scInitializeTheSession(Sess_o* sess) {
  // Only an uninitialised session is filled from the options; one that has been set up before
  // keeps its settings and goes straight to the open. Options are therefore required only in the
  // first case.
  if (sess->sessIsUninit(sess)) {
    clientOptions* o = sess->sessGetOptions(sess);
    if (o == nullptr) return RC_INVALID_PARM;
    sess->sessFillSCBstartUp(sess, o->opt.TCPSERVERADDRESS, o->opt.TCPPORT, o->opt.NODENAME,
                             static_cast<unsigned short>(o->opt.COMMMETHOD),
                             o->opt.LARGECOMMBUFFERS, o->opt.LANGUAGE, o->opt.NAMEDPIPENAME);
    int rc = sess->sessInit(sess);
    if (rc != RC_OK) return rc;
  }
  return sess->sessOpen(sess);
}

// Sends the identify verb and reads its answer. Either failure logs the session off before
// returning, so the caller gets the code but no usable session.
int scIdentifyTheSession(Sess_o* sess) {
  int rc = cuIdentify(sess);
  if (rc != RC_OK) {
    traceMsg(kMsgIdentifySend, rc);
    Logoff(sess);
    return rc;
  }
  rc = cuIdentifyResp(sess);
  if (rc != RC_OK) {
    traceMsg(kMsgIdentifyResp, rc);
    Logoff(sess);
  }
  return rc;
}

int scSetUpAuthentication(Sess_o* sess) {
  // Without permission to prompt, the session signs on as the node alone and nothing is asked. The
  // node name and password must already be in the session, since this path stores neither.
  if (!sess->sessGetBool(sess, SESS_PROMPT_ALLOWED)) {
    sess->sessSetUint8(sess, SESS_PSWD_ACCESS, kModeNodeOnly);
    return RC_OK;
  }
  clientOptions* o = sess->sessGetOptions(sess);
  if (o == nullptr) return RC_INVALID_PARM;
  const unsigned access = o->opt.PASSWORDACCESS;
  const bool authorised = psGetpswdA() != 0;
  const unsigned char type = u8(sess, SESS_SESSION_TYPE);
  const bool clientSession = type == kTypeClient || type == kTypeScheduled;
  // setNode allows both asking for credentials and storing the node name. It is off when the
  // password is generated and this process is not authorised. useUserid needs a client or
  // scheduled session and a server with kCapUserid, so every other session type ends in node-only
  // mode.
  bool useUserid = false, setNode = true;
  if (clientSession) {
    if (access == kPswdAccessGenerate && !authorised) {
      setNode = false;
    } else {
      useUserid = testCap(sess, kCapUserid);
    }
  } else {
    setNode = access != kPswdAccessGenerate || authorised;
  }
  const cliType_t clientType = sess->sessGetClientType(sess);
  // Returns before anything is changed: mode, node name, user id and password stay as they are.
  if (o->opt.LOCALBACKUPSET) return RC_OK;

  char user[SESS_PSWD_FIELD] = {};
  char pswd[SESS_PSWD_FIELD] = {};
  Wipe wu(user, sizeof user), wp(pswd, sizeof pswd);
  // The hook works on these copies, so a cancelled prompt leaves the session's user id and
  // password unchanged.
  if (useUserid) copyText(user, sizeof user, sess->sessGetString(sess, SESS_USER_ID));
  copyText(pswd, sizeof pswd, sess->sessGetPasswordAddr(sess));
  // Unlike the two copies, this is the option's own buffer. What the hook enters, the user-id
  // default and the upper-casing below all change NODENAME itself.
  char* nodeName = o->opt.NODENAME;
  const unsigned char method = u8(sess, SESS_AUTH_METHOD);
  // Nothing needs asking in three cases: password and node name are both there; the password is
  // empty but an earlier sign-on left a method and, for client sessions, a state; or nothing was
  // authenticated yet but the names are complete. In the third case, such as NODENAME set with an
  // empty password and no user ids in use, pswdCipher fetches the password later.
  const bool known =
      (pswd[0] != '\0' && nodeName[0] != '\0') ||
      (pswd[0] == '\0' && method != kMethodFailed &&
       (!clientSession || u8(sess, SESS_AUTH_STATE) != kStateNobody)) ||
      (pswd[0] == '\0' && method == kMethodFailed && nodeName[0] != '\0' &&
       (!useUserid || user[0] != '\0'));
  // Where no prompt is possible the missing values cannot be asked for. Clearing setNode also
  // stops the node name from being stored at the end, except for the verifier-update types, which
  // follow their own rule.
  if (!psCanPrompt() && !sess->sessGetBool(sess, SESS_FLAG_70)) setNode = false;
  if (!known && setNode) {
    int rc = askForCredentials(sess, clientType, nodeName, user, pswd, useUserid,
                               access != kPswdAccessGenerate, method);
    if (rc != RC_OK) return rc;
  }
  // Works out to: store a non-empty password when access is prompt, or when credentials were
  // missing and nothing has been authenticated yet. Known credentials under generate access are
  // not written back, nor is a password entered after an earlier sign-on has set a method.
  const bool checkPassword = known ? access == kPswdAccessPrompt : true;
  if (checkPassword && !(access != kPswdAccessPrompt && method != kMethodFailed) &&
      pswd[0] != '\0')
    sess->sessSetPassword(sess, pswd);

  if (!useUserid) {
    sess->sessSetUint8(sess, SESS_PSWD_ACCESS, kModeNodeOnly);
  } else {
    // A user who named no node signs on to the node that bears the user's name.
    if (nodeName[0] == '\0') copyText(nodeName, SESS_NAME_FIELD, user);
    // Both names are upper-cased so that the comparison below sees them alike: user "host1" and
    // node "HOST1" become equal and give kModeUserIsNode. A session already authenticated under
    // generate access keeps its stored user id.
    if (access == kPswdAccessPrompt || method == kMethodFailed) {
      StrUpper7Bit(user);
      StrUpper7Bit(nodeName);
      sess->sessSetString(sess, SESS_USER_ID, user[0] != '\0' ? user : nodeName);
    }
    const char* uid = textOf(sess->sessGetString(sess, SESS_USER_ID));
    // No user id means node only; the same name for both authenticates both; a different name
    // authenticates the user alone. AuthenticateEx draws the same distinction from the names.
    const unsigned char mode = uid[0] == '\0'                ? kModeNodeOnly
                               : strcmp(uid, nodeName) == 0 ? kModeUserIsNode
                                                            : kModeUser;
    sess->sessSetUint8(sess, SESS_PSWD_ACCESS, mode);
    // The write is requested only on a first sign-on under generate access, where the password
    // entered belongs to the node itself. A different user's password must not end up stored as
    // the node's.
    if (access == kPswdAccessGenerate && method == kMethodFailed && mode == kModeUserIsNode &&
        sess->sessGetpswdFIp(sess) != nullptr)
      pswdFIsetWritePswd(sess->sessGetpswdFIp(sess));
  }
  const char* have = textOf(sess->sessGetString(sess, SESS_NODE_NAME));
  // The verifier-update types keep a node name that is already set, because the update is meant
  // for that node; the option only fills a gap.
  if (type == kTypeAdminUpdVerifier || type == kTypeUpdVerifier) {
    if (have[0] == '\0') sess->sessSetString(sess, SESS_NODE_NAME, nodeName);
  } else if (setNode) {
    sess->sessSetString(sess, SESS_NODE_NAME, nodeName);
  }
  return RC_OK;
}

int scSignOnTheSession(Sess_o* sess) {
  // A request for large buffers is withdrawn before the sign-on when the server cannot handle
  // them; the session carries on with ordinary ones.
  if (!testCap(sess, kCapLargeBuffers) && sess->sessGetBool(sess, SESS_LARGE_BUFFERS)) {
    sess->sessSetBool(sess, SESS_LARGE_BUFFERS, 0);
    if (TR_SESSION) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgNoLargeBuffers);
  }
  if (sess->sessGetpswdFIp(sess) != nullptr)
    pswdFAddserverName(sess->sessGetpswdFIp(sess), sess->sessGetString(sess, SESS_SERVER_NAME));
  int rc = cuSignOn(sess);
  if (rc != RC_OK) {
    traceMsg(kMsgSignOnSend, rc);
    Logoff(sess);
    return rc;
  }
  // Result of the enhanced sign-on. It is held back rather than returned at once, because the
  // answer to the ordinary sign-on still has to be read from the connection.
  int e = RC_OK;
  if (u8(sess, SESS_ID_TYPE) == kIdTypeNode && testCap(sess, kCapSignOnEnhanced)) {
    rc = cuSignOnEnhanced(sess);
    if (rc != RC_OK) {
      traceMsg(kMsgSignOnSend, rc);
      Logoff(sess);
      return rc;
    }
    e = cuSignOnEResp(sess);
    if (sess->sessGetBool(sess, SESS_PROMPT_ALLOWED) && testCap(sess, kCapUserid) &&
        (e == kRcUnknown || e == kRcLocked || e == kRcUser71 || e == kRcExpired)) {
      if (e == kRcExpired) {
        sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodUserExpired);
      } else if (u8(sess, SESS_PSWD_ACCESS) == kModeUserIsNode) {
        // When user and node share a name, 53 or 71 only means that no such user can sign on. The
        // user id is dropped and the session continues as the node alone. A lock is not forgiven
        // and remains the result.
        if (e == kRcLocked) {
          sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodUserLocked);
        } else {
          sess->sessClearUserId(sess);
          e = RC_OK;
        }
      } else {
        // A different user cannot be replaced by the node, so the reason is recorded and e stays
        // set, which makes the sign-on fail below.
        sess->sessSetUint8(sess, SESS_AUTH_METHOD,
                           e == kRcUnknown  ? kMethodUserUnknown
                           : e == kRcLocked ? kMethodUserLocked
                                            : kMethodUser71);
      }
    } else if (e < 0 || e == RC_SESSION_FAILURE || e == RC_NO_MEMORY) {
      // The connection or the memory is gone, so the ordinary answer is not waited for. Marking
      // the connection as broken comes before Logoff so that the logoff finds it so.
      traceMsg(kMsgSignOnFailed, e);
      sess->sessSetUint8(sess, SESS_CONN_BROKEN, 1);
      Logoff(sess);
      return e;
    }
  }
  int r = cuSignOnResp(sess);
  if (r == kRcExpired)
    sess->sessSetUint8(sess, SESS_AUTH_METHOD,
                       e == kRcExpired ? kMethodBothExpired : kMethodNodeExpired);
  // The ordinary answer takes precedence and the enhanced one counts only if that was fine: r = 52
  // with e = 53 gives 52, while r = 0 with e = 61 gives 61.
  const int result = r == RC_OK ? e : r;
  if (result == RC_OK) return RC_OK;
  traceMsg(kMsgSignOnFailed, result);
  const unsigned char kind = u8(sess, SESS_OPEN_KIND);
  // The one failure that returns without Logoff: the session stays open so that the expired
  // password can still be dealt with on it. The server must support this, and only open kinds 1
  // and 2 qualify.
  if (result == kRcExpired && testCap(sess, kCapExpiredKeepOpen) && (kind == 1 || kind == 2)) {
    TRACE(TR_SESSION,
          "scSignOnTheSession: sessInitType(%d), the password has expired, let's keep the "
          "session open...\n",
          kind);
    return kRcExpired;
  }
  sess->sessSetUint8(sess, SESS_CONN_BROKEN, 1);
  Logoff(sess);
  return result;
}

int scAuthenticateTheSession(Sess_o* sess) {
  // An open registration skips both the exchange and the result verb.
  if (u8(sess, SESS_SESSION_TYPE) == kTypeOpenReg) return RC_OK;
  const bool extended = extendedExchange(sess);
  const unsigned char setting = u8(sess, SESS_SRV_AUTHENTICATION);
  if (setting == kAuthOff) {
    TRACE(TR_SESSION, "scAuthenticateTheSession: Authentication = OFF (None)\n");
    // A session on a connection that was already open when it came here is refused if the server
    // does not authenticate, and the message names the peer's address. A session without such a
    // connection goes on with a warning.
    if (sess->sessGetVoid(sess, SESS_PREOPENED_CONN) != nullptr) {
      char addr[256] = "";
      sess->sessGetCommAddrString(sess, addr);
      char* text = nullptr;
      nlLogMessage(text, kMsgNoAuthContact, addr);
      if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
      Logoff(sess);
      return RC_UNAUTH_CONTACT;
    }
    // The protocol lets a server go without authentication; the node's data
    // then reaches a server that never proved it knows the password, so the
    // user is told which server that is.
    warnUnauthenticated(sess);
    // Nobody has checked the mode here, so it simply becomes the state. SESS_AUTHENTICATED is set
    // to 0 to keep the difference visible. The result verb is still read further down.
    if (sess->sessGetBool(sess, SESS_PROMPT_ALLOWED))
      sess->sessSetUint8(sess, SESS_AUTH_STATE, u8(sess, SESS_PSWD_ACCESS));
    sess->sessSetUint8(sess, SESS_AUTHENTICATED, 0);
    sess->sessSetBool(sess, SESS_AUTH_FLAG_67, 1);
  } else if (setting != kAuthOn) {
    if (TR_SESSION)
      trSeamNlsPrintf(trSrcFile, __LINE__, kMsgAuthSetting, u8(sess, SESS_SRV_REGMETHOD));
    Logoff(sess);
    return RC_SESSION_FAILURE;
  } else {
    unsigned zero[2] = {0, 0};
    sess->sessSetSessKey(sess, zero);
    TRACE(TR_SESSION, "scAuthenticateTheSession: Authentication = ON (Encrypted)\n");
    int rc = extended ? AuthenticateEx(sess) : Authenticate(sess);
    sess->sessSetBool(sess, SESS_AUTH_FLAG_67, 0);
    if (rc != RC_OK) {
      // Authenticate marks the connection as broken when the server's answer was wrong, after it
      // has already sent its own response. The verdict on that response is then read and dropped
      // before the logoff. Other failures leave no such verdict to collect.
      if (rc == CU_RC_AUTH_FAILED && u8(sess, SESS_CONN_BROKEN) == 1) dropResult(sess, extended);
      if (rc != RC_NO_PASSWORD)
        TRACE(TR_SESSION, "scAuthenticateTheSession: Error %d from signon authentication.\n", rc);
      Logoff(sess);
      return rc;
    }
  }
  int r;
  // Read after a successful exchange and also when authentication is off. The server can still
  // refuse here, even though the client has accepted the server's proof.
  if (!extended) {
    nfDate last;
    r = cuGetAuthResult(sess, &last);
    if (r == RC_OK) {
      sess->sessSetUint8(sess, SESS_AUTH_STATE, u8(sess, SESS_PSWD_ACCESS));
      sess->sessSetDate(sess, SESS_LAST_ACCESS, last);
    } else {
      sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodFailed);
      sess->sessSetUint8(sess, SESS_AUTH_STATE, kStateNobody);
    }
  } else {
    int n = 0, u = 0;
    nfDate nodeDate, userDate;
    int c = cuGetAuthResultEx(sess, &n, &u, &nodeDate, &userDate, nullptr, nullptr);
    // A receive or protocol failure leaves no results to weigh.
    r = c == RC_OK || c == CU_RC_AUTH_FAILED ? settleResultEx(sess, c, n, u, nodeDate, userDate)
                                              : c;
  }
  // Anything but RC_OK ends the session, an expiry of 52 from settleResultEx included. The method
  // and state recorded above remain for the caller to act on.
  if (r == RC_OK) return RC_OK;
  TRACE(TR_SESSION, "scAuthenticateTheSession: Error %d from cuGetAuthResult.\n", r);
  Logoff(sess);
  return r;
}

int Authenticate(Sess_o* sess) {
  int rc = RC_OK;
  CryptoHold c{new_Crypto(u8(sess, SESS_ENCRYPT_TYPE), &rc)};
  if (c.c == nullptr) return rc;
  const unsigned k = c.c->getKeySize();
  unsigned char s[CU_SESS_KEY_MAX] = {}, x[CU_SESS_KEY_MAX] = {}, x2[CU_SESS_KEY_MAX] = {},
                y[CU_SESS_KEY_MAX] = {};
  unsigned char challenge[kChallengeMax] = {}, msg[CU_AUTH_MSG_MAX] = {};
  Wipe w1(s, sizeof s), w2(x, sizeof x), w3(x2, sizeof x2), w4(y, sizeof y),
      w5(challenge, sizeof challenge), w6(msg, sizeof msg);
  rc = drawChallenge(sess, c.c, s, x);
  if (rc != RC_OK) return rc;
  // First message: S and X enciphered under the password key, 16 bytes of content with 8-byte
  // keys. Only a peer that can derive the same key learns S, and so can answer under it.
  memcpy(challenge, s, k);
  memcpy(challenge + k, x, k);
  unsigned msgLen = 0;
  rc = sess->sessPswdEncrypt(sess, challenge, 2 * k, msg, &msgLen, 0, nullptr);
  if (rc != RC_OK) return rc;
  rc = cuSignOnAuth(sess, reinterpret_cast<char*>(msg), msgLen);
  if (rc != RC_OK) {
    traceMsg(kMsgChallengeSend, rc);
    traceMsg(kMsgChallengeSendRc, rc);
    return rc;
  }
  unsigned ansLen = 0;
  rc = cuGetSignOnAuth(sess, msg, &ansLen);
  if (rc != RC_OK) {
    // The reader refuses another verb and an answer over 64 bytes with 136.
    traceMsg(rc == RC_SESSION_FAILURE ? kMsgAnswerVerb : kMsgAnswerRecv, rc);
    return rc;
  }
  // The answer is opened with S, not with the password. X' equal to X shows that the server could
  // read the challenge; Y is the server's own nonce, to be sent back as this side's proof.
  rc = openAnswer(c.c, s, msg, ansLen, k, x2, y);
  // Every failure to open the answer is reported as a failed authentication. The connection is not
  // marked as broken, so the caller does not read a result verb.
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "Error %d decrypting auth msg\n", rc);
    return CU_RC_AUTH_FAILED;
  }
  uint32_t yLen = 0;
  rc = c.c->cipherData(CRYPT_ENCRYPT, s, y, k, msg, &yLen);
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "Error %d encrypting YToken\n", rc);
    return CU_RC_AUTH_FAILED;
  }
  rc = cuSignOnAuth(sess, reinterpret_cast<char*>(msg), yLen);
  if (rc != RC_OK) {
    traceMsg(kMsgResponseSend, rc);
    traceMsg(kMsgResponseSendRc, rc);
    return rc;
  }
  // Compared only after the response has gone out, so the server has its full exchange and sends
  // its verdict in either case.
  if (memcmp(x, x2, k) == 0) {
    sess->sessSetUint8(sess, SESS_AUTHENTICATED, 1);
    sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodOk);
    // A password waiting to be stored is written; one read from the file is
    // not kept in the session.
    pswdFCleanUp(sess);
    return RC_OK;
  }
  if (TR_SESSION) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgAnswerWrong);
  // Tells scAuthenticateTheSession that a result verb is still to be read and dropped.
  sess->sessSetUint8(sess, SESS_CONN_BROKEN, 1);
  sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodFailed);
  return CU_RC_AUTH_FAILED;
}

// The same challenge and response as Authenticate, carried out for the node, the user or both in
// one pair of verbs. S and X are shared; each party has its own answer, X' and Y.
int AuthenticateEx(Sess_o* sess) {
  const char* uid = sess->sessGetString(sess, SESS_USER_ID);
  const bool user = uid != nullptr && uid[0] != '\0';
  // No user id: the node alone. User id equal to the node name: both. User "U1" on node "N1": the
  // user alone. At least one of the two flags is therefore true.
  const bool node = !user || strcmp(textOf(sess->sessGetString(sess, SESS_NODE_NAME)), uid) == 0;
  int rc = RC_OK;
  CryptoHold c{new_Crypto(u8(sess, SESS_ENCRYPT_TYPE), &rc)};
  if (c.c == nullptr) {
    pswdFCleanUp(sess);
    return rc;
  }
  const unsigned k = c.c->getKeySize();
  unsigned char s[CU_SESS_KEY_MAX] = {}, x[CU_SESS_KEY_MAX] = {};
  unsigned char xn[CU_SESS_KEY_MAX] = {}, yn[CU_SESS_KEY_MAX] = {};
  unsigned char xu[CU_SESS_KEY_MAX] = {}, yu[CU_SESS_KEY_MAX] = {};
  unsigned char challenge[kChallengeMax] = {};
  unsigned char nodeMsg[CU_AUTH_MSG_MAX] = {}, userMsg[CU_AUTH_MSG_MAX] = {};
  Wipe w1(s, sizeof s), w2(x, sizeof x), w3(xn, sizeof xn), w4(yn, sizeof yn), w5(xu, sizeof xu),
      w6(yu, sizeof yu), w7(challenge, sizeof challenge), w8(nodeMsg, sizeof nodeMsg),
      w9(userMsg, sizeof userMsg);
  rc = drawChallenge(sess, c.c, s, x);
  if (rc != RC_OK) return rc;
  memcpy(challenge, s, k);
  memcpy(challenge + k, x, k);
  // Both parties' messages come from the session's one password, so they
  // are alike when both authenticate.
  unsigned nodeLen = 0, userLen = 0;
  if (node) rc = sess->sessPswdEncrypt(sess, challenge, 2 * k, nodeMsg, &nodeLen, 0, nullptr);
  if (rc == RC_OK && user)
    rc = sess->sessPswdEncrypt(sess, challenge, 2 * k, userMsg, &userLen, 0, nullptr);
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "sessPswdEncrypt returned %d\n", rc);
    return rc;
  }
  // A party that does not take part is sent with length 0.
  rc = cuSignOnAuthEx(sess, nodeMsg, nodeLen, userMsg, userLen);
  if (rc != RC_OK) {
    traceMsg(kMsgChallengeSend, rc);
    traceMsg(kMsgChallengeSendRc, rc);
    pswdFCleanUp(sess);
    return rc;
  }
  rc = cuGetSignOnAuthEx(sess, nodeMsg, &nodeLen, userMsg, &userLen);
  if (rc != RC_OK) {
    traceMsg(kMsgAnswerRecv, rc);
    pswdFCleanUp(sess);
    return rc;
  }
  // rc is assigned only for a party that takes part, so the skipped one cannot bring in an error
  // of its own.
  if (node && (rc = openAnswer(c.c, s, nodeMsg, nodeLen, k, xn, yn)) != RC_OK) {
    TRACE(TR_SESSION, "Error %d decrypting authBuffNode\n", rc);
    return CU_RC_AUTH_FAILED;
  }
  if (user && (rc = openAnswer(c.c, s, userMsg, userLen, k, xu, yu)) != RC_OK) {
    TRACE(TR_SESSION, "Error %d decrypting authBuffUser\n", rc);
    return CU_RC_AUTH_FAILED;
  }
  uint32_t nLen = 0, uLen = 0;
  if (node && (rc = c.c->cipherData(CRYPT_ENCRYPT, s, yn, k, nodeMsg, &nLen)) != RC_OK) {
    TRACE(TR_SESSION, "Error %d encrypting YTokenNode\n", rc);
    return CU_RC_AUTH_FAILED;
  }
  if (user && (rc = c.c->cipherData(CRYPT_ENCRYPT, s, yu, k, userMsg, &uLen)) != RC_OK) {
    TRACE(TR_SESSION, "Error %d encrypting YTokenUser\n", rc);
    return CU_RC_AUTH_FAILED;
  }
  rc = cuSignOnAuthEx(sess, nodeMsg, nLen, userMsg, uLen);
  if (rc != RC_OK) {
    traceMsg(kMsgResponseSend, rc);
    traceMsg(kMsgResponseSendRc, rc);
    pswdFCleanUp(sess);
    return rc;
  }
  // One matching nonce is enough, since a single password stands behind both messages. How the
  // server judged each party comes afterwards with cuGetAuthResultEx.
  if ((node && memcmp(xn, x, k) == 0) || (user && memcmp(xu, x, k) == 0)) {
    sess->sessSetUint8(sess, SESS_AUTHENTICATED, 1);
    sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodOk);
    pswdFCleanUp(sess);
    return RC_OK;
  }
  if (TR_SESSION) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgAnswerWrong);
  // The password is dropped so that the next enciphering has to obtain a new one instead of
  // repeating the failed one. Unlike in Authenticate, the connection is not marked as broken here.
  sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodFailed);
  sess->sessClearPassword(sess);
  return CU_RC_AUTH_FAILED;
}

// Sends the administrator's sign-on and waits for the answer. Neither failure logs off, so the
// session is still the caller's to end.
int scSignOnAsAdmin(Sess_o* sess, char* adminName, char* password, unsigned short passwordLen) {
  int rc = cuSignOnAsAdmin(sess, adminName, password, passwordLen);
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "scSignOnAsAdmin: Error %d sending SignOnAsAdmin verb to server\n", rc);
    return rc;
  }
  rc = cuSignOnAsAdminResp(sess);
  if (rc != RC_OK)
    TRACE(TR_SESSION, "scSignOnAsAdmin: Error %d receiving SignOnAsAdminResp verb from server\n",
          rc);
  return rc;
}

// Uses the session's own password, encryption type and character set, and may prompt when no
// password is stored. The flag and the last parameter are ignored.
int scPswdEncrypt(Sess_o* sess, unsigned char* in, unsigned inLen, unsigned char* out,
                  unsigned* outLen, unsigned char, void*) {
  return pswdCipher(sess, CRYPT_ENCRYPT, in, inLen, out, outLen);
}

// Derives the same key as scPswdEncrypt, so the password must not have changed between the two
// calls.
int scPswdDecrypt(Sess_o* sess, unsigned char* in, unsigned inLen, unsigned char* out,
                  unsigned* outLen, unsigned char, void*) {
  return pswdCipher(sess, CRYPT_DECRYPT, in, inLen, out, outLen);
}

// Needs no session and never prompts; the encryption type and character set must be the ones the
// other side uses.
int encryptBufferWithPswd(unsigned char encryptType, char* password, unsigned char* in,
                          unsigned inLen, unsigned char* out, unsigned* outLen,
                          unsigned char serverCharSet) {
  return cipherWithPswd(CRYPT_ENCRYPT, encryptType, password, in, inLen, out, outLen,
                        serverCharSet);
}

// Undoes encryptBufferWithPswd when given the same password, encryption type and character set.
// The password buffer is rewritten here as well, so pass a copy if the original is still needed.
int decryptBufferWithPswd(unsigned char encryptType, char* password, unsigned char* in,
                          unsigned inLen, unsigned char* out, unsigned* outLen,
                          unsigned char serverCharSet) {
  return cipherWithPswd(CRYPT_DECRYPT, encryptType, password, in, inLen, out, outLen,
                        serverCharSet);
}
