// The file systems' clock for tests that order a change against the start of
// an operation: waits, by polling the clock and never by sleeping, until a
// change time lies in the past.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>

#include "common/unx/psfile.h"

namespace testsupport {

// Waits until the clock the file systems stamp change times with has moved
// past the change time of path (not followed): an operation that begins then
// did not make it. false when path cannot be looked at.
inline bool waitPastChange(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  struct timespec now;
  do {
    psFileClockNow(&now);
  } while (now.tv_sec < st.st_ctim.tv_sec ||
           (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec <= st.st_ctim.tv_nsec));
  return true;
}

}  // namespace testsupport
