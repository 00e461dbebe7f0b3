/*
 * Keeps the cache's header and its hash table of entries, linked by index into an LRU stack, in
 * one file: a fixed header, then a fixed record and a name per entry. ccDbLoad rebuilds the table,
 * the byte count and the fsID list from that file and leaves its descriptor in dbHandle. ccDbSave
 * needs that descriptor, writes a replacement file from the top of the stack down and closes the
 * old one. The field accessors work on the same header in obj->priv. Nothing here calls
 * ccMutexLock itself, so callers sharing the object must see to the locking.
 */
#include "common/dc/ccdb.h"

#include <fcntl.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/dc/ccentry.h"
#include "common/mem/rvqmem.h"
#include "common/unx/psfile.h"
#include "common/unx/psrewrite.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psstubs.h"

static const char trSrcFile[] = "ccdb.cpp";

namespace {

ccDbHeader* hdr(dcObject* obj) { return obj->priv->header; }

// Copying bytes avoids any alignment need and keeps struct padding out of the file. The width
// written is that of v's type, so changing a member's type changes the layout and must be matched
// by the type named in get.
template <typename T>
void put(unsigned char* buf, unsigned off, T v) {
  memcpy(buf + off, &v, sizeof v);
}
template <typename T>
T get(const unsigned char* buf, unsigned off) {
  T v;
  memcpy(&v, buf + off, sizeof v);
  return v;
}

void encodeHeader(const ccDbHeader& h, unsigned char* buf) {
  memset(buf, 0, CC_DB_HEADER_SIZE);
  put(buf, CC_HDR_VERSION, h.version);
  put(buf, CC_HDR_NUM_RECORDS, h.numRecords);
  put(buf, CC_HDR_NUM_ENTRIES, h.numEntries);
  put(buf, CC_HDR_CACHE_SIZE, h.cacheSize);
  put(buf, CC_HDR_BYTES_USED, h.bytesUsed);
  put(buf, CC_HDR_EPOCH, h.epoch);
  put(buf, CC_HDR_LRU_TOP, h.lruTop);
  put(buf, CC_HDR_LRU_BOTTOM, h.lruBottom);
}

void decodeHeader(const unsigned char* buf, ccDbHeader* h) {
  h->version = get<uint16_t>(buf, CC_HDR_VERSION);
  h->numRecords = get<int>(buf, CC_HDR_NUM_RECORDS);
  h->numEntries = get<int>(buf, CC_HDR_NUM_ENTRIES);
  h->cacheSize = get<unsigned long long>(buf, CC_HDR_CACHE_SIZE);
  h->bytesUsed = get<unsigned long long>(buf, CC_HDR_BYTES_USED);
  h->epoch = get<int>(buf, CC_HDR_EPOCH);
  h->lruTop = get<int>(buf, CC_HDR_LRU_TOP);
  h->lruBottom = get<int>(buf, CC_HDR_LRU_BOTTOM);
}

bool readFull(int fd, void* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = psRead(fd, static_cast<char*>(buf) + got, len - got);
    // The end of the file before len bytes is a failure too, so a record cut short is not decoded.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// -1 ends the stack; with 10 entries the other valid links are 0 to 9.
bool linkOk(int link, int numEntries) { return link == -1 || (link >= 0 && link < numEntries); }

unsigned long long metaFileSize(dcObject* obj, int key) {
  char path[CC_PATH_SIZE];
  unsigned long long size = 0;
  if (ccGetLocalName(obj, key, CC_NAME_META, path) != 0) return 0;
  if (psFileGetFileSize(path, &size) != 0) return 0;  // a missing meta file counts 0
  return size;
}

void closeDb(dcObject* obj) {
  if (obj->priv->dbHandle != -1) psClose(obj->priv->dbHandle);
  // Resetting to -1 makes a second call harmless and tells ccDbSave that no database is open.
  obj->priv->dbHandle = -1;
}

bool allOf(const char* s, size_t n, const char* set) {
  if (strlen(s) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (!strchr(set, s[i]) || s[i] == '\0') return false;
  return true;
}

// Writes the records from the LRU top down, then the header at the start.
// 0, or the code of the first failure.
int writeDatabase(dcObject* obj, int fd) {
  ccDbHeader* h = hdr(obj);
  h->numRecords = 0;
  unsigned char zeros[CC_DB_HEADER_SIZE] = {};
  size_t done = 0;
  // Zeros hold the header's place, because numRecords is known only after the walk; the real
  // header is written over them at the end.
  if (psWriteFull(fd, zeros, sizeof zeros, &done) != 0) return RC_DC_DB_WRITE;
  int key = h->lruTop;
  // Only entries reached through the stack are saved. The step count ends the walk after
  // numEntries entries even if the links form a ring.
  for (int steps = 0; key >= 0 && key < h->numEntries && steps < h->numEntries; ++steps) {
    ccHashEntry* e = obj->priv->hashTable[key];
    if (!e) break;
    if (e->nameLen != 0) {
      if (CcDbWriteHashEntry(fd, e) != 0) {
        TRACE(TR_DELTA,
              "ccDbSave: error writing hash entry %d\nThe subfile cache DB may be corrupted.\n",
              key);
        return RC_DC_DB_WRITE;
      }
      h->numRecords++;
    }
    key = e->nextIndex;
  }
  unsigned char buf[CC_DB_HEADER_SIZE];
  encodeHeader(*h, buf);
  int rc = psFileSeek64(fd, 0, PS_SEEK_SET, nullptr);
  if (rc != 0) return rc;
  if (psWriteFull(fd, buf, sizeof buf, &done) != 0) return RC_DC_DB_WRITE;
  return 0;
}

}  // namespace

// Decides which files ccDbSave may delete from a directory that can also hold the user's own, so a
// pattern that is too wide costs user data. The case of the digits matters: 0000001A.base and
// .d0000001a pass, 0000001a.base and .d0000001A do not. A new kind of cache file needs its pattern
// here, or the cleanup leaves it behind.
int ccIsCacheFileName(const char* name) {
  static const char upperHex[] = "0123456789ABCDEF";
  static const char lowerHex[] = "0123456789abcdef";
  if (!name) return 0;
  if (strcmp(name, CC_DB_NAME) == 0) return 1;
  size_t rewrite = strlen(CC_DB_REWRITE_PREFIX);
  if (strncmp(name, CC_DB_REWRITE_PREFIX, rewrite) == 0 && name[rewrite] == '.') return 1;
  if (strlen(name) == 13 && (strcmp(name + 8, ".base") == 0 || strcmp(name + 8, ".meta") == 0)) {
    char digits[9];
    memcpy(digits, name, 8);
    digits[8] = '\0';
    return allOf(digits, 8, upperHex);
  }
  if (strncmp(name, ".d", 2) == 0) return allOf(name + 2, 8, lowerHex);
  if (strncmp(name, "tempefs.", 8) == 0) return allOf(name + 8, 8, lowerHex);
  return 0;
}

// out must point to an object of the field's own type: an int, a pointer, or the 16-bit version.
// Pointers returned are the object's own, not copies. The two 64-bit sizes are read through
// ccGetCacheUint64 instead.
int ccGetCacheField(dcObject* obj, unsigned char field, void* out) {
  if (!obj || !out) return RC_INVALID_PARM;
  dcPrivate* p = obj->priv;
  ccDbHeader* h = p->header;
  auto asInt = [out](int v) { memcpy(out, &v, sizeof v); };
  auto asPtr = [out](const void* v) { memcpy(out, &v, sizeof v); };
  switch (field) {
    case CC_FIELD_DB_HANDLE: asInt(p->dbHandle); break;
    case CC_FIELD_DB_PATH: asPtr(p->dbPath); break;
    case CC_FIELD_CACHE_DIR: asPtr(p->cacheDir); break;
    case CC_FIELD_NUM_ENTRIES: asInt(h->numEntries); break;
    case CC_FIELD_EPOCH: asInt(h->epoch); break;
    case CC_FIELD_NUM_RECORDS: asInt(h->numRecords); break;
    case CC_FIELD_LRU_BOTTOM: asInt(h->lruBottom); break;
    case CC_FIELD_LRU_TOP: asInt(h->lruTop); break;
    case CC_FIELD_VERSION: memcpy(out, &h->version, sizeof h->version); break;
    case CC_FIELD_HEADER: asPtr(h); break;
    case CC_FIELD_HEADER_SIZE: asInt(static_cast<int>(CC_DB_HEADER_SIZE)); break;
    case CC_FIELD_WINDOW: asInt(p->windowLen); break;
    case CC_FIELD_DIFF_HASH_SIZE: asInt(p->diffHashSize); break;
    case CC_FIELD_HASH_TABLE: asPtr(p->hashTable); break;
    case CC_FIELD_FSID_TABLE: asPtr(p->fsIDs); break;
    default: return RC_INVALID_PARM;
  }
  return 0;
}

int ccGetCacheUint64(dcObject* obj, unsigned char field, unsigned long long* out) {
  if (!obj || !out) return RC_INVALID_PARM;
  if (field == CC_FIELD_BYTES_USED)
    *out = hdr(obj)->bytesUsed;
  else if (field == CC_FIELD_CACHE_SIZE)
    *out = hdr(obj)->cacheSize;
  else
    return RC_INVALID_PARM;
  return 0;
}

// The compiler neither checks nor converts the argument after field, so it must have exactly the
// type va_arg names: a byte count has to be passed as unsigned long long, as a plain 0 would be
// undefined behaviour. Setting the hash table does not free the one before it.
int ccSetCacheField(dcObject* obj, unsigned char field, ...) {
  if (!obj) return RC_INVALID_PARM;
  ccDbHeader* h = hdr(obj);
  va_list ap;
  va_start(ap, field);
  int rc = 0;
  switch (field) {
    case CC_FIELD_DB_HANDLE: obj->priv->dbHandle = va_arg(ap, int); break;
    case CC_FIELD_EPOCH: h->epoch = va_arg(ap, int); break;
    case CC_FIELD_NUM_RECORDS: h->numRecords = va_arg(ap, int); break;
    case CC_FIELD_LRU_BOTTOM: h->lruBottom = va_arg(ap, int); break;
    case CC_FIELD_LRU_TOP: h->lruTop = va_arg(ap, int); break;
    case CC_FIELD_HASH_TABLE: obj->priv->hashTable = va_arg(ap, ccHashEntry**); break;
    case CC_FIELD_BYTES_USED: h->bytesUsed = va_arg(ap, unsigned long long); break;
    case CC_FIELD_CACHE_SIZE: h->cacheSize = va_arg(ap, unsigned long long); break;
    default: rc = RC_INVALID_PARM; break;
  }
  va_end(ap);
  return rc;
}

// Wraps modulo 2^64: taking 6 from 5 gives 18446744073709551615, whereas the removal code in
// ccbase.cpp stops at 0. An unknown op leaves the value as it is.
void IncrDecrUint64(unsigned long long* value, unsigned char op, unsigned long long amount) {
  if (!value) return;
  if (op == CC_INCR_ADD)
    *value += amount;
  else if (op == CC_INCR_SUB)
    *value -= amount;
}

int ccIncrCacheField(dcObject* obj, unsigned char op, unsigned char field, ...) {
  if (!obj || op > CC_INCR_SUB) return RC_INVALID_PARM;
  ccDbHeader* h = hdr(obj);
  va_list ap;
  va_start(ap, field);
  int rc = 0;
  if (field == CC_FIELD_BYTES_USED) {
    IncrDecrUint64(&h->bytesUsed, op, va_arg(ap, unsigned long long));
  } else if (field == CC_FIELD_EPOCH || field == CC_FIELD_NUM_RECORDS) {
    int& v = field == CC_FIELD_EPOCH ? h->epoch : h->numRecords;
    int amount = va_arg(ap, int);
    // Wrapping arithmetic, as the 64-bit field has.
    unsigned u = static_cast<unsigned>(v);
    u = op == CC_INCR_ADD ? u + static_cast<unsigned>(amount) : u - static_cast<unsigned>(amount);
    v = static_cast<int>(u);
  } else {
    rc = RC_INVALID_PARM;
  }
  va_end(ap);
  return rc;
}

// Keeps a set of ids, the first in head and the others in a list. A head of 0 marks an empty
// table, so adding id 0 to one stores nothing. Adding 7, 9 and 7 leaves 7 in head and one node
// with 9.
int AddFsID(fsIDTable* table, unsigned id) {
  if (!table) return RC_INVALID_PARM;
  if (table->head == id) return 0;
  if (table->head == 0) {
    table->head = id;
    return 0;
  }
  // link addresses the pointer to be changed, first rest and then each node's next, so appending
  // to an empty list needs no case of its own.
  fsIDNode** link = &table->rest;
  for (; *link; link = &(*link)->next)
    if ((*link)->id == id) return 0;
  auto* n = static_cast<fsIDNode*>(dsMalloc(sizeof(fsIDNode)));
  if (!n) return RC_NO_MEMORY;
  n->id = id;
  n->next = nullptr;
  *link = n;
  return 0;
}

void FreeFSIDTable(fsIDTable* table) {
  if (!table) return;
  for (fsIDNode* n = table->rest; n;) {
    fsIDNode* next = n->next;
    dsFree(n);
    n = next;
  }
  dsFree(table);
}

// Reads one record and its name from the current position, which is then at the next record. Null
// stands for a short read, an empty name or no memory alike. The caller owns the entry and its
// separately allocated name, and must check the indexes, which are taken as read.
ccHashEntry* CcDbReadHashEntry(int handle) {
  unsigned char rec[CC_DB_RECORD_SIZE];
  if (handle < 0 || !readFull(handle, rec, sizeof rec)) return nullptr;
  unsigned short len = get<unsigned short>(rec, CC_REC_NAME_LEN);
  if (len == 0) return nullptr;  // an empty entry is never saved
  auto* e = static_cast<ccHashEntry*>(dsCalloc(1, sizeof(ccHashEntry)));
  char* name = static_cast<char*>(dsMalloc(static_cast<size_t>(len) + 1));
  if (!e || !name || !readFull(handle, name, len)) {
    if (name) dsFree(name);
    if (e) dsFree(e);
    return nullptr;
  }
  name[len] = '\0';
  e->hashIndex = get<int>(rec, CC_REC_HASH_INDEX);
  e->nextIndex = get<int>(rec, CC_REC_NEXT);
  e->prevIndex = get<int>(rec, CC_REC_PREV);
  e->compression = get<float>(rec, CC_REC_COMPRESSION);
  e->fsID = get<unsigned>(rec, CC_REC_FSID);
  e->fileType = rec[CC_REC_FILE_TYPE];
  e->dirty = get<int>(rec, CC_REC_DIRTY);
  e->baseEpoch = get<int>(rec, CC_REC_BASE_EPOCH);
  e->baseSize = get<unsigned long long>(rec, CC_REC_BASE_SIZE);
  e->fileBytes = get<unsigned long long>(rec, CC_REC_FILE_BYTES);
  e->nameLen = len;
  e->busy = get<int>(rec, CC_REC_BUSY);
  e->pathName = name;
  return e;
}

// Bytes of the record that no field covers are written as zero. The name follows without a
// terminator, as the reader takes its length from the record and adds the terminator itself.
int CcDbWriteHashEntry(int handle, ccHashEntry* entry) {
  if (handle == -1 || !entry) return RC_INVALID_PARM;
  unsigned char rec[CC_DB_RECORD_SIZE] = {};
  put(rec, CC_REC_HASH_INDEX, entry->hashIndex);
  put(rec, CC_REC_NEXT, entry->nextIndex);
  put(rec, CC_REC_PREV, entry->prevIndex);
  put(rec, CC_REC_COMPRESSION, entry->compression);
  put(rec, CC_REC_FSID, entry->fsID);
  rec[CC_REC_FILE_TYPE] = entry->fileType;
  put(rec, CC_REC_DIRTY, entry->dirty);
  put(rec, CC_REC_BASE_EPOCH, entry->baseEpoch);
  put(rec, CC_REC_BASE_SIZE, entry->baseSize);
  put(rec, CC_REC_FILE_BYTES, entry->fileBytes);
  put(rec, CC_REC_NAME_LEN, entry->nameLen);
  put(rec, CC_REC_BUSY, entry->busy);
  size_t done = 0;
  if (psWriteFull(handle, rec, sizeof rec, &done) != 0) return RC_DC_SHORT_WRITE;
  if (psWriteFull(handle, entry->pathName, entry->nameLen, &done) != 0) return RC_DC_SHORT_WRITE;
  return 0;
}

int ccNewEpoch(dcObject* obj) {
  if (!obj) return RC_INVALID_PARM;
  ccDbHeader* h = hdr(obj);
  // The step from -1 goes to 1 and passes over 0.
  h->epoch = h->epoch == -1 ? 1 : h->epoch + 1;
  return 0;
}

// Loads into the object's own header only; another header pointer or size is refused. Up to
// ccHashInit a failure just closes the file, while after it the table is cleaned too. The
// descriptor is kept in dbHandle on success only.
int ccDbLoad(dcObject* obj, void* header, int headerSize) {
  if (!obj || header != obj->priv->header || headerSize != static_cast<int>(CC_DB_HEADER_SIZE))
    return RC_INVALID_PARM;
  dcPrivate* p = obj->priv;
  // The directory is the user's: a link at the database's name is refused.
  int fd = psOpen(p->dbPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? RC_DC_DB_MISSING : TransErrno(errno, "open");
  int rc = 0;
  unsigned char buf[CC_DB_HEADER_SIZE];
  ccDbHeader* h = p->header;
  if (!readFull(fd, buf, sizeof buf)) {
    TRACE(TR_DELTA, "ccDbLoad: could not open db: %s\n", p->dbPath);
    psClose(fd);
    return RC_DC_DB_READ;
  }
  decodeHeader(buf, h);
  if (h->version != CC_DB_VERSION) {
    TRACE(TR_DELTA, "ccDbLoad: Incompatible db versions: loaded %d, current %d\n", h->version,
          CC_DB_VERSION);
    psClose(fd);
    return RC_DC_DB_VERSION;
  }
  // The saved count is dropped and rebuilt from the records. An entry with a 1000-byte base, a
  // 54-byte meta file and a 7-character name adds 1000 + 54 + 7 bytes and CC_DB_RECORD_SIZE.
  h->bytesUsed = CC_DB_HEADER_SIZE;
  rc = ccHashInit(obj, 1);
  if (rc != 0) {
    psClose(fd);
    return rc;
  }
  for (int i = 0; i < h->numRecords && rc == 0; ++i) {
    ccHashEntry* e = CcDbReadHashEntry(fd);
    // The index comes from the file, so it is checked before it addresses the table. A second
    // record for a slot already filled is refused, as storing it would lose the first entry.
    if (!e || e->hashIndex < 0 || e->hashIndex >= h->numEntries ||
        p->hashTable[e->hashIndex] != nullptr || !linkOk(e->nextIndex, h->numEntries) ||
        !linkOk(e->prevIndex, h->numEntries)) {
      ccFreeHashEntry(e);
      rc = RC_DC_DB_READ;
      break;
    }
    // From here the table owns the entry, so a failing AddFsID leaves it to ccCleanHashTable.
    p->hashTable[e->hashIndex] = e;
    h->bytesUsed += e->baseSize + metaFileSize(obj, e->hashIndex) + CC_DB_RECORD_SIZE + e->nameLen;
    rc = AddFsID(p->fsIDs, e->fsID);
  }
  if (rc == RC_DC_DB_READ) TRACE(TR_DELTA, "ccDbLoad: Deallocating hash table on failure.\n");
  // Possible only after the last record, since an entry may link to one that stands later in the
  // file.
  if (rc == 0 && !ccLruStackIsValid(obj)) {
    TRACE(TR_DELTA, "ccDbLoad: Error validating LRU stack.\n");
    rc = RC_DC_LRU_BROKEN;
  }
  if (rc != 0) {
    ccCleanHashTable(obj);
    psClose(fd);
    return rc;
  }
  p->dbHandle = fd;
  return 0;
}

int ccDbSave(dcObject* obj) {
  if (!obj) return RC_INVALID_PARM;
  dcPrivate* p = obj->priv;
  if (p->dbHandle == -1) {
    TRACE(TR_DELTA, "ccDbSave: could not obtain db file handle.\n");
    return RC_DC_DB_WRITE;
  }
  // The epoch moves on before writing, so the saved header carries the new one.
  int rc = ccNewEpoch(obj);
  if (rc != 0) return rc;
  if (!p->hashTable) {
    TRACE(TR_DELTA, "ccDbSave: no data in hash table.\n");
    return RC_DC_DB_WRITE;
  }
  // The new database goes to a file of its own and replaces the old one only
  // once complete: a save that stops half way keeps the last database.
  PsRewrite rewrite(p->dbPath, CC_DB_REWRITE_PREFIX);
  rewrite.setMode(0600);
  if (!rewrite.file())
    rc = RC_DC_DB_WRITE;
  else
    rc = writeDatabase(obj, fileno(rewrite.file()));
  if (rc == 0 && !rewrite.commit()) rc = RC_DC_DB_WRITE;
  closeDb(obj);
  if (rc == 0) return 0;

  rewrite.abandon();
  TRACE(TR_DELTA,
        "ccDbSave: bytesWritten = %d, encountered error with RC = %d.\nRemove corrupted subfile "
        "DB and cache.\n",
        hdr(obj)->numRecords, rc);
  // The directory is the user's SUBFILECACHEPATH: only the cache's own files go.
  int removed = psDcRemoveCacheFiles(p->cacheDir, ccIsCacheFileName);
  if (removed == 0) return 0;
  TRACE(TR_DELTA, "ccDbSave: remove corrupted subfile DB encountered Win32 error = %d\n", removed);
  return RC_DC_REMOVE_FAILED;
}

// Returns 0 and leaves the entry alone if it matches its meta file; otherwise the entry is
// destroyed and *entry becomes null, so the caller must not use an older copy of the pointer.
// checksum needs a real buffer: ccVerifyMetaFile answers null with an error, and any error from it
// removes the entry.
int ccDbMakeConsistent(dcObject* obj, ccHashEntry** entry, unsigned* checksum) {
  if (!obj) return RC_INVALID_PARM;
  if (!entry || !*entry) {
    TRACE(TR_DELTA, "ccDbMakeConsistent: Can not check consistency of non-present record\n");
    return RC_INVALID_PARM;
  }
  ccHashEntry* e = *entry;
  if (e->hashIndex < 0) {
    TRACE(TR_DELTA, "ccDbMakeConsistent: Invalid entry index=%d found.\n", e->hashIndex);
    ccFreeHashEntry(e);
    *entry = nullptr;
    return RC_INVALID_PARM;
  }
  if (!obj->ccVerifyMetaFile) return RC_NOT_SUPPORTED;  // no meta-file unit: nothing to judge by
  if (obj->ccVerifyMetaFile(obj, e, checksum) == 0) return 0;
  // The key is saved first because the entry must not be read after ccLruDestroyVictim.
  int key = e->hashIndex;
  ccLruDestroyVictim(obj, key, nullptr, 0);
  *entry = nullptr;
  TRACE(TR_DELTA, "ccDbMakeConsistent: Removed inconsistent key %d\n", key);
  return RC_DC_INCONSISTENT;
}

// Growing only raises the limit. Shrinking below what is in use first reclaims the difference:
// with 30 MiB used and a new size of 20 MiB, 10 MiB must go. cacheSize is lowered only after that
// succeeds, so a failure keeps the old limit. oldSize is taken from the caller and not compared
// with the header.
int ccDbChangeSize(dcObject* obj, unsigned long long oldSize, unsigned long long newSize) {
  auto inRange = [](unsigned long long s) {
    return s >= CC_MIN_CACHE_SIZE && s <= CC_MAX_CACHE_SIZE;
  };
  if (!obj || !inRange(oldSize) || !inRange(newSize)) return RC_INVALID_PARM;
  ccDbHeader* h = hdr(obj);
  if (newSize > oldSize) {
    h->cacheSize = newSize;
    // The trace shows the high and low 32 bits as two numbers, not a decimal fraction: 5 GiB
    // prints as 1.1073741824.
    TRACE(TR_DELTA, "ccDbChangeSize: new size %u.%u\n", static_cast<unsigned>(newSize >> 32),
          static_cast<unsigned>(newSize));
    return 0;
  }
  if (newSize == oldSize) return 0;
  if (h->bytesUsed < newSize) {
    h->cacheSize = newSize;
    return 0;
  }
  if (ccReclaim(obj, h->bytesUsed - newSize) != 0) {
    TRACE(TR_DELTA, "ccDbChangeSize: error reclaiming cache space.\n");
    return RC_DC_RECLAIM;
  }
  h->cacheSize = newSize;
  return 0;
}

int ccDbVerify(dcObject* obj, int, unsigned, unsigned) {
  if (!obj) return RC_INVALID_PARM;
  TRACE(TR_DELTA, "ccDbVerify: verification file info not initialized.\n");
  return RC_DC_RECLAIM;
}
