// The test flag records, every one off until the options processing sets it.
#include "common/unx/testflagrec.h"

#define TEST_FLAG(name, var) TestFlag var = {0, 0, nullptr};
#include "common/unx/testflags.def"
#undef TEST_FLAG
