/*
 * Polls the browser sessions from a thread of its own, and drives both timeouts from one loop.
 * dismInit starts dismMonitor, which builds the environment and state and then alternates a sleep
 * with dismPoll until the thread is asked to end. dismPoll reaches the clock, sessions, messages
 * and signals only through the dismEnv_t pointers, so the real* functions can be replaced. What
 * carries over from poll to poll sits in dismState_t, which dismStart must fill first.
 */
#include "diagent/agent/dismon.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/pkmutex.h"
#include "common/ut/testflags.h"
#include "common/ut/trace.h"
#include "common/vs/vsserver.h"
#include "diagent/agent/agentstart.h"
#include "diagent/common/diinit.h"
#include "diagent/common/psdiproc.h"

static const char trSrcFile[] = "dismon.cpp";

namespace {

constexpr unsigned char kAttrIdleTimer = 36;
constexpr unsigned char kAttrUserId = 57;
constexpr int kMsgTimedOut = 3005;
constexpr int kMsgAgentEnds = 3007;
constexpr int kMsgAgentName = 13002;

Thread_o* manager() {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
}

time_t realNow() { return time(nullptr); }

void realSleep(int seconds) {
  // In steps of a second, so that the end of the process is seen soon.
  for (int i = 0; i < seconds && !psThreadEndRequested(); ++i) psThreadDelay(1000);
}

// Null means an empty slot or no thread manager; dismPoll treats both as no session.
Sess_o* realSlotSession(int slot) {
  Thread_o* thrd = manager();
  return thrd != nullptr ? static_cast<Sess_o*>(thrd->TSDgivenIndex(thrd, DI_KEY_DI_SESS, slot))
                         : nullptr;
}

// Looks the slot up again under the mutex, because the session dismPoll saw may have been deleted
// since; the pointer must not be used after the release.
void realShutDown(int slot) {
  MutexDesc* global = diSessGetGlobalMutex();
  if (global != nullptr) pkAcquireMutex(global);
  if (Sess_o* sess = realSlotSession(slot)) sess->sessTcpShutDown(sess);
  if (global != nullptr) pkReleaseMutex(global);
}

// A missing id becomes an empty string, so null means only that the allocation failed. The caller
// frees the copy.
char* realUserId(Sess_o* sess) {
  const char* id = sess->sessGetString(sess, kAttrUserId);
  if (id == nullptr) id = "";
  const size_t len = strlen(id);
  auto* copy = static_cast<char*>(rvqMalloc(len + 1, trSrcFile, __LINE__));
  if (copy != nullptr) memcpy(copy, id, len + 1);
  return copy;
}

// One attribute serves twice: read as a flag it tells whether the timer runs, read as a number it
// gives the start that dismPoll subtracts from the current time.
int realTimerRunning(Sess_o* sess) { return sess->sessGetBool(sess, kAttrIdleTimer); }
unsigned realTimerStart(Sess_o* sess) { return sess->sessGetUint32(sess, kAttrIdleTimer); }
int realMustEnd() {
  return GAnchorP != nullptr && GAnchorP->getInt(DI_ANCHOR_MUST_END) == 1 ? 1 : 0;
}
void realStopVirtualServer() {
  if (DccVirtualServer::ccCheckUsedVirtualServer()) DccVirtualServer::ccCheckStopVirtualServer();
}
void realSignalMain() { kill(getpid(), SIGTERM); }
void realIssue(int msgNum, const char* text, int minutes) { nlprintf(msgNum, text, minutes); }

}  // namespace

dismEnv_t dismRealEnv() {
  return dismEnv_t{realNow,     realSleep,        realSlotSession, realShutDown,
                   realUserId,  realTimerRunning, realTimerStart,  realMustEnd,
                   psKillAgent, realStopVirtualServer, realSignalMain, realIssue};
}

void dismStart(dismState_t* st, const dismEnv_t& env, int library) {
  memset(st, 0, sizeof *st);
  st->library = library;
  st->period = DISM_PERIOD;
  st->limit = DISM_LIMIT;
  // A flag value of 10 gives a limit of 600 seconds and a poll every 120.
  if (TEST_AGENTTIMEOUT.set) {
    st->limit = static_cast<int>(TEST_AGENTTIMEOUT.value) * 60;
    st->period = st->limit / 5;
  }
  st->lastActive = env.now();
  char* name = nullptr;
  nlMessage(name, kMsgAgentName);
  snprintf(st->agentName, sizeof st->agentName, "%s", name != nullptr ? name : "");
  if (name != nullptr) rvqFree(name, trSrcFile, __LINE__);
}

int dismPoll(dismState_t* st, const dismEnv_t& env) {
  const time_t now = env.now();
  if (st->library) {
    st->lastActive = now;
    return 0;
  }
  bool any = false;
  for (int slot = 0; slot < DISM_SLOTS; ++slot) {
    Sess_o* sess = env.slotSession(slot);
    if (sess == nullptr) continue;
    any = true;
    char* user = env.userId(sess);
    const bool running = env.timerRunning(sess) != 0;
    // Signed arithmetic keeps a start later than now negative instead of a huge idle time.
    const long idle = running ? static_cast<long>(now) - static_cast<long>(env.timerStart(sess)) : 0;
    // With the limit at 1200, 1201 idle seconds still pass and 1202 end the session, reported as
    // 20 minutes. The kill condition also ends sessions whose timer is not running.
    if ((running && idle - 1 > st->limit) || env.killAgent()) {
      TRACE(TR_GENERAL, "Timing out di session %x, idle %d seconds.\n",
            static_cast<unsigned>(reinterpret_cast<unsigned long>(sess)), static_cast<int>(idle));
      if (user != nullptr && *user != '\0') env.issue(kMsgTimedOut, user, static_cast<int>(idle / 60));
      env.shutDownSlot(slot);
    }
    if (user != nullptr) rvqFree(user, trSrcFile, __LINE__);
  }
  // Sessions shut down just above still count here, so the agent's end is decided at a later poll
  // that finds every slot empty.
  if (any) {
    st->lastActive = now;
    return 0;
  }
  const long inactive = static_cast<long>(now - st->lastActive);
  if (inactive - 1 > st->limit || env.killAgent()) {
    TRACE(TR_GENERAL, "Agent is going to exit, inactive for %d seconds.\n",
          static_cast<int>(inactive));
    // The message and the virtual server stop happen once, while the signal below is repeated at
    // each further poll that still finds the end due.
    if (!st->exitAnnounced) {
      env.stopVirtualServer();
      env.issue(kMsgAgentEnds, st->agentName, static_cast<int>(inactive / 60));
      st->exitAnnounced = 1;
    }
    env.signalMain();
    return 1;
  }
  return 0;
}

int dismMonitor(void*) {
  const dismEnv_t env = dismRealEnv();
  dismState_t st;
  dismStart(&st, env, isLibrary);
  while (!psThreadEndRequested()) {
    // Nothing sets the period back, so the longer one stays for the rest of the loop.
    if (env.mustEndFlag()) st.period = DISM_PERIOD_MUST_END;
    env.sleepSeconds(st.period);
    // The sleep returns early on an end request; without this second test one more poll would run
    // during shutdown.
    if (psThreadEndRequested()) break;
    dismPoll(&st, env);
  }
  return 0;
}

int dismInit(Thread_o* threads) {
  char name[] = "Session Monitor";
  if (threads->BeginNamedThread(threads, dismMonitor, threads, nullptr, name, 0) != 0) {
    TRLOG(TR_GENERAL, "Session Monitor thread initialization failed\n");
    return -1;
  }
  return 0;
}

// Only tests the pointers and takes no mutex, so the answer is a snapshot that may change at once.
int dismAnyBrowserSession() {
  for (int slot = 0; slot < DISM_SLOTS; ++slot)
    if (realSlotSession(slot) != nullptr) return 1;
  return 0;
}
