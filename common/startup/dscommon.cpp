// The common start-up and shut-down. Start-up runs its steps in one fixed
// order and stops at the first failing one; every object a step makes is
// remembered here, so the shut-down releases exactly what exists, whether
// start-up completed, failed half-way, or never ran.
#include "common/startup/dscommon.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/ba/objects/bagroup.h"
#include "common/ba/objects/imgbackup.h"
#include "common/ba/objects/mvxobj.h"
#include "common/ba/objects/nasobj.h"
#include "common/ba/objects/piobjects.h"
#include "common/ba/objects/pisnapshot.h"
#include "common/ba/pipeline/jnlclient.h"
#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/pipeline/txnspecial.h"
#include "common/ba/pipeline/walkcalls.h"
#include "common/ba/restore/restartlist.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/resttransform.h"
#include "common/ba/status/dccrcmap.h"
#include "common/ba/walk/bsloadcalls.h"
#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuevent.h"
#include "common/cu/cufsseams.h"
#include "common/cu/cuopt.h"
#include "common/cu/cups.h"
#include "common/dc/dcglobal.h"
#include "common/dc/dclist.h"
#include "common/enc/crypto.h"
#include "common/enc/keyring.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/filem/fsstats.h"
#include "common/fio/fioattrib.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/optcallbacks.h"
#include "common/opt/optiontable.h"
#include "common/opt/optmgr.h"
#include "common/opt/optset.h"
#include "common/pol/inclexcl.h"
#include "common/pol/policy.h"
#include "common/startup/clientutil.h"
#include "common/string/dstringutils.h"
#include "common/thrd/instr.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/pssignal.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/clhooks.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/pspswd.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/clntmisc.h"
#include "common/ut/deventcol.h"
#include "common/ut/dspswd.h"
#include "common/ut/envtable.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/picommon.h"
#include "common/ut/pswdf.h"
#include "common/ut/rcmap.h"
#include "common/ut/trcpipe.h"
#include "common/ut/trlisten.h"
#include "common/ut/trobject.h"
#include "common/ut/vrlm.h"
#include "common/vs/vsserver.h"
#include "vyr/vyrglobal.h"

static const char trSrcFile[] = "dscommon.cpp";

namespace {
// What the platform's image specifications and object-type test take from the
// file layer.
const psFileLayerSeam_t kFileLayerSeam = {
    .newFileSpec = [](const char* fs, const char* hl,
                      const char* ll) { return fmNewFileSpec(fs, hl, ll); },
    .fileSpaceOf = [](const fileSpec_t* spec) -> const char* { return spec->fs; },
    .parseDestOperand = [](char* operand,
                           fileSpec_t* against) { return parseDestOperand(against, operand); },
    .attribType = [](const Attrib* attrib) -> unsigned { return attrib->type; },
};

// What the client checks take from the session and the plug-in table. The
// include/exclude list and the snapshot facility are not in this library yet:
// their slots stay empty and the checks refuse what needs them.
static_assert(CLM_PI_SUPPORT_LEN == PI_SUPPORT_ARRAY_LEN && CLM_PI_SUPPORT_NONE == PI_SUPPORT_NONE,
              "the checks read the plug-in table's support array");
const clmSeam_t kClientMiscSeam = {
    .sessTestFuncMap = [](Sess_o* sess, unsigned bit) -> int {
      return sess != nullptr ? sess->sessTestFuncMap(sess, bit) : 0;
    },
    .sessGetBool = [](Sess_o* sess,
                      unsigned char id) { return sess != nullptr ? sessGetBool(sess, id) : 0; },
    .getSupportArray = [](unsigned char* array) -> int {
      unsigned char count = 0;
      piGetSupportArray(getPiGlobalTableHandle(), array, &count);
      return count == PI_SUPPORT_ARRAY_LEN ? 1 : 0;
    },
};

// Every session gets a policy object of its own, shared with the worker
// sessions cloned from it.
const sessPolicyCalls_t kSessPolicyCalls = {.create = new_PolicyObject,
                                            .destroy = delete_PolicyObject};

// The session and verb-layer calls the policy object and the option set make
// through their seams; the lower layers never include the session's units.
int sessFuncMapBit(Sess_o* sess, unsigned char function) {
  return sess->sessTestFuncMap(sess, function);
}
void sessSetText(Sess_o* sess, unsigned char id, const char* text) {
  sess->sessSetString(sess, id, const_cast<char*>(text));
}
void serverTextToClient(int codeSet, unsigned char* text, unsigned length) {
  Cvt2ClientCS(static_cast<unsigned char>(codeSet), text, length);
}
const polSessionCalls_t kPolSessionCalls = {
    .sessGetOptions = sessGetOptions,
    .sessGetString = sessGetString,
    .sessGetUint8 = sessGetUint8,
    .sessTestFuncMap = sessFuncMapBit,
    .cuPSQry = cuPSQry,
    .cuGetPSQryResp = cuGetPSQryResp,
    .Cvt2ClientCS = serverTextToClient,
};
// The event collector's reports: the session lock and the event log with
// exactly as many inserts as the collector passes.
int evcSessLock(Sess_o* sess, int lockType) {
  return sess->sessLock(sess, static_cast<sessLockType_t>(lockType));
}
int evcLogEvent(unsigned char flags, Sess_o* sess, int msgNum, int inserts, const char* insert1,
                const char* insert2, const char* insert3) {
  if (inserts == 1) return cuLogEvent(flags, sess, msgNum, insert1);
  return cuLogEvent(flags, sess, msgNum, insert1, insert2, insert3);
}
const optSetSessionCalls_t kOptSessionCalls = {
    .sessGetOptions = sessGetOptions,
    .sessGetUint8 = sessGetUint8,
    .sessGetString = sessGetString,
    .sessSetString = sessSetText,
    .cuOptQry = cuOptQry,
    .cuGetOptQryResp = cuGetOptQryResp,
    .Cvt2ClientCS = serverTextToClient,
};
}  // namespace

char* gOptFile = nullptr;
char* gServerName = nullptr;
char* gTraceFile = nullptr;
char* gTraceFlags = nullptr;
char* gTraceMax = nullptr;
char* gTraceSegSize = nullptr;
char* gTestFlags = nullptr;
char* gErrLogName = nullptr;
char* gErrLogRet = nullptr;
char* gErrLogMax = nullptr;
char* gSchedLogName = nullptr;
char* gSchedLogRet = nullptr;
char* gAuditLogging = nullptr;
char* gAuditLogName = nullptr;
char* gSchedLogMax = nullptr;

rawPrescan rawList[] = {
    {292, &gOptFile},      {348, &gServerName},   {374, &gTraceFile},    {375, &gTraceFlags},
    {376, &gTraceMax},     {380, &gTraceSegSize}, {370, &gTestFlags},    {183, &gErrLogName},
    {184, &gErrLogRet},    {614, &gErrLogMax},    {342, &gSchedLogName}, {343, &gSchedLogRet},
    {208, &gAuditLogging}, {209, &gAuditLogName}, {615, &gSchedLogMax},  {DS_RAW_END, nullptr},
};

int isCoreInitialized = 0;

namespace {

// Option ids the early scan treats specially.
constexpr unsigned short kIdServerName = 348;
constexpr unsigned short kIdErrLogName = 183;
constexpr unsigned short kIdSchedLogName = 342;
constexpr unsigned short kIdAuditLogName = 209;
constexpr unsigned short kIdUnknown = 999;

// clOutOfMemory's argument names the step that failed.
constexpr int kOomConsole = 1086;
constexpr int kOomTrace = 1096;
constexpr int kOomOptMgr = 1146;

constexpr int kClusterNotKnown = -303;

constexpr unsigned kNoPruning = 10000;  // a retention of "N": keep every line
constexpr unsigned kEncAes128 = 1;      // ENCRYPTIONTYPE AES128
constexpr int kMaxPath = 1023;

// What start-up has built, so that shut-down releases exactly that.
struct StartupState {
  cliType_t type = ctCLBackup;
  int consoleStarted = 0;  // clConsoleInit was called
  int traceMade = 0;
  int fileSubsysStarted = 0;
  Optmgr_t* optMgr = nullptr;  // also in anchor slot 1 once the anchor exists
  int tsdStarted = 0;
  Thread_o* thrMgr = nullptr;  // also in anchor slot 0
  int platformStarted = 0;     // psInitialization ran
  int listenerStarted = 0;
  int earlyPost = 0;  // kind 2: options completed at the pre-scan
  // Shut-down found threads that had not ended by the bound, and so
  // released nothing.
  int threadsLeft = 0;
};
StartupState st;

// The name start-up looked for when the options file was missing; the
// program reads it through dsInitInfo::optFileName.
char lookedForName[OPT_PATH_LEN];

bool kindIsMultiThreaded(cliType_t t) {
  return t == ctCLBackup || t == ctGUIBackup || t == ctDICAD || t == ctDIWebClient ||
         t == ctDIJavaGUI;
}
bool kindIsSingleThreaded(cliType_t t) {
  return t == ctCLAdmin || t == ctODBCDriver || t == ctCLSpaceMGT;
}
bool kindIsAccepted(cliType_t t) { return kindIsMultiThreaded(t) || kindIsSingleThreaded(t); }

// The listener is started (and stopped) for every accepted kind but these.
bool kindRunsTraceListener(cliType_t t) { return t != ctCLAdmin && t != ctDICAD; }

int fail(dsInitInfo* info, int rc, int shown) {
  info->rc = rc;
  if (shown) info->errShown = 1;
  return -1;
}

void freeText(char*& p) {
  if (p != nullptr) rvqFree(p, trSrcFile, __LINE__);
  p = nullptr;
}

void freeEarlyCopies() {
  for (rawPrescan* r = rawList; r->optId != DS_RAW_END; ++r) freeText(*r->value);
}

// Whether threads the shut-down asked to end are still there; the shut-down
// then leaves everything to the process end.
bool leftToTheProcessEnd(Thread_o* thr) {
  if (thrdThreadsLeft(thr) == 0) return false;
  st.threadsLeft = 1;
  return true;
}

// The platform start-up runs once, whichever step asks first.
int platformInit(dsInitInfo* info) {
  if (st.platformStarted) return 0;
  int rc = psInitialization(info->argv);
  if (rc == 0) st.platformStarted = 1;
  return rc;
}

// Message 1107 naming the option as written: kept for the error log and sent
// to the program's error output.
void reportBadOption(dsInitInfo* info, const char* written) {
  char* text = nullptr;
  nlMessage(text, 1107, written);
  if (text == nullptr) return;
  snprintf(info->msgText, sizeof info->msgText, "%s", text);
  rvqFree(text, trSrcFile, __LINE__);
  msgOut(NLS_SEV_E, info->msgText);
}

// Enables the classes of the INSTRUMENT test flag; a report that cannot be
// opened leaves instrumentation off with message 9178, and start-up goes on.
void startInstrumentation(clientOptions* opts) {
  int err = instrObj.instrInit(opts->opt.ERRORLOGNAME, static_cast<int>(TEST_INSTRUMENT.value),
                               TEST_INSTRLOG.set);
  if (err == 0) return;
  char* text = nullptr;
  nlMessage(text, 9178, "Instrumentation", instrObj.reportName(), strerror(err));
  if (text == nullptr) return;
  msgOut(NLS_SEV_E, text);
  rvqFree(text, trSrcFile, __LINE__);
}

// The log's path: a name with a '/' as given, else in the log directory.
bool logPath(const char* name, const char* deflt, char* out, size_t outSize) {
  if (name == nullptr || name[0] == '\0') name = deflt;
  return utDefaultLogPath(name, out, outSize) == 0;
}

void closeLog(DLogFile& log) {
  if (log.stream != nullptr) fclose(log.stream);
  log.stream = nullptr;
  log.enabled = 0;
}

void reportLogWriteFailure(DLogFile& log) {
  if (log.stream == nullptr || log.lastErrno == 0) return;
  nlprintf(1520, log.lastErrno, strerror(log.lastErrno));
}

// The trace-control listener names its enable and query items by the option
// table; 1 when it runs.
int startTraceListener(Thread_o* mgr) {
  trlSetOptionSeam(
      TrlOptionSeam{.optionId = optGetOptionId, .uncommaFlags = replaceNonQuotedCommas});
  return startTraceListenThread(mgr);
}

// Opens the error log, then the audit log when audit logging is on; 0, or
// the failing step's code with the open failure already shown.
int openLogs(dsInitInfo* info, clientOptions* opts) {
  char path[DLOG_PATH_SIZE];
  FILE* f = nullptr;
  if (logPath(opts->opt.ERRORLOGNAME, DLOG_ERROR_LOG_NAME, path, sizeof path))
    f = errorLogFile.utOpenOutputFile(path, 0);
  if (f == nullptr)
    return fail(info, errorLogFile.lastErrno == EBADF ? RC_SYMLINK : RC_LOG_OPEN_FAILED, 1);

  if (opts->optIsAuditLoggingEnabled()) {
    f = nullptr;
    if (logPath(opts->opt.AUDITLOGNAME, DLOG_AUDIT_LOG_NAME, path, sizeof path))
      f = auditLogFile.utOpenOutputFile(path, 0);
    // A code of its own, so that the program never exits 0 after this failure.
    if (f == nullptr) return fail(info, RC_LOG_OPEN_FAILED, 1);
    char* text = nullptr;
    nlMessage(text, 13381);
    if (text != nullptr) {
      LogAuditMsg(text);
      rvqFree(text, trSrcFile, __LINE__);
    }
  }
  return 0;
}

// The pre-scan of the options file for trace and log settings. Kind 2 does
// not report a missing options file: it completes its options at once
// instead. 0 to go on, else -1 with the record filled.
int prescanOptions(dsInitInfo* info, Optmgr_t* mgr, clientOptions* opts) {
  optError* err = new_optError();
  if (err == nullptr) return fail(info, RC_NO_MEMORY, 0);
  int result = 0;
  if (st.type == ctGUIBackup) {
    const char* name = mgr->optmgrGetOptFileName();
    int rc = opts->optPrescanTrOpt(name != nullptr ? name : "", err);
    if (rc == RC_OPT_FILE_NOT_FOUND) {
      snprintf(lookedForName, sizeof lookedForName, "%s", opts->ctl.optFileName);
      info->optFileName = lookedForName;
      st.earlyPost = 1;
      rc = opts->optPostProcessOptions(err);
      if (rc != 0) result = fail(info, err->rc != 0 ? err->rc : rc, 0);
    } else if (rc == RC_TRACE_OPEN_FAILED) {
      result = fail(info, rc, 1);
    } else if (rc != 0) {
      err->rc = rc;
      clReportOptionError(err);
      result = fail(info, rc, 1);
    }
  } else {
    // The manager reports every failure but 426.
    int rc = mgr->optmgrPrescan(err, gOptFile != nullptr);
    bool missing = rc == RC_OPT_FILE_NOT_FOUND || err->rc == RC_OPT_FILE_DEFAULT_MISSING;
    if (missing && err->fileName[0] != '\0') {
      snprintf(lookedForName, sizeof lookedForName, "%s", err->fileName);
      info->optFileName = lookedForName;
    }
    if (rc == RC_OPT_FILE_NOT_FOUND) {
      // Already reported; reading the options file ends start-up later.
      info->errShown = 1;
    } else if (rc != 0) {
      result = fail(info, rc, 1);
    }
  }
  delete_optError(err);
  return result;
}

}  // namespace

int ProcEarlyOpts(dsInitInfo* info, rawPrescan* list, int unknownIsError) {
  if (info == nullptr || info->argc < 2 || info->argv == nullptr) return 0;
  for (int i = 1; i < info->argc; ++i) {
    const char* arg = info->argv[i];
    if (arg == nullptr || arg[0] != '-') continue;
    const char* eq = strchr(arg, '=');
    size_t nameLen = eq ? static_cast<size_t>(eq - arg) : strlen(arg);
    char written[OPT_PATH_LEN];
    snprintf(written, sizeof written, "%.*s", static_cast<int>(nameLen), arg);
    char name[OPT_PATH_LEN];
    snprintf(name, sizeof name, "%s", written + 1);
    StrUpper7Bit(name);
    const char* value = eq ? eq + 1 : "";

    unsigned short id = optGetOptionId(name);
    if (id == kIdUnknown) {
      if (!unknownIsError) continue;
      reportBadOption(info, written);
      return fail(info, -1, 1);
    }
    rawPrescan* row = list;
    while (row->optId != DS_RAW_END && row->optId != id) ++row;
    if (row->optId == DS_RAW_END) continue;

    freeText(*row->value);
    *row->value = StrDup(value);
    if (*row->value == nullptr) return fail(info, RC_NO_MEMORY, 0);
    if (optionsP != nullptr) {
      char valueCopy[OPT_LINE_BUF_LEN];
      snprintf(valueCopy, sizeof valueCopy, "%s", value);
      int rc = optionsP->optValidateOptionCL(valueCopy, name, 0, 1, 0);
      if (rc != 0) {
        reportBadOption(info, written);
        return fail(info, rc, 1);
      }
      if (id == kIdServerName) optionsP->optSetPreparsedServerName();
      if (id == kIdErrLogName) optionsP->optSetPreparsedErrLogName();
      if (id == kIdSchedLogName) optionsP->optSetPreparsedSchLogName();
      if (id == kIdAuditLogName) optionsP->optSetPreparsedAudLogName();
    }
  }
  return 0;
}

int dsCoreInit(dsMsgFunc_t* msgFuncs, int envMode) {
  rvqInitMemStatics();
  mpPoolInit();
  gRC = GlobalRC::Instance();
  if (gRC == nullptr) return RC_NO_MEMORY;
  if (newNlsGlobalObject(msgFuncs, envMode) == nullptr) return RC_NO_MEMORY;
  return 0;
}

int dsCommonInitCore(cliType_t type, dsMsgFunc_t* msgFuncs) {
  if (kindIsMultiThreaded(type))
    psSetThreadMode(1);
  else if (kindIsSingleThreaded(type))
    psSetThreadMode(0);
  else
    return -1;
  int rc = dsCoreInit(msgFuncs, 1);
  if (rc != 0) return rc;
  euGetEnvironment(nullptr);
  return 0;
}

namespace {

// The password file's services: the DES cipher, random bytes and catalogue
// messages, which the platform layer reaches only through its seam.
int pswdCipher(unsigned char direction, const unsigned char* key, const unsigned char* in,
               unsigned len, unsigned char* out) {
  int rc = 0;
  Crypto* c = new_Crypto(CRYPT_TYPE_DES, &rc);
  if (c == nullptr) return rc;
  uint32_t outLen = 0;
  rc = c->cipherData(direction, const_cast<unsigned char*>(key), const_cast<unsigned char*>(in),
                     len, out, &outLen);
  delete_Crypto(c);
  return rc;
}

int pswdRandom(unsigned char* buf, unsigned len, unsigned char* cryptType) {
  int rc = 0;
  Crypto* c = new_Crypto(CRYPT_TYPE_BEST, &rc);
  if (c == nullptr) return rc;
  *cryptType = c->getCryptoType();
  rc = c->utRand(buf, len);
  delete_Crypto(c);
  return rc;
}

int pswdFormat(char* out, size_t size, unsigned msgNum, ...) {
  out[0] = '\0';
  va_list ap;
  va_start(ap, msgNum);
  char* text = nullptr;
  nlvsprintf(text, static_cast<int>(msgNum), ap);
  va_end(ap);
  if (text == nullptr) return 0;
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
  explicit_bzero(text, strlen(text));  // the mail text holds a password
  rvqFree(text, trSrcFile, __LINE__);
  return 1;
}

void pswdLog(unsigned msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  char* text = nullptr;
  nlLogvsprintf(text, static_cast<int>(msgNum), ap);
  va_end(ap);
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
}

void pswdShow(unsigned msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  nlvfprintf(nullptr, static_cast<int>(msgNum), ap);
  va_end(ap);
}

const PsPswdServices pswdServices = {
    .cipher = pswdCipher,
    .format = pswdFormat,
    .log = pswdLog,
    .show = pswdShow,
    .random = pswdRandom,
};

}  // namespace

void dsInstallPswdServices() { psSetPswdServices(&pswdServices); }

int dsMiscInit() {
  if (isCoreInitialized) return 0;
  // The communication, session and statistics state belong to subsystems
  // that keep no process-wide state yet; their steps join here, in this
  // order: communication table and mutex, file I/O mutex, password mutexes,
  // remote-files mutex, delta table, key ring, version table, session,
  // inter-client session and statistics globals.
  fioMutexInit();
  pswdFMutexInit();
  pswdOpMutexInit();
  dsInstallPswdServices();
  remoteFilesMutexInit();
  dcInitGlobalDeltaCompObj();
  keyInitGlobalKeyRing();
  vrlmVerify();
  sessGlobalInit();
  diSessGlobalInit();
  // The file-space statistics file is read and written under this lock.
  statsGlobalInit();
  sessInstallSeams();
  sessSetPolicyCalls(&kSessPolicyCalls);
  polSetSessionCalls(&kPolSessionCalls);
  optSetSessionCalls(&kOptSessionCalls);
  evcSetSessionCalls(evcSessLock, evcLogEvent);
  cuInstallFsSeams();
  baInstallBackupSetLoadCalls();
  baInstallGroupCalls();
  snapInstallBackupCalls();
  txnInstallWalkCalls();
  nasInstallPipelineCalls();
  mvxInstallPipelineCalls();
  piInstallRestoreCalls();
  rcMapSetSeam(DccRCMap::ccMap);
  static const dcListSeam_t kDcListSeam = {rpReadDeltaIds, rcBuildDcSubPath, nullptr};
  dcListSetSeam(&kDcListSeam);
  static const txnRestartListCalls_t kRestartListCalls = {
      .newList = new_RestartList,
      .deleteList = delete_RestartList,
      .getList = rmGetRestartList,
      .count = [](RestartList_t* l) -> unsigned { return l->GetNumEntries(l); },
      .itemAt = [](RestartList_t* l, unsigned i) { return l->GetItemAt(l, i); },
  };
  txnSetRestartListCalls(&kRestartListCalls);
  vsInstallKvrCalls();
  jnlInstallRestoreNotice();
  isCoreInitialized = 1;
  return 0;
}

int dsCommonInit(dsInitInfo* info) {
  if (info == nullptr) return -1;
  // A kind that start-up does not accept leaves the record untouched.
  if (!kindIsAccepted(info->cliType)) return -1;
  int rc = dsCommonInitCore(info->cliType, info->msgFuncs);
  if (rc != 0) {
    info->rc = rc;
    return -1;
  }
  return dsCommonInitRemaining(info);
}

int dsCommonInitRemaining(dsInitInfo* info) {
  if (info == nullptr) return -1;
  const cliType_t type = info->cliType;
  if (!kindIsAccepted(type)) return -1;
  st = StartupState();
  st.type = type;

  // 1. Command line, installation directory and the seams of the lower layers.
  psSetArgcArgv(info->argc, info->argv);
  psSetFileLayerSeam(&kFileLayerSeam);
  clmSetSeam(&kClientMiscSeam);
  ctInstallFsTableHooks();
  if (envRVQ_DIR == nullptr || envRVQ_DIR[0] == '\0') {
    freeText(envRVQ_DIR);
    envRVQ_DIR = StrDup(DS_DEFAULT_INSTALL_DIR);
  }

  // 2. Console.
  st.consoleStarted = 1;
  if (clConsoleInit(info) != 0) {
    clOutOfMemory(kOomConsole);
    return fail(info, RC_NO_MEMORY, 1);
  }

  // 3. Trace object.
  if (new_TraceObject(type, pthread_self(), trTIDProc) != 0) {
    clOutOfMemory(kOomTrace);
    return fail(info, RC_NO_MEMORY, 1);
  }
  st.traceMade = 1;

  // 4. Per kind.
  if (type == ctDICAD || type == ctDIWebClient || type == ctDIJavaGUI) trSetNoStdout();

  // 5. File subsystem.
  int rc = FileSubsystemInit();
  st.fileSubsysStarted = 1;
  if (rc != 0) return fail(info, rc, 0);

  // 6. Options manager and the options object.
  inclExclInstallHooks();
  st.optMgr = new_OptionMgrObject(type, clOverrideOptions, clReportOptionError);
  if (st.optMgr == nullptr) {
    clOutOfMemory(kOomOptMgr);
    return fail(info, RC_NO_MEMORY, 1);
  }
  Optmgr_t* mgr = st.optMgr;
  clientOptions* opts = mgr->optmgrReturnOptBlock();
  if (opts == nullptr) return fail(info, RC_NO_MEMORY, 0);

  // 7. Message catalogue (it reports a missing catalogue itself).
  rc = nlsGlobalObject.initMsgSys(nullptr, nullptr, type, 10, envRVQ_DIR, nullptr);
  if (rc != 0) return fail(info, rc, 1);
  info->msgSysReady = 1;

  // 8. Early command-line scan.
  if (ProcEarlyOpts(info, rawList, type == ctDICAD) != 0) return -1;

  // 9. Options file name.
  const char* optName = gOptFile != nullptr ? gOptFile : info->optFileName;
  if (optName != nullptr && optName[0] != '\0') {
    rc = mgr->optmgrSetOptFileName(optName);
    if (rc != 0) return fail(info, rc, 0);
  }

  // 10. Thread-specific data.
  rc = pkTSDinit();
  if (rc != 0) return fail(info, rc, 0);
  st.tsdStarted = 1;

  // 11. Thread manager (the administrative client runs without one).
  if (type != ctCLAdmin) {
    thrdSetOptionsCleanUp(optmgrCleanUpOpt);
    st.thrMgr = new_ThreadMgrObject(info->tsdCleanUps, nullptr);
    if (st.thrMgr == nullptr) return fail(info, RC_NO_MEMORY, 0);
  }

  // 12. Process anchor.
  DccAnchor* anchor = new (std::nothrow) DccAnchor();
  if (anchor == nullptr) return fail(info, RC_NO_MEMORY, 0);
  info->anchorP = anchor;
  GAnchorP = anchor;
  anchor->store(ANCHOR_THREAD_MGR, st.thrMgr);
  anchor->store(ANCHOR_OPTION_MGR, mgr);

  // 13. Platform start-up.
  rc = platformInit(info);
  if (rc != 0) return fail(info, rc, 0);

  // 14-15. Options file pre-scan for trace and log settings.
  if (prescanOptions(info, mgr, opts) != 0) return -1;
  TRACE(TR_ENTER, "Just did prescan for trace and log info.\n");

  // 16. Message system with the options.
  {
    char nlText[NLS_PATH_SIZE];
    nlText[0] = '\0';
    rc = mgr->optmgrNlinit(nlText);
    if (rc != 0) return fail(info, rc, 1);
    // The manager's buffer is larger than the record's line.
    if (nlText[0] != '\0')
      snprintf(info->msgText, sizeof info->msgText, "%.*s", int(sizeof info->msgText) - 1, nlText);
  }
  info->msgSysReady = 1;

  // 17. Host service object.
  if (ClientUtilP == nullptr) {
    ClientUtilP = new (std::nothrow) ClientUtil();
    if (ClientUtilP == nullptr) return fail(info, RC_NO_MEMORY, 0);
  }

  // 18. System options file pre-scan.
  {
    optError* err = new_optError();
    if (err == nullptr) return fail(info, RC_NO_MEMORY, 0);
    rc = opts->optPrescanSysOptFile(err);
    if (rc != 0) {
      if (type != ctGUIBackup) {
        if (err->rc == 0) err->rc = rc;
        clReportOptionError(err);
      }
      delete_optError(err);
      return fail(info, rc, type != ctGUIBackup);
    }
    delete_optError(err);
  }
  nlResetErrorLogName(opts->opt.ERRORLOGNAME);

  // 19. Log options that contradict each other.
  if (opts->opt.ERRORLOGMAX != 0 && opts->opt.ERRORLOGRETENTION != kNoPruning)
    return fail(info, RC_ERRLOG_MAX_RETENTION, 0);
  if (opts->opt.SCHEDLOGMAX != 0 && opts->opt.SCHEDLOGRETENTION != kNoPruning)
    return fail(info, RC_SCHEDLOG_MAX_RETENTION, 0);

  // 20. Log objects.
  errorLogFile.InitializeLogFile(opts->opt.ERRORLOGMAX, DLOG_ERROR_SAVE_NAME,
                                 opts->opt.ERRORLOGRETENTION, opts->ctl.errLogDisposition, 0, 0);
  schedLogFile.InitializeLogFile(opts->opt.SCHEDLOGMAX, DLOG_SCHED_SAVE_NAME,
                                 opts->opt.SCHEDLOGRETENTION, opts->ctl.schedLogDisposition, 0, 0);
  auditLogFile.InitializeLogFile(0, DLOG_ERROR_SAVE_NAME, kNoPruning, 'D',
                                 static_cast<unsigned>(opts->opt.AUDITLOGGING), 0);

  // 21-22. Error log, audit log.
  if (openLogs(info, opts) != 0) return -1;

  // 23. Cluster set-up error recorded by the file subsystem.
  if (fileSybsystemInfo_t* fs = getFileSubsystemInfoHandle()) {
    int err = fs->platform.clusterSetupError;
    if (err != 0) {
      if (err == kClusterNotKnown)
        nlprintf(1403, fs->platform.clusterSetupErrName);
      else
        nlprintf(1404, fs->platform.clusterSetupErrName);
      return fail(info, err, 1);
    }
  }

  // 24. The early-option line for the error log.
  if (info->msgText[0] != '\0') {
    LogMsg(info->msgText);
    info->msgText[0] = '\0';
  }

  // 25. The options as the main thread's own.
  if (st.thrMgr != nullptr) st.thrMgr->setTSD(st.thrMgr, opts, THRD_KEY_OPTIONS);

  // 26. Plug-in table.
  if (type != ctCLAdmin) piInitGlobalPluginTable(static_cast<SharedUtil*>(ClientUtilP));
  // The backup pipeline's consumers back volume images up through the image object.
  {
    txnSubsysCalls_t calls = *txnGetSubsysCalls();
    imgInstallPipelineCalls(&calls);
    txnSetSubsysCalls(&calls);
  }

  // 27. Process-wide state.
  dsMiscInit();

  // 28-30. The client options file, the program's hook, the system options file.
  rc = mgr->optmgrRead_opt(opts, 0);
  // Kind 2 has completed its options without the missing file. The manager
  // does not report a missing file itself: it was shown only if the
  // pre-scan reported it.
  if (rc == RC_OPT_FILE_NOT_FOUND && st.earlyPost) rc = 0;
  if (rc != 0) return fail(info, rc, rc != RC_OPT_FILE_NOT_FOUND);
  rc = clBetweenFiles(info->argc, info->argv);
  if (rc != 0) return fail(info, rc, rc == -1 || rc == RC_OPT_INVALID);
  rc = mgr->optmgrRead_sys(opts, 0);
  if (rc != 0) return fail(info, rc, 1);

  // 31. Completing the options.
  if (!st.earlyPost) {
    optError* err = new_optError();
    if (err == nullptr) return fail(info, RC_NO_MEMORY, 0);
    rc = type == ctCLAdmin ? opts->optPostProcessAdminOptions() : opts->optPostProcessOptions(err);
    if (rc != 0) {
      platformInit(info);
      bool keep = rc == RC_ERRLOG_MAX_RETENTION || rc == RC_SCHEDLOG_MAX_RETENTION ||
                  (rc >= RC_CLUSTER_CONFLICT_FIRST && rc <= RC_CLUSTER_VALUES_MISMATCH);
      if (!keep) rc = RC_OPT_INVALID;
      err->rc = rc;
      clReportOptionError(err);
      delete_optError(err);
      return fail(info, rc, 1);
    }
    delete_optError(err);
  }

  // 32. Console reset: its code is the result.
  rc = clConsoleReset(info);
  if (rc != 0) {
    info->rc = rc;
    return rc;
  }

  // 33. Instrumentation.
  if (TEST_INSTRUMENT.set && TEST_INSTRUMENT.value != 0) startInstrumentation(opts);

  // 34. Crypto library.
  if (info->initCrypto && opts->opt.ENCRYPTIONTYPE == kEncAes128) {
    rc = vyrGlobalInit();
    if (rc != 0) return fail(info, rc, 0);
  }

  // 35. Platform and file subsystem, second stage.
  rc = platformInit(info);
  if (rc != 0) return fail(info, rc, 0);
  rc = FileSubsystemPostInit();
  if (rc != 0) return fail(info, rc, 0);

  // 36. The early-scan copies are no longer needed.
  freeEarlyCopies();

  // 37. Trace-control listener.
  if (kindRunsTraceListener(type)) {
    if (opts->opt.RVQTRACELISTEN && st.thrMgr != nullptr) {
      TRACE(TR_UTIL, "Starting listenForTraceNotification thread.\n");
      st.listenerStarted = startTraceListener(st.thrMgr);
    } else {
      TRACE(TR_UTIL, "listenForTraceNotification thread will not be started.\n");
    }
  }

  // 38.
  TRACE(TR_GENERAL, "Max Path: %d\n", kMaxPath);
  info->rc = 0;
  return 0;
}

int dsCommonExit() { return dsCommonExitEx(1, 1); }

void dsExitProcess(int code) { dsExitProcessEx(code, 1); }

void dsExitProcessEx(int code, int endPluginsFirst) {
  dsCommonExitEx(1, endPluginsFirst);
  if (st.threadsLeft) psExitNow(code);
  exit(code);
}

int dsCommonExitEx(int cleanCore, int endPluginsFirst) {
  Optmgr_t* mgr = st.optMgr;
  Thread_o* thr = st.thrMgr;
  if (GAnchorP != nullptr) {
    // Before the threads are told to end: the listener is stopped through its
    // own pipe, with a bound.
    if (st.listenerStarted) shutdownTraceListenThread(nullptr, TRC_LOG_ERRLOG);
    st.listenerStarted = 0;
    if (endPluginsFirst == 1) piGlobalTerminate();
    mgr = static_cast<Optmgr_t*>(GAnchorP->get(ANCHOR_OPTION_MGR));
    thr = static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR));
    reportLogWriteFailure(errorLogFile);
    reportLogWriteFailure(schedLogFile);
    reportLogWriteFailure(webLogFile);
    if (mgr != nullptr && thr != nullptr) {
      if (DccVirtualServer::ccCheckUsedVirtualServer())
        DccVirtualServer::ccCheckStopVirtualServer();
      thr->ExitAllThreads(thr);
      // A thread that did not end by the bound may be using any shared
      // object or hold any lock: nothing is freed or taken down under it,
      // not even this thread's own data, and no lock is taken; all is left
      // to the process end (dsExitProcess).
      if (leftToTheProcessEnd(thr)) return 0;
      pkTSD_callCleanUps();
      if (pkTSD_anyRowHeld())
        psThreadDelay(1000);
      else
        TRACE(TR_THREAD, "TSD clean, i is %d\n", 0);
      // A thread still inside its release uses the manager.
      if (leftToTheProcessEnd(thr)) return 0;
    }
  }
  if (st.tsdStarted) pkTSDfinalCleanUps();
  if (endPluginsFirst == 0 || GAnchorP == nullptr) piGlobalTerminate();

  delete_ThreadMgrObject(thr);
  if (mgr != nullptr) delete_OptionMgrObject(mgr);
  st.thrMgr = nullptr;
  st.optMgr = nullptr;
  if (GAnchorP != nullptr) {
    delete GAnchorP;
    GAnchorP = nullptr;
  }
  st.tsdStarted = 0;

  if (st.fileSubsysStarted) FileSubsystemTerm();
  st.fileSubsysStarted = 0;
  psCleanUpatExit();
  st.platformStarted = 0;
  if (optionsP != nullptr) {
    clientOptions* opts = optionsP;
    optionsP = nullptr;
    optmgrCleanUpOpt(opts);
  }
  freeEarlyCopies();
  euFreeEnvironment(nullptr);

  if (TR_MEMLEAK) rvqCheckMemory();

  if (st.traceMade) {
    trClose(1);
    delete_TraceObject();
  }
  st.traceMade = 0;
  nlterm();
  if (st.consoleStarted) clConsoleTerm();
  st.consoleStarted = 0;

  closeLog(errorLogFile);
  closeLog(schedLogFile);
  closeLog(webLogFile);
  closeLog(auditLogFile);
  delete ClientUtilP;
  ClientUtilP = nullptr;

  if (cleanCore == 1) dsCoreCleanUp();
  return 0;
}

void dsCoreCleanUp() {
  if (isCoreInitialized) {
    fioMutexDestroy();
    pswdFMutexDestroy();
    pswdOpMutexDestroy();
    remoteFilesMutexDestroy();
    dcDestroyGlobalDeltaCompObj();
    keyDestroyGlobalKeyRing();
    sessRemoveSeams();
    cuRemoveFsSeams();
    baRemoveBackupSetLoadCalls();
    baRemoveGroupCalls();
    evcSetSessionCalls(nullptr, nullptr);
    optSetSessionCalls(nullptr);
    polSetSessionCalls(nullptr);
    sessSetPolicyCalls(nullptr);
    sessGlobalDestroy();
    diSessGlobalDestroy();
    statsGlobalDestroy();
    vyrGlobalCleanUp();
  }
  // The message system object and the return-code object live from the core
  // step on, whether or not start-up reached the miscellaneous step: release
  // them before the allocator memory they point into goes.
  destroyNlsGlobalCache();
  destroyNlsGlobalObject();
  if (gRC != nullptr) {
    GlobalRC* g = gRC;
    gRC = nullptr;
    delete g;
  }
  mpDestroyAll();
  rvqFreeMemoryList();
  pkDestroyAllMutex();
  isCoreInitialized = 0;
}

void dsReportStartupFailure(const dsInitInfo& info) {
  if (info.rc == RC_OPT_FILE_NOT_FOUND) {
    fprintf(stderr, "Option file \"%s\" not found (RC = %d)\n",
            info.optFileName != nullptr ? info.optFileName : "", RC_OPT_FILE_NOT_FOUND);
    return;
  }
  if (info.errShown) return;
  fprintf(stderr, "\nInitialization error, RC = %d\n", info.rc);
}
