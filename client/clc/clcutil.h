// The command-line client's terminal queries and in-place output helpers:
// whether standard output is a terminal, the usable screen size, and the
// backspacing that lets the console status output overwrite its indicator.
// Called on the thread that owns the console; no lock.
#pragma once

// 1 when the line editor should read plain lines: the EDITOR option is off
// or standard input is no terminal.
int clUtUseFget();
// Ends the process with rc.
[[noreturn]] void clUtExit(int rc);

// 1 when standard output is not a terminal.
int clUtIsStdoutRedirected();

// The usable screen size; both are set only when both pointers are given.
// A regular file, a pipe or the system console: 23 rows, 1024 columns.
// Otherwise 23 by 79, or the terminal's window size less one row and one
// column when it reports non-zero rows and columns.
void clUtGetScreenSize(int* rows, int* columns);
void clcGetScreenSize(int* rows, int* columns);

// Prints count backspaces on standard output; with erase, count times
// backspace, blank, backspace, which also wipes the characters.
void doBackSpace(unsigned char count, int erase);
