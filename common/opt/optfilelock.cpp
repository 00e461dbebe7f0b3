/*
 * Creates its single mutex on the first call and returns that same object afterwards.
 */
#include "common/opt/optfilelock.h"

std::recursive_mutex& optFileMutex() {
  static std::recursive_mutex m;
  return m;
}
