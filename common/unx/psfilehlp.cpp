#include "common/unx/psfilehlp.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "psfilehlp.cpp";

namespace {

// Where temporary names are made: the system's temporary directory, as the
// C library's own temporary names are; the six X become the unique part.
constexpr char kTempTemplate[] = P_tmpdir "/rvqXXXXXX";
static_assert(sizeof kTempTemplate <= L_tmpnam, "a temporary name fits the callers' buffers");

// Collapses runs of '/' in place with one forward walk: a character is moved
// back by the number of '/' dropped before it; the terminator moves too.
template <typename Ch>
void collapseSlashes(Ch* path) {
  if (path == nullptr) return;
  size_t shift = 0;
  for (size_t i = 0;; ++i) {
    if (path[i] == Ch('/') && path[i + 1] == Ch('/')) {
      ++shift;
      continue;
    }
    path[i - shift] = path[i];
    if (path[i] == Ch(0)) return;
  }
}

}  // namespace

int psFileTempName(char* buf) {
  if (buf == nullptr) return -1;
  char name[sizeof kTempTemplate];
  memcpy(name, kTempTemplate, sizeof name);
  // The file is made here, exclusively: a name handed out without its file
  // could be taken, or planted as a link, by another process before the
  // caller opens it.
  int fd = psMakeTemp(name);
  if (fd < 0) {
    TRACE(TR_FILEOPS, "psFileTempName(): cannot create a temporary file '%s'; errno=%d (%s)\n",
          name, errno, strerror(errno));
    buf[0] = '\0';
    return -1;
  }
  psClose(fd);
  memcpy(buf, name, sizeof name);
  return 0;
}

int psFileTempNameEx(char* buf, char*) { return psFileTempName(buf); }

int psGetAccessibleTempName(const char*, char*, int, char* out) { return psFileTempName(out); }

int psFileLock(int fd, int cmd, int type, long long start, int whence, long long len) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = static_cast<short>(type);
  lock.l_whence = static_cast<short>(whence);
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(len);
  int rc;
  do {
    rc = fcntl(fd, cmd, &lock);
  } while (rc < 0 && errno == EINTR);
  TRACE(TR_FILEOPS, "psFileLock(): fcntl(%d, %d) type=%d start=%lld len=%lld rc=%d\n", fd, cmd,
        type, start, len, rc);
  return rc;
}

long psFileLockTest(int fd, int type, long long start, int whence, long long len) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = static_cast<short>(type);
  lock.l_whence = static_cast<short>(whence);
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(len);
  if (fcntl(fd, F_GETLK, &lock) < 0) return -1;
  if (lock.l_type == F_UNLCK) return 0;
  return static_cast<long>(lock.l_pid);
}

int psGetCurrentDir(char* out, unsigned size) {
  if (out != nullptr && size > 0 && getcwd(out, size) != nullptr) return RC_OK;
  const int err = out == nullptr || size == 0 ? EINVAL : errno;
  if (out != nullptr && size > 0) out[0] = '\0';
  TRACE(TR_FILEOPS, "psGetCurrentDir: getcwd failed, errno = %d\n", err);
  // Not TransErrno's table: an operand made absolute fails as too long when
  // its directory does not fit, and what the parsers cannot name is unknown.
  switch (err) {
    case ENOMEM: return RC_NO_MEMORY;
    case EACCES: return RC_ACCESS_DENIED;
    case EINVAL: return RC_INVALID_PARM;
    case ERANGE: return RC_OPERAND_TOO_LONG;
    default: return RC_UNKNOWN_ERROR;
  }
}

unsigned psBuildCurrentPath(char* out, char* name) {
  if (out == nullptr || name == nullptr || strchr(name, '/') != nullptr) return 0;
  char cwd[PS_CURRENT_PATH_DIR_SIZE];
  const char* pwd = getenv("PWD");
  // PWD comes from the environment: one longer than the directory's room is
  // not used, so out's size stays bounded by the name's.
  if (pwd == nullptr || strlen(pwd) >= sizeof cwd) {
    if (getcwd(cwd, sizeof cwd - 1) == nullptr) cwd[0] = '\0';
    pwd = cwd;
  }
  const char* rest = name;
  while (*rest != '\0' && isspace(static_cast<unsigned char>(*rest))) ++rest;
  // out may be name itself: build the result aside first.
  size_t dirLen = strlen(pwd);
  size_t restLen = strlen(rest);
  char* joined = static_cast<char*>(malloc(dirLen + restLen + 2));
  if (joined == nullptr) return 0;
  memcpy(joined, pwd, dirLen);
  joined[dirLen] = '/';
  memcpy(joined + dirLen + 1, rest, restLen + 1);
  memcpy(out, joined, dirLen + restLen + 2);
  free(joined);
  return 0;
}

int psIsFileSymLink(char* path, char* target) {
  char buf[PS_SYMLINK_TARGET_SIZE];
  memset(buf, 0, sizeof buf);
  if (psReadLink(path, buf, sizeof buf - 1) >= 0) {
    if (target != nullptr) memcpy(target, buf, strlen(buf) + 1);
    return RC_OK;
  }
  int err = errno;
  if (err == ENOENT || err == EINVAL || err == EACCES) return RC_NOT_FOUND;
  if (TR_GENERAL || TR_FILEOPS)
    trSeamPrintf(trSrcFile, __LINE__,
                 "psIsFileSymLink: Error reading symbolic link%s, errno = %d\n", path, err);
  int rc = TransErrno(err, "readlink");
  errno = err;
  return rc;
}

int psDeleteSymLink(char* path) {
  if (psUnlink(path) == 0) return RC_OK;
  int err = errno;
  if (err != ENOENT)
    TRACE(TR_FILEOPS, "psDeleteSymLink: Error deleting symbolic link %s, errno = %d\n", path, err);
  int rc = TransErrno(err, "unlink");
  errno = err;
  return rc;
}

int psFileCreateDir(char* path, void*) {
  TRACE(TR_ENTER, "psFileCreateDir(%s): Entry.\n", path);
  int rc = psMkdir(path, 0777);
  int err = rc == 0 ? 0 : errno;
  TRACE(TR_EXIT, "psFileCreateDir, mkdir rc = %d, errno = %d.\n", rc, err);
  if (rc == 0) return RC_OK;
  int code = TransErrno(err, "psFileCreateDir:mkdir");
  errno = err;
  return code;
}

int psReadDir(DIR* dir, dirent* entry, dirent** result) {
  if (dir == nullptr) {
    trSeamPrintf(trSrcFile, __LINE__, "psReadDir: dirp is null -> return!\n");
    return -1;
  }
  TRACE(TR_FILEOPS, "psReadDir: Checking next entry of: %s\n", entry ? entry->d_name : "");
  // readdir_r is deprecated on Linux; readdir on a stream that one thread
  // reads is safe there, and the entry is copied to the caller's buffer.
  errno = 0;
  dirent* next = readdir(dir);
  int rc = next == nullptr ? errno : 0;
  if (next != nullptr && entry != nullptr) {
    // The system's record may end right after its name: copy the fixed
    // fields and the name, never a whole dirent from it.
    memcpy(entry, next, offsetof(dirent, d_name));
    size_t nameLen = strnlen(next->d_name, sizeof entry->d_name - 1);
    memcpy(entry->d_name, next->d_name, nameLen);
    entry->d_name[nameLen] = '\0';
    next = entry;
  }
  if (result != nullptr) *result = next;
  if (next == nullptr)
    TRACE(TR_FILEOPS, "psReadDir: no more entry! [readdir_r ret_code=%d]\n", rc);
  else
    TRACE(TR_FILEOPS, "psReadDir: next entry: %s, [readdir_r ret_code=%d]\n", next->d_name, rc);
  return rc;
}

namespace {

// The directories psOpenDirNoFollow opened on this thread inside a
// psDirChainScope, outermost first: held[i + 1] lies directly or further
// below held[i].
struct DirChain {
  struct Held {
    std::string path;  // absolute, without a trailing delimiter
    int fd;            // a duplicate of the directory's descriptor
  };
  unsigned scopes = 0;
  std::vector<Held> held;

  void clear() {
    for (const Held& h : held) close(h.fd);
    held.clear();
  }
  ~DirChain() { clear(); }

  // Drops what is not an ancestor of p (p itself included: a directory
  // read again is opened again).
  void trimTo(const std::string& p) {
    while (!held.empty()) {
      const std::string& a = held.back().path;
      const bool ancestor = a == "/" ? p.size() > 1
                                     : p.size() > a.size() && p.compare(0, a.size(), a) == 0 &&
                                           p[a.size()] == '/';
      if (ancestor) return;
      close(held.back().fd);
      held.pop_back();
    }
  }

  // fd of p opened relative to its kept parent, or -1 with errno 0 when the
  // parent is not kept (the caller walks the path), or -1 with the errno.
  int openBelowParent(const std::string& p) {
    errno = 0;
    const size_t cut = p.rfind('/');
    if (held.empty() || cut == std::string::npos) return -1;
    const std::string parent = cut == 0 ? "/" : p.substr(0, cut);
    const std::string leaf = p.substr(cut + 1);
    if (held.back().path != parent || leaf.empty() || leaf == "." || leaf == "..") return -1;
    int fd = psOpenAt(held.back().fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0 && errno == 0) errno = EACCES;
    return fd;
  }

  void keep(const std::string& p, int fd) {
    if (held.size() >= PS_DIR_CHAIN_MAX) return;
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) held.push_back(Held{p, copy});
  }
};

thread_local DirChain tlsDirChain;
// The innermost walk start living on this thread, or null.
thread_local psDirChainStart* tlsStart = nullptr;

// A directory's name as the walks compare it: without trailing delimiters.
std::string dirName(const char* path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

psDirChainScope::psDirChainScope() { ++tlsDirChain.scopes; }

psDirChainScope::~psDirChainScope() {
  if (--tlsDirChain.scopes == 0) tlsDirChain.clear();
}

unsigned psDirChainHeld() { return static_cast<unsigned>(tlsDirChain.held.size()); }

int psOpenDirByRule(const char* path, const psLinkRule_t& rule, int* fd, psRefusedLink_t* refused) {
  if (path == nullptr || *path == '\0' || fd == nullptr) return RC_INVALID_PARM;
  *fd = -1;
  const std::string p = dirName(path);
  if (p == "/") {
    *fd = psOpen("/", O_PATH | O_DIRECTORY);
    return *fd >= 0 ? 0 : TransErrno(errno, "open");
  }
  int parent = -1;
  const char* leaf = nullptr;
  const int rc = psOpenParentByRule(nullptr, p.c_str(), rule, &parent, &leaf, refused);
  if (rc != 0) return rc;
  // The directory holding the last name, as the reports name it.
  const size_t cut = static_cast<size_t>(leaf - p.c_str());
  const std::string holder = cut == 0 ? "." : cut == 1 ? "/" : p.substr(0, cut - 1);
  int openRc = 0;
  const int dir = psOpenDirByRuleAt(parent, holder.c_str(), leaf, false, 0, rule, refused, nullptr,
                                    nullptr, &openRc);
  const int err = errno;
  psClose(parent);
  if (dir < 0) return openRc == RC_SYMLINK ? RC_SYMLINK : TransErrno(err, "openat");
  *fd = dir;
  return 0;
}

psDirChainStart::psDirChainStart(const char* path, const psLinkRule_t& rule) : outer_(tlsStart) {
  const std::string p = dirName(path != nullptr ? path : "");
  if (p.size() >= sizeof path_) {
    rc_ = RC_FILE_NAME_TOO_LONG;
  } else {
    memcpy(path_, p.c_str(), p.size() + 1);
    rc_ = psOpenDirByRule(path_, rule, &fd_, &refused_);
  }
  tlsStart = this;
}

psDirChainStart::~psDirChainStart() {
  if (fd_ >= 0) psClose(fd_);
  tlsStart = outer_;
}

DIR* psOpenDirNoFollow(const char* path, int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  if (!path || !*path) {
    *err = ENOENT;
    return nullptr;
  }
  // Trailing delimiters name the same directory; the walk wants a last name.
  const std::string p = dirName(path);
  DirChain& chain = tlsDirChain;
  const bool chained = chain.scopes > 0 && p[0] == '/' && p.find("//") == std::string::npos;
  int fd = -1;
  if (chained) chain.trimTo(p);
  const psDirChainStart* start = tlsStart;
  if (start != nullptr && start->fd() >= 0 && p == start->path()) {
    // A walk's start: the directory its name led to when the walk began,
    // whatever the name leads to now.
    fd = psOpenAt(start->fd(), ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
      *err = errno;
      return nullptr;
    }
  } else if (chained && (fd = chain.openBelowParent(p)) < 0 && errno != 0) {
    *err = errno;
    return nullptr;
  }
  if (fd >= 0) {
    // opened below the kept parent
  } else if (p == "/") {
    fd = psOpen("/", O_RDONLY | O_DIRECTORY);
  } else {
    int parent = -1;
    const char* leaf = nullptr;
    psRefusedLink_t refused;
    errno = 0;
    int rc = psOpenParentNoFollow(nullptr, p.c_str(), &parent, &leaf, &refused);
    if (rc != 0) {
      *err = rc == RC_SYMLINK ? ELOOP : (errno != 0 ? errno : EACCES);
      return nullptr;
    }
    fd = psOpenAt(parent, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    int saved = errno;
    psClose(parent);
    errno = saved;
  }
  if (fd < 0) {
    *err = errno;
    return nullptr;
  }
  if (chained) chain.keep(p, fd);
  DIR* d = fdopendir(fd);
  if (!d) {
    *err = errno;
    psClose(fd);
  }
  return d;
}

int psCloseDir(DIR* dir) { return dir ? closedir(dir) : 0; }

int psDirStatAt(DIR* dir, const char* name, struct stat* st, int flags) {
  if (!dir || !name || !st) {
    errno = EINVAL;
    return -1;
  }
  return fstatat(dirfd(dir), name, st, flags);
}

int psGetBADir(char* out, unsigned size) {
  if (out == nullptr) return RC_INVALID_PARM;
  const char* dir = getenv("RVQ_DIR");
  if (dir == nullptr || dir[0] == '\0') dir = PS_DEFAULT_BA_DIR;
  size_t len = strlen(dir);
  bool addSlash = dir[len - 1] != '/';
  // The directory comes from the environment: never copy more than out holds.
  if (len + (addSlash ? 1 : 0) + 1 > size) {
    if (size > 0) out[0] = '\0';
    return RC_INVALID_PARM;
  }
  memcpy(out, dir, len);
  if (addSlash) out[len++] = '/';
  out[len] = '\0';
  return RC_OK;
}

void psRemoveUnnecessaryDelimiters(char* path) { collapseSlashes(path); }
void psRemoveUnnecessaryDelimiters(wchar_t* path) { collapseSlashes(path); }

int psKeysReadable() { return tcgetpgrp(STDIN_FILENO) == getpid() ? 1 : 0; }

int psKeyhit(unsigned char* key) {
  if (!psKeysReadable()) return 0;
  struct termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 0;
  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return 0;
  unsigned char byte = 0;
  ssize_t n = psRead(STDIN_FILENO, &byte, 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (n != 1) return 0;
  if (key != nullptr) *key = byte;
  return 1;
}

unsigned char psGetkey() {
  unsigned char key = 0;
  while (psKeyhit(&key) != 1) psSuspendCPU(1);
  return key;
}

// Not resumed after a signal: the end signal of the shutdown is what cuts a
// managed thread's pause short.
void psSuspendCPU(unsigned seconds) { sleep(seconds); }

int psLocalTime(const long* t, std::tm& out) {
  time_t when = t ? static_cast<time_t>(*t) : 0;
  if (localtime_r(&when, &out) != nullptr) return 0;
  memset(&out, 0, sizeof out);
  return -1;
}
