// The smaller calls of the interface library: password change, application
// events into the server's activity log or the local error log, application
// lines into the library trace and the trace switch, and the session
// information. A handle is used by one thread at a time (the caller's rule).
#pragma once

#include <cstdint>

#include "api/common/rvqapi.h"

// The body of the three log calls.
int ApiLogEvent(uint32_t handle, kvrLogExIn_t* in, kvrLogExOut_t* out);
