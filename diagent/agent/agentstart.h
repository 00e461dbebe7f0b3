// The start-up and main routine of the web client agent: the library-mode
// scan with its result file and sign-on token, the common start-up with the
// agent's hooks, the acceptors, the start handshake with the daemon, the
// session monitor, the wait for a termination signal and the shut-down. The
// process-wide values below are written only before the first session
// thread starts and are read-only afterwards.
#pragma once

// 1 once a ".tmp" argument named the result file (library mode).
extern int isLibrary;
// The sign-on token of library mode: 32 upper-case hexadecimal digits; empty
// in daemon mode.
extern char gAgentToken[33];
// 1 when option arguments followed on the command line (library mode): they
// are in the process-wide options, which every connection copies.
extern int hasJGCLCargs;

constexpr int AGENT_TOKEN_BYTES = 16;
// A result file's text longer than this is a configuration to build.
constexpr unsigned AGENT_CONFIG_MIN = 10;
// Longest argument clBetweenFiles takes.
constexpr unsigned AGENT_ARG_MAX = 1278;

int appMain(int argc, char** argv);
// The whole life of the agent: 0 after an orderly end, else the failing
// step's code.
int agentMain(int argc, char** argv);
// Debug stop and, outside library mode, the superuser check: 0 or -1.
int psdiAgentInit(int argc, char** argv);

// What builds the minimal configuration of library mode from the result
// file's text (0 or a code): CreateMinmalConfig unless a test installs a
// builder of its own (null puts it back).
typedef int (*agentConfigBuilder_t)(const char* xml);
void agentSetConfigBuilder(agentConfigBuilder_t builder);

// The no-memory handlers registered with the allocator.
int diNoMemAlertHandler();
int diNoMemAbortHandler();
void agentCliSetCleanUp(void (**table)(void*));
