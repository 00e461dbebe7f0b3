// Loading the outside crypto library. Without the loader stub nothing can be
// loaded: every attempt reports the library as not loadable, so a program
// asking for AES-128 fails its start-up instead of running without it.
#include "vyr/vyrglobal.h"

#include "common/unx/trseam.h"

static const char trSrcFile[] = "vyrglobal.cpp";

int vyrGlobalInit() {
  TRACE(TR_ENCRYPT, "vyrGlobalInit(): loading VYR from '%s'\n", VYR_LIBRARY_DIR);
  TRACE(TR_ENCRYPT, "vyrGlobalInit(): cannot load VYR from '%s'\n", VYR_LIBRARY_DIR);
  TRACE(TR_ENCRYPT, "vyrGlobalInit(): exiting with rc = %d\n", RC_VYR_LOAD_FAILED);
  return RC_VYR_LOAD_FAILED;
}

void vyrGlobalCleanUp() {}

int vyrIsLoaded() { return 0; }
