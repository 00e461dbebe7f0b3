/*
 * Drives the status callback of a backup worker with numeric codes and checks what each code does
 * to the worker's counters, to its mini status record and to the messages that reach a recording
 * output. The base fixture builds one task status with one tasklet, and cb() hands a code and its
 * record to the callback. In the queued mode the counters and codes act at once while the messages
 * wait, so a test reads the counters first and then calls drain(). Derived fixtures add an audit
 * log or a real file on disk, and the last test runs several workers at once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/ba/status/ministat.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/status/txnblock.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/testsupport/cbdriver.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/recordingoutput.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/ut/dlogfile.h"
#include "common/ut/errlog.h"

namespace {

using Seen = testsupport::RecordingOutput::Seen;

// One worker. Multi-threaded (1): notices wait in the queue until drain()
// runs the message loop, which also folds the worker's counts into the status
// block, so counts are read before it. Single-threaded (0): every message is
// shown before its callback returns (the counts are folded then too).
template <int MultiThreaded>
class BackStatusBase : public ::testing::Test {
 protected:
  // The status is initialised and given its output before the tasklet is added. The three name
  // parts are the ones the tests expect back in messages, as "/fs" and "/f", and in the audit log
  // joined as "/fs/dir/f".
  void SetUp() override {
    ASSERT_EQ(ts.ccInitTaskStatus(0, nullptr, nullptr), 0);
    ts.ccSetOutputObject(&out, 0, 0, 0);
    t = ts.ccAddTasklet(nullptr, 1);
    ASSERT_NE(t, nullptr);
    spec = fmNewFileSpec("/fs", "/dir", "/f");
    ASSERT_NE(spec, nullptr);
    item.fileSpec = spec;
    item.attr.type = ATTRIB_KIND_FILE;
  }
  void TearDown() override {
    ts.ccDeleteTasklet(t);
    fmDeleteFileSpec(spec);
  }
  // The record type depends on the code: 67 takes a TxnTimerRec, 83 a TxnStatusRec, the other
  // codes here the TxnBlock. The cast only relabels the address to fit the signature, so a caller
  // must pair the code with the right record.
  int cb(int code, void* rec) {
    return DccTaskletStatus::ccBackStatusCallbackInterface(code, static_cast<TxnBlock*>(rec), t);
  }
  int cb(int code) { return cb(code, &item); }

  // Returns the messages seen since the fixture was built, not just the new ones, so a test that
  // drains in a loop compares with the size before. The flag is already 1 on entry because no
  // other thread is left to set it.
  std::vector<Seen> drain() {
    int done = 1;
    ts.ccMsgLoop(&done, 1);
    return out.seen();
  }

  DccTaskStatus ts{nullptr, MultiThreaded};
  testsupport::RecordingOutput out;
  DccTaskletStatus* t = nullptr;
  fileSpec_t* spec = nullptr;
  // Starts zeroed for each test, as gtest builds a new fixture object every time. Within one test
  // it keeps its values from case to case, so a loop must set each field it depends on.
  TxnBlock item{};
};
using BackStatusTest = BackStatusBase<1>;
using ShownAtOnceTest = BackStatusBase<0>;

// Code 68 adds one examined object and 101 takes one back, but neither moves the count for a
// journal object. There code 89 does the counting: in the row {89, 68} the first step makes both
// counters 1 and the second adds nothing. A removal of a journal object leaves 0, not -1.
TEST_F(BackStatusTest, ExaminedCountFollowsProcessedRemovedJournalAndGroupCodes) {
  struct Step {
    int code;
    uint64_t count;  // code 102's count, kind 49's count
  };
  struct Case {
    const char* name;
    int journal;
    uint16_t type;
    std::vector<Step> steps;
    int wantExamined;
    int wantJournal;
  };
  const Case kCases[] = {
      {"processed", 0, ATTRIB_KIND_FILE, {{68, 0}}, 1, 0},
      {"processed then removed", 0, ATTRIB_KIND_FILE, {{68, 0}, {101, 0}}, 0, 0},
      {"journal object processed", 1, ATTRIB_KIND_FILE, {{68, 0}}, 0, 0},
      {"journal entry counts once", 1, ATTRIB_KIND_FILE, {{89, 0}, {68, 0}}, 1, 1},
      {"journal object removed", 1, ATTRIB_KIND_FILE, {{101, 0}}, 0, 0},
      {"top bits 2 not counted", 0, 0x2000 | ATTRIB_KIND_FILE, {{68, 0}}, 0, 0},
      {"group count", 0, ATTRIB_KIND_FILE, {{102, 5}}, 5, 0},
      {"journal group count", 1, ATTRIB_KIND_FILE, {{102, 5}}, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The counters add up over calls, so without this each case would start from the total of the
    // one before.
    t->ccClearDeltas();
    spec->isJournalObj = c.journal;
    item.attr.type = c.type;
    for (const Step& s : c.steps) {
      // Code 102 reads its group count from this byte field: a value of 5 gives 5 examined objects
      // at one call.
      item.postCompressBytes = s.count;
      EXPECT_EQ(cb(s.code), RC_CONTINUE);
    }
    EXPECT_EQ(t->objectsExamined, c.wantExamined);
    EXPECT_EQ(t->journalObjects, c.wantJournal);
  }
  EXPECT_TRUE(drain().empty());
}

// The percentage is bytes against the size given at the start: 50000 of 100000 gives 50. An exact
// match gives 100, but 120000 of 100000 gives 99, so an object that grew while it was read does
// not look finished.
TEST_F(BackStatusTest, ObjectProgressIsCappedBelowDoneWhenTheObjectGrew) {
  struct Case {
    const char* name;
    uint16_t type;
    uint64_t size;
    // The two timer kinds treat currentObject differently: the progress row reaches 99 with the
    // flag at 0, while a data record with the flag at 0 leaves the percentage at 0.
    uint32_t timerKind;
    uint8_t currentObject;
    uint64_t bytes;
    int drcd;
    uint32_t wantPercent;
  };
  const Case kCases[] = {
      {"half", ATTRIB_KIND_FILE, 100000, TXN_TIMER_DATA, 1, 50000, 0, 50},
      {"exactly all", ATTRIB_KIND_FILE, 100000, TXN_TIMER_DATA, 1, 100000, 0, 100},
      {"120 per cent", ATTRIB_KIND_FILE, 100000, TXN_TIMER_PROGRESS, 0, 120000, 0, 99},
      {"not the current object", ATTRIB_KIND_FILE, 100000, TXN_TIMER_DATA, 0, 50000, 0, 0},
      {"small object", ATTRIB_KIND_FILE, 1000, TXN_TIMER_DATA, 1, 500, 0, 0},
      {"directory", ATTRIB_KIND_DIR, 100000, TXN_TIMER_DATA, 1, 50000, 0, 0},
      {"after a DRCD", ATTRIB_KIND_FILE, 100000, TXN_TIMER_DATA, 1, 50000, 1, 0},
      {"unknown timer", ATTRIB_KIND_FILE, 100000, 17, 1, 50000, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    item.attr.type = c.type;
    item.attr.size = c.size;
    // Code 64 starts a new object with this type and size. It has to come before the timer record,
    // and it also keeps the 99 of the third case from showing in the fourth, which wants 0.
    ASSERT_EQ(cb(64), RC_CONTINUE);
    // After code 85 the same 50000 of 100000 bytes that gave 50 in the first row no longer move
    // the percentage.
    if (c.drcd) {
      ASSERT_EQ(cb(85), RC_CONTINUE);
    }
    TxnTimerRec rec{};
    rec.timerKind = c.timerKind;
    rec.bytes = c.bytes;
    rec.currentObject = c.currentObject;
    EXPECT_EQ(cb(67, &rec), RC_CONTINUE);
    EXPECT_EQ(t->miniStatP->percent, c.wantPercent);
  }
  // The percent record sets the percent itself and counts its bytes.
  TxnTimerRec pct{};
  pct.timerKind = TXN_TIMER_PERCENT;
  pct.bytes = 10;
  pct.percent = 42;
  // The timer records of the loop may have added bytes, so the total is cleared to leave just the
  // 10 of this record.
  t->ccClearDeltas();
  EXPECT_EQ(cb(67, &pct), RC_CONTINUE);
  EXPECT_EQ(t->miniStatP->percent, 42u);
  EXPECT_EQ(t->totalBytes, 10u);
}

// The worker's record shows the object being sent: each name cut to its
// field and terminated, an empty one left empty, the names of the object
// before it gone.
TEST_F(BackStatusTest, TheStartNamesTheObjectInTheWorkersRecord) {
  ASSERT_NE(t->miniStatP, nullptr);
  // For a field of N bytes this name has N + 11 characters and must come back as its first N - 1.
  // The next one has exactly N - 1, the longest name that still leaves room for the terminator.
  const std::string longName = "/" + std::string(sizeof t->miniStatP->llName + 10, 'n');
  const std::string fits = "/" + std::string(sizeof t->miniStatP->llName - 2, 'm');
  struct Case {
    const char* hl;
    std::string ll;
    std::string wantLl;
  } cases[] = {
      {"/dir", "/f", "/f"},
      {"/dir", longName, longName.substr(0, sizeof t->miniStatP->llName - 1)},
      {"/dir", fits, fits},
      {"/d", "", ""},
  };
  for (const Case& c : cases) {
    fileSpec_t* s = fmNewFileSpec("/fs", c.hl, c.ll.c_str());
    ASSERT_NE(s, nullptr);
    item.fileSpec = s;
    ASSERT_EQ(cb(64), RC_CONTINUE);  // the object starts
    EXPECT_EQ(std::string(t->miniStatP->fsName), "/fs");
    EXPECT_EQ(std::string(t->miniStatP->hlName), c.hl);
    EXPECT_EQ(std::string(t->miniStatP->llName), c.wantLl) << c.ll.size();
    // The item goes back to the fixture's spec before the temporary one is freed, so it never
    // keeps a pointer to released memory.
    item.fileSpec = spec;
    fmDeleteFileSpec(s);
  }
}

// The last code is recorded before or apart from any handler, so it changes even for a code that
// does nothing else. The 9 is a marker: a handler that set the status would overwrite it.
TEST_F(BackStatusTest, CodesWithoutAHandlerContinueAndChangeOnlyTheLastCode) {
  for (int code : {63, 71, 74, 79, 88, 90, 95, 103}) {
    SCOPED_TRACE(code);
    t->curStatus = 9;
    EXPECT_EQ(cb(code), RC_CONTINUE);
    EXPECT_EQ(t->miniStatP->lastCode, code);
    EXPECT_EQ(t->curStatus, 9);
    EXPECT_EQ(t->objectsExamined, 0);
  }
  EXPECT_TRUE(drain().empty());
}

// The abort replaces the result but does not skip the handler: code 68 still counts its object,
// which is why one examined object is expected. Code 88, which has no handler, returns the abort
// as well.
TEST_F(BackStatusTest, AUserAbortOverridesEveryResult) {
  ts.ccSetAbortFlag(1);
  EXPECT_EQ(cb(68), RC_ABORT);
  EXPECT_EQ(cb(88), RC_ABORT);
  EXPECT_EQ(t->objectsExamined, 1);
}

TEST_F(BackStatusTest, CommittedCountsByItemKind) {
  // The order must match the got array in the loop below. kNone stands last and so doubles as the
  // number of counters; a row that wants it matches no index, and all five counters must then be
  // 0.
  enum Counter { kCompleted, kExpired, kDeleted, kRebound, kUpdated, kNone };
  struct Case {
    uint32_t kind;
    Counter want;
  };
  const Case kCases[] = {
      {1, kCompleted},  {2, kCompleted},  {4, kCompleted},  {30, kCompleted}, {6, kCompleted},
      {21, kCompleted}, {33, kCompleted}, {34, kCompleted}, {40, kCompleted}, {5, kExpired},
      {7, kDeleted},    {38, kDeleted},   {8, kRebound},    {9, kUpdated},    {27, kUpdated},
      {3, kNone},       {50, kNone},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    t->ccClearDeltas();
    item.itemKind = c.kind;
    item.preCompressBytes = 300;
    item.postCompressBytes = 200;
    EXPECT_EQ(cb(65), RC_CONTINUE);
    const int got[] = {t->objectsCompleted, t->objectsExpired, t->objectsDeleted, t->objectsRebound,
                       t->objectsUpdated};
    for (int i = 0; i < kNone; ++i) EXPECT_EQ(got[i], i == c.want ? 1 : 0) << "counter " << i;
    // Byte totals move only with the completed counter, and kinds 34 and 40 are completed without
    // adding bytes. An expired, deleted, rebound or updated object leaves both totals at 0.
    const bool bytes = c.want == kCompleted && c.kind != 34 && c.kind != 40;
    EXPECT_EQ(t->preCompressBytes, bytes ? 300u : 0u);
    EXPECT_EQ(t->postCompressBytes, bytes ? 200u : 0u);
  }
  EXPECT_TRUE(drain().empty());
}

// A committed object is named in the audit log only from the audit level
// on, with the kind's own line.
class CommittedAuditTest : public BackStatusTest {
 protected:
  void SetUp() override {
    BackStatusTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so the check here stops
    // this one from going on with a half-built fixture.
    if (HasFatalFailure()) return;
    ASSERT_EQ(logtest::startMessages(), 0);
    logMutexInit();
    auditLogFile.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    // The log is opened in the test's own temporary directory, so the file holds nothing but the
    // lines this test causes.
    path_ = dir_.file(DLOG_AUDIT_LOG_NAME);
    ASSERT_NE(auditLogFile.utOpenOutputFile(path_.c_str(), 0), nullptr);
  }
  void TearDown() override {
    // auditLogFile is a global that outlives the fixture, so it is initialised again while the
    // messages are still up. The steps then undo SetUp in reverse order.
    auditLogFile.InitializeLogFile(0, nullptr, DLOG_NO_PRUNING, 'D', 0, 0);
    logtest::stopMessages();
    BackStatusTest::TearDown();
  }
  testsupport::TempDir dir_;
  std::string path_;
};

TEST_F(CommittedAuditTest, NamesTheObjectFromTheAuditLevelOn) {
  struct Case {
    int level;
    uint32_t kind;
  };
  // Four commits give two lines: level 0 is too low, level 1 writes "Backed up", level 2 with kind
  // 6 writes "Archived", and kind 3 has no line even at level 1.
  const Case kCases[] = {{0, TXN_ITEM_FILE}, {1, TXN_ITEM_FILE}, {2, 6}, {1, 3}};
  for (const Case& c : kCases) {
    item.auditLevel = c.level;
    item.itemKind = c.kind;
    EXPECT_EQ(cb(65), RC_CONTINUE);
  }
  EXPECT_EQ(
      logtest::texts(testsupport::readFile(path_)),
      (std::vector<std::string>{"QBS1651I Backed up: /fs/dir/f", "QBS1652I Archived: /fs/dir/f"}));
  drain();
}

// The delta's own bytes are swapped for the full object size: of 50 bytes sent 40 were the delta,
// so the base total becomes 50 - 40 + 1000 = 1010.
TEST_F(BackStatusTest, SubfileDeltaCommitCountsTheWholeObjectSize) {
  spec->isSubfileDelta = 1;
  spec->subfileDeltaSize = 40;
  item.itemKind = TXN_ITEM_FILE;
  item.attr.size = 1000;
  item.preCompressBytes = 50;
  EXPECT_EQ(cb(65), RC_CONTINUE);
  EXPECT_EQ(t->objectsSubfile, 1);
  EXPECT_EQ(t->subfileBaseBytes, 50u - 40u + 1000u);
}

// Archive with delete: the local object goes only while it is what was sent.
class ArchiveDeleteTest : public BackStatusTest {
 protected:
  // Points the spec at a real file: the temporary directory is the file space, the path is empty
  // and the name is "/obj", which joins to the file that writeAsSent() creates. The spec must be
  // set first, because writeAsSent() reads the attributes through it.
  void SetUp() override {
    BackStatusTest::SetUp();
    fmSetFileSpace(spec, dir.path().c_str());
    fmSetPathName(spec, "");
    fmSetFileName(spec, "/obj");
    ASSERT_NO_FATAL_FAILURE(writeAsSent());
    item.itemKind = TXN_ITEM_ARCHIVE_DEL;
    // In this fixture messages are shown from the message loop, so sentKind holds a value only
    // after drain().
    out.setAnswer([this](const std::string&, DccStatusBlock*, DccTaskletMsg* m) {
      if (auto* s = dynamic_cast<DccTaskletMsgSent*>(m)) sentKind = s->objKind;
      return RC_CONTINUE;
    });
  }
  bool exists() {
    struct stat st;
    // lstat looks at the name itself. Some cases leave a symbolic link whose target does not
    // exist, and stat would report that as missing although the link was kept.
    return lstat(path.c_str(), &st) == 0;
  }
  // The object as the archive read it: its modification time inside a
  // second, and the item's attributes as the scan reads them.
  void writeAsSent() {
    // Removes what the last case left, which may be a link; writing through a link would create
    // its target instead of a plain file. The result is ignored because on the first call the path
    // is still empty.
    unlink(path.c_str());
    path = dir.write("obj", "archived text");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), kSentTimes, 0), 0);
    item.attr = Attrib{};
    // Read last, since chmod and utimensat both move the change time. Attributes taken before them
    // would make an untouched object look changed.
    ASSERT_EQ(fioGetAttrib(spec, &item.attr, 0), 0);
  }
  // Waits until the clock that stamps change times has passed the object's
  // as sent, so that a change made now moves it.
  void waitPastSentChangeTime() {
    const timespec sent{static_cast<time_t>(item.attr.dep.ctime),
                        static_cast<long>(item.attr.dep.ctimeNsec)};
    // Gives up after 1000 sleeps of a millisecond, a little over a second, and returns without
    // reporting it.
    for (int i = 0; i < 1000; ++i) {
      timespec now{};
      // The coarse clock advances in ticks, and a file changed twice within one tick can get the
      // same stamp. A finer clock would pass the sent time sooner, before a new change is sure to
      // be visible.
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
      if (now.tv_sec > sent.tv_sec || (now.tv_sec == sent.tv_sec && now.tv_nsec > sent.tv_nsec))
        return;
      usleep(1000);
    }
  }

  // In the order utimensat takes them: access time, then modification time. The 100 nanoseconds
  // give the modification time a part below the second, which one case moves to 200.
  static constexpr timespec kSentTimes[2] = {{1600000000, 0}, {1600000000, 100}};

  testsupport::TempDir dir;
  std::string path;
  // Stays -1 until a sent message has been shown.
  int32_t sentKind = -1;
};

// A delete that succeeds counts the object twice, as completed and as deleted, and sends one
// message with return code 0 and the kind for a local delete.
TEST_F(ArchiveDeleteTest, AnUnchangedObjectIsDeleted) {
  EXPECT_EQ(cb(65), RC_CONTINUE);
  EXPECT_FALSE(exists());
  EXPECT_EQ(t->objectsDeleted, 1);
  EXPECT_EQ(t->objectsCompleted, 1);
  std::vector<Seen> seen = drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].op, "ccMsgSent");
  EXPECT_EQ(seen[0].msgRc, 0);
  EXPECT_EQ(sentKind, static_cast<int32_t>(TXN_ITEM_DELETED_LOCAL));
}

TEST_F(ArchiveDeleteTest, AnObjectChangedAfterTheSendIsKept) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below capture nothing; kSentTimes is static and
    // needs no capture. They return void, which the ASSERT macros in them require.
    void (*change)(const std::string& path);
  };
  const Case kCases[] = {
      {"appended", [](const std::string& p) { std::ofstream(p, std::ios::app) << " and more"; }},
      {"replaced by another file",
       [](const std::string& p) {
         // The new file is written while the old one still exists, so the two cannot share an
         // inode. The text is the same, and the length gives no hint.
         std::string other = p + ".new";
         std::ofstream(other) << "archived text";
         ASSERT_EQ(rename(other.c_str(), p.c_str()), 0);
       }},
      {"replaced by a link",
       [](const std::string& p) {
         // The target "elsewhere" has 9 characters against the 13 of the text, so here the size
         // differs along with the kind.
         ASSERT_EQ(unlink(p.c_str()), 0);
         ASSERT_EQ(symlink("elsewhere", p.c_str()), 0);
       }},
      // As long as the text, so only the kind of object tells them apart when
      // the inode is reused within the second.
      {"replaced by a link of the same length",
       [](const std::string& p) {
         ASSERT_EQ(unlink(p.c_str()), 0);
         ASSERT_EQ(symlink("elsewhere.txt", p.c_str()), 0);
       }},
      // Length, inode and second as sent: only the nanoseconds tell.
      {"edited in place to the same length, its time set back into the second",
       [](const std::string& p) {
         // Opening for input and output does not truncate: the 13 new characters overwrite the 13
         // old ones in the same inode.
         std::ofstream(p, std::ios::in | std::ios::out) << "ARCHIVED TEXT";
         const timespec back[2] = {kSentTimes[0], {kSentTimes[1].tv_sec, 200}};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), back, 0), 0);
       }},
      // Everything stat shows as sent but the change time.
      {"mode changed and put back",
       [](const std::string& p) {
         // The mode ends at 0644 as it was sent, but each chmod moves the change time.
         ASSERT_EQ(chmod(p.c_str(), 0600), 0);
         ASSERT_EQ(chmod(p.c_str(), 0644), 0);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the object as sent.
    ASSERT_NO_FATAL_FAILURE(writeAsSent());
    // Without the wait a change could fall into the same clock tick as the send, and the case that
    // differs in the change time alone would look unchanged.
    waitPastSentChangeTime();
    t->ccClearDeltas();
    size_t before = out.seen().size();
    c.change(path);
    EXPECT_EQ(cb(65), RC_CONTINUE);
    EXPECT_TRUE(exists());
    EXPECT_EQ(t->objectsDeleted, 0);
    // The archive copy was sent, so the object still counts as completed; just the delete is
    // withheld.
    EXPECT_EQ(t->objectsCompleted, 1);
    std::vector<Seen> seen = drain();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().msgRc, RC_FILE_CHANGING);
    EXPECT_EQ(item.itemRc, RC_FILE_CHANGING);
  }
}

// The file is gone before the commit, so the delete has nothing to work on. The message then
// carries RC_NOT_FOUND, which keeps this apart from an object that changed.
TEST_F(ArchiveDeleteTest, AFailedDeleteCountsCompletedNotDeleted) {
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(cb(65), RC_CONTINUE);
  EXPECT_EQ(t->objectsDeleted, 0);
  EXPECT_EQ(t->objectsCompleted, 1);
  std::vector<Seen> seen = drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].msgRc, RC_NOT_FOUND);
}

// The codes that want 0 leave the counters and the group record alone, yet a failure message is
// still sent for each of them with its return code. Codes 106 and 104 count once everywhere.
TEST_F(BackStatusTest, FailedCountsOnlyRealFailures) {
  MutexDesc* groupMutex = pkCreateMutex();
  // The group record carries the mutex for its count, so the mutex is created before it and
  // destroyed after the last callback.
  TxnGroupRec group{groupMutex, 0};
  struct Case {
    int rc;
    int wantFailed;
  };
  const Case kCases[] = {
      {RC_EXCLUDED_DIR, 0}, {159, 0}, {650, 0}, {673, 0}, {702, 0}, {703, 0}, {106, 1}, {104, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rc);
    t->ccClearDeltas();
    group.failCount = 0;
    // With these marks set, a counted failure also raises the system state and examined counters;
    // an uncounted one leaves those at 0 as well.
    spec->isSysStateOperand = 1;
    spec->isFileListObj = 1;
    item.itemRc = c.rc;
    item.groupRec = &group;
    // The status at the time of the call travels in the message: the 3 set here comes back as its
    // statusCode.
    t->curStatus = 3;
    t->curStatusValue = 8;
    size_t before = out.seen().size();
    EXPECT_EQ(cb(66), RC_CONTINUE);
    EXPECT_EQ(t->objectsFailed, c.wantFailed);
    EXPECT_EQ(t->sysStateFailed, c.wantFailed);
    EXPECT_EQ(t->objectsExamined, c.wantFailed);
    EXPECT_EQ(group.failCount, static_cast<uint32_t>(c.wantFailed));
    std::vector<Seen> seen = drain();
    ASSERT_EQ(seen.size(), before + 1);
    const Seen& s = seen.back();
    EXPECT_EQ(s.op, "ccMsgFailed");
    EXPECT_EQ(s.msgRc, c.rc);
    EXPECT_EQ(s.statusCode, 3u);
    EXPECT_EQ(s.llName, "/f");
  }
  pkDestroyMutex(groupMutex);
}

TEST_F(BackStatusTest, FailedLeavesTheLoggingModesAsTheyWere) {
  item.itemRc = 106;
  // The process-wide switch is another thread's business: off stays off.
  const int wasEnabled = errorLogFile.enabled;
  SetMsgLoggingMode(0);
  EXPECT_EQ(cb(66), RC_CONTINUE);
  EXPECT_EQ(errorLogFile.enabled, 0);
  SetMsgLoggingMode(1);
  EXPECT_EQ(cb(66), RC_CONTINUE);
  EXPECT_EQ(errorLogFile.enabled, 1);
  SetMsgLoggingMode(wasEnabled);
  // This thread's own mode comes back as it was.
  for (int mode : {0, 1}) {
    SetThreadMsgLoggingMode(mode);
    EXPECT_EQ(cb(66), RC_CONTINUE);
    EXPECT_EQ(GetThreadMsgLoggingMode(), mode);
  }
}

// A wait with itemRc 5 tells the user something and asks for no reply. It sets status 2, which the
// start of an object, code 64, does not overwrite while the wait is on. The commit, code 65, ends
// the wait and sets status 1. The commit itself adds no message, so two are expected.
TEST_F(ShownAtOnceTest, MediaWaitNoticeHoldsStatusTwoUntilTheNextObjectCode) {
  item.itemRc = 5;  // a notice
  EXPECT_EQ(cb(70), RC_CONTINUE);
  EXPECT_EQ(t->waitingForMedia, 1);
  EXPECT_EQ(t->curStatus, 2);
  EXPECT_EQ(cb(64), RC_CONTINUE);
  EXPECT_EQ(t->curStatus, 2);
  EXPECT_EQ(t->waitingForMedia, 1);
  item.itemKind = TXN_ITEM_FILE;
  EXPECT_EQ(cb(65), RC_CONTINUE);
  EXPECT_EQ(t->waitingForMedia, 0);
  EXPECT_EQ(t->curStatus, 1);
  std::vector<Seen> seen = out.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].msgID, TM_BACKUP_WAIT);
  EXPECT_EQ(seen[0].subID, TM_SUB_WAIT_NOTICE);
  EXPECT_EQ(seen[1].msgID, TM_BACKUP_START);
}

TEST_F(ShownAtOnceTest, PromptsReturnTheReply) {
  struct Case {
    int code;
    const char* op;
    int reply;
  };
  const Case kCases[] = {
      {70, "ccMsgWait", 909}, {84, "ccMsgKey", 962}, {86, "ccMsgFsRenamePrompt", 953}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.op);
    // With 0 code 70 asks a question and waits for a reply, unlike the notice that 5 makes of it.
    item.itemRc = 0;
    out.setAnswer([&c](const std::string& op, DccStatusBlock*, DccTaskletMsg* m) {
      if (op != c.op) return RC_CONTINUE;
      // The reply travels in a field of the message, not in the answer of the operation, which
      // stays RC_CONTINUE. Each dynamic_cast gives null unless the message has that class, so one
      // function serves all three prompts. It works because here the message is shown before the
      // callback returns.
      if (auto* w = dynamic_cast<DccTaskletMsgWait*>(m)) w->reply = c.reply;
      if (auto* k = dynamic_cast<DccTaskletMsgKey*>(m)) k->reply = c.reply;
      if (auto* p = dynamic_cast<DccTaskletMsgNamePrompt*>(m)) p->reply = c.reply;
      return RC_CONTINUE;
    });
    EXPECT_EQ(cb(c.code), c.reply);
    ASSERT_FALSE(out.seen().empty());
    EXPECT_EQ(out.seen().back().op, c.op);
    EXPECT_EQ(out.seen().back().fsName, "/fs");
  }
}

// In these rows flag2 at 0 gives 104 whatever the subCode is. With flag2 at 1 the subCode decides:
// 241 and 3 pass through, 2 gives 0 and 0 gives -1.
TEST_F(BackStatusTest, WarningStatusArgumentTakesTheLastRuleThatApplies) {
  struct Case {
    uint32_t flag1, flag2, subCode;
    int32_t wantArg1;
  };
  const Case kCases[] = {{1, 1, 241, 241}, {1, 1, 0, -1}, {0, 0, 0, 104},
                         {1, 0, 5, 104},   {0, 1, 3, 3},  {0, 1, 2, 0}};
  // No row wants -99, so a message that never arrives shows up as a mismatch.
  int32_t arg1 = -99, arg4 = -99;
  out.setAnswer([&](const std::string&, DccStatusBlock*, DccTaskletMsg* m) {
    if (auto* s = dynamic_cast<DccTaskletMsgStatus*>(m)) {
      arg1 = s->statusArg1;
      arg4 = s->statusArg4;
    }
    return RC_CONTINUE;
  });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.subCode);
    TxnStatusRec rec{};
    rec.statusKind = 8;
    rec.flag1 = c.flag1;
    rec.flag2 = c.flag2;
    rec.subCode = c.subCode;
    rec.number = 7;
    rec.fileSpec = spec;
    EXPECT_EQ(cb(83, &rec), RC_CONTINUE);
    EXPECT_EQ(t->curStatus, 12);
    // The drain must come before the two checks below, because the arguments are filled in when
    // the loop shows the message.
    EXPECT_EQ(drain().back().llName, "/f");
    EXPECT_EQ(arg1, c.wantArg1);
    EXPECT_EQ(arg4, 7);
  }
}

// Codes 69 and 96 both send a sent message for the same item. They differ in the mark, in the kind
// and in the file space name, which is empty for 96. The counters are read before each drain.
TEST_F(BackStatusTest, SentAndAssignCarryTheirMarks) {
  spec->groupObjId = 77;
  item.itemKind = TXN_ITEM_FILE;
  item.attr.size = 500;
  item.attr.type = ATTRIB_KIND_DIR;
  uint16_t mark = 0;
  int32_t kind = -1;
  out.setAnswer([&](const std::string&, DccStatusBlock*, DccTaskletMsg* m) {
    if (auto* s = dynamic_cast<DccTaskletMsgSent*>(m)) {
      mark = s->sentMark;
      kind = s->objKind;
    }
    return RC_CONTINUE;
  });
  EXPECT_EQ(cb(69), RC_CONTINUE);
  EXPECT_EQ(t->assignedBytes, 500u);
  EXPECT_EQ(drain().back().fsName, "/fs");
  EXPECT_EQ(mark, TM_SENT_MARK_SENT);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(cb(96), RC_CONTINUE);
  EXPECT_EQ(t->objectsAssigned, 1);
  EXPECT_EQ(t->assignedBytes, 500u);
  EXPECT_EQ(drain().back().fsName, "");
  EXPECT_EQ(mark, TM_SENT_MARK_ASSIGNED);
  EXPECT_EQ(kind, 2);
}

// Workers of one group fail at once: each failure is counted once in the
// shared group record, and each worker's messages reach the loop.
TEST(BackStatusWorkers, FailuresOfManyWorkersCountOnceEachInTheirGroup) {
  constexpr int kWorkers = 4;
  constexpr int kFailures = 50;
  DccTaskStatus ts(nullptr, 1);
  ASSERT_EQ(ts.ccInitTaskStatus(0, nullptr, nullptr), 0);
  testsupport::RecordingOutput out;
  ts.ccSetOutputObject(&out, 0, 0, 0);
  MutexDesc* groupMutex = pkCreateMutex();
  TxnGroupRec group{groupMutex, 0};
  std::vector<fileSpec_t*> specs;
  // Sized once up front: the driver steps keep addresses of the elements, and a vector that grew
  // would move them.
  std::vector<TxnBlock> items(kWorkers);
  testsupport::ScriptedCallbackDriver driver(&ts);
  for (int w = 0; w < kWorkers; ++w) {
    specs.push_back(fmNewFileSpec("/fs", "/dir", "/f"));
    ASSERT_NE(specs.back(), nullptr);
    items[w].fileSpec = specs.back();
    items[w].itemRc = 106;
    items[w].groupRec = &group;
    // A worker repeats code 66 on its own item and its own spec, so the group record is what the
    // workers share through their items.
    driver.addWorker(std::vector<testsupport::ScriptedCallbackDriver::Step>(
        kFailures, testsupport::ScriptedCallbackDriver::back(66, &items[w])));
  }
  driver.run();
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_TRUE(driver.registered(w));
    EXPECT_EQ(driver.results(w), std::vector<int>(kFailures, RC_CONTINUE));
  }
  // 4 workers with 50 failures each make 200. An update lost between threads would leave the group
  // count short of that.
  EXPECT_EQ(group.failCount, uint32_t(kWorkers * kFailures));
  EXPECT_EQ(ts.ccGetStatusBlock()->objectsFailed, uint32_t(kWorkers * kFailures));
  EXPECT_EQ(out.seen().size(), size_t(kWorkers * kFailures));
  // The items point to these specs, so they are freed only after the run.
  for (fileSpec_t* s : specs) fmDeleteFileSpec(s);
  pkDestroyMutex(groupMutex);
}

}  // namespace
