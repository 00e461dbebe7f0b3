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

// File-system types of an image without a file system (raw volumes).
constexpr uint32_t PI_FSTYPE_RAW = 0;
constexpr uint32_t PI_FSTYPE_RAW_VOLUME = 47;
inline bool piIsRawImage(uint32_t fsType) {
  return fsType == PI_FSTYPE_RAW || fsType == PI_FSTYPE_RAW_VOLUME;
}

// Object-state selectors of a query and states of its responses.
constexpr uint8_t PI_STATE_ACTIVE = 1;
constexpr uint8_t PI_STATE_INACTIVE = 2;
constexpr uint8_t PI_STATE_ANY = 255;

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

// piImgSend: one volume to send. The fields up to the read size keep their
// places; from the first pointer on they keep their order and widths.
struct piImgSendIn {
  uint16_t stVersion;  // 3
  uint32_t imgHandle;
  uint32_t reserved0;
  uint32_t passThrough;   // the object's own hand-through value
  uint32_t itemFlag;      // the consumer's first value
  uint32_t consumerWord;  // the consumer's second value
  char volName[PI_IMG_NAME_LEN];
  char pathName[PI_IMG_NAME_LEN];
  char driveLetter;
  char emptyName[65];
  char fromNode[65];
  uint8_t objType;  // 6
  uint32_t isRaw;
  char reserved1[255];
  char requestName[65];
  uint32_t readSize;
  void* cbData;
  uint16_t cbVersion;  // 1
  imageObject_t* imgObj;
  uint32_t provider;  // PI_IMG_PROV_*
  uint32_t isStatic;
  uint32_t gapSizeKB;
  uint32_t cacheSizePct;
  uint32_t preCmdBlocked;
  char preCmd[PI_IMG_PATH_LEN];
  uint32_t postCmdBlocked;
  char postCmd[PI_IMG_PATH_LEN];
  char cacheLocation[1028];
  uint32_t idleRetries;
  uint32_t idleWaitMs;
  uint32_t idleWaitMinMs;
  uint32_t idleWaitMinGiven;
  uint32_t useCondVar;
  uint32_t buildVolumeTable;
  uint32_t alwaysServerFree;
  uint32_t fillBadSectors;
  uint32_t providerFlag;
  uint32_t vssFlag;
  char virtFsName[PI_IMG_NAME_LEN];
  char virtPathName[PI_IMG_NAME_LEN];
  uint32_t leaderIdHi;
  uint32_t leaderIdLo;
  uint32_t remountInterval;
  uint32_t remountAttempts;
  // The object's compression and class, as the host asks for them; the
  // driver fills the class and its copy destination once it is bound.
  uint32_t compress;        // 1: compress the data
  uint32_t compressAlways;  // 1: keep compressing data that grows
  char ownerName[65];
  char mcName[31];    // empty: the include rules choose
  char copyDest[31];  // the bound class's backup destination
};
static_assert(offsetof(piImgSendIn, imgHandle) == 4);
static_assert(offsetof(piImgSendIn, passThrough) == 12);
static_assert(offsetof(piImgSendIn, itemFlag) == 16);
static_assert(offsetof(piImgSendIn, consumerWord) == 20);
static_assert(offsetof(piImgSendIn, volName) == 24);
static_assert(offsetof(piImgSendIn, pathName) == 1049);
static_assert(offsetof(piImgSendIn, driveLetter) == 2074);
static_assert(offsetof(piImgSendIn, emptyName) == 2075);
static_assert(offsetof(piImgSendIn, fromNode) == 2140);
static_assert(offsetof(piImgSendIn, objType) == 2205);
static_assert(offsetof(piImgSendIn, isRaw) == 2208);
static_assert(offsetof(piImgSendIn, requestName) == 2467);
static_assert(offsetof(piImgSendIn, readSize) == 2532);
static_assert(offsetof(piImgSendIn, cbData) == 2536);
static_assert(offsetof(piImgSendIn, cbVersion) == 2544);
static_assert(offsetof(piImgSendIn, imgObj) == 2552);
static_assert(offsetof(piImgSendIn, provider) == 2560);
static_assert(offsetof(piImgSendIn, isStatic) == 2564);
static_assert(offsetof(piImgSendIn, gapSizeKB) == 2568);
static_assert(offsetof(piImgSendIn, cacheSizePct) == 2572);
static_assert(offsetof(piImgSendIn, preCmdBlocked) == 2576);
static_assert(offsetof(piImgSendIn, preCmd) == 2580);
static_assert(offsetof(piImgSendIn, postCmdBlocked) == 3860);
static_assert(offsetof(piImgSendIn, postCmd) == 3864);
static_assert(offsetof(piImgSendIn, cacheLocation) == 5144);
static_assert(offsetof(piImgSendIn, idleRetries) == 6172);
static_assert(offsetof(piImgSendIn, idleWaitMs) == 6176);
static_assert(offsetof(piImgSendIn, idleWaitMinMs) == 6180);
static_assert(offsetof(piImgSendIn, idleWaitMinGiven) == 6184);
static_assert(offsetof(piImgSendIn, useCondVar) == 6188);
static_assert(offsetof(piImgSendIn, buildVolumeTable) == 6192);
static_assert(offsetof(piImgSendIn, alwaysServerFree) == 6196);
static_assert(offsetof(piImgSendIn, fillBadSectors) == 6200);
static_assert(offsetof(piImgSendIn, providerFlag) == 6204);
static_assert(offsetof(piImgSendIn, vssFlag) == 6208);
static_assert(offsetof(piImgSendIn, virtFsName) == 6212);
static_assert(offsetof(piImgSendIn, virtPathName) == 7237);
static_assert(offsetof(piImgSendIn, leaderIdHi) == 8264);
static_assert(offsetof(piImgSendIn, leaderIdLo) == 8268);
static_assert(offsetof(piImgSendIn, remountInterval) == 8272);
static_assert(offsetof(piImgSendIn, remountAttempts) == 8276);
static_assert(offsetof(piImgSendIn, compress) == 8280);
static_assert(offsetof(piImgSendIn, compressAlways) == 8284);
static_assert(offsetof(piImgSendIn, ownerName) == 8288);
static_assert(offsetof(piImgSendIn, mcName) == 8353);
static_assert(offsetof(piImgSendIn, copyDest) == 8384);
static_assert(sizeof(piImgSendIn) == 8416);

// Snapshot provider codes of the send block.
constexpr uint32_t PI_IMG_PROV_KIPO = 1;
constexpr uint32_t PI_IMG_PROV_LVM = 2;
constexpr uint32_t PI_IMG_PROV_VSS = 3;
constexpr uint32_t PI_IMG_PROV_WLF2 = 6;
constexpr uint32_t PI_IMG_PROV_NONE = 11;

struct piImgSendOut {
  uint16_t stVersion;
  char reserved[130];
  dsStruct64_t bytesSent;
};
static_assert(offsetof(piImgSendOut, bytesSent) == 132);
static_assert(sizeof(piImgSendOut) == 140);
// Where a server-driven send describes its operation in the send output
// (byte offsets; the 8-byte time and the byte count's two words as the
// operation's begin answer gives them).
constexpr unsigned PI_IMG_SOUT_PID = 4, PI_IMG_SOUT_START = 8, PI_IMG_SOUT_TOKEN = 16,
                   PI_IMG_SOUT_MOVER = 49, PI_IMG_SOUT_OPTYPE = 50, PI_IMG_SOUT_BYTES_HI = 52,
                   PI_IMG_SOUT_BYTES_LO = 56, PI_IMG_SOUT_NODE = 60, PI_IMG_SOUT_STATUS = 125,
                   PI_IMG_SOUT_REASON = 126;
static_assert(PI_IMG_SOUT_NODE + 65 == PI_IMG_SOUT_STATUS);
static_assert(PI_IMG_SOUT_REASON < offsetof(piImgSendOut, bytesSent));

// piImgGet: one image to restore. The fields up to the destination pointer
// keep their places; from it on they keep their order and widths.
struct piImgGetIn {
  uint16_t stVersion;  // 4
  uint32_t imgHandle;
  char srcVolName[PI_IMG_NAME_LEN];
  char destVolName[PI_IMG_NAME_LEN];
  char* destFileName;  // restoring into a file, else null
  char fromNode[65];
  char xx[2];  // 'X', 'X'
  uint32_t zero;
  dsStruct64_t objId;
  uint8_t objInfo[1540];
  void* cbData;
  uint32_t one;        // 1
  uint16_t cbVersion;  // 1
  imageObject_t* imgObj;
  uint32_t writeSize;
  dsStruct64_t imageSize;
  uint32_t restoreMode;
  char reserved1[16];
  uint32_t respWord;
  uint32_t alwaysServerFree;
  uint32_t buildVolumeTable;
  uint32_t verify;
  uint32_t obfToFile;
  uint32_t skipBlocks;
  uint32_t skipBlockValue;
  char virtFsName[PI_IMG_NAME_LEN];
  char virtPathName[PI_IMG_NAME_LEN];
  uint32_t tocToken;
  uint32_t fsID;
  uint32_t clusterNode;
  uint16_t objInfoLen;
};
static_assert(offsetof(piImgGetIn, srcVolName) == 8);
static_assert(offsetof(piImgGetIn, destVolName) == 1033);
static_assert(offsetof(piImgGetIn, destFileName) == 2064);
static_assert(offsetof(piImgGetIn, fromNode) == 2072);
static_assert(offsetof(piImgGetIn, xx) == 2137);
static_assert(offsetof(piImgGetIn, zero) == 2140);
static_assert(offsetof(piImgGetIn, objId) == 2144);
static_assert(offsetof(piImgGetIn, objInfo) == 2152);
static_assert(offsetof(piImgGetIn, cbData) == 3696);
static_assert(offsetof(piImgGetIn, one) == 3704);
static_assert(offsetof(piImgGetIn, cbVersion) == 3708);
static_assert(offsetof(piImgGetIn, imgObj) == 3712);
static_assert(offsetof(piImgGetIn, writeSize) == 3720);
static_assert(offsetof(piImgGetIn, imageSize) == 3724);
static_assert(offsetof(piImgGetIn, restoreMode) == 3732);
static_assert(offsetof(piImgGetIn, respWord) == 3752);
static_assert(offsetof(piImgGetIn, alwaysServerFree) == 3756);
static_assert(offsetof(piImgGetIn, verify) == 3764);
static_assert(offsetof(piImgGetIn, skipBlockValue) == 3776);
static_assert(offsetof(piImgGetIn, virtFsName) == 3780);
static_assert(offsetof(piImgGetIn, virtPathName) == 4805);
static_assert(offsetof(piImgGetIn, tocToken) == 5832);
static_assert(offsetof(piImgGetIn, fsID) == 5836);
static_assert(offsetof(piImgGetIn, clusterNode) == 5840);
static_assert(offsetof(piImgGetIn, objInfoLen) == 5844);
static_assert(sizeof(piImgGetIn) == 5848);

struct piImgGetOut {
  uint16_t stVersion;
  char reserved[130];
};
static_assert(sizeof(piImgGetOut) == 132);

// What a remote-operation report (callback type 12) points at.
struct piImgRemoteOp {
  uint32_t opNumber;
  piImgDate_t opStart;
  uint32_t opValue2;
  uint8_t opByte1;
  uint8_t opByte2;
  uint8_t reserved[10];
  dsStruct64_t opBytes;
  uint32_t opValue3;
  uint32_t opValue4;
  uint8_t opByte3;
  uint8_t opByte4;
};
static_assert(offsetof(piImgRemoteOp, opStart) == 4);
static_assert(offsetof(piImgRemoteOp, opValue2) == 12);
static_assert(offsetof(piImgRemoteOp, opByte1) == 16);
static_assert(offsetof(piImgRemoteOp, opBytes) == 28);
static_assert(offsetof(piImgRemoteOp, opValue3) == 36);
static_assert(offsetof(piImgRemoteOp, opValue4) == 40);
static_assert(offsetof(piImgRemoteOp, opByte3) == 44);

// Callback kinds of the send and get entries beside those above.
constexpr uint32_t PI_IMG_CB_WAIT = 9;
constexpr uint32_t PI_IMG_CB_FAILED = 11;
constexpr uint32_t PI_IMG_CB_COUNTERS = 14;
// The callback record's cbKind: a send or a get report.
constexpr uint32_t PI_IMG_CBKIND_SEND = 0;
constexpr uint32_t PI_IMG_CBKIND_GET = 1;

// Entry points the host calls by slot (the loader's table order).
extern "C" {
typedef int16_t (*piImgOpen_t)(piImgOpenIn_t*, piImgOpenOut_t*);
typedef int16_t (*piImgHandleCall_t)(piImgHandleIn_t*, piImgHandleOut_t*);
typedef int16_t (*piImgBeginQuery_t)(piImgBeginQueryIn*, piImgBeginQueryOut*);
typedef int16_t (*piImgGetQueryResp_t)(piImgHandleIn_t*, piImgGetQueryRespOut*);
typedef int16_t (*piImgQueryDisk_t)(piImgQueryDiskIn*, piImgQueryDiskOut*);
typedef int16_t (*piImgSend_t)(piImgSendIn*, piImgSendOut*, piImgCallBack_t);
typedef int16_t (*piImgGet_t)(piImgGetIn*, piImgGetOut*, piImgCallBack_t);
}
constexpr unsigned PI_IMG_SLOT_INIT = 0, PI_IMG_SLOT_TERMINATE = 1, PI_IMG_SLOT_BEGIN_QUERY = 2,
                   PI_IMG_SLOT_CLOSE = 3, PI_IMG_SLOT_END_QUERY = 4, PI_IMG_SLOT_GET = 5,
                   PI_IMG_SLOT_QUERY_RESP = 6, PI_IMG_SLOT_OPEN = 7, PI_IMG_SLOT_SEND = 8,
                   PI_IMG_SLOT_QUERY_DISK = 9;
