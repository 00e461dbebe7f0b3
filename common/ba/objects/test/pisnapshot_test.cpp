#include "common/ba/objects/pisnapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ba/objects/test/fakesnappi.h"
#include "common/ba/pipeline/txnitemops.h"
#include "common/ba/status/txnblock.h"
#include "common/filem/fmname.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"

namespace {

// What the wrapper told the backup status callback.
struct Report {
  int code;
  uint32_t kind;   // code 83: the status kind
  uint32_t value;  // code 83: its value; code 66: the item's rc
};
std::mutex gReportsLock;
std::vector<Report> gReports;

int recordReport(int code, TxnBlock* item, void*) {
  Report r{code, 0, 0};
  if (code == 83) {
    const auto* s = reinterpret_cast<const TxnStatusRec*>(item);
    r.kind = s->statusKind;
    r.value = s->value;
  } else if (code == TXN_STATUS_REJECTED) {
    r.value = static_cast<uint32_t>(item->itemRc);
  }
  std::lock_guard<std::mutex> g(gReportsLock);
  gReports.push_back(r);
  return 140;
}

std::vector<Report> reports() {
  std::lock_guard<std::mutex> g(gReportsLock);
  return gReports;
}

class SnapshotWrapperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    savedDelay = TEST_SETVSSDELAY;
    TEST_SETVSSDELAY.set = 1;
    TEST_SETVSSDELAY.value = 0;
    fresh();
  }
  // A new wrapper bound to the fake plug-in, its reports recorded.
  void fresh() {
    w.reset();
    gReports.clear();
    w = std::make_unique<DccPISnapshot>();
    pluginInfo info{PI_TYPE_SNAPSHOT, 1313, nullptr};
    ASSERT_EQ(w->setPIType(&info, nullptr), 0);
    w->setCallBackRoutine(recordReport);
  }
  void TearDown() override {
    w.reset();
    TEST_SETVSSDELAY = savedDelay;
  }
  // One volume initialised on the single road; its handle.
  uint32_t initialised(const char* volume) {
    kvrSnapVolumeList_t el{};
    el.stVersion = 1;
    el.srcVolName = const_cast<char*>(volume);
    kvrSnapshotOptions_t o{};
    o.stVersion = 2;
    o.snapshotType = 8;
    uint32_t h = 0;
    EXPECT_EQ(w->initializeSnapshot(&el, &o, &h), 0);
    return h;
  }
  snapControl* record(const char* volume) { return w->findByVolume(volume); }
  kvrSnapshotData_t* data() {
    d = std::make_unique<kvrSnapshotData_t>();
    *d = kvrSnapshotData_t{};
    d->stVersion = 2;
    d->volData.stVersion = 1;
    return d.get();
  }

  fakesnap::FakeSnapPlugin pi;
  TestFlag savedDelay{};
  std::unique_ptr<DccPISnapshot> w;
  std::unique_ptr<kvrSnapshotData_t> d;
};

// A busy plug-in is asked again after a status message of kind 33 with the
// delay, up to the retry limit; a busy answer that outlasts it is 653.
TEST_F(SnapshotWrapperTest, ABusyPluginIsRetriedUpToTheLimit) {
  struct Case {
    std::deque<int> answers;
    int forever;
    int wantCalls, wantRetries, wantRc;
  } const kCases[] = {
      {{}, SNAP_PI_BUSY, 4, 3, 653},
      {{SNAP_PI_BUSY, SNAP_PI_BUSY}, -100, 3, 2, 0},
      {{}, -100, 1, 0, 0},
      {{4}, -100, 1, 0, 652},  // any other code ends the loop at once
  };
  for (const Case& c : kCases) {
    fresh();
    w->snapshotSet = 1;
    ASSERT_EQ(w->addListItem(fakesnap::newRecord("/home")), 0);
    pi.script.setAnswers = c.answers;
    pi.script.setAnswerForever = c.forever;
    pi.script.setCalls = 0;
    uint32_t setHandle = 0;
    EXPECT_EQ(w->initializeSnapshotSet(nullptr, &setHandle), c.wantRc) << c.wantCalls;
    // Only the first set call is counted here: with success the set's start
    // phase calls once more.
    const int phaseCalls = c.wantRc == 0 ? 1 : 0;
    EXPECT_EQ(pi.script.setCalls, c.wantCalls + phaseCalls);
    int retries = 0;
    for (const Report& r : reports())
      if (r.code == 83 && r.kind == SNAP_STATUS_RETRY) {
        ++retries;
        EXPECT_EQ(r.value, 0u) << "the value is the delay, SETVSSDELAY 0";
      }
    EXPECT_EQ(retries, c.wantRetries);
  }
}

// A second set initialisation answers 0 without asking the plug-in; an
// empty set is 113.
TEST_F(SnapshotWrapperTest, TheSetIsInitialisedOnce) {
  w->snapshotSet = 1;
  uint32_t setHandle = 0;
  EXPECT_EQ(w->initializeSnapshotSet(nullptr, &setHandle), RC_SNAP_SET_EMPTY);
  ASSERT_EQ(w->addListItem(fakesnap::newRecord("/home")), 0);
  ASSERT_EQ(w->addListItem(fakesnap::newRecord("/var")), 0);
  ASSERT_EQ(w->initializeSnapshotSet(nullptr, &setHandle), 0);
  EXPECT_EQ(setHandle, 77u);
  EXPECT_EQ(pi.script.initVolumeCalls, 4) << "two passes over two volumes";
  EXPECT_EQ(record("/var")->snapState, SNAP_STATE_INIT);
  EXPECT_EQ(record("/var")->setInitialised, 1u);
  const int setCalls = pi.script.setCalls;
  EXPECT_EQ(w->initializeSnapshotSet(nullptr, &setHandle), 0);
  EXPECT_EQ(pi.script.setCalls, setCalls);
  EXPECT_EQ(pi.script.initVolumeCalls, 4);
}

// Outside a set a snapshot starts only from states 1 and 2; any other state
// is 115 and starts no callback thread.
TEST_F(SnapshotWrapperTest, StartOutsideASetNeedsAnInitialisedRecord) {
  const uint32_t h = initialised("/home");
  snapControl* c = record("/home");
  ASSERT_NE(c, nullptr);
  for (uint8_t state : {SNAP_STATE_NONE, SNAP_STATE_STARTED, SNAP_STATE_POSTSTARTED,
                        SNAP_STATE_ENDED, SNAP_STATE_TERMINATED}) {
    c->snapState = state;
    EXPECT_EQ(w->startSnapshot(h, data()), RC_SNAP_NOT_IN_TABLE) << int(state);
    EXPECT_EQ(w->cbThreadChangeNumReturn(0), 0) << int(state);
  }
  EXPECT_EQ(pi.script.startCalls, 0);
  EXPECT_EQ(pi.script.statusCalls, 0);
  EXPECT_EQ(w->startSnapshot(h + 1, data()), RC_SNAP_NOT_IN_TABLE) << "unknown handle";
  c->snapState = SNAP_STATE_PRESTARTED;
  ASSERT_EQ(w->startSnapshot(h, data()), 0);
  EXPECT_EQ(w->cbThreadChangeNumReturn(0), 1);
  EXPECT_EQ(c->snapState, SNAP_STATE_STARTED);
  EXPECT_EQ(c->numInUse, 1u);
  EXPECT_STREQ(c->virtualVolName, "/snap1");
}

// Two requests share a started snapshot: the first stop only lets its use
// go, the second ends and terminates it; by state, a stop ends only what
// was started and terminates what is not terminated yet.
TEST_F(SnapshotWrapperTest, StopEndsAndTerminatesOnlyWhatItMust) {
  const uint32_t h = initialised("/home");
  ASSERT_EQ(w->startSnapshot(h, data()), 0);
  snapControl* c = record("/home");
  ++c->numInUse;  // the walk's second request on the same volume
  EXPECT_EQ(w->StopSnapshot(h, 0), 0);
  EXPECT_EQ(c->numInUse, 1u);
  EXPECT_EQ(pi.script.endCalls + pi.script.terminateCalls, 0);
  EXPECT_EQ(w->StopSnapshot(h, 0), 0);
  EXPECT_EQ(c->numInUse, 0u);
  EXPECT_EQ(pi.script.endCalls, 1);
  EXPECT_EQ(pi.script.terminateCalls, 1);
  EXPECT_EQ(c->snapState, SNAP_STATE_TERMINATED);
  EXPECT_EQ(w->cbThreadChangeNumReturn(0), 0) << "the terminated snapshot's thread is counted off";

  struct Case {
    uint8_t state;
    int wantEnds, wantTerminates;
  } const kCases[] = {
      {SNAP_STATE_INIT, 0, 1},
      {SNAP_STATE_PRESTARTED, 0, 1},
      {SNAP_STATE_POSTSTARTED, 1, 1},
      {SNAP_STATE_ENDED, 0, 1},
      {SNAP_STATE_TERMINATED, 0, 0},
  };
  for (const Case& k : kCases) {
    const std::string volume = "/v" + std::to_string(k.state);
    const uint32_t other = initialised(volume.c_str());
    snapControl* v = record(volume.c_str());
    v->snapState = k.state;
    pi.script.endCalls = 0;
    pi.script.terminateCalls = 0;
    EXPECT_EQ(w->StopSnapshot(other, 0), 0) << int(k.state);
    EXPECT_EQ(pi.script.endCalls, k.wantEnds) << int(k.state);
    EXPECT_EQ(pi.script.terminateCalls, k.wantTerminates) << int(k.state);
  }
}

// A volume initialised again: a terminated record is replaced, any other is
// left alone with -1.
TEST_F(SnapshotWrapperTest, ANewInitialisationReplacesOnlyATerminatedRecord) {
  initialised("/home");
  snapControl* old = record("/home");
  kvrSnapVolumeList_t el{};
  el.stVersion = 1;
  el.srcVolName = const_cast<char*>("/home");
  kvrSnapshotOptions_t o{};
  uint32_t h = 0;
  EXPECT_EQ(w->initializeSnapshot(&el, &o, &h), -1);
  EXPECT_EQ(record("/home"), old);
  EXPECT_EQ(w->numItems(), 1u);
  old->snapState = SNAP_STATE_TERMINATED;
  EXPECT_EQ(w->initializeSnapshot(&el, &o, &h), 0);
  EXPECT_EQ(w->numItems(), 1u);
  EXPECT_EQ(record("/home")->snapState, SNAP_STATE_INIT);
  int rc = 1;
  EXPECT_EQ(w->getSnapshotCBRc(4711, &rc), -1);
  EXPECT_EQ(w->getSnapshotCBRc(h, nullptr), RC_INVALID_PARM);
}

// A failure the plug-in reports for a started snapshot reaches the status
// as the volume's object failure, and the callback's result keeps it.
TEST_F(SnapshotWrapperTest, ACallbackFailureIsReportedForTheVolume) {
  pi.script.statusSnapRc = 5;  // 653 for the client
  const uint32_t h = initialised("/home");
  ASSERT_EQ(w->startSnapshot(h, data()), 0);
  snapControl* c = record("/home");
  while (__atomic_load_n(&c->cbThreadActive, __ATOMIC_ACQUIRE) == 1 || !pi.script.statusReturned)
    psThreadDelay(5);
  int rc = 0;
  for (int i = 0; i < 400 && rc == 0; ++i) {
    ASSERT_EQ(w->getSnapshotCBRc(h, &rc), 0);
    psThreadDelay(5);
  }
  EXPECT_EQ(rc, 653);
  bool reported = false;
  for (const Report& r : reports()) reported = reported || (r.code == TXN_STATUS_REJECTED && r.value == 653);
  EXPECT_TRUE(reported);
}

// The plug-in keeps its status entry busy past terminate's wait: the thread
// is left running, and the wrapper's end waits for it before the record,
// the plug-in object and the tasklet go (ASan and TSan see any use after).
TEST_F(SnapshotWrapperTest, ACallbackThreadStillRunningAfterTerminateIsJoinedBeforeTheEnd) {
  pi.script.holdStatus = true;
  w->cbWaitLimitMs = 60;
  const uint32_t h = initialised("/home");
  ASSERT_EQ(w->startSnapshot(h, data()), 0);
  while (pi.script.statusCalls == 0) psThreadDelay(5);
  EXPECT_EQ(w->StopSnapshot(h, 1), 0);
  EXPECT_EQ(record("/home")->snapState, SNAP_STATE_TERMINATED);
  EXPECT_FALSE(pi.script.statusReturned) << "the thread is still inside the plug-in";
  std::thread release([this] {
    psThreadDelay(100);
    pi.script.holdStatus = false;
  });
  w.reset();
  EXPECT_TRUE(pi.script.statusReturned) << "the wrapper ended before its callback thread";
  release.join();
}

}  // namespace
