// The backup disk cache over the cache database. The cache lies in a
// directory that may sit below a world-writable location, so the directory
// must be the effective user's own (0700, not a link) and the database file
// is created exclusively, never through a link.
#include "common/ba/walk/bacache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/filem/fsstats.h"
#include "common/thrd/psthread.h"
#include "common/unx/psfile.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/dlogfile.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "bacache.cpp";

namespace {

constexpr uint8_t kCacheDbVersion = 1;
constexpr unsigned kCtrlLead = 12;   // zero bytes before the file-space name
constexpr unsigned kCtrlTrail = 3;   // zero bytes after its NUL
constexpr uint16_t kKeySizeFloor = 128;
constexpr int kErrNoSpace = 28;
constexpr int kErrNoMemory = 12;

// What BaInitDiskCache tells the status callback.
constexpr int kStatusFailed = 66;
constexpr int kStatusInfo = 83;
constexpr uint32_t kStatusKindDiskCache = 39;  // the backup uses the disk cache
// The server keeps each file space's longest path (object sets).
constexpr unsigned kCapObjectSets = 38;

// Field writers and readers of the stored record, native order.
template <typename T>
void put(unsigned char* base, unsigned off, const T& v) {
  memcpy(base + off, &v, sizeof v);
}
template <typename T>
void get(const unsigned char* base, unsigned off, T* v) {
  memcpy(v, base + off, sizeof *v);
}

// The Attrib fields in stored order with their offsets inside the 164 bytes;
// the sequence of calls is the layout table of the header.
template <typename Visit>
void eachAttribField(Visit&& v) {
  v(0, &Attrib::os);
  v(1, &Attrib::fs);
  v(2, &Attrib::client);
  v(3, &Attrib::size);
  v(11, &Attrib::type);
  v(13, &Attrib::mcNum);
  v(17, &Attrib::cgNum);
  v(21, &Attrib::insDate);
  v(28, &Attrib::stateFlags);
  v(32, &Attrib::flags);
  v(34, &Attrib::build);
  v(35, &Attrib::mod);
  v(36, &Attrib::attrOnly);
}
template <typename Visit>
void eachDepField(Visit&& v) {
  v(0, &AttribDep::depType);
  v(1, &AttribDep::inode);
  v(5, &AttribDep::mode);
  v(9, &AttribDep::uid);
  v(13, &AttribDep::gid);
  v(17, &AttribDep::mtime);
  v(21, &AttribDep::ctime);
  v(25, &AttribDep::aclSize);
  v(29, &AttribDep::reserved);
  v(33, &AttribDep::atime);
  v(37, &AttribDep::allocKB);
  v(45, &AttribDep::extSize);
  v(53, &AttribDep::extValue);
  v(57, &AttribDep::carried);
  v(85, &AttribDep::aclChecksum);
  v(89, &AttribDep::rdevMajor);
  v(93, &AttribDep::rdevMinor);
  v(97, &AttribDep::xattrByte);
  v(98, &AttribDep::tagCcsid);
  v(100, &AttribDep::tagFlags);
  v(102, &AttribDep::xattrSize);
  v(110, &AttribDep::xattrChecksum);
}
static_assert(110 + sizeof(uint32_t) == BACACHE_ATTR_DEP_SIZE, "the dependent part is 114 bytes");
static_assert(36 + sizeof(uint32_t) == BACACHE_ATTR_OFF_DEP, "the common part is 40 bytes");
static_assert(sizeof(nfDate) == 7 && sizeof(AttribDep::carried) == 28, "field widths of the layout");

void packAttrib(const Attrib& a, unsigned char* out) {
  eachAttribField([&](unsigned off, auto member) { put(out, off, a.*member); });
  unsigned char* dep = out + BACACHE_ATTR_OFF_DEP;
  eachDepField([&](unsigned off, auto member) { put(dep, off, a.dep.*member); });
}

void unpackAttrib(const unsigned char* in, Attrib* a) {
  *a = Attrib{};
  eachAttribField([&](unsigned off, auto member) { get(in, off, &(a->*member)); });
  const unsigned char* dep = in + BACACHE_ATTR_OFF_DEP;
  eachDepField([&](unsigned off, auto member) { get(dep, off, &(a->dep.*member)); });
}

// One way a stale database name can be read: "KvrCache__" digits ".kvrDB",
// the digits the process id then the thread id, each at least four wide.
// The split is ambiguous once an id passes four digits, so every split the
// format could have produced is a candidate process id.
std::vector<long> candidatePids(const char* name) {
  std::vector<long> pids;
  const std::string prefix = std::string(BACACHE_FILE_PREFIX) + "__";
  const std::string suffix = std::string(".") + BACACHE_FILE_EXT;
  std::string n(name);
  if (n.size() <= prefix.size() + suffix.size() || n.compare(0, prefix.size(), prefix) != 0 ||
      n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
    return pids;
  std::string digits = n.substr(prefix.size(), n.size() - prefix.size() - suffix.size());
  if (digits.size() < 8 || digits.size() > 40) return pids;
  for (char c : digits)
    if (c < '0' || c > '9') return pids;
  for (size_t k = 4; k + 4 <= digits.size(); ++k) {
    // An id wider than four digits has no leading zero.
    if (k > 4 && digits[0] == '0') continue;
    if (digits.size() - k > 4 && digits[k] == '0') continue;
    if (k > 18) break;
    pids.push_back(std::stol(digits.substr(0, k)));
  }
  return pids;
}

// Removes the databases in dir left by processes that no longer run, only
// regular files of the effective user; another process's live database or
// someone else's file stays.
void removeStaleCaches(const std::string& dir) {
  int err = 0;
  DIR* d = psOpenDirNoFollow(dir.c_str(), &err);
  if (!d) return;
  const uid_t me = psGetEffUid();
  std::vector<std::string> stale;
  dirent entry;
  dirent* res = nullptr;
  while (psReadDir(d, &entry, &res) == 0 && res) {
    std::vector<long> pids = candidatePids(res->d_name);
    if (pids.empty()) continue;
    bool live = false;
    for (long p : pids) live = live || psProcessExists(static_cast<pid_t>(p));
    if (live) continue;
    struct stat st;
    if (psDirStatAt(d, res->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    stale.push_back(dir + "/" + res->d_name);
  }
  psCloseDir(d);
  for (const std::string& f : stale) {
    TRACE(TR_CACHEDB, "removeStaleCaches(): removing '%s'.\n", f.c_str());
    psUnlink(f.c_str());
  }
}

// Makes the cache directory when missing (0700) and checks that it is a
// directory of the effective user, not a link; tightens its mode to 0700.
bool prepareCacheDir(const std::string& dir) {
  struct stat st;
  if (psLstat(dir.c_str(), &st) != 0) {
    size_t cut = dir.find_last_of('/');
    if (cut != std::string::npos && cut > 0) {
      std::string parent = dir.substr(0, cut);
      if (DLogFile::utBuildPath(&parent[0]) != 0) return false;
    }
    if (psMkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (psLstat(dir.c_str(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != psGetEffUid()) {
    TRACE(TR_CACHEDB, "prepareCacheDir(): '%s' is not a directory of this user.\n", dir.c_str());
    return false;
  }
  if ((st.st_mode & 07777) != 0700 && psChmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

void baCachePackRecord(const baCacheRecord& rec, unsigned char out[BACACHE_DATA_SIZE]) {
  memset(out, 0, BACACHE_DATA_SIZE);
  put(out, BACACHE_OFF_INSPECTED, rec.inspected);
  put(out, BACACHE_OFF_OBJID, rec.objId);
  packAttrib(rec.attrib, out + BACACHE_OFF_ATTRIB);
}

void baCacheUnpackRecord(const unsigned char in[BACACHE_DATA_SIZE], baCacheRecord* rec) {
  get(in, BACACHE_OFF_INSPECTED, &rec->inspected);
  get(in, BACACHE_OFF_OBJID, &rec->objId);
  unpackAttrib(in + BACACHE_OFF_ATTRIB, &rec->attrib);
}

std::string baCacheDirName(const char* fsName, const char* location) {
  std::string dir = location && *location ? location : (fsName ? fsName : "");
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + BACACHE_DIR_NAME;
}

std::string baCacheFileName(const std::string& cacheDir, long pid, long tid) {
  char ids[48];
  snprintf(ids, sizeof ids, "__%04ld%04ld.", pid, tid);
  return cacheDir + "/" + BACACHE_FILE_PREFIX + ids + BACACHE_FILE_EXT;
}

uint16_t baCacheKeySize(uint32_t serverMaxPath, uint32_t fsMaxPath) {
  if (TEST_DBKEYSIZE.set) return static_cast<uint16_t>(TEST_DBKEYSIZE.value & 0xFFFF);
  uint32_t longest = serverMaxPath > fsMaxPath ? serverMaxPath : fsMaxPath;
  if (longest == 0) return BACACHE_KEYSIZE_UNKNOWN;
  if (longest < kKeySizeFloor) return kKeySizeFloor;
  // A key needs its NUL as well; the database's key size is 16 bits wide.
  if (longest >= 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(longest + 1);
}

baCache::baCache(uint16_t keySize, uint16_t dataSize)
    : cacheObject(dataSize, keySize, kCacheDbVersion, nullptr, 0), keySize_(keySize) {
  constructRc_ = dbGetErrno() ? RC_DISKCACHE_FAILED : 0;
}

baCache::~baCache() {
  if (open_) baCacheClose(1);
}

int baCache::mapDBResult() const {
  switch (lastRc_) {
    case 0: return 0;
    case kErrNoSpace: return RC_DISKCACHE_FULL;
    case kErrNoMemory: return RC_NO_MEMORY;
    case RC_FILE_NAME_TOO_LONG: return RC_DISKCACHE_KEY_LONG;
    default: return RC_DISKCACHE_FAILED;
  }
}

bool baCache::baCacheGetDBFileName(std::string* nameOut, const std::string& cacheDir) {
  if (cacheDir.empty() || !prepareCacheDir(cacheDir)) return false;
  *nameOut = baCacheFileName(cacheDir, psGetPID(), psGetThreadTid());
  return true;
}

int baCache::baCacheInit(const char* fsName, const char* location, uint64_t /*reserved*/) {
  const std::string dir = baCacheDirName(fsName, location);
  std::string name;
  if (!baCacheGetDBFileName(&name, dir)) {
    trLogDiagMsg(trSrcFile, __LINE__, TR_CACHEDB, "baCacheInit(): the cache directory '%s' cannot be used.\n",
                 dir.c_str());
    return RC_DISKCACHE_FAILED;
  }
  removeStaleCaches(dir);
  // A database of this process and thread left from an earlier cache goes;
  // the new file is then made exclusively, so nothing planted is reused.
  struct stat st;
  if (psLstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == psGetEffUid())
    psUnlink(name.c_str());
  int fd = psOpen(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) {
    trLogDiagMsg(trSrcFile, __LINE__, TR_CACHEDB, "baCacheInit(): '%s' cannot be created, errno %d.\n",
                 name.c_str(), errno);
    lastRc_ = errno == ENOSPC ? kErrNoSpace : -1;
    return mapDBResult();
  }
  psClose(fd);

  const size_t fsLen = fsName ? strlen(fsName) : 0;
  const size_t ctrlSize = fsLen + kCtrlLead + 1 + kCtrlTrail;
  if (!dbOpen(name.c_str(), 1)) {
    lastRc_ = dbGetErrno() ? dbGetErrno() : -1;
    trLogDiagMsg(trSrcFile, __LINE__, TR_CACHEDB, "baCacheInit(): '%s' cannot be opened, rc %d.\n", name.c_str(),
                 lastRc_);
    psUnlink(name.c_str());
    return mapDBResult();
  }
  open_ = 1;
  lastRc_ = 0;
  // A file-space name too long for the control record is cut there: the
  // record only identifies the file, nothing reads the name back.
  memset(ctrlData_, 0, sizeof ctrlData_);
  size_t size = ctrlSize <= CACHE_CTRL_DATA_MAX ? ctrlSize : CACHE_CTRL_DATA_MAX;
  size_t copy = fsLen <= CACHE_CTRL_DATA_MAX - kCtrlLead - 1 - kCtrlTrail ? fsLen
                                                                          : CACHE_CTRL_DATA_MAX - kCtrlLead - 1 - kCtrlTrail;
  if (copy) memcpy(ctrlData_ + kCtrlLead, fsName, copy);
  dbSetCtrlRec(ctrlData_, static_cast<uint16_t>(size));
  return 0;
}

int baCache::baCacheAddEntry(const char* key, const Attrib* attrib, uint64_t objectId, uint32_t inspected) {
  baCacheRecord rec{};
  rec.inspected = inspected;
  rec.objId = objectId;
  if (attrib) rec.attrib = *attrib;
  unsigned char data[BACACHE_DATA_SIZE];
  baCachePackRecord(rec, data);
  int rc = dbUpdEntry(key, data);
  lastRc_ = rc == 0 ? 0 : (dbGetErrno() ? dbGetErrno() : -1);
  return mapDBResult();
}

int baCache::baCacheQueryEntry(const char* key, baCacheRecord* record) {
  void* data = dbQueryEntry(key);
  if (data == CACHE_QUERY_FAILED) {
    lastRc_ = dbGetErrno() ? dbGetErrno() : -1;
    return mapDBResult();
  }
  lastRc_ = 0;
  if (!data) return RC_NOT_FOUND;
  baCacheUnpackRecord(static_cast<const unsigned char*>(data), record);
  return 0;
}

int baCache::baCacheInspectEntry(const char* key, baCacheRecord* record) {
  int rc = baCacheQueryEntry(key, record);
  if (rc != 0 || record->inspected != 0) return rc;
  rc = baCacheAddEntry(key, &record->attrib, record->objId, 1);
  if (rc != 0)
    trLogDiagMsg(trSrcFile, __LINE__, TR_CACHEDB, "baCacheInspectEntry(): marking '%s' failed, rc %d.\n", key,
                 rc);
  return rc;
}

int baCache::queryCallback(void* key, void* data, void* state) {
  auto* self = static_cast<baCache*>(state);
  const char* k = static_cast<const char*>(key);
  if (!self->unbounded_ && !self->startKey_.empty() && strcmp(k, self->startKey_.c_str()) > 0)
    return RC_FINISHED;
  baCacheRecord rec{};
  baCacheUnpackRecord(static_cast<const unsigned char*>(data), &rec);
  if (!self->includeInspected_ && rec.inspected == 1) return 0;
  return self->queryFunc_(k, &rec, self->queryCtx_);
}

int baCache::baCacheQuery(baCacheQueryFunc f, void* ctx, int includeInspected, const char* startKey) {
  if (startKey && *startKey) {
    unbounded_ = 0;
    startKey_ = startKey;
  }
  includeInspected_ = includeInspected;
  queryFunc_ = f;
  queryCtx_ = ctx;
  const char* from = !unbounded_ && !startKey_.empty() ? startKey_.c_str() : nullptr;
  lastRc_ = 0;
  int rc = dbQuery(&baCache::queryCallback, from, this);
  // A walk ended by the callback is not a database failure.
  if (rc != 0 && dbGetErrno() != 0) {
    lastRc_ = dbGetErrno();
    return mapDBResult();
  }
  return 0;
}

void baCache::baCacheClose(int deleteIt) {
  if (deleteIt == 1)
    dbDelete();
  else
    dbClose();
  open_ = 0;
}

uint64_t baCacheFinish(baCache* cache) {
  if (!cache) return 0;
  uint64_t size = cache->isOpen() ? cache->dbGetDBSize() : 0;
  if (TEST_PRESERVE_CACHEDB.set && cache->isOpen()) cache->baCacheClose(0);
  delete cache;
  return size;
}

namespace {

// The file space failed with rc, told through the status callback.
void reportCacheFailure(backupPrivObject_t* bo, backupSpec* spec, int rc) {
  TxnBlock item{};
  item.itemKind = TXN_ITEM_FILE;
  item.fileSpec = spec->fileSpec;
  item.itemRc = rc;
  fioGetObjectAttrib(spec->fileSpec, &item.attr);
  bo->callback(kStatusFailed, &item, bo->callbackData);
}

void reportCacheInUse(backupPrivObject_t* bo, backupSpec* spec) {
  TxnStatusRec rec{};
  rec.statusKind = kStatusKindDiskCache;
  rec.fileSpec = spec->fileSpec;
  bo->callback(kStatusInfo, reinterpret_cast<TxnBlock*>(&rec), bo->callbackData);
}

// The longest path the server knows of the file space; 0 when the server
// keeps none or the file space is not in its table.
uint32_t serverMaxPath(Sess_o* sess, backupSpec* spec) {
  corrSTable_t* t = spec->corrSTable;
  if (t == nullptr || !sess->sessTestFuncMap(sess, kCapObjectSets)) return 0;
  fileSpec_t* fs = spec->fileSpec;
  _CorrSInfo* e = t->ctFindItem(t, fs->fsID, fs->fsID == 0 ? fs->fs : nullptr);
  return e != nullptr ? t->ctGetMaxPathLength(e) : 0;
}

int createDiskCache(backupPrivObject_t* bo, backupSpec* spec) {
  const uint32_t fsMax = spec->fsStats != nullptr ? spec->fsStats->maxPath : 0;
  const uint16_t keySize = baCacheKeySize(serverMaxPath(bo->sess, spec), fsMax);
  TRACE(TR_CACHEDB, "BaInitDiskCache(): key size %u.\n", static_cast<unsigned>(keySize));
  spec->diskCache = new (std::nothrow) baCache(keySize, BACACHE_DATA_SIZE);
  if (spec->diskCache == nullptr) return RC_NO_MEMORY;
  int rc = spec->diskCache->baCacheGetLastError();
  if (rc != 0) return rc;
  const char* fsName = spec->fileSpec->fs != nullptr ? spec->fileSpec->fs : "";
  rc = spec->diskCache->baCacheInit(fsName, spec->diskCacheLocation, 0);
  if (rc == 0) spec->diskCacheState = 1;
  return rc;
}

}  // namespace

int BaInitDiskCache(backupPrivObject_t* bo, backupSpec* spec) {
  if (spec->diskCacheMethod != 1) return 0;
  if (spec->isEntireFilespace == 0 || spec->backType != BACKTYPE_INCREMENTAL) {
    spec->diskCacheMethod = 0;
    return 0;
  }
  const char* owner = bo->sess->sessGetString(bo->sess, SESS_OWNER);
  if (owner != nullptr && *owner != '\0') {
    // Only the superuser may keep the inventory on disk; the backup goes on
    // with the tree in memory.
    spec->diskCacheMethod = 0;
    reportCacheFailure(bo, spec, RC_DISKCACHE_NOT_ROOT);
    return 0;
  }
  reportCacheInUse(bo, spec);
  const int rc = createDiskCache(bo, spec);
  if (rc == 0) return 0;
  // The producer's failure count and function result belong to the
  // producer's unit; the file space is abandoned here.
  TRACE(TR_CACHEDB, "BaInitDiskCache(): the disk cache cannot be made, rc %d.\n", rc);
  reportCacheFailure(bo, spec, rc);
  return RC_CONTINUE;
}
