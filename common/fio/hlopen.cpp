#include "common/fio/hlopen.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/thrd/psthread.h"
#include "common/unx/nfsstat.h"
#include "common/unx/psfile.h"
#include "common/unx/transerrno.h"
#include "common/ut/errlog.h"
#include "common/ut/rcodes.h"
#include "common/ut/trace.h"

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

struct FioMutexGuard {
  FioMutexGuard() { fioMutexLock(); }
  ~FioMutexGuard() { fioMutexUnlock(); }
  FioMutexGuard(const FioMutexGuard&) = delete;
  FioMutexGuard& operator=(const FioMutexGuard&) = delete;
};

// 0 when registered; 106 when another thread holds the name.
int registerOpenName(const HlHandle* h) {
  FioMutexGuard guard;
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
  FioMutexGuard guard;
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

// Basic type of the file system holding path, from its statfs magic number.
int queryFsBasicType(const char* path, uint32_t* type) {
  struct statfs sfs;
  int err = 0;
  *type = FM_FS_BASIC_UNKNOWN;
  if (rvqNFSsyscalls(path, 0, &sfs, NFS_OP_STATFS, err) != 0) return TransErrno(err, "HlOpen::fioStatFS");
  switch (static_cast<unsigned long>(sfs.f_type)) {
    case 0x6969: *type = HL_FS_NFS; break;         // NFS
    case 0x2fc12fc1: *type = FIO_FS_BASIC_ZFS; break;  // ZFS
    default: break;
  }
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

// Opens name, relative to dirFd when it is not AT_FDCWD.
int openRetryingEintr(int dirFd, const char* name, int flags, mode_t perm) {
  int fd;
  do fd = openat(dirFd, name, flags, perm);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int preserveLastAccessDate() {
  clientOptions* o = optGetThreadOptionP();
  return o && o->opt.PRESERVELASTACCESSDATE == 1;
}

int followSymbolic() {
  clientOptions* o = optGetThreadOptionP();
  return o && o->opt.FOLLOWSYMBOLIC == 1;
}

// The directory a restored object goes into, reached from its file space so
// that a link planted at one of the directories cannot redirect the write.
// 0 with the directory's descriptor and the object's last component; 959 (the
// link reported) or the walk's failure.
int openTargetParent(fileSpec_t* spec, const char* name, int* dirFd, const char** leaf) {
  const char* base = spec->fs && spec->fs[0] && strncmp(name, spec->fs, strlen(spec->fs)) == 0
                         ? spec->fs
                         : nullptr;
  psRefusedLink_t refused;
  int rc = psOpenParentNoFollow(base, name, dirFd, leaf, &refused);
  if (rc == RC_SYMLINK) {
    nlprintf(1194, refused.link, refused.target, name);
    char* text = nullptr;
    nlLogMessage(text, 1194, refused.link, refused.target, name);
    if (text) rvqFree(text, trSrcFile, __LINE__);
  }
  return rc;
}

// A backup read must read the object the scan described: a descriptor that
// holds another file (a link or a directory swapped in since) is a file that
// changed. The scan record keeps no device; its owner stands in, so a file of
// another owner with the same inode number elsewhere is refused too.
bool isScannedObject(int fd, const Attrib* a) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return (st.st_mode & S_IFMT) == (a->dep.mode & S_IFMT) &&
         static_cast<uint32_t>(st.st_ino) == a->dep.inode && st.st_uid == a->dep.uid;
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

  // 1. Open flags by mode. Restore targets never follow a symbolic link in
  // the last component: a link planted where a restored file goes must not
  // redirect the write.
  int flags;
  const bool reading = hlIsReadMode(mode);
  switch (mode) {
    case HL_MODE_READ:
    case HL_MODE_READ_LOCKED:
      // A backup read never follows a link swapped in for the scanned file,
      // unless the options ask for links to be followed.
      flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW;
      break;
    case HL_MODE_SM_READ:
    case HL_MODE_DMI_READ:
      flags = O_RDONLY | O_NONBLOCK;
      break;
    case HL_MODE_WRITE:
      if (!spec->accessChecked || !attrib || (attrib->flags & ATTRIB_FLAG_POSSIBLY_SPARSE)) {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
      } else if (spec->accessValue > attrib->size) {
        flags = O_WRONLY | O_TRUNC;
      } else if (spec->accessValue < HL_OVERWRITE_IN_PLACE_LIMIT && smIsFileResident(name)) {
        flags = O_WRONLY;
      } else {
        flags = O_WRONLY | O_TRUNC;
      }
      flags |= O_NOFOLLOW;
      break;
    case HL_MODE_CREATE:
      flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case HL_MODE_SM_WRITE:
    case HL_MODE_DMI_WRITE:
      flags = O_WRONLY;
      break;
    default:
      return RC_INVALID_PARM;
  }
  TRACE(TR_FILEOPS, "HlOpen: Opening %s for %s...\n", name, reading ? "reading" : "writing");
  if (!reading)
    TRACE(TR_FILEOPS, "HlOpen: File will%s be truncated.\n", (flags & O_TRUNC) ? "" : " not");

  // 2. Sizes and permission bits.
  if (reading) {
    if (!attrib) {
      TRACE(TR_FILEOPS, "HlOpen: Received a NULL attrib pointer\n");
      return RC_INVALID_PARM;
    }
    if (sizeOut) *sizeOut = attrib->size;
  }
  uint32_t createMode = 0;
  if (!reading && mode != HL_MODE_SM_WRITE && mode != HL_MODE_DMI_WRITE)
    createMode = attrib ? (attrib->dep.mode & 07777) : 0666;

  const size_t nameLen = strlen(name);
  HlHandle* h = static_cast<HlHandle*>(dsCalloc(1, sizeof(HlHandle) + nameLen));
  if (!h) return RC_NO_MEMORY;
  memcpy(h->name, name, nameLen + 1);
  name = h->name;  // the file specification's cached name does not outlive changes to it
  h->seqNum = ++hlSeqNum;
  h->mode = mode;
  h->openFlags = flags;
  h->createMode = createMode;
  h->existingSize = spec->accessChecked ? spec->accessValue : 0;
  if (attrib) h->attrib = *attrib;
  else h->state |= HL_STATE_NO_ATTRIB;
  h->fd = -1;

  // Restored objects are created relative to their directory's descriptor.
  int parentFd = AT_FDCWD;
  const char* leaf = name;
  auto fail = [&](int rc, bool registered) {
    if (h->fd >= 0) close(h->fd);
    if (parentFd >= 0) close(parentFd);
    if (registered) releaseOpenName(h);
    dsFree(h);
    return rc;
  };

  const uint16_t kind = attrib ? (attrib->type & ATTRIB_KIND_MASK) : ATTRIB_KIND_FILE;
  bool registered = false;

  if (mode == HL_MODE_WRITE || mode == HL_MODE_CREATE) {
    int fdDir = -1;
    int rc = openTargetParent(spec, name, &fdDir, &leaf);
    // A directory is not opened here; only a refused link stops it.
    if (rc == RC_SYMLINK || (rc != 0 && kind != ATTRIB_KIND_DIR)) return fail(rc, false);
    if (rc == 0) parentFd = fdDir;
    else leaf = name;
  }

  if (kind == ATTRIB_KIND_SPECIAL) {
    // 3. Special files are recreated, never opened.
    if (S_ISSOCK(attrib->dep.mode)) return fail(RC_SOCKET_FILE, false);
    if (mode == HL_MODE_WRITE && unlinkat(parentFd, leaf, 0) != 0 && errno != ENOENT)
      return fail(TransErrno(errno, "unlink"), false);
    if (mode == HL_MODE_WRITE || mode == HL_MODE_CREATE) {
      // Owner bits only until the close applies the recorded mode.
      mode_t nodeMode = (attrib->dep.mode & S_IFMT) | (attrib->dep.mode & S_IRWXU);
      if (mknodat(parentFd, leaf, nodeMode, makedev(attrib->dep.rdevMajor, attrib->dep.rdevMinor)) != 0)
        return fail(TransErrno(errno, "mknod"), false);
    }
  } else {
    // 4. The target's file system.
    if (mode == HL_MODE_SM_WRITE || mode == HL_MODE_WRITE || mode == HL_MODE_CREATE) {
      uint32_t basic = FM_FS_BASIC_UNKNOWN;
      int rc = queryTargetFs(spec, name, &basic);
      if (rc != 0) {
        TRACE(TR_FILEOPS, "HlOpen: fioStatFS() failed, rc(%d).\n", rc);
        return fail(rc, false);
      }
      fmSetFsBasicType(spec, basic);
      if (basic == HL_FS_ACL_RESET) h->aclResetOnClose = 1;
    }
    // Reading without moving the access time: the kernel can leave it alone
    // for files this user owns, so the time need not be put back afterwards.
    if ((mode == HL_MODE_READ || mode == HL_MODE_READ_LOCKED) && preserveLastAccessDate())
      flags |= O_NOATIME;

    // 5. Objects that must not be written; directories are not opened.
    if (attrib && (attrib->flags & ATTRIB_FLAG_NOT_WRITABLE) &&
        (mode == HL_MODE_WRITE || mode == HL_MODE_CREATE))
      return fail(RC_OBJ_NOT_WRITABLE, false);
    const bool dirWrite = kind == ATTRIB_KIND_DIR && (mode == HL_MODE_WRITE || mode == HL_MODE_CREATE);

    if (!dirWrite) {
      if (mode == HL_MODE_SM_READ || mode == HL_MODE_SM_WRITE) {
        // 6. The space-management session's own descriptor.
        hlSmSession_t* sm = static_cast<hlSmSession_t*>(extra);
        if (!sm) return fail(RC_INVALID_PARM, false);
        h->smHandle = sm;
        if (mode == HL_MODE_SM_READ && lseek(sm->fd, 0, SEEK_SET) < 0)
          TRACE(TR_FILEOPS, "HlOpen: lseek() on the session descriptor failed, errno=%d\n", errno);
        // The descriptor stays the session's: the handle keeps fd -1.
      } else if (mode == HL_MODE_DMI_READ || mode == HL_MODE_DMI_WRITE) {
        if (rvqFileOpen(name, flags, &h->smHandle) != 0) return fail(TransErrno(errno, "dmiFileOpen"), false);
      } else {
        // 7. Exclusive per name among the threads, then open.
        if (mode == HL_MODE_WRITE || mode == HL_MODE_CREATE || mode == HL_MODE_READ_LOCKED) {
          int rc = registerOpenName(h);
          if (rc != 0) return fail(rc, false);
          registered = true;
        }
        const bool efs = efsEncryptionApplies() != 0;
        mode_t perm = createMode;
        if (!reading) {
          // A new file stays private to its owner while data arrives: the
          // recorded mode (set-id and group or other bits included) is applied
          // on the descriptor by the close, after the owner.
          perm = createMode & S_IRWXU;
          if (efs && geteuid() != 0 && !(perm & S_IWUSR)) {
            perm |= S_IWUSR;
            h->tempPerm = 1;
            TRACE(TR_FILEOPS, "HlOpen: Setting temporary permissions for file %s: mode = 0x%x\n", name,
                  static_cast<unsigned>(perm));
          }
        }
        h->fd = openRetryingEintr(parentFd, leaf, flags | O_CLOEXEC, perm);
        if (h->fd < 0 && errno == EPERM && (flags & O_NOATIME)) {
          flags &= ~O_NOATIME;  // not the owner: read without it
          h->fd = openRetryingEintr(parentFd, leaf, flags | O_CLOEXEC, perm);
        }
        if (h->fd < 0 && errno == ELOOP && reading && followSymbolic()) {
          flags &= ~O_NOFOLLOW;  // the options follow links; the check below still applies
          h->fd = openRetryingEintr(parentFd, leaf, flags | O_CLOEXEC, perm);
        }
        h->openFlags = flags;
        if (h->fd < 0 && errno == ELOOP && reading) {
          TRACE(TR_FILEOPS, "HlOpen: %s is now a symbolic link: the file changed.\n", name);
          return fail(RC_FILE_CHANGING, registered);
        }
        if (h->fd >= 0 && reading && !isScannedObject(h->fd, attrib)) {
          TRACE(TR_FILEOPS, "HlOpen: %s is not the object scanned: the file changed.\n", name);
          return fail(RC_FILE_CHANGING, registered);
        }
        if (h->fd < 0) {
          int err = errno;
          // 8. Open failures. The retry changes the mode through the
          // directory's descriptor and the new descriptor, never by name.
          if (err == EACCES && mode == HL_MODE_WRITE && spec->fsBasicType == HL_FS_CHMOD_RETRY) {
            if (fchmodat(parentFd, leaf, createMode | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0)
              TRACE(TR_FILEOPS, "chmod %s to %X failed\n", name, createMode | S_IWUSR);
            h->fd = openRetryingEintr(parentFd, leaf, flags | O_CREAT | O_CLOEXEC, perm);
            err = errno;
            int back = h->fd >= 0 ? fchmod(h->fd, createMode)
                                  : fchmodat(parentFd, leaf, createMode, AT_SYMLINK_NOFOLLOW);
            if (back != 0) TRACE(TR_FILEOPS, "chmod %s to %X failed\n", name, createMode);
          }
          if (h->fd < 0) {
            if (isSpecialFileForPlatform()) {
              h->special = 1;
            } else if (err == EBUSY) {
              TRACE(TR_FILEOPS, "Got EBUSY trying to open the file %s\n", name);
              return fail(RC_FILE_BEING_USED, registered);
            } else if (err == EINVAL) {
              TRACE(TR_FILEOPS,
                    efs ? "Got EINVAL from open64x(), open flag was %d.\n" : "Got EINVAL from open(), open flag was %d.\n",
                    flags);
              return fail(efs ? RC_EFS_INVALID_OPEN : RC_ACCESS_DENIED, registered);
            } else {
              return fail(TransErrno(err, "open"), registered);
            }
          }
        }
      }
    }
  }

  // 9. A locked backup read takes a shared lock on the whole file.
  if (mode == HL_MODE_READ_LOCKED && h->fd >= 0 && attrib->fs == 0) {
    struct flock lk;
    memset(&lk, 0, sizeof lk);
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    if (fcntl(h->fd, F_SETLK, &lk) != 0) {
      int err = errno;
      if (spec->fsBasicType != HL_FS_NFS && err != ENOLCK) return fail(TransErrno(err, "fcntl"), registered);
    }
  }

  // 10. The handle is complete.
  if (parentFd >= 0) close(parentFd);
  h->eyeCatcher = HL_EYECATCHER;
  TRACE(TR_FILEOPS, "HlOpen:    file successfully opened: seqNum = %ld\n", static_cast<long>(h->seqNum));
  *handleOut = h;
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
    if (h->tempPerm && fchmod(h->fd, h->createMode) != 0) {
      int err = errno;
      TRACE(TR_FILEOPS, "HlClose: Error returned from %s for file %s: RC=%d, errno=%d\n", "chmod", h->name,
            TransErrno(err, "chmod"), err);
    }
    if (close(h->fd) != 0 && errno != EINTR) rc = TransErrno(errno, "close");
  }
  h->fd = -1;
  releaseOpenName(h);
  h->eyeCatcher = HL_EYECATCHER_CLOSED;
  dsFree(h);
  return rc;
}
