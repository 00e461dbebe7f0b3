// One worker's mini statistics record.
#include "common/ba/status/ministat.h"

// Starts a worker's record at zero, with empty names and no percentage; the lock
// default-constructs.
DccMiniStat::DccMiniStat()
    : taskletID(0), objSize(0), fsName(), hlName(), llName(), statusText(), percent(0),
      drcdFlag(0), largeObject(0), objFlags(0), restPhase(0), lastCode(0) {}

DccMiniStat::~DccMiniStat() = default;
