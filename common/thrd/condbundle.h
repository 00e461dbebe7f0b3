// conditionBundle: a condition variable with its own MutexDesc and a posted
// flag. A waiter takes the bundle's mutex with pkAcquireMutex, tests the
// posted flag, calls pkWaitCb or pkTimedWaitCb, then pkReleaseMutex.
#pragma once

#include <pthread.h>

#include "common/thrd/psthread.h"
#include "common/unx/pkmutex.h"

struct conditionBundle {
  volatile int posted;  // 1 once posted; written under the mutex; reset only by callers
  MutexDesc* mutex;     // created by pkInitCb
  pthread_cond_t cond;
};

// 0; 1 when the condition cannot be created; -1 when the mutex cannot. The
// second argument is ignored.
int pkInitCb(conditionBundle* cb, int unused);
// 0 on null; the bitwise or of the mutex and condition destroy results.
int pkDeleteCb(conditionBundle* cb);
// Sets the posted flag and signals one waiter, under the bundle's mutex.
int pkPostCb(conditionBundle* cb);
// The caller holds the bundle's mutex (-1 otherwise). 0 once posted.
int pkWaitCb(conditionBundle* cb);
// As pkWaitCb with a deadline of ms milliseconds: 964 when it passes unposted.
int pkTimedWaitCb(conditionBundle* cb, int ms);
