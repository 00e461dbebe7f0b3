#include "vyr/vyrstub.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/enc/cryptconst.h"
#include "common/thrd/psthread.h"
#include "common/unx/psdynlib.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "vyrstub.cpp";

namespace {

constexpr const char* kEntryNames[VYR_ENTRY_COUNT] = {
#define VYR_ENTRY(KIND, NAME, RET, PARAMS, ARGS) "METAC_" #NAME,
#include "vyr/vyrentries.def"
#undef VYR_ENTRY
};

constexpr int kMinorTooLarge = 9;
constexpr int kMinorMissingEntry = 5;
constexpr int kMinorNoContext = 10;
constexpr int kMinorNoMemory = 15;

void setStatus(VYR_STATUS_t* st, int major, int minor, const char* desc) {
  st->major = major;
  st->minor = minor;
  snprintf(st->desc, sizeof st->desc, "%s", desc);
}

// A directory the search may use: absolute (a relative one would depend on
// the working directory) and short enough for the library file behind it.
bool usableDir(const std::string& dir) {
  return !dir.empty() && dir[0] == '/' &&
         dir.size() <= VYR_PATH_MAX - (sizeof VYR_LIBRARY_FILE - 1);
}

// The directories to try, in order: directory, each element of
// LD_LIBRARY_PATH and its parent, directory again when the variable is set.
// Empty and relative elements are passed over; a privileged process does
// not see the variable at all.
std::vector<std::string> searchList(const char* directory) {
  std::vector<std::string> dirs;
  if (directory != nullptr) dirs.emplace_back(directory);
  const char* env = psSecureGetenv("LD_LIBRARY_PATH");
  if (env != nullptr) {
    std::string path(env);
    size_t from = 0;
    while (from < path.size()) {
      size_t colon = path.find(':', from);
      if (colon == std::string::npos) colon = path.size();
      std::string elem = path.substr(from, colon - from);
      from = colon + 1;
      if (elem.empty() || elem[0] != '/') continue;
      dirs.push_back(elem);
      size_t slash = elem.rfind('/');
      if (slash != 0) dirs.push_back(elem.substr(0, slash));
    }
    if (directory != nullptr) dirs.emplace_back(directory);
  }
  return dirs;
}

// Loads dir's library and resolves its entries into ctx; status tells why not.
bool tryDirectory(VYR_t* ctx, const std::string& dir, VYR_STATUS_t* status) {
  if (!usableDir(dir)) return false;
  std::string file = dir + VYR_LIBRARY_FILE;
  int err = 0;
  void* h = psDynLoadBelow(dir.c_str(), VYR_LIBRARY_FILE + 1, &err);
  if (h == nullptr) {
    char text[VYR_DESC_SIZE];
    VYRC_GetLibraryError(text, sizeof text);
    setStatus(status, VYR_MAJOR_RESOURCE, err, text);
    TRACE(TR_ENCRYPT, "VYRC_Init(): cannot load '%s': %s\n", file.c_str(), status->desc);
    return false;
  }
  ctx->handle = h;
  if (VYR_initialize_functions(ctx) != 1) {
    TRACE(TR_ENCRYPT, "VYRC_Init(): '%s' lacks entry points\n", file.c_str());
    psDynUnload(h);
    ctx->handle = nullptr;
    memset(ctx->entries, 0, sizeof ctx->entries);
    setStatus(status, VYR_MAJOR_BAD_CALL, kMinorMissingEntry, "Failure in loading functions");
    return false;
  }
  setStatus(status, VYR_MAJOR_OK, 0, "OK");
  return true;
}

}  // namespace

VYR_t* VYRC_Init(VYR_STATUS_t* status, const char* directory) {
  if (status == nullptr) return nullptr;
  memset(status, 0, sizeof *status);
  setStatus(status, VYR_MAJOR_OK, 0, "OK");
  if ((directory != nullptr && strlen(directory) > VYR_PATH_MAX) ||
      strlen(CRYPT_LIB_KEY_TEXT1) > CRYPT_LIB_KEY_TEXT_LEN ||
      strlen(CRYPT_LIB_KEY_TEXT2) > CRYPT_LIB_KEY_TEXT_LEN) {
    setStatus(status, VYR_MAJOR_BAD_CALL, kMinorTooLarge, "Parameter is too large");
    status->mode = -1;
    return nullptr;
  }
  VYR_t* ctx = static_cast<VYR_t*>(calloc(1, sizeof(VYR_t)));
  if (ctx == nullptr) {
    setStatus(status, VYR_MAJOR_RESOURCE, kMinorNoMemory, "Malloc failed");
    return nullptr;
  }
  std::string found;
  for (const std::string& dir : searchList(directory)) {
    if (tryDirectory(ctx, dir, status)) {
      found = dir;
      break;
    }
  }
  if (ctx->handle == nullptr) {
    free(ctx);
    return nullptr;
  }
  // The library's initialisation runs with no library context yet.
  ctx->libCtx = VYRC_lib_init(ctx, status, found.c_str(), CRYPT_LIB_KEY_TEXT1, CRYPT_LIB_KEY_TEXT2);
  if (ctx->libCtx == nullptr) {
    psDynUnload(ctx->handle);
    free(ctx);
    return nullptr;
  }
  return ctx;
}

int VYR_initialize_functions(VYR_t* ctx) {
  if (ctx == nullptr) return -2;
  for (int i = 0; i < VYR_ENTRY_COUNT; ++i) {
    ctx->entries[i].name = kEntryNames[i];
    ctx->entries[i].addr = nullptr;
  }
  for (int i = 0; i < VYR_ENTRY_COUNT; ++i) {
    ctx->entries[i].addr = VYRC_GetProcAddress(ctx->handle, kEntryNames[i]);
    if (ctx->entries[i].addr == nullptr) return -2;
  }
  return 1;
}

int VYRC_Cleanup(VYR_t* ctx, VYR_STATUS_t* status) {
  if (status == nullptr) return -2;
  memset(status, 0, sizeof *status);
  setStatus(status, VYR_MAJOR_OK, 0, "OK");
  if (ctx == nullptr) {
    setStatus(status, VYR_MAJOR_BAD_CALL, kMinorNoContext, "VYR has not been initialized");
    status->mode = -1;
    return 2;
  }
  if (ctx->handle != nullptr) {
    if (ctx->entries[VYR_IX_lib_cleanup].addr != nullptr) VYRC_lib_cleanup(ctx, status);
    if (VYRC_FreeLibrary(ctx->handle) != 0) {
      char text[VYR_DESC_SIZE];
      int err = errno;
      VYRC_GetLibraryError(text, sizeof text);
      setStatus(status, VYR_MAJOR_RESOURCE, err, text);
    }
  }
  ctx->handle = nullptr;
  free(ctx);
  return status->major == VYR_MAJOR_OK ? 1 : -2;
}

// ---- forwarders, one per entry of vyrentries.def ----

#define VYR_UNAVAILABLE_VYR_INT(RET) static_cast<RET>(-2)
#define VYR_UNAVAILABLE_VYR_PTR(RET) nullptr
#define VYR_UNAVAILABLE_VYR_VOID(RET) void()
#define VYR_ENTRY(KIND, NAME, RET, PARAMS, ARGS)                                              \
  RET VYRC_##NAME(VYR_t* ctx VYR_TAIL PARAMS) {                                               \
    using Fn = RET (*)(void* libCtx VYR_TAIL PARAMS);                                         \
    if (ctx == nullptr || ctx->entries[VYR_IX_##NAME].addr == nullptr)                        \
      return VYR_UNAVAILABLE_##KIND(RET);                                                     \
    return reinterpret_cast<Fn>(ctx->entries[VYR_IX_##NAME].addr)(ctx->libCtx VYR_TAIL ARGS); \
  }
#include "vyr/vyrentries.def"
#undef VYR_ENTRY

// ---- platform helpers ----

int VYRC_GetProcessId() { return psDynProcessId(); }

unsigned long VYRC_GetThreadId() { return static_cast<unsigned long>(psThreadSelf()); }

int VYRC_CreateMutex(pthread_mutex_t* mutex) { return psMutexInit(mutex, nullptr); }
int VYRC_LockMutex(pthread_mutex_t* mutex) { return psMutexLock(mutex); }
int VYRC_UnlockMutex(pthread_mutex_t* mutex) { return psMutexUnlock(mutex); }
int VYRC_DestroyMutex(pthread_mutex_t* mutex) { return psMutexDestroy(mutex); }

void* VYRC_LoadLibrary(const char* path) { return psDynLoad(path, nullptr); }
int VYRC_FreeLibrary(void* handle) { return psDynUnload(handle); }
void* VYRC_GetProcAddress(void* handle, const char* name) { return psDynSymbol(handle, name); }
void VYRC_GetLibraryError(char* buffer, unsigned length) { psDynLastError(buffer, length); }
