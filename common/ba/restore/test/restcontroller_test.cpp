#include "common/ba/restore/restcontroller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/ba/walk/basnap.h"
#include "common/ba/objects/piobjects.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/rpimage.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restthreads.h"
#include "common/ba/restore/restwrite.h"
#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/ba/status/taskletstatus.h"
#include "common/ba/status/taskstatus.h"
#include "common/com/session.h"
#include "common/filem/corrtabc.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/cbdriver.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/recordingoutput.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/rcodes.h"
#include "common/ut/dfcglist.h"
#include "common/ut/fifo.h"

namespace {

// Runs body in a child process with a thread manager; the child's failures
// fail the test.
template <class F>
void inThreadChild(F body) {
  int rc = testsupport::inChild([&] {
    psSetThreadMode(1);
    static thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
    if (pkTSDinit() != 0) return 90;
    Thread_o* mgr = new_ThreadMgrObject(cleanUps, nullptr);
    if (mgr == nullptr) return 91;
    body(mgr);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
}

// A controller whose thread starts are counted; with real set, they also run.
class CountingController : public DccRestoreController {
 public:
  int newCPRequest(rCtype_t which) override {
    if (which == RC_NEW_CONSUMER) ++consumersAsked;
    return real ? DccRestoreController::newCPRequest(which) : (which == RC_NEW_CONSUMER);
  }
  int startThread(int (*start)(void*), const char* name, Sess_o* s, unsigned stack) override {
    names.push_back(name);
    return DccRestoreController::startThread(start, name, s, stack);
  }
  int consumersAsked = 0;
  bool real = false;
  std::vector<std::string> names;
};

// Queues and task status without threads.
void initUnthreaded(DccRestoreController& c, Sess_o* sess, int* finished) {
  ASSERT_EQ(c.init(sess, sess, nullptr, 0, finished, 0, RP_BACKUP, nullptr), 0);
}

std::vector<void*> drain(fifoObject* q) {
  std::vector<void*> out;
  void* e = nullptr;
  while (q->fifoQFlushing(q, &e) == 0 && e != nullptr) out.push_back(e);
  return out;
}

TEST(RestoreControllerSessions, MaxSessionsTable) {
  struct Case {
    bool map23;
    int resourceUtil, mountPoints, want;
  } kCases[] = {
      {false, 8, 4, 1},  // below level 5.1 always one
      {false, 0, 0, 1},
      {true, 5, 0, 5},  // no mount-point limit from the server: 999
      {true, 5, 3, 3},  // the node's limit is smaller
      {true, 2, 10, 2},
      {true, 0, 4, 1},  // RESOURCEUTILIZATION 0 still gives one
      {true, 1200, 0, RC_NO_MOUNT_LIMIT},
  };
  for (const Case& k : kCases)
    EXPECT_EQ(rcMaxSessions(k.map23, k.resourceUtil, k.mountPoints), k.want)
        << k.map23 << " " << k.resourceUtil << " " << k.mountPoints;
}

TEST(RestoreControllerRequests, AddRequestWithoutASpec) {
  Sess_o sess{};
  int finished = 0;
  DccRestoreController c;
  initUnthreaded(c, &sess, &finished);
  fifoObject* q = c.getConQueue();
  EXPECT_EQ(c.addRequest(nullptr, 0), RC_NO_MEMORY);
  EXPECT_EQ(q->fifoQreturnNumEntries(q), 0);
  EXPECT_EQ(c.addRequest(nullptr, 1), 0);
  std::vector<void*> got = drain(q);
  ASSERT_EQ(got.size(), 1u);
  auto* e = static_cast<restConQData_t*>(got[0]);
  EXPECT_EQ(e->spec, nullptr);
  EXPECT_EQ(e->bDone, 1);
  EXPECT_EQ(e->SSpec, 0);
  dsFree(e);
}

TEST(RestoreControllerRequests, ReturnCodeRules) {
  DccRestoreController c;
  c.setRetCode(0);
  EXPECT_EQ(c.getRetCode(), 0);
  c.setRetCode(12);
  c.setRetCode(0);  // never clears
  EXPECT_EQ(c.getRetCode(), 12);
  c.setRetCode(102);  // the first code wins
  EXPECT_EQ(c.getRetCode(), 12);
  c.forceRetCode(4);
  EXPECT_EQ(c.getRetCode(), 4);
  c.forceRetCode(0);
  EXPECT_EQ(c.getRetCode(), 0);
}

TEST(RestoreControllerRequests, CountersAndFlags) {
  DccRestoreController c;
  EXPECT_EQ(c.changeReturnNum(RC_NUM_CONSUMERS, 2), 2);
  EXPECT_EQ(c.changeReturnNum(RC_NUM_REQUESTS, 1), 1);
  EXPECT_EQ(c.changeReturnNum(RC_NUM_CONSUMERS, -2), 0);
  for (rCtype_t bad : {2, 3, 12, -1}) EXPECT_EQ(c.changeReturnNum(bad, 1), -1) << bad;
  EXPECT_EQ(c.changeReturnNum(RC_NUM_REQUESTS, -1), 0);
  EXPECT_EQ(c.boolRequest(RC_GET_ABORT), 0);
  c.abortProcessing();
  EXPECT_EQ(c.boolRequest(RC_GET_ABORT), 1);
  c.resetAbortProcessing();
  EXPECT_EQ(c.boolRequest(RC_GET_ABORT), 0);
  EXPECT_EQ(c.boolRequest(99), 0);  // any other value reads all-requests-queued
  EXPECT_EQ(c.boolRequest(RC_SET_ALL_QUEUED), 1);
  EXPECT_EQ(c.boolRequest(99), 1);
}

TEST(RestoreControllerRequests, NewControllerResetsSessionLossCounters) {
  nqrSessionLoss = nqrSessionLoss_t{3, 2};
  DccRestoreController c;
  EXPECT_EQ(nqrSessionLoss.numSessions, 0);
  EXPECT_EQ(nqrSessionLoss.numFailed, 0);
}

TEST(RestoreControllerRequests, ReplaceSettingChangesAsAPair) {
  DccRestoreGlobalData g;
  struct Case {
    int replace, wantMode;
  } kCases[] = {{1, 0}, {2, 1}, {3, 0}, {4, 2}};
  int file = 0, mode = -1;
  g.getReplace(&file, &mode);
  EXPECT_EQ(file, 1);
  EXPECT_EQ(mode, 0);
  for (const Case& k : kCases) {
    g.setReplace(k.replace);
    g.getReplace(&file, &mode);
    EXPECT_EQ(file, k.replace);
    EXPECT_EQ(mode, k.wantMode) << k.replace;
  }
}

// The operation's replace setting starts from the session's REPLACE option,
// as a command line's -replace= leaves it, whatever front end set it up.
TEST(RestoreControllerRequests, InitTakesTheReplaceSettingFromTheOptions) {
  struct Case {
    const char* value;  // null: the option is not given
    int wantFile, wantMode;
  } kCases[] = {
      {nullptr, RR_REPLACE_PROMPT, RR_MODE_ASK}, {"prompt", RR_REPLACE_PROMPT, RR_MODE_ASK},
      {"yes", RR_REPLACE_YES, RR_MODE_CHECKED},  {"no", RR_REPLACE_NO, RR_MODE_ASK},
      {"all", RR_REPLACE_ALL, RR_MODE_AT_ONCE},
  };
  psSetThreadMode(1);
  sessGlobalInit();
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.value ? k.value : "not given");
    clientOptions opts(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    if (k.value) {
      char value[16], name[] = "REPLACE";
      snprintf(value, sizeof value, "%s", k.value);
      ASSERT_EQ(opts.optValidateOptionCL(value, name, 0, 1, OPT_FROM_APPL), 0);
    }
    Sess_o* sess = new_SessionObject(&opts, 0);
    ASSERT_NE(sess, nullptr);
    {
      DccRestoreController c;
      int finished = 0;
      initUnthreaded(c, sess, &finished);
      int file = 0, mode = -1;
      c.getRestGlobalDataObject()->getReplace(&file, &mode);
      EXPECT_EQ(file, k.wantFile);
      EXPECT_EQ(mode, k.wantMode);
    }
    delete_SessionObject(sess);
  }
  sessGlobalDestroy();
}

// ---- consumer processing ----

std::atomic<int> gDoIt{0};
int countDoIt(void*, RestoreSpec_t*) { return ++gDoIt, 0; }

TEST(RestoreConsumerProcessing, UnknownOperationAndNothingMatched) {
  rcRequestOps_t ops{};
  ops.doIt = countDoIt;
  rcRequestOps_t prev = rcSetRequestOps(&ops);
  gDoIt = 0;
  struct Case {
    int func, listEntries, count, want, wantDoIt;
  } kCases[] = {
      {99, 1, 1, RC_REST_UNKNOWN_OPERATION, 0},
      {-1, 1, 1, RC_REST_UNKNOWN_OPERATION, 0},
      {FUNC_RESTORE, 0, 1, 0, 0},   // nothing matched: reported, and the next request goes on
      {FUNC_RETRIEVE, 0, 2, 0, 1},  // a later request of the list: processed
      {FUNC_RESTORE, 4, 1, 0, 1},
  };
  for (const Case& k : kCases) {
    DccRestoreController c;
    DccRestoreConsumer con(&c);
    RestoreSpec_t spec{};
    spec.func = static_cast<func_t>(k.func);
    spec.numListEntries = k.listEntries;
    gDoIt = 0;
    EXPECT_EQ(con.ProcessRequest(nullptr, &spec, 0, 0, k.count), k.want) << k.func;
    EXPECT_EQ(gDoIt.load(), k.wantDoIt) << k.func;
  }
  rcSetRequestOps(&prev);
}

// Without an image plug-in an image restore or delete ends with the object
// layer's own code (4004, or 928 for a user without superuser rights); a NAS
// or mail-server request without its object and a database restore end as
// not supported, never as a success that restored nothing. An image restore
// reports its failure through the controller and lets the next request go on.
TEST(RestoreConsumerProcessing, OperationsWithoutAnObjectLayerAreNotSupported) {
  const int noImage = geteuid() == 0 ? RC_PI_NO_IMAGE_PLUGIN : RC_NOT_SUPERUSER;
  const rpPluginCalls_t* prevCalls = rpGetPluginCalls();
  piInstallRestoreCalls();
  struct Case {
    func_t func;
    int want, wantRetCode;
  } kCases[] = {
      {FUNC_IMAGE_RESTORE, 0, noImage},         {FUNC_NAS_RESTORE, RC_NOT_SUPPORTED, 0},
      {FUNC_NAS_RESTORE2, RC_NOT_SUPPORTED, 0}, {FUNC_MAILSERVER, RC_NOT_SUPPORTED, 0},
      {FUNC_DATABASE, RC_NOT_SUPPORTED, 0},     {FUNC_IMAGE_DELETE, noImage, 0},
  };
  const rcRequestOps_t defaults = rcDefaultRequestOps();
  rcRequestOps_t prev = rcSetRequestOps(&defaults);
  for (const Case& k : kCases) {
    DccRestoreController c;
    DccRestoreConsumer con(&c);
    RestoreSpec_t spec{};
    spec.func = k.func;
    EXPECT_EQ(con.ProcessRequest(nullptr, &spec, 0, 0, 1), k.want) << k.func;
    EXPECT_EQ(c.getRetCode(), k.wantRetCode) << k.func;
  }
  rcSetRequestOps(&prev);
  rpSetPluginCalls(prevCalls);
}

// The operation ends with 2 only when no request matched anything.
TEST(RestoreConsumerProcessing, OperationEndsWithNoMatchOnlyWhenNothingMatched) {
  struct Case {
    std::vector<int> listEntries;
    int want;
  } kCases[] = {{{0}, RC_SRV_NO_MATCH}, {{0, 0}, RC_SRV_NO_MATCH}, {{0, 3}, 0}, {{2}, 0}};
  // The requests have no list to restore: the operations stand aside.
  rcRequestOps_t prev = rcSetRequestOps(nullptr);
  for (const Case& k : kCases) {
    Sess_o sess{};
    int finished = 0;
    DccRestoreController c;
    initUnthreaded(c, &sess, &finished);
    DccRestoreConsumer con(&c);
    for (int n : k.listEntries) {
      RestoreSpec_t spec{};
      spec.func = FUNC_RESTORE;
      spec.numListEntries = n;
      EXPECT_EQ(con.ProcessRequest(nullptr, &spec, 0, 0, 1), 0);
    }
    c.boolRequest(RC_SET_ALL_QUEUED);
    c.boolRequest(RC_SET_FINISHED);
    EXPECT_EQ(c.waitTillComplete(), k.want) << k.listEntries.size();
  }
  rcSetRequestOps(&prev);
}

std::atomic<int> gDeletes{0};
int countDelete(void*, RestoreSpec_t*) { return ++gDeletes, 0; }

// A delete request asks first; any answer but go-on ends it with that answer
// and deletes nothing.
TEST(RestoreConsumerProcessing, DeleteRequestsAskForConfirmationFirst) {
  struct Case {
    func_t func;
    int bPrompt, answer, want, wantDeletes;
    uint16_t wantMsg;  // 0: no prompt
  } kCases[] = {
      {FUNC_ARCH_DELETE, 1, RC_CONTINUE, 0, 1, TM_ARCHIVE_DELETE_CONFIRM},
      {FUNC_ARCH_DELETE, 1, RC_OK, 0, 1, TM_ARCHIVE_DELETE_CONFIRM},
      {FUNC_ARCH_DELETE, 1, 141, 141, 0, TM_ARCHIVE_DELETE_CONFIRM},
      {FUNC_ARCH_DELETE, 0, 141, 0, 1, 0},
      {FUNC_BACKUP_DELETE, 1, 141, 141, 0, TM_BACKUP_DELETE_CONFIRM},
      {FUNC_BACKUP_DELETE, 1, RC_CONTINUE, 0, 1, TM_BACKUP_DELETE_CONFIRM},
      {FUNC_IMAGE_DELETE, 1, 141, 141, 0, TM_BACKUP_DELETE_CONFIRM},
  };
  rcRequestOps_t ops{};
  ops.arDel = ops.backDel = ops.imageDelete = countDelete;
  rcRequestOps_t prev = rcSetRequestOps(&ops);
  ASSERT_EQ(logtest::startMessages(), 0);
  for (const Case& k : kCases) {
    DccTaskStatus ts{nullptr, 0};
    ASSERT_EQ(ts.ccInitTaskStatus(5, nullptr, nullptr), 0);
    testsupport::RecordingOutput out;
    out.setAnswer([&](const std::string&, DccStatusBlock*, DccTaskletMsg* m) {
      if (auto* p = dynamic_cast<DccTaskletMsgPrompt*>(m)) p->reply = k.answer;
      return RC_CONTINUE;
    });
    ts.ccSetOutputObject(&out, 0, 0, 0);
    DccRestoreController c;
    gDeletes = 0;
    int got = -1;
    testsupport::ScriptedCallbackDriver d(&ts);
    d.addWorker({[&](DccTaskletStatus* t) {
      DccRestoreConsumer con(&c);
      con.taskletP = t;
      RestoreSpec_t spec{};
      spec.func = k.func;
      spec.bPromptDelete = k.bPrompt;
      got = con.ProcessRequest(nullptr, &spec, 0, 0, 1);
      return 0;
    }});
    d.run();
    EXPECT_EQ(got, k.want) << k.func << " " << k.answer;
    EXPECT_EQ(gDeletes.load(), k.wantDeletes) << k.func << " " << k.answer;
    std::vector<testsupport::RecordingOutput::Seen> seen = out.seen();
    if (k.wantMsg == 0) {
      EXPECT_TRUE(seen.empty()) << k.func;
    } else {
      ASSERT_EQ(seen.size(), 1u) << k.func;
      EXPECT_EQ(seen[0].msgID, k.wantMsg) << k.func;
    }
  }
  logtest::stopMessages();
  rcSetRequestOps(&prev);
}

// ---- monitor passes ----

TEST(RestoreMonitorPass, AllQueuedAndTwoIdleConsumersGetTwoDeathTokens) {
  Sess_o sess{};
  int finished = 0;
  DccRestoreController c;
  initUnthreaded(c, &sess, &finished);
  c.changeReturnNum(RC_NUM_CONSUMERS, 2);
  c.changeReturnNum(RC_NUM_REQUESTS, 2);
  c.boolRequest(RC_SET_ALL_QUEUED);
  DccRestoreMonitor m(&c, 1);
  int counter = 0;
  EXPECT_EQ(m.Pass(&counter), 0);  // consumers live: the monitor goes on
  EXPECT_EQ(drain(c.getConQueue()), std::vector<void*>(2, REST_DEATH_TOKEN));
  // Not all queued: no tokens.
  DccRestoreController c2;
  initUnthreaded(c2, &sess, &finished);
  c2.changeReturnNum(RC_NUM_CONSUMERS, 2);
  c2.changeReturnNum(RC_NUM_REQUESTS, 2);
  DccRestoreMonitor m2(&c2, 1);
  EXPECT_EQ(m2.Pass(&counter), 0);
  EXPECT_TRUE(drain(c2.getConQueue()).empty());
  c.changeReturnNum(RC_NUM_CONSUMERS, -2);
  c.changeReturnNum(RC_NUM_REQUESTS, -2);
  c2.changeReturnNum(RC_NUM_CONSUMERS, -2);
  EXPECT_EQ(m.Pass(&counter), 1);  // nobody left and both queues empty: it ends
}

restMonQData_t* subRequest(RestoreSpec_t* spec, int lanFree, int lan, int virtServ) {
  auto* e = static_cast<restMonQData_t*>(dsMalloc(sizeof(restMonQData_t)));
  *e = restMonQData_t{spec, nullptr, static_cast<uint16_t>(lanFree), static_cast<uint16_t>(lan), 0,
                      0,    virtServ};
  return e;
}

TEST(RestoreMonitorPass, LaterSubRequestUsesLanFreePathsFirst) {
  Sess_o sess{};
  int finished = 0;
  CountingController c;
  initUnthreaded(c, &sess, &finished);
  RestoreSpec_t spec{};
  spec.noQryRestore = 1;
  DccRestoreMonitor m(&c, 3);  // one session in use, room for two more
  m.bFirstSubRequest = 0;
  fifoObject* mq = c.getMonQueue();
  ASSERT_EQ(mq->fifoQinsert(mq, subRequest(&spec, 2, 1, 0)), 0);
  int rc = -1, counter = 5;
  EXPECT_EQ(m.HandleQueue(&rc, &counter), 1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(c.consumersAsked, 2);
  EXPECT_EQ(m.pendingLanFree, 0);
  EXPECT_EQ(m.pendingLan, 1);
  EXPECT_EQ(m.numOfRequests, 3);
  std::vector<void*> got = drain(c.getConQueue());
  ASSERT_EQ(got.size(), 2u);
  for (void* p : got) {
    auto* e = static_cast<restConQData_t*>(p);
    EXPECT_EQ(e->spec, &spec);
    EXPECT_EQ(e->SSpec, 1);
    EXPECT_EQ(e->bDone, 1);
    dsFree(e);
  }
}

TEST(RestoreMonitorPass, FirstSubRequestAddsAConsumerOnlyOverTheVirtualServer) {
  struct Case {
    int virtServ, wantStarts, wantMax, wantQueued;
  } kCases[] = {{1, 1, 2, 1}, {0, 0, 1, 0}};
  for (const Case& k : kCases) {
    Sess_o sess{};
    int finished = 0;
    CountingController c;
    initUnthreaded(c, &sess, &finished);
    RestoreSpec_t spec{};
    DccRestoreMonitor m(&c, 1);
    fifoObject* mq = c.getMonQueue();
    ASSERT_EQ(mq->fifoQinsert(mq, subRequest(&spec, 0, 3, k.virtServ)), 0);
    int rc = -1, counter = 0;
    EXPECT_EQ(m.HandleQueue(&rc, &counter), k.wantQueued) << k.virtServ;
    EXPECT_EQ(c.consumersAsked, k.wantStarts) << k.virtServ;
    EXPECT_EQ(m.maxSessions, k.wantMax) << k.virtServ;
    EXPECT_EQ(m.bFirstSubRequest, 0);
    for (void* p : drain(c.getConQueue())) dsFree(p);
    // With maxSessions reached, later offers add nobody.
    if (k.virtServ == 0) {
      ASSERT_EQ(mq->fifoQinsert(mq, subRequest(&spec, 1, 1, 0)), 0);
      EXPECT_EQ(m.HandleQueue(&rc, &counter), 0);
      EXPECT_EQ(c.consumersAsked, 0);
    }
  }
}

// ---- threads ----

TEST(RestoreControllerThreads, InitStartsTheMonitorAndTheFirstConsumer) {
  inThreadChild([](Thread_o* mgr) {
    Sess_o sess{};
    int finished = 0;
    {
      CountingController c;
      c.real = true;
      ASSERT_EQ(c.init(&sess, &sess, mgr, 1, &finished, 0, RP_BACKUP, nullptr), 0);
      EXPECT_EQ(c.names, (std::vector<std::string>{"Restore Monitor", "1st Restore Consumer"}));
      c.boolRequest(RC_SET_ALL_QUEUED);
      // The idle consumer gets its death token and the monitor ends.
      while (!__atomic_load_n(&finished, __ATOMIC_ACQUIRE)) c.waitTillComplete();
      EXPECT_EQ(c.waitTillComplete(), 0);
    }
    EXPECT_EQ(finished, 1);
  });
}

std::atomic<int> gProcessed{0};
int slowDoIt(void*, RestoreSpec_t*) {
  ++gProcessed;
  psThreadDelay(1);
  return 0;
}

// The destructor waits for the monitor, which ends only after every consumer:
// nothing the threads use is freed under them (the sanitizers watch).
TEST(RestoreControllerThreads, DestroyedWhileConsumersWorkNeitherHangsNorFreesUnderThem) {
  inThreadChild([](Thread_o* mgr) {
    rcRequestOps_t ops{};
    ops.doIt = slowDoIt;
    rcRequestOps_t prev = rcSetRequestOps(&ops);
    Sess_o vs{};
    std::vector<RestoreSpec_t> specs(4);
    for (RestoreSpec_t& s : specs) {
      s.func = FUNC_RESTORE;
      s.numListEntries = 1;
    }
    gProcessed = 0;
    for (int run = 0; run < 100; ++run) {
      int finished = 0;
      auto* c = new DccRestoreController;
      c->setVSSessP(&vs);
      ASSERT_EQ(c->init(&vs, &vs, mgr, 1, &finished, 0, RP_BACKUP, nullptr), 0);
      for (RestoreSpec_t& s : specs) ASSERT_EQ(c->addRequest(&s, 1), 0);
      if (run % 2 == 1) c->newCPRequest(RC_NEW_CONSUMER);
      delete c;
      ASSERT_EQ(finished, 1) << run;
    }
    EXPECT_GT(gProcessed.load(), 0);
    rcSetRequestOps(&prev);
  });
}


// A first consumer that starts late (a loaded machine) must not find the
// monitor gone: the monitor may end only once no consumer can still come.
class LateConsumerController : public DccRestoreController {
 public:
  int startThread(int (*start)(void*), const char* name, Sess_o* s, unsigned stack) override {
    if (start == callStartRestoreConsumer && finishedP != nullptr) {
      // Give the monitor its pass now, and time to end if it would.
      wakeMonitor();
      for (int i = 0; i < 30 && !__atomic_load_n(finishedP, __ATOMIC_ACQUIRE); ++i)
        psThreadDelay(100);
      endedBeforeConsumer = __atomic_load_n(finishedP, __ATOMIC_ACQUIRE);
    }
    return DccRestoreController::startThread(start, name, s, stack);
  }
  int* finishedP = nullptr;
  int endedBeforeConsumer = -1;
};

TEST(RestoreControllerThreads, MonitorOutlivesALateFirstConsumer) {
  inThreadChild([](Thread_o* mgr) {
    rcRequestOps_t ops{};
    ops.doIt = slowDoIt;
    rcRequestOps_t prev = rcSetRequestOps(&ops);
    Sess_o vs{};
    int finished = 0;
    auto* c = new LateConsumerController;
    c->finishedP = &finished;
    c->setVSSessP(&vs);
    ASSERT_EQ(c->init(&vs, &vs, mgr, 1, &finished, 0, RP_BACKUP, nullptr), 0);
    EXPECT_EQ(c->endedBeforeConsumer, 0);
    RestoreSpec_t spec{};
    spec.func = FUNC_RESTORE;
    spec.numListEntries = 1;
    gProcessed = 0;
    ASSERT_EQ(c->addRequest(&spec, 1), 0);
    c->boolRequest(RC_SET_ALL_QUEUED);
    while (!__atomic_load_n(&finished, __ATOMIC_ACQUIRE)) c->waitTillComplete();
    EXPECT_EQ(c->waitTillComplete(), 0);
    EXPECT_EQ(gProcessed.load(), 1);
    delete c;
    rcSetRequestOps(&prev);
  });
}

}  // namespace

// ---- services shared by the restore objects ----

namespace svc {

void* makeObj(Sess_o* sess, rpType_t type, void* userData) {
  return new_RestoreObj(sess, type, nullptr, userData);
}

}  // namespace svc

TEST(RestoreControllerServices, InitMakesTheSharedServicesAndGivesThemToRestoreObjects) {
  rcRequestOps_t ops{};
  ops.newRestoreObj = svc::makeObj;
  ops.deleteRestoreObj = delete_RestoreObj;
  ops.attachServices = 1;
  rcRequestOps_t prev = rcSetRequestOps(&ops);
  Sess_o sess{};
  int finished = 0;
  {
    DccRestoreController c;
    initUnthreaded(c, &sess, &finished);
    ASSERT_NE(c.getReqListObj(), nullptr);
    ASSERT_NE(c.getKeyRing(), nullptr);
    ASSERT_NE(c.getIdObj(), nullptr);
    ASSERT_NE(c.getDcList(), nullptr);
    ASSERT_NE(c.getParentAttrList(), nullptr);
    ASSERT_NE(c.getParentAttrLock(), nullptr);
    ASSERT_NE(c.getCorrCTable(), nullptr);
    // Loaded in full: at least the root file system is listed.
    EXPECT_GT(c.getCorrCTable()->ctGetNumEntries(c.getCorrCTable()), 0u);
    auto* ro = static_cast<RestorePrivObject_t*>(c.getRestObj());
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(ro->keyRingP, c.getKeyRing());
    EXPECT_EQ(ro->idObjP, c.getIdObj());
    EXPECT_EQ(ro->dcListP, c.getDcList());
    EXPECT_EQ(ro->reqListObjP, c.getReqListObj());
    EXPECT_EQ(ro->parentAttrListP, c.getParentAttrList());
    EXPECT_EQ(ro->parentAttrLockP, c.getParentAttrLock());
    EXPECT_EQ(ro->restMonQueueP, c.getMonQueue());
    EXPECT_EQ(ro->restGlobalDataP, c.getRestGlobalDataObject());
    EXPECT_EQ(ro->rCP, &c);
    ASSERT_NE(ro->dcSubPath, nullptr);
    EXPECT_STREQ(ro->dcSubPath, "");
    // The shared parent list takes what any object leaves for later, and
    // owns it: the controller's end frees it.
    auto* entry = new RestParentAttr_t{strdup("/kept"), nullptr, {}, 0};
    EXPECT_EQ(rmAddParentAttr(ro, entry), 0);
    ASSERT_NE(c.getParentAttrList()->GetItemAt(0), nullptr);
    EXPECT_EQ(c.getParentAttrList()->GetItemAt(0)->data, entry);
  }
  rcSetRequestOps(&prev);
}

TEST(RestoreControllerServices, UpdateTypeSetsTheStatisticsKind) {
  Sess_o sess{};
  int finished = 0;
  DccRestoreController c;
  initUnthreaded(c, &sess, &finished);
  struct Case {
    int func, want;
  } kCases[] = {
      {FUNC_RESTORE, 5},       {FUNC_BACKUPSET, 5},       {FUNC_LIST_RESTORE, 5},
      {FUNC_NAS_RESTORE, 5},   {FUNC_NAS_RESTORE2, 5},    {FUNC_MAILSERVER, 5},
      {FUNC_DATABASE, 5},      {FUNC_RETRIEVE, 6},        {FUNC_ARCH_DELETE, 4},
      {FUNC_IMAGE_RESTORE, 22}, {FUNC_RETENTION_EVENT, 35}, {FUNC_BACKUP_DELETE, 36},
      {FUNC_IMAGE_DELETE, 41}, {FUNC_EXPIRE, 33},         {FUNC_GROUP_DELETE, 33},
      {FUNC_SYSTEM_OBJECT, 33}, {200, 33},
  };
  for (const Case& k : kCases) {
    EXPECT_EQ(c.updateType(static_cast<unsigned char>(k.func)), 0);
    EXPECT_EQ(c.getTaskObject()->ccGetStatusBlock()->funcType, k.want) << k.func;
  }
}

TEST(RestoreControllerServices, DestinationFileSpaceMustBeMountedHere) {
  Sess_o sess{};
  int finished = 0;
  DccRestoreController c;
  initUnthreaded(c, &sess, &finished);
  fileSpec_t* here = fmNewFileSpec("/", "/tmp", "/x");
  fileSpec_t* gone = fmNewFileSpec("/no/such/filespace", "/d", "/x");
  ASSERT_NE(here, nullptr);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(c.checkDestinationFS(here, 0), 0);
  EXPECT_NE(c.checkDestinationFS(gone, 0), 0);
  fmDeleteFileSpec(here);
  fmDeleteFileSpec(gone);
}

// A used controller comes back as init leaves it: no code, no abort, nothing
// queued, the services made anew.
TEST(RestoreControllerServices, ReInitStartsTheNextOperationClean) {
  Sess_o sess{};
  int finished = 0;
  DccRestoreController c;
  initUnthreaded(c, &sess, &finished);
  c.setRetCode(12);
  c.abortProcessing();
  c.boolRequest(RC_SET_ALL_QUEUED);
  ASSERT_EQ(c.addRequest(nullptr, 1), 0);
  c.boolRequest(RC_SET_FINISHED);
  EXPECT_EQ(c.reInit(&sess, &sess, nullptr, 0, 0, RP_ARCHIVE, nullptr), 0);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(c.getRetCode(), 0);
  EXPECT_EQ(c.boolRequest(RC_GET_ABORT), 0);
  EXPECT_EQ(c.boolRequest(RC_GET_ALL_QUEUED), 0);
  EXPECT_EQ(c.getRpType(), RP_ARCHIVE);
  ASSERT_NE(c.getConQueue(), nullptr);
  EXPECT_EQ(c.getConQueue()->fifoQreturnNumEntries(c.getConQueue()), 0);
  EXPECT_NE(c.getKeyRing(), nullptr);
  EXPECT_NE(c.getCorrCTable(), nullptr);
}

// ---- restore steps of a request ----

// The notices one consumer step produced, with the step's result.
struct StepRun {
  int rc = -1;
  std::vector<uint16_t> msgs;
};

template <class F>
StepRun runOnTasklet(F step) {
  StepRun run;
  DccTaskStatus ts{nullptr, 0};
  EXPECT_EQ(ts.ccInitTaskStatus(5, nullptr, nullptr), 0);
  testsupport::RecordingOutput out;
  ts.ccSetOutputObject(&out, 0, 0, 0);
  testsupport::ScriptedCallbackDriver d(&ts);
  d.addWorker({[&](DccTaskletStatus* t) {
    run.rc = step(t);
    return 0;
  }});
  d.run();
  for (const auto& s : out.seen()) run.msgs.push_back(s.msgID);
  return run;
}

// A classic request that matched nothing is reported as a failed object
// with code 2 and the operation goes on.
TEST(RestoreConsumerProcessing, NothingMatchedIsReportedThroughTheStatusCallback) {
  ASSERT_EQ(logtest::startMessages(), 0);
  DccRestoreController c;
  fileSpec_t* src = fmNewFileSpec("/fs", "/dir", "/none*");
  ASSERT_NE(src, nullptr);
  StepRun run = runOnTasklet([&](DccTaskletStatus* t) {
    DccRestoreConsumer con(&c);
    con.taskletP = t;
    RestoreSpec_t spec{};
    spec.func = FUNC_RESTORE;
    spec.srcFileSpec = src;
    return con.ProcessRequest(nullptr, &spec, 0, 0, 1);
  });
  EXPECT_EQ(run.rc, 0);
  EXPECT_EQ(run.msgs, std::vector<uint16_t>{TM_RESTORE_FAILED});
  EXPECT_EQ(c.getRetCode(), 0);
  // A file-list entry was reported when it was prepared: not twice.
  src->isFileListObj = 1;
  run = runOnTasklet([&](DccTaskletStatus* t) {
    DccRestoreConsumer con(&c);
    con.taskletP = t;
    RestoreSpec_t spec{};
    spec.func = FUNC_RESTORE;
    spec.srcFileSpec = src;
    return con.ProcessRequest(nullptr, &spec, 0, 0, 1);
  });
  EXPECT_EQ(run.rc, 0);
  EXPECT_TRUE(run.msgs.empty());
  fmDeleteFileSpec(src);
  logtest::stopMessages();
}

namespace steps {

std::vector<RestoreSpec_t*> copied;
int copyRc = 0;
int doFileCopy(void*, RestoreSpec_t* s) {
  copied.push_back(s);
  return copyRc;
}
std::vector<RestoreSpec_t*> rebooted;
int setReboot(void*, RestoreSpec_t* s) {
  rebooted.push_back(s);
  return 0;
}
std::vector<RestoreSpec_t*> prepared;
int prepRc = 0;
int prep(void*, RestoreSpec_t* s) {
  prepared.push_back(s);
  return prepRc;
}
std::vector<RestoreSpec_t*> restored;
int doIt(void*, RestoreSpec_t* s) {
  restored.push_back(s);
  return 0;
}
void reset() {
  copied.clear();
  rebooted.clear();
  prepared.clear();
  restored.clear();
  copyRc = prepRc = 0;
}

}  // namespace steps

// A restore from local snapshots copies only the requests that have a
// local copy; the first list of the operation shows its snapshot lines
// first, and the end of the request is reported with its code.
TEST(RestoreConsumerProcessing, LocalCopyCopiesTheMarkedRequestsAndReportsTheEnd) {
  ASSERT_EQ(logtest::startMessages(), 0);
  rcRequestOps_t ops{};
  ops.doFileCopy = steps::doFileCopy;
  ops.doIt = steps::doIt;
  rcRequestOps_t prev = rcSetRequestOps(&ops);
  struct Case {
    uint8_t snapState;
    int copyRc;
    size_t wantStatusLines;  // before the end notice
    int want;
  } kCases[] = {
      {2, 0, 5, 0},    // heading, columns, two counts, "copying"
      {1, 0, 1, 0},    // not the first list: only "copying"
      {0, 0, 0, 0},    // no snapshot state: nothing shown before the copy
      {0, 160, 1, 160},  // a failed copy is shown and is the result
  };
  for (const Case& k : kCases) {
    steps::reset();
    steps::copyRc = k.copyRc;
    DccRestoreController c;
    c.setSnapState(k.snapState);
    RestoreSpec_t marked{}, plain{};
    marked.func = plain.func = FUNC_RESTORE;
    marked.localCopyMode = plain.localCopyMode = 1;
    marked.bHasLocalCopy = 1;
    StepRun run = runOnTasklet([&](DccTaskletStatus* t) {
      DccRestoreConsumer con(&c);
      con.taskletP = t;
      con.reqListP = new DccRestoreReqList();
      if (con.reqListP->init() != 0) return -2;
      con.reqListP->addRequestItem(&marked, RL_DEFAULT);
      con.reqListP->addRequestItem(&plain, RL_DEFAULT);
      return con.ProcessRequest(nullptr, &plain, 0, 0, 1);
    });
    EXPECT_EQ(run.rc, k.want) << int(k.snapState) << " " << k.copyRc;
    EXPECT_EQ(steps::copied, std::vector<RestoreSpec_t*>{&marked});
    EXPECT_TRUE(steps::restored.empty());  // a local copy fetches nothing from the server
    std::vector<uint16_t> want(k.wantStatusLines, TM_STATUS);
    want.push_back(TM_RESTORE_FINISHED);
    EXPECT_EQ(run.msgs, want) << int(k.snapState) << " " << k.copyRc;
  }
  rcSetRequestOps(&prev);
  logtest::stopMessages();
}

// After a successful run every listed request whose system-object flags do
// not exclude it goes to the reboot-message step; a failed run to none.
TEST(RestoreConsumerProcessing, RebootStepAfterASuccessfulRunOnly) {
  rcRequestOps_t ops{};
  ops.setRebootMsg = steps::setReboot;
  ops.doIt = steps::doIt;
  ops.noQryRestore = [](void*, RestoreSpec_t*) { return 4; };
  rcRequestOps_t prev = rcSetRequestOps(&ops);
  steps::reset();
  DccRestoreController c;
  DccRestoreConsumer con(&c);
  con.reqListP = new DccRestoreReqList();
  ASSERT_EQ(con.reqListP->init(), 0);
  RestoreSpec_t a{}, b{}, nq{};
  a.func = b.func = nq.func = FUNC_RESTORE;
  a.numListEntries = b.numListEntries = 1;
  b.sysObjFlags = 0x20;
  nq.noQryRestore = 1;
  con.reqListP->addRequestItem(&a, RL_DEFAULT);
  con.reqListP->addRequestItem(&b, RL_DEFAULT);
  EXPECT_EQ(con.ProcessRequest(nullptr, &b, 0, 0, 2), 0);
  EXPECT_EQ(steps::rebooted, std::vector<RestoreSpec_t*>{&a});
  steps::reset();
  EXPECT_EQ(con.ProcessRequest(nullptr, &nq, 0, 0, 1), 4);
  EXPECT_TRUE(steps::rebooted.empty());
  rcSetRequestOps(&prev);
}

// System objects: only requests that carry a system-object specification
// are prepared on it, and the last of them is restored; none here has one.
TEST(RestoreConsumerProcessing, SystemObjectRequests) {
  rcRequestOps_t ops{};
  ops.preRestoreProcessing = steps::prep;
  ops.doIt = steps::doIt;
  rcRequestOps_t prev = rcSetRequestOps(&ops);
  fileSpec_t* sysA = fmNewFileSpec("/sys", "/a", "/x");
  fileSpec_t* sysB = fmNewFileSpec("/sys", "/b", "/y");
  fileSpec_t* srcA = fmNewFileSpec("/fs", "/a", "/x");
  fileSpec_t* srcB = fmNewFileSpec("/fs", "/b", "/y");
  struct Case {
    bool withSysObj;
    int prepRc;
    size_t wantPrepared, wantRestored;
    int want;
  } kCases[] = {
      {false, 0, 0, 0, 0},
      {true, 0, 2, 1, 0},
      {true, 131, 1, 0, 131},  // the first failure stops it and becomes the operation's code
  };
  for (const Case& k : kCases) {
    steps::reset();
    steps::prepRc = k.prepRc;
    DccRestoreController c;
    DccRestoreConsumer con(&c);
    con.reqListP = new DccRestoreReqList();
    ASSERT_EQ(con.reqListP->init(), 0);
    con.rlType = RL_SYSTEM_OBJECT;
    RestoreSpec_t a{}, b{};
    a.func = b.func = FUNC_SYSTEM_OBJECT;
    a.srcFileSpec = srcA;
    b.srcFileSpec = srcB;
    if (k.withSysObj) {
      a.sysObjFileSpec = sysA;
      b.sysObjFileSpec = sysB;
    }
    con.reqListP->addRequestItem(&a, RL_SYSTEM_OBJECT);
    con.reqListP->addRequestItem(&b, RL_SYSTEM_OBJECT);
    EXPECT_EQ(con.ProcessSysObjRequest(nullptr, &b), k.want) << k.withSysObj << k.prepRc;
    EXPECT_EQ(steps::prepared.size(), k.wantPrepared);
    ASSERT_EQ(steps::restored.size(), k.wantRestored);
    if (k.wantRestored == 1) EXPECT_EQ(steps::restored[0]->srcFileSpec, sysB);
    EXPECT_EQ(c.getRetCode(), k.want);
  }
  for (fileSpec_t* f : {sysA, sysB, srcA, srcB}) fmDeleteFileSpec(f);
  rcSetRequestOps(&prev);
}

// ---- delete requests over their restore list ----

namespace listed {

std::atomic<int> deletes{0};
int countDelete(void*, RestoreSpec_t*) { return ++deletes, 0; }
void* makeObj(Sess_o* sess, rpType_t type, void* userData) {
  return new_RestoreObj(sess, type, nullptr, userData);
}

}  // namespace listed

// A delete or retention request whose list selected nothing neither asks
// nor deletes: it is reported like any request that matched nothing, and
// the operation ends with 2 only when no request matched.
TEST(RestoreConsumerProcessing, DeleteOverAnEmptyListMatchedNothing) {
  struct Case {
    func_t func;
    unsigned listed;
    int wantDeletes, wantEnd;
    std::vector<uint16_t> wantMsgs;
  } kCases[] = {
      {FUNC_ARCH_DELETE, 0, 0, RC_SRV_NO_MATCH, {TM_RESTORE_FAILED}},
      {FUNC_BACKUP_DELETE, 0, 0, RC_SRV_NO_MATCH, {TM_RESTORE_FAILED}},
      {FUNC_RETENTION_EVENT, 0, 0, RC_SRV_NO_MATCH, {TM_RESTORE_FAILED}},
      {FUNC_ARCH_DELETE, 2, 1, 0, {TM_ARCHIVE_DELETE_CONFIRM}},
      {FUNC_BACKUP_DELETE, 1, 1, 0, {TM_BACKUP_DELETE_CONFIRM}},
      {FUNC_RETENTION_EVENT, 3, 1, 0, {}},
  };
  rcRequestOps_t ops{};
  ops.arDel = ops.backDel = ops.retentionEvent = listed::countDelete;
  ops.attachServices = 1;
  rcRequestOps_t prev = rcSetRequestOps(&ops);
  ASSERT_EQ(logtest::startMessages(), 0);
  for (const Case& k : kCases) {
    Sess_o sess{};
    int finished = 0;
    DccRestoreController c;
    initUnthreaded(c, &sess, &finished);
    void* rObj = listed::makeObj(&sess, RP_BACKUP, nullptr);
    ASSERT_NE(rObj, nullptr);
    // The count is all the consumer looks at.
    static_cast<RestorePrivObject_t*>(rObj)->listCount = k.listed;
    listed::deletes = 0;
    StepRun run = runOnTasklet([&](DccTaskletStatus* t) {
      DccRestoreConsumer con(&c);
      con.taskletP = t;
      RestoreSpec_t spec{};
      spec.func = k.func;
      spec.bPromptDelete = 1;
      return con.ProcessRequest(rObj, &spec, 0, 0, 1);
    });
    static_cast<RestorePrivObject_t*>(rObj)->listCount = 0;
    delete_RestoreObj(rObj);
    EXPECT_EQ(run.rc, 0) << k.func << " " << k.listed;
    EXPECT_EQ(listed::deletes.load(), k.wantDeletes) << k.func << " " << k.listed;
    EXPECT_EQ(run.msgs, k.wantMsgs) << k.func << " " << k.listed;
    c.boolRequest(RC_SET_ALL_QUEUED);
    c.boolRequest(RC_SET_FINISHED);
    EXPECT_EQ(c.waitTillComplete(), k.wantEnd) << k.func << " " << k.listed;
  }
  logtest::stopMessages();
  rcSetRequestOps(&prev);
}

// One entry per volume name whatever its letter case; the list keeps the
// requests' entries without freeing them.
TEST(RestoreControllerServices, VolumeListKeepsOneEntryPerVolumeName) {
  DccRestoreController c;
  EXPECT_EQ(c.addVolumeListEntry(nullptr), RC_INVALID_PARM);
  EXPECT_EQ(c.getVolumeListCount(), 0u);
  struct Case {
    const char* volume;
    unsigned wantCount;
  } kCases[] = {{"/home", 1}, {"/HOME", 1}, {"/Home", 1}, {"/data", 2}, {"/home2", 3}};
  std::vector<snapVolEntry_t*> entries;
  for (const Case& k : kCases) {
    snapVolEntry_t* e = baNewSnapVolEntry(k.volume);
    ASSERT_NE(e, nullptr);
    entries.push_back(e);
    EXPECT_EQ(c.addVolumeListEntry(e), 0) << k.volume;
    EXPECT_EQ(c.getVolumeListCount(), k.wantCount) << k.volume;
  }
  for (snapVolEntry_t* e : entries) baDeleteSnapVolEntry(e);
}
