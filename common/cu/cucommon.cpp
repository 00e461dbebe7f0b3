/*
 * Builds the client's verbs for identification, sign-on, authentication, ping, time and
 * statistics, and takes the answers apart. A sender starts a CuBuild, puts fixed fields at
 * catalogue offsets, appends the variable ones and sends; a receiver checks the verb code, then
 * the lengths of the fields it copies, and stores the result in session attributes or the caller's
 * variables. Order matters: cuIdentifyResp stores the server's character set and capability map,
 * by which later calls convert text and choose verbs and fields. What passes from one call to the
 * next lives in the session; the statics here hold only field offsets and constants. No lock is
 * taken.
 */
#include "common/cu/cucommon.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuhandle.h"
#include "common/cu/cuverb.h"
#include "common/enc/crypto.h"
#include "common/opt/clientopt.h"
#include "common/string/dstringutils.h"
#include "common/unx/idnames.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/pspswd.h"
#include "common/unxsvc/pssock.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "cucommon.cpp";

namespace {

// Catalogue messages of this unit.
constexpr unsigned kMsgAuthRecvFailed = 20410;
constexpr unsigned kMsgAuthOutOfSeq = 20411;
constexpr unsigned kMsgIdentifySendFailed = 20414;
constexpr unsigned kMsgIdentifyRecvFailed = 20416;
constexpr unsigned kMsgIdentifyOutOfSeq = 20417;
constexpr unsigned kMsgPingOutOfSeq = 20423;
constexpr unsigned kMsgSignOnSendFailed = 20427;
constexpr unsigned kMsgAuthSendFailed = 20428;
constexpr unsigned kMsgRecvFailed = 20430;
constexpr unsigned kMsgSignOnOutOfSeq = 20431;
constexpr unsigned kMsgSignOnRefused = 20436;
constexpr unsigned kMsgNoMemory = 20445;

// The kind argument of cuPutText, cuGetText and cuInsertVerb. The owner has a kind of its own,
// host name and address go as network, and the other texts of this unit as names.
constexpr unsigned char kKindOwner = 8;
constexpr unsigned char kKindName = 9;
constexpr unsigned char kKindNetwork = 11;
constexpr unsigned char kIdTypeAdmin = 1;
constexpr unsigned char kDestinationLanFree = 1;
constexpr unsigned char kPswdAccessGenerate = 1;
constexpr unsigned char kPswdAccessPrompt = 0;
constexpr unsigned short kCommTcpIp = 1, kCommTcpIpV6 = 6;
constexpr unsigned char kEncryptDes = 1;
// The sign-on result that signOnResult lets pass as a success on a session that is not a worker,
// with SESS_PSWD_EXPIRED set instead of an error.
constexpr unsigned char kResultExpired = 19;
constexpr unsigned short kAuthorityFull = 2;
constexpr unsigned char kAutoFsRenameNone = 2;
// Stored as the mount point limit when the server lacks capability 23, since maxNumMP is then not
// read from SignOnEResp.
constexpr unsigned short kMountPointsUnlimited = 999;
constexpr unsigned char kGetClientInfoRespVersion = 2;
constexpr unsigned char kGetStatsVersion = 1;
constexpr const char kKvrNasPlatform[] = "KVRNAS";

// Server capabilities read here.
constexpr unsigned kCapLargeBuffers = 4;
// These are bit numbers for sessTestFuncMap, not masks.
constexpr unsigned kCapUserid = 10;
constexpr unsigned kCapCrcProtocol = 23;
// Used as a bit of the client's own map, which storeIdentify may clear. The server's side of the
// AES question is kCapAesEnabled, a different number.
constexpr unsigned kCapAesSupport = 25;
constexpr unsigned kCapSignOnE2 = 26;
constexpr unsigned kCapAesEnabled = 34;

// Masks, unlike the bit numbers above. cuSignOn applies them to byte 0 of the client map it is
// about to send.
constexpr unsigned char kFuncMapLargeBuffers = 0x01;
constexpr unsigned char kFuncMapByte0Cap4 = 0x02;

// Prints the unexpected code and the verb itself, and does nothing when verb tracing is off.
// Callers still have to return RC_SESSION_FAILURE themselves.
void traceOutOfSeq(unsigned msgNum, unsigned code, unsigned char* verb) {
  if (!TR_VERBINFO) return;
  trSeamNlsPrintf(trSrcFile, __LINE__, msgNum, code);
  trPrintVerb(trSrcFile, __LINE__, verb);
}

void traceInvalidField(const char* func) {
  TRACE(TR_VERBINFO, "%s: Invalid field(s) in a verb\n", func);
}

// Receives one verb; a failure is traced with msgNum and returned unchanged.
int recvVerb(Sess_o* sess, unsigned msgNum, unsigned char** verb, unsigned* code) {
  int rc = cuRecvVerb(sess, verb, code);
  if (rc != RC_OK && TR_VERBINFO) trSeamNlsPrintf(trSrcFile, __LINE__, msgNum, rc);
  return rc;
}

// Tracing does not change the outcome: the send's code comes back as it was.
int sendTraced(Sess_o* sess, CuBuild& b, unsigned msgNum) {
  int rc = cuBuildSend(sess, b);
  if (rc != RC_OK && TR_VERBINFO) trSeamNlsPrintf(trSrcFile, __LINE__, msgNum, rc);
  return rc;
}

// A server result byte of the sign-on family as a return code: 0, or 50 + N.
int signOnRc(unsigned result) { return result == 0 ? RC_OK : CU_RC_SIGNON_REFUSED + static_cast<int>(result); }

// An authentication result byte as a return code (AuthResult, the node result
// of AuthResultEx); the user result adds 24 and 25.
int authRc(unsigned result, bool user) {
  // Success is 1 here, whereas the sign-on family uses 0; a 0 falls to the default and counts as a
  // failure. Results 3 and 4 give the same codes as sign-on results 2 and 11, so a caller handles
  // them in one place. For the node, 24 and 25 are plain failures.
  switch (result) {
    case 1: return RC_OK;
    case 3: return CU_RC_SIGNON_REFUSED + 2;
    case 4: return CU_RC_SIGNON_REFUSED + 11;
    case 24: return user ? CU_RC_USERID_24 : CU_RC_AUTH_FAILED;
    case 25: return user ? CU_RC_USERID_25 : CU_RC_AUTH_FAILED;
    default: return CU_RC_AUTH_FAILED;
  }
}

// Holds SESS_SERVER_CHARSET at ASCII while texts are converted for or from a
// partner whose character set is not known yet, and puts it back.
class AsciiWhileUnknown {
 public:
  // With always set, even a known character set is overridden, which storeSAIdentify needs because
  // its partner is not the one the attribute describes. Otherwise only a value that is neither
  // ASCII nor EBCDIC is replaced.
  AsciiWhileUnknown(Sess_o* sess, bool always) : sess_(sess) {
    saved_ = sess->sessGetUint8(sess, SESS_SERVER_CHARSET);
    if (always || (saved_ != CS_ASCII && saved_ != CS_EBCDIC))
      sess->sessSetUint8(sess, SESS_SERVER_CHARSET, CS_ASCII);
  }
  // Runs on early returns too. It writes the old value back unconditionally, so a character set
  // stored while the object lives is lost; storeIdentify, whose new value must stay, therefore
  // handles the attribute itself.
  ~AsciiWhileUnknown() { sess_->sessSetUint8(sess_, SESS_SERVER_CHARSET, saved_); }
  // A copy would put the saved value back a second time, at the end of its own life, over whatever
  // had been set since.
  AsciiWhileUnknown(const AsciiWhileUnknown&) = delete;
  AsciiWhileUnknown& operator=(const AsciiWhileUnknown&) = delete;

 private:
  Sess_o* sess_;
  unsigned char saved_;
};

// The length of a received text field, checked to lie in the verb.
int fieldLen(unsigned char* verb, unsigned descOff, unsigned short* n) {
  unsigned char* p;
  return cuGetField(verb, descOff, &p, n);
}

// The four 16-bit level fields starting at off.
void getLevel(unsigned char* verb, unsigned off, unsigned short lv[4]) {
  // The fields are 2 bytes wide, so the four parts are read at off, off + 2, off + 4 and off + 6.
  for (int i = 0; i < 4; ++i) lv[i] = static_cast<unsigned short>(cuGetU16(verb, off + 2 * i));
}

// Answers a GetClientInfo that arrived while another verb was awaited.
int answerClientInfo(Sess_o* sess, unsigned char* verb, unsigned code) {
  // The answer carries the password, so the question is honoured only on a session to the LAN-free
  // proxy. On any other destination the verb is out of sequence and ends the session.
  if (sess->sessGetUint8(sess, SESS_DESTINATION) != kDestinationLanFree) {
    traceOutOfSeq(kMsgIdentifyOutOfSeq, code, verb);
    return RC_SESSION_FAILURE;
  }
  // Must live until sendClientInfo has returned: the question can come before IdentifyResp, when
  // the server's character set is still unknown and the verifier text has to be converted all the
  // same.
  AsciiWhileUnknown ascii(sess, false);
  return sendClientInfo(sess);
}

// When true, the sign-on verbs leave out what describes this machine: owner name, host name,
// address and guid. A session without options counts as not overridden.
bool nodeOverride(Sess_o* sess) {
  clientOptions* o = sess->sessGetOptions(sess);
  return o != nullptr && o->ctl.virtualNodeInEffect != 0;
}

// Takes at most size - 1 bytes, terminates the result in every case and turns null into an empty
// text. With size 8, a source of 10 characters gives 7 of them and the terminator at index 7. The
// size must not be 0, as size - 1 would wrap around.
void copyText(char* dest, size_t size, const char* src) {
  if (src == nullptr) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dest, src, n);
  dest[n] = '\0';
}

// A text field from a copy: the conversion changes its source in place, and
// the source is often a session attribute.
int putCopy(CuBuild& b, Sess_o* sess, unsigned descOff, unsigned char kind, const char* text) {
  // Null becomes an empty text. Taking the address of element 0 is valid for an empty std::string
  // as well, where it points at the terminator.
  std::string copy(text ? text : "");
  return cuPutText(b, sess, descOff, kind, ENCODE_NONE, &copy[0]);
}

}  // namespace

// Returns string literals, which the caller must not free or change. Numbers without a case, 9 for
// instance, give "Unknown".
const char* cuSessTypeName(unsigned char sessType) {
  switch (sessType) {
    case 2: return "XOLT Open Registration";
    case 3: return "XOLT Node Update Verifier";
    case 4: return "XOLT Backup Client General";
    case 5: return "XOLT Scheduled General";
    case 6: return "XOLT Admin Console";
    case 7: return "XOLT Admin General";
    case 8: return "XOLT Admin Update Verifier";
    case 10: return "XOLT Admin Mount";
    default: return "Unknown";
  }
}

// ---- Identification ----

int cuIdentify(Sess_o* sess) {
  // Only asks. cuIdentifyResp has to be called next to take the answer, before another verb is
  // expected on the session.
  CuBuild b;
  int rc = cuBuildStart(sess, VB_Identify, b);
  if (rc != RC_OK) return rc;
  // Taken before the question goes: the server's answer is later still, so
  // the difference of the two clocks is never taken as less than it is
  // (but for the answer's whole seconds).
  nfDate now;
  dateLocal(&now);
  sess->sessSetDate(sess, SESS_CLIENT_DATETIME, now);
  return sendTraced(sess, b, kMsgIdentifySendFailed);
}

namespace {

// IdentifyResp and SAIdentifyResp share their layout.
struct IdentFields {
  // Offsets within a verb. Those of name and type lead to descriptors and are read with cuGetField
  // or cuGetText; the others are where the value itself stands.
  unsigned version, charSet, dateTime, name, type, level, funcMap;
};

// The values are matched to the members by position alone. As all of them are unsigned, a swapped
// pair would compile and read the wrong field.
IdentFields identFields(unsigned code) {
  return {cuFieldOff(code, "version"),    cuFieldOff(code, "charSet"),
          cuFieldOff(code, "serverDateTime"), cuFieldOff(code, "serverName"),
          cuFieldOff(code, "serverType"), cuFieldOff(code, "serverVer"),
          cuFieldOff(code, "funcMap")};
}

// Both texts are checked before anything of the verb is stored.
int identTextsFit(unsigned char* verb, const IdentFields& f) {
  // The limits leave one byte for the terminator in the callers' buffers, which are one longer
  // than the maximum. A descriptor that points outside the verb fails in the same way as a text
  // that is too long.
  unsigned short nameLen, typeLen;
  if (fieldLen(verb, f.name, &nameLen) != RC_OK || fieldLen(verb, f.type, &typeLen) != RC_OK ||
      nameLen > CU_SERVER_NAME_MAX || typeLen > CU_SERVER_TYPE_MAX) {
    traceInvalidField("cuIdentifyResp");
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}

// Keeps the storage agent's identity in the SESS_SA_ attributes, apart from the server's, which
// IdentifyResp brings afterwards.
int storeSAIdentify(Sess_o* sess, unsigned char* verb) {
  static const IdentFields f = identFields(VB_SAIdentifyResp);
  int rc = identTextsFit(verb, f);
  if (rc != RC_OK) return rc;
  char name[CU_SERVER_NAME_MAX + 1], type[CU_SERVER_TYPE_MAX + 1];
  {
    // The inner block ends the override right after the two conversions, so the server's character
    // set is back before the session is changed further. The charSet field of this verb is stored
    // below but plays no part in converting its own texts.
    AsciiWhileUnknown ascii(sess, true);
    rc = cuGetText(sess, verb, f.name, kKindName, name, sizeof name);
    if (rc == RC_OK) rc = cuGetText(sess, verb, f.type, kKindName, type, sizeof type);
  }
  if (rc != RC_OK) return rc;
  // Storing starts only once both texts have been converted, so a failure up to here leaves the
  // SESS_SA_ attributes as they were.
  sess->sessSetUint8(sess, SESS_SA_IDENT_VERSION, static_cast<unsigned char>(cuGetU8(verb, f.version)));
  sess->sessSetUint8(sess, SESS_SA_CHARSET, static_cast<unsigned char>(cuGetU8(verb, f.charSet)));
  nfDate date;
  // Copied bytewise, since a date inside a verb need not be aligned for direct access.
  memcpy(&date, verb + f.dateTime, sizeof date);
  sess->sessSetDate(sess, SESS_SA_DATETIME, date);
  sess->sessSetString(sess, SESS_SA_NAME, name);
  sess->sessSetString(sess, SESS_SA_TYPE, type);
  sess->sessCopySAFuncMap(sess, verb + f.funcMap);
  unsigned short lv[4];
  getLevel(verb, f.level, lv);
  sess->sessSetSALevel(sess, lv[0], lv[1], lv[2], lv[3]);
  return RC_OK;
}

int storeIdentify(Sess_o* sess, unsigned char* verb) {
  static const IdentFields f = identFields(VB_IdentifyResp);
  int rc = identTextsFit(verb, f);
  if (rc != RC_OK) return rc;
  unsigned char charSet = static_cast<unsigned char>(cuGetU8(verb, f.charSet));
  // Remembered so that a failing conversion can put it back. The new character set must be in the
  // session before the texts are read, because they are converted by that attribute.
  unsigned char oldCharSet = sess->sessGetUint8(sess, SESS_SERVER_CHARSET);
  sess->sessSetUint8(sess, SESS_SERVER_CHARSET, charSet);
  char name[CU_SERVER_NAME_MAX + 1], type[CU_SERVER_TYPE_MAX + 1];
  rc = cuGetText(sess, verb, f.name, kKindName, name, sizeof name);
  if (rc == RC_OK) rc = cuGetText(sess, verb, f.type, kKindName, type, sizeof type);
  if (rc != RC_OK) {
    sess->sessSetUint8(sess, SESS_SERVER_CHARSET, oldCharSet);
    return rc;
  }
  sess->sessSetUint8(sess, SESS_SERVER_IDENT_VERSION, static_cast<unsigned char>(cuGetU8(verb, f.version)));
  nfDate date;
  memcpy(&date, verb + f.dateTime, sizeof date);
  // A test flag can move the server's date by a number of days. It happens before the date is
  // stored, so the session and the trace below both show the moved date.
  if (TEST_BUMP_DAYS.set) dateIncr(&date, static_cast<int>(TEST_BUMP_DAYS.value), &date);
  sess->sessSetDate(sess, SESS_SERVER_DATETIME, date);
  sess->sessSetString(sess, SESS_SERVER_NAME, name);
  sess->sessSetString(sess, SESS_SERVER_TYPE, type);
  // Has to come before the capability test below, which reads the map stored here.
  sess->sessCopyFuncMap(sess, verb + f.funcMap);
  unsigned short lv[4];
  getLevel(verb, f.level, lv);
  sess->sessSetServerLevel(sess, lv[0], lv[1], lv[2], lv[3]);

  // On a LAN-free session to a server without capability 34 the client takes bit 25 out of its own
  // map, before cuSignOn sends that map, and notes the withdrawal in the session.
  if (!sess->sessTestFuncMap(sess, kCapAesEnabled) &&
      sess->sessGetUint8(sess, SESS_DESTINATION) == kDestinationLanFree) {
    sess->sessResetClientFuncMap(sess, kCapAesSupport);
    sess->sessSetBool(sess, SESS_AES_WITHDRAWN, 1);
  }
  // Set at every identification, whatever the server's AES capability is. cuSignOnAsAdmin picks
  // its cipher by this attribute, while the trace below goes by the capability.
  sess->sessSetUint8(sess, SESS_ENCRYPT_TYPE, kEncryptDes);
  if (TR_VERBINFO) {
    char when[DATETIME_TEXT_SIZE];
    dateNfDateToString(&date, when);
    TRACE(TR_VERBINFO, "cuIdentifyResp: server %s, type %s, date %s, level %u.%u.%u.%u\n", name,
          type, when, lv[0], lv[1], lv[2], lv[3]);
    TRACE(TR_VERBINFO, "                session encryption: %s\n",
          sess->sessTestFuncMap(sess, kCapAesEnabled) ? "AES-128" : "DES-56");
    TRACE(TR_VERBINFO, "                character set: %s\n",
          charSet == CS_ASCII ? "ASCII" : charSet == CS_EBCDIC ? "EBCDIC" : "????");
    const unsigned char* m = verb + f.funcMap;
    TRACE(TR_VERBINFO,
          "                capabilities: %02X%02X%02X%02X %02X%02X%02X%02X %02X%02X%02X%02X "
          "%02X%02X%02X%02X\n",
          m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13],
          m[14], m[15]);
  }
  return RC_OK;
}

}  // namespace

// Accepts up to three verbs in a fixed order: an optional GetClientInfo, an optional
// SAIdentifyResp, then the required IdentifyResp. Each optional one may come once; a second
// GetClientInfo, for example, is out of sequence and gives RC_SESSION_FAILURE.
int cuIdentifyResp(Sess_o* sess) {
  unsigned char* verb;
  unsigned code;
  int rc = recvVerb(sess, kMsgIdentifyRecvFailed, &verb, &code);
  if (rc != RC_OK) return rc;
  if (code == VB_GetClientInfo) {
    rc = answerClientInfo(sess, verb, code);
    if (rc != RC_OK) return rc;
    rc = recvVerb(sess, kMsgRecvFailed, &verb, &code);
    if (rc != RC_OK) return rc;
  }
  if (code == VB_SAIdentifyResp) {
    // What is stored here stays in the session even when the IdentifyResp that should follow is
    // missing or faulty.
    rc = storeSAIdentify(sess, verb);
    if (rc != RC_OK) return rc;
    rc = recvVerb(sess, kMsgRecvFailed, &verb, &code);
    if (rc != RC_OK) return rc;
  }
  if (code != VB_IdentifyResp) {
    traceOutOfSeq(kMsgIdentifyOutOfSeq, code, verb);
    return RC_SESSION_FAILURE;
  }
  return storeIdentify(sess, verb);
}

// ---- Sign-on ----

namespace {

// The owner SignOn names, stored into SESS_OWNER.
void settleOwner(Sess_o* sess) {
  clientOptions* o = sess->sessGetOptions(sess);
  char* owner = sess->sessGetString(sess, SESS_OWNER);
  // An API client that is to be asked for its password keeps an owner it has already set. With an
  // empty owner, or without options, the owner is worked out below.
  if (o != nullptr && o->opt.PASSWORDACCESS == kPswdAccessPrompt &&
      sess->sessGetClientType(sess) == ctCLAPI && owner != nullptr && owner[0] != '\0')
    return;
  if (strcmp(sess->sessGetString(sess, SESS_PLATFORM), kKvrNasPlatform) == 0) return;
  char name[PS_ID_NAME_MAX + 1] = "";
  // The name stays empty when psGetpswdA returns something other than 0 or another node's name is
  // in effect. The empty text is stored as well, so an owner from before does not survive.
  if (psGetpswdA() == 0 && !nodeOverride(sess)) psGetOwner(name);
  sess->sessSetString(sess, SESS_OWNER, name);
}

// A one-character wildcard of an administrator's sign-on in the server's set.
int wildcardByte(Sess_o* sess, char c, unsigned char* out) {
  // The conversion works on terminated texts, so the character is wrapped in one. Only the first
  // converted byte is used; a zero character makes an empty text and gives 0. On a failure out is
  // left alone.
  char text[2] = {c, '\0'};
  unsigned char conv[8];
  unsigned short n = 0;
  int rc = cuInsertVerb(kKindName, ENCODE_NONE, text, conv, &n, sess);
  if (rc == RC_OK) *out = n > 0 ? conv[0] : 0;
  return rc;
}

// The order of the tests does not matter; a client type that is neither of the two named gives 1.
unsigned char applType(Sess_o* sess) {
  cliType_t t = sess->sessGetClientType(sess);
  return t == ctCLAPI ? 3 : t == ctCLSpaceMGT ? 2 : 1;
}

// All three conditions are needed: prompting is allowed, the server has capability 10, and the
// password is not a generated one.
bool sendsUserid(Sess_o* sess) {
  return sess->sessGetBool(sess, SESS_PROMPT_ALLOWED) && sess->sessTestFuncMap(sess, kCapUserid) &&
         sess->sessGetUint8(sess, SESS_PSWD_ACCESS) != kPswdAccessGenerate;
}

// Serves both enhanced sign-on verbs. The two user id fields are looked up separately for each
// verb, as the same name may stand at another offset. When no user id is to go, nothing is put and
// the result is still RC_OK.
int putUserid(Sess_o* sess, CuBuild& b, unsigned code) {
  static const unsigned oE2User = cuFieldOff(VB_SignOnEnhanced2, "userid");
  static const unsigned oE2Req = cuFieldOff(VB_SignOnEnhanced2, "reqUseridAuths");
  static const unsigned oEUser = cuFieldOff(VB_SignOnEnhanced, "userid");
  static const unsigned oEReq = cuFieldOff(VB_SignOnEnhanced, "reqUseridAuths");
  if (!sendsUserid(sess)) return RC_OK;
  char user[SESS_PSWD_FIELD];
  copyText(user, sizeof user, sess->sessGetString(sess, SESS_USER_ID));
  StrUpper7Bit(user);
  bool e2 = code == VB_SignOnEnhanced2;
  int rc = cuPutText(b, sess, e2 ? oE2User : oEUser, kKindName, ENCODE_NONE, user);
  // Wiped before the result is looked at, so the failing path clears it too.
  memset(user, 0, sizeof user);
  if (rc == RC_OK) cuPutU16(b, e2 ? oE2Req : oEReq, CU_REQ_USERID_AUTHS);
  return rc;
}

}  // namespace

// Needs a completed identification: the texts go out in the server's character set, and the map
// depends on the server's capabilities.
int cuSignOn(Sess_o* sess) {
  static const unsigned oVersion = cuFieldOff(VB_SignOn, "version");
  static const unsigned oPlatform = cuFieldOff(VB_SignOn, "platform");
  static const unsigned oSessType = cuFieldOff(VB_SignOn, "sessType");
  static const unsigned oIdType = cuFieldOff(VB_SignOn, "idType");
  static const unsigned oId = cuFieldOff(VB_SignOn, "id");
  static const unsigned oOwner = cuFieldOff(VB_SignOn, "owner");
  static const unsigned oMatch = cuFieldOff(VB_SignOn, "matchMethod");
  static const unsigned oLanguage = cuFieldOff(VB_SignOn, "language");
  static const unsigned oAnyMatch = cuFieldOff(VB_SignOn, "anyMatchChar");
  static const unsigned oExactMatch = cuFieldOff(VB_SignOn, "exactMatchChar");
  static const unsigned oFuncMap = cuFieldOff(VB_SignOn, "funcMap");

  CuBuild b;
  int rc = cuBuildStart(sess, VB_SignOn, b);
  if (rc != RC_OK) return rc;
  // Must come before the owner is put below, because it may replace SESS_OWNER.
  settleOwner(sess);
  const unsigned char idType = sess->sessGetUint8(sess, SESS_ID_TYPE);
  const bool admin = idType == kIdTypeAdmin;
  cuPutU8(b, oVersion, admin ? CU_SIGNON_VERSION_ADMIN : CU_SIGNON_VERSION_NODE);

  char id[SESS_NAME_FIELD];
  // The upper-casing is done on a copy, so the session keeps the node name as it was given.
  copyText(id, sizeof id, sess->sessGetString(sess, SESS_NODE_NAME));
  StrUpper7Bit(id);
  // The texts are appended to the variable area in the order of these calls. The first failure
  // skips the rest, and the function returns without sending.
  rc = putCopy(b, sess, oPlatform, kKindName, sess->sessGetString(sess, SESS_PLATFORM));
  if (rc == RC_OK) rc = cuPutText(b, sess, oId, kKindName, ENCODE_NONE, id);
  if (rc == RC_OK)
    rc = putCopy(b, sess, oOwner, kKindOwner, sess->sessGetString(sess, SESS_OWNER));
  if (rc == RC_OK)
    rc = putCopy(b, sess, oLanguage, kKindName, sess->sessGetString(sess, SESS_LANGUAGE));
  if (rc != RC_OK) return rc;

  cuPutU8(b, oSessType, sess->sessGetUint8(sess, SESS_SESSION_TYPE));
  cuPutU8(b, oIdType, idType);
  cuPutU8(b, oMatch, sess->sessGetUint8(sess, SESS_MATCH_METHOD));
  // For a node the two bytes go out exactly as the session holds them. Only an administrator's
  // sign-on has them converted to the server's character set.
  unsigned char any = static_cast<unsigned char>(sess->sessGetChar(sess, SESS_ANYMATCH_CHAR));
  unsigned char exact = static_cast<unsigned char>(sess->sessGetChar(sess, SESS_EXACTMATCH_CHAR));
  if (admin) {
    rc = wildcardByte(sess, static_cast<char>(any), &any);
    if (rc == RC_OK) rc = wildcardByte(sess, static_cast<char>(exact), &exact);
    if (rc != RC_OK) return rc;
  }
  cuPutU8(b, oAnyMatch, any);
  cuPutU8(b, oExactMatch, exact);

  unsigned char map[SESS_FUNCMAP_SIZE];
  // Works on a copy, so the session's own map keeps its bits. The map is binary and may contain
  // zero bytes, hence a copy of fixed size although it comes through sessGetString.
  memcpy(map, sess->sessGetString(sess, SESS_CLIENT_FUNCMAP), sizeof map);
  // Both bits are in byte 0. A value of 0x0F becomes 0x0D without server capability 4, and 0x0C
  // when large buffers are off for the session too.
  if (!sess->sessTestFuncMap(sess, kCapLargeBuffers)) map[0] &= ~kFuncMapByte0Cap4;
  if (!sess->sessGetBool(sess, SESS_LARGE_BUFFERS)) map[0] &= ~kFuncMapLargeBuffers;
  cuPutBytes(b, oFuncMap, map, sizeof map);
  return sendTraced(sess, b, kMsgSignOnSendFailed);
}

int cuSignOnEnhanced(Sess_o* sess) {
  static const unsigned oVersion = cuFieldOff(VB_SignOnEnhanced2, "version");
  static const unsigned oDataOff = cuFieldOff(VB_SignOnEnhanced2, "dataOffset");
  static const unsigned oLevel = cuFieldOff(VB_SignOnEnhanced2, "clntVersion");
  static const unsigned oOsLevel = cuFieldOff(VB_SignOnEnhanced2, "clntOSLevel");
  static const unsigned oApplType = cuFieldOff(VB_SignOnEnhanced2, "applType");
  static const unsigned oAffinity = cuFieldOff(VB_SignOnEnhanced2, "serverAffinityID");
  static const unsigned oTcpName = cuFieldOff(VB_SignOnEnhanced2, "tcpipName");
  static const unsigned oTcpAddr = cuFieldOff(VB_SignOnEnhanced2, "tcpipAddr");
  static const unsigned oGuid = cuFieldOff(VB_SignOnEnhanced2, "guid");

  TRACE(TR_ENTER, "Enter function: cuSignOnEhanched\n");
  // Falls back to the older verb by itself, so a caller need not test capability 26.
  if (!sess->sessTestFuncMap(sess, kCapSignOnE2)) return cuSignOnEnhancedPrev(sess);
  CuBuild b;
  int rc = cuBuildStart(sess, VB_SignOnEnhanced2, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, CU_SIGNONE2_VERSION);
  cuPutU16(b, oDataOff, CU_SIGNONE2_DATA_OFFSET);
  const unsigned short level[4] = {CU_CLNT_VERSION, CU_CLNT_RELEASE, CU_CLNT_LEVEL, CU_CLNT_SUBLEVEL};
  for (int i = 0; i < 4; ++i) cuPutU16(b, oLevel + 2 * i, level[i]);
  // Either 0 or the id an earlier SignOnEResp left in the session. While it is 0, the next answer
  // may set it.
  cuPutU16(b, oAffinity, sess->sessGetUint16(sess, SESS_SERVER_AFFINITY));
  cuPutU8(b, oApplType, applType(sess));

  osSystemInfo_t* info = dsGetSystemInfo();
  // Goes through putCopy so that the conversion does not alter the system information record.
  rc = putCopy(b, sess, oOsLevel, kKindName, info->osRelease);
  if (rc == RC_OK) rc = putUserid(sess, b, VB_SignOnEnhanced2);
  if (rc != RC_OK) return rc;

  // Host name, address and guid are left out when another node's name is in effect and for the
  // KVRNAS platform.
  if (!nodeOverride(sess) && strcmp(sess->sessGetString(sess, SESS_PLATFORM), kKvrNasPlatform) != 0) {
    char host[PS_HOST_NAME_LEN + 1] = "";
    psGetComputerName(host);
    rc = cuPutText(b, sess, oTcpName, kKindNetwork, ENCODE_NONE, host);
    if (rc != RC_OK) return rc;
    unsigned short method = sess->sessGetUint16(sess, SESS_COMM_METHOD);
    // An address exists only for the two TCP/IP methods. Failing to get it does not stop the
    // sign-on; the field is simply not put.
    if (method == kCommTcpIp || method == kCommTcpIpV6) {
      char addr[SESS_NAME_FIELD] = "";
      if (psTcpGetIpString(sess->sessGetCommt(sess), addr) == 0) {
        rc = cuPutText(b, sess, oTcpAddr, kKindNetwork, ENCODE_NONE, addr);
        if (rc != RC_OK) return rc;
      }
    }
    // A guid of zero bytes only counts as none and is not sent. sizeof looks at the type alone, so
    // the static array does not depend on which record info points to.
    static const unsigned char kNoGuid[sizeof info->guid] = {};
    if (memcmp(info->guid, kNoGuid, sizeof kNoGuid) != 0) cuPutBin(b, oGuid, info->guid, sizeof info->guid);
  }
  return sendTraced(sess, b, kMsgSignOnSendFailed);
}

// The form for servers without capability 26. It carries the level, affinity, application type,
// system release and user id, but no host name, address or guid.
int cuSignOnEnhancedPrev(Sess_o* sess) {
  static const unsigned oLevel = cuFieldOff(VB_SignOnEnhanced, "clntVersion");
  static const unsigned oOsLevel = cuFieldOff(VB_SignOnEnhanced, "clntOSLevel");
  static const unsigned oApplType = cuFieldOff(VB_SignOnEnhanced, "applType");
  static const unsigned oAffinity = cuFieldOff(VB_SignOnEnhanced, "serverAffinityID");

  TRACE(TR_ENTER, "Enter function: cuSignOnEhanchedPrev\n");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_SignOnEnhanced, b);
  if (rc != RC_OK) return rc;
  const unsigned short level[4] = {CU_CLNT_VERSION, CU_CLNT_RELEASE, CU_CLNT_LEVEL, CU_CLNT_SUBLEVEL};
  for (int i = 0; i < 4; ++i) cuPutU16(b, oLevel + 2 * i, level[i]);
  cuPutU16(b, oAffinity, sess->sessGetUint16(sess, SESS_SERVER_AFFINITY));
  cuPutU8(b, oApplType, applType(sess));
  rc = putCopy(b, sess, oOsLevel, kKindName, dsGetSystemInfo()->osRelease);
  if (rc == RC_OK) rc = putUserid(sess, b, VB_SignOnEnhanced);
  if (rc != RC_OK) return rc;
  return sendTraced(sess, b, kMsgSignOnSendFailed);
}

namespace {

// The result byte of SignOnResp and SignOnEResp; clearAffinity on a refusal.
int signOnResult(Sess_o* sess, unsigned result, bool clearAffinity) {
  if (result == 0) return RC_OK;
  // An expired password lets an ordinary session go on, so the caller has to look at
  // SESS_PSWD_EXPIRED after a 0. A worker session is refused instead, with 50 + 19 = 69.
  if (result == kResultExpired && !sess->sessGetBool(sess, SESS_WORKER_SESSION)) {
    sess->sessSetBool(sess, SESS_PSWD_EXPIRED, 1);
    return RC_OK;
  }
  if (TR_VERBINFO) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgSignOnRefused, result);
  // Setting the id to 0 lets a later SignOnEResp assign a new one, since that function keeps any
  // id that is not 0.
  if (clearAffinity) sess->sessSetUint16(sess, SESS_SERVER_AFFINITY, 0);
  return signOnRc(result);
}

// Makes no allowance for a GetClientInfo in between, unlike cuIdentifyResp and cuGetSignOnAuthEx:
// any other code ends the session.
int recvExpected(Sess_o* sess, unsigned want, unsigned char** verb) {
  unsigned code;
  int rc = recvVerb(sess, kMsgRecvFailed, verb, &code);
  if (rc != RC_OK) return rc;
  if (code != want) {
    traceOutOfSeq(kMsgSignOnOutOfSeq, code, *verb);
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}

}  // namespace

// The result byte is judged last, so the platform and the policy values are stored in the session
// even when the sign-on is refused. Only the return code tells whether they count.
int cuSignOnResp(Sess_o* sess) {
  static const unsigned oPlatform = cuFieldOff(VB_SignOnResp, "platform");
  static const unsigned oResult = cuFieldOff(VB_SignOnResp, "resultCode");
  static const unsigned oRegMethod = cuFieldOff(VB_SignOnResp, "regMethod");
  static const unsigned oTxnLimit = cuFieldOff(VB_SignOnResp, "txnGroupLimit");
  unsigned char* verb;
  int rc = recvExpected(sess, VB_SignOnResp, &verb);
  if (rc != RC_OK) return rc;
  char platform[CU_PLATFORM_MAX + 1];
  unsigned short n;
  if (fieldLen(verb, oPlatform, &n) != RC_OK || n > CU_PLATFORM_MAX) {
    traceInvalidField("cuSignOnResp");
    return RC_SESSION_FAILURE;
  }
  rc = cuGetText(sess, verb, oPlatform, kKindName, platform, sizeof platform);
  if (rc != RC_OK) return rc;
  sess->sessSetString(sess, SESS_SERVER_PLATFORM, platform);
  // regMethod, compression, encryption, archDel, backDel, disasterBackDel and
  // authentication follow one another.
  unsigned char s[7];
  // Relies on the catalogue keeping these one-byte fields adjacent. s[0] is regMethod and s[6]
  // authentication, and they are passed on in that same order.
  for (unsigned i = 0; i < 7; ++i) s[i] = static_cast<unsigned char>(cuGetU8(verb, oRegMethod + i));
  sess->sessFillSCBsignon(sess, s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                          static_cast<unsigned short>(cuGetU16(verb, oTxnLimit)));
  sess->sessFillSCBlastCall(sess, 0, 0, 0);
  return signOnResult(sess, cuGetU8(verb, oResult), true);
}

// Follows the same pattern as cuSignOnResp: the session is filled first and the result judged at
// the end. A refusal here does not clear the affinity id.
int cuSignOnEResp(Sess_o* sess) {
  static const unsigned oResult = cuFieldOff(VB_SignOnEResp, "resultCode");
  static const unsigned oEvents = cuFieldOff(VB_SignOnEResp, "eventVector");
  static const unsigned oTimeout = cuFieldOff(VB_SignOnEResp, "commTimeout");
  static const unsigned oAuths = cuFieldOff(VB_SignOnEResp, "useridAuths");
  static const unsigned oAffinity = cuFieldOff(VB_SignOnEResp, "serverAffinityID");
  static const unsigned oSubfile = cuFieldOff(VB_SignOnEResp, "subfileBackup");
  static const unsigned oProtocol = cuFieldOff(VB_SignOnEResp, "protocol");
  static const unsigned oMaxMP = cuFieldOff(VB_SignOnEResp, "maxNumMP");
  unsigned char* verb;
  int rc = recvExpected(sess, VB_SignOnEResp, &verb);
  if (rc != RC_OK) return rc;
  unsigned char* events;
  unsigned short eventLen;
  // Checked before the first attribute is set, so a malformed event vector leaves the session
  // untouched.
  if (cuGetField(verb, oEvents, &events, &eventLen) != RC_OK || eventLen > CU_EVENT_VECTOR_MAX) {
    traceInvalidField("cuSignOnEResp");
    return RC_SESSION_FAILURE;
  }
  // One capability covers two fields. Without it neither protocol nor maxNumMP is read:
  // SESS_CRC_MODE keeps its value and the mount point limit becomes 999.
  const bool crc = sess->sessTestFuncMap(sess, kCapCrcProtocol) != 0;
  if (crc) sess->sessSetUint8(sess, SESS_CRC_MODE, static_cast<unsigned char>(cuGetU8(verb, oProtocol)));
  if (sess->sessTestFuncMap(sess, kCapUserid)) {
    // The server's authority value counts only when the password is not a generated one. With a
    // generated password, or a server without capability 10, the session gets full authority.
    sess->sessSetUint16(sess, SESS_USER_AUTHORITY,
                        sess->sessGetUint8(sess, SESS_PSWD_ACCESS) == kPswdAccessGenerate
                            ? kAuthorityFull
                            : static_cast<unsigned short>(cuGetU16(verb, oAuths)));
    // An id already held is kept; the server's value is taken only while the session has none.
    if (sess->sessGetUint16(sess, SESS_SERVER_AFFINITY) == 0)
      sess->sessSetUint16(sess, SESS_SERVER_AFFINITY, static_cast<unsigned short>(cuGetU16(verb, oAffinity)));
  } else {
    sess->sessSetUint16(sess, SESS_USER_AUTHORITY, kAuthorityFull);
  }
  // Not read from the verb: the answer always resets the setting to this value.
  sess->sessSetUint8(sess, SESS_SRV_AUTOFSRENAME, kAutoFsRenameNone);
  sess->sessSetUint16(sess, SESS_MAX_MOUNT_POINTS,
                      crc ? static_cast<unsigned short>(cuGetU16(verb, oMaxMP)) : kMountPointsUnlimited);
  if (eventLen > 0) {
    // This buffer is released at the end of the block, just after sessSetEventVector returns. An
    // empty vector skips the block, so one the session already had stays. The nothrow form turns a
    // lack of memory into a return code rather than an exception.
    std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[eventLen]);
    if (!copy) {
      if (TR_VERBINFO) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgNoMemory);
      return RC_NO_MEMORY;
    }
    memcpy(copy.get(), events, eventLen);
    sess->sessSetEventVector(sess, copy.get(), eventLen);
  }
  unsigned commTimeout = cuGetU32(verb, oTimeout);
  unsigned char subfile = static_cast<unsigned char>(cuGetU8(verb, oSubfile));
  sess->sessFillSCBsignonE(sess, commTimeout, subfile);
  TRACE(TR_VERBINFO, "cuSignOnEResp: commTimeout: %d, deltacomp: %s\n", static_cast<int>(commTimeout),
        subfile == 1 ? "subfileBackup_No" : subfile == 2 ? "subfileBackup_CD" : "Unknown");
  return signOnResult(sess, cuGetU8(verb, oResult), false);
}

// The name is upper-cased in a local copy, so the caller's text is not changed.
// cuSignOnAsAdminResp must be called afterwards to take the answer.
int cuSignOnAsAdmin(Sess_o* sess, char* adminName, char* password, unsigned short pswdLen) {
  static const unsigned oName = cuFieldOff(VB_SignOnAsAdmin, "adminName");
  static const unsigned oToken = cuFieldOff(VB_SignOnAsAdmin, "adminToken");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_SignOnAsAdmin, b);
  if (rc != RC_OK) return rc;
  char name[SESS_NAME_FIELD];
  copyText(name, sizeof name, adminName);
  StrUpper7Bit(name);
  rc = cuPutText(b, sess, oName, kKindName, ENCODE_NONE, name);
  if (rc != RC_OK) return rc;
  // The length only tells whether there is a password; the text itself is taken up to its
  // terminator. With 0 the verb goes out without a token.
  if (pswdLen != 0) {
    // The password in the server's set, then enciphered under the session
    // key; neither form outlives the call.
    char clear[SESS_PSWD_FIELD];
    copyText(clear, sizeof clear, password);
    // Twice the size of the clear text, which leaves room for a conversion that makes it longer.
    unsigned char conv[2 * SESS_PSWD_FIELD];
    unsigned short convLen = 0;
    rc = cuInsertVerb(kKindName, ENCODE_NONE, clear, conv, &convLen, sess);
    memset(clear, 0, sizeof clear);
    if (rc == RC_OK) {
      Crypto* c = new_Crypto(sess->sessGetUint8(sess, SESS_ENCRYPT_TYPE), &rc);
      if (c != nullptr) {
        uint32_t outLen = 0;
        // The cipher writes directly to the end of the variable area, but the field exists only
        // once cuSetDesc records its length. A failing encipherment therefore adds no field to the
        // verb.
        rc = c->cipherData(CRYPT_ENCRYPT, sess->sessGetSessKeyNew(sess), conv, convLen, cuVarEnd(b), &outLen);
        delete_Crypto(c);
        if (rc == RC_OK) cuSetDesc(b, oToken, outLen);
      }
    }
    // Done before the return below, so a failure clears the buffer as well.
    memset(conv, 0, sizeof conv);
    if (rc != RC_OK) return rc;
  }
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK) TRACE(TR_VERBINFO, "cuSignOnAsAdmin: Error %d sending SignOnAsAdmin verb to server.\n", rc);
  return rc;
}

int cuSignOnAsAdminResp(Sess_o* sess) {
  static const unsigned oAuthority = cuFieldOff(VB_SignOnAsAdminResp, "authority");
  static const unsigned oAuthentication = cuFieldOff(VB_SignOnAsAdminResp, "authentication");
  static const unsigned oResult = cuFieldOff(VB_SignOnAsAdminResp, "resultCode");
  unsigned char* verb;
  unsigned code;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "cuSignOnAsAdminResp: Error %d reading SignOnAsAdmin response from server.\n", rc);
    return rc;
  }
  if (code != VB_SignOnAsAdminResp) {
    TRACE(TR_VERBINFO, "cuSignOnAsAdminResp: Out of sequence verb received. Verb # %hd: ",
          static_cast<short>(code));
    if (TR_VERBINFO) trPrintVerb(trSrcFile, __LINE__, verb);
    return RC_SESSION_FAILURE;
  }
  // Both values are stored before the result is judged, so they change even on a refusal.
  // cuGetAuthResultEx later reads SESS_SRV_AUTHENTICATION to decide which answer it accepts.
  sess->sessSetUint16(sess, SESS_USER_AUTHORITY, static_cast<unsigned short>(cuGetU16(verb, oAuthority)));
  sess->sessSetUint8(sess, SESS_SRV_AUTHENTICATION, static_cast<unsigned char>(cuGetU8(verb, oAuthentication)));
  return signOnRc(cuGetU8(verb, oResult));
}

// ---- Authentication messages ----

int cuSignOnAuth(Sess_o* sess, char* msg, unsigned len) {
  static const unsigned oMsg = cuFieldOff(VB_SignOnAuth, "authMsg");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_SignOnAuth, b);
  if (rc != RC_OK) return rc;
  // The message goes as raw bytes with its given length, without any character conversion, so it
  // may contain zero bytes.
  cuPutBin(b, oMsg, msg, len);
  return sendTraced(sess, b, kMsgAuthSendFailed);
}

// Carries the node's and the user's messages in one verb, so a single cuGetSignOnAuthEx takes the
// server's reply to both.
int cuSignOnAuthEx(Sess_o* sess, unsigned char* nodeMsg, unsigned nodeLen, unsigned char* userMsg,
                   unsigned userLen) {
  static const unsigned oNode = cuFieldOff(VB_SignOnAuthEx, "authMsgNode");
  static const unsigned oUser = cuFieldOff(VB_SignOnAuthEx, "authMsgUserid");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_SignOnAuthEx, b);
  if (rc != RC_OK) return rc;
  cuPutBin(b, oNode, nodeMsg, nodeLen);
  cuPutBin(b, oUser, userMsg, userLen);
  return sendTraced(sess, b, kMsgAuthSendFailed);
}

namespace {

// A received message field of at most CU_AUTH_MSG_MAX bytes, copied out.
int takeAuthMsg(unsigned char* verb, unsigned descOff, unsigned char* out, unsigned* len) {
  // Checks the length before copying, so out must have room for CU_AUTH_MSG_MAX bytes and needs no
  // size argument. On a failure neither out nor len is touched.
  unsigned char* p;
  unsigned short n;
  if (cuGetField(verb, descOff, &p, &n) != RC_OK || n > CU_AUTH_MSG_MAX) return RC_SESSION_FAILURE;
  memcpy(out, p, n);
  *len = n;
  return RC_OK;
}

}  // namespace

// The caller's buffer must hold CU_AUTH_MSG_MAX bytes. A different verb or a bad field gives
// RC_SESSION_FAILURE with the buffer unchanged.
int cuGetSignOnAuth(Sess_o* sess, unsigned char* msg, unsigned* len) {
  static const unsigned oMsg = cuFieldOff(VB_SignOnAuth, "authMsg");
  unsigned char* verb;
  unsigned code;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "cuGetSignOnAuth: Error %d reading SignOnAuth verb from server.\n", rc);
    return rc;
  }
  if (code != VB_SignOnAuth) {
    TRACE(TR_VERBINFO, "cuGetSignOnAuth: Out of sequence verb received. Verb # %hd: \n",
          static_cast<short>(code));
    if (TR_VERBINFO) trPrintVerb(trSrcFile, __LINE__, verb);
    return RC_SESSION_FAILURE;
  }
  if (takeAuthMsg(verb, oMsg, msg, len) != RC_OK) {
    TRACE(TR_VERBINFO, "cuGetSignOnAuth: Invalid field(s) in a verb\n");
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}

int cuGetSignOnAuthEx(Sess_o* sess, unsigned char* nodeMsg, unsigned* nodeLen,
                      unsigned char* userMsg, unsigned* userLen) {
  static const unsigned oNode = cuFieldOff(VB_SignOnAuthEx, "authMsgNode");
  static const unsigned oUser = cuFieldOff(VB_SignOnAuthEx, "authMsgUserid");
  unsigned char* verb;
  unsigned code;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "cuGetSignOnAuthEx: Error %d reading SignOnAuthEx verb from server.\n", rc);
    return rc;
  }
  // One GetClientInfo may come before the awaited message. It is answered and the next verb is
  // read; a second one is out of sequence.
  if (code == VB_GetClientInfo) {
    rc = answerClientInfo(sess, verb, code);
    if (rc != RC_OK) return rc;
    rc = recvVerb(sess, kMsgRecvFailed, &verb, &code);
    if (rc != RC_OK) return rc;
  }
  if (code != VB_SignOnAuthEx) {
    TRACE(TR_VERBINFO, "cuGetSignOnAuthEx: Out of sequence verb received. Verb # %hd: \n",
          static_cast<short>(code));
    if (TR_VERBINFO) trPrintVerb(trSrcFile, __LINE__, verb);
    return RC_SESSION_FAILURE;
  }
  // Both are checked before either is copied out.
  unsigned char* p;
  unsigned short n1, n2;
  if (cuGetField(verb, oNode, &p, &n1) != RC_OK || cuGetField(verb, oUser, &p, &n2) != RC_OK ||
      n1 > CU_AUTH_MSG_MAX || n2 > CU_AUTH_MSG_MAX) {
    TRACE(TR_VERBINFO, "cuGetSignOnAuthEx: Invalid field(s) in a verb\n");
    return RC_SESSION_FAILURE;
  }
  // The results can be ignored, because the same two checks have just been passed for both fields.
  takeAuthMsg(verb, oNode, nodeMsg, nodeLen);
  takeAuthMsg(verb, oUser, userMsg, userLen);
  return RC_OK;
}

int cuGetAuthResult(Sess_o* sess, nfDate* lastAccess) {
  static const unsigned oLast = cuFieldOff(VB_AuthResult, "lastAccess");
  static const unsigned oResult = cuFieldOff(VB_AuthResult, "resultCode");
  unsigned char* verb;
  unsigned code;
  int rc = recvVerb(sess, kMsgAuthRecvFailed, &verb, &code);
  if (rc != RC_OK) return rc;
  if (code != VB_AuthResult) {
    traceOutOfSeq(kMsgAuthOutOfSeq, code, verb);
    return RC_SESSION_FAILURE;
  }
  unsigned result = cuGetU8(verb, oResult);
  // lastAccess is filled only on success and may be null. Any other result goes through authRc,
  // which cannot give 0 for it.
  if (result == 1) {
    if (lastAccess) memcpy(lastAccess, verb + oLast, sizeof *lastAccess);
    return RC_OK;
  }
  TRACE(TR_VERBINFO, "cuGetAuthResult: Authorization failed. Result code: %d\n", static_cast<int>(result));
  return authRc(result, false);
}

// The two verdicts come back through nodeResult and userResult, while the return value reports the
// exchange itself. Both date pointers must be valid, unlike the one of cuGetAuthResult.
int cuGetAuthResultEx(Sess_o* sess, int* nodeResult, int* userResult, nfDate* nodeLastAccess,
                      nfDate* userLastAccess, unsigned char* sessKey, unsigned* keyLen) {
  static const unsigned oNodeLast = cuFieldOff(VB_AuthResultEx, "lastAccessNode");
  static const unsigned oUserLast = cuFieldOff(VB_AuthResultEx, "lastAccessUserid");
  static const unsigned oNodeRc = cuFieldOff(VB_AuthResultEx, "resultCodeNode");
  static const unsigned oUserRc = cuFieldOff(VB_AuthResultEx, "resultCodeUserid");
  static const unsigned oKey = cuFieldOff(VB_AuthResultEx, "remoteClientSessKey");
  static const unsigned oLast = cuFieldOff(VB_AuthResult, "lastAccess");
  *nodeResult = 0;
  *userResult = 0;
  unsigned char* verb;
  unsigned code;
  int rc = recvVerb(sess, kMsgAuthRecvFailed, &verb, &code);
  if (rc != RC_OK) return rc;
  // A server with authentication off may answer with the simple verb. Its one date serves both
  // node and user, both results stay 0, and sessKey and keyLen are not written.
  if (code == VB_AuthResult && sess->sessGetUint8(sess, SESS_SRV_AUTHENTICATION) == 0) {
    memcpy(nodeLastAccess, verb + oLast, sizeof *nodeLastAccess);
    memcpy(userLastAccess, verb + oLast, sizeof *userLastAccess);
    return RC_OK;
  }
  if (code != VB_AuthResultEx) {
    traceOutOfSeq(kMsgAuthOutOfSeq, code, verb);
    return RC_SESSION_FAILURE;
  }
  unsigned char* key = nullptr;
  unsigned short n = 0;
  // The key field is looked at only when the caller wants it, and its buffer must hold
  // CU_SESS_KEY_MAX bytes. The check comes before the outputs below are written.
  if (sessKey != nullptr && (cuGetField(verb, oKey, &key, &n) != RC_OK || n > CU_SESS_KEY_MAX)) {
    TRACE(TR_VERBINFO, "cuGetAuthResultEx: Invalid field(s) in a verb\n");
    return RC_SESSION_FAILURE;
  }
  memcpy(nodeLastAccess, verb + oNodeLast, sizeof *nodeLastAccess);
  memcpy(userLastAccess, verb + oUserLast, sizeof *userLastAccess);
  *nodeResult = authRc(cuGetU8(verb, oNodeRc), false);
  *userResult = authRc(cuGetU8(verb, oUserRc), true);
  // The key is copied whatever the two results are, so the caller has to look at them before using
  // it.
  if (sessKey != nullptr) {
    memcpy(sessKey, key, n);
    if (keyLen) *keyLen = n;
  }
  // Fails only when both sides have the general failure code. Node result 3 with user result 5
  // gives 52 and CU_RC_AUTH_FAILED, yet the function returns RC_OK, so a caller must check both
  // results after a 0.
  if (*nodeResult == CU_RC_AUTH_FAILED && *userResult == CU_RC_AUTH_FAILED) {
    TRACE(TR_VERBINFO, "cuGetAuthResultEx: Authorization failed. Result code: %d\n",
          static_cast<int>(cuGetU8(verb, oNodeRc)));
    return CU_RC_AUTH_FAILED;
  }
  return RC_OK;
}

// ---- Ping and time ----

int cuPing(Sess_o* sess) {
  CuBuild b;
  // The extra argument replaces the usual code for a missing send buffer, so a caller of cuPing
  // sees CU_RC_NO_BUFFER.
  int rc = cuBuildStart(sess, VB_Ping, b, CU_RC_NO_BUFFER);
  if (rc != RC_OK) return rc;
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK) return rc;
  unsigned char* verb;
  unsigned code;
  rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) return rc;
  // The server answers with the same verb code. The call blocks until then, so no other answer may
  // be outstanding on the session.
  if (code != VB_Ping) {
    traceOutOfSeq(kMsgPingOutOfSeq, code, verb);
    return RC_SESSION_FAILURE;
  }
  return RC_OK;
}

// Sends the question and waits for the answer in one call. Either output may be null when the
// caller does not need that date.
int cuGetServerTime(Sess_o* sess, nfDate* serverDate, nfDate* gmtDate) {
  static const unsigned oServer = cuFieldOff(VB_TimeQryResp, "serverDate");
  static const unsigned oGmt = cuFieldOff(VB_TimeQryResp, "gmtDate");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_TimeQry, b);
  if (rc == RC_OK) rc = cuBuildSend(sess, b);
  if (rc != RC_OK) return rc;
  unsigned char* verb;
  unsigned code;
  rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) return rc;
  if (code != VB_TimeQryResp) return RC_SESSION_FAILURE;
  if (serverDate) memcpy(serverDate, verb + oServer, sizeof *serverDate);
  if (gmtDate) memcpy(gmtDate, verb + oGmt, sizeof *gmtDate);
  if (TR_VERBINFO) {
    // Read from the verb again rather than from the outputs, which may be null.
    nfDate s, g;
    memcpy(&s, verb + oServer, sizeof s);
    memcpy(&g, verb + oGmt, sizeof g);
    char sd[DATETIME_TEXT_SIZE], st[DATETIME_TEXT_SIZE], gd[DATETIME_TEXT_SIZE], gt[DATETIME_TEXT_SIZE];
    dateFmt(&s, sd, st);
    dateFmt(&g, gd, gt);
    TRACE(TR_VERBINFO, "cuTimeQryResp:\nserverDate: %s %s\n gmtDate %s %s\n", sd, st, gd, gt);
  }
  return RC_OK;
}

// ---- The in-process LAN-free proxy ----

void cuFillLanFreeOptions(Sess_o* sess, lanFreeOptions* lf) {
  // The record is later sent as one block of bytes, so the unused ends of its texts must not carry
  // old stack contents. Zeros also fill up a short icssName: 5 characters leave 3 zero bytes of
  // the 8.
  memset(lf, 0, sizeof *lf);
  lf->pswdNeedsAgent = sess->sessGetBool(sess, SESS_PSWD_NEEDS_AGENT) ? 1 : 0;
  // The server name, node name and password file name travel as handles from cuHandleRegister.
  // Without password file information the last one is CU_HANDLE_NONE.
  lf->serverNameHandle = cuHandleRegister(sess->sessGetString(sess, SESS_SERVER_NAME));
  lf->nodeNameHandle = cuHandleRegister(sess->sessGetString(sess, SESS_NODE_NAME));
  pswdFileInfo* pfi = sess->sessGetpswdFIp(sess);
  lf->pswdFileHandle = pfi != nullptr ? cuHandleRegister(pfi->fileName) : CU_HANDLE_NONE;
  lf->clientType = static_cast<unsigned>(sess->sessGetClientType(sess));
  clientOptions* o = sess->sessGetOptions(sess);
  // Without options the rest of the record stays zero, and the handles and client type above are
  // still valid.
  if (o == nullptr) return;
  // The texts are cut to the size of their fields, always with a terminator.
  copyText(lf->passwordDir, sizeof lf->passwordDir, o->opt.PASSWORDDIR);
  copyText(lf->installDir, sizeof lf->installDir, o->ctl.dsDir);
  copyText(lf->serverName, sizeof lf->serverName, o->opt.SERVERNAME);
  copyText(lf->language, sizeof lf->language, o->opt.LANGUAGE);
  copyText(lf->errorLogName, sizeof lf->errorLogName, o->opt.ERRORLOGNAME);
  lf->tcpPort = static_cast<unsigned>(o->opt.TCPPORT);
  lf->tcpClientPort = static_cast<unsigned>(o->opt.TCPCLIENTPORT);
  lf->tcpWindowSize = static_cast<unsigned>(o->opt.TCPWINDOWSIZE);
  lf->tcpDebug = static_cast<unsigned>(o->opt.TCPDEBUG);
  lf->tcpNoDelay = static_cast<unsigned>(o->opt.TCPNODELAY);
  lf->tcpBuffSize = static_cast<unsigned>(o->opt.TCPBUFFSIZE);
  // At most 8 bytes, not terminated when the name takes all of them.
  memcpy(lf->icssName, o->opt.ICSSNAME, strnlen(o->opt.ICSSNAME, sizeof lf->icssName));
  copyText(lf->tcpServerAddress, sizeof lf->tcpServerAddress, o->opt.TCPSERVERADDRESS);
  copyText(lf->tcpClientAddress, sizeof lf->tcpClientAddress, o->opt.TCPCLIENTADDRESS);
  lf->commMethod = static_cast<unsigned>(o->opt.COMMMETHOD);
  lf->enableLanFree = static_cast<unsigned>(o->opt.ENABLELANFREE);
  lf->lanFreeCommMethod = static_cast<unsigned>(o->opt.LANFREECOMMMETHOD);
  lf->lanFreeTcpPort = static_cast<unsigned>(o->opt.LANFREETCPPORT);
  copyText(lf->lanFreeTcpServerAddress, sizeof lf->lanFreeTcpServerAddress,
           o->opt.LANFREETCPSERVERADDRESS);
  lf->lanFreeShmPort = static_cast<unsigned>(o->opt.LANFREESHMPORT);
}

// Gathers the options into a record on the stack, sends it with the session's password and clears
// the record after the send, whether that worked or not.
int sendClientInfo(Sess_o* sess) {
  lanFreeOptions lf;
  cuFillLanFreeOptions(sess, &lf);
  int rc = cuSendGetClientInfoResp(sess, sess->sessGetPasswordAddr(sess), &lf);
  memset(&lf, 0, sizeof lf);
  return rc;
}

// The destination is tested before a buffer is taken, so on a refusal the password is not written
// anywhere.
int cuSendGetClientInfoResp(Sess_o* sess, char* verifier, lanFreeOptions* opts) {
  static const unsigned oVersion = cuFieldOff(VB_GetClientInfoResp, "version");
  static const unsigned oVerifier = cuFieldOff(VB_GetClientInfoResp, "verifier");
  static const unsigned oRecord = cuFieldOff(VB_GetClientInfoResp, "lanFreeOptionsStruct");
  // The verifier is the password in clear: it goes only to the proxy in this
  // process, never over a connection.
  if (sess->sessGetUint8(sess, SESS_DESTINATION) != kDestinationLanFree) {
    TRACE(TR_VERBINFO, "cuSendGetClientInfoResp: refused on a session not to the LAN-free proxy\n");
    return RC_SESSION_FAILURE;
  }
  CuBuild b;
  int rc = cuBuildStart(sess, VB_GetClientInfoResp, b);
  if (rc != RC_OK) return rc;
  cuPutU8(b, oVersion, kGetClientInfoRespVersion);
  rc = cuPutText(b, sess, oVerifier, kKindName, ENCODE_NONE, verifier ? verifier : const_cast<char*>(""));
  if (rc == RC_OK) {
    cuPutBin(b, oRecord, opts, sizeof *opts);
    // Finished and sent in two steps instead of through cuBuildSend, because the total length is
    // needed for the wipe that follows.
    const unsigned total = cuBuildFinish(b);
    rc = sess->sessSendVerb(sess, b.verb);
    // A lent buffer belongs to the receiving end once sent: the proxy reads
    // it there and gives it back. Any other send has copied it out.
    if (!sess->sessGetBool(sess, SESS_BUFFER_LENDING)) memset(b.verb, 0, total);
  } else {
    // Nothing was sent, so the buffer is still ours. varOff + varLen covers the fixed part and
    // whatever had already been added to the variable area.
    memset(b.verb, 0, b.varOff + b.varLen);
  }
  if (rc != RC_OK)
    TRACE(TR_VERBINFO, "cuSendGetClientInfoResp: Received rc: %d trying to send GetClientInfoResp verb\n", rc);
  else
    TRACE(TR_VERBINFO, "cuSendGetClientInfoResp: Sent a GetClientInfoResp verb\n");
  return rc;
}

// Only sends the question; cuGetStatsRespVerb must follow to read the counters.
int cuGetStats(Sess_o* sess) {
  static const unsigned oVersion = cuFieldOff(VB_GetStats, "version");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_GetStats, b);
  if (rc != RC_OK) return rc;
  cuPutU8(b, oVersion, kGetStatsVersion);
  return cuBuildSend(sess, b);
}

int cuGetStatsRespVerb(Sess_o* sess, unsigned long long* bytesSent, unsigned long long* bytesRecv,
                       unsigned long long* dataBytesSent, unsigned long long* dataBytesRecv) {
  static const unsigned oFirst = cuFieldOff(VB_GetStatsResp, "VsAgntBytesSentHi");
  unsigned char* verb;
  unsigned code;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) return rc;
  if (code != VB_GetStatsResp) return RC_SESSION_FAILURE;
  // Four counters, each a high then a low 32-bit field.
  unsigned long long* out[4] = {bytesSent, bytesRecv, dataBytesSent, dataBytesRecv};
  // Counter i has its high half at oFirst + 8 * i and its low half 4 bytes on, so the third is
  // read at oFirst + 16 and oFirst + 20. The halves are widened before the shift: high 1 and low 5
  // give 4294967301. A null output is skipped.
  for (unsigned i = 0; i < 4; ++i) {
    unsigned long long hi = cuGetU32(verb, oFirst + 8 * i), lo = cuGetU32(verb, oFirst + 8 * i + 4);
    if (out[i]) *out[i] = hi << 32 | lo;
  }
  return RC_OK;
}

// The class number comes before the copy group number in the arguments, the reverse of the order
// in which the fields are filled below. No answer is read here.
int cuSendVsTxnMcSetting(Sess_o* sess, unsigned mcNum, unsigned cgNum, int isArchive) {
  static const unsigned oCopyGroup = cuFieldOff(VB_VsTxnMcSetting, "copyGroup");
  static const unsigned oMgmtClass = cuFieldOff(VB_VsTxnMcSetting, "mgmtClass");
  static const unsigned oTxnType = cuFieldOff(VB_VsTxnMcSetting, "txnType");
  CuBuild b;
  int rc = cuBuildStart(sess, VB_VsTxnMcSetting, b, CU_RC_NO_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU32(b, oCopyGroup, cgNum);
  cuPutU32(b, oMgmtClass, mcNum);
  // Any value of isArchive other than 0 is sent as 1.
  cuPutU8(b, oTxnType, isArchive ? 1 : 0);
  TRACE(TR_VERBINFO, "Sending VsTxnMcSetting verb: mcNum = %d, cgNum = %d isArchiveTxn = %s\n",
        static_cast<int>(mcNum), static_cast<int>(cgNum), isArchive ? "bTrue" : "bFalse");
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK) TRLOG(TR_VERBINFO, "Error sending VsTxnMcSetting verb: rc = %d\n", rc);
  return rc;
}

// Waits for the verb and looks at its code only; none of its fields are read.
int cuGetNewClientSession(Sess_o* sess) {
  unsigned char* verb;
  unsigned code;
  int rc = cuRecvVerb(sess, &verb, &code);
  if (rc != RC_OK) return rc;
  return code == VB_NewClientSession ? RC_OK : RC_SESSION_FAILURE;
}

// ---- Schedule ping ----

int cuProcessSchedPing(Sess_o* sess, CSSchedPingVerb* verb) {
  static const unsigned oNode = cuFieldOff(VB_CSSchedPing, "nodeName");
  // The verb was received by the caller. A null verb, a bad field and a ping for another node all
  // give the same code, so the caller can tell them apart only by the trace.
  if (verb == nullptr) return CU_RC_SCHED_PING;
  unsigned short n;
  if (fieldLen(verb, oNode, &n) != RC_OK || n > CU_SERVER_NAME_MAX) {
    TRACE(TR_VERBINFO, "cuProcessSchedPing: Invalid field(s) in a verb\n");
    return CU_RC_SCHED_PING;
  }
  char name[CU_SERVER_NAME_MAX + 1];
  int rc = cuGetText(sess, verb, oNode, kKindName, name, sizeof name);
  if (rc != RC_OK) return rc;
  // A session that has switched to another node is addressed by that node's name, not by its own.
  const char* want = sess->sessGetBool(sess, SESS_ASNODE_SWITCH) ? sess->sessGetString(sess, SESS_ASNODE_NAME)
                                                                 : sess->sessGetString(sess, SESS_NODE_NAME);
  // The names must match exactly, upper and lower case included. A session without a name matches
  // no ping.
  if (want == nullptr || strcmp(name, want) != 0) {
    TRACE(TR_SCHED, "cuProcessSchedPing(): The node name doesn't match\n");
    return CU_RC_SCHED_PING;
  }
  return RC_OK;
}
