// Passwords: getting a missing one, changing it, replacing an expired one,
// open registration and the verifier update (VerUpd) that carries a change to
// the server. Called from the logon and the negotiation on the thread that
// owns the session; no lock of its own. Every buffer that held a password is
// zeroed before the function that filled it returns.
#include <cstring>

#include "common/com/sesspswdf.h"
#include "common/cu/cuauth.h"
#include "common/cu/cucvt.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/enc/crypto.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/string/dstringutils.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/pspswd.h"
#include "common/ut/dspswd.h"
#include "common/ut/loginrec.h"
#include "common/ut/pswdf.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kMsgVerUpdSend = 20413;  // the VerUpd send failed, return code

constexpr unsigned kMsgNotPswdAuthorised = 1831;  // a new password cannot be set here

// Capability bits: the server signs users on by user id; the server may
// contact the client for a session.
constexpr unsigned kFuncUserIdSignOn = 10;
constexpr unsigned kFuncServerInitiated = 40;

// Session types of a password change and of open registration.
constexpr unsigned char kTypeOpenReg = 2;
constexpr unsigned char kTypeNodeUpdVerifier = 3;
constexpr unsigned char kTypeFirstAdminKind = 6;  // types from here on are administrators'
constexpr unsigned char kTypeAdminUpdVerifier = 8;

// SESS_AUTH_STATE: the user authenticated, the node not; both.
constexpr unsigned char kAuthStateUser = 2;
constexpr unsigned char kAuthStateUserAndNode = 3;

// SESS_OPEN_KIND of a session the server contacted: its main one; another.
constexpr unsigned char kOpenKindServerMain = 1;
constexpr unsigned char kOpenKindServerOther = 2;

constexpr unsigned char kAuthMethodPrompt = 3;  // SESS_AUTH_METHOD: passwords are asked for
constexpr unsigned char kIdTypeUser = 1;
constexpr unsigned kPasswordAccessGenerate = 1;

// The server's reason for a verifier update it refused as coming from a
// password it does not hold.
constexpr int kRcPswdRefused = 6;

constexpr unsigned kPswdMax = SESS_PSWD_FIELD - 1;  // a password is 1 to 64 bytes

// Zeroes bytes the compiler may not drop as dead stores.
void wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

// A 65-byte password buffer, zeroed when it goes out of scope.
struct PswdBuf {
  char text[SESS_PSWD_FIELD] = {};
  PswdBuf() = default;
  PswdBuf(const PswdBuf&) = delete;
  PswdBuf& operator=(const PswdBuf&) = delete;
  ~PswdBuf() { wipe(text, sizeof text); }
  // Bounded copy; the last byte stays the terminator.
  void set(const char* s) {
    wipe(text, sizeof text);
    if (s != nullptr) strncpy(text, s, kPswdMax);
  }
};

// The send buffer that carried verifiers: zeroed over what the build placed,
// unless the buffer was lent to the receiving end with the send.
class WipeSent {
 public:
  explicit WipeSent(CuBuild& b) : b_(b) {}
  void release() { released_ = true; }
  ~WipeSent() {
    if (b_.verb != nullptr && !released_) wipe(b_.verb, b_.varOff + b_.varLen);
  }
  WipeSent(const WipeSent&) = delete;
  WipeSent& operator=(const WipeSent&) = delete;

 private:
  CuBuild& b_;
  bool released_ = false;
};

// 1 to 64 bytes.
bool lengthFits(const char* s, size_t* len) {
  *len = s != nullptr ? strnlen(s, SESS_PSWD_FIELD) : 0;
  return *len >= 1 && *len <= kPswdMax;
}

// Builds and sends VerUpd with the old bytes at the start of the variable
// area and the new ones right after them (old may be empty).
int sendVerUpd(Sess_o* sess, const unsigned char* oldV, unsigned oldLen,
               const unsigned char* newV, unsigned newLen) {
  static const unsigned oOld = cuFieldOff(VB_VerUpd, "oldVerifier");
  static const unsigned oNew = cuFieldOff(VB_VerUpd, "newVerifier");
  CuBuild b{};
  int rc = cuBuildStart(sess, VB_VerUpd, b, RC_SESSION_FAILURE);
  if (rc != 0) return rc;
  WipeSent wipeSent(b);
  cuPutBin(b, oOld, oldV, oldLen);
  cuPutBin(b, oNew, newV, newLen);
  rc = cuBuildSend(sess, b);
  if (sess->sessGetBool(sess, SESS_BUFFER_LENDING)) wipeSent.release();
  if (rc != 0) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgVerUpdSend, rc);
  return rc;
}

// What a verifier update's abort vote answers: the server's reason, or a
// session failure when it gives none. An abort is never a success: the
// caller would keep a password the server did not take.
int abortAnswer(unsigned char reason) { return reason != 0 ? reason : RC_SESSION_FAILURE; }

// Ends the change's transaction with a commit vote: the server's abort
// answer when it voted abort, else the end's result.
int endVerUpdTxn(Sess_o* sess) {
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  int rc = cuEndTxn(sess, &vote, &reason);
  if (rc == 0 && vote == CU_VOTE_ABORT) return abortAnswer(reason);
  return rc;
}

// One verifier as it travels: the text in the server's character set,
// enciphered under the session key when the session authenticated.
int prepareVerifier(Sess_o* sess, Crypto* crypto, const char* text, unsigned len,
                    unsigned char* out) {
  unsigned char conv[SESS_PSWD_FIELD];
  memcpy(conv, text, len);
  Cvt2ServerCS(sess->sessGetUint8(sess, SESS_SERVER_CHARSET), conv, len);
  int rc = 0;
  if (sess->sessGetUint8(sess, SESS_AUTHENTICATED) == 1) {
    uint32_t outLen = len;
    rc = crypto->cipherData(CRYPT_ENCRYPT, sess->sessGetSessKeyNew(sess), conv, len, out, &outLen);
  } else {
    memcpy(out, conv, len);
  }
  wipe(conv, sizeof conv);
  return rc;
}

}  // namespace

int cuUpdatePassword(Sess_o* sess, char* newPassword, int withOld) {
  PswdBuf old;
  old.set(sess->sessGetPasswordAddr(sess));
  size_t oldLen = 0, newLen = 0;
  if (withOld == 1) {
    if (!lengthFits(old.text, &oldLen)) return RC_BAD_LENGTH;
    StrUpper7Bit(old.text);
  }
  if (!lengthFits(newPassword, &newLen)) return RC_BAD_LENGTH;
  StrUpper7Bit(newPassword);

  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  Crypto* crypto = new_Crypto(sess->sessGetUint8(sess, SESS_ENCRYPT_TYPE), &rc);
  if (crypto == nullptr) return rc;
  unsigned char oldV[SESS_PSWD_FIELD] = {};
  unsigned char newV[SESS_PSWD_FIELD] = {};
  if (withOld == 1) rc = prepareVerifier(sess, crypto, old.text, oldLen, oldV);
  if (rc == 0) rc = prepareVerifier(sess, crypto, newPassword, newLen, newV);
  delete crypto;
  if (rc == 0) {
    if (sess->sessGetUint8(sess, SESS_AUTHENTICATED) != 1) {
      // The server does not authenticate this session, so it takes the
      // verifiers in clear; the fact goes to the error log, never the text.
      const char* server = sess->sessGetString(sess, SESS_SERVER_NAME);
      TRLOG(TR_SESSION,
            "cuUpdatePassword: the password goes to server %s in clear, as the session did "
            "not authenticate\n",
            server != nullptr ? server : "");
    }
    rc = sendVerUpd(sess, oldV, withOld == 1 ? static_cast<unsigned>(oldLen) : 0, newV,
                    static_cast<unsigned>(newLen));
  }
  wipe(oldV, sizeof oldV);
  wipe(newV, sizeof newV);
  if (rc != 0) return rc;
  return endVerUpdTxn(sess);
}

int cuUpdVerifier(Sess_o* sess, char* newPassword) { return cuUpdatePassword(sess, newPassword, 1); }

int cuSendVerUpdVerb(Sess_o* sess, char* oldVerifier, unsigned oldLen, char* newVerifier,
                     unsigned newLen) {
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  int rc = cuSendVerUpdTxn(sess, reinterpret_cast<unsigned char*>(oldVerifier), oldLen,
                           reinterpret_cast<unsigned char*>(newVerifier), newLen, &vote, &reason);
  if (rc == 0 && vote == CU_VOTE_ABORT) return abortAnswer(reason);
  return rc;
}

int cuSendVerUpdTxn(Sess_o* sess, const unsigned char* oldVerifier, unsigned oldLen,
                    const unsigned char* newVerifier, unsigned newLen, unsigned char* vote,
                    unsigned char* reason) {
  *vote = CU_VOTE_COMMIT;
  *reason = 0;
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  rc = sendVerUpd(sess, oldVerifier, oldLen, newVerifier, newLen);
  if (rc != 0) return rc;
  return cuEndTxn(sess, vote, reason);
}

namespace {

clientOptions* optionsOf(Sess_o* sess) { return sess->sessGetOptions(sess); }

char* nodeOption(Sess_o* sess) {
  static char noName[] = "";
  clientOptions* opts = optionsOf(sess);
  return opts != nullptr ? opts->opt.NODENAME : noName;
}

// A virtual node name stands in for the node: its password is not ours to change.
bool nodeOverride(Sess_o* sess) {
  clientOptions* o = optionsOf(sess);
  return o != nullptr && o->ctl.virtualNodeInEffect != 0;
}

bool userMode(Sess_o* sess) {
  return sess->sessGetBool(sess, SESS_PROMPT_ALLOWED) != 0 &&
         sess->sessTestFuncMap(sess, kFuncUserIdSignOn) != 0;
}

// The empty string for an unset text attribute.
const char* text(Sess_o* sess, unsigned char id) {
  const char* s = sess->sessGetString(sess, id);
  return s != nullptr ? s : "";
}

void showMessage(Sess_o* sess, unsigned short reason) {
  loginStruct_t login{};
  login.msg.nodeName = nodeOption(sess);
  login.msg.reason = reason;
  gsLoginCallback(LOGIN_TYPE_MESSAGE, &login);
}

void showChanged(Sess_o* sess) {
  showMessage(sess, LOGIN_MSG_PSWD_CHANGED);
  if (sess->sessGetUint8(sess, SESS_SRV_AUTHENTICATION) == 0)
    showMessage(sess, LOGIN_MSG_PSWD_CHANGED_NO_AUTH);
}

void showFailed(Sess_o* sess, int rc) {
  showMessage(sess, rc == RC_AUTH_FAILURE || rc == kRcPswdRefused
                        ? LOGIN_MSG_PSWD_CHANGE_REFUSED
                        : LOGIN_MSG_PSWD_CHANGE_FAILED);
}

// In user mode the name is the user id; an empty one becomes the node name,
// which is then also the user id.
void userName(Sess_o* sess, PswdBuf& name) {
  name.set(text(sess, SESS_USER_ID));
  if (name.text[0] == '\0') {
    name.set(nodeOption(sess));
    sess->sessSetString(sess, SESS_USER_ID, name.text);
  }
}

// The identity a password change of an administrator session overrides, put
// back when the change is over.
struct SavedIdentity {
  unsigned char idType;
  PswdBuf nodeName;
  bool changed = false;
  explicit SavedIdentity(Sess_o* sess) : idType(sess->sessGetUint8(sess, SESS_ID_TYPE)) {
    nodeName.set(text(sess, SESS_NODE_NAME));
  }
  void actAs(Sess_o* sess, char* name) {
    changed = true;
    sess->sessSetUint8(sess, SESS_ID_TYPE, kIdTypeUser);
    sess->sessSetString(sess, SESS_NODE_NAME, name);
  }
  void restore(Sess_o* sess) {
    if (!changed) return;
    sess->sessSetUint8(sess, SESS_ID_TYPE, idType);
    sess->sessSetString(sess, SESS_NODE_NAME, nodeName.text);
  }
};

// Open the session and send the change with the old password.
int openAndUpdate(Sess_o* sess, char* newPassword) {
  int rc = OpenSess(sess);
  if (rc == 0) rc = cuUpdVerifier(sess, newPassword);
  return rc;
}

void writeStoredRecord(Sess_o* sess) {
  pswdFIsetWritePswd(sess->sessGetpswdFIp(sess));
  pswdFCleanUp(sess);
}

// The start-up settings from the options, then sessInit.
int initFromOptions(Sess_o* sess) {
  sess->GetPassword = GetPassword;
  clientOptions* opts = optionsOf(sess);
  if (opts != nullptr)
    sess->sessFillSCBstartUp(sess, opts->opt.TCPSERVERADDRESS, opts->opt.TCPPORT,
                             opts->opt.NODENAME, static_cast<unsigned short>(opts->opt.COMMMETHOD),
                             opts->opt.LARGECOMMBUFFERS, opts->opt.LANGUAGE, nullptr);
  return sess->sessInit(sess);
}

bool resultTypeClient(cliType_t t) { return t == ctCLAPI || t == ctDIWebClient || t == ctDIJavaGUI; }

}  // namespace

int GetPassword(Sess_o* sess) {
  const char* current = sess->sessGetPasswordAddr(sess);
  if (current != nullptr && current[0] != '\0') return 0;
  const bool asUser = userMode(sess);
  PswdBuf name;
  if (asUser) name.set(text(sess, SESS_USER_ID));
  if (name.text[0] == '\0') name.set(nodeOption(sess));
  loginStruct_t login{};
  login.needed.name = name.text;
  login.needed.password = sess->sessGetPasswordAddr(sess);
  login.needed.capacity = LOGIN_PSWD_CAPACITY;
  login.needed.clientUse = sess->sessGetClientUseP(sess);
  login.needed.userMode = asUser ? 1 : 0;
  return gsLoginCallback(LOGIN_TYPE_PSWD_NEEDED, &login);
}

int NewPassword(Sess_o* sess, char* oldPassword, char* newPassword) {
  const cliType_t clientType = sess->sessGetClientType(sess);
  const bool asUser = userMode(sess);
  const unsigned char authState = sess->sessGetUint8(sess, SESS_AUTH_STATE);
  bool admin = false;
  if (!psGetpswdA() && !nodeOverride(sess)) {
    if (!asUser || (authState != kAuthStateUser && authState != kAuthStateUserAndNode)) {
      showMessage(sess, LOGIN_MSG_PSWD_NOT_CHANGEABLE);
      return RC_AUTH_FAILURE;
    }
    admin = true;
  }
  if (oldPassword != nullptr && oldPassword[0] != '\0') {
    PswdBuf old;
    old.set(oldPassword);
    sess->sessSetPassword(sess, old.text);
  } else {
    sess->sessClearPassword(sess);
  }
  PswdBuf fresh;
  fresh.set(newPassword);
  PswdBuf name;
  if (asUser) {
    userName(sess, name);
  } else {
    name.set(nodeOption(sess));
  }

  loginStruct_t login{};
  login.change.name = name.text;
  login.change.password = sess->sessGetPasswordAddr(sess);
  login.change.newPassword = fresh.text;
  login.change.newCapacity = LOGIN_PSWD_CAPACITY;
  login.change.userMode = asUser ? 1 : 0;
  int rc = gsLoginCallback(LOGIN_TYPE_PSWD_CHANGE, &login);
  if (rc != 0) return rc;
  fresh.text[kPswdMax] = '\0';

  const int asNode = sess->sessGetBool(sess, SESS_ASNODE_ACTIVE);
  sess->sessSetBool(sess, SESS_ASNODE_ACTIVE, 0);
  sess->sessClose(sess);
  const unsigned char formerType = sess->sessGetUint8(sess, SESS_SESSION_TYPE);
  SavedIdentity saved(sess);
  unsigned char type = kTypeNodeUpdVerifier;
  if (!asUser) {
    type = formerType < kTypeFirstAdminKind ? kTypeNodeUpdVerifier : kTypeAdminUpdVerifier;
  } else if (authState == kAuthStateUser || authState == kAuthStateUserAndNode) {
    type = kTypeAdminUpdVerifier;
    saved.actAs(sess, name.text);
    if (authState == kAuthStateUserAndNode) admin = !admin;
  }
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, type);

  if (sess->sessIsUninit(sess) && (rc = initFromOptions(sess)) != 0) return rc;

  int result = 0;
  bool failed = false;
  if (type == kTypeAdminUpdVerifier) {
    result = openAndUpdate(sess, fresh.text);
    if (result != 0) {
      failed = true;
    } else if (!asUser || !admin) {
      sess->sessSetPassword(sess, fresh.text);
      showChanged(sess);
    } else {
      // The user's password is changed; the node's follows in its own session.
      sess->sessClose(sess);
      type = kTypeNodeUpdVerifier;
      sess->sessSetUint8(sess, SESS_SESSION_TYPE, type);
    }
  }
  saved.restore(sess);
  if (!failed && type == kTypeNodeUpdVerifier) {
    result = openAndUpdate(sess, fresh.text);
    if (result != 0) {
      failed = true;
    } else {
      sess->sessSetPassword(sess, fresh.text);
      pswdFIsetWritePswd(sess->sessGetpswdFIp(sess));
      if (pswdFCleanUp(sess) != 0 && clientType == ctCLAPI) result = RC_NO_PASSWORD;
      showChanged(sess);
    }
  }
  if (failed) {
    sess->sessClearPassword(sess);
    showFailed(sess, result);
    if (resultTypeClient(clientType)) result = RC_AUTH_FAILURE;
  }

  sess->sessClose(sess);
  if (formerType == 0) {
    sess->sessTerminate(sess);
  } else {
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, formerType);
    rc = Logon(sess);
    if (rc == 0 && asNode) {
      const char* target = text(sess, SESS_ASNODE_NAME);
      if (cuProxyNodeBegin(sess, target) == 0 && cuGetProxyNodeOpResp(sess) == 0) {
        sess->sessSetBool(sess, SESS_ASNODE_ACTIVE, 1);
        TRACE(TR_PROXY,
              "Proxy success:\nProxyState:    %s \nNode:     %s \nFromNode: %s \nAsNode:   %s\n",
              "active", nodeOption(sess), text(sess, SESS_NODE_NAME), target);
      }
    }
  }
  if (resultTypeClient(clientType) && result != 0) return result;
  return rc;
}

int scSetPassword(Sess_o* sess) {
  if (!psGetpswdA() || nodeOverride(sess)) {
    TRACE(TR_TRUSTED,
          "scSetPassword: Not password authorized; unable to update the passsword.\n");
    return 0;
  }
  clientOptions* opts = optionsOf(sess);
  const bool generate = (opts != nullptr && opts->opt.PASSWORDACCESS == kPasswordAccessGenerate) ||
                        sess->sessGetUint8(sess, SESS_PSWD_ACCESS) == 3;
  if (sess->sessGetUint8(sess, SESS_AUTH_STATE) != kAuthStateUser || !generate) return 0;
  PswdBuf fresh;
  int rc = 0;
  if (strcmp(nodeOption(sess), text(sess, SESS_USER_ID)) == 0) {
    fresh.set(sess->sessGetPasswordAddr(sess));
  } else if ((rc = pswdFGeneratePswd(fresh.text)) != 0) {
    return rc;
  }
  rc = cuUpdatePassword(sess, fresh.text, 0);
  if (rc == 0) {
    PswdBuf former;
    former.set(sess->sessGetPasswordAddr(sess));
    sess->sessSetPassword(sess, fresh.text);
    writeStoredRecord(sess);
    sess->sessSetPassword(sess, former.text);
  }
  return rc;
}

int PasswordExpired(Sess_o* sess) {
  int rc;
  if (sess->sessGetpswdFIp(sess) != nullptr &&
      sess->sessGetUint8(sess, SESS_AUTH_METHOD) != kAuthMethodPrompt) {
    rc = sess->PasswordExpiredGenerate(sess);
  } else {
    rc = PasswordExpiredPrompt(sess);
  }
  if (rc != 0) {
    showFailed(sess, rc);
    return rc;
  }
  showMessage(sess, LOGIN_MSG_PSWD_CHANGED);
  if (sess->sessTestFuncMap(sess, kFuncServerInitiated) &&
      sess->sessGetUint8(sess, SESS_OPEN_KIND) == kOpenKindServerMain) {
    TRACE(TR_SESSION,
          "PasswordExpired: it is a server-initiated session and the main one! Let's return "
          "rc(%d)\n",
          RC_PSWD_EXPIRED);
    return RC_PSWD_EXPIRED;
  }
  sess->sessClose(sess);
  rc = OpenSess(sess);
  if (rc != 0) TRACE(TR_SESSION, "PasswordExpired: OpenSess() failed, rc(%d)\n", rc);
  return rc;
}

int PasswordExpiredGenerate(Sess_o* sess) {
  const unsigned char formerType = sess->sessGetUint8(sess, SESS_SESSION_TYPE);
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, kTypeNodeUpdVerifier);
  TRACE(TR_SESSION, "PasswordExpiredGenerate: sessInitType(%d)\n", formerType);
  const unsigned char openKind = sess->sessGetUint8(sess, SESS_OPEN_KIND);
  int rc;
  if (sess->sessTestFuncMap(sess, kFuncServerInitiated) && sess->sessIsSignedOn(sess) &&
      (openKind == kOpenKindServerMain || openKind == kOpenKindServerOther)) {
    rc = scAuthenticateTheSession(sess);
    TRACE(TR_SESSION, "PasswordExpiredGenerate: scAuthenticateTheSession() returned rc(%d)\n", rc);
  } else {
    rc = OpenSess(sess);
    TRACE(TR_SESSION, "PasswordExpiredGenerate: OpenSess() returned rc(%d)\n", rc);
  }
  PswdBuf fresh;
  if (rc == 0 && (rc = pswdFGeneratePswd(fresh.text)) != 0)
    TRACE(TR_SESSION, "PasswordExpiredGenerate: pswdFGeneratePswd() failed, rc(%d)\n", rc);
  if (rc == 0) {
    pswdFGetPassword(sess);
    if ((rc = cuUpdVerifier(sess, fresh.text)) != 0)
      TRACE(TR_SESSION, "PasswordExpiredGenerate: cuUpdVerifier() failed, rc(%d)\n", rc);
  }
  if (rc == 0) {
    sess->sessSetPassword(sess, fresh.text);
    pswdFileInfo* fi = sess->sessGetpswdFIp(sess);
    pswdFIsetWritePswd(fi);
    pswdFIsetMailPswd(fi);
    pswdFCleanUp(sess);
  } else {
    sess->sessClearPassword(sess);
    pswdFileInfo* fi = sess->sessGetpswdFIp(sess);
    if (rc == kRcPswdRefused && fi != nullptr && fi->fileName != nullptr) {
      static char noName[] = "";
      clientOptions* opts = optionsOf(sess);
      char* server = sess->sessGetString(sess, SESS_SERVER_NAME);
      dsDeletePasswordRecord(fi, PSWD_TYPE_SERVER, fi->fileName, text(sess, SESS_NODE_NAME),
                             psGetServerName(server != nullptr ? server : noName,
                                             opts != nullptr ? opts->opt.SERVERNAME : noName));
    }
  }
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, formerType);
  return rc;
}

int PasswordExpiredPrompt(Sess_o* sess) {
  const cliType_t clientType = sess->sessGetClientType(sess);
  const bool asUser = userMode(sess);
  bool nodeChangeOff = false;
  PswdBuf name;
  if (clientType != ctCLAPI) {
    if (!psGetpswdA()) {
      const unsigned char state = sess->sessGetUint8(sess, SESS_AUTH_STATE);
      const unsigned char access = sess->sessGetUint8(sess, SESS_PSWD_ACCESS);
      const bool userAuthenticated =
          asUser && (state == kAuthStateUser || state == kAuthStateUserAndNode);
      if (!userAuthenticated && access != 2 && access != 3) {
        nlfprintf(stderr, kMsgNotPswdAuthorised);
        return RC_AUTH_FAILURE;
      }
      nodeChangeOff = true;
    }
    if (asUser) {
      userName(sess, name);
    } else {
      name.set(nodeOption(sess));
    }
  }
  PswdBuf fresh;
  loginStruct_t login{};
  login.expired.name = clientType != ctCLAPI ? name.text : nullptr;
  login.expired.password = sess->sessGetPasswordAddr(sess);
  login.expired.newPassword = fresh.text;
  login.expired.newCapacity = LOGIN_PSWD_CAPACITY;
  login.expired.userMode = asUser ? 1 : 0;
  int rc = gsLoginCallback(LOGIN_TYPE_PSWD_EXPIRED, &login);
  if (rc != 0) return rc;
  fresh.text[kPswdMax] = '\0';

  const unsigned char formerType = sess->sessGetUint8(sess, SESS_SESSION_TYPE);
  SavedIdentity saved(sess);
  bool nodeToo = false;
  unsigned char type = kTypeNodeUpdVerifier;
  if (!asUser) {
    type = formerType < kTypeFirstAdminKind ? kTypeNodeUpdVerifier : kTypeAdminUpdVerifier;
  } else {
    const unsigned char method = sess->sessGetUint8(sess, SESS_AUTH_METHOD);
    if (method == 3 || method == 4) {
      type = kTypeAdminUpdVerifier;
      saved.actAs(sess, name.text);
      nodeToo = method == 4 && !nodeChangeOff;
    } else if (method != 2) {
      return RC_UNEXPECTED;
    }
  }
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, type);
  rc = openAndUpdate(sess, fresh.text);
  if (rc == 0 && nodeToo) {
    sess->sessClose(sess);
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, kTypeNodeUpdVerifier);
    saved.restore(sess);
    rc = openAndUpdate(sess, fresh.text);
  }
  if (rc == 0) sess->sessSetPassword(sess, fresh.text);
  saved.restore(sess);
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, formerType);
  return rc;
}

int OpenRegistration(Sess_o* sess) {
  if (!psGetpswdA()) {
    showMessage(sess, LOGIN_MSG_OPEN_REG_NOT_AUTH);
    return RC_NODE_UNKNOWN;
  }
  char contact[LOGIN_CONTACT_CAPACITY + 1] = {};
  loginStruct_t login{};
  login.openReg.nodeName = nodeOption(sess);
  login.openReg.password = sess->sessGetPasswordAddr(sess);
  login.openReg.pswdCapacity = LOGIN_PSWD_CAPACITY;
  login.openReg.contact = contact;
  login.openReg.contactCapacity = LOGIN_CONTACT_CAPACITY;
  int rc = gsLoginCallback(LOGIN_TYPE_OPEN_REG, &login);
  if (rc == RC_ABORT) {
    sess->sessClose(sess);
    sess->sessTerminate(sess);
    return rc;
  }
  contact[LOGIN_CONTACT_CAPACITY] = '\0';
  const unsigned char formerType = sess->sessGetUint8(sess, SESS_SESSION_TYPE);
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, kTypeOpenReg);
  rc = OpenSess(sess);
  if (rc == 0) {
    // cuOpenReg upper-cases its copy and logs that it travels in clear.
    PswdBuf pswd;
    pswd.set(sess->sessGetPasswordAddr(sess));
    rc = cuOpenReg(sess, pswd.text, contact);
  }
  if (rc == 0) {
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, formerType);
    sess->sessSetUint16(sess, SESS_SERVER_AFFINITY, 0);
    sess->sessClose(sess);
    writeStoredRecord(sess);
    rc = OpenSess(sess);
    if (rc == 0) return 0;
  }
  showMessage(sess, LOGIN_MSG_OPEN_REG_FAILED);
  sess->sessSetUint8(sess, SESS_SESSION_TYPE, formerType);
  sess->sessClose(sess);
  return rc;
}
