// The three-way indicator of the backup walk and the status figures: which of
// two sides to advance, or a worker's state of adding to or examining from the
// disk cache. A value, no lock.
#pragma once

enum dsTriState_t { dsTriFirst = 0, dsTriBoth = 1, dsTriSecond = 2 };
