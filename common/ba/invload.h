// Loading the server's inventory of a file space into the backup object's
// directory tree or into the backup disk cache, listing the server's files
// of one directory, and the rebuild of a disk cache too small for its keys.
// Called by the incremental driver, the walk and the directory expiry on the
// producer thread while it holds the session; no lock of its own.
#pragma once

#include "common/ba/baobject.h"

struct S_DirEntNode;

// Object types of a load.
constexpr int INV_LOAD_FILES = 1;
constexpr int INV_LOAD_DIRS = 2;

// Responses between two heartbeats of the status callback.
constexpr unsigned INV_HEARTBEAT_EVERY = 100;

// Rebuilds of the disk cache one load allows; a 702 after the last one
// abandons the file space like any other cache failure.
constexpr int INV_MAX_REBUILDS = 1;

// Loads the server entries of objType (INV_LOAD_*). 0; RC_NO_MEMORY; a query
// or session code; the status callback's answer when it was not
// RC_CONTINUE; RC_CONTINUE when a disk-cache failure was reported and the
// file space abandoned.
int FillDirTree(backupPrivObject_t* bo, int objType, backupSpec* spec);
// One attempt of the load; negative results mean the session broke.
int FillDirTree2(backupPrivObject_t* bo, int objType, backupSpec* spec);
// Replaces the cache by one of the largest key size and loads again (the
// directories, and the files too when withFiles is 1).
int BaRetryFillDirTree(backupPrivObject_t* bo, backupSpec* spec, int withFiles);
// The server's active files directly in dir, allocated from pool, in
// reverse response order. 0, RC_NO_MEMORY or a query or session code.
int GetServerDirList(backupPrivObject_t* bo, int pool, fileSpec_t* dir, S_DirEntNode** list);
