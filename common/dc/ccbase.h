// The files of the sub-file cache directory: names of bases, meta files,
// delta and temporary files; the making of copy and block checksum bases;
// meta files and their checks; removal. Slots of dcObject, called by the
// differencers and the delta decision. The counter names and ccBaseName take
// the cache mutex; the file operations take none (only the thread holding an
// entry busy touches its files).
#pragma once

#include "common/dc/dcobject.h"
#include "common/dc/dshash.h"

// The meta file of a base, integers in the machine's byte order; written from
// the start of the file, anything after the record is never read.
//
// | Offset | Size | Content                                        |
// |--------|------|------------------------------------------------|
// | 0      | 4    | tag CC_META_TAG                                |
// | 4      | 32   | checksum of the base file: eight 32-bit words  |
// | 36     | 4    | the entry's baseEpoch                          |
// | 40     | 4    | length N of the name                           |
// | 44     | N    | the entry's pathName                           |
// | 44 + N | 1    | 0                                              |
// | 45 + N | 2    | zero                                           |
constexpr unsigned CC_META_TAG = 0x616C7554u;
constexpr unsigned CC_META_OFF_TAG = 0;
constexpr unsigned CC_META_OFF_CHECKSUM = 4;
constexpr unsigned CC_META_OFF_EPOCH = 36;
constexpr unsigned CC_META_OFF_NAME_LEN = 40;
constexpr unsigned CC_META_OFF_NAME = 44;
constexpr unsigned CC_META_TRAILER = 3;      // the terminator and two zero bytes
constexpr unsigned CC_META_NAME_MAX = 1279;  // longest name a record holds

// The block checksum base (CC_BLOCKED_FILE), integers in the machine's byte
// order: the block size B (4 bytes, CC_BLOCK_FILE_HEADER), then one
// DS_HASH_BYTES checksum per block i over bytes [i*B, min((i+1)*B, size)).

// Mapping windows never exceed this many bytes.
constexpr unsigned CC_MAP_WINDOW = 65536;

// A read-only view of [offset, offset + length) of the open file fd, unmapped
// with psFileUnmap; null when the file no longer holds those bytes (it was
// shortened since its size was taken) or the view cannot be mapped.
unsigned char* ccMapWindow(int fd, unsigned long long offset, unsigned length);

struct ccMetaFile_t {
  unsigned tag;
  unsigned checksum[DS_HASH_WORDS];
  int baseEpoch;
  unsigned nameLen;
  char name[CC_META_NAME_MAX + 1];
};

// ccRemoveFile's which
constexpr unsigned char CC_REMOVE_META = 0;
constexpr unsigned char CC_REMOVE_BASE = 1;

int ccBaseName(dcObject* obj, int key, char* out);
int ccPathName2Index(dcObject* obj, const char* path, int* key);
int ccIsBaseName(dcObject* obj, const char* name);
void ccGetDeltaFileName(dcObject* obj, char* out);
void ccGetTempEfsFileName(dcObject* obj, char* out);
int ccGetFileSize(dcObject* obj, const char* path, unsigned long long* size);

int ccCopy(dcObject* obj, int key, const char* source, unsigned long long* size);
// Copies source into a new or replaced target (never through a link at the
// target's name); *copied: the bytes copied.
int CcCopyFile(const char* source, const char* target, unsigned long long* copied);
int ccBlockCopy(dcObject* obj, int key, unsigned long long fileSize, const char* source,
                unsigned long long* size);
int ccBlockCache(dcObject* obj, unsigned blockSize, const char* source, const char* target,
                 unsigned long long fileSize, unsigned long long* size);
unsigned ccGetMappingSize(dcObject* obj, unsigned blockSize, unsigned long long fileSize);

int ccHashFile(dcObject* obj, const char* path, unsigned* checksum);
int ccUpdateMetaFile(dcObject* obj, int key, unsigned* checksum);
int CcGetMetaFileData(dcObject* obj, const char* path, ccMetaFile_t* record);
int ccVerifyMetaFile(dcObject* obj, ccHashEntry* entry, unsigned* checksum);

// The caller holds the cache mutex: a removal lowers the cache's bytesUsed.
int ccRemoveFiles(dcObject* obj, int key);
int CcRemoveFile(dcObject* obj, int key, unsigned char which);
