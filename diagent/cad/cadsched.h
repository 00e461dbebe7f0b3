// The acceptor daemon's scheduler timer: sleeps until the next schedule is
// due, starts the command-line client in scheduler mode with a timer file,
// reads back what the scheduler reported (sleep, run at once, or wait for
// the server's prompt) and starts over. Runs in the thread "KVR Schedule
// Daemon" only; the waiting flag it shares with the verb session threads is
// an atomic cell (cadstate.h).
//
// The timer file, written by the daemon before each start (one line, no
// line end):  ["EXECUTE "] "PROMPTED" " " <port> " " <address>
// and by the scheduler before it ends (each line ended by a line feed):
//   1 "VALID"
//   2 "PROMPTED" or the sleep in minutes, then optionally "EXECUTE"
//   3 schedule name   4 action   5 objects   6 options
//   7 start time and start date
#pragma once

#include <chrono>

struct Accept_o;
struct Thread_o;

enum schedTimerState_t : int {
  schedSleepExecute = 1,
  schedSleepRetry = 2,
  schedExecute = 3,
  schedWaitOnApp = 4,
  schedStop = 5,
  schedWaitForServer = 6,
};

constexpr int CAD_SCHED_INITIAL_SLEEP_MIN = 1;
constexpr int CAD_SCHED_RETRY_MIN = 10;
constexpr int CAD_SCHED_POLL_SEC = 10;
constexpr int CAD_SCHED_PING_DELAY_SEC = 10;
constexpr int CAD_TIMER_NAME_LEN = 1024;
constexpr int CAD_TIMER_LINE_LEN = 1024;
// The timer file's name when no unique name can be made in the log directory.
constexpr const char* CAD_TIMER_FALLBACK = "KvrTimer.txt";

// The schedule details of the scheduler's last report; each text is
// terminated and cut to its field.
struct DccSchedulerInformation {
  int sleepMinutes;
  char scheduleName[31];
  char action[14];
  char objects[512];
  char options[512];
  char startDateTime[31];
  unsigned short retryMinutes;
};

// The sleep callback of the timer's sleeps (rvqSleep's phases): the start and
// abandon messages, 101 when Q or q was pressed on the terminal or the daemon
// is asked to end, the remaining time while a countdown is displayed (never
// here), and the one-second pause, cut short when the daemon is asked to end.
// 140 otherwise. Never blocks on a missing terminal.
int cadSleepCallbackFunc(unsigned char phase, void* timer, void* context);

class DccSchedulerTimer {
 public:
  DccSchedulerTimer(const char* timerFileName, Accept_o* listener, const char* clientAddress);
  virtual ~DccSchedulerTimer();
  DccSchedulerTimer(const DccSchedulerTimer&) = delete;
  DccSchedulerTimer& operator=(const DccSchedulerTimer&) = delete;

  virtual int ccLaunchScheduler();
  // 0 when the file held a valid report, else -1.
  virtual int ccReadScheduleDetails();
  // Runs the states until the state machine stops; the last handler's result.
  virtual int ccDoState();
  virtual schedTimerState_t ccHandleSleepExecuteState();
  virtual schedTimerState_t ccHandleSleepRetryState();
  virtual schedTimerState_t ccHandleExecuteState();
  virtual schedTimerState_t ccHandleWaitOnAppState();
  virtual schedTimerState_t ccHandleWaitForServerState();
  virtual void ccEraseTimerFile();
  // Writes the daemon's form into a file created anew: 0 or -1.
  virtual int ccCreateTimerFile();
  // Announces and sleeps minutes: 0 when the sleep was ended early, else 1.
  virtual int ccNightyNight(int minutes);

  DccSchedulerInformation* ccGetCurrentScheduleInfo() { return &info_; }
  void ccUseImmediateSleeps(int on) { useImmediateSleeps_ = on; }
  void ccDisplayCmd();
  const char* timerFileName() const { return timerFile_; }
  int executeFlag() const { return execute_; }
  int promptedFlag() const { return prompted_; }
  void stop() { running_ = 0; }

  // The next blank-delimited word into out (size bytes), the cursor advanced.
  static void ccGetToken(char** cursor, char* out, unsigned size);
  // As ccGetToken, but a word that starts with a double or single quote runs
  // to the matching quote (the quotes dropped). 0 when the text ends inside
  // a quoted word or a quote stands inside an unquoted one, else 1.
  static int ccGetQuotedToken(char** cursor, char* out, unsigned size);

 private:
  using Clock = std::chrono::steady_clock;
  // The interval of a sleep state: started when the state is entered.
  bool intervalRunning_ = false;
  Clock::time_point intervalEnd_;
  void startInterval(int minutes);
  bool intervalElapsed() const { return Clock::now() >= intervalEnd_; }

  int execute_ = 0;
  schedTimerState_t state_ = schedSleepExecute;
  DccSchedulerInformation info_{};
  int running_ = 1;
  int useImmediateSleeps_ = 1;
  int (*sleepCallback_)(unsigned char, void*, void*) = cadSleepCallbackFunc;
  char timerFile_[CAD_TIMER_NAME_LEN] = "";
  int prompted_ = 0;
  char address_[65] = "";
  char port_[33] = "";
};

// The scheduler thread's argument.
struct cadSchedStartArgs {
  DccSchedulerTimer* timer;
  Thread_o* thrd;
  int valid;
};

// Creates the timer for listener (null: no verb listener, port 0) with the
// timer file in the directory of errorLogName. 0, or 102.
int schedDaemonInit(Accept_o* listener, cadSchedStartArgs* args, const char* clientAddress,
                    const char* errorLogName);
int schedulerDaemon(void* args);
void cadScheduleCleanUp(void* args);
// A verb session thread's part once a schedule ping was accepted.
int executeSchedulerImmediately();
void setCadWaitingStatus(int waiting);
int getCadWaitingStatus();
