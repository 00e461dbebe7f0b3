/*
 * Joins a thread through pthread_join, hands its code back unchanged, and traces the thread id
 * only when joining fails.
 */
#include "common/thrd/psjoin.h"

#include <pthread.h>

#include "common/unx/trseam.h"

static const char trSrcFile[] = "psjoin.cpp";

int psThreadJoin(psThreadId_t tid, void** result) {
  void* ignored = nullptr;
  const int rc = pthread_join(tid, result != nullptr ? result : &ignored);
  if (rc != 0)
    TRACE(TR_THREAD, "pthread_join returned: %d, tid = %lu\n", rc,
          static_cast<unsigned long>(tid));
  return rc;
}
