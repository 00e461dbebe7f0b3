// The browser status output over a stand-in browser session. A small fake
// task status hands each message to the output as the message loop does
// (through the base dispatcher, by message id) and runs the periodic update
// on a clock the test moves; the browser's answers are queued beforehand.
#include "diagent/agent/dibstatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/testsupport/msgrecord.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/dstimer.h"
#include "common/ut/globalrc.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;
using ditest::responseVerb;

// These are the verb codes that codes() returns, so each test can state the exact sequence the
// browser should have received. The constants below them are byte offsets into one sent verb. The
// two ending in Var mark where the variable part starts, which ucs() needs to find a string.
constexpr unsigned kStatsNew = 0x13a00, kConfirm = 0x10d00, kRestoreResp = 0x11a00,
                   kBackupResp = 0x12600, kFileExist = 0x12c00;
// diStatsNew fields.
constexpr unsigned kStLastErr = 70, kStStatus = 74, kStJournal = 127, kStTsType = 184, kStVar = 457;
// diRestoreResp fields.
constexpr unsigned kRrDestFS = 26, kRrResult = 48, kRrMsgType = 50, kRrVar = 73;

// Nothing resets this between tests, so each test starts wherever the previous one left the clock.
// Expectations may rest on elapsed seconds but not on absolute times.
long gNow = 1000;
long fakeClock() { return gNow; }

// What the message loop does with one operation's output.
class FakeTaskStatus {
 public:
  // The output is borrowed, not owned, and has to outlive this object. The block belongs to the
  // object and carries over from one call to the next, so error texts and journal entries remain
  // until a test clears them.
  explicit FakeTaskStatus(DccBStatusOutput* out) : out_(out), block(1, nullptr) {}
  int post(DccTaskletMsg* msg) { return out_->ccStatusOutput(&block, msg); }
  // The clock moves before the update runs, so tick(10) already sees the tenth second as passed.
  int tick(long seconds = 1) {
    gNow += seconds;
    return out_->ccPeriodicUpdate(&block);
  }
  DccBStatusOutput* out_;
  DccStatusBlock block;
};

class BrowserStatus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psNlsInit();
    const char* b = getenv("RVQ_TEST_BUILD_DIR");
    // This stops the set-up when the variable is not set; building a std::string from a null
    // pointer on the next line would be undefined.
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(testsupport::startMessages(std::string(b) + "/common/nls"), 0);
  }
  static void TearDownTestSuite() { testsupport::stopMessages(); }
  void SetUp() override {
    // The clock is replaced before the output is built, so a reading taken as early as the
    // constructor would already be test time.
    dsTimerSetClock(fakeClock);
    // Both session arguments are the same fake, so everything the output sends lands in one list,
    // in sending order.
    out = std::make_unique<DdiBStatusOutput>(&fake.sess, &fake.sess);
    task = std::make_unique<FakeTaskStatus>(out.get());
  }
  void TearDown() override {
    // The task goes first because it holds a plain pointer to the output. The output in turn
    // points into fake, which is declared before it and so is destroyed after it.
    task.reset();
    out.reset();
    dsTimerSetClock(nullptr);
  }
  std::vector<unsigned> codes() const {
    std::vector<unsigned> v;
    for (size_t i = 0; i < fake.sent.size(); ++i) v.push_back(fake.at(i).code);
    return v;
  }
  template <class M>
  std::unique_ptr<M> named(uint16_t id, const char* fs, const char* hl, const char* ll) {
    // The caller keeps ownership and post() gets a plain pointer, so a test can still read the
    // reply from the message afterwards, or post the same message again.
    auto m = std::make_unique<M>(nullptr, id);
    m->ccSetFullName(fs, hl, ll);
    return m;
  }
  FakeSess fake;
  std::unique_ptr<DdiBStatusOutput> out;
  std::unique_ptr<FakeTaskStatus> task;
};

TEST_F(BrowserStatus, NoConfirmWithoutAPeriod) {
  out->initBStatusOutput(0);
  // 150 seconds pass in all, yet a period of 0 leads to no question to the browser, which is why
  // no answers are queued.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(task->tick(30), 0);
  EXPECT_EQ(codes(), std::vector<unsigned>(5, kStatsNew));
}

TEST_F(BrowserStatus, ConfirmAfterEachPeriod) {
  out->initBStatusOutput(10);
  // One answer for each of the two confirms expected below.
  fake.toRecv = {responseVerb(1), responseVerb(1)};
  std::vector<unsigned> want;
  for (long t : {3, 6, 9}) {  // 9 s after the start: not yet
    (void)t;
    EXPECT_EQ(task->tick(3), 0);
    want.push_back(kStatsNew);
  }
  EXPECT_EQ(task->tick(1), 0);  // 10 s
  // The confirm goes out before the figures of the same update. The next period counts from this
  // confirm: 9 more seconds bring none, the tenth brings the second.
  want.insert(want.end(), {kConfirm, kStatsNew});
  EXPECT_EQ(task->tick(9), 0);  // 9 s after the last confirm
  want.push_back(kStatsNew);
  EXPECT_EQ(task->tick(1), 0);
  want.insert(want.end(), {kConfirm, kStatsNew});
  EXPECT_EQ(codes(), want);

  // Any answer other than go on, less or more stops the operation.
  fake.sent.clear();
  fake.toRecv = {responseVerb(2)};
  EXPECT_EQ(task->tick(10), RC_ABORT);
  // The refusal ends the update before its figures are sent, so the confirm is the only verb.
  EXPECT_EQ(codes(), std::vector<unsigned>{kConfirm});
  EXPECT_EQ(out->ccGetAbortFlag(), 0);  // the periodic update is not a message
}

TEST_F(BrowserStatus, PeriodicFiguresOnTheWire) {
  task->block.totalBytes = 832410;  // 812.9 KB in one second of transfer
  task->block.dataXferUsec = 1e6;
  task->block.elapsedUsec = 2e6;
  task->block.elapTime.hour = 30;
  task->block.elapTime.min = 1;
  ASSERT_EQ(task->tick(), 0);
  const Received r = fake.last();
  // The last three bytes are the elapsed time: hour 30 goes out as 0x1E and is not folded into
  // days, then minute 1 and second 0. The explicit length keeps the closing zero byte, which would
  // otherwise end the literal.
  EXPECT_EQ(r.bytes.substr(31, 7), std::string("\x07\xC9\x0C\x04\x1E\x01\x00", 7));
  EXPECT_EQ(r.u32(38), 0u);
  // Rates are whole kilobytes with the fraction dropped: 832410 / 1024 is 812.9, sent as 812 over
  // the one second of transfer. Over the two elapsed seconds it is 406.4, sent as 406 in the next
  // check.
  EXPECT_EQ(r.u32(42), 812u);
  EXPECT_EQ(r.u32(50), 406u);
  EXPECT_EQ(r.u8(82), 0u);  // not completed
  EXPECT_EQ(r.u8(kStTsType), 1u);

  out->ccActionComplete(&task->block);
  EXPECT_EQ(fake.last().u8(82), 1u);
  EXPECT_EQ(fake.last().u8(kStTsType), 2u);
  out->ccSetQuietMode(1);
  fake.sent.clear();
  // Quiet mode shows in the return code too: RC_CONTINUE, where an update that was sent gives 0.
  EXPECT_EQ(task->tick(), RC_CONTINUE);
  out->ccActionComplete(&task->block);
  EXPECT_TRUE(fake.sent.empty());
}

TEST_F(BrowserStatus, JournaledFileSpaces) {
  auto journal = [&](const std::string& fs) {
    auto m = named<DccTaskletMsgStatus>(TM_STATUS, fs.c_str(), "", "");
    m->statusCode = 14;
    return task->post(m.get());
  };
  EXPECT_EQ(journal("/home"), 0);
  ASSERT_EQ(fake.sent.size(), 1u);
  EXPECT_EQ(fake.last().u8(kStJournal), 1u);
  EXPECT_EQ(fake.last().u8(kStTsType), 3u);
  EXPECT_EQ(fake.last().ucs(128, kStVar), "/home");
  // Sending the verb has used up the flag, so a later update does not report the journal again on
  // account of this message.
  EXPECT_EQ(task->block.usingJournal, 0u);

  // Already listed: nothing sent, and the flag stays for the next update.
  EXPECT_EQ(journal("/home"), RC_CONTINUE);
  EXPECT_EQ(fake.sent.size(), 1u);
  ASSERT_EQ(task->tick(), 0);
  EXPECT_EQ(fake.last().u8(kStJournal), 1u);

  // A name that would take the list to 4861 bytes is left out; the verb goes.
  memset(task->block.journaledFs, 'x', 4800);
  task->block.journaledFs[4800] = '\0';
  fake.sent.clear();
  EXPECT_EQ(journal("/" + std::string(56, 'n')), 0);  // 4800 + 57 + 4 = 4861
  EXPECT_EQ(strlen(task->block.journaledFs), 4800u);
  EXPECT_EQ(codes(), std::vector<unsigned>{kStatsNew});
  EXPECT_EQ(journal("/" + std::string(55, 'n')), 0);
  // The name is now 56 characters, so the check comes to 4800 + 56 + 4 = 4860 and it fits. The
  // list itself grows by 57, the name and one character more, so the 4 counted in the check is
  // more than what is added.
  EXPECT_EQ(strlen(task->block.journaledFs), 4857u);
}

TEST_F(BrowserStatus, StatusTextsLoseTheirLineEnd) {
  struct Case {
    uint16_t code;
    const char* text;
    std::string want;
  };
  // Codes 26 and 27 take their wording from the message catalogue, and its line end is removed.
  // Code 29 sends the text of the message itself, so a line end in it is kept.
  const Case cases[] = {
      {26, nullptr, "Preparing the snapshot."},
      {27, "snap.sh", "Snapshot command: snap.sh"},
      {29, "as it stands\n", "as it stands\n"},
  };
  for (const Case& c : cases) {
    auto m = named<DccTaskletMsgStatus>(TM_STATUS, "/", "", "");
    m->statusCode = c.code;
    if (c.text != nullptr) ccSetString(c.text, &m->statusText3);
    fake.sent.clear();
    EXPECT_EQ(task->post(m.get()), 0) << c.code;
    ASSERT_EQ(fake.sent.size(), 1u);
    const std::string got = fake.last().ucs(kStStatus, kStVar);
    // Without this check a shorter text would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(got.size(), c.want.size());
    EXPECT_EQ(got.substr(got.size() - c.want.size()), c.want);  // behind the message's identifier
  }
  auto other = named<DccTaskletMsgStatus>(TM_STATUS, "/", "", "");
  other->statusCode = 12;
  fake.sent.clear();
  EXPECT_EQ(task->post(other.get()), RC_CONTINUE);
  EXPECT_TRUE(fake.sent.empty());
}

TEST_F(BrowserStatus, FailuresAndTheirResults) {
  auto failed = [&](uint16_t id, int rc) {
    auto m = named<DccTaskletMsgFailed>(id, "/", "/home/u", "/f");
    m->msgRc = rc;
    return m;
  };
  struct Case {
    const char* what;
    uint16_t id;
    int rc;
    int result;
    std::vector<unsigned> sent;
    bool lastError;
  };
  // Sending a verb and recording the last error are separate outcomes. A skipped restore records
  // the error but sends nothing, a skipped object does neither, and a backup failure with code 0
  // is ignored altogether.
  const Case cases[] = {
      {"backup failure 0", TM_BACKUP_FAILED, 0, RC_CONTINUE, {}, false},
      {"backup failure", TM_BACKUP_FAILED, RC_ACCESS_DENIED, RC_CONTINUE, {kBackupResp}, true},
      {"restore skipped", TM_RESTORE_FAILED, RC_REST_OBJ_SKIPPED, RC_CONTINUE, {}, true},
      {"restore failure", TM_RESTORE_FAILED, RC_ACCESS_DENIED, RC_CONTINUE, {kRestoreResp}, true},
      {"object skipped", TM_OBJ_FAILED, RC_REST_OBJ_SKIPPED, RC_CONTINUE, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.sent.clear();
    // The block is shared by all cases, so a text left by the previous one would pass for this
    // one's.
    task->block.lastErrMsg[0] = '\0';
    auto m = failed(c.id, c.rc);
    EXPECT_EQ(task->post(m.get()), c.result);
    EXPECT_EQ(codes(), c.sent);
    EXPECT_EQ(task->block.lastErrMsg[0] != '\0', c.lastError) << task->block.lastErrMsg;
  }
  // The restore failure's names: the root file space gives way to the path.
  fake.sent.clear();
  auto m = failed(TM_RESTORE_FAILED, RC_ACCESS_DENIED);
  task->post(m.get());
  EXPECT_EQ(fake.last().ucs(kRrDestFS, kRrVar), "");
  EXPECT_EQ(fake.last().u16(kRrResult), unsigned(RC_ACCESS_DENIED));
  EXPECT_EQ(fake.last().u8(kRrMsgType), 15u);
  // A send that fails below 0 aborts the operation.
  fake.sendRc = -50;
  EXPECT_EQ(task->post(m.get()), RC_ABORT);
  // Unlike a refused confirm in the periodic update, a failure while handling a message also
  // raises the abort flag.
  EXPECT_EQ(out->ccGetAbortFlag(), 1);
}

// A failure's code maps to a message that may take more than the failure
// gives: 4321's takes two texts, 959's the name in three parts. What is not
// given is shown empty; nothing is read that was never passed.
TEST_F(BrowserStatus, MappedMessagesShowWhatTheFailureDoesNotGiveEmpty) {
  struct Case {
    const char* what;
    uint16_t id;
    int rc;
    const char* want;
  };
  // The two spaces before the full stop are the trace of two empty texts with a space between
  // them. The restore failure supplies the first, "/data" + "/u" + "/f", so only the second stays
  // empty there.
  const char kNotSupported[] = "QBS1184E This platform does not support the request:  .\n";
  const Case cases[] = {
      {"backup failure", TM_BACKUP_FAILED, 4321, kNotSupported},
      {"object failure", TM_OBJ_FAILED, 4321, kNotSupported},
      {"restore failure", TM_RESTORE_FAILED, 4321,
       "QBS1184E This platform does not support the request: /data/u/f .\n"},
      {"restore failure", TM_RESTORE_FAILED, 959,
       "QBS1197E The object '/data/u/f' is not processed: a symbolic link on its path is not "
       "followed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    task->block.lastErrMsg[0] = '\0';
    auto m = named<DccTaskletMsgFailed>(c.id, "/data", "/u", "/f");
    m->msgRc = c.rc;
    task->post(m.get());
    EXPECT_STREQ(task->block.lastErrMsg, c.want);
  }
}

TEST_F(BrowserStatus, FileExistsPrompt) {
  struct Case {
    uint8_t mode;
    std::vector<std::string> answers;
    int result;
    std::vector<unsigned> sent;
    bool skipText;
  };
  // The replace modes that already settle the matter give 141 or 142 without asking. Only
  // TM_REPLACE_ASK sends a prompt, and then the browser's answer becomes the result. Both 142 and
  // 905 leave a text naming the skipped file.
  const Case cases[] = {
      {TM_REPLACE_ALL, {}, 141, {}, false},
      {TM_REPLACE_ALL_NEWER, {}, 141, {}, false},
      {TM_REPLACE_SKIP, {}, 142, {}, true},
      {TM_REPLACE_ASK, {responseVerb(904)}, 904, {kFileExist}, false},
      {TM_REPLACE_ASK, {responseVerb(905)}, 905, {kFileExist}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    fake.sent.clear();
    fake.toRecv = {c.answers.begin(), c.answers.end()};
    fake.flagLog.clear();
    task->block.lastErrMsg[0] = '\0';
    auto m = named<DccTaskletMsgFileError>(TM_FILE_EXISTS, "/home", "/u", "/f");
    m->replaceMode = c.mode;
    EXPECT_EQ(task->post(m.get()), c.result);
    EXPECT_EQ(m->reply, c.result);
    EXPECT_EQ(codes(), c.sent);
    EXPECT_EQ(std::string(task->block.lastErrMsg).find("/home/u/f") != std::string::npos,
              c.skipText)
        << task->block.lastErrMsg;
    if (!c.sent.empty()) {
      EXPECT_EQ(fake.last().u8(45), 1u);  // replaceFile
      // Entry 50 is set for the prompt and put back to 0 after it, once each, so it does not stay
      // set for what follows.
      EXPECT_EQ(fake.flagLog, (std::vector<std::string>{"50=1", "50=0"}));
    }
  }
}

TEST_F(BrowserStatus, AccessDeniedPrompt) {
  struct Case {
    std::string answer;
    int inUse;
    int result;
    unsigned resultCode;  // of the failure report; 0 none
  };
  // An answer of 0 leads to a failure report after the prompt, while 142 and 143 are returned as
  // they are with nothing more sent. The message code is the same in every row, so it is the
  // in-use mark that turns the reported 106 into 933.
  const Case cases[] = {
      {responseVerb(0), 0, 0, 106},
      {responseVerb(0), 1, 0, 933},
      {responseVerb(142), 0, 142, 0},
      {responseVerb(143), 1, 143, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resultCode);
    fake.sent.clear();
    fake.toRecv = {c.answer};
    auto m = named<DccTaskletMsgFileError>(TM_ACCESS_DENIED, "/", "/u", "/f");
    m->variant = c.inUse;
    m->msgRc = RC_ACCESS_DENIED;
    EXPECT_EQ(task->post(m.get()), c.result);
    // fake.at(0) is read next, so an empty list has to end the test here.
    ASSERT_GE(fake.sent.size(), 1u);
    EXPECT_EQ(fake.at(0).code, kFileExist);
    EXPECT_EQ(fake.at(0).u8(46), 1u);  // accessDenied
    EXPECT_EQ(fake.at(0).u8(47), unsigned(c.inUse));
    if (c.resultCode == 0) {
      EXPECT_EQ(fake.sent.size(), 1u);
    } else {
      ASSERT_EQ(fake.sent.size(), 2u);
      EXPECT_EQ(fake.last().code, kRestoreResp);
      EXPECT_EQ(fake.last().u8(kRrMsgType), 15u);
      EXPECT_EQ(fake.last().u16(kRrResult), c.resultCode);
    }
  }
}

TEST_F(BrowserStatus, BackupSetVolumePrompt) {
  DccTaskletMsgBackupset m(nullptr, TM_BACKUPSET_GET_VOLUME);
  m.volRequest->value1 = 2;
  m.volRequest->value2 = 3;
  fake.toRecv = {ditest::Verb(0x15600, 29).u16(12, 1).u8(14, 4).ucs(15, "VOL9").u16(19, 1).bytes()};
  EXPECT_EQ(task->post(&m), 1);
  EXPECT_EQ(m.volRequest->kind, 4u);
  EXPECT_STREQ(m.volRequest->volumeName, "VOL9");
  // value1 of the request goes out in this byte. The answer's kind and volume name come back into
  // the same request object.
  EXPECT_EQ(fake.last().u8(14), 2u);
  // No answer: the request stays as it was and the receive's code returns.
  fake.recvRc = -50;
  EXPECT_EQ(task->post(&m), RC_ABORT);
  // The name is still the one from the first answer, which shows that the failed receive did not
  // clear or overwrite it.
  EXPECT_STREQ(m.volRequest->volumeName, "VOL9");
}

TEST_F(BrowserStatus, KeyPromptFillsTheEngineKey) {
  auto m = named<DccTaskletMsgKey>(TM_RESTORE_KEY, "/fs", "/d", "/f");
  char key[64];
  // The buffer starts without a zero byte, so the string comparison below holds only if the output
  // ends the three-byte key itself.
  memset(key, 'X', sizeof key);
  m->keyRecord = key;
  fake.toRecv = {ditest::Verb(0x15400, 25).u16(12, 1).u16(14, 140).bin(17, "k3y").bytes()};
  EXPECT_EQ(task->post(m.get()), 140);
  EXPECT_STREQ(key, "k3y");
  EXPECT_EQ(m->reply, 140);
  EXPECT_EQ(fake.last().code, 0x15300u);
}

TEST_F(BrowserStatus, NoticesSendNothing) {
  for (uint16_t id : {TM_BACKUP_START, TM_SENT, TM_RESTORE_FINISHED, TM_RESTORED, TM_DIR_RESTORED,
                      TM_FILES_PROCESSED}) {
    DccTaskletMsgName m(nullptr, id);
    EXPECT_EQ(task->post(&m), RC_CONTINUE) << id;
  }
  DccTaskletMsg none(nullptr, 49);
  // An id the output has no handling for gives -1, which sets it apart from the notices above that
  // are accepted and passed over with RC_CONTINUE.
  EXPECT_EQ(task->post(&none), -1);
  EXPECT_TRUE(fake.sent.empty());
}

}  // namespace
