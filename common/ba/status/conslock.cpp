#include "common/ba/status/conslock.h"

#include "common/unx/pkmutex.h"

MutexDesc* baConsoleLock() {
  // Made once, never destroyed: output may still come from threads that
  // outlive any owner one could give it.
  static MutexDesc* const lock = pkCreateMutex();
  return lock;
}
