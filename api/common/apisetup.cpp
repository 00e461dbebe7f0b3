// The interface library's set-up and clean-up.
#include "api/common/apisetup.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apiopt.h"
#include "api/common/apisend.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlscat.h"
#include "common/opt/clientopt.h"
#include "common/opt/optcallbacks.h"
#include "common/opt/optiontable.h"
#include "common/opt/optmgr.h"
#include "common/pol/inclexcl.h"
#include "common/pol/mxpattern.h"
#include "common/startup/dscommon.h"
#include "common/thrd/instr.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/dlogfile.h"
#include "common/ut/envtable.h"
#include "common/ut/errlog.h"
#include "common/ut/trcpipe.h"
#include "common/ut/trlisten.h"
#include "common/ut/trobject.h"
#include "common/vs/vsserver.h"
#include "vyr/vyrglobal.h"

// Builds the process-wide state the interface library runs on and takes it down again: core,
// trace, options object, platform layer, message catalogue, logs and trace listener. ApiSetUp runs
// the steps in a fixed order and returns at the first failure, leaving what it has built in place;
// its caller then calls ApiCleanUp, whose finalExit reads the flags in made to undo it. ApiCleanUp
// also ends single handles, and reaches finalExit when no explicit set-up holds the library and no
// handle is left. The rvq entry points convert their block and pass it to the kvr ones.
// globalSetup and optionsP together tell whether the library is set up, and by which way.
static const char trSrcFile[] = "apisetup.cpp";

uint32_t globalSetup = 0;
uint32_t bIsAPIOracleHP = 0;
char tracePipeNamePrefix[1024] = "";

namespace {

constexpr char kTracePipePrefix[] = "/tmp/KvrTraceTargetAPI";
// The prefix waiting for the next listener. startListener copies it to tracePipeNamePrefix, so a
// change made while a listener runs does not touch the name that listener was started with.
char tracePipePrefix[sizeof tracePipeNamePrefix] = "/tmp/KvrTraceTargetAPI";
constexpr int kMsgErrorLogOpenFailed = 1398;
constexpr unsigned kEncAes128 = 1;  // ENCRYPTIONTYPE AES128

pthread_mutex_t rvqInit_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t message_mutex = PTHREAD_MUTEX_INITIALIZER;

// What the set-up has built, so that the final clean-up undoes exactly that.
struct SetUpState {
  bool core = false;
  bool trace = false;
  bool fileSubsystem = false;
  bool platform = false;
  bool catalogue = false;
  bool instrumentation = false;
};
// Outlives a single set-up: finalExit puts the flags back to false as it goes, so a second set-up
// in the same process starts from a clean record.
SetUpState made;

// The trace-control listener of a multithread set-up and the thread manager
// it runs under.
Thread_o* listenerMgr = nullptr;
// Kept apart from listenerMgr because a manager can exist without a listener, when the thread's
// start failed. stopListener then has a manager to delete but no thread to shut down.
bool listenerStarted = false;
constexpr int kListenerReleaseMs = 2000;
// The pause after the in-process virtual server is stopped.
constexpr int kVirtualServerStopMs = 1000;
// The instrumentation report is opened once per process.
bool instrumentationOpened = false;
// The first argument the platform initialisation was given, for the trace.
char argv0[OPT_PATH_LEN + 1] = "";

// The directory this library was loaded from, for a set-up that names none.
void ownLocation(char* out, size_t size) {
  // dladdr on a function of this code yields the path of the module that contains it. A path
  // "/opt/x/lib/libapi.so" is cut at its last slash to "/opt/x/lib"; a bare file name has no
  // directory and gives the empty string, as does a failed lookup.
  Dl_info info;
  out[0] = '\0';
  if (dladdr(reinterpret_cast<void*>(&ownLocation), &info) == 0 || info.dli_fname == nullptr)
    return;
  snprintf(out, size, "%s", info.dli_fname);
  char* slash = strrchr(out, '/');
  if (slash != nullptr) *slash = '\0';
  else out[0] = '\0';
}

// A null or empty source means "not given" and leaves dst with the value it had. A source that is
// too long is cut to fit and stays terminated.
void copyIfGiven(char* dst, size_t size, const char* src) {
  if (src != nullptr && src[0] != '\0') snprintf(dst, size, "%s", src);
}

// The message object's nine output functions all write the error log.
void logOutput(char* text) { ApiLogMsg(text); }

int openErrorLog(clientOptions* opts) {
  // Both logs get their size, retention and disposition here, but the error log is the one opened
  // below. The schedule log is merely prepared.
  errorLogFile.InitializeLogFile(opts->opt.ERRORLOGMAX, DLOG_ERROR_SAVE_NAME,
                                 opts->opt.ERRORLOGRETENTION, opts->ctl.errLogDisposition, 0, 0);
  schedLogFile.InitializeLogFile(opts->opt.SCHEDLOGMAX, DLOG_SCHED_SAVE_NAME,
                                 opts->opt.SCHEDLOGRETENTION, opts->ctl.schedLogDisposition, 0, 0);
  char path[DLOG_PATH_SIZE];
  const char* name = opts->opt.ERRORLOGNAME[0] != '\0' ? opts->opt.ERRORLOGNAME
                                                        : DLOG_ERROR_LOG_NAME;
  FILE* f = nullptr;
  if (utDefaultLogPath(name, path, sizeof path) == 0) f = errorLogFile.utOpenOutputFile(path, 0);
  if (f != nullptr) return 0;
  // The log object's own record of the failure is preferred, because errno may have been
  // overwritten by calls made since.
  int err = errorLogFile.lastErrno != 0 ? errorLogFile.lastErrno : errno;
  nlprintf(kMsgErrorLogOpenFailed, path, err, strerror(err));
  // EBADF is singled out as the symbolic link case. Other errors, such as a missing directory
  // (ENOENT), all become RC_ACCESS_DENIED, so the message above is where the real errno can be
  // read.
  return err == EBADF ? RC_SYMLINK : RC_ACCESS_DENIED;
}

// Clearing the stream makes a second call harmless, and a log that was not opened is simply marked
// disabled.
void closeLog(DLogFile& log) {
  if (log.stream != nullptr) fclose(log.stream);
  log.stream = nullptr;
  log.enabled = 0;
}

// Builds the options object and applies the set-up block and the
// environment to it.
int makeOptions(kvrEnvSetUp* env) {
  auto* opts = new (std::nothrow)
      clientOptions(ctCLAPI, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  if (opts == nullptr) return RC_NO_MEMORY;
  // A constructor returns no code, so a failed inner allocation shows up in these members. The
  // object is not yet in optionsP, so it has to be deleted here.
  if (!opts->constructed || opts->shTab == nullptr || opts->sourceFlags == nullptr) {
    delete opts;
    return RC_NO_MEMORY;
  }
  // From here optionsP owns the object. A failure further down does not delete it; finalExit does.
  optionsP = opts;
  if (env != nullptr) {
    copyIfGiven(opts->ctl.dsDir, sizeof opts->ctl.dsDir, env->rvqiDir);
    copyIfGiven(opts->ctl.optFileName, sizeof opts->ctl.optFileName, env->rvqiConfig);
    copyIfGiven(opts->ctl.logDir, sizeof opts->ctl.logDir, env->rvqiLog);
    // A block of version 1 is not read for logName, since a caller built with the older layout may
    // not have the field. The same test guards the later fields by their versions.
    if (env->stVersion >= 2)
      copyIfGiven(opts->opt.ERRORLOGNAME, sizeof opts->opt.ERRORLOGNAME, env->logName);
  }
  // Neither the block nor the environment names the directory: the
  // library's own.
  if (opts->ctl.dsDir[0] == '\0' && (envRVQI_DIR == nullptr || envRVQI_DIR[0] == '\0'))
    ownLocation(opts->ctl.dsDir, sizeof opts->ctl.dsDir);
  return opts->optEnvVarInit();
}

int startPlatform(kvrEnvSetUp* env, clientOptions* opts) {
  int rc;
  // A caller's vector is counted up to its null terminator and used as it is. Without one, a
  // vector of one element is made from the library's directory, for example "/opt/x" becomes
  // "/opt/x/".
  if (env != nullptr && env->argv != nullptr) {
    int argc = 0;
    while (env->argv[argc] != nullptr) ++argc;
    psSetArgcArgv(argc, env->argv);
    snprintf(argv0, sizeof argv0, "%s", argc > 0 ? env->argv[0] : "");
    rc = psInitialization(env->argv);
  } else {
    // One byte more than dsDir, for the slash that is added.
    char dir[sizeof opts->ctl.dsDir + 1];
    snprintf(dir, sizeof dir, "%s/", opts->ctl.dsDir);
    char* argv[] = {dir, nullptr};
    snprintf(argv0, sizeof argv0, "%s", dir);
    psSetArgcArgv(1, argv);
    rc = psInitialization(argv);
    // dir and argv are locals of this block, so the registered vector is taken back before they go
    // out of scope.
    psSetArgcArgv(0, nullptr);
  }
  // Marked on success alone: psCleanUpatExit is not run for a platform layer that did not start.
  if (rc == 0) made.platform = true;
  return rc;
}

int openCatalogue(clientOptions* o) {
  nlsReturnInfo_t info;
  memset(&info, 0, sizeof info);
  // The LANGUAGE option decides; when it is empty, the repository name already in the control part
  // is used.
  const char* lang = o->opt.LANGUAGE[0] ? o->opt.LANGUAGE : o->ctl.msgRepository;
  int rc = nlinit(lang, 10, o->opt.ERRORLOGNAME, o->ctl.dsDir, o->opt.SCHEDLOGNAME,
                  o->opt.SCHEDLOGRETENTION, o->ctl.schedLogDisposition, o->opt.ERRORLOGRETENTION,
                  o->ctl.errLogDisposition, ctCLAPI, o->opt.DATEFORMAT, o->opt.TIMEFORMAT,
                  o->opt.NUMBERFORMAT, &info, nullptr);
  if (rc != 0) return rc;
  made.catalogue = true;
  // nlinit reports the language and formats it settled on. Writing them back makes later readers
  // of the options see the values in effect and not the ones asked for.
  snprintf(o->ctl.msgRepository, sizeof o->ctl.msgRepository, "%s", info.language);
  o->opt.DATEFORMAT = info.dateFmt;
  o->opt.TIMEFORMAT = info.timeFmt;
  o->opt.NUMBERFORMAT = info.numberFmt;
  return 0;
}

// Picks up the options that are needed before the full read, so ApiSetUp calls it ahead of opening
// the error log. The user's file is scanned first, then the system file, and a failure in the
// first skips the second. The error object is released on either outcome.
int prescan(clientOptions* opts) {
  optError* err = new_optError();
  if (err == nullptr) return RC_EVENT_NO_MEMORY;
  int rc = opts->optPrescanTrOpt(opts->ctl.optFileName, err);
  if (rc == RC_OPT_FILE_NOT_FOUND) rc = 0;  // reading the file reports it
  if (rc == 0) rc = opts->optPrescanSysOptFile(err);
  delete_optError(err);
  return rc;
}

// Enables the classes of the INSTRUMENT test flag (once per process) and
// starts the interface library's class; a report that cannot be opened
// leaves instrumentation off.
void startInstrumentation(clientOptions* opts) {
  if (TEST_INSTRUMENT.set && TEST_INSTRUMENT.value != 0 && !instrumentationOpened) {
    // Set before the attempt, so a report that could not be opened is not tried again by a later
    // set-up. finalExit leaves this flag alone.
    instrumentationOpened = true;
    // The report goes beside the error log.
    const char* name =
        opts->opt.ERRORLOGNAME[0] != '\0' ? opts->opt.ERRORLOGNAME : DLOG_ERROR_LOG_NAME;
    char log[DLOG_PATH_SIZE];
    // Without a default path the bare log name is passed on.
    if (utDefaultLogPath(name, log, sizeof log) != 0) snprintf(log, sizeof log, "%s", name);
    int err = instrObj.instrInit(log, static_cast<int>(TEST_INSTRUMENT.value), TEST_INSTRLOG.set);
    if (err != 0)
      TRACE(TR_API, "instrumentation not started: %s: %s\n", instrObj.reportName(), strerror(err));
  }
  // Runs whether or not the test flag is set; the flag below pairs it with instrStop in finalExit.
  instrObj.instrStart(instrClassAPI);
  made.instrumentation = true;
}

// The listener for trace requesters, on the library's own pipes. The thread
// manager blocks the shut-down signals in the thread that makes it: the
// caller's thread gets its own mask back, the listener keeps them blocked.
void startListener() {
  snprintf(tracePipeNamePrefix, sizeof tracePipeNamePrefix, "%s", tracePipePrefix);
  sigset_t callerMask;
  // With a null new set this call changes nothing and just reads the caller's mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &callerMask);
  int rc = RC_NO_MEMORY;
  // A manager may be left from an earlier clean-up whose listener did not end in time. It is used
  // again instead of being replaced while a thread still depends on it.
  if (listenerMgr == nullptr) listenerMgr = new_ThreadMgrObject(nullptr, nullptr);
  if (listenerMgr != nullptr) {
    // The prefix and the option functions are put in place before the thread starts, so that it
    // finds them from its first step.
    trlSetDefaultPrefix(tracePipeNamePrefix);
    trlSetOptionSeam(
        TrlOptionSeam{.optionId = optGetOptionId, .uncommaFlags = replaceNonQuotedCommas});
    listenerStarted = startTraceListenThread(listenerMgr) == 1;
    rc = listenerStarted ? 0 : -1;
  }
  // Reached on the failure paths too, so the caller's mask comes back in each case. A listener
  // that did not start is traced and does not fail the set-up.
  pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  if (!listenerStarted)
    TRACE(TR_API, "listenForTraceNotification thread not started, rc = %d.\n", rc);
}

// False when the listener's thread is still there: it keeps its manager and
// the memory both live in to the process end.
bool stopListener() {
  if (listenerStarted) shutdownTraceListenThread(nullptr, TRC_LOG_ERRLOG);
  listenerStarted = false;
  if (listenerMgr == nullptr) return true;
  // The listener leaves its loop before its thread is released: the manager
  // goes only once no thread of it is left.
  if (trlListenerRunning() || thrdWaitOthersReleased(listenerMgr, kListenerReleaseMs) != 0) {
    TRACE(TR_API, "ApiCleanUp : the trace listener did not end; it is left to the process end\n");
    // listenerMgr stays set, and finalExit sees false and skips dsCoreCleanUp, because the thread
    // may still use what the core provides.
    return false;
  }
  delete_ThreadMgrObject(listenerMgr);
  listenerMgr = nullptr;
  return true;
}

// The order matters: the listener is stopped before the layers below it go, and the trace object
// outlives the options, catalogue, logs and file subsystem. Each guarded step tests its flag, so
// this also serves a set-up that stopped half way.
void finalExit() {
  TRACE(TR_API, "ApiCleanUp : Final exit \n");
  UxoResetSigs();
  if (made.instrumentation) instrObj.instrStop(instrClassAPI);
  made.instrumentation = false;
  // The in-process method's end stops the server and frees its listen
  // points; a server started another way is stopped by itself.
  if (DccVirtualServer::ccCheckUsedVirtualServer()) {
    commTerminate(COMM_INPROCESS);
    DccVirtualServer::ccCheckStopVirtualServer();
    psThreadDelay(kVirtualServerStopMs);
  }
  const bool listenerGone = stopListener();
  if (made.platform) psCleanUpatExit();
  made.platform = false;
  if (optionsP != nullptr) {
    clientOptions* opts = optionsP;
    // The global is cleared first, so code reached from the destructor finds no options object
    // instead of one half destroyed.
    optionsP = nullptr;
    delete opts;
  }
  if (made.trace) trClose(1);
  if (made.catalogue) nlterm();
  made.catalogue = false;
  closeLog(errorLogFile);
  closeLog(schedLogFile);
  if (made.fileSubsystem) FileSubsystemTerm();
  made.fileSubsystem = false;
  if (made.trace) delete_TraceObject();
  made.trace = false;
  euFreeEnvironment(nullptr);
  anMutexDestroy();
  psMutexDestroy(&rvqInit_mutex);
  psMutexDestroy(&message_mutex);
  if (made.core && listenerGone) dsCoreCleanUp();
  made.core = false;
  // ApiSetUp sets this flag to 0 for a case-sensitive caller and does not set it to 1, so without
  // this line the next set-up would inherit the choice. The thread mode goes back to single thread
  // for the same reason.
  APIcaseInSensitive = 1;
  psSetThreadMode(0);
}

// Null means there is no hint and just the number is traced.
const char* cleanUpHint(int rc) {
  switch (rc) {
    case RC_PSWD_EXPIRED: return "Passwood expired issue changepassword command.\n";
    case RC_NO_MEMORY: return "Not enough memory on system\n";
    case RC_AUTH_FAILURE:
      return "Authentication failure - you have entered an incorrect password\n";
    case RC_API_OWNER_WITH_GENERATE:
    case RC_API_NODE_WITH_GENERATE:
      return "User has Passwordaccess=generate, but appl supplied node or owner.\n";
    case RC_API_PASSWORD_TOO_LONG: return "Password length is too long.\n";
    default: return nullptr;
  }
}

}  // namespace

void apiSetTracePipePrefix(const char* prefix) {
  snprintf(tracePipePrefix, sizeof tracePipePrefix, "%s",
           prefix != nullptr ? prefix : kTracePipePrefix);
}

void rvqInitMutexLock() { psMutexLock(&rvqInit_mutex); }
void rvqInitMutexUnlock() { psMutexUnlock(&rvqInit_mutex); }
void msgMutexLock() { psMutexLock(&message_mutex); }
void msgMutexUnlock() { psMutexUnlock(&message_mutex); }

void ApiLogMsg(char* text) {
  if (text != nullptr) LogMsg(text);
}

int ApiSetUp(int mtFlag, kvrEnvSetUp* envSetUp, char* configFile, char* optionString,
             const char* callerName) {
  // A repeated multithread set-up is a success that changes nothing; the new block and strings are
  // not read.
  if (mtFlag == 1 && optionsP != nullptr) return 0;
  // The locale comes from the process unless RVQI_LOCALE_OVERRIDE is set.
  int rc = dsCoreInit(nullptr, secure_getenv("RVQI_LOCALE_OVERRIDE") == nullptr ? 1 : 0);
  // Marked before the result is tested, so a core that failed part way is still cleaned up. It
  // also lets ApiCleanUp get past its first test while optionsP is still null. The file subsystem
  // below is treated alike.
  made.core = true;
  if (rc != 0) return rc;
  euGetEnvironment(nullptr);
  anMutexInit();
  psMutexInit(&rvqInit_mutex, nullptr);
  psMutexInit(&message_mutex, nullptr);

  if (new_TraceObject(ctCLAPI, pthread_self(), trTIDProc) != 0) return RC_NO_MEMORY;
  made.trace = true;
  trSetNoStdout();
  rc = FileSubsystemInit();
  made.fileSubsystem = true;
  if (rc != 0) return rc;

  if (envSetUp != nullptr && envSetUp->stVersion >= 3 && envSetUp->caseSensitive)
    APIcaseInSensitive = 0;
  ctInstallFsTableHooks();
  inclExclInstallHooks();
  rc = makeOptions(envSetUp);
  if (rc != 0) return rc;
  clientOptions* opts = optionsP;
  rc = startPlatform(envSetUp, opts);
  if (rc != 0) return rc;

  if (nlsObject_t* nls = getNlsGlobalObjectHandle())
    for (nlsOutFunc_t& f : nls->outFuncs) f = logOutput;
  rc = dsMiscInit();
  if (rc != 0) return rc;
  rc = openCatalogue(opts);
  if (rc != 0) return rc;
  rc = prescan(opts);
  if (rc != 0) return rc;
  // nlinit was given the log name before the prescan ran. Handing it over again keeps the message
  // layer on the option value that openErrorLog uses next.
  nlResetErrorLogName(opts->opt.ERRORLOGNAME);
  rc = openErrorLog(opts);
  if (rc != 0) return rc;
  // The full read of the option file and string waits until the catalogue and error log are there,
  // so that its messages can be written.
  rc = SetAPIConfigOptions(opts, configFile, optionString);
  if (rc != 0) return rc;
  startInstrumentation(opts);

  TRACE(TR_API, "%s ENTRY: mtFlag is %d \n", callerName, mtFlag);
  TRACE(TR_API, "rvqiDir is    >%s< \n", opts->ctl.dsDir);
  TRACE(TR_API, "rvqiConfig is >%s< \n", opts->ctl.optFileName);
  TRACE(TR_API, "rvqiLog is    >%s< \n", opts->ctl.logDir);
  TRACE(TR_API, "logName is    >%s< \n", opts->opt.ERRORLOGNAME);
  TRACE(TR_API, "argv[0] is    >%s< \n", argv0);

  // The library behind this call is needed for AES128 alone; with another encryption type a
  // missing one does not stop the set-up.
  if (opts->opt.ENCRYPTIONTYPE == kEncAes128) {
    rc = vyrGlobalInit();
    if (rc != 0) return rc;
  }
  rc = FileSubsystemPostInit();
  if (rc != 0) return rc;
  if (mtFlag == 1 && opts->opt.RVQTRACELISTEN)
    startListener();
  else
    TRACE(TR_API, "listenForTraceNotification thread will not be started.\n");
  TRACE(TR_API, "ApiSetUp : completed successfully\n");
  return 0;
}

// rc is the reason for the call and goes to the trace; it is not returned.
int ApiCleanUp(uint32_t* handleP, int16_t rc) {
  // Nothing is built, so a repeated call after a full tear-down does no harm.
  if (optionsP == nullptr && !made.core) return 0;
  if (rc != 0) {
    TRACE(TR_API, "ApiCleanUp was called because of rc = %d \n", rc);
    if (const char* hint = cleanUpHint(rc)) TRACE(TR_API, "%s", hint);
  }
  if (handleP != nullptr && *handleP != 0) {
    S_DSANCHOR* anchor = nullptr;
    int frc = anFindAnchor(*handleP, &anchor);
    // An unknown handle stops here, with the library left up and *handleP unchanged.
    if (frc != 0) return frc;
    // The transaction is ended while its session is still open. The session may be null, when a
    // sign-on failed before it was made.
    apiEndTxn(anchor);
    Sess_o* sess = anchor->data->session;
    if (sess != nullptr) {
      sess->sessClose(sess);
      sess->sessTerminate(sess);
    }
    anDeleteAnchor(*handleP);
    *handleP = 0;
  }
  if (globalSetup) return 0;
  // An implicit set-up stays while another handle uses it.
  if (anAnyAnchor()) return 0;
  // With two handles on an implicit set-up, ending the first returns above and ending the second
  // arrives here.
  finalExit();
  return 0;
}

extern "C" {

static kvrRC kvrSetUpWork(uint32_t mtFlag, kvrEnvSetUp* envSetUp) {
  // Set first because the code called below asks for the thread mode. When the set-up fails,
  // finalExit returns it to 0.
  if (mtFlag == 1) psSetThreadMode(1);
  if (!globalSetup && optionsP == nullptr) {
    int rc = ApiSetUp(static_cast<int>(mtFlag), envSetUp, nullptr, nullptr, "rvqSetUp");
    if (rc != 0) {
      // A zero handle makes ApiCleanUp skip the handle part. globalSetup is still 0 here, so the
      // tear-down is not held back.
      uint32_t none = 0;
      ApiCleanUp(&none, static_cast<int16_t>(rc));
      return static_cast<kvrRC>(rc);
    }
    globalSetup = 1;
    return 0;
  }
  // Success here means that the earlier set-up stays as it is; the values in this block are
  // ignored.
  if (envSetUp != nullptr && envSetUp->stVersion >= 4 && envSetUp->acceptPriorSetUp) return 0;
  return RC_API_BAD_CALL_SEQUENCE;
}

static kvrRC rvqSetUpWork(uint32_t mtFlag, rvqEnvSetUp* envSetUp) {
  if (envSetUp == nullptr) return kvrSetUp(mtFlag, nullptr);
  kvrEnvSetUp env;
  memset(&env, 0, sizeof env);
  // The copy claims the newest version although the source may be older. That works because the
  // block was zeroed: a version 1 source leaves logName empty, which counts as not given, and the
  // flags 0.
  env.stVersion = kvrEnvSetUpVersion;
  memcpy(env.rvqiDir, envSetUp->rvqiDir, sizeof env.rvqiDir);
  memcpy(env.rvqiConfig, envSetUp->rvqiConfig, sizeof env.rvqiConfig);
  memcpy(env.rvqiLog, envSetUp->rvqiLog, sizeof env.rvqiLog);
  // The copies are by size, not by string, so a field filled to its last byte gets its terminator
  // here and loses that byte.
  env.rvqiDir[sizeof env.rvqiDir - 1] = env.rvqiConfig[sizeof env.rvqiConfig - 1] =
      env.rvqiLog[sizeof env.rvqiLog - 1] = '\0';
  env.argv = envSetUp->argv;
  if (envSetUp->stVersion >= 2) {
    memcpy(env.logName, envSetUp->logName, sizeof env.logName);
    env.logName[sizeof env.logName - 1] = '\0';
  }
  if (envSetUp->stVersion >= 3) env.caseSensitive = envSetUp->caseSensitive;
  if (envSetUp->stVersion >= 4) env.acceptPriorSetUp = envSetUp->acceptPriorSetUp;
  return kvrSetUp(mtFlag, &env);
}

static kvrRC kvrCleanUpWork(uint32_t mtFlag) {
  (void)mtFlag;
  // An implicit set-up is not ended by this call; it goes with its last handle.
  if (!globalSetup) return 0;
  if (anAnyAnchor()) return RC_API_BAD_CALL_SEQUENCE;
  // Must be cleared before ApiCleanUp, which otherwise returns without tearing anything down.
  globalSetup = 0;
  uint32_t none = 0;
  ApiCleanUp(&none, 0);
  return 0;
}

static kvrRC rvqCleanUpWork(uint32_t mtFlag) { return kvrCleanUp(mtFlag); }

kvrRC kvrSetUp(uint32_t mtFlag, kvrEnvSetUp* envSetUp) {
  return apiCall(
      "kvrSetUp", [&] { return kvrSetUpWork(mtFlag, envSetUp); }, apicall::Entry::traced);
}

kvrRC rvqSetUp(uint32_t mtFlag, rvqEnvSetUp* envSetUp) {
  return apiCall(
      "rvqSetUp", [&] { return rvqSetUpWork(mtFlag, envSetUp); }, apicall::Entry::traced);
}

kvrRC kvrCleanUp(uint32_t mtFlag) {
  return apiCall(
      "kvrCleanUp", [&] { return kvrCleanUpWork(mtFlag); }, apicall::Entry::traced);
}

kvrRC rvqCleanUp(uint32_t mtFlag) {
  return apiCall(
      "rvqCleanUp", [&] { return rvqCleanUpWork(mtFlag); }, apicall::Entry::traced);
}

}  // extern "C"
