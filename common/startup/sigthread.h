// The signal-waiting thread of the threaded client programs: it waits for a
// signal of the shutdown set (SIGTERM, SIGINT and the others every thread
// blocks) and ends the process through the common shut-down. A program starts
// it once its start-up is done; it takes no lock of its own.
#pragma once

struct Thread_o;

// The thread's name in the thread manager.
#define DS_SIGNAL_THREAD_NAME "Signal waiting thread"
// Printed on standard output when the signal arrives.
constexpr int DS_MSG_INTERRUPTED = 2820;
// The exit code when there is no return-code object.
constexpr int DS_EXIT_NO_RC = 12;

// Whether the program may still print when the signal arrives.
typedef int (*dsMayPrint_t)();

// Starts the thread through the thread manager: 0, or BeginNamedThread's
// code. On a signal of the shutdown set it ignores further interrupts, prints
// DS_MSG_INTERRUPTED when mayPrint (null: always) answers non-zero, takes the
// current return code (DS_EXIT_NO_RC without the return-code object) and ends
// the process with it (dsExitProcess). Asked to end before a signal came (a
// normal shut-down), it ends and does nothing.
int dsStartSignalThread(Thread_o* mgr, dsMayPrint_t mayPrint);
