/*
 * Reads the browser's request for the file-space table and builds the entries that answer it. The
 * reader checks the verb's length, then both names, and stores the numbers last. Each of the two
 * senders starts a CuBuild on the browser session, fills fields at offsets looked up once, passes
 * its texts through a Texts collector and sends the entry if no text has failed. Both entry forms
 * use the same verb type and the same offset table, so a change to a field affects both.
 */
#include "diagent/dicu/dicucorr.h"

#include <cstring>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/filem/fmname.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicufield.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicucorr.cpp";

namespace {

// Byte offsets of the diCorrTableEntry fields. The members are initialised by position, so their
// order must stay that of the list in fields(). As they share one type, a swapped pair would still
// compile and put values into the wrong fields.
struct Fields {
  unsigned version, node, fsName, label, fsID, fsType, fsInfo, delim, codePage, backStart,
      backComplete, occHi, occLo, capHi, capLo, drive, remote, removable, available, aliased, vmp,
      inodeHi, inodeLo, basicType, msDfs, assocID, access, trueName, target, validLabel, sysDrive,
      cluster, hsm, nas, caseSens, hfsName, isHfs;
};

const Fields& fields() {
  auto off = [](const char* name) { return cuFieldOff(VB_diCorrTableEntry, name); };
  // Built on the first call and then kept. C++ guards the initialisation of a function-local
  // static, so threads of several sessions may make that first call at the same time.
  static const Fields f = {off("verbVersion"),
                           off("node"),
                           off("fsName"),
                           off("label"),
                           off("fsID"),
                           off("fsType"),
                           off("fsInfo"),
                           off("dirDelimiter"),
                           off("codePage"),
                           off("backStartDate"),
                           off("backCompleteDate"),
                           off("occupancyHi"),
                           off("occupancyLo"),
                           off("capacityHi"),
                           off("capacityLo"),
                           off("driveLetter"),
                           off("isRemote"),
                           off("isRemovable"),
                           off("isAvailable"),
                           off("isAliased"),
                           off("fsIsVMP"),
                           off("fsInodeHi"),
                           off("fsInodeLo"),
                           off("fsBasicType"),
                           off("fsIsMSDfs"),
                           off("associatedFsID"),
                           off("fsAccess"),
                           off("fsTrueName"),
                           off("targetService"),
                           off("hasValidVolLabel"),
                           off("bIsSystemDrive"),
                           off("bIsClusterDisk"),
                           off("fsHsmState"),
                           off("bIsNAS"),
                           off("bIsFSCaseSensitive"),
                           off("macHfsFsName"),
                           off("bIsMacHfsFS")};
  return f;
}

// Lays the texts in field order; the first failure is kept.
struct Texts {
  CuBuild& b;
  int rc = RC_OK;
  void put(unsigned descOff, const char* text) {
    // CU_VAR_AREA_MAX adds no limit of its own, because dicuPutUcs cuts at the room left in the
    // variable area. A full area therefore shortens a text without an error, while a text that
    // cannot be converted sets rc. Later texts are still laid after a failure, so the owner must
    // look at rc before sending.
    const int r = dicuPutUcs(b, descOff, text, CU_VAR_AREA_MAX);
    if (rc == RC_OK) rc = r;
  }
};

}  // namespace

// fsName must have room for DICU_CORR_FS_NAME bytes and node for DICU_CORR_NODE bytes: these
// constants, not sizes from the caller, bound the copies.
int dicuGetCorrTableRequest(Sess_o* browser, char* node, char* fsName, uint16_t* fsQueryType,
                            uint16_t* confirms, uint8_t* tableType, uint32_t* tocSetToken) {
  static const unsigned oFs = cuFieldOff(VB_diGetCorrTable, "fsName");
  static const unsigned oType = cuFieldOff(VB_diGetCorrTable, "fsQueryType");
  static const unsigned oConfirms = cuFieldOff(VB_diGetCorrTable, "confirms");
  static const unsigned oTable = cuFieldOff(VB_diGetCorrTable, "tableType");
  static const unsigned oNode = cuFieldOff(VB_diGetCorrTable, "node");
  static const unsigned oToc = cuFieldOff(VB_diGetCorrTable, "tocSetToken");
  static const unsigned varOff = cuVarOff(VB_diGetCorrTable);
  unsigned char* v = browser->sessGetBufferP(browser);
  // The numeric reads further down do not check the length themselves. A verb that reaches at
  // least to the variable area contains the whole fixed part, so this test covers them.
  if (v == nullptr || cuVerbLen(v) < varOff) return RC_SESSION_FAILURE;
  int rc = dicuGetText(v, varOff, oFs, fsName, DICU_CORR_FS_NAME);
  if (rc == RC_OK) rc = dicuGetText(v, varOff, oNode, node, DICU_CORR_NODE);
  // Returning before the numbers are read leaves the four numeric outputs as the caller had them.
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "dicuGetCorrTableRequest(): a name is damaged or over its buffer\n");
    return rc;
  }
  *fsQueryType = static_cast<uint16_t>(cuGetU16(v, oType));
  *confirms = static_cast<uint16_t>(cuGetU16(v, oConfirms));
  *tableType = static_cast<uint8_t>(cuGetU8(v, oTable));
  *tocSetToken = cuGetU32(v, oToc);
  TRACE(TR_VERBINFO, "dicuGetCorrTableRequest(): node '%s', fs '%s', type %u, table %u\n", node,
        fsName, *fsQueryType, *tableType);
  return RC_OK;
}

// Fields without a parameter here, such as the drive letter, the inode and the true name, are not
// written and keep what cuBuildStart left in them.
int dicuSendCorrTableResp(Sess_o* browser, const char* node, const char* fsName, const char* label,
                          uint32_t fsID, const char* fsType, const unsigned char* fsInfo,
                          uint16_t fsInfoLen, char dirDelimiter, uint16_t codePage,
                          nfDate backStartDate, nfDate backCompleteDate, uint64_t occupancy,
                          uint64_t capacity, uint8_t bIsNAS, uint8_t bIsFSCaseSensitive,
                          uint8_t bIsMacHfsFS, const char* macHfsFsName) {
  const Fields& f = fields();
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diCorrTableEntry, b);
  if (rc != RC_OK) return rc;
  cuPutU16(b, f.version, 1);
  // The texts go to the end of the variable area one after another, so the order of the put calls
  // is the order of their contents in the verb.
  Texts t{b};
  t.put(f.node, node);
  t.put(f.fsName, fsName);
  t.put(f.label, label);
  cuPutU32(b, f.fsID, fsID);
  t.put(f.fsType, fsType);
  cuPutBin(b, f.fsInfo, fsInfo, fsInfoLen);
  cuPutU8(b, f.delim, static_cast<unsigned char>(dirDelimiter));
  cuPutU16(b, f.codePage, codePage);
  cuPutDate(b, f.backStart, backStartDate);
  cuPutDate(b, f.backComplete, backCompleteDate);
  // A 64-bit count is split over two 32-bit fields: 5 GiB is 0x140000000 and travels as Hi 1 and
  // Lo 0x40000000.
  cuPutU64(b, f.occHi, f.occLo, occupancy);
  cuPutU64(b, f.capHi, f.capLo, capacity);
  cuPutU8(b, f.nas, bIsNAS);
  cuPutU8(b, f.caseSens, bIsFSCaseSensitive);
  cuPutU8(b, f.isHfs, bIsMacHfsFS);
  t.put(f.hfsName, macHfsFsName);
  // Tested once, after all fields: the unfinished entry is dropped here and nothing reaches the
  // browser.
  if (t.rc != RC_OK) return t.rc;
  return cuBuildSend(browser, b);
}

// info must not be null, as it is read without a test. spec may be null, and so may its fs.
int dicuSendCorrCTabResp(Sess_o* browser, const char* node, fileSpec_t* spec,
                         const fioStatFSInfo* info, uint8_t bIsNAS) {
  const Fields& f = fields();
  CuBuild b;
  int rc = cuBuildStart(browser, VB_diCorrTableEntry, b);
  if (rc != RC_OK) return rc;
  // A mounted file system of this machine is always available, never
  // aliased and always named: its entry bears the name the record gives it.
  const char* name = info->fsName;
  // Goes into fsAccess alone; fsName and fsTrueName take the record's name even when the
  // specification names the file space differently.
  const char* fs = spec != nullptr && spec->fs != nullptr ? spec->fs : name;
  cuPutU16(b, f.version, 1);
  Texts t{b};
  t.put(f.node, node);
  t.put(f.fsName, name);
  // An unnamed file system still gets a label field, with length 0, and its validLabel byte below
  // is 0 to match.
  t.put(f.label, info->isNamed != 0 ? name : "");
  t.put(f.fsType, info->fsTypeName);
  cuPutU8(b, f.delim, static_cast<unsigned char>(info->delimiter));
  cuPutU16(b, f.codePage, info->codePage);
  cuPutU64(b, f.occHi, f.occLo, info->fsOccupancy);
  cuPutU64(b, f.capHi, f.capLo, info->fsCapacity);
  cuPutU8(b, f.drive, info->hasDriveLetter);
  cuPutU8(b, f.remote, info->isRemote);
  cuPutU8(b, f.removable, info->isRemovable);
  cuPutU8(b, f.available, info->isAccessible);
  cuPutU8(b, f.vmp, info->isVirtualMountPoint);
  cuPutU64(b, f.inodeHi, f.inodeLo, info->mntInode);
  cuPutU32(b, f.basicType, info->basicType);
  t.put(f.access, fs);
  t.put(f.trueName, name);
  // A null text is allowed: dicuPutUcs writes a descriptor of length 0 for it.
  t.put(f.target, spec != nullptr ? spec->targetService : nullptr);
  cuPutU8(b, f.validLabel, info->isNamed != 0 ? 1 : 0);
  cuPutU8(b, f.nas, bIsNAS);
  cuPutU8(b, f.caseSens, info->isCaseSensitive);
  // No HFS name is known here, but the descriptor is still set, so that it points at the running
  // offset with length 0.
  t.put(f.hfsName, nullptr);
  if (t.rc != RC_OK) return t.rc;
  return cuBuildSend(browser, b);
}
