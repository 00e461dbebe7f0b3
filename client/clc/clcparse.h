// The command-line client's parser: turns the program's own arguments, a line
// typed at the LOOP prompt or read from a macro file, or a scheduled command
// into the parse result in rvqcCB (command and sub-command codes, operands,
// command-line-only option fields) and hands ordinary options to the options
// object. Called by the start-up, the main loop and the scheduler's command
// callback, all on the main thread; no lock.
#pragma once

#include <string>

#include "client/clc/cmdtables.h"
#include "client/clc/rvqccb.h"
#include "shared/util/secretmask.h"

constexpr int CLC_LINE_BUF = 2558;          // a line read: 2557 characters
constexpr unsigned CLC_MAX_ARG_LEN = 1278;  // one program argument
constexpr int CLC_OPERAND_SLOTS = 20;       // the operand array grows by this many
constexpr int CLC_BATCH_OPERAND_LIMIT = 20;
constexpr int CLC_TESTFLAG_OPERAND_LIMIT = 512;
constexpr char CLC_ESCAPE_CHAR = 27;

// Parses the next line into rvqcCB. The line is read by argSetup in LOOP or
// macro mode; else it is argv[0] in scheduler mode (ScheduleMode set or argc
// 0); else the program's arguments argv[1, argc). Operands are stored only
// with collectOperands. 0 when the result is ready to dispatch (also when
// cmdCode is 0 because a macro file ended, and CMD_ESCAPE for an escape
// line); 1 for an empty line; -1 after a reported error; 102 when memory for
// the snapshot-root check ran out.
int clcParseCmdLine(int argc, char** argv, int collectOperands);

// The code of the command the word abbreviates, its row in *index (-1 when
// none); CMD_ESCAPE for a word that begins with the escape character; 0 when
// nothing matches, and for SCHEDULE once a command was dispatched.
int ParseCommand(const char* word, int* index);
// The code of the first row of table that the word (upper-cased, 7-bit)
// abbreviates, its row in *index; 0 and -1 when none.
int ParseSubCommand(const char* word, const cmdtab* table, int* index);

// Reads one line from the line editor or the newest macro file: 0 with an
// owned copy in line (free with rvqFree), 1 for an empty line (also owned),
// -1 when a macro file ended, CLC_LINE_REFUSED for a line longer than
// CLC_LINE_BUF - 1 characters (dropped to its end, message 1246). At the end
// of standard input outside a macro it ends the process with the global
// return code.
constexpr int CLC_LINE_REFUSED = -2;
int argSetup(char*& line);

// The batch command line from argv[1, argc), each argument followed by a
// blank, with arguments holding blanks quoted; the value of a PASSWORD
// argument is then wiped from argv. 0, or -1 after a reported error.
int remakeCmdLine(int argc, char** argv, char*& line);

// 1 when id is in the zero-ended list; 0 for a null or empty list.
int InTable(const unsigned short* list, unsigned short id);
// Points operandCursor at the operands when there are any; 0.
int FinalizeOpList(RvqcGlobalCB_t* cb);
// Raises the global return code by message msgNum and, in a macro or under
// SHOWALLCONSISTENTRC (not with DISABLECONSISTENTRC), reports the running
// return code with message 1900.
void HandleConsistentRC(const char* sourceFile, unsigned sourceLine, int msgNum);
// Makes room for one more entry of *array (20 zeroed slots at first, 20 more
// when full): 0, or 102 after freeing the array (and, with ownsEntries, its
// entries) and clearing *count.
int clGetParsingSpace(char*** array, int* count, int* capacity, int ownsEntries);

// The text traces, the audit log and the instrumentation report show of a
// command line: its secrets masked (maskSecrets), SET PASSWORD's and SET
// ZELPASSWORD's operands among them.
std::string clcShownLine(const char* line);
// Which operands of a command whose first two words are command and
// subCommand are secrets themselves (SET PASSWORD's and SET ZELPASSWORD's).
SecretOperands clcSecretOperands(const char* command, const char* subCommand);
