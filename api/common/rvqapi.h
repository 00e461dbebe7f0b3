/* The programming interface of the backup-archive client: the exported calls
 * of libRvqApi (and libRvqApi64) and the blocks they exchange. C99; every
 * call has a plain C name. The calls whose names begin "kvr" are the newer
 * family, those beginning "rvq" the classic one, which converts its blocks
 * and calls its newer twin. Every block but the object names begins with a
 * 16-bit stVersion: a call reads and fills only the fields of the caller's
 * version. Every call returns a signed 16-bit code, 0 for success.
 *
 * Integer widths are fixed; pointers are 4 bytes in the 32-bit library and 8
 * in the 64-bit one, fields keep their natural alignment, so the offsets
 * after the first pointer differ between the two. The assertions at the end
 * pin both layouts. */
#ifndef RVQAPI_H
#define RVQAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t kvrRC;

/* The library's level. */
#define KVR_API_VERSION 5
#define KVR_API_RELEASE 5
#define KVR_API_LEVEL 4
#define KVR_API_SUBLEVEL 0

#define KVR_MAX_FSNAME 1024
#define KVR_MAX_HLNAME 1024
#define KVR_MAX_LLNAME 256
#define KVR_MAX_PATH 1280
#define KVR_MAX_NAME 64

/* Level of the interface the caller was built for. Version 2 adds the
 * 32-bit word at 12. */
typedef struct {
  uint16_t stVersion;
  uint16_t version;
  uint16_t release;
  uint16_t level;
  uint16_t subLevel;
  uint32_t reserved;
} kvrApiVersionEx;
#define kvrApiVersionExVersion 2

typedef struct {
  uint16_t version;
  uint16_t release;
  uint16_t level;
} rvqApiVersion;

/* Date and time: the year in host order. */
typedef struct {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
} rvqDate;

/* Object name of the newer family (no version). The calls that check a
 * name write the handle's directory delimiter into dirDelimiter first. */
typedef struct {
  char fs[KVR_MAX_FSNAME + 1];
  char hl[KVR_MAX_HLNAME + 1];
  char ll[KVR_MAX_LLNAME + 1];
  uint8_t objType;
  char dirDelimiter;
} kvrObjName;

/* Object name of the classic family: the same without the delimiter. */
typedef struct {
  char fs[KVR_MAX_FSNAME + 1];
  char hl[KVR_MAX_HLNAME + 1];
  char ll[KVR_MAX_LLNAME + 1];
  uint8_t objType;
} S_rvqObjName;

/* The caller's data buffer of the send, get and query calls. */
typedef struct {
  uint16_t stVersion; /* 1 or 2 */
  uint32_t bufferLen;
  uint32_t numBytes;
  char* bufferPtr;
  uint32_t numBytesCompressed; /* version 2 */
} DataBlk;
#define DataBlkVersion 2

/* Library set-up. */
typedef struct {
  uint16_t stVersion; /* 4 is current */
  char rvqiDir[KVR_MAX_PATH];
  char rvqiConfig[KVR_MAX_PATH];
  char rvqiLog[KVR_MAX_PATH];
  char** argv;
  char logName[256];          /* version 2 */
  uint32_t caseSensitive;     /* version 3 */
  uint32_t acceptPriorSetUp;  /* version 4 */
} kvrEnvSetUp;
#define kvrEnvSetUpVersion 4
typedef kvrEnvSetUp rvqEnvSetUp;

/* Session start. */
typedef struct {
  uint16_t stVersion; /* 1 to 4 */
  kvrApiVersionEx* apiVersion;
  char* nodeName;
  char* ownerName;
  char* nodePassword;
  char* userName;
  char* userPassword;
  char* applType;
  char* configFile;
  char* options;
  char delimiter;
  uint32_t useUnicode;
  uint32_t crossPlatform;
  uint32_t runAsService;       /* version 3 */
  uint32_t bEncryptKeyEnabled; /* version 4 */
  char* encryptKey;
  uint32_t useKvrBuffers;
  uint8_t numKvrBuffers;
} kvrInitExIn_t;
#define kvrInitExInVersion 4

typedef struct {
  uint16_t stVersion;
  uint16_t useridAuths;
  uint16_t infoRC; /* version 2 */
  char serverName[KVR_MAX_NAME + 1];
  uint16_t serverVer;
  uint16_t serverRel;
  uint16_t serverLev;
  uint16_t serverSubLev;
} kvrInitExOut_t;
#define kvrInitExOutVersion 2

/* The classic start blocks: the same layout; the word at 44 (32-bit) is not
 * read. */
typedef struct {
  uint16_t stVersion;
  rvqApiVersion* apiVersion;
  char* nodeName;
  char* ownerName;
  char* nodePassword;
  char* userName;
  char* userPassword;
  char* applType;
  char* configFile;
  char* options;
  char delimiter;
  uint32_t unused;
  uint32_t crossPlatform;
  uint32_t runAsService;
  uint32_t bEncryptKeyEnabled;
  char* encryptKey;
  uint32_t useKvrBuffers;
  uint8_t numKvrBuffers;
} rvqInitExIn_t;
typedef kvrInitExOut_t rvqInitExOut_t;

/* Options in use. */
typedef struct {
  uint16_t stVersion; /* 1 */
  char rvqiDir[KVR_MAX_PATH];
  char rvqiConfig[KVR_MAX_PATH];
  char serverName[KVR_MAX_NAME + 2];
  uint16_t commMethod;
  char serverAddress[1024];
  char nodeName[KVR_MAX_NAME + 2];
  uint32_t compression;
  uint32_t compressAlways;
  uint32_t passwordAccess; /* 1: GENERATE */
} kvrOptStruct;
#define kvrOptStructVersion 1

typedef struct {
  char rvqiDir[KVR_MAX_PATH];
  char rvqiConfig[KVR_MAX_PATH];
  char serverName[KVR_MAX_NAME + 2];
  uint16_t commMethod;
  char serverAddress[1024];
  char nodeName[KVR_MAX_NAME + 2];
  uint32_t compression;
  uint32_t compressAlways;
  uint32_t passwordAccess;
} rvqOptStruct;

/* Return-code messages. */
typedef struct {
  uint16_t stVersion;
  uint32_t handle;
  int16_t rc;
  uint8_t english; /* 1: English text, 0: the message language */
} rvqRCMsgExIn_t;

typedef struct {
  uint16_t stVersion;
  char* msg; /* the caller's buffer */
} rvqRCMsgExOut_t;

/* Event logging. */
typedef enum { logServer = 0, logLocal = 1, logBoth = 2 } rvqLogType;

typedef struct {
  uint16_t stVersion; /* 1 or 2 */
  uint32_t severity;  /* 0 to 5 */
  char appMsgID[8];
  uint32_t logType;
  char* message; /* at most 1014 characters */
  char appName[16];    /* version 2 */
  char osPlatform[16]; /* version 2 */
  char appVersion[16]; /* version 2 */
} kvrLogExIn_t;
#define kvrLogExInVersion 2
typedef kvrLogExIn_t rvqLogEventExIn_t;

typedef struct {
  uint16_t stVersion;
} kvrLogExOut_t;

typedef struct {
  char* message;
  uint32_t logType;
} rvqLogEventIn_t;

/* Trace. */
typedef struct {
  uint16_t stVersion;
  uint32_t handle; /* 0: no session */
  char* text;
  uint8_t traceOn;
} kvrTraceExIn_t;

typedef struct {
  uint16_t stVersion;
  uint8_t operation; /* 1 start, 2 stop, 3 change the trace flags */
  char* traceFile;
  char* traceFlags;
} rvqTraceOpsIn_t;
typedef rvqTraceOpsIn_t kvrTraceOpsIn_t;

/* Session information (version 3). */
typedef struct {
  uint16_t stVersion;
  char serverHost[66];
  uint16_t serverPort;
  rvqDate serverDateTime;
  char serverType[34];
  uint16_t serverVer;
  uint16_t serverRel;
  uint16_t serverLev;
  uint16_t serverSubLev;
  char applType[17];
  char fsDelimiter;
  char hlDelimiter;
  uint8_t compression;
  uint8_t archDel;
  uint8_t backDel;
  uint32_t txnByteLimit;
  uint16_t txnGroupLimit;
  char nodeName[KVR_MAX_NAME + 1];
  char ownerName[KVR_MAX_NAME + 1];
  char configFile[KVR_MAX_PATH];
  uint8_t zeroFlag;
  char policyDomain[31];
  char policySet[32];
  rvqDate policyActivated;
  char defaultMC[32];
  uint16_t backupGraceRetention;
  uint16_t archiveGraceRetention;
  char serverName[KVR_MAX_NAME + 1]; /* version 2 */
  uint32_t retentionProtection;      /* version 3 */
} kvrSessInfo;
#define kvrSessInfoVersion 3
typedef kvrSessInfo rvqApiSessInfo;


#ifndef DS_STRUCT64_DEFINED
#define DS_STRUCT64_DEFINED
/* A 64-bit number as two 32-bit words, the high word first. The interface
   library's header and the plug-in blocks both define it, in these words. */
typedef struct dsStruct64_t {
  uint32_t hi;
  uint32_t lo;
} dsStruct64_t;
#endif

typedef uint32_t rvqBool_t;

/* Kinds of send: backups become backup versions, archives archive copies.
 * A 32-bit word, so that any value a caller passes is one the library can
 * examine (and refuse). */
typedef uint32_t kvrSendType;
enum {
  stBackup = 0,
  stArchive = 1,
  stBackupMountWait = 2,
  stArchiveMountWait = 3
};

/* Object types the send calls take. */
#define KVR_OBJ_FILE 1
#define KVR_OBJ_DIRECTORY 2
#define KVR_OBJ_IMAGE 6
#define KVR_OBJ_IMAGE_BASE 13
#define KVR_OBJ_IMAGE_DELTA 14

/* An object's attributes (versions 2 and 3). */
typedef struct {
  uint16_t stVersion;
  char owner[KVR_MAX_NAME + 1];
  dsStruct64_t sizeEstimate; /* 0: the object has no data */
  uint32_t objCompressed;    /* 1: the caller's data is compressed already */
  uint16_t objInfoLen;       /* at most 255 */
  char* objInfo;
  char* mcnameP;             /* a class that overrides the bound one */
  uint32_t compressOw;       /* version 3: 1 compress, 2 do not */
  uint32_t compressAlwaysOw; /* version 3: 1 go on when data grows, 2 stop */
} kvrObjAttr;
#define kvrObjAttrVersion 3

/* The send block of the archive types. */
typedef struct {
  uint16_t stVersion; /* 1 */
  char* descr;        /* at most 255 characters; null: none */
} kvrArchiveData;
#define kvrArchiveDataVersion 1

/* The class an object was bound to. */
typedef struct {
  uint16_t stVersion; /* 1 */
  char mcName[31];
  rvqBool_t backupGroupExists;
  rvqBool_t archiveGroupExists;
  char backupDestination[31];
  char archiveDestination[31];
} kvrBindMCOut_t;
#define kvrBindMCOutVersion 1

/* The end of a transaction. */
#define KVR_VOTE_COMMIT 1
#define KVR_VOTE_ABORT 2
typedef struct {
  uint16_t stVersion; /* 1 */
  uint32_t rvqHandle;
  uint8_t vote;
} kvrEndTxnExIn_t;

typedef struct {
  uint16_t stVersion;
  uint16_t reason; /* 0 when committed */
  dsStruct64_t groupLeaderObjId;
  uint8_t deferredVote;
  uint16_t deferredReason;
} kvrEndTxnExOut_t;

/* The end of an object. */
typedef struct {
  uint16_t stVersion; /* 1 */
  uint32_t rvqHandle;
} kvrEndSendObjExIn_t;

typedef struct {
  uint16_t stVersion; /* 1 or 2 */
  dsStruct64_t totalBytesSent;
  uint32_t objCompressed;
  dsStruct64_t totalCompressSize;
  dsStruct64_t totalLFBytesSent;
  uint8_t encryptionType; /* version 2 */
} kvrEndSendObjExOut_t;
#define kvrEndSendObjExOutVersion 2

/* The classic attributes: the newer block's layout up to mcnameP. */
typedef struct {
  uint16_t stVersion;
  char owner[KVR_MAX_NAME + 1];
  dsStruct64_t sizeEstimate;
  uint32_t objCompressed;
  uint16_t objInfoLen;
  char* objInfo;
  char* mcnameP;
} rvqObjAttr;
typedef kvrArchiveData rvqArchiveData;
typedef kvrEndTxnExIn_t rvqEndTxnExIn_t;
typedef kvrEndTxnExOut_t rvqEndTxnExOut_t;
typedef kvrEndSendObjExIn_t rvqEndSendObjExIn_t;
typedef kvrEndSendObjExOut_t rvqEndSendObjExOut_t;

/* What a deletion names: an object id (dtArchive, dtBackupID), or a backup
 * object's name and copy group (dtBackup). */
#define dtArchive 0
#define dtBackup 1
#define dtBackupID 2
typedef union {
  struct {
    uint16_t stVersion; /* 1 */
    dsStruct64_t objId;
  } id;
  struct {
    uint16_t stVersion; /* 1 */
    kvrObjName* objNameP;
    uint32_t copyGroup; /* nonzero */
  } name;
} kvrDelObjInfo;

/* The classic form: an S_rvqObjName in place of the kvrObjName. */
typedef union {
  struct {
    uint16_t stVersion;
    dsStruct64_t objId;
  } id;
  struct {
    uint16_t stVersion;
    S_rvqObjName* objNameP;
    uint32_t copyGroup;
  } name;
} rvqDelObjInfo;

/* Lent send buffers: the caller writes an object's data straight into a
 * verb buffer of the session and has it sent. */
#define KVR_LENT_BUFFER_LEN 1048564
typedef struct {
  uint16_t stVersion;
  uint32_t rvqHandle;
} kvrRequestBufferIn_t;

typedef struct {
  uint16_t stVersion;
  uint8_t bufferHandle;
  char* dataPtr;
  uint32_t bufferLen;
} kvrRequestBufferOut_t;

typedef struct {
  uint16_t stVersion;
  uint32_t rvqHandle;
  uint8_t bufferHandle;
  char* dataPtr;
  uint32_t numBytes;
} kvrSendBufferDataIn_t;

typedef struct {
  uint16_t stVersion;
} kvrSendBufferDataOut_t;

typedef struct {
  uint16_t stVersion;
  uint32_t rvqHandle;
  uint8_t bufferHandle;
  char* dataPtr;
} kvrReleaseBufferIn_t;

typedef struct {
  uint16_t stVersion;
} kvrReleaseBufferOut_t;

/* A list of object ids. */
typedef struct {
  uint16_t stVersion;
  uint32_t numObjId;
  dsStruct64_t* objId;
  void* partialObjData; /* not read by the group calls */
} rvqGetList;

/* Object groups: a leader and its members. */
#define KVR_GROUP_OPEN 2
#define KVR_GROUP_CLOSE 3
#define KVR_GROUP_ADD 4
#define KVR_GROUP_ASSIGNTO 5
#define KVR_GROUP_REMOVE 6
typedef struct {
  uint16_t stVersion;
  uint32_t rvqHandle;
  uint8_t groupType; /* 0 NONE, 1 DELTA, 2 PEER, 3 IMAGEDELTA, 4 ATTR */
  uint8_t actionType;
  uint8_t memberType;
  dsStruct64_t leaderObjId;
  char* uniqueGroupTag; /* OPEN and CLOSE: at most 1023 characters */
  kvrObjName* objName;  /* OPEN and CLOSE: the leader's final name */
  rvqGetList memberObjList;
} kvrGroupHandlerIn_t;

typedef struct {
  uint16_t stVersion;
  uint32_t rvqHandle;
  uint8_t groupType;
  uint8_t actionType;
  uint8_t memberType;
  dsStruct64_t leaderObjId;
  char* uniqueGroupTag;
  S_rvqObjName* objName;
  rvqGetList memberObjList;
} rvqGroupHandlerIn_t;

typedef struct {
  uint16_t stVersion;
} kvrGroupHandlerOut_t;

/* ---- Restore and retrieve, queries and file spaces ---- */

/* One partial range per object id of a version-3 get list; both words of
 * offset and length 0: the whole object. Counted in the caller's data. */
typedef struct {
  uint16_t stVersion;
  dsStruct64_t partialObjOffset;
  dsStruct64_t partialObjLength;
} PartialObjData;
#define rvqGetListPORVersion 3

/* The begin of a restore (getType 0: backup versions) or a retrieve (any
 * other getType: archive copies). */
typedef struct {
  uint16_t stVersion;
  uint32_t rvqHandle;
  rvqBool_t mountWait;
  uint32_t getType;
  rvqGetList* objList;
  uint32_t tocSetToken; /* 0: none */
} kvrBeginGetDataExIn_t;
#define gtBackup 0
#define gtArchive 1

typedef struct {
  uint16_t stVersion;
} kvrBeginGetDataExOut_t;

/* The next lent buffer of the object being received. */
typedef struct {
  uint16_t stVersion;
  uint32_t rvqHandle;
} kvrGetBufferDataIn_t;

typedef struct {
  uint16_t stVersion;
  uint8_t bufferHandle;
  char* dataPtr;
  uint32_t numBytes;
} kvrGetBufferDataOut_t;

typedef struct {
  uint16_t stVersion;
  uint32_t rvqHandle;
} kvrEndGetDataExIn_t;

typedef struct {
  uint16_t stVersion;
  uint16_t reason; /* the server's abort reason, 0 when none */
  dsStruct64_t totalLFBytesRecv;
} kvrEndGetDataExOut_t;
typedef kvrEndGetDataExIn_t rvqEndGetDataExIn_t;
typedef kvrEndGetDataExOut_t rvqEndGetDataExOut_t;

/* Query types. */
typedef uint32_t kvrQueryType;
enum {
  qtKvrArchive = 0,
  qtKvrBackup = 1,
  qtKvrBackupActive = 2,
  qtKvrFilespace = 3,
  qtKvrMC = 4,
  qtKvrAuthNodes = 5,
  qtKvrRemoteFS = 6,
  qtKvrRemoteProcess = 7,
  qtKvrOption = 8,
  qtKvrBackupGroups = 9,
  qtKvrOpenGroups = 10,
  qtKvrTocBackup = 11,
  qtKvrProxyNodeAuth = 12,
  qtKvrProxyNodePeer = 13,
  qtKvrBackupSets = 14,
  qtKvrFSinBackupSets = 15
};

/* Object states of a backup query. */
#define KVR_ACTIVE_STATE 1
#define KVR_INACTIVE_STATE 2
#define KVR_ANY_MATCH 255

/* Archive query (version 1). A lower date bound of year 0 and an upper one
 * of year 65535 are no bound. */
typedef struct {
  uint16_t stVersion;
  kvrObjName* objName;
  char* owner;
  rvqDate insDateLowerBound;
  rvqDate insDateUpperBound;
  rvqDate expDateLowerBound;
  rvqDate expDateUpperBound;
  char* descr;
} kvrQryArchiveData;

/* Backup query (versions 2 and 3). */
typedef struct {
  uint16_t stVersion;
  kvrObjName* objName;
  char* owner;
  uint8_t objState;
  rvqDate pitDate;       /* year 0: none */
  uint32_t tocSetToken;  /* version 3 */
  uint32_t fsIdInToc;    /* version 3 */
} kvrQryBackupData;

/* Backup query of a table-of-contents set (version 1). */
typedef struct {
  uint16_t stVersion;
  kvrObjName* objName;
  char* owner; /* not used: only FROMOWNER names an owner */
  uint8_t objState;
  rvqDate pitDate; /* as in kvrQryBackupData */
  uint32_t tocSetToken;
} kvrQryTocBackupData;

/* Active backup query (version 1): the file space and object type only. */
typedef struct {
  uint16_t stVersion;
  kvrObjName* objName;
} kvrQryABackupData;

/* Backup groups and open groups (versions 1 and 2). */
typedef struct {
  uint16_t stVersion;
  uint8_t groupType;
  char* fsName;
  char* owner;
  dsStruct64_t groupLeaderObjId;
  uint8_t objType;
  uint32_t tocSetToken; /* version 2 */
  uint32_t fsIdInToc;   /* version 2 */
} kvrQryBackupGroups;

/* Proxy nodes (version 1). */
typedef struct {
  uint16_t stVersion;
  char* targetNode;
} kvrQryProxyNodeData;

/* Option values (version 1): the option's keyword. */
#define KVR_MAX_OPTNAME 1025
#define KVR_MAX_OPTVALUE 1279
typedef struct {
  uint16_t stVersion;
  char optName[KVR_MAX_OPTNAME + 1];
} kvrQryOptionData;

/* Management classes (version 1): one name, or empty for all. */
typedef struct {
  uint16_t stVersion;
  char* mcName;
  uint32_t mcDetail; /* 1: the detailed form */
} kvrQryMCData;

/* File spaces (version 1): a name or the match-any pattern. */
typedef struct {
  uint16_t stVersion;
  char* fsName;
} kvrQryFSData;

/* One archive copy (versions 2 to 5). */
typedef struct {
  uint16_t stVersion;
  kvrObjName objName;
  uint32_t copyGroup;
  char mcName[31];
  char owner[KVR_MAX_NAME + 1];
  dsStruct64_t objId;
  dsStruct64_t restoreOrder;
  uint8_t mediaClass;
  rvqDate insDate;
  rvqDate expDate;
  char descr[256];
  uint16_t objInfoLen;
  char objInfo[256];
  uint32_t restoreOrderExt[5]; /* most significant word first */
  dsStruct64_t sizeEstimate;
  uint8_t compressType;       /* version 3 */
  uint8_t retentionInitiated; /* version 4 */
  uint8_t objHeld;            /* version 4 */
  uint8_t encryptionType;     /* version 5 */
} kvrQryRespArchiveData;

/* A member of the group a backup version leads. */
typedef struct {
  uint8_t groupType;
  dsStruct64_t objId;
} kvrGroupMember;

/* One backup version (versions 2 to 6). */
typedef struct {
  uint16_t stVersion;
  kvrObjName objName;
  uint32_t copyGroup;
  char mcName[31];
  char owner[KVR_MAX_NAME + 1];
  dsStruct64_t objId;
  dsStruct64_t reserved1;
  uint8_t mediaClass;
  uint8_t objState;
  rvqDate insDate;
  rvqDate expDate;
  uint16_t objInfoLen;
  char objInfo[256];
  uint32_t restoreOrderExt[5];
  dsStruct64_t sizeEstimate;
  dsStruct64_t groupObjId; /* version 3 */
  uint16_t baseObjInfoLen;
  char baseObjInfo[256];
  uint32_t baseRestoreOrder[5];
  uint32_t fsID;
  uint8_t compressType;      /* version 4 */
  uint32_t isGroupLeader;
  uint32_t isOpenGroup;
  uint8_t tocStatus;         /* version 5 */
  uint32_t wantGroupMembers; /* set by the caller */
  uint16_t groupMemberCount;
  kvrGroupMember* groupMembers; /* the handle's, valid until its next call */
  uint8_t encryptionType;       /* version 6 */
} kvrQryRespBackupData;

/* One active backup version (version 1). */
typedef struct {
  uint16_t stVersion;
  kvrObjName objName;
  uint32_t copyGroup;
  char mcName[31];
  char owner[KVR_MAX_NAME + 1];
  rvqDate insDate;
  uint16_t objInfoLen;
  char objInfo[256];
} kvrQryARespBackupData;

typedef struct {
  uint16_t stVersion;
  char targetNode[KVR_MAX_NAME + 1];
  char peerNode[KVR_MAX_NAME + 1];
  char hlAddress[KVR_MAX_NAME + 1];
  char llAddress[KVR_MAX_NAME + 1];
} kvrQryRespProxyNodeData;

/* One option value (version 1). */
typedef struct {
  uint16_t stVersion;
  char optValue[KVR_MAX_OPTVALUE + 1];
} kvrQryRespOptionData;

/* A management class, short form (version 1). */
typedef struct {
  uint16_t stVersion;
  char mcName[31];
  char mcDescription[257];
} kvrQryRespMCData;

/* The copy groups of the detailed form (version 3; versions 1 and 2 lack
 * fields and lie elsewhere, see the library's documentation). */
typedef struct {
  char copyGroupName[31];
  uint16_t frequency;
  uint16_t retainVers;
  uint8_t copySerial;
  uint8_t copyMode;
  char destination[31];
  rvqBool_t bLanFreeDest;
  rvqBool_t bSrvFreeDest;
  uint8_t retainInit;
  uint16_t retainMin;
} kvrArchMCDetail;

typedef struct {
  char copyGroupName[31];
  uint16_t frequency;
  uint16_t versExisting;
  uint16_t versDeleted;
  uint16_t retainExtraVers;
  uint16_t retainOnlyVers;
  uint8_t copySerial;
  uint8_t copyMode;
  char destination[31];
  rvqBool_t bLanFreeDest;
  rvqBool_t bSrvFreeDest;
} kvrBackMCDetail;

typedef struct {
  uint16_t stVersion;
  char mcName[31];
  char mcDescription[257];
  kvrArchMCDetail archDet;
  kvrBackMCDetail backDet;
} kvrQryRespMCDetailData;

/* One file space (versions 1 to 4). */
typedef struct {
  uint16_t stVersion;
  char fsName[KVR_MAX_FSNAME + 1];
  char fsType[33];
  dsStruct64_t occupancy;
  dsStruct64_t capacity;
  uint16_t fsInfoLen;
  char fsInfo[500];
  uint16_t reserved1;
  rvqDate backStartDate;    /* version 2 */
  rvqDate backCompleteDate; /* version 2 */
  rvqDate incrImageDate;    /* version 3 */
  rvqBool_t isUnicode;      /* version 4 */
  uint32_t fsID;            /* version 4 */
} kvrQryRespFSData;

/* Registering a file space (version 1). */
typedef struct {
  uint16_t stVersion;
  char* fsName;
  char* fsType;
  dsStruct64_t occupancy;
  dsStruct64_t capacity;
  uint16_t fsInfoLen; /* at most 480 */
  char fsInfo[500];
} kvrRegFSData;
typedef kvrRegFSData rvqRegFSData;

/* Updating a file space (version 1), with the action bits below. */
typedef struct {
  uint16_t stVersion;
  char* fsType;
  dsStruct64_t occupancy;
  dsStruct64_t capacity;
  uint16_t fsInfoLen; /* at most 500 */
  char fsInfo[500];
} kvrFSUpd;
typedef kvrFSUpd rvqFSUpd;
#define KVR_FSUPD_FSTYPE 0x02
#define KVR_FSUPD_FSINFO 0x04
#define KVR_FSUPD_BACKSTARTDATE 0x08
#define KVR_FSUPD_BACKCOMPLETEDATE 0x10
#define KVR_FSUPD_OCCUPANCY 0x20
#define KVR_FSUPD_CAPACITY 0x40
#define KVR_FSUPD_INCRIMAGEDATE 0x100

/* Repositories of a file-space deletion. */
#define KVR_REPOS_ALL 1
#define KVR_REPOS_ARCHIVE 10
#define KVR_REPOS_BACKUP 11

/* The classic query blocks: the newer layouts with classic object names. */
typedef struct {
  uint16_t stVersion;
  S_rvqObjName* objName;
  char* owner;
  rvqDate insDateLowerBound;
  rvqDate insDateUpperBound;
  rvqDate expDateLowerBound;
  rvqDate expDateUpperBound;
  char* descr;
} rvqQryArchiveData;

typedef struct {
  uint16_t stVersion;
  S_rvqObjName* objName;
  char* owner;
  uint8_t objState;
  rvqDate pitDate;
} rvqQryBackupData;

typedef struct {
  uint16_t stVersion;
  S_rvqObjName* objName;
} rvqQryABackupData;
typedef kvrQryFSData rvqQryFSData;
typedef kvrQryMCData rvqQryMCData;
typedef kvrQryBackupGroups rvqQryBackupGroups;
typedef kvrQryProxyNodeData rvqQryProxyNodeData;
typedef kvrQryOptionData rvqQryOptionData;
/* Classic responses have the newer layouts; their object name is an
 * S_rvqObjName in the first 2308 bytes of objName. Classic archive version
 * 1 ends after objInfo (2960 bytes), backup version 1 likewise (2704). */
typedef kvrQryRespArchiveData rvqQryRespArchiveData;
typedef kvrQryRespBackupData rvqQryRespBackupData;
typedef kvrQryARespBackupData rvqQryARespBackupData;
typedef kvrQryRespFSData rvqQryRespFSData;
typedef kvrQryRespMCData rvqQryRespMCData;
typedef kvrQryRespMCDetailData rvqQryRespMCDetailData;
typedef kvrQryRespProxyNodeData rvqQryRespProxyNodeData;
typedef kvrQryRespOptionData rvqQryRespOptionData;

/* Set-up and clean-up. */
kvrRC kvrSetUp(uint32_t mtFlag, kvrEnvSetUp* envSetUp);
kvrRC rvqSetUp(uint32_t mtFlag, rvqEnvSetUp* envSetUp);
kvrRC kvrCleanUp(uint32_t mtFlag);
kvrRC rvqCleanUp(uint32_t mtFlag);

/* Session start and end. */
kvrRC kvrInitEx(uint32_t* handle, kvrInitExIn_t* in, kvrInitExOut_t* out);
kvrRC rvqInitEx(uint32_t* handle, rvqInitExIn_t* in, rvqInitExOut_t* out);
kvrRC rvqInit(uint32_t* handle, rvqApiVersion* apiVersion, char* node, char* owner,
              char* password, char* applType, char* configFile, char* options);
kvrRC kvrTerminate(uint32_t handle);
kvrRC rvqTerminate(uint32_t handle);

/* Options. */
kvrRC kvrQueryCliOptions(kvrOptStruct* options);
kvrRC rvqQueryCliOptions(rvqOptStruct* options);
kvrRC kvrQuerySessOptions(uint32_t handle, kvrOptStruct* options);
kvrRC rvqQuerySessOptions(uint32_t handle, rvqOptStruct* options);

/* Return-code messages: msg takes at least 1033 bytes. */
kvrRC kvrRCMsg(uint32_t handle, int16_t rc, char* msg);
kvrRC rvqRCMsg(uint32_t handle, int16_t rc, char* msg);
kvrRC rvqRCMsgEx(rvqRCMsgExIn_t* in, rvqRCMsgExOut_t* out);

/* Password, log, trace, session information and level. */
kvrRC kvrChangePW(uint32_t handle, char* oldPW, char* newPW);
kvrRC rvqChangePW(uint32_t handle, char* oldPW, char* newPW);
/* The stored-password file: the server password record of node and server,
   enciphered with the caller's 16-byte key; out takes at least 65 bytes.
   1 when done, 0 when not (no such record, no file, no memory). */
int rvqGetPassword(char* node, char* server, unsigned char key[16], char* out);
int rvqSetPassword(char* node, char* server, unsigned char key[16], char* password);
kvrRC kvrLogEventEx(uint32_t handle, kvrLogExIn_t* in, kvrLogExOut_t* out);
kvrRC rvqLogEventEx(uint32_t handle, rvqLogEventExIn_t* in);
kvrRC rvqLogEvent(uint32_t handle, rvqLogEventIn_t* in);
kvrRC kvrTrace(uint32_t handle, char* text);
kvrRC rvqTrace(uint32_t handle, char* text);
kvrRC kvrTraceEx(kvrTraceExIn_t* in);
kvrRC kvrTraceOps(kvrTraceOpsIn_t* in);
kvrRC rvqTraceOps(rvqTraceOpsIn_t* in);
kvrRC kvrQuerySessInfo(uint32_t handle, kvrSessInfo* info);
kvrRC rvqQuerySessInfo(uint32_t handle, rvqApiSessInfo* info);
void rvqQueryApiVersion(rvqApiVersion* version);
void rvqQueryApiVersionEx(kvrApiVersionEx* version);
void kvrQueryApiVersionEx(kvrApiVersionEx* version);

/* Administrator sign-on: callers that carry out the authentication
 * exchange themselves. kvrSignOnAsAdmin opens and identifies the session and
 * signs on without authenticating; kvrSignOnAuthEx passes one step of the
 * exchange between the caller and the server; kvrSoAuthResult sends the last
 * step and reads the result, and in the extended form completes the session
 * as kvrInitEx does. kvrBeginVerifierUpdate signs the session on again for a
 * change of the password verifier, which kvrVerifierUpdate sends. The
 * authentication and verifier data are the caller's: the library copies them
 * to the server and back, never traces them and wipes its own copies. */
#define KVR_AUTH_DATA_MAX 64
#define KVR_AUTH_FORM_PLAIN 1 /* any other form: the extended exchange */

typedef struct {
  uint16_t stVersion; /* 1 */
  char* nodeName;
  char* ownerName;
  char* reserved1; /* not read */
  char* userName;
  char* reserved2; /* not read */
  char* applType;
  char* configFile;
  char* options;
  char delimiter;
  uint32_t useUnicode;
  uint32_t crossPlatform;
} kvrSignOnIn_t;
#define kvrSignOnInVersion 1

typedef struct {
  uint16_t stVersion; /* set to 1 */
  uint16_t useridAuths;
} kvrSignOnOut_t;
#define kvrSignOnOutVersion 1

/* Input of kvrSignOnAuthEx: the plain form sends authData alone. */
typedef struct {
  uint16_t stVersion; /* 1 */
  uint8_t authData[KVR_AUTH_DATA_MAX];
  uint8_t reserved1[2];
  uint32_t authDataLen;
  uint8_t authData2[KVR_AUTH_DATA_MAX];
  uint32_t authData2Len;
  uint32_t form;
} kvrSignOnAuthExIn_t;
#define kvrSignOnAuthExInVersion 1

/* Output of kvrSignOnAuthEx: the server's answers (the second one in the
 * extended form only) and the call's code. */
typedef struct {
  uint16_t stVersion; /* set to 1 */
  uint8_t answer[KVR_AUTH_DATA_MAX];
  uint8_t reserved1[2];
  uint32_t answerLen;
  uint8_t answer2[KVR_AUTH_DATA_MAX];
  uint32_t answer2Len;
  uint32_t rc;
} kvrSignOnAuthExOut_t;
#define kvrSignOnAuthExOutVersion 1

typedef struct {
  uint16_t stVersion; /* 1 */
  uint8_t reserved1[2];
  uint32_t form;
  uint8_t authData[KVR_AUTH_DATA_MAX];
  uint32_t authDataLen;
  uint8_t authData2[KVR_AUTH_DATA_MAX];
  uint32_t authData2Len;
} kvrSoAuthResultIn_t;
#define kvrSoAuthResultInVersion 1

/* The result: in the plain form 137 and the server's result; in the
 * extended form the node's and the user's. Each date is the server's
 * seven-byte date (year big-endian, month, day, hour, minute, second) and a
 * zero byte; the second only in the extended form. */
typedef struct {
  uint16_t stVersion; /* set to 1 */
  uint16_t result1;
  uint16_t result2;
  uint8_t lastAccess[8];
  uint8_t lastAccess2[8];
} kvrSoAuthResultOut_t;
#define kvrSoAuthResultOutVersion 1

/* signOffOnly 1: kvrBeginVerifierUpdate only signs the session off. */
typedef struct {
  uint16_t stVersion; /* 1 */
  char* newNode;
  uint32_t signOffOnly;
} kvrBeginVerifierUpdateIn_t;
#define kvrBeginVerifierUpdateInVersion 1

typedef struct {
  uint16_t stVersion; /* 1 */
  uint8_t oldVerifier[KVR_AUTH_DATA_MAX];
  uint8_t reserved1[2];
  uint32_t oldVerifierLen;
  uint8_t newVerifier[KVR_AUTH_DATA_MAX];
  uint32_t newVerifierLen;
} kvrVerifierUpdateIn_t;
#define kvrVerifierUpdateInVersion 1

kvrRC kvrSignOnAsAdmin(uint32_t* handleP, kvrSignOnIn_t* in, kvrSignOnOut_t* out);
kvrRC kvrSignOnAuthEx(uint32_t handle, kvrSignOnAuthExIn_t* in, kvrSignOnAuthExOut_t* out);
kvrRC kvrSoAuthResult(uint32_t* handleP, kvrSoAuthResultIn_t* in, kvrSoAuthResultOut_t* out);
kvrRC kvrBeginVerifierUpdate(uint32_t handle, kvrBeginVerifierUpdateIn_t* in, uint16_t* out);
kvrRC kvrVerifierUpdate(uint32_t handle, kvrVerifierUpdateIn_t* in, uint16_t* out);

/* Binding, transactions, sending and deletion. */
kvrRC kvrBindMC(uint32_t handle, kvrObjName* name, kvrSendType sendType, kvrBindMCOut_t* out);
kvrRC rvqBindMC(uint32_t handle, S_rvqObjName* name, kvrSendType sendType, kvrBindMCOut_t* out);
kvrRC kvrBeginTxn(uint32_t handle);
kvrRC rvqBeginTxn(uint32_t handle);
kvrRC kvrSendObj(uint32_t handle, kvrSendType sendType, void* sendBuff, kvrObjName* objName,
                 kvrObjAttr* objAttr, DataBlk* dataBlk);
kvrRC rvqSendObj(uint32_t handle, kvrSendType sendType, void* sendBuff, S_rvqObjName* objName,
                 rvqObjAttr* objAttr, DataBlk* dataBlk);
kvrRC rvqEndSendObjEx(rvqEndSendObjExIn_t* in, rvqEndSendObjExOut_t* out);
kvrRC rvqEndTxnEx(rvqEndTxnExIn_t* in, rvqEndTxnExOut_t* out);
kvrRC kvrSendData(uint32_t handle, DataBlk* dataBlk);
kvrRC rvqSendData(uint32_t handle, DataBlk* dataBlk);
kvrRC kvrEndSendObjEx(kvrEndSendObjExIn_t* in, kvrEndSendObjExOut_t* out);
kvrRC kvrEndSendObj(uint32_t handle);
kvrRC rvqEndSendObj(uint32_t handle);
kvrRC kvrEndTxnEx(kvrEndTxnExIn_t* in, kvrEndTxnExOut_t* out);
kvrRC kvrEndTxn(uint32_t handle, uint8_t vote, uint16_t* reason);
kvrRC rvqEndTxn(uint32_t handle, uint8_t vote, uint16_t* reason);
kvrRC kvrDeleteObj(uint32_t handle, uint32_t delType, kvrDelObjInfo delInfo);
kvrRC rvqDeleteObj(uint32_t handle, uint32_t delType, rvqDelObjInfo delInfo);
kvrRC kvrGroupHandler(kvrGroupHandlerIn_t* in, kvrGroupHandlerOut_t* out);
kvrRC rvqGroupHandler(rvqGroupHandlerIn_t* in);
kvrRC kvrRequestBuffer(kvrRequestBufferIn_t* in, kvrRequestBufferOut_t* out);
kvrRC rvqRequestBuffer(kvrRequestBufferIn_t* in, kvrRequestBufferOut_t* out);
kvrRC kvrSendBufferData(kvrSendBufferDataIn_t* in, kvrSendBufferDataOut_t* out);
kvrRC rvqSendBufferData(kvrSendBufferDataIn_t* in, kvrSendBufferDataOut_t* out);
kvrRC kvrReleaseBuffer(kvrReleaseBufferIn_t* in, kvrReleaseBufferOut_t* out);
kvrRC rvqReleaseBuffer(kvrReleaseBufferIn_t* in, kvrReleaseBufferOut_t* out);

/* ---- Ciphers and keys, attribute updates, renames, retention events,
 * access rules, backup sets and remote operations. ---- */

/* Stand-alone ciphers; no session needed. The text calls work on a 64-byte
 * block: the clear text (1 to 64 characters) and zeros; out takes 65 bytes.
 * rvqCipherEx: cryptoType 1 DES-56, 2 AES-128, 0 the best available;
 * direction 1 enciphers, 0 deciphers. The key calls write 8 or 16
 * printable characters, not terminated. */
kvrRC rvqEncryptEx(uint8_t* key, const char* clearText, uint8_t* out);
kvrRC rvqDecryptEx(uint8_t* key, uint8_t* in, uint8_t* out);
kvrRC rvqCipherEx(uint8_t cryptoType, uint8_t direction, uint8_t* key, uint8_t* in,
                  uint32_t inLen, uint8_t* out, uint32_t* outLen);
kvrRC rvqCreateDesKeyEx(uint8_t* out, const char* text);
kvrRC rvqCreateCryptoKeyEx(uint8_t* out, const char* text);

/* Attribute updates of a stored object, in a transaction of the call's own
 * on an idle handle: objUpdAct names what changes. An archive update with an
 * objId of 0 changes the copy the server lists last. */
#define KVR_UPD_OWNER 0x01
#define KVR_UPD_OBJINFO 0x02
#define KVR_UPD_MGMTCLASS 0x04 /* backup: rebind to objAttr->mcnameP */
typedef struct {
  uint16_t stVersion; /* 1 */
  uint32_t rvqHandle;
  kvrSendType sendType;
  char* descr; /* archive: the new description */
  kvrObjName* objName;
  kvrObjAttr* objAttr;
  uint32_t objUpdAct;
  dsStruct64_t objId; /* archive: the copy; 0: the last one listed */
} kvrUpdateObjExIn_t;

typedef struct {
  uint16_t stVersion;
} kvrUpdateObjExOut_t;

typedef struct {
  uint16_t stVersion;
  uint32_t rvqHandle;
  kvrSendType sendType;
  char* descr;
  S_rvqObjName* objName;
  rvqObjAttr* objAttr;
  uint32_t objUpdAct;
  dsStruct64_t objId;
} rvqUpdateObjExIn_t;

kvrRC kvrUpdateObjEx(kvrUpdateObjExIn_t* in, kvrUpdateObjExOut_t* out);
kvrRC kvrUpdateObj(uint32_t handle, kvrSendType sendType, char* descr, kvrObjName* objName,
                   kvrObjAttr* objAttr, uint32_t objUpdAct);
kvrRC rvqUpdateObj(uint32_t handle, kvrSendType sendType, char* descr, S_rvqObjName* objName,
                   rvqObjAttr* objAttr, uint32_t objUpdAct);
kvrRC rvqUpdateObjEx(rvqUpdateObjExIn_t* in);

/* Renames inside the caller's transaction: a backup object (repository 11)
 * by its names, an archive copy by its object id. */
#define KVR_REPOSITORY_BACKUP 11
#define KVR_REPOSITORY_ARCHIVE 10
typedef struct {
  uint16_t stVersion; /* 1 */
  uint32_t rvqHandle;
  uint8_t repository;
  kvrObjName* objName; /* archive: the file space and type only */
  char newHl[KVR_MAX_HLNAME + 1];
  char newLl[KVR_MAX_LLNAME + 1];
  rvqBool_t merge;    /* backup rename */
  dsStruct64_t objId; /* archive rename */
} kvrRenameObjIn_t;

typedef struct {
  uint16_t stVersion;
} kvrRenameObjOut_t;

typedef struct {
  uint16_t stVersion;
  uint32_t rvqHandle;
  uint8_t repository;
  S_rvqObjName* objName;
  char newHl[KVR_MAX_HLNAME + 1];
  char newLl[KVR_MAX_LLNAME + 1];
  rvqBool_t merge;
  dsStruct64_t objId;
} rvqRenameObjIn_t;

/* Retention events inside the caller's transaction: after one the
 * transaction can only be ended. */
#define KVR_EVENT_ACTIVATE_RETENTION 0
#define KVR_EVENT_HOLD 1
#define KVR_EVENT_RELEASE 2
typedef struct {
  uint16_t stVersion;
  uint32_t numObjId;
  dsStruct64_t* objId;
} kvrObjList;

typedef struct {
  uint16_t stVersion;
  uint32_t rvqHandle;
  uint32_t eventType;
  kvrObjList objList;
} kvrRetentionEventIn_t;

typedef struct {
  uint16_t stVersion;
} kvrRetentionEventOut_t;

kvrRC kvrRenameObj(kvrRenameObjIn_t* in, kvrRenameObjOut_t* out);
kvrRC rvqRenameObj(rvqRenameObjIn_t* in);
kvrRC kvrRetentionEvent(kvrRetentionEventIn_t* in, kvrRetentionEventOut_t* out);
kvrRC rvqRetentionEvent(kvrRetentionEventIn_t* in);

/* Access rules: which node (or owner on it) may restore or retrieve this
 * node's backup objects (accessType 0) or archive copies (1). A file-space
 * name of "*" covers all of them. */
#define KVR_ACCESS_BACKUP 0
#define KVR_ACCESS_ARCHIVE 1
typedef struct {
  uint16_t stVersion;
  char node[KVR_MAX_NAME + 1];
  char owner[KVR_MAX_NAME + 1]; /* "root": the node's own */
  kvrObjName objName;
  uint32_t accessType;
  uint32_t ruleNum;
} kvrQryRespAccessData;

typedef struct {
  uint16_t stVersion;
  char node[KVR_MAX_NAME + 1];
  char owner[KVR_MAX_NAME + 1];
  S_rvqObjName objName;
  uint32_t accessType;
  uint32_t ruleNum;
} rvqQryRespAccessData;

kvrRC kvrSetAccess(uint32_t handle, uint32_t accessType, kvrObjName* objName, char* node,
                   char* owner);
kvrRC rvqSetAccess(uint32_t handle, uint32_t accessType, S_rvqObjName* objName, char* node,
                   char* owner);
kvrRC kvrDeleteAccess(uint32_t handle, uint32_t ruleNum);
kvrRC rvqDeleteAccess(uint32_t handle, uint32_t ruleNum);
/* *rules: the handle's rules, valid until its next query or its end. */
kvrRC kvrQueryAccess(uint32_t handle, kvrQryRespAccessData** rules, uint16_t* count);
/* *rules: an array of *count rules (none when 0) the caller frees with free(). */
kvrRC rvqQueryAccess(uint32_t handle, rvqQryRespAccessData** rules, uint16_t* count);

/* Backup sets: the backup-set query's block and answer, and the load of
 * tables of contents into a server-side set named by a token. */
typedef struct {
  uint16_t stVersion; /* 1 */
  char* owner;
  char* bsetName; /* pattern */
  char* descr;    /* pattern */
  rvqDate insDateLowerBound;
  rvqDate insDateUpperBound;
  rvqDate expDateLowerBound;
  rvqDate expDateUpperBound;
  uint8_t reserved[16];
  uint8_t bsetDataType;
  uint32_t tocRequired;
} kvrQryBackupSetData;

typedef struct {
  uint16_t stVersion; /* 1 */
  char nodeName[KVR_MAX_NAME + 1];
  char reserved1[KVR_MAX_NAME + 1];
  char platform[17];
  char domainName[1025];
  char bsetName[1025];
  uint8_t baseDataType;
  uint32_t tocExists;
  char descr[256];
  rvqDate insDate;
  dsStruct64_t objId;
  uint8_t reserved2[32];
  uint32_t retention; /* days */
} kvrQryRespBackupSetData;

#define KVR_TOC_START 5
#define KVR_TOC_UNLOAD 6
#define KVR_TOC_PROGRESS 2
#define KVR_TOC_RUNNING 1
#define KVR_TOC_COMPLETE 2
struct LinkedList_t;
typedef struct {
  uint16_t stVersion; /* 2 */
  uint8_t action;
  struct LinkedList_t* idList; /* start: the 64-bit ids of the sets */
  uint32_t tocSetToken;        /* progress: the load asked about */
  uint32_t mergeActive;
} kvrLoadTocIn;

typedef struct {
  uint16_t stVersion;
  uint32_t tocSetToken;
  uint8_t status; /* 1 running, 2 complete, else failed */
  uint16_t abortReasonCode;
  uint8_t percentComplete;
  uint16_t statusQryDelay; /* seconds before the next progress request */
} kvrLoadTocOut;

kvrRC kvrLoadToc(uint32_t handle, kvrLoadTocIn* in, kvrLoadTocOut* out);

/* Remote operations: the server moves the data itself, from a network-
 * attached file server (mover type 1) or between disks and storage by disk
 * extents (mover type 3). */
#define KVR_REMOTE_NDMP 1
#define KVR_REMOTE_EXTENTS 3
#define KVR_REMOTE_DISK_NAME 195
#define KVR_REMOTE_DISK_SERIAL 141
#define KVR_PROC_TOKEN 33

typedef struct kvrRemoteDisk {
  char name[KVR_REMOTE_DISK_NAME];
  char serial[KVR_REMOTE_DISK_SERIAL];
  uint32_t blockSize;
  uint32_t lun;
  uint32_t serverHandle; /* filled by kvrRemoteInit */
  struct kvrRemoteDisk* next;
} kvrRemoteDisk;

/* One extent of a disk: the layout of the image plug-in's extent maps. */
typedef struct kvrRemoteExtent {
  uint64_t reserved;
  uint64_t offset; /* bytes */
  uint64_t length; /* bytes */
  uint64_t verifyLength;
  kvrRemoteDisk* disk;
  struct kvrRemoteExtent* next;
} kvrRemoteExtent;

typedef struct {
  uint16_t stVersion;
  uint32_t numDisks;
  kvrRemoteDisk* disks;
  uint32_t numExtents;
  kvrRemoteExtent* extents;
} kvrRemoteDiskExtentList_t;

typedef struct {
  uint16_t stVersion; /* 1 to 3 */
  uint8_t remoteMoverType;
  uint8_t operation; /* may be rewritten: a table of contents is built */
  uint8_t mountWait;
  char destinationPool[31];
  char nodeName[KVR_MAX_NAME + 1];
  kvrRemoteDiskExtentList_t* diskList; /* version 2: mover type 3 */
  char fsName[KVR_MAX_FSNAME + 1];     /* version 3 */
  uint8_t tocMode;                     /* version 3: 0 none, 1 or 2 */
  uint32_t tocModeFixed;               /* version 3: not replaced by a statement */
} kvrRemoteInitIn;

typedef struct {
  uint16_t stVersion;
  uint16_t resultCode; /* the server's: 0 accepted */
} kvrRemoteInitOut;

typedef struct {
  uint16_t stVersion;
  char nodeName[KVR_MAX_NAME + 1];
} kvrRemoteBeginIn;

typedef struct {
  uint16_t stVersion; /* 1 or 2 */
  uint32_t processID;
  rvqDate procStartTime;
  uint8_t procToken[KVR_PROC_TOKEN];
  uint8_t remoteMoverType;
  uint8_t operationType;
  char sourceFsName[KVR_MAX_FSNAME + 1];
  char sourceHL[KVR_MAX_HLNAME + 1];
  char sourceLL[KVR_MAX_LLNAME];
  char destFsName[KVR_MAX_FSNAME + 1];
  char destHL[KVR_MAX_HLNAME + 1];
  char destLL[KVR_MAX_LLNAME + 1];
  dsStruct64_t totalBytesInOp;
  char nodeName[KVR_MAX_NAME + 1];
  char initiatingAdmin[KVR_MAX_NAME + 1];
  uint8_t status; /* 6: refused */
  uint8_t abortReasonCode;
  uint8_t valuesToIgnore; /* version 2 */
} kvrRemoteBeginOut;

typedef struct {
  uint16_t stVersion;
  uint8_t remoteMoverType;
  uint8_t operation;
  union {
    kvrRemoteDiskExtentList_t* diskList; /* mover type 3 */
    struct {
      uint16_t unused;
      char fsName[KVR_MAX_FSNAME + 1];
    } dest; /* NDMP restore */
  } ref;
} kvrRemoteRefIn;

typedef struct {
  uint16_t stVersion;
  uint8_t procToken[KVR_PROC_TOKEN];
} kvrRemoteProgressIn;
typedef kvrRemoteProgressIn kvrRemoteCancelIn;

typedef struct {
  uint16_t stVersion;
  uint32_t processID;
  rvqDate procEndTime;
  uint32_t elapsedTime;
  dsStruct64_t bytesMoved;
  uint8_t status;
  uint8_t abortReasonCode;
  uint8_t percentComplete;
} kvrRemoteProgressOut;

typedef struct {
  uint16_t stVersion;
  uint32_t fsID;
  uint8_t objType;
  char hl[KVR_MAX_HLNAME + 1];
  char ll[KVR_MAX_LLNAME + 1];
  dsStruct64_t objId;
  uint8_t objState;
  uint32_t tocSetToken;
} kvrSendImageObjRtrvIn;

/* The queries of remote operations: authorized nodes, file spaces of a
 * remote node and remote processes. */
typedef struct {
  uint16_t stVersion; /* 1 */
  uint8_t nodeType;
} kvrQryAuthNodesData;

typedef struct {
  uint16_t stVersion; /* 1 */
  char nodeName[KVR_MAX_NAME + 1];
} kvrQryRemoteFSData;

typedef struct {
  uint16_t stVersion; /* 1 */
  char nodeName[KVR_MAX_NAME + 1];
  uint8_t remoteMoverType;
} kvrQryRemoteProcessData;

typedef struct {
  uint16_t stVersion; /* 1 */
  char nodeName[KVR_MAX_NAME + 1];
  char platform[17];
  char policyDomain[32];
  uint32_t daysSinceLastAccess;
  uint32_t daysSincePasswordSet;
  uint32_t locked;
} kvrQryRespAuthNodesData;

typedef struct {
  uint16_t stVersion; /* 1 */
  char fsName[KVR_MAX_FSNAME + 1];
  char fsType[33];
  dsStruct64_t occupancy;
  dsStruct64_t capacity;
} kvrQryRespRemoteFSData;

typedef struct {
  uint16_t stVersion; /* 1 */
  uint32_t processID;
  rvqDate procStartTime;
  uint8_t procToken[KVR_PROC_TOKEN];
  uint8_t remoteMoverType;
  uint8_t operationType;
  char sourceFsName[KVR_MAX_FSNAME + 1];
  char sourceHL[KVR_MAX_HLNAME + 1];
  char sourceLL[KVR_MAX_LLNAME];
  char destFsName[KVR_MAX_FSNAME + 1];
  char destHL[KVR_MAX_HLNAME + 1];
  char destLL[KVR_MAX_LLNAME + 1];
  uint32_t elapsedTime; /* seconds */
  dsStruct64_t bytesMoved;
  dsStruct64_t totalBytesInOp;
  char nodeName[KVR_MAX_NAME + 1];
  uint8_t status;
  uint8_t reserved;
  char initiatingAdmin[KVR_MAX_NAME + 1];
  uint8_t percentComplete;
  uint8_t valuesToIgnore; /* version 2 */
} kvrQryRespRemoteProcessData;

kvrRC kvrRemoteInit(uint32_t handle, kvrRemoteInitIn* in, kvrRemoteInitOut* out);
kvrRC kvrRemoteBegin(uint32_t handle, kvrRemoteBeginIn* in, kvrRemoteBeginOut* out);
kvrRC kvrRemoteRef(uint32_t handle, kvrRemoteRefIn* in);
kvrRC kvrRemoteProgress(uint32_t handle, kvrRemoteProgressIn* in, kvrRemoteProgressOut* out);
kvrRC kvrRemoteCancel(uint32_t handle, kvrRemoteCancelIn* in);
kvrRC kvrSendImageObjRtrv(uint32_t handle, kvrSendImageObjRtrvIn* in);
/* Restore and retrieve. */
kvrRC kvrBeginGetDataEx(kvrBeginGetDataExIn_t* in, kvrBeginGetDataExOut_t* out);
kvrRC kvrBeginGetData(uint32_t handle, rvqBool_t mountWait, uint32_t getType, rvqGetList* list);
kvrRC rvqBeginGetData(uint32_t handle, rvqBool_t mountWait, uint32_t getType, rvqGetList* list);
kvrRC kvrGetObj(uint32_t handle, dsStruct64_t* objId, DataBlk* dataBlk);
kvrRC rvqGetObj(uint32_t handle, dsStruct64_t* objId, DataBlk* dataBlk);
kvrRC kvrGetData(uint32_t handle, DataBlk* dataBlk);
kvrRC rvqGetData(uint32_t handle, DataBlk* dataBlk);
kvrRC kvrGetBufferData(kvrGetBufferDataIn_t* in, kvrGetBufferDataOut_t* out);
kvrRC rvqGetBufferData(kvrGetBufferDataIn_t* in, kvrGetBufferDataOut_t* out);
kvrRC kvrEndGetObj(uint32_t handle);
kvrRC rvqEndGetObj(uint32_t handle);
kvrRC kvrEndGetDataEx(kvrEndGetDataExIn_t* in, kvrEndGetDataExOut_t* out);
kvrRC kvrEndGetData(uint32_t handle);
kvrRC rvqEndGetData(uint32_t handle);
kvrRC rvqEndGetDataEx(rvqEndGetDataExIn_t* in, rvqEndGetDataExOut_t* out);

/* Queries. */
kvrRC kvrBeginQuery(uint32_t handle, kvrQueryType type, void* queryBuffer);
kvrRC kvrGetNextQObj(uint32_t handle, DataBlk* dataBlk);
kvrRC kvrEndQuery(uint32_t handle);
kvrRC rvqBeginQuery(uint32_t handle, kvrQueryType type, void* queryBuffer);
kvrRC rvqGetNextQObj(uint32_t handle, DataBlk* dataBlk);
kvrRC rvqEndQuery(uint32_t handle);

/* File spaces. */
kvrRC kvrRegisterFS(uint32_t handle, kvrRegFSData* data);
kvrRC rvqRegisterFS(uint32_t handle, rvqRegFSData* data);
kvrRC kvrUpdateFS(uint32_t handle, char* fsName, kvrFSUpd* data, uint32_t fsUpdAct);
kvrRC rvqUpdateFS(uint32_t handle, char* fsName, rvqFSUpd* data, uint32_t fsUpdAct);
kvrRC kvrDeleteFS(uint32_t handle, char* fsName, uint8_t repository);
kvrRC rvqDeleteFS(uint32_t handle, char* fsName, uint8_t repository);

/* The layouts the library and its callers share. */
#ifdef __cplusplus
#define RVQAPI_ASSERT(e, why) static_assert(e, why)
#else
#define RVQAPI_ASSERT(e, why) _Static_assert(e, why)
#endif
#define RVQAPI_AT(type, field, at32, at64)                                              \
  RVQAPI_ASSERT(offsetof(type, field) == (sizeof(void*) == 8 ? (at64) : (at32)), \
                #type "." #field " lies where callers expect it")
#define RVQAPI_SIZE(type, size32, size64)                                    \
  RVQAPI_ASSERT(sizeof(type) == (sizeof(void*) == 8 ? (size64) : (size32)), \
                #type " has the size callers expect")

RVQAPI_SIZE(kvrApiVersionEx, 16, 16);
RVQAPI_AT(kvrApiVersionEx, reserved, 12, 12);
RVQAPI_SIZE(rvqDate, 8, 8);
RVQAPI_SIZE(kvrObjName, 2309, 2309);
RVQAPI_AT(kvrObjName, ll, 2050, 2050);
RVQAPI_AT(kvrObjName, dirDelimiter, 2308, 2308);
RVQAPI_SIZE(S_rvqObjName, 2308, 2308);
RVQAPI_AT(DataBlk, bufferPtr, 12, 16);
RVQAPI_AT(DataBlk, numBytesCompressed, 16, 24);
RVQAPI_AT(kvrEnvSetUp, argv, 3844, 3848);
RVQAPI_AT(kvrEnvSetUp, logName, 3848, 3856);
RVQAPI_AT(kvrEnvSetUp, acceptPriorSetUp, 4108, 4116);
RVQAPI_SIZE(kvrEnvSetUp, 4112, 4120);
RVQAPI_AT(kvrInitExIn_t, apiVersion, 4, 8);
RVQAPI_AT(kvrInitExIn_t, delimiter, 40, 80);
RVQAPI_AT(kvrInitExIn_t, useUnicode, 44, 84);
RVQAPI_AT(kvrInitExIn_t, runAsService, 52, 92);
RVQAPI_AT(kvrInitExIn_t, encryptKey, 60, 104);
RVQAPI_AT(kvrInitExIn_t, numKvrBuffers, 68, 116);
RVQAPI_SIZE(kvrInitExIn_t, 72, 120);
RVQAPI_SIZE(rvqInitExIn_t, 72, 120);
RVQAPI_AT(kvrInitExOut_t, serverName, 6, 6);
RVQAPI_AT(kvrInitExOut_t, serverVer, 72, 72);
RVQAPI_SIZE(kvrInitExOut_t, 80, 80);
RVQAPI_AT(kvrOptStruct, serverAddress, 2630, 2630);
RVQAPI_AT(kvrOptStruct, passwordAccess, 3728, 3728);
RVQAPI_SIZE(kvrOptStruct, 3732, 3732);
RVQAPI_AT(rvqOptStruct, nodeName, 3652, 3652);
RVQAPI_AT(rvqOptStruct, compression, 3720, 3720);
RVQAPI_AT(rvqRCMsgExIn_t, english, 10, 10);
RVQAPI_AT(rvqRCMsgExOut_t, msg, 4, 8);
RVQAPI_AT(kvrLogExIn_t, message, 20, 24);
RVQAPI_AT(kvrLogExIn_t, appVersion, 56, 64);
RVQAPI_SIZE(kvrLogExIn_t, 72, 80);
RVQAPI_AT(kvrTraceExIn_t, traceOn, 12, 16);
RVQAPI_AT(rvqTraceOpsIn_t, traceFlags, 8, 16);
RVQAPI_AT(kvrSessInfo, serverDateTime, 70, 70);
RVQAPI_AT(kvrSessInfo, txnByteLimit, 144, 144);
RVQAPI_AT(kvrSessInfo, configFile, 280, 280);
RVQAPI_AT(kvrSessInfo, policyActivated, 1624, 1624);
RVQAPI_AT(kvrSessInfo, serverName, 1668, 1668);
RVQAPI_AT(kvrSessInfo, retentionProtection, 1736, 1736);
RVQAPI_SIZE(kvrSessInfo, 1740, 1740);
RVQAPI_AT(kvrSignOnIn_t, nodeName, 4, 8);
RVQAPI_AT(kvrSignOnIn_t, ownerName, 8, 16);
RVQAPI_AT(kvrSignOnIn_t, userName, 16, 32);
RVQAPI_AT(kvrSignOnIn_t, applType, 24, 48);
RVQAPI_AT(kvrSignOnIn_t, options, 32, 64);
RVQAPI_AT(kvrSignOnIn_t, delimiter, 36, 72);
RVQAPI_AT(kvrSignOnIn_t, useUnicode, 40, 76);
RVQAPI_AT(kvrSignOnIn_t, crossPlatform, 44, 80);
RVQAPI_SIZE(kvrSignOnOut_t, 4, 4);
RVQAPI_AT(kvrSignOnAuthExIn_t, authData, 2, 2);
RVQAPI_AT(kvrSignOnAuthExIn_t, authDataLen, 68, 68);
RVQAPI_AT(kvrSignOnAuthExIn_t, authData2, 72, 72);
RVQAPI_AT(kvrSignOnAuthExIn_t, authData2Len, 136, 136);
RVQAPI_AT(kvrSignOnAuthExIn_t, form, 140, 140);
RVQAPI_AT(kvrSignOnAuthExOut_t, answerLen, 68, 68);
RVQAPI_AT(kvrSignOnAuthExOut_t, answer2Len, 136, 136);
RVQAPI_AT(kvrSignOnAuthExOut_t, rc, 140, 140);
RVQAPI_AT(kvrSoAuthResultIn_t, form, 4, 4);
RVQAPI_AT(kvrSoAuthResultIn_t, authData, 8, 8);
RVQAPI_AT(kvrSoAuthResultIn_t, authDataLen, 72, 72);
RVQAPI_AT(kvrSoAuthResultIn_t, authData2, 76, 76);
RVQAPI_AT(kvrSoAuthResultIn_t, authData2Len, 140, 140);
RVQAPI_AT(kvrSoAuthResultOut_t, result2, 4, 4);
RVQAPI_AT(kvrSoAuthResultOut_t, lastAccess, 6, 6);
RVQAPI_AT(kvrSoAuthResultOut_t, lastAccess2, 14, 14);
RVQAPI_AT(kvrBeginVerifierUpdateIn_t, newNode, 4, 8);
RVQAPI_AT(kvrBeginVerifierUpdateIn_t, signOffOnly, 8, 16);
RVQAPI_AT(kvrVerifierUpdateIn_t, oldVerifierLen, 68, 68);
RVQAPI_AT(kvrVerifierUpdateIn_t, newVerifier, 72, 72);
RVQAPI_AT(kvrVerifierUpdateIn_t, newVerifierLen, 136, 136);

RVQAPI_AT(kvrObjAttr, sizeEstimate, 68, 68);
RVQAPI_AT(kvrObjAttr, objInfo, 84, 88);
RVQAPI_AT(kvrObjAttr, mcnameP, 88, 96);
RVQAPI_AT(kvrObjAttr, compressAlwaysOw, 96, 108);
RVQAPI_SIZE(kvrObjAttr, 100, 112);
RVQAPI_AT(kvrArchiveData, descr, 4, 8);
RVQAPI_SIZE(kvrArchiveData, 8, 16);
RVQAPI_AT(kvrBindMCOut_t, backupGroupExists, 36, 36);
RVQAPI_AT(kvrBindMCOut_t, backupDestination, 44, 44);
RVQAPI_AT(kvrBindMCOut_t, archiveDestination, 75, 75);
RVQAPI_SIZE(kvrBindMCOut_t, 108, 108);
RVQAPI_AT(kvrEndTxnExIn_t, vote, 8, 8);
RVQAPI_SIZE(kvrEndTxnExIn_t, 12, 12);
RVQAPI_AT(kvrEndTxnExOut_t, groupLeaderObjId, 4, 4);
RVQAPI_AT(kvrEndTxnExOut_t, deferredReason, 14, 14);
RVQAPI_SIZE(kvrEndTxnExOut_t, 16, 16);
RVQAPI_SIZE(kvrEndSendObjExIn_t, 8, 8);
RVQAPI_AT(kvrEndSendObjExOut_t, objCompressed, 12, 12);
RVQAPI_AT(kvrEndSendObjExOut_t, totalLFBytesSent, 24, 24);
RVQAPI_AT(kvrEndSendObjExOut_t, encryptionType, 32, 32);
RVQAPI_SIZE(kvrEndSendObjExOut_t, 36, 36);
RVQAPI_AT(kvrDelObjInfo, id.objId, 4, 4);
RVQAPI_AT(kvrDelObjInfo, name.objNameP, 4, 8);
RVQAPI_AT(kvrDelObjInfo, name.copyGroup, 8, 16);
RVQAPI_SIZE(kvrDelObjInfo, 12, 24);
RVQAPI_SIZE(rvqDelObjInfo, 12, 24);

RVQAPI_AT(kvrRequestBufferOut_t, dataPtr, 4, 8);
RVQAPI_AT(kvrRequestBufferOut_t, bufferLen, 8, 16);
RVQAPI_AT(kvrSendBufferDataIn_t, dataPtr, 12, 16);
RVQAPI_AT(kvrSendBufferDataIn_t, numBytes, 16, 24);
RVQAPI_AT(kvrReleaseBufferIn_t, dataPtr, 12, 16);

RVQAPI_AT(rvqGetList, objId, 8, 8);
RVQAPI_SIZE(rvqGetList, 16, 24);
RVQAPI_AT(kvrGroupHandlerIn_t, leaderObjId, 12, 12);
RVQAPI_AT(kvrGroupHandlerIn_t, uniqueGroupTag, 20, 24);
RVQAPI_AT(kvrGroupHandlerIn_t, objName, 24, 32);
RVQAPI_AT(kvrGroupHandlerIn_t, memberObjList, 28, 40);
RVQAPI_SIZE(kvrGroupHandlerIn_t, 44, 64);
RVQAPI_SIZE(rvqGroupHandlerIn_t, 44, 64);

RVQAPI_AT(rvqObjAttr, mcnameP, 88, 96);
RVQAPI_SIZE(rvqObjAttr, 92, 104);

RVQAPI_AT(kvrUpdateObjExIn_t, descr, 12, 16);
RVQAPI_AT(kvrUpdateObjExIn_t, objAttr, 20, 32);
RVQAPI_AT(kvrUpdateObjExIn_t, objUpdAct, 24, 40);
RVQAPI_AT(kvrUpdateObjExIn_t, objId, 28, 44);
RVQAPI_SIZE(kvrUpdateObjExIn_t, 36, 56);
RVQAPI_SIZE(rvqUpdateObjExIn_t, 36, 56);
RVQAPI_AT(kvrRenameObjIn_t, objName, 12, 16);
RVQAPI_AT(kvrRenameObjIn_t, newHl, 16, 24);
RVQAPI_AT(kvrRenameObjIn_t, newLl, 1041, 1049);
RVQAPI_AT(kvrRenameObjIn_t, merge, 1300, 1308);
RVQAPI_AT(kvrRenameObjIn_t, objId, 1304, 1312);
RVQAPI_SIZE(kvrRenameObjIn_t, 1312, 1320);
RVQAPI_SIZE(rvqRenameObjIn_t, 1312, 1320);
RVQAPI_AT(kvrRetentionEventIn_t, objList.numObjId, 16, 20);
RVQAPI_AT(kvrRetentionEventIn_t, objList.objId, 20, 24);
RVQAPI_SIZE(kvrRetentionEventIn_t, 24, 32);
RVQAPI_AT(kvrQryRespAccessData, owner, 67, 67);
RVQAPI_AT(kvrQryRespAccessData, objName, 132, 132);
RVQAPI_AT(kvrQryRespAccessData, accessType, 2444, 2444);
RVQAPI_SIZE(kvrQryRespAccessData, 2452, 2452);
RVQAPI_AT(rvqQryRespAccessData, accessType, 2440, 2440);
RVQAPI_SIZE(rvqQryRespAccessData, 2448, 2448);
RVQAPI_AT(kvrQryBackupSetData, insDateLowerBound, 16, 32);
RVQAPI_AT(kvrQryBackupSetData, bsetDataType, 64, 80);
RVQAPI_AT(kvrQryBackupSetData, tocRequired, 68, 84);
RVQAPI_SIZE(kvrQryBackupSetData, 72, 88);
RVQAPI_AT(kvrQryRespBackupSetData, platform, 132, 132);
RVQAPI_AT(kvrQryRespBackupSetData, domainName, 149, 149);
RVQAPI_AT(kvrQryRespBackupSetData, baseDataType, 2199, 2199);
RVQAPI_AT(kvrQryRespBackupSetData, tocExists, 2200, 2200);
RVQAPI_AT(kvrQryRespBackupSetData, insDate, 2460, 2460);
RVQAPI_AT(kvrQryRespBackupSetData, objId, 2468, 2468);
RVQAPI_AT(kvrQryRespBackupSetData, retention, 2508, 2508);
RVQAPI_SIZE(kvrQryRespBackupSetData, 2512, 2512);
RVQAPI_AT(kvrLoadTocIn, idList, 4, 8);
RVQAPI_AT(kvrLoadTocIn, mergeActive, 12, 20);
RVQAPI_SIZE(kvrLoadTocIn, 16, 24);
RVQAPI_AT(kvrLoadTocOut, abortReasonCode, 10, 10);
RVQAPI_AT(kvrLoadTocOut, statusQryDelay, 14, 14);
RVQAPI_SIZE(kvrLoadTocOut, 16, 16);
RVQAPI_AT(kvrRemoteDisk, serial, 195, 195);
RVQAPI_AT(kvrRemoteDisk, blockSize, 336, 336);
RVQAPI_AT(kvrRemoteDisk, serverHandle, 344, 344);
RVQAPI_AT(kvrRemoteDisk, next, 348, 352);
RVQAPI_AT(kvrRemoteExtent, offset, 8, 8);
RVQAPI_AT(kvrRemoteExtent, length, 16, 16);
RVQAPI_AT(kvrRemoteExtent, disk, 32, 32);
RVQAPI_AT(kvrRemoteExtent, next, 36, 40);
RVQAPI_AT(kvrRemoteDiskExtentList_t, numDisks, 4, 4);
RVQAPI_AT(kvrRemoteDiskExtentList_t, disks, 8, 8);
RVQAPI_AT(kvrRemoteDiskExtentList_t, numExtents, 12, 16);
RVQAPI_AT(kvrRemoteDiskExtentList_t, extents, 16, 24);
RVQAPI_AT(kvrRemoteInitIn, destinationPool, 5, 5);
RVQAPI_AT(kvrRemoteInitIn, nodeName, 36, 36);
RVQAPI_AT(kvrRemoteInitIn, diskList, 104, 104);
RVQAPI_AT(kvrRemoteInitIn, fsName, 108, 112);
RVQAPI_AT(kvrRemoteInitIn, tocMode, 1133, 1137);
RVQAPI_AT(kvrRemoteInitIn, tocModeFixed, 1136, 1140);
RVQAPI_AT(kvrRemoteBeginOut, procToken, 16, 16);
RVQAPI_AT(kvrRemoteBeginOut, sourceFsName, 51, 51);
RVQAPI_AT(kvrRemoteBeginOut, sourceLL, 2101, 2101);
RVQAPI_AT(kvrRemoteBeginOut, destFsName, 2357, 2357);
RVQAPI_AT(kvrRemoteBeginOut, destLL, 4407, 4407);
RVQAPI_AT(kvrRemoteBeginOut, totalBytesInOp, 4664, 4664);
RVQAPI_AT(kvrRemoteBeginOut, nodeName, 4672, 4672);
RVQAPI_AT(kvrRemoteBeginOut, initiatingAdmin, 4737, 4737);
RVQAPI_AT(kvrRemoteBeginOut, status, 4802, 4802);
RVQAPI_AT(kvrRemoteBeginOut, valuesToIgnore, 4804, 4804);
RVQAPI_SIZE(kvrRemoteBeginOut, 4808, 4808);
RVQAPI_AT(kvrRemoteRefIn, ref.diskList, 4, 8);
RVQAPI_AT(kvrRemoteRefIn, ref.dest.fsName, 6, 10);
RVQAPI_AT(kvrRemoteProgressOut, procEndTime, 8, 8);
RVQAPI_AT(kvrRemoteProgressOut, bytesMoved, 20, 20);
RVQAPI_AT(kvrRemoteProgressOut, percentComplete, 30, 30);
RVQAPI_SIZE(kvrRemoteProgressOut, 32, 32);
RVQAPI_AT(kvrQryRemoteProcessData, remoteMoverType, 67, 67);
RVQAPI_AT(kvrQryRespAuthNodesData, policyDomain, 84, 84);
RVQAPI_AT(kvrQryRespAuthNodesData, locked, 124, 124);
RVQAPI_SIZE(kvrQryRespAuthNodesData, 128, 128);
RVQAPI_AT(kvrQryRespRemoteFSData, fsType, 1027, 1027);
RVQAPI_AT(kvrQryRespRemoteFSData, capacity, 1068, 1068);
RVQAPI_SIZE(kvrQryRespRemoteFSData, 1076, 1076);
RVQAPI_AT(kvrQryRespRemoteProcessData, destLL, 4407, 4407);
RVQAPI_AT(kvrQryRespRemoteProcessData, elapsedTime, 4664, 4664);
RVQAPI_AT(kvrQryRespRemoteProcessData, totalBytesInOp, 4676, 4676);
RVQAPI_AT(kvrQryRespRemoteProcessData, status, 4749, 4749);
RVQAPI_AT(kvrQryRespRemoteProcessData, initiatingAdmin, 4751, 4751);
RVQAPI_AT(kvrQryRespRemoteProcessData, valuesToIgnore, 4817, 4817);
RVQAPI_SIZE(kvrQryRespRemoteProcessData, 4820, 4820);
RVQAPI_AT(kvrSendImageObjRtrvIn, ll, 1034, 1034);
RVQAPI_AT(kvrSendImageObjRtrvIn, objId, 1292, 1292);
RVQAPI_AT(kvrSendImageObjRtrvIn, tocSetToken, 1304, 1304);
RVQAPI_SIZE(kvrSendImageObjRtrvIn, 1308, 1308);
RVQAPI_SIZE(PartialObjData, 20, 20);
RVQAPI_AT(PartialObjData, partialObjLength, 12, 12);
RVQAPI_AT(rvqGetList, partialObjData, 12, 16);
RVQAPI_AT(kvrBeginGetDataExIn_t, getType, 12, 12);
RVQAPI_AT(kvrBeginGetDataExIn_t, objList, 16, 16);
RVQAPI_AT(kvrBeginGetDataExIn_t, tocSetToken, 20, 24);
RVQAPI_SIZE(kvrBeginGetDataExIn_t, 24, 32);
RVQAPI_AT(kvrGetBufferDataOut_t, bufferHandle, 2, 2);
RVQAPI_AT(kvrGetBufferDataOut_t, dataPtr, 4, 8);
RVQAPI_AT(kvrGetBufferDataOut_t, numBytes, 8, 16);
RVQAPI_AT(kvrEndGetDataExOut_t, reason, 2, 2);
RVQAPI_AT(kvrEndGetDataExOut_t, totalLFBytesRecv, 4, 4);
RVQAPI_AT(kvrQryArchiveData, insDateLowerBound, 12, 24);
RVQAPI_AT(kvrQryArchiveData, expDateUpperBound, 36, 48);
RVQAPI_AT(kvrQryArchiveData, descr, 44, 56);
RVQAPI_SIZE(kvrQryArchiveData, 48, 64);
RVQAPI_AT(kvrQryBackupData, objState, 12, 24);
RVQAPI_AT(kvrQryBackupData, pitDate, 14, 26);
RVQAPI_AT(kvrQryBackupData, tocSetToken, 24, 36);
RVQAPI_AT(kvrQryBackupData, fsIdInToc, 28, 40);
RVQAPI_SIZE(kvrQryBackupData, 32, 48);
RVQAPI_AT(kvrQryTocBackupData, objState, 12, 24);
RVQAPI_AT(kvrQryTocBackupData, pitDate, 14, 26);
RVQAPI_AT(kvrQryTocBackupData, tocSetToken, 24, 36);
RVQAPI_SIZE(kvrQryTocBackupData, 28, 40);
RVQAPI_AT(kvrQryBackupGroups, fsName, 4, 8);
RVQAPI_AT(kvrQryBackupGroups, groupLeaderObjId, 12, 24);
RVQAPI_AT(kvrQryBackupGroups, objType, 20, 32);
RVQAPI_AT(kvrQryBackupGroups, fsIdInToc, 28, 40);
RVQAPI_SIZE(kvrQryBackupGroups, 32, 48);
RVQAPI_AT(kvrQryMCData, mcDetail, 8, 16);
RVQAPI_SIZE(kvrQryMCData, 12, 24);
RVQAPI_AT(kvrQryRespArchiveData, copyGroup, 2312, 2312);
RVQAPI_AT(kvrQryRespArchiveData, owner, 2347, 2347);
RVQAPI_AT(kvrQryRespArchiveData, objId, 2412, 2412);
RVQAPI_AT(kvrQryRespArchiveData, insDate, 2430, 2430);
RVQAPI_AT(kvrQryRespArchiveData, objInfoLen, 2702, 2702);
RVQAPI_AT(kvrQryRespArchiveData, restoreOrderExt, 2960, 2960);
RVQAPI_AT(kvrQryRespArchiveData, compressType, 2988, 2988);
RVQAPI_AT(kvrQryRespArchiveData, encryptionType, 2991, 2991);
RVQAPI_SIZE(kvrQryRespArchiveData, 2992, 2992);
RVQAPI_SIZE(kvrGroupMember, 12, 12);
RVQAPI_AT(kvrQryRespBackupData, objState, 2429, 2429);
RVQAPI_AT(kvrQryRespBackupData, objInfo, 2448, 2448);
RVQAPI_AT(kvrQryRespBackupData, sizeEstimate, 2724, 2724);
RVQAPI_AT(kvrQryRespBackupData, groupObjId, 2732, 2732);
RVQAPI_AT(kvrQryRespBackupData, baseRestoreOrder, 3000, 3000);
RVQAPI_AT(kvrQryRespBackupData, fsID, 3020, 3020);
RVQAPI_AT(kvrQryRespBackupData, isGroupLeader, 3028, 3028);
RVQAPI_AT(kvrQryRespBackupData, tocStatus, 3036, 3036);
RVQAPI_AT(kvrQryRespBackupData, groupMemberCount, 3044, 3044);
RVQAPI_AT(kvrQryRespBackupData, groupMembers, 3048, 3048);
RVQAPI_AT(kvrQryRespBackupData, encryptionType, 3052, 3056);
RVQAPI_SIZE(kvrQryRespBackupData, 3056, 3064);
RVQAPI_AT(kvrQryARespBackupData, insDate, 2412, 2412);
RVQAPI_AT(kvrQryARespBackupData, objInfo, 2422, 2422);
RVQAPI_SIZE(kvrQryARespBackupData, 2680, 2680);
RVQAPI_AT(kvrQryRespProxyNodeData, llAddress, 197, 197);
RVQAPI_SIZE(kvrQryRespProxyNodeData, 262, 262);
RVQAPI_AT(kvrQryOptionData, optName, 2, 2);
RVQAPI_SIZE(kvrQryOptionData, 1028, 1028);
RVQAPI_AT(kvrQryRespOptionData, optValue, 2, 2);
RVQAPI_SIZE(kvrQryRespOptionData, 1282, 1282);
RVQAPI_SIZE(kvrQryRespMCData, 290, 290);
RVQAPI_AT(kvrQryRespMCDetailData, archDet, 292, 292);
RVQAPI_AT(kvrQryRespMCDetailData, archDet.bLanFreeDest, 364, 364);
RVQAPI_AT(kvrQryRespMCDetailData, archDet.retainMin, 374, 374);
RVQAPI_AT(kvrQryRespMCDetailData, backDet, 376, 376);
RVQAPI_AT(kvrQryRespMCDetailData, backDet.destination, 420, 420);
RVQAPI_AT(kvrQryRespMCDetailData, backDet.bSrvFreeDest, 456, 456);
RVQAPI_SIZE(kvrQryRespMCDetailData, 460, 460);
RVQAPI_AT(kvrQryRespFSData, fsType, 1027, 1027);
RVQAPI_AT(kvrQryRespFSData, occupancy, 1060, 1060);
RVQAPI_AT(kvrQryRespFSData, fsInfo, 1078, 1078);
RVQAPI_AT(kvrQryRespFSData, backStartDate, 1580, 1580);
RVQAPI_AT(kvrQryRespFSData, incrImageDate, 1596, 1596);
RVQAPI_AT(kvrQryRespFSData, fsID, 1608, 1608);
RVQAPI_SIZE(kvrQryRespFSData, 1612, 1612);
RVQAPI_AT(kvrRegFSData, occupancy, 12, 24);
RVQAPI_AT(kvrRegFSData, fsInfoLen, 28, 40);
RVQAPI_AT(kvrRegFSData, fsInfo, 30, 42);
RVQAPI_SIZE(kvrRegFSData, 532, 544);
RVQAPI_AT(kvrFSUpd, occupancy, 8, 16);
RVQAPI_AT(kvrFSUpd, fsInfo, 26, 34);
RVQAPI_SIZE(kvrFSUpd, 528, 536);
RVQAPI_AT(rvqQryArchiveData, descr, 44, 56);
RVQAPI_AT(rvqQryBackupData, pitDate, 14, 26);

#undef RVQAPI_AT
#undef RVQAPI_SIZE
#undef RVQAPI_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* RVQAPI_H */
