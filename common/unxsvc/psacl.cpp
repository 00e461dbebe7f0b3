#include "common/unxsvc/psacl.h"

#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psplugin.h"
#include "common/unxsvc/psproc.h"

static const char trSrcFile[] = "psacl.cpp";

namespace {

void putLE64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t getLE64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t roundUp8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// ---- POSIX entries ----

struct Entry {
  int32_t type;
  uint32_t id;
  uint16_t perm;
};

void encodeEntries(const std::vector<Entry>& in, size_t n, unsigned char* out) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char* p = out + i * PS_ACL_ENTRY_SIZE;
    memcpy(p + PS_ACL_OFF_TYPE, &in[i].type, 4);
    memcpy(p + PS_ACL_OFF_ID, &in[i].id, 4);
    memcpy(p + PS_ACL_OFF_PERM, &in[i].perm, 2);
    memset(p + PS_ACL_OFF_PAD, 0, 2);
  }
}

Entry decodeEntry(const unsigned char* p) {
  Entry e;
  memcpy(&e.type, p + PS_ACL_OFF_TYPE, 4);
  memcpy(&e.id, p + PS_ACL_OFF_ID, 4);
  memcpy(&e.perm, p + PS_ACL_OFF_PERM, 2);
  return e;
}

// The kernel's argument record of getxattrat (Linux 6.13): the value buffer
// and its size; flags must be 0.
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

#if defined(SYS_getxattrat)
constexpr long kGetxattratNr = SYS_getxattrat;
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr long kGetxattratNr = 464;  // numbered alike on both; libc may not know it yet
#else
constexpr long kGetxattratNr = -1;
#endif

// 0: not known to fail; 1: the kernel cannot answer (decided once); 2: a test
// switched the probe off.
std::atomic<int> gProbeOff{kGetxattratNr < 0 ? 1 : 0};

// 1 stored, 0 absent, -1 with errno.
int xattrStoredAt(int dirFd, const char* leaf, const char* attr, bool follow = false) {
  XattrArgs args{0, 0, 0};  // size 0: the length alone, nothing copied
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  long r;
  do {
    r = syscall(kGetxattratNr, dirFd, leaf, flags, attr, &args, sizeof args);
  } while (r < 0 && errno == EINTR);
  if (r >= 0) return 1;
  return errno == ENODATA ? 0 : -1;
}

// The object an operation works on, held by descriptor for its whole life, so
// that a link or another object swapped in at the name afterwards is not
// reached. A descriptor opened here is O_PATH; the ACL calls then go through
// its /proc name, which resolves to the open object and not to the name.
class ObjectFd {
 public:
  ObjectFd() = default;
  ObjectFd(const ObjectFd&) = delete;
  ObjectFd& operator=(const ObjectFd&) = delete;
  ~ObjectFd() {
    if (owned_) psClose(fd_);
  }

  // 0, 153 when the object is not the one the scan saw, or the translated error.
  int open(const psAclObject_t* obj) {
    if (obj->pathStat) {
      if (obj->pathFd < 0) return RC_INVALID_PARM;
      fd_ = obj->pathFd;
      pathOnly_ = true;
      st_ = *obj->pathStat;
      snprintf(proc_, sizeof proc_, "/proc/self/fd/%d", fd_);
      return 0;
    }
    if (obj->fd >= 0) {
      fd_ = obj->fd;
    } else {
      if (!obj->name) return RC_INVALID_PARM;
      const int flags = O_PATH | (obj->follow ? 0 : O_NOFOLLOW);
      fd_ = obj->leaf && obj->atDir ? psOpenAt(dirfd(obj->atDir), obj->leaf, flags)
                                    : psOpen(obj->name, flags);
      if (fd_ < 0) return TransErrno(errno, "open");
      owned_ = true;
      pathOnly_ = true;
    }
    if (obj->fd >= 0 && obj->fdStat != nullptr)
      st_ = *obj->fdStat;
    else if (psFstat(fd_, &st_) != 0)
      return TransErrno(errno, "fstat");
    if (obj->ino != 0 && static_cast<uint64_t>(st_.st_ino) != obj->ino) {
      TRACE(TR_ACL, "ACL: '%s' is no longer the object scanned (inode %llu, not %llu)\n",
            obj->name ? obj->name : "", static_cast<unsigned long long>(st_.st_ino),
            static_cast<unsigned long long>(obj->ino));
      return RC_FILE_CHANGING;
    }
    snprintf(proc_, sizeof proc_, "/proc/self/fd/%d", fd_);
    return 0;
  }

  bool isLink() const { return S_ISLNK(st_.st_mode); }
  bool isDir() const { return S_ISDIR(st_.st_mode); }
  const struct stat& st() const { return st_; }

  acl_t get(acl_type_t type) const {
    if (type == ACL_TYPE_ACCESS && !pathOnly_) return acl_get_fd(fd_);
    return acl_get_file(proc_, type);
  }
  int set(acl_type_t type, acl_t acl) const {
    if (type == ACL_TYPE_ACCESS && !pathOnly_) return acl_set_fd(fd_, acl);
    return acl_set_file(proc_, type, acl);
  }
  int deleteDefault() const { return acl_delete_def_file(proc_); }

  // False when the object certainly holds no list of its own (neither an
  // access list nor, for a directory, a default list is stored): its lists
  // are then those its mode makes, which are never sent. Saves the library's
  // read and its stat of the object, which every plain file would pay.
  bool mayHoldLists() const {
    if (isLink()) return false;
    if (stored("system.posix_acl_access")) return true;
    return isDir() && stored("system.posix_acl_default");
  }

 private:
  // False only when the attribute is known to be absent. A directory held
  // by a path-only descriptor is asked as "." below itself, which names the
  // very directory held, where the kernel can: the lookup of its /proc name
  // costs more than the question.
  bool stored(const char* attr) const {
    if (pathOnly_ && isDir() && gProbeOff.load(std::memory_order_relaxed) == 0) {
      const int r = xattrStoredAt(fd_, ".", attr);
      if (r >= 0) return r == 1;
      if (errno != ENOSYS && errno != EBADF && errno != EINVAL && errno != E2BIG) return true;
    }
    const ssize_t n =
        pathOnly_ ? getxattr(proc_, attr, nullptr, 0) : fgetxattr(fd_, attr, nullptr, 0);
    return n >= 0 || errno != ENODATA;
  }

  int fd_ = -1;
  bool owned_ = false;
  bool pathOnly_ = false;
  struct stat st_ {};
  char proc_[32] = "";
};

struct AclFree {
  void operator()(void* p) const { acl_free(p); }
};
using AclPtr = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

uint16_t permOf(acl_entry_t e) {
  acl_permset_t ps;
  if (acl_get_permset(e, &ps) != 0) return 0;
  uint16_t p = 0;
  if (acl_get_perm(ps, ACL_READ) == 1) p |= 4;
  if (acl_get_perm(ps, ACL_WRITE) == 1) p |= 2;
  if (acl_get_perm(ps, ACL_EXECUTE) == 1) p |= 1;
  return p;
}

// Appends the entries of acl, each type with defBit added. A list without a
// mask (the three base entries of a plain mode) gets one equal to the owning
// group's entry before the others' entry: so every list of base entries only
// has four entries and is not sent, and every extended one has at least five.
// 0, or -1 with errno.
int appendEntries(acl_t acl, int32_t defBit, const struct stat& st, std::vector<Entry>& out) {
  const size_t first = out.size();
  bool haveMask = false;
  uint16_t groupPerm = 0;
  acl_entry_t e;
  for (int r = acl_get_entry(acl, ACL_FIRST_ENTRY, &e); r == 1;
       r = acl_get_entry(acl, ACL_NEXT_ENTRY, &e)) {
    acl_tag_t tag;
    if (acl_get_tag_type(e, &tag) != 0) return -1;
    Entry x{static_cast<int32_t>(tag) | defBit, 0, permOf(e)};
    switch (tag) {
      case ACL_USER_OBJ: x.id = st.st_uid; break;
      case ACL_GROUP_OBJ:
        x.id = st.st_gid;
        groupPerm = x.perm;
        break;
      case ACL_USER:
      case ACL_GROUP: {
        void* q = acl_get_qualifier(e);
        if (!q) return -1;
        x.id = *static_cast<uint32_t*>(q);
        acl_free(q);
        break;
      }
      case ACL_MASK: haveMask = true; break;
      default: break;
    }
    out.push_back(x);
  }
  if (!haveMask && out.size() > first) {
    auto other =
        std::find_if(out.begin() + static_cast<long>(first), out.end(),
                     [&](const Entry& x) { return x.type == (PS_ACL_OTHER_OBJ | defBit); });
    out.insert(other, Entry{PS_ACL_CLASS_OBJ | defBit, 0, groupPerm});
  }
  return 0;
}

// The object's access list, then for a directory its default list. A file
// system without ACL support and a symbolic link give no entries. 0, or -1
// with errno.
int readPosix(const ObjectFd& f, std::vector<Entry>& out) {
  out.clear();
  if (f.isLink()) return 0;
  AclPtr acc(f.get(ACL_TYPE_ACCESS));
  if (!acc) return errno == ENOTSUP ? 0 : -1;
  if (appendEntries(acc.get(), 0, f.st(), out) != 0) return -1;
  if (!f.isDir()) return 0;
  AclPtr def(f.get(ACL_TYPE_DEFAULT));
  if (!def) return errno == ENOTSUP ? 0 : -1;
  return appendEntries(def.get(), PS_ACL_DEFAULT, f.st(), out);
}

// A library list of the entries of one kind (access or default), or null
// with errno. An unknown entry type gives EINVAL.
acl_t buildAcl(const std::vector<Entry>& in) {
  acl_t acl = acl_init(static_cast<int>(in.size()));
  if (!acl) return nullptr;
  for (const Entry& x : in) {
    acl_entry_t e;
    acl_permset_t ps;
    const int32_t tag = x.type & ~PS_ACL_DEFAULT;
    bool known = tag == PS_ACL_USER_OBJ || tag == PS_ACL_USER || tag == PS_ACL_GROUP_OBJ ||
                 tag == PS_ACL_GROUP || tag == PS_ACL_CLASS_OBJ || tag == PS_ACL_OTHER_OBJ;
    if (!known || acl_create_entry(&acl, &e) != 0 || acl_set_tag_type(e, tag) != 0 ||
        ((tag == PS_ACL_USER || tag == PS_ACL_GROUP) && acl_set_qualifier(e, &x.id) != 0) ||
        acl_get_permset(e, &ps) != 0 || acl_clear_perms(ps) != 0 ||
        ((x.perm & 4) && acl_add_perm(ps, ACL_READ) != 0) ||
        ((x.perm & 2) && acl_add_perm(ps, ACL_WRITE) != 0) ||
        ((x.perm & 1) && acl_add_perm(ps, ACL_EXECUTE) != 0) || acl_set_permset(e, ps) != 0) {
      int err = known ? errno : EINVAL;
      acl_free(acl);
      errno = err;
      return nullptr;
    }
  }
  return acl;
}

// Takes out the mask that appendEntries adds to a list without one: a mask
// beside no named entry that equals the owning group's entry. Kept, it would
// make the system store a list the object did not have.
void dropAddedMask(std::vector<Entry>& v) {
  int32_t groupPerm = -1;
  for (const Entry& e : v) {
    const int32_t tag = e.type & ~PS_ACL_DEFAULT;
    if (tag == PS_ACL_USER || tag == PS_ACL_GROUP) return;
    if (tag == PS_ACL_GROUP_OBJ) groupPerm = e.perm;
  }
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const Entry& e) {
                           return (e.type & ~PS_ACL_DEFAULT) == PS_ACL_CLASS_OBJ &&
                                  e.perm == groupPerm;
                         }),
          v.end());
}

struct PosixWrite {
  const ObjectFd* f;
  const unsigned char* data;
  unsigned n;
};

// Sets the access list and, on a directory, the default list (removing a
// default list the entries do not hold). 0, or -1 with errno; a symbolic
// link takes no ACL (ENOTSUP).
int writePosix(void* ctx) {
  const PosixWrite* w = static_cast<const PosixWrite*>(ctx);
  if (w->f->isLink()) {
    errno = ENOTSUP;
    return -1;
  }
  std::vector<Entry> acc, def;
  for (unsigned i = 0; i < w->n; ++i) {
    Entry e = decodeEntry(w->data + i * PS_ACL_ENTRY_SIZE);
    (e.type & PS_ACL_DEFAULT ? def : acc).push_back(e);
  }
  dropAddedMask(acc);
  dropAddedMask(def);
  if (!acc.empty()) {
    AclPtr a(buildAcl(acc));
    if (!a || w->f->set(ACL_TYPE_ACCESS, a.get()) != 0) return -1;
  }
  if (!w->f->isDir()) return 0;
  if (def.empty()) return w->f->deleteDefault();
  AclPtr d(buildAcl(def));
  if (!d || w->f->set(ACL_TYPE_DEFAULT, d.get()) != 0) return -1;
  return 0;
}

// Only the superuser or the object's owner sets ACLs.
bool mayWrite(const psAclObject_t* obj) {
  uid_t e = geteuid();
  return e == 0 || e == obj->ownerUid;
}

// One write, and when it fails one more under the owner's file-system id.
int writeWithRetry(const psAclObject_t* obj, int (*fn)(void*), void* ctx, const char* prefix) {
  int r = fn(ctx);
  if (r != -1) return r;
  TRACE(TR_ACL, "%sACL Write %s failed, errno:%d, retrying ....\n", prefix,
        obj->byName ? "DIR" : "File", errno);
  r = psAclRunAsOwner(obj->ownerUid, fn, ctx);
  if (r == -1) {
    int err = errno;
    TRACE(TR_ACL,
          "%sACL Write failed again for '%s' (fd %d), errno:%d, ruid %d, euid %d, owner %u\n",
          prefix, obj->name ? obj->name : "", obj->fd, err, static_cast<int>(getuid()),
          static_cast<int>(geteuid()), obj->ownerUid);
    errno = err;
  }
  return r;
}

bool noAclSupport(int err) { return err == ENOTSUP || err == ENOSYS; }

uint32_t fsTypeOf(const psAclObject_t* obj) {
  return obj->basicType == 0xFFFFu ? 0 : obj->basicType;
}

// ---- Security library ----

struct SecFns {
  psAclFn acl = nullptr;
  psAclSetFn aclSet = nullptr;
  psFaclSetFn faclSet = nullptr;
  psAclTrivialFn trivial = nullptr;
};
SecFns secFns;
std::once_flag secFnsOnce;

const SecFns& lookupSecFns() {
  std::call_once(secFnsOnce, [] {
    secFns.acl = reinterpret_cast<psAclFn>(psGetFunctionPointer("acl"));
    secFns.aclSet = reinterpret_cast<psAclSetFn>(psGetFunctionPointer("acl_set"));
    secFns.faclSet = reinterpret_cast<psFaclSetFn>(psGetFunctionPointer("facl_set"));
    secFns.trivial = reinterpret_cast<psAclTrivialFn>(psGetFunctionPointer("acl_trivial"));
  });
  return secFns;
}

struct Nfs4Write {
  const psAclObject_t* obj;
  psAclSetFn aclSet;
  psFaclSetFn faclSet;
  acl_info info;
};

int writeNfs4(void* ctx) {
  Nfs4Write* w = static_cast<Nfs4Write*>(ctx);
  if (w->obj->byName || w->obj->fd < 0) return w->aclSet(w->obj->name, &w->info);
  return w->faclSet(w->obj->fd, &w->info);
}

int typeOf(const psAclObject_t* obj, unsigned long long* model, const char* who) {
  unsigned size = 0;
  if (obj->nfs4) {
    *model = PS_ACL_MODEL_NFSV4;
    return 0;
  }
  int rc = psGetACLTypeAndSize(obj->basicType, model, &size);
  if (rc != 0) TRACE(TR_ACL, "%s: could not determine used ACL type, retCode=%d\n", who, rc);
  return rc;
}

// ---- The probe by name ----

// The access list of the object's mode, and no default list.
int dropLists(void* ctx) {
  const ObjectFd* f = static_cast<const ObjectFd*>(ctx);
  AclPtr a(acl_from_mode(f->st().st_mode));
  if (!a || f->set(ACL_TYPE_ACCESS, a.get()) != 0) return -1;
  return f->isDir() ? f->deleteDefault() : 0;
}

}  // namespace

int psAclDropLists(psAclObject_t* obj) {
  if (!obj) return RC_INVALID_PARM;
  ObjectFd f;
  int rc = f.open(obj);
  if (rc != 0) return rc;
  if (!f.mayHoldLists() || !mayWrite(obj)) return 0;
  if (writeWithRetry(obj, dropLists, &f, "psAclDropLists: ") != -1) return 0;
  const int err = errno;
  if (noAclSupport(err)) return 0;
  rc = TransErrno(err, "acl(SETACL)");
  TRACE(TR_ACL, "psAclDropLists: '%s': errno=%d, retCode=%d\n", obj->name ? obj->name : "", err,
        rc);
  return rc;
}

// ---- Formats ----

uint64_t psStructAcl_SimpleLenght(uint64_t aclSize) {
  return PS_SACL_HEADER + PS_SACL_SUB_HEADER + roundUp8(aclSize);
}

int psStructAcl_SingleSubblockToBuffer(const structuredAclSubblock_t* sub, unsigned char** out,
                                       uint64_t* len) {
  *out = nullptr;
  *len = 0;
  const uint64_t total = psStructAcl_SimpleLenght(sub->AclSize);
  unsigned char* b = static_cast<unsigned char*>(dsCalloc(1, total));
  if (!b) return RC_NO_MEMORY;
  putLE64(b + PS_SACL_OFF_VERSION, PS_SACL_VERSION);
  putLE64(b + PS_SACL_OFF_TOTAL, total);
  putLE64(b + PS_SACL_OFF_COUNT, 1);
  unsigned char* s = b + PS_SACL_HEADER;
  putLE64(s + PS_SACL_SUB_OFF_LEN, total - PS_SACL_HEADER);
  putLE64(s + PS_SACL_SUB_OFF_OSID, sub->OsId);
  putLE64(s + PS_SACL_SUB_OFF_OSVERSION, sub->OsVersion);
  putLE64(s + PS_SACL_SUB_OFF_FSTYPE, sub->FsType);
  putLE64(s + PS_SACL_SUB_OFF_ACLTYPE, sub->AclType);
  putLE64(s + PS_SACL_SUB_OFF_ACLSIZE, sub->AclSize);
  if (sub->AclSize) memcpy(s + PS_SACL_SUB_HEADER, sub->entries, sub->AclSize);
  *out = b;
  *len = total;
  return 0;
}

int psStructAcl_BufferToSubblockList(const unsigned char* buf, uint64_t len,
                                     structuredAclSubblock_t** list, unsigned* count) {
  *list = nullptr;
  *count = 0;
  if (!buf || len < PS_SACL_HEADER || getLE64(buf + PS_SACL_OFF_VERSION) != PS_SACL_VERSION)
    return RC_NO_MEMORY;
  const uint64_t total = getLE64(buf + PS_SACL_OFF_TOTAL);
  const uint64_t n = getLE64(buf + PS_SACL_OFF_COUNT);
  // Every sub-block takes at least its header, so the count is bounded by the bytes.
  if (total > len || total < PS_SACL_HEADER || n > (total - PS_SACL_HEADER) / PS_SACL_SUB_HEADER)
    return RC_NO_MEMORY;
  structuredAclSubblock_t* out =
      static_cast<structuredAclSubblock_t*>(dsCalloc(n ? n : 1, sizeof(structuredAclSubblock_t)));
  if (!out) return RC_NO_MEMORY;
  uint64_t at = PS_SACL_HEADER;
  for (uint64_t i = 0; i < n; ++i) {
    const unsigned char* s = buf + at;
    const uint64_t subLen = total - at >= PS_SACL_SUB_HEADER ? getLE64(s + PS_SACL_SUB_OFF_LEN) : 0;
    const uint64_t size =
        subLen >= PS_SACL_SUB_HEADER ? getLE64(s + PS_SACL_SUB_OFF_ACLSIZE) : UINT64_MAX;
    if (subLen < PS_SACL_SUB_HEADER || subLen > total - at || size > subLen - PS_SACL_SUB_HEADER ||
        size % PS_ACL_ENTRY_SIZE != 0) {
      dsFree(out);
      return RC_NO_MEMORY;
    }
    structuredAclSubblock_t& o = out[i];
    o.OsId = getLE64(s + PS_SACL_SUB_OFF_OSID);
    o.OsVersion = getLE64(s + PS_SACL_SUB_OFF_OSVERSION);
    o.FsType = getLE64(s + PS_SACL_SUB_OFF_FSTYPE);
    o.AclType = getLE64(s + PS_SACL_SUB_OFF_ACLTYPE);
    o.AclSize = size;
    o.entries = const_cast<unsigned char*>(s + PS_SACL_SUB_HEADER);
    at += subLen;
  }
  *list = out;
  *count = static_cast<unsigned>(n);
  return 0;
}

void makeAclStruct(structuredAclSubblock_t* sub, unsigned char* entries, int size,
                   unsigned long long model, uint32_t fsType) {
  memset(sub, 0, sizeof *sub);
  const osSystemInfo_t* info = dsGetSystemInfo();
  sub->OsId = PS_ACL_OS_ID;
  sub->OsVersion = info ? static_cast<uint64_t>(info->osLevel) : 0;
  sub->FsType = fsType;
  sub->AclType = model;
  sub->AclSize = size > 0 ? static_cast<uint64_t>(size) : 0;
  sub->entries = entries;
}

int checkAclStruct(const structuredAclSubblock_t* sub) {
  if (sub->OsId == PS_ACL_OS_ID) {
    TRACE(TR_ACL, "checkAclStruct:ACL OK for this machine\n");
    return 0;
  }
  TRACE(TR_ACL, "checkAclStruct:ACL not for this machine\n");
  return -1;
}

int psGetACLTypeAndSize(uint32_t, unsigned long long* model, unsigned* entrySize) {
  // Linux ZFS keeps POSIX lists (acltype=posixacl) behind the same system
  // calls as every other file system, and no NFSv4 library exists there: the
  // NFSv4 model is taken only when the caller asks for it (psAclObject_t::nfs4).
  *model = PS_ACL_MODEL_POSIX;
  *entrySize = PS_ACL_ENTRY_SIZE;
  return 0;
}

unsigned psGetACLStructSize(unsigned long long) { return PS_ACL_ENTRY_SIZE; }

// ---- Privilege switch ----

int psAclRunAsOwner(uint32_t uid, int (*fn)(void*), void* ctx) {
  // The file-system user id is kept per thread by the kernel, and the raw call
  // does not go through the library's broadcast of id changes to every thread
  // that seteuid makes: the other restore threads keep their rights while
  // this one acts as the owner.
  const long before = syscall(SYS_setfsuid, -1);
  syscall(SYS_setfsuid, uid);
  if (static_cast<uint32_t>(syscall(SYS_setfsuid, -1)) != uid) {
    syscall(SYS_setfsuid, before);
    errno = EPERM;
    return -1;
  }
  int r = fn(ctx);
  int err = errno;
  syscall(SYS_setfsuid, before);
  errno = err;
  return r;
}

// ---- The probe by name ----

psAclProbe_t psAclProbeAt(int dirFd, const char* leaf, bool isDir, bool follow) {
  if (gProbeOff.load(std::memory_order_relaxed) != 0 || !leaf) return PS_ACL_PROBE_UNKNOWN;
  int r = xattrStoredAt(dirFd, leaf, "system.posix_acl_access", follow);
  if (r == 0 && isDir) r = xattrStoredAt(dirFd, leaf, "system.posix_acl_default", follow);
  if (r == 1) return PS_ACL_PROBE_FOUND;
  if (r == 0) return PS_ACL_PROBE_NONE;
  const int err = errno;
  if (err == ENOSYS || err == EBADF || err == EINVAL || err == E2BIG) {
    int expected = 0;
    if (gProbeOff.compare_exchange_strong(expected, 1))
      TRACE(TR_ACL, "ACL: lists are read through a descriptor (getxattrat: errno %d)\n", err);
  }
  errno = err;
  return PS_ACL_PROBE_UNKNOWN;
}

psAclProbe_t psAclProbeName(const char* name, bool isDir, bool follow) {
  if (!name) return PS_ACL_PROBE_UNKNOWN;
  // Size 0: the length alone, nothing copied.
  auto stored = [&](const char* attr) {
    const ssize_t n = follow ? getxattr(name, attr, nullptr, 0) : lgetxattr(name, attr, nullptr, 0);
    return n >= 0 ? 1 : (errno == ENODATA ? 0 : -1);
  };
  int r = stored("system.posix_acl_access");
  if (r == 0 && isDir) r = stored("system.posix_acl_default");
  return r == 1 ? PS_ACL_PROBE_FOUND : r == 0 ? PS_ACL_PROBE_NONE : PS_ACL_PROBE_UNKNOWN;
}

psAclProbe_t psDefaultAclProbeFd(int dirFd) {
  static const char kDefault[] = "system.posix_acl_default";
  if (dirFd < 0) return PS_ACL_PROBE_UNKNOWN;
  int r = -1;
  if (gProbeOff.load(std::memory_order_relaxed) == 0) r = xattrStoredAt(dirFd, ".", kDefault);
  if (r < 0) {
    // Through the descriptor's /proc name, which resolves to the open
    // directory and not to any name it had.
    char proc[32];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", dirFd);
    r = getxattr(proc, kDefault, nullptr, 0) >= 0 ? 1 : (errno == ENODATA ? 0 : -1);
  }
  if (r < 0 && errno == ENOTSUP) r = 0;  // no lists on this file system
  return r == 1 ? PS_ACL_PROBE_FOUND : r == 0 ? PS_ACL_PROBE_NONE : PS_ACL_PROBE_UNKNOWN;
}

bool psAclProbeUsable() { return gProbeOff.load(std::memory_order_relaxed) == 0; }

void psAclProbeEnable(int on) {
  gProbeOff.store(on ? (kGetxattratNr < 0 ? 1 : 0) : 2, std::memory_order_relaxed);
}

// ---- Legacy stream ----

// The object's access ACL entries into e; a failed read is traced under who.
static int readObjectAcl(psAclObject_t* obj, std::vector<Entry>& e, const char* who) {
  ObjectFd f;
  int rc = f.open(obj);
  if (rc != 0) return rc;
  if (readPosix(f, e) != 0) {
    int err = errno;
    rc = TransErrno(err, "acl(GETACL)");
    TRACE(TR_ACL, "%s: got an error, errno=%d, retCode=%d\n", who, err, rc);
    return rc;
  }
  return 0;
}

int psACLRead(psAclObject_t* obj, void* buf, unsigned len, unsigned* done) {
  *done = 0;
  std::vector<Entry> e;
  int rc = readObjectAcl(obj, e, "ACLRead");
  if (rc != 0) return rc;
  const size_t n = std::min<size_t>({e.size(), len / PS_ACL_ENTRY_SIZE, PS_ACL_MAX_ENTRIES});
  if (e.size() >= PS_ACL_MIN_POSIX_ENTRIES) {
    encodeEntries(e, n, static_cast<unsigned char*>(buf));
    *done = static_cast<unsigned>(n * PS_ACL_ENTRY_SIZE);
  }
  if (obj->flags) *obj->flags |= PS_ACL_FLAG_READ;
  return 0;
}

int psACLWrite(psAclObject_t* obj, void* buf, unsigned len, unsigned* done) {
  *done = 0;
  const unsigned n = len / PS_ACL_ENTRY_SIZE;
  if (mayWrite(obj)) {
    ObjectFd f;
    int rc = f.open(obj);
    if (rc != 0) return rc;
    PosixWrite w{&f, static_cast<const unsigned char*>(buf), n};
    if (writeWithRetry(obj, writePosix, &w, "") == -1) {
      int err = errno;
      if (noAclSupport(err)) {
        TRACE(TR_ACL, "ACLWrite: Tried to write an ACL to a FS that doesn't support them\n");
        *done = len;
        return 0;
      }
      rc = TransErrno(err, "acl(SETACL)");
      TRACE(TR_ACL, "ACLWrite: got an error, errno=%d, retCode=%d\n", err, rc);
      return rc;
    }
    if (obj->status) *obj->status |= PS_ACL_STATUS_RESTORED;
  }
  *done = n * PS_ACL_ENTRY_SIZE;
  TRACE(TR_ACL, "ACLWrite   ---> wrote %u bytes\n", *done);
  return 0;
}

int psGetACLAttrib(psAclObject_t* obj, uint32_t* size, uint32_t* checksum, psAclSumFn sum) {
  *size = 0;
  *checksum = 0;
  std::vector<Entry> e;
  int rc = readObjectAcl(obj, e, "fioGetAttrib");
  if (rc != 0) return rc;
  if (e.size() < PS_ACL_MIN_POSIX_ENTRIES) return 0;
  std::vector<unsigned char> bytes(e.size() * PS_ACL_ENTRY_SIZE);
  encodeEntries(e, e.size(), bytes.data());
  *size = static_cast<uint32_t>(bytes.size());
  if (sum) sum(bytes.data(), static_cast<unsigned>(bytes.size()), checksum, 0);
  return 0;
}

// ---- Structured stream ----

int psStructACLGetAttrib(psAclObject_t* obj, uint64_t* size, uint64_t* checksum, psAclSumFn sum) {
  *size = 0;
  *checksum = 0;
  unsigned long long model = 0;
  int rc = typeOf(obj, &model, "psStructACLGetAttrib");
  if (rc != 0) return rc;
  std::vector<unsigned char> bytes;
  if (model == PS_ACL_MODEL_NFSV4) {
    psAclFn aclFn = nullptr;
    psAclTrivialFn trivial = nullptr;
    if (psGetACLFunctionPointer(&aclFn, 0) != 0) return RC_ACL_NO_SECLIB;
    if (TEST_SKIPTRIVIALZFSNFSV4ACLS.set) {
      if (psGetACLTrivialFctPointer(&trivial, 0) != 0) return RC_ACL_NO_SECLIB;
      int t = trivial(const_cast<char*>(obj->name));
      if (t == -1) return -1;
      if (t == 0) {
        TRACE(TR_ACL, "psStructACLGetAttrib: skipping trivial acls for '%s'.\n", obj->name);
        return 0;
      }
    }
    char* name = const_cast<char*>(obj->name);
    int cnt = aclFn(name, PS_ACE_GETACLCNT, 0, nullptr);
    if (cnt < 1) return 0;
    bytes.assign(static_cast<size_t>(cnt) * PS_ACL_ENTRY_SIZE, 0);
    int got = aclFn(name, PS_ACE_GETACL, cnt, bytes.data());
    if (got < 0) {
      int err = errno;
      if (err == EINVAL || err == -1) {
        TRACE(TR_ACL, "Cannot get acl, errno = %d. Skipping acl\n", err);
        return 0;
      }
      return TransErrno(err, "acl(ACE_GETACL)");
    }
    bytes.resize(static_cast<size_t>(std::min(got, cnt)) * PS_ACL_ENTRY_SIZE);
  } else {
    if (obj->leafStat && obj->leaf && obj->atDir && !obj->pathStat && obj->fd < 0) {
      // A link holds no list; an entry the kernel says stores none needs no
      // descriptor. Only the rest is opened and read, and the open proves it
      // is the object stat'ed.
      if (S_ISLNK(obj->leafStat->st_mode)) return 0;
      if (psAclProbeAt(dirfd(obj->atDir), obj->leaf, S_ISDIR(obj->leafStat->st_mode),
                       obj->follow != 0) == PS_ACL_PROBE_NONE)
        return 0;
    } else if (obj->nameStat && obj->name && !obj->leaf && !obj->pathStat && obj->fd < 0) {
      // The same by the full name the caller stat'ed.
      if (S_ISLNK(obj->nameStat->st_mode)) return 0;
      if (psAclProbeName(obj->name, S_ISDIR(obj->nameStat->st_mode), obj->follow != 0) ==
          PS_ACL_PROBE_NONE)
        return 0;
    }
    ObjectFd f;
    rc = f.open(obj);
    if (rc != 0) return rc;
    if (!f.mayHoldLists()) return 0;
    std::vector<Entry> e;
    if (readPosix(f, e) != 0) {
      int err = errno;
      if (err == EINVAL) {
        TRACE(TR_ACL, "Cannot get acl, errno = %d. Skipping acl\n", err);
        return 0;
      }
      return TransErrno(err, "acl(GETACL)");
    }
    if (e.size() < PS_ACL_MIN_POSIX_ENTRIES) return 0;
    bytes.resize(e.size() * PS_ACL_ENTRY_SIZE);
    encodeEntries(e, e.size(), bytes.data());
  }
  unsigned v = 0;
  if (sum) sum(bytes.data(), static_cast<unsigned>(bytes.size()), &v, 0);
  *checksum = v;
  *size = psStructAcl_SimpleLenght(bytes.size());
  TRACE(TR_ACL, "psStructACLGetAttrib: size =%d, checksum =%d\n", static_cast<int>(*size),
        static_cast<int>(v));
  return 0;
}

int psStructACLRead(psAclObject_t* obj, void* buf, unsigned len, unsigned* done) {
  *done = 0;
  unsigned long long model = 0;
  int rc = typeOf(obj, &model, "psStructACLRead");
  if (rc != 0) return rc;
  // The framing must fit beside the entries: at most as many as leave room
  // for the headers and the padding in len.
  size_t room = len > PS_SACL_HEADER + PS_SACL_SUB_HEADER
                    ? (len - PS_SACL_HEADER - PS_SACL_SUB_HEADER) / PS_ACL_ENTRY_SIZE
                    : 0;
  while (room > 0 && psStructAcl_SimpleLenght(room * PS_ACL_ENTRY_SIZE) > len) --room;
  room = std::min<size_t>(room, PS_ACL_MAX_ENTRIES);

  std::vector<unsigned char> bytes;
  if (model == PS_ACL_MODEL_NFSV4) {
    psAclFn aclFn = nullptr;
    if (psGetACLFunctionPointer(&aclFn, 0) != 0) {
      TRACE(TR_ACL, "psStructACLRead: invalid 'acl' function pointer, retCode=%d\n",
            RC_ACL_NO_SECLIB);
      return RC_ACL_NO_SECLIB;
    }
    bytes.assign(room * PS_ACL_ENTRY_SIZE, 0);
    int got = room ? aclFn(const_cast<char*>(obj->name), PS_ACE_GETACL, static_cast<int>(room),
                           bytes.data())
                   : 0;
    if (got < 0) {
      int err = errno;
      rc = TransErrno(err, "acl(ACE_GETACL)");
      TRACE(TR_ACL, "psStructACLRead: got an error, errno=%d, retCode=%d\n", err, rc);
      return rc;
    }
    bytes.resize(std::min<size_t>(static_cast<size_t>(got), room) * PS_ACL_ENTRY_SIZE);
  } else {
    std::vector<Entry> e;
    rc = readObjectAcl(obj, e, "psStructACLRead");
    if (rc != 0) return rc;
    if (e.size() >= PS_ACL_MIN_POSIX_ENTRIES) {
      if (e.size() > room)
        TRACE(TR_ACL, "psStructACLRead: %zu entries, room for %zu\n", e.size(), room);
      const size_t n = std::min(e.size(), room);
      bytes.resize(n * PS_ACL_ENTRY_SIZE);
      encodeEntries(e, n, bytes.data());
    }
  }
  if (!bytes.empty()) {
    structuredAclSubblock_t sub;
    makeAclStruct(&sub, bytes.data(), static_cast<int>(bytes.size()), model, fsTypeOf(obj));
    unsigned char* out = nullptr;
    uint64_t outLen = 0;
    if (psStructAcl_SingleSubblockToBuffer(&sub, &out, &outLen) != 0) return RC_NO_MEMORY;
    memcpy(buf, out, outLen);
    *done = static_cast<unsigned>(outLen);
    dsFree(out);
  }
  if (obj->flags) *obj->flags |= PS_ACL_FLAG_READ;
  TRACE(TR_ACL, "psStructACLRead:   <--- read %u bytes\n", *done);
  return 0;
}

int psStructACLWrite(psAclObject_t* obj, void* buf, unsigned len, unsigned* done) {
  *done = 0;
  unsigned long long model = 0;
  int rc = typeOf(obj, &model, "psStructACLWrite");
  if (rc != 0) return rc;
  psAclSetFn aclSet = nullptr;
  psFaclSetFn faclSet = nullptr;
  if (model == PS_ACL_MODEL_NFSV4 && psGetACLSETFctPointers(&aclSet, &faclSet, 0) != 0) {
    TRACE(TR_ACL, "psStructACLWrite: invalid '(f)acl_set' function pointer, retCode=%d\n",
          RC_ACL_NO_SECLIB);
    return RC_ACL_NO_SECLIB;
  }
  structuredAclSubblock_t* list = nullptr;
  unsigned count = 0;
  if (psStructAcl_BufferToSubblockList(static_cast<unsigned char*>(buf), len, &list, &count) != 0) {
    TRACE(TR_ACL, "psStructACLWrite: failed to convert buffer(%p).\n", buf);
    return RC_NO_MEMORY;
  }
  std::unique_ptr<structuredAclSubblock_t, void (*)(structuredAclSubblock_t*)> owned(
      list, [](structuredAclSubblock_t* p) { dsFree(p); });
  ObjectFd f;
  bool opened = false;
  bool wrote = false;
  for (unsigned i = 0; i < count; ++i) {
    structuredAclSubblock_t& sub = list[i];
    if (sub.AclType != model && model != PS_ACL_MODEL_NFSV4) {
      TRACE(TR_ACL, "psStructACLWrite: acl type mismatch, acls are not restored.\n");
      TRACE(TR_ACL,
            "psStructACLWrite: tried to write an ACL to a FS  that doesn't support them.\n");
      *done = len;
      return 0;
    }
    if (checkAclStruct(&sub) != 0) continue;
    const unsigned entries = static_cast<unsigned>(sub.AclSize / PS_ACL_ENTRY_SIZE);
    TRACE(TR_ACL, "psStructACLWrite: ext buffer size = %d, entries=%d\n",
          static_cast<int>(sub.AclSize), static_cast<int>(entries));
    if (!mayWrite(obj)) continue;
    int r;
    if (model == PS_ACL_MODEL_NFSV4) {
      Nfs4Write w{obj, aclSet, faclSet,
                  acl_info{static_cast<int>(sub.AclType), static_cast<int>(entries),
                           static_cast<int>(PS_ACL_ENTRY_SIZE), obj->byName ? PS_ACL_INFO_ISDIR : 0,
                           sub.entries}};
      r = writeWithRetry(obj, writeNfs4, &w, "psStructACLWrite: ");
    } else {
      if (!opened) {
        rc = f.open(obj);
        if (rc != 0) return rc;
        opened = true;
      }
      PosixWrite w{&f, sub.entries, entries};
      r = writeWithRetry(obj, writePosix, &w, "psStructACLWrite: ");
    }
    if (r == -1) {
      int err = errno;
      if (noAclSupport(err)) {
        TRACE(TR_ACL,
              "psStructACLWrite: tried to write an ACL to a FS  that doesn't support them.\n");
        *done = len;
        return 0;
      }
      rc = TransErrno(err, model == PS_ACL_MODEL_NFSV4 ? "acl(ACE_SETACL)" : "acl(SETACL)");
      TRACE(TR_ACL, "psStructACLWrite: got an error, errno=%d \"%s\", retCode=%d\n", err,
            strerror(err), rc);
      return rc;
    }
    wrote = true;
  }
  // Only a list actually set counts as restored: the close applies the
  // permissions itself otherwise.
  if (wrote && obj->status) *obj->status |= PS_ACL_STATUS_RESTORED;
  *done = len;
  TRACE(TR_ACL, "psStructACLWrite ---> wrote %u bytes\n", *done);
  return 0;
}

// ---- Security library ----

int psGetACLFunctionPointer(psAclFn* out, int) {
  const SecFns& s = lookupSecFns();
  *out = s.acl;
  if (s.acl) return 0;
  TRACE(TR_ACL, "Invalid function pointer received for 'acl'.\n");
  return RC_ACL_NO_SECLIB;
}

int psGetACLSETFctPointers(psAclSetFn* setOut, psFaclSetFn* fsetOut, int) {
  const SecFns& s = lookupSecFns();
  *setOut = s.aclSet;
  *fsetOut = s.faclSet;
  if (!s.aclSet) TRACE(TR_ACL, "Invalid function pointer received for 'acl_set'.\n");
  if (!s.faclSet) TRACE(TR_ACL, "Invalid function pointer received for 'facl_set'.\n");
  return s.aclSet && s.faclSet ? 0 : RC_ACL_NO_SECLIB;
}

int psGetACLTrivialFctPointer(psAclTrivialFn* out, int) {
  const SecFns& s = lookupSecFns();
  *out = s.trivial;
  if (s.trivial) return 0;
  TRACE(TR_ACL, "Invalid function pointer received for 'acl_trivial'.\n");
  return RC_ACL_NO_SECLIB;
}
