// The sub-file cache database ".client_cache_db" in the cache directory: its
// header and records, loaded when the delta object is made and saved at its
// last release (both under the delta table's mutex), and the numbered cache
// fields through which the cache reads and changes the header and the private
// block. ccDbMakeConsistent runs under the cache mutex its caller holds.
#pragma once

#include "common/dc/dcobject.h"

// The database file, in the byte order of the machine that wrote it (never
// exchanged between machines): the header, then numRecords records, most
// recently used first.
//
// Header (CC_DB_HEADER_SIZE bytes)
// | Offset | Size | Field                                             |
// |      0 |    2 | version, CC_DB_VERSION                            |
// |      2 |    2 | zero                                              |
// |      4 |    4 | numRecords                                        |
// |      8 |    4 | numEntries: hash-table slots                      |
// |     12 |    8 | cacheSize                                         |
// |     20 |    8 | bytesUsed (recomputed by the load)                |
// |     28 |    4 | epoch                                             |
// |     32 |    4 | lruTop, -1 for an empty stack                     |
// |     36 |    4 | lruBottom, -1 for an empty stack                  |
constexpr unsigned CC_DB_HEADER_SIZE = 40;
constexpr unsigned CC_HDR_VERSION = 0;
constexpr unsigned CC_HDR_NUM_RECORDS = 4;
constexpr unsigned CC_HDR_NUM_ENTRIES = 8;
constexpr unsigned CC_HDR_CACHE_SIZE = 12;
constexpr unsigned CC_HDR_BYTES_USED = 20;
constexpr unsigned CC_HDR_EPOCH = 28;
constexpr unsigned CC_HDR_LRU_TOP = 32;
constexpr unsigned CC_HDR_LRU_BOTTOM = 36;
//
// Record: CC_DB_RECORD_SIZE fixed bytes, then nameLen bytes of name, no terminator
// | Offset | Size | Field                                             |
// |      0 |    4 | hashIndex (the key)                               |
// |      4 |    4 | nextIndex                                         |
// |      8 |    4 | prevIndex                                         |
// |     12 |    4 | compression, 32-bit float                         |
// |     16 |    4 | fsID                                              |
// |     20 |    1 | fileType; 3 bytes of zero follow                  |
// |     24 |    4 | dirty                                             |
// |     28 |    4 | baseEpoch                                         |
// |     32 |    8 | baseSize                                          |
// |     40 |    8 | fileBytes                                         |
// |     48 |    2 | nameLen, never 0 on disk; 2 bytes of zero follow  |
// |     52 |    4 | busy                                              |
constexpr unsigned CC_DB_RECORD_SIZE = 56;
constexpr unsigned CC_REC_HASH_INDEX = 0;
constexpr unsigned CC_REC_NEXT = 4;
constexpr unsigned CC_REC_PREV = 8;
constexpr unsigned CC_REC_COMPRESSION = 12;
constexpr unsigned CC_REC_FSID = 16;
constexpr unsigned CC_REC_FILE_TYPE = 20;
constexpr unsigned CC_REC_DIRTY = 24;
constexpr unsigned CC_REC_BASE_EPOCH = 28;
constexpr unsigned CC_REC_BASE_SIZE = 32;
constexpr unsigned CC_REC_FILE_BYTES = 40;
constexpr unsigned CC_REC_NAME_LEN = 48;
constexpr unsigned CC_REC_BUSY = 52;

constexpr const char CC_DB_NAME[] = ".client_cache_db";
// The prefix of a database rewrite's file beside it until it replaces it.
constexpr const char CC_DB_REWRITE_PREFIX[] = ".client_cache_db.new";

// Cache field numbers.
constexpr unsigned char CC_FIELD_DB_HANDLE = 2;
constexpr unsigned char CC_FIELD_DB_PATH = 3;
constexpr unsigned char CC_FIELD_CACHE_DIR = 6;
constexpr unsigned char CC_FIELD_BYTES_USED = 8;
constexpr unsigned char CC_FIELD_NUM_ENTRIES = 9;
constexpr unsigned char CC_FIELD_EPOCH = 10;
constexpr unsigned char CC_FIELD_NUM_RECORDS = 11;
constexpr unsigned char CC_FIELD_CACHE_SIZE = 12;
constexpr unsigned char CC_FIELD_LRU_BOTTOM = 13;
constexpr unsigned char CC_FIELD_LRU_TOP = 14;
constexpr unsigned char CC_FIELD_VERSION = 15;
constexpr unsigned char CC_FIELD_HEADER = 16;
constexpr unsigned char CC_FIELD_HEADER_SIZE = 17;
constexpr unsigned char CC_FIELD_WINDOW = 18;
constexpr unsigned char CC_FIELD_DIFF_HASH_SIZE = 19;
constexpr unsigned char CC_FIELD_HASH_TABLE = 21;
constexpr unsigned char CC_FIELD_FSID_TABLE = 22;

// ccIncrCacheField operations
constexpr unsigned char CC_INCR_ADD = 0;
constexpr unsigned char CC_INCR_SUB = 1;

// Cache sizes ccDbChangeSize accepts.
constexpr unsigned long long CC_MIN_CACHE_SIZE = 1048576ull;
constexpr unsigned long long CC_MAX_CACHE_SIZE = 1073741824ull;

int ccGetCacheField(dcObject* obj, unsigned char field, void* out);
int ccGetCacheUint64(dcObject* obj, unsigned char field, unsigned long long* out);
int ccSetCacheField(dcObject* obj, unsigned char field, ...);
int ccIncrCacheField(dcObject* obj, unsigned char op, unsigned char field, ...);
void IncrDecrUint64(unsigned long long* value, unsigned char op, unsigned long long amount);

int ccDbLoad(dcObject* obj, void* header, int headerSize);
int ccDbSave(dcObject* obj);
int ccNewEpoch(dcObject* obj);
int ccDbMakeConsistent(dcObject* obj, ccHashEntry** entry, unsigned* checksum);
int ccDbChangeSize(dcObject* obj, unsigned long long oldSize, unsigned long long newSize);
// No verification file is ever set up on this system: 4526.
int ccDbVerify(dcObject* obj, int skipCheck, unsigned ownerNodeServer, unsigned unused);

// One record at the file position: a new entry, or null (short read, no memory,
// a name length of 0).
ccHashEntry* CcDbReadHashEntry(int handle);
// 109 for a handle of -1 or no entry, 4525 for a short write.
int CcDbWriteHashEntry(int handle, ccHashEntry* entry);

// Adds an id once; 102 when memory is short.
int AddFsID(fsIDTable* table, unsigned id);
void FreeFSIDTable(fsIDTable* table);  // frees the list and the table

// 1 for the names of the files the cache itself makes in its directory (the
// database and its rewrite, bases, meta files, delta and temporary files).
int ccIsCacheFileName(const char* name);
