/*
 * Starts the transaction pipeline for requests that are not file-level walks: images, NAS,
 * monitor, mail and database objects. Each sender initializes the producer, sets the transaction's
 * attributes and queues its item, and an init failure is returned before anything is set. The
 * incremental by image date first compares server dates, then either becomes a full image or
 * passes on to a replaceable by-date driver.
 */
#include "common/ba/walk/basenders.h"

#include "common/ba/walk/bapipecalls.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Holds the session's sharing lock while a driver runs; releases only what
// it took, on every path.
class ProducerSessGuard {
 public:
  // A lock that was not obtained leaves held_ false, so the destructor does not give back one this
  // guard never had.
  explicit ProducerSessGuard(backupPrivObject_t* bo) : sess_(bo->sess) {
    held_ = baPipe().sessLock(baPipe().txnQ(bo->producer), sess_) == 0;
  }
  ~ProducerSessGuard() {
    if (held_) sessLock(sess_, FREELOCK);
  }
  // A copy would release the same lock twice.
  ProducerSessGuard(const ProducerSessGuard&) = delete;
  ProducerSessGuard& operator=(const ProducerSessGuard&) = delete;

 private:
  Sess_o* sess_;
  bool held_ = false;
};

int serverFsDates(backupPrivObject_t* bo, backupSpec* spec, nfDate* imageDate,
                  nfDate* completeDate) {
  // A private table read from the server for this one question and deleted on success and failure
  // alike. If the file space has no entry, both dates keep the values the caller put in.
  corrSTable_t* t =
      new_CorrSTable(sessGetString(bo->sess, SESS_NODE_NAME), nullptr, 0, 0, nullptr, 0);
  if (t == nullptr) return RC_NO_MEMORY;
  int rc = t->ctGetTable(bo->sess, t);
  if (rc == 0) {
    _CorrSInfo* e = t->ctFindItem(t, spec->fileSpec->fsID, nullptr);
    if (e != nullptr) {
      *imageDate = t->ctGetIncrImageDate(t, e);
      *completeDate = t->ctGetBackCompleteDate(t, e);
    }
  }
  delete_CorrSTable(t);
  return rc;
}

// The default by-date driver: it fails the request until baSetImageDateCalls installs another.
int noFileLevelDriver(backupPrivObject_t*, backupSpec*, nfDate*) {
  TRACE(TR_TXN, "baIncrByImageDate: no incremental-by-date driver\n");
  return RC_NOT_SUPPORTED;
}

int noSnapshot(backupPrivObject_t*, backupSpec*, int) { return 0; }

const baImageDateCalls_t kBuiltIn = {
    .fsDates = serverFsDates,
    .partIncremental = noFileLevelDriver,
    .cleanUpSnapshot = noSnapshot,
};
// Read without a lock, so replacements are to be installed while no request is running.
baImageDateCalls_t imageDateCalls = kBuiltIn;

bool isMinusInfinite(const nfDate& d) {
  nfDate minus;
  dateSetMinusInfinite(&minus);
  return dateCmp(&d, &minus) == 0;
}

}  // namespace

void baSetImageDateCalls(const baImageDateCalls_t* calls) {
  // Starts from the defaults on each call, so a table with null members replaces only what it
  // supplies, and a null table restores all the defaults.
  imageDateCalls = kBuiltIn;
  if (calls == nullptr) return;
  if (calls->fsDates != nullptr) imageDateCalls.fsDates = calls->fsDates;
  if (calls->partIncremental != nullptr) imageDateCalls.partIncremental = calls->partIncremental;
  if (calls->cleanUpSnapshot != nullptr) imageDateCalls.cleanUpSnapshot = calls->cleanUpSnapshot;
}

int baImgSelective(backupPrivObject_t* bo, backupSpec* spec) {
  const baPipelineCalls_t& pc = baPipe();
  txnProducerObject_t* p = bo->producer;
  int rc = pc.init(p, spec->txnMode);
  if (rc != 0) return rc;
  // Marked only once the producer is initialized, so a failed init leaves the request unprocessed.
  spec->processed = 1;
  pc.setTxnType(p, BA_TXNTYPE_IMAGE);
  pc.setTxnFilesOnly(p, spec->txnFilesOnly);
  return pc.backImage(p, BA_ITEM_IMAGE);
}

// Full (24) and differential (23) NAS images queue the same item; the mode
// travels in the backup specification's function information.
int baNasSelective(backupPrivObject_t* bo, backupSpec* spec) {
  const baPipelineCalls_t& pc = baPipe();
  txnProducerObject_t* p = bo->producer;
  int rc = pc.init(p, spec->txnMode);
  if (rc != 0) return rc;
  spec->processed = 1;
  pc.setTxnType(p, BA_TXNTYPE_NAS);
  pc.setPluginObj(p, spec->pluginObject);
  return pc.backImage(p, BA_ITEM_NAS);
}

int baProcMonitor(backupPrivObject_t* bo, backupSpec* spec) {
  // Declared first so that the lock is held until monitorProcess has returned, and is also
  // released when init fails.
  ProducerSessGuard lock(bo);
  const baPipelineCalls_t& pc = baPipe();
  txnProducerObject_t* p = bo->producer;
  int rc = pc.init(p, spec->txnMode);
  if (rc != 0) return rc;
  pc.setTxnType(p, BA_TXNTYPE_MONITOR);
  return pc.monitorProcess(p);
}

int baMvxSend(backupPrivObject_t* bo, backupSpec* spec) {
  ProducerSessGuard lock(bo);
  const baPipelineCalls_t& pc = baPipe();
  txnProducerObject_t* p = bo->producer;
  int rc = pc.init(p, spec->txnMode);
  if (rc != 0) return rc;
  spec->processed = 1;
  pc.setTxnType(p, BA_TXNTYPE_MAIL);
  pc.setPluginObj(p, spec->pluginObject);
  pc.setTxnFilesOnly(p, spec->txnFilesOnly);
  return pc.backMvx(p, BA_ITEM_MAIL);
}

// Queues its item with no transaction type or plug-in object set, and leaves the processed mark
// alone.
int baQd9Send(backupPrivObject_t* bo, backupSpec* spec) {
  ProducerSessGuard lock(bo);
  const baPipelineCalls_t& pc = baPipe();
  txnProducerObject_t* p = bo->producer;
  int rc = pc.init(p, spec->txnMode);
  if (rc != 0) return rc;
  return pc.backQd9(p, BA_ITEM_DATABASE);
}

int baIncrByImageDate(backupPrivObject_t* bo, backupSpec* spec) {
  spec->diskCacheMethod = 0;
  nfDate imageDate, completeDate;
  // Minus infinity stands for "no such backup". Both dates are preset because the lookup leaves
  // them untouched when the server does not know the file space.
  dateSetMinusInfinite(&imageDate);
  dateSetMinusInfinite(&completeDate);
  int rc = imageDateCalls.fsDates(bo, spec, &imageDate, &completeDate);
  if (rc != 0) return rc;
  // A completed file-level backup means the server's versions are no longer
  // relative to the image: changes since the image would be misjudged.
  if (!isMinusInfinite(completeDate)) return RC_IMAGE_AFTER_FILE_LEVEL;
  // With no image to count from, the request becomes a full image backup. A snapshot taken for the
  // file-level walk is cleaned up first, and the operand's name part is emptied.
  if (isMinusInfinite(imageDate)) {
    fileSpec_t* fs = spec->fileSpec;
    if (fs != nullptr && fs->isSnapshotRoot == 1 && fs->snapHandle != 0)
      imageDateCalls.cleanUpSnapshot(bo, spec, 1);
    if (fs != nullptr && fmSetFileName(fs, "") != 0) return RC_NO_MEMORY;
    return baImgSelective(bo, spec);
  }
  // Changed before the call so that the driver finds a by-date incremental, with the image's date
  // as its starting point.
  spec->backType = BACKTYPE_INCR_BY_DATE;
  return imageDateCalls.partIncremental(bo, spec, &imageDate);
}
