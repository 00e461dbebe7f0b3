#include "common/ba/selwalk.h"

#include "common/unx/rcodes.h"

int PrivSelBack(backupPrivObject_t*, backupSpec*) { return RC_NOT_SUPPORTED; }
int PrivFullBack(backupPrivObject_t*, backupSpec*) { return RC_NOT_SUPPORTED; }
int ProcRoot(backupPrivObject_t*, backupSpec*, fileSpec_t*, nfDate*, dsBackType_t, char*) {
  return RC_NOT_SUPPORTED;
}
int ProcBase(backupPrivObject_t*, backupSpec*, nfDate*, dsTriState_t*) { return RC_NOT_SUPPORTED; }
int ProcNDSSchema(backupPrivObject_t*, fileSpec_t*, nfDate*, dsBackType_t, char*) { return 0; }
