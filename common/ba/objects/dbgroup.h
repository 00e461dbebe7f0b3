// Database backups as group trees on the server: one database group per
// backup, a host group per database host, a partition group per partition,
// the database's files as partition members. Reads such trees back into a
// four-level list (with the point-in-time rule, filters and walkers the
// database commands use), creates and closes the leaders of a new tree, and
// runs the tree test driver. Called on the command's thread with its
// session; no lock, the lists are never shared.
#pragma once

#include <cstdint>

#include "common/cu/cuqrepos.h"
#include "common/fio/fioattrib.h"
#include "common/fio/lbattrib.h"
#include "common/ut/nfdate.h"

struct LinkedList_t;
struct llNode_t;
struct Sess_o;
struct corrCTable_t;
struct corrSTable_t;
struct fileSpec_t;

// Where a backup is kept: its location byte and its location text.
constexpr uint8_t QD9_LOC_LOCAL = 1;
constexpr uint8_t QD9_LOC_SERVER = 2;
constexpr uint8_t QD9_DEST_BOTH = 3;  // a backup destination naming both
constexpr const char QD9_LOCTEXT_LOCAL[] = "LOCAL";
constexpr const char QD9_LOCTEXT_SERVER[] = "KVR";
constexpr const char QD9_BACKUP_STATE[] = "BACKUP_STATE";
constexpr const char QD9_CONFIG[] = "CONFIG";
constexpr const char QD9_PARTITION_PREFIX[] = "PARTITIONNAME_";

// Backup types and backup-state flag bits of the local-backup attributes.
constexpr uint32_t QD9_BACKUP_FULL = 1;
constexpr uint32_t QD9_BACKUP_INCR = 2;
constexpr uint16_t QD9_STATE_BIT0 = 0x0001;  // kept out of restores; marked "*" in listings
constexpr uint16_t QD9_STATE_BIT1 = 0x0002;  // a full backup with it is kept out of withdraws

// Object types of the tree's objects.
constexpr uint8_t QD9_OBJ_FILE = 1;
constexpr uint8_t QD9_OBJ_GROUP_BASE = 20;
constexpr uint8_t QD9_OBJ_LOCAL_CONTAINER = 23;
constexpr uint8_t QD9_OBJ_ALL = 0xFE;  // every member of a group, leaders included

// Leader kinds of qd9GroupCreateGroupLeader.
constexpr uint8_t QD9_CREATE_DATABASE = 1;
constexpr uint8_t QD9_CREATE_HOST = 2;
constexpr uint8_t QD9_CREATE_PARTITION = 3;
constexpr uint8_t QD9_CREATE_CONTAINER = 4;
constexpr uint8_t QD9_CREATE_BACKUP_STATE = 5;

// Functions of qd9GroupFuncBasedFilter.
constexpr int QD9_FUNC_RESTORE = 0;
constexpr int QD9_FUNC_WITHDRAW = 1;

constexpr uint16_t QD9_OBJINFO_MAX = 1536;

// One database file of a partition.
struct qd9ObjectGroupQuery_t {
  char* fullName;  // file space + high-level + low-level name
  uint8_t taken;   // set once qd9GroupGetNextFileEntry handed it out
  uint64_t objId;
  uint8_t objType;
  Attrib* attr;       // own copy, or null
  ServerAttrib* srvAttr;  // own copy (its group entries dropped), or null
  uint32_t fsID;
  uint8_t* objInfo;  // own copy of objInfoLen bytes, or null
  int16_t objInfoLen;
};

struct qd9PartitionGroupQuery_t {
  char* partitionName;
  uint64_t groupId;
  uint64_t size;
  int32_t picked;
  char* containerName;   // records made by name for a backup only
  LinkedList_t* objects;  // of qd9ObjectGroupQuery_t, null until read
};

struct qd9HostGroupQuery_t {
  char* hostName;
  uint64_t groupId;
  uint64_t size;
  int32_t picked;
  LinkedList_t* partitions;  // of qd9PartitionGroupQuery_t, null until read
};

// One database backup (one database group).
struct qd9DatabaseGroupQuery_t {
  char* databaseName;  // file-space name without its "/"
  char* instance;
  char* database;
  char* locationText;  // null in a record made by name
  uint64_t groupId;
  nfDate backupDate;
  uint64_t size;
  int32_t state;  // 1 active, else inactive
  int32_t picked;
  uint8_t location;   // QD9_LOC_*
  uint8_t pickLevel;  // deepest level picked: 1 database, 2 host, 3 partition; 0 none
  uint8_t removeMark;
  uint16_t backupStateFlags;
  uint8_t attribByte;
  uint32_t backupType;
  char* backupStatePath;  // the backup-state object's names, or null
  char* backupStateName;
  uint64_t backupStateObjId;
  LinkedList_t* hosts;  // of qd9HostGroupQuery_t, null until read
};

// The backup-state leader as qd9GroupCreateGroupLeader made it.
struct qd9BackupStateInfo_t {
  char hl[1023];
  char ll[257];
  uint64_t objId;
  uint32_t mgmtClass;
  uint32_t copyGroup;
};

// ---- Reading a tree ----
// Builds the list of database dbName's backups (result must point to null;
// it receives the list, partial ones too, for the caller to delete). Host
// and partition filters are optional; withHosts 0 reads the database level
// only; groupId nonzero makes the one database record from the arguments
// (host filter as high-level, partition filter as low-level name, groupAttr)
// instead of querying. 0, 2 when nothing matched, 102, 109, or the failing
// request's code.
int qd9GroupBuildQueryList(char* dbName, char* hostFilter, char* partFilter, Sess_o* sess,
                           uint8_t state, int withHosts, nfDate* pitDate, uint8_t backupDest,
                           corrSTable_t* stable, LinkedList_t** result, uint64_t groupId,
                           localBkupDepAttrib_t* groupAttr);

// Record makers: null with *rc 109 (bad name) or 102.
qd9DatabaseGroupQuery_t* qd9GroupCreateDatabaseQueryEntry(const char* fsName, const char* hl,
                                                          uint64_t objId, int state,
                                                          const char* ll,
                                                          const localBkupDepAttrib_t* lb, int* rc);
qd9DatabaseGroupQuery_t* qd9GroupCreateDatabaseQueryEntry(const char* dbName, const char* instance,
                                                          const char* database, uint8_t location,
                                                          const nfDate* backupDate, int* rc);
qd9HostGroupQuery_t* qd9GroupCreateHostQueryEntry(const char* ll, uint64_t groupId, uint64_t size,
                                                  int* rc);
qd9HostGroupQuery_t* qd9GroupCreateHostQueryEntry(const char* hostName, int* rc);
qd9PartitionGroupQuery_t* qd9GroupCreatePartitionQueryEntry(const char* ll, uint64_t groupId,
                                                            uint64_t size, int* rc);
qd9PartitionGroupQuery_t* qd9GroupCreatePartitionQueryEntry(const char* partitionName,
                                                            const char* containerName, int* rc);
qd9ObjectGroupQuery_t* qd9GroupCreateObjectQueryEntry(const char* fullName, uint64_t objId,
                                                      uint8_t objType, const Attrib* attr,
                                                      const ServerAttrib* srvAttr, uint32_t fsID,
                                                      const uint8_t* objInfo, int16_t objInfoLen,
                                                      int* rc);

// Item destructors of the four list levels; each frees its sublist too.
void qd9DbListDestructor(void* item);
void qd9HostListDestructor(void* item);
void qd9PartitionListDestructor(void* item);
void qd9ObjectListDestructor(void* item);

// ---- Filters on a database list ----
void RemoveListEntries(LinkedList_t* list);  // drops the records marked for removal
void qd9GroupInactiveFilter(LinkedList_t* list);  // keeps the first record only
// Restore (function 0) drops backups with state bit 0; withdraw (any other)
// drops non-incremental backups with state bit 1. *count: records left.
void qd9GroupFuncBasedFilter(LinkedList_t* list, int function, uint32_t* count);
void qd9GroupBackupStateFilter(LinkedList_t* list, uint32_t* count);
// Keeps the picked records, and in them the picked hosts and partitions down
// to the record's pick level.
void qd9GroupPickFilter(LinkedList_t* list);
// Sorts newest first; with a point-in-time date keeps per location the
// newest backup taken at or before it. backupDest is not looked at.
void FilterPitDate(LinkedList_t* list, uint8_t backupDest, nfDate* pitDate);
// llSortList's compare: the newer backup first, equal dates in their order.
int qd9GroupSortCompare(const void* nodeA, const void* nodeB, const void* context);

// The next object of the record at node not handed out yet: its full name
// (the record's own text) and its partition's group id. 0, 121 when all
// were taken, 109 for a null node.
int qd9GroupGetNextFileEntry(llNode_t* node, char** name, uint64_t* groupId);
// The number after the "PARTITIONNAME_" prefix (its length is skipped).
int qd9GetPartitionId(const char* name);

// ---- Creating and closing a tree ----
// The database's file specification, file space "/" + dbName; with prepare
// the file space is registered on the server (ctable required), else its id
// is looked up in stable (0 when unknown). Null with *rc 109 or 102.
fileSpec_t* qd9GroupCreateFileSpec(const char* dbName, corrCTable_t* ctable, corrSTable_t* stable,
                                   Sess_o* sess, int prepare, int* rc);
int qd9GroupInitializeLbAttribs(localBkupDepAttrib_t* lb);
int qd9GroupInitializeAttribs(Attrib* attr, localBkupDepAttrib_t* lb);
// One leader of kind createType (QD9_CREATE_*) under parentId (0 none). 0,
// 109 for a missing argument or a state-info out with another kind, or the
// group function's code.
int qd9GroupCreateGroupLeader(uint8_t createType, uint8_t location, const char* instance,
                              const char* database, const char* host, const char* partition,
                              const char* container, localBkupDepAttrib_t* lb, fileSpec_t* spec,
                              uint64_t parentId, uint64_t* newId, uint32_t mgmtClass,
                              uint32_t copyGroup, const nfDate* backupDate,
                              qd9BackupStateInfo_t* stateInfo, Sess_o* sess);
// Every leader of record's tree (database, backup state, hosts, partitions,
// containers); the new ids go into the records. fsNameOut gets
// FS_NAME_MAX + 1 bytes at most.
int qd9GroupCreateGroups(qd9DatabaseGroupQuery_t* record, char* fsNameOut, corrCTable_t* ctable,
                         corrSTable_t* stable, uint32_t* fsIdOut, uint32_t mgmtClass,
                         uint32_t copyGroup, uint16_t stateFlags, qd9BackupStateInfo_t* stateInfo,
                         Sess_o* sess);
int qd9GroupCloseGroupLeader(uint8_t createType, uint8_t location, const char* instance,
                             const char* database, fileSpec_t* spec, uint64_t groupId,
                             uint32_t mgmtClass, uint32_t copyGroup, Sess_o* sess);
// Closes the database group leader of record (the only leader closed).
int qd9GroupCloseGroups(qd9DatabaseGroupQuery_t* record, corrSTable_t* stable, uint32_t mgmtClass,
                        uint32_t copyGroup, Sess_o* sess);

// The tree test driver: for each location in mask (bit 1 LOCAL, 2 KVR) a
// database group with three hosts of two partitions each.
int qd9GroupTest(Sess_o* sess, const char* dbName, uint8_t mask);
// Appends one numbered test object to every partition of list.
int qd9GroupTestFiles(LinkedList_t* list);
