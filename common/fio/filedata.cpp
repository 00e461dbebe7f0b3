#include "common/fio/filedata.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstring>

#include "common/fio/hlopen.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psfsstubs.h"

static const char trSrcFile[] = "filedata.cpp";

namespace {

std::atomic<int32_t> fdSeqNum{0};

// Dependent layouts older than these lack the extended-attribute byte and the
// file tag respectively.
constexpr uint8_t DEP_VERSION_XATTR_BYTE = 3;
constexpr uint8_t DEP_VERSION_FILE_TAG = 5;

int makeSparseFile() {
  clientOptions* o = optGetThreadOptionP();
  return o && o->opt.MAKESPARSEFILE == 1;
}

int efsDecrypt() {
  clientOptions* o = optGetThreadOptionP();
  return o && o->opt.EFSDECRYPT == 1;
}

// ---- Platform answers for this machine ----
// No object is stored encrypted by the operating system and the ACL reset has
// nothing to apply.
int efsEncryptionApplies() { return 0; }
int structACLReset(const char*, int) { return 0; }

// The platform's special-file calls reach the handle's slot through this.
const bool kSpecialSlotInstalled =
    (psSetSpecialSlotFunc([](FileHandle* fh) { return &fh->specialHandle; }), true);

bool allZero(const uint8_t* p, uint32_t len) {
  // Word-wise first, then the tail.
  uint32_t i = 0;
  for (; i + sizeof(uint64_t) <= len; i += sizeof(uint64_t)) {
    uint64_t w;
    memcpy(&w, p + i, sizeof w);
    if (w) return false;
  }
  for (; i < len; ++i)
    if (p[i]) return false;
  return true;
}

// Writes all len bytes to fd; 0 or the translated failure (164 becomes 165).
int writeAll(int fd, const uint8_t* buf, uint32_t len, uint32_t* done) {
  size_t written = 0;
  int failed = psWriteFull(fd, buf, len, &written);
  *done = static_cast<uint32_t>(written);
  if (failed == 0) return 0;
  if (errno == 0) return RC_WRITE_ERROR;  // the system took no byte
  int rc = TransErrno(errno, "write");
  return rc == RC_SYSTEM_RESOURCE ? RC_WRITE_ERROR : rc;
}

int skipHole(int fd, uint32_t len) { return psFileSeek64(fd, len, PS_SEEK_CUR, nullptr); }

bool rootOrOwner(const Attrib& a) {
  uid_t eu = psEffectiveUid();
  return eu == 0 || eu == a.dep.uid;
}

// Access and modification times of a restored object, on its descriptor
// when it has one. A failure is traced, not reported.
void applyTimes(const HlHandle* lh) {
  const Attrib& a = lh->attrib;
  struct timespec times[2];
  if (a.stateFlags & ATTRIB_STATE_DOWNLEVEL) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
  } else {
    times[0].tv_sec = a.dep.atime;
    times[0].tv_nsec = 0;
  }
  times[1].tv_sec = a.dep.mtime;
  times[1].tv_nsec = 0;
  int rc = lh->fd >= 0 ? psFutimens(lh->fd, times)
                       : psUtimensAt(AT_FDCWD, lh->name, times, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) TRACE(TR_FILEOPS, "FileClose: utime failed for %s, errno=%d\n", lh->name, errno);
}

// Times, extended attributes, owner and permissions of a restored object,
// on its descriptor when it has one. Failures are traced, not reported.
void applyAttributes(HlHandle* lh) {
  const Attrib& a = lh->attrib;
  const bool attribAfter = (lh->state & HL_STATE_ATTRIB_AFTER) != 0;
  if (!attribAfter) applyTimes(lh);

  const bool privileged = rootOrOwner(a);
  if (privileged) {
    if (a.dep.depType < DEP_VERSION_XATTR_BYTE) {
      TRACE(TR_FILEOPS, "FileClose: Downlevel attrib struct detected.  %s %s\n",
            "NOT setting extended attributes for ", lh->name);
    } else if (a.dep.depType < DEP_VERSION_FILE_TAG) {
      TRACE(TR_FILEOPS, "FileClose: Downlevel attrib struct detected.  %s %s\n",
            "NOT setting file tag attributes for ", lh->name);
      setExtendedAttributes(lh->name, a.dep.xattrByte, static_cast<int>(a.dep.mode), 0, 0);
    } else {
      setExtendedAttributes(lh->name, a.dep.xattrByte, static_cast<int>(a.dep.mode), a.dep.tagCcsid,
                            a.dep.tagFlags);
    }
  }
  if (attribAfter) {
    // After the last byte and any length change, so the times stay; the
    // caller reports the outcome, or sets them itself when it gave no place.
    HlAttribOnClose* after = lh->attribOnClose;
    if (after != nullptr && lh->fd >= 0) {
      // A link record has no descriptor of its own: its caller sets it.
      const int rc =
          FIOChgAttribFd(lh->fd, after->spec, after->attrib, after->nowKnown ? &after->now : nullptr);
      after->applied = rc != RC_INVALID_PARM;
      after->rc = rc;
    }
    return;
  }
  if (lh->state & HL_STATE_ACL_APPLIED) return;  // the stream set owner and permissions
  int rc = 0;
  if (privileged) {
    rc = lh->fd >= 0 ? psFchown(lh->fd, a.dep.uid, a.dep.gid)
                     : psFchownAt(AT_FDCWD, lh->name, a.dep.uid, a.dep.gid, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) TRACE(TR_FILEOPS, "FileClose: chown failed for %s, errno=%d\n", lh->name, errno);
  }
  if (!lh->tempPerm) {
    // After the owner: a change of owner clears the set-id bits.
    mode_t perm = a.dep.mode & 07777;
    rc = lh->fd >= 0 ? psFchmod(lh->fd, perm)
                     : psFchmodAt(AT_FDCWD, lh->name, perm, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) TRACE(TR_FILEOPS, "FileClose: chmod failed for %s, errno=%d\n", lh->name, errno);
  }
}

}  // namespace

bool bufferMayContainSparse(uint8_t* buf, uint32_t len, uint16_t block) {
  if (!makeSparseFile() || !buf || len == 0 || block == 0) return false;
  if (len <= block) return buf[0] == 0 && buf[len - 1] == 0;
  // Every whole block, the last one included.
  for (uint64_t k = 0; k * block + block <= len; ++k) {
    if (buf[k * block] == 0 && buf[k * block + block - 1] == 0) return true;
  }
  return false;
}

bool IsItSparse(uint8_t* buf, uint32_t offset, uint32_t len) {
  if (!makeSparseFile()) return false;
  if (len == 0) return true;
  return buf && allZero(buf + offset, len);
}

int FileOpen(fileSpec_t* spec, Attrib* attrib, int16_t mode, uint64_t* sizeOut, void** handleOut,
             void* local) {
  (void)spec;
  (void)attrib;
  if (!handleOut) return RC_INVALID_PARM;
  *handleOut = nullptr;
  HlHandle* lh = static_cast<HlHandle*>(local);
  if (!lh || lh->eyeCatcher != HL_EYECATCHER) return RC_INVALID_HANDLE;

  if ((mode == HL_MODE_READ || mode == HL_MODE_READ_LOCKED) && efsEncryptionApplies()) {
    // Files the system keeps encrypted are sent only decrypted, on request.
    if (!efsDecrypt()) {
      if (sizeOut) *sizeOut = 0;
      return 0;
    }
    TRACE(TR_FILEOPS, "EFS encrypted file '%s' is being backed up in clear text (decrypted).\n",
          lh->name);
  }
  if (hlIsReadMode(mode)) {
    if (sizeOut) *sizeOut = lh->attrib.size;
    if (lh->attrib.size == 0) return 0;
  }

  // Zeroed here: the calloc always takes the shared allocator's lock, and
  // this thread's own freed handles serve the next open.
  FileHandle* fh = static_cast<FileHandle*>(dsMalloc(sizeof(FileHandle)));
  if (!fh) return RC_NO_MEMORY;
  memset(fh, 0, sizeof(FileHandle));
  fh->eyeCatcher = FD_EYECATCHER;
  fh->seqNum = ++fdSeqNum;
  fh->bytes = 0;
  fh->state = FD_STATE_HOLES_ALLOWED | FD_STATE_NO_WRITE_YET;
  // A file overwritten in place keeps its old bytes where a hole would be
  // skipped: holes only go into a file that was created or cut to zero.
  if (lh->mode == HL_MODE_WRITE && !(lh->openFlags & O_TRUNC)) fh->state &= ~FD_STATE_HOLES_ALLOWED;
  fh->holeBlock = FD_HOLE_BLOCK;
  fh->local = lh;
  if (psIsSpecialFile(spec, mode, nullptr)) {
    fh->specialHandle = psSpecialOpen(fh, mode, spec);
    fh->state |= FD_STATE_SPECIAL;
  }
  TRACE(TR_FILEOPS, "FileOpen:    file successfully opened: seqNum = %ld\n",
        static_cast<long>(fh->seqNum));
  *handleOut = fh;
  return 0;
}

int FileRead(void* h, uint8_t* buf, uint32_t len, uint32_t* got) {
  FileHandle* fh = static_cast<FileHandle*>(h);
  if (!fh || fh->eyeCatcher != FD_EYECATCHER) return RC_INVALID_HANDLE;
  if (!got) return RC_INVALID_PARM;
  *got = 0;
  HlHandle* lh = fh->local;
  if (!hlIsReadMode(lh->mode)) return RC_ACCESS_DENIED;

  if (lh->mode == HL_MODE_DMI_READ) {
    int rc = rvqFileRead(lh->smHandle, buf, len, got);
    if (rc == 0) fh->bytes += *got;
    return rc;
  }
  int fd = lh->fd;
  if (lh->mode == HL_MODE_SM_READ) fd = static_cast<hlSmSession_t*>(lh->smHandle)->fd;
  ssize_t n = psRead(fd, buf, len);
  if (n < 0) {
    int err = errno;
    if (err == ECONNABORTED) {
      TRACE(TR_FILEOPS, "FileRead: Received file accessed ECONNABORTED: %s\n", lh->name);
      return RC_FILE_ACCESS_ABORTED;
    }
    if (err == EINVAL) return RC_READ_ERROR;
    int rc = TransErrno(err, "read");
    return rc == RC_SYSTEM_RESOURCE ? RC_READ_ERROR : rc;
  }
  *got = static_cast<uint32_t>(n);
  fh->bytes += static_cast<uint64_t>(n);
  return 0;
}

int FileWrite(void* h, uint8_t* buf, uint32_t len, uint32_t* written) {
  FileHandle* fh = static_cast<FileHandle*>(h);
  if (!fh || fh->eyeCatcher != FD_EYECATCHER) return RC_INVALID_HANDLE;
  if (!written) return RC_INVALID_PARM;
  *written = 0;
  if (fh->state & FD_STATE_SPECIAL) return psSpecialWrite(fh, buf, len, written);
  HlHandle* lh = fh->local;
  if (!hlIsWriteMode(lh->mode)) return RC_ACCESS_DENIED;
  if (len == 0) return 0;

  if (fh->state & FD_STATE_NO_WRITE_YET) {
    fh->state &= ~FD_STATE_NO_WRITE_YET;
    // Data that starts with one of these signatures is never written with holes.
    if (len > 3 && buf[2] == 1 && (buf[3] == 7 || buf[3] == 8 || buf[3] == 11))
      fh->state &= ~FD_STATE_HOLES_ALLOWED;
  }

  int rc = 0;
  uint32_t done = 0;
  const Attrib& a = lh->attrib;
  const bool mayBeSparse =
      (a.stateFlags & ATTRIB_STATE_DOWNLEVEL) || (a.flags & ATTRIB_FLAG_POSSIBLY_SPARSE);
  if (!(fh->state & FD_STATE_HOLES_ALLOWED) || !makeSparseFile() || !mayBeSparse ||
      lh->mode == HL_MODE_DMI_WRITE || !bufferMayContainSparse(buf, len, fh->holeBlock)) {
    fh->state &= ~FD_STATE_LAST_HOLE;
    if (lh->mode == HL_MODE_DMI_WRITE) {
      rc = rvqFileWrite(lh->smHandle, buf, len, &done);
    } else if (lh->mode == HL_MODE_SM_WRITE) {
      hlSmSession_t* sm = static_cast<hlSmSession_t*>(lh->smHandle);
      if (fh->bytes + len <= sm->dataSize) {
        // The session holds these bytes already.
        rc = psFileSeek64(sm->fd, len, PS_SEEK_CUR, nullptr);
        if (rc == 0) done = len;
      } else {
        rc = writeAll(sm->fd, buf, len, &done);
      }
    } else {
      rc = writeAll(lh->fd, buf, len, &done);
    }
  } else {
    TRACE(TR_FILEOPS,
          "FileWrite: Need to check for possible sparse holes at position %lld...%lld\n",
          static_cast<long long>(fh->bytes), static_cast<long long>(fh->bytes + len));
    int fd = lh->mode == HL_MODE_SM_WRITE ? static_cast<hlSmSession_t*>(lh->smHandle)->fd : lh->fd;
    const uint32_t block = fh->holeBlock;
    // Pieces are aligned to the file offset; consecutive data pieces go out
    // in one write.
    uint32_t first = block - static_cast<uint32_t>(fh->bytes % block);
    if (first > len) first = len;
    uint32_t pos = 0;
    uint32_t dataStart = 0, dataLen = 0;
    auto flushData = [&]() {
      if (!dataLen) return 0;
      uint32_t n = 0;
      int r = writeAll(fd, buf + dataStart, dataLen, &n);
      done += n;
      dataLen = 0;
      return r;
    };
    while (pos < len && rc == 0) {
      uint32_t piece = pos == 0 ? first : (len - pos < block ? len - pos : block);
      bool hole;
      if (pos == 0 && !(fh->state & FD_STATE_LAST_HOLE) && first < block && first < len)
        hole = false;  // the tail of a block that began with data
      else
        hole = IsItSparse(buf, pos, piece);
      if (hole) {
        rc = flushData();
        if (rc == 0) rc = skipHole(fd, piece);
        if (rc == 0) {
          done += piece;
          fh->state |= FD_STATE_LAST_HOLE;
        }
      } else {
        if (!dataLen) dataStart = pos;
        dataLen += piece;
        fh->state &= ~FD_STATE_LAST_HOLE;
      }
      pos += piece;
    }
    if (rc == 0) rc = flushData();
  }
  fh->bytes += done;
  *written = done;
  TRACE(TR_FILEOPS, "FileWrite:   ---> wrote %lu \n", static_cast<unsigned long>(done));
  return rc;
}

int FileClose(void* h) {
  FileHandle* fh = static_cast<FileHandle*>(h);
  if (!fh || fh->eyeCatcher != FD_EYECATCHER) return RC_INVALID_HANDLE;
  HlHandle* lh = fh->local;
  int rc = 0;

  if (lh->aclResetOnClose && !(lh->state & HL_STATE_ACL_APPLIED)) {
    TRACE(TR_FILEOPS, "FileClose: ACL Reset Trigger\n");
    structACLReset(lh->name, lh->fd);
    lh->aclResetOnClose = 0;
  }
  if (fh->state & FD_STATE_SPECIAL) psSpecialClose(fh);
  TRACE(TR_FILEOPS, "FileClose: Closing seqNum = %ld\n", static_cast<long>(fh->seqNum));

  if (lh->fd >= 0) {
    // An in-place overwrite that received fewer bytes than the old file had,
    // or data that ended in a hole: the file gets exactly the bytes received.
    bool setLength = false;
    if (lh->mode == HL_MODE_WRITE && !(lh->openFlags & O_TRUNC) && fh->bytes < lh->existingSize) {
      TRACE(TR_FILEOPS,
            "FileClose: Bytes received %llu does not match file size %llu for file %s.\n",
            static_cast<unsigned long long>(fh->bytes),
            static_cast<unsigned long long>(lh->existingSize), lh->name);
      setLength = true;
    }
    if ((fh->state & FD_STATE_LAST_HOLE) && (fh->state & FD_STATE_HOLES_ALLOWED) &&
        lh->mode != HL_MODE_DMI_WRITE)
      setLength = true;
    if (setLength && psFtruncate(lh->fd, fh->bytes) != 0) {
      rc = TransErrno(errno, "ftruncate");
      if (rc == RC_SYSTEM_RESOURCE) rc = RC_WRITE_ERROR;
    }
  }

  if ((lh->mode == HL_MODE_WRITE || lh->mode == HL_MODE_CREATE) &&
      !(lh->state & HL_STATE_NO_ATTRIB))
    applyAttributes(lh);

  fh->eyeCatcher = FD_EYECATCHER_CLOSED;
  dsFree(fh);
  return rc;
}
