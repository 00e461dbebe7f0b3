// The merge of one directory's local entries with the server's, and the
// incremental decision for each pair or one-sided object.
#include <cstring>
#include <string>

#include "common/ba/status/dccrclog.h"
#include "common/ba/status/txnblock.h"
#include "common/ba/walk/bacache.h"
#include "common/ba/walk/dirtree.h"
#include "common/ba/walk/incrwalk.h"
#include "common/ba/walk/jnlrecords.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/pol/policy.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "incrmerge.cpp";

namespace {

// The server entry in hand; its name is a bounded copy of the tree's or the
// cache's, so a peer's over-long name cannot run past it.
struct ServerEntry {
  bool present = false;
  char name[BA_MAX_SERVER_NAME + 1] = {};
  Attrib attr{};
  uint64_t objId = 0;
};

int setServerName(ServerEntry* e, const char* name) {
  size_t n = strlen(name);
  if (n > BA_MAX_SERVER_NAME) return RC_SESSION_FAILURE;
  memcpy(e->name, name, n + 1);
  return 0;
}

// Audit lines of the merge and the levels that write them.
constexpr int MSG_AUDIT_UNREADABLE = RCLOG_AUDIT_SKIPPED;  // 1659
constexpr int MSG_AUDIT_UNCHANGED = 1661;
constexpr int AUDIT_BASIC = 1;
constexpr int AUDIT_FULL = 4;

void audit(backupPrivObject_t* bo, int minLevel, int msgNo, fileSpec_t* fs) {
  const baWalkOps* ops = baGetWalkOps();
  if (ops->auditMsg != nullptr) ops->auditMsg(bo, minLevel, msgNo, fs);
}

bool cacheOpen(const backupSpec* spec) {
  return spec->diskCache != nullptr && spec->diskCacheState == 1;
}

int errorBitCode(uint16_t type) {
  if (type & ATTRIB_TYPE_NAME_TOO_LONG) return RC_FILE_NAME_TOO_LONG;
  if (type & ATTRIB_TYPE_NAME_INVALID) return RC_FS_NO_NAME;
  if (type & ATTRIB_TYPE_ACL_FAILED) return RC_ACL_READ_FAILED;
  if (type & ATTRIB_TYPE_ACL_FAILED_FS41) return RC_ACL_READ_FAILED_FS41;
  return 0;
}

// The next server entry: from the tree, or the cache record of the local
// entry's full name. The cache answers for one local entry only.
int nextServerEntry(backupPrivObject_t* bo, backupSpec* spec, int which, S_DirEntNode* local,
                    ServerEntry* e) {
  e->present = false;
  if (cacheOpen(spec)) {
    if (local == nullptr) return 0;
    std::string key = std::string(spec->fileSpec->hl ? spec->fileSpec->hl : "") + local->name;
    baCacheRecord rec{};
    int rc = spec->diskCache->baCacheInspectEntry(key.c_str(), &rec);
    if (rc == RC_NOT_FOUND) return 0;
    if (rc != 0) {
      std::string text =
          "ProcList(): Error Accessing Disk Cache, baCacheInspectEntry(): rc = " +
          std::to_string(rc) + ".\n";
      baGetWalkOps()->logError(text.c_str());
      return RC_DISKCACHE_FAILED;
    }
    int r = setServerName(e, local->name);
    if (r != 0) return r;
    e->attr = rec.attrib;
    e->objId = rec.objId;
    e->present = true;
    return 0;
  }
  if (bo->dirTree == nullptr) return 0;
  char* name = dtGetNext(bo->dirTree, which == 1 ? DT_NEXT_SUBDIR : DT_NEXT_FILE, &e->attr,
                         &e->objId);
  if (name == nullptr) return 0;
  int r = setServerName(e, name);
  if (r != 0) return r;
  e->present = true;
  return 0;
}

struct DupSpec {
  fileSpec_t* fs;
  explicit DupSpec(fileSpec_t* from) : fs(fmFileSpecDup(from)) {}
  ~DupSpec() {
    if (fs != nullptr) fmDeleteFileSpec(fs);
  }
  DupSpec(const DupSpec&) = delete;
  DupSpec& operator=(const DupSpec&) = delete;
};

struct WalkExpireCtx {
  backupPrivObject_t* bo;
  bool wholeInventory;
};

int expireOne(void* context, fileSpec_t* fs, Attrib* attr) {
  auto* c = static_cast<WalkExpireCtx*>(context);
  // The tree hands the files of a directory before its subdirectories and a
  // directory after its contents.
  if (!c->wholeInventory && (attr->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR)
    return DeleteDirOnServer(c->bo, fs, attr);
  return baDeleteObjOnServer(c->bo, fs, attr);
}

// Expires a server-only directory with everything below it.
int expireServerDir(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* fs, Attrib* serverAttr,
                    bool alsoTheDir) {
  WalkExpireCtx ctx{bo, spec->inventoryMode == 1};
  int rc = 0;
  if (bo->dirTree != nullptr) rc = dtWalk(bo->dirTree, fs, expireOne, &ctx);
  if (rc != 0 || !alsoTheDir) return rc;
  return ctx.wholeInventory ? baDeleteObjOnServer(bo, fs, serverAttr)
                            : DeleteDirOnServer(bo, fs, serverAttr);
}

int rebindToDefault(backupPrivObject_t* bo, fileSpec_t* fs, Attrib* serverAttr) {
  policyObject_t* pol = baGetWalkOps()->policy(bo);
  S_mclass* def = pol->psqGetMC(pol, nullptr, psqNodeSet);
  unsigned number;
  if (def != nullptr && def->bcg != nullptr) {
    TRACE(TR_INCR, "No backup copy group. Rebind to the Default MC.\n");
    number = def->number;
  } else {
    TRACE(TR_INCR, "The Default MC has no copy group! Rebind to Grace period MC.\n");
    pmPolicyHdr* hdr = pol->psqGetPolHdr(pol, psqNodeSet);
    number = hdr != nullptr ? hdr->graceMCNum : 0;
  }
  return baGetWalkOps()->backRebind(bo, fs, serverAttr, number);
}

// Both sides present: the decision table of the incremental.
int compareBoth(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* fs, char* localName,
                Attrib* localAttr, char* serverName, Attrib* serverAttr, int caseSensitive,
                bool* queued) {
  const baWalkOps* ops = baGetWalkOps();
  if (localAttr == nullptr) return 0;
  if (localAttr->type & (ATTRIB_TYPE_NAME_INVALID | ATTRIB_TYPE_ACL_FAILED |
                         ATTRIB_TYPE_ACL_FAILED_FS41)) {
    baReportFailed(bo, fs, nullptr, localAttr, errorBitCode(localAttr->type & 0xE000), 1);
    return 0;
  }
  S_bcopygroup* cg = localAttr->boundClass != nullptr ? localAttr->boundClass->bcg : nullptr;
  if (cg == nullptr) {
    if (serverAttr->mcNum == 0) return 0;
    *queued = true;
    return rebindToDefault(bo, fs, serverAttr);
  }
  const bool matched = spec->isEntireFilespace != 0 || IsMatch(bo, localName, caseSensitive);
  int cmp = fioCmpAttribs(serverAttr, localAttr, nullptr);
  const bool groupType =
      spec->backType == BACKTYPE_APP_CHANGED || spec->backType == BACKTYPE_GROUP_DIFF;
  if (fs->nameSpace == 6 || fs->nameSpace == 8 || fs->nameSpace == 9) cmp = ATTRIBS_BACKUP;
  if (cmp == ATTRIBS_UPDATE && (groupType || TEST_DISABLE_ATTRIB_UPDATE.set))
    cmp = ATTRIBS_BACKUP;
  if (caseSensitive != 1 && strcmp(localName, serverName) != 0) {
    TRACE(TR_INCR, "File names don't compare!, client='%s', server='%s'\n", localName, serverName);
    cmp = ATTRIBS_BACKUP;
  }
  localAttr->cgNum = cg->number;
  nfDate now = ops->serverDate(bo);
  const int days = dateSub(&now, &serverAttr->insDate);
  const bool absolute = cg->copyMode == BA_COPYMODE_ABSOLUTE;
  const bool classDiffers = !groupType && localAttr->mcNum != serverAttr->mcNum && matched;
  if (days >= static_cast<int>(cg->frequency)) {
    if ((cmp == ATTRIBS_BACKUP || absolute || TEST_FULLINCR.set) && matched) {
      // An object of long-name kind 4 is stored under its alternate name.
      if (fs->longNameInfo == 4) {
        int rc = fmSwapAltName(fs);
        if (rc == 0) rc = fmSetUseAltName(fs, 1);
        if (rc != 0) return rc;
      }
      int rc = BackupObjToServer(bo, fs, serverAttr, localAttr);
      if (rc == RC_SKIP_REDUNDANT) return 0;
      *queued = true;
      return rc;
    }
    if (cmp == ATTRIBS_UPDATE && matched) {
      *queued = true;
      int rc = ops->backObj(bo, BA_ITEM_ATTR_UPDATE, fs, localAttr);
      if (rc == 0 && classDiffers) rc = ops->backRebind(bo, fs, localAttr, localAttr->mcNum);
      return rc;
    }
  } else {
    if (cmp == ATTRIBS_EQUAL && fs->isJournalObj && spec->isEntireFilespace &&
        bo->jnlComm != nullptr && ops->jnlNotify != nullptr) {
      // Not due yet: the journal keeps the object so that the next backup
      // looks at it again.
      char* full = fmGetFullName(fs);
      if (ops->jnlNotify(bo, full != nullptr ? full : "", static_cast<long>(localAttr->dep.mtime),
                         localAttr->type, addJournalEntry) != 0) {
        // A daemon that cannot be told is not relied on for the rest of
        // the file space either.
        fs->isJournalObj = 0;
        spec->fileSpec->isJournalObj = 0;
      }
    }
    if (cmp != ATTRIBS_EQUAL || absolute)
      TRACE(TR_INCR,
            "CompareIncr(): skip %s due to frequency %d > days since last incremental %d\n",
            localName, cg->frequency, days);
  }
  if (classDiffers) {
    *queued = true;
    return ops->backRebind(bo, fs, localAttr, localAttr->mcNum);
  }
  return 0;
}

}  // namespace

int CompareIncr(backupPrivObject_t* bo, backupSpec* spec, char* localName, Attrib* localAttr,
                char* serverName, Attrib* serverAttr, int caseSensitive, int which,
                dsTriState_t* advance, unsigned long long objectId) {
  DupSpec dup(spec->fileSpec);
  if (dup.fs == nullptr) return RC_NO_MEMORY;
  fileSpec_t* fs = dup.fs;
  // The duplicate does not carry the journal mark; the decisions below read it.
  fs->isJournalObj = spec->fileSpec->isJournalObj;
  fs->isAttribChangeObj = spec->fileSpec->isAttribChangeObj;
  const bool diskCacheMethod = spec->diskCacheMethod != 0 && cacheOpen(spec);
  int order = fioCmpObjectName(fs, serverName, localName, serverAttr, localAttr, nullptr,
                               caseSensitive);

  if (order < 0 || (order > 0 && diskCacheMethod)) {
    *advance = dsTriSecond;
    // The journal said only the attributes changed: the server's copy keeps
    // its data and takes the new attributes, whatever else would apply.
    if (fs->isAttribChangeObj && localName != nullptr && localAttr != nullptr)
      return baGetWalkOps()->backObj(bo, BA_ITEM_ATTR_UPDATE, fs, localAttr);
    if (localName == nullptr) return 0;
    if (!spec->isEntireFilespace && !IsMatch(bo, localName, caseSensitive)) return 0;
    if (localAttr == nullptr) return 0;
    if (int code = errorBitCode(localAttr->type)) {
      baReportFailed(bo, fs, nullptr, localAttr, code, 1);
      return 0;
    }
    int rc = BackupObjToServer(bo, fs, nullptr, localAttr);
    return rc == RC_SKIP_REDUNDANT ? 0 : rc;
  }

  if (order > 0) {
    *advance = dsTriFirst;
    const bool isDir = which == 1 && fs->longNameInfo != 4;
    int rc = fmSetFileName(fs, serverName);
    if (rc != 0) return rc;
    if (!spec->isEntireFilespace && !IsMatch(bo, serverName, caseSensitive)) {
      // Outside the request: the directory stays, what lies below it is still
      // compared by the pattern.
      return isDir ? expireServerDir(bo, spec, fs, serverAttr, false) : 0;
    }
    if (isDir) return expireServerDir(bo, spec, fs, serverAttr, true);
    return baDeleteObjOnServer(bo, fs, serverAttr);
  }

  *advance = dsTriBoth;
  bool queued = false;
  int rc = compareBoth(bo, spec, fs, localName, localAttr, serverName, serverAttr, caseSensitive,
                       &queued);
  if (rc == 0 && !queued) audit(bo, AUDIT_FULL, MSG_AUDIT_UNCHANGED, fs);
  const bool groupType =
      spec->backType == BACKTYPE_APP_CHANGED || spec->backType == BACKTYPE_GROUP_DIFF;
  if (rc == 0 && groupType && !queued && localAttr != nullptr) {
    // The unchanged member joins this backup's group without being sent.
    rc = baGetWalkOps()->insertObjId(bo, objectId, fs->groupObjId);
    if (rc == 0 && bo->callback != nullptr) {
      TxnBlock item{};
      item.itemKind = BA_CB_GROUP_MEMBER;
      item.fileSpec = fs;
      item.attr = *localAttr;
      int answer = bo->callback(BA_CB_GROUP_MEMBER, &item, bo->callbackData);
      if (answer != RC_CONTINUE) rc = answer;
    }
  }
  return rc;
}

int ProcList(backupPrivObject_t* bo, backupSpec* spec, int which, S_DirEntNode* local,
             nfDate* since, dsBackType_t type) {
  const bool compareServer = type == 0 && spec->journaled == 0;
  const bool cache = cacheOpen(spec);
  fileSpec_t* fs = spec->fileSpec;
  ServerEntry srv;
  if (compareServer) {
    int rc = nextServerEntry(bo, spec, which, local, &srv);
    if (rc != 0) return rc;
  }
  while (local != nullptr || srv.present) {
    {
      int rc = fmSetFileName(fs, srv.present ? srv.name : local->name);
      if (rc != 0) {
        TRACE(TR_INCR, "fmSetFileName() failed with rc = %d\n", rc);
        return rc;
      }
      int answer = baReportProcessed(bo, fs, srv.present ? &srv.attr : &local->attrib);
      if (answer != RC_CONTINUE) return answer;
      rc = FilesProcessedCheck(bo);
      if (rc != 0) return rc;
    }
    Attrib* localAttr = nullptr;
    char* localName = nullptr;
    if (local != nullptr) {
      fmSetFileName(fs, local->name);
      localName = local->name;
      if (!local->unreadable) localAttr = &local->attrib;
      if (which == 1 && local->corrupted)
        baReportFailed(bo, fs, nullptr, localAttr, RC_BA_CORRUPTED, 1);
    } else {
      fmSetFileName(fs, "");
    }

    if (local != nullptr && localAttr != nullptr &&
        (localAttr->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_OTHER) {
      // An object of a kind the backup does not handle is passed over. The
      // server entry of the same name is its own and stays: were it kept in
      // hand it would meet the next local name and be expired.
      audit(bo, AUDIT_BASIC, MSG_AUDIT_UNREADABLE, fs);
      if (srv.present && fioCmpObjectName(fs, srv.name, local->name, &srv.attr, localAttr,
                                          nullptr, fs->bIsFSCaseSensitive) == 0) {
        if (cache) break;
        int rc = nextServerEntry(bo, spec, which, local->next, &srv);
        if (rc != 0) return rc;
      }
      local = local->next;
      if (cache) break;
      continue;
    }

    dsTriState_t advance = dsTriSecond;
    int rc;
    char* srvName = srv.present ? srv.name : nullptr;
    Attrib* srvAttr = srv.present ? &srv.attr : nullptr;
    if (type == 0 || type == BACKTYPE_APP_CHANGED || type == BACKTYPE_GROUP_DIFF)
      rc = CompareIncr(bo, spec, localName, localAttr, srvName, srvAttr, fs->bIsFSCaseSensitive,
                       which, &advance, srv.objId);
    else if (type == BACKTYPE_INCR_BY_DATE)
      rc = ComparePartIncr(bo, spec, localName, localAttr, srvName, srvAttr,
                           fs->bIsFSCaseSensitive, which, since, &advance);
    else
      rc = CompareSel(bo, spec, localName, localAttr, srvName, srvAttr, fs->bIsFSCaseSensitive,
                      which, since, &advance);

    if (cache) return rc;
    if (advance == dsTriBoth || advance == dsTriSecond) local = local != nullptr ? local->next : nullptr;
    if (compareServer && (advance == dsTriFirst || advance == dsTriBoth)) {
      int r = nextServerEntry(bo, spec, which, local, &srv);
      if (r != 0 && rc == 0) rc = r;
    } else if (!compareServer) {
      srv.present = false;
    }
    SwitchProcess(0);
    if (rc != 0) return rc;
  }
  return 0;
}
