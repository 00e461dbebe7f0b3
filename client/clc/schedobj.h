// The client scheduler: one object of operation slots that asks the server
// for the node's next event, sleeps until its window opens, runs it through
// the command callback and reports the result; under the acceptor daemon it
// trades the timer file instead of sleeping. Runs on the thread of the
// SCHEDULE command only; takes no lock.
#pragma once

#include "common/cu/cusched.h"

struct Sess_o;
struct clientOptions;
struct privSched_tag;

enum schedState_t : int {
  schedIdle = 0,
  schedSleepRefresh = 1,
  schedSleepExecute = 2,
  schedSleepRetry = 3,
  schedQuery = 4,
  schedExecute = 5,
  schedWaitForServer = 6,
  schedWriteSleep = 7,
  schedStop = 8,
};

// Scheduling modes (SCHEDMODE, the mode in use and the agreed mode).
constexpr unsigned short SCHED_MODE_POLLING = 1;
constexpr unsigned short SCHED_MODE_PROMPTED = 2;

// Sleep callback codes beyond rvqSleep's phases: shown after a new event.
constexpr long SCHED_CB_EVENT_SHOWN = 6;

using schedCmdCallback_t = int (*)(char* cmdLine, void* data);
using schedSleepCallback_t = int (*)(long code, void* timer, void* data);

struct SchedObj_t {
  int (*InitScheduler)(SchedObj_t*);
  int (*Scheduler)(SchedObj_t*);
  int (*DoState)(SchedObj_t*);
  int (*ExecuteSchedule)(SchedObj_t*);
  int (*QueryPendingSchedule)(SchedObj_t*);
  ScheduledCmd* (*GetCurrentSchedule)(SchedObj_t*);
  schedState_t (*GetScheduleState)(SchedObj_t*);
  void (*UseImmediateSleeps)(SchedObj_t*, int on);
  int (*UseExternalTimer)(SchedObj_t*, char* timerFile);
  int (*QuerySchedules)(Sess_o*);
  privSched_tag* privData;
};

constexpr unsigned SCHED_HL_ADDRESS_SIZE = 65;  // 64 characters
constexpr unsigned SCHED_LL_ADDRESS_SIZE = 33;  // 32 characters
constexpr unsigned SCHED_CMD_BUF_SIZE = 1280;

struct privSched_tag {
  schedState_t state;
  ScheduledCmd cmd;  // the event the server returned last
  unsigned short modeInUse;
  unsigned short agreedMode;  // 0 until a query was answered
  unsigned schedModeOptOld;
  short maxCmdRetries;
  short retryPeriod;       // minutes
  short querySchedPeriod;  // hours
  int continueSched;
  unsigned sleepMinutes;
  unsigned windowMinutes;  // from the query to the end of the start window
  void* windowTimer;
  void* sleepTimer;
  int immediateSleeps;
  int useExternalTimer;
  char* timerFileName;  // owned
  int executeNow;
  Sess_o* session;  // not owned
  schedCmdCallback_t cmdCallback;
  void* cmdCallbackData;
  schedSleepCallback_t sleepCallback;
  void* sleepCallbackData;
  char hlAddress[SCHED_HL_ADDRESS_SIZE];
  char llAddress[SCHED_LL_ADDRESS_SIZE];
  char preCmdBuf[SCHED_CMD_BUF_SIZE];
  char postCmdBuf[SCHED_CMD_BUF_SIZE];
  clientOptions* shadowOptions;
  SchedObj_t* owner;
};

// Null when memory runs out.
SchedObj_t* new_SchedObj(Sess_o* session, schedCmdCallback_t cmdCallback, void* cmdData,
                         schedSleepCallback_t sleepCallback, void* sleepData);
void delete_SchedObj(SchedObj_t* obj);  // null is accepted

// The scheduler's sleep: prints its length, sleeps through the sleep
// callback; 1 when it ran to its end, 0 when the callback stopped it.
int NightyNight(privSched_tag* priv, unsigned minutes);
// Opens the schedule log SCHEDLOGNAME names; one already open is kept unless
// again is 1. 0 or -1.
int openSchedLog(const clientOptions* opts, int again);
// Closes the scheduler's session, keeping the object for the next sign-on.
void CloseSchedSession(privSched_tag* priv, Sess_o* session);
// One message on standard error for a failed query or sign-on.
void ProcessGetSchedErr(privSched_tag* priv, int rc);

// Runs the current event (schedexec.cpp): the new continueSched.
int DoCommand(privSched_tag* priv);
// "/bin/sh -c command": the exit status when waiting, else 0; 901 after
// message 1821 when it could not be started.
int osCmdExecute(privSched_tag* priv, const char* command, int wait);
// Prints and sends the event's outcome: the new continueSched.
int ReportResults(privSched_tag* priv, Sess_o* session, int resultCode, int actionIsCmd,
                  short retryPeriod);
// The session layer's call after it reopened the scheduler's session.
int ReopenSchedSessionHandler(Sess_o* session);

// The timer file shared with the acceptor daemon (schedtimer.cpp).
int UseExternalTimer(SchedObj_t* obj, char* timerFile);
int ReadSocketDetails(const char* timerFile, char* hlAddress, char* llAddress);
void HandleWriteSleep(privSched_tag* priv, schedState_t* next);

// QUERY SCHEDULE (schedquery.cpp): 0, or -1 after a failure.
int QuerySchedules(Sess_o* session);
