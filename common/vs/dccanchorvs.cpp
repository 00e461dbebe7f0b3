// The virtual server's anchor.
#include "common/vs/dccanchorvs.h"

DccAnchorVS* GvsAnchorP = nullptr;
