// Process-level platform services: the process information record and the
// platform start-up and clean-up, starting programs and commands, user and host
// information (the signal set-up and the process's end are in
// common/thrd/pssignal.h). Called by common start-up and shut-down, the
// scheduler and the trusted-agent client. The record is built once under a
// once-flag; nothing else here takes a lock.
#pragma once

#include <sys/types.h>

struct dsInitInfo;
struct extPerms;

constexpr int PS_OS_RELEASE_LEN = 19;  // characters of the uname release kept
constexpr int PS_HOST_NAME_LEN = 64;   // psGetComputerName writes up to this + 1 bytes
constexpr int PS_HOST_WORDS = 8;       // platform words of the record, see below

// One per process, built on the first dsGetSystemInfo call. Fields in order.
struct osSystemInfo_t {
  char osRelease[PS_OS_RELEASE_LEN + 1];  // uname release text
  int osLevel;  // major * 65536 + minor * 256 of the release; 0 when not "%d.%d"
  int argc;     // the program's command line (psSetArgcArgv)
  char** argv;
  char* progDir;           // directory of the running program (dsFree), or null
  extPerms* perms;         // process privilege record (dsFree); zeroed until start-up
  unsigned char guid[16];  // machine identifier
  int guidRc;              // result of obtaining it (psGetGuid)
  // Platform words whose readers live elsewhere: the first three are 1, the
  // others 0 on this platform.
  int hostWords[PS_HOST_WORDS];
};

// The user's entry in the password database; every text is the record's own copy.
struct osUserInfo_t {
  char* name;
  char* homeDir;
  char* shell;
  uid_t uid;
  gid_t gid;
};

// ---- Initialisation ----
osSystemInfo_t* dsGetSystemInfo();
// Records argv, finds the program's directory from argv[0] (psWhoAmI; its
// failure is returned) and replaces the privilege record. 102 without memory.
int psInitialization(char** argv);
// As psInitialization from the start-up record, once: 0 at once when the
// record already has an argument count. 109 for a null record.
int psCommonInit(dsInitInfo* info);
void psSetArgcArgv(int argc, char** argv);
// Restores the effective user id the privilege record dropped at start-up and
// frees the program directory and the record.
void psUnInitialization();
// The 16-byte machine identifier, generated and stored on first use. 0; 109
// for a null buffer; else the identifier routines' status.
int psGetGuid(unsigned char* guid);

// ---- Programs and commands ----
// Forks and executes argv[0] with argv directly (no shell), with default
// signal actions, nothing blocked and only the standard descriptors and those
// an argument names in decimal left open across the exec. The parent gets the
// child's id; -1 when argv is empty or the fork fails. A child that cannot
// execute exits with 104 (not found), 106 (no access) or 115 (anything else).
pid_t SpawnTask(const char** argv);
// Runs "/bin/sh" "-c" command. Mode 0 starts it and returns 0; any other mode
// sets SIGCHLD to its default action first; mode 1 waits and returns the
// decoded status, other modes return 0 at once. 901 when it cannot be started,
// 131 when the wait fails.
int psCmdExecute(const char* command, int mode);
// Runs the program argv[0] with argv directly, no shell between: each text
// reaches the program as one argument whatever it holds. A name without '/'
// is looked for in the directories of PATH (an executable regular file).
// Modes and results as psCmdExecute; 901 as well when argv is empty or the
// program is not found.
int psArgvExecute(const char* const* argv, int mode);
// Runs "rvqswitch" from the program's directory with the two texts and the
// user id in decimal as its arguments; modes and results as psCmdExecute.
int psSwitchUserCmdExecute(const char* first, const char* second, unsigned uid, int mode);
// Describes a child's end (nothing for an empty or null name): a normal exit
// is traced, an end by a signal or a stop is logged.
void LogAfterWaitPID(const char* name, long pid, int status);
// SIGCHLD handler: collects one ended child and installs itself again.
void DeadSchedChild(int sig);
// Collects every ended child without blocking.
void psChildCleanup();

// ---- Users and host ----
// Null when the user is unknown or memory runs out. Free with psFreeUserInfo.
osUserInfo_t* psGetUserInfo(unsigned uid);
osUserInfo_t* psGetUserInfo(const char* name);
void psFreeUserInfo(osUserInfo_t* info);
// Host name, up to 64 characters, into buf (65 bytes); empty when unreadable.
void psGetComputerName(char* buf);
// Name of the real user into buf (PS_ID_NAME_MAX + 1 bytes).
void psGetOwner(char* buf);
// 1 with the test flag ENABLESCRIPTINPUT; else whether the process is in the
// foreground process group of its standard input's terminal.
int psCanPrompt();
// Flushes the file systems, sleeps two seconds and flushes again.
void dsFlushFsBuffers();
