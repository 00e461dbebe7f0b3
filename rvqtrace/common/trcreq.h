// rvqtrace's requests: the command line (commands, query types, the
// utility's own flags and the flags passed on to the target) and the exchange
// with a running program over its trace-control pipes (common/ut/trcpipe.h):
// sign-on, one command, its answer. Single-threaded; one request per run.
#pragma once

#include <string>

enum trcCommand {
  trcEnable = 0,
  trcDisable = 1,
  trcHelp = 2,
  trcQuery = 3,
  trcUnknown = 4,
  trcCmdError = 5
};
enum trcQueryType { trcPids = 0, trcTrace = 1, trcQtUnknown = 2, trcQtError = 3 };
enum trcReqFlag {
  trcFlagDebug = 0,
  trcFlagFilter = 1,
  trcFlagPrefix = 2,
  trcFlagTarget = 3,
  trcFlagError = 4
};

constexpr unsigned TRC_TARGET_FLAGS_MAX = 2046;  // the target flag list, its zero bytes included
constexpr int TRC_RC_BAD_FLAG = 400;

struct requesterParms {
  int command = 0;
  std::string cmdWords;  // "ENABLE", "DISABLE", "QUERY PIDS" or "QUERY TRACE"
  int debug = 0;
  int queryType = 0;
  unsigned short targetFlagLen = 0;  // the list's bytes, its final zero included
  std::string prefix;                // empty: the default
  std::string pid;
  std::string filter;
  bool filterGiven = false;
  std::string targetFlags;  // each flag zero-terminated, then one more zero
};

// Keyword lookups: upper-cases word and takes the first row it abbreviates.
int GetCmd(const char* word);
int GetQueryType(const char* word);
int GetRequesterFlag(const char* word);

// Parses args[first, count) into parms (command and cmdWords set before):
// 0, 400 for a flag not valid here (message 1107 or 1108 shown), 102 for a
// target flag list over 2,046 bytes (message 1075).
int ParseFlags(int count, char** args, int first, requesterParms* parms);

// The help text on standard output.
void DisplayHelp();

// The process listing QUERY PIDS shows (the platform's; filter null for the
// program table).
using trcListFn = void (*)(const char* filter);

// The handlers of the commands; args[0] is the command word. Each returns its
// own result; what the user sees (and the exit code) comes from the messages.
int HandleEnable(int count, char** args, requesterParms* parms);
int HandleDisable(int count, char** args, requesterParms* parms);
int HandleQuery(int count, char** args, requesterParms* parms, trcListFn list);
int HandleQueryTrace(int count, char** args, requesterParms* parms);

// Builds the verbs written to the target into buf (TRC_VERB_MAX bytes); the length.
unsigned BuildEnable(unsigned char* buf, const requesterParms& parms);
unsigned BuildDisable(unsigned char* buf);
unsigned BuildQuery(unsigned char* buf, const requesterParms& parms);

// How long the utility waits for a target to open or answer its pipes.
void trcSetWaitMs(int ms);
