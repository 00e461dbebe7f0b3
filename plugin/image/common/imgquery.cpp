// The query entry points: the local volumes of the machine and the physical
// disks behind a volume.
#include <cstdio>
#include <cstring>
#include <new>

#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imgint64.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/psimage.h"
#include "shared/diskmap/diskmapper.h"

namespace {

DiskMapper* makePsDiskMapper(SharedUtil* su) { return new (std::nothrow) PsDiskMapper(su); }
imgDiskMapperFactory_t diskMapperFactory = makePsDiskMapper;

// Stores a new state (and query type, unless all ones) in the object.
int setState(CtrlObject* c, uint16_t state, uint32_t queryType, int32_t respIndex = -1) {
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

int psPrepQLocal(CtrlObject* c) {
  if (!c->devTable) return psBuildfsDevObj(&c->devTable);
  return c->devTable->Refresh();
}

// Walks the raw volumes of the object's device table, one per call.
int psGetLocalLV(uint32_t handle, CtrlObject* c, piImgGetQueryRespOut* out) {
  if (piImgLockMutex()) return IMG_RC_INTERNAL;
  int idx = c->respIndex < 0 ? 0 : c->respIndex;
  fsDevObj* t = c->devTable;
  if (t && idx < t->volumeCount()) {
    lvOnlyTab* v = t->volume(idx);
    char dev[1024];
    snprintf(dev, sizeof dev, "%s", v ? v->devName : "");
    c->respIndex = idx + 1;
    piImgUnlockMutex();
    snprintf(out->fsName, sizeof out->fsName, "%s", dev);
    out->imgHandle = handle;
    out->queryType = c->queryType;
    lvAttrib lv{};
    if (t->GetlvAttrib(dev, &lv) == 0) {
      out->volSize = lv.size;
      out->fsType = uint32_t(lv.fsType);
    }
    snprintf(out->fsTypeName, sizeof out->fsTypeName, "%s", imgFsTypeToString(uint32_t(lv.fsType)));
    out->notLocal = 0;
    return IMG_RC_MORE;
  }
  c->respIndex = -1;
  piImgUnlockMutex();
  return IMG_RC_NO_MORE;
}

}  // namespace

void imgSetDiskMapperFactory(imgDiskMapperFactory_t f) {
  diskMapperFactory = f ? f : makePsDiskMapper;
}

extern "C" {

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
  // Queries of the server's image objects are not answered by this library.
  kvrTrace(c->kvrHandle, const_cast<char*>("piImgBeginQuery(): server queries are not available"));
  setState(c, IMG_STATE_QUERY_ENDED, PI_IMG_QUERY_NONE);
  return IMG_RC_INTERNAL;
}

IMG_EXPORT int16_t piImgGetQueryResp(piImgHandleIn_t* in, piImgGetQueryRespOut* out) {
  if (!in || !out) return IMG_RC_INTERNAL;
  out->stVersion = 2;
  if (in->stVersion > 1) return IMG_RC_STRUCT_VERSION;
  CtrlObject* c = imgCtrlOf(in->imgHandle);
  if (!c) return IMG_RC_BAD_HANDLE;
  if (!queryBegun(c)) return IMG_RC_RESP_BEFORE_BEGIN;
  int rc = setState(c, IMG_STATE_QUERY_RESP, 0xffffffffu);
  if (rc) return int16_t(rc);
  if (c->queryType == PI_IMG_QUERY_LOCAL) return int16_t(psGetLocalLV(in->imgHandle, c, out));
  return IMG_RC_NO_MORE;
}

IMG_EXPORT int16_t piImgEndQuery(piImgHandleIn_t* in, piImgHandleOut_t* out) {
  if (!in || !out) return IMG_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return IMG_RC_STRUCT_VERSION;
  CtrlObject* c = imgCtrlOf(in->imgHandle);
  if (!c) return IMG_RC_BAD_HANDLE;
  if (!queryBegun(c)) return IMG_RC_END_BEFORE_BEGIN;
  int rc = setState(c, IMG_STATE_QUERY_ENDED, PI_IMG_QUERY_NONE);
  if (rc) return int16_t(rc);
  checkTerminate(c);
  return 0;
}

IMG_EXPORT int16_t piImgQueryDisk(piImgQueryDiskIn* in, piImgQueryDiskOut* out) {
  if (!in || !out) return IMG_RC_INTERNAL;
  out->stVersion = 1;
  if (in->stVersion > 1) return IMG_RC_STRUCT_VERSION;
  SharedUtil* su = piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr;
  if (in->current) {
    out->current = in->current->next;
    out->head = in->head;
    if (out->current) return 0;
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
  for (DmDiskList* d = vol->disks; d; d = d->next) {
    auto* e = new (std::nothrow) piImgDiskEntry{};
    if (!e) {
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
