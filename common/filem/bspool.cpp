/*
 * Keeps several file-space tables in one pool, each identified by its token and table type, with
 * one of them current. The corrSTable_t operations installed here act on that current table
 * through the pool. A load takes the pool mutex, makes the table for the wanted token current,
 * then fills it either by a file-space query, preceded by a table-of-contents load when the token
 * is 0, or by the object-set load, depending on the table type. A table is marked loaded only
 * after its load succeeds; from then on a new load updates its entries in place, and
 * removeCurrentCSTable refuses to remove it.
 */
#include "common/filem/bspool.h"

#include <memory>
#include <new>

#include "common/filem/bsload.h"
#include "common/filem/corrstable.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = "bspool.cpp";

namespace {

// Replaces an owned text by a copy of text (null stays null).
int replaceText(char** field, const char* text) {
  // The copy is made before the old text is freed, so a failed copy leaves the field unchanged and
  // text may even be the field's own value. Pointers to the old text are invalid after success.
  char* copy = nullptr;
  if (text != nullptr && (copy = StrDup(text)) == nullptr) return RC_NO_MEMORY;
  if (*field != nullptr) dsFree(*field);
  *field = copy;
  return RC_OK;
}

// Holds the pool mutex for a scope; releases only what it took.
class PoolGuard {
 public:
  // A scope that creates this must test rc() before it touches pool state, since the lock may have
  // failed.
  explicit PoolGuard(PrivDataPool* p) : p_(p), rc_(p->lock()) {}
  ~PoolGuard() {
    if (rc_ == 0) p_->unlock();
  }
  int rc() const { return rc_; }

 private:
  PrivDataPool* p_;
  int rc_;
};

}  // namespace

// Returns a pool whose current table already exists but is not loaded, or null. On any failure the
// partly built pool is deleted, which frees whatever was made so far.
PrivDataPool* PrivDataPool::createInstance(const char* node, const char* backupSetNames,
                                           uint32_t token, uint8_t backupSetDataType,
                                           const char* volumeName, uint8_t location,
                                           uint8_t tableType) {
  auto* p = new (std::nothrow) PrivDataPool;
  if (p == nullptr) return nullptr;
  p->setTableType(tableType);
  p->dataType_ = backupSetDataType;
  p->location_ = location;
  p->tables_ = new_LinkedList(nullptr, 0);
  p->mutex_ = pkCreateMutex();
  // The order of these tests matters: getCSTableForToken locks the mutex and walks the list, so
  // both must be known to exist before it is called.
  if (p->tables_ == nullptr || p->mutex_ == nullptr ||
      p->setBackupSetVolumeName(volumeName) != RC_OK ||
      p->setBackupSetNames(backupSetNames) != RC_OK || p->setFromNode(node) != RC_OK ||
      p->getCSTableForToken(token, tableType) == nullptr) {
    delete p;
    return nullptr;
  }
  return p;
}

// Each removal takes the head node off the list, so the loop ends when the list is empty. The
// tables have to go first, because they are reached only through the list.
PrivDataPool::~PrivDataPool() {
  if (tables_ != nullptr) {
    while (tables_->head != nullptr) RemoveCSTable(tables_->head);
    delete_LinkedList(tables_);
  }
  current_ = nullptr;
  replaceText(&volumeName_, nullptr);
  replaceText(&backupSetNames_, nullptr);
  replaceText(&node_, nullptr);
  pkDestroyMutex(mutex_);
}

// Makes the table for this token and type current, creating it when the pool has none. Other
// tables stay in the pool: after asking for token 0, then 77, then 0 again with one type, the pool
// holds two tables and the first is current again.
corePrivCorr_t* PrivDataPool::getCSTableForToken(uint32_t token, uint8_t tableType) {
  PoolGuard g(this);
  if (g.rc() != 0) {
    TRACE(TR_FS, "getCSTableForToken: failed to acquire mutex, rc=%d.", g.rc());
    return nullptr;
  }
  if (current_ != nullptr && current_->tocToken == token && current_->tableType == tableType)
    return current_;
  corePrivCorr_t* t = FindPrivData(token, tableType);
  if (t == nullptr) {
    t = CreatePrivData(token, tableType);
    // A table that could not be linked is destroyed at once, since nothing else would refer to it.
    if (t != nullptr && tables_->llInsertAtBottom(tables_, t) == nullptr) {
      destroyTable(t);
      t = nullptr;
    }
  }
  // This is also set on failure: current_ becomes null even if another table was current before,
  // and later pool operations then find no current table.
  current_ = t;
  if (t == nullptr) TRACE(TR_FS, "getCSTableForToken: error: can not provide requested table.\n");
  return t;
}

corePrivCorr_t* PrivDataPool::FindPrivData(uint32_t token, uint8_t tableType) {
  for (llNode_t* n = tables_->llGetNextItem(tables_, nullptr); n != nullptr;
       n = tables_->llGetNextItem(tables_, n)) {
    auto* t = static_cast<corePrivCorr_t*>(tables_->llGetData(tables_, n));
    if (t->tocToken == token && t->tableType == tableType) return t;
  }
  return nullptr;
}

// Gives each table a memory pool of its own, so its entries and their list can be released
// together without touching other tables. The caller links the result into tables_.
corePrivCorr_t* PrivDataPool::CreatePrivData(uint32_t token, uint8_t tableType) {
  auto* t = static_cast<corePrivCorr_t*>(dsCalloc(1, sizeof(corePrivCorr_t)));
  if (t == nullptr) return nullptr;
  t->entryPool = rvqpCreate(1, __FILE__, __LINE__);
  // A failed pool also gives a null list, so the one test below covers both failures.
  t->entries = t->entryPool != -1 ? new_LinkedList(nullptr, t->entryPool) : nullptr;
  if (t->entries == nullptr) {
    if (t->entryPool != -1) rvqpDestroy(t->entryPool, __FILE__, __LINE__);
    dsFree(t);
    return nullptr;
  }
  t->tocToken = token;
  t->tableType = tableType;
  return t;
}

// The entries and their list live in the table's pool.
void PrivDataPool::destroyTable(corePrivCorr_t* t) {
  if (t == current_) current_ = nullptr;  // never left pointing at freed memory
  // The list lives in the pool, so it is cleared before the pool is destroyed, and the table block
  // that holds both handles is freed last.
  t->entries->llDeleteAllItems(t->entries);
  rvqpDestroy(t->entryPool, __FILE__, __LINE__);
  dsFree(t);
}

// Finds the node by token and type, not by address. The pair is unique in the list because
// getCSTableForToken searches before it creates. Returns 1 when a table was removed, else 0.
int PrivDataPool::RemoveCSTable(corePrivCorr_t* table) {
  if (tables_ == nullptr || tables_->head == nullptr || table == nullptr) return 0;
  for (llNode_t* n = tables_->llGetNextItem(tables_, nullptr); n != nullptr;
       n = tables_->llGetNextItem(tables_, n)) {
    auto* t = static_cast<corePrivCorr_t*>(tables_->llGetData(tables_, n));
    if (t->tocToken == table->tocToken && t->tableType == table->tableType) return RemoveCSTable(n);
  }
  return 0;
}

int PrivDataPool::RemoveCSTable(llNode_t* node) {
  if (tables_ == nullptr || tables_->head == nullptr || node == nullptr) return 0;
  // The table pointer is fetched before the node is deleted, because the node is the way to it.
  auto* t = static_cast<corePrivCorr_t*>(tables_->llGetData(tables_, node));
  tables_->llDeleteItem(tables_, node);
  if (t != nullptr) destroyTable(t);
  return 1;
}

// Drops a current table that is not loaded and chooses a successor: the first table left in the
// pool, or a new one with token 0 and type 0 when none is left. RC_NO_MEMORY means that no
// successor could be made or the mutex was not obtained.
int PrivDataPool::removeCurrentCSTable() {
  PoolGuard g(this);
  if (g.rc() != 0) return RC_NO_MEMORY;
  if (current_ == nullptr) return RC_NO_CURRENT_TABLE;
  // A loaded table stays, so a failed refresh keeps the entries it already had.
  if (current_->loaded) return RC_TABLE_POOL_REFUSED;
  RemoveCSTable(current_);
  current_ = nullptr;
  if (tables_->head != nullptr)
    current_ = static_cast<corePrivCorr_t*>(tables_->llGetData(tables_, tables_->head));
  else
    getCSTableForToken(0, 0);
  // getCSTableForToken sets current_ itself, so this one test covers both branches.
  return current_ != nullptr ? RC_OK : RC_NO_MEMORY;
}

int PrivDataPool::setBackupSetVolumeName(const char* name) {
  return replaceText(&volumeName_, name);
}
int PrivDataPool::setBackupSetNames(const char* names) {
  return replaceText(&backupSetNames_, names);
}
int PrivDataPool::setFromNode(const char* node) { return replaceText(&node_, node); }

// ---- The pool-form table ----

namespace {

_CorrSInfo* entryWithId(corePrivCorr_t* cur, uint32_t id) {
  for (_CorrSInfo* e = ctNextInList(cur->entries, nullptr); e != nullptr;
       e = ctNextInList(cur->entries, e))
    if (e->fsID == id) return e;
  return nullptr;
}

// A loaded table is refreshed: entries it has are updated, others appended.
int addOrUpdate(corrSTable_t* t, const fileSpaceInfo_t* info) {
  corePrivCorr_t* cur = t->pool->getCurrentCSTable();
  if (cur == nullptr) return RC_NO_CURRENT_TABLE;
  // Only a loaded table is searched here. If id 5 arrives twice during a first load, the second
  // goes to PoolAddCorrItem, which refuses it and so fails the load; in a loaded table the same id
  // updates its entry.
  _CorrSInfo* same = cur->loaded ? entryWithId(cur, info->fsID) : nullptr;
  return same != nullptr ? PoolUpdateCorrItem(t, same, info) : PoolAddCorrItem(t, info);
}

int addFromQuery(void* ctx, const fileSpaceInfo_t* info) {
  return addOrUpdate(static_cast<corrSTable_t*>(ctx), info);
}

// A failed load removes the current table unless it is loaded.
void dropCurrent(void* ctx) { static_cast<corrSTable_t*>(ctx)->pool->removeCurrentCSTable(); }

// Loads the current table with a file-space query. With token 0 it first tries to get a token from
// the backup set's table of contents; if one comes back, the table for that token becomes current
// and is the one filled.
int CtPoolGetTableNormal(Sess_o* s, corrSTable_t* t) {
  PrivDataPool* pool = t->pool;
  corePrivCorr_t* cur = pool->getCurrentCSTable();
  if (cur == nullptr) return RC_NO_CURRENT_TABLE;
  // The session lock is taken while poolLoad already holds the pool mutex. Code that needs both
  // must keep this order, or two threads can block each other.
  ctSessionGuard sl(s);
  if (sl.rc() != RC_OK) return sl.rc();
  if (cur->tocToken == 0) {
    // Preset because a load that finds nothing to do returns RC_OK without writing the token.
    // Still 0 afterwards, it means the query runs on the table without a token.
    uint32_t token = 0;
    int rc = PoolLoadToc(s, pool->backupSetNames(), pool->volumeName(), pool->location(),
                         pool->backupSetDataType(), &token);
    if (rc != RC_OK) return rc;
    if (token != 0 && (cur = pool->getCSTableForToken(token, pool->tableType())) == nullptr)
      return RC_NO_MEMORY;
  }
  // Built after the possible switch of tables, so the query carries the token of the table it
  // fills.
  const ctFsQuery_t q{pool->fromNode(), cur->tocToken, t, addFromQuery, dropCurrent};
  int rc = ctQueryFileSpaces(s, &q);
  if (rc == RC_OK) cur->loaded = 1;
  return rc;
}

// The object-set load's side of the pool: responses are read into rec.
struct ObjSetSink {
  corrSTable_t* t;
  ctFsRecord rec;
};

// The second argument is not needed: it is the address of rec.fs, which is reached here through
// the sink.
int addFromObjSet(void* ctx, void*) {
  auto* k = static_cast<ObjSetSink*>(ctx);
  return ctTakeObjSetSpace(&k->rec, k->t, addFromQuery);
}

// Loads the current table from the named object set. The volume name is required, and each
// response is read into the sink's record before addFromObjSet passes it on to the table.
int CtPoolGetTableObjSet(Sess_o* s, corrSTable_t* t) {
  PrivDataPool* pool = t->pool;
  corePrivCorr_t* cur = pool->getCurrentCSTable();
  if (cur == nullptr) return RC_NO_CURRENT_TABLE;
  if (pool->volumeName() == nullptr || pool->volumeName()[0] == '\0') {
    TRACE(TR_FS, "CtPoolGetTableObjSet: backupset volume name is not set.\n");
    return RC_NO_CURRENT_TABLE;
  }
  std::unique_ptr<ObjSetSink> sink(new (std::nothrow) ObjSetSink);
  if (!sink) return RC_NO_MEMORY;
  sink->t = t;
  bsObjSetLoad_t load{};
  load.node = pool->fromNode();
  load.objSetName = pool->volumeName();
  load.location = pool->location();
  // A backup set on the server is named in upper case.
  load.keepCase = cur->tableType != CT_TYPE_BACKUPSET;
  load.out = pool->statusOutput();
  load.fsInfo = &sink->rec.fs;
  load.ctx = sink.get();
  load.add = addFromObjSet;
  // The context is the sink and not the table, so this unwraps it for dropCurrent. It captures
  // nothing, which lets it convert to the plain function pointer.
  load.empty = [](void* ctx) { dropCurrent(static_cast<ObjSetSink*>(ctx)->t); };
  // Keeps bsObjSetLoad from calling empty before the read. That call would free a current table
  // not yet loaded, and cur would point at freed memory.
  load.refresh = 1;
  int rc = bsObjSetLoad(s, &load);
  // cur may be touched only on success, because a failed load can have freed it through
  // dropCurrent.
  if (rc == RC_OK) cur->loaded = 1;
  return rc;
}

// Makes the table for token current and loads it, under the pool mutex.
int poolLoad(Sess_o* s, corrSTable_t* t, uint32_t token, const char* who) {
  PrivDataPool* pool = t->pool;
  // Held until the load returns, so no other thread can switch the current table through the
  // locking calls meanwhile. getCSTableForToken and removeCurrentCSTable lock again on this
  // thread, so the mutex must be re-entrant.
  PoolGuard g(pool);
  if (g.rc() != 0) return g.rc();
  // The pool's present type is part of the key: after a change of table type, the same token leads
  // to a different table.
  if (pool->getCSTableForToken(token, pool->tableType()) == nullptr) {
    TRACE(TR_FS, "%s: error: corrtable is not valid.\n", who);
    return RC_NO_CURRENT_TABLE;
  }
  const uint8_t type = pool->tableType();
  return type == CT_TYPE_BACKUPSET || type == CT_TYPE_LOCAL_BACKUPSET ? CtPoolGetTableObjSet(s, t)
                                                                      : CtPoolGetTableNormal(s, t);
}

int ctPoolGetTable(Sess_o* s, corrSTable_t* t) {
  TRACE(TR_ENTER, "ctPoolGetTable: Entering...\n");
  // Token 0 asks for the table without a token; the normal load may then move on to the one for a
  // token the server returns.
  int rc = poolLoad(s, t, 0, "ctPoolGetTable");
  TRACE(TR_ENTER, "ctPoolGetTable: Exit, rc=%d.\n", rc);
  return rc;
}

int ctPoolGetTableForToken(Sess_o* s, corrSTable_t* t, uint32_t token) {
  TRACE(TR_ENTER, "ctPoolGetTableForToken: Entering, token=%u.\n", token);
  int rc = poolLoad(s, t, token, "ctPoolGetTableForToken");
  TRACE(TR_ENTER, "ctPoolGetTableForToken: Exit, rc=%d.\n", rc);
  return rc;
}

int ctPoolRemTable(corrSTable_t*) { return RC_NOT_SUPPORTED; }
int ctPoolSetTocSetToken(corrSTable_t*, uint32_t) { return RC_NOT_SUPPORTED; }

// Registers the file space, then brings the current table in line with the result. An unknown id
// is added, while a known one is rewritten only when the record is marked newly registered.
// fsIdOut may be null.
int ctPoolCheckAddFileSpace(Sess_o* s, corrSTable_t* t, char* fsName, char driveOrdinal,
                            uint32_t* fsIdOut, fileSpec_t* spec) {
  PoolGuard g(t->pool);
  if (g.rc() != 0) return g.rc();
  corePrivCorr_t* cur = t->pool->getCurrentCSTable();
  if (cur == nullptr) return RC_NO_CURRENT_TABLE;
  std::unique_ptr<ctFsRecord> rec(new (std::nothrow) ctFsRecord);
  if (!rec) return RC_NO_MEMORY;
  int rc = ctRegisterFileSpace(s, fsName, driveOrdinal, spec, rec.get());
  if (rc == RC_OK) {
    _CorrSInfo* same = entryWithId(cur, rec->fs.fsID);
    if (same == nullptr)
      PoolAddCorrItem(t, &rec->fs);
    else if (rec->fs.newlyRegistered)
      PoolUpdateCorrItem(t, same, &rec->fs);
  }
  if (fsIdOut) *fsIdOut = rec->fs.fsID;
  return rc;
}

uint32_t ctPoolGetNumEntries(corrSTable_t* t) {
  corePrivCorr_t* cur = t->pool->getCurrentCSTable();
  return cur ? cur->entries->llGetNumItems(cur->entries) : 0;
}

// Reads the current table without taking the pool mutex. A caller that needs the same table
// throughout a walk holds it with ctLockTable and ctUnlockTable.
_CorrSInfo* ctPoolGetNextItem(corrSTable_t* t, _CorrSInfo* e) {
  corePrivCorr_t* cur = t->pool->getCurrentCSTable();
  return cur ? ctNextInList(cur->entries, e) : nullptr;
}

_CorrSInfo* ctPoolFindItem(corrSTable_t* t, uint32_t fsId, char* fsName) {
  corePrivCorr_t* cur = t->pool->getCurrentCSTable();
  return cur ? ctFindInList(cur->entries, fsId, fsName) : nullptr;
}

// 0 means either no current table or a current table without a token.
uint32_t ctPoolGetTocSetToken(corrSTable_t* t) {
  corePrivCorr_t* cur = t->pool->getCurrentCSTable();
  return cur ? cur->tocToken : 0;
}

// Changes only the pool's settings. The current table keeps its type and entries until the next
// load selects a table by the new type. If the mutex is not obtained, nothing changes and the
// caller is not told.
void ctPoolSetObjSetInfo(corrSTable_t* t, uint8_t tableType, uint8_t location, char* objSetName) {
  PoolGuard g(t->pool);
  if (g.rc() != 0) return;
  t->pool->setBackupSetVolumeName(objSetName);
  t->pool->setTableType(tableType);
  t->pool->setLocation(location);
}

void ctPoolSetTableType(corrSTable_t* t, uint8_t type) { t->pool->setTableType(type); }
void ctPoolSetCaseSensitivity(corrSTable_t* t, int on) { t->pool->setCaseSensitivity(on); }
uint32_t ctPoolLockTable(corrSTable_t* t) { return static_cast<uint32_t>(t->pool->lock()); }
uint32_t ctPoolUnlockTable(corrSTable_t* t) { return static_cast<uint32_t>(t->pool->unlock()); }
int ctPoolSetBackupSetNames(corrSTable_t* t, char* names) {
  return t->pool->setBackupSetNames(names);
}
void ctPoolSetBackupSetDataType(corrSTable_t* t, uint8_t type) {
  t->pool->setBackupSetDataType(type);
}
void ctPoolSetBackupSetStatusOutput(corrSTable_t* t, DccStatusOutput* out) {
  t->pool->setStatusOutput(out);
}

}  // namespace

void InitPoolFuntionPointers(corrSTable_t* t) {
  // Runs first so that the pool assignments below have the last word.
  ctInitOperations(t);
  t->ctGetTable = ctPoolGetTable;
  t->ctGetTableForToken = ctPoolGetTableForToken;
  t->ctRemTable = ctPoolRemTable;
  t->ctGetNumEntries = ctPoolGetNumEntries;
  t->ctGetNextItem = ctPoolGetNextItem;
  t->ctFindItem = ctPoolFindItem;
  t->ctCheckAddFileSpace = ctPoolCheckAddFileSpace;
  t->ctSetObjSetInfo = ctPoolSetObjSetInfo;
  t->ctSetTableType = ctPoolSetTableType;
  t->ctSetCaseSensitivity = ctPoolSetCaseSensitivity;
  t->ctLockTable = ctPoolLockTable;
  t->ctUnlockTable = ctPoolUnlockTable;
  t->ctGetTocSetToken = ctPoolGetTocSetToken;
  t->ctSetTocSetToken = ctPoolSetTocSetToken;
  t->ctSetBackupSetNames = ctPoolSetBackupSetNames;
  t->ctSetBackupSetDataType = ctPoolSetBackupSetDataType;
  t->ctSetBackupSetStatusOutput = ctPoolSetBackupSetStatusOutput;
}

corrSTable_t* new_CorrSTablePool(char* node, char* backupSetNames, uint32_t token,
                                 uint8_t backupSetDataType, char* volumeName, uint8_t location) {
  TRACE(TR_FS, "new_CorrSTablePool: Entering...\n");
  auto* t = static_cast<corrSTable_t*>(dsMalloc(sizeof(corrSTable_t)));
  if (t != nullptr) {
    InitPoolFuntionPointers(t);
    clientOptions* o = optGetThreadOptionP();
    // Thread options that are missing count as the option being off, which gives CT_TYPE_NORMAL.
    const uint8_t type = o && o->opt.LOCALBACKUPSET ? CT_TYPE_LOCAL_BACKUPSET : CT_TYPE_NORMAL;
    t->pool = PrivDataPool::createInstance(node, backupSetNames, token, backupSetDataType,
                                           volumeName, location, type);
  }
  if (t == nullptr || t->pool == nullptr) {
    TRACE(TR_FS, "new_CorrSTablePool: failed to allocate memory for the pool of corrtables.\n");
    if (t != nullptr) dsFree(t);
    return nullptr;
  }
  TRACE(TR_FS, "new_CorrSTablePool: pool of corrtable was successfully created.\n");
  return t;
}

// The pool is deleted first, since it is reached only through t. Entries obtained from any of its
// tables are invalid afterwards.
void delete_CorrSTablePool(corrSTable_t* t) {
  if (t == nullptr) return;
  delete t->pool;
  dsFree(t);
}

int PoolAddCorrItem(corrSTable_t* t, const fileSpaceInfo_t* info) {
  corePrivCorr_t* cur = t->pool->getCurrentCSTable();
  if (cur == nullptr) return RC_NO_CURRENT_TABLE;
  // Keeps each fsID unique within a table, which entryWithId relies on when it returns the first
  // match.
  if (entryWithId(cur, info->fsID) != nullptr) {
    TRACE(TR_FS,
          "PoolAddCorrItem: error: only new entries can be added to a pool of corrtables; "
          "existing entries can only be updated.\n");
    return RC_TABLE_POOL_REFUSED;
  }
  auto* e = static_cast<_CorrSInfo*>(mpAlloc(cur->entryPool, sizeof(_CorrSInfo)));
  if (e == nullptr) return RC_NO_MEMORY;
  e->node = nullptr;
  // The entry is filled before it is linked, so a failed fill never shows a partial entry in the
  // list. Its memory stays with the table's pool until the table is destroyed.
  int rc = ctFillEntry(e, cur->entryPool, info, t->pool->caseSensitive());
  if (rc != RC_OK) return rc;
  e->node = cur->entries->llInsertAtBottom(cur->entries, e);
  return e->node != nullptr ? RC_OK : RC_NO_MEMORY;
}

// Refills an existing entry in place. The entry must belong to the current table, because the fill
// is given that table's memory pool.
int PoolUpdateCorrItem(corrSTable_t* t, _CorrSInfo* e, const fileSpaceInfo_t* info) {
  corePrivCorr_t* cur = t->pool->getCurrentCSTable();
  if (cur == nullptr) return RC_NO_CURRENT_TABLE;
  return ctFillEntry(e, cur->entryPool, info, t->pool->caseSensitive());
}

int PoolLoadToc(Sess_o* sess, const char* backupSetNames, const char* volumeName, uint8_t location,
                uint8_t dataType, uint32_t* tokenOut) {
  if (backupSetNames == nullptr || backupSetNames[0] == '\0') {
    TRACE(TR_FS, "PoolLoadToc: 'backupSetNames' either empty or invalid.\n");
    return RC_OK;
  }
  // The last two values ask for a name match with regard to case and accept a match without a
  // table of contents, so the load is attempted for it too.
  const bsTocLoad_t load{backupSetNames, volumeName, location, dataType, 1, 0};
  return bsLoadToc(sess, &load, tokenOut);
}
