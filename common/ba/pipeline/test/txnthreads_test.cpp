#include "common/ba/pipeline/txnthreads.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/walk/badispatch.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/pipeline/jnlclient.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/unx/trseam.h"
#include "common/filem/fmname.h"
#include "common/ba/status/taskstatus.h"
#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/pipeline/txnproducer.h"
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
#include "common/ut/linklist.h"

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

TEST(TxnProducerDisplay, ShownForDatabaseAndShadowCopyWorkOrWithThreadTracing) {
  struct Case {
    cliFuncState_t funcState;
    unsigned char threadTrace;
    int want;
  } cases[] = {
      {0, 0, 0}, {39, 0, 1}, {40, 0, 1}, {41, 0, 0}, {42, 0, 1}, {0, 1, 1},
  };
  const unsigned char saved = TR_THREAD;
  for (const Case& c : cases) {
    TR_THREAD = c.threadTrace;
    EXPECT_EQ(DccTxnProducer::IsDisplayable(c.funcState), c.want)
        << c.funcState << " trace " << int(c.threadTrace);
  }
  TR_THREAD = saved;
}

// Senders standing for subsystems that fail every non-empty transaction
// with 906 after completing its backup request once.
int failingSender(txnConsumerObject_t* ctxn, txnSpec_t* txn) {
  if (txn->txnListCount == 0) {
    txnGetPipelineCalls()->tlPostProcessTxnSpec(ctxn, txn, 0, nullptr);
    return RC_CONTINUE;
  }
  txnGetPipelineCalls()->tlPostProcessTxnSpec(ctxn, txn, RC_NOT_SUPPORTED, nullptr);
  return RC_NOT_SUPPORTED;
}
const txnSpecialSenders_t kFailingSenders = {
    .tlImageSend = failingSender,
    .tlNasSend = failingSender,
    .tlMvxSend = failingSender,
    .tlQd9Send = [](txnConsumerObject_t* ctxn, txnSpec_t* txn, DccBackupController* baCP) {
      const bool empty = txn->txnListCount == 0;
      txnGetPipelineCalls()->tlPostProcessTxnSpec(ctxn, txn, 0, baCP);
      return empty ? RC_CONTINUE : 0;
    },
    .tlMonProcSend = failingSender,
};

// Work of a whole backup request goes to its own sender; a sender's failure
// fails the operation after the request was completed once, while an empty transaction
// and the database item complete with 0.
TEST_F(TxnConsumerTest, WholeSpecWorkGoesToItsSenderAndFailsUnlessEmptyOrDatabase) {
  txnSetSpecialSenders(&kFailingSenders);
  struct Case {
    const char* what;
    int image, nas, backType, txnType, items;
    int wantRc;       // the loop's result
    int wantPosted;   // the code the backup specification was completed with
    int wantSpecs;    // numBaSpecs after, from 5
  } cases[] = {
      {"image", 1, 0, 0, 0, 1, RC_NOT_SUPPORTED, RC_NOT_SUPPORTED, 4},
      {"NAS", 0, 3, 0, 0, 1, RC_NOT_SUPPORTED, RC_NOT_SUPPORTED, 4},
      {"mail server", 0, 0, 34, 0, 1, RC_NOT_SUPPORTED, RC_NOT_SUPPORTED, 4},
      {"monitor", 0, 0, 0, 12, 1, RC_NOT_SUPPORTED, RC_NOT_SUPPORTED, 4},
      {"empty image", 1, 0, 0, 0, 0, 0, 0, 4},
      {"database", 0, 0, 35, 0, 1, 0, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedController ctl2;
    fifoObject* q2 = newfifoObject();
    ASSERT_NE(q2, nullptr);
    ASSERT_EQ(ctl2.bacTxnQRequest(&q2, BAC_Q_REGISTER, 0, nullptr, nullptr), 1);
    ctl2.bacChangeReturnNum(BAC_NUM_BA_SPECS, 5, nullptr);
    funcSpecInfo_t f{};
    f.imageFlag = c.image;
    f.nasOpType = c.nas;
    f.backType = c.backType;
    txnSpec_t* t = newTxn();
    t->funcSpec = &f;
    t->txnType = static_cast<int16_t>(c.txnType);
    t->txnListCount = static_cast<uint16_t>(c.items);
    ASSERT_EQ(q2->fifoQinsert(q2, t), 0);
    ASSERT_EQ(q2->fifoQinsert(q2, BAC_DEATH_TOKEN), 0);
    r.posted.clear();
    {
      DccTxnConsumer cons;
      cons.baCP = &ctl2;
      cons.txnQ = q2;
      cons.consumerTxn = kConsumerTxn;
      EXPECT_EQ(cons.HandleQueue(), c.wantRc);
      cons.baCP = nullptr;  // the controller's counters are this test's
      cons.txnQ = nullptr;
      cons.consumerTxn = nullptr;
    }
    ASSERT_EQ(r.posted.size(), 1u);
    EXPECT_EQ(r.posted[0].first, t);
    EXPECT_EQ(r.posted[0].second, c.wantPosted);
    EXPECT_TRUE(r.sent.empty());  // never through the object flush
    EXPECT_EQ(ctl2.bacGetRc(), c.wantRc);
    EXPECT_EQ(ctl2.bacBoolRequest(BAC_GET_ABORT_PROCESSING), c.wantRc != 0 ? 1 : 0);
    EXPECT_EQ(ctl2.bacChangeReturnNum(BAC_NUM_BA_SPECS, 0, nullptr), c.wantSpecs);
    void* e = nullptr;
    while (q2->fifoQFlushing(q2, &e) == 0 && e != nullptr) {
    }
  }
  txnSetSpecialSenders(nullptr);
}

// Without any set-up the consumer's own senders take whole-request work: a
// mail-server transaction without its subsystem object is reported as a
// producer failure (71) and its backup specification is not completed.
TEST_F(TxnConsumerTest, ConsumerOwnSendersAreInstalledByDefault) {
  txnSetSpecialSenders(nullptr);
  struct Seen {
    int code;
    int rc;
  };
  static std::vector<Seen> seen;
  seen.clear();
  txnPrivConsumer_t priv{};
  priv.statusCallback = [](int code, TxnBlock* item, void*) {
    int rc = 0;
    if (code == TXN_CB_PRODUCER_FAILED) rc = reinterpret_cast<txnErrReport_t*>(item)->rc;
    seen.push_back({code, rc});
    return RC_CONTINUE;
  };
  txnConsumerObject_t ctxn{};
  ctxn.priv = &priv;
  funcSpecInfo_t f{};
  f.backType = 34;
  txnSpec_t* t = newTxn();
  t->funcSpec = &f;
  t->txnListCount = 1;
  ASSERT_EQ(q->fifoQinsert(q, t), 0);
  ASSERT_EQ(q->fifoQinsert(q, BAC_DEATH_TOKEN), 0);
  r.posted.clear();
  DccTxnConsumer cons;
  cons.baCP = &ctl;
  cons.txnQ = q;
  cons.consumerTxn = &ctxn;
  EXPECT_EQ(cons.HandleQueue(), 0);
  cons.baCP = nullptr;
  cons.txnQ = nullptr;
  cons.consumerTxn = nullptr;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, TXN_CB_PRODUCER_FAILED);
  EXPECT_EQ(seen[0].rc, RC_UNEXPECTED);
  EXPECT_TRUE(r.posted.empty());
  EXPECT_EQ(ctl.bacGetRc(), 0);
}

// A controller on which another producer counts a backup spec just as a
// consumer's failure ends the count.
class RacingSpecCount : public WatchedController {
 public:
  int bacChangeReturnNum(baCtype_t which, int change, char* fsName) override {
    if (which == BAC_NUM_BA_SPECS && change < 0 && !raced) {
      raced = true;
      WatchedController::bacChangeReturnNum(which, 1, fsName);
    }
    return WatchedController::bacChangeReturnNum(which, change, fsName);
  }
  bool raced = false;
};

TEST_F(TxnConsumerTest, FailedTransactionEndsTheSpecCountWhateverCountsMeanwhile) {
  RacingSpecCount ctl2;
  ctl2.bacChangeReturnNum(BAC_NUM_BA_SPECS, 3, nullptr);
  DccTxnConsumer cons;
  cons.baCP = &ctl2;
  cons.txnQ = q;
  txnSpec_t* t = newTxn();
  t->rc = RC_NO_MEMORY;
  EXPECT_EQ(cons.HandleRcPrivFlush(t), RC_NO_MEMORY);
  EXPECT_EQ(ctl2.bacChangeReturnNum(BAC_NUM_BA_SPECS, 0, nullptr), 0);
  cons.baCP = nullptr;
  cons.txnQ = nullptr;
}

// When a queue loses its last consumer, the producers registered on it fill
// the queue its consumer adopted.
TEST_F(TxnConsumerTest, ProducersOfAQueueWithoutConsumersSwitchToTheNewQueue) {
  static std::vector<fifoObject*> switched;
  switched.clear();
  txnPipelineCalls_t c = kFakeCalls;
  c.baSetTxnQ = [](backupPrivObject_t*, fifoObject* nq, idObject_t*, DccPISnapshot*) {
    switched.push_back(nq);
  };
  txnSetPipelineCalls(&c);
  fifoObject* q2 = newfifoObject();
  ASSERT_NE(q2, nullptr);
  ASSERT_EQ(ctl.bacTxnQRequest(&q2, BAC_Q_REGISTER, 0, nullptr, nullptr), 1);
  DccTxnProducer prod;
  prod.txnQ = q;
  ctl.bacTxnQRequest(&q, BAC_Q_PRODUCER_LIST, 1, &prod, nullptr);
  ctl.bacTxnQRequest(&q, BAC_Q_PRODUCER_LIST, 0, nullptr, q2);
  EXPECT_EQ(prod.txnQ, q2);
  EXPECT_EQ(switched, std::vector<fifoObject*>{q2});
  // Only the first queue's producers are named; another queue switches nothing.
  ctl.bacTxnQRequest(&q2, BAC_Q_PRODUCER_LIST, 0, nullptr, q);
  EXPECT_EQ(prod.txnQ, q2);
}

// The producer asks the journal daemon about each spec's file space and keeps
// the backup specification's journal fields only as far as the answer allows. A scripted
// daemon plays both pipes; no pipe of the system is made.
class ProducerJournalTest : public TxnConsumerTest {
 protected:
  struct Pair {
    Comm_p comm;
    int peer = -1;
  };
  static Comm_p* nextResp(const char*) {
    ProducerJournalTest* t = current;
    if (t->nextResp_ >= t->resps.size()) return nullptr;
    return &t->resps[t->nextResp_++]->comm;
  }
  void SetUp() override {
    TxnConsumerTest::SetUp();
    psSetThreadMode(1);
    current = this;
    int s[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    sess.methods = testsupport::sockPairEntries();
    sess.sockV4 = s[0];
    sessPeer = s[1];
    jnlSetInboundSource(nextResp);
  }
  void TearDown() override {
    jnlSetInboundSource(nullptr);
    for (auto& p : resps) {
      if (p->comm.sockV4 >= 0) close(p->comm.sockV4);
      close(p->peer);
    }
    close(sess.sockV4);
    close(sessPeer);
    current = nullptr;
    TxnConsumerTest::TearDown();
  }
  // A response connection whose daemon answers one FileSpaceIDResp.
  void answer(uint32_t state) {
    auto p = std::make_unique<Pair>();
    int r[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, r), 0);
    p->comm.methods = testsupport::sockPairEntries();
    p->comm.sockV4 = r[0];
    p->peer = r[1];
    unsigned char v[JNL_LEN_FSID_RESP] = {};
    uint32_t len = JNL_LEN_FSID_RESP;
    memcpy(v, &len, 4);
    v[JNL_OFF_VERB] = JNL_VERB_FSID_RESP;
    memcpy(v + JNL_OFF_FSID_STATE, &state, 4);
    ASSERT_TRUE(testsupport::writeAll(p->peer, v, sizeof v));
    resps.push_back(std::move(p));
  }
  static ProducerJournalTest* current;
  Comm_p sess;
  int sessPeer = -1;
  std::vector<std::unique_ptr<Pair>> resps;
  size_t nextResp_ = 0;
};
ProducerJournalTest* ProducerJournalTest::current = nullptr;

struct SeenSpec {
  int journaled;
  int isJournalObj;
};
std::vector<SeenSpec> seenSpecs;

TEST_F(ProducerJournalTest, JournalStateDecidesTheSpecsJournalFields) {
  struct Case {
    const char* what;
    bool daemonAnswers;
    uint32_t state;
    int backType;
    int32_t journalQuery;
    uint32_t wantFlag;  // of the FileSpaceID request
    SeenSpec want;
  } cases[] = {
      {"journal valid, entire file space", true, journalValid, 0, 1, JNL_REQ_ENTIRE_FS_INCR, {1, 1}},
      {"journal valid, part of it", true, journalValid, 2, 1, JNL_REQ_NOT_ENTIRE_FS, {1, 1}},
      {"invalid while active", true, journalInvalidActive, 0, 0, JNL_REQ_NOT_ENTIRE_FS, {0, 1}},
      {"not journaled", true, FSNotJournaled, 0, 0, JNL_REQ_NOT_ENTIRE_FS, {0, 0}},
      {"no response pipe", false, 0, 0, 0, 0, {0, 0}},
  };
  txnPipelineCalls_t c = kFakeCalls;
  c.baRequestHandler = [](backupPrivObject_t*, backupSpec* spec) {
    seenSpecs.push_back({spec->journaled, spec->fileSpec->isJournalObj});
    return 0;
  };
  txnSetPipelineCalls(&c);
  fifoObject* specQ = newfifoObject();
  ASSERT_NE(specQ, nullptr);
  seenSpecs.clear();
  for (const Case& k : cases) {
    if (k.daemonAnswers) answer(k.state);
    auto* spec = static_cast<backupSpec*>(dsCalloc(1, sizeof(backupSpec)));
    spec->fileSpec = fmNewFileSpec("/data", "", "");
    spec->fileSpec->isJournalObj = 1;
    spec->journaled = 1;
    spec->backType = k.backType;
    spec->journalQuery = k.journalQuery;
    spec->priority = 1;
    ASSERT_EQ(specQ->fifoQinsert(specQ, spec), 0);
  }
  ASSERT_EQ(specQ->fifoQinsert(specQ, BAC_DEATH_TOKEN), 0);
  {
    DccTxnProducer prod;
    prod.baCP = &ctl;
    prod.baSpecQ = specQ;
    prod.jnlSessPipe = &sess;
    EXPECT_EQ(prod.HandleQueue(), 0);
    prod.baCP = nullptr;
  }
  ASSERT_EQ(seenSpecs.size(), std::size(cases));
  for (size_t i = 0; i < seenSpecs.size(); ++i) {
    EXPECT_EQ(seenSpecs[i].journaled, cases[i].want.journaled) << cases[i].what;
    EXPECT_EQ(seenSpecs[i].isJournalObj, cases[i].want.isJournalObj) << cases[i].what;
  }
  // Each answered contact sent FileSpaceID and then gave its pipe up.
  shutdown(sess.sockV4, SHUT_WR);
  std::string sent = testsupport::drainToEof(sessPeer);
  size_t at = 0, answered = 0;
  for (const Case& k : cases) {
    if (!k.daemonAnswers) continue;
    ASSERT_LE(at + JNL_HDR_SIZE, sent.size()) << k.what;
    uint32_t len;
    memcpy(&len, &sent[at], 4);
    EXPECT_EQ(static_cast<unsigned char>(sent[at + 4]), JNL_VERB_FSID) << k.what;
    uint32_t flag;
    memcpy(&flag, &sent[at + 268], 4);
    EXPECT_EQ(flag, k.wantFlag) << k.what;
    at += len;
    memcpy(&len, &sent[at], 4);
    EXPECT_EQ(static_cast<unsigned char>(sent[at + 4]), JNL_VERB_PIPE_CLOSE) << k.what;
    at += len;
    ++answered;
  }
  EXPECT_EQ(at, sent.size());
  EXPECT_EQ(answered, 4u);
  deletefifoObject(specQ);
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

// What the dispatch saw of the request it ran on the producer thread.
struct DispatchRecord {
  std::vector<std::string> calls;
  int driverRc = 0;
} dispatched;

baDispatchOps scriptedDispatch() {
  baDispatchOps o = *baDefaultDispatchOps();
  o.sessLock = [](Sess_o*, sessLockType_t) { return 0; };
  o.checkSession = [](Sess_o*) { return 0; };
  o.ping = [](Sess_o*) { return 0; };
  o.reopen = [](backupPrivObject_t*) { return -1; };
  o.prepare = [](backupPrivObject_t*, backupSpec* spec) {
    dispatched.calls.push_back(std::string("prepare ") + spec->fileSpec->hl);
    return 0;
  };
  o.chooseJournal = [](backupPrivObject_t*, backupSpec*) {};
  o.createFuncSpec = [](backupPrivObject_t*, backupSpec*) { return 0; };
  o.setCompress = [](backupPrivObject_t*, backupSpec*) {};
  o.startSnapshot = [](backupPrivObject_t*, backupSpec*) { return 0; };
  o.changeReturnNum = [](backupSpec*, int, int, char*) { return 0; };
  o.setFsUpdateTimes = [](backupPrivObject_t*, int) {};
  o.dumpFsStats = [](backupPrivObject_t*, backupSpec*, int) {};
  o.setProdFinished = [](backupPrivObject_t*, int) { return 0; };
  for (auto& d : o.drivers) d = nullptr;
  o.drivers[BA_DRV_SELECTIVE] = [](backupPrivObject_t* bo, backupSpec* spec) {
    dispatched.calls.push_back(std::string("selective ") + spec->fileSpec->hl +
                               (bo != nullptr && bo->sess != nullptr ? " on a session" : ""));
    return dispatched.driverRc;
  };
  return o;
}

// The controller's copy of a request, taken by a producer with the pipeline's
// own walk calls, is run by the request dispatch; the driver's failure ends
// the operation with its code and the request's file specification.
TEST_F(TxnConsumerServerTest, QueuedRequestRunsTheDispatchAndItsDriverEndsTheOperation) {
  dispatched = DispatchRecord{};
  dispatched.driverRc = RC_NOT_FOUND;
  const baDispatchOps ops = scriptedDispatch();
  baSetDispatchOps(&ops);
  txnSetPipelineCalls(nullptr);
  const txnPipelineCalls_t builtIn = *txnGetPipelineCalls();
  txnPipelineCalls_t c = kFakeCalls;  // the consumer's side stays scripted
  c.baNewBackupObj = builtIn.baNewBackupObj;
  c.baSetTxnQ = builtIn.baSetTxnQ;
  c.baDeleteBackupObj = builtIn.baDeleteBackupObj;
  c.baRequestHandler = builtIn.baRequestHandler;
  txnSetPipelineCalls(&c);

  ctl.baSpecQ = newfifoObject();  // the controller frees it and what it still holds
  ASSERT_NE(ctl.baSpecQ, nullptr);
  backupSpec spec = baInitDefaultSpec(fmNewFileSpec("/fs", "/a", "/*"), BACKTYPE_SELECTIVE);
  spec.priority = 1;
  // What the record owns moves to the queued copy; the producer frees it.
  spec.list = new_LinkedList(nullptr, 0);
  ASSERT_NE(spec.list, nullptr);
  for (void*& b : spec.buffers) b = dsMalloc(16);
  ASSERT_EQ(ctl.bacRequestHandler(nullptr, &spec), 0);

  bacThreadArg* a = consumerArg(&ctl, sess, nullptr);
  a->baSpecQ = ctl.baSpecQ;
  EXPECT_EQ(callDoPThread2(a), RC_NOT_FOUND);
  EXPECT_EQ(dispatched.calls,
            (std::vector<std::string>{"prepare /a", "selective /a on a session"}));
  EXPECT_EQ(ctl.bacGetRc(), RC_NOT_FOUND);
  ASSERT_NE(ctl.bacGetErrorFileSpec(), nullptr);
  EXPECT_STREQ(ctl.bacGetErrorFileSpec()->hl, "/a");
  EXPECT_EQ(ctl.bacBoolRequest(BAC_GET_ABORT_PROCESSING), 1);
  EXPECT_EQ(ctl.baSpecQ->fifoQreturnNumEntries(ctl.baSpecQ), 0);
  baSetDispatchOps(nullptr);
}

}  // namespace
