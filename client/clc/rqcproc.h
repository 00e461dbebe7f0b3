// The server process commands: the node's remote operations on the server
// listed, one chosen and cancelled (CANCEL PROCESS), and the list of those
// operations the server gives. Called by the dispatcher on the main thread;
// no lock.
#pragma once

#include "common/cu/curemote.h"

struct Sess_o;

// One remote operation as the server lists it.
using ProcessEntry_t = RemoteOpRecord;
struct ProcessList_t;

// What the choice is for.
enum dsChooseProcessType_t { dsChooseMonitor = 0, dsChooseCancel = 1 };

// valuesToIgnore bits of an entry.
constexpr unsigned PROC_IGNORE_PERCENT = 0x01;
constexpr unsigned PROC_IGNORE_BYTES = 0x02;

// Result of the list query when the server has no remote operation for the node.
constexpr int PROC_NONE = 2;

ProcessList_t* new_ProcessList();
void delete_ProcessList(ProcessList_t* list);
unsigned short pmGetNumEntries(const ProcessList_t* list);
// The entry at 0-based position i, or null.
ProcessEntry_t* pmGetItemAt(ProcessList_t* list, unsigned i);
// Appends a copy of info: 0, or 102 when no memory is left.
int pmAddProcessItem(ProcessList_t* list, const ProcessEntry_t* info);
// The node's remote operations from the server: 0, PROC_NONE when there are
// none, or the failing step's code.
int pmGetProcessList(Sess_o* session, ProcessList_t* list);

// One entry's lines through the paged display; number counts from 1.
void PrintProcessEntry(ProcessEntry_t* entry, unsigned number, int* lineCount);
// Every entry, numbered from 1, with one line counter for the paging.
void PrintProcQryResp(ProcessList_t* list);
// Lists the entries and asks for one: 0 with *chosen (and *number for the
// monitor), 101 when the user quits (also at the end of input), -1 when the
// entry cannot be had.
int ChooseProcess(ProcessList_t* list, ProcessEntry_t** chosen, dsChooseProcessType_t type,
                  unsigned* number);

// CANCEL PROCESS: 0 when the server took the cancel, 121 when the node has
// no remote operation, -1 on any failure.
int RqcCancelProcess();
