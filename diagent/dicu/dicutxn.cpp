#include "diagent/dicu/dicutxn.h"

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = "dicutxn.cpp";

namespace {

constexpr unsigned short kVerbVersion = 1;

// The answers a confirm accepts besides cancel.
constexpr unsigned short kRespYes = 1;
constexpr unsigned short kRespLess = 3;
constexpr unsigned short kRespMore = 4;

// A transport failure (negative) ends the operation as the user would.
int transportRc(int rc) { return rc < 0 ? RC_ABORT : rc; }

}  // namespace

int dicuSendEndTxnResp(Sess_o* browser, unsigned char vote, int reason) {
  static const unsigned oVersion = cuFieldOff(VB_diEndTxn, "verbVersion");
  static const unsigned oVote = cuFieldOff(VB_diEndTxn, "vote");
  static const unsigned oReason = cuFieldOff(VB_diEndTxn, "reason");
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diEndTxn, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, kVerbVersion);
  cuPutU8(b, oVote, vote);
  cuPutU16(b, oReason, static_cast<unsigned short>(reason));
  return cuBuildSend(browser, b);
}

int dicuGetResponse(Sess_o* browser, unsigned short* answer) {
  static const unsigned oVersion = cuFieldOff(VB_diResponse, "verbVersion");
  static const unsigned oResp = cuFieldOff(VB_diResponse, "resp");
  unsigned char* verb = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(browser, &verb, &code);
  if (rc != RC_OK) return transportRc(rc);
  if (code == VB_diRemoteOpCancel) {
    *answer = DICU_RESP_CANCEL;
    return RC_OK;
  }
  if (code == VB_diResponse && cuVerbLen(verb) >= oResp + 2 &&
      cuGetU16(verb, oVersion) == kVerbVersion) {
    *answer = static_cast<unsigned short>(cuGetU16(verb, oResp));
    return RC_OK;
  }
  TRACE(TR_VERBINFO, "dicuGetResponse(): verb 0x%X is no answer\n", code);
  return RC_PROTOCOL_ERROR;
}

int dicuDoConfirmForce(Sess_o* browser) {
  static const unsigned oVersion = cuFieldOff(VB_diConfirm, "verbVersion");
  TRACE(TR_VERBDETAIL, "=========> Entering dicuDoConfirmForce()\n");
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diConfirm, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, kVerbVersion);
  rc = cuBuildSend(browser, b);
  if (rc != RC_OK) return transportRc(rc);

  unsigned short answer = 0;
  rc = dicuGetResponse(browser, &answer);
  if (rc != RC_OK) return rc;
  const char* what = "Confirm=No";
  int result = RC_ABORT;
  switch (answer) {
    case kRespYes:
      what = "Confirm=Yes";
      result = RC_OK;
      break;
    case kRespLess:
      what = "Switch to Less";
      browser->sessSetUint8(browser, DICU_ATTR_DETAIL_LEVEL, DICU_DETAIL_LESS);
      result = RC_OK;
      break;
    case kRespMore:
      what = "Switch to More";
      browser->sessSetUint8(browser, DICU_ATTR_DETAIL_LEVEL, DICU_DETAIL_MORE);
      result = RC_OK;
      break;
    case DICU_RESP_CANCEL:
      what = "Cancel process";
      result = DICU_RESP_CANCEL;
      break;
    default: break;
  }
  if (TR_VERBINFO) trNlsPrintf(trSrcFile, __LINE__, 20104, what);
  return result;
}

int dicuDoConfirm(Sess_o* browser, void* timer) {
  if (!dsHasTimerPopped(timer)) return RC_OK;
  return dicuDoConfirmForce(browser);
}
