// The plug-in objects the restore engine drives for image, NAS and
// mail-server requests (rpimage.h): the image object, the NAS object and the
// mail-server object. The image object is imgobj.h's and the NAS object
// nasobj.h's; the mail-server object is a record whose first member is its
// plug-in's operations, and an object whose plug-in lacks an operation
// answers 906 for it. No lock: an object belongs to the one consumer thread
// that made it.
#pragma once

#include <cstdint>

#include "common/ba/objects/imgobj.h"
#include "common/ba/objects/nasobj.h"
#include "common/ba/restore/restobj.h"
#include "common/ut/nfdate.h"

struct Sess_o;
struct fileSpec_t;
struct corrSTable_t;
struct LinkedList_t;

struct imageObject_t;
struct nasObject_t;
struct mvxObject_t;

// The NAS object and its operations: nasobj.h.

// One backup item of a mail-server request (an element of appItemListP).
struct mvxqryRespBackupData {
  char* name;
  void* data;
  int32_t itemFields[4];
};

// What a mail-server plug-in does; a null slot answers 906.
struct mvxObjectOps_t {
  int (*recv)(mvxObject_t* mvx, int32_t recvKind, const char* itemName, void* itemData,
              mvxqryRespBackupData* item, uint32_t msgBufSize, char* msgBuf, int32_t setting1,
              int32_t setting2, int32_t setting3, int32_t subDirs, const nfDate* pitDate,
              const int32_t* itemFields, int bLast);
};

struct mvxObject_t {
  const mvxObjectOps_t* ops;
  rmCallback_t callback;
  void* cbUserData;
  rCallBackData* cbDataP;
  void* pluginData;
};

int mvxSetRCallback(mvxObject_t* mvx, rmCallback_t callback, void* userData, rCallBackData* rec);
int mvxRecv(mvxObject_t* mvx, int32_t recvKind, const char* itemName, void* itemData,
            mvxqryRespBackupData* item, uint32_t msgBufSize, char* msgBuf, int32_t setting1,
            int32_t setting2, int32_t setting3, int32_t subDirs, const nfDate* pitDate,
            const int32_t* itemFields, int bLast);
