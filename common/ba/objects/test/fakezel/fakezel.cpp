// An application-server plug-in for the tests, scripted through the
// environment: FAKE_ZEL_DIR is the file-list location the prepare-backup
// entry names, FAKE_ZEL_LOCK its lock reason, FAKE_ZEL_APPVER "V.R.L" the
// application-server version the prepare entries report (default 6.1.0),
// FAKE_ZEL_FAIL "Entry:code" makes one entry fail, FAKE_ZEL_QOBJS the
// objects the local query lists (default 1), FAKE_ZEL_SKIP the one of them
// whose flag at 1620 is set (every one when unset), FAKE_ZEL_TOUCH a file the
// list generation (prepare with offline 1 and force 0 after the backup)
// appends to. Every call is appended as one
// line to the file FAKE_ZEL_LOG.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ut/piblocks.h"

namespace {

const char* env(const char* name, const char* dflt = "") {
  const char* v = getenv(name);
  return v != nullptr ? v : dflt;
}

uint32_t u32(const void* b, size_t at) {
  uint32_t v;
  memcpy(&v, static_cast<const unsigned char*>(b) + at, sizeof v);
  return v;
}
void put16(void* b, size_t at, int16_t v) { memcpy(static_cast<unsigned char*>(b) + at, &v, sizeof v); }
void put32(void* b, size_t at, uint32_t v) { memcpy(static_cast<unsigned char*>(b) + at, &v, sizeof v); }
const char* text(const void* b, size_t at) { return static_cast<const char*>(b) + at; }
void putText(void* b, size_t at, size_t len, const char* s) {
  snprintf(static_cast<char*>(b) + at, len, "%s", s);
}

void log(const std::string& line) {
  const char* path = getenv("FAKE_ZEL_LOG");
  if (path == nullptr) return;
  if (FILE* f = fopen(path, "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

// The scripted failure code of entry, 0 when it succeeds.
int16_t failure(const char* entry) {
  const std::string spec = env("FAKE_ZEL_FAIL");
  const size_t colon = spec.find(':');
  if (colon == std::string::npos || spec.compare(0, colon, entry) != 0) return 0;
  return static_cast<int16_t>(atoi(spec.c_str() + colon + 1));
}

void appVersion(void* out, size_t at) {
  int v = 6, r = 1, l = 0;
  sscanf(env("FAKE_ZEL_APPVER", "6.1.0"), "%d.%d.%d", &v, &r, &l);
  put16(out, at, static_cast<int16_t>(v));
  put16(out, at + 2, static_cast<int16_t>(r));
  put16(out, at + 4, static_cast<int16_t>(l));
}

int listed = 0;

}  // namespace

extern "C" {

int piQueryApp(piQueryAppIn_t* in, piQueryAppOut_t* out) {
  if (in == nullptr || in->stVersion != 1) return -1;
  out->stVersion = 3;
  snprintf(out->shortName, sizeof out->shortName, "%s", "PIZEL");
  snprintf(out->libName, sizeof out->libName, "%s", "libPlugZel.so");
  snprintf(out->banner, sizeof out->banner, "%s", "Test application-server plug-in");
  out->version = {5, 5, 4};
  out->funcMap = 1;
  out->type = PI_TYPE_ZEL;
  return 0;
}

int16_t piZelInit(void* in, void*) {
  log("Init version=" + std::to_string(u32(in, 0) & 0xFFFF));
  return failure("Init");
}
void piTerminate() {}

int16_t piZelOpen(void* in, void* out) {
  log(std::string("Open trace=") + text(in, 2));
  put32(out, 4, 77);
  return failure("Open");
}
int16_t piZelClose(void* in, void*) {
  log("Close handle=" + std::to_string(u32(in, 4)));
  return failure("Close");
}

int16_t piZelPrepSend(void* in, void* out) {
  log("PrepSend kind=" + std::to_string(u32(in, 4)) + " node=" + text(in, 8) +
      " force=" + std::to_string(u32(in, 1032)) + " offline=" + std::to_string(u32(in, 1036)) +
      " handle=" + std::to_string(u32(in, 1040)));
  const char* touch = getenv("FAKE_ZEL_TOUCH");
  if (touch != nullptr && u32(in, 1036) == 1 && u32(in, 1032) == 0)
    if (FILE* f = fopen(touch, "a")) {
      fputs("changed while the backup ran\n", f);
      fclose(f);
    }
  putText(out, 2, 1280, env("FAKE_ZEL_DIR"));
  appVersion(out, 1282);
  put16(out, 1288, static_cast<int16_t>(atoi(env("FAKE_ZEL_LOCK", "0"))));
  return failure("PrepSend");
}
int16_t piZelEndSend(void* in, void*) {
  log("EndSend offline=" + std::to_string(u32(in, 4)) + " handle=" + std::to_string(u32(in, 8)));
  return failure("EndSend");
}
int16_t piZelPrepRest(void* in, void* out) {
  log("PrepRest kind=" + std::to_string(u32(in, 4)) + " node=" + text(in, 8) +
      " offline=" + std::to_string(u32(in, 1036)));
  appVersion(out, 2);
  return failure("PrepRest");
}
int16_t piZelEndRest(void* in, void*) {
  log("EndRest handle=" + std::to_string(u32(in, 4)));
  return failure("EndRest");
}

int16_t piZelBeginQuery(void* in, void*) {
  log("BeginQuery kind=" + std::to_string(u32(in, 8)));
  listed = 0;
  return failure("BeginQuery");
}
int16_t piZelGetNextQObj(void*, void* out) {
  if (listed >= atoi(env("FAKE_ZEL_QOBJS", "1"))) return 5115;
  ++listed;
  putText(out, 8, 256, "cell01");
  putText(out, 264, 1024, "/opt/appserver/profiles/p1");
  putText(out, 1289, 256, "node01");
  put32(out, 1548, 1);
  putText(out, 1552, 64, "6.1.0");
  // FAKE_ZEL_SKIP, when set: only the record (counted from 1) it names
  // carries the flag at 1620.
  const char* skip = getenv("FAKE_ZEL_SKIP");
  put32(out, 1620, skip == nullptr || atoi(skip) == listed ? 1 : 0);
  put32(out, 1632, 0);
  return 5116;
}
int16_t piZelEndQuery(void*, void*) {
  log("EndQuery");
  return failure("EndQuery");
}

int16_t piZelSetPassword(void* in, void*) {
  log("SetPassword kind=" + std::to_string(u32(in, 8)) + " node=" + text(in, 12) +
      " user=" + text(in, 268) + " prompt=" + text(in, 524));
  return failure("SetPassword");
}
}
