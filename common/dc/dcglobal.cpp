/*
 * Creates and frees the process-wide delta table; neither function takes a lock, so their calls
 * must not overlap each other or any use of the table.
 */
#include "common/dc/dcglobal.h"

#include "common/mem/rvqmem.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "dcglobal.cpp";

dcTable_t* dcTableP = nullptr;

int dcInitGlobalDeltaCompObj() {
  if (dcTableP) return 0;
  auto* t = static_cast<dcTable_t*>(dsCalloc(1, sizeof(dcTable_t)));
  if (!t) return RC_NO_MEMORY;
  t->mutex = pkCreateMutex();
  if (!t->mutex) {
    dsFree(t);
    return RC_NO_MEMORY;
  }
  t->userCount = 0;
  t->shared = nullptr;
  t->eyeCatcher = DC_TABLE_EYECATCHER;
  // Published last, so a non-null pointer means the mutex and fields are set; a failed start
  // leaves it null.
  dcTableP = t;
  TRACE(TR_DELTA, "dcInitGlobalDeltaCompObj: global delta table created.\n");
  return 0;
}

void dcDestroyGlobalDeltaCompObj() {
  if (!dcTableP) return;
  pkDestroyMutex(dcTableP->mutex);
  dcTableP->eyeCatcher = 0;
  dsFree(dcTableP);
  dcTableP = nullptr;
  TRACE(TR_DELTA, "dcDestroyGlobalDeltaCompObj: global delta table destroyed.\n");
}

int dcGlobalDeltaCompObjExists() { return dcTableP != nullptr; }
