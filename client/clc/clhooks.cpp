// The command-line client's program hooks.
#include "client/clc/clhooks.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/optmgr.h"
#include "common/unx/psterm.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/fssubsys.h"

static const char trSrcFile[] = "clhooks.cpp";

int ScheduleMode = 0;

namespace {
constexpr int kMsgValueInvalid = 1038;  // names the refused value
// The terminal's mode at start-up; saved only when it could be read.
psTermMode_t savedTermMode;
bool termModeSaved = false;
}  // namespace

int clUtConsoleInit() {
  termModeSaved = psTermGetMode(&savedTermMode) == 0;
  return 0;
}

void clUtConsoleTerm() {
  if (termModeSaved) psTermSetMode(&savedTermMode);
}

int clConsoleInit(dsInitInfo* info) {
  (void)info;
  return clUtConsoleInit();
}

int clConsoleReset(dsInitInfo* info) {
  (void)info;
  return 0;
}

void clConsoleTerm() { clUtConsoleTerm(); }

void clOutOfMemory(int line) {
  printf("CRITICAL ERROR: unable to allocate memory for initialization.\n");
  printf("                file (%s), line (%d)\n", trSrcFile, line);
  fflush(stdout);
  rvqFreeMemoryList();
  exit(12);
}

void clOverrideOptions(clientOptions* opts) { (void)opts; }

int clOptionErrorMessage(int rc) {
  switch (rc) {
    case RC_NO_MEMORY: return 1098;
    case RC_FS_NOT_AVAILABLE: return 1251;
    case RC_OPT_FILE_DEFAULT_MISSING: return 990;
    case RC_OPT_FILE_UNPROCESSED: return 1218;
    case RC_OPT_FILE_NOT_FOUND: return 1035;
    case RC_OPT_NO_SERVER_STANZA: return 1217;
    case RC_OPT_NODENAME_IS_MACHINE: return 1156;
    case RC_ERRLOG_MAX_RETENTION: return 1465;
    case RC_SCHEDLOG_MAX_RETENTION: return 1466;
    case RC_FS_DUPLICATE_NAME: return 1131;
    case RC_FS_REMOVABLE_NO_NAME: return 1130;
    default:
      if (rc >= RC_CLUSTER_CONFLICT_FIRST && rc <= RC_CLUSTER_VALUES_MISMATCH)
        return 1476 + (rc - RC_CLUSTER_CONFLICT_FIRST);
      return 1036;
  }
}

int clOptionErrorDetail(int rc) {
  switch (rc) {
    case RC_PATTERN_DIR_NO_SEP_AFTER: return 1041;
    case RC_PATTERN_DIR_NO_SEP_BEFORE: return 1042;
    case RC_OPT_INVALID: return kMsgValueInvalid;
    case RC_OPT_BAD_QUOTES: return 1043;
    case RC_OPT_NODENAME_CONFLICT: return 1219;
    case RC_OPT_BEFORE_STANZA: return 1037;
    case RC_OPT_PATTERN_TOO_LONG: return 1039;
    case RC_OPT_PATTERN_UNFINISHED: return 1040;
    case RC_OPT_IE_FILE_OPEN_FAILED: return 297;
    default: return 0;
  }
}

void clReportOptionError(optError* err) {
  if (!err) return;
  int msg = clOptionErrorMessage(err->rc);
  switch (msg) {
    case 990:
    case 1035: nlprintf(msg, err->fileName); return;
    case 1217:
      nlprintf(msg, err->keyword);  // the server without a stanza
      return;
    case 1036: {
      nlprintf(1036, err->fileName, err->lineNumber, err->keyword, err->line);
      int detail = clOptionErrorDetail(err->rc);
      // The refused value is named; the other details take no insert.
      if (detail == kMsgValueInvalid)
        nlprintf(detail, optErrorValue(err));
      else if (detail)
        nlprintf(detail);
      return;
    }
    default:
      if (err->rc == RC_CLUSTER_VALUES_MISMATCH)
        nlprintf(msg, fsubGetClusterRC());
      else
        nlprintf(msg);
      return;
  }
}

void SwitchProcess(unsigned char how) { (void)how; }

int clUtExitingNotification(int rc) {
  (void)rc;
  return 0;
}

int clUtCanPrintInCleanUp() { return 1; }

int clNoMemAlertHandler() { return 1; }

int clNoMemAbortHandler() { return RC_NO_MEMORY; }

int clUtIsStdinRedirected() { return isatty(STDIN_FILENO) ? 0 : 1; }
