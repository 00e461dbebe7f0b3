// consoleObj_o: the console of the programs that run without a terminal (the
// web client agent and the acceptor daemon). Every message text written
// through it is cut into lines, each line prefixed with the date and time,
// the program name and optionally the writing thread, and written to the web
// log (webLogFile) once it is open, to standard error before; attached
// callbacks see every formatted text too. The object's mutex serialises
// every write, and callbacks run under it (they must not write through the
// object).
#pragma once

#include <pthread.h>

#include <cstdio>

#include "common/thrd/psthread.h"

struct LinkedList_t;

enum consBoolIds_t : int {
  consDateTime = 0,    // prefix date and time; initially 1
  consProgramName = 1, // prefix "(name) "; 1 while a name is set
  consFlag2 = 2,       // no effect on formatting
  consThreadId = 3,    // prefix "[id] " of the writing thread; initially 0
  consFlag4 = 4,       // no effect on formatting
};

enum consoleMsg_t : int {
  consCallbackInstalled = 0,
  consMessage = 1,
  consCallbackRemoved = 2,
};

typedef int (*consoleCallback_t)(consoleMsg_t kind, char* text, void* context);

struct consoleCallbackItem {
  consoleCallback_t callback;
  void* context;
};

constexpr unsigned CONS_NAME_LEN = 10;      // characters of the program name kept
constexpr unsigned CONS_LINE_BUF = 2336;    // the formatted text of one write
constexpr unsigned CONS_PATH_LEN = 1280;

struct consoleObjPriv {
  pthread_mutex_t mutex;
  unsigned short flags;
  char programName[CONS_NAME_LEN + 1];
  char logName[CONS_PATH_LEN];
  int logToFile;
  int atLineStart;
  psThreadId_t lastWriter;
  int boolFlags0, boolFlags1, boolFlags2, boolFlags3;
  unsigned char reserved[7];
  char pruneName[CONS_PATH_LEN];
  unsigned short retentionDays;
  int pruneKept;
  int boolFlags4;
  char lineBuf[CONS_LINE_BUF];
  LinkedList_t* callbacks;
};

struct consoleObj_o {
  void (*reset)(consoleObj_o* obj, const char* programName, const char* logName,
                const char* pruneName, unsigned short retentionDays);
  int (*writeMessage)(consoleObj_o* obj, char* text);
  void (*setBool)(consoleObj_o* obj, consBoolIds_t id, int value);
  int (*getBool)(consoleObj_o* obj, consBoolIds_t id);
  void* (*installConsoleCallback)(consoleObj_o* obj, consoleCallback_t callback, void* context);
  void (*removeConsoleCallback)(consoleObj_o* obj, void* handle);
  consoleObjPriv* priv;
};

// Null when bit 0 of the flags is clear or memory is short.
consoleObj_o* new_ConsoleObj(unsigned short flags, const char* programName, const char* logName,
                             const char* pruneName, unsigned short retentionDays);
// Closes the web log when the object writes to it, tells every callback that
// it is removed and frees the object; null is ignored.
void delete_ConsoleObj(consoleObj_o* obj);
// Flushes and closes the stream and empties it: 0 (also for an empty one),
// or -1 with the stream kept when either failed.
int CloseLogFile(FILE*& stream);
// A callback that prints each message on standard output.
int consolePrintfCallback(consoleMsg_t kind, char* text, void* context);

// Test seam: where formatted text goes instead of the web log and standard
// error (null: the real outputs).
void consSetOutputSeam(void (*out)(int toLog, const char* text));
