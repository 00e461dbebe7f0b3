#include "common/ba/objects/vsstest.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ba/objects/bagroup.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/logtestutil.h"
#include "common/cu/cuqrepos.h"

namespace {

using testsupport::EngineFixture;

// The server functions groups need: enhanced query, rename and transaction end.
std::string groupProfile() {
  unsigned char m[16] = {};
  for (unsigned b : {unsigned(CAP_BACKQRY_ENHANCED), 18u, 23u})
    m[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
  std::string map;
  char hex[3];
  for (unsigned char c : m) {
    snprintf(hex, sizeof hex, "%02X", c);
    map += hex;
  }
  return "funcmap " + map + "\n";
}

// A stored leader: its whole name (the store splits path and name its own
// way) and its object type.
using Row = std::pair<std::string, unsigned>;

class VssTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    fx = std::make_unique<EngineFixture>(RVQSERVER_PATH, groupProfile());
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    char node[] = "ENGINENODE";
    stable = new_CorrSTable(node, nullptr, 0, 0, nullptr, 0);
    ctable = new_CorrCTable();
    ASSERT_EQ(ctable->ctGetTable(ctable, 0xFFFF, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    delete_CorrCTable(ctable);
    delete_CorrSTable(stable);
    fx.reset();
    logtest::stopMessages();
  }
  groupFormat_t* tree(uint16_t groupType, int x, int y) {
    g = std::make_unique<groupFormat_t>();
    memset(g.get(), 0, sizeof *g);
    strcpy(g->fsName, "vsstest");
    strcpy(g->hl, "/NG");
    strcpy(g->ll, "/LOCAL");
    g->groupType = groupType;
    g->mgmtClass = 1;
    g->copyGroup = 1;
    EXPECT_EQ(vssMakeTree(g.get(), x, y), 0);
    return g.get();
  }
  // The file space's stored objects in id order.
  std::vector<Row> rows() {
    std::vector<Row> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fx->dir().file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db,
                         "SELECT v.hl, v.ll, v.objType FROM versions v JOIN filespaces f"
                         " ON v.fsID = f.fsID AND v.node = f.node"
                         " WHERE CAST(f.name AS TEXT) = '/vsstest' AND v.kind = 0"
                         " ORDER BY v.objId",
                         -1, &st, nullptr);
      while (st && sqlite3_step(st) == SQLITE_ROW) {
        auto text = [&](int c) {
          const void* p = sqlite3_column_blob(st, c);
          return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(st, c))
                   : std::string();
        };
        out.push_back({text(0) + text(1), static_cast<unsigned>(sqlite3_column_int(st, 2))});
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }
  ~VssTreeTest() override { vssFreeGroupFormat(g.get()); }

  std::unique_ptr<EngineFixture> fx;
  corrSTable_t* stable = nullptr;
  corrCTable_t* ctable = nullptr;
  std::unique_ptr<groupFormat_t> g;
};

// The default tree: a file space of a new name registered first, the top
// leader and two levels of two leaders each.
TEST_F(VssTreeTest, TheDefaultTreeIsBuiltUnderANewFileSpace) {
  ASSERT_EQ(createGroupStructure(fx->session(), tree(VSS_GROUP_FULL, 2, 2), ctable, stable), 0u)
      << fx->serverLog();
  EXPECT_NE(g->leaderId, 0u);
  const std::vector<Row> want = {
      {"/NG/LOCAL", GROUP_OBJ_BASE},
      {"/NG/LOCAL/LEVEL1_0", GROUP_OBJ_BASE},
      {"/NG/LOCAL/LEVEL1_0/LEVEL2_0", GROUP_OBJ_BASE},
      {"/NG/LOCAL/LEVEL1_0/LEVEL2_1", GROUP_OBJ_BASE},
      {"/NG/LOCAL/LEVEL1_1", GROUP_OBJ_BASE},
      {"/NG/LOCAL/LEVEL1_1/LEVEL2_0", GROUP_OBJ_BASE},
      {"/NG/LOCAL/LEVEL1_1/LEVEL2_1", GROUP_OBJ_BASE},
  };
  EXPECT_EQ(rows(), want);
}

// An incremental tree needs a differential or a base to depend on: without
// either nothing is created; a dimension of 0 makes the top leader alone.
TEST_F(VssTreeTest, AnIncrementalWithoutBaseCreatesNothing) {
  EXPECT_EQ(createGroupStructure(fx->session(), tree(VSS_GROUP_INCR, 2, 2), ctable, stable),
            static_cast<unsigned>(VSS_RC_NO_BASE));
  EXPECT_TRUE(rows().empty());
  ASSERT_EQ(createGroupStructure(fx->session(), tree(VSS_GROUP_FULL, 0, 5), ctable, stable), 0u);
  EXPECT_EQ(rows(), (std::vector<Row>{{"/NG/LOCAL", GROUP_OBJ_BASE}}));
}

}  // namespace
