#include "common/ba/status/taskstatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/ba/status/bstatusoutput.h"
#include "common/ba/status/ministat.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/testsupport/cbdriver.h"
#include "common/testsupport/threadutil.h"
#include "common/thrd/psthread.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"

namespace {

// A notice's msgRc: its sender's tasklet id and its sequence number. The
// output never looks at taskletP: a worker may have ended, and its tasklet
// gone, before the loop shows its last notices.
constexpr int32_t kSeqPerTasklet = 100000;

// What the output object saw of one message.
struct Seen {
  std::thread::id thread;
  uint16_t msgID;
  uint16_t tasklet;  // from msgRc
  int32_t seq;       // from msgRc
  uint8_t replaceMode;
  int32_t noAsk;
};

// Records every message and answers prompts from a table by id; the base
// dispatch gives its own result (-1 for ids without an operation).
class RecordingOutput : public DccBStatusOutput {
 public:
  int ccStatusOutput(DccStatusBlock* block, DccTaskletMsg* msg) override {
    Seen s{std::this_thread::get_id(), msg->msgID, uint16_t(msg->msgRc / kSeqPerTasklet),
           msg->msgRc % kSeqPerTasklet, 0, 0};
    if (auto* fe = dynamic_cast<DccTaskletMsgFileError*>(msg)) {
      s.replaceMode = fe->replaceMode;
      s.noAsk = fe->noAsk;
    }
    {
      std::lock_guard<std::mutex> g(lock);
      seen.push_back(s);
    }
    auto it = answers.find(msg->msgID);
    if (it != answers.end()) answer(msg, it->second);
    if (answerByTasklet) answer(msg, 1000 + msg->msgRc / kSeqPerTasklet);
    int rc = DccBStatusOutput::ccStatusOutput(block, msg);
    return forcedRc ? forcedRc : rc;
  }
  int ccPeriodicUpdate(DccStatusBlock*) override {
    ++periodicCalls;
    return periodicRc;
  }

  static void answer(DccTaskletMsg* msg, int reply) {
    if (auto* m = dynamic_cast<DccTaskletMsgWait*>(msg)) m->reply = reply;
    if (auto* m = dynamic_cast<DccTaskletMsgNamePrompt*>(msg)) m->reply = reply;
    if (auto* m = dynamic_cast<DccTaskletMsgFileError*>(msg)) m->reply = reply;
    if (auto* m = dynamic_cast<DccTaskletMsgKey*>(msg)) m->reply = reply;
    if (auto* m = dynamic_cast<DccTaskletMsgPrompt*>(msg)) m->reply = reply;
  }

  size_t count() {
    std::lock_guard<std::mutex> g(lock);
    return seen.size();
  }

  std::mutex lock;
  std::vector<Seen> seen;
  std::map<uint16_t, int> answers;  // reply given to each prompt id
  bool answerByTasklet = false;     // reply 1000 + the sender's tasklet id (from msgRc)
  int forcedRc = 0;                 // nonzero: returned for every message
  std::atomic<int> periodicCalls{0};
  int periodicRc = RC_CONTINUE;
};

class TaskStatusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    ASSERT_EQ(ts.ccInitTaskStatus(0, nullptr, nullptr), 0);
    ts.ccSetOutputObject(&out, 1, 0, 0);
  }

  // The message with its reply field, as ccProcessMsg leaves it.
  template <class M>
  M* make(uint16_t id) {
    return new M(nullptr, id);
  }

  DccTaskStatus ts{nullptr, 1};
  RecordingOutput out;
};

int replyOf(DccTaskletMsg* m) {
  if (auto* p = dynamic_cast<DccTaskletMsgWait*>(m)) return p->reply;
  if (auto* p = dynamic_cast<DccTaskletMsgNamePrompt*>(m)) return p->reply;
  if (auto* p = dynamic_cast<DccTaskletMsgKey*>(m)) return p->reply;
  if (auto* p = dynamic_cast<DccTaskletMsgFileError*>(m)) return p->reply;
  if (auto* p = dynamic_cast<DccTaskletMsgPrompt*>(m)) return p->reply;
  return -12345;
}

DccTaskletMsg* newPrompt(uint16_t id) {
  switch (id) {
    case TM_BACKUP_WAIT:
    case TM_RESTORE_WAIT:
      return new DccTaskletMsgWait(nullptr, id);
    case TM_FS_RENAME_PROMPT:
      return new DccTaskletMsgNamePrompt(nullptr, id);
    case TM_FILE_EXISTS:
    case TM_ACCESS_DENIED:
      return new DccTaskletMsgFileError(nullptr, id);
    case TM_RESTORE_KEY:
      return new DccTaskletMsgKey(nullptr, id);
    default:
      return new DccTaskletMsgPrompt(nullptr, id);
  }
}

// The "for all" replies of the mount and rename prompts: a sequence of
// prompts, each answered by the output with `answer` when it is shown.
TEST_F(TaskStatusTest, MountAndRenameRepliesForAll) {
  struct Step {
    uint16_t id;
    int answer;      // what the user answers if asked
    bool wantShown;  // whether the output object was asked
    int wantReply;
    int wantRc;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case kCases[] = {
      {"909 answers later mounts",
       {{6, 909, true, 909, 140}, {6, 908, false, 909, 140}, {21, 908, false, 909, 140}}},
      {"912 answers later mounts", {{21, 912, true, 912, 140}, {6, 908, false, 912, 140}}},
      {"908 is one-time", {{6, 908, true, 908, 140}, {6, 909, true, 909, 140}}},
      {"101 to a mount aborts every later one",
       {{6, 101, true, 101, 101}, {6, 908, false, 101, 101}, {21, 908, false, 101, 101}}},
      {"953 answers later renames", {{9, 953, true, 953, 140}, {9, 952, false, 953, 140}}},
      {"955 answers later renames", {{9, 955, true, 955, 140}, {9, 952, false, 955, 140}}},
      {"952 is one-time", {{9, 952, true, 952, 140}, {9, 954, true, 954, 140}}},
      {"101 to a rename aborts every later one",
       {{9, 101, true, 101, 101}, {9, 953, false, 101, 101}}},
      {"the mount reply is not the rename reply",
       {{6, 909, true, 909, 140}, {9, 954, true, 954, 140}}},
  };
  for (const Case& c : kCases) {
    DccTaskStatus t(nullptr, 1);
    RecordingOutput o;
    ASSERT_EQ(t.ccInitTaskStatus(0, nullptr, nullptr), 0);
    t.ccSetOutputObject(&o, 1, 0, 0);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      o.answers[s.id] = s.answer;
      size_t before = o.count();
      DccTaskletMsg* m = newPrompt(s.id);
      int rc = t.ccProcessMsg(m);
      EXPECT_EQ(o.count() > before, s.wantShown) << c.name << " step " << i;
      EXPECT_EQ(replyOf(m), s.wantReply) << c.name << " step " << i;
      EXPECT_EQ(rc, s.wantRc) << c.name << " step " << i;
      delete m;
    }
  }
}

TEST_F(TaskStatusTest, FileExistsRepliesForAllSetReplaceMode) {
  struct Case {
    int firstAnswer;
    uint8_t wantMode;  // what the output sees on the second message
  };
  const Case kCases[] = {{TS_REPLY_ALL_YES, TM_REPLACE_ALL},
                         {TS_REPLY_ALL_NO, TM_REPLACE_SKIP},
                         {141, TM_REPLACE_ASK}};
  for (const Case& c : kCases) {
    DccTaskStatus t(nullptr, 1);
    RecordingOutput o;
    ASSERT_EQ(t.ccInitTaskStatus(0, nullptr, nullptr), 0);
    t.ccSetOutputObject(&o, 1, 0, 0);
    for (int i = 0; i < 2; ++i) {
      auto* m = new DccTaskletMsgFileError(nullptr, TM_FILE_EXISTS);
      m->replaceMode = TM_REPLACE_ASK;
      o.answers[TM_FILE_EXISTS] = i == 0 ? c.firstAnswer : 142;
      t.ccProcessMsg(m);
      delete m;
    }
    ASSERT_EQ(o.seen.size(), 2u);
    EXPECT_EQ(o.seen[0].replaceMode, TM_REPLACE_ASK) << c.firstAnswer;
    EXPECT_EQ(o.seen[1].replaceMode, c.wantMode) << c.firstAnswer;
  }
}

TEST_F(TaskStatusTest, AccessDeniedRepliesForAll) {
  // 905 makes later prompts answer themselves (noAsk), still shown.
  auto send = [&](int variant, uint8_t mode, int answer) {
    auto* m = new DccTaskletMsgFileError(nullptr, TM_ACCESS_DENIED);
    m->variant = variant;
    m->replaceMode = mode;
    out.answers[TM_ACCESS_DENIED] = answer;
    ts.ccProcessMsg(m);
    int r = m->reply;
    delete m;
    return r;
  };
  EXPECT_EQ(send(0, 1, 143), 143);
  EXPECT_EQ(send(1, 1, 904), 904);
  size_t shown = out.seen.size();
  // Variant 1 after its 904: answered without the output.
  EXPECT_EQ(send(1, 1, 144), 904);
  EXPECT_EQ(out.seen.size(), shown);
  // Variant 0 is still asked.
  EXPECT_EQ(send(0, 1, 905), 905);
  EXPECT_EQ(out.seen.back().noAsk, 0);
  EXPECT_EQ(send(0, 1, 905), 905);
  EXPECT_EQ(out.seen.back().noAsk, 1);

  // In scheduler mode a prompt that may replace without asking is skipped.
  int saved = ScheduleMode;
  ScheduleMode = 1;
  shown = out.seen.size();
  EXPECT_EQ(send(0, TM_REPLACE_ALL, 143), TS_REPLY_ALL_NO);
  EXPECT_EQ(out.seen.size(), shown);
  ScheduleMode = saved;
}

TEST_F(TaskStatusTest, EncryptionKeyReplies) {
  auto send = [&](int answer) {
    auto* m = new DccTaskletMsgKey(nullptr, TM_RESTORE_KEY);
    out.answers[TM_RESTORE_KEY] = answer;
    ts.ccProcessMsg(m);
    int r = m->reply;
    delete m;
    return r;
  };
  EXPECT_EQ(send(0), RC_CONTINUE);
  EXPECT_EQ(send(TS_KEY_USE_FOR_ALL), RC_KEY_FOR_ALL);
  size_t shown = out.seen.size();
  EXPECT_EQ(send(0), RC_KEY_FOR_ALL);
  EXPECT_EQ(out.seen.size(), shown);
}

TEST_F(TaskStatusTest, ReopenPhasesGateNewThreads) {
  struct Step {
    uint16_t id, sub;
    int wantOK;
  };
  const Step kSteps[] = {{7, 1, 0}, {7, 3, 0}, {7, 2, 1}, {33, 1, 0}, {33, 1, 0},
                         {33, 4, 0}, {7, 4, 1}, {7, 5, 1}};
  EXPECT_EQ(ts.ccNewThreadsOK(), 1);
  for (const Step& s : kSteps) {
    auto* m = new DccTaskletMsgReopen(nullptr, s.id);
    m->subID = s.sub;
    ts.ccProcessMsg(m);
    delete m;
    EXPECT_EQ(ts.ccNewThreadsOK(), s.wantOK) << s.id << "/" << s.sub;
  }
}

// Ids without an output operation: only traced, never shown; 49 and 48 are
// counted first.
TEST_F(TaskStatusTest, IdsWithoutOutputAndByteCounts) {
  for (uint16_t id : {0, 54, 55, 57, 58, 200}) {
    DccTaskletMsg m(nullptr, id);
    EXPECT_EQ(ts.ccProcessMsg(&m), RC_CONTINUE) << id;
    EXPECT_EQ(ts.ccGetStatusBlock()->lastMsgID, uint8_t(id)) << id;
  }
  EXPECT_TRUE(out.seen.empty());

  DccTaskletMsgSrvFreeStats sf(nullptr, TM_SRVFREE_STATS);
  sf.srvfreeBytes = 4096;
  EXPECT_EQ(ts.ccProcessMsg(&sf), -1);
  EXPECT_EQ(ts.ccProcessMsg(&sf), -1);
  EXPECT_EQ(ts.ccGetStatusBlock()->srvfreeBytes, 8192u);

  DccTaskletMsgLanFreeStats lf(nullptr, TM_LANFREE_STATS);
  lf.bytesSent = 1;
  lf.bytesRecv = 2;
  lf.dataBytesSent = 3;
  lf.dataBytesRecv = 4;
  EXPECT_EQ(ts.ccProcessMsg(&lf), RC_CONTINUE);
  DccStatusBlock* b = ts.ccGetStatusBlock();
  EXPECT_EQ(b->VsAgntBytesSent, 1u);
  EXPECT_EQ(b->VsAgntBytesRecv, 2u);
  EXPECT_EQ(b->VsAgntDataBytesSent, 3u);
  EXPECT_EQ(b->VsAgntDataBytesRecv, 4u);

  DccTaskletMsgStatus st(nullptr, TM_STATUS);
  st.statusCode = 13;
  ts.ccProcessMsg(&st);
  EXPECT_EQ(b->statsShown, 0u);
  st.statusCode = 14;
  ts.ccProcessMsg(&st);
  EXPECT_EQ(b->statsShown, 1u);
}

TEST_F(TaskStatusTest, LoopWithDoneOnEntryErasesAndDrains) {
  for (int abort : {0, 1}) {
    DccTaskStatus t(nullptr, 1);
    RecordingOutput o;
    ASSERT_EQ(t.ccInitTaskStatus(0, nullptr, nullptr), 0);
    t.ccSetOutputObject(&o, 1, 0, 0);
    t.ccAddToMsgQueue(new DccTaskletMsg(nullptr, TM_BACKUP_START));
    t.ccSetAbortFlag(abort);
    int done = 1;
    EXPECT_EQ(t.ccMsgLoop(&done, 1), abort ? RC_ABORT : 0);
    EXPECT_EQ(o.ccGetEraseProgressInd(), 1);
    EXPECT_EQ(o.seen.size(), 1u);
  }
}

TEST_F(TaskStatusTest, LoopWithoutWaitRunsTwiceAndKeepsTheFirstResult) {
  out.forcedRc = 77;
  ts.ccAddToMsgQueue(new DccTaskletMsg(nullptr, TM_BACKUP_START));
  int done = 0;
  EXPECT_EQ(ts.ccMsgLoop(&done, 0), 77);
  EXPECT_EQ(out.periodicCalls.load(), 2);
  EXPECT_EQ(out.seen.size(), 1u);
}

TEST_F(TaskStatusTest, AbortFromTheOutputSetsTheFlagAndTheLoopGoesOn) {
  out.periodicRc = RC_ABORT;
  int done = 0;
  EXPECT_EQ(ts.ccMsgLoop(&done, 0), RC_ABORT);
  EXPECT_EQ(ts.ccDidUserAbort(), 1);
}

TEST_F(TaskStatusTest, TaskletsGetIdsAndFoldTheirCountsWhenDeleted) {
  DccTaskletStatus* a = ts.ccAddTasklet(nullptr, 1);
  DccTaskletStatus* b = ts.ccAddTasklet(nullptr, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->ccGetID(), 1);
  EXPECT_EQ(b->ccGetID(), 2);
  ASSERT_NE(a->miniStatP, nullptr);
  EXPECT_EQ(a->miniStatP->taskletID, 1u);
  EXPECT_EQ(b->miniStatP, nullptr);
  a->objectsExamined = 5;
  b->objectsExamined = 7;
  ts.ccDeleteTasklet(a);
  EXPECT_EQ(ts.ccGetStatusBlock()->objectsExamined, 12u);
  EXPECT_EQ(ts.ccGetStatusBlock()->miniStats()->GetNumItems(), 0u);
  b->objectsExamined = 1;
  EXPECT_EQ(ts.ccUpdateStats(), RC_CONTINUE);
  EXPECT_EQ(ts.ccGetStatusBlock()->objectsExamined, 13u);
}

// A worker's prompt and notices through the queue (what a status handler does).
int sendPrompt(DccTaskStatus* ts, DccTaskletStatus* t, uint16_t id) {
  t->ccLock();
  auto* m = new DccTaskletMsgPrompt(t, id);
  m->msgRc = t->ccGetID() * kSeqPerTasklet;
  m->waitForReply = 1;
  ts->ccAddToMsgQueue(m);
  t->ccProcessTaskletMsgNow(m);
  int reply = m->reply;
  delete m;
  t->ccUnlock();
  return reply;
}

int sendNotice(DccTaskStatus* ts, DccTaskletStatus* t, int seq) {
  t->ccLock();
  auto* m = new DccTaskletMsg(t, TM_BACKUP_START);
  m->msgRc = t->ccGetID() * kSeqPerTasklet + seq;
  int rc = ts->ccAddToMsgQueue(m);
  t->ccUnlock();
  return rc;
}

// Four workers post 2,000 notices and one prompt each: every notice is seen
// in its worker's order on the loop thread, and each prompt's worker
// resumes with its own reply.
TEST_F(TaskStatusTest, FourWorkersNoticesInOrderAndPromptsAnswered) {
  constexpr int kWorkers = 4;
  constexpr int kNotices = 2000;
  out.answerByTasklet = true;
  testsupport::ScriptedCallbackDriver driver(&ts);
  for (int w = 0; w < kWorkers; ++w) {
    std::vector<testsupport::ScriptedCallbackDriver::Step> script;
    for (int i = 0; i < kNotices; ++i) {
      if (i == kNotices / 2)
        script.push_back([this](DccTaskletStatus* t) { return sendPrompt(&ts, t, 56); });
      script.push_back([this, i](DccTaskletStatus* t) { return sendNotice(&ts, t, i); });
    }
    driver.addWorker(std::move(script));
  }
  EXPECT_EQ(driver.run(), RC_CONTINUE);

  std::set<int> seenReplies;
  std::map<uint16_t, int> next;
  int prompts = 0;
  for (const Seen& s : out.seen) {
    EXPECT_EQ(s.thread, std::this_thread::get_id());
    if (s.msgID == 56) {
      ++prompts;
      continue;
    }
    EXPECT_EQ(s.seq, next[s.tasklet]++) << "tasklet " << s.tasklet;
  }
  EXPECT_EQ(prompts, kWorkers);
  ASSERT_EQ(next.size(), size_t(kWorkers));
  for (auto& [id, n] : next) EXPECT_EQ(n, kNotices) << id;
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_TRUE(driver.registered(w));
    // The prompt step is the one that returned a reply: 1000 + its tasklet id.
    std::vector<int> replies;
    for (int r : driver.results(w))
      if (r > 1000) replies.push_back(r);
    ASSERT_EQ(replies.size(), 1u) << w;
    seenReplies.insert(replies[0]);
  }
  EXPECT_EQ(seenReplies, (std::set<int>{1001, 1002, 1003, 1004}));
}

// A loop that ends on 102 takes the queue no more: a prompt queued then is
// answered 101 at once instead of leaving its worker waiting for ever.
TEST_F(TaskStatusTest, LoopEndingOnNoMemoryLeavesNoWorkerWaiting) {
  out.periodicRc = RC_NO_MEMORY;
  DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 0);
  ASSERT_NE(t, nullptr);
  int done = 0;
  EXPECT_EQ(ts.ccMsgLoop(&done, 1), RC_NO_MEMORY);

  std::atomic<int> reply{0};
  std::atomic<bool> back{false};
  std::thread worker([&] {
    reply = sendPrompt(&ts, t, TM_YES_NO_PROMPT);
    back = true;
  });
  bool resumed = testsupport::waitUntil([&] { return back.load(); });
  if (!resumed) {
    // Let a loop answer it so that the thread can be joined.
    out.periodicRc = RC_CONTINUE;
    int d = 1;
    ts.ccMsgLoop(&d, 1);
  }
  worker.join();
  EXPECT_TRUE(resumed);
  EXPECT_EQ(reply.load(), RC_ABORT);
  EXPECT_TRUE(out.seen.empty());
  ts.ccDeleteTasklet(t);
}

}  // namespace

namespace {

// Shows one message slowly and reads the block's failure count as it ends,
// the way a file space's closing line reads it. The two flags are relaxed on
// purpose: they order nothing for the thread checker, so only the task
// status's own locking keeps the output's read and a worker's fold apart.
class SlowShowOutput : public DccBStatusOutput {
 public:
  int ccStatusOutput(DccStatusBlock* block, DccTaskletMsg*) override {
    showing.store(true, std::memory_order_relaxed);
    for (int i = 0; i < 200 && !folded.load(std::memory_order_relaxed); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    failedSeen = block->objectsFailed;
    return RC_CONTINUE;
  }
  int ccPeriodicUpdate(DccStatusBlock*) override { return RC_CONTINUE; }

  std::atomic<bool> showing{false};
  std::atomic<bool> folded{false};
  uint32_t failedSeen = 99;
};

// A worker that ends while the loop shows a message folds its counts into
// the block only once the output is done with it: the line sees the totals
// as they stood when it was taken up, and the fold is not lost.
TEST_F(TaskStatusTest, AWorkerEndingDuringAShownMessageFoldsAfterIt) {
  SlowShowOutput slow;
  ts.ccSetOutputObject(&slow, 1, 0, 0);
  DccTaskletStatus* sender = ts.ccAddTasklet(nullptr, 0);
  DccTaskletStatus* ending = ts.ccAddTasklet(nullptr, 0);
  ASSERT_NE(sender, nullptr);
  ASSERT_NE(ending, nullptr);
  ASSERT_EQ(sendNotice(&ts, sender, 0), 0);

  std::thread worker([&] {
    for (int i = 0; i < 5000 && !slow.showing.load(std::memory_order_relaxed); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ending->ccLock();
    ending->objectsFailed = 3;
    ending->ccUnlock();
    ts.ccDeleteTasklet(ending);
    slow.folded.store(true, std::memory_order_relaxed);
  });
  int done = 0;
  EXPECT_EQ(ts.ccMsgLoop(&done, 0), RC_CONTINUE);
  worker.join();
  EXPECT_EQ(slow.failedSeen, 0u);
  EXPECT_EQ(ts.ccGetStatusBlock()->objectsFailed, 3u);
  ts.ccDeleteTasklet(sender);
}

// A worker that gets ahead of the loop by a full queue waits for room rather
// than growing it without end, and goes on once the loop takes: nothing is
// lost or reordered on either side of the wait.
TEST_F(TaskStatusTest, WorkerWaitsOnAFullQueueUntilTheLoopTakes) {
  DccTaskletStatus* t = ts.ccAddTasklet(nullptr, 0);
  ASSERT_NE(t, nullptr);
  const int total = static_cast<int>(TS_QUEUE_MAX) + 1;
  std::atomic<int> sent{0};
  int done = 0;
  std::thread worker([&] {
    for (int i = 0; i < total; ++i) {
      sendNotice(&ts, t, i);
      sent.fetch_add(1);
    }
    ts.ccFinishLoop(&done);
  });
  ASSERT_TRUE(testsupport::waitUntil([&] { return sent.load() == total - 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent.load(), total - 1);  // the last notice waits for room

  EXPECT_EQ(ts.ccMsgLoop(&done, 1), RC_CONTINUE);
  worker.join();
  ASSERT_EQ(out.seen.size(), static_cast<size_t>(total));
  const int64_t base = int64_t(t->ccGetID()) * kSeqPerTasklet;
  for (int i = 0; i < total; ++i) {
    const Seen& s = out.seen[i];
    ASSERT_EQ(int64_t(s.tasklet) * kSeqPerTasklet + s.seq - base, i);
  }
  ts.ccDeleteTasklet(t);
}

}  // namespace
