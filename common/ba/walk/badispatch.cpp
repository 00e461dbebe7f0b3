/*
 * Runs one backup request for the producer: revives the session, has the specification prepared,
 * describes it to the transaction layer, then picks a driver by backup type and calls it. Outside
 * work goes through the table behind gOps, whose default entries reach the transaction layer
 * through baPipe() and mostly do nothing when the request has no producer. Order matters: the
 * function spec is created before a driver can produce anything, and setProdFinished comes after
 * the statistics and the time-update switch are settled. The keep-alive, start-date and statistics
 * steps each take the session's lock themselves.
 */
#include "common/ba/walk/badispatch.h"

#include <cstdio>
#include <cstring>

#include "common/ba/walk/badrivers.h"
#include "common/ba/walk/bajournal.h"
#include "common/ba/walk/bapipecalls.h"
#include "common/ba/walk/baprep.h"
#include "common/ba/walk/baremote.h"
#include "common/ba/walk/basenders.h"
#include "common/ba/walk/basnap.h"
#include "common/ba/walk/objenum.h"
#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/cu/cufs.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/filem/fsstats.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {
// Capability bit: the server keeps a file space's longest path and object count.
constexpr unsigned kCapFsStatistics = 38;
}  // namespace

namespace {

int realCheckSession(Sess_o* sess) { return CheckSession(sess, SESS_CHECK_ONLY); }

// The hooks may not be installed; the session is then reopened without a feedback function.
int realReopen(backupPrivObject_t* bo) {
  const baProducerHooks* hooks = baGetProducerHooks();
  return ReopenSess(bo->sess, hooks != nullptr ? hooks->reopenFeedback : nullptr, bo->producer);
}

int realPrepare(backupPrivObject_t* bo, backupSpec* spec) {
  fifoObject* q = bo->producer != nullptr ? baPipe().txnQ(bo->producer) : nullptr;
  return baPrepareRequest(bo->sess, spec, q, bo->callback, bo->callbackData);
}

// The journal daemon is not consulted on this platform: every request walks.
void realChooseJournal(backupPrivObject_t*, backupSpec* spec) { spec->journaled = 0; }

// Copies the request into the transaction layer's own form. Without a producer there is nothing to
// hand it to, and 0 lets the request go on. initFuncSpec runs first, so the assignments below must
// stay after it.
int realCreateFuncSpec(backupPrivObject_t* bo, backupSpec* spec) {
  if (bo->producer == nullptr) return 0;
  txnFuncSpec_t b;
  baPipe().initFuncSpec(&b);
  const dsBackType_t t = spec->backType;
  b.producer = bo->producer;
  b.fileSpec = spec->fileSpec;
  b.backType = static_cast<int32_t>(t);
  b.specValue = spec->objectType;
  // Relies on the order of dsBackType_t: types below BACKTYPE_SELECTIVE count as incremental, so
  // the place of a new type in the enum decides this flag.
  b.incrFlag = t < BACKTYPE_SELECTIVE ? 1 : 0;
  b.type1Flag = t == BACKTYPE_INCR_BY_DATE ? 1 : 0;
  b.imageFlag =
      (t == BACKTYPE_IMAGE || t == BACKTYPE_INCR_BY_IMAGE_DATE || t == BACKTYPE_IMAGE2) ? 1 : 0;
  b.recoverType = spec->txnParam1;
  b.nasOpType = t == BACKTYPE_NAS_FULL ? 1 : t == BACKTYPE_NAS_DIFF ? 2 : 0;
  b.imgKind = spec->imageMode;
  b.imgValue = spec->imageParam;
  b.snapObjP = baPipe().snapObj(bo->producer);
  b.specByte = spec->funcFlag2;
  b.journalAllowed = spec->journaled;
  b.journalQuery = spec->journalState;
  b.groupLeaderFs = spec->groupLeader;
  b.groupFsId = spec->groupFsId;
  // The destination's size sets the length, here and for mcNums below, so the request's arrays
  // must be at least that large.
  memcpy(b.specBlock, spec->funcText, sizeof b.specBlock);
  b.specFlag = spec->funcFlag;
  memcpy(b.mcNums, spec->funcParams, sizeof b.mcNums);
  b.specName = spec->virtualFsName;
  b.fsTable = spec->corrSTable;
  b.priorTable = spec->groupTable2;
  // A request that sent the file space's start date before its walk writes
  // the completion date (and the file-system type) once its last transaction
  // is done; a journal request may withdraw this while its directory requests
  // are still queued.
  b.fsUpdateTimes = spec->sendStartDate;
  return baPipe().createFuncSpec(&b);
}

int realIncrDateUpdate(Sess_o* sess, uint32_t fsId, char* fsName, uint32_t kind) {
  return fsIncrDateUpdate(sess, fsId, fsName, kind, nullptr);
}

void realSetCompress(backupPrivObject_t* bo, backupSpec* spec) {
  if (bo->producer != nullptr)
    baPipe().setCompressStates(bo->producer, spec->compression, spec->compressAlways);
}

// The producer's snapshot object decides; without one the request reads the
// live volume.
int realStartSnapshot(backupPrivObject_t* bo, backupSpec* spec) {
  DccPISnapshot* snap = bo->producer != nullptr ? baPipe().snapObj(bo->producer) : nullptr;
  if (snap == nullptr || !baSnapshotSetMode(snap)) return 0;
  return BaCheckAndStartSnapshot(bo, spec, snap, bo->sess, 1, 0);
}

// Without a controller the answer is 0, which baProcessRequest takes as no journal spec left for
// the file space.
int realChangeReturnNum(backupSpec* spec, int kind, int change, char* fsName) {
  return spec->controller != nullptr
             ? baPipe().changeReturnNum(spec->controller, kind, change, fsName)
             : 0;
}

void realSetFsUpdateTimes(backupPrivObject_t* bo, int update) {
  if (bo->producer != nullptr) baPipe().setFsUpdateTimes(bo->producer, update);
}

// The file-space statistics object is released with the request
// (bacFreeSpec).
void realDumpFsStats(backupPrivObject_t* bo, backupSpec* spec, int written) {
  if (written) DumpFSStats(bo, spec);
}

int realSetProdFinished(backupPrivObject_t* bo, int processed) {
  return bo->producer != nullptr ? baPipe().setProdFinished(bo->producer, processed) : 0;
}

int fileListIncremental(backupPrivObject_t* bo, backupSpec* spec) {
  return baFileListIncremental(
      bo, spec, spec->backType == BACKTYPE_INCR_BY_DATE ? &spec->lastBackupDate : nullptr);
}
int partIncremental(backupPrivObject_t* bo, backupSpec* spec) {
  return baPartIncremental(bo, spec, &spec->lastBackupDate);
}

// The incremental by image date falls back to the file-level incremental by
// date; installed once, before the first dispatch can run it.
int incrByImageDate(backupPrivObject_t* bo, backupSpec* spec) {
  // A function-local static is initialised once even when several threads arrive together, so the
  // fallback is in place before baIncrByImageDate runs below.
  static const bool hooked = [] {
    baImageDateCalls_t c{};
    c.partIncremental = baPartIncremental;
    baSetImageDateCalls(&c);
    return true;
  }();
  (void)hooked;
  return baIncrByImageDate(bo, spec);
}

// Each driver sits at its baDriver_t value, the index baProcessRequest uses. The null at
// BA_DRV_NONE makes such a request run nothing and go on with 0.
const baDispatchOps kRealOps = {
    .sessLock = sessLock,
    .checkSession = realCheckSession,
    .ping = cuPing,
    .reopen = realReopen,
    .prepare = realPrepare,
    .chooseJournal = realChooseJournal,
    .createFuncSpec = realCreateFuncSpec,
    .incrDateUpdate = realIncrDateUpdate,
    .setCompress = realSetCompress,
    .startSnapshot = realStartSnapshot,
    .handleRemote = baHandleRemote,
    .changeReturnNum = realChangeReturnNum,
    .setFsUpdateTimes = realSetFsUpdateTimes,
    .dumpFsStats = realDumpFsStats,
    .setProdFinished = realSetProdFinished,
    .drivers =
        {
            [BA_DRV_NONE] = nullptr,
            [BA_DRV_INCREMENTAL] = baIncremental,
            [BA_DRV_JOURNALED] = BaJournaled,
            [BA_DRV_FILELIST_INCREMENTAL] = fileListIncremental,
            [BA_DRV_PART_INCREMENTAL] = partIncremental,
            [BA_DRV_SELECTIVE] = baSelective,
            [BA_DRV_FILELIST_SELECTIVE] = baFileListSelective,
            [BA_DRV_IMG_SELECTIVE] = baImgSelective,
            [BA_DRV_FULL] = baFull,
            [BA_DRV_INCR_BY_IMAGE_DATE] = incrByImageDate,
            [BA_DRV_PSOBJ_ENUM] = baPSObjEnum,
            [BA_DRV_NAS_SELECTIVE] = baNasSelective,
            [BA_DRV_PROC_MONITOR] = baProcMonitor,
            [BA_DRV_MVX_SEND] = baMvxSend,
            [BA_DRV_QD9_SEND] = baQd9Send,
            [BA_DRV_OBJ_ENUM] = BaObjEnum,
        },
};

const baDispatchOps* gOps = &kRealOps;

// A session that does not answer is reopened before the request; the
// request goes on whatever the outcome, and its own verbs report a failure.
void keepSessionAlive(backupPrivObject_t* bo) {
  Sess_o* sess = bo->sess;
  // The lock is only tried: when it is not obtained, the check is skipped instead of waiting for
  // the session.
  if (sess == nullptr || gOps->sessLock(sess, TRYLOCK) != 0) return;
  // The ping is sent only when the check fails, and only a negative answer starts the reopening.
  // An attempt counts as good when both the reopen and the ping after it answer 0 or more.
  if (gOps->checkSession(sess) != 0 && gOps->ping(sess) < 0) {
    for (int i = 0; i < BA_REOPEN_ATTEMPTS; ++i) {
      if (gOps->reopen(bo) >= 0 && gOps->ping(sess) >= 0) break;
    }
  }
  gOps->sessLock(sess, FREELOCK);
}

}  // namespace

void baSetDispatchOps(const baDispatchOps* ops) { gOps = ops != nullptr ? ops : &kRealOps; }
const baDispatchOps* baDefaultDispatchOps() { return &kRealOps; }

int baRequestHandler(backupPrivObject_t* bo, backupSpec* spec) {
  keepSessionAlive(bo);
  // Only the two incremental types set this; another type keeps the value it came with. It must
  // stand before baProcessRequest, where createFuncSpec copies it into fsUpdateTimes and the
  // start-date step tests it.
  if (spec->backType == BACKTYPE_INCREMENTAL || spec->backType == BACKTYPE_INCR_BY_DATE)
    spec->sendStartDate = spec->isEntireFilespace != 0 ? 1 : 0;
  // A file list is prepared entry by entry by its driver.
  int rc = spec->isFileList ? 0 : gOps->prepare(bo, spec);
  if (rc == 0) {
    gOps->chooseJournal(bo, spec);
    rc = baProcessRequest(bo, spec);
  }
  // A failure already reported counts as handled: the controller's count of specs drops by one and
  // the caller gets 0.
  if (rc == RC_BA_REPORTED) {
    if (spec->controller != nullptr) gOps->changeReturnNum(spec, BAC_NUM_BA_SPECS, -1, nullptr);
    rc = 0;
  }
  return rc;
}

int baProcessRequest(backupPrivObject_t* bo, backupSpec* spec) {
  int rc = gOps->createFuncSpec(bo, spec);
  if (rc != 0) return rc;
  fileSpec_t* fs = spec->fileSpec;
  // The start date goes out before the driver runs. A failed update is only traced, and the backup
  // goes on.
  if (spec->sendStartDate == 1 && bo->sess != nullptr && fs != nullptr) {
    gOps->sessLock(bo->sess, GETLOCK);
    const int urc = gOps->incrDateUpdate(bo->sess, fs->fsID, fs->fs, BA_INCR_START_KIND);
    if (urc != 0) TRACE(TR_GENERAL, "baProcessRequest: start of incremental gave %d\n", urc);
    gOps->sessLock(bo->sess, FREELOCK);
  }
  gOps->setCompress(bo, spec);
  // System objects skip the snapshot. For the rest, a failure ends the request only when
  // snapshotFatal is set; otherwise its code is dropped and the driver still runs.
  if ((spec->objectType & BAOBJ_SYSOBJ_MASK) == 0) {
    rc = gOps->startSnapshot(bo, spec);
    if (rc != 0 && spec->snapshotFatal) return rc;
    rc = 0;
  }

  bool dispatched = true;
  if (spec->remote) {
    rc = gOps->handleRemote(bo, spec);
    spec->processed = 1;
  } else {
    const baDriver_t drv = baDriverFor(spec);
    // Noted before the driver runs, because the journalDirSpec step below tests it before it turns
    // the time update back on.
    if (drv == BA_DRV_JOURNALED) spec->lastJournalSpec = spec->isEntireFilespace;
    baDriverFn_t driver = gOps->drivers[drv];
    dispatched = driver != nullptr;
    rc = dispatched ? driver(bo, spec) : 0;
    // Another journal spec of this file space still queued: the last one
    // updates the file space's times.
    if (drv == BA_DRV_JOURNALED &&
        gOps->changeReturnNum(spec, BAC_JBB_SPEC_COUNT, 0, fs != nullptr ? fs->fs : nullptr) > 0)
      gOps->setFsUpdateTimes(bo, 0);
  }

  // The last argument is true when no driver existed, when the request gave 0, or when its failure
  // was already reported. With another code realDumpFsStats leaves the statistics alone.
  if (spec->fsStats != nullptr)
    gOps->dumpFsStats(bo, spec, !dispatched || rc == 0 || rc == RC_BA_REPORTED);
  if (spec->journalDirSpec) {
    char* fsName = fs != nullptr ? fs->fs : nullptr;
    // The count is lowered first, whatever lastJournalSpec says. With two specs queued, the first
    // takes the count to 1 and changes nothing; the second takes it to 0 and, if lastJournalSpec
    // is 1, turns the time update on again.
    if (gOps->changeReturnNum(spec, BAC_JBB_SPEC_COUNT, -1, fsName) == 0 &&
        spec->lastJournalSpec == 1)
      gOps->setFsUpdateTimes(bo, 1);
  }
  gOps->setProdFinished(bo, spec->processed);
  return rc;
}

int DumpFSStats(backupPrivObject_t* bo, backupSpec* spec) {
  fsStatsObject* st = spec != nullptr ? spec->fsStats : nullptr;
  if (st == nullptr) return 0;
  // A driver can return 0 although a failure was recorded for the request, as the incremental does
  // when its disk cache fails. The recorded code therefore decides whether the counts are
  // complete.
  const int funcRc =
      bo != nullptr && bo->producer != nullptr ? baPipe().funcSpecRc(bo->producer) : 0;
  const bool fullIncr = spec->backType == BACKTYPE_INCREMENTAL && spec->isEntireFilespace != 0;
  const bool fullOk = fullIncr && funcRc == 0;
  Sess_o* sess = bo != nullptr ? bo->sess : nullptr;
  const uint32_t fsID = spec->fileSpec != nullptr ? spec->fileSpec->fsID : 0;
  // The server keeps the longest path and the object count of a file space
  // when it says it can; best effort, under the session's lock.
  auto tell = [&](uint16_t what, const uint32_t* maxPath, const uint32_t* count) {
    if (sess == nullptr || fsID == 0 || !sess->sessTestFuncMap(sess, kCapFsStatistics)) return;
    sess->sessLock(sess, GETLOCK);
    const int rc = cuFSUpdEx(sess, fsID, what, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                             nullptr, sess->sessIsUnicodeEnabled(sess), maxPath, count);
    sess->sessLock(sess, FREELOCK);
    TRACE(TR_STATS, "DumpFSStats: file space %u, update %#x, rc %d\n", fsID, what, rc);
  };
  // A complete incremental may lower the stored length, since it has seen the whole file space;
  // other requests can only raise it. With 300 stored and 250 seen, a complete run stores 250 and
  // a partial one keeps 300; 320 seen is stored by both. Zero means nothing was measured.
  if (st->curMaxPath != 0 && (fullOk || st->curMaxPath > st->maxPath)) {
    st->maxPath = st->curMaxPath;
    tell(FSUPD_MAXPATHLEN, &st->maxPath, nullptr);
  }
  // Counts from a partial or failed run would understate the file space, so they are taken over
  // only here.
  if (fullOk) {
    st->totalLocalFiles = st->curLocalFiles;
    st->totalLocalDirs = st->curLocalDirs;
    // The stored maximum only grows, and the directory's name moves with it; an empty current name
    // leaves the old one.
    if (st->curMaxDirCount > st->maxDirCount) {
      st->maxDirCount = st->curMaxDirCount;
      if (st->curMaxDirName[0] != '\0')
        snprintf(st->maxDirName, sizeof st->maxDirName, "%s", st->curMaxDirName);
    }
    st->curMaxDirCount = 0;
    // Files and directories go to the server as one number: 1200 files and 80 directories are sent
    // as 1280.
    const uint32_t count = st->totalLocalFiles + st->totalLocalDirs;
    tell(FSUPD_OBJCOUNT, nullptr, &count);
  }
  const int rc = st->DumpStatsToIniFile();
  if (rc != 0) TRACE(TR_STATS, "DumpFSStats: statistics file not written, rc %d\n", rc);
  return 0;
}
