// MutexDesc: a mutex that knows its owner and can be taken re-entrantly
// through the nested operations. Every process-wide lock of the system is one.
// The owner and nesting count are written only by the holder.
#pragma once

#include <pthread.h>

#include "common/unx/psmutex.h"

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

// Holds one lock for the life of a scope (C++ callers): a MutexDesc
// (pkAcquireMutex), a POSIX mutex through the layer's wrappers (no-ops in
// single-thread mode), or a lock reached through a pair of functions. The
// acquire's result is kept, and only a lock that was taken is released: a
// failed acquire (936 when the caller already holds it) leaves the holder's
// lock alone.
class pkMutexGuard {
 public:
  explicit pkMutexGuard(MutexDesc* md);
  explicit pkMutexGuard(pthread_mutex_t* m);
  pkMutexGuard(int (*lock)(), int (*unlock)());
  ~pkMutexGuard() { release(); }
  pkMutexGuard(const pkMutexGuard&) = delete;
  pkMutexGuard& operator=(const pkMutexGuard&) = delete;

  // The acquire's result: 0 when the lock was taken.
  int rc() const { return rc_; }
  bool held() const { return held_; }
  // Releases early; the destructor then does nothing.
  void release();

 private:
  MutexDesc* md_ = nullptr;
  pthread_mutex_t* posix_ = nullptr;
  int (*unlock_)() = nullptr;
  int rc_;
  bool held_;
};

// Holds a MutexDesc through the nested operations for the life of a scope, so
// a path that comes back to the same lock on the same thread goes on. Like
// pkMutexGuard it releases only a hold it took; a null descriptor is no hold.
class pkMutexNestedGuard {
 public:
  explicit pkMutexNestedGuard(MutexDesc* md)
      : md_(md), rc_(md ? pkAcquireMutexNested(md) : -1), held_(rc_ == 0) {}
  ~pkMutexNestedGuard() { release(); }
  pkMutexNestedGuard(const pkMutexNestedGuard&) = delete;
  pkMutexNestedGuard& operator=(const pkMutexNestedGuard&) = delete;

  int rc() const { return rc_; }
  bool held() const { return held_; }
  void release() {
    if (!held_) return;
    held_ = false;
    pkReleaseMutexNested(md_);
  }

 private:
  MutexDesc* md_;
  int rc_;
  bool held_;
};
