// The object byte stream: an object's file data and access control list as
// typed blocks behind a one-byte version, produced for backup by fioRead and
// consumed on restore by fioWrite in chunks of any size, over the local file
// handle of hlopen.h. One handle per object and pass, never shared between
// threads; no lock of its own (HlOpen takes the file I/O mutex).
#pragma once

#include <cstdint>

#include "common/fio/fioattrib.h"

struct fileSpec_t;

// ---- Stream format: a main header, then blocks; sizes big-endian ----
// | part          | offset | size | contents                                  |
// | main header   |      0 |    1 | version: 4 written; 1 to 4 accepted        |
// | block header  |      0 |    1 | block type (sdbVector)                     |
// |               |      1 |    4 | block size, high 32 bits (versions 2-4)    |
// |               |      5 |    4 | block size, low 32 bits (versions 2-4)     |
// | block data    |      9 | size | the block's bytes                          |
// A version-1 block header is 5 bytes: the type and a 32-bit size. No
// trailer; an object without a non-empty block has an empty stream (no main
// header). Blocks come in table order, at most one of each type; empty
// blocks are not written. Type 0 ends a stream; it is accepted, never written.
constexpr uint8_t FIO_STREAM_VERSION = 4;
constexpr uint8_t FIO_STREAM_VERSION_1 = 1;
constexpr int16_t FIO_BLOCK_HDR_LEN = 9;
constexpr int16_t FIO_BLOCK_HDR_LEN_V1 = 5;
constexpr unsigned FIO_HDR_OFF_TYPE = 0;
constexpr unsigned FIO_HDR_OFF_SIZE = 1;

// Block types.
constexpr uint32_t SDB_TYPE_EOF = 0;
constexpr uint32_t SDB_TYPE_TERMINATOR = 1;  // ends the table; never found
constexpr uint32_t SDB_TYPE_FILE_DATA = 0x02;
constexpr uint32_t SDB_TYPE_ACL_OLD = 0x11;
constexpr uint32_t SDB_TYPE_ACL_STRUCT = 0x23;

// Applicability of a row.
constexpr uint32_t SDB_APPLY_ALL = 0;
constexpr uint32_t SDB_APPLY_FILES = 1;  // kinds 1 and 4
constexpr uint32_t SDB_APPLY_DIRS = 2;
constexpr uint32_t SDB_APPLY_SYSTEM_OBJECT = 3;
// Read and write operations of a row.
constexpr uint32_t SDB_OP_NONE = 0;  // reading: the table ends here
constexpr uint32_t SDB_OP_DONT_PERFORM = 1;
constexpr uint32_t SDB_OP_STREAMED = 2;
constexpr uint32_t SDB_OP_BUFFERED = 3;

// A buffered block's buffer is at least this large and kept across blocks.
constexpr uint32_t FIO_BLOCK_BUF_MIN = 64512;
// A restored buffered block larger than this is refused (150): its size
// comes from the stream and would otherwise be allocated as announced.
constexpr uint64_t FIO_BLOCK_BUF_MAX = 64ull * 1024 * 1024;

// The system-object types whose stream is empty; restored as file data.
constexpr uint32_t FIO_SYSOBJ_TYPE_A = 512;
constexpr uint32_t FIO_SYSOBJ_TYPE_B = 65536;

using sdbOpenFn = int (*)(fileSpec_t*, Attrib*, int16_t, uint64_t*, void**, void*);
using sdbIoFn = int (*)(void*, uint8_t*, uint32_t, uint32_t*);
using sdbCloseFn = int (*)(void*);

struct sdbRow {
  uint32_t type;
  uint32_t applies;  // SDB_APPLY_*
  uint32_t readOp;   // SDB_OP_*
  uint32_t writeOp;
  sdbOpenFn open;
  sdbCloseFn close;
  sdbIoFn read;
  sdbIoFn write;
};
extern const sdbRow sdbVector[];
// Index of the first row of type, searched up to the terminator; -1 when none.
int SearchVector(uint32_t type);

constexpr uint32_t FIO_EYECATCHER = 0x0F1E2D3C;
constexpr uint32_t FIO_EYECATCHER_CLOSED = 0xFFFFFFFF;

// FIOHandle::state bits.
constexpr uint32_t FIO_STATE_NO_ATTRIB = 0x01;    // block operations get a null attribute pointer
constexpr uint32_t FIO_STATE_BLOCK_OPEN = 0x02;   // stream is a block handle
constexpr uint32_t FIO_STATE_LOCAL_OPEN = 0x04;   // hlHandle is valid
constexpr uint32_t FIO_STATE_MAIN_HDR = 0x08;     // the main header was produced or consumed
constexpr uint32_t FIO_STATE_BLOCK_HDR = 0x10;    // the current block's header was
constexpr uint32_t FIO_STATE_NO_DATA_YET = 0x20;  // no file-data block written yet

struct FIOHandle {
  uint32_t eyeCatcher;  // FIO_EYECATCHER while valid
  int16_t mode;         // HL_MODE_* (64 is kept as 2)
  Attrib attrib;        // given to fioOpen, or read by it
  int32_t vecPos;       // current sdbVector row
  uint32_t state;       // FIO_STATE_*
  void* hlHandle;
  void* stream;        // the current block's handle
  uint64_t remaining;  // bytes of the current block still to produce or consume
  uint8_t* blockBuf;   // a buffered block, whole; kept across blocks
  uint32_t blockBufSize;
  uint32_t blockBufPos;  // blockBuf[0, blockBufPos) filled (writing) or sent (reading)
  uint64_t processed;    // bytes of the current block done (traced)
  uint8_t hdrBytes[FIO_BLOCK_HDR_LEN];  // hdrBytes[0, hdrHave) of the header being taken
  uint16_t streamVersion;
  int16_t hdrLen;
  int32_t hdrHave;
  fileSpec_t* spec;  // not owned
};

// Opens spec's object in mode (HL_MODE_*: reads 1, 8, 16, 128; writes 2, 4,
// 32, 256, and 64 which first makes a write-protected target writable).
// attrib may be null; reads then take the object's own. extra goes to
// HlOpen. A write (2, 4) into a directory that does not exist creates the
// missing directories and opens once more. 0 and the handle, or the code and
// a null handle: 102, 106, 108 (mode 4, the object exists), or HlOpen's code.
int fioOpen(fileSpec_t* spec, Attrib* attrib, int16_t mode, void* extra, void** handleOut);
// The next at most bufLen bytes of the stream in *produced (a few bytes of
// buf may stay unused: a header is never split). 0; 121 with nothing
// produced at the end; 106 for a handle opened for writing; 110; or a block
// operation's code. Buffers are at least 10 bytes.
int fioRead(void* handle, uint8_t* buf, uint32_t bufLen, uint32_t* produced);
// The stream into count pieces of lens[i] bytes laid end to end in buf,
// each filled as one fioRead of lens[i] bytes after the one before would
// fill it (fills[i] its count; the rest of a piece stays unused), with the
// file's bytes read across pieces at once. The answers of fioRead; each
// piece holds at least 10 bytes.
int fioReadPieces(void* handle, uint8_t* buf, const uint32_t* lens, uint32_t count,
                  uint32_t* fills);
// Consumes len bytes of a stream (*consumed). 0; 106 for a handle opened
// for reading; 110; 111 a buffered block not taken whole; 131 bytes after
// an end-of-stream block; 150 an unknown version or block type, or a
// buffered block over FIO_BLOCK_BUF_MAX; 197, 288 from the ACL write; or a
// block operation's code.
int fioWrite(void* handle, uint8_t* buf, uint32_t len, uint32_t* consumed);
// Back to the start of a reading handle: HlOpen's result.
int fioGotoStart(void* handle);
// The attributes of the object a backup read holds open, read through its
// descriptor (fioGetAttribFd); *moved is 1 when the object changed in any way
// since the open (its change time moved) or has no name left, else 0.
// 0; 110; 109 when the handle is no backup read with a descriptor.
int fioGetOpenAttrib(void* handle, Attrib* attr, int* moved);
// A writing handle takes length bytes of raw file data without headers.
int fioPrepareForPFR(void* handle, uint64_t length);
// Closes the block and the local file and frees the handle; creates the
// empty file of a restore without a file-data block. HlClose's result.
int fioClose(void* handle);
// Before a restore: when spec's object does not exist, creates the missing
// directories of its path (for a directory object, of the directory itself).
// The access check's result when it exists, else the creation's.
int fioMkRestorePath(fileSpec_t* spec, Attrib* attrib);
// Opens and closes the file-data block of a writing handle, so that the
// object exists as an empty file.
int MakeEmptyFile(FIOHandle* h);
