// The image restore: one image of the server written back onto a volume or
// into a file, over the LAN or by the server itself.
#include "plugin/image/common/imgrestore.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/ut/sharedutil.h"
#include "plugin/image/common/imgcons.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"
#include "plugin/image/common/imglbget.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgsfget.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/imgutil.h"
#include "plugin/image/common/psimage.h"
#include "shared/diskmap/diskmapper.h"

namespace {

constexpr int kMsgNoServerFree = 1185;
constexpr int kMsgOverLan = 1415;
constexpr int kMsgMapFailed = 1417;
constexpr int kMsgOldForm = 1423;
constexpr int kMsgMap4137 = 1446;
constexpr int kMsgMap4138 = 1451;
constexpr int16_t kRcRetryLanFree = 143;
constexpr int16_t kRcNotConfirmed = 4186;
constexpr int16_t kRcAnswerVersion = 4150;
constexpr int16_t kRcNotRemounted = 4130;
constexpr int16_t kRcOpenFailed = 4164;
constexpr uint8_t kOldImage = 6, kVolExtents = 15, kVolData = 16, kObfExtents = 17, kObfData = 18;

SharedUtil* host() { return piImgglobalObjP ? piImgglobalObjP->GetClientUtilP() : nullptr; }

struct MapperDeleter {
  void operator()(DiskMapper* d) const { delete d; }
};

// What one call holds and gives back on every return.
class RestoreCall {
 public:
  RestoreCall(piImgGetIn* in, piImgGetOut* out, piImgCallBack_t cb)
      : in_(in), out_(out), cb_(cb), su_(host()) {}
  // The body runs before the members are destroyed, so the lists are released while the disk
  // mapper in dm_ still exists. The destination is put back only if openDestination() succeeded
  // and the normal end was not reached.
  ~RestoreCall() {
    freeLists();
    if (open_) putBack();
  }
  RestoreCall(const RestoreCall&) = delete;
  RestoreCall& operator=(const RestoreCall&) = delete;

  int16_t run();

 private:
  void report(int n, const char* insert = nullptr) { imgGetMessage(cb_, c_, in_, true, n, insert); }
  void log(int n, const char* insert = nullptr) { imgGetMessage(cb_, c_, in_, false, n, insert); }
  // Server-free is off for this call and, in the control object, for later ones.
  void serverFreeOff() {
    // The flag of this call changes even if the lock cannot be had; the one in the control object
    // is written only under the lock.
    sf_ = false;
    if (piImgLockMutex() == 0) {
      c_->serverFree = 0;
      piImgUnlockMutex();
    }
  }
  bool lanFreeOff() const { return c_->lanFreeOff != 0; }
  void freeLists() {
    DiskMapper::freeUsedBlockList(su_, src_.usedBlocks);
    DiskMapper::freeExtentMapList(su_, map_);
    map_ = nullptr;
  }
  // Replaces the handle the transfer routines find in the control object. A null lv keeps the
  // attributes there and a state of 0 keeps the state, so files can be put in the device's place
  // for a while without a change of state.
  void setDevice(const ImgFileHandle& fh, const lvAttrib* lv, uint16_t state) {
    if (piImgLockMutex()) return;
    c_->fh = fh;
    if (lv) c_->lv = *lv;
    if (state) c_->state = state;
    piImgUnlockMutex();
  }
  // A restore that ends before its end closes the destination and mounts a
  // file system it unmounted again, as it was.
  void putBack() {
    // Works on a copy and stores it back under the lock afterwards. The result is only traced,
    // because the call already has a code to return.
    ImgFileHandle fh = c_->fh;
    const int rc = psTerminateRcv(&fh, &dst_);
    if (rc)
      imgTracef(c_->kvrHandle, PI_IMG_TR_APPL,
                "piImgGet(): the destination is not mounted again, rc = %d", rc);
    setDevice(fh, nullptr, IMG_STATE_OPENED);
    open_ = false;
  }
  int16_t openDestination();
  int16_t obfToFiles();
  int16_t obfPhase();

  piImgGetIn* in_;
  piImgGetOut* out_;
  piImgCallBack_t cb_;
  SharedUtil* su_;
  CtrlObject* c_ = nullptr;
  std::unique_ptr<DiskMapper, MapperDeleter> dm_;
  lvAttrib src_{}, dst_{};
  DmExtentMapList* map_ = nullptr;
  DmVolInfo* config_ = nullptr;
  unsigned extents_ = 0;
  bool sf_ = false, multi_ = false, toFile_ = false, open_ = false;
};

// Opens the destination in two tries. The first one passes 0 and may come back with 4186; then the
// host is asked, and the second try passes 1 to go ahead.
int16_t RestoreCall::openDestination() {
  ImgFileHandle fh{};
  int rc = psInitForRcv(&fh, &src_, &dst_, 0);
  if (rc == kRcNotConfirmed) {
    piImgCallBackIn r;
    imgFillGetReport(&r, c_, in_, PI_IMG_CB_PROMPT);
    // The prompt carries the size of the image in this field, not an amount of data moved.
    r.bytesSinceLast = src_.size;
    piImgCallBackOut o{};
    o.stVersion = 1;
    if (cb_) cb_(&r, &o);
    // An answer of a later form carries no decision: the device stays untouched.
    if (o.stVersion > 1) {
      imgTracef(c_->kvrHandle, PI_IMG_TR_APPL, "piImgGet(): the answer to the size prompt is of version %u",
                unsigned(o.stVersion));
      return kRcAnswerVersion;
    }
    // The verdict was preset to 0, so only an explicit 1 stops the restore here. Nothing has been
    // marked open yet, and the destructor leaves the destination alone.
    if (o.verdict == 1) {
      if (c_->timerObjP) c_->timerObjP->dsStopTimer();
      return IMG_RC_STOPPED;
    }
    fh = {};
    rc = psInitForRcv(&fh, &src_, &dst_, 1);
  }
  if (rc) {
    char text[1024] = "";
    imgRCMsg(uint16_t(kRcOpenFailed), text);
    imgTracef(c_->kvrHandle, PI_IMG_TR_APPL, "piImgGet(): %s  rc = %d", text, rc);
    return int16_t(rc);
  }
  // The handle must be in the control object before open_ is set, since putBack() takes it from
  // there.
  setDevice(fh, &dst_, IMG_STATE_RESTORE);
  open_ = true;
  return 0;
}

// Writes the two objects, extents first and then data, into files under fixed relative names. For
// each one the file takes the place of the device in the control object; the volume itself is not
// written.
int16_t RestoreCall::obfToFiles() {
  const char* names[2] = {"obi.kvr", "obd.kvr"};
  const uint8_t kinds[2] = {kObfExtents, kObfData};
  const ImgFileHandle device = c_->fh;
  const lvAttrib deviceAttr = c_->lv;
  lvAttrib plain{};  // written from their start, without a bound
  int16_t rc = 0;
  for (int i = 0; i < 2 && rc == 0; ++i) {
    ImgFileHandle fh{};
    fh.flags = IMG_OPEN_CREATE;
    if ((rc = int16_t(psOpen(names[i], &fh, 0, 0))) != 0) {
      imgTracef(c_->kvrHandle, PI_IMG_TR_APPL, "piImgGet(): Error from psOpen(%s); %d. Terminating image",
                names[i], rc);
      break;
    }
    setDevice(fh, &plain, 0);
    // Without a list of used blocks the object is taken as one sequence instead of being spread
    // over the places the blocks have on the volume.
    lvAttrib seq = src_;
    seq.usedBlocks = nullptr;
    rc = LbGetDataObj(in_, c_, cb_, &seq, kinds[i]);
    psClose(&fh);
  }
  // Reached after success, a failed open and a failed transfer alike. Without it the control
  // object would keep the handle of a closed file, and the end of the restore would act on that
  // instead of on the volume.
  setDevice(device, &deviceAttr, 0);
  return rc;
}

// Fetches the extents, then writes the data to those places, by the server if that is still on and
// over the LAN otherwise. An image without these objects is normal and returns 0.
int16_t RestoreCall::obfPhase() {
  checkTerminate(c_);
  int16_t rc = GetExtObj(in_, c_, kObfExtents, cb_, &src_.usedBlocks);
  if (rc == IMG_API_NO_MATCH) {
    imgTraceLine(c_->kvrHandle, "piImgGet(): No OBF found for image, ok");
    return 0;
  }
  if (rc) return rc;
  if (sf_) {
    rc = MapLogicalToPhysical(dm_.get(), dst_.devName, src_.usedBlocks, &extents_, &map_, &config_);
    if (rc) {
      serverFreeOff();
      log(kMsgOverLan, in_->destVolName);
    } else {
      rc = SfGetDataObj(in_, out_, c_, cb_, extents_, map_, config_, kObfData);
      // A stop by the user, or a code retryPossible() refuses, ends the restore. Any other failure
      // switches to the LAN transfer below, and data too small for a server-free transfer do so
      // without a message.
      if (rc == IMG_RC_STOPPED || (rc && !retryPossible(rc))) return rc;
      if (rc) {
        serverFreeOff();
        if (rc != IMG_RC_OBF_TOO_SMALL) log(kMsgOverLan, in_->destVolName);
      }
    }
    DiskMapper::freeExtentMapList(su_, map_);
    map_ = nullptr;
  }
  if (!sf_) {
    if ((rc = LbGetDataObj(in_, c_, cb_, &src_, kObfData)) != 0) return rc;
  }
  DiskMapper::freeUsedBlockList(su_, src_.usedBlocks);
  return 0;
}

// Goes from the checks and the choice of transfer path to opening the destination, the volume
// data, the original blocks and the closing. Extents are read and mapped before the destination is
// opened, so a failure up to that point leaves nothing to put back.
int16_t RestoreCall::run() {
  out_->stVersion = 1;
  dm_.reset(imgNewDiskMapper(su_));
  if (in_->stVersion > 4) return IMG_RC_STRUCT_VERSION;
  char text[1024] = "";
  if (in_->imgHandle == 0 || (c_ = imgCtrlOf(in_->imgHandle)) == nullptr) {
    imgRCMsg(uint16_t(IMG_RC_BAD_HANDLE), text);
    imgTracef(0, PI_IMG_TR_APPL, in_->imgHandle == 0 ? "piImgGet(): %s  imgHandle = %d." : "piImgGet(): %s  index = %d.",
              text, int(in_->imgHandle));
    return IMG_RC_BAD_HANDLE;
  }
  const uint32_t h = c_->kvrHandle;
  multi_ = in_->respWord != 0;
  sf_ = c_->serverFree != 0;

  // The image as the server keeps it.
  const unsigned infoVersion = unsigned(in_->objInfo[0]) << 8 | in_->objInfo[1];
  ImgObjInfo info{};
  // The first two bytes hold the version, high byte first: 0 and 3 give 3. Only a version above 2
  // with the full length is read in the newer layout; everything else goes through the platform's
  // reader.
  if (infoVersion > 2 && in_->objInfoLen >= NF_IMG_OBJ_INFO_LEN)
    GetImgObjInfo(&info, reinterpret_cast<const nfImgObjInfo*>(in_->objInfo));
  else
    psGetImgObjInfo(&info, in_->objInfo, in_->objInfoLen);
  src_.size = info.volSize;
  src_.fsType = int32_t(info.fsType);
  src_.mountState = info.readOnly ? 1 : 0;
  src_.isRaw = info.isRaw ? 1 : 0;
  snprintf(src_.devName, sizeof src_.devName, "%s", in_->srcVolName);
  snprintf(src_.fsName, sizeof src_.fsName, "%s", in_->srcVolName);
  checkTerminate(c_);

  toFile_ = in_->destFileName != nullptr;
  if (toFile_) {
    dst_.restoreToFile = 1;
    snprintf(dst_.fsName, sizeof dst_.fsName, "%s", in_->destFileName);
    snprintf(dst_.devName, sizeof dst_.devName, "%s", in_->destFileName);
    dst_.size = src_.size;
    // A file has no disk extents the server could write to. Only this call is changed, the setting
    // in the control object stays.
    sf_ = false;
  } else if (int rc = psGetVolAttrRcv(in_, &src_, &dst_)) {
    imgTracef(h, PI_IMG_TR_APPL, "piImgGet(): Error from psGetVolAttrRcv %d. Terminating image", rc);
    return int16_t(rc);
  }

  if (!toFile_ && sf_) {
    // Server-free stays on only if the client can do it, no skip value other than 0 was given, and
    // the image consists of several objects. The second case adds no message of its own, just the
    // one about the LAN below.
    bool off = true;
    if (!c_->serverFreeCapable) {
      report(kMsgNoServerFree);
    } else if (in_->skipBlocks && in_->skipBlockValue) {
    } else if (!multi_) {
      report(kMsgOldForm, in_->srcVolName);
    } else {
      off = false;
    }
    if (off) {
      serverFreeOff();
      report(kMsgOverLan, in_->destVolName);
      // The caller has to start the restore again with LAN-free movement, so 143 is returned
      // before the destination is touched.
      if (lanFreeOff()) return kRcRetryLanFree;
    }
  }
  checkTerminate(c_);

  if (multi_) {
    // The list fetched here is what the mapping below turns into physical extents and what tells
    // the LAN transfer where the blocks belong.
    if (int16_t rc = GetExtObj(in_, c_, kVolExtents, cb_, &src_.usedBlocks)) {
      imgTraceLine(h, "piImgGet(): Error from GetExtObj(vol). Terminating image");
      return rc;
    }
  }
  if (sf_) {
    int16_t rc = MapLogicalToPhysical(dm_.get(), dst_.devName, src_.usedBlocks, &extents_, &map_, &config_);
    if (rc) {
      serverFreeOff();
      // 4137 and 4138 have messages of their own, 1446 and 1451; any other mapping failure is
      // reported as 1417.
      report(rc == 4137 ? kMsgMap4137 : rc == 4138 ? kMsgMap4138 : kMsgMapFailed, in_->destVolName);
      report(kMsgOverLan, in_->destVolName);
      if (lanFreeOff()) return kRcRetryLanFree;
    }
  }

  if (piImgLockMutex() == 0) {
    c_->srcSkip = c_->dstSkip = in_->skipBlockValue;
    piImgUnlockMutex();
  }
  if (!in_->skipBlocks && !toFile_) {
    // The amounts are worked out in local variables, separately for source and destination, and
    // the lock is taken only to store them. A caller that set skipBlocks keeps its own value for
    // both.
    uint32_t s = c_->srcSkip, d = c_->dstSkip;
    psGetSkipAmount(&src_, &s);
    psGetSkipAmount(&dst_, &d);
    if (piImgLockMutex() == 0) {
      c_->srcSkip = s;
      c_->dstSkip = d;
      piImgUnlockMutex();
    }
  }
  checkTerminate(c_);
  if (int16_t rc = openDestination()) return rc;

  if (sf_) {
    int16_t rc = SfGetDataObj(in_, out_, c_, cb_, extents_, map_, config_, kVolData);
    if (rc == IMG_RC_STOPPED || (rc && !retryPossible(rc))) {
      imgTraceLine(h, "piImgGet(): User aborted operation or failover not possible.");
      return rc;
    }
    if (rc) {
      serverFreeOff();
      imgTraceLine(h, "piImgGet(): retrying with serverfree turned off");
      report(kMsgOverLan, in_->destVolName);
      // The destination is already open at this point, so the destructor closes it before the
      // caller sees 143.
      if (lanFreeOff()) return kRcRetryLanFree;
    }
    DiskMapper::freeExtentMapList(su_, map_);
    map_ = nullptr;
  }
  checkTerminate(c_);
  // Also the second path after a failed server-free transfer, and then the volume data are
  // requested again as a whole object.
  if (!sf_) {
    if (int16_t rc = LbGetDataObj(in_, c_, cb_, &src_, multi_ ? kVolData : kOldImage)) {
      imgTracef(h, PI_IMG_TR_APPL, "piImgGet(): Error from LbGetDataObj(%s), rc = %d\n",
                multi_ ? "VOL_DATA" : "old vol", rc);
      return rc;
    }
  }
  // The volume's list has to go before the next phase, because obfPhase() loads another list into
  // the same field.
  DiskMapper::freeUsedBlockList(su_, src_.usedBlocks);

  if (multi_) {
    checkTerminate(c_);
    if (in_->obfToFile == 1) {
      if (int16_t rc = obfToFiles()) return rc;
    } else if (int16_t rc = obfPhase()) {
      return rc;
    }
  }

  // The volume is closed and, where it has a file system, mounted again.
  dst_.mountState = src_.mountState;
  ImgFileHandle fh = c_->fh;
  const int rc = psTerminateRcv(&fh, &dst_);
  setDevice(fh, nullptr, IMG_STATE_OPENED);
  // Cleared before rc is looked at, so the destructor does not end the destination a second time
  // when this one failed.
  open_ = false;
  if (rc) {
    imgRCMsg(uint16_t(rc), text);
    imgTracef(h, PI_IMG_TR_APPL, "piImgGet(): psTerminateRcv() failed. %s. rc = %d", text, rc);
    return kRcNotRemounted;
  }
  return 0;
}

}  // namespace

extern "C" IMG_EXPORT int16_t piImgGet(piImgGetIn* in, piImgGetOut* out, piImgCallBack_t cb) {
  if (!in || !out) return IMG_RC_INTERNAL;
  // The object lives for this one call; its destructor runs on the way out of every return in
  // run() and does the clean-up.
  RestoreCall call(in, out, cb);
  return call.run();
}
