// Waiting for a thread that was created joinable (psThreadCreate with
// attributes saying so). Called by whoever owns such a thread's end; no lock.
#pragma once

#include "common/thrd/psthread.h"

// Waits for the thread to end; its result into *result when given. 0 or
// pthread_join's error number (ESRCH, EINVAL, EDEADLK).
int psThreadJoin(psThreadId_t tid, void** result);
