// The sub-file delta engine: one process-wide dcObject, built by the first
// backup consumer thread that asks for it (new_dcObject), shared and counted,
// saved and freed by the last release (destroy_dcObject). Creation, sharing
// and release hold the delta table's mutex (dcglobal.h); the cache inside is
// guarded by the cache mutex of its private block (ccMutexLock).
#pragma once

#include <cstdint>

struct Sess_o;
struct clientOptions;
struct MutexDesc;
struct fixupQueue;
struct dcObject;

// One cached file. The fields from hashIndex to busy are the fixed part of a
// database record (ccdb.h); pathName is owned by the entry.
struct ccHashEntry {
  int hashIndex;      // the entry's key: its slot in the table
  int nextIndex;      // key of the entry below on the LRU stack, -1 at the bottom
  int prevIndex;      // key of the entry above on the LRU stack, -1 at the top
  float compression;  // last delta size / file size, 0 for a new base
  unsigned fsID;
  uint8_t fileType;  // CC_CACHED_FILE, CC_BLOCKED_FILE, 0 while the base is being made
  int dirty;         // 1 while a base or delta for it may not be committed at the server
  int baseEpoch;
  unsigned long long baseSize;
  unsigned long long fileBytes;
  unsigned short nameLen;  // 0 marks an empty entry (allocated, not filled)
  int busy;                // 1 while a backup uses it: never evicted then
  char* pathName;          // nameLen bytes and a terminator
};

constexpr uint8_t CC_CACHED_FILE = 1;   // the base is a copy of the file
constexpr uint8_t CC_BLOCKED_FILE = 2;  // the base is a block checksum file

// The header of the cache database, in memory (its disk form: ccdb.h).
struct ccDbHeader {
  uint16_t version;
  int numRecords;
  int numEntries;  // slots of the hash table, fixed when the cache is made
  unsigned long long cacheSize;
  unsigned long long bytesUsed;
  int epoch;
  int lruTop;  // key of the most recently used entry, -1 when empty
  int lruBottom;
};

constexpr uint16_t CC_DB_VERSION = 882;

// The file-space ids of the loaded records: the first in head (0: none yet),
// further ones in a list.
struct fsIDNode {
  unsigned id;
  fsIDNode* next;
};
struct fsIDTable {
  unsigned head;
  fsIDNode* rest;
};

struct dcPrivate {
  ccDbHeader* header;       // field 16; its disk size is field 17
  ccHashEntry** hashTable;  // field 21: numEntries slots, null for a free one
  fsIDTable* fsIDs;         // field 22
  int windowLen;            // field 18
  int diffHashSize;         // field 19
  int dbHandle;             // field 2: -1 while no database file is open
  MutexDesc* cacheMutex;    // non-recursive; guards the table and the stack
  unsigned deltaCounter;    // names handed out by ccGetDeltaFileName
  unsigned tempEfsCounter;  // names handed out by ccGetTempEfsFileName
  char* cacheDir;           // field 6
  char* dbPath;             // field 3: cacheDir + "/.client_cache_db"
  char* deltaPrefix;        // cacheDir + "/.d", room for 8 digits
  char* tempEfsPrefix;      // cacheDir + "/tempefs.", room for 8 digits
  const char* baseSuffix;   // ".base"
  const char* metaSuffix;   // ".meta"
};

// The operations. A slot whose unit is not linked into this build stays
// null; callers test before calling such a slot.
struct dcObject {
  int (*dcBlock2Delta)(dcObject*, const char* checksumPath, const char* newPath,
                       const char* deltaPath, unsigned long long newSize);
  int (*dcBlockEmitAdd)(dcObject*, unsigned long long fileOffset, unsigned length, int newFile,
                        int deltaFile);
  int (*ccAddFile)(dcObject*, const char* path, const char* name, const char* rawCopy,
                   unsigned char flags, unsigned long long size, unsigned short type, unsigned fsID,
                   int key, unsigned* checksum);
  int (*ccAllocateHashEntry)(dcObject*, int key);
  int (*ccBaseName)(dcObject*, int key, char* out);
  int (*ccBlockCache)(dcObject*, unsigned blockSize, const char* source, const char* target,
                      unsigned long long fileSize, unsigned long long* size);
  int (*ccBlockCopy)(dcObject*, int key, unsigned long long fileSize, const char* source,
                     unsigned long long* size);
  int (*ccCleanHashTable)(dcObject*);
  int (*ccCopy)(dcObject*, int key, const char* source, unsigned long long* size);
  int (*ccFindKey)(dcObject*, const char* name, int* key);
  int (*ccGetFileType)(dcObject*, int key);
  int (*ccHashFile)(dcObject*, const char* path, unsigned* checksum);
  int (*ccHashInit)(dcObject*, unsigned char keepStack);
  int (*ccHashValuesEqual)(dcObject*, const unsigned* x, const unsigned* y);
  int (*ccIsHashEntryEmpty)(dcObject*, ccHashEntry* entry);
  int (*ccMarkEntry)(dcObject*, int key, unsigned char mark);
  int (*ccMutexLock)(dcObject*, int lock);
  int (*ccNewEntry)(dcObject*, const char* name, unsigned long long fileSize, unsigned fsID,
                    int key);
  int (*ccNewEpoch)(dcObject*);
  int (*ccPathName2Index)(dcObject*, const char* path, int* key);
  int (*ccRemoveEntry)(dcObject*, int key);
  int (*ccRemoveFiles)(dcObject*, int key);
  int (*ccUpdateCompression)(dcObject*, unsigned long long deltaSize, unsigned long long fileSize,
                             int key);
  int (*ccUpdateMetaFile)(dcObject*, int key, unsigned* checksum);
  int (*ccVerifyMetaFile)(dcObject*, ccHashEntry* entry, unsigned* checksum);
  int (*ccDbChangeSize)(dcObject*, unsigned long long oldSize, unsigned long long newSize);
  int (*ccDbLoad)(dcObject*, void* header, int headerSize);
  int (*ccDbMakeConsistent)(dcObject*, ccHashEntry** entry, unsigned* checksum);
  int (*ccDbSave)(dcObject*);
  int (*ccDbVerify)(dcObject*, int skipCheck, unsigned ownerNodeServer, unsigned unused);
  int (*dcEmitAdd)(dcObject*, unsigned offset, unsigned length, const unsigned char* data,
                   int deltaFile);
  int (*dcEmitCopy)(dcObject*, unsigned long long baseOffset, unsigned length, int deltaFile);
  int (*dcEmitEnd)(dcObject*, int deltaFile);
  int (*dcCacheCommand)(dcObject*, unsigned char kind, unsigned baseOffset, unsigned length,
                        unsigned newPosition, const unsigned char* newData,
                        const unsigned char* baseData, int deltaFile, fixupQueue* queue);
  int (*dcFlushFixup)(dcObject*, fixupQueue* queue, const unsigned char* newData, int deltaFile);
  int (*dcFlushFixupEntry)(dcObject*, fixupQueue* queue, const unsigned char* newData,
                           int deltaFile);
  int (*dcInitFixup)(dcObject*, fixupQueue** queue);
  int (*dcTerminateFixup)(dcObject*, fixupQueue* queue);
  int (*ccDeleteEntries)(dcObject*, unsigned char kind, ...);
  unsigned (*ccGetBlockSize)(dcObject*, unsigned long long size);
  int (*ccGetCacheField)(dcObject*, unsigned char field, void* out);
  int (*ccGetCacheUint64)(dcObject*, unsigned char field, unsigned long long* out);
  void (*ccGetDeltaFileName)(dcObject*, char* out);
  void (*ccGetTempEfsFileName)(dcObject*, char* out);
  ccHashEntry* (*ccGetHashEntry)(dcObject*, int key);
  unsigned (*ccGetMappingSize)(dcObject*, unsigned blockSize, unsigned long long fileSize);
  int (*ccIncrCacheField)(dcObject*, unsigned char op, unsigned char field, ...);
  int (*ccSetCacheField)(dcObject*, unsigned char field, ...);
  int (*ccSetHashEntry)(dcObject*, int key, ccHashEntry* entry);
  int (*ccVerifyHashEntry)(dcObject*, int key, const char* name, ccHashEntry* entry);
  int (*ccLruDestroyVictim)(dcObject*, int key, unsigned long long* freed, int reallocate);
  int (*ccLruInsert)(dcObject*, int key);
  int (*ccLruMoveToTop)(dcObject*, int key);
  int (*ccLruNewStack)(dcObject*);
  int (*ccLruRemove)(dcObject*, int key);
  unsigned long long (*ccLruSpaceNeeded)(dcObject*, unsigned long long request);
  int (*ccLruStackIsValid)(dcObject*);
  int (*ccReclaim)(dcObject*, unsigned long long amount);
  int (*dcHPCPDiff)(dcObject*, const char* basePath, const char* newPath, const char* deltaPath);
  int (*ccGetLocalName)(dcObject*, int key, unsigned char type, char* out);
  int (*ccGetFileSize)(dcObject*, const char* path, unsigned long long* size);
  int (*ccKey2String)(dcObject*, int key, char* out);
  unsigned char (*ccShouldDeltaEncode)(dcObject*, const char* name, int groupMember, int* key,
                                       int* rc, unsigned* checksum, int caseFlag, int fsEncrypted,
                                       unsigned long long size, int notAllowed);

  dcPrivate* priv;
};

// new_dcObject flags: the cache display passes DC_FLAG_DISPLAY, consumers
// DC_FLAG_CONSUMER; bit 0 or bit 2 keeps a loaded cache from being checked
// against the server's file spaces.
constexpr unsigned char DC_FLAG_NO_SERVER_CHECK = 0x01;
constexpr unsigned char DC_FLAG_CONSUMER = 0x02;
constexpr unsigned char DC_FLAG_NO_SERVER_CHECK2 = 0x04;
constexpr unsigned char DC_FLAG_DISPLAY = 0x09;

// The shared object, built on the first call; null with the reason in *rc:
// 922 no delta support here, 4503 SUBFILEBACKUP off (both: no sub-file
// backup, not an error), 131 no delta table, 102, 4510, or the cache
// loader's and the platform's codes. Nothing stays allocated on failure.
dcObject* new_dcObject(Sess_o* sess, unsigned char flags, int* rc);
// Releases one use; the last saves the cache and frees the object.
void destroy_dcObject(dcObject* obj);
// Prints the cache: which -1 the header block, 0 the header block and every
// entry from the LRU top, another value only the entry of that key.
int dcShowCache(Sess_o* sess, int which);

// What the delta object needs of the session layer, installed by it. With
// none installed, the options are the calling thread's and no node name is
// known, so a loaded cache is not checked against the server's file spaces.
struct dcSessionCalls {
  clientOptions* (*sessGetOptions)(Sess_o* sess);
  char* (*sessGetString)(Sess_o* sess, uint8_t id);
};
void dcSetSessionCalls(const dcSessionCalls* calls);  // null removes them

// Where dcShowCache writes; stdout until set (tests capture it).
using dcPrintFn = void (*)(const char* text);
void dcSetPrinter(dcPrintFn fn);  // null restores stdout
