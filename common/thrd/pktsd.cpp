// Thread-specific data clean-ups.
#include "common/thrd/pktsd.h"

// No thread-specific data is registered yet, so there is nothing to clean up.
void pkTSD_callCleanUps() {}
