/*
 * Stubs that read none of their arguments: baPrepareRequest and SetNameLimits answer
 * RC_NOT_SUPPORTED, while the others return 0 or a null pointer and change nothing.
 */
#include "common/ba/baprep.h"

#include "common/unx/rcodes.h"

int baPrepareRequest(Sess_o*, backupSpec*, fifoObject*, baStatusCallback_t, void*) {
  return RC_NOT_SUPPORTED;
}
int baHandleFsRename(Sess_o*, backupSpec*, baStatusCallback_t, void*) { return 0; }
int SetNameLimits(Sess_o*, backupSpec*) { return RC_NOT_SUPPORTED; }
int BindGroupPolicy(backupSpec*, Sess_o*) { return 0; }
DccIEOptValFs* BaHandleFileSpaceInclExcl(clientOptions*, fileSpec_t*) { return nullptr; }
size_t baIncludeFsKey(fileSpec_t*, char*, size_t) { return 0; }
