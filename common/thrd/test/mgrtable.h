// A look into a thread manager's descriptor table, for the tests of the
// manager and of the units that run threads under it.
#pragma once

#include "common/thrd/thrdmgr.h"
#include "common/unx/pkmutex.h"

namespace thrdtest {

// Descriptors in the manager's table, counted under the table's lock.
inline int tableEntries(Thread_o* mgr) {
  Objmgr_o& t = mgr->priv->table;
  pkMutexGuard hold(t.mutex);
  int n = 0;
  for (int i = 0; i < t.capacity; ++i) n += t.entries[i] != nullptr;
  return n;
}

}  // namespace thrdtest
