/*
 * Drives the restore status callback with one code at a time and checks its return value, the
 * worker's counts, the audit log and the notices that reach the output. Codes that need no answer
 * are called directly on the test's thread, and their queued notices are read afterwards through
 * drain(). Codes that prompt run in a scripted worker while the message loop hands each prompt to
 * an answer function, whose reply must come back as the callback's result. The last tests replace
 * the journal connection's write function to see which names are sent and when the connection is
 * given up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/ba/pipeline/jnlclient.h"
#include "common/ba/pipeline/jnlproto.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/status/dccrclog.h"
#include "common/ba/status/ministat.h"
#include "common/ba/status/rcbdata.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/ba/status/taskstatus.h"
#include "common/fio/fioattrib.h"
#include "common/testsupport/cbdriver.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/recordingoutput.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pscomm.h"
#include "common/ut/dlogfile.h"

namespace {

using Seen = testsupport::RecordingOutput::Seen;
using Driver = testsupport::ScriptedCallbackDriver;

// The names are writable arrays because the record's fields take char pointers. The source file
// space differs from the destination's, so a wrong choice between them shows in the result.
char kFs[] = "/fs";
char kHl[] = "/dir";
char kLl[] = "/f";
char kSrcFs[] = "/srv";
char kText[] = "error text";

// A record of one ordinary file /fs/dir/f stored as /srv/dir/f.
struct Record {
  Attrib attr{};
  rCallBackData r{};
  Record() {
    attr.type = ATTRIB_KIND_FILE;
    attr.size = 100;
    r.fs = kFs;
    r.hl = kHl;
    r.ll = kLl;
    r.srcFs = kSrcFs;
    r.srcHl = kHl;
    r.srcLl = kLl;
    // The record points at its own attr member, so a copied Record would still refer to the
    // attributes of the one it was copied from.
    r.attrP = &attr;
    r.msgText = kText;
  }
};

struct Counts {
  int examined, completed, failed, deleted, expired, rebound;
  // Comparing all six counts at once also catches a count that moved when it should have stayed at
  // zero.
  bool operator==(const Counts& o) const {
    return examined == o.examined && completed == o.completed && failed == o.failed &&
           deleted == o.deleted && expired == o.expired && rebound == o.rebound;
  }
};

// One worker in a multi-threaded task status: notices wait in the queue until
// drain() runs the message loop, which folds the worker's counts into the
// status block, so counts are read before it. The audit log is a file of the
// temporary directory.
class RestStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    logMutexInit();
    auditLogFile.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    auditPath = dir.file(DLOG_AUDIT_LOG_NAME);
    ASSERT_NE(auditLogFile.utOpenOutputFile(auditPath.c_str(), 0), nullptr);
    ASSERT_EQ(ts.ccInitTaskStatus(5, nullptr, nullptr), 0);
    ts.ccSetOutputObject(&out, 0, 0, 0);
    // The 1 gives the tasklet its miniStatP record, which the progress, name and status text tests
    // read. A tasklet added with 0 has the codes 88 and 94 refused.
    t = ts.ccAddTasklet(nullptr, 1);
    ASSERT_NE(t, nullptr);
    rec.r.auditLogging = 1;
    jnlInstallRestoreNotice();  // as the start-up does
  }
  void TearDown() override {
    ts.ccDeleteTasklet(t);
    // The audit log is a global object, so it is initialised again here, while the temporary
    // directory that holds its file still exists.
    auditLogFile.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    logtest::stopMessages();
  }
  // Calls the callback on the test's own thread, where no message loop is running to answer a
  // prompt. Codes that wait for a reply therefore go through the scripted driver instead.
  int cb(int code, int rpRC = 0, uint64_t bytes = 0, double usec = 0, int kind = 0) {
    return DccTaskletStatus::ccRestStatusCallbackInterface(code, &rec.r, t, rpRC, bytes, usec,
                                                           kind);
  }
  std::vector<Seen> drain() {
    // With done already set, the loop works off what is queued and returns instead of waiting for
    // a worker to finish. The returned list covers the whole test and not just this call, so
    // callers look at its last entry or at how much it grew.
    int done = 1;
    ts.ccMsgLoop(&done, 1);
    return out.seen();
  }
  // Reads the whole file again on each call, so a caller finds the new lines by comparing the size
  // before and after.
  std::vector<std::string> auditLines() { return logtest::texts(testsupport::readFile(auditPath)); }
  Counts counts() {
    return {t->objectsExamined, t->objectsCompleted, t->objectsFailed,
            t->objectsDeleted,  t->objectsExpired,   t->objectsRebound};
  }

  testsupport::TempDir dir;
  std::string auditPath;
  DccTaskStatus ts{nullptr, 1};
  testsupport::RecordingOutput out;
  DccTaskletStatus* t = nullptr;
  Record rec;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as Counts.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Counts& c, std::ostream* os) {
  *os << "{examined " << c.examined << ", completed " << c.completed << ", failed " << c.failed
      << ", deleted " << c.deleted << ", expired " << c.expired << ", rebound " << c.rebound << "}";
}

TEST_F(RestStatusTest, CodesWithoutHandlerOnlyContinue) {
  for (int code : {0, 25, 29, 31, 38, 42, 51, 82, 95, 200}) {
    SCOPED_TRACE(code);
    // The byte count, time and kind are non-zero on purpose: a code that was handled by mistake
    // would leave a trace in the totals checked below.
    EXPECT_EQ(cb(code, 106, 1000, 5.0, 1), RC_CONTINUE);
  }
  EXPECT_EQ(counts(), (Counts{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t->totalBytes, 0u);
  EXPECT_TRUE(drain().empty());
}

// Replace modes the engine decided: the notice is shown, the engine gets the
// decision without a prompt.
TEST_F(RestStatusTest, FileExistsDecidedByReplaceModeDoesNotAsk) {
  struct Case {
    uint32_t replaceFile;
    int want;
    int wantExamined;
    size_t wantAudit;
  };
  // Only the skip is final at this point, so it alone is counted as examined and audited. A file
  // to be replaced is counted later, when code 3 reports it restored.
  const Case kCases[] = {
      {TM_REPLACE_ALL, 141, 0, 0},
      {TM_REPLACE_ALL_NEWER, 141, 0, 0},
      {TM_REPLACE_SKIP, 142, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.replaceFile);
    // Clears the worker's counts so that each case starts from zero. The audit file and the seen
    // notices keep growing, which is why their sizes are noted first.
    t->ccClearDeltas();
    size_t before = auditLines().size();
    size_t seenBefore = out.seen().size();
    rec.r.replaceFile = c.replaceFile;
    EXPECT_EQ(cb(5), c.want);
    EXPECT_EQ(t->objectsExamined, c.wantExamined);
    std::vector<std::string> audit = auditLines();
    ASSERT_EQ(audit.size() - before, c.wantAudit);
    if (c.wantAudit) {
      EXPECT_EQ(audit.back(), "QBS1659I Skipped: /fs/dir/f");
    }
    std::vector<Seen> seen = drain();
    ASSERT_EQ(seen.size(), seenBefore + 1);
    EXPECT_EQ(seen.back().op, "ccMsgFileExists");
    EXPECT_EQ(seen.back().waitForReply, 0);
  }
}

// Examined and failed objects counted so far: the message loop folds the
// tasklet's counts into the status block under the tasklet's lock, so both
// are read under it.
std::pair<int, int> countedSoFar(DccTaskStatus& ts, DccTaskletStatus* t) {
  // The sum does not depend on whether the loop has run yet: one examined object is 1 + 0 before
  // the fold and 0 + 1 after it. Without the lock a read could fall in the middle of the fold and
  // count it twice or miss it.
  t->ccLock();
  const DccStatusBlock* b = ts.ccGetStatusBlock();
  std::pair<int, int> n{static_cast<int>(t->objectsExamined + b->objectsExamined),
                        static_cast<int>(t->objectsFailed + b->objectsFailed)};
  t->ccUnlock();
  return n;
}

// Asked: the reply goes back unchanged; a skip is counted and written to
// the audit log, a replace is neither.
TEST(RestStatusPrompt, FileExistsAnswersAreCountedBySkipOrReplace) {
  ASSERT_EQ(logtest::startMessages(), 0);
  struct Case {
    int answer;
    int wantExamined;
  };
  const Case kCases[] = {{141, 0}, {904, 0}, {142, 1}, {905, 1}, {101, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    DccTaskStatus ts{nullptr, 1};
    ASSERT_EQ(ts.ccInitTaskStatus(5, nullptr, nullptr), 0);
    testsupport::RecordingOutput out;
    out.setAnswer([&](const std::string&, DccStatusBlock*, DccTaskletMsg* m) {
      // The cast gives null for other kinds of message, which are let through without a reply.
      if (auto* fe = dynamic_cast<DccTaskletMsgFileError*>(m)) fe->reply = c.answer;
      return RC_CONTINUE;
    });
    ts.ccSetOutputObject(&out, 0, 0, 0);
    Record rec;
    rec.r.replaceFile = TM_REPLACE_ASK;
    // The -1 shows that the worker's second step never ran, which a 0 would hide in the cases that
    // expect no count.
    int examined = -1;
    Driver d(&ts);
    // The steps run in order on the worker: first the callback, whose return value becomes
    // results(0)[0], then the reading of the counts while the tasklet is at hand.
    d.addWorker({Driver::rest(5, &rec.r), [&](DccTaskletStatus* t) {
                   examined = countedSoFar(ts, t).first;
                   return 0;
                 }});
    d.run();
    ASSERT_TRUE(d.registered(0));
    EXPECT_EQ(d.results(0)[0], c.answer);
    EXPECT_EQ(examined, c.wantExamined);
    std::vector<Seen> seen = out.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].op, "ccMsgFileExists");
    EXPECT_EQ(seen[0].waitForReply, 1);
    EXPECT_EQ(seen[0].llName, "/f");
  }
  logtest::stopMessages();
}

TEST_F(RestStatusTest, FailedObjectCountsOnlyRealFailures) {
  struct Case {
    int rpRC;
    int wantFailed;
    int wantMsgRc;
  };
  // Skipped and excluded objects are examined but not failed. The code shown to the user is the
  // one passed in, except for 167, which is shown as 951.
  const Case kCases[] = {
      {RC_KEY_FOR_ALL, 0, RC_KEY_FOR_ALL},  // skipped
      {RC_SKIP_OBJECT, 0, RC_SKIP_OBJECT},  // excluded
      {RC_ACCESS_DENIED, 1, RC_ACCESS_DENIED}, {167, 1, 951}, {2, 1, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rpRC);
    t->ccClearDeltas();
    EXPECT_EQ(cb(4, c.rpRC), RC_CONTINUE);
    EXPECT_EQ(t->objectsExamined, 1);
    EXPECT_EQ(t->objectsFailed, c.wantFailed);
    std::vector<Seen> seen = drain();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().msgID, TM_RESTORE_FAILED);
    EXPECT_EQ(seen.back().msgRc, c.wantMsgRc);
  }
  // The object failed by one text: a skip is examined, not failed.
  t->ccClearDeltas();
  EXPECT_EQ(cb(44, RC_KEY_FOR_ALL), RC_CONTINUE);
  EXPECT_EQ(counts(), (Counts{1, 0, 0, 0, 0, 0}));
  // The counts are not cleared between these two calls, so they add up: the skip gives one
  // examined, and the failure makes it two examined and one failed.
  EXPECT_EQ(cb(44, 167), RC_CONTINUE);
  EXPECT_EQ(counts(), (Counts{2, 0, 1, 0, 0, 0}));
  std::vector<Seen> seen = drain();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().msgID, TM_OBJ_FAILED);
  EXPECT_EQ(seen.back().msgRc, 951);
}

// Failures of the stored object itself name it by its source; without a
// source file space and a server table the destination's file space stands in.
TEST_F(RestStatusTest, StoredObjectFailureIsNamedByItsSource) {
  char srcHl[] = "/sdir";
  char srcLl[] = "/sf";
  char empty[] = "";
  struct Case {
    int rpRC;
    char* srcFs;
    const char* wantFs;
    const char* wantHl;
  };
  // In the second case the two sides are mixed: the file space is the destination's /fs, but the
  // directory is still the source's /sdir. A denied access concerns the destination, so both of
  // its names come from there even though a source is set.
  const Case kCases[] = {
      {RC_UNKNOWN_ATTRIB_FORMAT, kSrcFs, "/srv", "/sdir"},
      {RC_STREAM_INVALID, empty, "/fs", "/sdir"},
      {RC_ACCESS_DENIED, kSrcFs, "/fs", "/dir"},
  };
  rec.r.srcHl = srcHl;
  rec.r.srcLl = srcLl;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rpRC);
    rec.r.srcFs = c.srcFs;
    EXPECT_EQ(cb(4, c.rpRC), RC_CONTINUE);
    std::vector<Seen> seen = drain();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().fsName, c.wantFs);
    EXPECT_EQ(seen.back().hlName, c.wantHl);
  }
}

TEST_F(RestStatusTest, NoticesCountAndShowWhatTheirObjectDid) {
  struct Case {
    int code;
    int rpRC;
    int want;
    Counts wantCounts;
    uint16_t wantMsg;
    const char* wantAudit;  // null: none
  };
  // Similar codes differ in what they count. Code 11 adds a failure without an examined object,
  // while 14 adds both; 35 and 91 count a deletion as completed too, while 49 does not. Code 12 is
  // the only one here that returns 142 instead of 140.
  const Case kCases[] = {
      {1, 0, 140, {0, 0, 0, 0, 0, 0}, TM_RESTORE_START, nullptr},
      {3, 0, 140, {1, 1, 0, 0, 0, 0}, TM_RESTORED, "QBS1655I Restored: /fs/dir/f"},
      {9, 7, 140, {0, 0, 0, 0, 0, 0}, TM_RESTORE_FINISHED, nullptr},
      {11, 0, 140, {0, 0, 1, 0, 0, 0}, TM_DATA_UNAVAILABLE, nullptr},
      {12, 0, 142, {1, 0, 1, 0, 0, 0}, TM_FILE_READONLY, nullptr},
      {13, 0, 140, {0, 0, 0, 0, 0, 0}, TM_DIR_RESTORED, nullptr},
      {14, 0, 140, {1, 0, 1, 0, 0, 0}, TM_SIZE_EXCEEDED, nullptr},
      {19, 0, 140, {0, 0, 0, 0, 0, 0}, TM_NULL_SYMLINK, nullptr},
      {35, 0, 140, {1, 1, 0, 1, 0, 0}, TM_ARCHIVE_DELETE, nullptr},
      {36, 0, 140, {0, 0, 1, 0, 0, 0}, TM_DATA_SKIPPED, nullptr},
      {41, 646, 140, {1, 0, 1, 0, 0, 0}, TM_MISSING_COMPONENT, nullptr},
      {45, 0, 140, {1, 0, 0, 0, 1, 0}, TM_BACKUP_EXPIRE, "QBS1657I Expired: /fs/dir/f"},
      {49, 0, 140, {1, 0, 0, 1, 0, 0}, TM_DELETE_GROUP, nullptr},
      {50, 0, 140, {1, 0, 0, 0, 0, 1}, TM_RETENTION_EVENT, nullptr},
      {91, 0, 140, {1, 1, 0, 1, 0, 0}, TM_BACKUP_DELETE, "QBS1658I Deleted: /fs/dir/f"},
      {93, 0, 140, {1, 1, 0, 1, 0, 0}, TM_BACKUP_DELETE, "QBS1658I Deleted: /fs/dir/f"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    t->ccClearDeltas();
    size_t auditBefore = auditLines().size();
    EXPECT_EQ(cb(c.code, c.rpRC), c.want);
    EXPECT_EQ(counts(), c.wantCounts);
    std::vector<std::string> audit = auditLines();
    if (c.wantAudit) {
      ASSERT_EQ(audit.size(), auditBefore + 1);
      EXPECT_EQ(audit.back(), c.wantAudit);
    } else {
      // A notice without an audit text must leave the file as it was, although the record asks for
      // audit logging in each case.
      EXPECT_EQ(audit.size(), auditBefore);
    }
    std::vector<Seen> seen = drain();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().msgID, c.wantMsg);
  }
}

TEST_F(RestStatusTest, ProgressAddsForDataAndSetsForRemoteTotals) {
  rec.attr.size = 1000000;
  EXPECT_EQ(cb(2), RC_CONTINUE);  // a large object starts
  ASSERT_EQ(t->miniStatP->largeObject, 1u);
  // 250,000 of the object's 1,000,000 bytes make 25 per cent. The size must be set before code 2,
  // which starts the object and marks it as large.
  EXPECT_EQ(cb(10, 0, 250000, 3.0, 1), RC_CONTINUE);
  EXPECT_EQ(t->totalBytes, 250000u);
  EXPECT_EQ(t->dataXferTime, 3.0);
  EXPECT_EQ(t->miniStatP->percent, 25u);
  EXPECT_EQ(t->miniStatP->objFlags, 0x2000u);
  // Kind 3: media-wait time, no object progress.
  EXPECT_EQ(cb(10, 0, 0, 2.0, 3), RC_CONTINUE);
  EXPECT_EQ(t->dataXferTime, 5.0);
  EXPECT_EQ(t->miniStatP->percent, 25u);
  // Code 48 carries a running total and its own per cent.
  rec.r.remoteOp.wakeupFlag = 70;
  EXPECT_EQ(cb(48, 0, 700000, 0, 0), RC_CONTINUE);
  EXPECT_EQ(t->totalBytes, 700000u);
  EXPECT_EQ(t->curObjectBytes, 700000u);
  EXPECT_EQ(t->miniStatP->percent, 70u);
  EXPECT_EQ(t->miniStatP->objFlags, 0u);
  // Progress only changes the tasklet's own figures and queues no notice.
  EXPECT_TRUE(drain().empty());
}

// The object that starts names itself in the mini statistics: each name cut
// to fit its field, the high-level name to 1,023 bytes, a missing one empty.
TEST_F(RestStatusTest, StartingObjectNamesItselfCutToItsFields) {
  std::string longHl = "/" + std::string(2000, 'h');
  // The name is 401 bytes long, so the cut is tested only while MS_LL_NAME_SIZE is at most 401.
  // The last byte of the field is left for the terminator.
  std::string longLl = "/" + std::string(400, 'l');
  const struct {
    const char* what;
    char* hl;
    char* ll;
    std::string wantHl, wantLl;
  } kCases[] = {
      {"short", kHl, kLl, "/dir", "/f"},
      {"long", &longHl[0], &longLl[0], longHl.substr(0, 1023),
       longLl.substr(0, MS_LL_NAME_SIZE - 1)},
      {"missing", nullptr, nullptr, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    rec.r.hl = c.hl;
    rec.r.ll = c.ll;
    EXPECT_EQ(cb(2), RC_CONTINUE);
    EXPECT_EQ(std::string(t->miniStatP->fsName), "/fs");
    EXPECT_EQ(std::string(t->miniStatP->hlName), c.wantHl);
    EXPECT_EQ(std::string(t->miniStatP->llName), c.wantLl);
  }
}

TEST_F(RestStatusTest, MediaWaitLastsUntilACodeOfAnotherObject) {
  EXPECT_EQ(cb(15), RC_CONTINUE);
  EXPECT_EQ(t->waitingForMedia, 1);
  // Starting an object does not end the wait; only the data reported by code 10 below does, and
  // curStatus then goes from 2 to 1.
  EXPECT_EQ(cb(2), RC_CONTINUE);
  EXPECT_EQ(t->waitingForMedia, 1);
  EXPECT_EQ(t->curStatus, 2);
  EXPECT_EQ(cb(10, 0, 1, 0, 1), RC_CONTINUE);
  EXPECT_EQ(t->waitingForMedia, 0);
  EXPECT_EQ(t->curStatus, 1);
}

TEST_F(RestStatusTest, StatusTextAndYesNoNeedAMiniStatRecord) {
  // This second tasklet has no mini statistics record. The callback is called directly for it,
  // since cb() always passes the fixture's own tasklet.
  DccTaskletStatus* bare = ts.ccAddTasklet(nullptr, 0);
  ASSERT_NE(bare, nullptr);
  for (int code : {88, 94}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(DccTaskletStatus::ccRestStatusCallbackInterface(code, &rec.r, bare, 0, 0, 0, 0),
              RC_UNEXPECTED);
  }
  ts.ccDeleteTasklet(bare);
  // The refused codes must not have queued anything, which also keeps the single notice expected
  // below unambiguous.
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(cb(88), RC_CONTINUE);
  EXPECT_STREQ(t->miniStatP->statusText, kText);
  std::vector<Seen> seen = drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].msgID, TM_STATUS);
  EXPECT_EQ(seen[0].statusCode, 16u);
}

TEST_F(RestStatusTest, AccessDeniedWithoutAskingSkipsAndCounts) {
  // With this flag set the callback answers 144 by itself and queues no prompt. The object still
  // counts as examined, just as when a user answers 144.
  rec.r.existsFlag = 1;
  EXPECT_EQ(cb(7, RC_ACCESS_DENIED), 144);
  EXPECT_EQ(t->objectsExamined, 1);
  EXPECT_TRUE(drain().empty());
}

// Prompts answered by a scripted output; each case its own operation, since
// the task status remembers answers given for all objects.
struct PromptCase {
  const char* name;
  int code;
  int rpRC;
  int answer;
  int want;
  int wantExamined;
  int wantFailed;
  uint16_t wantMsg;
};

// Makes GoogleTest show the case's name in place of the bytes of the structure.
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class RestPromptTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(RestPromptTest, ReplyReachesTheEngine) {
  const PromptCase& c = GetParam();
  ASSERT_EQ(logtest::startMessages(), 0);
  DccTaskStatus ts{nullptr, 1};
  ASSERT_EQ(ts.ccInitTaskStatus(5, nullptr, nullptr), 0);
  testsupport::RecordingOutput out;
  out.setAnswer([&](const std::string&, DccStatusBlock*, DccTaskletMsg* m) {
    // Each kind of prompt has its own message class with its own reply field. Only the matching
    // cast succeeds, so one answer function serves all the codes in the table.
    if (auto* p = dynamic_cast<DccTaskletMsgPrompt*>(m)) p->reply = c.answer;
    if (auto* p = dynamic_cast<DccTaskletMsgFileError*>(m)) p->reply = c.answer;
    if (auto* p = dynamic_cast<DccTaskletMsgFailedPrompt*>(m)) p->reply = c.answer;
    if (auto* p = dynamic_cast<DccTaskletMsgWait*>(m)) p->reply = c.answer;
    if (auto* p = dynamic_cast<DccTaskletMsgNamePrompt*>(m)) p->reply = c.answer;
    return RC_CONTINUE;
  });
  ts.ccSetOutputObject(&out, 0, 0, 0);
  Record rec;
  int examined = -1, failed = -1;
  Driver d(&ts);
  d.addWorker({Driver::rest(c.code, &rec.r, c.rpRC), [&](DccTaskletStatus* t) {
                 std::tie(examined, failed) = countedSoFar(ts, t);
                 return 0;
               }});
  d.run();
  ASSERT_TRUE(d.registered(0));
  // Apart from the reply itself, the case must produce exactly one notice, and that notice must be
  // one that waits.
  EXPECT_EQ(d.results(0)[0], c.want);
  EXPECT_EQ(examined, c.wantExamined);
  EXPECT_EQ(failed, c.wantFailed);
  std::vector<Seen> seen = out.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].msgID, c.wantMsg);
  EXPECT_EQ(seen[0].waitForReply, 1);
  logtest::stopMessages();
}

// For a denied access, the retry answers 143 and 904 count nothing, since the object is tried
// again, while the skips 144 and 905 count it as examined. A full disk counts the object as
// examined and failed whichever way the user answers. The remaining prompts concern no single
// object's outcome and leave both counts at zero.
const PromptCase kPromptCases[] = {
    {"DeniedRetry", 7, 106, 143, 143, 0, 0, TM_ACCESS_DENIED},
    {"DeniedRetryAll", 7, 106, 904, 904, 0, 0, TM_ACCESS_DENIED},
    {"DeniedSkip", 7, 106, 144, 144, 1, 0, TM_ACCESS_DENIED},
    {"DeniedSkipAll", 7, 106, 905, 905, 1, 0, TM_ACCESS_DENIED},
    {"DiskFull", 6, 28, 101, 101, 1, 1, TM_DISK_FULL},
    {"QuotaReached", 6, RC_QUOTA_EXCEEDED, 140, 140, 1, 1, TM_DISK_FULL},
    {"MountWait", 8, 0, 908, 908, 0, 0, TM_RESTORE_WAIT},
    {"MountSkipAll", 8, 0, 912, 912, 0, 0, TM_RESTORE_WAIT},
    {"RestartNotPossible", 17, 0, 140, 140, 0, 0, TM_RESTART_NOT_POSSIBLE},
    {"RestartPrompt", 26, 0, 141, 141, 0, 0, TM_RESTART_RSM_PROMPT},
    {"RestartFailed", 27, 0, 140, 140, 0, 0, TM_RESTART_RSM_FAILED},
    {"RestartComplete", 28, 0, 140, 140, 0, 0, TM_RESTART_RSM_COMPLETE},
    {"DestLarger", 37, 0, 141, 141, 0, 0, TM_DEST_LARGER},
    {"ImageWarning", 39, 0, 101, 101, 0, 0, TM_FBF_REST_WARNING},
    {"Reboot", 40, 0, 140, 140, 0, 0, TM_REBOOT_WARNING},
    {"ArchiveDeleteConfirm", 46, 0, 141, 141, 0, 0, TM_ARCHIVE_DELETE_CONFIRM},
    {"BackupDeleteConfirm", 90, 0, 142, 142, 0, 0, TM_BACKUP_DELETE_CONFIRM},
    {"BackupDeleteConfirm2", 92, 0, 141, 141, 0, 0, TM_BACKUP_DELETE_CONFIRM},
    {"YesNo", 94, 0, 141, 141, 0, 0, TM_YES_NO_PROMPT},
};
INSTANTIATE_TEST_SUITE_P(Answers, RestPromptTest, ::testing::ValuesIn(kPromptCases),
                         [](const ::testing::TestParamInfo<PromptCase>& i) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and hold only letters, digits and underscores.
                           return std::string(i.param.name);
                         });

TEST(RestStatusPrompt, BackupSetVolumeIsCopiedBackOrTheRequestCleared) {
  struct Case {
    const char* volume;
    int want;
    const char* wantName;
    uint32_t wantOrder;
  };
  const Case kCases[] = {{"VOL2", RC_CONTINUE, "VOL2", 2}, {"", RC_ABORT, "", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.volume);
    DccTaskStatus ts{nullptr, 1};
    ASSERT_EQ(ts.ccInitTaskStatus(5, nullptr, nullptr), 0);
    testsupport::RecordingOutput out;
    uint32_t askedOrder = 0;
    out.setAnswer([&](const std::string&, DccStatusBlock*, DccTaskletMsg* m) {
      auto* b = dynamic_cast<DccTaskletMsgBackupset*>(m);
      if (b && b->volRequest) {
        // The order set in the record has to arrive here as value1, so the prompt can ask for the
        // right volume.
        askedOrder = b->volRequest->value1;
        snprintf(b->volRequest->volumeName, sizeof b->volRequest->volumeName, "%s", c.volume);
      }
      return RC_CONTINUE;
    });
    ts.ccSetOutputObject(&out, 0, 0, 0);
    Record rec;
    // The record starts with VOL1, so finding VOL2 afterwards proves that the answer was copied
    // back. When the request is aborted, the order must drop from 2 to 0.
    snprintf(rec.r.bsVolumeName, sizeof rec.r.bsVolumeName, "VOL1");
    rec.r.bsVolOrder = 2;
    rec.r.bsVolNumber = 7;
    Driver d(&ts);
    d.addWorker({Driver::rest(30, &rec.r)});
    d.run();
    ASSERT_TRUE(d.registered(0));
    EXPECT_EQ(d.results(0)[0], c.want);
    EXPECT_EQ(askedOrder, 2u);
    EXPECT_STREQ(rec.r.bsVolumeName, c.wantName);
    EXPECT_EQ(rec.r.bsVolOrder, c.wantOrder);
  }
}

TEST(RestStatusPrompt, UserAbortOverridesAPromptReply) {
  DccTaskStatus ts{nullptr, 1};
  ASSERT_EQ(ts.ccInitTaskStatus(5, nullptr, nullptr), 0);
  testsupport::RecordingOutput out;
  out.setAnswer([&](const std::string&, DccStatusBlock*, DccTaskletMsg* m) {
    if (auto* fe = dynamic_cast<DccTaskletMsgFileError*>(m)) fe->reply = 141;
    // The abort is set while the prompt is being answered, so a valid reply of 141 and the abort
    // are both present when the worker goes on. The abort has to win.
    ts.ccSetAbortFlag(1);
    return RC_CONTINUE;
  });
  ts.ccSetOutputObject(&out, 0, 0, 0);
  Record rec;
  // Without this mode the callback would decide by itself and never reach the answer function that
  // sets the abort.
  rec.r.replaceFile = TM_REPLACE_ASK;
  Driver d(&ts);
  d.addWorker({Driver::rest(5, &rec.r)});
  d.run();
  ASSERT_TRUE(d.registered(0));
  EXPECT_EQ(d.results(0)[0], RC_ABORT);
}

}  // namespace

namespace jnltest {

// A journal connection that records each notice's object name and answers
// the scripted write codes in turn (0 once they run out).
std::vector<std::string> names;
// The write function is a plain function pointer and can carry no state of its own, so the script
// and the record are globals that each case must reset.
std::vector<int> writeRcs;
int recordWrite(Comm_p*, unsigned char* buf, unsigned len) {
  int rc = 0;
  if (!writeRcs.empty()) {
    rc = writeRcs.front();
    writeRcs.erase(writeRcs.begin());
  }
  // The name is read as a terminated string at offset 38, so this must follow any change to the
  // notice's layout. A write that fails, or one no longer than JNL_LEN_NOTIFY, records no name.
  if (rc == 0 && len > JNL_LEN_NOTIFY) names.emplace_back(reinterpret_cast<char*>(buf + 38));
  return rc;
}

}  // namespace jnltest

// A restored object is reported to the journal daemon, with its directory,
// only when the record asks for it; a failed notice ends the record's notices.
TEST_F(RestStatusTest, RestoredObjectIsReportedToTheJournal) {
  struct Case {
    int bNotify;
    bool withConn;
    std::vector<int> writeRcs;
    std::vector<std::string> wantNames;
    bool wantConnKept;
  } kCases[] = {
      {1, true, {}, {"/fs/dir/f", "/fs/dir"}, true},
      {0, true, {}, {}, true},
      {1, false, {}, {}, false},
      {1, true, {-1}, {}, false},     // the object's notice failed: no directory notice
      {1, true, {0, -1}, {"/fs/dir/f"}, false},
  };
  for (const Case& k : kCases) {
    Comm_p conn;
    conn.methods.write = jnltest::recordWrite;
    jnltest::names.clear();
    jnltest::writeRcs = k.writeRcs;
    // The record's request for a notice is held in bActive.
    rec.r.bActive = k.bNotify;
    rec.r.jnlConnP = k.withConn ? &conn : nullptr;
    // The restore goes on with RC_CONTINUE even when a notice fails; the only effect is that the
    // record loses its connection.
    EXPECT_EQ(cb(RCB_RESTORED), RC_CONTINUE);
    EXPECT_EQ(jnltest::names, k.wantNames) << k.bNotify << " " << k.writeRcs.size();
    EXPECT_EQ(rec.r.jnlConnP != nullptr, k.wantConnKept) << k.bNotify << " " << k.writeRcs.size();
  }
  // The counts are neither cleared nor drained between the five cases, so each restored object
  // counts as completed whatever became of its notice.
  EXPECT_EQ(counts().completed, 5);
}

// Without the journal client's notice installed nothing is sent and the
// record keeps its connection.
TEST_F(RestStatusTest, RestoredObjectWithoutJournalNoticeSendsNothing) {
  // Takes out the notice that SetUp installed. The setting is global, and SetUp installs it again
  // before the next test of this fixture.
  ccSetJournalRestored(nullptr);
  Comm_p conn;
  conn.methods.write = jnltest::recordWrite;
  jnltest::names.clear();
  jnltest::writeRcs.clear();
  rec.r.bActive = 1;
  rec.r.jnlConnP = &conn;
  EXPECT_EQ(cb(RCB_RESTORED), RC_CONTINUE);
  EXPECT_TRUE(jnltest::names.empty());
  // Nothing was tried, so nothing failed: the pointer stays, unlike after a failed write, which
  // sets it to null.
  EXPECT_EQ(rec.r.jnlConnP, &conn);
}
