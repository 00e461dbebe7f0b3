// The return-code map seam and its built-in map.
#include "common/ut/rcmap.h"

#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rcmap.cpp";

namespace {

struct RcMsg {
  int rc;
  unsigned short msgNum;
};

const RcMsg kBuiltIn[] = {
    {RC_NO_MEMORY, 1030},   {RC_PROTOCOL_ERROR, 1234},    {RC_TEXT_OVERFLOW, 14014},
    {RC_OPT_INVALID, 1038}, {RC_TRACE_OPEN_FAILED, 1986},
};

unsigned short builtInMap(int rc) {
  for (const RcMsg& m : kBuiltIn)
    if (m.rc == rc) return m.msgNum;
  trNlsLogPrintf(trSrcFile, __LINE__, TR_UTIL, RCMAP_MSG_UNKNOWN_RC, rc);
  return RCMAP_MSG_UNMAPPED;
}

rcMapFunc_t installed = nullptr;

}  // namespace

void rcMapSetSeam(rcMapFunc_t map) { installed = map; }

unsigned short rcMapMsgNum(int rc) { return installed ? installed(rc) : builtInMap(rc); }
