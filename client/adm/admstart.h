// The administrative client's start-up and ending: main's steps around the
// common start-up, the interrupt handler, and the only two ways out once
// start-up is done. Called by main (rvqadmc.cpp).
#pragma once

struct Sess_o;

// Runs the program; never returns.
[[noreturn]] void admMain(int argc, char** argv);

// Ignores SIGPIPE and SIGUSR1: 0.
int InitializeEnvironment();

// SIGINT shows a line break and message 8035 and ends with ExitClient.
void SetBreakHandler();
void BreakHandler(int signal);

// Ends the line editor, closes and deletes the session (when there is one),
// shows (unless DATAONLY) message 8002 with rc between line breaks, closes
// the output file and ends through ExitProgram.
[[noreturn]] void ExitClient(Sess_o* session, int rc);
// Flushes standard output, runs the common shut-down and exits with rc.
[[noreturn]] void ExitProgram(int rc);
