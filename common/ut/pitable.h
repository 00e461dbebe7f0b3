// The process-wide plug-in table as the common start-up, the common shut-down
// and the host service object use it: built once at start-up, looked up by
// type, plug-in objects made from its entries, ended at shut-down.
// Start-up and shut-down run on the main thread; lookups only read the table.
#pragma once

#include <cstdint>

#include "common/ut/piblocks.h"

// The table is valid only with this magic word ("Pqix" in memory order).
constexpr uint32_t PI_TABLE_MAGIC = 0x78697150;
constexpr unsigned PI_SUPPORT_ARRAY_LEN = 32;
constexpr unsigned char PI_SUPPORT_NONE = 0xFF;
// The creation status word when the platform has no plug-in support.
constexpr uint32_t PI_STATUS_NOT_SUPPORTED = 0xFFFFFFFFu;
constexpr unsigned short PI_FIRST_HANDLE = 1313;

// The results of creating a plug-in object.
constexpr int RC_PI_TABLE_INVALID = 4001;
constexpr int RC_PI_NO_ENTRY = 4004;
constexpr int RC_PI_NOT_SUPPORTED = 4005;

// One loaded library, in table order.
struct piTableEntry {
  unsigned short handle;  // 0 never names an entry
  void* libHandle;
  void* queryApp;
  piInfoBlock* info;     // owned
  piFunctions_t* funcs;  // owned
  int32_t initialised;   // 1 once the plug-in's init entry succeeded
  piTableEntry* next;
};

struct piTable {
  uint32_t magic;  // PI_TABLE_MAGIC once a scan has completed
  uint8_t state;   // 1 after the scan, 2 while terminating
  piTableEntry* first;
  uint32_t status;                        // creation status word
  uint8_t support[PI_SUPPORT_ARRAY_LEN];  // per type: PI_SUPPORT_NONE or the server bit
};

// Builds the table once; later calls do nothing. Plug-in loading is not
// available in this build: the table is made without entries, with status
// PI_STATUS_NOT_SUPPORTED and no magic word, so every lookup finds nothing.
void piInitGlobalPluginTable();
// Ends every initialised plug-in and frees the table; harmless without one.
void piGlobalTerminate();
// The table; null before piInitGlobalPluginTable and after piGlobalTerminate.
piTable* getPiGlobalTableHandle();
// Handles of the entries of the type (0: any) whose function map holds mask,
// in table order, into handles (room for one per entry); the count. 0 for a
// null or invalid table.
unsigned char piGetPluginEntries(piTable* table, unsigned mask, unsigned char type,
                                 unsigned short* handles);
// 1 and a copy of the entry's information block; 0 for an invalid table or an
// unknown handle.
int piGetPluginInfo(piTable* table, unsigned short handle, piInfoBlock* out);
// Copies the support array and sets *count to 32; *count 0 for a null array
// or an invalid table.
void piGetSupportArray(piTable* table, unsigned char* array, unsigned char* count);
// A plug-in object for the entry, or null with *rc set: 4001 invalid table,
// 4004 no such entry, 102 no memory, 4005 type not instantiable, or the init
// entry's non-zero code.
Plugin_t* new_PiObj(piTable* table, unsigned short handle, piInitIn_t* in, piInitOut_t* out,
                    int* rc);
// Frees the object; null is ignored. The plug-in is not told.
void destroy_PiObj(Plugin_t* obj);
// Puts a table in place of the process's and returns the one it replaces (the
// caller owns that); for tests that need loaded entries without a loader.
piTable* piReplaceGlobalTable(piTable* table);
