// The local file-system table: one item per file system mounted here, with
// what backup, restore and file-space registration need of it. Filled in one
// sweep (ctGetTable) or a file space at a time (ctCheckAddFileSpace). The
// fills and ctRemTable hold the table's nested mutex; lookups and accessors
// take none (no thread fills the table while others read it).
#pragma once

#include <cstdint>

#include "common/unxsvc/psmount.h"

struct fileSpec_t;
struct LinkedList_t;
struct llNode_t;
struct MutexDesc;
struct corrCTable_t;

struct _CorrCInfo {
  llNode_t* listNode;   // the item's node in the item list
  _CorrCInfo* corrCID;  // the identity handed to callers: the item itself
  char* fsName;         // file-space name
  char* fsType;         // type name as the platform reports it
  char delimiter;       // directory delimiter
  uint16_t infoWord;    // the information's code page word
  char driveLetter;     // 0 here
  uint64_t capacity;    // bytes
  uint64_t occupancy;   // bytes in use
  double capacityKB;    // kilobytes plus 0.5
  uint32_t blockSize;   // fragment size
  uint32_t percentUsed;
  int journaled;  // the journal daemon journals this file system
  int remote;
  int removable;
  int isAccessible;  // the file system reports its own name
  int isNamed;       // the file system has a name of its own
  int dupName;       // another item has this name but another access path
  int hasDriveLetter;
  int hasMountPath;         // mountPath is valid
  uint64_t fsIdent;         // identity of the mount point's status
  uint32_t fsBasicType;     // FS_BASIC_*
  int isLogicalVolume;      // a raw logical-volume entry
  uint32_t associatedFsID;  // server file-space id, set after registration
  char* fsAccess;           // the name by which the file system is reached
  char* serverName;
  char* targetService;
  uint32_t unusedWords[2];
  uint32_t infoWord2;
  int isClusterDisk;
  uint8_t associatedFsCsType;  // code-set type of the server file space
  int bIsFSCaseSensitive;
  int isSnapActive;
  uint32_t snapHandle;
  char* altName;
  char* mountPath;
  char* fsLabel;
  char* macHfsFsName;
  int bIsMacHfsFS;
};

// Class bits of ctGetNextItem.
constexpr unsigned CT_CLASS_LOCAL = 0x01;  // local fixed file systems
constexpr unsigned CT_CLASS_REMOTE = 0x02;
constexpr unsigned CT_CLASS_REMOVABLE = 0x04;
constexpr unsigned CT_CLASS_LOGICAL_VOLUME = 0x10;

// Catalogue texts of item names: a file system that does not report its
// name, one without a name of its own, one named by its drive letter.
constexpr int CT_MSG_UNNAMED_FS = 11308;
constexpr int CT_MSG_INACCESSIBLE_FS = 11309;
constexpr int CT_MSG_DRIVE_FS = 11310;

struct privCorrCTable_t {
  LinkedList_t* itemList;  // items, not owned by the list
  int itemPool;            // every item and item text; -1 once destroyed
  MutexDesc* tableMutex;   // nested
};

// Every operation takes the table first. The slots are in this order.
struct corrCTable_t {
  // 0 at the end of the sweep; 102 when no working specification or
  // enumeration; a lock failure as it came. typeMask: PS_MNT_* bits.
  int (*ctGetTable)(corrCTable_t* t, unsigned short typeMask, const char* serverName,
                    const char* nodeName, void* journalConn);
  int (*ctRemTable)(corrCTable_t* t);
  // The item of spec's file space, added when missing: 0; 124 when its
  // information cannot be read; 102.
  int (*ctCheckAddFileSpace)(corrCTable_t* t, fileSpec_t* spec, _CorrCInfo** corrCID);
  unsigned (*ctGetNumEntries)(corrCTable_t* t);
  _CorrCInfo* (*ctGetNextItem)(corrCTable_t* t, _CorrCInfo* previous, unsigned classMask);
  // By the first criterion given: corrCID as is, else fsName, else fsAccess.
  _CorrCInfo* (*ctFindItem)(corrCTable_t* t, _CorrCInfo* corrCID, const char* fsName,
                            const char* fsAccess);
  _CorrCInfo* (*ctGetcorrCID)(corrCTable_t* t, _CorrCInfo* item);
  char* (*ctGetFilespaceName)(corrCTable_t* t, _CorrCInfo* item);
  char* (*ctGetMacHfsFsName)(corrCTable_t* t, _CorrCInfo* item);
  int (*ctSetMacHfsFsName)(corrCTable_t* t, _CorrCInfo* item, const char* name);
  int (*ctGetBIsMacHfsFS)(corrCTable_t* t, _CorrCInfo* item);
  int (*ctSetBIsMacHfsFS)(corrCTable_t* t, _CorrCInfo* item, int on);
  int (*ctGetBIsFSCaseSensitive)(corrCTable_t* t, _CorrCInfo* item);
  char* (*ctGetFilespaceAccess)(corrCTable_t* t, _CorrCInfo* item);
  char* (*ctGetFilespaceType)(corrCTable_t* t, _CorrCInfo* item);
  // The drive letter, ':' and a terminator into out[3]; 0 (102 for null).
  int (*ctGetDriveLetter)(corrCTable_t* t, _CorrCInfo* item, char* out);
  uint32_t (*ctGetAssociatedFsID)(corrCTable_t* t, _CorrCInfo* item);
  int (*ctSetAssociatedFsID)(corrCTable_t* t, _CorrCInfo* item, uint32_t fsID);
  uint8_t (*ctGetAssociatedFsCsType)(corrCTable_t* t, _CorrCInfo* item);
  int (*ctSetAssociatedFsCsType)(corrCTable_t* t, _CorrCInfo* item, uint8_t csType);
  int (*ctIsClusterDisk)(corrCTable_t* t, _CorrCInfo* item);
  int (*ctIsJournaled)(corrCTable_t* t, _CorrCInfo* item);
  char* (*ctGetAltName)(corrCTable_t* t, _CorrCInfo* item);
  int (*ctSetAltName)(corrCTable_t* t, _CorrCInfo* item, const char* name);
  int (*ctGetIsSnapActive)(corrCTable_t* t, _CorrCInfo* item);
  int (*ctSetIsSnapActive)(corrCTable_t* t, _CorrCInfo* item, int on);
  uint32_t (*ctGetSnapHandle)(corrCTable_t* t, _CorrCInfo* item);
  int (*ctSetSnapHandle)(corrCTable_t* t, _CorrCInfo* item, uint32_t handle);
  char* (*ctGetMountPath)(corrCTable_t* t, _CorrCInfo* item);

  privCorrCTable_t* priv;
};

// Null when anything cannot be made (what was made is released).
corrCTable_t* new_CorrCTable();
void delete_CorrCTable(corrCTable_t* table);  // null allowed
