// The administrative client's start-up and ending: main's steps around the
// common start-up, the interrupt handler, and the only two ways out once
// start-up is done. Called by main (rvqadmc.cpp).
#pragma once

struct Sess_o;

// Runs the program; never returns.
[[noreturn]] void admMain(int argc, char** argv);

// Ignores SIGPIPE and SIGUSR1: 0.
int InitializeEnvironment();

// SIGINT is waited for by a thread of its own (every other thread blocks
// it), which only records it and wakes the main thread: a blocking read of
// the terminal or standard input gives up, and the main thread takes the
// interrupt at its next BreakHandler. A receive from the server gives up as
// well, so a server that is silent does not hold the interrupt back.
void SetBreakHandler();
// On the main thread: once an interrupt was recorded, shows a line break and
// message 8035 and ends with ExitClient; else nothing.
void BreakHandler();
// Whether an interrupt waits to be taken.
int admInterrupted();

// Ends the line editor, closes and deletes the session (when there is one),
// shows (unless DATAONLY) message 8002 with rc between line breaks, closes
// the output file and ends through ExitProgram.
[[noreturn]] void ExitClient(Sess_o* session, int rc);
// Flushes standard output, runs the common shut-down and exits with rc.
[[noreturn]] void ExitProgram(int rc);
