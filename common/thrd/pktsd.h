// Thread-specific data kept by the process itself: one table of 20 keys by 60
// thread rows, a clean-up function per key, values inherited from the parent
// thread through the thread manager. Called by the thread manager, the thread
// layer (psThreadExit) and common start-up and shut-down. Takes TSDmutex to
// claim rows and to read the in-clean-up flag.
#pragma once

#include <cstdint>

#include "common/thrd/psthread.h"

constexpr unsigned TSD_MAX_KEYS = 20;
constexpr unsigned TSD_MAX_THREADS = 60;
constexpr psThreadId_t NULLTHREADID = 0;

typedef void (*tsdCleanUp_t)(void*);

// The value no clean-up may receive: an object every thread may hold that
// outlives them all (the process-wide options object). The unit that owns it
// installs the query; without one every value goes to its key's clean-up.
typedef const void* (*tsdSharedValue_t)();
void pkTSD_setSharedValue(tsdSharedValue_t query);

// Initialises TSDmutex; pthread_mutex_init's result.
int pkTSDinit();

// Takes the lowest free key, records its clean-up (may be null) and writes the
// key into *key. 0, or -1 when all 20 keys are used. The third argument is not used.
int pkTSD_key_create(unsigned* key, tsdCleanUp_t cleanup, int unused);
// Replaces the clean-up of a key in use; -1 for a free key or one of 20 or more.
int pkTSD_registerCleanUp(unsigned key, tsdCleanUp_t cleanup, int unused);

// Stores value in the caller's row, claiming the lowest free row first when the
// caller has none. -1 when all 60 rows are held or the key is 20 or more.
int pkTSD_setspecific(unsigned key, void* value);
// The caller's own value; null when the caller has no row.
void* pkTSD_getspecific(unsigned key);
// The caller's value, or the nearest ancestor's when the caller has none
// (never for key 0, which holds each thread's own descriptor).
void* pkTSD_getrelatedTSD(unsigned key);
// The value of any row; null for a key of 20 or a row of 60 or more.
void* pkTSD_getGivenIndex(unsigned key, unsigned row);
// Moves on whenever a value is stored or cleared or a row changes hands: an
// inherited lookup kept beside the count it was made at is still right while
// the count has not moved.
uint64_t pkTSD_generation();

// The flags of a thread's row; 0 when the thread has no row.
int pkTSD_inCleanUp(psThreadId_t tid);
int pkTSD_DonotSignal(psThreadId_t tid);
// Marks the caller's (or the given thread's) row: the shutdown does not send it
// the end signal. Nothing without a row.
void pkTSD_setDonotSignal();
void pkTSD_setDonotSignalID(psThreadId_t tid);

// Frees a value with the tagged allocator; the clean-up of the thread
// manager's plain-allocation key.
void pkTSD_deleteTSD(void* value);

// Runs the calling thread's clean-ups, key 19 down to key 0, and gives up its
// row (the row is free again once its key-0 value is null).
void pkTSD_callCleanUps();
// 1 while any row is still held by a thread, else 0.
int pkTSD_anyRowHeld();
// Cleans up every remaining value of every row and frees all keys; run once by
// common shut-down. Thread ids and flags are left as they are.
void pkTSDfinalCleanUps();
