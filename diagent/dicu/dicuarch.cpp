/*
 * Decodes the two archive queries into request structures and encodes the answers to them. Both
 * readers check that the verb reaches its variable area, clear the structure, convert the texts
 * through a table and then copy the numbers and dates. Both senders fill a CuBuild field by field,
 * remember the first text failure and check it once, just before the send. The offsets are
 * function-local statics, looked up by name at the first call.
 */
#include "diagent/dicu/dicuarch.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicufield.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicuarch.cpp";

namespace {

// Copies the date's bytes as they stand, so nfDate must have the same layout in memory as in the
// verb. memcpy is used because the offset need not be aligned. The length is not checked here; the
// readers do that first.
nfDate dateAt(const unsigned char* verb, unsigned off) {
  nfDate d;
  memcpy(&d, verb + off, sizeof d);
  return d;
}

}  // namespace

// Fills q from the received diArchQry. The texts come first, so a name that is refused returns
// before a number or date is stored. The caller must look at the result before using q.
int dicuGetArchQryRequest(Sess_o* browser, dicuArchQryReq_t* q) {
  auto off = [](const char* name) { return cuFieldOff(VB_diArchQry, name); };
  static const unsigned oConfirms = off("confirms"), oNode = off("node"), oFsID = off("fsID"),
                        oObjType = off("objType"), oHl = off("hl"), oLl = off("ll"),
                        oCg = off("copyGroup"), oMc = off("mgmtClass"), oOwner = off("owner"),
                        oOrdering = off("ordering"), oInsLo = off("insDateLowerBound"),
                        oInsHi = off("insDateUpperBound"), oExpLo = off("expDateLowerBound"),
                        oExpHi = off("expDateUpperBound"), oDescr = off("descr"),
                        oCodePage = off("codePage"), oCase = off("bIsFSCaseSensitive"),
                        oHfs = off("bIsMacHfsFS");
  static const unsigned varOff = cuVarOff(VB_diArchQry);
  unsigned char* v = browser->sessGetBufferP(browser);
  // A verb that reaches the variable area holds the whole fixed part, so the number and date reads
  // below need no length check of their own.
  if (v == nullptr || cuVerbLen(v) < varOff) return RC_SESSION_FAILURE;
  // Runs after the length check: a missing or short verb leaves q untouched, while a refused text
  // leaves its numbers at zero.
  memset(q, 0, sizeof *q);
  // Each row names a text's descriptor, its target and the target's size. The sizes come from
  // sizeof, so the members must stay arrays; with a pointer member the size would be that of the
  // pointer.
  const dicuTextField texts[] = {{oNode, q->node, sizeof q->node},
                                 {oHl, q->hl, sizeof q->hl},
                                 {oLl, q->ll, sizeof q->ll},
                                 {oOwner, q->owner, sizeof q->owner},
                                 {oDescr, q->descr, sizeof q->descr}};
  const int rc =
      dicuGetTexts(v, varOff, texts, sizeof texts / sizeof texts[0], "dicuGetArchQryRequest");
  if (rc != RC_OK) return rc;
  q->confirms = static_cast<uint16_t>(cuGetU16(v, oConfirms));
  q->fsID = cuGetU32(v, oFsID);
  q->objType = static_cast<uint8_t>(cuGetU8(v, oObjType));
  q->copyGroup = cuGetU32(v, oCg);
  q->mgmtClass = cuGetU32(v, oMc);
  q->ordering = static_cast<uint8_t>(cuGetU8(v, oOrdering));
  q->insLower = dateAt(v, oInsLo);
  q->insUpper = dateAt(v, oInsHi);
  q->expLower = dateAt(v, oExpLo);
  q->expUpper = dateAt(v, oExpHi);
  q->codePage = static_cast<uint16_t>(cuGetU16(v, oCodePage));
  q->bIsFSCaseSensitive = static_cast<uint8_t>(cuGetU8(v, oCase));
  q->bIsMacHfsFS = static_cast<uint8_t>(cuGetU8(v, oHfs));
  TRACE(TR_VERBINFO, "dicuGetArchQryRequest(): node '%s' hl '%s' ll '%s' descr '%s'\n", q->node,
        q->hl, q->ll, q->descr);
  return RC_OK;
}

// Takes the same steps as dicuGetArchQryRequest with the fields of the description query: the
// length check, the clearing, the texts, then the numbers and dates.
int dicuGetArchDescQryRequest(Sess_o* browser, dicuArchDescQryReq_t* q) {
  auto off = [](const char* name) { return cuFieldOff(VB_diArchDescQry, name); };
  static const unsigned oConfirms = off("confirms"), oNode = off("node"), oDescr = off("descr"),
                        oOwner = off("owner"), oInsLo = off("insDateLowerBound"),
                        oInsHi = off("insDateUpperBound"), oCodePage = off("codePage");
  static const unsigned varOff = cuVarOff(VB_diArchDescQry);
  unsigned char* v = browser->sessGetBufferP(browser);
  if (v == nullptr || cuVerbLen(v) < varOff) return RC_SESSION_FAILURE;
  memset(q, 0, sizeof *q);
  // The descriptors belong to diArchDescQry and must be resolved against this verb's varOff, not
  // that of diArchQry.
  const dicuTextField texts[] = {{oNode, q->node, sizeof q->node},
                                 {oDescr, q->descr, sizeof q->descr},
                                 {oOwner, q->owner, sizeof q->owner}};
  const int rc =
      dicuGetTexts(v, varOff, texts, sizeof texts / sizeof texts[0], "dicuGetArchDescQryRequest");
  if (rc != RC_OK) return rc;
  q->confirms = static_cast<uint16_t>(cuGetU16(v, oConfirms));
  q->insLower = dateAt(v, oInsLo);
  q->insUpper = dateAt(v, oInsHi);
  q->codePage = static_cast<uint16_t>(cuGetU16(v, oCodePage));
  return RC_OK;
}

// Sends one answer for one object version. The result is the start's failure, else the first text
// failure, else that of the send; in the first two cases nothing is sent.
int dicuSendArchQryResp(Sess_o* browser, const dicuArchQryResp_t& r) {
  auto off = [](const char* name) { return cuFieldOff(VB_diArchQryResp, name); };
  static const unsigned oVersion = off("verbVersion"), oFsID = off("fsID"), oType = off("type"),
                        oHl = off("hl"), oLl = off("ll"), oCg = off("copyGroup"),
                        oMc = off("mgmtClass"), oOwner = off("owner"), oVersHi = off("versIdHi"),
                        oVersLo = off("versIdLo"), oOrder1 = off("restoreOrder1"),
                        oIns = off("insDate"), oExp = off("expDate"), oDescr = off("descr"),
                        oObjInfo = off("objInfo"), oSizeHi = off("fileSizeHi"),
                        oSizeLo = off("fileSizeLo"), oInex = off("inexstat"),
                        oCreate = off("createDate"), oAccess = off("lastAccessDate"),
                        oModified = off("lastModifiedDate"), oRet = off("retentionInitiated"),
                        oHeld = off("objHeld");
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diArchQryResp, b);
  if (rc != RC_OK) return rc;
  int textRc = RC_OK;
  // Writes a text and keeps the first failure. If hl fails and descr then succeeds, textRc still
  // holds the code from hl, and the remaining fields are written although the answer will not be
  // sent.
  auto text = [&](unsigned desc, const char* s) {
    const int t = dicuPutUcs(b, desc, s, CU_VAR_AREA_MAX);
    if (textRc == RC_OK) textRc = t;
  };
  cuPutU16(b, oVersion, 1);
  cuPutU32(b, oFsID, r.fsID);
  cuPutU16(b, oType, r.type);
  text(oHl, r.hl);
  text(oLl, r.ll);
  cuPutU32(b, oCg, r.copyGroup);
  cuPutU32(b, oMc, r.mgmtClass);
  // The owner is not part of dicuArchQryResp_t, so its field goes out empty.
  text(oOwner, nullptr);
  cuPutU64(b, oVersHi, oVersLo, r.objId);
  const uint32_t words[] = {r.restoreOrder.top, r.restoreOrder.hi, r.restoreOrder.mid,
                            r.restoreOrder.lo, r.restoreOrder.bottom};
  // Just the first of the five words has its offset looked up; the others are taken to follow at
  // +4, +8, +12 and +16. The array's order, from top to bottom, is therefore the order on the
  // wire.
  for (unsigned i = 0; i < 5; ++i) cuPutU32(b, oOrder1 + 4 * i, words[i]);
  cuPutDate(b, oIns, r.insDate);
  cuPutDate(b, oExp, r.expDate);
  text(oDescr, r.descr);
  // Takes an explicit length because objInfo is raw bytes: a zero byte inside it does not end it,
  // and no character conversion may touch it.
  cuPutBin(b, oObjInfo, r.objInfo, r.objInfoLen);
  cuPutU64(b, oSizeHi, oSizeLo, r.size);
  cuPutU8(b, oInex, r.inexstat);
  cuPutDate(b, oCreate, r.createDate);
  cuPutDate(b, oAccess, r.lastAccessDate);
  cuPutDate(b, oModified, r.lastModifiedDate);
  cuPutU8(b, oRet, r.retentionInitiated);
  cuPutU8(b, oHeld, r.objHeld);
  // Must stay ahead of the send, since the text failures collected above are reported nowhere
  // else.
  if (textRc != RC_OK) return textRc;
  return cuBuildSend(browser, b);
}

// Sends one description with its file space, owner and date. Unlike the object answer, it passes
// on the owner the caller gives. Text failures are collected in the same way and stop the send.
int dicuSendArchDescQryResp(Sess_o* browser, uint32_t fsID, const char* descr, const char* fsName,
                            const nfDate& insDate, uint8_t descrVer, uint16_t codePage,
                            const char* owner) {
  auto off = [](const char* name) { return cuFieldOff(VB_diArchDescQryResp, name); };
  static const unsigned oVersion = off("verbVersion"), oDescr = off("descr"),
                        oFsName = off("fsName"), oFsID = off("fsID"), oOwner = off("owner"),
                        oIns = off("insDate"), oVer = off("descrVer"), oCodePage = off("codePage");
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diArchDescQryResp, b);
  if (rc != RC_OK) return rc;
  int textRc = RC_OK;
  // The later texts are still written after a failure, but their results cannot replace the first
  // code.
  auto text = [&](unsigned desc, const char* s) {
    const int t = dicuPutUcs(b, desc, s, CU_VAR_AREA_MAX);
    if (textRc == RC_OK) textRc = t;
  };
  cuPutU16(b, oVersion, 1);
  text(oDescr, descr);
  text(oFsName, fsName);
  cuPutU32(b, oFsID, fsID);
  text(oOwner, owner);
  cuPutDate(b, oIns, insDate);
  cuPutU8(b, oVer, descrVer);
  cuPutU16(b, oCodePage, codePage);
  if (textRc != RC_OK) return textRc;
  return cuBuildSend(browser, b);
}
