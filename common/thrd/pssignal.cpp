// Signals: their set-up, the shutdown wait, the trap handler, the process's end.
#include "common/thrd/pssignal.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "pssignal.cpp";

namespace {

// SIGEMT is a trap on platforms that have it; Linux does not.
const int kTrapSignals[] = {
    SIGILL,
#ifdef SIGEMT
    SIGEMT,
#endif
    SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGUSR1,
};
const int kShutdownSignals[] = {SIGQUIT, SIGTRAP, SIGABRT, SIGTERM,
                                SIGPWR,  SIGXCPU, SIGXFSZ, SIGINT};

// ---- Async-signal-safe text for the trap handler ----
struct SafeText {
  char buf[192];
  size_t len = 0;
  void add(const char* s) {
    while (*s && len < sizeof buf - 1) buf[len++] = *s++;
  }
  void addInt(int v) {
    char digits[12];
    int n = 0;
    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (v < 0) add("-");
    while (n > 0 && len < sizeof buf - 1) buf[len++] = digits[--n];
  }
  void writeTo(int fd) {
    size_t off = 0;
    while (off < len) {
      ssize_t w = write(fd, buf + off, len - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      off += static_cast<size_t>(w);
    }
  }
};

// The calling thread's name as the thread manager knows it; "Unknown" when
// the process has none. Reads only the thread's own descriptor.
const char* trapThreadName() {
  DccAnchor* anchor = GAnchorP;
  Thread_o* mgr = anchor ? static_cast<Thread_o*>(anchor->get(ANCHOR_THREAD_MGR)) : nullptr;
  if (mgr == nullptr) return "Unknown";
  const char* name = mgr->returnThreadName(mgr);
  return name ? name : "Unknown";
}

}  // namespace

// ---- Signals ----

namespace {

int installHandler(int sig, void (*handler)(int), int flags) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  return sigaction(sig, &sa, nullptr);
}

}  // namespace

int pkInstallSignalHandler(int sig, void (*handler)(int), int) {
  return installHandler(sig, handler, 0);
}

int pkInstallSignalHandlerNoCldStop(int sig, void (*handler)(int)) {
  return installHandler(sig, handler, SA_NOCLDSTOP);
}

void psSignalInit() {
  pkInstallSignalHandler(SIGXFSZ, SIG_IGN, 0);
  sigset_t shutdown;
  sigemptyset(&shutdown);
  for (int sig : kShutdownSignals) sigaddset(&shutdown, sig);
  pthread_sigmask(SIG_BLOCK, &shutdown, nullptr);
}

int psSetupSignals(void** sets) {
  if (sets == nullptr) return -1;
  pkInstallSignalHandler(SIGPIPE, SIG_IGN, 0);
  psSignalInit();

  psSignalSets_t* s = static_cast<psSignalSets_t*>(dsMalloc(sizeof(psSignalSets_t)));
  if (s == nullptr) return -1;
  sigemptyset(&s->trapSet);
  for (int sig : kTrapSignals) sigaddset(&s->trapSet, sig);
  sigemptyset(&s->shutdownSet);
  for (int sig : kShutdownSignals) sigaddset(&s->shutdownSet, sig);
  pthread_sigmask(SIG_BLOCK, &s->shutdownSet, nullptr);

  for (int sig : kTrapSignals) {
    if (pkInstallSignalHandler(sig, psTrapHandler, 0) != 0) {
      TRLOG(TR_GENERAL, "Unable to establish handler for trap %d.\n", sig);
      dsFree(s);
      return -1;
    }
  }
  *sets = s;
  return 0;
}

int psWaitShutdown(void* sets) {
  if (sets == nullptr) {
    TRLOG(TR_GENERAL, "sigwait failed in pkWaitshutdown.\n");
    return -1;
  }
  // The end signal is waited for beside the shutdown set: a thread asked to
  // end while it waits here (the signal-waiting thread on a normal
  // shut-down) returns and can end at its safe point. Blocked from the test
  // to the wait, an end signal sent in between stays pending for the wait.
  sigset_t waitSet = static_cast<psSignalSets_t*>(sets)->shutdownSet;
  sigaddset(&waitSet, SIGUSR1);
  sigset_t endSignal, saved;
  sigemptyset(&endSignal);
  sigaddset(&endSignal, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &endSignal, &saved);
  int sig = 0;
  int rc;
  for (;;) {
    if (psThreadEndRequested()) {
      rc = 0;
      sig = SIGUSR1;
      break;
    }
    rc = sigwait(&waitSet, &sig);
    if (TR_THREAD) {
      int err = errno;
      trSeamPrintf(trSrcFile, __LINE__,
                   "psWaitShutdown: sigwait returned(%d), reason(%s), errno(%d), reason(%s)\n", rc,
                   strerror(rc), err, strerror(err));
    }
    if (rc != EINTR) break;
    TRACE(TR_THREAD, "psWaitShutdown: continue waiting...\n");
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  if (rc == 0 && sig == SIGUSR1) {
    // Taken by the wait, the end signal never reached its handler.
    psThreadNoteEndRequest();
    TRACE(TR_THREAD, "psWaitShutdown: asked to end before a shutdown signal came.\n");
    return PS_WAIT_END_REQUEST;
  }
  psNoteShutdownSignal();
  if (rc != 0) {
    TRLOG(TR_GENERAL, "sigwait failed in pkWaitshutdown.\n");
    return -1;
  }
  const char* name = sig == SIGINT    ? "SIGINT"
                     : sig == SIGQUIT ? "SIGQUIT"
                     : sig == SIGTERM ? "SIGTERM"
                                      : "";
  TRACE(TR_THREAD, "XOLT shutting down, signal %s (%d) \n", name, sig);
  return 0;
}

void psTrapHandler(int sig) {
  if (sig == SIGUSR1) {
    // The end signal only asks: the thread may hold a lock or be inside a
    // frame that cannot unwind, so it ends at its next safe point.
    psThreadNoteEndRequest();
    return;
  }

  const char* name = trapThreadName();

  // A fault: the process state cannot be trusted, so only async-signal-safe
  // calls from here on.
  SafeText line;
  line.add(name);
  line.add(" thread, fatal error, signal ");
  line.addInt(sig);
  line.add("\n");
  line.writeTo(STDERR_FILENO);
  psAbort();
}

void psAbort() {
  pkInstallSignalHandler(SIGABRT, SIG_DFL, 0);
  abort();
}

namespace {

// How long psExitNow waits for another thread to let go of a console stream.
constexpr int kStreamWaitMs = 200;

// Flushes the stream unless another thread keeps it locked for the whole
// wait: that thread may never let go, and its output is then lost rather
// than the process kept.
void flushIfFree(FILE* stream) {
  for (int waited = 0; waited < kStreamWaitMs; ++waited) {
    if (ftrylockfile(stream) == 0) {
      fflush(stream);
      funlockfile(stream);
      return;
    }
    usleep(1000);
  }
}

}  // namespace

void psExitNow(int code) {
  // The logs and the trace write through on every line; only the console
  // streams hold output back.
  flushIfFree(stdout);
  flushIfFree(stderr);
  _exit(code);
}
