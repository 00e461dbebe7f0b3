// A plain error-checking mutex over POSIX threads: the lock of a plug-in's
// global object. Shared by the image and the NAS plug-in.
#pragma once

#include <pthread.h>

class MutexObj {
 public:
  MutexObj();
  ~MutexObj();
  MutexObj(const MutexObj&) = delete;
  MutexObj& operator=(const MutexObj&) = delete;
  int initRc() const { return initRc_; }
  // 0; 936 when the caller holds it already; 102 on any other failure.
  int psMutexLock();
  int psMutexUnlock();

 private:
  pthread_mutex_t m_;
  int initRc_;
};
