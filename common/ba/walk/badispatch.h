// Request dispatch: baRequestHandler takes one backup specification from the
// producer thread's queue loop, keeps the session alive, has the request
// prepared and hands it to baProcessRequest, which tells the transaction
// layer about the request and runs the driver of its backup type. Runs on the
// producer thread; every use of the session is bracketed by its lock.
#pragma once

#include "common/ba/walk/baobject.h"

// The kind of fsIncrDateUpdate that opens a whole-file-space incremental.
constexpr uint32_t BA_INCR_START_KIND = 8;
// Reopen attempts before a request, on a session that does not answer.
constexpr int BA_REOPEN_ATTEMPTS = 4;

typedef int (*baDriverFn_t)(backupPrivObject_t* bo, backupSpec* spec);

// What the dispatch calls outside itself: the real ones by default, fakes in
// tests. Drivers that are not built on this platform answer RC_NOT_SUPPORTED.
struct baDispatchOps {
  int (*sessLock)(Sess_o* sess, sessLockType_t type);
  // 0 when the session is signed on and answers.
  int (*checkSession)(Sess_o* sess);
  int (*ping)(Sess_o* sess);
  int (*reopen)(backupPrivObject_t* bo);
  int (*prepare)(backupPrivObject_t* bo, backupSpec* spec);
  // Sets spec->journaled and spec->journalState from the journal daemon.
  void (*chooseJournal)(backupPrivObject_t* bo, backupSpec* spec);
  // Hands the transaction layer the request's function-spec information.
  int (*createFuncSpec)(backupPrivObject_t* bo, backupSpec* spec);
  int (*incrDateUpdate)(Sess_o* sess, uint32_t fsId, char* fsName, uint32_t kind);
  void (*setCompress)(backupPrivObject_t* bo, backupSpec* spec);
  // 0, or the snapshot's failure; this platform takes no snapshot.
  int (*startSnapshot)(backupPrivObject_t* bo, backupSpec* spec);
  int (*handleRemote)(backupPrivObject_t* bo, backupSpec* spec);
  // Lowers or reads the controller's counts (bacChangeReturnNum).
  int (*changeReturnNum)(backupSpec* spec, int kind, int change, char* fsName);
  void (*setFsUpdateTimes)(backupPrivObject_t* bo, int update);
  void (*dumpFsStats)(backupPrivObject_t* bo, backupSpec* spec, int written);
  int (*setProdFinished)(backupPrivObject_t* bo, int processed);
  baDriverFn_t drivers[BA_DRV_OBJ_ENUM + 1];  // by baDriver_t; null runs nothing
};
// Null puts the real ones back. The table must outlive every dispatch.
void baSetDispatchOps(const baDispatchOps* ops);
const baDispatchOps* baDefaultDispatchOps();

// 0 (also for a request already reported, 140) or the driver's code.
int baRequestHandler(backupPrivObject_t* bo, backupSpec* spec);
int baProcessRequest(backupPrivObject_t* bo, backupSpec* spec);
// After a request that succeeded: the longest path and, after a complete
// incremental of the whole file space, the object counts go into the
// file-space statistics; the server learns them when it keeps them, and
// the statistics file is written (by the superuser only). Always 0.
int DumpFSStats(backupPrivObject_t* bo, backupSpec* spec);
