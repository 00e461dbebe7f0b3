// After a consumer flushed a transaction: group assignment, the failure report
// of a failed flush, and the completion of a backup spec by its last
// transaction. funcSpecInfo_t's specMutex guards pendingTxns and specRc.
#include <algorithm>
#include <string>

#include "common/ba/backupcontroller.h"
#include "common/ba/jnlclient.h"
#include "common/ba/txnconsumer.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrtabc.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/fio/corrstable.h"
#include "common/mem/mempool.h"
#include "common/thrd/pkmutex.h"
#include "common/unx/psmount.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kMaxGroupBatch = 255;
constexpr uint8_t kGroupPeer = 2;
constexpr uint32_t kFsBasicRemote = 4;  // skipped with FS_BASIC_NFS

// A missing consumer or status callback counts as RC_CONTINUE, so the reporting code below needs
// no check of its own.
int callback(txnPrivConsumer_t* priv, int code, TxnBlock* item) {
  if (priv == nullptr || priv->statusCallback == nullptr) return RC_CONTINUE;
  return priv->statusCallback(code, item, priv->callbackData);
}

// One batch in its own server transaction: 0, the failing verb's code, or
// -1 when the server did not commit (its reason in *reason).
int assignBatch(Sess_o* sess, const uint64_t* leader, LinkedList_t* batch, unsigned char* reason) {
  int rc = cuBeginTxn(sess);
  if (rc == 0) rc = cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, kGroupPeer, leader, batch);
  // The vote goes to cuEndTxn by address and can come back changed. It is therefore compared again
  // afterwards: code 0 with a vote other than commit becomes -1.
  unsigned char vote = TXN_VOTE_COMMIT;
  *reason = 0;
  // The transaction is ended even when the assign verb failed; rc keeps the earlier error, and erc
  // counts only if there was none.
  const int erc = cuEndTxn(sess, &vote, reason);
  if (rc == 0) rc = erc;
  if (rc == 0 && vote != TXN_VOTE_COMMIT) return -1;
  return rc;
}

// The daemon learns that the file space's incremental is complete; when
// journal-based backups are not allowed it also forgets the expired
// directories it holds. Best effort: the daemon's answers are not awaited.
void journalIncrComplete(txnPrivConsumer_t* priv, funcSpecInfo_t* f, Sess_o* sess) {
  if (priv == nullptr || priv->journalConn == nullptr || f->fileSpec->fs == nullptr) return;
  if (f->journalQuery != journalValid && f->journalQuery != journalInvalidActive) return;
  // Null session strings become empty ones, so the notifications and the trace below never receive
  // a null server or node name.
  auto text = [sess](unsigned char id) -> const char* {
    const char* v = sess->sessGetString != nullptr ? sess->sessGetString(sess, id) : nullptr;
    return v != nullptr ? v : "";
  };
  const char* server = text(SESS_SERVER_NAME);
  const char* node = text(SESS_FROM_NODE);
  const int rc =
      jnlNotify(priv->journalConn, server, node, f->fileSpec->fs, 0, 0, successfulFilespaceIncr, 0);
  TRACE(TR_TXN, "tlPostProcessTxnSpec: successfulFilespaceIncr for %s, rc %d\n", f->fileSpec->fs,
        rc);
  f->jnlNotified = 1;
  if (f->journalAllowed == 0)
    jnlNotify(priv->journalConn, server, node, f->fileSpec->fs, 0, 0, deleteAllExpireDir, 0);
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
  // The type is copied into a string while the table is locked, because the entry and its text
  // belong to the table. The comparison and the server call then run without holding the lock.
  std::string stored;
  bool found = false;
  table->ctLockTable(table);
  if (_CorrSInfo* e = table->ctFindItem(table, fs->fsID, nullptr)) {
    const char* type = table->ctGetFilespaceType(table, e);
    stored = type != nullptr ? type : "";
    found = true;
  }
  table->ctUnlockTable(table);
  // A file space absent from the table is left alone, while one present without a type compares as
  // an empty string and so gets updated.
  if (!found || stored == local->fsType) return;
  const int rc = fsTypeUpdate(sess, fs->fs, local->fsType, fs->macHfsFsName);
  TRACE(TR_TXN, "tlPostProcessTxnSpec: file-system type of %s from '%s' to '%s', rc %d\n", fs->fs,
        stored.c_str(), local->fsType, rc);
}

}  // namespace

// Moves the ids in objIdList to the group led by objIdGroup, one server transaction per batch. The
// first failing batch ends the work: later ids are not sent, and batches already committed stay
// assigned. It reads the spec block and the transaction's list, so it has to run before
// tlPostProcessTxnSpec releases them.
void GroupAssign(txnConsumerObject_t* cons, txnSpec_t* spec) {
  txnPrivConsumer_t* priv = cons->priv;
  Sess_o* sess = priv->sess;
  LinkedList_t* ids = spec->objIdList;
  if (ids == nullptr) return;
  const unsigned srvMax = sess != nullptr ? sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT) : 1;
  // The loop sends once the count exceeds limit, hence the one taken off. A session limit of 100
  // gives 99 and batches of 100; 300 is capped to 255, giving 254 and batches of 255; 0 gives 0,
  // so each id goes alone.
  const unsigned limit = std::min(kMaxGroupBatch, srvMax) - (srvMax > 0 ? 1 : 0);
  TxnBlock failure{};
  failure.itemKind = TXN_ITEM_FILE;
  failure.fileSpec = spec->funcSpec != nullptr ? spec->funcSpec->fileSpec : nullptr;
  // The field carries the spec block's address to the status callback here, not a byte count.
  failure.postCompressBytes = reinterpret_cast<uintptr_t>(spec->funcSpec);
  auto fail = [&](int rc) {
    if (spec->funcSpec != nullptr) {
      // failCount is raised under specMutex since transactions of the same spec can be handled by
      // different threads; the guard ends before the callback runs.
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
    // The batch is emptied on success and failure alike, so the next round starts from zero and no
    // id is sent twice.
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
  // Sends the remainder: 250 ids in batches of 100 leave 50 here. After a failure nothing more is
  // sent.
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
    // What remains is reported if it was in the current pass or sent alone, or if its state is
    // exactly TXN_ST_SEND; that value combined with other bits does not qualify by itself.
    if (!(item->state & (TXN_ST_IN_PASS | TXN_ST_ALONE)) && item->state != TXN_ST_SEND) continue;
    item->itemRc = spec->rc;
    item->postCompressBytes = reinterpret_cast<uintptr_t>(spec->funcSpec);
    callback(priv, TXN_CB_FAILED, item);
  }
}

// Call it last for a transaction, after GroupAssign and tlReportFailedObjects, because it destroys
// the pool and possibly the spec block. The result is 0 on every path; rc only feeds specRc.
int tlPostProcessTxnSpec(txnConsumerObject_t* cons, txnSpec_t* spec, int rc,
                         DccBackupController* ctl) {
  if (spec == nullptr) return 0;
  funcSpecInfo_t* f = spec->funcSpec;
  if (f == nullptr || f->eyeCatcher != FUNCSPEC_EYECATCHER) {
    TRLOG(TR_TXN, "Invalid func spec structure %p\n", static_cast<void*>(f));
    return 0;
  }
  bool last = false;
  {
    pkMutexGuard g(f->specMutex);
    --f->pendingTxns;
    // The first real error sticks, and later ones do not replace it. RC_CONTINUE does not count as
    // an error of the spec.
    if (f->specRc == 0 && rc != 0 && rc != RC_CONTINUE) f->specRc = rc;
    // Decided in the same locked section as the decrement, so two threads finishing together
    // cannot both see their own decrement as the last. With finalFlag still unset, a count of zero
    // means only that more transactions may follow.
    last = f->finalFlag == 1 && f->pendingTxns == 0;
  }
  if (last) {
    Sess_o* sess = cons != nullptr ? cons->priv->sess : nullptr;
    const bool aborted = ctl != nullptr && ctl->bacBoolRequest(BAC_GET_ABORT_PROCESSING) != 0;
    if (f->specRc == 0 && sess != nullptr && !aborted && f->fileSpec != nullptr) {
      // Failed objects hold back the date only when jnlNamesWord is set: failCount 3 with
      // jnlNamesWord 0 still updates it, while failCount 1 with jnlNamesWord nonzero goes on to
      // the image check.
      if (f->fsUpdateTimes == 1 && !(f->jnlNamesWord != 0 && f->failCount != 0)) {
        const int urc = fsIncrDateUpdate(sess, f->fileSpec->fsID, f->fileSpec->fs,
                                         FS_UPD_BACKUP_COMPLETE, nullptr);
        TRACE(TR_TXN, "tlPostProcessTxnSpec: last-incremental date, rc %d\n", urc);
        journalIncrComplete(cons != nullptr ? cons->priv : nullptr, f, sess);
        recordFsType(sess, f);
      } else if (f->imageFlag == 1) {
        TRACE(TR_TXN, "tlPostProcessTxnSpec(): Sending FSUPD_INCRIMAGEDATE\n");
        fsIncrDateUpdate(sess, f->fileSpec->fsID, f->fileSpec->fs, FS_UPD_DATE3, nullptr);
      }
    }
    if (ctl != nullptr) ctl->bacChangeReturnNum(BAC_NUM_BA_SPECS, -1, nullptr);
    TRACE(TR_TXN, "Txn Post Processing deleting info Mutex.\n");
    // The guard above has already left its scope, which matters because specMutex is part of the
    // block freed here.
    tlFreeFuncSpecInfo(f);
  }
  rvqpDestroy(spec->mpId, __FILE__, __LINE__);
  return 0;
}
