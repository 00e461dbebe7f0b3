// Restore requests: RestoreSpec_t (one request to the restore engine, built by
// a front end per source operand), its operations and object-type presets, the
// final set-up that turns a request into query filters on a restore object,
// and the two containers that group requests by list type. A request belongs
// to one thread at a time; the lists are per owner and take no lock.
#pragma once

#include <cstdint>

#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"

struct Sess_o;
struct fileSpec_t;
struct Attrib;
struct ServerAttrib;
struct corrSTable_t;
struct Comm_p;
struct LinkedList_t;

// One backup item of a mail-server request (an element of appItemListP).
struct mvxqryRespBackupData {
  char* name;
  void* data;
  int32_t itemFields[4];
};

// The operation of a request; values are shared with the front ends.
enum func_t : int32_t {
  FUNC_RESTORE = 0,          // restore backup versions
  FUNC_RETRIEVE = 1,         // retrieve archive copies
  FUNC_ARCH_DELETE = 2,      // delete archive copies
  FUNC_IMAGE_RESTORE = 3,
  FUNC_BACKUPSET = 4,        // restore from a backup set
  FUNC_SYSTEM_OBJECT = 5,    // prepared as a restore
  FUNC_IMAGE_NOPROC = 6,     // image operation without its own processing
  FUNC_RESTORE_OWNLIST = 7,  // restore kept in its own list
  FUNC_EXPIRE = 8,
  FUNC_NAS_RESTORE = 9,
  FUNC_NAS_RESTORE2 = 10,
  FUNC_GROUP_DELETE = 11,
  FUNC_RETENTION_EVENT = 12,
  FUNC_BACKUP_DELETE = 13,
  FUNC_MAILSERVER = 14,
  FUNC_IMAGE_DELETE = 15,
  FUNC_DATABASE = 16,
  FUNC_LIST_RESTORE = 17,  // group or shadow-copy list restore
};

// The request list a request belongs to.
enum REQUEST_LIST_TYPE : int32_t {
  RL_DEFAULT = 0,
  RL_IMAGE = 1,
  RL_BACKUPSET = 2,
  RL_SYSTEM_OBJECT = 3,
  RL_OWNLIST = 4,
  RL_NAS = 5,
  RL_MAILSERVER = 6,
  RL_DATABASE = 7,
};
constexpr int RL_NUM_TYPES = 8;

// An operation or request-list type the restore engine does not know.
constexpr int RC_UNKNOWN_REQUEST = RC_UNEXPECTED;

// Object types of a request (objType).
constexpr uint32_t RS_OBJ_FILE = 1;
constexpr uint32_t RS_OBJ_DIR_CONTENTS = 2;
constexpr uint32_t RS_OBJ_DIR_TREE = 4;
constexpr uint32_t RS_OBJ_VSS_COMPONENT_LIST = 0x8000000;

// Bytes of the attribute record rmInitSysObjSpec allocates for singleAttrP.
constexpr unsigned RS_SINGLE_ATTR_SIZE = 164;

struct RestoreSpec_t {
  int (*initDefaultSpec)(RestoreSpec_t* spec, Sess_o* sess, fileSpec_t* src, fileSpec_t* dest,
                         func_t func, int bPoolCopy);
  int (*setObjectSetName)(RestoreSpec_t* spec, char* name);
  int (*setRegHiveName)(RestoreSpec_t* spec, char* name);
  int (*setRegSubKeyName)(RestoreSpec_t* spec, char* name);
  int (*setRegSavePath)(RestoreSpec_t* spec, char* name);
  void (*copySpec)(RestoreSpec_t* to, RestoreSpec_t* from);

  fileSpec_t* srcFileSpec;   // server-side name: file space, path, file name or pattern
  fileSpec_t* destFileSpec;  // where to put the objects; null: where they came from
  func_t func;
  uint32_t objType;  // RS_OBJ_*, or a system-object kind
  int32_t procSubDirs;
  int32_t bVolInfo;      // the list build also fetches volume information
  int32_t bWholeTree;    // the operand names a whole file space or tree
  int32_t bPromptDelete;
  int32_t bPick;
  int32_t bInactive;
  int32_t noQryRestore;
  int32_t bLatest;
  int32_t bFilesOnly;
  int32_t bDirsOnly;
  uint8_t cmdByte;   // front end's command state; not read here
  int32_t cmdWord;   // front end's command state; not read here
  int32_t restoreIfNewer;
  int32_t bRestartSpec;  // rebuilt from a restartable restore; already set up
  int32_t bFollowSymLinks;
  int32_t bWildcard;
  int32_t bMatchAll;
  int32_t bFromDate;
  int32_t bToDate;
  int32_t bPitDate;
  nfDate fromDate;
  nfDate toDate;
  nfDate pitDate;
  int32_t objTypeSel;
  uint32_t objId[2];
  int32_t preservePath;    // 0 none, 1 partial, 2 complete, 3 no base
  int32_t numListEntries;  // objects the list build selected; 0: nothing matched
  int32_t bSingleFile;
  int32_t bDirTree;
  uint32_t targetPathLen;  // length of the leading part of the destination that exists
  char* descriptionPattern;
  char* nodeName;
  char* ownerName;
  char* fsName;
  uint8_t objClass;  // 7 for backup-set requests
  char* objectSetName;
  Attrib* singleAttrP;
  void* singleAttr2P;
  ServerAttrib* singleSrvAttrP;
  corrSTable_t* fsTableP;
  void* fsPrepArg;
  Comm_p* jnlConnP;
  // image-restore block
  void* imageInfoP;
  void* imageRecoverListP;
  int32_t bIncremental;
  int32_t bDeleteFiles;
  int32_t imageMode;
  int32_t bImageToFile;
  int32_t bVerifyImage;
  char* regHiveName;
  char* regSubKeyName;
  char* regSavePath;
  int32_t sysObjMsgWord;
  int32_t bSubRequest;  // a consumer's copy of a monitor sub-request
  uint8_t ProcessLAN;
  nfDate restoreObjInfoDate;
  int32_t memPool;  // pool that holds the request and its names
  // application block
  void* appObjectP;
  uint64_t groupLeaderId;
  LinkedList_t* appItemListP;
  char* groupPath;
  char* groupPathFilter;
  int32_t listMode;  // 1: objects come from a group or shadow-copy list
  int32_t bListPick;
  int32_t realLocalFS;
  int32_t reserved1;
  int32_t reserved2;
  LinkedList_t* vssListP;  // owned
  fileSpec_t* sysObjFileSpec;
  int32_t sysObjFlags;
  void* curFileListP;
  LinkedList_t* extraListP;  // owned
  int32_t bVssPending;
  uint8_t retentionEventType;  // 1 event, 2 hold, 3 release
  char* snapshotSourceName;    // heap, owned
  uint8_t localCopyMode;       // 1 local snapshot copy; 2 shadow-copy variant
  int32_t reserved3;
  void* objEnumListP;
  void* snapVolListP;
  int32_t bHasLocalCopy;
  void* heapBufP;  // heap, owned
  // mail-server block
  int32_t mailRecvKind;
  int32_t mailSetting1;
  int32_t mailSetting2;
  int32_t mailSetting3;
  int32_t deleteVersions;  // 0 active, 1 inactive, other all versions
  int32_t* pOwnsPool;      // 1 when the request created memPool
  uint16_t* nameLimitsP;   // [0] not set here, [1] longest low-level, [2] longest high-level name
};

// One element of a front end's list of restore names.
struct RestoreSpecList_t {
  char* name;
  int32_t word;
  fileSpec_t* fileSpec;
  char* name2;
  char* name3;
};

// pool -1: the request gets a pool of its own; else it lives in the given pool.
RestoreSpec_t* new_RestoreSpec(int pool);
// Frees the owned lists and buffers, and the pool when the request owns it.
// The two file specifications are not freed (rmDestroyRestSpec does that).
void delete_RestoreSpec(RestoreSpec_t* spec);

int rmSetSpecByObjType(RestoreSpec_t* spec, unsigned type);
// The marks a front end's source name gives its request: bWildcard for a
// wildcard anywhere in the name, which keeps the objects' paths below a
// destination by preservePath, and bMatchAll besides for every object of a
// directory ("DIR/*"). A name without a wildcard leaves bMatchAll as it is.
void rmSetWildcardMarks(RestoreSpec_t* spec);
// The object type of a request for every object of a directory: the
// directory's contents, or with procSubDirs its whole tree. A no-query
// request that takes the subdirectories names the directory alone, and its
// destination the directory only (the server walks the tree below it). The
// destination names themselves follow preservePath as the front end set it,
// on both roads: partial keeps the source directory's own name, cut at the
// source path's last delimiter. 0, or 102 when a name cannot be set.
int rmShapeAllObjects(RestoreSpec_t* spec);
// Gives the request the flags of system-object kind `kind`, as built (bSetup 0)
// or as set up (1); 1 when the kind is one of the listed ones, else 0 and
// nothing changes.
int rmApplySysObjKind(RestoreSpec_t* spec, unsigned kind, int bSetup);
int rmInitSysObjSpec(RestoreSpec_t* spec, unsigned kind, int bAllocAttr);
// The last step of preparing a request on the restore object rObj: 0 or 102.
int rmInitFinalSpec(void* rObj, RestoreSpec_t* spec);
int rmSetFilespecs(RestoreSpec_t* spec, fileSpec_t* src, fileSpec_t* dest);
void rmDestroyRestSpec(RestoreSpec_t* spec);
// 1 when the destination (or source) path exists; *len is the length of the
// longest leading part of it that exists (0 when none).
int DoesTargetPathExist(fileSpec_t* src, fileSpec_t* dest, unsigned* len);
int restSpecListDestructor(RestoreSpecList_t* elem);

// Fills spec's name limits from the server's and the client's capabilities;
// a retrieve or archive delete never gets the long high-level limit.
int SetNameLimits(Sess_o* sess, RestoreSpec_t* spec);
constexpr uint16_t RS_LL_SHORT = 256;
constexpr uint16_t RS_LL_LONG = 512;
constexpr uint16_t RS_HL_SHORT = 1024;
constexpr uint16_t RS_HL_LONG = 8192;

// The request lists of one consumer; the lists do not own the requests.
class DccRestoreReqList {
 public:
  DccRestoreReqList();
  virtual ~DccRestoreReqList();
  DccRestoreReqList(const DccRestoreReqList&) = delete;
  DccRestoreReqList& operator=(const DccRestoreReqList&) = delete;

  int init();
  void ReleaseResources();
  int GetRequestList(REQUEST_LIST_TYPE type, LinkedList_t** out);
  int addRequestItem(RestoreSpec_t* spec, REQUEST_LIST_TYPE type);
  RestoreSpec_t* getRequestItem(unsigned index, REQUEST_LIST_TYPE type);
  unsigned getNumRequestItems(REQUEST_LIST_TYPE type);
  static REQUEST_LIST_TYPE GetRequestListType(func_t func);

 private:
  // Lists in the order of types 0, 3, 1, 2, 4, 5, 6, 7.
  LinkedList_t* lists_[RL_NUM_TYPES];
  int32_t valid_;  // 1 after construction
};

// The controller's request list object, handed to restore objects; it keeps
// the types 0 to 4.
struct RequestListObj_t {
  int (*addRequestItem)(RequestListObj_t* obj, RestoreSpec_t* spec, REQUEST_LIST_TYPE type);
  RestoreSpec_t* (*getRequestItem)(RequestListObj_t* obj, unsigned index, REQUEST_LIST_TYPE type);
  unsigned (*getNumRequestItems)(RequestListObj_t* obj, REQUEST_LIST_TYPE type);
  LinkedList_t** lists;  // five lists, for the types 0, 3, 1, 2, 4 in that order
};
constexpr int RLO_NUM_TYPES = 5;

RequestListObj_t* new_RequestListObj();
void delete_RequestListObj(RequestListObj_t* obj);
// 131 for a type other than 0 to 4.
int getRequestList(RequestListObj_t* obj, REQUEST_LIST_TYPE type, LinkedList_t** out);
