// The group commands: QUERY GROUP and DELETE GROUP as a user runs them
// against the stand-in server (group leaders put into its inventory beside
// a real backup), and the sort order of the group pick.
#include "client/clc/rqcgroup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "client/clc/test/rqclisting.h"
#include "common/ba/restore/rpgroup.h"
#include "common/cu/cuqrepos.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/enginerun.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string funcMap(std::initializer_list<unsigned> bits) {
  return "funcmap " + testsupport::funcMapHex(bits) + "\n";
}

constexpr unsigned kFuncGroups = 29, kFuncRetentionProtection = 31, kFuncEnhancedQuery = 15;

class Groups : public ::testing::Test {
 protected:
  testsupport::EngineRun run{RVQC_PATH, RVQSERVER_PATH, RVQ_TEST_NLS_DIR};

  // backup: one file backed up first (a server under retention protection
  // takes none).
  void start(const std::string& profile, bool backup = true) {
    ASSERT_TRUE(run.start(profile, "GRPNODE", "grppw1", true)) << run.serverLog();
    fs::create_directory_symlink(std::string(RVQ_TEST_BUILD_DIR_PATH) + "/vyr",
                                 run.dir.file("inst/vyr"));
    run.dir.write("inst/rvq.sys", testsupport::readFile(run.dir.file("inst/rvq.sys")) +
                                      "TESTFLAGS LOCALVYR\n");
    fs::create_directories(run.dir.file("tree"));
    run.dir.write("tree/a.txt", "alpha\n");
    std::string out;
    if (backup) ASSERT_EQ(result({"selective", run.dir.file("tree/a.txt")}, &out), 0) << out;
  }
  int result(std::vector<std::string> args, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    out->clear();  // the runner appends
    return run.run(args, out);
  }
  int answered(std::vector<std::string> args, const std::string& input, std::string* out) {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    const std::string in = run.dir.write("stdin", input), got = run.dir.file("stdout");
    const int rc = testsupport::inChild([&] {
      if (freopen(in.c_str(), "r", stdin) == nullptr) return 125;
      std::string text;
      const int code = run.run(args, &text, true);
      FILE* f = fopen(got.c_str(), "w");
      if (f == nullptr) return 125;
      fputs(text.c_str(), f);
      fclose(f);
      return code;
    });
    *out = testsupport::readFile(got);
    return rc;
  }
  std::string transcript() { return testsupport::readFile(run.dir.file("transcript")); }
  // A group leader version of <name> beside the backed-up file, as the
  // backup's own version with the leader's type and insert date (the
  // inventory keeps a name without its leading delimiter).
  void addLeader(const std::string& name, int objType, const std::string& dateHex) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(run.dir.file("srv/inventory.db").c_str(), &db), SQLITE_OK);
    // The server may be inside a transaction of its own just now.
    sqlite3_busy_timeout(db, 10000);
    const std::string sql =
        "INSERT INTO versions(kind, node, fsID, hl, ll, objType, state, mgmtClass, owner,"
        " objInfo, attrib, insDate, deactDate, groupLeader, description, expDate, pack,"
        " packOffset, packLength) SELECT kind, node, fsID, hl, CAST('" + name +
        "' AS BLOB), " + std::to_string(objType) +
        ", 1, mgmtClass, owner, objInfo, attrib, X'" + dateHex +
        "', deactDate, 0, description, expDate, pack, packOffset, packLength FROM versions"
        " WHERE CAST(ll AS TEXT) = 'a.txt' AND kind = 0 LIMIT 1;";
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
    sqlite3_free(err);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }
  std::string leader(const std::string& name) { return run.dir.file("tree") + "/" + name; }
};

TEST_F(Groups, QueryGroupRefusals) {
  start(funcMap({kFuncGroups}));
  struct Case {
    std::vector<std::string> args;
    int result;
    const char* want;
  } const kCases[] = {
      {{"query", "group"}, 255, "QBS1079E"},
      {{"query", "group", leader("g"), "-showmembers", "-inactive"}, 255, "QBS1957E"},
  };
  for (const Case& c : kCases) {
    const size_t before = transcript().size();
    std::string out;
    EXPECT_EQ(result(c.args, &out), c.result) << c.args.back() << "\n" << out;
    EXPECT_TRUE(has(out, c.want)) << c.want << "\n" << out;
    EXPECT_FALSE(has(transcript().substr(before), " in 0x47 ")) << "no query was sent";
  }
}

TEST_F(Groups, QueryGroupNeedsTheServersGroups) {
  start("");
  std::string out;
  EXPECT_EQ(result({"query", "group", leader("g")}, &out), 3030 & 0xFF) << out;
  EXPECT_TRUE(has(out, "QBS1943E")) << out;
}

// The server answers a plain query of group leaders in either form: the
// plain one, or the enhanced one that marks each leader and names the groups
// it hangs under.
class GroupsEitherForm : public Groups, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string profile(std::initializer_list<unsigned> bits) {
    return funcMap(bits) + "leaderanswers " + GetParam() + "\n";
  }
};
INSTANTIATE_TEST_SUITE_P(LeaderAnswers, GroupsEitherForm, ::testing::Values("plain", "enhanced"));

// Of a full and a later differential version the differential one is the
// group's newest leader and the one listed.
TEST_P(GroupsEitherForm, QueryGroupListsTheNewestLeader) {
  start(profile({kFuncGroups}));
  addLeader("web", 20, "07E60101000000");
  addLeader("web", 21, "07E70101000000");
  std::string out;
  EXPECT_EQ(result({"query", "group", leader("web")}, &out), 0) << out;
  EXPECT_TRUE(has(out, "  A  DIFF " + leader("web") + "\n")) << out;
  EXPECT_FALSE(has(out, "  A  FULL ")) << out;
  // The heading stands over the line's columns.
  std::istringstream in(out);
  std::vector<std::string> all;
  for (std::string l; std::getline(in, l);) all.push_back(l);
  for (size_t i = 0; i + 2 < all.size(); ++i)
    if (has(all[i + 2], "  A  DIFF "))
      EXPECT_TRUE(clctest::fitsColumns(all[i], all[i + 1], all[i + 2]))
          << all[i] << "\n" << all[i + 1] << "\n" << all[i + 2];
  // With INACTIVE every version is listed.
  EXPECT_EQ(result({"query", "group", leader("web"), "-inactive"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "  A  DIFF " + leader("web") + "\n")) << out;
  EXPECT_TRUE(has(out, "  A  FULL " + leader("web") + "\n")) << out;
}

// The groups a backup made: a full group, then a differential one built on
// it, each listed as the newest leader after its run.
TEST_P(GroupsEitherForm, QueryGroupListsTheGroupsABackupMade) {
  start(profile({15, 18, 23, kFuncGroups}));
  run.dir.write("g.lst", run.dir.file("tree/a.txt") + "\n");
  const std::vector<std::string> backup = {"backup", "group", "-filelist=" + run.dir.file("g.lst"),
                                           "-groupname=nightly", "-virtualfsname=/grp"};
  std::string out;
  for (const char* mode : {"full", "differential"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = backup;
    args.push_back(std::string("-mode=") + mode);
    ASSERT_EQ(result(args, &out), 0) << out;
    EXPECT_EQ(result({"query", "group", "/grp/nightly"}, &out), 0) << out;
    const std::string kind = std::string(mode) == "full" ? "FULL" : "DIFF";
    EXPECT_TRUE(has(out, "  A  " + kind + " /grp/nightly\n")) << out;
    EXPECT_EQ(result({"query", "group", "/grp/nightly", "-inactive"}, &out), 0) << out;
    EXPECT_TRUE(has(out, "  A  FULL /grp/nightly\n")) << out;
  }
  EXPECT_TRUE(has(out, "  A  DIFF /grp/nightly\n")) << out;
}

// SHOWMEMBERS lists the leader, then the member table under its heading;
// a leader without a top-level version has nothing to list.
TEST_F(Groups, ShowMembers) {
  start(funcMap({kFuncGroups}));
  addLeader("web", 20, "07E60101000000");
  std::string out;
  EXPECT_EQ(result({"query", "group", leader("web"), "-showmembers"}, &out), 0) << out;
  const size_t line = out.find("  A  FULL " + leader("web") + "\n");
  const size_t heading =
      out.find("Size  Backup Date          Mgmt Class                     A/I File");
  ASSERT_NE(line, std::string::npos) << out;
  ASSERT_NE(heading, std::string::npos) << out;
  EXPECT_LT(line, heading);

  EXPECT_EQ(result({"query", "group", leader("none"), "-showmembers"}, &out), 255) << out;
  EXPECT_TRUE(has(out, "QBS1084W")) << out;
  EXPECT_EQ(result({"query", "group", leader("w*"), "-showmembers"}, &out), 255) << out;
  EXPECT_TRUE(has(out, "QBS1081E")) << out;
}

TEST_F(Groups, DeleteGroup) {
  start(funcMap({kFuncGroups}));
  std::string out;
  const size_t before = transcript().size();
  EXPECT_EQ(answered({"delete", "group", leader("web")}, "n\n", &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS1294I")) << out;
  EXPECT_TRUE(has(out, "QBS1074E")) << out;
  EXPECT_FALSE(has(transcript().substr(before), " in 0x47 ")) << "nothing was asked";

  EXPECT_EQ(result({"delete", "group"}, &out), 255) << out;
  EXPECT_TRUE(has(out, "QBS1079E")) << out;
}

// Confirmed, the group's leader goes from the server: of a full and a later
// differential version the differential one, the newest, as the active
// versions go. Another group and the file stay.
TEST_F(Groups, DeleteGroupAnsweredYes) {
  start(funcMap({kFuncGroups, kFuncEnhancedQuery}));
  addLeader("web", 20, "07E60101000000");
  addLeader("web", 21, "07E70101000000");
  addLeader("app", 20, "07E60101000000");
  std::string out;
  const size_t before = transcript().size();
  EXPECT_EQ(answered({"delete", "group", leader("web")}, "y\n", &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS1291I Deleting group '" + leader("web") + "' finished.")) << out;
  EXPECT_FALSE(has(out, "QBS1292E")) << out;
  EXPECT_TRUE(has(transcript().substr(before), " in 0x9a ")) << "ObjectDel was sent";

  EXPECT_EQ(result({"query", "group", leader("web"), "-inactive"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "  A  FULL " + leader("web") + "\n")) << out;
  EXPECT_FALSE(has(out, "  DIFF " + leader("web") + "\n")) << out;
  EXPECT_EQ(result({"query", "group", leader("app")}, &out), 0) << out;
  EXPECT_TRUE(has(out, "  A  FULL " + leader("app") + "\n")) << out;
  EXPECT_EQ(result({"query", "backup", run.dir.file("tree/a.txt")}, &out), 0) << out;
  EXPECT_TRUE(has(out, run.dir.file("tree/a.txt"))) << out;
}

TEST_F(Groups, DeleteGroupUnderRetentionProtection) {
  start(funcMap({kFuncGroups, kFuncRetentionProtection}), false);
  std::string out;
  EXPECT_EQ(result({"delete", "group", leader("web")}, &out), 929 & 0xFF) << out;
  EXPECT_TRUE(has(out, "QBS1448E")) << out;
}

// The pick shows the versions of one leader newest first, after path and
// name.
TEST(GroupPick, MembersSortByPathNameThenNewestFirst) {
  struct M {
    const char* path;
    const char* name;
    uint16_t year;
  } const kMembers[] = {
      {"/b", "/g", 2020}, {"/a", "/g", 2019}, {"/a", "/g", 2021}, {"/a", "/f", 2018},
  };
  std::vector<ServerAttrib> srv(4);
  std::vector<groupMember_t> m(4);
  std::vector<groupMember_t*> order;
  for (int i = 0; i < 4; ++i) {
    srv[i] = ServerAttrib{};
    srv[i].insDate.year[0] = static_cast<uint8_t>(kMembers[i].year >> 8);
    srv[i].insDate.year[1] = static_cast<uint8_t>(kMembers[i].year);
    m[i] = groupMember_t{};
    m[i].path = const_cast<char*>(kMembers[i].path);
    m[i].name = const_cast<char*>(kMembers[i].name);
    m[i].srvAttr = &srv[i];
    order.push_back(&m[i]);
  }
  qsort(order.data(), order.size(), sizeof order[0], CmpMember);
  std::vector<std::string> got;
  for (const groupMember_t* x : order)
    got.push_back(std::string(x->path) + x->name + ":" +
                  std::to_string((x->srvAttr->insDate.year[0] << 8) | x->srvAttr->insDate.year[1]));
  EXPECT_EQ(got, (std::vector<std::string>{"/a/f:2018", "/a/g:2021", "/a/g:2019", "/b/g:2020"}));
}

}  // namespace
