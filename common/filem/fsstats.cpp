/*
 * Moves an object's statistics between its fields and the stanza file, one value per locked
 * access. A load or dump walks the statistic indexes: fieldsOf finds the field, kKeys gives its
 * key and type, and GetStatValueFromIniFile or SetStatValueInIniFile converts between text and
 * number inside a LockStatsFile/UnlockStatsFile pair. Objects share one process mutex, so
 * statsGlobalInit must have succeeded first; until then each lock attempt returns -1. Since the
 * lock is dropped between values, a load is not a snapshot of a single moment.
 */
#include "common/filem/fsstats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/thrd/psthread.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/ut/psstanza.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "fsstats.cpp";

namespace {

MutexDesc* statMutex = nullptr;

// The key is the text stored in the file, so renaming one makes values saved under the old name
// unreachable. The type decides which member of statStanzaValue is used.
struct StatKey {
  const char* key;
  statValueType_t type;
};
// Indexed by FS_STAT_*.
constexpr StatKey kKeys[FS_STAT_COUNT] = {
    {"maxPath", STAT_U32},         {"backedUpObjs", STAT_U32},    {"expiredObjs", STAT_U32},
    {"updatedObjs", STAT_U32},     {"totalLocalFiles", STAT_U32}, {"totalServerFiles", STAT_U32},
    {"totalLocalDirs", STAT_U32},  {"totalServerDirs", STAT_U32}, {"maxDirDepth", STAT_U32},
    {"totalBackupData", STAT_U64}, {"largestFileSize", STAT_U64}, {"cacheDBSize", STAT_U64},
    {"maxDirCount", STAT_U32},     {"maxDirName", STAT_TEXT},
};
static_assert(sizeof kKeys / sizeof kKeys[0] == FS_STAT_COUNT);

// The longest key, "totalServerFiles", takes 17 bytes with its terminator.
constexpr int kKeyLen = 32;

// Cuts the text to size - 1 characters and terminates it; null becomes an empty string.
void copyText(char* out, const char* in, size_t size) {
  snprintf(out, size, "%s", in != nullptr ? in : "");
}

// The file exists as a file of its own: a link planted at its name is
// neither read nor written through.
bool statsFileExists(const std::string& path) {
  if (path.empty()) return false;
  // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO without a writer.
  int fd = psOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  psClose(fd);
  return true;
}

// With O_NOFOLLOW the open of a symbolic link fails with ELOOP. Other failures, a missing file
// among them, count as no link, so a first write can go on to the stanza writer.
bool statsFileIsLink(const std::string& path) {
  int fd = psOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    psClose(fd);
    return false;
  }
  return errno == ELOOP;
}

bool isSuperuser() { return psEffectiveUid() == 0; }

}  // namespace

int statsGlobalInit() {
  // A repeated call keeps the existing mutex, which other threads may already hold.
  if (statMutex == nullptr) statMutex = pkCreateMutex();
  return statMutex != nullptr ? RC_OK : RC_NO_MEMORY;
}

void statsGlobalDestroy() {
  pkDestroyMutex(statMutex);
  // Back at null, a later LockStatsFile fails with -1 instead of using a destroyed mutex.
  statMutex = nullptr;
}

fsStatsObject::fsStatsObject(const char* name, uint32_t id) : fsID(id) {
  copyText(fsName, name, sizeof fsName);
  getfsStatIniFileName(&statsFileName);
  // The lock file goes beside the statistics file: "/a/b/kvrstats.ini" is cut after its last slash
  // and gives "/a/b/kvrstats.lck".
  size_t slash = statsFileName.rfind('/');
  if (slash == std::string::npos)
    copyText(lockFileName, FS_STATS_LOCK_NAME, sizeof lockFileName);
  else
    snprintf(lockFileName, sizeof lockFileName, "%s%s", statsFileName.substr(0, slash + 1).c_str(),
             FS_STATS_LOCK_NAME);
}

void fsStatsObject::getfsStatIniFileName(std::string* path) {
  path->clear();
  clientOptions* opts = optGetThreadOptionP();
  std::string dir = opts != nullptr ? opts->ctl.dsDir : "";
  if (dir.empty()) {
    const char* env = getenv("RVQ_DIR");
    if (env != nullptr) dir = env;
  }
  // The file is written by the superuser: never into whatever directory the
  // process happens to run in.
  if (dir.empty()) return;
  if (dir.back() != '/') dir += '/';
  *path = dir + FS_STATS_FILE_NAME;
}

// For the file space "/home" this gives "fileSystemStatistics./home". It uses the stored fsName,
// so a name cut by the constructor is looked up in its cut form.
std::string fsStatsObject::stanzaName() const {
  return std::string(FS_STATS_STANZA_PREFIX) + fsName;
}

// Either output may be null when the caller wants only the other.
int fsStatsObject::getStanzaValueInfo(char* keyOut, statValueType_t* type, int index) {
  if (index < 0 || index >= FS_STAT_COUNT) {
    if (keyOut != nullptr) keyOut[0] = '\0';
    if (type != nullptr) *type = STAT_NONE;
    return 0;
  }
  if (keyOut != nullptr) copyText(keyOut, kKeys[index].key, kKeyLen);
  if (type != nullptr) *type = kKeys[index].type;
  return 1;
}

int fsStatsObject::LockStatsFile() {
  // The mutex comes first because fcntl record locks belong to the process and do not keep its own
  // threads apart. It stays held through the retries: five attempts with four waits of 1000 ms can
  // block other threads for about 4 seconds.
  if (statMutex == nullptr || pkAcquireMutex(statMutex) != 0) return -1;
  int rc = -1;
  for (int attempt = 0; attempt < FS_STATS_LOCK_TRIES; ++attempt) {
    if (attempt > 0) psThreadDelay(FS_STATS_LOCK_WAIT_MS);
    // A handle opened by an earlier attempt is kept, so a retry after a refused lock repeats only
    // the locking.
    if (lockHandle < 0) {
      lockHandle = psOpen(lockFileName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (lockHandle < 0) {
        rc = TransErrno(errno, "open");
        continue;
      }
    }
    if (psFileLock(lockHandle, F_SETLK, F_WRLCK, 0, SEEK_SET, 0) == 0) return RC_OK;
    rc = TransErrno(errno, "fcntl");
  }
  TRACE(TR_FS, "LockStatsFile: cannot lock '%s', rc = %d\n", lockFileName, rc);
  if (lockHandle >= 0) psClose(lockHandle);
  lockHandle = -1;
  pkReleaseMutex(statMutex);
  // A translated code of 0 must not pass for success, since the caller would then unlock a mutex
  // it no longer holds.
  return rc != 0 ? rc : -1;
}

// Call only after LockStatsFile returned RC_OK, because the mutex is released unconditionally. The
// lock file itself stays on disk, so that processes keep locking the same file.
int fsStatsObject::UnlockStatsFile() {
  if (lockHandle >= 0) {
    psFileLock(lockHandle, F_SETLK, F_UNLCK, 0, SEEK_SET, 0);
    psClose(lockHandle);
    lockHandle = -1;
  }
  pkReleaseMutex(statMutex);
  return RC_OK;
}

int fsStatsObject::GetStatValueFromIniFile(statStanzaValue* value, int index) {
  if (value == nullptr) return -1;
  // Set before any check, so on every later failure the caller finds STAT_NONE and no text to
  // free.
  value->type = STAT_NONE;
  char key[kKeyLen];
  statValueType_t type;
  if (getStanzaValueInfo(key, &type, index) == 0) return -1;
  if (LockStatsFile() != 0) return -1;
  int rc = RC_NOT_FOUND;
  if (statsFileExists(statsFileName)) {
    std::string stanza = stanzaName();
    char empty[] = "";
    char* text =
        psGetStanzaStringValue(stanza.data(), key, empty, const_cast<char*>(statsFileName.c_str()));
    // A null or empty text leaves rc at RC_NOT_FOUND.
    if (text != nullptr && text[0] != '\0') {
      value->type = type;
      // Undoes the signed "%d" form used for writing: 4000000000 is stored as -294967296, and the
      // cast to uint32_t brings back 4000000000.
      if (type == STAT_U32)
        value->u32 = static_cast<uint32_t>(strtol(text, nullptr, 0));
      else if (type == STAT_U64)
        value->u64 = strtoull(text, nullptr, 10);
      if (type == STAT_TEXT) {
        size_t n = strlen(text) + 1;
        // The caller gets its own copy, to be freed with dsFree, because the text read is freed
        // below.
        value->text = static_cast<char*>(dsMalloc(n));
        if (value->text != nullptr)
          memcpy(value->text, text, n);
        else
          value->type = STAT_NONE;
      }
      rc = value->type == STAT_NONE ? RC_NO_MEMORY : RC_OK;
    }
    if (text != nullptr) dsFree(text);
  }
  UnlockStatsFile();
  return rc;
}

int fsStatsObject::SetStatValueInIniFile(statStanzaValue* value, int index) {
  if (value == nullptr) return -1;
  char key[kKeyLen];
  statValueType_t type;
  if (getStanzaValueInfo(key, &type, index) == 0 || type == STAT_NONE) return -1;
  // Refused before locking, so no lock file is created when there is no directory to write to.
  if (statsFileName.empty()) return -1;
  // Room for the longest number, a 20-digit 64-bit value; a directory name is not copied here but
  // used through out.
  char text[32];
  const char* out = text;
  if (type == STAT_U32)
    snprintf(text, sizeof text, "%d", static_cast<int>(value->u32));
  else if (type == STAT_U64)
    snprintf(text, sizeof text, "%" PRIu64, value->u64);
  else
    out = value->text != nullptr ? value->text : "";
  // A directory name is the user's: a line break in it would add lines of
  // its own making to the file.
  if (strpbrk(out, "\r\n") != nullptr) return -1;
  if (LockStatsFile() != 0) return -1;
  int rc = -1;
  if (!statsFileIsLink(statsFileName)) {
    std::string stanza = stanzaName();
    // The stanza writer takes writable pointers, so it gets a copy and not the caller's text.
    std::string v = out;
    if (psPutStanzaStringValue(stanza.data(), key, v.data(),
                               const_cast<char*>(statsFileName.c_str())) == 1)
      rc = RC_OK;
  } else {
    TRACE(TR_FS, "SetStatValueInIniFile: '%s' is a symbolic link; not written\n",
          statsFileName.c_str());
  }
  UnlockStatsFile();
  return rc;
}

uint32_t fsStatsObject::loadUint32Stat(int index) {
  statStanzaValue v{};
  // A result of 0 can mean a stored zero, a missing key or a failed lock; callers cannot tell them
  // apart.
  return GetStatValueFromIniFile(&v, index) == 0 && v.type == STAT_U32 ? v.u32 : 0;
}

uint64_t fsStatsObject::loadUint64Stat(int index) {
  statStanzaValue v{};
  return GetStatValueFromIniFile(&v, index) == 0 && v.type == STAT_U64 ? v.u64 : 0;
}

char* fsStatsObject::loadStrPtrStat(int index) {
  statStanzaValue v{};
  if (GetStatValueFromIniFile(&v, index) != 0) return nullptr;
  if (v.type == STAT_TEXT) return v.text;
  return nullptr;
}

bool fsStatsObject::dumpUint32Stat(uint32_t value, int index) {
  if (value == 0) return false;
  // The index must belong to a u32 statistic: the setter picks the member by the type in kKeys,
  // not by the type given here. With index 9, a u64, it would write the zero in the next member.
  statStanzaValue v{STAT_U32, value, 0, nullptr};
  return SetStatValueInIniFile(&v, index) == 0;
}

bool fsStatsObject::dumpUint64Stat(uint64_t value, int index) {
  if (value == 0) return false;
  statStanzaValue v{STAT_U64, 0, value, nullptr};
  return SetStatValueInIniFile(&v, index) == 0;
}

bool fsStatsObject::dumpStrPtrStat(const char* text, int index) {
  if (text == nullptr || text[0] == '\0') return false;
  // The cast is sound because the setter only reads the text.
  statStanzaValue v{STAT_TEXT, 0, 0, const_cast<char*>(text)};
  return SetStatValueInIniFile(&v, index) == 0;
}

namespace {

// The number fields of the object by statistic index (null: not a number).
struct Fields {
  // Each numeric index has a pointer in exactly one of the two arrays, matching its type in kKeys;
  // the directory name has none in either. Load and dump share this mapping, so a new number needs
  // a line in fieldsOf as well as a row in kKeys.
  uint32_t* u32[FS_STAT_COUNT];
  uint64_t* u64[FS_STAT_COUNT];
};

Fields fieldsOf(fsStatsObject* o) {
  Fields f{};
  f.u32[FS_STAT_MAX_PATH] = &o->maxPath;
  f.u32[FS_STAT_BACKED_UP_OBJS] = &o->backedUpObjs;
  f.u32[FS_STAT_EXPIRED_OBJS] = &o->expiredObjs;
  f.u32[FS_STAT_UPDATED_OBJS] = &o->updatedObjs;
  f.u32[FS_STAT_TOTAL_LOCAL_FILES] = &o->totalLocalFiles;
  f.u32[FS_STAT_TOTAL_SERVER_FILES] = &o->totalServerFiles;
  f.u32[FS_STAT_TOTAL_LOCAL_DIRS] = &o->totalLocalDirs;
  f.u32[FS_STAT_TOTAL_SERVER_DIRS] = &o->totalServerDirs;
  f.u32[FS_STAT_MAX_DIR_DEPTH] = &o->maxDirDepth;
  f.u64[FS_STAT_TOTAL_BACKUP_DATA] = &o->totalBackupData;
  f.u64[FS_STAT_LARGEST_FILE_SIZE] = &o->largestFileSize;
  f.u64[FS_STAT_CACHE_DB_SIZE] = &o->cacheDBSize;
  f.u32[FS_STAT_MAX_DIR_COUNT] = &o->maxDirCount;
  return f;
}

}  // namespace

int fsStatsObject::LoadStatsFromIniFile() {
  if (!isSuperuser()) return RC_NOT_SUPERUSER;
  // Checked once up front, so a missing file leaves the fields as they are instead of setting the
  // numbers to 0.
  if (!statsFileExists(statsFileName)) return RC_NOT_FOUND;
  Fields f = fieldsOf(this);
  for (int i = 0; i < FS_STAT_COUNT; ++i) {
    if (f.u32[i] != nullptr) *f.u32[i] = loadUint32Stat(i);
    if (f.u64[i] != nullptr) *f.u64[i] = loadUint64Stat(i);
  }
  // Unlike the numbers, maxDirName keeps its present content when no name can be read.
  if (char* name = loadStrPtrStat(FS_STAT_MAX_DIR_NAME)) {
    copyText(maxDirName, name, sizeof maxDirName);
    dsFree(name);
  }
  return RC_OK;
}

int fsStatsObject::DumpStatsToIniFile() {
  if (!isSuperuser()) return RC_NOT_SUPERUSER;
  Fields f = fieldsOf(this);
  // Each value written takes the lock anew. If another process holds it throughout, 14 values with
  // 4 waits of a second each delay the dump by about 56 seconds.
  for (int i = 0; i < FS_STAT_COUNT; ++i) {
    if (f.u32[i] != nullptr) dumpUint32Stat(*f.u32[i], i);
    if (f.u64[i] != nullptr) dumpUint64Stat(*f.u64[i], i);
  }
  dumpStrPtrStat(maxDirName, FS_STAT_MAX_DIR_NAME);
  return RC_OK;
}
