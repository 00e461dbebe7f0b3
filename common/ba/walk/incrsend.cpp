// Sends and expiries of the incremental walk, the expiry pass over the disk
// cache, and the table of producer and session calls the walk goes through.
#include <cstring>
#include <string>
#include <vector>

#include "common/ba/status/dccrclog.h"
#include "common/ba/status/txnblock.h"
#include "common/ba/walk/bacache.h"
#include "common/ba/walk/bapipecalls.h"
#include "common/ba/walk/incrwalk.h"
#include "common/ba/walk/invload.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/mem/mempool.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/errlog.h"
#include "common/ut/trace.h"

// Carries out what the walk decided: a send, a rebind or an expiry becomes a call through the
// function table behind gOps, whose default entries mostly forward to the producer pipe or the
// session. BackupObjToServer derives the item kind from the type bits of the local attributes.
// baDeleteObjOnServer expires a single server copy, rebinding it first when its class has no
// backup copy group; DeleteDirOnServer and baExpirePass both feed it, one from a server listing
// and the other from disk cache records. Zero means success or nothing to do, and the loops over
// server copies stop at the first other code.
static const char trSrcFile[] = "incrsend.cpp";

namespace {

int dfBackObj(backupPrivObject_t* bo, int kind, fileSpec_t* fs, Attrib* attr) {
  return baPipe().backObj(bo->producer, kind, fs, attr);
}
int dfBackRebind(backupPrivObject_t* bo, fileSpec_t* fs, Attrib* attr, unsigned mc) {
  return baPipe().backRebind(bo->producer, fs, attr, mc);
}
int dfArchFile(backupPrivObject_t* bo, int kind, fileSpec_t* fs, Attrib* attr, char* desc) {
  return baPipe().archFile(bo->producer, kind, fs, attr, nullptr, desc);
}
int dfInsertObjId(backupPrivObject_t* bo, uint64_t objId, uint64_t groupId) {
  return baPipe().insertObjId(bo->producer, objId, groupId);
}
void dfAddFailCount(backupPrivObject_t* bo) {
  if (bo->producer != nullptr) baPipe().addFailCount(bo->producer);
}
policyObject_t* dfPolicy(backupPrivObject_t* bo) { return sessGetPolicy(bo->sess); }
const char* dfOwnerName(backupPrivObject_t* bo) { return sessGetString(bo->sess, 8); }
// The id object belongs to the producer, so without a producer no name can be resolved.
// BackupObjToServer treats that error like a foreign owner and leaves the directory out.
int dfUserName(backupPrivObject_t* bo, unsigned uid, char* out) {
  idObject_t* id = bo->producer != nullptr ? baPipe().idObject(bo->producer) : nullptr;
  if (id == nullptr) return RC_INVALID_PARM;
  return id->idObjGetName(id, uid, out, 0);
}
nfDate dfServerDate(backupPrivObject_t* bo) { return sessGetDate(bo->sess, 27); }
int dfServerOwnsDirs(backupPrivObject_t* bo) {
  return bo->sess->sessTestFuncMap(bo->sess, 6);
}
int dfAuditLevel(backupPrivObject_t* bo) {
  clientOptions* o = sessGetOptions(bo->sess);
  return o != nullptr ? static_cast<int>(o->opt.AUDITLOGGING) : 0;
}
// Taking and freeing go different ways: the lock is taken through the producer's transaction queue
// but freed directly on the session. Callers pair the two calls, as DeleteDirOnServer does around
// its listing.
int dfSessLock(backupPrivObject_t* bo, int take) {
  if (take) return baPipe().sessLock(baPipe().txnQ(bo->producer), bo->sess);
  return bo->sess->sessLock(bo->sess, FREELOCK);
}
void dfLogError(const char* text) { LogMsg(text); }
int dfReadDir(backupPrivObject_t* bo, backupSpec* spec, int poolDir, int poolObj, fileSpec_t* fs,
              S_DirEntNode** dirs, S_DirEntNode** files, int namePart, cliFuncState_t kind) {
  fileNameLimits limits{};
  // Stays null when the spec has no limits, so the directory read can tell "no limits" from a
  // limit of zero.
  fileNameLimits* lp = nullptr;
  if (spec->nameLimits != nullptr) {
    limits.maxNameLength = spec->nameLimits[1];
    lp = &limits;
  }
  return fioGetDirEntries2(baGetWalkOps()->policy(bo), poolDir, poolObj, fs, dirs, files,
                           kind, namePart, lp, 1, 1, 0, 0, nullptr,
                           static_cast<cliType_t>(0), spec->fsStats);
}

// DELETEFILES is a parameter of the archive command, not a stored option:
// the archive request carries it.
int dfDeleteFiles(backupPrivObject_t*, const backupSpec* spec) {
  return spec->backType == BACKTYPE_ARCHIVE && spec->deleteFiles != 0 ? 1 : 0;
}
int dfJnlNotify(backupPrivObject_t* bo, const char* object, long objectTime, unsigned kind,
                int flag) {
  // cannotBackUp does not test the connection before it notifies, so a missing one has to be
  // answered here.
  if (bo->jnlComm == nullptr) return RC_INVALID_PARM;
  return baPipe().jnlNotify(bo->jnlComm, sessGetString(bo->sess, 34), sessGetString(bo->sess, 38),
                            object, objectTime, static_cast<unsigned short>(kind),
                            static_cast<jnlFlag>(flag), 0);
}
void dfAuditMsg(backupPrivObject_t* bo, int minLevel, int msgNo, fileSpec_t* fs) {
  // The level is read through the table, not from dfAuditLevel directly, so a replaced auditLevel
  // entry also governs this default writer.
  LogMessageToAuditLog(baGetWalkOps()->auditLevel(bo), minLevel, msgNo, fs->fs, fs->hl, fs->ll);
}

// An entry left out of such a table is null. Callers test jnlNotify and auditMsg for that before
// use, but call others such as backObj, policy and ownerName unchecked, so a replacement table has
// to fill those.
const baWalkOps kDefaultOps = {
    .backObj = dfBackObj,
    .backRebind = dfBackRebind,
    .archFile = dfArchFile,
    .insertObjId = dfInsertObjId,
    .addFailCount = dfAddFailCount,
    .policy = dfPolicy,
    .ownerName = dfOwnerName,
    .userName = dfUserName,
    .serverDate = dfServerDate,
    .serverOwnsDirs = dfServerOwnsDirs,
    .auditLevel = dfAuditLevel,
    .sessLock = dfSessLock,
    .serverDirList = GetServerDirList,
    .fillDirTree = FillDirTree,
    .logError = dfLogError,
    .readDir = dfReadDir,
    .deleteFiles = dfDeleteFiles,
    .jnlNotify = dfJnlNotify,
    .auditMsg = dfAuditMsg,
    .filesAhead = InvFilesAheadStep,
};
const baWalkOps* gOps = &kDefaultOps;

bool hasOwnerName(backupPrivObject_t* bo) {
  const char* o = gOps->ownerName(bo);
  return o != nullptr && *o != '\0';
}

// The class an expiry binds a copy to when its own has no backup copy group.
int rebindForExpiry(backupPrivObject_t* bo, fileSpec_t* fs, Attrib* serverAttr) {
  policyObject_t* pol = gOps->policy(bo);
  S_mclass* mc = nullptr;
  if (serverAttr->type & ATTRIB_KIND_DIR) {
    overRideMC* dirmc = pol->psqGetOverRideMC(pol, PSQ_OVR_DIRMC);
    if (dirmc != nullptr) mc = dirmc->mcP;
  } else {
    mc = pol->psqGetMC(pol, nullptr, psqNodeSet);
  }
  unsigned number;
  // With a usable class the new numbers are also written into serverAttr, because
  // baDeleteObjOnServer passes the same attributes to the expiry that follows. In the grace period
  // case only the rebind gets the number, 0 if there is no policy header, and serverAttr stays as
  // it was.
  if (mc != nullptr && mc->bcg != nullptr) {
    number = mc->number;
    serverAttr->mcNum = mc->number;
    serverAttr->cgNum = mc->bcg->number;
  } else {
    pmPolicyHdr* hdr = pol->psqGetPolHdr(pol, psqNodeSet);
    number = hdr != nullptr ? hdr->graceMCNum : 0;
  }
  return gOps->backRebind(bo, fs, serverAttr, number);
}

// A kind the backup does not handle. The journal daemon would name it
// again at every backup: it is told to drop it.
int cannotBackUp(backupPrivObject_t* bo, fileSpec_t* fs, Attrib* localAttr) {
  TRACE(TR_INCR, "BackupObjToServer(): cannot back up '%s%s%s'\n", fs->fs ? fs->fs : "",
        fs->hl ? fs->hl : "", fs->ll ? fs->ll : "");
  if (fs->isJournalObj && gOps->jnlNotify != nullptr) {
    char* full = fmGetFullName(fs);
    const int rc = gOps->jnlNotify(bo, full != nullptr ? full : "", JNL_OBJTIME_DONE,
                                   localAttr->type, deleteJournalEntry);
    // A failed notification is only traced; the result for the object is the same either way.
    if (rc != 0) TRACE(TR_INCR, "BackupObjToServer(): jnlNotify failed, rc=%d\n", rc);
  }
  return RC_CONTINUE;
}

}  // namespace

// Null restores the default table. Only the pointer is kept, so a caller's table must outlive its
// use here.
void baSetWalkOps(const baWalkOps* ops) { gOps = ops != nullptr ? ops : &kDefaultOps; }
const baWalkOps* baGetWalkOps() { return gOps; }

int BackupObjToServer(backupPrivObject_t* bo, fileSpec_t* fs, Attrib* /*serverAttr*/,
                      Attrib* localAttr) {
  const uint16_t kind = localAttr->type & ATTRIB_KIND_MASK;
  const uint16_t sub = localAttr->type & ATTRIB_SUBTYPE_MASK;
  // When the session has an owner name and the server does not own directories, a directory is
  // sent only if its uid resolves to that name. With owner "web" and a uid that resolves to
  // "root", the function returns 0 and sends nothing, which the caller cannot tell from a send. A
  // failed lookup counts as a mismatch. Symbolic links are exempt even if their kind bits say
  // directory.
  if (kind == ATTRIB_KIND_DIR && sub != ATTRIB_SUB_SYMLINK && sub != BA_SUB_OTHER_KIND &&
      !gOps->serverOwnsDirs(bo) && hasOwnerName(bo)) {
    char owner[256] = {};
    if (gOps->userName(bo, localAttr->dep.uid, owner) != 0 ||
        strcmp(owner, gOps->ownerName(bo)) != 0)
      return 0;
  }
  int item;
  // An ordinary subtype needs a kind of file, special or directory; the other subtypes decide
  // alone. A symbolic link therefore goes as a link whatever its kind bits are.
  if (sub == ATTRIB_SUB_ORDINARY && (kind == ATTRIB_KIND_FILE || kind == ATTRIB_KIND_SPECIAL))
    item = BA_ITEM_FILE;
  else if (sub == ATTRIB_SUB_ORDINARY && kind == ATTRIB_KIND_DIR)
    item = BA_ITEM_DIR;
  else if (sub == ATTRIB_SUB_SYMLINK)
    item = BA_ITEM_LINK;
  else if (sub == BA_SUB_OTHER_KIND)
    item = BA_ITEM_OTHER_KIND;
  else if (sub == ATTRIB_SUB_MOUNTPOINT || sub == ATTRIB_SUB_OTHER_FS)
    item = BA_ITEM_DIR;  // a mount point inside the file space goes as a directory
  else
    return cannotBackUp(bo, fs, localAttr);
  return gOps->backObj(bo, item, fs, localAttr);
}

int baDeleteObjOnServer(backupPrivObject_t* bo, fileSpec_t* fs, Attrib* serverAttr) {
  if (serverAttr->mcNum == 0) return 0;  // never bound: nothing the server would keep
  // The rebind has to come before the expiry, and if it fails the expiry is not sent.
  if (serverAttr->boundClass == nullptr || serverAttr->boundClass->bcg == nullptr) {
    int rc = rebindForExpiry(bo, fs, serverAttr);
    if (rc != 0) return rc;
  }
  return gOps->backObj(bo, BA_ITEM_EXPIRE, fs, serverAttr);
}

// Expires the listed entries first and the directory itself last. An error on the way returns
// early, so the directory is not expired while some of its entries were not dealt with.
int DeleteDirOnServer(backupPrivObject_t* bo, fileSpec_t* dir, Attrib* serverAttr) {
  int pool = rvqpCreate(0, __FILE__, __LINE__);
  if (pool < 0) return RC_NO_MEMORY;
  fileSpec_t* dup = fmFileSpecDup(dir);
  if (dup == nullptr) {
    rvqpDestroy(pool, __FILE__, __LINE__);
    return RC_NO_MEMORY;
  }
  // The directory's own name becomes part of the path: hl "/a" and ll "/b" give the path "/a/b"
  // with an empty file name, which is the place to list.
  std::string full = std::string(dir->hl != nullptr ? dir->hl : "") + (dir->ll ? dir->ll : "");
  int rc = fmSetPathName(dup, full.c_str());
  if (rc == 0) rc = fmSetFileName(dup, "");
  S_DirEntNode* files = nullptr;
  if (rc == 0) {
    // The session is held for the listing alone and given back before the expiries start, also
    // when the listing failed, since rc is not looked at until the loop.
    gOps->sessLock(bo, 1);
    rc = gOps->serverDirList(bo, pool, dup, &files);
    gOps->sessLock(bo, 0);
  }
  for (S_DirEntNode* f = files; rc == 0 && f != nullptr; f = f->next) {
    rc = fmSetFileName(dup, f->name);
    if (rc == 0) rc = baDeleteObjOnServer(bo, dup, &f->attrib);
  }
  // The listing was given this pool, so it is destroyed only after the loop has finished with the
  // nodes.
  rvqpDestroy(pool, __FILE__, __LINE__);
  fmDeleteFileSpec(dup);
  if (rc != 0) return rc;
  return baDeleteObjOnServer(bo, dir, serverAttr);
}

namespace {

struct ExpireCtx {
  backupPrivObject_t* bo;
  backupSpec* spec;
};

// Links and mount points fail this test even with directory kind bits, so the filters of the
// expiry pass count them with the files.
bool isOrdinaryDir(const Attrib& a) {
  return (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR &&
         (a.type & ATTRIB_SUBTYPE_MASK) == ATTRIB_SUB_ORDINARY;
}

int baExpireCallBack(const char* key, baCacheRecord* rec, void* context) {
  auto* ctx = static_cast<ExpireCtx*>(context);
  backupSpec* spec = ctx->spec;
  // With filesOnly alone ordinary directories are passed over, with dirsOnly alone everything else
  // is. Both flags together let no record through, neither lets all through. A skipped record
  // returns 0 so that it does not count as an error.
  if (spec->filesOnly && (spec->dirsOnly || isOrdinaryDir(rec->attrib))) return 0;
  if (spec->dirsOnly && !spec->filesOnly && !isOrdinaryDir(rec->attrib)) return 0;

  fileSpec_t* fs = fmFileSpecDup(spec->fileSpec);
  if (fs == nullptr) return RC_NO_MEMORY;
  std::string k(key);
  // The delimiter stays with the name: "/a/b/c" is cut at index 4 into the path "/a/b" and the
  // name "/c". A key without a delimiter gets an empty path and is the name as a whole.
  size_t cut = k.rfind(fs->dirDelimiter != 0 ? fs->dirDelimiter : '/');
  std::string path = cut == std::string::npos ? std::string() : k.substr(0, cut);
  std::string name = cut == std::string::npos ? k : k.substr(cut);
  int rc = fmSetPathName(fs, path.c_str());
  if (rc == 0) rc = fmSetFileName(fs, name.c_str());
  if (rc == 0) rc = baDeleteObjOnServer(ctx->bo, fs, &rec->attrib);
  // Reported only after success, which includes a record with management class 0, for which
  // nothing was sent.
  if (rc == 0 && ctx->bo->callback != nullptr) {
    TxnBlock item{};
    item.itemKind = TXN_ITEM_FILE;
    item.fileSpec = spec->fileSpec;
    item.attr = rec->attrib;
    ctx->bo->callback(BA_CB_PROCESSED, &item, ctx->bo->callbackData);
  }
  fmDeleteFileSpec(fs);
  return rc;
}

}  // namespace

int baExpirePass(backupPrivObject_t* bo, backupSpec* spec) {
  if (spec->diskCache == nullptr) return 0;
  ExpireCtx ctx{bo, spec};
  // ctx lives on this stack frame and is only borrowed by the callback while the query runs.
  int rc = spec->diskCache->baCacheQuery(baExpireCallBack, &ctx, 0, nullptr);
  // Sent even when the query failed, but not when there is no cache at all.
  if (bo->callback != nullptr) {
    TxnBlock item{};
    bo->callback(BA_CB_CACHE_EXAMINED, &item, bo->callbackData);
  }
  // A failed pass also aborts the producer; the caller still gets the original code.
  if (rc != 0 && bo->producer != nullptr) baPipe().abort(bo->producer);
  return rc;
}

int baCacheMarkSubtree(backupSpec* spec, const char* path) {
  if (spec->diskCache == nullptr || spec->diskCacheState != 1) return 0;
  // The keys are collected first and marked afterwards, so the database is
  // never written while its own query runs.
  struct Collect {
    std::string prefix;
    std::vector<std::string> keys;
  } c{path, {}};
  // The lambda captures nothing, so that it can be passed as a plain callback; its state travels
  // through the context pointer.
  auto collect = [](const char* key, baCacheRecord*, void* context) -> int {
    auto* cc = static_cast<Collect*>(context);
    const std::string& p = cc->prefix;
    size_t n = strlen(key);
    if (n < p.size() || memcmp(key, p.data(), p.size()) != 0) return 0;
    // A prefix must end at a path boundary: "/home/ab" takes "/home/ab" and "/home/ab/x" but not
    // "/home/abc". A prefix that already ends in a slash needs no further check.
    if (n > p.size() && key[p.size()] != '/' && !(p.size() > 0 && p.back() == '/')) return 0;
    cc->keys.emplace_back(key);
    return 0;
  };
  int rc = spec->diskCache->baCacheQuery(collect, &c, 0, nullptr);
  for (const std::string& k : c.keys) {
    baCacheRecord rec{};
    // The lookup is made for its marking effect and the record it fills is dropped. A failure does
    // not end the loop: the remaining keys are still marked and the first error, the query's own
    // included, is returned.
    int r = spec->diskCache->baCacheInspectEntry(k.c_str(), &rec);
    if (r != 0 && rc == 0) rc = r;
  }
  return rc;
}
