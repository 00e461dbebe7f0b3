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

struct RestartEntry_t {
  uint32_t sessionNum;
  nfDate restStartTime;
};
