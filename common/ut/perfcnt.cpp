#include "common/ut/perfcnt.h"

#include <cstring>

#include "common/unxsvc/psstubs.h"
#include "common/ut/dstimer.h"

int initPerformanceCounterData(PerformanceCounterData_t* data) {
  if (data == nullptr) return 0;
  memset(data, 0, sizeof *data);
  if (psInitPerformanceCounterData(data) == 0) return 0;
  data->timer = dsCreateTimer();
  // Without a timer no rate can be computed: the record stays inactive.
  if (data->timer == nullptr) return 0;
  data->active = 1;
  return 1;
}

void reportPerformanceCounterData(PerformanceCounterData_t* data) {
  if (data == nullptr || !data->active) return;
  double secs = dsElapsedTime(data->timer);
  if (secs > 0) {
    const double counters[PERFCNT_RATES] = {
        static_cast<double>(data->bytes),      static_cast<double>(data->preCompressBytes),
        static_cast<double>(data->objects),    static_cast<double>(data->count32),
        static_cast<double>(data->count64[0]), static_cast<double>(data->count64[1]),
    };
    for (unsigned i = 0; i < PERFCNT_RATES; ++i) data->rates[i] = counters[i] / secs;
  }
  psReportPerformanceCounterData(data);
}

void cleanupPerformanceCounterData(PerformanceCounterData_t* data) {
  if (data == nullptr || !data->active) return;
  data->active = 0;
  dsDestroyTimer(data->timer);
  data->timer = nullptr;
  psCleanupPerformanceCounterData(data);
}
