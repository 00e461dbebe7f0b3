#include "diagent/agent/disignon.h"

#include "diagent/agent/distate.h"
#include "diagent/dicu/dicusignon.h"

namespace {
// Installed at start-up, before any connection.
const bool installed = (diSetHandler(dhPingResp, dicuSendPingResp), true);
}  // namespace
