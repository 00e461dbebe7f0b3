#include "common/com/sesspswdf.h"

#include <cstring>

#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/unx/clhooks.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/pspswd.h"
#include "common/ut/dspswd.h"
#include "common/ut/loginrec.h"
#include "common/ut/pswdf.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Server capability: the server signs users on by user id.
constexpr unsigned kCapUserIdSignOn = 10;
// SESS_PSWD_ACCESS: the node alone authenticates; the user id is the node name.
constexpr unsigned char kModeNodeOnly = 1;
constexpr unsigned char kModeUserIsNode = 3;
// SESS_AUTH_STATE: the user is authenticated (the node not, or both).
constexpr unsigned char kStateUser = 2;
constexpr unsigned char kStateBoth = 3;
// Session types that change a verifier.
constexpr unsigned char kTypeNodeUpdVerifier = 3;
constexpr unsigned char kTypeAdminUpdVerifier = 8;

void wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

const char* yesNo(int b) { return b ? "Yes" : "No"; }

// The node and server an entry of the file is filed under.
struct EntryName {
  const char* node;
  const char* server;
};

EntryName entryName(Sess_o* sess) {
  static char noName[] = "";
  clientOptions* opts = sess->sessGetOptions(sess);
  char* server = sess->sessGetString(sess, SESS_SERVER_NAME);
  EntryName e{};
  e.node = sess->sessGetString(sess, SESS_OWN_NODE_NAME);
  if (e.node == nullptr) e.node = "";
  e.server = psGetServerName(server != nullptr ? server : noName,
                             opts != nullptr ? opts->opt.SERVERNAME : noName);
  if (e.server == nullptr) e.server = "";
  return e;
}

// The server signs this session on by user id (prompting allowed, capability 10).
bool userIdSignOn(Sess_o* sess) {
  return sess->sessGetBool(sess, SESS_PROMPT_ALLOWED) != 0 &&
         sess->sessTestFuncMap(sess, kCapUserIdSignOn) != 0;
}

// The session's own routine that asks for the password; without one there is
// nobody to ask and the read's result stands.
int askFallback(pswdFileInfo* fi, Sess_o* sess, int readRc) {
  return fi->getPassword != nullptr ? fi->getPassword(sess) : readRc;
}

}  // namespace

pswdFileInfo* psSetUpPswdFI(Sess_o* sess, int pool) {
  clientOptions* opts = sess->sessGetOptions(sess);
  if (opts == nullptr) return nullptr;
  char path[OPT_PATH_LEN];
  if (psSetPswdFileOption(path, sizeof path, opts->opt.PASSWORDDIR, nullptr) != 0) return nullptr;
  unsigned char key[PSWD_KEY_SIZE] = {};
  const int keyReady = psCreateCryptoKey(key, opts->opt.NODENAME);
  // Without a privilege record (no start-up ran) nothing says the process
  // lacks rights: it reads the file itself, as far as the system lets it.
  const extPerms* perms = psGetExtPerms();
  extPerms none{};
  if (perms == nullptr) perms = &none;
  const int needTA = perms->realUid != 0 && !perms->setUidOn ? 1 : 0;
  if (TR_TRUSTED) {
    TRACE(TR_TRUSTED, "psSetUpPswdFI: Is pswdAuthorized? %s\n", yesNo(perms->pswdAuthorized));
    TRACE(TR_TRUSTED, "psSetUpPswdFI: Need Switch UID    %s\n", yesNo(perms->needSwitch));
    TRACE(TR_TRUSTED, "psSetUpPswdFI: Is the 's' bit on? %s\n", yesNo(perms->setUidOn));
    TRACE(TR_TRUSTED, "psSetUpPswdFI: Use Trusted Agent  %s\n", yesNo(needTA));
    TRACE(TR_TRUSTED, "psSetUpPswdFI: cryptoKey OK?      %s\n", yesNo(keyReady));
    TRACE(TR_TRUSTED, "psSetUpPswdFI: password file >%s<, mail program >%s<\n", path,
          opts->opt.MAILPROG);
  }
  pswdFileInfo* fi = pswdFIconstructor(sess, pool, path, opts->opt.MAILPROG, key, needTA,
                                       perms->setUidOn, static_cast<long>(perms->fileUid),
                                       static_cast<long>(perms->fileGid), keyReady);
  wipe(key, sizeof key);
  return fi;
}

int pswdFGetPassword(Sess_o* sess) {
  TRACE(TR_PASSWORD, "Entering pswdFGetPassword()\n");
  char* current = sess->sessGetPasswordAddr(sess);
  if (current != nullptr && current[0] != '\0') return 0;
  pswdFileInfo* fi = sess->sessGetpswdFIp(sess);
  if (fi == nullptr || fi->fileName == nullptr) return RC_NO_PASSWORD;
  const bool authorised = psGetpswdA() != 0;
  const unsigned char mode = sess->sessGetUint8(sess, SESS_PSWD_ACCESS);
  const unsigned char state = sess->sessGetUint8(sess, SESS_AUTH_STATE);

  // A user who signs on by user id gives the password: the file holds the node's.
  if (userIdSignOn(sess) && authorised && !sess->sessGetBool(sess, SESS_AUTH_FLAG_67) &&
      (mode != kModeNodeOnly || state == kStateUser || state == kStateBoth)) {
    int rc = askFallback(fi, sess, RC_NO_PASSWORD);
    if (rc != 0) return rc;
    if (mode == kModeUserIsNode) pswdFIsetWritePswd(fi);
    return 0;
  }

  const EntryName e = entryName(sess);
  char pswd[PSWD_PSWD_OUT_SIZE] = {};
  int rc;
  {
    pkMutexNestedGuard hold(pswdFGetMutex());
    rc = dsGetPassword(fi, PSWD_TYPE_SERVER, fi->fileName, nullptr, pswd, e.node, e.server, 0);
  }
  if (rc == 0) {
    pswd[SESS_PSWD_FIELD - 1] = '\0';
    sess->sessSetPassword(sess, pswd);
    sess->sessSetBool(sess, SESS_PSWD_FROM_FILE, 1);
  }
  wipe(pswd, sizeof pswd);
  TRACE(TR_PASSWORD, "pswdFGetPassword: stored password of node >%s< for server >%s<: rc(%d)\n",
        e.node, e.server, rc);
  if (rc == 0 || !authorised) return rc;

  // Nothing usable stored: an authentication that already failed once is not
  // asked again; otherwise the password is asked for and stored after the
  // sign-on.
  const unsigned char type = sess->sessGetUint8(sess, SESS_SESSION_TYPE);
  if (type != kTypeNodeUpdVerifier && type != kTypeAdminUpdVerifier && userIdSignOn(sess) &&
      sess->sessGetUint8(sess, SESS_AUTH_METHOD) != 0) {
    sess->sessClose(sess);
    sess->sessSetUint8(sess, SESS_AUTH_METHOD, 0);
    return rc == RC_NO_PASSWORD ? RC_NO_PASSWORD : RC_AUTH_FAILURE;
  }
  const int asked = askFallback(fi, sess, rc);
  if (asked == 0) {
    pswdFIsetWritePswd(fi);
    return 0;
  }
  if (asked == RC_AUTH_FAILURE && rc == RC_NO_PASSWORD && sess->sessGetClientType(sess) == ctCLAPI)
    return RC_NO_PASSWORD;
  return asked;
}

int pswdFCleanUp(Sess_o* sess) {
  pswdFileInfo* fi = sess->sessGetpswdFIp(sess);
  if (fi == nullptr) return 0;
  int rc = 0;
  if (fi->writePswd && fi->fileName != nullptr) {
    const EntryName e = entryName(sess);
    char pswd[SESS_PSWD_FIELD] = {};
    const char* current = sess->sessGetPasswordAddr(sess);
    if (current != nullptr) strncpy(pswd, current, SESS_PSWD_FIELD - 1);
    dsDeletePasswordRecord(fi, PSWD_TYPE_SERVER, fi->fileName, e.node, e.server);
    if (dsSetPassword(fi, PSWD_TYPE_SERVER, fi->fileName, nullptr, pswd, e.node, e.server) != 0) {
      rc = -1;
      loginStruct_t login{};
      login.msg.reason = LOGIN_MSG_PSWD_FILE_UNWRITABLE;
      login.msg.value = fi->fileName;
      gsLoginCallback(LOGIN_TYPE_MESSAGE, &login);
    } else if (fi->mailPswd && fi->mailProgram != nullptr) {
      psMailPswd(fi, pswd, e.server);
    }
    wipe(pswd, sizeof pswd);
  }
  fi->writePswd = 0;
  fi->mailPswd = 0;
  if (sess->sessGetBool(sess, SESS_PSWD_FROM_FILE)) sess->sessClearPassword(sess);
  return rc;
}
