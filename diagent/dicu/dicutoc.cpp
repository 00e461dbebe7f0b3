#include "diagent/dicu/dicutoc.h"

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "dicutoc.cpp";

namespace {

// The browser puts the ids one byte before the catalogue's variable area.
constexpr unsigned kIdsAt = 56;
constexpr unsigned kIdLen = 8;

}  // namespace

int dicuGetLoadTocRequest(Sess_o* browser, dicuLoadTocReq_t* q) {
  static const unsigned oAction = cuFieldOff(VB_diLoadToc, "action"),
                        oIds = cuFieldOff(VB_diLoadToc, "idList"),
                        oToken = cuFieldOff(VB_diLoadToc, "tocSetToken"),
                        oMerge = cuFieldOff(VB_diLoadToc, "mergeActive");
  q->action = 0;
  q->ids.clear();
  q->tocSetToken = 0;
  q->mergeActive = 0;
  const unsigned char* v = browser->sessGetBufferP(browser);
  if (v == nullptr || cuVerbLen(v) < oMerge + 1) return RC_SESSION_FAILURE;
  q->action = static_cast<uint8_t>(cuGetU8(v, oAction));
  q->tocSetToken = cuGetU32(v, oToken);
  q->mergeActive = cuGetU8(v, oMerge) != 0 ? 1 : 0;
  const unsigned len = cuGetU16(v, oIds + 2);
  const unsigned total = cuVerbLen(v);
  if (len >= kIdLen) {
    for (unsigned at = 0; at + kIdLen <= len && kIdsAt + at + kIdLen <= total; at += kIdLen)
      q->ids.push_back(static_cast<uint64_t>(cuGetU32(v, kIdsAt + at)) << 32 |
                       cuGetU32(v, kIdsAt + at + 4));
    if (q->ids.size() * kIdLen != len)
      TRACE(TR_VERBINFO, "dicuGetLoadTocRequest(): an id list of %u bytes; %zu whole ids taken\n",
            len, q->ids.size());
  }
  return RC_OK;
}

int dicuSendLoadTocResp(Sess_o* browser, uint32_t tocSetToken, uint8_t status,
                        uint16_t abortReasonCode, uint8_t percentComplete,
                        uint16_t statusQryDelay) {
  auto off = [](const char* name) { return cuFieldOff(VB_diLoadTocResp, name); };
  static const unsigned oVersion = off("verbVersion"), oToken = off("tocSetToken"),
                        oStatus = off("status"), oReason = off("abortReasonCode"),
                        oPercent = off("percentComplete"), oDelay = off("statusQryDelay");
  CuBuild b;
  const int rc = cuBuildStart(browser, VB_diLoadTocResp, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  cuPutU32(b, oToken, tocSetToken);
  cuPutU8(b, oStatus, status);
  cuPutU16(b, oReason, abortReasonCode);
  cuPutU8(b, oPercent, percentComplete);
  cuPutU16(b, oDelay, statusQryDelay);
  return cuBuildSend(browser, b);
}
