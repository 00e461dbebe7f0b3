/*
 * Measures periods by comparing a start second with a replaceable clock; nothing runs in the
 * background, so a timer pops only when dsHasTimerPopped is asked. rvqSleep builds its loop on
 * such a timer and leaves the waiting itself to the callback. The time-of-day functions read a
 * second replaceable clock through GetTod.
 */
#include "common/ut/dstimer.h"

#include <atomic>
#include <cstdio>

#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"

namespace {

struct Timer {
  double interval;  // seconds of one period; 0 never pops
  long start;       // clock second the current period began
  int running;      // 1 between dsStartTimer and dsStopTimer
};

long timeOfDaySeconds() {
  long seconds = 0, usec = 0;
  psGetTimeOfDay(&seconds, &usec);
  return seconds;
}

// Each access concerns one pointer alone, so relaxed order is enough; data a replacement clock
// depends on must reach the threads by other means.
std::atomic<dsTimerClock> clockFn{nullptr};
std::atomic<dsTodClock> todClockFn{nullptr};

long now() {
  dsTimerClock c = clockFn.load(std::memory_order_relaxed);
  return c ? c() : timeOfDaySeconds();
}

Timer* asTimer(void* t) { return static_cast<Timer*>(t); }

constexpr long kSecondsPerDay = 86400;

}  // namespace

void dsTimerSetClock(dsTimerClock clock) { clockFn.store(clock, std::memory_order_relaxed); }
void dsTimerSetTodClock(dsTodClock clock) { todClockFn.store(clock, std::memory_order_relaxed); }

void* dsCreateTimer() {
  Timer* t = static_cast<Timer*>(dsMalloc(sizeof(Timer)));
  if (t == nullptr) return nullptr;
  t->interval = 0;
  t->start = now();
  t->running = 0;
  return t;
}

void dsDestroyTimer(void* timer) {
  if (timer != nullptr) dsFree(timer);
}

void dsStartTimer(void* timer, unsigned seconds) {
  Timer* t = asTimer(timer);
  if (t == nullptr) return;
  t->start = now();
  t->interval = seconds;
  t->running = 1;
}

void dsStopTimer(void* timer) {
  if (Timer* t = asTimer(timer)) t->running = 0;
}

double dsElapsedTime(void* timer) {
  Timer* t = asTimer(timer);
  if (t == nullptr) return 0;
  return static_cast<double>(now() - t->start);
}

// The new period begins at the moment of the call, not when the old one ran out. With interval 5
// and start 100, a call at 107 answers 1 and sets start to 107, so the next pop comes at 112, not
// 110.
int dsHasTimerPopped(void* timer) {
  Timer* t = asTimer(timer);
  if (t == nullptr || !t->running || t->interval <= 0) return 0;
  if (dsElapsedTime(t) < t->interval) return 0;
  t->start = now();
  return 1;
}

double dsTimeRemaining(void* timer) {
  Timer* t = asTimer(timer);
  if (t == nullptr || !t->running) return 0;
  double left = t->interval - dsElapsedTime(t);
  return left > 0 ? left : 0;
}

void dsAdjustTime(void* timer, int seconds) {
  Timer* t = asTimer(timer);
  if (t == nullptr) return;
  // start and running stay as they are. Interval 10 changed by -15 becomes 0, and such a timer
  // does not pop until its interval is raised again.
  t->interval += seconds;
  if (t->interval < 0) t->interval = 0;
  fprintf(stderr, "\npopIncrement is %e \t", t->interval);
}

// Fractions are cut off and negative input counts as 0: 3725.9 gives 1, 2 and 5.
void dsFormatTime(double seconds, unsigned* hours, unsigned* minutes, unsigned* secs) {
  unsigned long t = seconds > 0 ? static_cast<unsigned long>(seconds) : 0;
  if (hours) *hours = static_cast<unsigned>(t / 3600);
  if (minutes) *minutes = static_cast<unsigned>(t % 3600 / 60);
  if (secs) *secs = static_cast<unsigned>(t % 60);
}

int rvqSleep(unsigned seconds, rvqSleepCallback callback, void* context) {
  void* timer = dsCreateTimer();
  if (timer == nullptr) return 0;
  // The start phase runs before the period begins, so time spent in it is not taken from the
  // sleep.
  callback(RVQSLEEP_START, timer, context);
  dsStartTimer(timer, seconds);
  while (!dsHasTimerPopped(timer)) {
    if (callback(RVQSLEEP_POLL, timer, context) == RC_ABORT) {
      callback(RVQSLEEP_ABANDONED, timer, context);
      dsDestroyTimer(timer);
      return 0;
    }
    callback(RVQSLEEP_UPDATE, timer, context);
    callback(RVQSLEEP_PAUSE, timer, context);
  }
  callback(RVQSLEEP_UPDATE, timer, context);
  callback(RVQSLEEP_FINISHED, timer, context);
  dsDestroyTimer(timer);
  return 1;
}

void GetTod(timeval* now) {
  if (now == nullptr) return;
  if (dsTodClock c = todClockFn.load(std::memory_order_relaxed)) {
    c(now);
    return;
  }
  long seconds = 0, usec = 0;
  psGetTimeOfDay(&seconds, &usec);
  now->tv_sec = seconds;
  now->tv_usec = usec;
}

double SubTod(timeval* later, timeval* earlier) {
  if (later->tv_sec < earlier->tv_sec) later->tv_sec += kSecondsPerDay;
  // The microsecond difference may be negative and then corrects the seconds: from 100 s 900000 to
  // 102 s 100000 gives 2000000 - 800000 = 1200000.
  return static_cast<double>(later->tv_sec - earlier->tv_sec) * 1e6 +
         static_cast<double>(later->tv_usec - earlier->tv_usec);
}

double dsTimeSinceLastReport(timeval* last) {
  timeval now;
  GetTod(&now);
  const bool started = last->tv_sec != 0 || last->tv_usec != 0;
  const double usec = started ? SubTod(&now, last) : 0.0;
  *last = now;
  return usec > 0 ? usec : 0.0;
}

void dsTimerCalcElapsedTime(nfDate* out, timeval* now, timeval* start) {
  GetTod(now);
  // Microseconds are ignored, and hours run past 23: 90000 seconds give hour 25, minute 0, second
  // 0.
  long elapsed = now->tv_sec - start->tv_sec;
  if (elapsed < 0) elapsed = 0;
  unsigned h = 0, m = 0, s = 0;
  dsFormatTime(static_cast<double>(elapsed), &h, &m, &s);
  out->hour = static_cast<uint8_t>(h);
  out->min = static_cast<uint8_t>(m);
  out->sec = static_cast<uint8_t>(s);
}
