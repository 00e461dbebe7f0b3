/*
 * Decides how a backed-up file is sent and, when a new base is called for, puts that base into the
 * cache. ccShouldDeltaEncode settles the cheap refusals before it touches the table, then reserves
 * a key by leaving a busy entry there. ccAddFile takes that key, evicts to make room, fills the
 * entry under the cache mutex and copies the file with the mutex released, so it looks the entry
 * up again before it records the result. ccUpdateCompression stores the size of a finished delta
 * as a fraction, which the next decision on the file reads.
 */
#include "common/dc/ccdecide.h"

#include <cstring>

#include "common/dc/ccbase.h"
#include "common/dc/ccblock.h"
#include "common/dc/ccdb.h"
#include "common/dc/ccentry.h"
#include "common/dc/dshash.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "ccdecide.cpp";

namespace {

// Holds the cache mutex while in scope (taken: whether it holds it).
class CacheLock {
 public:
  explicit CacheLock(dcObject* obj) : obj_(obj), taken_(ccMutexLock(obj, 1) == 0) {}
  ~CacheLock() { unlock(); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
  bool taken() const { return taken_; }
  // Clearing taken_ lets ccAddFile release the mutex early without the destructor releasing it a
  // second time; a lock that was not obtained is not released at all.
  void unlock() {
    if (taken_) ccMutexLock(obj_, 0);
    taken_ = false;
  }

 private:
  dcObject* obj_;
  bool taken_;
};

bool excludedFromSubfile(const char* name, int caseFlag) {
  clientOptions* opts = optGetThreadOptionP();
  // Without options or an include-exclude object there is no rule that could exclude the name.
  if (!opts || !opts->inclExcl) return false;
  auto* ie = static_cast<inclExclObj*>(opts->inclExcl);
  return ie->checkIncludeExclude(ieListMain, name, FUNC_IE_SUBFILE, caseFlag) == IE_MODE_EXCLUDE;
}

// The reason an entry found for the file gets a new base, or 0 when a delta
// against it may be made; *checksum then holds the base's checksum. An entry
// whose files no longer match is destroyed with them (*e becomes null).
int reasonForNewBase(dcObject* obj, ccHashEntry** e, unsigned long long size, unsigned* checksum) {
  ccHashEntry* entry = *e;
  // ccNewEntry and a decision for a delta both set dirty, so an entry whose last base or delta is
  // not yet marked clean gets a new base.
  if (entry->dirty) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: dirty entry in hash table.\n");
    return RC_DC_ENTRY_DIRTY;
  }
  // The negated less-than also sends a NaN to a new base. The limit itself counts as too large:
  // 0.40 gets a new base, 0.39 does not.
  if (!(entry->compression < CC_COMPRESSION_LIMIT)) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: compression value %f exceeds compression limit %f\n",
          static_cast<double>(entry->compression), static_cast<double>(CC_COMPRESSION_LIMIT));
    return RC_DC_NEW_BASE;
  }
  // Only copy bases have this limit; a block checksum base goes on to the next test whatever the
  // size.
  if (entry->fileType == CC_CACHED_FILE && size > CC_MAX_COPY_GROWTH) {
    TRACE(TR_DELTA,
          "ccShouldDeltaEncode: file originally slated for byte diff now too large, sending full "
          "base\n");
    return RC_DC_NEW_BASE;
  }
  if (entry->baseEpoch == obj->priv->header->epoch) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: same epoch.\n");
    return RC_DC_SAME_EPOCH;
  }
  // This test comes last because it can destroy the entry; the reasons above leave the entry in
  // its slot.
  if (ccDbMakeConsistent(obj, e, checksum) != 0) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: db inconsistent.\n");
    return RC_DC_META_MISMATCH;
  }
  return 0;
}

// Destroys the entry at key with its files, when it is still the one made
// for name (another thread may have replaced it meanwhile); false when the
// destruction failed.
bool dropOwnEntry(dcObject* obj, int key, const char* name) {
  CacheLock lock(obj);
  ccHashEntry* e = ccGetHashEntry(obj, key);
  // An entry that is gone or carries another name counts as success: nothing of this file is left
  // at the key, and destroying the entry would take another file's base.
  if (!e || !ccVerifyHashEntry(obj, key, name, e)) return true;
  return ccLruDestroyVictim(obj, key, nullptr, 0) == 0;
}

}  // namespace

unsigned char ccShouldDeltaEncode(dcObject* obj, const char* name, int groupMember, int* key,
                                  int* rc, unsigned* checksum, int caseFlag, int fsEncrypted,
                                  unsigned long long size, int notAllowed) {
  int dummy;
  // The caller may pass no rc; a local stands in so that the exits below can store their reason
  // without a test.
  if (!rc) rc = &dummy;
  if (!obj || !name || !key) {
    *rc = RC_INVALID_PARM;
    return CC_SEND_ORDINARY;
  }
  TRACE(TR_DELTA, "ccShouldDeltaEncode: processing %s\n", name);
  if (groupMember) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: cannot use with logical file groups.\n");
    *rc = RC_NOT_SUPPORTED;
    return CC_SEND_ORDINARY;
  }
  if (notAllowed) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: not allow with this data.\n");
    *rc = RC_NOT_SUPPORTED;
    return CC_SEND_ORDINARY;
  }
  if (fsEncrypted && !TEST_ENABLEEFSSUBFILE.set) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: don't support files encrypted by local file system.\n");
    *rc = RC_NOT_SUPPORTED;
    return CC_SEND_ORDINARY;
  }
  if (excludedFromSubfile(name, caseFlag)) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: file (%s) excluded from subfile backup.\n", name);
    *rc = RC_SKIP_OBJECT;
    return CC_SEND_ORDINARY;
  }
  // Both size limits are inclusive: 1024 and 4294967295 bytes take part, 1023 and 4294967296 do
  // not.
  if (size < CC_MIN_FILE) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: file now too small; size = %d\n", static_cast<int>(size));
    *rc = RC_DC_FILE_TOO_SMALL;
    return CC_SEND_ORDINARY;
  }
  if (size > CC_MAX_DELTA_FILE) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: file now too big; size = %d\n", static_cast<int>(size));
    *rc = RC_DC_FILE_TOO_LARGE;
    return CC_SEND_ORDINARY;
  }

  CacheLock lock(obj);
  if (!lock.taken()) {
    *rc = RC_NO_MEMORY;
    return CC_SEND_ORDINARY;
  }
  *rc = ccFindKey(obj, name, key);
  if (*rc == RC_DC_NO_KEY) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: no action - no hash entry available.\n");
    return CC_SEND_ORDINARY;
  }
  if (*rc != RC_DC_KEY_FOUND && *rc != RC_DC_KEY_FREE) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: file not cached.\n");
    return CC_SEND_ORDINARY;
  }
  if (*rc == RC_DC_KEY_FREE) {
    TRACE(TR_DELTA, "ccShouldDeltaEncode: file not cached.\n");
  } else {
    ccHashEntry* e = ccGetHashEntry(obj, *key);
    unsigned words[DS_HASH_WORDS] = {};
    *rc = reasonForNewBase(obj, &e, size, words);
    if (*rc == 0) {
      TRACE(TR_DELTA, "ccShouldDeltaEncode: YES\n");
      // busy keeps CcLruVictim from evicting the base while the delta is in use; dirty makes
      // another decision on this file ask for a new base until the mark is cleared.
      e->busy = 1;
      e->dirty = 1;
      if (checksum) memcpy(checksum, words, sizeof words);
      return CC_SEND_DELTA;
    }
  }
  // A new base: the entry left at key is held for it, or an empty one is put there.
  if (ccHashEntry* e = ccGetHashEntry(obj, *key)) {
    // *rc keeps the reason for the new base. An entry that still has its name makes ccAddFile
    // refuse the key unless CC_ADD_REPLACE is passed.
    e->busy = 1;
    return CC_SEND_NEW_BASE;
  }
  *rc = ccAllocateHashEntry(obj, *key);
  // A successful allocation has set *rc to 0, even if an inconsistent entry was dropped just
  // before. The empty entry makes the slot non-null, so ccFindKey does not offer it to another
  // name.
  return *rc == 0 ? CC_SEND_NEW_BASE : CC_SEND_ORDINARY;
}

int ccAddFile(dcObject* obj, const char* path, const char* name, const char* rawCopy,
              unsigned char flags, unsigned long long size, unsigned short type, unsigned fsID,
              int key, unsigned* checksum) {
  if (!obj || !path || !name) return RC_INVALID_PARM;
  if (!(type & CC_TYPE_USABLE)) {
    TRACE(TR_DELTA, "ccAddFile: Unable to add file %s to cache; incorrect permissions.\n", path);
    return RC_DC_NO_PERMISSION;
  }
  if ((type & CC_TYPE_KIND_MASK) != CC_TYPE_FILE) {
    TRACE(TR_DELTA, "ccAddFile: Unable to add file %s to cache; invalid file type.\n", path);
    return RC_DC_NOT_A_FILE;
  }
  // Files up to a third of the cache, capped at 3145728 bytes, are copied whole; larger ones get a
  // block checksum base. A cache of 1048576 bytes gives a boundary of 349525, and the cap applies
  // from 9437184 bytes up.
  unsigned long long boundary = obj->priv->header->cacheSize / 3;
  if (boundary > CC_BYTE_BOUNDARY_MAX) boundary = CC_BYTE_BOUNDARY_MAX;
  if (size < CC_MIN_FILE) {
    TRACE(TR_DELTA, "ccAddFile: Unable to add file %s to cache; file too small.\n", path);
    return RC_DC_FILE_TOO_SMALL;
  }
  unsigned long long blockLimit = TEST_SUBFILE_4G.set ? CC_MAX_DELTA_FILE : CC_MAX_BLOCK_FILE;
  if (TEST_BLOCKLIMIT.set) {
    // The test value counts units of 1024 bytes and replaces the computed boundary; the upper size
    // limit is lifted with it.
    boundary = static_cast<unsigned long long>(TEST_BLOCKLIMIT.value) * 1024;
    blockLimit = ~0ull;
  }
  const uint8_t method = size <= boundary ? CC_CACHED_FILE : CC_BLOCKED_FILE;
  if (method == CC_BLOCKED_FILE) {
    if (TEST_BLOCKLIMIT.set)
      TRACE(TR_DELTA, "ccAddFile: blocking file: external  cache boundry = %d.%d\n",
            static_cast<int>(boundary >> 32), static_cast<int>(boundary));
    else
      TRACE(TR_DELTA, "ccAddFile: blocking file: cacheBoundry = %d.%d\n",
            static_cast<int>(boundary >> 32), static_cast<int>(boundary));
    if (size > blockLimit) {
      TRACE(TR_DELTA, "ccAddFile: Unable to add file %s to cache; file too large.\n", path);
      return RC_DC_FILE_TOO_LARGE;
    }
  }
  TRACE(TR_DELTA, "ccAddFile: processing %s with method: %s\n", path,
        method == CC_CACHED_FILE ? "byte differential" : "block differential");

  CacheLock lock(obj);
  if (!lock.taken()) return RC_NO_MEMORY;
  ccHashEntry* old = ccGetHashEntry(obj, key);
  if (old && !ccIsHashEntryEmpty(obj, old)) {
    if (!(flags & CC_ADD_REPLACE)) {
      TRACE(TR_DELTA, "ccAddFile: Hash key %#8.8x already exists; overwrite not specified.\n", key);
      return RC_DC_KEY_FOUND;
    }
    // The last argument puts an empty entry back at the key, which ccNewEntry requires. Doing this
    // first also takes the old files' bytes out of bytesUsed before the space is worked out.
    int rc = ccLruDestroyVictim(obj, key, nullptr, 1);
    if (rc != 0) {
      TRACE(TR_DELTA, "ccAddFile: Error %d removing key %#8.8x\n", rc, key);
      return RC_DC_REPLACE_FAILED;
    }
  }
  unsigned long long baseNeed = method == CC_CACHED_FILE ? size : ccBlockFileSize(obj, size);
  unsigned long long need = ccLruSpaceNeeded(obj, baseNeed);
  if (need != 0) {
    if (need > obj->priv->header->cacheSize)
      TRACE(TR_DELTA, "ccAddFile: File needs more space than available on cache.\n");
    // The entry reserved for this file cannot be picked as a victim, since an empty entry is not
    // on the LRU stack.
    int rc = ccReclaim(obj, need);
    if (rc != 0) {
      TRACE(TR_DELTA, "ccAddFile: Error %d in ccReclaim().\n", rc);
      return rc;
    }
  }
  if (!ccGetHashEntry(obj, key)) return RC_INVALID_PARM;
  int rc = ccNewEntry(obj, name, size, fsID, key);
  if (rc != 0) return rc;
  // The copy runs unlocked so that other threads can use the table meanwhile. The busy mark set by
  // ccNewEntry keeps eviction off the unfinished base, but a deletion can still remove the entry.
  lock.unlock();

  TRACE(TR_DELTA, "ccAddFile: added new hash key: %#8.8x for path: %s\n", key, path);
  const char* source = rawCopy && rawCopy[0] ? rawCopy : path;
  unsigned long long baseSize = 0;
  if (method == CC_CACHED_FILE) {
    rc = ccCopy(obj, key, source, &baseSize);
    if (rc != 0) {
      TRACE(TR_DELTA, "ccAddFile: Unable to copy file %s into client cache.\n", source);
      if (!dropOwnEntry(obj, key, name))
        TRACE(TR_DELTA, "ccAddFile: Failed to clean database entry for file %s\n", path);
      return rc;
    }
  } else {
    rc = ccBlockCopy(obj, key, size, source, &baseSize);
    if (rc != 0) {
      TRACE(TR_DELTA, "ccAddFile: Error %d from ccBlockCopy().\n", rc);
      if (!dropOwnEntry(obj, key, name))
        TRACE(TR_DELTA, "ccAddFile: Failed to clean database entry.\n");
      return rc;
    }
  }

  {
    CacheLock again(obj);
    ccHashEntry* e = ccGetHashEntry(obj, key);
    // An entry pointer from before the unlock may have been freed, so the entry is fetched again
    // and its name compared. If it is gone, bytesUsed stays as it is.
    if (!again.taken() || !e || !ccVerifyHashEntry(obj, key, name, e)) {
      TRACE(TR_DELTA, "ccAddFile: entry at key %#8.8x no longer valid.\n", key);
      return RC_DC_ENTRY_GONE;
    }
    // The bytes are counted once the base exists, using the size the copy reported; that size also
    // replaces the file size ccNewEntry had put in baseSize.
    obj->priv->header->bytesUsed += baseSize;
    e->fileType = method;
    e->baseSize = baseSize;
  }

  unsigned words[DS_HASH_WORDS];
  rc = ccUpdateMetaFile(obj, key, words);
  if (rc != 0) {
    TRACE(TR_DELTA, "ccAddFile: Error %d updating metafile for key %d\n", rc, key);
    // Dropping the entry removes the finished base as well and takes the removed bytes off
    // bytesUsed again.
    if (!dropOwnEntry(obj, key, name))
      TRACE(TR_DELTA, "ccAddFile: Failed to clean database entry.\n");
    return rc;
  }
  if (checksum) memcpy(checksum, words, sizeof words);
  return 0;
}

int ccUpdateCompression(dcObject* obj, unsigned long long deltaSize, unsigned long long fileSize,
                        int key) {
  if (!obj) return RC_INVALID_PARM;
  // Whole percent, rounded down: a delta of 399 bytes for a file of 1000 is stored as 0.39 and
  // allows further deltas, while 400 is stored as 0.40 and leads to a new base. An empty file
  // counts as 100 percent, which also avoids a division by zero.
  unsigned percent = 0;
  if (fileSize == 0)
    percent = 100;
  else if (deltaSize != 0)
    percent = static_cast<unsigned>(deltaSize * 100 / fileSize);
  CacheLock lock(obj);
  ccHashEntry* e = ccGetHashEntry(obj, key);
  if (!e) return RC_INVALID_PARM;
  e->compression = static_cast<float>(percent) / 100.0f;
  return 0;
}
