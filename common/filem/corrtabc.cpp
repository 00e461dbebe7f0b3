/*
 * Keeps a table of the mounted file systems, with each item and its texts held in one memory pool
 * and a list that gives the order. Both ways of filling it, the sweep of the mount enumeration and
 * the single check-and-add, end in addCorrItem, which builds an item, marks duplicates and appends
 * it. Callers reach the operations through slots copied from kTemplate, and an item serves as its
 * own handle for lookups, iteration and accessors. Removing the table's content destroys the pool,
 * so item and text pointers handed out earlier become invalid and later adds fail with
 * RC_NO_MEMORY.
 */
#include "common/filem/corrtabc.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/string/strutils.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "corrtabc.cpp";

namespace {

// Compared with the reported type name in addCorrItem to decide where an item's name comes from.
constexpr char kVirtualFsType[] = "KVRVFS";

// A negative pool handle means that creation failed or ctRemTable has run; code that allocates
// item memory tests this first.
bool poolAlive(corrCTable_t* t) { return t != nullptr && t->priv->itemPool >= 0; }

// A pool copy of text; null stays null. ok turns false when a copy fails.
char* poolCopy(int pool, const char* text, bool* ok) {
  // An absent text is not a failure, so ok keeps its value and the item simply holds null.
  if (text == nullptr) return nullptr;
  char* c = mpStrDup(pool, text);
  if (c == nullptr) *ok = false;
  return c;
}

// The item's name from the information and the file specification.
char* itemName(int pool, const fioStatFSInfo& info, bool* ok) {
  // The name is the file system's own when it is accessible and named, otherwise a catalogue text.
  // For example, isAccessible 1 with isNamed 0 gives message 11308, and isAccessible 0 without a
  // drive letter gives 11309.
  char* msg = nullptr;
  if (info.isAccessible == 1 && info.isNamed == 1) return poolCopy(pool, info.fsName, ok);
  if (info.isAccessible == 1)
    nlMessage(msg, CT_MSG_UNNAMED_FS);
  else if (info.hasDriveLetter == 1)
    nlMessage(msg, CT_MSG_DRIVE_FS, 0);  // no drive letters on this platform
  else
    nlMessage(msg, CT_MSG_INACCESSIBLE_FS);
  // Without a message text the item would have no name to be found by, so this counts as a failed
  // copy.
  if (msg == nullptr) {
    *ok = false;
    return nullptr;
  }
  char* name = poolCopy(pool, msg, ok);
  // The message is a separate heap buffer; only the pool copy lives on with the item.
  dsFree(msg);
  return name;
}

// Takes over only plain values; the texts need the pool and are copied by addCorrItem. Flags are
// reduced to 0 or 1, whatever nonzero value the information carries.
void copyInfo(_CorrCInfo* it, const fioStatFSInfo& info) {
  it->delimiter = info.delimiter;
  it->infoWord = info.codePage;
  it->capacity = info.fsCapacity;
  it->occupancy = info.fsOccupancy;
  it->capacityKB = info.fsCapacityKB;
  it->blockSize = info.blockSize;
  it->percentUsed = info.fsPercntUsed;
  it->remote = info.isRemote != 0;
  it->removable = info.isRemovable != 0;
  it->isAccessible = info.isAccessible != 0;
  it->isNamed = info.isNamed != 0;
  it->hasDriveLetter = info.hasDriveLetter != 0;
  it->fsIdent = info.mntInode;
  it->fsBasicType = info.basicType;
  it->infoWord2 = info.reserved1;
  it->bIsFSCaseSensitive = info.isCaseSensitive != 0;
  // The information of this platform has no drive letters, mount paths
  // apart from the name, labels, cluster disks or logical-volume entries.
}

// Marks every named removable file system that shares the new item's name
// through another access path, and the new item with them.
void markDuplicates(corrCTable_t* t, _CorrCInfo* item) {
  // A new item that is unnamed or not removable causes no marking at all, even if an earlier item
  // has the same name.
  if (!item->isNamed || !item->removable) return;
  LinkedList_t* l = t->priv->itemList;
  for (llNode_t* n = l->llGetNextItem(l, nullptr); n != nullptr; n = l->llGetNextItem(l, n)) {
    auto* other = static_cast<_CorrCInfo*>(l->llGetData(l, n));
    if (other == item || strStrCmpFS(other->fsName, item->fsName) != 0) continue;
    // The same name with the same access path is not a duplicate in this sense. With one name
    // reached through /a and /b both items get dupName 1; reached through /a twice, neither does.
    if (strStrCmpFS(other->fsAccess, item->fsAccess) == 0) continue;
    other->dupName = 1;
    item->dupName = 1;
  }
}

// Builds the item completely before linking it, so a failed copy never leaves a half-filled item
// in the list. The memory of a failed attempt stays in the pool until the pool is destroyed. The
// caller holds the table mutex.
int addCorrItem(corrCTable_t* t, fileSpec_t* spec, const fioStatFSInfo& info, _CorrCInfo** corrCID,
                int journaled) {
  if (!poolAlive(t)) return RC_NO_MEMORY;
  int pool = t->priv->itemPool;
  auto* it = static_cast<_CorrCInfo*>(mpAlloc(pool, sizeof(_CorrCInfo)));
  if (it == nullptr) return RC_NO_MEMORY;
  // Fields that copyInfo and the lines below do not set, such as driveLetter, mountPath,
  // isClusterDisk and associatedFsID, rely on this to read as 0 or null.
  memset(it, 0, sizeof *it);
  copyInfo(it, info);
  it->journaled = journaled;
  // Collects the outcome of all five text copies, so one test after the last of them is enough.
  bool ok = true;
  // A virtual file system is named by the specification's file space (its
  // information has no name of its own to show).
  if (strcmp(info.fsTypeName, kVirtualFsType) == 0)
    it->fsName = poolCopy(pool, spec->fs, &ok);
  else
    it->fsName = itemName(pool, info, &ok);
  it->fsAccess = poolCopy(pool, spec->fs, &ok);
  it->fsType = poolCopy(pool, info.fsTypeName, &ok);
  it->serverName = poolCopy(pool, spec->serverName, &ok);
  it->targetService = poolCopy(pool, spec->targetService, &ok);
  it->corrCID = it;
  if (!ok) return RC_NO_MEMORY;
  // Runs before the insertion, so the walk meets only items added earlier.
  markDuplicates(t, it);
  LinkedList_t* l = t->priv->itemList;
  // The node is kept in the item so that ctGetNextItem can continue from the item alone.
  it->listNode = l->llInsertAtBottom(l, it);
  if (it->listNode == nullptr) return RC_NO_MEMORY;
  // The caller's handle and the specification are changed only once the item is in the list.
  if (corrCID != nullptr) *corrCID = it;
  spec->corrEntry = it;
  spec->bIsFSCaseSensitive = it->bIsFSCaseSensitive;
  return RC_OK;
}

// The stored item's own case sensitivity decides the comparison, so one search can treat different
// items differently. The casts only satisfy the parameter types of strStrCmpFS.
bool sameName(const _CorrCInfo* it, const char* name, const char* key) {
  return strStrCmpFS(const_cast<char*>(name), const_cast<char*>(key),
                     it->bIsFSCaseSensitive ? 1 : 0) == 0;
}

// Appends to whatever the list already holds. When memory runs out midway, the items added so far
// stay in the table and the code is returned.
int ctGetTable(corrCTable_t* t, unsigned short typeMask, const char* serverName,
               const char* nodeName, void* journalConn) {
  // The journal daemon does not run on this platform: no file system is
  // journaled, whatever the caller passes.
  (void)serverName;
  (void)nodeName;
  (void)journalConn;
  pkMutexNestedGuard lock(t->priv->tableMutex);
  if (!lock.held()) return lock.rc();
  LinkedList_t* l = t->priv->itemList;
  l->cachedNode = nullptr;
  l->cachedIndex = 0;
  // One working specification serves the whole sweep. addCorrItem copies its texts into the pool,
  // so neither the next round nor the deletion at the end affects stored items.
  fileSpec_t* work = fmNewFileSpec("", "", "");
  if (work == nullptr) return RC_NO_MEMORY;
  FileSystemQuery_t* q = new_FileSpaceList(typeMask);
  if (q == nullptr) {
    fmDeleteFileSpec(work);
    return RC_NO_MEMORY;
  }
  int rc;
  do {
    fioStatFSInfo info{};
    rc = fsGetNextFileSpace(q, &info, work);
    // addCorrItem returns only RC_OK or RC_NO_MEMORY, so RC_NO_MOUNT_POINT in the loop condition
    // always comes from the enumeration; that entry is skipped and the sweep goes on.
    if (rc == RC_OK) rc = addCorrItem(t, work, info, nullptr, 0);
  } while (rc == RC_OK || rc == RC_NO_MOUNT_POINT);
  // The end of the enumeration is the normal way out of the loop and counts as success.
  if (rc == RC_FINISHED) rc = RC_OK;
  delete_FileSpaceList(q);
  fmDeleteFileSpec(work);
  return rc;
}

int ctRemTable(corrCTable_t* t) {
  pkMutexNestedGuard lock(t->priv->tableMutex);
  if (!lock.held()) return lock.rc();
  // Frees all items and their texts at once. The list does not own its items, so deleting its
  // nodes afterwards needs nothing from the pool.
  if (t->priv->itemPool >= 0) rvqpDestroy(t->priv->itemPool, __FILE__, __LINE__);
  // Makes poolAlive false and keeps delete_CorrCTable from destroying the pool a second time.
  t->priv->itemPool = -1;
  LinkedList_t* l = t->priv->itemList;
  if (!l->llIsEmpty(l)) l->llDeleteAllItems(l);
  return RC_OK;
}

// Returns the first match in insertion order. When fsName is given, fsAccess is ignored, even if
// no name matches.
_CorrCInfo* ctFindItem(corrCTable_t* t, _CorrCInfo* corrCID, const char* fsName,
                       const char* fsAccess) {
  // A handle is the item itself, so it is returned without checking that it belongs to this table.
  if (corrCID != nullptr) return corrCID;
  if (t == nullptr || t->priv->itemList == nullptr) {
    TRLOG(TR_FS, "Corr Table Handle is NULL\n");
    return nullptr;
  }
  if (fsName == nullptr && fsAccess == nullptr) {
    TRLOG(TR_FS, "fsFindDrive: No valid search criteria given.\n");
    return nullptr;
  }
  LinkedList_t* l = t->priv->itemList;
  for (llNode_t* n = l->llGetNextItem(l, nullptr); n != nullptr; n = l->llGetNextItem(l, n)) {
    auto* it = static_cast<_CorrCInfo*>(l->llGetData(l, n));
    if (fsName != nullptr ? sameName(it, it->fsName, fsName) : sameName(it, it->fsAccess, fsAccess))
      return it;
  }
  return nullptr;
}

int ctCheckAddFileSpace(corrCTable_t* t, fileSpec_t* spec, _CorrCInfo** corrCID) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // Held across both the lookup and the add, so two threads cannot both miss the same file space
  // and add it twice.
  pkMutexNestedGuard lock(t->priv->tableMutex);
  if (!lock.held()) return lock.rc();
  // On a hit only corrCID is filled; the specification's corrEntry is set only when a new item is
  // added.
  if (_CorrCInfo* it = ctFindItem(t, nullptr, spec->fs, nullptr)) {
    if (corrCID != nullptr) *corrCID = it->corrCID;
    return RC_OK;
  }
  fioStatFSInfo info{};
  if (spec->virtualFSName != nullptr && spec->virtualFSName[0] != '\0') {
    virtualStatFS(spec, &info);
  } else if (fioStatFS(spec, &info) != RC_OK) {
    TRACE(TR_FS, "ctCheckAddFileSpace: no information on '%s'\n", spec->fs);
    return RC_NO_MOUNT_POINT;
  }
  return addCorrItem(t, spec, info, corrCID, 0);
}

unsigned ctGetNumEntries(corrCTable_t* t) {
  LinkedList_t* l = t->priv->itemList;
  return l->llGetNumItems(l);
}

// The host record of this platform never reports logical volumes.
bool hostHasLogicalVolumes() { return false; }

// A mask may combine classes, and one matching class is enough; mask 0 selects nothing. A file
// system both remote and removable is found with 0x02 or 0x04, but not with 0x01 unless it has a
// mount path.
bool inClasses(const _CorrCInfo* it, unsigned mask) {
  const bool local = !it->remote && !it->removable;
  // In this mode the remote and removable bits have no effect, since the function returns here.
  if (IsClusterNode() && fsubClusterDisksOnly())
    return (mask & CT_CLASS_LOCAL) && local && it->isClusterDisk && !it->isLogicalVolume;
  const bool clusterOk = !it->isClusterDisk || !fsubClusterDisksOnly();
  if ((mask & CT_CLASS_LOCAL) && local && clusterOk) return true;
  if ((mask & CT_CLASS_LOCAL) && it->hasMountPath && it->removable) return true;
  if ((mask & CT_CLASS_LOCAL) && hostHasLogicalVolumes() && local && !it->isLogicalVolume &&
      clusterOk)
    return true;
  if ((mask & CT_CLASS_REMOTE) && it->remote) return true;
  if ((mask & CT_CLASS_REMOVABLE) && it->removable) return true;
  // False on this platform because hostHasLogicalVolumes is false, so CT_CLASS_LOGICAL_VOLUME
  // alone selects no item.
  return (mask & CT_CLASS_LOGICAL_VOLUME) && hostHasLogicalVolumes() && it->isLogicalVolume;
}

// Start with null and pass each returned item back as previous. An item from before ctRemTable
// must not be passed, because its listNode is read.
_CorrCInfo* ctGetNextItem(corrCTable_t* t, _CorrCInfo* previous, unsigned classMask) {
  LinkedList_t* l = t->priv->itemList;
  llNode_t* n =
      previous != nullptr ? l->llGetNextItem(l, previous->listNode) : l->llGetNextItem(l, nullptr);
  for (; n != nullptr; n = l->llGetNextItem(l, n)) {
    auto* it = static_cast<_CorrCInfo*>(l->llGetData(l, n));
    if (inClasses(it, classMask)) return it;
  }
  return nullptr;
}

// ---- Item accessors ----
_CorrCInfo* ctGetcorrCID(corrCTable_t*, _CorrCInfo* it) { return it ? it->corrCID : nullptr; }
// The text getters return the pool's own pointer, not a copy; callers must not free it. Null means
// either no item or no such text.
char* ctGetFilespaceName(corrCTable_t*, _CorrCInfo* it) { return it ? it->fsName : nullptr; }
char* ctGetFilespaceAccess(corrCTable_t*, _CorrCInfo* it) { return it ? it->fsAccess : nullptr; }
char* ctGetFilespaceType(corrCTable_t*, _CorrCInfo* it) { return it ? it->fsType : nullptr; }
char* ctGetMountPath(corrCTable_t*, _CorrCInfo* it) { return it ? it->mountPath : nullptr; }
char* ctGetMacHfsFsName(corrCTable_t*, _CorrCInfo* it) { return it ? it->macHfsFsName : nullptr; }
char* ctGetAltName(corrCTable_t*, _CorrCInfo* it) { return it ? it->altName : nullptr; }
int ctGetBIsMacHfsFS(corrCTable_t*, _CorrCInfo* it) { return it ? it->bIsMacHfsFS : 0; }
int ctGetBIsFSCaseSensitive(corrCTable_t*, _CorrCInfo* it) {
  return it ? it->bIsFSCaseSensitive : 0;
}
int ctIsClusterDisk(corrCTable_t*, _CorrCInfo* it) { return it ? it->isClusterDisk : 0; }
int ctIsJournaled(corrCTable_t*, _CorrCInfo* it) { return it ? it->journaled : 0; }
// 0 stands both for a null item and for an id not yet set.
uint32_t ctGetAssociatedFsID(corrCTable_t*, _CorrCInfo* it) { return it ? it->associatedFsID : 0; }
uint8_t ctGetAssociatedFsCsType(corrCTable_t*, _CorrCInfo* it) {
  return it ? it->associatedFsCsType : 0;
}
int ctGetIsSnapActive(corrCTable_t*, _CorrCInfo* it) { return it ? it->isSnapActive : 0; }
uint32_t ctGetSnapHandle(corrCTable_t*, _CorrCInfo* it) { return it ? it->snapHandle : 0; }

int ctSetBIsMacHfsFS(corrCTable_t*, _CorrCInfo* it, int on) {
  if (it == nullptr) return RC_NO_MEMORY;
  it->bIsMacHfsFS = on;
  return RC_OK;
}
int ctSetAssociatedFsID(corrCTable_t*, _CorrCInfo* it, uint32_t fsID) {
  if (it == nullptr) return RC_NO_MEMORY;
  it->associatedFsID = fsID;
  return RC_OK;
}
int ctSetAssociatedFsCsType(corrCTable_t*, _CorrCInfo* it, uint8_t csType) {
  if (it == nullptr) return RC_NO_MEMORY;
  it->associatedFsCsType = csType;
  return RC_OK;
}
int ctSetIsSnapActive(corrCTable_t*, _CorrCInfo* it, int on) {
  if (it == nullptr) return RC_NO_MEMORY;
  it->isSnapActive = on;
  return RC_OK;
}
int ctSetSnapHandle(corrCTable_t*, _CorrCInfo* it, uint32_t handle) {
  if (it == nullptr) return RC_NO_MEMORY;
  it->snapHandle = handle;
  return RC_OK;
}

// An empty name clears both HFS fields.
int ctSetMacHfsFsName(corrCTable_t* t, _CorrCInfo* it, const char* name) {
  if (t == nullptr || it == nullptr) return RC_NO_MEMORY;
  if (name == nullptr || name[0] == '\0') {
    it->macHfsFsName = nullptr;
    it->bIsMacHfsFS = 0;
    return RC_OK;
  }
  // Clearing a name needs no memory and works without a pool; storing one does not.
  if (!poolAlive(t)) return RC_NO_MEMORY;
  char* c = mpStrDup(t->priv->itemPool, name);
  if (c == nullptr) return RC_NO_MEMORY;
  // The caller's buffer is not kept, and a replaced name stays in the pool until that is
  // destroyed. bIsMacHfsFS is left alone and has its own setter.
  it->macHfsFsName = c;
  return RC_OK;
}

int ctSetAltName(corrCTable_t* t, _CorrCInfo* it, const char* name) {
  if (t == nullptr || it == nullptr) return RC_NO_MEMORY;
  // Only null clears the alternative name; an empty string is stored as an empty copy.
  if (name == nullptr) {
    it->altName = nullptr;
    return RC_OK;
  }
  if (!poolAlive(t)) return RC_NO_MEMORY;
  char* c = mpStrDup(t->priv->itemPool, name);
  if (c == nullptr) return RC_NO_MEMORY;
  it->altName = c;
  return RC_OK;
}

int ctGetDriveLetter(corrCTable_t*, _CorrCInfo* it, char* out) {
  if (it == nullptr || out == nullptr) return RC_NO_MEMORY;
  // Nothing here sets driveLetter, so this byte is 0 and out reads as an empty string despite the
  // colon after it.
  out[0] = it->driveLetter;
  out[1] = ':';
  out[2] = '\0';
  return RC_OK;
}

// Designated initializers must follow the declaration order of corrCTable_t, so a new slot goes to
// the same place in both. priv is replaced for each table.
const corrCTable_t kTemplate = {
    .ctGetTable = ctGetTable,
    .ctRemTable = ctRemTable,
    .ctCheckAddFileSpace = ctCheckAddFileSpace,
    .ctGetNumEntries = ctGetNumEntries,
    .ctGetNextItem = ctGetNextItem,
    .ctFindItem = ctFindItem,
    .ctGetcorrCID = ctGetcorrCID,
    .ctGetFilespaceName = ctGetFilespaceName,
    .ctGetMacHfsFsName = ctGetMacHfsFsName,
    .ctSetMacHfsFsName = ctSetMacHfsFsName,
    .ctGetBIsMacHfsFS = ctGetBIsMacHfsFS,
    .ctSetBIsMacHfsFS = ctSetBIsMacHfsFS,
    .ctGetBIsFSCaseSensitive = ctGetBIsFSCaseSensitive,
    .ctGetFilespaceAccess = ctGetFilespaceAccess,
    .ctGetFilespaceType = ctGetFilespaceType,
    .ctGetDriveLetter = ctGetDriveLetter,
    .ctGetAssociatedFsID = ctGetAssociatedFsID,
    .ctSetAssociatedFsID = ctSetAssociatedFsID,
    .ctGetAssociatedFsCsType = ctGetAssociatedFsCsType,
    .ctSetAssociatedFsCsType = ctSetAssociatedFsCsType,
    .ctIsClusterDisk = ctIsClusterDisk,
    .ctIsJournaled = ctIsJournaled,
    .ctGetAltName = ctGetAltName,
    .ctSetAltName = ctSetAltName,
    .ctGetIsSnapActive = ctGetIsSnapActive,
    .ctSetIsSnapActive = ctSetIsSnapActive,
    .ctGetSnapHandle = ctGetSnapHandle,
    .ctSetSnapHandle = ctSetSnapHandle,
    .ctGetMountPath = ctGetMountPath,
    .priv = nullptr,
};

}  // namespace

corrCTable_t* new_CorrCTable() {
  auto* t = static_cast<corrCTable_t*>(dsMalloc(sizeof(corrCTable_t)));
  auto* p = static_cast<privCorrCTable_t*>(dsMalloc(sizeof(privCorrCTable_t)));
  if (t == nullptr || p == nullptr) {
    dsFree(t);
    dsFree(p);
    return nullptr;
  }
  *t = kTemplate;
  t->priv = p;
  p->itemPool = rvqpCreate(1, __FILE__, __LINE__);
  p->itemList = new_LinkedList(nullptr, 0);
  p->tableMutex = pkCreateMutex();
  // All three members are assigned before this test, so delete_CorrCTable can tell from their
  // values what was made.
  if (p->itemPool < 0 || p->itemList == nullptr || p->tableMutex == nullptr) {
    delete_CorrCTable(t);
    return nullptr;
  }
  return t;
}

void delete_CorrCTable(corrCTable_t* t) {
  if (t == nullptr) return;
  privCorrCTable_t* p = t->priv;
  // ctRemTable locks the mutex and walks the list, so it needs both; a partly built table skips
  // it.
  if (p->itemList != nullptr && p->tableMutex != nullptr) ctRemTable(t);
  if (p->itemList != nullptr) delete_LinkedList(p->itemList);
  // Still valid only if ctRemTable was skipped or could not get the lock.
  if (p->itemPool >= 0) rvqpDestroy(p->itemPool, __FILE__, __LINE__);
  pkDestroyMutex(p->tableMutex);
  dsFree(p);
  dsFree(t);
}
