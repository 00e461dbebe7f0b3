// Sub-file cache entries: the fixed-size hash table with two probes, the LRU
// stack that decides eviction, reclaiming, deletion by criterion and the
// cache mutex. Slots of dcObject (dcobject.h). None of these lock: the delta
// decision and the base-name look-up hold the cache mutex (ccMutexLock)
// around them; ccMarkEntry writes one word and takes no lock.
#pragma once

#include "common/dc/dcobject.h"

constexpr unsigned CC_PATH_SIZE = 1280;  // room of a cache file's path, terminator included

// ccGetLocalName types
constexpr unsigned char CC_NAME_BASE = 1;
constexpr unsigned char CC_NAME_META = 2;

// ccMarkEntry marks
constexpr unsigned char CC_MARK_CLEAN = 1;
constexpr unsigned char CC_MARK_DIRTY = 2;
constexpr unsigned char CC_MARK_BUSY = 3;
constexpr unsigned char CC_MARK_NOT_BUSY = 4;

// ccDeleteEntries kinds
constexpr unsigned char CC_DELETE_FSID = 23;  // followed by the unsigned fsID
constexpr unsigned char CC_DELETE_KEY = 24;   // followed by the int key
constexpr unsigned char CC_DELETE_ALL = 25;

// The first probe of a name: 0 to numEntries - 2 (numEntries of at least 2).
unsigned ccHashName(const char* name, int numEntries);

int ccHashInit(dcObject* obj, unsigned char keepStack);
int ccFindKey(dcObject* obj, const char* name, int* key);
int ccAllocateHashEntry(dcObject* obj, int key);
int ccNewEntry(dcObject* obj, const char* name, unsigned long long fileSize, unsigned fsID,
               int key);
int ccRemoveEntry(dcObject* obj, int key);
ccHashEntry* ccGetHashEntry(dcObject* obj, int key);
int ccSetHashEntry(dcObject* obj, int key, ccHashEntry* entry);
int ccIsHashEntryEmpty(dcObject* obj, ccHashEntry* entry);
int ccVerifyHashEntry(dcObject* obj, int key, const char* name, ccHashEntry* entry);
int ccGetFileType(dcObject* obj, int key);
int ccMarkEntry(dcObject* obj, int key, unsigned char mark);
int ccCleanHashTable(dcObject* obj);
int ccDeleteEntries(dcObject* obj, unsigned char kind, ...);
int ccMutexLock(dcObject* obj, int lock);
// Frees an entry that is in no slot (name and record).
void ccFreeHashEntry(ccHashEntry* entry);

int ccLruNewStack(dcObject* obj);
int ccLruInsert(dcObject* obj, int key);
int ccLruMoveToTop(dcObject* obj, int key);
int ccLruRemove(dcObject* obj, int key);
int ccLruStackIsValid(dcObject* obj);
unsigned long long ccLruSpaceNeeded(dcObject* obj, unsigned long long request);
// Evicts the least recently used entry that is not busy; 4528 when there is none.
int CcLruVictim(dcObject* obj, unsigned long long* freed);
int ccLruDestroyVictim(dcObject* obj, int key, unsigned long long* freed, int reallocate);
int ccReclaim(dcObject* obj, unsigned long long amount);

// The names of an entry's files: 8 upper-case hexadecimal digits of the key,
// and the cache directory with ".base" or ".meta" (out holds CC_PATH_SIZE).
int ccKey2String(dcObject* obj, int key, char* out);
int ccGetLocalName(dcObject* obj, int key, unsigned char type, char* out);
