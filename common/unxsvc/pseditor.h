// The terminal side of the interactive prompt's line editor: opens the
// controlling terminal, switches it to byte-at-a-time input without echo and
// back, turns the bytes of a key into an editor key code through the table of
// the terminal type, and moves the cursor across line ends. The command-line
// client's editing loop calls it from one thread; it takes no lock.
#pragma once

#include <cstdio>

#include "common/thrd/psthread.h"
#include "common/unx/psterm.h"

// Key codes of the editor.
constexpr int KEY_CTRL_C = 3;
constexpr int KEY_CTRL_D = 4;
constexpr int KEY_BEEP = 7;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_TAB_RIGHT = 9;
constexpr int KEY_ENTER = 10;
constexpr int KEY_CTRL_L = 12;
constexpr int KEY_ENTER2 = 13;
constexpr int KEY_CTRL_R = 18;
constexpr int KEY_CTRL_Z = 26;
constexpr int KEY_ESC = 27;
constexpr int KEY_INSERT = 51;
constexpr int KEY_END = 52;
constexpr int KEY_CTRL_LEFT = 53;
constexpr int KEY_CTRL_RIGHT = 54;
constexpr int KEY_F1 = 59;
constexpr int KEY_F3 = 61;
constexpr int KEY_UP = 65;
constexpr int KEY_DOWN = 66;
constexpr int KEY_RIGHT = 67;
constexpr int KEY_LEFT = 68;
constexpr int KEY_HOME = 72;
constexpr int KEY_DELETE = 80;
constexpr int KEY_TAB_LEFT = 90;
constexpr int KEY_CTRL_DELETE = 147;

// The terminal's settings, saved when it is opened.
struct psEditorTTY_t {
  psTermMode_t editing;   // the terminal's saved mode without canonical input and echo
  psTermMode_t ttySaved;  // the terminal's mode at opening
  psTermMode_t outSaved;  // standard output's mode at opening
  psTermMode_t outCopy;   // a copy of outSaved
};

// The fields of the client's editor handle that this unit fills.
struct EditorHandle_t {
  FILE* ttyStream;          // "/dev/tty", unbuffered; null until opened
  int ttyFd;                // its descriptor
  psThreadId_t openThread;  // the thread that opened it
  psEditorTTY_t* ttyState;  // null while not opened
};

// One entry of a key table: the bytes a key sends (length 0: never matches).
struct psKeyEntry_t {
  int code;
  unsigned char seq[7];
  int len;
  const char* name;
};

// Opens the controlling terminal for handle (an EditorHandle_t) and chooses
// the key table: 0; RC_NO_TERMINAL when standard input is redirected or the
// settings cannot be read; RC_TTY_OPEN_FAILED (message 7534 printed)
// when the terminal cannot be opened; RC_NO_MEMORY.
int psInitialize(void* handle);
// Apply the editing settings, or the terminal's saved ones, at once.
void psSetTTYState(void* handle);
void psResetTTYState(void* handle);
// Restores standard output's and the terminal's saved settings, closes the
// terminal stream (not standard input, and only on the opening thread) and
// frees the settings block; nothing without a settings block.
void psCleanUp(void* handle);
// The next byte from the terminal stream, or EOF.
int psGetch(void* handle);
// The bytes waiting on the stream's descriptor (0 when unknown).
int psRemainingBytes(FILE* stream);
// Reads and discards every byte waiting on the stream.
void psScarf(FILE* stream);
// Turns the byte in *key (more bytes of an escape sequence come from input)
// into a key code; *mapped is 1 when a table entry gave it, and then
// *controlFlag is set. flag2 is cleared.
void psRemapControlChar(int* key, int* flag2, int* controlFlag, FILE* input, int* mapped);
// Clears *isControl, then sets it for Ctrl-D, Ctrl-L, Ctrl-R and Ctrl delete;
// Ctrl-Z stops the process (SIGTSTP).
void psPreDetermineControl(EditorHandle_t* handle, int code, int* unused1, int* isControl,
                           int unused2, int unused3);
// Clears the three flags.
void psPostDetermineControl(EditorHandle_t* handle, int unused1, int* flag1, int* flag2, int* flag3,
                            int unused2);
// Writes ch to standard output and advances *column; at lastColumn wraps to
// firstColumn of the next row and writes indent spaces.
void MoveFwd(int ch, int* column, int lastColumn, int firstColumn, int* row, int indent);
// When the cursor is on a row after the first, moves it up one row (ESC [A)
// and writes that row of text again (each row holds width - firstColumn
// characters from firstColumn) up to the column where the cursor was.
void psLineUp(int width, int indent, char* text, int length, int* column, int* row, int unused,
              int firstColumn);
// The cursor cannot be shown, hidden or shaped on this platform.
void psDisplayInputCursor();
void psHideInputCursor();
int psGetCursorSize();
int psGetCursorShape();
void psSetCursorShape(int shape);

// The table SetupTerm chose for TERM (and KONSOLE_DCOP), chosen on the first
// call; count receives its number of entries.
const psKeyEntry_t* psEditorKeyTable(int* count);
// The table for the given values, whatever the process chose (for the
// tables' own checks): term and konsole may be null.
const psKeyEntry_t* psEditorKeyTableFor(const char* term, const char* konsole, int* count);

// Prints a catalogue message by number; the message system installs its
// printer (nlprintf) when it is linked, until then messages go nowhere.
using psEditorMsgPrinter = int (*)(int msgNum, ...);
void psEditorSetMessagePrinter(psEditorMsgPrinter printer);

// A read of the terminal that a signal broke off is tried again unless the
// installed check (none: always again) answers non-zero: the read then gives
// EOF, as when the terminal has gone. A program that ends on an interrupt
// installs it so that the editor gives the line up when woken.
using psEditorInterrupted = int (*)();
void psEditorSetInterruptCheck(psEditorInterrupted check);
