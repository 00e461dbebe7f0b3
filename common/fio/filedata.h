// The file-data block of the object byte stream: FileOpen, FileRead,
// FileWrite and FileClose over a local file handle (hlopen.h). On restore
// FileWrite leaves blocks of zeros as holes when MAKESPARSEFILE asks for it,
// and FileClose fixes the length and applies times, owner and permissions on
// the descriptor. Called through the stream layer's block table; no lock.
#pragma once

#include <cstdint>

#include "common/fio/fioattrib.h"

struct fileSpec_t;
struct HlHandle;

constexpr uint32_t FD_EYECATCHER = 0x0F1E2D3C;
constexpr uint32_t FD_EYECATCHER_CLOSED = 0xFFFFFFFF;
constexpr uint16_t FD_HOLE_BLOCK = 1024;  // block size of hole detection

// FileHandle::state bits.
constexpr uint32_t FD_STATE_LAST_HOLE = 0x1;      // the last piece written was left as a hole
constexpr uint32_t FD_STATE_HOLES_ALLOWED = 0x2;  // hole detection allowed
constexpr uint32_t FD_STATE_NO_WRITE_YET = 0x4;
constexpr uint32_t FD_STATE_SPECIAL = 0x8;  // handled by the platform's special-file calls

// The file-data handle. Fields in order.
struct FileHandle {
  uint32_t eyeCatcher;  // FD_EYECATCHER while valid
  int32_t seqNum;       // process-wide count of file-data opens (traced)
  uint64_t bytes;       // bytes read or written so far, holes included
  uint32_t state;       // FD_STATE_*
  void* specialHandle;
  uint16_t holeBlock;
  uint8_t specialFlags;
  HlHandle* local;
};

// Opens the block over the local handle. Read modes report the file size in
// sizeOut; a size of 0 (or a file this platform does not send) gives 0 with
// no handle. 102, 110 for a local handle that is not one.
int FileOpen(fileSpec_t* spec, Attrib* attrib, int16_t mode, uint64_t* sizeOut, void** handleOut,
             void* local);
// One read: 0 with the count (0 at the end of the file). 106 for a handle
// opened for writing, 110, 152, 830, or the errno translation.
int FileRead(void* h, uint8_t* buf, uint32_t len, uint32_t* got);
// Writes the whole buffer, holes included in *written. 106 for a handle opened
// for reading, 110, 165, or the errno translation.
int FileWrite(void* h, uint8_t* buf, uint32_t len, uint32_t* written);
// Sets the length, times, owner and permissions and frees the handle. 0, 110,
// or the failure to give the file its full length.
int FileClose(void* h);

// The zero tests of hole detection; both are false unless MAKESPARSEFILE is 1.
// A quick test on the first and last byte of the blocks: whether any block
// may be all zero.
bool bufferMayContainSparse(uint8_t* buf, uint32_t len, uint16_t block);
// Whether the len bytes from offset are all zero (a length of 0 counts as zero).
bool IsItSparse(uint8_t* buf, uint32_t offset, uint32_t len);
