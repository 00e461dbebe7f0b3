// The image object: the host's handle on one use of the image plug-in. It
// carries the session, the plug-in object and its control handle, the local
// and server file-space tables, the volume or image worked on and the status
// callbacks the plug-in's reports reach the display through. It builds the
// blocks of the plug-in's entry points (common/ut/piimgblk.h); the plug-in
// moves the data through sessions of its own.
//
// An object is used by one thread, except that the plug-in calls back into
// ImageCallback from its own threads while a send or get runs: everything
// the callback changes (the status block, the item's counters, the once-only
// wait markers) is guarded by the object's own lock. Several objects may
// live at once, each with its own plug-in object.
#pragma once

#include <cstdint>
#include <mutex>

#include <sys/time.h>

#include "common/ba/restore/restobj.h"
#include "common/ut/nfdate.h"
#include "common/ut/piimgblk.h"

struct Sess_o;
struct fileSpec_t;
struct corrSTable_t;
struct corrCTable_t;
struct LinkedList_t;
struct TxnBlock;
struct Plugin_t;
struct rCallBackData;

// Codes of the image object besides the plug-in's 41xx codes.
constexpr int RC_PI_NO_IMAGE_PLUGIN = 4004;   // no image plug-in is loaded
constexpr int PI_MSG_NO_IMAGE_PLUGIN = 5250;  // "%s: %s Return code %d."
constexpr int RC_IMG_NO_QUERY_DISK = 4105;    // the plug-in has no disk query
constexpr int RC_IMG_QUERY_END = 4122;
constexpr int RC_IMG_QUERY_MORE = 4123;
constexpr int RC_IMG_RESTORED_UNMOUNTED = 4130;  // restored; the volume could not be mounted
constexpr int RC_IMG_LANFREE_RETRY = 143;
constexpr int RC_IMG_NO_MOUNT_POINT = 41;
constexpr int RC_IMG_SERVER_LACKS = 58;

// Image types.
constexpr uint8_t IMG_TYPE_DYNAMIC = 1;
constexpr uint8_t IMG_TYPE_STATIC = 2;

constexpr unsigned PI_IMG_QUERY_RESP_SIZE = sizeof(piImgGetQueryRespOut);

// One element of an image list: the picked flag and one query response.
struct imgListItem_t {
  uint32_t picked;
  piImgGetQueryRespOut resp;
};

// The backup status callback (kind, item or a record in its place, data).
typedef int (*imgBackCallback_t)(int kind, TxnBlock* item, void* data);

struct imageObject_t;

// A stand-in for the plug-in, for tests of the object's callers: a slot that
// is set replaces the plug-in call of the same name; the rest answer 906.
struct imageObjectOps_t {
  int (*open)(imageObject_t* img);
  int (*getImageInfo)(imageObject_t* img);
  int (*recover)(imageObject_t* img, void* recoverList);
  int (*restorePick)(imageObject_t* img);
  // Fills *items (owned by the object until it is deleted) and *count.
  int (*makeImageList)(imageObject_t* img, piImgGetQueryRespOut** items, uint32_t* count);
  int (*close)(imageObject_t* img);
  void (*destroy)(imageObject_t* img);  // frees what the stand-in hung on the object
};

// What the image callback counts for the item of a send.
struct imgStatusBlock_t {
  uint64_t size;
  uint64_t bytes[3];
};

struct imageObject_t {
  Sess_o* sessP = nullptr;             // borrowed
  Plugin_t* plugin = nullptr;          // owned
  corrSTable_t* fsTableP = nullptr;    // server file-space table; owned unless borrowedSTable
  corrCTable_t* localTable = nullptr;  // owned
  fileSpec_t* srcFileSpec = nullptr;   // borrowed
  fileSpec_t* destFileSpec = nullptr;  // borrowed, or ownDestSpec
  uint32_t queryType = PI_IMG_QUERY_BACKUP;
  uint32_t imgHandle = 0;
  piImgGetQueryRespOut imageInfo{};
  uint32_t consumerValue1 = 0;  // handed through into the send block
  uint32_t consumerValue2 = 0;
  char errorLogName[256] = {};
  char instDir[PI_IMG_PATH_LEN] = {};
  char optFileName[PI_IMG_PATH_LEN] = {};
  char logDir[PI_IMG_PATH_LEN] = {};
  char fromNode[65] = {};
  char fromOwner[65] = {};
  nfDate pitDate{};
  uint32_t passThrough = 0;
  uint8_t objState = PI_STATE_ACTIVE;
  int32_t bNoPrompt = 0;
  int32_t bImageToFile = 0;
  int32_t bVerify = 0;
  int32_t imageMode = 0;
  uint8_t imageType = IMG_TYPE_STATIC;
  int32_t imageTypeGiven = 0;
  int32_t bRetry = 0;  // the second attempt after 143: LAN-free allowed
  void* cbUserData = nullptr;
  rCallBackData* cbDataP = nullptr;
  imgBackCallback_t backCallback = nullptr;
  TxnBlock* item = nullptr;
  void* requestRecord = nullptr;    // the pipeline's funcSpecInfo_t of the volume
  rmCallback_t callback = nullptr;  // restore status callback
  uint32_t tocSetToken = 0;
  uint32_t fsID = 0;

  // Kept beside the fields above.
  int32_t bOpened = 0;
  int32_t borrowedSTable = 0;
  fileSpec_t* ownDestSpec = nullptr;  // made for a request without destination
  const imageObjectOps_t* ops = nullptr;
  void* pluginData = nullptr;                 // the stand-in's own
  piImgGetQueryRespOut* listArray = nullptr;  // imgMakeImageList's array form

  // Guards what ImageCallback changes while the plug-in's threads report.
  std::mutex cbLock;
  imgStatusBlock_t status{};
  int32_t sendWaitShown = 0;
  int32_t getWaitShown = 0;
  // The clock at the start of the send or get, then at each progress report:
  // a report's transfer time is the time since the one before.
  timeval lastReport{};
};

// The object for sess: null with *rc 928 (not the superuser), 58 (the server
// lacks images), 102, 4004 (no image plug-in; message 5250 logged) or the
// plug-in init's code. localOnly: no server file-space table. backupSetNames
// and tocSetToken go to the server table.
imageObject_t* new_ImageObject(Sess_o* sess, int* rc, int localOnly, char* backupSetNames,
                               unsigned tocSetToken);
// Null is ignored; the plug-in session must have been closed.
void delete_ImageObject(imageObject_t* img);

int imgOpen(imageObject_t* img);
int imgClose(imageObject_t* img);
int imgBeginQuery(imageObject_t* img);
int imgGetNextResp(imageObject_t* img, piImgGetQueryRespOut* out);
int imgEndQuery(imageObject_t* img);
int imgGetImageInfo(imageObject_t* img);
// Whether the plug-in holds images for the object's query, in a plug-in
// session of its own: 121 when its answers ended normally, 2 when it found
// none, 3 when they ended otherwise, or the failing code of the open or the
// start of the query.
int DoImageQuery(imageObject_t* img);
// Appends an imgListItem_t per response; *list made when null (102).
int imgMakeImageList(imageObject_t* img, LinkedList_t** list);
int imgMakeDRList(imageObject_t* img, LinkedList_t** list, int onlyMarked);
// The same responses as one array the object owns until it is deleted.
int imgMakeImageList(imageObject_t* img, piImgGetQueryRespOut** items, uint32_t* count);
int imgRestorePick(imageObject_t* img);
int imgRecover(imageObject_t* img, void* recoverList);  // 0
int imgQueryDisk(imageObject_t* img, void** cursor, void** context, char* name1, char* name2,
                 unsigned* value);
int imgSetCallback(imageObject_t* img, imgBackCallback_t callback);
int imgSetCBData(imageObject_t* img, void* data);
int imgSetRCallback(imageObject_t* img, rmCallback_t callback, void* userData, rCallBackData* rec);

int SetImageTraceFlags(piImgInitIn_t* in);

// The backup date and object id of a query response in the host's forms.
nfDate imgRespBackupDate(const piImgGetQueryRespOut& r);
uint64_t imgRespObjId(const piImgGetQueryRespOut& r);
uint64_t imgStruct64(const dsStruct64_t& v);
dsStruct64_t imgMakeStruct64(uint64_t v);

// The host function the plug-in reports through while it sends or gets.
extern "C" void ImageCallback(piImgCallBackIn* in, piImgCallBackOut* out);

// Makes a stand-in object for tests: fills obj->ops or answers a code. Null
// puts the plug-in back.
typedef int (*piImageMaker_t)(imageObject_t* obj);
piImageMaker_t piSetImageMaker(piImageMaker_t maker);
