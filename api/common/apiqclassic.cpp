// The classic query calls: the classic query blocks become blocks of the
// newer family, the newer calls do the work, and each response is copied
// back into the caller's classic block of its version.
#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apiget.h"
#include "api/common/apiquery.h"
#include "api/common/apistruct.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

// Translates between the classic query layouts and the newer calls. rvqBeginQuery builds a newer
// query block on the stack and passes it to kvrBeginQuery. rvqGetNextQObj lets kvrGetNextQObj fill
// an internal area in a version chosen by query type, then copies out the fields that the version
// in the caller's buffer has. That version decides two things that must agree: the size helpers
// say how many bytes the buffer needs, and the copy helpers which fields are written. Nothing is
// kept here between calls; the query type is read from the handle's data.
static const char trSrcFile[] = "apiqclassic.cpp";

namespace {

// The internal response area of rvqGetNextQObj.
constexpr size_t kRespArea = 5984;
static_assert(sizeof(kvrQryRespBackupData) <= kRespArea, "a backup response fits the area");

constexpr size_t kArchiveV1 = offsetof(kvrQryRespArchiveData, restoreOrderExt);
constexpr size_t kBackupV1 = offsetof(kvrQryRespBackupData, restoreOrderExt);

// A size is the offset of the first field the version does not have, so version 1 ends just before
// restoreOrderExt and version 2 before compressType. Versions 3 to 5 share the full size.
// copyArchive must not write beyond the size given here, so a field added there for a version
// needs a look at this function too.
size_t classicArchiveSize(uint16_t v) {
  if (v == 1) return kArchiveV1;
  if (v == 2) return offsetof(kvrQryRespArchiveData, compressType);
  return v >= 3 && v <= 5 ? sizeof(kvrQryRespArchiveData) : 0;
}
// There is no version 3 layout: 3 gives 0 like an unknown number, and rvqGetNextQObj turns 0 into
// a bad-version error.
size_t classicBackupSize(uint16_t v) {
  switch (v) {
    case 1: return kBackupV1;
    case 2: return offsetof(kvrQryRespBackupData, groupObjId);
    case 4: return offsetof(kvrQryRespBackupData, tocStatus);
    case 5: return offsetof(kvrQryRespBackupData, encryptionType);
    case 6: return sizeof(kvrQryRespBackupData);
    default: return 0;
  }
}
size_t classicFsSize(uint16_t v) {
  if (v == 1) return offsetof(kvrQryRespFSData, backStartDate);
  if (v == 2) return offsetof(kvrQryRespFSData, incrImageDate);
  return v == 3 ? offsetof(kvrQryRespFSData, isUnicode) : 0;
}
// Indexed by version minus 1, and used both as the least buffer length and as the byte count
// reported: version 2 gives 456.
constexpr size_t kMcDetailSizes[] = {436, 456, 460};

void text(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src != nullptr ? src : "");
}

// The classic object name lies in the first 2308 bytes of the field.
void putName(kvrObjName* dst, const kvrObjName* src) {
  kvrObjName2objName(reinterpret_cast<S_rvqObjName*>(dst), src);
}

// The caller's block may be only as long as its version, so fields are written in version steps:
// at version 2, compressType and the fields of later versions stay untouched. The caller's
// stVersion is read and not written.
void copyArchive(kvrQryRespArchiveData* c, const kvrQryRespArchiveData* k) {
  const uint16_t v = c->stVersion;
  putName(&c->objName, &k->objName);
  c->copyGroup = k->copyGroup;
  memcpy(c->mcName, k->mcName, sizeof c->mcName);
  memcpy(c->owner, k->owner, sizeof c->owner);
  c->objId = k->objId;
  c->restoreOrder = k->restoreOrder;
  c->mediaClass = k->mediaClass;
  c->insDate = k->insDate;
  c->expDate = k->expDate;
  memcpy(c->descr, k->descr, sizeof c->descr);
  c->objInfoLen = k->objInfoLen;
  memcpy(c->objInfo, k->objInfo, k->objInfoLen);
  if (v >= 2) {
    memcpy(c->restoreOrderExt, k->restoreOrderExt, sizeof c->restoreOrderExt);
    c->sizeEstimate = k->sizeEstimate;
  }
  if (v >= 3) c->compressType = k->compressType;
  if (v >= 4) {
    c->retentionInitiated = k->retentionInitiated;
    c->objHeld = k->objHeld;
  }
  if (v >= 5) c->encryptionType = k->encryptionType;
}

// Version 2 adds the restore order and size estimate, version 4 the group and base-object fields,
// version 5 the group members and version 6 the encryption type. Each step must stay within
// classicBackupSize for the same version.
void copyBackup(kvrQryRespBackupData* c, const kvrQryRespBackupData* k) {
  const uint16_t v = c->stVersion;
  putName(&c->objName, &k->objName);
  c->copyGroup = k->copyGroup;
  memcpy(c->mcName, k->mcName, sizeof c->mcName);
  memcpy(c->owner, k->owner, sizeof c->owner);
  c->objId = k->objId;
  c->reserved1 = k->reserved1;
  c->mediaClass = k->mediaClass;
  c->objState = k->objState;
  c->insDate = k->insDate;
  c->expDate = k->expDate;
  c->objInfoLen = k->objInfoLen;
  memcpy(c->objInfo, k->objInfo, k->objInfoLen);
  if (v >= 2) {
    memcpy(c->restoreOrderExt, k->restoreOrderExt, sizeof c->restoreOrderExt);
    c->sizeEstimate = k->sizeEstimate;
  }
  if (v >= 4) {
    c->groupObjId = k->groupObjId;
    c->baseObjInfoLen = k->baseObjInfoLen;
    memcpy(c->baseObjInfo, k->baseObjInfo, k->baseObjInfoLen);
    memcpy(c->baseRestoreOrder, k->baseRestoreOrder, sizeof c->baseRestoreOrder);
    c->fsID = k->fsID;
    c->compressType = k->compressType;
    c->isGroupLeader = k->isGroupLeader;
    c->isOpenGroup = k->isOpenGroup;
  }
  // Members are delivered only if the caller asked through wantGroupMembers in its own block;
  // rvqGetNextQObj passes the same wish into the internal area. Otherwise both member fields keep
  // the caller's values.
  if (v >= 5 && c->wantGroupMembers != 0) {
    c->groupMemberCount = k->groupMemberCount;
    c->groupMembers = k->groupMembers;
  }
  if (v >= 6) c->encryptionType = k->encryptionType;
}

void copyFs(kvrQryRespFSData* c, const kvrQryRespFSData* k) {
  const uint16_t v = c->stVersion;
  memcpy(c->fsName, k->fsName, sizeof c->fsName);
  memcpy(c->fsType, k->fsType, sizeof c->fsType);
  c->occupancy = k->occupancy;
  c->capacity = k->capacity;
  c->fsInfoLen = k->fsInfoLen;
  memcpy(c->fsInfo, k->fsInfo, k->fsInfoLen);
  if (v >= 2) {
    c->backStartDate = k->backStartDate;
    c->backCompleteDate = k->backCompleteDate;
  }
  if (v >= 3) c->incrImageDate = k->incrImageDate;
}

// The detailed class: every field of the classic version's layout, taken
// from the version-3 block.
void copyMcDetail(char* c, uint16_t v, const kvrQryRespMCDetailData* k) {
  // Starts after the 2-byte version, which stays the caller's, and takes everything before the
  // archive part in one piece, so this stretch must be laid out alike in both blocks.
  memcpy(c + 2, reinterpret_cast<const char*>(k) + 2,
         offsetof(kvrQryRespMCDetailData, archDet) - 2);
  // The archive and backup parts start at offsets that depend on the version: 290 and 360 in
  // version 1, 292 and 372 in version 2, 292 and 376 in version 3.
  const size_t archAt = v == 1 ? 290 : 292, backAt = v == 1 ? 360 : v == 2 ? 372 : 376;
  const size_t archLen = v == 1   ? offsetof(kvrArchMCDetail, destination) + 31
                         : v == 2 ? offsetof(kvrArchMCDetail, retainInit)
                                  : sizeof(kvrArchMCDetail);
  const size_t backLen =
      v == 1 ? offsetof(kvrBackMCDetail, destination) + 31 : sizeof(kvrBackMCDetail);
  memcpy(c + archAt, &k->archDet, archLen);
  memcpy(c + backAt, &k->backDet, backLen);
}

}  // namespace

extern "C" {

// The type picks the classic layout behind the untyped pointer, so a type that does not match the
// block makes fields be read at wrong places. Fields not copied are zero through k{}. The object
// name and the text arrays live in the lambda's frame and the newer block points to them, so those
// pointers hold only until kvrBeginQuery returns.
kvrRC rvqBeginQuery(uint32_t handle, kvrQueryType type, void* classic) {
  return apiCall("rvqBeginQuery", [&]() -> int {
    if (classic == nullptr && type <= qtKvrFSinBackupSets) return RC_INVALID_PARM;
    // Texts are copied; a null or empty one becomes empty.
    char owner[KVR_MAX_NAME + 2] = "", descr[260] = "", name[KVR_MAX_FSNAME + 2] = "";
    kvrObjName obj;
    switch (type) {
      case qtKvrArchive: {
        auto* c = static_cast<rvqQryArchiveData*>(classic);
        kvrQryArchiveData k{};
        k.stVersion = 1;
        int rc = objName2kvrObjName(&obj, c->objName);
        if (rc != 0) return rc;
        k.objName = &obj;
        text(owner, sizeof owner, c->owner);
        text(descr, sizeof descr, c->descr);
        k.owner = owner;
        k.descr = descr;
        k.insDateLowerBound = c->insDateLowerBound;
        k.insDateUpperBound = c->insDateUpperBound;
        k.expDateLowerBound = c->expDateLowerBound;
        k.expDateUpperBound = c->expDateUpperBound;
        return kvrBeginQuery(handle, type, &k);
      }
      case qtKvrBackup: {
        auto* c = static_cast<rvqQryBackupData*>(classic);
        kvrQryBackupData k{};
        k.stVersion = 3;
        int rc = objName2kvrObjName(&obj, c->objName);
        if (rc != 0) return rc;
        k.objName = &obj;
        text(owner, sizeof owner, c->owner);
        k.owner = owner;
        k.objState = c->objState;
        k.pitDate = c->pitDate;
        return kvrBeginQuery(handle, type, &k);
      }
      case qtKvrBackupActive: {
        auto* c = static_cast<rvqQryABackupData*>(classic);
        kvrQryABackupData k{};
        k.stVersion = 1;
        int rc = objName2kvrObjName(&obj, c->objName);
        if (rc != 0) return rc;
        k.objName = &obj;
        return kvrBeginQuery(handle, type, &k);
      }
      case qtKvrFilespace: {
        auto* c = static_cast<rvqQryFSData*>(classic);
        kvrQryFSData k{};
        k.stVersion = 1;
        text(name, sizeof name, c->fsName);
        k.fsName = name;
        return kvrBeginQuery(handle, type, &k);
      }
      case qtKvrMC: {
        auto* c = static_cast<rvqQryMCData*>(classic);
        kvrQryMCData k{};
        k.stVersion = 1;
        text(name, sizeof name, c->mcName);
        k.mcName = name;
        k.mcDetail = c->mcDetail;
        return kvrBeginQuery(handle, type, &k);
      }
      case qtKvrBackupGroups:
      case qtKvrOpenGroups: {
        auto* c = static_cast<rvqQryBackupGroups*>(classic);
        kvrQryBackupGroups k{};
        // This is the one case that passes the caller's version on; the others set a fixed number.
        k.stVersion = c->stVersion;
        k.groupType = c->groupType;
        text(name, sizeof name, c->fsName);
        text(owner, sizeof owner, c->owner);
        k.fsName = name;
        k.owner = owner;
        k.groupLeaderObjId = c->groupLeaderObjId;
        k.objType = c->objType;
        return kvrBeginQuery(handle, type, &k);
      }
      case qtKvrProxyNodeAuth:
      case qtKvrProxyNodePeer: {
        auto* c = static_cast<rvqQryProxyNodeData*>(classic);
        kvrQryProxyNodeData k{};
        k.stVersion = 1;
        // With no target given, targetNode stays null instead of becoming an empty text like the
        // other names.
        if (c->targetNode != nullptr && c->targetNode[0] != '\0') {
          text(name, sizeof name, c->targetNode);
          k.targetNode = name;
        }
        return kvrBeginQuery(handle, type, &k);
      }
      default:
        return RC_API_BAD_QUERY_TYPE;
    }
  });
}

// Checks the handle and state first, then the data block, then the response version, so the first
// of these to fail gives the code. The caller sets stVersion at the start of its buffer. For an
// archive query with version 2 there, kvrGetNextQObj fills a version 5 block, the size is the
// offset of compressType, and copyArchive leaves out the later fields.
kvrRC rvqGetNextQObj(uint32_t handle, DataBlk* dataBlk) {
  return apiCall("rvqGetNextQObj", [&]() -> int {
    S_DSANCHOR* a = nullptr;
    int rc = anFindAnchor(handle, &a);
    if (rc != 0) return rc;
    rc = anRunStateMachine(a, AN_EV_GET_NEXT_QOBJ);
    if (rc != 0) return rc;
    if (dataBlk == nullptr) return RC_API_NULL_DATABLK;
    if (dataBlk->stVersion != 1 && dataBlk->stVersion != 2) return RC_API_BAD_VERSION;
    char* out = dataBlk->bufferPtr;
    if (out == nullptr) return RC_API_NULL_BUFPTR;
    const uint16_t v = *reinterpret_cast<const uint16_t*>(out);
    const queryInfo_t* q = a->data->query;
    // Without query data the type becomes ~0u, which matches no case and ends in
    // RC_API_BAD_QUERY_TYPE.
    const uint32_t type = q != nullptr ? q->type : ~0u;
    uint16_t internal = 0;
    bool detail = false;
    switch (type) {
      case qtKvrArchive:
        if (v < 1 || v > 5) return RC_API_BAD_VERSION;
        // One fixed internal version serves all the classic ones; the copy helper then leaves out
        // what v lacks.
        internal = 5;
        break;
      case qtKvrBackup:
      case qtKvrBackupGroups:
      case qtKvrOpenGroups:
        if (v > 6) return RC_API_BAD_VERSION;
        internal = 6;
        break;
      case qtKvrBackupActive:
      case qtKvrProxyNodeAuth:
      case qtKvrProxyNodePeer:
        if (v != 1) return RC_API_BAD_VERSION;
        internal = 1;
        break;
      case qtKvrFilespace:
        if (v < 1 || v > 3) return RC_API_BAD_VERSION;
        internal = 4;
        break;
      case qtKvrMC: {
        detail = apiMcDetail(a->data);
        if (v < 1 || v > (detail ? 3 : 1)) return RC_API_BAD_VERSION;
        internal = detail ? 3 : 1;
        break;
      }
      default:
        TRACE(TR_API, "rvqGetNextQObj: invalid type= %d\n", static_cast<int>(type));
        return RC_API_BAD_QUERY_TYPE;
    }
    alignas(8) char area[kRespArea] = {};
    *reinterpret_cast<uint16_t*>(area) = internal;
    // wantGroupMembers is an input inside the response block, and the area is freshly zeroed, so
    // the wish must be carried over by hand. It is read only from version 5 on, the first that
    // delivers members.
    if ((type == qtKvrBackup || type == qtKvrBackupGroups || type == qtKvrOpenGroups) && v >= 5 &&
        reinterpret_cast<const kvrQryRespBackupData*>(out)->wantGroupMembers != 0)
      reinterpret_cast<kvrQryRespBackupData*>(area)->wantGroupMembers = 1;
    DataBlk inner{};
    inner.stVersion = 2;
    inner.bufferLen = kRespArea;
    inner.bufferPtr = area;
    rc = kvrGetNextQObj(handle, &inner);
    // A code other than more data, the end of the query included, is passed on as it came with a
    // byte count of 0, and the caller's response block is left unwritten.
    if (rc != RC_API_MORE_DATA || inner.numBytes == 0) {
      dataBlk->numBytes = 0;
      return rc;
    }
    size_t size = 0;
    switch (type) {
      case qtKvrArchive: size = classicArchiveSize(v); break;
      case qtKvrBackup:
      case qtKvrBackupGroups:
      case qtKvrOpenGroups:
        size = classicBackupSize(v);
        if (size == 0) return RC_API_BAD_VERSION;
        break;
      case qtKvrBackupActive: size = sizeof(kvrQryARespBackupData); break;
      case qtKvrProxyNodeAuth:
      case qtKvrProxyNodePeer: size = sizeof(kvrQryRespProxyNodeData); break;
      case qtKvrFilespace: size = classicFsSize(v); break;
      case qtKvrMC: size = detail ? kMcDetailSizes[v - 1] : sizeof(kvrQryRespMCData); break;
    }
    // Compared before the first byte of the response is written, because the copy helpers make no
    // length check of their own.
    if (dataBlk->bufferLen < size) return RC_API_BUFFER_TOO_SMALL;
    dataBlk->numBytes = static_cast<uint32_t>(size);
    switch (type) {
      case qtKvrArchive:
        copyArchive(reinterpret_cast<kvrQryRespArchiveData*>(out),
                    reinterpret_cast<const kvrQryRespArchiveData*>(area));
        break;
      case qtKvrBackup:
      case qtKvrBackupGroups:
      case qtKvrOpenGroups:
        copyBackup(reinterpret_cast<kvrQryRespBackupData*>(out),
                   reinterpret_cast<const kvrQryRespBackupData*>(area));
        break;
      case qtKvrBackupActive: {
        auto* c = reinterpret_cast<kvrQryARespBackupData*>(out);
        auto* k = reinterpret_cast<const kvrQryARespBackupData*>(area);
        putName(&c->objName, &k->objName);
        c->copyGroup = k->copyGroup;
        memcpy(c->mcName, k->mcName, sizeof c->mcName);
        memcpy(c->owner, k->owner, sizeof c->owner);
        c->insDate = k->insDate;
        c->objInfoLen = k->objInfoLen;
        memcpy(c->objInfo, k->objInfo, k->objInfoLen);
        break;
      }
      case qtKvrProxyNodeAuth:
      case qtKvrProxyNodePeer:
        // Skips the 2-byte version and copies the rest in one piece, as this response has the same
        // layout in both families.
        memcpy(out + 2, area + 2, sizeof(kvrQryRespProxyNodeData) - 2);
        break;
      case qtKvrFilespace:
        copyFs(reinterpret_cast<kvrQryRespFSData*>(out),
               reinterpret_cast<const kvrQryRespFSData*>(area));
        break;
      case qtKvrMC:
        if (detail)
          copyMcDetail(out, v, reinterpret_cast<const kvrQryRespMCDetailData*>(area));
        else
          memcpy(out + 2, area + 2, sizeof(kvrQryRespMCData) - 2);
        break;
    }
    return RC_API_MORE_DATA;
  });
}

// There is no classic state to release, since rvqBeginQuery and rvqGetNextQObj keep their working
// blocks on the stack.
kvrRC rvqEndQuery(uint32_t handle) { return kvrEndQuery(handle); }

}  // extern "C"
