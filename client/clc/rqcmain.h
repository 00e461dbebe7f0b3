// rvqc from its entry to the first command and from the last command to the
// end of the process: the hand-over of a password argument to a re-executed
// copy of the program, the common and the client's own start-up, and the
// clean-up the thread manager runs at the end. Main thread only; no lock.
#pragma once

class DccBackupController;
class DccRestoreController;
class clientOptions;

// The prefix of the hand-over variable; the process id follows it.
constexpr const char* RQC_PA_PREFIX = "RVQC_PA_";

// The whole program: hand-over, start-up, the command loop, shut-down. The
// exit code: the highest return code of the run, 12 when start-up fails.
int rqcmain(int argc, char** argv);

// The hand-over, the first step of rqcmain. In the re-executed copy *argv
// becomes a private vector holding the password argument as typed, while the
// process's own argument vector (what the process list shows) keeps its
// blanks; else, when arguments carry secrets (KeepPwdWithinEnv), the program
// is executed again from /proc/self/exe with them blanked.
void rqcHandOverPassword(int argc, char*** argv);
// 1 when the arguments that carry secrets were put into the environment and
// blanked in place, each keeping its length; else 0 (nothing handed over).
// They are an argument "-PAS...=value" (any case, three letters or more),
// whose value is blanked, and SET PASSWORD's and SET ZELPASSWORD's operands,
// blanked whole. The first goes over as RVQC_PA_<pid>=<argument>, each
// further one as RVQC_PA_<pid>_<n>=<argument> (n from 1).
int KeepPwdWithinEnv(int argc, char*** argv);
// Makes *argv a private copy of the vector (freed with the process) whose
// password argument is value; the original vector is left as it was.
void RestorePwd(int argc, char*** argv, const char* value);
// The hand-over environment entry, "RVQC_PA_<pid>=..."; null when none was made.
const char* rqcHandOverEntry();

// Start-up: 0, or the code of the common start-up or of the first parse. A
// failure after the thread manager runs ends the process itself.
int rqcInit(int argc, char** argv, int programKind);
// Accepts every combination of options: 0.
int RqcCheckOpts();
// The body of the thread "Signal waiting thread" (arg: the thread manager):
// on the shutdown signal it prints 2820 when start-up got that far; a backup
// or restore that runs is stopped and the command's own thread ends the
// process once it is back (rqcEndIfInterrupted), else this thread ends it
// through the common exit with the current return code.
int rqcSignalThread(void* arg);
// Called by the command's thread when a command returns: after an interrupt
// it ends the process with the current return code; else it returns.
void rqcEndIfInterrupted();
// The backup that runs and its console output, for the interrupt thread and
// the clean-up; null when none runs. Set by the command that runs it.
void rqcSetRunning(DccBackupController* controller, void* statusOutput);
// The restore-class operation that runs (restore, retrieve and the commands
// that share their controller), for the interrupt thread, which asks it to
// stop at its next object; null when none runs. Cleared before the
// controller goes.
void rqcSetRunningRestore(DccRestoreController* controller);
// Asks the controller to stop and waits up to boundMs for its producer and
// consumer threads to be gone: 1 when they are, 0 when the time ran out.
int rqcStopController(DccBackupController* controller, int boundMs);

// The options report of the instrumentation: a head line, one line per
// option of ids[0, count) with its name right-aligned in 30 columns, and a
// closing rule, each added with instrObj.addMiscData.
void WriteInstrOptions(clientOptions* options, const unsigned short* ids, int count);
// One line of that report into out (size bytes).
void rqcFormatInstrOption(clientOptions* options, unsigned short id, char* out, unsigned size);
// The options the dispatcher reports when TESTFLAGS INSTRUMENT is on.
extern const unsigned short instrOptList[];
constexpr int RQC_INSTR_OPT_COUNT = 33;

// The clean-up the thread manager runs when the process ends; arg is the
// control block.
void RqcNormalCleanUp(void* arg);
