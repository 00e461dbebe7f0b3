#include "common/filem/bspool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/filem/filespac.h"
#include "common/filem/test/bsfake.h"
#include "common/filem/corrstable.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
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

// ---- The pool-form table, loaded through the scripted server ----

using bsfake::kSess;
using bsfake::Script;
using bsfake::Space;

class PoolTable : public ::testing::Test {
 protected:
  void SetUp() override {
    bsfake::sc = &script;
    bsSetLoadCalls(&bsfake::kFake);
    ctSetSessionCalls(&bsfake::kTableCalls);
    filespacSetSessionCalls(&bsfake::kRegCalls);
    t = makeTable(nullptr);
  }
  void TearDown() override {
    delete_CorrSTablePool(t);
    filespacSetSessionCalls(nullptr);
    ctSetSessionCalls(nullptr);
    bsSetLoadCalls(nullptr);
    bsfake::sc = nullptr;
  }
  static corrSTable_t* makeTable(const char* backupSetNames) {
    char node[] = "NODE1", vol[] = "BSET.OBJ";
    std::string names = backupSetNames ? backupSetNames : "";
    corrSTable_t* p =
        new_CorrSTablePool(node, backupSetNames ? names.data() : nullptr, 0, 0, vol, 2);
    EXPECT_NE(p, nullptr);
    return p;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (_CorrSInfo* e = t->ctGetNextItem(t, nullptr); e; e = t->ctGetNextItem(t, e))
      out.emplace_back(e->name);
    return out;
  }
  int loadToken(uint32_t token, std::vector<Space> spaces) {
    script.fsSpaces = std::move(spaces);
    return t->ctGetTableForToken(kSess, t, token);
  }
  Script script;
  corrSTable_t* t = nullptr;
};

TEST_F(PoolTable, TablesAreFoundByTokenAndType) {
  ASSERT_EQ(loadToken(5, {{"/five", 5}}), RC_OK);
  ASSERT_EQ(loadToken(7, {{"/seven", 7}, {"/also", 8}}), RC_OK);
  EXPECT_EQ(names(), (std::vector<std::string>{"/seven", "/also"}));
  EXPECT_EQ(t->ctGetTocSetToken(t), 7u);
  EXPECT_EQ(t->pool->tables()->llGetNumItems(t->pool->tables()), 3u);  // with token 0's
  // Token 5's table is found again with its entries.
  ASSERT_EQ(loadToken(5, {}), RC_OK);
  EXPECT_EQ(names(), std::vector<std::string>{"/five"});
  EXPECT_EQ(t->pool->tables()->llGetNumItems(t->pool->tables()), 3u);
  EXPECT_EQ(script.fsQueries, (std::vector<std::string>{"NODE1@5", "NODE1@7", "NODE1@5"}));
  // The type is part of the key: the same token of another type is another table.
  t->ctSetTableType(t, CT_TYPE_BACKUPSET);
  char none[] = "";
  t->ctSetObjSetInfo(t, CT_TYPE_BACKUPSET, 2, none);
  EXPECT_EQ(t->ctGetTableForToken(kSess, t, 5), RC_NO_CURRENT_TABLE);  // no volume name
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
  EXPECT_EQ(t->pool->getCurrentCSTable()->tableType, CT_TYPE_BACKUPSET);
  // What the pool form does not offer.
  EXPECT_EQ(t->ctRemTable(t), RC_NOT_SUPPORTED);
  EXPECT_EQ(t->ctSetTocSetToken(t, 9), RC_NOT_SUPPORTED);
}

TEST_F(PoolTable, ALoadedTableIsRefreshedInPlace) {
  ASSERT_EQ(loadToken(5, {{"/a", 1}, {"/b", 2}}), RC_OK);
  _CorrSInfo* b = t->ctFindItem(t, 2, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(loadToken(5, {{"/b-renamed", 2, "XFS"}, {"/c", 3}}), RC_OK);
  // The entry the server no longer reports stays; the updated one keeps its place.
  EXPECT_EQ(names(), (std::vector<std::string>{"/a", "/b-renamed", "/c"}));
  EXPECT_EQ(t->ctFindItem(t, 2, nullptr), b);
  EXPECT_STREQ(t->ctGetFilespaceType(t, b), "XFS");
  // The plain operations work over the pool's entries.
  _CorrSInfo** a = t->ctMakeIndexArray(t);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a[0]->name, "/a");
  EXPECT_STREQ(a[2]->name, "/c");
  dsFree(a);
  char c[] = "/c";
  EXPECT_EQ(t->ctCheckFSIntegrity(kSess, t, c), CT_NO_INCR_DATE);
}

TEST_F(PoolTable, FailedLoadsRemoveOnlyAnUnloadedTable) {
  // A failure in the first load removes the table; token 0's takes its place.
  script.fsEndRc = 136;
  ASSERT_EQ(loadToken(5, {{"/a", 1}}), 136);
  EXPECT_EQ(t->pool->FindPrivData(5, 0), nullptr);
  EXPECT_EQ(t->ctGetTocSetToken(t), 0u);
  // A failure in a later load leaves the loaded table and what it held.
  script.fsEndRc = 121;
  ASSERT_EQ(loadToken(5, {{"/a", 1}}), RC_OK);
  script.fsEndRc = 136;
  ASSERT_EQ(loadToken(5, {{"/b", 2}}), 136);
  EXPECT_EQ(names(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(script.locks, script.unlocks);
}

TEST_F(PoolTable, NormalLoadTakesTheTableOfContentsToken) {
  struct Case {
    const char* what;
    const char* names;
    int want;
    std::vector<std::string> wantQueries;
    uint32_t wantToken;
  };
  const Case cases[] = {
      {"exact name, without the flag tested", "BSET1", 0, {"NODE1@44"}, 44},
      {"names compared with case", "bset1", 0, {"NODE1"}, 0},
      {"no names", nullptr, 0, {"NODE1"}, 0},
  };
  for (const Case& c : cases) {
    delete_CorrSTablePool(t);
    t = makeTable(c.names);
    ASSERT_NE(t, nullptr);
    script = Script();
    script.sets = {{"BSET1", 0, 9}};
    script.resps = {{0, 44, 2, 0}};
    script.fsSpaces = {{"/data", 7}};
    EXPECT_EQ(t->ctGetTable(kSess, t), c.want) << c.what;
    EXPECT_EQ(script.fsQueries, c.wantQueries) << c.what;
    EXPECT_EQ(t->ctGetTocSetToken(t), c.wantToken) << c.what;
    EXPECT_EQ(names(), std::vector<std::string>{"/data"}) << c.what;
  }
}

TEST_F(PoolTable, ObjSetLoadRefreshesTheCurrentTable) {
  char vol[] = "bset.obj";
  t->ctSetObjSetInfo(t, CT_TYPE_BACKUPSET, 1, vol);
  script.spaces = {{"/a", 1}, {"SYS:", 2, "NWDIRECT"}, {"/b", 3}};
  script.osResps = {0, 0, BS_ASK_FIRST_VOLUME, 0, 121};
  ASSERT_EQ(t->ctGetTable(kSess, t), RC_OK);
  EXPECT_EQ(script.osQuery, "NODE1|*|bset.obj|1|0|1");
  EXPECT_EQ(names(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(t->pool->getCurrentCSTable()->loaded, 1u);
  ASSERT_EQ(script.volumes.size(), 1u);
  EXPECT_EQ(script.volumes[0].cls, BS_LOCATION_FILE);
  EXPECT_EQ(script.volumes[0].name, "bset.obj");
  // A second load updates and adds without emptying.
  script = Script();
  script.spaces = {{"/c", 4}, {"/a2", 1}};
  script.osResps = {0, 0, 2};
  ASSERT_EQ(t->ctGetTable(kSess, t), RC_OK);
  EXPECT_EQ(names(), (std::vector<std::string>{"/a2", "/b", "/c"}));
}

TEST_F(PoolTable, EntriesAreAddedOnceAndUpdatedThereafter) {
  ASSERT_EQ(loadToken(5, {{"/a", 1}}), RC_OK);
  char name[] = "/x", type[] = "EXT4";
  fileSpaceInfo_t info{};
  info.name = name;
  info.type = type;
  info.fsID = 1;
  EXPECT_EQ(PoolAddCorrItem(t, &info), RC_TABLE_POOL_REFUSED);
  info.fsID = 2;
  EXPECT_EQ(PoolAddCorrItem(t, &info), RC_OK);
  EXPECT_EQ(names(), (std::vector<std::string>{"/a", "/x"}));

  // Registration: a new file space with an id the table has is updated in
  // place; a known one keeps its entry and an unknown id adds one.
  struct Case {
    const char* what;
    std::deque<std::pair<int, uint32_t>> answers;  // the server's, for the query and re-query
    uint32_t id;
    int adds;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"known and not new: kept", {{0, 1}}, 1, 0, {"/a", "/x"}},
      {"new with a known id: updated in place", {{121, 0}, {0, 1}}, 1, 1, {"/reg", "/x"}},
      {"an unknown id: added", {{0, 9}}, 9, 0, {"/reg", "/x", "/reg"}},
  };
  _CorrSInfo* one = t->ctFindItem(t, 1, nullptr);
  ASSERT_NE(one, nullptr);
  for (const Case& c : cases) {
    script.regAnswers = c.answers;
    script.regQueries.clear();
    script.adds = 0;
    char reg[] = "/reg";
    bsfake::VirtualSpec spec(reg);
    uint32_t id = 0;
    EXPECT_EQ(t->ctCheckAddFileSpace(kSess, t, reg, 0, &id, spec.s), RC_OK) << c.what;
    EXPECT_EQ(id, c.id) << c.what;
    EXPECT_EQ(script.adds, c.adds) << c.what;
    EXPECT_TRUE(script.regAnswers.empty()) << c.what;
    EXPECT_EQ(names(), c.want) << c.what;
  }
  // The entry updated in place carries the server's answer.
  EXPECT_EQ(t->ctFindItem(t, 1, nullptr), one);
  EXPECT_STREQ(t->ctGetFilespaceType(t, one), "KVRVFS");

  // Without a current table.
  t->pool->RemoveCSTable(t->pool->getCurrentCSTable());
  EXPECT_EQ(PoolAddCorrItem(t, &info), RC_NO_CURRENT_TABLE);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
  EXPECT_EQ(t->ctGetNextItem(t, nullptr), nullptr);
  delete_CorrSTablePool(nullptr);
}

}  // namespace
