#include "common/thrd/thrdmgr.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/msgrecord.h"
#include "common/testsupport/sanitizers.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/pssignal.h"
#include "common/thrd/test/mgrtable.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

namespace {

// ---- Helpers ----

// Read under the manager's lock, which every writer of the count holds.
int liveCount(Thread_o* mgr) {
  pkMutexGuard hold(mgr->priv->mutex);
  return mgr->priv->liveCount;
}

// Waits up to five seconds for cond; its last value.
template <class F>
bool waitFor(F cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    usleep(10000);
  }
  return cond();
}

int taskCount() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

using testsupport::inChild;

// A gate threads wait at until the test opens it.
struct Gate {
  std::atomic<bool> open{false};
  void wait() const {
    while (!open) psThreadDelay(5);
  }
};

// What a recording clean-up saw, in order.
std::mutex seenMutex;
std::vector<std::string> seen;
void note(const std::string& s) {
  std::lock_guard<std::mutex> g(seenMutex);
  seen.push_back(s);
}
void cleanUpKey4(void* v) { note("key4:" + std::string(static_cast<char*>(v))); }
void cleanUpKey13(void* v) { note("key13:" + std::string(static_cast<char*>(v))); }
// A thread that ended on its own and is still in the clean-ups of its data
// when the others are asked to end: the shut-down takes down what those
// clean-ups use only after the wait, so the wait covers that thread too.
struct HeldCleanUp {
  Gate mayEnd;
  std::atomic<bool> entered{false};
  std::atomic<bool> ended{false};
};
void heldCleanUp(void* v) {
  auto* h = static_cast<HeldCleanUp*>(v);
  h->entered = true;
  h->mayEnd.wait();
  h->ended = true;
}

void registered(void* v) { note("registered:" + std::string(static_cast<char*>(v))); }

char kArgR[] = "r";

const int kTrapSignals[] = {SIGILL, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGUSR1, SIGPIPE, SIGXFSZ};

// Brings up the thread-specific data, a manager and the anchor the way common
// start-up does, and takes them down the way common shut-down does; the
// signal mask and handlers the manager changes are put back.
struct ManagerSetup {
  Thread_o* mgr = nullptr;
  DccAnchor* anchor = nullptr;
  thrdCleanUp_t cleanUps[THRD_KEY_COUNT] = {};
  sigset_t savedMask;
  struct sigaction savedActions[sizeof kTrapSignals / sizeof kTrapSignals[0]];

  bool up() {
    pthread_sigmask(SIG_SETMASK, nullptr, &savedMask);
    for (size_t i = 0; i < sizeof kTrapSignals / sizeof kTrapSignals[0]; ++i)
      sigaction(kTrapSignals[i], nullptr, &savedActions[i]);
    psSetThreadMode(1);
    if (pkTSDinit() != 0) return false;
    cleanUps[4] = cleanUpKey4;
    cleanUps[9] = heldCleanUp;
    cleanUps[13] = cleanUpKey13;
    mgr = new_ThreadMgrObject(cleanUps, nullptr);
    if (mgr == nullptr) return false;
    anchor = new DccAnchor;
    GAnchorP = anchor;
    anchor->store(ANCHOR_THREAD_MGR, mgr);
    return true;
  }
  void down() {
    waitFor([&] { return liveCount(mgr) == 1; });
    pkTSD_callCleanUps();
    waitFor([] { return pkTSD_anyRowHeld() == 0; });
    pkTSDfinalCleanUps();
    delete_ThreadMgrObject(mgr);
    GAnchorP = nullptr;
    delete anchor;
    for (size_t i = 0; i < sizeof kTrapSignals / sizeof kTrapSignals[0]; ++i)
      sigaction(kTrapSignals[i], &savedActions[i], nullptr);
    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    psSetThreadMode(0);
  }
};

class ThreadMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    ASSERT_TRUE(setup_.up());
    mgr = setup_.mgr;
  }
  void TearDown() override {
    EXPECT_TRUE(waitFor([&] { return liveCount(mgr) == 1; })) << "threads left running";
    setup_.down();
  }
  int begin(int (*fn)(void*), void* arg, const char* name, threadattrib* attr = nullptr) {
    std::string n(name);
    return mgr->BeginNamedThread(mgr, fn, arg, attr, n.data(), 0);
  }
  ManagerSetup setup_;
  Thread_o* mgr = nullptr;
};

// ---- The main thread and unmanaged threads ----

TEST_F(ThreadMgr, MainThreadHasTheFirstDescriptor) {
  EXPECT_STREQ(mgr->returnThreadName(mgr), "main");
  EXPECT_EQ(mgr->getTable_id(mgr), 0);
  // The main thread is nobody's child, itself included.
  EXPECT_EQ(mgr->AnyChildren(mgr), 0);
  mgr->setResult(mgr, 42);
  EXPECT_EQ(mgr->returnResult(mgr), 42);
  Threaddesc* d = static_cast<Threaddesc*>(mgr->returnTSD(mgr, THRD_KEY_DESC));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->parentIndex, -1);
  EXPECT_TRUE(psThreadEqual(d->threadId, psThreadSelf()));
  EXPECT_EQ(mgr->setTSD(mgr, d, THRD_KEY_COUNT), -1);
  EXPECT_EQ(mgr->returnTSD(mgr, THRD_KEY_COUNT), nullptr);
  EXPECT_EQ(liveCount(mgr), 1);
}

TEST_F(ThreadMgr, UnmanagedThreadIsUnknown) {
  std::thread([&] {
    EXPECT_STREQ(mgr->returnThreadName(mgr), "unknown");
    EXPECT_EQ(mgr->getTable_id(mgr), -1);
    EXPECT_EQ(mgr->AnyChildren(mgr), 0);
    EXPECT_EQ(mgr->returnResult(mgr), 0);
    mgr->setResult(mgr, 5);  // nothing to set
    mgr->RegisterCleanUp(mgr, registered, kArgR);
    mgr->FinishThread(mgr, 3);  // returns: not a managed thread
    pkTSD_callCleanUps();
  }).join();
  EXPECT_TRUE(seen.empty());
}

// ---- Names ----

struct NameProbe {
  std::string descName;
  char kernelName[64] = {};
  std::atomic<bool> done{false};
};

int probeName(void* p) {
  NameProbe* probe = static_cast<NameProbe*>(p);
  Thread_o* mgr = static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR));
  probe->descName = mgr->returnThreadName(mgr);
  pthread_getname_np(pthread_self(), probe->kernelName, sizeof probe->kernelName);
  probe->done = true;
  return 0;
}

TEST_F(ThreadMgr, NameIsKeptWholeAndTheKernelGetsACutCopy) {
  struct Case {
    const char* name;
    const char* inDesc;
    const char* inKernel;
  };
  const Case kCases[] = {
      {"Signal waiting thread", "Signal waiting thread", "Signal waiting "},
      {"Session Monitor", "Session Monitor", "Session Monitor"},
      {"psListenForTraceNotification", "psListenForTraceNotification", "psListenForTrac"},
      // 40 characters: the descriptor keeps the first 32.
      {"0123456789abcdefghijABCDEFGHIJ0123456789", "0123456789abcdefghijABCDEFGHIJ01",
       "0123456789abcde"},
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    NameProbe probe;
    ASSERT_EQ(begin(probeName, &probe, c.name), 0) << c.name;
    ASSERT_TRUE(waitFor([&] { return probe.done.load(); })) << c.name;
    EXPECT_EQ(probe.descName, c.inDesc);
    EXPECT_STREQ(probe.kernelName, c.inKernel) << c.name;
    waitFor([&] { return liveCount(mgr) == 1; });
  }
}

// ---- The thread limit ----

int waitAtGate(void* g) {
  static_cast<Gate*>(g)->wait();
  return 0;
}

TEST_F(ThreadMgr, SixtiethThreadIsRefusedUntilOneFinishes) {
  std::vector<Gate> gates(THRD_MAX_THREADS);
  for (int i = 0; i < THRD_MAX_THREADS - 1; ++i)
    ASSERT_EQ(begin(waitAtGate, &gates[i], "Worker"), 0) << i;
  EXPECT_EQ(liveCount(mgr), THRD_MAX_THREADS);

  // The refusal is logged; with THREAD tracing on it reaches the trace too.
  testsupport::TempDir dir;
  const std::string tracePath = dir.file("thread.trace");
  ASSERT_EQ(new_TraceObject(ctCLBackup, pthread_self(), trTIDProc), 0);
  char classes[] = "THREAD";
  ASSERT_EQ(trEnable(classes, 1), 0);
  std::vector<char> traceName(tracePath.begin(), tracePath.end());
  traceName.push_back('\0');
  ASSERT_EQ(trBegin(traceName.data(), 0), 0);
  const int refused = begin(waitAtGate, &gates.back(), "One too many");
  trClose(1);
  delete_TraceObject();
  TR_THREAD = 0;
  const std::string trace = testsupport::readFile(tracePath);
  EXPECT_EQ(refused, -1);
  EXPECT_NE(trace.find("Maximum number of threads exceeded.\n"), std::string::npos) << trace;
  EXPECT_EQ(liveCount(mgr), THRD_MAX_THREADS);

  gates[0].open = true;
  ASSERT_TRUE(waitFor([&] { return liveCount(mgr) == THRD_MAX_THREADS - 1; }));
  EXPECT_EQ(begin(waitAtGate, &gates.back(), "Replacement"), 0);
  EXPECT_EQ(liveCount(mgr), THRD_MAX_THREADS);
  for (Gate& g : gates) g.open = true;
  // The gates live on this frame: every thread leaves them first.
  EXPECT_TRUE(waitFor([&] { return liveCount(mgr) == 1 && pkTSD_anyRowHeld() <= 1; }));
  waitFor([] { return taskCount() == 1; });
}

int neverRuns(void*) { return 0; }

// The creator goes on only once the new thread has its id in its
// descriptor, so the thread can be signalled from then on; each of several
// threads started in a row is registered as its start returns.
TEST_F(ThreadMgr, ANewThreadIsRegisteredWhenItsStartReturns) {
  std::vector<Gate> gates(8);
  for (size_t i = 0; i < gates.size(); ++i) {
    const std::string name = "Registered" + std::to_string(i);
    ASSERT_EQ(begin(waitAtGate, &gates[i], name.c_str()), 0);
    Objmgr_o& t = mgr->priv->table;
    pkMutexGuard hold(t.mutex);
    Threaddesc* found = nullptr;
    for (int k = 0; k < t.capacity; ++k) {
      auto* d = static_cast<Threaddesc*>(t.entries[k]);
      if (d != nullptr && d != THRD_ENTRY_RESERVED && name == d->name) found = d;
    }
    ASSERT_NE(found, nullptr) << name;
    EXPECT_NE(found->threadId, psThreadId_t{}) << name;
  }
  for (Gate& g : gates) g.open = true;
  EXPECT_TRUE(waitFor([&] { return liveCount(mgr) == 1 && pkTSD_anyRowHeld() <= 1; }));
}

// The wait counts a thread until its release is over, and is bounded.
TEST_F(ThreadMgr, WaitForTheOthersEndsWhenTheirReleaseIsOver) {
  EXPECT_EQ(thrdWaitOthersReleased(mgr, 0), 0);  // only the caller
  Gate a, b;
  ASSERT_EQ(begin(waitAtGate, &a, "Gated1"), 0);
  ASSERT_EQ(begin(waitAtGate, &b, "Gated2"), 0);
  EXPECT_EQ(thrdWaitOthersReleased(mgr, 20), 2);
  a.open = true;
  b.open = true;
  EXPECT_EQ(thrdWaitOthersReleased(mgr, 10000), 0);
  EXPECT_EQ(liveCount(mgr), 1);
  EXPECT_EQ(mgr->priv->releasing, 0);
}

int setHeldAndReturn(void* v) {
  Thread_o* mgr = static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR));
  mgr->setTSD(mgr, v, 9);
  return 0;
}

TEST_F(ThreadMgr, ExitAllThreadsWaitsForAThreadAlreadyInItsCleanUp) {
  HeldCleanUp held;
  ASSERT_EQ(begin(setHeldAndReturn, &held, "Ending on its own"), 0);
  ASSERT_TRUE(waitFor([&] { return held.entered.load(); }));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.mayEnd.open = true;
  });
  mgr->ExitAllThreads(mgr);
  EXPECT_TRUE(held.ended);
  EXPECT_EQ(thrdThreadsLeft(mgr), 0);
  opener.join();
}

TEST_F(ThreadMgr, FailedStartLeavesNoDescriptorBehind) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A stack larger than the address space: the system cannot create the thread.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{1} << 50), 0);
  const int rc = begin(neverRuns, nullptr, "No room", &attr);
  pthread_attr_destroy(&attr);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, -1);  // the system's error, passed up
  EXPECT_EQ(liveCount(mgr), 1);
  Objmgr_o& table = mgr->priv->table;
  for (int i = 1; i < table.capacity; ++i) EXPECT_EQ(table.entries[i], nullptr) << i;
  EXPECT_EQ(mgr->AnyChildren(mgr), 0);
}

// ---- Parents, children and inherited values ----

struct Family {
  Gate childMayAsk;      // the parent has finished
  Gate parentMayFinish;  // the child has looked at its parent
  std::atomic<int> parentIndex{-2};
  std::atomic<int> childParentBefore{-2};
  std::atomic<int> childParentAfter{-2};
  std::atomic<int> parentHasChildren{-1};
  std::atomic<void*> parentSees{nullptr};
  std::atomic<void*> childSees{nullptr};
  std::atomic<void*> childSeesAfter{nullptr};
  std::atomic<void*> childDescKey{nullptr};
  std::atomic<void*> childOwn{nullptr};
  std::atomic<bool> childDone{false};
};

Thread_o* anchorMgr() { return static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)); }

int child(void* p) {
  Family* f = static_cast<Family*>(p);
  Thread_o* mgr = anchorMgr();
  Threaddesc* me = static_cast<Threaddesc*>(mgr->returnTSD(mgr, THRD_KEY_DESC));
  f->childDescKey = me;
  f->childParentBefore = me->parentIndex;
  f->childSees = mgr->returnTSD(mgr, 5);
  f->parentMayFinish.open = true;
  f->childMayAsk.wait();
  f->childParentAfter = me->parentIndex;
  f->childSeesAfter = mgr->returnTSD(mgr, 5);
  static int own = 0;
  mgr->setTSD(mgr, &own, 5);
  f->childOwn = mgr->returnTSD(mgr, 5);
  f->childDone = true;
  return 0;
}

int parent(void* p) {
  Family* f = static_cast<Family*>(p);
  Thread_o* mgr = anchorMgr();
  f->parentIndex = mgr->getTable_id(mgr);
  f->parentSees = mgr->returnTSD(mgr, 5);
  char name[] = "Child";
  if (mgr->BeginNamedThread(mgr, child, f, nullptr, name, 0) != 0) return 1;
  f->parentHasChildren = mgr->AnyChildren(mgr);
  f->parentMayFinish.wait();
  return 0;
}

TEST_F(ThreadMgr, ChildrenInheritValuesAndOutliveTheirParent) {
  static int mainValue = 0;
  ASSERT_EQ(mgr->setTSD(mgr, &mainValue, 5), 0);
  Family f;
  ASSERT_EQ(begin(parent, &f, "Parent"), 0);
  ASSERT_TRUE(waitFor([&] { return f.parentMayFinish.open.load(); }));
  EXPECT_EQ(mgr->AnyChildren(mgr), 1);
  // The parent ends while its child still runs: the child becomes main's.
  ASSERT_TRUE(waitFor([&] { return liveCount(mgr) == 2; }));
  f.childMayAsk.open = true;
  ASSERT_TRUE(waitFor([&] { return f.childDone.load(); }));

  EXPECT_EQ(f.parentSees.load(), &mainValue);
  EXPECT_EQ(f.parentHasChildren.load(), 1);
  EXPECT_EQ(f.childParentBefore.load(), f.parentIndex.load());
  EXPECT_NE(f.childDescKey.load(), nullptr);  // key 0 is the thread's own
  EXPECT_EQ(f.childSees.load(), &mainValue);
  EXPECT_EQ(f.childParentAfter.load(), 0);
  EXPECT_EQ(f.childSeesAfter.load(), &mainValue);
  EXPECT_NE(f.childOwn.load(), nullptr);
  EXPECT_NE(f.childOwn.load(), &mainValue);
}

struct Orphan {
  std::atomic<int> parentIndex{-2};
  std::atomic<int> parentIdKnown{-1};
  std::atomic<bool> done{false};
};

int orphan(void* p) {
  Orphan* o = static_cast<Orphan*>(p);
  Thread_o* mgr = anchorMgr();
  Threaddesc* me = static_cast<Threaddesc*>(mgr->returnTSD(mgr, THRD_KEY_DESC));
  o->parentIndex = me->parentIndex;
  parentThreadId pid = 1;
  thrd_parentThreadId(me, &pid);
  o->parentIdKnown = pid != NULLTHREADID;
  o->done = true;
  return 0;
}

TEST_F(ThreadMgr, ThreadStartedByAnUnmanagedThreadHasNoParent) {
  Orphan o;
  std::thread([&] {
    char name[] = "Orphan";
    EXPECT_EQ(mgr->BeginNamedThread(mgr, orphan, &o, nullptr, name, 0), 0);
    EXPECT_EQ(mgr->AnyChildren(mgr), 0);
  }).join();
  ASSERT_TRUE(waitFor([&] { return o.done.load(); }));
  EXPECT_EQ(o.parentIndex.load(), -1);
  EXPECT_EQ(o.parentIdKnown.load(), 0);
}

// ---- Results and clean-ups ----

struct ResultRun {
  std::atomic<pthread_t> id{0};
  std::atomic<int> readBack{-1};
};

int setsResult(void* p) {
  ResultRun* r = static_cast<ResultRun*>(p);
  Thread_o* mgr = anchorMgr();
  r->id = pthread_self();
  mgr->setResult(mgr, 9);
  r->readBack = mgr->returnResult(mgr);
  static char v4[] = "four";
  static char v13[] = "thirteen";
  mgr->setTSD(mgr, v4, 4);
  mgr->setTSD(mgr, v13, 13);
  mgr->setTSD(mgr, dsMalloc(32), THRD_KEY_ALLOC);  // freed at thread end
  mgr->RegisterCleanUp(mgr, registered, kArgR);
  return 7;
}

TEST_F(ThreadMgr, ResultReachesTheJoinerAndCleanUpsRunAtThreadEnd) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  ResultRun r;
  ASSERT_EQ(begin(setsResult, &r, "Joinable", &attr), 0);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(waitFor([&] { return r.id.load() != 0; }));
  void* result = nullptr;
  ASSERT_EQ(pthread_join(r.id.load(), &result), 0);
  EXPECT_EQ(reinterpret_cast<intptr_t>(result), 7);
  EXPECT_EQ(r.readBack.load(), 9);
  EXPECT_EQ(mgr->priv->finishedCount, 1);
  // Keys from the highest down; the descriptor's own clean-up last of all.
  const std::vector<std::string> want = {"key13:thirteen", "key4:four", "registered:r"};
  EXPECT_EQ(seen, want);
}

TEST_F(ThreadMgr, StringMatchAndRemoval) {
  char* name = static_cast<char*>(dsMalloc(16));
  strcpy(name, "/tmp/file.a");
  char same[] = "/tmp/file.a";
  char other[] = "/tmp/file.b";
  EXPECT_EQ(mgr->matchString(mgr, THRD_KEY_ALLOC, same), 0u);
  ASSERT_EQ(mgr->setTSD(mgr, name, THRD_KEY_ALLOC), 0);
  const unsigned row = mgr->matchString(mgr, THRD_KEY_ALLOC, same);
  EXPECT_EQ(mgr->TSDgivenIndex(mgr, THRD_KEY_ALLOC, row), name);
  EXPECT_EQ(mgr->matchString(mgr, THRD_KEY_ALLOC, other), 0u);
  mgr->removeTSDdata(mgr, THRD_KEY_ALLOC);
  EXPECT_EQ(mgr->returnTSD(mgr, THRD_KEY_ALLOC), nullptr);
  mgr->removeTSDdata(mgr, THRD_KEY_ALLOC);  // nothing left to free
}

// ---- Descriptor table ----

TEST(ObjmgrTable, GrowsByTwentyAndKeepsItsLimits) {
  Objmgr_o t;
  ASSERT_EQ(mgrInit_table(&t), 0);
  EXPECT_EQ(t.capacity, 0);
  int marks[45];
  EXPECT_EQ(mgrGetnext_table(&t), 0);
  EXPECT_EQ(t.capacity, 20);
  EXPECT_EQ(t.entries[0], THRD_ENTRY_RESERVED);
  for (int i = 1; i < 20; ++i) ASSERT_EQ(mgrPutEntry(&t, &marks[i], 100), 0);
  EXPECT_EQ(t.capacity, 20);
  EXPECT_EQ(mgrGetnext_table(&t), 20);
  EXPECT_EQ(t.capacity, 40);
  mgrClearIndex(&t, 7);
  EXPECT_EQ(mgrPutEntry(&t, &marks[40], 5), RC_INDEX_LIMIT);
  EXPECT_EQ(t.entries[7], nullptr);
  EXPECT_EQ(mgrPutEntry(&t, &marks[41], 7), 0);
  EXPECT_EQ(t.entries[7], &marks[41]);

  // At the top: the entries before the first free one move up by one.
  mgrClearIndex(&t, 3);
  ASSERT_EQ(mgrPutEntryatTop(&t, &marks[42]), 0);
  EXPECT_EQ(t.entries[0], &marks[42]);
  EXPECT_EQ(t.entries[1], THRD_ENTRY_RESERVED);
  EXPECT_EQ(t.entries[3], &marks[2]);
  EXPECT_EQ(t.entries[4], &marks[4]);
  void* top = nullptr;
  mgrGetTopEntry(&t, &top);
  EXPECT_EQ(top, &marks[42]);
  EXPECT_EQ(t.entries[0], THRD_ENTRY_RESERVED);
  EXPECT_EQ(t.entries[39], nullptr);
  mgrDelete_table(&t);

  Objmgr_o empty;
  ASSERT_EQ(mgrInit_table(&empty), 0);
  top = &marks[0];
  mgrGetTopEntry(&empty, &top);
  EXPECT_EQ(top, nullptr);
  mgrDelete_table(&empty);
}

// ---- Shutdown ----

struct ShutdownRun {
  Gate quietMayEnd;
  std::atomic<bool> quietEnded{false};
  std::atomic<bool> cleanUpEnded{false};
  Gate cleanUpMayEnd;
  std::atomic<bool> inCleanUp{false};
};
ShutdownRun* run = nullptr;

// A worker's loop: it ends where it sees the request and returns.
int loopUntilAsked(void*) {
  while (!psThreadEndRequested()) psThreadDelay(20);
  return 0;
}

int quietThread(void*) {
  pkTSD_setDonotSignal();
  run->quietMayEnd.wait();
  run->quietEnded = true;
  return 0;
}

void slowCleanUp(void*) {
  run->inCleanUp = true;
  run->cleanUpMayEnd.wait();
  run->cleanUpEnded = true;
}

int endsSlowly(void*) {
  static char v[] = "slow";
  Thread_o* mgr = anchorMgr();
  mgr->setTSD(mgr, v, 6);
  return 0;
}

// The signal-waiting thread: on the shutdown signal it stops every other
// managed thread and reports through the exit code of the process. Besides the
// managed threads the process has one more: the child's first thread, which
// is not managed (see below).
int signalWaiter(void*) {
  Thread_o* mgr = anchorMgr();
  mgr->WaitforShutdown(mgr);
  if (getGlobalInSignal() != 1) _exit(20);
  mgr->ExitAllThreads(mgr);
  // Left besides this one: the two threads that may not be signalled.
  if (!waitFor([] { return taskCount() == 4; })) _exit(30 + taskCount());
  if (run->quietEnded || run->cleanUpEnded) _exit(21);
  run->quietMayEnd.open = true;
  run->cleanUpMayEnd.open = true;
  if (!waitFor([] { return taskCount() == 2; })) _exit(60 + taskCount());
  _exit(run->quietEnded && run->cleanUpEnded ? 0 : 22);
}

// Plays the program's main thread: makes the manager, starts the threads,
// raises the shutdown signal and waits to be ended like every other thread.
void* programMain(void*) {
  // Not on this thread's stack: the shutdown ends this thread while the
  // signal-waiting thread still reads the record.
  static ShutdownRun r;
  run = &r;
  ManagerSetup s;
  s.cleanUps[6] = slowCleanUp;
  if (!s.up()) _exit(3);
  Thread_o* mgr = s.mgr;
  char worker[] = "Worker thread with a long name";
  for (int i = 0; i < 5; ++i)
    if (mgr->BeginNamedThread(mgr, loopUntilAsked, nullptr, nullptr, worker, 0) != 0) _exit(4);
  char quiet[] = "psListenForTraceNotification";
  char slow[] = "Slow clean-up";
  char waiter[] = "Signal waiting thread";
  if (mgr->BeginNamedThread(mgr, quietThread, nullptr, nullptr, quiet, 0) != 0) _exit(5);
  if (mgr->BeginNamedThread(mgr, endsSlowly, nullptr, nullptr, slow, 0) != 0) _exit(6);
  if (!waitFor([] { return run->inCleanUp.load(); })) _exit(7);
  if (mgr->BeginNamedThread(mgr, signalWaiter, nullptr, nullptr, waiter, 0) != 0) _exit(8);
  if (taskCount() != 10) _exit(9);
  kill(getpid(), SIGTERM);
  while (!psThreadEndRequested()) psThreadDelay(1000);
  psThreadExit(nullptr, 0);
}

// The managed threads, the program's main thread among them, run beside the
// child's first thread, which only blocks the shutdown signals and waits.
TEST(ThreadMgrShutdown, ShutdownSignalEndsEveryManagedThread) {
  SKIP_UNDER_THREAD_CHECKER("it counts the process's threads, and the checker adds one of its own");
  const int rc = inChild([] {
    if (taskCount() != 1) return 2;
    psSignalInit();
    pthread_t t;
    if (pthread_create(&t, nullptr, programMain, nullptr) != 0) return 10;
    for (;;) pause();
  });
  EXPECT_EQ(rc, 0);
}

int victim(void*) { return loopUntilAsked(nullptr); }

TEST(ThreadMgrShutdown, KillByNameEndsOnlyThatName) {
  SKIP_UNDER_THREAD_CHECKER("it counts the process's threads, and the checker adds one of its own");
  const int rc = inChild([] {
    ManagerSetup s;
    if (!s.up()) return 3;
    Thread_o* mgr = s.mgr;
    char v[] = "Victim";
    char o[] = "Victim too";
    for (int i = 0; i < 2; ++i)
      if (mgr->BeginNamedThread(mgr, victim, nullptr, nullptr, v, 0) != 0) return 4;
    if (mgr->BeginNamedThread(mgr, victim, nullptr, nullptr, o, 0) != 0) return 5;
    if (taskCount() != 4) return 6;
    thrdKillAllThreadsByName(v);
    if (!waitFor([] { return taskCount() == 2; })) return 10 + taskCount();
    // The ended threads are not signalled a second time.
    thrdKillAllThreadsByName(v);
    mgr->ExitAllThreads(mgr);
    if (!waitFor([] { return taskCount() == 1; })) return 20 + taskCount();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// ---- However a thread ends ----

using thrdtest::tableEntries;

// Rows with a descriptor under key 0.
int rowsWithDescriptor(Thread_o* mgr) {
  int n = 0;
  for (unsigned row = 0; row < TSD_MAX_THREADS; ++row)
    n += mgr->TSDgivenIndex(mgr, THRD_KEY_DESC, row) != nullptr;
  return n;
}
// Only the main thread holds anything.
bool onlyMainLeft(Thread_o* mgr) {
  return liveCount(mgr) == 1 && tableEntries(mgr) == 1 && rowsWithDescriptor(mgr) == 1;
}

// A thread that finds a value under key 5 sees a dead thread's row: nobody
// else sets one.
std::atomic<int> sawDeadValue{0};
void takeKey5(Thread_o* mgr) {
  if (mgr->returnTSD(mgr, 5) != nullptr) ++sawDeadValue;
  static int mine = 0;
  mgr->setTSD(mgr, &mine, 5);
}

enum class EndBy { Return, FinishThread, ThreadExit, PthreadExit };
int endsBy(void* p) {
  Thread_o* mgr = anchorMgr();
  takeKey5(mgr);
  switch (*static_cast<EndBy*>(p)) {
    case EndBy::Return: return 1;
    case EndBy::FinishThread: mgr->FinishThread(mgr, 2); break;
    case EndBy::ThreadExit: psThreadExit(nullptr, 0);
    case EndBy::PthreadExit: pthread_exit(nullptr);
  }
  return 3;
}

TEST_F(ThreadMgr, EveryWayOfEndingGivesBackSlotRowAndDescriptor) {
  sawDeadValue = 0;
  struct Case {
    EndBy by;
    const char* name;
  };
  const Case kCases[] = {{EndBy::Return, "return"},
                         {EndBy::FinishThread, "FinishThread"},
                         {EndBy::ThreadExit, "psThreadExit"},
                         {EndBy::PthreadExit, "pthread_exit"}};
  for (const Case& c : kCases) {
    // Twice each: the second thread may be given the first one's pthread_t.
    for (int round = 0; round < 2; ++round) {
      EndBy by = c.by;
      ASSERT_EQ(begin(endsBy, &by, c.name), 0) << c.name;
      EXPECT_TRUE(waitFor([&] { return onlyMainLeft(mgr); }))
          << c.name << ": live " << liveCount(mgr) << ", table " << tableEntries(mgr) << ", rows "
          << rowsWithDescriptor(mgr);
    }
  }
  EXPECT_EQ(sawDeadValue.load(), 0);
}

int returnsAtOnce(void*) { return 0; }

// A manager the anchor does not name (made before the anchor, or one of a
// test's) still takes back what its ended threads held: a descriptor left in
// its table would be followed by the next thread's finishing.
TEST_F(ThreadMgr, ManagerOutsideTheAnchorTakesBackEndedThreads) {
  setup_.anchor->store(ANCHOR_THREAD_MGR, nullptr);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(begin(returnsAtOnce, nullptr, "psListenForTraceNotification"), 0) << round;
    EXPECT_TRUE(waitFor([&] { return onlyMainLeft(mgr); }))
        << round << ": live " << liveCount(mgr) << ", table " << tableEntries(mgr) << ", rows "
        << rowsWithDescriptor(mgr);
  }
  setup_.anchor->store(ANCHOR_THREAD_MGR, mgr);
}

int victimWithValue(void*) {
  takeKey5(anchorMgr());
  return loopUntilAsked(nullptr);
}

// More kills than there are thread slots: each killed thread gives back its
// slot, its row and its descriptor, so the next one starts and sees none of
// its predecessor's values.
TEST(ThreadMgrShutdown, KilledThreadsGiveBackSlotRowAndDescriptor) {
  const int rc = inChild([] {
    alarm(120);  // a hang ends the child
    ManagerSetup s;
    if (!s.up()) return 3;
    Thread_o* mgr = s.mgr;
    sawDeadValue = 0;
    char v[] = "Victim";
    for (int i = 0; i < THRD_MAX_THREADS + 5; ++i) {
      if (mgr->BeginNamedThread(mgr, victimWithValue, nullptr, nullptr, v, 0) != 0) return 10;
      thrdKillAllThreadsByName(v);
      if (!waitFor([&] { return onlyMainLeft(mgr); })) return 11;
    }
    if (sawDeadValue != 0) return 12;
    s.down();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// ---- Shut-down while workers are inside the allocator and the messages ----

std::atomic<long> rounds[4];

int allocates(void* p) {
  std::atomic<long>& n = *static_cast<std::atomic<long>*>(p);
  while (!psThreadEndRequested()) {
    void* a = rvqMalloc(64 + static_cast<unsigned>(n % 512), __FILE__, __LINE__);
    void* b = dsMalloc(4096);
    rvqFree(a, __FILE__, __LINE__);
    dsFree(b);
    ++n;
  }
  return 0;
}

int formatsMessages(void* p) {
  std::atomic<long>& n = *static_cast<std::atomic<long>*>(p);
  while (!psThreadEndRequested()) {
    char* text = nullptr;
    nlMessage(text, 1107, "-nosuchoption");
    if (text != nullptr) rvqFree(text, __FILE__, __LINE__);
    ++n;
  }
  return 0;
}

// Starts two workers of each kind and waits until every one is busy.
bool startBusyWorkers(Thread_o* mgr) {
  char alloc[] = "Allocating worker";
  char msgs[] = "Message worker";
  for (int i = 0; i < 4; ++i) {
    rounds[i] = 0;
    if (mgr->BeginNamedThread(mgr, i % 2 ? formatsMessages : allocates, &rounds[i], nullptr,
                              i % 2 ? msgs : alloc, 0) != 0)
      return false;
  }
  return waitFor([] {
    for (auto& r : rounds)
      if (r < 50) return false;
    return true;
  });
}

std::string builtMessages() {
  const char* b = getenv("RVQ_TEST_BUILD_DIR");
  return b ? std::string(b) + "/common/nls" : std::string();
}

int signalPathWaiter(void*) {
  Thread_o* mgr = anchorMgr();
  mgr->WaitforShutdown(mgr);
  mgr->ExitAllThreads(mgr);
  _exit(thrdThreadsLeft(mgr) == 0 && liveCount(mgr) == 2 ? 0 : 40 + liveCount(mgr));
}

// One shut-down in a child: on the normal path the main thread ends the
// workers; on the signal path the signal-waiting thread does, on SIGTERM.
int shutdownOnce(bool signalPath) {
  alarm(60);  // a hang ends the child
  ManagerSetup s;
  if (!s.up()) return 3;
  if (testsupport::startMessages(builtMessages()) != 0) return 4;
  Thread_o* mgr = s.mgr;
  if (!startBusyWorkers(mgr)) return 5;
  if (signalPath) {
    pkTSD_setDonotSignal();  // this thread waits for the waiter's exit
    char waiter[] = "Signal waiting thread";
    if (mgr->BeginNamedThread(mgr, signalPathWaiter, nullptr, nullptr, waiter, 0) != 0) return 6;
    kill(getpid(), SIGTERM);
    for (;;) pause();
  }
  mgr->ExitAllThreads(mgr);
  // The allocator and the messages are free for the shut-down to go on.
  char* text = nullptr;
  rvqFree(rvqMalloc(100, __FILE__, __LINE__), __FILE__, __LINE__);
  nlMessage(text, 1107, "-x");
  if (text == nullptr) return 8;
  rvqFree(text, __FILE__, __LINE__);
  if (thrdThreadsLeft(mgr) != 0 || liveCount(mgr) != 1) return 7;
  testsupport::stopMessages();
  s.down();
  return 0;
}

TEST(ThreadMgrShutdown, WorkersInTheAllocatorAndTheMessagesEndCleanly) {
  ASSERT_FALSE(builtMessages().empty());
  for (bool signalPath : {false, true}) {
    for (int run = 0; run < 50; ++run) {
      const int rc = inChild([signalPath] { return shutdownOnce(signalPath); });
      ASSERT_EQ(rc, 0) << (signalPath ? "signal path" : "normal path") << ", run " << run;
    }
  }
}

// A thread that never looks at the request to end, holding a lock until its
// gate opens.
struct DeafWorker {
  Gate gate;
  MutexDesc* held = nullptr;
  std::atomic<bool> holding{false};
};

int ignoresTheRequest(void* p) {
  auto* w = static_cast<DeafWorker*>(p);
  pkAcquireMutex(w->held);
  w->holding = true;
  while (!w->gate.open) usleep(1000);
  pkReleaseMutex(w->held);
  return 0;
}

// A thread that never looks at the request holds the shut-down up only for
// the bound, and is counted as left. Its locks stay real, after the shutdown
// signal too: it may be inside any of them.
TEST(ThreadMgrShutdown, ThreadThatDoesNotEndIsLeftAfterTheBound) {
  for (bool afterSignal : {false, true}) {
    const int rc = inChild([afterSignal] {
      alarm(60);
      ManagerSetup s;
      if (!s.up()) return 3;
      Thread_o* mgr = s.mgr;
      DeafWorker w;
      w.held = pkCreateMutex();
      char name[] = "Deaf worker";
      if (mgr->BeginNamedThread(mgr, ignoresTheRequest, &w, nullptr, name, 0) != 0) return 4;
      if (!waitFor([&] { return w.holding.load(); })) return 8;
      if (afterSignal) psNoteShutdownSignal();  // as the signal-waiting thread records it
      const auto t0 = std::chrono::steady_clock::now();
      mgr->ExitAllThreads(mgr);
      const auto waited = std::chrono::steady_clock::now() - t0;
      if (waited < std::chrono::milliseconds(THRD_END_WAIT_MS)) return 5;
      if (thrdThreadsLeft(mgr) != 1) return 6;
      if (pkTryMutex(w.held) != RC_MUTEX_BUSY) return 9;
      w.gate.open = true;
      if (!waitFor([&] { return thrdThreadsLeft(mgr) == 0; })) return 7;
      psSetGlobalInSignal(0);
      pkDestroyMutex(w.held);
      s.down();
      return 0;
    });
    EXPECT_EQ(rc, 0) << (afterSignal ? "after the shutdown signal" : "without it");
  }
}

}  // namespace
