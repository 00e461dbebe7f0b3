// The server's client option set: the query, the item walk and the rules by
// which a server value reaches the options object.
#include "common/opt/optset.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/opt/optfile.h"
#include "common/opt/optiontable.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pspswd.h"
#include "common/ut/errlog.h"
#include "common/ut/pswdf.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

clientOptions* noOptions(Sess_o*) { return nullptr; }
unsigned char noUint8(Sess_o*, unsigned char) { return 0; }
char* noString(Sess_o*, unsigned char) { return nullptr; }
void noSetString(Sess_o*, unsigned char, const char*) {}
int noOptQry(Sess_o*) { return RC_SESSION_FAILURE; }
int noOptQryResp(Sess_o*, char**, unsigned short*) { return RC_SESSION_FAILURE; }
void noConversion(int, unsigned char*, unsigned) {}

const optSetSessionCalls_t kNoSession = {
    .sessGetOptions = noOptions,
    .sessGetUint8 = noUint8,
    .sessGetString = noString,
    .sessSetString = noSetString,
    .cuOptQry = noOptQry,
    .cuGetOptQryResp = noOptQryResp,
    .Cvt2ClientCS = noConversion,
};
optSetSessionCalls_t sessCalls = kNoSession;

const char kMask[] = "********";

// The value as traces and logs may show it.
const char* shown(unsigned short id, const char* value) {
  return optIsSecretOption(id) ? kMask : value;
}

// The statement ids an INCLEXCL item may carry (every include/exclude
// statement but EXCLUDE.SYSTEMSERVICE).
bool isStatementId(unsigned short id) {
  return (id >= 187 && id <= 194) || id == 223 || id == 224 || id == 226 || id == 455 ||
         (id >= 460 && id <= 464) || id == 469 || id == 470 || id == 497 || id == 498 ||
         (id >= 501 && id <= 508) || id == 608 || id == 609;
}

bool isSchedCmd(unsigned short id) {
  return id == OPT_POSTNSCHEDULECMD || id == OPT_POSTSCHEDULECMD || id == OPT_PRENSCHEDULECMD ||
         id == OPT_PRESCHEDULECMD;
}

const char* encryptKeyName(unsigned value) {
  switch (value) {
    case 0: return "PROMPT";
    case 1: return "SAVE";
    case 2: return "GENERATE";
    default: return "NONE";
  }
}

constexpr unsigned kEncryptKeyGenerate = 2;
constexpr unsigned kGeneratedPswdMax = 59;
constexpr unsigned kEncryptPswdBuf = 65;

template <typename... Args>
void logMsg(int msgNum, Args... args) {
  char* msg = nullptr;
  nlLogsprintf(msg, msgNum, args...);
  if (msg) dsFree(msg);
}

// Applies the items of one response buffer. A length below the header or
// past the buffer ends the walk with 136: trusting it would loop for ever or
// read beyond the buffer.
int applyBuffer(clientOptions* o, char* buf, unsigned length, unsigned char codePage) {
  char work[OSET_VALUE_MAX];
  unsigned at = 0;
  while (at < length) {
    unsigned left = length - at;
    unsigned short itemLen = 0, id = 0;
    unsigned char force = 0;
    char* value = nullptr;
    if (left >= OSET_HDR) GetItemFields(buf + at, &id, &itemLen, &force, &value);
    if (left < OSET_HDR || itemLen < OSET_HDR || itemLen > left) {
      TRACE(TR_CONFIG, "optSendQuery: item length %u does not fit the %u bytes left\n",
            static_cast<unsigned>(itemLen), left);
      return RC_SESSION_FAILURE;
    }
    at += itemLen;
    unsigned n = itemLen - OSET_HDR;
    if (n >= sizeof work) {
      TRACE(TR_CONFIG, "optSendQuery: item(%d) value of %u bytes skipped\n", id, n);
      continue;
    }
    memcpy(work, value, n);
    work[n] = '\0';
    sessCalls.Cvt2ClientCS(codePage, reinterpret_cast<unsigned char*>(work), n);
    unsigned short applyId = ConvertInclExcl(id, work);
    if (applyId == 0) continue;
    TRACE(TR_CONFIG, "calling optApplyServerOption(): item(%d) string(%s) force(%d)\n", applyId,
          shown(applyId, work), force);
    int rc = o->optApplyServerOption(applyId, work, force);
    TRACE(TR_CONFIG, "apply server option: rc(%d) item(%d) string(%s) force(%d)\n", rc, applyId,
          shown(applyId, work), force);
  }
  return RC_OK;
}

// A generated encryption key password when ENCRYPTKEY is GENERATE and the
// session has none yet.
void generateEncryptPassword(clientOptions* o, Sess_o* session) {
  if (o->opt.ENCRYPTKEY != kEncryptKeyGenerate || !psEncryptionSupported()) return;
  const char* current = sessCalls.sessGetString(session, OSET_SESS_ENCRYPT_PSWD);
  if (current && *current) return;
  char generated[128] = {};
  if (pswdFGeneratePswd(generated) == RC_OK) {
    char pswd[kEncryptPswdBuf] = {};
    strncpy(pswd, generated, kGeneratedPswdMax);
    sessCalls.sessSetString(session, OSET_SESS_ENCRYPT_PSWD, pswd);
    memset(pswd, 0, sizeof pswd);
  }
  memset(generated, 0, sizeof generated);
}

}  // namespace

void optSetSessionCalls(const optSetSessionCalls_t* calls) {
  sessCalls = calls ? *calls : kNoSession;
}

bool optIsSecretOption(unsigned short id) { return id == OPT_PASSWORD || id == OPT_ICATPASSWORD; }

void GetItemFields(char* item, unsigned short* id, unsigned short* length, unsigned char* force,
                   char** value) {
  const unsigned char* p = reinterpret_cast<unsigned char*>(item);
  if (length) *length = GetTwo(p + OSET_OFF_LEN);
  if (id) *id = GetTwo(p + OSET_OFF_ID);
  if (force) *force = p[OSET_OFF_FORCE];
  if (value) *value = item + OSET_HDR;
}

unsigned short ConvertInclExcl(unsigned short id, char* text) {
  if (id != OPT_INCLEXCL || !text) return id;
  TRACE(TR_CONFIG, "enter ConvertInclExcl: %s\n", text);
  const char* p = text;
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  std::string word;
  while (*p && !isspace(static_cast<unsigned char>(*p)) && word.size() < OPT_KEYWORD_MAX)
    word += static_cast<char>(toupper(static_cast<unsigned char>(*p++)));
  unsigned short stmt = word.empty() ? OPT_ZZZLASTENTRY : optGetOptionId(word.c_str());
  if (!isStatementId(stmt)) {
    TRACE(TR_CONFIG, "Illegal syntax found in INCLEXCL option: %s\n", text);
    return 0;
  }
  while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;  // a word longer than taken
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  memmove(text, p, strlen(p) + 1);
  return stmt;
}

int optSendQuery(Sess_o* session) {
  TRACE(TR_CONFIG, "Enter function: optSenQuery\n");
  clientOptions* o = sessCalls.sessGetOptions(session);
  if (!o) return RC_INVALID_PARM;
  int rc = sessCalls.cuOptQry(session);
  if (rc != RC_OK) return rc;
  unsigned char codePage = sessCalls.sessGetUint8(session, OSET_SESS_CODE_PAGE);
  char* buf = nullptr;
  unsigned short length = 0;
  int walkRc = RC_OK;
  while ((rc = sessCalls.cuGetOptQryResp(session, &buf, &length)) == RC_CONTINUE) {
    if (!buf) continue;
    int w = applyBuffer(o, buf, length, codePage);
    if (w != RC_OK) walkRc = w;
  }
  generateEncryptPassword(o, session);
  return walkRc != RC_OK ? walkRc : rc;
}

int clientOptions::optApplyServerOption(unsigned short id, char* value, int force) {
  if (!value) return RC_INVALID_PARM;
  if (optIESetOriginHook) optIESetOriginHook(inclExcl, OPT_IE_ORIGIN_SERVER);
  unsigned char source = force ? OPT_FROM_SERVER_FORCED : OPT_FROM_SERVER;
  int apply = 1;

  const optSharedOptionTableEntry_t* kw = optSTGetEntry(shTab, id);
  if (!kw) return RC_OPT_INVALID;
  if (kw->notFromServer) {
    logMsg(OSET_MSG_IGNORED, kw->keyword);
    return RC_OK;
  }
  bool always = optAlwaysForceOpt(id) != 0;

  if (isSchedCmd(id)) {
    if (opt.SRVPREPOSTSCHEDDISABLED) {
      apply = 0;
      source = OPT_FROM_SERVER;
    } else if (!*value || isspace(static_cast<unsigned char>(*value))) {
      bool post = id == OPT_POSTNSCHEDULECMD || id == OPT_POSTSCHEDULECMD;
      (post ? ctl.emptyPostCmd : ctl.emptyPreCmd) = 1;
    }
  }
  if (!kw->administered && !always) {
    TRACE(TR_CONFIG, "Not accepting <%s %s> from server\n", kw->keyword, shown(id, value));
    return RC_OPT_NOT_FROM_SERVER;
  }
  if ((id == OPT_INCLUDE_ENCRYPTION || id == OPT_EXCLUDE_ENCRYPTION) &&
      opt.SRVOPTSETENCRYPTIONDISABLED) {
    logMsg(OSET_MSG_ENCRYPT_DISABLED, kw->keyword, value);
    TRACE(TR_CONFIG, "Disable <%s %s> from server due to SRVOPTSETENCRYPTIONDISABLED\n",
          kw->keyword, value);
    return RC_OPT_NOT_FROM_SERVER;
  }
  if (!force && !always && sourceFlags &&
      (sourceFlags[id] & (OPT_FROM_FILE | OPT_FROM_APPL | OPT_FROM_EDITOR)))
    return RC_OPT_CLIENT_VALUE_KEPT;

  TRACE(TR_CONFIG, "validating server option(%s) value(%s)\n", kw->keyword, shown(id, value));
  std::string text = std::string(kw->keyword) + " " + value;
  bool guardKey = opt.SRVOPTSETENCRYPTIONDISABLED && id == OPT_ENCRYPTKEY;
  unsigned savedKey = opt.ENCRYPTKEY;

  const optionEntry* row = optGetOptEntry(id);
  if (!row) {
    logMsg(OSET_MSG_MISMATCH, trSrcFile, __LINE__, "Mismatch between options arrays");
    return RC_OPT_INVALID;
  }
  if (row->clientTypes != OPT_CLIENT_ALL && !(row->clientTypes & clientBit)) return RC_OK;

  int rc = optValidateAnyOptionStr(&text[0], apply, source);
  if (rc != RC_OK) {
    std::string logged = std::string(kw->keyword) + " " + shown(id, value);
    logMsg(OSET_MSG_INVALID, logged.c_str());
    switch (rc) {
      case RC_PATTERN_DIR_NO_SEP_AFTER: logMsg(OSET_MSG_DIR_NO_SEP_AFTER); break;
      case RC_PATTERN_DIR_NO_SEP_BEFORE: logMsg(OSET_MSG_DIR_NO_SEP_BEFORE); break;
      case RC_OPT_PATTERN_TOO_LONG: logMsg(OSET_MSG_PATTERN_TOO_LONG); break;
      case RC_OPT_PATTERN_UNFINISHED: logMsg(OSET_MSG_PATTERN_UNFINISHED); break;
      default: break;
    }
  }
  if (optIsSecretOption(id)) {
    std::fill(text.begin(), text.end(), '\0');
  }
  if (guardKey && opt.ENCRYPTKEY == kEncryptKeyGenerate) {
    logMsg(OSET_MSG_ENCRYPT_DISABLED, kw->keyword, value);
    TRACE(TR_CONFIG, "Disable <%s %s> from server due to SRVOPTSETENCRYPTIONDISABLED\n",
          kw->keyword, value);
    opt.ENCRYPTKEY = savedKey;
    TRACE(TR_CONFIG, "Reset ENCRYPTKEY to its original value %d <%s>\n", static_cast<int>(savedKey),
          encryptKeyName(savedKey));
    return RC_OPT_NOT_FROM_SERVER;
  }
  return rc;
}
