#include "api/common/apiquery.h"

#include "api/common/apianchor.h"
#include "common/mem/rvqmem.h"

static const char trSrcFile[] = "apiquery.cpp";

uint32_t globalTocSetToken = 0;

void apiFreeQueryState(DSDATA* d) {
  queryInfo_t* q = d->query;
  if (q == nullptr) return;
  rvqFree(q, trSrcFile, __LINE__);
  d->query = nullptr;
}
