// RESTORE and RETRIEVE of files and directories: each source (the operand or
// the lines of a FILELIST file) becomes one restore request for the restore
// engine's controller, sent the no-query road when the server and the
// command allow it, else the classic road of a query list. The command waits
// on the main thread while the engine's threads work. Main thread only; no
// lock.
#pragma once

#include <cstdio>

struct Sess_o;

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
