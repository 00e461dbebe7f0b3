#include "common/unxsvc/psstubs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/fssubsys.h"

static const char trSrcFile[] = "psstubs.cpp";

namespace {
constexpr unsigned kRemoveDirEntriesFlag = 0x02000000u;
constexpr mode_t kCacheDirMode = 0700;     // the cache holds copies of file data
constexpr unsigned kAttribTypeMask = 0x7;  // object type bits of the record's type field
constexpr unsigned kAttribTypeOther = 6;   // neither file, directory nor special file
constexpr char kDevPrefix[] = "/dev/";
constexpr size_t kDevPrefixLen = sizeof kDevPrefix - 1;

// Written once by the start-up before other threads run; read without a lock.
psFileLayerSeam_t fileLayer = {};

fileSpec_t* newImgSpec(const char* name) {
  if (fileLayer.newFileSpec == nullptr) return nullptr;
  return fileLayer.newFileSpec(name, "", "");
}

const char* yesNo(int v) { return v ? "yes" : "no"; }
}  // namespace

void psSetFileLayerSeam(const psFileLayerSeam_t* seam) {
  fileLayer = seam != nullptr ? *seam : psFileLayerSeam_t{};
}

fileSpec_t* psCreateImgFileSpec(char* name) {
  if (name == nullptr) return nullptr;
  size_t len = strlen(name);
  // "/dev/" alone stays: only a device name under it loses its trailing '/'.
  if (len > kDevPrefixLen && strncmp(name, kDevPrefix, kDevPrefixLen) == 0 && name[len - 1] == '/')
    name[len - 1] = '\0';
  return newImgSpec(name);
}

fileSpec_t* psCreateImgRestSrcFileSpec(char* name, char* fsOut) {
  if (name == nullptr) return nullptr;
  fileSpec_t* spec = newImgSpec(name);
  if (spec == nullptr) return nullptr;
  if (fsOut != nullptr && fileLayer.fileSpaceOf != nullptr) {
    const char* fs = fileLayer.fileSpaceOf(spec);
    // The file space is the name itself, so it fits what the caller sized by the name.
    size_t len = fs != nullptr ? strnlen(fs, strlen(name)) : 0;
    memcpy(fsOut, fs, len);
    fsOut[len] = '\0';
  }
  return spec;
}

fileSpec_t* psCreateImgRestDestFileSpec(char* name, fileSpec_t* spec, int parse) {
  if (name == nullptr) return nullptr;
  if (parse) {
    if (fileLayer.parseDestOperand == nullptr) return nullptr;
    return fileLayer.parseDestOperand(name, spec);
  }
  return newImgSpec(name);
}

int psCheckFileType(Attrib* attrib, fileSpec_t*) {
  if (attrib == nullptr || fileLayer.attribType == nullptr) return 1;
  return (fileLayer.attribType(attrib) & kAttribTypeMask) == kAttribTypeOther ? 0 : 1;
}

void* psGetClusterHandle(int* rc) {
  if (rc != nullptr) *rc = FSUB_CLUSTER_RC_UNAVAILABLE;
  return nullptr;
}

int psGetClusterName(void*, char*, int* len) {
  if (len != nullptr) *len = 0;
  return FSUB_CLUSTER_RC_UNAVAILABLE;
}

int psInitClusterEnv() {
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  int rc = 0;
  info->platform.clusterHandle = psGetClusterHandle(&rc);
  info->clusterRC = rc;
  info->clusterRS = 0;
  info->clusterAvailable = 0;
  if (info->platform.clusterHandle != nullptr) {
    char name[FSUB_CLUSTER_NAME_LEN] = {};
    int len = static_cast<int>(sizeof name - 1);
    rc = psGetClusterName(info->platform.clusterHandle, name, &len);
    info->clusterRC = rc;
    if (rc == 0) {
      memcpy(info->clusterName, name, sizeof name);
      info->clusterName[FSUB_CLUSTER_NAME_LEN - 1] = '\0';
      info->clusterAvailable = 1;
    }
  }
  TRACE(TR_FS, "psInitClusterEnv(): cluster rc = %d, available = %d\n", info->clusterRC,
        info->clusterAvailable);
  return 0;
}

int psShow(unsigned what) {
  if (what != PS_SHOW_CLUSTER) return 0;
  // Console output of the show command; the platform writes standard output itself.
  printf("fsubIsClusterAvailable() returned: %s\n", yesNo(fsubIsClusterAvailable()));
  printf("fsubIsClusterEnabled() returned:   %s\n", yesNo(fsubIsClusterEnabled()));
  printf("   cluster return code (KVR)  = %d\n", fsubGetClusterRC());
  printf("   cluster reason code (UNIX) = %d\n", fsubGetClusterRS());
  printf("CLUSTERNODE option:                %s\n", yesNo(IsClusterNode()));
  if (fsubIsClusterAvailable()) printf("cluster name is '%s'\n", fsubGetClusterName());
  fflush(stdout);
  return 0;
}

int psInitPerformanceCounterData(void*) { return 0; }
void psReportPerformanceCounterData(void*) {}
void psCleanupPerformanceCounterData(void*) {}

int psGetBackupRequestor(backupSpec*, unsigned char, void** requestor) {
  if (requestor != nullptr) *requestor = nullptr;
  return 0;
}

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
int psDeltaCompressSupported() { return 1; }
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
  text_ = static_cast<char*>(rvqMalloc(len + 1, trSrcFile, __LINE__));
  if (text_ == nullptr) return nullptr;
  memcpy(text_, msg, len + 1);
  return text_;
}

MutexDesc* bmMutex = nullptr;

int psbmMutexInit() {
  if (bmMutex == nullptr) bmMutex = pkCreateMutex();
  return bmMutex != nullptr ? 0 : RC_NO_MEMORY;
}

void psbmMutexDestroy() {
  if (bmMutex == nullptr) return;
  pkDestroyMutex(bmMutex);
  bmMutex = nullptr;
}

int psDomainCallBack(char* name, char* out) {
  strcpy(out, name);
  return 0;
}

int psRemoveDirEntries(unsigned flags) { return flags == kRemoveDirEntriesFlag ? 1 : 0; }
unsigned char psSelEncodePattern(unsigned char kind) { return kind == 1 ? 1 : 0; }

int psFileRename(char* from, char* to) { return psFileRenameEx(from, to, 1); }

int psDcMakeCachePath(char* path) {
  if (path == nullptr || path[0] == '\0') return RC_INVALID_PARM;
  std::string p(path);
  // Parents first; a parent that cannot be made shows in the last mkdir.
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i] == '/') psMkdir(p.substr(0, i).c_str(), kCacheDirMode);
  if (psMkdir(path, kCacheDirMode) != 0 && errno != EEXIST) return TransErrno(errno, "mkdir");
  struct stat st;
  if (psStat(path, &st) != 0) return TransErrno(errno, "stat");
  if (!S_ISDIR(st.st_mode)) return TransErrno(ENOTDIR, "mkdir");
  return 0;
}

int psDcRemoveCacheFiles(char* dir, int (*isCacheFile)(const char* name)) {
  if (dir == nullptr || dir[0] == '\0' || isCacheFile == nullptr) return RC_INVALID_PARM;
  int dfd = psOpen(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return TransErrno(errno, "open");
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    int rc = TransErrno(errno, "fdopendir");
    psClose(dfd);
    return rc;
  }
  // Names are unlinked relative to the directory, so a link swapped in for the
  // directory or for an entry is never followed; subdirectories are left.
  int first = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (e == nullptr) {
      if (errno != 0 && first == 0) first = TransErrno(errno, "readdir");
      break;
    }
    if (!isCacheFile(e->d_name)) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      continue;
    if (psUnlinkAt(dirfd(d), e->d_name, 0) != 0 && errno != ENOENT && first == 0)
      first = TransErrno(errno, "unlink");
  }
  closedir(d);
  return first;
}

int psDcGetDefaultCachePath(void*, unsigned) { return RC_DC_NO_CACHE_PATH; }
int psDcMakeDirList(void*, char*) { return 0; }
int psDcGetVerificationPath(void*, unsigned) { return RC_DC_NO_CACHE_PATH; }

int psStoreSchedIDforCad() { return 0; }
void psRebootMachine() {}
void psOutOfMemoryAbort() {}
// Linux has no replacement of a file at the next reboot; callers report the
// in-use file as failed rather than as restored.
int psReplaceOnReboot(char*, char*) { return RC_NOT_SUPPORTED; }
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
int psCheckDescLength(char*) { return 0; }
int psSetCodePage() { return 0; }
void psOEMToAnsi(char*) {}
char* psConvertOemString(char* text) { return text; }
int psPrepareSystemDriveForBackup(void*) { return 0; }
int psPrepareObjectForBackup(void*, fileSpec_t*) { return 0; }
int psHandleSystemObjects(void*) { return 0; }
int psQuerySystemWriters(void*) { return 0; }
int psCreateAsrFiles(char*) { return 0; }
int psDeleteListEntry(void*, void*) { return 0; }
int psSelectVssComponent(void*, char*) { return 0; }
int psIsCatRootFile(fileSpec_t*) { return 0; }
int psIsSfpFile(fileSpec_t*) { return 0; }
int psIsWPAFile(fileSpec_t*) { return 0; }
int psIsKVRTmpFile(fileSpec_t*) { return 0; }
int psCreateClusterDiskMap(void*) { return 0; }
int cvtFromWide(const wchar_t*, char*, unsigned) { return -1; }
int cvtToWide(const char*, wchar_t*, unsigned) { return -1; }

int psFileGetTime(int, FILE*, int, int) { return 0; }
int psFileSetTime(int, FILE*, int, int) { return 0; }
int psFileRemoveEx(char*, char*) { return RC_NOT_SUPPORTED; }
int psFileEnumEntries(char*, char*, int, LinkedList_t**, unsigned) { return RC_NOT_SUPPORTED; }
int psIsHardLink(fileSpec_t*, LinkedList_t*) { return 0; }

int psIsFileSystemEfsEnabled(fileSpec_t*) { return 0; }
int psEfsEncryptionApplies(int, fileSpec_t*, Attrib*, int) { return 0; }
int psModAttrToSend(fileSpec_t*, Attrib*) { return 0; }
int psCheck4EfsEquivalence(int, Attrib*, int) { return 0; }
int psOpen4rawEfs(char*, int, unsigned long) { return 0; }
