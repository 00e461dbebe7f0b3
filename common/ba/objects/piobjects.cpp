#include "common/ba/objects/piobjects.h"

#include <cstring>

#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/errlog.h"

static const char trSrcFile[] = __FILE__;

namespace {

// No image plug-in is loaded here: every object would be without one.
int noImagePlugin(imageObject_t*) {
  char* text = nullptr;
  nlLogsprintf(text, PI_MSG_NO_IMAGE_PLUGIN, "new_ImageObject", "No image plug-in is loaded.",
               RC_PI_NO_IMAGE_PLUGIN);
  dsFree(text);
  return RC_PI_NO_IMAGE_PLUGIN;
}

piImageMaker_t gImageMaker = noImagePlugin;

template <typename Obj, typename Slot, typename... Args>
int callSlot(Obj* obj, Slot slot, Args... args) {
  if (obj == nullptr) return RC_NOT_SUPPORTED;
  return slot != nullptr ? slot(obj, args...) : RC_NOT_SUPPORTED;
}

// The restore callback, its user data and the status record the plug-in
// reports through.
template <typename Obj>
int setRCallback(Obj* obj, rmCallback_t callback, void* userData, rCallBackData* rec) {
  if (obj == nullptr) return RC_NOT_SUPPORTED;
  obj->callback = callback;
  obj->cbUserData = userData;
  obj->cbDataP = rec;
  return 0;
}

}  // namespace

piImageMaker_t piSetImageMaker(piImageMaker_t maker) {
  piImageMaker_t prev = gImageMaker;
  gImageMaker = maker != nullptr ? maker : noImagePlugin;
  return prev;
}

imageObject_t* new_ImageObject(Sess_o* sess, int* rc, int, int, uint32_t tocSetToken) {
  int dummy = 0;
  int& out = rc != nullptr ? *rc : dummy;
  // The plug-in reads raw volumes: only the superuser may drive it.
  if (psEffectiveUid() != 0) {
    out = RC_NOT_SUPERUSER;
    return nullptr;
  }
  auto* img = static_cast<imageObject_t*>(dsCalloc(1, sizeof(imageObject_t)));
  if (img == nullptr) {
    out = RC_NO_MEMORY;
    return nullptr;
  }
  img->sessP = sess;
  img->tocSetToken = tocSetToken;
  img->objState = PI_STATE_ACTIVE;
  dateSetPlusInfinite(&img->pitDate);
  out = gImageMaker(img);
  if (out != 0) {
    TRACE(TR_RESTORE, "new_ImageObject: no image object, rc %d\n", out);
    delete_ImageObject(img);
    return nullptr;
  }
  return img;
}

void delete_ImageObject(imageObject_t* img) {
  if (img == nullptr) return;
  if (img->ops != nullptr && img->ops->destroy != nullptr) img->ops->destroy(img);
  if (img->ownDestSpec != nullptr) fmDeleteFileSpec(img->ownDestSpec);
  dsFree(img);
}

int imgSetRCallback(imageObject_t* img, rmCallback_t callback, void* userData, rCallBackData* rec) {
  return setRCallback(img, callback, userData, rec);
}

int imgOpen(imageObject_t* img) {
  return callSlot(img, img != nullptr && img->ops ? img->ops->open : nullptr);
}
int imgGetImageInfo(imageObject_t* img) {
  return callSlot(img, img != nullptr && img->ops ? img->ops->getImageInfo : nullptr);
}
// Nothing to recover on this platform: the recover path answers 0 without a plug-in slot.
int imgRecover(imageObject_t* img, void* recoverList) {
  if (img == nullptr) return RC_NOT_SUPPORTED;
  return img->ops != nullptr && img->ops->recover != nullptr ? img->ops->recover(img, recoverList)
                                                             : 0;
}
int imgRestorePick(imageObject_t* img) {
  return callSlot(img, img != nullptr && img->ops ? img->ops->restorePick : nullptr);
}
int imgMakeImageList(imageObject_t* img, piImgGetQueryRespOut** items, uint32_t* count) {
  if (items != nullptr) *items = nullptr;
  if (count != nullptr) *count = 0;
  if (items == nullptr || count == nullptr) return RC_NOT_SUPPORTED;
  return callSlot(img, img != nullptr && img->ops ? img->ops->makeImageList : nullptr, items,
                  count);
}
int imgClose(imageObject_t* img) {
  const int rc = callSlot(img, img != nullptr && img->ops ? img->ops->close : nullptr);
  if (img != nullptr) img->bOpened = 0;
  return rc;
}

int nasSetRCallback(nasObject_t* nas, rmCallback_t callback, void* userData, rCallBackData* rec) {
  return setRCallback(nas, callback, userData, rec);
}
int nasRestorePick(nasObject_t* nas) {
  return callSlot(nas, nas != nullptr && nas->ops ? nas->ops->restorePick : nullptr);
}
int nasClose(nasObject_t* nas) {
  return callSlot(nas, nas != nullptr && nas->ops ? nas->ops->close : nullptr);
}
void delete_NasObject(nasObject_t* nas) {
  if (nas == nullptr) return;
  if (nas->ops != nullptr && nas->ops->destroy != nullptr) nas->ops->destroy(nas);
  if (nas->srcFileSpec != nullptr) fmDeleteFileSpec(nas->srcFileSpec);
  if (nas->destFileSpec != nullptr) fmDeleteFileSpec(nas->destFileSpec);
  nasFreeImageList(nas);
  dsFree(nas);
}

void nasFreeImageList(nasObject_t* nas) {
  if (nas == nullptr || nas->imageList == nullptr) return;
  for (uint32_t i = 0; i < nas->imageCount; ++i) dsFree(nas->imageList[i]);
  dsFree(nas->imageList);
  nas->imageList = nullptr;
  nas->imageCount = 0;
}

// The mail-server object and its calls live in mvxobj.cpp.
