// The start-up record each program fills and hands to the common start-up, and
// the kinds of program. Read by start-up, options, messages and tracing.
#pragma once

#include "common/unx/clitype.h"

class DccAnchor;

constexpr int DS_MSGTEXT_LEN = 1024;
constexpr int DS_TSD_CLEANUPS = 14;

typedef void (*dsMsgFunc_t)(char*);
typedef void (*dsCleanUp_t)(void*);

// Fields in order; "in" fields are the program's, "out" fields start-up's.
struct dsInitInfo {
  cliType_t cliType;   // in: kind of program
  DccAnchor* anchorP;  // out: the process anchor
  int argc;            // in: the command line
  char** argv;
  int initCrypto;                            // in: 1 initialises the crypto library for AES-128
  char msgText[DS_MSGTEXT_LEN];              // out: one early-option error line
  int rc;                                    // out: code of the step that failed
  int msgSysReady;                           // out: 1 once catalogue messages can be printed
  int errShown;                              // out: 1 when the failure was already reported
  dsCleanUp_t tsdCleanUps[DS_TSD_CLEANUPS];  // in: clean-ups of the thread manager's keys
  char* optFileName;                         // in/out: options file to use or looked for
  dsMsgFunc_t* msgFuncs;                     // in: the program's message output functions
};
