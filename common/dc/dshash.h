// Block checksums of the sub-file cache: the 256-bit eight-word checksum over
// the blocks of a block checksum base, over new versions compared with it and
// over whole base files for their meta files. Pure functions, no lock.
#pragma once

constexpr unsigned DS_HASH_WORDS = 8;                  // a to h
constexpr unsigned DS_HASH_SEED = 0x9E3779B9u;         // every word's starting value in the cache
constexpr unsigned DS_HASH_BYTES = 4 * DS_HASH_WORDS;  // 32, one checksum as stored

// Sets the eight words at state to DS_HASH_SEED.
void dsHashSeed(unsigned* state);
// Mixes length bytes of data into the eight words at state (the result
// replaces them). A length of 0 still mixes the state.
void dsHash32(const unsigned char* data, unsigned length, unsigned* state);
// The same for a 64-bit length; for every length below 2^32 the words equal
// those of dsHash32.
void dsHash64(const unsigned char* data, unsigned long long length, unsigned* state);

struct dcObject;
// The dcObject slot: 1 when the eight words of x and y are equal, 0 when any
// differs or an argument is null.
int ccHashValuesEqual(dcObject* obj, const unsigned* x, const unsigned* y);
