#include "vyr/vyrstub.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/thrd/psthread.h"
#include "common/unx/psdynlib.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "vyrstub.cpp";

namespace {

// The two key texts handed to the crypto library's initialisation: 512
// hexadecimal digits each. Our own library ignores them.
constexpr unsigned CRYPT_LIB_KEY_TEXT_LEN = 512;
constexpr char CRYPT_LIB_KEY_TEXT1[] =
    "1CFCAD234C510280F0246A5E7964AA5FF00552A6EBB5A021CAD9DADCF8305BE3"
    "19DCE1BE09CAEC0DBC9A29A7132390734EE825E3652D2722F9DC0BC9AE4A638A"
    "78E569F1795470D2FFA8B7E4F9D0EF669AB0B5FD4EB30F3B476C88EF9590969D"
    "09FD23C95D2A930CF35DF70C52C2C7D58AE58B033DD75D79C768CB27DE04E148"
    "0B37A35C772A816DE8ACCC02317CE9802708C9083B79E355D240E5D7EE7AC074"
    "82FF10655AE4A1E5DE8FA7AFE45D6B7B669DD639387787809C84A1B9AA934602"
    "F0933B5FC2E47D8F16012731971BA1AE1636BDD6CEC3B06DC63E67901E4D34F7"
    "CA5EDCDE7A6809057F352415FEC0F39D35FC0603A100F99503B43B6F2ACD8941";
constexpr char CRYPT_LIB_KEY_TEXT2[] =
    "7E27C4DC3B26C719B98B0FB67C215C3F01F18EEA4907567FD2C87DAB13304348"
    "652FF05B32B00FE1AA44AAC4D4513BB0087AFA15DCFCE9AB3CBDDD6F5F163B88"
    "7BF9BA1EC4028F8DE53DF1159FAC731715E519F36D967050047351107272D615"
    "80A2FD77F3A829C0BA3A5C4D5288019830BF51B22AA3DC7CEA2AC0530D77391B"
    "6B577AEB53557FFAB42A56CEF095F413C5E10B0E3D2B8334EA389DC96C87D8AE"
    "47B040385040F86B539BE6D7E8F1EAD49A8240E555A899503BD8CEC10B11DF8B"
    "F1BD7493890181E23B85A61671D9FDE3DC81E307ECB1E73E579D49043000F24D"
    "EE2FCC82D6FB966EFEFC93FCA8F3FA24087F9139D7B5437FB2E9D07D9F0EEF66";
static_assert(sizeof CRYPT_LIB_KEY_TEXT1 - 1 == CRYPT_LIB_KEY_TEXT_LEN);
static_assert(sizeof CRYPT_LIB_KEY_TEXT2 - 1 == CRYPT_LIB_KEY_TEXT_LEN);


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
