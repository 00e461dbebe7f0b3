#include "common/unx/psfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "psfile.cpp";

namespace {

// Every address handed out by the mapping calls, with the base and length
// munmap needs (a window may start inside its first page).
struct Mapping {
  void* base;
  size_t length;
};
std::mutex mappingsLock;
std::map<unsigned char*, Mapping> mappings;

unsigned char* remember(void* base, size_t length, size_t delta) {
  unsigned char* addr = static_cast<unsigned char*>(base) + delta;
  std::lock_guard<std::mutex> guard(mappingsLock);
  mappings[addr] = {base, length};
  return addr;
}

int openRetrying(const char* path, int flags, mode_t mode) { return psOpen(path, flags, mode); }

// Maps [offset, offset + length) of fd read-only; null with errno on failure.
unsigned char* mapWindow(int fd, uint64_t offset, size_t length) {
  uint64_t page = psGetAllocationGranularity();
  uint64_t start = offset - offset % page;
  size_t delta = static_cast<size_t>(offset - start);
  void* base = mmap(nullptr, length + delta, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) return nullptr;
  return remember(base, length + delta, delta);
}

// Removes the entries of the open directory dfd, then nothing else; returns
// the first failure's code. Entries are reached by name relative to dfd and
// subdirectories are opened with O_NOFOLLOW, so a link swapped in for a
// directory is removed, not walked.
int removeContents(int dfd) {
  DIR* d = fdopendir(dfd);
  if (!d) {
    int rc = TransErrno(errno, "fdopendir");
    close(dfd);
    return rc;
  }
  int first = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) {
      if (errno != 0 && first == 0) first = TransErrno(errno, "readdir");
      break;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && first == 0) first = TransErrno(errno, "fstatat");
      continue;
    }
    int rc = 0;
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0)
        rc = TransErrno(errno, "openat");
      else
        rc = removeContents(sub);
      if (unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) != 0 && rc == 0)
        rc = TransErrno(errno, "rmdir");
    } else if (unlinkat(dirfd(d), e->d_name, 0) != 0 && errno != ENOENT) {
      rc = TransErrno(errno, "unlink");
    }
    if (rc != 0 && first == 0) first = rc;
  }
  closedir(d);
  return first;
}

// The components of a path, in order; empty ones and "." are dropped.
void pushComponents(const char* path, std::deque<std::string>* out, bool atFront) {
  std::deque<std::string> parts;
  for (const char* p = path; *p;) {
    const char* end = strchr(p, '/');
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (n > 0 && !(n == 1 && p[0] == '.')) parts.emplace_back(p, n);
    p += n;
    if (*p == '/') ++p;
  }
  if (atFront)
    out->insert(out->begin(), parts.begin(), parts.end());
  else
    out->insert(out->end(), parts.begin(), parts.end());
}

void copyName(char* out, const std::string& in) {
  size_t n = in.size() < PS_WALK_NAME_SIZE - 1 ? in.size() : PS_WALK_NAME_SIZE - 1;
  memcpy(out, in.data(), n);
  out[n] = '\0';
}

// Bounds the links one walk follows, as the kernel bounds a path's.
constexpr int kMaxWalkLinks = 40;

}  // namespace

int psOpen(const char* path, int flags, mode_t mode) {
  return psOpenAt(AT_FDCWD, path, flags, mode);
}

int psOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  int fd;
  do fd = openat(dirFd, name, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

namespace {

// A stream over an open descriptor (a failed open's -1 passes through as
// null); the descriptor is closed when no stream can be made.
FILE* streamOver(int fd, const char* fmode) {
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, fmode);
  if (f == nullptr) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

}  // namespace

FILE* psOpenStream(const char* path, int flags, const char* fmode, mode_t perm) {
  return streamOver(psOpen(path, flags, perm), fmode);
}

int psOpenOwnFile(const char* path, int flags, mode_t perm) {
  // O_NONBLOCK: a FIFO opened for writing without a reader fails with ENXIO
  // and one opened for reading returns at once; either way it is refused
  // below instead of holding the program in open. O_NOCTTY: a terminal
  // planted at the name never becomes the program's.
  const int fd =
      psOpen(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, perm);
  if (fd < 0) {
    if (errno == ENXIO) errno = EPERM;  // a FIFO or socket without a peer
    return -1;
  }
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0) || st.st_nlink != 1)
    // Another user's file would take what the program writes and stay
    // theirs; a second name of a file lets a writable directory reach a file
    // outside it. A file of root is no one's plant: root keeps shared logs
    // that ordinary users write to.
    err = EPERM;
  else if ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    err = errno;
  else if ((flags & O_TRUNC) != 0 && psFtruncate(fd, 0) != 0)
    err = errno;
  if (err != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

FILE* psOpenOwnStream(const char* path, int flags, const char* fmode, mode_t perm) {
  return streamOver(psOpenOwnFile(path, flags, perm), fmode);
}

ssize_t psRead(int fd, void* buf, size_t len) {
  ssize_t n;
  do n = read(fd, buf, len);
  while (n < 0 && errno == EINTR);
  return n;
}

int psWriteFull(int fd, const void* buf, size_t len, size_t* done) {
  const char* p = static_cast<const char*>(buf);
  size_t dummy;
  if (!done) done = &dummy;
  *done = 0;
  while (*done < len) {
    ssize_t n = write(fd, p + *done, len - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {
      errno = 0;
      return -1;
    }
    *done += static_cast<size_t>(n);
  }
  return 0;
}

int psRename(const char* from, const char* to) { return rename(from, to); }

int psSyncDirOf(const char* path) {
  const char* slash = strrchr(path, '/');
  std::string dir =
      slash != nullptr ? std::string(path, static_cast<size_t>(slash - path) + 1) : ".";
  int fd = psOpen(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -1;
  int rc = fsync(fd);
  int e = errno;
  close(fd);
  errno = e;
  return rc;
}

int psMakeTemp(char* templ) { return mkostemp(templ, O_CLOEXEC); }

int psFstat(int fd, struct stat* st) { return fstat(fd, st); }
int psLstat(const char* path, struct stat* st) { return lstat(path, st); }
int psFsync(int fd) { return fsync(fd); }
int psFtruncate(int fd, uint64_t length) { return ftruncate(fd, static_cast<off_t>(length)); }
int psFchmod(int fd, mode_t mode) { return fchmod(fd, mode); }
int psUnlink(const char* path) { return unlink(path); }
ssize_t psReadLink(const char* path, char* buf, size_t size) { return readlink(path, buf, size); }
int psMkdir(const char* path, mode_t mode) { return mkdir(path, mode); }
int psClose(int fd) { return close(fd) != 0 && errno != EINTR ? -1 : 0; }
int psUnlinkAt(int dirFd, const char* name, int flags) { return unlinkat(dirFd, name, flags); }
int psMknodAt(int dirFd, const char* name, mode_t mode, unsigned major, unsigned minor) {
  return mknodat(dirFd, name, mode, makedev(major, minor));
}
int psFchmodAt(int dirFd, const char* name, mode_t mode, int flags) {
  return fchmodat(dirFd, name, mode, flags);
}
int psBirthTime(int fd, struct timespec* born) {
  struct statx stx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0) return -1;
  if (!(stx.stx_mask & STATX_BTIME)) {
    errno = ENODATA;
    return -1;
  }
  born->tv_sec = stx.stx_btime.tv_sec;
  born->tv_nsec = stx.stx_btime.tv_nsec;
  return 0;
}
int psFstatAt(int dirFd, const char* name, struct stat* st, int flags) {
  return fstatat(dirFd, name, st, flags);
}
int psFchownAt(int dirFd, const char* name, uid_t uid, gid_t gid, int flags) {
  return fchownat(dirFd, name, uid, gid, flags);
}
int psUtimensAt(int dirFd, const char* name, const struct timespec times[2], int flags) {
  return utimensat(dirFd, name, times, flags);
}
int psFutimens(int fd, const struct timespec times[2]) { return futimens(fd, times); }
int psFchown(int fd, uid_t uid, gid_t gid) { return fchown(fd, uid, gid); }
int psLchown(const char* path, uid_t uid, gid_t gid) { return lchown(path, uid, gid); }
int psChmod(const char* path, mode_t mode) { return chmod(path, mode); }
int psStat(const char* path, struct stat* st) { return stat(path, st); }
int psAccess(const char* path, int how) { return access(path, how); }
int psRmdir(const char* path) { return rmdir(path); }
char* psRealPath(const char* path, char* out) { return realpath(path, out); }
int psLockSharedNoWait(int fd) {
  struct flock lk;
  memset(&lk, 0, sizeof lk);
  lk.l_type = F_RDLCK;
  lk.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &lk);
}
namespace {
thread_local psEffectiveIdsHold* heldIds = nullptr;
}  // namespace

psEffectiveIdsHold::psEffectiveIdsHold() : outer_(heldIds) { heldIds = this; }
psEffectiveIdsHold::~psEffectiveIdsHold() { heldIds = outer_; }
uid_t psEffectiveIdsHold::uid() {
  if (!haveUid_) uid_ = geteuid(), haveUid_ = true;
  return uid_;
}
gid_t psEffectiveIdsHold::gid() {
  if (!haveGid_) gid_ = getegid(), haveGid_ = true;
  return gid_;
}

uid_t psEffectiveUid() { return heldIds != nullptr ? heldIds->uid() : geteuid(); }
gid_t psEffectiveGid() { return heldIds != nullptr ? heldIds->gid() : getegid(); }

namespace {

// The mask read from the process's status: -2 not yet read, -1 not to be
// told, else the mask.
std::atomic<int> creationMask{-2};

int readCreationMask() {
  const int fd = psOpen("/proc/self/status", O_RDONLY);
  if (fd < 0) return -1;
  char buf[4096];
  size_t have = 0;
  for (;;) {
    const ssize_t n = psRead(fd, buf + have, sizeof buf - 1 - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (have == sizeof buf - 1) break;
  }
  psClose(fd);
  buf[have] = '\0';
  const char* line = strstr(buf, "\nUmask:");
  if (!line) return -1;
  char* end = nullptr;
  const unsigned long mask = strtoul(line + 7, &end, 8);
  return end != line + 7 && mask <= 0777 ? static_cast<int>(mask) : -1;
}

}  // namespace

int psCreationMask(mode_t* mask) {
  int m = creationMask.load(std::memory_order_acquire);
  if (m == -2) {
    m = readCreationMask();
    creationMask.store(m, std::memory_order_release);
  }
  if (m < 0) return -1;
  *mask = static_cast<mode_t>(m);
  return 0;
}

int psFileOpen(char* path, unsigned long access, unsigned, unsigned flags, unsigned, unsigned mode,
               int* rc) {
  int dummy;
  if (!rc) rc = &dummy;
  *rc = 0;
  if (!path) {
    *rc = RC_INVALID_PARM;
    return -1;
  }
  int oflags = (access & PS_ACCESS_READWRITE) ? O_RDWR : O_RDONLY;
  if ((flags & PS_OPEN_CREATE_NEW) == PS_OPEN_CREATE_NEW)
    oflags |= O_CREAT | O_EXCL;
  else if (flags & PS_OPEN_CREATE)
    oflags |= O_CREAT;
  int fd = openRetrying(path, oflags | O_CLOEXEC, mode);
  TRACE(TR_FILEOPS, "psFileOpen: %s flags 0x%x: handle %d\n", path, oflags, fd);
  if (fd < 0) *rc = TransErrno(errno, "open");
  return fd;
}

int psFileClose(int handle) { return close(handle); }

unsigned psFileRead(int handle, void* buffer, unsigned length, int* rc) {
  int dummy;
  if (!rc) rc = &dummy;
  *rc = 0;
  ssize_t n = psRead(handle, buffer, length);
  if (n < 0) {
    *rc = TransErrno(errno, "read");
    return 0;
  }
  return static_cast<unsigned>(n);
}

unsigned psFileWrite(int handle, void* buffer, unsigned length, int* rc) {
  int dummy;
  if (!rc) rc = &dummy;
  *rc = 0;
  ssize_t n;
  do {
    errno = 0;
    n = write(handle, buffer, length);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    *rc = errno ? TransErrno(errno, "write") : 0;
    return 0;
  }
  return static_cast<unsigned>(n);
}

int psFileSeek(int handle, unsigned offset, unsigned char origin) {
  return psFileSeek64(handle, offset, origin, nullptr);
}

int psFileSeek64(int handle, uint64_t offset, uint8_t whence, uint64_t* position) {
  int w = whence == PS_SEEK_CUR ? SEEK_CUR : whence == PS_SEEK_END ? SEEK_END : SEEK_SET;
  if (whence > PS_SEEK_END) return RC_INVALID_PARM;
  off_t p = lseek(handle, static_cast<off_t>(offset), w);
  if (p < 0) return TransErrno(errno, "lseek");
  if (position) *position = static_cast<uint64_t>(p);
  return 0;
}

int psFileExists(char* path) {
  if (!path || !path[0]) return 0;
  return access(path, F_OK) == 0;
}

int psFileGetFileSize(char* path, unsigned long long* size) {
  if (!path || !size) return RC_INVALID_PARM;
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOENT ? RC_NOT_FOUND : TransErrno(errno, "stat");
  *size = static_cast<unsigned long long>(st.st_size);
  return 0;
}

int psFileRemove(char* path, unsigned long long* size) {
  if (!path) return RC_INVALID_PARM;
  struct stat st;
  bool known = lstat(path, &st) == 0;
  if (unlink(path) != 0) return TransErrno(errno, "unlink");
  if (size) *size = known ? static_cast<unsigned long long>(st.st_size) : 0;
  return 0;
}

int psFileRemoveDir(char* path) {
  if (!path) return RC_INVALID_PARM;
  if (rmdir(path) != 0) return TransErrno(errno, "rmdir");
  return 0;
}

int psFileRemoveDirEx(char* path) {
  if (!path) return RC_INVALID_PARM;
  int dfd = openRetrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (dfd < 0) return TransErrno(errno, "opendir");
  int rc = removeContents(dfd);
  if (rmdir(path) != 0 && rc == 0) rc = TransErrno(errno, "rmdir");
  return rc;
}

int psFileRenameEx(char* from, char* to, int replace) {
  if (!from || !to) return RC_INVALID_PARM;
  if (replace == 1) {
    if (rename(from, to) != 0) return TransErrno(errno, "rename");
    return 0;
  }
  if (psRenameAtNoReplace(AT_FDCWD, from, AT_FDCWD, to) != 0) return TransErrno(errno, "rename");
  return 0;
}

namespace {

std::string below(const std::string& dir, const std::string& name) {
  return dir + (dir.back() == '/' ? "" : "/") + name;
}

// A walk stops at the link name in dir, pointing to target, for why.
void refuseLink(const std::string& dir, const std::string& name, const char* target, uid_t owner,
                psLinkRefusal_t why, psRefusedLink_t* refused) {
  const std::string linkName = below(dir, name);
  TRACE(TR_FILEOPS, "psOpenParentByRule: link %s -> %s owned by %u not followed (reason %d)\n",
        linkName.c_str(), target, static_cast<unsigned>(owner), static_cast<int>(why));
  if (refused) {
    copyName(refused->link, linkName);
    copyName(refused->target, target);
    refused->why = why;
  }
}

std::atomic<psLinkJudged_t> linkJudged{nullptr};

// Whether rule follows a link of status st; else the reason in *why.
bool ruleFollows(const psLinkRule_t& rule, const struct stat& st, psLinkRefusal_t* why) {
  if (!rule.followOwn) {
    *why = PS_LINK_NONE_FOLLOWED;
    return false;
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    *why = PS_LINK_NOT_OWNED;
    return false;
  }
  const bool timed = rule.madeFrom.tv_sec != 0 || rule.madeFrom.tv_nsec != 0;
  // A change time equal to the start may be a change made just after it
  // within the same clock tick.
  if (timed &&
      (st.st_ctim.tv_sec > rule.madeFrom.tv_sec || (st.st_ctim.tv_sec == rule.madeFrom.tv_sec &&
                                                    st.st_ctim.tv_nsec >= rule.madeFrom.tv_nsec))) {
    *why = PS_LINK_MADE_SINCE;
    return false;
  }
  return true;
}

// Opens the directories of pending one below the other from dfd (whose full
// name is walked; the walk owns it), following a link only where rule does,
// its target by the same rule; *links counts the links followed. 0 with the
// last directory in *out; RC_SYMLINK with the link in *refused; else -1 with
// errno set.
int walkDirs(int dfd, std::string walked, std::deque<std::string> pending, const psLinkRule_t& rule,
             psRefusedLink_t* refused, int* links, int* out) {
  auto fail = [&](int err) {
    close(dfd);
    errno = err;
    return -1;
  };
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    int next = openat(dfd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      const int err = errno;
      // The link is judged and read through one descriptor of it: a link
      // swapped in at its name meanwhile (by whoever may write the
      // directory) is neither judged for it nor read.
      const int lfd = openat(dfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (lfd < 0) return fail(err);
      struct stat st;
      if (fstat(lfd, &st) != 0 || !S_ISLNK(st.st_mode)) {
        close(lfd);
        return fail(err);
      }
      if (psLinkJudged_t hook = linkJudged.load()) hook(below(walked, name).c_str());
      char target[PS_WALK_NAME_SIZE];
      const ssize_t n = readlinkat(lfd, "", target, sizeof target - 1);
      const int readErr = errno;
      close(lfd);
      errno = readErr;
      target[n > 0 ? n : 0] = '\0';
      psLinkRefusal_t why;
      if (!ruleFollows(rule, st, &why)) {
        refuseLink(walked, name, target, st.st_uid, why, refused);
        close(dfd);
        return RC_SYMLINK;
      }
      if (n <= 0) return fail(errno);
      if (++*links > kMaxWalkLinks) return fail(ELOOP);
      pushComponents(target, &pending, true);
      if (target[0] == '/') {
        next = openRetrying("/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (next < 0) return fail(errno);
        close(dfd);
        dfd = next;
        walked = "/";
      }
      continue;
    }
    if (next < 0) return fail(errno);
    close(dfd);
    dfd = next;
    walked = below(walked, name);
  }
  *out = dfd;
  return 0;
}

int openParentWalk(const char* base, const char* path, int* dirFd, const char** leaf,
                   psRefusedLink_t* refused, const psLinkRule_t& rule) {
  if (!path || !dirFd || !leaf) return RC_INVALID_PARM;
  *dirFd = -1;
  const char* slash = strrchr(path, '/');
  const char* last = slash ? slash + 1 : path;
  if (!*last || strcmp(last, ".") == 0 || strcmp(last, "..") == 0) return RC_INVALID_PARM;

  size_t baseLen = base ? strlen(base) : 0;
  if (baseLen > 0 && strncmp(path, base, baseLen) != 0) return RC_INVALID_PARM;
  std::string walked = baseLen > 0 ? std::string(base) : (path[0] == '/' ? "/" : ".");
  int dfd = openRetrying(walked.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd < 0) return TransErrno(errno, "open");

  std::deque<std::string> pending;
  pushComponents(std::string(path + baseLen, last).c_str(), &pending, false);
  int links = 0;
  const int rc = walkDirs(dfd, walked, std::move(pending), rule, refused, &links, dirFd);
  if (rc == -1) return TransErrno(errno, "openat");
  if (rc == 0) *leaf = last;
  return rc;
}

std::atomic<psBeforeMkdir_t> beforeMkdir{nullptr};

// One directory of a path being made: name below dfd (whose full name is
// dir) is opened, made first when missing; a link found there is followed
// where rule follows it (to a directory that exists), else refused. The
// descriptor, or -1: RC_SYMLINK in *rc for a refused link, else *rc -1 with
// errno and failed filled.
int openOrMakeDir(int dfd, const std::string& dir, const std::string& name, mode_t mode,
                  const psLinkRule_t& rule, psRefusedLink_t* refused, psMakeDirsFailure_t* failed,
                  unsigned* made, int* rc, bool make = true) {
  auto fail = [&](int err, bool making) {
    if (failed) {
      copyName(failed->name, below(dir, name));
      failed->making = making;
    }
    errno = err;
    *rc = -1;
    return -1;
  };
  if (name == "..") return fail(EINVAL, false);
  const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int next = openat(dfd, name.c_str(), flags);
  if (next < 0 && errno == ENOENT && make) {
    if (psBeforeMkdir_t hook = beforeMkdir.load()) hook(below(dir, name).c_str());
    if (mkdirat(dfd, name.c_str(), mode) == 0) {
      ++*made;
    } else if (errno != EEXIST) {
      return fail(errno, true);
    }
    // Whatever is at the name now is taken as it is: a directory made by
    // another thread is used, a link swapped in for the new one is judged
    // by its owner and change time like any other.
    next = openat(dfd, name.c_str(), flags);
  }
  if (next >= 0) return next;
  const int err = errno;
  struct stat st;
  if ((err == ELOOP || err == ENOTDIR) && fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    // The link itself is the first step of the walk from its directory.
    const int from = openat(dfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (from < 0) return fail(errno, false);
    int links = 0;
    const int walked =
        walkDirs(from, dir, std::deque<std::string>{name}, rule, refused, &links, &next);
    if (walked == 0) return next;
    if (walked == RC_SYMLINK) {
      *rc = RC_SYMLINK;
      return -1;
    }
    return fail(errno, false);
  }
  return fail(err, false);
}

int makeDirsWalk(const char* base, const char* path, mode_t mode, const psLinkRule_t& rule,
                 int* dirFd, psRefusedLink_t* refused, psMakeDirsFailure_t* failed,
                 unsigned* made) {
  unsigned count = 0;
  if (made) *made = 0;
  if (!path || !dirFd) {
    errno = EINVAL;
    return -1;
  }
  *dirFd = -1;
  const size_t baseLen = base ? strlen(base) : 0;
  if (baseLen > 0 && strncmp(path, base, baseLen) != 0) {
    errno = EINVAL;
    return -1;
  }
  std::string walked = baseLen > 0 ? std::string(base) : (path[0] == '/' ? "/" : ".");
  int dfd = openRetrying(walked.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd < 0) {
    const int err = errno;
    if (failed) {
      copyName(failed->name, walked);
      failed->making = false;
    }
    errno = err;
    return -1;
  }
  std::deque<std::string> parts;
  pushComponents(path + baseLen, &parts, false);
  int rc = 0;
  for (const std::string& name : parts) {
    int next = openOrMakeDir(dfd, walked, name, mode, rule, refused, failed, &count, &rc);
    if (next < 0) {
      const int err = errno;
      close(dfd);
      if (made) *made = count;
      errno = err;
      return rc;
    }
    close(dfd);
    dfd = next;
    walked = below(walked, name);
  }
  if (made) *made = count;
  *dirFd = dfd;
  return 0;
}

}  // namespace

// CLOCK_REALTIME_COARSE is the clock Linux stamps inode times with; the
// finer CLOCK_REALTIME can run up to a tick ahead of it, so a link made just
// after a fine reading could carry an earlier change time.
void psFileClockNow(struct timespec* now) {
  if (clock_gettime(CLOCK_REALTIME_COARSE, now) != 0) clock_gettime(CLOCK_REALTIME, now);
}

int psOpenParentByRule(const char* base, const char* path, const psLinkRule_t& rule, int* dirFd,
                       const char** leaf, psRefusedLink_t* refused) {
  return openParentWalk(base, path, dirFd, leaf, refused, rule);
}

int psOpenParentNoFollow(const char* base, const char* path, int* dirFd, const char** leaf,
                         psRefusedLink_t* refused) {
  return openParentWalk(base, path, dirFd, leaf, refused, PS_LINKS_OWN);
}

int psOpenParentNoLinks(const char* base, const char* path, int* dirFd, const char** leaf,
                        psRefusedLink_t* refused) {
  return openParentWalk(base, path, dirFd, leaf, refused, PS_LINKS_NONE);
}

int psMakeDirsNoLinks(const char* base, const char* path, mode_t mode, int* dirFd,
                      psRefusedLink_t* refused, psMakeDirsFailure_t* failed, unsigned* made) {
  return makeDirsWalk(base, path, mode, PS_LINKS_NONE, dirFd, refused, failed, made);
}

int psMakeDirsByRule(const char* base, const char* path, mode_t mode, const psLinkRule_t& rule,
                     int* dirFd, psRefusedLink_t* refused, psMakeDirsFailure_t* failed,
                     unsigned* made) {
  return makeDirsWalk(base, path, mode, rule, dirFd, refused, failed, made);
}

int psOpenDirByRuleAt(int dirFd, const char* dir, const char* name, bool make, mode_t mode,
                      const psLinkRule_t& rule, psRefusedLink_t* refused,
                      psMakeDirsFailure_t* failed, unsigned* made, int* rc) {
  unsigned count = 0;
  *rc = 0;
  const int fd = openOrMakeDir(dirFd, dir && *dir ? dir : ".", name ? name : "", mode, rule,
                               refused, failed, &count, rc, make);
  if (made) *made += count;
  return fd;
}

psBeforeMkdir_t psSetBeforeMkdir(psBeforeMkdir_t hook) { return beforeMkdir.exchange(hook); }
psLinkJudged_t psSetLinkJudged(psLinkJudged_t hook) { return linkJudged.exchange(hook); }

int psRenameAt(int fromDir, const char* from, int toDir, const char* to) {
  return renameat(fromDir, from, toDir, to);
}

int psRenameAtNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // The file system cannot refuse a replacement atomically: a hard link
  // fails on an existing target, then the old name goes.
  if (linkat(fromDir, from, toDir, to, 0) != 0) return -1;
  return unlinkat(fromDir, from, 0);
}

int psRemoveEntriesAt(int dirFd, bool (*pick)(const char* name, void* arg), void* arg) {
  if (!pick) return RC_INVALID_PARM;
  // "." of the descriptor is the directory itself, whatever its name leads
  // to by now; the read needs a descriptor of its own.
  int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return TransErrno(errno, "openat");
  DIR* d = fdopendir(fd);
  if (!d) {
    int rc = TransErrno(errno, "fdopendir");
    close(fd);
    return rc;
  }
  int first = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) {
      if (errno != 0 && first == 0) first = TransErrno(errno, "readdir");
      break;
    }
    if (e->d_type == DT_DIR || !pick(e->d_name, arg)) continue;
    // Without AT_REMOVEDIR a directory is refused (EISDIR), a link removed itself.
    if (unlinkat(dirfd(d), e->d_name, 0) != 0 && errno != ENOENT && errno != EISDIR && first == 0)
      first = TransErrno(errno, "unlink");
  }
  closedir(d);
  return first;
}

uid_t psRealUid() { return getuid(); }

int psLinkAt(int fromDir, const char* from, int toDir, const char* to) {
  return linkat(fromDir, from, toDir, to, 0);
}

int psSymlinkAt(const char* target, int dirFd, const char* name) {
  return symlinkat(target, dirFd, name);
}

namespace {

std::atomic<int> unnamedRefusal{0};
// Set once linking a descriptor itself was refused: the kernel lets only a
// holder of CAP_DAC_READ_SEARCH (newer kernels: also the file's opener) do
// it. The /proc entry is taken at once from then on.
std::atomic<bool> linkByProc{false};

}  // namespace

int psOpenUnnamedAt(int dirFd, int flags, mode_t mode) {
  if (const int err = unnamedRefusal.load(std::memory_order_relaxed)) {
    errno = err;
    return -1;
  }
  // "." of the descriptor is the directory itself, whatever its name leads to.
  return psOpenAt(dirFd, ".", flags | O_TMPFILE, mode);
}

bool psUnnamedLinkable() {
  if (geteuid() == 0) return true;
  return access("/proc/self/fd", X_OK) == 0;
}

int psLinkUnnamedAt(int fd, int toDir, const char* to) {
  if (!linkByProc.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", toDir, to, AT_EMPTY_PATH) == 0) return 0;
    // Refused, the kernel answers as if there were no file.
    if (errno != ENOENT) return -1;
  }
  char proc[40];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, proc, toDir, to, AT_SYMLINK_FOLLOW) != 0) return -1;
  linkByProc.store(true, std::memory_order_relaxed);
  return 0;
}

int psSetUnnamedRefusal(int err) { return unnamedRefusal.exchange(err); }

unsigned psGetAllocationGranularity() {
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<unsigned>(page) : 4096u;
}

unsigned char* psFileMap(char* path, unsigned long long* size, int* rc) {
  int dummy;
  if (!rc) rc = &dummy;
  *rc = 0;
  if (!path || !size) {
    *rc = RC_INVALID_PARM;
    return nullptr;
  }
  int fd = openRetrying(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    *rc = TransErrno(errno, "open");
    return nullptr;
  }
  struct stat st;
  unsigned char* addr = nullptr;
  if (fstat(fd, &st) != 0) {
    *rc = TransErrno(errno, "fstat");
  } else {
    *size = static_cast<unsigned long long>(st.st_size);
    if (st.st_size > 0) {
      addr = mapWindow(fd, 0, static_cast<size_t>(st.st_size));
      if (!addr) *rc = TransErrno(errno, "mmap");
    }
  }
  close(fd);  // the mapping keeps the file
  return addr;
}

unsigned char* psFileMapEx(char* path, unsigned long long offset, unsigned length,
                           unsigned long long* mappedSize) {
  if (!path) return nullptr;
  int fd = openRetrying(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  struct stat st;
  unsigned char* addr = nullptr;
  if (fstat(fd, &st) == 0 && offset < static_cast<unsigned long long>(st.st_size)) {
    unsigned long long left = static_cast<unsigned long long>(st.st_size) - offset;
    size_t len = length == 0 || length > left ? static_cast<size_t>(left) : length;
    addr = mapWindow(fd, offset, len);
    if (addr && mappedSize) *mappedSize = len;
  }
  close(fd);
  return addr;
}

int psCreateFileMap(char* path, unsigned long long* size, int* fileHandle) {
  if (!path) return -1;
  int fd = openRetrying(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st;
  int mapHandle = -1;
  if (fstat(fd, &st) == 0) mapHandle = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (mapHandle < 0) {
    close(fd);
    return -1;
  }
  if (size) *size = static_cast<unsigned long long>(st.st_size);
  if (fileHandle)
    *fileHandle = fd;
  else
    close(fd);
  return mapHandle;
}

unsigned char* psFileMapView(int mapHandle, unsigned long long offset, unsigned length) {
  struct stat st;
  if (fstat(mapHandle, &st) != 0) return nullptr;
  unsigned long long end = static_cast<unsigned long long>(st.st_size);
  if (offset >= end) return nullptr;
  unsigned long long left = end - offset;
  size_t len = length == 0 || length > left ? static_cast<size_t>(left) : length;
  return mapWindow(mapHandle, offset, len);
}

void psFileUnmap(unsigned char* address) {
  if (!address) return;
  Mapping m;
  {
    std::lock_guard<std::mutex> guard(mappingsLock);
    auto it = mappings.find(address);
    if (it == mappings.end()) return;
    m = it->second;
    mappings.erase(it);
  }
  munmap(m.base, m.length);
}
