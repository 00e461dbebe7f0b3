// Path names for the matching benchmarks: the same list on every run, so that
// results of two runs compare.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// 20 path names of each depth from 3 to 15: depth - 1 directories drawn from
// parts, then a leaf drawn from leaves, by a fixed linear congruential sequence.
template <size_t P, size_t L>
std::vector<std::string> makePaths(const char* const (&parts)[P], const char* const (&leaves)[L]) {
  std::vector<std::string> paths;
  unsigned seed = 7;
  for (int depth = 3; depth <= 15; ++depth) {
    for (int n = 0; n < 20; ++n) {
      std::string p;
      for (int d = 0; d < depth - 1; ++d) {
        seed = seed * 1103515245u + 12345u;
        p += "/";
        p += parts[(seed >> 16) % P];
      }
      seed = seed * 1103515245u + 12345u;
      p += "/";
      p += leaves[(seed >> 16) % L];
      paths.push_back(p);
    }
  }
  return paths;
}

}  // namespace testsupport
