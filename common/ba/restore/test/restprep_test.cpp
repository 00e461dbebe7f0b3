/*
 * Checks how a restore request is set up and prepared, through rpSetupRestSpec and
 * rpPreRestoreProcessing, without building real object lists. Scripted hooks stand in for the list
 * builders: they note which one ran, leave a chosen entry count in the spec and return a chosen
 * code. Hooks and status callback reach the running test's record through one global pointer, so a
 * fixture sets it before installing the hooks and clears it last. The first fixture works on a
 * session object alone; the second signs on to a server process, because a pick list is followed
 * by a session check.
 */
#include "common/ba/restore/restprep.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <memory>

#include <string>
#include <vector>

#include "common/ba/restore/restobj.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

// What the scripted list builders and the status callback saw.
struct Seen {
  std::vector<std::string> builds;  // builder name and the object's rpType
  int answer = RC_OK;               // what the builders answer
  int entries = 0;                  // numListEntries they leave
  std::vector<std::pair<int, int>> reports;  // callback type, value
  std::vector<std::string> reportNames;
  // Counts switching on and switching off alike, so a balanced request adds 2.
  int quietCalls = 0;
  int mountWait = 0;
};
// The hooks capture nothing, so this pointer is their only way to the current test's record. It is
// null between tests, and a hook that ran then would dereference null.
Seen* gSeen = nullptr;

// Reads rpType at the moment of the call, which shows whether the type was switched before the
// builder ran. Entry count and return code are scripted independently, so a test can combine a
// no-match code with a count of 5.
int record(const char* what, void* rObj, RestoreSpec_t* spec) {
  gSeen->builds.push_back(std::string(what) + ":" +
                          std::to_string(static_cast<RestorePrivObject_t*>(rObj)->rpType));
  spec->numListEntries = gSeen->entries;
  return gSeen->answer;
}
const rpPrepHooks_t kHooks = {
    .buildRestList = [](void* r, RestoreSpec_t* s) { return record("query", r, s); },
    .buildOneFile = [](void* r, RestoreSpec_t* s, Attrib*, void*, ServerAttrib*) {
      return record("one", r, s);
    },
    .buildGroupList = [](void* r, RestoreSpec_t* s) { return record("group", r, s); },
    .buildVssFileList = [](void* r, RestoreSpec_t* s, LinkedList_t*) { return record("vss", r, s); },
    .buildVssXmlFileList = [](void* r, RestoreSpec_t* s) { return record("vssxml", r, s); },
    .mountWait = [](void*) { return gSeen->mountWait; },
    .setQuietMode = [](void*, int on) {
      ++gSeen->quietCalls;
      // Answers the opposite of the requested mode: on gives 0, off gives 1.
      return on ? 0 : 1;
    },
};

// Copies the names into strings during the call, because the pointers in the record do not outlive
// the report. A null name becomes an empty part, so the text keeps its three separators.
int statusCallback(int type, rCallBackData* rec, void*, int value, uint64_t, double, int) {
  gSeen->reports.emplace_back(type, value);
  gSeen->reportNames.push_back(std::string(rec->fs ? rec->fs : "") + "|" + (rec->hl ? rec->hl : "") +
                               "|" + (rec->ll ? rec->ll : "") + "|" +
                               (rec->msgText ? rec->msgText : ""));
  return RC_CONTINUE;
}

class RestPrepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    gSeen = &seen;
    rpSetPrepHooks(&kHooks);
    testhooks::reset();
    sessGlobalInit();
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    sess = new_SessionObject(opts, 0);
    ASSERT_NE(sess, nullptr);
    ro = static_cast<RestorePrivObject_t*>(new_RestoreObj(sess, RP_BACKUP, statusCallback, nullptr));
    ASSERT_NE(ro, nullptr);
  }
  // Takes things down in reverse order of creation: the restore object goes before the session it
  // was built on, and the options go after the session that was given them.
  void TearDown() override {
    for (RestoreSpec_t* s : specs) {
      rmDestroyRestSpec(s);
      delete_RestoreSpec(s);
    }
    delete_RestoreObj(ro);
    delete_SessionObject(sess);
    sessGlobalDestroy();
    delete opts;
    rpSetPrepHooks(nullptr);
    testhooks::reset();
    gSeen = nullptr;
  }
  // The returned spec belongs to the fixture, which frees it in TearDown, so tests can create one
  // per table row without cleaning up. The three fixed name parts reappear in the expected report
  // text.
  RestoreSpec_t* spec(func_t func) {
    RestoreSpec_t* s = new_RestoreSpec(-1);
    specs.push_back(s);
    s->func = func;
    s->srcFileSpec = fmNewFileSpec("/nofs", "/dir", "/file");
    return s;
  }
  Seen seen;
  clientOptions* opts = nullptr;
  Sess_o* sess = nullptr;
  RestorePrivObject_t* ro = nullptr;
  std::vector<RestoreSpec_t*> specs;
};

TEST_F(RestPrepTest, RestartRequestIsAlreadySetUp) {
  struct Case {
    int dirsOnly, filesOnly, mountWait;
    uint8_t wantType;
    int wantWait;
  };
  // With neither flag set the type is RM_ANY. The middle row sets both flags and shows that
  // directories win over files.
  const Case kCases[] = {
      {0, 0, 0, RM_ANY, RM_WAIT_QUIET},
      {1, 1, 1, RM_OBJ_DIR, RM_WAIT_PROMPT},
      {0, 1, 0, RM_OBJ_FILE, RM_WAIT_QUIET},
  };
  for (const Case& c : kCases) {
    RestoreSpec_t* s = spec(FUNC_RESTORE);
    s->bRestartSpec = 1;
    s->bDirsOnly = c.dirsOnly;
    s->bFilesOnly = c.filesOnly;
    s->fsTableP = reinterpret_cast<corrSTable_t*>(1);  // never looked at
    seen.mountWait = c.mountWait;
    EXPECT_EQ(rpSetupRestSpec(ro, s), RC_OK);
    EXPECT_EQ(ro->objType, c.wantType);
    EXPECT_EQ(ro->waitMsgMode, c.wantWait);
    // The mount-wait answer shows in two places: 1 gives RM_WAIT_PROMPT and a set session flag, 0
    // gives RM_WAIT_QUIET and a cleared one.
    EXPECT_EQ(sessGetBool(sess, SESS_RESTORE_ACTIVE), c.mountWait);
    EXPECT_EQ(ro->dirTreeP, nullptr);  // no final set-up ran
  }
}

TEST_F(RestPrepTest, SetUpByOperation) {
  struct Case {
    int func;
    int want;
    bool finalSetUp;
  };
  // Three outcomes are covered: accepted with final set-up, accepted without it (FUNC_MAILSERVER,
  // FUNC_DATABASE), and refused, for which 18 and -1 serve as values.
  const Case kCases[] = {
      {FUNC_RESTORE, RC_OK, true},        {FUNC_EXPIRE, RC_OK, true},
      {FUNC_IMAGE_NOPROC, RC_OK, true},   {FUNC_BACKUPSET, RC_OK, true},
      {FUNC_NAS_RESTORE2, RC_OK, true},   {FUNC_MAILSERVER, RC_OK, false},
      {FUNC_DATABASE, RC_OK, false},      {18, RC_UNKNOWN_REQUEST, false},
      {-1, RC_UNKNOWN_REQUEST, false},
  };
  for (const Case& c : kCases) {
    // A new object per row, because dirTreeP is the sign that final set-up ran and one left by an
    // earlier row would hide a missing set-up.
    void* fresh = new_RestoreObj(sess, RP_BACKUP, nullptr, nullptr);
    RestoreSpec_t* s = spec(static_cast<func_t>(c.func));
    EXPECT_EQ(rpSetupRestSpec(fresh, s), c.want) << c.func;
    EXPECT_EQ(static_cast<RestorePrivObject_t*>(fresh)->dirTreeP != nullptr, c.finalSetUp) << c.func;
    if (c.func == FUNC_BACKUPSET) {
      EXPECT_EQ(s->objClass, 7);
    }
    delete_RestoreObj(fresh);
  }
}

TEST_F(RestPrepTest, OnlyListTypesZeroThreeAndFourArePrepared) {
  // The numbers are func values. The empty build record afterwards shows that each was refused
  // before a list builder was called.
  for (int f : {3, 4, 6, 9, 10, 14, 15, 16, 18}) {
    EXPECT_EQ(rpPreRestoreProcessing(ro, spec(static_cast<func_t>(f))), RC_UNKNOWN_REQUEST) << f;
  }
  EXPECT_TRUE(seen.builds.empty());
}

TEST_F(RestPrepTest, ArchiveOperationsQueryArchiveCopies) {
  struct Case {
    func_t func;
    int wantRpType;
  };
  const Case kCases[] = {{FUNC_RESTORE, RP_BACKUP}, {FUNC_RETRIEVE, RP_ARCHIVE},
                         {FUNC_ARCH_DELETE, RP_ARCHIVE}, {FUNC_RETENTION_EVENT, RP_ARCHIVE}};
  for (const Case& c : kCases) {
    // The object is shared by all rows, so the type is put back first; otherwise RP_ARCHIVE left
    // by one row could satisfy the next.
    rmSetrpType(ro, RP_BACKUP);
    seen.builds.clear();
    // A non-zero count keeps the request off the path for an empty list.
    seen.entries = 1;
    EXPECT_EQ(rpPreRestoreProcessing(ro, spec(c.func)), RC_OK);
    ASSERT_EQ(seen.builds.size(), 1u);
    EXPECT_EQ(seen.builds[0], "query:" + std::to_string(c.wantRpType)) << c.func;
  }
}

TEST_F(RestPrepTest, TheListComesFromWhereTheRequestSays) {
  seen.entries = 1;
  RestoreSpec_t* nqr = spec(FUNC_RESTORE);
  nqr->noQryRestore = 1;
  EXPECT_EQ(rpPreRestoreProcessing(ro, nqr), RC_OK);
  EXPECT_TRUE(seen.builds.empty());

  RestoreSpec_t* one = spec(FUNC_RESTORE);
  one->bSingleFile = 1;
  // A builder's failure code must come back unchanged: 17 goes in and 17 comes out. The answer is
  // then set back so that the later requests succeed.
  seen.answer = 17;
  EXPECT_EQ(rpPreRestoreProcessing(ro, one), 17);
  seen.answer = RC_OK;

  RestoreSpec_t* nds = spec(FUNC_RESTORE);
  // Both shortcuts are requested, but the FM_TSA_NDS type cancels them: the flags are cleared and
  // the list comes from the ordinary query, the second entry in the expected list.
  nds->noQryRestore = nds->bSingleFile = 1;
  nds->srcFileSpec->tsaType = FM_TSA_NDS;
  EXPECT_EQ(rpPreRestoreProcessing(ro, nds), RC_OK);
  EXPECT_EQ(nds->noQryRestore, 0);
  EXPECT_EQ(nds->bSingleFile, 0);

  RestoreSpec_t* group = spec(FUNC_RESTORE);
  group->listMode = 1;
  EXPECT_EQ(rpPreRestoreProcessing(ro, group), RC_OK);
  RestoreSpec_t* xml = spec(FUNC_LIST_RESTORE);
  xml->listMode = 1;
  // In list mode this object type alone separates the vssxml builder from the vss one used by the
  // next request.
  xml->objType = RS_OBJ_VSS_COMPONENT_LIST;
  EXPECT_EQ(rpPreRestoreProcessing(ro, xml), RC_OK);
  RestoreSpec_t* vss = spec(FUNC_LIST_RESTORE);
  vss->listMode = 1;
  EXPECT_EQ(rpPreRestoreProcessing(ro, vss), RC_OK);

  RestoreSpec_t* sysObj = spec(FUNC_SYSTEM_OBJECT);
  EXPECT_EQ(rpPreRestoreProcessing(ro, sysObj), RC_OK);
  EXPECT_EQ(sysObj->func, FUNC_RESTORE);

  // Seven requests give six entries, since the first one builds no list. The 0 after each colon is
  // the object's rpType, which stays the backup type throughout.
  const std::vector<std::string> want = {"one:0", "query:0", "group:0", "vssxml:0", "vss:0", "query:0"};
  EXPECT_EQ(seen.builds, want);
  EXPECT_TRUE(seen.reports.empty());
}

TEST_F(RestPrepTest, NothingMatchedIsReportedForFileListEntriesAndGivesZero) {
  struct Case {
    int answer, entries, fromFileList;
    size_t wantReports;
  };
  // Nothing matched means either success with 0 entries or RC_SRV_NO_MATCH, whatever the count:
  // the second row reports despite 5 entries. The third row is silent because its name is not from
  // a file list, the last because 3 entries were found.
  const Case kCases[] = {
      {RC_OK, 0, 1, 1},
      {RC_SRV_NO_MATCH, 5, 1, 1},
      {RC_SRV_NO_MATCH, 0, 0, 0},
      {RC_OK, 3, 1, 0},
  };
  for (const Case& c : kCases) {
    seen.reports.clear();
    seen.reportNames.clear();
    seen.answer = c.answer;
    seen.entries = c.entries;
    RestoreSpec_t* s = spec(FUNC_RESTORE);
    s->srcFileSpec->isFileListObj = c.fromFileList;
    s->srcFileSpec->bIsFSCaseSensitive = 0;  // the report still shows the name as given
    EXPECT_EQ(rpPreRestoreProcessing(ro, s), RC_OK);
    // Must be a fatal check, because the lines below index the first report.
    ASSERT_EQ(seen.reports.size(), c.wantReports) << c.answer << " " << c.entries;
    if (c.wantReports) {
      EXPECT_EQ(seen.reports[0], std::make_pair(static_cast<int>(RCB_FAILED), RC_SRV_NO_MATCH));
      // The last part is the message text, which holds the file space name again.
      EXPECT_EQ(seen.reportNames[0], "/nofs|/dir|/file|/nofs");
    }
    // The name is folded to upper case in each row, reported or not, while the report above still
    // shows the lower-case form.
    EXPECT_STREQ(s->srcFileSpec->ll, "/FILE");
  }
  // The record keeps no pointer into the names freed after the report.
  EXPECT_EQ(ro->cbDataP->fs, nullptr);
  EXPECT_EQ(ro->cbDataP->msgText, nullptr);
}

}  // namespace

namespace {

// The same node and password are registered with the server and put into the client options;
// sign-on needs both sides to agree.
constexpr const char kNode[] = "NODE1";
constexpr const char kNodePswd[] = "SECRET1";

// Preparation against the stand-in server: the pick list's result is the
// session check that follows it.
class RestPrepServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    // Writing to a connection whose peer has gone raises SIGPIPE, which by default ends the
    // process. Ignored, it becomes an ordinary write error, which matters for the test that stops
    // the server.
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    gSeen = &seen;
    rpSetPrepHooks(&kHooks);
    testhooks::reset();
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    testsupport::installSessionSeams();
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"), kNode, kNodePswd), 0);
    server = testsupport::startServerWithProfile(RVQSERVER_PATH, dir, "", false);
    ASSERT_GT(server->port(), 0) << server->log();
    opts = testsupport::tcpClientOptions(server->port(), kNode);
    snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", kNodePswd);
    sess = new_SessionObject(opts.get(), 1);
    ASSERT_NE(sess, nullptr);
    // Proves the session works before the test body starts, so a later failure can be put down to
    // what the test itself did.
    ASSERT_EQ(CheckSession(sess, SESS_CHECK_ONLY), RC_OK) << server->log();
    ro = new_RestoreObj(sess, RP_BACKUP, statusCallback, nullptr);
    ASSERT_NE(ro, nullptr);
    s = new_RestoreSpec(-1);
    s->func = FUNC_RESTORE;
    s->srcFileSpec = fmNewFileSpec("/nofs", "/dir", "/file");
    s->bPick = 1;
  }
  void TearDown() override {
    rmDestroyRestSpec(s);
    delete_RestoreSpec(s);
    delete_RestoreObj(ro);
    // A failed assertion in SetUp skips the test body but TearDown still runs, so the session may
    // not exist here.
    if (sess) delete_SessionObject(sess);
    server.reset();
    testsupport::removeSessionSeams();
    sessGlobalDestroy();
    opts.reset();
    rpSetPrepHooks(nullptr);
    testhooks::reset();
    gSeen = nullptr;
  }
  long picks() {
    long n = 0;
    // Each comparison adds 1 or 0, giving the number of pick lists shown since the hooks were last
    // reset.
    for (const testhooks::Call& call : testhooks::calls()) n += call.hook == "pkPickHandler";
    return n;
  }
  Seen seen;
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  void* ro = nullptr;
  RestoreSpec_t* s = nullptr;
};

TEST_F(RestPrepServerTest, PickListOnASignedOnSessionSucceeds) {
  seen.entries = 2;
  EXPECT_EQ(rpPreRestoreProcessing(ro, s), RC_OK);
  EXPECT_EQ(picks(), 1);
}

TEST_F(RestPrepServerTest, ALostServerAfterThePickListFailsTheRequest) {
  seen.entries = 2;
  // The scripted builder needs no server, so the list is still built and picked from; one recorded
  // pick shows that the failure came after that point.
  server.reset();  // the server goes while the user picks
  const int rc = rpPreRestoreProcessing(ro, s);
  EXPECT_NE(rc, RC_OK);
  EXPECT_EQ(picks(), 1);
}

TEST_F(RestPrepServerTest, PickListKindsFollowTheOperation) {
  struct Case {
    func_t func;
    uint8_t eventType;
    int listMode, listPick;
    long wantKind;  // -1: no pick list shown
  };
  // Retention events choose their kind by event type, 1 to 4 giving 9 to 12, and
  // FUNC_BACKUP_DELETE shares 12. The last two rows show that in list mode a pick list appears
  // only if bListPick is set as well.
  const Case kCases[] = {
      {FUNC_RESTORE, 0, 0, 0, 0},         {FUNC_RETRIEVE, 0, 0, 0, 1},
      {FUNC_ARCH_DELETE, 0, 0, 0, 2},     {FUNC_EXPIRE, 0, 0, 0, 4},
      {FUNC_GROUP_DELETE, 0, 0, 0, 6},    {FUNC_RETENTION_EVENT, 1, 0, 0, 9},
      {FUNC_RETENTION_EVENT, 2, 0, 0, 10}, {FUNC_RETENTION_EVENT, 3, 0, 0, 11},
      {FUNC_RETENTION_EVENT, 4, 0, 0, 12}, {FUNC_BACKUP_DELETE, 0, 0, 0, 12},
      {FUNC_RESTORE_OWNLIST, 0, 0, 0, 7}, {FUNC_RESTORE, 0, 1, 1, 0},
      {FUNC_RESTORE, 0, 1, 0, -1},
  };
  seen.entries = 1;
  for (const Case& c : kCases) {
    testhooks::reset();
    seen.quietCalls = 0;
    // Hides the fixture's spec of the same name, which stays unused here and is freed in TearDown;
    // this one is freed at the end of each round.
    RestoreSpec_t* s = new_RestoreSpec(-1);
    s->func = c.func;
    s->srcFileSpec = fmNewFileSpec("/nofs", "/dir", "/file");
    s->bPick = 1;
    s->retentionEventType = c.eventType;
    s->listMode = c.listMode;
    s->bListPick = c.listPick;
    EXPECT_EQ(rpPreRestoreProcessing(ro, s), RC_OK);
    // Comparing the whole list of kinds also checks that the pick list was shown exactly once.
    std::vector<long> kinds;
    for (const testhooks::Call& call : testhooks::calls())
      if (call.hook == "pkPickHandler") kinds.push_back(call.arg);
    if (c.wantKind < 0)
      EXPECT_TRUE(kinds.empty()) << c.func;
    else
      EXPECT_EQ(kinds, std::vector<long>{c.wantKind}) << c.func << " event " << int(c.eventType);
    // Holds for the last row too, where no pick list is shown.
    EXPECT_EQ(seen.quietCalls, 2);  // switched on, then given back
    rmDestroyRestSpec(s);
    delete_RestoreSpec(s);
  }
}

}  // namespace
