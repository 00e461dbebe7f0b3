// The command-line client's login hook.
#include "client/clc/clclogin.h"

#include <cstdio>
#include <cstring>

#include "client/clc/clcutil.h"
#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/string/dstringutils.h"
#include "common/thrd/instr.h"
#include "common/unx/clhooks.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/loginrec.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "clclogin.cpp";

namespace {

// Messages of the login prompts.
constexpr int kMsgNodePrompt = 11083;
constexpr int kMsgNodeName = 11084;
constexpr int kMsgPswdPrompt = 11085;
constexpr int kMsgAdminPswdPrompt = 11219;
constexpr int kMsgUserIdPrompt = 11221;
constexpr int kMsgNasUserIdPrompt = 11148;
constexpr int kMsgPswdAgain = 11346;
constexpr int kMsgNewPswdPrompt = 11345;
constexpr int kMsgRegPswdPrompt = 11086;
constexpr int kMsgContactPrompt = 11087;
constexpr int kMsgRegistering = 11329;
constexpr int kMsgExpired = 11344;
constexpr int kMsgGeneratedElsewhere = 1835;
constexpr int kMsgPswdsDiffer = 11311;
constexpr int kMsgPswdInvalid = 1051;
constexpr int kMsgCannotPrompt = 2050;
constexpr int kMsgReadFailed = 1839;
constexpr int kMsgActingFor = 1833;
constexpr int kMsgActFailed = 2031;
constexpr int kMsgPswdFile = 1834;

constexpr unsigned kPasswordAccessGenerate = 1;
constexpr size_t kNameMax = 64;
constexpr size_t kLineMax = 256;  // the longest line read: the registration contact

void wipe(void* p, size_t n) { explicit_bzero(p, n); }

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// A line of standard input without its newline into buffer (at most max
// characters); an end of input leaves the buffer as it was.
void readLine(char* buffer, size_t max, bool upper) {
  char line[kLineMax + 2];
  if (fgets(line, sizeof line, stdin) == nullptr) return;
  line[strcspn(line, "\n")] = '\0';
  if (strlen(line) > max) line[max] = '\0';
  if (upper) StrUpper7Bit(line);
  memcpy(buffer, line, strlen(line) + 1);
}

void newline() { fputc('\n', stderr); }

// The password reader; a scripted answer (ENABLESCRIPTINPUT) at the end of
// standard input counts as a failed read, so no prompt asks forever.
int readPassword(char* buffer, unsigned short size) {
  int rc = clUtReadPassword(buffer, size);
  if (rc == 0 && TEST_ENABLE_SCRIPT_INPUT.set && buffer[0] == '\0' && feof(stdin)) rc = -1;
  return rc;
}

// Types 1, 9 and 10: the node name, for type 9 the user id too.
int doCredentials(unsigned short type, loginCredentials_t& c) {
  if (c.nodeName == nullptr) return 0;
  if (c.nodeName[0] == '\0') {
    nlfprintf(stderr, kMsgNodePrompt);
    fflush(stderr);
    readLine(c.nodeName, kNameMax, true);
    newline();
  } else if (type == LOGIN_TYPE_CREDENTIALS && c.flag == 0) {
    nlprintf(kMsgNodeName, c.nodeName);
  }
  bool wantUser = c.notGenerate == 1 || c.authNotDone == 1;
  if (type == LOGIN_TYPE_USER_CREDENTIALS && wantUser && c.userId != nullptr && c.userId[0] == '\0') {
    nlfprintf(stderr, kMsgUserIdPrompt, c.nodeName);
    fflush(stderr);
    readLine(c.userId, c.userCap, true);
    newline();
  }
  return 0;
}

// Type 12: the administrator's user id for the NAS node's sign-on.
int doNasAdmin(loginNasAdmin_t& n) {
  const bool wantUser = n.askUserId == 1 || n.userIdNeeded == 1;
  if (!wantUser || n.userId == nullptr || n.userId[0] != '\0') return 0;
  const char* node = n.nodeName != nullptr ? n.nodeName : "";
  newline();
  nlfprintf(stderr, kMsgNasUserIdPrompt, n.nasNodeName != nullptr ? n.nasNodeName : "", node, node);
  fflush(stderr);
  readLine(n.userId, n.userCap, true);
  newline();
  return 0;
}

int doExpired(loginPswdExpired_t& e) {
  nlfprintf(stderr, kMsgExpired);
  const clientOptions* o = optionsP;
  if (o != nullptr && o->opt.PASSWORDACCESS == kPasswordAccessGenerate &&
      o->ctl.virtualNodeInEffect == 0)
    nlfprintf(stderr, kMsgGeneratedElsewhere, o->opt.SERVERNAME);
  int rc = clcDoPassword(e.password, e.newCapacity, e.name, e.userMode != 0);
  if (rc != 0) return rc;
  return clcGetNewPassword(e.newPassword, e.newCapacity, kMsgNewPswdPrompt);
}

int doChange(loginPswdChange_t& c) {
  if (c.password[0] == '\0') {
    int rc = clcDoPassword(c.password, c.newCapacity, c.name, c.userMode != 0);
    if (rc != 0 || c.newPassword[0] != '\0') return rc;
  } else if (c.newPassword[0] != '\0') {
    return 0;
  }
  return clcGetNewPassword(c.newPassword, c.newCapacity, kMsgNewPswdPrompt);
}

int doOpenReg(loginOpenReg_t& r) {
  nlfprintf(stderr, kMsgRegistering, r.nodeName != nullptr ? r.nodeName : "");
  int rc = clcGetNewPassword(r.password, r.pswdCapacity, kMsgRegPswdPrompt);
  if (rc != 0 || r.contact == nullptr) return rc;
  nlfprintf(stderr, kMsgContactPrompt);
  fflush(stderr);
  size_t room = r.contactCapacity < LOGIN_CONTACT_CAPACITY ? r.contactCapacity : LOGIN_CONTACT_CAPACITY;
  readLine(r.contact, room, false);
  newline();
  return 0;
}

void doMessage(const loginMessage_t& m) {
  const char* value = m.value != nullptr ? m.value : "";
  switch (m.reason) {
    case 1: nlfprintf(stderr, 1801); nlfprintf(stderr, 1507); break;
    case 2: nlfprintf(stderr, 1801); break;
    case 4: nlfprintf(stderr, 3014); break;
    case 5: nlfprintf(stderr, 11313); break;
    case 6: nlfprintf(stderr, 1144); break;
    case 10: if (psCanPrompt()) nlfprintf(stderr, kMsgPswdInvalid); break;
    case 11: nlfprintf(stderr, 1502); break;
    case 12: nlfprintf(stderr, 1503); break;
    case 13: nlfprintf(stderr, 1507); break;
    case 14: nlfprintf(stderr, kMsgPswdFile, value); break;
    case 15: nlfprintf(stderr, 1262); break;
    case 16: nlfprintf(stderr, 9201); break;  // raises the return code like every message
    default: break;
  }
}

// One line of the sign-on report: on standard output and, with
// instrumentation on, into its report too.
template <typename... Args>
void signOnLine(int msgNum, Args... args) {
  nlprintf(msgNum, args...);
  if (!TEST_INSTRUMENT.set) return;
  char* text = nullptr;
  nlMessage(text, msgNum, args...);
  if (text == nullptr) return;
  instrObj.addMiscData(text);
  dsFree(text);
}

// Type 7: what the server said at sign-on, on standard output when asked for.
void doSignedOn(const loginSignedOn_t& s) {
  if (s.one != 1) return;
  char d1[DATE_TEXT_SIZE + 1] = "", t1[TIME_TEXT_SIZE + 1] = "";
  char d2[DATE_TEXT_SIZE + 1] = "", t2[TIME_TEXT_SIZE + 1] = "";
  dateFmt(&s.serverDateTime, d1, t1);
  dateFmt(&s.lastAccess, d2, t2);
  signOnLine(11109);
  signOnLine(11110, orEmpty(s.serverName), orEmpty(s.serverType));
  signOnLine(11111, s.version, s.release, s.level, s.subLevel);
  if (s.compression == 1) signOnLine(11114);
  if (s.compression == 2) signOnLine(11115);
  signOnLine(11112, d1, t1);
  signOnLine(11113, d2, t2);
}

// Type 8: the connection, on standard output.
void doConnectionInfo(const loginConnReport_t& r) {
  constexpr int kSeparator = 11281;
  nlprintf(11370);
  nlprintf(11360, orEmpty(r.serverName));
  nlprintf(11361, orEmpty(r.serverType));
  nlprintf(11367, orEmpty(r.authority));
  nlprintf(11362, orEmpty(r.serverLevel));
  nlprintf(11365, orEmpty(r.lastAccess));
  nlprintf(11363, orEmpty(r.backDel));
  nlprintf(11364, orEmpty(r.archDel));
  nlprintf(kSeparator);
  nlprintf(11366, orEmpty(r.nodeName));
  nlprintf(11368, r.owner != nullptr && r.owner[0] != '\0' ? r.owner : "root");
  nlprintf(kSeparator);
  if (r.lanFree != 0) {
    nlprintf(1982, orEmpty(r.saName));
    nlprintf(1983, orEmpty(r.saType));
    nlprintf(1984, orEmpty(r.saLevel));
    nlprintf(kSeparator);
  }
  if (r.secure != nullptr && r.secure[0] != '\0') {
    nlprintf(11441, r.secure);
    nlprintf(kSeparator);
  }
}

// Says that no password can be asked for, once in the run: each sign-on
// attempt of a command asks again, and the user needs to read it once.
void cannotPrompt() {
  static bool told = false;
  if (!told) nlprintf(kMsgCannotPrompt);
  told = true;
}

}  // namespace

int clcDoPassword(char* password, unsigned short size, const char* who, int admin) {
  fflush(stdout);
  fflush(stderr);
  if (!psCanPrompt()) {
    cannotPrompt();
    return CLC_LOGIN_NO_PROMPT;
  }
  memset(password, 0, static_cast<size_t>(size) + 1);
  nlfprintf(stderr, admin ? kMsgAdminPswdPrompt : kMsgPswdPrompt, who != nullptr ? who : "");
  fflush(stderr);
  int rc = readPassword(password, size);
  fputs("\n\n", stderr);
  if (rc != 0) {
    wipe(password, static_cast<size_t>(size) + 1);
    fputc('\n', stdout);
    nlprintf(kMsgReadFailed);
    return CLC_LOGIN_READ_FAILED;
  }
  return password[0] == '\0' ? CLC_LOGIN_NO_PROMPT : 0;
}

int clcGetNewPassword(char* newPassword, unsigned short size, int promptMsg) {
  if (!psCanPrompt()) {
    cannotPrompt();
    return CLC_LOGIN_NO_PROMPT;
  }
  char again[LOGIN_PSWD_CAPACITY + 1];
  const unsigned short againSize = size < LOGIN_PSWD_CAPACITY ? size : LOGIN_PSWD_CAPACITY;
  int rc = CLC_LOGIN_READ_FAILED;
  nlfprintf(stderr, promptMsg);
  fflush(stderr);
  while (readPassword(newPassword, size) == 0) {
    newline();
    nlfprintf(stderr, kMsgPswdAgain);
    fflush(stderr);
    memset(again, 0, sizeof again);
    // A repetition that cannot be read ends the prompt like a failed first read.
    bool read = readPassword(again, againSize) == 0;
    newline();
    if (!read) break;
    bool same = strcmp(again, newPassword) == 0;
    if (same && newPassword[0] != '\0') {
      rc = 0;
      break;
    }
    nlfprintf(stderr, same ? kMsgPswdInvalid : kMsgPswdsDiffer);
    nlfprintf(stderr, promptMsg);
    fflush(stderr);
  }
  wipe(again, sizeof again);
  if (rc != 0) wipe(newPassword, static_cast<size_t>(size) + 1);
  return rc;
}

int gsLoginCallback(unsigned short loginType, loginStruct_t* login) {
  if (login == nullptr) return 0;
  switch (loginType) {
    case LOGIN_TYPE_CREDENTIALS:
    case LOGIN_TYPE_USER_CREDENTIALS:
    case LOGIN_TYPE_NODE_CREDENTIALS:
      return doCredentials(loginType, login->cred);
    case LOGIN_TYPE_NAS_ADMIN:
      return doNasAdmin(login->nasAdmin);
    case LOGIN_TYPE_PSWD_EXPIRED:
      return doExpired(login->expired);
    case LOGIN_TYPE_PSWD_NEEDED:
      return clcDoPassword(login->needed.password, login->needed.capacity, login->needed.name,
                           login->needed.userMode != 0);
    case LOGIN_TYPE_PSWD_CHANGE:
      return doChange(login->change);
    case LOGIN_TYPE_OPEN_REG:
      return doOpenReg(login->openReg);
    case LOGIN_TYPE_MESSAGE:
      doMessage(login->msg);
      return 0;
    case LOGIN_TYPE_SIGNED_ON:
      doSignedOn(login->signedOn);
      return 0;
    case LOGIN_TYPE_CONN_REPORT:
      doConnectionInfo(login->report);
      return 0;
    case LOGIN_TYPE_AS_NODE: {
      const char* node = login->asNode.nodeName != nullptr ? login->asNode.nodeName : "";
      nlprintf(login->asNode.reason != 0 ? kMsgActFailed : kMsgActingFor, node);
      return 0;
    }
    default:
      return 0;
  }
}

int clPromptForAdminUser(Sess_o* sess, int* done) {
  if (sess == nullptr || done == nullptr || *done == 1) return 0;
  TRACE(TR_ENTER, "=========> Entering clPromptForAdminUser()\n");
  constexpr unsigned char kAuthStateAdmin = 2;
  char node[kNameMax + 1] = "", user[kNameMax + 1] = "", pswd[LOGIN_PSWD_CAPACITY + 1] = "";
  if (optionsP != nullptr) snprintf(node, sizeof node, "%s", optionsP->opt.NODENAME);
  const uint32_t notAuthenticated = sess->sessGetUint8(sess, SESS_AUTH_METHOD) == 0 ? 1 : 0;
  char nasNode[kNameMax + 1] = "";
  if (const char* app = sess->sessGetString(sess, SESS_APP_NODE))
    snprintf(nasNode, sizeof nasNode, "%s", app);
  loginStruct_t rec{};
  if (nasNode[0] == '\0') {
    rec.cred.nodeName = node;
    rec.cred.nodeCap = kNameMax;
    rec.cred.userId = user;
    rec.cred.userCap = kNameMax;
    rec.cred.password = pswd;
    rec.cred.pswdCap = LOGIN_PSWD_CAPACITY;
    rec.cred.notGenerate = 1;
    rec.cred.flag = 1;
    rec.cred.authNotDone = notAuthenticated;
    gsLoginCallback(LOGIN_TYPE_USER_CREDENTIALS, &rec);
  } else {
    // The administrator signs on for the NAS node the client node serves.
    rec.nasAdmin.nodeName = node;
    rec.nasAdmin.nodeCap = kNameMax;
    rec.nasAdmin.nasNodeName = nasNode;
    rec.nasAdmin.nasNodeCap = kNameMax;
    rec.nasAdmin.userId = user;
    rec.nasAdmin.userCap = kNameMax;
    rec.nasAdmin.password = pswd;
    rec.nasAdmin.pswdCap = LOGIN_PSWD_CAPACITY;
    rec.nasAdmin.askUserId = 1;
    rec.nasAdmin.userIdNeeded = notAuthenticated;
    gsLoginCallback(LOGIN_TYPE_NAS_ADMIN, &rec);
  }
  if (user[0] == '\0') snprintf(user, sizeof user, "%s", node);
  // The session signs on as this administrator from now on.
  sess->sessSetBool(sess, SESS_PROMPT_ALLOWED, 1);
  sess->sessSetUint8(sess, SESS_AUTH_STATE, kAuthStateAdmin);
  sess->sessSetString(sess, SESS_USER_ID, user);
  loginStruct_t need{};
  need.needed.name = user;
  need.needed.password = pswd;
  need.needed.capacity = LOGIN_PSWD_CAPACITY;
  need.needed.userMode = 1;
  const int rc = gsLoginCallback(LOGIN_TYPE_PSWD_NEEDED, &need);
  if (rc == 0) sess->sessSetPassword(sess, pswd);
  wipe(pswd, sizeof pswd);
  *done = 1;
  return rc;
}
