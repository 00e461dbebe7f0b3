// The database commands over database backups put on the stand-in server
// through the group functions, each command run in a child on the built
// catalogue; and TEST QD9GROUPS and QUERY QD9UDB as a user runs them.
#include "client/clc/rqcqd9.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/clc/cmdtables.h"
#include "client/clc/rvqccb.h"
#include "client/clc/test/consoleprompt.h"
#include "client/clc/test/rqclisting.h"
#include "common/ba/objects/dbgroup.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/filespac.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/linklist.h"

namespace {

using clctest::has;
using testsupport::EngineFixture;

nfDate at(int year, int mon, int day) {
  nfDate d{};
  d.year[0] = static_cast<uint8_t>(year >> 8);
  d.year[1] = static_cast<uint8_t>(year);
  d.mon = static_cast<uint8_t>(mon);
  d.day = static_cast<uint8_t>(day);
  d.hour = 12;
  return d;
}

class Qd9Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    fx = std::make_unique<EngineFixture>(
        RVQSERVER_PATH, "funcmap " + testsupport::funcMapHex({15, 18, 23, 29}) + "\n");
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
  }

  // One backup of database "sales" with one host of partitions NODE0001
  // and NODE0012, closed as the database plug-in closes it.
  void backup(uint8_t location, const nfDate& when, uint32_t type, uint16_t flags = 0) {
    std::unique_ptr<corrSTable_t, void (*)(corrSTable_t*)> stable(
        new_CorrSTable(const_cast<char*>(EngineFixture::kNode), nullptr, 0, 0, nullptr, 0),
        delete_CorrSTable);
    std::unique_ptr<corrCTable_t, void (*)(corrCTable_t*)> ctable(new_CorrCTable(),
                                                                  delete_CorrCTable);
    int rc = 0;
    qd9DatabaseGroupQuery_t* rec =
        qd9GroupCreateDatabaseQueryEntry("sales", "inst", "sales", location, &when, &rc);
    ASSERT_NE(rec, nullptr);
    rec->backupType = type;
    rec->size = 4096;
    rec->hosts = new_LinkedList(qd9HostListDestructor, 0);
    qd9HostGroupQuery_t* h = qd9GroupCreateHostQueryEntry("dbhost", &rc);
    h->partitions = new_LinkedList(qd9PartitionListDestructor, 0);
    for (const char* p : {"NODE0001", "NODE0012"})
      h->partitions->llInsertAtBottom(h->partitions,
                                      qd9GroupCreatePartitionQueryEntry(p, nullptr, &rc));
    rec->hosts->llInsertAtBottom(rec->hosts, h);
    char fsName[FS_NAME_MAX + 1];
    uint32_t fsID = 0;
    EXPECT_EQ(qd9GroupCreateGroups(rec, fsName, ctable.get(), stable.get(), &fsID, 1, 1, flags,
                                   nullptr, fx->session()),
              0);
    EXPECT_EQ(qd9GroupCloseGroups(rec, stable.get(), 1, 1, fx->session()), 0);
    qd9DbListDestructor(rec);
  }

  // body in a child with the fixture's session and options and a fresh
  // control block, which set fills first.
  clctest::Prompted run(const std::function<void(RvqcGlobalCB_t*)>& set,
                        const std::function<int(Sess_o*)>& body, const std::string& input = "") {
    return clctest::prompt(input, [&] {
      optionsP = fx->options();
      InitRvqcCB(&rvqcCB, 0);
      snprintf(rvqcCB.database, sizeof rvqcCB.database, "sales");
      rvqcCB.backupDestination = QD9_DEST_BOTH;
      rvqcCB.cmdCode = CMD_QUERY;  // the pager's headings are those of the listing
      rvqcCB.subCmdCode = SUB_QD9UDB;
      set(&rvqcCB);
      return body(fx->session());
    });
  }

  std::unique_ptr<EngineFixture> fx;
};

// The month of the first backup a restore or withdraw left in the plug-in's
// context, times 10, plus the number left; 0 without a list.
int chosen() {
  LinkedList_t* l = qd9GetContext()->dbList;
  if (l == nullptr || l->llIsEmpty(l)) return 0;
  auto* r = static_cast<qd9DatabaseGroupQuery_t*>(l->head->data);
  return r->backupDate.mon * 10 + static_cast<int>(l->llGetNumItems(l));
}

TEST_F(Qd9Commands, QueryListsKindStateAndMark) {
  backup(QD9_LOC_LOCAL, at(2026, 2, 1), QD9_BACKUP_INCR, QD9_STATE_BIT0);
  backup(QD9_LOC_SERVER, at(2026, 2, 2), QD9_BACKUP_FULL);
  const clctest::Prompted p = run([](RvqcGlobalCB_t*) {},
                                  [](Sess_o* s) {
                                    return QueryQd9(s, rvqcCB.database, rvqcCB.dbHostName,
                                                    rvqcCB.dbPartitionName, 0);
                                  });
  EXPECT_EQ(p.result, 0) << p.out << p.err;
  const std::vector<std::string> local = clctest::linesWith(p.out, "LOCAL -INCR");
  ASSERT_EQ(local.size(), 1u) << p.out;
  EXPECT_TRUE(has(local[0], "A* sales")) << local[0];
  const std::vector<std::string> server = clctest::linesWith(p.out, "KVR ");
  ASSERT_EQ(server.size(), 1u) << p.out;
  EXPECT_TRUE(has(server[0], "KVR           A  sales")) << server[0];
  EXPECT_EQ(clctest::count(p.out, "marked with '*'"), 1) << p.out;

  const clctest::Prompted none = run([](RvqcGlobalCB_t* c) { c->database[0] = '\0'; },
                                     [](Sess_o* s) { return QueryQd9(s, rvqcCB.database, nullptr, nullptr, 0); });
  EXPECT_EQ(none.result, -1);
  EXPECT_TRUE(has(none.out, "QBS2700E")) << none.out;
  EXPECT_EQ(none.runRc, 12);
}

TEST_F(Qd9Commands, ShowPrintsIdsAndConfigurationState) {
  backup(QD9_LOC_SERVER, at(2026, 2, 2), QD9_BACKUP_FULL);
  struct Case {
    int detail;
    std::vector<std::string> want, wantNot;
  } const kCases[] = {
      {0, {" sales\n"}, {"+ dbhost", "<no configuration files>"}},
      {1, {"+ dbhost", "  + NODE0012", "<no configuration files>", "<backup state (0000) '/BACKUP_STATE/KVR"}, {}},
  };
  for (const Case& c : kCases) {
    const clctest::Prompted p = run([&](RvqcGlobalCB_t* cb) { cb->detail = c.detail; },
                                    [](Sess_o* s) {
                                      return QueryQd9(s, rvqcCB.database, nullptr, nullptr, 1);
                                    });
    EXPECT_EQ(p.result, 0) << p.out << p.err;
    for (const std::string& w : c.want) EXPECT_TRUE(has(p.out, w)) << w << "\n" << p.out;
    for (const std::string& w : c.wantNot) EXPECT_FALSE(has(p.out, w)) << w << "\n" << p.out;
  }
}

TEST_F(Qd9Commands, RestoreAndWithdrawChooseTheirBackups) {
  // Three local backups: the newest is active; 2 is an incremental, 1 and 3
  // full ones, all with state bit 1.
  backup(QD9_LOC_LOCAL, at(2026, 1, 1), QD9_BACKUP_FULL, QD9_STATE_BIT1);
  backup(QD9_LOC_LOCAL, at(2026, 2, 1), QD9_BACKUP_INCR, QD9_STATE_BIT1);
  backup(QD9_LOC_LOCAL, at(2026, 3, 1), QD9_BACKUP_FULL, QD9_STATE_BIT1);
  struct Case {
    const char* what;
    int withdraw, inactive;
    int want;  // month * 10 + backups left
  } const kCases[] = {
      {"restore takes the active backup", 0, 0, 31},
      {"restore INACTIVE without PICK takes the newest inactive one", 0, 1, 21},
      {"withdraw keeps the incremental with bit 1 only", 1, 1, 21},
      {"withdraw of active backups: the full one is dropped", 1, 0, 0},
  };
  for (const Case& c : kCases) {
    const clctest::Prompted p = run(
        [&](RvqcGlobalCB_t* cb) { cb->inactive = c.inactive; },
        [&](Sess_o* s) {
          TEST_QD9.set = 1;
          TEST_QD9.value = 2 | 8;  // stop before the restore engine
          const int rc = RqcRestoreQd9(s, rvqcCB.database, nullptr, nullptr, c.withdraw);
          return rc != 0 ? -100 - rc : chosen();
        });
    EXPECT_EQ(p.result, c.want) << c.what << "\n" << p.out << p.err;
  }
}

TEST_F(Qd9Commands, PartitionNumbersAndACancelledPick) {
  backup(QD9_LOC_LOCAL, at(2026, 1, 1), QD9_BACKUP_FULL);
  struct Case {
    const char* what;
    const char* partition;
    int want;  // partitions of the kept backup's host, or the result
  } const kCases[] = {
      {"a number names NODE and four digits", "12", 1},
      {"a name is taken as it is", "NODE0001", 1},
      {"a number that names no partition", "3", -102},
  };
  for (const Case& c : kCases) {
    const clctest::Prompted p = run(
        [](RvqcGlobalCB_t*) {},
        [&](Sess_o* s) {
          TEST_QD9.set = 1;
          TEST_QD9.value = 2 | 8;
          char part[16];
          snprintf(part, sizeof part, "%s", c.partition);
          const int rc = RqcRestoreQd9(s, rvqcCB.database, nullptr, part, 0);
          if (rc != 0) return -100 - rc;
          LinkedList_t* l = qd9GetContext()->dbList;
          auto* r = static_cast<qd9DatabaseGroupQuery_t*>(l->head->data);
          auto* h = static_cast<qd9HostGroupQuery_t*>(r->hosts->head->data);
          return static_cast<int>(h->partitions->llGetNumItems(h->partitions));
        });
    EXPECT_EQ(p.result, c.want) << c.what << "\n" << p.out << p.err;
  }
  const clctest::Prompted quit = run(
      [](RvqcGlobalCB_t* cb) { cb->pick = 1; },
      [](Sess_o* s) { return RqcRestoreQd9(s, rvqcCB.database, nullptr, nullptr, 0); }, "q\n");
  EXPECT_EQ(quit.result, RQC_QD9_CANCELLED) << quit.out << quit.err;
  EXPECT_TRUE(has(quit.out + quit.err, "QBS1074E")) << quit.out << quit.err;
}

TEST_F(Qd9Commands, ShowInstanceIsTheSuperusersOnly) {
  const clctest::Prompted p = run([](RvqcGlobalCB_t*) {},
                                  [](Sess_o* s) {
                                    // An unprivileged grandchild: the helper still writes
                                    // its result file after the body.
                                    return testsupport::inChild([&] {
                                      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                                        return 99;
                                      const int rc = ShowQd9Instance(s, nullptr, nullptr);
                                      fflush(stdout);
                                      return rc == 928 ? 1 : 2;
                                    });
                                  });
  EXPECT_EQ(p.result, 1) << "928 without a prompt";
  EXPECT_EQ(p.out, "Only root user can invoke this command.\n");
}

TEST(Qd9ConfigFiles, OnlyAPlainLastComponentIsTaken) {
  struct Case {
    const char* ll;
    const char* want;  // null: refused
  } const kCases[] = {
      {"/db2diag.cfg", "db2diag.cfg"}, {"/sub/dir/inst.cfg", "inst.cfg"},
      {"/../../etc/passwd", "passwd"}, {"/", nullptr}, {"", nullptr},
      {"/..", nullptr},                {"/a/.", nullptr}, {"plain", "plain"},
  };
  for (const Case& c : kCases) {
    char out[256] = "unchanged";
    EXPECT_EQ(qd9ConfigFileName(c.ll, out, sizeof out), c.want != nullptr) << c.ll;
    if (c.want != nullptr) EXPECT_STREQ(out, c.want) << c.ll;
  }
}

// The configuration files' directory below the installation directory: made
// private when missing, taken as it is, and refused when a link or a file
// stands in its place (the place it points to left untouched).
TEST(Qd9ConfigFiles, TheirDirectoryIsOwnAndNeverALink) {
  testsupport::TempDir dir;
  const std::string inst = dir.file("inst") + "/", elsewhere = dir.file("elsewhere");
  std::filesystem::create_directories(inst);
  std::filesystem::create_directories(elsewhere);
  dir.setEnv("RVQ_DIR", inst);
  const std::string own = inst + QD9_CONFIG_DIR;
  struct Case {
    const char* what;
    std::function<void()> before;
    int rc;
  } const kCases[] = {
      {"missing", [] {}, 0},
      {"there already", [] {}, 0},
      {"a link in its place",
       [&] {
         std::filesystem::remove(own);
         std::filesystem::create_directory_symlink(elsewhere, own);
       },
       RC_SYMLINK},
      {"a file in its place",
       [&] {
         std::filesystem::remove(own);
         dir.write("inst/" + std::string(QD9_CONFIG_DIR), "");
       },
       RC_ACCESS_DENIED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    c.before();
    std::string got;
    EXPECT_EQ(qd9ConfigDir(&got), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(got, own + "/");
    struct stat st {};
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// TEST QD9GROUPS and the listing of what it made, as a user runs them.
class Qd9AsUser : public clctest::Listing {};

TEST_F(Qd9AsUser, TestGroupsThenQuery) {
  start("funcmap " + testsupport::funcMapHex({15, 18, 23, 29}) + "\n");
  std::string out;
  EXPECT_EQ(result({"test", "qd9groups", "-database=testdb", "-backupdestination=both"}, &out), 0)
      << out;
  EXPECT_TRUE(has(out, "qd9 group test driver.")) << out;
  const size_t local = out.find("creating group leader 'LOCAL'");
  const size_t server = out.find("creating group leader 'KVR'");
  ASSERT_NE(local, std::string::npos) << out;
  ASSERT_NE(server, std::string::npos) << out;
  EXPECT_LT(local, server) << "the local tree first";
  EXPECT_TRUE(has(out, "PARTITIONNAME_5")) << out;
  EXPECT_EQ(result({"query", "qd9udb", "-database=testdb", "-backupdestination=both", "-detail"},
                   &out),
            0)
      << out;
  EXPECT_EQ(clctest::linesWith(out, " testdb").size(), 2u) << out;
  EXPECT_TRUE(has(out, "HOSTNAME_2")) << out;
  EXPECT_TRUE(has(out, "PARTITIONNAME_5")) << out;
}


// RESTORE QD9UDB as a user runs it, through the restore engine to the
// database plug-in: the plug-in's text is shown first, its option bit puts
// the configuration files first, and the plug-in's answer is the command's.
TEST_F(Qd9AsUser, RestoreRunsThroughTheDatabasePlugin) {
  struct Case {
    const char* what;
    bool plugin;
    const char* script;
    int want;
    std::vector<const char*> wantOut, notOut;
    const char* wantDump;  // null: the plug-in never restored
  } const kCases[] = {
      {"the plug-in restores",
       true,
       "options 1\ntext Stop the database manager first.\n",
       0,
       {"Stop the database manager first.", "Restoring the database's configuration files first."},
       {"QBS1573E"},
       "action 1 database=testdb backups=1"},
      {"without its option bit no configuration files", true, "", 0, {},
       {"configuration files first", "Stop the database"},
       "action 1 database=testdb backups=1"},
      {"the plug-in fails", true, "rc action 12\n", 12, {}, {}, "action 1"},
      {"no database plug-in", false, "", 4004 & 0xff,
       {"No database plug-in is installed: database restores are not available."},
       {"configuration files first", "snapshot"}, nullptr},
  };
  start("funcmap " + testsupport::funcMapHex({15, 18, 23, 29}) + "\n");
  std::string out;
  ASSERT_EQ(result({"test", "qd9groups", "-database=testdb", "-backupdestination=local"}, &out), 0)
      << out;
  const std::string lib = run.dir.file("inst/plugins/libPlugQd9.so");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(run.dir.file("inst/plugins"));
    std::filesystem::create_directories(run.dir.file("inst/plugins"));
    if (c.plugin) {
      std::filesystem::copy_file(RVQ_FAKE_QD9_PLUGIN, lib);
      chmod(lib.c_str(), 0755);
    }
    run.dir.write("inst/fakeqd9.script", c.script);
    std::filesystem::remove(run.dir.file("inst/fakeqd9.dump"));
    const int rc =
        result({"restore", "qd9udb", "-database=testdb", "-backupdestination=local"}, &out);
    EXPECT_EQ(rc != 0, c.want != 0) << rc << "\n" << out;
    for (const char* w : c.wantOut) EXPECT_TRUE(has(out, w)) << w << "\n" << out;
    for (const char* w : c.notOut) EXPECT_FALSE(has(out, w)) << w << "\n" << out;
    const std::string dump = testsupport::readFile(run.dir.file("inst/fakeqd9.dump"));
    if (c.wantDump != nullptr)
      EXPECT_TRUE(has(dump, c.wantDump)) << dump;
    else
      EXPECT_EQ(dump, "");
  }
}

}  // namespace
