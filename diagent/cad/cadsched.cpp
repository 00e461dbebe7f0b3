/*
 * Runs the client scheduler again and again from one long-lived thread, with a small text file
 * carrying data in both directions. schedDaemonInit picks the file name and builds the timer,
 * schedulerDaemon hands it to ccDoState, and that loop calls one handler per step, whose return
 * value is the next state. The usual round is sleep, execute, wait for the scheduler to end, then
 * sleep again or wait for a server prompt; a failed start or an unusable report leads to the retry
 * sleep. The prompt arrives through an atomic flag that another thread clears. The waits poll for
 * an end request, and cadScheduleCleanUp frees the timer afterwards.
 */
#include "diagent/cad/cadsched.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/ut/dstimer.h"
#include "common/ut/trace.h"
#include "diagent/cad/cadlisten.h"
#include "diagent/cad/cadstate.h"
#include "diagent/common/psdiproc.h"

static const char trSrcFile[] = "cadsched.cpp";

namespace {

constexpr int kMsgSleeping = 11237;
constexpr int kMsgLaunching = 11238;
// One and many have separate message numbers, so ccNightyNight chooses by value instead of
// building a plural itself.
constexpr int kMsgOneMinute = 11244;
constexpr int kMsgMinutes = 11245;
constexpr int kMsgOneHour = 11268;
constexpr int kMsgHours = 11269;
constexpr int kMsgAndOneMinute = 11270;
constexpr int kMsgAndMinutes = 11271;
constexpr int kMsgNoMinutes = 11272;
constexpr int kMsgWaitingForServer = 11338;
constexpr int kMsgSchedulerFailed = 1977;
constexpr int kMsgSleepStart = 11073;
constexpr int kMsgTimeRemaining = 11074;
constexpr int kMsgSleepAbandoned = 11347;
// The pause phase's step, so that an end request is seen soon.
constexpr int kPauseStepMs = 50;

// The countdown display is never shown on this platform.
bool timerDisplayed() { return false; }

// A test time scale also scales the second clock of the timer's own sleeps,
// so that their minutes pass as fast as the daemon's seconds; every other
// timer of the process keeps the time of day.
thread_local bool tlScaledSleep = false;
// With a daemon second of 10 ms, 600 ms of monotonic time move this clock by 60, so a one-minute
// sleep is over after 0.6 s. In that mode only the difference between two readings has a meaning,
// since the monotonic clock is not tied to the date.
long sleepClockSeconds() {
  if (!tlScaledSleep) {
    long seconds = 0, usec = 0;
    psGetTimeOfDay(&seconds, &usec);
    return seconds;
  }
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>((t.tv_sec * 1000L + t.tv_nsec / 1000000L) / cadSecondMs());
}
constexpr int kMsgDisplayHead = 11247;
constexpr int kMsgDisplayRule = 11248;
constexpr int kMsgDisplayName = 11249;
constexpr int kMsgDisplayAction = 11250;
constexpr int kMsgDisplayObjects = 11251;
constexpr int kMsgDisplayOptions = 11252;
constexpr int kMsgDisplayStart = 11253;

// Copies a line into a field, without its line end, cut to the field.
void fillField(char* field, size_t size, const char* line) {
  size_t n = strcspn(line, "\n");
  if (n >= size) n = size - 1;
  memcpy(field, line, n);
  field[n] = '\0';
}

}  // namespace

// The atomic store is the whole handshake between the threads. Nothing wakes the waiting timer, so
// it sees a change at its next poll.
void setCadWaitingStatus(int waiting) {
  isCadWaitingforServerTap.store(waiting);
  TRACE(TR_CADSCHED, "setCadWaitingStatus to %s\n", waiting ? "yes" : "no");
}

int getCadWaitingStatus() { return isCadWaitingforServerTap.load(); }

DccSchedulerTimer::DccSchedulerTimer(const char* timerFileName, Accept_o* listener,
                                     const char* clientAddress) {
  info_.sleepMinutes = CAD_SCHED_INITIAL_SLEEP_MIN;
  info_.retryMinutes = CAD_SCHED_RETRY_MIN;
  snprintf(timerFile_, sizeof timerFile_, "%s", timerFileName);
  // An address given by the caller wins over the listener's own. With neither, the text stays
  // empty. Address and port are copied as text here, so the listener is not needed after
  // construction.
  if (clientAddress != nullptr && *clientAddress != '\0')
    snprintf(address_, sizeof address_, "%s", clientAddress);
  else if (listener != nullptr)
    cadListenerAddress(listener, address_);
  snprintf(port_, sizeof port_, "%d", listener != nullptr ? listener->port : 0);
  TRACE(TR_CADSCHED, "DccSchedulerTimer:, ip address = %s\n", address_);
  TRACE(TR_CADSCHED, "DccSchedulerTimer:, port number = %s\n", port_);
  TRACE(TR_CADSCHED, "DccSchedulerTimer object created\n");
}

// Removes the file whatever state the loop ended in, including the empty one that schedDaemonInit
// leaves to reserve the name.
DccSchedulerTimer::~DccSchedulerTimer() { ccEraseTimerFile(); }

// The product is formed as long long: in int it would overflow from 35792 minutes on at 60000 ms
// each. The retry value of 10 gives 600000 ms. The steady clock keeps the end point valid when the
// time of day is changed.
void DccSchedulerTimer::startInterval(int minutes) {
  intervalEnd_ = Clock::now() + std::chrono::milliseconds(static_cast<long long>(minutes) * 60 *
                                                          cadSecondMs());
  intervalRunning_ = true;
}

// Handlers signal the end by clearing running_, not by a special state, so the state they return
// in that case is not acted on. The end request is tested before each step, which keeps a new
// scheduler from being started after one was seen.
int DccSchedulerTimer::ccDoState() {
  int rc = 0;
  while (running_) {
    if (psThreadEndRequested()) break;
    switch (state_) {
      case schedSleepExecute: state_ = ccHandleSleepExecuteState(); break;
      case schedSleepRetry: state_ = ccHandleSleepRetryState(); break;
      case schedExecute: state_ = ccHandleExecuteState(); break;
      case schedWaitOnApp: state_ = ccHandleWaitOnAppState(); break;
      case schedWaitForServer: state_ = ccHandleWaitForServerState(); break;
      case schedStop:
      default: running_ = 0; break;
    }
  }
  return rc;
}

// Sleeps for the last reported number of minutes, or the initial one before any report. The
// interval is started before ccNightyNight, so the sleep itself uses it up and the loop below
// waits only for what is left.
schedTimerState_t DccSchedulerTimer::ccHandleSleepExecuteState() {
  if (!intervalRunning_) {
    nlprintf(kMsgSleeping);
    startInterval(info_.sleepMinutes);
    TRACE(TR_CADSCHED, "ccHandleSleepExecuteState: Sleeping for %ld\n",
          static_cast<long>(info_.sleepMinutes) * 60);
    // A sleep that was ended early gives 0 here, which stops the whole daemon loop and not just
    // this sleep.
    if (useImmediateSleeps_) running_ = ccNightyNight(info_.sleepMinutes);
  }
  while (running_ && !intervalElapsed()) {
    if (cadWaitSeconds(CAD_SCHED_POLL_SEC)) {
      running_ = 0;
      return schedSleepExecute;
    }
  }
  // Reset so that the next entry starts a new interval; left set, the old end point would count as
  // already elapsed.
  intervalRunning_ = false;
  return schedExecute;
}

// Unlike the normal sleep, this handler returns to ccDoState after each poll and is entered again.
// intervalRunning_ keeps those later entries from starting the interval or the announced sleep a
// second time.
schedTimerState_t DccSchedulerTimer::ccHandleSleepRetryState() {
  if (!intervalRunning_) {
    startInterval(info_.retryMinutes);
    if (useImmediateSleeps_) running_ = ccNightyNight(info_.retryMinutes);
  }
  if (!running_) return schedSleepRetry;
  if (!intervalElapsed()) {
    if (cadWaitSeconds(CAD_SCHED_POLL_SEC)) running_ = 0;
    return schedSleepRetry;
  }
  intervalRunning_ = false;
  // A request to run at once from an earlier report is dropped after a failure, so the next file
  // is written without the EXECUTE word.
  execute_ = 0;
  return schedExecute;
}

// The order matters: the old file must be gone before ccCreateTimerFile, whose exclusive create
// fails on an existing name, and the new one must be complete before the scheduler is started with
// its name. A failure at either step goes to the retry sleep.
schedTimerState_t DccSchedulerTimer::ccHandleExecuteState() {
  if (!running_) return schedExecute;
  ccEraseTimerFile();
  int rc = ccCreateTimerFile();
  if (rc == 0) {
    psCadClearScheduler();
    rc = ccLaunchScheduler();
  }
  if (rc == 0) return schedWaitOnApp;
  nlprintf(kMsgSchedulerFailed);
  return schedSleepRetry;
}

// The report is read only once the scheduler is no longer alive, since both sides use the same
// file and it writes its answer before it ends. The end is noticed at a poll, so up to 10 daemon
// seconds late.
schedTimerState_t DccSchedulerTimer::ccHandleWaitOnAppState() {
  while (psIsCadSchedulerAlive()) {
    if (cadWaitSeconds(CAD_SCHED_POLL_SEC)) {
      running_ = 0;
      return schedWaitOnApp;
    }
  }
  psCadClearScheduler();
  schedTimerState_t next;
  // A successful read has just set prompted_, which decides between waiting for the server and
  // sleeping the reported minutes. The file can go only after this read.
  if (ccReadScheduleDetails() == 0) {
    next = prompted_ ? schedWaitForServer : schedSleepExecute;
  } else {
    nlprintf(kMsgSchedulerFailed);
    next = schedSleepRetry;
  }
  ccEraseTimerFile();
  return next;
}

schedTimerState_t DccSchedulerTimer::ccHandleWaitForServerState() {
  nlprintf(kMsgWaitingForServer);
  fflush(stdout);
  // Set before the first test of the loop. A ping that comes in while the flag is not 1 is ignored
  // by the session threads, so this store opens the window in which a prompt counts.
  setCadWaitingStatus(1);
  while (getCadWaitingStatus() == 1) {
    if (cadWaitSeconds(CAD_SCHED_POLL_SEC)) {
      running_ = 0;
      return schedWaitForServer;
    }
  }
  // The prompt itself is the reason for this start, so the next file carries no EXECUTE word.
  execute_ = 0;
  return schedExecute;
}

int DccSchedulerTimer::ccLaunchScheduler() {
  nlprintf(kMsgLaunching);
  fflush(stdout);
  int rc = psCadStartScheduler(timerFile_);
  TRACE(TR_CADSCHED, "ccLaunchScheduler: rc = %d\n", rc);
  return rc;
}

void DccSchedulerTimer::ccEraseTimerFile() {
  // The result is ignored on purpose of the callers: they need the name to be free, and a file
  // that is already gone meets that too.
  if (timerFile_[0] != '\0') unlink(timerFile_);
}

int DccSchedulerTimer::ccCreateTimerFile() {
  // Created anew, never through a link or over a file someone placed there:
  // the daemon runs as root in a directory others may write.
  int fd = open(timerFile_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    TRLOG(TR_CADSCHED, "ccCreateTimerFile: Unable to create timer file '%s', errno=%d, error:%s\n",
          timerFile_, err, strerror(err));
    return -1;
  }
  char line[160];
  // The line always fits: 8 characters for EXECUTE and its blank, 8 for PROMPTED, a blank, at most
  // 32 of port, a blank and at most 64 of address make 114 of the 159 available. So n is also the
  // exact length to write.
  int n = snprintf(line, sizeof line, "%s%s %s %s", execute_ ? "EXECUTE " : "", "PROMPTED", port_,
                   address_);
  ssize_t w = write(fd, line, static_cast<size_t>(n));
  // Saved at once, because close may change errno before the message is made.
  const int err = errno;
  close(fd);
  if (w < 1) {
    TRLOG(TR_CADSCHED, "ccCreateTimerFile:  Unable to write timer file '%s', errno=%d, error:%s\n",
          timerFile_, err, strerror(err));
    return -1;
  }
  return 0;
}

// The size must be at least 1. A word too long for out is cut, but the cursor still moves past all
// of it, so the next call starts at the next word. At the end of the text out becomes an empty
// string.
void DccSchedulerTimer::ccGetToken(char** cursor, char* out, unsigned size) {
  char* p = *cursor;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  unsigned n = 0;
  while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) {
    if (n + 1 < size) out[n++] = *p;
    ++p;
  }
  out[n] = '\0';
  *cursor = p;
}

// For the text "a b" c with its double quotes, the first call gives a b and leaves the cursor
// right behind the closing quote. The other kind of quote is plain text inside a quoted word. On a
// result of 0 out is still terminated and the cursor still advanced.
int DccSchedulerTimer::ccGetQuotedToken(char** cursor, char* out, unsigned size) {
  char* p = *cursor;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  unsigned n = 0;
  auto put = [&](char c) {
    if (n + 1 < size) out[n++] = c;
  };
  int sound = 1;
  if (*p == '"' || *p == '\'') {
    const char quote = *p++;
    while (*p != '\0' && *p != quote) put(*p++);
    if (*p == quote)
      ++p;
    else
      sound = 0;
  } else {
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) {
      if (*p == '"' || *p == '\'') sound = 0;
      put(*p++);
    }
  }
  out[n] = '\0';
  *cursor = p;
  return sound;
}

// Nothing is stored until the first line is VALID and a second line was read. The daemon's own
// line starts with EXECUTE or PROMPTED, so a file the scheduler left untouched is rejected here.
int DccSchedulerTimer::ccReadScheduleDetails() {
  int fd = open(timerFile_, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (f == nullptr) {
    const int err = errno;
    // When fdopen fails the descriptor still belongs to this method; once it succeeds, fclose
    // closes both.
    if (fd >= 0) close(fd);
    TRLOG(TR_CADSCHED, "ccReadScheduleDetails:  Unable to open timer file '%s', errno=%d, error:%s\n",
          timerFile_, err, strerror(err));
    return -1;
  }
  char line[CAD_TIMER_LINE_LEN];
  char word[CAD_TIMER_LINE_LEN];
  if (fgets(line, sizeof line, f) == nullptr) {
    TRLOG(TR_CADSCHED, "ccReadScheduleDetails:  Unable to read timer file '%s', errno=%d, error:%s\n",
          timerFile_, errno, strerror(errno));
    fclose(f);
    return -1;
  }
  char* cur = line;
  ccGetToken(&cur, word, sizeof word);
  if (strcmp(word, "VALID") != 0) {
    TRACE(TR_CADSCHED, "ccReadScheduleDetails: Timer file is not valid!\n");
    fclose(f);
    return -1;
  }
  if (fgets(line, sizeof line, f) == nullptr) {
    TRLOG(TR_CADSCHED, "ccReadScheduleDetails: Unable to read timer file '%s', errno=%d, error:%s\n",
          timerFile_, errno, strerror(errno));
    fclose(f);
    return -1;
  }
  cur = line;
  ccGetToken(&cur, word, sizeof word);
  if (strcmp(word, "PROMPTED") == 0) {
    prompted_ = 1;
  } else {
    int minutes = atoi(word);
    // A reported 0, or a word that is no number and which atoi turns into 0, becomes one minute,
    // so the loop does not restart the scheduler without a pause.
    info_.sleepMinutes = minutes == 0 ? 1 : minutes;
    prompted_ = 0;
  }
  execute_ = 0;
  ccGetToken(&cur, word, sizeof word);
  if (strcmp(word, "EXECUTE") == 0) execute_ = 1;
  // The entries stand in the order of the lines in the file; the loop pairs them by position
  // alone.
  struct {
    char* field;
    size_t size;
  } fields[] = {{info_.scheduleName, sizeof info_.scheduleName},
                {info_.action, sizeof info_.action},
                {info_.objects, sizeof info_.objects},
                {info_.options, sizeof info_.options},
                {info_.startDateTime, sizeof info_.startDateTime}};
  for (auto& fl : fields) {
    // A report that ends early is still accepted, and the fields not reached keep their former
    // text.
    if (fgets(line, sizeof line, f) == nullptr) break;
    fillField(fl.field, fl.size, line);
  }
  fclose(f);
  ccDisplayCmd();
  return 0;
}

// The start field holds at most 30 characters, so neither word can be cut by its 32-byte buffer. A
// missing word is shown as an empty string.
void DccSchedulerTimer::ccDisplayCmd() {
  char first[32], second[32];
  char start[sizeof info_.startDateTime];
  memcpy(start, info_.startDateTime, sizeof start);
  char* cur = start;
  ccGetToken(&cur, first, sizeof first);
  ccGetToken(&cur, second, sizeof second);
  nlprintf(kMsgDisplayHead);
  nlprintf(kMsgDisplayRule);
  nlprintf(kMsgDisplayName, info_.scheduleName);
  nlprintf(kMsgDisplayAction, info_.action);
  nlprintf(kMsgDisplayObjects, info_.objects);
  nlprintf(kMsgDisplayOptions, info_.options);
  nlprintf(kMsgDisplayStart, first, second);
  nlprintf(kMsgDisplayRule);
}

int DccSchedulerTimer::ccNightyNight(int minutes) {
  if (minutes < 60) {
    if (minutes == 1)
      nlprintf(kMsgOneMinute);
    else
      nlprintf(kMsgMinutes, minutes);
  } else {
    // 125 minutes give 2 hours and a rest of 5, so two messages are printed; 60 gives the one-hour
    // message and the one for no minutes.
    const int hours = minutes / 60, rest = minutes % 60;
    if (hours == 1)
      nlprintf(kMsgOneHour);
    else
      nlprintf(kMsgHours, hours);
    if (rest == 0)
      nlprintf(kMsgNoMinutes);
    else if (rest == 1)
      nlprintf(kMsgAndOneMinute);
    else
      nlprintf(kMsgAndMinutes, rest);
  }
  fflush(stdout);
  // Set only around the sleep, because the replaced clock serves the timers of the whole process
  // and the rest of this thread needs the time of day.
  tlScaledSleep = true;
  const int slept = rvqSleep(static_cast<unsigned>(minutes) * 60, sleepCallback_, this);
  tlScaledSleep = false;
  return slept == 1 ? 1 : 0;
}

// Runs inside rvqSleep on the sleeping thread. RC_ABORT from the poll phase is the way to end a
// sleep early; the other phases return RC_CONTINUE.
int cadSleepCallbackFunc(unsigned char phase, void* timer, void*) {
  switch (phase) {
    case RVQSLEEP_START:
      nlprintf(kMsgSleepStart);
      fflush(stdout);
      break;
    case RVQSLEEP_POLL: {
      if (psThreadEndRequested()) return RC_ABORT;
      unsigned char key = 0;
      // Reads nothing and returns at once without a terminal (detached).
      if (psKeyhit(&key) == 1 && (key == 'Q' || key == 'q')) return RC_ABORT;
      break;
    }
    case RVQSLEEP_UPDATE:
      if (timerDisplayed()) {
        unsigned h = 0, m = 0, sec = 0;
        dsFormatTime(dsTimeRemaining(timer), &h, &m, &sec);
        char* text = nullptr;
        nlMessage(text, kMsgTimeRemaining, h, m, sec);
        if (text != nullptr) {
          const size_t n = strlen(text);
          fputs(text, stdout);
          for (size_t i = 0; i < n; ++i) fputc('\b', stdout);
          rvqFree(text, trSrcFile, __LINE__);
        }
        fflush(stdout);
      }
      break;
    case RVQSLEEP_ABANDONED:
      nlprintf(kMsgSleepAbandoned);
      fflush(stdout);
      break;
    case RVQSLEEP_PAUSE:
      // The last step is shortened to what is left: a second of 120 ms is waited as 50, 50 and 20,
      // and one of 30 ms as a single 30.
      for (int waited = 0; waited < cadSecondMs() && !psThreadEndRequested();
           waited += kPauseStepMs)
        psThreadDelay(kPauseStepMs < cadSecondMs() - waited ? kPauseStepMs
                                                              : cadSecondMs() - waited);
      break;
    default:
      break;
  }
  return RC_CONTINUE;
}

int schedDaemonInit(Accept_o* listener, cadSchedStartArgs* args, const char* clientAddress,
                    const char* errorLogName) {
  // The clock is replaced for tests only; with the normal 1000 ms second the timers keep their
  // own.
  if (cadSecondMs() != 1000) dsTimerSetClock(sleepClockSeconds);
  char dir[CAD_TIMER_NAME_LEN] = "";
  const char* slash = errorLogName != nullptr ? strrchr(errorLogName, '/') : nullptr;
  if (slash != nullptr) {
    size_t n = static_cast<size_t>(slash - errorLogName);
    if (n >= sizeof dir) n = sizeof dir - 1;
    memcpy(dir, errorLogName, n);
    dir[n] = '\0';
  }
  char name[CAD_TIMER_NAME_LEN];
  int made = -1;
  // A name that would be cut is not tried, since mkstemp needs the six X characters at the end.
  if (snprintf(name, sizeof name, "%s/KvrTimerXXXXXX", dir[0] != '\0' ? dir : ".") <
      static_cast<int>(sizeof name)) {
    made = mkstemp(name);
    // Only the reserved name is wanted. The empty file stays until the first execute step erases
    // it and creates its own.
    if (made >= 0) close(made);
  }
  if (made < 0) {
    TRACE(TR_CADSCHED, "schedDaemonInit: cannot create tmp timer file name!\n");
    // The fixed name in the log directory, never in the current directory,
    // which is "/" for a detached daemon.
    snprintf(name, sizeof name, "%s%s%s", dir, dir[0] != '\0' ? "/" : "", CAD_TIMER_FALLBACK);
  }
  TRACE(TR_CADSCHED, "schedDaemonInit: Timerfile name is %s\n", name);
  auto* timer = new (std::nothrow) DccSchedulerTimer(name, listener, clientAddress);
  if (timer == nullptr) return 102;
  args->timer = timer;
  args->valid = 1;
  return 0;
}

// Owns both objects, so args must come from new. Deleting a null timer is harmless, which covers
// an argument whose timer was not made.
void cadScheduleCleanUp(void* arg) {
  auto* args = static_cast<cadSchedStartArgs*>(arg);
  if (args == nullptr) return;
  delete args->timer;
  delete args;
}

int schedulerDaemon(void* arg) {
  auto* args = static_cast<cadSchedStartArgs*>(arg);
  TRACE(TR_CADSCHED, "Scheduler Daemon started\n");
  // Registered before the state loop, so that the argument and the timer have an owner however
  // long the loop runs. The argument must hold the thread manager by then.
  thrdRegisterCleanUp(args->thrd, cadScheduleCleanUp, args);
  TRACE(TR_CADSCHED, "Scheduler Daemon after CleanUpRegister\n");
  int rc = 0;
  if (args->valid == 1 && args->timer != nullptr) rc = args->timer->ccDoState();
  TRACE(TR_CADSCHED, "Scheduler Daemon ended\n");
  return rc;
}

// Clearing the flag again after checkPing changes nothing for the timer. The session thread then
// stays for 10 daemon seconds, or less when it is asked to end.
int executeSchedulerImmediately() {
  setCadWaitingStatus(0);
  cadWaitSeconds(CAD_SCHED_PING_DELAY_SEC);
  return 0;
}
