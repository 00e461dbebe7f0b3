/*
 * Checks how a tasklet's counts reach the task's status block, how a status number becomes text or
 * printed lines, and how messages are shown when there is no loop thread. The tasklets come from a
 * DccTaskStatus that has been initialised first, and are given back with ccDeleteTasklet. Tests
 * that look at text need the message catalogue and a tasklet with a mini stat, both prepared by
 * the fixture. The last test plugs in its own output object to count messages and answer prompts.
 */
#include "common/ba/status/taskletstatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ba/status/ministat.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/statusoutput.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskstatus.h"
#include "common/testsupport/msgrecord.h"
#include "common/unx/rcodes.h"

namespace {

// Returns an empty string when the variable is not set; the fixture then fails the test instead of
// passing without a catalogue.
std::string catalogueDir() {
  const char* b = getenv("RVQ_TEST_BUILD_DIR");
  return b ? std::string(b) + "/common/nls" : std::string();
}

// Counts messages and answers every prompt with 1000 + its id.
class CountingOutput : public DccStatusOutput {
 public:
  // Only prompts have a reply to fill in, so other messages are just counted. The reply depends on
  // the message id, which lets a test tell that it got the answer to its own prompt, and the reply
  // time is what later appears as the tasklet's prompt wait.
  int ccStatusOutput(DccStatusBlock*, DccTaskletMsg* msg) override {
    ++shown;
    if (auto* p = dynamic_cast<DccTaskletMsgPrompt*>(msg)) {
      p->reply = 1000 + msg->msgID;
      p->replyTime = 250;
    }
    return RC_CONTINUE;
  }
  int shown = 0;
};

TEST(TaskletStatus, FoldClearsDeltasAndKeepsTheCurrentObject) {
  DccTaskStatus ts(nullptr, 1);
  ASSERT_EQ(ts.ccInitTaskStatus(0, nullptr, nullptr), 0);
  DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 0);
  ASSERT_NE(t, nullptr);
  // The values down to the two cache states are deltas, which a fold moves into the block and
  // resets. Those from curStatus on describe the object in work and must survive it.
  t->objectsExamined = 3;
  t->objectsCompleted = 2;
  t->totalBytes = 4096;
  t->promptWaitTime = 10;
  t->assignedBytes = 5;
  t->addingToCache = TS_CACHE_RUNNING;
  t->examiningFromCache = TS_CACHE_DONE;
  t->curStatus = 3;
  t->curStatusValue = 9;
  t->retryOrdinal = 2;
  t->curObjectBytes = 777;
  t->waitingForMedia = 1;

  EXPECT_EQ(ts.ccUpdateStats(), RC_CONTINUE);
  // The block belongs to the task status, so this pointer stays good for the second fold below.
  DccStatusBlock* b = ts.ccGetStatusBlock();
  EXPECT_EQ(b->objectsExamined, 3u);
  EXPECT_EQ(b->totalBytes, 4096u);
  EXPECT_EQ(b->objectsAssignedBytes, 5u);
  EXPECT_EQ(b->addingToCache, TS_CACHE_RUNNING);
  EXPECT_EQ(b->examiningFromCache, TS_CACHE_DONE);

  EXPECT_EQ(t->objectsExamined, 0);
  EXPECT_EQ(t->objectsCompleted, 0);
  EXPECT_EQ(t->totalBytes, 0u);
  EXPECT_EQ(t->promptWaitTime, 0);
  EXPECT_EQ(t->assignedBytes, 0u);
  // The tasklet's cache states go back to not started, while the block has kept the values it was
  // given.
  EXPECT_EQ(t->addingToCache, TS_CACHE_NOT_STARTED);
  EXPECT_EQ(t->examiningFromCache, TS_CACHE_NOT_STARTED);
  EXPECT_EQ(t->curStatus, 3);
  EXPECT_EQ(t->curStatusValue, 9u);
  EXPECT_EQ(t->retryOrdinal, 2);
  EXPECT_EQ(t->curObjectBytes, 777u);
  EXPECT_EQ(t->waitingForMedia, 1);
  EXPECT_EQ(t->progressThreshold, TS_PROGRESS_THRESHOLD);

  // A second fold adds nothing twice.
  ts.ccUpdateStats();
  EXPECT_EQ(b->objectsExamined, 3u);
  ts.ccDeleteTasklet(t);
}

class TaskletStatusText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(catalogueDir().empty());
    ASSERT_EQ(testsupport::startMessages(catalogueDir()), 0);
    ASSERT_EQ(ts.ccInitTaskStatus(0, nullptr, nullptr), 0);
    // The second argument asks for a mini stat. The tests write to miniStatP directly, so with 0
    // they would go through a null pointer.
    t = ts.ccAddTasklet(nullptr, 1);
    ASSERT_NE(t, nullptr);
  }
  void TearDown() override {
    ts.ccDeleteTasklet(t);
    testsupport::stopMessages();
  }

  DccTaskStatus ts{nullptr, 1};
  DccTaskletStatus* t = nullptr;
};

TEST_F(TaskletStatusText, StatusSelectsTheText) {
  struct Case {
    uint16_t status;
    uint32_t sub;
    const char* want;  // the text after the call, which starts as "before"
  };
  // The third value matters for status 4, where it selects the phase. An empty text and no text
  // are different results: 4/2 clears the line, 4/6 leaves it as it was.
  const Case kCases[] = {
      {0, 0, ""},
      {1, 0, "Examining objects"},
      {3, 0, "Sending objects"},
      {4, 1, "Reopening the session"},
      {4, 2, ""},
      {4, 5, "Signing on again"},
      {4, 0, "before"},  // no text for the phase: unchanged
      {4, 6, "before"},
      {9, 0, "before"},  // no text for the status: unchanged
      {31, 0, "Examining objects in the disk cache"},
  };
  for (const Case& c : kCases) {
    // Set again for each case, so that an unchanged text can't be mistaken for one left by the
    // case before.
    strcpy(t->miniStatP->statusText, "before");
    t->SetStatusMsg(c.status, 0, c.sub);
    EXPECT_STREQ(t->miniStatP->statusText, c.want) << c.status << "/" << c.sub;
    // The status is recorded even when no text exists for it.
    EXPECT_EQ(t->curStatus, c.status);
  }
  EXPECT_TRUE(testsupport::printed().empty());
}

TEST_F(TaskletStatusText, SystemObjectStatusPrintsTwoLines) {
  struct Case {
    uint32_t value;
    const char* wantName;
  };
  // Here the second argument of SetStatusMsg picks the name. 0x3 matches no known object and still
  // prints two lines, the second saying so.
  const Case kCases[] = {{0x40000, "Event Log"},
                         {0x20, "Registry"},
                         {0x10000, "Certificate Server Database"},
                         {0x3, "The system object is not known."}};
  for (const Case& c : kCases) {
    // The record of printed messages grows across calls, so it is emptied before each case to make
    // the count of two mean this case alone.
    testsupport::printed().clear();
    strcpy(t->miniStatP->statusText, "before");
    t->SetStatusMsg(TS_STATUS_SYSOBJ, c.value, 0);
    ASSERT_EQ(testsupport::printed().size(), 2u) << c.value;
    EXPECT_NE(testsupport::printed()[0].second.find("Processing the system object"),
              std::string::npos);
    EXPECT_NE(testsupport::printed()[1].second.find(c.wantName), std::string::npos) << c.value;
    EXPECT_STREQ(t->miniStatP->statusText, "before");
  }
}

TEST(TaskletStatus, WithoutMiniStatOnlyTheStatusChanges) {
  DccTaskStatus ts(nullptr, 1);
  ASSERT_EQ(ts.ccInitTaskStatus(0, nullptr, nullptr), 0);
  DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 0);
  ASSERT_NE(t, nullptr);
  // With a mini stat, this status and value print two lines. The list is shared with other tests,
  // so it is cleared first.
  testsupport::printed().clear();
  t->SetStatusMsg(TS_STATUS_SYSOBJ, 0x20, 0);
  EXPECT_EQ(t->curStatus, TS_STATUS_SYSOBJ);
  EXPECT_TRUE(testsupport::printed().empty());
  ts.ccDeleteTasklet(t);
}

// Single-threaded: the worker itself shows its messages, before the call that
// queued them returns, and a prompt is answered without any loop thread.
TEST(TaskletStatus, SingleThreadedShowsEachMessageAtOnce) {
  DccTaskStatus ts(nullptr, 0);
  CountingOutput out;
  ASSERT_EQ(ts.ccInitTaskStatus(0, nullptr, nullptr), 0);
  ts.ccSetOutputObject(&out, 1, 0, 0);
  DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 0);
  ASSERT_NE(t, nullptr);

  // The tasklet's lock is held from queueing through handling, and until the reply has been read.
  t->ccLock();
  ts.ccAddToMsgQueue(new DccTaskletMsg(t, TM_BACKUP_START));
  t->ccHandleMessages();
  EXPECT_EQ(out.shown, 1);

  auto* p = new DccTaskletMsgPrompt(t, TM_YES_NO_PROMPT);
  // Set before the prompt is queued. It is back at 0 once the reply is in.
  p->waitForReply = 1;
  ts.ccAddToMsgQueue(p);
  t->ccProcessTaskletMsgNow(p);
  EXPECT_EQ(out.shown, 2);
  EXPECT_EQ(p->waitForReply, 0);
  EXPECT_EQ(p->reply, 1000 + TM_YES_NO_PROMPT);
  // The 250 that the output put in replyTime has been added to the tasklet's wait, which started
  // at 0.
  EXPECT_EQ(t->promptWaitTime, 250);
  // A prompt stays with its sender, who still has to read the reply, so the sender deletes it. The
  // notice above is left to the queue.
  delete p;
  t->ccUnlock();
  ts.ccDeleteTasklet(t);
}

}  // namespace
