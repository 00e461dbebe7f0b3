// The common start-up and shut-down every client program runs first and last:
// memory, messages, trace, options, threads, anchor, host service object, logs,
// plug-in table, process-wide state, options files, crypto library. Programs
// fill a dsInitInfo, call dsCommonInit, and end with dsCommonExit (also after a
// failed start-up). Runs on the main thread before (and after) any other thread.
#pragma once

#include "common/unx/dsinit.h"

// One row of the early command-line scan: an option id and the global that
// receives a heap copy of its value. The table ends with id 999.
struct rawPrescan {
  unsigned short optId;
  char** value;
};

constexpr unsigned short DS_RAW_END = 999;
constexpr int DS_RAW_ROWS = 15;

// The early scan's table (15 rows and the end row) and its receiving globals;
// each is null until the scan stores a value, and again after start-up.
extern rawPrescan rawList[];
extern char* gOptFile;
extern char* gServerName;
extern char* gTraceFile;
extern char* gTraceFlags;
extern char* gTraceMax;
extern char* gTraceSegSize;
extern char* gTestFlags;
extern char* gErrLogName;
extern char* gErrLogRet;
extern char* gErrLogMax;
extern char* gSchedLogName;
extern char* gSchedLogRet;
extern char* gAuditLogging;
extern char* gAuditLogName;
extern char* gSchedLogMax;

// 1 once dsMiscInit has set up the process-wide state; cleared by dsCoreCleanUp.
extern int isCoreInitialized;

// The installation directory used when RVQ_DIR is unset or empty.
#define DS_DEFAULT_INSTALL_DIR "/opt/quelm/kvr/client/ba/bin"

// 0 on success; -1 on failure with the step's code in info->rc (left as it
// was for a client kind start-up does not accept), info->errShown 1 when the
// user already saw a message, info->msgSysReady 1 once catalogue messages can
// be printed; or the non-zero code of clConsoleReset (also stored in rc).
int dsCommonInit(dsInitInfo* info);
// What a command-line program prints on standard error when dsCommonInit
// failed: the options file that is missing, or the start-up's code unless
// the user already saw a message.
void dsReportStartupFailure(const dsInitInfo& info);
// Thread mode by kind, dsCoreInit, the environment table. 0, -1 for a kind
// not accepted here, or dsCoreInit's code.
int dsCommonInitCore(cliType_t type, dsMsgFunc_t* msgFuncs);
// Every step after the core; results as dsCommonInit.
int dsCommonInitRemaining(dsInitInfo* info);
// Allocator, pools, the return-code object (gRC) and the message system
// object with the program's output functions; 0, or 102.
int dsCoreInit(dsMsgFunc_t* msgFuncs, int envMode);
// Process-wide state, once per process (isCoreInitialized); 0.
int dsMiscInit();
// Gives the password file its cipher, random source and messages (the
// miscellaneous step does it; tests of the file call it directly).
void dsInstallPswdServices();
// The same as dsCommonExitEx(1, 1); 0.
int dsCommonExit();
// Releases what start-up built, in reverse order; safe after a partial or a
// failed start-up (every step tests what exists). cleanCore 1 also runs
// dsCoreCleanUp; endPluginsFirst 1 ends the plug-ins before the threads.
// When managed threads asked to end have not ended by the thread manager's
// bound, it releases nothing from there on: they may use any of it. 0.
int dsCommonExitEx(int cleanCore, int endPluginsFirst);
// Runs dsCommonExit and ends the process with code; never returns. When the
// shut-down left threads running, the process ends without exit handlers,
// frees or locks they may hold (psExitNow), so that it neither waits for
// them nor pulls anything from under them; else through exit.
[[noreturn]] void dsExitProcess(int code);
// The same with the plug-ins' order of dsCommonExitEx: a server whose
// session threads may be inside a plug-in ends its plug-ins only after the
// threads (endPluginsFirst 0), and not at all when some did not end.
[[noreturn]] void dsExitProcessEx(int code, int endPluginsFirst);
// Process-wide state, the message system object, gRC, pools, allocator memory
// and the platform's remaining mutexes.
void dsCoreCleanUp();
// The early command-line scan for trace and log options (unknownIsError set
// for the acceptor daemon); 0, or -1 with info->rc, errShown and msgText set.
int ProcEarlyOpts(dsInitInfo* info, rawPrescan* list, int unknownIsError);
