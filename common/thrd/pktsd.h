// Thread-specific data: the clean-ups a thread runs when it ends through
// psThreadExit.
#pragma once

// Runs the calling thread's thread-specific clean-ups.
void pkTSD_callCleanUps();
