// Administrator sign-on, the caller's authentication steps and the verifier
// update.
#include "api/common/apisignon.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apiopt.h"
#include "api/common/apisess.h"
#include "api/common/apisetup.h"
#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/enc/crypto.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/opt/optset.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"

// Signs an administrator on in several calls and changes a verifier over the same handle.
// ApiSignOn creates the handle, its options and session, opens the session and sends the sign-on;
// kvrSignOnAuthEx then carries authentication data back and forth, and kvrSoAuthResult sends the
// last of it, reads the verdict and, for the extended form, makes the handle ready for work.
// kvrBeginVerifierUpdate and kvrVerifierUpdate are the pair for a new verifier. Authentication
// data from the caller passes through AuthData, which checks its length and wipes the library's
// copy. Some refusals keep the handle for another try, while others end it through ApiCleanUp,
// which sets the caller's handle to 0.
static const char trSrcFile[] = "apisignon.cpp";

namespace {

constexpr unsigned char kSessionTypeApi = 4;
constexpr unsigned char kSessionTypeAdminVerifier = 8;
constexpr unsigned char kIdTypeAdmin = 1;
constexpr unsigned char kPswdAccessUserIsNode = 3;  // SESS_PSWD_ACCESS: the user id is the node

// SESS_AUTH_METHOD after a refusal of the enhanced sign-on or the sign-on.
constexpr unsigned char kMethodNodeExpired = 2;
// The method tells who was refused: 2 when the sign-on reply alone says expired, 3 when the
// enhanced reply says so, 4 when both do.
constexpr unsigned char kMethodUserExpired = 3;
constexpr unsigned char kMethodBothExpired = 4;
constexpr unsigned char kMethodUserUnknown = 5;
constexpr unsigned char kMethodUserLocked = 6;
constexpr unsigned char kMethodUser71 = 7;

constexpr unsigned kCapLargeBuffers = 5;
constexpr unsigned kCapSignOnEnhanced = 6;
// The same server function as the enhanced sign-on above, so a server that has one is asked for
// the other too.
constexpr unsigned kCapOptionSet = 6;
constexpr unsigned kCapVerifierSignOn = 22;
constexpr unsigned kFuncMapRetention = 31;

constexpr int kRcExpired = 52;
constexpr int kRcUnknown = 53;
constexpr int kRcLocked = 61;
constexpr int kRcUser71 = 71;
constexpr int kRcUser74 = 74;
constexpr int kRcUser75 = 75;
constexpr int kRcNotInitial = 131;  // the new session is not in its initial state
// Used by ApiSignOn as its own return value when the session object has already been initialised.
constexpr int kRcNoOne = 137;       // nobody authenticated

constexpr unsigned kMsgSignOnSend = 20015;
constexpr unsigned kMsgSignOnFailed = 20016;
constexpr unsigned kMsgNoLargeBuffers = 20777;

// The work functions copy answers of the verbs into the caller's blocks and rely on these two
// limits being equal. Change them together.
static_assert(KVR_AUTH_DATA_MAX == CU_AUTH_MSG_MAX, "the blocks hold what the verbs carry");

bool given(const char* s) { return s != nullptr && s[0] != '\0'; }
const char* yesNo(bool b) { return b ? "YES" : "NO"; }

// Zeroes a buffer of the library's own when it goes out of scope.
class Wiped {
 public:
  // Holds a pointer and does not own the buffer. Declare it after the buffer, so that it is
  // destroyed first and wipes memory that still exists.
  Wiped(void* p, size_t n) : p_(p), n_(n) {}
  // A plain memset before the end of a buffer's life may be dropped as a dead store;
  // explicit_bzero may not.
  ~Wiped() { explicit_bzero(p_, n_); }
  // A copy would wipe the same buffer when the first of the two ends, while the other is still in
  // use.
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

 private:
  void* p_;
  size_t n_;
};

// The caller's authentication data, checked against the verb's limit and
// copied into buffers of the library's own, wiped with the object.
struct AuthData {
  unsigned char one[CU_AUTH_MSG_MAX] = {};
  unsigned char two[CU_AUTH_MSG_MAX] = {};
  unsigned oneLen = 0, twoLen = 0;
  // Members are destroyed in reverse order, so standing after the arrays matters. As Wiped cannot
  // be copied, neither can AuthData, and the pointers stay with their own arrays.
  Wiped w1{one, sizeof one}, w2{two, sizeof two};

  // Both lengths are tested before either copy, so a refusal leaves the object as it was. A length
  // equal to the limit is accepted.
  bool take(const uint8_t* a, uint32_t aLen, const uint8_t* b, uint32_t bLen) {
    if (aLen > sizeof one || bLen > sizeof two) return false;
    memcpy(one, a, aLen);
    memcpy(two, b, bLen);
    oneLen = aLen;
    twoLen = bLen;
    return true;
  }
};

// One authentication step to the server: the plain verb with the first data,
// or the extended one with both.
int sendAuth(Sess_o* sess, bool plain, AuthData& data) {
  // The plain verb has room for one item; data.two is not sent even if the caller filled it.
  if (plain) return cuSignOnAuth(sess, reinterpret_cast<char*>(data.one), data.oneLen);
  return cuSignOnAuthEx(sess, data.one, data.oneLen, data.two, data.twoLen);
}

void copyDate(uint8_t* out, const nfDate& d) {
  // The caller's field has 8 bytes. Bytes that nfDate does not fill are left 0 and carry no old
  // content.
  memset(out, 0, 8);
  memcpy(out, &d, sizeof d);
}

// The session's remote key from the encrypted one the result carried,
// deciphered under the session's key with the session's cipher.
int keepRemoteKey(Sess_o* sess, unsigned char* sealed, unsigned len) {
  int rc = 0;
  // The cipher follows the type agreed for this session. A null result may come with a reason in
  // rc; without one it is taken as lack of memory.
  Crypto* c = new_Crypto(sess->sessGetUint8(sess, SESS_ENCRYPT_TYPE), &rc);
  if (c == nullptr) return rc != 0 ? rc : RC_NO_MEMORY;
  unsigned char plain[SESS_KEY_SIZE] = {};
  unsigned char key[SESS_KEY_SIZE] = {};
  // Covers the returns below, so neither key stays on the stack, whether or not the deciphering
  // works.
  Wiped wp(plain, sizeof plain), wk(key, sizeof key);
  memcpy(key, sess->sessGetSessKeyNew(sess), sizeof key);
  uint32_t n = 0;
  rc = c->cipherData(CRYPT_DECRYPT, key, sealed, len, plain, &n);
  delete_Crypto(c);
  // After a failure the session keeps the remote key it had.
  if (rc == 0) sess->sessSetRemoteSessKey(sess, plain);
  return rc;
}

}  // namespace

// Makes one verdict from three codes: the verb's own, the node's and the user's. As a rule one
// success is enough: node 53 with user 0 gives 0, while 53 for both gives 137. The tests before
// the last line are the exceptions, and their order decides which code wins.
int apiAuthResultEx(int rc, int node, int user) {
  // 137 does not end the matter here, because the two single results may still say more, such as
  // an expired password.
  if (rc != 0 && rc != kRcNoOne) return rc;
  // The user's expiry and own refusals decide unless the node is locked.
  if (user == kRcExpired || user == kRcUser74 || user == kRcUser75)
    return node == kRcLocked ? kRcNoOne : user;
  // An expired node is no obstacle to a user who was accepted: 52 with 0 gives 0, 52 with 53 gives
  // 52.
  if (node == kRcExpired) return user == 0 ? 0 : kRcExpired;
  // A locked node refuses even an accepted user: 61 with 0 gives 137.
  if (node == kRcLocked) return kRcNoOne;
  // The other way round is milder: a locked user with an accepted node gives 0, and with node 53
  // the result is 61.
  if (user == kRcLocked) return node == 0 ? 0 : kRcLocked;
  return node == 0 || user == 0 ? 0 : kRcNoOne;
}

int ApiIssueSignOn(Sess_o* sess, clientOptions* o) {
  sess->sessSetUint8(sess, SESS_PSWD_ACCESS, kPswdAccessUserIsNode);
  sess->sessSetString(sess, SESS_NODE_NAME, o->opt.NODENAME);
  // Large buffers were asked for but the server does not offer them. The session is corrected
  // before the sign-on goes out.
  if (!sess->sessTestFuncMap(sess, kCapLargeBuffers) &&
      sess->sessGetBool(sess, SESS_LARGE_BUFFERS)) {
    if (TR_API) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgNoLargeBuffers);
    sess->sessSetBool(sess, SESS_LARGE_BUFFERS, 0);
  }
  // A server without the enhanced sign-on answers the sign-on at once: the
  // enhanced verb goes only to one that waits for it.
  const bool enhanced = sess->sessTestFuncMap(sess, kCapSignOnEnhanced) != 0;
  // Both verbs are sent before a reply is read. The replies are then taken in the opposite order,
  // the enhanced one first.
  int rc = cuSignOn(sess);
  if (rc == 0 && enhanced) rc = cuSignOnEnhanced(sess);
  if (rc != 0) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_API, kMsgSignOnSend, rc);
    Logoff(sess);
    return rc;
  }
  // The connection is marked broken before Logoff, so Logoff already finds the mark. The code is
  // handed back so that a caller can return it directly.
  auto refused = [&](int code) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_API, kMsgSignOnFailed, code);
    sess->sessSetUint8(sess, SESS_CONN_BROKEN, 1);
    Logoff(sess);
    return code;
  };
  int e = 0;
  if (enhanced) {
    e = cuSignOnEResp(sess);
    // A refusal is recorded here and not returned yet, because the reply to the plain sign-on is
    // still to be read.
    switch (e) {
      case kRcUnknown: sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodUserUnknown); break;
      case kRcLocked: sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodUserLocked); break;
      case kRcUser71: sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodUser71); break;
      case kRcExpired: sess->sessSetUint8(sess, SESS_AUTH_METHOD, kMethodUserExpired); break;
      default: break;
    }
    // These codes mean that the exchange itself failed, so the second reply is not waited for.
    if (e < 0 || e == RC_SESSION_FAILURE || e == RC_NO_MEMORY) return refused(e);
  }
  const int r = cuSignOnResp(sess);
  if (r == kRcExpired)
    sess->sessSetUint8(sess, SESS_AUTH_METHOD,
                       e == kRcExpired ? kMethodBothExpired : kMethodNodeExpired);
  // The sign-on's code comes first, and the enhanced one counts when the sign-on has none. With r
  // 0 and e 52 the result is 52; with r 53 and e 52 it is 53.
  const int result = r == 0 ? e : r;
  return result == 0 ? 0 : refused(result);
}

int ApiSignOn(uint32_t* handleP, kvrSignOnIn_t* in, kvrSignOnOut_t* out) {
  if (handleP == nullptr || in == nullptr || out == nullptr) return RC_INVALID_PARM;
  if (in->stVersion < kvrSignOnInVersion || out->stVersion < kvrSignOnOutVersion)
    return RC_API_BAD_VERSION;
  // In single-thread mode without an explicit set-up, this call makes the library ready itself.
  // Options that already exist mean that another handle holds the implicit set-up, and a second
  // one is refused.
  if (bIsSingleThread && !globalSetup) {
    if (optionsP != nullptr) return RC_API_BAD_CALL_SEQUENCE;
    int rc = ApiSetUp(0, nullptr, in->configFile, in->options, "rvqInitEx");
    if (rc != 0) {
      uint32_t none = 0;
      ApiCleanUp(&none, static_cast<int16_t>(rc));
      return rc;
    }
  }
  S_DSANCHOR* anchor = nullptr;
  int rc = anCreateAnchor(&anchor);
  if (rc != 0) {
    // There is no handle to end, so zero is passed. The library is torn down unless it was set up
    // explicitly or other handles exist.
    uint32_t none = 0;
    ApiCleanUp(&none, static_cast<int16_t>(rc));
    return rc;
  }
  *handleP = anchor->handle;
  DSDATA* d = anchor->data;
  // Ends the handle and sets *handleP to 0. Nothing reached through anchor, d, o or sess may be
  // used after it, which is why callers return its result at once.
  auto fail = [&](int code) {
    ApiCleanUp(handleP, static_cast<int16_t>(code));
    return code;
  };

  if (bIsSingleThread) {
    // One handle in single-thread mode can share the process options. Otherwise the handle gets an
    // object of its own, so that the options of this call do not reach other handles.
    d->options = optionsP;
  } else {
    d->options = new (std::nothrow)
        clientOptions(ctCLAPI, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    if (d->options == nullptr) return fail(RC_NO_MEMORY);
  }
  clientOptions* o = d->options;
  if (given(in->applType)) {
    // Refused instead of cut, so the application type is not silently changed.
    if (strlen(in->applType) > API_APPLTYPE_MAX) return fail(RC_API_STRING_TOO_LONG);
    snprintf(d->applType, sizeof d->applType, "%s", in->applType);
  }
  d->dirDelimiter = in->delimiter != 0 ? in->delimiter : '/';
  d->useUnicode = in->useUnicode;
  // A handle of its own options reads the files the set-up found, as a
  // handle of kvrInitEx does: without them it would reach no server.
  if (!bIsSingleThread) {
    snprintf(o->ctl.dsDir, sizeof o->ctl.dsDir, "%s", optionsP->ctl.dsDir);
    snprintf(o->ctl.optFileName, sizeof o->ctl.optFileName, "%s", optionsP->ctl.optFileName);
    snprintf(o->ctl.logDir, sizeof o->ctl.logDir, "%s", optionsP->ctl.logDir);
    snprintf(o->opt.ERRORLOGNAME, sizeof o->opt.ERRORLOGNAME, "%s", optionsP->opt.ERRORLOGNAME);
  }
  // Follows the copy of the file names above, since it reads the files they name. After an
  // implicit set-up this is a second pass over the same object with the same file and string.
  rc = SetAPIConfigOptions(o, in->configFile, in->options);
  if (rc != 0) return fail(rc);

  d->session = new_SessionObject(o, 1);
  Sess_o* sess = d->session;
  if (sess == nullptr) return fail(RC_NO_MEMORY);
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, kSessionTypeApi);
  if (o->opt.ENABLELANFREE) {
    // The LAN-free path is refused in single-thread mode, before anything has been sent to the
    // server.
    if (bIsSingleThread) {
      TRLOG(TR_API,
            "ApiInitEx: Error: ENABLELANFREE option not valid  for single threaded "
            "applications.\n");
      return fail(RC_INVALID_PARM);
    }
    sess->sessSetUint8(sess, SESS_DESTINATION, 1);
  }

  rc = CheckNodeName(anchor, in->nodeName, in->ownerName);
  if (rc != 0) return fail(rc);
  TRACE(TR_API, "ApiSignOn: node >%s<, owner >%s<, applType >%s<, configfile >%s<\n",
        given(in->nodeName) ? in->nodeName : "", given(in->ownerName) ? in->ownerName : "",
        d->applType, given(in->configFile) ? in->configFile : "");
  rc = apiSessionPrep(anchor, in->ownerName, in->applType, static_cast<int>(in->crossPlatform));
  if (rc != 0) return rc;

  if (given(in->userName)) {
    // Without a user name these fields stay as they are, and the sign-on goes by the node alone.
    sess->sessSetBool(sess, SESS_PROMPT_ALLOWED, 1);
    sess->sessSetString(sess, SESS_USER_ID, in->userName);
    TRACE(TR_API, "Use Enhanced Auth userName >%s<  \n", in->userName);
  }

  if (!sess->sessIsUninit(sess)) return kRcNotInitial;
  sess->sessFillSCBstartUp(sess, o->opt.TCPSERVERADDRESS, o->opt.TCPPORT, o->opt.NODENAME,
                           static_cast<unsigned short>(o->opt.COMMMETHOD), o->opt.USELARGEBUFFERS,
                           o->opt.LANGUAGE, o->opt.NAMEDPIPENAME);
  // The steps depend on each other: the addresses filled in above, then initialise, open and
  // identify. The first failure skips the rest.
  rc = sess->sessInit(sess);
  if (rc == 0) rc = sess->sessOpen(sess);
  if (rc == 0) rc = scIdentifyTheSession(sess);
  if (rc != 0) return rc;

  rc = ApiIssueSignOn(sess, o);
  // Filled before the result is tested, so the caller gets the authority also when the password
  // has expired. It has to come before fail, which ends the session it is read from.
  out->stVersion = kvrSignOnOutVersion;
  out->useridAuths = sess->sessGetUint16(sess, SESS_USER_AUTHORITY);
  // An expired password keeps the handle for the verifier update.
  if (rc == kRcExpired) return rc;
  if (rc != 0) return fail(rc);

  TRACE(TR_API, "ApiSignOn Session started Handle = %d. Use TrustedAgent = %s.\n",
        static_cast<int>(anchor->handle), yesNo(sess->sessGetBool(sess, SESS_PSWD_NEEDS_AGENT)));
  TRACE(TR_API, "ApiSignOn: node parm = >%s<.\n", given(in->nodeName) ? in->nodeName : "");
  TRACE(TR_API, "         owner parm = >%s<.\n", given(in->ownerName) ? in->ownerName : "");
  TRACE(TR_API, "ArchiveRetentionProtection: client= %s server= %s.\n",
        yesNo(o->opt.ENABLEARCHIVERETENTIONPROTECTION),
        yesNo(sess->sessTestFuncMap(sess, kFuncMapRetention)));
  // The sign-on is under way but not complete. The handle is set to idle by soAuthResultWork, once
  // the extended result is good.
  return 0;
}

namespace {

// Success promises a handle with a session, so callers use data->session without a test. A handle
// that has none is reported as invalid.
int findSession(uint32_t handle, S_DSANCHOR** anchor) {
  int rc = anFindAnchor(handle, anchor);
  if (rc != 0) return rc;
  return (*anchor)->data->session != nullptr ? 0 : RC_API_INVALID_HANDLE;
}

int signOnAuthExWork(uint32_t handle, kvrSignOnAuthExIn_t* in, kvrSignOnAuthExOut_t* out) {
  TRACE(TR_API, "kvrSignOnAuthEx() ENTRY: kvrHandle=%d \n", static_cast<int>(handle));
  S_DSANCHOR* anchor = nullptr;
  int rc = findSession(handle, &anchor);
  if (rc != 0) return rc;
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  if (in->stVersion < kvrSignOnAuthExInVersion || out->stVersion < kvrSignOnAuthExOutVersion)
    return RC_API_BAD_VERSION;
  AuthData data;
  // Nothing has been sent at this point, so the caller can correct the lengths and call again.
  if (!data.take(in->authData, in->authDataLen, in->authData2, in->authData2Len))
    return RC_INVALID_PARM;
  Sess_o* sess = anchor->data->session;
  const bool plain = in->form == KVR_AUTH_FORM_PLAIN;
  rc = sendAuth(sess, plain, data);
  if (rc == 0) {
    // The answer lands in wiped local buffers and reaches the caller's block after a good reply.
    // After a failure the answer fields of the block are not written.
    unsigned char one[CU_AUTH_MSG_MAX] = {}, two[CU_AUTH_MSG_MAX] = {};
    Wiped w1(one, sizeof one), w2(two, sizeof two);
    unsigned oneLen = 0, twoLen = 0;
    rc = plain ? cuGetSignOnAuth(sess, one, &oneLen)
               : cuGetSignOnAuthEx(sess, one, &oneLen, two, &twoLen);
    if (rc == 0) {
      memcpy(out->answer, one, oneLen);
      out->answerLen = oneLen;
      // The plain form has no second answer, and answer2 and its length keep what the caller had
      // there.
      if (!plain) {
        memcpy(out->answer2, two, twoLen);
        out->answer2Len = twoLen;
      }
    }
  }
  out->stVersion = kvrSignOnAuthExOutVersion;
  // The block repeats the return value, for failures of the exchange too. The parameter errors
  // above return before it is written. The handle is kept in either case.
  out->rc = static_cast<uint32_t>(rc);
  return rc;
}

int soAuthResultWork(uint32_t* handleP, kvrSoAuthResultIn_t* in, kvrSoAuthResultOut_t* out) {
  if (handleP == nullptr) return RC_INVALID_PARM;
  S_DSANCHOR* anchor = nullptr;
  int rc = findSession(*handleP, &anchor);
  if (rc != 0) return rc;
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  if (in->stVersion < kvrSoAuthResultInVersion || out->stVersion < kvrSoAuthResultOutVersion)
    return RC_API_BAD_VERSION;
  AuthData data;
  if (!data.take(in->authData, in->authDataLen, in->authData2, in->authData2Len))
    return RC_INVALID_PARM;
  DSDATA* d = anchor->data;
  Sess_o* sess = d->session;
  const bool plain = in->form == KVR_AUTH_FORM_PLAIN;

  nfDate first{}, second{};
  int result1 = 0, result2 = 0;
  unsigned char sealed[CU_SESS_KEY_MAX] = {};
  Wiped ws(sealed, sizeof sealed);
  unsigned sealedLen = 0;
  int result = sendAuth(sess, plain, data);
  if (result == 0 && plain) {
    // The plain reply carries one verdict, which is stored as the second result. The first is set
    // to 137, so a good plain sign-on shows 137 and 0.
    result = cuGetAuthResult(sess, &first);
    result1 = kRcNoOne;
    result2 = result;
  } else if (result == 0) {
    // c is the code of the verb and is not the verdict. With c 137, first result 53 and second 0,
    // the call succeeds.
    const int c = cuGetAuthResultEx(sess, &result1, &result2, &first, &second, sealed, &sealedLen);
    result = apiAuthResultEx(c, result1, result2);
  }
  // Used for refusals as well as success, so the caller can see both single results and decide
  // what to ask for next. The second date is written for the extended form.
  auto fill = [&] {
    out->stVersion = kvrSoAuthResultOutVersion;
    out->result1 = static_cast<uint16_t>(result1);
    out->result2 = static_cast<uint16_t>(result2);
    copyDate(out->lastAccess, first);
    if (!plain) copyDate(out->lastAccess2, second);
  };
  if (result != 0) {
    fill();
    // The refusals the caller may answer (a new password, another try)
    // keep the handle; any other failure ends it.
    if (!plain && result != kRcExpired && result != kRcNoOne && result != kRcLocked)
      ApiCleanUp(handleP, static_cast<int16_t>(result));
    return result;
  }
  auto fail = [&](int code) {
    ApiCleanUp(handleP, static_cast<int16_t>(code));
    return code;
  };
  // The length stays 0 when the reply held no key, as in the plain form, and the session's remote
  // key is then left alone.
  if (sealedLen > 0) {
    rc = keepRemoteKey(sess, sealed, sealedLen);
    if (rc != 0) return plain ? rc : fail(rc);
  }
  fill();
  // The plain form ends here: no table, option set or policy is loaded, and the handle's state is
  // not changed.
  if (plain) return 0;

  TRACE(TR_API, "kvrSoAuthResult Session started Handle = %d.\n", static_cast<int>(*handleP));
  // From here on the caller is authenticated, but a failure while loading still ends the handle,
  // so success means that everything needed was loaded.
  rc = GetMyFSTable(d);
  if (rc != 0) return fail(rc);
  d->state = AN_ST_IDLE;
  if (sess->sessTestFuncMap(sess, kCapOptionSet)) {
    rc = optSendQuery(sess);
    // No match means that the server has no option set for this node, which is a normal case.
    if (rc == RC_SRV_NO_MATCH) rc = 0;
    if (rc != 0) return fail(rc);
  }
  policyObject_t* pol = sess->sessGetPolicy(sess);
  if (pol == nullptr) return fail(RC_SESSION_FAILURE);
  // The policy is asked for by the node the session works for, as the session holds it.
  rc = pol->psqSendQuery(pol, sess, sess->sessGetString(sess, SESS_FROM_NODE));
  return rc != 0 ? fail(rc) : 0;
}

int beginVerifierUpdateWork(uint32_t handle, kvrBeginVerifierUpdateIn_t* in, uint16_t* out) {
  S_DSANCHOR* anchor = nullptr;
  int rc = findSession(handle, &anchor);
  if (rc != 0) return rc;
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  if (in->stVersion < kvrBeginVerifierUpdateInVersion) return RC_API_BAD_VERSION;
  Sess_o* sess = anchor->data->session;
  // A new sign-on needs both the server's support and a caller who did not ask for the sign-off
  // alone. Otherwise the call just logs off.
  const bool again = sess->sessTestFuncMap(sess, kCapVerifierSignOn) && in->signOffOnly != 1;
  // Tested before the Logoff, so a missing node name does not cost the caller the session.
  if (again && !given(in->newNode)) return RC_INVALID_PARM;
  rc = Logoff(sess);
  if (rc != 0) return rc;
  if (again) {
    // The verifier's sign-on, as the new node value and an administrator's
    // id; the session's own id and node come back whatever the outcome.
    const unsigned char idType = sess->sessGetUint8(sess, SESS_ID_TYPE);
    // Copied and not kept as a pointer, because the field it comes from is replaced below and has
    // to be restored from here.
    char node[SESS_NAME_FIELD];
    const char* own = sess->sessGetString(sess, SESS_NODE_NAME);
    snprintf(node, sizeof node, "%s", own != nullptr ? own : "");
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, kSessionTypeAdminVerifier);
    sess->sessSetUint8(sess, SESS_ID_TYPE, kIdTypeAdmin);
    sess->sessSetString(sess, SESS_NODE_NAME, in->newNode);
    rc = scInitializeTheSession(sess);
    if (rc == 0) rc = scIdentifyTheSession(sess);
    if (rc == 0) {
      // *out becomes 1 whatever this sign-on answers. It is left alone when the session could not
      // be initialised or identified, so the caller can tell the two apart.
      rc = scSignOnTheSession(sess);
      *out = 1;
    }
    // Reached after each outcome of the three steps; an early return above would leave the
    // administrator's id type and the new node in the session.
    sess->sessSetUint8(sess, SESS_ID_TYPE, idType);
    sess->sessSetString(sess, SESS_NODE_NAME, node);
    return rc;
  }
  *out = 1;
  return rc;
}

int verifierUpdateWork(uint32_t handle, kvrVerifierUpdateIn_t* in, uint16_t* out) {
  S_DSANCHOR* anchor = nullptr;
  int rc = findSession(handle, &anchor);
  if (rc != 0) return rc;
  if (in == nullptr || out == nullptr) return RC_INVALID_PARM;
  if (in->stVersion < kvrVerifierUpdateInVersion) return RC_API_BAD_VERSION;
  AuthData data;
  // The old verifier goes to the first buffer and the new one to the second, so both copies are
  // wiped when this function returns.
  if (!data.take(in->oldVerifier, in->oldVerifierLen, in->newVerifier, in->newVerifierLen))
    return RC_INVALID_PARM;
  Sess_o* sess = anchor->data->session;
  rc = cuSendVerUpdVerb(sess, reinterpret_cast<char*>(data.one), data.oneLen,
                        reinterpret_cast<char*>(data.two), data.twoLen);
  *out = 1;
  if (rc != 0) return rc;
  // The session is logged off after an accepted update, and the result is then that of the Logoff.
  // After a refused update the function returns before it.
  return Logoff(sess);
}

}  // namespace

extern "C" {

kvrRC kvrSignOnAsAdmin(uint32_t* handleP, kvrSignOnIn_t* in, kvrSignOnOut_t* out) {
  return apiCall("kvrSignOnAsAdmin", [&] { return ApiSignOn(handleP, in, out); });
}

kvrRC kvrSignOnAuthEx(uint32_t handle, kvrSignOnAuthExIn_t* in, kvrSignOnAuthExOut_t* out) {
  // signOnAuthExWork writes an entry line of its own, with the handle in it.
  return apiCall(
      "kvrSignOnAuthEx", [&] { return signOnAuthExWork(handle, in, out); }, apicall::Entry::own);
}

kvrRC kvrSoAuthResult(uint32_t* handleP, kvrSoAuthResultIn_t* in, kvrSoAuthResultOut_t* out) {
  // The pointer is passed on, not the value, because a failure may end the handle and must then
  // set the caller's variable to 0.
  return apiCall("kvrSoAuthResult", [&] { return soAuthResultWork(handleP, in, out); });
}

kvrRC kvrBeginVerifierUpdate(uint32_t handle, kvrBeginVerifierUpdateIn_t* in, uint16_t* out) {
  return apiCall("kvrBeginVerifierUpdate",
                 [&] { return beginVerifierUpdateWork(handle, in, out); });
}

kvrRC kvrVerifierUpdate(uint32_t handle, kvrVerifierUpdateIn_t* in, uint16_t* out) {
  return apiCall("kvrVerifierUpdate", [&] { return verifierUpdateWork(handle, in, out); });
}

}  // extern "C"
