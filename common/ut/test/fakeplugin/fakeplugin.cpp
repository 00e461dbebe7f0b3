// A plug-in library for the loader's tests, built several times with other
// identities: FAKE_TYPE, FAKE_NAME, FAKE_VERSION/RELEASE/LEVEL, FAKE_NO_QUERY
// (no piQueryApp at all). Its init entry counts the callers inside it at once;
// its terminate entry appends the short name to the file named by
// FAKE_PI_TERMINATE_LOG.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/ut/piblocks.h"

#ifndef FAKE_TYPE
#define FAKE_TYPE 5
#endif
#ifndef FAKE_NAME
#define FAKE_NAME "PIIMAGE"
#endif
#ifndef FAKE_VERSION
#define FAKE_VERSION 5
#define FAKE_RELEASE 5
#define FAKE_LEVEL 4
#endif

namespace {
std::atomic<int> inside{0};
std::atomic<int> mostInside{0};
std::atomic<int> initCalls{0};

int16_t countedInit(void*, void*) {
  const int now = ++inside;
  int seen = mostInside.load();
  while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
  }
  ++initCalls;
  usleep(2000);
  --inside;
  return 0;
}
}  // namespace

extern "C" {

#ifndef FAKE_NO_QUERY
int piQueryApp(piQueryAppIn_t* in, piQueryAppOut_t* out) {
  if (in == nullptr || in->stVersion != 1) return -1;
  out->stVersion = 3;
  snprintf(out->shortName, sizeof out->shortName, "%s", FAKE_NAME);
  snprintf(out->libName, sizeof out->libName, "libPlug%s.so", FAKE_NAME);
  snprintf(out->banner, sizeof out->banner, "Test plug-in %s\nfor the loader", FAKE_NAME);
  out->version.version = FAKE_VERSION;
  out->version.release = FAKE_RELEASE;
  out->version.level = FAKE_LEVEL;
  out->funcMap = 1;
  out->type = FAKE_TYPE;
  out->specific = nullptr;
  out->fourthVersion = 7;
  snprintf(out->versionSuffix, sizeof out->versionSuffix, "%s", "beta");
  return 0;
}
#endif

int16_t piImgInit(void* in, void* out) { return countedInit(in, out); }
int16_t piNasInit(void* in, void* out) { return countedInit(in, out); }

void piTerminate() {
  const char* log = getenv("FAKE_PI_TERMINATE_LOG");
  if (log == nullptr) return;
  if (FILE* f = fopen(log, "a")) {
    fprintf(f, "%s\n", FAKE_NAME);
    fclose(f);
  }
}

// For the tests: the most callers inside the init entry at once, and calls.
int fakeMostInside() { return mostInside.load(); }
int fakeInitCalls() { return initCalls.load(); }
}
