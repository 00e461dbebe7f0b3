// rvqcad, the client acceptor daemon: started by the superuser, it listens on
// its TCP verb port for the browser applet's connection requests (and starts
// the web client agent for them) and for the server's schedule prompts,
// opens the HTTP listeners of the web client, runs the scheduler timer,
// registers with the server and waits for a shutdown signal.
//
// Test seams, read only by this program: RVQCAD_TEST_SECOND_MS (the length of
// one daemon second in milliseconds), RVQCAD_TEST_SERVICES (a managed-services
// mask the option cannot hold), RVQCAD_TEST_HTTPPORT (an HTTP port outside
// the option's range).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/com/commload.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/optcallbacks.h"
#include "common/opt/optiontable.h"
#include "common/opt/optmgr.h"
#include "common/startup/dscommon.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"
#include "common/ut/trcpipe.h"
#include "common/ut/trlisten.h"
#include "diagent/cad/cadlisten.h"
#include "diagent/cad/cadsched.h"
#include "diagent/cad/cadstate.h"
#include "diagent/cad/cadverb.h"
#include "diagent/common/diinit.h"
#include "diagent/common/psdiproc.h"

static const char trSrcFile[] = "cadmain.cpp";

namespace {

constexpr unsigned short kServiceSchedule = 1;
constexpr unsigned short kServiceWebclient = 2;
constexpr int kMsgBanner = 13000;
constexpr int kMsgBannerName = 13001;
constexpr int kMsgListening = 3000;
constexpr int kMsgServices = 13378;
// "RVQ_LOG=" and the directory must fit this entry, which the environment keeps.
constexpr size_t kLogEnvLen = 1032;

// The listeners, for the stop at shutdown.
struct Listeners {
  Accept_o* tcp6 = nullptr;
  Accept_o* tcp4 = nullptr;
  Accept_o* http6 = nullptr;
  Accept_o* http4 = nullptr;
};

void printBanner() {
  char* name = nullptr;
  nlMessage(name, kMsgBannerName);
  char date[12], time[9];
  snprintf(date, sizeof date, "%s", __DATE__);
  snprintf(time, sizeof time, "%s", __TIME__);
  nlprintf(kMsgBanner, name != nullptr ? name : "", date, time, 5, 5, 4, 0, " ");
  if (name != nullptr) rvqFree(name, trSrcFile, __LINE__);
}

// RVQ_LOG for the daemon and its children: the directory of the error log.
void setLogDirectory(const char* errorLogName) {
  if (getenv("RVQ_LOG") != nullptr) return;
  static char entry[kLogEnvLen];
  const char* slash = strrchr(errorLogName, '/');
  const size_t dirLen = slash != nullptr ? static_cast<size_t>(slash - errorLogName)
                                         : strlen(errorLogName);
  // A directory too long for the entry leaves RVQ_LOG unset rather than cut.
  if (strlen("RVQ_LOG=") + dirLen + 1 > sizeof entry) return;
  snprintf(entry, sizeof entry, "RVQ_LOG=%.*s", static_cast<int>(dirLen), errorLogName);
  putenv(entry);
}

int startThread(Thread_o* thrd, int (*body)(void*), void* arg, const char* name) {
  char n[THRD_NAME_LEN + 1];
  snprintf(n, sizeof n, "%s", name);
  return thrd->BeginNamedThread(thrd, body, arg, nullptr, n, 0);
}

// Opens one listener and starts its thread; 0 with *out, or the failure's
// reason and *rc.
int openListener(Thread_o* thrd, bool http, int port, unsigned short method, const char* thread,
                 const char* label, Accept_o** out, int* rc) {
  Accept_o* l = http ? httpAcceptorInit(thrd, port, method) : tcpAcceptorInit(thrd, port, method);
  if (l == nullptr) {
    *rc = -1;
    return nlmNoListener;
  }
  *out = l;
  *rc = startThread(thrd, acceptThread, l, thread);
  if (*rc != 0) return nlmNoThread;
  nlprintf(kMsgListening, label, l->port);
  return 0;
}

// Reports the failure, runs the common shut-down and ends the process: a
// listener already started waits in accept() and cannot be joined.
[[noreturn]] void startFailed(int reason, int rc) {
  psdiNotLoadedMessage(ctDICAD, reason);
  fflush(nullptr);
  dsExitProcess(rc);
}

}  // namespace

int appMain(int argc, char** argv) {
  DccAnchor* anchor = nullptr;
  int rc = diInit(&anchor, argc, argv, ctDICAD);
  if (rc != 0) startFailed(nlmInitFailed, rc);
  if (geteuid() != 0) startFailed(nlmNotRoot, -1);
  auto* optmgr = static_cast<Optmgr_t*>(anchor->get(ANCHOR_OPTION_MGR));
  auto* thrd = static_cast<Thread_o*>(anchor->get(ANCHOR_THREAD_MGR));
  clientOptions* opts = optmgr != nullptr ? optmgr->optmgrReturnOptBlock() : nullptr;
  if (opts == nullptr || thrd == nullptr) startFailed(nlmNoOptions, -1);

  printBanner();
  fflush(stdout);
  void* desc = thrd->returnTSD(thrd, THRD_KEY_DESC);
  if (!TEST_NO_DETACH.set) {
    rc = psdiDaemonInit();
    if (rc != 0) startFailed(nlmInitFailed, rc);
  }
  thrd->setTSD(thrd, desc, THRD_KEY_DESC);
  anchor->storePid(CAD_PID_DAEMON, getpid());
  // The trace-control listener names the trace options by the option table,
  // and is ended with the daemon so that its pipe goes with it.
  int traced = 0;
  if (opts->opt.RVQTRACELISTEN) {
    trlSetOptionSeam(
        TrlOptionSeam{.optionId = optGetOptionId, .uncommaFlags = replaceNonQuotedCommas});
    traced = startTraceListenThread(thrd);
    TRACE(TR_GENERAL, "(rvqcad) trace listener %s.\n", traced != 0 ? "started" : "not started");
  }
  setLogDirectory(opts->opt.ERRORLOGNAME);
  psdiSetAgentStartedHook([](int port) { cadAgentPort.store(port); });
  rc = psdiStartReaper(thrd);
  if (rc != 0) startFailed(nlmNoThread, rc);

  const bool v6 = opts->opt.COMMMETHOD == COMM_TCPIP6;
  const bool noV4 = TEST_DISABLE_TCPIPV4.set != 0;
  const optWebPorts_t ports = optWebPorts(opts->opt);
  int services = cadTestServicesMask();
  if (services < 0) services = static_cast<int>(opts->opt.MANAGEDSERVICES & 0xFFFF);

  Listeners ls;
  int reason = 0;
  int port = ports.cad;
  if (v6) {
    reason = openListener(thrd, false, port, COMM_TCPIP6, "CAD TCP v6 Acceptor", "TCP/IP v6",
                          &ls.tcp6, &rc);
    if (reason == 0) port = ls.tcp6->port;
  }
  if (reason == 0 && !noV4)
    reason = openListener(thrd, false, port, COMM_TCPIP, "CAD TCP v4 Acceptor", "TCP/IP",
                          &ls.tcp4, &rc);
  else if (reason == 0)
    TRACE(TR_GENERAL, "(rvqcad) TEST_DISABLE_TCPIPV4 enabled.  Not starting IPv4 listen thread.\n");
  if (reason != 0) {
    startFailed(reason, rc);
  }

  char list[64] = "";
  if (services & kServiceWebclient) strcat(list, "  Webclient");
  if (services & kServiceSchedule) strcat(list, "   Schedule  ");
  nlprintf(kMsgServices, list);

  if (services & kServiceWebclient) {
    int httpPort = cadTestHttpPort();
    if (httpPort < 0) httpPort = opts->opt.HTTPPORT;
    if (v6) {
      reason = openListener(thrd, true, httpPort, COMM_TCPIP6, "HTTP v6 Acceptor", "HTTP v6",
                            &ls.http6, &rc);
      if (reason == 0) httpPort = ls.http6->port;
      if (ls.http6 != nullptr) ls.http6->portCell->store(ls.tcp6->port);
    }
    if (reason == 0 && !noV4) {
      reason = openListener(thrd, true, httpPort, COMM_TCPIP, "HTTP Acceptor", "HTTP", &ls.http4,
                            &rc);
      if (ls.http4 != nullptr) ls.http4->portCell->store(ls.tcp4->port);
    } else if (reason == 0) {
      TRACE(TR_GENERAL,
            "(rvqcad) TEST_DISABLE_TCPIPV4 enabled.  Not starting HTTP IPv4 listen thread.\n");
    }
    if (reason != 0) {
        startFailed(reason, rc);
    }
  }
  if (TR_GENERAL || TR_COMM) {
    if (ls.tcp4) TRACE(TR_GENERAL, "(rvqcad) TCP/IP ready on port %d.\n", ls.tcp4->port);
    if (ls.tcp6) TRACE(TR_GENERAL, "(rvqcad) TCP/IP V6 ready on port %d.\n", ls.tcp6->port);
    if (ls.http4) TRACE(TR_GENERAL, "(rvqcad) HTTP ready on port %d.\n", ls.http4->port);
    if (ls.http6) TRACE(TR_GENERAL, "(rvqcad) HTTP V6 ready on port %d.\n", ls.http6->port);
  }
  fflush(stdout);

  Accept_o* verbListener = noV4 ? ls.tcp6 : ls.tcp4;
  if (services & kServiceSchedule) {
    auto* args = new (std::nothrow) cadSchedStartArgs{};
    if (args == nullptr) {
        startFailed(nlmNoListener, -1);
    }
    rc = schedDaemonInit(verbListener, args, opts->opt.TCPCLIENTADDRESS, opts->opt.ERRORLOGNAME);
    args->thrd = thrd;
    if (rc == 0) rc = startThread(thrd, schedulerDaemon, args, "KVR Schedule Daemon");
    if (rc != 0) {
      cadScheduleCleanUp(args);
        startFailed(nlmNoThread, rc);
    }
  }
  if (!TEST_DISABLE_CADREGISTRATION.set)
    RegisterCad(opts, verbListener != nullptr ? verbListener->port : 0, thrd);
  fflush(stdout);

  thrd->WaitforShutdown(thrd);
  if (traced != 0) shutdownTraceListenThread(nullptr, TRC_LOG_ERRLOG);
  rc = anchor->getInt(DI_ANCHOR_START_CODE);
  // The accept loops wait in accept() and session threads may still run:
  // the process ends without pulling anything from under them.
  psSignalUnload(rc);
  dsExitProcess(rc);
}

int main(int argc, char** argv) {
  int rc = appMain(argc, argv);
  psSignalUnload(rc);
  return rc;
}
