#include "common/ba/txnthreads.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ba/backupcontroller.h"
#include "common/ba/backupspec.h"
#include "common/filem/fmname.h"
#include "common/ba/taskstatus.h"
#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/ut/fifo.h"

namespace {

constexpr const char kNode[] = "NODE1";
constexpr const char kNodePswd[] = "SECRET1";

// A controller that tells the test how many consumers the operation has.
class WatchedController : public DccBackupController {
 public:
  int bacChangeReturnNum(baCtype_t which, int change, char* fsName) override {
    int r = DccBackupController::bacChangeReturnNum(which, change, fsName);
    if (which == BAC_NUM_CONSUMERS && change != 0) {
      std::lock_guard<std::mutex> g(mu);
      consumers = r;
      cv.notify_all();
    }
    return r;
  }
  bool waitForConsumers(int n) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::seconds(30), [&] { return consumers == n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int consumers = 0;
};
// The controller of the running test; the fake flush waits on it.
WatchedController* watched = nullptr;

// What the fake flush and post-processing saw, in order.
struct Sent {
  txnSpec_t* txn;
  txnSpec_t* held;
  std::thread::id by;
};
struct Recorder {
  std::mutex mu;
  std::vector<Sent> sent;
  std::vector<std::pair<txnSpec_t*, int>> posted;
  int newConsumerTxns = 0;
  // Codes the fake flush gives the transactions it is handed, in order; 0
  // once they run out. A transaction given 194 is marked to be held.
  std::vector<int> results;
  std::atomic<bool> gateFirstSend{false};  // the first send waits for two consumers
  std::condition_variable sentCv;
  bool waitForSends(size_t n) {
    std::unique_lock<std::mutex> g(mu);
    return sentCv.wait_for(g, std::chrono::seconds(30), [&] { return sent.size() >= n; });
  }
};
Recorder* rec = nullptr;

txnConsumerObject_t* const kConsumerTxn = reinterpret_cast<txnConsumerObject_t*>(0x1000);

const txnPipelineCalls_t kFakeCalls = [] {
  txnPipelineCalls_t c = *txnGetPipelineCalls();
  c.tlNewConsumerTxn = [](Sess_o*, txnStatusCallback_t, void*, idObject_t*, Comm_p*,
                          dcObject*) {
    std::lock_guard<std::mutex> g(rec->mu);
    ++rec->newConsumerTxns;
    return kConsumerTxn;
  };
  c.tlDeleteConsumerTxn = [](txnConsumerObject_t*) {};
  c.tlSend = [](txnConsumerObject_t*, txnSpec_t* txn, txnSpec_t* held) {
    if (rec->gateFirstSend.exchange(false)) {
      EXPECT_TRUE(watched->waitForConsumers(2));
    }
    std::lock_guard<std::mutex> g(rec->mu);
    rec->sentCv.notify_all();
    rec->sent.push_back({txn, held, std::this_thread::get_id()});
    if (held != nullptr) {
      held->rc = 0;
      held->voteResult = 1;
    }
    if (txn != nullptr) {
      int rc = 0;
      if (!rec->results.empty()) {
        rc = rec->results.front();
        rec->results.erase(rec->results.begin());
      }
      txn->rc = rc == RC_TXN_HOLD ? 0 : rc;
      txn->voteResult = rc == RC_TXN_HOLD ? TXN_VOTE_HOLD : 1;
    }
  };
  c.tlPostProcessTxnSpec = [](txnConsumerObject_t*, txnSpec_t* txn, int rc,
                              DccBackupController*) {
    std::lock_guard<std::mutex> g(rec->mu);
    rec->posted.push_back({txn, rc});
  };
  c.tlReportFailedObjects = [](txnConsumerObject_t*, txnSpec_t*) {};
  c.tlIsErrorNoSpace = [](txnConsumerObject_t*) { return 0; };
  return c;
}();

bacThreadArg* consumerArg(DccBackupController* c, Sess_o* sess, fifoObject* q) {
  auto* a = static_cast<bacThreadArg*>(dsCalloc(1, sizeof(bacThreadArg)));
  a->baCP = c;
  a->sess = sess;
  a->frontSess = sess;
  a->shareSess = sess;
  a->txnQ = q;
  return a;
}

class TxnConsumerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &r;
    watched = &ctl;
    txnSetPipelineCalls(&kFakeCalls);
    q = newfifoObject();
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(ctl.bacTxnQRequest(&q, BAC_Q_REGISTER, 0, nullptr, nullptr), 1);  // the controller owns it
  }
  void TearDown() override {
    // Whatever is left is the test's: its pools go with the fixture.
    void* e = nullptr;
    while (q->fifoQFlushing(q, &e) == 0 && e != nullptr) {
    }
    txnSetPipelineCalls(nullptr);
    rec = nullptr;
  }
  // Transactions of their own pools, as a producer queues them.
  txnSpec_t* newTxn() {
    int pool = rvqpCreate(1, __FILE__, __LINE__);
    auto* t = static_cast<txnSpec_t*>(mpAlloc(pool, sizeof(txnSpec_t)));
    *t = txnSpec_t{};
    t->mpId = pool;
    t->voteResult = 1;
    pools.push_back(pool);
    return t;
  }
  ~TxnConsumerTest() override {
    for (int p : pools) rvqpDestroy(p, __FILE__, __LINE__);
  }

  Recorder r;
  WatchedController ctl;
  fifoObject* q = nullptr;
  std::vector<int> pools;
};

TEST_F(TxnConsumerTest, QueueStartingWithTheDeathTokenEndsItsConsumerUnsignedOn) {
  ASSERT_EQ(q->fifoQinsert(q, BAC_DEATH_TOKEN), 0);
  // No session to share and none to sign on with: had the consumer tried,
  // it would have failed with -1.
  EXPECT_EQ(callDoCThread2(consumerArg(&ctl, nullptr, q)), 0);
  EXPECT_EQ(r.newConsumerTxns, 0);
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(ctl.bacChangeReturnNum(BAC_NUM_CONSUMERS, 0, nullptr), 0);
  EXPECT_EQ(ctl.bacTxnQRequest(&q, BAC_Q_CONSUMERS, 0, nullptr, nullptr), 0);
  EXPECT_EQ(q->fifoQreturnIndex0(q), BAC_DEATH_TOKEN);  // left for nobody else to take
}

// Consumers on a session signed on to the stand-in server.
class TxnConsumerServerTest : public TxnConsumerTest {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    TxnConsumerTest::SetUp();
    ASSERT_EQ(logtest::startMessages(), 0);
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
    ctl.taskStatus = new DccTaskStatus(sess, 1);
    ASSERT_EQ(ctl.taskStatus->ccInitTaskStatus(0, nullptr, nullptr), 0);
  }
  void TearDown() override {
    for (std::thread& t : threads) t.join();
    if (sess != nullptr) delete_SessionObject(sess);
    server.reset();
    testsupport::removeSessionSeams();
    sessGlobalDestroy();
    opts.reset();
    logtest::stopMessages();
    TxnConsumerTest::TearDown();
  }
  void startConsumer(int* rc) {
    bacThreadArg* a = consumerArg(&ctl, sess, q);
    threads.emplace_back([a, rc] { *rc = callDoCThread2(a); });
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  std::vector<std::thread> threads;
};

TEST_F(TxnConsumerServerTest, StorageFullWithTwoConsumersHandsTheTransactionToTheOther) {
  int rc1 = -7, rc2 = -7;
  r.results = {RC_SRV_STORAGE_FULL};
  r.gateFirstSend = true;
  txnSpec_t* t = newTxn();
  ASSERT_EQ(q->fifoQinsert(q, t), 0);
  // The death tokens come once both sends happened: a consumer whose queue
  // starts with one would end before it counted.
  startConsumer(&rc1);
  startConsumer(&rc2);
  ASSERT_TRUE(r.waitForSends(2));
  ASSERT_EQ(q->fifoQinsert(q, BAC_DEATH_TOKEN), 0);
  ASSERT_EQ(q->fifoQinsert(q, BAC_DEATH_TOKEN), 0);
  for (std::thread& th : threads) th.join();
  threads.clear();

  ASSERT_EQ(r.sent.size(), 2u) << rc1 << " " << rc2 << " " << ctl.bacGetRc();
  EXPECT_EQ(r.sent[0].txn, t);
  EXPECT_EQ(r.sent[1].txn, t);
  EXPECT_NE(r.sent[0].by, r.sent[1].by);
  // Settled once, by the consumer that sent it.
  ASSERT_EQ(r.posted.size(), 1u);
  EXPECT_EQ(r.posted[0], std::make_pair(t, 0));
  // The failing consumer ended with the code; the other one cleanly.
  EXPECT_EQ(std::min(rc1, rc2), 0);
  EXPECT_EQ(std::max(rc1, rc2), RC_SRV_STORAGE_FULL);
  EXPECT_EQ(ctl.bacGetRc(), 0);
}

TEST_F(TxnConsumerServerTest, HeldTransactionGoesAloneAtTheDeathToken) {
  int rc = -7;
  r.results = {RC_TXN_HOLD};
  txnSpec_t* t = newTxn();
  ASSERT_EQ(q->fifoQinsert(q, t), 0);
  ASSERT_EQ(q->fifoQinsert(q, BAC_DEATH_TOKEN), 0);
  startConsumer(&rc);
  threads.back().join();
  threads.clear();
  EXPECT_EQ(rc, RC_CONTINUE);  // the held one's result ends the loop
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[0].txn, t);
  EXPECT_EQ(r.sent[0].held, nullptr);
  EXPECT_EQ(r.sent[1].txn, nullptr);
  EXPECT_EQ(r.sent[1].held, t);
  ASSERT_EQ(r.posted.size(), 1u);
  EXPECT_EQ(r.posted[0], std::make_pair(t, 0));
}

}  // namespace

namespace {

struct WalkRecord {
  std::vector<std::string> paths;
  int failAt = -1;  // index of the backup spec the walk fails with 12
} walk;

TEST_F(TxnConsumerServerTest, ProducerWalksEachSpecAndStopsAtTheFirstFailure) {
  walk = WalkRecord{};
  walk.failAt = 1;
  txnPipelineCalls_t c = kFakeCalls;
  c.baRequestHandler = [](backupPrivObject_t*, backupSpec* spec) {
    walk.paths.push_back(spec->fileSpec->hl);
    return static_cast<int>(walk.paths.size()) - 1 == walk.failAt ? 12 : 0;
  };
  txnSetPipelineCalls(&c);
  fifoObject* specQ = newfifoObject();
  ASSERT_NE(specQ, nullptr);
  for (const char* hl : {"/a", "/b", "/c"}) {
    auto* s = static_cast<backupSpec*>(dsCalloc(1, sizeof(backupSpec)));
    s->fileSpec = fmNewFileSpec("/fs", hl, "");
    s->priority = 1;
    ASSERT_EQ(specQ->fifoQinsert(specQ, s), 0);
  }
  bacThreadArg* a = consumerArg(&ctl, sess, nullptr);
  a->baSpecQ = specQ;
  EXPECT_EQ(callDoPThread2(a), 12);
  EXPECT_EQ(walk.paths, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(ctl.bacGetRc(), 12);
  EXPECT_STREQ(ctl.bacGetErrorFileSpec()->hl, "/b");
  EXPECT_EQ(ctl.bacBoolRequest(BAC_GET_ABORT_PROCESSING), 1);
  EXPECT_EQ(ctl.bacChangeReturnNum(BAC_NUM_PRODUCERS, 0, nullptr), 0);
  // The backup spec not taken is still queued.
  void* e = nullptr;
  ASSERT_EQ(specQ->fifoQFlushing(specQ, &e), 0);
  ASSERT_NE(e, nullptr);
  auto* left = static_cast<backupSpec*>(e);
  EXPECT_STREQ(left->fileSpec->hl, "/c");
  fmDeleteFileSpec(left->fileSpec);
  dsFree(left);
  deletefifoObject(specQ);
}

}  // namespace
