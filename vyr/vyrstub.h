// The loader stub of the crypto library: finds libvyrlib.so, loads it,
// resolves every entry point of vyrentries.def into a context and forwards
// each call with the library's own context first. Called by the AES-128
// cipher (common/enc/vyrcrypt.cpp, vyrglobal.cpp); keeps no global state and no lock.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "vyr/vyrabi.h"

// The number of entry points.
enum VyrEntryIndex {
#define VYR_ENTRY(KIND, NAME, RET, PARAMS, ARGS) VYR_IX_##NAME,
#include "vyr/vyrentries.def"
#undef VYR_ENTRY
  VYR_ENTRY_COUNT
};
static_assert(VYR_ENTRY_COUNT == 139, "the library's entry table has 139 entries");

struct VYR_entry_t {
  const char* name;  // "METAC_" + the entry's name
  void* addr;        // null while unresolved
};

// Made by VYRC_Init, freed by VYRC_Cleanup.
struct VYR_t {
  void* handle;                          // the loaded library, null when not loaded
  VYR_entry_t entries[VYR_ENTRY_COUNT];  // in table order
  void* libCtx;                          // the library's own context (METAC_lib_init)
};

// Finds, loads and starts the library: directory first, then the absolute
// elements of LD_LIBRARY_PATH and their parents, then directory again (only
// when LD_LIBRARY_PATH is set). A directory is used only when it and the two
// below it that hold the library, and the library file, are owned by root or
// the running user and writable by nobody else. Null on failure, status
// telling the last one.
VYR_t* VYRC_Init(VYR_STATUS_t* status, const char* directory);
// Stops and unloads the library and frees ctx: 1 success, 2 no context, -2 failure.
int VYRC_Cleanup(VYR_t* ctx, VYR_STATUS_t* status);
// 1 when every entry point resolved; -2 at the first missing one (those after
// it stay unresolved).
int VYR_initialize_functions(VYR_t* ctx);

// The forwarders: VYRC_X(ctx, ...) calls METAC_X(library context, ...). With a
// null context or X unresolved nothing is called: -2, null or nothing.
#define VYR_ENTRY(KIND, NAME, RET, PARAMS, ARGS) RET VYRC_##NAME(VYR_t* ctx VYR_TAIL PARAMS);
#include "vyr/vyrentries.def"
#undef VYR_ENTRY

// Platform helpers offered with the stub.
int VYRC_GetProcessId();
unsigned long VYRC_GetThreadId();
int VYRC_CreateMutex(pthread_mutex_t* mutex);
int VYRC_LockMutex(pthread_mutex_t* mutex);
int VYRC_UnlockMutex(pthread_mutex_t* mutex);
int VYRC_DestroyMutex(pthread_mutex_t* mutex);
// Loads a library file with all symbols resolved (only a file that root or
// the running user owns and nobody else may write or replace: the same holds
// for its directory); null on failure.
void* VYRC_LoadLibrary(const char* path);
// 0 success.
int VYRC_FreeLibrary(void* handle);
void* VYRC_GetProcAddress(void* handle, const char* name);
// Clears buffer and copies the loader's last error text into it: at most
// length - 1 characters, always terminated, empty when there is none.
void VYRC_GetLibraryError(char* buffer, unsigned length);
