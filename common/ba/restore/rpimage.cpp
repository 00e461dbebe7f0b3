/*
 * Carries out restores of images, NAS objects and mail items through a table of plug-in functions,
 * and of one single file through ProcessFile. An image restore makes the plug-in's object, ties a
 * status record to it, opens, restores or recovers, closes, and may then bring the file system up
 * to a point in time with the ordinary restore calls. Deleting images only adds entries to the
 * restore list. Two tables are shared by the whole process: the plug-in's, published through an
 * atomic pointer, and gCalls, a plain struct without a lock.
 */
#include "common/ba/restore/rpimage.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/ba/restore/nqrrequest.h"
#include "common/ba/restore/restbatch.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/rppitrecon.h"
#include "common/ba/status/rcbdata.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/errlog.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr uint8_t kObjClassBackupSet = 7;
constexpr int kPreserveComplete = 2;

// The table's slot takes a session alone, so the check mode is fixed here.
int builtInCheckSession(Sess_o* sess) { return CheckSession(sess, SESS_CHECK_ONLY); }

const rpImageCalls_t kBuiltInCalls = {
    .pitRecon = rpDoPitRecon,
    .checkSession = builtInCheckSession,
    .sendObjectNQR = nqrSendObjectNQRRequest,
    .performObjectNQR = nqrPerformObjectNQR,
    .processFile = ProcessFile,
};
// Read without a lock by the restores, so it may be changed only while none of them runs.
rpImageCalls_t gCalls = kBuiltInCalls;

std::atomic<const rpPluginCalls_t*> gPluginCalls{nullptr};
// The acquire load pairs with the release store in rpSetPluginCalls: a thread that sees the
// pointer also sees the table as it was filled before.
const rpPluginCalls_t* pluginCalls() { return gPluginCalls.load(std::memory_order_acquire); }

RestorePrivObject_t* restObj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }
// These three getters accept a null restore object and answer null, so the plug-in then simply
// gets no session, callback or user data.
Sess_o* sessOf(void* rObj) { return rObj != nullptr ? restObj(rObj)->sessP : nullptr; }
rmCallback_t callbackOf(void* rObj) { return rObj != nullptr ? restObj(rObj)->callback : nullptr; }
void* userDataOf(void* rObj) { return rObj != nullptr ? restObj(rObj)->cbUserDataP : nullptr; }

// The copies end in dsFree when the record is freed, so a name stored in a record must be a copy
// of its own and never the specification's pointer.
char* copyOrNull(const char* s) { return s != nullptr ? StrDup(s) : nullptr; }

// The status record and attribute block a plug-in restore reports through;
// both are freed when the guard goes.
class StatusRecord {
 public:
  // Either allocation can fail, so ok() must be true before rec() or hangAttrib is used.
  StatusRecord()
      : rec_(static_cast<rCallBackData*>(dsCalloc(1, sizeof(rCallBackData)))),
        attr_(static_cast<Attrib*>(dsCalloc(1, sizeof(Attrib)))) {}
  ~StatusRecord() {
    if (rec_ != nullptr)
      rpFreeRCBData(rec_);
    else if (attr_ != nullptr)
      dsFree(attr_);
  }
  StatusRecord(const StatusRecord&) = delete;
  StatusRecord& operator=(const StatusRecord&) = delete;

  bool ok() const { return rec_ != nullptr && attr_ != nullptr; }
  rCallBackData* rec() { return rec_; }
  // Hangs the attribute block into the record, which then frees it.
  void hangAttrib(uint8_t clientKind) {
    attr_->client = clientKind;
    rec_->attrP = attr_;
  }

 private:
  rCallBackData* rec_;
  Attrib* attr_;
};

// The session's options come first; the thread's stand in when there is no session or it has no
// options.
bool lanFreeOn(Sess_o* sess) {
  clientOptions* o = sess != nullptr ? sess->sessGetOptions(sess) : nullptr;
  if (o == nullptr) o = optGetThreadOptionP();
  return o != nullptr && o->opt.ENABLELANFREE != 0;
}

uint32_t tocTokenOf(RestoreSpec_t* spec) {
  corrSTable_t* t = spec->fsTableP;
  return t != nullptr ? t->ctGetTocSetToken(t) : 0;
}

// The server file-space id and code-set type of the source file space, from
// the table when it knows the file space, else what the specification holds.
void sourceFsInfo(corrSTable_t* t, fileSpec_t* src, uint32_t* fsID, int* csType) {
  *fsID = src != nullptr ? src->fsID : 0;
  if (csType != nullptr) *csType = 0;
  // The values set above, the specification's id and type 0, stand when there is no table, no name
  // to look up or no entry for it.
  if (t == nullptr || src == nullptr || src->fs == nullptr) return;
  _CorrSInfo* e = t->ctFindItem(t, 0, src->fs);
  if (e == nullptr) return;
  *fsID = t->ctGetfsID(t, e);
  if (csType != nullptr) *csType = t->ctGetFsCsType(t, e);
}

// The request's destination, or a new one with the source's names (owned by
// the image object).
int setImageSpecs(const rpImageFields_t& img, RestoreSpec_t* spec) {
  *img.srcFileSpec = spec->srcFileSpec;
  // A destination from the request is only borrowed, and ownDestSpec is left alone; just the one
  // made below is entered there as the object's own.
  if (spec->destFileSpec != nullptr) {
    *img.destFileSpec = spec->destFileSpec;
    return 0;
  }
  fileSpec_t* src = spec->srcFileSpec;
  if (src == nullptr) return RC_NO_MEMORY;
  *img.ownDestSpec = fmNewFileSpec(src->fs, src->hl, src->ll);
  *img.destFileSpec = *img.ownDestSpec;
  return *img.destFileSpec != nullptr ? 0 : RC_NO_MEMORY;
}

// The image object of one request, its fields and its status record; the
// object is deleted when the session goes.
struct ImageSession {
  explicit ImageSession(const rpPluginCalls_t* c) : calls(c) {}
  // This body runs before the members are destroyed, so the image object goes while the status
  // record it reports through still exists. The table kept in calls makes sure that the object is
  // deleted by the same plug-in that made it.
  ~ImageSession() {
    if (img != nullptr) calls->deleteImage(img);
  }
  ImageSession(const ImageSession&) = delete;
  ImageSession& operator=(const ImageSession&) = delete;

  const rpPluginCalls_t* const calls;
  imageObject_t* img = nullptr;
  rpImageFields_t f{};
  StatusRecord status;
};

// The order counts: the specifications are set first because rpSetupImgRCBData copies its names
// from them, and the callback is set once the record is filled. On failure nothing is undone here;
// the caller's ImageSession cleans up.
int prepareImage(void* rObj, RestoreSpec_t* spec, uint32_t token, uint8_t objState,
                 ImageSession* s) {
  int rc = 0;
  s->img = s->calls->newImage(sessOf(rObj), &rc, token);
  // A plug-in that returns no object and no code either is taken as out of memory, so that 0
  // always comes with an object.
  if (s->img == nullptr) return rc != 0 ? rc : RC_NO_MEMORY;
  // The fields are pointers into the image object: assigning through them changes the object
  // itself, and they end with it.
  s->f = s->calls->imageFields(s->img);
  const rpImageFields_t& img = s->f;
  *img.imageMode = spec->imageMode;
  *img.objState = objState;
  *img.bNoPrompt = spec->bPromptDelete == 0 ? 1 : 0;
  rc = setImageSpecs(img, spec);
  if (rc != 0) return rc;
  if (!s->status.ok()) return RC_NO_MEMORY;
  rpSetupImgRCBData(s->img, s->status.rec());
  s->calls->imgSetRCallback(s->img, callbackOf(rObj), userDataOf(rObj), s->status.rec());
  s->status.hangAttrib(RP_IMG_CLIENT_KIND);
  return 0;
}

// Brings a restored file-system image up to the point in time.
int reconcileImage(void* rObj, RestoreSpec_t* spec, const ImageSession& s) {
  const rpImageFields_t& img = s.f;
  uint32_t fsID = 0;
  int csType = 0;
  sourceFsInfo(*img.fsTableP, *img.srcFileSpec, &fsID, &csType);
  // Still readable after imgClose, because the image object lives until its ImageSession goes.
  const nfDate backupDate = s.calls->respBackupDate(*img.imageInfo);
  // The request keeps this date after the call; the restore of newer files starts where the image
  // was taken.
  spec->fromDate = backupDate;
  nfDate upper;
  // Without a point in time the range has no upper end. An image of day 3 with a point in time of
  // day 8 is brought up with the range from day 3 to day 8.
  if (spec->bPitDate)
    upper = spec->pitDate;
  else
    dateSetPlusInfinite(&upper);
  // A token of 0 means that no backup set is involved; the server can then be queried for the
  // range of dates.
  if (*img.tocSetToken == 0) {
    Sess_o* sess = sessOf(rObj);
    const char* node = sess != nullptr ? sess->sessGetString(sess, SESS_FROM_NODE) : nullptr;
    return gCalls.pitRecon(rObj, node, *img.srcFileSpec, *img.destFileSpec, fsID, &backupDate,
                           &upper, spec->bDeleteFiles, csType);
  }
  // From a backup set: restore the whole file space without a query, all
  // replaced, on a copy of the source specification.
  fileSpec_t* whole = spec->srcFileSpec != nullptr ? fmFileSpecDup(spec->srcFileSpec) : nullptr;
  // The names are widened to the whole file space below, which must not happen to the request's
  // own specification.
  if (whole == nullptr) return RC_NO_MEMORY;
  int rc = gCalls.checkSession(sessOf(rObj));
  if (rc == 0 && (fmSetPathName(whole, "") != 0 || fmSetFileName(whole, "/*") != 0))
    rc = RC_NO_MEMORY;
  if (rc == 0) {
    // Both pointers are saved because the request is about to point into the copy. They are put
    // back before the copy is deleted; the other settings made here stay on the request.
    fileSpec_t* const ownSrc = spec->srcFileSpec;
    char* const ownFsName = spec->fsName;
    spec->srcFileSpec = whole;
    spec->procSubDirs = 1;
    spec->objClass = kObjClassBackupSet;
    spec->fsName = whole->fs;
    spec->preservePath = kPreserveComplete;
    RestorePrivObject_t* ro = restObj(rObj);
    // The files just restored with the image are there already, so without this the replace
    // setting of the restore would decide about each of them.
    if (ro != nullptr && ro->restGlobalDataP != nullptr)
      ro->restGlobalDataP->setReplace(RR_REPLACE_ALL);
    rc = gCalls.sendObjectNQR(rObj, spec, 1, *img.tocSetToken);
    // The request must have been sent first; this call works through what it asked for.
    if (rc == 0) rc = gCalls.performObjectNQR(rObj, spec);
    // No match means that the backup set holds no files to add to the image, which is a success
    // here.
    if (rc == RC_SRV_NO_MATCH) rc = 0;
    // The copy goes: nothing of the request may keep pointing into it.
    spec->srcFileSpec = ownSrc;
    spec->fsName = ownFsName;
  }
  fmDeleteFileSpec(whole);
  return rc;
}

// Restores the image described by the image information, once more from
// scratch when the plug-in asks for it and LAN-free is on.
int restoreImage(void* rObj, RestoreSpec_t* spec, const ImageSession& s) {
  const rpPluginCalls_t* calls = s.calls;
  const rpImageFields_t& img = s.f;
  // A caller that has already picked an image passes its block, which is copied into the object;
  // otherwise the plug-in finds the image by itself.
  if (spec->imageInfoP != nullptr)
    memcpy(img.imageInfo, spec->imageInfoP, sizeof *img.imageInfo);
  else {
    const int rc = calls->imgGetImageInfo(s.img);
    if (rc != 0) return rc;
  }
  fileSpec_t* ownDest = *img.ownDestSpec;
  // Only for a destination the object made itself: it takes path and file name from the source as
  // they stand now. A destination given by the request is not touched.
  if (spec->destFileSpec == nullptr && ownDest != nullptr && spec->srcFileSpec != nullptr) {
    if (fmSetPathName(ownDest, spec->srcFileSpec->hl) != 0 ||
        fmSetFileName(ownDest, spec->srcFileSpec->ll) != 0)
      return RC_NO_MEMORY;
  }
  rCallBackData* rec = *img.cbDataP;
  if (rec != nullptr) {
    // The record was filled with the source's file space; from here on reports name the
    // destination's. The copy is made before the old string is freed, so the order also holds if
    // both were the same string.
    char* fs = copyOrNull((*img.destFileSpec)->fs);
    if (rec->fs != nullptr) dsFree(rec->fs);
    rec->fs = fs;
  }
  int rc = calls->imgRestorePick(s.img);
  // Without LAN-free the retry code goes back to the caller as the result. There is one second try
  // at most: its result is returned even if it asks for a retry again.
  if (rc == RC_IMG_RETRY && lanFreeOn(sessOf(rObj))) {
    TRACE(TR_RESTORE, "restoreImage: plug-in asks for a retry; opening again without LAN-free\n");
    // The object is closed and opened again because the retry mark has to be set before the open.
    // If that open fails, the caller still closes the object.
    calls->imgClose(s.img);
    *img.bRetry = 1;
    rc = calls->imgOpen(s.img);
    if (rc != 0) return rc;
    *img.bOpened = 1;
    rc = calls->imgRestorePick(s.img);
  }
  return rc;
}

}  // namespace

// Each call starts from the built-in functions, not from the table before, and only the non-null
// fields replace them: a table with just processFile set leaves the other four built in. Null
// brings back all of them. The returned table is complete and can be passed in again to undo the
// change.
rpImageCalls_t rpSetImageCalls(const rpImageCalls_t* calls) {
  rpImageCalls_t prev = gCalls;
  gCalls = kBuiltInCalls;
  if (calls != nullptr) {
    if (calls->pitRecon != nullptr) gCalls.pitRecon = calls->pitRecon;
    if (calls->checkSession != nullptr) gCalls.checkSession = calls->checkSession;
    if (calls->sendObjectNQR != nullptr) gCalls.sendObjectNQR = calls->sendObjectNQR;
    if (calls->performObjectNQR != nullptr) gCalls.performObjectNQR = calls->performObjectNQR;
    if (calls->processFile != nullptr) gCalls.processFile = calls->processFile;
  }
  return prev;
}

// Keeps the pointer and copies nothing, so the table must stay valid and unchanged while an
// operation may use it. With null, operations that need the plug-in answer RC_NOT_SUPPORTED.
void rpSetPluginCalls(const rpPluginCalls_t* calls) {
  gPluginCalls.store(calls, std::memory_order_release);
}

const rpPluginCalls_t* rpGetPluginCalls() { return pluginCalls(); }

namespace {

// The names of an image or NAS object's source, copied; a NAS record keeps
// no source file space.
void fillFromSource(fileSpec_t* src, bool withSrcFs, rCallBackData* rec) {
  // The record must be fresh, for the pointers are overwritten without being freed. Path and file
  // name are each copied twice, because rpFreeRCBData frees every field separately.
  if (src == nullptr) return;
  rec->fsID = src->fsID;
  if (withSrcFs) rec->srcFs = copyOrNull(src->fs);
  rec->srcHl = copyOrNull(src->hl);
  rec->srcLl = copyOrNull(src->ll);
  rec->fs = copyOrNull(src->fs);
  rec->hl = copyOrNull(src->hl);
  rec->ll = copyOrNull(src->ll);
}

}  // namespace

// Needs the object's source and destination to be set already. Session and destination are
// borrowed pointers that freeing the record does not touch; without an object or a plug-in table
// the record stays as it was.
void rpSetupImgRCBData(imageObject_t* img, rCallBackData* rec) {
  const rpPluginCalls_t* calls = pluginCalls();
  if (img == nullptr || calls == nullptr) return;
  const rpImageFields_t f = calls->imageFields(img);
  fillFromSource(*f.srcFileSpec, true, rec);
  rec->cbSessP = *f.sessP;
  rec->destSpecP = *f.destFileSpec;
}

// Works like the image version but leaves srcFs null; the file space appears in fs only.
void rpSetupNasRCBData(nasObject_t* nas, rCallBackData* rec) {
  const rpPluginCalls_t* calls = pluginCalls();
  if (nas == nullptr || calls == nullptr) return;
  const rpNasFields_t f = calls->nasFields(nas);
  fillFromSource(*f.srcFileSpec, false, rec);
  rec->cbSessP = *f.sessP;
  rec->destSpecP = *f.destFileSpec;
}

void rpSetupMvxRCBData(mvxObject_t*, rCallBackData* rec) { rec->fsID = 0; }

// Frees the six names, the attribute block and the record, and accepts null. cbSessP, destSpecP
// and msgText belong to others and are left alone, so msgText may point to a buffer on a stack.
void rpFreeRCBData(rCallBackData* rec) {
  if (rec == nullptr) return;
  for (char* s : {rec->srcFs, rec->srcHl, rec->srcLl, rec->fs, rec->hl, rec->ll})
    if (s != nullptr) dsFree(s);
  if (rec->attrP != nullptr) dsFree(rec->attrP);
  dsFree(rec);
}

int DoImageRestore(void* rObj, RestoreSpec_t* spec) {
  const rpPluginCalls_t* calls = pluginCalls();
  if (calls == nullptr) return RC_NOT_SUPPORTED;
  const uint32_t token = tocTokenOf(spec);
  ImageSession s(calls);
  // With bLatest older, inactive versions qualify too; otherwise only the active one does.
  int rc = prepareImage(rObj, spec, token, spec->bLatest ? PI_STATE_ANY : PI_STATE_ACTIVE, &s);
  if (rc != 0) return rc;
  const rpImageFields_t& img = s.f;
  *img.bImageToFile = spec->bImageToFile;
  *img.bVerify = spec->bVerifyImage;
  // The request's table stands in for the object's own, which goes.
  if (*img.fsTableP != nullptr && !*img.borrowedSTable) delete_CorrSTable(*img.fsTableP);
  *img.fsTableP = spec->fsTableP;
  *img.borrowedSTable = 1;
  // Asks for the id only, from the table that the object now borrows; the mark set above records
  // that the table is not the object's own.
  sourceFsInfo(spec->fsTableP, spec->srcFileSpec, img.fsID, nullptr);
  rc = calls->imgOpen(s.img);
  // Nothing was opened, so there is nothing to close; the object itself goes with s.
  if (rc != 0) return rc;
  *img.bOpened = 1;
  *img.objState = spec->bLatest ? PI_STATE_ANY : PI_STATE_ACTIVE;
  if (spec->bPitDate)
    *img.pitDate = spec->pitDate;
  else
    dateSetPlusInfinite(img.pitDate);

  // Modes 1 and 2 recover from the request's list of images; any other mode restores a single
  // image.
  if (spec->imageMode == 1 || spec->imageMode == 2)
    rc = calls->imgRecover(s.img, spec->imageRecoverListP);
  else
    rc = restoreImage(rObj, spec, s);
  // Done after success and failure alike, and before the reconciliation, which needs the object's
  // fields but not its open state.
  calls->imgClose(s.img);

  // A raw volume has no file system to reconcile.
  if (rc == 0 && spec->bIncremental && !piIsRawImage(img.imageInfo->fsType))
    rc = reconcileImage(rObj, spec, s);
  TRACE(TR_RESTORE, "DoImageRestore: rc %d\n", rc);
  // Changes just this one code for the caller; the trace above shows the code before the change.
  return rc == RC_NO_MOUNT_POINT ? RC_IMG_NOT_MOUNTED : rc;
}

int FinishImageRestore(void*, RestoreSpec_t*) { return 0; }

namespace {

// One restore list entry for the image of block info: its id and names, the
// request's file space id and naming fields.
int addImageEntry(const rpPluginCalls_t* calls, void* rObj, RestoreSpec_t* spec,
                  const piImgGetQueryRespOut& info) {
  fileSpec_t* src = spec->srcFileSpec;
  // Only the object id is known for an image, so the other attributes go into the entry as zeros.
  ServerAttrib srv{};
  srv.objId = calls->respObjId(info);
  Attrib attr{};
  return rpAdd(rObj, spec, src != nullptr ? src->fsID : 0, info.fsName, info.hlName, info.llName,
               src != nullptr ? src->connection : nullptr, src != nullptr ? src->tsaType : 0,
               src != nullptr ? src->nameSpace : 0, nullptr, nullptr, nullptr, &attr, &srv, 0);
}

// 1 picks the inactive versions and 2 all of them; other values, such as 0 or 7, leave the active
// one.
uint8_t stateForVersions(int32_t deleteVersions) {
  switch (deleteVersions) {
    case 1: return PI_STATE_INACTIVE;
    case 2: return PI_STATE_ANY;
    default: return PI_STATE_ACTIVE;
  }
}

// The bounds themselves are within the range. A point in time is a second upper bound, so the
// earlier of the two decides: with a point in time of day 10 and an end of day 20, a backup of day
// 15 is outside.
bool outsideRange(const RestoreSpec_t* spec, const nfDate& backup) {
  if (spec->bPitDate && dateCmp(&backup, &spec->pitDate) > 0) return true;
  if (spec->bFromDate && dateCmp(&backup, &spec->fromDate) < 0) return true;
  if (spec->bToDate && dateCmp(&backup, &spec->toDate) > 0) return true;
  return false;
}

}  // namespace

// Fills the restore list and deletes nothing itself. The images come from the first source
// present: an image block in the request, a single server object, or the plug-in's list filtered
// by date.
int DoImageDelete(void* rObj, RestoreSpec_t* spec) {
  const rpPluginCalls_t* calls = pluginCalls();
  if (spec->imageInfoP != nullptr) {
    if (calls == nullptr) return RC_NOT_SUPPORTED;
    return addImageEntry(calls, rObj, spec,
                         *static_cast<piImgGetQueryRespOut*>(spec->imageInfoP));
  }
  fileSpec_t* src = spec->srcFileSpec;
  // This way needs no plug-in: the object id and the names in the source specification are enough
  // for an entry.
  if (spec->singleSrvAttrP != nullptr) {
    ServerAttrib srv{};
    srv.objId = spec->singleSrvAttrP->objId;
    Attrib attr{};
    if (src == nullptr) return RC_NO_MEMORY;
    return rpAdd(rObj, spec, src->fsID, src->fs, src->hl, src->ll, src->connection, src->tsaType,
                 src->nameSpace, nullptr, nullptr, nullptr, &attr, &srv, 0);
  }
  if (calls == nullptr) return RC_NOT_SUPPORTED;
  ImageSession s(calls);
  int rc = prepareImage(rObj, spec, 0, stateForVersions(spec->deleteVersions), &s);
  if (rc != 0) return rc;
  *s.f.bOpened = 1;
  rc = calls->imgOpen(s.img);
  piImgGetQueryRespOut* items = nullptr;
  uint32_t count = 0;
  if (rc != 0) return rc;
  rc = calls->imgMakeImageList(s.img, &items, &count);
  if (rc != 0) {
    // The plug-in's session goes with the failed list too.
    calls->imgClose(s.img);
    return rc;
  }
  for (uint32_t i = 0; i < count && rc == 0; ++i) {
    // The request points to the block while its entry is added. It must be null again afterwards,
    // because a block left there would be taken as a request for that one image on the next call.
    spec->imageInfoP = &items[i];
    if (outsideRange(spec, calls->respBackupDate(items[i]))) continue;
    rc = addImageEntry(calls, rObj, spec, items[i]);
  }
  // The blocks go with the image object.
  spec->imageInfoP = nullptr;
  calls->imgClose(s.img);
  return rc;
}

int DoNasRestore(void* rObj, RestoreSpec_t* spec) {
  auto* nas = static_cast<nasObject_t*>(spec->appObjectP);
  const rpPluginCalls_t* calls = pluginCalls();
  if (nas == nullptr || calls == nullptr) return RC_NOT_SUPPORTED;
  // The object is the request's until here; it is deleted on every way out.
  spec->appObjectP = nullptr;
  const rpNasFields_t f = calls->nasFields(nas);
  *f.bLatest = spec->bLatest;
  StatusRecord status;
  if (!status.ok()) {
    calls->nasClose(nas);
    calls->deleteNas(nas);
    return RC_NO_MEMORY;
  }
  fileSpec_t* src = spec->srcFileSpec;
  const char* srcFs = src != nullptr ? src->fs : nullptr;
  // Without a destination the object goes back to the file space it came from.
  const char* destFs = spec->destFileSpec != nullptr ? spec->destFileSpec->fs : srcFs;
  // Gives a slot the fixed NAS names: an empty slot gets a new specification, a filled one is
  // renamed in place. A null file space is a failure, so a request without a source ends here.
  auto name = [](fileSpec_t** slot, const char* fs) {
    if (fs == nullptr) return false;
    if (*slot == nullptr)
      *slot = fmNewFileSpec(fs, "/NAS", "/IMAGE");
    else if (fmSetFileSpace(*slot, fs) != 0 || fmSetPathName(*slot, "/NAS") != 0 ||
             fmSetFileName(*slot, "/IMAGE") != 0)
      return false;
    return *slot != nullptr;
  };
  if (!name(f.srcFileSpec, srcFs) || !name(f.destFileSpec, destFs)) {
    calls->nasClose(nas);
    calls->deleteNas(nas);
    return RC_NO_MEMORY;
  }
  // Must come before the record is set up, which copies the id from this specification.
  if (src != nullptr) (*f.srcFileSpec)->fsID = src->fsID;
  rpSetupNasRCBData(nas, status.rec());
  calls->nasSetRCallback(nas, callbackOf(rObj), userDataOf(rObj), status.rec());
  status.hangAttrib(RP_APP_CLIENT_KIND);
  *f.bRestore = 1;
  *f.bLatest = spec->bLatest;
  // The result is kept while the image list is freed and the object closed and deleted, in that
  // order; status is destroyed last, after the object that reports through it.
  const int rc = calls->nasRestorePick(nas);
  calls->nasFreeImageList(nas);
  calls->nasClose(nas);
  calls->deleteNas(nas);
  TRACE(TR_RESTORE, "DoNasRestore: rc %d\n", rc);
  return rc;
}

// Unlike a NAS restore, this leaves the object with the request: it is neither closed nor deleted
// here.
int DoMvxRestore(void* rObj, RestoreSpec_t* spec) {
  auto* mvx = static_cast<mvxObject_t*>(spec->appObjectP);
  const rpPluginCalls_t* calls = pluginCalls();
  if (mvx == nullptr || calls == nullptr) return RC_NOT_SUPPORTED;
  StatusRecord status;
  if (!status.ok()) return RC_NO_MEMORY;
  rpSetupMvxRCBData(mvx, status.rec());
  calls->mvxSetRCallback(mvx, callbackOf(rObj), userDataOf(rObj), status.rec());
  char work[RP_MVX_MSG_SIZE] = {};
  status.rec()->msgText = work;
  status.hangAttrib(RP_APP_CLIENT_KIND);
  LinkedList_t* items = spec->appItemListP;
  // Without a list there is nothing to restore, which counts as success.
  if (items == nullptr) return 0;
  int rc = 0;
  for (llNode_t* n = items->head; n != nullptr; n = n->next) {
    auto* item = static_cast<mvxqryRespBackupData*>(n->data);
    if (item == nullptr) continue;
    char msg[RP_MVX_MSG_SIZE] = {};
    // The last argument marks the end of the list for the plug-in: with three items it is 0, 0 and
    // 1.
    rc = calls->mvxRecv(mvx, spec->mailRecvKind, item->name, item->data, item, sizeof msg, msg,
                 spec->mailSetting1, spec->mailSetting2, spec->mailSetting3, spec->procSubDirs,
                 &spec->pitDate, item->itemFields, n->next == nullptr ? 1 : 0);
    // The plug-in writes into a buffer of fixed size, so the last byte is set to zero before the
    // text is used as a string.
    msg[sizeof msg - 1] = '\0';
    if (msg[0] != '\0') {
      const char* itemName = item->name != nullptr ? item->name : "";
      // The fixed words of the message take 36 characters and the terminator one more, so 64
      // leaves room to spare.
      const size_t len = strlen(itemName) + strlen(msg) + 64;
      char* text = static_cast<char*>(dsMalloc(len));
      // Without memory only the log line is lost; the restore goes on with the next item.
      if (text != nullptr) {
        snprintf(text, len, "Restore for %s terminated with msg \n %s\n", itemName, msg);
        LogMsg(text);
        dsFree(text);
      }
    }
  }
  // The work buffer is this frame's: the record must not keep it.
  status.rec()->msgText = nullptr;
  return rc;
}

int DoQd9Restore(void*, RestoreSpec_t*) { return 0; }

// Builds a list entry on the stack and hands it straight to processFile, without the restore list.
// Names left null fall back in turn: the source file space to the destination's, then to an empty
// string, and each destination name to its source name. A path of /a with a null destHl is
// restored to /a.
int rpOneFile(void* rObj, RestoreSpec_t* spec, uint32_t fsID, const char* hl, const char* ll,
              const char* destFs, const char* destHl, const char* destLl, Attrib* attr,
              uint64_t objId, int, int) {
  // The entry lives for this call only: its names are the caller's.
  RestPlace_t place{};
  place.fsID = fsID;
  const char* fs = spec != nullptr && spec->srcFileSpec != nullptr ? spec->srcFileSpec->fs : destFs;
  place.fs = const_cast<char*>(fs != nullptr ? fs : "");
  place.hl = const_cast<char*>(hl != nullptr ? hl : "");
  // The destination fields fall back to the fields set just above, so the source ones must be
  // filled first.
  place.destFs = const_cast<char*>(destFs != nullptr ? destFs : place.fs);
  place.destHl = const_cast<char*>(destHl != nullptr ? destHl : place.hl);
  place.spec = spec;
  RestEntry_t entry{};
  entry.versId = objId;
  entry.place = &place;
  entry.ll = const_cast<char*>(ll != nullptr ? ll : "");
  entry.destLl = const_cast<char*>(destLl != nullptr ? destLl : entry.ll);
  // Declared beside the entry and alive as long as it, since the packed attributes are made for
  // this entry.
  uint8_t packed[RL_ATTRIB_ROOM];
  rlSetEntryAttrib(&entry, attr, packed);
  int rc = 0;
  // A server that answers retry for ever would hold the restore here.
  constexpr int kMaxRetries = 64;
  for (int i = 0; i < kMaxRetries; ++i) {
    rc = gCalls.processFile(rObj, spec, &entry);
    // Any other code, 0 included, ends the loop. After 64 retry answers the last one is returned,
    // so the caller can still see a retry code.
    if (rc != RC_RB_RETRY && rc != RC_RB_RETRY_MOUNT) break;
  }
  return rc;
}
