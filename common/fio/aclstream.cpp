/*
 * Carries access-control lists between the object stream and the platform's ACL calls, and obtains
 * their size and checksum. Both list families run through the same open, read, write and close
 * code, with an AclFamily record supplying the platform calls and trace words. Open builds an
 * AclHandle over a local file handle that must outlive it; read and write pass the object
 * description stored there to the platform, and close frees it. The attribute readers and the list
 * removal need no handle and describe the object themselves.
 */
#include "common/fio/aclstream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstring>

#include "common/filem/fmname.h"
#include "common/fio/hlopen.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"
#include "common/ut/clntmisc.h"

static const char trSrcFile[] = "aclstream.cpp";

namespace {

// Atomic so that opens on several threads get distinct numbers; the first open gets 1.
std::atomic<int32_t> aclSeqNum{0};

// The words of the traces and the platform calls of one family.
struct AclFamily {
  const char* name;  // trace prefix
  // Decides in aclOpen whether the handle keeps the file specification.
  bool structured;
  int (*read)(psAclObject_t*, void*, unsigned, unsigned*);
  int (*write)(psAclObject_t*, void*, unsigned, unsigned*);
};

const AclFamily kLegacy{"ACL", false, psACLRead, psACLWrite};
const AclFamily kStructured{"StructACL", true, psStructACLRead, psStructACLWrite};

bool isRead(int16_t mode) { return hlIsReadMode(mode) != 0; }

// Links are not followed when the thread has no options.
bool followSymbolic() {
  clientOptions* o = optGetThreadOptionP();
  return o && o->opt.FOLLOWSYMBOLIC == 1;
}

// The object the platform's calls work on: the local handle's descriptor
// when it has one, else its name, not followed unless the options follow
// links. A read checks that the object is still the scanned one.
psAclObject_t objectOf(AclHandle* a, fileSpec_t* spec) {
  HlHandle* lh = a->local;
  const Attrib& at = lh->attrib;
  const uint16_t kind = at.type & ATTRIB_KIND_MASK;
  psAclObject_t o{};
  o.name = lh->name;
  o.fd = lh->fd;
  o.follow = followSymbolic() ? 1 : 0;
  // Directories and special objects go by name even when a descriptor is open; the descriptor is
  // then set to -1 so that fd and byName agree.
  o.byName = lh->fd < 0 || kind == ATTRIB_KIND_DIR || kind == ATTRIB_KIND_SPECIAL;
  if (o.byName) o.fd = -1;
  o.basicType = spec ? spec->fsBasicType : FM_FS_BASIC_UNKNOWN;
  // Without attributes the recorded uid cannot be used, so the effective user stands in as owner.
  o.ownerUid = (lh->state & HL_STATE_NO_ATTRIB) ? psEffectiveUid() : at.dep.uid;
  o.ino = 0;  // the scan keeps only the low 32 bits of the inode
  // Pointers, not copies: the platform calls work on the state words of both handles themselves.
  o.flags = &a->state;
  o.status = &lh->state;
  return o;
}

// Gives null for a null pointer or a wrong eye catcher, which the callers turn into
// RC_INVALID_HANDLE.
AclHandle* handleOf(void* h) {
  AclHandle* a = static_cast<AclHandle*>(h);
  return a && a->eyeCatcher == ACL_EYECATCHER ? a : nullptr;
}

// The handle pointer is nulled before the other checks, so the caller finds null after a failure
// as well as for an empty list.
int aclOpen(const AclFamily& fam, fileSpec_t* spec, int16_t mode, uint64_t* sizeOut,
            void** handleOut, void* local) {
  if (!handleOut) return RC_INVALID_PARM;
  *handleOut = nullptr;
  HlHandle* lh = static_cast<HlHandle*>(local);
  if (!lh || lh->eyeCatcher != HL_EYECATCHER) return RC_INVALID_HANDLE;
  if (isRead(mode)) {
    const uint64_t size = lh->attrib.dep.aclSize;
    if (sizeOut) *sizeOut = size;
    // Success without a handle: the caller has to test the pointer before reading or closing,
    // since both refuse null.
    if (size == 0) return 0;
  }
  TRACE(TR_ACL, "%sOpen: Opening %s for %s...\n", fam.name, lh->name,
        isRead(mode) ? "reading" : "writing");
  AclHandle* a = static_cast<AclHandle*>(dsCalloc(1, sizeof(AclHandle)));
  if (!a) return RC_NO_MEMORY;
  a->eyeCatcher = ACL_EYECATCHER;
  a->seqNum = ++aclSeqNum;
  a->state = 0;
  a->local = lh;
  a->spec = fam.structured ? spec : nullptr;
  // Must follow the setting of a->local, which objectOf reads. The specification is passed for
  // both families because it gives the file system type.
  a->obj = objectOf(a, spec);
  TRACE(TR_ACL, "%sOpen:   file successfully opened: seqNum = %ld\n", fam.name,
        static_cast<long>(a->seqNum));
  *handleOut = a;
  return 0;
}

int aclRead(const AclFamily& fam, void* h, uint8_t* buf, uint32_t len, uint32_t* got) {
  AclHandle* a = handleOf(h);
  if (!a) return RC_INVALID_HANDLE;
  if (!got) return RC_INVALID_PARM;
  *got = 0;
  if (!isRead(a->local->mode)) return RC_ACCESS_DENIED;
  TRACE(TR_ACL, "%sRead: Reading up to %u bytes of ACL data seqNum = %ld...\n", fam.name, len,
        static_cast<long>(a->seqNum));
  // Zero bytes with a return of 0 marks the end: if the first read delivers 300 bytes, the second
  // sets got to 0.
  if (a->state & ACL_STATE_READ) return 0;  // the whole list went out with the first read
  unsigned done = 0;
  int rc = fam.read(&a->obj, buf, len, &done);
  a->state |= ACL_STATE_READ;
  if (rc != 0) return rc;
  *got = done;
  TRACE(TR_ACL, "%sRead:   <--- read %u bytes\n", fam.name, done);
  return 0;
}

// Owner, permissions and times stand before the list is applied: a change
// of owner or mode afterwards would alter the list's entries. On the
// descriptor when there is one, else by name without following a link.
// Failures are traced only.
void applyOwnerModeTimes(HlHandle* lh) {
  // Without attributes there is nothing to apply; aclWrite still goes on to write the list.
  if (lh->state & HL_STATE_NO_ATTRIB) return;
  const Attrib& at = lh->attrib;
  const uid_t eu = psEffectiveUid();
  // Only root or the recorded owner continues: with effective user 1000 and recorded uid 1001
  // nothing is changed here.
  if (eu != 0 && eu != at.dep.uid) return;
  // Depends on the descriptor alone, so an open directory is changed through it here although
  // objectOf names it for the list calls.
  const bool byFd = lh->fd >= 0;
  // Owner goes before mode because chown can clear the set-user-id and set-group-id bits, which
  // the chmod then puts back.
  int rc = byFd ? psFchown(lh->fd, at.dep.uid, at.dep.gid)
                : psFchownAt(AT_FDCWD, lh->name, at.dep.uid, at.dep.gid, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) TRACE(TR_ACL, "ACLWrite: chown failed for %s, errno=%d\n", lh->name, errno);
  // Drops the file type bits and keeps the permissions with set-id and sticky bits: 0100644
  // becomes 0644.
  const mode_t perm = at.dep.mode & 07777;
  rc = byFd ? psFchmod(lh->fd, perm) : psFchmodAt(AT_FDCWD, lh->name, perm, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) TRACE(TR_ACL, "ACLWrite: chmod failed for %s, errno=%d\n", lh->name, errno);
  struct timespec times[2];
  // Entry 0 is the access time and entry 1 the modification time, the order futimens expects; both
  // are set in whole seconds.
  times[0].tv_sec = at.dep.atime;
  times[0].tv_nsec = 0;
  times[1].tv_sec = at.dep.mtime;
  times[1].tv_nsec = 0;
  rc = byFd ? psFutimens(lh->fd, times)
            : psUtimensAt(AT_FDCWD, lh->name, times, AT_SYMLINK_NOFOLLOW);
  if (rc != 0) TRACE(TR_ACL, "ACLWrite: utime failed for %s, errno=%d\n", lh->name, errno);
}

int aclWrite(const AclFamily& fam, void* h, uint8_t* buf, uint32_t len, uint32_t* written) {
  AclHandle* a = handleOf(h);
  if (!a) return RC_INVALID_HANDLE;
  if (!written) return RC_INVALID_PARM;
  *written = 0;
  HlHandle* lh = a->local;
  // Reports all bytes as written so that the caller moves past the block, while neither the
  // attributes nor the list are touched.
  if (lh->mode == HL_MODE_SM_WRITE || lh->mode == HL_MODE_DMI_WRITE) {
    TRACE(TR_ACL, "%sWrite   ---> skipping %hu bytes, recall op\n", fam.name,
          static_cast<unsigned short>(len));
    *written = len;
    return 0;
  }
  if (lh->mode != HL_MODE_WRITE && lh->mode != HL_MODE_CREATE) return RC_ACCESS_DENIED;
  applyOwnerModeTimes(lh);
  unsigned done = 0;
  // The count is passed on even when the platform fails, unlike aclRead, which leaves it at 0 on
  // an error.
  int rc = fam.write(&a->obj, buf, len, &done);
  *written = done;
  return rc;
}

// Frees the ACL handle alone; the local handle and the specification stay with the caller.
int aclClose(const AclFamily& fam, void* h) {
  AclHandle* a = handleOf(h);
  if (!a) return RC_INVALID_HANDLE;
  TRACE(TR_ACL, "%sClose: Closing seqNum = %ld\n", fam.name, static_cast<long>(a->seqNum));
  a->eyeCatcher = ACL_EYECATCHER_CLOSED;
  dsFree(a);
  return 0;
}

// The object of an attribute reader, opened by name as the scan saw it.
int namedObject(fileSpec_t* spec, psAclObject_t* o, struct stat* st) {
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  // The count stops one past the limit, so a name of exactly FM_MAX_NAME_LEN bytes passes and one
  // byte more is refused.
  if (strnlen(name, FM_MAX_NAME_LEN + 1) > FM_MAX_NAME_LEN) return RC_FILE_NAME_TOO_LONG;
  // lstat describes a link itself, so owner and inode below belong to the named object and not to
  // a link's target.
  if (psLstat(name, st) != 0) return TransErrno(errno, "lstat");
  *o = psAclObject_t{};
  o->name = name;
  o->fd = -1;
  o->byName = 1;
  o->basicType = spec->fsBasicType;
  o->ownerUid = st->st_uid;
  // The full inode is at hand here, whereas objectOf has to leave it 0.
  o->ino = st->st_ino;
  return 0;
}

}  // namespace

int fioDropAclAt(int dirFd, const char* leaf, fileSpec_t* spec) {
  if (!leaf || !spec) return RC_INVALID_PARM;
  const char* name = fmGetFullName(spec);
  if (!name) return RC_NO_MEMORY;
  // O_PATH together with O_NOFOLLOW opens a link itself instead of failing on it, so the type test
  // below can recognise it.
  PsFd held(psOpenAt(dirFd, leaf, O_PATH | O_NOFOLLOW));
  if (held.fd < 0) return TransErrno(errno, "open");
  struct stat st;
  if (psFstat(held.fd, &st) != 0) return TransErrno(errno, "fstat");
  if (S_ISLNK(st.st_mode)) return 0;
  psAclObject_t o{};
  o.name = name;
  o.fd = -1;
  o.byName = 1;
  o.basicType = spec->fsBasicType;
  o.ownerUid = st.st_uid;
  // The descriptor and its status go along with the full name, tying the call to the object
  // examined here. Both refer to locals, so they hold only until this function returns.
  o.pathFd = held.fd;
  o.pathStat = &st;
  return psAclDropLists(&o);
}

// The Attrib argument is ignored; aclOpen takes the attributes from the local handle.
int ACLOpen(fileSpec_t* spec, Attrib*, int16_t mode, uint64_t* sizeOut, void** handleOut,
            void* local) {
  return aclOpen(kLegacy, spec, mode, sizeOut, handleOut, local);
}
int StructACLOpen(fileSpec_t* spec, Attrib*, int16_t mode, uint64_t* sizeOut, void** handleOut,
                  void* local) {
  return aclOpen(kStructured, spec, mode, sizeOut, handleOut, local);
}
// The handle does not record its family, so reads, writes and the close must use the functions of
// the family that opened it.
int ACLRead(void* h, uint8_t* buf, uint32_t len, uint32_t* got) {
  return aclRead(kLegacy, h, buf, len, got);
}
int StructACLRead(void* h, uint8_t* buf, uint32_t len, uint32_t* got) {
  return aclRead(kStructured, h, buf, len, got);
}
int ACLWrite(void* h, uint8_t* buf, uint32_t len, uint32_t* written) {
  return aclWrite(kLegacy, h, buf, len, written);
}
int StructACLWrite(void* h, uint8_t* buf, uint32_t len, uint32_t* written) {
  return aclWrite(kStructured, h, buf, len, written);
}
int ACLClose(void* h) { return aclClose(kLegacy, h); }
int StructACLClose(void* h) { return aclClose(kStructured, h); }

int fioGetACL_Attrib(fileSpec_t* spec, Attrib* attrib) {
  if (!spec || !attrib) return RC_INVALID_PARM;
  psAclObject_t o;
  struct stat st;
  int rc = namedObject(spec, &o, &st);
  if (rc != 0) return rc;
  uint32_t size = 0, sum = 0;
  rc = psGetACLAttrib(&o, &size, &sum, CheckSumBuff);
  // A denied caller other than root gets success, and attrib keeps the size and checksum it had
  // before; root gets the error.
  if (rc == RC_ACCESS_DENIED && psEffectiveUid() != 0) {
    TRACE(TR_ACL, "fioGetACL_Attrib: rc(%d) remapped to rc(%d)\n", rc, 0);
    return 0;
  }
  if (rc != 0) return rc;
  attrib->dep.aclSize = size;
  attrib->dep.aclChecksum = sum;
  return 0;
}

int StructACLGetAttrib(fileSpec_t* spec, Attrib* attrib) {
  if (!spec || !attrib) return RC_INVALID_PARM;
  clientOptions* opts = optGetThreadOptionP();
  // Zeroes are stored rather than old values kept: a size of 0 makes a later read open treat the
  // list as empty.
  if (opts && opts->opt.SKIPACL == 1) {
    TRACE(TR_ACL, "StructACLGetAttrib: skipACL is set, skipping ACL CRC\n");
    attrib->dep.aclSize = 0;
    attrib->dep.aclChecksum = 0;
    return 0;
  }
  const uint16_t kind = attrib->type & ATTRIB_KIND_MASK;
  // Kind and subtype are separate parts of the type, so a link is excluded whatever its kind says.
  const bool ordinary = (attrib->type & ATTRIB_SUBTYPE_MASK) != ATTRIB_SUB_SYMLINK;
  if (!ordinary || (kind != ATTRIB_KIND_FILE && kind != ATTRIB_KIND_DIR)) {
    TRACE(TR_ACL, "StructACLGetAttrib: returning 0 for special file or link\n");
    attrib->dep.aclSize = 0;
    attrib->dep.aclChecksum = 0;
    return 0;
  }
  psAclObject_t o;
  struct stat st;
  int rc = namedObject(spec, &o, &st);
  if (rc != 0) return rc;
  uint64_t size = 0, sum = 0;
  rc = psStructACLGetAttrib(&o, &size, &sum, CheckSumBuff);
  if (rc == RC_ACCESS_DENIED && psEffectiveUid() != 0) {
    TRACE(TR_ACL, "StructACLGetAttrib: rc(%d) remapped to rc(%d)\n", rc, 0);
    return 0;
  }
  if (rc != 0) return rc;
  // The platform reports 64-bit values here, narrowed to 32 bits for the record.
  attrib->dep.aclSize = static_cast<uint32_t>(size);
  attrib->dep.aclChecksum = static_cast<uint32_t>(sum);
  return 0;
}

// Adding 7 and clearing the low three bits gives 16 for 13, while 16 and 0 stay as they are.
uint64_t AlignTo8Bytes(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// Lengths 5, 0 and 8 give the main header, two sub-headers and 8 + 8 data bytes; the zero entry
// adds nothing. A null array counts as empty.
uint64_t psStructAcl_MultipleLenght(const uint32_t* lengths, uint32_t count) {
  uint64_t total = 0;
  for (uint32_t i = 0; lengths && i < count; ++i)
    if (lengths[i]) total += PS_SACL_SUB_HEADER + AlignTo8Bytes(lengths[i]);
  return total ? PS_SACL_HEADER + total : 0;
}
