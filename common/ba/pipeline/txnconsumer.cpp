/*
 * Sends a transaction's items to the server and works them towards done or failed, in as many
 * passes as that takes. tlSend sets the mode of a txnSpec_t and calls PrivFlush, which reopens a
 * lost session around PrivFlush2; that fills a pass through PFtxnListLoop or PFtxnGroupLoop, ends
 * it and settles the items by the vote. The methods share priv->curSpec, which must be set before
 * a flush, and the state bits in the items, which carry them from pass to pass. In deferred mode a
 * transaction's vote arrives with the end of the next one.
 */
#include "common/ba/pipeline/txnconsumer.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "common/ba/pipeline/jnlclient.h"
#include "common/ba/pipeline/jnlproto.h"
#include "common/ba/pipeline/sessstream.h"
#include "common/ba/pipeline/txnconfirm.h"
#include "common/ba/pipeline/txnsend.h"
#include "common/com/commopt.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cubackup.h"
#include "common/cu/cucommon.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/cu/restartopt.h"
#include "common/dc/ccentry.h"
#include "common/dc/dcobject.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kCapEnhanced = 6;    // enhanced sign-on and begin
constexpr unsigned kCapDeferred = 10;   // ends that carry the previous transaction's vote
constexpr unsigned kReopenUnlimited = 9999;  // COMMRESTARTDURATION without a limit
constexpr unsigned kMaxRetries = 4;     // an item sent more often fails
constexpr unsigned kHeadRetries = 3;    // from here on an item only begins a pass
constexpr uint8_t kGroupPeer = 2;
constexpr unsigned kCapCancelRestart = 36;  // the server cancels restartable restores
constexpr uint32_t kClientViewLumex = 1;
constexpr int16_t kTxnMigration = 6;    // transactions whose items also go to migrationCallback
constexpr unsigned short kReasonExpireDirRefused = 4;  // the server's abort of a lone expire
constexpr uint32_t kTypeAnyObject = 255;               // an expire's object-type word

int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What PrivFlush calls unless txnSetFlushCalls has put other calls in place.
const txnFlushCalls_t kBuiltInFlushCalls = {
    .flushOnce = PrivFlush2,
    .reopen = ReopenSess,
    .nowSeconds = steadySeconds,
    .cancelPending = CancelPendingRestart,
};
txnFlushCalls_t flushCalls = kBuiltInFlushCalls;
// Set once by the common start-up, before any consumer runs.
const txnRestartListCalls_t* restartListCalls = nullptr;

clientOptions* optionsOf(Sess_o* sess) {
  clientOptions* o = sess != nullptr ? sess->sessGetOptions(sess) : nullptr;
  // A missing session, or one without options, falls back to the options of the calling thread.
  return o != nullptr ? o : optGetThreadOptionP();
}

int callback(txnPrivConsumer_t* priv, int code, TxnBlock* item) {
  // Without a callback the answer is to go on, so items are still sent and settled.
  if (priv->statusCallback == nullptr) return RC_CONTINUE;
  return priv->statusCallback(code, item, priv->callbackData);
}

TxnBlock* itemAt(txnSpec_t* t, int i) {
  // A negative index is a normal input: lastIndex is -1 after a loop over an empty list, and
  // callers pass it here unchecked.
  if (t->txnList == nullptr || i < 0) return nullptr;
  llNode_t* n = t->txnList->llGetItemAt(t->txnList, static_cast<unsigned>(i));
  return n != nullptr ? static_cast<TxnBlock*>(t->txnList->llGetData(t->txnList, n)) : nullptr;
}

int itemCount(txnSpec_t* t) {
  return t->txnList != nullptr ? static_cast<int>(t->txnList->llGetNumItems(t->txnList)) : 0;
}

void reportSpecResult(txnPrivConsumer_t* priv, int rc) {
  // The callback gets this record under a TxnBlock pointer, so it must look at the code before it
  // reads a field. The record lives in priv and the next report overwrites it.
  priv->specResult = txnErrReport_t{0, 0, rc};
  callback(priv, TXN_CB_PRODUCER_FAILED, reinterpret_cast<TxnBlock*>(&priv->specResult));
}

// A failed item is reported once and then counts as done.
void reportFailed(txnPrivConsumer_t* priv, txnSpec_t* t, TxnBlock* item) {
  // From here the field carries the address of the function spec, not a byte count, and a callback
  // has to read it so under TXN_CB_FAILED.
  item->postCompressBytes = reinterpret_cast<uintptr_t>(t->funcSpec);
  callback(priv, TXN_CB_FAILED, item);
  item->state = TXN_ST_DONE;
  // num_to_complete drives the loop in PrivFlush2, which counts the items only once at its start:
  // an item set to done without this decrement would keep the loop running.
  --t->num_to_complete;
}

bool countsCommittedBytes(uint32_t kind) {
  switch (kind) {
    case 1: case 2: case 6: case 23: case 24: case 25: case 28: case 29: return true;
    default: return false;
  }
}

// Transactions of migration type report their items to a second callback.
int migrationReport(txnPrivConsumer_t* priv, txnSpec_t* t, int code, TxnBlock* item) {
  // Both callbacks must exist for a report to go out. The settling methods do not look at the
  // answer.
  if (t->txnType != kTxnMigration || priv->migrationCallback == nullptr ||
      priv->statusCallback == nullptr)
    return RC_CONTINUE;
  return priv->migrationCallback(code, item, priv->callbackData);
}

}  // namespace

// The sub-file cache entry of a file item, or -1. Only file items have one.
int txnDeltaEntry(txnPrivConsumer_t* priv, TxnBlock* item) {
  if (priv->dcObj == nullptr || item->fileSpec == nullptr || item->itemKind != TXN_ITEM_FILE)
    return -1;
  const char* name = fmGetFullName(item->fileSpec);
  int key = -1;
  // ccFindKey is optional in the object, and any answer but RC_DC_KEY_FOUND counts as no entry.
  if (name == nullptr || priv->dcObj->ccFindKey == nullptr ||
      priv->dcObj->ccFindKey(priv->dcObj, name, &key) != RC_DC_KEY_FOUND)
    return -1;
  return key;
}

namespace {

int deltaEntry(txnPrivConsumer_t* priv, TxnBlock* item) { return txnDeltaEntry(priv, item); }

// After an abort the entry is released; a base never committed stays
// marked as it was, so that the next run does not trust it.
void releaseDeltaEntry(txnPrivConsumer_t* priv, TxnBlock* item, bool serverAbort) {
  const int key = deltaEntry(priv, item);
  if (key < 0) return;
  dcObject* dc = priv->dcObj;
  if (dc->ccGetFileType != nullptr && dc->ccGetFileType(dc, key) == 1)
    dc->ccMarkEntry(dc, key, CC_MARK_CLEAN);
  if (serverAbort && dc->ccUpdateCompression != nullptr) dc->ccUpdateCompression(dc, 0, 100, key);
  // Done for each entry found, whichever of the optional steps above ran.
  dc->ccMarkEntry(dc, key, CC_MARK_NOT_BUSY);
}

bool journaledKind(uint32_t kind) {
  switch (kind) {
    case 1: case 2: case 4: case 5: case 9: case 23: return true;
    default: return false;
  }
}

// The daemon forgets a committed object; a failed notification turns the
// notifications off for the rest of the consumer's life.
void journalCommitted(txnPrivConsumer_t* priv, TxnBlock* item) {
  if (priv->journalConn == nullptr || item->fileSpec == nullptr || !item->fileSpec->isJournalObj ||
      !journaledKind(item->itemKind))
    return;
  const char* server = priv->sess != nullptr ? sessGetString(priv->sess, SESS_SERVER_NAME) : nullptr;
  const char* node = priv->sess != nullptr ? sessGetString(priv->sess, SESS_FROM_NODE) : nullptr;
  const char* full = fmGetActualFullName(item->fileSpec);
  const long mtime = item->itemKind == TXN_ITEM_EXPIRE ? 0 : static_cast<long>(item->attr.dep.mtime);
  const int rc = jnlNotify(priv->journalConn, server != nullptr ? server : "",
                           node != nullptr ? node : "", full != nullptr ? full : "", mtime,
                           item->attr.type, deleteJournalEntry, 0);
  if (rc != 0) {
    TRACE(TR_TXN, "jnlNotify(deleteJournalEntry) failed, rc=%d; notifications off\n", rc);
    jnlClose(priv->journalConn);
    priv->journalConn = nullptr;
  }
}

// The server refused to expire a directory alone (reason 4): the daemon
// forgets the expiry and keeps the directory among those whose expiry is
// pending, to be backed up again once enough of them gather. The daemon
// keeps names it can parse back, so the directory goes by its full path
// (there are no drive letters here). True when the item is settled so.
bool journalExpiredDir(txnPrivConsumer_t* priv, txnSpec_t* t, TxnBlock* item) {
  // The conditions must hold together. With sentInTxn at 1 the server's reason can only be about
  // this item; an expire sent in company, or one whose type word is not 255, keeps the state
  // findAbortState gave it.
  if (priv->journalConn == nullptr || t->reasonResult != kReasonExpireDirRefused ||
      t->sentInTxn != 1 || item->itemKind != TXN_ITEM_EXPIRE || item->attr.type != kTypeAnyObject ||
      item->fileSpec == nullptr)
    return false;
  const char* server = priv->sess != nullptr ? sessGetString(priv->sess, SESS_SERVER_NAME) : nullptr;
  const char* node = priv->sess != nullptr ? sessGetString(priv->sess, SESS_FROM_NODE) : nullptr;
  const char* full = fmGetActualFullName(item->fileSpec);
  const std::string name = full != nullptr ? full : "";
  jnlNotify(priv->journalConn, server != nullptr ? server : "", node != nullptr ? node : "",
            name.c_str(), 0, item->attr.type, deleteJournalEntry, 0);
  jnlNotify(priv->journalConn, server != nullptr ? server : "", node != nullptr ? node : "",
            name.c_str(), 0, item->attr.type, addExpireDirEntry, 0);
  return true;
}

// A member joins its group in the pass that carries it; 0 for an item of
// no group.
int addMember(txnPrivConsumer_t* priv, TxnBlock* first) {
  fileSpec_t* fs = first != nullptr ? first->fileSpec : nullptr;
  if (fs == nullptr || fs->groupObjId == 0) return 0;
  TRACE(TR_TXN, "Adding member %s%s into group %llu\n", fs->hl != nullptr ? fs->hl : "",
        fs->ll != nullptr ? fs->ll : "", static_cast<unsigned long long>(fs->groupObjId));
  return cuGroupHandler(priv->sess, GROUP_ACTION_ADD, kGroupPeer, &fs->groupObjId, nullptr);
}

int beginPass(txnPrivConsumer_t* priv, txnSpec_t* t, TxnBlock* first) {
  int rc;
  if (priv->useEnhancedTxn) {
    // The destination and the group action belong to the transaction just begun, so each step runs
    // only if the one before it gave 0.
    rc = cuBeginTxnEnhanced(priv->sess, t->txnBytes, t->txnFilesOnly);
    if (rc == 0) rc = SetTxnDestination(priv->sess, &t->txnDest);
    if (rc == 0) {
      // With a leader set, a first item that names no group opens the one in objIdGroup; a first
      // item that does name a group joins that group instead.
      if (t->groupLeaderSet && (first == nullptr || first->fileSpec == nullptr ||
                                first->fileSpec->groupObjId == 0))
        rc = cuGroupHandler(priv->sess, GROUP_ACTION_OPEN, kGroupPeer, &t->objIdGroup, nullptr);
      else
        rc = addMember(priv, first);
    }
  } else {
    rc = cuBeginTxn(priv->sess);
    if (rc == 0) rc = SetTxnDestination(priv->sess, &t->txnDest);
    // The group handler does not need the enhanced transaction: a group
    // member joins in a plain pass too.
    if (rc == 0) rc = addMember(priv, first);
  }
  // Counted per pass: a retry must not add to the bytes of the aborted attempt, since the group
  // leader and the timer report both receive this sum.
  t->bytesInTxn = 0;
  return rc;
}

// The send of one item within the open pass; the loop below decides the rest.
void afterSend(txnPrivConsumer_t* priv, txnSpec_t* t, TxnBlock* item, bool alone) {
  // Marks the item for settling: settleCommit and settleServerAbort pass over items without this
  // bit.
  item->state |= TXN_ST_IN_PASS;
  if (item->itemRc == RC_FILE_CHANGING) {
    switch (item->serialization) {
      case 4:  // dynamic: what was read goes
        item->itemRc = 0;
        ++item->itemRetries;
        break;
      case 1:  // static: never sent changing
        item->state |= TXN_ST_FAILED;
        break;
      default:
        // Sends of a changing file are counted here and not in itemRetries. With changingRetries
        // at 4, the fifth such send under serialization 3 gets code 0 and goes through; under
        // serialization 2 the item fails when PFtxnListLoop next looks at it.
        ++item->changeCount;
        if (item->serialization == 3 && item->changeCount > priv->changingRetries)
          item->itemRc = 0;
        break;
    }
  } else {
    ++item->itemRetries;
  }
  ++t->sentInTxn;
  t->bytesInTxn += item->postCompressBytes;
  // A good item that travels alone is not reported yet: its result depends on the vote, and
  // PrivFlush2 reports it once that is known.
  if (!(item->itemRc == 0 && alone)) callback(priv, TXN_CB_SENT, item);
}

}  // namespace

void txnSetFlushCalls(const txnFlushCalls_t* calls) {
  flushCalls = calls != nullptr ? *calls : kBuiltInFlushCalls;
}

// Keeps the pointer, unlike txnSetFlushCalls, which copies its table: this one must live as long
// as a consumer may cancel restarts.
void txnSetRestartListCalls(const txnRestartListCalls_t* calls) { restartListCalls = calls; }

// Builds the consumer from what the session, the server and the options allow. On success it owns
// dc, which tlDeleteConsumerTxn destroys; when memory runs short it returns null and dc stays with
// the caller. sess may be null, and the features that need a server capability then stay off.
txnConsumerObject_t* tlNewConsumerTxn(Sess_o* sess, txnStatusCallback_t cb, void* cbData,
                                      idObject_t* idObj, Comm_p*, dcObject* dc) {
  auto* c = static_cast<txnConsumerObject_t*>(dsCalloc(1, sizeof(txnConsumerObject_t)));
  auto* p = static_cast<txnPrivConsumer_t*>(dsCalloc(1, sizeof(txnPrivConsumer_t)));
  if (c == nullptr || p == nullptr) {
    dsFree(c);
    dsFree(p);
    return nullptr;
  }
  c->priv = p;
  p->sess = sess;
  p->statusCallback = cb;
  p->callbackData = cbData;
  p->runningMinimum = INT32_MAX;
  p->journalConn = jnlSignon(nullptr);
  clientOptions* o = optionsOf(sess);
  if (o != nullptr) {
    p->incrThreshold = o->opt.INCRTHRESHOLD;
    p->resetArchiveAttr = o->opt.RESETARCHIVEATTRIBUTE;
    p->verbose = o->opt.VERBOSE;
    p->changingRetries = o->opt.CHANGINGRETRIES;
    p->mediaWaitMode = o->opt.TAPEPROMPT ? TXN_MEDIA_ASK : TXN_MEDIA_INFORM;
  } else {
    p->mediaWaitMode = TXN_MEDIA_INFORM;
  }
  p->dcObj = dc;
  p->idObj = idObj;
  if (sess != nullptr && sess->sessTestFuncMap(sess, kCapEnhanced)) {
    p->useEnhancedTxn = 1;
    // Read only on this branch: without the capability the time-out stays 0, and the confirm
    // interval becomes 45 s unless a test flag decides it.
    p->serverCommTimeout = sess->sessGetUint32(sess, SESS_COMM_TIMEOUT);
    p->retryAloneCapable = sess->sessGetClientType(sess) != ctCLSpaceMGT;
  }
  // Deferred ends stay off unless the test flag asks for them and the server knows them.
  if (TEST_DEFERTXN.set && TEST_DEFERTXN.value == 1 && sess != nullptr &&
      sess->sessTestFuncMap(sess, kCapDeferred))
    p->deferredTxn = 1;
  // Comes after the steps above because the record copies the journal connection and the time-out
  // they set.
  p->confirmSet = dsCreateConfirmSettings(o != nullptr ? o->opt.COMPRESSION : 0,
                                          p->serverCommTimeout,
                                          sess != nullptr ? sess->sessGetBool(sess, SESS_LARGE_BUFFERS) : 0,
                                          p->journalConn);
  if (p->confirmSet != nullptr) dsSetupConfirmThresholds(p->confirmSet);
  return c;
}

void tlDeleteConsumerTxn(txnConsumerObject_t* ctxn) {
  if (ctxn == nullptr) return;
  txnPrivConsumer_t* p = ctxn->priv;
  if (p != nullptr) {
    // The confirm record holds the same connection, but dsDestroyConfirmSettings does not touch
    // it, so the order of the two does not matter.
    if (p->journalConn != nullptr) jnlClose(p->journalConn);
    if (p->dcObj != nullptr) destroy_dcObject(p->dcObj);
    if (p->confirmSet != nullptr) dsDestroyConfirmSettings(p->confirmSet);
    p->confirmSet = nullptr;
    dsFree(p);
  }
  dsFree(ctxn);
}

// Runs txn and then settles held, the earlier transaction whose vote was left open. With deferral
// on, the end of txn brings the vote on held back in txn->deferVote. With txn null, held itself
// runs in fetch mode, which begins and ends a transaction without sending items. Nothing is
// returned: results go to the callbacks and to rc in the specs. Each of the two must be curSpec
// before its own PrivFlush call.
void tlSend(txnConsumerObject_t* ctxn, txnSpec_t* txn, txnSpec_t* held) {
  txnPrivConsumer_t* p = ctxn->priv;
  if (txn != nullptr) {
    txn->deferMode = p->deferredTxn ? TXN_DEFER_NEXT : TXN_DEFER_NONE;
  } else {
    txn = held;
    held = nullptr;
    if (txn == nullptr) return;
    txn->deferMode = TXN_DEFER_FETCH;
  }
  txn->skipFlush = 0;
  txn->enhancedEnd = static_cast<uint8_t>(p->deferredTxn);
  p->curSpec = txn;
  txn->rc = PrivFlush(ctxn);
  if (txn->objIdList != nullptr) GroupAssign(ctxn, txn);
  // RC_SRV_STORAGE_FULL is not reported as a failure of the spec here, and the work on held goes
  // on after it.
  if (txn->rc != RC_CONTINUE && txn->rc != RC_SRV_STORAGE_FULL && txn->rc != 0) {
    reportSpecResult(p, txn->rc);
    return;
  }
  if (held == nullptr) return;
  if (txn->deferVote == 0) {
    // Without a vote the held transaction's fate is unknown: it fails on
    // its own, and what was just sent keeps its result.
    held->rc = RC_TXN_NO_HELD_VOTE;
    held->voteResult = 0;
    reportSpecResult(p, held->rc);
    return;
  }
  // skipFlush makes PrivFlush2 start at the settling step with the vote copied here. A commit
  // finishes the items the earlier run left in their pass; after an abort, those that may be
  // retried go again as a plain transaction with a vote of its own.
  held->deferMode = TXN_DEFER_NONE;
  held->skipFlush = 1;
  held->voteResult = txn->deferVote;
  held->reasonResult = txn->deferReason;
  p->curSpec = held;
  held->rc = PrivFlush(ctxn);
  if (held->rc != RC_CONTINUE && held->rc != 0) reportSpecResult(p, held->rc);
}

int tlIsErrorNoSpace(txnConsumerObject_t* ctxn) {
  return ctxn != nullptr && ctxn->priv->noSpaceReason == RC_TXN_OBJECT_NO_SPACE ? 1 : 0;
}

int DetermineNumToComplete(txnConsumerObject_t* ctxn) {
  txnSpec_t* t = ctxn->priv->curSpec;
  int n = 0;
  for (int i = 0, c = itemCount(t); i < c; ++i) {
    TxnBlock* item = itemAt(t, i);
    // Failed items that are not reported yet still count, since reportFailed takes them off later.
    if (item != nullptr && !(item->state & TXN_ST_DONE)) ++n;
  }
  return n;
}

int SetTxnDestination(Sess_o* sess, txnDestInfo_t* dest) {
  // The spec must have a destination set and the session must have SESS_DESTINATION at 1;
  // otherwise nothing is sent, and 0 lets the caller go on.
  if (dest == nullptr || dest->isSet != 1 || sess == nullptr) return 0;
  if (sess->sessGetUint8(sess, SESS_DESTINATION) != 1) return 0;
  return cuSendVsTxnMcSetting(sess, dest->mcNum, dest->cgNum, dest->cgKind);
}

int sendIt(txnPrivConsumer_t* priv, TxnBlock* item) {
  // Cleared before each send, because afterSend adds this field to bytesInTxn: deletes and
  // rebinds, which fill in no size, must add 0 and not a value left from before.
  item->postCompressBytes = 0;
  txnSpec_t* t = priv->curSpec;
  auto send = [&]() {
    return sdSendObj(priv->sess, item, priv->statusCallback, priv->callbackData,
                     priv->confirmSet, t != nullptr ? t->compressAlways : 0, priv->idObj,
                     priv->dcObj, priv->groupLeaderSpec, priv->groupLeaderSet, priv->groupValue,
                     nullptr);
  };
  const uint16_t objType = item->attr.type;
  // Expires and rebinds name the kind of object: 255 passes through, a directory gives 2, and the
  // rest give 1. A directory whose type holds 2 in bits 3 to 5, that is 16 in place, gives 1 as
  // well.
  const uint8_t delType =
      objType == 255 ? 255
      : ((objType & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR && ((objType >> 3) & 0x7) != 2) ? 2
                                                                                          : 1;
  switch (item->itemKind) {
    case 1: case 2: case 4: case 6: case 9: case 23: case 24: case 25: case 26: case 27:
    case 28: case 29: case 30: case 31: case 32: case 36:
      return send();
    case TXN_ITEM_EXPIRE:
      return cuBackDel(priv->sess, item->fileSpec, delType, item->attr.cgNum);
    case TXN_ITEM_DELETE:
      return cuArchDel(priv->sess, item->objId);
    case TXN_ITEM_REBIND:
      return cuBackRebind(priv->sess, item->fileSpec, delType, item->attr.cgNum, item->newMcNum);
    case TXN_ITEM_MIGRATE:
      // With either flag bit set the item counts as sent, with code 0, although nothing goes to
      // the server.
      if (item->attr.flags & 0x18) return 0;
      return send();
    default:
      TRACE(TR_TXN, "PrivFlush - Invalid kind %d\n", static_cast<int>(item->itemKind));
      return RC_UNEXPECTED;
  }
}

// Sends the pending items from start on within the current pass; leaves the
// index of the last item looked at in lastIndex.
static int PFtxnListLoop(txnPrivConsumer_t* priv, int start) {
  // The pass is opened at the first item that needs sending, so a list with nothing but failed
  // items costs no transaction. A return of 0 lets PrivFlush2 end the pass if txnOpen is set.
  txnSpec_t* t = priv->curSpec;
  const int count = itemCount(t);
  const bool oneItem = count == 1 && !t->groupLeaderSet;
  int i = start;
  for (; i < count; ++i) {
    TxnBlock* item = itemAt(t, i);
    t->lastIndex = i;
    t->nextState = 0;
    if (item == nullptr) continue;
    if (item->state & TXN_ST_SEND) {
      if ((item->state & TXN_ST_ALONE) && priv->txnOpen) {
        // Item i is not part of this pass, so lastIndex steps back to the one before it;
        // PrivFlush2 reads the result of the item at lastIndex.
        t->lastIndex = i - 1;
        return 0;
      }
      if (t->sentInTxn != 0) {
        if (item->state & TXN_ST_HEAD) {
          t->lastIndex = i - 1;
          return 0;
        }
        // After three sends an item no longer joins a running pass. It is marked and skipped, and
        // goes out when it comes first in a later one, so that the items ahead of it are not
        // aborted along with it again. Transactions with a group leader are exempt.
        if (item->itemRetries >= kHeadRetries && !t->groupLeaderSet) {
          item->state |= TXN_ST_HEAD;
          continue;
        }
      }
      // Assigning the state, not adding a bit, drops TXN_ST_SEND; the item then falls through to
      // the failed branch at the end of the loop body.
      if (item->itemRc == RC_FILE_CHANGING &&
          (item->serialization == 1 ||
           (item->serialization == 2 && item->changeCount > priv->changingRetries)))
        item->state = TXN_ST_FAILED;
      // With kMaxRetries at 4 the fifth send is the last: itemRetries is 5 after it, and the next
      // look fails the item. A code that names a cause is kept, while 0 and a refused confirm give
      // way to RC_TXN_TOO_MANY_RETRIES.
      if (!(item->state & TXN_ST_FAILED) && item->itemRetries > kMaxRetries) {
        item->state = TXN_ST_FAILED;
        if (item->itemRc == 0 || item->itemRc == RC_CONFIRM_REFUSED)
          item->itemRc = RC_TXN_TOO_MANY_RETRIES;
      }
      if (!(item->state & TXN_ST_FAILED)) {
        if (!priv->txnOpen) {
          const int brc = beginPass(priv, t, item);
          if (brc > 0) return brc;
          priv->txnOpen = 1;
        }
        // The callback decides before any data moves: only RC_CONTINUE sends the item, and
        // RC_ABORT leaves at once, without ending the transaction.
        const int answer = callback(priv, TXN_CB_START, item);
        if (answer == RC_CONTINUE) {
          item->itemRc = sendIt(priv, item);
          if (item->itemRc == RC_ABORT) return RC_ABORT;
        } else if (answer == RC_ABORT) {
          return RC_ABORT;
        } else if (answer == RC_KEY_FOR_ALL) {
          item->state |= TXN_ST_FAILED;
        }
        afterSend(priv, t, item, oneItem || (item->state & TXN_ST_ALONE));
        if (item->itemRc != 0) {
          int code = 0;
          // A failed item makes the client vote abort, and the whole pass goes back:
          // settleClientAbort gives this item nextState and leaves the others to be sent again. A
          // refused confirm keeps the commit vote, so that the end of the transaction brings the
          // server's own reason.
          t->nextState = findNextState(priv, item, &code);
          if (item->itemRc != RC_CONFIRM_REFUSED) {
            t->vote = TXN_VOTE_ABORT;
            t->voteReason = TXN_REASON_ITEM_FAILED;
            if (code != 0) return code;
            return 0;
          }
        }
        continue;
      }
    }
    if (item->state & TXN_ST_FAILED) {
      reportFailed(priv, t, item);
      // An open pass is ended at this point, and the items after this one go in a later pass.
      if (priv->txnOpen) return 0;
    }
  }
  t->lastIndex = count - 1;
  return 0;
}

// Appends the objects of one scan type as copies of the template. Objects
// other than files and directories cannot be scanned on this platform, so the
// scan never begins.
static int PFtxnGroupCreate(TxnBlock*, unsigned char scanType, unsigned char* count, txnSpec_t*) {
  *count = 0;
  // The code goes up through PFtxnGroupLoop and PrivFlush2 and ends the flush, so the first scan
  // type that is set stops a system-object group.
  TRACE(TR_TXN, "PFtxnGroupCreate: no scan of object type %d\n", static_cast<int>(scanType));
  return RC_NOT_FOUND;
}

// One pass of a system-object group: item 0 is the template, the members are
// the objects each scan type yields, created afresh on every pass.
static int PFtxnGroupLoop(txnPrivConsumer_t* priv) {
  txnSpec_t* t = priv->curSpec;
  TxnBlock* tmpl = itemAt(t, 0);
  if (tmpl == nullptr) {
    t->num_to_complete = 0;
    return 0;
  }
  // The template's itemRetries counts passes of the whole group, not sends: after five passes the
  // next call gives up.
  if (tmpl->itemRetries > kMaxRetries) {
    // The group was tried too often: what failed is reported, all is done.
    for (int i = 0, c = itemCount(t); i < c; ++i) {
      TxnBlock* item = itemAt(t, i);
      if (item == nullptr) continue;
      // Index 0 is the template, so its code is not reported as a failed object.
      if (i > 0 && item->itemRc != 0) {
        item->postCompressBytes = reinterpret_cast<uintptr_t>(t->funcSpec);
        callback(priv, TXN_CB_FAILED, item);
      }
      if (!(item->state & TXN_ST_DONE)) --t->num_to_complete;
      item->state = TXN_ST_DONE;
    }
    return 0;
  }
  tmpl->state = TXN_ST_SEND;
  // Deleting at index 1 until one item is left keeps the template in place. Pointers to members
  // must therefore not be kept from one pass to the next.
  LinkedList_t* l = t->txnList;
  while (l->llGetNumItems(l) > 1) l->llDeleteItem(l, l->llGetItemAt(l, 1));
  t->txnListCount = 1;
  t->num_to_complete = 1;
  auto* sysObj = t->funcSpec != nullptr
                     ? reinterpret_cast<fileSpec_t*>(t->funcSpec->specWords1[1])
                     : nullptr;
  const unsigned sysType = tmpl->fileSpec != nullptr ? tmpl->fileSpec->systemObjectType : 0;
  // Runs before a transaction is opened, so a failure needs no abort: reporting the template
  // brings num_to_complete to 0, and PrivFlush2 leaves its loop.
  const int prc = psSysObjDoPrepare(sysType, sysObj, &tmpl->attr);
  if (prc != 0 || tmpl->itemRc != 0) {
    if (tmpl->itemRc == 0) tmpl->itemRc = prc;
    tmpl->state |= TXN_ST_FAILED;
    reportFailed(priv, t, tmpl);
    return 0;
  }
  if (tmpl->fileSpec != nullptr) tmpl->fileSpec->isSystemObject = 1;
  int rc = 0;
  int next = 1;
  for (unsigned char type : t->scanTypes) {
    if (type == 0) break;
    unsigned char made = 0;
    rc = PFtxnGroupCreate(tmpl, type, &made, t);
    if (rc == 0 && made > 0) {
      t->txnListCount = made;
      t->num_to_complete = made;
      // The loop starts at next, so the template itself is not sent. Scan types yielding 3 and 2
      // objects would start at 1 and 4 and leave next at 6: the template and five members.
      rc = PFtxnListLoop(priv, next);
      next += made;
      TxnBlock* last = itemAt(t, t->lastIndex);
      if (rc == 0 || rc == RC_CONTINUE) {
        if (last != nullptr && last->itemRc != 0) {
          TRACE(TR_TXN, "[%d] %s%s%s  rc = %d\n", t->lastIndex, last->fileSpec->fs,
                last->fileSpec->hl, last->fileSpec->ll, last->itemRc);
          break;
        }
      }
    }
    if (rc != 0 && rc != RC_CONTINUE) break;
  }
  // Nothing created leaves nothing to complete: the template is not an object.
  t->txnListCount = next > 1 ? next : 0;
  t->num_to_complete = t->txnListCount;
  // The template gets the pass bit because num_to_complete includes it, and settleCommit must
  // count it off with the members.
  if (rc == 0 || rc == RC_CONTINUE) tmpl->state |= TXN_ST_IN_PASS;
  ++tmpl->itemRetries;
  return rc;
}

static void settleCommit(txnPrivConsumer_t* priv, txnSpec_t* t) {
  for (int i = 0, c = itemCount(t); i < c; ++i) {
    TxnBlock* item = itemAt(t, i);
    // Only items of this pass are settled; skipped ones keep their state for the next one.
    if (item == nullptr || !(item->state & TXN_ST_IN_PASS)) continue;
    item->state = TXN_ST_DONE;
    --t->num_to_complete;
    const int key = deltaEntry(priv, item);
    if (key >= 0) {
      // The server holds what the entry describes: it may be a base from now on.
      priv->dcObj->ccMarkEntry(priv->dcObj, key, CC_MARK_CLEAN);
      priv->dcObj->ccMarkEntry(priv->dcObj, key, CC_MARK_NOT_BUSY);
    }
    // Waits for the commit vote, so a file whose transaction was aborted keeps its attribute.
    if (priv->resetArchiveAttr && item->itemKind == TXN_ITEM_FILE && item->fileSpec != nullptr)
      fioResetArchiveAttribute(item->fileSpec);
    migrationReport(priv, t, TXN_CB_COMMITTED, item);
    journalCommitted(priv, item);
    callback(priv, TXN_CB_COMMITTED, item);
    if (countsCommittedBytes(item->itemKind)) {
      priv->committedBytes += item->attr.size;
      ++priv->committedCount;
    }
    if (priv->noSpaceAborts > 0) --priv->noSpaceAborts;
  }
}

static void settleClientAbort(txnPrivConsumer_t* priv, txnSpec_t* t) {
  TxnBlock* last = itemAt(t, t->lastIndex);
  // The item that ended the pass takes the state findNextState chose. One that afterSend marked as
  // failed keeps that mark, so the next pass reports it instead of sending it.
  if (last != nullptr && !(last->state & TXN_ST_FAILED)) last->state = t->nextState;
  for (int i = 0, c = itemCount(t); i < c; ++i) {
    TxnBlock* item = itemAt(t, i);
    if (item == nullptr) continue;
    if (item->state & TXN_ST_IN_PASS) releaseDeltaEntry(priv, item, false);
    // The other items still have TXN_ST_SEND and so go again in the next pass.
    item->state &= ~TXN_ST_IN_PASS;
  }
}

static int settleServerAbort(txnPrivConsumer_t* priv, txnSpec_t* t) {
  priv->retryAloneOnMount = priv->retryAloneCapable ? 0 : (t->groupLeaderSet ? 0 : 1);
  priv->mediaWaitPrompted = 0;
  int first = 0;
  for (int i = 0, c = itemCount(t); i < c; ++i) {
    TxnBlock* item = itemAt(t, i);
    if (item == nullptr || !(item->state & TXN_ST_IN_PASS)) continue;
    releaseDeltaEntry(priv, item, true);
    migrationReport(priv, t, TXN_CB_FAILED, item);
    int code = 0;
    // The next state depends on the server's reason and on how many items were sent together. A
    // fatal state is stored as TXN_ST_SEND; what stops the flush is the code, and the first
    // nonzero one is returned after all items of the pass are settled.
    const int st = findAbortState(priv, item, t->reasonResult, t->sentInTxn, &code);
    item->state = st == TXN_ST_FATAL ? TXN_ST_SEND : st;
    if (first == 0 && code != 0) first = code;
    // Has to follow findAbortState, whose state it replaces with done.
    if (journalExpiredDir(priv, t, item)) {
      item->state = TXN_ST_DONE;
      --t->num_to_complete;
    }
  }
  if (first != 0)
    TRACE(TR_TXN, "PrivFlush2(): findAbortState() failed with rc= '%d', can not continue.\n",
          first);
  return first;
}

int PrivFlush2(txnConsumerObject_t* ctxn) {
  txnPrivConsumer_t* priv = ctxn->priv;
  txnSpec_t* t = priv->curSpec;
  // Each turn of the loop below is one pass: send, end, settle. Unfinished items go round again,
  // while an error code leaves at once with the items as they stand; PrivFlush resets them after a
  // lost session.
  t->num_to_complete = DetermineNumToComplete(ctxn);
  // A fetch, or a vote handed over by tlSend, has work to do even when no item is left.
  if (t->num_to_complete == 0 && t->deferMode != TXN_DEFER_FETCH && !t->skipFlush)
    return RC_CONTINUE;
  // The transaction's verbs leave through a thread of the connection's own
  // while this one reads the objects that follow.
  SessStream sending(priv->sess, TCP_OPT_STREAM_SEND);
  priv->txnOpen = 0;
  priv->groupValue = t->txnValue;
  priv->groupLeaderSet = t->groupLeaderSet ? 1 : 0;
  priv->groupLeaderSpec = t->groupLeaderSet ? t->leaderSpec : nullptr;
  int rc = 0;
  do {
    t->vote = TXN_VOTE_COMMIT;
    t->voteReason = 0;
    t->sentInTxn = 0;
    // Both start afresh for each pass, while the total in the confirm record goes on.
    dsInitNumberOfConfirmsDone(priv->confirmSet);
    dsStartTxnConfirmTimer(priv->confirmSet);
    const auto passStart = std::chrono::steady_clock::now();
    if (!t->skipFlush) {
      if (t->deferMode == TXN_DEFER_FETCH) {
        // This transaction carries no items. Its purpose is its end, which brings the open vote
        // back in deferVote.
        t->vote = TXN_VOTE_BEGIN_ONLY;
        priv->txnOpen = 1;
        rc = cuBeginTxnEnhanced(priv->sess, 0, t->txnFilesOnly);
        if (rc != 0 && rc != RC_CONTINUE) return rc;
        rc = SetTxnDestination(priv->sess, &t->txnDest);
      } else if (t->sysObjGroup) {
        rc = PFtxnGroupLoop(priv);
      } else {
        rc = PFtxnListLoop(priv, 0);
      }
      if (rc != 0 && rc != RC_CONTINUE) return rc;
      // The leader goes after its members because it takes the byte count of the whole pass.
      if (t->groupLeaderSet && priv->txnOpen) {
        rc = sdSendGroupLeader(priv->sess, t->leaderSpec, t->leaderAttrib, t->bytesInTxn);
        if (rc != 0) return rc;
      }
      // No transaction was opened, so there is none to end. In a do loop, continue goes to the
      // condition at the bottom, which then starts another pass.
      if (!priv->txnOpen) {
        if (t->num_to_complete > 0) continue;
        break;
      }
      priv->txnOpen = 0;
      if (t->deferMode == TXN_DEFER_NEXT) t->vote = TXN_VOTE_DEFER;
      // Both fields go in as the client's vote and reason and are read as the outcome afterwards.
      // The plain end takes the reason as a single byte, hence the copy there.
      t->voteResult = t->vote;
      t->reasonResult = t->voteReason;
      if (t->enhancedEnd) {
        unsigned long long groupId = 0;
        rc = cuEndTxnEnhanced(priv->sess, &t->voteResult, &t->reasonResult, &t->deferVote,
                              &t->deferReason, &groupId);
      } else {
        unsigned char r = static_cast<unsigned char>(t->voteReason);
        rc = cuEndTxn(priv->sess, &t->voteResult, &r);
        t->reasonResult = r;
      }
      if (rc != 0) return rc;
    }
    const auto passEnd = std::chrono::steady_clock::now();
    priv->timerReport = TxnTimerRec{};
    priv->timerReport.timerKind = TXN_TIMER_PASS;
    priv->timerReport.bytes = t->bytesInTxn;
    priv->timerReport.elapsedUsec =
        std::chrono::duration<double, std::micro>(passEnd - passStart).count();
    // Another record under a TxnBlock pointer, as in reportSpecResult: the code tells the callback
    // what it gets.
    callback(priv, TXN_CB_TIMER, reinterpret_cast<TxnBlock*>(&priv->timerReport));
    // A held vote settles nothing yet: the items keep TXN_ST_IN_PASS until tlSend runs this
    // transaction again with skipFlush. Settling here would count items as done before the server
    // has decided.
    if (t->voteResult == TXN_VOTE_HOLD || t->vote == TXN_VOTE_BEGIN_ONLY) return RC_CONTINUE;
    // From here on the transaction stands by itself: a pass that retries its items ends plainly,
    // with its own vote.
    t->skipFlush = 0;
    t->enhancedEnd = 0;
    t->deferMode = TXN_DEFER_NONE;
    TxnBlock* last = itemAt(t, t->lastIndex);
    if (last != nullptr && (itemCount(t) == 1 || (last->state & TXN_ST_ALONE)) &&
        last->itemRc == 0) {
      // This is the report afterSend held back for a lone item: 0 on a commit, RC_CONFIRM_REFUSED
      // on any other vote.
      last->itemRc = t->voteResult == TXN_VOTE_COMMIT ? 0 : RC_CONFIRM_REFUSED;
      callback(priv, TXN_CB_SENT, last);
    }
    // TXN_REASON_ITEM_FAILED is the reason PFtxnListLoop sets itself, so it marks the client's own
    // abort; other reasons are treated as the server's.
    if (t->voteResult == TXN_VOTE_COMMIT) {
      settleCommit(priv, t);
    } else if (t->reasonResult == TXN_REASON_ITEM_FAILED) {
      settleClientAbort(priv, t);
    } else {
      const int code = settleServerAbort(priv, t);
      if (code != 0) return code;
    }
    rc = RC_CONTINUE;
  } while (t->num_to_complete > 0);
  return rc == 0 ? RC_CONTINUE : rc;
}

namespace {

int reopenFeedback(Sess_o*, unsigned char phase, void* data, char* text) {
  auto* priv = static_cast<txnPrivConsumer_t*>(data);
  if (priv == nullptr || priv->statusCallback == nullptr) return RC_CONTINUE;
  static const int kCodes[] = {0, TXN_CB_REOPEN1, TXN_CB_REOPEN2, TXN_CB_REOPEN3,
                               TXN_CB_REOPEN4, TXN_CB_REOPEN5};
  // Phases 1 to 5 map to the reopen codes; any other value goes out as the code itself.
  const int code = phase >= 1 && phase <= 5 ? kCodes[phase] : phase;
  // The block is on the stack, so the callback must not keep its address.
  TxnBlock b{};
  b.reopenText = text;
  return priv->statusCallback(code, &b, priv->callbackData);
}

// Items neither done nor failed go again, as fresh items.
void resetUnfinished(txnSpec_t* t) {
  for (int i = 0, c = itemCount(t); i < c; ++i) {
    TxnBlock* item = itemAt(t, i);
    if (item != nullptr && !(item->state & (TXN_ST_DONE | TXN_ST_FAILED))) {
      // Drops the pass, head and alone bits, as the pass ended with the session. itemRetries and
      // changeCount stay, so a reopen does not give an item more tries.
      item->state = TXN_ST_SEND;
      item->itemRc = 0;
    }
  }
}

}  // namespace

int PrivFlush(txnConsumerObject_t* ctxn) {
  txnPrivConsumer_t* priv = ctxn->priv;
  // Two outcomes are repaired here: a pending restart, which may be cancelled and the flush then
  // repeated, and a negative code, after which the session is reopened before the unfinished items
  // go again.
  const int first = flushCalls.flushOnce(ctxn);
  int rc = first;
  clientOptions* o = optionsOf(priv->sess);
  if (rc == RC_TXN_RESTART_PENDING) {
    // Only a client that may see restartable restores cancels the ones that
    // block the backup, and only a server that knows the cancel is asked.
    if (o == nullptr || o->opt.CLIENTVIEW != kClientViewLumex || priv->sess == nullptr ||
        !priv->sess->sessTestFuncMap(priv->sess, kCapCancelRestart) ||
        flushCalls.cancelPending(ctxn) != 0)
      return rc;
    rc = flushCalls.flushOnce(ctxn);
  }
  // A reopen that keeps failing with a lost session is tried again only
  // within the restart window; ReopenSess bounds one call, this the series.
  const unsigned windowMin = o != nullptr ? static_cast<unsigned>(o->opt.COMMRESTARTDURATION) : 0;
  // Taken once for the whole series: a reopen that works and is followed by another loss does not
  // renew the window.
  const int64_t start = flushCalls.nowSeconds();
  while (rc < 0) {
    priv->txnOpen = 0;
    const int r = flushCalls.reopen(priv->sess, reopenFeedback, priv);
    if (r == 0) {
      resetUnfinished(priv->curSpec);
      rc = flushCalls.flushOnce(ctxn);
      continue;
    }
    // Only negative codes are tried again; a positive one ends the series.
    if (r > 0) {
      rc = r;
      break;
    }
    // A window of 60 gives up at the first failed reopen 3600 s or more after start. A window of
    // 0, also used when there are no options, gives up at the first failure, and 9999 sets no
    // limit.
    if (windowMin != kReopenUnlimited && flushCalls.nowSeconds() - start >= windowMin * 60LL) {
      TRACE(TR_TXN, "PrivFlush: no reopen within %u minutes, last rc %d\n", windowMin, r);
      return RC_NO_REOPEN;
    }
  }
  // If the loop was left with RC_NO_REOPEN, the caller gets the code of the first flush; the
  // expired window above returns RC_NO_REOPEN itself.
  return rc == RC_NO_REOPEN ? first : rc;
}

int txnRestartOverlaps(const char* backupPath, const char* restorePath) {
  // Gives -1 when neither path begins with the other, 0 for siblings and 1 otherwise. For /home/a,
  // the path /home/b gives -1, /home/ab gives 0, and /home/a/x or /home/a itself gives 1.
  const size_t a = strlen(backupPath);
  const size_t b = strlen(restorePath);
  if (strncmp(backupPath, restorePath, a < b ? a : b) != 0) return -1;
  auto delimiters = [](const char* p) {
    size_t n = 0;
    for (; *p != '\0'; ++p) n += *p == '/';
    return n;
  };
  // Two names at the same depth that differ are siblings: neither holds the other.
  if (delimiters(backupPath) == delimiters(restorePath) && strcmp(backupPath, restorePath) != 0)
    return 0;
  return 1;
}

int CancelPendingRestart(txnConsumerObject_t* ctxn) {
  txnPrivConsumer_t* priv = ctxn->priv;
  txnSpec_t* t = priv->curSpec;
  fileSpec_t* spec = t != nullptr && t->funcSpec != nullptr ? t->funcSpec->fileSpec : nullptr;
  const char* backupPath = spec != nullptr ? fmGetFullName(spec) : nullptr;
  const txnRestartListCalls_t* rl = restartListCalls;
  if (rl == nullptr) return -1;  // no restart list to read: nothing cancelled
  RestartList_t* list = rl->newList();
  if (list == nullptr) return RC_NO_MEMORY;
  int rc = rl->getList(priv->sess, nullptr, nullptr, list);
  if (rc != 0) {
    rl->deleteList(list);
    return rc;
  }
  int last = -1;  // nothing cancelled
  // Without a backup path the loop does not run and -1 is returned; PrivFlush then hands back the
  // pending code without a second flush.
  for (unsigned i = 0, n = rl->count(list); i < n && backupPath != nullptr; ++i) {
    RestartEntry_t* e = rl->itemAt(list, i);
    if (e == nullptr) continue;
    int prc = 0;
    fileSpec_t* src = parseBackOperand(e->srcName, &prc, 1);
    // A source that cannot be parsed is passed over, and its restore stays pending.
    if (src == nullptr) continue;
    const char* srcPath = fmGetFullName(src);
    // Paths are compared only within one file space, since the same path in another names a
    // different place.
    const bool sameFs = src->fs != nullptr && spec->fs != nullptr && strcmp(src->fs, spec->fs) == 0;
    const int overlap = sameFs && srcPath != nullptr ? txnRestartOverlaps(backupPath, srcPath) : -1;
    if (overlap == 0) {
      TRACE(TR_TXN, "CancelPendingRestart: NOT canceling source: %s\n", e->srcName);
    } else if (overlap == 1) {
      TRACE(TR_TXN, "CancelPendingRestart: canceling source: %s\n", e->srcName);
      // The result is the code of the last cancel made, and PrivFlush repeats the flush only if it
      // is 0.
      last = cuCancelRestore(priv->sess, e);
    }
    // Freed at the end of each turn, after the last use of srcPath, which was obtained from it.
    fmDeleteFileSpec(src);
  }
  rl->deleteList(list);
  return last;
}
