// Verbs of a given total length for the framing benchmarks: a Data verb with
// the short header up to 65,535 bytes, an ExtData verb with the extended one
// above, the body a fixed byte pattern; and what a peer sends of one, behind
// its CRC verb when CRC verbs are on.
#pragma once

#include <vector>

#include "common/unx/byteorder.h"
#include "shared/util/crc32.h"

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

// The verb as a peer sends it: with crcMode 1 (data verbs) or 2 (every verb)
// behind the 21-byte CRC verb that covers it.
inline std::vector<unsigned char> peerStream(const std::vector<unsigned char>& verb,
                                             unsigned crcMode) {
  std::vector<unsigned char> stream;
  if (crcMode != 0) {
    stream = {0, 0, 8, 0xA5, 0, 3, 0, 0, 0, 0, 0, 21, 0};
    stream.resize(21);
    unsigned crc = 0;
    kvr_crc_32(verb.data(), static_cast<int>(verb.size()), &crc);
    SetFour(stream.data() + 13, crc);
    SetFour(stream.data() + 17, verb.size() > 0xFFFF ? kVerbExtData : kVerbData);
  }
  stream.insert(stream.end(), verb.begin(), verb.end());
  return stream;
}

}  // namespace benchverb
