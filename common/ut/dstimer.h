// Second-resolution interval timers that restart when they pop, the sleep
// loop driven by its caller's callback (rvqSleep), and microsecond
// time-of-day arithmetic. Used by the scheduler's sleeps, the communication
// layer's connect and accept limits, the bounded queue's wait balance and the
// status block. A timer belongs to one thread; no lock.
#pragma once

#include <sys/time.h>

#include "common/ut/nfdate.h"

// Creates a stopped timer with interval 0 and start now; null when memory is
// short. Every call below takes null as "no timer".
void* dsCreateTimer();
void dsDestroyTimer(void* timer);
// Starts the period now: the timer pops every seconds from here.
void dsStartTimer(void* timer, unsigned seconds);
void dsStopTimer(void* timer);
// Whole seconds since the period began; 0 for null.
double dsElapsedTime(void* timer);
// 1 when a running timer with an interval above 0 has reached it, and then the
// period begins again now; else 0.
int dsHasTimerPopped(void* timer);
// Interval minus elapsed time for a running timer, never below 0; else 0.
double dsTimeRemaining(void* timer);
// Lengthens (or with a negative count shortens) the interval; it never goes
// below 0. Writes the new interval to standard error.
void dsAdjustTime(void* timer, int seconds);
// Whole seconds of seconds as hours, minutes and seconds.
void dsFormatTime(double seconds, unsigned* hours, unsigned* minutes, unsigned* secs);

// Phases rvqSleep calls its callback with.
constexpr unsigned char RVQSLEEP_START = 0;
constexpr unsigned char RVQSLEEP_POLL = 1;  // an answer of 101 (RC_ABORT) stops the sleep
constexpr unsigned char RVQSLEEP_UPDATE = 2;
constexpr unsigned char RVQSLEEP_ABANDONED = 3;
constexpr unsigned char RVQSLEEP_FINISHED = 4;
constexpr unsigned char RVQSLEEP_PAUSE = 5;  // the callback does the waiting here
using rvqSleepCallback = int (*)(unsigned char phase, void* timer, void* context);
// Sleeps seconds, all waiting done by callback in its pause phase: 1 when the
// time has run out, 0 when the callback stopped the sleep (or no timer could
// be made: the callback is then not called). A 0-second sleep ends only by
// the callback.
int rvqSleep(unsigned seconds, rvqSleepCallback callback, void* context);

// The current time of day with microseconds.
void GetTod(timeval* now);
// Microseconds from earlier to later; a later with fewer seconds than earlier
// is taken as the next day (86400 seconds are added to it, in place).
double SubTod(timeval* later, timeval* earlier);
// The transfer time of a progress report: microseconds from *last to now,
// 0 when *last was never set (all zero) or the clock went back; *last
// becomes now for the next report. The caller serialises its reports.
double dsTimeSinceLastReport(timeval* last);
// Reads the time of day into now and stores the whole seconds since start as
// hour, minute and second of out; out's other fields stay as they are.
void dsTimerCalcElapsedTime(nfDate* out, timeval* now, timeval* start);

// The second clock the timers read; tests replace it (null: the time of day).
using dsTimerClock = long (*)();
void dsTimerSetClock(dsTimerClock clock);
// The time of day GetTod reads; tests replace it (null: the system's).
using dsTodClock = void (*)(timeval* now);
void dsTimerSetTodClock(dsTodClock clock);
