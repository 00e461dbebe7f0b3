// The hook set linked into every test program; it records each call.
#include "common/testsupport/testhooks.h"

#include <atomic>
#include <mutex>

#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"

namespace {
// Guards the call list and the login hook. It is not recursive, so code holding it must not call
// record, which takes it too.
std::mutex gLock;
std::vector<testhooks::Call> gCalls;
int gConsoleInitRc = 0;
int gConsoleResetRc = 0;
int gBetweenFilesRc = 0;
int gStdinRedirected = 1;
// Atomic because SwitchProcess raises it without taking gLock.
std::atomic<long> gSwitchCount{0};
testhooks::LoginHook gLoginHook;

// arg keeps the one number a hook passes on: the line for clOutOfMemory, argc for clBetweenFiles,
// the login type or the pick kind; the other hooks give 0.
void record(const char* hook, long arg) {
  std::lock_guard<std::mutex> g(gLock);
  gCalls.push_back({hook, arg});
}
}  // namespace

int ScheduleMode = 0;

namespace testhooks {
std::vector<Call> calls() {
  std::lock_guard<std::mutex> g(gLock);
  // A copy made under the lock, so later hook calls do not change what the caller holds.
  return gCalls;
}
// Leaves gSwitchCount running, so the steps of one test are the difference of two readings.
void reset() {
  std::lock_guard<std::mutex> g(gLock);
  gCalls.clear();
  gConsoleInitRc = gConsoleResetRc = gBetweenFilesRc = 0;
  gStdinRedirected = 1;
  gLoginHook = nullptr;
}
void setConsoleInitResult(int rc) { gConsoleInitRc = rc; }
void setConsoleResetResult(int rc) { gConsoleResetRc = rc; }
void setBetweenFilesResult(int rc) { gBetweenFilesRc = rc; }
void setStdinRedirected(int v) { gStdinRedirected = v; }
void setLoginHook(LoginHook hook) {
  std::lock_guard<std::mutex> g(gLock);
  gLoginHook = std::move(hook);
}
long switchProcessCount() { return gSwitchCount.load(); }
}  // namespace testhooks

int clConsoleInit(dsInitInfo*) {
  record("clConsoleInit", 0);
  return gConsoleInitRc;
}
int clConsoleReset(dsInitInfo*) {
  record("clConsoleReset", 0);
  return gConsoleResetRc;
}
void clConsoleTerm() { record("clConsoleTerm", 0); }
void clOutOfMemory(int line) { record("clOutOfMemory", line); }
void clOverrideOptions(clientOptions*) { record("clOverrideOptions", 0); }
void clReportOptionError(optError*) { record("clReportOptionError", 0); }
int clBetweenFiles(int argc, char**) {
  record("clBetweenFiles", argc);
  return gBetweenFilesRc;
}
// Long loops call this once per step: count, do not record.
void SwitchProcess(unsigned char) { ++gSwitchCount; }
int gsLoginCallback(unsigned short loginType, loginStruct_t* login) {
  record("gsLoginCallback", loginType);
  testhooks::LoginHook hook;
  {
    // Copies the hook and lets the lock go before the call, so that a hook may itself use calls()
    // or setLoginHook without blocking on gLock.
    std::lock_guard<std::mutex> g(gLock);
    hook = gLoginHook;
  }
  return hook ? hook(loginType, login) : 0;
}
int pkPickHandler(void*, char*, int kind) {
  record("pkPickHandler", kind);
  return 0;
}
int clNoMemAlertHandler() {
  record("clNoMemAlertHandler", 0);
  return 1;
}
int clNoMemAbortHandler() {
  record("clNoMemAbortHandler", 0);
  return RC_NO_MEMORY;
}
int clUtIsStdinRedirected() {
  record("clUtIsStdinRedirected", 0);
  return gStdinRedirected;
}
