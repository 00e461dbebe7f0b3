// The test programs' hook set: each hook the common library calls is recorded
// here so that a test can check which hooks ran and with what.
#pragma once

#include <string>
#include <vector>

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

// SwitchProcess calls since the program started (not recorded as calls).
long switchProcessCount();

}  // namespace testhooks
