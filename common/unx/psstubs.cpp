/*
 * Answers platform questions, largely with constants, and does a few small jobs. The working parts
 * are the error text held by OSStringError, the creation and destruction of bmMutex, the rename
 * wrapper and the making of the cache directory. The other functions keep no state and can be
 * called in any order.
 */
#include "common/unx/psstubs.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/thrd/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "psstubs.cpp";

namespace {
constexpr unsigned kRemoveDirEntriesFlag = 0x02000000u;
constexpr mode_t kCacheDirMode = 0700;  // the cache holds copies of file data
}  // namespace

int psSupportsLanFree() { return 1; }
int psSupportsSnapshot() { return 0; }
int psSupportsImage() { return 1; }
int psSupportsNas() { return 1; }
int psPluginSupported() { return 1; }
int psRawImgSupported() { return 1; }
int psZelIsSupported() { return 1; }
int psDRCDImgSupported() { return 0; }
int psIsJournalSupported() { return 0; }
int psValidOsLevel() { return 1; }
int psDeltaCompressSupported() { return 0; }
int psIsDeferredClusterStartup() { return 1; }
int psIsSysObjValidDomain() { return 0; }
int psIsSysStateValidDomain() { return 0; }
int psIsRegistryValidDomain() { return 0; }
uint32_t psGetSupportedObjTypes() { return 0; }
int psIsSupportedObjType(uint32_t) { return 0; }
int psIsSysObjAvailable(uint8_t) { return 0; }

OSStringError::~OSStringError() {
  if (text_ != nullptr) rvqFree(text_, trSrcFile, __LINE__);
}

const char* OSStringError::psGetErrorTranslation(unsigned err) {
  if (text_ != nullptr) rvqFree(text_, trSrcFile, __LINE__);
  text_ = nullptr;
  char buf[256];
  // The GNU form: the result may be a static text rather than buf.
  const char* msg = strerror_r(static_cast<int>(err), buf, sizeof buf);
  size_t len = strlen(msg);
  // Copied to the heap because msg may point into buf, which ends with this call. Without memory
  // the result is null and no text is held.
  text_ = static_cast<char*>(rvqMalloc(len + 1, trSrcFile, __LINE__));
  if (text_ == nullptr) return nullptr;
  memcpy(text_, msg, len + 1);
  return text_;
}

MutexDesc* bmMutex = nullptr;

int psbmMutexInit() {
  // A repeated call keeps the existing mutex. The check takes no lock, so two threads must not
  // make the first call together.
  if (bmMutex == nullptr) bmMutex = pkCreateMutex();
  return bmMutex != nullptr ? 0 : RC_NO_MEMORY;
}

void psbmMutexDestroy() {
  if (bmMutex == nullptr) return;
  pkDestroyMutex(bmMutex);
  bmMutex = nullptr;
}

int psDomainCallBack(char* name, char* out) {
  // out must have room for the whole name and its terminating null; no length is passed.
  strcpy(out, name);
  return 0;
}

// The whole value is compared, not one bit: 0x02000001 gives 0.
int psRemoveDirEntries(unsigned flags) { return flags == kRemoveDirEntriesFlag ? 1 : 0; }
unsigned char psSelEncodePattern(unsigned char kind) { return kind == 1 ? 1 : 0; }

int psFileRename(char* from, char* to) { return psFileRenameEx(from, to, 1); }

int psDcMakeCachePath(char* path) {
  if (path == nullptr || path[0] == '\0') return RC_INVALID_PARM;
  std::string p(path);
  // Parents first; a parent that cannot be made shows in the last mkdir.
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i] == '/') psMkdir(p.substr(0, i).c_str(), kCacheDirMode);
  // EEXIST is accepted here, but it also comes back when the name is a plain file, so the stat
  // below checks for a directory.
  if (psMkdir(path, kCacheDirMode) != 0 && errno != EEXIST) return TransErrno(errno, "mkdir");
  struct stat st;
  if (psStat(path, &st) != 0) return TransErrno(errno, "stat");
  if (!S_ISDIR(st.st_mode)) return TransErrno(ENOTDIR, "mkdir");
  return 0;
}

int psDcGetDefaultCachePath(void*, unsigned) { return RC_DC_NO_CACHE_PATH; }

// From here to the end the functions have no effect. Those with an output buffer leave it
// untouched, so callers must go by the return value, such as the 1 from psGetRvqEnvVar.
int psStoreSchedIDforCad() { return 0; }
void psRebootMachine() {}
void psOutOfMemoryAbort() {}
int psReplaceOnReboot(char*, char*) { return 0; }
int psGetRvqEnvVar(int, char*, unsigned) { return 1; }
int psFileCaseDirectory(char*, char*, char*) { return RC_NOT_SUPPORTED; }
void psSignalUnload(int) {}
int psSysObjCleanupForBackup(unsigned, fileSpec_t*, int) { return 0; }
int psSysObjDoPrepare(unsigned, fileSpec_t*, Attrib*) { return 0; }
int psVssBackupComplete(unsigned, void*) { return 0; }
void psDeleteVssSnapshot(void*) {}
int psGetSystemExcludeList(LinkedList_t*) { return 0; }
int psIsClusterDisk(char*) { return 0; }
void InitSupportedSystemObjTypes() {}
int psFileSubsystemInit() { return 0; }
int psFileSubsystemPostInit() { return 0; }
int psFileSubsystemTerm() { return 0; }
int psLogFinalStats() { return 0; }
