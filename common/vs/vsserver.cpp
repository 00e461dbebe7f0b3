// No virtual server is ever started in this build, so none runs and there is
// nothing to stop.
#include "common/vs/vsserver.h"

int DccVirtualServer::ccCheckUsedVirtualServer() { return 0; }

void DccVirtualServer::ccCheckStopVirtualServer() {}
