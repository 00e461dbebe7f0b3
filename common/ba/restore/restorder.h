// Ordering of the classic restore list: sorts the entry array into the
// server's restore order (directories first) and marks entries that would
// write the same destination twice as done. Called by the batch driver and
// the pick list on the consumer that owns the list; no lock.
#pragma once

#include <cstdint>

struct RestEntry_t;
struct RestoreSpec_t;
struct dcListObj_t;

// MakeUnique modes.
constexpr int RO_UNIQUE_ALL = 0;
constexpr int RO_UNIQUE_DIRS = 1;

// Request object-type bits of the system-object kinds.
constexpr uint32_t RO_SYSOBJ_MASK = 0x27FBE0;

// The whole ordering pass over the restore object's list for request spec
// (name pass, order pass, delta list, diagnostics). An empty list is left alone.
void rpOrderRestList(void* rObj, RestoreSpec_t* spec);

void SortRestList(RestEntry_t** list, uint32_t count);
void DirSortRestList(void* rObj);
void SysObjSortRestList(RestEntry_t** list, uint32_t count);
void nwSortRestList(RestEntry_t** list, uint32_t count);
void rpSortUnique(void* rObj);
void MakeUnique(RestEntry_t** list, uint32_t count, int mode);
void SynchSubFileEntries(RestEntry_t** list, uint32_t count, dcListObj_t* dcList);

// Comparisons over two pointers to entry pointers, for qsort.
int SortCmp(const void* a, const void* b);
int SortCmpUnique(const void* a, const void* b);
int CatCmp(const void* a, const void* b);
int nwDirCmp(const void* a, const void* b);
int nwDirSort(const void* a, const void* b);

// Trace only.
void TestRestList(RestEntry_t** list, uint32_t count);
void DebugRestEntry(const RestEntry_t* entry);
