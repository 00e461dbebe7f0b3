// The plug-in loader and the process-wide plug-in table: built once at common
// start-up from the libPlug* files of the plug-in directory, looked up by
// type, plug-in objects made from its entries, ended at common shut-down;
// also the listing of SHOW PLUGINS and the display names of the snapshot
// providers and types the plug-ins report. Start-up and shut-down run on the
// main thread; lookups only read the table; every plug-in init entry runs
// under the loader's mutex.
#pragma once

#include <cstdint>

#include "common/ut/piblocks.h"

// Room for any provider name, "UNKNOWN:" with a code included.
constexpr unsigned PI_SNAP_PROVIDER_STR_LEN = 40;
// Room for every snapshot type name run together.
constexpr unsigned PI_SNAP_TYPE_STR_LEN = 256;

// The provider's name, or "UNKNOWN:<code>", into out of size bytes (truncated
// to fit, always terminated). Returns out.
char* piGetSnapProviderStr(unsigned provider, char* out, unsigned size = PI_SNAP_PROVIDER_STR_LEN);

// The names of the snapshot type bits set in types, in a fixed order and run
// together without a separator; the empty text when none is set. Into out of
// size bytes (truncated to fit, always terminated). Returns out.
char* piGetSnapTypeStr(unsigned types, char* out, unsigned size = PI_SNAP_TYPE_STR_LEN);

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

// Builds the table once; later calls do nothing. Scans the plug-in
// directory for libPlug* files in the order the directory is read, loads each
// one that exports piQueryApp (hostUtil is handed to it), resolves the entry
// points of its type and gives it the next handle from 1313. Run as root, a
// file or directory that is not root's, or that its group or others may
// write, is logged and skipped. Without candidates the table keeps no magic
// word and the status word names the failing step.
void piInitGlobalPluginTable(void* hostUtil = nullptr);
// Ends every initialised plug-in (its piTerminate), unloads every library
// and frees the table; harmless without one.
void piGlobalTerminate();
// The table; null before piInitGlobalPluginTable and after piGlobalTerminate.
piTable* getPiGlobalTableHandle();
// The host service object piInitGlobalPluginTable was given; the per-type
// objects hand it to their plug-ins' init entries.
void* piGetHostUtil();
// Replaces the platform's answer whether snapshots are supported, which
// decides whether a snapshot plug-in (type 9) is available; null restores
// the platform's (no snapshots here). For tests that drive a snapshot plug-in.
void piSetSnapshotSupport(int (*supports)());
// Handles of the entries of the type (0: any) whose function map holds mask,
// in table order, into handles, at most capacity of them; the count. 0 (with
// a trace line) for a null or invalid table.
unsigned char piGetPluginEntries(piTable* table, unsigned mask, unsigned char type,
                                 unsigned short* handles, unsigned capacity);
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

// The listing name of a plug-in type ("Image", "NAS", ... "Invalid") into
// text (room for 16 bytes).
void piGetPluginType(unsigned char type, char* text);
// The type-specific text of a plug-in: "NONE" unless a snapshot plug-in (9)
// gives its information; text needs room for 256 bytes.
void piGetPluginSpecificInfo(unsigned char type, void* info, char* text);
// 1 when the platform takes the type and a loaded plug-in is of that type.
int IsPluginAvailable(unsigned char type);
// SHOW PLUGINS: every loaded plug-in on standard output and, with detail,
// the table's directory, name pattern, support array and status word.
void piQueryPlugin(int detail);
// Ends the image plug-in through its piTerminate, when one was resolved.
void piResetAPI();
