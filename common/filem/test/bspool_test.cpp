#include "common/filem/bspool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/mem/mempool.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

struct PoolDeleter {
  void operator()(PrivDataPool* p) const { delete p; }
};
using PoolPtr = std::unique_ptr<PrivDataPool, PoolDeleter>;

PoolPtr makePool(uint32_t token = 0, uint8_t type = 1) {
  char node[] = "NODE1", names[] = "BSET1", vol[] = "/vol/a";
  PoolPtr p(PrivDataPool::createInstance(node, names, token, 4, vol, 2, type));
  // The pool keeps copies of the texts it was given.
  memset(node, 'x', 5);
  memset(names, 'x', 5);
  memset(vol, 'x', 6);
  return p;
}

unsigned tableCount(PrivDataPool& p) { return p.tables()->llGetNumItems(p.tables()); }

// A few entries in the table's own pool, as a load would leave them.
void fill(corePrivCorr_t* t, int n) {
  for (int i = 0; i < n; i++) {
    void* e = mpAlloc(t->entryPool, 64);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(t->entries->llInsertAtBottom(t->entries, e), nullptr);
  }
}

TEST(BsPool, CreationStoresTheSettingsAndMakesTheFirstTableCurrent) {
  PoolPtr p = makePool(9, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->fromNode(), "NODE1");
  EXPECT_STREQ(p->backupSetNames(), "BSET1");
  EXPECT_STREQ(p->volumeName(), "/vol/a");
  EXPECT_EQ(p->location(), 2);
  EXPECT_EQ(p->backupSetDataType(), 4);
  EXPECT_EQ(p->caseSensitive(), 0);
  EXPECT_EQ(p->tableType(), 1);
  corePrivCorr_t* t = p->getCurrentCSTable();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tocToken, 9u);
  EXPECT_EQ(t->tableType, 1);
  EXPECT_EQ(t->loaded, 0u);
  EXPECT_EQ(tableCount(*p), 1u);
  p->setTableType(3);
  EXPECT_EQ(p->tableType(), 0);
  EXPECT_EQ(p->setBackupSetVolumeName("/vol/b"), RC_OK);
  EXPECT_STREQ(p->volumeName(), "/vol/b");
}

TEST(BsPool, TablesAreFoundByTokenAndTypeOrCreated) {
  PoolPtr p = makePool(0, 0);
  corePrivCorr_t* t0 = p->getCurrentCSTable();
  EXPECT_EQ(p->getCSTableForToken(0, 0), t0);
  corePrivCorr_t* t5 = p->getCSTableForToken(5, 0);
  corePrivCorr_t* t5b = p->getCSTableForToken(5, 1);
  ASSERT_NE(t5, nullptr);
  ASSERT_NE(t5b, nullptr);
  EXPECT_NE(t5, t5b);
  EXPECT_EQ(tableCount(*p), 3u);
  EXPECT_EQ(p->getCurrentCSTable(), t5b);
  EXPECT_EQ(p->getCSTableForToken(0, 0), t0);  // found again, not made again
  EXPECT_EQ(p->getCurrentCSTable(), t0);
  EXPECT_EQ(p->FindPrivData(5, 0), t5);
  EXPECT_EQ(p->FindPrivData(6, 0), nullptr);
  EXPECT_EQ(tableCount(*p), 3u);
}

TEST(BsPool, RemovalRules) {
  PoolPtr p = makePool(0, 0);
  corePrivCorr_t* t0 = p->getCurrentCSTable();
  fill(t0, 3);
  corePrivCorr_t* t7 = p->getCSTableForToken(7, 0);
  fill(t7, 2);

  // A loaded current table stays.
  t7->loaded = 1;
  EXPECT_EQ(p->removeCurrentCSTable(), RC_TABLE_POOL_REFUSED);
  EXPECT_EQ(tableCount(*p), 2u);
  t7->loaded = 0;
  // An unloaded one goes; the first table left becomes current.
  EXPECT_EQ(p->removeCurrentCSTable(), RC_OK);
  EXPECT_EQ(p->getCurrentCSTable(), t0);
  EXPECT_EQ(tableCount(*p), 1u);
  // The last one goes and a table for token 0, type 0 takes its place.
  corePrivCorr_t* t3 = p->getCSTableForToken(3, 2);
  EXPECT_EQ(p->getCurrentCSTable(), t3);
  EXPECT_EQ(p->RemoveCSTable(t0), 1);
  EXPECT_EQ(p->removeCurrentCSTable(), RC_OK);
  corePrivCorr_t* fresh = p->getCurrentCSTable();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->tocToken, 0u);
  EXPECT_EQ(fresh->tableType, 0);
  EXPECT_EQ(tableCount(*p), 1u);

  // Removing the current table by its token leaves no current table behind
  // to point at freed memory.
  EXPECT_EQ(p->RemoveCSTable(fresh), 1);
  EXPECT_EQ(p->getCurrentCSTable(), nullptr);
  EXPECT_EQ(p->removeCurrentCSTable(), RC_NO_CURRENT_TABLE);
  // An empty pool list refuses.
  corePrivCorr_t probe{};
  EXPECT_EQ(p->RemoveCSTable(&probe), 0);
}

}  // namespace
