#include "common/unx/psdynlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/unx/trseam.h"

static const char trSrcFile[] = "psdynlib.cpp";

namespace {

// The calling thread's last reason; empty when there is none.
thread_local char lastError[512];

void keepError(const char* text) {
  snprintf(lastError, sizeof lastError, "%s", text != nullptr ? text : "");
}

// Why the opened file may not be loaded, or null.
const char* refusal(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != 0 && st.st_uid != geteuid()) return "is not owned by root or the running user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is writable by group or others";
  return nullptr;
}

}  // namespace

void* psDynLoad(const char* path, int* err) {
  int dummy = 0;
  if (err == nullptr) err = &dummy;
  *err = 0;
  if (path == nullptr) {
    *err = EINVAL;
    keepError("no library file name");
    return nullptr;
  }
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *err = errno;
    char text[sizeof lastError];
    snprintf(text, sizeof text, "%s: %s", path, strerror(*err));
    keepError(text);
    return nullptr;
  }
  struct stat st;
  const char* why = nullptr;
  if (fstat(fd, &st) != 0) {
    *err = errno;
    why = strerror(*err);
  } else if ((why = refusal(st)) != nullptr) {
    *err = EACCES;
  }
  if (why != nullptr) {
    char text[sizeof lastError];
    snprintf(text, sizeof text, "%s: %s", path, why);
    keepError(text);
    TRACE(TR_ENCRYPT, "psDynLoad(): refusing '%s': %s\n", path, why);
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
