// The process-wide trace object: which classes are on, where lines go, and the
// trace file with its header, wrap and segment files; the line writer that
// every printing function ends in. Writers hold the output lock shared, opening
// and closing hold it exclusive. Lock order: the output lock, the wrap lock,
// then traceMutex.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstdio>

#include "common/unx/clitype.h"
#include "common/unx/trseam.h"

struct MutexDesc;

// Kinds handed to the console callback.
enum trConsoleMsg_t : int {
  trConsoleOpen = 0,   // no text; a non-zero result refuses the console
  trConsoleText = 1,   // one line of text
  trConsoleClose = 2,  // no text
};

typedef int (*trConsoleCb_t)(trConsoleMsg_t kind, const char* text, void* arg);
typedef void (*trTIDProc_t)(char* lineOut, char* tidOut);

constexpr int TR_ERRORPROG_LEN = 128;
constexpr int TR_BASENAME_LEN = 1280;
constexpr int TR_FILENAME_LEN = 1288;
constexpr unsigned TR_UNBOUNDED_SEGS = 0xFFFFFFFFu;  // segCount: segments without end

// One instance per process, reached through traceObj. Fields in order.
struct TraceObject {
  FILE* outStream;         // trace file, stdout, stderr, or null (no output)
  FILE* errCopyStream;     // trNlsLogPrintf also copies catalogue messages here
  unsigned int dataStart;  // first byte after a wrapping file's header
  unsigned int nextWrite;  // where the next line of a wrapping file goes
  MutexDesc* traceMutex;   // guards opening, closing and resetting
  pthread_t lastThread;    // writer of the last line (thread-change lines); swapped whole
  cliType_t clientType;
  char errorProg[TR_ERRORPROG_LEN];
  int commTracing;    // 1 when an enabled class is a communication class
  int wrapOn;         // 1 when the trace file wraps
  int firstEnable;    // 1 until the first trEnable
  int stdoutAllowed;  // 0 forbids stdout/stderr output
  char baseFileName[TR_BASENAME_LEN];
  char fileName[TR_FILENAME_LEN];  // "STDOUT", "STDERR", "CONSOLE" or the current file
  unsigned int traceMax;           // TRACEMAX in MB; 0 no limit
  int sizeGiven;                   // TRACEMAX or TRACESEGSIZE was set, even to 0
  unsigned int traceSegSize;       // TRACESEGSIZE in MB; 0 no segments
  unsigned int segCount;           // 0/1 one file; TR_UNBOUNDED_SEGS no end
  unsigned int curSeg;             // segment being written, from 1
  unsigned int prevSeg;            // segment written before the last switch
  unsigned int lastSegSize;        // MB of the last segment
  int segSwitching;                // 1 while a segment switch closes and opens
  // traceActive, consoleOn, stdoutAllowed, traceBegun, commTracing and
  // firstEnable change while other threads write lines: read and set whole.
  int traceActive;
  int consoleOn;
  trConsoleCb_t consoleCb;
  void* consoleCbArg;
  trTIDProc_t tidProc;
  int traceBegun;
};

extern TraceObject* traceObj;

// A row of the class table; the table ends with a row whose name is null.
struct TrClass {
  const char* name;
  TrFlag* flag;
  int comm;  // 1 for the communication classes
};

// A row of the aggregate table: members separated by single blanks, each a
// class, an aggregate or ALL, optionally with a leading "-".
struct TrAggrClass {
  const char* name;
  const char* members;
};

extern const TrClass ClassTable[];
extern const TrAggrClass AggrTable[];
constexpr int TR_CLASS_COUNT = 176;
constexpr int TR_AGGR_COUNT = 23;

int new_TraceObject(cliType_t type, pthread_t creatorThread, void (*tidProc)(char*, char*));
void delete_TraceObject();

// Switches classes on and off by a blank-separated list; 0, or -1 on a name
// no table holds ("Invalid trace flag: %s\n" unless quiet).
int trEnable(char* flags, int quiet);
int trEnable(char* flags, int quiet, const TrClass* classes, const TrAggrClass* aggrs);

int trSetTraceFileName(char* name);   // 0, -1 or 959 (symbolic link)
int trBegin(char* name, int banner);  // 0, -1 or 426 (cannot open)
int trSetMaxTraceSize(unsigned megabytes);
int trSetMaxTraceSegSize(unsigned megabytes);
void trStartTracing();
void trStopTracing();
void trReset(int close);
void trClose(int reset);
void trSetNoStdout();
void trInstallConsoleCallback(int (*cb)(trConsoleMsg_t, const char*, void*), void* arg);
void trSetErrorProg(char* prog);
char* trGetErrorProg();
int trIsCommTracingEnabled();
char* trGetTraceFileName();
int trGetTraceState();
int trIsStarted();
int trTraceIsRunning();
int trCanOutPut();

// Writes one line with the line fields (time, pid, tid, client type): the
// characters written, or negative.
int trOutTSTrMessage(const char* text);
// Writes the text unchanged, without line fields.
int trOutTrMessage(const char* text);

// The thread-id procedure of every program: lineOut (256 bytes) receives the
// thread-change line, empty while the same thread traces on; tidOut (64 bytes)
// the thread-id field "[id] ".
void trTIDProc(char* lineOut, char* tidOut);
// Starts a trace used as a status log in dir/name, or joins the running trace;
// path (TR_FILENAME_LEN bytes), when not null, receives the trace file's path.
// 0, or 109 for a null dir or name.
int trInitializeStatusLog(char* dir, char* name, char* path);

// The longest token of a trace flag or test flag list; longer ones are cut.
constexpr int TR_TOKEN_MAX = 1278;
// Copies the next blank-delimited token of a flag list into token
// (TR_TOKEN_MAX + 1 bytes) and moves the cursor behind it; 0 at the end.
int trNextToken(char** cursor, char* token);

// Exact, case-sensitive name lookups: row index or -1.
int FindSimple(char* name, const TrClass* table);
int FindAggregate(char* name, const TrAggrClass* table);
