#include "shared/diskmap/diskmapper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/ut/sharedutil.h"

DiskMapper::DiskMapper() : DiskMapper(nullptr) {}

DiskMapper::DiskMapper(SharedUtil* su)
    : word0_(0),
      nfsFiler_{},
      entityName_{},
      entityType_(DM_ENTITY_UNKNOWN),
      word1_(0),
      su_(su),
      volInfo_(nullptr),
      diskList_(nullptr),
      entitySwitch_(0),
      words_{},
      usedBlocks_(nullptr),
      containerInfo_(nullptr),
      lastError_{},
      needContainerName_(0) {}

DiskMapper::~DiskMapper() {
  if (!su_) return;
  freeVolInfo(su_, volInfo_, 1);
  freeDiskList(su_, diskList_);
  freeUsedBlockList(su_, usedBlocks_);
  freeContainerInfo(su_, containerInfo_, 1);
}

PsDiskMapper::~PsDiskMapper() = default;

void DiskMapper::setError(int rc, const char* text) {
  lastError_.rc = rc;
  if (text) snprintf(lastError_.text, sizeof lastError_.text, "%s", text);
}

void DiskMapper::trace(const char* fmt, ...) {
  if (!su_ || !su_->traceFlags[SU_TR_DISKMAP]) return;
  char line[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  su_->suTrPrintf(const_cast<char*>(__FILE__), __LINE__, const_cast<char*>("%s"), line);
}

void DiskMapper::messageToError(int n, const char* insert1, const char* insert2) {
  if (!su_) return;
  // The host formats into a buffer that holds its longest message.
  static thread_local char text[8192];
  text[0] = '\0';
  if (insert2)
    su_->suNlsprintf(text, n, insert1, insert2);
  else
    su_->suNlsprintf(text, n, insert1);
  size_t len = strnlen(text, sizeof lastError_.text - 1);
  memcpy(lastError_.text, text, len);
  lastError_.text[len] = '\0';
}

int DiskMapper::dmCheckPltfrmInit() { return 0; }
int DiskMapper::dmCollectVolumeInfo(int) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmGenerateBlockMap(int, DmExtentMapList**) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmCollectUsedBlkInfo(unsigned) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmGenLogicalExtMap(int, uint64_t, uint64_t, DmExtentMapList**) {
  return DM_RC_NOT_SUPPORTED;
}
int DiskMapper::dmGetDiskInfo(DmDiskList**) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmGetDisksInSystem(DmDiskList**) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmConfigureDisks(DmDiskList*, int) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmUnconfigureDisks(DmDiskList*, int) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmIsValidDiskID(DmDiskAttrib*) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmGetContainerInfo(char*, DmContainerInfo**) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmIsValidContainer(char*, int*) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmConfigureContainer(DmContainerInfo*, int, int, int) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmUnconfigureContainer(char*, int) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmNfsMount(char*, char*, char*, char*) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmMount(char*, int) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmUnmount(char*) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmUnmount(char*, int) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmDoInstantRestore() { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmUpdateVolProp(unsigned) { return DM_RC_NOT_SUPPORTED; }
dmErrorInfo_t* DiskMapper::dmGetLastErrorInfo() { return &lastError_; }
int DiskMapper::dmMapNfsVolume(DmVolInfo*) { return DM_RC_NOT_SUPPORTED; }

int DiskMapper::dmCheckInit() {
  lastError_.rc = 0;
  lastError_.text[0] = '\0';
  if (!su_) {
    setError(DM_RC_NO_SU);
    return DM_RC_NO_SU;
  }
  return dmCheckPltfrmInit();
}

int DiskMapper::dmSetEntityName(const char* name, int sw) {
  snprintf(entityName_, sizeof entityName_, "%s", name ? name : "");
  entityType_ = DM_ENTITY_UNKNOWN;
  word1_ = 0;
  words_[0] = words_[1] = 0;
  if (su_) {
    freeVolInfo(su_, volInfo_, 1);
    freeContainerInfo(su_, containerInfo_, 1);
    freeUsedBlockList(su_, usedBlocks_);
  }
  volInfo_ = nullptr;
  containerInfo_ = nullptr;
  usedBlocks_ = nullptr;
  entitySwitch_ = sw;
  return 0;
}

int DiskMapper::dmGetEntityName(char* out) {
  if (!out) return DM_RC_SYSCALL;
  strcpy(out, entityName_);
  return 0;
}

int DiskMapper::dmGetEntityType(DmEntityType_t* out) {
  int rc = dmCheckInit();
  if (rc) return rc;
  if (entityType_ == DM_ENTITY_UNKNOWN && !volInfo_) (void)dmCollectVolumeInfo(1);
  if (out) *out = entityType_;
  return 0;
}

int DiskMapper::dmGetVolConfig(DmVolInfo** out, int sw) {
  int rc = dmCheckInit();
  if (rc) return rc;
  if (!volInfo_) {
    rc = dmCollectVolumeInfo(sw);
    if (rc) {
      setError(rc);
      return rc;
    }
  }
  if (out) *out = volInfo_;
  return 0;
}

int DiskMapper::dmGetUsedBlkList(DmUsedBlkList** out, int sw) {
  int rc = dmCheckInit();
  if (rc) return rc;
  if (usedBlocks_) {
    if (out) *out = usedBlocks_;
    return 0;
  }
  if (!volInfo_) {
    rc = dmCollectVolumeInfo(1);
    if (rc) {
      trace("dmCollectUsedBlkInfo: dmCollectVolumeInfo() failed for <%s>, retcode = <%d>.\n",
            entityName_, rc);
      setError(rc);
      return rc;
    }
  }
  if (entityType_ == DM_ENTITY_RAW) {
    messageToError(13412, "Used block for raw volumes", entityName_);
    setError(DM_RC_NOT_SUPPORTED);
    return DM_RC_NOT_SUPPORTED;
  }
  rc = dmCollectUsedBlkInfo(unsigned(sw));
  if (rc) {
    setError(rc);
    return rc;
  }
  if (out) *out = usedBlocks_;
  return 0;
}

int DiskMapper::dmGetDefaultUsedBlkList(DmUsedBlkList** out, uint64_t length) {
  int rc = dmCheckInit();
  if (rc) return rc;
  freeUsedBlockList(su_, usedBlocks_);
  usedBlocks_ = allocUsedBlockList(su_, 0, length);
  if (!usedBlocks_) {
    messageToError(13410, entityName_, nullptr);
    setError(DM_RC_NO_MEMORY);
    return DM_RC_NO_MEMORY;
  }
  trace("dmGetDefaultUsedBlkList: Used Blk List: Start=<%lu>, len=<%lu>\n", 0UL,
        static_cast<unsigned long>(length));
  if (out) *out = usedBlocks_;
  return 0;
}

int DiskMapper::dmGetBlockMap(int sw, DmExtentMapList** out) {
  int rc = dmCheckInit();
  if (rc) return rc;
  rc = dmGenerateBlockMap(sw, out);
  if (rc) setError(rc);
  return rc;
}

int DiskMapper::dmMapLogicalExt(int sw, uint64_t start, uint64_t length, DmExtentMapList** out) {
  int rc = dmCheckInit();
  if (rc) return rc;
  rc = dmGenLogicalExtMap(sw, start, length, out);
  if (rc) setError(rc);
  return rc;
}

int DiskMapper::dmSetNfsFilerName(const char* name) {
  snprintf(nfsFiler_, sizeof nfsFiler_, "%s", name ? name : "");
  word0_ = 0;
  return 0;
}

int DiskMapper::dmGetNfsFilerName(char* out) {
  if (!out) return DM_RC_SYSCALL;
  strcpy(out, nfsFiler_);
  return 0;
}

int DiskMapper::dmMapSysErrorToRC(int err) { return err ? DM_RC_SYSCALL : 0; }
int DiskMapper::dmSynchronizeMirror(DmExtentMapList*) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmAllocateDisks(SharedUtil*, char*, DmDiskList*) { return DM_RC_NOT_SUPPORTED; }
int DiskMapper::dmFreeDisks(SharedUtil*, char*, DmDiskList*) { return DM_RC_NOT_SUPPORTED; }

DmUsedBlkList* DiskMapper::allocUsedBlockList(SharedUtil* su, uint64_t start, uint64_t length) {
  if (!su) return nullptr;
  auto* n = static_cast<DmUsedBlkList*>(su->suMemAlloc(int(sizeof(DmUsedBlkList))));
  if (!n) return nullptr;
  n->start = start;
  n->length = length;
  n->next = nullptr;
  return n;
}

DmExtentMapList* DiskMapper::allocExtentMapList(SharedUtil* su) {
  return su ? static_cast<DmExtentMapList*>(su->suMemAlloc(int(sizeof(DmExtentMapList)))) : nullptr;
}

void DiskMapper::freeUsedBlockList(SharedUtil* su, DmUsedBlkList*& list) {
  while (su && list) {
    DmUsedBlkList* next = list->next;
    su->suMemFree(list);
    list = next;
  }
}

void DiskMapper::freeExtentMapList(SharedUtil* su, DmExtentMapList* list) {
  while (su && list) {
    DmExtentMapList* next = list->next;
    su->suMemFree(list);
    list = next;
  }
}

void DiskMapper::freeDiskList(SharedUtil* su, DmDiskList* list) {
  while (su && list) {
    DmDiskList* next = list->next;
    su->suMemFree(list);
    list = next;
  }
}

void DiskMapper::freeVolInfo(SharedUtil* su, DmVolInfo* info, int freeSelf) {
  if (!su || !info) return;
  freeDiskList(su, info->disks);
  info->disks = nullptr;
  for (auto& p : info->owned) {
    if (p) su->suMemFree(p);
    p = nullptr;
  }
  if (freeSelf) su->suMemFree(info);
}

void DiskMapper::freeContainerInfo(SharedUtil* su, DmContainerInfo* info, int freeSelf) {
  if (!su || !info) return;
  freeDiskList(su, info->disks);
  info->disks = nullptr;
  for (DmVolInfo* v = info->volumes; v;) {
    DmVolInfo* next = v->next;
    freeVolInfo(su, v, 1);
    v = next;
  }
  info->volumes = nullptr;
  if (freeSelf) su->suMemFree(info);
}
