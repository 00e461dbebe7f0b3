/*
 * Translates between the backup query verbs and plain structures. dicuGetBackQryRequest copies a
 * diBackQry out of the session's buffer into the caller's structure, names first and then numbers
 * and dates. dicuSendBackQryResp does the reverse for one object version: it starts a build, puts
 * each field and sends it, unless a text failed to convert. Field offsets are looked up by name
 * once, on the first call, and kept in function statics. A field added to either structure needs
 * an offset and a copy step here.
 */
#include "diagent/dicu/dicuqry.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicufield.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicuqry.cpp";

namespace {

// Copies the bytes as they stand, so nfDate must have the same layout in memory as in the verb.
// memcpy also copes with an offset that is not aligned. The caller must have checked that the date
// lies within the verb.
nfDate dateAt(const unsigned char* verb, unsigned off) {
  nfDate d;
  memcpy(&d, verb + off, sizeof d);
  return d;
}

// Writes five four-byte words in a row: top at off1, hi at off1 + 4, and so on to bottom at off1 +
// 16. Only the first offset is looked up, so the verb's five order fields must be adjacent and in
// this sequence.
void putOrder(CuBuild& b, unsigned off1, const dsUint160_t& o) {
  const uint32_t words[] = {o.top, o.hi, o.mid, o.lo, o.bottom};
  for (unsigned i = 0; i < 5; ++i) cuPutU32(b, off1 + 4 * i, words[i]);
}

}  // namespace

int dicuGetBackQryRequest(Sess_o* browser, dicuBackQryReq_t* q) {
  auto off = [](const char* name) { return cuFieldOff(VB_diBackQry, name); };
  // These statics are set once, and the language makes that first initialisation safe when several
  // session threads arrive together.
  static const unsigned oConfirms = off("confirms"), oNode = off("node"), oFs = off("fs"),
                        oFsID = off("fsID"), oObjType = off("objType"), oHl = off("hl"),
                        oLl = off("ll"), oCg = off("copyGroup"), oMc = off("mgmtClass"),
                        oOwner = off("owner"), oState = off("objState"),
                        oOrdering = off("ordering"), oPit = off("pitRestDate"),
                        oCodePage = off("codePage"), oToc = off("tocSetToken"),
                        oGroupType = off("groupType"), oGroupHi = off("groupObjIdHi"),
                        oGroupLo = off("groupObjIdLo"), oZel = off("isZELGroupLeader"),
                        oVss = off("vssType"), oNas = off("bIsNAS"),
                        oBackupType = off("backupType"), oBackupDest = off("backupDest"),
                        oToken = off("requestToken"), oFrom = off("fromDate"), oTo = off("toDate"),
                        oFromTo = off("isFromToSet"), oCase = off("bIsFSCaseSensitive"),
                        oHfs = off("bIsMacHfsFS");
  static const unsigned varOff = cuVarOff(VB_diBackQry);
  unsigned char* v = browser->sessGetBufferP(browser);
  // Once the verb reaches its variable area, the fixed-offset reads below stay inside it. The
  // texts lie beyond that point and are checked one by one.
  if (v == nullptr || cuVerbLen(v) < varOff) return RC_SESSION_FAILURE;
  // Gives a refused request a defined state: names not yet reached are empty and the numbers are
  // zero. It relies on the structure holding only plain data.
  memset(q, 0, sizeof *q);
  struct Text {
    unsigned desc;
    char* out;
    unsigned size;
  };
  // Each size includes the terminator, so node takes 64 bytes of text and hl 1023. Using sizeof
  // keeps the limits tied to the declarations in the header.
  const Text texts[] = {
      {oNode, q->node, sizeof q->node},    {oFs, q->fs, sizeof q->fs},
      {oHl, q->hl, sizeof q->hl},          {oLl, q->ll, sizeof q->ll},
      {oOwner, q->owner, sizeof q->owner}, {oToken, q->requestToken, sizeof q->requestToken}};
  // The first bad name ends the reading. desc identifies it in the trace by its offset, since the
  // name itself may be unreadable.
  for (const Text& t : texts) {
    const int rc = dicuGetText(v, varOff, t.desc, t.out, t.size);
    if (rc != RC_OK) {
      TRACE(TR_VERBINFO, "dicuGetBackQryRequest(): the name at %u is damaged or over %u bytes\n",
            t.desc, t.size - 1);
      return rc;
    }
  }
  q->confirms = static_cast<uint16_t>(cuGetU16(v, oConfirms));
  q->fsID = cuGetU32(v, oFsID);
  q->objType = static_cast<uint8_t>(cuGetU8(v, oObjType));
  q->copyGroup = cuGetU32(v, oCg);
  q->mgmtClass = cuGetU32(v, oMc);
  q->objState = static_cast<uint8_t>(cuGetU8(v, oState));
  q->ordering = static_cast<uint8_t>(cuGetU8(v, oOrdering));
  q->pitRestDate = dateAt(v, oPit);
  q->codePage = static_cast<uint16_t>(cuGetU16(v, oCodePage));
  q->tocSetToken = cuGetU32(v, oToc);
  q->groupType = static_cast<uint8_t>(cuGetU8(v, oGroupType));
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. A high
  // word of 1 and a low word of 2 give 4294967298.
  q->groupObjId = static_cast<uint64_t>(cuGetU32(v, oGroupHi)) << 32 | cuGetU32(v, oGroupLo);
  q->isZELGroupLeader = static_cast<uint8_t>(cuGetU8(v, oZel));
  q->vssType = cuGetU32(v, oVss);
  q->bIsNAS = static_cast<uint8_t>(cuGetU8(v, oNas));
  q->backupType = static_cast<uint8_t>(cuGetU8(v, oBackupType));
  q->backupDest = static_cast<uint8_t>(cuGetU8(v, oBackupDest));
  q->fromDate = dateAt(v, oFrom);
  q->toDate = dateAt(v, oTo);
  q->isFromToSet = static_cast<uint8_t>(cuGetU8(v, oFromTo));
  q->bIsFSCaseSensitive = static_cast<uint8_t>(cuGetU8(v, oCase));
  q->bIsMacHfsFS = static_cast<uint8_t>(cuGetU8(v, oHfs));
  TRACE(TR_VERBINFO, "dicuGetBackQryRequest(): node '%s' fs '%s' hl '%s' ll '%s' type %u\n",
        q->node, q->fs, q->hl, q->ll, q->objType);
  return RC_OK;
}

// Builds and sends exactly one answer, so a caller with several versions calls it once for each.
// The pointers in r must stay valid until it returns.
int dicuSendBackQryResp(Sess_o* browser, const dicuBackQryResp_t& r) {
  auto off = [](const char* name) { return cuFieldOff(VB_diBackQryResp, name); };
  static const unsigned oVersion = off("verbVersion"), oNode = off("node"), oFsName = off("fsName"),
                        oFsID = off("fsID"), oType = off("type"), oHl = off("hl"), oLl = off("ll"),
                        oCg = off("copyGroup"), oMc = off("mgmtClass"), oOwner = off("owner"),
                        oVersHi = off("versIdHi"), oVersLo = off("versIdLo"),
                        oOrder1 = off("restoreOrder1"), oState = off("objState"),
                        oIns = off("insDate"), oExp = off("expDate"), oBackup = off("backupDate"),
                        oObjInfo = off("objInfo"), oSizeHi = off("fileSizeHi"),
                        oSizeLo = off("fileSizeLo"), oInex = off("inexstat"),
                        oCreate = off("createDate"), oAccess = off("lastAccessDate"),
                        oModified = off("lastModifiedDate"), oGroupType = off("groupType"),
                        oGroupHi = off("groupObjIdHi"), oGroupLo = off("groupObjIdLo"),
                        oBaseInfo = off("baseObjInfo"), oBase1 = off("baseRestoreOrder1"),
                        oLeader = off("isGroupLeader"), oFsType = off("fsType"),
                        oMcName = off("mcName"), oToc = off("tocStatus"), oNls = off("nlsMsgId"),
                        oVmp = off("bVolMountPoint"), oBackupType = off("backupType"),
                        oBackupDest = off("backupDest"), oToken = off("requestToken"),
                        oDisplay = off("displayStr"), oSelected = off("bSelected");
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diBackQryResp, b);
  if (rc != RC_OK) return rc;
  int textRc = RC_OK;
  // Records the first failure and lets the remaining fields be put, which spares a test after each
  // name.
  auto text = [&](unsigned desc, const char* s) {
    const int t = dicuPutUcs(b, desc, s, CU_VAR_AREA_MAX);
    if (textRc == RC_OK) textRc = t;
  };
  cuPutU16(b, oVersion, 1);
  text(oNode, r.node);
  text(oFsName, r.fsName);
  cuPutU32(b, oFsID, r.fsID);
  cuPutU16(b, oType, r.type);
  text(oHl, r.hl);
  text(oLl, r.ll);
  cuPutU32(b, oCg, r.copyGroup);
  cuPutU32(b, oMc, r.mgmtClass);
  // The answer structure has no owner, so this field is always empty.
  text(oOwner, nullptr);
  // The 64-bit id is split over two word fields; the file size and the group id below go the same
  // way.
  cuPutU64(b, oVersHi, oVersLo, r.objId);
  putOrder(b, oOrder1, r.restoreOrder);
  cuPutU8(b, oState, r.objState);
  cuPutDate(b, oIns, r.insDate);
  cuPutDate(b, oExp, r.expDate);
  cuPutDate(b, oBackup, r.backupDate);
  // The length is passed separately because these bytes are not text and may contain zeros.
  cuPutBin(b, oObjInfo, r.objInfo, r.objInfoLen);
  cuPutU64(b, oSizeHi, oSizeLo, r.size);
  cuPutU8(b, oInex, r.inexstat);
  cuPutDate(b, oCreate, r.createDate);
  cuPutDate(b, oAccess, r.lastAccessDate);
  cuPutDate(b, oModified, r.lastModifiedDate);
  cuPutU8(b, oGroupType, r.groupType);
  cuPutU64(b, oGroupHi, oGroupLo, r.groupObjId);
  cuPutBin(b, oBaseInfo, r.baseObjInfo, r.baseObjInfoLen);
  putOrder(b, oBase1, r.baseRestoreOrder);
  cuPutU8(b, oLeader, r.isGroupLeader);
  cuPutU32(b, oFsType, r.fsType);
  text(oMcName, r.mcName);
  cuPutU8(b, oToc, r.tocStatus);
  cuPutU32(b, oNls, r.nlsMsgId);
  cuPutU8(b, oVmp, r.bVolMountPoint);
  cuPutU8(b, oBackupType, r.backupType);
  cuPutU8(b, oBackupDest, r.backupDest);
  // Left out when empty.
  if (r.requestToken != nullptr && *r.requestToken != '\0') text(oToken, r.requestToken);
  // Unlike the names above, which are put even when empty, this text and the token cause no write
  // at all without content. The null test must come first, before the character is read.
  if (r.displayStr != nullptr && *r.displayStr != '\0') text(oDisplay, r.displayStr);
  cuPutU8(b, oSelected, r.bSelected);
  // A single failed text withholds the whole answer, so the browser does not receive a version
  // with a wrong name.
  if (textRc != RC_OK) return textRc;
  return cuBuildSend(browser, b);
}
