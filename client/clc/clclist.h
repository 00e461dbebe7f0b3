// The LIST and SHOW OPTTABLE commands: the client's own vocabulary printed
// from the command tables and the option keyword tables, each keyword with
// its shortest abbreviation in upper case. Called by the dispatcher on the
// main thread; output on standard output; no lock.
#pragma once

#include "client/clc/cmdtables.h"

constexpr unsigned CLC_KEYWORD_SHOWN = 65;  // PrintMinAbbrev's output: 64 characters

// LIST with no, one or two operands (null when not given): 0, or 102 when
// memory for sorting runs out.
int clcPrintTable(char* word1, char* word2);
// SHOW OPTTABLE: every option keyword and every retired one, only those
// matching pattern ("*" and "?", any case) when it is given: 0, or 102.
int clcShowOptTable(char* pattern);

// The keyword upper case up to minimum, lower case after it, in out (at
// least CLC_KEYWORD_SHOWN bytes); "<ERROR>" with a line saying why for a
// keyword over 64 characters or a minimum beyond its length. Returns out.
char* PrintMinAbbrev(const char* keyword, unsigned char minimum, char* out);
// Prints the names of table sorted without regard to case, wrapped at the
// screen width: 0, or 102.
int SortAndPrintCmdTable(const cmdtab* table);
// Prints the keywords of the zero-ended option id list, in list order: 0.
int PrintOptTable(const unsigned short* list);
// qsort order of two cmdtab rows: their names without regard to case.
int CommandCompare(const void* a, const void* b);
