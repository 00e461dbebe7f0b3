#include "client/adm/admstart.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/adm/admcmdline.h"
#include "client/adm/admglobals.h"
#include "client/adm/admout.h"
#include "client/adm/admsession.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/unx/psperms.h"
#include "common/nls/nlsfmt.h"
#include "common/startup/dscommon.h"
#include "common/unx/dsinit.h"
#include "common/unx/psfsstubs.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "admstart.cpp";

namespace {

constexpr int kMsgHighestRc = 8002;
constexpr int kMsgOutFileEnds = 8021;
constexpr int kMsgOutFileIgnored = 8022;
constexpr int kMsgSignOnFailed = 8023;
constexpr int kMsgInterrupted = 8035;
constexpr int kMsgLineBreak = 11281;
constexpr int kTextStarted = 18030;
constexpr int kOutFileFailedRc = 8;

// The start-up failure, unless start-up showed it already. A
// missing options file is named in this program's own words even after the
// options manager's message, so that a script finds the same line always.
void reportStartupFailure(const dsInitInfo& info) {
  if (info.rc == RC_OPT_FILE_NOT_FOUND) {
    fprintf(stderr, "Option file \"%s\" not found (RC = %d)\n",
            info.optFileName != nullptr ? info.optFileName : "", RC_OPT_FILE_NOT_FOUND);
    return;
  }
  if (info.errShown) return;
  fprintf(stderr, "\nInitialization error, RC = %d\n", info.rc);
}

}  // namespace

int InitializeEnvironment() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGUSR1, SIG_IGN);
  return 0;
}

void BreakHandler(int) {
  OutMsg(kMsgLineBreak, 0);
  OutMsg(kMsgInterrupted, 0);
  ExitClient(staticSessP, maxrc);
}

void SetBreakHandler() { signal(SIGINT, BreakHandler); }

void ExitProgram(int rc) {
  fflush(stdout);
  dsCommonExit();
  exit(rc);
}

void ExitClient(Sess_o* session, int rc) {
  admEndEditor();
  if (session != nullptr) {
    CloseServerSession(session);
    delete_SessionObject(session);
    staticSessP = nullptr;
  }
  if (!dataOnly) {
    OutMsg(kMsgLineBreak, 0);
    OutMsg(kMsgHighestRc, 0, rc);
    OutMsg(kMsgLineBreak, 0);
  }
  if (outlist != nullptr) {
    fclose(outlist);
    outlist = nullptr;
  }
  ExitProgram(rc);
}

void admMain(int argc, char** argv) {
  psInitCliCrashHandler();
  admHandOverPassword(argc, &argv);

  dsInitInfo info;
  memset(&info, 0, sizeof info);
  info.cliType = ctCLAdmin;
  info.argc = argc;
  info.argv = argv;
  if (dsCommonInit(&info) != 0) {
    reportStartupFailure(info);
    exit(-1);
  }
  InitializeEnvironment();

  Sess_o* session = new_SessionObject(optionsP, 1);
  if (session == nullptr) ExitProgram(RC_NO_MEMORY);
  // A single command does not ask again after a rejected password.
  if (mode == ADM_MODE_SINGLE) session->sessSetBool(session, SESS_NO_PSWD_RETRY, 1);
  staticSessP = session;
  psSetpswdA();

  if (fileopenrc != 0) {
    if (mode == ADM_MODE_SINGLE) {
      OutMsg(kMsgOutFileEnds, 0);
      ExitClient(session, kOutFileFailedRc);
    }
    batchRedirectOutput = 0;
    OutMsg(kMsgOutFileIgnored, 0);
  }
  if (TR_GENERAL) trNlsPrintf(trSrcFile, __LINE__, kTextStarted);
  SetBreakHandler();
  if (echoall) DisplayProcessingOptions();

  const int rc = EstablishServerSession(session);
  if (rc != 0) {
    OutMsg(kMsgSignOnFailed, 0);
    ExitClient(session, rc);
  }
  maxrc = fileopenrc;
  snprintf(CommitCmd, sizeof CommitCmd, "COMMIT");
  snprintf(RollbackCmd, sizeof RollbackCmd, "ROLLBACK");
  if (mode == ADM_MODE_CONSOLE)
    ConsoleModeProcessing(session);
  else if (mode == ADM_MODE_MOUNT)
    MountModeProcessing(session);
  else
    CommandModeProcessing(session);
  psEndCliCrashHandler();
  ExitClient(session, maxrc);
}
