// The query entry points: the image objects of a node on the server, the
// local volumes of the machine and the physical disks behind a volume.
#include <cstdio>
#include <cstring>
#include <new>

#include "api/common/rvqapi.h"
#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgint64.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/imgutil.h"
#include "plugin/image/common/psimage.h"
#include "shared/diskmap/diskmapper.h"

namespace {

// The interface library's codes of a query response.
constexpr int kApiMoreData = 2200;
constexpr int kApiFinished = 121;
// Query types of the host besides the backup query and the local volumes:
// 5 is read as backup responses too; 3 ends an object get instead of a query.
constexpr uint32_t kQueryBackupAlt = 5;
constexpr uint32_t kQueryGet = 3;

// Allocation failure gives null instead of an exception, which callers must test for.
DiskMapper* makePsDiskMapper(SharedUtil* su) { return new (std::nothrow) PsDiskMapper(su); }
imgDiskMapperFactory_t diskMapperFactory = makePsDiskMapper;

// Stores a new state (and query type, unless all ones) in the object.
int setState(CtrlObject* c, uint16_t state, uint32_t queryType, int32_t respIndex = -1) {
  // The change goes through a copy handed to piUpdateImgCtrlObj instead of being written straight
  // into the shared object.
  CtrlObject copy;
  initUpdateCopy(&copy);
  copy.state = state;
  copy.queryType = queryType;
  copy.respIndex = respIndex;
  return piUpdateImgCtrlObj(&copy, c);
}

// A freshly opened handle carries its own mark, not a query.
bool queryBegun(const CtrlObject* c) {
  return c->queryType != PI_IMG_QUERY_NONE && c->queryType != PI_IMG_QUERY_OPENED;
}

// The first local query builds the device table and leaves it in the control object; later ones on
// the same handle refresh that table.
int psPrepQLocal(CtrlObject* c) {
  if (!c->devTable) return psBuildfsDevObj(&c->devTable);
  return c->devTable->Refresh();
}

// Walks the raw volumes of the object's device table, one per call.
int psGetLocalLV(uint32_t handle, CtrlObject* c, piImgGetQueryRespOut* out) {
  if (piImgLockMutex()) return IMG_RC_INTERNAL;
  // A negative index means that no walk is under way. With three volumes, calls one to three
  // return entries 0, 1 and 2, the fourth reports the end, and a fifth would start over at entry
  // 0.
  int idx = c->respIndex < 0 ? 0 : c->respIndex;
  fsDevObj* t = c->devTable;
  if (t && idx < t->volumeCount()) {
    lvOnlyTab* v = t->volume(idx);
    char dev[1024];
    // The name is copied while the mutex is held, because the attribute lookup below runs after it
    // is released.
    snprintf(dev, sizeof dev, "%s", v ? v->devName : "");
    // Advanced before the unlock, so that two calls on one handle cannot return the same volume.
    c->respIndex = idx + 1;
    piImgUnlockMutex();
    snprintf(out->fsName, sizeof out->fsName, "%s", dev);
    out->imgHandle = handle;
    out->queryType = c->queryType;
    lvAttrib lv{};
    // A failed lookup does not end the walk: the volume is still returned by name, with volSize
    // and fsType left unwritten.
    if (t->GetlvAttrib(dev, &lv) == 0) {
      out->volSize = lv.size;
      out->fsType = uint32_t(lv.fsType);
    }
    snprintf(out->fsTypeName, sizeof out->fsTypeName, "%s", imgFsTypeToString(uint32_t(lv.fsType)));
    out->notLocal = 0;
    return IMG_RC_MORE;
  }
  // Rewinds the walk, so the next one begins with the first volume.
  c->respIndex = -1;
  piImgUnlockMutex();
  return IMG_RC_NO_MORE;
}

// Copied field by field, since the host's date and the library's date are separate types whose
// layouts need not agree.
rvqDate toApiDate(const piImgDate_t& d) {
  rvqDate r{};
  r.year = d.year;
  r.month = d.month;
  r.day = d.day;
  r.hour = d.hour;
  r.minute = d.minute;
  r.second = d.second;
  return r;
}

piImgDate_t fromApiDate(const rvqDate& d) {
  piImgDate_t r{};
  r.year = d.year;
  r.month = d.month;
  r.day = d.day;
  r.hour = d.hour;
  r.minute = d.minute;
  r.second = d.second;
  return r;
}

// Fills exactly seven bytes: two for the year and one for each other field. The year 2024 becomes
// E8 07 on a little-endian machine.
void putDate7(uint8_t* out, const rvqDate& d) {
  memcpy(out, &d.year, 2);  // the writer's byte order, as the creation time
  out[2] = d.month;
  out[3] = d.day;
  out[4] = d.hour;
  out[5] = d.minute;
  out[6] = d.second;
}

bool backupResponses(uint32_t type) {
  return type == PI_IMG_QUERY_BACKUP || type == kQueryBackupAlt;
}

// One response of a server query into out: 4123, 4122 at the end, or the
// library's code.
int getServerResp(uint32_t handle, CtrlObject* c, piImgGetQueryRespOut* out) {
  kvrQryRespBackupData resp{};
  resp.stVersion = 6;
  DataBlk blk{};
  blk.stVersion = DataBlkVersion;
  // Only backup responses have a structure to fill. For other query types the block carries no
  // buffer, and the return code alone tells the host whether more follows.
  if (backupResponses(c->queryType)) {
    blk.bufferLen = sizeof resp;
    blk.bufferPtr = reinterpret_cast<char*>(&resp);
  }
  checkTerminate(c);
  const int rc = kvrGetNextQObj(c->kvrHandle, &blk);
  if (rc == kApiFinished) return IMG_RC_NO_MORE;
  // Anything but the two expected codes is a failure here, even 0, and goes back to the caller as
  // it came.
  if (rc != kApiMoreData) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "piImgGetQueryResp(): rvqGetNextQObj() failed. rc = %d",
              rc);
    return rc;
  }
  out->imgHandle = handle;
  out->queryType = c->queryType;
  if (!backupResponses(c->queryType)) return IMG_RC_MORE;

  parseObjName(out->fsName, out->hlName, out->llName, &out->objType, resp.objName);
  out->objState = resp.objState;
  out->copyGroup = resp.copyGroup;
  snprintf(out->mcName, sizeof out->mcName, "%s", resp.mcName);
  snprintf(out->owner, sizeof out->owner, "%s", resp.owner);
  out->objId = resp.objId;
  out->mediaClass = resp.mediaClass;
  out->insDate = fromApiDate(resp.insDate);
  out->expDate = fromApiDate(resp.expDate);
  // Information too long for the host's field is dropped whole, not cut, since a shortened block
  // would be decoded wrongly below.
  const unsigned infoLen = resp.objInfoLen <= sizeof out->objInfo ? resp.objInfoLen : 0;
  out->objInfoLen = uint16_t(infoLen);
  memcpy(out->objInfo, resp.objInfo, infoLen);
  out->sizeEstimate = resp.sizeEstimate;
  // The restore is told the grouped form by this word: 1 for the leader of
  // an image group, 0 for an image held as one object.
  out->respWord = resp.isGroupLeader != 0 ? 1 : 0;

  uint16_t infoVersion = 0;
  // The version is the first two bytes, high byte first, whatever the machine's order. Bytes 00 02
  // give 2 and take the older conversion; 00 03 gives 3 and takes the branch that needs a full
  // nfImgObjInfo.
  if (infoLen >= 2) infoVersion = uint16_t(out->objInfo[0] << 8 | out->objInfo[1]);
  if (infoLen > 0 && infoVersion <= 2) {
    // Source and destination are the same array, so the conversion happens in place.
    psGetImgObjInfo(out->objInfo, out->objInfo, infoLen);
  } else if (infoLen >= sizeof(nfImgObjInfo)) {
    // The block is decoded into host form, amended with what only the server's response knows, and
    // encoded again, so the host receives the same wire layout with the new values in it.
    nfImgObjInfo wire;
    memcpy(wire.b, out->objInfo, sizeof wire.b);
    ImgObjInfo info{};
    GetImgObjInfo(&info, &wire);
    // The server's insertion date replaces the one stored with the object.
    putDate7(info.second, resp.insDate);
    if (info.version > 1) info.respByte = resp.stVersion >= 6 ? resp.encryptionType : 0;
    GetNFImgObjInfo(&wire, &info);
    memcpy(out->objInfo, wire.b, sizeof wire.b);
    out->imgReserved35 = info.reserved35;
    out->imgReserved74 = info.reserved74;
    out->fsType = info.fsType;
    out->volSize = info.volSize;
    out->staticImage = info.staticImage;
    out->readOnly = info.readOnly;
  }
  snprintf(out->fsTypeName, sizeof out->fsTypeName, "%s", imgFsTypeToString(out->fsType));
  return IMG_RC_MORE;
}

}  // namespace

// Null brings back the platform's mapper, so the stored factory is never null and its callers need
// not test it.
void imgSetDiskMapperFactory(imgDiskMapperFactory_t f) {
  diskMapperFactory = f ? f : makePsDiskMapper;
}

DiskMapper* imgNewDiskMapper(SharedUtil* su) { return diskMapperFactory(su); }

extern "C" {

// Records the new state and query type first, because the later response and end calls choose
// their path by the stored type. A local query stops after preparing the device table; the others
// build an object name and go to the server.
IMG_EXPORT int16_t piImgBeginQuery(piImgBeginQueryIn* in, piImgBeginQueryOut* out) {
  if (!in || !out) return IMG_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 3) return IMG_RC_STRUCT_VERSION;
  CtrlObject* c = imgCtrlOf(in->imgHandle);
  if (!c) return IMG_RC_BAD_HANDLE;
  checkTerminate(c);
  int rc = setState(c, IMG_STATE_QUERY_BEGUN, in->queryType);
  if (rc) return int16_t(rc);
  if (in->queryType == PI_IMG_QUERY_LOCAL) return int16_t(psPrepQLocal(c));
  // The terminators are written into the caller's own structure, which must therefore be writable;
  // a field filled to its last byte loses that byte.
  in->fsName[sizeof in->fsName - 1] = '\0';
  in->hlPrefix[sizeof in->hlPrefix - 1] = '\0';
  in->volName[sizeof in->volName - 1] = '\0';
  in->owner[sizeof in->owner - 1] = '\0';
  kvrObjName name{};
  fillObjName(in->fsName, in->hlPrefix, in->volName, IMG_IDENTIFIER, "FULL", in->objType, &name);
  kvrQryBackupData q{};
  q.stVersion = 3;
  q.objName = &name;
  q.owner = in->owner;
  q.objState = in->objState;
  q.pitDate = toApiDate(in->pitDate);
  q.tocSetToken = in->passWord1;
  q.fsIdInToc = in->passWord2;
  // The host's query type is translated to the library's own before the call.
  rc = kvrBeginQuery(c->kvrHandle, kvrQueryType(in->queryType), &q);
  if (rc) imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "piImgBeginQuery(): rvqBeginquery() failed. rc  = %d", rc);
  return int16_t(rc);
}

IMG_EXPORT int16_t piImgGetQueryResp(piImgHandleIn_t* in, piImgGetQueryRespOut* out) {
  if (!in || !out) return IMG_RC_INTERNAL;
  // Set before the version check, so the caller can read the supported output version even when
  // the call is refused.
  out->stVersion = 2;
  if (in->stVersion > 1) return IMG_RC_STRUCT_VERSION;
  CtrlObject* c = imgCtrlOf(in->imgHandle);
  if (!c) return IMG_RC_BAD_HANDLE;
  if (!queryBegun(c)) return IMG_RC_RESP_BEFORE_BEGIN;
  // All ones keeps the stored query type, which the next lines need to choose between the local
  // walk and the server.
  int rc = setState(c, IMG_STATE_QUERY_RESP, 0xffffffffu);
  if (rc) return int16_t(rc);
  if (c->queryType == PI_IMG_QUERY_LOCAL) return int16_t(psGetLocalLV(in->imgHandle, c, out));
  return int16_t(getServerResp(in->imgHandle, c, out));
}

IMG_EXPORT int16_t piImgEndQuery(piImgHandleIn_t* in, piImgHandleOut_t* out) {
  if (!in || !out) return IMG_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return IMG_RC_STRUCT_VERSION;
  CtrlObject* c = imgCtrlOf(in->imgHandle);
  if (!c) return IMG_RC_BAD_HANDLE;
  if (!queryBegun(c)) return IMG_RC_END_BEFORE_BEGIN;
  // Must be read before setState, which resets the stored type to none; the choices below depend
  // on the old value.
  const uint32_t type = c->queryType;
  int rc = setState(c, IMG_STATE_QUERY_ENDED, PI_IMG_QUERY_NONE);
  if (rc) return int16_t(rc);
  checkTerminate(c);
  if (type == PI_IMG_QUERY_LOCAL) return 0;
  if (type == kQueryGet) {
    // The host's get of an object and its data, ended as a pair.
    rc = kvrEndGetObj(c->kvrHandle);
    // The second call is made even when the first failed, so both halves are ended; the first
    // failure is the one reported.
    const int dataRc = kvrEndGetData(c->kvrHandle);
    return int16_t(rc ? rc : dataRc);
  }
  rc = kvrEndQuery(c->kvrHandle);
  if (rc) imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "piImgEndQuery(): rvqEndQuery() failed. rc = %d", rc);
  return int16_t(rc);
}

// Works in two modes. With no current entry it asks the disk mapper and returns a new list; with
// one it steps to the next entry. The host must pass back both current and head unchanged, as the
// list lives only in those pointers between calls.
IMG_EXPORT int16_t piImgQueryDisk(piImgQueryDiskIn* in, piImgQueryDiskOut* out) {
  if (!in || !out) return IMG_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return IMG_RC_STRUCT_VERSION;
  SharedUtil* su = piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr;
  if (in->current) {
    out->current = in->current->next;
    out->head = in->head;
    if (out->current) return 0;
    // Stepping past the last entry frees the whole list from its head, so the host must not use
    // any earlier entry afterwards. With two disks, the second stepping call ends here.
    for (piImgDiskEntry* e = in->head; e;) {
      piImgDiskEntry* next = e->next;
      delete e;
      e = next;
    }
    out->head = nullptr;
    return IMG_RC_NO_MORE;
  }
  DiskMapper* dm = diskMapperFactory(su);
  if (!dm) return IMG_RC_NO_TABLE;
  int dmRc = 0;
  DmVolInfo* vol = nullptr;
  in->volName[sizeof in->volName - 1] = '\0';
  // An empty name is answered without asking the mapper and takes the same error path as a mapper
  // failure.
  if (!in->volName[0]) {
    dmRc = DM_RC_NOT_SUPPORTED;
  } else {
    dmRc = dm->dmSetEntityName(in->volName, 0);
    if (!dmRc) dmRc = dm->dmGetVolConfig(&vol, 0);
  }
  if (dmRc) {
    char line[96];
    snprintf(line, sizeof line, "piImgQueryDisk: Error from DiskMapper, rc = %d", dmRc);
    kvrTrace(0, line);
    delete dm;
    return imgMapDMRc(unsigned(dmRc));
  }
  if (!vol || !vol->disks) {
    kvrTrace(0, const_cast<char*>("piImgQueryDisk: DiskMapper returned no disks!"));
    delete dm;
    return IMG_RC_FAILED;
  }
  piImgDiskEntry* head = nullptr;
  // Names and values are copied into entries of our own, because the mapper is deleted before the
  // host sees the list. Each entry goes in front, so disks come out in reverse order: A, B, C is
  // returned as C, B, A.
  for (DmDiskList* d = vol->disks; d; d = d->next) {
    auto* e = new (std::nothrow) piImgDiskEntry{};
    if (!e) {
      // Frees the entries built so far; the host gets no part of an incomplete list.
      while (head) {
        piImgDiskEntry* next = head->next;
        delete head;
        head = next;
      }
      delete dm;
      return IMG_RC_NO_TABLE;
    }
    snprintf(e->diskName, sizeof e->diskName, "%s", d->diskName);
    snprintf(e->diskName2, sizeof e->diskName2, "%s", d->diskName2);
    e->diskValue = d->diskValue;
    e->next = head;
    head = e;
  }
  delete dm;
  out->current = head;
  out->head = head;
  return 0;
}

}  // extern "C"
