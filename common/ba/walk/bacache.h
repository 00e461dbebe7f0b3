// The backup disk cache: the server's active inventory of one file space in
// a private on-disk B-tree keyed by the object's full path, for backups of
// file spaces too large for the in-memory tree. Owned by one producer thread
// (the inventory loader adds, the walk inspects, the expiry pass queries);
// every database operation takes the cache database's own mutex.
#pragma once

#include <cstdint>
#include <string>

#include "common/fio/cacheobj.h"
#include "common/fio/fioattrib.h"

// The record stored under each key, BACACHE_DATA_SIZE bytes in the byte
// order of this machine (the file never leaves it):
//   | Offset | Size | Field                                                 |
//   |      0 |    4 | inspected flag: 0 not yet met by the walk, 1 met      |
//   |      4 |    8 | server object id of the active version                |
//   |     12 |  164 | the object's Attrib, BACACHE_ATTR_* layout below      |
//   |    176 |    4 | 0                                                     |
constexpr unsigned BACACHE_DATA_SIZE = 180;
constexpr unsigned BACACHE_OFF_INSPECTED = 0;
constexpr unsigned BACACHE_OFF_OBJID = 4;
constexpr unsigned BACACHE_OFF_ATTRIB = 12;
constexpr unsigned BACACHE_ATTRIB_SIZE = 164;
constexpr unsigned BACACHE_OFF_ZERO = 176;
static_assert(BACACHE_OFF_ZERO + 4 == BACACHE_DATA_SIZE, "the record is 180 bytes");
static_assert(BACACHE_OFF_ATTRIB + BACACHE_ATTRIB_SIZE == BACACHE_OFF_ZERO,
              "the attributes end where the zero word starts");

// The Attrib inside the record, offsets from BACACHE_OFF_ATTRIB; the
// management-class pointer is never stored, the bytes after the last field
// stay 0:
//   |   0 | 1 os          |   1 | 1 fs          |   2 | 1 client        |
//   |   3 | 8 size        |  11 | 2 type        |  13 | 4 mcNum         |
//   |  17 | 4 cgNum       |  21 | 7 insDate     |  28 | 4 stateFlags    |
//   |  32 | 2 flags       |  34 | 1 build       |  35 | 1 mod           |
//   |  36 | 4 attrOnly    |  40 | 114 dep, in AttribDep member order:
//     depType 1, inode, mode, uid, gid, mtime, ctime, aclSize, reserved, atime
//     4 each, allocKB 8, extSize 8, extValue 4, carried 28, aclChecksum,
//     rdevMajor, rdevMinor 4 each, xattrByte 1, tagCcsid 2, tagFlags 2,
//     xattrSize 8, xattrChecksum 4
constexpr unsigned BACACHE_ATTR_OFF_DEP = 40;
constexpr unsigned BACACHE_ATTR_DEP_SIZE = 114;
static_assert(BACACHE_ATTR_OFF_DEP + BACACHE_ATTR_DEP_SIZE <= BACACHE_ATTRIB_SIZE,
              "the attributes fit their 164 bytes");

// The record as the program uses it.
struct baCacheRecord {
  uint32_t inspected;
  uint64_t objId;
  Attrib attrib;
};

// The one pair that writes and reads the stored form.
void baCachePackRecord(const baCacheRecord& rec, unsigned char out[BACACHE_DATA_SIZE]);
void baCacheUnpackRecord(const unsigned char in[BACACHE_DATA_SIZE], baCacheRecord* rec);

// Names of the cache directory and its files.
constexpr const char* BACACHE_DIR_NAME = ".KvrCacheDir";
constexpr const char* BACACHE_FILE_PREFIX = "KvrCache";
constexpr const char* BACACHE_FILE_EXT = "kvrDB";

// The cache directory of a file space: location (fsName when location is
// empty), a "/" unless it ends in one, then BACACHE_DIR_NAME.
std::string baCacheDirName(const char* fsName, const char* location);
// The database file name in cacheDir for this process and thread id:
// "<cacheDir>/KvrCache__PPPPTTTT.kvrDB", each id at least four digits.
std::string baCacheFileName(const std::string& cacheDir, long pid, long tid);

// Key size of a backup from the longest paths known: the server's maximum
// path length of the file space (0 unknown) and the file system's (0
// unknown). No length known: 1280; below 128: 128; else the length plus 1.
constexpr uint16_t BACACHE_KEYSIZE_UNKNOWN = 1280;
uint16_t baCacheKeySize(uint32_t serverMaxPath, uint32_t fsMaxPath);

// The walk function of baCacheQuery: 0 goes on, any other value ends the walk.
typedef int (*baCacheQueryFunc)(const char* key, baCacheRecord* rec, void* ctx);

class baCache : public cacheObject {
 public:
  baCache(uint16_t keySize, uint16_t dataSize);
  ~baCache() override;

  // Prepares the cache directory (made 0700 when missing; refused when it is
  // a link, not a directory or not the effective user's), removes the stale
  // databases of processes that no longer run, creates this thread's
  // database file anew (0600, never through a link) and installs the control
  // data. 0, RC_NO_MEMORY, RC_DISKCACHE_FAILED or the mapped database result.
  int baCacheInit(const char* fsName, const char* location, uint64_t reserved);
  // Inserts or replaces the key's record. 0, or the mapped database result
  // (RC_DISKCACHE_KEY_LONG for a key of the key size or longer).
  int baCacheAddEntry(const char* key, const Attrib* attrib, uint64_t objectId,
                      uint32_t inspected);
  // 0 with the record, RC_NOT_FOUND (also for a key too long to be stored),
  // or the mapped database result.
  int baCacheQueryEntry(const char* key, baCacheRecord* record);
  // As baCacheQueryEntry, and marks a found record inspected; record holds
  // it as it was before the marking.
  int baCacheInspectEntry(const char* key, baCacheRecord* record);
  // Hands the records to f in key order (the inspected ones only with
  // includeInspected). A non-empty startKey hands over only the record of
  // that key. 0 when the walk ran to its end or f ended it; the mapped
  // database result when the database failed.
  int baCacheQuery(baCacheQueryFunc f, void* ctx, int includeInspected, const char* startKey);
  // 1 closes and removes the file; anything else closes and keeps it.
  void baCacheClose(int deleteIt);
  int baCacheGetLastError() const { return constructRc_; }
  // False when cacheDir is empty or cannot be prepared; else nameOut holds
  // the database file name of the calling thread.
  bool baCacheGetDBFileName(std::string* nameOut, const std::string& cacheDir);
  // The database's last result as a code of the shared numbering.
  int mapDBResult() const;
  bool isOpen() const { return open_ != 0; }

 private:
  static int queryCallback(void* key, void* data, void* state);

  int unbounded_ = 1;    // 0 once a query was started with a start key
  std::string startKey_;
  int includeInspected_ = 0;
  baCacheQueryFunc queryFunc_ = nullptr;
  void* queryCtx_ = nullptr;
  int open_ = 0;
  int constructRc_ = 0;
  int lastRc_ = 0;       // the last result of a database operation of ours
  uint16_t keySize_;
  unsigned char ctrlData_[CACHE_CTRL_DATA_MAX] = {};
};

struct backupPrivObject_t;
struct backupSpec;

// Decides whether the backup of spec uses the disk cache (an incremental of
// a whole file space with the disk-cache method, run by the superuser) and,
// when it does, creates and opens it: spec->diskCache, diskCacheState 1.
// 0 to go on, with or without the cache; RC_CONTINUE when the cache could
// not be made: the failure is reported and the file space is not backed up
// (spec->diskCache, when set, is then the caller's to destroy).
int BaInitDiskCache(backupPrivObject_t* bo, backupSpec* spec);

// Ends the cache of a finished backup: closes it and keeps the file under
// the test flag PRESERVECACHEDB, else deletes it; then destroys it.
// Returns the database size in bytes before it went.
uint64_t baCacheFinish(baCache* cache);
