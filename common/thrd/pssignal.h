// Signals and the process's end: the signal set-up, the shutdown wait, the
// trap handler and the immediate end of a process that gives up on its
// threads. Called by common start-up, the thread manager (its signal-waiting
// thread) and the programs. Takes no lock.
#pragma once

#include <signal.h>

// The process's two signal sets, made by psSetupSignals in one allocation
// (free with dsFree).
struct psSignalSets_t {
  sigset_t trapSet;      // delivered to psTrapHandler
  sigset_t shutdownSet;  // blocked by every thread, received by psWaitShutdown
};

// ---- Signals ----
// Installs handler (or SIG_DFL / SIG_IGN) with no flags and an empty mask;
// sigaction's result. The third argument is not used.
int pkInstallSignalHandler(int sig, void (*handler)(int), int unused);
// As pkInstallSignalHandler with the flag SA_NOCLDSTOP: a SIGCHLD handler
// then hears of ended children, not of stopped ones.
int pkInstallSignalHandlerNoCldStop(int sig, void (*handler)(int));
// Ignores SIGPIPE and SIGXFSZ, blocks the shutdown set in the calling thread
// (later threads inherit the mask), installs psTrapHandler for the trap set and
// hands the sets back in *sets. 0, or -1.
int psSetupSignals(void** sets);
// Ignores SIGXFSZ and blocks the shutdown set in the calling thread.
void psSignalInit();
// What psWaitShutdown gives when the calling thread was asked to end (the end
// signal, psThreadKill) before a shutdown signal came.
constexpr int PS_WAIT_END_REQUEST = 1;
// Waits for a signal of the shutdown set, then records it
// (psNoteShutdownSignal). 0 on a signal; -1 when the wait fails (recorded as
// well) or sets is null. An end request ends the wait too: then
// PS_WAIT_END_REQUEST, with the request noted and no shutdown recorded.
int psWaitShutdown(void* sets);
// SIGUSR1 records an end request for the calling thread (psThreadNoteEndRequest);
// every other trap writes the thread's name to standard error and aborts the
// process.
void psTrapHandler(int sig);
[[noreturn]] void psAbort();
// Ends the process with code at once, for a shut-down that gave up on
// threads still running: no exit handlers, no static destructors, no frees,
// nothing that takes a lock such a thread may hold. Standard output and error
// are flushed first unless another thread keeps them locked (then their
// pending output is lost); the logs and the trace hold nothing back.
[[noreturn]] void psExitNow(int code);
