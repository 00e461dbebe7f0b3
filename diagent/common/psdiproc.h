// The acceptor daemon's processes: detaching from the terminal, the start-up
// failure report, the web client agent child with its start pipe, the
// scheduler child, and the reaper that waits for both. Called by the start-up
// sequence, the verb session threads and the scheduler thread. Locks: the
// agent start lock around each check-and-start of the agent, then the
// children lock around the recorded process ids (anchor pid slots 0 and 1).
#pragma once

#include <sys/types.h>

#include "common/unx/clitype.h"

struct Thread_o;

// Anchor pid slots of the daemon.
constexpr unsigned CAD_PID_AGENT = 0;
constexpr unsigned CAD_PID_SCHEDULER = 1;
constexpr unsigned CAD_PID_DAEMON = 2;

// The start pipe's first line: version, release, level and sub-level, a blank.
constexpr const char* CAD_AGENT_VERSION_LINE = "5540 \n";
// Longest line read from the start pipe.
constexpr int CAD_PIPE_LINE_MAX = 31;

// Anchor int slot of the agent-must-end flag (1 after memory ran out).
constexpr unsigned CAD_INT_AGENT_MUST_END = 1;

// Why a start failed, for psdiNotLoadedMessage.
enum NLMReason : int {
  nlmNotRoot = 1,
  nlmInitFailed = 2,
  nlmNoOptions = 3,
  nlmNoListener = 4,
  nlmNoThread = 5,
  nlmNoMonitor = 6,
};

// The start-up failure report: reason 1 and 3 write their line to the error
// log, 2 its lines to standard error (with the anchor's start-up code 420 or
// 610 explained), others nothing.
void psdiNotLoadedMessage(cliType_t type, int reason);

// Forks twice (the parents exit 0), starts a new session, changes to "/",
// puts standard input on the null device and standard output and error on
// the console, or on the null device where there is no console. 0, or -1
// with a logged line.
int psdiDaemonInit();

// Starts the reaper: the child-exit handler wakes it, and it waits only for
// the recorded agent and scheduler and for agents that gave no valid answer.
// 0, or the thread start's code.
int psdiStartReaper(Thread_o* mgr);

// Starts the agent unless the recorded one still runs. 0 with *port set when
// an agent was started; 0 with *port unchanged when the recorded agent runs;
// -1 on failure. A new agent's port is also stored in cadAgentPort. One
// caller at a time: the agent start lock covers the check, the start and
// that store, so that requests arriving together start one agent and all
// answer with its port.
int psdiStartDIAgent(int* port);
// Called with each new agent's port under the agent start lock (the
// daemon keeps it for the requests that follow); null: nobody is told.
void psdiSetAgentStartedHook(void (*hook)(int port));
// Starts a new agent and reads its version line and port: 0 or -1.
int ForkAgent(int* port);

// Starts "rvqc schedule <timerFile> <options-file argument>" with its output
// on the null device, unless a recorded scheduler still runs. 0 or -1.
int psCadStartScheduler(const char* timerFile);
// 1 while the recorded scheduler runs, else 0 (a scheduler seen ended is
// forgotten).
int psIsCadSchedulerAlive();
// Forgets the recorded scheduler.
void psCadClearScheduler();

// The child-exit handler: wakes the reaper. Async-signal-safe.
void DeadChild(int signal);

// The directory of the running program with a trailing "/", where the
// daemon's children are found.
const char* psdiProgramDir();
// The options-file argument of both children: "-optfile=<name>" when the
// daemon was given an options file, else empty.
void psdiOptFileArg(char* out, unsigned size);

// The installed components as the web pages show them: the component mask
// (1 the backup-archive client, 2 the HSM client) and the direct-entry value
// (1: the root page leads straight to an installed client). Both are 1 here;
// 0.
int psdiGetInstalledComponents(unsigned short* mask, unsigned short* direct);
// The applet's start tag of the daemon's HSM page into out (at least 1400
// bytes): with flag 0 or a kind other than 1 the archive is "/rvq.jar",
// otherwise the copy in the current directory, as a file URL.
void psdiSetAppletTag(char* out, unsigned short kind, int flag);

// ---- The agent's side ----

// Writes the version line and the port into the start pipe and closes it. 0,
// or -1 when the descriptor is no writable stream or the port is not written.
int psdiSignalDaemon(int fd, int port);
// Records the agent's parent (the daemon); called at start, before any thread.
void psdiRecordParent();
// 1 when the agent must end: memory ran out (anchor int slot 1), or the
// recorded parent is no longer the agent's parent (the daemon ended); else 0.
int psKillAgent();
