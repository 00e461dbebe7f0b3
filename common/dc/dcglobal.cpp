// The global delta table holds no delta objects until the delta object is
// built: the start-up and shut-down steps only mark its life.
#include "common/dc/dcglobal.h"

#include "common/unx/trseam.h"

static const char trSrcFile[] = "dcglobal.cpp";

namespace {
int tableExists = 0;
}  // namespace

int dcInitGlobalDeltaCompObj() {
  if (!tableExists) TRACE(TR_DELTA, "dcInitGlobalDeltaCompObj: global delta table created.\n");
  tableExists = 1;
  return 0;
}

void dcDestroyGlobalDeltaCompObj() {
  if (tableExists) TRACE(TR_DELTA, "dcDestroyGlobalDeltaCompObj: global delta table destroyed.\n");
  tableExists = 0;
}

int dcGlobalDeltaCompObjExists() { return tableExists; }
