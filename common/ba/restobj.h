// The restore object: the working state of one restore session (one per
// restore consumer thread, or the controller's own in non-threaded mode),
// passed to every restore operation as an untyped handle, and rCallBackData,
// the status record its operations fill before calling the restore status
// callback. An object is used by one thread; the parent-directory attribute
// list it shares with the other objects of an operation is taken only under
// parentAttrLockP.
#pragma once

#include <cstdint>

struct Sess_o;
struct Attrib;
struct Comm_p;
struct fileSpec_t;
struct MutexDesc;
struct cmExpand_t;
struct keyRingObject;
struct idObject_t;
struct dcListObj_t;
struct fifoObject;
struct RequestListObj_t;
class DFcgLinkedList;
class DccSystemObjectList;
class DccRestoreGlobalData;
class DccRestoreController;

// Processing type of a restore object.
enum rpType_t : int32_t {
  RP_BACKUP = 0,   // backup versions
  RP_ARCHIVE = 1,  // archive copies
};

// Version states (activeState) and object types (objType) the queries ask for.
constexpr uint8_t RM_STATE_ACTIVE = 1;
constexpr uint8_t RM_STATE_INACTIVE = 2;
constexpr uint8_t RM_ANY = 0xFF;
constexpr uint8_t RM_OBJ_FILE = 1;
constexpr uint8_t RM_OBJ_DIR = 2;
constexpr uint8_t RM_OBJ_SELECTED = 11;
constexpr uint8_t RM_OBJ_SELECTED_PREP = 12;

// Data buffer sizes: ordinary, and for sessions with large buffers.
constexpr unsigned RM_DATABUF_SIZE = 32768;
constexpr unsigned RM_DATABUF_LARGE = 1048564;

// Media-wait answers kept in waitMsgMode.
constexpr int RM_WAIT_PROMPT = 908;
constexpr int RM_WAIT_QUIET = 909;

// Reboot messages: a later message replaces only none or the weakest one.
constexpr int RM_REBOOT_MSG_WEAK = 956;

constexpr unsigned RM_DEVCLASS_LEN = 31;
constexpr unsigned RM_VOLNAME_LEN = 256;

// The status record. Fields an operation does not need for a type stay as
// they were.
struct rCallBackData {
  uint32_t fsID;
  char* srcFs;  // the name as stored on the server
  char* srcHl;
  char* srcLl;
  char* fs;  // the destination name
  char* hl;
  char* ll;
  Attrib* attrP;
  uint64_t filesProcessed;  // type 18
  int32_t replaceFile;      // the operation's REPLACE value, read by the exists report
  int32_t existsFlag;       // 1: exists and denied reports show the object's own dates
  int32_t bOfferVolumeSkip;
  int32_t bPromptMark;
  char* devClassName;  // media wait (type 8)
  char* volName;
  char* encrKey;  // key report (type 84); must be set for that type
  Sess_o* cbSessP;
  int32_t bActive;  // only the active version's restored report notifies the journal
  Comm_p* jnlConnP;  // cleared once used
  int32_t driveLetter;
  char* reopenName;  // reopen types 20 to 24
  int32_t bHasDest;
  int32_t bInUse;            // cleared for each object
  int32_t bReplaceAtReboot;  // cleared for each object
  fileSpec_t* destSpecP;
  int32_t bsVolType;  // backup-set volume answer: 1 gives volume type 2
  char bsVolumeName[1280];
  int32_t bsVolOrder;
  int32_t bsVolNumber;
  char tempName[257];   // emptied for each object
  char savedName[259];  // emptied for each object and after a restored report
  char* msgText;
  int32_t msgExtra;
  // remote-operation block (type 47), read by its status handler
  struct {
    int32_t word1;
    uint8_t* data32;  // 32 bytes
    uint8_t byte1;
    uint8_t byte2;
    int32_t word2;
    uint16_t value16;
    uint8_t byte3;
    uint64_t value64;
    char* name1;
    char* name2;
    uint8_t tail[3];
    uint8_t wakeupFlag;  // wake-up types 10, 48
  } remoteOp;
  int32_t auditLogging;  // above 0: restored and exists reports also go to the audit log
  uint64_t lanFreeStats[4];  // type 87
  uint64_t srvFreeBytes;     // type 89
};

// The restore status callback: type (low 16 bits count), record, user data,
// an int value, a byte count, a double and a further int; answers 140 to go on.
typedef int (*rmCallback_t)(int type, rCallBackData* rec, void* userData, int rc, uint64_t bytes,
                            double elapsed, int extra);

struct RestorePrivObject_t {
  Sess_o* sessP;
  rpType_t rpType;
  uint8_t activeState;  // RM_STATE_* or RM_ANY
  uint8_t objType;      // RM_OBJ_* or RM_ANY
  void* listP;          // restore list: array of entry pointers
  void* nameTableP;     // hash table over the entries' names
  rCallBackData* cbDataP;
  void* cbUserDataP;  // the status callback's user data
  void* linkGroupsP;  // hard-link groups; nodes live in memPool
  int32_t bBusy;
  uint32_t listCount;
  uint32_t listCapacity;
  uint32_t linkCount;
  int32_t memPool;  // pool of the list and its names; -1 when none
  cmExpand_t* expandP;
  char* dataBufP;
  uint32_t dataBufSize;
  void* dirTreeP;
  int32_t reserved1;
  int32_t reserved2;
  int32_t waitMsgMode;  // RM_WAIT_PROMPT or RM_WAIT_QUIET
  char deviceClass[RM_DEVCLASS_LEN];
  char volumeName[RM_VOLNAME_LEN];
  RequestListObj_t* reqListObjP;
  keyRingObject* keyRingP;
  DccSystemObjectList* sysObjListP;
  idObject_t* idObjP;
  dcListObj_t* dcListP;
  char* dcSubPath;
  fifoObject* restMonQueueP;
  DccRestoreGlobalData* restGlobalDataP;
  DccRestoreController* rCP;
  DFcgLinkedList* parentAttrListP;  // shared by every object of the operation
  MutexDesc* parentAttrLockP;       // guards parentAttrListP
  rmCallback_t callback;
  int32_t reserved3;
  int32_t reserved4;
  int32_t rebootMsg;     // 0 none
  uint32_t restartMsg;   // bits
  int32_t commonMsg;
};

// Null when any part cannot be allocated.
void* new_RestoreObj(Sess_o* sess, rpType_t type, rmCallback_t callback, void* userData);
void delete_RestoreObj(void* rObj);
// Releases the names of the current list; the object stays usable.
void rmDestroyMemPool(void* rObj);

void rmSetrpType(void* rObj, rpType_t type);
void rmSetSession(void* rObj, Sess_o* sess);
void rmSetCallback(void* rObj, rmCallback_t callback, void* userData);
void rmSetKeyRingObj(void* rObj, keyRingObject* keyRing);
void rmSetReqListObj(void* rObj, RequestListObj_t* reqList);
void rmSetSystemObj(void* rObj, DccSystemObjectList* sysObjList);
void rmSetParentAttr(void* rObj, DFcgLinkedList* list, MutexDesc* lock);
void rmSetDcListObj(void* rObj, dcListObj_t* dcList);
void rmSetDcSubPath(void* rObj, char* subPath);
void rmSetIdObj(void* rObj, idObject_t* idObj);
void rmSetMonQueue(void* rObj, fifoObject* monQueue);
void rmSetRestGlobalData(void* rObj, DccRestoreGlobalData* globalData);
void rmSetRestCont(void* rObj, DccRestoreController* controller);
void rmSetActiveState(void* rObj, unsigned char state);
void rmSetObjectType(void* rObj, unsigned char type);

void rmSetRebootMsg(void* rObj, int msg);
int rmGetRebootMsg(void* rObj);
void rmSetRestartMsg(void* rObj, unsigned bits);
unsigned rmGetReStartMsg(void* rObj);
int rmGetCommonMsg(void* rObj);
unsigned rmGetListSize(void* rObj);

// Adds an entry to the shared parent-directory attribute list under its lock;
// 102 when memory is short, 0 else.
int rmAddParentAttr(void* rObj, void* entry);

// Over the in-process virtual server: adds the server's LAN-free counters to
// rec->lanFreeStats. On any other session changes nothing and returns 0.
int rmGetLfStatsFromVS(Sess_o* sess, rCallBackData* rec);
