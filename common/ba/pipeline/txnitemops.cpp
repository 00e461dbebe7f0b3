/*
 * Builds the producer's open transaction object by object and passes it to QueueTransaction when
 * it is full, the destination changes, or a caller flushes or ends it. A typical add opens the
 * transaction if needed, resolves parent directories, queues what is open if the object does not
 * fit, builds the item, checks it, then counts or drops it. The steps share the pool, list and
 * counters in txnPrivProducer_t. The sparse tree calls back into the same add methods through the
 * operations table made here. Hard failures drop the open transaction; for a refused object the
 * status callback's answer decides.
 */
#include "common/ba/pipeline/txnitemops.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "common/ba/pipeline/encneeds.h"
#include "common/ba/pipeline/sparsetree.h"
#include "common/ba/pipeline/txnproducer.h"
#include "common/ba/pipeline/txnthreads.h"
#include "common/ba/walk/accessval.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/walk/hlquery.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/enc/keyring.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/pbbind.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pspswd.h"
#include "common/ut/linklist.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr int kStatusGoOn = 140;
constexpr uint16_t kTxnOwnerChecked = 2;  // transactions of an owner-checked backup
constexpr uint16_t kTxnBackup = 1;
constexpr uint16_t kTxnMigration = 6;
constexpr uint64_t kSingleObjectSize = 1025;  // above TXN_NO_COMPRESS_SIZE: compression as set
constexpr int kItemMigrateNext = 26;
constexpr int kItemMigrDel = 22;
constexpr int kItemArchDir = 29;
constexpr int kItemMonitor = 37;
constexpr int kItemImageFsName = 33;
constexpr uint32_t kArchDirNameSpace = 7;
constexpr uint16_t kMigrStateMask = 3u << 3;  // Attrib::flags: the object's migration state
constexpr uint16_t kMigrStateNotAllowed = 2u << 3;
// The same two bits as kMigrStateMask (3 << 3 is 24, or 0x18), so an object with a non-zero
// migration state adds no bytes to the transaction.
constexpr uint16_t kNoMigrSizeFlags = 0x18;

// Reject codes.
constexpr int kRejOwner = 175;
constexpr int kRejNoClass = 184;
constexpr int kRejNotBound = 185;
constexpr int kRejNoArchGroup = 186;
constexpr int kRejMigrClass = 191;
constexpr int kRejMigrObject = 192;
constexpr int kRejMigrBound4 = 821;

// A result of 0 is treated as not bound by the checks below; tlMigrObj also refuses 4.
uint32_t bindBits(const Attrib* a) { return (a->stateFlags & ATTRIB_STATE_BIND_MASK) >> 24; }

S_bcopygroup* backupGroup(const Attrib* a) {
  return a != nullptr && a->boundClass != nullptr ? a->boundClass->bcg : nullptr;
}
S_acopygroup* archiveGroup(const Attrib* a) {
  return a != nullptr && a->boundClass != nullptr ? a->boundClass->acg : nullptr;
}

// The open transaction's pool and list exist after tlInit; an abort drops them.
int ensureOpen(txnProducerObject_t* prod) {
  // Reopening reuses the stored txnValue, so a transaction opened after an abort carries the same
  // value as the one dropped.
  txnPrivProducer_t* p = prod->priv;
  if (p->mpId != -1 && p->txnList != nullptr) return 0;
  return tlInit(prod, p->txnValue);
}

// Drops the open transaction, then reports code 71 with rc.
int failure(txnProducerObject_t* prod, const char* op, int rc) {
  // The abort comes first, so the pool and the items are already gone when the error is reported.
  // Callers get the answer of tlReportProducerError, not rc itself.
  tlAbort(prod);
  TRACE(TR_TXN, "%s: failed, rc %d\n", op, rc);
  return tlReportProducerError(prod->priv, rc);
}

// QueueTransaction reports its own failure; the open transaction still goes.
int queueOpen(txnProducerObject_t* prod, const char* op) {
  int rc = QueueTransaction(prod, 0);
  if (rc != 0) {
    tlAbort(prod);
    TRACE(TR_TXN, "%s: queuing failed, rc %d\n", op, rc);
  }
  return rc;
}

// The item at the list's end is dropped again: a queued transaction never
// carries an object the producer refused.
int reject(txnProducerObject_t* prod, TxnBlock* item, int code, keyRingObject* ring,
           const char* op) {
  // A return of 0 means the refusal was reported and the walk goes on, so a caller cannot tell it
  // from an accepted object by the return value alone. With answer 140 the result is 0; with 101
  // the whole open transaction is dropped and 101 is returned.
  txnPrivProducer_t* p = prod->priv;
  delete_keyRingObject(ring);
  item->itemRc = code;
  // Here the field carries the address of the request's funcSpec to the callback, not a byte
  // count.
  item->postCompressBytes = reinterpret_cast<uintptr_t>(p->funcSpec);
  int answer = p->statusCallback != nullptr
                   ? p->statusCallback(TXN_STATUS_REJECTED, item, p->callbackData)
                   : kStatusGoOn;
  // txnListCount has not been raised for this item yet, so it is the item's own index: with three
  // accepted items the refused one is at 3. Raising the count before a check that can refuse would
  // make this miss the item. The deletion waits until the callback has read the item.
  if (llNode_t* n = p->txnList->llGetItemAt(p->txnList, p->txnListCount))
    p->txnList->llDeleteItem(p->txnList, n);
  if (answer == kStatusGoOn) return 0;
  tlAbort(prod);
  TRACE(TR_TXN, "%s: callback returned %d for a rejected object\n", op, answer);
  return answer;
}

// Kinds whose approximate size counts towards the byte limit; the backup methods enter other kinds
// with size 0.
bool sizedBackupKind(int kind) {
  return kind == 1 || kind == 2 || kind == 4 || kind == 19 || kind == 30;
}

bool ownerCheckedKind(int kind) { return kind == 1 || kind == 4 || kind == 23 || kind == 30; }

// Whether the open transaction must be queued before an object of size
// bound for dest joins it.
bool mustClose(txnPrivProducer_t* p, uint64_t size, const char* dest) {
  // An empty transaction takes an object of any size, since queuing it would not make more room. A
  // group with its leader set is not split by these limits. Otherwise a 0 from either check means
  // no room, and a different destination also closes: with items for pool A open, an object for
  // pool B goes into the next transaction. A null destination on either side skips that
  // comparison.
  if (p->txnListCount == 0 || p->groupLeaderSet) return false;
  if (CheckTxnListSize(p, size) == 0 || CheckTxnListCount(p, 0) == 0) return true;
  return dest != nullptr && p->lastDest != nullptr && strcmp(dest, p->lastDest) != 0;
}

int solveParents(txnProducerObject_t* prod, fileSpec_t* spec, unsigned char op,
                 const char* description, const char* name) {
  // Resolving can send directories through spAddDir, which re-enters tlBackObj or tlArchFile and
  // may add to or queue the open transaction. Callers therefore run this before they test
  // mustClose and build their own item.
  txnPrivProducer_t* p = prod->priv;
  if (!p->sparse.sparseTree) return 0;
  int rc = tlSolveSparseTree(&p->sparse, &p->sparseOps, spec, op, description);
  return rc != 0 ? failure(prod, name, rc) : 0;
}

int makeItem(txnProducerObject_t* prod, int kind, fileSpec_t* spec, Attrib* attrib, void* srvAttrib,
             int itemValue, uint64_t objId, uint32_t newMcNum, const char* description,
             uint64_t size, TxnBlock** item, const char* name) {
  txnPrivProducer_t* p = prod->priv;
  // The current count is passed as the new item's position; the caller raises it only once the
  // item is accepted.
  int rc = InitializeTxnItem(p, p->txnListCount, kind, spec, attrib, srvAttrib, itemValue, objId,
                             newMcNum, description, size, item);
  return rc != 0 ? failure(prod, name, rc) : 0;
}

int encrypt(txnProducerObject_t* prod, fileSpec_t* spec, Attrib* attrib, TxnBlock* item,
            keyRingObject** ring, const char* opName) {
  // Without encryption support the ring stays null and the result is 0. A non-zero result makes
  // the caller refuse this one object rather than drop the transaction.
  if (!psEncryptionSupported()) return 0;
  txnPrivProducer_t* p = prod->priv;
  return FulfillKeyPasswordNeeds(&p->encEnv, p->sess, ring, spec, item, attrib, opName);
}

int accept(txnProducerObject_t* prod, uint64_t size, const char* dest, const Attrib* a, int kind,
           keyRingObject* ring) {
  // The counters and destination data change only here, after the checks, so an object refused
  // before this point leaves them as they were.
  txnPrivProducer_t* p = prod->priv;
  delete_keyRingObject(ring);
  ++p->txnListCount;
  p->txnBytes += size;
  UpdateTxnDestInfo(p, a, size, kind);
  return UpdateLastDest(p, size, dest);
}

// The producer's own slots of the sparse tree.
txnProducerObject_t* prodOf(void* ctx) { return static_cast<txnProducerObject_t*>(ctx); }

int spAddDir(void* ctx, fileSpec_t* dir, Attrib* attrib, unsigned char op, uint32_t itemKind,
             const char* description) {
  // The archive branch passes no server attributes. An operation other than archive is sent as a
  // backup.
  if (op == SP_OP_ARCHIVE)
    return tlArchFile(prodOf(ctx), static_cast<int>(itemKind), dir, attrib, nullptr,
                      const_cast<char*>(description));
  return tlBackObj(prodOf(ctx), static_cast<int>(itemKind), dir, attrib);
}
// A directory kept from the group's previous version joins the subgroup its
// walk belongs to now.
int spInsertObjId(void* ctx, uint64_t objId, fileSpec_t* dir) {
  // The directory's own group id wins when it is set. Otherwise the id goes to the group used by
  // the last tlInsertObjId: with groupObjId 0 and objIdGroup 7 it joins group 7.
  const uint64_t group = dir != nullptr && dir->groupObjId != 0 ? dir->groupObjId
                                                                : prodOf(ctx)->priv->objIdGroup;
  return tlInsertObjId(prodOf(ctx), objId, group);
}
void spStatus(void* ctx, int code, fileSpec_t* dir, Attrib* attrib) {
  txnPrivProducer_t* p = prodOf(ctx)->priv;
  if (p->statusCallback == nullptr) return;
  // The record lives on the stack and is valid only during the callback. The callback's answer is
  // not used, so it cannot stop the walk from here.
  TxnBlock rec{};
  rec.fileSpec = dir;
  if (attrib != nullptr) rec.attr = *attrib;
  p->statusCallback(code, &rec, p->callbackData);
}
int spOpenTxnEmpty(void* ctx) { return prodOf(ctx)->priv->txnListCount == 0 ? 1 : 0; }

// The producer's defaults for what the tree asks of the walk: the local
// directory read without following a link, bound as the walk binds
// directories, and the server asked under the producer's session lock.
constexpr uint8_t kSessNodeName = 5;  // sessGetString id of the node name
constexpr int kQryNotFound = 2;

int spGetAttrib(void*, fileSpec_t* dir, Attrib* out) { return fioGetAttrib(dir, out, 0); }

void spBind(void* ctx, fileSpec_t*, Attrib* attrib, int bindKind) {
  Sess_o* sess = prodOf(ctx)->priv->sess;
  // Without a session or a policy the attributes stay as they came, and the checks of the add
  // methods then decide on the object.
  policyObject_t* pol = sess != nullptr ? sessGetPolicy(sess) : nullptr;
  if (pol != nullptr) pbDirBind(pol, attrib, static_cast<cliFuncState_t>(bindKind));
}

int spFuncMap(void* ctx, int entry) {
  Sess_o* sess = prodOf(ctx)->priv->sess;
  // A missing session or a missing test function counts as not supported.
  if (sess == nullptr || sess->sessTestFuncMap == nullptr) return 0;
  return sess->sessTestFuncMap(sess, static_cast<unsigned>(entry)) ? 1 : 0;
}

int spQuery(void* ctx, fileSpec_t* dir, unsigned char op, const char* description,
            spQryResult_t* out) {
  txnPrivProducer_t* p = prodOf(ctx)->priv;
  Sess_o* sess = p->sess;
  if (sess == nullptr) return kQryNotFound;
  char owner[CU_QRY_OWNER_SIZE] = "";  // a backup query matches any owner
  if (op == SP_OP_ARCHIVE) baDetermineArchiveOwner(sess, owner);
  // The request's own backup type is used when there is a request; the operation only supplies the
  // default.
  const dsBackType_t backType =
      p->funcSpec != nullptr ? static_cast<dsBackType_t>(p->funcSpec->backType)
                             : (op == SP_OP_ARCHIVE ? BACKTYPE_ARCHIVE : BACKTYPE_SELECTIVE);
  // The query rewrites the names it is given from the answers; the tree's
  // copy must keep naming the directory.
  fileSpec_t* query = fmFileSpecDup(dir);
  if (query == nullptr) return RC_NO_MEMORY;
  Attrib attr{};
  ServerAttrib srv{};
  const uint8_t kind = op == SP_OP_ARCHIVE ? HL_QRY_ARCHIVE : HL_QRY_BACKUP;
  // A backup query asks for the active version only, while an archive query sets no state.
  const uint8_t state = op == SP_OP_ARCHIVE ? 0 : HL_STATE_ACTIVE;
  const uint8_t ordering = op == SP_OP_ARCHIVE ? 2 : 1;
  // When the lock is not obtained, only the duplicate has to be released; from here on, leaving
  // the function also needs FREELOCK.
  int rc = tlProducerSessLock(p->txnQ, sess);
  if (rc != 0) {
    fmDeleteFileSpec(query);
    return rc;
  }
  const char* node = sess->sessGetString(sess, kSessNodeName);
  // A differential keeps what its base group holds unchanged.
  groupTable_t* prior = p->funcSpec != nullptr ? p->funcSpec->priorTable : nullptr;
  for (;;) {
    // Cleared for each attempt, because insDate is tested after the loop and must not hold what a
    // failed attempt left behind.
    memset(&srv, 0, sizeof srv);
    rc = hlQryOneObj(sess, kind, query, state, node, owner, ordering, &attr, &srv, description,
                     prior, backType);
    // Only objId and insDate are used from the answer, so the group entries are freed on every
    // pass, including one that is about to be repeated.
    if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, __FILE__, __LINE__);
    srv.groupEntries = nullptr;
    // Zero and positive codes are final answers; negative ones lead to a reopen. There is no retry
    // count: the loop ends with a non-negative answer or with a reopen that fails, whose code is
    // then returned.
    if (rc >= 0) break;
    // The session was lost: open it again and ask once more.
    const int reopen = ReopenSess(sess, tlHandleReopenCallBackProd, p);
    if (reopen != 0) {
      rc = reopen;
      break;
    }
    // The name is fetched again because the pointer obtained before the reopen may no longer be
    // the session's current string.
    node = sess->sessGetString(sess, kSessNodeName);
  }
  // The lock is held across the query and its reopens, and both ways out of the loop pass through
  // here.
  sessLock(sess, FREELOCK);
  fmDeleteFileSpec(query);
  // The object id is given to the tree only when the base group already holds the directory; for
  // other answers out->objId is left alone.
  if (rc == RC_HL_IN_GROUP) out->objId = srv.objId;
  // A query that ends without an answer has found nothing stored.
  const nfDate zero{};
  // Code 0 alone does not prove a hit: with insDate still all zero the result becomes 2, with a
  // date set it stays 0.
  if (rc == 0 && dateCmp(&srv.insDate, &zero) == 0) return kQryNotFound;
  return rc;
}

// Compares two list nodes' items by full name.
int sortCompare(const void* a, const void* b, const void*) {
  auto* x = static_cast<TxnBlock*>(static_cast<const llNode_t*>(a)->data);
  auto* y = static_cast<TxnBlock*>(static_cast<const llNode_t*>(b)->data);
  const char* nx = fmGetFullName(x->fileSpec);
  const char* ny = fmGetFullName(y->fileSpec);
  // The first item's file specification decides for both whether case counts, which assumes that
  // the list's items agree on it.
  return x->fileSpec->bIsFSCaseSensitive ? strcmp(nx, ny) : strcasecmp(nx, ny);
}

void reportRemoved(txnPrivProducer_t* p, TxnBlock* item) {
  if (p->statusCallback != nullptr)
    p->statusCallback(TXN_STATUS_ITEM_REMOVED, item, p->callbackData);
}

int singleObject(txnProducerObject_t* prod, int kind, const char* name) {
  // The item is queued at once instead of waiting for a limit. It carries zeroed attributes and
  // passes none of the binding or owner checks, and its nominal size goes into the item but not
  // into txnBytes.
  txnPrivProducer_t* p = prod->priv;
  int rc = ensureOpen(prod);
  if (rc != 0) return failure(prod, name, rc);
  fileSpec_t* spec = p->funcSpec != nullptr ? p->funcSpec->fileSpec : nullptr;
  Attrib zero{};
  TxnBlock* item = nullptr;
  rc = makeItem(prod, kind, spec, &zero, nullptr, 0, 0, 0, nullptr, kSingleObjectSize, &item, name);
  if (rc != 0) return rc;
  ++p->txnListCount;
  rc = QueueTransaction(prod, 0);
  if (rc != 0) {
    TRACE(TR_TXN, "%s: queuing returned %d\n", name, rc);
    tlAbort(prod);
  }
  return rc;
}

}  // namespace

// The table keeps prod as its context and the callbacks cast it back, so it must not be used after
// the producer is gone.
spTreeOps_t tlProducerSparseOps(txnProducerObject_t* prod) {
  spTreeOps_t ops{};
  ops.getAttrib = spGetAttrib;
  ops.bind = spBind;
  ops.serverSupports = spFuncMap;
  ops.query = spQuery;
  ops.addDir = spAddDir;
  ops.insertObjId = spInsertObjId;
  ops.status = spStatus;
  ops.openTxnEmpty = spOpenTxnEmpty;
  ops.ctx = prod;
  return ops;
}

int tlBackObj(txnProducerObject_t* prod, int kind, fileSpec_t* spec, Attrib* attrib) {
  static const char name[] = "tlBackObj";
  txnPrivProducer_t* p = prod->priv;
  int rc = ensureOpen(prod);
  if (rc != 0) return failure(prod, name, rc);
  // Directories in a group take the leader's management class and copy group, so they go where the
  // leader goes. This overwrites the caller's attrib before the destination is read from it below.
  // System object groups keep their own binding.
  if (p->groupLeaderSet && !p->sysObjGroup && kind == static_cast<int>(TXN_ITEM_DIR) &&
      p->leaderAttrib != nullptr) {
    attrib->boundClass = p->leaderAttrib->boundClass;
    attrib->mcNum = p->leaderAttrib->mcNum;
    attrib->cgNum = p->leaderAttrib->cgNum;
  }
  TRACE(TR_TXN, "%s: kind %d, %s\n", name, kind, fmGetFullName(spec));
  // An expiring object needs no parent directories on the server, so the tree is not asked for it.
  if (kind != static_cast<int>(TXN_ITEM_EXPIRE)) {
    rc = solveParents(prod, spec, SP_OP_BACKUP, nullptr, name);
    if (rc != 0) return rc;
  }
  // A directory the walk sends itself is known from here on, as an archived
  // one is through its own resolution: the objects below it must not send
  // it a second time.
  if (p->sparse.sparseTree && kind == static_cast<int>(TXN_ITEM_DIR) &&
      (rc = tlAddToSparseTree(&p->sparse, spec, attrib)) != 0)
    return failure(prod, name, rc);
  const uint64_t size = sizedBackupKind(kind) ? fioApproxSize(attrib) : 0;
  S_bcopygroup* bcg = backupGroup(attrib);
  const char* dest = bcg != nullptr ? bcg->destination : nullptr;
  // Tested only now because resolving the parents may have added items or queued the transaction,
  // which changes the counters this depends on.
  if (mustClose(p, size, dest) && (rc = queueOpen(prod, name)) != 0) return rc;

  TxnBlock* item = nullptr;
  rc = makeItem(prod, kind, spec, attrib, nullptr, 0, 0, 0, nullptr, size, &item, name);
  if (rc != 0) return rc;
  keyRingObject* ring = nullptr;
  rc = encrypt(prod, spec, attrib, item, &ring, "Backup");
  if (rc != 0) return reject(prod, item, rc, ring, name);

  // The first failing check gives the code. A file that fails AuthToBackup gets 175 even if it is
  // also unbound; a directory skips the owner check, so an unbound one gets 185, and a bound one
  // without a backup copy group gets 184.
  if (p->txnType == kTxnOwnerChecked) {
    if (ownerCheckedKind(kind) || kind == static_cast<int>(TXN_ITEM_DIR)) {
      if (ownerCheckedKind(kind) && !AuthToBackup(&p->encEnv, p->sess, item))
        return reject(prod, item, kRejOwner, ring, name);
      if (bindBits(attrib) == 0) return reject(prod, item, kRejNotBound, ring, name);
      if (bcg == nullptr) return reject(prod, item, kRejNoClass, ring, name);
    }
  } else if (p->txnType == kTxnBackup && kind != static_cast<int>(TXN_ITEM_EXPIRE)) {
    // Transactions of type 1 need only a backup copy group; neither the owner nor the binding bits
    // are tested.
    if (bcg == nullptr) return reject(prod, item, kRejNoClass, ring, name);
    if (spec->doRename) ++p->renameCount;
  }
  // An expiring object counts towards the limits but leaves the destination data alone, so it does
  // not affect where the next object is compared to go.
  if (kind == static_cast<int>(TXN_ITEM_EXPIRE)) {
    delete_keyRingObject(ring);
    ++p->txnListCount;
    p->txnBytes += size;
    return 0;
  }
  return accept(prod, size, dest, attrib, kind, ring);
}

int tlBackUpdAttr(txnProducerObject_t* prod, int kind, fileSpec_t* spec, Attrib* attrib,
                  int itemValue) {
  static const char name[] = "tlBackUpdAttr";
  txnPrivProducer_t* p = prod->priv;
  int rc = ensureOpen(prod);
  if (rc != 0) return failure(prod, name, rc);
  TRACE(TR_TXN, "%s: kind %d, %s\n", name, kind, fmGetFullName(spec));
  if (kind != static_cast<int>(TXN_ITEM_EXPIRE)) {
    rc = solveParents(prod, spec, SP_OP_BACKUP, nullptr, name);
    if (rc != 0) return rc;
  }
  const bool sized = sizedBackupKind(kind);
  const uint64_t size = sized ? fioApproxSize(attrib) : 0;
  S_bcopygroup* bcg = backupGroup(attrib);
  const char* dest = bcg != nullptr ? bcg->destination : nullptr;
  // A kind without data passes no destination here, so it can join a transaction bound for another
  // pool; only objects with a size force a change.
  if (mustClose(p, size, sized ? dest : nullptr) && (rc = queueOpen(prod, name)) != 0) return rc;

  TxnBlock* item = nullptr;
  rc = makeItem(prod, kind, spec, attrib, nullptr, itemValue, 0, 0, nullptr, size, &item, name);
  if (rc != 0) return rc;
  // Unlike tlBackObj, directories are not checked here, and no key ring is made, hence the null
  // ring below.
  if (p->txnType == kTxnOwnerChecked && ownerCheckedKind(kind)) {
    if (!AuthToBackup(&p->encEnv, p->sess, item))
      return reject(prod, item, kRejOwner, nullptr, name);
    if (bindBits(attrib) == 0) return reject(prod, item, kRejNotBound, nullptr, name);
    if (bcg == nullptr) return reject(prod, item, kRejNoClass, nullptr, name);
  } else if (spec->doRename) {
    ++p->renameCount;
  }
  return accept(prod, size, dest, attrib, kind, nullptr);
}

int tlArchFile(txnProducerObject_t* prod, int kind, fileSpec_t* spec, Attrib* attrib,
               ServerAttrib* srvAttrib, char* description) {
  static const char name[] = "tlArchFile";
  txnPrivProducer_t* p = prod->priv;
  int rc = ensureOpen(prod);
  if (rc != 0) return failure(prod, name, rc);
  TRACE(TR_TXN, "%s: kind %d, %s\n", name, kind, fmGetFullName(spec));
  if (p->sparse.sparseTree) {
    // For a directory the tree gets a changed copy, so the caller's specification still names the
    // directory itself afterwards.
    fileSpec_t* work = spec;
    fileSpec_t* copy = nullptr;
    if (kind == kItemArchDir) {
      // The directory's own path counts as a parent to resolve.
      copy = fmFileSpecDup(spec);
      if (copy == nullptr) return failure(prod, name, RC_NO_MEMORY);
      // The joined path becomes the path part and the file name becomes empty: hl "/home/u" and ll
      // "/docs" give "/home/u/docs", so docs is resolved as the last parent level.
      std::string full = std::string(spec->hl ? spec->hl : "") + (spec->ll ? spec->ll : "");
      if (fmSetPathName(copy, full.c_str()) != 0 || fmSetFileName(copy, "") != 0) {
        fmDeleteFileSpec(copy);
        return failure(prod, name, RC_NO_MEMORY);
      }
      p->sparse.reportDirs = 0;
      work = copy;
    }
    p->sparse.txnFilesOnly = p->txnFilesOnly;
    rc = tlSolveSparseTree(&p->sparse, &p->sparseOps, work, SP_OP_ARCHIVE, description);
    // Freed before rc is tested, so the failure path does not leak the copy.
    if (copy != nullptr) fmDeleteFileSpec(copy);
    if (rc != 0) return failure(prod, name, rc);
    // The resolution has sent the directory as its own last level; only a
    // file space's root goes out as an item besides.
    if (kind == kItemArchDir && spec->nameSpace != kArchDirNameSpace) return 0;
  }
  const uint64_t size = fioApproxSize(attrib);
  S_acopygroup* acg = archiveGroup(attrib);
  const char* dest = acg != nullptr ? acg->destination : nullptr;
  // Saved before the queuing, which may reset it for the next transaction, and put back so that
  // the object's transaction keeps the caller's setting.
  const uint8_t filesOnly = p->txnFilesOnly;
  if (mustClose(p, size, dest) && (rc = queueOpen(prod, name)) != 0) return rc;
  p->txnFilesOnly = filesOnly;
  p->txnBytes += size;  // a refused object still counts towards the byte limit

  TxnBlock* item = nullptr;
  rc = makeItem(prod, kind, spec, attrib, srvAttrib, 0, 0, 0, description, size, &item, name);
  if (rc != 0) return rc;
  keyRingObject* ring = nullptr;
  rc = encrypt(prod, spec, attrib, item, &ring, "Archive");
  if (rc != 0) return reject(prod, item, rc, ring, name);
  // No archive copy group number: a bound object gets 186, an unbound one 185. The next test
  // catches an object that has a number but no binding.
  if (attrib->cgNum == 0)
    return reject(prod, item, bindBits(attrib) != 0 ? kRejNoArchGroup : kRejNotBound, ring, name);
  if (bindBits(attrib) == 0) return reject(prod, item, kRejNotBound, ring, name);
  delete_keyRingObject(ring);
  // accept is not used here because the bytes were already added above and would be counted twice.
  ++p->txnListCount;
  UpdateTxnDestInfo(p, attrib, size, kind);
  return UpdateLastDest(p, size, dest);
}

namespace {
int simpleItem(txnProducerObject_t* prod, int kind, fileSpec_t* spec, Attrib* attrib,
               uint64_t objId, uint32_t newMcNum, bool byteLimitClose, const char* name) {
  // For requests that move no data: the item has size 0 and no destination is compared, so only
  // the limits close the transaction. A group with its leader set is again not split.
  txnPrivProducer_t* p = prod->priv;
  int rc = ensureOpen(prod);
  if (rc != 0) return failure(prod, name, rc);
  TRACE(TR_TXN, "%s: %s\n", name, fmGetFullName(spec));
  // The direct byte test, used by tlMigrDel, closes only above the limit; a transaction exactly at
  // byteLimit stays open as far as this test goes.
  bool close = p->txnListCount > 0 && !p->groupLeaderSet &&
               ((byteLimitClose && p->txnBytes > p->byteLimit) || CheckTxnListSize(p, 0) == 0 ||
                CheckTxnListCount(p, 0) == 0);
  if (close && (rc = queueOpen(prod, name)) != 0) return rc;
  TxnBlock* item = nullptr;
  rc = makeItem(prod, kind, spec, attrib, nullptr, 0, objId, newMcNum, nullptr, 0, &item, name);
  if (rc != 0) return rc;
  if (kind == static_cast<int>(TXN_ITEM_REBIND) && spec->doRename) ++p->renameCount;
  ++p->txnListCount;
  return 0;
}
}  // namespace

int tlArchDel(txnProducerObject_t* prod, fileSpec_t* spec, Attrib* attrib, uint64_t objId) {
  return simpleItem(prod, TXN_ITEM_DELETE, spec, attrib, objId, 0, false, "tlArchDel");
}

int tlBackRebind(txnProducerObject_t* prod, fileSpec_t* spec, Attrib* attrib, unsigned newMcNum) {
  return simpleItem(prod, TXN_ITEM_REBIND, spec, attrib, 0, newMcNum, false, "tlBackRebind");
}

int tlMigrDel(txnProducerObject_t* prod, fileSpec_t* spec, Attrib* attrib) {
  return simpleItem(prod, kItemMigrDel, spec, attrib, 0, 0, true, "tlMigrDel");
}

int tlMigrObj(txnProducerObject_t* prod, int kind, fileSpec_t* spec, Attrib* attrib, int itemValue,
              int* itemRc) {
  static const char name[] = "tlMigrObj";
  txnPrivProducer_t* p = prod->priv;
  int rc = ensureOpen(prod);
  if (rc != 0) return failure(prod, name, rc);
  TRACE(TR_TXN, "%s: kind %d, %s\n", name, kind, fmGetFullName(spec));
  // An object of kind TXN_ITEM_MIGRATE travels in its own transaction: whatever is open is queued
  // before it, and it is queued itself at the end. Other kinds gather until groupLimit items are
  // open, so with a limit of 10 the eleventh object first queues the ten.
  const bool alone = kind == TXN_ITEM_MIGRATE;
  const uint64_t size =
      alone && (attrib->flags & kNoMigrSizeFlags) == 0 ? fioApproxSize(attrib) : 0;
  bool close = alone ? p->txnListCount > 0 : p->txnListCount >= p->groupLimit;
  if (close && (rc = queueOpen(prod, name)) != 0) return rc;
  p->txnBytes += size;
  TxnBlock* item = nullptr;
  rc = makeItem(prod, kind, spec, attrib, nullptr, itemValue, 0, 0, nullptr, size, &item, name);
  if (rc != 0) return rc;
  S_mclass* mc = attrib->boundClass;
  if (alone) {
    int code = 0;
    // The first match wins, so an object whose class has spaceMgTech 3 gets 191 even if it is also
    // unbound. An object without a class passes this test and is judged by the later ones.
    if (mc != nullptr && mc->spaceMgTech == 3)
      code = kRejMigrClass;
    else if ((attrib->flags & kMigrStateMask) == kMigrStateNotAllowed)
      code = kRejMigrObject;
    else if (bindBits(attrib) == 0)
      code = kRejNotBound;
    else if (bindBits(attrib) == 4)
      code = kRejMigrBound4;
    if (code != 0) {
      rc = reject(prod, item, code, nullptr, name);
      if (rc != 0) {
        TRACE(TR_TXN, "tlMigrObj: Callback returned %d\n", rc);
        return rc;
      }
      // A refusal the callback accepts still returns 0; itemRc is how the caller learns that the
      // object was not taken.
      if (itemRc != nullptr) *itemRc = code;
      return 0;
    }
  }
  ++p->txnListCount;
  rc = UpdateLastDest(p, size, mc != nullptr ? mc->migDestination : nullptr);
  if (rc != 0) return rc;
  // Read before queueOpen, since the list then passes to the queue. The caller sees the item's
  // code as it stands after building, not the server's later result.
  if (itemRc != nullptr) *itemRc = item->itemRc;
  if (!alone) return 0;
  if (p->migrFsName == nullptr && spec->fs != nullptr) {
    p->migrFsName = mpStrDup(p->mpId, spec->fs);
    if (p->migrFsName == nullptr) return failure(prod, name, RC_NO_MEMORY);
  }
  return queueOpen(prod, name);
}

int tlBackImage(txnProducerObject_t* prod, int kind) {
  funcSpecInfo_t* f = prod->priv->funcSpec;
  // For this kind the file space name also becomes the file name, for example "/data" for the file
  // space "/data". The request's own specification is changed, not a copy.
  if (kind == kItemImageFsName && f != nullptr && f->fileSpec != nullptr &&
      fmSetFileName(f->fileSpec, f->fileSpec->fs ? f->fileSpec->fs : "") != 0)
    return failure(prod, "tlBackImage", RC_NO_MEMORY);
  return singleObject(prod, kind, "tlBackImage");
}
int tlMonitorProcess(txnProducerObject_t* prod) {
  return singleObject(prod, kItemMonitor, "tlMonitorProcess");
}
int tlBackMvx(txnProducerObject_t* prod, int kind) { return singleObject(prod, kind, "tlBackMvx"); }
int tlBackQd9(txnProducerObject_t* prod, int kind) { return singleObject(prod, kind, "tlBackQd9"); }

int tlFlush(txnProducerObject_t* prod) {
  // After an abort there is no pool or list, so a new transaction is opened before queuing; an
  // empty one is handed over as well.
  int rc = ensureOpen(prod);
  if (rc != 0) return failure(prod, "tlFlush", rc);
  return queueOpen(prod, "tlFlush");
}

int tlEnd(txnProducerObject_t* prod) {
  txnPrivProducer_t* p = prod->priv;
  // Covers the -1 that marks a missing pool, so ending again after an abort returns 0 and queues
  // nothing.
  if (p->mpId < 1) {
    TRACE(TR_TXN, "tlEnd, mempool already deleted.\n");
    return 0;
  }
  SpTrDestroy(&p->sparse);
  int rc = queueOpen(prod, "tlEnd");
  // queueOpen has already aborted and cleared the counters on this path.
  if (rc != 0) return rc;
  p->txnListCount = 0;
  p->renameCount = 0;
  p->txnBytes = 0;
  p->migrCallback = nullptr;
  return 0;
}

void tlAbort(txnProducerObject_t* prod) {
  txnPrivProducer_t* p = prod->priv;
  SpTrDestroy(&p->sparse);
  // Items of a migration are reported as rejected while the list and pool still exist; after
  // tlDestroyMP they could not be read.
  if (p->txnType == kTxnMigration && p->statusCallback != nullptr && p->migrCallback != nullptr &&
      p->txnList != nullptr) {
    // The count bound leaves out an item that was appended but not yet accepted.
    unsigned n = 0;
    for (llNode_t* node = p->txnList->llGetNextItem(p->txnList, nullptr);
         node != nullptr && n < p->txnListCount;
         node = p->txnList->llGetNextItem(p->txnList, node), ++n)
      p->migrCallback(TXN_STATUS_REJECTED, static_cast<TxnBlock*>(node->data), p->callbackData);
  }
  // A transaction built and not queued is settled as never sent; it owns the pool.
  if (txnSpec_t* unsent = p->curTxnSpec) {
    p->curTxnSpec = nullptr;
    // When the unsent transaction uses the producer's pool, the producer gives up its references
    // first, so that tlDestroyMP below does not release the same pool a second time.
    if (unsent->mpId == p->mpId) {
      p->mpId = -1;
      p->txnList = nullptr;
    }
    txnGetPipelineCalls()->tlPostProcessTxnSpec(nullptr, unsent, RC_TXN_NOT_SENT, nullptr);
  }
  tlDestroyMP(prod);
  p->txnListCount = 0;
  p->renameCount = 0;
  p->txnBytes = 0;
  // The object id list lives in the pool just released, so its pointer must go too. A null
  // lastDest leaves the next transaction's first object with no destination to differ from.
  p->lastDest = nullptr;
  p->objIdList = nullptr;
  p->migrCallback = nullptr;
}

int tlMakeListUnique(txnProducerObject_t* prod) {
  txnPrivProducer_t* p = prod->priv;
  TRACE(TR_TXN, "tlMakeListUnique: %u items\n", p->txnListCount);
  if (p->txnList == nullptr || p->txnListCount < 2) return 0;
  LinkedList_t* l = p->txnList;
  // Sorting puts equal names side by side, so one pass over neighbours finds them. The original
  // order of the list is lost.
  l->llSortList(l, sortCompare, nullptr);
  TRACE(TR_TXN, "tlMakeListUnique: sorted\n");
  llNode_t* prev = l->llGetNextItem(l, nullptr);
  while (prev != nullptr) {
    llNode_t* next = l->llGetNextItem(l, prev);
    if (next == nullptr) break;
    auto* a = static_cast<TxnBlock*>(prev->data);
    auto* b = static_cast<TxnBlock*>(next->data);
    // The earlier of two equal items is reported and removed, and the later one stays: three
    // copies of a name lose two entries, taking the count from 3 to 1. The successor was fetched
    // before the deletion, so the walk does not touch the removed node.
    if (strcmp(fmGetFullName(a->fileSpec), fmGetFullName(b->fileSpec)) == 0) {
      TRACE(TR_TXN, "tlMakeListUnique: duplicate %s\n", fmGetFullName(a->fileSpec));
      reportRemoved(p, a);
      l->llDeleteItem(l, prev);
      --p->txnListCount;
    }
    prev = next;
  }
  TRACE(TR_TXN, "tlMakeListUnique: %u items left\n", p->txnListCount);
  return 0;
}

int tlRemoveDirEntries(txnProducerObject_t* prod) {
  txnPrivProducer_t* p = prod->priv;
  if (p->txnList == nullptr) return 0;
  LinkedList_t* l = p->txnList;
  for (llNode_t* node = l->llGetNextItem(l, nullptr); node != nullptr;) {
    // Fetched before a possible deletion, because the current node cannot be followed once it is
    // removed.
    llNode_t* next = l->llGetNextItem(l, node);
    auto* item = static_cast<TxnBlock*>(node->data);
    // Only the kind bits of the type are compared, so other bits set in it do not hide a
    // directory.
    if ((item->attr.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) {
      reportRemoved(p, item);
      l->llDeleteItem(l, node);
      --p->txnListCount;
    }
    node = next;
  }
  return 0;
}

int tlInsertObjId(txnProducerObject_t* prod, uint64_t objId, uint64_t groupId) {
  txnPrivProducer_t* p = prod->priv;
  // Whatever code the opening gives, the caller sees RC_NO_MEMORY. The failures in this method
  // leave the open transaction in place instead of aborting it.
  if (ensureOpen(prod) != 0) return RC_NO_MEMORY;
  if (p->objIdList == nullptr) {
    // The list and the ids come from the transaction's pool and live only as long as it does,
    // which is why tlAbort clears the pointer.
    p->objIdList = new_LinkedList(nullptr, p->mpId);
    if (p->objIdList == nullptr) return RC_NO_MEMORY;
  }
  auto* id = static_cast<uint64_t*>(mpAlloc(p->mpId, sizeof(uint64_t)));
  if (id == nullptr) return RC_NO_MEMORY;
  *id = objId;
  if (p->objIdList->llInsertAtBottom(p->objIdList, id) == nullptr) return RC_NO_MEMORY;
  // One group id is kept for the whole list, and the last successful insertion sets it: inserting
  // for group 5 and then for group 7 leaves 7.
  p->objIdGroup = groupId;
  return 0;
}
