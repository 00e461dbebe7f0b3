// The signal-waiting thread in a started client process. Each case forks
// children that run the common start-up against a temporary installation,
// start the thread, tell the test they are ready and wait for its signal;
// the test reads their exit code, their standard output and their error log.
#include "common/startup/sigthread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/startup/dscommon.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/threadutil.h"
#include "common/thrd/pktsd.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/dsinit.h"
#include "common/ut/globalrc.h"
#include "shared/guid/qlmguid.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Clock;
using testsupport::msSince;
using testsupport::readFile;

std::string buildDir() {
  const char* d = getenv("RVQ_TEST_BUILD_DIR");
  return d ? d : "";
}

// What the child's threads do besides the signal-waiting one.
enum class Others {
  StandAside,  // the main thread may not be signalled and waits: nothing is left to end
  NeverEnd,    // the main thread and two workers, one in the allocator and one
               // formatting messages, never look at the request to end
};

struct ChildCase {
  int sig;
  int mayPrint;   // what the program's answer to "may print" is
  int warnFirst;  // a warning raised the return code before the signal
  Others others;
};

// A line the thread manager logs when threads it asked to end are still there.
constexpr const char* kLeftLine = "did not end; they are left to the process exit";
constexpr const char* kInterrupted = "QBS2820E ";
constexpr int kWarningMsg = 1670;  // a W message: the return code becomes 8

// ---- In the child ----

std::atomic<long> workerRounds[2];

int allocatesForever(void* p) {
  std::atomic<long>& n = *static_cast<std::atomic<long>*>(p);
  for (;;) {
    void* a = rvqMalloc(64 + static_cast<unsigned>(n % 512), __FILE__, __LINE__);
    void* b = dsMalloc(4096);
    rvqFree(a, __FILE__, __LINE__);
    dsFree(b);
    ++n;
  }
}

int formatsForever(void* p) {
  std::atomic<long>& n = *static_cast<std::atomic<long>*>(p);
  for (;;) {
    char* text = nullptr;
    nlMessage(text, 1107, "-nosuchoption");
    if (text != nullptr) rvqFree(text, __FILE__, __LINE__);
    ++n;
  }
}

bool startWorkers(Thread_o* mgr) {
  char alloc[] = "Allocating worker";
  char msgs[] = "Message worker";
  workerRounds[0] = workerRounds[1] = 0;
  if (mgr->BeginNamedThread(mgr, allocatesForever, &workerRounds[0], nullptr, alloc, 0) != 0 ||
      mgr->BeginNamedThread(mgr, formatsForever, &workerRounds[1], nullptr, msgs, 0) != 0)
    return false;
  return testsupport::waitUntil([] { return workerRounds[0] > 50 && workerRounds[1] > 50; });
}

int mayPrintYes() { return 1; }
int mayPrintNo() { return 0; }

// Starts up as the command-line client against the installation inst, with
// its own log directory; the thread manager, or null.
Thread_o* startUp(const std::string& inst, const std::string& logDir) {
  setenv("RVQ_DIR", inst.c_str(), 1);
  setenv("RVQ_CONFIG", (inst + "/rvq.opt").c_str(), 1);
  setenv("RVQ_LOG", logDir.c_str(), 1);
  static std::string guid = logDir + "/QLMGUID";
  psSetGuidFilePath(guid.c_str());
  static char prog[] = "sigthread_test";
  static char* argv[] = {prog, nullptr};
  static dsInitInfo info;
  memset(&info, 0, sizeof info);
  info.cliType = ctCLBackup;
  info.argc = 1;
  info.argv = argv;
  if (dsCommonInit(&info) != 0) return nullptr;
  return static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR));
}

// Starts up, then waits as the case says with the signal-waiting thread
// running. Ends only through that thread, or with a code of 90 and above
// when a step fails.
[[noreturn]] void childMain(const std::string& inst, const std::string& logDir, const ChildCase& c,
                            int readyFd) {
  int out = open((logDir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(90);
  Thread_o* mgr = startUp(inst, logDir);
  if (mgr == nullptr) _exit(91);
  if (c.warnFirst) gRC->set(kWarningMsg);
  if (c.others == Others::NeverEnd && !startWorkers(mgr)) _exit(92);
  if (dsStartSignalThread(mgr, c.mayPrint ? mayPrintYes : mayPrintNo) != 0) _exit(93);
  if (c.others == Others::StandAside) pkTSD_setDonotSignal();
  if (write(readyFd, "r", 1) != 1) _exit(94);
  // The end signal interrupts the wait; this thread does not heed it.
  for (;;) pause();
}

// ---- In the test ----

struct Outcome {
  int exitCode = -1;   // -1 when a signal ended the child
  int termSignal = 0;  // the signal that ended it
  bool neverReady = false;
  bool hung = false;          // still there 20 s after the signal
  long long msToExit = -1;    // from the signal to its end
  std::string out, errorLog;  // its standard output and error, its error log
};

class SignalThreadTest : public testing::Test {
 protected:
  void SetUp() override {
    if (buildDir().empty()) GTEST_SKIP() << "RVQ_TEST_BUILD_DIR not set";
    inst_ = dir_.file("inst");
    fs::create_directories(inst_);
    fs::create_directory_symlink(buildDir() + "/common/nls/en_US", inst_ + "/en_US");
    dir_.write("inst/rvq.sys", "SERVERNAME srv1\n");
    dir_.write("inst/rvq.opt", "* user options\n");
  }

  // Runs one child per case, at most inFlight at a time, each signalled once
  // it is ready.
  std::vector<Outcome> run(const std::vector<ChildCase>& cases, size_t inFlight) {
    struct Running {
      size_t index;
      pid_t pid;
      int ready;
      bool signalled;
      Clock::time_point started, signalledAt;
    };
    std::vector<Outcome> outcomes(cases.size());
    std::vector<Running> running;
    size_t next = 0;
    while (next < cases.size() || !running.empty()) {
      while (running.size() < inFlight && next < cases.size()) {
        const std::string logDir = dir_.file("log" + std::to_string(next));
        fs::create_directories(logDir);
        int fds[2];
        if (pipe(fds) != 0) {
          ADD_FAILURE() << "pipe";
          return outcomes;
        }
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
          close(fds[0]);
          childMain(inst_, logDir, cases[next], fds[1]);
        }
        close(fds[1]);
        if (pid < 0) {
          close(fds[0]);
          ADD_FAILURE() << "fork";
          return outcomes;
        }
        running.push_back({next, pid, fds[0], false, Clock::now(), {}});
        ++next;
      }
      for (size_t i = 0; i < running.size();) {
        Running& r = running[i];
        Outcome& o = outcomes[r.index];
        if (!r.signalled) {
          pollfd p{r.ready, POLLIN, 0};
          char c;
          if (poll(&p, 1, 0) == 1) {
            if (read(r.ready, &c, 1) == 1)
              kill(r.pid, cases[r.index].sig);
            else
              o.neverReady = true;
            r.signalled = true;
            r.signalledAt = Clock::now();
          } else if (msSince(r.started) > 60000) {
            o.neverReady = true;
            kill(r.pid, SIGKILL);
            r.signalled = true;
            r.signalledAt = Clock::now();
          }
        }
        int status = 0;
        pid_t w = waitpid(r.pid, &status, WNOHANG);
        if (w == 0 && r.signalled && msSince(r.signalledAt) > 20000) {
          o.hung = true;
          kill(r.pid, SIGKILL);
          w = waitpid(r.pid, &status, 0);
        }
        if (w == r.pid) {
          if (r.signalled) o.msToExit = msSince(r.signalledAt);
          if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
          if (WIFSIGNALED(status)) o.termSignal = WTERMSIG(status);
          const std::string logDir = dir_.file("log" + std::to_string(r.index));
          o.out = readFile(logDir + "/out");
          o.errorLog = readFile(logDir + "/rvqerror.log");
          close(r.ready);
          running.erase(running.begin() + static_cast<long>(i));
          continue;
        }
        ++i;
      }
      usleep(2000);
    }
    return outcomes;
  }

  testsupport::TempDir dir_;
  std::string inst_;
};

// With nothing left to end, the shut-down runs whole and the process ends
// with the return code as it stands after message 2820, when the program
// lets it be printed.
TEST_F(SignalThreadTest, ShutdownSignalEndsTheProcessWithTheCurrentReturnCode) {
  struct Case {
    ChildCase child;
    int wantExit;
    bool wantMessage;
  };
  const Case kCases[] = {
      {{SIGTERM, 1, 0, Others::StandAside}, 12, true},
      {{SIGINT, 1, 1, Others::StandAside}, 12, true},
      {{SIGINT, 0, 1, Others::StandAside}, 8, false},
      {{SIGTERM, 0, 0, Others::StandAside}, 0, false},
  };
  std::vector<ChildCase> children;
  for (const Case& c : kCases) children.push_back(c.child);
  const std::vector<Outcome> got = run(children, children.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Case& c = kCases[i];
    const Outcome& o = got[i];
    SCOPED_TRACE("case " + std::to_string(i) + ", signal " + std::to_string(c.child.sig));
    ASSERT_FALSE(o.neverReady) << o.out;
    EXPECT_FALSE(o.hung) << o.out;
    EXPECT_EQ(o.termSignal, 0) << o.out;
    EXPECT_EQ(o.exitCode, c.wantExit) << o.out;
    EXPECT_EQ(o.out.find(kInterrupted) != std::string::npos, c.wantMessage) << o.out;
    EXPECT_EQ(o.errorLog.find(kLeftLine), std::string::npos) << o.errorLog;
  }
}

// Threads that never reach a point where they end, inside the allocator and
// the message functions when the bound runs out: the shut-down releases
// nothing under them and the process ends with its code, never aborting on
// a corrupted heap and never waiting for a lock they hold. A hundred runs,
// ten at a time: each takes the thread manager's bound.
TEST_F(SignalThreadTest, ThreadsThatNeverEndDoNotHoldUpOrCorruptTheEnd) {
  std::vector<ChildCase> children;
  for (int i = 0; i < 100; ++i)
    children.push_back({i % 2 ? SIGINT : SIGTERM, 1, 0, Others::NeverEnd});
  const std::vector<Outcome> got = run(children, 10);
  int good = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const Outcome& o = got[i];
    SCOPED_TRACE("run " + std::to_string(i));
    ASSERT_FALSE(o.neverReady) << o.out;
    const bool ok = !o.hung && o.termSignal == 0 && o.exitCode == 12 && o.msToExit < 5000 &&
                    o.out.find(kInterrupted) != std::string::npos &&
                    o.errorLog.find(kLeftLine) != std::string::npos;
    EXPECT_TRUE(ok) << "exit " << o.exitCode << ", signal " << o.termSignal << ", hung " << o.hung
                    << ", " << o.msToExit << " ms\n"
                    << o.out << o.errorLog;
    good += ok;
  }
  EXPECT_EQ(good, 100);
}

// A normal shut-down ends the signal-waiting thread at once: it is not left
// waiting for a signal until the bound.
TEST_F(SignalThreadTest, NormalShutdownEndsTheThreadWithoutTheBound) {
  const std::string logDir = dir_.file("log");
  fs::create_directories(logDir);
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);
    Thread_o* mgr = startUp(inst_, logDir);
    if (mgr == nullptr) _exit(91);
    if (dsStartSignalThread(mgr, nullptr) != 0) _exit(93);
    dsCommonExit();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string errorLog = readFile(logDir + "/rvqerror.log");
  EXPECT_EQ(errorLog.find(kLeftLine), std::string::npos) << errorLog;
}

}  // namespace
