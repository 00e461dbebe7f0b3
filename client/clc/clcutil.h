// The command-line client's console prompts, terminal queries and in-place
// output helpers: the answer checker every console question goes through,
// the password readers, whether standard output is a terminal, the usable
// screen size, and the backspacing that lets the console status output
// overwrite its indicator. Called on the thread that owns the console; no
// lock (the interrupt flag is set from a signal handler).
#pragma once

#include <csignal>

// Set by clcutilCatch while a password is read.
extern volatile sig_atomic_t clcInterruptFlag;

// Asks message 11166's yes/no question: 1 for yes, 0 for no (also when no
// more input can come).
int PromptYN();
// Reads answers until one is in message msgNum's response list: its position
// from 1; for "*" the answer's first character plus 256; for "#" the
// negated number. 0 when the message has no response list, and when standard
// input ends: every caller takes 0 as its stop answer.
int CheckResp(unsigned msgNum);
// One line from standard input (at most 79 characters), without its newline
// and leading blanks, at most size characters of it in answer (size + 1
// bytes); empty at the end of input.
void ReadAnswer(char* answer, int size);
// 0 with *value when the whole text is a decimal number; 1 when it is empty,
// has other characters after the digits or is negative.
int Num2Int(char* text, unsigned long* value);
// Clears the screen (the "clear" command).
void ClearScrn();

// A password from the terminal with echo off: at most size characters
// (buffer: size + 1 bytes), upper-cased; the CS form keeps the case and
// reads at most size - 1 characters (buffer: size bytes). 0, or -1 when the
// terminal cannot be opened or its mode read or set. Under the test flag
// ENABLESCRIPTINPUT both read a line from standard input instead.
int clUtReadPassword(char* buffer, unsigned short size);
int clUtReadPasswordCS(char* buffer, unsigned short size);
// The interrupt handler while a password is read: sets clcInterruptFlag.
void clcutilCatch(int signal);
// Prints text character by character; its length as one byte.
unsigned char putString(unsigned char* text);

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
