#include "client/clc/rqcloop.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/clc/clchelp.h"
#include "client/clc/clcmsgs.h"
#include "client/clc/clcparse.h"
#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/clhooks.h"
#include "client/clc/cmdtables.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcdelete.h"
#include "client/clc/rqcmain.h"
#include "client/clc/rqcmvx.h"
#include "client/clc/rqcpreview.h"
#include "client/clc/rqcrestore.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "client/clc/schedobj.h"
#include "common/ba/walk/hlquery.h"
#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/instr.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/dstimer.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/nfdate.h"
#include "shared/util/secretmask.h"

static const char trSrcFile[] = "rqcloop.cpp";

RvqcStatVarCB rvqcStatVar;

namespace {

constexpr int kMsgAudit = 1650;
constexpr int kMsgMacroRc = 1895;
constexpr int kMsgHighestRc = 1901;
constexpr int kMsgTcpDebug = 11290;
constexpr int kMsgSchedNoPswdAccess = 1817;
constexpr int kMsgSchedInLoop = 1818;
constexpr int kMsgNoMemory = 1075;
constexpr int kMsgSchedNotStarted = 1977;
constexpr int kMsgSchedCmdBegins = 11432;
constexpr int kMsgSchedCmdEnds = 11433;
constexpr int kMsgEscapeAsk = 11325;
constexpr int kMsgEscapeDone = 11326;
constexpr int kMsgInternal = 9999;

// The commands whose text goes to the audit log.
bool audited(int code) {
  switch (code) {
    case CMD_ARCHIVE: case CMD_INCREMENTAL: case CMD_RESTORE: case CMD_RETRIEVE:
    case CMD_SELECTIVE: case CMD_DELETE: case CMD_BACKUP: case CMD_EXPIRE: return true;
    default: return false;
  }
}

// The commands after which a macro reports the running return code.
bool reportsRc(int code) {
  switch (code) {
    case CMD_NONE: case CMD_HELP: case CMD_LOOP: case CMD_MACRO: case CMD_ESCAPE:
    case CMD_QUIT: return false;
    default: return true;
  }
}

void clearCurrentRc() {
  if (gRC != nullptr && gRC->clearRC() == 1) return;
  TRACE(TR_EXTRC, "Global RC clear() method failed\n");
  nlprintf(kMsgInternal, trSrcFile, __LINE__, "External RC clear() method failed\n");
}

// The MORVEX sub-commands.
int morvex(RvqcGlobalCB_t* cb) {
  switch (cb->subCmdCode) {
    case SUB_MVX_ACTIVATE: return RqcActMvx(cb->session);
    case SUB_MVX_INCREMENTAL:
    case SUB_MVX_SELECTIVE: return RqcBackMvx(cb->session);
    case SUB_MVX_QMVX: return RqcQueryMvx();
    case SUB_MVX_QDBB: return RqcQueryDbb();
    case SUB_MVX_RESTORE: return RqcRestoreMvx(cb->session);
    case SUB_MVX_ARCHIVE: case SUB_MVX_CHANGEPW: case SUB_MVX_INACTIVATE:
    case SUB_MVX_LOGRESTORE: case SUB_MVX_QXOLT: case SUB_MVX_QLOG: case SUB_MVX_QPEND:
    case SUB_MVX_RESET:
      fputs("Not implemented in rqc yet\n", stdout);
      return 0;
    default: return 0;
  }
}

int runHandler(RvqcGlobalCB_t* cb) {
  Sess_o* sess = cb->session;
  switch (cb->cmdCode) {
    case CMD_ARCHIVE: return RqcArchive(sess);
    case CMD_HELP: return Help(1);
    case CMD_INCREMENTAL: return RqcIncrBack(sess);
    case CMD_RESTORE: {
      if (cb->toDateGiven) hlSettoDate(&cb->toDate);
      const int rc = RqcRestoreTop(sess);
      hlResettoDate(nullptr);
      return rc;
    }
    case CMD_RETRIEVE: return RqcRetrieve(sess);
    case CMD_SELECTIVE: return RqcSelBack(sess);
    case CMD_QUERY: return RqcQueryTop();
    case CMD_LOOP: cb->loopMode = 1; return 0;
    case CMD_DELETE: return RqcDeleteTop();
    case CMD_SET: return RqcSetTop();
    case CMD_MACRO: return RqcMacro();
    case CMD_CANCEL: return RqcCancelTop();
    case CMD_RESTART: return RqcRestartTop();
    case CMD_SHOW: return RqcShowTop();
    case CMD_BACKUP: return RqcBackupTop(sess);
    case CMD_EXPIRE: return RqcBackExpire(sess);
    case CMD_MONITOR: return RqcMonitorTop();
    case CMD_LIST: return RqcListTop();
    case CMD_MORVEX: return morvex(cb);
    case CMD_TEST: return RqcTestTop();
    case CMD_WITHDRAW: return RqcWithdrawTop(sess);
    case CMD_GENERATE: return RqcGenerateTop();
    case CMD_PREVIEW:
      RqcPreview(sess);
      return 0;  // PREVIEW always gives 0 to the loop
    case CMD_ESCAPE:
      nlprintf(kMsgEscapeAsk);
      if (CheckResp(kMsgEscapeAsk) == 1) cb->loopMode = 0;
      nlprintf(kMsgEscapeDone);
      return 0;
    case CMD_QUIT: cb->loopMode = 0; return 0;
    default: return 0;
  }
}

void traceOperands(const RvqcGlobalCB_t* cb) {
  if (!TR_GENERAL) return;
  TRACE(TR_GENERAL, "\nCommand line operands are:\n");
  // SET PASSWORD's and SET ZELPASSWORD's operands are the passwords themselves.
  const bool secret = cb->cmdCode == CMD_SET &&
                      (cb->subCmdCode == SUB_PASSWORD || cb->subCmdCode == SUB_ZELPASSWORD);
  for (int i = 0; i < cb->operandCount && cb->operands != nullptr; ++i) {
    const std::string shown = secret ? SECRET_MASK : maskSecrets(cb->operands[i]);
    TRACE(TR_GENERAL, "\toperand[%d] is '%s'\n", i, shown.c_str());
  }
}

// The scheduler while SCHEDULE runs; the dispatcher names its event in the
// schedule log.
SchedObj_t* schedObj = nullptr;

// The commands whose run the schedule log brackets.
bool schedLogged(int code) {
  switch (code) {
    case CMD_ARCHIVE: case CMD_INCREMENTAL: case CMD_RESTORE: case CMD_RETRIEVE:
    case CMD_SELECTIVE: case CMD_EXPIRE: return true;
    default: return false;
  }
}

void logSchedLine(int msgNum, const char* name, const char* when) {
  char* text = nullptr;
  nlsprintf(text, msgNum, name, when);
  if (text == nullptr) return;
  LogSchedMsg(text);
  rvqFree(text, trSrcFile, __LINE__);
}

// The scheduler's command callback: parses and runs one scheduled command
// line (a macro's lines in turn); the command's result, or the failing line's.
int schCallBack(char* cmdLine, void* data) {
  auto* cb = static_cast<RvqcGlobalCB_t*>(data);
  TRACE(TR_GENERAL, "Arrived at rqc callback, cmd = %s\n", clcShownLine(cmdLine).c_str());
  char* argv[] = {cmdLine, nullptr};
  for (;;) {
    const int parsed = clcParseCmdLine(0, argv, 1);
    if (parsed != 0) {
      if (cb->macroDepth > 0) continue;
      LoopCleanup();
      if (parsed != 4) return parsed;
      return 0;
    }
    Sess_o* sess = cb->session;
    if (cb->fromNode[0] == '\0' && sess != nullptr) {
      const char* node = sess->sessGetString(sess, SESS_NODE_NAME);
      snprintf(cb->fromNode, sizeof cb->fromNode, "%s", node != nullptr ? node : "");
    }
    const int result = DoFunc(cb);
    LoopCleanup();
    if (result != 0 && result != 4) return result;
    if (cb->macroDepth == 0) return result;
  }
}

int schedSleep(long code, void* timer, void* data) {
  return clcSleepCallbackFunc(static_cast<unsigned short>(code), timer, data);
}

int runSchedule(RvqcGlobalCB_t* cb) {
  if (psGetpswdA() == 0) {
    nlprintf(kMsgSchedNoPswdAccess);
    return 0;
  }
  if (cb->loopMode) {
    nlprintf(kMsgSchedInLoop);
    return 0;
  }
  SchedObj_t* obj = new_SchedObj(cb->session, schCallBack, cb, schedSleep, cb);
  if (obj == nullptr) {
    nlprintf(kMsgNoMemory, trSrcFile, __LINE__);
    return 12;
  }
  ScheduleMode = 1;
  schedObj = obj;
  int result;
  if ((cb->operandCount > 0 && cb->operands != nullptr && cb->operands[0] != nullptr &&
       obj->UseExternalTimer(obj, cb->operands[0]) != 0) ||
      obj->InitScheduler(obj) != 0) {
    // The reason is in the error log; the exit code says the start failed.
    nlfprintf(stderr, kMsgSchedNotStarted);
    result = 12;
  } else {
    result = obj->Scheduler(obj);
  }
  schedObj = nullptr;
  delete_SchedObj(obj);
  return result;
}

}  // namespace

void ClearStats() { memset(&rvqcStatVar, 0, sizeof rvqcStatVar); }

int commandNeedsServerSession() {
  const RvqcGlobalCB_t* cb = &rvqcCB;
  const int sub = cb->subCmdCode;
  const bool server = cb->location == CLC_LOCATION_SERVER;
  switch (cb->cmdCode) {
    case CMD_HELP: case CMD_LIST: case CMD_QUIT: case CMD_ESCAPE: return 0;
    // GENERATE PASSWORD refuses before any sign-on and signs on as the node
    // whose password it replaces.
    case CMD_GENERATE: return 0;
    case CMD_RESTORE:
      if (sub == SUB_BACKUPSET || sub == SUB_FILE || sub == SUB_GROUP || sub == SUB_NONE)
        return server ? 1 : 0;
      return 1;
    case CMD_QUERY:
      if (sub == SUB_TRACESTATUS || sub == SUB_TSA || sub == SUB_BACKUPSETCONTENTS ||
          sub == SUB_DISKINFO)
        return 0;
      if (sub == SUB_NODE) return cb->fsClass == 1 ? 0 : 1;
      if (sub == SUB_BACKUPSET) return server ? 1 : 0;
      return 1;
    case CMD_SHOW:
      if (sub == SUB_OPTIONS || sub == SUB_VERSION || sub == SUB_PLUGINS || sub == SUB_CACHE ||
          sub == SUB_TRACEFLAGS || sub == SUB_OPTTABLE || sub == SUB_DEVELOPERS)
        return 0;
      if (RqcSubfuncToObjectType(static_cast<unsigned char>(sub)) != 0) return 0;
      return 1;
    default: return 1;
  }
}

int DoFunc(RvqcGlobalCB_t* cb) {
  ClearStats();
  rqcPagerReset();
  cb->schedLogging = 0;
  char schedWhen[2 * DATE_TEXT_SIZE + 2] = "";
  const char* schedName = "";
  if (ScheduleMode == 1 && schedObj != nullptr) {
    const ScheduledCmd* event = schedObj->GetCurrentSchedule(schedObj);
    char date[DATE_TEXT_SIZE] = "", time[TIME_TEXT_SIZE] = "";
    dateFmt(&event->startDateToken, date, time);
    snprintf(schedWhen, sizeof schedWhen, "%s %s", date, time);
    schedName = event->schedName;
    if (schedLogged(cb->cmdCode)) cb->schedLogging = 1;
    if (cb->schedLogging) logSchedLine(kMsgSchedCmdBegins, schedName, schedWhen);
  }
  if (optionsP != nullptr && optionsP->opt.AUDITLOGGING >= 1 && audited(cb->cmdCode)) {
    const std::string masked = clcShownLine(cb->cmdLine);
    char* text = nullptr;
    nlsprintf(text, kMsgAudit, masked.c_str());
    if (text == nullptr) return RC_NO_MEMORY;
    LogAuditMsg(text);
    rvqFree(text, trSrcFile, __LINE__);
  }
  instrObj.instrStart(instrClassDetail);
  if (TEST_INSTRUMENT.set && TEST_INSTRUMENT.value != 0)
    WriteInstrOptions(optionsP, instrOptList, RQC_INSTR_OPT_COUNT);
  GetTod(&rvqcStatVar.startTime);
  cb->commandRunning = 1;
  const int result = runHandler(cb);
  rqcEndIfInterrupted();
  if (cb->schedLogging) {
    logSchedLine(kMsgSchedCmdEnds, schedName, schedWhen);
  }
  cb->commandRunning = 0;
  cb->schedLogging = 0;
  return static_cast<short>(result);
}

int rqcLoop(int argc, char** argv) {
  RvqcGlobalCB_t* cb = &rvqcCB;
  bool macroSeen = false;
  int result = 0;
  do {
    clientOptions* opts = cb->session != nullptr ? sessGetOptions(cb->session) : optionsP;
    if (cb->fromNode[0] == '\0' && opts != nullptr)
      snprintf(cb->fromNode, sizeof cb->fromNode, "%s",
               opts->opt.ASNODENAME[0] != '\0' ? opts->opt.ASNODENAME : opts->opt.NODENAME);
    traceOperands(cb);
    if (opts != nullptr && opts->opt.TCPDEBUG) nlprintf(kMsgTcpDebug);

    if (cb->cmdCode == CMD_SCHEDULE) {
      result = runSchedule(cb);
    } else {
      int rc = 0;
      if ((cb->loopMode || cb->macroDepth > 0) && commandNeedsServerSession())
        rc = CheckAndSwitchSession(cb->session, SESS_CHECK_ONLY, 0);
      if (rc != 0)
        ProcessError2(rc, cb->session, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile),
                      __LINE__);
      else
        result = DoFunc(cb);
      if ((TEST_SHOWALLCONSISTENTRC.set || macroSeen) &&
          reportsRc(cb->cmdCode) && !TEST_DISABLECONSISTENTRC.set) {
        const int now = gRC != nullptr ? gRC->get() : 0;
        nlprintf(CLC_MSG_RUNNING_RC, now);
        TRACE(TR_EXTRC, "External RC is %ld\n", static_cast<long>(now));
      }
    }
    clearCurrentRc();
    instrObj.instrStop(instrClassDetail);

    if (cb->macroDepth > 0 || cb->loopMode) {
      LoopCleanup();
      if (cb->macroDepth > 0) macroSeen = true;
      while (clcParseCmdLine(argc, argv, 1) != 0) {
        clearCurrentRc();
        LoopCleanup();
      }
      if (cb->macroDepth == 0 && macroSeen) {
        nlprintf(kMsgMacroRc, gRC != nullptr ? gRC->getMacroMax() : 0);
        if (gRC != nullptr) gRC->clearMacroRC();
        macroSeen = false;
      }
    }
  } while (cb->loopMode || cb->macroDepth > 0);

  if (TEST_SHOWALLCONSISTENTRC.set) nlprintf(kMsgHighestRc, gRC != nullptr ? gRC->getMax() : 0);
  if (cb->session != nullptr) cb->session->sessClose(cb->session);
  if (!TEST_DISABLECONSISTENTRC.set) result = gRC != nullptr ? gRC->getMax() : result;
  clUtExitingNotification(result);
  return result;
}
