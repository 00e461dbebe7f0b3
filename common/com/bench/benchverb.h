// Verbs of a given total length for the framing benchmarks: a Data verb with
// the short header up to 65,535 bytes, an ExtData verb with the extended one
// above, the body a fixed byte pattern.
#pragma once

#include <vector>

#include "common/unx/byteorder.h"

namespace benchverb {

constexpr unsigned kVerbData = 7;
constexpr unsigned kVerbExtData = 0x100;

inline std::vector<unsigned char> makeVerb(unsigned length) {
  std::vector<unsigned char> v(length);
  for (unsigned i = 0; i < length; ++i) v[i] = static_cast<unsigned char>(i * 13);
  if (length > 0xFFFF) {
    SetTwo(v.data(), 0);
    v[2] = 8;
    SetFour(v.data() + 4, kVerbExtData);
    SetFour(v.data() + 8, length);
  } else {
    SetTwo(v.data(), static_cast<unsigned short>(length));
    v[2] = kVerbData;
  }
  v[3] = 0xA5;
  return v;
}

}  // namespace benchverb
