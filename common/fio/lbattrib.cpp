/*
 * Converts the record field by field between memory and its big-endian form, so the result does
 * not depend on the host's byte order. The two functions mirror each other over the same offsets:
 * a field changed in one must change in the other.
 */
#include "common/fio/lbattrib.h"

#include <cstring>

#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "lbattrib.cpp";

int lbDepAttibToNet(unsigned char* net, localBkupDepAttrib_t* dep) {
  if (!net || !dep) return RC_INVALID_PARM;
  net[LB_OFF_VERSION] = dep->version;
  memcpy(net + LB_OFF_CARRIED, dep->carried, sizeof dep->carried);
  SetEight(net + LB_OFF_U64, dep->size);
  net[LB_OFF_U8A] = dep->attribByte;
  net[LB_OFF_U8B] = dep->location;
  SetTwo(net + LB_OFF_U16, dep->stateFlags);
  SetFour(net + LB_OFF_U32, dep->backupType);
  return LB_DEPATTR_LEN;
}

int lbNetToDepAttib(localBkupDepAttrib_t* dep, unsigned char* net, unsigned char version) {
  if (!dep || !net) return RC_INVALID_PARM;
  // The value tested is the caller's argument; the version byte inside net is copied below as it
  // stands.
  if (version != LB_DEPATTR_VERSION) {
    TRACE(TR_FIOATTRIBS, "lbNetToDepAttrib(): unknown version %d\n", version);
    return RC_INVALID_PARM;
  }
  dep->version = net[LB_OFF_VERSION];
  memcpy(dep->carried, net + LB_OFF_CARRIED, sizeof dep->carried);
  dep->size = GetEight(net + LB_OFF_U64);
  dep->attribByte = net[LB_OFF_U8A];
  dep->location = net[LB_OFF_U8B];
  dep->stateFlags = GetTwo(net + LB_OFF_U16);
  dep->backupType = GetFour(net + LB_OFF_U32);
  return 0;
}
