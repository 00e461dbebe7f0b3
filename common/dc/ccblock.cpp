#include "common/dc/ccblock.h"

#include "common/dc/dshash.h"
#include "common/unx/psfile.h"
#include "common/unx/testflagrec.h"

unsigned ccBlockSizeFor(unsigned long long size, unsigned granularity) {
  unsigned long long block = CC_BLOCK_SIZE;
  unsigned long long limit = CC_BLOCK_DATA_LIMIT;
  // A flag value of 0 names no block size: keep the default rather than divide by it.
  if (TEST_DELTABLOCKSIZE.set && TEST_DELTABLOCKSIZE.value != 0) {
    block = TEST_DELTABLOCKSIZE.value;
    limit = 1048576;
  }
  if (DS_HASH_BYTES * size / block > limit) {
    block = DS_HASH_BYTES * size / limit + 1;
    if (block >= CC_MAX_BLOCK_SIZE) block = CC_MAX_BLOCK_SIZE;
  }
  // Views of a file start at multiples of the granularity; a platform that
  // reports none leaves the block as it is.
  if (size > CC_BLOCK_DATA_LIMIT && granularity != 0) {
    if (block > granularity)
      block -= block % granularity;
    else
      while (granularity % block != 0) ++block;
  }
  return static_cast<unsigned>(block);
}

unsigned ccGetBlockSize(dcObject*, unsigned long long size) {
  return ccBlockSizeFor(size, psGetAllocationGranularity());
}

unsigned long long ccBlockFileSize(dcObject* obj, unsigned long long size) {
  unsigned long long block = ccGetBlockSize(obj, size);
  return CC_BLOCK_FILE_HEADER + DS_HASH_BYTES * ((size + block - 1) / block);
}
