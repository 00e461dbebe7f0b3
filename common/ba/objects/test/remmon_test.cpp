// The remote-operation monitor against the stand-in server's scripted
// progress answers, in backup and in restore mode, and the list of the
// server's remote operations.
#include "common/ba/objects/remmon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/status/rcbdata.h"
#include "common/ba/status/txnblock.h"
#include "common/cu/curemote.h"
#include "common/testsupport/enginefixture.h"
#include "common/unx/rcodes.h"

namespace {

std::string profile(const std::string& progress, const std::string& more = "") {
  return "funcmap " + testsupport::funcMapHex({29}) + "\nremoteop tokA|42|1|0|NAS1\n" +
         "remoteprogress tokA|" + progress + "\n" + more;
}

// Delays the monitor asked for, in order; recording them instead of sleeping keeps the tests fast
// and lets the waits be compared.
std::vector<unsigned> gDelays;
void noSleep(unsigned seconds) { gDelays.push_back(seconds); }

// Reaches both callbacks through the monitor's cbData pointer, so each run needs its own instance.
struct Calls {
  std::vector<int> codes;
  std::vector<uint64_t> timerBytes;  // code 67 (backup) or 48 (restore)
  std::vector<int> rcs;              // restore: the rc of each call
};

int backup(int code, TxnBlock* item, void* data) {
  auto* c = static_cast<Calls*>(data);
  c->codes.push_back(code);
  // The item is a timer record only under code 67, so the cast must stay behind this check.
  if (code == 67) c->timerBytes.push_back(reinterpret_cast<TxnTimerRec*>(item)->bytes);
  return RC_CONTINUE;
}

int restore(int code, rCallBackData*, void* data, int rc, uint64_t bytes, double, int) {
  auto* c = static_cast<Calls*>(data);
  c->codes.push_back(code);
  // Pushed on every call, so rcs and codes stay parallel and can be compared index by index.
  c->rcs.push_back(rc);
  if (code == 48) c->timerBytes.push_back(bytes);
  return RC_CONTINUE;
}

int count(const std::vector<int>& v, int x) {
  int n = 0;
  for (int i : v) n += i == x;
  return n;
}

class RemoteMonitor : public ::testing::Test {
 protected:
  // The delay hook outlives a single test, so the previous one is kept here and put back in
  // TearDown.
  void SetUp() override { prev = remSetDelay(noSleep); }
  void TearDown() override { remSetDelay(prev); }
  // monitorProcess over the script, in restore mode when restoreMode.
  int run(const std::string& progress, bool restoreMode, Calls* calls, TxnBlock* item,
          rCallBackData* rec) {
    testsupport::EngineFixture fx(RVQSERVER_PATH, profile(progress));
    EXPECT_TRUE(fx.ok()) << fx.serverLog();
    // ASSERT macros cannot be used in a function returning int, so a failed start leaves with
    // -999, which no case expects.
    if (!fx.ok()) return -999;
    funcSpecInfo_t proc{};
    cuSetProcToken(proc.specBlock, "tokA", 4);
    monProcSpec_t s{};
    s.sess = fx.session();
    s.cbData = calls;
    s.procRec = &proc;
    s.txnItem = item;
    s.restRec = rec;
    // Only one callback is set; the other stays null from the value initialisation of s.
    if (restoreMode)
      s.restCallback = restore;
    else
      s.backCallback = backup;
    gDelays.clear();
    return monitorProcess(&s);
  }
  remDelay_t prev = nullptr;
};

// Byte totals become differences: 100, 250, 250 is reported as 100, 150, 0. The first poll waits 3
// seconds, and each later one waits what the preceding answer asked for, hence 3, 0, 2. Three
// waiting answers in a row (state 5) give a single code 70.
TEST_F(RemoteMonitor, BackupReportsBytesPerPollAndItsEnd) {
  struct Case {
    const char* progress;
    int want;
    std::vector<uint64_t> wantBytes;
    int wantWaits, wantFailed;
    std::vector<unsigned> wantDelays;
  } const kCases[] = {
      {"100,1,0,0;250,1,0,2;250,2,0,0", 0, {100, 150, 0}, 0, 0, {3, 0, 2}},
      {"300,2,0,0", 0, {300}, 0, 0, {3}},
      {"0,5,0,0;0,5,0,0;0,5,0,0;10,2,0,0", 0, {10}, 1, 0, {3, 0, 0, 0}},
      {"0,3,0,0", RC_ABORT, {0}, 0, 1, {3}},
      {"40,7,0,0", 0, {40}, 0, 1, {3}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.progress);
    Calls calls;
    TxnBlock item{};
    EXPECT_EQ(run(c.progress, false, &calls, &item, nullptr), c.want);
    EXPECT_EQ(calls.timerBytes, c.wantBytes);
    EXPECT_EQ(count(calls.codes, 70), c.wantWaits);
    EXPECT_EQ(count(calls.codes, 66), c.wantFailed);
    EXPECT_EQ(gDelays, c.wantDelays);
    if (c.want == 0 && c.wantFailed == 0) {
      uint64_t total = 0;
      for (uint64_t b : c.wantBytes) total += b;
      EXPECT_EQ(item.attr.size, total);  // the whole total, however it came
      EXPECT_EQ(std::vector<int>(calls.codes.end() - 3, calls.codes.end()),
                (std::vector<int>{68, 69, 65}));
    }
  }
}

// State 7 stops the polling, so the answer with 60 bytes never reaches the callback. Its reason
// becomes the result: 12 is returned and passed with code 4, while reason 0 returns 0 but still
// sends code 4. Success sends code 3 with RC_FINISHED, then code 9 with 0.
TEST_F(RemoteMonitor, RestoreEndsAtTheFirstFinalStatus) {
  struct Case {
    const char* progress;
    int want;
    std::vector<int> wantCodes;
    std::vector<int> wantRcs;
  } const kCases[] = {
      // A failure without a reason ends the polling all the same, reported once.
      {"50,7,0,0;60,1,0,0", 0, {48, 4}, {0, 0}},
      {"50,7,12,0", 12, {48, 4}, {0, 12}},
      {"100,1,0,0;250,2,0,0", 0, {48, 48, 3, 9}, {0, 0, RC_FINISHED, 0}},
      {"0,5,0,0;0,5,0,0;0,2,0,0", 0, {15, 48, 3, 9}, {0, 0, RC_FINISHED, 0}},
      {"0,3,0,0", RC_ABORT, {48, 4}, {0, RC_ABORT}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.progress);
    Calls calls;
    rCallBackData rec{};
    EXPECT_EQ(run(c.progress, true, &calls, nullptr, &rec), c.want);
    EXPECT_EQ(calls.codes, c.wantCodes);
    EXPECT_EQ(calls.rcs, c.wantRcs);
  }
}

// An answer of 101 from a callback is the user's abort.
TEST_F(RemoteMonitor, AUserAbortEndsWith101) {
  Calls calls;
  TxnBlock item{};
  // State 1 is not final, so the end has to come from the callback's answer. The test sets up the
  // monitor itself because run() installs callbacks that always continue.
  testsupport::EngineFixture fx(RVQSERVER_PATH, profile("10,1,0,0"));
  ASSERT_TRUE(fx.ok());
  funcSpecInfo_t proc{};
  cuSetProcToken(proc.specBlock, "tokA", 4);
  monProcSpec_t s{};
  s.sess = fx.session();
  s.cbData = &calls;
  s.procRec = &proc;
  s.txnItem = &item;
  s.backCallback = [](int, TxnBlock*, void*) { return RC_ABORT; };
  EXPECT_EQ(monitorProcess(&s), RC_ABORT);
}

// With no operation scripted the query answers REMOP_NONE and the list stays empty; otherwise the
// IDs come back in script order.
TEST(ProcessList, TheServersRemoteOperations) {
  struct Case {
    const char* profile;
    int want;
    std::vector<uint32_t> wantIds;
  } const kCases[] = {
      {"", REMOP_NONE, {}},
      {"remoteop tokA|42|1|50|NAS1\nremoteop tokB|43|5|0|NAS2\n", 0, {42, 43}},
  };
  for (const Case& c : kCases) {
    testsupport::EngineFixture fx(RVQSERVER_PATH, c.profile);
    ASSERT_TRUE(fx.ok()) << fx.serverLog();
    ProcessList_t* list = new_ProcessList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(pmGetProcessList(fx.session(), list), c.want) << fx.serverLog();
    std::vector<uint32_t> ids;
    for (unsigned i = 0; i < list->pmGetNumEntries(list); ++i)
      ids.push_back(list->pmGetItemAt(list, i)->processID);
    EXPECT_EQ(ids, c.wantIds);
    // The index equals the entry count, one past the last item; for the empty list this is index
    // 0.
    EXPECT_EQ(pmGetItemAt(list, static_cast<unsigned>(ids.size())), nullptr);
    // The session goes on after the list's transaction.
    ProcessList_t* again = new_ProcessList();
    EXPECT_EQ(pmGetProcessList(fx.session(), again), c.want) << fx.serverLog();
    delete_ProcessList(again);
    delete_ProcessList(list);
  }
}

}  // namespace
