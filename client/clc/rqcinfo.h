// QUERY OPTIONS, SHOW OPTIONS and QUERY SYSTEMINFO: the client's option values
// one line per keyword, and the diagnostic report of its configuration and
// environment on the console or in a file. Called by the QUERY and SHOW
// dispatchers on the main thread; no lock.
#pragma once

#include <cstdio>

struct Sess_o;
struct DomainEntryList;
struct optTextList_t;

// Results besides 0.
constexpr int RQC_INFO_NO_MEMORY = 102;
constexpr int RQC_INFO_OPEN_FAILED = -1;

// Lists the option rows whose keyword matches the first operand ("*" when
// there is none; '*' and '?', case ignored), in option-table order. Options
// that hold a password or make no sense to show are never listed. 0, or 102
// when a line cannot be made; a pattern that matches nothing gives message
// 8503.
int QueryOptions(char** operands, FILE* out);

// One line: on standard output through the console pager (its result, 101
// when the user quit); on any other stream the line and a newline, 0.
int WriteResp(const char* line, int* lineCount, FILE* out);

// Each entry as width blanks, a blank, the marker and the name.
int PrintDomainList(const DomainEntryList* list, int* lineCount, int width, FILE* out,
                    char marker);
// Each node behind a blank field of the given width.
int PrintMvxNodes(const optTextList_t* list, int* lineCount, int width, FILE* out);
// Each test flag that is on, with its number or text when it carries one;
// for the instrumentation flag the names of its classes.
int PrintTestFlagList(int* lineCount, int width, FILE* out);

// Writes the report the operands ask for (all sections without operands) to
// the control block's report target: "<console>", or a file created 0600 and
// never through a final symbolic link. 0, or -1 when the file cannot be
// opened.
int QuerySystemInfo(Sess_o* sess);

// The three report sections written here.
void QuerySystemInfoOPTIONS(FILE* out);
void QuerySystemInfoPOLICY(FILE* out);
void QuerySystemInfoKVRVERSION(FILE* out);
