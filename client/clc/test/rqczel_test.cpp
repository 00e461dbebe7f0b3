// The application-server commands as a user runs them: rvqc against the
// stand-in server with the scripted application-server plug-in in the
// installation directory's plug-in directory, its calls read back from its
// log, the server's inventory read beside it.
#include "client/clc/rqczel.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/clc/test/rqclisting.h"
#include "common/ba/objects/zelobj.h"
#include "common/cu/cuqrepos.h"
#include "common/fio/fioattrib.h"
#include "common/testsupport/enginefixture.h"

namespace fs = std::filesystem;

namespace {

using clctest::has;

// Fixture for the plug-in tests. SetUp prepares the server, the plug-in and a small location to
// back up, script() steers the plug-in through environment variables, zel() runs one command, and
// calls(), leaders() and leaderWords() read back what it left behind. The server's inventory and
// the location last through a test, so a later command in the same test sees what the earlier ones
// did.
class ZelCommands : public clctest::Listing {
 protected:
  // Kept between runs: a variable set by script() applies to each later zel() call of the test
  // until it is set again.
  std::vector<std::string> env;

  void SetUp() override {
    start("funcmap " + testsupport::funcMapHex({6, 15, 18, 23, 29}) + "\n");
    fs::create_directories(run.dir.file("inst/plugins"));
    const std::string to = run.dir.file("inst/plugins/libPlugZel.so");
    fs::copy_file(std::string(RVQ_FAKE_PLUGIN_DIR) + "/librvqfakepi_zel.so", to);
    chmod(to.c_str(), 0755);
    fs::create_directories(run.dir.file("zel/config"));
    run.dir.write("zel/config/cell.xml", "<cell/>\n");
    run.dir.write("zel/config/node.xml", "<node/>\n");
    script("FAKE_ZEL_DIR", run.dir.file("zel/config"));
    // The log lies outside zel/config, so writing it does not change the location being backed up.
    script("FAKE_ZEL_LOG", run.dir.file("plugin.log"));
  }
  // Sets or replaces one variable. The comparison includes the equals sign, so a name that merely
  // begins another name does not match it.
  void script(const std::string& name, const std::string& value) {
    for (std::string& e : env)
      if (e.compare(0, name.size() + 1, name + "=") == 0) {
        e = name + "=" + value;
        return;
      }
    env.push_back(name + "=" + value);
  }
  // The command's own result (DISABLECONSISTENTRC) with input as its
  // standard input; *out has standard output and error.
  int zel(std::vector<std::string> args, std::string* out, const std::string& input = "") {
    args.push_back("-testflags=DISABLECONSISTENTRC");
    out->clear();
    // The file is written anew for each run. With no input it is empty, so a command that asks a
    // question meets the end of input instead of waiting on the test's own terminal.
    const std::string in = run.dir.write("answers", input);
    // The shell takes RVQC_PATH as $0 and the answers file as $1; after the shift, "$@" holds just
    // the command's arguments, passed on without being parsed again. Because of exec the exit
    // status is the client's own, of which only the low byte arrives.
    std::vector<std::string> shArgs{"-c", "f=$1; shift; exec \"$0\" \"$@\" < \"$f\"", RVQC_PATH, in};
    shArgs.insert(shArgs.end(), args.begin(), args.end());
    std::vector<std::string> e = run.env();
    e.insert(e.end(), env.begin(), env.end());
    return testsupport::runProgram("/bin/sh", shArgs, e, run.dir.path(), out);
  }
  std::string calls() { return clctest::slurpFile(run.dir.file("plugin.log")); }
  // Removing a file that does not exist is no error, so this may come before the plug-in's first
  // call.
  void clearCalls() { fs::remove(run.dir.file("plugin.log")); }
  // The active group leaders of the node's application-server backups.
  std::vector<testsupport::StoredObject> leaders() {
    std::vector<testsupport::StoredObject> out;
    for (const testsupport::StoredObject& o : testsupport::storedObjectsIn(run.dir.file("srv"), kNode))
      if (o.ll == "ZELGROUP" && o.state == 1) out.push_back(o);
    return out;
  }
  // The application words of the active leader's stored attributes; false
  // when there is none.
  bool leaderWords(uint32_t* pluginWord, uint32_t* appWord) {
    // Reads the inventory directly. When no row is found, both words keep the caller's values, so
    // callers check the result before they use them.
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(run.dir.file("srv/inventory.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      // The server may hold a lock on the database; the query then waits up to 10 seconds instead
      // of failing at once.
      sqlite3_busy_timeout(db, 10000);
      sqlite3_stmt* st = nullptr;
      // SQLite never finds a BLOB equal to a text literal, hence the cast of the name.
      sqlite3_prepare_v2(db,
                         "SELECT objInfo FROM versions WHERE kind = 0 AND state = 1 AND"
                         " CAST(ll AS TEXT) = 'ZELGROUP'",
                         -1, &st, nullptr);
      if (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        const std::string block = testsupport::sqliteBlob(st, 0);
        Attrib attr{};
        found = NetToAttrib(&attr, reinterpret_cast<const unsigned char*>(block.data()),
                            static_cast<unsigned>(block.size())) == 0;
        zelGetAppWords(&attr, pluginWord, appWord);
      }
      // The statement has to be finalized before the close, which would otherwise report the
      // database busy. Finalizing a null statement does nothing.
      sqlite3_finalize(st);
    }
    // Runs after a failed open too, since SQLite usually hands out a handle even then.
    sqlite3_close(db);
    return found;
  }
};

TEST_F(ZelCommands, BackupMakesTheNodesGroup) {
  std::string out;
  EXPECT_EQ(zel({"backup", "zel", "n1"}, &out), 0) << out;
  const std::vector<testsupport::StoredObject> l = leaders();
  ASSERT_EQ(l.size(), 1u) << out;
  EXPECT_EQ(l[0].objType, 20u);
  uint32_t p = 0, a = 0;
  ASSERT_TRUE(leaderWords(&p, &a));
  EXPECT_EQ(p, 1554u) << "plug-in 5.5.4";
  EXPECT_EQ(a, 6100u) << "application server 6.1.0, online";
  const std::string seen = calls();
  // The plug-in is prepared twice, once with offline=0 and once with offline=1, and the handle 77
  // comes back in both EndSend and Close.
  EXPECT_TRUE(has(seen, "PrepSend kind=1 node=n1 force=0 offline=0")) << seen;
  EXPECT_TRUE(has(seen, "PrepSend kind=1 node=n1 force=0 offline=1")) << "the list generation\n" << seen;
  EXPECT_TRUE(has(seen, "EndSend offline=0 handle=77")) << seen;
  EXPECT_TRUE(has(seen, "Close handle=77")) << seen;
  bool member = false;
  for (const testsupport::StoredObject& o : testsupport::storedObjectsIn(run.dir.file("srv"), kNode))
    if (o.ll == "cell.xml") member = true;
  EXPECT_TRUE(member) << "the location's files are backed up";
}

// The inventory is new, so there is no full group a differential could build on. The command
// warns, still ends with 0, and stores type 20 as a plain full backup does.
TEST_F(ZelCommands, DifferentialWithoutAFullBackupBecomesFull) {
  std::string out;
  EXPECT_EQ(zel({"backup", "zel", "n1", "-mode=differential"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "QBS1958W")) << out;
  const std::vector<testsupport::StoredObject> l = leaders();
  ASSERT_EQ(l.size(), 1u) << out;
  EXPECT_EQ(l[0].objType, 20u) << "a full group";
}

TEST_F(ZelCommands, AnUnlockedRepositoryEndsWithEight) {
  script("FAKE_ZEL_LOCK", "3");
  std::string out;
  EXPECT_EQ(zel({"backup", "zel", "n1"}, &out), 8) << out;
  EXPECT_TRUE(has(out, "QBS1558W")) << out;
  EXPECT_TRUE(has(calls(), "EndSend offline=1")) << calls();
  EXPECT_EQ(leaders().size(), 1u) << "the backup still ran";
  uint32_t p = 0, a = 0;
  ASSERT_TRUE(leaderWords(&p, &a));
  // One more than the 6100 of an online backup of the same 6.1.0 server.
  EXPECT_EQ(a, 6101u) << "made offline: an odd word";
}

// The plug-in is told to touch node.xml, one of the two files in the location. The result is 4 and
// no active leader may remain, or a later restore could take the group for a complete one.
TEST_F(ZelCommands, AFileChangedDuringTheBackupRemovesTheGroup) {
  script("FAKE_ZEL_TOUCH", run.dir.file("zel/config/node.xml"));
  std::string out;
  EXPECT_EQ(zel({"backup", "zel", "n1"}, &out), 4) << out;
  EXPECT_TRUE(has(out, "QBS1954E")) << out;
  EXPECT_TRUE(has(out, "QBS9091E The group could not be closed")) << out;
  EXPECT_TRUE(leaders().empty()) << out;
  EXPECT_TRUE(has(calls(), "EndSend")) << "the plug-in's backup still ends\n" << calls();
}

TEST_F(ZelCommands, ALocationOfAFileSpaceAloneIsRefused) {
  // The root directory names a file space with no path below it. The refusal comes after the
  // plug-in was prepared, so EndSend must still be called.
  script("FAKE_ZEL_DIR", "/");
  std::string out;
  EXPECT_EQ(zel({"backup", "zel", "n1"}, &out), 255) << out;
  EXPECT_TRUE(has(out, "QBS1081E")) << out;
  EXPECT_TRUE(has(calls(), "EndSend")) << calls();
}

// An empty answer to either question refuses the command before the plug-in is called. A node name
// of 70 characters is not refused but cut to its first 63.
TEST_F(ZelCommands, SetPasswordAsksNodeAndUser) {
  struct Case {
    std::string input;
    int result;
    std::string want;  // in the plug-in's log, or in the output for a refusal
  } const kCases[] = {
      {"n1\nadmin\n", 0, "SetPassword kind=2 node=n1 user=admin prompt=Application-server password: "},
      {std::string(70, 'x') + "\nadmin\n", 0,
       "node=" + std::string(63, 'x') + " user=admin "},
      {"\n", 255, "QBS1107E"},
      {"n1\n\n", 255, "QBS1107E"},
  };
  for (const Case& c : kCases) {
    // A SetPassword line left by an earlier case would make the check of the refusals fail.
    clearCalls();
    std::string out;
    EXPECT_EQ(zel({"set", "zelpassword"}, &out, c.input), c.result) << c.input << "\n" << out;
    if (c.result == 0) {
      EXPECT_TRUE(has(calls(), c.want)) << c.want << "\n" << calls();
      EXPECT_TRUE(has(out, "Application-server node: ")) << out;
    } else {
      EXPECT_TRUE(has(out, c.want)) << out;
      EXPECT_FALSE(has(calls(), "SetPassword")) << calls();
    }
  }
}

TEST_F(ZelCommands, RestoreComparesTheApplicationServerVersion) {
  std::string out;
  ASSERT_EQ(zel({"backup", "zel", "n1"}, &out), 0) << out;
  // With the originals gone, files found later can only have come from the server.
  fs::remove_all(run.dir.file("zel/config"));
  struct Case {
    const char* version;
    int result;
    // The backup was made with 6.1.0. Version 6.1.1 is refused with 5129, whose low byte is 9
    // (5129 - 20 * 256). The refused case runs first, while the destination still holds no file
    // that could hide a wrong restore.
    bool restored;
  } const kCases[] = {{"6.1.1", 5129 & 0xFF, false}, {"6.1.0", 0, true}};
  for (const Case& c : kCases) {
    script("FAKE_ZEL_APPVER", c.version);
    clearCalls();
    // Into a destination of the test's own: the files keep their whole paths below it.
    const std::string dest = run.dir.file("dst") + "/";
    EXPECT_EQ(zel({"restore", "zel", "n1", dest}, &out), c.result) << c.version << "\n" << out;
    // The source path is absolute, so it is appended to dst whole.
    EXPECT_EQ(fs::exists(run.dir.file("dst") + run.dir.file("zel/config/cell.xml")), c.restored)
        << c.version << "\n" << out;
    EXPECT_FALSE(fs::exists(run.dir.file("dst/ZELGROUP"))) << "the leader is no file";
    // EndRest is sent for a completed restore only, while Close follows in both cases.
    EXPECT_EQ(has(calls(), "EndRest"), c.restored) << calls();
    EXPECT_TRUE(has(calls(), "Close")) << calls();
  }
  // Without a destination the files go back where they were backed up from.
  ASSERT_FALSE(fs::exists(run.dir.file("zel/config/cell.xml")));
  // FAKE_ZEL_APPVER is still 6.1.0 from the last case, so the version check passes.
  EXPECT_EQ(zel({"restore", "zel", "n1"}, &out), 0) << out;
  EXPECT_EQ(clctest::slurpFile(run.dir.file("zel/config/cell.xml")), "<cell/>\n") << out;
}

TEST_F(ZelCommands, RestoreWithoutALeaderGoesOnAndAFailedOneSendsNoEnd) {
  std::string out;
  // A backup whose group was removed leaves the file space without an
  // active leader: nothing to compare, the restore goes on.
  script("FAKE_ZEL_TOUCH", run.dir.file("zel/config/node.xml"));
  ASSERT_EQ(zel({"backup", "zel", "n1"}, &out), 4) << out;
  // The next backup in this test has to succeed, so the file must no longer be touched.
  script("FAKE_ZEL_TOUCH", "");
  clearCalls();
  // The exit code is left unchecked; what counts is the message and that the plug-in was asked to
  // prepare the restore.
  zel({"restore", "zel", "n1", run.dir.file("dst") + "/"}, &out);
  EXPECT_TRUE(has(out, "QBS1567I")) << out;
  EXPECT_TRUE(has(calls(), "PrepRest")) << calls();

  // Now there is an active leader, so the failure below comes from the destination and not from a
  // missing group.
  ASSERT_EQ(zel({"backup", "zel", "n1"}, &out), 0) << out;
  clearCalls();
  run.dir.write("plainfile", "x");
  // A destination below a plain file cannot be made: the restore fails.
  EXPECT_EQ(zel({"restore", "zel", "n1", run.dir.file("plainfile") + "/sub/"}, &out), 4) << out;
  EXPECT_FALSE(has(calls(), "EndRest")) << calls();
  EXPECT_TRUE(has(calls(), "Close")) << calls();
}

TEST_F(ZelCommands, QueryRefusesMembersOfInactiveVersions) {
  std::string out;
  // Nothing has been backed up yet: the refusal depends on the two options together, not on what
  // the server holds.
  EXPECT_EQ(zel({"query", "zel", "n1", "-showmembers", "-inactive"}, &out), 255) << out;
  EXPECT_TRUE(has(out, "QBS1957E")) << out;
  ASSERT_EQ(zel({"backup", "zel", "n1"}, &out), 0) << out;
  EXPECT_EQ(zel({"query", "zel", "n1"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "ZELGROUP")) << out;
  // Without a node name the query finds the group as well.
  EXPECT_EQ(zel({"query", "zel"}, &out), 0) << out;
  EXPECT_TRUE(has(out, "ZELGROUP")) << out;
}

// Needs neither server nor plug-in. The digits of the plug-in word 1554 are the marker 1 followed
// by 5, 5 and 4. Those of the application word 6100 are version 6, release 1, level 0 and the
// offline flag, so an offline backup gives 6101.
TEST(ZelWords, VersionsRoundTripThroughTheLeaderAttributes) {
  // Zero-initialized, so the application level, which is not set below, is 0.
  zelObject_t obj{};
  obj.piVersion = 5;
  obj.piRelease = 5;
  obj.piLevel = 4;
  obj.appVersion = 6;
  obj.appRelease = 1;
  struct Case {
    int offline;
    uint32_t appWord;
  } const kCases[] = {{0, 6100}, {1, 6101}};
  for (const Case& c : kCases) {
    obj.offline = c.offline;
    Attrib attr{};
    zelSetAppWords(&attr, zelPluginWord(&obj), zelAppServerWord(&obj));
    uint32_t p = 0, a = 0;
    zelGetAppWords(&attr, &p, &a);
    EXPECT_EQ(p, 1554u);
    EXPECT_EQ(a, c.appWord);
    int marker, version, release, level;
    zelDecodeAppWords(p, a, &marker, &version, &release, &level);
    EXPECT_EQ(marker, 1);
    EXPECT_EQ(version, 6);
    EXPECT_EQ(release, 1);
    // The level stays 0 for 6101 too: the offline digit must not leak into it.
    EXPECT_EQ(level, 0);
  }
}

}  // namespace
