// The byte differencer: compares a new file with the cached copy of its base
// through a rolling hash over fixed windows and writes a delta file of literal
// runs and copies from the base. Driven by the delta object for each file the
// sub-file cache chooses; every call has its own state, no lock.
#pragma once

#include <cstdint>

#include "common/dc/dcdeltafile.h"

// The settings of a run, fixed by the delta object: window length W and
// hash table size T (entries). Every window position is indexed (sampling 1),
// so the hash modulus is T.
struct dcDiffSettings {
  unsigned windowLength = 16;
  unsigned hashTableSize = 1048576;
};

// Files of this size or more are not differenced (offsets are 32 bits).
constexpr uint64_t DC_DIFF_MAX_FILE = 1ull << 32;

// The rolling hash of a window: P = 256^W mod M; direct h = (b + 256h) mod M
// over the window; rolled from the window at p-1 to p,
// h' = ((in - (out * P) mod M + 256h) mod 2^32) mod M.
struct dcRollingHash {
  uint32_t modulus;
  uint32_t window;
  uint32_t power;  // 256^window mod modulus
  uint32_t mask;   // modulus - 1 when the modulus is a power of two, else 0
};
dcRollingHash KRInit(uint32_t window, uint32_t modulus);
uint32_t KRHash(const dcRollingHash& kr, const unsigned char* window);
uint32_t KRHashInc(const dcRollingHash& kr, uint32_t hash, unsigned char out, unsigned char in);

// Writes the whole delta (header, commands, END) of newData against base to
// out. 0; 102 when the hash table cannot be had; 109 for a bad setting or a
// null buffer with a size; 4539 for a file of 4 GiB or more; the writer's code.
int dcHPCPDiffBuffers(const dcDiffSettings* settings, const unsigned char* base, uint64_t baseSize,
                      const unsigned char* newData, uint64_t newSize, DcDeltaWriter* out);

// Maps both files and writes their delta into a new file at deltaPath (never
// an existing one, never through a link). 0; 109 for a null argument; 4515
// when the base cannot be mapped; the mapping's code for the new file; 4539;
// 4504 when the delta file cannot be created; 102; 4519. A delta file left
// behind is complete: a failure after its creation removes it.
int dcHPCPDiff(const dcDiffSettings* settings, const char* basePath, const char* newPath,
               const char* deltaPath);
