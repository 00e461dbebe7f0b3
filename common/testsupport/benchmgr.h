// The thread manager of the benchmark program: one per process, as in the
// client's programs, since each manager takes its thread-specific keys from
// the process's small table for good. Made on first use, in multi-thread
// mode; null when it could not be made.
#pragma once

#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"

namespace testsupport {

inline Thread_o* benchThreadMgr() {
  static Thread_o* mgr = [] {
    psSetThreadMode(1);
    static thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
    pkTSDinit();
    return new_ThreadMgrObject(cleanUps, nullptr);
  }();
  return mgr;
}

}  // namespace testsupport
