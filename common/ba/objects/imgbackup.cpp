// imgSelective: the image backup of one volume on a consumer thread of the
// backup pipeline. It settles how the volume is read (static, dynamic or
// through a snapshot provider), applies the INCLUDE.IMAGE statement of the
// volume, fills the send block and hands the volume to the plug-in, whose
// reports come back through ImageCallback. This platform takes no
// snapshots: a provider asked for falls back to a static image.
#include "common/ba/objects/imgbackup.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/ba/pipeline/txnproducer.h"
#include "common/ba/pipeline/txnspecial.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/pol/ieoptval.h"
#include "common/pol/inclexcl.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/ut/dstimer.h"

// Takes one volume through a fixed course: prepare the file space, open the image object, fill a
// piImgSendIn, call the plug-in's send slot, report the outcome and close. The send block is
// filled in layers: first the session's options, then the INCLUDE.IMAGE values the user did not
// override, and last a request for a dynamic image. While a backup runs, imgSelective and its
// helpers guard the status block and the transaction item with cbLock, releasing it before they
// call report, which takes it again. The pipeline reaches this code through adapters that
// imgInstallPipelineCalls puts in its call table.
static const char trSrcFile[] = "imgbackup.cpp";

namespace {

constexpr uint32_t kDefaultReadSize = 262144;
constexpr uint32_t kMaxReadSize = 1048576;
constexpr uint32_t kGapLanFree = 5120;
constexpr uint32_t kGapDefault = 32;
constexpr int kMsgNoSnapshot = 11487;
constexpr uint32_t kMountPointFlag = 8;  // the item waits for another consumer

// Backup status kinds.
constexpr int kStart = 64, kCommitted = 65, kFailed = 66, kProcessed = 68, kSent = 69;

// Ties an option byte to its display name and to the code the plug-in expects. providerName and
// setProvider both search these rows, so a new provider needs a row here to get a name and a code.
struct ProviderRow {
  unsigned char option;
  const char* name;
  uint32_t code;
};
constexpr ProviderRow kProviders[] = {
    {IE_PROV_NONE, "NONE", PI_IMG_PROV_NONE}, {IE_PROV_KIPO, "KIPO", PI_IMG_PROV_KIPO},
    {IE_PROV_VSS, "VSS", PI_IMG_PROV_VSS},    {IE_PROV_LVM, "LINUX LVM", PI_IMG_PROV_LVM},
    {IE_PROV_WLF2, "WLF2", PI_IMG_PROV_WLF2},
};

const char* providerName(unsigned char option) {
  for (const ProviderRow& r : kProviders)
    if (r.option == option) return r.name;
  return "Unknown";
}

// The block's code and flags for the provider.
void setProvider(piImgSendIn* in, unsigned char option) {
  // Starts from NONE so that an option without a row leaves a defined code in the block. The four
  // fields belong together: VSS, for instance, gives its own code, providerFlag 1, vssFlag 1 and
  // isStatic 0.
  in->provider = PI_IMG_PROV_NONE;
  for (const ProviderRow& r : kProviders)
    if (r.option == option) in->provider = r.code;
  // KIPO raises the flag only when the IMAGEVV test flag is set.
  in->providerFlag = option == IE_PROV_NONE   ? 0
                     : option == IE_PROV_KIPO ? (TEST_IMAGEVV.set ? 1 : 0)
                                              : 1;
  in->vssFlag = option == IE_PROV_VSS ? 1 : 0;
  // NONE implies a static image, so a caller that wants a dynamic one must clear isStatic after
  // this call, not before it.
  in->isStatic = option == IE_PROV_NONE ? 1 : 0;
}

int prepareFsBuiltIn(imageObject_t* img, char* outName) {
  return fsPrepareFilespace(img->sessP, img->localTable, img->fsTableP, img->srcFileSpec, outName,
                            "imgSelective");
}

// Read without a lock by imgSelective, so replace it only while no image backup is running.
imgBackupCalls_t gCalls = {prepareFsBuiltIn};

// Prefers the session's options and falls back to those of the thread. The result can still be
// null, which imgSelective tests for.
clientOptions* optionsOf(Sess_o* sess) {
  clientOptions* o = sess != nullptr ? sess->sessGetOptions(sess) : nullptr;
  return o != nullptr ? o : optGetThreadOptionP();
}

// Yields 0 when there are no options, no flag array or an id past its end; GetInclImageOptions
// then treats the option as not given by the user.
unsigned char sourceOf(clientOptions* o, unsigned short id) {
  return o != nullptr && o->sourceFlags != nullptr && id < OPT_SOURCE_FLAGS ? o->sourceFlags[id]
                                                                            : 0;
}

// Every report first copies the status block into the item.
int report(imageObject_t* img, int kind) {
  // Without a callback the status is not copied into the item either.
  if (img->backCallback == nullptr) return 0;
  // Held through the callback itself. The mutex is not recursive, so a caller that still holds
  // cbLock would deadlock here.
  std::lock_guard<std::mutex> g(img->cbLock);
  TxnBlock* item = img->item;
  if (item != nullptr) {
    item->attr.size = img->status.size;
    item->preCompressBytes = img->status.bytes[0];
    item->postCompressBytes = img->status.bytes[1];
    item->vsAgntBytesSent = img->status.bytes[2];
  }
  return img->backCallback(kind, item, img->cbUserData);
}

// Locks on its own and lets go before returning, so that report can follow directly.
void setItemRc(imageObject_t* img, int rc) {
  std::lock_guard<std::mutex> g(img->cbLock);
  if (img->item == nullptr) return;
  img->item->itemRc = rc;
  img->item->fileSpec = img->srcFileSpec;
}

// The code goes into the item before the kFailed report, so the callback can read it there, and
// the object is closed only afterwards. The caller gets rc back; the result of imgClose is
// dropped.
int failAndClose(imageObject_t* img, int rc) {
  setItemRc(img, rc);
  report(img, kFailed);
  imgClose(img);
  return rc;
}

}  // namespace

// A null argument, or one without prepareFs, puts the built-in call back. The previous set is
// returned so that the caller can restore it.
imgBackupCalls_t imgSetBackupCalls(const imgBackupCalls_t* calls) {
  imgBackupCalls_t prev = gCalls;
  gCalls =
      calls != nullptr && calls->prepareFs != nullptr ? *calls : imgBackupCalls_t{prepareFsBuiltIn};
  return prev;
}

// Lays the statement's values over a block imgSelective has already filled from the options; a
// value that is not given, or that the user set, leaves the earlier one in place. provider goes in
// as the option's choice and comes out as the one in force.
int GetInclImageOptions(piImgSendIn* in, DccIEOptValFs* values, clientOptions* opts,
                        int dynamicGivenByUser, unsigned char* provider) {
  if (in == nullptr || values == nullptr || opts == nullptr) return RC_NO_MEMORY;
  clientOptions* st = values->opts();
  if (st == nullptr) return RC_NO_MEMORY;
  TRACE(TR_IMAGE, "GetInclImageOptions(): Processing include.image for %s\n", in->volName);
  const bool userProvider = (sourceOf(opts, OPT_SNAPSHOTPROVIDERIMAGE) & OPT_FROM_APPL) != 0;
  auto userGave = [&](unsigned short id) { return sourceOf(opts, id) == OPT_FROM_APPL; };

  if (values->providerImageGiven && !userProvider) {
    *provider = values->providerImage;
    TRACE(TR_IMAGE, "GetInclImageOptions(): snapshotproviderimage set to <%s> by INCLUDE.IMAGE.\n",
          providerName(*provider));
  } else if (values->providerImageGiven) {
    TRACE(TR_IMAGE,
          "GetInclImageOptions(): snapshotproviderimage set by INCLUDE.IMAGE, but overridden by "
          "UI.\n");
  } else {
    TRACE(TR_IMAGE, "GetInclImageOptions(): snapshotproviderimage is not set by INCLUDE.IMAGE.\n");
  }
  // Runs in all three cases, so the block's provider fields match *provider before the dynamic
  // setting is looked at.
  setProvider(in, *provider);

  // A provider chosen by the user outranks the statement's dynamic setting, and so does an image
  // type given by the user. Only the value 1 changes anything here.
  if (values->dynamicImageGiven) {
    if (userProvider) {
      TRACE(TR_IMAGE,
            "GetInclImageOptions(): Dynamic Image set by INCLUDE.IMAGE, but overridden by Snapshot "
            "Provider Image set by UI.\n");
    } else if (dynamicGivenByUser) {
      TRACE(TR_IMAGE,
            "GetInclImageOptions(): Dynamic Image set by INCLUDE.IMAGE, but overridden by UI.\n");
    } else if (values->dynamicImage == 1) {
      *provider = IE_PROV_NONE;
      setProvider(in, IE_PROV_NONE);
      // Has to follow setProvider, which has just set isStatic to 1 for NONE.
      in->isStatic = 0;
      TRACE(TR_IMAGE, "GetInclImageOptions(): Dynamic Image set to 'YES' by include.image\n");
    }
  }
  if (values->postCmdGiven && !userGave(OPT_POSTSNAPSHOTCMD))
    snprintf(in->postCmd, sizeof in->postCmd, "%s", st->opt.POSTSNAPSHOTCMD);
  if (values->preCmdGiven && !userGave(OPT_PRESNAPSHOTCMD))
    snprintf(in->preCmd, sizeof in->preCmd, "%s", st->opt.PRESNAPSHOTCMD);
  if (values->cacheLocGiven && !userGave(OPT_SNAPSHOTCACHELOCATION))
    snprintf(in->cacheLocation, sizeof in->cacheLocation, "%s", st->opt.SNAPSHOTCACHELOCATION);
  if (values->cacheSizeGiven && !userGave(OPT_SNAPSHOTCACHESIZE))
    in->cacheSizePct = static_cast<uint32_t>(st->opt.SNAPSHOTCACHESIZE);
  if (values->gapSizeGiven && !userGave(OPT_IMAGEGAPSIZE)) in->gapSizeKB = st->opt.IMAGEGAPSIZE;
  if (values->idleRetriesGiven && !userGave(OPT_SNAPSHOTFSIDLERETRIES))
    in->idleRetries = st->opt.SNAPSHOTFSIDLERETRIES;
  // The wait and its minimum are taken from the same source, so a wait from the statement is not
  // paired with a minimum from the session's options.
  if (values->idleWaitGiven && !userGave(OPT_SNAPSHOTFSIDLEWAIT)) {
    in->idleWaitMs = st->opt.SNAPSHOTFSIDLEWAIT;
    in->idleWaitMinMs = st->ctl.idleWaitMinMs;
    in->idleWaitMinGiven = st->ctl.idleWaitMinGiven ? 1 : 0;
  }
  return 0;
}

int imgSelective(imageObject_t* img) {
  if (img == nullptr || img->srcFileSpec == nullptr) return RC_NOT_SUPPORTED;
  TRACE(TR_IMAGE, "Entering imgSelective\n");
  auto* in = new (std::nothrow) piImgSendIn{};
  if (in == nullptr) return RC_NO_MEMORY;
  // Frees the block on every return path below. The plug-in's send must therefore not use the
  // block after imgSelective has returned.
  struct Free {
    piImgSendIn* p;
    ~Free() { delete p; }
  } freeIn{in};
  piImgSendOut out{};
  {
    std::lock_guard<std::mutex> g(img->cbLock);
    img->status = imgStatusBlock_t{};
    img->sendWaitShown = 0;
    GetTod(&img->lastReport);
  }
  fileSpec_t* src = img->srcFileSpec;
  Sess_o* sess = img->sessP;
  clientOptions* o = optionsOf(sess);

  char fsName[CT_FS_NAME_MAX + 1] = {};
  // A failure here returns before imgOpen, so there is nothing to close, and no report is made.
  int rc = gCalls.prepareFs(img, fsName);
  if (rc != 0) return rc;
  // An empty name means the file specification keeps the file space it came with.
  if (fsName[0] != '\0' && fmSetFileSpace(src, fsName) != 0) return RC_NO_MEMORY;

  // When the open fails, the callback still gets kProcessed and kStart before kFailed, the same
  // order as for a volume that fails later. The object is not closed on this path.
  rc = imgOpen(img);
  if (rc != 0) {
    report(img, kProcessed);
    report(img, kStart);
    setItemRc(img, rc);
    report(img, kFailed);
    return rc;
  }

  // Taken after fmSetFileSpace, because that call may have changed the specification's file space.
  const char* vol = src->fs != nullptr ? src->fs : "";
  in->stVersion = 3;
  in->imgHandle = img->imgHandle;
  in->passThrough = img->passThrough;
  in->itemFlag = img->consumerValue1;
  in->consumerWord = img->consumerValue2;
  snprintf(in->volName, sizeof in->volName, "%s", vol);
  snprintf(in->pathName, sizeof in->pathName, "%s", src->hl != nullptr ? src->hl : "");
  snprintf(in->fromNode, sizeof in->fromNode, "%s", img->fromNode);
  in->objType = 6;

  // The type comes from the file space table; with no table, no entry or no type the block keeps
  // isRaw at 0.
  if (img->fsTableP != nullptr) {
    _CorrSInfo* e = img->fsTableP->ctFindItem(img->fsTableP, 0, const_cast<char*>(vol));
    const char* type = e != nullptr ? img->fsTableP->ctGetFilespaceType(img->fsTableP, e) : nullptr;
    if (type != nullptr && strcmp(type, "RAW") == 0) in->isRaw = 1;
  }

  // The test value is in KB and is widened to 64 bits so the comparison cannot wrap. 512 gives
  // 524288 bytes and 1024 just fits at 1048576; 2048 is too large and falls back to the default of
  // 262144 rather than being cut to the maximum.
  in->readSize = TEST_IMGREADSIZE.set && uint64_t(TEST_IMGREADSIZE.value) * 1024 <= kMaxReadSize
                     ? TEST_IMGREADSIZE.value * 1024
                     : kDefaultReadSize;
  // Condition variables and the filling of bad sectors are on unless their test flag is set; the
  // two settings between them are off unless theirs is.
  in->useCondVar = TEST_IMGTHREADSIGNAL.set ? 0 : 1;
  in->buildVolumeTable = TEST_IMGBUILDVOLUMETABLE.set ? 1 : 0;
  in->alwaysServerFree = TEST_IMGOBFALWAYSSRVFREE.set ? 1 : 0;
  in->fillBadSectors = TEST_IMGFILLBADSECTORS.set ? 0 : 1;
  in->cbData = img->cbUserData;
  in->cbVersion = 1;
  in->imgObj = img;

  // The options keep no LAN-free-in-use indication here.
  const bool lanFreeInUse = false;
  // These values must be in the block before GetInclImageOptions runs, since it overwrites only
  // some of them.
  if (o != nullptr) {
    in->gapSizeKB =
        o->ctl.imageGapSet ? o->opt.IMAGEGAPSIZE : (lanFreeInUse ? kGapLanFree : kGapDefault);
    in->cacheSizePct = static_cast<uint32_t>(o->opt.SNAPSHOTCACHESIZE);
    snprintf(in->preCmd, sizeof in->preCmd, "%s", o->opt.PRESNAPSHOTCMD);
    snprintf(in->postCmd, sizeof in->postCmd, "%s", o->opt.POSTSNAPSHOTCMD);
    snprintf(in->cacheLocation, sizeof in->cacheLocation, "%s", o->opt.SNAPSHOTCACHELOCATION);
    in->idleRetries = o->opt.SNAPSHOTFSIDLERETRIES;
    in->idleWaitMs = o->opt.SNAPSHOTFSIDLEWAIT;
    in->idleWaitMinMs = o->ctl.idleWaitMinMs;
    in->idleWaitMinGiven = o->ctl.idleWaitMinGiven ? 1 : 0;
  } else {
    in->gapSizeKB = kGapDefault;
  }

  unsigned char provider =
      o != nullptr ? static_cast<unsigned char>(o->opt.SNAPSHOTPROVIDERIMAGE) : IE_PROV_NONE;
  setProvider(in, provider);
  TRACE(TR_IMAGE, "imgSelective(): snapshotproviderimage option is <%s> for <%s>.\n",
        providerName(provider), vol);

  // The INCLUDE.IMAGE statement of the volume.
  int inclRc = 0;
  if (o != nullptr && o->inclExcl != nullptr) {
    char key[2 * PI_IMG_NAME_LEN];
    const char d = src->dirDelimiter != '\0' ? src->dirDelimiter : '/';
    // Statements are matched against a full object name, so the volume gets two fixed name parts:
    // /dev/sdb becomes /dev/sdb/IMGHL/IMGLL.
    snprintf(key, sizeof key, "%s%cIMGHL%cIMGLL", vol, d, d);
    auto* ie = static_cast<inclExclObj*>(o->inclExcl);
    int found = 0;
    DccIEOptVal* v = ie->checkIncludeExcludeForOptValues(ieListMain, key, FUNC_IE_IMAGE,
                                                         src->bIsFSCaseSensitive, &found);
    // The cast gives null for option values of another kind, and the statement is then ignored.
    auto* fsv = found ? dynamic_cast<DccIEOptValFs*>(v) : nullptr;
    // A failure is only remembered here. It is acted on after the kProcessed and kStart reports,
    // so that kFailed does not come first.
    if (fsv != nullptr) inclRc = GetInclImageOptions(in, fsv, o, img->imageTypeGiven, &provider);
  }

  // A dynamic image is read while in use, without a snapshot.
  if (img->imageType == IMG_TYPE_DYNAMIC) {
    provider = IE_PROV_NONE;
    setProvider(in, IE_PROV_NONE);
    in->isStatic = 0;
  } else if (provider != IE_PROV_NONE) {
    // No snapshot support on this platform.
    nlprintf(kMsgNoSnapshot, providerName(provider), vol);
    provider = IE_PROV_NONE;
    setProvider(in, IE_PROV_NONE);
  }

  TRACE(TR_IMAGE,
        "imgSelective(): options for volume %s\n gap size: %u\n isSnap: %s\n isStatic: %s\n"
        " pre: %s\n post: %s\n cache size: %u\n cache location: %s\n idle retries: %u\n"
        " wait: %u\n minimum: %u (%s)\n provider: %s\n",
        vol, in->gapSizeKB, provider != IE_PROV_NONE ? "Yes" : "No", in->isStatic ? "Yes" : "No",
        in->preCmd, in->postCmd, in->cacheSizePct, in->cacheLocation, in->idleRetries,
        in->idleWaitMs, in->idleWaitMinMs, in->idleWaitMinGiven ? "set" : "not set",
        providerName(provider));

  // The local table supplies the volume's capacity and drive letter. Without an entry the object
  // is closed and -1 returned before any report.
  _CorrCInfo* local = img->localTable != nullptr
                          ? img->localTable->ctFindItem(img->localTable, nullptr, vol, nullptr)
                          : nullptr;
  if (local == nullptr) {
    imgClose(img);
    TRACE(TR_IMAGE, "Exit imgSelective rc :%d\n", -1);
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(img->cbLock);
    // Set ahead of the next two reports, since report copies this size into the item.
    img->status.size = local->capacity;
  }
  report(img, kProcessed);
  report(img, kStart);
  if (inclRc != 0) return failAndClose(img, inclRc);

  {
    // Cleared just before the send, so the counters start from zero for this transfer.
    std::lock_guard<std::mutex> g(img->cbLock);
    img->status.bytes[0] = img->status.bytes[1] = img->status.bytes[2] = 0;
  }
  in->driveLetter = local->driveLetter;
  if (TEST_REMOUNTATTEMPTS.set && TEST_REMOUNTINTERVAL.set) {
    in->remountInterval = TEST_REMOUNTINTERVAL.value;
    in->remountAttempts = TEST_REMOUNTATTEMPTS.value;
  }

  auto send = reinterpret_cast<piImgSend_t>(
      img->plugin != nullptr ? img->plugin->funcs.slot[PI_IMG_SLOT_SEND] : nullptr);
  // A missing plug-in or an empty slot becomes RC_NOT_SUPPORTED and takes the ordinary failure
  // path below.
  rc = send != nullptr ? send(in, &out, ImageCallback) : RC_NOT_SUPPORTED;
  // Not a failure of the volume: the item is only marked as waiting, no kFailed is reported, and
  // the object is closed because the retry belongs to another consumer.
  if (rc == RC_IMG_NO_MOUNT_POINT) {
    {
      std::lock_guard<std::mutex> g(img->cbLock);
      if (img->item != nullptr) img->item->state |= kMountPointFlag;
    }
    TRACE(TR_IMAGE,
          "No mount point is available. Image backup will be retried by another consumer\n");
    imgClose(img);
    return rc;
  }
  // Also left unreported, as the whole backup is to be run again; the item's state is not changed
  // here.
  if (rc == RC_IMG_LANFREE_RETRY) {
    TRACE(TR_IMAGE, "piImgSend returned RC_RETRY\n");
    TRACE(TR_IMAGE, "image backup will be retried from scratch via LAN-free\n");
    imgClose(img);
    return rc;
  }
  if (rc != 0) {
    {
      std::lock_guard<std::mutex> g(img->cbLock);
      if (img->item != nullptr)
        img->item->postCompressBytes = reinterpret_cast<uintptr_t>(img->requestRecord);
    }
    rc = failAndClose(img, rc);
    TRACE(TR_IMAGE, "Exit imgSelective rc :%d\n", rc);
    return rc;
  }
  // kSent must carry the number of bytes sent as its size, while kCommitted carries the status as
  // it stood after the send. For a volume of 100 GB with 40 GB sent, and a status size still at
  // the capacity, the item shows 40 GB at kSent and 100 GB again at kCommitted.
  imgStatusBlock_t saved;
  {
    std::lock_guard<std::mutex> g(img->cbLock);
    saved = img->status;
    img->status.size = imgStruct64(out.bytesSent);
  }
  setItemRc(img, 0);
  report(img, kSent);
  {
    std::lock_guard<std::mutex> g(img->cbLock);
    img->status = saved;
  }
  report(img, kCommitted);
  // The return value is the close's own code, obtained after kCommitted has been reported.
  rc = imgClose(img);
  TRACE(TR_IMAGE, "Exit imgSelective rc :%d\n", rc);
  return rc;
}

namespace {

// The pipeline holds the image object as a void pointer; these adapters convert it to and from
// imageObject_t.
void* pipelineNew(Sess_o* sess, int* rc) { return new_ImageObject(sess, rc, 0, nullptr, 0); }

void pipelineDelete(void* img) { delete_ImageObject(static_cast<imageObject_t*>(img)); }

void pipelineSetStatus(void* p, int (*callback)(int, TxnBlock*, void*), void* data) {
  auto* img = static_cast<imageObject_t*>(p);
  imgSetCallback(img, callback);
  imgSetCBData(img, data);
}

// Loads the request into the object and runs it. The specification, item and request record are
// stored as pointers, not copied, so they must stay valid until the backup returns.
int pipelineSelective(void* p, fileSpec_t* fs, TxnBlock* first, funcSpecInfo_t* info,
                      int lanFreeFallback) {
  auto* img = static_cast<imageObject_t*>(p);
  img->srcFileSpec = fs;
  img->item = first;
  img->requestRecord = info;
  // Without a request record the object keeps the image type it already had. With one, any kind
  // other than dynamic counts as static.
  if (info != nullptr) {
    img->imageType = info->imgKind == IMG_TYPE_DYNAMIC ? IMG_TYPE_DYNAMIC : IMG_TYPE_STATIC;
    img->imageTypeGiven = info->imgValue;
  }
  // imgSelective passes these two on as the block's itemFlag and consumerWord, so a backup started
  // by the pipeline sends zeros there.
  img->consumerValue1 = 0;
  img->consumerValue2 = 0;
  img->bRetry = lanFreeFallback;
  return imgSelective(img);
}

}  // namespace

// Sets just the image entries and leaves the rest of the table as it was; a null table is ignored.
void imgInstallPipelineCalls(txnSubsysCalls_t* calls) {
  if (calls == nullptr) return;
  calls->imgNew = pipelineNew;
  calls->imgDelete = pipelineDelete;
  calls->imgSelective = pipelineSelective;
  calls->imgSetStatus = pipelineSetStatus;
}
