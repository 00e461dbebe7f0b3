#include "common/unx/psdynlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/unx/trseam.h"

static const char trSrcFile[] = "psdynlib.cpp";

namespace {

// The calling thread's last reason; empty when there is none.
thread_local char lastError[512];

void keepError(const char* text) {
  snprintf(lastError, sizeof lastError, "%s", text != nullptr ? text : "");
}

// Why an opened object may not be trusted, or null: one that another user
// owns or could write could have been changed under the process.
const char* refusal(const struct stat& st, bool dir) {
  if (dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return dir ? "is not a directory" : "is not a regular file";
  if (st.st_uid != 0 && st.st_uid != geteuid()) return "is not owned by root or the running user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is writable by group or others";
  return nullptr;
}

// 0 when the opened object may be trusted, else an errno value (EACCES for
// a refusal) with *why saying why.
int checkOpened(int fd, bool dir, const char** why) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    *why = strerror(e);
    return e;
  }
  *why = refusal(st, dir);
  return *why != nullptr ? EACCES : 0;
}

int openRetry(int at, const char* name, int flags) {
  int fd;
  do {
    fd = at >= 0 ? openat(at, name, flags) : open(name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Keeps "file: why", or "directory 'what' why, looking for file" when what
// names the directory that failed: the reason comes before the library's
// file, so that a record too short for both long paths cuts the file's, not
// the reason. A refusal (err EACCES) is traced, a name that does not open is
// not.
void refuse(const char* file, const char* what, const char* why, int err) {
  char text[sizeof lastError];
  if (what != nullptr)
    snprintf(text, sizeof text, "directory '%s' %s, looking for %s", what, why, file);
  else
    snprintf(text, sizeof text, "%s: %s", file, why);
  keepError(text);
  if (err == EACCES) TRACE(TR_ENCRYPT, "psDynLoad(): refusing %s\n", text);
}

}  // namespace

void* psDynLoadBelow(const char* dir, const char* file, int* err) {
  int dummy = 0;
  if (err == nullptr) err = &dummy;
  *err = 0;
  if (dir == nullptr || file == nullptr || dir[0] == '\0' || file[0] == '\0' || file[0] == '/') {
    *err = EINVAL;
    keepError("no library file name");
    return nullptr;
  }
  std::string dirPath(dir);
  const std::string full = (dirPath.back() == '/' ? dirPath : dirPath + "/") + file;
  // Each directory from dir down is opened from the one above and checked
  // before the next is looked up in it: a name in a directory nobody else
  // may write cannot be pointed elsewhere between the check and its use.
  // A directory reached through a link is checked itself, as any other; the
  // library file is no link.
  int fd = openRetry(-1, dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string at = dirPath;
  const char* name = file;
  int openErr = errno;
  for (;;) {
    if (fd < 0) {
      *err = openErr;
      refuse(full.c_str(), at.c_str(), strerror(*err), *err);
      return nullptr;
    }
    const char* why = nullptr;
    if ((*err = checkOpened(fd, true, &why)) != 0) {
      refuse(full.c_str(), at.c_str(), why, *err);
      close(fd);
      return nullptr;
    }
    const char* slash = strchr(name, '/');
    if (slash == nullptr) break;
    const std::string part(name, static_cast<size_t>(slash - name));
    const int next = openRetry(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    openErr = errno;
    close(fd);
    fd = next;
    at += "/" + part;
    name = slash + 1;
  }
  const int dirFd = fd;
  fd = openRetry(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  close(dirFd);
  if (fd < 0) {
    *err = errno;
    refuse(full.c_str(), nullptr, strerror(*err), *err);
    return nullptr;
  }
  const char* why = nullptr;
  if ((*err = checkOpened(fd, false, &why)) != 0) {
    refuse(full.c_str(), nullptr, why, *err);
    close(fd);
    return nullptr;
  }
  // Loading through the checked descriptor: the name could be pointed at
  // another file between the check and a load by name.
  char byFd[64];
  snprintf(byFd, sizeof byFd, "/proc/self/fd/%d", fd);
  dlerror();
  void* h = dlopen(byFd, RTLD_NOW);
  if (h == nullptr) {
    *err = errno != 0 ? errno : ENOEXEC;
    keepError(dlerror());
  }
  close(fd);
  return h;
}

void* psDynLoad(const char* path, int* err) {
  const char* slash = path != nullptr ? strrchr(path, '/') : nullptr;
  if (slash == nullptr) return psDynLoadBelow(path, nullptr, err);
  const std::string dir = slash == path ? "/" : std::string(path, static_cast<size_t>(slash - path));
  return psDynLoadBelow(dir.c_str(), slash + 1, err);
}

void* psDynSymbol(void* handle, const char* name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  dlerror();
  return dlsym(handle, name);
}

int psDynUnload(void* handle) {
  if (handle == nullptr) return -1;
  if (dlclose(handle) == 0) return 0;
  keepError(dlerror());
  return -1;
}

void psDynLastError(char* buf, unsigned len) {
  if (buf == nullptr || len == 0) return;
  memset(buf, 0, len);
  strncpy(buf, lastError, len - 1);
  lastError[0] = '\0';
}

const char* psSecureGetenv(const char* name) { return secure_getenv(name); }

int psDynProcessId() { return static_cast<int>(getpid()); }
