#include "common/ba/restore/restthreads.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <memory>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/rcodes.h"
#include "common/ut/fifo.h"
#include "common/ut/linklist.h"

namespace {

constexpr const char kNode[] = "RESTNODE";
constexpr const char kNodePswd[] = "SECRET1";

// What the scripted operations saw.
std::atomic<Sess_o*> gObjSess{nullptr};
std::atomic<int> gPrepared{0};
std::atomic<int> gDone{0};
int gObj;  // stands for a restore object

void* recordObj(Sess_o* sess, rpType_t, void*) {
  gObjSess = sess;
  return &gObj;
}
void dropObj(void*) {}
int countPrepared(void* rObj, RestoreSpec_t*) { return rObj == &gObj ? (++gPrepared, 0) : 131; }
int countDone(void* rObj, RestoreSpec_t*) { return rObj == &gObj ? (++gDone, 0) : 131; }

// The first consumer shares the work session that is signed on to the
// stand-in server; its share is dropped when it ends and the session stays.
class RestoreConsumerServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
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
    ASSERT_EQ(CheckSession(sess, static_cast<sessLoadPolicy_t>(0)), 0) << server->log();
    static thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
    static Thread_o* m = [] {
      pkTSDinit();
      return new_ThreadMgrObject(cleanUps, nullptr);
    }();
    mgr = m;
    ASSERT_NE(mgr, nullptr);
  }
  void TearDown() override {
    if (sess != nullptr) delete_SessionObject(sess);
    server.reset();
    testsupport::removeSessionSeams();
    sessGlobalDestroy();
    opts.reset();
    logtest::stopMessages();
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  Thread_o* mgr = nullptr;
};

TEST_F(RestoreConsumerServerTest, FirstConsumerWorksOnTheSharedWorkSession) {
  rcRequestOps_t ops{};
  ops.newRestoreObj = recordObj;
  ops.deleteRestoreObj = dropObj;
  ops.setupRestSpec = countPrepared;
  ops.doIt = countDone;
  rcRequestOps_t prev = rcSetRequestOps(&ops);
  gObjSess = nullptr;
  gPrepared = gDone = 0;
  RestoreSpec_t spec{};
  spec.func = FUNC_RESTORE;
  spec.numListEntries = 2;
  int finished = 0;
  int rc = -1;
  {
    DccRestoreController c;
    ASSERT_EQ(c.init(sess, sess, mgr, 1, &finished, 0, RP_BACKUP, nullptr), 0);
    ASSERT_EQ(c.addRequest(&spec, 1), 0);
    c.boolRequest(RC_SET_ALL_QUEUED);
    while (!__atomic_load_n(&finished, __ATOMIC_ACQUIRE)) rc = c.waitTillComplete();
    rc = c.waitTillComplete();
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(gObjSess.load(), sess);
  EXPECT_EQ(gPrepared.load(), 1);
  EXPECT_EQ(gDone.load(), 1);
  // Only the consumer's share went: the front end's session still works.
  EXPECT_EQ(CheckSession(sess, static_cast<sessLoadPolicy_t>(0)), 0);
  rcSetRequestOps(&prev);
}

namespace later {

std::mutex mu;
std::condition_variable cv;
std::vector<Sess_o*> sessions;  // the session of each restore object made
int copiesDone = 0;
DccRestoreController* ctl = nullptr;

void* makeObj(Sess_o* sess, rpType_t, void*) {
  std::lock_guard<std::mutex> g(mu);
  sessions.push_back(sess);
  return &gObj;
}

// The original request offers its data to one more session, as a no-query
// restore over the virtual server does, and stays busy until the copy is
// restored: only a consumer of its own can take the copy.
int doIt(void*, RestoreSpec_t* spec) {
  if (spec->bSubRequest == 1) {
    std::lock_guard<std::mutex> g(mu);
    ++copiesDone;
    cv.notify_all();
    return 0;
  }
  auto* e = static_cast<restMonQData_t*>(dsMalloc(sizeof(restMonQData_t)));
  if (e == nullptr) return RC_NO_MEMORY;
  *e = restMonQData_t{spec, nullptr, 0, 0, 0, 0, 1};
  fifoObject* q = ctl->getMonQueue();
  if (q->fifoQinsert(q, e) != 0) return RC_NO_MEMORY;
  ctl->wakeMonitor();
  std::unique_lock<std::mutex> lk(mu);
  cv.wait_for(lk, std::chrono::seconds(60), [] { return copiesDone > 0; });
  return 0;
}

}  // namespace later

// A consumer the monitor adds signs on with a session of its own, built from
// the main session's sign-on data, and drops it when it ends.
TEST_F(RestoreConsumerServerTest, LaterConsumerSignsOnWithASessionOfItsOwn) {
  rcRequestOps_t ops{};
  ops.newRestoreObj = later::makeObj;
  ops.deleteRestoreObj = dropObj;
  ops.doIt = later::doIt;
  rcRequestOps_t prev = rcSetRequestOps(&ops);
  clientOptions* savedOpts = optionsP;
  optionsP = opts.get();  // the options a later consumer's session is made over
  later::sessions.clear();
  later::copiesDone = 0;
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  spec->func = FUNC_RESTORE;
  spec->numListEntries = 2;
  spec->srcFileSpec = fmNewFileSpec("/fs", "/dir", "/f");
  int finished = 0;
  int rc = -1;
  {
    DccRestoreController c;
    later::ctl = &c;
    ASSERT_EQ(c.init(sess, sess, mgr, 1, &finished, 0, RP_BACKUP, nullptr), 0);
    ASSERT_EQ(c.addRequest(spec, 1), 0);
    // Only after the copy is taken: idle consumers then get their death
    // tokens, which must not queue ahead of the copy.
    {
      std::unique_lock<std::mutex> lk(later::mu);
      later::cv.wait_for(lk, std::chrono::seconds(60), [] { return later::copiesDone > 0; });
    }
    c.boolRequest(RC_SET_ALL_QUEUED);
    while (!__atomic_load_n(&finished, __ATOMIC_ACQUIRE)) rc = c.waitTillComplete();
    rc = c.waitTillComplete();
  }
  EXPECT_EQ(rc, 0) << server->log();
  EXPECT_EQ(later::copiesDone, 1);
  ASSERT_EQ(later::sessions.size(), 2u);
  EXPECT_EQ(later::sessions[0], sess);
  EXPECT_NE(later::sessions[1], nullptr);
  EXPECT_NE(later::sessions[1], sess);
  // The front end's session is untouched by the other consumer's end.
  EXPECT_EQ(CheckSession(sess, static_cast<sessLoadPolicy_t>(0)), 0);
  optionsP = savedOpts;
  rmDestroyRestSpec(spec);
  delete_RestoreSpec(spec);
  rcSetRequestOps(&prev);
}

// A consumer's copy of a sub-request is its own: its pool, its name limits
// (set per session), its file specifications. Dropping it leaves the
// original, which another consumer still works on, whole.
TEST(RestoreConsumerCopy, SubRequestCopyOwnsWhatItFrees) {
  DccRestoreController c;
  DccRestoreConsumer con(&c);
  RestoreSpec_t* from = new_RestoreSpec(-1);
  ASSERT_NE(from, nullptr);
  from->func = FUNC_RESTORE;
  from->srcFileSpec = fmNewFileSpec("/fs", "/dir", "/name");
  from->destFileSpec = fmNewFileSpec("/fs", "/to", "");
  from->extraListP = new_LinkedList(nullptr, 0);
  from->nameLimitsP[2] = RS_HL_LONG;
  RestoreSpec_t* copy = new_RestoreSpec(-1);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(con.CopyRestSpec(copy, from), 0);
  EXPECT_EQ(copy->func, FUNC_RESTORE);
  EXPECT_NE(copy->memPool, from->memPool);
  EXPECT_NE(copy->nameLimitsP, from->nameLimitsP);
  EXPECT_EQ(copy->nameLimitsP[2], RS_HL_LONG);
  EXPECT_EQ(copy->extraListP, nullptr);
  ASSERT_NE(copy->srcFileSpec, from->srcFileSpec);
  ASSERT_NE(copy->destFileSpec, from->destFileSpec);
  EXPECT_STREQ(copy->srcFileSpec->hl, "/dir");
  EXPECT_STREQ(copy->destFileSpec->hl, "/to");
  copy->nameLimitsP[2] = RS_HL_SHORT;
  delete_RestoreSpec(copy);
  EXPECT_EQ(from->nameLimitsP[2], RS_HL_LONG);
  EXPECT_STREQ(from->srcFileSpec->ll, "/name");  // ASan: not freed with the copy
  EXPECT_EQ(from->extraListP->llGetNumItems(from->extraListP), 0u);

  // Without a source name there is nothing to restore: 102.
  struct Case {
    bool to, src;
  } kCases[] = {{false, true}, {true, false}};
  for (const Case& k : kCases) {
    RestoreSpec_t* to = k.to ? new_RestoreSpec(-1) : nullptr;
    fileSpec_t* keep = from->srcFileSpec;
    if (!k.src) from->srcFileSpec = nullptr;
    EXPECT_EQ(con.CopyRestSpec(to, from), RC_NO_MEMORY) << k.to << k.src;
    from->srcFileSpec = keep;
    delete_RestoreSpec(to);
  }
  rmDestroyRestSpec(from);
  delete_RestoreSpec(from);
}

}  // namespace
