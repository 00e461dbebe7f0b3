// Operations the server runs itself (a NAS backup or restore): the loop that
// follows one of them until it ends, turning each progress answer into the
// backup or restore status callbacks, and the list of the server's remote
// operations that CANCEL and MONITOR PROCESS choose from. The loop runs on
// the thread of the operation and takes the session lock around each
// exchange; a list belongs to the one thread that made it.
#pragma once

#include <cstdint>

#include "common/ba/pipeline/txnproducer.h"
#include "common/ba/restore/restobj.h"
#include "common/cu/curemote.h"

struct Sess_o;
struct TxnBlock;
struct rCallBackData;
struct llNode_t;
struct LinkedList_t;

// Progress statuses of a remote operation.
constexpr uint8_t REMOP_RUNNING = 1;
constexpr uint8_t REMOP_COMPLETED = 2;
constexpr uint8_t REMOP_CANCELLED = 3;
constexpr uint8_t REMOP_RUNNING_4 = 4;
constexpr uint8_t REMOP_WAITING = 5;
constexpr uint8_t REMOP_FAILED_6 = 6;
constexpr uint8_t REMOP_FAILED_7 = 7;
constexpr uint8_t REMOP_FAILED_8 = 8;
constexpr uint8_t REMOP_PHASE_9 = 9;
constexpr uint8_t REMOP_PHASE_10 = 10;
// The mover type whose bytes also count as server-free.
constexpr uint8_t REMOP_MOVER_SERVER_FREE = 3;
// The first delay before a poll, seconds.
constexpr unsigned REMOP_FIRST_DELAY = 3;
// No remote operation on the server.
constexpr int REMOP_NONE = 2;

struct monProcSpec_t {
  Sess_o* sess;   // signed on; the progress exchanges run on it under its lock
  void* cbData;   // handed to the callbacks
  rCallBackData* restRec;  // updated in restore mode
  int (*backCallback)(int code, TxnBlock* item, void* data);  // may be null
  rmCallback_t restCallback;  // not null: restore mode
  // The operation: its file specification (fileSpec), its handle
  // (specBlock, 32 bytes) and its remote mover type (specByte).
  funcSpecInfo_t* procRec;
  TxnBlock* txnItem;  // reported on in backup mode
};

// 0 completed, or failed with the failure reported; 101 cancelled or the
// user aborted; another code for a failed exchange.
int monitorProcess(monProcSpec_t* spec);
// Sleeps between polls; tests put a shorter one in place (null restores).
typedef void (*remDelay_t)(unsigned seconds);
remDelay_t remSetDelay(remDelay_t delay);

// One answer of the server's remote-operation query.
using ProcessInfo_t = RemoteOpRecord;
struct ProcessEntry_t : ProcessInfo_t {
  llNode_t* node;  // the list node that holds the entry
};

struct ProcessList_t;
struct ProcessListPriv_t {
  LinkedList_t* table;  // without item destructor: entries live in the pool
  int pool;
};
struct ProcessList_t {
  unsigned short (*pmGetNumEntries)(ProcessList_t* list);
  ProcessEntry_t* (*pmGetItemAt)(ProcessList_t* list, unsigned index);
  ProcessEntry_t* (*pmAddProcessItem)(ProcessList_t* list, ProcessInfo_t* info);
  ProcessListPriv_t* priv;
};

// Null when memory is short (nothing is left behind).
ProcessList_t* new_ProcessList();
void delete_ProcessList(ProcessList_t* list);
// The server's remote operations of every node: 0, 2 when there are none,
// 102, -1 when an entry could not be added, or the send's code.
int pmGetProcessList(Sess_o* sess, ProcessList_t* list);
ProcessEntry_t* pmCreateProcessEntry(ProcessList_t* list, ProcessInfo_t* info);
ProcessEntry_t* pmAddProcessItem(ProcessList_t* list, ProcessInfo_t* info);
unsigned short pmGetNumEntries(ProcessList_t* list);
ProcessEntry_t* pmGetItemAt(ProcessList_t* list, unsigned index);
int pmRemTable(ProcessList_t* list);
