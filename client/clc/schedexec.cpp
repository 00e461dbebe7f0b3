// Running one scheduled event: the options check, the pre- and post-schedule
// commands, the action (a client command through the command callback or an
// operating-system command), and the report of the outcome to the server.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "client/clc/schedobj.h"
#include "client/clc/schedreq.h"
#include "common/com/session.h"
#include "common/cu/cuauth.h"
#include "common/cu/cuevent.h"
#include "common/cu/cusched.h"
#include "common/filem/dsparse.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/globalrc.h"

static const char trSrcFile[] = "schedexec.cpp";

namespace {

constexpr int kMsgBadOptions = 1038;
constexpr int kMsgNoSuchUser = 1107;
constexpr int kMsgStartRefused = 1814;
constexpr int kMsgStartRefused2 = 1815;
constexpr int kMsgEventNotRun = 1820;
constexpr int kMsgCmdNotStarted = 1821;
constexpr int kMsgPreCmdFailed = 1902;
constexpr int kMsgPostCmdFailed = 1903;
constexpr int kMsgCmdSucceeded = 1908;
constexpr int kMsgCmdFailed = 1909;
constexpr int kMsgRetrySleep = 11240;
constexpr int kMsgRetrying = 11241;
constexpr int kMsgResultRetrySleep = 11242;
constexpr int kMsgResultRetrying = 11243;
constexpr int kMsgEventOk = 11266;
constexpr int kMsgEventFailed = 1512;
constexpr int kMsgSendingResult = 11267;
constexpr int kMsgCmdRunning = 11282;
constexpr int kMsgCmdExit = 11283;
constexpr int kMsgResultSent = 11333;
constexpr int kMsgInternal = 9999;
constexpr int kEventNotAllowed = 14050;
constexpr int kEventReopened = 14900;
constexpr unsigned char kEventKindSched = 8;

constexpr int kCmdNotStarted = 901;
constexpr unsigned kCmdLineSize = 2558;
constexpr unsigned char kSessTypeScheduler = 5, kSessTypePlain = 4;

const char kActionCommand[] = "Command";

clientOptions* opts(privSched_tag* priv) {
  return priv->session != nullptr ? sessGetOptions(priv->session) : optionsP;
}

int globalMax() { return gRC != nullptr ? gRC->get() : 0; }

// The result counted for a check that fails before anything runs.
int refusedResult() { return TEST_DISABLECONSISTENTRC.set ? 4 : globalMax(); }

void clearRc() {
  if (gRC != nullptr && gRC->clearRC() == 1) return;
  nlprintf(kMsgInternal, trSrcFile, __LINE__, "clearAll() failed.");
}

const char* skipBlanks(const char* s) {
  while (*s == ' ') ++s;
  return s;
}

void logNotAllowed(privSched_tag* priv, const char* text) {
  Sess_o* s = priv->session;
  if (s == nullptr) return;
  cuLogEvent(kEventKindSched, s, kEventNotAllowed, text, priv->cmd.schedName);
  s->sessFlushEvent(s);
}

// The pre-scan of the event's command line for the commands it gives.
enum ScanRow { kPreN, kPre, kPostN, kPost, kPreSnap, kPostSnap, kCmdUser, kScanRows };

struct Scan {
  preScan_t rows[kScanRows + 1];
  Scan() {
    static const struct {
      const char* name;
      int abbrev;
    } kNames[kScanRows] = {{"PRENSCHEDULECMD", 6}, {"PRESCHEDULECMD", 5},
                           {"POSTNSCHEDULECMD", 7}, {"POSTSCHEDULECMD", 6},
                           {"PRESNAPSHOTCMD", 7},  {"POSTSNAPSHOTCMD", 8},
                           {"SCHEDCMDUSER", 9}};
    for (int i = 0; i < kScanRows; ++i)
      rows[i] = preScan_t{const_cast<char*>(kNames[i].name), nullptr, kNames[i].abbrev, 0};
    rows[kScanRows] = preScan_t{nullptr, nullptr, 0, 0};
  }
  ~Scan() {
    for (preScan_t& r : rows)
      if (r.value != nullptr) rvqFree(r.value, trSrcFile, __LINE__);
  }
  const char* value(ScanRow r) const { return rows[r].value != nullptr ? rows[r].value : ""; }
  bool given(ScanRow r) const { return rows[r].given != 0; }
};

// What one side (pre or post) of the event runs.
struct Side {
  bool fromSched = false;
  bool wait = true;
  bool blocked = false;
};

void takeSchedCmd(privSched_tag* priv, const Scan& scan, bool pre, Side* side) {
  const ScanRow waitRow = pre ? kPre : kPost, nowaitRow = pre ? kPreN : kPostN;
  if (!scan.given(waitRow) && !scan.given(nowaitRow)) return;
  side->fromSched = true;
  const char* value = scan.given(waitRow) ? scan.value(waitRow) : scan.value(nowaitRow);
  if (!scan.given(waitRow)) side->wait = false;
  char* buf = pre ? priv->preCmdBuf : priv->postCmdBuf;
  if (value[0] == '\0' || value[0] == ' ')
    side->blocked = true;
  else
    snprintf(buf, SCHED_CMD_BUF_SIZE, "%s", value);
  if (opts(priv)->opt.SRVPREPOSTSCHEDDISABLED) {
    char text[SCHED_CMD_BUF_SIZE + 32];
    snprintf(text, sizeof text, pre ? "PRESCHEDULECMD '%s'" : "POSTSCHEDULECMD '%s'", buf);
    logNotAllowed(priv, text);
  }
}

// The command one side runs, and whether it is waited for; empty: none.
const char* chooseCmd(privSched_tag* priv, bool pre, const Side& side, bool* wait) {
  const clientOptions* o = opts(priv);
  if (side.fromSched && !o->opt.SRVPREPOSTSCHEDDISABLED) {
    *wait = side.wait;
    return pre ? priv->preCmdBuf : priv->postCmdBuf;
  }
  const char* waited = pre ? o->opt.PRESCHEDULECMD : o->opt.POSTSCHEDULECMD;
  if (waited[0] != '\0') {
    *wait = true;
    return waited;
  }
  *wait = false;
  return pre ? o->opt.PRENSCHEDULECMD : o->opt.POSTNSCHEDULECMD;
}

// Runs one side's command: 0, or the waited command's status (and 901 for
// one that could not be started, waited or not).
int runSideCmd(privSched_tag* priv, bool pre, const Side& side) {
  if (side.blocked) return 0;
  bool wait = true;
  const char* cmd = chooseCmd(priv, pre, side, &wait);
  if (cmd[0] == '\0') return 0;
  nlprintf(kMsgCmdRunning, cmd);
  const int rc = osCmdExecute(priv, cmd, wait ? 1 : 0);
  if (wait) nlprintf(kMsgCmdExit, rc);
  return wait || rc == kCmdNotStarted ? rc : 0;
}

// Signs on for the action, retrying after RETRYPERIOD: 0 once signed on and
// the server has accepted the start; -1 when the retries ran out (reported
// through ProcessGetSchedErr), -2 when the start was refused or a retry
// sleep was stopped.
int signOnAndStart(privSched_tag* priv, int* retries, int* signOnRc) {
  Sess_o* s = priv->session;
  for (;;) {
    const int rc = CheckAndSwitchSession(s, SESS_CHECK_ONLY, 1);
    if (rc == 0) break;
    *signOnRc = rc;
    if (*retries <= 0) {
      ProcessGetSchedErr(priv, rc);
      return -1;
    }
    CloseSchedSession(priv, s);
    nlprintf(kMsgRetrySleep);
    priv->continueSched = NightyNight(priv, static_cast<unsigned>(priv->retryPeriod));
    nlprintf(kMsgRetrying, priv->cmd.schedName);
    --*retries;
    if (!priv->continueSched) return -2;
  }
  if (cuSendStartOp(s, &priv->cmd) != 0) {
    CloseSchedSession(priv, s);
    nlprintf(kMsgStartRefused, priv->cmd.schedName);
    nlprintf(kMsgStartRefused2);
    return -2;
  }
  return 0;
}

bool commandAllowed(const clientOptions* o, const char* objects) {
  if (!o->opt.SCHEDCMDDISABLED) return true;
  if (objects[0] == '\0') return false;
  for (const optTextList_t* e = o->schedCmdExceptions; e != nullptr; e = e->next)
    if (e->text != nullptr && strcmp(e->text, objects) == 0) return true;
  return false;
}

enum class Outcome { report, quit };

// The operating-system command path: *result is the exit code when it ran.
Outcome runOsCommand(privSched_tag* priv, const Scan& scan, const char* objects, int* result,
                     int* actionIsCmd) {
  const clientOptions* o = opts(priv);
  if (!commandAllowed(o, priv->cmd.objects)) {
    logNotAllowed(priv, priv->cmd.actionName);
    return Outcome::report;
  }
  if (objects[0] == '\0') return Outcome::report;
  int retries = priv->maxCmdRetries, signOnRc = 0;
  const int rc = signOnAndStart(priv, &retries, &signOnRc);
  if (rc == -1 || (rc == -2 && priv->continueSched)) return Outcome::quit;
  if (rc == -2) return Outcome::report;
  *actionIsCmd = 1;
  int status;
  if (scan.given(kCmdUser)) {
    osUserInfo_t* user = psGetUserInfo(scan.value(kCmdUser));
    if (user == nullptr) {
      nlprintf(kMsgNoSuchUser, priv->cmd.options);
      *result = refusedResult();
      return Outcome::report;
    }
    nlprintf(kMsgCmdRunning, objects);
    status = psSwitchUserCmdExecute(o->opt.SCHEDLOGNAME, objects, user->uid, 1);
    psFreeUserInfo(user);
    if (status == kCmdNotStarted) nlprintf(kMsgCmdNotStarted, objects);
  } else {
    nlprintf(kMsgCmdRunning, objects);
    status = osCmdExecute(priv, objects, 1);
  }
  nlprintf(kMsgCmdExit, status);
  nlprintf(status == 0 ? kMsgCmdSucceeded : kMsgCmdFailed);
  *result = status;
  return Outcome::report;
}

// The client command path: *result is the callback's last result.
Outcome runClientCommand(privSched_tag* priv, char* cmdLine, int* result) {
  int retries = priv->maxCmdRetries;
  Sess_o* s = priv->session;
  while (priv->continueSched) {
    clearRc();
    int signOnRc = 0;
    int rc = signOnAndStart(priv, &retries, &signOnRc);
    if (rc == -1) {
      *result = refusedResult();
      return Outcome::report;
    }
    if (rc == -2) return priv->continueSched ? Outcome::quit : Outcome::report;
    *result = priv->cmdCallback != nullptr ? priv->cmdCallback(cmdLine, priv->cmdCallbackData) : 0;
    if (s != nullptr && s->sessGetUint8(s, SESS_SESSION_TYPE) == kSessTypePlain) {
      s->sessClose(s);
      s->sessSetUint8(s, SESS_SESSION_TYPE, kSessTypeScheduler);
    }
    if (*result == 0 || *result == 4) break;
    if (retries <= 0) break;
    CloseSchedSession(priv, s);
    nlprintf(kMsgRetrySleep);
    priv->continueSched = NightyNight(priv, static_cast<unsigned>(priv->retryPeriod));
    if (!priv->continueSched) break;
    nlprintf(kMsgRetrying, priv->cmd.schedName);
    --retries;
  }
  return Outcome::report;
}

bool isRestoreAction(const char* name) {
  return strcasecmp(name, "Restore") == 0 || strcasecmp(name, "Retrieve") == 0 ||
         strcasecmp(name, "Imagerestore") == 0;
}

}  // namespace

int osCmdExecute(privSched_tag*, const char* command, int wait) {
  const int rc = psCmdExecute(command, wait ? 1 : 0);
  if (rc == kCmdNotStarted) {
    // A command that never ran must not pass for one that succeeded.
    nlprintf(kMsgCmdNotStarted, command);
    return kCmdNotStarted;
  }
  return wait ? rc : 0;
}

int DoCommand(privSched_tag* priv) {
  clearRc();
  std::unique_ptr<char[]> line(new (std::nothrow) char[kCmdLineSize]);
  if (!line) return 0;
  char* cmdLine = line.get();
  const ScheduledCmd& cmd = priv->cmd;
  const char* options = skipBlanks(cmd.options);
  if (options[0] != '\0' && options[0] != '\n' && options[0] != '-') {
    nlprintf(kMsgBadOptions, cmd.options);
    nlprintf(kMsgEventNotRun);
    return ReportResults(priv, priv->session, refusedResult(), 0, priv->retryPeriod);
  }
  const bool isCommand = strcmp(cmd.actionName, kActionCommand) == 0;
  snprintf(cmdLine, kCmdLineSize, "%s %s %s", cmd.actionName, options,
           isCommand ? "" : cmd.objects);
  const char* objects = skipBlanks(cmd.objects);

  clientOptions* o = opts(priv);
  Side pre, post;
  pre.wait = o->ctl.preCmdWhich != 0;
  post.wait = o->ctl.postCmdWhich != 0;
  pre.blocked = o->ctl.emptyPreCmd != 0;
  post.blocked = o->ctl.emptyPostCmd != 0;
  Scan scan;
  clPreScan(scan.rows, cmdLine);
  takeSchedCmd(priv, scan, true, &pre);
  takeSchedCmd(priv, scan, false, &post);
  if (o->opt.SRVPREPOSTSNAPDISABLED) {
    char text[SCHED_CMD_BUF_SIZE + 32];
    if (scan.given(kPreSnap)) {
      pre.blocked = true;
      snprintf(text, sizeof text, "%s '%s'", "PRESNAPSHOTCMD", scan.value(kPreSnap));
      logNotAllowed(priv, text);
    }
    if (scan.given(kPostSnap)) {
      post.blocked = true;
      snprintf(text, sizeof text, "%s '%s'", "POSTSNAPSHOTCMD", scan.value(kPostSnap));
      logNotAllowed(priv, text);
    }
  }

  const int preRc = runSideCmd(priv, true, pre);
  if (preRc != 0 && !TEST_IGNOREPRESCHEDULECMD.set) {
    nlprintf(kMsgPreCmdFailed);
    return ReportResults(priv, priv->session, preRc == kCmdNotStarted ? preRc : refusedResult(), 0,
                         priv->retryPeriod);
  }

  int pathResult = 0, actionIsCmd = 0;
  Outcome outcome = Outcome::report;
  if (o->opt.SCHEDRESTRETRDISABLED && isRestoreAction(cmd.actionName)) {
    logNotAllowed(priv, cmd.actionName);
  } else if (isCommand) {
    outcome = runOsCommand(priv, scan, objects, &pathResult, &actionIsCmd);
  } else {
    outcome = runClientCommand(priv, cmdLine, &pathResult);
  }

  const int postRc = runSideCmd(priv, false, post);
  if (postRc != 0 && !TEST_IGNOREPOSTSCHEDULECMD.set) nlprintf(kMsgPostCmdFailed);

  if (outcome == Outcome::quit || !priv->continueSched) return priv->continueSched;
  int result;
  if (actionIsCmd)
    result = pathResult;
  else
    result = TEST_DISABLECONSISTENTRC.set ? pathResult : globalMax();
  return ReportResults(priv, priv->session, result, actionIsCmd, priv->retryPeriod);
}

int ReportResults(privSched_tag* priv, Sess_o* session, int resultCode, int actionIsCmd,
                  short) {
  const bool ok = (!actionIsCmd && !TEST_DISABLECONSISTENTRC.set) ? resultCode <= 11
                                                                   : resultCode == 0;
  if (ok)
    nlprintf(kMsgEventOk, priv->cmd.schedName);
  else
    nlprintf(kMsgEventFailed, priv->cmd.schedName, resultCode);
  if (session == nullptr) return 1;
  session->sessSetReconcileFlag(session, 0);
  nlprintf(kMsgSendingResult, priv->cmd.schedName);
  // With a persistent requestor the server holds the way back to it open:
  // the next attempt follows at once.
  const bool persistent = srP != nullptr && srP->isPersistent();
  for (int attempt = 0; attempt <= priv->maxCmdRetries; ++attempt) {
    if (CheckSession(session, SESS_CHECK_ONLY) == 0 &&
        cuSendSchedResult(session, &priv->cmd, resultCode) == 0) {
      CloseSchedSession(priv, session);
      nlprintf(kMsgResultSent, priv->cmd.schedName);
      return 1;
    }
    if (persistent) continue;
    CloseSchedSession(priv, session);
    nlprintf(kMsgResultRetrySleep, priv->cmd.schedName);
    if (!NightyNight(priv, static_cast<unsigned>(priv->retryPeriod))) {
      CloseSchedSession(priv, session);
      return 0;
    }
    nlprintf(kMsgResultRetrying, priv->cmd.schedName);
  }
  CloseSchedSession(priv, session);
  return 1;
}

int ReopenSchedSessionHandler(Sess_o* session) {
  auto* obj = static_cast<SchedObj_t*>(session->sessGetVoid(session, SESS_SCHED_CONTEXT));
  if (obj == nullptr) return 0;
  privSched_tag* priv = obj->privData;
  if (int rc = CheckSession(session, SESS_CHECK_ONLY)) return rc;
  if (cuSendStartOp(session, &priv->cmd) == 0) return 0;
  const int proxy = session->sessGetBool(session, SESS_ASNODE_ACTIVE);
  session->sessSetBool(session, SESS_ASNODE_ACTIVE, 0);
  session->sessClose(session);
  session->sessSetUint8(session, SESS_SESSION_TYPE, kSessTypePlain);
  int rc = session->sessOpen(session);
  if (rc == 0) rc = session->NegotiateSession(session);
  if (rc != 0) {
    session->sessSetUint8(session, SESS_SESSION_TYPE, kSessTypeScheduler);
    return rc;
  }
  cuLogEvent(kEventKindSched, session, kEventReopened, priv->cmd.schedName);
  session->sessFlushEvent(session);
  if (!proxy) return 0;
  // The event acted for another node: the plain session does so again.
  const char* asNode = session->sessGetString(session, SESS_ASNODE_NAME);
  rc = cuProxyNodeBegin(session, asNode != nullptr ? asNode : "");
  if (rc == 0) rc = cuGetProxyNodeOpResp(session);
  if (rc == 0)
    session->sessSetBool(session, SESS_ASNODE_ACTIVE, 1);
  else
    TRACE(TR_SCHED, "ReopenSchedSessionHandler: the proxy session was not renewed, rc %d\n", rc);
  return rc;
}
