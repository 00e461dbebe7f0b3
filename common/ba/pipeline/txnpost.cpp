// After a consumer flushed a transaction: group assignment, the failure report
// of a failed flush, and the completion of a backup spec by its last
// transaction. funcSpecInfo_t's specMutex guards pendingTxns and specRc.
#include <algorithm>
#include <string>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/pipeline/jnlclient.h"
#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/walk/basnap.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psmount.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/errlog.h"
#include "common/ut/linklist.h"

// Finishes a transaction once its flush is over: ties its object ids to a group leader, reports
// the items a failed flush left unsettled, and counts the transaction off its backup request. The
// transactions of one request share a funcSpecInfo_t, in which pendingTxns, failCount and specRc
// gather their results. The call that brings pendingTxns to zero with finalFlag set closes the
// request: snapshot and shadow copy, server dates and journal notices, group redrive and final
// status, then release of the shared block. GroupAssign and tlReportFailedObjects use that block
// and the transaction's lists, so they must run before tlPostProcessTxnSpec.
static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kMaxGroupBatch = 255;
constexpr uint8_t kGroupPeer = 2;
constexpr uint32_t kFsBasicRemote = 4;  // skipped with FS_BASIC_NFS
constexpr uint32_t kSpecStatusEnded = 8;
constexpr uint32_t kSpecStatusStopped = 32;
constexpr uint8_t kGroupTypeLeader = 22;

// RC_CONTINUE is the answer when there is no consumer or no callback, so callers need no check of
// their own. What item really points to depends on code: TXN_CB_SPEC_STATUS passes a TxnStatusRec
// cast to TxnBlock.
int callback(txnPrivConsumer_t* priv, int code, TxnBlock* item) {
  if (priv == nullptr || priv->statusCallback == nullptr) return RC_CONTINUE;
  return priv->statusCallback(code, item, priv->callbackData);
}

// One batch in its own server transaction: 0, the failing verb's code, or
// -1 when the server did not commit (its reason in *reason).
int assignBatch(Sess_o* sess, const uint64_t* leader, LinkedList_t* batch, unsigned char* reason) {
  int rc = cuBeginTxn(sess);
  if (rc == 0) rc = cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, kGroupPeer, leader, batch);
  unsigned char vote = TXN_VOTE_COMMIT;
  *reason = 0;
  // The transaction is ended even after a failed verb, and the earlier code wins over erc. The
  // vote goes in as commit and is read back: with both codes 0 and a different vote, the result is
  // -1.
  const int erc = cuEndTxn(sess, &vote, reason);
  if (rc == 0) rc = erc;
  if (rc == 0 && vote != TXN_VOTE_COMMIT) return -1;
  return rc;
}

// A missing session, getter or value gives "" instead of null, so the result can go straight into
// a journal notice or a status record.
const char* sessText(Sess_o* sess, unsigned char id) {
  const char* v = sess != nullptr && sess->sessGetString != nullptr ? sess->sessGetString(sess, id)
                                                                    : nullptr;
  return v != nullptr ? v : "";
}

// How many expired directories the daemon holds for the file space; 0 when
// it cannot be asked.
unsigned expiredDirCount(txnPrivConsumer_t* priv, const char* server, const char* node,
                         const char* fsName) {
  // The pipe is parked in priv just for this one query. Both branches below give it up, so the
  // field is cleared afterwards, and a caller that also wants the list has to open a new one.
  priv->expireInbound = jnlInitInbound(nullptr);
  if (priv->expireInbound == nullptr) return 0;
  unsigned count = 0;
  if (jnlQueryExpireDirs(priv->journalConn, priv->expireInbound, server, node, fsName,
                         expireDirEntryCount) == 0)
    jnlNextExpireResp(priv->journalConn, priv->expireInbound, &count);  // gives the pipe up
  else
    jnlClose(priv->journalConn, priv->expireInbound);
  priv->expireInbound = nullptr;
  return count;
}

// The daemon learns that the file space's incremental is complete. When
// journal-based backups are not allowed it also forgets the expired
// directories it holds; otherwise, once they reach INCRTHRESHOLD, they are
// backed up again. Best effort: the daemon's answers are not awaited.
void journalIncrComplete(txnConsumerObject_t* cons, txnSpec_t* spec, funcSpecInfo_t* f,
                         Sess_o* sess, DccBackupController* ctl) {
  txnPrivConsumer_t* priv = cons != nullptr ? cons->priv : nullptr;
  if (priv == nullptr || priv->journalConn == nullptr || f->fileSpec->fs == nullptr) return;
  if (f->journalQuery != journalValid && f->journalQuery != journalInvalidActive) return;
  const char* server = sessText(sess, SESS_SERVER_NAME);
  const char* node = sessText(sess, SESS_FROM_NODE);
  const int rc =
      jnlNotify(priv->journalConn, server, node, f->fileSpec->fs, 0, 0, successfulFilespaceIncr, 0);
  TRACE(TR_TXN, "tlPostProcessTxnSpec: successfulFilespaceIncr for %s, rc %d\n", f->fileSpec->fs,
        rc);
  // Set whatever jnlNotify returned. reportSpecStatus reads it to decide whether the node and
  // server names go into the final line, so this has to run before that report.
  f->jnlNotified = 1;
  if (f->journalAllowed == 0) {
    jnlNotify(priv->journalConn, server, node, f->fileSpec->fs, 0, 0, deleteAllExpireDir, 0);
    return;
  }
  // The session's options come first and the thread's are the fallback. A threshold of 0, which is
  // also the result of having no options at all, turns the repeated backup off.
  clientOptions* o = sess != nullptr && sess->sessGetOptions != nullptr ? sess->sessGetOptions(sess)
                                                                        : nullptr;
  if (o == nullptr) o = optGetThreadOptionP();
  const uint32_t threshold = o != nullptr ? o->opt.INCRTHRESHOLD : 0;
  if (threshold == 0 || ctl == nullptr) return;
  const unsigned count = expiredDirCount(priv, server, node, f->fileSpec->fs);
  TRACE(TR_TXN, "tlPostProcessTxnSpec: %u expired directories of %s, threshold %u\n", count,
        f->fileSpec->fs, threshold);
  // Reaching the threshold is enough: with INCRTHRESHOLD 10 a count of 9 stops here and 10 goes
  // on. A count that could not be obtained is 0 and so stops here too.
  if (count < threshold) return;
  // The counting query has used up its pipe, so the listing needs a new one. TLexpireActiveDirs
  // expects it in priv and takes it over.
  priv->expireInbound = jnlInitInbound(nullptr);
  if (priv->expireInbound != nullptr) TLexpireActiveDirs(cons, spec, f->fileSpec->fs, ctl);
}

// The server keeps the file-system type it was told at registration; after a
// complete incremental it learns the local one when they differ (a file space
// moved to another kind of file system). Remote file systems (type codes 2
// and 4) report the exporter's type, which is not ours to record.
void recordFsType(Sess_o* sess, funcSpecInfo_t* f) {
  fileSpec_t* fs = f->fileSpec;
  _CorrCInfo* local = fs->corrEntry;
  corrSTable_t* table = f->fsTable;
  if (local == nullptr || table == nullptr || local->fsType == nullptr) return;
  if (local->fsBasicType == FS_BASIC_NFS || local->fsBasicType == kFsBasicRemote) return;
  std::string stored;
  bool found = false;
  // The type text is copied while the table is locked, because the pointer comes from the table's
  // entry. The comparison and the server call then run without the lock.
  table->ctLockTable(table);
  if (_CorrSInfo* e = table->ctFindItem(table, fs->fsID, nullptr)) {
    const char* type = table->ctGetFilespaceType(table, e);
    stored = type != nullptr ? type : "";
    found = true;
  }
  table->ctUnlockTable(table);
  // A file space absent from the table is left alone. One that is present without a type counts as
  // "", which differs from any non-empty local type and so leads to an update.
  if (!found || stored == local->fsType) return;
  const int rc = fsTypeUpdate(sess, fs->fs, local->fsType, fs->macHfsFsName);
  TRACE(TR_TXN, "tlPostProcessTxnSpec: file-system type of %s from '%s' to '%s', rc %d\n", fs->fs,
        stored.c_str(), local->fsType, rc);
}

// The final status of a backup request: the console's and the scheduler's
// line of the file space (code 83, status kind 8, or 32 when the operation
// was stopped).
void reportSpecStatus(txnPrivConsumer_t* priv, funcSpecInfo_t* f, Sess_o* sess,
                      DccBackupController* ctl) {
  const bool names = f->jnlNotified == 1 && f->jnlNamesWord == 1;
  TxnStatusRec rec{};
  rec.statusKind = ctl != nullptr && ctl->bacBoolRequest(BAC_GET_ABORT_PROCESSING) == 1
                       ? kSpecStatusStopped
                       : kSpecStatusEnded;
  rec.number = names ? 1 : 0;
  if (names) {
    rec.text1 = const_cast<char*>(sessText(sess, SESS_FROM_NODE));
    rec.text2 = const_cast<char*>(sessText(sess, SESS_SERVER_NAME));
  }
  rec.subCode = static_cast<uint32_t>(f->specRc);
  rec.fileSpec = f->fileSpec;
  rec.flag1 = static_cast<uint32_t>(f->failCount);
  rec.flag2 = static_cast<uint32_t>(f->prodFinished);
  // The record is a local variable, so the callback must copy whatever it wants to keep before it
  // returns.
  callback(priv, TXN_CB_SPEC_STATUS, reinterpret_cast<TxnBlock*>(&rec));
}

// The range test relies on the order of the dsBackType_t values. These types get no final status
// line, and that includes the BACKTYPE_GROUP_MARK request GroupPostProcess queues.
bool appOrGroupType(int32_t backType) {
  const auto t = static_cast<dsBackType_t>(backType);
  return (t >= BACKTYPE_APP_FULL && t <= BACKTYPE_GROUP_MARK) || t == BACKTYPE_DATABASE;
}

}  // namespace

// Each batch is a server transaction of its own, so batches already committed stay assigned when a
// later one fails. The first failure ends the walk and the remaining ids are not sent.
void GroupAssign(txnConsumerObject_t* cons, txnSpec_t* spec) {
  txnPrivConsumer_t* priv = cons->priv;
  Sess_o* sess = priv->sess;
  LinkedList_t* ids = spec->objIdList;
  if (ids == nullptr) return;
  const unsigned srvMax = sess != nullptr ? sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT) : 1;
  // A batch is sent once it holds more than limit ids, hence the minus one. A server maximum of 10
  // gives limit 9 and batches of 10; 1000 is capped to 255 and gives 254. A maximum of 0 skips the
  // subtraction, which would wrap around, and sends ids one at a time.
  const unsigned limit = std::min(kMaxGroupBatch, srvMax) - (srvMax > 0 ? 1 : 0);
  TxnBlock failure{};
  failure.itemKind = TXN_ITEM_FILE;
  failure.fileSpec = spec->funcSpec != nullptr ? spec->funcSpec->fileSpec : nullptr;
  // The field carries the request block's address here, not a byte count; tlReportFailedObjects
  // passes it to the callback in the same way.
  failure.postCompressBytes = reinterpret_cast<uintptr_t>(spec->funcSpec);
  auto fail = [&](int rc) {
    if (spec->funcSpec != nullptr) {
      // Other transactions of the request may change failCount too. The guard ends with this
      // block, so the callback below runs without specMutex held.
      pkMutexGuard g(spec->funcSpec->specMutex);
      ++spec->funcSpec->failCount;
    }
    failure.itemRc = rc;
    callback(priv, TXN_CB_FAILED, &failure);
  };
  LinkedList_t* batch = new_LinkedList(nullptr, 0);
  if (batch == nullptr) return;
  auto send = [&]() -> bool {
    unsigned char reason = 0;
    const int rc = assignBatch(sess, &spec->objIdGroup, batch, &reason);
    // Emptied on success and failure alike, so the next batch starts counting from zero.
    batch->llDeleteAllItems(batch);
    if (rc == -1) {
      TRACE(TR_TXN, "GroupAssign: Server ASSIGN error %d\n", reason);
      fail(1);
      return false;
    }
    if (rc != 0) {
      TRACE(TR_TXN, "GroupAssign: encountered an error on ASSIGN %d\n", rc);
      fail(rc);
      return false;
    }
    return true;
  };
  bool ok = true;
  for (llNode_t* n = ids->head; n != nullptr && ok; n = ids->llGetNextItem(ids, n)) {
    void* id = ids->llGetData(ids, n);
    batch->llInsertAtBottom(batch, id);
    if (batch->llGetNumItems(batch) > limit) ok = send();
  }
  // Sends what the loop left below the limit: 600 ids with limit 254 go as 255, 255 and 90.
  if (ok && !batch->llIsEmpty(batch)) send();
  delete_LinkedList(batch);
  spec->objIdList = nullptr;  // its nodes live in the transaction's pool
}

void tlReportFailedObjects(txnConsumerObject_t* cons, txnSpec_t* spec) {
  if (spec == nullptr || spec->txnList == nullptr) return;
  txnPrivConsumer_t* priv = cons != nullptr ? cons->priv : nullptr;
  LinkedList_t* l = spec->txnList;
  for (llNode_t* n = l->head; n != nullptr; n = l->llGetNextItem(l, n)) {
    auto* item = static_cast<TxnBlock*>(l->llGetData(l, n));
    if (item == nullptr || item->itemKind == 36) continue;
    if (item->state & (TXN_ST_DONE | TXN_ST_FAILED)) continue;
    // Items marked done or failed are already out. Of the rest, the IN_PASS or ALONE bit is enough
    // to be reported whatever else is set, whereas TXN_ST_SEND has to be the whole state.
    if (!(item->state & (TXN_ST_IN_PASS | TXN_ST_ALONE)) && item->state != TXN_ST_SEND) continue;
    item->itemRc = spec->rc;
    item->postCompressBytes = reinterpret_cast<uintptr_t>(spec->funcSpec);
    callback(priv, TXN_CB_FAILED, item);
  }
}

// Returns 0 when the request has no snapshot. Otherwise the first nonzero code counts, in this
// order: the failure to fetch the callback's code, the callback's code itself, then the
// shutdown's.
int CleanUpSnapshot(txnSpec_t* spec) {
  funcSpecInfo_t* f = spec != nullptr ? spec->funcSpec : nullptr;
  fileSpec_t* fs = f != nullptr ? f->fileSpec : nullptr;
  const baSnapshotCalls_t* sc = baGetSnapshotCalls();
  if (fs == nullptr || fs->snapHandle == 0 || f->snapObjP == nullptr || sc == nullptr) return 0;
  DccPISnapshot* snap = f->snapObjP;
  sc->lock(snap);
  int shutRc = 0;
  // The explicit shutdown runs only with this test flag set to 1. In the normal case just the
  // snapshot's callback code is collected, under the same lock.
  if (TEST_DISABLE_OFS_COORD_END.set && TEST_DISABLE_OFS_COORD_END.value == 1) {
    shutRc = sc->shutdownSnapshot(snap, fs->snapHandle, 0);
  } else {
    TRACE(TR_SNAPSHOT, "CleanUpSnapshot: Coordinated END is ON\n");
  }
  int cbRc = 0;
  const int getRc = sc->getSnapshotCBRc(snap, fs->snapHandle, &cbRc);
  sc->unlock(snap);
  if (getRc != 0) return getRc;
  if (cbRc != 0) return cbRc;
  return shutRc;
}

int CompleteVssSnapshot(txnSpec_t* spec, Sess_o*, DccBackupController*) {
  funcSpecInfo_t* f = spec != nullptr ? spec->funcSpec : nullptr;
  if (f == nullptr || f->vssObj == nullptr) return 0;
  const int rc = psVssBackupComplete(f->specValue, f->vssObj);
  if (rc != 0) {
    LogInternalFailure("CompleteVssSnapshot", "psVssBackupComplete failed.", rc);
  }
  return rc;
}

void TLexpireActiveDirs(txnConsumerObject_t* cons, txnSpec_t* spec, char* fsName,
                        DccBackupController* ctl) {
  txnPrivConsumer_t* priv = cons != nullptr ? cons->priv : nullptr;
  funcSpecInfo_t* f = spec != nullptr ? spec->funcSpec : nullptr;
  if (priv == nullptr || f == nullptr || ctl == nullptr || priv->expireInbound == nullptr) return;
  Comm_p* inbound = priv->expireInbound;
  // Ownership of the pipe moves from priv to this function, which gives it up on each way out from
  // here; clearing the field keeps it from being used twice.
  priv->expireInbound = nullptr;
  const char* server = sessText(priv->sess, SESS_SERVER_NAME);
  const char* node = sessText(priv->sess, SESS_FROM_NODE);
  if (jnlQueryExpireDirs(priv->journalConn, inbound, server, node, fsName, expireDirEntryList) !=
      0) {
    jnlClose(priv->journalConn, inbound);
    return;
  }
  // Every null answer has given the response pipe up.
  while (fileSpec_t* dir = jnlNextExpireResp(priv->journalConn, inbound, nullptr)) {
    dir->fsID = f->fileSpec->fsID;
    dir->mountEntry = f->fileSpec->mountEntry;
    // The daemon's name comes back as everything below the directory; the
    // directory itself is what must still be there.
    fmSetFileName(dir, "");
    // Any nonzero answer counts as the directory being gone: the daemon is told to drop its entry
    // and the spec is freed, with nothing queued.
    if (fioCheckFileAccess(dir, 0) != 0) {
      const char* full = fmGetActualFullName(dir);
      jnlNotify(priv->journalConn, server, node, full != nullptr ? full : "", 0, 0,
                deleteExpireDirEntry, 0);
      fmDeleteFileSpec(dir);
      continue;
    }
    fmSetFileName(dir, "/*");
    // The mark travels with the request. When its last transaction ends, tlPostProcessTxnSpec sees
    // it and tells the daemon to delete the directory's entry.
    dir->isExpireRebackup = 1;
    backupSpec request = baInitDefaultSpec(dir, BACKTYPE_INCREMENTAL);
    request.corrSTable = f->fsTable;
    const int rc = ctl->bacRequestHandler(priv->sess, &request);
    TRACE(TR_TXN, "TLexpireActiveDirs: %s queued again, rc %d\n", fmGetActualFullName(dir), rc);
    // An accepted request keeps dir; only a refused one leaves it to be freed here.
    if (rc != 0) {
      fmDeleteFileSpec(dir);
      // The rest of the list is not read: give the pipe up.
      jnlClose(priv->journalConn, inbound);
      return;
    }
  }
}

// Queues a follow-up request for the group leader, carrying the group's id and the request's
// failure count. Without an opened group or an id there is nothing to drive, and the file spec is
// marked complete at once.
int GroupPostProcess(txnConsumerObject_t*, txnSpec_t* spec, DccBackupController* ctl) {
  funcSpecInfo_t* f = spec->funcSpec;
  if (f->groupOpened == 0) {
    TRACE(TR_TXN, "GroupPostProcess errors encountered\n");
    f->fileSpec->postProcessingComplete = 1;
    return 0;
  }
  if (f->groupId == 0) {
    TRACE(TR_TXN, "GroupPostProcess masterGroupObjId is zero\n");
    f->fileSpec->postProcessingComplete = 1;
    return 0;
  }
  if (ctl == nullptr) return 0;
  // The new request gets its own copy of the leader because the caller releases f right after this
  // returns. The copy is freed here only when the request is refused.
  fileSpec_t* leader = fmFileSpecDup(f->groupLeaderFs);
  if (leader == nullptr) return 0;
  leader->groupType = kGroupTypeLeader;
  leader->isGroupLeader = 1;
  leader->groupObjId = f->groupId;
  TRACE(TR_TXN, "GroupPostProcess redriving %s%s%s with %llu\n", leader->fs ? leader->fs : "",
        leader->hl ? leader->hl : "", leader->ll ? leader->ll : "",
        static_cast<unsigned long long>(f->groupId));
  backupSpec request = baInitDefaultSpec(leader, BACKTYPE_GROUP_MARK);
  request.funcParams[0] = f->mcNums[0];
  request.funcParams[1] = f->mcNums[1];
  request.groupFsId = f->groupFsId;
  request.corrSTable = f->fsTable;
  request.hasGroupLeader = f->groupOpened;
  request.txnParam1 = f->failCount;
  if (ctl->bacRequestHandler(nullptr, &request) != 0) fmDeleteFileSpec(leader);
  return 0;
}

int tlPostProcessTxnSpec(txnConsumerObject_t* cons, txnSpec_t* spec, int rc,
                         DccBackupController* ctl) {
  if (spec == nullptr) return 0;
  funcSpecInfo_t* f = spec->funcSpec;
  if (f == nullptr || f->eyeCatcher != FUNCSPEC_EYECATCHER) {
    TRLOG(TR_TXN, "Invalid func spec structure %p\n", static_cast<void*>(f));
    return 0;
  }
  // Whether the operation as a whole assigned and examined objects: a group
  // whose members went is not driven again.
  // The block is read under the task status's lock: the workers fold their
  // counts into it at any time.
  bool objectsCounted = false;
  if (ctl != nullptr && ctl->bacGetTaskObject() != nullptr) {
    ctl->bacGetTaskObject()->ccFillStatusBlock(
        [](DccStatusBlock* b, void* out) {
          *static_cast<bool*>(out) = b->objectsAssigned > 0 && b->objectsExamined > 0;
        },
        &objectsCounted);
  }
  bool last = false;
  auto record = [&](int code) {
    // Keeps the first real error: a later code does not replace it, and RC_CONTINUE does not count
    // as one.
    if (f->specRc == 0 && code != 0 && code != RC_CONTINUE) f->specRc = code;
  };
  {
    pkMutexGuard g(f->specMutex);
    --f->pendingTxns;
    // With finalFlag set and three transactions pending, the calls leave 2, 1 and 0, and the third
    // closes the request. A count of 0 without finalFlag does not close it.
    if (f->finalFlag == 1 && f->pendingTxns == 0) {
      // The snapshot and the shadow copy end with the request's last
      // transaction; their failure is the request's first error.
      const int snapRc = CleanUpSnapshot(spec);
      if (snapRc != 0) {
        // Stored directly and not through record, so it replaces a code from an earlier
        // transaction, and a shadow copy error below replaces this one. With snapshot code 5,
        // shadow copy 0 and rc 7, specRc ends as 5.
        f->specRc = snapRc;
        ++f->failCount;
      }
      const int vssRc = CompleteVssSnapshot(spec, cons != nullptr ? cons->priv->sess : nullptr, ctl);
      if (vssRc != 0) f->specRc = vssRc;
      if (ctl != nullptr)
        ctl->bacPostVssInProgressCondition();
      else
        TRACE(TR_TXN,
              "tlPostProcessTxnSpec: baCP is null,the call of bacPostVssInProgressCondition "
              "skipped\n");
      last = true;
    }
    record(rc);
  }
  // Runs after the guard's scope has closed, because f is freed at the end of this block and the
  // guard must not unlock a mutex that has gone.
  if (last) {
    txnPrivConsumer_t* priv = cons != nullptr ? cons->priv : nullptr;
    Sess_o* sess = priv != nullptr ? priv->sess : nullptr;
    const bool aborted = ctl != nullptr && ctl->bacBoolRequest(BAC_GET_ABORT_PROCESSING) != 0;
    if (f->specRc == 0 && sess != nullptr && !aborted && f->fileSpec != nullptr) {
      // Failed objects hold back the date only when jnlNamesWord is set. With failCount 3 and
      // jnlNamesWord 0 the date is still sent; with jnlNamesWord 1 it is not, and imageFlag is
      // tested instead.
      if (f->fsUpdateTimes == 1 && !(f->jnlNamesWord != 0 && f->failCount != 0)) {
        const int urc = fsIncrDateUpdate(sess, f->fileSpec->fsID, f->fileSpec->fs,
                                         FS_UPD_BACKUP_COMPLETE, nullptr);
        TRACE(TR_TXN, "tlPostProcessTxnSpec: last-incremental date, rc %d\n", urc);
        journalIncrComplete(cons, spec, f, sess, ctl);
        recordFsType(sess, f);
      } else if (f->imageFlag == 1) {
        TRACE(TR_TXN, "tlPostProcessTxnSpec(): Sending FSUPD_INCRIMAGEDATE\n");
        fsIncrDateUpdate(sess, f->fileSpec->fsID, f->fileSpec->fs, FS_UPD_DATE3, nullptr);
      }
    }
    if (priv != nullptr && f->fileSpec != nullptr) {
      // The leader is driven again only for a group request with no failures whose operation did
      // not count objects as both assigned and examined.
      if (f->groupLeaderFs == nullptr || objectsCounted || f->failCount != 0) {
        TRACE(TR_TXN, "Setting PostProcessingComplete\n");
        f->fileSpec->postProcessingComplete = 1;
      } else {
        GroupPostProcess(cons, spec, ctl);
      }
      if (f->groupLeaderFs == nullptr && !appOrGroupType(f->backType))
        reportSpecStatus(priv, f, sess, ctl);
    }
    if (priv != nullptr && priv->journalConn != nullptr && f->fileSpec != nullptr &&
        f->fileSpec->isExpireRebackup) {
      const char* full = fmGetActualFullName(f->fileSpec);
      jnlNotify(priv->journalConn, sessText(sess, SESS_SERVER_NAME), sessText(sess, SESS_FROM_NODE),
                full != nullptr ? full : "", 0, 0, deleteExpireDirEntry, 0);
    }
    if (ctl != nullptr) ctl->bacChangeReturnNum(BAC_NUM_BA_SPECS, -1, nullptr);
    TRACE(TR_TXN, "Txn Post Processing deleting info Mutex.\n");
    tlFreeFuncSpecInfo(f);
  }
  // Done for the last transaction and earlier ones alike. Nothing allocated from this pool, such
  // as the id list's nodes, may be used after this call.
  rvqpDestroy(spec->mpId, __FILE__, __LINE__);
  return 0;
}
