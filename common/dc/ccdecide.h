// The sub-file cache's decisions for a file the backup sends: as an ordinary
// file, as a delta against its base, or whole as a new base that is then
// added; the adding of that base and the record of how well a delta did.
// Slots of dcObject, called by the backup sender. The table steps hold the
// cache mutex; making a base and its meta file run without it.
#pragma once

#include "common/dc/dcobject.h"

constexpr unsigned long long CC_MIN_FILE = 1024;                 // smaller files take no part
constexpr unsigned long long CC_MAX_DELTA_FILE = 4294967295ull;  // largest file decided on
constexpr unsigned long long CC_BYTE_BOUNDARY_MAX = 3145728;     // largest copy base
constexpr unsigned long long CC_MAX_BLOCK_FILE = 2147483648ull;  // largest block checksum base
constexpr unsigned long long CC_MAX_COPY_GROWTH = 6291456;  // a copy base's file beyond: new base
constexpr float CC_COMPRESSION_LIMIT = 0.4f;  // a delta this large a part of its file: new base

// ccShouldDeltaEncode results
constexpr unsigned char CC_SEND_ORDINARY = 0;
constexpr unsigned char CC_SEND_DELTA = 1;
constexpr unsigned char CC_SEND_NEW_BASE = 2;

// ccAddFile flags
constexpr unsigned char CC_ADD_REPLACE = 0x01;

// Bits of the object's type word that ccAddFile reads.
constexpr unsigned short CC_TYPE_USABLE = 0x40;
constexpr unsigned short CC_TYPE_KIND_MASK = 0x07;
constexpr unsigned short CC_TYPE_FILE = 1;

// The decision; *rc the reason (0 for a delta or a new empty entry).
unsigned char ccShouldDeltaEncode(dcObject* obj, const char* name, int groupMember, int* key,
                                  int* rc, unsigned* checksum, int caseFlag, int fsEncrypted,
                                  unsigned long long size, int notAllowed);
// Makes the base of the file for the entry key; a failure leaves no entry.
int ccAddFile(dcObject* obj, const char* path, const char* name, const char* rawCopy,
              unsigned char flags, unsigned long long size, unsigned short type, unsigned fsID,
              int key, unsigned* checksum);
// The delta's part of its file, in whole percent, as the entry's compression.
int ccUpdateCompression(dcObject* obj, unsigned long long deltaSize, unsigned long long fileSize,
                        int key);
