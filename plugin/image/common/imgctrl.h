// The image plug-in's per-handle control object, the volume attributes and
// file handle it carries, and the process-wide global object that holds the
// control-object array.
#pragma once

#include <atomic>
#include <cstdint>

#include "api/common/rvqapi.h"
#include "common/ut/piimgblk.h"
#include "plugin/image/common/dfcgarray.h"
#include "plugin/image/common/imgthread.h"

class fsDevObj;
struct DmUsedBlkList;
struct DmVolInfo;
struct DmExtentMapList;
struct ImgSnapState;

// One open device or file.
struct ImgFileHandle {
  uint32_t flags;  // 0 read only, 2 read-write, 258 read-write and create
  int32_t fd;      // 0 when not open
  uint32_t reserved[3];
};
constexpr uint32_t IMG_OPEN_READ = 0;
constexpr uint32_t IMG_OPEN_RDWR = 2;
constexpr uint32_t IMG_OPEN_CREATE = 258;

// File-system type codes of the volume attributes.
constexpr int32_t IMG_FS_RAW = 0;
constexpr int32_t IMG_FS_UFS = 31;
constexpr int32_t IMG_FS_VXFS = 32;
constexpr int32_t IMG_FS_EXT2 = 34;
constexpr int32_t IMG_FS_EXT3 = 37;
constexpr int32_t IMG_FS_XFS = 38;
constexpr int32_t IMG_FS_UDFS = 43;
constexpr int32_t IMG_FS_OTHER = -1;

// The attributes of one volume.
struct lvAttrib {
  char devName[1025];
  char fsName[1025];
  uint32_t restoreToFile;
  uint32_t words[5];
  dsStruct64_t size;
  uint32_t mountState;  // 1 read-only mount; 2 static image of a raw volume
  int32_t fsType;
  uint32_t readSnapshot;  // 1: devName names the frozen copy of a snapshot
  uint32_t reserved[3];
  uint32_t isRaw;
  DmUsedBlkList* usedBlocks;  // null: the whole volume
};

// Control-object states.
constexpr uint16_t IMG_STATE_OWN = 2;
constexpr uint16_t IMG_STATE_OPENED = 3;
constexpr uint16_t IMG_STATE_SEND = 4;
constexpr uint16_t IMG_STATE_RESTORE = 5;
constexpr uint16_t IMG_STATE_QUERY_BEGUN = 6;
constexpr uint16_t IMG_STATE_QUERY_RESP = 7;
constexpr uint16_t IMG_STATE_QUERY_ENDED = 8;
constexpr uint16_t IMG_STATE_SF_SEND = 10;
constexpr uint16_t IMG_STATE_SF_RESTORE = 11;

constexpr uint32_t IMG_SNAP_NONE = 11;

struct imgSnapStatus {
  uint32_t one;
  uint32_t status;  // 0 none, 2 done, else an error
  uint32_t snapRc;
  uint32_t pad[5];
};

struct CtrlObject {
  uint32_t imgHandle;
  uint32_t kvrHandle;
  uint16_t state;
  ImgFileHandle fh;
  lvAttrib lv;
  uint32_t queryType;
  DFcgTimer* timerObjP;
  int32_t respIndex;
  fsDevObj* devTable;
  void* workBuf;
  uint32_t work[2];
  // Each written by its own data thread and polled by the others: the code is
  // stored before the done flag.
  std::atomic<int16_t> prodRc, conRc;
  std::atomic<int32_t> prodDone, conDone;
  DFcgQueue* queueObjP;
  std::atomic<int32_t> parked;
  uint32_t serverFree, groupCapable, serverFreeCapable, lanFreeOff;
  char remoteOpName[33];
  uint32_t staticImage, gapSize;
  dsStruct64_t leaderId;
  char groupTag[65];
  imgSnapStatus* snapStatus;
  void* snapRecord2;
  uint8_t* buf30;
  uint32_t bUseCondition;
  imgConditionBundle* waitThreadCb;
  imgConditionBundle* conThreadCb;
  imgConditionBundle* prodThreadCb;
  std::atomic<int32_t> conWaiting, prodWaiting;
  uint32_t srcSkip, dstSkip;
  uint32_t snapProvider;
  ImgSnapState* snap;  // the snapshot settings and steps' state; made on first use
  // The size estimates of a grouped image's volume data and OBF data, from
  // the restore's object lookups.
  dsStruct64_t volDataEstimate, obfDataEstimate;
  // While a send runs: the disks behind the volume and the physical extents
  // of its used blocks, both the send's disk mapper's; null otherwise.
  DmVolInfo* volInfo;
  DmExtentMapList* extMaps;
  uint32_t extCount;
};

// Fill functions of the control-object array.
void AddCtrlObj(void* item, void* templ, int index);
void UpdCtrlObj(void* item, void* copy, int index);
dsCompare_t SearchOnHandle(void* item, void* handle);
// Frees what AddCtrlObj made for the object.
void FreeCtrlObj(CtrlObject* c);

// A zeroed update copy: every field that must stay is all ones.
void initUpdateCopy(CtrlObject* copy);
int piUpdateImgCtrlObj(CtrlObject* copy, CtrlObject* target);
int piImgLockMutex();
void piImgUnlockMutex();
// Parks the calling thread for good while the plug-in terminates.
void checkTerminate(CtrlObject* c);

// The snapshot status of the object: *carryOn 1 and *rc 0 while no snapshot
// failed; 4103 for a missing object, output or record.
int imgHandleSnapshotStatus(CtrlObject* c, int* carryOn, uint16_t* rc);
// Hides the first block of a restore target (restore 0: saves it into buffer
// and writes zeros) or puts it back (restore 1).
int OverWriteFirstBlock(ImgFileHandle* fh, char* buffer, unsigned length, int restore);

// Deletes the leader of a group left open on the server (by its object id) in
// a transaction of its own and empties the object's group tag; the library's
// code, or the commit's reason when the server voted the delete down.
int deleteOpenGroup(CtrlObject* c, dsStruct64_t leaderId);
// Follows the object's server-driven operation, polling its progress and
// reporting each answer to callback through cbIn, until it ends: 4122 when it
// completed, 101 when it was cancelled, 4147 when the host asked to abort, the
// server's abort reason when it failed, or the library's code. With
// hideFirstBlock the first block of the target is hidden while the operation
// writes and put back at the end.
int piImgMonitorProgress(CtrlObject* c, piImgCallBack_t callback, piImgCallBackIn* cbIn,
                         int hideFirstBlock);
// Asks the server to cancel the object's server-driven operation.
int piImgRemoteOpCancel(CtrlObject* c);
// Test seam: the pause between two progress polls (3 seconds).
void imgSetRemotePollDelay(unsigned ms);

int imgPostToWaitThread(CtrlObject* c);
int imgPostToConThread(CtrlObject* c);
int imgPostToProdThread(CtrlObject* c);
int imgProdThreadWait(CtrlObject* c);
int imgConThreadWait(CtrlObject* c);
constexpr unsigned IMG_THREAD_WAIT_MS = 7777;

// The plug-in's process-wide state.
class piImgGlobalObj {
 public:
  piImgGlobalObj();
  piImgGlobalObj(const piImgGlobalObj& o);
  ~piImgGlobalObj();
  piImgGlobalObj& operator=(const piImgGlobalObj&) = delete;

  uint32_t GetpiImgFuncMap() const { return funcMap_; }
  void UpdpiImgFuncMap(uint32_t bits) { funcMap_ |= bits; }
  const char* GetpiImgMsgFile() const { return msgFile_; }
  void UpdpiImgMsgFile(const char* name);
  piVersion_t GetpiImgLibVer() const { return libVer_; }
  kvrApiVersionEx GetapiLibVer() const { return apiVer_; }
  kvrApiVersionEx* apiVerP() { return &apiVer_; }
  // 4104 when the caller's version is higher than the plug-in's, else 0.
  int CmppiImgLibVer(piVersion_t caller) const;
  void Updinitialize(bool on) { initialized_ = on; }
  bool initialized() const { return initialized_; }
  DFcgArray* AccessctrlObj() { return array_; }
  // 0, or 4103 when the mutex cannot be taken (a deadlock).
  int LockMutex();
  void UnLockMutex();
  void SetClientUtilP(SharedUtil* cu) { cu_ = cu; }
  SharedUtil* GetClientUtilP() const { return cu_; }
  void SetImgTrace(const piImgTraceFlags_t* f);
  piImgTraceFlags_t GetImgTrace() const { return trace_; }
  bool valid() const { return array_ && mutex_ && mutex_->initRc() == 0; }

 private:
  uint32_t funcMap_;
  char msgFile_[1025];
  piVersion_t libVer_;
  kvrApiVersionEx apiVer_;
  MutexObj* mutex_;
  bool initialized_;
  piImgTraceFlags_t trace_;
  DFcgArray* array_;
  SharedUtil* cu_;
  bool owner_;  // the copy shares the mutex and the array
};

extern "C" {
extern piImgGlobalObj* piImgglobalObjP;
}
extern std::atomic<int> imgTerminating;

constexpr piVersion_t IMG_LIB_VERSION = {5, 5, 4};
inline int imgVerNum(unsigned v, unsigned r, unsigned l) { return int(v * 100 + r * 10 + l); }

// Test seam: the interface library's version as the plug-in sees it.
typedef void (*imgApiVersionQuery_t)(kvrApiVersionEx*);
void imgSetApiVersionQuery(imgApiVersionQuery_t q);
void imgQueryApiVersion(kvrApiVersionEx* v);
