// The command loop of rvqc and its dispatcher: one command from the program's
// command line, the LOOP prompt, or the lines of nested macro files, each run
// through DoFunc, which writes the audit line, calls the command's handler and
// times it. Between commands the per-command state is put back and the
// current return code cleared; the highest code of the run is the exit code.
// Main thread only; no lock.
#pragma once

#include <sys/time.h>

struct RvqcGlobalCB_t;

// The restore statistics of the current command; zeroed before each.
struct RvqcStatVarCB {
  timeval startTime;  // when the dispatcher started the command
  unsigned long long objects, bytes, failed;
};
extern RvqcStatVarCB rvqcStatVar;

// Runs commands until neither LOOP nor a macro is active; the exit code.
int rqcLoop(int argc, char** argv);
// Runs the parsed command; the handler's result as a signed 16-bit code,
// sign-extended; 102 when the audit copy of the command text cannot be made.
int DoFunc(RvqcGlobalCB_t* cb);
// 1 when the parsed command needs a signed-on session.
int commandNeedsServerSession();
void ClearStats();
