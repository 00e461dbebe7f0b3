#include "common/opt/optfilelock.h"

std::mutex& optFileMutex() {
  static std::mutex m;
  return m;
}
