// The blocks the host and the NAS plug-in hand each other through the NAS
// entry points: start, open, close, query, send, get, delete, the
// administrator sign-on relay and the table-of-contents load, and the
// progress callback with its answer. The plug-in is built apart from the
// host, so every field keeps its order and width; pointers take their natural
// eight bytes, which moves the offsets after the first pointer of a block.
// The asserts pin the layout both sides rely on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ut/nfdate.h"
#include "common/ut/piblocks.h"

class SharedUtil;
struct LinkedList_t;

// Results of the NAS entries besides 0.
constexpr int RC_PI_NAS_BAD_VERSION = 4105;  // an input block of a later version
constexpr int RC_PI_NAS_MORE = 4123;         // one more query response follows
constexpr int RC_PI_NAS_END = 4122;          // the end of the query's responses
constexpr int RC_PI_NAS_NO_SESSION = 4137;   // the handle names no open session

constexpr unsigned PI_NAS_NODE_LEN = 65;
constexpr unsigned PI_NAS_NAME_LEN = 1025;  // file space and high-level names
constexpr unsigned PI_NAS_LL_LEN = 257;
constexpr unsigned PI_NAS_APPL_LEN = 34;
constexpr unsigned PI_NAS_OBJINFO_LEN = 255;
constexpr unsigned PI_NAS_HANDLE_LEN = 32;  // a remote-operation handle
constexpr unsigned PI_NAS_PATH_LEN = 1280;

// Query types of piNasBeginQuery.
enum piNasQueryType_t : uint32_t {
  PI_NAS_QRY_IMAGES = 1,       // NAS images stored on the server
  PI_NAS_QRY_FILESPACES = 2,   // NAS file spaces stored on the server
  PI_NAS_QRY_FILESYSTEMS = 7,  // file systems of the file server, asked by the server
  PI_NAS_QRY_OPTIONS = 8,      // option values
  PI_NAS_QRY_TOC = 9,          // the entries of a NAS image's table of contents
};

// Image types and object states of a query response.
constexpr uint8_t PI_NAS_IMAGE_FULL = 13;
constexpr uint8_t PI_NAS_STATE_ACTIVE = 1;
constexpr uint8_t PI_NAS_STATE_INACTIVE = 2;
constexpr uint8_t PI_NAS_STATE_ANY = 255;
constexpr uint8_t PI_NAS_OBJTYPE_ANY = 253;
// Operations of a send.
constexpr uint8_t PI_NAS_OP_FULL = 13;
constexpr uint8_t PI_NAS_OP_DIFFERENTIAL = 14;

// piNasInit: the start block and its answer (the image plug-in's layout).
struct piNasInitIn_t {
  uint16_t stVersion;  // 1
  piVersion_t callerVer;
  char instDir[PI_NAS_PATH_LEN];
  char configFile[PI_NAS_PATH_LEN];
  char logDir[PI_NAS_PATH_LEN];
  char logName[256];
  char** argv;
  uint8_t traceFlags[4];
  SharedUtil* hostUtil;
};
static_assert(offsetof(piNasInitIn_t, instDir) == 8);
static_assert(offsetof(piNasInitIn_t, argv) == 4104);
static_assert(sizeof(piNasInitIn_t) == 4128);

struct piNasInitOut_t {
  uint16_t stVersion;
  piVersion_t libVer;
};
static_assert(sizeof(piNasInitOut_t) == 8);

// piNasOpen: 1,386 bytes.
struct piNasOpenIn_t {
  uint16_t stVersion;
  char nodeName[PI_NAS_NODE_LEN];
  char ownerName[PI_NAS_NODE_LEN];
  char password[PI_NAS_NODE_LEN];
  char userName[PI_NAS_NODE_LEN];
  char userPassword[PI_NAS_NODE_LEN];
  char applType[PI_NAS_APPL_LEN];
  char options[PI_NAS_NAME_LEN];
};
static_assert(offsetof(piNasOpenIn_t, password) == 132);
static_assert(offsetof(piNasOpenIn_t, userPassword) == 262);
static_assert(offsetof(piNasOpenIn_t, options) == 361);
static_assert(sizeof(piNasOpenIn_t) == 1386);

// The answer of open; also the {version, handle} block of close, end of
// query, next response and the other entries that take only the handle.
struct piNasHandleBlk_t {
  uint16_t stVersion;
  uint32_t handle;
};
static_assert(offsetof(piNasHandleBlk_t, handle) == 4);
static_assert(sizeof(piNasHandleBlk_t) == 8);

struct piNasVersionBlk_t {
  uint16_t stVersion;
};

// piNasBeginQuery: 3,744 bytes.
struct piNasBeginQueryIn_t {
  uint16_t stVersion;
  uint32_t handle;
  uint32_t queryType;  // piNasQueryType_t
  char queryString[PI_NAS_NAME_LEN];
  char nodeName[PI_NAS_NODE_LEN];
  char fsName[PI_NAS_NAME_LEN];
  char hlName[PI_NAS_NAME_LEN];
  char llName[PI_NAS_LL_LEN];
  uint8_t objInfo[PI_NAS_OBJINFO_LEN];
  uint8_t objType;   // PI_NAS_OBJTYPE_ANY or the caller's type
  uint8_t objState;  // PI_NAS_STATE_*
  uint8_t zero;
  uint32_t objTypeValue;  // beside the caller's type
  dsDate_t pitDate;
  uint8_t reserved[64];
};
static_assert(offsetof(piNasBeginQueryIn_t, queryType) == 8);
static_assert(offsetof(piNasBeginQueryIn_t, queryString) == 12);
static_assert(offsetof(piNasBeginQueryIn_t, nodeName) == 1037);
static_assert(offsetof(piNasBeginQueryIn_t, fsName) == 1102);
static_assert(offsetof(piNasBeginQueryIn_t, objType) == 3664);
static_assert(offsetof(piNasBeginQueryIn_t, pitDate) == 3672);
static_assert(sizeof(piNasBeginQueryIn_t) == 3744);

// piNasGetQueryResp's answer: 4,940 bytes, the host presets the version 2.
struct piNasGetQueryRespOut {
  uint16_t stVersion;
  uint32_t handle;
  uint32_t queryType;
  char fsName[PI_NAS_NAME_LEN];
  char hlName[PI_NAS_NAME_LEN];
  char llName[PI_NAS_LL_LEN];
  uint8_t imageType;  // PI_NAS_IMAGE_FULL, otherwise differential
  uint8_t objState;   // PI_NAS_STATE_ACTIVE, otherwise inactive
  uint8_t reserved1[3];
  uint32_t copyGroup;  // the backup copy group the image was bound to
  uint8_t reserved1b[4];
  char mcName[96];
  uint32_t objIdHi, objIdLo;
  uint8_t reserved2[2];
  dsDate_t backupDate;
  dsDate_t expDate;  // when the server lets the image expire
  uint8_t reserved3[256];
  uint16_t objInfoLen;
  uint8_t objInfo[PI_NAS_OBJINFO_LEN];
  uint8_t reserved4[5];
  uint32_t sizeEstHi, sizeEstLo;
  uint32_t groupIdHi, groupIdLo;  // the group of the backup response, 0 for none
  uint16_t baseObjInfoLen;
  uint8_t baseObjInfo[PI_NAS_OBJINFO_LEN];  // the object information of the group's base
  uint8_t tocStatus;                        // the backup response's table-of-contents status
  char fsType[PI_NAS_APPL_LEN];
  uint32_t occupancyHi, occupancyLo, capacityHi, capacityLo;
  uint8_t reserved6[524];
  dsDate_t lastFullDate;
  dsDate_t fsDate;
  uint32_t fsFlag;    // messages 11088 (nonzero) and 11089 (zero)
  uint32_t fsNumber;  // the number of the detailed file-space line
  char optionValue[1096];
};
static_assert(offsetof(piNasGetQueryRespOut, queryType) == 8);
static_assert(offsetof(piNasGetQueryRespOut, fsName) == 12);
static_assert(offsetof(piNasGetQueryRespOut, hlName) == 1037);
static_assert(offsetof(piNasGetQueryRespOut, llName) == 2062);
static_assert(offsetof(piNasGetQueryRespOut, imageType) == 2319);
static_assert(offsetof(piNasGetQueryRespOut, objState) == 2320);
static_assert(offsetof(piNasGetQueryRespOut, copyGroup) == 2324);
static_assert(offsetof(piNasGetQueryRespOut, mcName) == 2332);
static_assert(offsetof(piNasGetQueryRespOut, objIdHi) == 2428);
static_assert(offsetof(piNasGetQueryRespOut, backupDate) == 2438);
static_assert(offsetof(piNasGetQueryRespOut, expDate) == 2446);
static_assert(offsetof(piNasGetQueryRespOut, objInfoLen) == 2710);
static_assert(offsetof(piNasGetQueryRespOut, sizeEstHi) == 2972);
static_assert(offsetof(piNasGetQueryRespOut, groupIdHi) == 2980);
static_assert(offsetof(piNasGetQueryRespOut, baseObjInfoLen) == 2988);
static_assert(offsetof(piNasGetQueryRespOut, baseObjInfo) == 2990);
static_assert(offsetof(piNasGetQueryRespOut, tocStatus) == 3245);
static_assert(offsetof(piNasGetQueryRespOut, fsType) == 3246);
static_assert(offsetof(piNasGetQueryRespOut, occupancyHi) == 3280);
static_assert(offsetof(piNasGetQueryRespOut, lastFullDate) == 3820);
static_assert(offsetof(piNasGetQueryRespOut, fsDate) == 3828);
static_assert(offsetof(piNasGetQueryRespOut, fsFlag) == 3836);
static_assert(offsetof(piNasGetQueryRespOut, fsNumber) == 3840);
static_assert(offsetof(piNasGetQueryRespOut, optionValue) == 3844);
static_assert(sizeof(piNasGetQueryRespOut) == 4940);

// The object information of a table-of-contents entry (an answer of query
// PI_NAS_QRY_TOC) carries the entry's times:
//   offset  size  field
//   1       4     modification time, seconds since 1970, big-endian
//   9       4     access time, seconds since 1970, big-endian
// Nothing names the counts' epoch for these entries: they are read as the
// system's other second counts are, from 1970-01-01 00:00:00 UTC.
constexpr unsigned PI_NAS_TOC_MTIME_OFF = 1;
constexpr unsigned PI_NAS_TOC_ATIME_OFF = 9;
constexpr unsigned PI_NAS_TOC_TIMES_END = 13;  // information shorter than this has no times

// piNasSend: the input block the host fills.
struct piNasSendIn_t {
  uint16_t stVersion;
  uint32_t handle;
  uint32_t zero;
  char fsName[PI_NAS_NAME_LEN];
  char hlName[PI_NAS_NAME_LEN];
  char llName[PI_NAS_LL_LEN];
  char fsType[PI_NAS_APPL_LEN];
  char description[65];  // empty
  uint8_t operation;     // PI_NAS_OP_FULL or PI_NAS_OP_DIFFERENTIAL
  uint8_t reserved1[37];
  uint32_t occupancyHi, occupancyLo, capacityHi, capacityLo;
  uint8_t reserved2[4];
  char nodeName[PI_NAS_NODE_LEN];
  uint8_t toc;  // 0 no, 1 yes, 2 preferred
  uint32_t tocGiven;
};
static_assert(offsetof(piNasSendIn_t, fsName) == 12);
static_assert(offsetof(piNasSendIn_t, fsType) == 2319);
static_assert(offsetof(piNasSendIn_t, description) == 2353);
static_assert(offsetof(piNasSendIn_t, operation) == 2418);
static_assert(offsetof(piNasSendIn_t, occupancyHi) == 2456);
static_assert(offsetof(piNasSendIn_t, nodeName) == 2476);
static_assert(offsetof(piNasSendIn_t, toc) == 2541);
static_assert(offsetof(piNasSendIn_t, tocGiven) == 2544);

// The start of a server-side operation as send and get answer it.
struct piNasSendOut_t {
  uint16_t stVersion;
  uint32_t processId;
  dsDate_t startTime;
  uint8_t handle[PI_NAS_HANDLE_LEN];
  uint8_t reserved1;
  uint8_t moverType;
  uint8_t operationType;
  char fsName[PI_NAS_NAME_LEN];
  char hlName[PI_NAS_NAME_LEN];
  char llName[PI_NAS_LL_LEN];
  uint32_t totalHi, totalLo;
  char nodeName[PI_NAS_NODE_LEN];
  char adminName[PI_NAS_NODE_LEN];
  uint8_t status1, status2;
  uint8_t reserved2[4];
  uint8_t status3;
};
static_assert(offsetof(piNasSendOut_t, processId) == 4);
static_assert(offsetof(piNasSendOut_t, startTime) == 8);
static_assert(offsetof(piNasSendOut_t, handle) == 16);
static_assert(offsetof(piNasSendOut_t, moverType) == 49);
static_assert(offsetof(piNasSendOut_t, fsName) == 51);
static_assert(offsetof(piNasSendOut_t, totalHi) == 2360);
static_assert(offsetof(piNasSendOut_t, nodeName) == 2368);
static_assert(offsetof(piNasSendOut_t, adminName) == 2433);
static_assert(offsetof(piNasSendOut_t, status1) == 2498);
static_assert(offsetof(piNasSendOut_t, status3) == 2504);
static_assert(sizeof(piNasSendOut_t) == 2508);

struct nasObject_t;

// One image of a chain restored in one server-side operation (a full image
// and the differential ones after it); the fields go to the server as they
// stand.
struct piNasChainEntry_t {
  uint32_t objIdHi, objIdLo;
  char hlName[PI_NAS_NAME_LEN];
  char llName[PI_NAS_NAME_LEN];
  uint32_t fsId;
  uint32_t objType;
  uint32_t objState;
  uint32_t tocSetToken;
  piNasChainEntry_t* next;
};

// piNasGet: the restore of one image.
struct piNasGetIn_t {
  uint16_t stVersion;
  uint32_t handle;
  char srcFsName[PI_NAS_NAME_LEN];
  char destFsName[PI_NAS_NAME_LEN];
  uint32_t zero;
  uint32_t objIdHi, objIdLo;
  uint16_t objInfoLen;
  uint8_t objInfo[PI_NAS_OBJINFO_LEN];
  void* cbData;
  uint32_t reserved1;
  uint32_t one;
  uint16_t one16;
  nasObject_t* nasObj;  // handed back in every callback
  uint32_t bufferSize;  // 262,144
  uint32_t sizeEstHi, sizeEstLo;
  uint8_t reserved2[8];
  char nodeName[PI_NAS_NODE_LEN];
  void* fileList;  // single objects to take from the image; null: the whole image
  piNasChainEntry_t* chain;  // images restored in one operation, in order; null: the one above
};
static_assert(offsetof(piNasGetIn_t, srcFsName) == 8);
static_assert(offsetof(piNasGetIn_t, destFsName) == 1033);
static_assert(offsetof(piNasGetIn_t, zero) == 2060);
static_assert(offsetof(piNasGetIn_t, objIdHi) == 2064);
static_assert(offsetof(piNasGetIn_t, objInfoLen) == 2072);
static_assert(offsetof(piNasGetIn_t, cbData) == 2336);

struct piNasGetOut_t {
  uint16_t stVersion;
  uint32_t processId;
  dsDate_t startTime;
  uint8_t handle[PI_NAS_HANDLE_LEN];
  uint8_t reserved1;
  uint8_t moverType;
  uint8_t operationType;
  char srcFsName[PI_NAS_NAME_LEN];
  char srcHlName[PI_NAS_NAME_LEN];
  char srcLlName[PI_NAS_LL_LEN];
  char destFsName[PI_NAS_NAME_LEN];
  char destHlName[PI_NAS_NAME_LEN];
  char destLlName[PI_NAS_LL_LEN];
  uint32_t totalHi, totalLo;
  char nodeName[PI_NAS_NODE_LEN];
  char adminName[PI_NAS_NODE_LEN];
  uint8_t status1, status2;
  uint8_t reserved2[4];
  uint8_t status3;
};
static_assert(offsetof(piNasGetOut_t, destFsName) == 2358);
static_assert(offsetof(piNasGetOut_t, destLlName) == 4408);
static_assert(offsetof(piNasGetOut_t, totalHi) == 4668);
static_assert(offsetof(piNasGetOut_t, nodeName) == 4676);
static_assert(offsetof(piNasGetOut_t, adminName) == 4741);
static_assert(offsetof(piNasGetOut_t, status1) == 4806);
static_assert(offsetof(piNasGetOut_t, status3) == 4812);
static_assert(sizeof(piNasGetOut_t) == 4816);

// The progress hook piNasGet calls.
struct piNasCallBackIn {
  uint16_t stVersion;
  uint8_t reserved1[6];
  uint32_t bytesDoneHi, bytesDoneLo;
  uint32_t cbType;
  uint8_t reserved2[8];
  uint32_t operation;  // 0 backup, else restore
  char* objName;
  uint32_t byteCountHi, byteCountLo;
  nasObject_t* nasObj;
};
static_assert(offsetof(piNasCallBackIn, bytesDoneHi) == 8);
static_assert(offsetof(piNasCallBackIn, cbType) == 16);
static_assert(offsetof(piNasCallBackIn, operation) == 28);
static_assert(offsetof(piNasCallBackIn, objName) == 32);

struct piNasCallBackOut {
  uint16_t stVersion;  // 1
  uint32_t abort;      // 1: the plug-in ends the operation
};
static_assert(sizeof(piNasCallBackOut) == 8);

// piNasDelete: 2,332 bytes.
struct piNasDeleteIn_t {
  uint16_t stVersion;
  uint32_t handle;
  char fsName[PI_NAS_NAME_LEN];
  char hlName[PI_NAS_NAME_LEN];
  char llName[PI_NAS_LL_LEN];
  uint32_t deleteType;
  uint8_t repository;
  uint32_t objIdHi, objIdLo;
};
static_assert(offsetof(piNasDeleteIn_t, deleteType) == 2316);
static_assert(offsetof(piNasDeleteIn_t, repository) == 2320);
static_assert(sizeof(piNasDeleteIn_t) == 2332);

// The administrator sign-on relay of the web client agent.
struct piNasSignOnAsAdminIn_t {
  uint16_t stVersion;
  char nodeName[PI_NAS_NODE_LEN];
  char ownerName[PI_NAS_NODE_LEN];
  char userName[PI_NAS_NODE_LEN];
  char userPassword[PI_NAS_NODE_LEN];
  char applType[PI_NAS_APPL_LEN];
  char options[PI_NAS_NAME_LEN];
  uint8_t reserved[48];
};
static_assert(sizeof(piNasSignOnAsAdminIn_t) == 1370);

struct piNasSignOnAsAdminOut_t {
  uint16_t stVersion;
  uint32_t handle;
  uint16_t authority;
};

constexpr unsigned PI_NAS_TOKEN_LEN = 64;
struct piNasAuthExIn_t {
  uint16_t stVersion;
  uint32_t handle;
  uint8_t token1[PI_NAS_TOKEN_LEN];
  uint32_t token1Len;
  uint8_t token2[PI_NAS_TOKEN_LEN];
  uint32_t token2Len;
  uint32_t singleToken;
};
static_assert(sizeof(piNasAuthExIn_t) == 148);

struct piNasAuthExOut_t {
  uint16_t stVersion;
  uint8_t token1[PI_NAS_TOKEN_LEN];
  uint32_t token1Len;
  uint8_t token2[PI_NAS_TOKEN_LEN];
  uint32_t token2Len;
};
static_assert(sizeof(piNasAuthExOut_t) == 140);

struct piNasAuthResultOut_t {
  uint16_t stVersion;
  uint16_t result1, result2;
  nfDate date1, date2;
};

struct piNasBeginVerUpdIn_t {
  uint16_t stVersion;
  uint32_t handle;
  uint8_t authState;
  char adminName[PI_NAS_NODE_LEN];
};

struct piNasVerUpdIn_t {
  uint16_t stVersion;
  uint32_t handle;
  uint8_t verifier1[66];
  uint32_t verifier1Len;
  uint8_t verifier2[64];
  uint32_t verifier2Len;
};

// piNasLoadToc.
struct piNasLoadTocIn_t {
  uint16_t stVersion;
  uint32_t handle;
  uint8_t action;
  LinkedList_t* list;
  uint32_t tocSetToken;
  int32_t value;
};

struct piNasLoadTocOut_t {
  uint16_t stVersion;
  uint8_t status;
  uint16_t abortReasonCode;
  uint8_t percentComplete;
  uint16_t statusQryDelay;
  uint32_t tocSetToken;
};

extern "C" {
// Every NAS entry: (input block, output block) to a 16-bit code; piNasGet
// takes the progress hook third.
typedef int16_t (*piNasEntry_t)(void* in, void* out);
typedef void (*piNasCallback_t)(piNasCallBackIn* in, piNasCallBackOut* out);
typedef int16_t (*piNasGetEntry_t)(void* in, void* out, piNasCallback_t cb);
}

// Slots of the NAS function table (picommon's kNasEntries).
enum piNasSlot_t : unsigned {
  PI_NAS_INIT = 0,
  PI_NAS_TERMINATE,
  PI_NAS_BEGIN_QUERY,
  PI_NAS_CLOSE,
  PI_NAS_END_QUERY,
  PI_NAS_GET,
  PI_NAS_GET_QUERY_RESP,
  PI_NAS_OPEN,
  PI_NAS_SEND,
  PI_NAS_SIGNON_AS_ADMIN,
  PI_NAS_SIGNON_AUTH_EX,
  PI_NAS_SO_AUTH_RESULT,
  PI_NAS_BEGIN_VERIFIER_UPDATE,
  PI_NAS_VERIFIER_UPDATE,
  PI_NAS_DELETE,
  PI_NAS_LOAD_TOC,
};
