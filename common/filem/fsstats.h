// The file-space statistics file: per file space, figures of earlier backups
// kept in the stanza file "kvrstats.ini" of the installation directory, read
// before an incremental backup and written after it by the backup walk. Each
// read or write of one value holds the process mutex statMutex and a record
// lock on "kvrstats.lck" beside the file. Only the superuser uses the file.
#pragma once

#include <cstdint>
#include <string>

// File layout: one stanza per file space, "[fileSystemStatistics.<fs name>]",
// of key=value lines (common/ut/psstanza.h), values in decimal text:
//   index key                type  meaning
//   0     maxPath            u32   longest path seen
//   1     backedUpObjs       u32   objects backed up
//   2     expiredObjs        u32   objects expired
//   3     updatedObjs        u32   objects updated
//   4     totalLocalFiles    u32   files in the local file system
//   5     totalServerFiles   u32   files on the server
//   6     totalLocalDirs     u32   directories in the local file system
//   7     totalServerDirs    u32   directories on the server
//   8     maxDirDepth        u32   deepest directory level
//   9     totalBackupData    u64   data volume backed up
//   10    largestFileSize    u64   largest file
//   11    cacheDBSize        u64   size of the backup disk cache
//   12    maxDirCount        u32   most entries in one directory
//   13    maxDirName         text  the directory that holds them
// A value of 0 (or an empty text) is never written: the line keeps its value.
constexpr char FS_STATS_FILE_NAME[] = "kvrstats.ini";
constexpr char FS_STATS_LOCK_NAME[] = "kvrstats.lck";
constexpr char FS_STATS_STANZA_PREFIX[] = "fileSystemStatistics.";

constexpr int FS_STAT_MAX_PATH = 0;
constexpr int FS_STAT_BACKED_UP_OBJS = 1;
constexpr int FS_STAT_EXPIRED_OBJS = 2;
constexpr int FS_STAT_UPDATED_OBJS = 3;
constexpr int FS_STAT_TOTAL_LOCAL_FILES = 4;
constexpr int FS_STAT_TOTAL_SERVER_FILES = 5;
constexpr int FS_STAT_TOTAL_LOCAL_DIRS = 6;
constexpr int FS_STAT_TOTAL_SERVER_DIRS = 7;
constexpr int FS_STAT_MAX_DIR_DEPTH = 8;
constexpr int FS_STAT_TOTAL_BACKUP_DATA = 9;
constexpr int FS_STAT_LARGEST_FILE_SIZE = 10;
constexpr int FS_STAT_CACHE_DB_SIZE = 11;
constexpr int FS_STAT_MAX_DIR_COUNT = 12;
constexpr int FS_STAT_MAX_DIR_NAME = 13;
constexpr int FS_STAT_COUNT = 14;

// Attempts at the record lock, and the wait before each but the first.
constexpr int FS_STATS_LOCK_TRIES = 5;
constexpr int FS_STATS_LOCK_WAIT_MS = 1000;

enum statValueType_t : int { STAT_U32 = 0, STAT_U64 = 1, STAT_TEXT = 2, STAT_NONE = 3 };

// A value between the object and the file; a text is a heap copy (rvqFree)
// owned by the record's user.
struct statStanzaValue {
  statValueType_t type;
  uint32_t u32;
  uint64_t u64;
  char* text;
};

// The process mutex; 0, or 102 when it cannot be made. Called by start-up
// and clean-up before and after any other thread uses the file.
int statsGlobalInit();
void statsGlobalDestroy();

constexpr int FS_STATS_NAME_LEN = 1024;
constexpr int FS_STATS_LOCK_NAME_LEN = 1280;
constexpr int FS_STATS_FS_NAME_LEN = 257;

class fsStatsObject {
 public:
  fsStatsObject(const char* fsName, uint32_t fsID);
  fsStatsObject(const fsStatsObject&) = delete;
  fsStatsObject& operator=(const fsStatsObject&) = delete;

  // 0; 104 when the file is missing; 928 when not run by the superuser.
  // A missing, empty or unreadable number key sets its field to 0.
  int LoadStatsFromIniFile();
  // 0, or 928 when not run by the superuser; single keys that fail are passed over.
  int DumpStatsToIniFile();

  // 0; -1 when the lock cannot be taken or the index is unknown; 104 when
  // the file is missing or the key has no value (type then STAT_NONE).
  int GetStatValueFromIniFile(statStanzaValue* value, int index);
  // 0; -1 when the lock cannot be taken, the index has no key or the write fails.
  int SetStatValueInIniFile(statStanzaValue* value, int index);

  uint32_t loadUint32Stat(int index);
  uint64_t loadUint64Stat(int index);
  char* loadStrPtrStat(int index);  // null when not read; the caller frees it
  // false when the value is 0 (empty) and nothing is written, or the write fails.
  bool dumpUint32Stat(uint32_t value, int index);
  bool dumpUint64Stat(uint64_t value, int index);
  bool dumpStrPtrStat(const char* text, int index);

  // 1 with the key (of at least 32 bytes) and type; 0 for an unknown index.
  static int getStanzaValueInfo(char* keyOut, statValueType_t* type, int index);
  // The statistics file's path: the installation directory of the options
  // object, else RVQ_DIR; empty when there is neither.
  static void getfsStatIniFileName(std::string* path);

  int LockStatsFile();
  int UnlockStatsFile();

  uint32_t maxPath = 0;
  uint32_t curMaxPath = 0;  // this run's longest path
  uint32_t curLocalDirs = 0;
  uint32_t curLocalFiles = 0;
  uint32_t backedUpObjs = 0;
  uint32_t expiredObjs = 0;
  uint32_t updatedObjs = 0;
  uint32_t totalLocalFiles = 0;
  uint32_t totalServerFiles = 0;
  uint32_t totalLocalDirs = 0;
  uint32_t totalServerDirs = 0;
  uint32_t maxDirDepth = 0;
  uint32_t maxDirCount = 0;
  char maxDirName[FS_STATS_NAME_LEN] = {};
  uint32_t curMaxDirCount = 0;  // this run's largest directory
  char curMaxDirName[FS_STATS_NAME_LEN] = {};
  uint32_t curDirCount = 0;  // entries other than directories of the directory being read
  char curDirName[FS_STATS_NAME_LEN] = {};
  uint64_t totalBackupData = 0;
  uint64_t largestFileSize = 0;
  uint64_t cacheDBSize = 0;
  uint32_t fsID = 0;
  uint32_t reserved = 0;
  uint32_t runComplete = 0;  // 1 when the walk's figures are complete
  char lockFileName[FS_STATS_LOCK_NAME_LEN] = {};
  int lockHandle = -1;  // the open lock file while LockStatsFile holds it
  char fsName[FS_STATS_FS_NAME_LEN] = {};
  std::string statsFileName;

 private:
  std::string stanzaName() const;
};
