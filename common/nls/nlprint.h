// Message system start-up and printing: creates the process's message object,
// completes its set-up once the options are known, ends it, and prints
// numbered messages (nlprintf and friends), raising the global return code and
// copying them to the schedule and error logs. Printing takes nls_mutex only
// while formatting; output and logs run after it is released.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "common/nls/nlscat.h"

// Code-page switches set by nlinit from the test flags.
extern int logMsgCodepage;    // 1 with TEST_OEMLOGMSGS
extern int msgReposCodepage;  // 0 with TEST_ANSINLSREPOS, else 1
extern int displayCodepage;   // 1 with TEST_OEMDISPLAY
extern int inputCodepage;     // set to 0 with TEST_ANSIINPUT
// The environment set-up's language code (psEnvInit).
extern int actualNLSCode;

// outFuncs: 9 output functions by severity (null, or a null entry, gives
// outDeflt); envMode 1 takes the locale from the environment.
nlsObject_t* newNlsGlobalObject(nlsOutFunc_t* outFuncs, int envMode);
void destroyNlsGlobalObject();
void destroyNlsGlobalCache();
// Writes the text to standard output.
void outDeflt(char* text);

// 0, or 610 for a bad language or schedule log name or a missing English catalogue.
int nlinit(const char* lang, int capacity, const char* errLogName, const char* dsDir,
           const char* schedLogName, unsigned short schedRetainDays, char schedRetainMode,
           unsigned short errRetainDays, char errRetainMode, cliType_t type, unsigned dateFmt,
           unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info, const char* catName);
int nlinit(const wchar_t* lang, int capacity, const wchar_t* errLogName, const wchar_t* dsDir,
           const wchar_t* schedLogName, unsigned short schedRetainDays, char schedRetainMode,
           unsigned short errRetainDays, char errRetainMode, cliType_t type, unsigned dateFmt,
           unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info, const wchar_t* catName);
int NlinitSetup(const char* lang, const char* catName, int capacity, const char* dsDir,
                cliType_t type, unsigned dateFmt, unsigned timeFmt, unsigned numberFmt,
                nlsReturnInfo_t* info);
void nlterm();

// Print a message by number; always 0.
int nlprintf(int msgNum, ...);
// The same for a caller that has no inserts to give, such as one that prints
// the message a return code maps to: every insert is shown empty and no
// argument is read.
int nlprintfNoInserts(int msgNum);
int nlvfprintf(FILE* unused, int msgNum, va_list args);
int nlfprintf(FILE* stream, int msgNum, ...);
