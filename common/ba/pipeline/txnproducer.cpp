/*
 * Gathers objects into transactions and passes them through a queue to a consumer. tlInit opens a
 * transaction with a memory pool and a list, InitializeTxnItem builds items inside that pool, and
 * QueueTransaction packs the open state into a record, inserts it and opens the next transaction.
 * The pool goes with the record, so after a successful insert the producer starts over with a new
 * one. Transactions queued under the same function block share it, counted under its specMutex.
 * The queue and the limits must be set before the first transaction is queued, and
 * tlSetProdFinished closes the stream with an empty transaction.
 */
#include "common/ba/pipeline/txnproducer.h"

#include <cstring>

#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/pipeline/txnitemops.h"
#include "common/ba/pipeline/txnthreads.h"
#include "common/ba/pipeline/walkcalls.h"
#include "common/com/session.h"
#include "common/cu/cucommon.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/dstimer.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Session attribute ids the producer reads.
constexpr unsigned char SESS_ATTR_COMPRESSION = 20;  // 3 client decides, 1 always
constexpr unsigned char SESS_ATTR_DEST_INFO = 61;    // 1: transactions announce a destination

constexpr int POOL_INC_KB = 8;

// Null without a session, so callers must test the result before reading an option.
clientOptions* optionsOf(txnPrivProducer_t* priv) {
  return priv->sess != nullptr ? sessGetOptions(priv->sess) : nullptr;
}

// Yields 0 or 2, and InitializeTxnItem tests only for nonzero. With clientWants false, a session
// value of 3 gives 0, but a value of 1 still gives 2.
uint8_t compressStateFor(Sess_o* sess, bool clientWants) {
  if (sess == nullptr) return 0;
  switch (sessGetUint8(sess, SESS_ATTR_COMPRESSION)) {
    case 3:
      return clientWants ? 2 : 0;
    case 1:
      return 2;
    default:
      return 0;
  }
}

// Resets only what belongs to one transaction; the queue, type, limits and function block stay.
// The pointers are dropped, not freed: lastDest, for one, lies in the pool and goes with it. Since
// tlInit calls this, group and files-only settings must be made again for each transaction.
void clearOpenTxn(txnPrivProducer_t* p) {
  p->txnListCount = 0;
  p->renameCount = 0;
  p->txnBytes = 0;
  p->lastDest = nullptr;
  p->migrFsName = nullptr;
  p->sysObjGroup = 0;
  memset(p->scanTypes, 0, sizeof p->scanTypes);
  p->groupLeaderSet = 0;
  p->leaderSpec = nullptr;
  p->leaderAttrib = nullptr;
  p->txnFilesOnly = 0;
  p->objIdList = nullptr;
  p->objIdGroup = 0;
  p->txnDest = txnDestInfo_t{};
}

// Insert into the queue with the session's sharing lock released, so a
// consumer on the same session can empty the queue meanwhile.
int insertReleasingSession(txnPrivProducer_t* p, txnSpec_t* txn) {
  // HAVELOCK answers 1 when the calling thread holds the lock.
  bool held = p->sess != nullptr && sessLock(p->sess, HAVELOCK) != 0;
  // The lock is taken back after a failed insert too, so the caller finds the lock state it came
  // with. A thread that did not hold the lock is not given it.
  if (held) sessLock(p->sess, FREELOCK);
  int rc = p->txnQ->fifoQinsert(p->txnQ, txn);
  if (held) sessLock(p->sess, GETLOCK);
  return rc;
}

int encStatus(void* ctx, int code, TxnBlock* item) {
  auto* p = static_cast<txnPrivProducer_t*>(ctx);
  return p->statusCallback != nullptr ? p->statusCallback(code, item, p->callbackData) : 140;
}

// A missing session counts as one that supports nothing.
int encFuncMap(void*, Sess_o* sess, int entry) {
  return sess != nullptr && sess->sessTestFuncMap(sess, static_cast<unsigned>(entry)) ? 1 : 0;
}

const char* encSessString(void*, Sess_o* sess, unsigned char id) {
  return sess != nullptr ? sess->sessGetString(sess, id) : nullptr;
}

// The INCLUDE.ENCRYPTION and EXCLUDE.ENCRYPTION statements of the producer's
// options, newest first. They all live in the main list, directories' too.
int encIeCheck(void* ctx, const char* fullName, int, int caseSensitive) {
  clientOptions* o = optionsOf(static_cast<txnPrivProducer_t*>(ctx));
  if (o == nullptr || o->inclExcl == nullptr) return 0;
  auto* ie = static_cast<inclExclObj*>(o->inclExcl);
  return ie->checkIncludeExclude(ieListMain, fullName, FUNC_IE_ENCRYPT, caseSensitive != 0 ? 1 : 0);
}

// The encryption decisions read the options once per producer and the
// include/exclude statements per object.
void fillEncNeeds(txnPrivProducer_t* p, clientOptions* o) {
  encNeedsCtx_t& e = p->encEnv;
  e = encNeedsCtx_t{};
  if (o != nullptr) {
    e.encryptKey = static_cast<int>(o->opt.ENCRYPTKEY);
    e.encryptionType = static_cast<int>(o->opt.ENCRYPTIONTYPE);
    e.passwordAccess = static_cast<int>(o->opt.PASSWORDACCESS);
    e.runAsService = static_cast<int>(o->opt.RUNASSERVICE);
  }
  if (extPerms* perms = psGetExtPerms()) {
    e.pswdAuthorized = perms->pswdAuthorized;
    e.realUid = static_cast<uint32_t>(perms->realUid);
  }
  // The option values above are a snapshot, but these callbacks go through ctx at call time. A
  // callback set later with tlSetCallback is therefore used by encStatus as well.
  e.ieCheck = encIeCheck;
  e.serverSupports = encFuncMap;
  e.sessString = encSessString;
  e.statusCallback = encStatus;
  e.ctx = p;
}

}  // namespace

// Gives up one transaction: first its share of the function block, then the pool. The record, its
// list and its items lie in that pool, so none of them may be touched afterwards.
void tlReleaseTxnSpec(txnSpec_t* txn) {
  if (txn == nullptr) return;
  funcSpecInfo_t* f = txn->funcSpec;
  if (f != nullptr) {
    bool last = false;
    {
      // The guard sits in its own scope because tlFreeFuncSpecInfo destroys this mutex, which must
      // be unlocked by then.
      pkMutexGuard g(f->specMutex);
      --f->pendingTxns;
      // Both conditions are needed. With two data transactions and the final one, pendingTxns
      // falls 3, 2, 1, 0 and the last release frees the block in whatever order they finish.
      // Without finalFlag, a count of 0 only means the consumer has caught up while more
      // transactions may follow.
      last = f->finalFlag != 0 && f->pendingTxns == 0;
    }
    if (last) tlFreeFuncSpecInfo(f);
  }
  // The record itself lives in the pool.
  rvqpDestroy(txn->mpId, __FILE__, __LINE__);
}

// Returns rc unchanged so that callers can report and return in one step. The callback gets an
// error report cast to TxnBlock*, so it has to look at the code TXN_CB_PRODUCER_FAILED before
// reading the block.
int tlReportProducerError(txnPrivProducer_t* priv, int rc) {
  priv->errReport = txnErrReport_t{0, 0, rc};
  if (priv->statusCallback != nullptr)
    priv->statusCallback(TXN_CB_PRODUCER_FAILED, reinterpret_cast<TxnBlock*>(&priv->errReport),
                         priv->callbackData);
  return rc;
}

// Builds a producer without a pool, a queue or limits; these come from tlInit, tlSetTxnQ and
// tlInitialzeEx. If one of the three allocations fails, the others are undone and null is
// returned.
txnProducerObject_t* tlNewProducerTxn(Sess_o* sess, txnStatusCallback_t cb, int sparseTree,
                                      void* cbData) {
  txnInstallWalkCalls();  // the walk feeding this producer calls back through them
  auto* prod = static_cast<txnProducerObject_t*>(dsCalloc(1, sizeof(txnProducerObject_t)));
  auto* p = static_cast<txnPrivProducer_t*>(dsCalloc(1, sizeof(txnPrivProducer_t)));
  void* timer = dsCreateTimer();
  if (prod == nullptr || p == nullptr || timer == nullptr) {
    dsFree(prod);
    dsFree(p);
    if (timer != nullptr) dsDestroyTimer(timer);
    return nullptr;
  }
  prod->priv = p;
  p->sess = sess;
  p->statusCallback = cb;
  p->callbackData = cbData;
  p->txnType = 1;
  // Marks that there is no pool yet. The 0 left by dsCalloc would pass for a pool id in the tests
  // against -1.
  p->mpId = -1;
  p->txnTimer = timer;
  p->sparse.sparseTree = sparseTree;
  p->sparse.reportDirs = 1;
  p->sparseOps = tlProducerSparseOps(prod);
  clientOptions* o = optionsOf(p);
  fillEncNeeds(p, o);
  p->compressAlways = o != nullptr ? static_cast<int32_t>(o->opt.COMPRESSALWAYS) : 0;
  p->compressState = compressStateFor(sess, o != nullptr && o->opt.COMPRESSION != 0);
  return prod;
}

// Cleans up after both a normal end and a failed insert. In the second case curTxnSpec still holds
// the record that never reached the queue, and it goes through the consumer's post-processing with
// RC_TXN_NOT_SENT.
void tlDeleteProducerTxn(txnProducerObject_t* prod) {
  if (prod == nullptr) return;
  txnPrivProducer_t* p = prod->priv;
  txnSpec_t* unsent = p->curTxnSpec;
  // Worked out before the post-processing call, because the record must not be read once it has
  // been handed over.
  bool listIsUnsent = unsent != nullptr && unsent->txnList == p->txnList;
  if (unsent != nullptr) {
    p->curTxnSpec = nullptr;
    // The transaction owns the pool from here; the producer must not free it too.
    if (unsent->mpId == p->mpId) p->mpId = -1;
    txnGetPipelineCalls()->tlPostProcessTxnSpec(nullptr, unsent, RC_TXN_NOT_SENT, nullptr);
  }
  dsDestroyTimer(p->txnTimer);
  SpTrDestroy(&p->sparse);
  if (!listIsUnsent) tlDestroyMP(prod);  // the open list lives in the pool
  // A block no queued transaction refers to has no other owner.
  if (p->funcSpec != nullptr && p->funcSpec->pendingTxns == 0) tlFreeFuncSpecInfo(p->funcSpec);
  dsFree(p);
  dsFree(prod);
}

// Until this is called both limits are zero from the allocation, and CheckTxnListCount then
// refuses even the first item unless a group leader is set.
void tlInitialzeEx(txnProducerObject_t* prod, unsigned byteLimit, unsigned short groupLimit,
                   int verboseValue) {
  prod->priv->byteLimit = byteLimit;
  prod->priv->groupLimit = groupLimit;
  prod->priv->verboseValue = verboseValue;
}

// Opens an empty transaction. An existing pool is kept and gets a new list, while the earlier list
// stays in the pool until that is destroyed. A pool is created only when mpId is -1, as it is at
// the start and after each successful insert.
int tlInit(txnProducerObject_t* prod, int txnValue) {
  txnPrivProducer_t* p = prod->priv;
  clearOpenTxn(p);
  if (p->mpId == -1) {
    p->mpId = rvqpCreate(POOL_INC_KB, __FILE__, __LINE__);
    if (p->mpId == -1) return RC_NO_MEMORY;
  }
  p->txnList = new_LinkedList(nullptr, p->mpId);
  if (p->txnList == nullptr) return RC_NO_MEMORY;
  p->txnValue = txnValue;
  return 0;
}

// The group fields are set after tlInit because tlInit clears them. The leader pointers are kept
// as given, not copied, whereas scanTypes is copied and may be null.
int tlInitGroup(txnProducerObject_t* prod, int groupLeaderSet, fileSpec_t* leaderSpec,
                Attrib* leaderAttrib, int sysObjGroup, unsigned char* scanTypes, int txnValue) {
  int rc = tlInit(prod, txnValue);
  if (rc != 0) return rc;
  txnPrivProducer_t* p = prod->priv;
  p->groupLeaderSet = groupLeaderSet;
  p->leaderSpec = leaderSpec;
  p->leaderAttrib = leaderAttrib;
  p->sysObjGroup = sysObjGroup;
  if (scanTypes != nullptr) memcpy(p->scanTypes, scanTypes, sizeof p->scanTypes);
  return 0;
}

// Needs an open pool, so tlInit must come first, and the type must already be 6. For other types
// the callback is ignored and the result is still 0.
int tlRegMigrCB(txnProducerObject_t* prod, txnStatusCallback_t cb) {
  if (prod->priv->mpId == -1) return RC_NO_MEMORY;
  if (prod->priv->txnType == 6) prod->priv->migrCallback = cb;
  return 0;
}

// Applies the session's rule again, so a session that forces compression on or off overrides the
// compress argument.
void tlSetCompressStates(txnProducerObject_t* prod, unsigned char compress, int compressAlways) {
  prod->priv->compressState = compressStateFor(prod->priv->sess, compress != 0);
  prod->priv->compressAlways = compressAlways;
}

void tlSetTxnType(txnProducerObject_t* prod, uint8_t type) { prod->priv->txnType = type; }
void tlSetTxnFilesOnly(txnProducerObject_t* prod, uint8_t f) { prod->priv->txnFilesOnly = f; }
void tlSetSparseTree(txnProducerObject_t* prod, int s) { prod->priv->sparse.sparseTree = s; }
// Takes over these four members only; any other member keeps what tlProducerSparseOps supplied at
// creation.
void tlSetSparseTreeOps(txnProducerObject_t* prod, const spTreeOps_t* ops) {
  spTreeOps_t& mine = prod->priv->sparseOps;
  mine.getAttrib = ops->getAttrib;
  mine.bind = ops->bind;
  mine.serverSupports = ops->serverSupports;
  mine.query = ops->query;
}
idObject_t* tlGetIdObject(txnProducerObject_t* prod) { return prod->priv->idObj; }
int tlSetIdObject(txnProducerObject_t* prod, idObject_t* idObj) {
  prod->priv->idObj = idObj;
  return 0;
}
Sess_o* tlGetSessP(txnProducerObject_t* prod) { return prod->priv->sess; }
// Hands out the address of the field, so the caller can replace the list head itself.
BackMigrLinkedList** tlGetbmLL(txnProducerObject_t* prod) { return &prod->priv->bmLL; }
funcSpecInfo_t* tlGetInfoP(txnProducerObject_t* prod) { return prod->priv->funcSpec; }
int tlSetTxnQ(txnProducerObject_t* prod, fifoObject* q) {
  prod->priv->txnQ = q;
  return 0;
}
fifoObject* tlGetTxnQ(txnProducerObject_t* prod) { return prod->priv->txnQ; }
void tlSetCallback(txnProducerObject_t* prod, txnStatusCallback_t cb, void* cbData) {
  prod->priv->statusCallback = cb;
  prod->priv->callbackData = cbData;
}
int tlSetSnapObjP(txnProducerObject_t* prod, DccPISnapshot* snap) {
  if (prod == nullptr) return RC_NO_MEMORY;
  prod->priv->snapObjP = snap;
  return 0;
}
DccPISnapshot* tlGetSnapObjP(txnProducerObject_t* prod) {
  return prod != nullptr ? prod->priv->snapObjP : nullptr;
}
void tlSetPluginObjP(txnProducerObject_t* prod, void* plugin) { prod->priv->pluginObj = plugin; }
void* tlGetPluginObjP(txnProducerObject_t* prod) { return prod->priv->pluginObj; }
uint16_t getTxnGroupLimit(txnProducerObject_t* prod) { return prod->priv->groupLimit; }

// Clears the producer pointer too. The caller has to set it before tlCreateFuncSpecInfo, which
// follows it without a test.
void tlInitFuncSpecInfo(txnFuncSpec_t* block) {
  memset(block, 0, sizeof *block);
  block->backType = 2;
}

// Copies the caller's block into a heap block that the producer and its transactions share. The
// file spec is duplicated, while snapObjP and vssObj are stored as passed and must stay valid for
// as long as the block is used. On failure the producer is left with no function block.
int tlCreateFuncSpecInfo(txnFuncSpec_t* b) {
  auto* info = static_cast<funcSpecInfo_t*>(dsCalloc(1, sizeof(funcSpecInfo_t)));
  if (info == nullptr) return RC_NO_MEMORY;
  txnPrivProducer_t* p = b->producer->priv;
  p->funcSpec = info;
  info->specMutex = pkCreateMutex();
  if (info->specMutex == nullptr) {
    p->funcSpec = nullptr;
    dsFree(info);
    return RC_NO_MEMORY;
  }
  if (b->fileSpec != nullptr) {
    info->fileSpec = fmFileSpecDup(b->fileSpec);
    if (info->fileSpec == nullptr) {
      pkDestroyMutex(info->specMutex);
      p->funcSpec = nullptr;
      dsFree(info);
      return RC_NO_MEMORY;
    }
  }
  info->backType = b->backType;
  info->specValue = b->specValue;
  info->incrFlag = b->incrFlag;
  info->type1Flag = b->type1Flag;
  info->imageFlag = b->imageFlag;
  info->recoverType = b->recoverType;
  info->journalQuery = b->journalQuery;
  info->journalAllowed = b->journalAllowed;
  info->jnlNamesWord = b->jnlNamesWord;
  info->nasOpType = b->nasOpType;
  info->imgKind = b->imgKind;
  info->imgValue = b->imgValue;
  info->snapObjP = b->snapObjP;
  info->vssObj = b->vssObj;
  info->specByte = b->specByte;
  memcpy(info->specWords1, b->specWords1, sizeof info->specWords1);
  memcpy(info->specBlock, b->specBlock, sizeof info->specBlock);
  info->specFlag = b->specFlag;
  info->groupOpened = b->groupOpened;
  memcpy(info->mcNums, b->mcNums, sizeof info->mcNums);
  info->groupFsId = b->groupFsId;
  memcpy(info->specWords2, b->specWords2, sizeof info->specWords2);
  info->groupId = b->groupId;
  info->groupLeaderFs = b->groupLeaderFs;
  memcpy(info->specWords3, b->specWords3, sizeof info->specWords3);
  // A name too long for the field is cut and still terminated. A null or empty one leaves the
  // zeros from dsCalloc.
  if (b->specName != nullptr && b->specName[0] != '\0')
    snprintf(info->specName, sizeof info->specName, "%s", b->specName);
  info->fsUpdateTimes = b->fsUpdateTimes;
  info->specWord4 = b->specWord4;
  info->fsTable = b->fsTable;
  info->fsTableValue = b->fsTableValue;
  info->priorTable = b->priorTable;
  // Written last, so only a fully filled block carries the mark; tlFreeFuncSpecInfo wipes it
  // before the memory goes back.
  info->eyeCatcher = FUNCSPEC_EYECATCHER;
  return 0;
}

// The caller must make sure that nobody holds or waits for specMutex, since it is destroyed first.
void tlFreeFuncSpecInfo(funcSpecInfo_t* info) {
  if (info == nullptr) return;
  if (info->specMutex != nullptr) pkDestroyMutex(info->specMutex);
  if (info->fileSpec != nullptr) fmDeleteFileSpec(info->fileSpec);
  info->eyeCatcher = 0;
  dsFree(info);
}

int tlResetFuncSpecVssObj(txnProducerObject_t* prod, void* vssObj) {
  if (prod->priv->funcSpec != nullptr) prod->priv->funcSpec->vssObj = vssObj;
  return 0;
}
void tlSetFuncSpecfsUpdateTimes(txnProducerObject_t* prod, int update) {
  if (prod->priv->funcSpec != nullptr) prod->priv->funcSpec->fsUpdateTimes = update;
}
// The consumer records a transaction's failure in specRc while the walk
// sets or reads it: both under specMutex.
void tlSetFuncSpecRC(txnProducerObject_t* prod, int rc) {
  funcSpecInfo_t* f = prod->priv->funcSpec;
  if (f == nullptr) return;
  pkMutexGuard g(f->specMutex);
  f->specRc = rc;
  // Makes sure a recorded result counts as at least one failure without counting twice: 0 becomes
  // 1, but 3 from earlier AddFailCount calls stays 3.
  if (f->failCount == 0) f->failCount = 1;
}
int tlGetFuncSpecRC(txnProducerObject_t* prod) {
  funcSpecInfo_t* f = prod->priv->funcSpec;
  if (f == nullptr) return 0;
  pkMutexGuard g(f->specMutex);
  return f->specRc;
}
void tlSetGroupOpened(txnProducerObject_t* prod, uint64_t groupId) {
  funcSpecInfo_t* f = prod->priv->funcSpec;
  if (f == nullptr) return;
  f->groupOpened = 1;
  f->groupId = groupId;
}
void tlSetGroupFSID(txnProducerObject_t* prod, unsigned fsId) {
  if (prod->priv->funcSpec != nullptr) prod->priv->funcSpec->groupFsId = fsId;
}
void AddFailCount(txnProducerObject_t* prod) {
  funcSpecInfo_t* f = prod->priv->funcSpec;
  if (f == nullptr) return;
  pkMutexGuard g(f->specMutex);
  ++f->failCount;
}

// May be called repeatedly, since mpId becomes -1 after the first call. The list pointer is
// cleared because the list lived in the pool.
void tlDestroyMP(txnProducerObject_t* prod) {
  txnPrivProducer_t* p = prod->priv;
  if (p->mpId != -1) rvqpDestroy(p->mpId, __FILE__, __LINE__);
  p->mpId = -1;
  p->txnList = nullptr;
}

// Takes the session lock and passes the time spent waiting for it to the queue as a negative
// change. A SubTod result of 250000 is passed on as -250. A null queue skips only this correction.
int tlProducerSessLock(fifoObject* q, Sess_o* sess) {
  timeval start, end;
  GetTod(&start);
  int rc = sessLock(sess, GETLOCK);
  GetTod(&end);
  if (q != nullptr) q->fifoQchangeWaitTime(q, -static_cast<int>(SubTod(&end, &start) / 1000));
  return rc;
}

// Answers 1 when the object still fits; reaching the limit exactly is allowed. With a byteLimit of
// 1000 and 900 bytes gathered, 100 more fit and 101 do not. An object larger than the limit gets 0
// even in an empty transaction, and a group with a leader has no limit.
int CheckTxnListSize(txnPrivProducer_t* p, uint64_t size) {
  if (p->groupLeaderSet) return 1;
  return p->txnBytes + size <= p->byteLimit ? 1 : 0;
}

int CheckTxnListCount(txnPrivProducer_t* p, int longNameInfo) {
  if (p->groupLeaderSet) return 1;
  // These two kinds need a spare slot and also count the renames so far. With a groupLimit of 10,
  // 8 items and 1 rename, 8 + 1 + 1 reaches the limit and the answer is 0, while the plain test
  // below still answers 1.
  if (longNameInfo == 2 || longNameInfo == 4)
    return p->groupLimit <= p->txnListCount + 1 + p->renameCount ? 0 : 1;
  return p->groupLimit <= p->txnListCount ? 0 : 1;
}

// The first object with data and a destination decides; later ones change nothing until the
// transaction is cleared. The copy lies in the pool and so lives as long as the transaction.
int UpdateLastDest(txnPrivProducer_t* p, uint64_t size, const char* dest) {
  if (size == 0 || p->lastDest != nullptr || dest == nullptr) return 0;
  p->lastDest = mpStrDup(p->mpId, dest);
  if (p->lastDest == nullptr) return tlReportProducerError(p, RC_NO_MEMORY);
  return 0;
}

namespace {

constexpr unsigned char kDestLanFree = 1;  // SESS_DESTINATION of a LAN-free session
constexpr uint8_t kSerialSharedStatic = 2;
constexpr uint8_t kSerialSharedDynamic = 3;

// The copy serialization an item carries: the backup copy group's for backed-up
// files and directories (a directory never waits as shared static does: it
// goes shared dynamic), the archive copy group's for archived kinds.
uint8_t serializationOf(const Attrib* a, int kind) {
  const S_mclass* mc = a != nullptr ? a->boundClass : nullptr;
  // Without a bound management class there is no copy group to ask, so the item carries 0.
  if (mc == nullptr) return 0;
  switch (kind) {
    case 1:
    case 4:
    case 23:
      return mc->bcg != nullptr ? mc->bcg->copySerial : 0;
    case 2: {
      uint8_t s = mc->bcg != nullptr ? mc->bcg->copySerial : 0;
      return s == kSerialSharedStatic ? kSerialSharedDynamic : s;
    }
    case 6:
    case 22:
    case 24:
    case 25:
    case 28:
    case 29:
    case 36:
      return mc->acg != nullptr ? mc->acg->copySerial : 0;
    default:
      return 0;
  }
}

}  // namespace

// Records the destination of the first object with data on a LAN-free session; isSet then shuts
// out later ones. Kinds not listed leave it unset, so a following object can still decide.
// QueueTransaction copies the result into the record.
void UpdateTxnDestInfo(txnPrivProducer_t* p, const Attrib* a, uint64_t size, int kind) {
  if (p->txnDest.isSet || size == 0 || a == nullptr || p->sess == nullptr ||
      sessGetUint8(p->sess, SESS_DESTINATION) != kDestLanFree)
    return;
  switch (kind) {
    case 1:
    case 2:
    case 4:
    case 30:
      p->txnDest = txnDestInfo_t{a->mcNum, a->cgNum, 0, 1};
      break;
    case 6:
    case 25:
    case 29:
    case 31:
    case 32:
      p->txnDest = txnDestInfo_t{a->mcNum, a->cgNum, 1, 1};
      break;
    default:
      break;
  }
}

namespace {
// An EXCLUDE.COMPRESSION statement matching the object's name turns its
// compression off whatever the session decided.
bool excludedFromCompression(clientOptions* o, const char* name, int caseFlag) {
  // Having no options or no statements means that nothing is excluded.
  if (o == nullptr || o->inclExcl == nullptr) return false;
  auto* ie = static_cast<inclExclObj*>(o->inclExcl);
  return ie->checkIncludeExclude(ieListMain, name, FUNC_IE_COMPRESS, caseFlag != 0 ? 1 : 0) ==
         IE_MODE_EXCLUDE;
}
}  // namespace

// Fills one item of the open list. Everything the item points to is copied into the pool, so the
// caller may release its own file spec, description and server attributes. The transaction's item
// and byte counts are not changed here. On failure out is not written, although a block may
// already have joined the list.
int InitializeTxnItem(txnPrivProducer_t* p, unsigned index, int kind, fileSpec_t* fileSpec,
                      Attrib* attrib, void* srvAttrib, int itemValue, uint64_t objId,
                      uint32_t newMcNum, const char* description, uint64_t size,
                      TxnBlock** out) {
  TxnBlock* item = nullptr;
  // An index inside the list reuses that block; any other index appends a new one. In a list of
  // three, index 1 reuses a block, while 3 or 7 both append the fourth.
  if (index < p->txnList->llGetNumItems(p->txnList)) {
    item = static_cast<TxnBlock*>(
        p->txnList->llGetData(p->txnList, p->txnList->llGetItemAt(p->txnList, index)));
  } else {
    item = static_cast<TxnBlock*>(mpAlloc(p->mpId, sizeof(TxnBlock)));
    if (item == nullptr || p->txnList->llInsertAtBottom(p->txnList, item) == nullptr)
      return RC_NO_MEMORY;
  }
  // A reused block still holds the previous object's pointers and flags. The old copies stay in
  // the pool until it is destroyed.
  memset(item, 0, sizeof *item);
  clientOptions* o = optionsOf(p);
  item->itemKind = static_cast<uint32_t>(kind);
  if (attrib != nullptr) item->attr = *attrib;
  item->auditLevel = o != nullptr ? static_cast<int32_t>(o->opt.AUDITLOGGING) : 0;
  item->itemValue = itemValue;
  item->newMcNum = newMcNum;
  item->objId = objId;
  item->state = 1;
  if (description != nullptr) {
    item->description = mpStrDup(p->mpId, description);
    if (item->description == nullptr) return RC_NO_MEMORY;
  }
  if (srvAttrib != nullptr) {
    constexpr unsigned SRV_ATTRIB_BYTES = 88;
    item->srvAttrib = static_cast<ServerAttrib*>(mpAlloc(p->mpId, SRV_ATTRIB_BYTES));
    if (item->srvAttrib == nullptr) return RC_NO_MEMORY;
    // The size is fixed, so srvAttrib must point to at least 88 readable bytes.
    memcpy(item->srvAttrib, srvAttrib, SRV_ATTRIB_BYTES);
  }
  // Starts from the session's decision, and the checks that follow can only turn compression off.
  uint8_t compress = p->compressState != 0 ? 1 : 0;
  if (compress != 0 && fileSpec != nullptr) {
    const char* name = psGetFullName(fileSpec);
    if (name != nullptr && excludedFromCompression(o, name, fileSpec->bIsFSCaseSensitive)) {
      TRACE(TR_TXN, "InitializeTxnItem: file (%s) excluded from compression.\n", name);
      compress = 0;
    } else if (attrib != nullptr && fioSkipOsCompressedFile(attrib, fileSpec) != 0) {
      TRACE(TR_TXN, "InitializeTxnItem: file (%s) excluded from compression by OS.\n",
            name != nullptr ? name : "");
      compress = 0;
    }
  }
  // The limit itself is still too small: compression needs a size strictly above
  // TXN_NO_COMPRESS_SIZE. A size of 0 therefore always ends up uncompressed.
  if (size <= TXN_NO_COMPRESS_SIZE) compress = 0;
  if (fileSpec != nullptr) {
    item->fileSpec = fmMPCopyFileSpec(p->mpId, fileSpec);
    if (item->fileSpec == nullptr) return RC_NO_MEMORY;
    // The copy goes to the consumer, so it must not lead back to the connection of the caller's
    // file spec.
    item->fileSpec->connection = nullptr;
  }
  const int fromVerbose = p->verboseValue != 0 ? 1 : 2;
  // The kind decides where mediaWait comes from: the verbose value by default, the TAPEPROMPT
  // option for migration and kind 26, and a fixed 2 for kind 22. Kinds 7, 8 and 22 also drop any
  // compression chosen above.
  switch (kind) {
    case 7:
    case 8:
      item->compress = 0;
      item->mediaWait = fromVerbose;
      break;
    case TXN_ITEM_MIGRATE:
    case 26:
      item->compress = compress;
      item->mediaWait = o != nullptr && o->opt.TAPEPROMPT != 0 ? 1 : 2;
      break;
    case 22:
      item->compress = 0;
      item->mediaWait = 2;
      break;
    default:
      item->compress = compress;
      item->mediaWait = fromVerbose;
      break;
  }
  item->serialization = serializationOf(attrib, kind);
  *out = item;
  return 0;
}

namespace {
int realTimerPopped(void* timer) { return dsHasTimerPopped(timer); }
const txnKeepAliveCalls_t kRealKeepAlive = {realTimerPopped, cuPing, ReopenSess};
// One table serves all producers in the process, so replacing it through tlSetKeepAliveCalls
// affects each of them.
txnKeepAliveCalls_t keepAlive = kRealKeepAlive;

// An insert that waited for a full queue longer than the timer may have let
// the server's idle time-out run out: ping it, and while the session is lost
// reopen it and ping again. Only when the session lock is free to take.
int keepSessionAlive(txnPrivProducer_t* p) {
  if (p->sess == nullptr || p->txnTimer == nullptr || keepAlive.timerPopped(p->txnTimer) == 0)
    return 0;
  // A nonzero answer means the lock was not obtained. Skipping the ping is not an error, hence the
  // 0.
  if (sessLock(p->sess, TRYLOCK) != 0) return 0;
  int rc = keepAlive.ping(p->sess);
  // Only a negative ping leads to a reopen. Ping -1, reopen 0, ping 0 ends with 0, while a failed
  // reopen leaves the loop at once and its code is returned after the lock is released.
  while (rc < 0) {
    rc = keepAlive.reopen(p->sess, tlHandleReopenCallBackProd, p);
    if (rc != 0) break;
    rc = keepAlive.ping(p->sess);
  }
  sessLock(p->sess, FREELOCK);
  return rc;
}
}  // namespace

// Null brings back the real timer, ping and reopen calls.
void tlSetKeepAliveCalls(const txnKeepAliveCalls_t* calls) {
  keepAlive = calls != nullptr ? *calls : kRealKeepAlive;
}

// Turns reopen phases 1 to 5 into the matching callback codes and passes other phases on
// unchanged. The block is a local variable, so the callback may use it only during the call. Its
// answer goes back to the reopen code, and without a callback that answer is RC_CONTINUE.
int tlHandleReopenCallBackProd(Sess_o*, unsigned char phase, void* priv, char* text) {
  auto* p = static_cast<txnPrivProducer_t*>(priv);
  if (p == nullptr || p->statusCallback == nullptr) return RC_CONTINUE;
  static const int kCodes[] = {0, TXN_CB_REOPEN1, TXN_CB_REOPEN2, TXN_CB_REOPEN3,
                               TXN_CB_REOPEN4, TXN_CB_REOPEN5};
  const int code = phase >= 1 && phase <= 5 ? kCodes[phase] : phase;
  TxnBlock b{};
  b.reopenText = text;
  return p->statusCallback(code, &b, p->callbackData);
}

// Turns the open state into a record and queues it. The record is allocated in the transaction's
// own pool, so destroying the pool frees both. If the insert fails, curTxnSpec and the pool stay
// with the producer until tlDeleteProducerTxn disposes of them.
int QueueTransaction(txnProducerObject_t* prod, int finalFlag) {
  txnPrivProducer_t* p = prod->priv;
  auto* t = static_cast<txnSpec_t*>(mpAlloc(p->mpId, sizeof(txnSpec_t)));
  if (t == nullptr) return tlReportProducerError(p, RC_NO_MEMORY);
  memset(t, 0, sizeof *t);
  t->txnList = p->txnList;
  t->txnListCount = p->txnListCount;
  t->objIdList = p->objIdList;
  t->objIdGroup = p->objIdGroup;
  t->mpId = p->mpId;
  t->txnBytes = p->txnBytes;
  t->txnType = static_cast<int16_t>(p->txnType);
  t->compressAlways = p->compressAlways;
  t->sysObjGroup = p->sysObjGroup;
  memcpy(t->scanTypes, p->scanTypes, sizeof t->scanTypes);
  t->groupLeaderSet = p->groupLeaderSet;
  t->txnValue = p->txnValue;
  t->leaderSpec = p->leaderSpec;
  t->leaderAttrib = p->leaderAttrib;
  t->groupLimit = p->groupLimit;
  t->txnFilesOnly = p->txnFilesOnly;
  t->voteResult = 1;
  t->pluginObj = p->pluginObj;
  t->txnDest = p->txnDest;
  t->funcSpec = p->funcSpec;
  p->curTxnSpec = t;
  if (p->funcSpec != nullptr) {
    pkMutexGuard g(p->funcSpec->specMutex);
    // Counted before the insert, because a consumer may finish and release the transaction before
    // the insert even returns. The final flag is set under the same lock, so tlReleaseTxnSpec sees
    // both values together.
    ++p->funcSpec->pendingTxns;
    p->funcSpec->finalFlag = finalFlag;
  }
  // Started just before the insert, so that keepSessionAlive can tell whether the wait for a full
  // queue outlasted TXN_TIMER_SECS.
  dsStartTimer(p->txnTimer, TXN_TIMER_SECS);
  if (p->txnQ == nullptr) return tlReportProducerError(p, RC_INVALID_PARM);
  int rc = insertReleasingSession(p, t);
  if (rc != 0) return tlReportProducerError(p, rc);
  // From here the record belongs to the consumer and may already be freed, so t must not be read
  // again.
  p->curTxnSpec = nullptr;
  p->mpId = -1;  // the pool travels with the transaction
  p->txnList = nullptr;
  rc = keepSessionAlive(p);
  // Runs even if the keep-alive failed, which leaves the producer with an open transaction. The
  // keep-alive's code takes precedence over the one from tlInit.
  const int initRc = tlInit(prod, p->txnValue);
  return rc != 0 ? rc : initRc;
}

int tlSetProdFinished(txnProducerObject_t* prod, int finished) {
  txnPrivProducer_t* p = prod->priv;
  if (p->funcSpec != nullptr) p->funcSpec->prodFinished = finished;
  // QueueTransaction allocates its record from the pool, so even an empty final transaction needs
  // one.
  if (p->mpId == -1) {
    int rc = tlInit(prod, p->txnValue);
    if (rc != 0) return tlReportProducerError(p, rc);
  }
  // The final transaction is empty whatever was left open: tlEnd queued it.
  p->txnListCount = 0;
  int rc = QueueTransaction(prod, 1);
  // Once built, the final transaction carries the block, queued or not.
  if (rc == 0 || p->curTxnSpec != nullptr) p->funcSpec = nullptr;
  // After a successful insert this removes the new pool that tlInit has just opened, which nobody
  // will fill. A record that was not queued lies in the current pool, so that one has to stay for
  // tlDeleteProducerTxn.
  if (p->curTxnSpec == nullptr) tlDestroyMP(prod);
  return rc;
}
