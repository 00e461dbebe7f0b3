#include "common/ba/restore/rpgroup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprep.h"
#include "common/ba/restore/restspec.h"
#include "common/cu/cuqrepos.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/testsupport/enginefixture.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

using testsupport::TreeEntry;

// Groups of the fixture's tree (paths below its root): each object hangs
// under the leader named beside it.
//   grp            leader of g1, g2 and plain
//   grp/g1         leader of a, b          grp/g2   leader of c
//   lead1..lead3   leaders of k1..k3       kN       leader of its file f
//   vss            leader of t1, s1, meta  (a shadow-copy component)
//   vss/s1         leader of s1f, s2       vss/s1/s2 leader of s2f
//   vss/meta       the XML metadata group (path name \VSS_METADATA), leader of x1
const std::vector<TreeEntry>& groupTree() {
  static const std::vector<TreeEntry> kTree = {
      {TreeEntry::Dir, "grp"},        {TreeEntry::Dir, "grp/g1"},
      {TreeEntry::File, "grp/g1/a", 3}, {TreeEntry::File, "grp/g1/b", 4},
      {TreeEntry::Dir, "grp/g2"},     {TreeEntry::File, "grp/g2/c", 5},
      {TreeEntry::File, "grp/plain", 6},
      {TreeEntry::Dir, "lead1"},      {TreeEntry::Dir, "lead1/k1"},
      {TreeEntry::File, "lead1/k1/f", 1},
      {TreeEntry::Dir, "lead2"},      {TreeEntry::Dir, "lead2/k2"},
      {TreeEntry::File, "lead2/k2/f", 2},
      {TreeEntry::Dir, "lead3"},      {TreeEntry::Dir, "lead3/k3"},
      {TreeEntry::File, "lead3/k3/f", 3},
      {TreeEntry::Dir, "vss"},        {TreeEntry::File, "vss/t1", 7},
      {TreeEntry::Dir, "vss/s1"},     {TreeEntry::File, "vss/s1/s1f", 8},
      {TreeEntry::Dir, "vss/s1/s2"},  {TreeEntry::File, "vss/s1/s2/s2f", 9},
      {TreeEntry::Dir, "vss/meta"},   {TreeEntry::File, "vss/meta/x1", 10},
      {TreeEntry::File, "lonely", 11},
  };
  return kTree;
}

constexpr int kObjGroupBase = 20;  // the object type of a full group's leader

struct Membership {
  const char* member;
  const char* leader;
};
const Membership kGroups[] = {
    {"grp/g1", "grp"},         {"grp/g2", "grp"},        {"grp/plain", "grp"},
    {"grp/g1/a", "grp/g1"},    {"grp/g1/b", "grp/g1"},   {"grp/g2/c", "grp/g2"},
    {"lead1/k1", "lead1"},     {"lead2/k2", "lead2"},    {"lead3/k3", "lead3"},
    {"lead1/k1/f", "lead1/k1"}, {"lead2/k2/f", "lead2/k2"}, {"lead3/k3/f", "lead3/k3"},
    {"vss/t1", "vss"},         {"vss/s1", "vss"},        {"vss/meta", "vss"},
    {"vss/s1/s1f", "vss/s1"},  {"vss/s1/s2", "vss/s1"},  {"vss/s1/s2/s2f", "vss/s1/s2"},
    {"vss/meta/x1", "vss/meta"},
};

class GroupListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A server that keeps groups answers the enhanced backup query.
    fx = std::make_unique<testsupport::EngineFixture>(
        RVQSERVER_PATH, "funcmap " + testsupport::funcMapHex({CAP_BACKQRY_ENHANCED}) + "\n");
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    root = fx->makeTree("src", groupTree());
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(fx->storeTree(root), 0) << fx->serverLog();
    fsID = fx->addFileSpace("/");
    ASSERT_NE(fsID, 0u);
    ASSERT_EQ(sqlite3_open(fx->dir().file("srv/inventory.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    for (const Membership& m : kGroups) ASSERT_TRUE(setLeader(m.member, m.leader)) << m.member;
    // The top-level leaders are full groups: a query of leaders finds them.
    for (const char* top : {"grp", "lead1", "lead2", "lead3", "vss"})
      ASSERT_TRUE(setObjType(top, kObjGroupBase)) << top;
    ASSERT_TRUE(setHl("vss/meta", std::string(RP_VSS_METADATA_GROUP) + "/"));
    ro = new_RestoreObj(fx->session(), RP_BACKUP, nullptr, nullptr);
    ASSERT_NE(ro, nullptr);
    obj()->activeState = RM_STATE_ACTIVE;
    spec = new_RestoreSpec(-1);
    spec->func = FUNC_RESTORE;
    spec->preservePath = RL_PRESERVE_COMPLETE;
    spec->destFileSpec = fmNewFileSpec("/", (fx->dir().file("dest") + "/").c_str(), "");
  }
  void TearDown() override {
    if (spec) {
      rmDestroyRestSpec(spec);
      delete_RestoreSpec(spec);
    }
    if (ro) delete_RestoreObj(ro);
    if (db) sqlite3_close(db);
    fx.reset();
  }

  RestorePrivObject_t* obj() { return static_cast<RestorePrivObject_t*>(ro); }

  // The inventory's hl and ll of a tree path: the path with its closing
  // delimiter, the name without its leading one.
  void names(const std::string& rel, std::string* hl, std::string* ll) const {
    const std::string full = root + "/" + rel;
    const size_t slash = full.rfind('/');
    *hl = full.substr(0, slash + 1);
    *ll = full.substr(slash + 1);
  }
  // The client's hl and ll of a tree path, as a request names it.
  void clientNames(const std::string& rel, std::string* hl, std::string* ll) const {
    const std::string full = root + "/" + rel;
    const size_t slash = full.rfind('/');
    *hl = full.substr(0, slash);
    *ll = full.substr(slash);
  }
  // Runs sql with the blobs bound in order: true when it changed one row.
  bool change(const char* sql, const std::vector<std::string>& blobs) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
    for (size_t i = 0; i < blobs.size(); ++i)
      sqlite3_bind_blob(st, static_cast<int>(i + 1), blobs[i].data(),
                        static_cast<int>(blobs[i].size()), SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(db) == 1;
    sqlite3_finalize(st);
    return ok;
  }
  bool setLeader(const std::string& member, const std::string& leader) {
    std::string mh, ml, lh, lhl;
    names(member, &mh, &ml);
    names(leader, &lh, &lhl);
    return change(
        "UPDATE versions SET groupLeader = (SELECT objId FROM versions WHERE hl = ?3 AND ll = ?4)"
        " WHERE hl = ?1 AND ll = ?2",
        {mh, ml, lh, lhl});
  }
  bool setHl(const std::string& rel, const std::string& hl) {
    std::string h, l;
    names(rel, &h, &l);
    return change("UPDATE versions SET hl = ?3 WHERE hl = ?1 AND ll = ?2", {h, l, hl});
  }
  bool setObjType(const std::string& rel, int type) {
    std::string h, l;
    names(rel, &h, &l);
    return change(("UPDATE versions SET objType = " + std::to_string(type) +
                   " WHERE hl = ?1 AND ll = ?2")
                      .c_str(),
                  {h, l});
  }
  bool setInsDate(const std::string& rel, uint8_t day) {
    std::string h, l;
    names(rel, &h, &l);
    const nfDate d{{0x07, 0xE8}, 6, day, 12, 0, 0};
    return change("UPDATE versions SET insDate = ?3 WHERE hl = ?1 AND ll = ?2",
                  {h, l, std::string(reinterpret_cast<const char*>(&d), sizeof d)});
  }
  uint64_t objId(const std::string& rel) {
    std::string h, l;
    names(rel, &h, &l);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT objId FROM versions WHERE ll = ?2 AND (hl = ?1 OR hl = ?3)", -1,
                       &st, nullptr);
    sqlite3_bind_blob(st, 1, h.data(), static_cast<int>(h.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, l.data(), static_cast<int>(l.size()), SQLITE_TRANSIENT);
    const std::string meta = std::string(RP_VSS_METADATA_GROUP) + "/";
    sqlite3_bind_blob(st, 3, meta.data(), static_cast<int>(meta.size()), SQLITE_TRANSIENT);
    const uint64_t id =
        sqlite3_step(st) == SQLITE_ROW ? static_cast<uint64_t>(sqlite3_column_int64(st, 0)) : 0;
    sqlite3_finalize(st);
    return id;
  }

  void request(const std::string& rel) {
    std::string h, l;
    clientNames(rel, &h, &l);
    if (spec->srcFileSpec) fmDeleteFileSpec(spec->srcFileSpec);
    spec->srcFileSpec = fmNewFileSpec("/", h.c_str(), l.c_str());
    spec->srcFileSpec->fsID = fsID;
  }
  // The files of the restore list, as tree paths, in list order.
  std::vector<std::string> listedFiles() {
    std::vector<std::string> out;
    auto** entries = static_cast<RestEntry_t**>(obj()->listP);
    for (uint32_t i = 0; i < obj()->listCount; ++i) {
      const RestEntry_t* e = entries[i];
      if (e->objType != RL_SRV_FILE) continue;
      std::string full = std::string(e->place->hl) + e->ll;
      out.push_back(full.compare(0, root.size() + 1, root + "/") == 0
                        ? full.substr(root.size() + 1)
                        : full);
    }
    return out;
  }

  // A component list of the given groups (tree paths) for local-copy mode 0.
  struct Component {
    const char* group;
    int reportEmpty;
  };
  LinkedList_t* components(const std::vector<Component>& list) {
    LinkedList_t* l = new_LinkedList(rpFreeVssComponent, 0);
    for (const Component& c : list) {
      auto* v = new vssComponent_t{};
      v->compName = static_cast<char*>(rvqMalloc(strlen(c.group) + 1, __FILE__, __LINE__));
      strcpy(v->compName, c.group);
      v->bReportEmpty = c.reportEmpty;
      v->groupId[0] = objId(c.group);
      l->llInsertAtBottom(l, v);
    }
    return l;
  }

  std::unique_ptr<testsupport::EngineFixture> fx;
  std::string root;
  uint32_t fsID = 0;
  sqlite3* db = nullptr;
  void* ro = nullptr;
  RestoreSpec_t* spec = nullptr;
};

using Files = std::vector<std::string>;

// Request preparation builds these lists by default.
TEST(GroupListHooks, PreparationUsesTheGroupBuilders) {
  const rpPrepHooks_t now = rpSetPrepHooks(nullptr);
  EXPECT_EQ(now.buildGroupList, rpBuildGroupList);
  EXPECT_EQ(now.buildVssFileList, rpBuildVssFileList);
  EXPECT_EQ(now.buildVssXmlFileList, rpBuildVssXmlFileList);
}

// The leader's groups are listed member by member; the leader's own plain
// member is no group.
TEST_F(GroupListTest, ListsTheMembersOfEveryGroupUnderTheNamedLeader) {
  request("grp");
  ASSERT_EQ(rpBuildGroupList(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(listedFiles(), (Files{"grp/g1/a", "grp/g1/b", "grp/g2/c"}));
}

// A member that leads a group of its own is not listed with the members of
// the group it belongs to; the ordinary members beside it are.
TEST_F(GroupListTest, AMemberThatLeadsAGroupIsNotListedAsAMember) {
  ASSERT_TRUE(setLeader("lonely", "grp/g1/b"));
  request("grp");
  spec->listMode = 1;  // as a group restore's request has it
  ASSERT_EQ(rpBuildGroupList(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(listedFiles(), (Files{"grp/g1/a", "grp/g2/c"}));
}

// A picked leader is taken without a leader query, whatever the request names.
TEST_F(GroupListTest, PickedLeaderSkipsTheLeaderQuery) {
  request("lonely");
  spec->bPick = 1;
  spec->groupLeaderId = objId("grp/g2");
  ASSERT_NE(spec->groupLeaderId, 0u);
  EXPECT_EQ(rpBuildGroupList(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(listedFiles(), (Files{}));  // g2 leads c directly, but no group of its own
  spec->groupLeaderId = objId("grp");
  EXPECT_EQ(rpBuildGroupList(ro, spec), 0);
  EXPECT_EQ(listedFiles(), (Files{"grp/g1/a", "grp/g1/b", "grp/g2/c"}));
}

// Objects that lead no group, or no object at all, are no group leader.
TEST_F(GroupListTest, AnObjectThatLeadsNoGroupGivesTwo) {
  for (const char* rel : {"lonely", "grp/plain", "missing"}) {
    request(rel);
    EXPECT_EQ(rpBuildGroupList(ro, spec), 2) << rel;
    EXPECT_EQ(obj()->listCount, 0u) << rel;
  }
}

// Among three active leaders the one inserted last leads, whatever their
// order in the answers.
TEST_F(GroupListTest, TheLatestActiveAnswerIsTheLeader) {
  ASSERT_TRUE(setInsDate("lead1", 10));
  ASSERT_TRUE(setInsDate("lead2", 20));
  ASSERT_TRUE(setInsDate("lead3", 5));
  request("lead*");
  ASSERT_EQ(rpBuildGroupList(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(listedFiles(), (Files{"lead2/k2/f"}));
}

// A path filter on another file system than every member's passes them all over.
TEST_F(GroupListTest, PathFilterOfAnotherFileSystemAddsNothing) {
  request("grp");
  char filter[] = "/proc/self";
  spec->groupPathFilter = filter;
  EXPECT_EQ(rpBuildGroupList(ro, spec), 0) << fx->serverLog();
  spec->groupPathFilter = nullptr;
  EXPECT_EQ(obj()->listCount, 0u);
}

TEST_F(GroupListTest, QueryGroupLeadersListsEveryMemberWithItsMark) {
  LinkedList_t* members = nullptr;
  ASSERT_EQ(baQueryGroupLeaders(fx->session(), nullptr, nullptr, fsID, objId("grp"), 0, 1,
                                RP_GROUP_TYPE_LEADERS, &members),
            0);
  std::vector<std::string> got;
  for (llNode_t* n = members->head; n; n = n->next) {
    auto* m = static_cast<groupMember_t*>(n->data);
    got.push_back(std::string(m->name).substr(root.size() + 1) + ":" +
                  std::to_string(m->isGroupLeader));
    EXPECT_EQ(m->fsID, fsID);
  }
  delete_LinkedList(members);
  EXPECT_EQ(got, (Files{"grp/g1:1", "grp/g2:1", "grp/plain:0"}));
  ASSERT_EQ(baQueryGroupLeaders(fx->session(), nullptr, nullptr, fsID, objId("lonely"), 0, 1,
                                RP_GROUP_TYPE_LEADERS, &members),
            2);
  delete_LinkedList(members);
}

// Depth first: a component's own members, then each subgroup's, and the XML
// metadata group never as a subgroup.
TEST_F(GroupListTest, ShadowCopyGroupsAreWalkedDepthFirst) {
  request("vss");
  spec->func = FUNC_LIST_RESTORE;
  spec->vssListP = components({{"vss", 0}});
  ASSERT_EQ(rpBuildVssFileList(ro, spec, spec->vssListP), 0) << fx->serverLog();
  EXPECT_EQ(listedFiles(), (Files{"vss/t1", "vss/s1/s1f", "vss/s1/s2/s2f"}));
}

// A component without members does not end the walk, whether it is
// reported or not.
TEST_F(GroupListTest, EmptyComponentDoesNotEndTheWalk) {
  for (const int reportEmpty : {1, 0}) {
    request("vss");
    spec->func = FUNC_LIST_RESTORE;
    LinkedList_t* list = components({{"lonely", reportEmpty}, {"vss/s1/s2", 0}});
    const int rc = rpBuildVssFileList(ro, spec, list);
    delete_LinkedList(list);
    EXPECT_EQ(rc, 0) << fx->serverLog();
    EXPECT_EQ(listedFiles(), (Files{"vss/s1/s2/s2f"})) << reportEmpty;
    delete_RestoreObj(ro);
    ro = new_RestoreObj(fx->session(), RP_BACKUP, nullptr, nullptr);
  }
}

TEST_F(GroupListTest, ShadowCopyListEdges) {
  request("vss");
  spec->func = FUNC_LIST_RESTORE;
  EXPECT_EQ(rpBuildVssFileList(ro, spec, nullptr), 2);
  LinkedList_t* empty = new_LinkedList(rpFreeVssComponent, 0);
  EXPECT_EQ(rpBuildVssFileList(ro, spec, empty), 2);
  delete_LinkedList(empty);
  // The local snapshot copy restores these files itself.
  spec->localCopyMode = 1;
  spec->sysObjFlags = 0x40;
  LinkedList_t* list = components({{"vss", 0}});
  EXPECT_EQ(rpBuildVssFileList(ro, spec, list), 0);
  EXPECT_EQ(obj()->listCount, 0u);
  spec->localCopyMode = 0;
  // Each component's flags hold while it is listed; the request's come back.
  static_cast<vssComponent_t*>(list->head->data)->flags = RP_VSS_FLAG_FILELIST_A;
  EXPECT_EQ(rpBuildVssFileList(ro, spec, list), 0);
  EXPECT_EQ(spec->sysObjFlags, 0x40);
  EXPECT_NE(static_cast<vssComponent_t*>(list->head->data)->fileList, nullptr);
  delete_LinkedList(list);
}

// The XML group is found under the component group; its files were stored
// as plain files, so the second query finds them.
TEST_F(GroupListTest, XmlListFindsTheMetadataGroupAndItsFiles) {
  request("vss");
  spec->func = FUNC_LIST_RESTORE;
  spec->objType = RS_OBJ_VSS_COMPONENT_LIST;
  spec->vssListP = new_LinkedList(StandardFreeDestructor, 0);
  auto* top = static_cast<uint64_t*>(rvqMalloc(sizeof(uint64_t), __FILE__, __LINE__));
  *top = objId("vss");
  spec->vssListP->llInsertAtBottom(spec->vssListP, top);
  ASSERT_EQ(rpBuildVssXmlFileList(ro, spec), 0) << fx->serverLog();
  EXPECT_EQ(listedFiles(), (Files{"vss/meta/x1"}));
  // A group with no XML group under it.
  *top = objId("vss/s1/s2");
  EXPECT_EQ(rpBuildVssXmlFileList(ro, spec), 2);
}

}  // namespace
