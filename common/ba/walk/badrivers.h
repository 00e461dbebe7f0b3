// The file-level drivers of a backup request: the incremental (whole file
// space, pattern, file list), the incremental by date, selective backup and
// archive (pattern or file list), the full backup of a system object and the
// two object-enumeration drivers. Called by the request dispatch on the
// producer thread; each takes the producer's session around its checks and
// releases it before the walk.
#pragma once

#include <cstdint>

#include "common/ba/walk/baobject.h"
#include "common/ba/status/tristate.h"
#include "common/ut/nfdate.h"

struct fileSpec_t;

// Results besides the shared ones.
constexpr int RC_BA_FS_GONE = 210;        // the file space went away during the walk
constexpr int RC_BA_WALK_STOPPED = 281;   // the walk was stopped; the stream is abandoned
constexpr int RC_BA_GROUP_FS_KIND = 237;  // a group entry on a file system a group cannot hold
constexpr int RC_BA_DESC_WILDCARD = 924;  // an archive description holds a wildcard

// Transaction types of the producer's streams.
constexpr uint8_t BA_TXNTYPE_INCR = 1;
constexpr uint8_t BA_TXNTYPE_SELECTIVE = 2;
constexpr uint8_t BA_TXNTYPE_ARCHIVE = 3;

// Longest line of a file list.
constexpr unsigned BA_FILELIST_LINE = 1536;

// 0, RC_BA_REPORTED (the request was reported as failed or skipped) or a code.
int baIncremental(backupPrivObject_t* bo, backupSpec* spec);
// since: null for an incremental, the file space's last backup date by date.
int baFileListIncremental(backupPrivObject_t* bo, backupSpec* spec, nfDate* since);
int baPartIncremental(backupPrivObject_t* bo, backupSpec* spec, nfDate* since);
int baSelective(backupPrivObject_t* bo, backupSpec* spec);
int baFileListSelective(backupPrivObject_t* bo, backupSpec* spec);
// No system objects here: RC_NOT_SUPPORTED from the walk.
int baFull(backupPrivObject_t* bo, backupSpec* spec);
// No pattern expansion of objects here: RC_NOT_SUPPORTED.
int baPSObjEnum(backupPrivObject_t* bo, backupSpec* spec);
int BaObjEnum(backupPrivObject_t* bo, backupSpec* spec);
// 0 when the request's path is not under an EXCLUDE.DIR directory; else the
// request is processed, reported with 185 and RC_BA_REPORTED is returned.
// Does not touch the session.
int BaCheckExcludedDirs(backupPrivObject_t* bo, backupSpec* spec);
// Space management is not built here: always 0.
int isHsmManagedFile(fileSpec_t* fs);

// What the drivers ask of the producer, the file layer and the walks. The
// defaults call the real ones; a test installs its own table.
struct baDriverCalls_t {
  int (*sessTake)(backupPrivObject_t* bo);  // 0 when taken
  void (*sessRelease)(backupPrivObject_t* bo);
  // Non-zero when path is an EXCLUDE.DIR directory for spec.
  int (*dirExcluded)(backupPrivObject_t* bo, backupSpec* spec, char* path);
  int (*fsAvailable)(backupSpec* spec);  // 0 when it can be walked
  int (*canAccess)(fileSpec_t* fs);      // 0 when the object can be read
  // Opens a stream of txnType; withGroup uses the request's group settings.
  int (*txnOpen)(backupPrivObject_t* bo, backupSpec* spec, uint8_t txnType, int withGroup);
  int (*txnEnd)(backupPrivObject_t* bo);
  void (*txnAbort)(backupPrivObject_t* bo);
  void (*setFuncSpecRC)(backupPrivObject_t* bo, int rc);
  int (*prepare)(backupPrivObject_t* bo, backupSpec* spec);  // a file-list entry
  int (*bindGroupPolicy)(backupPrivObject_t* bo, backupSpec* spec);
  int (*incrWalk)(backupPrivObject_t* bo, backupSpec* spec, nfDate* since);
  int (*selWalk)(backupPrivObject_t* bo, backupSpec* spec);
  int (*fullWalk)(backupPrivObject_t* bo, backupSpec* spec);
  int (*psObjEnumWalk)(backupPrivObject_t* bo, backupSpec* spec);
  int (*objEnumWalk)(backupPrivObject_t* bo, backupSpec* spec);
  int (*procRoot)(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* fs, nfDate* date,
                  dsBackType_t backType, char* description);
  int (*procBase)(backupPrivObject_t* bo, backupSpec* spec, nfDate* date, dsTriState_t* state);
};
// Null puts the defaults back. The table must outlive every driver run.
void baSetDriverCalls(const baDriverCalls_t* calls);
const baDriverCalls_t* baDefaultDriverCalls();
