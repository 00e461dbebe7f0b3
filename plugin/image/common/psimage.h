// What the common image code asks of the platform: device input and output,
// the machine's device table, volume attributes and preparation, error
// translation and the debug file. Each platform directory implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/image/common/dfcgarray.h"
#include "plugin/image/common/imgctrl.h"

class SharedUtil;

// Device input and output.
int psOpen(const char* path, ImgFileHandle* fh, int sw1, int sw2);
int psClose(ImgFileHandle* fh);
long psRead(int sw, const char* name, int fd, void* buf, unsigned len);
// 4123 with *len the bytes read; 4129 with *len 0 at the end; 4161 on failure.
int psGetBuffer(int sw, const char* name, ImgFileHandle* fh, void* buf, unsigned* len);
// 0; 4175 when the device or file system is full; 4162 otherwise.
int psPutBuffer(ImgFileHandle* fh, const void* buf, unsigned len);
int psSetFilePtr(ImgFileHandle* fh, int64_t offset, int method);
int psGetFilePtr(ImgFileHandle* fh, int64_t* pos);
void* psAlignedMalloc(size_t size);
void psAlignedFree(void* p, size_t size);
constexpr int IMG_SEEK_SET = 0, IMG_SEEK_CUR = 1, IMG_SEEK_END = 2;

// A list of private copies of data.
class LinkedList {
 public:
  struct Elem {
    void* data;
    size_t size;
    Elem* next;
  };
  LinkedList() = default;
  ~LinkedList();
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;
  Elem* addElem(const void* data, size_t size);
  Elem* firstElem();
  Elem* nextElem();
  int count() const { return count_; }

 private:
  Elem* head_ = nullptr;
  Elem* tail_ = nullptr;
  Elem* cur_ = nullptr;
  int count_ = 0;
};

// The files the volume layer reads; tests point them at fixtures.
struct psVolPaths {
  std::string partitions = "/proc/partitions";  // the block devices
  std::string devDir = "/dev";                  // where their nodes are
  std::string fstab = "/etc/fstab";
  std::string mounts = "/proc/self/mounts";
  std::string byUuid = "/dev/disk/by-uuid";    // the links UUID= names in fstab
  std::string byLabel = "/dev/disk/by-label";  // and LABEL= names
  std::string mdConf1 = "/etc/lvm/md.cf";
  std::string mdConf2 = "/etc/opt/SUNWmd/md.cf";
  std::string vxDir = "/dev/vx/dsk";
  std::string vxList = "/usr/sbin/vxdisk";
  std::string mountCmd = "/bin/mount";
  std::string umountCmd = "/bin/umount";
};
psVolPaths& psVolumePaths();

// One entry of the device table.
struct fsDevTable {
  char fsName[1024];
  char devName[1024];
  uint32_t words[5];
  int32_t fsType;
  uint32_t isRaw;
  uint32_t word2;
  uint32_t status;
};
struct lvOnlyTab {
  char devName[1024];
  uint32_t words[5];
};

// The device table of the machine.
class fsDevObj {
 public:
  fsDevObj();
  ~fsDevObj();
  fsDevObj(const fsDevObj&) = delete;
  fsDevObj& operator=(const fsDevObj&) = delete;
  int Refresh();
  int BuildfsDevTab();
  int BuildlvOnlyTab();
  int InsertDevInfo();
  void TableCleanUp();
  void CleanfsDevTab();
  void CleanlvOnlyTab();
  DFcgArray* AccessfsDevTab() { return devTab_; }
  DFcgArray* AccesslvOnlyTab() { return lvTab_; }
  int BuildlvAttrib(const char* device, lvAttrib* lv);
  int GetlvAttrib(const char* device, lvAttrib* lv) { return BuildlvAttrib(device, lv); }
  int FsName2DevName(const char* fsName, char* devName);
  int DevName2FsName(const char* devName, char* fsName);
  int IsValidLV(const char* devName);
  // The table entry of a used slot below the count, or null.
  fsDevTable* entry(int i);
  lvOnlyTab* volume(int i);
  int volumeCount();
  int entryCount();

 private:
  int addTable(const char* file, bool mounts);
  DFcgArray* devTab_;
  DFcgArray* lvTab_;
};
int psBuildfsDevObj(fsDevObj** out);

int psGetRawName(const char* block, char* raw);
int psDeviceSize(const char* name, int raw, int64_t* size);
int psFsName2DevName(const char* mount, char* device);
int psDevName2FsName(const char* device, char* mount);
int psGetLvAttrib(const char* device, lvAttrib* lv);
int psGetFsAttrib(const char* mount, const char* device, lvAttrib* lv);
int psGetVolNameToSnapshot(const char* volume, char* out, lvAttrib* lv);
// The attributes of the volume a send block names: a raw volume's through
// the device table when the block asks for one, a file system's through its
// mount entry.
int psGetVolAttr(piImgSendIn* in, lvAttrib* lv);
// The attribute block of an image's file space: a text and its length, as
// the file space's information travels.
struct rvqFSAttr {
  uint16_t len;
  char text[500];
};
void psinitFSAttrib(rvqFSAttr* attr);
// The file-system type code of a type name.
int32_t psFsTypeCode(const char* type);

int psMount(const char* device, const char* mount, int readOnly, int32_t fsType);
int psUnmount(lvAttrib* lv);
int psSetLvAttrib(lvAttrib* lv, uint32_t state);
// Prepare a volume for reading or writing, and put it back afterwards.
int psInitForSend(ImgFileHandle* fh, int staticImage, lvAttrib* lv);
int psTerminateSend(ImgFileHandle* fh, lvAttrib* lv, int staticImage);
int psInitForRcv(ImgFileHandle* fh, lvAttrib* src, lvAttrib* dst, int force);
int psTerminateRcv(ImgFileHandle* fh, lvAttrib* lv);
int psPrepTerminateForSend(CtrlObject* c, SharedUtil* cu);
int psPrepTerminateForRecv(CtrlObject* c);
int psFlushBuffers(ImgFileHandle* fh, lvAttrib* lv, int sw);

bool psSnapshotOfVolumeSupported(lvAttrib* lv);
bool psNeedToSendObf();
bool psNeedsSnapshotCallbackThread();
int psGetSkipAmount(lvAttrib* lv, uint32_t* count);
void psGetImgObjInfo(void* info, const void* bytes, unsigned length);
int psEnvSetUp();
void psEnvCleanUp();

// The plug-in's own translation of error numbers into its return codes. It
// has the platform layer's name and signature but other codes, and programs
// that link the plug-in's units beside the platform layer (its tests, the
// benchmarks) hold both: the namespace keeps either from taking the other's
// place.
namespace plugimage {
int TransErrno(int err, const char* callName);
}  // namespace plugimage
// Runs argv[0] with argv (no shell) and answers its exit status; 901 when it
// cannot be started.
int psRunCommand(const char* const* argv, std::string* output = nullptr);

void psCreateDbgFile();
void psDebugImage(const char* text);
