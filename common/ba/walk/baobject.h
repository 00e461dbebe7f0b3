// The backup object of one producer thread and the backup specification of
// one request: their defaults, the backup types with the driver each one
// runs, and the keep-alive of the session during long walks. Called by the
// backup controller, the request dispatch, the drivers and the walks on the
// producer thread that owns the object; no lock (the session's own lock is
// taken only by FilesProcessedCheck, and only when free).
#pragma once

#include <cstdint>

#include "common/signon/sesscntl.h"
#include "common/ut/nfdate.h"

struct Sess_o;
struct Comm_p;
struct TxnBlock;
struct Attrib;
struct fileSpec_t;
struct baCache;
struct corrSTable_t;
struct corrCTable_t;
struct groupTable_t;
struct fsStatsObject;
struct LinkedList_t;
struct DccBackupController;
struct txnProducerObject_t;

typedef int (*baStatusCallback_t)(int code, TxnBlock* item, void* data);
typedef uint32_t dsBackType_t;

// Backup types; the values travel between the front ends and the dispatch.
constexpr dsBackType_t BACKTYPE_INCREMENTAL = 0;
constexpr dsBackType_t BACKTYPE_INCR_BY_DATE = 1;
constexpr dsBackType_t BACKTYPE_SELECTIVE = 2;
constexpr dsBackType_t BACKTYPE_IMAGE = 3;
constexpr dsBackType_t BACKTYPE_ARCHIVE = 4;
constexpr dsBackType_t BACKTYPE_SYSOBJ_FULL = 7;
constexpr dsBackType_t BACKTYPE_INCR_BY_IMAGE_DATE = 10;
constexpr dsBackType_t BACKTYPE_SYSOBJ_ENUM = 18;
constexpr dsBackType_t BACKTYPE_NAS_DIFF = 23;
constexpr dsBackType_t BACKTYPE_NAS_FULL = 24;
constexpr dsBackType_t BACKTYPE_MONITOR = 26;
constexpr dsBackType_t BACKTYPE_IMAGE2 = 28;
constexpr dsBackType_t BACKTYPE_APP_FULL = 29;
constexpr dsBackType_t BACKTYPE_APP_CHANGED = 30;
constexpr dsBackType_t BACKTYPE_GROUP_FULL = 31;
constexpr dsBackType_t BACKTYPE_GROUP_DIFF = 32;
constexpr dsBackType_t BACKTYPE_GROUP_MARK = 33;
constexpr dsBackType_t BACKTYPE_MAIL = 34;
constexpr dsBackType_t BACKTYPE_DATABASE = 35;
constexpr dsBackType_t BACKTYPE_OBJ_ENUM = 36;

// Object types of a request (objectType).
constexpr uint32_t BAOBJ_FILE = 1;
constexpr uint32_t BAOBJ_DIR = 2;
constexpr uint32_t BAOBJ_FILESPACE = 4;
constexpr uint32_t BAOBJ_RENAMED_DIR = 0x100000;
// Every system-object bit.
constexpr uint32_t BAOBJ_SYSOBJ_MASK = 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x800 | 0x1000 |
                                       0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 |
                                       0x200000;

// The drivers the dispatch runs. Each is a seam until its driver lands.
enum baDriver_t : int {
  BA_DRV_NONE = 0,  // nothing runs; the dispatch's result is 0
  BA_DRV_INCREMENTAL,
  BA_DRV_JOURNALED,
  BA_DRV_FILELIST_INCREMENTAL,
  BA_DRV_PART_INCREMENTAL,  // with lastBackupDate
  BA_DRV_SELECTIVE,
  BA_DRV_FILELIST_SELECTIVE,
  BA_DRV_IMG_SELECTIVE,
  BA_DRV_FULL,
  BA_DRV_INCR_BY_IMAGE_DATE,
  BA_DRV_PSOBJ_ENUM,
  BA_DRV_NAS_SELECTIVE,
  BA_DRV_PROC_MONITOR,
  BA_DRV_MVX_SEND,
  BA_DRV_QD9_SEND,
  BA_DRV_OBJ_ENUM,
};

struct backupSpec {
  fileSpec_t* fileSpec;  // the caller's; drivers swap in copies and put it back
  dsBackType_t backType;
  uint32_t objectType;   // one BAOBJ_* bit
  int isFullyWildcarded;
  int isWildcarded;
  int isSubdirsIncluded;
  int processRoot;
  int isFileList;        // the file specification is a file list
  int archSymLinkAsFile; // archive symbolic links as files (set for type 4)
  int dirsOnly;
  int filesOnly;
  int journalDirSpec;
  int journaled;         // default 1
  int fsIntegral;        // default 1
  int fsIntegrityRc;
  int journalState;      // default 2 (inactive)
  int lastJournalSpec;
  int sparseTree;        // default 1
  char* description;
  int processed;
  int isEntireFilespace;
  int skipBases;
  uint8_t inventoryMode;  // 1 whole file space up front, 2 per directory (default)
  corrSTable_t* corrSTable;
  corrCTable_t* corrCTable;
  void* corrCEntry;
  groupTable_t* groupTable;
  groupTable_t* groupTable2;
  int groupType;
  unsigned char groupOp[4];
  int txnMode;
  int hasGroupLeader;
  fileSpec_t* groupLeader;
  Attrib* groupLeaderAttrib;
  char sysObjText1[64];  // emptied by baInitSysObjSpec for 0x20 and 0x20000
  char sysObjText2[64];
  nfDate lastBackupDate;
  int txnParam1;
  uint8_t imageMode;  // default 2
  int imageParam;
  uint8_t compression;
  int compressAlways;
  uint8_t txnFilesOnly;
  void* pluginObject;
  DccBackupController* controller;
  char funcText[33];
  uint8_t funcFlag;
  uint32_t funcParams[4];
  uint32_t groupFsId;
  char* groupName;
  char* virtualFsName;
  uint32_t funcParamsB[2];
  int groupBackup;
  fileSpec_t* groupSpec;
  int vss;
  uint8_t funcFlag2;  // default 0xFF
  int resetArchiveAttribute;
  int traverse;
  uint8_t filter;
  uint8_t consoleOutput;
  char* previewFileName;
  uint32_t funcParamsC[5];
  char* auditFile;
  uint32_t auditFlags;
  void* snapVolumes;
  uint8_t snapshotProvider;
  int snapshotFatal;
  char* postSnapshotCmd;
  int postSnapshotStatus;
  uint8_t localBackup;
  int remote;
  char remoteNodeName[65];
  char remoteNodeHlAddress[65];
  char remoteNodeLlAddress[33];
  int remoteFinished;
  int remoteAbortCode;
  char localMC[31];
  char kvrMC[31];
  char funcText2[33];
  int sendStartDate;
  int funcParam3;
  baCache* diskCache;  // owned while set
  int diskCacheMethod;
  int diskCacheState;
  char diskCacheLocation[1280];
  fsStatsObject* fsStats;  // owned while set
  uint16_t* nameLimits;    // [1] longest file name, [2] longest path
  LinkedList_t* hardLinks;
  LinkedList_t* objEnumList;  // objEnum_t entries of an enumeration request; not owned
  // The backup controller's words: the front ends and the walk set them, its
  // producers test them. The copy on the controller's spec queue owns
  // fileSpec, list and buffers; the producer frees them when it is done.
  int32_t priority;      // 0: taken only after a spec that has it set
  int32_t journalQuery;  // types 0 and 1: ask the journal daemon for the whole file space
  void* vssObj;          // shadow-copy object; a failed request posts the controller's gate
  LinkedList_t* list;    // owned
  void* buffers[4];      // owned
  // Archive: each archived file (or link) is deleted locally once its commit
  // is confirmed and it is still what was archived (DELETEFILES).
  int deleteFiles;
  // Archive: asked with V2ARCHIVE, which archives files only and none of
  // the directories above them.
  int v2Archive;
  // A backup group (common/ba/objects/bagroup.h): the class and copy group
  // the group's names are bound to, and what opening the group stored: the
  // leader's id and the in-group mark (1 once open).
  uint32_t groupMgmtClass;
  uint32_t groupCopyGroup;
  uint64_t groupId;
  int inGroup;
};

struct backupPrivObject_t {
  Sess_o* sess;  // not owned
  baStatusCallback_t callback;
  void* callbackData;
  txnProducerObject_t* producer;  // owned
  uint16_t filesProcessed;        // FilesProcessedCheck's counter
  char* dirTree;                  // treeHandle of the file space being processed
  char* pattern;                  // owned
  Comm_p* jnlComm;
  Comm_p* jnlComm2;
  int remoteOpen;
  void* c2c;
  uint16_t c2cHandle;
};

// What the transaction producer offers the backup object: by default the real
// producer, made through the pipeline's installed calls (bapipecalls.h), with
// the server's group limit and the options' byte limit; none is made before
// those calls are installed. Tests put stand-ins in its place. Hooks without
// newProducer make an object without a producer.
struct baProducerHooks {
  txnProducerObject_t* (*newProducer)(Sess_o* sess, baStatusCallback_t cb, void* data);
  void (*deleteProducer)(txnProducerObject_t* producer);
  // The producer's reopen feedback, handed its producer as data.
  sessReopenFeedback_t reopenFeedback;
};
// Null restores the real ones. The table must outlive every backup object.
void baSetProducerHooks(const baProducerHooks* hooks);
const baProducerHooks* baGetProducerHooks();

backupPrivObject_t* baNewBackupObj(Sess_o* sess, baStatusCallback_t cb, void* data,
                                   Comm_p* jnlComm, Comm_p* jnlComm2);
void baDeleteBackupObj(backupPrivObject_t* bo);
void baResetBAObj(backupPrivObject_t* bo, void* data);
void baDeleteDirTree(backupPrivObject_t* bo);
Sess_o* baGetSessP(backupPrivObject_t* bo);
baStatusCallback_t baGetCallback(backupPrivObject_t* bo);
void* baGetCallbackDataP(backupPrivObject_t* bo);
void baSetCallback(backupPrivObject_t* bo, baStatusCallback_t cb, void* data, int forward);

// Keeps the session alive during long walks: every 501st call pings the
// server (when the session is free), reopening a broken session. 0 when no
// ping was due, else the ping's or the reopen's last result.
constexpr uint16_t BA_FILES_PER_PING = 500;
int FilesProcessedCheck(backupPrivObject_t* bo);

// Every field zero, then fs, type and the defaults. For an incremental the
// disk-cache method and location come from the options.
backupSpec baInitDefaultSpec(fileSpec_t* fs, dsBackType_t type);
// 0; RC_INVALID_PARM for a null spec; RC_TYPE_NOT_SUPPORTED_HERE for another object type
// (spec unchanged); RC_NO_MEMORY.
int baInitSysObjSpec(backupSpec* spec, uint32_t objectType);

// The driver the dispatch runs for the specification (BA_DRV_NONE for a type
// that runs nothing).
baDriver_t baDriverFor(const backupSpec* spec);
