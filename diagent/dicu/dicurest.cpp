/*
 * Carries the restore dialogue between the agent and the browser, one function for each verb sent
 * or read. Senders start a CuBuild on the browser session, put fixed fields at offsets looked up
 * by name, lay the texts into the variable area and send; two of them move that area and write the
 * length themselves. Readers check the verb's length, then its version, then its fields, and turn
 * a malformed or overlong field into an error code. Questions and answers are separate calls: the
 * volume and key requests go out first, and the matching getter then receives the next verb. The
 * restore request is different, as it is decoded from the verb already in the session's buffer.
 * Text errors are latched in Texts and Reader, so a run of fields is checked once at its end.
 */
#include "diagent/dicu/dicurest.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <type_traits>
#include <vector>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restspec.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cuverb.h"
#include "common/enc/crypto.h"
#include "common/mem/mempool.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/string/strutils.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicufield.h"

static const char trSrcFile[] = "dicurest.cpp";

namespace {

// Written into each verb built here; the readers answer another version with RC_PROTOCOL_ERROR.
constexpr unsigned short kVerbVersion = 1;
// diBeginRestoreResp: its texts start one byte before the catalogue's area,
// its length counts from the catalogue's.
constexpr unsigned kBeginRestoreVarOff = 49;
// diEncryptKey: four zero words behind ll, the texts one byte early, one
// zero byte after them.
constexpr unsigned kEncKeyVarOff = 42;
constexpr unsigned kVolumeNameMax = 1024;  // 1023 bytes and the terminator
// Every text of a verb the agent builds fits the variable area whole.
constexpr unsigned kWhole = CU_VAR_AREA_MAX;

// Null for a missing session and for one without an options getter, so callers must test the
// result before use.
clientOptions* optionsOf(Sess_o* s) {
  return s != nullptr && s->sessGetOptions != nullptr ? s->sessGetOptions(s) : nullptr;
}

// f starts at 0, so without options, or when the lookup leaves f alone, the option counts as not
// forced. The result is brought to 0 or 1 because it goes straight into a one-byte field.
unsigned char forced(clientOptions* o, unsigned short id) {
  int f = 0;
  if (o != nullptr) o->optIsOptServerForced(id, &f);
  return f != 0 ? 1 : 0;
}

// A transport failure below 0 ends the exchange as the user would.
int recvRc(int rc) { return rc < 0 ? RC_ABORT : rc; }

// Lays the texts of a verb in field order.
struct Texts {
  // A reference, so the builder must outlive this object.
  CuBuild& b;
  int rc = RC_OK;
  void put(unsigned descOff, const char* text) {
    // The put is tried even after an earlier one failed, but only the first failure is kept.
    // Callers can therefore lay all their texts in order and look at rc once, before sending.
    const int r = dicuPutUcs(b, descOff, text, kWhole);
    if (rc == RC_OK) rc = r;
  }
};

// Takes the latched result of the texts: if one of them failed, the half-built verb is dropped
// here and the caller gets that code.
int sendBuilt(Sess_o* sess, CuBuild& b, int rc) {
  if (rc != RC_OK) return rc;
  return cuBuildSend(sess, b);
}

// A character field converted whole into out: 136 when it does not fit.
int wholeText(unsigned char* verb, unsigned varOff, unsigned descOff, char* out,
              unsigned outSize) {
  // n counts the bytes of the UCS-2 field, not its characters, hence the halving below. A field of
  // 10 bytes holds 5 characters, which with glibc's MB_LEN_MAX of 16 gives a buffer of 81 bytes.
  unsigned char* p = nullptr;
  unsigned short n = 0;
  if (cuGetFieldAt(verb, varOff, descOff, &p, &n) != RC_OK) return RC_SESSION_FAILURE;
  // Every character takes at most MB_LEN_MAX local bytes: this room cuts nothing.
  std::vector<char> all(static_cast<size_t>(n / 2u) * MB_LEN_MAX + 1, '\0');
  int rc = dicuGetTextCut(verb, varOff, descOff, all.data(), static_cast<unsigned>(all.size()));
  if (rc != RC_OK) return rc;
  const size_t len = strlen(all.data());
  // The terminator needs a byte too, so a length equal to outSize is already refused: a 65-byte
  // buffer takes at most 64 bytes of text. Up to this point out has not been touched.
  if (len >= outSize) return RC_SESSION_FAILURE;
  memcpy(out, all.data(), len + 1);
  return RC_OK;
}

// The reader's steps over one received verb.
struct Reader {
  // Points into the session's buffer and is not owned; the reader is of use only while that verb
  // is still there.
  unsigned char* verb;
  unsigned varOff;
  // The first failure stays. Later text and bin calls then read nothing from the verb, though they
  // still empty their output or zero its length.
  int rc = RC_OK;
  // A name that does not fit its field whole is refused: cut, it would
  // name another object or another place.
  void text(unsigned descOff, char* out, unsigned outSize) {
    // Emptied before rc is looked at, so that each buffer handed in ends up as a terminated string
    // even when the verb was refused earlier.
    out[0] = '\0';
    if (rc != RC_OK) return;
    rc = wholeText(verb, varOff, descOff, out, outSize);
    if (rc != RC_OK)
      TRACE(TR_VERBINFO, "dicuGetRestoreRequest(): text at %u longer than its %u bytes\n",
            descOff, outSize);
  }
  // Raw bytes: a descriptor that runs past the verb or past the field is
  // refused, nothing copied.
  void bin(unsigned descOff, unsigned char* out, unsigned max, uint16_t* len) {
    *len = 0;
    if (rc != RC_OK) return;
    unsigned char* p = nullptr;
    unsigned short n = 0;
    // A field of exactly max bytes is accepted, since raw bytes get no terminator. Whoever uses
    // them must go by len.
    if (cuGetFieldAt(verb, varOff, descOff, &p, &n) != RC_OK || n > max) {
      TRACE(TR_VERBINFO,
            "dicuGetRestoreRequest(): field at %u runs past the verb or its %u bytes\n", descOff,
            max);
      rc = RC_SESSION_FAILURE;
      return;
    }
    // An empty field copies nothing and leaves out as it was; only the zero length says that there
    // is no data.
    if (n > 0) memcpy(out, p, n);
    *len = n;
  }
};

// Copied bytewise because a date may sit at any offset in the verb, where a cast pointer could be
// misaligned. There is no length check here: the caller must have made sure that the verb covers
// its fixed part.
nfDate dateAt(const unsigned char* verb, unsigned off) {
  nfDate d;
  memcpy(&d, verb + off, sizeof d);
  return d;
}

// A date whose bytes are all zero stands for "not given"; the restore request uses this to decide
// whether a date limit applies.
bool isLowest(const nfDate& d) {
  static const unsigned char zero[sizeof(nfDate)] = {};
  return memcmp(&d, zero, sizeof d) == 0;
}

// A path over max bytes loses its middle components; one that has no middle
// to lose (a single long component) is cut at a whole character, so that
// the browser never gets more than max bytes.
void shortenPath(char* path, unsigned short max) {
  size_t len = strlen(path);
  if (len <= max) return;
  // The cast bounds max: at 65535 the sum would wrap to 0, so callers must pass less than that.
  // The path is changed in place, which is why its length is measured again afterwards.
  strCompressPathName(path, static_cast<unsigned short>(max + 1));
  len = strlen(path);
  if (len <= max) return;
  // A zeroed state is the initial one for mbrlen, which splits the bytes into characters by the
  // current locale.
  mbstate_t st{};
  size_t kept = 0;
  while (kept < len) {
    const size_t step = mbrlen(path + kept, len - kept, &st);
    // mbrlen gives 0 for a null character, -1 for an invalid sequence and -2 for an incomplete
    // one. None of these can be stepped over, so the path ends before it.
    if (step == 0 || step == static_cast<size_t>(-1) || step == static_cast<size_t>(-2)) break;
    // With max 10 and 9 bytes kept, a two-byte character would make 11, so the path ends at 9
    // bytes rather than with half a character.
    if (kept + step > max) break;
    kept += step;
  }
  path[kept] = '\0';
}

}  // namespace

// Tells the browser the agent's restore settings, each value paired with a flag saying whether the
// server forces it. Without options the values are not written and the forced flags are 0.
// serverSess may be null and serves only the archive-delete permission; the third parameter is not
// used.
int dicuSendBeginRestoreResp(Sess_o* serverSess, Sess_o* browserSess, void**) {
  // The offsets are looked up on the first call and kept. C++ initialises a function's statics
  // once, even when several threads arrive together.
  static const unsigned oVersion = cuFieldOff(VB_diBeginRestoreResp, "verbVersion");
  static const unsigned oReplace = cuFieldOff(VB_diBeginRestoreResp, "replace");
  static const unsigned oTape = cuFieldOff(VB_diBeginRestoreResp, "tapePrompt");
  static const unsigned oSubDirs = cuFieldOff(VB_diBeginRestoreResp, "procSubDirs");
  static const unsigned oSkipPerm = cuFieldOff(VB_diBeginRestoreResp, "skipNTPermissions");
  static const unsigned oSkipSec = cuFieldOff(VB_diBeginRestoreResp, "skipNTSecurity");
  static const unsigned oReplaceF = cuFieldOff(VB_diBeginRestoreResp, "replaceForced");
  static const unsigned oTapeF = cuFieldOff(VB_diBeginRestoreResp, "tapePromptForced");
  static const unsigned oSubDirsF = cuFieldOff(VB_diBeginRestoreResp, "procSubDirsForced");
  static const unsigned oSkipPermF = cuFieldOff(VB_diBeginRestoreResp, "skipNTPermsForced");
  static const unsigned oSkipSecF = cuFieldOff(VB_diBeginRestoreResp, "skipNTSecForced");
  static const unsigned oArDel = cuFieldOff(VB_diBeginRestoreResp, "arDelPermitted");
  static const unsigned oEvtLog = cuFieldOff(VB_diBeginRestoreResp, "dfltEvtLogRestDest");
  static const unsigned oNqr = cuFieldOff(VB_diBeginRestoreResp, "disableNQR");
  static const unsigned oNqrF = cuFieldOff(VB_diBeginRestoreResp, "disableNQRForced");
  CuBuild b;
  int rc = cuBuildStart(browserSess, VB_diBeginRestoreResp, b);
  if (rc != RC_OK) return rc;
  // Moved before the text is put, so that the text is laid in from the new start.
  b.varOff = kBeginRestoreVarOff;
  clientOptions* o = optionsOf(browserSess);
  cuPutU16(b, oVersion, kVerbVersion);
  if (o != nullptr) {
    cuPutU8(b, oReplace, o->opt.REPLACE);
    cuPutU8(b, oTape, o->opt.TAPEPROMPT);
    cuPutU8(b, oSubDirs, o->opt.SUBDIR);
    cuPutU8(b, oSkipPerm, o->opt.SKIPNTPERMISSIONS);
    cuPutU8(b, oSkipSec, o->opt.SKIPNTSECURITYCRC);
    cuPutU8(b, oNqr, o->opt.DISABLENQR);
  }
  cuPutU8(b, oReplaceF, forced(o, OPT_REPLACE));
  cuPutU8(b, oTapeF, forced(o, OPT_TAPEPROMPT));
  cuPutU8(b, oSubDirsF, forced(o, OPT_SUBDIR));
  cuPutU8(b, oSkipPermF, forced(o, OPT_SKIPNTPERMISSIONS));
  cuPutU8(b, oSkipSecF, forced(o, OPT_SKIPNTSECURITYCRC));
  cuPutU8(b, oNqrF, forced(o, OPT_DISABLENQR));
  // Only a value of exactly 1 from the server session grants the permission. A missing session, a
  // missing getter or another value means no.
  const bool arDel = serverSess != nullptr && serverSess->sessGetUint8 != nullptr &&
                     serverSess->sessGetUint8(serverSess, SESS_SRV_ARCHDEL) == 1;
  cuPutU8(b, oArDel, arDel ? 1 : 0);
  rc = dicuPutUcs(b, oEvtLog, "", kWhole);  // no event-log destination here
  if (rc != RC_OK) return rc;
  cuBuildFinish(b);
  // Written after cuBuildFinish so that this length is the one that stays in the verb. A varLen of
  // 10 gives 49 + 1 + 10 = 60, the extra 1 making up for the start one byte early.
  SetFour(b.verb + 8, kBeginRestoreVarOff + 1 + b.varLen);
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, b.verb);
  return browserSess->sessSendVerb(browserSess, b.verb);
}

// Works in two phases. First the fields go into ctx, out and locals; if one fails, the function
// returns with attr, global, spec and the options untouched, though ctx and out may be partly
// filled. Only then are those records written. global, spec and attr may be null; ctx, out and the
// session may not.
int dicuGetRestoreRequest(DccRestoreGlobalData* global, RestoreSpec_t* spec, Sess_o* browserSess,
                          PrivDiRestData_t* ctx, ServerAttrib* attr, dicuRestoreReq_t* out) {
  auto off = [](const char* name) { return cuFieldOff(VB_diRestore, name); };
  static const unsigned oVersion = off("verbVersion"), oNode = off("node"),
                        oConfirms = off("confirms"), oFs = off("fsName"), oHl = off("hl"),
                        oLl = off("ll"), oDest = off("destination"), oRestType = off("restoreType"),
                        oObjType = off("rvqObjectType"), oFinished = off("finished"),
                        oFsID = off("fsID"), oVersHi = off("versIdHi"), oVersLo = off("versIdLo"),
                        oOrder1 = off("restoreOrder1"), oObjState = off("objState"),
                        oObjInfo = off("objInfo"), oFullyWild = off("fullyWildcarded"),
                        oWild = off("wildcarded"), oSubDirs = off("procSubDirs"),
                        oEntireFs = off("restEntireFileSpace"), oVolInfo = off("restoreVolInfo"),
                        oReplace = off("replaceFile"), oOverwrite = off("overwrite"),
                        oIfNewer = off("restoreIfNewer"), oDirsOnly = off("dirsOnly"),
                        oFilesOnly = off("filesOnly"), oPreserve = off("preservePath"),
                        oPit = off("pitDate"), oSkipPerm = off("skipNTPermissions"),
                        oSkipSec = off("skipNTSecurity"), oTape = off("tapePrompt"),
                        oDescr = off("descr"), oImgHi = off("imageSizeHi"),
                        oImgLo = off("imageSizeLo"), oImgIncr = off("imageIncremental"),
                        oImgDel = off("imageDeleteFiles"), oImgIns = off("imageInsertDate"),
                        oObjSet = off("objectSetName"), oBsLocal = off("bsIsLocal"),
                        oGroupType = off("groupType"), oGroupHi = off("groupObjIdHi"),
                        oGroupLo = off("groupObjIdLo"), oBaseInfo = off("baseObjInfo"),
                        oBase1 = off("baseRestoreOrder1"), oInsDate = off("insDate"),
                        oLeader = off("bIsGroupLeader"), oToc = off("tocSetToken"),
                        oGroupPath = off("groupPathName"), oZelType = off("zelType"),
                        oZelInst = off("zelInstanceName"), oZelFile = off("bIsZelFile"),
                        oActDb = off("bActivatedb"), oApplyLogs = off("bApplyLogs"),
                        oAction = off("actionType"), oMvx = off("mvxCfgPath"),
                        oOptFile = off("optFilePath"), oQryResp = off("qryRespData"),
                        oBackDel = off("backDelType"), oVirtFs = off("virtualFS"),
                        oVirtHl = off("virtualHL"), oEvent = off("eventType"),
                        oToken = off("requestToken"), oRms = off("vssRMSList"),
                        oRestOpts = off("vssRestOpts"), oFrom = off("fromDate"),
                        oTo = off("toDate"), oFromTo = off("isFromToSet"),
                        oLock = off("bLockGroup"), oIsolate = off("bIsolateGroup"),
                        oInplace = off("bInplace"), oQdName = off("altQd9DbName"),
                        oQdPath = off("altQd9DbPath"), oQdLog = off("altQd9dbLogPath"),
                        oQdCont = off("altQd9dbContPath"), oOwner = off("fromOwner");
  static const unsigned varOff = cuVarOff(VB_diRestore);
  unsigned char* v = browserSess->sessGetBufferP(browserSess);
  // This one check covers the reads of fixed fields further down, which go by offset alone. Fields
  // in the variable area are checked one by one through their descriptors.
  if (v == nullptr || cuVerbLen(v) < varOff) return RC_SESSION_FAILURE;
  if (cuGetU16(v, oVersion) != kVerbVersion) {
    TRACE(TR_VERBINFO, "dicuGetRestoreRequest(): verb version %u\n", cuGetU16(v, oVersion));
    return RC_PROTOCOL_ERROR;
  }
  Reader r{v, varOff};
  // Buffers for texts that do not go into ctx or out. Each size includes the terminator, so a node
  // name may have 64 bytes.
  char node[65], descr[256], objSet[1281], owner[256], unused[1281];
  r.text(oNode, node, sizeof node);
  out->confirms = static_cast<uint16_t>(cuGetU16(v, oConfirms));
  r.text(oFs, ctx->fsName, sizeof ctx->fsName);
  r.text(oHl, ctx->hl, sizeof ctx->hl);
  r.text(oLl, ctx->ll, sizeof ctx->ll);
  // A destination the context cannot take whole is refused after the rest.
  bool destTooLong = false;
  {
    // The raw descriptor is read first because the limit applies to the field's bytes as sent,
    // before conversion. A field of exactly DICU_DEST_FIELD_LIMIT bytes is already too long.
    unsigned char* p = nullptr;
    unsigned short n = 0;
    // Stays empty when the destination is too long, since the text reader is then not called for
    // it.
    ctx->destination[0] = '\0';
    if (r.rc == RC_OK && cuGetFieldAt(v, varOff, oDest, &p, &n) != RC_OK) r.rc = RC_SESSION_FAILURE;
    if (r.rc == RC_OK && n >= DICU_DEST_FIELD_LIMIT)
      destTooLong = true;
    else
      r.text(oDest, ctx->destination, sizeof ctx->destination);
  }
  out->restoreType = static_cast<uint8_t>(cuGetU8(v, oRestType));
  out->finished = static_cast<uint8_t>(cuGetU8(v, oFinished));
  out->fsID = cuGetU32(v, oFsID);
  r.bin(oObjInfo, ctx->objInfo, DICU_OBJINFO_MAX, &ctx->objInfoLen);
  // Held in a local until everything has been read, so that a refused request does not change the
  // global replace setting.
  const uint8_t replaceFile = static_cast<uint8_t>(cuGetU8(v, oReplace));
  out->overwrite = static_cast<uint8_t>(cuGetU8(v, oOverwrite));
  const nfDate pit = dateAt(v, oPit);
  const nfDate imgIns = dateAt(v, oImgIns);
  r.text(oDescr, descr, sizeof descr);
  // The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 4294967298.
  ctx->imageSize = static_cast<uint64_t>(cuGetU32(v, oImgHi)) << 32 | cuGetU32(v, oImgLo);
  r.text(oObjSet, objSet, sizeof objSet);
  out->bsIsLocal = static_cast<uint8_t>(cuGetU8(v, oBsLocal));
  r.bin(oBaseInfo, ctx->baseObjInfo, DICU_OBJINFO_MAX, &ctx->baseObjInfoLen);
  out->bIsGroupLeader = static_cast<uint8_t>(cuGetU8(v, oLeader));
  out->tocSetToken = cuGetU32(v, oToc);
  r.text(oGroupPath, out->groupPathName, sizeof out->groupPathName);
  out->zelType = cuGetU32(v, oZelType);
  r.text(oZelInst, out->zelInstanceName, sizeof out->zelInstanceName);
  out->bIsZelFile = static_cast<uint8_t>(cuGetU8(v, oZelFile));
  out->bActivatedb = static_cast<uint8_t>(cuGetU8(v, oActDb));
  out->bApplyLogs = static_cast<uint8_t>(cuGetU8(v, oApplyLogs));
  out->actionType = cuGetU32(v, oAction);
  r.text(oMvx, out->mvxCfgPath, sizeof out->mvxCfgPath);
  // Its length still counts: a path over 1280 bytes refuses the whole request like other texts.
  r.text(oOptFile, unused, sizeof unused);  // read, not used
  r.bin(oQryResp, out->qryRespData, DICU_QRYRESP_MAX, &out->qryRespDataLen);
  out->backDelType = cuGetU32(v, oBackDel);
  r.text(oVirtFs, out->virtualFS, sizeof out->virtualFS);
  r.text(oVirtHl, out->virtualHL, sizeof out->virtualHL);
  out->eventType = static_cast<uint8_t>(cuGetU8(v, oEvent));
  r.text(oToken, out->requestToken, sizeof out->requestToken);
  r.text(oRms, out->vssRMSList, sizeof out->vssRMSList);
  r.text(oRestOpts, out->vssRestOpts, sizeof out->vssRestOpts);
  out->bLockGroup = static_cast<uint8_t>(cuGetU8(v, oLock));
  out->bIsolateGroup = static_cast<uint8_t>(cuGetU8(v, oIsolate));
  out->bInplace = static_cast<uint8_t>(cuGetU8(v, oInplace));
  r.text(oQdName, out->altQd9DbName, sizeof out->altQd9DbName);
  r.text(oQdPath, out->altQd9DbPath, sizeof out->altQd9DbPath);
  r.text(oQdLog, out->altQd9dbLogPath, sizeof out->altQd9dbLogPath);
  r.text(oQdCont, out->altQd9dbContPath, sizeof out->altQd9dbContPath);
  r.text(oOwner, owner, sizeof owner);
  // The point of no return: no field is refused after this, and a too long destination is reported
  // only once the records are filled.
  if (r.rc != RC_OK) return r.rc;

  // Everything read: now the records take it.
  if (attr != nullptr) {
    attr->objId = static_cast<uint64_t>(cuGetU32(v, oVersHi)) << 32 | cuGetU32(v, oVersLo);
    // The catalogue is asked only for the first of five 32-bit words; the others follow at steps
    // of 4 bytes, 20 bytes in all.
    attr->restoreOrder =
        Set160(cuGetU32(v, oOrder1), cuGetU32(v, oOrder1 + 4), cuGetU32(v, oOrder1 + 8),
               cuGetU32(v, oOrder1 + 12), cuGetU32(v, oOrder1 + 16));
    attr->objState = static_cast<uint8_t>(cuGetU8(v, oObjState));
    attr->groupType = static_cast<uint8_t>(cuGetU8(v, oGroupType));
    attr->groupObjId = static_cast<uint64_t>(cuGetU32(v, oGroupHi)) << 32 | cuGetU32(v, oGroupLo);
    attr->baseRestoreOrder =
        Set160(cuGetU32(v, oBase1), cuGetU32(v, oBase1 + 4), cuGetU32(v, oBase1 + 8),
               cuGetU32(v, oBase1 + 12), cuGetU32(v, oBase1 + 16));
    attr->insDate = dateAt(v, oInsDate);
  }
  if (global != nullptr) global->setReplace(replaceFile);
  if (spec != nullptr) {
    // node, descr and owner are arrays of this call, so spec gets copies from its own pool, which
    // live on after the return.
    spec->nodeName = mpStrDup(spec->memPool, node);
    spec->fsName = mpStrDup(spec->memPool, ctx->fsName);
    // Restore type 2 alone selects the restore without a query.
    spec->noQryRestore = out->restoreType == 2 ? 1 : 0;
    spec->objType = cuGetU32(v, oObjType);
    // This flag, like the date flags below, is raised here but not lowered, so a spec used for a
    // second request keeps it unless the caller resets it.
    if (cuGetU8(v, oObjState) == 2) spec->bInactive = 1;
    spec->bMatchAll = cuGetU8(v, oFullyWild);
    spec->bWildcard = cuGetU8(v, oWild);
    spec->procSubDirs = cuGetU8(v, oSubDirs);
    spec->bWholeTree = cuGetU8(v, oEntireFs);
    spec->bVolInfo = cuGetU8(v, oVolInfo);
    spec->restoreIfNewer = cuGetU8(v, oIfNewer);
    spec->bDirsOnly = cuGetU8(v, oDirsOnly);
    spec->bFilesOnly = cuGetU8(v, oFilesOnly);
    spec->preservePath = cuGetU8(v, oPreserve);
    spec->pitDate = pit;
    if (!isLowest(pit)) spec->bPitDate = 1;
    spec->descriptionPattern = mpStrDup(spec->memPool, descr);
    spec->bIncremental = cuGetU8(v, oImgIncr);
    spec->bDeleteFiles = cuGetU8(v, oImgDel);
    // The image insert date serves as the lower bound by default. An explicit from-to range
    // further down replaces it, so that block has to come later.
    spec->fromDate = imgIns;
    if (!isLowest(imgIns)) spec->bFromDate = 1;
    if (spec->setObjectSetName != nullptr) spec->setObjectSetName(spec, objSet);
    // With an explicit range both flags are set without looking at the dates, so an all-zero bound
    // counts as given here.
    if (cuGetU8(v, oFromTo) != 0) {
      spec->fromDate = dateAt(v, oFrom);
      spec->toDate = dateAt(v, oTo);
      spec->bFromDate = 1;
      spec->bToDate = 1;
    }
    spec->ownerName = mpStrDup(spec->memPool, owner);
  }
  if (clientOptions* o = optionsOf(browserSess)) {
    // The restore threads of the requests before this one read these while
    // it is decoded: a setting is written only when the browser changes it.
    auto take = [](auto& field, unsigned value) {
      using T = std::remove_reference_t<decltype(field)>;
      // Compared in the field's own type. If a field were a signed char, 200 would be stored as
      // -56, differ from 200 each time and be written again with every request.
      if (field != static_cast<T>(value)) field = static_cast<T>(value);
    };
    take(o->opt.SKIPNTPERMISSIONS, cuGetU8(v, oSkipPerm));
    take(o->opt.SKIPNTSECURITYCRC, cuGetU8(v, oSkipSec));
    take(o->opt.TAPEPROMPT, cuGetU8(v, oTape));
  }
  // Reported last, with a code of its own: the records are complete by now except for the empty
  // destination, and the caller must not take them for an accepted request.
  if (destTooLong) {
    TRACE(TR_VERBINFO, "dicuGetRestoreRequest(): destination of %u bytes or more not taken\n",
          DICU_DEST_FIELD_LIMIT);
    return RC_OPERAND_TOO_LONG;
  }
  return RC_OK;
}

// Reports a result or progress of the restore and flushes it, so that the browser sees it without
// waiting for further verbs. type, resultCode and compGroupType travel in 16 bits and msgType in
// 8, so larger values do not survive.
int dicuSendRestoreResp(Sess_o* browserSess, unsigned msgType, unsigned fsID, char* srcHL,
                        char* srcLL, char* destFS, char* destHL, char* destLL,
                        unsigned long long fileSize, char* reopenTime, unsigned resultCode,
                        unsigned type, unsigned compGroupType, char* genericString) {
  auto off = [](const char* name) { return cuFieldOff(VB_diRestoreResp, name); };
  static const unsigned oVersion = off("verbVersion"), oFsID = off("fsID"), oSrcHL = off("srcHL"),
                        oSrcLL = off("srcLL"), oDestFS = off("destFS"), oDestHL = off("destHL"),
                        oDestLL = off("destLL"), oSizeHi = off("fileSizeHi"),
                        oSizeLo = off("fileSizeLo"), oType = off("type"),
                        oResult = off("resultCode"), oMsgType = off("msgType"),
                        oReopen = off("reopenTime"), oComp = off("compGroupType"),
                        oGeneric = off("genericString");
  // Shortens the caller's own buffer, which must be writable and reads differently after the call
  // if the path was over the limit.
  if (destHL != nullptr) shortenPath(destHL, DICU_DEST_HL_MAX);
  CuBuild b;
  int rc = cuBuildStart(browserSess, VB_diRestoreResp, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, kVerbVersion);
  cuPutU32(b, oFsID, fsID);
  Texts t{b};
  t.put(oSrcHL, srcHL);
  t.put(oSrcLL, srcLL);
  t.put(oDestFS, destFS);
  t.put(oDestHL, destHL);
  t.put(oDestLL, destLL);
  cuPutU64(b, oSizeHi, oSizeLo, fileSize);
  cuPutU16(b, oType, type);
  cuPutU16(b, oResult, resultCode);
  cuPutU8(b, oMsgType, msgType);
  t.put(oReopen, reopenTime);
  cuPutU16(b, oComp, compGroupType);
  t.put(oGeneric, genericString);
  // A verb that was not sent is not flushed either. A session without a flush function counts as
  // success once the send has worked.
  rc = sendBuilt(browserSess, b, t.rc);
  if (rc != RC_OK) return rc;
  return browserSess->sessFlushVerb != nullptr ? browserSess->sessFlushVerb(browserSess) : RC_OK;
}

// Puts the question about an existing file to the browser, with date and size of both copies for
// comparison. It returns once the verb is sent; the answer is not read here.
int dicuSendFileExist(Sess_o* browserSess, char* serverPath, char* destFS, char* destHL,
                      char* destLL, nfDate srcDate, unsigned long long srcSize, nfDate destDate,
                      unsigned long long destSize, unsigned char replaceFile, int accessDenied,
                      int fileInUse) {
  auto off = [](const char* name) { return cuFieldOff(VB_diFileExist, name); };
  static const unsigned oVersion = off("verbVersion"), oPath = off("serverPath"),
                        oDestFS = off("destFS"), oDestHL = off("destHL"), oDestLL = off("destLL"),
                        oSrcDate = off("srcLastModDateTime"), oSrcHi = off("srcFileSizeHi"),
                        oSrcLo = off("srcFileSizeLo"), oReplace = off("replaceFile"),
                        oDenied = off("accessDenied"), oInUse = off("bFileInUse"),
                        oDestDate = off("destLastModDateTime"), oDestHi = off("destFileSizeHi"),
                        oDestLo = off("destFileSizeLo");
  CuBuild b;
  int rc = cuBuildStart(browserSess, VB_diFileExist, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, kVerbVersion);
  Texts t{b};
  t.put(oPath, serverPath);
  t.put(oDestFS, destFS);
  t.put(oDestHL, destHL);
  t.put(oDestLL, destLL);
  cuPutDate(b, oSrcDate, srcDate);
  cuPutU64(b, oSrcHi, oSrcLo, srcSize);
  cuPutU8(b, oReplace, replaceFile);
  // Brought to 0 or 1 because the field is one byte: an int of 256 would otherwise arrive as 0.
  cuPutU8(b, oDenied, accessDenied != 0 ? 1 : 0);
  cuPutU8(b, oInUse, fileInUse != 0 ? 1 : 0);
  cuPutDate(b, oDestDate, destDate);
  cuPutU64(b, oDestHi, oDestLo, destSize);
  return sendBuilt(browserSess, b, t.rc);
}

// Sends the question, despite its name; dicuGetVolumeInfoResp then receives the answer on the same
// session. With no texts there is no latched error to pass on.
int dicuGetVolumeInfoReq(Sess_o* browserSess, unsigned char volumeOrder,
                         unsigned char volumeNumber) {
  static const unsigned oVersion = cuFieldOff(VB_diGetVolumeInfo, "version");
  static const unsigned oOrder = cuFieldOff(VB_diGetVolumeInfo, "volumeOrder");
  static const unsigned oNumber = cuFieldOff(VB_diGetVolumeInfo, "volumeNumber");
  CuBuild b;
  int rc = cuBuildStart(browserSess, VB_diGetVolumeInfo, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, kVerbVersion);
  cuPutU8(b, oOrder, volumeOrder);
  cuPutU8(b, oNumber, volumeNumber);
  return cuBuildSend(browserSess, b);
}

// Receives the next verb from the browser. The three outputs are written only after all checks
// have passed. The size of volumeName is not passed in: it must have room for kVolumeNameMax
// bytes, terminator included.
int dicuGetVolumeInfoResp(Sess_o* browserSess, unsigned char* volumeType, char* volumeName,
                          int* resp) {
  static const unsigned oVersion = cuFieldOff(VB_diGetVolumeInfoResp, "version");
  static const unsigned oType = cuFieldOff(VB_diGetVolumeInfoResp, "volumeType");
  static const unsigned oName = cuFieldOff(VB_diGetVolumeInfoResp, "volumeName");
  static const unsigned oResp = cuFieldOff(VB_diGetVolumeInfoResp, "resp");
  static const unsigned varOff = cuVarOff(VB_diGetVolumeInfoResp);
  unsigned char* v = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(browserSess, &v, &code);
  if (rc != RC_OK) return recvRc(rc);
  if (cuVerbLen(v) < varOff) return RC_SESSION_FAILURE;
  if (cuGetU16(v, oVersion) != kVerbVersion) return RC_PROTOCOL_ERROR;
  // Converted into a local first, so that a name refused for its length leaves the caller's buffer
  // alone.
  char name[kVolumeNameMax];
  rc = wholeText(v, varOff, oName, name, sizeof name);
  if (rc != RC_OK) return rc;
  *volumeType = static_cast<unsigned char>(cuGetU8(v, oType));
  memcpy(volumeName, name, strlen(name) + 1);
  *resp = static_cast<int>(cuGetU16(v, oResp));
  return RC_OK;
}

// Tells the browser which volume is to be mounted and for which object. The eight texts share one
// variable area, and if one of them fails nothing is sent.
int dicuSendMediaMount(Sess_o* browserSess, char* devClassName, char* volumeName, char* srcFS,
                       char* srcHL, char* srcLL, char* destFS, char* destHL, char* destLL,
                       int skipTapeVolumeSupported) {
  auto off = [](const char* name) { return cuFieldOff(VB_diMediaMount, name); };
  static const unsigned oVersion = off("verbVersion"), oDev = off("devClassName"),
                        oVol = off("volumeName"), oSrcFS = off("srcFS"), oSrcHL = off("srcHL"),
                        oSrcLL = off("srcLL"), oDestFS = off("destFS"), oDestHL = off("destHL"),
                        oDestLL = off("destLL"), oSkip = off("skipTapeVolumeSupported");
  CuBuild b;
  int rc = cuBuildStart(browserSess, VB_diMediaMount, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, kVerbVersion);
  Texts t{b};
  t.put(oDev, devClassName);
  t.put(oVol, volumeName);
  t.put(oSrcFS, srcFS);
  t.put(oSrcHL, srcHL);
  t.put(oSrcLL, srcLL);
  t.put(oDestFS, destFS);
  t.put(oDestHL, destHL);
  t.put(oDestLL, destLL);
  cuPutU8(b, oSkip, static_cast<unsigned>(skipTapeVolumeSupported));
  return sendBuilt(browserSess, b, t.rc);
}

// Asks the browser for the key of one object; dicuGetEncKeyResp must follow to receive the answer.
int dicuSendEncKey(Sess_o* browserSess, char* fs, char* hl, char* ll) {
  static const unsigned oVersion = cuFieldOff(VB_diEncryptKey, "verbVersion");
  static const unsigned oFs = cuFieldOff(VB_diEncryptKey, "fs");
  static const unsigned oHl = cuFieldOff(VB_diEncryptKey, "hl");
  static const unsigned oLl = cuFieldOff(VB_diEncryptKey, "ll");
  CuBuild b;
  int rc = cuBuildStart(browserSess, VB_diEncryptKey, b);
  if (rc != RC_OK) return rc;
  b.varOff = kEncKeyVarOff;  // the four spare words at 26-41 stay zero
  cuPutU16(b, oVersion, kVerbVersion);
  Texts t{b};
  t.put(oFs, fs);
  t.put(oHl, hl);
  t.put(oLl, ll);
  // Checked before the closing byte and the length are written, as both depend on where the texts
  // ended.
  if (t.rc != RC_OK) return t.rc;
  cuVarEnd(b)[0] = 0;  // the byte the browser reads behind the texts
  cuBuildFinish(b);
  // The 1 counts the zero byte behind the texts: with 30 bytes of texts the length is 42 + 30 + 1
  // = 73. It is written after cuBuildFinish so that this value stays.
  SetFour(b.verb + 8, kEncKeyVarOff + b.varLen + 1);
  if (TR_VERBDETAIL) trPrintVerb(trSrcFile, __LINE__, b.verb);
  return browserSess->sessSendVerb(browserSess, b.verb);
}

// Receives the browser's answer and hands out the key as terminated text. key must have room for
// DICU_KEY_TEXT_MAX + 1 bytes. Intermediate copies are wiped before the return.
int dicuGetEncKeyResp(Sess_o* browserSess, char* key, unsigned short* resp) {
  static const unsigned oVersion = cuFieldOff(VB_diEncryptKeyResp, "verbVersion");
  static const unsigned oResp = cuFieldOff(VB_diEncryptKeyResp, "resp");
  static const unsigned oEnc = cuFieldOff(VB_diEncryptKeyResp, "isKeyEncrypted");
  static const unsigned oKey = cuFieldOff(VB_diEncryptKeyResp, "keyVerifier");
  static const unsigned varOff = cuVarOff(VB_diEncryptKeyResp);
  unsigned char* v = nullptr;
  unsigned code = 0;
  int rc = cuRecvVerb(browserSess, &v, &code);
  if (rc != RC_OK) return recvRc(rc);
  if (cuVerbLen(v) < varOff) return RC_SESSION_FAILURE;
  if (cuGetU16(v, oVersion) != kVerbVersion) return RC_PROTOCOL_ERROR;
  *resp = static_cast<unsigned short>(cuGetU16(v, oResp));
  // An answer without a key is still RC_OK and leaves key untouched, so callers must look at resp
  // before using key.
  if (*resp != DICU_RESP_KEY_GIVEN) return RC_OK;

  unsigned char* p = nullptr;
  unsigned short n = 0;
  // Kept apart from the length test because p and n may be used only if the descriptor was good:
  // an oversized key is wiped in the session's buffer, while after a bad descriptor there is
  // nothing known to wipe.
  const int field = cuGetFieldAt(v, varOff, oKey, &p, &n);
  if (field != RC_OK || n > DICU_KEY_VERIFIER_MAX) {
    TRACE(TR_VERBINFO, "dicuGetEncKeyResp(): key field runs past the verb or its %u bytes\n",
          DICU_KEY_VERIFIER_MAX);
    if (field == RC_OK) explicit_bzero(p, n);
    return RC_SESSION_FAILURE;
  }
  // Zeroed and one byte longer than the largest field accepted, so that a plain key of full length
  // is still terminated.
  unsigned char raw[DICU_KEY_VERIFIER_MAX + 1] = {};
  unsigned char text[DICU_KEY_VERIFIER_MAX + 1] = {};
  memcpy(raw, p, n);
  // Done as soon as the copy is taken, before anything can fail. explicit_bzero is used because a
  // compiler may drop a plain memset whose result is not read.
  explicit_bzero(p, n);  // the received copy in the session's buffer
  rc = RC_OK;
  unsigned keyLen = n;
  if (cuGetU8(v, oEnc) == 0) {
    memcpy(text, raw, n);
  } else {
    // The key is decrypted with the cipher type agreed for this session; a session that cannot
    // tell its type is taken as DES.
    const uint8_t type = browserSess->sessGetUint8 != nullptr
                             ? browserSess->sessGetUint8(browserSess, SESS_ENCRYPT_TYPE)
                             : CRYPT_TYPE_DES;
    Crypto* c = new_Crypto(type, &rc);
    if (c != nullptr) {
      uint32_t outLen = 0;
      unsigned char* sessKey = browserSess->sessGetSessKeyNew != nullptr
                                   ? browserSess->sessGetSessKeyNew(browserSess)
                                   : nullptr;
      // Without a session key nothing is decrypted and the call fails; the cipher object is
      // deleted either way.
      rc = sessKey == nullptr ? RC_SESSION_FAILURE
                              : c->cipherData(CRYPT_DECRYPT, sessKey, raw, n, text, &outLen);
      delete_Crypto(c);
      keyLen = outLen;
    } else if (rc == RC_OK) {
      // A null object with rc still RC_OK must become an error here, or the copy at the end would
      // hand out a key that was never decrypted.
      rc = RC_NO_MEMORY;
    }
    if (rc == RC_OK) {
      // The decrypted length may run past the text, so the text is ended within the limit and
      // measured up to its first zero byte. If 16 bytes come out and byte 5 is zero, keyLen
      // becomes 5.
      text[keyLen < DICU_KEY_TEXT_MAX ? keyLen : DICU_KEY_TEXT_MAX] = '\0';
      keyLen = static_cast<unsigned>(strlen(reinterpret_cast<char*>(text)));
    }
  }
  if (rc == RC_OK) {
    // Needed for the plain key, whose length is still that of the received field; a decrypted one
    // was already held to the limit above.
    if (keyLen > DICU_KEY_TEXT_MAX) keyLen = DICU_KEY_TEXT_MAX;
    memcpy(key, text, keyLen);
    key[keyLen] = '\0';
  }
  // Every path since the key was copied comes through here, failures included. A new early return
  // in between would leave the key on the stack.
  explicit_bzero(raw, sizeof raw);
  explicit_bzero(text, sizeof text);
  return rc;
}

// Sends the file space name to the browser and does not wait for an answer. A name that cannot be
// laid in whole sends nothing and returns its error.
int dicuSendAutoFsRename(Sess_o* browserSess, char* fsName) {
  static const unsigned oVersion = cuFieldOff(VB_diAutoFsRename, "verbVersion");
  static const unsigned oFs = cuFieldOff(VB_diAutoFsRename, "fsName");
  CuBuild b;
  int rc = cuBuildStart(browserSess, VB_diAutoFsRename, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, oVersion, kVerbVersion);
  Texts t{b};
  t.put(oFs, fsName);
  return sendBuilt(browserSess, b, t.rc);
}
