/*
 * Backs up one volume as an image. PrepareSend() binds the management class, reads the volume's
 * attributes, takes a snapshot if one is set and opens the volume; piImgSend() then sends the
 * group leader, the extents and the data, closes the volume, adds the blocks a snapshot saved and
 * closes the group. Device, attributes, extents and transfer choice are shared through the control
 * object, and the snapshot state adds up the size with which the group is closed. A failed
 * server-free transfer can be repeated over the LAN. SendCall releases on every return what the
 * call holds.
 */
#include "plugin/image/common/imgsend.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgcons.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgextobj.h"
#include "plugin/image/common/imggroup.h"
#include "plugin/image/common/imglbsend.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgsfsend.h"
#include "plugin/image/common/imgsnap.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/psimage.h"
#include "shared/diskmap/diskmapper.h"

namespace {

constexpr int kUserAborted = 101;
constexpr int16_t kRetryLanFree = 143;
constexpr int kMsgSnapshotImage = 1011;
constexpr int kMsgStaticImage = 1012;
constexpr int kMsgDynamicImage = 1013;
constexpr int kMsgNotRemounted = 1162;
constexpr int kMsgNotUnmounted = 1163;
constexpr int kMsgNoSnapshot = 1213;
constexpr int kMsgServerFreeOff = 1415;
constexpr int kMsgObdMapFailed = 1417;
constexpr int kMsgObdNotLocal = 1446;
constexpr int kMsgObdNoDisk = 1451;
constexpr int kMsgObdNoExtent = 1452;
// 10 MiB. An amount of exactly 10485760 bytes may still go server-free, one byte less goes over
// the LAN unless the caller insists.
constexpr uint64_t kObdServerFreeMin = 10485760;
constexpr uint32_t kCompressOn = 1, kCompressOff = 2;

SharedUtil* host() { return piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr; }

uint64_t u64(const dsStruct64_t& v) { return uint64_t(v.hi) << 32 | v.lo; }
dsStruct64_t d64(uint64_t v) { return {uint32_t(v >> 32), uint32_t(v)}; }

// A catalogue message of the volume, logged through the host service object
// and, with show, handed to the host's callback.
void volMessage(piImgSendIn* in, piImgCallBack_t cb, CtrlObject* c, int num, bool show,
                const char* first, const char* second = nullptr) {
  // Stays empty when there is no host service object; the callback then still gets the number of
  // the message.
  char text[1024] = "";
  if (SharedUtil* su = host()) su->suNlsprintf(text, num, first, second);
  if (show)
    piImgUIMessage(cb, c->imgHandle, piImgCBType_t(PI_IMG_CBKIND_SEND), in->imgObj, text, 0,
                   int16_t(num));
}

const char* providerName(uint32_t p) {
  switch (p) {
    case PI_IMG_PROV_KIPO: return "KIPO";
    case PI_IMG_PROV_VSS: return "VSS";
    case PI_IMG_PROV_WLF2: return "WLF2";
    case PI_IMG_PROV_LVM: return "LINUX LVM";
    default: return "NONE";
  }
}

// Announces how much is about to be sent, once for the volume and once more for the original
// blocks. The verdict is not read, so the host cannot stop the send here.
void startReport(piImgSendIn* in, piImgCallBack_t cb, CtrlObject* c, dsStruct64_t size) {
  if (!cb) return;
  piImgCallBackIn r{};
  piImgCallBackOut o{};
  r.stVersion = 1;
  r.imgHandle = c->imgHandle;
  r.cbType = PI_IMG_CB_START;
  r.cbKind = piImgCBType_t(PI_IMG_CBKIND_SEND);
  r.imgObj = in->imgObj;
  r.totalSize = size;
  r.msgNum = IMG_NO_MESSAGE;
  o.stVersion = 1;
  cb(&r, &o);
}

// The host records the file space's backup time before the volume is
// frozen; true when it answers abort.
bool timeStampAborted(piImgSendIn* in, piImgCallBack_t cb, CtrlObject* c) {
  if (!cb) return false;
  piImgCallBackIn r{};
  piImgCallBackOut o{};
  r.stVersion = 1;
  r.imgHandle = c->imgHandle;
  r.cbType = PI_IMG_CB_FS_TIMESTAMP;
  r.cbKind = piImgCBType_t(PI_IMG_CBKIND_SEND);
  r.imgObj = in->imgObj;
  r.msgNum = IMG_NO_MESSAGE;
  o.stVersion = 1;
  cb(&r, &o);
  return o.verdict == 1;
}

// Once the volume is put back, nothing is left for the plug-in's end to
// undo: it must not unmount and mount the volume a second time.
void volumePutBack(CtrlObject* c) {
  if (piImgLockMutex() == 0) {
    c->staticImage = 0;
    piImgUnlockMutex();
  }
}

// Puts the volume back after a failed send; its result is not examined.
void endSendOnFailure(piImgSendIn* in, piImgCallBack_t cb, CtrlObject* c) {
  // The volume has to be ended before volumePutBack() clears staticImage, because
  // psTerminateSend() is told by that value how the volume was opened.
  if (psTerminateSend(&c->fh, &c->lv, int(c->staticImage)) == IMG_RC_MOUNT)
    volMessage(in, cb, c, kMsgNotRemounted, true, in->volName);
  volumePutBack(c);
}

// What one call holds: the disk mappers, and the snapshot plug-in released
// on every exit.
struct SendCall {
  CtrlObject* c = nullptr;
  DiskMapper* dm = nullptr;
  DiskMapper* obdDm = nullptr;
  ~SendCall() {
    // Null until piImgSend() has found the control object; an earlier return only deletes the
    // mapper.
    if (c) {
      imgCleanSnapshotPlugin(c, host());
      // The lists are the mappers'; they go with them.
      if (piImgLockMutex() == 0) {
        c->lv.usedBlocks = nullptr;
        piImgUnlockMutex();
      }
      // These point into lists that go with the mappers deleted below. The control object outlives
      // the call and must not keep them.
      c->volInfo = nullptr;
      c->extMaps = nullptr;
      c->extCount = 0;
    }
    delete obdDm;
    delete dm;
  }
};

// The used blocks of the volume into lv and the object; with extents also
// their physical extents, for a transfer the server makes itself.
int usedBlocks(CtrlObject* c, DiskMapper* dm, lvAttrib* lv, bool extents) {
  DmVolInfo* info = nullptr;
  DmUsedBlkList* used = nullptr;
  if (extents) {
    DmExtentMapList* maps = nullptr;
    unsigned count = 0;
    // If the physical extents cannot be had, the used blocks alone are still enough for a transfer
    // over the LAN. extCount then keeps the 0 PrepareSend() gave it, by which piImgSend() sees
    // that the server has nothing to read.
    if (GetExtentMaps(lv, dm, &info, &maps, &used, c->gapSize, &count) == 0) {
      c->volInfo = info;
      c->extMaps = maps;
      c->extCount = count;
      return 0;
    }
    imgTraceLine(c->kvrHandle, "PrepareSend(): no physical extents of the volume; used blocks only.");
    info = nullptr;
  }
  const int rc = GetExtentMaps(lv, dm, &info, nullptr, &used, c->gapSize);
  if (rc == 0) c->volInfo = info;
  return rc;
}

// Sends the blocks the snapshot saved while the volume was in use: first their extents, then their
// data. It runs after EndSnapshot() and before the group is closed, so that the size added here is
// part of the group's total.
int obfSequence(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb, CtrlObject* c,
                SendCall* call, kvrObjAttr* attr) {
  SharedUtil* su = host();
  ImgSnapState* s = imgSnapStateOf(c);
  if (!s) return IMG_RC_NO_MEMORY;
  int rc = GetSnapshotOBFInfo(c, su);
  // No block was changed under the snapshot, so there is nothing to send and the backup is
  // complete without these objects.
  if (rc == 4139) {
    imgTraceLine(c->kvrHandle, "piImgSend(): No extents generated by snapshot; No OBF objects needed.");
    return 0;
  }
  if (rc) return rc;
  if ((rc = SendExtObj(c, in, out, cb, nullptr, IMG_OBJ_OBF_EXTENTS)) != 0) return rc;
  const uint64_t obd = u64(s->obdSize);
  if (obd != 0) {
    startReport(in, cb, c, s->obdSize);
    s->totalSize = d64(u64(s->totalSize) + obd);
  }
  // The attributes still hold the estimate for the volume data and are reused for this object.
  attr->sizeEstimate = s->obdSize;
  if (c->serverFree == 1 && in->alwaysServerFree == 0 && obd < kObdServerFreeMin) {
    imgTraceLine(c->kvrHandle, "piImgSend: OBD is too small for serverfree transfer. Resetting serverfree.");
    c->serverFree = 0;
  }
  if (c->serverFree == 1) {
    // A second mapper, because the first one still owns the volume's lists. It belongs to the
    // SendCall and is deleted on every return.
    call->obdDm = imgNewDiskMapper(su);
    unsigned count = 0;
    DmExtentMapList* list = nullptr;
    rc = call->obdDm ? GetOBDExtMap(c, su, call->obdDm, &count, &list) : IMG_RC_NO_MEMORY;
    if (rc) {
      // The causes 4137, 4138 and 4145 have messages of their own. None of them ends the backup:
      // server-free is turned off and the data go over the LAN.
      switch (rc) {
        case 4137: volMessage(in, cb, c, kMsgObdNotLocal, false, in->volName); break;
        case 4138: volMessage(in, cb, c, kMsgObdNoDisk, false, in->volName); break;
        case 4145: volMessage(in, cb, c, kMsgObdNoExtent, false, in->volName); break;
        default: volMessage(in, cb, c, kMsgObdMapFailed, false, in->volName); break;
      }
      c->serverFree = 0;
      volMessage(in, cb, c, kMsgServerFreeOff, false, in->volName);
    } else {
      rc = SfSendDataObj(in, out, cb, c, count, list, attr, IMG_OBJ_OBF_DATA);
      DiskMapper::freeExtentMapList(su, list);
      // A stop by the user or a code that rules out a second try ends the sequence; any other
      // failure falls through to the LAN transfer.
      if (rc == kUserAborted || (rc != 0 && !retryPossible(int16_t(rc)))) return rc;
      if (rc) {
        c->serverFree = 0;
        volMessage(in, cb, c, kMsgServerFreeOff, false, in->volName);
      }
    }
  }
  if (c->serverFree == 1) return 0;
  // The original blocks go through fresh thread bundles.
  for (imgConditionBundle** b : {&c->conThreadCb, &c->prodThreadCb}) {
    if (*b) {
      imgDeleteCb(*b);
      free(*b);
    }
    *b = static_cast<imgConditionBundle*>(calloc(1, sizeof(imgConditionBundle)));
    if (!*b || imgInitCb(*b) != 0) {
      free(*b);
      *b = nullptr;
      imgTracef(c->kvrHandle, PI_IMG_TR_APPL,
                b == &c->conThreadCb ? "piImgSend(): OBF: Unable to create conThrdCb (%d)."
                                     : "piImgSend(): OBF: Unable to reset prodThrdCb (%d).",
                IMG_RC_NO_MEMORY);
      return IMG_RC_NO_MEMORY;
    }
  }
  return LbSendDataObj(in, out, cb, c, &c->fh, &c->lv, attr, IMG_OBJ_OBF_DATA);
}

}  // namespace

// Describes the volume for the record kept with the object. The flag for a static image and the
// management class are not part of lvAttrib; PrepareSend() fills them in afterwards.
void BuildImgObjInfo(ImgObjInfo* info, const lvAttrib* lv) {
  *info = ImgObjInfo{};
  info->version = 3;
  info->readOnly = lv->mountState;
  info->fsType = uint32_t(lv->fsType);
  info->volSize = lv->size;
  // The year takes bytes 0 and 1 of created, in the machine's own byte order, and the remaining
  // parts follow in bytes 2 to 6. It goes through a variable of its own because a byte array need
  // not be aligned for a 16-bit write.
  uint16_t year;
  fillTime(&year, &info->created[2], &info->created[3], &info->created[4], &info->created[5],
           &info->created[6]);
  memcpy(info->created, &year, sizeof year);
  info->isRaw = lv->isRaw;
  info->reservedWord[0] = lv->readSnapshot;
  // Word 0 is taken by readSnapshot, so the volume's three reserved words move up to places 1 to
  // 3.
  for (int i = 0; i < 3; ++i) info->reservedWord[i + 1] = lv->reserved[i];
}

// Estimates the object from the used blocks, counted in sectors of 512 bytes: lengths of 2048 and
// 1024 give 3072 sectors, or 1572864 bytes. Without a list, or with a sum of 0, the whole volume
// counts; without attributes the size in info is taken, or 0 if that is missing too.
dsStruct64_t fillObjSize(const lvAttrib* lv, const ImgObjInfo* info) {
  if (!lv) return info ? info->volSize : dsStruct64_t{};
  uint64_t sectors = 0;
  for (DmUsedBlkList* u = lv->usedBlocks; u; u = u->next) sectors += u->length;
  return sectors == 0 ? lv->size : d64(sectors * 512);
}

void fillObjAttr(kvrObjAttr* attr, const char* owner, const char* mcName, const lvAttrib* lv,
                 const ImgObjInfo* info) {
  snprintf(attr->owner, sizeof attr->owner, "%s", owner ? owner : "");
  attr->sizeEstimate = fillObjSize(lv, info);
  attr->objCompressed = 0;
  attr->objInfoLen = NF_IMG_OBJ_INFO_LEN;
  // Only the pointer is kept, so the caller's name must stay in place as long as the attributes
  // are used. An empty name is passed as null.
  attr->mcnameP = mcName && mcName[0] ? const_cast<char*>(mcName) : nullptr;
}

// Brings the volume to the point where its data can be read and fills attr and info for the
// objects. On success the open device and its attributes are in the control object; where a step
// after psInitForSend() fails, the volume is ended here, so the caller must not end it again.
int PrepareSend(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb, CtrlObject* c,
                DiskMapper* dm, kvrObjAttr* attr, ImgObjInfo* info) {
  SharedUtil* su = host();
  *info = ImgObjInfo{};
  ImgFileHandle fh{};
  lvAttrib lv{};
  *attr = kvrObjAttr{};
  attr->stVersion = kvrObjAttrVersion;
  // The total is added up anew in each send; a value left from an earlier one would end up in the
  // size of the group.
  if (ImgSnapState* s = imgSnapStateOf(c)) s->totalSize = {};
  checkTerminate(c);

  kvrObjName name{};
  int rc = imgFillObjName(in->virtFsName, in->virtPathName, in->volName, in->objType, &name);
  kvrBindMCOut_t bound{};
  bound.stVersion = 1;
  if (rc == 0) rc = kvrBindMC(c->kvrHandle, &name, stBackup, &bound);
  if (rc) {
    char text[256];
    imgRCMsg(4128, text);
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "PrepareSend(): %s rc = %d", text, rc);
    return rc;
  }
  // A class chosen by the caller is kept. Only an empty name is filled with the one the server
  // bound.
  if (in->mcName[0] == '\0') snprintf(in->mcName, sizeof in->mcName, "%s", bound.mcName);
  imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "PrepareSend(): Management Class Name : %s\n", in->mcName);
  snprintf(in->copyDest, sizeof in->copyDest, "%s", bound.backupDestination);

  if ((rc = psGetVolAttr(in, &lv)) != 0) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "PrepareSend(): Error from psGetVolAttr %d. Terminating image",
              rc);
    return rc;
  }
  // Preset to the size of the whole volume, before any data are sent.
  out->bytesSent = lv.size;
  checkTerminate(c);

  if (c->snapProvider != IMG_SNAP_NONE && !psSnapshotOfVolumeSupported(&lv)) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL,
              "PrepareSend(): Snapshot image backup is not possible for device %s", in->volName);
    volMessage(in, cb, c, kMsgNoSnapshot, cb != nullptr, in->volName);
    // The backup goes on without a snapshot, as a static image. Both the control object and the
    // caller's structure are changed, so that later steps and the caller see the same choice.
    c->snapProvider = IMG_SNAP_NONE;
    in->provider = PI_IMG_PROV_NONE;
    c->staticImage = in->isStatic = 1;
    if (cb) volMessage(in, cb, c, kMsgStaticImage, true, in->volName);
  } else if (cb) {
    if (c->snapProvider != IMG_SNAP_NONE)
      volMessage(in, cb, c, kMsgSnapshotImage, true, providerName(c->snapProvider), in->volName);
    else
      volMessage(in, cb, c, c->staticImage == 1 ? kMsgStaticImage : kMsgDynamicImage, true,
                 in->volName);
  }
  lv.usedBlocks = nullptr;
  c->extCount = 0;

  const bool snapshot = c->snapProvider != IMG_SNAP_NONE;
  if (snapshot) {
    if ((rc = imgCreateSnapshotPlugin(c, su)) != 0) return rc;
    if ((rc = InitializeSnapshot(c, &lv, su)) != 0) return rc;
    if ((rc = PreStartSnapshot(c, &lv, in, su, cb)) != 0) return rc;
    // Buffers are written out before StartSnapshot(), so that the data still held in memory are
    // part of the frozen state.
    psFlushBuffers(&fh, &lv, 0);
    if (timeStampAborted(in, cb, c)) {
      imgTraceLine(c->kvrHandle, "PrepareSend(): Error from ImageCallback(cbMsg_FSUpdSaveTimeStamp). ");
      return IMG_RC_INTERNAL;
    }
    if ((rc = StartSnapshot(c, &lv, in, su, cb)) != 0) return rc;
    // The used blocks are read between the start of the snapshot and PostStartSnapshot(), so the
    // list fits the frozen volume. On failure that call is still made, with 1 as its last
    // argument, and its own result is dropped in favour of the first error.
    if ((rc = usedBlocks(c, dm, &lv, c->serverFree == 1)) != 0) {
      PostStartSnapshot(c, &lv, in, su, cb, 1);
      return rc;
    }
    if ((rc = PostStartSnapshot(c, &lv, in, su, cb, 0)) != 0) return rc;
  }

  checkTerminate(c);
  if ((rc = psInitForSend(&fh, int(c->staticImage), &lv)) != 0) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "PrepareSend(): psInitForSend failed, rc = %d", rc);
    return rc;
  }
  // Without a snapshot the list is read only after psInitForSend() has opened the volume. The
  // device is not in the control object yet, so the local handle is the one to end on failure.
  if (!snapshot && (rc = usedBlocks(c, dm, &lv, c->serverFree == 1)) != 0) {
    if (psTerminateSend(&fh, &lv, int(c->staticImage)) == IMG_RC_MOUNT)
      volMessage(in, cb, c, kMsgNotRemounted, true, in->volName);
    return rc;
  }

  // The update keeps the object's device and attributes: they are set
  // under the same lock.
  if ((rc = piImgLockMutex()) == 0) {
    c->fh = fh;
    c->lv = lv;
    piImgUnlockMutex();
  }
  CtrlObject copy;
  // The update takes its new values from this copy, so the fields that must survive, such as the
  // handle and the name of the remote operation, are carried over from the present object.
  initUpdateCopy(&copy);
  copy.kvrHandle = c->kvrHandle;
  copy.queryType = c->queryType;
  copy.state = IMG_STATE_SEND;
  copy.respIndex = -1;
  memcpy(copy.remoteOpName, c->remoteOpName, sizeof copy.remoteOpName);
  // rc still holds the result of the lock: if that failed, the device was not stored, the update
  // is skipped and the volume is ended through the local handle.
  if (rc != 0 || (rc = piUpdateImgCtrlObj(&copy, c)) != 0) {
    char text[256];
    imgRCMsg(uint16_t(rc), text);
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "PrepareSend(): piUpdateImgCtrlObj() failed. %s", text);
    if (psTerminateSend(&fh, &lv, int(c->staticImage)) == IMG_RC_MOUNT)
      volMessage(in, cb, c, kMsgNotRemounted, true, in->volName);
    return rc;
  }

  BuildImgObjInfo(info, &c->lv);
  info->staticImage = c->staticImage;
  snprintf(info->mcName, sizeof info->mcName, "%s", in->mcName);
  fillObjAttr(attr, in->ownerName, in->mcName, &c->lv, info);
  // Written in both cases, as 1 for on and 2 for off. Every value of in->compress other than 1
  // counts as off.
  attr->compressOw = in->compress == 1 ? kCompressOn : kCompressOff;
  attr->compressAlwaysOw = in->compressAlways == 1 ? kCompressOn : kCompressOff;
  checkTerminate(c);
  return 0;
}

extern "C" {

// Until the volume is ended, a failure after PrepareSend() goes through endSendOnFailure(); after
// that the code is simply returned, and SendCall releases the rest.
IMG_EXPORT int16_t piImgSend(piImgSendIn* in, piImgSendOut* out, piImgCallBack_t cb) {
  if (!in || !out) return IMG_RC_INTERNAL;
  SharedUtil* su = host();
  SendCall call;
  call.dm = imgNewDiskMapper(su);
  imgTraceLine(0, "piImgSend(): entered");
  psCreateDbgFile();
  imgTraceOnFlags();
  out->stVersion = 2;

  if (in->stVersion > 3) return IMG_RC_STRUCT_VERSION;
  CtrlObject* c = imgCtrlOf(in->imgHandle);
  if (!c || !call.dm) {
    char text[256];
    imgRCMsg(uint16_t(IMG_RC_NO_MEMORY), text);
    imgTracef(0, PI_IMG_TR_APPL, "piImgSend(): %s", text);
    return IMG_RC_NO_MEMORY;
  }
  // From here on the destructor also cleans up the snapshot plug-in and the lists of the control
  // object.
  call.c = c;

  if (imgCopySnapSettings(c, in) != 0) return IMG_RC_NO_MEMORY;
  c->staticImage = in->isStatic;
  c->gapSize = in->gapSizeKB;
  c->bUseCondition = in->useCondVar;
  call.dm->dmSetSUObjRef(su);
  checkTerminate(c);

  kvrObjAttr attr{};
  ImgObjInfo info{};
  int rc = PrepareSend(in, out, cb, c, call.dm, &attr, &info);
  if (rc) {
    char text[256];
    imgRCMsg(4128, text);
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "piImgSend(): %s rc = %d", text, rc);
    return int16_t(rc);
  }
  nfImgObjInfo nf{};
  GetNFImgObjInfo(&nf, &info);
  // Points into a local buffer that lasts until the end of this call, which covers every object
  // sent with these attributes.
  attr.objInfo = reinterpret_cast<char*>(nf.b);
  attr.objInfoLen = NF_IMG_OBJ_INFO_LEN;

  const bool grouped = c->groupCapable == 1;
  // A grouped image is sent as leader, extents and data, and the group is closed at the end with
  // the total size. Without groups the whole image is one object and no extents are sent.
  if (grouped) {
    rc = SendGroupLeader(c, in, out, cb, &attr);
    if (rc == 0) rc = SendExtObj(c, in, out, cb, c->lv.usedBlocks, IMG_OBJ_VOL_EXTENTS);
    if (rc) {
      endSendOnFailure(in, cb, c);
      return int16_t(rc);
    }
  }

  checkTerminate(c);
  startReport(in, cb, c, attr.sizeEstimate);
  ImgSnapState* s = imgSnapStateOf(c);
  if (!s) {
    endSendOnFailure(in, cb, c);
    return IMG_RC_NO_MEMORY;
  }
  // Adds the volume data to the total PrepareSend() set to 0; obfSequence() adds the original
  // blocks later. With 1572864 bytes of volume data and 4096 of original blocks the group is
  // closed with 1576960.
  s->totalSize = d64(u64(s->totalSize) + u64(attr.sizeEstimate));

  if (c->serverFree == 1) {
    // Without the physical extents of the volume the server has nothing to
    // read: the data go over the LAN as after a failed transfer.
    if (c->extCount == 0 || !c->extMaps) {
      imgTraceLine(c->kvrHandle, "piImgSend(): no physical extents of the volume for a serverfree transfer");
      rc = IMG_RC_DM_FAILURE;
    } else {
      rc = SfSendDataObj(in, out, cb, c, c->extCount, c->extMaps, &attr, IMG_OBJ_VOL_DATA);
    }
    if (rc) {
      if (rc == kUserAborted || !retryPossible(int16_t(rc))) {
        endSendOnFailure(in, cb, c);
        return int16_t(rc);
      }
      imgTraceLine(c->kvrHandle, "piImgSend(): retrying with serverfree turned off");
      // Turned off in the control object, so the test below picks the LAN transfer and the
      // original blocks take the same way later.
      c->serverFree = 0;
      volMessage(in, cb, c, kMsgServerFreeOff, true, in->volName);
      if (c->lanFreeOff == 1) {
        endSendOnFailure(in, cb, c);
        // The volume is put back first, since the caller is expected to run the whole backup again
        // with LAN-free movement.
        return kRetryLanFree;
      }
    }
  }
  if (c->serverFree != 1) {
    rc = LbSendDataObj(in, out, cb, c, &c->fh, &c->lv, &attr,
                       grouped ? IMG_OBJ_VOL_DATA : IMG_OBJ_IMAGE);
    if (rc) {
      endSendOnFailure(in, cb, c);
      return int16_t(rc);
    }
  }

  checkTerminate(c);
  int trc = psTerminateSend(&c->fh, &c->lv, int(c->staticImage));
  // Repeats only for a volume that could not be unmounted, waiting remountInterval seconds each
  // time. With 3 attempts psTerminateSend() is called at most 4 times; the count is used up in the
  // caller's structure.
  while (trc == IMG_RC_UNMOUNT && in->remountAttempts > 0) {
    sleep(in->remountInterval);
    --in->remountAttempts;
    trc = psTerminateSend(&c->fh, &c->lv, int(c->staticImage));
  }
  // A volume still mounted read-only is tried once more at the plug-in's end.
  if (trc != IMG_RC_UNMOUNT) volumePutBack(c);
  // The data have been sent by now, so trouble with mounting or unmounting is reported and the
  // backup goes on. Any other code ends the call before the group is closed.
  if (trc == IMG_RC_MOUNT) {
    volMessage(in, cb, c, kMsgNotRemounted, true, in->volName);
  } else if (trc == IMG_RC_UNMOUNT) {
    volMessage(in, cb, c, kMsgNotUnmounted, true, in->volName);
  } else if (trc != 0) {
    imgTracef(c->kvrHandle, PI_IMG_TR_APPL, "piImgSend(): psTerminateSend failed, rc1 = %d", trc);
    imgTraceLine(c->kvrHandle, "piImgSend(): severe error. Exiting...");
    return int16_t(trc);
  }

  const bool snapshot = c->snapProvider != IMG_SNAP_NONE;
  if (snapshot) {
    // The snapshot is ended before its saved blocks are sent, and terminated only after the group
    // is closed, because the original blocks are still needed in between.
    if ((rc = EndSnapshot(c, su)) != 0) return int16_t(rc);
    if (psNeedToSendObf() && s->noObf == 0 && (rc = obfSequence(in, out, cb, c, &call, &attr)) != 0)
      return int16_t(rc);
  }

  checkTerminate(c);
  // Comes after the last object of the image, when the total size is final.
  if (grouped && (rc = CloseGroupLeader(c, in, &attr, in->mcName, s->totalSize)) != 0)
    return int16_t(rc);
  if (snapshot) {
    if ((rc = TerminateSnapshot(c, su)) != 0) return int16_t(rc);
    if ((rc = TerminateSnapshotSet(c, su)) != 0) return int16_t(rc);
  }
  return rc == IMG_RC_NO_MORE ? 0 : int16_t(rc);
}

}  // extern "C"
