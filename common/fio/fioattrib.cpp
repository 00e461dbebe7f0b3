#include "common/fio/fioattrib.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/thrd/psthread.h"
#include "common/unx/psfile.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unxsvc/nfsstat.h"
#include "common/unxsvc/psacl.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/clntmisc.h"
#include "common/ut/globalrc.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"
#include "common/ut/vrlm.h"

static const char trSrcFile[] = "fioattrib.cpp";

namespace {

pthread_mutex_t fioMutex;
pthread_mutex_t remoteFilesMutex;

// ---- Platform answers for this machine ----
// No object is stored encrypted
// by the operating system; the table entry's file-system type code is not
// kept in this build's file-system table, so records carry 0.
int efsEncryptionApplies(int, fileSpec_t*, Attrib*, int) { return 0; }
int efsSizesEquivalent(int, Attrib*, Attrib*) { return 0; }
uint8_t corrEntryFsType(fileSpec_t*) { return 0; }
// The object fioGetAttrib stat'ed, for the ACL calls: they open it again by
// name and refuse another object found there (a link or a new file swapped in).
psAclObject_t aclObjectOf(fileSpec_t* spec, const char* name, int follow, const struct stat& st,
                          uint16_t kind) {
  psAclObject_t o{};
  o.name = name;
  o.fd = -1;
  o.follow = follow ? 1 : 0;
  o.byName = kind == ATTRIB_KIND_DIR || kind == ATTRIB_KIND_SPECIAL;
  o.basicType = spec->fsBasicType;
  o.ownerUid = st.st_uid;
  o.ino = st.st_ino;
  return o;
}

bool nameTooLong(const char* name) { return strnlen(name, FM_MAX_NAME_LEN + 1) > FM_MAX_NAME_LEN; }

clientOptions* opts() { return optGetThreadOptionP(); }

bool aclSkipped() {
  clientOptions* o = opts();
  return o && (o->opt.SKIPACL == 1 || o->opt.SKIPACLUPDATECHECK == 1);
}

uint16_t kindOf(const Attrib* a) { return a->type & ATTRIB_KIND_MASK; }
uint16_t subtypeOf(const Attrib* a) { return a->type & ATTRIB_SUBTYPE_MASK; }
bool isOrdinaryDir(const Attrib* a) {
  return kindOf(a) == ATTRIB_KIND_DIR && subtypeOf(a) == ATTRIB_SUB_ORDINARY;
}
bool isSymlinkRecord(const Attrib* a) {
  return kindOf(a) == ATTRIB_KIND_FILE && subtypeOf(a) == ATTRIB_SUB_SYMLINK;
}

void traceDecision(const char* line) {
  TRACE(TR_FIOATTRIBS, "%s\n==========================================================\n", line);
}

void traceAttribTable(const Attrib* o, const Attrib* n, bool dirs) {
  TRACE(TR_FIOATTRIBS, "fioCmpAttribs: Attribute comparison of two %s\n",
        dirs ? "directories" : "files");
  TRACE(TR_FIOATTRIBS, "%-14s %20s %20s\n", "attribute", "old", "new");
  auto row = [](const char* name, unsigned long long a, unsigned long long b) {
    TRACE(TR_FIOATTRIBS, "%-14s %20llu %20llu%s\n", name, a, b, a == b ? "" : "  <--");
  };
  row("size", o->size, n->size);
  row("mtime", o->dep.mtime, n->dep.mtime);
  row("ctime", o->dep.ctime, n->dep.ctime);
  row("uid", o->dep.uid, n->dep.uid);
  row("gid", o->dep.gid, n->dep.gid);
  row("inode", o->dep.inode, n->dep.inode);
  row("mode", o->dep.mode, n->dep.mode);
  row("aclSize", o->dep.aclSize, n->dep.aclSize);
  row("aclChecksum", o->dep.aclChecksum, n->dep.aclChecksum);
  row("xattrSize", o->dep.xattrSize, n->dep.xattrSize);
  row("xattrChecksum", o->dep.xattrChecksum, n->dep.xattrChecksum);
}

// The file system of the file specification's file space is ZFS on device dev.
bool fileSpaceIsZfsOn(fileSpec_t* spec, dev_t dev) {
  const char* fs = spec->fs ? spec->fs : "";
  if (!fs[0]) return false;
  fioStatFSInfo info = {};
  if (GetFSInfo(fs, &info) != 0) return false;
  return info.basicType == FIO_FS_BASIC_ZFS && info.devId == static_cast<uint32_t>(dev);
}

// Subtype of a directory against the specification's mount-entry list.
uint16_t directorySubtype(fileSpec_t* spec, const char* name, const struct stat& st) {
  const fioMountEntry_t* list = static_cast<const fioMountEntry_t*>(spec->mountEntry);
  bool ownDev = false;
  auto mountPoint = [](const fioMountEntry_t* e) {
    return e->isVirtual == 1 ? ATTRIB_SUB_OTHER_FS : ATTRIB_SUB_MOUNTPOINT;
  };
  for (const fioMountEntry_t* e = list; e; e = e->next) {
    if (e->byIdentity) {
      if (e->dev == st.st_dev) ownDev = true;
      if (e->dev == st.st_dev && e->ino == st.st_ino) return mountPoint(e);
      continue;
    }
    const char* ename = e->name ? e->name : "";
    if (e->nameTest1 && !e->nameTest2 && !e->nameTest3) continue;
    if (e->nameTest3 || (e->nameTest1 && e->nameTest2)) {
      size_t n = strlen(ename);
      if (strncmp(name, ename, n) == 0 && (name[n] == '\0' || name[n] == '/')) {
        if (name[n] == '\0' || strcmp(name + n, "/") == 0) {
          TRACE(TR_FIOATTRIBS, "!!! >>> fioGetAttrib():Found MP over strcmp:%s.\n", name);
          return mountPoint(e);
        }
        return ATTRIB_SUB_ORDINARY;
      }
    }
    if (e->dev == st.st_dev) ownDev = true;
    if (strcmp(name, ename) == 0) return mountPoint(e);
    if (spec->useVolAlias == 1) {
      const char* actual = fmGetActualFullName(spec);
      if (actual && strcmp(actual, ename) == 0) return mountPoint(e);
    }
  }
  if (spec->isSnapshotRoot && !ownDev && fileSpaceIsZfsOn(spec, st.st_dev)) ownDev = true;
  return (ownDev || !list) ? ATTRIB_SUB_ORDINARY : ATTRIB_SUB_OTHER_FS;
}

// Access and modification times for the restore of a.
void restoreTimes(const Attrib* a, struct timespec ts[2]) {
  ts[0].tv_sec = (a->stateFlags & ATTRIB_STATE_DOWNLEVEL) ? time(nullptr) : a->dep.atime;
  ts[0].tv_nsec = 0;
  ts[1].tv_sec = a->dep.mtime;
  ts[1].tv_nsec = 0;
}

// Opens the object itself, never a symbolic link's target: a readable
// descriptor for regular files and directories, else (devices, FIFOs,
// sockets, or a file the caller may not read) a path descriptor. *pathOnly
// tells which. -1 with errno on failure (ELOOP for a symbolic link). name is
// relative to dirFd (AT_FDCWD: a path resolved as the system resolves it).
int openObjectNoFollowAt(int dirFd, const char* name, bool* pathOnly) {
  *pathOnly = false;
  int fd = psOpenAt(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (psFstat(fd, &st) != 0) {
    int e = errno;
    psFileClose(fd);
    errno = e;
    return -1;
  }
  if (S_ISLNK(st.st_mode)) {
    psFileClose(fd);
    errno = ELOOP;
    return -1;
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    // A readable descriptor of the same inode; one that is no longer the
    // object first found (the name was replaced meanwhile) is not used.
    int rfd = psOpenAt(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat rst;
    if (rfd >= 0 && psFstat(rfd, &rst) == 0 && rst.st_dev == st.st_dev && rst.st_ino == st.st_ino) {
      psFileClose(fd);
      return rfd;
    }
    if (rfd >= 0) psFileClose(rfd);
  }
  *pathOnly = true;
  return fd;
}

int openObjectNoFollow(const char* name, bool* pathOnly) {
  return openObjectNoFollowAt(AT_FDCWD, name, pathOnly);
}

// chmod and utimensat on the inode a path descriptor refers to.
int fdChmod(int fd, bool pathOnly, mode_t mode) {
  if (!pathOnly) return psFchmod(fd, mode);
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return psChmod(proc, mode);
}

int fdSetTimes(int fd, bool pathOnly, const struct timespec ts[2]) {
  if (!pathOnly) return psFutimens(fd, ts);
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return psUtimensAt(AT_FDCWD, proc, ts, 0);
}

int fdChown(int fd, uid_t uid, gid_t gid) { return psFchownAt(fd, "", uid, gid, AT_EMPTY_PATH); }

// The code of a failed owner, mode or time change: EPERM 106, EROFS 158,
// everything else 0 (traced).
int chgAttribFailure(int err, const char* name) {
  if (TR_GENERAL || TR_DIROPS) trNlsPrintf(trSrcFile, __LINE__, 21909, err, name);
  if (err == EPERM) return RC_ACCESS_DENIED;
  if (err == EROFS) return RC_READ_ONLY_FS;
  return 0;
}

}  // namespace

// ---- Records ----

int fioCopyAttrib(Attrib* to, const Attrib* from) {
  if (!to || !from) return RC_INVALID_PARM;
  *to = *from;
  return 0;
}

// ---- Reading attributes ----

uint16_t GetFileType(uint32_t mode) {
  if (S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode)) return ATTRIB_KIND_SPECIAL;
  if (S_ISDIR(mode)) return ATTRIB_KIND_DIR;
  if (S_ISREG(mode)) return ATTRIB_KIND_FILE;
  if (S_ISLNK(mode)) return ATTRIB_GFT_SYMLINK;
  return ATTRIB_KIND_OTHER;
}

namespace {

// A time of the record: seconds since 1970 in 32 bits. One outside them
// (before 1970, or after 2106) is held as 0 and marked in cut, never
// wrapped into another date.
uint32_t recordTime(time_t t, uint8_t bit, uint8_t* cut) {
  if (t >= 0 && static_cast<uint64_t>(t) <= UINT32_MAX) return static_cast<uint32_t>(t);
  *cut |= bit;
  return 0;
}

}  // namespace

void CopyStatToAttrib(Attrib* a, const struct stat* st, uint16_t type) {
  a->type = type;
  a->size =
      (type & ATTRIB_KIND_MASK) == ATTRIB_KIND_SPECIAL ? 0 : static_cast<uint64_t>(st->st_size);
  a->timesOutOfRange = 0;
  a->dep.mtime = recordTime(st->st_mtime, ATTRIB_TIME_MTIME, &a->timesOutOfRange);
  a->dep.mode = st->st_mode;
  a->dep.ctime = recordTime(st->st_ctime, ATTRIB_TIME_CTIME, &a->timesOutOfRange);
  a->dep.inode = static_cast<uint32_t>(st->st_ino);
  a->dev = static_cast<uint64_t>(st->st_dev);
  a->ino = static_cast<uint64_t>(st->st_ino);
  a->dep.uid = st->st_uid;
  a->dep.gid = st->st_gid;
  a->dep.atime = recordTime(st->st_atime, ATTRIB_TIME_ATIME, &a->timesOutOfRange);
  a->dep.mtimeNsec = static_cast<uint32_t>(st->st_mtim.tv_nsec);
  a->dep.ctimeNsec = static_cast<uint32_t>(st->st_ctim.tv_nsec);
  a->dep.rdevMajor = major(st->st_rdev);
  a->dep.rdevMinor = minor(st->st_rdev);
  a->dep.xattrByte = 0;
  a->dep.tagCcsid = 0;
  a->dep.tagFlags = 0;
  // allocKB stays 0 here, so every object above one byte counts as possibly sparse.
  if (a->size > 1 && a->dep.allocKB * 1024 < a->size)
    a->flags |= ATTRIB_FLAG_POSSIBLY_SPARSE;
  else
    a->flags &= static_cast<uint16_t>(~ATTRIB_FLAG_POSSIBLY_SPARSE);
  a->stateFlags &= ~ATTRIB_STATE_DOWNLEVEL;
}

namespace {

// How one read of attributes stats its object: by its full name (through the
// NFS time-out guard) or by its name in an open directory.
struct statHow {
  DIR* dir;                       // null: stat the full name
  const char* leaf;               // the name inside dir
  int fd = -1;                    // not -1: the object is the one open on fd
  struct stat* out = nullptr;     // not null: receives the stat taken
  const Attrib* since = nullptr;  // not null: the scan's record of the object
  const char* name = nullptr;     // not null: the object's full name, as spec gives it
};

// Setting a list changes the object's status: one found without lists and
// with the same status since has none.
bool noListsSince(const Attrib* scanned, const struct stat& st) {
  return scanned != nullptr && scanned->dep.aclSize == 0 && scanned->dep.xattrSize == 0 &&
         (scanned->type & (ATTRIB_TYPE_ACL_FAILED | ATTRIB_TYPE_ACL_FAILED_FS41)) == 0 &&
         (scanned->timesOutOfRange & ATTRIB_TIME_CTIME) == 0 &&
         scanned->ino == static_cast<uint64_t>(st.st_ino) &&
         scanned->dev == static_cast<uint64_t>(st.st_dev) &&
         scanned->dep.ctime == static_cast<uint32_t>(st.st_ctime) &&
         scanned->dep.ctimeNsec == static_cast<uint32_t>(st.st_ctim.tv_nsec);
}

// An entry of an open directory is stat'ed by its name in the directory,
// following a link there only when asked to, and its lists are asked of it by
// name too (psAclProbeAt): most entries store none, and then one call each is
// all the read costs. Where the kernel cannot answer that question by name,
// the entry is stat'ed through an O_PATH descriptor of it (left in *held)
// instead, so that its lists are read from the very object stat'ed, without a
// second open and a second stat to prove it. Neither the stat nor the open reads the object or
// mounts an automount point. Out of descriptors, the stat by name is used and *held stays -1. An
// object already open is stat'ed on its own descriptor.
int statObject(const statHow& how, const char* name, int follow, struct stat* st, int* err,
               PsFd* held) {
  if (how.fd >= 0) {
    if (psFstat(how.fd, st) == 0) return 0;
    *err = errno;
    return -1;
  }
  if (!how.dir) return rvqNFSsyscalls(name, 0, st, follow ? NFS_OP_STAT : NFS_OP_LSTAT, *err);
  if (psAclProbeUsable()) {
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_NO_AUTOMOUNT;
    if (psDirStatAt(how.dir, how.leaf, st, flags) == 0) return 0;
    *err = errno;
    return -1;
  }
  int fd = psOpenAt(dirfd(how.dir), how.leaf, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd >= 0) {
    held->fd = fd;
    if (psFstat(fd, st) == 0) return 0;
    *err = errno;
    return -1;
  }
  if (errno != EMFILE && errno != ENFILE) {
    *err = errno;
    return -1;
  }
  if (psDirStatAt(how.dir, how.leaf, st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) return 0;
  *err = errno;
  return -1;
}

int getAttrib(fileSpec_t* spec, Attrib* attr, int follow, const statHow& how) {
  if (!spec || !attr) return RC_INVALID_PARM;
  memset(attr, 0, sizeof(*attr));
  attr->client = ATTRIB_CLIENT_FILE;
  const char* name = how.name ? how.name : fmGetFullName(spec);
  if (!name) {
    attr->type = ATTRIB_TYPE_UNREAD;
    return RC_NO_MEMORY;
  }
  if (nameTooLong(name)) {
    attr->type = ATTRIB_TYPE_UNREAD;
    return RC_FILE_NAME_TOO_LONG;
  }
  int rc = psGetFileAccess(spec, name);
  if (rc != 0) {
    attr->type = ATTRIB_TYPE_UNREAD;
    return rc;
  }

  struct stat st;
  int err = 0;
  PsFd held(-1);
  if (statObject(how, name, follow, &st, &err, &held) != 0) {
    attr->type = ATTRIB_TYPE_UNREAD;
    if (err != ENOENT)
      TRACE(TR_FILEOPS, "fioGetAttrib: stat error for %s, errno = %d\n", name, err);
    if (err == EINVAL) {
      TRACE(TR_FILEOPS, "fioGetAttrib: mapping EINVAL to RC_ACCESS_DENIED\n");
      rc = RC_ACCESS_DENIED;
    } else {
      rc = TransErrno(err, follow ? "stat" : "lstat");
    }
    if (rc == RC_FILE_NAME_TOO_LONG) return rc;
    attr->type = ATTRIB_TYPE_UNREAD | ATTRIB_KIND_OTHER;
    return rc;
  }

  uint16_t type;
  if (!follow && S_ISLNK(st.st_mode)) {
    type = ATTRIB_KIND_FILE | ATTRIB_SUB_SYMLINK;
  } else {
    type = GetFileType(st.st_mode);
    if (type == ATTRIB_KIND_DIR)
      type |= directorySubtype(spec, name, st);
    else
      type |= ATTRIB_SUB_ORDINARY;
  }
  uint16_t kind = type & ATTRIB_KIND_MASK;
  if (kind == ATTRIB_KIND_FILE || kind == ATTRIB_KIND_DIR || kind == ATTRIB_KIND_SPECIAL)
    type |= ATTRIB_TYPE_BIT6 | ATTRIB_TYPE_BIT9;
  else
    type |= ATTRIB_TYPE_UNREAD;
  bool ordinaryFile =
      kind == ATTRIB_KIND_FILE && (type & ATTRIB_SUBTYPE_MASK) == ATTRIB_SUB_ORDINARY;
  if ((ordinaryFile || kind == ATTRIB_KIND_SPECIAL) && st.st_nlink > 1)
    type |= ATTRIB_TYPE_MULTILINK;

  CopyStatToAttrib(attr, &st, type);
  if (how.out) *how.out = st;
  attr->os = ATTRIB_OS_UNIX;
  attr->build = ATTRIB_BUILD;
  attr->mod = ATTRIB_MOD;
  attr->fs = corrEntryFsType(spec);
  attr->dep.depType = ATTRIBDEP_VERSION_CURRENT;
  attr->dep.aclSize = 0;
  attr->dep.aclChecksum = 0;

  if (noListsSince(how.since, st)) return 0;
  uint64_t aclSize = 0, aclSum = 0;
  psAclObject_t acl = aclObjectOf(spec, name, follow, st, kind);
  acl.atDir = how.dir;
  acl.leaf = how.leaf;
  if (how.fd >= 0 && !acl.byName) {
    acl.fd = how.fd;
    acl.fdStat = &st;  // taken on this descriptor just above
  } else if (held.fd >= 0) {
    acl.pathFd = held.fd;
    acl.pathStat = &st;
  } else if (how.dir) {
    acl.leafStat = &st;
  } else if (how.fd < 0) {
    acl.nameStat = &st;
  }
  rc = psStructACLGetAttrib(&acl, &aclSize, &aclSum, CheckSumBuff);
  if (rc != 0) {
    TRACE(TR_FILEOPS, "fioGetAttrib: StructACLGetAttrib() returned %d\n", rc);
    if (attr->fs == ATTRIB_FS_41) {
      attr->type |= ATTRIB_TYPE_ACL_FAILED_FS41;
      return RC_ACL_READ_FAILED_FS41;
    }
    attr->type |= ATTRIB_TYPE_ACL_FAILED;
    return RC_ACL_READ_FAILED;
  }
  attr->dep.aclSize = static_cast<uint32_t>(aclSize);
  attr->dep.aclChecksum = static_cast<uint32_t>(aclSum);
  return 0;
}

}  // namespace

int fioGetAttrib(fileSpec_t* spec, Attrib* attr, int follow) {
  return getAttrib(spec, attr, follow, statHow{nullptr, nullptr});
}

int fioGetAttribAt(fileSpec_t* spec, DIR* dir, const char* leaf, Attrib* attr, int follow) {
  if (!dir || !leaf) return RC_INVALID_PARM;
  return getAttrib(spec, attr, follow, statHow{dir, leaf});
}

int fioGetAttribAtName(fileSpec_t* spec, DIR* dir, const char* leaf, const char* fullName,
                       Attrib* attr, int follow) {
  if (!dir || !leaf) return RC_INVALID_PARM;
  return getAttrib(spec, attr, follow, statHow{dir, leaf, -1, nullptr, nullptr, fullName});
}

int fioGetAttribFd(fileSpec_t* spec, int fd, Attrib* attr, struct stat* st) {
  if (fd < 0 || !st) return RC_INVALID_PARM;
  return getAttrib(spec, attr, 0, statHow{nullptr, nullptr, fd, st});
}

int fioGetAttribFdSince(fileSpec_t* spec, int fd, Attrib* attr, struct stat* st,
                        const Attrib* scanned) {
  if (fd < 0 || !st) return RC_INVALID_PARM;
  return getAttrib(spec, attr, 0, statHow{nullptr, nullptr, fd, st, scanned});
}

// ---- Comparing ----

void fioAttrOnlyUpdate(Attrib* oldAttr, Attrib* newAttr) {
  newAttr->attrOnly = 1;
  newAttr->build = oldAttr->build;
  newAttr->mod = oldAttr->mod;
}

void fioTraceBuildMod(uint8_t build, uint8_t mod) {
  if (build == 0) {
    TRACE(TR_FIOATTRIBS, "fioCmpAttribs(): old attrib's data from build: n/a.\n");
    return;
  }
  vrlmInfo info;
  vrlmGetInfo(build, mod, &info);
  TRACE(TR_FIOATTRIBS, "fioCmpAttribs(): old attrib's data from build (%s %d.%d.%d.%d)\n",
        info.productName, info.version, info.release, info.level, info.sublevel);
}

// The last step of both comparisons, once nothing that needs a backup
// differs: a record stored by an older level gets its attributes rewritten,
// else the two are equal.
static int updateIfDownlevel(Attrib* o, Attrib* n) {
  if (o->stateFlags & ATTRIB_STATE_DOWNLEVEL) {
    fioAttrOnlyUpdate(o, n);
    traceDecision("-->Old Attribs: returning ATTRIBS_UPDATE");
    return ATTRIBS_UPDATE;
  }
  traceDecision("-->Attribs equal: returning ATTRIBS_EQUAL");
  return ATTRIBS_EQUAL;
}

int fioCmpAttribs(Attrib* o, Attrib* n, int*) {
  const bool dir = isOrdinaryDir(n);
  if (TR_FIOATTRIBS) {
    traceAttribTable(o, n, dir);
    fioTraceBuildMod(n->build, n->mod);
  }
  const bool skipAcl = aclSkipped();
  const bool fs41 = n->fs == ATTRIB_FS_41;
  const bool xattrEqual =
      o->dep.xattrSize == n->dep.xattrSize && o->dep.xattrChecksum == n->dep.xattrChecksum;
  const bool aclDetailEqual =
      fs41 ? o->dep.ctime == n->dep.ctime : o->dep.aclChecksum == n->dep.aclChecksum;

  if (!dir) {
    if (o->size != n->size && efsSizesEquivalent(1, o, n) == 0) {
      traceDecision("-->Size different: returning ATTRIBS_BACKUP");
      return ATTRIBS_BACKUP;
    }
    if (o->dep.mtime != n->dep.mtime) {
      traceDecision("-->Mod Time different: returning ATTRIBS_BACKUP");
      return ATTRIBS_BACKUP;
    }
    if (!skipAcl) {
      bool aclEqual = ((o->dep.aclSize == 0 && n->dep.aclSize == 0) ||
                       (o->dep.aclSize == n->dep.aclSize && aclDetailEqual)) &&
                      xattrEqual;
      if (!aclEqual) {
        traceDecision("-->ACL different: returning ATTRIBS_BACKUP");
        return ATTRIBS_BACKUP;
      }
    }
    if (o->dep.uid != n->dep.uid || o->dep.gid != n->dep.gid) {
      fioAttrOnlyUpdate(o, n);
      traceDecision("-->UID or GID changed: returning ATTRIBS_UPDATE");
      return ATTRIBS_UPDATE;
    }
    if (o->dep.inode != n->dep.inode || o->dep.mode != n->dep.mode) {
      fioAttrOnlyUpdate(o, n);
      traceDecision("-->Inode or mode changed: returning ATTRIBS_UPDATE");
      return ATTRIBS_UPDATE;
    }
    return updateIfDownlevel(o, n);
  }

  bool equal = o->dep.mode == n->dep.mode && o->dep.uid == n->dep.uid && o->dep.gid == n->dep.gid;
  if (equal && TEST_BACKUPDIRBYMTIME.set) equal = o->dep.mtime == n->dep.mtime;
  // For directories two zero ACL sizes do not spare the checksum test.
  if (equal && !skipAcl) equal = xattrEqual && o->dep.aclSize == n->dep.aclSize && aclDetailEqual;
  if (!equal) {
    traceDecision("-->Attribs different: returning ATTRIBS_BACKUP");
    return ATTRIBS_BACKUP;
  }
  return updateIfDownlevel(o, n);
}

int fioAttrToNfdate(Attrib* attr, nfDate* out, int which, uint8_t) {
  if (which == FIO_DATE_MINUS_INFINITE) {
    dateSetMinusInfinite(out);
    return 0;
  }
  if (which != FIO_DATE_MTIME && which != FIO_DATE_ATIME) return 0;
  time_t t = which == FIO_DATE_MTIME ? attr->dep.mtime : attr->dep.atime;
  struct tm tm;
  if (localtime_r(&t, &tm)) dateConvert(&tm, out);
  return 0;
}

int fioCmpRoot(Attrib* o, Attrib* n, nfDate* since) {
  if (!since) {
    if (o->mcNum != n->mcNum) return 1;
    return fioCmpAttribs(o, n, nullptr) != 0;
  }
  nfDate m;
  memset(&m, 0, sizeof m);
  fioAttrToNfdate(n, &m, FIO_DATE_MTIME, 0);
  return dateCmp(&m, since) > 0;
}

int fioCmpforNewer(Attrib* a, Attrib* b) {
  return static_cast<int32_t>(a->dep.mtime) > static_cast<int32_t>(b->dep.mtime) ||
         static_cast<int32_t>(a->dep.ctime) > static_cast<int32_t>(b->dep.ctime);
}

uint64_t fioApproxSize(Attrib* a) {
  uint64_t total = 0;
  if (kindOf(a) != ATTRIB_KIND_DIR && a->size != 0) total += a->size + 9;
  if (a->dep.aclSize != 0) total += static_cast<uint64_t>(a->dep.aclSize) + 9;
  if (total != 0) total += 1;
  return total;
}

int fioCmpObjectName(fileSpec_t*, char* a, char* b, Attrib*, Attrib*, char*, int caseSensitive) {
  if (!b) return 1;
  if (!a) return -1;
  return caseSensitive == 1 ? strcmp(b, a) : strcasecmp(b, a);
}

// ---- Access and existence ----

int fioCheckFileAccess(fileSpec_t* spec, int16_t how) {
  if (!spec) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  if (nameTooLong(name)) return RC_FILE_NAME_TOO_LONG;
  int err = 0;
  if (how == FIO_ACCESS_WRITE) {
    struct stat st;
    if (rvqNFSsyscalls(name, 0, &st, NFS_OP_STAT, err) == 0) {
      if (st.st_mode & S_IWUSR) {
        spec->accessChecked = 1;
        spec->accessValue = static_cast<uint64_t>(st.st_size);
        return 0;
      }
      if (psEffectiveUid() != 0) {
        TRACE(TR_FILEOPS, "fioCheckFileAccess: Access denied to %s. Result code = %d\n", name,
              RC_ACCESS_DENIED);
        return RC_ACCESS_DENIED;
      }
      TRACE(TR_FILEOPS, "fioCheckFileAccess: %s is read only. Result code = %d\n", name,
            RC_READ_ONLY_FOR_ROOT);
      return RC_READ_ONLY_FOR_ROOT;
    }
  } else {
    if (psAccess(name, how) == 0) return 0;
    err = errno;
  }
  if (err == ENOENT) {
    TRACE(TR_FILEOPS, "fioCheckFileAccess: File not found: %s. Result code = %d\n", name,
          RC_NOT_FOUND);
    return RC_NOT_FOUND;
  }
  if (err == EACCES) return RC_ACCESS_DENIED;
  return RC_NOT_FOUND;
}

int fioCheckFileAccessExt(fileSpec_t* spec) {
  const int rc = fioCheckFileAccess(spec, 0);
  if ((rc == RC_NOT_FOUND || rc == RC_ACCESS_DENIED) && fioIsSymlinkToNowhere(spec)) return 0;
  return rc;
}

int fioFileExists(char* path, int* rc) {
  int dummy;
  if (!rc) rc = &dummy;
  if (!path || !path[0]) {
    *rc = RC_NOT_FOUND;
    return 0;
  }
  if (psAccess(path, R_OK) == 0) {
    *rc = 0;
    return 1;
  }
  if (errno == EACCES) {
    *rc = RC_ACCESS_DENIED;
    return 1;
  }
  *rc = RC_NOT_FOUND;
  return 0;
}

int fioCheckIsSpecialFS(fileSpec_t* spec) {
  const char* name = spec ? fmGetFullName(spec) : nullptr;
  if (!name) return 0;
  return psGetFileAccess(spec, name);
}

int fioUnxIsSymlinkToNowhere(char* path) {
  if (!path) return 0;
  struct stat st;
  if (psStat(path, &st) == 0) return 0;
  return psLstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

int fioIsSymlinkToNowhere(fileSpec_t* spec) {
  const char* name = spec ? fmGetFullName(spec) : nullptr;
  if (!name || nameTooLong(name)) return 0;
  char buf[FM_MAX_NAME_LEN + 1];
  snprintf(buf, sizeof buf, "%s", name);
  return fioUnxIsSymlinkToNowhere(buf);
}

int IsSocketFile(Attrib* attr) { return attr && S_ISSOCK(attr->dep.mode); }

int IsVirtual(char* path) {
  clientOptions* o = opts();
  if (!o || !path) return 0;
  for (const optTextList_t* e = o->vmpNames; e; e = e->next)
    if (e->text && strcmp(e->text, path) == 0) return 1;
  return 0;
}

int fioCheckIfVmp(char* path) {
  if (!IsVirtual(path)) return 0;
  clientOptions* o = opts();
  int follow = o && o->opt.FOLLOWSYMBOLIC == 1;
  // A virtual mount point must be an ordinary directory (or a followed link to one).
  fileSpec_t* spec = fmNewFileSpec("", path, "");
  if (!spec) return RC_NO_MEMORY;
  Attrib a;
  int rc = fioGetAttrib(spec, &a, follow);
  fmDeleteFileSpec(spec);
  if (rc != 0) return rc;
  if (kindOf(&a) == ATTRIB_KIND_DIR) return 0;
  if (!follow && isSymlinkRecord(&a)) return RC_SYMLINK;
  return -1;
}

// ---- Applying attributes ----

namespace {

int chgAttribOnFd(int fd, bool pathOnly, const char* name, Attrib* attr,
                  const struct stat* now = nullptr);

// Owner, permissions and times of the object leaf names relative to dirFd;
// name is its full name for the reports.
int chgAttribAt(int dirFd, const char* leaf, const char* name, Attrib* attr) {
  struct timespec ts[2];
  restoreTimes(attr, ts);
  const uid_t euid = psEffectiveUid();
  const bool mayChown = euid == 0 || euid == attr->dep.uid;

  if (isSymlinkRecord(attr)) {
    // The object is a symbolic link: change the link, never its target. A
    // link has no permissions of its own on this platform.
    if (mayChown &&
        psFchownAt(dirFd, leaf, attr->dep.uid, attr->dep.gid, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return RC_NOT_FOUND;
      return chgAttribFailure(errno, name);
    }
    if (psUtimensAt(dirFd, leaf, ts, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return RC_NOT_FOUND;
      return chgAttribFailure(errno, name);
    }
    return 0;
  }

  if (kindOf(attr) == ATTRIB_KIND_DIR) {
    // A directory is opened readable at once (nothing but a directory can
    // be, and never through a link), its status telling which of owner and
    // mode are in place already; where it cannot be, the way below
    // answers.
    const int dfd =
        psOpenAt(dirFd, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat now;
    if (dfd >= 0 && psFstat(dfd, &now) == 0) {
      const int rc = chgAttribOnFd(dfd, false, name, attr, &now);
      psFileClose(dfd);
      return rc;
    }
    if (dfd >= 0) psFileClose(dfd);
  }
  bool pathOnly = false;
  int fd = openObjectNoFollowAt(dirFd, leaf, &pathOnly);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT) return RC_NOT_FOUND;
    if (e == ELOOP) {
      TRACE(TR_FILEOPS, "FIOChgAttrib: %s is a symbolic link; not followed\n", name);
      return RC_SYMLINK;
    }
    return chgAttribFailure(e, name);
  }
  const int rc = chgAttribOnFd(fd, pathOnly, name, attr);
  psFileClose(fd);
  return rc;
}

// Owner, permissions and times on fd, the object's own descriptor (pathOnly
// when it was opened for its name only). Each is tried; the first failure is
// the answer. The set-id bits name the recorded owner and group: kept only
// when those were applied (chown before chmod), never on a file left to the
// restorer.
int chgAttribOnFd(int fd, bool pathOnly, const char* name, Attrib* attr,
                  const struct stat* now) {
  struct timespec ts[2];
  restoreTimes(attr, ts);
  const uid_t euid = psEffectiveUid();
  const bool mayChown = euid == 0 || euid == attr->dep.uid;
  int rc = 0;
  // An owner and group the object already has count as applied.
  const bool hasOwner = now != nullptr && now->st_uid == static_cast<uid_t>(attr->dep.uid) &&
                        now->st_gid == static_cast<gid_t>(attr->dep.gid);
  bool ownerSet = mayChown || hasOwner;
  if (mayChown && !hasOwner && fdChown(fd, attr->dep.uid, attr->dep.gid) != 0) {
    rc = chgAttribFailure(errno, name);
    ownerSet = false;
  }
  mode_t perm = attr->dep.mode & 07777;
  if (!ownerSet) perm &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  // A mode already in place (no owner changed since it was seen, no set-id
  // bit) is not set again: the change would leave the object as it is.
  const bool permInPlace =
      hasOwner && !(perm & (S_ISUID | S_ISGID)) && (now->st_mode & 07777) == perm;
  if (!permInPlace && fdChmod(fd, pathOnly, perm) != 0) {
    const int failed = chgAttribFailure(errno, name);
    if (rc == 0) rc = failed;
  }
  if (fdSetTimes(fd, pathOnly, ts) != 0) {
    const int failed = chgAttribFailure(errno, name);
    if (rc == 0) rc = failed;
  }
  return rc;
}

}  // namespace

int FIOChgAttrib(fileSpec_t* spec, Attrib* attr) {
  if (!attr) return 0;
  if (!spec) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  if (nameTooLong(name)) return RC_FILE_NAME_TOO_LONG;
  return chgAttribAt(AT_FDCWD, name, name, attr);
}

int FIOChgAttribAt(int dirFd, const char* leaf, fileSpec_t* spec, Attrib* attr) {
  if (!attr) return 0;
  if (!spec || !leaf || !leaf[0] || strchr(leaf, '/')) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  if (nameTooLong(name)) return RC_FILE_NAME_TOO_LONG;
  return chgAttribAt(dirFd, leaf, name, attr);
}

int FIOChgAttribFd(int fd, fileSpec_t* spec, Attrib* attr, const struct stat* now) {
  if (!attr) return 0;
  if (fd < 0 || !spec || isSymlinkRecord(attr)) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  return chgAttribOnFd(fd, false, name, attr, now);
}

int FIOChgUtime(fileSpec_t* spec, Attrib* attr) {
  if (!spec || !attr) {
    TRACE(TR_FILEOPS, "FIOChgUtime: fileSpec(%p), attrP(%p): invalid parameters!\n",
          static_cast<void*>(spec), static_cast<void*>(attr));
    return RC_INVALID_PARM;
  }
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  if (nameTooLong(name)) return RC_FILE_NAME_TOO_LONG;
  if (attr->dep.mtime == 0) {
    TRACE(TR_FILEOPS, "FIOChgUtime: don't issue utime(), mtime is zero!\n");
    return 0;
  }
  struct timespec ts[2];
  restoreTimes(attr, ts);
  // The final component is never followed: a link planted at the name gets
  // the times itself, its target is left alone.
  if (psUtimensAt(AT_FDCWD, name, ts, AT_SYMLINK_NOFOLLOW) != 0) {
    int e = errno;
    TRACE(TR_FILEOPS, "FIOChgUtime: utime() failed, errno(%d), reason(%s)\n", e, strerror(e));
    return -1;
  }
  return 0;
}

int FIOChgUtimeAt(int dirFd, const char* leaf, fileSpec_t* spec, Attrib* attr) {
  if (!spec || !attr || !leaf || !leaf[0] || strchr(leaf, '/')) return RC_INVALID_PARM;
  if (attr->dep.mtime == 0) return 0;
  struct timespec ts[2];
  restoreTimes(attr, ts);
  if (psUtimensAt(dirFd, leaf, ts, AT_SYMLINK_NOFOLLOW) != 0) {
    int e = errno;
    TRACE(TR_FILEOPS, "FIOChgUtimeAt: %s: utime() failed, errno(%d), reason(%s)\n",
          fmGetFullName(spec) ? fmGetFullName(spec) : leaf, e, strerror(e));
    return -1;
  }
  return 0;
}

int fioResetAttrib(fileSpec_t* spec) {
  if (!spec) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  if (nameTooLong(name)) return RC_FILE_NAME_TOO_LONG;
  bool pathOnly = false;
  int fd = openObjectNoFollow(name, &pathOnly);
  if (fd < 0) return TransErrno(errno, "fioResetAttrib:chmod");
  int rc = 0;
  if (fdChmod(fd, pathOnly, 0600) != 0) rc = TransErrno(errno, "fioResetAttrib:chmod");
  psFileClose(fd);
  return rc;
}

int fioResetBackupDate(Attrib* saved, fileSpec_t* spec) {
  if (!spec || !saved) return 0;
  const char* name = fmGetFullName(spec);
  if (!name) return 0;
  Attrib current;
  int rc = fioGetAttrib(spec, &current, 0);
  if (rc == 0) {
    if (current.dep.atime == saved->dep.atime) return 0;
    rc = FIOChgUtime(spec, saved);
    if (rc == 0) return 1;
  }
  trNlsLogPrintf(trSrcFile, __LINE__, TR_FILEOPS, 1800, name, "fioResetBackupDate", rc);
  GlobalRC::Instance()->set(1800);
  return 0;
}

// ---- Deleting and creating ----

int fioDelete(fileSpec_t* spec) {
  Attrib a;
  int rc = fioGetAttrib(spec, &a, 0);
  if (rc != 0) return rc;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  if (kindOf(&a) == ATTRIB_KIND_DIR) {
    if (psRmdir(name) != 0) return TransErrno(errno, "rmdir");
  } else if (psUnlink(name) != 0) {
    return TransErrno(errno, "unlink");
  }
  return 0;
}

int fioDirDelete(fileSpec_t* spec) { return fioDelete(spec); }

int fioDeleteIfUnchanged(fileSpec_t* spec, const Attrib* sent) {
  if (!spec || !sent) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  int dirFd = -1;
  const char* leaf = nullptr;
  psRefusedLink_t refused;
  int rc = psOpenParentNoFollow(nullptr, name, &dirFd, &leaf, &refused);
  if (rc != 0) return rc;
  PsFd dir(dirFd);
  // O_PATH: the object is looked at, never read, so a file the user may not
  // read can still be compared; O_NOFOLLOW: a link put in its place is itself
  // compared (and differs), not its target.
  PsFd obj(psOpenAt(dir.fd, leaf, O_PATH | O_NOFOLLOW));
  if (obj.fd < 0) return TransErrno(errno, "open");
  struct stat st;
  if (psFstat(obj.fd, &st) != 0) return TransErrno(errno, "fstat");
  // A link or other object put in place of the file can reuse its inode,
  // length and second, so the kind of object is compared too when it was sent.
  const bool otherKind = sent->dep.mode != 0 &&
                         (static_cast<uint32_t>(st.st_mode) & S_IFMT) != (sent->dep.mode & S_IFMT);
  // An edit in place within the second that keeps the length shows only in
  // the nanoseconds, and one whose modification time was set back only in
  // the change time, which no one can set.
  const bool otherTimes = static_cast<uint32_t>(st.st_mtime) != sent->dep.mtime ||
                          static_cast<uint32_t>(st.st_mtim.tv_nsec) != sent->dep.mtimeNsec ||
                          static_cast<uint32_t>(st.st_ctime) != sent->dep.ctime ||
                          static_cast<uint32_t>(st.st_ctim.tv_nsec) != sent->dep.ctimeNsec;
  if (static_cast<uint64_t>(st.st_size) != sent->size || otherTimes ||
      static_cast<uint32_t>(st.st_ino) != sent->dep.inode || otherKind)
    return RC_FILE_CHANGING;
  if (psUnlinkAt(dir.fd, leaf, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return TransErrno(errno, S_ISDIR(st.st_mode) ? "rmdir" : "unlink");
  return 0;
}

int fioDeleteIfNeeded(fileSpec_t* target, fileSpec_t* other) {
  if (!target || !other) return 0;
  Attrib a;
  if (fioGetAttrib(target, &a, 0) == 0 && isSymlinkRecord(&a)) fioDelete(target);
  return 0;
}

int fioMakeDirectory(char* path, int) {
  if (!path) return RC_INVALID_PARM;
  if (nameTooLong(path)) return RC_FILE_NAME_TOO_LONG;
  if (psMkdir(path, 0777) != 0) return TransErrno(errno, "fioMakeDirectory:mkdir");
  return 0;
}

// ---- Names ----

int fioFileSpaceExpand(char* in, char* out) {
  if (!in || !out) return 0;
  const char* dir;
  size_t drop;
  if (strncmp(in, "/.:", 3) == 0) {
    dir = "/.:/";
    drop = 3;
  } else if (strncmp(in, "/:/", 3) == 0) {
    dir = "/:/";
    drop = 2;
  } else {
    return 0;
  }
  // The directory's real name, found without changing the process's working
  // directory (other threads resolve relative names against it).
  char real[PATH_MAX];
  if (!psRealPath(dir, real)) return 0;
  std::string result = std::string(real) + (in + drop);
  if (result.size() > FM_MAX_NAME_LEN) return RC_FILE_NAME_TOO_LONG;
  memcpy(out, result.c_str(), result.size() + 1);
  return 0;
}

int fioStartKey(char* buf) {
  int rc = gethostname(buf, 65);
  buf[64] = '\0';
  return rc;
}

// ---- Buffered streams ----

int fioFopen(const char* path, const char* mode, fioStruct* f) {
  if (!f) return -1;
  f->stream = fopen(path, mode);
  return f->stream ? 0 : -1;
}
int fioFclose(fioStruct* f) {
  int rc = fclose(f->stream);
  f->stream = nullptr;
  return rc;
}
size_t fioFwrite(fioStruct* f, const void* buf, size_t len) {
  return fwrite(buf, len, 1, f->stream);
}
size_t fioFread(fioStruct* f, void* buf, size_t len) { return fread(buf, len, 1, f->stream); }
int fioFseek(fioStruct* f, int64_t offset, int whence) { return fseeko(f->stream, offset, whence); }
int fioFputs(fioStruct* f, const char* text) { return fputs(text, f->stream); }
char* fioFgets(fioStruct* f, int size, char* buf) { return fgets(buf, size, f->stream); }
int fioFflush(fioStruct* f) { return fflush(f->stream); }

// ---- Process mutexes ----

int remoteFilesMutexInit() { return psMutexInit(&remoteFilesMutex, nullptr); }
int remoteFilesMutexDestroy() { return psMutexDestroy(&remoteFilesMutex); }
int fioMutexInit() { return psMutexInit(&fioMutex, nullptr); }
int fioMutexDestroy() { return psMutexDestroy(&fioMutex); }
int fioMutexLock() { return psMutexLock(&fioMutex); }
int fioMutexUnlock() { return psMutexUnlock(&fioMutex); }

// ---- Entry points with a fixed result on this platform ----

int rvqFileOpen(const char*, int, void** handle) {
  if (handle) *handle = nullptr;
  return 0;
}
int rvqFileRead(void*, void*, unsigned, unsigned* got) {
  if (got) *got = 0;
  return 0;
}
int rvqFileWrite(void*, const void*, unsigned, unsigned* written) {
  if (written) *written = 0;
  return 0;
}
int rvqFileClose(void*) { return 0; }
int fioGetLegacyAcl(fileSpec_t*, Attrib*) { return 0; }
int fioIsStagingDirSecure(const char*) { return 1; }
int fioSetGroupAttrib(fileSpec_t*, Attrib*) { return RC_NOT_SUPPORTED; }
int fioResetArchiveAttribute(fileSpec_t*) { return RC_NOT_SUPPORTED; }
int fioGetObjectAttrib(fileSpec_t*, Attrib*) { return RC_NOT_SUPPORTED; }
int fioCheckObjAccess(fileSpec_t*) { return RC_NOT_AVAILABLE; }
int fioPathCase(fileSpec_t*) { return 0; }
int fioNameCase(fileSpec_t*) { return 0; }
int fioGetName(fileSpec_t*) { return 0; }
int fioSetFileShortName(fileSpec_t*, const char*) { return 0; }
int fioIsFilesizeSupported(fileSpec_t*) { return 1; }
int smIsFileResident(const char* name) {
  TRACE(TR_FILEOPS, "smIsFileResident for %s: %d\n", name ? name : "", 1);
  return 1;
}
int fioIsEncrypted(fileSpec_t*) { return 0; }
int fioIsPathVolMountPoint(const char*) { return 0; }
int fioIsPathMSDfsJunction(const char*) { return 0; }
int fioIsUnknownAttribFormat(Attrib*) { return 0; }
int fioGetDriveLetter(fileSpec_t*) { return 0; }
int fioUnixNumToName(unsigned, char*) { return 0; }
int createDfsMountPoint(fileSpec_t*) { return 0; }
int getAfsMountPoint(const char*, int* out) {
  if (out) *out = 0;
  return 0;
}
int getDfsMountPoint(const char*, int* out) {
  if (out) *out = 0;
  return 0;
}
const char* fioGetAltName(fileSpec_t*) { return ""; }
int fioGetNameSpace(fileSpec_t*) { return 2; }
uint64_t fioGetTotalNamedStreamSize(fileSpec_t*) { return 0; }
void* fioObjScanBegin(fileSpec_t*) { return nullptr; }
int fioGetNextObj(void*, void*) { return 0; }
void fioObjScanClose(void*) {}
int fioGetFileAttr(fileSpec_t*, Attrib*) {
  TRACE(TR_FILEOPS, "fioGetFileAttr is not implemented\n");
  return 0;
}
int fioTapeDevExists(char*, int* rc) {
  TRACE(TR_FILEOPS, "fioTapeDevExists() is UNSUPPORTED.\n");
  if (rc) *rc = RC_NOT_SUPPORTED;
  return 0;
}
int fioSkipOsCompressedFile(Attrib* attr, fileSpec_t* spec) {
  return efsEncryptionApplies(1, spec, attr, 1) != 0;
}
int fioSkipOsEncryptedFile(Attrib* attr, fileSpec_t* spec) {
  return efsEncryptionApplies(1, spec, attr, 1) != 0;
}

void psGetFileTimes(const Attrib* attr, char* mtimeText, char* atimeText) {
  if (attr == nullptr) return;
  long m = static_cast<long>(attr->dep.mtime), a = static_cast<long>(attr->dep.atime);
  if (mtimeText) psDateTimeToString(&m, mtimeText);
  if (atimeText) psDateTimeToString(&a, atimeText);
}

// ---- The path the platform's fioStatFS asks about ----
// A spec in alias form is asked about by its actual volume, unless that names
// a virtual mount point that cannot be used. A snapshot-root alias never
// comes here: the platform parses it through the specification unit's hooks.
namespace {

const char* statPathOf(fileSpec_t* s) {
  if (!s->useVolAlias || s->isSnapshotRoot || !s->actualVolName) return nullptr;
  return fioCheckIfVmp(s->actualVolName) == 0 ? s->actualVolName : nullptr;
}
const bool kStatPathInstalled = (psSetFsStatPathFunc(statPathOf), true);

}  // namespace
