// The cache directory is the user's: every file of the cache is opened with
// O_NOFOLLOW, so a link planted at a base's or meta file's name is refused,
// never followed; files the cache creates are 0600.
#include "common/dc/ccbase.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/dc/ccblock.h"
#include "common/dc/ccentry.h"
#include "common/mem/rvqmem.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "ccbase.cpp";

namespace {

constexpr size_t CC_COPY_CHUNK = 65536;
constexpr size_t CC_KEY_PART_MAX = 73;  // characters of a cache file name before its "."

struct FreeDeleter {
  void operator()(void* p) const { dsFree(p); }
};

using Fd = PsFd;

// A read-only view of a file, unmapped on leaving.
struct View {
  unsigned char* addr = nullptr;
  View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() { psFileUnmap(addr); }
};

int openCacheFile(const char* path, int flags) {
  return psOpen(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Reads up to n bytes, stopping only at the end of the file: the bytes read,
// or -1 with errno.
ssize_t readFull(int fd, void* buf, size_t n) {
  size_t got = 0;
  // A single psRead may return less than asked, so the loop goes on until n bytes are in or a read
  // gives 0. A record cut short then shows as a count below n, which CcGetMetaFileData tells apart
  // from a read error.
  while (got < n) {
    ssize_t r = psRead(fd, static_cast<unsigned char*>(buf) + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

int writeAll(int fd, const void* buf, size_t n, const char* fn, const char* what) {
  size_t done = 0;
  if (psWriteFull(fd, buf, n, &done) == 0) return 0;
  int err = errno;
  TRACE(TR_DELTA, "%s(): ERROR dsFileWrite() bytes '%zu' != %s '%zu' rc=%d\n", fn, done, what, n,
        err ? TransErrno(err, "write") : 0);
  return RC_DC_DELTA_WRITE;
}

// The count stops at 0 instead of wrapping: with 100 bytes used, removing 40 leaves 60 and
// removing 150 leaves 0, where plain unsigned subtraction would give a huge number.
void lowerBytesUsed(dcObject* obj, unsigned long long size) {
  unsigned long long& used = obj->priv->header->bytesUsed;
  used = size < used ? used - size : 0;
}

// Takes a number from the shared counter under the mutex, so that two threads cannot get the same
// one, then formats its own copy n after unlocking. Counter value 26 gives the prefix followed by
// 0000001a. out needs CC_PATH_SIZE bytes and is written only if the mutex was obtained.
int nextName(dcObject* obj, const char* prefix, unsigned* counter, char* out) {
  if (ccMutexLock(obj, 1) != 0) return RC_NO_MEMORY;
  unsigned n = (*counter)++;
  ccMutexLock(obj, 0);
  snprintf(out, CC_PATH_SIZE, "%s%08x", prefix ? prefix : "", n);
  return 0;
}

}  // namespace

unsigned char* ccMapWindow(int fd, unsigned long long offset, unsigned length) {
  struct stat st;
  // Checked before mapping, because touching mapped pages past the end of a file raises SIGBUS
  // instead of returning an error.
  if (psFstat(fd, &st) != 0 || static_cast<unsigned long long>(st.st_size) < offset + length)
    return nullptr;
  // On this platform a mapping handle is the file's descriptor.
  return psFileMapView(fd, offset, length);
}

// ---- Names ----

int ccBaseName(dcObject* obj, int key, char* out) {
  if (!obj || !out || key < 0) return RC_INVALID_PARM;
  int rc = ccGetLocalName(obj, key, CC_NAME_BASE, out);
  if (rc != 0) return rc;
  // Asking for a base's name counts as a use of the entry, so it moves to the top of the LRU
  // stack. The name is already in out by now: failing to get the mutex only skips the move, and
  // the call still succeeds.
  if (ccMutexLock(obj, 1) == 0) {
    ccLruMoveToTop(obj, key);  // a key not on the stack stays where it is
    ccMutexLock(obj, 0);
  }
  return 0;
}

// Reads the hex digits before the last dot, in either case, as the entry's index:
// /cache/0000001A.base gives 26 when numEntries is above 26, otherwise RC_DC_KEY_RANGE. Reading
// ends at the first character that is no hex digit, so 12zz.base gives 18, and .base without
// digits gives 0. *key is written only on success.
int ccPathName2Index(dcObject* obj, const char* path, int* key) {
  if (!obj || !path || !key) return RC_INVALID_PARM;
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const char* dot = strrchr(name, '.');
  if (!dot || static_cast<size_t>(dot - name) > CC_KEY_PART_MAX) return RC_INVALID_PARM;
  const unsigned long long limit = static_cast<unsigned long long>(obj->priv->header->numEntries);
  unsigned long long value = 0;
  for (const char* p = name; p < dot; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      digit = *p - 'A' + 10;
    else
      break;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value >= limit) return RC_DC_KEY_RANGE;  // stops before 73 digits can overflow
  }
  if (value >= limit) return RC_DC_KEY_RANGE;
  *key = static_cast<int>(value);
  return 0;
}

int ccIsBaseName(dcObject*, const char* name) {
  if (!name) return 0;
  size_t n = strlen(name), s = strlen(".base");
  // The length test comes first, as name + n - s would otherwise point before the string. The name
  // .base alone passes.
  return n >= s && strcmp(name + n - s, ".base") == 0;
}

void ccGetDeltaFileName(dcObject* obj, char* out) {
  if (!obj || !out) return;
  nextName(obj, obj->priv->deltaPrefix, &obj->priv->deltaCounter, out);
}

void ccGetTempEfsFileName(dcObject* obj, char* out) {
  if (!obj || !out) return;
  nextName(obj, obj->priv->tempEfsPrefix, &obj->priv->tempEfsCounter, out);
}

int ccGetFileSize(dcObject* obj, const char* path, unsigned long long* size) {
  if (!obj || !path || !size) return RC_INVALID_PARM;
  *size = 0;
  int rc = psFileGetFileSize(const_cast<char*>(path), size);
  // A file that is not there counts as 0 bytes, not as an error, so ccUpdateMetaFile can ask for
  // the size of a meta file before its first write.
  if (rc == RC_NOT_FOUND) {
    *size = 0;
    return 0;
  }
  return rc;
}

// ---- Bases ----

int CcCopyFile(const char* source, const char* target, unsigned long long* copied) {
  if (!source || !target) return RC_INVALID_PARM;
  // *copied stays 0 unless the whole copy succeeds. On an error, what has been written stays in
  // the target, since nothing is removed here.
  if (copied) *copied = 0;
  Fd out(openCacheFile(target, O_RDWR | O_CREAT | O_TRUNC));
  if (out.fd < 0) {
    int rc = TransErrno(errno, "open");
    TRACE(TR_DELTA, "CcCopyFile: Unable to open file %s for copy.\n", target);
    return rc;
  }
  // The source is opened without O_NOFOLLOW, so a link passed as source is followed; the ban on
  // links holds for the target alone.
  Fd in(psOpen(source, O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    int rc = TransErrno(errno, "open");
    TRACE(TR_DELTA, "CcCopyFile: Unable to open file %s for copy.\n", source);
    return rc;
  }
  std::unique_ptr<unsigned char, FreeDeleter> buf(
      static_cast<unsigned char*>(dsMalloc(CC_COPY_CHUNK)));
  if (!buf) return RC_NO_MEMORY;
  unsigned long long total = 0;
  for (;;) {
    ssize_t got = psRead(in.fd, buf.get(), CC_COPY_CHUNK);
    if (got < 0) return RC_SYSTEM_RESOURCE;
    if (got == 0) break;
    size_t done = 0;
    if (psWriteFull(out.fd, buf.get(), static_cast<size_t>(got), &done) != 0)
      return RC_SYSTEM_RESOURCE;
    total += static_cast<unsigned long long>(got);
  }
  // A close that fails may have lost what was written.
  if (psClose(out.release()) != 0) return RC_SYSTEM_RESOURCE;
  if (copied) *copied = total;
  return 0;
}

int ccCopy(dcObject* obj, int key, const char* source, unsigned long long* size) {
  if (!obj || !source || !size) return RC_INVALID_PARM;
  char base[CC_PATH_SIZE];
  if (ccGetLocalName(obj, key, CC_NAME_BASE, base) != 0) return RC_DC_NO_BASE_NAME;
  return CcCopyFile(source, base, size);
}

// Gives the number of bytes to map at once. A file up to 65536 bytes is taken whole; a larger one
// gets the largest multiple of the block size that fits, so that no block is split between two
// mappings: blocks of 6000 give 60000, blocks of 4096 give 65536.
unsigned ccGetMappingSize(dcObject*, unsigned blockSize, unsigned long long fileSize) {
  if (fileSize <= CC_MAP_WINDOW) return static_cast<unsigned>(fileSize);
  // No window holds whole blocks of another size.
  if (blockSize == 0 || blockSize > CC_MAP_WINDOW) return 0;
  return CC_MAP_WINDOW - CC_MAP_WINDOW % blockSize;
}

namespace {

// The checksums of the blocks of the source, after the block size, into out.
int writeBlockChecksums(dcObject* obj, unsigned blockSize, const char* source,
                        unsigned long long fileSize, int out, unsigned long long* written) {
  Fd in(psOpen(source, O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return TransErrno(errno, "open");
  const unsigned window = ccGetMappingSize(obj, blockSize, fileSize);
  // The records of one window.
  const size_t perWindow = (static_cast<size_t>(window) + blockSize - 1) / blockSize + 1;
  // One buffer serves each window in turn, with room for a checksum per block, a short last block
  // included, and one spare. For 10000 bytes in 4096-byte blocks the window is 10000, which gives
  // (10000 + 4095) / 4096 + 1 = 4 records of room for 3 checksums.
  std::unique_ptr<unsigned char, FreeDeleter> records(
      static_cast<unsigned char*>(dsMalloc(perWindow * DS_HASH_BYTES)));
  if (!records) return RC_NO_MEMORY;
  for (unsigned long long offset = 0; offset < fileSize;) {
    unsigned long long left = fileSize - offset;
    unsigned n = left < window ? static_cast<unsigned>(left) : window;
    // Declared inside the loop, so that each window is unmapped before the next one is mapped, and
    // on the early returns as well.
    View view;
    view.addr = ccMapWindow(in.fd, offset, n);
    if (!view.addr) return RC_DC_MAP_FAILED;
    size_t used = 0;
    for (unsigned p = 0; p < n; p += blockSize) {
      unsigned len = n - p < blockSize ? n - p : blockSize;
      unsigned state[DS_HASH_WORDS];
      // Seeding again for each block makes its checksum depend on its own bytes only, so blocks
      // can be compared one by one.
      dsHashSeed(state);
      dsHash32(view.addr + p, len, state);
      TRACE(TR_DELTASTAT, "ccBlockCache: generated checksum: %#8.8x %#8.8x ... %#8.8x\n", state[0],
            state[1], state[7]);
      memcpy(records.get() + used, state, DS_HASH_BYTES);
      used += DS_HASH_BYTES;
    }
    if (int rc = writeAll(out, records.get(), used, "ccBlockCache", "state")) return rc;
    *written += used;
    offset += n;
  }
  return 0;
}

}  // namespace

// Writes the block size and then the block checksums of source into target, which must not exist
// yet: O_EXCL fails the open if it does, and that return comes before the psUnlink below. fileSize
// fixes the range covered, so a source that has been shortened since ends in RC_DC_MAP_FAILED. An
// empty source gives the 4-byte header alone. *size is set only after a close without error.
int ccBlockCache(dcObject* obj, unsigned blockSize, const char* source, const char* target,
                 unsigned long long fileSize, unsigned long long* size) {
  if (!obj || !source || !target || !size) return RC_INVALID_PARM;
  // A block size of 0 never advances; one above the window cannot be mapped whole.
  if (blockSize == 0 || blockSize > CC_MAX_BLOCK_SIZE) return RC_INVALID_PARM;
  *size = 0;
  Fd out(openCacheFile(target, O_RDWR | O_CREAT | O_EXCL));
  if (out.fd < 0) {
    int rc = TransErrno(errno, "open");
    TRACE(TR_DELTA, "ccBlockCache: Failed to open file %s for block cache operation.", target);
    return rc;
  }
  unsigned long long written = 0;
  int rc = writeAll(out.fd, &blockSize, CC_BLOCK_FILE_HEADER, "ccBlockCache", "blocksize");
  if (rc == 0) {
    written = CC_BLOCK_FILE_HEADER;
    rc = writeBlockChecksums(obj, blockSize, source, fileSize, out.fd, &written);
  }
  if (psClose(out.release()) != 0 && rc == 0) rc = RC_DC_DELTA_WRITE;
  if (rc != 0) {
    psUnlink(target);  // created here, exclusively: ours to remove
    return rc;
  }
  *size = written;
  return 0;
}

int ccBlockCopy(dcObject* obj, int key, unsigned long long fileSize, const char* source,
                unsigned long long* size) {
  if (!obj || !source || !size) return RC_INVALID_PARM;
  char base[CC_PATH_SIZE];
  if (ccGetLocalName(obj, key, CC_NAME_BASE, base) != 0) return RC_DC_NO_BASE_NAME;
  // The block grows with the file to limit the checksum data. With no test flag set and a
  // granularity of 4096, a 3 MiB file keeps 4096, while 16 MiB gives 32 * 16777216 / 65536 + 1 =
  // 8193, rounded down to 8192.
  int rc = ccBlockCache(obj, ccGetBlockSize(obj, fileSize), source, base, fileSize, size);
  if (rc != 0) TRACE(TR_DELTA, "ccBlockCopy: Error %d from ccBlockCache().\n", rc);
  return rc;
}

// ---- Meta files and checksums ----

int ccHashFile(dcObject* obj, const char* path, unsigned* checksum) {
  if (!obj || !path || !checksum) return RC_INVALID_PARM;
  Fd fd(openCacheFile(path, O_RDONLY));
  if (fd.fd < 0) return TransErrno(errno, "open");
  struct stat st;
  if (psFstat(fd.fd, &st) != 0) return TransErrno(errno, "fstat");
  dsHashSeed(checksum);
  unsigned long long size = static_cast<unsigned long long>(st.st_size);
  // mmap rejects a length of 0, so an empty file is hashed as zero bytes at a dummy address and
  // still gets a definite checksum.
  if (size == 0) {
    static const unsigned char none = 0;
    dsHash64(&none, 0, checksum);
    return 0;
  }
  View view;
  view.addr = psFileMapView(fd.fd, 0, 0);
  if (!view.addr) return RC_DC_MAP_FAILED;
  dsHash64(view.addr, size, checksum);
  return 0;
}

// Records the base as it is now: its checksum is stored with the entry's epoch and name, the three
// things ccVerifyMetaFile compares. It must run after the base is complete and baseEpoch is set,
// because a later change to either makes that check fail. The checksum also goes back to the
// caller.
int ccUpdateMetaFile(dcObject* obj, int key, unsigned* checksum) {
  if (!obj || !checksum) return RC_INVALID_PARM;
  char meta[CC_PATH_SIZE], base[CC_PATH_SIZE];
  if (ccGetLocalName(obj, key, CC_NAME_META, meta) != 0 ||
      ccGetLocalName(obj, key, CC_NAME_BASE, base) != 0)
    return RC_INVALID_PARM;
  unsigned long long oldSize = 0;
  int rc = ccGetFileSize(obj, meta, &oldSize);
  if (rc != 0) {
    TRACE(TR_DELTA, "ccUpdateMetaFile: unable to get file size of %s\n", meta);
    return rc;
  }
  Fd fd(openCacheFile(meta, O_RDWR | O_CREAT));
  if (fd.fd < 0) {
    rc = TransErrno(errno, "open");
    TRACE(TR_DELTA, "ccUpdateMetaFile: unable to open meta file %s\n", meta);
    return rc;
  }
  rc = ccHashFile(obj, base, checksum);
  if (rc != 0) {
    TRACE(TR_DELTA, "ccUpdateMetaFile: Unable to hash flie %s\n", base);
    return rc;
  }
  ccHashEntry* e = ccGetHashEntry(obj, key);
  if (!e || !e->pathName) return RC_DC_NO_ENTRY;
  unsigned n = e->nameLen;
  // A record the reader could not hold would never verify.
  if (n > CC_META_NAME_MAX) return RC_INVALID_PARM;
  // Zero filling supplies the trailer, so only the fields are copied in. A name of 7 characters
  // gives a record of 44 + 7 + 3 = 54 bytes.
  unsigned char rec[CC_META_OFF_NAME + CC_META_NAME_MAX + CC_META_TRAILER] = {};
  const unsigned tag = CC_META_TAG;
  memcpy(rec + CC_META_OFF_TAG, &tag, sizeof tag);
  memcpy(rec + CC_META_OFF_CHECKSUM, checksum, DS_HASH_BYTES);
  memcpy(rec + CC_META_OFF_EPOCH, &e->baseEpoch, sizeof e->baseEpoch);
  memcpy(rec + CC_META_OFF_NAME_LEN, &n, sizeof n);
  memcpy(rec + CC_META_OFF_NAME, e->pathName, n);
  rc = writeAll(fd.fd, rec, CC_META_OFF_NAME + n + CC_META_TRAILER, "ccUpdateMetaFile", "bytes");
  if (psClose(fd.release()) != 0 && rc == 0) rc = RC_DC_DELTA_WRITE;
  return rc;
}

// Reads in three steps, each checked before the next relies on it: the tag, the other fixed
// fields, then as many name bytes as the length says. After an error the record may be partly
// filled and must not be used.
int CcGetMetaFileData(dcObject* obj, const char* path, ccMetaFile_t* record) {
  if (!obj || !path || !record) return RC_INVALID_PARM;
  Fd fd(openCacheFile(path, O_RDONLY));
  if (fd.fd < 0) return RC_INVALID_PARM;
  unsigned char fixed[CC_META_OFF_NAME];
  ssize_t got = readFull(fd.fd, fixed, CC_META_OFF_CHECKSUM);
  if (got < 0) return TransErrno(errno, "read");
  memcpy(&record->tag, fixed, sizeof record->tag);
  if (got < static_cast<ssize_t>(CC_META_OFF_CHECKSUM) || record->tag != CC_META_TAG)
    return RC_DC_META_TAG;
  const size_t rest = CC_META_OFF_NAME - CC_META_OFF_CHECKSUM;
  got = readFull(fd.fd, fixed + CC_META_OFF_CHECKSUM, rest);
  if (got < 0) return TransErrno(errno, "read");
  if (static_cast<size_t>(got) < rest) return RC_DC_META_SHORT;
  memcpy(record->checksum, fixed + CC_META_OFF_CHECKSUM, DS_HASH_BYTES);
  memcpy(&record->baseEpoch, fixed + CC_META_OFF_EPOCH, sizeof record->baseEpoch);
  memcpy(&record->nameLen, fixed + CC_META_OFF_NAME_LEN, sizeof record->nameLen);
  // The length comes from the file: one beyond the record cannot be ours.
  if (record->nameLen > CC_META_NAME_MAX) return RC_DC_META_SHORT;
  got = readFull(fd.fd, record->name, record->nameLen);
  if (got < 0) return TransErrno(errno, "read");
  if (static_cast<size_t>(got) < record->nameLen) return RC_DC_META_SHORT;
  record->name[record->nameLen] = '\0';
  return 0;
}

// Returns 0 only if the base's present checksum, the entry's epoch and its name all match the meta
// file. checksum is filled as soon as the base has been hashed, even if the comparison then fails.
int ccVerifyMetaFile(dcObject* obj, ccHashEntry* entry, unsigned* checksum) {
  if (!obj || !entry || !checksum) return RC_INVALID_PARM;
  char meta[CC_PATH_SIZE], base[CC_PATH_SIZE];
  if (ccGetLocalName(obj, entry->hashIndex, CC_NAME_META, meta) != 0 ||
      ccGetLocalName(obj, entry->hashIndex, CC_NAME_BASE, base) != 0)
    return RC_INVALID_PARM;
  int rc = ccHashFile(obj, base, checksum);
  if (rc != 0) return rc;
  auto rec = std::unique_ptr<ccMetaFile_t, FreeDeleter>(
      static_cast<ccMetaFile_t*>(dsMalloc(sizeof(ccMetaFile_t))));
  if (!rec) return RC_NO_MEMORY;
  rc = CcGetMetaFileData(obj, meta, rec.get());
  if (rc != 0) return rc;
  bool sameName = entry->pathName && rec->nameLen == entry->nameLen &&
                  memcmp(rec->name, entry->pathName, rec->nameLen) == 0;
  if (!ccHashValuesEqual(obj, rec->checksum, checksum) || rec->baseEpoch != entry->baseEpoch ||
      !sameName)
    return RC_DC_META_MISMATCH;
  return 0;
}

// ---- Removal ----

int CcRemoveFile(dcObject* obj, int key, unsigned char which) {
  if (!obj) return RC_INVALID_PARM;
  if (which != CC_REMOVE_BASE && which != CC_REMOVE_META) return RC_INVALID_PARM;
  char path[CC_PATH_SIZE];
  int rc = ccGetLocalName(obj, key, which == CC_REMOVE_BASE ? CC_NAME_BASE : CC_NAME_META, path);
  if (rc != 0) return rc;
  unsigned long long size = 0;
  if (psFileRemove(path, &size) != 0) {
    TRACE(TR_DELTA, "Remove File: Failed to remove file %s\n", path);
    return RC_DC_REMOVE_FAILED;
  }
  // Reached only once the file is gone, so a file that could not be removed stays counted.
  lowerBytesUsed(obj, size);
  return 0;
}

// If the meta file cannot be removed, the base is left alone. If the base then cannot be removed,
// it has no meta file any more and cannot pass ccVerifyMetaFile.
int ccRemoveFiles(dcObject* obj, int key) {
  if (!obj) return RC_INVALID_PARM;
  if (CcRemoveFile(obj, key, CC_REMOVE_META) != 0) return RC_DC_REMOVE_FAILED;
  if (CcRemoveFile(obj, key, CC_REMOVE_BASE) != 0) return RC_DC_REMOVE_FAILED;
  return 0;
}
