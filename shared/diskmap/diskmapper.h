// The disk mapper: which disks and containers a volume is built from, which
// of its blocks are in use, and where a logical range lies on the physical
// disks. The platform subclass PsDiskMapper answers for this machine; the
// image code calls only the base class's operations. Every record is
// allocated and freed through the host service object.
#pragma once

#include <cstdint>

class SharedUtil;

struct DmDiskAttrib;

// A range of used blocks, in 512-byte sectors.
struct DmUsedBlkList {
  uint64_t start;
  uint64_t length;
  DmUsedBlkList* next;
};

// One stretch of a logical range on a physical disk.
struct DmExtentMapList {
  uint64_t reserved;
  uint64_t diskStart;
  uint64_t length;        // what is sent to the server
  uint64_t verifyLength;  // what the extent check adds up
  DmDiskAttrib* disk;
  DmExtentMapList* next;
};

struct DmDiskList {
  char diskName[195];
  char diskName2[145];
  uint32_t diskValue;
  uint32_t diskId;
  DmDiskList* next;
};

struct DmVolInfo {
  void* owned[4];
  char reserved[68];
  DmDiskList* disks;
  char reserved2[8];
  DmVolInfo* next;
};

struct DmContainerInfo {
  char name[1040];
  DmDiskList* disks;
  DmVolInfo* volumes;
};

typedef uint32_t DmEntityType_t;
constexpr DmEntityType_t DM_ENTITY_UNKNOWN = 0;
constexpr DmEntityType_t DM_ENTITY_RAW = 4;

struct dmErrorInfo_t {
  int32_t rc;
  char text[2304];
};

// Codes of the disk mapper.
constexpr int DM_RC_SYSCALL = 6201;
constexpr int DM_RC_NO_MEMORY = 6202;
constexpr int DM_RC_NO_SU = 6209;
constexpr int DM_RC_NOT_SUPPORTED = 6210;

class DiskMapper {
 public:
  DiskMapper();
  explicit DiskMapper(SharedUtil* su);

  virtual int dmCheckPltfrmInit();
  virtual int dmCollectVolumeInfo(int sw);
  virtual int dmGenerateBlockMap(int sw, DmExtentMapList** out);
  virtual int dmCollectUsedBlkInfo(unsigned sw);
  virtual int dmGenLogicalExtMap(int sw, uint64_t start, uint64_t length, DmExtentMapList** out);
  virtual ~DiskMapper();
  virtual int dmGetDiskInfo(DmDiskList** out);
  virtual int dmGetDisksInSystem(DmDiskList** out);
  virtual int dmConfigureDisks(DmDiskList* disks, int sw);
  virtual int dmUnconfigureDisks(DmDiskList* disks, int sw);
  virtual int dmIsValidDiskID(DmDiskAttrib* disk);
  virtual int dmGetContainerInfo(char* name, DmContainerInfo** out);
  virtual int dmIsValidContainer(char* name, int* valid);
  virtual int dmConfigureContainer(DmContainerInfo* info, int a, int b, int c);
  virtual int dmUnconfigureContainer(char* name, int sw);
  virtual int dmNfsMount(char* a, char* b, char* c, char* d);
  virtual int dmMount(char* name, int sw);
  virtual int dmUnmount(char* name);
  virtual int dmUnmount(char* name, int sw);
  virtual int dmDoInstantRestore();
  virtual int dmUpdateVolProp(unsigned props);
  virtual dmErrorInfo_t* dmGetLastErrorInfo();
  virtual int dmMapNfsVolume(DmVolInfo* vol);

  DiskMapper(const DiskMapper&) = delete;
  DiskMapper& operator=(const DiskMapper&) = delete;

  void dmSetSUObjRef(SharedUtil* su) { su_ = su; }
  void dmSetNeedContainerName(int on) { needContainerName_ = on; }
  int dmGetNeedContainerName() const { return needContainerName_; }
  void dmSetEntityType(DmEntityType_t t) { entityType_ = t; }
  int dmSetEntityName(const char* name, int sw);
  int dmGetEntityName(char* out);
  int dmGetEntityType(DmEntityType_t* out);
  int dmGetVolConfig(DmVolInfo** out, int sw);
  int dmGetUsedBlkList(DmUsedBlkList** out, int sw);
  int dmGetDefaultUsedBlkList(DmUsedBlkList** out, uint64_t length);
  int dmGetBlockMap(int sw, DmExtentMapList** out);
  int dmMapLogicalExt(int sw, uint64_t start, uint64_t length, DmExtentMapList** out);
  int dmSetNfsFilerName(const char* name);
  int dmGetNfsFilerName(char* out);
  int dmCheckInit();
  int dmMapSysErrorToRC(int err);
  int dmSynchronizeMirror(DmExtentMapList* list);
  int dmMirrorSyncNeeded() { return 0; }
  static int dmAllocateDisks(SharedUtil* su, char* name, DmDiskList* disks);
  static int dmFreeDisks(SharedUtil* su, char* name, DmDiskList* disks);

  // Record helpers.
  static DmUsedBlkList* allocUsedBlockList(SharedUtil* su, uint64_t start, uint64_t length);
  static DmExtentMapList* allocExtentMapList(SharedUtil* su);
  static void freeUsedBlockList(SharedUtil* su, DmUsedBlkList*& list);
  static void freeExtentMapList(SharedUtil* su, DmExtentMapList* list);
  static void freeDiskList(SharedUtil* su, DmDiskList* list);
  static void freeVolInfo(SharedUtil* su, DmVolInfo* info, int freeSelf);
  static void freeContainerInfo(SharedUtil* su, DmContainerInfo* info, int freeSelf);

 protected:
  void setError(int rc, const char* text = nullptr);
  void trace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // The message of number n with one text insert, into the last-error text.
  void messageToError(int n, const char* insert1, const char* insert2);

  uint32_t word0_;
  char nfsFiler_[1024];
  char entityName_[1024];
  DmEntityType_t entityType_;
  uint32_t word1_;
  SharedUtil* su_;
  DmVolInfo* volInfo_;
  DmDiskList* diskList_;
  int32_t entitySwitch_;
  uint32_t words_[2];
  DmUsedBlkList* usedBlocks_;
  DmContainerInfo* containerInfo_;
  dmErrorInfo_t lastError_;
  int32_t needContainerName_;
};

// The mapper of this machine.
class PsDiskMapper : public DiskMapper {
 public:
  PsDiskMapper() = default;
  explicit PsDiskMapper(SharedUtil* su) : DiskMapper(su) {}
  ~PsDiskMapper() override;
};
