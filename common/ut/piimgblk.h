// The blocks the host and the image plug-in hand each other through the image
// entry points: start, open, close and query blocks, the callback record and
// its answer. The plug-in is built apart from the host, so every field keeps
// its order and width; pointers take their natural eight bytes, which moves
// the offsets after the first pointer of a block. The asserts pin the layout
// both sides rely on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ut/piblocks.h"

class SharedUtil;
struct imageObject_t;

#ifndef DS_STRUCT64_DEFINED
#define DS_STRUCT64_DEFINED
/* A 64-bit number as two 32-bit words, the high word first. The interface
   library's header and the plug-in blocks both define it, in these words. */
typedef struct dsStruct64_t {
  uint32_t hi;
  uint32_t lo;
} dsStruct64_t;
#endif
static_assert(sizeof(dsStruct64_t) == 8 && alignof(dsStruct64_t) == 4);

// Four trace switches: application, image, image thread, image detail.
struct piImgTraceFlags_t {
  uint8_t flag[4];
};
constexpr int PI_IMG_TR_APPL = 0;
constexpr int PI_IMG_TR_IMAGE = 1;
constexpr int PI_IMG_TR_THREAD = 2;
constexpr int PI_IMG_TR_DETAIL = 3;
static_assert(sizeof(piImgTraceFlags_t) == 4);

constexpr unsigned PI_IMG_PATH_LEN = 1280;
constexpr unsigned PI_IMG_NAME_LEN = 1025;

// piImgInit: the start block and its answer.
struct piImgInitIn_t {
  uint16_t stVersion;  // 1
  piVersion_t callerVer;  // the plug-in version the caller expects
  char instDir[PI_IMG_PATH_LEN];
  char configFile[PI_IMG_PATH_LEN];
  char logDir[PI_IMG_PATH_LEN];
  char logName[256];
  char** argv;
  piImgTraceFlags_t traceFlags;
  SharedUtil* hostUtil;
};
static_assert(offsetof(piImgInitIn_t, callerVer) == 2);
static_assert(offsetof(piImgInitIn_t, instDir) == 8);
static_assert(offsetof(piImgInitIn_t, configFile) == 1288);
static_assert(offsetof(piImgInitIn_t, logDir) == 2568);
static_assert(offsetof(piImgInitIn_t, logName) == 3848);
static_assert(offsetof(piImgInitIn_t, argv) == 4104);
static_assert(offsetof(piImgInitIn_t, traceFlags) == 4112);
static_assert(offsetof(piImgInitIn_t, hostUtil) == 4120);
static_assert(sizeof(piImgInitIn_t) == 4128);

struct piImgInitOut_t {
  uint16_t stVersion;  // 1
  piVersion_t libVer;
};
static_assert(offsetof(piImgInitOut_t, libVer) == 2);
static_assert(sizeof(piImgInitOut_t) == 8);

// piImgOpen: one image session.
struct piImgOpenIn_t {
  uint16_t stVersion;  // 1
  char nodeName[65];
  char ownerName[65];
  char password[65];
  char userName[65];
  char userPassword[65];
  char applType[34];
  char options[1027];
  uint32_t serverFree;        // server-free transfer requested
  uint32_t groupCapable;      // the server stores images as groups
  uint32_t serverFreeCapable; // the server can move data itself
  uint32_t lanFreeOff;        // LAN-free switched off for server-free
};
static_assert(offsetof(piImgOpenIn_t, ownerName) == 67);
static_assert(offsetof(piImgOpenIn_t, password) == 132);
static_assert(offsetof(piImgOpenIn_t, userName) == 197);
static_assert(offsetof(piImgOpenIn_t, userPassword) == 262);
static_assert(offsetof(piImgOpenIn_t, applType) == 327);
static_assert(offsetof(piImgOpenIn_t, options) == 361);
static_assert(offsetof(piImgOpenIn_t, serverFree) == 1388);
static_assert(sizeof(piImgOpenIn_t) == 1404);

struct piImgOpenOut_t {
  uint16_t stVersion;  // 1
  uint32_t imgHandle;
};
static_assert(offsetof(piImgOpenOut_t, imgHandle) == 4);

// The handle form: input of piImgClose and of the query calls.
struct piImgHandleIn_t {
  uint16_t stVersion;
  uint32_t imgHandle;
};
static_assert(offsetof(piImgHandleIn_t, imgHandle) == 4);
struct piImgHandleOut_t {
  uint16_t stVersion;
};

// The kind of callback the host asked for, copied into every record.
typedef uint32_t piImgCBType_t;

// Callback types.
constexpr uint32_t PI_IMG_CB_PROGRESS = 0;
constexpr uint32_t PI_IMG_CB_PROMPT = 1;
constexpr uint32_t PI_IMG_CB_STATS = 5;
constexpr uint32_t PI_IMG_CB_START = 8;
constexpr uint32_t PI_IMG_CB_REMOTE_STATE = 9;
constexpr uint32_t PI_IMG_CB_CANCEL_PENDING = 10;
constexpr uint32_t PI_IMG_CB_REMOTE_BEGUN = 12;
constexpr uint32_t PI_IMG_CB_MESSAGE = 13;
constexpr uint32_t PI_IMG_CB_REMOTE_END = 14;
constexpr uint32_t PI_IMG_CB_FS_TIMESTAMP = 15;

// The record every image operation hands to the host's callback.
struct piImgCallBackIn {
  uint16_t stVersion;  // 1
  uint32_t imgHandle;
  dsStruct64_t bytesSinceLast;
  dsStruct64_t totalToApi;
  dsStruct64_t totalCompressed;
  dsStruct64_t lanFreeBytes;
  dsStruct64_t remoteBytes;
  uint32_t cbType;
  void* cbData;  // message text (type 13), remote-operation report (12), or the caller's word
  uint32_t cbWord2;
  piImgCBType_t cbKind;
  uint32_t reserved;
  dsStruct64_t totalSize;  // type 8
  imageObject_t* imgObj;
  int16_t rc;
  uint16_t msgNum;  // 1112 when there is none
};
static_assert(offsetof(piImgCallBackIn, imgHandle) == 4);
static_assert(offsetof(piImgCallBackIn, bytesSinceLast) == 8);
static_assert(offsetof(piImgCallBackIn, remoteBytes) == 40);
static_assert(offsetof(piImgCallBackIn, cbType) == 48);
static_assert(offsetof(piImgCallBackIn, cbData) == 56);
static_assert(offsetof(piImgCallBackIn, cbWord2) == 64);
static_assert(offsetof(piImgCallBackIn, cbKind) == 68);
static_assert(offsetof(piImgCallBackIn, reserved) == 72);
static_assert(offsetof(piImgCallBackIn, totalSize) == 76);
static_assert(offsetof(piImgCallBackIn, imgObj) == 88);
static_assert(offsetof(piImgCallBackIn, rc) == 96);
static_assert(offsetof(piImgCallBackIn, msgNum) == 98);
static_assert(sizeof(piImgCallBackIn) == 104);

struct piImgCallBackOut {
  uint16_t stVersion;
  uint32_t verdict;  // 1: abort the operation
};
static_assert(offsetof(piImgCallBackOut, verdict) == 4);
static_assert(sizeof(piImgCallBackOut) == 8);

typedef void (*piImgCallBack_t)(piImgCallBackIn*, piImgCallBackOut*);

// The interface library's date form: the year in host order.
struct piImgDate_t {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};
static_assert(sizeof(piImgDate_t) == 8);

// Query types of the plug-in's own (the others are the library's).
constexpr uint32_t PI_IMG_QUERY_BACKUP = 1;
constexpr uint32_t PI_IMG_QUERY_LOCAL = 4;
constexpr uint32_t PI_IMG_QUERY_OPENED = 10;
constexpr uint32_t PI_IMG_QUERY_NONE = 16;

struct piImgBeginQueryIn {
  uint16_t stVersion;  // up to 3
  uint32_t imgHandle;
  uint32_t queryType;
  char volName[PI_IMG_NAME_LEN];
  char reserved1[1537];
  uint8_t objType;  // 6
  uint8_t objState;
  char owner[65];
  piImgDate_t pitDate;
  char reserved2[1286];
  char fsName[PI_IMG_NAME_LEN];
  char hlPrefix[PI_IMG_NAME_LEN];
  uint32_t passWord1;
  uint32_t passWord2;
};
static_assert(offsetof(piImgBeginQueryIn, volName) == 12);
static_assert(offsetof(piImgBeginQueryIn, objType) == 2574);
static_assert(offsetof(piImgBeginQueryIn, objState) == 2575);
static_assert(offsetof(piImgBeginQueryIn, owner) == 2576);
static_assert(offsetof(piImgBeginQueryIn, pitDate) == 2642);
static_assert(offsetof(piImgBeginQueryIn, fsName) == 3936);
static_assert(offsetof(piImgBeginQueryIn, hlPrefix) == 4961);
static_assert(offsetof(piImgBeginQueryIn, passWord1) == 5988);
static_assert(offsetof(piImgBeginQueryIn, passWord2) == 5992);

struct piImgBeginQueryOut {
  uint16_t stVersion;  // 1
};

// One query response (the host zeroes it and sets stVersion).
struct piImgGetQueryRespOut {
  uint16_t stVersion;  // 2
  uint32_t imgHandle;
  uint32_t queryType;
  char fsName[PI_IMG_NAME_LEN];  // a local volume's device name
  char hlName[PI_IMG_NAME_LEN];
  char llName[257];
  uint8_t objType;
  uint8_t objState;
  uint8_t reserved0[4];
  uint32_t copyGroup;
  char mcName[31];
  char owner[65];
  dsStruct64_t objId;
  uint8_t mediaClass;
  piImgDate_t insDate;
  piImgDate_t expDate;
  char reserved1[256];
  uint16_t objInfoLen;
  uint8_t objInfo[256];
  uint32_t imgReserved35;
  uint32_t imgReserved74;
  dsStruct64_t sizeEstimate;
  uint32_t fsType;
  char reserved2[8];
  dsStruct64_t volSize;
  uint32_t notLocal;  // 0 for a local volume
  uint32_t staticImage;
  uint32_t readOnly;
  char reserved3[520];
  char fsTypeName[40];
  uint32_t respWord;
  uint32_t reserved4;
};
static_assert(offsetof(piImgGetQueryRespOut, fsName) == 12);
static_assert(offsetof(piImgGetQueryRespOut, hlName) == 1037);
static_assert(offsetof(piImgGetQueryRespOut, llName) == 2062);
static_assert(offsetof(piImgGetQueryRespOut, objType) == 2319);
static_assert(offsetof(piImgGetQueryRespOut, copyGroup) == 2328);
static_assert(offsetof(piImgGetQueryRespOut, mcName) == 2332);
static_assert(offsetof(piImgGetQueryRespOut, owner) == 2363);
static_assert(offsetof(piImgGetQueryRespOut, objId) == 2428);
static_assert(offsetof(piImgGetQueryRespOut, mediaClass) == 2436);
static_assert(offsetof(piImgGetQueryRespOut, insDate) == 2438);
static_assert(offsetof(piImgGetQueryRespOut, expDate) == 2446);
static_assert(offsetof(piImgGetQueryRespOut, objInfoLen) == 2710);
static_assert(offsetof(piImgGetQueryRespOut, objInfo) == 2712);
static_assert(offsetof(piImgGetQueryRespOut, imgReserved35) == 2968);
static_assert(offsetof(piImgGetQueryRespOut, sizeEstimate) == 2976);
static_assert(offsetof(piImgGetQueryRespOut, fsType) == 2984);
static_assert(offsetof(piImgGetQueryRespOut, volSize) == 2996);
static_assert(offsetof(piImgGetQueryRespOut, notLocal) == 3004);
static_assert(offsetof(piImgGetQueryRespOut, staticImage) == 3008);
static_assert(offsetof(piImgGetQueryRespOut, readOnly) == 3012);
static_assert(offsetof(piImgGetQueryRespOut, fsTypeName) == 3536);
static_assert(offsetof(piImgGetQueryRespOut, respWord) == 3576);
static_assert(sizeof(piImgGetQueryRespOut) == 3584);

// One physical disk behind a volume; the plug-in allocates the list.
struct piImgDiskEntry {
  char diskName[64];
  char diskName2[128];
  uint32_t diskValue;
  piImgDiskEntry* next;
};
static_assert(offsetof(piImgDiskEntry, diskName2) == 64);
static_assert(offsetof(piImgDiskEntry, diskValue) == 192);
static_assert(offsetof(piImgDiskEntry, next) == 200);
static_assert(sizeof(piImgDiskEntry) == 208);

struct piImgQueryDiskIn {
  uint16_t stVersion;  // 1
  uint32_t reserved;
  piImgDiskEntry* current;  // null on the first call
  piImgDiskEntry* head;
  char volName[PI_IMG_NAME_LEN];
};
static_assert(offsetof(piImgQueryDiskIn, current) == 8);
static_assert(offsetof(piImgQueryDiskIn, head) == 16);
static_assert(offsetof(piImgQueryDiskIn, volName) == 24);

struct piImgQueryDiskOut {
  uint16_t stVersion;  // 1
  piImgDiskEntry* current;
  piImgDiskEntry* head;
};
static_assert(offsetof(piImgQueryDiskOut, current) == 8);
static_assert(offsetof(piImgQueryDiskOut, head) == 16);

// Plug-in return codes the host acts on.
constexpr int16_t PI_IMG_RC_NO_MORE = 4122;
constexpr int16_t PI_IMG_RC_MORE = 4123;
