// The test programs' hook set: each hook the common library calls is recorded
// here so that a test can check which hooks ran and with what.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct loginStruct_t;

namespace testhooks {

struct Call {
  std::string hook;  // hook name, e.g. "clOutOfMemory"
  long arg;          // its integer argument, or 0
};

// Calls recorded since the last reset, in order.
std::vector<Call> calls();
void reset();

// Results the hooks give while set (default 0).
void setConsoleInitResult(int rc);
void setConsoleResetResult(int rc);
void setBetweenFilesResult(int rc);
void setStdinRedirected(int v);

// The login hook's answer while set: the function sees the type and the
// record (still recorded as a call). Empty: answer 0. reset() empties it.
using LoginHook = std::function<int(unsigned short loginType, loginStruct_t* login)>;
void setLoginHook(LoginHook hook);

// SwitchProcess calls since the program started (not recorded as calls).
long switchProcessCount();

}  // namespace testhooks
