// The administrative client's process-wide settings: set by the command line
// (admcmdline.cpp), read by the command loop and the reply formatter. One
// thread; no lock.
#pragma once

#include <cstdio>

struct Sess_o;

// Processing modes (mode).
constexpr int ADM_MODE_SINGLE = 0;       // the command line's words form one command
constexpr int ADM_MODE_INTERACTIVE = 1;  // commands from the terminal or standard input
constexpr int ADM_MODE_CONSOLE = 2;      // the server's console messages
constexpr int ADM_MODE_MOUNT = 3;        // the server's mount messages

// displayMode values.
constexpr int ADM_DISPLAY_AUTO = 0, ADM_DISPLAY_TABLE = 1, ADM_DISPLAY_LIST = 2;

constexpr int ADM_CMD_MAX = 1500;      // fullcmd holds at most this many bytes with its end
constexpr int ADM_OUTFILE_MAX = 100;   // longest output file name
constexpr int ADM_ARG_MAX = 1500;      // an argument must be shorter than this to be matched
constexpr int ADM_ARG_REPORT = 1501;   // an argument of this length or more is refused

extern int mode;
extern int justdoit;
extern int itemcommit;
extern int quietmode;
extern int echoall;
extern int commadelim;
extern int tabdelim;
extern int displayMode;
extern int dataOnly;
extern int fileout;
extern char outfile[ADM_OUTFILE_MAX + 1];
extern FILE* outlist;
extern int fileopenrc;
extern int batchRedirectOutput;
extern int newlineAfterPrompt;
extern int alwaysPrompt;
extern int checkAliasHalt;
extern char fullcmd[ADM_CMD_MAX + 1];
extern int maxrc;
extern char CommitCmd[30];
extern char RollbackCmd[30];
extern Sess_o* staticSessP;

// Macro nesting (0 outside macros) and the redirection of the command being
// run (-1: none; else the macro level it was set up at, into redirectfileout).
extern int macrolevel;
extern int redirectlevel;
extern FILE* redirectfileout;

// Puts every setting back to its initial value (for the tests).
void admResetGlobals();
