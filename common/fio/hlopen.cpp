#include "common/fio/hlopen.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/thrd/psthread.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/nfsstat.h"
#include "common/unxsvc/psacl.h"
#include "common/unxsvc/psmount.h"

static const char trSrcFile[] = "hlopen.cpp";

namespace {

std::atomic<int32_t> hlSeqNum{0};

// ---- Open-name registry ----
// Opens for writing and locked reads of one name are exclusive among the
// threads of the process. A thread may hold several files, and may open a
// name it already holds; each handle is one entry, removed by its close
// whichever thread closes it.
struct OpenName {
  const HlHandle* handle;
  psThreadId_t owner;
};
std::vector<OpenName> openNames;  // guarded by the file I/O mutex

// 0 when registered; 106 when another thread holds the name.
int registerOpenName(const HlHandle* h) {
  pkMutexGuard guard(fioMutexLock, fioMutexUnlock);
  psThreadId_t self = psThreadSelf();
  for (const OpenName& e : openNames) {
    if (!psThreadEqual(e.owner, self) && strcmp(e.handle->name, h->name) == 0) {
      TRACE(TR_FILEOPS, "HlOpen: file %s locked by another thread.\n", h->name);
      return RC_ACCESS_DENIED;
    }
  }
  openNames.push_back({h, self});
  return 0;
}

void releaseOpenName(const HlHandle* h) {
  pkMutexGuard guard(fioMutexLock, fioMutexUnlock);
  for (auto it = openNames.begin(); it != openNames.end(); ++it) {
    if (it->handle == h) {
      openNames.erase(it);
      return;
    }
  }
}

// ---- Platform answers for this machine ----
// No file here is stored encrypted by the operating system, no object needs
// the platform's special-file calls.
int efsEncryptionApplies() { return 0; }
int isSpecialFileForPlatform() { return 0; }

// Basic type of the file system holding path.
int queryFsBasicType(const char* path, uint32_t* type) {
  fioStatFSInfo info = {};
  *type = FM_FS_BASIC_UNKNOWN;
  int rc = GetFSInfo(path, &info);
  if (rc != 0) return rc;
  *type = info.basicType;
  return 0;
}

// The file system a spec's object lives on: its file space, or the object's
// directory when the file specification names no file space.
int queryTargetFs(fileSpec_t* spec, const char* name, uint32_t* type) {
  if (spec->fs && spec->fs[0]) return queryFsBasicType(spec->fs, type);
  std::string dir(name);
  size_t cut = dir.rfind('/');
  dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : dir.substr(0, cut));
  return queryFsBasicType(dir.c_str(), type);
}

int preserveLastAccessDate() {
  clientOptions* o = optGetThreadOptionP();
  return o && o->opt.PRESERVELASTACCESSDATE == 1;
}

int followSymbolic() {
  clientOptions* o = optGetThreadOptionP();
  return o && o->opt.FOLLOWSYMBOLIC == 1;
}

// The file space a walk to name starts at: spec's, when name lies below it;
// else null (the walk starts at "/").
const char* fileSpaceBase(const fileSpec_t* spec, const char* name) {
  const char* fs = spec->fs;
  const size_t n = fs ? strlen(fs) : 0;
  if (n == 0 || strncmp(name, fs, n) != 0) return nullptr;
  return fs[n - 1] == '/' || name[n] == '/' || name[n] == '\0' ? fs : nullptr;
}

// Catalogue messages of a refused link: the message and its reasons.
constexpr int kMsgLinkNotFollowed = 1194;
constexpr int kMsgWhyNotOwned = 1198;
constexpr int kMsgWhyNotOwnedBackup = 1204;
constexpr int kMsgWhyMadeByRestore = 1202;
constexpr int kMsgWhyNoLinkFollowed = 1203;

// The start of the restore operation under way, in nanoseconds since the
// epoch by the file systems' clock (psFileClockNow); 0 while none began.
std::atomic<int64_t> restoreStartNs{0};
constexpr int64_t kNsPerSec = 1000000000;

// The directory a restored object goes into, reached from its file space so
// that a link planted at one of the directories cannot redirect the write.
// 0 with the directory's descriptor and the object's last component; 959 (the
// link reported with message 1194 when report is set) or the walk's failure.
int walkToTargetParent(fileSpec_t* spec, const char* name, int* dirFd, const char** leaf,
                       bool report) {
  const char* base = fileSpaceBase(spec, name);
  psRefusedLink_t refused;
  // Below the file space a link is followed only when the restore cannot
  // have made it.
  int rc = base ? psOpenParentByRule(base, name, hlRestoreLinkRule(), dirFd, leaf, &refused)
                : psOpenParentNoFollow(base, name, dirFd, leaf, &refused);
  if (rc == RC_SYMLINK && report) hlReportRefusedLink(&refused, name);
  return rc;
}

// The directories a thread walked through to the last restored object's
// directory, kept for the next: consecutive restored objects mostly go into
// one directory, or into one beside or below it. steps[0] is the file space
// (resolved as the system resolves it, as every walk below it starts there),
// every later step one component below the one before, opened without
// following a link unless the restore's rule follows it (psOpenDirByRuleAt;
// the step is then the directory the link leads to). A walk to another
// directory keeps the steps it shares with the path kept and opens only the
// rest; a path may run deeper than the directory asked for (the directory
// just made, before the objects that go into it). Each descriptor holds the
// very directory the walk reached: a directory renamed since, or a link
// put in its place, cannot send anything done through it elsewhere.
// While the thread restores (hlBeginRestoreObject) the steps are used as they
// are; every other caller reuses only its own last directory, and only while
// that directory's name, its last component not followed, still leads to it
// (device and inode). A path with ".." in it, or one no file space starts,
// is walked whole (psOpenParentNoLinks, psOpenParentNoFollow) and kept as
// one step, used again for the same directory alone.
struct KeptStep {
  std::string part;  // the component below the step before; the file space's name for steps[0]
  std::string name;  // the full name the walk reached it by, for the reports
  int fd = -1;
  // Its status when last looked at (statKnown): owner and mode (only root or
  // its owner can change them), device and inode. Forgotten when the restore
  // changes the directory's attributes.
  bool statKnown = false;
  struct stat st {};
  // Whether it stores a default ACL, asked once while it is kept (-1 not
  // yet, 0 none, 1 stored or not known).
  int defaultAcl = -1;
  // Whether new files can be made here without a name and named later
  // (HlUnnamed): -1 not yet known, 0 no, 1 yes. Asked by the first such open.
  int unnamed = -1;
};

struct KeptPath {
  std::string base;  // the file space the walks start at
  bool whole = false;  // steps[0] is one whole walk's directory (no steps below it)
  std::vector<KeptStep> steps;
  // The file space's basic type, asked once while the path is kept: the type
  // the opens record is the file space's.
  bool fsKnown = false;
  uint32_t fsBasicType = FM_FS_BASIC_UNKNOWN;
  bool inRestore = false;  // hlBeginRestoreObject since hlDropRestoreParent
  // steps[0] (whole) is a directory another thread walked to and handed
  // over (hlPinRestoreParent): used for that directory alone, never walked
  // from or below.
  bool pinned = false;
  // The directory the last walk asked for, by its full name as asked, and
  // its step: the next object mostly goes into it again.
  std::string lastDir;
  size_t lastStep = 0;

  KeptPath() = default;
  KeptPath(const KeptPath&) = delete;
  KeptPath& operator=(const KeptPath&) = delete;
  ~KeptPath() { drop(); }
  // Closes steps[keep, end).
  void cut(size_t keep) {
    if (lastStep >= keep) lastDir.clear();
    while (steps.size() > keep) {
      if (steps.back().fd >= 0) psFileClose(steps.back().fd);
      steps.pop_back();
    }
  }
  void drop() {
    cut(0);
    lastDir.clear();
    base.clear();
    whole = false;
    pinned = false;
    fsKnown = false;
  }
  KeptStep* stepOf(int fd) {
    if (fd < 0) return nullptr;
    for (KeptStep& s : steps)
      if (s.fd == fd) return &s;
    return nullptr;
  }
};
thread_local KeptPath keptPath;

// The step's status, looked at once while nothing changed it: 0 or -1 with errno.
int stepStat(KeptStep& s) {
  if (s.statKnown) return 0;
  if (psFstat(s.fd, &s.st) != 0) return -1;
  s.statKnown = true;
  return 0;
}

// The restore changes the owner, mode or lists of leaf in dirFd: a kept
// step that is that directory is looked at again before they are used.
void forgetKeptStatus(int dirFd, const char* leaf) {
  std::vector<KeptStep>& steps = keptPath.steps;
  for (size_t i = 0; i + 1 < steps.size(); ++i) {
    if (steps[i].fd == dirFd && steps[i + 1].part == leaf) {
      steps[i + 1].statKnown = false;
      steps[i + 1].defaultAcl = -1;
    }
  }
}

// The components of dir below the file space base (base a prefix of dir):
// false when one is "..", which the kept steps cannot stand for.
bool componentsBelow(const std::string& dir, const char* base, std::vector<std::string>* out) {
  const size_t from = std::min(strlen(base), dir.size());
  for (size_t p = from; p < dir.size();) {
    size_t end = dir.find('/', p);
    if (end == std::string::npos) end = dir.size();
    const size_t n = end - p;
    if (n == 2 && dir.compare(p, 2, "..") == 0) return false;
    if (n > 0 && !(n == 1 && dir[p] == '.')) out->emplace_back(dir, p, n);
    p = end + 1;
  }
  return true;
}

// The full name of what lies at part below the step s.
std::string nameBelow(const KeptStep& s, const std::string& part) {
  return s.name + (!s.name.empty() && s.name.back() == '/' ? "" : "/") + part;
}

// Whether the kept directory s still lies at its name (outside a restore).
bool stillAtName(KeptStep& s) {
  struct stat now;
  return stepStat(s) == 0 && psLstat(s.name.c_str(), &now) == 0 && S_ISDIR(now.st_mode) &&
         now.st_dev == s.st.st_dev && now.st_ino == s.st.st_ino;
}

// The kept path to parts (below base), extended from what it shares with
// the path kept, each missing directory made first when make is set. The
// step of the last part (the file space's own with none) in *step. 0, 959
// (reported with message 1194 for name when report is set), or the errno
// translation; with failed (and make), -1 with errno left and failed
// filled, as psMakeDirsNoLinks answers.
int walkKept(const char* base, const std::vector<std::string>& parts, const char* name,
             bool report, bool make, mode_t mode, psMakeDirsFailure_t* failed, unsigned* made,
             psRefusedLink_t* refused, KeptStep** step) {
  KeptPath& k = keptPath;
  if (k.whole || k.base != base) k.drop();
  size_t shared = 0;
  while (shared < parts.size() && shared + 1 < k.steps.size() &&
         k.steps[shared + 1].part == parts[shared])
    ++shared;
  if (!k.inRestore) {
    // Outside a restore only the same directory is used again, and only
    // while its name leads to it.
    const bool same = !k.steps.empty() && shared == parts.size() && k.steps.size() == shared + 1;
    if (!same || !stillAtName(k.steps.back())) {
      if (same)
        TRACE(TR_FILEOPS, "HlOpen: %s is no longer the directory walked to; walking again\n",
              k.steps.back().name.c_str());
      k.drop();
      shared = 0;
    }
  }
  if (k.steps.empty()) {
    KeptStep top;
    top.part = base;
    top.name = base;
    top.fd = psOpen(base, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top.fd < 0) {
      const int e = errno;
      if (failed) {
        snprintf(failed->name, sizeof failed->name, "%s", base);
        failed->making = false;
        errno = e;
        return -1;
      }
      return TransErrno(e, "open");
    }
    k.base = base;
    k.steps.push_back(std::move(top));
  }
  for (size_t i = shared; i < parts.size(); ++i) {
    // A path that leaves the one kept here goes its own way from i on.
    k.cut(i + 1);
    int rc = 0;
    const KeptStep& up = k.steps.back();
    const int fd = psOpenDirByRuleAt(up.fd, up.name.c_str(), parts[i].c_str(), make, mode,
                                     hlRestoreLinkRule(), refused, failed, made, &rc);
    if (fd < 0) {
      if (rc == RC_SYMLINK) {
        if (report) hlReportRefusedLink(refused, name);
        return RC_SYMLINK;
      }
      return failed ? -1 : TransErrno(errno, "openat");
    }
    KeptStep s;
    s.part = parts[i];
    s.name = nameBelow(up, parts[i]);
    s.fd = fd;
    k.steps.push_back(std::move(s));
  }
  *step = &k.steps[parts.size()];
  return 0;
}

int keptTargetParent(fileSpec_t* spec, const char* name, int* dirFd, const char** leaf,
                     bool report) {
  const char* slash = strrchr(name, '/');
  if (!slash || slash[1] == '\0') return walkToTargetParent(spec, name, dirFd, leaf, report);
  const std::string dir(name, slash == name ? 1 : static_cast<size_t>(slash - name));
  const char* base = fileSpaceBase(spec, name);
  std::vector<std::string> parts;
  KeptPath& k = keptPath;
  if (k.pinned) {
    if (k.steps[0].name == dir) {
      *dirFd = k.steps[0].fd;
      *leaf = slash + 1;
      return 0;
    }
    k.drop();
  }
  if (base && k.inRestore && !k.whole && !k.lastDir.empty() && k.lastDir == dir && k.base == base) {
    *dirFd = k.steps[k.lastStep].fd;
    *leaf = slash + 1;
    return 0;
  }
  if (base && componentsBelow(dir, base, &parts)) {
    psRefusedLink_t refused;
    KeptStep* step = nullptr;
    int rc = walkKept(base, parts, name, report, false, 0, nullptr, nullptr, &refused, &step);
    if (rc != 0) return rc;
    k.lastDir = dir;
    k.lastStep = parts.size();
    *dirFd = step->fd;
    *leaf = slash + 1;
    return 0;
  }
  // Walked whole: kept for the same directory alone, used again as the
  // steps are (while its name leads to it outside a restore).
  const std::string key = base ? base : "";
  if (k.whole && k.base == key && !k.steps.empty() && k.steps[0].name == dir &&
      (k.inRestore || stillAtName(k.steps[0]))) {
    *dirFd = k.steps[0].fd;
    *leaf = slash + 1;
    return 0;
  }
  k.drop();
  int fd = -1;
  int rc = walkToTargetParent(spec, name, &fd, leaf, report);
  if (rc != 0) return rc;
  KeptStep s;
  s.name = dir;
  s.fd = fd;
  k.base = key;
  k.whole = true;
  k.steps.push_back(std::move(s));
  *dirFd = fd;
  return 0;
}

// A backup read's directory, kept for the thread's next read: the reads of
// one consumer thread mostly come from one directory. It is used again for
// an object of the same directory name without asking the name again: the
// descriptor holds the directory the walk reached, the object is opened
// below it without following a link, and the open's compare with the scan
// (type, device, inode) proves the object read is the one scanned, wherever
// the directory's name leads by now. An open below it that fails takes the
// walk again (readParent's fresh), so a directory renamed or swapped since
// is judged as a first read would be. The thread's end closes it.
struct KeptReadDir {
  std::string dir;   // full name of the directory
  std::string base;  // the file space the walk started at
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;

  KeptReadDir() = default;
  KeptReadDir(const KeptReadDir&) = delete;
  KeptReadDir& operator=(const KeptReadDir&) = delete;
  ~KeptReadDir() {
    if (fd >= 0) psClose(fd);
  }
};
thread_local KeptReadDir keptReadDir;

// The directory a backup read's object lies in, reached from its file space
// by the rule the directory scan reached it: one directory at a time, a
// symbolic link followed only where root or the effective user owns it. A
// link put in place of a scanned directory since is refused: the file
// changed (153). An object that is its file space's own directory (or "/")
// has no directory below the file space to walk: *dirFd is AT_FDCWD and
// *leaf the whole name, resolved as the file space itself is. The
// descriptor is the thread's kept one, never closed by the caller. *reused
// is true when the kept descriptor was taken without a walk; fresh walks
// in any case.
int readParent(fileSpec_t* spec, const char* name, int* dirFd, const char** leaf, bool fresh,
               bool* reused) {
  *reused = false;
  const char* base = fileSpaceBase(spec, name);
  const char* below = name + (base ? strlen(base) : 0);
  if (below[strspn(below, "/")] == '\0') {
    *dirFd = AT_FDCWD;
    *leaf = name;
    return 0;
  }
  const char* slash = strrchr(name, '/');
  const std::string dir(name, slash == name ? 1 : static_cast<size_t>(slash - name));
  KeptReadDir& k = keptReadDir;
  struct stat st;
  if (!fresh && k.fd >= 0 && k.dir == dir && k.base == (base ? base : "")) {
    *dirFd = k.fd;
    *leaf = slash + 1;
    *reused = true;
    return 0;
  }
  int fd = -1;
  psRefusedLink_t refused;
  int rc = psOpenParentNoFollow(base, name, &fd, leaf, &refused);
  if (rc == RC_SYMLINK) {
    TRACE(TR_FILEOPS,
          "HlOpen: the link %s -> %s on the path of %s is not followed: the file changed.\n",
          refused.link, refused.target, name);
    return RC_FILE_CHANGING;
  }
  if (rc != 0) return rc;
  if (psFstat(fd, &st) != 0) {
    const int e = errno;
    psClose(fd);
    return TransErrno(e, "fstat");
  }
  if (k.fd >= 0) psClose(k.fd);
  k.dir = dir;
  k.base = base ? base : "";
  k.fd = fd;
  k.dev = st.st_dev;
  k.ino = st.st_ino;
  *dirFd = fd;
  return 0;
}

// A backup read must read the object the scan described: a descriptor that
// holds another object (a link or a directory swapped in since, or a file
// with the same inode number on another file system) is a file that changed.
bool isScannedObject(HlHandle* h, const Attrib* a) {
  struct stat st;
  if (psFstat(h->fd, &st) != 0) return false;
  h->openCtimeSec = st.st_ctim.tv_sec;
  h->openCtimeNsec = st.st_ctim.tv_nsec;
  return (st.st_mode & S_IFMT) == (a->dep.mode & S_IFMT) &&
         static_cast<uint64_t>(st.st_dev) == a->dev && static_cast<uint64_t>(st.st_ino) == a->ino;
}

// One open in progress: what HlOpen's steps share. parentFd is AT_FDCWD or
// the thread's kept directory descriptor (not this open's to close);
// registered tells whether h's name is in the open-name registry.
struct OpenRun {
  fileSpec_t* spec;
  Attrib* attrib;
  int16_t mode;
  void* extra;
  const char* name;  // h->name once the handle exists
  bool reading;
  int flags;
  uint32_t createMode = 0;
  uint16_t kind = ATTRIB_KIND_FILE;
  HlHandle* h = nullptr;
  int parentFd = AT_FDCWD;  // restored objects are created relative to their directory
  const char* leaf = nullptr;
  bool registered = false;
  HlUnnamed* unnamed = nullptr;  // HL_MODE_CREATE of a file without a name
};

// Drops what an open that failed holds; returns rc.
int abandonOpen(OpenRun& r, int rc) {
  HlHandle* h = r.h;
  if (h->fd >= 0) psFileClose(h->fd);
  if (r.registered) releaseOpenName(h);
  dsFree(h);
  return rc;
}

// Undoes what a failed open of the object left in the handle, for another
// try with the open flags it started with.
void retryOpen(OpenRun& r, int flags) {
  HlHandle* h = r.h;
  if (h->fd >= 0) psFileClose(h->fd);
  h->fd = -1;
  if (r.registered) releaseOpenName(h);
  r.registered = false;
  h->special = 0;
  r.flags = flags;
}

// Open flags by mode. Restore targets never follow a symbolic link in the
// last component: a link planted where a restored file goes must not
// redirect the write. 0 or 109 for an unknown mode.
int openFlagsByMode(OpenRun& r) {
  int flags;
  switch (r.mode) {
    case HL_MODE_READ:
    case HL_MODE_READ_LOCKED:
      // A backup read never follows a link swapped in for the scanned file,
      // unless the options ask for links to be followed. A link the scan
      // followed is opened through the link: what it names now is read only
      // when it is still the object scanned (isScannedObject).
      flags = O_RDONLY | O_NONBLOCK;
      if (!r.attrib || !r.attrib->linkFollowed) flags |= O_NOFOLLOW;
      break;
    case HL_MODE_SM_READ:
    case HL_MODE_DMI_READ: flags = O_RDONLY | O_NONBLOCK; break;
    case HL_MODE_WRITE:
      if (!r.spec->accessChecked || !r.attrib || (r.attrib->flags & ATTRIB_FLAG_POSSIBLY_SPARSE)) {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
      } else if (r.spec->accessValue > r.attrib->size) {
        flags = O_WRONLY | O_TRUNC;
      } else if (r.spec->accessValue < HL_OVERWRITE_IN_PLACE_LIMIT && smIsFileResident(r.name)) {
        flags = O_WRONLY;
      } else {
        flags = O_WRONLY | O_TRUNC;
      }
      flags |= O_NOFOLLOW;
      break;
    case HL_MODE_CREATE:
      // A file without a name is made in the directory itself: no name to
      // take exclusively, none a link could be planted at.
      flags = r.unnamed ? O_WRONLY | O_NOFOLLOW : O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case HL_MODE_SM_WRITE:
    case HL_MODE_DMI_WRITE: flags = O_WRONLY; break;
    default: return RC_INVALID_PARM;
  }
  r.flags = flags;
  return 0;
}

// Sizes and permission bits, then the handle that carries them. 0, 109 (a
// read without attributes) or 102.
int sizesAndPermissionBits(OpenRun& r, uint64_t* sizeOut) {
  if (r.reading) {
    if (!r.attrib) {
      TRACE(TR_FILEOPS, "HlOpen: Received a NULL attrib pointer\n");
      return RC_INVALID_PARM;
    }
    if (sizeOut) *sizeOut = r.attrib->size;
  }
  if (!r.reading && r.mode != HL_MODE_SM_WRITE && r.mode != HL_MODE_DMI_WRITE)
    r.createMode = r.attrib ? (r.attrib->dep.mode & 07777) : 0666;

  const size_t nameLen = strlen(r.name);
  // Zeroed here rather than by the calloc, which always takes the shared
  // allocator's lock: this thread's freed handles serve the next open.
  HlHandle* h = static_cast<HlHandle*>(dsMalloc(sizeof(HlHandle) + nameLen));
  if (!h) return RC_NO_MEMORY;
  memset(h, 0, sizeof(HlHandle) + nameLen);
  memcpy(h->name, r.name, nameLen + 1);
  r.name = h->name;  // the file specification's cached name does not outlive changes to it
  h->seqNum = ++hlSeqNum;
  h->mode = r.mode;
  h->openFlags = r.flags;
  h->createMode = r.createMode;
  h->existingSize = r.spec->accessChecked ? r.spec->accessValue : 0;
  if (r.attrib)
    h->attrib = *r.attrib;
  else
    h->state |= HL_STATE_NO_ATTRIB;
  h->fd = -1;
  r.h = h;
  r.leaf = r.name;
  r.kind = r.attrib ? (r.attrib->type & ATTRIB_KIND_MASK) : ATTRIB_KIND_FILE;
  return 0;
}

// Special files are recreated, never opened.
int recreateSpecialFile(OpenRun& r) {
  const Attrib* a = r.attrib;
  if (S_ISSOCK(a->dep.mode)) return RC_SOCKET_FILE;
  if (r.mode == HL_MODE_WRITE && psUnlinkAt(r.parentFd, r.leaf, 0) != 0 && errno != ENOENT)
    return TransErrno(errno, "unlink");
  if (r.mode == HL_MODE_WRITE || r.mode == HL_MODE_CREATE) {
    // Owner bits only until the close applies the recorded mode.
    mode_t nodeMode = (a->dep.mode & S_IFMT) | (a->dep.mode & S_IRWXU);
    if (psMknodAt(r.parentFd, r.leaf, nodeMode, a->dep.rdevMajor, a->dep.rdevMinor) != 0)
      return TransErrno(errno, "mknod");
  }
  return 0;
}

// The target's file system.
int targetFileSystem(OpenRun& r) {
  if (r.mode != HL_MODE_SM_WRITE && r.mode != HL_MODE_WRITE && r.mode != HL_MODE_CREATE) return 0;
  uint32_t basic = FM_FS_BASIC_UNKNOWN;
  KeptPath& k = keptPath;
  const bool kept = k.stepOf(r.parentFd) != nullptr;
  if (kept && k.fsKnown) {
    basic = k.fsBasicType;
  } else {
    int rc = queryTargetFs(r.spec, r.name, &basic);
    if (rc != 0) {
      TRACE(TR_FILEOPS, "HlOpen: fioStatFS() failed, rc(%d).\n", rc);
      return rc;
    }
    if (kept) {
      k.fsBasicType = basic;
      k.fsKnown = true;
    }
  }
  fmSetFsBasicType(r.spec, basic);
  if (basic == HL_FS_ACL_RESET) r.h->aclResetOnClose = 1;
  return 0;
}

// Objects that must not be written: 0 or 204.
int refuseNotWritable(const OpenRun& r) {
  if (r.attrib && (r.attrib->flags & ATTRIB_FLAG_NOT_WRITABLE) &&
      (r.mode == HL_MODE_WRITE || r.mode == HL_MODE_CREATE))
    return RC_OBJ_NOT_WRITABLE;
  return 0;
}

// The space-management session's own descriptor.
int useSessionDescriptor(OpenRun& r) {
  hlSmSession_t* sm = static_cast<hlSmSession_t*>(r.extra);
  if (!sm) return RC_INVALID_PARM;
  r.h->smHandle = sm;
  if (r.mode == HL_MODE_SM_READ) {
    int seekRc = psFileSeek64(sm->fd, 0, PS_SEEK_SET, nullptr);
    if (seekRc != 0)
      TRACE(TR_FILEOPS, "HlOpen: lseek() on the session descriptor failed, rc=%d\n", seekRc);
  }
  // The descriptor stays the session's: the handle keeps fd -1.
  return 0;
}

// Open failures (err: the open's errno). The retry changes the mode through
// the directory's descriptor and the new descriptor, never by name. 0 when
// the retry opened the file or the platform takes the object as special.
int openFailure(OpenRun& r, int err, mode_t perm, bool efs) {
  HlHandle* h = r.h;
  if (err == EACCES && r.mode == HL_MODE_WRITE && r.spec->fsBasicType == HL_FS_CHMOD_RETRY) {
    if (psFchmodAt(r.parentFd, r.leaf, r.createMode | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0)
      TRACE(TR_FILEOPS, "chmod %s to %X failed\n", r.name, r.createMode | S_IWUSR);
    h->fd = psOpenAt(r.parentFd, r.leaf, r.flags | O_CREAT, perm);
    err = errno;
    int back = h->fd >= 0 ? psFchmod(h->fd, r.createMode)
                          : psFchmodAt(r.parentFd, r.leaf, r.createMode, AT_SYMLINK_NOFOLLOW);
    if (back != 0) TRACE(TR_FILEOPS, "chmod %s to %X failed\n", r.name, r.createMode);
  }
  if (h->fd >= 0) return 0;
  if (isSpecialFileForPlatform()) {
    h->special = 1;
    return 0;
  }
  if (err == EBUSY) {
    TRACE(TR_FILEOPS, "Got EBUSY trying to open the file %s\n", r.name);
    return RC_FILE_BEING_USED;
  }
  if (err == EINVAL) {
    TRACE(TR_FILEOPS,
          efs ? "Got EINVAL from open64x(), open flag was %d.\n"
              : "Got EINVAL from open(), open flag was %d.\n",
          r.flags);
    return efs ? RC_EFS_INVALID_OPEN : RC_ACCESS_DENIED;
  }
  return TransErrno(err, "open");
}

// Whether a new file may be created with its recorded permission bits at
// once (group and others never with write permission) rather than its
// owner's alone until the close: only where that lets nobody reach the data
// that the finished file would keep from them. The file is then created
// with its recorded owner and group, the restorer's own, in the kept
// directory, which is the restorer's (nobody else can change it), passes on
// no group of its own and stores no default ACL (the file's lists stay those
// its mode makes); it carries no ACL of its own and no set-id or sticky bit.
// The close then finds the mode in place and does not set it again.
bool createsWithRecordedMode(const OpenRun& r) {
  const Attrib* a = r.attrib;
  if (a == nullptr || r.kind != ATTRIB_KIND_FILE || a->dep.aclSize != 0) return false;
  if (r.createMode & (S_ISUID | S_ISGID | S_ISVTX)) return false;
  KeptStep* k = keptPath.stepOf(r.parentFd);
  if (k == nullptr || stepStat(*k) != 0) return false;
  const uid_t euid = psEffectiveUid();
  if (a->dep.uid != euid || a->dep.gid != psEffectiveGid() || k->st.st_uid != euid ||
      (k->st.st_mode & S_ISGID))
    return false;
  if (k->defaultAcl < 0) k->defaultAcl = psDefaultAclProbeFd(k->fd) == PS_ACL_PROBE_NONE ? 0 : 1;
  return k->defaultAcl == 0;
}

// Records what the create of a regular file with permission bits perm made
// (HlHandle::createdKnown), where that follows from what is known of the
// kept directory it was made in.
void noteCreated(OpenRun& r, mode_t perm) {
  const Attrib* a = r.attrib;
  if (r.mode != HL_MODE_CREATE || r.kind != ATTRIB_KIND_FILE || r.h->fd < 0 || r.h->tempPerm ||
      a == nullptr || a->dep.aclSize != 0)
    return;
  KeptStep* k = keptPath.stepOf(r.parentFd);
  mode_t mask = 0;
  const gid_t egid = psEffectiveGid();
  // The directory must be the restorer's: nobody else can then give it
  // another group, a set-group-id bit or a default ACL meanwhile.
  if (k == nullptr || stepStat(*k) != 0 || k->st.st_uid != psEffectiveUid() ||
      k->st.st_gid != egid || psCreationMask(&mask) != 0)
    return;
  if (k->defaultAcl < 0) k->defaultAcl = psDefaultAclProbeFd(k->fd) == PS_ACL_PROBE_NONE ? 0 : 1;
  if (k->defaultAcl != 0) return;
  r.h->createdKnown = true;
  r.h->createdUid = psEffectiveUid();
  r.h->createdGid = egid;
  r.h->createdMode = S_IFREG | (perm & ~mask & 07777);
}

// 906 with nothing made: a file without a name cannot be made or named here.
int refuseUnnamed(OpenRun& r, const char* why) {
  TRACE(TR_FILEOPS, "HlOpen: %s: %s; written under a temporary name instead\n", r.name, why);
  r.unnamed->refused = true;
  return RC_NOT_SUPPORTED;
}

// A new regular file made in its directory without a name. Whether the
// directory's file system makes such files, and whether this process can
// name them, is learnt once per kept directory.
int openUnnamed(OpenRun& r, mode_t perm, bool efs) {
  KeptStep* k = keptPath.stepOf(r.parentFd);
  if (r.kind != ATTRIB_KIND_FILE) return refuseUnnamed(r, "not a regular file");
  if (k && k->unnamed == 0) return refuseUnnamed(r, "no files without a name here");
  if (!(k && k->unnamed == 1) && !psUnnamedLinkable()) {
    if (k) k->unnamed = 0;
    return refuseUnnamed(r, "no /proc to name a file without one");
  }
  r.h->fd = psOpenUnnamedAt(r.parentFd, r.flags, perm);
  if (r.h->fd < 0) {
    const int err = errno;
    // The file system makes none (EOPNOTSUPP), or the kernel knows no
    // O_TMPFILE and takes it as a directory open (EISDIR, EINVAL).
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
      if (k) k->unnamed = 0;
      return refuseUnnamed(r, strerror(err));
    }
    return openFailure(r, err, perm, efs);
  }
  if (k) k->unnamed = 1;
  r.h->unnamed = r.unnamed;
  noteCreated(r, perm);
  return 0;
}

// The read of a link the scan followed. The object the link names now is
// taken first by an O_PATH descriptor, which opens nothing (no device is
// opened, no FIFO waited on), and compared with the scan: the same type,
// device and whole inode. Only that object is then opened for reading,
// through its descriptor. False when the link names another object now; else
// r.h->fd is the descriptor, or -1 with errno set.
bool openFollowedLink(OpenRun& r) {
  HlHandle* h = r.h;
  h->fd = -1;
  const int pathFd = psOpenAt(r.parentFd, r.leaf, O_PATH);
  if (pathFd < 0) return true;
  struct stat st;
  const Attrib* a = r.attrib;
  const bool same = psFstat(pathFd, &st) == 0 && (st.st_mode & S_IFMT) == (a->dep.mode & S_IFMT) &&
                    static_cast<uint64_t>(st.st_dev) == a->dev &&
                    static_cast<uint64_t>(st.st_ino) == a->ino;
  if (same) {
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
    h->fd = psOpen(self, r.flags);
    if (h->fd < 0 && errno == EPERM && (r.flags & O_NOATIME)) {
      r.flags &= ~O_NOATIME;  // not the owner: read without it
      h->fd = psOpen(self, r.flags);
    }
  }
  const int err = errno;
  psFileClose(pathFd);
  errno = err;
  return same;
}

// Exclusive per name among the threads, then open. A file without a name
// is nobody else's to open, so it takes no name in the registry.
int openExclusive(OpenRun& r) {
  HlHandle* h = r.h;
  if (!r.unnamed &&
      (r.mode == HL_MODE_WRITE || r.mode == HL_MODE_CREATE || r.mode == HL_MODE_READ_LOCKED)) {
    int rc = registerOpenName(h);
    if (rc != 0) return rc;
    r.registered = true;
  }
  const bool efs = efsEncryptionApplies() != 0;
  mode_t perm = r.createMode;
  if (!r.reading) {
    // A new file stays private to its owner while data arrives: the
    // recorded mode (set-id and group or other bits included) is applied
    // on the descriptor by the close, after the owner. Where nobody would
    // gain by it, the file takes its recorded bits (no write for group and
    // others) at once.
    perm = r.createMode & S_IRWXU;
    if (!efs && createsWithRecordedMode(r)) perm = r.createMode & 0755;
    if (efs && psEffectiveUid() != 0 && !(perm & S_IWUSR)) {
      perm |= S_IWUSR;
      h->tempPerm = 1;
      TRACE(TR_FILEOPS, "HlOpen: Setting temporary permissions for file %s: mode = 0x%x\n", r.name,
            static_cast<unsigned>(perm));
    }
  }
  if (r.unnamed) return openUnnamed(r, perm, efs);
  if (r.reading && r.attrib->linkFollowed) {
    if (!openFollowedLink(r)) {
      TRACE(TR_FILEOPS, "HlOpen: %s now names another object: the file changed.\n", r.name);
      return RC_FILE_CHANGING;
    }
  } else {
    h->fd = psOpenAt(r.parentFd, r.leaf, r.flags, perm);
    if (h->fd < 0 && errno == EPERM && (r.flags & O_NOATIME)) {
      r.flags &= ~O_NOATIME;  // not the owner: read without it
      h->fd = psOpenAt(r.parentFd, r.leaf, r.flags, perm);
    }
  }
  if (h->fd < 0 && errno == ELOOP && r.reading && followSymbolic()) {
    r.flags &= ~O_NOFOLLOW;  // the options follow links; the check below still applies
    h->fd = psOpenAt(r.parentFd, r.leaf, r.flags, perm);
  }
  h->openFlags = r.flags;
  if (h->fd < 0 && errno == ELOOP && r.reading) {
    TRACE(TR_FILEOPS, "HlOpen: %s is now a symbolic link: the file changed.\n", r.name);
    return RC_FILE_CHANGING;
  }
  if (h->fd >= 0 && r.reading && !isScannedObject(h, r.attrib)) {
    TRACE(TR_FILEOPS, "HlOpen: %s is not the object scanned: the file changed.\n", r.name);
    return RC_FILE_CHANGING;
  }
  if (h->fd < 0) return openFailure(r, errno, perm, efs);
  if (r.flags & O_EXCL) noteCreated(r, perm);
  return 0;
}

// A locked backup read takes a shared lock on the whole file.
int lockedReadLock(const OpenRun& r) {
  if (r.mode != HL_MODE_READ_LOCKED || r.h->fd < 0 || r.attrib->fs != 0) return 0;
  if (psLockSharedNoWait(r.h->fd) != 0) {
    int err = errno;
    if (r.spec->fsBasicType != HL_FS_NFS && err != ENOLCK) return TransErrno(err, "fcntl");
  }
  return 0;
}

// The handle is complete.
void completeHandle(OpenRun& r, void** handleOut) {
  r.h->eyeCatcher = HL_EYECATCHER;
  TRACE(TR_FILEOPS, "HlOpen:    file successfully opened: seqNum = %ld\n",
        static_cast<long>(r.h->seqNum));
  *handleOut = r.h;
}

// Opens the object itself once the handle exists: special files are
// recreated, directories to be written are not opened, everything else gets
// its descriptor (or the session's, or the data-management handle).
int openObject(OpenRun& r) {
  if (r.kind == ATTRIB_KIND_SPECIAL) return recreateSpecialFile(r);
  int rc = targetFileSystem(r);
  if (rc != 0) return rc;
  // Reading without moving the access time: the kernel can leave it alone
  // for files this user owns, so the time need not be put back afterwards.
  if ((r.mode == HL_MODE_READ || r.mode == HL_MODE_READ_LOCKED) && preserveLastAccessDate())
    r.flags |= O_NOATIME;
  rc = refuseNotWritable(r);
  if (rc != 0) return rc;
  const bool dirWrite =
      r.kind == ATTRIB_KIND_DIR && (r.mode == HL_MODE_WRITE || r.mode == HL_MODE_CREATE);
  if (dirWrite) return 0;
  if (r.mode == HL_MODE_SM_READ || r.mode == HL_MODE_SM_WRITE) return useSessionDescriptor(r);
  if (r.mode == HL_MODE_DMI_READ || r.mode == HL_MODE_DMI_WRITE) {
    if (rvqFileOpen(r.name, r.flags, &r.h->smHandle) != 0) return TransErrno(errno, "dmiFileOpen");
    return 0;
  }
  return openExclusive(r);
}

}  // namespace

int hlIsReadMode(int16_t mode) {
  return mode == HL_MODE_READ || mode == HL_MODE_READ_LOCKED || mode == HL_MODE_SM_READ ||
         mode == HL_MODE_DMI_READ;
}

int hlIsWriteMode(int16_t mode) {
  return mode == HL_MODE_WRITE || mode == HL_MODE_CREATE || mode == HL_MODE_SM_WRITE ||
         mode == HL_MODE_DMI_WRITE;
}

int HlOpen(fileSpec_t* spec, Attrib* attrib, int16_t mode, void* extra, uint64_t* sizeOut,
           void** handleOut) {
  if (!handleOut) return RC_INVALID_PARM;
  *handleOut = nullptr;
  if (!spec) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;

  OpenRun r{spec, attrib, mode, extra, name, hlIsReadMode(mode) != 0, 0};
  if (mode == HL_MODE_CREATE) r.unnamed = static_cast<HlUnnamed*>(extra);
  int rc = openFlagsByMode(r);
  if (rc != 0) return rc;
  TRACE(TR_FILEOPS, "HlOpen: Opening %s for %s...\n", r.name, r.reading ? "reading" : "writing");
  if (!r.reading)
    TRACE(TR_FILEOPS, "HlOpen: File will%s be truncated.\n", (r.flags & O_TRUNC) ? "" : " not");

  rc = sizesAndPermissionBits(r, sizeOut);
  if (rc != 0) return rc;

  bool keptDir = false;
  if (mode == HL_MODE_READ || mode == HL_MODE_READ_LOCKED) {
    rc = readParent(spec, r.name, &r.parentFd, &r.leaf, false, &keptDir);
    if (rc != 0) return abandonOpen(r, rc);
  }
  if (mode == HL_MODE_WRITE || mode == HL_MODE_CREATE) {
    int fdDir = -1;
    // A directory too is reached only through its walked parent: one whose
    // parent is missing waits for the parent to be made as it is.
    rc = keptTargetParent(spec, r.name, &fdDir, &r.leaf, true);
    if (rc != 0) return abandonOpen(r, rc);
    r.parentFd = fdDir;
  }

  const int flags = r.flags;
  rc = openObject(r);
  if (rc != 0 && keptDir) {
    // Below the kept directory the object is not the scanned one, or not
    // there: the directory's name may lead elsewhere by now. The walk
    // decides, as for the first read of a directory.
    TRACE(TR_FILEOPS, "HlOpen: %s not read below the kept directory (rc %d); walking again\n",
          r.name, rc);
    retryOpen(r, flags);
    rc = readParent(spec, r.name, &r.parentFd, &r.leaf, true, &keptDir);
    if (rc != 0) return abandonOpen(r, rc);
    rc = openObject(r);
  }
  if (rc == 0) rc = lockedReadLock(r);
  if (rc != 0) return abandonOpen(r, rc);
  completeHandle(r, handleOut);
  return 0;
}

int HlClose(void* handle) {
  HlHandle* h = static_cast<HlHandle*>(handle);
  if (!h || h->eyeCatcher != HL_EYECATCHER) return RC_INVALID_HANDLE;
  int rc = 0;
  if (h->mode == HL_MODE_SM_READ || h->mode == HL_MODE_SM_WRITE) {
    // The session's descriptor is not ours to close.
  } else if (h->mode == HL_MODE_DMI_READ || h->mode == HL_MODE_DMI_WRITE) {
    if (rvqFileClose(h->smHandle) != 0) rc = TransErrno(errno, "dmiFileClose");
  } else if (h->fd >= 0 && !h->special) {
    // Permissions the close already set for its caller are final.
    const bool permSet = h->attribOnClose != nullptr && h->attribOnClose->applied;
    if (h->tempPerm && !permSet && psFchmod(h->fd, h->createMode) != 0) {
      int err = errno;
      TRACE(TR_FILEOPS, "HlClose: Error returned from %s for file %s: RC=%d, errno=%d\n", "chmod",
            h->name, TransErrno(err, "chmod"), err);
    }
    if (psClose(h->fd) != 0) rc = TransErrno(errno, "close");
  }
  h->fd = -1;
  releaseOpenName(h);
  h->eyeCatcher = HL_EYECATCHER_CLOSED;
  dsFree(h);
  return rc;
}

bool hlCreatedStatus(const HlHandle* h, struct stat* st) {
  if (!h || !st || !h->createdKnown) return false;
  memset(st, 0, sizeof *st);
  st->st_uid = h->createdUid;
  st->st_gid = h->createdGid;
  st->st_mode = h->createdMode;
  return true;
}

int hlNameUnnamed(void* handle) {
  HlHandle* h = static_cast<HlHandle*>(handle);
  if (!h || h->eyeCatcher != HL_EYECATCHER) return RC_INVALID_HANDLE;
  if (!h->unnamed || !h->unnamed->leaf || h->fd < 0) return 0;
  if (psLinkUnnamedAt(h->fd, h->unnamed->dirFd, h->unnamed->leaf) != 0)
    return TransErrno(errno, "linkat");
  return 0;
}

int hlRestoreParent(fileSpec_t* spec, const char* name, int* dirFd, const char** leaf,
                    bool report) {
  if (!spec || !name || !dirFd || !leaf) return RC_INVALID_PARM;
  return keptTargetParent(spec, name, dirFd, leaf, report);
}


int hlChgRestoredAttrib(fileSpec_t* spec, Attrib* attr) {
  if (!spec || !attr) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  int dirFd = -1;
  const char* leaf = nullptr;
  int rc = hlRestoreParent(spec, name, &dirFd, &leaf);
  if (rc != 0) return rc;
  forgetKeptStatus(dirFd, leaf);
  return FIOChgAttribAt(dirFd, leaf, spec, attr);
}

int hlChgRestoredTimes(fileSpec_t* spec, Attrib* attr) {
  if (!spec || !attr) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  // The file space itself is resolved as the system resolves it, as every
  // walk below it starts there.
  const size_t fsLen = spec->fs ? strlen(spec->fs) : 0;
  if (strlen(name) <= fsLen || strcmp(name + fsLen, "/") == 0) return FIOChgUtime(spec, attr);
  int dirFd = -1;
  const char* leaf = nullptr;
  int rc = hlRestoreParent(spec, name, &dirFd, &leaf);
  if (rc != 0) return rc;
  return FIOChgUtimeAt(dirFd, leaf, spec, attr);
}

int hlRestoredDirTimes(fileSpec_t* spec, Attrib* attr) {
  if (!spec || !attr) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  struct stat st;
  const size_t fsLen = spec->fs ? strlen(spec->fs) : 0;
  if (strlen(name) <= fsLen || strcmp(name + fsLen, "/") == 0) {
    if (psLstat(name, &st) != 0) return TransErrno(errno, "lstat");
  } else {
    int dirFd = -1;
    const char* leaf = nullptr;
    const int rc = hlRestoreParent(spec, name, &dirFd, &leaf);
    if (rc != 0) return rc;
    if (psFstatAt(dirFd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return TransErrno(errno, "fstatat");
  }
  memset(attr, 0, sizeof *attr);
  attr->type = S_ISDIR(st.st_mode) ? ATTRIB_KIND_DIR : ATTRIB_KIND_FILE;
  attr->dep.mode = st.st_mode;
  // A time the record's 32 bits cannot hold is left 0: not put back.
  auto held = [](time_t t) { return t >= 0 && t <= UINT32_MAX ? static_cast<uint32_t>(t) : 0u; };
  attr->dep.atime = held(st.st_atime);
  attr->dep.mtime = held(st.st_mtime);
  return 0;
}

void hlReportRefusedLink(const psRefusedLink_t* refused, const char* name, hlLinkWork_t work) {
  const int notOwned = work == HL_LINKS_OF_BACKUP ? kMsgWhyNotOwnedBackup : kMsgWhyNotOwned;
  const int why = refused->why == PS_LINK_NOT_OWNED    ? notOwned
                  : refused->why == PS_LINK_MADE_SINCE ? kMsgWhyMadeByRestore
                                                       : kMsgWhyNoLinkFollowed;
  char* reason = nullptr;
  nlMessage(reason, why);
  // An error message printed goes to the error log as well.
  nlprintf(kMsgLinkNotFollowed, refused->link, refused->target, name, reason ? reason : "");
  if (reason) rvqFree(reason, trSrcFile, __LINE__);
}

// The links a walk on a restore path follows: one that root or the restoring
// user owns and that changed before the restore began (so neither this
// restore, a run of it before a restart, nor one beside it made it). With no
// restore begun nothing tells what the restore made: no link is followed.
psLinkRule_t hlRestoreLinkRule() {
  const int64_t start = restoreStartNs.load();
  if (start == 0) return PS_LINKS_NONE;
  return psLinkRule_t{
      true, {static_cast<time_t>(start / kNsPerSec), static_cast<long>(start % kNsPerSec)}};
}

void hlBeginRestoreOperation() {
  struct timespec now;
  psFileClockNow(&now);
  restoreStartNs.store(static_cast<int64_t>(now.tv_sec) * kNsPerSec + now.tv_nsec);
}

void hlRestoreBeganAt(time_t start) {
  const int64_t at = static_cast<int64_t>(start) * kNsPerSec;
  int64_t now = restoreStartNs.load();
  while ((now == 0 || at < now) && !restoreStartNs.compare_exchange_weak(now, at)) {
  }
}

int hlMakeRestoreDirs(const char* base, const char* path, mode_t mode, psRefusedLink_t* refused,
                      psMakeDirsFailure_t* failed, unsigned* made) {
  if (!path) return RC_INVALID_PARM;
  std::vector<std::string> parts;
  if (!keptPath.inRestore || !base || !base[0] || strncmp(path, base, strlen(base)) != 0 ||
      !componentsBelow(path, base, &parts)) {
    int fd = -1;
    const int rc =
        psMakeDirsByRule(base, path, mode, hlRestoreLinkRule(), &fd, refused, failed, made);
    if (rc == 0) psClose(fd);
    return rc;
  }
  if (made) *made = 0;
  KeptStep* step = nullptr;
  return walkKept(base, parts, path, false, true, mode, failed, made, refused, &step);
}

int hlPinRestoreParent(fileSpec_t* spec, int dirFd) {
  if (!spec || dirFd < 0) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  const char* slash = strrchr(name, '/');
  if (!slash || slash[1] == '\0') return RC_INVALID_PARM;
  // "." below the descriptor is the directory itself: no name is looked up.
  const int fd = psOpenAt(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return TransErrno(errno, "openat");
  const char* base = fileSpaceBase(spec, name);
  KeptPath& k = keptPath;
  k.drop();
  KeptStep s;
  s.name.assign(name, slash == name ? 1 : static_cast<size_t>(slash - name));
  s.fd = fd;
  k.base = base ? base : "";
  k.whole = true;
  k.pinned = true;
  k.steps.push_back(std::move(s));
  return 0;
}

void hlBeginRestoreObject() { keptPath.inRestore = true; }

void hlDropRestoreParent() {
  keptPath.drop();
  keptPath.inRestore = false;
}
