#include "client/adm/admstart.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/adm/admcmdline.h"
#include "client/adm/admglobals.h"
#include "client/adm/admout.h"
#include "client/adm/admsession.h"
#include "common/com/session.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/startup/dscommon.h"
#include "common/unx/dsinit.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/pseditor.h"
#include "common/unxsvc/psfsstubs.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/pssock.h"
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
constexpr unsigned kPasswordAccessPrompt = 0;  // PASSWORDACCESS PROMPT

// The start-up failure, unless start-up showed it already. A
// missing options file is named in this program's own words even after the
// options manager's message, so that a script finds the same line always.

}  // namespace

int InitializeEnvironment() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGUSR1, SIG_IGN);
  return 0;
}

namespace {

// The interrupt's course: none yet; recorded by the waiting thread; taken by
// the main thread, which is ending.
constexpr int kNoBreak = 0, kBreakPending = 1, kBreakTaken = 2;
std::atomic<int> breakState{kNoBreak};
pthread_t mainThread;
constexpr int kWakeSignal = SIGUSR2;
// How often the main thread is woken again until it takes the interrupt: a
// wake-up that came just before it blocked would be lost otherwise.
constexpr long kWakeEveryNs = 100L * 1000 * 1000;

// The wake-up signal only breaks the main thread's blocking call off.
void wakeHandler(int) {}

// Waits for SIGINT, which every other thread blocks, records it and wakes the
// main thread until that takes it; it ends nothing itself.
void* breakWaiter(void*) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  const timespec every{0, kWakeEveryNs};
  for (;;) {
    const int sig = sigtimedwait(&set, nullptr, &every);
    if (sig == SIGINT) {
      int none = kNoBreak;
      breakState.compare_exchange_strong(none, kBreakPending);
    }
    if (breakState.load() == kBreakPending) pthread_kill(mainThread, kWakeSignal);
  }
  return nullptr;
}

int editorInterrupted() { return breakState.load() != kNoBreak ? 1 : 0; }

}  // namespace

void BreakHandler() {
  int pending = kBreakPending;
  if (!breakState.compare_exchange_strong(pending, kBreakTaken)) return;
  OutMsg(kMsgLineBreak, 0);
  OutMsg(kMsgInterrupted, 0);
  ExitClient(staticSessP, maxrc);
}

int admInterrupted() { return breakState.load() == kBreakPending ? 1 : 0; }

void SetBreakHandler() {
  mainThread = pthread_self();
  struct sigaction wake {};
  wake.sa_handler = wakeHandler;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no restart: the blocking call returns EINTR
  sigaction(kWakeSignal, &wake, nullptr);
  psEditorSetInterruptCheck(editorInterrupted);
  // A server that is silent does not hold the interrupt back.
  psSetCommInterruptCheck(admInterrupted);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t waiter;
  if (pthread_create(&waiter, &attr, breakWaiter, nullptr) != 0) {
    // Without the thread the interrupt keeps its default effect.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  pthread_attr_destroy(&attr);
}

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
    dsReportStartupFailure(info);
    exit(-1);
  }
  InitializeEnvironment();
  // A password given with -PASSWORD is the administrator's own and the one
  // the session signs on with: the password file, which PASSWORDACCESS
  // GENERATE would read instead, keeps node passwords, not this one.
  if (optionsP->ctl.adminPassword[0] != '\0') optionsP->opt.PASSWORDACCESS = kPasswordAccessPrompt;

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
  BreakHandler();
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
