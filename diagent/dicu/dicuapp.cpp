/*
 * Reads several browser requests from the session's buffer and builds answers for the browser. The
 * readers look up field offsets by name, compare them with the length of the received verb and
 * then pick out the values. The senders share one path: cuBuildStart, version 1, the fields,
 * cuBuildSend. A failure on that path returns before the send, so no partly filled answer goes
 * out. The senders keep their offsets in function-local statics, which are looked up at the first
 * call.
 */
#include "diagent/dicu/dicuapp.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicutext.h"

namespace {

constexpr unsigned kBackupDbVarOff = 21;
constexpr unsigned kDbConfigWireMax = 1028;
// 256 bytes of text and the terminator. The caller's dbConfigName must hold this many bytes, since
// the bare pointer carries no size.
constexpr unsigned kDbConfigSize = 257;

// Reads one number from the received verb. A result of 0 can mean a zero that was sent, a missing
// buffer or a verb too short, and the caller cannot tell these apart. A width other than 4 is read
// as two bytes.
unsigned fieldOrZero(Sess_o* browser, unsigned code, const char* field, unsigned width) {
  const unsigned off = cuFieldOff(code, field);
  const unsigned char* v = browser->sessGetBufferP(browser);
  // The whole field must lie inside the verb: four bytes at offset 12 need a length of at least
  // 16.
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
  // The cast loses nothing, because width 2 makes fieldOrZero read 16 bits.
  return static_cast<uint16_t>(fieldOrZero(browser, VB_diVSSQry, "type", 2));
}

uint16_t dicuGetVSSQryComponentsRequest(Sess_o* browser) {
  return static_cast<uint16_t>(fieldOrZero(browser, VB_diVSSQryComponents, "type", 2));
}

int dicuSendVSSQryComponentsResp(Sess_o* browser, const vssQuery_t* e) {
  static const unsigned oVersion = cuFieldOff(VB_diVSSQryComponentsResp, "verbVersion"),
                        oUsage = cuFieldOff(VB_diVSSQryComponentsResp, "usage"),
                        oWriter = cuFieldOff(VB_diVSSQryComponentsResp, "writerName"),
                        oComp = cuFieldOff(VB_diVSSQryComponentsResp, "componentName"),
                        oCaption = cuFieldOff(VB_diVSSQryComponentsResp, "componentCaption"),
                        oLogical = cuFieldOff(VB_diVSSQryComponentsResp, "componentLogicalPath"),
                        oFull = cuFieldOff(VB_diVSSQryComponentsResp, "componentFullPath"),
                        oIsWriter = cuFieldOff(VB_diVSSQryComponentsResp, "isWriter"),
                        oSelectable = cuFieldOff(VB_diVSSQryComponentsResp, "isSelectable"),
                        oRequest = cuFieldOff(VB_diVSSQryComponentsResp, "request"),
                        oLevel = cuFieldOff(VB_diVSSQryComponentsResp, "level"),
                        oDisplayable = cuFieldOff(VB_diVSSQryComponentsResp, "isDisplayable");
  if (e == nullptr) return RC_INVALID_PARM;
  // Each text passes through a buffer of DICU_VSS_TEXT_MAX four-byte
  // characters; a longer one is refused rather than cut, since a cut path
  // would name another component.
  std::unique_ptr<wchar_t[]> conv(new (std::nothrow) wchar_t[DICU_VSS_TEXT_MAX]);
  if (!conv) return RC_NO_MEMORY;
  // Pairs each text with its field, so that the checking loop and the writing loop below run over
  // the same six texts.
  const struct {
    unsigned off;
    const char* text;
  } texts[] = {
      {oWriter, e->writerName},   {oComp, e->componentName}, {oCaption, e->componentCaption},
      {oLogical, e->logicalPath}, {oFull, e->fullPath},      {oRequest, e->request}};
  for (const auto& t : texts) {
    if (t.text == nullptr || *t.text == '\0') continue;
    unsigned written = 0;
    // The converted text is thrown away; this pass just proves that the text converts and fits. It
    // runs before cuBuildStart, so a refused entry never begins an answer.
    if (psLocalToUcs(t.text, 0, conv.get(), DICU_VSS_TEXT_MAX * sizeof(wchar_t), &written) < 0)
      return RC_SESSION_FAILURE;
  }
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diVSSQryComponentsResp, b, RC_NO_MEMORY);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  // The cast and the mask keep the low byte: a value of 300 goes out as 44, and -1 as 255.
  cuPutU8(b, oUsage, static_cast<unsigned>(e->usage) & 0xff);
  for (const auto& t : texts)
    if ((rc = dicuPutText(b, t.off, t.text)) != RC_OK) return rc;
  cuPutU8(b, oIsWriter, static_cast<unsigned>(e->isWriter) & 0xff);
  cuPutU8(b, oSelectable, static_cast<unsigned>(e->isSelectable) & 0xff);
  cuPutU8(b, oLevel, static_cast<unsigned>(e->level) & 0xff);
  cuPutU8(b, oDisplayable, static_cast<unsigned>(e->isDisplayable) & 0xff);
  return cuBuildSend(browser, b);
}

int dicuSendQueryDTNFormatResp(Sess_o* browser, unsigned dateFormat, unsigned timeFormat,
                               unsigned numberFormat) {
  static const unsigned oVersion = cuFieldOff(VB_diQueryDTNFormatResp, "verbVersion"),
                        oDate = cuFieldOff(VB_diQueryDTNFormatResp, "dateFormat"),
                        oTime = cuFieldOff(VB_diQueryDTNFormatResp, "timeFormat"),
                        oNumber = cuFieldOff(VB_diQueryDTNFormatResp, "numberFormat");
  CuBuild b;
  // RC_NO_MEMORY is handed in as the code for a start without a buffer, in place of the default
  // used by the other short answers.
  const int rc = cuBuildStart(browser, VB_diQueryDTNFormatResp, b, RC_NO_MEMORY);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  cuPutU8(b, oDate, dateFormat & 0xff);
  cuPutU8(b, oTime, timeFormat & 0xff);
  cuPutU8(b, oNumber, numberFormat & 0xff);
  return cuBuildSend(browser, b);
}

int dicuGetBackupDbRequest(Sess_o* browser, char* dbConfigName, unsigned char* backupType,
                           unsigned char* copyType, int* bPreview) {
  static const unsigned oName = cuFieldOff(VB_diBackupDb, "dbConfigName"),
                        oBackup = cuFieldOff(VB_diBackupDb, "backupType"),
                        oCopy = cuFieldOff(VB_diBackupDb, "copyType"),
                        oPreview = cuFieldOff(VB_diBackupDb, "bPreview");
  // The outputs are cleared before the first check. The two types and the preview mark are filled
  // after the name was read, so they are 0 on every failing return.
  dbConfigName[0] = '\0';
  *backupType = *copyType = 0;
  *bPreview = 0;
  unsigned char* v = browser->sessGetBufferP(browser);
  if (v == nullptr || cuVerbLen(v) < oPreview + 1) return RC_SESSION_FAILURE;
  // The descriptor's second half, two bytes in, holds the name's length on the wire. 1,028 bytes
  // pass and 1,029 are refused; the limit on the local text is left to dicuGetText.
  if (cuGetU16(v, oName + 2) > kDbConfigWireMax) return RC_SESSION_FAILURE;
  const int rc = dicuGetText(v, kBackupDbVarOff, oName, dbConfigName, kDbConfigSize);
  if (rc != RC_OK) return rc;
  *backupType = static_cast<unsigned char>(cuGetU8(v, oBackup));
  *copyType = static_cast<unsigned char>(cuGetU8(v, oCopy));
  *bPreview = cuGetU8(v, oPreview) != 0 ? 1 : 0;
  return RC_OK;
}

int dicuSendBackupDbResp(Sess_o* browser, unsigned long long totalData) {
  static const unsigned oVersion = cuFieldOff(VB_diBackupDbResp, "verbVersion"),
                        oHi = cuFieldOff(VB_diBackupDbResp, "totalDataHi"),
                        oLo = cuFieldOff(VB_diBackupDbResp, "totalDataLo");
  CuBuild b;
  const int rc = cuBuildStart(browser, VB_diBackupDbResp, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, 1);
  // The total goes as two 32-bit halves: 5,368,709,120 bytes become 1 in totalDataHi and
  // 1,073,741,824 in totalDataLo.
  cuPutU64(b, oHi, oLo, totalData);
  return cuBuildSend(browser, b);
}
