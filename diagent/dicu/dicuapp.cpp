#include "diagent/dicu/dicuapp.h"

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicutext.h"

namespace {

unsigned fieldOrZero(Sess_o* browser, unsigned code, const char* field, unsigned width) {
  const unsigned off = cuFieldOff(code, field);
  const unsigned char* v = browser->sessGetBufferP(browser);
  if (v == nullptr || cuVerbLen(v) < off + width) return 0;
  return width == 4 ? cuGetU32(v, off) : cuGetU16(v, off);
}

}  // namespace

uint32_t dicuGetZelQryRequest(Sess_o* browser) {
  return fieldOrZero(browser, VB_diZelQry, "zelType", 4);
}

int dicuSendZelQryResp(Sess_o* browser, const char* name, uint32_t zelType) {
  static const unsigned oVersion = cuFieldOff(VB_diZelQryResp, "verbVersion"),
                        oName = cuFieldOff(VB_diZelQryResp, "name"),
                        oType = cuFieldOff(VB_diZelQryResp, "zelType");
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diZelQryResp, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  rc = dicuPutText(b, oName, name);
  if (rc != RC_OK) return rc;
  cuPutU32(b, oType, zelType);
  return cuBuildSend(browser, b);
}

uint16_t dicuGetVSSQryRequest(Sess_o* browser) {
  return static_cast<uint16_t>(fieldOrZero(browser, VB_diVSSQry, "type", 2));
}

uint16_t dicuGetVSSQryComponentsRequest(Sess_o* browser) {
  return static_cast<uint16_t>(fieldOrZero(browser, VB_diVSSQryComponents, "type", 2));
}

int dicuSendQueryDTNFormatResp(Sess_o* browser, unsigned dateFormat, unsigned timeFormat,
                               unsigned numberFormat) {
  static const unsigned oVersion = cuFieldOff(VB_diQueryDTNFormatResp, "verbVersion"),
                        oDate = cuFieldOff(VB_diQueryDTNFormatResp, "dateFormat"),
                        oTime = cuFieldOff(VB_diQueryDTNFormatResp, "timeFormat"),
                        oNumber = cuFieldOff(VB_diQueryDTNFormatResp, "numberFormat");
  CuBuild b;
  const int rc = cuBuildStart(browser, VB_diQueryDTNFormatResp, b, RC_NO_MEMORY);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  cuPutU8(b, oDate, dateFormat & 0xff);
  cuPutU8(b, oTime, timeFormat & 0xff);
  cuPutU8(b, oNumber, numberFormat & 0xff);
  return cuBuildSend(browser, b);
}
