// The delta restore list. Items, their paths and the directory nodes live in
// the list's pool; the two lists themselves and their nodes are on the heap,
// so destroying the pool empties them first: no node may outlive its data.
#include "common/dc/dclist.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/dc/dcrecon.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = "dclist.cpp";

namespace {

dcListSeam_t gSeam = {nullptr, nullptr, nullptr};

// Candidates for the working directory are named after the time in seconds,
// so a name taken already is tried again only a bounded number of times.
constexpr int kMaxReconDirTries = 64;

// Holds the list's mutex for one scope. It has to nest: calculatePath takes it and calls
// CreateReconDirPath, which takes it again and calls setListObjReconDir, which takes it a third
// time.
class ListLock {
 public:
  ListLock(dcListObj_t* list, const char* who) : guard_(list->mutex) {
    MutexDesc* m = list->mutex;
    // The guard is built before this body runs, so the owner and nest count traced here are those
    // seen after the attempt to lock. A null mutex is traced as zeros.
    TRACE(TR_DELTA, "%s: mutex %p holder %lu count %u (rc %d)\n", who, static_cast<void*>(m),
          m ? static_cast<unsigned long>(m->owner) : 0ul, m ? m->nestCount : 0u, guard_.rc());
  }
  bool held() const { return guard_.held(); }

 private:
  pkMutexNestedGuard guard_;
};

// Asks about the name itself, so a symbolic link that points to a directory does not count as one.
// A null path gives false.
bool dirExists(const char* path) {
  struct stat st;
  return path && psLstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// An entry of whatever type counts, a directory or a dangling link included.
bool fileExists(const char* path) {
  struct stat st;
  return path && psLstat(path, &st) == 0;
}

// Puts mode back on the working file at path, never through a link.
int restoreMode(const char* path, mode_t mode) {
  const int fd = psOpen(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return TransErrno(errno, "open");
  // The mode is set through the descriptor, so it lands on the file that was opened even if the
  // name changes meanwhile. The errno is translated before psClose can overwrite it.
  int rc = psFchmod(fd, mode) == 0 ? RC_OK : TransErrno(errno, "fchmod");
  psClose(fd);
  return rc;
}

// Removes a working file and clears its name in the item.
void removeWorkFile(char*& path) {
  if (!path || !path[0]) return;
  unsigned long long size = 0;
  int rc = psFileRemove(path, &size);
  if (rc != RC_OK) TRACE(TR_DELTA, "removeWorkFile: could not remove '%s': rc = %d\n", path, rc);
  // The name is cleared even when the removal failed, so a second call for the same field does
  // nothing. The string itself stays in the pool.
  path = nullptr;
}

// dsLess means just "no match" here and gives no order, so this compare can find an item but not
// sort the list. A restored item no longer matches.
dsCompare_t compareDeltaId(void* itemData, void* key) {
  auto* it = static_cast<dcListItem_t*>(itemData);
  auto* s = static_cast<dcListSearch_t*>(key);
  return it->deltaObjId == s->objId && !it->restored ? dsEqual : dsLess;
}

// Passes over synched items but still matches an item whose base has arrived or which is restored,
// unlike compareBothIds.
dsCompare_t compareBaseId(void* itemData, void* key) {
  auto* it = static_cast<dcListItem_t*>(itemData);
  auto* s = static_cast<dcListSearch_t*>(key);
  return it->baseObjId == s->objId && !it->synched ? dsEqual : dsLess;
}

// Matches an id in either role, as long as that component is still awaited. With items (delta 7,
// base 5) and (delta 9, base 5), once the first has its base a search for 5 matches the second.
dsCompare_t compareBothIds(void* itemData, void* key) {
  auto* it = static_cast<dcListItem_t*>(itemData);
  auto* s = static_cast<dcListSearch_t*>(key);
  if (it->restored || it->synched) return dsLess;
  if (it->baseObjId == s->objId && !it->baseReceived) return dsEqual;
  if (it->deltaObjId == s->objId && !it->deltaReceived) return dsEqual;
  return dsLess;
}

// Compares whole path strings byte by byte, so two spellings of one directory count as different.
dsCompare_t compareFsListItem(void* nodeData, void* path) {
  int c = strcmp(static_cast<dcListDirNode_t*>(nodeData)->path, static_cast<const char*>(path));
  return c < 0 ? dsLess : c == 0 ? dsEqual : dsGreater;
}

// Takes list nodes, not items, and orders them by the first word that differs. {0,0,0,1,9} sorts
// before {0,0,0,2,0} because word 3 decides. The words are unsigned, so they are compared and not
// subtracted, which could wrap.
int sortCompare(const void* nodeA, const void* nodeB, const void*) {
  auto* a = static_cast<dcListItem_t*>(static_cast<const llNode_t*>(nodeA)->data);
  auto* b = static_cast<dcListItem_t*>(static_cast<const llNode_t*>(nodeB)->data);
  for (int i = 0; i < 5; ++i) {
    if (a->restOrder[i] != b->restOrder[i]) return a->restOrder[i] > b->restOrder[i] ? 1 : -1;
  }
  return 0;
}

// Makes a pool when there is none, as after destroyMemPool. Callers hold the list's mutex; without
// it two threads could each make a pool and one would be lost.
bool ensurePool(dcListObj_t* list) {
  if (list->memPool == -1) list->memPool = rvqpCreate(0, trSrcFile, __LINE__);
  return list->memPool != -1;
}

// The item comes back zeroed: null paths, nothing received, not restored. It is not in the list
// yet, and its memory is given back only with the whole pool.
dcListItem_t* newItem(dcListObj_t* list) {
  if (!ensurePool(list)) return nullptr;
  auto* it = static_cast<dcListItem_t*>(mpAlloc(list->memPool, sizeof(dcListItem_t)));
  if (it) memset(it, 0, sizeof(*it));
  return it;
}

// Takes the ids and the restore order from the server attributes and the encryption flag from the
// file's attributes. Missing arguments give the same code as a lack of memory.
int addListItem(dcListObj_t* list, ServerAttrib* srvAttr, Attrib* attr, int value1, int deltaOnly) {
  if (!list || !list->itemList || !srvAttr || !attr) return RC_NO_MEMORY;
  if (!gSeam.readSrvAttrib) return RC_NO_MEMORY;
  ListLock lock(list, "addListItem");
  dcListItem_t* it = newItem(list);
  if (!it) return RC_NO_MEMORY;
  int rc = gSeam.readSrvAttrib(srvAttr, &it->deltaObjId, &it->baseObjId, it->restOrder);
  if (rc != RC_OK) return rc;
  it->encrypted = (attr->flags & ATTRIB_FLAG_ENCRYPTED) != 0;
  it->callerValue1 = value1;
  it->deltaOnly = deltaOnly;
  // The item is linked last, so one whose attributes could not be read never enters the list; its
  // memory just waits for the pool to go.
  if (!list->itemList->llInsertAtBottom(list->itemList, it)) return RC_NO_MEMORY;
  TRACE(TR_DELTA, "addListItem: delta %llu base %llu\n", it->deltaObjId, it->baseObjId);
  return RC_OK;
}

// Adds an item of which only the base id is known; the delta id and the restore order stay 0. It
// goes to the top of the list, where addListItem uses the bottom.
dcListItem_t* addListItemNqr(dcListObj_t* list, unsigned long long baseId) {
  if (!list || !list->itemList) return nullptr;
  ListLock lock(list, "addListItemNqr");
  dcListItem_t* it = newItem(list);
  if (!it) return nullptr;
  it->baseObjId = baseId;
  if (!list->itemList->llInsertAtTop(list->itemList, it)) return nullptr;
  // The head is the new item because the mutex has been held since the insertion.
  return static_cast<dcListItem_t*>(
      list->itemList->llGetData(list->itemList, list->itemList->head));
}

// Finds the item that still waits for this object and tells which component the object is. The
// pointer is used after the mutex is released and stays valid until the pool is destroyed.
dcListItem_t* findListItem(dcListObj_t* list, unsigned long long id, pairType_t* kind) {
  if (kind) *kind = dcNoPair;
  if (!list || !list->itemList) return nullptr;
  ListLock lock(list, "findListItem");
  dcListSearch_t key = {id, 0};
  llNode_t* n = list->itemList->llFindItem(list->itemList, &key, compareBothIds);
  if (!n) return nullptr;
  auto* it = static_cast<dcListItem_t*>(n->data);
  // The search has matched one of the two roles, so if the delta test fails the object is the
  // base. For an item with delta 7 and base 5, id 7 gives dcDelta and id 5 gives dcBase.
  if (kind) *kind = it->deltaObjId == id && !it->deltaReceived ? dcDelta : dcBase;
  return it;
}

dcListItem_t* findListItemByBase(dcListObj_t* list, dcListSearch_t* search) {
  if (!list || !list->itemList || !search) return nullptr;
  ListLock lock(list, "findListItemByBase");
  llNode_t* n = list->itemList->llFindItem(list->itemList, search, compareBaseId);
  return n ? static_cast<dcListItem_t*>(n->data) : nullptr;
}

// Returns 1 when an item was found and 0 otherwise, not a return code. An item with a nonzero mark
// is hidden from findListItem, and cleanUp gives no notice for it and leaves its files alone.
int synchEntry(dcListObj_t* list, unsigned long long deltaId, int value) {
  if (!list || !list->itemList) return 0;
  ListLock lock(list, "synchEntry");
  dcListSearch_t key = {deltaId, 0};
  llNode_t* n = list->itemList->llFindItem(list->itemList, &key, compareDeltaId);
  if (!n) return 0;
  static_cast<dcListItem_t*>(n->data)->synched = value;
  return 1;
}

// Records the arrival of one component, or takes it back with 0. A kind of dcNoPair changes
// neither flag.
int updListItemStatus(dcListObj_t* list, dcListItem_t* item, pairType_t kind, int value) {
  if (!list || !item) return RC_NO_MEMORY;
  ListLock lock(list, "updListItemStatus");
  if (kind == dcDelta)
    item->deltaReceived = value;
  else if (kind == dcBase)
    item->baseReceived = value;
  // Worked out anew from both flags each time, so the order of arrival does not matter and
  // clearing one flag clears this one too. Only the value 1 counts as received.
  item->bothReceived = item->deltaReceived == 1 && item->baseReceived == 1;
  return RC_OK;
}

// Selects the fields UpdListItemPath sets: the base mode uses both strings, base and rebuild copy,
// while the other two use the first alone.
enum { kPathDelta = 1, kPathBase = 2, kPathFinal = 3 };

// Both copies are made before a field is touched, so a lack of memory leaves the item as it was.
// Replaced strings stay in the pool until it is destroyed.
int UpdListItemPath(dcListObj_t* list, dcListItem_t* item, int mode, const char* a, const char* b) {
  ListLock lock(list, "UpdListItemPath");
  if (!ensurePool(list)) return RC_NO_MEMORY;
  char* x = mpStrDup(list->memPool, a);
  char* y = b ? mpStrDup(list->memPool, b) : nullptr;
  if (!x || (b && !y)) return RC_NO_MEMORY;
  if (mode == kPathDelta) {
    item->deltaPath = x;
  } else if (mode == kPathBase) {
    item->basePath = x;
    item->reconPath = y;
  } else {
    item->finalPath = x;
    item->finalPathSet = 1;
  }
  return RC_OK;
}

int setListObjReconDir(dcListObj_t* list, const char* path) {
  if (!list || !path) return RC_NO_MEMORY;
  ListLock lock(list, "setListObjReconDir");
  // A list whose pool went at the end of an earlier restore gets a new one.
  if (!ensurePool(list)) return RC_NO_MEMORY;
  char* p = mpStrDup(list->memPool, path);
  if (!p) return RC_NO_MEMORY;
  list->reconDir = p;
  list->reconDirSet = 1;
  return RC_OK;
}

// Must run while spec still names the destination, since CreateReconDirPath then turns it to the
// working directory. The destination's directory is made for the delta component only.
int SetFinalPath(dcListObj_t* list, dcListItem_t* item, fileSpec_t* spec, pairType_t kind) {
  if (kind == dcDelta && !dirExists(fmGetFullPath(spec))) {
    char errPath[FIO_PATH_LIMIT] = "";
    int rc = fioMkDirPath(spec, errPath);
    if (rc != RC_OK) {
      TRLOG(TR_DELTA, "SetFinalPath: rc = %d\n", rc);
      return rc;
    }
  }
  // The first component to get here fixes the final name; the second one leaves it as it is.
  if (item->finalPathSet) return RC_OK;
  const char* full = fmGetFullName(spec);
  if (!full) return RC_NO_MEMORY;
  return UpdListItemPath(list, item, kPathFinal, full, nullptr);
}

// The letter goes into the working directory's name through buildSubPath. A list with no restore
// kind set gets "U".
const char* kindLetter(int kind) {
  switch (kind) {
    case DC_RESTORE_CLASSIC: return "C";
    case DC_RESTORE_NQR: return "N";
    case DC_RESTORE_NQR_OBJECT: return "B";
    default: return "U";
  }
}

// Chooses a working directory once per list and then points spec at it for each component. A
// directory set beforehand through setListObjReconDir is used even if it exists already, whereas a
// newly chosen name must be free.
int CreateReconDirPath(dcListObj_t* list, fileSpec_t* spec) {
  ListLock lock(list, "CreateReconDirPath");
  if (!list->reconDirSet) {
    if (!gSeam.buildSubPath) return RC_NO_MEMORY;
    // Copied before the loop because fmSetPathName changes spec at each try, while each name is to
    // be built from the original path.
    const std::string from = fmGetFullName(spec) ? fmGetFullName(spec) : "";
    bool found = false;
    for (int i = 0; i < kMaxReconDirTries && !found; ++i) {
      // The initializer zeroes the whole array, so the last byte is nonzero only if buildSubPath
      // filled the buffer to its end.
      char cand[DC_SUBPATH_SIZE] = "";
      int rc = gSeam.buildSubPath(cand, from.c_str(), kindLetter(list->restoreKind));
      if (rc != RC_OK) return rc;
      // The name must be a terminated path below the file space.
      if (cand[DC_SUBPATH_SIZE - 1] != '\0' || cand[0] != '/') return RC_INVALID_PARM;
      if (fmSetPathName(spec, cand) != RC_OK) return RC_NO_MEMORY;
      if (dirExists(fmGetFullPath(spec))) continue;
      rc = setListObjReconDir(list, cand);
      if (rc != RC_OK) return rc;
      found = true;
    }
    if (!found) {
      TRLOG(TR_DELTA, "CreateReconDirPath: rc = %d\n", RC_NO_MEMORY);
      return RC_NO_MEMORY;
    }
  }
  // Needed when the loop was skipped: spec then still names the destination. The directory is made
  // below if this file space does not have it yet.
  if (fmSetPathName(spec, list->reconDir) != RC_OK) return RC_NO_MEMORY;
  if (!dirExists(fmGetFullPath(spec))) {
    char errPath[FIO_PATH_LIMIT] = "";
    int rc = fioMkDirPath(spec, errPath);
    if (rc != RC_OK) {
      TRLOG(TR_DELTA, "CreateReconDirPath: rc = %d\n", rc);
      return rc;
    }
  }
  return RC_OK;
}

// Notes the directory spec names so that cleanUp can remove it. It has to follow
// CreateReconDirPath, or the destination directory would be noted instead. The same reconDir below
// two file spaces gives two nodes.
int CheckFsList(dcListObj_t* list, fileSpec_t* spec) {
  const char* path = fmGetFullPath(spec);
  if (!path) return RC_NO_MEMORY;
  ListLock lock(list, "CheckFsList");
  // The cast only fits the search's parameter type; the compare does not write to the path.
  if (list->dirList->llFindItem(list->dirList, const_cast<char*>(path), compareFsListItem))
    return RC_OK;
  if (!ensurePool(list)) return RC_NO_MEMORY;
  auto* node = static_cast<dcListDirNode_t*>(mpAlloc(list->memPool, sizeof(dcListDirNode_t)));
  char* copy = mpStrDup(list->memPool, path);
  if (!node || !copy) return RC_NO_MEMORY;
  node->path = copy;
  node->removed = 0;
  return list->dirList->llInsertAtBottom(list->dirList, node) ? RC_OK : RC_NO_MEMORY;
}

// "/<high>.<low><letter>" of the base object id, the halves as signed numbers.
std::string CalculateComponentName(const dcListItem_t* item, char letter) {
  // A base id of 0x0000000100000002 with letter B gives "/1.2B", and a low half of 0xFFFFFFFF is
  // written as -1. The longest name has 25 characters, so the buffer cannot cut it.
  char buf[64];
  snprintf(buf, sizeof buf, "/%d.%d%c", static_cast<int32_t>(item->baseObjId >> 32),
           static_cast<int32_t>(item->baseObjId & 0xFFFFFFFFu), letter);
  return buf;
}

// Names the base and rebuild files and leaves spec naming the base file, ready to be written. All
// three names come from the base id, so either component can work out the other's file name.
int SetBasePath(dcListObj_t* list, dcListItem_t* item, fileSpec_t* spec, const std::string& dir) {
  const std::string r = dir + CalculateComponentName(item, 'R');
  const std::string b = dir + CalculateComponentName(item, 'B');
  const std::string d = dir + CalculateComponentName(item, 'D');
  // In a restarted restore, a delta file already there counts as received. Its path is stored
  // before the status, so an item marked received has a path to go with it.
  if (list->restartFlag == 1 && !item->deltaReceived && fileExists(d.c_str())) {
    TRACE(TR_DELTA, "setBasePath (Restart): Delta file '%s'.\n", d.c_str());
    int rc = UpdListItemPath(list, item, kPathDelta, d.c_str(), nullptr);
    if (rc != RC_OK) return rc;
    updListItemStatus(list, item, dcDelta, 1);
  }
  int rc = UpdListItemPath(list, item, kPathBase, b.c_str(), r.c_str());
  if (rc != RC_OK) return rc;
  if (item->encrypted &&
      fmSetTempRawEfsFileName(spec, CalculateComponentName(item, 'B').c_str()) != RC_OK)
    return RC_NO_MEMORY;
  return fmSetFileName(spec, CalculateComponentName(item, 'B').c_str()) == RC_OK ? RC_OK
                                                                                 : RC_NO_MEMORY;
}

// The mirror of SetBasePath: names the delta file, and in a restart picks up a base file that is
// already there.
int SetDeltaPath(dcListObj_t* list, dcListItem_t* item, fileSpec_t* spec, const std::string& dir) {
  const std::string r = dir + CalculateComponentName(item, 'R');
  const std::string b = dir + CalculateComponentName(item, 'B');
  const std::string d = dir + CalculateComponentName(item, 'D');
  if (list->restartFlag == 1 && !item->baseReceived && fileExists(b.c_str())) {
    TRACE(TR_DELTA, "setDeltaPath (Restart): Base file '%s'.\n", b.c_str());
    // The rebuild path is stored along with the base path; reconstructDeltaBase refuses an item
    // that lacks either.
    int rc = UpdListItemPath(list, item, kPathBase, b.c_str(), r.c_str());
    if (rc != RC_OK) return rc;
    updListItemStatus(list, item, dcBase, 1);
  }
  int rc = UpdListItemPath(list, item, kPathDelta, d.c_str(), nullptr);
  if (rc != RC_OK) return rc;
  return fmSetFileName(spec, CalculateComponentName(item, 'D').c_str()) == RC_OK ? RC_OK
                                                                                 : RC_NO_MEMORY;
}

// Turns spec from the destination into the working file for this component. The steps depend on
// their order: the final path is read from spec first, then spec moves to the working directory,
// then that directory is noted.
int calculatePath(dcListObj_t* list, dcListItem_t* item, fileSpec_t* spec, pairType_t kind) {
  if (!list || !list->dirList || !item || !spec) return RC_NO_MEMORY;
  if (kind != dcBase && kind != dcDelta) return RC_INVALID_PARM;
  ListLock lock(list, "calculatePath");
  int rc = SetFinalPath(list, item, spec, kind);
  if (rc == RC_OK) rc = CreateReconDirPath(list, spec);
  if (rc == RC_OK) rc = CheckFsList(list, spec);
  if (rc != RC_OK) return rc;
  const char* dirC = fmGetFullPath(spec);
  if (!dirC) return RC_NO_MEMORY;
  // Copied because the setters below change spec, from which the pointer was obtained.
  const std::string dir = dirC;
  return kind == dcBase ? SetBasePath(list, item, spec, dir) : SetDeltaPath(list, item, spec, dir);
}

// Rebuilds the file at deltaPath: the delta is first copied to reconPath, then base and copy are
// combined into deltaPath. On success deltaPath holds the whole file, which renameToFinalLocation
// moves into place.
int reconstructDeltaBase(dcListObj_t* list, dcListItem_t* item) {
  if (!list || !item || !item->deltaPath || !item->basePath || !item->reconPath)
    return RC_NO_MEMORY;
  ListLock lock(list, "reconstructDeltaBase");
  int result = RC_OK;
  int rc = dcReconCopyToTemplate(item->deltaPath, item->reconPath);
  if (rc != RC_OK) {
    TRLOG(TR_DELTA,
          "reconstructDeltaBase: Failed to restore reconstructed delta encoded file: rc = %d\n",
          rc);
    TRLOG(TR_DELTA, "reconstructDeltaBase: Failed Delta Path: '%s'\n", item->deltaPath);
    // A full disk keeps its own code so that the caller can tell it apart; other failures become
    // one code.
    result = rc == RC_DISK_FULL ? RC_DISK_FULL : RC_DELTA_PAIR_FAILED;
  } else {
    // The rebuild makes the template writable by its owner alone; the
    // permissions restored onto it go back once it holds the file.
    struct stat before;
    const bool haveMode = psLstat(item->deltaPath, &before) == 0 && S_ISREG(before.st_mode);
    unsigned long long written = 0;
    rc = dcReconstruct(item->basePath, item->reconPath, item->deltaPath, &written);
    if (rc == RC_OK && haveMode) rc = restoreMode(item->deltaPath, before.st_mode & 07777);
    if (rc != RC_OK) {
      TRLOG(TR_DELTA, "reconstructDeltaBase: Failed to reconstruct delta encoded file: rc = %d\n",
            rc);
      TRLOG(TR_DELTA, "reconstructDeltaBase: Failed Delta Path: '%s'\n", item->deltaPath);
      result = rc == RC_DISK_FULL ? RC_DISK_FULL : RC_DELTA_PAIR_FAILED;
    }
  }
  // The result is removed only on failure, because the rename still needs it otherwise. The base
  // and the rebuild copy go in both cases.
  if (result != RC_OK) removeWorkFile(item->deltaPath);
  removeWorkFile(item->basePath);
  removeWorkFile(item->reconPath);
  return result;
}

// Works from the base and delta paths alone, so reconPath may be unset. No copy is made first and
// no mode is put back.
int reconstructTavmoDeltaBase(dcListObj_t* list, dcListItem_t* item) {
  if (!list || !item || !item->deltaPath || !item->basePath) return RC_NO_MEMORY;
  ListLock lock(list, "reconstructTavmoDeltaBase");
  int result = RC_OK;
  unsigned long long written = 0;
  int rc = dcReconstructTavmo(item->basePath, item->deltaPath, &written);
  if (rc != RC_OK) {
    TRLOG(TR_DELTA,
          "reconstructTavmoDeltaBase: Failed to reconstruct delta encoded file: rc = %d\n", rc);
    TRLOG(TR_DELTA, "reconstructTavmoDeltaBase: Failed Delta Path: '%s'\n", item->deltaPath);
    result = rc == RC_DISK_FULL ? RC_DISK_FULL : RC_DELTA_PAIR_FAILED;
    removeWorkFile(item->deltaPath);
  }
  removeWorkFile(item->basePath);
  return result;
}

// Expects deltaPath to hold the finished file. Each failure past the argument checks removes that
// file and clears its name, so the move cannot be tried again.
int renameToFinalLocation(dcListObj_t* list, dcListItem_t* item) {
  if (!list || !item || !item->deltaPath || !item->finalPath) return RC_NO_MEMORY;
  ListLock lock(list, "renameToFinalLocation");
  // Encrypted items are not moved here: they end as a failed pair, and the -1 in the log is a
  // fixed value.
  if (item->encrypted) {
    TRLOG(TR_DELTA,
          "renameToFinalLocation: Failed to reconstruct EFS file from delta encoded file: rc == "
          "%d.\n",
          -1);
    TRLOG(TR_DELTA, "renameToFinalLocation: Failed Final Path: '%s'\n", item->finalPath);
    removeWorkFile(item->deltaPath);
    return RC_DELTA_PAIR_FAILED;
  }
  int rc = psFileRenameEx(item->deltaPath, item->finalPath, 1);
  if (rc == RC_OK) {
    // From here on findListItem no longer returns the item, and cleanUp leaves it alone although
    // deltaPath still holds the old working name.
    item->restored = 1;
    return RC_OK;
  }
  TRLOG(TR_DELTA,
        "renameToFinalLocation: Failed to rename reconstructed delta encoded file: rc == %d.\n",
        rc);
  TRLOG(TR_DELTA, "renameToFinalLocation: Failed Final Path: '%s'\n", item->finalPath);
  removeWorkFile(item->deltaPath);
  item->restored = 0;
  return RC_DELTA_PAIR_FAILED;
}

// The last test is true when exactly one component arrived: (1,0) and (0,1) notify, (0,0) and
// (1,1) do not. A pair that arrived whole but was not restored is only logged, by deleteListItem.
bool DoNotify(const dcListItem_t* it) {
  return !it->synched && !it->restored && !it->skipped && it->noReplace == 0 && it->keep == 0 &&
         (it->deltaReceived == 1) != (it->baseReceived == 1);
}

// Removes working files and logs why the file is not restored. The item itself stays linked and
// allocated, so cleanUp can go on to its next node.
void deleteListItem(dcListItem_t* it) {
  if (it->restored || it->synched) return;
  if (it->baseReceived) {
    removeWorkFile(it->reconPath);
    removeWorkFile(it->basePath);
  }
  if (it->deltaReceived) removeWorkFile(it->deltaPath);
  if (it->skipped || it->noReplace == 1 || it->keep == 1) return;
  if (!it->baseReceived && !it->deltaReceived) return;
  TRLOG(TR_DELTA, "deleteListItem: File '%s' was not restored\n",
        it->finalPath ? it->finalPath : "");
  if (it->baseReceived && it->deltaReceived)
    TRLOG(TR_DELTA,
          "deleteListItem: Both base and delta components were received, but were not "
          "reconstructed properly.\n");
  else if (it->deltaReceived)
    TRLOG(TR_DELTA, "deleteListItem: Delta component was received, but not base file.\n");
  else
    TRLOG(TR_DELTA, "deleteListItem: Base component was received, but not delta file.\n");
}

// Ends a restore: reports incomplete pairs, then removes working files and directories. It must
// run before destroyMemPool, which empties both lists and with them the names needed here. With no
// items it returns at once and leaves the directories.
int cleanUp(void* restoreObject, dcListObj_t* list) {
  if (!list || !list->itemList || !list->dirList) return RC_NO_MEMORY;
  ListLock lock(list, "cleanUp");
  if (list->itemList->llIsEmpty(list->itemList)) return RC_OK;
  for (llNode_t* n = list->itemList->head; n; n = n->next) {
    auto* it = static_cast<dcListItem_t*>(n->data);
    if (DoNotify(it) && gSeam.notifyIncomplete)
      gSeam.notifyIncomplete(restoreObject, DC_CB_INCOMPLETE_PAIR, RC_DELTA_PAIR_INCOMPLETE,
                             it->finalPath ? it->finalPath : "");
    deleteListItem(it);
  }
  // Directories come after the items, since the working files inside them have to go first.
  for (llNode_t* n = list->dirList->head; n; n = n->next) {
    auto* d = static_cast<dcListDirNode_t*>(n->data);
    if (d->removed) continue;
    TRACE(TR_DELTA, "cleanUp: Removing subfile restore directory: %s\n", d->path);
    if (psFileRemoveDir(d->path) == RC_OK) {
      // For "/fs/a/b" the parent tried next is "/fs/a"; the test on the slash keeps the root out.
      // A failure here is only traced and does not change the result.
      std::string parent = d->path;
      size_t slash = parent.rfind('/');
      if (slash != std::string::npos && slash > 0) {
        parent.resize(slash);
        int rc = psFileRemoveDir(parent.data());
        if (rc != RC_OK)
          TRACE(TR_DELTA, "cleanUp: Couldn't remove subfile restore directory '%s': rc = %d\n",
                parent.c_str(), rc);
      }
    }
    d->removed = 1;
  }
  return RC_OK;
}

// Everything handed out from the pool, item pointers included, is invalid afterwards. The list
// object stays usable: ensurePool makes a new pool when one is next needed.
int destroyMemPool(dcListObj_t* list) {
  if (!list) return RC_NO_MEMORY;
  ListLock lock(list, "destroyMemPool");
  // The nodes point into the pool: they go with it.
  if (list->itemList) list->itemList->llDeleteAllItems(list->itemList);
  if (list->dirList) list->dirList->llDeleteAllItems(list->dirList);
  if (list->memPool != -1) rvqpDestroy(list->memPool, trSrcFile, __LINE__);
  list->memPool = -1;
  // This string lay in the pool. With the flag cleared too, the next calculatePath chooses a new
  // working directory.
  list->reconDir = nullptr;
  list->reconDirSet = 0;
  return RC_OK;
}

}  // namespace

// The calls are copied, so the caller's structure need not outlive this call. One set serves all
// lists.
dcListSeam_t dcListSetSeam(const dcListSeam_t* seam) {
  dcListSeam_t old = gSeam;
  gSeam = seam ? *seam : dcListSeam_t{nullptr, nullptr, nullptr};
  return old;
}

dcListObj_t* new_dcListObj() {
  auto* list = static_cast<dcListObj_t*>(rvqCalloc(1, sizeof(dcListObj_t), trSrcFile, __LINE__));
  if (!list) return nullptr;
  list->memPool = rvqpCreate(0, trSrcFile, __LINE__);
  list->itemList = new_LinkedList(nullptr, 0);
  list->dirList = new_LinkedList(nullptr, 0);
  list->mutex = pkCreateMutex();
  // delete_dcListObj copes with a half-made list because it tests each part. The pool handle is
  // assigned before this point, as the zero left by the allocation would not read as "none".
  if (list->memPool == -1 || !list->itemList || !list->dirList || !list->mutex) {
    delete_dcListObj(list);
    return nullptr;
  }
  list->addListItem = addListItem;
  list->addListItemNqr = addListItemNqr;
  list->findListItem = findListItem;
  list->findListItemByBase = findListItemByBase;
  list->synchEntry = synchEntry;
  list->calculatePath = calculatePath;
  list->updListItemStatus = updListItemStatus;
  list->cleanUp = cleanUp;
  list->destroyMemPool = destroyMemPool;
  list->reconstructDeltaBase = reconstructDeltaBase;
  list->reconstructTavmoDeltaBase = reconstructTavmoDeltaBase;
  list->renameToFinalLocation = renameToFinalLocation;
  list->setListObjReconDir = setListObjReconDir;
  list->compareDeltaId = compareDeltaId;
  list->compareBaseId = compareBaseId;
  list->compareBothIds = compareBothIds;
  list->compareFsListItem = compareFsListItem;
  list->sortCompare = sortCompare;
  TRACE(TR_DELTA, "new_dcListObj: New dcListObj_t created\n");
  return list;
}

// The mutex is destroyed without being taken, so no other thread may still use the list. Working
// files are not touched; cleanUp has to have dealt with them.
void delete_dcListObj(dcListObj_t* list) {
  if (!list) return;
  if (list->itemList) delete_LinkedList(list->itemList);
  if (list->dirList) delete_LinkedList(list->dirList);
  if (list->mutex) pkDestroyMutex(list->mutex);
  if (list->memPool != -1) rvqpDestroy(list->memPool, trSrcFile, __LINE__);
  rvqFree(list, trSrcFile, __LINE__);
}
