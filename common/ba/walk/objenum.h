// Object enumeration: the scan that turns an enumeration entry of a backup
// request into file names (mapped into snapshot volumes when the files are
// read from snapshots), the exclude test, the volume matching, the walk that
// backs the names up, and the decision whether a group needs a new backup.
// Runs on the producer thread; the group decision takes the session lock
// around its server exchanges.
#pragma once

#include <cstdint>

#include "common/ba/walk/baobject.h"

struct LinkedList_t;
struct Attrib;
struct fileSpec_t;
struct TxnBlock;

constexpr int OBJENUM_NAME_LEN = 1280;
constexpr int OBJENUM_VOL_LEN = 1024;
constexpr int BA_STATUS_GROUP_PROCESSED = 102;
constexpr int BA_STATUS_GROUP_REASSIGNED = 96;

struct objEnumFile_t {
  int recursive;
  uint8_t fileFlag;  // handed out with every name of this file
  char* path;
  char* name;         // a name, or a pattern with "*" and "?"
  char* altLocation;  // when not empty, the names are read from here
  char* extra;
};

struct objEnum_t {
  uint64_t groupId;
  uint64_t parentGroupId;
  uint64_t prevGroupId;
  LinkedList_t* files;     // objEnumFile_t, in order
  LinkedList_t* excludes;  // compiled patterns (mxCompile programs)
  uint64_t sizeTotal;      // sizes of the files the walk found
  int countOnly;           // count into sizeTotal, send nothing
  int useSnapVolumes;
  int continueOnError;
  int plainPaths;  // volume mapping by text substitution
  int isGroup;
  int reassigned;
  int expandMode;
  uint8_t backupDest;
  int restoreEnum;  // 1: scanned by the restore's snapshot copy, which takes destination names
};

struct objEnumScanHandle_t {
  unsigned fileIndex;
  int expanding;
  LinkedList_t* volumeList;  // snapVolEntry_t, borrowed
  LinkedList_t* expansion;
  unsigned expansionIndex;
};

int objEnumScanBegin(objEnumScanHandle_t** out, LinkedList_t* volumes);
// 0 with the next name (OBJENUM_NAME_LEN bytes), RC_FINISHED at the end, or a
// failure. volume (OBJENUM_VOL_LEN bytes) and flag may be null.
int objEnumGetNextObj(objEnumScanHandle_t* h, objEnum_t* e, char* name, char* volume,
                      uint8_t* flag);
// The restore's form: as above, and destName (OBJENUM_NAME_LEN bytes) gets
// the name the file is copied to, empty when it goes back to its own place.
// The name is always the file's path and name (an alternate location names
// only the destination), only "*" makes a pattern, nothing is excluded, and
// a volume that is not a file space of the volume list (ignoring case) ends
// the scan with 109. volume (OBJENUM_VOL_LEN bytes) may be null.
int objEnumGetNextObj(objEnumScanHandle_t* h, objEnum_t* e, char* name, char* volume,
                      char* destName);
void objEnumScanEnd(objEnumScanHandle_t* h);
// *excluded 1 when name matches an exclude pattern of the entry (tested on the
// real volume's name when the entry reads snapshot volumes).
int ExcludeFile(const char* name, objEnum_t* e, LinkedList_t* volumes, int* excluded);
// The volume with the longest name that prefixes path (ignoring case):
// volume, its snapshot volume and the rest of path. RC_DIR_MISSING when none.
int GetBestVolumeMatch(const char* path, LinkedList_t* volumes, char* volume, char* snapVolume,
                       char* remainder);
int objEnumDeleteEnumEntry(objEnum_t* e);
int objEnumDeleteFileEntry(objEnumFile_t* f);

// What the walks need beyond the scan; installed by tests (null restores).
struct objEnumOps {
  int (*getAttrib)(fileSpec_t* spec, Attrib* attr);
  void (*bind)(backupPrivObject_t* bo, fileSpec_t* spec, Attrib* attr);
  int (*backObj)(backupPrivObject_t* bo, int kind, fileSpec_t* spec, Attrib* attr);
  // The member's version in group groupId: 0 with its attributes, 2 when the
  // group has no such member, else a failure.
  int (*queryGroupMember)(backupPrivObject_t* bo, fileSpec_t* member, uint64_t groupId,
                          Attrib* server);
  int (*assignToGroup)(backupPrivObject_t* bo, uint64_t parent, uint64_t member);
  int (*removeFromGroup)(backupPrivObject_t* bo, uint64_t parent, uint64_t member);
  // Days since the server stored attr's version; the copy group's frequency
  // and mode of attr's binding (mode 2 absolute).
  int (*daysSinceStored)(backupPrivObject_t* bo, const Attrib* server);
  int (*copyGroupFrequency)(const Attrib* attr, int* mode);
  // The platform's pattern expansion below path (null: psFileEnumEntries).
  int (*enumEntries)(char* path, char* pattern, int recursive, LinkedList_t** out, unsigned mode);
};
void objEnumSetOps(const objEnumOps* ops);

int PrivObjEnumBack(backupPrivObject_t* bo, backupSpec* spec);
int PrivPSObjEnumBack(backupPrivObject_t* bo, backupSpec* spec);

int DoesBackupGroupNeeded(backupPrivObject_t* bo, backupSpec* spec, objEnum_t* e, int* needed,
                          TxnBlock* item);
// *changed 1 when member differs from its version in group groupId.
int CompareFile(backupPrivObject_t* bo, fileSpec_t* member, uint64_t groupId, Attrib* attr,
                int* changed);
int CheckWriterStatus(backupPrivObject_t* bo, backupSpec* spec, void* snap);
int CreateLocalBackup(backupPrivObject_t* bo, backupSpec* spec);
