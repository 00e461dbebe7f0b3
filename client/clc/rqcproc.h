// The server process commands: the server's remote operations listed (the
// process list of remmon.h), one chosen and cancelled (CANCEL PROCESS).
// Called by the dispatcher on the main thread; no lock.
#pragma once

#include <cstdint>

#include "common/ba/objects/remmon.h"
#include "common/cu/curemote.h"

struct Sess_o;

// What the choice is for.
enum dsChooseProcessType_t { dsChooseMonitor = 0, dsChooseCancel = 1 };

// valuesToIgnore bits of an entry.
constexpr unsigned PROC_IGNORE_PERCENT = 0x01;
constexpr unsigned PROC_IGNORE_BYTES = 0x02;

// Result of the list query when the server has no remote operation for the node.
constexpr int PROC_NONE = REMOP_NONE;

// One entry's lines through the paged display; number counts from 1.
void PrintProcessEntry(ProcessEntry_t* entry, unsigned number, int* lineCount);
// Every entry, numbered from 1, with one line counter for the paging.
void PrintProcQryResp(ProcessList_t* list);
// Lists the entries and asks for one: 0 with *chosen (and *number for the
// monitor), 101 when the user quits (also at the end of input), -1 when the
// entry cannot be had.
int ChooseProcess(ProcessList_t* list, ProcessEntry_t** chosen, dsChooseProcessType_t type,
                  unsigned* number);

// The status output's operation kind for following a remote operation of
// the mover type and operation type.
int monitorKind(uint8_t mover, uint8_t operation);

// MONITOR PROCESS: follows the chosen remote operation through the backup
// controller until it ends; the controller's result, 121 when the node has
// no remote operation, the chooser's result (101 when the user quit), the
// list query's code, 102 or -1 on failures.
int RqcMonitorProcess();

// CANCEL PROCESS: 0 when the server took the cancel, 121 when the node has
// no remote operation, -1 on any failure.
int RqcCancelProcess();
