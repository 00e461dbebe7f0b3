// Restore requests, their presets and final set-up, and the request lists.
#include "common/ba/restore/restspec.h"

#include <cstring>
#include <string>

#include "common/ba/walk/dirtree.h"
#include "common/ba/walk/namecaps.h"
#include "common/ba/restore/restobj.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/ba/pipeline/jnlclient.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/ut/clntmisc.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

// Passed with __LINE__ to the memory and trace calls below, so that they can name the place of the
// call.
static const char trSrcFile[] = __FILE__;

namespace {

// Session destination value of a session that signs on for another node.
constexpr unsigned char SESS_DEST_ASNODE = 2;

constexpr uint8_t OBJCLASS_BACKUPSET = 7;

// The match-all file-name pattern a directory operand gets.
const char kMatchAll[] = "*";

// Copies a non-empty name into the request's pool; null or empty stores null.
int setPoolName(RestoreSpec_t* spec, char** field, const char* name) {
  // The copy lives as long as the pool. A name that is replaced is not freed by itself, and when
  // the copy fails the field keeps its old value.
  if (!name || !*name) {
    *field = nullptr;
    return RC_OK;
  }
  char* copy = mpStrDup(spec->memPool, name);
  if (!copy) return RC_NO_MEMORY;
  *field = copy;
  return RC_OK;
}

// This setter and the three after it are reached through the function pointers that
// new_RestoreSpec stores in the request.
int rsSetObjectSetName(RestoreSpec_t* spec, char* name) {
  return setPoolName(spec, &spec->objectSetName, name);
}
int rsSetRegHiveName(RestoreSpec_t* spec, char* name) {
  return setPoolName(spec, &spec->regHiveName, name);
}
int rsSetRegSubKeyName(RestoreSpec_t* spec, char* name) {
  return setPoolName(spec, &spec->regSubKeyName, name);
}
int rsSetRegSavePath(RestoreSpec_t* spec, char* name) {
  return setPoolName(spec, &spec->regSavePath, name);
}

// A pool copy goes away with the request's pool; a heap copy has to be released through
// rmDestroyRestSpec.
fileSpec_t* copyForRequest(RestoreSpec_t* spec, fileSpec_t* fs, int bPoolCopy) {
  return bPoolCopy ? fmMPCopyFileSpec(spec->memPool, fs) : fmFileSpecDup(fs);
}

// Reached through spec->initDefaultSpec. It expects a request that owns nothing yet: list and
// buffer pointers are set to null without being freed. A null sess, src or dest leaves the
// matching fields as they were.
int rsInitDefaultSpec(RestoreSpec_t* spec, Sess_o* sess, fileSpec_t* src, fileSpec_t* dest,
                      func_t func, int bPoolCopy) {
  if (!spec) return RC_INVALID_PARM;
  if (sess) {
    const char* node = nullptr;
    // A session signed on for node B gives nodeName "B"; if its as-node name is null or empty, the
    // session's own node name is used instead.
    if (sessGetUint8(sess, SESS_DESTINATION) == SESS_DEST_ASNODE) {
      const char* asNode = sessGetString(sess, SESS_ASNODE_NAME);
      if (asNode && *asNode) node = asNode;
    }
    if (!node) node = sessGetString(sess, SESS_FROM_NODE);
    if (setPoolName(spec, &spec->nodeName, node) != RC_OK ||
        setPoolName(spec, &spec->ownerName, sessGetString(sess, SESS_FROM_OWNER)) != RC_OK)
      return RC_NO_MEMORY;
  }
  spec->func = func;
  // Defaults for a whole-tree request; rmSetSpecByObjType and rmInitSysObjSpec change them
  // afterwards, so they have to be called later than this.
  spec->bWholeTree = 1;
  spec->bPromptDelete = 1;
  spec->bSingleFile = 0;
  spec->bSubRequest = 0;
  spec->ProcessLAN = 0;
  spec->listMode = 0;
  spec->reserved1 = spec->reserved2 = 0;
  spec->reserved3 = 0;
  spec->objEnumListP = nullptr;
  spec->snapVolListP = nullptr;
  spec->bHasLocalCopy = 0;
  spec->localCopyMode = 0;
  spec->heapBufP = nullptr;
  spec->snapshotSourceName = nullptr;
  spec->extraListP = nullptr;
  memset(&spec->restoreObjInfoDate, 0, sizeof spec->restoreObjInfoDate);  // minus infinity

  if (src) {
    spec->srcFileSpec = copyForRequest(spec, src, bPoolCopy);
    if (!spec->srcFileSpec) return RC_NO_MEMORY;
  }
  if (dest) {
    spec->destFileSpec = copyForRequest(spec, dest, bPoolCopy);
    if (!spec->destFileSpec) return RC_NO_MEMORY;
  }
  return RC_OK;
}

void rsCopySpec(RestoreSpec_t* to, RestoreSpec_t* from) {
  if (!to || !from || to == from) return;
  // The pool handle, the ownership cell and the limits record belong to the target. They are read
  // here because the structure assignment below overwrites all three pointers and handles.
  const int32_t pool = to->memPool;
  int32_t* owns = to->pOwnsPool;
  const int32_t ownsValue = owns ? *owns : 0;
  uint16_t* limits = to->nameLimitsP;
  *to = *from;
  // The copy shares names and file specifications but never the source's
  // pool: deleting it must not destroy what the source still uses.
  to->memPool = pool;
  to->pOwnsPool = owns;
  if (owns) *owns = ownsValue;
  // The name limits are set per session on each copy: keep the copy's own
  // record so that a consumer never writes into another thread's request.
  if (limits) {
    // The three values are copied into the target's own array; only then is the pointer to that
    // array put back.
    if (from->nameLimitsP) memcpy(limits, from->nameLimitsP, 3 * sizeof(uint16_t));
    to->nameLimitsP = limits;
  }
}

// Takes the pointer by reference so that the request's field itself becomes null and a second call
// does nothing.
void deleteOwnedList(LinkedList_t*& list) {
  if (list) delete_LinkedList(list);
  list = nullptr;
}

}  // namespace

// The request, its ownership cell and its limits record all live in one pool. With pool -1 a pool
// is created and owned, so destroying it releases everything at once; with a caller's pool, memory
// taken before a failure stays in that pool.
RestoreSpec_t* new_RestoreSpec(int pool) {
  int usePool = pool;
  const bool ownPool = pool == -1;
  if (ownPool) {
    usePool = rvqpCreate(0, trSrcFile, __LINE__);
    if (usePool == -1) {
      trLogDiagMsg(trSrcFile, __LINE__, TR_RESTORE, "new_RestoreSpec: Error allocating memory pool\n");
      return nullptr;
    }
  }
  auto* spec = static_cast<RestoreSpec_t*>(mpAlloc(usePool, sizeof(RestoreSpec_t)));
  if (!spec) {
    if (ownPool) rvqpDestroy(usePool, trSrcFile, __LINE__);
    return nullptr;
  }
  // Every field not set below starts as 0 or null, which delete_RestoreSpec relies on when it
  // tests the lists and buffers.
  memset(spec, 0, sizeof *spec);
  spec->pOwnsPool = static_cast<int32_t*>(mpAlloc(usePool, sizeof(int32_t)));
  spec->nameLimitsP = static_cast<uint16_t*>(mpAlloc(usePool, 3 * sizeof(uint16_t)));
  spec->initDefaultSpec = rsInitDefaultSpec;
  spec->setObjectSetName = rsSetObjectSetName;
  spec->setRegHiveName = rsSetRegHiveName;
  spec->setRegSubKeyName = rsSetRegSubKeyName;
  spec->setRegSavePath = rsSetRegSavePath;
  spec->copySpec = rsCopySpec;
  spec->memPool = usePool;
  // Both allocations are checked together, before either pointer is written through.
  if (!spec->pOwnsPool || !spec->nameLimitsP) {
    TRACE(TR_RESTORE, "new_RestoreSpec: Memory Allocation failure\n");
    if (ownPool) rvqpDestroy(usePool, trSrcFile, __LINE__);
    return nullptr;
  }
  // Slot 0 stays 0 here; SetNameLimits fills slot 1 (low-level name) and slot 2 (path).
  memset(spec->nameLimitsP, 0, 3 * sizeof(uint16_t));
  *spec->pOwnsPool = ownPool ? 1 : 0;
  TRACE(TR_RESTORE, "new_RestoreSpec: Allocated %d bytes for restore spec.\n",
        static_cast<int>(sizeof(RestoreSpec_t)));
  return spec;
}

// Lists and heap buffers go first, because the pointers to them are stored in the pool. The two
// file specifications are not released here: heap copies need rmDestroyRestSpec before this call,
// while the request can still be read.
void delete_RestoreSpec(RestoreSpec_t* spec) {
  if (!spec) return;
  deleteOwnedList(spec->vssListP);
  deleteOwnedList(spec->extraListP);
  if (spec->heapBufP) rvqFree(spec->heapBufP, trSrcFile, __LINE__);
  spec->heapBufP = nullptr;
  if (spec->snapshotSourceName) rvqFree(spec->snapshotSourceName, trSrcFile, __LINE__);
  spec->snapshotSourceName = nullptr;
  // The request itself lives in the pool: read the handle before it goes.
  const int pool = spec->memPool;
  // A borrowed pool is left alone, and the request's memory then lasts until the pool's owner
  // destroys it.
  if (spec->pOwnsPool && *spec->pOwnsPool == 1 && pool != -1) rvqpDestroy(pool, trSrcFile, __LINE__);
}

// Turns the object type into matching flags. Types other than file, directory contents and
// directory tree are only recorded, with the flags left as they are.
int rmSetSpecByObjType(RestoreSpec_t* spec, unsigned type) {
  spec->objType = type;
  if (type == RS_OBJ_FILE) {
    spec->bMatchAll = spec->bWildcard = spec->procSubDirs = 0;
    spec->bWholeTree = spec->bVolInfo = 0;
    spec->bSingleFile = 1;
    return RC_OK;
  }
  if (type != RS_OBJ_DIR_CONTENTS && type != RS_OBJ_DIR_TREE) return RC_OK;
  spec->bMatchAll = spec->bWildcard = spec->procSubDirs = 1;
  // Contents and tree share the matching flags, including procSubDirs; only the tree also sets
  // bWholeTree and bVolInfo.
  const int tree = type == RS_OBJ_DIR_TREE ? 1 : 0;
  spec->bWholeTree = tree;
  spec->bVolInfo = tree;
  fileSpec_t* src = spec->srcFileSpec;
  if (src) {
    // The low-level name names the directory; its contents are matched below it.
    const char delim = src->dirDelimiter ? src->dirDelimiter : '/';
    std::string ll = src->ll ? src->ll : "";
    if (ll.empty() || ll.back() != delim) ll += delim;
    ll += kMatchAll;
    if (fmSetFileName(src, ll.c_str()) != RC_OK) return RC_NO_MEMORY;
  }
  return RC_OK;
}

void rmSetWildcardMarks(RestoreSpec_t* spec) {
  fileSpec_t* src = spec->srcFileSpec;
  spec->bWildcard = src != nullptr && clmAnyWildCards(fmGetFullName(src)) ? 1 : 0;
  if (!spec->bWildcard) return;
  const char delim = src->dirDelimiter ? src->dirDelimiter : '/';
  if (src->ll != nullptr && src->ll[0] == delim && strcmp(src->ll + 1, kMatchAll) == 0)
    spec->bMatchAll = 1;
}

int rmShapeAllObjects(RestoreSpec_t* spec) {
  const bool subdir = spec->procSubDirs != 0;
  spec->objType = subdir ? RS_OBJ_DIR_TREE : RS_OBJ_DIR_CONTENTS;
  // Only a no-query restore of a whole subtree drops the file names, leaving the path to select
  // the objects; otherwise the pattern stays. If the destination step fails, the source name is
  // already empty.
  if (!spec->noQryRestore || !subdir) return RC_OK;
  if (spec->srcFileSpec != nullptr && fmSetFileName(spec->srcFileSpec, "") != RC_OK)
    return RC_NO_MEMORY;
  if (spec->destFileSpec != nullptr && fmSetFileName(spec->destFileSpec, "") != RC_OK)
    return RC_NO_MEMORY;
  return RC_OK;
}

namespace {

// The flags a system-object kind gives a request. The registry-like kind
// 0x800 is matched by pattern while the request is built and whole once set up.
struct SysObjKindFlags {
  unsigned kind;
  int8_t matchAll, wildcard;            // when built (rmInitSysObjSpec)
  int8_t setupMatchAll, setupWildcard;  // when set up (SystemObjectsSetupRestSpec)
  int8_t filesOnly, procSubDirs;
};
// Each row gives kind, the two flags when built, the two when set up, then filesOnly and
// procSubDirs. A kind should appear once, since the search stops at its first row.
constexpr SysObjKindFlags kSysObjKinds[] = {
    {0x20, 1, 0, 1, 0, 1, 0},     {0x40, 1, 0, 1, 0, 1, 0},     {0x80, 1, 0, 1, 0, 1, 0},
    {0x200, 1, 0, 1, 0, 1, 0},    {0x4000, 1, 0, 1, 0, 1, 0},   {0x10000, 1, 0, 1, 0, 1, 0},
    {0x20000, 1, 0, 1, 0, 1, 0},  {0x40000, 1, 0, 1, 0, 1, 0},  {0x100, 1, 1, 1, 1, 0, 1},
    {0x1000, 1, 1, 1, 1, 0, 1},   {0x2000, 1, 1, 1, 1, 0, 1},   {0x800, 0, 1, 1, 0, 1, 0},
    {0x8000, 0, 0, 0, 0, 1, 1},   {0x200000, 0, 0, 0, 0, 1, 1},
};

}  // namespace

// Answers 1 when the kind is in the table, else 0 with the request unchanged. For 0x800, bSetup 0
// gives bMatchAll 0 and bWildcard 1, and bSetup 1 gives the reverse.
int rmApplySysObjKind(RestoreSpec_t* spec, unsigned kind, int bSetup) {
  for (const SysObjKindFlags& k : kSysObjKinds) {
    if (k.kind != kind) continue;
    spec->bMatchAll = bSetup ? k.setupMatchAll : k.matchAll;
    spec->bWildcard = bSetup ? k.setupWildcard : k.wildcard;
    spec->bFilesOnly = k.filesOnly;
    spec->procSubDirs = k.procSubDirs;
    return 1;
  }
  return 0;
}

// The attribute record, when asked for, is zeroed and lives in the request's pool, so it needs no
// separate release. An unknown kind still gives RC_OK; its matching flags then keep their earlier
// values.
int rmInitSysObjSpec(RestoreSpec_t* spec, unsigned kind, int bAllocAttr) {
  spec->objType = kind;
  spec->bWholeTree = 0;
  spec->bVolInfo = 0;
  if (bAllocAttr) {
    void* attr = mpAlloc(spec->memPool, RS_SINGLE_ATTR_SIZE);
    if (!attr) return RC_NO_MEMORY;
    memset(attr, 0, RS_SINGLE_ATTR_SIZE);
    spec->singleAttrP = static_cast<Attrib*>(attr);
  }
  rmApplySysObjKind(spec, kind, 0);
  return RC_OK;
}

// Stores heap copies, so the caller keeps its own specifications. If copying dest fails, the
// source copy is already in the request and still has to be released with rmDestroyRestSpec.
int rmSetFilespecs(RestoreSpec_t* spec, fileSpec_t* src, fileSpec_t* dest) {
  if (src) {
    fileSpec_t* copy = fmFileSpecDup(src);
    if (!copy) return RC_NO_MEMORY;
    spec->srcFileSpec = copy;
  }
  if (dest) {
    fileSpec_t* copy = fmFileSpecDup(dest);
    if (!copy) return RC_NO_MEMORY;
    spec->destFileSpec = copy;
  }
  return RC_OK;
}

// Releases the two file specifications only; the request and its pool remain for
// delete_RestoreSpec.
void rmDestroyRestSpec(RestoreSpec_t* spec) {
  if (!spec) return;
  fmDeleteFileSpec(spec->srcFileSpec);
  fmDeleteFileSpec(spec->destFileSpec);
  spec->srcFileSpec = nullptr;
  spec->destFileSpec = nullptr;
}

// Checks the destination, or the source when there is none. Answers 1 only if the whole directory
// path exists; *len gets the full-name length of the longest leading part found, or 0 when none is
// found or the copy fails.
int DoesTargetPathExist(fileSpec_t* src, fileSpec_t* dest, unsigned* len) {
  unsigned found = 0;
  int exists = 0;
  fileSpec_t* copy = fmFileSpecDup(dest ? dest : src);
  // The file name is cleared so that only the directory part is tested.
  if (copy && fmSetFileName(copy, "") == RC_OK) {
    std::string hl = copy->hl ? copy->hl : "";
    const char delim = copy->dirDelimiter ? copy->dirDelimiter : '/';
    if (fioCheckFileAccess(copy, 0) == RC_OK) {
      exists = 1;
      const char* name = fmGetFullName(copy);
      found = name ? static_cast<unsigned>(strlen(name)) : 0;
    } else {
      // Walk up one directory at a time until a leading part exists.
      for (size_t cut = hl.rfind(delim); cut != std::string::npos; cut = hl.rfind(delim)) {
        hl.resize(cut);
        if (fmSetPathName(copy, hl.c_str()) != RC_OK) break;
        if (fioCheckFileAccess(copy, 0) == RC_OK) {
          const char* name = fmGetFullName(copy);
          found = name ? static_cast<unsigned>(strlen(name)) : 0;
          break;
        }
      }
    }
  }
  fmDeleteFileSpec(copy);
  if (len) *len = found;
  return exists;
}

// Frees what the element owns before the element itself, since the pointers are stored in it.
int restSpecListDestructor(RestoreSpecList_t* elem) {
  if (!elem) return RC_OK;
  if (elem->name) rvqFree(elem->name, trSrcFile, __LINE__);
  fmDeleteFileSpec(elem->fileSpec);
  if (elem->name2) rvqFree(elem->name2, trSrcFile, __LINE__);
  if (elem->name3) rvqFree(elem->name3, trSrcFile, __LINE__);
  rvqFree(elem, trSrcFile, __LINE__);
  return RC_OK;
}

// Starts from the short limits and raises them by what session and client support. Without a
// session or a limits record nothing is changed and RC_OK is returned.
int SetNameLimits(Sess_o* sess, RestoreSpec_t* spec) {
  if (!sess || !spec || !spec->nameLimitsP) return RC_OK;
  uint16_t ll = RS_LL_SHORT;
  uint16_t hl = RS_HL_SHORT;
  if (sess->sessTestFuncMap(sess, FUNC_LONG_LL)) {
    ll = RS_LL_LONG;
    // Archive copies are kept under the shorter path limit whatever the server offers.
    const bool archiveOp = spec->func == FUNC_RETRIEVE || spec->func == FUNC_ARCH_DELETE;
    // The long path limit is considered only once long low-level names are supported. A restore
    // that passes every test gets both long limits; a retrieve on the same session gets RS_LL_LONG
    // with RS_HL_SHORT.
    if (sess->sessTestFuncMap(sess, FUNC_LEVEL_55) &&
        sess->sessTestClientFuncMap(sess, CLIENT_FUNC_LONG_NAME) && !archiveOp &&
        !TEST_DISABLE_LONG_NAME.set)
      hl = RS_HL_LONG;
  }
  spec->nameLimitsP[1] = ll;
  spec->nameLimitsP[2] = hl;
  return RC_OK;
}

// Completes a request and passes its version state and object type on to the restore object.
// Neither rObj nor spec may be null, and the file specifications must be in place, because the
// journal, directory tree and target path steps use them.
int rmInitFinalSpec(void* rObj, RestoreSpec_t* spec) {
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  Sess_o* sess = ro->sessP;
  fileSpec_t* src = spec->srcFileSpec;

  // The journal connection is kept only for a restore without a redirection whose file space
  // answers with state 0 or 1. A failed contact is not an error; the connection is just dropped.
  if (spec->func == FUNC_RESTORE && !spec->destFileSpec && spec->jnlConnP && sess) {
    jnlFlag state = FSNotJournaled;
    const int rc = jnlContact(spec->jnlConnP, nullptr, sessGetString(sess, SESS_SERVER_NAME),
                              sessGetString(sess, SESS_FROM_NODE), src, 1, state);
    if (rc != RC_OK || (state != 0 && state != 1)) spec->jnlConnP = nullptr;
  } else {
    spec->jnlConnP = nullptr;
  }

  unsigned char state = RM_STATE_ACTIVE;
  // Asking for the latest version implies looking at inactive ones too, so bLatest also turns
  // bInactive on.
  if (spec->bLatest) {
    spec->bInactive = 1;
    state = RM_ANY;
  } else if (spec->bInactive) {
    state = RM_ANY;
  }
  clientOptions* opts = sess ? sessGetOptions(sess) : nullptr;
  spec->bFollowSymLinks = opts && opts->opt.FOLLOWSYMBOLIC == 1 ? 1 : 0;

  const bool versionDelete = spec->func == FUNC_BACKUP_DELETE || spec->func == FUNC_IMAGE_DELETE;
  // For a version delete, deleteVersions replaces the state worked out above: 0 selects active
  // versions, 1 inactive ones, and any other value both.
  if (versionDelete) {
    if (spec->deleteVersions == 0) {
      state = RM_STATE_ACTIVE;
    } else if (spec->deleteVersions == 1) {
      state = RM_STATE_INACTIVE;
    } else {
      state = RM_ANY;
      // Has to be set before narrowDelete is computed: together with bMatchAll it makes the delete
      // a whole-tree one, which is not limited to files.
      spec->procSubDirs = 1;
    }
  }
  rmSetActiveState(rObj, state);

  // A delete that does not take a whole tree removes files only.
  const bool narrowDelete = (spec->func == FUNC_ARCH_DELETE || versionDelete) &&
                            !(spec->bMatchAll && spec->procSubDirs);
  unsigned char type;
  if (narrowDelete) {
    spec->bFilesOnly = 1;
    // An explicit type selection wins over directories-only, and that wins over files; the other
    // branch keeps the same order and ends in RM_ANY.
    type = spec->objTypeSel ? RM_OBJ_SELECTED : spec->bDirsOnly ? RM_OBJ_DIR : RM_OBJ_FILE;
  } else {
    type = spec->objTypeSel  ? RM_OBJ_SELECTED
           : spec->bDirsOnly ? RM_OBJ_DIR
           : spec->bFilesOnly ? RM_OBJ_FILE
                              : RM_ANY;
  }
  rmSetObjectType(rObj, type);

  // The tree is created once per restore object and reused by later requests. A request without a
  // source cannot create one, and this also ends in RC_NO_MEMORY.
  if (!ro->dirTreeP) {
    ro->dirTreeP = src ? dtCreate(src->fsID, src->fs ? src->fs : "") : nullptr;
    if (!ro->dirTreeP) return RC_NO_MEMORY;
  }

  // Only the length matters here, so the returned answer is ignored; rcIsDirectoryNeeded later
  // compares object names with targetPathLen.
  if (spec->func != FUNC_GROUP_DELETE && spec->func != FUNC_LIST_RESTORE &&
      ((src && src->systemObjectSpec) || spec->destFileSpec || spec->listMode == 0))
    DoesTargetPathExist(src, spec->destFileSpec, &spec->targetPathLen);
  return RC_OK;
}

// ---- DccRestoreReqList ----

namespace {

// Position of each list type in the lists array: 0, 3, 1, 2, 4, 5, 6, 7.
constexpr int kListSlot[RL_NUM_TYPES] = {0, 2, 3, 1, 4, 5, 6, 7};

struct FuncListType {
  func_t func;
  REQUEST_LIST_TYPE type;
};
// Several functions may share a list, as the three image functions do; a function without a row
// gets RL_DEFAULT from GetRequestListType.
constexpr FuncListType kFuncListTypes[] = {
    {FUNC_IMAGE_RESTORE, RL_IMAGE},      {FUNC_BACKUPSET, RL_BACKUPSET},
    {FUNC_SYSTEM_OBJECT, RL_SYSTEM_OBJECT}, {FUNC_IMAGE_NOPROC, RL_IMAGE},
    {FUNC_RESTORE_OWNLIST, RL_OWNLIST},  {FUNC_NAS_RESTORE, RL_NAS},
    {FUNC_NAS_RESTORE2, RL_NAS},         {FUNC_MAILSERVER, RL_MAILSERVER},
    {FUNC_IMAGE_DELETE, RL_IMAGE},       {FUNC_DATABASE, RL_DATABASE},
};

// Must pass before kListSlot is indexed. The count is a parameter because the two containers each
// have their own number of lists.
bool validType(REQUEST_LIST_TYPE type, int count) {
  return static_cast<int>(type) >= 0 && static_cast<int>(type) < count;
}

}  // namespace

// No list exists until init has run; before that, lookups find null and the item count is 0.
DccRestoreReqList::DccRestoreReqList() : lists_{}, valid_(1) {}

DccRestoreReqList::~DccRestoreReqList() { ReleaseResources(); }

// Can be called again: lists already present are kept with their contents. If one cannot be
// created, all are released, so a failed init leaves none.
int DccRestoreReqList::init() {
  for (LinkedList_t*& l : lists_) {
    if (l) continue;
    l = new_LinkedList(nullptr, 0);
    if (!l) {
      ReleaseResources();
      return RC_NO_MEMORY;
    }
  }
  return RC_OK;
}

// Sets each pointer to null, so the destructor can follow a failed init or an earlier release
// without deleting a list twice.
void DccRestoreReqList::ReleaseResources() {
  for (LinkedList_t*& l : lists_) {
    if (l) delete_LinkedList(l);
    l = nullptr;
  }
}

int DccRestoreReqList::GetRequestList(REQUEST_LIST_TYPE type, LinkedList_t** out) {
  if (!validType(type, RL_NUM_TYPES)) {
    if (out) *out = nullptr;
    return RC_UNKNOWN_REQUEST;
  }
  // Types are not stored in their own order: type 1 is in slot 2 and type 3 in slot 1, so lists_
  // must be reached through kListSlot.
  if (out) *out = lists_[kListSlot[type]];
  return RC_OK;
}

int DccRestoreReqList::addRequestItem(RestoreSpec_t* spec, REQUEST_LIST_TYPE type) {
  LinkedList_t* l = nullptr;
  if (GetRequestList(type, &l) != RC_OK) return RC_UNKNOWN_REQUEST;
  // A list not yet created and a failed insert both give RC_NO_MEMORY; RC_UNKNOWN_REQUEST is kept
  // for a type out of range.
  if (!l || !l->llInsertAtBottom(l, spec)) return RC_NO_MEMORY;
  return RC_OK;
}

RestoreSpec_t* DccRestoreReqList::getRequestItem(unsigned index, REQUEST_LIST_TYPE type) {
  LinkedList_t* l = nullptr;
  if (GetRequestList(type, &l) != RC_OK || !l) return nullptr;
  llNode_t* node = l->llGetItemAt(l, index);
  return node ? static_cast<RestoreSpec_t*>(l->llGetData(l, node)) : nullptr;
}

unsigned DccRestoreReqList::getNumRequestItems(REQUEST_LIST_TYPE type) {
  LinkedList_t* l = nullptr;
  if (GetRequestList(type, &l) != RC_OK || !l) return 0;
  return l->llGetNumItems(l);
}

REQUEST_LIST_TYPE DccRestoreReqList::GetRequestListType(func_t func) {
  for (const FuncListType& f : kFuncListTypes)
    if (f.func == func) return f.type;
  return RL_DEFAULT;
}

// ---- RequestListObj_t ----

namespace {

// Single lookup behind the functions of RequestListObj_t: a null object, missing lists or a type
// out of range all give null. It uses the same slot order as DccRestoreReqList.
LinkedList_t* rloList(RequestListObj_t* obj, REQUEST_LIST_TYPE type) {
  if (!obj || !obj->lists || !validType(type, RLO_NUM_TYPES)) return nullptr;
  return obj->lists[kListSlot[type]];
}

int rloAddRequestItem(RequestListObj_t* obj, RestoreSpec_t* spec, REQUEST_LIST_TYPE type) {
  LinkedList_t* l = rloList(obj, type);
  // Unlike DccRestoreReqList::addRequestItem, a missing list is reported as an unknown request
  // here.
  if (!l) return RC_UNKNOWN_REQUEST;
  if (!l->llInsertAtBottom(l, spec)) return RC_NO_MEMORY;
  return RC_OK;
}

RestoreSpec_t* rloGetRequestItem(RequestListObj_t* obj, unsigned index, REQUEST_LIST_TYPE type) {
  LinkedList_t* l = rloList(obj, type);
  llNode_t* node = l ? l->llGetItemAt(l, index) : nullptr;
  return node ? static_cast<RestoreSpec_t*>(l->llGetData(l, node)) : nullptr;
}

unsigned rloGetNumRequestItems(RequestListObj_t* obj, REQUEST_LIST_TYPE type) {
  LinkedList_t* l = rloList(obj, type);
  return l ? l->llGetNumItems(l) : 0;
}

}  // namespace

RequestListObj_t* new_RequestListObj() {
  // Zeroed memory matters: if a later step fails, delete_RequestListObj sees null for each list
  // not yet created and skips it.
  auto* obj = static_cast<RequestListObj_t*>(rvqCalloc(1, sizeof(RequestListObj_t), trSrcFile, __LINE__));
  if (!obj) return nullptr;
  obj->addRequestItem = rloAddRequestItem;
  obj->getRequestItem = rloGetRequestItem;
  obj->getNumRequestItems = rloGetNumRequestItems;
  obj->lists = static_cast<LinkedList_t**>(
      rvqCalloc(RLO_NUM_TYPES, sizeof(LinkedList_t*), trSrcFile, __LINE__));
  if (!obj->lists) {
    delete_RequestListObj(obj);
    return nullptr;
  }
  for (int i = 0; i < RLO_NUM_TYPES; ++i) {
    obj->lists[i] = new_LinkedList(nullptr, 0);
    if (!obj->lists[i]) {
      delete_RequestListObj(obj);
      return nullptr;
    }
  }
  return obj;
}

// Also accepts a partly built object, as new_RequestListObj hands it over on failure; the lists go
// before the array that holds them.
void delete_RequestListObj(RequestListObj_t* obj) {
  if (!obj) return;
  if (obj->lists) {
    for (int i = 0; i < RLO_NUM_TYPES; ++i)
      if (obj->lists[i]) delete_LinkedList(obj->lists[i]);
    rvqFree(obj->lists, trSrcFile, __LINE__);
  }
  rvqFree(obj, trSrcFile, __LINE__);
}

int getRequestList(RequestListObj_t* obj, REQUEST_LIST_TYPE type, LinkedList_t** out) {
  LinkedList_t* l = rloList(obj, type);
  // Written on failure too, so the caller gets null rather than a stale pointer.
  if (out) *out = l;
  return l ? RC_OK : RC_UNKNOWN_REQUEST;
}
