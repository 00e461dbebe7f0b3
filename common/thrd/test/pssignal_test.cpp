#include "common/thrd/pssignal.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/testsupport/childproc.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"

namespace {

using testsupport::inChild;

int waitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// ---- Signals ----

const int kTrap[] = {SIGILL, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGUSR1};
const int kShutdown[] = {SIGQUIT, SIGTRAP, SIGABRT, SIGTERM, SIGPWR, SIGXCPU, SIGXFSZ, SIGINT};

bool exactly(const sigset_t* set, const int* sigs, size_t n) {
  for (int sig = 1; sig < NSIG; sig++) {
    bool want = false;
    for (size_t i = 0; i < n; i++) want = want || sigs[i] == sig;
    if ((sigismember(set, sig) == 1) != want) return false;
  }
  return true;
}

void* readMask(void* out) {
  pthread_sigmask(SIG_SETMASK, nullptr, static_cast<sigset_t*>(out));
  return nullptr;
}

TEST(Signals, SetupBlocksExactlyTheShutdownSetAndTrapsTheTrapSet) {
  int rc = inChild([] {
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);

    void* sets = nullptr;
    if (psSetupSignals(&sets) != 0 || sets == nullptr) return 1;
    psSignalSets_t* s = static_cast<psSignalSets_t*>(sets);
    if (!exactly(&s->trapSet, kTrap, std::size(kTrap))) return 2;
    if (!exactly(&s->shutdownSet, kShutdown, std::size(kShutdown))) return 3;

    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (!exactly(&mask, kShutdown, std::size(kShutdown))) return 4;
    // Threads started afterwards inherit the mask.
    pthread_t t;
    sigset_t threadMask;
    if (pthread_create(&t, nullptr, readMask, &threadMask) != 0) return 5;
    pthread_join(t, nullptr);
    if (!exactly(&threadMask, kShutdown, std::size(kShutdown))) return 6;

    struct sigaction sa;
    for (int sig : kTrap) {
      sigaction(sig, nullptr, &sa);
      if (sa.sa_handler != psTrapHandler) return 7;
    }
    for (int sig : {SIGPIPE, SIGXFSZ}) {
      sigaction(sig, nullptr, &sa);
      if (sa.sa_handler != SIG_IGN) return 8;
    }
    dsFree(sets);
    return psSetupSignals(nullptr) == -1 ? 0 : 9;
  });
  EXPECT_EQ(rc, 0);
}

TEST(Signals, InstallHandler) {
  EXPECT_EQ(pkInstallSignalHandler(SIGKILL, SIG_IGN, 0), -1);
  struct sigaction old;
  sigaction(SIGUSR2, nullptr, &old);
  EXPECT_EQ(pkInstallSignalHandler(SIGUSR2, SIG_IGN, 7), 0);
  struct sigaction now;
  sigaction(SIGUSR2, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  EXPECT_EQ(now.sa_flags & (SA_RESTART | SA_SIGINFO | SA_NODEFER | SA_RESETHAND), 0);
  sigaction(SIGUSR2, &old, nullptr);
}

// The shutdown wait in a child woken by each signal from outside; the lock
// wrappers stay real, as other threads may still be inside them.
TEST(Signals, ShutdownWaitReturnsOnTheShutdownSignals) {
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGXCPU}) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      psSetThreadMode(1);
      void* sets = nullptr;
      if (psSetupSignals(&sets) != 0) _exit(1);
      if (write(ready[1], "r", 1) != 1) _exit(2);
      if (psWaitShutdown(sets) != 0) _exit(3);
      if (getGlobalInSignal() != 1) _exit(4);
      pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
      if (psMutexLock(&m) != 0 || psMutexTryLock(&m) != RC_MUTEX_BUSY) _exit(5);
      _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(kill(pid, sig), 0);
    int status = waitStatus(pid);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
  }
  EXPECT_EQ(psWaitShutdown(nullptr), -1);
}

// A thread asked to end while it waits for the shutdown signal, or before it
// begins to, leaves the wait and sees the request; no shutdown is recorded.
void* waitsForShutdown(void* sets) {
  const int rc = psWaitShutdown(sets);
  const bool asked = psThreadEndRequested() == 1;
  return reinterpret_cast<void*>(static_cast<intptr_t>(asked ? rc : -2));
}
void* asksItselfThenWaits(void* sets) {
  psThreadKill(pthread_self(), 0);
  return waitsForShutdown(sets);
}

TEST(Signals, EndRequestEndsTheShutdownWait) {
  for (bool before : {true, false}) {
    int rc = inChild([before] {
      alarm(20);  // a wait that does not end fails the case
      psSetThreadMode(1);
      void* sets = nullptr;
      if (psSetupSignals(&sets) != 0) return 1;
      pthread_t t;
      if (pthread_create(&t, nullptr, before ? asksItselfThenWaits : waitsForShutdown, sets) != 0)
        return 2;
      if (!before) {
        usleep(50000);
        if (psThreadKill(t, 0) != 0) return 3;
      }
      void* result = nullptr;
      if (pthread_join(t, &result) != 0) return 4;
      if (reinterpret_cast<intptr_t>(result) != PS_WAIT_END_REQUEST) return 5;
      return getGlobalInSignal() == 0 ? 0 : 6;
    });
    EXPECT_EQ(rc, 0) << (before ? "asked before the wait" : "asked during the wait");
  }
}

// Sleeps until asked to end; the delay returns early on the request.
void* sleepUntilAsked(void*) {
  while (!psThreadEndRequested()) psThreadDelay(600000);
  return nullptr;
}

// The end signal runs no thread down inside its handler: the thread sees the
// request and returns, and the thread that sent it is not asked.
TEST(Signals, EndSignalOnlyAsksItsThread) {
  int rc = inChild([] {
    void* sets = nullptr;
    if (psSetupSignals(&sets) != 0) return 1;
    pthread_t t;
    if (pthread_create(&t, nullptr, sleepUntilAsked, nullptr) != 0) return 2;
    if (psThreadKill(t, 0) != 0) return 3;
    void* result = reinterpret_cast<void*>(1);
    if (pthread_join(t, &result) != 0) return 4;
    if (psThreadEndRequested() != 0) return 6;
    return result == nullptr ? 0 : 5;
  });
  EXPECT_EQ(rc, 0);
}

char* workerName(Thread_o*) {
  static char name[] = "rvqWorker";
  return name;
}

// Each fatal trap names the thread (as the thread manager in anchor slot 0
// knows it, "Unknown" without one) on standard error and aborts.
TEST(SignalsDeathTest, FatalTrapWritesTheThreadNameAndAborts) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (bool withManager : {false, true}) {
    for (int sig : {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGSYS}) {
      const std::string want = std::string(withManager ? "rvqWorker" : "Unknown") +
                               " thread, fatal error, signal " + std::to_string(sig) + "\n";
      EXPECT_EXIT(
          {
            if (withManager) {
              static Thread_o mgr{};
              mgr.returnThreadName = workerName;
              GAnchorP = new DccAnchor;
              GAnchorP->store(ANCHOR_THREAD_MGR, &mgr);
            }
            void* sets = nullptr;
            psSetupSignals(&sets);
            raise(sig);
          },
          ::testing::KilledBySignal(SIGABRT), "^" + want + "$")
          << sig;
    }
  }
}

int raiseFpe(void*) {
  raise(SIGFPE);
  return 0;
}

// With the real thread manager: a managed thread's own name, the main
// thread's "main".
TEST(SignalsDeathTest, FatalTrapOnAManagedThreadNamesIt) {
  GTEST_FLAG_SET(death_test_style, "fast");
  auto startManager = [] {
    psSetThreadMode(1);
    pkTSDinit();
    GAnchorP = new DccAnchor;
    Thread_o* mgr = new_ThreadMgrObject(nullptr, nullptr);
    if (mgr == nullptr) _exit(90);
    GAnchorP->store(ANCHOR_THREAD_MGR, mgr);
    return mgr;
  };
  EXPECT_EXIT(
      {
        Thread_o* mgr = startManager();
        char name[] = "rvqWorker";
        mgr->BeginNamedThread(mgr, raiseFpe, nullptr, nullptr, name, 0);
        for (;;) pause();
      },
      ::testing::KilledBySignal(SIGABRT), "^rvqWorker thread, fatal error, signal 8\n$");
  EXPECT_EXIT(
      {
        startManager();
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGABRT), "^main thread, fatal error, signal 11\n$");
}

}  // namespace
