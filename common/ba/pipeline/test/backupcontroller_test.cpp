#include "common/ba/pipeline/backupcontroller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/ba/walk/baobject.h"
#include "common/ba/pipeline/baperformancemonitor.h"
#include "common/ba/pipeline/txnproducer.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/filem/fsstats.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/fakepipeline.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/threadutil.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/fifo.h"

namespace {

using testsupport::FakePipeline;

// Runs body in a child process with a thread manager, the fake pipeline in
// place of the producer and consumer threads, and the given session
// threshold; the child's failures fail the test.
template <class F>
void inPipelineChild(F body, int sessThreshold = 5) {
  int rc = testsupport::inChild([&] {
    psSetThreadMode(1);
    static thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
    if (pkTSDinit() != 0) return 90;
    Thread_o* mgr = new_ThreadMgrObject(cleanUps, nullptr);
    if (mgr == nullptr) return 91;
    setsessionThreshold(sessThreshold);
    FakePipeline p;
    p.install();
    body(mgr, p);
    p.uninstall();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
}

int funcMapAll(Sess_o*, unsigned) { return 1; }
int funcMapNone(Sess_o*, unsigned) { return 0; }

void queueSpecs(DccBackupController& c, int n) {
  for (int i = 0; i < n; ++i) {
    backupSpec s{};
    s.fileSpec = fmNewFileSpec("/fs", "/dir", "/x");
    s.objectType = i;  // the fake producer numbers its transactions by it
    EXPECT_EQ(c.bacRequestHandler(nullptr, &s), 0);
  }
  c.bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
}

// A request taken from the queue owns its file-space statistics; freeing it
// frees them (the leak checker sees one left behind).
TEST(BackupControllerSpecs, FreeingARequestFreesItsFileSpaceStatistics) {
  backupSpec* s = static_cast<backupSpec*>(dsMalloc(sizeof(backupSpec)));
  ASSERT_NE(s, nullptr);
  memset(s, 0, sizeof *s);
  s->fileSpec = fmNewFileSpec("/fs", "/dir", "/x");
  s->fsStats = new fsStatsObject("/fs", 0);
  bacFreeSpec(s);
}

TEST(BackupControllerResources, TableRows) {
  struct Case {
    int value;
    bool map10;
    bacResourceRow want;
  } kCases[] = {
      {0, true, {2, 1, 45}},  {1, true, {1, 0, 45}},   {2, true, {2, 1, 45}},
      {5, true, {4, 2, 30}},  {10, true, {8, 4, 10}},  {11, true, {11, 5, 10}},
      {5, false, {2, 1, 45}},  // without function-map entry 10, 5 counts as 0
      {2, false, {2, 1, 45}},
  };
  for (const Case& c : kCases) {
    bacResourceRow r = bacResourceUtilRow(c.value, c.map10);
    EXPECT_EQ(r.sessThreshold, c.want.sessThreshold) << c.value << " " << c.map10;
    EXPECT_EQ(r.producers, c.want.producers) << c.value << " " << c.map10;
    EXPECT_EQ(r.waitSecs, c.want.waitSecs) << c.value << " " << c.map10;
  }
}

TEST(BackupMonitor, EvalTicksFromWaitSecs) {
  struct Case {
    int waitSecs, ticks;
  } kCases[] = {{45, 9}, {30, 6}, {20, 4}, {10, 2}, {60, 12}, {4, 1}};
  for (const Case& c : kCases) EXPECT_EQ(bapmEvalTicks(c.waitSecs), c.ticks) << c.waitSecs;
}

// bacInit applies the row for the session's capabilities; a single-session
// operation ignores the test-flag overrides.
TEST(BackupControllerResources, InitAppliesRowOrSingleSession) {
  struct Case {
    int threshold;  // process-wide before bacInit
    int value;
    bool map10;
    int wantThreshold, wantProducers, wantWait;
  } kCases[] = {
      {5, 11, true, 11, 5, 10},
      {5, 5, false, 2, 1, 45},
      {1, 10, true, 1, 1, 60},
  };
  for (const Case& k : kCases) {
    inPipelineChild(
        [&](Thread_o* mgr, FakePipeline&) {
          TEST_TIMEOUT = TestFlag{1, 7, nullptr};
          TEST_MAXPRODUCERS = TestFlag{1, 9, nullptr};
          TEST_SESSTHRESHOLD = TestFlag{1, 3, nullptr};
          if (k.threshold >= 2) {
            TEST_TIMEOUT.set = TEST_MAXPRODUCERS.set = TEST_SESSTHRESHOLD.set = 0;
          }
          Sess_o sess{};
          sess.sessTestFuncMap = k.map10 ? funcMapAll : funcMapNone;
          int finished = 0;
          DccBackupController c;
          ASSERT_EQ(c.bacInit(mgr, &finished, &sess, &sess, 1, k.value, 0, 0), 0);
          EXPECT_EQ(getsessionThreshold(), k.wantThreshold) << k.value;
          EXPECT_EQ(c.bacGetMaxProducerThreads(), k.wantProducers) << k.value;
          EXPECT_EQ(c.bacGetNumProducerSessions(), k.wantProducers) << k.value;
          EXPECT_EQ(c.bacGetWaitSecs(), k.wantWait) << k.value;
          c.bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
          EXPECT_EQ(c.bacWaitTillComplete(0), 0);
        },
        k.threshold);
  }
}

// Three specs of 100 items: the operation ends by itself with 0, and every
// transaction is post-processed exactly once.
TEST(BackupControllerRun, EndsByItselfAndPostProcessesEveryTransactionOnce) {
  inPipelineChild([](Thread_o* mgr, FakePipeline& p) {
    int finished = 0;
    DccBackupController c;
    ASSERT_EQ(c.bacInit(mgr, &finished, nullptr, nullptr, 1, 2, 0, 0), 0);
    queueSpecs(c, 3);
    EXPECT_EQ(c.bacWaitTillComplete(0), 0);
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(p.made.size(), 30u);
    for (size_t i = 0; i < p.made.size(); ++i) {
      EXPECT_EQ(p.postCount[i], 1) << i;
      EXPECT_EQ(p.postRc[i], 0) << i;
    }
  });
}

// The first failure reported is the operation's code, with its file
// specification; a later one changes neither.
TEST(BackupControllerRun, FirstInjectedFailureIsTheResult) {
  inPipelineChild([](Thread_o* mgr, FakePipeline& p) {
    p.send = [](testsupport::FakeTxn* t) {
      if (t->specIndex == 1) return 157;
      if (t->specIndex == 2) return 158;
      return 0;
    };
    int finished = 0;
    DccBackupController c;
    ASSERT_EQ(c.bacInit(mgr, &finished, nullptr, nullptr, 1, 2, 0, 0), 0);
    queueSpecs(c, 3);
    EXPECT_EQ(c.bacWaitTillComplete(0), 157);
    EXPECT_STREQ(c.bacGetErrorFileSpec()->hl, "/spec1");
    for (size_t i = 0; i < p.made.size(); ++i) EXPECT_EQ(p.postCount[i], 1) << i;
  });
}

// The queue operation the destructor uses, seen from the test: it records
// whether the queue lock was asked for and opens the consumer's gate.
struct PushProbe {
  static PushProbe*& current() {
    static PushProbe* p = nullptr;
    return p;
  }
  int (*original)(fifoObject*, void*, int) = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int unlockedPushes = 0;
  int pushes = 0;
  static int push(fifoObject* q, void* e, int takeLock) {
    PushProbe* p = current();
    int rc = p->original(q, e, takeLock);
    std::lock_guard<std::mutex> g(p->mu);
    ++p->pushes;
    if (!takeLock) ++p->unlockedPushes;
    p->open = true;
    p->cv.notify_all();
    return rc;
  }
};

// Destroyed while its consumer is busy: the death token goes to the front of
// the queue under the queue lock, the consumer ends after its transaction,
// and every transaction still queued is post-processed once with 125.
TEST(BackupControllerRun, DestroyedEarlyPostProcessesTheRestWith125) {
  inPipelineChild([](Thread_o* mgr, FakePipeline& p) {
    PushProbe probe;
    PushProbe::current() = &probe;
    std::atomic<int> sent{0};
    std::atomic<bool> inSend{false};
    p.send = [&](testsupport::FakeTxn*) {
      std::unique_lock<std::mutex> g(probe.mu);
      inSend = true;
      probe.cv.wait(g, [&] { return probe.open; });
      ++sent;
      return 0;
    };
    int finished = 0;
    {
      DccBackupController c;
      ASSERT_EQ(c.bacInit(mgr, &finished, nullptr, nullptr, 1, 2, 0, 0), 0);
      queueSpecs(c, 3);
      // The consumer is inside its first send with more queued behind it.
      fifoObject* q = nullptr;
      ASSERT_TRUE(testsupport::waitUntil([&] {
        q = nullptr;
        return c.bacTxnQRequest(&q, BAC_Q_ITERATE, 0, nullptr, nullptr) >= 0 &&
               inSend.load() && q->fifoQreturnNumEntries(q) >= 1;
      }));
      probe.original = q->fifoQpush;
      q->fifoQpush = PushProbe::push;
    }
    EXPECT_EQ(finished, 1);
    EXPECT_GE(probe.pushes, 1);
    EXPECT_EQ(probe.unlockedPushes, 0);
    int notSent = 0;
    for (size_t i = 0; i < p.made.size(); ++i) {
      EXPECT_EQ(p.postCount[i], 1) << i;
      if (p.postRc[i] == RC_TXN_NOT_SENT) ++notSent;
    }
    EXPECT_EQ(sent.load(), 1);
    EXPECT_EQ(notSent, static_cast<int>(p.made.size()) - 1);
    PushProbe::current() = nullptr;
  });
}

// The controller's requests on its own, without threads.
class BackupControllerRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    q = newfifoObject();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(c.bacTxnQRequest(&q, BAC_Q_REGISTER, 0, nullptr, nullptr), 1);
  }
  int req(baCtype_t which, int value) { return c.bacTxnQRequest(&q, which, value, nullptr, nullptr); }
  DccBackupController c;
  fifoObject* q = nullptr;
};

// A producer that holds a specification until every request is in waits
// for the last one itself, not for a clock: the wait ends when it comes.
TEST_F(BackupControllerRequests, TheLastRequestEndsTheWaitForIt) {
  EXPECT_EQ(c.bacWaitAllRequestsIn(1), 0) << "none in yet: the wait runs out";
  std::thread last([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.bacWaitAllRequestsIn(120000), 1);
  // Woken by the request: a lost wake-up would sit out the two minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  last.join();
  EXPECT_EQ(c.bacWaitAllRequestsIn(0), 1) << "in stays in";
}

TEST_F(BackupControllerRequests, SetRcKeepsTheFirstCodeAndSpecification) {
  fileSpec_t* empty = c.bacGetErrorFileSpec();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(c.bacGetErrorFileSpec(), empty);
  EXPECT_STREQ(empty->hl, "");

  DccBackupController d;
  fileSpec_t* first = fmNewFileSpec("/fs", "/a", "/b");
  fileSpec_t* second = fmNewFileSpec("/fs", "/c", "/d");
  EXPECT_EQ(d.bacSetRc(157, first), 1);
  EXPECT_EQ(d.bacSetRc(158, second), 0);
  EXPECT_EQ(d.bacGetRc(), 157);
  EXPECT_EQ(d.bacGetErrorFileSpec(), first);
  fmDeleteFileSpec(second);
}

// A journal count asked for without its file space is the caller's fault:
// -1, and message 5250 in the error log says so; a named one counts on.
TEST_F(BackupControllerRequests, JournalCountWithoutItsFileSpaceIsLogged) {
  ASSERT_EQ(logtest::startMessages(), 0);
  {
    logtest::ErrorLogCapture log;
    EXPECT_EQ(c.bacChangeReturnNum(BAC_JBB_SPEC_COUNT, 1, nullptr), -1);
    EXPECT_NE(log.text().find("QBS5250E bacChangeReturnNum(): Filespace pointer is NULL Return "
                              "code 109."),
              std::string::npos)
        << log.text();
  }
  char fs[] = "/fs";
  EXPECT_EQ(c.bacChangeReturnNum(BAC_JBB_SPEC_COUNT, 2, fs), 2);
  EXPECT_EQ(c.bacChangeReturnNum(BAC_JBB_SPEC_COUNT, 1, fs), 3);
  logtest::stopMessages();
}

TEST_F(BackupControllerRequests, ParkingNeedsMoreThanOneConsumer) {
  c.bacChangeReturnNum(BAC_NUM_CONSUMERS, 1, nullptr);
  EXPECT_EQ(req(BAC_Q_DEFERRED, 1), -1);
  c.bacChangeReturnNum(BAC_NUM_CONSUMERS, 1, nullptr);
  EXPECT_EQ(req(BAC_Q_DEFERRED, 1), 1);
  fifoObject* other = nullptr;
  EXPECT_EQ(c.bacTxnQRequest(&other, BAC_Q_DEFERRED, 0, nullptr, nullptr), 1);
  EXPECT_EQ(other, q);
  c.bacChangeReturnNum(BAC_NUM_CONSUMERS, -2, nullptr);
}

// A consumer started for a queue but not yet counted keeps the operation
// alive: the monitor must not abort and purge while one is on its way.
TEST_F(BackupControllerRequests, ConsumerInTransitCountsAsPresent) {
  req(BAC_Q_CONSUMER_IN_TRANSIT, 1);
  EXPECT_FALSE(DccBaPerformanceMonitor::consumersGone(&c, 0, 1));
  req(BAC_Q_CONSUMER_IN_TRANSIT, -1);
  EXPECT_TRUE(DccBaPerformanceMonitor::consumersGone(&c, 0, 1));
  EXPECT_FALSE(DccBaPerformanceMonitor::consumersGone(&c, 1, 1));
  EXPECT_FALSE(DccBaPerformanceMonitor::consumersGone(&c, 0, 0));
}

// The controller's mutexes lock only in multi-thread mode: the quiesce
// tests run in a child that is in it.
class QuiesceFixture {
 public:
  QuiesceFixture() {
    q = newfifoObject();
    c.bacTxnQRequest(&q, BAC_Q_REGISTER, 0, nullptr, nullptr);
  }
  int req(baCtype_t which, int value) { return c.bacTxnQRequest(&q, which, value, nullptr, nullptr); }
  DccBackupController c;
  fifoObject* q = nullptr;
};

template <class F>
void inThreadModeChild(F body) {
  int rc = testsupport::inChild([&] {
    psSetThreadMode(1);
    if (pkTSDinit() != 0) return 90;
    body();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
}

// The last producer leaving a queue that another queue's consumer forwards
// into: the quiesce waits for that consumer's leave (request 37) and then
// places one death token per consumer, without deadlocking against it.
TEST(BackupControllerQuiesce, QuiesceWaitsForSharingConsumerThenPlacesTokens) {
  inThreadModeChild([] {
    QuiesceFixture f;
    DccBackupController& c = f.c;
    fifoObject*& q = f.q;
    auto req = [&](baCtype_t w, int v) { return f.req(w, v); };
    req(BAC_Q_CONSUMERS, 2);
    req(BAC_Q_PRODUCERS, 1);
    req(BAC_Q_SHARING, 1);
    std::atomic<bool> quiesced{false};
    std::thread last([&] {
      fifoObject* mine = q;
      c.bacTxnQRequest(&mine, BAC_Q_PRODUCERS, -1, nullptr, nullptr);
      quiesced = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return req(BAC_Q_QUIESCED, 0) == 1; }));
    EXPECT_FALSE(quiesced.load());
    req(BAC_Q_SHARING, -1);
    last.join();
    EXPECT_GE(req(BAC_Q_CONSUMERS_DEATHTOKEN, 0), 2);
    EXPECT_EQ(q->fifoQreturnNumEntries(q), req(BAC_Q_CONSUMERS_DEATHTOKEN, 0));
    EXPECT_EQ(q->fifoQreturnIndex0(q), BAC_DEATH_TOKEN);
  });
}

// Once its wait is over the quiesce lets the queue's lock go before it
// takes the controller's mutex: a request holding that mutex (request 37
// posts the queue's bundle under it) can then still take the queue's lock.
TEST(BackupControllerQuiesce, QuiesceReleasesQueueLockBeforeControllerMutex) {
  inThreadModeChild([] {
    QuiesceFixture f;
    DccBackupController& c = f.c;
    fifoObject*& q = f.q;
    auto req = [&](baCtype_t w, int v) { return f.req(w, v); };
    req(BAC_Q_CONSUMERS, 1);
    req(BAC_Q_PRODUCERS, 1);
    req(BAC_Q_SHARING, 1);
    txnQEntry& e = c.txnQTable[0];
    ASSERT_EQ(e.txnQ, q);
    std::thread last([&] {
      fifoObject* mine = q;
      c.bacTxnQRequest(&mine, BAC_Q_PRODUCERS, -1, nullptr, nullptr);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return req(BAC_Q_QUIESCED, 0) == 1; }));
    conditionBundle* cb = &e.queueCb;
    ASSERT_EQ(pkAcquireMutex(c.bacMutex), 0);
    __atomic_store_n(&e.queueSharing, 0, __ATOMIC_RELEASE);
    ASSERT_EQ(pkPostCb(cb), 0);
    // The quiesce has taken the post (posted cleared) and must now be free of
    // the queue's lock while it waits for the controller's mutex.
    bool free = testsupport::waitUntil([&] {
      if (pthread_mutex_trylock(&cb->mutex->mutex) != 0) return false;
      const bool taken = cb->posted == 0;
      pthread_mutex_unlock(&cb->mutex->mutex);
      return taken;
    });
    EXPECT_TRUE(free);
    pkReleaseMutex(c.bacMutex);
    last.join();
    EXPECT_EQ(req(BAC_Q_CONSUMERS_DEATHTOKEN, 0), 1);
  });
}

TEST_F(BackupControllerRequests, SelfRemovalsNeverPassPendingRemovals) {
  EXPECT_EQ(req(BAC_Q_SELF_REMOVALS, 1), 0);
  req(BAC_Q_PENDING_REMOVALS, 1);
  EXPECT_EQ(req(BAC_Q_SELF_REMOVALS, 1), 1);
  EXPECT_EQ(req(BAC_Q_SELF_REMOVALS, 1), 1);
  EXPECT_EQ(req(BAC_Q_SELF_REMOVALS, -1), 0);
  EXPECT_EQ(req(BAC_Q_SELF_REMOVALS, -1), 0);
}

}  // namespace

namespace {

// A transaction still queued when the controller goes is post-processed by
// the pipeline's own post-processing unless a test installed another: its
// backup specification counts it done with 125 (so the specification's last
// transaction can free what they share) and its pool is released.
TEST(BackupControllerDrain, QueuedTransactionIsPostProcessedByDefault) {
  auto* info = static_cast<funcSpecInfo_t*>(dsCalloc(1, sizeof(funcSpecInfo_t)));
  ASSERT_NE(info, nullptr);
  info->eyeCatcher = FUNCSPEC_EYECATCHER;
  info->specMutex = pkCreateMutex();
  info->pendingTxns = 2;  // another transaction keeps the block alive
  txnSpec_t txn{};
  txn.funcSpec = info;
  txn.mpId = rvqpCreate(1, __FILE__, __LINE__);
  ASSERT_GE(txn.mpId, 0);
  ASSERT_NE(mpAlloc(txn.mpId, 64), nullptr);
  {
    DccBackupController c;
    fifoObject* q = newfifoObject();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(c.bacTxnQRequest(&q, BAC_Q_REGISTER, 0, nullptr, nullptr), 1);
    ASSERT_EQ(q->fifoQpush(q, &txn, 1), 0);
  }
  EXPECT_EQ(info->pendingTxns, 1);
  EXPECT_EQ(info->specRc, RC_TXN_NOT_SENT);
  EXPECT_EQ(mpAlloc(txn.mpId, 64), nullptr) << "the pool is released";
  tlFreeFuncSpecInfo(info);
}

}  // namespace
