#include "diagent/common/diconsole.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/nls/nlscat.h"
#include "common/opt/optmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/clhooks.h"
#include "common/unx/dsinit.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/ut/consobj.h"
#include "common/ut/dlogfile.h"
#include "common/ut/errlog.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "diconsole.cpp";

namespace {

consoleObj_o* consoleObjectP = nullptr;
const char* kDefaultLogDir = "/opt/quelm/kvr/client/ba/bin";

const char* programName(const dsInitInfo* info) {
  return info->cliType == ctDICAD ? "rvqcad" : "rvqagent";
}

}  // namespace

consoleObj_o* diConsoleObject() { return consoleObjectP; }

void diConsoleMsgHandler(char* text) {
  if (consoleObjectP != nullptr) consoleObjectP->writeMessage(consoleObjectP, text);
}

int clConsoleInit(dsInitInfo* info) {
  char logName[CONS_PATH_LEN] = "";
  const char* path = info->argc > 0 && info->argv != nullptr ? info->argv[0] : nullptr;
  const char* slash = path != nullptr ? strrchr(path, '/') : nullptr;
  if (slash != nullptr)
    snprintf(logName, sizeof logName, "%.*s%s", static_cast<int>(slash - path + 1), path,
             DLOG_WEB_LOG_NAME);
  else
    snprintf(logName, sizeof logName, "%s", DLOG_WEB_LOG_NAME);
  consoleObjectP = new_ConsoleObj(1, programName(info), logName, nullptr, 0);
  if (consoleObjectP == nullptr) return RC_NO_MEMORY;
  nlsObject_t* nls = getNlsGlobalObjectHandle();
  for (int i = 0; i < NLS_SEV_COUNT; ++i) nls->outFuncs[i] = diConsoleMsgHandler;
  return 0;
}

int clConsoleReset(dsInitInfo* info) {
  auto* mgr = GAnchorP != nullptr ? static_cast<Optmgr_t*>(GAnchorP->get(ANCHOR_OPTION_MGR))
                                  : nullptr;
  clientOptions* opts = mgr != nullptr ? mgr->optmgrReturnOptBlock() : nullptr;
  char dir[CONS_PATH_LEN] = "";
  if (opts != nullptr) snprintf(dir, sizeof dir, "%s", opts->ctl.logDir);
  if (dir[0] == '\0' || strchr(dir, '/') == nullptr) {
    const char* pwd = getenv("PWD");
    snprintf(dir, sizeof dir, "%s", pwd != nullptr ? pwd : kDefaultLogDir);
  }
  const size_t len = strlen(dir);
  if (len > 0 && dir[len - 1] != '/' && len + 1 < sizeof dir) strcat(dir, "/");
  char logName[CONS_PATH_LEN + 16], pruneName[CONS_PATH_LEN + 16];
  snprintf(logName, sizeof logName, "%s%s", dir, DLOG_WEB_LOG_NAME);
  snprintf(pruneName, sizeof pruneName, "%srvqwebcl.pru", dir);
  const unsigned maxSize = opts != nullptr ? opts->opt.SCHEDLOGMAX : 0;
  const unsigned days = opts != nullptr ? opts->opt.SCHEDLOGRETENTION : DLOG_NO_PRUNING;
  const char mode = opts != nullptr ? opts->ctl.schedLogDisposition : 'D';
  webLogFile.InitializeLogFile(maxSize, pruneName, days, mode, 0, 0);
  if (webLogFile.utOpenOutputFile(logName, 0) == nullptr) {
    const int err = webLogFile.lastErrno != 0 ? webLogFile.lastErrno : errno;
    info->errShown = 1;
    info->rc = psTransErrno(err, "fopen");
    TRACE(TR_GENERAL, "Open failed for the web log, errno: %d, %sexitcode: %d\n", err,
          strerror(err), info->rc);
    return -1;
  }
  if (consoleObjectP != nullptr)
    consoleObjectP->reset(consoleObjectP, programName(info), logName,
                          mode == 'S' ? pruneName : nullptr, static_cast<unsigned short>(days));
  if (TEST_INSTALLCONSOLE.set && consoleObjectP != nullptr) {
    char failed[] = "Error installing console callback function.\n";
    char invalid[] = "Invalid value for INSTALLCONSOLE testflag.\n";
    if (TEST_INSTALLCONSOLE.value == 0)
      consoleObjectP->installConsoleCallback(consoleObjectP, consolePrintfCallback, nullptr);
    else if (TEST_INSTALLCONSOLE.value == 1)
      consoleObjectP->writeMessage(consoleObjectP, failed);
    else
      consoleObjectP->writeMessage(consoleObjectP, invalid);
  }
  return 0;
}

void clConsoleTerm() {
  consoleObj_o* obj = consoleObjectP;
  consoleObjectP = nullptr;
  delete_ConsoleObj(obj);
}
