// Checking and logging on: CheckSession and the LAN-free switch, the logon
// with its retries, another node's logon, the reopen window, the as-node
// switch, the connection report, the small session calls and the session to
// the in-process backup-set server. Runs on the calling thread; prompts and
// messages go through gsLoginCallback.
#include "common/signon/sesscntl.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/cu/cuauth.h"
#include "common/cu/cucommon.h"
#include "common/cu/cuevent.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/opt/optset.h"
#include "common/pol/inclexcl.h"
#include "common/pol/policy.h"
#include "common/signon/sesstca.h"
#include "common/thrd/psthread.h"
#include "common/unx/clhooks.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/pspswd.h"
#include "common/ut/dspswd.h"
#include "common/ut/errlog.h"
#include "common/ut/loginrec.h"
#include "common/ut/trace.h"

// Takes a session from unconnected to signed on, acting for the right node and loaded with server
// options and policy. CheckSession is the hub: it tests the link with IsConnected, runs Logon when
// that gives 0, lets AsNodeCheck settle the proxy state and then sends the queries. Logon repeats
// OpenSess as judgePass decides, while ReopenSess runs its own timed loop around OpenSess after a
// lost connection. The steps share state through session attributes, chiefly SESS_DESTINATION for
// the path, SESS_ASNODE_SWITCH and SESS_ASNODE_ACTIVE for the proxy, and SESS_SWITCH_DONE for a
// reported fallback. The sign of a result matters: negative codes lead to another path or another
// try, positive ones go back to the caller.
static const char trSrcFile[] = __FILE__;

namespace {

// Catalogue messages and server events of session control.
constexpr int MSG_ASNODE_FAILED = 1662;      // node name, as-node name
constexpr int MSG_REOPEN_START = 1809;
constexpr int MSG_REOPEN_DONE = 1810;
constexpr int MSG_REOPEN_FAILED = 1811;
constexpr int MSG_CLIENTVIEW_UNSUPPORTED = 1930;
constexpr int MSG_LANFREE_FALLBACK = 9201;
constexpr int MSG_LEVEL = 11371;             // four level numbers
constexpr int MSG_LAST_ACCESS = 11372;       // date and time
constexpr int MSG_YES = 11373;
constexpr int MSG_NO = 11374;
constexpr int MSG_AUTH_SYSTEM = 1171;        // authority 8 and more
constexpr int MSG_AUTH_POLICY = 1172;        // 4 to 7
constexpr int MSG_AUTH_STORAGE = 1173;       // 2 and 3
constexpr int MSG_AUTH_OPERATOR = 1174;      // 1
constexpr int MSG_AUTH_NONE = 1175;          // 0
constexpr int EVENT_LANFREE_FAILED = 14048;
constexpr int EVENT_LANFREE_BACK = 14049;
constexpr unsigned char EVENT_SEVERITY = 8;

// Session attribute values used here.
constexpr unsigned char DEST_DIRECT = 0, DEST_LANFREE = 1, DEST_BACKUPSET = 2;
constexpr unsigned short COMM_INPROCESS = 5;
// The order of these values counts: tests against SESS_TYPE_ADMIN use < and >=, so web sessions
// (7) are treated like administrative ones (6) there, and scheduled ones (5) are not.
constexpr unsigned char SESS_TYPE_SCHEDULED = 5, SESS_TYPE_ADMIN = 6, SESS_TYPE_WEB = 7;
constexpr unsigned char AUTH_METHOD_USER = 5, AUTH_METHOD_USER_LOCK = 6;
constexpr unsigned char PSWD_ACCESS_PROMPTED_USER = 2;
constexpr unsigned char REG_METHOD_OPEN = 1;
constexpr unsigned PSWD_ACCESS_GENERATE = 1;  // the PASSWORDACCESS option
constexpr unsigned ENCRYPTKEY_SAVE = 1;
// Bit numbers passed to sessTestFuncMap to ask whether the server offers a function.
constexpr unsigned FUNC_USER_SIGNON = 10, FUNC_CLIENT_OPTION_SET = 6, FUNC_CAP31 = 31;
constexpr unsigned FUNC_PROXY_NODE = 33, FUNC_CLIENTVIEW_A = 36, FUNC_CLIENTVIEW_B = 39;
constexpr int LOGON_PASSES = 3;               // passes of the logon loop that ask again
constexpr unsigned REOPEN_UNLIMITED = 9999;   // COMMRESTARTDURATION without a limit
constexpr unsigned char SERVER_OPTION_SOURCES = OPT_FROM_SERVER | OPT_FROM_SERVER_FORCED;
constexpr unsigned CAP = SESS_PSWD_FIELD - 1;  // 64 characters of name or password

// Wipes a password buffer whatever way its scope is left.
struct WipedBuffer {
  char text[SESS_PSWD_FIELD] = {};
  ~WipedBuffer() { wipe(); }
  void wipe() {
    // The volatile pointer keeps the compiler from dropping these stores, which it could otherwise
    // do because the buffer is not read again before it goes out of scope.
    volatile char* p = text;
    for (unsigned i = 0; i < sizeof text; ++i) p[i] = 0;
  }
};

// Truncates to cap - 1 characters and terminates the result; a null input gives an empty string,
// so session strings can be passed without a test.
void copyField(char* out, size_t cap, const char* in) {
  snprintf(out, cap, "%s", in != nullptr ? in : "");
}

// Changes a to z only and leaves other bytes as they are, so the result does not depend on the
// locale.
void upperAscii(char* s) {
  for (; *s != '\0'; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

int callHook(unsigned short type, loginStruct_t* rec) { return gsLoginCallback(type, rec); }

void showMessage(unsigned short code, char* nodeName) {
  loginStruct_t rec{};
  rec.msg.nodeName = nodeName;
  rec.msg.reason = code;
  callHook(LOGIN_TYPE_MESSAGE, &rec);
}

void showAsNode(char* nodeName, unsigned char reason) {
  loginStruct_t rec{};
  rec.asNode.nodeName = nodeName;
  rec.asNode.reason = reason;
  callHook(LOGIN_TYPE_AS_NODE, &rec);
}

// The formatted text comes back through text and belongs to this function, which frees it; a null
// text means there is nothing to free.
void logCatalogue(int msgNum, ...) {
  char* text = nullptr;
  va_list args;
  va_start(args, msgNum);
  nlLogvsprintf(text, msgNum, args);
  va_end(args);
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
}

// Puts a session back to the direct path: closed, terminated, destination 0
// and the COMMMETHOD option.
void switchToDirect(Sess_o* sess, clientOptions* opts) {
  // The old connection has to be closed and terminated before the attributes that describe its
  // path change. Afterwards the session needs its start-up settings and sessInit again: Logon does
  // that for an uninitialised session, ReopenSess does it by itself.
  sess->sessClose(sess);
  sess->sessTerminate(sess);
  sess->sessSetUint8(sess, SESS_DESTINATION, DEST_DIRECT);
  sess->sessSetUint16(sess, SESS_COMM_METHOD, static_cast<unsigned short>(opts->opt.COMMMETHOD));
}

// Run this before sessInit. It hands over the option values as they stand now, so a change to
// NODENAME has to be made first.
void fillStartUp(Sess_o* sess, clientOptions* opts) {
  sess->sessFillSCBstartUp(sess, opts->opt.TCPSERVERADDRESS, opts->opt.TCPPORT, opts->opt.NODENAME,
                           static_cast<unsigned short>(opts->opt.COMMMETHOD),
                           opts->opt.LARGECOMMBUFFERS, opts->opt.LANGUAGE, opts->opt.NAMEDPIPENAME);
}

// Event 14048 once per fallback: SESS_SWITCH_DONE records that it went out.
void reportFallback(Sess_o* sess) {
  // One failure can reach this twice: CheckSession reports it after its direct logon, then
  // CheckAndSwitchSession finds the direct destination and calls again. The flag suppresses the
  // second event; CheckAndSwitchSession clears it once the LAN-free path is back.
  if (!sess->sessGetBool(sess, SESS_SWITCH_DONE))
    cuLogEvent(EVENT_SEVERITY, sess, EVENT_LANFREE_FAILED);
  sess->sessSetBool(sess, SESS_SWITCH_DONE, 1);
}

// ---- Logon ----

// Steps before the first connection: the type-1 prompt and the session's
// start-up settings. 0, or the hook's or the initialisation's code.
int prepareUninitialised(Sess_o* sess, clientOptions* opts, cliType_t clientType,
                         WipedBuffer& pswd) {
  // The PASSWORD option seeds the buffer. The hook gets the same buffer and may replace the text
  // before it is offered to the session below.
  copyField(pswd.text, sizeof pswd.text, opts->opt.PASSWORD);
  if (sess->sessGetUint8(sess, SESS_SESSION_TYPE) == SESS_TYPE_WEB && clientType == ctODBCDriver)
    pswd.text[0] = '\0';
  char userId[SESS_PSWD_FIELD] = {};
  char appNode[SESS_NAME_FIELD] = {};
  loginStruct_t rec{};
  // This is the option's own storage, not a copy, so a name the hook writes here is the one
  // fillStartUp passes on.
  rec.cred.nodeName = opts->opt.NODENAME;
  rec.cred.nodeCap = CAP;
  rec.cred.userId = userId;
  rec.cred.userCap = CAP;
  rec.cred.password = pswd.text;
  rec.cred.pswdCap = CAP;
  rec.cred.notGenerate = opts->opt.PASSWORDACCESS != PSWD_ACCESS_GENERATE;
  rec.cred.clientUse = sess->sessGetClientUseP(sess);
  // With SESS_PROMPT_ALLOWED off the hook is called in every case. With it on, the call is limited
  // to ctCLBackup sessions that have a node name and are not workers.
  bool ask = true;
  if (sess->sessGetBool(sess, SESS_PROMPT_ALLOWED)) {
    ask = clientType == ctCLBackup && opts->opt.NODENAME[0] != '\0' &&
          !sess->sessGetBool(sess, SESS_WORKER_SESSION);
    const char* app = sess->sessGetString(sess, SESS_APP_NODE);
    if (ask && app != nullptr && app[0] != '\0') {
      // The application's node name goes to the hook in a local copy, so neither the session's
      // string nor NODENAME can be altered through it.
      copyField(appNode, sizeof appNode, app);
      rec.cred.nodeName = appNode;
      rec.cred.flag = 1;
    }
  }
  if (ask) {
    int rc = callHook(LOGIN_TYPE_CREDENTIALS, &rec);
    if (rc != 0) return rc;
  }
  // A password the session already holds wins over the option or the prompt. The buffer is used
  // only if the session has none, the buffer is not empty and PASSWORDACCESS is not generate.
  const char* have = sess->sessGetPasswordAddr(sess);
  if (opts->opt.PASSWORDACCESS != PSWD_ACCESS_GENERATE && (have == nullptr || have[0] == '\0') &&
      pswd.text[0] != '\0')
    sess->sessSetPassword(sess, pswd.text);
  fillStartUp(sess, opts);
  return sess->sessInit(sess);
}

// What a pass of the logon loop decided: its result and whether to go again.
struct PassOutcome {
  int rc;
  bool again;
};

// Does nothing unless the session has password file information and the client is ctCLAPI.
// judgePass calls it after the server or the password lookup has failed, so that the next logon
// does not pick up the same record.
void deleteStoredRecord(Sess_o* sess, clientOptions* opts, cliType_t clientType,
                        const char* pswdPath) {
  pswdFileInfo* fi = sess->sessGetpswdFIp(sess);
  if (fi == nullptr || clientType != ctCLAPI) return;
  // The record is filed under the options' server name, as it was written.
  static char noName[] = "";
  char* own = sess->sessGetString(sess, SESS_SERVER_NAME);
  char* server = psGetServerName(own != nullptr ? own : noName, opts->opt.SERVERNAME);
  dsDeletePasswordRecord(fi, PSWD_TYPE_SERVER, pswdPath, opts->opt.NODENAME, server);
}

// Forgets a user ID only when it belongs to a prompted sign-on; an ID set in another way stays on
// the session.
void clearUserIdIfPrompted(Sess_o* sess) {
  if (sess->sessGetBool(sess, SESS_PROMPT_ALLOWED) &&
      sess->sessGetUint8(sess, SESS_PSWD_ACCESS) == PSWD_ACCESS_PROMPTED_USER)
    sess->sessClearUserId(sess);
}

// Handles a node the server does not know. Administrative and web sessions are sent to the
// open-registration hook and may try again; other sessions either fail with a code that fits their
// sign-on method or register the node at once.
PassOutcome unknownNode(Sess_o* sess, clientOptions* opts, cliType_t clientType, int& counter) {
  if (sess->sessGetUint8(sess, SESS_SESSION_TYPE) >= SESS_TYPE_ADMIN) {
    loginStruct_t rec{};
    rec.openReg.nodeName = opts->opt.NODENAME;
    rec.openReg.password = sess->sessGetPasswordAddr(sess);
    rec.openReg.pswdCapacity = LOGIN_PSWD_CAPACITY;
    // At this hook a result of 0 ends the logon with RC_NODE_UNKNOWN, while any other result
    // copies NODENAME to the session and asks for another pass.
    if (callHook(LOGIN_TYPE_OPEN_REG, &rec) == 0) return {RC_NODE_UNKNOWN, false};
    sess->sessSetString(sess, SESS_NODE_NAME, opts->opt.NODENAME);
    // The counter starts at 0 and is shared by all the reasons for another pass. The first failure
    // makes it 1 and the second 2, and both go again; the third makes it 3 and stops, so Logon's
    // loop runs at most three times.
    return {RC_NODE_UNKNOWN, ++counter < LOGON_PASSES};
  }
  clearUserIdIfPrompted(sess);
  // A session that signs on by user reports the user ID as unknown, and never reaches registration
  // of a node.
  if (sess->sessGetUint8(sess, SESS_AUTH_METHOD) == AUTH_METHOD_USER)
    return {RC_USER_ID_UNKNOWN, false};
  if (sess->sessGetUint8(sess, SESS_SRV_REGMETHOD) != REG_METHOD_OPEN)
    return {RC_NODE_UNKNOWN, false};
  switch (clientType) {
    case ctCLAPI:
    case ctDICAD:
    case ctDIWebClient:
    case ctDIJavaGUI:
      // These four client types register a node only when SESS_FLAG_70 is set; other types go
      // straight on to registration.
      if (!sess->sessGetBool(sess, SESS_FLAG_70)) return {RC_NODE_UNKNOWN, false};
      break;
    default:
      // The two system-information fields that would refuse registration here
      // are filled by nothing in this system: registration runs.
      break;
  }
  // The result of the registration is final. If it is 0, Logon carries on as after a successful
  // sign-on, without another pass.
  return {OpenRegistration(sess), false};
}

// Turns the result of one OpenSess into the logon's final code or a request for another pass. It
// has side effects too: it clears credentials, shows messages, deletes stored records and may
// itself call OpenSess or PasswordExpired. Logon raises the privileges around this call when there
// is password file information.
PassOutcome judgePass(Sess_o* sess, clientOptions* opts, cliType_t clientType, int rc,
                      int& counter, const char* pswdPath) {
  pswdFileInfo* fi = sess->sessGetpswdFIp(sess);
  switch (rc) {
    case RC_OK:
      return {rc, false};
    case RC_SIGNON_LOCKED:
      // The code becomes RC_USER_ID_LOCKED only if prompting is allowed, the server knows user
      // sign-on and the method is AUTH_METHOD_USER_LOCK; otherwise the lock is reported unchanged.
      if (sess->sessGetBool(sess, SESS_PROMPT_ALLOWED) &&
          sess->sessTestFuncMap(sess, FUNC_USER_SIGNON) &&
          sess->sessGetUint8(sess, SESS_AUTH_METHOD) == AUTH_METHOD_USER_LOCK)
        return {RC_USER_ID_LOCKED, false};
      return {rc, false};
    case RC_SIGNON_USER_REFUSED:
      if (sess->sessGetBool(sess, SESS_PROMPT_ALLOWED)) sess->sessClearUserId(sess);
      return {rc, false};
    case RC_NODE_UNKNOWN:
      return unknownNode(sess, opts, clientType, counter);
    case RC_PSWD_EXPIRED:
      if (clientType == ctODBCDriver) return {rc, false};
      // The result of the password change replaces the expiry code: 0 ends the logon as a success,
      // and only RC_AUTH_FAILURE earns another pass, within the shared limit.
      rc = PasswordExpired(sess);
      return {rc, rc == RC_AUTH_FAILURE && ++counter < LOGON_PASSES};
    case RC_AUTH_FAILURE:
      // The refused password must leave the session first, or the next OpenSess would offer it
      // again.
      sess->sessClearPassword(sess);
      showMessage(LOGIN_MSG_PSWD_WRONG, opts->opt.NODENAME);
      if (fi != nullptr) {
        deleteStoredRecord(sess, opts, clientType, pswdPath);
        // With password file information the only second try is this one, made here and not by the
        // loop, and its result is final. It is left out when psGetpswdA gives 0, or when the
        // session runs on a connection opened beforehand.
        if (psGetpswdA() && sess->sessGetVoid(sess, SESS_PREOPENED_CONN) == nullptr) {
          rc = OpenSess(sess);
          if (rc == RC_NODE_UNKNOWN) clearUserIdIfPrompted(sess);
        }
        return {rc, false};
      }
      if (sess->sessGetBool(sess, SESS_NO_PSWD_RETRY)) return {rc, false};
      return {rc, ++counter < LOGON_PASSES};
    case RC_NO_PASSWORD:
      sess->sessClearPassword(sess);
      if (fi != nullptr) {
        deleteStoredRecord(sess, opts, clientType, pswdPath);
        // Another pass makes sense only if psGetpswdA is non-zero; otherwise control falls through
        // to the message and the logon ends.
        if (psGetpswdA()) return {rc, ++counter < LOGON_PASSES};
      }
      showMessage(LOGIN_MSG_NO_STORED_PSWD, opts->opt.NODENAME);
      return {rc, false};
    default:
      return {rc, false};
  }
}

// Server-initiated sessions are not reported at all. Worker sessions, backup-set sessions and the
// ODBC driver are left out too, except that ctCLSpaceMGT is reported even for these.
void reportSignOn(Sess_o* sess, cliType_t clientType) {
  if (sess->sessGetBool(sess, SESS_SERVER_INITIATED)) return;
  const bool plain = !sess->sessGetBool(sess, SESS_WORKER_SESSION) &&
                     sess->sessGetUint8(sess, SESS_DESTINATION) != DEST_BACKUPSET &&
                     clientType != ctODBCDriver;
  if (!plain && clientType != ctCLSpaceMGT) return;
  loginStruct_t rec{};
  rec.signedOn.one = 1;
  rec.signedOn.serverName = sess->sessGetString(sess, SESS_SERVER_NAME);
  rec.signedOn.serverType = sess->sessGetString(sess, SESS_SERVER_TYPE);
  sess->sessGetServerLevel(sess, &rec.signedOn.version, &rec.signedOn.release,
                           &rec.signedOn.level, &rec.signedOn.subLevel);
  rec.signedOn.compression = sess->sessGetUint8(sess, SESS_SRV_COMPRESSION);
  rec.signedOn.serverDateTime = sess->sessGetDate(sess, SESS_SERVER_DATETIME);
  rec.signedOn.lastAccess = sess->sessGetDate(sess, SESS_LAST_ACCESS);
  callHook(LOGIN_TYPE_SIGNED_ON, &rec);
}

// ---- Reopen ----

// The restart window of COMMRESTARTDURATION minutes from the start of the reopen.
struct ReopenWindow {
  unsigned durationMin;
  std::chrono::steady_clock::time_point start;
  // The steady clock keeps a change of the system time from stretching or cutting the window. With
  // a duration of 60 the window closes 60 minutes after start; with 9999 it stays open.
  bool open() const {
    return durationMin == REOPEN_UNLIMITED ||
           std::chrono::steady_clock::now() - start < std::chrono::minutes(durationMin);
  }
};

}  // namespace

// Calls sessClose alone. A change of path or a failed as-node check needs sessTerminate as well,
// in that order.
int Logoff(Sess_o* sess) {
  if (sess == nullptr) return RC_INVALID_PARM;
  return sess->sessClose(sess);
}

int Disconnect(Sess_o* sess) {
  if (sess == nullptr) return RC_INVALID_PARM;
  return sess->sessTerminate(sess);
}

// Gives 1 only when the session is signed on, its lock was free and the server answered the ping.
// The lock is tried, not waited for, so the caller does not block on another thread's exchange,
// and it is released whatever the ping returned.
int IsConnected(Sess_o* sess) {
  if (sess == nullptr || !sess->sessIsSignedOn(sess)) return 0;
  // A session another thread holds is reported as not connected.
  if (sess->sessLock(sess, TRYLOCK) != 0) return 0;
  int rc = cuPing(sess);
  sess->sessLock(sess, FREELOCK);
  return rc == 0 ? 1 : 0;
}

// Returns 0 when the session is signed on, and also when LOCALBACKUPSET makes a server connection
// unnecessary. On failure the session is closed before the code is returned. CheckSession relies
// on negative codes coming through unchanged to decide on the direct path.
int Logon(Sess_o* sess) {
  if (sess == nullptr) return RC_INVALID_PARM;
  clientOptions* opts = sess->sessGetOptions(sess);
  if (opts == nullptr) return RC_INVALID_PARM;
  char pswdPath[OPT_PATH_LEN] = {};
  // The path is worked out once here because judgePass needs it if a stored record has to be
  // deleted.
  psSetPswdFileOption(pswdPath, sizeof pswdPath, opts->opt.PASSWORDDIR, nullptr);
  cliType_t clientType = ctCLBackup;
  int rc = opts->optGetClientType(&clientType);
  if (rc != 0) return rc;

  WipedBuffer pswd;
  // A session that is already initialised keeps its settings and skips the first prompt; after
  // switchToDirect the session has been terminated and may come through here again.
  if (sess->sessIsUninit(sess)) {
    rc = prepareUninitialised(sess, opts, clientType, pswd);
    if (rc != 0) return rc;
  }
  // With local backup sets no server is contacted, so the logon succeeds without a sign-on. The
  // session to the in-process server is the exception and does go on to connect.
  if (opts->opt.LOCALBACKUPSET && sess->sessGetUint8(sess, SESS_DESTINATION) != DEST_BACKUPSET)
    return 0;

  showMessage(LOGIN_MSG_CONNECTING, opts->opt.NODENAME);
  int counter = 0;
  // Keeps what OpenSess itself returned, since judgePass may replace rc with another code. The
  // LAN-free message after the loop depends on this raw value.
  int lastOpen = 0;
  PassOutcome out{0, false};
  do {
    lastOpen = rc = OpenSess(sess);
    // Read once, before judgePass, so that enabling and disabling stay paired even if the
    // session's password file information changes in between.
    const bool stored = sess->sessGetpswdFIp(sess) != nullptr;
    if (stored) psExtPEnable();
    out = judgePass(sess, opts, clientType, rc, counter, pswdPath);
    if (stored) {
      int disabled = psExtPDisable();
      TRACE(TR_SESSION, "Eff uid after disable = %d, rc=%d. \n", static_cast<int>(psEffectiveUid()),
            disabled);
    }
  } while (out.again);
  rc = out.rc;

  // Only the last pass of the loop counts, and only a negative result. CheckSession reacts to a
  // negative code on this path by trying the direct one.
  if (lastOpen < 0 && sess->sessGetUint8(sess, SESS_DESTINATION) == DEST_LANFREE)
    showMessage(LOGIN_MSG_LANFREE_FAILED, opts->opt.NODENAME);
  if (rc != 0) {
    Logoff(sess);
    return rc;
  }
  reportSignOn(sess, clientType);
  return 0;
}

// Brings the proxy state in line with SESS_ASNODE_NAME when SESS_ASNODE_SWITCH asks for it: an
// active proxy is ended first, then a new one is begun if a name is set. The switch flag is
// cleared on every way out past the null test, so one request is served once. A failed begin, end
// or response closes and terminates the session.
int AsNodeCheck(Sess_o* sess) {
  if (sess == nullptr) return RC_INVALID_PARM;
  if (!sess->sessGetBool(sess, SESS_ASNODE_SWITCH) ||
      sess->sessGetUint8(sess, SESS_DESTINATION) == DEST_BACKUPSET) {
    sess->sessSetBool(sess, SESS_ASNODE_SWITCH, 0);
    return 0;
  }
  clientOptions* opts = sess->sessGetOptions(sess);
  const bool worker = sess->sessGetBool(sess, SESS_WORKER_SESSION);
  int rc = 0;
  if (!sess->sessTestFuncMap(sess, FUNC_PROXY_NODE)) {
    // A missing proxy function is translated through the server's reason code. If that gives 0 the
    // work below still goes on; otherwise the failure is shown with reason 1 and ends in the close
    // at the bottom.
    rc = sess->sessFuncMapReasonRCToRC(sess, sess->sessGetUint8(sess, SESS_FUNCMAP_REASON),
                                       FUNC_PROXY_NODE);
    showAsNode(sess->sessGetString(sess, SESS_OWN_NODE_NAME), static_cast<unsigned char>(rc != 0));
  }
  if (rc == 0 && opts != nullptr && opts->opt.CLUSTERNODE) rc = RC_ASNODE_CLUSTER;

  if (rc == 0 && sess->sessGetBool(sess, SESS_ASNODE_ACTIVE)) {
    rc = cuProxyNodeEnd(sess);
    if (rc != 0) {
      TRACE(TR_PROXY, "ProxyNodeEnd returned %d.\n", rc);
    } else {
      const char* asNode = sess->sessGetString(sess, SESS_ASNODE_NAME);
      TRACE(TR_PROXY, "AsNodeCheck: Ended proxy session as: %s. returning to node %s\n",
            asNode != nullptr ? asNode : "", sess->sessGetString(sess, SESS_NODE_NAME));
      // Shown only when the session returns to its own node. If another as-node follows, that one
      // is shown when its proxy has begun.
      if (!worker && (asNode == nullptr || asNode[0] == '\0'))
        showAsNode(sess->sessGetString(sess, SESS_OWN_NODE_NAME), 0);
      clientOptions* shadow = sess->sessGetShadowOpts(sess);
      if (shadow != nullptr && opts != nullptr) {
        // Puts back the options saved when the proxy began. The session's pointer is cleared right
        // after the copy is deleted, so that nothing later uses or frees it again.
        ouResetOptions(opts, shadow);
        ouDeleteShadowOpts(shadow);
        sess->sessSetShadowOpts(sess, nullptr);
      }
      sess->sessSetBool(sess, SESS_ASNODE_ACTIVE, 0);
      // CheckSession queries policy for SESS_FROM_NODE, so this has to name the session's own node
      // again once the proxy is gone.
      sess->sessSetString(sess, SESS_FROM_NODE, sess->sessGetString(sess, SESS_NODE_NAME));
      rc = cuGetProxyNodeOpResp(sess);
    }
  }

  const char* asNode = sess->sessGetString(sess, SESS_ASNODE_NAME);
  if (rc == 0 && asNode != nullptr && asNode[0] != '\0') {
    // Beginning takes two steps, the request and its response. SESS_ASNODE_ACTIVE is set only
    // after both succeeded.
    rc = cuProxyNodeBegin(sess, asNode);
    if (rc != 0) {
      TRACE(TR_PROXY, "ProxyBegin failed.  Returned %d.\n", rc);
    } else if ((rc = cuGetProxyNodeOpResp(sess)) != 0) {
      TRACE(TR_PROXY, "ProxyResponse failed.  Returned %d.\n", rc);
    } else {
      sess->sessSetBool(sess, SESS_ASNODE_ACTIVE, 1);
      TRACE(TR_PROXY,
            "Proxy success:\nProxyState:    %s \nNode:     %s \nFromNode: %s \nAsNode:   %s\n",
            "yes", sess->sessGetString(sess, SESS_NODE_NAME),
            sess->sessGetString(sess, SESS_FROM_NODE), asNode);
      if (!worker) showAsNode(const_cast<char*>(asNode), 0);
      clientOptions* shadow = nullptr;
      if (opts != nullptr) {
        // The copy is taken before CheckSession asks the server for its client options, so it
        // holds the values to return to when this proxy ends.
        int crc = ouCloneOptions(opts, shadow);
        if (crc != 0) {
          sess->sessSetBool(sess, SESS_ASNODE_SWITCH, 0);
          return crc;
        }
        sess->sessSetShadowOpts(sess, shadow);
      }
    }
  }
  if (rc == 0) {
    sess->sessSetBool(sess, SESS_ASNODE_SWITCH, 0);
    return 0;
  }

  sess->sessSetBool(sess, SESS_ASNODE_SWITCH, 0);
  // The names are copied out before the close, so that the message below does not depend on
  // strings the session owns.
  char node[SESS_NAME_FIELD] = {}, as[SESS_NAME_FIELD] = {};
  copyField(node, sizeof node, sess->sessGetString(sess, SESS_NODE_NAME));
  copyField(as, sizeof as, sess->sessGetString(sess, SESS_ASNODE_NAME));
  sess->sessClose(sess);
  sess->sessTerminate(sess);
  logCatalogue(MSG_ASNODE_FAILED, node, as);
  TRACE(TR_PROXY, "asnode check failure, returning %d.\n", rc);
  return rc;
}

// Makes the session usable or returns the first failing code. SESS_LOAD_POLICY adds the queries
// for server options and policy; SESS_CHECK_ONLY stops after connection and proxy state.
int CheckSession(Sess_o* sess, sessLoadPolicy_t loadPolicy) {
  if (sess == nullptr) return RC_INVALID_PARM;
  clientOptions* opts = sess->sessGetOptions(sess);
  if (opts == nullptr) return RC_INVALID_PARM;
  if (!IsConnected(sess)) {
    // A new sign-on starts without a proxy, so the old state is remembered and the flag cleared.
    // For a session that was proxied, SESS_ASNODE_SWITCH is then set, which makes AsNodeCheck
    // begin the proxy again on the new connection.
    const int asNode = sess->sessGetBool(sess, SESS_ASNODE_ACTIVE);
    sess->sessSetBool(sess, SESS_ASNODE_ACTIVE, 0);
    int rc = Logon(sess);
    // A positive code is an answer that another path would not change, so it is returned; only
    // negative codes lead to the direct path.
    if (rc < 0 && sess->sessGetUint8(sess, SESS_DESTINATION) == DEST_LANFREE) {
      TRACE(TR_SESSION, "checkSession(): LAN-free logon failed (%d); trying the direct path\n", rc);
      logCatalogue(MSG_LANFREE_FALLBACK);
      switchToDirect(sess, opts);
      rc = Logon(sess);
      if (rc == 0) reportFallback(sess);
    }
    // This comes before the error return so that the request survives a failed logon and is served
    // by the next CheckSession that connects.
    if (asNode) sess->sessSetBool(sess, SESS_ASNODE_SWITCH, 1);
    if (rc != 0) return rc;
  }
  int rc = AsNodeCheck(sess);
  if (rc != 0) return rc;

  // The lack of both functions is only logged; the session stays usable.
  if (opts->opt.CLIENTVIEW == 1 && !sess->sessTestFuncMap(sess, FUNC_CLIENTVIEW_A) &&
      !sess->sessTestFuncMap(sess, FUNC_CLIENTVIEW_B))
    logCatalogue(MSG_CLIENTVIEW_UNSUPPORTED);

  if (opts->opt.LOCALBACKUPSET) return 0;
  if (loadPolicy == SESS_LOAD_POLICY && sess->sessTestFuncMap(sess, FUNC_CLIENT_OPTION_SET) &&
      sess->sessGetUint8(sess, SESS_SESSION_TYPE) < SESS_TYPE_ADMIN) {
    // Include-exclude entries that came from the server earlier are dropped first, because the
    // query below brings the current set; keeping them would leave entries the server no longer
    // sends.
    if (opts->inclExcl != nullptr)
      static_cast<inclExclObj*>(opts->inclExcl)->TypeFreeInExList(SERVER_OPTION_SOURCES, -1);
    rc = optSendQuery(sess);
    // No match means that the server has no options for this client. That is not an error, and the
    // check goes on.
    if (rc == RC_SRV_NO_MATCH) {
      TRACE(TR_SESSION, "checkSession(): optSendQuery(): RC_ABORT_NO_MATCH\n");
    } else if (rc != 0) {
      TRACE(TR_SESSION, "checkSession(): optSendQuery(): reasoncode = %d \n", rc);
      Logoff(sess);
      return rc;
    }
  }
  if (TR_CONFIG) sess->sessDisplayOpt(sess, opts);
  if (loadPolicy == SESS_LOAD_POLICY && sess->sessGetUint8(sess, SESS_DESTINATION) != DEST_BACKUPSET) {
    policyObject_t* pol = sess->sessGetPolicy(sess);
    if (pol == nullptr) return RC_SESSION_FAILURE;
    // Policy is asked for under SESS_FROM_NODE. If the query fails the session is closed, so the
    // caller is not left signed on without policy.
    rc = pol->psqSendQuery(pol, sess, sess->sessGetString(sess, SESS_FROM_NODE));
    if (rc != 0) Logoff(sess);
    return rc;
  }
  return 0;
}

// Chooses among three courses. A parent session on the direct path with ENABLELANFREE is moved to
// LAN-free and checked, whatever force says. Without such a move and without force it returns 0
// and checks nothing. With force the session is checked on its present path, and for a LAN-free
// parent the outcome is also compared with the destination to report a fallback or a recovery.
int CheckAndSwitchSession(Sess_o* sess, sessLoadPolicy_t loadPolicy, int force) {
  if (sess == nullptr) return RC_INVALID_PARM;
  clientOptions* opts = sess->sessGetOptions(sess);
  if (opts == nullptr) return RC_INVALID_PARM;
  const bool worker = sess->sessGetBool(sess, SESS_WORKER_SESSION);
  const unsigned char dest = sess->sessGetUint8(sess, SESS_DESTINATION);
  TRACE(TR_SESSION,
        "Entering CheckAndSwitchSession() for session %p: enableLANFree is %s, session mode is "
        "%d, forceCheckSession is %s, session is %s.\n",
        static_cast<void*>(sess), opts->opt.ENABLELANFREE ? "TRUE" : "FALSE", dest,
        force ? "TRUE" : "FALSE", worker ? "child" : "parent");
  if (!worker && opts->opt.ENABLELANFREE && dest == DEST_DIRECT) {
    TRACE(TR_SESSION, "CheckAndSwitchSession(): Re-trying LAN-Free path\n");
    // The old connection is closed and terminated before the new destination is set. The method
    // set below replaces COMMMETHOD until switchToDirect puts that option back.
    if (sess->sessIsSignedOn(sess)) sess->sessClose(sess);
    sess->sessSetUint16(sess, SESS_SERVER_AFFINITY, 0);
    sess->sessTerminate(sess);
    sess->sessSetUint8(sess, SESS_DESTINATION, DEST_LANFREE);
    sess->sessSetUint16(sess, SESS_COMM_METHOD, COMM_INPROCESS);
  } else if (!force) {
    return 0;
  } else if (worker || dest != DEST_LANFREE) {
    return CheckSession(sess, loadPolicy);
  }
  int rc = CheckSession(sess, loadPolicy);
  if (rc != 0) return rc;
  // CheckSession can succeed by falling back by itself, so its 0 does not tell which path is in
  // use; the destination does.
  if (sess->sessGetUint8(sess, SESS_DESTINATION) == DEST_DIRECT) {
    TRACE(TR_SESSION, "CheckAndSwitchSession: LAN-Free path failed.\n");
    reportFallback(sess);
  } else if (sess->sessGetUint8(sess, SESS_DESTINATION) == DEST_LANFREE &&
             sess->sessGetBool(sess, SESS_SWITCH_DONE)) {
    TRACE(TR_SESSION, "CheckAndSwitchSession(): Re-established LAN-Free connection\n");
    // The event goes out only if a fallback was reported before. Clearing the flag lets the next
    // fallback be reported again.
    cuLogEvent(EVENT_SEVERITY, sess, EVENT_LANFREE_BACK);
    sess->sessSetBool(sess, SESS_SWITCH_DONE, 0);
  }
  return rc;
}

// Signs on as another node on the same session. The old names, password and options are saved
// first and put back if the new logon fails.
int LogonNewSession(Sess_o* sess) {
  if (sess == nullptr) return RC_INVALID_PARM;
  clientOptions* opts = sess->sessGetOptions(sess);
  if (opts == nullptr) return RC_INVALID_PARM;
  // With a generated password and psGetpswdA giving 0, the user sees a message, the current
  // sign-on stays as it is and the result is 0.
  if (opts->opt.PASSWORDACCESS == PSWD_ACCESS_GENERATE && !psGetpswdA()) {
    showMessage(LOGIN_MSG_PSWD_NOT_CHANGEABLE, opts->opt.NODENAME);
    return 0;
  }
  if (!sess->sessTestFuncMap(sess, FUNC_USER_SIGNON)) return RC_NO_CAPABILITY;
  cliType_t clientType = ctCLBackup;
  int rc = opts->optGetClientType(&clientType);
  if (rc != 0) return rc;

  char oldNode[SESS_NAME_FIELD] = {};
  char oldUser[SESS_PSWD_FIELD] = {};
  // The destructors wipe these four buffers on every return, including the early ones after the
  // prompt.
  WipedBuffer oldPswd, node, user, pswd;
  copyField(oldNode, sizeof oldNode, opts->opt.NODENAME);
  copyField(oldUser, sizeof oldUser, sess->sessGetString(sess, SESS_USER_ID));
  copyField(oldPswd.text, sizeof oldPswd.text, sess->sessGetPasswordAddr(sess));
  const unsigned oldAccess = opts->opt.PASSWORDACCESS;
  const int oldOverride = opts->ctl.virtualNodeInEffect;
  pswdFileInfo* oldFi = sess->sessGetpswdFIp(sess);
  // Offers the current names as defaults. Without a user ID the node name serves for both: node A
  // with no user gives A and A.
  if (clientType == ctGUIBackup || sess->sessGetBool(sess, SESS_FLAG_70)) {
    copyField(node.text, sizeof node.text, oldNode);
    copyField(user.text, sizeof user.text, oldUser[0] != '\0' ? oldUser : oldNode);
  }
  loginStruct_t rec{};
  rec.cred.nodeName = node.text;
  rec.cred.nodeCap = CAP;
  rec.cred.userId = user.text;
  rec.cred.userCap = CAP;
  rec.cred.password = pswd.text;
  rec.cred.pswdCap = CAP;
  rec.cred.notGenerate = opts->opt.PASSWORDACCESS != PSWD_ACCESS_GENERATE;
  rec.cred.clientUse = sess->sessGetClientUseP(sess);
  rec.cred.flag = 1;
  // Nothing on the session or in the options has changed yet, so a cancelled prompt or an empty
  // node name leaves the old sign-on in place.
  rc = callHook(LOGIN_TYPE_OTHER_NODE, &rec);
  if (rc != 0) return rc;
  if (node.text[0] == '\0') return RC_NEW_SESSION_NO_NODE;

  sess->sessClose(sess);
  // An empty user ID takes the node name before both are put in upper case, so the two still
  // match.
  if (user.text[0] == '\0') copyField(user.text, sizeof user.text, node.text);
  sess->sessSetPassword(sess, pswd.text);
  upperAscii(user.text);
  upperAscii(node.text);
  sess->sessSetString(sess, SESS_USER_ID, user.text);
  copyField(opts->opt.NODENAME, sizeof opts->opt.NODENAME, node.text);
  if (opts->opt.PASSWORDACCESS == PSWD_ACCESS_GENERATE) sess->sessNewpswdFI(sess);
  if (strcmp(node.text, oldNode) != 0) opts->ctl.virtualNodeInEffect = 1;

  rc = Logon(sess);
  if (rc != 0) {
    // Restores the settings but does not sign on again: the session stays closed, and a later
    // CheckSession logs on with the old names.
    sess->sessSetString(sess, SESS_USER_ID, oldUser);
    copyField(opts->opt.NODENAME, sizeof opts->opt.NODENAME, oldNode);
    sess->sessSetPassword(sess, oldPswd.text);
    opts->opt.PASSWORDACCESS = oldAccess;
    opts->ctl.virtualNodeInEffect = oldOverride;
    sess->sessSetpswdFIp(sess, oldFi);
  }
  return rc;
}

// Tries to bring back a lost connection until one attempt succeeds, a positive code comes back,
// the caller's feedback stops it or the window closes. The window is tested only after a failed
// attempt, so it limits when new attempts start and does not interrupt a running one.
int ReopenSess(Sess_o* sess, sessReopenFeedback_t feedback, void* feedbackData) {
  if (sess == nullptr || feedback == nullptr) return RC_INVALID_PARM;
  clientOptions* opts = sess->sessGetOptions(sess);
  if (opts == nullptr || opts->opt.COMMRESTARTDURATION == 0) return RC_NO_REOPEN;

  // The caller can decline here. Policy queries are still enabled and the proxy flag is untouched,
  // so its answer can be returned directly.
  int rc = feedback(sess, SESS_REOPEN_LOST, feedbackData, nullptr);
  if (rc != SESS_REOPEN_CONTINUE) return rc;
  logCatalogue(MSG_REOPEN_START);
  policyObject_t* pol = sess->sessGetPolicy(sess);
  // Queries stay disabled during the attempts and are enabled after the loop. Ways out of the loop
  // must therefore use break; a return from inside would leave them disabled.
  if (pol != nullptr) pol->psqDisableQuery(pol);
  const ReopenWindow window{static_cast<unsigned>(opts->opt.COMMRESTARTDURATION),
                            std::chrono::steady_clock::now()};
  const int asNode = sess->sessGetBool(sess, SESS_ASNODE_ACTIVE);
  sess->sessSetBool(sess, SESS_ASNODE_ACTIVE, 0);

  bool finished = false;
  bool directPassLeft = false;  // one more try after the switch to the direct path
  while (!finished) {
    if (!directPassLeft) {
      // Counts down in seconds before each ordinary attempt, the first included. With an interval
      // of 15 the feedback gets the texts 14 down to 0; with 0 there is no wait.
      for (int left = static_cast<int>(opts->opt.COMMRESTARTINTERVAL); left > 0 && !finished;
           --left) {
        psThreadDelay(1000);
        char text[16];
        snprintf(text, sizeof text, "%d", left - 1);
        int answer = feedback(sess, SESS_REOPEN_WAITING, feedbackData, text);
        if (answer != SESS_REOPEN_CONTINUE) {
          // A negative answer on the LAN-free path still moves the session to the direct path and
          // initialises it, so that the next logon starts there, although this reopen ends.
          if (answer < 0 && sess->sessGetUint8(sess, SESS_DESTINATION) == DEST_LANFREE) {
            switchToDirect(sess, opts);
            fillStartUp(sess, opts);
            sess->sessInit(sess);
          }
          rc = answer;
          finished = true;
        }
      }
      if (finished) break;
    }
    directPassLeft = false;
    rc = OpenSess(sess);
    // An expired password cannot be settled in this loop. The caller is told first, then the
    // session is closed and a code of its own goes back.
    if (rc == 0 && sess->sessGetBool(sess, SESS_PSWD_EXPIRED)) {
      sess->sessSetBool(sess, SESS_PSWD_EXPIRED, 0);
      feedback(sess, SESS_REOPEN_EXPIRED, feedbackData, nullptr);
      sess->sessClose(sess);
      rc = RC_REOPEN_PSWD_EXPIRED;
      break;
    }
    if (rc == 0 && asNode) {
      // The new connection has to become the same proxy as before, or later work would run under
      // the wrong node. A failure here counts as a failed attempt and is judged by its sign below.
      const char* as = sess->sessGetString(sess, SESS_ASNODE_NAME);
      rc = cuProxyNodeBegin(sess, as != nullptr ? as : "");
      if (rc != 0) {
        TRACE(TR_PROXY, "Reopen failed, ProxyNodeBegin returned %d.\n", rc);
      } else if ((rc = cuGetProxyNodeOpResp(sess)) != 0) {
        TRACE(TR_PROXY, "Reopen failed, ProxyNodeResponse returned %d.\n", rc);
      } else {
        sess->sessSetBool(sess, SESS_ASNODE_ACTIVE, 1);
      }
    }
    // The scheduler's own session must be taken up again as its event's.
    if (rc == 0 && sess->sessGetUint8(sess, SESS_SESSION_TYPE) == SESS_TYPE_SCHEDULED &&
        sess->sessReopenHandler != nullptr)
      rc = sess->sessReopenHandler(sess);
    if (rc == 0) {
      // Adds one for each successful reopen, so despite its name the attribute holds a count.
      sess->sessSetUint32(sess, SESS_REOPEN_TIME, sess->sessGetUint32(sess, SESS_REOPEN_TIME) + 1);
      break;
    }
    // Positive codes end the loop, since waiting would not change them; negative ones are tried
    // again while the window is open.
    if (rc > 0) break;
    if (window.open()) continue;
    // After the window has closed, a LAN-free session gets one last attempt on the direct path,
    // without the countdown. If that fails too, the destination is no longer LAN-free and this
    // test ends the loop.
    if (sess->sessGetUint8(sess, SESS_DESTINATION) != DEST_LANFREE) break;
    trLogPrintf(trSrcFile, __LINE__, TR_SESSION,
                "Error connecting through VS; Trying direct connection.\n");
    switchToDirect(sess, opts);
    fillStartUp(sess, opts);
    if (sess->sessInit(sess) != 0) break;
    directPassLeft = true;
  }

  if (pol != nullptr) pol->psqEnableQuery(pol);
  if (rc == 0) {
    feedback(sess, SESS_REOPEN_BACK, feedbackData, nullptr);
    logCatalogue(MSG_REOPEN_DONE);
  } else {
    feedback(sess, SESS_REOPEN_GIVE_UP, feedbackData, nullptr);
    logCatalogue(MSG_REOPEN_FAILED);
  }
  // Callers see RC_NO_REOPEN for any negative code, while 0 and positive codes, including a stop
  // answer from the feedback, pass through.
  return rc < 0 ? RC_NO_REOPEN : rc;
}

// Fills one report record and passes it to the hook. Its fields point at local buffers, message
// texts and the session's own strings, so the hook must copy whatever it wants to keep.
void ConnectionInfo(Sess_o* sess) {
  if (sess == nullptr) return;
  char empty[1] = {};
  char notConnected[] = "NOT CONNECTED";
  loginStruct_t rec{};
  loginConnReport_t& r = rec.report;
  // The text fields start at one shared empty string, so the hook finds no null among them even
  // when the session is not connected.
  r.serverName = r.serverType = r.serverLevel = r.lastAccess = r.backDel = r.archDel = empty;
  r.nodeName = r.owner = r.fromNode = r.fromOwner = r.authority = r.capability31 = empty;
  r.saName = r.saType = r.saLevel = empty;
  if (!sess->sessIsSignedOn(sess)) {
    r.serverName = notConnected;
    callHook(LOGIN_TYPE_CONN_REPORT, &rec);
    return;
  }
  // Formatted texts: each freed after the hook returned.
  char* texts[7] = {};
  auto yesNo = [](int on) { return on ? MSG_YES : MSG_NO; };
  unsigned short v = 0, rl = 0, lv = 0, sub = 0;
  sess->sessGetServerLevel(sess, &v, &rl, &lv, &sub);
  nlMessage(texts[0], MSG_LEVEL, v, rl, lv, sub);
  nfDate last = sess->sessGetDate(sess, SESS_LAST_ACCESS);
  char date[DATE_TEXT_SIZE] = {}, time[TIME_TEXT_SIZE] = {};
  dateFmt(&last, date, time);
  nlMessage(texts[1], MSG_LAST_ACCESS, date, time);
  nlMessage(texts[2], yesNo(sess->sessGetUint8(sess, SESS_SRV_BACKDEL)));
  nlMessage(texts[3], yesNo(sess->sessGetUint8(sess, SESS_SRV_ARCHDEL)));
  const unsigned short authority = sess->sessGetUint16(sess, SESS_USER_AUTHORITY);
  // The tests run from high to low and the first match wins: 6 is below 8 but at least 4, so it
  // gives the policy text.
  const int authMsg = authority >= 8   ? MSG_AUTH_SYSTEM
                      : authority >= 4 ? MSG_AUTH_POLICY
                      : authority >= 2 ? MSG_AUTH_STORAGE
                      : authority == 1 ? MSG_AUTH_OPERATOR
                                       : MSG_AUTH_NONE;
  nlMessage(texts[4], authMsg);
  nlMessage(texts[5], yesNo(sess->sessTestFuncMap(sess, FUNC_CAP31)));
  auto orEmpty = [&empty](char* s) { return s != nullptr ? s : empty; };
  r.serverName = orEmpty(sess->sessGetString(sess, SESS_SERVER_NAME));
  r.serverType = orEmpty(sess->sessGetString(sess, SESS_SERVER_TYPE));
  r.serverLevel = orEmpty(texts[0]);
  r.lastAccess = orEmpty(texts[1]);
  r.backDel = orEmpty(texts[2]);
  r.archDel = orEmpty(texts[3]);
  r.nodeName = orEmpty(sess->sessGetString(sess, SESS_NODE_NAME));
  r.owner = orEmpty(sess->sessGetString(sess, SESS_OWNER));
  r.fromNode = orEmpty(sess->sessGetString(sess, SESS_FROM_NODE));
  r.fromOwner = orEmpty(sess->sessGetString(sess, SESS_FROM_OWNER));
  r.authority = orEmpty(texts[4]);
  r.capability31 = orEmpty(texts[5]);
  if (sess->sessGetUint8(sess, SESS_DESTINATION) == DEST_LANFREE) {
    r.lanFree = 1;
    r.saName = orEmpty(sess->sessGetString(sess, SESS_SA_NAME));
    r.saType = orEmpty(sess->sessGetString(sess, SESS_SA_TYPE));
    // The four numbers are reused here; the server's level was already formatted into texts[0].
    sess->sessGetSALevel(sess, &v, &rl, &lv, &sub);
    nlMessage(texts[6], MSG_LEVEL, v, rl, lv, sub);
    r.saLevel = orEmpty(texts[6]);
  }
  char secure[100] = {};
  sess->sessGetSSLInfo(sess, secure);
  // A null here tells the hook that sessGetSSLInfo left no text for this session.
  r.secure = secure[0] != '\0' ? secure : nullptr;
  callHook(LOGIN_TYPE_CONN_REPORT, &rec);
  for (char* t : texts)
    if (t != nullptr) rvqFree(t, trSrcFile, __LINE__);
}

// Builds a second session on the same options object, with the sign-on state copied from the
// first. It is returned without being connected and belongs to the caller; null means a missing
// argument, missing options or a failed creation.
Sess_o* CreateVSSession(Sess_o* sess) {
  if (sess == nullptr) return nullptr;
  clientOptions* opts = sess->sessGetOptions(sess);
  if (opts == nullptr) return nullptr;
  const unsigned access = opts->opt.PASSWORDACCESS;
  // The options are shared with the original session, so the change must last only while the new
  // session is created. It is undone before the result is tested, which also covers a failed
  // creation.
  if (opts->opt.ENCRYPTKEY != ENCRYPTKEY_SAVE) opts->opt.PASSWORDACCESS = 0;
  Sess_o* vs = new_SessionObject(opts, 0);
  opts->opt.PASSWORDACCESS = access;
  if (vs == nullptr) return nullptr;
  vs->sessSetUint8(vs, SESS_AUTH_METHOD, sess->sessGetUint8(sess, SESS_AUTH_METHOD));
  vs->sessSetUint8(vs, SESS_PSWD_ACCESS, sess->sessGetUint8(sess, SESS_PSWD_ACCESS));
  vs->sessSetUint8(vs, SESS_AUTH_STATE, sess->sessGetUint8(sess, SESS_AUTH_STATE));
  vs->sessSetBool(vs, SESS_PROMPT_ALLOWED, sess->sessGetBool(sess, SESS_PROMPT_ALLOWED));
  char* user = sess->sessGetString(sess, SESS_USER_ID);
  // Without a user ID the node name is used, as in LogonNewSession.
  vs->sessSetString(vs, SESS_USER_ID, user != nullptr && user[0] != '\0' ? user : opts->opt.NODENAME);
  vs->sessSetPassword(vs, sess->sessGetPasswordAddr(sess));
  vs->sessSetUint16(vs, SESS_COMM_METHOD, COMM_INPROCESS);
  // This destination lets Logon connect despite LOCALBACKUPSET and makes AsNodeCheck and the
  // policy query pass the session by.
  vs->sessSetUint8(vs, SESS_DESTINATION, DEST_BACKUPSET);
  return vs;
}

Sess_o* getVSSession(Sess_o* sess) {
  if (sess == nullptr || sess->sessGetOptions(sess) == nullptr) return nullptr;
  Sess_o* vs = CreateVSSession(sess);
  if (vs == nullptr) return nullptr;
  // Connects with the check alone, without the option and policy queries. On success the caller
  // owns the session and has to delete it.
  if (CheckSession(vs, SESS_CHECK_ONLY) != 0) {
    // The caller never sees a session whose check failed: release it here.
    delete_SessionObject(vs);
    return nullptr;
  }
  return vs;
}

namespace {
// Every new session starts with these exchanges in its slots. The other
// sign-on units call into this one, so a program that has any of them has
// this installer too.
const sessSignOnSlots kSignOnSlots = {
    GetPassword, NegotiateSession, scPswdEncrypt, scPswdDecrypt, PasswordExpiredGenerate,
    psPtrsInitTCA,
};
struct SignOnSlotsInstaller {
  // Runs during static initialisation, before main. The table it passes has static storage, so the
  // pointer stays valid for the life of the program.
  SignOnSlotsInstaller() { sessSetSignOnSlots(&kSignOnSlots); }
} installSignOnSlots;
}  // namespace
