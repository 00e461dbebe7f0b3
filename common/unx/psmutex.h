// The process-wide lock primitives below the tagged allocator and the thread
// layer: the thread identity operations, the process thread mode's flags, the
// record of the shutdown signal, and thin wrappers over POSIX mutexes that
// turn error numbers into return codes. The allocator and every process-wide
// lock take their mutexes through these; the thread layer
// (common/thrd/psthread.h) sets the thread mode. Takes no lock of its own.
#pragma once

#include <pthread.h>

#include <atomic>

// A thread id is kept whole (pthread_t is 8 bytes here); it is never
// narrowed to 32 bits.
typedef pthread_t psThreadId_t;

// While set (the initial state), every mutex wrapper does nothing and returns 0.
extern std::atomic<unsigned> bIsSingleThread;
// While set, lock, unlock, try-lock and destroy do nothing. The shut-down
// never sets it, not even after the shutdown signal: a thread it gave up on
// may still be inside the allocator or any other lock, and locks that do
// nothing under it would corrupt what they guard. Such a shut-down ends the
// process without taking a lock instead (psExitNow).
extern std::atomic<int> bInSignalExit;

// 1 once the shutdown signal has arrived (or the signal-exit flag is set).
int getGlobalInSignal();
// Records that the shutdown signal has arrived; the locks stay real. The
// signal-waiting thread calls it.
void psNoteShutdownSignal();
// Sets (default) or clears the signal-exit flag, and with it the record of
// the shutdown signal.
void psSetGlobalInSignal(int on = 1);

// ---- Thread identity ----
psThreadId_t psThreadSelf();
int psThreadEqual(psThreadId_t t1, psThreadId_t t2);
void psThreadYield();

// ---- POSIX mutex wrappers ----
int psMutexInit(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr);
int psMutexDestroy(pthread_mutex_t* mutex);
// 0; 936 on deadlock; 102 on any other failure.
int psMutexLock(pthread_mutex_t* mutex);
int psMutexUnlock(pthread_mutex_t* mutex);
// 0; 932 when held; -1 on any other failure.
int psMutexTryLock(pthread_mutex_t* mutex);
// Does nothing.
void psDestroyAllMutex();
