#include "diagent/dicu/dicuobjset.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/fio/fioattrib.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicufield.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicuobjset.cpp";

namespace {

// Character limits of the answers' texts.
constexpr unsigned kDescrChars = 255;
constexpr unsigned kFsNameChars = 1024;
constexpr unsigned kSetNameChars = 54;
constexpr unsigned kCommandChars = 1500;
constexpr unsigned kLangAttrChars = 256;
constexpr unsigned kOwnerChars = 64;
constexpr unsigned kServerNameChars = 64;
constexpr unsigned kUcsBytes = 2;  // one UCS-2 character

nfDate dateAt(const unsigned char* verb, unsigned off) {
  nfDate d;
  memcpy(&d, verb + off, sizeof d);
  return d;
}

// Whether the agent may read the backup-set file the browser names.
int testLocation(char* path) {
  int rc = RC_OK;
  fioFileExists(path, &rc);
  if (rc == RC_OK) return RC_OK;
  TRACE(TR_VERBINFO, "dicuGetObjSetDescQryRequest(): '%s' cannot be read (%d)\n", path, rc);
  return rc == RC_ACCESS_DENIED ? DICU_OBJSET_FILE_DENIED : RC_NOT_FOUND;
}

}  // namespace

int dicuGetObjSetDescQryRequest(Sess_o* browser, dicuObjSetDescQryReq_t* q) {
  auto off = [](const char* name) { return cuFieldOff(VB_diObjSetDescQry, name); };
  static const unsigned oConfirms = off("confirms"), oNode = off("node"), oDescr = off("descr"),
                        oLocation = off("objsetLocation"), oNodeType = off("nodeType"),
                        oDevice = off("deviceType"), oQueryType = off("queryType"),
                        oOwner = off("owner"), oInsLo = off("insDateLowerBound"),
                        oInsHi = off("insDateUpperBound");
  static const unsigned varOff = cuVarOff(VB_diObjSetDescQry);
  unsigned char* v = browser->sessGetBufferP(browser);
  if (v == nullptr || cuVerbLen(v) < varOff) return RC_SESSION_FAILURE;
  memset(q, 0, sizeof *q);
  const dicuTextField texts[] = {{oNode, q->node, sizeof q->node},
                                 {oDescr, q->descr, sizeof q->descr},
                                 {oLocation, q->objsetLocation, sizeof q->objsetLocation},
                                 {oOwner, q->owner, sizeof q->owner}};
  const int rc =
      dicuGetTexts(v, varOff, texts, sizeof texts / sizeof texts[0], "dicuGetObjSetDescQryRequest");
  if (rc != RC_OK) return rc;
  q->confirms = static_cast<uint16_t>(cuGetU16(v, oConfirms));
  q->nodeType = static_cast<uint16_t>(cuGetU16(v, oNodeType));
  q->deviceType = static_cast<uint8_t>(cuGetU8(v, oDevice));
  q->queryType = static_cast<uint8_t>(cuGetU8(v, oQueryType));
  q->insLower = dateAt(v, oInsLo);
  q->insUpper = dateAt(v, oInsHi);
  TRACE(TR_VERBINFO,
        "dicuGetObjSetDescQryRequest(): node '%s' descr '%s' location '%s' nodeType %u "
        "deviceType %u queryType %u\n",
        q->node, q->descr, q->objsetLocation, q->nodeType, q->deviceType, q->queryType);
  if (q->deviceType == DICU_OBJSET_DEVICE_FILE && q->objsetLocation[0] != '\0')
    return testLocation(q->objsetLocation);
  return RC_OK;
}

int dicuGetObjSetQryRequest(Sess_o* browser, dicuObjSetQryReq_t* q) {
  auto off = [](const char* name) { return cuFieldOff(VB_diObjSetQry, name); };
  static const unsigned oConfirms = off("confirms"), oNode = off("node"), oOwner = off("owner"),
                        oDescr = off("descr"), oLocation = off("objsetLocation"),
                        oDevice = off("deviceType"), oName = off("objectSetName"),
                        oNodeType = off("nodeType"), oSetType = off("objectSetType"),
                        oInsLo = off("insDateLowerBound"), oInsHi = off("insDateUpperBound"),
                        oExpLo = off("expDateLowerBound"), oExpHi = off("expDateUpperBound"),
                        oDataType = off("objectSetDataType"), oToc = off("tocReqd");
  static const unsigned varOff = cuVarOff(VB_diObjSetQry);
  unsigned char* v = browser->sessGetBufferP(browser);
  if (v == nullptr || cuVerbLen(v) < varOff) return RC_SESSION_FAILURE;
  memset(q, 0, sizeof *q);
  const dicuTextField texts[] = {{oNode, q->node, sizeof q->node},
                                 {oOwner, q->owner, sizeof q->owner},
                                 {oDescr, q->descr, sizeof q->descr},
                                 {oLocation, q->objsetLocation, sizeof q->objsetLocation},
                                 {oName, q->objectSetName, sizeof q->objectSetName}};
  const int rc =
      dicuGetTexts(v, varOff, texts, sizeof texts / sizeof texts[0], "dicuGetObjSetQryRequest");
  if (rc != RC_OK) return rc;
  q->confirms = static_cast<uint16_t>(cuGetU16(v, oConfirms));
  q->deviceType = static_cast<uint8_t>(cuGetU8(v, oDevice));
  q->nodeType = static_cast<uint16_t>(cuGetU16(v, oNodeType));
  q->objectSetType = static_cast<uint8_t>(cuGetU8(v, oSetType));
  q->insLower = dateAt(v, oInsLo);
  q->insUpper = dateAt(v, oInsHi);
  q->expLower = dateAt(v, oExpLo);
  q->expUpper = dateAt(v, oExpHi);
  q->objectSetDataType = static_cast<uint8_t>(cuGetU8(v, oDataType));
  q->tocReqd = static_cast<uint8_t>(cuGetU8(v, oToc));
  TRACE(TR_VERBINFO,
        "dicuGetObjSetQryRequest(): node '%s' name '%s' descr '%s' location '%s' nodeType %u "
        "deviceType %u type %u\n",
        q->node, q->objectSetName, q->descr, q->objsetLocation, q->nodeType, q->deviceType,
        q->objectSetType);
  return RC_OK;
}

int dicuSendObjSetDescQryResp(Sess_o* browser, uint32_t fsID, const char* descr, const char* fsName,
                              const nfDate& insDate, uint8_t descrVer) {
  auto off = [](const char* name) { return cuFieldOff(VB_diObjSetDescQryResp, name); };
  static const unsigned oVersion = off("verbVersion"), oDescr = off("descr"),
                        oFsName = off("fsName"), oFsID = off("fsID"), oOwner = off("owner"),
                        oIns = off("insDate"), oVer = off("descrVer"),
                        oDataType = off("objectSetDataType");
  CuBuild b;
  const int rc = cuBuildStart(browser, VB_diObjSetDescQryResp, b);
  if (rc != RC_OK) return rc;
  int textRc = RC_OK;
  auto text = [&](unsigned desc, const char* s, unsigned chars) {
    const int t = dicuPutUcs(b, desc, s, chars * kUcsBytes);
    if (textRc == RC_OK) textRc = t;
  };
  cuPutU16(b, oVersion, 1);
  text(oDescr, descr, kDescrChars);
  text(oFsName, fsName, kFsNameChars);
  cuPutU32(b, oFsID, fsID);
  text(oOwner, nullptr, 0);
  cuPutDate(b, oIns, insDate);
  cuPutU8(b, oVer, descrVer);
  cuPutU8(b, oDataType, 0);
  if (textRc != RC_OK) return textRc;
  return cuBuildSend(browser, b);
}

int dicuSendObjSetQryResp(Sess_o* browser, const dicuObjSetQryResp_t& r) {
  auto off = [](const char* name) { return cuFieldOff(VB_diObjSetQryResp, name); };
  static const unsigned oVersion = off("verbVersion"), oName = off("objectSetName"),
                        oType = off("objectSetType"), oToc = off("tocExists"),
                        oFsList = off("fsNameList"), oCommand = off("command"),
                        oLang = off("langAttr"), oRetention = off("retention"),
                        oDataType = off("objectSetDataType"), oGenDate = off("generationDate"),
                        oIdHi = off("objIdHi"), oIdLo = off("objIdLo"),
                        oBaseHi = off("baseObjIdHi"), oBaseLo = off("baseObjIdLo"),
                        oNodeList = off("nodeNmList"), oBaseType = off("baseDataType"),
                        oOwner = off("owner"), oServer = off("serverName"), oDescr = off("descr"),
                        oProtocol = off("protocol");
  CuBuild b;
  const int rc = cuBuildStart(browser, VB_diObjSetQryResp, b);
  if (rc != RC_OK) return rc;
  int textRc = RC_OK;
  // A text cut at its limit (0: the variable area's room); whole marks one
  // that must fit or refuse the answer.
  auto text = [&](unsigned desc, const char* s, unsigned chars, bool whole = false) {
    unsigned placed = 0;
    int t =
        dicuPutUcs(b, desc, s, whole || chars == 0 ? CU_VAR_AREA_MAX : chars * kUcsBytes, &placed);
    if (t == RC_OK && whole && placed > chars * kUcsBytes) {
      TRACE(TR_VERBINFO, "dicuSendObjSetQryResp(): '%s' is over %u characters\n", s, chars);
      t = RC_SESSION_FAILURE;
    }
    if (textRc == RC_OK) textRc = t;
  };
  cuPutU16(b, oVersion, 1);
  text(oName, r.objectSetName, kSetNameChars, true);
  cuPutU8(b, oType, r.objectSetType);
  cuPutU8(b, oToc, r.tocExists);
  text(oFsList, r.fsNameList, 0);
  text(oCommand, r.command, kCommandChars);
  text(oLang, r.langAttr, kLangAttrChars);
  cuPutU32(b, oRetention, r.retention);
  cuPutU8(b, oDataType, r.objectSetDataType);
  cuPutDate(b, oGenDate, r.generationDate);
  cuPutU32(b, oIdHi, r.objIdHi);
  cuPutU32(b, oIdLo, r.objIdLo);
  cuPutU32(b, oBaseHi, r.baseObjIdHi);
  cuPutU32(b, oBaseLo, r.baseObjIdLo);
  text(oNodeList, r.nodeNmList, 0);
  cuPutU8(b, oBaseType, r.baseDataType);
  text(oOwner, r.owner, kOwnerChars, true);
  text(oServer, r.serverName, kServerNameChars);
  text(oDescr, r.descr, kDescrChars);
  cuPutU8(b, oProtocol, r.protocol);
  if (textRc != RC_OK) return textRc;
  return cuBuildSend(browser, b);
}
