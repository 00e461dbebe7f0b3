// The delta restore list: pairs the base and the delta component of each file
// a restore brings back as a sub-file delta, names the working files they are
// written to, rebuilds the file once both are there and moves it into place.
// One list belongs to one restore operation; its restore threads share it,
// and every change to the lists, an item or the working directory is made
// under the list's nested mutex.
#pragma once

#include <cstdint>

#include "common/ut/dfcglist.h"

struct Attrib;
struct LinkedList_t;
struct MutexDesc;
struct ServerAttrib;
struct fileSpec_t;

// The component a call is about.
enum pairType_t { dcBase = 0, dcDelta = 1, dcNoPair = 2 };

// Restore kinds (restoreKind).
constexpr int DC_RESTORE_CLASSIC = 1;
constexpr int DC_RESTORE_NQR = 2;
constexpr int DC_RESTORE_NQR_OBJECT = 3;

// The callback code under which an incomplete pair is reported to the restore.
constexpr int DC_CB_INCOMPLETE_PAIR = 41;

struct dcListItem_t {
  unsigned long long deltaObjId;
  unsigned long long baseObjId;
  char* finalPath;
  char* deltaPath;
  char* basePath;
  char* reconPath;  // the rebuild copy of the delta
  int finalPathSet;
  int deltaReceived;
  int baseReceived;
  int bothReceived;
  int restored;  // the rebuilt file was moved into place
  int synched;
  int skipped;
  int noReplace;  // the answer to "replace the existing file?", asked once per pair
  int answered;
  int keep;  // 1: the item's files stay and no notice is given
  int reserved;
  uint32_t restOrder[5];  // most significant word first
  int encrypted;
  int callerValue1;
  int deltaOnly;  // 1: the delta component is moved into place without a rebuild
  int finalChecked;  // the deciding component asked whether the final name may be written
  int finalFailed;   // and the answer was no: the other component is not written either
};

struct dcListSearch_t {
  unsigned long long objId;
  int kind;
};

struct dcListDirNode_t {
  char* path;
  int removed;
};

struct dcListObj_t {
  LinkedList_t* itemList;  // of dcListItem_t
  LinkedList_t* dirList;   // of dcListDirNode_t: working directories this list made
  MutexDesc* mutex;        // taken nested
  int memPool;             // -1 when none
  int restoreKind;         // DC_RESTORE_*, 0 otherwise
  char* reconDir;          // the working directory's path below a file space
  int reconDirSet;
  int restartFlag;  // 1 for a restarted no-query restore
  int streamIncomplete;  // 1 until a no-query stream's closing verb arrived

  int (*addListItem)(dcListObj_t* list, ServerAttrib* srvAttr, Attrib* attr, int value1,
                     int deltaOnly);
  dcListItem_t* (*addListItemNqr)(dcListObj_t* list, unsigned long long baseId);
  dcListItem_t* (*findListItem)(dcListObj_t* list, unsigned long long id, pairType_t* kind);
  dcListItem_t* (*findListItemByBase)(dcListObj_t* list, dcListSearch_t* search);
  int (*synchEntry)(dcListObj_t* list, unsigned long long deltaId, int value);
  int (*calculatePath)(dcListObj_t* list, dcListItem_t* item, fileSpec_t* spec, pairType_t kind);
  int (*updListItemStatus)(dcListObj_t* list, dcListItem_t* item, pairType_t kind, int value);
  int (*cleanUp)(void* restoreObject, dcListObj_t* list);
  int (*destroyMemPool)(dcListObj_t* list);
  int (*reconstructDeltaBase)(dcListObj_t* list, dcListItem_t* item);
  int (*reconstructTavmoDeltaBase)(dcListObj_t* list, dcListItem_t* item);
  int (*renameToFinalLocation)(dcListObj_t* list, dcListItem_t* item);
  int (*setListObjReconDir)(dcListObj_t* list, const char* path);
  dsCompare_t (*compareDeltaId)(void* itemData, void* key);
  dsCompare_t (*compareBaseId)(void* itemData, void* key);
  dsCompare_t (*compareBothIds)(void* itemData, void* key);
  dsCompare_t (*compareFsListItem)(void* nodeData, void* path);
  int (*sortCompare)(const void* nodeA, const void* nodeB, const void* context);
};

// What the list needs of the verb layer and of the restore engine, installed
// by them (tests install fakes). Without an installed call the list answers
// soundly: attributes cannot be read (addListItem gives 102), no working
// directory can be named (calculatePath gives 102), nobody is told of an
// incomplete pair (it is still logged).
struct dcListSeam_t {
  // The object's id, its base's id and its restore order key; 0 or a code.
  int (*readSrvAttrib)(ServerAttrib* srvAttr, unsigned long long* objId, unsigned long long* baseId,
                       uint32_t restOrder[5]);
  // Writes a working-directory name below a file space for the path and the
  // restore kind's letter into out (DC_SUBPATH_SIZE bytes); 0 or a code.
  int (*buildSubPath)(char* out, const char* path, const char* letter);
  // Tells the restore that the file at finalPath stayed incomplete (value 646).
  void (*notifyIncomplete)(void* restoreObject, int callbackCode, int value, const char* finalPath);
};
constexpr unsigned DC_SUBPATH_SIZE = 256;

// Installs the calls (null: the sound answers above); returns the previous.
dcListSeam_t dcListSetSeam(const dcListSeam_t* seam);

// Null when any part cannot be made (everything made is freed).
dcListObj_t* new_dcListObj();
void delete_dcListObj(dcListObj_t* list);
