// The signal-waiting thread.
#include "common/startup/sigthread.h"

#include <signal.h>

#include <atomic>
#include <cstdio>

#include "common/nls/nlprint.h"
#include "common/startup/dscommon.h"
#include "common/thrd/pssignal.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/trseam.h"
#include "common/ut/globalrc.h"

static const char trSrcFile[] = "sigthread.cpp";

namespace {

// Set before the thread starts; read by it once the signal came.
std::atomic<dsMayPrint_t> mayPrintFn{nullptr};

int signalThread(void* arg) {
  Thread_o* mgr = static_cast<Thread_o*>(arg);
  mgr->WaitforShutdown(mgr);
  // Woken to end by a shut-down another thread runs, or no wait at all: the
  // process is not this thread's to end.
  if (psThreadEndRequested() || !getGlobalInSignal()) return 0;

  TRACE(TR_THREAD, "The shutdown signal came; the process ends.\n");
  pkInstallSignalHandler(SIGINT, SIG_IGN, 0);
  const dsMayPrint_t mayPrint = mayPrintFn.load();
  if (mayPrint == nullptr || mayPrint() != 0) nlfprintf(stdout, DS_MSG_INTERRUPTED);
  // Taken after the message, which raises it by its severity.
  const int code = gRC != nullptr ? gRC->get() : DS_EXIT_NO_RC;
  dsExitProcess(code);
}

}  // namespace

int dsStartSignalThread(Thread_o* mgr, dsMayPrint_t mayPrint) {
  if (mgr == nullptr) return -1;
  mayPrintFn.store(mayPrint);
  static char name[] = DS_SIGNAL_THREAD_NAME;
  return mgr->BeginNamedThread(mgr, signalThread, mgr, nullptr, name, 0);
}
