// The performance-counter record: transfer counters the task status copies in,
// turned into per-second rates over a timer and handed to the platform layer's
// counters. This platform has no counters, so a record stays inactive. Used by
// the task status under test flag TEST_PERFMON; a record belongs to one thread,
// no lock.
#pragma once

#include <cstdint>

constexpr unsigned PERFCNT_RATES = 6;  // one rate per counter, in the counters' order

struct PerformanceCounterData_t {
  uint64_t bytes;             // bytes transferred
  uint64_t preCompressBytes;  // bytes before compression
  uint32_t objects;           // objects completed
  uint32_t count32;           // further counters of the status code
  uint64_t count64[2];
  void* timer;                  // dstimer of the measured period; null while inactive
  double rates[PERFCNT_RATES];  // per second, computed by reportPerformanceCounterData
  int active;                   // 1 while the platform layer counts
};

// Clears the record and, when the platform layer supports counters, makes it
// active with a timer started now. 1 when active, else 0 (always here).
int initPerformanceCounterData(PerformanceCounterData_t* data);
// For an active record: when at least one whole second has elapsed on the
// timer, every rate becomes its counter divided by those seconds; then the
// platform layer reports them. Nothing for an inactive record.
void reportPerformanceCounterData(PerformanceCounterData_t* data);
// For an active record: makes it inactive, destroys the timer and lets the
// platform layer clean up. Nothing for an inactive record.
void cleanupPerformanceCounterData(PerformanceCounterData_t* data);
