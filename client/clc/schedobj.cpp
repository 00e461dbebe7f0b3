#include "client/clc/schedobj.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/clc/schedreq.h"
#include "common/com/commload.h"
#include "common/com/session.h"
#include "common/cu/cusched.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/opt/optset.h"
#include "common/pol/inclexcl.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/dstimer.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "schedobj.cpp";

namespace {

constexpr int kMsgManagedByCad = 299;
constexpr int kMsgListening = 991;
constexpr int kMsgNoServerContact = 1017;
constexpr int kMsgClientPortTaken = 1018;
constexpr int kMsgBadSchedMode = 1816;
constexpr int kMsgNoPolling = 1819;
constexpr int kMsgLanFreeServerOnly = 1928;
constexpr int kMsgWrongMode = 7422;
constexpr int kMsgQuerying = 11235;
constexpr int kMsgSleepRetry = 11236;
constexpr int kMsgSleepExecute = 11237;
constexpr int kMsgExecuting = 11238;
constexpr int kMsgSleepRefresh = 11239;
constexpr int kMsgSleepOneMinute = 11244;
constexpr int kMsgSleepMinutes = 11245;
constexpr int kMsgNoEvent = 11246;
constexpr int kMsgEventHead = 11247;
constexpr int kMsgEventRule = 11248;
constexpr int kMsgEventName = 11249;
constexpr int kMsgEventAction = 11250;
constexpr int kMsgEventObjects = 11251;
constexpr int kMsgEventOptions = 11252;
constexpr int kMsgEventStart = 11253;
constexpr int kMsgSleepOneHour = 11268;
constexpr int kMsgSleepHours = 11269;
constexpr int kMsgAndOneMinute = 11270;
constexpr int kMsgAndMinutes = 11271;
constexpr int kMsgSleepEnd = 11272;
constexpr int kMsgSchedulerEnds = 11276;
constexpr int kMsgPromptedNotTcp = 11334;
constexpr int kMsgPollingFallback = 11335;
constexpr int kMsgPollRefused = 11336;
constexpr int kMsgPromptRefused = 11337;
constexpr int kMsgWaitForServer = 11338;
constexpr int kMsgPswdExpired = 11344;
constexpr int kMsgCadControl = 13377;
constexpr int kMsgLogQueryBegins = 11430;
constexpr int kMsgLogQueryEnds = 11431;
constexpr int kMsgPrune = 1483;
constexpr int kMsgPruneDone = 1484;
constexpr int kMsgPruneFailed = 2037;
constexpr int kMsgNoShadow = 1030;

constexpr int kRcNoPolling = 303;
constexpr int kRcPollRefused = 304;
constexpr int kRcPromptRefused = 305;
constexpr int kRcLanFreeServerOnly = 428;
constexpr int kRcModeStart = -50;
constexpr int kRcVerifierExpired = 52;
constexpr int kRcIdUnknown = 53;

constexpr unsigned kSessInitServerOnly = 2;
constexpr unsigned kManagedSchedule = 1;
constexpr unsigned kReplacePrompt = 1, kReplaceNo = 3;
constexpr unsigned kKeepWholeLog = 10000;
constexpr unsigned kServerVersion3 = 6;   // function-map bit of the server's option set
constexpr int kOptSetNoMatch = 2;
constexpr unsigned char kSessTypeScheduler = 5;
constexpr unsigned kManagedWaitMs = 5000;

clientOptions* opts(privSched_tag* priv) {
  return priv->session != nullptr ? sessGetOptions(priv->session) : optionsP;
}

// rvqSleep's callback phases reach the scheduler's own callback unchanged.
int sleepThunk(unsigned char phase, void* timer, void* context) {
  auto* priv = static_cast<privSched_tag*>(context);
  if (priv->sleepCallback == nullptr) return 140;
  return priv->sleepCallback(phase, timer, priv->sleepCallbackData);
}

void stopTimer(void*& timer) {
  if (timer == nullptr) return;
  dsDestroyTimer(timer);
  timer = nullptr;
}

void startTimer(void*& timer, unsigned minutes) {
  if (timer == nullptr) timer = dsCreateTimer();
  if (timer != nullptr) dsStartTimer(timer, minutes * 60);
}

void DisplayCmd(privSched_tag* priv, const ScheduledCmd* cmd) {
  char date[DATE_TEXT_SIZE] = "", time[TIME_TEXT_SIZE] = "";
  dateFmt(&cmd->startDateToken, date, time);
  nlprintf(kMsgEventHead);
  nlprintf(kMsgEventRule);
  nlprintf(kMsgEventName, cmd->schedName);
  nlprintf(kMsgEventAction, cmd->actionName);
  nlprintf(kMsgEventObjects, cmd->objects);
  nlprintf(kMsgEventOptions, cmd->options);
  nlprintf(kMsgEventStart, time, date);
  nlprintf(kMsgEventRule);
  if (priv->sleepCallback != nullptr)
    priv->sleepCallback(SCHED_CB_EVENT_SHOWN, nullptr, priv->sleepCallbackData);
}

void logSched(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  if (text == nullptr) return;
  LogSchedMsg(text);
  rvqFree(text, trSrcFile, __LINE__);
}

void reloadRetryValues(privSched_tag* priv) {
  const clientOptions* o = opts(priv);
  if (o == nullptr) return;
  priv->maxCmdRetries = o->opt.MAXCMDRETRIES;
  priv->retryPeriod = o->opt.RETRYPERIOD;
  priv->querySchedPeriod = o->opt.QUERYSCHEDPERIOD;
}

}  // namespace

int openSchedLog(const clientOptions* o, int again) {
  if (o == nullptr) return -1;
  if (!again && schedLogFile.enabled && schedLogFile.stream != nullptr) return 0;
  return schedLogFile.utOpenOutputFile(o->opt.SCHEDLOGNAME, 0) != nullptr ? 0 : -1;
}

namespace {

// Prompted mode without a timer file: this process listens for the server
// itself, through the process's session requestor.
int startRequestor(privSched_tag* priv, clientOptions* o) {
  const bool serverOnly = o->opt.SESSIONINITIATION == kSessInitServerOnly;
  // One listener on the port at a time.
  schedSetRequestor(nullptr);
  auto* r = new (std::nothrow)
      DccSessionRequestor(o, serverOnly ? 1 : 0, TEST_DISABLE_NONBLOCKING.set ? 0 : 1);
  const int rc = r != nullptr ? r->srInit() : RC_NO_MEMORY;
  if (rc != 0) {
    TRACE(TR_SCHED, "InitSchedulerMode(): the session requestor did not start (%d)\n", rc);
    delete r;
    schedSetRequestor(nullptr);
    if (serverOnly) {
      nlprintf(kMsgNoServerContact);
      return kRcModeStart;
    }
    nlprintf(kMsgPollingFallback);
    priv->modeInUse = SCHED_MODE_POLLING;
    return 0;
  }
  schedSetRequestor(r);
  priv->modeInUse = SCHED_MODE_PROMPTED;
  char hl[SCHED_HL_ADDRESS_SIZE] = "", ll[SCHED_LL_ADDRESS_SIZE] = "";
  if (!r->acceptorGetValue(1, hl) || !r->acceptorGetValue(2, ll)) {
    schedSetRequestor(nullptr);
    nlprintf(kMsgSchedulerEnds);
    return kRcModeStart;
  }
  snprintf(priv->hlAddress, sizeof priv->hlAddress, "%s", hl);
  snprintf(priv->llAddress, sizeof priv->llAddress, "%s", ll);
  // The server connects to the port it knows for the node: another one
  // that the listener fell back to is never reached.
  if (serverOnly && atol(priv->llAddress) != static_cast<long>(o->opt.TCPCLIENTPORT)) {
    schedSetRequestor(nullptr);
    nlprintf(kMsgClientPortTaken, static_cast<int>(o->opt.TCPCLIENTPORT));
    return kRcModeStart;
  }
  nlprintf(kMsgListening, priv->llAddress);
  return 0;
}

int InitSchedulerMode(privSched_tag* priv) {
  clientOptions* o = opts(priv);
  const unsigned mode = o->opt.SCHEDMODE;
  if (mode == SCHED_MODE_POLLING) {
    schedSetRequestor(nullptr);
    priv->modeInUse = SCHED_MODE_POLLING;
    return 0;
  }
  if (mode != SCHED_MODE_PROMPTED) {
    schedSetRequestor(nullptr);
    nlprintf(kMsgBadSchedMode);
    nlprintf(kMsgPollingFallback);
    priv->modeInUse = SCHED_MODE_POLLING;
    return 0;
  }
  const int method = static_cast<int>(o->opt.COMMMETHOD);
  if (method != COMM_TCPIP && method != COMM_TCPIP6) {
    nlprintf(kMsgPromptedNotTcp);
    nlprintf(kMsgPollingFallback);
    priv->modeInUse = SCHED_MODE_POLLING;
    return 0;
  }
  if (priv->useExternalTimer) {
    schedSetRequestor(nullptr);
    priv->modeInUse = SCHED_MODE_PROMPTED;
    return ReadSocketDetails(priv->timerFileName, priv->hlAddress, priv->llAddress);
  }
  return startRequestor(priv, o);
}

int InitScheduler(SchedObj_t* obj) {
  privSched_tag* priv = obj->privData;
  clientOptions* o = opts(priv);
  if (openSchedLog(o, 0) != 0) return -1;
  o->opt.TAPEPROMPT = 0;
  if (o->opt.REPLACE == kReplacePrompt) o->opt.REPLACE = kReplaceNo;
  reloadRetryValues(priv);
  if (Sess_o* s = priv->session) {
    s->sessSetUint8(s, SESS_SESSION_TYPE, kSessTypeScheduler);
    s->sessSetVoid(s, SESS_SCHED_CONTEXT, obj);
    s->sessReopenHandler = ReopenSchedSessionHandler;
  }
  if (int rc = InitSchedulerMode(priv)) return rc;
  const bool serverOnly = o->opt.SESSIONINITIATION == kSessInitServerOnly;
  if (serverOnly && o->opt.ENABLELANFREE && priv->modeInUse == SCHED_MODE_PROMPTED) {
    nlprintf(kMsgLanFreeServerOnly);
    return kRcLanFreeServerOnly;
  }
  priv->state = serverOnly && priv->modeInUse == SCHED_MODE_PROMPTED && !priv->useExternalTimer
                    ? schedWaitForServer
                    : schedQuery;
  return 0;
}

void handleSleep(privSched_tag* priv, int message, schedState_t* next) {
  if (priv->sleepTimer == nullptr) {
    nlprintf(message);
    startTimer(priv->sleepTimer, priv->sleepMinutes);
    if (priv->state == schedSleepExecute && priv->windowTimer == nullptr)
      startTimer(priv->windowTimer, priv->windowMinutes);
    if (priv->immediateSleeps) priv->continueSched = NightyNight(priv, priv->sleepMinutes);
  }
  if (priv->sleepTimer == nullptr || !dsHasTimerPopped(priv->sleepTimer)) {
    *next = priv->state;
    return;
  }
  stopTimer(priv->sleepTimer);
  if (priv->state != schedSleepExecute) {
    *next = schedQuery;
    return;
  }
  const bool windowPassed = priv->windowTimer == nullptr || dsHasTimerPopped(priv->windowTimer);
  stopTimer(priv->windowTimer);
  *next = windowPassed ? schedQuery : schedExecute;
}

int HandleQueryState(SchedObj_t* obj, schedState_t* next) {
  privSched_tag* priv = obj->privData;
  nlprintf(kMsgQuerying);
  int rc = obj->QueryPendingSchedule(obj);
  ScheduledCmd* cmd = &priv->cmd;
  if (rc == 0) {
    const bool event = cmd->schedNameLen > 0;
    if (event)
      DisplayCmd(priv, cmd);
    else
      nlprintf(kMsgNoEvent);
    reloadRetryValues(priv);
    const unsigned refresh =
        priv->querySchedPeriod > 0 ? static_cast<unsigned>(priv->querySchedPeriod) * 60 : 0;
    if ((event && cmd->startAttempt == 0) || priv->executeNow) {
      priv->executeNow = 0;
      *next = schedExecute;
    } else if (priv->agreedMode == SCHED_MODE_PROMPTED) {
      if (!priv->useExternalTimer) {
        *next = schedWaitForServer;
      } else {
        CloseSchedSession(priv, priv->session);
        priv->executeNow = 1;
        *next = schedWriteSleep;
      }
    } else {
      CloseSchedSession(priv, priv->session);
      if (event && cmd->startAttempt <= refresh) {
        priv->sleepMinutes = cmd->startAttempt;
        priv->windowMinutes = cmd->stopAttempt;
        if (priv->useExternalTimer) {
          priv->executeNow = 1;
          *next = schedWriteSleep;
        } else {
          *next = schedSleepExecute;
        }
      } else if (refresh != 0) {
        priv->sleepMinutes = refresh;
        if (priv->useExternalTimer) {
          priv->executeNow = 0;
          *next = schedWriteSleep;
        } else {
          *next = schedSleepRefresh;
        }
      }
    }
    return 0;
  }
  switch (rc) {
    case kRcVerifierExpired: nlprintf(kMsgPswdExpired); break;
    case RC_SCHED_BAD_ACTION: nlprintf(kMsgWrongMode, cmd->action, cmd->schedName); break;
    case kRcNoPolling: nlprintf(kMsgNoPolling); break;
    case kRcPollRefused: nlprintf(kMsgPollRefused); break;
    case kRcPromptRefused: nlprintf(kMsgPromptRefused); break;
    default: break;
  }
  if (rc == kRcVerifierExpired || rc == kRcIdUnknown || rc == RC_AUTH_FAILURE) {
    ProcessGetSchedErr(priv, rc);
    priv->continueSched = 0;
    *next = schedStop;
    return rc;
  }
  if (rc != RC_SCHED_BAD_ACTION) ProcessGetSchedErr(priv, rc);
  CloseSchedSession(priv, priv->session);
  if (srP != nullptr && srP->isPersistent()) {
    // Only the server opens sessions: its next contact brings the retry.
    srP->closeMainSession();
    *next = schedWaitForServer;
    return 0;
  }
  priv->sleepMinutes = priv->retryPeriod > 0 ? static_cast<unsigned>(priv->retryPeriod) : 1;
  *next = schedSleepRetry;
  return 0;
}

void HandleWaitForServerState(privSched_tag* priv, schedState_t* next) {
  *next = schedWaitForServer;
  Sess_o* sess = priv->session;
  if (srP == nullptr) {
    // No listener of this process: a prompt could never arrive.
    priv->continueSched = 0;
    return;
  }
  if (sess != nullptr) srP->setServCharSet(sess->sessGetUint8(sess, SESS_SERVER_CHARSET));
  nlprintf(kMsgWaitForServer);
  CloseSchedSession(priv, sess);
  srP->closeMainSession();
  const int rc = srP->waitForServerTap();
  if (rc == 0)
    *next = schedQuery;
  else if (rc == RC_ABORT)
    priv->continueSched = 0;
}

int DoStateImpl(SchedObj_t* obj) {
  privSched_tag* priv = obj->privData;
  schedState_t next = schedQuery;
  int result = 0;
  switch (priv->state) {
    case schedIdle: break;
    case schedSleepRefresh: handleSleep(priv, kMsgSleepRefresh, &next); break;
    case schedSleepExecute: handleSleep(priv, kMsgSleepExecute, &next); break;
    case schedSleepRetry: handleSleep(priv, kMsgSleepRetry, &next); break;
    case schedQuery: result = HandleQueryState(obj, &next); break;
    case schedExecute:
      if (priv->continueSched) obj->ExecuteSchedule(obj);
      next = schedQuery;
      break;
    case schedWaitForServer: HandleWaitForServerState(priv, &next); break;
    case schedWriteSleep: HandleWriteSleep(priv, &next); break;
    case schedStop:
      priv->continueSched = 0;
      next = schedStop;
      break;
    default: TRACE(TR_SCHED, "schedState = %d (unknown)\n", static_cast<int>(priv->state)); break;
  }
  priv->state = next;
  return result;
}

int SchedulerImpl(SchedObj_t* obj) {
  privSched_tag* priv = obj->privData;
  const clientOptions* o = opts(priv);
  if (o != nullptr && (o->opt.MANAGEDSERVICES & kManagedSchedule) != 0) {
    if (priv->useExternalTimer) {
      nlprintf(kMsgCadControl);
    } else {
      psThreadDelay(kManagedWaitMs);
      priv->continueSched = 0;
      nlprintf(kMsgManagedByCad);
    }
  }
  int result = 0;
  while (priv->continueSched) result = obj->DoState(obj);
  nlprintf(kMsgSchedulerEnds);
  return result;
}

int QueryPendingImpl(SchedObj_t* obj) {
  privSched_tag* priv = obj->privData;
  Sess_o* sess = priv->session;
  if (int rc = CheckSession(sess, SESS_CHECK_ONLY)) return rc;
  clientOptions* o = opts(priv);
  // The option set is taken again below: what the server gave last time goes.
  if (o->inclExcl != nullptr)
    static_cast<inclExclObj*>(o->inclExcl)
        ->TypeFreeInExList(OPT_FROM_SERVER | OPT_FROM_SERVER_FORCED, -1);
  if (sess->sessTestFuncMap(sess, kServerVersion3)) {
    const int rc = optSendQuery(sess);
    if (rc != 0 && rc != kOptSetNoMatch) return rc;
  }
  if (o->opt.SCHEDMODE != priv->modeInUse && o->opt.SCHEDMODE != priv->schedModeOptOld)
    if (int rc = InitSchedulerMode(priv)) return rc;
  priv->schedModeOptOld = o->opt.SCHEDMODE;
  logSched(kMsgLogQueryBegins);
  const int queryType = priv->modeInUse == SCHED_MODE_PROMPTED ? CU_SCHED_QRY_ADDRESS : 1;
  int rc = cuGetSchedCmd(sess, &priv->cmd, queryType, priv->llAddress, priv->hlAddress);
  if (rc == 0) {
    const ScheduledCmd& c = priv->cmd;
    // A value the server does not set travels as -1.
    if (static_cast<short>(c.maxRetries) >= 0)
      o->opt.MAXCMDRETRIES = priv->maxCmdRetries = static_cast<short>(c.maxRetries);
    if (static_cast<short>(c.retryWait) >= 0)
      o->opt.RETRYPERIOD = priv->retryPeriod = static_cast<short>(c.retryWait);
    if (static_cast<short>(c.schRefresh) >= 0)
      o->opt.QUERYSCHEDPERIOD = priv->querySchedPeriod = static_cast<short>(c.schRefresh);
    if (priv->modeInUse == SCHED_MODE_POLLING) {
      if (c.serverSchMode == 0 || c.serverSchMode == 1)
        priv->agreedMode = SCHED_MODE_POLLING;
      else
        rc = c.serverSchMode == 3 ? kRcNoPolling : kRcPollRefused;
    } else {
      if (c.serverSchMode == 0 || c.serverSchMode == 2)
        priv->agreedMode = SCHED_MODE_PROMPTED;
      else
        rc = kRcPromptRefused;
    }
    sess->sessSetString(sess, SESS_SCHED_NAME, priv->cmd.schedName);
  }
  logSched(kMsgLogQueryEnds);
  return rc;
}

int ExecuteScheduleImpl(SchedObj_t* obj) {
  privSched_tag* priv = obj->privData;
  clientOptions* o = opts(priv);
  nlprintf(kMsgExecuting);
  clientOptions* shadow = nullptr;
  if (int rc = ouCloneOptions(o, shadow)) {
    char* text = nullptr;
    nlLogsprintf(text, kMsgNoShadow);
    if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
    priv->continueSched = 0;
    return rc;
  }
  priv->shadowOptions = shadow;
  const int cont = DoCommand(priv);
  priv->continueSched = cont == 0 ? 0 : 1;
  ouResetOptions(o, priv->shadowOptions);
  ouDeleteShadowOpts(priv->shadowOptions);
  priv->shadowOptions = nullptr;
  psChildCleanup();
  if (!schedLogFile.wrapping && o->opt.SCHEDLOGRETENTION != kKeepWholeLog) {
    nlprintf(kMsgPrune);
    if (schedLogFile.stream != nullptr) {
      fflush(schedLogFile.stream);
      fclose(schedLogFile.stream);
      schedLogFile.stream = nullptr;
    }
    if (openSchedLog(o, 1) != 0) return -1;
    nlprintf(schedLogFile.pruneFailed ? kMsgPruneFailed : kMsgPruneDone);
  }
  return 0;
}

ScheduledCmd* GetCurrentScheduleImpl(SchedObj_t* obj) { return &obj->privData->cmd; }
schedState_t GetScheduleStateImpl(SchedObj_t* obj) { return obj->privData->state; }
void UseImmediateSleepsImpl(SchedObj_t* obj, int on) { obj->privData->immediateSleeps = on; }

}  // namespace

SchedObj_t* new_SchedObj(Sess_o* session, schedCmdCallback_t cmdCallback, void* cmdData,
                         schedSleepCallback_t sleepCallback, void* sleepData) {
  auto* obj = static_cast<SchedObj_t*>(calloc(1, sizeof(SchedObj_t)));
  if (obj == nullptr) {
    TRACE(TR_SCHED, "ERROR: schedObj allocation failed.\n");
    return nullptr;
  }
  auto* priv = static_cast<privSched_tag*>(calloc(1, sizeof(privSched_tag)));
  if (priv == nullptr) {
    TRACE(TR_SCHED, "ERROR: schedObj->privData allocation failed.\n");
    free(obj);
    return nullptr;
  }
  *obj = SchedObj_t{
      .InitScheduler = InitScheduler,
      .Scheduler = SchedulerImpl,
      .DoState = DoStateImpl,
      .ExecuteSchedule = ExecuteScheduleImpl,
      .QueryPendingSchedule = QueryPendingImpl,
      .GetCurrentSchedule = GetCurrentScheduleImpl,
      .GetScheduleState = GetScheduleStateImpl,
      .UseImmediateSleeps = UseImmediateSleepsImpl,
      .UseExternalTimer = UseExternalTimer,
      .QuerySchedules = QuerySchedules,
      .privData = priv,
  };
  priv->state = schedIdle;
  priv->continueSched = 1;
  priv->immediateSleeps = 1;
  priv->session = session;
  priv->cmdCallback = cmdCallback;
  priv->cmdCallbackData = cmdData;
  priv->sleepCallback = sleepCallback;
  priv->sleepCallbackData = sleepData;
  priv->owner = obj;
  return obj;
}

void delete_SchedObj(SchedObj_t* obj) {
  if (obj == nullptr) return;
  if (privSched_tag* priv = obj->privData) {
    stopTimer(priv->sleepTimer);
    stopTimer(priv->windowTimer);
    if (priv->shadowOptions != nullptr) ouDeleteShadowOpts(priv->shadowOptions);
    free(priv->timerFileName);
    schedSetRequestor(nullptr);
    if (priv->session != nullptr &&
        priv->session->sessGetVoid(priv->session, SESS_SCHED_CONTEXT) == obj) {
      priv->session->sessSetVoid(priv->session, SESS_SCHED_CONTEXT, nullptr);
      priv->session->sessReopenHandler = nullptr;
    }
    free(priv);
  }
  free(obj);
}

int NightyNight(privSched_tag* priv, unsigned minutes) {
  if (minutes < 60) {
    if (minutes == 1)
      nlprintf(kMsgSleepOneMinute);
    else
      nlprintf(kMsgSleepMinutes, minutes);
  } else {
    const unsigned hours = minutes / 60, rest = minutes % 60;
    if (hours == 1)
      nlprintf(kMsgSleepOneHour);
    else
      nlprintf(kMsgSleepHours, hours);
    if (rest == 0)
      nlprintf(kMsgSleepEnd);
    else if (rest == 1)
      nlprintf(kMsgAndOneMinute);
    else
      nlprintf(kMsgAndMinutes, rest);
  }
  return rvqSleep(minutes * 60, sleepThunk, priv) == 1 ? 1 : 0;
}

void CloseSchedSession(privSched_tag*, Sess_o* session) {
  if (session == nullptr) return;
  const char* asNode = session->sessGetString(session, SESS_ASNODE_NAME);
  if (asNode != nullptr && asNode[0] != '\0') session->sessSetBool(session, SESS_ASNODE_SWITCH, 1);
  if (session->sessIsSignedOn(session)) session->sessClose(session);
  session->sessSetUint16(session, SESS_SERVER_AFFINITY, 0);
  session->sessTerminate(session);
}

void ProcessGetSchedErr(privSched_tag*, int rc) {
  struct Row {
    int rc, msg;
  };
  static const Row kRows[] = {
      {-50, 1017}, {51, 1351}, {52, 1352}, {53, 1353}, {54, 1354}, {55, 1355}, {56, 1356},
      {57, 1357},  {58, 1358}, {59, 1359}, {61, 1361}, {62, 1362}, {63, 1363}, {64, 1365},
      {65, 1364},  {66, 1366}, {67, 1368}, {69, 1369}, {70, 1367}, {74, 1382}, {75, 1383},
      {174, 1023},
  };
  int msg = 1029;
  for (const Row& r : kRows)
    if (r.rc == rc) msg = r.msg;
  nlfprintf(stderr, msg);
}
