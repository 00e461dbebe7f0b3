#include "common/unxsvc/psplugin.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/mem/rvqmem.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "psplugin.cpp";

namespace {

constexpr char kPluginSubdir[] = "plugins";
constexpr char kCandidatePattern[] = "libPlug*";
constexpr char kSecurityLibrary[] = "libsec.so";
constexpr unsigned kPathRoom = 1024;

// The installation directory with its trailing '/': RVQ_DIR when set, not
// empty and within kPathRoom, else the default.
void installDir(char* out) {
  if (psGetBADir(out, kPathRoom) != RC_OK) snprintf(out, kPathRoom, "%s", PS_DEFAULT_BA_DIR);
}

piNameList* newNode(const char* name) {
  piNameList* node =
      static_cast<piNameList*>(rvqCalloc(1, sizeof(piNameList), trSrcFile, __LINE__));
  if (node == nullptr) return nullptr;
  size_t len = strlen(name);
  if (len > PI_NAME_MAX) len = 0;  // empty rather than cut; callers check first
  memcpy(node->name, name, len);
  node->name[len] = '\0';
  return node;
}

void logLoaderError(const char* what, const char* name) {
  const char* why = dlerror();
  TRLOG(TR_FS, what, name);
  TRLOG(TR_FS, "%s\n", why != nullptr ? why : "");
}

void* securityLibrary = nullptr;
std::once_flag securityLibraryOnce;

}  // namespace

int psGetPluginInstallDir(char* out) {
  char dir[kPathRoom];
  installDir(dir);
  // A cut path would name some other directory: none rather than that.
  if (snprintf(out, kPathRoom, "%s%s", dir, kPluginSubdir) >= static_cast<int>(kPathRoom)) {
    out[0] = '\0';
    return 0;
  }
  struct stat st;
  if (stat(out, &st) == 0) {
    // A plugins entry that is no directory holds no plug-ins: no directory
    // rather than the default installation's, which this installation
    // did not ask for.
    if (!S_ISDIR(st.st_mode)) out[0] = '\0';
    return 0;
  }
  snprintf(out, kPathRoom, "%s%s", PS_DEFAULT_BA_DIR, kPluginSubdir);
  return 0;
}

unsigned char psPluginMakeDirList(piNameList** list, unsigned* status) {
  if (*list != nullptr) {
    *status = PI_STAT_DIRLIST_EXISTS;
    return 0;
  }
  char dir[kPathRoom];
  psGetPluginInstallDir(dir);
  // A directory too long for a node is no plug-in directory.
  if (strlen(dir) > PI_NAME_MAX) dir[0] = '\0';
  *list = newNode(dir);
  if (*list == nullptr) {
    *status = PI_STAT_DIRLIST_EXISTS;
    return 0;
  }
  *status = PI_STAT_DIRLIST_MADE;
  return 1;
}

unsigned char psPluginMakeCandidateList(piNameList* dirs, piNameList** out, unsigned* status) {
  if (dirs == nullptr || *out != nullptr) {
    *status = PI_STAT_CANDLIST_EXISTS;
    return 0;
  }
  *status = PI_STAT_CANDLIST_MADE;
  unsigned count = 0;
  piNameList** tail = out;
  for (piNameList* d = dirs; d != nullptr; d = d->next) {
    DIR* dp = opendir(d->name);
    if (dp == nullptr) {
      TRACE(TR_FS, "psPluginMakeCandidateList: cannot open directory '%s', errno %d\n", d->name,
            errno);
      psPluginFreeList(*out);
      *out = nullptr;
      *status |= PI_STAT_OPENDIR_FAILED;
      return 0;
    }
    // readdir on one stream of our own is thread-safe.
    for (struct dirent* e = readdir(dp); e != nullptr; e = readdir(dp)) {
      if (fnmatch(kCandidatePattern, e->d_name, 0) != 0) continue;
      char path[PI_NAME_MAX + 2];
      int len = snprintf(path, sizeof path, "%s/%s", d->name, e->d_name);
      // A cut name would load some other file: such a file is not a candidate.
      if (len < 0 || static_cast<unsigned>(len) > PI_NAME_MAX) {
        TRACE(TR_FS, "psPluginMakeCandidateList: name too long in '%s', skipped\n", d->name);
        continue;
      }
      piNameList* node = newNode(path);
      if (node == nullptr) break;
      *tail = node;
      tail = &node->next;
      ++count;
    }
    closedir(dp);
  }
  if (count == 0) *status |= PI_STAT_NO_FILE;
  return static_cast<unsigned char>(count);
}

void psPluginFreeList(piNameList* list) {
  while (list != nullptr) {
    piNameList* next = list->next;
    rvqFree(list, trSrcFile, __LINE__);
    list = next;
  }
}

int psPluginIsValid(char* file, int** handle) {
  void* h = dlopen(file, RTLD_NOW);
  *handle = static_cast<int*>(h);
  if (h == nullptr) {
    logLoaderError("dlopen() of %s failed.\n", file);
    return 0;
  }
  return psGetProcAddress(*handle, const_cast<char*>("piQueryApp")) != nullptr ? 1 : 0;
}

void* psGetProcAddress(int* handle, char* name) {
  dlerror();
  void* p = dlsym(handle, name);
  if (p == nullptr) logLoaderError("dlsym() of %s failed.\n", name);
  return p;
}

int psPluginUnload(int* handle) {
  if (handle == nullptr) return -1;
  return dlclose(handle) == 0 ? 0 : -1;
}

void* psGetFunctionPointer(const char* name) {
  // Every thread may ask first; the library is opened exactly once.
  std::call_once(securityLibraryOnce, [] { securityLibrary = dlopen(kSecurityLibrary, RTLD_NOW); });
  if (securityLibrary == nullptr) {
    TRACE(TR_ACL, "ACL:psGetFunctionPointer: invalid handle to '%s'.\n", kSecurityLibrary);
    return nullptr;
  }
  void* p = dlsym(securityLibrary, name);
  if (p == nullptr)
    TRACE(TR_ACL, "ACL:psGetFunctionPointer: invalid function pointer returned for '%s'.\n", name);
  return p;
}
