#include "common/filem/bspool.h"

#include <new>

#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = "bspool.cpp";

namespace {

// Replaces an owned text by a copy of text (null stays null).
int replaceText(char** field, const char* text) {
  char* copy = nullptr;
  if (text != nullptr && (copy = StrDup(text)) == nullptr) return RC_NO_MEMORY;
  if (*field != nullptr) dsFree(*field);
  *field = copy;
  return RC_OK;
}

// Holds the pool mutex for a scope; releases only what it took.
class PoolGuard {
 public:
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
  if (p->tables_ == nullptr || p->mutex_ == nullptr ||
      p->setBackupSetVolumeName(volumeName) != RC_OK ||
      p->setBackupSetNames(backupSetNames) != RC_OK || p->setFromNode(node) != RC_OK ||
      p->getCSTableForToken(token, tableType) == nullptr) {
    delete p;
    return nullptr;
  }
  return p;
}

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
    if (t != nullptr && tables_->llInsertAtBottom(tables_, t) == nullptr) {
      destroyTable(t);
      t = nullptr;
    }
  }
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

corePrivCorr_t* PrivDataPool::CreatePrivData(uint32_t token, uint8_t tableType) {
  auto* t = static_cast<corePrivCorr_t*>(dsCalloc(1, sizeof(corePrivCorr_t)));
  if (t == nullptr) return nullptr;
  t->entryPool = rvqpCreate(1, __FILE__, __LINE__);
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
  t->entries->llDeleteAllItems(t->entries);
  rvqpDestroy(t->entryPool, __FILE__, __LINE__);
  dsFree(t);
}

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
  auto* t = static_cast<corePrivCorr_t*>(tables_->llGetData(tables_, node));
  tables_->llDeleteItem(tables_, node);
  if (t != nullptr) destroyTable(t);
  return 1;
}

int PrivDataPool::removeCurrentCSTable() {
  PoolGuard g(this);
  if (g.rc() != 0) return RC_NO_MEMORY;
  if (current_ == nullptr) return RC_NO_CURRENT_TABLE;
  if (current_->loaded) return RC_TABLE_POOL_REFUSED;
  RemoveCSTable(current_);
  current_ = nullptr;
  if (tables_->head != nullptr)
    current_ = static_cast<corePrivCorr_t*>(tables_->llGetData(tables_, tables_->head));
  else
    getCSTableForToken(0, 0);
  return current_ != nullptr ? RC_OK : RC_NO_MEMORY;
}

int PrivDataPool::setBackupSetVolumeName(const char* name) {
  return replaceText(&volumeName_, name);
}
int PrivDataPool::setBackupSetNames(const char* names) {
  return replaceText(&backupSetNames_, names);
}
int PrivDataPool::setFromNode(const char* node) { return replaceText(&node_, node); }
