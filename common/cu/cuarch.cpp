/*
 * Builds the archive verbs and sends them on the caller's session. Each builder tests what the
 * server can do where the verb needs it, takes a send buffer with cuBuildStart, fills fixed fields
 * at offsets looked up by field name, adds the texts and hands the verb to cuBuildSend. A step
 * that fails returns its code at once, so a half-filled verb is not sent. Nothing is kept between
 * calls, and no answer from the server is read here.
 */
#include "common/cu/cuarch.h"

#include <cassert>
#include <cstring>
#include <string>
#include <strings.h>

#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/string/dstringutils.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Catalogue messages of this unit.
constexpr unsigned kMsgDelIds = 20053;
constexpr unsigned kMsgQryNames = 20054;
constexpr unsigned kMsgDelSendFailed = 20055;
constexpr unsigned kMsgInsNames = 20056;
constexpr unsigned kMsgOwnerDescr = 20057;
constexpr unsigned kMsgInsSizes = 20058;
constexpr unsigned kMsgQryClasses = 20059;
constexpr unsigned kMsgQryInsDates = 20060;
constexpr unsigned kMsgInsSendFailed = 20061;
constexpr unsigned kMsgQryExpDates = 20062;
constexpr unsigned kMsgQrySendFailed = 20063;
constexpr unsigned kMsgUpdFields = 20098;
constexpr unsigned kMsgUpdSendFailed = 20099;

constexpr uint8_t kArchInsNormLong = 2;  // version of the form with clientEncrKey
// Only the trace compares against this; the verb carries mountWait exactly as the caller passed
// it.
constexpr uint8_t kMountWaitYes = 2;
// Owner text the two queries send when the caller gives none.
constexpr char kAnyMatch[] = "*";

// Lets null texts reach std::string and the %s of the traces as empty ones.
const char* str(const char* s) { return s != nullptr ? s : ""; }
bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// Trace wording only. Types other than 1 and 2 all show as AGGR.
const char* typeWord(uint8_t objType) {
  return objType == 1 ? "FILE" : objType == 2 ? "DIR" : "AGGR";
}

// The archive insert's file-space name: the virtual name plays no part.
std::string normFsName(const fileSpec_t* spec) {
  // The order decides: a Mac HFS name wins, then the server's corrected name if it is not empty,
  // then the plain name. If the chosen one is null the result is empty, and cuArchIns then falls
  // back to the form that carries ids.
  if (spec->bIsMacHfsFS == 1) return str(spec->macHfsFsName);
  if (!empty(spec->fsServerCorr)) return spec->fsServerCorr;
  return str(spec->fs);
}

// Common end of most builders: a failed send is logged under the caller's message number and its
// code goes back unchanged.
int sendLogged(Sess_o* sess, CuBuild& b, unsigned failMsg) {
  int rc = cuBuildSend(sess, b);
  if (rc != RC_OK) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, failMsg, rc);
  return rc;
}

unsigned serverLevel(Sess_o* sess) {
  unsigned short v = 0, r = 0, l = 0, s = 0;
  sess->sessGetServerLevel(sess, &v, &r, &l, &s);
  return static_cast<unsigned short>(v * 1000 + r * 100 + l * 10 + s);
}

// For the traces only; the verbs take the nfDate itself. The year is stored as two bytes and needs
// GetTwo, the other parts are used directly, giving text such as 2024/03/07 09:05:00.
std::string dateText(const nfDate& d) {
  char buf[48];
  snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u:%02u", GetTwo(d.year), d.mon, d.day,
           d.hour, d.min, d.sec);
  return buf;
}

}  // namespace

// Chooses one of three layouts, fills the part that differs, then the fields they share. The
// normalised forms name the file space, domain, class and copy group, with the names looked up
// from mgmtClass by cuPolicyNames; the plain form sends the numeric ids. The asserts vanish when
// NDEBUG is defined, so the caller has to guarantee non-zero ids itself.
int cuArchIns(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const char* owner, const char* descr,
              const unsigned char* objInfo, uint16_t objInfoLen, uint64_t sizeEstimate,
              uint8_t mountWait) {
  assert(spec->fsID != 0 && "fileSpec->fsID != NULL_FSID");
  assert(mgmtClass != 0 && "mgmtClass != NULL_MGMTCLASS");
  assert(copyGroup != 0 && "copyGroup != NULL_COPYGROUP");
  const std::string fsName = normFsName(spec);
  const bool keyCapable = sess->sessTestFuncMap(sess, CU_FUNC_ENCR_KEY);
  // The two flags exclude each other through keyCapable. A key-capable server gets the long form,
  // and TEST_NORMVERB holds back only the short one. Without a file-space name neither is possible
  // and VB_ArchIns goes out, even to a key-capable server.
  const bool longForm = keyCapable && !fsName.empty();
  const bool shortForm = !keyCapable && !TEST_NORMVERB.set && !fsName.empty() &&
                         sess->sessTestFuncMap(sess, CU_FUNC_NORM_VERBS);
  const unsigned code = longForm || shortForm ? VB_ArchInsNorm : VB_ArchIns;

  CuBuild b;
  int rc = cuBuildStart(sess, code, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  // Must come before the first text is put: the short form has no clientEncrKey, so its variable
  // area starts at 70 and not where the catalogue's layout has it.
  if (shortForm) b.varOff = CU_ARCH_INS_NORM_SHORT_VAR;
  if (code == VB_ArchInsNorm) {
    // The version byte tells the two normalised forms apart, since both use the same verb code: 2
    // for the long one, 0 for the short one.
    cuPutU8(b, cuFieldOff(code, "version"), longForm ? kArchInsNormLong : 0);
    const CuPolicyNames pn = cuPolicyNames(sess, mgmtClass);
    std::string mcName = pn.mgmtClass;
    // The comparison ignores case, so "default" is replaced as well. Without the capability the
    // class name goes out as the policy lookup gave it.
    if (sess->sessTestFuncMap(sess, CU_FUNC_ARCH_RETENTION) &&
        strcasecmp(mcName.c_str(), "DEFAULT") == 0)
      mcName = pn.defaultMgmtClass;
    rc = cuPutNodePlatformDomain(b, sess, pn.domain);
    if (rc == RC_OK)
      rc = cuPutObjText(b, sess, cuFieldOff(code, "fsName"), CU_KIND_FS, ENCODE_NONE,
                        fsName.c_str(), spec->fsCsType);
    if (rc != RC_OK) return rc;
    cuPutU8(b, cuFieldOff(code, "objType"), objType);
    // One name is enough to put both. When both are null or empty the call is skipped and the name
    // fields stay as cuBuildStart left them.
    if (!empty(spec->hl) || !empty(spec->ll)) {
      rc = cuPutObjNames(b, sess, spec, spec->hl, spec->ll, false, false);
      if (rc != RC_OK) return rc;
    }
    rc = cuPutObjText(b, sess, cuFieldOff(code, "copyGroupName"), CU_KIND_OTHER, ENCODE_NONE,
                      pn.archCopyGroup.c_str());
    if (rc == RC_OK)
      rc = cuPutObjText(b, sess, cuFieldOff(code, "mgmtClassName"), CU_KIND_OTHER, ENCODE_NONE,
                        mcName.c_str());
  } else {
    // This layout has no room for names, so the policy lookup is not needed and the ids go out as
    // given.
    cuPutU32(b, cuFieldOff(code, "fsID"), spec->fsID);
    cuPutU8(b, cuFieldOff(code, "objType"), objType);
    if (!empty(spec->hl) || !empty(spec->ll)) {
      rc = cuPutObjNames(b, sess, spec, spec->hl, spec->ll, false, false);
      if (rc != RC_OK) return rc;
    }
    cuPutU32(b, cuFieldOff(code, "copyGroup"), copyGroup);
    cuPutU32(b, cuFieldOff(code, "mgmtClass"), mgmtClass);
  }
  // rc still holds the outcome of the branch above. A text that failed there skips both puts and
  // leaves through the return below them.
  if (rc == RC_OK)
    rc = cuPutObjText(b, sess, cuFieldOff(code, "owner"), CU_KIND_OWNER, ENCODE_NONE, owner);
  if (rc == RC_OK)
    rc = cuPutObjText(b, sess, cuFieldOff(code, "descr"), CU_KIND_ARCHDESC, ENCODE_NONE, descr);
  if (rc != RC_OK) return rc;
  cuPutBin(b, cuFieldOff(code, "objInfo"), objInfo, objInfoLen);
  // The estimate travels as two 32-bit halves: 5 GiB is sent as high 1 and low 1073741824. The
  // trace below splits it the same way.
  cuPutU64(b, cuFieldOff(code, "sizeEstimateHi"), cuFieldOff(code, "sizeEstimateLo"),
           sizeEstimate);
  cuPutU8(b, cuFieldOff(code, "mountWait"), mountWait);
  // Only the long form has this field. With the other two a key in the specification is left out
  // without an error.
  if (longForm && !empty(spec->clientEncrKey)) {
    rc = cuPutClientEncrKey(b, sess, cuFieldOff(code, "clientEncrKey"), spec->clientEncrKey);
    if (rc != RC_OK) return rc;
  }
  if (TR_VERBINFO) {
    trNlsPrintf(trSrcFile, __LINE__, kMsgInsNames, spec->fsID, str(spec->hl), str(spec->ll));
    trNlsPrintf(trSrcFile, __LINE__, kMsgOwnerDescr, str(owner), str(descr));
    trNlsPrintf(trSrcFile, __LINE__, kMsgInsSizes, mountWait == kMountWaitYes ? "true" : "false",
                static_cast<unsigned>(sizeEstimate >> 32), static_cast<unsigned>(sizeEstimate),
                mgmtClass, copyGroup);
  }
  // The short form goes out untraced: the tracer would read it by the
  // catalogue's longer layout.
  if (shortForm) {
    // This does by hand what the shared path leaves to cuBuildSend. b.rc is looked at between
    // finishing and sending, so an error noted while building is returned with nothing sent.
    cuBuildFinish(b);
    if (b.rc != RC_OK) return b.rc;
    rc = sess->sessSendVerb(sess, b.verb);
    if (rc != RC_OK) trNlsLogPrintf(trSrcFile, __LINE__, TR_SESSION, kMsgInsSendFailed, rc);
    return rc;
  }
  return sendLogged(sess, b, kMsgInsSendFailed);
}

// The version id alone selects the object; no file space or name is sent with it.
int cuArchDel(Sess_o* sess, uint64_t versId) {
  CuBuild b;
  int rc = cuBuildStart(sess, VB_ArchDel, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU64(b, cuFieldOff(VB_ArchDel, "versIdHi"), cuFieldOff(VB_ArchDel, "versIdLo"), versId);
  if (TR_VERBINFO)
    trNlsPrintf(trSrcFile, __LINE__, kMsgDelIds, static_cast<unsigned>(versId >> 32),
                static_cast<unsigned>(versId));
  return sendLogged(sess, b, kMsgDelSendFailed);
}

// The level is tested before a send buffer is asked for, so an older server costs neither buffer
// nor traffic.
int cuArchUpd(Sess_o* sess, uint8_t csType, uint64_t versId, const char* owner,
              const unsigned char* objInfo, uint16_t objInfoLen, const char* descr,
              uint16_t actionVector) {
  if (serverLevel(sess) < CU_ARCH_UPD_MIN_LEVEL) return RC_NO_CAPABILITY;
  CuBuild b;
  int rc = cuBuildStart(sess, VB_ArchUpd, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU64(b, cuFieldOff(VB_ArchUpd, "versIdHi"), cuFieldOff(VB_ArchUpd, "versIdLo"), versId);
  // Sent as given and not derived from which arguments are null, so the caller must set it to
  // match the fields it passes.
  cuPutU16(b, cuFieldOff(VB_ArchUpd, "actionVector"), actionVector);
  rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchUpd, "owner"), CU_KIND_OWNER, ENCODE_NONE, owner,
                    csType);
  if (rc != RC_OK) return rc;
  // With a null objInfo the length is forced to 0, whatever objInfoLen says.
  cuPutBin(b, cuFieldOff(VB_ArchUpd, "objInfo"), objInfo, objInfo != nullptr ? objInfoLen : 0);
  rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchUpd, "descr"), CU_KIND_ARCHDESC, ENCODE_ALL, descr,
                    csType);
  if (rc != RC_OK) return rc;
  // These words follow the null pointers, not actionVector, so the trace can differ from what the
  // vector asks for.
  if (TR_VERBINFO)
    trNlsPrintf(trSrcFile, __LINE__, kMsgUpdFields, objInfo != nullptr ? "UPDATING" : "-",
                owner != nullptr ? "UPDATING" : "-");
  return sendLogged(sess, b, kMsgUpdSendFailed);
}

// The object is selected by its version id, and only the new path and name are sent as text. The
// capability test precedes the traces and the buffer, so a refused call leaves nothing behind.
int cuArchRename(Sess_o* sess, uint8_t csType, uint32_t fsID, uint8_t objType, uint64_t versId,
                 const char* newHl, const char* newLl, char delimiter) {
  assert(fsID != 0 && "fsID != NULL_FSID");
  if (!sess->sessTestFuncMap(sess, CU_FUNC_GROUPING)) return RC_NO_CAPABILITY;
  TRACE(TR_VERBINFO, "cuArchRename: fsID: %lu, objType: %s\n", static_cast<unsigned long>(fsID),
        typeWord(objType));
  // Both numbers are halves of one version id: 0x100000002 shows as 1 and 2.
  TRACE(TR_VERBINFO, "              Old id: %lu Old Name: %lu\n",
        static_cast<unsigned long>(versId >> 32), static_cast<unsigned long>(versId & 0xFFFFFFFF));
  TRACE(TR_VERBINFO, "              New Path: %s New Name: %s\n", str(newHl), str(newLl));
  CuBuild b;
  int rc = cuBuildStart(sess, VB_ArchRename, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU32(b, cuFieldOff(VB_ArchRename, "fsID"), fsID);
  cuPutU8(b, cuFieldOff(VB_ArchRename, "objType"), objType);
  cuPutU64(b, cuFieldOff(VB_ArchRename, "versIdHi"), cuFieldOff(VB_ArchRename, "versIdLo"),
           versId);
  if (!empty(newHl) || !empty(newLl)) {
    std::string hl(str(newHl)), ll(str(newLl));
    // Gives the buffer room to grow by one character in place. c_str() later reads up to the first
    // NUL, so the spare byte does not reach the wire when it is unused.
    hl.push_back('\0');
    // cuInsertSlashHack takes this pointer by address and may move it, so the name is read from
    // llp afterwards and not from ll.
    char* llp = ll.data();
    cuInsertSlashHack(hl.data(), &llp, delimiter, cuGetClientType(sess));
    rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchRename, "newhl"), CU_KIND_NEW_HL, ENCODE_NONE,
                      hl.c_str(), csType);
    if (rc == RC_OK)
      rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchRename, "newll"), CU_KIND_NEW_LL, ENCODE_NONE,
                        llp, csType);
    if (rc != RC_OK) return rc;
  }
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK)
    TRLOG(TR_SESSION, "cuArchRename: Received rc: %d trying to send ArchRename verb\n", rc);
  return rc;
}

// The filter fields are sent as passed, except that the node is upper-cased and path and name are
// adjusted on copies, which leaves the caller's specification unchanged. A null node leaves its
// field unset.
int cuArchQry(Sess_o* sess, const char* node, fileSpec_t* spec, uint8_t objType,
              uint32_t mgmtClass, uint32_t copyGroup, const char* owner, uint8_t ordering,
              const nfDate& insLower, const nfDate& insUpper, const nfDate& expLower,
              const nfDate& expUpper, const char* descr) {
  assert(spec->fsID != 0 && "fileSpec->fsID != NULL_FSID");
  const char* ownerText = empty(owner) ? kAnyMatch : owner;
  CuBuild b;
  int rc = cuBuildStart(sess, VB_ArchQry, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  if (node != nullptr) {
    // StrUpper7Bit works in place and node is const, hence the copy.
    std::string upper(node);
    StrUpper7Bit(upper.data());
    rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchQry, "node"), CU_KIND_OTHER, ENCODE_NONE,
                      upper.c_str());
    if (rc != RC_OK) return rc;
  }
  cuPutU32(b, cuFieldOff(VB_ArchQry, "fsID"), spec->fsID);
  cuPutU8(b, cuFieldOff(VB_ArchQry, "objType"), objType);
  if (!empty(spec->hl) || !empty(spec->ll)) {
    std::string hl(str(spec->hl)), ll(str(spec->ll));
    // One spare byte, as in cuArchRename, for a delimiter that may be added to the path.
    hl.push_back('\0');
    char* llp = ll.data();
    cuInsertSlashHack(hl.data(), &llp, spec->dirDelimiter, cuGetClientType(sess));
    // Copied from where llp now points, so that upper-casing starts at the name as it will be
    // sent.
    std::string llText(llp);
    cuUpper(hl.data(), cuGetClientType(sess), spec);
    cuUpper(llText.data(), cuGetClientType(sess), spec);
    rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchQry, "hl"), CU_KIND_HL, ENCODE_ALL, hl.c_str(),
                      spec->fsCsType, spec->bIsMacHfsFS);
    if (rc == RC_OK)
      rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchQry, "ll"), CU_KIND_LL, ENCODE_ALL,
                        llText.c_str(), spec->fsCsType, spec->bIsMacHfsFS);
    if (rc != RC_OK) return rc;
  }
  cuPutU32(b, cuFieldOff(VB_ArchQry, "copyGroup"), copyGroup);
  cuPutU32(b, cuFieldOff(VB_ArchQry, "mgmtClass"), mgmtClass);
  // ownerText is never empty here: a null or empty owner has become "*".
  rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchQry, "owner"), CU_KIND_OWNER, ENCODE_ALL,
                    ownerText);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(VB_ArchQry, "ordering"), ordering);
  cuPutDate(b, cuFieldOff(VB_ArchQry, "insDateLowerBound"), insLower);
  cuPutDate(b, cuFieldOff(VB_ArchQry, "insDateUpperBound"), insUpper);
  cuPutDate(b, cuFieldOff(VB_ArchQry, "expDateLowerBound"), expLower);
  cuPutDate(b, cuFieldOff(VB_ArchQry, "expDateUpperBound"), expUpper);
  rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchQry, "descr"), CU_KIND_ARCHDESC, ENCODE_ALL, descr);
  if (rc != RC_OK) return rc;
  if (TR_VERBINFO) {
    trNlsPrintf(trSrcFile, __LINE__, kMsgQryNames, spec->fsID, str(spec->hl), str(spec->ll));
    trNlsPrintf(trSrcFile, __LINE__, kMsgOwnerDescr, ownerText, str(descr));
    trNlsPrintf(trSrcFile, __LINE__, kMsgQryClasses, mgmtClass, copyGroup,
                ordering == 1 ? "true" : "false");
    trNlsPrintf(trSrcFile, __LINE__, kMsgQryInsDates, dateText(insLower).c_str(),
                dateText(insUpper).c_str());
    trNlsPrintf(trSrcFile, __LINE__, kMsgQryExpDates, dateText(expLower).c_str(),
                dateText(expUpper).c_str());
  }
  return sendLogged(sess, b, kMsgQrySendFailed);
}

// Works like cuArchQry with fewer filters: no file space, path or policy ids. With no
// specification to take it from, the character-set type comes from the caller and applies to every
// text.
int cuArchDescQry(Sess_o* sess, const char* node, const char* owner, const nfDate& insLower,
                  const nfDate& insUpper, const char* descr, uint8_t csType) {
  const char* ownerText = empty(owner) ? kAnyMatch : owner;
  CuBuild b;
  int rc = cuBuildStart(sess, VB_ArchDescQry, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  if (node != nullptr) {
    std::string upper(node);
    StrUpper7Bit(upper.data());
    rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchDescQry, "node"), CU_KIND_OTHER, ENCODE_NONE,
                      upper.c_str(), csType);
    if (rc != RC_OK) return rc;
  }
  rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchDescQry, "descr"), CU_KIND_ARCHDESC, ENCODE_ALL,
                    descr, csType);
  if (rc == RC_OK)
    rc = cuPutObjText(b, sess, cuFieldOff(VB_ArchDescQry, "owner"), CU_KIND_OWNER, ENCODE_ALL,
                      ownerText, csType);
  if (rc != RC_OK) return rc;
  cuPutDate(b, cuFieldOff(VB_ArchDescQry, "insDateLowerBound"), insLower);
  cuPutDate(b, cuFieldOff(VB_ArchDescQry, "insDateUpperBound"), insUpper);
  TRACE(TR_VERBINFO, "cuArchDescQry: owner: '%s', descr: '%s'\n", ownerText, str(descr));
  TRACE(TR_VERBINFO, "           insDateLower: %s, insDateUpper: %s\n",
        dateText(insLower).c_str(), dateText(insUpper).c_str());
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK)
    TRLOG(TR_SESSION, "cuArchDescQry: Received rc: %d trying to send ArchQry verb\n", rc);
  return rc;
}

// The checks run in a fixed order: type, number of ids, then capability. Too many ids therefore
// give RC_INVALID_PARM even on a server that lacks ObjectSignal.
int cuSignalObj(Sess_o* sess, uint8_t signalType, LinkedList_t* ids) {
  // Indexed by signalType, so the order must follow the SIGNAL_ constants. Entry 0 only fills the
  // gap, and the range check below keeps the index within 1 to 3.
  static const char* const kNames[] = {"", "EVENT", "HOLD", "RELEASE"};
  if (signalType < SIGNAL_EVENT || signalType > SIGNAL_RELEASE) return RC_INVALID_PARM;
  // A null list counts as empty; the verb then goes out with its type and no id list.
  const unsigned count = ids != nullptr ? ids->llGetNumItems(ids) : 0;
  if (count > sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT)) return RC_INVALID_PARM;
  if (!sess->sessTestFuncMap(sess, CU_FUNC_OBJECT_SIGNAL)) {
    TRACE(TR_VERBINFO, "cuSignalobj: server downlevel.\n");
    return RC_NO_CAPABILITY;
  }
  TRACE(TR_VERBINFO, "cuSignalObj: num Objects %d signalType: >%s<\n", static_cast<int>(count),
        kNames[signalType]);
  CuBuild b;
  int rc = cuBuildStart(sess, VB_ObjectSignal, b, RC_NO_SEND_BUFFER);
  if (rc != RC_OK) return rc;
  cuPutU8(b, cuFieldOff(VB_ObjectSignal, "signalType"), signalType);
  if (count != 0) {
    // Eight bytes per id must fit the variable area. The product is formed in 64 bits so that a
    // large count cannot wrap around and pass the test.
    if (static_cast<unsigned long long>(count) * 8 > CU_VAR_AREA_MAX) return RC_INVALID_PARM;
    // The ids are written straight into the buffer, past what is already used, and cuSetDesc
    // records them only after the loop.
    unsigned char* at = cuVarEnd(b);
    for (llNode_t* n = ids->head; n != nullptr; n = ids->llGetNextItem(ids, n)) {
      const uint64_t id = *static_cast<const uint64_t*>(ids->llGetData(ids, n));
      // High half first, then the low half, the order the other verbs name in versIdHi and
      // versIdLo.
      SetFour(at, static_cast<unsigned>(id >> 32));
      SetFour(at + 4, static_cast<unsigned>(id));
      at += 8;
    }
    // The length is in bytes, not ids: three ids give 24.
    cuSetDesc(b, cuFieldOff(VB_ObjectSignal, "versIdList"), count * 8);
  }
  rc = cuBuildSend(sess, b);
  if (rc != RC_OK) TRACE(TR_VERBINFO, "Received rc: %d trying to send VB_ObjectSignal\n", rc);
  return rc;
}
