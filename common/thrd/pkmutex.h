// MutexDesc: a mutex that knows its owner and can be taken re-entrantly
// through the nested operations. Every process-wide lock of the system is one.
// The owner and nesting count are written only by the holder.
#pragma once

#include <pthread.h>

#include "common/thrd/psthread.h"

struct MutexDesc {
  pthread_mutex_t mutex;  // the lock itself, default attributes
  psThreadId_t owner;     // the holder, 0 when free
  unsigned nestCount;     // how often the owner holds it through the nested operations
};

// Null when allocation or initialisation fails.
MutexDesc* pkCreateMutex();
// -1 on null; else the lock's code (0, 936, 102).
int pkAcquireMutex(MutexDesc* md);
int pkAcquireMutexNested(MutexDesc* md);
// 0; 932 when held; -1 on another failure.
int pkTryMutex(MutexDesc* md);
int pkTryMutexNested(MutexDesc* md);
// Releasing a mutex the caller does not own returns 0 and changes nothing.
int pkReleaseMutex(MutexDesc* md);
int pkReleaseMutexNested(MutexDesc* md);
// Whether the caller is the owner.
int pkDoIhaveMutex(MutexDesc* md);
// 0 on null; destroys and frees in any case; returns the destroy result.
int pkDestroyMutex(MutexDesc* md);
void pkDestroyAllMutex();

// Holds a MutexDesc for the life of a scope (C++ callers).
class pkMutexGuard {
 public:
  explicit pkMutexGuard(MutexDesc* md) : md_(md) { pkAcquireMutex(md_); }
  ~pkMutexGuard() { pkReleaseMutex(md_); }
  pkMutexGuard(const pkMutexGuard&) = delete;
  pkMutexGuard& operator=(const pkMutexGuard&) = delete;

 private:
  MutexDesc* md_;
};

// Holds a plain POSIX mutex through the layer's wrappers (no-ops in
// single-thread mode) for the life of a scope.
class psMutexGuard {
 public:
  explicit psMutexGuard(pthread_mutex_t* m) : m_(m) { psMutexLock(m_); }
  ~psMutexGuard() { psMutexUnlock(m_); }
  psMutexGuard(const psMutexGuard&) = delete;
  psMutexGuard& operator=(const psMutexGuard&) = delete;

 private:
  pthread_mutex_t* m_;
};
