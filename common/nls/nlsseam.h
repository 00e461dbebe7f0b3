// The message units' seam to the logs and the return code above them. A
// printed message leaves copies in the error and schedule logs and raises the
// program's return code by its number; the message system's start-up and
// shut-down name the error log and make and destroy its lock. The log unit
// (common/ut/errlog.h) and the return-code unit (common/ut/globalrc.h)
// install these when they are linked, before the program's main runs; a
// program without them prints its messages and hands nothing on. Takes no lock.
#pragma once

// What the log unit takes from the message units.
struct NlsLogSink {
  int (*logMsg)(const char* text);        // one dated line to the error log
  int (*logSchedMsg)(char* text);         // one line to the schedule log
  void (*resetErrorLogName)(char* name);  // the error log's name, while the log is closed
  void (*logInit)();                      // makes the error log's lock (message system start-up)
  void (*logTerm)();                      // destroys it (message system shut-down)
};
void nlSetLogSink(const NlsLogSink* sink);

// What the return-code unit takes: a message number for the program's object
// (the one the core start-up published, else the process's instance), and one
// for the process's instance only.
struct NlsRcSink {
  void (*raiseProgramRc)(int msgNum);
  void (*raiseInstanceRc)(int msgNum);
};
void nlSetRcSink(const NlsRcSink* sink);

// The calls through the installed sinks; nothing (0) while none is installed.
int nlSeamLogMsg(const char* text);
int nlSeamLogSchedMsg(char* text);
void nlSeamResetErrorLogName(char* name);
void nlSeamLogInit();
void nlSeamLogTerm();
void nlSeamRaiseProgramRc(int msgNum);
void nlSeamRaiseInstanceRc(int msgNum);
