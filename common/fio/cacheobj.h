// cacheObject: the local cache database the rest of the system sees, a
// bTree file with a name, a cache control record in the tree's user area,
// key limits, a per-entry walk callback and timing statistics. Used by the
// backup walk's disk cache. Takes its operation mutex around every operation
// (walks included) and the control-record mutex inside it.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "common/fio/btree.h"

// The cache control record, CACHE_REC_SIZE bytes at file offset
// BT_OFF_USER (the start of the tree's user area); the rest of the user area
// stays 0:
//   | Offset | File | Size | Content                                         |
//   |      0 |   32 |    1 | cache kind + CACHE_KIND_BASE                    |
//   |      1 |   33 |    1 | 0                                               |
//   |      2 |   34 |    2 | marker CACHE_REC_MARKER, little-endian          |
//   |      4 |   36 |    1 | 1                                               |
//   |      5 |   37 |    1 | 0                                               |
//   |      6 |   38 |  512 | caller control data: its size copied, rest 0    |
constexpr unsigned CACHE_REC_SIZE = 518;
constexpr unsigned CACHE_REC_OFF_KIND = 0;
constexpr unsigned CACHE_REC_OFF_MARKER = 2;
constexpr unsigned CACHE_REC_OFF_FLAG = 4;
constexpr unsigned CACHE_REC_OFF_DATA = 6;
constexpr unsigned CACHE_CTRL_DATA_MAX = 512;
constexpr uint8_t CACHE_KIND_BASE = 0x20;
constexpr uint16_t CACHE_REC_MARKER = 0xCDEF;
constexpr unsigned CACHE_NAME_MAX = 1279;  // longest database file name

// Cache dbErrno values besides the tree's.
constexpr int CACHE_ERR_LOCK = 13;  // a mutex failed, or the database is not open

// What dbQueryEntry returns on failure.
inline void* const CACHE_QUERY_FAILED = reinterpret_cast<void*>(~uintptr_t{0});

using cacheWalkCallback = int (*)(void* key, void* data, void* arg);

// Formats processor-clock ticks (microseconds) as "mm:ss:rrr", "< 1 ms" for 0.
char* formatElapsedTime(char* buf, int ticks);

class cacheObject : public bTree {
 public:
  // ctrlData of ctrlSize bytes (kept only when 0 < ctrlSize <= 512) fills the
  // caller part of the cache record.
  cacheObject(uint16_t dataSize, uint16_t keySize, uint8_t kind, const void* ctrlData,
              uint16_t ctrlSize);
  ~cacheObject() override;

  int walkCallback(void* key, void* data) override;
  // 1 open (also when it already was), 0 failure (dbGetErrno tells).
  virtual int dbOpen(const char* name, int bNew);
  // 0, or the failure of writing the file out (dbGetErrno tells).
  virtual int dbClose();
  // Closes and removes the file; the cache record in memory is zeroed.
  virtual void dbDelete();
  // Deletes and recreates the file, keeping the cache record: 1 or 0.
  virtual int dbRestart();
  // 0 deleted or absent, -1 failure, RC_FILE_NAME_TOO_LONG for a key longer
  // than the maximum key size.
  virtual int dbDelEntry(const char* key);
  // 0 inserted or replaced, -1 failure, RC_FILE_NAME_TOO_LONG for a key of
  // the maximum key size or longer.
  virtual int dbUpdEntry(const char* key, const void* data);
  // Walks the entries (all, or from startKey) calling cb(key, data, arg)
  // under the operation mutex: the callback must not call this object.
  virtual int dbQuery(cacheWalkCallback cb, const char* startKey, void* arg);
  // A copy of the key's data record in a buffer of the calling thread (valid
  // until that thread's next query), null when absent, CACHE_QUERY_FAILED.
  virtual void* dbQueryEntry(const char* key);
  virtual void dbSetCtrlRec(const void* data, uint16_t size);
  virtual char* dbGetDBName(char* buf);

  int dbWriteCtrlRec();
  uint64_t dbGetDBSize() { return dbSize(); }
  void dbInstallWalkCallback(cacheWalkCallback cb, void* arg);
  void initCtrlRec(const void* data);

  int dbGetErrno() const { return cacheErrno_; }
  // The cache record inside the tree's control-record image.
  const unsigned char* cacheRec() { return ctrlImage() + BT_OFF_USER; }

 private:
  bool lockOp(const char* what);
  void startClock();
  unsigned stopClock();
  void printStats();

  std::string dbName_;  // empty until the first successful open
  uint8_t kind_;
  uint16_t ctrlSize_ = 0;
  unsigned char ctrlData_[CACHE_CTRL_DATA_MAX] = {};
  int open_ = 0;
  uint16_t dataSize_;
  uint16_t keySize_;
  uint32_t longestKey_ = 0;
  clock_t start_ = 0;
  clock_t end_ = 0;
  char elapsedText_[20] = {};
  uint32_t queries_ = 0, updates_ = 0, deletes_ = 0;
  uint32_t queryTime_ = 0, updateTime_ = 0, deleteTime_ = 0;
  cacheWalkCallback callback_ = nullptr;
  void* callbackArg_ = nullptr;
  pthread_mutex_t opMutex_;    // serialises the operations
  pthread_mutex_t ctrlMutex_;  // guards the control-record write; after opMutex_
  bool mutexesOk_ = false;
  int cacheErrno_ = 0;
};
