// The 32-bit cyclic redundancy check that protects verbs when the CRC
// capability is on: sender and receiver each compute it over the verb bytes.
#pragma once

#include <cstddef>
#include <cstdint>

extern const unsigned int kvr_crctab[256];

// Folds len bytes of data into *value (start at 0 for a new verb; feed a long
// buffer in pieces by carrying *value). Returns 0; 1 for null data, 2 for a
// length below 1, 3 for a null value pointer; on error nothing is touched.
int kvr_crc_32(const unsigned char* data, int len, unsigned int* value);

// The ways the value is computed, each giving the same result; for the tests
// and the benchmark. crcFolded multiplies where the processor can (and falls
// back to crcSliced where it cannot or the data is short).
namespace kvr_crc_detail {
uint32_t crcBytewise(uint32_t value, const unsigned char* data, size_t len);
uint32_t crcSliced(uint32_t value, const unsigned char* data, size_t len);
uint32_t crcFolded(uint32_t value, const unsigned char* data, size_t len);
bool crcFoldedAvailable();
}  // namespace kvr_crc_detail
