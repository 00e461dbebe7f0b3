// RESTORE and RETRIEVE of files and directories: each source (the operand or
// the lines of a FILELIST file) becomes one restore request for the restore
// engine's controller, sent the no-query road when the server and the
// command allow it, else the classic road of a query list. The command waits
// on the main thread while the engine's threads work. Main thread only; no
// lock.
#pragma once

#include <cstdio>

struct Sess_o;
struct RestoreSpec_t;
struct corrSTable_t;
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

// The helpers the restore-type commands share.
// Checks the session, then addresses the node and owner the command names
// and loads their policy: 0 or the failing code.
int SessionOpen(Sess_o* sess, const char* node, const char* owner);
// The request's choices from the command's options.
void InitRestSpec(RestoreSpec_t* spec, const char* parsedText);
// The controller, its console output, its file-space table and the list
// file of one command; the destructor is the clean-up of every exit (a
// controller not yet finished is told all is queued and waited for).
struct RqcRestoreRun {
  DccRestoreController* ctl = nullptr;
  DclBStatusOutput* out = nullptr;
  corrSTable_t* table = nullptr;
  FILE* list = nullptr;
  int finished = 0;
  RqcRestoreRun() = default;
  RqcRestoreRun(const RqcRestoreRun&) = delete;
  RqcRestoreRun& operator=(const RqcRestoreRun&) = delete;
  ~RqcRestoreRun();
  // The controller for the function state and processing type, with the
  // console output: 0, -1 without memory, or the controller's code. With
  // virtualSess the consumers read a backup-set volume through it.
  int init(Sess_o* sess, int funcState, int rpType, Sess_o* virtualSess = nullptr);
};
