/*
 * Turns one request into a stream of transactions. A typical driver takes the producer's session,
 * opens the stream, handles the base directories and the root, gives the session back, runs a
 * walk, and ends or aborts the stream by the walk's code. The file-list drivers repeat this for
 * their entries through forEachListEntry and keep one stream open while the file space stays the
 * same. Pattern and directory tree live in bo and are replaced from request to request;
 * spec->fileSpec is swapped for a copy or a list entry and has to be put back. Outside calls go
 * through gCalls so that they can be replaced.
 */
#include "common/ba/walk/badrivers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/ba/walk/bacache.h"
#include "common/ba/walk/bagroupcalls.h"
#include "common/ba/walk/bapipecalls.h"
#include "common/ba/walk/baprep.h"
#include "common/ba/walk/dirtree.h"
#include "common/ba/walk/incrwalk.h"
#include "common/ba/walk/invload.h"
#include "common/ba/walk/objenum.h"
#include "common/ba/walk/selwalk.h"
#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/fio/pbbind.h"
#include "common/string/ansutil.h"
#include "common/string/match.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// ---- The real calls ----

int realSessTake(backupPrivObject_t* bo) {
  // Answers 0 without locking when there is no producer or session, which SessHold counts as held.
  // realSessRelease tests the same two pointers, so the pair stays balanced.
  if (bo->producer == nullptr || bo->sess == nullptr) return 0;
  return baPipe().sessLock(baPipe().txnQ(bo->producer), bo->sess);
}
void realSessRelease(backupPrivObject_t* bo) {
  if (bo->producer != nullptr && bo->sess != nullptr) sessLock(bo->sess, FREELOCK);
}
// Turns the answer round: fioCheckDirExclude gives 0 for an excluded directory, and this gives 1.
int realDirExcluded(backupPrivObject_t* bo, backupSpec* spec, char* path) {
  uint32_t source = 0;
  return fioCheckDirExclude(baGetWalkOps()->policy(bo), path, spec->fileSpec->fsBasicType,
                            spec->fileSpec->systemObjectType, source) == 0;
}
int realFsAvailable(backupSpec* spec) {
  return fsCheckAvailability(spec->fileSpec, nullptr, 0xFFFF, 0);
}
int realCanAccess(fileSpec_t* fs) { return fioCheckFileAccessExt(fs); }
int realTxnOpen(backupPrivObject_t* bo, backupSpec* spec, uint8_t txnType, int withGroup) {
  if (bo->producer == nullptr) return 0;
  // The type is set before init or initGroup opens the stream.
  baPipe().setTxnType(bo->producer, txnType);
  if (!withGroup) return baPipe().init(bo->producer, spec->txnMode);
  return baPipe().initGroup(bo->producer, spec->hasGroupLeader, spec->groupLeader,
                            spec->groupLeaderAttrib, spec->groupType, spec->groupOp, spec->txnMode);
}
int realTxnEnd(backupPrivObject_t* bo) {
  return bo->producer != nullptr ? baPipe().end(bo->producer) : 0;
}
void realTxnAbort(backupPrivObject_t* bo) {
  if (bo->producer != nullptr) baPipe().abort(bo->producer);
}
void realSetFuncSpecRC(backupPrivObject_t* bo, int rc) {
  if (bo->producer != nullptr) baPipe().setFuncSpecRc(bo->producer, rc);
}
int realPrepare(backupPrivObject_t* bo, backupSpec* spec) {
  fifoObject* q = bo->producer != nullptr ? baPipe().txnQ(bo->producer) : nullptr;
  return baPrepareRequest(bo->sess, spec, q, bo->callback, bo->callbackData);
}
int realBindGroupPolicy(backupPrivObject_t* bo, backupSpec* spec) {
  return BindGroupPolicy(spec, bo->sess);
}

const baDriverCalls_t kReal = {
    .sessTake = realSessTake,
    .sessRelease = realSessRelease,
    .dirExcluded = realDirExcluded,
    .fsAvailable = realFsAvailable,
    .canAccess = realCanAccess,
    .txnOpen = realTxnOpen,
    .txnEnd = realTxnEnd,
    .txnAbort = realTxnAbort,
    .setFuncSpecRC = realSetFuncSpecRC,
    .prepare = realPrepare,
    .bindGroupPolicy = realBindGroupPolicy,
    .incrWalk = PrivIncrFileSpace,
    .selWalk = PrivSelBack,
    .fullWalk = PrivFullBack,
    .psObjEnumWalk = PrivPSObjEnumBack,
    .objEnumWalk = PrivObjEnumBack,
    .procRoot = ProcRoot,
    .procBase = ProcBase,
};
const baDriverCalls_t* gCalls = &kReal;

// The producer's session for one driver run: released on every path, and
// around the parts that must run without it.
class SessHold {
 public:
  explicit SessHold(backupPrivObject_t* bo) : bo_(bo) { take(); }
  ~SessHold() { release(); }
  // Taking twice locks once, and a failed take leaves held_ false, so release does nothing for a
  // lock that was never obtained. Drivers can therefore release early and leave the rest to the
  // destructor.
  void take() {
    if (!held_) held_ = gCalls->sessTake(bo_) == 0;
  }
  void release() {
    if (held_) gCalls->sessRelease(bo_);
    held_ = false;
  }
  SessHold(const SessHold&) = delete;
  SessHold& operator=(const SessHold&) = delete;

 private:
  backupPrivObject_t* bo_;
  bool held_ = false;
};

// Owns a file specification with a pool of its own.
struct FsDeleter {
  void operator()(fileSpec_t* fs) const { fmDeleteFileSpec(fs); }
};
using FsOwned = std::unique_ptr<fileSpec_t, FsDeleter>;

bool hasWildcard(const char* s) { return s != nullptr && strpbrk(s, "*?") != nullptr; }

// The pattern the walk matches names against; null matches everything the
// walk decides on.
void setPattern(backupPrivObject_t* bo, const char* text, int caseSensitive) {
  // bo owns the pattern, so the old one is freed before it is replaced. A text from the request is
  // copied and does not have to outlive this call.
  delete[] bo->pattern;
  bo->pattern = nullptr;
  if (text == nullptr) return;
  const size_t n = strlen(text);
  bo->pattern = new char[n + 1];
  memcpy(bo->pattern, text, n + 1);
  // Folding to upper case comes before the encoding, which must see the final letters. The cast to
  // unsigned char is needed because toupper is undefined for negative values, which bytes above
  // 127 can be.
  if (!caseSensitive)
    for (size_t i = 0; i < n; ++i)
      bo->pattern[i] = static_cast<char>(toupper(static_cast<unsigned char>(bo->pattern[i])));
  cuEncodePattern(bo->pattern);
}

void setNamePattern(backupPrivObject_t* bo, backupSpec* spec) {
  fileSpec_t* fs = spec->fileSpec;
  // A missing name becomes the empty pattern, not null, since null would match everything.
  setPattern(bo, fs->ll != nullptr ? fs->ll : "", fs->bIsFSCaseSensitive);
}

void destroyTree(backupPrivObject_t* bo) {
  if (bo->dirTree != nullptr) dtDestroy(bo->dirTree);
  bo->dirTree = nullptr;
}

// Checks the directory and then its parents, because an exclude on a parent covers what lies
// below. For "/home" and "/u/docs" it tries "/home/u/docs", "/home/u" and "/home", and stops when
// the only slash left is the first character. Requests without wildcards are not checked here.
bool excludedPath(backupPrivObject_t* bo, backupSpec* spec) {
  if (!spec->isFullyWildcarded && !spec->isWildcarded) return false;
  fileSpec_t* fs = spec->fileSpec;
  std::string path =
      std::string(fs->fs != nullptr ? fs->fs : "") + (fs->hl != nullptr ? fs->hl : "");
  for (;;) {
    if (gCalls->dirExcluded(bo, spec, path.data())) return true;
    const size_t cut = path.find_last_of('/');
    if (cut == std::string::npos || cut == 0) return false;
    path.resize(cut);
  }
}

// Interprets a walk result the same way for the incremental drivers.
// *stopList is set when a file list must not go on.
int incrWalkResult(backupPrivObject_t* bo, backupSpec* spec, int rc, bool fileList,
                   bool* stopList) {
  *stopList = true;
  switch (rc) {
    case 0: *stopList = false; return 0;
    // The stream is not aborted here, unlike in the cases below, so a file list still has an open
    // stream to end.
    case RC_SKIP_OBJECT: return RC_BA_REPORTED;
    case RC_FS_NOT_AVAILABLE:
      // In a file list the code leaves the switch and is returned after the abort; a single
      // request is aborted and ends with 0. The disk-cache case below makes the same split.
      if (fileList) break;
      gCalls->txnAbort(bo);
      return 0;
    case RC_BA_FS_GONE:
    case RC_BA_WALK_STOPPED: gCalls->txnAbort(bo); return 0;
    case RC_INVALID_HANDLE:
    case RC_DISKCACHE_FAILED: {
      if (rc == RC_DISKCACHE_FAILED && fileList) break;
      Attrib a{};
      fioGetObjectAttrib(spec->fileSpec, &a);
      baReportFailed(bo, spec->fileSpec, nullptr, &a, rc, 1);
      // The driver returns 0 for this failure, so the code is recorded with the function spec,
      // where DumpFSStats reads it and does not take the run for a complete one.
      if (rc == RC_DISKCACHE_FAILED) gCalls->setFuncSpecRC(bo, rc);
      gCalls->txnAbort(bo);
      return 0;
    }
    default: break;
  }
  gCalls->txnAbort(bo);
  return rc;
}

// The end of every incremental: the tree and the disk cache go.
void finishIncremental(backupPrivObject_t* bo, backupSpec* spec) {
  destroyTree(bo);
  if (spec->diskCache != nullptr) {
    baCacheFinish(spec->diskCache);
    // Cleared because the cache has just been destroyed and the request lives on.
    spec->diskCache = nullptr;
  }
}

// The body of baIncremental, which cleans up after it. It can therefore return from anywhere
// without freeing the tree or the cache. The session is held from the start until just before the
// walk.
int runIncremental(backupPrivObject_t* bo, backupSpec* spec, SessHold& sess) {
  const baWalkOps* walk = baGetWalkOps();
  // The cache must exist before the inventory is loaded into it. On failure spec->diskCache may
  // already be set; finishIncremental then destroys it.
  if (spec->diskCacheMethod == 1) {
    int rc = BaInitDiskCache(bo, spec);
    if (rc != 0) {
      spec->processed = 1;
      return rc;
    }
  }
  if (excludedPath(bo, spec)) {
    spec->processed = 1;
    // The session is given back before the failure is reported.
    sess.release();
    baReportFailed(bo, spec->fileSpec, nullptr, nullptr, RC_EXCLUDED_DIR, 0);
    return RC_BA_REPORTED;
  }
  if (gCalls->fsAvailable(spec) != 0) {
    spec->processed = 1;
    sess.release();
    baReportFailed(bo, spec->fileSpec, nullptr, nullptr, RC_FS_NOT_AVAILABLE, 1);
    return RC_BA_REPORTED;
  }
  spec->processed = 1;
  // The copy stands in for spec->fileSpec during procBase and is handed to procRoot, so the
  // request's own specification is kept apart from what they work on. It belongs to the request's
  // pool and is not freed here.
  fileSpec_t* copy = fmCopyFileSpec(spec->fileSpec);  // in the request's pool
  if (copy == nullptr) return RC_NO_MEMORY;
  int rc = gCalls->txnOpen(bo, spec, BA_TXNTYPE_INCR, 0);
  if (rc != 0) return rc;
  destroyTree(bo);
  bo->dirTree = dtCreate(spec->fileSpec->fsID, spec->fileSpec->fs);
  if (bo->dirTree == nullptr) return RC_NO_MEMORY;

  // Only a fully wildcarded request below the file space's top has base directories to handle
  // first; filesOnly and skipBases switch this off.
  const bool partial = spec->isFullyWildcarded == 1 && !spec->isEntireFilespace &&
                       !spec->filesOnly && !spec->skipBases;
  if (partial) {
    setPattern(bo, "*", 1);
    fileSpec_t* caller = spec->fileSpec;
    spec->fileSpec = copy;
    dsTriState_t state = dsTriBoth;
    rc = gCalls->procBase(bo, spec, nullptr, &state);
    // Put back before the result is tested, so that an error return leaves the caller's
    // specification in place.
    spec->fileSpec = caller;
    if (rc != 0) return rc;
    // This state ends the request after the base directories: what they produced is completed, and
    // neither inventory nor walk follows.
    if (state == dsTriFirst) return gCalls->txnEnd(bo);
  }
  if (bo->producer != nullptr) baPipe().setTxnFilesOnly(bo->producer, spec->txnFilesOnly);
  // Set again after procBase, which ran with "*". A whole file space gets the null pattern, a
  // narrower request its own name.
  if (!spec->isEntireFilespace)
    setNamePattern(bo, spec);
  else
    setPattern(bo, nullptr, 1);

  // The directories are loaded first, before the root is processed and before the files are
  // loaded.
  rc = walk->fillDirTree(bo, INV_LOAD_DIRS, spec);
  if (rc != 0) return rc;
  if (spec->processRoot == 1) {
    rc = gCalls->procRoot(bo, spec, copy, nullptr, BACKTYPE_INCREMENTAL, nullptr);
    if (rc == RC_FS_NOT_AVAILABLE) {
      Attrib a{};
      fioGetObjectAttrib(spec->fileSpec, &a);
      baReportFailed(bo, spec->fileSpec, nullptr, &a, RC_FS_NOT_AVAILABLE, 1);
      return 0;
    }
    if (rc != 0) return rc;
  }
  // Files are loaded in advance for inventory mode 1 or for the disk cache. Running out of memory
  // is survivable only without the cache: mode 2 then lets the walk load them itself. With the
  // cache the same code ends the request.
  if (spec->inventoryMode == 1 || spec->diskCacheMethod == 1) {
    rc = walk->fillDirTree(bo, INV_LOAD_FILES, spec);
    if (rc == RC_NO_MEMORY && spec->diskCacheMethod != 1)
      spec->inventoryMode = 2;  // the walk loads the files directory by directory
    else if (rc != 0)
      return rc;
  }
  // The walk runs without this hold on the session.
  sess.release();
  bool stop = false;
  rc = incrWalkResult(bo, spec, gCalls->incrWalk(bo, spec, nullptr), false, &stop);
  if (stop) return rc;
  // Reached only after a walk that ended with 0. A walk broken off early leaves records not yet
  // marked as inspected although their objects may still exist, so the expiry pass must not run on
  // them. It also has to come before baIncremental deletes the cache.
  if (spec->diskCache != nullptr) {
    rc = baExpirePass(bo, spec);
    if (rc != 0) {
      gCalls->txnAbort(bo);
      return rc;
    }
  }
  return gCalls->txnEnd(bo);
}

// One line of a file list as a file specification marked as a list entry;
// null with the entry reported when it cannot be used.
fileSpec_t* parseListEntry(backupPrivObject_t* bo, backupSpec* spec, char* line, int* listRc) {
  char token[MAX_QUOTED_TOKEN + 1] = "";
  char* cursor = line;
  int rc = GetQuotedToken(&cursor, token);
  // The token is refilled with the start of the line, cut to what the buffer holds, so the report
  // can still name the entry.
  if (rc == RC_TOKEN_TOO_LONG) {
    snprintf(token, sizeof token, "%.*s", static_cast<int>(MAX_QUOTED_TOKEN), line);
    rc = RC_OPERAND_TOO_LONG;
  }
  if (rc == 0 && token[0] == '\0') return nullptr;  // a line without a name
  fileSpec_t* fs = nullptr;
  int prc = 0;
  if (rc == 0) fs = parseBackOperand(token, &prc, 0);
  // Running out of memory stops the whole list through listRc. Other parse errors concern this
  // entry alone.
  if (prc == RC_NO_MEMORY) {
    *listRc = RC_NO_MEMORY;
    return nullptr;
  }
  if (fs == nullptr) {
    // The two codes for names that are too long are kept because they tell the user what to
    // correct; other errors are reported as not found.
    int code = rc != 0 ? rc : prc;
    if (code != RC_FILE_NAME_TOO_LONG && code != RC_OPERAND_TOO_LONG) code = RC_NOT_FOUND;
    // The line could not be parsed, so the raw token is put in as the file name, only to be shown
    // in the report.
    FsOwned shown(fmNewFileSpec("", "", token));
    if (shown != nullptr) {
      shown->isFileListObj = 1;
      baReportFailed(bo, shown.get(), nullptr, nullptr, code, 1);
    }
    return nullptr;
  }
  fs->isFileListObj = 1;
  if (spec->groupFsId != 0) fs->fsID = spec->groupFsId;
  if (spec->fileSpec->virtualFSName != nullptr) {
    rc = fmSetVirtualFSName(fs, spec->fileSpec->virtualFSName);
    if (rc != 0) {
      fmDeleteFileSpec(fs);
      *listRc = rc;
      return nullptr;
    }
  }
  // Wildcards, an empty file space and an object that cannot be read are
  // refused per entry; the list goes on.
  if (hasWildcard(token) || fs->fs == nullptr || fs->fs[0] == '\0' || gCalls->canAccess(fs) != 0) {
    spec->processed = 1;
    baReportFailed(bo, fs, nullptr, nullptr, RC_NOT_FOUND, 1);
    fmDeleteFileSpec(fs);
    return nullptr;
  }
  return fs;
}

// A group backup's entry joins the subgroup of its file space: the leader
// "/" + file-space name in the virtual file space (a name no directory of
// the virtual file space can have), bound as the entry's directory, found
// in the operation's group table or made on the server. The subgroup's id
// goes into the entry (spec->fileSpec), so that what the walk sends or
// keeps of it becomes a member. 0 outside a group backup, or the code.
constexpr cliFuncState_t kGroupFullBind = 25, kGroupDiffBind = 26;
// Works on two private copies of the entry, dir for the attributes and group for the leader; both
// are freed on every return. The entry itself is only read before checkAddGroup.
int joinFileSpaceGroup(backupPrivObject_t* bo, backupSpec* spec) {
  fileSpec_t* entry = spec->fileSpec;
  if (spec->groupId == 0 || spec->groupTable == nullptr || entry == nullptr) return 0;
  const baGroupCalls* g = baGetGroupCalls();
  if (g == nullptr || g->checkAddGroup == nullptr) return RC_NOT_SUPPORTED;
  const char* vfs = spec->virtualFsName != nullptr ? spec->virtualFsName : entry->virtualFSName;
  FsOwned dir(fmFileSpecDup(entry));
  FsOwned group(fmFileSpecDup(entry));
  if (dir == nullptr || group == nullptr || vfs == nullptr) return RC_NO_MEMORY;
  // The entry's directory, for the subgroup leader's attributes.
  int rc = fmSetFileName(dir.get(), "");
  // An entry directly under its file space has no path left once the file name is emptied; "/"
  // then names the file space's top directory.
  if (rc == 0 && (dir->hl == nullptr || dir->hl[0] == '\0'))
    rc = fmSetPathName(dir.get(), "/");
  if (rc != 0) return rc;
  Attrib attr{};
  if ((rc = fioGetAttrib(dir.get(), &attr, 1)) != 0) return rc;
  // Bound as the group's own members are: the differential's binding for
  // a differential group, the full one's otherwise.
  pbDirBind(bo->sess != nullptr ? sessGetPolicy(bo->sess) : nullptr, &attr,
            spec->backType == BACKTYPE_GROUP_DIFF ? kGroupDiffBind : kGroupFullBind);
  const std::string fsName = entry->fs != nullptr ? entry->fs : "";
  rc = fmSetFileSpace(group.get(), vfs);
  if (rc == 0) rc = fmSetVirtualFSName(group.get(), vfs);
  if (rc == 0) rc = fmSetPathName(group.get(), "");
  // For the file space "/home" the leader's name becomes "//home".
  if (rc == 0) rc = fmSetFileName(group.get(), ("/" + fsName).c_str());
  if (rc != 0) return rc;
  // The leader lies in the virtual file space, so the id and the character-set type copied from
  // the entry are replaced by those of the group's file space.
  group->fsID = spec->groupFsId;
  if (corrSTable_t* t = spec->corrSTable) {
    if (_CorrSInfo* e = t->ctFindItem(t, spec->groupFsId, nullptr))
      group->fsCsType = t->ctGetFsCsType(t, e);
  }
  // The duplicate may carry group ids of the entry; the leader must start without them.
  group->groupObjId = 0;
  group->parentGroupObjId = 0;
  rc = g->checkAddGroup(bo->sess, spec, group.get(), &attr);
  if (rc != 0)
    TRACE(TR_GROUPS, "joinFileSpaceGroup: the group of %s in %s failed with %d\n", fsName.c_str(),
          vfs, rc);
  return rc;
}

// Runs per over every entry of the request's file list; per answers 0 to go
// on, or sets *stop with the list's result. Returns the list's result.
template <typename PerEntry>
int forEachListEntry(backupPrivObject_t* bo, backupSpec* spec, PerEntry per) {
  // Remembered because spec->fileSpec points to one entry after another during the loop. The list
  // file's own name is put together from its three parts.
  fileSpec_t* list = spec->fileSpec;
  std::string name = std::string(list->fs != nullptr ? list->fs : "") +
                     (list->hl != nullptr ? list->hl : "") + (list->ll != nullptr ? list->ll : "");
  int lines = 0;
  FILE* f = utFileOpen(name.c_str(), "r", &lines, nullptr);
  if (f == nullptr) {
    gCalls->setFuncSpecRC(bo, RC_NOT_FOUND);
    return RC_NOT_FOUND;
  }
  std::string lastFs;
  bool streamOpen = false;
  int rc = 0;
  char line[BA_FILELIST_LINE + 1];
  while (utGetNextLine(line, sizeof line, f, &lines, 0, 0) != nullptr) {
    int listRc = 0;
    fileSpec_t* entry = parseListEntry(bo, spec, line, &listRc);
    // A code here ends the list, while a null entry with code 0 was blank or already reported and
    // is skipped.
    if (listRc != 0) {
      rc = listRc;
      break;
    }
    if (entry == nullptr) continue;
    spec->fileSpec = entry;
    spec->isWildcarded = 0;
    bool stop = false;
    rc = per(entry, lastFs, streamOpen, stop);
    // Put back before the entry is deleted, otherwise the request would point to freed memory. The
    // tree was built for this entry and goes with it.
    spec->fileSpec = list;
    fmDeleteFileSpec(entry);
    destroyTree(bo);
    if (stop) break;
    // A code from an entry that did not set stop is dropped, so one bad entry does not become the
    // result of the list.
    rc = 0;
  }
  fclose(f);
  spec->fileSpec = list;
  // A stream still open is ended even after an early stop. The first error wins; the code of the
  // end counts only when there was none.
  if (streamOpen) {
    const int erc = gCalls->txnEnd(bo);
    if (rc == 0) rc = erc;
  }
  return rc;
}

// A new stream when the entry's file space differs from the last one's.
int switchStream(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* entry, std::string& lastFs,
                 bool& streamOpen, uint8_t txnType, int withGroup) {
  // The name is kept as a string of its own because the entry is deleted before the next one is
  // compared with it. Entries in /home, /home and /var need two streams; in the order /home, /var,
  // /home they need three.
  const std::string fsName = entry->fs != nullptr ? entry->fs : "";
  if (streamOpen && fsName == lastFs) return 0;
  if (streamOpen) {
    // Cleared before the end is tried, so that a failed end is not repeated by forEachListEntry.
    streamOpen = false;
    int rc = gCalls->txnEnd(bo);
    if (rc != 0) return rc;
  }
  lastFs = fsName;
  int rc = gCalls->txnOpen(bo, spec, txnType, withGroup);
  if (rc == 0) streamOpen = true;
  return rc;
}

bool isArchive(const backupSpec* spec) { return spec->backType == BACKTYPE_ARCHIVE; }

uint8_t selTxnType(const backupSpec* spec) {
  return isArchive(spec) ? BA_TXNTYPE_ARCHIVE : BA_TXNTYPE_SELECTIVE;
}

// Interprets a selective walk result; *stopList for a file list.
int selWalkResult(backupPrivObject_t* bo, backupSpec* spec, int rc) {
  switch (rc) {
    case 0:
      if (bo->producer != nullptr && (spec->fileSpec->objectType & 0x2000000) != 0)
        baPipe().removeDirEntries(bo->producer);
      return gCalls->txnEnd(bo);
    case RC_SKIP_OBJECT: return RC_BA_REPORTED;
    case RC_ABORT:
    case RC_BA_WALK_STOPPED: gCalls->txnAbort(bo); return 0;
    case RC_INVALID_HANDLE: {
      Attrib a{};
      fioGetObjectAttrib(spec->fileSpec, &a);
      baReportFailed(bo, spec->fileSpec, nullptr, &a, rc, 1);
      gCalls->txnAbort(bo);
      return 0;
    }
    default: gCalls->txnAbort(bo); return rc;
  }
}

// The drivers of the system-object and enumeration requests share their start.
int openSystemObjectStream(backupPrivObject_t* bo, backupSpec* spec, SessHold& sess) {
  int rc = gCalls->txnOpen(bo, spec, BA_TXNTYPE_SELECTIVE, 1);
  if (rc != 0) return rc;
  if (bo->producer != nullptr) baPipe().setTxnFilesOnly(bo->producer, spec->txnFilesOnly);
  rc = gCalls->bindGroupPolicy(bo, spec);
  if (rc != 0) return rc;
  spec->processed = 1;
  sess.release();
  return 0;
}

}  // namespace

void baSetDriverCalls(const baDriverCalls_t* calls) { gCalls = calls != nullptr ? calls : &kReal; }
const baDriverCalls_t* baDefaultDriverCalls() { return &kReal; }

int isHsmManagedFile(fileSpec_t* fs) {
  Attrib a{};
  fioGetAttrib(fs, &a, 0);
  return 0;
}

int BaCheckExcludedDirs(backupPrivObject_t* bo, backupSpec* spec) {
  if (!excludedPath(bo, spec)) return 0;
  spec->processed = 1;
  baReportFailed(bo, spec->fileSpec, nullptr, nullptr, RC_EXCLUDED_DIR, 0);
  return RC_BA_REPORTED;
}

// The single place where an incremental's tree and disk cache are given up, whichever way
// runIncremental returned. The session is released first, so it is not held while the cache is
// closed and deleted.
int baIncremental(backupPrivObject_t* bo, backupSpec* spec) {
  SessHold sess(bo);
  const int rc = runIncremental(bo, spec, sess);
  sess.release();
  finishIncremental(bo, spec);
  return rc;
}

// The incremental by date: since goes to the base, root and file walks. No inventory is loaded, no
// tree is built and no expiry pass follows, which is why the disk cache is switched off at the
// start.
int baPartIncremental(backupPrivObject_t* bo, backupSpec* spec, nfDate* since) {
  SessHold sess(bo);
  spec->diskCacheMethod = 0;
  if (BaCheckExcludedDirs(bo, spec) != 0) return RC_BA_REPORTED;
  if (gCalls->fsAvailable(spec) != 0) {
    spec->processed = 1;
    sess.release();
    baReportFailed(bo, spec->fileSpec, nullptr, nullptr, RC_FS_NOT_AVAILABLE, 1);
    return RC_BA_REPORTED;
  }
  spec->processed = 1;
  fileSpec_t* copy = fmCopyFileSpec(spec->fileSpec);  // in the request's pool
  if (copy == nullptr) return RC_NO_MEMORY;
  int rc = gCalls->txnOpen(bo, spec, BA_TXNTYPE_INCR, 0);
  if (rc != 0) return rc;
  if (spec->isFullyWildcarded == 1 && !spec->isEntireFilespace && !spec->filesOnly &&
      !spec->skipBases) {
    // The pattern is only for the base directories; the request's own is set further down, before
    // the walk.
    setPattern(bo, "*", 1);
    fileSpec_t* caller = spec->fileSpec;
    spec->fileSpec = copy;
    dsTriState_t state = dsTriBoth;
    rc = gCalls->procBase(bo, spec, since, &state);
    spec->fileSpec = caller;
    if (rc != 0) return rc;
  }
  if (bo->producer != nullptr) baPipe().setTxnFilesOnly(bo->producer, spec->txnFilesOnly);
  if (spec->processRoot == 1) {
    rc = gCalls->procRoot(bo, spec, copy, since, BACKTYPE_INCR_BY_DATE, nullptr);
    if (rc != 0) return rc;
  }
  if (!spec->isEntireFilespace)
    setNamePattern(bo, spec);
  else
    setPattern(bo, nullptr, 1);
  sess.release();
  bool stop = false;
  rc = incrWalkResult(bo, spec, gCalls->incrWalk(bo, spec, since), false, &stop);
  return stop ? rc : gCalls->txnEnd(bo);
}

int baFileListIncremental(backupPrivObject_t* bo, backupSpec* spec, nfDate* since) {
  return forEachListEntry(bo, spec, [&](fileSpec_t*, std::string& lastFs, bool& open, bool& stop) {
    // Constructed for each entry, so the session is taken anew after the previous entry's walk ran
    // without it.
    SessHold sess(bo);
    int rc = gCalls->prepare(bo, spec);
    // The entry was already reported while being prepared, so the list goes on with the next one.
    if (rc == RC_BA_REPORTED) return 0;
    // Joined before the stream is opened, so the entry carries its subgroup before anything of it
    // is sent. A failure is recorded with the function spec and stops the list.
    if (rc == 0 && (rc = joinFileSpaceGroup(bo, spec)) != 0) gCalls->setFuncSpecRC(bo, rc);
    if (rc == 0) rc = switchStream(bo, spec, spec->fileSpec, lastFs, open, BA_TXNTYPE_INCR, 0);
    if (rc != 0) {
      stop = true;
      return rc;
    }
    spec->processed = 1;
    destroyTree(bo);
    bo->dirTree = dtCreate(spec->fileSpec->fsID, spec->fileSpec->fs);
    if (bo->dirTree == nullptr) {
      stop = true;
      return RC_NO_MEMORY;
    }
    if (bo->producer != nullptr) baPipe().setTxnFilesOnly(bo->producer, spec->txnFilesOnly);
    if (!spec->isEntireFilespace) setNamePattern(bo, spec);
    spec->diskCacheMethod = 0;  // file lists never use the disk cache
    rc = baGetWalkOps()->fillDirTree(bo, INV_LOAD_DIRS, spec);
    if (rc != 0) {
      stop = true;
      return rc;
    }
    sess.release();
    // Passing true makes an unavailable file space and a failed disk cache come back as codes
    // instead of 0.
    rc = incrWalkResult(bo, spec, gCalls->incrWalk(bo, spec, since), true, &stop);
    // Only RC_SKIP_OBJECT comes back as RC_BA_REPORTED, and it leaves the stream open for
    // forEachListEntry to end. After the other stops the stream is gone and must not be ended
    // again.
    if (stop && rc != RC_BA_REPORTED) open = false;  // the walk's stream was aborted
    return rc;
  });
}

// Serves both selective backup and archive. An archive skips the exclude check and the base
// directories, but its description may hold no wildcard. Once the stream is open, each error on
// the way to the walk aborts it.
int baSelective(backupPrivObject_t* bo, backupSpec* spec) {
  SessHold sess(bo);
  if (!isArchive(spec) && BaCheckExcludedDirs(bo, spec) != 0) return RC_BA_REPORTED;
  if (isArchive(spec) && hasWildcard(spec->description)) return RC_BA_DESC_WILDCARD;
  int rc = gCalls->txnOpen(bo, spec, selTxnType(spec), 1);
  if (rc != 0) return rc;
  if (bo->producer != nullptr) baPipe().setTxnFilesOnly(bo->producer, spec->txnFilesOnly);
  fileSpec_t* copy = fmCopyFileSpec(spec->fileSpec);  // in the request's pool
  if (copy == nullptr) {
    gCalls->txnAbort(bo);
    return RC_NO_MEMORY;
  }
  rc = gCalls->bindGroupPolicy(bo, spec);
  if (rc != 0) {
    gCalls->txnAbort(bo);
    return rc;
  }
  setNamePattern(bo, spec);
  // An archive runs with the value 1 whatever the request says; the request's own value is put
  // back after the walk.
  if (bo->producer != nullptr)
    baPipe().setSparseTree(bo->producer, isArchive(spec) ? 1 : spec->sparseTree);
  // The root is left out only when the request is for files only and the server's function map
  // answers yes for 18. Without a session it is processed as usual.
  const bool skipRoot = spec->txnFilesOnly == 1 && bo->sess != nullptr &&
                        bo->sess->sessTestFuncMap != nullptr &&
                        bo->sess->sessTestFuncMap(bo->sess, 18);
  if (!skipRoot && spec->processRoot == 1) {
    rc = gCalls->procRoot(bo, spec, spec->fileSpec, nullptr, spec->backType, spec->description);
    if (rc != 0) {
      gCalls->txnAbort(bo);
      return rc;
    }
  }
  if (!isArchive(spec) && spec->isFullyWildcarded == 1 && !spec->isEntireFilespace &&
      !spec->filesOnly && !spec->skipBases) {
    fileSpec_t* caller = spec->fileSpec;
    spec->fileSpec = copy;
    dsTriState_t state = dsTriBoth;
    rc = gCalls->procBase(bo, spec, nullptr, &state);
    spec->fileSpec = caller;
    if (rc != 0) {
      gCalls->txnAbort(bo);
      return rc;
    }
  }
  sess.release();
  rc = gCalls->selWalk(bo, spec);
  // Comes before selWalkResult, which may end or abort the stream, so the setting is restored
  // whatever the walk returned.
  if (bo->producer != nullptr) baPipe().setSparseTree(bo->producer, spec->sparseTree);
  return selWalkResult(bo, spec, rc);
}

int baFileListSelective(backupPrivObject_t* bo, backupSpec* spec) {
  return forEachListEntry(bo, spec, [&](fileSpec_t*, std::string& lastFs, bool& open, bool& stop) {
    SessHold sess(bo);
    int rc = gCalls->prepare(bo, spec);
    if (rc == RC_BA_REPORTED) return 0;
    if (rc == 0 && (rc = joinFileSpaceGroup(bo, spec)) != 0) gCalls->setFuncSpecRC(bo, rc);
    if (rc == 0) rc = switchStream(bo, spec, spec->fileSpec, lastFs, open, selTxnType(spec), 1);
    // Tested per entry, after the stream was opened; since open is already true, forEachListEntry
    // ends that stream when the list stops here.
    if (rc == 0 && isArchive(spec) && hasWildcard(spec->description)) rc = RC_BA_DESC_WILDCARD;
    if (rc == 0) rc = gCalls->bindGroupPolicy(bo, spec);
    if (rc != 0) {
      stop = true;
      return rc;
    }
    if (bo->producer != nullptr) baPipe().setTxnFilesOnly(bo->producer, spec->txnFilesOnly);
    setNamePattern(bo, spec);
    sess.release();
    rc = gCalls->selWalk(bo, spec);
    switch (rc) {
      case 0: return 0;
      case RC_ABORT:
      case RC_BA_WALK_STOPPED:
      case RC_INVALID_HANDLE:
        if (rc == RC_INVALID_HANDLE) {
          Attrib a{};
          fioGetObjectAttrib(spec->fileSpec, &a);
          baReportFailed(bo, spec->fileSpec, nullptr, &a, rc, 1);
        }
        gCalls->txnAbort(bo);
        // The stream was aborted just above, so forEachListEntry must not end it.
        open = false;
        stop = true;
        return 0;
      default:
        // Other walk codes count against this entry alone: it is reported as not found and the
        // list goes on in the same stream.
        spec->processed = 1;
        baReportFailed(bo, spec->fileSpec, nullptr, nullptr, RC_NOT_FOUND, 1);
        return 0;
    }
  });
}

int baFull(backupPrivObject_t* bo, backupSpec* spec) {
  SessHold sess(bo);
  int rc = openSystemObjectStream(bo, spec, sess);
  if (rc != 0) return rc;
  rc = gCalls->fullWalk(bo, spec);
  if (rc == 0) return gCalls->txnEnd(bo);
  gCalls->txnAbort(bo);
  // Only an invalid handle is reported here and turned into 0; other codes go back to the caller
  // after the abort.
  if (rc != RC_INVALID_HANDLE) return rc;
  Attrib a{};
  fioGetObjectAttrib(spec->fileSpec, &a);
  baReportFailed(bo, spec->fileSpec, nullptr, &a, rc, 1);
  return 0;
}

// The enumeration drivers open the stream as a full backup does and hand the
// request to its enumeration walk (pattern expansion answers 906 here).
int baPSObjEnum(backupPrivObject_t* bo, backupSpec* spec) {
  SessHold sess(bo);
  int rc = openSystemObjectStream(bo, spec, sess);
  if (rc != 0) return rc;
  rc = gCalls->psObjEnumWalk(bo, spec);
  if (rc == 0) return gCalls->txnEnd(bo);
  gCalls->txnAbort(bo);
  // A failed walk is not reported here, unlike in BaObjEnum; its code goes back to the dispatch.
  return rc;
}

int BaObjEnum(backupPrivObject_t* bo, backupSpec* spec) {
  SessHold sess(bo);
  int rc = openSystemObjectStream(bo, spec, sess);
  if (rc != 0) return rc;
  rc = gCalls->objEnumWalk(bo, spec);
  if (rc == 0) return gCalls->txnEnd(bo);
  // Whatever code the walk gave is reported here, so the caller gets 0 and does not deal with it a
  // second time.
  Attrib a{};
  fioGetObjectAttrib(spec->fileSpec, &a);
  baReportFailed(bo, spec->fileSpec, nullptr, &a, rc, 1);
  gCalls->txnAbort(bo);
  return 0;
}
