// The producer and consumer thread entries until their threads are built:
// the operation cannot run without them, so it is aborted at once.
#include "common/ba/backupcontroller.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"

namespace {
int refuse(void* arg) {
  bacThreadArg* a = static_cast<bacThreadArg*>(arg);
  if (a != nullptr) {
    a->baCP->bacAbortProcessing();
    dsFree(a);
  }
  return RC_NO_MEMORY;
}
}  // namespace

int callDoPThread2(void* arg) { return refuse(arg); }
int callDoCThread2(void* arg) { return refuse(arg); }
