// The restore engine's image, NAS and mail-server restores, the listing of
// the images an image delete removes, and the restore of one object given by
// its names. The restore consumer (restthreads.h) calls them by request
// operation on its own thread, session and restore object; the plug-in
// objects are those of piobjects.h. No lock of their own.
#pragma once

#include <cstdint>

#include "common/ba/objects/piobjects.h"

struct RestoreSpec_t;
struct RestEntry_t;
struct Attrib;
struct Sess_o;
struct fileSpec_t;
struct rCallBackData;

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
