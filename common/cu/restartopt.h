// The restore engine's restart records as the verb layer sees them: the
// options of a no-query restore (read by the restore builders, filled by the
// restore-query reader) and one restartable restore to cancel. Plain data.
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct RestartOpts_t {
  nfDate restStartTime;  // when the restartable restore began
  nfDate pitDate;        // point-in-time date; minus infinite when none
  uint8_t objType;
  uint8_t mountWait;  // 2: the server may wait for volume mounts
  uint8_t includeTopDir;
  uint8_t confirmsRequested;
  uint8_t requestMigrInfo;
  uint8_t aclInfoRequested;
  uint32_t maxTxnByteLimit;
  uint32_t minFileSize;
  uint32_t sessionNum;  // the session number of a restartable restore
};

// Name fields of a listed restartable restore, each with its terminating zero.
constexpr unsigned RESTART_NODE_SIZE = 65;
constexpr unsigned RESTART_SRC_SIZE = 2048;
constexpr unsigned RESTART_DEST_SIZE = 2048;
constexpr unsigned RESTART_SUBPATH_SIZE = 1024;

// The first two fields identify a restartable restore to the server; the rest
// is what the restart list read back from the server's list.
struct RestartEntry_t {
  uint32_t sessionNum;
  nfDate restStartTime;
  char node[RESTART_NODE_SIZE];
  char owner[RESTART_NODE_SIZE];
  nfDate pitRestDate;  // minus infinite: no point in time
  uint8_t objType;
  uint8_t mountWait;
  uint8_t includeTopDir;
  uint8_t confirmsRequested;
  uint8_t requestMigrInfo;
  uint8_t aclInfoRequested;
  uint32_t maxTxnByteLimit;
  uint32_t minFileSize;
  // From the options block the request wrote.
  uint8_t preservePath;
  uint8_t replaceFile;
  uint8_t procSubDirs;  // 1 yes
  uint8_t restoreIfNewer;  // 1 yes
  char srcName[RESTART_SRC_SIZE];
  char destName[RESTART_DEST_SIZE];       // empty: restore to the source location
  char dcSubPath[RESTART_SUBPATH_SIZE];   // empty: none
};
