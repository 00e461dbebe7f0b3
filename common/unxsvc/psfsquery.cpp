// File-system queries on Linux, over the mount table of psmount.cpp.
#include "common/unxsvc/psfsquery.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/nfsstat.h"

static const char trSrcFile[] = "psfsquery.cpp";

namespace {

constexpr unsigned kMsgFSListEntry = 21851;
constexpr unsigned kMsgAutoFSNotMounted = 11108;
constexpr unsigned kMsgVmpNotFound = 1492;
constexpr unsigned kMsgVmpAccess = 1493;
constexpr unsigned kMsgVmpSymLink = 1494;
constexpr unsigned kMsgVmpInvalid = 1495;
constexpr int kVmpUnusable = -1;
constexpr int kLinkBufLen = 1024;

std::atomic<const psFsSpecHooks*> gSpecHooks{nullptr};
std::atomic<psFsStatPathFunc> gStatPath{nullptr};
std::atomic<const psServerFSTableHooks*> gServerTable{nullptr};

const psFsSpecHooks* specHooks() { return gSpecHooks.load(std::memory_order_acquire); }

const char* fileSpaceOf(fileSpec_t* spec) {
  const psFsSpecHooks* h = specHooks();
  const char* fs = spec && h && h->fileSpaceName ? h->fileSpaceName(spec) : nullptr;
  return fs ? fs : "";
}

char* dupText(const char* s) {
  size_t n = strlen(s) + 1;
  char* d = static_cast<char*>(dsMalloc(n));
  if (d) memcpy(d, s, n);
  return d;
}

// The next readable file system of the query: 0 with its name, or RC_FINISHED.
int nextFileSystem(privFsQuery_t* q, fioStatFSInfo* info, char** name) {
  for (;;) {
    info->isSecondaryMount = 0;
    if (GetNextFSName(q, name, info) != RC_OK) return RC_FINISHED;
    if (GetFSInfo(*name, info) == RC_OK) return RC_OK;
  }
}

// Whether GetFSList's request selects an entry.
bool selected(const psMntent& e, int request) {
  const unsigned type = static_cast<unsigned>(DetermineMntType(&e, 0));
  if (type == PS_MNT_LOCAL) {
    if (e.isAutoFS) return request & FS_REQ_AUTO_LOFS;
    if (e.isLoopback) return request & FS_REQ_LOFS;
    return request & (FS_REQ_LOCAL_A | FS_REQ_LOCAL);
  }
  if (type == PS_MNT_NFS) {
    if (!e.isNFS) return false;
    if (e.isAutoFS) return request & FS_REQ_AUTO_NFS;
    return request & (FS_REQ_NFS_A | FS_REQ_NFS);
  }
  return (type & static_cast<unsigned>(request)) != 0;
}

// The first element of list that names the leading len characters of name,
// ending there or at the delimiter; null when none.
const char* fileSystemOfLength(char** list, const char* name, size_t len, char delim) {
  for (char** p = list; *p; ++p) {
    const char* fs = *p;
    if (len == 1) {
      if (fs[0] == name[0] && fs[1] == '\0') return fs;
    } else if (strlen(fs) == len && strncmp(fs, name, len) == 0 &&
               (name[len] == '\0' || name[len] == delim)) {
      return fs;
    }
  }
  return nullptr;
}

}  // namespace

void psSetFsSpecHooks(const psFsSpecHooks* h) { gSpecHooks.store(h, std::memory_order_release); }
void psSetFsStatPathFunc(psFsStatPathFunc f) { gStatPath.store(f, std::memory_order_release); }

FileSystemQuery_t* new_FileSpaceList(unsigned short filter) {
  auto* q = new (std::nothrow) FileSystemQuery_t;
  if (!q) return nullptr;
  q->priv = new (std::nothrow) privFsQuery_t;
  if (!q->priv) {
    delete q;
    return nullptr;
  }
  q->getNext = fsGetNextFileSpace;
  q->priv->filter = filter;
  int count = GetMountList(q->priv);
  if (count == 0) {
    delete_FileSpaceList(q);
    return nullptr;
  }
  TRACE(TR_FS | TR_GENERAL, "new_FileSpaceList number of fs: %d.\n", count);
  return q;
}

int fsGetNextFileSpace(FileSystemQuery_t* query, fioStatFSInfo* info, fileSpec_t* spec) {
  char* name = nullptr;
  if (nextFileSystem(query->priv, info, &name) != RC_OK) return RC_FINISHED;
  TRACE(TR_FS, "fsGetNextFileSpace: Returning info about fs %s.\n", name);
  const psFsSpecHooks* h = specHooks();
  if (spec && h && h->setFileSpace) h->setFileSpace(spec, name);
  return RC_OK;
}

void delete_FileSpaceList(FileSystemQuery_t* query) {
  if (!query) return;
  delete query->priv;
  delete query;
}

int fioStatFS(fileSpec_t* spec, fioStatFSInfo* info) {
  const char* fs = fileSpaceOf(spec);
  TRACE(TR_FS, "fioStatFS for path %s.\n", fs);
  const psFsSpecHooks* h = specHooks();
  std::string parsedFs;
  const char* path = nullptr;
  if (spec && h && h->isSnapshotRootAlias && h->parseSnapshotRoot && h->isSnapshotRootAlias(spec)) {
    TRACE(TR_FS, "fioStatFS(): Parsing snapshotroot for FS '%s'.\n", fs);
    if (int rc = h->parseSnapshotRoot(fs, &parsedFs); rc != RC_OK) return rc;
    path = parsedFs.c_str();
  } else {
    psFsStatPathFunc statPath = gStatPath.load(std::memory_order_acquire);
    path = spec && statPath ? statPath(spec) : nullptr;
  }
  if (!path) path = fs;
  TRACE(TR_FS, "fioStatFS(): Doing stat on '%s'.\n", path);
  int rc = GetFSInfo(path, info);
  snprintf(info->fsName, sizeof info->fsName, "%s", fs);
  info->isCaseSensitive = 1;
  return rc;
}

int fioFsIsCaseSensitive(fileSpec_t*) { return 1; }

int fsGetMountEntries(void** list, int pool) {
  *list = nullptr;
  FileSystemQuery_t* q = new_FileSpaceList(PS_MNT_ALL);
  if (!q) {
    // An empty system gives an empty list; only a failure to build the
    // query's own objects is an error.
    privFsQuery_t probe;
    return GetMountList(&probe) == 0 ? RC_OK : RC_NO_MEMORY;
  }
  fsMountListEntry** tail = reinterpret_cast<fsMountListEntry**>(list);
  fioStatFSInfo info = {};
  char* name = nullptr;
  while (nextFileSystem(q->priv, &info, &name) == RC_OK) {
    auto* e = static_cast<fsMountListEntry*>(mpAlloc(pool, sizeof(fsMountListEntry)));
    if (!e) break;
    memset(e, 0, sizeof *e);
    e->mntInode = info.mntInode;
    e->devId = info.devId;
    e->basicType = info.basicType;
    e->isAutoFS = info.isAutoFS;
    e->isAutomounted = info.isAutomounted;
    e->isVirtualMountPoint = info.isVirtualMountPoint;
    e->isRemote = info.isRemote;
    e->isSecondaryMount = info.isSecondaryMount;
    snprintf(e->fsName, sizeof e->fsName, "%s", name);
    *tail = e;
    tail = &e->next;
  }
  delete_FileSpaceList(q);
  return RC_OK;
}

char** GetFSList(int request) {
  TRACE(TR_FSPS, "GetFSList(): FSType(%x) requested.\n", static_cast<unsigned>(request));
  privFsQuery_t q;
  int count = GetMountList(&q);
  if (count < 1) {
    TRACE(TR_FSPS, "GetFSList(): GetMountList returned %d!\n", count);
    return nullptr;
  }
  auto** names = static_cast<char**>(dsCalloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  if (!names) {
    TRACE(TR_FSPS, "GetFSList(): dsMalloc() failed!\n");
    return nullptr;
  }
  int used = 0;
  for (int i = 0; i < count; ++i) {
    const psMntent& e = q.entries[static_cast<size_t>(i)];
    if (!selected(e, request)) continue;
    if (!e.fsName[0]) {
      TRACE(TR_FSPS, "GetFSList(): item %d skipped - empty domain name!\n", i);
      continue;
    }
    char* copy = dupText(e.fsName);
    if (!copy) {
      TRACE(TR_FSPS, "GetFSList(): item %d skipped - StrDup() failed!\n", i);
      continue;
    }
    if (TR_FSPS) {
      char type[16];
      snprintf(type, sizeof type, "%x", e.mntType);
      trSeamNlsPrintf(trSrcFile, __LINE__, kMsgFSListEntry, e.fsName, type);
    }
    TRACE(TR_FSPS, "GetFSList(): adding %s to domain list\n", e.fsName);
    names[used++] = copy;
  }
  if (used == 0) {
    TRACE(TR_FSPS, "GetFSList(): is returning empty list!\n");
    dsFree(names);
    return nullptr;
  }
  return names;
}

void psFreeFSList(char** list) {
  if (!list) return;
  for (char** p = list; *p; ++p) dsFree(*p);
  dsFree(list);
}

int fsIsFSTypeSupported(char delimiter, const char* fsType) {
  static const char* const kForeign[] = {"NTWFS",    "NTW:MAC",  "NTW:NFS",  "NTW:FTAM",
                                         "NTW:LONG", "NWBINDRY", "NWDIRECT", "NovellSMS",
                                         "NWDOSTSA", "NWOS2TSA", "NDS",      nullptr};
  if (delimiter != '\0' && delimiter != '/') return 0;
  for (const char* const* t = kForeign; *t; ++t)
    if (fsType && strcmp(fsType, *t) == 0) return 0;
  return 1;
}

int isAutomountedFS(const char* name) {
  if (!name || !*name) return 0;
  for (const std::string& a : psFsAutomounts())
    if (a == name) return 1;
  return 0;
}

int mountAutoFS(const char* name) {
  if (!name || !*name) return RC_INVALID_PARM;
  TRACE(TR_FS, "mountAutoFS: is mounting autoFS %s\n", name);
  int rc = look4AutomountDemon();
  if (rc != RC_OK) return rc;
  std::string path(name);
  path += path.back() == '/' ? "." : "/.";
  struct stat st;
  int err = 0;
  int got = rvqNFSsyscalls(path.c_str(), 0, &st, NFS_OP_STAT, err);
  TRACE(TR_FS, "mountAutoFS: tried to mount autoFS(%s), rc(%d), errno(%d)\n", path.c_str(), got,
        err);
  return got == 0 ? RC_OK : RC_AUTOMOUNT_UNREACHABLE;
}

void mountAllAutoFS() {
  for (const std::string& a : psFsAutomounts()) {
    int rc = mountAutoFS(a.c_str());
    if (rc != RC_OK && rc != RC_INVALID_PARM && TR_FSPS)
      trSeamNlsPrintf(trSrcFile, __LINE__, kMsgAutoFSNotMounted, a.c_str());
  }
}

int fsIsVmpValid(const char* path, int follow, int print) {
  struct stat st;
  int err = 0;
  int rc;
  if (rvqNFSsyscalls(path, 0, &st, follow ? NFS_OP_STAT : NFS_OP_LSTAT, err) != 0) {
    rc = TransErrno(err, "fsIsVmpValid");
  } else if (S_ISLNK(st.st_mode)) {
    rc = follow ? kVmpUnusable : RC_SYMLINK;
  } else if (!S_ISDIR(st.st_mode)) {
    rc = kVmpUnusable;
  } else {
    // A directory that is itself a mount point is no virtual mount point.
    struct stat up;
    std::string parent = std::string(path) + "/..";
    rc = RC_OK;
    if (rvqNFSsyscalls(parent.c_str(), 0, &up, NFS_OP_STAT, err) == 0 &&
        (up.st_dev != st.st_dev || up.st_ino == st.st_ino))
      rc = kVmpUnusable;
  }
  if (print && rc != RC_OK) {
    switch (rc) {
      case RC_NOT_FOUND: psFsReportMessage(kMsgVmpNotFound, path, rc); break;
      case RC_ACCESS_DENIED: psFsReportMessage(kMsgVmpAccess, path, rc); break;
      case RC_SYMLINK: psFsReportMessage(kMsgVmpSymLink, path, rc); break;
      default: psFsReportMessage(kMsgVmpInvalid, path, rc); break;
    }
  }
  TRACE(TR_FSPS, "fsIsVmpValid vmp = %s, returning %d\n", path, rc);
  return rc;
}

int psIsFSSymLink(const char* path, char* target) {
  char buf[kLinkBufLen];
  ssize_t n = psReadLink(path, buf, sizeof buf - 1);
  if (n < 0) {
    TRACE(TR_GENERAL, "psIsFSSymLink: Error reading symbolic link %s, errno = %d\n", path, errno);
    return 0;
  }
  buf[n] = '\0';
  if (target) memcpy(target, buf, static_cast<size_t>(n) + 1);
  return 1;
}

int psGetNonUncName(const char* name, char* out, unsigned size, int* flagA, char* flagB) {
  if (!out) return RC_INVALID_PARM;
  if (size) snprintf(out, size, "%s", name ? name : "");
  if (flagA) *flagA = 0;
  if (flagB) *flagB = 0;
  return RC_OK;
}

void psParseLocalFS(char* name, char* fsOut, char* pathOut, volSpec_t* vol, int follow,
                    char*** fsList) {
  const psFsSpecHooks* h = specHooks();
  const char delim = vol && h && h->volDelimiter ? h->volDelimiter(vol) : '/';
  char target[kLinkBufLen];
  const char* work = name;
  const bool followed = follow && psIsFSSymLink(name, target);
  if (followed) work = target;

  char** list;
  if (fsList) {
    if (!*fsList) *fsList = GetFSList(PS_MNT_ALL);
    list = *fsList;
  } else {
    list = GetFSList(PS_MNT_ALL);
  }

  const char* fs = nullptr;
  const char* path = work;
  if (!list) {
    TRLOG(TR_ERROR, "File System list is NULL: Using %s\n", work);
    fs = work;
    path = "";
  } else {
    for (size_t len = strlen(work); len >= 1 && !fs; --len) {
      // Beyond the root only a name ending at a delimiter (or the end) can match.
      if (len > 1 && work[len] != '\0' && work[len] != delim) continue;
      fs = fileSystemOfLength(list, work, len, delim);
      if (!fs) continue;
      path = work + len;
      // After the root the rest lacks its delimiter: keep the match's last one.
      if (*path && *path != delim) --path;
    }
  }
  std::string fsName = fs ? fs : "";
  if (followed && fs && strcmp(fs, work) == 0) {
    TRACE(TR_GENERAL, "psParseLocalFS: SymLink was found, fs = %s to fs %s \n", name, fs);
    fsName = name;
  }
  std::string pathCopy = path;  // path may point into list or target
  if (fs) {
    strcpy(fsOut, fsName.c_str());
    if (vol && h && h->setVolFileSpace) h->setVolFileSpace(vol, fsName.c_str());
  }
  strcpy(pathOut, pathCopy.c_str());
  if (!fsList) psFreeFSList(list);
}

namespace {

bool isOrUnder(const char* name, const char* dir) {
  size_t n = strlen(dir);
  return strncmp(name, dir, n) == 0 && (name[n] == '\0' || name[n] == '/');
}

// The file system of the file specification's file space has this basic type; false when
// its information cannot be read.
bool fileSpaceIs(const char* fs, uint32_t type, bool* readable) {
  fioStatFSInfo info = {};
  *readable = GetFSInfo(fs, &info) == RC_OK;
  if (!*readable) TRACE(TR_GENERAL, "File System %s not found!\n", fs);
  return *readable && info.basicType == type;
}

}  // namespace

int psGetFileAccess(fileSpec_t* spec, const char* fullName) {
  if (!fullName) return RC_OK;
  if (isOrUnder(fullName, "/proc") || strncmp(fullName, "/etc/mnttab", 11) == 0 ||
      isOrUnder(fullName, "/dev/fd"))
    return RC_SKIP_OBJECT;
  const char* fs = fileSpaceOf(spec);
  bool readable = false;
  if (strstr(fullName, ".inodes") || strstr(fullName, ".ioctl") || strstr(fullName, ".archive")) {
    if (fileSpaceIs(fs, FS_BASIC_QFS, &readable) || !readable) {
      TRACE(TR_GENERAL, "Internal file of QFS file system: %s being skipped!\n", fullName);
      return RC_SKIP_OBJECT;
    }
  }
  const char* zfs = strstr(fullName, ".zfs");
  const psFsSpecHooks* h = specHooks();
  const char delim = spec && h && h->dirDelimiter ? h->dirDelimiter(spec) : '/';
  const size_t fsLen = strlen(fs);
  if (zfs && fsLen && static_cast<size_t>(zfs - fullName) == fsLen + 1 &&
      (zfs[4] == '\0' || zfs[4] == delim)) {
    if (fileSpaceIs(fs, FS_BASIC_ZFS, &readable) || !readable) {
      TRACE(TR_GENERAL, "Internal directory of ZFS file system being skipped: '%s'!\n", fullName);
      return RC_SKIP_OBJECT;
    }
  }
  return RC_OK;
}

void psSetServerFSTableHooks(const psServerFSTableHooks* h) {
  gServerTable.store(h, std::memory_order_release);
}

int psParseServerFS(volSpec_t* vol, Sess_o* sess, corrSTable_t* table, char* node, char* name,
                    char* fsOut, char* fsCopyOut, char* pathOut, int loadTable) {
  fsOut[0] = fsCopyOut[0] = pathOut[0] = '\0';
  if (name[0] == '{') {
    char* close = strchr(name, '}');
    if (!close) return -1;
    *close = '\0';
    strcpy(fsOut, name + 1);
    strcpy(fsCopyOut, name + 1);
    const char* rest = close + 1;
    if (*rest == ':') ++rest;
    strcpy(pathOut, rest);
    return RC_OK;
  }
  const psFsSpecHooks* h = specHooks();
  const char delim = vol && h && h->volDelimiter ? h->volDelimiter(vol) : '/';
  const psServerFSTableHooks* t = gServerTable.load(std::memory_order_acquire);
  if (t && t->load && loadTable == 1) t->load(table, sess, node);
  std::string cut;
  size_t fsLen = 0;
  for (size_t len = strlen(name); len >= 1 && t && t->find; --len) {
    char next = name[len];
    if (len != 1 && next != '\0' && next != delim && next != '*') continue;
    cut.assign(name, len);
    if (t->find(table, cut.c_str())) {
      fsLen = len;
      break;
    }
  }
  if (fsLen) {
    strcpy(fsOut, cut.c_str());
    strcpy(fsCopyOut, cut.c_str());
  }
  // The root file space keeps its delimiter in the path.
  const bool root = fsLen == 1 && name[0] == delim;
  strcpy(pathOut, root ? name : name + fsLen);
  return RC_OK;
}

int psIsPathValid(fileSpec_t* spec) {
  if (!spec) return RC_NO_MEMORY;
  return psIsValidLVPath(fileSpaceOf(spec), spec);
}

int psIsFSCaseInsensitive(const char*) { return 0; }
int psSnapshotAvailable() { return 0; }

unsigned psVolumeType(const char* volume) {
  TRACE(TR_SNAPSHOT, "psVolumeType(): Failed to determine volume type for <%s>.\n",
        volume ? volume : "");
  return 0;
}

char* psGetRealVolume(fileSpec_t* spec) {
  const psFsSpecHooks* h = specHooks();
  if (!spec || !h || !h->volumeName || !h->memPool) return nullptr;
  const char* volume = h->volumeName(spec);
  return mpStrDup(h->memPool(spec), volume ? volume : "");
}

int fsSetFSInfo(unsigned char*, char, unsigned, long, int, int, char*, cliType_t) { return RC_OK; }
int fsGetFSInfo(unsigned char*, char*) { return RC_OK; }

namespace {

// 1 when path + suffix names an existing object.
bool existsBelow(const char* volume, const char* suffix) {
  std::string path = std::string(volume) + suffix;
  return psFileExists(path.data()) == 1;
}

}  // namespace

int psFsSupportsSnap(const char* volume, SnapProvider provider) {
  if (provider != SNAP_PROVIDER_WLF2) {
    TRACE(TR_SNAPSHOT, "psFsSupportsSnap(): Snapshot provider is not WLF2.\n");
    return 1;
  }
  const char* vol = volume ? volume : "";
  switch (psVolumeType(vol)) {
    case PS_VOLTYPE_NONE:
      TRACE(TR_SNAPSHOT,
            "psFsSupportsSnap(): Snapshot based operation cannot be performed on <%s> as it is "
            "not a WLF2 volume.\n",
            vol);
      return 0;
    case PS_VOLTYPE_RAW:
      TRACE(TR_SNAPSHOT,
            "psFsSupportsSnap(): Snapshot based operation cannot be performed on <%s> as it is a "
            "raw logical volume.\n",
            vol);
      return 0;
    default: break;
  }
  if (existsBelow(vol, "/.SpaceMan")) {
    TRACE(TR_SNAPSHOT,
          "psFsSupportsSnap(): Snapshot based operation cannot be performed on <%s> as it is an "
          "HSM managed filesystem.\n",
          vol);
    return 0;
  }
  if (existsBelow(vol, "/.snapshot")) {
    TRACE(TR_SNAPSHOT,
          "psFsSupportsSnap(): Snapshot based operation cannot be performed on <%s> as it has "
          "WLF2 internal snapshots.\n",
          vol);
    return 0;
  }
  TRACE(TR_SNAPSHOT, "psFsSupportsSnap(): Volume %s supports WLF2 snapshots.\n", vol);
  return 1;
}

int psQuerySnapshotProviderForFeature(SnapFeature, SnapProvider, SnapProvider*, char*, int*) {
  return RC_NOT_SUPPORTED;
}

int psGetOrvaneVastoraInfo(kvrOrvaneVastoraInfo* info) {
  TRACE(TR_SNAPSHOT, "psGetOrvaneVastoraInfo(): Entry.\n");
  if (info) *info = kvrOrvaneVastoraInfo{};
  return RC_OK;
}
