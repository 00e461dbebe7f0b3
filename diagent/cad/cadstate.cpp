#include "diagent/cad/cadstate.h"

#include <cstdlib>

#include "common/thrd/psthread.h"
#include "diagent/common/diinit.h"

std::atomic<int> cadAgentPort{0};
std::atomic<int> isCadWaitingforServerTap{0};

namespace {

// The environment variable as a number within [low, high], else fallback.
int envNumber(const char* name, int low, int high, int fallback) {
  const char* v = getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  if (*end != '\0' || n < low || n > high) return fallback;
  return static_cast<int>(n);
}

}  // namespace

int cadSecondMs() {
  static const int ms = envNumber("RVQCAD_TEST_SECOND_MS", 1, 1000, 1000);
  return ms;
}

int cadWaitSeconds(unsigned seconds) {
  // In steps of at most one daemon second, so that an end request is seen soon.
  for (unsigned i = 0; i < seconds; ++i) {
    if (psThreadEndRequested()) return 1;
    psThreadDelay(cadSecondMs());
  }
  return psThreadEndRequested() ? 1 : 0;
}

int cadTestServicesMask() { return envNumber("RVQCAD_TEST_SERVICES", 0, 3, -1); }

int cadTestHttpPort() { return envNumber("RVQCAD_TEST_HTTPPORT", 0, 65535, -1); }

// The daemon adds nothing to the session clean-up table.
void diCliSetCleanUp(void (**)(void*)) {}
