// The restore callback routine behind DccTaskletStatus's restore interface,
// until the unit of the restore status routine defines it: it answers 140
// (go on) and reports nothing. That unit removes it from here.
#include "common/ba/taskletstatus.h"
#include "common/unx/rcodes.h"

int DccTaskletStatus::ccRestStatusCallbackRoutine(uint16_t, rCallBackData*, int, uint64_t, double,
                                                  int) {
  return RC_CONTINUE;
}
