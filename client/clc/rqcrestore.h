// RESTORE and RETRIEVE of files and directories: each source (the operand or
// the lines of a FILELIST file) becomes one restore request for the restore
// engine's controller, sent the no-query road when the server and the
// command allow it, else the classic road of a query list. The command waits
// on the main thread while the engine's threads work. Main thread only; no
// lock.
#pragma once

#include <cstdio>

#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/fio/fiodir.h"

struct Sess_o;
struct RestoreSpec_t;
struct corrSTable_t;
struct fileSpec_t;
class DccRestoreController;
class DclBStatusOutput;

// 0, 4 when anything failed, -1 after a reported error, or a return code
// (58, 102, 104, 929).
int RqcRestore(Sess_o* sess);
int RqcRetrieve(Sess_o* sess);

// Whether a request with these choices may go the no-query road, given
// that the server offers it: all objects below a path, no version, date or
// pick choice, no file list, no volume information, DISABLENQR off.
struct RqcRoadChoice {
  bool matchAll, inactive, latest, pick, fromDate, toDate, fileList, volInformation, disableNqr,
      ndsSource;
};
bool rqcNoQueryRoad(const RqcRoadChoice& c);

// The next entry of a file list: the first token of the next line that is
// neither empty nor begins (after blanks) with '*', double quotes honoured,
// into out (1280 bytes); null at the end. *lineCounter counts lines read.
char* ReadNextFileEntry(FILE* f, int* lineCounter, char* out);

// ---- What the commands that run through the restore controller share ----

// Checks the session, then addresses the node and owner given (null or
// empty: the session's) and loads their policy: 0 or the failing code.
int SessionOpen(Sess_o* sess, const char* node, const char* owner);

// The controller of one command, its console output, the node's file-space
// table and the list file; the destructor is the clean-up of every exit.
struct RqcRestRun {
  DccRestoreController* ctl = nullptr;
  DclBStatusOutput* out = nullptr;
  corrSTable_t* table = nullptr;
  FILE* list = nullptr;
  int finished = 0;
  RqcRestRun() = default;
  RqcRestRun(const RqcRestRun&) = delete;
  RqcRestRun& operator=(const RqcRestRun&) = delete;
  ~RqcRestRun();
  // Makes the controller for the function state and processing type, with
  // the console output: 0, -1 without memory, or the controller's code. With
  // virtualSess the consumers read a backup-set volume through it.
  int init(Sess_o* sess, int funcState, int rpType, Sess_o* virtualSess = nullptr);
};

// One source parsed and checked for the operation func: null after its
// message (1081, 1906, 1084 or 1083). parsedText gets the server's
// file-space name.
fileSpec_t* ProcessSource(char* operand, int operandCount, const char* fromNode,
                          const char* ownNode, char* parsedText, corrSTable_t* table, Sess_o* sess,
                          bool first, bool fileList, func_t func);
// The request's choices from the command.
void InitRestSpec(RestoreSpec_t* spec, const char* parsedText);
