// backupSpec: one backup request (a file space or object set) as the front
// end or the walk queues it on the backup controller, which copies it whole.
// The copy belongs to the backup spec queue until a producer takes it; no lock.
#pragma once

#include <cstdint>

struct fileSpec_t;
struct LinkedList_t;
class DccBackupController;

struct backupSpec {
  fileSpec_t* fileSpec;  // owned
  int32_t backType;
  int32_t specValue;
  int32_t journalAllowed;
  void* journalQuery;
  int32_t priority;
  void* baCache;
  DccBackupController* baCP;  // set when the backup spec's completion is counted
  fileSpec_t* groupLeaderFs;  // not null: the backup spec names a group leader
  void* vssObj;
  LinkedList_t* list;  // owned
  void* buffers[4];    // owned
};
