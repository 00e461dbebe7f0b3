// The virtual server's anchor.
#include "common/vs/DccAnchorVS.h"

DccAnchorVS* GvsAnchorP = nullptr;
