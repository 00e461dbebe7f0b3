// The restore engine's image, NAS and mail-server restores, the listing of
// the images an image delete removes, and the restore of one object given by
// its names. The restore consumer (restthreads.h) calls them by request
// operation on its own thread, session and restore object. The plug-in
// objects they drive belong to the objects' subsystem, which hands its calls
// in when it is set up (rpPluginCalls_t). No lock of their own.
#pragma once

#include <cstdint>

#include "common/ba/restore/restobj.h"
#include "common/ut/nfdate.h"
#include "common/ut/piimgblk.h"

struct RestoreSpec_t;
struct RestEntry_t;
struct Attrib;
struct Sess_o;
struct fileSpec_t;
struct corrSTable_t;
struct rCallBackData;
struct mvxqryRespBackupData;

// The plug-in objects: the image, NAS and mail-server objects.
struct imageObject_t;
struct nasObject_t;
struct mvxObject_t;

// Client-kind bytes of the attribute block hung into a plug-in's status record.
constexpr uint8_t RP_IMG_CLIENT_KIND = 1;
constexpr uint8_t RP_APP_CLIENT_KIND = 3;
// Bytes of the message buffer each mail-server item gets.
constexpr uint32_t RP_MVX_MSG_SIZE = 2302;

// Each takes the restore object (may be null: no callback is installed) and
// the request; 0 or a code.
// One volume image; with bIncremental a file-system image is then brought
// to the point in time from the file-level backups (never a raw one).
int DoImageRestore(void* rObj, RestoreSpec_t* spec);
int FinishImageRestore(void* rObj, RestoreSpec_t* spec);  // 0
// Adds the image objects the request deletes to the restore list.
int DoImageDelete(void* rObj, RestoreSpec_t* spec);
// The NAS image of the request's appObjectP, which is deleted afterwards
// (appObjectP becomes null); 906 without one.
int DoNasRestore(void* rObj, RestoreSpec_t* spec);
// Each backup item of appItemListP through the request's mail-server object;
// the last item's result (0 for none); 906 without an object.
int DoMvxRestore(void* rObj, RestoreSpec_t* spec);
int DoQd9Restore(void* rObj, RestoreSpec_t* spec);  // 0: no database restore here

// The status record fills: names absent in the specification stay null;
// the names are copies that rpFreeRCBData frees with the attribute block.
void rpSetupImgRCBData(imageObject_t* img, rCallBackData* rec);
void rpSetupNasRCBData(nasObject_t* nas, rCallBackData* rec);
void rpSetupMvxRCBData(mvxObject_t* mvx, rCallBackData* rec);
void rpFreeRCBData(rCallBackData* rec);

// Restores one object without a list, again while the restore answers 143
// or 907; the last answer.
int rpOneFile(void* rObj, RestoreSpec_t* spec, uint32_t fsID, const char* hl, const char* ll,
              const char* destFs, const char* destHl, const char* destLl, Attrib* attr,
              uint64_t objId, int unused1, int unused2);

// What these operations ask of their neighbours; null slots keep the
// built-in ones (rpDoPitRecon, CheckSession, nqrSendObjectNQRRequest,
// nqrPerformObjectNQR, ProcessFile).
struct rpImageCalls_t {
  int (*pitRecon)(void* rObj, const char* node, fileSpec_t* src, fileSpec_t* dest, uint32_t fsID,
                  const nfDate* fromDate, const nfDate* toDate, int bDeleteFiles, int csType);
  int (*checkSession)(Sess_o* sess);
  int (*sendObjectNQR)(void* rObj, RestoreSpec_t* spec, int bLast, unsigned tocSetToken);
  int (*performObjectNQR)(void* rObj, RestoreSpec_t* spec);
  int (*processFile)(void* rObj, RestoreSpec_t* spec, RestEntry_t* entry);
};
// Copied; null restores the built-in ones. Returns the previous calls.
rpImageCalls_t rpSetImageCalls(const rpImageCalls_t* calls);

// The fields of an image object that the image restore and delete set and
// read, as places in the object: valid while the object lives.
struct rpImageFields_t {
  Sess_o** sessP;
  fileSpec_t** srcFileSpec;
  fileSpec_t** destFileSpec;
  fileSpec_t** ownDestSpec;  // made here for a request without destination; the object's
  corrSTable_t** fsTableP;   // the object's own unless *borrowedSTable
  int32_t* borrowedSTable;
  uint32_t* fsID;
  uint32_t* tocSetToken;
  piImgGetQueryRespOut* imageInfo;
  nfDate* pitDate;
  int32_t* imageMode;
  uint8_t* objState;
  int32_t* bNoPrompt;
  int32_t* bImageToFile;
  int32_t* bVerify;
  int32_t* bOpened;
  int32_t* bRetry;
  rCallBackData** cbDataP;
};

// The fields of a NAS object that the NAS restore sets and reads.
struct rpNasFields_t {
  Sess_o** sessP;
  fileSpec_t** srcFileSpec;  // the object's
  fileSpec_t** destFileSpec;  // the object's
  int32_t* bLatest;
  int32_t* bRestore;
};

// What these operations ask of the plug-in objects. The objects' subsystem
// installs its calls when it is set up (piInstallRestoreCalls); until then
// no plug-in object is made or driven here: the restores and the image
// delete that need one answer 906 and leave a NAS object to the request,
// and the status record fills leave the record as it is. Each call answers
// as the object's own operation of the same name does.
struct rpPluginCalls_t {
  // The image object for sess with the table-of-contents token; null with
  // the code in *rc.
  imageObject_t* (*newImage)(Sess_o* sess, int* rc, unsigned tocSetToken);
  void (*deleteImage)(imageObject_t* img);
  rpImageFields_t (*imageFields)(imageObject_t* img);
  int (*imgSetRCallback)(imageObject_t* img, rmCallback_t callback, void* userData,
                         rCallBackData* rec);
  int (*imgOpen)(imageObject_t* img);
  int (*imgClose)(imageObject_t* img);
  int (*imgGetImageInfo)(imageObject_t* img);
  int (*imgRecover)(imageObject_t* img, void* recoverList);
  int (*imgRestorePick)(imageObject_t* img);
  // The node's images as one array the object owns until it is deleted.
  int (*imgMakeImageList)(imageObject_t* img, piImgGetQueryRespOut** items, uint32_t* count);
  // The backup date and object id of a query response in the host's forms.
  nfDate (*respBackupDate)(const piImgGetQueryRespOut& r);
  uint64_t (*respObjId)(const piImgGetQueryRespOut& r);

  rpNasFields_t (*nasFields)(nasObject_t* nas);
  int (*nasSetRCallback)(nasObject_t* nas, rmCallback_t callback, void* userData,
                         rCallBackData* rec);
  int (*nasRestorePick)(nasObject_t* nas);
  void (*nasFreeImageList)(nasObject_t* nas);
  int (*nasClose)(nasObject_t* nas);
  void (*deleteNas)(nasObject_t* nas);

  int (*mvxSetRCallback)(mvxObject_t* mvx, rmCallback_t callback, void* userData,
                         rCallBackData* rec);
  // One backup item; msgBuf (msgBufSize bytes) may get the plug-in's message.
  int (*mvxRecv)(mvxObject_t* mvx, int32_t recvKind, const char* itemName, void* itemData,
                 mvxqryRespBackupData* item, uint32_t msgBufSize, char* msgBuf, int32_t setting1,
                 int32_t setting2, int32_t setting3, int32_t subDirs, const nfDate* pitDate,
                 const int32_t* itemFields, int bLast);
};
// Kept, not copied; null takes them out again. Set before restores run.
void rpSetPluginCalls(const rpPluginCalls_t* calls);
// The installed calls, or null.
const rpPluginCalls_t* rpGetPluginCalls();
