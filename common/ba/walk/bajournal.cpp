#include "common/ba/walk/bajournal.h"

#include <cstring>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/bapipecalls.h"
#include "common/ba/walk/incrwalk.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/fio/pbbind.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/fifo.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr uint16_t kExpireObjectType = 255;
constexpr long kJnlDeleteForever = 0x7FFFFFFF;  // the entry is done with, whatever its time
constexpr int kItemExpire = 5;

// Answers of the access check after the object was read that stop or count.
constexpr int kAccessObjectCorrupt = 199;
constexpr int kAccessFsCorrupt = 281;

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// The journal forgets an entry this run is done with.
void forgetEntry(backupPrivObject_t* bo, fileSpec_t* entry, long objectTime,
                 unsigned short objectType) {
  const char* full = fmGetActualFullName(entry);
  const char* server = bo->sess != nullptr ? sessGetString(bo->sess, SESS_SERVER_NAME) : nullptr;
  const char* node = bo->sess != nullptr ? sessGetString(bo->sess, SESS_FROM_NODE) : nullptr;
  int rc = baPipe().jnlNotify(bo->jnlComm, orEmpty(server), orEmpty(node), orEmpty(full),
                              objectTime, objectType, deleteJournalEntry, 0);
  if (rc != 0)
    TRLOG(TR_JOURNAL, "baJournaled(): jnlNotify(deleteJournalEntry): failed, rc=%d.\n", rc);
}

// Two pools for the directory reader, destroyed with the holder.
struct ReadPools {
  int dir = rvqpCreate(0, __FILE__, __LINE__);
  int obj = rvqpCreate(0, __FILE__, __LINE__);
  ReadPools() = default;
  ReadPools(const ReadPools&) = delete;
  ReadPools& operator=(const ReadPools&) = delete;
  ~ReadPools() {
    if (dir >= 0) rvqpDestroy(dir, __FILE__, __LINE__);
    if (obj >= 0) rvqpDestroy(obj, __FILE__, __LINE__);
  }
};

bool excludedByBinding(const S_DirEntNode* dirs, const S_DirEntNode* files) {
  return (files != nullptr && pbGetState(&files->attrib) == 0) ||
         (dirs != nullptr && pbGetState(&dirs->attrib) == 0);
}

// A created or changed object: read it by its own name and hand it to the
// incremental comparison, which has no server entry in a journal-based run
// and decides from the object and its journal marks.
int journalChangedObject(backupPrivObject_t* bo, backupSpec* spec, fileSpec_t* entry, jnlFlag,
                         unsigned short objectType) {
  ReadPools pools;
  if (pools.dir < 0 || pools.obj < 0) return RC_NO_MEMORY;
  const baWalkOps* ops = baGetWalkOps();
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* files = nullptr;
  int rc = ops->readDir(bo, spec, pools.dir, pools.obj, entry, &dirs, &files, 0, PB_OP_BACKUP_1);
  if (rc != 0) return rc;
  const bool excluded = excludedByBinding(dirs, files);
  rc = FilterObjList(bo, &dirs, entry->fs, entry->hl, DirFilter);
  if (rc == 0) rc = FilterObjList(bo, &files, entry->fs, entry->hl, FileFilter);
  if (rc != 0) return rc;
  if (excluded) {
    forgetEntry(bo, entry, kJnlDeleteForever, objectType);
    return 0;
  }
  if (!spec->filesOnly) rc = ProcList(bo, spec, 1, dirs, nullptr, 0);
  if (rc == 0 && !spec->dirsOnly) rc = ProcList(bo, spec, 2, files, nullptr, 0);
  if (rc != 0) return rc;

  const int access = fioCheckFileAccess(entry, 0);
  if (access == RC_NOT_FOUND) forgetEntry(bo, entry, 0, objectType);
  if (access != kAccessObjectCorrupt && access != kAccessFsCorrupt && access != RC_INVALID_HANDLE)
    return 0;  // still there, gone since, denied, too long or excluded: the run goes on
  const char* full = orEmpty(fmGetActualFullName(entry));
  Attrib attr{};
  fioGetObjectAttrib(entry, &attr);
  if (access == kAccessObjectCorrupt) {
    TRLOG(TR_JOURNAL, "BaJournaled(): object '%s' corrupted, skipping .\n", full);
    baReportFailed(bo, entry, nullptr, &attr, access, 1);
    return 0;
  }
  if (access == kAccessFsCorrupt)
    TRLOG(TR_JOURNAL, "BaJournaled(): FS_CORRUPT error on object '%s', aborting txn.\n", full);
  else
    TRLOG(TR_JOURNAL, "BaJournaled(): INVALID_HANDLE error on object '%s', aborting txn.\n", full);
  baReportFailed(bo, entry, nullptr, &attr, access, 1);
  baPipe().abort(bo->producer);
  return access;
}

// A renamed directory: its subtree is queued as a request of its own, walked
// as an ordinary incremental (the old name's first expires the directory).
int journalRenamedDir(backupPrivObject_t*, backupSpec* spec, fileSpec_t* entry, jnlFlag kind) {
  backupSpec tmpl = *spec;
  tmpl.journaled = 0;
  tmpl.isEntireFilespace = 0;
  tmpl.processRoot = 0;
  tmpl.skipBases = 0;
  tmpl.fileSpec = entry;
  tmpl.objectType = kind == renameDirNewName ? BAOBJ_DIR : BAOBJ_RENAMED_DIR;
  tmpl.journalDirSpec = 1;
  tmpl.snapVolumes = nullptr;
  tmpl.isFullyWildcarded = tmpl.isWildcarded = tmpl.isSubdirsIncluded = 1;
  int rc = fmSetFileName(entry, "/*");
  if (rc != 0) return rc;
  DccBackupController* c = spec->controller;
  rc = c != nullptr ? baPipe().requestHandler(c, nullptr, &tmpl) : RC_NOT_SUPPORTED;
  if (c != nullptr) baPipe().changeReturnNum(c, BAC_JBB_SPEC_COUNT, 1, entry->fs);
  if (rc != 0) {
    TRLOG(TR_JOURNAL, "baJournaled(): bacRequestHandler(): rc=%d.\n", rc);
    return rc;
  }
  spec->fileSpec = nullptr;  // the queued request owns the entry now
  return 0;
}

const baJournalCalls_t kBuiltInCalls = {
    .changedObject = journalChangedObject,
    .renamedDir = journalRenamedDir,
};
baJournalCalls_t jnlCalls = kBuiltInCalls;

void reportStatus(backupPrivObject_t* bo, uint32_t kind, uint32_t value, fileSpec_t* fs) {
  if (bo->callback == nullptr) return;
  TxnStatusRec rec{};
  rec.statusKind = kind;
  rec.value = value;
  rec.fileSpec = fs;
  bo->callback(BA_CB_SPEC_STATUS, reinterpret_cast<TxnBlock*>(&rec), bo->callbackData);
}

// What one run holds; released by end() in every case.
struct JournalRun {
  backupPrivObject_t* bo;
  Comm_p* sess;
  Comm_p* resp = nullptr;
  fifoObject* queue = nullptr;  // null: the loop reads the pipe itself
  jnlQueryRespThreadArgs reader;
  char** parts = nullptr;  // the reader's cache of file systems
  const char* server;
  const char* node;

  void end() {
    baPipe().jnlEndReader(&reader);
    if (queue != nullptr) deletefifoObject(queue);
    queue = nullptr;
    psFreeFSList(parts);
    parts = nullptr;
    if (resp != nullptr) baPipe().jnlCloseResp(sess, resp);
    resp = nullptr;
  }
};

// An entry of another file space that is not a mount point inside this one
// is not this run's to back up: the journal forgets it.
bool foreignEntry(JournalRun& run, fileSpec_t* request, fileSpec_t* entry,
                  unsigned short objectType) {
  if (request->fs == nullptr || entry->fs == nullptr || strcmp(request->fs, entry->fs) == 0)
    return false;
  if (entry->fsIsVMP != 0) return false;
  const char* full = fmGetActualFullName(entry);
  int rc = baPipe().jnlNotify(run.sess, run.server, run.node, orEmpty(full), kJnlDeleteForever,
                              objectType, deleteJournalEntry, 0);
  if (rc != 0)
    TRLOG(TR_JOURNAL, "baJournaled(): jnlNotify(deleteJournalEntry): failed, rc=%d.\n", rc);
  return true;
}

int handleEntry(JournalRun& run, backupSpec* spec, fileSpec_t* request, fileSpec_t* entry,
                jnlFlag kind, unsigned short objectType) {
  backupPrivObject_t* bo = run.bo;
  if (foreignEntry(run, request, entry, objectType)) return 0;
  Attrib attr{};
  if (bo->callback != nullptr) {
    TxnBlock item{};
    item.itemKind = TXN_ITEM_FILE;
    item.fileSpec = entry;
    item.attr = attr;
    bo->callback(BA_CB_JNL_ENTRY, &item, bo->callbackData);
  }
  if ((kind == backupFileorDir || kind == attribChange) &&
      fioCheckFileAccess(entry, 0) == RC_NOT_FOUND) {
    Attrib probe{};
    if (fioGetAttrib(entry, &probe, 0) != 0) {
      // Gone before it could be read: its server copy expires.
      kind = expireObject;
      forgetEntry(bo, entry, kJnlDeleteForever, (objectType & 7) == 2 ? 2 : 1);
    }
  }
  entry->isAttribChangeObj = kind == attribChange ? 1 : 0;
  switch (kind) {
    case expireObject:
      attr.type = kExpireObjectType;
      return baPipe().backObj(bo->producer, kItemExpire, entry, &attr);
    case renameDirOldName:
    case renameDirNewName: return jnlCalls.renamedDir(bo, spec, entry, kind);
    default: return jnlCalls.changedObject(bo, spec, entry, kind, objectType);
  }
}

// The response loop: 0 after a complete list, else the result that stops it.
int responseLoop(JournalRun& run, backupSpec* spec, fileSpec_t* request, bool* complete) {
  backupPrivObject_t* bo = run.bo;
  bool hitsReported = false;
  for (;;) {
    long objectTime = 0;
    unsigned short objectType = 0;
    unsigned hits = 0;
    jnlFlag action = journalReadError;
    fileSpec_t* entry = baPipe().jnlNextResp(run.sess, run.resp, &objectTime, &objectType, &hits,
                                             &action, &run.parts, run.queue);
    if (entry != nullptr) {
      spec->fileSpec = entry;
      const int rc = handleEntry(run, spec, request, entry, action, objectType);
      // An entry handed on (a queued rename) has left spec's place.
      if (spec->fileSpec == entry) fmDeleteFileSpec(entry);
      spec->fileSpec = request;
      if (rc != 0) return rc;
      continue;
    }
    switch (action) {
      case journalQueryInProgress:
      case journalQueryHeartbeat: reportStatus(bo, BA_JNL_KIND_PROGRESS, 0, nullptr); break;
      case journalQueryResults:
      case noMoreEntries:
        // Both carry the hit count; the list's size is reported once.
        if (!hitsReported) reportStatus(bo, BA_JNL_KIND_HITS, hits, nullptr);
        hitsReported = true;
        if (action == noMoreEntries) {
          *complete = true;
          return 0;
        }
        break;
      case journalReadError:
        TRLOG(TR_JOURNAL, "BaJournaled(): jnlNextQueryResp(): returned journal read error.\n");
        reportStatus(bo, BA_JNL_KIND_READ_ERROR, 0, nullptr);
        baPipe().abort(bo->producer);
        return RC_JNL_READ_ERROR;
      case journalQueryFailure:
        TRLOG(TR_JOURNAL, "BaJournaled(): jnlNextQueryResp(): returned journal query error.\n");
        reportStatus(bo, BA_JNL_KIND_FAILED, 0, nullptr);
        return RC_JNL_QUERY_FAILED;
      default:
        // Also an entry whose name could not be parsed: it comes without a
        // file specification.
        TRLOG(TR_JOURNAL,
              "BaJournaled(): jnlNextQueryResp() returned unknown journal  response %d .\n",
              static_cast<int>(action));
        return RC_UNKNOWN_ERROR;
    }
  }
}

}  // namespace

void baSetJournalCalls(const baJournalCalls_t* calls) {
  jnlCalls = calls != nullptr ? *calls : kBuiltInCalls;
}

int BaJournaled(backupPrivObject_t* bo, backupSpec* spec) {
  fileSpec_t* request = spec->fileSpec;
  JournalRun run{};
  run.bo = bo;
  run.sess = bo->jnlComm;
  run.server = orEmpty(bo->sess != nullptr ? sessGetString(bo->sess, SESS_SERVER_NAME) : nullptr);
  run.node = orEmpty(bo->sess != nullptr ? sessGetString(bo->sess, SESS_FROM_NODE) : nullptr);
  spec->processed = 1;
  if (!TEST_JNLDISABLEQUERYTHREAD.set) {
    run.queue = newfifoObject();
    if (run.queue == nullptr) return RC_NO_MEMORY;
  }
  int rc = run.sess == nullptr ? RC_NOT_SUPPORTED : baPipe().init(bo->producer, spec->txnMode);
  if (rc == 0) {
    reportStatus(bo, BA_JNL_KIND_QUERY, 0, request);
    rc = baPipe().jnlQuery(run.sess, &run.resp, run.server, run.node, request,
                           spec->isSubdirsIncluded);
  }
  if (rc == 0 && run.queue != nullptr) {
    run.reader.threadId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&run.reader));
    rc = baPipe().jnlStartReader(run.sess, run.resp, run.queue, &run.reader);
  }
  bool complete = false;
  if (rc == 0) rc = responseLoop(run, spec, request, &complete);
  spec->fileSpec = request;
  int result = 0;
  if (complete) {
    result = baPipe().end(bo->producer);
  } else {
    baPipe().setFuncSpecRc(bo->producer, rc);
  }
  run.end();
  TRACE(TR_JOURNAL, "BaJournaled(): ends, rc %d.\n", result);
  return result;
}
