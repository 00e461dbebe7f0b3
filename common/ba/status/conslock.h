// The console lock: one process-wide lock that every write of status lines to
// the console takes, the message loop's output calls and a worker's own lines
// alike, so that lines of two threads never interleave. Re-entrant (taken
// through the nested operations); always the innermost lock: hold no other
// lock's acquire inside it.
#pragma once

struct MutexDesc;

// The lock, made on first use; null when it cannot be made (callers then
// write unlocked).
MutexDesc* baConsoleLock();
