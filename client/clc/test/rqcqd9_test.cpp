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
#include "common/ba/pipeline/txnsend.h"
#include "common/cu/cubackup.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/filespac.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/enginefixture.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/linklist.h"
#include "common/ut/nfdate.h"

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
  // The heading and its separator stand over both lines.
  const std::vector<std::string> head = clctest::linesWith(p.out, "Backup Date");
  ASSERT_EQ(head.size(), 1u) << p.out;
  const size_t at = p.out.find(head[0]) + head[0].size() + 1;
  const std::string separator = p.out.substr(at, p.out.find('\n', at) - at);
  for (const std::string& line : {local[0], server[0]})
    EXPECT_TRUE(clctest::fitsColumns(head[0], separator, line))
        << head[0] << "\n" << separator << "\n" << line;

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

// The name a configuration file gets in its directory: the last component
// of the full name; a "." or ".." anywhere refuses it.
TEST(Qd9ConfigFiles, OnlyAPlainLastComponentIsTaken) {
  struct Case {
    const char* fullName;
    const char* want;  // null: refused
  } const kCases[] = {
      {"/testdb/db2diag.cfg", "db2diag.cfg"},
      {"/testdb/sub/dir/inst.cfg", "inst.cfg"},
      {"/testdb/.profile", ".profile"},
      {"/testdb/..cfg", "..cfg"},
      {"plain", "plain"},
      {"/testdb/../../etc/passwd", nullptr},
      {"/testdb/cfg/../rvq.sys", nullptr},
      {"/testdb/./rvq.sys", nullptr},
      {"/testdb/..", nullptr},
      {"/testdb/a/.", nullptr},
      {"/testdb/", nullptr},
      {"/", nullptr},
      {"", nullptr},
  };
  for (const Case& c : kCases) {
    char out[256] = "unchanged";
    EXPECT_EQ(qd9ConfigFileName(c.fullName, out, sizeof out), c.want != nullptr) << c.fullName;
    if (c.want != nullptr) EXPECT_STREQ(out, c.want) << c.fullName;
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

// One configuration file of a database backup: the low-level name the
// server keeps it under (below the high-level name "/cfg") and its bytes.
struct ConfigMember {
  std::string ll, data;
};

// Puts a local backup of database testdb, taken at when, on the server at
// port the way a database backup lays one out: the group tree (host
// dbhost, partition NODE0000), then each file sent from scratch into the
// database's file space as a member of the partition group. In a child with
// a session of its own; 0, or the number of the step that failed (its code
// on standard error).
int putDatabaseBackup(int port, const char* node, const char* password, const std::string& scratch,
                      const nfDate& when, const std::vector<ConfigMember>& files) {
  return testsupport::inChild([&]() -> int {
    auto fail = [](int step, int rc) {
      fprintf(stderr, "putDatabaseBackup: step %d failed: rc %d\n", step, rc);
      return step;
    };
    testsupport::installEngineGlobals();
    std::unique_ptr<clientOptions> opts = testsupport::tcpClientOptions(port, node);
    snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", password);
    optionsP = opts.get();
    Sess_o* sess = new_SessionObject(opts.get(), 1);
    if (sess == nullptr) return fail(1, 0);
    if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) return fail(2, rc);
    std::unique_ptr<corrSTable_t, void (*)(corrSTable_t*)> stable(
        new_CorrSTable(const_cast<char*>(node), nullptr, 0, 0, nullptr, 0), delete_CorrSTable);
    std::unique_ptr<corrCTable_t, void (*)(corrCTable_t*)> ctable(new_CorrCTable(),
                                                                  delete_CorrCTable);
    int rc = 0;
    qd9DatabaseGroupQuery_t* rec =
        qd9GroupCreateDatabaseQueryEntry("testdb", "inst", "testdb", QD9_LOC_LOCAL, &when, &rc);
    if (rec == nullptr) return fail(3, rc);
    rec->backupType = QD9_BACKUP_FULL;
    rec->size = 4096;
    rec->hosts = new_LinkedList(qd9HostListDestructor, 0);
    qd9HostGroupQuery_t* h = qd9GroupCreateHostQueryEntry("dbhost", &rc);
    h->partitions = new_LinkedList(qd9PartitionListDestructor, 0);
    auto* part = qd9GroupCreatePartitionQueryEntry("NODE0000", nullptr, &rc);
    h->partitions->llInsertAtBottom(h->partitions, part);
    rec->hosts->llInsertAtBottom(rec->hosts, h);
    char fsName[FS_NAME_MAX + 1];
    uint32_t fsID = 0;
    if ((rc = qd9GroupCreateGroups(rec, fsName, ctable.get(), stable.get(), &fsID, 1, 1, 0, nullptr,
                                   sess)))
      return fail(4, rc);
    // The members: read from scratch, inserted under the database's file
    // space (the group spec's), each joining the partition group.
    fileSpec_t* group = fmNewFileSpec(fsName, "", "");
    group->fsID = fsID;
    if ((rc = cuBeginTxn(sess)) ||
        (rc = cuGroupHandler(sess, GROUP_ACTION_ADD, GROUP_TYPE_PEER, &part->groupId, nullptr)))
      return fail(5, rc);
    for (const ConfigMember& m : files) {
      clctest::writeFile(scratch + "/cfg" + m.ll, m.data);
      fileSpec_t* spec = fmNewFileSpec(scratch.c_str(), "/cfg", m.ll.c_str());
      spec->fsID = fsID;
      spec->bIsFSCaseSensitive = 1;
      TxnBlock b{};
      b.fileSpec = spec;
      b.itemKind = TXN_ITEM_FILE;
      if ((rc = fioGetAttrib(spec, &b.attr, 0))) return fail(6, rc);
      b.attr.mcNum = 1;
      b.attr.cgNum = 1;
      b.mediaWait = 1;
      b.state = 1;
      rc = sdSendObj(
          sess, &b, [](int, TxnBlock*, void*) { return RC_CONTINUE; }, nullptr, nullptr, 0, nullptr,
          nullptr, group, 1, 0, nullptr);
      fmDeleteFileSpec(spec);
      if (rc != 0) return fail(7, rc);
    }
    unsigned char vote = CU_VOTE_COMMIT, reason = 0;
    if ((rc = cuEndTxn(sess, &vote, &reason)) || vote != CU_VOTE_COMMIT) return fail(8, rc + reason);
    fmDeleteFileSpec(group);
    if ((rc = qd9GroupCloseGroups(rec, stable.get(), 1, 1, sess))) return fail(9, rc);
    qd9DbListDestructor(rec);
    delete_SessionObject(sess);
    return 0;
  });
}

// The whole road of RESTORE QD9UDB, which replaces without asking, over
// backups whose partition holds configuration files: a file lands below the
// installation directory in the configuration files' own directory with its
// bytes, then the plug-in restores the database; a name with a ".." refuses
// the restore before anything is written, and a link planted at a file's
// place is not followed. The options file, the set-user-id rvqtca and what
// lies outside stay as they were.
TEST_F(Qd9AsUser, RestoreBringsConfigurationFilesIntoTheirOwnDirectory) {
  start("funcmap " + testsupport::funcMapHex({15, 18, 23, 29}) + "\n");
  const std::string inst = run.dir.file("inst");
  std::filesystem::create_directories(inst + "/plugins");
  const std::string lib = inst + "/plugins/libPlugQd9.so";
  std::filesystem::copy_file(RVQ_FAKE_QD9_PLUGIN, lib);
  chmod(lib.c_str(), 0755);
  run.dir.write("inst/fakeqd9.script", "options 1\n");
  const std::string tca = run.dir.write("inst/rvqtca", "the trusted agent\n");
  chmod(tca.c_str(), 04755);
  const std::string outside = run.dir.write("outside/victim", "keep me\n");
  const std::string own = inst + "/" + QD9_CONFIG_DIR + "/";

  // Every file below dir but the plug-in's dump, with its bytes and mode.
  auto snapshot = [](const std::string& dir) {
    std::vector<std::string> got;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (e.path().filename() == "fakeqd9.dump") continue;
      struct stat st {};
      lstat(e.path().c_str(), &st);
      // Contents of the small files; the plug-in's library by its size.
      const bool small = S_ISREG(st.st_mode) && st.st_size < 4096;
      got.push_back(e.path().string() + " " + std::to_string(st.st_mode) + " " +
                    (small ? testsupport::readFile(e.path()) : std::to_string(st.st_size)));
    }
    std::sort(got.begin(), got.end());
    return got;
  };
  struct Case {
    const char* what;
    std::vector<ConfigMember> files;
    std::function<void()> before;
    std::vector<std::pair<std::string, std::string>> landed;  // name in the own directory, bytes
    bool refused;  // message 1082 and a failed command: nothing restored, the plug-in not called
  } const kCases[] = {
      {"a plain name lands with its bytes",
       {{"/db2diag.cfg", "DIAGLEVEL=3\n"}},
       [] {},
       {{"db2diag.cfg", "DIAGLEVEL=3\n"}},
       false},
      {"the installation's own names and a name below a directory stay in the own directory",
       {{"/rvq.sys", "SERVERNAME evil\n"}, {"/sub/rvqtca", "#!/bin/sh\n"}},
       [] {},
       {{"rvq.sys", "SERVERNAME evil\n"}, {"rvqtca", "#!/bin/sh\n"}},
       false},
      {"a name that climbs out refuses the whole backup, its good files too",
       {{"/db2diag.cfg", "DIAGLEVEL=9\n"}, {"/../rvq.sys", "SERVERNAME evil\n"}},
       [] {},
       {},
       true},
      {"a name that climbs out from below a directory",
       {{"/sub/../../rvqtca", "#!/bin/sh\n"}},
       [] {},
       {},
       true},
      {"a link at a file's place is not followed",
       {{"/db2diag.cfg", "DIAGLEVEL=4\n"}},
       [&] {
         std::filesystem::remove(own + "db2diag.cfg");
         std::filesystem::create_symlink(outside, own + "db2diag.cfg");
       },
       {{"db2diag.cfg", "DIAGLEVEL=4\n"}},
       false},
      {"a link in place of the own directory refuses the restore",
       {{"/db2diag.cfg", "DIAGLEVEL=5\n"}},
       [&] {
         std::filesystem::remove_all(own);
         std::filesystem::create_directory_symlink(run.dir.file("outside"),
                                                   inst + "/" + QD9_CONFIG_DIR);
       },
       {},
       true},
  };
  int month = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string scratch = run.dir.file("seed" + std::to_string(month));
    ASSERT_EQ(putDatabaseBackup(run.server->port(), kNode, kPassword, scratch, at(2026, month++, 1),
                                c.files),
              0);
    c.before();
    const std::vector<std::string> instBefore = snapshot(inst),
                                   outsideBefore = snapshot(run.dir.file("outside"));
    std::filesystem::remove(inst + "/fakeqd9.dump");
    std::string out;
    const int rc =
        result({"restore", "qd9udb", "-database=testdb", "-backupdestination=local"}, &out);
    EXPECT_EQ(rc != 0, c.refused) << rc << "\n" << out;
    EXPECT_EQ(has(out, "QBS1082E"), c.refused) << out;
    EXPECT_EQ(
        has(testsupport::readFile(inst + "/fakeqd9.dump"), "action 1 database=testdb backups=1"),
        !c.refused)
        << out;
    EXPECT_EQ(snapshot(run.dir.file("outside")), outsideBefore);
    std::vector<std::string> instWant = instBefore;
    if (!c.landed.empty()) {
      struct stat st {};
      ASSERT_EQ(lstat((inst + "/" + QD9_CONFIG_DIR).c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    for (const auto& [name, bytes] : c.landed) {
      struct stat st {};
      ASSERT_EQ(lstat((own + name).c_str(), &st), 0) << name << "\n" << out;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
      EXPECT_EQ(testsupport::readFile(own + name), bytes) << name;
    }
    // Besides what landed, nothing of the installation changed.
    std::vector<std::string> instAfter = snapshot(inst);
    auto landedHere = [&](const std::string& line) {
      if (line.rfind(inst + "/" + QD9_CONFIG_DIR + " ", 0) == 0) return true;  // made by the first
      for (const auto& l : c.landed)
        if (line.rfind(own + l.first + " ", 0) == 0) return true;
      return false;
    };
    std::erase_if(instAfter, landedHere);
    std::erase_if(instWant, landedHere);
    EXPECT_EQ(instAfter, instWant) << out;
  }
  struct stat st {};
  ASSERT_EQ(stat(tca.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  EXPECT_EQ(testsupport::readFile(tca), "the trusted agent\n");
  EXPECT_TRUE(has(testsupport::readFile(inst + "/rvq.sys"), "SERVERNAME local")) << "rvq.sys";
}

}  // namespace
