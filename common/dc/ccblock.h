// Block sizes of block checksum bases: the block size for a file size, fitted
// to the platform's mapping granularity, and the size of the checksum file it
// gives. Pure functions of the size; no lock.
#pragma once

#include "common/dc/dcobject.h"

constexpr unsigned CC_BLOCK_SIZE = 4096;         // the default block size
constexpr unsigned CC_BLOCK_DATA_LIMIT = 65536;  // checksum bytes before the block grows
constexpr unsigned CC_MAX_BLOCK_SIZE = 65536;
constexpr unsigned CC_BLOCK_FILE_HEADER = 4;  // the block size, before the checksums

// The block size for a file of size bytes on a platform whose mapping
// granularity is granularity (0: no fitting).
unsigned ccBlockSizeFor(unsigned long long size, unsigned granularity);
// ccBlockSizeFor with the platform's granularity.
unsigned ccGetBlockSize(dcObject* obj, unsigned long long size);
// Bytes of the block checksum file of a file of size bytes: 4 + 32 per block.
unsigned long long ccBlockFileSize(dcObject* obj, unsigned long long size);
