// The plug-in objects the restore engine drives for image, NAS and
// mail-server requests (rpimage.h): the image object, the NAS object and the
// mail-server object, each a record whose first member is its plug-in's
// operations. No image plug-in is loaded on this machine: new_ImageObject
// answers 4004 (message 5250), or 928 for a user without superuser rights;
// an object whose plug-in lacks an operation answers 906 for it. Tests
// install a maker of stub objects. No lock: an object belongs to the one
// consumer thread that made it.
#pragma once

#include <cstdint>

#include "common/ba/objects/mvxobj.h"
#include "common/ba/restore/restobj.h"
#include "common/ut/nfdate.h"

struct Sess_o;
struct fileSpec_t;
struct corrSTable_t;
struct LinkedList_t;

constexpr int RC_PI_NO_IMAGE_PLUGIN = 4004;   // new_ImageObject: no image plug-in is loaded
constexpr int PI_MSG_NO_IMAGE_PLUGIN = 5250;  // "%s: %s Return code %d."

// File-system types of an image without a file system (raw volumes).
constexpr uint8_t PI_FSTYPE_RAW = 0;
constexpr uint8_t PI_FSTYPE_RAW_VOLUME = 47;
inline bool piIsRawImage(uint8_t fsType) {
  return fsType == PI_FSTYPE_RAW || fsType == PI_FSTYPE_RAW_VOLUME;
}

// Object-state selectors of the image object.
constexpr uint8_t PI_STATE_ACTIVE = 1;
constexpr uint8_t PI_STATE_INACTIVE = 2;
constexpr uint8_t PI_STATE_ANY = 255;

constexpr unsigned PI_IMG_QUERY_RESP_SIZE = 3584;
constexpr unsigned PI_IMG_FS_LEN = 1024;
constexpr unsigned PI_IMG_HL_LEN = 1024;
constexpr unsigned PI_IMG_LL_LEN = 512;

// The image plug-in's answer about one image; the names are NUL-terminated
// within their fields. The block is copied whole (PI_IMG_QUERY_RESP_SIZE).
struct piImgGetQueryRespOut {
  uint64_t objId;
  char fs[PI_IMG_FS_LEN];
  char hl[PI_IMG_HL_LEN];
  char ll[PI_IMG_LL_LEN];
  nfDate backupDate;
  uint8_t fsType;  // PI_FSTYPE_RAW or PI_FSTYPE_RAW_VOLUME: no file system
  uint8_t reserved[PI_IMG_QUERY_RESP_SIZE - 8 - PI_IMG_FS_LEN - PI_IMG_HL_LEN - PI_IMG_LL_LEN -
                   sizeof(nfDate) - 1];
};
static_assert(sizeof(piImgGetQueryRespOut) == PI_IMG_QUERY_RESP_SIZE,
              "the image information block is 3,584 bytes");

struct imageObject_t;
struct nasObject_t;

// What an image plug-in does; a null slot answers 906.
struct imageObjectOps_t {
  int (*open)(imageObject_t* img);
  int (*getImageInfo)(imageObject_t* img);
  int (*recover)(imageObject_t* img, void* recoverList);
  int (*restorePick)(imageObject_t* img);
  // Fills *items (owned by the object until it is deleted) and *count.
  int (*makeImageList)(imageObject_t* img, piImgGetQueryRespOut** items, uint32_t* count);
  int (*close)(imageObject_t* img);
  void (*destroy)(imageObject_t* img);  // frees what the plug-in hung on the object
};

struct imageObject_t {
  const imageObjectOps_t* ops;
  Sess_o* sessP;
  fileSpec_t* srcFileSpec;   // borrowed from the request
  fileSpec_t* destFileSpec;  // borrowed, or ownDestSpec
  fileSpec_t* ownDestSpec;   // made for a request without destination; freed with the object
  int32_t bOpened;
  uint8_t objState;  // PI_STATE_*
  int32_t bNoPrompt;
  int32_t imageMode;
  int32_t bImageToFile;
  int32_t bVerify;
  uint32_t tocSetToken;  // non-zero: the image comes from a backup set
  uint32_t fsID;         // server file-space id of the source
  piImgGetQueryRespOut imageInfo;
  nfDate pitDate;
  int32_t bRetry;  // open again without the LAN-free session settings
  corrSTable_t* fsTableP;
  rmCallback_t callback;
  void* cbUserData;
  rCallBackData* cbDataP;
  void* pluginData;
};

// What a NAS plug-in does; a null slot answers 906.
struct nasObjectOps_t {
  int (*restorePick)(nasObject_t* nas);
  int (*close)(nasObject_t* nas);
  void (*destroy)(nasObject_t* nas);
};

struct nasObject_t {
  const nasObjectOps_t* ops;
  Sess_o* sessP;
  fileSpec_t* srcFileSpec;   // owned
  fileSpec_t* destFileSpec;  // owned
  int32_t bLatest;
  int32_t bRestore;
  void** imageList;  // images chosen for the restore (dsFree each and the array)
  uint32_t imageCount;
  rmCallback_t callback;
  void* cbUserData;
  rCallBackData* cbDataP;
  void* pluginData;
};

// The mail-server object (mvxobj.h) with the backup item of a request and
// the restore engine's form of mvxRecv.

// The image object of a session: null with *rc 928 for a user without
// superuser rights, or with the maker's code; the built-in maker has no
// plug-in to load and answers 4004 after logging message 5250.
imageObject_t* new_ImageObject(Sess_o* sess, int* rc, int reserved1, int reserved2,
                               uint32_t tocSetToken);
void delete_ImageObject(imageObject_t* img);
int imgSetRCallback(imageObject_t* img, rmCallback_t callback, void* userData, rCallBackData* rec);
int imgOpen(imageObject_t* img);
int imgGetImageInfo(imageObject_t* img);
int imgRecover(imageObject_t* img, void* recoverList);
int imgRestorePick(imageObject_t* img);
int imgMakeImageList(imageObject_t* img, piImgGetQueryRespOut** items, uint32_t* count);
int imgClose(imageObject_t* img);

int nasSetRCallback(nasObject_t* nas, rmCallback_t callback, void* userData, rCallBackData* rec);
int nasRestorePick(nasObject_t* nas);
int nasClose(nasObject_t* nas);
void delete_NasObject(nasObject_t* nas);
// Frees the images chosen for the restore; the object stays usable.
void nasFreeImageList(nasObject_t* nas);


// Makes the object of an allowed user: fills *obj's ops (and anything else)
// or answers a code. Null restores the built-in maker (no plug-in).
typedef int (*piImageMaker_t)(imageObject_t* obj);
piImageMaker_t piSetImageMaker(piImageMaker_t maker);
