// Runs each layer of the common library once and prints one line per check;
// exits 0 when all passed.
#include <cstdio>

#include "common/ut/trace.h"

namespace {
int failures = 0;
void check(const char* what, bool ok) {
  printf("%-40s %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) ++failures;
}
}  // namespace

int main() {
  check("trace classes off at start", TR_GENERAL == 0 && TR_ERROR == 0);
  printf("%s\n", failures ? "self-check FAILED" : "self-check passed");
  return failures ? 1 : 0;
}
