// The incremental file-space walk: one directory at a time, depth first; the
// entry filters; and the per-directory load of the server's files.
#include <cstring>
#include <string>

#include "common/ba/walk/bacache.h"
#include "common/ba/walk/dirtree.h"
#include "common/ba/walk/incrwalk.h"
#include "common/ba/walk/invload.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/fio/hlopen.h"
#include "common/fio/pbbind.h"
#include "common/mem/mempool.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "incrwalk.cpp";

namespace {

// The resources of one directory level; every exit puts the caller's file
// specification back and destroys what the level made.
struct Level {
  backupSpec* spec;
  fileSpec_t* caller;
  int pool1 = -1;  // the directory list; lives while the subtree is walked
  int pool2 = -1;  // the file list; gone before the walk descends
  fileSpec_t* first = nullptr;
  fileSpec_t* second = nullptr;
  Level(backupSpec* s) : spec(s), caller(s->fileSpec) {}
  ~Level() {
    spec->fileSpec = caller;
    dropSecond();
    if (first != nullptr) fmDeleteFileSpec(first);
    if (pool1 >= 0) rvqpDestroy(pool1, __FILE__, __LINE__);
  }
  void dropSecond() {
    if (second != nullptr) fmDeleteFileSpec(second);
    second = nullptr;
    if (pool2 >= 0) rvqpDestroy(pool2, __FILE__, __LINE__);
    pool2 = -1;
  }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
};

bool cacheOpen(const backupSpec* spec) {
  return spec->diskCache != nullptr && spec->diskCacheState == 1;
}

std::string str(const char* s) { return s != nullptr ? s : ""; }

bool isOrdinaryDir(const Attrib& a) {
  return (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR &&
         (a.type & ATTRIB_SUBTYPE_MASK) == ATTRIB_SUB_ORDINARY;
}

// The result of a directory read: true to go on with the directory. A
// directory below the start that is gone or closed to the backup is passed
// over; the start itself is what the operand names, and is reported.
bool readGoesOn(backupPrivObject_t* bo, fileSpec_t* fs, int rc, bool start, int* result) {
  *result = 0;
  if (rc == 0 || rc == RC_DIR_MISSING) return true;
  TRACE(TR_INCR, "PrivIncrFileSpace(): reading '%s%s' gave %d\n", str(fs->fs).c_str(),
        str(fs->hl).c_str(), rc);
  switch (rc) {
    case RC_NOT_FOUND:
    case RC_ACCESS_DENIED:
      if (start) baReportOperandFailed(bo, fs, rc);
      return false;
    case RC_BA_CORRUPTED: case RC_FS_NO_NAME: case 152: case RC_ACL_READ_FAILED:
    case RC_ACL_READ_FAILED_FS41: case 933: {
      Attrib a{};
      fioGetObjectAttrib(fs, &a);
      baReportFailed(bo, fs, nullptr, &a, rc, 1);
      return false;
    }
    case RC_FILE_NAME_TOO_LONG: case 281: case 162: case 210: {
      Attrib a{};
      fioGetObjectAttrib(fs, &a);
      baReportFailed(bo, fs, nullptr, &a, rc, 1);
      *result = rc;
      return false;
    }
    default:
      *result = rc;
      return false;
  }
}

// With the disk cache, each entry is filtered and compared on its own.
int procCacheEntries(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* fs, S_DirEntNode** dirs,
                     S_DirEntNode* files) {
  S_DirEntNode* kept = nullptr;
  S_DirEntNode** keptTail = &kept;
  char* fsName = fs->fs;
  char* path = fs->hl;
  for (int which : {1, 2}) {
    S_DirEntNode* e = which == 1 ? *dirs : files;
    while (e != nullptr) {
      S_DirEntNode* next = e->next;
      e->next = nullptr;
      const bool dir = which == 1 && isOrdinaryDir(e->attrib);
      const bool skip = dir ? (spec->filesOnly != 0) : (spec->dirsOnly != 0);
      if (!skip) {
        S_DirEntNode* one = e;
        int rc = FilterObjList(bo, &one, fsName, path, dir ? DirFilter : FileFilter);
        if (rc != 0) return rc;
        if (one != nullptr) {
          rc = ProcList(bo, spec, dir ? 1 : 2, one, nullptr, 0);
          if (rc != 0) return rc;
        }
      }
      // Only ordinary directories are descended, compared or not.
      if (which == 1 && (e->unreadable || (dir && DirFilter(bo, &e->attrib) == 0))) {
        *keptTail = e;
        keptTail = &e->next;
      }
      e = next;
    }
  }
  *dirs = kept;
  return 0;
}

}  // namespace

int DirFilter(backupPrivObject_t*, Attrib* attr) {
  if ((attr->type & ATTRIB_SUBTYPE_MASK) == ATTRIB_SUB_ORDINARY && (attr->type & ATTRIB_TYPE_BIT6))
    return 0;
  return RC_SKIP_REDUNDANT;
}

int FileFilter(backupPrivObject_t* bo, Attrib* attr) {
  const uint16_t sub = attr->type & ATTRIB_SUBTYPE_MASK;
  // An object the backup excludes is dropped before anything else is said
  // about it, whether or not it could be read.
  if (pbGetState(attr) == 0) return RC_SKIP_REDUNDANT;
  if (attr->type & BA_KIND_ERROR_BITS) return 0;  // the comparison reports it failed
  const baWalkOps* ops = baGetWalkOps();
  const char* owner = ops->ownerName(bo);
  if (owner != nullptr && *owner != '\0' && sub != BA_SUB_OTHER_KIND) {
    char name[256] = {};
    if (ops->userName(bo, attr->dep.uid, name) != 0 || strcmp(name, owner) != 0)
      return RC_SKIP_REDUNDANT;
  }
  const uint16_t kind = attr->type & ATTRIB_KIND_MASK;
  if ((attr->type & 0x3F) == (ATTRIB_KIND_FILE | ATTRIB_SUB_ORDINARY)) return 0;
  if (kind == ATTRIB_KIND_SPECIAL || sub == ATTRIB_SUB_SYMLINK || sub == BA_SUB_OTHER_KIND)
    return 0;
  return RC_SKIP_REDUNDANT;
}

int FilterObjList(backupPrivObject_t* bo, S_DirEntNode** list, char* fsName, char* path,
                  int (*filter)(backupPrivObject_t*, Attrib*)) {
  fileSpec_t* fs = fmNewFileSpec(fsName != nullptr ? fsName : "", path != nullptr ? path : "", "");
  if (fs == nullptr) return RC_NO_MEMORY;
  int rc = 0;
  for (S_DirEntNode** link = list; *link != nullptr && rc == 0;) {
    S_DirEntNode* e = *link;
    if (e->unreadable || filter(bo, &e->attrib) != RC_SKIP_REDUNDANT) {
      link = &e->next;
      continue;
    }
    int answer = baReportProcessed(bo, fs, &e->attrib);
    if (answer != RC_CONTINUE) {
      rc = answer;
      break;
    }
    rc = FilesProcessedCheck(bo);
    *link = e->next;
  }
  fmDeleteFileSpec(fs);
  return rc;
}

namespace {

// One directory of the walk and, with subdirectories, the tree below it;
// start: it is the walk's start.
int incrLevel(backupPrivObject_t* bo, backupSpec* spec, nfDate* since, bool start) {
  const baWalkOps* ops = baGetWalkOps();
  // Each directory below is opened relative to its parent, kept open while
  // the subtree is walked.
  psDirChainScope chain;
  Level lv(spec);
  fileSpec_t* caller = lv.caller;
  lv.pool1 = rvqpCreate(0, __FILE__, __LINE__);
  lv.pool2 = rvqpCreate(0, __FILE__, __LINE__);
  if (lv.pool1 < 0 || lv.pool2 < 0) return RC_NO_MEMORY;
  lv.first = fmFileSpecDup(caller);
  lv.second = fmFileSpecDup(caller);
  if (lv.first == nullptr || lv.second == nullptr) return RC_NO_MEMORY;
  TRACE(TR_INCR, "PrivIncrFileSpace(): '%s' '%s'\n", str(caller->fs).c_str(),
        str(caller->hl).c_str());

  const std::string callerPath = str(caller->hl);
  const std::string callerName = str(caller->ll);
  const int cs = caller->bIsFSCaseSensitive;
  const bool diskCacheMethod = cacheOpen(spec) && spec->diskCacheMethod != 0;

  // The server looks up the directory's files while the directory is read:
  // their query goes out first and its answers are taken right after the
  // read, under the session all along.
  InvFilesAhead ahead;
  const bool askAhead = ops->filesAhead != nullptr && since == nullptr && !cacheOpen(spec) &&
                        spec->diskCacheMethod == 0 && spec->inventoryMode == 2;
  if (askAhead) {
    ops->sessLock(bo, 1);
    spec->fileSpec = lv.second;
    ops->filesAhead(bo, spec, INV_AHEAD_SEND, &ahead);
    spec->fileSpec = caller;
  }

  // Read the directory.
  fileSpec_t* reading = lv.first;
  if (spec->isWildcarded == 1) fmSetFileName(reading, "");
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* files = nullptr;
  int rc;
  // A wildcarded name is matched by the comparison, not by the read: then
  // the files and the directories are the entries of the same read, and the
  // directory is read once. A plain name asks first for that one object.
  // The entries are bound for the differential kinds of an application or
  // group backup, else for a backup.
  const cliFuncState_t kind = spec->backType == BACKTYPE_APP_CHANGED    ? cliFuncState_t(24)
                              : spec->backType == BACKTYPE_GROUP_DIFF ? cliFuncState_t(26)
                                                                      : PB_OP_BACKUP_1;
  if (spec->isEntireFilespace == 0 && spec->isSubdirsIncluded == 1 && spec->isWildcarded != 1) {
    rc = ops->readDir(bo, spec, lv.pool1, lv.pool2, reading, nullptr, &files, spec->isWildcarded,
                      kind);
    if (rc == 0 || rc == RC_DIR_MISSING) {
      fmSetFileName(reading, "");
      rc = ops->readDir(bo, spec, lv.pool1, lv.pool2, reading, &dirs, nullptr, 1, kind);
    }
  } else {
    rc = ops->readDir(bo, spec, lv.pool1, lv.pool2, reading, &dirs, &files, spec->isWildcarded,
                      kind);
  }
  if (askAhead) {
    ops->filesAhead(bo, spec, INV_AHEAD_TAKE, &ahead);
    ops->sessLock(bo, 0);
  }
  fmSetPathName(reading, callerPath.c_str());
  fmSetFileName(reading, callerName.c_str());
  spec->fileSpec = reading;
  int result = 0;
  if (!readGoesOn(bo, reading, rc, start, &result)) {
    // What the walk could not look at must not be expired by the pass that
    // follows it: the server's versions below stay active.
    baCacheMarkSubtree(spec, callerPath.c_str());
    return result;
  }

  if (diskCacheMethod) {
    rc = procCacheEntries(bo, spec, reading, &dirs, files);
  } else {
    rc = FilterObjList(bo, &dirs, caller->fs, caller->hl, DirFilter);
    if (rc == 0) rc = FilterObjList(bo, &files, caller->fs, caller->hl, FileFilter);
    if (rc != 0) return rc;
    if (since == nullptr) {
      if (!spec->filesOnly) {
        spec->fileSpec = lv.first;
        if (bo->dirTree != nullptr) dtStrtExam(bo->dirTree, callerPath.c_str(), cs);
        rc = ProcList(bo, spec, 1, dirs, nullptr, 0);
      }
      if (rc == 0 && spec->inventoryMode == 2) {
        ops->sessLock(bo, 1);
        spec->fileSpec = lv.second;
        int oldPool = bo->dirTree != nullptr ? dtChgMemPool(bo->dirTree, lv.pool2) : -1;
        rc = askAhead ? ops->filesAhead(bo, spec, INV_AHEAD_LOAD, &ahead)
                      : ops->fillDirTree(bo, INV_LOAD_FILES, spec);
        ops->sessLock(bo, 0);
        if (rc == 0 && !spec->dirsOnly) {
          if (bo->dirTree != nullptr) dtStrtExam(bo->dirTree, callerPath.c_str(), cs);
          rc = ProcList(bo, spec, 2, files, nullptr, 0);
        }
        if (bo->dirTree != nullptr) dtChgMemPool(bo->dirTree, oldPool);
      } else if (rc == 0 && spec->inventoryMode == 1 && !spec->dirsOnly) {
        spec->fileSpec = lv.second;
        if (bo->dirTree != nullptr) dtStrtExam(bo->dirTree, callerPath.c_str(), cs);
        rc = ProcList(bo, spec, 2, files, nullptr, 0);
      }
    } else {
      if (!spec->filesOnly) {
        spec->fileSpec = lv.first;
        rc = ProcList(bo, spec, 1, dirs, since, BACKTYPE_INCR_BY_DATE);
      }
      if (rc == 0 && !spec->dirsOnly) {
        spec->fileSpec = lv.second;
        rc = ProcList(bo, spec, 2, files, since, BACKTYPE_INCR_BY_DATE);
      }
    }
  }
  spec->fileSpec = caller;
  lv.dropSecond();
  if (rc != 0) return rc;

  if (spec->isSubdirsIncluded != 1) return 0;
  for (S_DirEntNode* d = dirs; d != nullptr; d = d->next) {
    const std::string below = callerPath + d->name;
    if (d->unreadable) {
      baCacheMarkSubtree(spec, below.c_str());
      continue;
    }
    if (callerPath.size() + strlen(d->name) > BA_MAX_PATH) {
      std::string text = "PrivIncrFileSpace(): The destination object '" + str(caller->fs) +
                         callerPath + d->name + "' exceeds maximum path length " +
                         std::to_string(BA_MAX_PATH) + ". Skipping directory ...\n";
      ops->logError(text.c_str());
      fmSetPathName(lv.first, callerPath.c_str());  // the last descent left its own path there
      baReportFailed(bo, lv.first, d->name, &d->attrib, RC_FILE_NAME_TOO_LONG, 1);
      baCacheMarkSubtree(spec, below.c_str());
      continue;
    }
    fmSetPathName(lv.first, below.c_str());
    fmSetFileName(lv.first, callerName.c_str());
    spec->fileSpec = lv.first;
    rc = incrLevel(bo, spec, since, false);
    spec->fileSpec = caller;
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

const char* baWalkStartName(backupSpec* spec) {
  const char* full = fmGetFullPath(spec->fileSpec);
  if (full == nullptr) return nullptr;
  return full[0] != '\0' ? full : spec->fileSpec->dirDelimiterStr;
}

bool baWalkMayReadStart(backupPrivObject_t* bo, backupSpec* spec, const psDirChainStart& start) {
  const int rc = start.rc();
  if (rc == 0) return true;
  TRACE(TR_INCR, "The walk's start '%s' could not be opened: %d\n", start.path(), rc);
  if (rc != RC_SYMLINK) return true;
  fileSpec_t* fs = spec->fileSpec;
  const char* name = fmGetFullName(fs);
  hlReportRefusedLink(&start.refused(), name != nullptr ? name : start.path(), HL_LINKS_OF_BACKUP);
  baReportOperandFailed(bo, fs, rc);
  return false;
}

int PrivIncrFileSpace(backupPrivObject_t* bo, backupSpec* spec, nfDate* since) {
  const char* name = baWalkStartName(spec);
  if (name == nullptr) return RC_NO_MEMORY;
  psDirChainStart start(name, BA_OPERAND_LINKS);
  if (!baWalkMayReadStart(bo, spec, start)) {
    // Nothing below the start was looked at: its server versions stay.
    baCacheMarkSubtree(spec, str(spec->fileSpec->hl).c_str());
    return 0;
  }
  return incrLevel(bo, spec, since, true);
}
