/*
 * Exercises the replace setting that workers share, a pair of replaceFile and replaceMode that
 * must change together. The first two tests pin how the mode follows from the value and which
 * replies alter the pair. The third drives the setting through the status callback on two workers,
 * where the reply stored by one is read by the next. The last lets four threads write and read at
 * once and counts mixed pairs.
 */
#include "common/ba/restreplace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/ba/rcbdata.h"
#include "common/ba/taskletmsg.h"
#include "common/ba/taskstatus.h"
#include "common/testsupport/cbdriver.h"
#include "common/testsupport/recordingoutput.h"
#include "common/unx/rcodes.h"

namespace {

using Driver = testsupport::ScriptedCallbackDriver;

// Both halves must match, so a correct replaceFile beside a stale mode does not count as equal.
bool operator==(RestReplacePair a, RestReplacePair b) {
  return a.replaceFile == b.replaceFile && a.replaceMode == b.replaceMode;
}

TEST(RestReplaceSetting, ModeFollowsTheReplaceValue) {
  struct Case {
    uint8_t replaceFile;
    uint8_t wantMode;
  };
  const Case kCases[] = {{RR_REPLACE_PROMPT, RR_MODE_ASK},
                         {RR_REPLACE_YES, RR_MODE_CHECKED},
                         {RR_REPLACE_NO, RR_MODE_ASK},
                         {RR_REPLACE_ALL, RR_MODE_AT_ONCE}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.replaceFile);
    RestReplaceSetting s(c.replaceFile);
    EXPECT_EQ(s.get().replaceMode, c.wantMode);
    // The mode 7 is stored as given; setOverWrite then derives the mode from replaceFile again,
    // whatever was there before.
    s.set(c.replaceFile, 7);
    s.setOverWrite();
    EXPECT_EQ(s.get().replaceMode, c.wantMode);
  }
}

TEST(RestReplaceSetting, OnlyAnswersForAllObjectsChangeThePair) {
  struct Case {
    int reply;
    RestReplacePair want;
  };
  const Case kCases[] = {
      {TS_REPLY_ALL_YES, {RR_REPLACE_YES, RR_MODE_CHECKED}},
      {TS_REPLY_ALL_NO, {RR_REPLACE_NO, RR_MODE_ASK}},
      {141, {RR_REPLACE_PROMPT, RR_MODE_ASK}},
      {142, {RR_REPLACE_PROMPT, RR_MODE_ASK}},
      {RC_ABORT, {RR_REPLACE_PROMPT, RR_MODE_ASK}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reply);
    RestReplaceSetting s(RR_REPLACE_PROMPT);
    // applyReply returns the pair as it stands after the reply, and get must agree with it.
    EXPECT_TRUE(s.applyReply(c.reply) == c.want);
    EXPECT_TRUE(s.get() == c.want);
  }
}

// The engine's use on two workers: each reads the setting into its record
// before reporting an existing file and records the answer afterwards. A
// "replace all" given on the first worker spares the second the question.
TEST(RestReplaceSetting, ReplaceAllAnsweredOnOneWorkerGovernsTheOther) {
  DccTaskStatus ts{nullptr, 0};  // workers one after the other: a fixed order
  ASSERT_EQ(ts.ccInitTaskStatus(5, nullptr, nullptr), 0);
  testsupport::RecordingOutput out;
  out.setAnswer([](const std::string&, DccStatusBlock*, DccTaskletMsg* m) {
    auto* fe = dynamic_cast<DccTaskletMsgFileError*>(m);
    if (fe && fe->waitForReply) fe->reply = TS_REPLY_ALL_YES;
    return RC_CONTINUE;
  });
  ts.ccSetOutputObject(&out, 0, 0, 0);
  RestReplaceSetting shared(RR_REPLACE_PROMPT);
  char fs[] = "/fs", hl[] = "/d", ll[] = "/f";
  // The records and the name buffers they point to are locals captured by reference, so they have
  // to outlive d.run().
  rCallBackData recs[2]{};
  Driver d(&ts);
  for (rCallBackData& r : recs) {
    r.fs = fs;
    r.hl = hl;
    r.ll = ll;
    d.addWorker({[&shared, &r](DccTaskletStatus* t) {
      // With workers run in order, the first reads RR_REPLACE_PROMPT and is asked. Its reply makes
      // the setting RR_REPLACE_YES, so the second reports without waiting and gets 141, a reply
      // that applyReply leaves without effect.
      r.replaceFile = shared.get().replaceFile;
      int reply = DccTaskletStatus::ccRestStatusCallbackInterface(5, &r, t, 0, 0, 0, 0);
      shared.applyReply(reply);
      return reply;
    }});
  }
  d.run();
  ASSERT_TRUE(d.registered(0) && d.registered(1));
  EXPECT_EQ(d.results(0)[0], TS_REPLY_ALL_YES);
  EXPECT_EQ(d.results(1)[0], 141);
  std::vector<testsupport::RecordingOutput::Seen> seen = out.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].waitForReply, 1);
  EXPECT_EQ(seen[1].waitForReply, 0);  // shown, not asked
  EXPECT_TRUE(shared.get() == (RestReplacePair{RR_REPLACE_YES, RR_MODE_CHECKED}));
}

// Answers for all objects arriving on several consumers at once: every
// reader sees one of the pairs an answer makes, never half of each.
TEST(RestReplaceSetting, ConcurrentAnswersNeverTearThePair) {
  RestReplaceSetting s(RR_REPLACE_PROMPT);
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&s, &torn, i] {
      for (int n = 0; n < 2000; ++n) {
        // For the same n, threads 0 and 2 give one answer while 1 and 3 give the other, and each
        // thread alternates. Since a thread applies an answer before its first read, the initial
        // prompt pair can never be counted as torn.
        s.applyReply((n + i) % 2 ? TS_REPLY_ALL_YES : TS_REPLY_ALL_NO);
        RestReplacePair p = s.get();
        // A reader may see another thread's answer instead of its own, so either complete pair is
        // accepted.
        bool yes = p.replaceFile == RR_REPLACE_YES && p.replaceMode == RR_MODE_CHECKED;
        bool no = p.replaceFile == RR_REPLACE_NO && p.replaceMode == RR_MODE_ASK;
        if (!yes && !no) torn.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
