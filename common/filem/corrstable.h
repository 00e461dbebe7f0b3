// corrSTable_t: the in-memory table of the file spaces the server holds for
// one node (name, id, type, code set, dates), loaded by a file-space query and
// read by the backup walk, the restore, the queries and the operand parser.
// Each table has its own re-entrant mutex, taken before the session lock;
// lookups and getters do not lock (callers sharing a table hold ctLockTable).
#pragma once

#include <cstdint>

#include "common/ut/nfdate.h"

struct Sess_o;
struct fileSpec_t;
struct DccStatusOutput;
struct corrSTable_t;
struct privCorr_t;
struct PrivDataPool;
struct policyObject_t;

// Limits of the texts exchanged with the server about one file space.
constexpr unsigned CT_FS_NAME_MAX = 1024;     // name buffer: 1024 characters and the 0
constexpr unsigned CT_ENTRY_NAME_MAX = 1025;  // characters an entry keeps of a name
constexpr unsigned CT_FS_TYPE_MAX = 30;       // type buffer: 30 characters and the 0
constexpr unsigned CT_FS_INFO_SIZE = 513;     // the server's information block
constexpr unsigned CT_FS_INFO_KEPT = 8;       // bytes of it an entry keeps
constexpr unsigned CT_FS_INFO_DRIVE_OFF = 7;  // the drive ordinal (1 = A, 0 none)
constexpr uint16_t CT_CODESET_UNICODE = 0x7000;

// Table types: how the table is filled.
constexpr uint8_t CT_TYPE_NORMAL = 0;           // file-space query of the node
constexpr uint8_t CT_TYPE_BACKUPSET = 1;        // object-set query of a backup set on the server
constexpr uint8_t CT_TYPE_LOCAL_BACKUPSET = 2;  // a backup set read through the local server

// ctCheckFSIntegrity results.
constexpr int CT_INTEGRAL = 0;
constexpr int CT_NO_FS = 1;
constexpr int CT_NO_INCR_DATE = 2;
constexpr int CT_DELETED_SINCE = 3;
constexpr int CT_POLICY_CHANGED = 4;

// Catalogue messages of the table.
constexpr int CT_MSG_QUERY_SEND_FAILED = 20617;  // insert: the code
constexpr int CT_MSG_ADD_FAILED = 20618;         // insert: bytes of an entry
constexpr int CT_MSG_QUERY_START = 20619;
constexpr int CT_MSG_ENTRY = 20622;         // name, id, start date, start time, drive letter
constexpr int CT_MSG_QUERY_FAILED = 20623;  // insert: the code

// Session-object ids the table reads.
constexpr uint8_t CT_SESS_NODE_NAME = 5;
constexpr uint8_t CT_SESS_CLIENT_PLATFORM = 7;
constexpr int CT_SESS_GETLOCK = 1;
constexpr int CT_SESS_FREELOCK = 3;
constexpr int CT_CLIENT_TYPE_API = 4;  // the programming-interface library

// One file space as the loaders, the registration and the table exchange it;
// built zeroed on the caller's stack with its four buffers.
struct fileSpaceInfo_t {
  char* name;  // CT_FS_NAME_MAX + 1 bytes
  char driveOrdinal;
  uint32_t fsID;
  char* type;       // CT_FS_TYPE_MAX + 1 bytes
  uint8_t* fsInfo;  // CT_FS_INFO_SIZE bytes
  nfDate backStartDate;
  nfDate backCompleteDate;
  char delimiter;
  uint16_t codeSetType;      // CT_CODESET_UNICODE for a Unicode file space
  uint32_t newlyRegistered;  // set by the registration
  nfDate incrImageDate;
  uint8_t renameState;
  nfDate deleteDate;
  char* macHfsName;  // CT_FS_NAME_MAX + 1 bytes, first byte 0
  uint32_t maxPathLength;
  uint32_t objectCount;
};

// One entry; lives in the table's pool until the next load, ctRemTable or
// delete_CorrSTable.
struct llNode_t;
struct _CorrSInfo {
  llNode_t* node;  // the list node holding this entry: the entry is its own cursor
  uint32_t fsID;
  char* name;
  char* access;  // the name
  char* type;
  char delimiter;
  uint16_t codeSetType;
  uint32_t caseSensitive;
  nfDate backStartDate;
  nfDate backCompleteDate;
  nfDate incrImageDate;
  nfDate deleteDate;
  uint8_t fsInfo[CT_FS_INFO_KEPT];
  uint8_t renameState;
  char* macHfsName;   // always null
  uint32_t isMacHfs;  // always 0
  uint32_t maxPathLength;
  uint32_t objectCount;
};

// The operations; callers always call through the slots.
struct corrSTable_t {
  int (*ctGetTable)(Sess_o* sess, corrSTable_t* t);
  int (*ctGetTableForToken)(Sess_o* sess, corrSTable_t* t, uint32_t token);
  int (*ctRemTable)(corrSTable_t* t);
  int (*ctCheckAddFileSpace)(Sess_o* sess, corrSTable_t* t, char* fsName, char driveOrdinal,
                             uint32_t* fsIdOut, fileSpec_t* spec);
  int (*ctCheckFSIntegrity)(Sess_o* sess, corrSTable_t* t, char* fsName);
  uint32_t (*ctGetNumEntries)(corrSTable_t* t);
  _CorrSInfo* (*ctGetNextItem)(corrSTable_t* t, _CorrSInfo* e);
  _CorrSInfo* (*ctFindItem)(corrSTable_t* t, uint32_t fsId, char* fsName);
  uint32_t (*ctGetfsID)(corrSTable_t* t, _CorrSInfo* e);
  char* (*ctGetFilespaceName)(corrSTable_t* t, _CorrSInfo* e);
  char* (*ctGetMacHfsFsName)(corrSTable_t* t, _CorrSInfo* e);
  int (*ctGetBIsMacHfsFS)(corrSTable_t* t, _CorrSInfo* e);
  int (*ctGetBIsFSCaseSensitive)(corrSTable_t* t, _CorrSInfo* e);
  char* (*ctGetFsAccess)(corrSTable_t* t, _CorrSInfo* e);
  char* (*ctGetFilespaceType)(corrSTable_t* t, _CorrSInfo* e);
  void (*ctGetDriveLetter)(corrSTable_t* t, _CorrSInfo* e, char* out);  // 3 bytes
  nfDate (*ctGetBackStartDate)(corrSTable_t* t, _CorrSInfo* e);
  nfDate (*ctGetBackCompleteDate)(corrSTable_t* t, _CorrSInfo* e);
  _CorrSInfo** (*ctMakeIndexArray)(corrSTable_t* t);  // rvqFree the array
  nfDate (*ctGetIncrImageDate)(corrSTable_t* t, _CorrSInfo* e);
  uint32_t (*ctGetMaxPathLength)(_CorrSInfo* e);
  uint32_t (*ctGetObjectCount)(_CorrSInfo* e);
  nfDate (*ctGetDeleteDate)(corrSTable_t* t, _CorrSInfo* e);
  uint8_t (*ctGetFsCsType)(corrSTable_t* t, _CorrSInfo* e);
  uint8_t (*ctGetFsRenameState)(corrSTable_t* t, _CorrSInfo* e);
  void (*ctSetObjSetInfo)(corrSTable_t* t, uint8_t tableType, uint8_t location, char* objSetName);
  void (*ctSetTableType)(corrSTable_t* t, uint8_t tableType);
  void (*ctSetCaseSensitivity)(corrSTable_t* t, int caseSensitive);
  uint32_t (*ctLockTable)(corrSTable_t* t);
  uint32_t (*ctUnlockTable)(corrSTable_t* t);
  uint32_t (*ctGetTocSetToken)(corrSTable_t* t);
  int (*ctSetTocSetToken)(corrSTable_t* t, uint32_t token);
  int (*ctSetBackupSetNames)(corrSTable_t* t, char* names);
  void (*ctSetBackupSetDataType)(corrSTable_t* t, uint8_t dataType);
  void (*ctSetBackupSetStatusOutput)(corrSTable_t* t, DccStatusOutput* out);

  privCorr_t* priv;    // plain form
  PrivDataPool* pool;  // pool form (backup-set loading); null here
};

// What the table needs of the session object, the server verb layer and the
// policy set, installed by those layers; the registration is fsCheckAdd's.
// With a call missing: the session lock succeeds (nothing to share), texts are
// null, the session is not Unicode-enabled, the queries answer 136 (no verb
// layer), without a policy object the policy date is the lowest, and the
// object-set and table-of-contents loads are the backup-set loading's
// (CtGetTableObjSet, LoadToc); a slot that is set replaces them.
struct ctSessionCalls {
  int (*sessLock)(Sess_o* sess, int lockType);
  char* (*sessGetString)(Sess_o* sess, uint8_t id);
  int (*sessIsUnicodeEnabled)(Sess_o* sess);
  int (*sessGetClientType)(Sess_o* sess);  // the options object's client type
  int (*cuFSQry)(Sess_o* sess, char* node, char* fsPattern, uint8_t unicode);
  int (*cuFSQryEnhanced)(Sess_o* sess, char* node, char* fsPattern, uint8_t unicode,
                         uint32_t tocSetToken);
  // Fills the next file space into info (its buffers given): 0, 121 at the
  // end, the abort reason, or 136.
  int (*cuGetFSQryResp)(Sess_o* sess, fileSpaceInfo_t* info);
  // The session's policy object, whose set's date tells a changed policy.
  policyObject_t* (*sessGetPolicy)(Sess_o* sess);
  int (*loadToc)(Sess_o* sess, corrSTable_t* t);
  int (*objSetLoad)(Sess_o* sess, corrSTable_t* t);
};
void ctSetSessionCalls(const ctSessionCalls* calls);  // null removes them

corrSTable_t* new_CorrSTable(char* node, char* backupSetNames, uint32_t tocSetToken,
                             uint8_t backupSetDataType, char* objSetName, uint8_t location);
void delete_CorrSTable(corrSTable_t* t);
// Under the table lock: the node whose file spaces are queried.
void ctTempSetFromNode(corrSTable_t* t, char* node);

// Read by the backup-set loading of the same table.
uint8_t ctGetTableType(corrSTable_t* t);
const char* ctGetNodeName(corrSTable_t* t);
const char* ctGetBackupSetNames(corrSTable_t* t);
// Adds a file space as the loaders do: 0 or 102.
int ctAddItem(corrSTable_t* t, const fileSpaceInfo_t* info);

// Installs the table into the operand parser and the platform's name split.
void ctInstallFsTableHooks();

// The backup-set loads of a plain table. The object-set load (table types 1
// and 2) reads the file spaces of the table's object set under the table lock
// and the session lock: 0 without an object-set name (nothing loaded).
// LoadToc has the server load the table of contents of the backup set the
// table names and stores its token in the table: 0 when there is none.
int CtGetTableObjSet(Sess_o* sess, corrSTable_t* t);
int LoadToc(Sess_o* sess, corrSTable_t* t);

// ---- Shared with the pool form of the table ----

// The plain operations, priv and pool null.
void ctInitOperations(corrSTable_t* t);

// The buffers a fileSpaceInfo_t points into, zeroed; several kilobytes, so
// made on the heap.
struct ctFsRecord {
  char name[CT_FS_NAME_MAX + 1];
  char type[CT_FS_TYPE_MAX + 1];
  uint8_t info[CT_FS_INFO_SIZE];
  char macHfs[CT_FS_NAME_MAX + 1];
  fileSpaceInfo_t fs;
  ctFsRecord() { clear(); }
  // Clears the fields for the next response, keeping the buffers.
  void clear();
  // Terminates the texts a peer may have left unterminated.
  void terminate();
};

// Fills e (its list node kept) from info as a load adds it, the texts copied
// into pool: 0, or 102 when the pool is short.
int ctFillEntry(_CorrSInfo* e, int pool, const fileSpaceInfo_t* info, int caseSensitivity);
// Entries of a table's list (of _CorrSInfo*): the next after e (the first
// for null), and the one with fsId (when not 0) or else named fsName.
struct LinkedList_t;
_CorrSInfo* ctNextInList(LinkedList_t* l, _CorrSInfo* e);
_CorrSInfo* ctFindInList(LinkedList_t* l, uint32_t fsId, const char* fsName);

// The session lock for a scope, taken after the table lock.
class ctSessionGuard {
 public:
  explicit ctSessionGuard(Sess_o* s);
  ~ctSessionGuard();
  ctSessionGuard(const ctSessionGuard&) = delete;
  ctSessionGuard& operator=(const ctSessionGuard&) = delete;
  int rc() const { return rc_; }

 private:
  Sess_o* s_;
  int rc_;
};

// The file-space query of a normal load, under the caller's table and session
// locks: the node's file spaces (token 0) or those of a table of contents.
// Each supported file space goes to add; fail is called after any failure.
// 0 at the end of the response stream, 102 when add fails, else the code.
struct ctFsQuery_t {
  const char* node;
  uint32_t token;
  void* ctx;
  int (*add)(void* ctx, const fileSpaceInfo_t* info);
  void (*fail)(void* ctx);
};
int ctQueryFileSpaces(Sess_o* sess, const ctFsQuery_t* q);

// One response of an object-set load, read into rec: the texts terminated,
// the delimiter dropped (the response carries none for the record), a
// supported file space handed to add; rec is cleared for the next response.
// 0, or add's code.
int ctTakeObjSetSpace(ctFsRecord* rec, void* ctx,
                      int (*add)(void* ctx, const fileSpaceInfo_t* info));

// Registers fsName with the server (ctCheckAddFileSpace without the table):
// rec holds the answer; 2 from the server becomes RC_FS_NOT_AVAILABLE.
int ctRegisterFileSpace(Sess_o* sess, char* fsName, char driveOrdinal, fileSpec_t* spec,
                        ctFsRecord* rec);
