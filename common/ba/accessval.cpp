/*
 * Gives fixed answers: access validation and image queries fail, while the archive owner query
 * succeeds with an empty name.
 */
#include "common/ba/accessval.h"

#include "common/unx/rcodes.h"

int buValidateAccess(Sess_o*, char, fileSpec_t**, corrSTable_t*, const char*) {
  return BA_ACCESS_QUERY_FAILED;
}
int DoImageQuery(imageObject_t*) { return RC_NOT_SUPPORTED; }
int baDetermineArchiveOwner(Sess_o*, char* ownerOut) {
  if (ownerOut) ownerOut[0] = '\0';
  return 0;
}
