#include "common/ba/walk/selwalk.h"

#include <cstring>
#include <string>

#include "common/ba/status/dccrclog.h"
#include "common/ba/walk/accessval.h"
#include "common/ba/walk/bacache.h"
#include "common/ba/walk/bapipecalls.h"
#include "common/ba/walk/dirtree.h"
#include "common/ba/walk/hlquery.h"
#include "common/ba/walk/incrwalk.h"
#include "common/ba/walk/invload.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/fio/pbbind.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/pol/policy.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "selwalk.cpp";

namespace {

constexpr unsigned CAP_TXN_FILES_ONLY = 18;
constexpr int RC_ACL_OTHER_A = 438;
constexpr int RC_ACL_OTHER_B = 439;
constexpr int RC_FS_NOT_READY = 933;
constexpr int RC_REPORTED_NOT_READY = 981;
constexpr int RC_TOO_DEEP = 281;

std::string str(const char* s) { return s != nullptr ? s : ""; }

// One level of the selective walk: the read copy lives in pool B with the
// file entries and goes before the descent; the walk copy and the directory
// list live in pool A while the subdirectories are walked. Every exit puts
// the caller's file specification back.
struct SelLevel {
  backupSpec* spec;
  fileSpec_t* saved;
  int poolA = -1, poolB = -1;
  fileSpec_t* walk = nullptr;  // in pool A
  fileSpec_t* read = nullptr;  // in pool B
  explicit SelLevel(backupSpec* s) : spec(s), saved(s->fileSpec) {}
  ~SelLevel() {
    spec->fileSpec = saved;
    dropB();
    if (poolA >= 0) rvqpDestroy(poolA, __FILE__, __LINE__);
  }
  void dropB() {
    if (poolB >= 0) rvqpDestroy(poolB, __FILE__, __LINE__);
    poolB = -1;
    read = nullptr;
  }
  SelLevel(const SelLevel&) = delete;
  SelLevel& operator=(const SelLevel&) = delete;
};

// A read failure the level reports: true to go on with the entries read. A
// directory below the start that is gone or closed to the backup is passed
// over; the start itself is what the operand names, and is reported.
bool selReadGoesOn(backupPrivObject_t* bo, fileSpec_t* fs, int rc, bool start, int* result) {
  *result = 0;
  if (rc == 0 || rc == RC_DIR_MISSING) return true;
  TRACE(TR_INCR, "PrivSelBack(): reading '%s%s' gave %d\n", str(fs->fs).c_str(),
        str(fs->hl).c_str(), rc);
  Attrib a{};
  switch (rc) {
    case RC_NOT_FOUND:
    case RC_ACCESS_DENIED:
      if (start) baReportOperandFailed(bo, fs, rc);
      return false;
    case RC_FILE_NAME_TOO_LONG:
    case RC_TOO_DEEP:
      fioGetObjectAttrib(fs, &a);
      baReportFailed(bo, fs, nullptr, &a, rc, 1);
      *result = rc;
      return false;
    case RC_BA_CORRUPTED:
    case RC_ACL_OTHER_A:
    case RC_ACL_OTHER_B:
      fioGetObjectAttrib(fs, &a);
      baReportFailed(bo, fs, nullptr, &a, rc, 1);
      return false;
    case RC_FS_NOT_READY:
      fioGetObjectAttrib(fs, &a);
      baReportFailed(bo, fs, nullptr, &a, RC_REPORTED_NOT_READY, 1);
      return false;
    default:
      *result = rc;
      return false;
  }
}

bool dirsSkipped(backupPrivObject_t* bo, const backupSpec* spec) {
  if (spec->filesOnly) return true;
  Sess_o* sess = bo->sess;
  return spec->txnFilesOnly && sess != nullptr && sess->sessTestFuncMap != nullptr &&
         sess->sessTestFuncMap(sess, CAP_TXN_FILES_ONLY);
}

// The operation a selective read binds its entries for: archive, a member
// of a group or application backup (types 29-33 as kinds 23-27), else a
// backup.
cliFuncState_t readKind(const backupSpec* spec) {
  const dsBackType_t t = spec->backType;
  if (t == BACKTYPE_ARCHIVE) return PB_OP_ARCHIVE;
  if (t >= BACKTYPE_APP_FULL && t <= BACKTYPE_GROUP_MARK)
    return static_cast<cliFuncState_t>(t - BACKTYPE_APP_FULL) + PB_OP_GROUP_FIRST;
  return PB_OP_BACKUP;
}

// The filter that drops what the include-exclude rules bound to no class.
int excludedObject(backupPrivObject_t*, Attrib* attr) {
  return pbGetState(attr) == 0 ? RC_SKIP_REDUNDANT : 0;
}

// One directory of the selective walk and, with subdirectories, the tree
// below it; start: it is the walk's start.
int selLevel(backupPrivObject_t* bo, backupSpec* spec, bool start) {
  const baWalkOps* ops = baGetWalkOps();
  SelLevel lv(spec);
  fileSpec_t* saved = lv.saved;
  lv.poolA = rvqpCreate(0, __FILE__, __LINE__);
  lv.poolB = rvqpCreate(0, __FILE__, __LINE__);
  if (lv.poolA < 0 || lv.poolB < 0) return RC_NO_MEMORY;
  lv.walk = fmMPCopyFileSpec(lv.poolA, saved);
  lv.read = fmMPCopyFileSpec(lv.poolB, saved);
  if (lv.walk == nullptr || lv.read == nullptr) return RC_NO_MEMORY;
  const std::string savedPath = str(saved->hl);
  const std::string savedName = str(saved->ll);

  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* files = nullptr;
  const cliFuncState_t kind = readKind(spec);
  int rc;
  if (spec->isSubdirsIncluded && !spec->isWildcarded) {
    rc = ops->readDir(bo, spec, lv.poolA, lv.poolB, lv.read, nullptr, &files, 0, kind);
    if (rc == 0 || rc == RC_DIR_MISSING) {
      fmSetFileName(lv.read, "");
      rc = ops->readDir(bo, spec, lv.poolA, lv.poolB, lv.read, &dirs, nullptr, 1, kind);
    }
  } else {
    if (spec->isWildcarded) fmSetFileName(lv.read, "");
    rc = ops->readDir(bo, spec, lv.poolA, lv.poolB, lv.read, &dirs, &files, spec->isWildcarded,
                      kind);
  }
  fmSetPathName(lv.read, savedPath.c_str());
  fmSetFileName(lv.read, savedName.c_str());
  int result = 0;
  if (!selReadGoesOn(bo, lv.read, rc, start, &result)) return result;

  const dsBackType_t type = spec->backType;
  rc = 0;
  if (!dirsSkipped(bo, spec)) {
    spec->fileSpec = lv.walk;
    rc = ProcList(bo, spec, 1, dirs, nullptr, type);
    if (rc != 0) return rc;
  }
  if (!spec->dirsOnly) {
    spec->fileSpec = lv.read;
    // An object an exclude statement leaves out is passed over without a
    // word, as an incremental passes it over: each would otherwise be
    // refused as unbound, one line per file.
    rc = FilterObjList(bo, &files, lv.read->fs, lv.read->hl, excludedObject);
    if (rc == 0) rc = ProcList(bo, spec, 2, files, nullptr, type);
    if (rc != 0) return rc;
  }
  spec->fileSpec = saved;
  lv.dropB();
  if (!spec->isSubdirsIncluded) return 0;

  const unsigned pathLimit = spec->nameLimits != nullptr ? spec->nameLimits[2] : BA_MAX_PATH;
  for (S_DirEntNode* d = dirs; d != nullptr; d = d->next) {
    if (d->unreadable) continue;
    const std::string below = savedPath + d->name;
    if (below.size() > pathLimit) {
      const std::string text = "PrivSelBack(): The destination object '" + str(saved->fs) +
                               savedPath + d->name + "' exceeds maximum path length " +
                               std::to_string(pathLimit) + ". Skipping directory ...\n";
      TRACE(TR_INCR, "%s", text.c_str());
      ops->logError(text.c_str());
      fmSetPathName(lv.walk, below.c_str());
      fmSetFileName(lv.walk, "");
      baReportFailed(bo, lv.walk, nullptr, &d->attrib, RC_FILE_NAME_TOO_LONG, 1);
      continue;
    }
    fmSetPathName(lv.walk, below.c_str());
    fmSetFileName(lv.walk, savedName.c_str());
    spec->fileSpec = lv.walk;
    rc = selLevel(bo, spec, false);
    spec->fileSpec = saved;
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int PrivSelBack(backupPrivObject_t* bo, backupSpec* spec) {
  const char* name = baWalkStartName(spec);
  if (name == nullptr) return RC_NO_MEMORY;
  // Each directory below the start is opened relative to its parent, kept
  // open while its subtree is walked.
  psDirChainStart start(name, BA_OPERAND_LINKS);
  if (!baWalkMayReadStart(bo, spec, start)) return 0;
  return selLevel(bo, spec, true);
}

// The file layer of this platform reads no non-file objects.
int PrivFullBack(backupPrivObject_t*, backupSpec*) { return RC_NOT_SUPPORTED; }

namespace {

constexpr uint16_t TSA_NO_ROOT_A = 7;  // resource types without a root directory
constexpr uint16_t TSA_NO_ROOT_B = 8;
constexpr uint32_t ROOT_NAME_SPACE = 7;
constexpr int MSG_AUDIT_ROOT_SKIPPED = 1661;
constexpr int AUDIT_FULL = 4;
constexpr int HL_NOTHING_STORED = 2;

struct OwnedSpec {
  fileSpec_t* fs;
  explicit OwnedSpec(fileSpec_t* from) : fs(fmFileSpecDup(from)) {}  // own pool
  ~OwnedSpec() {
    if (fs != nullptr) fmDeleteFileSpec(fs);
  }
  OwnedSpec(const OwnedSpec&) = delete;
  OwnedSpec& operator=(const OwnedSpec&) = delete;
};

// Puts the specification's own file specification back when the base copy
// it pointed to goes away, so it never names freed memory.
struct SpecRestore {
  backupSpec* spec;
  fileSpec_t* own;
  explicit SpecRestore(backupSpec* s) : spec(s), own(s->fileSpec) {}
  ~SpecRestore() { spec->fileSpec = own; }
  SpecRestore(const SpecRestore&) = delete;
  SpecRestore& operator=(const SpecRestore&) = delete;
};

bool isIncrKind(dsBackType_t t) {
  return t == BACKTYPE_INCREMENTAL || t == BACKTYPE_APP_CHANGED || t == BACKTYPE_GROUP_DIFF;
}
bool isSelKind(dsBackType_t t) {
  return t == BACKTYPE_SELECTIVE || t == BACKTYPE_APP_FULL || t == BACKTYPE_GROUP_FULL ||
         t == BACKTYPE_GROUP_MARK;
}

bool isDir(const Attrib& a) { return (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR; }

int sent(int rc) { return rc == RC_SKIP_REDUNDANT ? 0 : rc; }

void auditRootSkipped(backupPrivObject_t* bo, fileSpec_t* root) {
  const int level = baGetWalkOps()->auditLevel(bo);
  if (level < AUDIT_FULL) return;
  LogMessageToAuditLog(level, RCLOG_AUDIT_MIN_LEVEL, MSG_AUDIT_ROOT_SKIPPED, root->fs, root->hl,
                       root->ll);
}

// The server's entry for the root: the disk cache's record (marked
// inspected) or the root node of the in-memory tree. 0 with *found set, or
// the cache failure.
int serverRoot(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* root, Attrib* out,
               bool* found) {
  *found = false;
  if (spec->diskCacheMethod && spec->diskCache != nullptr) {
    const std::string key = str(root->hl) + str(root->ll);
    baCacheRecord rec{};
    int rc = spec->diskCache->baCacheInspectEntry(key.c_str(), &rec);
    if (rc == RC_NOT_FOUND) return 0;
    if (rc != 0) return RC_DISKCACHE_FAILED;
    *out = rec.attrib;
    *found = true;
    return 0;
  }
  if (bo->dirTree == nullptr) return 0;
  char *parent = nullptr, *name = nullptr;
  Attrib* a = nullptr;
  ServerAttrib* s = nullptr;
  int depth = 0, last = 0;
  if (dtGetSubDir(bo->dirTree, &parent, &name, &a, &s, &depth, &last) != 0 || a == nullptr)
    return 0;
  *out = *a;
  *found = true;
  return 0;
}

int incrRoot(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* root, Attrib* local) {
  Attrib srv{};
  bool found = false;
  int rc = serverRoot(bo, spec, root, &srv, &found);
  if (rc != 0) return rc;
  if (!found || local->boundClass == nullptr || local->boundClass->bcg == nullptr)
    return sent(BackupObjToServer(bo, root, found ? &srv : nullptr, local));
  const S_bcopygroup* cg = local->boundClass->bcg;
  const bool changed = fioCmpRoot(&srv, local, nullptr) != 0;
  nfDate now = baGetWalkOps()->serverDate(bo);
  const int days = dateSub(&now, &srv.insDate);
  const bool due = days >= static_cast<int>(cg->frequency);
  if ((changed || cg->copyMode == BA_COPYMODE_ABSOLUTE) && due)
    return sent(BackupObjToServer(bo, root, &srv, local));
  if (!due)
    TRACE(TR_INCR, "ProcRoot(): skip %s%s due to frequency %d > days since last incremental %d\n",
          str(root->hl).c_str(), str(root->ll).c_str(), static_cast<int>(cg->frequency), days);
  auditRootSkipped(bo, root);
  return 0;
}

int archRoot(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* root, Attrib* local,
             char* description) {
  Sess_o* sess = bo->sess;
  char owner[CU_QRY_OWNER_SIZE] = "";
  int rc = baDetermineArchiveOwner(sess, owner);
  if (rc != 0) return rc;
  OwnedSpec query(root);
  if (query.fs == nullptr) return RC_NO_MEMORY;
  Attrib a{};
  ServerAttrib s{};
  const char* node = sess->sessGetString(sess, SESS_NODE_NAME);
  rc = hlQryOneObj(sess, HL_QRY_ARCHIVE, query.fs, 0, node, owner, 2, &a, &s, description,
                   spec->groupTable, BACKTYPE_ARCHIVE);
  if (s.groupEntries != nullptr) rvqFree(s.groupEntries, __FILE__, __LINE__);
  if (rc != HL_NOTHING_STORED) return rc;
  return sent(baGetWalkOps()->archFile(bo, BA_ITEM_ARCH_DIR, root, local, description));
}

unsigned baseBindKind(dsBackType_t t) {
  switch (t) {
    case BACKTYPE_GROUP_DIFF: return 26;
    case BACKTYPE_APP_CHANGED: return 24;
    case BACKTYPE_INCREMENTAL:
    case BACKTYPE_INCR_BY_DATE: return 1;
    case BACKTYPE_APP_FULL: return 23;
    case BACKTYPE_GROUP_FULL: return 25;
    case BACKTYPE_GROUP_MARK: return 27;
    case BACKTYPE_ARCHIVE: return PB_OP_ARCHIVE;
    default: return PB_OP_BACKUP;
  }
}

// The incremental decision on the base: the server's stored version decides
// against the local one; a base a differential's base group holds only joins
// the subgroup of this run.
int incrBase(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* base, Attrib* local,
             dsTriState_t* triState) {
  Sess_o* sess = bo->sess;
  OwnedSpec query(base);
  if (query.fs == nullptr) return RC_NO_MEMORY;
  Attrib srv{};
  ServerAttrib s{};
  const char* node = sess->sessGetString(sess, SESS_NODE_NAME);
  int rc = hlQryOneObj(sess, HL_QRY_BACKUP, query.fs, HL_STATE_ACTIVE, node, "", 1, &srv, &s,
                       nullptr, spec->groupTable2, spec->backType);
  if (s.groupEntries != nullptr) rvqFree(s.groupEntries, __FILE__, __LINE__);
  s.groupEntries = nullptr;
  s.groupEntryCount = 0;
  if (rc == RC_HL_IN_GROUP) {
    TRACE(TR_INCR, "ProcBase queuing ID %llu, for %s%s\n",
          static_cast<unsigned long long>(s.objId), str(base->hl).c_str(), str(base->ll).c_str());
    return baGetWalkOps()->insertObjId(bo, s.objId, base->groupObjId);
  }
  if (rc != 0 && rc != HL_NOTHING_STORED) return rc;
  const nfDate zero{};
  const bool found = rc == 0 && dateCmp(&s.insDate, &zero) != 0;
  const bool nameless = str(base->ll).empty();
  if (nameless) {
    if (!found) {
      *triState = dsTriBoth;
      return 0;
    }
    if (spec->isSubdirsIncluded == 0) spec->isSubdirsIncluded = 1;
    spec->inventoryMode = 2;
    rc = baGetWalkOps()->fillDirTree(bo, INV_LOAD_DIRS, spec);
    if (rc != 0) return rc;
  }
  if (found && bo->dirTree != nullptr) {
    const std::string path = str(query.fs->hl) + str(query.fs->ll);
    rc = dtInsDir(bo->dirTree, path.c_str(), &srv, &s, s.objId);
    if (rc == DT_ALLOC_FAILED || rc == RC_NO_MEMORY) return RC_NO_MEMORY;
  }
  dsTriState_t advance = dsTriFirst;
  return CompareIncr(bo, spec, base->ll, local, found ? query.fs->ll : nullptr,
                     found ? &srv : nullptr, 1, 1, &advance, s.objId);
}

}  // namespace

int ProcRoot(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* fs, nfDate* date,
             dsBackType_t backType, char* description) {
  if (fs->tsaType == TSA_NO_ROOT_A || fs->tsaType == TSA_NO_ROOT_B) return 0;
  OwnedSpec root(fs);
  if (root.fs == nullptr) return RC_NO_MEMORY;
  root.fs->mntPntFlag = 0;
  root.fs->nameSpace = ROOT_NAME_SPACE;
  if (fmSetPathName(root.fs, "") != 0 || fmSetFileName(root.fs, root.fs->dirDelimiterStr) != 0)
    return RC_NO_MEMORY;
  Attrib a{};
  int rc = fioGetAttrib(root.fs, &a, 1);
  if (rc == RC_NOT_FOUND || rc == RC_ACCESS_DENIED) return 0;
  if (rc != 0) return rc;
  pbDirBind(baGetWalkOps()->policy(bo), &a,
            backType == BACKTYPE_ARCHIVE ? PB_OP_ARCHIVE : PB_OP_BACKUP);
  rc = baReportProcessed(bo, root.fs, &a);
  if (rc != RC_CONTINUE) return rc;
  if ((rc = FilesProcessedCheck(bo)) != 0) return rc;
  if (isIncrKind(backType)) return incrRoot(bo, spec, root.fs, &a);
  if (backType == BACKTYPE_INCR_BY_DATE) {
    if (fioCmpRoot(&a, &a, date) != 0) return sent(BackupObjToServer(bo, root.fs, nullptr, &a));
    auditRootSkipped(bo, root.fs);
    return 0;
  }
  if (isSelKind(backType)) return sent(BackupObjToServer(bo, root.fs, nullptr, &a));
  if (backType == BACKTYPE_ARCHIVE) return archRoot(bo, spec, root.fs, &a, description);
  return 0;
}

int ProcBase(backupPrivObject_t* bo, backupSpec* spec, nfDate* date, dsTriState_t* triState) {
  SpecRestore restore(spec);
  OwnedSpec base(spec->fileSpec);
  if (base.fs == nullptr) return RC_NO_MEMORY;
  base.fs->mntPntFlag = 0;
  const dsBackType_t type = spec->backType;
  // An incremental's operand at the file space's root has no directory above
  // it to move into the name: its base is the root itself, nameless.
  const bool atRoot = isIncrKind(type) && str(base.fs->hl).empty();
  if (fmMoveHLtoLL(base.fs) != 0) return RC_NO_MEMORY;
  if (atRoot && fmSetFileName(base.fs, "") != 0) return RC_NO_MEMORY;
  spec->fileSpec = base.fs;
  Attrib a{};
  int rc = fioGetAttrib(base.fs, &a, 1);
  if (rc == 0 && !isDir(a)) return RC_DIR_MISSING;
  if (rc != 0) {
    if (isSelKind(type) || type == BACKTYPE_ARCHIVE) {
      *triState = dsTriBoth;
      return 0;
    }
    // An incremental goes on: the server may hold a base that is gone.
  }
  if (type != BACKTYPE_ARCHIVE) {
    rc = baReportProcessed(bo, base.fs, &a);
    if (rc != RC_CONTINUE) return rc;
    if ((rc = FilesProcessedCheck(bo)) != 0) return rc;
  }
  if (!str(base.fs->ll).empty())
    pbDirBind(baGetWalkOps()->policy(bo), &a, static_cast<cliFuncState_t>(baseBindKind(type)));
  dsTriState_t advance = dsTriFirst;
  if (isIncrKind(type)) {
    rc = incrBase(bo, spec, base.fs, &a, triState);
  } else if (type == BACKTYPE_INCR_BY_DATE) {
    rc = ComparePartIncr(bo, spec, base.fs->ll, &a, nullptr, nullptr, 1, 1, date, &advance);
  } else {
    rc = CompareSel(bo, spec, base.fs->ll, &a, nullptr, nullptr, 1, 1, date, &advance);
  }
  if (bo->producer != nullptr) baPipe().addToSparseTree(bo->producer, restore.own, &a);
  return rc;
}

// Directory-services file specifications do not occur on this platform.
int ProcNDSSchema(backupPrivObject_t*, fileSpec_t* fs, nfDate*, dsBackType_t, char*) {
  (void)fs;
  return 0;
}
