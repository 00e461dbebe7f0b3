// The callback routines behind DccTaskletStatus's two interfaces, until the
// units of the backup status messages and the restore status routine define
// them: each answers 140 (go on) and reports nothing. The unit that builds a
// routine removes it from here.
#include "common/ba/taskletstatus.h"
#include "common/unx/rcodes.h"

int DccTaskletStatus::ccBackStatusCallbackRoutine(uint16_t, TxnBlock*) { return RC_CONTINUE; }

int DccTaskletStatus::ccRestStatusCallbackRoutine(uint16_t, rCallBackData*, int, uint64_t, double,
                                                  int) {
  return RC_CONTINUE;
}
