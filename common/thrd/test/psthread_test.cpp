/*
 * Checks the thread layer's wrappers around pthreads: thread mode, locks, conditions, thread
 * creation, end requests and delays. The wrappers' behaviour hangs on two process-wide values, the
 * single-thread flag and the signal-exit flag, so the tests set a mode first where it matters and
 * the fixture puts both values back. Raw pthread calls serve as the independent witness of whether
 * a wrapper touched the real object. Cases that install signal handlers, block signals or depend
 * on process ids run in a forked child, which reports the failing step as a nonzero exit code.
 * Detached threads cannot be joined, so their results are awaited through atomic counters.
 */
#include "common/thrd/psthread.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/testsupport/childproc.h"
#include "common/testsupport/sanitizers.h"
#include "common/testsupport/threadutil.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::Clock;
using testsupport::msSince;

// Restores the process thread mode and the signal-exit flag after each test.
class ThreadLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSingle_ = bIsSingleThread.load();
    savedSignal_ = bInSignalExit.load();
  }
  // Runs even when an ASSERT ends a test body early, so a test that stops halfway does not leave
  // its mode or the signal-exit flag to the next one. Only these two values are put back; a main
  // thread recorded by psSetThreadMode(1) is not.
  void TearDown() override {
    bIsSingleThread.store(savedSingle_);
    bInSignalExit.store(savedSignal_);
  }
  unsigned savedSingle_ = 1;
  int savedSignal_ = 0;
};

using testsupport::inChild;
using testsupport::onOtherThread;

TEST_F(ThreadLayer, SingleThreadModeAnswersForEveryThread) {
  psSetThreadMode(0);
  EXPECT_EQ(psIsMainThread(), 1);
  // In single-thread mode no thread is told apart, so a second thread also gets 1.
  EXPECT_EQ(onOtherThread([] { return psIsMainThread(); }), 1);
  EXPECT_EQ(psGetMainPID(), getpid());
}

TEST_F(ThreadLayer, MultiThreadModeRecordsMainThreadAndProcess) {
  // The switch is made on a short-lived thread, which makes that thread the recorded main thread.
  // The test's own thread must then be told 0 until it makes the call itself.
  std::thread([] { EXPECT_EQ(psSetThreadMode(1), 0); }).join();
  EXPECT_EQ(bIsSingleThread.load(), 0u);
  EXPECT_EQ(psIsMainThread(), 0);  // the thread that switched was the other one
  // A repeated call in multi-thread mode is not ignored: it records the new caller as the main
  // thread.
  EXPECT_EQ(psSetThreadMode(1), 0);
  EXPECT_EQ(psIsMainThread(), 1);
  EXPECT_EQ(onOtherThread([] { return psIsMainThread(); }), 0);
  // The recorded process id, not the current one: a child still names its parent.
  const pid_t parent = getpid();
  EXPECT_EQ(inChild([parent] { return psGetMainPID() == parent ? 0 : 1; }), 0);
  EXPECT_EQ(psSetThreadMode(0), 0);
  EXPECT_EQ(bIsSingleThread.load(), 1u);
}

// The process id is kept after the first read; a forked child, and its own
// child, must still answer with their own ids and not the one they inherited.
TEST_F(ThreadLayer, ProcessIdIsTheCallersAfterFork) {
  // Two reads, so that the value is surely kept before the fork below and the child inherits a
  // filled one.
  EXPECT_EQ(psGetPID(), getpid());
  EXPECT_EQ(psGetPID(), getpid());
  const pid_t parent = getpid();
  EXPECT_EQ(inChild([parent] {
              if (psGetPID() == parent || psGetPID() != getpid()) return 1;
              const pid_t child = getpid();
              // The grandchild inherits an id its own parent has already refreshed. It must differ
              // from that id too, so a fix-up that works for one fork only would fail here.
              return inChild([child] { return psGetPID() != child && psGetPID() == getpid() ? 0 : 1; });
            }),
            0);
  EXPECT_EQ(psGetPID(), parent);
}

// Without an argument the call sets the flag to 1; an explicit 0 clears it.
TEST_F(ThreadLayer, SignalExitFlag) {
  psSetGlobalInSignal();
  EXPECT_EQ(getGlobalInSignal(), 1);
  psSetGlobalInSignal(0);
  EXPECT_EQ(getGlobalInSignal(), 0);
}

// The shutdown signal alone leaves the locks real: other threads may still
// be inside what they guard.
TEST_F(ThreadLayer, ShutdownSignalKeepsLocksRealUntilTheThreadsAreStopped) {
  psSetThreadMode(1);
  pthread_mutex_t m;
  ASSERT_EQ(psMutexInit(&m, nullptr), 0);
  ASSERT_EQ(psMutexLock(&m), 0);
  psNoteShutdownSignal();
  EXPECT_EQ(getGlobalInSignal(), 1);
  // Busy is the proof that the lock is still real. After psSetGlobalInSignal() the same call is
  // expected to return 0, as AfterShutdownSignalLocksDoNothing shows.
  EXPECT_EQ(onOtherThread([&] { return psMutexTryLock(&m); }), RC_MUTEX_BUSY);
  psSetGlobalInSignal(0);
  EXPECT_EQ(getGlobalInSignal(), 0);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexDestroy(&m), 0);
}

// ---- Mutex wrappers ----

TEST_F(ThreadLayer, SingleThreadModeLeavesMutexUntouched) {
  psSetThreadMode(0);
  pthread_mutex_t m;
  // The raw pthread calls below use this mutex, so psMutexInit has to initialise it for real even
  // though lock and unlock do nothing in this mode.
  ASSERT_EQ(psMutexInit(&m, nullptr), 0);
  EXPECT_EQ(psMutexLock(&m), 0);
  EXPECT_EQ(psMutexLock(&m), 0);  // would hang on a real lock
  EXPECT_EQ(psMutexTryLock(&m), 0);
  EXPECT_EQ(pthread_mutex_trylock(&m), 0) << "the wrapper took the real lock";
  pthread_mutex_unlock(&m);
  // Now the other direction: the mutex is really held, and the wrappers' unlock and destroy must
  // leave it so. The raw trylock then reports EBUSY even to the holder, as a default mutex is not
  // recursive.
  pthread_mutex_lock(&m);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexDestroy(&m), 0);
  EXPECT_EQ(pthread_mutex_trylock(&m), EBUSY) << "the wrapper released the real lock";
  pthread_mutex_unlock(&m);
  pthread_mutex_destroy(&m);
}

TEST_F(ThreadLayer, MultiThreadModeLocksForReal) {
  psSetThreadMode(1);
  pthread_mutex_t m;
  ASSERT_EQ(psMutexInit(&m, nullptr), 0);
  EXPECT_EQ(psMutexLock(&m), 0);
  EXPECT_EQ(onOtherThread([&] { return psMutexTryLock(&m); }), RC_MUTEX_BUSY);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(onOtherThread([&] {
              int rc = psMutexTryLock(&m);
              // The thread that took the lock must release it before it ends; otherwise the
              // destroy below would meet a held mutex.
              if (rc == 0) psMutexUnlock(&m);
              return rc;
            }),
            0);
  EXPECT_EQ(psMutexDestroy(&m), 0);
}

TEST_F(ThreadLayer, LockErrorsBecomeReturnCodes) {
  SKIP_UNDER_THREAD_CHECKER("it misuses a lock on purpose, which the checker reports");
  psSetThreadMode(1);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The error-checking type is what makes misuse answerable: a second lock by the owner returns an
  // error where a default mutex would hang, and an unlock by another thread is refused.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t m;
  ASSERT_EQ(psMutexInit(&m, &attr), 0);
  pthread_mutexattr_destroy(&attr);
  ASSERT_EQ(psMutexLock(&m), 0);
  EXPECT_EQ(psMutexLock(&m), RC_DEADLOCK);
  EXPECT_EQ(psMutexTryLock(&m), RC_MUTEX_BUSY);
  // Only the lock calls translate into the layer's own codes; destroy and unlock hand back the
  // errno values.
  EXPECT_EQ(psMutexDestroy(&m), EBUSY);
  EXPECT_EQ(onOtherThread([&] { return psMutexUnlock(&m); }), EPERM);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexDestroy(&m), 0);
}

TEST_F(ThreadLayer, AfterShutdownSignalLocksDoNothing) {
  psSetThreadMode(1);
  pthread_mutex_t m;
  ASSERT_EQ(psMutexInit(&m, nullptr), 0);
  ASSERT_EQ(psMutexLock(&m), 0);  // held by this thread when the signal arrives
  psSetGlobalInSignal();
  // Another thread neither waits for the held lock nor is told it is busy.
  EXPECT_EQ(onOtherThread([&] { return psMutexLock(&m); }), 0);
  EXPECT_EQ(onOtherThread([&] { return psMutexTryLock(&m); }), 0);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexDestroy(&m), 0);
  // The raw trylock bypasses the wrappers. EBUSY shows that the mutex is still held from before
  // the signal.
  EXPECT_EQ(pthread_mutex_trylock(&m), EBUSY) << "unlock or destroy touched the mutex";
  pthread_cond_t c;
  ASSERT_EQ(psCreateCondition(&c), 0);
  EXPECT_EQ(psDestroyCondition(&c), 0);
  // With the flag cleared the wrappers act again, so the lock taken at the start can be released
  // and both objects destroyed. The second destroy of the condition is valid only because the one
  // made under the flag left it alone.
  psSetGlobalInSignal(0);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexDestroy(&m), 0);
  EXPECT_EQ(psDestroyCondition(&c), 0);
}

// ---- Condition wrappers ----

TEST_F(ThreadLayer, TimedWaitRunsToItsDeadlineUnlessFlagged) {
  psSetThreadMode(1);
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t c;
  ASSERT_EQ(psCreateCondition(&c), 0);
  volatile int flag = 0;
  // 0 must time out without a real wait, 999 stays just under a second, and 1001 splits into 1 s
  // and 1 ms, so both the seconds and the fraction of the deadline are put to use.
  for (int ms : {0, 1, 999, 1001}) {
    psMutexLock(&m);
    auto t0 = Clock::now();
    EXPECT_EQ(psTimedWaitCondition(&c, &m, ms, &flag), RC_TIMED_OUT) << ms;
    EXPECT_GE(msSince(t0), ms);
    EXPECT_EQ(pthread_mutex_trylock(&m), EBUSY) << "the wait must return with the mutex held";
    psMutexUnlock(&m);
  }
  // Nobody signals the condition here. The wait has to look at the flag before it sleeps;
  // otherwise it would take the full minute and return RC_TIMED_OUT.
  flag = 1;
  psMutexLock(&m);
  EXPECT_EQ(psTimedWaitCondition(&c, &m, 60000, &flag), 0);
  psMutexUnlock(&m);
  EXPECT_EQ(psDestroyCondition(&c), 0);
}

TEST_F(ThreadLayer, SignalWithoutFlagDoesNotEndTimedWait) {
  psSetThreadMode(1);
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t c;
  ASSERT_EQ(psCreateCondition(&c), 0);
  volatile int flag = 0;
  std::atomic<bool> stop{false};
  // Signals about every 5 ms, some 60 times within the 300 ms wait, without ever setting the flag.
  // A wait that trusts the first wake-up would return far too early, and one that restarts its
  // full time on each wake-up would not end while the signals go on.
  std::thread waker([&] {
    while (!stop) {
      pthread_mutex_lock(&m);
      psSignalCondition(&c);
      pthread_mutex_unlock(&m);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  psMutexLock(&m);
  auto t0 = Clock::now();
  EXPECT_EQ(psTimedWaitCondition(&c, &m, 300, &flag), RC_TIMED_OUT);
  EXPECT_GE(msSince(t0), 300);
  // Must come before the join: the waker may be blocked on this mutex and could not see stop while
  // it is held here. The condition is destroyed only after the waker has ended, as it may still be
  // signalling it.
  psMutexUnlock(&m);
  stop = true;
  waker.join();
  EXPECT_EQ(psDestroyCondition(&c), 0);
}

TEST_F(ThreadLayer, ConditionWaitInSingleThreadModeKeepsMutexFree) {
  psSetThreadMode(0);
  pthread_mutex_t m;
  psMutexInit(&m, nullptr);
  pthread_cond_t c;
  ASSERT_EQ(psCreateCondition(&c), 0);
  volatile int flag = 0;
  psMutexLock(&m);
  // The wrapper lock above took nothing in this mode, so the wait begins with the real mutex free
  // and has to leave it free again.
  EXPECT_EQ(psTimedWaitCondition(&c, &m, 20, &flag), RC_TIMED_OUT);
  psMutexUnlock(&m);
  EXPECT_EQ(pthread_mutex_trylock(&m), 0) << "the wait left the mutex locked";
  pthread_mutex_unlock(&m);
  pthread_mutex_destroy(&m);
  EXPECT_EQ(psDestroyCondition(&c), 0);
}

// ---- Thread creation ----

struct StartProbe {
  // Raised after the other fields are stored, so a reader who has seen the count grow may read
  // them. It adds up over threads that share a probe.
  std::atomic<int> runs{0};
  std::atomic<void*> arg{nullptr};
  // -1 and a stack size of 0 remain if the thread could not read its attributes, so a failed query
  // does not pass for a result.
  std::atomic<int> detachState{-1};
  std::atomic<size_t> stackSize{0};
};

void* probeStart(void* p) {
  static_cast<StartProbe*>(p)->arg = p;
  pthread_attr_t a;
  // Asks for the attributes the running thread really has, not those that were requested. The call
  // fills the attribute object with resources of its own, hence the destroy.
  if (pthread_getattr_np(pthread_self(), &a) == 0) {
    int ds = -1;
    size_t ss = 0;
    pthread_attr_getdetachstate(&a, &ds);
    pthread_attr_getstacksize(&a, &ss);
    static_cast<StartProbe*>(p)->detachState = ds;
    static_cast<StartProbe*>(p)->stackSize = ss;
    pthread_attr_destroy(&a);
  }
  static_cast<StartProbe*>(p)->runs++;  // last touch of the probe
  return nullptr;
}

// Polls for at least 10 seconds at 1 ms a step before giving up. The total must match exactly:
// with want 2, a third run makes the result false, so a thread started twice is noticed.
bool waitRuns(const StartProbe& p, int want) {
  for (int i = 0; i < 10000 && p.runs.load() < want; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return p.runs.load() == want;
}

TEST_F(ThreadLayer, NullArgumentsAreInvalid) {
  EXPECT_EQ(psThreadCreate(nullptr), RC_INVALID_PARM);
  EXPECT_EQ(psAPIthreadCreate(nullptr, "t"), RC_INVALID_PARM);
  EXPECT_EQ(psSetThreadStackSize(nullptr, 1 << 20), RC_INVALID_PARM);
  // A request without a start function, with and without attributes: no
  // thread is started (one would jump to address 0).
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  for (pthread_attr_t* a : {static_cast<pthread_attr_t*>(nullptr), &attr}) {
    ThreadCreate tc;
    psThreadId_t tid = 0;
    tc.threadId = &tid;
    tc.attr = a;
    EXPECT_EQ(psThreadCreate(&tc), RC_INVALID_PARM);
    EXPECT_EQ(psAPIthreadCreate(&tc, "none"), RC_INVALID_PARM);
    // A refused request leaves no trace: no thread id is written, and psAPIthreadCreate leaves no
    // start function of its own behind.
    EXPECT_EQ(tid, psThreadId_t(0));
    EXPECT_EQ(tc.startFunc, nullptr);
  }
  pthread_attr_destroy(&attr);
}

TEST_F(ThreadLayer, RequestWithoutAttributesMakesDetachedThread) {
  static StartProbe probe;  // outlives the detached thread
  struct Case {
    unsigned stackSize;
    size_t atLeast;
  };
  // Stack size 0 names no size, so anything from 1 byte up passes; 4u << 20 asks for 4194304
  // bytes, and the thread must have at least that.
  const Case cases[] = {{0, 1}, {4u << 20, 4u << 20}};
  int want = 0;
  for (const Case& c : cases) {
    ThreadCreate tc;
    psThreadId_t tid = 0;
    // 7 is neither 0 nor 1, so any write by the call would show.
    int detached = 7;
    tc.threadId = &tid;
    tc.detached = &detached;
    tc.startFunc = probeStart;
    tc.arg = &probe;
    tc.stackSize = c.stackSize;
    ASSERT_EQ(psThreadCreate(&tc), 0);
    // The thread is detached, so this wait stands in for a join before the probe is read. The
    // probe is shared, so the expected totals are 1 and 2 here and 3 for the last request.
    ASSERT_TRUE(waitRuns(probe, ++want));
    EXPECT_NE(tid, psThreadId_t(0));
    EXPECT_EQ(detached, 7) << "left as preset";
    EXPECT_EQ(probe.arg.load(), &probe);
    EXPECT_EQ(probe.detachState.load(), PTHREAD_CREATE_DETACHED);
    EXPECT_GE(probe.stackSize.load(), c.atLeast) << c.stackSize;
  }
  // The id out may be omitted.
  ThreadCreate tc;
  tc.startFunc = probeStart;
  tc.arg = &probe;
  ASSERT_EQ(psThreadCreate(&tc), 0);
  EXPECT_TRUE(waitRuns(probe, ++want));
}

TEST_F(ThreadLayer, CallerAttributesDecideDetachStateAndStack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  StartProbe probe;
  ThreadCreate tc;
  psThreadId_t tid = 0;
  // Starts at 1 so that the 0 written for a joinable thread is visible. In the detached case
  // further down the preset 5 must survive, so the field is written only when the thread is
  // joinable.
  int detached = 1;
  tc.threadId = &tid;
  tc.attr = &attr;
  tc.detached = &detached;
  tc.startFunc = probeStart;
  tc.arg = &probe;
  tc.stackSize = 64u << 20;  // no effect with caller attributes
  ASSERT_EQ(psThreadCreate(&tc), 0);
  EXPECT_EQ(detached, 0);
  // The join lets the probe live on this stack: the thread has ended before the fields are read
  // and before the probe goes away.
  ASSERT_EQ(pthread_join(tid, nullptr), 0);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.detachState.load(), PTHREAD_CREATE_JOINABLE);
  // Holds as long as the default stack size is below 64 MiB, that is 67108864 bytes.
  EXPECT_LT(probe.stackSize.load(), size_t(64u << 20));

  static StartProbe detachedProbe;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  detached = 5;
  tc.arg = &detachedProbe;
  ASSERT_EQ(psThreadCreate(&tc), 0);
  EXPECT_EQ(detached, 5);
  EXPECT_TRUE(waitRuns(detachedProbe, 1));
  pthread_attr_destroy(&attr);
}

TEST_F(ThreadLayer, ApiThreadGetsCallerArgumentAndRequestIsRestored) {
  // The start record is freed by the new thread; the leak checker at exit
  // reports it otherwise.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  StartProbe probe;
  ThreadCreate tc;
  psThreadId_t tid = 0;
  tc.threadId = &tid;
  // Default attributes mean a joinable thread. Without them the request would make a detached one,
  // and the join below would not be allowed.
  tc.attr = &attr;
  tc.startFunc = probeStart;
  tc.arg = &probe;
  ASSERT_EQ(psAPIthreadCreate(&tc, "probe"), 0);
  EXPECT_EQ(tc.startFunc, &probeStart);
  EXPECT_EQ(tc.arg, &probe);
  // Preset to 1, so that the null found after the join must have come from probeStart's return
  // value.
  void* result = reinterpret_cast<void*>(1);
  ASSERT_EQ(pthread_join(tid, &result), 0);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.arg.load(), &probe);
  pthread_attr_destroy(&attr);
}

std::atomic<int> apiRuns{0};
void* countRun(void*) {
  ++apiRuns;
  return nullptr;
}

// Many short threads: each may end, and free its start record, before the
// creator is back from psThreadCreate; the creator must not read the record
// then (the address checker reports it).
TEST_F(ThreadLayer, ApiThreadsThatEndAtOnceLeaveTheRequestIntact) {
  constexpr int kThreads = 3000;
  apiRuns = 0;
  // Only an address to compare: countRun ignores its argument, and the test checks that the
  // request still carries it after the call.
  int marker = 0;
  for (int i = 0; i < kThreads; ++i) {
    ThreadCreate tc;
    tc.startFunc = countRun;
    tc.arg = &marker;
    ASSERT_EQ(psAPIthreadCreate(&tc, "short"), 0) << i;
    ASSERT_EQ(tc.startFunc, &countRun);
    ASSERT_EQ(tc.arg, &marker);
  }
  // The threads are detached, so the counter is the only sign that all 3000 have run.
  EXPECT_TRUE(testsupport::waitUntil([] { return apiRuns.load() == kThreads; }));
}

// Has no return statement because psThreadExit does not come back; the 42 reaches pthread_join as
// the thread's result.
void* exitWith42(void*) { psThreadExit(reinterpret_cast<void*>(42), 0); }

TEST_F(ThreadLayer, ThreadExitEndsThreadWithResult) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ThreadCreate tc;
  psThreadId_t tid = 0;
  tc.threadId = &tid;
  tc.attr = &attr;
  tc.startFunc = exitWith42;
  ASSERT_EQ(psThreadCreate(&tc), 0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(tid, &result), 0);
  EXPECT_EQ(result, reinterpret_cast<void*>(42));
  pthread_attr_destroy(&attr);
}

TEST_F(ThreadLayer, ThreadIdentity) {
  const psThreadId_t me = psThreadSelf();
  EXPECT_TRUE(pthread_equal(me, pthread_self()));
  EXPECT_NE(psThreadEqual(me, psThreadSelf()), 0);
  EXPECT_EQ(onOtherThread([me] { return psThreadEqual(me, psThreadSelf()); }), 0);
  // The call reports success but leaves the handle as it was; 77 is there to show that.
  unsigned handle = 77;
  EXPECT_EQ(psThreadHandleSelf(&handle), 0);
  EXPECT_EQ(handle, 77u);
  psThreadYield();
}

// ---- Signals and delay ----

std::atomic<int> gotSignal{0};
std::atomic<psThreadId_t> signalledThread{0};
// Runs on whichever thread the signal was delivered to, so pthread_self() here tells the test who
// received it.
void recordSignal(int sig) {
  gotSignal = sig;
  signalledThread = pthread_self();
}

TEST_F(ThreadLayer, ThreadKillSendsEndSignalToThatThread) {
  // A handler is set for the whole process, so it is installed in a child. The child's copy of
  // gotSignal also starts at 0 and its changes do not reach the parent, so the other test that
  // uses recordSignal starts clean.
  EXPECT_EQ(inChild([] {
              struct sigaction sa = {};
              sa.sa_handler = recordSignal;
              sigaction(SIGUSR1, &sa, nullptr);
              std::atomic<bool> stop{false};
              // A plain variable: it is written before ready is set and read only after ready is
              // seen.
              psThreadId_t target = 0;
              std::atomic<bool> ready{false};
              std::thread t([&] {
                target = pthread_self();
                ready = true;
                while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              });
              while (!ready) std::this_thread::yield();
              if (psThreadKill(0, 0) != ESRCH) return 4;
              int rc = psThreadKill(target, 0);
              // Under the race detector a signal sent to a thread of a forked
              // child has now and then not arrived within the whole wait;
              // sending again still shows which thread it reaches.
              for (int i = 1; i <= 30000 && gotSignal == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Sends again every 500 ms while nothing has arrived, which makes at most 60
                // repeats over the 30000 steps.
                if (rc == 0 && i % 500 == 0 && gotSignal == 0) psThreadKill(target, 0);
              }
              stop = true;
              // recordSignal stores the signal number before the thread id. Joining the target
              // first makes sure its handler has finished both before they are compared.
              t.join();
              if (rc != 0) return 1;
              if (gotSignal != SIGUSR1) return 2;
              if (!pthread_equal(signalledThread.load(), target)) return 3;
              return 0;
            }),
            0);
}

TEST_F(ThreadLayer, SignalProcessSendsTerminationOnlyForShutdownRequest) {
  EXPECT_EQ(inChild([] {
              sigset_t set;
              sigemptyset(&set);
              sigaddset(&set, SIGTERM);
              // A blocked SIGTERM stays pending for sigtimedwait to collect; unblocked, it would
              // end the child by its default action.
              pthread_sigmask(SIG_BLOCK, &set, nullptr);
              psSetThreadMode(1);
              timespec none = {0, 0};
              // 15 is SIGTERM's own number on Linux, so it also shows that the request is not used
              // as a signal number. The zero timeout makes each check a poll that returns -1 at
              // once when nothing is pending.
              for (int request : {0, 2, -1, 15}) {
                psSignalProcess(request);
                if (sigtimedwait(&set, nullptr, &none) != -1) return 1;
              }
              psSignalProcess(1);
              timespec wait = {5, 0};
              if (sigtimedwait(&set, nullptr, &wait) != SIGTERM) return 2;
              return 0;
            }),
            0);
}

// The end signal's request cuts a delay short, also one that arrives while
// the delay is under way; another thread's request does not.
TEST_F(ThreadLayer, EndRequestCutsADelayShort) {
  EXPECT_EQ(inChild([] {
              struct sigaction sa = {};
              sa.sa_handler = [](int) { psThreadNoteEndRequest(); };
              sigaction(SIGUSR1, &sa, nullptr);
              std::atomic<bool> sleeping{false};
              // Still -1 after the join if the first delay was never measured.
              std::atomic<long long> slept{-1};
              std::thread sleeper([&] {
                // Set just before the delay, so the signal may land either before the sleep begins
                // or during it; both must cut the ten minutes short.
                sleeping = true;
                auto t0 = Clock::now();
                psThreadDelay(600000);
                slept = msSince(t0);
                psThreadDelay(600000);  // asked already: at once
              });
              while (!sleeping) std::this_thread::yield();
              if (psThreadKill(sleeper.native_handle(), 0) != 0) return 1;
              sleeper.join();
              if (slept < 0 || slept >= 600000) return 2;
              // The request belongs to the thread that was signalled; the sender must not see it.
              if (psThreadEndRequested() != 0) return 3;
              return 0;
            }),
            0);
}

TEST_F(ThreadLayer, DelaySleepsFullTimeEvenWhenInterrupted) {
  EXPECT_EQ(inChild([] {
              struct sigaction sa = {};
              sa.sa_handler = recordSignal;  // no SA_RESTART: the sleep sees EINTR
              sigaction(SIGUSR2, &sa, nullptr);
              const pthread_t sleeper = pthread_self();
              std::atomic<bool> stop{false};
              // Interrupts about every 20 ms, roughly 75 times in the 1500 ms. A delay that ended
              // at the first interruption would last only a small part of its time.
              std::thread interrupter([&] {
                while (!stop) {
                  pthread_kill(sleeper, SIGUSR2);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
              });
              auto t0 = Clock::now();
              psThreadDelay(1500);
              // Taken before the join, so the time the interrupter needs to stop does not count
              // towards the delay.
              long long elapsed = msSince(t0);
              stop = true;
              interrupter.join();
              // Without a delivered signal the elapsed time would prove nothing about
              // interruptions.
              if (gotSignal != SIGUSR2) return 1;
              return elapsed >= 1500 ? 0 : 2;
            }),
            0);
  for (int ms : {0, 1, 999}) {
    auto t0 = Clock::now();
    psThreadDelay(ms);
    EXPECT_GE(msSince(t0), ms);
  }
  psThreadDelay(-5);  // a negative delay returns at once
}

}  // namespace
