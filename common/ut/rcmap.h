// The return-code map as the foundation layer reaches it: the catalogue
// message that reports a return code. The status subsystem installs its full
// map; until then a built-in map answers the codes the trace-control listener
// reports. No lock: the map is installed once, during start-up.
#pragma once

typedef unsigned short (*rcMapFunc_t)(int rc);

constexpr unsigned short RCMAP_MSG_UNKNOWN_RC = 11573;  // logged with the unmapped code
constexpr unsigned short RCMAP_MSG_UNMAPPED = 11574;    // what an unmapped code reports

// Installs the map; null restores the built-in one.
void rcMapSetSeam(rcMapFunc_t map);
// The message number reporting rc.
unsigned short rcMapMsgNum(int rc);
