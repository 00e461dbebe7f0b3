// The restore object: the working state of one restore session (one per
// restore consumer thread, or the controller's own in non-threaded mode),
// passed to every restore operation as an untyped handle; its operations fill
// the status record (rcbdata.h) before calling the restore status
// callback. An object is used by one thread; the parent-directory attribute
// list it shares with the other objects of an operation is taken only under
// parentAttrLockP.
#pragma once

#include <cstdint>

#include "common/ba/status/rcbdata.h"

class NqrWriter;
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
struct RestDirList;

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

// Types of the restore status callback (only the low 16 bits count).
enum rmCallbackType_t : int {
  RCB_START = 1,
  RCB_RESTORING = 2,
  RCB_RESTORED = 3,
  RCB_FAILED = 4,
  RCB_FILE_EXISTS = 5,
  RCB_DISK_FULL = 6,
  RCB_ACCESS_DENIED = 7,
  RCB_MEDIA_WAIT = 8,
  RCB_FINISHED = 9,
  RCB_WAKEUP = 10,
  RCB_DATA_UNAVAILABLE = 11,
  RCB_FILE_READONLY = 12,
  RCB_DIR_RESTORED = 13,
  RCB_SIZE_EXCEEDED = 14,
  RCB_WAIT_MSG = 15,
  RCB_WAIT_FOR_FILES = 16,
  RCB_RESTART_NOT_POSSIBLE = 17,
  RCB_FILES_PROCESSED = 18,
  RCB_NULL_SYMLINK = 19,
  RCB_REOPEN_FIRST = 20,
  RCB_REOPEN_LAST = 24,
  RCB_RESTART_26 = 26,
  RCB_RESTART_27 = 27,
  RCB_RESTART_28 = 28,
  RCB_BACKUPSET_GET_VOLUME = 30,
  RCB_ARCHIVE_DELETE = 35,
  RCB_DATA_SKIPPED = 36,
  RCB_DEST_LARGER = 37,
  RCB_FBF_WARNING = 39,
  RCB_REBOOT_WARNING = 40,
  RCB_MISSING_COMPONENT = 41,
  RCB_OBJ_FAILED = 44,
  RCB_BACKUP_EXPIRE = 45,
  RCB_ARCHIVE_DELETE_CONFIRM = 46,
  RCB_REMOTE_OPERATION = 47,
  RCB_WAKEUP_2 = 48,
  RCB_DELETE_GROUP = 49,
  RCB_RETENTION_EVENT = 50,
  RCB_ENC_WRONG_KEY = 83,
  RCB_KEY = 84,
  RCB_ENC_NOT_AUTHORIZED = 85,
  RCB_ENC_SKIP_CHECKSUM = 86,
  RCB_LANFREE_STATS = 87,
  RCB_STATUS_MESSAGE = 88,
  RCB_SRVFREE_STATS = 89,
  RCB_BACKUP_DELETE_CONFIRM = 90,
  RCB_BACKUP_DELETE = 91,
  RCB_BACKUP_DELETE_CONFIRM_2 = 92,
  RCB_BACKUP_DELETE_2 = 93,
  RCB_YES_NO = 94,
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
  void* placeTableP;    // hash table over the entries' places; lives in memPool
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
  // The directories the running classic list restored, whose recorded
  // attributes go on once the list is written (restdirs.h); null outside
  // rpDoIt, where a directory gets them at once.
  RestDirList* restDirsP;
  // The writer threads the running classic list's batches hand their small
  // new files to (nqrwriter.h), kept from one batch to the next; null
  // outside rpDoIt, where a batch starts threads of its own.
  NqrWriter* batchWriterP;
  // The unpacked attributes of the list entry the status record names
  // (restlist.h rlRecordAttrib); made on first use, freed with the object.
  Attrib* recAttribP;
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
