/*
 * The single-object queries all return RC_NOT_SUPPORTED and leave their output arguments
 * unwritten; the to-date setters do nothing, and hlGetToDate returns 0 without filling in the
 * caller's nfDate.
 */
#include "common/ba/hlquery.h"

#include "common/unx/rcodes.h"

void hlSettoDate(const nfDate*) {}
void hlResettoDate(const nfDate*) {}
int hlGetToDate(nfDate*) { return 0; }
int hlQryOneObj(Sess_o*, uint8_t, fileSpec_t*, uint8_t, const char*, const char*, uint8_t, Attrib*,
                ServerAttrib*, const char*, groupTable_t*, dsBackType_t) {
  return RC_NOT_SUPPORTED;
}
int hlQryOneBackObj(Sess_o*, fileSpec_t*, uint8_t, const char*, const char*, uint8_t, Attrib*,
                    ServerAttrib*) {
  return RC_NOT_SUPPORTED;
}
int hlQryOneGroupObj(Sess_o*, fileSpec_t*, const char*, const char*, uint64_t, Attrib*,
                     ServerAttrib*) {
  return RC_NOT_SUPPORTED;
}
