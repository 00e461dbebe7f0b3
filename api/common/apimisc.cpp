// Password, log, trace and session information calls.
#include "api/common/apimisc.h"

#include <cstdio>
#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apisess.h"
#include "api/common/apisetup.h"
#include "api/common/apistruct.h"
#include "common/com/session.h"
#include "common/cu/cuevent.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/string/dstringutils.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/pspswd.h"
#include "common/ut/dspswd.h"
#include "common/ut/pswdf.h"
#include "common/ut/trobject.h"

static const char trSrcFile[] = "apimisc.cpp";

namespace {

constexpr size_t kLogMessageMax = 1014;
constexpr int kMsgFreeText = 14990;
constexpr int kMsgSeverity[6] = {14991, 14992, 14993, 14994, 14995, 14996};
constexpr unsigned char kDestLocal = 5, kDestServer = 9, kDestBoth = 13;
constexpr unsigned kFuncMapStructuredEvents = 10;
constexpr unsigned kFuncMapSeverity4 = 18, kFuncMapSeverity5 = 19;
constexpr unsigned kFuncMapRetention = 31;
constexpr char kClassicMsgId[] = "QBE4991";
constexpr uint8_t kTraceStart = 1, kTraceStop = 2, kTraceFlags = 3;

bool given(const char* s) { return s != nullptr && s[0] != '\0'; }

template <size_t N>
void copyText(char (&dst)[N], const char* src) {
  snprintf(dst, N, "%s", src != nullptr ? src : "");
}

// A password copy on the stack that is wiped on every way out.
struct PasswordCopy {
  char text[API_PASSWORD_MAX + 1];
  explicit PasswordCopy(const char* p) { snprintf(text, sizeof text, "%s", p); }
  ~PasswordCopy() { explicit_bzero(text, sizeof text); }
  PasswordCopy(const PasswordCopy&) = delete;
  PasswordCopy& operator=(const PasswordCopy&) = delete;
};

int checkPasswords(const char* oldPW, const char* newPW) {
  if (!given(oldPW)) return RC_API_OLD_PASSWORD_EMPTY;
  if (!given(newPW)) return RC_API_NEW_PASSWORD_EMPTY;
  if (strlen(oldPW) > API_PASSWORD_MAX || strlen(newPW) > API_PASSWORD_MAX)
    return RC_API_PASSWORD_TOO_LONG;
  return 0;
}

int traceLine(uint32_t handle, const char* text, bool always) {
  if (handle != 0) {
    S_DSANCHOR* a = nullptr;
    int rc = anFindAnchor(handle, &a);
    if (rc != 0) return rc;
  } else if (!globalSetup) {
    return RC_API_BAD_CALL_SEQUENCE;
  }
  if (given(text) && (always || TR_APPL)) trSeamPrintf(trSrcFile, __LINE__, "%s\n", text);
  return 0;
}

// One read or write of the server password record of node and server in
// the stored-password file of the set-up's PASSWORDDIR (the default
// directory before set-up), through a context of its own that holds the
// caller's key; the key copy is wiped with the context. 1 when done.
template <typename Op>
int withPasswordFile(const unsigned char* key, Op op) {
  char path[OPT_PATH_LEN];
  const char* dir = optionsP != nullptr ? optionsP->opt.PASSWORDDIR : nullptr;
  if (psSetPswdFileOption(path, sizeof path, dir, nullptr) != 0) return 0;
  const int pool = rvqpCreate(1, trSrcFile, __LINE__);
  if (pool < 0) return 0;
  int rc = RC_NO_MEMORY;
  pswdFileInfo* fi = pswdFIconstructor(nullptr, pool, path, nullptr, key, 0, 0, 0, 0, 1);
  if (fi != nullptr) {
    pkMutexNestedGuard hold(pswdFGetMutex());
    rc = op(fi, path);
    explicit_bzero(fi->currentKey, sizeof fi->currentKey);
  }
  rvqpDestroy(pool, trSrcFile, __LINE__);
  return rc == 0 ? 1 : 0;
}

}  // namespace

int ApiLogEvent(uint32_t handle, kvrLogExIn_t* in, kvrLogExOut_t* out) {
  (void)out;
  if (in == nullptr) return RC_INVALID_PARM;
  const char* message = in->message != nullptr ? in->message : "";
  if (strlen(message) > kLogMessageMax) return RC_API_STRING_TOO_LONG;
  TRACE(TR_API, "rvqHandle=%d logFlags  = %#8.8x severity >%d< appmsgID >%.8s< message: >%.*s<\n",
        static_cast<int>(handle), in->logType, in->severity, in->appMsgID, 64, message);
  if (handle == 0) {
    if (in->logType != 1) return RC_API_INVALID_HANDLE;
    if (!globalSetup) return RC_API_BAD_CALL_SEQUENCE;
    return cuLogEvent(kDestLocal, nullptr, kMsgFreeText, message);
  }
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_LOG_EVENT);
  if (rc != 0) return rc;
  Sess_o* sess = a->data->session;
  rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  const unsigned char dest =
      in->logType == 0 ? kDestServer : in->logType == 1 ? kDestLocal : kDestBoth;
  const unsigned sev = in->severity <= 5 ? in->severity : 0;
  if (sev == 4 && !sess->sessTestFuncMap(sess, kFuncMapSeverity4)) return 0;
  if (sev == 5 && !sess->sessTestFuncMap(sess, kFuncMapSeverity5)) return 0;
  char id[9];
  copyText(id, "");
  memcpy(id, in->appMsgID, sizeof in->appMsgID);
  id[8] = '\0';
  char appName[17], osPlatform[17], appVersion[17];
  memcpy(appName, in->appName, 16);
  memcpy(osPlatform, in->osPlatform, 16);
  memcpy(appVersion, in->appVersion, 16);
  appName[16] = osPlatform[16] = appVersion[16] = '\0';
  const bool v2 = in->stVersion >= 2;
  if (!sess->sessTestFuncMap(sess, kFuncMapStructuredEvents)) {
    char text[kLogMessageMax + 128];
    if (sev == 4 && v2)
      snprintf(text, sizeof text, "%s %s %s", appName, osPlatform, appVersion);
    else
      snprintf(text, sizeof text, "%s %s %s", a->data->applType, id, message);
    rc = cuLogEvent(dest, sess, kMsgFreeText, text);
  } else if (sev <= 3) {
    rc = cuLogEvent(dest, sess, kMsgSeverity[sev], a->data->applType, id, message);
  } else {
    if (!v2) return RC_API_BAD_VERSION;
    rc = cuLogEvent(dest, sess, kMsgSeverity[sev], appName, osPlatform, appVersion);
  }
  if (rc != 0) return rc;
  sess->sessFlushEvent(sess);
  return anFinishStateMachine(a);
}

extern "C" {

static kvrRC kvrChangePWWork(uint32_t handle, char* oldPW, char* newPW) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc == 0) rc = anRunStateMachine(a, AN_EV_CHANGE_PW);
  if (rc == 0) rc = checkPasswords(oldPW, newPW);
  if (rc != 0) return static_cast<kvrRC>(rc);
  // A node named by the caller or the options, not taken by default, needs
  // the authority to change its password.
  if (!psGetpswdA() && a->data->options->ctl.nodeNameSet) return RC_API_NO_PSWD_AUTHORITY;
  Sess_o* sess = a->data->session;
  {
    PasswordCopy o(oldPW), n(newPW);
    rc = NewPassword(sess, o.text, n.text);
  }
  if (rc != 0) return static_cast<kvrRC>(rc);
  // A start stopped at an expired password has no file-space table yet.
  if (a->data->fsTable == nullptr) {
    rc = GetMyFSTable(a->data);
    if (rc != 0) return static_cast<kvrRC>(rc);
  }
  policyObject_t* pol = sess->sessGetPolicy(sess);
  if (pol != nullptr) {
    rc = pol->psqSendQuery(pol, sess, sess->sessGetString(sess, SESS_FROM_NODE));
    if (rc != 0) return static_cast<kvrRC>(rc);
  }
  return static_cast<kvrRC>(anFinishStateMachine(a));
}

static kvrRC rvqChangePWWork(uint32_t handle, char* oldPW, char* newPW) {
  int rc = checkPasswords(oldPW, newPW);
  if (rc != 0) return static_cast<kvrRC>(rc);
  PasswordCopy o(oldPW), n(newPW);
  return kvrChangePW(handle, o.text, n.text);
}

static int rvqGetPasswordWork(char* node, char* server, unsigned char key[16], char* out) {
  if (out == nullptr) return 0;
  memset(out, 0, PSWD_PSWD_OUT_SIZE);
  if (key == nullptr) return 0;
  char pswd[PSWD_PSWD_OUT_SIZE] = {};
  const int done = withPasswordFile(key, [&](pswdFileInfo* fi, const char* path) {
    return dsGetPassword(fi, PSWD_TYPE_SERVER, path, nullptr, pswd, node, server, 0);
  });
  if (done) memcpy(out, pswd, strlen(pswd) + 1);
  explicit_bzero(pswd, sizeof pswd);
  return done;
}

static int rvqSetPasswordWork(char* node, char* server, unsigned char key[16], char* password) {
  if (key == nullptr || !given(password) || strlen(password) > API_PASSWORD_MAX) return 0;
  return withPasswordFile(key, [&](pswdFileInfo* fi, const char* path) {
    return dsSetPassword(fi, PSWD_TYPE_SERVER, path, nullptr, password, node, server);
  });
}

static kvrRC kvrLogEventExWork(uint32_t handle, kvrLogExIn_t* in, kvrLogExOut_t* out) {
  return static_cast<kvrRC>(ApiLogEvent(handle, in, out));
}

static kvrRC rvqLogEventExWork(uint32_t handle, rvqLogEventExIn_t* in) {
  if (in == nullptr) return RC_INVALID_PARM;
  if (in->message != nullptr && strlen(in->message) > kLogMessageMax)
    return RC_API_STRING_TOO_LONG;
  kvrLogExIn_t k;
  memset(&k, 0, sizeof k);
  k.stVersion = kvrLogExInVersion;
  k.severity = in->severity;
  memcpy(k.appMsgID, in->appMsgID, sizeof k.appMsgID);
  k.logType = in->logType;
  k.message = in->message;
  if (in->stVersion >= 2 && (in->severity == 4 || in->severity == 5)) {
    memcpy(k.appName, in->appName, sizeof k.appName);
    memcpy(k.osPlatform, in->osPlatform, sizeof k.osPlatform);
    memcpy(k.appVersion, in->appVersion, sizeof k.appVersion);
  }
  kvrLogExOut_t out{};
  out.stVersion = 1;
  return static_cast<kvrRC>(ApiLogEvent(handle, &k, &out));
}

static kvrRC rvqLogEventWork(uint32_t handle, rvqLogEventIn_t* in) {
  if (in == nullptr) return RC_INVALID_PARM;
  if (in->message != nullptr && strlen(in->message) > kLogMessageMax)
    return RC_API_STRING_TOO_LONG;
  kvrLogExIn_t k;
  memset(&k, 0, sizeof k);
  k.stVersion = kvrLogExInVersion;
  memcpy(k.appMsgID, kClassicMsgId, sizeof kClassicMsgId - 1);
  k.logType = in->logType;
  k.message = in->message;
  kvrLogExOut_t out{};
  out.stVersion = 1;
  return static_cast<kvrRC>(ApiLogEvent(handle, &k, &out));
}

static kvrRC kvrTraceWork(uint32_t handle, char* text) {
  return static_cast<kvrRC>(traceLine(handle, text, false));
}

static kvrRC rvqTraceWork(uint32_t handle, char* text) {
  if (!globalSetup) return RC_API_BAD_CALL_SEQUENCE;
  if (!given(text)) return 0;
  return kvrTrace(handle, text);
}

static kvrRC kvrTraceExWork(kvrTraceExIn_t* in) {
  if (in == nullptr) return RC_INVALID_PARM;
  return static_cast<kvrRC>(traceLine(in->handle, in->text, in->traceOn != 0));
}

static kvrRC rvqTraceOpsWork(rvqTraceOpsIn_t* in) {
  if (!globalSetup) return RC_API_BAD_CALL_SEQUENCE;
  if (in == nullptr) return RC_INVALID_PARM;
  switch (in->operation) {
    case kTraceStart: {
      if (in->traceFile == nullptr || in->traceFlags == nullptr) return RC_INVALID_PARM;
      int rc = trBegin(in->traceFile, 1);
      if (rc != 0) return static_cast<kvrRC>(rc);
      return static_cast<kvrRC>(trEnable(in->traceFlags, 1));
    }
    case kTraceStop: trClose(1); return 0;
    case kTraceFlags:
      if (in->traceFlags == nullptr) return RC_INVALID_PARM;
      return static_cast<kvrRC>(trEnable(in->traceFlags, 1));
    default: return RC_INVALID_PARM;
  }
}

static kvrRC kvrTraceOpsWork(kvrTraceOpsIn_t* in) {
  if (in == nullptr) return RC_INVALID_PARM;
  rvqTraceOpsIn_t copy = *in;
  copy.traceFile = in->traceFile != nullptr ? StrDup(in->traceFile) : nullptr;
  copy.traceFlags = in->traceFlags != nullptr ? StrDup(in->traceFlags) : nullptr;
  kvrRC rc = RC_NO_MEMORY;
  if ((in->traceFile == nullptr || copy.traceFile != nullptr) &&
      (in->traceFlags == nullptr || copy.traceFlags != nullptr))
    rc = rvqTraceOps(&copy);
  if (copy.traceFile != nullptr) rvqFree(copy.traceFile, trSrcFile, __LINE__);
  if (copy.traceFlags != nullptr) rvqFree(copy.traceFlags, trSrcFile, __LINE__);
  return rc;
}

static kvrRC kvrQuerySessInfoWork(uint32_t handle, kvrSessInfo* info) {
  TRACE(TR_API, "rvqQuerySessInfo ENTRY: rvqHandle=%d, apiInfoP:>%p<\n", static_cast<int>(handle),
        static_cast<void*>(info));
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return static_cast<kvrRC>(rc);
  if (info == nullptr) return RC_INVALID_PARM;
  DSDATA* d = a->data;
  Sess_o* sess = d->session;
  if (sess == nullptr) return RC_API_NO_SESSION;
  policyObject_t* pol = sess->sessGetPolicy(sess);
  pmPolicyHdr* hdr = pol != nullptr ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr;
  if (hdr == nullptr) return RC_API_NO_POLICY_HEADER;
  const uint16_t version = info->stVersion;
  copyText(info->serverHost, sess->sessGetString(sess, SESS_SERVER_ADDRESS));
  info->serverPort = static_cast<uint16_t>(sess->sessGetServerPort(sess));
  nfDate when = sess->sessGetDate(sess, SESS_SERVER_DATETIME);
  Date2RvqDate(&info->serverDateTime, &when);
  copyText(info->serverType, sess->sessGetString(sess, SESS_SERVER_TYPE));
  sess->sessGetServerLevel(sess, &info->serverVer, &info->serverRel, &info->serverLev,
                           &info->serverSubLev);
  copyText(info->applType, sess->sessGetString(sess, SESS_PLATFORM));
  info->fsDelimiter = '/';
  info->hlDelimiter = d->dirDelimiter;
  info->compression = sess->sessGetUint8(sess, SESS_SRV_COMPRESSION);
  info->archDel = sess->sessGetUint8(sess, SESS_SRV_ARCHDEL);
  info->backDel = sess->sessGetUint8(sess, SESS_SRV_BACKDEL);
  info->txnByteLimit = d->options->opt.TXNBYTELIMIT;
  info->txnGroupLimit = sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT);
  copyText(info->nodeName, sess->sessGetString(sess, SESS_OWN_NODE_NAME));
  copyText(info->ownerName, sess->sessGetString(sess, SESS_OWNER));
  copyText(info->configFile, d->configFile);
  info->zeroFlag = 0;
  copyText(info->policyDomain, hdr->domainName);
  copyText(info->policySet, hdr->psName);
  Date2RvqDate(&info->policyActivated, &hdr->actDate);
  copyText(info->defaultMC, hdr->defaultMCName);
  info->backupGraceRetention = hdr->graceBackRet;
  info->archiveGraceRetention = hdr->graceArchRet;
  if (version >= 2) copyText(info->serverName, sess->sessGetString(sess, SESS_SERVER_NAME));
  const bool retention = sess->sessTestFuncMap(sess, kFuncMapRetention) != 0;
  if (version >= 3) info->retentionProtection = retention ? 1 : 0;
  TRACE(TR_API, "Server's ver.rel.lev : %d.%d.%d.%d\n", info->serverVer, info->serverRel,
        info->serverLev, info->serverSubLev);
  TRACE(TR_API, "ArchiveRetentionProtection : %s\n", retention ? "Yes" : "No");
  return 0;
}

static kvrRC rvqQuerySessInfoWork(uint32_t handle, rvqApiSessInfo* info) {
  if (info == nullptr) return RC_INVALID_PARM;
  kvrSessInfo k;
  memset(&k, 0, sizeof k);
  k.stVersion = kvrSessInfoVersion;
  kvrRC rc = kvrQuerySessInfo(handle, &k);
  // Everything up to the grace retentions; then by the classic version.
  memcpy(reinterpret_cast<char*>(info) + sizeof info->stVersion,
         reinterpret_cast<char*>(&k) + sizeof k.stVersion,
         offsetof(kvrSessInfo, serverName) - sizeof k.stVersion);
  if (info->stVersion >= 2) memcpy(info->serverName, k.serverName, sizeof info->serverName);
  if (info->stVersion >= 3) info->retentionProtection = k.retentionProtection;
  return rc;
}

kvrRC kvrChangePW(uint32_t handle, char* oldPW, char* newPW) {
  return apiCall(
      "kvrChangePW", [&] { return kvrChangePWWork(handle, oldPW, newPW); }, apicall::Entry::traced);
}

kvrRC rvqChangePW(uint32_t handle, char* oldPW, char* newPW) {
  return apiCall(
      "rvqChangePW", [&] { return rvqChangePWWork(handle, oldPW, newPW); }, apicall::Entry::traced);
}

int rvqGetPassword(char* node, char* server, unsigned char key[16], char* out) {
  return static_cast<int>(apiCall(
      "rvqGetPassword", [&] { return rvqGetPasswordWork(node, server, key, out); },
      apicall::Entry::traced));
}

int rvqSetPassword(char* node, char* server, unsigned char key[16], char* password) {
  return static_cast<int>(apiCall(
      "rvqSetPassword", [&] { return rvqSetPasswordWork(node, server, key, password); },
      apicall::Entry::traced));
}

kvrRC kvrLogEventEx(uint32_t handle, kvrLogExIn_t* in, kvrLogExOut_t* out) {
  return apiCall(
      "kvrLogEventEx", [&] { return kvrLogEventExWork(handle, in, out); }, apicall::Entry::traced);
}

kvrRC rvqLogEventEx(uint32_t handle, rvqLogEventExIn_t* in) {
  return apiCall(
      "rvqLogEventEx", [&] { return rvqLogEventExWork(handle, in); }, apicall::Entry::traced);
}

kvrRC rvqLogEvent(uint32_t handle, rvqLogEventIn_t* in) {
  return apiCall(
      "rvqLogEvent", [&] { return rvqLogEventWork(handle, in); }, apicall::Entry::traced);
}

kvrRC kvrTrace(uint32_t handle, char* text) {
  return apiCall(
      "kvrTrace", [&] { return kvrTraceWork(handle, text); }, apicall::Entry::traced);
}

kvrRC rvqTrace(uint32_t handle, char* text) {
  return apiCall(
      "rvqTrace", [&] { return rvqTraceWork(handle, text); }, apicall::Entry::traced);
}

kvrRC kvrTraceEx(kvrTraceExIn_t* in) {
  return apiCall(
      "kvrTraceEx", [&] { return kvrTraceExWork(in); }, apicall::Entry::traced);
}

kvrRC rvqTraceOps(rvqTraceOpsIn_t* in) {
  return apiCall(
      "rvqTraceOps", [&] { return rvqTraceOpsWork(in); }, apicall::Entry::traced);
}

kvrRC kvrTraceOps(kvrTraceOpsIn_t* in) {
  return apiCall(
      "kvrTraceOps", [&] { return kvrTraceOpsWork(in); }, apicall::Entry::traced);
}

kvrRC kvrQuerySessInfo(uint32_t handle, kvrSessInfo* info) {
  return apiCall(
      "kvrQuerySessInfo", [&] { return kvrQuerySessInfoWork(handle, info); }, apicall::Entry::own);
}

kvrRC rvqQuerySessInfo(uint32_t handle, rvqApiSessInfo* info) {
  return apiCall(
      "rvqQuerySessInfo", [&] { return rvqQuerySessInfoWork(handle, info); },
      apicall::Entry::traced);
}

}  // extern "C"
