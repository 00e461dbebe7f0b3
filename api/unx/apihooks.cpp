// The interface library's program hooks: the common library calls them by
// name. The library never prompts: a sign-on takes the password the caller
// gave at session start, found through the session's client-use pointer
// (the handle's anchor).
#include <cstdlib>
#include <cstring>

#include "api/common/apianchor.h"
#include "common/mem/rvqmem.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/ut/loginrec.h"

int ScheduleMode = 0;

namespace {

// The handle's stored password, or null when it has none.
const char* storedPassword(void* clientUse) {
  auto* anchor = static_cast<S_DSANCHOR*>(clientUse);
  if (anchor == nullptr || anchor->magic != AN_ANCHOR_MAGIC || anchor->data == nullptr)
    return nullptr;
  const char* p = anchor->data->password;
  return p != nullptr && p[0] != '\0' ? p : nullptr;
}

void copyPassword(char* out, unsigned capacity, const char* pw) {
  if (out == nullptr || capacity == 0) return;
  size_t n = strnlen(pw, capacity);
  memcpy(out, pw, n);
  out[n] = '\0';
}

}  // namespace

int gsLoginCallback(unsigned short loginType, loginStruct_t* login) {
  if (login == nullptr) return 0;
  switch (loginType) {
    case LOGIN_TYPE_CREDENTIALS: {
      if (const char* pw = storedPassword(login->cred.clientUse))
        copyPassword(login->cred.password, login->cred.pswdCap, pw);
      return 0;
    }
    case LOGIN_TYPE_PSWD_EXPIRED:
      return RC_PSWD_EXPIRED;
    case LOGIN_TYPE_PSWD_NEEDED: {
      const char* pw = storedPassword(login->needed.clientUse);
      if (pw == nullptr) return RC_AUTH_FAILURE;
      copyPassword(login->needed.password, login->needed.capacity, pw);
      return 0;
    }
    case LOGIN_TYPE_OPEN_REG:
      return RC_NODE_UNKNOWN;
    default:
      return 0;
  }
}

void clOutOfMemory(int line) {
  (void)line;
  rvqFreeMemoryList();
  exit(-1);
}

int clBetweenFiles(int argc, char** argv) {
  (void)argc, (void)argv;
  return 0;
}
int clConsoleInit(dsInitInfo* info) {
  (void)info;
  return 0;
}
int clConsoleReset(dsInitInfo* info) {
  (void)info;
  return 0;
}
void clConsoleTerm() {}
void clOverrideOptions(clientOptions* opts) { (void)opts; }
void clReportOptionError(optError* err) { (void)err; }
void SwitchProcess(unsigned char how) { (void)how; }
int pkPickHandler(void* data, char* title, int kind) {
  (void)data, (void)title, (void)kind;
  return 0;
}
int clNoMemAlertHandler() { return 1; }
int clNoMemAbortHandler() { return RC_NO_MEMORY; }
int clUtIsStdinRedirected() { return 1; }
