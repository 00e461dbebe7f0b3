// The session monitor: one thread that, outside library mode, ends browser
// connections idle too long and ends the agent once no connection has been
// left for too long, or at once when the daemon is gone or memory ran out.
// In library mode it only keeps its clock. It reads the browser sessions of
// every thread slot (key 4) and shuts one down only under diSessGlobalMutex,
// under which a session thread's clean-up deletes its browser session.
#pragma once

#include <ctime>

struct Thread_o;
struct Sess_o;

constexpr int DISM_PERIOD = 5;              // seconds between polls
constexpr int DISM_LIMIT = 1200;            // idle seconds allowed
constexpr int DISM_PERIOD_MUST_END = 240;   // the period once the agent must end
constexpr int DISM_SLOTS = 60;              // thread slots of the thread manager

// What the monitor reads and does, replaceable by tests.
struct dismEnv_t {
  time_t (*now)();
  void (*sleepSeconds)(int seconds);
  // The browser session of a thread slot, or null.
  Sess_o* (*slotSession)(int slot);
  // The same under diSessGlobalMutex, shut down when still there.
  void (*shutDownSlot)(int slot);
  // A copy of the session's user id (free with rvqFree), or null.
  char* (*userId)(Sess_o* sess);
  int (*timerRunning)(Sess_o* sess);
  unsigned (*timerStart)(Sess_o* sess);
  int (*mustEndFlag)();  // the anchor's agent-must-end flag
  int (*killAgent)();    // psKillAgent
  void (*stopVirtualServer)();
  void (*signalMain)();  // the termination signal to the main process
  // Messages 3005 (user id, idle minutes) and 3007 (agent name, minutes).
  void (*issue)(int msgNum, const char* text, int minutes);
};

// The real environment.
dismEnv_t dismRealEnv();

// The monitor's own state between polls.
struct dismState_t {
  int period;
  int limit;
  time_t lastActive;
  int exitAnnounced;  // message 3007 went out
  int library;
  char agentName[128];
};

// The state at start: the test flag AGENTTIMEOUT (minutes) sets the limit
// and a fifth of it as the period.
void dismStart(dismState_t* st, const dismEnv_t& env, int library);
// One poll after the sleep: times out idle sessions and decides on the end.
// 1 when the agent was told to end at this poll, else 0.
int dismPoll(dismState_t* st, const dismEnv_t& env);

// Starts "Session Monitor": 0, or -1 after a logged line.
int dismInit(Thread_o* threads);
int dismMonitor(void* threads);
// 1 when any thread slot holds a browser session.
int dismAnyBrowserSession();
