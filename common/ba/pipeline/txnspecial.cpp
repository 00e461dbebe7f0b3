/*
 * Hands whole transactions to subsystem objects through one replaceable table of calls. Except for
 * the database item, which is only completed, a sender settles an empty transaction first, marks
 * or announces the first item, passes the consumer's status callback on, runs the subsystem call
 * and reports a failure through that same callback. Completion goes through the pipeline calls and
 * comes after the last use of the transaction, because it may free it. The call table is shared by
 * the consumer threads and has no lock, so it must be set while no sender runs.
 */
#include "common/ba/pipeline/txnspecial.h"

#include <cstring>

#include "common/ba/pipeline/txnconsumer.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = __FILE__;

namespace {

// The nonzero code must come with the null object: tlImageSend keeps it as the reason and puts
// RC_NO_MEMORY only in place of a 0.
void* noImage(Sess_o*, int* rc) {
  *rc = RC_NOT_SUPPORTED;
  return nullptr;
}

const txnSubsysCalls_t kBuiltInSubsys = {
    .imgNew = noImage,
    .imgDelete = [](void*) {},
    .imgSelective = [](void*, fileSpec_t*, TxnBlock*, funcSpecInfo_t*, int) {
      return RC_NOT_SUPPORTED;
    },
    .nasSetFileSpec = [](void*, const char*, const char*, const char*) {
      return RC_NOT_SUPPORTED;
    },
    .nasSetCallbacks = [](void*, txnStatusCallback_t, void*) {},
    .nasSelective = [](void*, TxnBlock*, funcSpecInfo_t*) { return RC_NOT_SUPPORTED; },
    .nasClose = [](void*) {},
    .mvxSetCallbacks = [](void*, TxnBlock*, txnStatusCallback_t, void*) {},
    .mvxSend = [](void*, uint32_t, const char*, int32_t, unsigned, char*, int) {
      return RC_NOT_SUPPORTED;
    },
    .monitorProcess = [](Sess_o*, TxnBlock*, funcSpecInfo_t*, txnStatusCallback_t, void*) {
      return RC_NOT_SUPPORTED;
    },
    .imgSetStatus = nullptr,  // the image object reports nowhere
};
// Held by value, so a caller's table may go away after txnSetSubsysCalls. txnGetSubsysCalls points
// at this live copy: copy it, change the slots wanted and set the result, which keeps the other
// slots.
txnSubsysCalls_t subsys = kBuiltInSubsys;

int callback(txnPrivConsumer_t* priv, int code, TxnBlock* item) {
  if (priv->statusCallback == nullptr) return RC_CONTINUE;
  return priv->statusCallback(code, item, priv->callbackData);
}

// The error record travels in the item argument, so a callback must test for
// TXN_CB_PRODUCER_FAILED before it reads a TxnBlock. The record sits in priv rather than on the
// stack and holds until the next report overwrites it.
void reportSpecResult(txnPrivConsumer_t* priv, int rc) {
  priv->specResult = txnErrReport_t{0, 0, rc};
  callback(priv, TXN_CB_PRODUCER_FAILED, reinterpret_cast<TxnBlock*>(&priv->specResult));
}

void complete(txnConsumerObject_t* ctxn, txnSpec_t* txn, int rc, DccBackupController* baCP) {
  txnGetPipelineCalls()->tlPostProcessTxnSpec(ctxn, txn, rc, baCP);
}

TxnBlock* firstItem(txnSpec_t* t) {
  if (t->txnList == nullptr) return nullptr;
  llNode_t* n = t->txnList->llGetNextItem(t->txnList, nullptr);
  return n != nullptr ? static_cast<TxnBlock*>(t->txnList->llGetData(t->txnList, n)) : nullptr;
}

// The common start: an empty transaction only completes its spec (true
// answered); otherwise the transaction becomes the consumer's current one.
bool settleEmpty(txnConsumerObject_t* ctxn, txnSpec_t* txn) {
  if (txn->txnListCount == 0) {
    complete(ctxn, txn, 0, nullptr);
    return true;
  }
  txnPrivConsumer_t* priv = ctxn->priv;
  // An image transaction put back on a queue after a storage-full result comes through here again,
  // so these fields start from zero on each attempt.
  txn->voteReason = 0;
  txn->skipFlush = 0;
  txn->enhancedEnd = priv->deferredTxn != 0 ? 1 : 0;
  priv->curSpec = txn;
  return false;
}

// The session's own options win; without a session or its options the calling thread's are used,
// and with neither the answer is 0.
int lanFreeEnabled(txnPrivConsumer_t* priv) {
  clientOptions* o = priv->sess != nullptr ? priv->sess->sessGetOptions(priv->sess) : nullptr;
  if (o == nullptr) o = optGetThreadOptionP();
  return o != nullptr && o->opt.ENABLELANFREE ? 1 : 0;
}

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

void txnSetSubsysCalls(const txnSubsysCalls_t* calls) {
  subsys = calls != nullptr ? *calls : kBuiltInSubsys;
}

const txnSubsysCalls_t* txnGetSubsysCalls() { return &subsys; }

int tlImageSend(txnConsumerObject_t* ctxn, txnSpec_t* txn) {
  if (settleEmpty(ctxn, txn)) return RC_CONTINUE;
  txnPrivConsumer_t* priv = ctxn->priv;
  TxnBlock* first = firstItem(txn);
  fileSpec_t* fs = txn->funcSpec != nullptr ? txn->funcSpec->fileSpec : nullptr;
  int rc = 0;
  void* img = subsys.imgNew(priv->sess, &rc);
  if (img == nullptr) {
    // A null object with code 0 would look like success to the caller, so it becomes RC_NO_MEMORY.
    if (rc == 0) rc = RC_NO_MEMORY;
    if (first != nullptr) {
      first->itemKind = TXN_ITEM_IMAGE;
      first->fileSpec = fs;
      first->itemRc = rc;
      // In this report the field holds the address of funcSpec, not a byte count.
      first->postCompressBytes = reinterpret_cast<uintptr_t>(txn->funcSpec);
      callback(priv, TXN_CB_FAILED, first);
    }
    return rc;
  }
  if (first != nullptr) first->itemKind = TXN_ITEM_IMAGE;
  if (subsys.imgSetStatus != nullptr)
    subsys.imgSetStatus(img, priv->statusCallback, priv->callbackData);
  rc = subsys.imgSelective(img, fs, first, txn->funcSpec, 0);
  // One more try with the fallback flag set, made only when the LAN-free option is on. Its result
  // replaces 143, so a good second try is not reported as a failure.
  if (rc == RC_IMAGE_LANFREE_FAILED && lanFreeEnabled(priv))
    rc = subsys.imgSelective(img, fs, first, txn->funcSpec, 1);
  // rc and reasonResult get the same code because HandleRcPrivFlush compares them when it decides
  // whether the objects count as failed. No failure is reported here, since another consumer may
  // still store the image.
  if (rc == RC_SRV_STORAGE_FULL) {
    txn->rc = RC_SRV_STORAGE_FULL;
    txn->reasonResult = RC_SRV_STORAGE_FULL;
  } else if (rc != 0) {
    reportSpecResult(priv, rc);
  }
  subsys.imgDelete(img);
  if (rc == RC_SRV_STORAGE_FULL) return rc;
  complete(ctxn, txn, rc, nullptr);
  // Other failures have been reported and go into the completion, so the consumer carries on; just
  // an abort travels up.
  return rc == RC_ABORT ? rc : RC_CONTINUE;
}

int tlNasSend(txnConsumerObject_t* ctxn, txnSpec_t* txn) {
  if (settleEmpty(ctxn, txn)) return RC_CONTINUE;
  txnPrivConsumer_t* priv = ctxn->priv;
  void* nas = txn->pluginObj;
  if (nas == nullptr) {
    reportSpecResult(priv, RC_UNEXPECTED);
    return 0;
  }
  fileSpec_t* fs = txn->funcSpec != nullptr ? txn->funcSpec->fileSpec : nullptr;
  const char* fsName = fs != nullptr ? orEmpty(fs->fs) : "";
  if (subsys.nasSetFileSpec(nas, fsName, fsName, fsName) != 0) {
    subsys.nasClose(nas);
    txn->pluginObj = nullptr;
    complete(ctxn, txn, RC_NO_MEMORY, nullptr);
    return RC_NO_MEMORY;
  }
  TxnBlock* first = firstItem(txn);
  if (first != nullptr) first->itemKind = TXN_ITEM_NAS;
  subsys.nasSetCallbacks(nas, priv->statusCallback, priv->callbackData);
  const int rc = subsys.nasSelective(nas, first, txn->funcSpec);
  if (rc != 0) {
    TRACE(TR_TXN, "tlNasSend(): nasSelective() failed.  rc = %d\n", rc);
    reportSpecResult(priv, rc);
  }
  // The object goes before the request completes: completing may free txn.
  subsys.nasClose(nas);
  txn->pluginObj = nullptr;
  complete(ctxn, txn, rc, nullptr);
  return 0;
}

int tlMvxSend(txnConsumerObject_t* ctxn, txnSpec_t* txn) {
  if (settleEmpty(ctxn, txn)) return RC_CONTINUE;
  txnPrivConsumer_t* priv = ctxn->priv;
  void* mvx = txn->pluginObj;
  if (mvx == nullptr) {
    reportSpecResult(priv, RC_UNEXPECTED);
    return 0;
  }
  TxnBlock* first = firstItem(txn);
  if (first != nullptr) first->itemKind = TXN_ITEM_MAIL;
  subsys.mvxSetCallbacks(mvx, first, priv->statusCallback, priv->callbackData);
  funcSpecInfo_t* info = txn->funcSpec;
  LinkedList_t* names =
      info != nullptr && info->fileSpec != nullptr ? info->fileSpec->nameList : nullptr;
  // Needed before the loop to tell the final name: with three names the last argument is 0, 0 and
  // then 1.
  const unsigned count = names != nullptr ? names->llGetNumItems(names) : 0;
  int rc = 0;
  if (count == 0) TRACE(TR_TXN, "tlMvxSend(): No items in name list\n");
  unsigned i = 0;
  for (llNode_t* n = count != 0 ? names->llGetNextItem(names, nullptr) : nullptr; n != nullptr;
       n = names->llGetNextItem(names, n)) {
    const char* name = static_cast<const char*>(names->llGetData(names, n));
    ++i;
    TRACE(TR_TXN, "txncon inserting %s\n", name);
    char msg[TXN_MVX_MSG_BYTES];
    msg[0] = '\0';
    rc = subsys.mvxSend(mvx, info->specValue, name, info->specWord4, sizeof msg, msg,
                        i == count ? 1 : 0);
    msg[sizeof msg - 1] = '\0';  // the object's message is not trusted to end
    if (msg[0] != '\0') TRLOG(TR_TXN, "Backup for %s terminated with msg \n %s\n", name, msg);
    if (rc != 0) {
      TRACE(TR_TXN, "tlMvxSend(): mvxSelective() failed for %s.  rc = %d\n", name, rc);
      reportSpecResult(priv, rc);
    }
  }
  txn->pluginObj = nullptr;
  complete(ctxn, txn, rc, nullptr);
  return 0;
}

int tlQd9Send(txnConsumerObject_t* ctxn, txnSpec_t* txn, DccBackupController* baCP) {
  // Read before complete(), which may free txn.
  const bool empty = txn->txnListCount == 0;
  complete(ctxn, txn, 0, baCP);
  return empty ? RC_CONTINUE : 0;
}

int tlMonProcSend(txnConsumerObject_t* ctxn, txnSpec_t* txn) {
  if (settleEmpty(ctxn, txn)) return RC_CONTINUE;
  txnPrivConsumer_t* priv = ctxn->priv;
  TxnBlock* first = firstItem(txn);
  callback(priv, TXN_CB_START, first);
  const int rc = subsys.monitorProcess(priv->sess, first, txn->funcSpec, priv->statusCallback,
                                       priv->callbackData);
  if (rc != 0) {
    TRACE(TR_TXN, "tlMonProcSend(): monitorProcess() failed.  rc = %d\n", rc);
    reportSpecResult(priv, rc);
  }
  complete(ctxn, txn, rc, nullptr);
  return 0;
}

const txnSpecialSenders_t* txnSpecialSenders() {
  // Built on the first call, so the copy that txnthreads.cpp takes while its statics are
  // initialised finds it ready, whichever file is initialised first.
  static const txnSpecialSenders_t kSenders = {
      .tlImageSend = tlImageSend,
      .tlNasSend = tlNasSend,
      .tlMvxSend = tlMvxSend,
      .tlQd9Send = tlQd9Send,
      .tlMonProcSend = tlMonProcSend,
  };
  return &kSenders;
}
